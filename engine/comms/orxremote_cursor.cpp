/*
 * Drives a cursor whose table lives on the server: moves, searches, filters and edits travel as
 * session requests, while rows near the current one are served from a block read ahead into
 * rowCache_. A request names the server's cursor handle and, where the outcome depends on it, the
 * client's position. A reply that moves the cursor brings the cursor state and then a row block,
 * and the two replace what the client knew. Steps use the block first and ask the server when it
 * runs out. The cached block, the bookmark, the row number and the BOF/EOF flags are shared state,
 * so the order in which they are read and written matters.
 */
#include "orxremote_cursor.h"

#include "orxcachedupdates.h"

#include <algorithm>
#include <vector>

#include "orxerror.h"
#include "orxremote.h"
#include "orxremote_db.h"
#include "orxstring_collate.h"
#include "orxwire_cursor.h"

namespace halvo {

namespace {

// Bits of CreateFilter's options.
constexpr std::int32_t FilterCaseInsensitive = 1;
constexpr std::int32_t FilterNoPartialCompare = 2;
constexpr std::int32_t FilterCostOptimisation = 4;

constexpr const char* FilterNotFound = "Filter not found";

// Row-filter directions of SkipToVisibleRow.
constexpr std::int32_t StayOnRow = 0;
constexpr std::int32_t Forward = 1;
constexpr std::int32_t Backward = 2;

}  // namespace

// ---------------------------------------------------------------- rows

void TORXRemoteCursorRow::SaveToStream(TORXMemoryStream& stream) const {
    TORXCursorRow::SaveToStream(stream);
    // The BLOB section follows the plain row, so the two parts must stay in this order on the
    // wire.
    SaveBlobSection(stream);
}

void TORXRemoteCursorRow::SaveToStreamFlagged(TORXMemoryStream& stream, bool withFlags) const {
    TORXCursorRow::SaveToStreamFlagged(stream, withFlags);
    SaveBlobSection(stream);
}

// Writes a count, then for each changed BLOB its column index, its size and its bytes. With only
// column 3 changed to 10 bytes of data, the section is 1, 3, 10 and the ten bytes; with no changed
// BLOB it is a single 0.
void TORXRemoteCursorRow::SaveBlobSection(TORXMemoryStream& stream) const {
    TORXCursorRowValues& values = RowValues();
    // The BLOB values the client changed hold their data in memory; the
    // others keep their stored reference.
    std::vector<std::int32_t> changed;
    // The indexes are collected first because the count has to precede the entries. A BLOB set to
    // null is left out: it has no data to send.
    for (std::int32_t i = 0; i < values.GetCount(); ++i) {
        TORXRowValue& value = values.RowValue(i);
        if (value.Column().DataType() == dtLOB && value.Modified() && !value.IsNull()) changed.push_back(i);
    }
    stream.WriteInt32(static_cast<std::int32_t>(changed.size()));
    for (const std::int32_t i : changed) {
        stream.WriteInt32(i);
        TORXMemoryStream* data = values.RowValue(i).GetBlobStream();
        // A changed value without a stream still gets its entry, with size 0 and no bytes, so that
        // the count written above stays right.
        const std::int32_t size = data == nullptr ? 0 : data->Size();
        stream.WriteInt32(size);
        if (size > 0) stream.WriteFromBuffer(data->Memory(), size);
    }
}

// ---------------------------------------------------------------- the cursor

TORXRemoteCursor::TORXRemoteCursor(TORXRemoteDatabaseManager& database, std::int32_t serverHandle,
                                   const std::string& name, bool readOnly, bool exclusive)
    : TORXCursor(database.Configuration(), name, readOnly, exclusive),
      database_(database),
      serverHandle_(serverHandle),
      filters_(MaxRemoteCursorFilters, false) {}

// Nothing may escape a destructor, so a failure to free the update cache is swallowed. The cache
// goes first, while the cursor it was created for is still whole.
TORXRemoteCursor::~TORXRemoteCursor() {
    if (cache_ != nullptr) {
        try {
            Session().CachedUpdatesManager().FreeCache(*cache_);
        } catch (...) {
            // The cache is a private in-memory table: it goes with the session.
        }
        cache_ = nullptr;
    }
    // The base version is named on purpose: the override in this class would send a request of its
    // own, just before the server's cursor is freed anyway.
    TORXCursor::UnlockAllRows();
    database_.FreeOnServer(rq::FreeCursor, serverHandle_);
    filters_.FreeAll();
}

TORXRemoteSessionManager& TORXRemoteCursor::Session() const { return database_.RemoteSession(); }

// ---------------------------------------------------------------- replies

void TORXRemoteCursor::ReadCursorState(TORXMemoryStream& in) {
    // The state comes before the row block in a reply and must be applied first: a change of index
    // replaces the row and bookmark holders that ReadRowBlock then fills.
    const TORXCursorState state = ReadCursorStateBlock(in);
    if (state.ActiveIndex != activeIndex_) {
        // The qualified call changes the index on the client alone. The override would send
        // another request from the middle of reading this reply.
        TORXCursor::SetActiveIndex(state.ActiveIndex);
        activeIndex_ = state.ActiveIndex;
        RebuildHolders();
    }
    filtered_ = state.Filtered;
    filterTime_ = state.FilterTime;
    rangeActive_ = state.RangeActive;
    rowCount_ = state.RowCount;
    totalRowCount_ = state.TotalRowCount;
}

// Bookmark and range keys depend on the active index, so they are made anew when it changes, with
// the ranges all null. Without an active index all three stay empty, and WritePosition falls back
// to the row number; code that uses them has to test for null.
void TORXRemoteCursor::RebuildHolders() {
    SetCurrentRow(NewRow());
    bookmark_.reset();
    rangeStart_.reset();
    rangeEnd_.reset();
    if (ActiveIndex() == nullptr) return;
    bookmark_ = std::make_unique<TORXContainedBookmarkValues>(*this);
    rangeStart_ = std::make_unique<TORXContainedCursorKeyValues>(*this);
    rangeEnd_ = std::make_unique<TORXContainedCursorKeyValues>(*this);
    rangeStart_->SetAllNull();
    rangeEnd_->SetAllNull();
}

// Takes over a new block and stands on the row the server chose. Each cache entry is a row number
// followed by the row; the cache position is kept just after the number, at the row's first byte,
// and the step methods count on that.
void TORXRemoteCursor::ReadRowBlock(TORXMemoryStream& in) {
    TORXRowBlock block;
    try {
        // The namespace is spelled out because this method hides the free function of the same
        // name.
        block = halvo::ReadRowBlock(in, RowEntrySize(*this), rowCache_);
    } catch (const EORXCorruptReply&) {
        Session().RaiseBadReply();
    }
    bof_ = block.AtBOF;
    eof_ = block.AtEOF;
    // A new block may hold other rows, so the one-row shortcut ends here; First sets it again
    // after its own reply.
    singleRow_ = false;
    rowCache_.SetCurrentPosition(block.Offset);
    currentRowNumber_ = block.Size > 0 ? rowCache_.ReadInt32() : 0;
    if (CurrentRow() == nullptr) SetCurrentRow(NewRow());
    LoadCachedRow(*CurrentRow());
}

// Copies the cached row into the given row and refreshes bookmark_ from it, whichever row object
// was passed. With an empty cache, or less than a whole row left, it changes nothing: the row and
// the last bookmark keep their values.
void TORXRemoteCursor::LoadCachedRow(TORXCursorRow& row) {
    if (rowCache_.Size() == 0 || rowCache_.GetRemaining() < RowStreamSize(*this)) return;
    const std::int32_t at = rowCache_.Position();
    row.LoadFromStream(rowCache_);
    // Loading moves the stream past the row. Putting the position back lets the same row be loaded
    // again and keeps the arithmetic of the step methods valid.
    rowCache_.SetCurrentPosition(at);
    if (bookmark_) {
        row.BuildBookmark();
        bookmark_->AssignValues(row.BookmarkValues());
    }
}

// Steps to the next entry without loading its row. With rows of 100 bytes, entries start at 0, 104
// and 208; standing at 4, the next number is at 4 + 100 = 104, and reading it leaves the position
// at 108. At the last of the three, 208 + 4 + 100 = 312 equals the cache size, so there is no
// step.
bool TORXRemoteCursor::NextCachedRow() {
    const std::int32_t at = rowCache_.Position();
    const std::int32_t s = RowStreamSize(*this);
    bool moved = false;
    if (rowCache_.Size() > 0 && at + s < rowCache_.Size()) {
        rowCache_.SetCurrentPosition(at + s);
        currentRowNumber_ = rowCache_.ReadInt32();
        moved = true;
    }
    // The flags are cleared even when no row was cached, so the request that MoveNext then sends
    // describes a position on a row, not at an end.
    bof_ = eof_ = false;
    return moved;
}

bool TORXRemoteCursor::PriorCachedRow() {
    const std::int32_t at = rowCache_.Position();
    // Back over this entry's number (4), the previous row and its number (4). With rows of 100
    // bytes, 108 - 108 = 0 is the start of the first entry; from 4 the result is negative, so the
    // block holds no earlier row.
    const std::int32_t back = RowStreamSize(*this) + 8;
    bool moved = false;
    if (rowCache_.Size() > 0 && at - back >= 0) {
        rowCache_.SetCurrentPosition(at - back);
        currentRowNumber_ = rowCache_.ReadInt32();
        moved = true;
    }
    bof_ = eof_ = false;
    return moved;
}

// Drops the rows but not the place: bookmark_ and currentRowNumber_ stay, so the next step finds
// nothing cached and asks the server from the same position.
void TORXRemoteCursor::ClearRowCache() {
    rowCache_.SetSize(0);
    rowCache_.SetCurrentPosition(0);
    singleRow_ = false;
}

// Compares the saved bytes of both bookmarks, sizes first, so the second range is never read past
// its end. The row is loaded into a temporary one, which leaves the current row's values alone.
bool TORXRemoteCursor::SingleRowHasBookmark(TORXKeyValues& bookmark) {
    if (!singleRow_) return false;
    std::unique_ptr<TORXCursorRow> row = NewRow();
    LoadCachedRow(*row);
    row->BuildBookmark();
    TORXMemoryStream wanted, cached;
    bookmark.SaveToStream(wanted);
    row->BookmarkValues().SaveToStream(cached);
    return wanted.Size() == cached.Size() && std::equal(wanted.Memory(), wanted.Memory() + wanted.Size(), cached.Memory());
}

// ---------------------------------------------------------------- requests

void TORXRemoteCursor::WritePosition(TORXMemoryStream& out) {
    // The bookmark of the row the cache stands on, also after steps taken
    // in the cache without reading the row.
    if (CurrentRow() != nullptr) LoadCachedRow(*CurrentRow());
    // A bookmark finds the row by its key values; the row number serves when no index is active
    // and so no bookmark exists.
    if (bookmark_)
        WriteClientPosition(out, *bookmark_, bof_, eof_);
    else
        WriteRowNumberPosition(out, currentRowNumber_, bof_, eof_);
}

void TORXRemoteCursor::WritePositionAndReadAhead(TORXMemoryStream& out) {
    WritePosition(out);
    out.WriteInt32(ReadAhead());
}

// Sends the handle, then the caller's fields, and reads state, row block and any trailing result
// in that order. Replies that put something before the state, as in Refresh and SaveToStream,
// cannot use it.
void TORXRemoteCursor::StateRequest(std::int32_t code, const std::function<void(TORXCommsMemoryStream&)>& write,
                                    const std::function<void(TORXCommsMemoryStream&)>& after) {
    Session().Request(
        code,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(serverHandle_);
            if (write) write(out);
        },
        [&](TORXCommsMemoryStream& in) {
            ReadCursorState(in);
            ReadRowBlock(in);
            if (after) after(in);
        });
}

