// Filters of a local cursor and the lists that hold them. A filter computes,
// when it is activated or the table changes, a bitmap of the row numbers that
// pass it; the cursor combines the bitmaps of its active filters into its
// visible-row bitmap, which navigation walks without evaluating anything.
//
// Filter levels: a cursor holds one level per view stacked on it (at least
// one). A level has a list of query filters (the WHERE conditions of a live
// query), a list of cursor filters (the owner's conditions; its first member
// is the level's range filter, handle 1), and the combined range, expression
// range and sequence range filters that are in no list.
//
// Priorities: 0 range filter, 1 expression and query filters, 2 expression
// range, 3 sequence range. Kinds (how much of a filter index walks serve):
// 2 whole, 1 partly, 0 row scans; a filter of kind 2 is never seeded from the
// filters before it.
//
// Ownership: a list owns its filters; a filter owns its bitmap, condition,
// evaluation context and navigators; the cursor is not owned.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orxcommon_sparse.h"
#include "orxcursor.h"
#include "orxfilternav.h"

namespace halvo {

struct TORXEvaluatorContext;
class TORXExprToken;
class TORXFilterExpr;
class TORXLocalCursor;
class TORXLocalExprEvaluator;
class TORXRangeFilter;
class TORXExprRangeFilter;
class TORXSeqRangeFilter;
class TORXRowValues;

// Filter priorities.
constexpr std::int32_t kFilterPriorityRange = 0;
constexpr std::int32_t kFilterPriorityExpr = 1;
constexpr std::int32_t kFilterPriorityExprRange = 2;
constexpr std::int32_t kFilterPrioritySeqRange = 3;

// Request codes of the filter operations.
constexpr std::int32_t kRequestCreateFilter = 222;
constexpr std::int32_t kRequestDropFilter = 223;
constexpr std::int32_t kRequestActivateFilter = 224;
constexpr std::int32_t kRequestDeactivateFilter = 225;
constexpr std::int32_t kRequestSetRange = 220;
constexpr std::int32_t kRequestCancelRange = 221;
constexpr std::int32_t kRequestSetSequenceRange = 226;
constexpr std::int32_t kRequestCancelSequenceRange = 227;

class TORXLocalFilter : public TORXFilter {
public:
    TORXLocalFilter(TORXLocalCursor& cursor, std::int32_t priority, std::int32_t kind);
    ~TORXLocalFilter() override;
    TORXLocalFilter(const TORXLocalFilter&) = delete;
    TORXLocalFilter& operator=(const TORXLocalFilter&) = delete;

    TORXLocalCursor& Cursor() const { return cursor_; }
    std::int32_t Position() const { return position_; }
    bool ReevaluateFromHere() const { return reevaluate_; }
    bool Active() const { return active_; }
    // The filter's rows; a row held by HoldOnly goes into the set first.
    TORXSparseBitmap& Bitmap() const {
        if (heldRow_ >= 0) PlaceHeldRow();
        return *bitmap_;
    }
    // Makes the row (none for 0) the only member of the set, of the size,
    // when the set is next used: a join's inner filter changes its one row
    // for every outer row, and a cursor that reads the row by its number
    // (HeldVisibleRow) never builds the set.
    void HoldOnly(std::int32_t row, std::int32_t size) {
        heldRow_ = row;
        heldSize_ = size;
    }
    std::int32_t Priority() const { return priority_; }
    std::int32_t Kind() const { return kind_; }
    void SetKind(std::int32_t kind) { kind_ = kind; }
    // The table side of the walks and scans that compute the bitmap; it
    // makes the filter's navigators on first use (one over the row file, one
    // per index of the table).
    TORXFilterTable& Table() const;

    // Off also empties the bitmap.
    virtual void SetActive(bool active);
    virtual void SetPosition(std::int32_t position) { position_ = position; }
    virtual void SetDependentsStale(bool stale) { reevaluate_ = stale; }
    virtual void PrepareFilter(std::int32_t index) { (void)index; }
    virtual void UnprepareFilter() {}
    virtual void OptimizeFilter() {}
    virtual void MergeRange(TORXLocalFilter& other) { (void)other; }
    // Computes the bitmap (mode 0 fresh, 2 seeded) with the index as the
    // level's index.
    virtual void Evaluate(std::int32_t mode, std::int32_t index) = 0;
    // The filter's one row found by a key probe (ProbeCondition), without
    // touching the bitmap: true with row set (0: none), false when the
    // filter needs its evaluation.
    virtual bool Probe(std::int32_t& row) {
        (void)row;
        return false;
    }
    // The filter's rows found by a walk over the equal keys of an index
    // (ProbeEqualKeys) put into its bitmap, sized already: true when done,
    // false (the bitmap untouched) when the filter needs its evaluation.
    virtual bool ProbeRows() { return false; }
    virtual bool RowPasses(TORXRowValues& values);
    // Grow the bitmap's size to the row number when needed, then keep the
    // row as RowPasses says.
    virtual void UpdateRow(std::int32_t rowNumber, TORXRowValues& values);
    virtual void AddRow(std::int32_t rowNumber, TORXRowValues& values);
    virtual void RemoveRow(std::int32_t rowNumber);

protected:
    void GrowTo(std::int32_t rowNumber);
    // Back to the state of a filter just made (no handle or position, kind
    // 0, off, an empty set of size 0, no known key), keeping the set's nodes
    // and the table side with its navigators.
    void ResetState();

private:
    TORXLocalCursor& cursor_;
    std::int32_t position_ = 0;
    bool reevaluate_ = false;
    bool active_ = false;
    std::unique_ptr<TORXSparseBitmap> bitmap_;
    // The row HoldOnly keeps for the set and the set's size (-1: none).
    mutable std::int32_t heldRow_ = -1;
    mutable std::int32_t heldSize_ = 0;
    void PlaceHeldRow() const;
    std::int32_t priority_;
    std::int32_t kind_;
    // Made on first use: the range filters walk the level's own table.
    mutable std::unique_ptr<TORXFilterTable> table_;
};

// A filter over an SQL condition on the cursor's columns.
class TORXExprFilter : public TORXLocalFilter {
public:
    // contextSource: the context the filter's own is filled from (the table
    // manager's for cursor filters, the query's for query filters).
    TORXExprFilter(TORXLocalCursor& cursor, TORXEvaluatorContext& contextSource);
    ~TORXExprFilter() override;

