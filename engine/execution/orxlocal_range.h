// Key ranges of a cursor: the start and end keys that restrict a cursor to
// a span of one index's keys, and the operations of the range filters on
// them. A range is bound to one index from Prepare to Unprepare; its keys
// hold one value per key column of that index. The range filters (the range
// of SetRange, the sequence range, the expression range and a level's
// combined range) keep one TORXRangeKeys each and compute their bitmaps
// with the walks below.
//
// Ownership: the keys own their values; the index definition is the index
// file's.
#pragma once

#include <cstdint>
#include <memory>

#include "orxindexkey.h"

namespace halvo {

class TORXFilterTable;
class TORXIndexNavigator;
class TORXSparseBitmap;

class TORXRangeKeys {
public:
    TORXRangeKeys() = default;
    ~TORXRangeKeys();
    TORXRangeKeys(const TORXRangeKeys&) = delete;
    TORXRangeKeys& operator=(const TORXRangeKeys&) = delete;

    bool KeysBound() const { return keysBound_; }
    std::int32_t IndexNumber() const { return index_; }
    bool Merged() const { return merged_; }
    void SetMerged(bool merged) { merged_ = merged; }
    // Valid while the keys are bound.
    TORXContainedIndexKeyValues& StartKey() const { return *start_; }
    TORXContainedIndexKeyValues& EndKey() const { return *end_; }

    // Binds empty (all NULL) keys to the index, unless keys are bound
    // already (to whichever index).
    void Prepare(const TORXIndexDefinition& definition, std::int32_t index);
    // Frees the keys; the bound flag is cleared even when freeing fails.
    void Unprepare();
    // Copies the values into the start (end) keys; their row ID becomes 0.
    void SetStart(const TORXValues& values);
    void SetEnd(const TORXValues& values);
    // Sets every start and end key value NULL.
    void ClearKeys();
    // start <= key <= end over all key columns, under the index's collations.
    bool Contains(const TORXKeyValues& key) const;

    // Merges another active range into this combined one: the first merge
    // takes the other's keys and bitmap; later ones widen the keys to span
    // both (lowest start, highest end) and intersect the bitmaps.
    void Merge(TORXSparseBitmap& bitmap, const TORXRangeKeys& other, const TORXSparseBitmap& otherBitmap);

private:
    bool keysBound_ = false;
    std::int32_t index_ = -1;
    bool merged_ = false;
    std::unique_ptr<TORXContainedIndexKeyValues> start_;
    std::unique_ptr<TORXContainedIndexKeyValues> end_;
};

// The range of SetRange: the rows of the keys between the start and end
// keys (the filter table's index navigator for the keys' index).
void EvaluateKeyRange(TORXFilterTable& table, TORXRangeKeys& keys, TORXSparseBitmap& bitmap);

// The sequence range: the rows of the first to the last key of the index
// (sequence numbers count keys from 1), walked with the navigator; the keys
// where the walk started and stopped become the start and end keys (all
// NULL when first lies past the end). Repeated from the start when the
// table changes; releases the table's read lock at the end.
void EvaluateSequenceRange(TORXFilterTable& table, TORXIndexNavigator& navigator, TORXRangeKeys& keys,
                           std::int32_t first, std::int32_t last, TORXSparseBitmap& bitmap);

// The expression range: the bitmap holds the visible rows; the lowest and
// highest key of those rows in the keys' index become the start and end.
void EvaluateExpressionRange(TORXFilterTable& table, TORXRangeKeys& keys, TORXSparseBitmap& bitmap);

}  // namespace halvo
