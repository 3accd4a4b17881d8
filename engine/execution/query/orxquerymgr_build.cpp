// Filling a query's result table: the row loop over the joined sources with
// its WHERE test, RANGE stop, flushes and progress; the plain, grouped,
// DISTINCT and aggregate-only builds; the finishing pass with HAVING; and
// the merge of a chained UNION, EXCEPT or INTERSECT.
//
// Grouping and duplicate removal look rows up in the result table's own
// hidden indexes, so any number of groups fits and each group is updated
// in place. An index key holds at most 128 columns: with more columns to
// compare, the rows of an equal key are read in index order and compared
// value by value. Groups keyed by up to four numeric, date, time or
// Boolean columns are first gathered in memory (see TGroupRows) and
// written to the result table once, in the order they were found.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>

#include "orxconfig_catalog.h"
#include "orxconfig_index.h"
#include "orxconfig_table.h"
#include "orxconsts.h"
#include "orxcursor_value.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxexprwalk.h"
#include "orxlocal_cursor.h"
#include "orxlocal_values.h"
#include "orxquerymgr.h"
#include "orxqueryresult.h"
#include "orxrowsetfile.h"
#include "orxvtablemgr.h"

namespace halvo {

// The row buffers and the loop of one build.
class TORXQueryBuild {
public:
    // The first build object of an execution makes the row buffers; nested
    // ones share them.
    TORXQueryBuild(TORXQueryManager& query, bool withProgress)
        : q_(query), withProgress_(withProgress), list_(q_.Item(queryitem::kSelectList)) {
        for (std::int32_t i = 0; i < ItemCount(); ++i)
            deferred_.push_back(ContainsSelectItemReference(Expression(i)) ||
                                ReadsItemsInSubquery(Expression(i), q_.Query()));
        itemValues_.assign(static_cast<std::size_t>(ItemCount()), TItemValue{});
        if (q_.row_) return;
        owner_ = true;
        TORXQueryResultTableManager& m = *q_.resultManager_;
        q_.rowBuffer_ = m.NewRowBuffer();
        q_.row_ = std::make_unique<TORXTableRowValues>(m, q_.rowBuffer_.get());
        q_.row_->SetTruncationCheck(false);
        q_.compareBuffer_ = m.NewRowBuffer();
        q_.compareRow_ = std::make_unique<TORXTableRowValues>(m, q_.compareBuffer_.get());
        q_.compareRow_->SetTruncationCheck(false);
    }
    ~TORXQueryBuild() {
        if (loading_) {
            try {
                FinishKeyLoads();
            } catch (...) {
                // The build failed already; its error is the one reported.
            }
        }
        if (!owner_) return;
        q_.row_.reset();
        q_.rowBuffer_.reset();
        q_.compareRow_.reset();
        q_.compareBuffer_.reset();
    }

    // Whether a sub-query in node reads a select item of the query (a group
    // key or an aggregate of it): such an item is computed from the group's
    // row, after grouping.
    static bool ReadsItemsInSubquery(const TORXExprToken* node, const TORXExprToken* query,
                                     bool inSubquery = false) {
        if (node == nullptr) return false;
        if (node->Kind == tkQuery) inSubquery = true;
        if (inSubquery && node->Kind == tkSelectItemReference && node->Binding != nullptr &&
            node->Binding->Parent() != nullptr && node->Binding->Parent()->Parent() == query)
            return true;
        if (ReadsItemsInSubquery(node->Left(), query, inSubquery) ||
            ReadsItemsInSubquery(node->Right(), query, inSubquery))
            return true;
        for (std::int32_t i = 0; i < node->Count(); ++i)
            if (ReadsItemsInSubquery(node->Item(i), query, inSubquery)) return true;
        return false;
    }

    TORXQueryResultTableManager& Result() const { return *q_.resultManager_; }
    TORXTableRowValues& Row() const { return *q_.row_; }
    std::int32_t ItemCount() const { return list_ != nullptr ? list_->Count() : 0; }
    TORXExprToken* Expression(std::int32_t i) const {
        TORXExprToken* item = list_->Item(i);
        return item != nullptr && item->Count() > 0 ? item->Item(0) : nullptr;
    }
    // Items that read other items are computed after grouping.
    bool Deferred(std::int32_t i) const { return deferred_[static_cast<std::size_t>(i)]; }

