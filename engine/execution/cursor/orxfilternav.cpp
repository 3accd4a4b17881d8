// Index walks, row scans and the evaluation of a filter condition.
#include "orxfilternav.h"

#include <algorithm>

#include "orxcommon_sparse.h"
#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxfilterexpr.h"
#include "orxlocal_eval.h"
#include "orxstring.h"
#include "orxtablefile.h"

namespace halvo {

namespace {

[[noreturn]] void RaiseTooManyRestarts() {
    RaiseEngineError(errc::Filter, FormatEngineMessage("A filter error occurred (%s)",
                                                       {"The table changed too often while it was being read"}));
}

bool IsTrue(const TORXExprToken* node) {
    return node->Value != nullptr && !node->Value->IsNull() && node->Value->GetAsBoolean();
}

bool IsAnd(const TORXExprToken* node) { return node->Kind == tkBinaryOperator && node->Code == opAnd; }
bool IsOr(const TORXExprToken* node) { return node->Kind == tkBinaryOperator && node->Code == opOr; }

bool IsComparisonNode(const TORXExprToken* node) {
    return node->Kind == tkBinaryOperator && IsComparisonCode(node->Code);
}

// The column operand of a condition node and its collation and case option.
const TORXExprToken* ColumnOf(const TORXExprToken* node) {
    if (node->Kind == tkBinaryOperator) return node->Left();
    if (node->Kind == tkPredicate || node->Kind == tkFunctionCall) return node->Count() > 0 ? node->Item(0) : nullptr;
    return nullptr;
}

bool CaseInsensitiveColumn(const TORXExprToken* node) {
    const TORXExprToken* column = ColumnOf(node);
    return column != nullptr && column->IsCaseInsensitive();
}

std::optional<char> EscapeOf(const TORXExprToken* node) {
    if (node->Count() > 2 && node->Item(2) != nullptr && node->Item(2)->Value != nullptr &&
        !node->Item(2)->Value->IsNull()) {
        const std::string text = node->Item(2)->Value->GetAsString();
        if (!text.empty()) return text.front();
    }
    return std::nullopt;
}

// Evaluates the node in the table's context with no current row.
class NoRowScope {
public:
    explicit NoRowScope(TORXFilterTable& table)
        : guard_(*table.Evaluator, table.Context), context_(table.Context), saved_(table.Context->RowValues) {
        context_->RowValues = nullptr;
    }
    ~NoRowScope() { context_->RowValues = saved_; }

private:
    TORXContextGuard guard_;
    TORXEvaluatorContext* context_;
    TORXRowValues* saved_;
};

// The seed of a seeded evaluation, kept so that a result computed from the
// whole table can be cut back to it.
class SeedCopy {
public:
    SeedCopy(const TORXSparseBitmap& bitmap, std::int32_t mode) : seeded_(mode == kFilterSeeded) {
        if (seeded_) seed_.Assign(bitmap);
    }
    void CutBack(TORXSparseBitmap& bitmap) const {
        if (seeded_) bitmap.Intersect(seed_);
    }

private:
    bool seeded_;
    TORXSparseBitmap seed_{true, 0};
};

}  // namespace

// ---------------------------------------------------------------------------
// The filter table

TORXFilterTable::TORXFilterTable() = default;
TORXFilterTable::~TORXFilterTable() = default;

std::int32_t TORXFilterTable::GetRowCount() const {
    if (RowCount) return RowCount();
    return RowFile != nullptr ? RowFile->RowCount() : 0;
}

std::int32_t TORXFilterTable::GetRowSize() const { return RowFile != nullptr ? RowFile->GetBlockSize() : 0; }

std::int32_t TORXFilterTable::IndexCount() const { return IndexFile != nullptr ? IndexFile->IndexCount() : 0; }

std::int32_t TORXFilterTable::RowBlockCount() const { return RowFile != nullptr ? RowFile->GetBlockCount() : 0; }

const std::vector<std::int32_t>& TORXFilterTable::KeyColumnPositions(std::int32_t index) {
    if (keyColumns_.size() < static_cast<size_t>(IndexCount())) keyColumns_.resize(static_cast<size_t>(IndexCount()));
    std::vector<std::int32_t>& positions = keyColumns_.at(static_cast<size_t>(index));
    if (!positions.empty()) return positions;
    const TORXIndexDefinition& definition = IndexFile->IndexDefinition(index);
    positions.assign(definition.Columns.size(), -1);
    if (Indexes == nullptr || index >= Indexes->Count()) return positions;
    TORXIndexColumns& columns = Indexes->Index(index)->Columns();
    for (std::int32_t i = 0; i < columns.Count() && i < static_cast<std::int32_t>(positions.size()); ++i) {
        TORXColumn* column = columns.IndexColumn(i)->GetColumn();
        TORXColumn* own = column != nullptr && Columns != nullptr ? Columns->FindColumn(column->Name()) : nullptr;
        if (own != nullptr) positions[static_cast<size_t>(i)] = own->ViewNumber() != 0 ? own->ViewNumber() : own->ListIndex();
    }
    return positions;
}

TORXFilterIndexNavigator& TORXFilterTable::IndexNavigator(std::int32_t index) {
    if (IndexFile == nullptr || index < 0 || index >= IndexFile->IndexCount())
        throw EORXRuntimeError("The table has no index " + std::to_string(index));
    if (indexNavigators_.size() < static_cast<size_t>(IndexFile->IndexCount()))
        indexNavigators_.resize(static_cast<size_t>(IndexFile->IndexCount()));
    auto& navigator = indexNavigators_[static_cast<size_t>(index)];
    if (!navigator) navigator = std::make_unique<TORXFilterIndexNavigator>(*this, index);
    return *navigator;
}

TORXFilterRowsetNavigator& TORXFilterTable::RowsetNavigator() {
    if (!rowsetNavigator_) rowsetNavigator_ = std::make_unique<TORXFilterRowsetNavigator>(*this);
    return *rowsetNavigator_;
}

void TORXFilterTable::ReleaseReadLock() {
    if (Files != nullptr && Files->HoldsReadLock()) Files->ReleaseReadLock();
}

void TORXFilterTable::FreeNavigators() {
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
// Index walks

TORXFilterIndexNavigator::TORXFilterIndexNavigator(TORXFilterTable& table, std::int32_t index)
    : TORXIndexNavigator(*table.IndexFile, index),
      table_(table),
      search_(table.IndexFile->IndexDefinition(index)),
      nullValue_(std::make_unique<TORXContainedValue>()) {
    nullValue_->SetNull(true);
}

TORXFilterIndexNavigator::~TORXFilterIndexNavigator() = default;

bool TORXFilterIndexNavigator::FirstDescending() const {
    const TORXIndexDefinition& definition = Manager().IndexDefinition(Index());
    return !definition.Columns.empty() && definition.Columns.front().Descending;
}

const TORXValue& TORXFilterIndexNavigator::KeyValue() const { return *CurrentKey().GetValue(0); }

void TORXFilterIndexNavigator::AddCurrentRow(TORXSparseBitmap& bitmap) {
    const std::int32_t row = GetCurrentRowNumber();
    if (row >= 1 && row <= bitmap.Size()) bitmap.Include(row);
}

void TORXFilterIndexNavigator::Repeat(TORXSparseBitmap& bitmap, const std::function<void(bool& stop)>& body) {
    TORXFilterReadLockGuard unlock(table_);
    for (std::int32_t attempt = 0;; ++attempt) {
        if (attempt > kFilterMaxRestarts) RaiseTooManyRestarts();
        bitmap.Clear();
        bool stop = false;
        body(stop);
        if (!stop) return;
    }
}

void TORXFilterIndexNavigator::AddForward(TORXSparseBitmap& bitmap, bool positioned, bool& stop,
                                          const std::function<bool(const TORXValue& key)>& keep) {
    if (!positioned) {
        MoveFirst(stop);
        if (stop) return;
    }
    if (GetCurrentRowNumber() == 0) return;
    while (!stop) {
        const TORXValue& key = KeyValue();
        if (!keep(key)) return;
        if (!key.IsNull()) AddCurrentRow(bitmap);
        if (!MoveNext(stop)) return;
    }
}

void TORXFilterIndexNavigator::VisitAll(bool& stop, const std::function<void(const TORXValue& key)>& visit) {
    MoveFirst(stop);
    while (!stop && GetCurrentRowNumber() != 0) {
        visit(KeyValue());
        if (!MoveNext(stop)) return;
    }
}

void TORXFilterIndexNavigator::AddBackward(TORXSparseBitmap& bitmap, bool& stop,
                                           const std::function<bool(const TORXValue& key)>& keep) {
    MoveLast(stop);
    if (stop || GetCurrentRowNumber() == 0) return;
    while (!stop) {
        const TORXValue& key = KeyValue();
        if (!keep(key)) return;
        if (!key.IsNull()) AddCurrentRow(bitmap);
        if (!MovePrior(stop)) return;
    }
}

bool TORXFilterIndexNavigator::SeekLower(TORXValue& value, std::int32_t partialLength, bool caseInsensitive,
                                         bool& stop) {
    search_.SetSearchValue(value);
    FindKey(search_, partialLength, stop, caseInsensitive);
    if (stop || GetCurrentRowNumber() == 0) return false;
    // Past the last key the navigator rests on the last one, below the value.
    return CurrentKey().CompareValues(search_, partialLength, caseInsensitive) >= 0;
}

void TORXFilterIndexNavigator::WalkIndexForCondition(TORXSparseBitmap& bitmap, TORXExprToken* node) {
    const bool ci = CaseInsensitiveColumn(node);
    const std::int32_t collation = Manager().IndexDefinition(Index()).Columns.front().Collation;
    const bool descending = FirstDescending();
    const bool standard = table_.StandardNullBehavior;
    auto cmp = [&](const TORXValue& key, const TORXValue& value, std::int32_t partial) {
        return key.Compare(value, partial, ci, collation);
    };
    // Keys equal to the value, added to the bitmap (not emptied).
    auto addEqual = [&](TORXValue& value, std::int32_t partial, bool& stop) {
        if (!SeekLower(value, partial, ci, stop)) return;
        AddForward(bitmap, true, stop, [&](const TORXValue& key) { return cmp(key, value, partial) == 0; });
    };
    // Keys whose value lies below (above) the bound, from the end where they
    // sort; inclusive takes equal keys too.
    auto addBelow = [&](TORXValue& bound, bool inclusive, bool& stop) {
        auto keep = [&](const TORXValue& key) {
            const int c = cmp(key, bound, 0);
            return inclusive ? c <= 0 : c < 0;
        };
        if (descending) AddBackward(bitmap, stop, keep);
        else AddForward(bitmap, false, stop, keep);
    };
    auto addAbove = [&](TORXValue& bound, bool inclusive, bool& stop) {
        auto keep = [&](const TORXValue& key) {
            if (key.IsNull()) return false;
            const int c = cmp(key, bound, 0);
            return inclusive ? c >= 0 : c > 0;
        };
        if (descending) AddForward(bitmap, false, stop, keep);
        else AddBackward(bitmap, stop, keep);
    };

    if (IsComparisonNode(node)) {
        TORXValue& value = *node->Right()->Value;
        const std::int32_t partial = node->PartialMatchLength;
        Repeat(bitmap, [&](bool& stop) {
            if (standard && value.IsNull()) return;
            switch (node->Code) {
                case opEqual: addEqual(value, partial, stop); break;
                case opGreater: addAbove(value, false, stop); break;
                case opGreaterOrEqual: addAbove(value, true, stop); break;
                case opLess: addBelow(value, false, stop); break;
                case opLessOrEqual: addBelow(value, true, stop); break;
                case opNotEqual:
                    addBelow(value, false, stop);
                    if (!stop) addAbove(value, false, stop);
                    break;
                default: break;
            }
        });
        return;
    }
    if (node->Kind != tkPredicate) return;
    switch (node->Code) {
        case prBetween:
        case prNotBetween: {
            TORXValue& low = *node->Item(1)->Value;
            TORXValue& high = *node->Item(2)->Value;
            Repeat(bitmap, [&](bool& stop) {
                if (standard && (low.IsNull() || high.IsNull())) return;
                if (node->Code == prNotBetween) {
                    addBelow(low, false, stop);
                    if (!stop) addAbove(high, false, stop);
                    return;
                }
                TORXValue& first = descending ? high : low;
                if (!SeekLower(first, 0, ci, stop)) return;
                AddForward(bitmap, true, stop, [&](const TORXValue& key) {
                    if (key.IsNull()) return false;
                    return descending ? cmp(key, low, 0) >= 0 : cmp(key, high, 0) <= 0;
                });
            });
            return;
        }
        case prIn:
            Repeat(bitmap, [&](bool& stop) {
                for (std::int32_t i = 1; i < node->Count() && !stop; ++i) {
                    TORXValue& value = *node->Item(i)->Value;
                    if (value.IsNull()) continue;
                    addEqual(value, node->PartialMatchLength, stop);
                }
            });
            return;
        case prIsNull:
            Repeat(bitmap, [&](bool& stop) {
                auto keep = [](const TORXValue& key) { return key.IsNull(); };
                auto add = [&](bool forward) {
                    if (forward) MoveFirst(stop);
                    else MoveLast(stop);
                    while (!stop && GetCurrentRowNumber() != 0 && keep(KeyValue())) {
                        AddCurrentRow(bitmap);
                        if (!(forward ? MoveNext(stop) : MovePrior(stop))) break;
                    }
                };
                add(!descending);
            });
            return;
        case prIsNotNull:
            Repeat(bitmap, [&](bool& stop) {
                auto keep = [](const TORXValue& key) { return !key.IsNull(); };
                if (descending) AddForward(bitmap, false, stop, keep);
                else AddBackward(bitmap, stop, keep);
            });
            return;
        case prLike: {
            std::string prefix;
            const TORXValue& pattern = *node->Item(1)->Value;
            Repeat(bitmap, [&](bool& stop) {
                if (pattern.IsNull()) return;
                if (!LikePrefixOf(pattern.GetAsString(), EscapeOf(node), prefix)) return;
                const auto length = static_cast<std::int32_t>(prefix.size());
                if (length == 0) {
                    AddForward(bitmap, false, stop, [](const TORXValue&) { return true; });
                    return;
                }
                TORXContainedValue value;
                value.SetDataType(dtChar);
                value.SetSubType(stVarChar);
                value.SetAsString(prefix);
                if (!SeekLower(value, length, ci, stop)) return;
                AddForward(bitmap, true, stop, [&](const TORXValue& key) { return cmp(key, value, length) == 0; });
            });
            return;
        }
        default: return;
    }
}

void TORXFilterIndexNavigator::WalkIndexComplement(TORXSparseBitmap& bitmap, std::int32_t mode, TORXExprToken* node) {
    const bool standard = table_.StandardNullBehavior;
    if (node->Kind == tkFunctionCall && (node->Code == fnMin || node->Code == fnMax)) {
        // The single row of the smallest (largest) non-NULL key; a seed
        // limits the rows taken.
        TORXSparseBitmap seed{true, 0};
        const bool seeded = mode == kFilterSeeded;
        if (seeded) seed.Assign(bitmap);
        const bool forward = (node->Code == fnMin) != FirstDescending();
        Repeat(bitmap, [&](bool& stop) {
            if (forward) MoveFirst(stop);
            else MoveLast(stop);
            while (!stop && GetCurrentRowNumber() != 0) {
                const std::int32_t row = GetCurrentRowNumber();
                if (!KeyValue().IsNull() && (!seeded || seed.IsSet(row))) {
                    AddCurrentRow(bitmap);
                    return;
                }
                if (!(forward ? MoveNext(stop) : MovePrior(stop))) return;
            }
        });
        return;
    }
    if (node->Kind != tkPredicate) return;
    const bool ci = CaseInsensitiveColumn(node);
    const std::int32_t collation = Manager().IndexDefinition(Index()).Columns.front().Collation;
    if (node->Code == prLike || node->Code == prNotLike) {
        const TORXValue& pattern = *node->Item(1)->Value;
        const bool negate = node->Code == prNotLike;
        const std::int32_t matchCollation = ColumnOf(node)->Collation | (ci ? kCollationCaseInsensitive : 0);
        const std::optional<char> escape = EscapeOf(node);
        // Texts that differ only in trailing spaces share one key, whose text
        // is one of theirs; a pattern that tells them apart leaves the key's
        // rows to be decided row by row.
        TORXSparseBitmap undecided{true, 0};
        undecided.SetSize(bitmap.Size());
        Repeat(bitmap, [&](bool& stop) {
            undecided.Clear();
            if (standard && pattern.IsNull()) return;
            const std::string text = pattern.GetAsString();
            std::string scratch;
            VisitAll(stop, [&](const TORXValue& key) {
                if (key.IsNull()) return;
                key.GetRawString(scratch);
                const bool match = MatchLikePattern(matchCollation, scratch, text, '%', '_', escape);
                size_t end = scratch.size();
                while (end > 0 && scratch[end - 1] == ' ') --end;
                bool same = true;
                for (size_t spaces : {size_t{0}, size_t{1}, size_t{2}, static_cast<size_t>(key.GetDataSize())}) {
                    const std::string variant = scratch.substr(0, end) + std::string(spaces, ' ');
                    if (MatchLikePattern(matchCollation, variant, text, '%', '_', escape) != match) {
                        same = false;
                        break;
                    }
                }
                if (!same) AddCurrentRow(undecided);
                else if (match != negate) AddCurrentRow(bitmap);
            });
        });
        if (!undecided.IsEmpty()) {
            table_.RowsetNavigator().ScanRows(undecided, kFilterSeeded, node);
            bitmap.Union(undecided);
        }
        return;
    }
    if (node->Code == prNotIn) {
        Repeat(bitmap, [&](bool& stop) {
            std::vector<TORXValue*> values;
            for (std::int32_t i = 1; i < node->Count(); ++i)
                if (!node->Item(i)->Value->IsNull()) values.push_back(node->Item(i)->Value.get());
            // No non-NULL value: NOT IN passes no row.
            if (values.empty()) return;
            MoveFirst(stop);
            while (!stop && GetCurrentRowNumber() != 0) {
                const TORXValue& key = KeyValue();
                if (!key.IsNull()) {
                    bool found = false;
                    for (TORXValue* value : values)
                        if (key.Compare(*value, node->PartialMatchLength, ci, collation) == 0) {
                            found = true;
                            break;
                        }
                    if (!found) AddCurrentRow(bitmap);
                }
                if (!MoveNext(stop)) break;
            }
        });
    }
}

void TORXFilterIndexNavigator::WalkTextIndex(TORXSparseBitmap& bitmap, TORXExprToken* node,
                                             const std::vector<std::string>& words) {
    const bool ci = node != nullptr && CaseInsensitiveColumn(node);
    const std::int32_t partial = node != nullptr ? node->PartialMatchLength : 0;
    const std::int32_t collation = Manager().IndexDefinition(Index()).Columns.front().Collation;
    TORXSparseBitmap rows{true, 0};
    rows.SetSize(bitmap.Size());
    Repeat(bitmap, [&](bool& stop) {
        bool first = true;
        for (const std::string& word : words) {
            rows.Clear();
            TORXContainedValue value;
            value.SetDataType(dtChar);
            value.SetSubType(stVarChar);
            value.SetAsString(word);
            if (SeekLower(value, partial, ci, stop))
                AddForward(rows, true, stop,
                           [&](const TORXValue& key) { return key.Compare(value, partial, ci, collation) == 0; });
            if (stop) return;
            if (first) bitmap.Assign(rows);
            else bitmap.Intersect(rows);
            first = false;
        }
    });
}

void TORXFilterIndexNavigator::WalkTextIndexWildcards(TORXSparseBitmap& bitmap, const std::vector<std::string>& words) {
    const std::int32_t collation = Manager().IndexDefinition(Index()).Columns.front().Collation;
    const bool caseSensitive = (collation & kCollationCaseInsensitive) == 0;
    TORXSparseBitmap rows{true, 0};
    rows.SetSize(bitmap.Size());
    Repeat(bitmap, [&](bool& stop) {
        bool first = true;
        std::string scratch;
        for (const std::string& word : words) {
            rows.Clear();
            VisitAll(stop, [&](const TORXValue& key) {
                if (key.IsNull()) return;
                key.GetRawString(scratch);
                if (MatchWildcard(scratch, word, std::nullopt, caseSensitive)) AddCurrentRow(rows);
            });
            if (stop) return;
            if (first) bitmap.Assign(rows);
            else bitmap.Intersect(rows);
            first = false;
        }
    });
}

void TORXFilterIndexNavigator::WalkAllKeys(TORXSparseBitmap& bitmap) {
    Repeat(bitmap, [&](bool& stop) {
        MoveFirst(stop);
        while (!stop && GetCurrentRowNumber() != 0) {
            AddCurrentRow(bitmap);
            if (!MoveNext(stop)) break;
        }
    });
}

void TORXFilterIndexNavigator::WalkIndexRange(TORXSparseBitmap& bitmap, const TORXKeyValues& start,
                                              const TORXKeyValues& end) {
    Repeat(bitmap, [&](bool& stop) {
        FindKey(start, 0, stop, false);
        if (stop || GetCurrentRowNumber() == 0 || CurrentKey().CompareValues(start, 0, false) < 0) return;
        while (!stop) {
            if (CurrentKey().CompareValues(end, 0, false) > 0) return;
            AddCurrentRow(bitmap);
            if (!MoveNext(stop)) return;
        }
    });
}

std::int32_t TORXFilterIndexNavigator::PageSize() const { return Manager().GetBlockSize(); }

std::int32_t TORXFilterIndexNavigator::KeyCount() const { return Manager().RecordOf(Index()).LeafKeys; }

std::int32_t TORXFilterIndexNavigator::AverageKeysPerPage() const {
    const TORXIndexRecord& record = Manager().RecordOf(Index());
    if (record.LeafPages <= 0) return 1;
    return std::max(1, record.LeafKeys / record.LeafPages);
}

std::int32_t TORXFilterIndexNavigator::EstimateEqual(TORXValue& value, std::int32_t partialLength,
                                                     bool caseInsensitive, bool& stop) {
    search_.SetSearchValue(value);
    const std::int32_t lower = FindLowerKeyPosition(search_, partialLength, stop, caseInsensitive);
    if (stop) return 0;
    const std::int32_t upper = FindUpperKeyPosition(search_, partialLength, stop, caseInsensitive);
    return upper - lower;
}

// Keys whose value is below (above) the value: positions in index order,
// counted from the end where those keys sort.
std::int32_t TORXFilterIndexNavigator::EstimateBelow(TORXValue& value, bool inclusive, bool& stop) {
    search_.SetSearchValue(value);
    const bool descending = FirstDescending();
    // Ascending: keys before the lower (upper) position; descending: keys
    // after the upper (lower) position.
    const bool useUpper = descending ? !inclusive : inclusive;
    const std::int32_t position = useUpper ? FindUpperKeyPosition(search_, 0, stop, false)
                                           : FindLowerKeyPosition(search_, 0, stop, false);
    return descending ? KeyCount() - position : position;
}

std::int32_t TORXFilterIndexNavigator::EstimateAbove(TORXValue& value, bool inclusive, bool& stop) {
    search_.SetSearchValue(value);
    const bool descending = FirstDescending();
    const bool useUpper = descending ? inclusive : !inclusive;
    const std::int32_t position = useUpper ? FindUpperKeyPosition(search_, 0, stop, false)
                                           : FindLowerKeyPosition(search_, 0, stop, false);
    return descending ? position : KeyCount() - position;
}

std::int32_t TORXFilterIndexNavigator::EstimateMatchingKeys(TORXExprToken* node) {
    TORXFilterReadLockGuard unlock(table_);
    const bool standard = table_.StandardNullBehavior;
    const bool ci = CaseInsensitiveColumn(node);
    std::int32_t estimate = 0;
    for (std::int32_t attempt = 0;; ++attempt) {
        if (attempt > kFilterMaxRestarts) RaiseTooManyRestarts();
        bool stop = false;
        estimate = KeyCount();
        if (IsComparisonNode(node)) {
            TORXValue& value = *node->Right()->Value;
            if (standard && value.IsNull()) return 0;
            switch (node->Code) {
                case opEqual: estimate = EstimateEqual(value, node->PartialMatchLength, ci, stop); break;
                case opLess: estimate = EstimateBelow(value, false, stop); break;
                case opLessOrEqual: estimate = EstimateBelow(value, true, stop); break;
                case opGreater: estimate = EstimateAbove(value, false, stop); break;
                case opGreaterOrEqual: estimate = EstimateAbove(value, true, stop); break;
                case opNotEqual: estimate = KeyCount() - EstimateEqual(value, 0, ci, stop); break;
                default: break;
            }
        } else if (node->Kind == tkPredicate) {
            switch (node->Code) {
                case prBetween:
                case prNotBetween: {
                    TORXValue& low = *node->Item(1)->Value;
                    TORXValue& high = *node->Item(2)->Value;
                    if (standard && (low.IsNull() || high.IsNull())) return 0;
                    const std::int32_t below = EstimateBelow(low, false, stop);
                    const std::int32_t above = stop ? 0 : EstimateAbove(high, false, stop);
                    estimate = node->Code == prBetween ? KeyCount() - below - above : below + above;
                    break;
                }
                case prIn:
                    estimate = 0;
                    for (std::int32_t i = 1; i < node->Count() && !stop; ++i)
                        if (!node->Item(i)->Value->IsNull())
                            estimate += EstimateEqual(*node->Item(i)->Value, node->PartialMatchLength, ci, stop);
                    break;
                case prIsNull: estimate = EstimateEqual(*nullValue_, 0, false, stop); break;
                case prIsNotNull: estimate = KeyCount() - EstimateEqual(*nullValue_, 0, false, stop); break;
                case prLike: {
                    const TORXValue& pattern = *node->Item(1)->Value;
                    if (pattern.IsNull()) {
                        if (standard) return 0;
                        break;
                    }
                    std::string prefix;
                    if (LikePrefixOf(pattern.GetAsString(), EscapeOf(node), prefix) && !prefix.empty()) {
                        TORXContainedValue value;
                        value.SetDataType(dtChar);
                        value.SetSubType(stVarChar);
                        value.SetAsString(prefix);
                        estimate = EstimateEqual(value, static_cast<std::int32_t>(prefix.size()), ci, stop);
                    }
                    break;
                }
                default: break;
            }
        }
        if (!stop) break;
    }
    return estimate < 0 ? KeyCount() : estimate;
}

std::int32_t TORXFilterIndexNavigator::EstimateTextMatches(TORXExprToken* node) {
    TORXFilterReadLockGuard unlock(table_);
    if (node->Count() < 2 || node->Item(1)->Value == nullptr || node->Item(1)->Value->IsNull()) return 0;
    if (table_.Indexes == nullptr || Index() >= table_.Indexes->Count()) return KeyCount();
    TORXWordList words = table_.Indexes->Index(Index())->ExtractWords(node->Item(1)->Value->GetAsString(), true);
    std::int32_t estimate = 0;
    for (std::int32_t attempt = 0;; ++attempt) {
        if (attempt > kFilterMaxRestarts) RaiseTooManyRestarts();
        bool stop = false;
        estimate = 0;
        for (std::int32_t i = 0; i < words.Count() && !stop; ++i) {
            TORXContainedValue value;
            value.SetDataType(dtChar);
            value.SetSubType(stVarChar);
            value.SetAsString(words.Word(i).Text());
            estimate += EstimateEqual(value, 0, false, stop);
        }
        if (!stop) break;
    }
    return estimate < 0 ? KeyCount() : estimate;
}

// ---------------------------------------------------------------------------
// Row scans

TORXFilterRowsetNavigator::TORXFilterRowsetNavigator(TORXFilterTable& table)
    : TORXRowsetNavigator(*table.RowFile),
      table_(table),
      rowValues_(std::make_unique<TORXRowsetRowValues>(*table.RowFile, table.RowFile->Columns())) {}

TORXFilterRowsetNavigator::~TORXFilterRowsetNavigator() = default;

void TORXFilterRowsetNavigator::Repeat(const std::function<void(bool& restart)>& body) {
    TORXFilterReadLockGuard unlock(table_);
    for (std::int32_t attempt = 0;; ++attempt) {
        if (attempt > kFilterMaxRestarts) RaiseTooManyRestarts();
        bool restart = false;
        body(restart);
        if (!restart) return;
    }
}

bool TORXFilterRowsetNavigator::Passes(TORXExprToken* node, TORXRowsetRowValues& row) {
    if (table_.CompleteRow) table_.CompleteRow(row);
    TORXEvaluatorContext* context = table_.Context;
    TORXRowValues* saved = context->RowValues;
    context->RowValues = &row;
    struct Restore {
        TORXEvaluatorContext* context;
        TORXRowValues* saved;
        ~Restore() { context->RowValues = saved; }
    } restore{context, saved};
    table_.Evaluator->EvaluateNode(node);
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
    if (mode == kFilterSeeded) {
        TORXSparseBitmap seed{true, 0};
        seed.Assign(bitmap);
        Repeat([&](bool& restart) {
            bitmap.Assign(seed);
            const std::int32_t blocks = std::min(rows.GetBlockCount(), bitmap.Size());
            const std::int32_t readAhead = rows.GetReadAheadCount();
            std::int32_t n = 0;
            while (seed.FindNext(n)) {
                if (n > blocks) {
                    bitmap.Exclude(n);
                    continue;
                }
                const std::int32_t run = seed.CountRunAfter(n, readAhead);
                TORXRowsetRow* block = rows.ReadRow(n, run > 1, restart, std::max(run, 1), kNavigateForward);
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
    Repeat([&](bool& restart) {
        bitmap.Clear();
        const std::int32_t blocks = std::min(rows.GetBlockCount(), bitmap.Size());
        const std::int32_t readAhead = std::max(rows.GetReadAheadCount(), 1);
        for (std::int32_t n = 1; n <= blocks; ++n) {
            const std::int32_t run = std::min(readAhead, blocks - n + 1);
            TORXRowsetRow* block = rows.ReadRow(n, run > 1, restart, run, kNavigateForward);
            if (restart) return;
            PinnedRow pinned(rows, *rowValues_, block);
            if (pinned.Live() && (node == nullptr || Passes(node, *rowValues_))) bitmap.Include(n);
        }
    });
}

void TORXFilterRowsetNavigator::BuildKey(const TORXRowValues& row, std::int32_t index, TORXValues& key) {
    const std::vector<std::int32_t>& positions = table_.KeyColumnPositions(index);
    for (std::int32_t i = 0; i < key.GetCount() && i < static_cast<std::int32_t>(positions.size()); ++i) {
        TORXValue& target = *key.GetValue(i);
        const std::int32_t position = positions[static_cast<size_t>(i)];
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
            if (!any || key.CompareValues(start, 0, false) < 0) start.AssignValues(key);
            if (!any || key.CompareValues(end, 0, false) > 0) end.AssignValues(key);
            any = true;
        }
    });
    return any;
}

// ---------------------------------------------------------------------------
// EvaluateCondition

namespace {

void AllLiveRows(TORXFilterTable& table, TORXSparseBitmap& bitmap) {
    if (table.IndexCount() > 0) {
        std::int32_t index = 0;
        for (std::int32_t i = 0; i < table.IndexCount(); ++i)
            if (table.IndexFile->IndexDefinition(i).IsPrimaryKey()) {
                index = i;
                break;
            }
        if (!table.IndexFile->IndexDefinition(index).IsTextIndex()) {
            table.IndexNavigator(index).WalkAllKeys(bitmap);
            return;
        }
    }
    table.RowsetNavigator().ScanLiveRows(bitmap);
}

std::int32_t ServingIndex(TORXFilterTable& table, TORXExprToken* node) {
    std::int32_t index = node->NavigatorIndex;
    if (index < 0 && table.Indexes != nullptr) {
        const TORXExprToken* column = ColumnOf(node);
        if (column != nullptr && column->Kind == tkColumnReference) {
            index = (node->Kind == tkPredicate && (node->Code == prContains || node->Code == prDoesNotContain))
                        ? table.Indexes->FindTextIndexForColumns(*column)
                        : table.Indexes->FindIndexForColumns(*column);
            node->NavigatorIndex = index;
        }
    }
    return index < table.IndexCount() ? index : -1;
}


void EvaluateInto(TORXFilterTable& table, TORXSparseBitmap& bitmap, TORXExprToken* node, std::int32_t mode);

// The left operand of an AND or OR into a bitmap of its own.
void EvaluateLeft(TORXFilterTable& table, const TORXSparseBitmap& bitmap, TORXSparseBitmap& left,
                  TORXExprToken* node, std::int32_t mode) {
    left.SetSize(bitmap.Size());
    if (mode == kFilterSeeded && node->Left()->AccessMethod == 0) {
        left.Assign(bitmap);
        EvaluateInto(table, left, node->Left(), kFilterSeeded);
    } else {
        EvaluateInto(table, left, node->Left(), kFilterFresh);
    }
    if (mode == kFilterSeeded) left.Intersect(bitmap);
}

void EvaluateInto(TORXFilterTable& table, TORXSparseBitmap& bitmap, TORXExprToken* node, std::int32_t mode) {
    if (bitmap.Size() <= 0 || node == nullptr) return;
    if (mode != kFilterSeeded) mode = kFilterFresh;
    // MIN or MAX of an indexed column as the whole condition.
    if (node->Kind == tkFunctionCall && (node->Code == fnMin || node->Code == fnMax) && node->Parent() == nullptr) {
        const std::int32_t index = ServingIndex(table, node);
        if (index >= 0) {
            table.IndexNavigator(index).WalkIndexComplement(bitmap, mode, node);
            return;
        }
    }
    if (!ContainsColumnReference(node)) {
        EvaluateWithoutRow(table, node);
        if (!IsTrue(node)) bitmap.Clear();
        else if (mode == kFilterFresh) AllLiveRows(table, bitmap);
        return;
    }
    if (node->AccessMethod == 0) {
        table.RowsetNavigator().ScanRows(bitmap, mode, node);
        return;
    }
    if (IsAnd(node) || IsOr(node)) {
        TORXSparseBitmap left{true, 0};
        EvaluateLeft(table, bitmap, left, node, mode);
        if (IsAnd(node)) {
            bitmap.Assign(left);
            EvaluateInto(table, bitmap, node->Right(), kFilterSeeded);
            bitmap.Intersect(left);
        } else {
            const SeedCopy seed(bitmap, mode);
            EvaluateInto(table, bitmap, node->Right(), kFilterFresh);
            bitmap.Union(left);
            seed.CutBack(bitmap);
        }
        return;
    }
    const std::int32_t index = ServingIndex(table, node);
    if (index < 0) {
        // CONTAINS without a text index leaves the bitmap as it arrived;
        // anything else is scanned.
        if (node->Kind == tkPredicate && (node->Code == prContains || node->Code == prDoesNotContain)) return;
        table.RowsetNavigator().ScanRows(bitmap, mode, node);
        return;
    }
    EvaluateOperands(table, node);
    TORXFilterIndexNavigator& walk = table.IndexNavigator(index);
    const SeedCopy seed(bitmap, mode);
    if (IsComparisonNode(node)) {
        walk.WalkIndexForCondition(bitmap, node);
    } else if (node->Kind == tkPredicate) {
        switch (node->Code) {
            case prNotIn: walk.WalkIndexComplement(bitmap, mode, node); break;
            case prLike: {
                std::string prefix;
                const TORXValue& pattern = *node->Item(1)->Value;
                const bool localeFree = (ColumnOf(node)->Collation & kCollationLocaleMask) == 0;
                if (localeFree && !pattern.IsNull() && LikePrefixOf(pattern.GetAsString(), EscapeOf(node), prefix))
                    walk.WalkIndexForCondition(bitmap, node);
                else
                    walk.WalkIndexComplement(bitmap, mode, node);
                break;
            }
            case prNotLike: walk.WalkIndexComplement(bitmap, mode, node); break;
            case prContains:
            case prDoesNotContain: {
                const TORXValue& text = *node->Item(1)->Value;
                std::vector<std::string> words;
                bool wildcards = false;
                if (!text.IsNull() && table.Indexes != nullptr) {
                    TORXWordList list = table.Indexes->Index(index)->ExtractWords(text.GetAsString(), true);
                    for (std::int32_t i = 0; i < list.Count(); ++i) {
                        words.push_back(list.Word(i).Text());
                        if (words.back().find('*') != std::string::npos) wildcards = true;
                    }
                }
                if (wildcards) walk.WalkTextIndexWildcards(bitmap, words);
                else walk.WalkTextIndex(bitmap, node, words);
                if (node->Code == prDoesNotContain) {
                    TORXSparseBitmap live{true, 0};
                    live.SetSize(bitmap.Size());
                    AllLiveRows(table, live);
                    bitmap.Complement();
                    bitmap.Intersect(live);
                }
                break;
            }
            default: walk.WalkIndexForCondition(bitmap, node); break;
        }
    } else {
        table.RowsetNavigator().ScanRows(bitmap, mode, node);
        return;
    }
    seed.CutBack(bitmap);
}

}  // namespace

void EvaluateWithoutRow(TORXFilterTable& table, TORXExprToken* node) {
    NoRowScope scope(table);
    table.Evaluator->EvaluateToken(node);
}

void EvaluateOperands(TORXFilterTable& table, TORXExprToken* node) {
    NoRowScope scope(table);
    if (node->Kind == tkBinaryOperator) {
        table.Evaluator->EvaluateToken(node->Right());
        return;
    }
    for (std::int32_t i = 1; i < node->Count(); ++i) table.Evaluator->EvaluateToken(node->Item(i));
}

void EvaluateCondition(TORXFilterTable& table, TORXSparseBitmap& bitmap, TORXExprToken* node, std::int32_t mode) {
    TORXFilterReadLockGuard unlock(table);
    TORXContextGuard guard(*table.Evaluator, table.Context);
    EvaluateInto(table, bitmap, node, mode);
}

}  // namespace halvo