void TORXRemoteCursor::PositionedRequest(std::int32_t code, const std::function<void(TORXCommsMemoryStream&)>& write,
                                         const std::function<void(TORXCommsMemoryStream&)>& after) {
    StateRequest(
        code,
        [&](TORXCommsMemoryStream& out) {
            // The caller's fields must be written before the position. WritePosition reloads the
            // current row from the cache, so if UpdateRow was given that very row, its edits would
            // be overwritten before they were saved to the request.
            if (write) write(out);
            WritePositionAndReadAhead(out);
        },
        after);
}

// ---------------------------------------------------------------- moves

void TORXRemoteCursor::SetActiveIndex(std::int32_t position) {
    // The client's index does not change here but in ReadCursorState, once the reply names the new
    // one; if the request raises, the old index stays in use.
    PositionedRequest(rq::SetActiveIndex, [&](TORXCommsMemoryStream& out) { out.WriteInt32(position); });
    SkipToVisibleRow(StayOnRow);
}

void TORXRemoteCursor::SetToRowNumber(std::int32_t rowNumber) {
    // The target is absolute, so the client's own position is not sent.
    StateRequest(rq::SetToRowNumber, [&](TORXCommsMemoryStream& out) {
        out.WriteInt32(rowNumber);
        out.WriteInt32(ReadAhead());
    });
    SkipToVisibleRow(StayOnRow);
}

