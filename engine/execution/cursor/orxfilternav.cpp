// The filter table, its search values and the row scans that evaluate a
// condition row by row.
#include "orxfilternav.h"

#include <algorithm>

#include "orxcommon_sparse.h"
#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxfilterexpr.h"
#include "orxfilternav_internal.h"
#include "orxinteger_condition.h"
#include "orxlocal_eval.h"
#include "orxstring.h"
#include "orxtablefile.h"

namespace halvo {

using namespace filternav_detail;

// ---------------------------------------------------------------------------
// The filter table

TORXFilterTable::TORXFilterTable() = default;
// Defined out of line because the header declares this class before the navigator classes are
// complete, and std::unique_ptr needs complete types to delete them.
TORXFilterTable::~TORXFilterTable() = default;

std::int32_t TORXFilterTable::GetRowCount() const {
    if (RowCount) return RowCount();
    return RowFile != nullptr ? RowFile->RowCount() : 0;
}

std::int32_t TORXFilterTable::GetRowSize() const { return RowFile != nullptr ? RowFile->GetBlockSize() : 0; }

std::int32_t TORXFilterTable::IndexCount() const { return IndexFile != nullptr ? IndexFile->IndexCount() : 0; }

std::int32_t TORXFilterTable::RowBlockCount() const { return RowFile != nullptr ? RowFile->GetBlockCount() : 0; }

// Works out an index's positions once and then serves them from keyColumns_. The reference stays
// good until FreeNavigators clears the cache or a grown index count resizes it, so do not hold it
// across either.
const std::vector<std::int32_t>& TORXFilterTable::KeyColumnPositions(std::int32_t index) {
    if (keyColumns_.size() < static_cast<size_t>(IndexCount())) keyColumns_.resize(static_cast<size_t>(IndexCount()));
    std::vector<std::int32_t>& positions = keyColumns_.at(static_cast<size_t>(index));
    if (!positions.empty()) return positions;
    const TORXIndexDefinition& definition = IndexFile->IndexDefinition(index);
    // Every key column starts at -1, and that is also the cached answer when the catalog list has
    // no entry for the index; BuildKey turns -1 into NULL.
    positions.assign(definition.Columns.size(), -1);
    if (Indexes == nullptr || index >= Indexes->Count()) return positions;
    TORXIndexColumns& columns = Indexes->Index(index)->Columns();
    for (std::int32_t i = 0; i < columns.Count() && i < static_cast<std::int32_t>(positions.size()); ++i) {
        TORXColumn* column = columns.IndexColumn(i)->GetColumn();
        const TORXColumn* own = column != nullptr && Columns != nullptr ? Columns->FindColumn(column->Name()) : nullptr;
        if (own != nullptr) positions[static_cast<size_t>(i)] = own->ViewNumber() != 0 ? own->ViewNumber() : own->ListIndex();
    }
    return positions;
}

std::int32_t TORXFilterTable::IndexLedByColumn(const TORXExprToken& column, bool text) const {
    if (Indexes == nullptr || Columns == nullptr || column.Ordinal < 0 || column.Ordinal >= Columns->Count())
        return -1;
    const TORXColumnReference bound{Columns->Column(column.Ordinal)->Name(), column.Collation};
    return text ? Indexes->FindTextIndexForColumns(bound) : Indexes->FindIndexForColumns(bound);
}

TORXFilterIndexNavigator& TORXFilterTable::IndexNavigator(std::int32_t index) {
    if (IndexFile == nullptr || index < 0 || index >= IndexFile->IndexCount())
        throw EORXRuntimeError("The table has no index " + std::to_string(index));
    if (indexNavigators_.size() < static_cast<size_t>(IndexFile->IndexCount()))
        indexNavigators_.resize(static_cast<size_t>(IndexFile->IndexCount()));
    auto& navigator = indexNavigators_[static_cast<size_t>(index)];
    // The vector holds pointers, so a navigator handed out earlier keeps its address when the
    // vector grows; it lives until FreeNavigators or the table's destruction.
    if (!navigator) navigator = std::make_unique<TORXFilterIndexNavigator>(*this, index);
    return *navigator;
}

TORXFilterRowsetNavigator& TORXFilterTable::RowsetNavigator() {
    if (RowFile == nullptr) throw EORXRuntimeError("The table " + TableName + " has no row file to scan");
    if (!rowsetNavigator_) rowsetNavigator_ = std::make_unique<TORXFilterRowsetNavigator>(*this);
    return *rowsetNavigator_;
}

void TORXFilterTable::ReleaseReadLock() {
    // The flag is read through the pointer at each call, so its owner can switch it between
    // operations without touching the table.
    if (KeepReadLock != nullptr && *KeepReadLock) return;
    if (Files != nullptr && Files->HoldsReadLock()) Files->ReleaseReadLock();
}

void TORXFilterTable::FreeNavigators() {
    // References obtained from IndexNavigator, RowsetNavigator and KeyColumnPositions dangle after
    // this. The cached positions go too, so the next use derives them again from the current
    // catalog.
    indexNavigators_.clear();
    rowsetNavigator_.reset();
    keyColumns_.clear();
}

TORXFilterReadLockGuard::~TORXFilterReadLockGuard() {
    try {
        table_.ReleaseReadLock();
    } catch (...) {
        // Releasing a lock the file layer no longer has must not hide the
        // error that ended the operation.
    }
}

// ---------------------------------------------------------------------------
// Search values

void TORXFilterSearchValues::SetSearchValue(TORXValue& value) {
    ClearValues();
    AddValue(&value);
}

std::int32_t TORXFilterSearchValues::GetKeyCollation(std::int32_t index) const {
    return definition_.Columns.at(static_cast<size_t>(index)).Collation;
}

bool TORXFilterSearchValues::IsKeyDescending(std::int32_t index) const {
    return definition_.Columns.at(static_cast<size_t>(index)).Descending;
}

// ---------------------------------------------------------------------------
// Row scans

TORXFilterRowsetNavigator::TORXFilterRowsetNavigator(TORXFilterTable& table)
    : TORXRowsetNavigator(*table.RowFile),
      table_(table),
      rowValues_(std::make_unique<TORXRowsetRowValues>(*table.RowFile, table.RowFile->Columns())) {}

// TORXIntegerCondition is only forward-declared in the header; its unique_ptr can be destroyed
// here, where the definition is included.
TORXFilterRowsetNavigator::~TORXFilterRowsetNavigator() = default;

void TORXFilterRowsetNavigator::Repeat(const std::function<void(bool& restart)>& body) {
    // The guard sits outside the loop, so the lock is released once after the last attempt, and
    // also when the body throws or the restart limit is reached.
    TORXFilterReadLockGuard unlock(table_);
    for (std::int32_t attempt = 0;; ++attempt) {
        // Attempt 0 is the first run, so the body can run 1001 times: that run plus 1000 restarts.
        if (attempt > kFilterMaxRestarts) RaiseTooManyRestarts();
        bool restart = false;
        body(restart);
        if (!restart) return;
    }
}

void TORXFilterRowsetNavigator::StartScan() {
    // The compiled condition is recognised by its node pointer alone. Kept across scans, it could
    // answer for a tree whose operand values have changed since, or for another tree at the same
    // address.
    integerNode_ = nullptr;
    integer_.reset();
}

bool TORXFilterRowsetNavigator::Passes(TORXExprToken* node, TORXRowsetRowValues& row) {
    // Completion comes before both the integer test and the evaluator, so that they see the same
    // row.
    if (table_.CompleteRow) table_.CompleteRow(row);
    if (integer_ && integerNode_ == node) {
        const TORXIntegerCondition::TAnswer answer = integer_->Test(row);
        if (answer != TORXIntegerCondition::aUnknown) return answer == TORXIntegerCondition::aTrue;
    }
    TORXEvaluatorContext* context = table_.Context;
    TORXRowValues* saved = context->RowValues;
    context->RowValues = &row;
    // Puts the previous row source back even when EvaluateNode throws; otherwise the context would
    // still point at this scan's row values after their block is released.
    struct Restore {
        TORXEvaluatorContext* context;
        TORXRowValues* saved;
        ~Restore() { context->RowValues = saved; }
    } restore{context, saved};
    table_.Evaluator->EvaluateNode(node);
    // Compiling waits until the node has been evaluated once. integerNode_ is set even if Compile
    // gives nothing, so a scan does not try again for each row.
    if (integerNode_ != node) {
        integerNode_ = node;
        integer_ = TORXIntegerCondition::Compile(node);
    }
    return IsTrue(node);
}

namespace {

// A row block pinned while it is looked at.
class PinnedRow {
public:
    PinnedRow(TORXRowsetManager& manager, TORXRowsetRowValues& values, TORXRowsetRow* row)
        : manager_(manager), values_(values), row_(row) {
        values_.BindRow(row);
    }
    ~PinnedRow() {
        // The values are unbound before the block is released, so they do not refer to a block
        // already given back.
        values_.BindRow(nullptr);
        if (row_ != nullptr) manager_.ReleaseBlock(row_);
    }
    PinnedRow(const PinnedRow&) = delete;
    PinnedRow& operator=(const PinnedRow&) = delete;
    bool Live() const { return row_->Status() == 0; }

private:
    TORXRowsetManager& manager_;
    TORXRowsetRowValues& values_;
    TORXRowsetRow* row_;
};

}  // namespace

void TORXFilterRowsetNavigator::ScanRows(TORXSparseBitmap& bitmap, std::int32_t mode, TORXExprToken* node) {
    TORXRowsetManager& rows = Manager();
    TORXContextGuard guard(*table_.Evaluator, table_.Context);
    StartScan();
    if (mode == kFilterSeeded) {
        TORXSparseBitmap seed{true, 0};
        // The candidates are copied because the loop removes rows from bitmap: each restart has to
        // begin from the full set, and the walk follows seed while bitmap changes.
        seed.Assign(bitmap);
        Repeat([&](bool& restart) {
            bitmap.Assign(seed);
            const std::int32_t blocks = std::min(rows.GetBlockCount(), bitmap.Size());
            const std::int32_t readAhead = rows.GetReadAheadCount();
            std::int32_t n = 0;
            while (seed.FindNext(n)) {
                // Candidates beyond the last block have no row to read, so they are dropped. With
                // 100 blocks, candidate 120 is excluded without a read.
                if (n > blocks) {
                    bitmap.Exclude(n);
                    continue;
                }
                const std::int32_t run = seed.CountRunAfter(n, readAhead);
                TORXRowsetRow* block = rows.ReadRow(n, run > 1, restart, std::max(run, 1), kNavigateForward);
                // On a restart the body leaves before anything is pinned, and the next run's
                // Assign discards the exclusions made so far.
                if (restart) return;
                PinnedRow pinned(rows, *rowValues_, block);
                if (!pinned.Live() || !Passes(node, *rowValues_)) bitmap.Exclude(n);
            }
        });
        return;
    }
    ScanAll(bitmap, node);
}

void TORXFilterRowsetNavigator::ScanLiveRows(TORXSparseBitmap& bitmap) { ScanAll(bitmap, nullptr); }

void TORXFilterRowsetNavigator::ScanAll(TORXSparseBitmap& bitmap, TORXExprToken* node) {
    TORXRowsetManager& rows = Manager();
    StartScan();
    Repeat([&](bool& restart) {
        bitmap.Clear();
        const std::int32_t blocks = std::min(rows.GetBlockCount(), bitmap.Size());
        const std::int32_t readAhead = std::max(rows.GetReadAheadCount(), 1);
        // The passing rows of each run of 32 go into the bitmap as one word.
        std::uint32_t word = 0;
        for (std::int32_t n = 1; n <= blocks; ++n) {
            const std::int32_t run = std::min(readAhead, blocks - n + 1);
            TORXRowsetRow* block = rows.ReadRow(n, run > 1, restart, run, kNavigateForward);
            if (restart) return;
            {
                PinnedRow pinned(rows, *rowValues_, block);
                // Row n is bit (n - 1) & 31: row 1 sets bit 0, row 32 sets bit 31, and row 33
                // starts the next word at bit 0. Without a node, being live is enough.
                if (pinned.Live() && (node == nullptr || Passes(node, *rowValues_))) word |= 1u << ((n - 1) & 31);
            }
            if ((n & 31) == 0 || n == blocks) {
                // The word is stored at its first row number. With 40 blocks, the first word goes
                // in at row 1 when n is 32, and the short last one at row 33 when n is 40.
                // Resetting word keeps its bits out of the next 32 rows.
                bitmap.IncludeWord(((n - 1) & ~31) + 1, word);
                word = 0;
            }
        }
    });
}

void TORXFilterRowsetNavigator::BuildKey(const TORXRowValues& row, std::int32_t index, TORXValues& key) {
    const std::vector<std::int32_t>& positions = table_.KeyColumnPositions(index);
    for (std::int32_t i = 0; i < key.GetCount() && i < static_cast<std::int32_t>(positions.size()); ++i) {
        TORXValue& target = *key.GetValue(i);
        const std::int32_t position = positions[static_cast<size_t>(i)];
        // A key column the row does not hold becomes NULL: positions {2, -1} give the value at
        // position 2, then NULL.
        if (position < 0 || position >= row.GetCount() || row.GetValue(position) == nullptr) target.SetNull(true);
        else target.Assign(*row.GetValue(position));
    }
}

bool TORXFilterRowsetNavigator::ScanKeySpan(TORXSparseBitmap& bitmap, std::int32_t index, TORXValues& start,
                                            TORXValues& end) {
    TORXRowsetManager& rows = Manager();
    const TORXIndexDefinition& definition = table_.IndexFile->IndexDefinition(index);
    TORXContainedIndexKeyValues key(definition);
    bool any = false;
    Repeat([&](bool& restart) {
        // Everything is reset inside the body, so keys from an abandoned run cannot widen the
        // span.
        any = false;
        start.SetAllNull();
        end.SetAllNull();
        const std::int32_t blocks = std::min(rows.GetBlockCount(), bitmap.Size());
        std::int32_t n = 0;
        while (bitmap.FindNext(n) && n <= blocks) {
            const std::int32_t run = bitmap.CountRunAfter(n, rows.GetReadAheadCount());
            TORXRowsetRow* block = rows.ReadRow(n, run > 1, restart, std::max(run, 1), kNavigateForward);
            if (restart) return;
            PinnedRow pinned(rows, *rowValues_, block);
            if (!pinned.Live()) continue;
            BuildKey(*rowValues_, index, key);
            // The first live row sets both ends. Under an ascending index, keys 7, 3, 9 take start
            // through 7, 3, 3 and end through 7, 7, 9.
            if (!any || key.CompareValues(start, 0, false) < 0) start.AssignValues(key);
            if (!any || key.CompareValues(end, 0, false) > 0) end.AssignValues(key);
            any = true;
        }
    });
    return any;
}

}  // namespace halvo
