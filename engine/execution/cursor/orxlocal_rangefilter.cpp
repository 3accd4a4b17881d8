// The range filters of a cursor's filter levels.
#include "orxcommon_sparse.h"
#include "orxfilternav.h"
#include "orxindexmgr.h"
#include "orxlocal_cursor.h"
#include "orxlocal_range.h"

namespace halvo {

// ---------------------------------------------------------------------------
// Range filters

TORXRangeFilter::TORXRangeFilter(TORXLocalCursor& cursor, TORXFilterTable& table)
    : TORXRangeFilter(cursor, table, kFilterPriorityRange, 2) {}

// Lets the derived ranges pass their own priority and kind. The table is kept by reference and
// must outlive the filter.
TORXRangeFilter::TORXRangeFilter(TORXLocalCursor& cursor, TORXFilterTable& table, std::int32_t priority,
                                 std::int32_t kind)
    : TORXLocalFilter(cursor, priority, kind), table_(table) {}

TORXRangeFilter::~TORXRangeFilter() = default;

void TORXRangeFilter::SetActive(bool active) {
    TORXLocalFilter::SetActive(active);
    // The keys stay bound, but with the flag gone the next merge copies the other range instead of
    // widening what an earlier round left.
    if (!active) keys_.SetMerged(false);
}

void TORXRangeFilter::PrepareFilter(std::int32_t index) {
    // An index that cannot be bound is passed over silently, so callers test KeysBound afterwards.
    if (keys_.KeysBound() || table_.IndexFile == nullptr || index < 0 || index >= table_.IndexCount()) return;
    keys_.Prepare(table_.IndexFile->IndexDefinition(index), index);
}

void TORXRangeFilter::UnprepareFilter() { keys_.Unprepare(); }

void TORXRangeFilter::MergeRange(TORXLocalFilter& other) {
    auto* range = dynamic_cast<TORXRangeFilter*>(&other);
    if (range == nullptr || !range->Active() || !range->keys_.KeysBound()) return;
    // Has an effect only on the first merge; later ranges meet keys that are bound already.
    PrepareFilter(range->keys_.IndexNumber());
    keys_.Merge(Bitmap(), range->keys_, range->Bitmap());
}

// The mode is ignored because the walk computes the whole set from the index, with nothing taken
// from earlier filters.
void TORXRangeFilter::Evaluate(std::int32_t mode, std::int32_t index) {
    (void)mode;
    PrepareFilter(index);
    EvaluateKeyRange(table_, keys_, Bitmap());
}

bool TORXRangeFilter::RowPasses(TORXRowValues& values) {
    // The test uses the index the keys are bound to, which need not be the one the level uses now.
    return Cursor().RowInRange(*this, values, keys_.IndexNumber());
}

void TORXRangeFilter::AddRow(std::int32_t rowNumber, TORXRowValues& values) {
    // The set must reach the row number before the row can be put in.
    GrowTo(rowNumber);
    Bitmap().Include(rowNumber);
    if (!RowPasses(values)) Bitmap().Exclude(rowNumber);
}

// The index counts only while no keys are bound; moving a range to another index takes
// UnprepareFilter first.
void TORXRangeFilter::SetKeys(std::int32_t index, const TORXValues& start, const TORXValues& end) {
    PrepareFilter(index);
    if (!keys_.KeysBound()) return;
    keys_.SetStart(start);
    keys_.SetEnd(end);
}

TORXExprRangeFilter::TORXExprRangeFilter(TORXLocalCursor& cursor, TORXFilterTable& table)
    : TORXRangeFilter(cursor, table, kFilterPriorityExprRange, 0) {}

void TORXExprRangeFilter::Evaluate(std::int32_t mode, std::int32_t index) {
    (void)mode;
    PrepareFilter(index);
    // The bitmap must hold the visible rows before this call, since the scan reads them to find
    // the lowest and highest key.
    EvaluateExpressionRange(Table(), Keys(), Bitmap());
}

TORXSeqRangeFilter::TORXSeqRangeFilter(TORXLocalCursor& cursor, TORXFilterTable& table)
    : TORXRangeFilter(cursor, table, kFilterPrioritySeqRange, 2) {}

void TORXSeqRangeFilter::Evaluate(std::int32_t mode, std::int32_t index) {
    (void)mode;
    PrepareFilter(index);
    if (!Keys().KeysBound()) {
        // Without an index there are no positions to count, so the range holds no rows.
        Bitmap().Clear();
        return;
    }
    EvaluateSequenceRange(Table(), Table().IndexNavigator(Keys().IndexNumber()), Keys(), first_, last_, Bitmap());
}

}  // namespace halvo
