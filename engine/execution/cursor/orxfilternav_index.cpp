// Index walks: the rows a condition selects, found through an index, and the
// estimates of how many keys a condition matches.
#include "orxfilternav.h"

#include <algorithm>
#include <typeinfo>

#include "orxcommon_sparse.h"
#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxfilterexpr.h"
#include "orxfilternav_internal.h"
#include "orxlocal_eval.h"
#include "orxlocal_values.h"
#include "orxstring.h"
#include "orxtablefile.h"

namespace halvo {

using namespace filternav_detail;

// ---------------------------------------------------------------------------
// Index walks

TORXFilterIndexNavigator::TORXFilterIndexNavigator(TORXFilterTable& table, std::int32_t index)
    : TORXIndexNavigator(*table.IndexFile, index),
      table_(table),
      search_(table.IndexFile->IndexDefinition(index)),
      nullValue_(std::make_unique<TORXContainedValue>()) {
    nullValue_->SetNull(true);
    const TORXIndexDefinition& definition = table.IndexFile->IndexDefinition(index);
    // With two key columns the leading value can repeat, as in (5, 1) and (5, 2), so uniqueness of
    // the whole key says something about one value only when the key has a single column.
    singleUniqueKey_ = (definition.IndexType == indexkey::kPrimaryKeyIndex ||
                        definition.IndexType == indexkey::kUniqueIndex) &&
                       definition.ColumnCount() == 1;
    if (!definition.Columns.empty()) {
        keyCollation_ = definition.Columns.front().Collation;
        integerKey_ = definition.Columns.front().DataType == dtInteger;
    }
}

TORXFilterIndexNavigator::~TORXFilterIndexNavigator() = default;

// Tells the walks at which end low values lie. NULL keys sort with the low values: at the front of
// an ascending index, at the back of a descending one.
bool TORXFilterIndexNavigator::FirstDescending() const {
    const TORXIndexDefinition& definition = Manager().IndexDefinition(Index());
    return !definition.Columns.empty() && definition.Columns.front().Descending;
}

// Conditions are tested on the leading key column alone. The walks fetch this again after each
// move.
const TORXValue& TORXFilterIndexNavigator::KeyValue() const { return *CurrentKey().GetValue(0); }

bool TORXFilterIndexNavigator::HoldsEachValueOnce(bool caseInsensitive) const {
    // A comparison that ignores case where the index does not can meet two
    // keys that differ in case only.
    return singleUniqueKey_ && (!caseInsensitive || (keyCollation_ & kCollationCaseInsensitive) != 0);
}

// Row numbers start at 1. A key whose row lies beyond the bitmap's size is left out, so the bitmap
// has to be sized before a walk.
void TORXFilterIndexNavigator::AddCurrentRow(TORXSparseBitmap& bitmap) {
    const std::int32_t row = GetCurrentRowNumber();
    if (row >= 1 && row <= bitmap.Size()) bitmap.Include(row);
}

// Copies the key the navigator rests on, together with its index and row, because the navigator
// moves on. The container is reused while the index definition is the same object and rebuilt when
// another index takes over.
void TORXFilterIndexNavigator::KeepKnownKey() {
    const TORXIndexDefinition& definition = Manager().IndexDefinition(Index());
    if (!table_.KnownKey || &table_.KnownKey->Definition() != &definition)
        table_.KnownKey = std::make_unique<TORXContainedIndexKeyValues>(definition);
    table_.KnownKey->AssignValues(CurrentKey());
    table_.KnownKeyIndex = Index();
    table_.KnownKeyRow = GetCurrentRowNumber();
}

// Runs the body until it finishes without stop, which signals that the index changed under the
// walk. Each attempt begins with an empty bitmap, so rows from an abandoned attempt do not leak
// into the result; the body must therefore be able to start over from nothing. The first run is
// attempt 0, so kFilterMaxRestarts counts the repeats.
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

// Adds rows until keep rejects a key, so the wanted keys must form one unbroken run from the
// starting point. With positioned set, the navigator already rests on the first candidate,
// normally after SeekLower. A NULL key that passes keep is stepped over without adding its row.
void TORXFilterIndexNavigator::AddForward(TORXSparseBitmap& bitmap, bool positioned, bool& stop,
                                          const std::function<bool(const TORXValue& key)>& keep) {
    if (!positioned) {
        MoveFirst(stop);
        if (stop) return;
    }
    // Row number 0 means there is no current key, as in an empty index.
    if (GetCurrentRowNumber() == 0) return;
    while (!stop) {
        const TORXValue& key = KeyValue();
        if (!keep(key)) return;
        if (!key.IsNull()) AddCurrentRow(bitmap);
        if (!MoveNext(stop)) return;
    }
}

// Unlike AddForward, hands over NULL keys too and gives the visitor no way to end the walk early.
void TORXFilterIndexNavigator::VisitAll(bool& stop, const std::function<void(const TORXValue& key)>& visit) {
    MoveFirst(stop);
    while (!stop && GetCurrentRowNumber() != 0) {
        visit(KeyValue());
        if (!MoveNext(stop)) return;
    }
}

// Mirror of AddForward from the last key, for runs that lie at the back of the index. NULL keys
// are stepped over in the same way.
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

// Copies a value of the listed types into a probe object that is reused from call to call, so the
// source is read once; other types are handed back as they are. The result may be that shared
// probe, which the next call overwrites.
TORXValue& TORXFilterIndexNavigator::ProbeOf(TORXValue& value) {
    switch (value.GetDataType()) {
        case dtBoolean:
        case dtSmallInt:
        case dtInteger:
        case dtBigInt:
        case dtFloat:
        case dtDate:
        case dtTime:
        case dtTimestamp: break;
        default: return value;
    }
    if (!probe_) probe_ = std::make_unique<TORXContainedValue>();
    // The type is set again only when it differs from the last probe, which spares the work when a
    // join probes with the same column over and over.
    if (probe_->GetDataType() != value.GetDataType() || probe_->GetSubType() != value.GetSubType() ||
        probe_->GetScale() != value.GetScale() || probe_->GetCollation() != value.GetCollation()) {
        probe_->SetDataType(value.GetDataType());
        probe_->SetSubType(value.GetSubType());
        probe_->SetScale(value.GetScale());
        probe_->SetCollation(value.GetCollation());
    }
    if (probe_->GetDataType() == dtInteger && typeid(value) == typeid(TORXColumnReferenceValue)) {
        // The column a reference reads, found once for its NULL flag and its
        // Integer (each read through the reference finds it again); the
        // value's type is the probe's, as Assign would take it.
        const TORXValue& column = static_cast<TORXColumnReferenceValue&>(value).GetReferencedValue();
        const bool null = column.GetNullFlag();
        probe_->SetNull(null);
        if (!null) probe_->SetRawInteger(column.GetRawInteger());
        return *probe_;
    }
    probe_->Assign(value);
    return *probe_;
}

// Puts the navigator on the first key not below the value and tells whether there is one. With
// keys 10, 20, 30, seeking 25 rests on 30 and returns true; seeking 35 also rests on 30 but
// returns false. True does not mean equal, so callers still compare.
bool TORXFilterIndexNavigator::SeekLower(TORXValue& value, std::int32_t partialLength, bool caseInsensitive,
                                         bool& stop) {
    search_.SetSearchValue(value);
    FindKey(search_, partialLength, stop, caseInsensitive);
    if (stop || GetCurrentRowNumber() == 0) return false;
    // Past the last key the navigator rests on the last one, below the value.
    return CurrentKey().CompareValues(search_, partialLength, caseInsensitive) >= 0;
}

// Returns the row of the key equal to the probe, or 0 if there is none. Meant for an index where
// HoldsEachValueOnce is true, since it looks at one key and does not walk on.
std::int32_t TORXFilterIndexNavigator::ProbeKeyOf(TORXValue& probe, bool caseInsensitive) {
    // An Integer searched for in an Integer key: the key's comparison is the
    // values' own (NULL against NULL only), so the key it found equal is.
    const bool keyOrderIsValueOrder = integerKey_ && probe.GetDataType() == dtInteger;
    // A join's inner side probes key after key, mostly in key order.
    if (!ReusesLeaf()) SetReuseLeaf(true);
    TORXFilterReadLockGuard unlock(table_);
    for (std::int32_t attempt = 0;; ++attempt) {
        if (attempt > kFilterMaxRestarts) RaiseTooManyRestarts();
        bool stop = false;
        search_.SetSearchValue(probe);
        // The descent's own comparison of the key it rests on tells whether
        // the key lies below the value (past the last key) without a second one.
        const TORXKeyComparison at = FindKey(search_, 0, stop, caseInsensitive);
        // Another session changed the index under the descent: again.
        if (stop) continue;
        // An order below zero means the descent ended on the last key with the value still above
        // it, so nothing matches.
        if (GetCurrentRowNumber() == 0 || at.Order < 0) return 0;
        // For Integers the descent's own comparison settles equality; other types are compared
        // again as values, with the case rule and the key's collation.
        if (keyOrderIsValueOrder ? at.Order != 0
                                 : KeyValue().Compare(probe, 0, caseInsensitive, keyCollation_) != 0)
            return 0;
        if (table_.KeepKnownKeys) KeepKnownKey();
        return GetCurrentRowNumber();
    }
}

// Expects the operand values to be computed already. The branches that handle a condition replace
// the bitmap's contents, so a caller with candidate rows must keep its own copy. Column order is
// handled by choosing the end to start from, not by changing the comparisons.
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
        // SeekLower may rest on a larger key; the first comparison in AddForward then fails and
        // nothing is added.
        if (!SeekLower(value, partial, ci, stop)) return;
        AddForward(bitmap, true, stop, [&](const TORXValue& key) { return cmp(key, value, partial) == 0; });
    };
    // Keys whose value lies below (above) the bound, from the end where they
    // sort; inclusive takes equal keys too.
    auto addBelow = [&](TORXValue& bound, bool inclusive, bool& stop) {
        // With ascending keys NULL, 3, 5, 8 and the condition < 8, the walk steps over NULL, adds
        // 3 and 5 and ends at 8. In a descending index the same keys lie at the back, so the walk
        // comes from there.
        auto keep = [&](const TORXValue& key) {
            const int c = cmp(key, bound, 0);
            return inclusive ? c <= 0 : c < 0;
        };
        if (descending) AddBackward(bitmap, stop, keep);
        else AddForward(bitmap, false, stop, keep);
    };
    auto addAbove = [&](TORXValue& bound, bool inclusive, bool& stop) {
        auto keep = [&](const TORXValue& key) {
            // Coming from the high end, NULL keys are reached last, so the first one ends the
            // walk.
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
        if (node->Code == opEqual && partial == 0 && !value.IsNull() && HoldsEachValueOnce(ci)) {
            // At most one key equals the value: one descent, no walk.
            const std::int32_t row = ProbeKey(value, ci);
            // This path does not go through Repeat, so it has to empty the bitmap itself.
            bitmap.Clear();
            if (row >= 1 && row <= bitmap.Size()) bitmap.Include(row);
            return;
        }
        Repeat(bitmap, [&](bool& stop) {
            // Repeat has already cleared the bitmap, so returning here yields no rows: under
            // standard NULL behavior a comparison with NULL is not true for any row.
            if (standard && value.IsNull()) return;
            switch (node->Code) {
                case opEqual: addEqual(value, partial, stop); break;
                case opGreater: addAbove(value, false, stop); break;
                case opGreaterOrEqual: addAbove(value, true, stop); break;
                case opLess: addBelow(value, false, stop); break;
                case opLessOrEqual: addBelow(value, true, stop); break;
                // Two runs, one from each end, leave out the equal keys between them: for <> 5 on
                // keys 3, 5, 5, 8 the first adds 3 and the second adds 8. After a stop the second
                // run is skipped, as the whole attempt is repeated.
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
                // The rows outside the range are the two ends of the index, below low and above
                // high.
                if (node->Code == prNotBetween) {
                    addBelow(low, false, stop);
                    if (!stop) addAbove(high, false, stop);
                    return;
                }
                // The walk starts at the bound that comes first in index order. For BETWEEN 10 AND
                // 20 on descending keys 30, 20, 15, 5 it seeks 20, adds 20 and 15 and ends at 5.
                // With the bounds reversed, such as BETWEEN 20 AND 10, the first key already fails
                // the test and nothing is added.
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
                // Each listed value gets a descent of its own. A value listed twice sets the same
                // bits again, and NULL items are passed over since they match no key.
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
                // Has its own loop because AddForward and AddBackward leave out the rows of NULL
                // keys, which are the ones wanted here.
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
                // Starts at the end away from the NULL keys and ends at the first of them, so that
                // run is not read through.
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
                // An empty prefix, as from the pattern %, matches any string, so the whole index
                // is taken; AddForward still leaves out NULL keys.
                if (length == 0) {
                    AddForward(bitmap, false, stop, [](const TORXValue&) { return true; });
                    return;
                }
                TORXContainedValue value;
                value.SetDataType(dtChar);
                value.SetSubType(stVarChar);
                value.SetAsString(prefix);
                // Seek and comparison both look at the first length bytes only. With prefix ab and
                // length 2, the walk adds ab and abc and ends at ac.
                if (!SeekLower(value, length, ci, stop)) return;
                AddForward(bitmap, true, stop, [&](const TORXValue& key) { return cmp(key, value, length) == 0; });
            });
            return;
        }
        // Other predicates leave the bitmap as it arrived.
        default: return;
    }
}