    // Evaluates select item i into result column i + 1, unless its value
    // object already is that column.
    void EvaluateItem(std::int32_t i) {
        TORXExprToken* expression = Expression(i);
        if (expression == nullptr) return;
        q_.Evaluator().EvaluateNode(expression);
        TORXValue& column = *Row().GetValue(i + 1);
        TORXValue* value = expression->Value.get();
        // Whether the item's value object is the column itself (an
        // aggregate's accumulator) is asked once per value object and
        // column, not on every row.
        TItemValue& known = itemValues_[static_cast<std::size_t>(i)];
        if (known.Value != value || known.Column != &column) {
            known.Value = value;
            known.Column = &column;
            auto* reference = dynamic_cast<TORXReferenceValue*>(value);
            known.IsColumn = reference != nullptr && &reference->GetReferencedValue() == &column;
            known.ColumnReference = dynamic_cast<const TORXColumnReferenceValue*>(value);
        }
        if (known.IsColumn) return;
        // A column reference reads every part of its value from the source
        // column, finding that column again for each read: the source's own
        // value, found once, assigns the same when its type is the
        // reference's (the assignment reads the type and subtype of its
        // source, the rest through the readers).
        if (known.ColumnReference != nullptr) {
            const TORXValue& source = known.ColumnReference->GetReferencedValue();
            if (source.GetDataType() == value->GetDataType() && source.GetSubType() == value->GetSubType()) {
                column.Assign(source);
                return;
            }
        }
        column.Assign(*value);
    }
    // Every item, or every item without a select-item reference.
    void EvaluateItems(bool skipDeferred) {
        for (std::int32_t i = 0; i < ItemCount(); ++i)
            if (!skipDeferred || !Deferred(i)) EvaluateItem(i);
    }
    void ClearRow() { Row().SetAllNull(); }

    // The condition, or every condition of a list, must be TRUE (a NULL
    // fails); evaluation stops at the first that is not.
    bool AllTrue(TORXExprToken* conditions) {
        if (conditions == nullptr) return true;
        if (conditions->Kind != tkClause) return IsTrue(conditions);
        for (std::int32_t i = 0; i < conditions->Count(); ++i)
            if (conditions->Item(i) != nullptr && !IsTrue(conditions->Item(i))) return false;
        return true;
    }
    bool IsTrue(TORXExprToken* condition) {
        q_.Evaluator().EvaluateNode(condition);
        const TORXValue& v = *condition->Value;
        return !v.IsNull() && v.GetAsBoolean();
    }
    // The remaining WHERE conditions (those not tested on a source's rows),
    // and the source conditions that are not filters.
    bool WherePasses() {
        for (TORXExprToken* condition : q_.rowConditions_)
            if (!IsTrue(condition)) return false;
        if (!q_.whereSplit_) return AllTrue(q_.Item(queryitem::kWhere));
        for (const TORXQueryManager::TLateCondition& late : q_.lateWhere_)
            if (late.Verdicts != nullptr ? !late.Verdicts->Holds(q_.Evaluator()) : !IsTrue(late.Condition))
                return false;
        return true;
    }

    // A row into the result table: in bulk while the query holds its own
    // result table Exclusive inside the build's write (asked once per build
    // object), else through the full row write.
    std::int32_t Insert(TORXTableRowValues& values) {
        std::int32_t rowNumber = 0;
        if (bulk_ < 0) {
            bulk_ = Result().CanInsertRowsInBulk() ? 1 : 0;
            if (bulk_ == 1 && loadKeys_) {
                Result().BeginKeyLoads();
                loading_ = true;
            }
        }
        if (bulk_ == 1) {
            Result().InsertRowInBulk(values, rowNumber);
            return rowNumber;
        }
        std::int32_t counter = 0, version = 0;
        Result().InsertRowData(values, rowNumber, false, counter, version);
        return rowNumber;
    }
    // A build that never looks rows up in the result table while it writes
    // lets rows in bulk load the keys of the indexes that were empty, in
    // order (TORXTableManager::BeginKeyLoads); FinishKeyLoads, once the rows
    // are in, makes every index whole.
    void LoadKeysInOrder() { loadKeys_ = true; }
    void FinishKeyLoads() {
        if (!loading_) return;
        loading_ = false;
        Result().FinishKeyLoads();
    }
    void Update(TORXTableRowValues& values, std::int32_t rowNumber) {
        std::int32_t counter = RowCounter(*values.RowBuffer());
        Result().UpdateRowData(values, rowNumber, counter);
    }
    void Delete(TORXTableRowValues& values, std::int32_t rowNumber) {
        std::int32_t counter = RowCounter(*values.RowBuffer());
        Result().DeleteRowData(values, rowNumber, counter);
    }
    static std::int32_t RowCounter(const TORXMemoryStream& block) {
        std::int32_t counter = 0;
        std::memcpy(&counter, block.Memory() + rowfile::kUpdateCounterOffset, sizeof counter);
        return counter;
    }
    // Reads a row by number into the buffer of values; False when it is
    // beyond the file or deleted.
    static bool ReadLiveRow(TORXQueryResultTableManager& m, std::int32_t rowNumber, TORXTableRowValues& values) {
        if (!m.CopyRowBlock(rowNumber, *values.RowBuffer())) return false;
        values.ResetValues();
        return values.RowBuffer()->Memory()[rowfile::kStatusOffset] == rowfile::kStatusInUse;
    }
    // After a write counted as visited, the pending writes go out every
    // 65,536 joined rows.
    void AfterWrite() {
        if (q_.rowsVisited_ > 0 && q_.rowsVisited_ % kResultFlushInterval == 0) Result().FlushWrite();
    }