void TORXRemoteCursor::SetToSequenceNumber(std::int32_t sequenceNumber) {
    StateRequest(rq::SetToSequenceNumber, [&](TORXCommsMemoryStream& out) {
        out.WriteInt32(sequenceNumber);
        out.WriteInt32(ReadAhead());
    });
    SkipToVisibleRow(StayOnRow);
}

void TORXRemoteCursor::MoveNext() {
    if (NextCachedRow()) return;
    // Past the one row of a one-row cursor: the end, as the server would
    // answer, without asking it.
    if (singleRow_)
        eof_ = true;
    else
        PositionedRequest(rq::NextRow);
}

void TORXRemoteCursor::MovePrior() {
    if (PriorCachedRow()) return;
    if (singleRow_)
        bof_ = true;
    else
        PositionedRequest(rq::PriorRow);
}

bool TORXRemoteCursor::First() {
    StateRequest(rq::FirstRow, [&](TORXCommsMemoryStream& out) { out.WriteInt32(ReadAhead()); });
    // A cursor of one row, whose block holds it: stepping past either side
    // of it needs no request (a fetch by key reads just its row).
    singleRow_ = rowCount_ == 1 && rowCache_.Size() == RowEntrySize(*this);
    return SkipToVisibleRow(Forward);
}

bool TORXRemoteCursor::Last() {
    StateRequest(rq::LastRow, [&](TORXCommsMemoryStream& out) { out.WriteInt32(ReadAhead()); });
    return SkipToVisibleRow(Backward);
}

