// Positioning a local cursor by content: on a bookmark, on the row with given
// values, on the first row whose columns hold given values (locate), and on
// a key of the active index (find key).
//
// A key of a plain, foreign-key or unique index carries the row's row ID (the
// value of its first column) as its last component, so equal values in a
// non-unique index still give different keys and bookmarks; a primary-key or
// text index key carries 0. While a search runs under the key filter, the
// cursor's index navigators stop where keys pass beyond the searched values,
// so the search reaches only rows whose key equals them; every search clears
// the filter again however it ends.
//
// Every search re-synchronises first, retries while the table changes under
// the navigator, releases the table's read lock on every path, and logs a
// failure with its request code.
#include <exception>
#include <memory>

#include "orxerror.h"
#include "orxindexkey.h"
#include "orxlocal_cursor.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

constexpr std::int32_t kRequestLocateRow = 218;
constexpr std::int32_t kRequestFindKey = 219;

// Key values that refer to the values of another list in order: the row
// values a plain cursor's row file compares with.
class TReferencedKeyValues : public TORXKeyValues {
public:
    explicit TReferencedKeyValues(const TORXValues& values) {
        SetCapacity(values.GetCount());
        for (std::int32_t i = 0; i < values.GetCount(); ++i) AddValue(values.GetValue(i));
    }
    std::int32_t GetKeyCollation(std::int32_t) const override { return 0; }
    bool IsKeyDescending(std::int32_t) const override { return false; }
    std::int32_t GetKeyRowId() const override { return 0; }
    void SetKeyRowId(std::int32_t) override {}
};

bool KeyCarriesRowId(const TORXIndexDefinition& definition) {
    return !definition.IsPrimaryKey() && !definition.IsTextIndex();
}

class TReadLockRelease {
public:
    explicit TReadLockRelease(TORXLocalCursor& cursor) : cursor_(cursor) {}
    ~TReadLockRelease() {
        try {
            cursor_.ReleaseReadLock();
        } catch (...) {
            // The search's own outcome is what the caller needs.
        }
    }
    TReadLockRelease(const TReadLockRelease&) = delete;
    TReadLockRelease& operator=(const TReadLockRelease&) = delete;

private:
    TORXLocalCursor& cursor_;
};

class TKeyFilterGuard {
public:
    explicit TKeyFilterGuard(TORXLocalCursor& cursor) : cursor_(cursor) {}
    ~TKeyFilterGuard() { cursor_.ClearKeyFilter(); }
    TKeyFilterGuard(const TKeyFilterGuard&) = delete;
    TKeyFilterGuard& operator=(const TKeyFilterGuard&) = delete;

private:
    TORXLocalCursor& cursor_;
};

template <class Body>
auto Logged(TORXLocalCursor& cursor, std::int32_t requestCode, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& error) {
        cursor.LogFailure(error, requestCode);
        throw;
    }
}