// Finds the rows that contain all the words: the rows of each word are collected apart and
// intersected. Rows {1, 4, 7} for one word and {4, 7, 9} for the next give {4, 7}. An empty word
// list gives an empty bitmap.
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
            // Checked before the rows are merged, because a walk that was cut short holds an
            // incomplete list for the word.
            if (stop) return;
            // The first word has to be assigned: intersecting with the bitmap Repeat has just
            // emptied would leave nothing for the later words either.
            if (first) bitmap.Assign(rows);
            else bitmap.Intersect(rows);
            first = false;
        }
    });
}

// A pattern may begin with a wildcard, so there is no prefix to seek and the index is read in full
// once for each word. Different keys may match one word; their rows gather in rows before the
// words are intersected.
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

// Takes the rows of NULL keys as well, which AddForward would leave out; AllLiveRows relies on
// that to get the rows whose key is NULL.
void TORXFilterIndexNavigator::WalkAllKeys(TORXSparseBitmap& bitmap) {
    Repeat(bitmap, [&](bool& stop) {
        MoveFirst(stop);
        while (!stop && GetCurrentRowNumber() != 0) {
            AddCurrentRow(bitmap);
            if (!MoveNext(stop)) break;
        }
    });
}

// Both ends are included and compared as whole keys in index order, with case respected. If the
// seek ends on a key below start, no key reaches the range and the bitmap stays empty.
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