bool TORXRemoteCursor::Next() {
    MoveNext();
    return SkipToVisibleRow(Forward);
}

bool TORXRemoteCursor::Prior() {
    MovePrior();
    return SkipToVisibleRow(Backward);
}

bool TORXRemoteCursor::Refresh() {
    bool refreshed = true;
    // Older servers send no result. Reading one from them would take the first byte of the cursor
    // state for it, so refreshed keeps its default of true.
    const bool withResult = Session().ServerReaches(TORXVersionGate::ConnectOptionRefreshResult);
    Session().Request(
        rq::RefreshCursor,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(serverHandle_);
            WritePositionAndReadAhead(out);
        },
        [&](TORXCommsMemoryStream& in) {
            if (withResult) refreshed = in.ReadBoolean();
            ReadCursorState(in);
            ReadRowBlock(in);
        });
    SkipToVisibleRow(StayOnRow);
    return refreshed;
}

bool TORXRemoteCursor::SetToBookmark(TORXKeyValues& bookmark) {
    // Back onto the one row of a one-row cursor, after a step past its end
    // or its start: the cache already stands there.
    if (SingleRowHasBookmark(bookmark)) {
        bof_ = eof_ = false;
        LoadCachedRow(*CurrentRow());
        SkipToVisibleRow(StayOnRow);
        return true;
    }
    bool found = false;
    StateRequest(
        rq::SetToRowBookmark,
        [&](TORXCommsMemoryStream& out) {
            bookmark.SaveToStream(out);
            out.WriteInt32(ReadAhead());
        },
        [&](TORXCommsMemoryStream& in) { found = in.ReadBoolean(); });
    SkipToVisibleRow(StayOnRow);
    return found;
}

