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
#include "orxlocal_filter.h"

namespace halvo {

class TORXFilterTable;
class TORXIndexNavigator;
class TORXLocalCursor;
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

// A range filter (priority 0, kind 2): the rows of the keys between its
// start and end keys in one index. Its walks use the filter table the
// cursor's filters share. The same class is a level's combined range, which
// merges the other ranges of the level.
class TORXRangeFilter : public TORXLocalFilter {
public:
    TORXRangeFilter(TORXLocalCursor& cursor, TORXFilterTable& table);
    ~TORXRangeFilter() override;

    TORXRangeKeys& Keys() { return keys_; }
    const TORXRangeKeys& Keys() const { return keys_; }
    TORXFilterTable& Table() const { return table_; }

    // Off also clears the merged flag.
    void SetActive(bool active) override;
    // Binds empty keys to the index unless keys are bound already.
    void PrepareFilter(std::int32_t index) override;
    void UnprepareFilter() override;
    // Nothing unless the other is an active range filter: see
    // TORXRangeKeys::Merge.
    void MergeRange(TORXLocalFilter& other) override;
    // The rows of the keys from the first not below the start key to the
    // last not above the end key, over all key columns.
    void Evaluate(std::int32_t mode, std::int32_t index) override;
    // Whether the row's key lies in the range (the cursor's RowInRange).
    bool RowPasses(TORXRowValues& values) override;
    void AddRow(std::int32_t rowNumber, TORXRowValues& values) override;
    // SetRange: the keys of the active index take the values (row ID 0).
    void SetKeys(std::int32_t index, const TORXValues& start, const TORXValues& end);

protected:
    TORXRangeFilter(TORXLocalCursor& cursor, TORXFilterTable& table, std::int32_t priority, std::int32_t kind);

private:
    TORXFilterTable& table_;
    TORXRangeKeys keys_;
};

// The key span of the few rows a level's filters let through (priority 2,
// kind 0): its bitmap arrives as a copy of the visible rows.
class TORXExprRangeFilter : public TORXRangeFilter {
public:
    TORXExprRangeFilter(TORXLocalCursor& cursor, TORXFilterTable& table);
    void Evaluate(std::int32_t mode, std::int32_t index) override;
};

// The rows of the first to the last key of the index by position
// (priority 3, kind 2).
class TORXSeqRangeFilter : public TORXRangeFilter {
public:
    TORXSeqRangeFilter(TORXLocalCursor& cursor, TORXFilterTable& table);
    std::int32_t First() const { return first_; }
    std::int32_t Last() const { return last_; }
    void SetSequence(std::int32_t first, std::int32_t last) {
        first_ = first;
        last_ = last;
    }
    void Evaluate(std::int32_t mode, std::int32_t index) override;

private:
    std::int32_t first_ = 0;
    std::int32_t last_ = 0;
};

}  // namespace halvo