    // Made by CreateCondition on first use.
    TORXFilterExpr& Condition();
    TORXLocalExprEvaluator& Evaluator() const { return *evaluator_; }
    TORXEvaluatorContext& Context() const { return *context_; }

    void PrepareFilter(std::int32_t index) override;
    void UnprepareFilter() override;
    void OptimizeFilter() override;
    // The kind from the plan the condition's tokens carry (KeepConditions).
    void KeepPlan();
    void Evaluate(std::int32_t mode, std::int32_t index) override;
    bool Probe(std::int32_t& row) override;
    bool ProbeRows() override;
    bool RowPasses(TORXRowValues& values) override;
    void AddRow(std::int32_t rowNumber, TORXRowValues& values) override;
    virtual std::unique_ptr<TORXFilterExpr> CreateCondition();

    // A dropped filter kept by its cursor for the next CreateFilter: the
    // condition and its prepared values go; the set's nodes, the table side
    // and its navigators stay.
    void Retire();
    // Taken again: as a filter just made from the context source (a new
    // copy of it), ready for a new condition.
    void Renew(TORXEvaluatorContext& contextSource);

protected:
    bool prepared_ = false;

private:
    std::unique_ptr<TORXFilterExpr> condition_;
    TORXLocalExprEvaluator* evaluator_;
    std::unique_ptr<TORXEvaluatorContext> context_;
};

// A WHERE condition of a live query, using the query's tokens in place
// unless it owns them.
class TORXQueryFilter : public TORXExprFilter {
public:
    TORXQueryFilter(TORXLocalCursor& cursor, TORXEvaluatorContext& contextSource, bool ownsTokens);
    bool OwnsTokens() const { return ownsTokens_; }
    std::unique_ptr<TORXFilterExpr> CreateCondition() override;

private:
    bool ownsTokens_;
};

class TORXLocalFilters {
public:
    explicit TORXLocalFilters(TORXLocalCursor& cursor);
    ~TORXLocalFilters();
    TORXLocalFilters(const TORXLocalFilters&) = delete;
    TORXLocalFilters& operator=(const TORXLocalFilters&) = delete;

    std::int32_t Count() const { return static_cast<std::int32_t>(filters_.size()); }
    std::int32_t Capacity() const { return capacity_; }
    std::int32_t LastHandle() const { return lastHandle_; }
    TORXLocalFilter& Filter(std::int32_t position) const { return *filters_[static_cast<size_t>(position)]; }

    // Takes the filter, gives it the next handle and inserts it after the
    // last filter of no greater priority (sorted: within its priority before
    // filters of a smaller kind). Returns the filter.
    TORXLocalFilter& AddFilter(std::unique_ptr<TORXLocalFilter> filter, bool sorted);
    void RemoveFilter(TORXLocalFilter& filter);
    // Removes the filter from the list and hands it to the caller.
    std::unique_ptr<TORXLocalFilter> TakeFilter(TORXLocalFilter& filter);
    // 1001 "Filter not found" for a handle the list does not hold; else the
    // filter, its position and re-evaluate flag settled.
    TORXLocalFilter& FindFilter(std::int32_t handle);
    void EvaluateFilter(TORXLocalFilter& filter, std::int32_t size, std::int32_t index);
    void EvaluateFiltersFrom(std::int32_t position, std::int32_t size, std::int32_t index);
    bool AnyFilterActive() const;
    bool RowPassesAll(TORXRowValues& values) const;

private:
    TORXLocalCursor& cursor_;
    std::int32_t lastHandle_ = 0;
    std::int32_t capacity_ = 0;
    std::vector<std::unique_ptr<TORXLocalFilter>> filters_;
};

// One filter level of a cursor.
struct TORXFilterLevel {
    std::int32_t IndexNumber = -1;
    std::unique_ptr<TORXLocalFilters> QueryFilters;
    std::unique_ptr<TORXLocalFilters> CursorFilters;
    // Owned by CursorFilters (its first member, handle 1).
    TORXRangeFilter* RangeFilter = nullptr;
    std::unique_ptr<TORXRangeFilter> CombinedRangeFilter;
    std::unique_ptr<TORXExprRangeFilter> ExprRangeFilter;
    bool SequenceRangeActive = false;
    // Made by the first SetSequenceRange of the level (none before).
    std::unique_ptr<TORXSeqRangeFilter> SeqRangeFilter;
    bool SeqRangeFilterActive() const;

    TORXFilterLevel();
    ~TORXFilterLevel();
    TORXFilterLevel(TORXFilterLevel&&) noexcept;
    TORXFilterLevel& operator=(TORXFilterLevel&&) noexcept;
};

}  // namespace halvo