void TORXRemoteCursor::SetToRowValues(TORXValues& rowValues) {
    StateRequest(rq::SetToRowValues, [&](TORXCommsMemoryStream& out) {
        if (auto* values = dynamic_cast<TORXRowValues*>(&rowValues)) {
            values->SaveToStream(out, false);
        } else {
            // Values of another kind go into a row of this cursor first.
            std::unique_ptr<TORXCursorRow> row = NewRow();
            TORXCursorRowValues& target = row->RowValues();
            // Only the columns both sides have are copied, by position; the rest stay as NewRow
            // made them.
            for (std::int32_t i = 0; i < std::min(rowValues.GetCount(), target.GetCount()); ++i)
                target[i].Assign(rowValues[i]);
            target.SaveToStream(out, false);
        }
        out.WriteInt32(ReadAhead());
    });
    SkipToVisibleRow(StayOnRow);
}

bool TORXRemoteCursor::LocateRow(TORXMappedCursorColumns& columns, TORXValues& keyValues, bool caseInsensitive,
                                 std::int32_t partialLength) {
    bool found = false;
    PositionedRequest(
        rq::LocateRow,
        [&](TORXCommsMemoryStream& out) {
            columns.SaveToStream(out, false);
            keyValues.SaveToStream(out);
            out.WriteInt32(partialLength);
            out.WriteBoolean(caseInsensitive);
        },
        [&](TORXCommsMemoryStream& in) { found = in.ReadBoolean(); });
    // The server's answer holds for the row it chose. When the skip returns false, the row now
    // current is compared with the key on the client instead.
    if (SkipToVisibleRow(StayOnRow)) return found;
    return CurrentRowMatchesKey(columns, keyValues, caseInsensitive, partialLength);
}

bool TORXRemoteCursor::FindKey(TORXKeyValues& keyValues, bool partial, bool caseInsensitive) {
    // Zero stands for a comparison of whole values; the length is worked out here for the client's
    // own check below.
    const std::int32_t partialLength = partial ? PartialKeyLength(keyValues) : 0;
    bool found = false;
    PositionedRequest(
        rq::FindRowByKey,
        [&](TORXCommsMemoryStream& out) {
            keyValues.SaveToStream(out);
            out.WriteBoolean(partial);
            out.WriteBoolean(caseInsensitive);
        },
        [&](TORXCommsMemoryStream& in) { found = in.ReadBoolean(); });
    if (SkipToVisibleRow(StayOnRow)) return found;
    std::unique_ptr<TORXMappedCursorColumns> keyColumns = GetIndexKeyColumns();
    return CurrentRowMatchesKey(*keyColumns, keyValues, caseInsensitive, partialLength);
}

void TORXRemoteCursor::SetRange(TORXKeyValues& startKey, TORXKeyValues& endKey) {
    PositionedRequest(rq::SetRange, [&](TORXCommsMemoryStream& out) {
        startKey.SaveToStream(out);
        endKey.SaveToStream(out);
    });
    // Assigned after the request, so a refused range leaves the old keys, and also because the
    // reply may have rebuilt both holders.
    if (rangeStart_) rangeStart_->AssignValues(startKey);
    if (rangeEnd_) rangeEnd_->AssignValues(endKey);
    SkipToVisibleRow(StayOnRow);
}

void TORXRemoteCursor::CancelRange() {
    PositionedRequest(rq::CancelRange);
    if (rangeStart_) rangeStart_->SetAllNull();
    if (rangeEnd_) rangeEnd_->SetAllNull();
    SkipToVisibleRow(StayOnRow);
}

void TORXRemoteCursor::SetSequenceRange(std::int32_t first, std::int32_t last) {
    PositionedRequest(rq::SetSequenceRange, [&](TORXCommsMemoryStream& out) {
        out.WriteInt32(first);
        out.WriteInt32(last);
    });
    SkipToVisibleRow(StayOnRow);
}

