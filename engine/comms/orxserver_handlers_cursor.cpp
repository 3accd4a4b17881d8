// The server's handlers of the cursor requests (180-243): each finds the
// local cursor by its handle (1103 when the session holds none), puts the
// cursor back where the client believes it is when the request carries the
// client's position, runs one operation of the local cursor and replies,
// for positioning operations with the cursor state block and a row block.
//
// Row blocks. The read-ahead the client asks for is clamped to 1 ..
// max(1, ServerMaxRowBlockSize div entry size) before any walk, so one
// reply never carries more than that many bytes of rows however large the
// request; a backward block walks back that many rows at most and still
// ends with the current row. Entries are built in the thread's scratch
// stream, which is emptied after each block and on failure.
//
// Reading requests. A request that only positions the cursor and reads rows
// checks the stored table's files for other sessions' changes once: the
// first check reads the headers under the table's Read lock, and the cursor
// keeps that lock for the request's rows instead of giving it back after
// each, so no other session commits meanwhile and one check answers for
// every row. The lock is given back before the reply is sent, and on every
// failure before the error reply; the next request checks again.
//
// Failures. The dispatch answers any exception with an error reply, which
// begins a new message and so drops whatever the handler had written.
// Counts from the wire (the bytes of 240, the changes of 243) are checked
// against the bytes left before anything is read or allocated for them.
#include <functional>
#include <utility>

#include "orxcursor.h"
#include "orxdbmgr.h"
#include "orxerror.h"
#include "orxlocal_cursor.h"
#include "orxrequestcat.h"
#include "orxserver.h"
#include "orxtablemgr.h"
#include "orxwire_cursor.h"

namespace halvo {

namespace {

enum class TBlock { None, Forward, Backward };

// One change check and one hold of the Read lock for a reading request
// (see above); nothing for a cursor on a view or a query result, nor on a
// system table, which the session fills on reading. A request never runs
// inside a transfer, the cursor's only other hold, so the end of the scope
// ends the cursor's hold.
class TReadingScope {
public:
    explicit TReadingScope(TORXLocalCursor& cursor)
        : cursor_(cursor), stored_(dynamic_cast<TORXTableManager*>(&cursor.TableManager())) {
        if (stored_ != nullptr && stored_->IsSystem()) stored_ = nullptr;
        if (stored_ == nullptr) return;
        stored_->PinChangeCheck();
        cursor_.HoldReadLock(true);
    }
    ~TReadingScope() { End(); }
    TReadingScope(const TReadingScope&) = delete;
    TReadingScope& operator=(const TReadingScope&) = delete;