    // The result columns that an index orders by.
    std::vector<std::int32_t> IndexColumns(std::int32_t index) const {
        std::vector<std::int32_t> positions;
        if (index < 0) return positions;
        TORXIndex& definition = *q_.resultTable_->Indexes().Index(index);
        TORXColumns& columns = q_.resultTable_->Columns();
        for (std::int32_t k = 0; k < definition.Columns().Count(); ++k) {
            TORXColumn* column = definition.Columns().IndexColumn(k)->GetColumn();
            for (std::int32_t c = 0; c < columns.Count(); ++c)
                if (columns.Column(c) == column) positions.push_back(c);
        }
        return positions;
    }
    std::vector<std::int32_t> AllColumns() const {
        std::vector<std::int32_t> positions;
        for (std::int32_t i = 0; i < ItemCount(); ++i) positions.push_back(i + 1);
        return positions;
    }

    // Looks the probe row up in the index of m; when found, the row is
    // loaded into found and its number given. compare: the columns that
    // must be equal, checked one by one beyond a key's 128 columns.
    static bool FindRow(TORXQueryResultTableManager& m, TORXTableRowValues& probe, TORXTableRowValues& found,
                        std::int32_t index, const std::vector<std::int32_t>& compare, std::int32_t& rowNumber) {
        if (!m.FindRowByKey(found.RowBuffer(), probe, true, index)) return false;
        found.ResetValues();
        rowNumber = m.IndexNavigator(index).GetCurrentRowNumber();
        if (compare.size() <= static_cast<std::size_t>(kMaxKeyColumns)) return true;
        for (;;) {
            if (SameValues(probe, found, compare)) return true;
            if (!m.NextRowByIndex(*found.RowBuffer(), index)) return false;
            found.ResetValues();
            rowNumber = m.IndexNavigator(index).GetCurrentRowNumber();
            if (!SameValues(probe, found, compare, static_cast<std::size_t>(kMaxKeyColumns))) return false;
        }
    }

    // Whether two rows hold equal values (NULL equal to NULL) in the first
    // count of the compared columns, all of them by default.
    static bool SameValues(TORXTableRowValues& a, TORXTableRowValues& b, const std::vector<std::int32_t>& compare,
                           std::size_t count = SIZE_MAX) {
        count = std::min(count, compare.size());
        for (std::size_t k = 0; k < count; ++k) {
            const std::int32_t c = compare[k];
            const TORXValue& x = *a.GetValue(c);
            const TORXValue& y = *b.GetValue(c);
            if (x.IsNull() != y.IsNull()) return false;
            if (!x.IsNull() && x.Compare(y, 0, false, y.GetCollation()) != 0) return false;
        }
        return true;
    }

    // The loop over the joined rows of the sources: onRow gets each row
    // that passes WHERE. Without ORDER BY a RANGE end stops the loop once
    // the result holds that many rows (stopAtRange). False when progress
    // aborted it.
    bool Scan(const std::function<void()>& onRow, bool stopAtRange) {
        TORXCursorValue* driver = q_.SourceCount() > 0 ? TORXQueryManager::SourceValue(q_.Source(0)) : nullptr;
        TORXCursor* driverCursor = driver != nullptr ? driver->Cursor() : nullptr;
        const std::int32_t driverRows = driverCursor != nullptr ? driverCursor->GetRowCount() : 1;
        q_.rowsVisited_ = 0;
        q_.driverRowsVisited_ = 0;
        q_.lastDriverRow_ = 0;
        std::int32_t resultRows = stopAtRange ? Result().GetRowCount() : 0;
        bool cont = true;
        bool have;
        if (q_.resume_) {
            have = q_.pendingRow_;
        } else if (driver == nullptr) {
            have = true;  // a query without sources has one row
        } else {
            have = driver->FirstJoinedRow(false, cont);
        }
        q_.pendingRow_ = false;
        while (have) {
            if (stopAtRange && q_.rangeEnd_ != -1 && resultRows >= q_.rangeEnd_) {
                q_.pendingRow_ = driver != nullptr;
                break;
            }
            ++q_.rowsVisited_;
            if (driverCursor != nullptr) {
                const std::int32_t current = driverCursor->GetCurrentRowNumber();
                if (current != q_.lastDriverRow_) {
                    q_.lastDriverRow_ = current;
                    ++q_.driverRowsVisited_;
                }
            }
            if (WherePasses()) {
                onRow();
                if (stopAtRange) resultRows = Result().GetRowCount();
            }
            if (withProgress_) {
                const std::int32_t percent =
                    driverRows > 0 ? static_cast<std::int32_t>(static_cast<std::int64_t>(q_.driverRowsVisited_) *
                                                               100 / driverRows)
                                   : 0;
                if (!q_.ProgressAllows(percent)) return false;
            }
            if (driver == nullptr) break;
            have = driver->NextJoinedRow(false, cont);
        }
        return true;
    }

private:
    TORXQueryManager& q_;
    bool withProgress_;
    TORXExprToken* list_;
    std::vector<bool> deferred_;
    struct TItemValue {
        const TORXValue* Value = nullptr;
        const TORXValue* Column = nullptr;
        bool IsColumn = false;
        const TORXColumnReferenceValue* ColumnReference = nullptr;
    };
    std::vector<TItemValue> itemValues_;
    std::int32_t bulk_ = -1;  // whether rows go in bulk: unknown, no, yes
    bool loadKeys_ = false;   // LoadKeysInOrder was asked
    bool loading_ = false;    // the result table's key loads are open
    bool owner_ = false;
};

// ---------------------------------------------------------------------------

namespace {

// The groups of a GROUP BY gathered in memory: each group's result row
// block, found by the values of its group columns. Only columns whose
// equality is that of their stored number are keyed here (integers,
// decimals, dates, times, timestamps, intervals, Booleans; NULL equals
// NULL as in the group index), so a group found here is exactly the group
// the result table's index would find. Texts, bytes and floats (collations,
// padding, signed zeros) and rows with a LOB keep the index lookup. Past
// the query's GroupMemoryLimit the gathered groups go into the result table
// and the index lookup takes over, so any number of groups still fits.
class TGroupRows {
public:
    static constexpr std::size_t kMaxColumns = 4;