void TORXRemoteCursor::CancelSequenceRange() {
    PositionedRequest(rq::CancelSequenceRange);
    SkipToVisibleRow(StayOnRow);
}

// ---------------------------------------------------------------- filters

std::int32_t TORXRemoteCursor::CreateFilter(const std::string& expression, std::int32_t options) {
    std::int32_t serverFilter = 0;
    Session().Request(
        rq::CreateFilter,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(serverHandle_);
            out.WriteString(expression);
            out.WriteBoolean((options & FilterCaseInsensitive) != 0);
            out.WriteBoolean((options & FilterNoPartialCompare) != 0);
            out.WriteBoolean((options & FilterCostOptimisation) != 0);
        },
        [&](TORXCommsMemoryStream& in) { serverFilter = in.ReadInt32(); });
    auto filter = std::make_unique<TORXRemoteFilter>(serverFilter);
    const std::int32_t handle = filters_.Add(filter.get(), false);
    // Released only after Add has returned, so the filter is still freed if Add raises.
    filter.release();
    return handle;
}

void TORXRemoteCursor::FilterRequest(std::int32_t code, std::int32_t filter, bool drop) {
    auto* found = static_cast<TORXRemoteFilter*>(filters_.FindObject(filter));
    // An unknown handle raises before anything is sent.
    if (found == nullptr) RaiseFilterError(FilterNotFound);
    PositionedRequest(code, [&](TORXCommsMemoryStream& out) { out.WriteInt32(found->ServerHandle()); });
    // The client's entry goes only after the server has dropped the filter; a failed request
    // leaves the handle usable for another try.
    if (drop) {
        filters_.Remove(found, false);
        delete found;
    }
    SkipToVisibleRow(StayOnRow);
}

void TORXRemoteCursor::DropFilter(std::int32_t filter) { FilterRequest(rq::DropFilter, filter, true); }
void TORXRemoteCursor::ActivateFilter(std::int32_t filter) { FilterRequest(rq::ActivateFilter, filter, false); }
void TORXRemoteCursor::DeactivateFilter(std::int32_t filter) { FilterRequest(rq::DeactivateFilter, filter, false); }

// ---------------------------------------------------------------- rows

std::unique_ptr<TORXCursorRow> TORXRemoteCursor::NewRow() { return std::make_unique<TORXRemoteCursorRow>(*this); }

void TORXRemoteCursor::LockRow(TORXCursorRow& row, std::int32_t option1, std::int32_t option2) {
    const bool withOptions = Session().ServerReaches(TORXVersionGate::LockRowParameters);
    Session().Request(rq::LockRow, [&](TORXCommsMemoryStream& out) {
        out.WriteInt32(serverHandle_);
        row.SaveToStream(out);
        if (withOptions) {
            out.WriteInt32(option1);
            out.WriteInt32(option2);
        }
    });
    // Recorded on the client only after the server granted the lock, so a refused lock leaves no
    // local trace. UnlockRow and UnlockAllRows keep the same order.
    TORXCursor::LockRow(row, option1, option2);
}

void TORXRemoteCursor::UnlockRow(TORXCursorRow& row) {
    Session().Request(rq::UnlockRow, [&](TORXCommsMemoryStream& out) {
        out.WriteInt32(serverHandle_);
        row.SaveToStream(out);
    });
    TORXCursor::UnlockRow(row);
}

void TORXRemoteCursor::UnlockAllRows() {
    Session().Request(rq::UnlockAllRows, [&](TORXCommsMemoryStream& out) { out.WriteInt32(serverHandle_); });
    TORXCursor::UnlockAllRows();
}

void TORXRemoteCursor::InitializeRow(TORXCursorRow& row) {
    // The base fills the row first; where the server supports the request, its values then replace
    // these.
    TORXCursor::InitializeRow(row);
    // Older servers leave the row to the client.
    if (!Session().ServerReaches(TORXVersionGate::InitializeRowRequest)) return;
    const bool flagged = Session().ServerReaches(TORXVersionGate::FlaggedInitializedRow);
    Session().Request(
        rq::InitializeRow, [&](TORXCommsMemoryStream& out) { out.WriteInt32(serverHandle_); },
        [&](TORXCommsMemoryStream& in) {
            if (flagged)
                row.LoadFromStreamFlagged(in, true);
            else
                row.LoadFromStream(in);
        });
}