// The key of the catalog index at position `index` built from row values:
// each key column's value at that column's position, then the row ID.
void FillKeyFromRow(TORXContainedIndexKeyValues& key, TORXIndex& index, const TORXValues& values) {
    TORXIndexColumns& columns = index.Columns();
    for (std::int32_t k = 0; k < columns.Count() && k < key.GetCount(); ++k) {
        auto* keyColumn = static_cast<TORXIndexColumn*>(columns.Item(k));
        TORXColumn* column = keyColumn->GetColumn();
        const std::int32_t position = column != nullptr ? column->ListIndex() : -1;
        if (position < 0 || position >= values.GetCount())
            throw EORXRuntimeError("The key column of the index " + index.Name() + " is not a value of the row");
        key.GetValue(k)->Assign(*values.GetValue(position));
    }
    key.SetKeyRowId(KeyCarriesRowId(key.Definition()) && values.GetCount() > 0 && !values.GetValue(0)->GetNullFlag()
                        ? values.GetValue(0)->GetAsInteger()
                        : 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Key values and the key filter.

void TORXLocalCursor::CopyIndexKeyValues(TORXKeyValues& target, std::int32_t index) {
    TORXIndexKeyValues& holder = IndexKeyValues(index < 0 ? GetActiveIndex() : index);
    target.AssignValues(holder);
    target.SetKeyRowId(KeyCarriesRowId(holder.Definition()) ? holder.GetKeyRowId() : 0);
}

void TORXLocalCursor::SetKeyFilter(std::int32_t index, const TORXValues& values, bool caseInsensitive,
                                   std::int32_t partialLength) {
    const TORXIndexDefinition& definition = IndexKeyValues(index).Definition();
    // The values of the last search are reused for the same index.
    if (!keyFilterKey_ || &keyFilterKey_->Definition() != &definition)
        keyFilterKey_ = std::make_unique<TORXContainedIndexKeyValues>(definition);
    keyFilterKey_->AssignValues(values);
    if (dynamic_cast<const TORXKeyValues*>(&values) == nullptr) keyFilterKey_->SetKeyRowId(0);
    SetKeyFilter(keyFilterKey_.get(), partialLength, caseInsensitive);
}

void TORXLocalCursor::RaiseLocateError(const std::string& text) {
    throw EORXException(errc::Locate, FormatEngineMessage("A locate error occurred (%s)", {text}));
}

// ---------------------------------------------------------------------------
// Bookmarks and row values.

bool TORXLocalCursor::PositionOnNearestKey(std::int32_t index, const TORXIndexKeyValues& key, bool refreshFlags,
                                           bool checkBefore, bool checkAfter) {
    TORXCursorIndexNavigator& navigator = IndexNavigator(index);
    bool found = false;
    for (bool retry = true; retry;) {
        retry = false;
        bool stop = false;
        const std::int32_t order = navigator.FindNearestKey(key, stop);
        if (!stop && refreshFlags) navigator.RefreshFlags(checkBefore, checkAfter, stop);
        if (stop) {
            Resynchronize(false);
            retry = true;
            continue;
        }
        found = order == 0 && !(navigator.GetBOF() && navigator.GetEOF());
        SetRowsetToRowNumber(navigator.GetCurrentRowNumber(), retry);
    }
    return found;
}

bool TORXLocalCursor::SetToBookmark(TORXKeyValues& bookmark) {
    const std::int32_t active = GetActiveIndex();
    if (active < 0) {
        SkipToVisibleRow(0);
        return false;
    }
    bool found = false;
    Logged(*this, kRequestSetToBookmark, [&] {
        TReadLockRelease release(*this);
        Resynchronize(false);
        TORXContainedIndexKeyValues key(IndexKeyValues(active).Definition());
        key.AssignValues(bookmark);
        if (!KeyCarriesRowId(key.Definition())) key.SetKeyRowId(0);
        found = PositionOnNearestKey(active, key, false, false, false);
    });
    SkipToVisibleRow(0);
    return found;
}

void TORXLocalCursor::SetToRowValues(TORXValues& rowValues) {
    const std::int32_t active = GetActiveIndex();
    Logged(*this, kRequestSetToRowValues, [&] {
        TReadLockRelease release(*this);
        if (active >= 0) {
            TORXContainedIndexKeyValues key(IndexKeyValues(active).Definition());
            FillKeyFromRow(key, *static_cast<TORXIndex*>(ReadIndexes().Item(active)), rowValues);
            Resynchronize(false);
            PositionOnNearestKey(active, key, false, false, false);
            return;
        }
        Resynchronize(false);
        const TReferencedKeyValues key(rowValues);
        for (bool retry = true; retry;) {
            retry = false;
            bool stop = false;
            RowsetNavigator().SetToRowValues(key, 0, stop, false);
            if (stop) {
                Resynchronize(false);
                retry = true;
            }
        }
    });
    SkipToVisibleRow(0);
}

// ---------------------------------------------------------------------------
// Locate and find key.

bool TORXLocalCursor::LocateRow(TORXMappedCursorColumns& columns, TORXValues& keyValues, bool caseInsensitive,
                                std::int32_t partialLength) {
    bool found = false;
    Logged(*this, kRequestLocateRow, [&] {
        TReadLockRelease release(*this);
        TORXIndex* index = FindIndexForColumns(columns, caseInsensitive);
        if (index != nullptr) {
            const std::int32_t position = index->ListIndex();
            TORXCursorIndexNavigator& navigator = IndexNavigator(position);
            Resynchronize(false);
            for (bool retry = true; retry;) {
                retry = false;
                bool stop = false;
                TORXKeyComparison result;
                {
                    TKeyFilterGuard clear(*this);
                    SetKeyFilter(position, keyValues, caseInsensitive, partialLength);
                    result = navigator.FindKey(*keyFilterKey_, partialLength, stop, caseInsensitive);
                }
                if (stop) {
                    Resynchronize(false);
                    retry = true;
                    continue;
                }
                found = result.Order == 0 && !(navigator.GetBOF() && navigator.GetEOF());
                SetRowsetToRowNumber(navigator.GetCurrentRowNumber(), retry);
            }
        } else {
            // No index leads with the columns: walk the cursor in its own
            // order and stop at the first row whose values match.
            TORXMappedColumns keyColumns(Configuration(), nullptr);
            keyColumns.Assign(columns);
            std::unique_ptr<TORXCursorRow> row = NewRow();
            First();
            // Unfiltered natural order also visits deleted rows.
            for (bool more = !(IsBOF() && IsEOF()); more; more = !IsEOF()) {
                ReadRowAtPosition(*row);
                if (row->Status() == 0 &&
                    row->RowValues().CompareKeyColumns(keyValues, partialLength, keyColumns, caseInsensitive) == 0) {
                    found = true;
                    break;
                }
                Next();
            }
        }
        Resync();
        if (found) found = CurrentRowMatchesKey(columns, keyValues, caseInsensitive, partialLength);
    });
    if (!SkipToVisibleRow(0)) found = CurrentRowMatchesKey(columns, keyValues, caseInsensitive, partialLength);
    return found;
}

bool TORXLocalCursor::FindKey(TORXKeyValues& keyValues, bool partial, bool caseInsensitive) {
    const std::int32_t active = GetActiveIndex();
    if (active < 0) return SkipToVisibleRow(0);
    const std::int32_t partialLength = partial ? PartialKeyLength(keyValues) : 0;
    bool found = false;
    Logged(*this, kRequestFindKey, [&] {
        TReadLockRelease release(*this);
        TORXCursorIndexNavigator& navigator = IndexNavigator(active);
        Resynchronize(false);
        for (bool retry = true; retry;) {
            retry = false;
            bool stop = false;
            TORXKeyComparison result;
            if (partial) {
                result = navigator.FindKey(keyValues, partialLength, stop, caseInsensitive);
            } else {
                TKeyFilterGuard clear(*this);
                SetKeyFilter(active, keyValues, caseInsensitive, 0);
                result = navigator.FindKey(*keyFilterKey_, 0, stop, caseInsensitive);
            }
            if (stop) {
                Resynchronize(false);
                retry = true;
                continue;
            }
            found = result.Order == 0 && !(navigator.GetBOF() && navigator.GetEOF());
            SetRowsetToRowNumber(navigator.GetCurrentRowNumber(), retry);
        }
    });
    if (!SkipToVisibleRow(0)) {
        std::unique_ptr<TORXMappedCursorColumns> keyColumns = GetIndexKeyColumns();
        found = CurrentRowMatchesKey(*keyColumns, keyValues, caseInsensitive, partialLength);
    }
    return found;
}

// ---------------------------------------------------------------------------
// The position of a remote client's batches.

void TORXLocalCursor::PositionOnBookmarkOnce(TORXKeyValues& bookmark, bool checkBefore, bool checkAfter) {
    if (positionedOnce_) return;
    const std::int32_t active = GetActiveIndex();
    // A plain cursor has no key to go back to: the server's next move
    // continues from where the last batch left it.
    if (active < 0) {
        positionedOnce_ = true;
        return;
    }
    Logged(*this, kRequestSetToBookmark, [&] {
        TReadLockRelease release(*this);
        struct TSetOnExit {
            bool& flag;
            ~TSetOnExit() { flag = true; }
        } setOnExit{positionedOnce_};
        Resynchronize(false);
        TORXContainedIndexKeyValues key(IndexKeyValues(active).Definition());
        key.AssignValues(bookmark);
        if (!KeyCarriesRowId(key.Definition())) key.SetKeyRowId(0);
        PositionOnNearestKey(active, key, true, checkBefore, checkAfter);
    });
}

}  // namespace halvo