// Rounded down but at least 1, so that callers can divide by it: 1000 keys on 30 pages give 33, 5
// keys on 8 pages give 1. An index without leaf pages also gives 1.
std::int32_t TORXFilterIndexNavigator::AverageKeysPerPage() const {
    const TORXIndexRecord& record = Manager().RecordOf(Index());
    if (record.LeafPages <= 0) return 1;
    return std::max(1, record.LeafKeys / record.LeafPages);
}

// The distance between the positions before and after the equal keys: lower 4 and upper 9 mean 5
// keys. After a stop the number means nothing, so callers must check stop before using it.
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
    // The choice is the reverse of EstimateBelow because the other side is counted: strictly above
    // 5 on ascending 3, 5, 5, 8 is 4 - 3 = 1 from the upper position, and on descending 8, 5, 5, 3
    // it is the lower position, 1.
    const bool useUpper = descending ? inclusive : !inclusive;
    const std::int32_t position = useUpper ? FindUpperKeyPosition(search_, 0, stop, false)
                                           : FindLowerKeyPosition(search_, 0, stop, false);
    return descending ? position : KeyCount() - position;
}

// Counts by key positions instead of walking the keys, so the cost does not grow with the number
// of matches. Operand values must be computed beforehand. It restarts by the same rule as Repeat,
// but in a loop of its own since there is no bitmap to fill.
std::int32_t TORXFilterIndexNavigator::EstimateMatchingKeys(TORXExprToken* node) {
    TORXFilterReadLockGuard unlock(table_);
    const bool standard = table_.StandardNullBehavior;
    const bool ci = CaseInsensitiveColumn(node);
    std::int32_t estimate = 0;
    for (std::int32_t attempt = 0;; ++attempt) {
        if (attempt > kFilterMaxRestarts) RaiseTooManyRestarts();
        bool stop = false;
        // Starting value of each attempt: a condition not handled below is taken to match the
        // whole index.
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
                    // With 100 keys, 10 below low and 30 above high, BETWEEN gives 60 and NOT
                    // BETWEEN gives 40.
                    estimate = node->Code == prBetween ? KeyCount() - below - above : below + above;
                    break;
                }
                case prIn:
                    estimate = 0;
                    // The counts are added up one list item at a time, so a value listed twice is
                    // counted twice.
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
                    // Without a usable prefix the estimate stays at the full key count, as the
                    // pattern gives no range to measure.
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
    // Reversed bounds can drive the result below zero: for BETWEEN 8 AND 3 on keys 1 to 10, 7 lie
    // below 8 and 7 above 3, so 10 - 7 - 7 = -4, and the full count is returned instead.
    return estimate < 0 ? KeyCount() : estimate;
}

// Adds up the keys found for each word, whereas the text walk intersects their rows, so the sum
// can be well above the real result: words with 40 and 25 keys give 65, although at most 25 rows
// can hold both.
std::int32_t TORXFilterIndexNavigator::EstimateTextMatches(TORXExprToken* node) {
    TORXFilterReadLockGuard unlock(table_);
    if (node->Count() < 2 || node->Item(1)->Value == nullptr || node->Item(1)->Value->IsNull()) return 0;
    if (table_.Indexes == nullptr || Index() >= table_.Indexes->Count()) return KeyCount();
    // The words depend on the operand and not on the index contents, so they are extracted once
    // and kept across restarts.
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

}  // namespace halvo