// Without a lock the row comes straight from the cache and no request is made by the read itself.
// With one, the server is asked first, and the row is then loaded from the fresh block.
void TORXRemoteCursor::GetCurrentRow(TORXCursorRow& row, bool lock) {
    if (lock) {
        PositionedRequest(rq::GetCurrentRow, [&](TORXCommsMemoryStream& out) { row.SaveToStream(out); });
    }
    LoadCachedRow(row);
    if (lock)
        UpdateBOFEOF();
    else
        SkipToVisibleRow(StayOnRow);
}

bool TORXRemoteCursor::InsertRow(TORXCursorRow& row) {
    StateRequest(rq::InsertRow, [&](TORXCommsMemoryStream& out) {
        row.SaveToStreamFlagged(out, true);
        out.WriteInt32(ReadAhead());
    });
    // The caller's row receives the row the cursor now stands on, as the server returned it, in
    // place of the values that were sent.
    LoadCachedRow(row);
    return SkipToVisibleRow(StayOnRow);
}

bool TORXRemoteCursor::UpdateRow(TORXCursorRow& row) {
    PositionedRequest(rq::UpdateRow, [&](TORXCommsMemoryStream& out) { row.SaveToStreamFlagged(out, true); });
    LoadCachedRow(row);
    return SkipToVisibleRow(StayOnRow);
}

bool TORXRemoteCursor::DeleteRow(TORXCursorRow& row) {
    PositionedRequest(rq::DeleteRow, [&](TORXCommsMemoryStream& out) { row.SaveToStream(out); });
    LoadCachedRow(row);
    return SkipToVisibleRow(StayOnRow);
}

void TORXRemoteCursor::CancelRow(TORXCursorRow& row) {
    if (!Session().ServerReaches(TORXVersionGate::CancelRowRequest)) {
        // Older servers do not know the request, so cancelling there means giving up the row's
        // lock on both sides.
        UnlockRow(row);
        return;
    }
    Session().Request(rq::CancelRow, [&](TORXCommsMemoryStream& out) {
        out.WriteInt32(serverHandle_);
        row.SaveToStream(out);
    });
}

// ---------------------------------------------------------------- BLOBs and expressions

void TORXRemoteCursor::ReadBlob(std::int32_t rowVersion, std::int32_t firstBlock, bool compressed,
                                TORXMemoryStream& target) {
    Session().Request(
        rq::ReadBlob,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(serverHandle_);
            out.WriteInt32(rowVersion);
            out.WriteInt32(firstBlock);
            out.WriteBoolean(compressed);
        },
        [&](TORXCommsMemoryStream& in) {
            const std::int32_t n = Session().ReadReplyCount(1);
            target.SetSize(n);
            target.SetCurrentPosition(0);
            if (n > 0) {
                std::copy_n(in.Memory() + in.Position(), n, target.Memory());
                // The bytes were copied straight from memory, which does not move the stream, so
                // the position is advanced by hand for whatever reads the reply next.
                in.SetCurrentPosition(in.Position() + static_cast<std::int64_t>(n));
            }
        });
}

// Appends the size and the bytes to the request already being built and sends nothing itself. All
// of the source is written, whatever its current position, and length returns that size.
void TORXRemoteCursor::WriteBlob(std::int32_t, std::int32_t&, std::int32_t& length, std::int32_t,
                                 TORXMemoryStream& source) {
    TORXCommsMemoryStream& out = Session().RequestStream();
    length = source.Size();
    out.WriteInt32(length);
    if (length > 0) out.WriteFromBuffer(source.Memory(), length);
}

void TORXRemoteCursor::EvaluateExpression(TORXExprToken& token, TORXRowValues& rowValues) {
    TORXRemoteExprEvaluator& evaluator = Session().Evaluator();
    // The evaluator belongs to the session and is shared, so its previous row is put back on both
    // ways out; otherwise it would keep a pointer to rowValues after this call.
    const TORXValues* previous = evaluator.CurrentRow();
    evaluator.SetCurrentRow(&rowValues);
    try {
        evaluator.EvaluateToken(&token);
    } catch (...) {
        evaluator.SetCurrentRow(previous);
        throw;
    }
    evaluator.SetCurrentRow(previous);
}