    // Gives the Read lock back; later calls do nothing.
    void End() {
        if (stored_ == nullptr) return;
        TORXTableManager* stored = std::exchange(stored_, nullptr);
        cursor_.HoldReadLock(false);
        try {
            stored->UnpinChangeCheck();
            cursor_.ReleaseReadLock();
        } catch (...) {
            // The lock file refused the release; the lock goes with the
            // session, and the request's own outcome stands.
        }
    }

private:
    TORXLocalCursor& cursor_;
    TORXTableManager* stored_;
};

// One cursor request: the thread, the request stream and the cursor.
struct TCursorRequest {
    TORXServerThread& Thread;
    TORXServerSessionManager& Session;
    TORXMemoryStream& In;
    TORXLocalCursor& Cursor;
    TReadingScope* Reading = nullptr;
};

// Sends the reply, a reading request's Read lock given back first.
void FinishReply(TCursorRequest& r) {
    if (r.Reading != nullptr) r.Reading->End();
    r.Thread.Comms().FinishMessage();
}

// Reads the client's position and puts the cursor there once per request.
void ReadClientPosition(TCursorRequest& r) {
    TORXLocalCursor& cursor = r.Cursor;
    if (cursor.ActiveIndex() != nullptr) {
        TORXContainedBookmarkValues bookmark(cursor);
        bookmark.LoadFromStream(r.In);
        const bool bof = r.In.ReadBoolean();
        const bool eof = r.In.ReadBoolean();
        cursor.PositionOnBookmarkOnce(bookmark, bof, eof);
        return;
    }
    // Without an index the bookmark is an empty key whose row ID is the
    // client's row number: the cursor goes back to that row.
    const std::int32_t count = r.In.ReadInt32();
    if (count != 0) RaiseStreamLengthError(count, 0);
    const std::int32_t rowNumber = r.In.ReadInt32();
    r.In.ReadBoolean();
    r.In.ReadBoolean();
    if (cursor.PositionedOnce()) return;
    if (rowNumber > 0) cursor.SetToRowNumber(rowNumber);
    cursor.PositionOnBookmarkOnce(cursor.CreateRequestRow().BookmarkValues(), false, false);
}

void ReadReadAhead(TCursorRequest& r) { r.Thread.SetReadAheadCount(r.In.ReadInt32()); }

void ReadPositionAndReadAhead(TCursorRequest& r) {
    ReadClientPosition(r);
    ReadReadAhead(r);
}

// Builds the row block in the scratch stream and writes it to the reply.
void WriteRowBlockOf(TCursorRequest& r, TORXMemoryStream& out, bool backward, bool lockFirst) {
    TORXLocalCursor& cursor = r.Cursor;
    TORXMemoryStream& scratch = r.Thread.RowBlock();
    struct TEmptyScratch {
        TORXMemoryStream& scratch;
        ~TEmptyScratch() {
            scratch.SetSize(0);
            scratch.SetCurrentPosition(0);
        }
    } empty{scratch};
    scratch.SetSize(0);
    scratch.SetCurrentPosition(0);

    const bool bof = cursor.IsBOF();
    const bool eof = cursor.IsEOF();
    const std::int32_t entrySize = RowEntrySize(cursor);
    const std::int32_t readAhead =
        ClampReadAhead(r.Thread.ReadAheadCount(), entrySize, r.Thread.Engine().ServerMaxRowBlockSize);
    std::int32_t count = readAhead;
    if (backward) {
        count = 1;
        while (!cursor.IsBOF() && count < readAhead) {
            cursor.Prior();
            if (!cursor.IsBOF()) ++count;
        }
    }
    // An empty cursor has no row to send.
    if (!(bof && eof)) {
        TORXCursorRow& row = cursor.CreateRequestRow();
        for (std::int32_t i = 0; i < count; ++i) {
            // A cursor that stands on no row (a row number it does not
            // have) sends none.
            const std::int32_t rowNumber = cursor.GetCurrentRowNumber();
            if (rowNumber <= 0) break;
            scratch.WriteInt32(rowNumber);
            cursor.GetCurrentRow(row, i == 0 && lockFirst);
            row.SaveToStream(scratch);
            cursor.Next();
            if (cursor.IsEOF()) break;
        }
    }
    cursor.ClearPositionedOnce();
    const std::int32_t offset = backward && scratch.Size() >= entrySize ? scratch.Size() - entrySize : 0;
    WriteRowBlock(out, bof, eof, scratch, offset);
}

// Begins the reply and writes State and Rows.
TORXMemoryStream& BeginStateReply(TCursorRequest& r) {
    r.Thread.Comms().BeginMessage(0);
    TORXMemoryStream& out = r.Thread.CurrentStream();
    WriteCursorStateBlock(out, CursorStateOf(r.Cursor));
    return out;
}

void ReplyState(TCursorRequest& r, TBlock block, bool lockFirst = false) {
    TORXMemoryStream& out = BeginStateReply(r);
    WriteRowBlockOf(r, out, block == TBlock::Backward, lockFirst);
    FinishReply(r);
}

void ReplyEmpty(TCursorRequest& r) {
    r.Thread.Comms().BeginMessage(0);
    r.Thread.Comms().FinishMessage();
}

void ReplyStateFound(TCursorRequest& r, bool found) {
    TORXMemoryStream& out = BeginStateReply(r);
    WriteRowBlockOf(r, out, false, false);
    out.WriteBoolean(found);
    FinishReply(r);
}

// The database that holds the cursor under its handle.
TORXDatabaseManager* DatabaseOfCursor(TORXServerSessionManager& session, TORXCursor& cursor) {
    std::int32_t h = 0;
    TORXHandleObject* object = nullptr;
    while (session.Databases().NextObject(h, object)) {
        auto* db = static_cast<TORXDatabaseManager*>(object);
        if (db->Cursors().FindObject(cursor.Handle()) == &cursor) return db;
    }
    return nullptr;
}

using TCursorHandler = std::function<void(TCursorRequest&)>;

// Looks the cursor up and runs the handler; an unknown handle has its 1103
// reply already.
TORXRequestHandler CursorHandler(TCursorHandler body) {
    return [body = std::move(body)](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXMemoryStream& in = thread.CurrentStream();
        const std::int32_t handle = in.ReadInt32();
        TORXCursor* found = thread.FindCursor(*session, handle);
        if (found == nullptr) return true;
        auto* cursor = dynamic_cast<TORXLocalCursor*>(found);
        if (cursor == nullptr) {
            thread.ReplyUnknownRequest();
            return true;
        }
        TCursorRequest request{thread, *session, in, *cursor};
        body(request);
        return true;
    };
}

// A reading request's handler: the body runs inside one reading scope.
TORXRequestHandler ReadingHandler(TCursorHandler body) {
    return CursorHandler([body = std::move(body)](TCursorRequest& r) {
        TReadingScope reading(r.Cursor);
        r.Reading = &reading;
        body(r);
    });
}

void RegisterPositioning(TORXServerEngineManager& engine) {
    engine.RegisterRequestHandler(rq::RefreshCursor, ReadingHandler([](TCursorRequest& r) {
        ReadPositionAndReadAhead(r);
        const bool refreshed = r.Cursor.Refresh();
        r.Thread.Comms().BeginMessage(0);
        TORXMemoryStream& out = r.Thread.CurrentStream();
        if (r.Thread.ClientReaches(TORXVersionGate::ConnectOptionRefreshResult))
            out.WriteBoolean(refreshed);
        WriteCursorStateBlock(out, CursorStateOf(r.Cursor));
        WriteRowBlockOf(r, out, false, false);
        FinishReply(r);
    }));
    engine.RegisterRequestHandler(rq::SetActiveIndex, CursorHandler([](TCursorRequest& r) {
        const std::int32_t index = r.In.ReadInt32();
        ReadPositionAndReadAhead(r);
        r.Cursor.SetActiveIndex(index);
        ReplyState(r, TBlock::Forward);
    }));
    engine.RegisterRequestHandler(rq::FirstRow, ReadingHandler([](TCursorRequest& r) {
        ReadReadAhead(r);
        r.Cursor.First();
        ReplyState(r, TBlock::Forward);
    }));
    engine.RegisterRequestHandler(rq::LastRow, ReadingHandler([](TCursorRequest& r) {
        ReadReadAhead(r);
        r.Cursor.Last();
        ReplyState(r, TBlock::Backward);
    }));
    engine.RegisterRequestHandler(rq::NextRow, ReadingHandler([](TCursorRequest& r) {
        ReadPositionAndReadAhead(r);
        r.Cursor.Next();
        ReplyState(r, TBlock::Forward);
    }));
    engine.RegisterRequestHandler(rq::PriorRow, ReadingHandler([](TCursorRequest& r) {
        ReadPositionAndReadAhead(r);
        r.Cursor.Prior();
        ReplyState(r, TBlock::Backward);
    }));
    engine.RegisterRequestHandler(rq::SetToSequenceNumber, ReadingHandler([](TCursorRequest& r) {
        const std::int32_t sequence = r.In.ReadInt32();
        ReadReadAhead(r);
        r.Cursor.SetToSequenceNumber(sequence);
        ReplyState(r, TBlock::Forward);
    }));
    engine.RegisterRequestHandler(rq::SetToRowNumber, ReadingHandler([](TCursorRequest& r) {
        const std::int32_t rowNumber = r.In.ReadInt32();
        ReadReadAhead(r);
        r.Cursor.SetToRowNumber(rowNumber);
        ReplyState(r, TBlock::Forward);
    }));
    engine.RegisterRequestHandler(rq::SetToRowValues, ReadingHandler([](TCursorRequest& r) {
        TORXCursorRow& row = r.Cursor.CreateRequestRow();
        row.RowValues().LoadFromStream(r.In, false);
        ReadReadAhead(r);
        r.Cursor.SetToRowValues(row.RowValues());
        ReplyState(r, TBlock::Forward);
    }));
    engine.RegisterRequestHandler(rq::SetToRowBookmark, ReadingHandler([](TCursorRequest& r) {
        TORXContainedBookmarkValues bookmark(r.Cursor);
        bookmark.LoadFromStream(r.In);
        ReadReadAhead(r);
        const bool found = r.Cursor.SetToBookmark(bookmark);
        ReplyStateFound(r, found);
    }));
    engine.RegisterRequestHandler(rq::LocateRow, CursorHandler([](TCursorRequest& r) {
        TORXMappedCursorColumns columns(r.Cursor.Configuration(), &r.Cursor);
        columns.LoadFromStream(r.In);
        TORXContainedCursorColumnValues values(columns);
        values.LoadFromStream(r.In);
        const std::int32_t partialLength = r.In.ReadInt32();
        const bool caseInsensitive = r.In.ReadBoolean();
        ReadPositionAndReadAhead(r);
        const bool found = r.Cursor.LocateRow(columns, values, caseInsensitive, partialLength);
        ReplyStateFound(r, found);
    }));
    engine.RegisterRequestHandler(rq::FindRowByKey, CursorHandler([](TCursorRequest& r) {
        TORXContainedCursorKeyValues key(r.Cursor);
        key.LoadFromStream(r.In);
        const bool partial = r.In.ReadBoolean();
        const bool caseInsensitive = r.In.ReadBoolean();
        ReadPositionAndReadAhead(r);
        const bool found = r.Cursor.FindKey(key, partial, caseInsensitive);
        ReplyStateFound(r, found);
    }));
}

void RegisterRangesAndFilters(TORXServerEngineManager& engine) {
    engine.RegisterRequestHandler(rq::SetRange, CursorHandler([](TCursorRequest& r) {
        TORXContainedCursorKeyValues start(r.Cursor);
        start.LoadFromStream(r.In);
        TORXContainedCursorKeyValues end(r.Cursor);
        end.LoadFromStream(r.In);
        ReadPositionAndReadAhead(r);
        r.Cursor.SetRange(start, end);
        ReplyState(r, TBlock::Forward);
    }));
    engine.RegisterRequestHandler(rq::CancelRange, CursorHandler([](TCursorRequest& r) {
        ReadPositionAndReadAhead(r);
        r.Cursor.CancelRange();
        ReplyState(r, TBlock::Forward);
    }));
    engine.RegisterRequestHandler(rq::CreateFilter, CursorHandler([](TCursorRequest& r) {
        const std::string expression = r.In.ReadString();
        const bool caseInsensitive = r.In.ReadBoolean();
        const bool noPartialCompare = r.In.ReadBoolean();
        const bool costOptimisation = r.In.ReadBoolean();
        std::int32_t handle = 0;
        r.Cursor.CreateFilter(expression, caseInsensitive, noPartialCompare, costOptimisation, handle);
        r.Thread.Comms().BeginMessage(0);
        r.Thread.CurrentStream().WriteInt32(handle);
        r.Thread.Comms().FinishMessage();
    }));
    const auto filterOperation = [](void (TORXLocalCursor::*operation)(std::int32_t)) {
        return CursorHandler([operation](TCursorRequest& r) {
            const std::int32_t filter = r.In.ReadInt32();
            ReadPositionAndReadAhead(r);
            (r.Cursor.*operation)(filter);
            ReplyState(r, TBlock::Forward);
        });
    };
    engine.RegisterRequestHandler(rq::DropFilter, filterOperation(&TORXLocalCursor::DropFilter));
    engine.RegisterRequestHandler(rq::ActivateFilter, filterOperation(&TORXLocalCursor::ActivateFilter));
    engine.RegisterRequestHandler(rq::DeactivateFilter, filterOperation(&TORXLocalCursor::DeactivateFilter));
}

void RegisterRowEditing(TORXServerEngineManager& engine) {
    engine.RegisterRequestHandler(rq::LockRow, CursorHandler([](TCursorRequest& r) {
        TORXCursorRow& row = r.Cursor.CreateRequestRow();
        row.LoadFromStream(r.In);
        std::int32_t option1 = -1;
        std::int32_t option2 = -1;
        if (r.Thread.ClientReaches(TORXVersionGate::LockRowParameters)) {
            option1 = r.In.ReadInt32();
            option2 = r.In.ReadInt32();
        }
        r.Cursor.LockRow(row, option1, option2);
        ReplyEmpty(r);
    }));
    engine.RegisterRequestHandler(rq::UnlockRow, CursorHandler([](TCursorRequest& r) {
        TORXCursorRow& row = r.Cursor.CreateRequestRow();
        row.LoadFromStream(r.In);
        r.Cursor.UnlockRow(row);
        ReplyEmpty(r);
    }));
    engine.RegisterRequestHandler(rq::UnlockAllRows, CursorHandler([](TCursorRequest& r) {
        r.Cursor.UnlockAllRows();
        ReplyEmpty(r);
    }));
    engine.RegisterRequestHandler(rq::InitializeRow, CursorHandler([](TCursorRequest& r) {
        TORXCursorRow& row = r.Cursor.CreateRequestRow();
        r.Cursor.InitializeRow(row);
        r.Thread.Comms().BeginMessage(0);
        TORXMemoryStream& out = r.Thread.CurrentStream();
        if (r.Thread.ClientReaches(TORXVersionGate::FlaggedInitializedRow))
            row.SaveToStreamFlagged(out, true);
        else
            row.SaveToStream(out);
        r.Thread.Comms().FinishMessage();
    }));
    engine.RegisterRequestHandler(rq::GetCurrentRow, ReadingHandler([](TCursorRequest& r) {
        r.Cursor.CreateRequestRow().LoadFromStream(r.In);
        ReadPositionAndReadAhead(r);
        ReplyState(r, TBlock::Forward, true);
    }));
    engine.RegisterRequestHandler(rq::InsertRow, CursorHandler([](TCursorRequest& r) {
        TORXCursorRow& row = r.Cursor.CreateRequestRow();
        row.LoadFromStreamFlagged(r.In, true);
        ReadReadAhead(r);
        r.Cursor.InsertRow(row);
        ReplyState(r, TBlock::Forward);
    }));
    engine.RegisterRequestHandler(rq::UpdateRow, CursorHandler([](TCursorRequest& r) {
        TORXCursorRow& row = r.Cursor.CreateRequestRow();
        row.LoadFromStreamFlagged(r.In, true);
        ReadPositionAndReadAhead(r);
        r.Cursor.UpdateRow(row);
        ReplyState(r, TBlock::Forward);
    }));
    engine.RegisterRequestHandler(rq::DeleteRow, CursorHandler([](TCursorRequest& r) {
        TORXCursorRow& row = r.Cursor.CreateRequestRow();
        row.LoadFromStream(r.In);
        ReadPositionAndReadAhead(r);
        r.Cursor.DeleteRow(row);
        ReplyState(r, TBlock::Forward);
    }));
    engine.RegisterRequestHandler(rq::CancelRow, CursorHandler([](TCursorRequest& r) {
        TORXCursorRow& row = r.Cursor.CreateRequestRow();
        row.LoadFromStream(r.In);
        r.Cursor.CancelRow(row);
        ReplyEmpty(r);
    }));
}

void RegisterWholeCursor(TORXServerEngineManager& engine) {
    engine.RegisterRequestHandler(rq::FlushCursor, CursorHandler([](TCursorRequest& r) {
        r.Cursor.Flush();
        ReplyEmpty(r);
    }));
    engine.RegisterRequestHandler(rq::EmptyCursor, CursorHandler([](TCursorRequest& r) {
        const bool flag = r.In.ReadBoolean();
        ReadReadAhead(r);
        r.Cursor.Empty(flag);
        ReplyState(r, TBlock::Forward);
    }));
    engine.RegisterRequestHandler(rq::FreeCursor, CursorHandler([](TCursorRequest& r) {
        TORXCursor* cursor = &r.Cursor;
        if (TORXDatabaseManager* db = DatabaseOfCursor(r.Session, *cursor)) {
            db->FreeCursor(cursor);
        } else {
            r.Session.Cursors().Remove(cursor, false);
            delete cursor;
        }
        ReplyEmpty(r);
    }));
    engine.RegisterRequestHandler(rq::ReadBlob, CursorHandler([](TCursorRequest& r) {
        const std::int32_t owner = r.In.ReadInt32();
        const std::int32_t firstBlock = r.In.ReadInt32();
        const bool compressed = r.In.ReadBoolean();
        TORXMemoryStream data;
        r.Cursor.ReadBlob(owner, firstBlock, compressed, data);
        r.Thread.Comms().BeginMessage(0);
        WriteSizedBytes(r.Thread.CurrentStream(), data);
        r.Thread.Comms().FinishMessage();
    }));
    engine.RegisterRequestHandler(rq::LoadFromStream, CursorHandler([](TCursorRequest& r) {
        const std::int32_t n = r.In.ReadInt32();
        CheckWireCount(r.In, n, 1);
        // The cursor reads its stream straight from the request, no further
        // than its n bytes.
        TORXMemoryStream view;
        view.ViewMemory(r.In.Memory() + r.In.Position(), n);
        r.In.SetCurrentPosition(r.In.Position() + static_cast<std::int64_t>(n));
        ReadPositionAndReadAhead(r);
        r.Cursor.LoadFromStream(view);
        ReplyState(r, TBlock::Forward);
    }));
    engine.RegisterRequestHandler(rq::SaveToStream, CursorHandler([](TCursorRequest& r) {
        ReadPositionAndReadAhead(r);
        TORXMemoryStream data;
        r.Cursor.SaveToStream(data);
        r.Thread.Comms().BeginMessage(0);
        TORXMemoryStream& out = r.Thread.CurrentStream();
        WriteSizedBytes(out, data);
        WriteCursorStateBlock(out, CursorStateOf(r.Cursor));
        WriteRowBlockOf(r, out, false, false);
        r.Thread.Comms().FinishMessage();
    }));
    engine.RegisterRequestHandler(rq::ApplyCachedUpdates, CursorHandler([](TCursorRequest& r) {
        const bool flag = r.In.ReadBoolean();
        // The cached changes come as their byte total (the lengths of the
        // records included) and the records: the total must lie within
        // the bytes left.
        const std::int32_t total = r.In.ReadInt32();
        CheckWireCount(r.In, total, 1);
        // The cursor reads the changes no further than their total; the
        // position and the read-ahead follow them.
        TORXMemoryStream changes;
        changes.ViewMemory(r.In.Memory() + r.In.Position(), total);
        r.In.SetCurrentPosition(r.In.Position() + static_cast<std::int64_t>(total));
        r.Cursor.ApplyUpdatesFromStream(changes, total, flag);
        ReadPositionAndReadAhead(r);
        ReplyState(r, TBlock::Forward);
    }));
}

}  // namespace

void RegisterCursorRequestHandlers(TORXServerEngineManager& engine) {
    RegisterPositioning(engine);
    RegisterRangesAndFilters(engine);
    RegisterRowEditing(engine);
    RegisterWholeCursor(engine);
}

}  // namespace halvo
