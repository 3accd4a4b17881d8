// Key ranges of a cursor and the walks of the range filters.
#include "orxlocal_range.h"

#include "orxcommon_sparse.h"
#include "orxerror.h"
#include "orxfilternav.h"
#include "orxindexmgr.h"
#include "orxstring.h"

namespace halvo {

// Keeps the start and end keys that limit a cursor to a span of one index, and turns such spans
// into row bitmaps. Keys are bound to an index first, then set by the caller, widened by merging,
// or filled in by a walk. The evaluation functions hand them to the navigators of the filter
// table, which do the reading. Setting a key needs bound keys, while the other steps each have
// their own answer for an unbound range.
TORXRangeKeys::~TORXRangeKeys() = default;

void TORXRangeKeys::Prepare(const TORXIndexDefinition& definition, std::int32_t index) {
    if (keysBound_) return;
    start_ = std::make_unique<TORXContainedIndexKeyValues>(definition);
    end_ = std::make_unique<TORXContainedIndexKeyValues>(definition);
    start_->SetAllNull();
    end_->SetAllNull();
    index_ = index;
    keysBound_ = true;
}

void TORXRangeKeys::Unprepare() {
    keysBound_ = false;
    merged_ = false;
    start_.reset();
    end_.reset();
}

namespace {

// Columns beyond the given values stay NULL and surplus values are ignored: one value 5 for a
// three-column index gives (5, NULL, NULL).
void CopyKey(TORXContainedIndexKeyValues& target, const TORXValues& values) {
    target.SetAllNull();
    const std::int32_t n = std::min(values.GetCount(), target.Definition().ColumnCount());
    target.SetCount(target.Definition().ColumnCount());
    for (std::int32_t i = 0; i < n; ++i) target.GetValue(i)->Assign(*values.GetValue(i));
    target.SetKeyRowId(0);
}

}  // namespace

void TORXRangeKeys::SetStart(const TORXValues& values) { CopyKey(*start_, values); }
void TORXRangeKeys::SetEnd(const TORXValues& values) { CopyKey(*end_, values); }

void TORXRangeKeys::ClearKeys() {
    if (!keysBound_) return;
    start_->SetAllNull();
    end_->SetAllNull();
}

bool TORXRangeKeys::Contains(const TORXKeyValues& key) const {
    if (!keysBound_) return true;
    return start_->CompareValues(key, 0, false) <= 0 && end_->CompareValues(key, 0, false) >= 0;
}

void TORXRangeKeys::Merge(TORXSparseBitmap& bitmap, const TORXRangeKeys& other, const TORXSparseBitmap& otherBitmap) {
    if (!other.keysBound_) return;
    Prepare(other.start_->Definition(), other.index_);
    if (merged_) {
        if (start_->CompareValues(*other.start_, 0, false) > 0) CopyKey(*start_, *other.start_);
        if (end_->CompareValues(*other.end_, 0, false) < 0) CopyKey(*end_, *other.end_);
        bitmap.Intersect(otherBitmap);
        return;
    }
    CopyKey(*start_, *other.start_);
    CopyKey(*end_, *other.end_);
    bitmap.Assign(otherBitmap);
    merged_ = true;
}

void EvaluateKeyRange(TORXFilterTable& table, TORXRangeKeys& keys, TORXSparseBitmap& bitmap) {
    if (!keys.KeysBound()) {
        bitmap.Clear();
        return;
    }
    table.IndexNavigator(keys.IndexNumber()).WalkIndexRange(bitmap, keys.StartKey(), keys.EndKey());
}

void EvaluateSequenceRange(TORXFilterTable& table, TORXIndexNavigator& navigator, TORXRangeKeys& keys,
                           std::int32_t first, std::int32_t last, TORXSparseBitmap& bitmap) {
    TORXFilterReadLockGuard unlock(table);
    for (std::int32_t attempt = 0;; ++attempt) {
        // Attempt 0 is the first walk, so kFilterMaxRestarts + 1 walks are tried before the error
        // is raised.
        if (attempt > kFilterMaxRestarts) {
            RaiseEngineError(errc::Filter,
                             FormatEngineMessage("A filter error occurred (%s)",
                                                 {"The table changed too often while it was being read"}));
        }
        // A restart must drop the rows of the interrupted walk, which may no longer belong to the
        // range.
        bitmap.Clear();
        bool stop = false;
        const bool inside = first >= 1 && first <= navigator.Manager().RecordOf(navigator.Index()).LeafKeys;
        const bool found = inside && navigator.SetToSequenceNumber(first, stop);
        if (stop) continue;
        if (!found || navigator.GetCurrentRowNumber() == 0) {
            keys.ClearKeys();
            return;
        }
        keys.SetStart(navigator.CurrentKey());
        std::int32_t position = first;
        while (position <= last) {
            // The end key moves along with the walk, so it is right wherever the walk ends. For
            // first 2 and last 4, keys 2, 3 and 4 are taken; position then becomes 5 and the loop
            // ends without another move.
            keys.SetEnd(navigator.CurrentKey());
            const std::int32_t row = navigator.GetCurrentRowNumber();
            if (row >= 1 && row <= bitmap.Size()) bitmap.Include(row);
            ++position;
            if (position > last || !navigator.MoveNext(stop)) break;
        }
        // A stop reported by MoveNext also leaves the loop above, and only this test tells it from
        // a finished walk.
        if (!stop) return;
    }
}

void EvaluateExpressionRange(TORXFilterTable& table, TORXRangeKeys& keys, TORXSparseBitmap& bitmap) {
    // Without keys the bitmap keeps the visible rows it came with, unlike the key range, which
    // empties it.
    if (!keys.KeysBound()) return;
    table.RowsetNavigator().ScanKeySpan(bitmap, keys.IndexNumber(), keys.StartKey(), keys.EndKey());
}

}  // namespace halvo