    // Whether the group columns of row can be keyed here; the row holds no
    // LOB column (its data would live beside the block).
    static bool Suits(const TORXTableRowValues& row, const std::vector<std::int32_t>& groupColumns) {
        if (groupColumns.empty() || groupColumns.size() > kMaxColumns) return false;
        for (std::int32_t c = 0; c < row.GetCount(); ++c)
            if (row.GetValue(c)->GetDataType() == dtLOB) return false;
        for (std::int32_t column : groupColumns) {
            if (column < 0 || column >= row.GetCount()) return false;
            switch (row.GetValue(column)->GetDataType()) {
                case dtBoolean:
                case dtSmallInt:
                case dtInteger:
                case dtBigInt:
                case dtDecimal:
                case dtDate:
                case dtTime:
                case dtTimestamp:
                case dtYearMonth:
                case dtDayTime: break;
                default: return false;
            }
        }
        return true;
    }

    TGroupRows(const std::vector<std::int32_t>& groupColumns, std::size_t blockSize, std::size_t maxBytes)
        : columns_(groupColumns), blockSize_(blockSize), maxBytes_(maxBytes) {}

    // The key of the row's group columns.
    void MakeKey(const TORXTableRowValues& row) {
        key_ = TKey{};
        for (std::size_t k = 0; k < columns_.size(); ++k) {
            const TORXValue& v = *row.GetValue(columns_[k]);
            if (v.IsNull()) {
                key_.Nulls |= 1u << k;
                continue;
            }
            std::int64_t n = 0;
            switch (v.GetDataType()) {
                case dtBoolean: n = v.GetRawBoolean() ? 1 : 0; break;
                case dtSmallInt: n = v.GetRawSmallInt(); break;
                case dtInteger:
                case dtDate:
                case dtTime:
                case dtYearMonth: n = v.GetRawInteger(); break;
                case dtDecimal: n = v.GetRawDecimal(); break;
                default: n = v.GetRawBigInt(); break;
            }
            key_.Values[k] = n;
        }
    }
    // The block of the group of the last key made, or null.
    std::uint8_t* Find() {
        if (table_.empty()) return nullptr;
        for (std::size_t i = Hash(key_) & (table_.size() - 1);; i = (i + 1) & (table_.size() - 1)) {
            const std::uint32_t entry = table_[i];
            if (entry == kEmpty) return nullptr;
            if (keys_[entry] == key_) return Block(entry);
        }
    }
    // Keeps block as the group of the last key made, which Find did not
    // find; False when memory is full (nothing kept).
    bool Add(const std::uint8_t* block) {
        if ((keys_.size() + 1) * blockSize_ > maxBytes_) return false;
        const std::size_t slot = keys_.size();
        blocks_.resize((slot + 1) * blockSize_);
        std::memcpy(Block(slot), block, blockSize_);
        keys_.push_back(key_);
        // At most half the table is in use, so that probes stay short.
        if (2 * keys_.size() > table_.size()) {
            std::vector<std::uint32_t> grown(std::max<std::size_t>(64, 2 * table_.size()), kEmpty);
            table_.swap(grown);
            for (std::size_t k = 0; k < keys_.size(); ++k) Place(Hash(keys_[k]), static_cast<std::uint32_t>(k));
        } else {
            Place(Hash(key_), static_cast<std::uint32_t>(slot));
        }
        return true;
    }
    std::size_t Count() const { return keys_.size(); }
    std::uint8_t* Block(std::size_t slot) { return blocks_.data() + slot * blockSize_; }

private:
    struct TKey {
        static_assert(kMaxColumns == 4, "the key comparison names each column");
        std::array<std::int64_t, kMaxColumns> Values{};
        std::uint32_t Nulls = 0;
        bool operator==(const TKey& other) const {
            return Nulls == other.Nulls && Values[0] == other.Values[0] && Values[1] == other.Values[1] &&
                   Values[2] == other.Values[2] && Values[3] == other.Values[3];
        }
    };
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    static std::size_t Hash(const TKey& key) {
        std::uint64_t h = 0x9E3779B97F4A7C15ull ^ key.Nulls;
        for (std::int64_t v : key.Values) {
            h ^= static_cast<std::uint64_t>(v) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            h *= 0xFF51AFD7ED558CCDull;
        }
        return static_cast<std::size_t>(h ^ (h >> 33));
    }
    void Place(std::size_t hash, std::uint32_t slot) {
        std::size_t i = hash & (table_.size() - 1);
        while (table_[i] != kEmpty) i = (i + 1) & (table_.size() - 1);
        table_[i] = slot;
    }
    std::vector<std::int32_t> columns_;
    std::size_t blockSize_;
    std::size_t maxBytes_;
    TKey key_;
    // Open addressing: a power-of-two table of group numbers (kEmpty where
    // free) into keys_ and the blocks, probed linearly from the key's hash.
    std::vector<std::uint32_t> table_;
    std::vector<TKey> keys_;
    std::vector<std::uint8_t> blocks_;
};

bool AnyDistinctAggregate(const TORXExprToken* node) {
    return AnyNode(node, [](const TORXExprToken* n) { return n->Kind == tkFunctionCall && n->Option == 1; });
}

}  // namespace

bool TORXQueryManager::BuildResult(bool withProgress) {
    TORXLocalExprEvaluator& evaluator = Evaluator();
    TORXContextGuard guard(evaluator, &Context());
    TORXEvaluatorContext& context = Context();
    TORXQueryBuild build(*this, withProgress);
    context.RowValues = nullptr;
    context.SelectValues = row_.get();
    context.Grouped = false;
    aborted_ = false;
    TORXQueryResultTableManager& m = *resultManager_;
    // Sub-queries evaluated for the rows of this build read its select
    // items from its row.
    evaluator.EnterResultRow(Query(), row_.get());
    struct TRestore {
        TORXQueryManager& q;
        ~TRestore() {
            q.Evaluator().LeaveResultRow();
            q.Context().SelectValues = nullptr;
            q.Context().Grouped = false;
            q.Context().GroupKey.clear();
            q.executing_ = false;
            try {
                q.Evaluator().ClearDistinctSets(q.Item(queryitem::kSelectList));
            } catch (...) {
            }
        }
    } restore{*this};
    executing_ = true;
    bool completed = true;
    m.BeginWrite();
    try {
        if (!resume_) {
            const std::vector<std::string> sources = planOn_ ? SourceLines() : std::vector<std::string>();
            const std::vector<std::string> declared = planOn_ ? JoinListLines() : std::vector<std::string>();
            bool reordered = false;
            if (!UseIndexedAggregate()) {
                MakeSourceFilters();
                reordered = OptimizeJoins();
                MakeJoinFilters();
                TestWhereEarly();
            }
            if (planOn_) WriteInsensitivePlan(reordered, sources, declared);
        }
        if (hasGroupBy_)
            completed = BuildGrouped(withProgress);
        else if (needsDistinct_)
            completed = BuildDistinct(withProgress);
        else if (UseIndexedAggregate())
            BuildIndexedAggregate();
        else if (aggregateOnly_)
            completed = BuildAggregate(withProgress);
        else
            completed = BuildPlain(withProgress);
        m.EndWrite();
    } catch (...) {
        try {
            m.EndWrite();
        } catch (...) {
        }
        try {
            DropQueryFilters();
        } catch (...) {
        }
        pendingRow_ = false;
        throw;
    }
    // The filters made on the sources' cursors go once the scan is over (a
    // scan stopped at a RANGE end keeps them to go on later), so that the
    // cursors serve later queries over the tree unfiltered.
    if (!pendingRow_) DropQueryFilters();
    if (planOn_ && !isSetOperand_) WriteStatistics();
    if (completed && hasSetOperation_) completed = MergeSetOperand();
    orderIndex_ = IndexNumberOf("__OrderBy");
    if (orderIndex_ < 0) orderIndex_ = IndexNumberOf(hasGroupBy_ ? "__GroupBy" : "__Distinct");
    if (completed) {
        executed_ = true;
        rowsFetched_ = rangeEnd_;
    }
    aborted_ = !completed;
    return completed;
}

// An index serves COUNT(*), MIN or MAX only when no WHERE condition is
// left to test on every row; MIN and MAX read the index directly, so the
// source must have no conditions of its own either.
bool TORXQueryManager::UseIndexedAggregate() const {
    if (!aggregateOnly_ || !indexAggregate_ || SourceCount() != 1) return false;
    const TORXExprToken* where = Item(queryitem::kWhere);
    if (where != nullptr && (where->Kind != tkClause || where->Count() > 0)) return false;
    const TORXExprToken* list = Item(queryitem::kSelectList);
    const TORXExprToken* call = list != nullptr && list->Count() > 0 && list->Item(0)->Count() > 0
                                    ? list->Item(0)->Item(0)
                                    : nullptr;
    if (call == nullptr) return false;
    const TORXExprToken* source = Source(0);
    const TORXExprToken* conditions =
        source->Count() > queryitem::kSourceConditions ? source->Item(queryitem::kSourceConditions) : nullptr;
    const bool filtered = conditions != nullptr && conditions->Count() > 0;
    // COUNT reads the row count the source's filters leave; the conditions
    // on a source whose cursor computes columns are no filters but are
    // tested row by row, which that count does not see.
    if (call->Code == fnCount) return !filtered || !ComputesColumns(source);
    return !filtered;
}

bool TORXQueryManager::BuildPlain(bool withProgress) {
    TORXQueryBuild build(*this, withProgress);
    Context().SelectValues = row_.get();
    // With the plan on, the keys go in one by one, as the statistics of the
    // result table's index pages in the plan count them.
    if (!planOn_) build.LoadKeysInOrder();
    const bool completed = build.Scan(
        [&] {
            build.ClearRow();
            build.EvaluateItems(false);
            build.Insert(*row_);
            build.AfterWrite();
        },
        !hasOrderBy_);
    build.FinishKeyLoads();
    return completed;
}

bool TORXQueryManager::BuildGrouped(bool withProgress) {
    TORXQueryBuild build(*this, withProgress);
    Context().SelectValues = row_.get();
    const std::int32_t groupIndex = IndexNumberOf("__GroupBy");
    const std::vector<std::int32_t> groupColumns = build.IndexColumns(groupIndex);
    std::vector<bool> isGroupColumn(static_cast<std::size_t>(build.ItemCount() + 1), false);
    for (std::int32_t column : groupColumns)
        if (column > 0 && column <= build.ItemCount()) isGroupColumn[static_cast<std::size_t>(column)] = true;
    // Aggregates with DISTINCT keep their seen values per group: the
    // context names the group by its key values.
    bool distinctAggregates = false;
    for (std::int32_t i = 0; i < build.ItemCount(); ++i)
        distinctAggregates = distinctAggregates || AnyDistinctAggregate(build.Expression(i));
    Context().Grouped = distinctAggregates;
    const auto blockSize = static_cast<std::size_t>(rowBuffer_->Size());
    std::unique_ptr<TGroupRows> gathered;
    if (groupIndex >= 0 && TGroupRows::Suits(*row_, groupColumns))
        gathered = std::make_unique<TGroupRows>(groupColumns, blockSize, GroupMemoryLimit);
    // The gathered groups go into the result table in the order they were
    // found (so their row IDs are those the in-place build gives), and the
    // index lookup serves the rest of the scan.
    const auto writeGathered = [&] {
        if (!gathered) return;
        std::unique_ptr<TGroupRows> groups = std::move(gathered);
        for (std::size_t slot = 0; slot < groups->Count(); ++slot) {
            std::memcpy(rowBuffer_->Memory(), groups->Block(slot), blockSize);
            row_->ResetValues();
            build.Insert(*row_);
        }
    };
    std::string key;
    bool completed = false;
    try {
        completed = build.Scan(
            [&] {
                build.ClearRow();
                for (std::int32_t column : groupColumns) build.EvaluateItem(column - 1);
                if (distinctAggregates) {
                    key.clear();
                    for (std::int32_t column : groupColumns) {
                        const TORXValue& v = *row_->GetValue(column);
                        const std::string text = v.IsNull() ? std::string() : v.GetAsString();
                        key += v.IsNull() ? 'N' : 'V';
                        key += std::to_string(text.size());
                        key += ':';
                        key += text;
                    }
                    Context().GroupKey = key;
                }
                std::uint8_t* kept = nullptr;
                std::int32_t rowNumber = 0;
                bool found = false;
                if (gathered) {
                    gathered->MakeKey(*row_);
                    kept = gathered->Find();
                    if (kept != nullptr) {
                        std::memcpy(rowBuffer_->Memory(), kept, blockSize);
                        row_->ResetValues();
                    }
                } else {
                    found = groupIndex >= 0 && TORXQueryBuild::FindRow(*resultManager_, *row_, *compareRow_,
                                                                       groupIndex, groupColumns, rowNumber);
                    if (found) {
                        std::memcpy(rowBuffer_->Memory(), compareBuffer_->Memory(), blockSize);
                        row_->ResetValues();
                    }
                }
                // The group's own columns hold their values already.
                for (std::int32_t i = 0; i < build.ItemCount(); ++i)
                    if (!build.Deferred(i) && !isGroupColumn[static_cast<std::size_t>(i + 1)]) build.EvaluateItem(i);
                if (kept != nullptr) {
                    std::memcpy(kept, rowBuffer_->Memory(), blockSize);
                    return;
                }
                if (gathered) {
                    if (gathered->Add(rowBuffer_->Memory())) return;
                    // Memory is full: this new group and all later ones go
                    // through the result table.
                    const std::vector<std::uint8_t> current(rowBuffer_->Memory(), rowBuffer_->Memory() + blockSize);
                    writeGathered();
                    std::memcpy(rowBuffer_->Memory(), current.data(), blockSize);
                    row_->ResetValues();
                }
                if (found)
                    build.Update(*row_, rowNumber);
                else
                    build.Insert(*row_);
                build.AfterWrite();
            },
            false);
        writeGathered();
    } catch (...) {
        // The groups found so far stand in the result, as they would have
        // been written in place.
        try {
            writeGathered();
        } catch (...) {
        }
        throw;
    }
    Context().Grouped = false;
    if (completed) FinishRows();
    return completed;
}

bool TORXQueryManager::BuildDistinct(bool withProgress) {
    TORXQueryBuild build(*this, withProgress);
    Context().SelectValues = row_.get();
    const std::int32_t distinctIndex = IndexNumberOf("__Distinct");
    const std::vector<std::int32_t> columns = build.AllColumns();
    return build.Scan(
        [&] {
            build.ClearRow();
            build.EvaluateItems(false);
            std::int32_t rowNumber = 0;
            if (distinctIndex >= 0 &&
                TORXQueryBuild::FindRow(*resultManager_, *row_, *compareRow_, distinctIndex, columns, rowNumber))
                return;
            build.Insert(*row_);
            build.AfterWrite();
        },
        false);
}

void TORXQueryManager::BuildIndexedAggregate() {
    TORXQueryBuild build(*this, false);
    Context().SelectValues = row_.get();
    build.ClearRow();
    TORXExprToken* call = build.Expression(0);
    TORXExprToken* source = Source(0);
    MakeSourceFilters();
    TORXCursor& cursor = SourceCursor(source);
    TORXValue& column = *row_->GetValue(1);
    rowsVisited_ = 0;
    if (call->Code == fnCount) {
        column.SetAsInteger(cursor.GetRowCount());
    } else {
        // The index led by the column, walked from the end that holds the
        // extreme; NULL keys (first in ascending order) are passed over.
        TORXExprToken* argument = call->Item(0);
        auto* local = dynamic_cast<TORXLocalCursor*>(&cursor);
        TORXIndexes* indexes = local != nullptr ? local->TableManager().GetIndexes() : nullptr;
        const std::int32_t index =
            indexes != nullptr
                ? TORXCatalog::IndexLedByBoundColumn(*indexes, local->TableManager().GetColumns(), *argument)
                : -1;
        if (index >= 0) {
            const bool descending = indexes->Index(index)->Columns().IndexColumn(0)->Descending();
            const bool fromStart = (call->Code == fnMin) != descending;
            std::unique_ptr<TORXCursor> walker =
                database_->ExecutionFactory().CreateLocalCursor(local->TableManager(), "", true, false, index);
            std::unique_ptr<TORXCursorRow> row = walker->NewRow();
            bool on = fromStart ? walker->First() : walker->Last();
            on = on && !(fromStart ? walker->IsEOF() : walker->IsBOF());
            while (on) {
                ++rowsVisited_;
                walker->GetCurrentRow(*row, false);
                const TORXValue& v = *row->RowValues().GetValue(argument->Ordinal);
                if (!v.IsNull()) {
                    column.Assign(v);
                    break;
                }
                on = fromStart ? walker->Next() : walker->Prior();
                on = on && !(fromStart ? walker->IsEOF() : walker->IsBOF());
            }
        }
    }
    build.Insert(*row_);
    // HAVING applies to the one row as to any aggregate result.
    FinishRows();
}

bool TORXQueryManager::BuildAggregate(bool withProgress) {
    TORXQueryBuild build(*this, withProgress);
    Context().SelectValues = row_.get();
    build.ClearRow();
    bool any = false;
    const bool completed = build.Scan(
        [&] {
            any = true;
            build.EvaluateItems(true);
        },
        false);
    if (!completed) return false;
    if (!any) {
        for (std::int32_t i = 0; i < build.ItemCount(); ++i) {
            TORXExprToken* expression = build.Expression(i);
            if (expression == nullptr) continue;
            if (expression->Kind == tkFunctionCall && expression->Code == fnCount) {
                row_->GetValue(i + 1)->SetAsInteger(0);
                continue;
            }
            if (!build.Deferred(i) && !ContainsColumnReference(expression) && !ContainsAggregate(expression))
                build.EvaluateItem(i);
        }
    }
    build.Insert(*row_);
    FinishRows();
    return true;
}

void TORXQueryManager::FinishRows() {
    TORXQueryBuild build(*this, false);
    Context().SelectValues = row_.get();
    TORXQueryResultTableManager& m = *resultManager_;
    bool deferred = false;
    for (std::int32_t i = 0; i < build.ItemCount(); ++i) deferred = deferred || build.Deferred(i);
    const std::int32_t blocks = m.GetRowBlockCount();
    if (deferred) {
        // Rows in the order they were added (a rebuild reuses freed blocks in
        // any order), so that running sums follow the groups as found.
        std::vector<std::pair<std::int32_t, std::int32_t>> order;
        for (std::int32_t rowNumber = 1; rowNumber <= blocks; ++rowNumber)
            if (TORXQueryBuild::ReadLiveRow(m, rowNumber, *row_))
                order.emplace_back(row_->GetValue(0)->GetAsInteger(), rowNumber);
        std::sort(order.begin(), order.end());
        for (const auto& [rowId, rowNumber] : order) {
            if (!TORXQueryBuild::ReadLiveRow(m, rowNumber, *row_)) continue;
            for (std::int32_t i = build.ItemCount() - 1; i >= 0; --i)
                if (build.Deferred(i)) build.EvaluateItem(i);
            build.Update(*row_, rowNumber);
        }
    }
    TORXExprToken* having = Item(queryitem::kHaving);
    if (having == nullptr) return;
    for (std::int32_t rowNumber = 1; rowNumber <= blocks; ++rowNumber) {
        if (!TORXQueryBuild::ReadLiveRow(m, rowNumber, *row_)) continue;
        if (!build.AllTrue(having)) build.Delete(*row_, rowNumber);
    }
}

bool TORXQueryManager::MergeSetOperand() {
    TORXExprToken* chained = Item(queryitem::kChained);
    auto* value = chained != nullptr ? dynamic_cast<TORXQueryManagerValue*>(chained->Value.get()) : nullptr;
    if (value == nullptr) return true;
    TORXQueryManager& right = value->QueryManager();
    right.PlanRequested = planOn_;
    const bool succeeded = value->ExecuteQuery();
    if (planOn_) {
        AddRuleLine('-');
        AddPlanLine("Merged Query Plan");
        AddRuleLine('-');
        AddPlanLine("");
        AddPlanLine(right.GetPlanText(), false);
        AddRuleLine('-');
    }
    if (!succeeded) return false;
    if (!right.resultManager_) return true;

    TORXQueryBuild build(*this, false);
    TORXQueryResultTableManager& m = *resultManager_;
    TORXQueryResultTableManager& other = *right.resultManager_;
    const std::uint8_t code = chained->Item(queryitem::kSetOperation)->Code;
    const bool limited = code != clUnion && code != clUnionAll;
    const std::int32_t distinctIndex = IndexNumberOf("__Distinct");
    const std::vector<std::int32_t> columns = build.AllColumns();

    std::unique_ptr<TORXMemoryStream> otherBuffer = other.NewRowBuffer();
    TORXTableRowValues otherRow(other, otherBuffer.get());
    otherRow.SetTruncationCheck(false);
    const auto copyValues = [limited](TORXTableRowValues& from, TORXTableRowValues& to) {
        to.SetAllNull();
        std::int32_t count = std::min(from.GetCount(), to.GetCount());
        if (limited) count = std::min(count, kMaxKeyColumns + 1);
        for (std::int32_t c = 0; c < count; ++c) to.GetValue(c)->Assign(*from.GetValue(c));
    };

    m.BeginWrite();
    try {
        if (code == clIntersect || code == clIntersectAll) {
            // Each right row, in this result's column types (the wider of
            // both sides, as for UNION and EXCEPT), marks every row of this
            // result equal to it; the rows left unmarked go.
            const std::int32_t blocks = m.GetRowBlockCount();
            std::vector<bool> matched(static_cast<std::size_t>(blocks) + 1, false);
            const std::int32_t otherBlocks = other.GetRowBlockCount();
            for (std::int32_t r = 1; r <= otherBlocks && distinctIndex >= 0; ++r) {
                if (!TORXQueryBuild::ReadLiveRow(other, r, otherRow)) continue;
                copyValues(otherRow, *row_);
                std::int32_t rowNumber = 0;
                if (!TORXQueryBuild::FindRow(m, *row_, *compareRow_, distinctIndex, columns, rowNumber)) continue;
                // The first equal row found marked its whole run before.
                if (rowNumber < 1 || rowNumber > blocks || matched[static_cast<std::size_t>(rowNumber)]) continue;
                // The equal rows follow in the index while its key (the
                // first 128 columns) is the same.
                bool equal = true;
                do {
                    if (equal && rowNumber >= 1 && rowNumber <= blocks)
                        matched[static_cast<std::size_t>(rowNumber)] = true;
                    if (!m.NextRowByIndex(*compareRow_->RowBuffer(), distinctIndex)) break;
                    compareRow_->ResetValues();
                    rowNumber = m.IndexNavigator(distinctIndex).GetCurrentRowNumber();
                    equal = TORXQueryBuild::SameValues(*row_, *compareRow_, columns);
                } while (TORXQueryBuild::SameValues(*row_, *compareRow_, columns, kMaxKeyColumns));
            }
            for (std::int32_t r = 1; r <= blocks; ++r) {
                if (matched[static_cast<std::size_t>(r)] || !TORXQueryBuild::ReadLiveRow(m, r, *row_)) continue;
                build.Delete(*row_, r);
            }
        } else {
            const std::int32_t blocks = other.GetRowBlockCount();
            for (std::int32_t r = 1; r <= blocks; ++r) {
                if (!TORXQueryBuild::ReadLiveRow(other, r, otherRow)) continue;
                copyValues(otherRow, *row_);
                std::int32_t rowNumber = 0;
                const bool found = (code != clUnionAll) && distinctIndex >= 0 &&
                                   TORXQueryBuild::FindRow(m, *row_, *compareRow_, distinctIndex, columns, rowNumber);
                if (code == clUnion || code == clUnionAll) {
                    if (!found) build.Insert(*row_);
                } else if (found) {
                    build.Delete(*compareRow_, rowNumber);
                }
            }
        }
        m.EndWrite();
    } catch (...) {
        try {
            m.EndWrite();
        } catch (...) {
        }
        throw;
    }
    return true;
}

}  // namespace halvo