// ---------------------------------------------------------------- whole cursor

void TORXRemoteCursor::Flush() {
    Session().Request(rq::FlushCursor, [&](TORXCommsMemoryStream& out) { out.WriteInt32(serverHandle_); });
}

void TORXRemoteCursor::Empty(bool option) {
    StateRequest(rq::EmptyCursor, [&](TORXCommsMemoryStream& out) {
        out.WriteBoolean(option);
        out.WriteInt32(ReadAhead());
    });
    SkipToVisibleRow(StayOnRow);
}

void TORXRemoteCursor::LoadFromStream(TORXMemoryStream& source, std::int32_t size) {
    const std::int32_t available = std::max(source.Size() - source.Position(), 0);
    // A size of 0 means everything that is left. Otherwise it is limited to what the source holds:
    // at position 40 of 100 bytes, a size of 80 becomes 60, and a negative size becomes 0.
    const std::int32_t n = size == 0 ? available : std::clamp(size, 0, available);
    PositionedRequest(rq::LoadFromStream, [&](TORXCommsMemoryStream& out) {
        out.WriteInt32(n);
        if (n > 0) out.WriteFromBuffer(source.Memory() + source.Position(), n);
    });
    // Moved only now because the request reads from the current position; if it raises, the source
    // still stands where it was.
    source.SetCurrentPosition(source.Position() + static_cast<std::int64_t>(n));
    SkipToVisibleRow(StayOnRow);
}

void TORXRemoteCursor::SaveToStream(TORXMemoryStream& target, bool withLength) {
    Session().Request(
        rq::SaveToStream,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(serverHandle_);
            WritePositionAndReadAhead(out);
        },
        [&](TORXCommsMemoryStream& in) {
            // The saved data comes before the cursor state in this reply, so the position must be
            // moved past it, even when it is unwanted, before ReadCursorState runs.
            const std::int32_t n = Session().ReadReplyCount(1);
            if (withLength) target.WriteInt32(n);
            if (n > 0) target.WriteFromBuffer(in.Memory() + in.Position(), n);
            in.SetCurrentPosition(in.Position() + static_cast<std::int64_t>(n));
            ReadCursorState(in);
            ReadRowBlock(in);
        });
    SkipToVisibleRow(StayOnRow);
}

TORXCachedUpdates* TORXRemoteCursor::StartCachedUpdates() {
    TORXCachedUpdatesManager& manager = Session().CachedUpdatesManager();
    // The cache is created once and reused, but its rows are loaded again on each call. The
    // manager made it, and the destructor hands it back.
    if (cache_ == nullptr) cache_ = &manager.CreateCache(*this);
    manager.LoadCache(*this, *cache_);
    return cache_;
}

void TORXRemoteCursor::ApplyCachedUpdates(bool ignoreMissingRows) {
    if (cache_ == nullptr) return;
    // Update records change the server's table: a read-only cursor refuses
    // before anything travels.
    CheckNotReadOnly();
    TORXCachedUpdatesManager& manager = Session().CachedUpdatesManager();
    PositionedRequest(rq::ApplyCachedUpdates, [&](TORXCommsMemoryStream& out) {
        out.WriteBoolean(ignoreMissingRows);
        manager.SaveCachedChanges(*cache_, out, true);
    });
    // Only changes the server applied are emptied: a refused or lost apply
    // keeps them for another try.
    manager.ClearCachedChanges(*cache_);
    // The next step then has to fetch its rows from the server instead of using the cached block.
    ClearRowCache();
    SkipToVisibleRow(StayOnRow);
}

void TORXRemoteCursor::CancelCachedUpdates() {
    // Empties the recorded changes but keeps the cache itself, so cached updates can go on
    // afterwards.
    if (cache_ != nullptr) Session().CachedUpdatesManager().ClearCachedChanges(*cache_);
    ClearRowCache();
}

}  // namespace halvo
