// The remote cursor against peers of older versions, against a server whose
// replies are corrupt or lost, and against rows other sessions hold.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "orxremote_cursor_fixture.h"

namespace halvo::testing {
namespace {

struct Walk {
    std::vector<std::int32_t> Ids;
    bool Refreshed = false;
    // True when the query for IDs below 3 returned two rows, which are IDs 1 and 2.
    bool Inserted = false;
};

// What every client does whatever its server: a table, a scan, row editing,
// a statement with parameters and a transaction.
Walk RunEverything(RemoteCursorFixture& f) {
    Walk w;
    TORXDatabaseManager* db = f.OpenDatabase();
    auto* people = static_cast<TORXRemoteCursor*>(db->OpenTable("", "People", false, false));
    // A read-ahead of 4 makes the 25 rows arrive in several blocks, so the row blocks of every
    // version are read more than once.
    people->SetReadAheadRowCount(4);
    for (people->First(); !people->IsEOF(); people->Next()) w.Ids.push_back(IdOf(*people));
    w.Refreshed = people->Refresh();

    auto row = people->NewRow();
    // The refresh follows a complete scan, which left the cursor at EOF. It needs a current row
    // again before one can be read and locked.
    people->First();
    people->GetCurrentRow(*row, false);
    people->LockRow(*row, -1, -1);
    people->UnlockRow(*row);
    auto fresh = people->NewRow();
    people->InitializeRow(*fresh);
    people->CancelRow(*fresh);

    TORXStatementManager* select = db->PrepareStatement("SELECT ID FROM People WHERE ID < ?");
    select->Params()[0].SetAsInteger(3);
    TORXCursor* result = select->Execute();
    if (result != nullptr) {
        w.Inserted = result->GetRowCount() == 2;
        db->FreeCursor(result);
    }
    db->StartTransaction({"People"}, 100);
    // The transaction is rolled back without any change, so it exercises the requests and leaves
    // the table as it was.
    db->RollbackTransaction();
    f.session->CloseDatabase(db);
    return w;
}

TEST(RemoteCursorPeersTest, GatedFieldsFollowThePeersVersion) {
    for (const std::int64_t version : {10100, 10200, 10300, 10500, 20000, 20200, 20300, 20500}) {
        RemoteCursorFixture f(version);
        const Walk w = RunEverything(f);
        // The version is streamed into each message because one loop covers them all. With 10300,
        // for instance, 233 is sent once, 238 not at all and 231 twice; with 10500 each of the
        // three is sent once.
        EXPECT_EQ(w.Ids.size(), static_cast<std::size_t>(RemoteCursorFixture::kRows)) << version;
        // Older servers send no refresh result: the client takes True. Newer
        // ones say whether anything changed (nothing did).
        EXPECT_EQ(w.Refreshed, version < 20100) << version;
        EXPECT_TRUE(w.Inserted) << version;
        // 233 from 1.03; 238 from 1.04, 231 in its place before.
        EXPECT_EQ(f.Sent(233), version >= 10300 ? 1 : 0) << version;
        EXPECT_EQ(f.Sent(238), version >= 10400 ? 1 : 0) << version;
        EXPECT_EQ(f.Sent(231), version >= 10400 ? 1 : 2) << version;
    }
}

// The replaced handler answers with a block length n. With 7 the announced bytes are all there but
// make no valid block, with 1000 far fewer follow than announced, and with 0 the block is empty
// and must be accepted. The last case shows that the handler's reply is otherwise well formed.
TEST(RemoteCursorPeersTest, ACorruptRowBlockClosesTheConnection) {
    for (const auto& [n, offset] : std::vector<std::pair<std::int32_t, std::int32_t>>{{7, 0}, {1000, 0}, {0, 0}}) {
        const bool corrupt = n != 0;
        // The names come from a structured binding, which a lambda cannot capture directly before
        // C++20, so they are copied into variables of its own.
        RemoteCursorFixture f(ProtocolVersion, [n = n, offset = offset](TORXServerEngineManager& engine) {
            engine.RegisterRequestHandler(rq::FirstRow, [n, offset](TORXServerThread& thread,
                                                                    TORXServerSessionManager*) {
                thread.Comms().BeginMessage(0);
                TORXMemoryStream& out = thread.CurrentStream();
                WriteCursorStateBlock(out, TORXCursorState{0, false, 0, false, 25, 25});
                out.WriteBoolean(false);
                out.WriteBoolean(false);
                out.WriteInt32(n);
                // At most seven bytes are written whatever n says, so for 1000 the reply ends long
                // before the announced length.
                for (std::int32_t i = 0; i < std::min(n, 7); ++i) out.WriteByte(1);
                out.WriteInt32(offset);
                thread.Comms().FinishMessage();
                return true;
            });
        });
        TORXDatabaseManager* db = f.OpenDatabase();
        TORXCursor* people = db->OpenTable("", "People", false, false);
        if (corrupt) {
            try {
                people->First();
                ADD_FAILURE() << n;
            } catch (const EORXException& e) {
                EXPECT_EQ(e.ErrorCode(), 1101);
                EXPECT_NE(e.ErrorMessage().find("The stream size received is invalid"), std::string::npos)
                    << e.ErrorMessage();
            }
            // After a bad length the client can't tell where the next reply begins, so it must
            // give up the connection rather than read on.
            EXPECT_FALSE(f.session->IsConnected());
        } else {
            people->First();
            EXPECT_EQ(people->GetCurrentRowNumber(), 0);
        }
        f.session->CloseDatabase(db);
    }
}

TEST(RemoteCursorPeersTest, AnInsertWhoseReplyIsLostIsNotSentAgain) {
    // The reply of the next statement run after arming is lost with its
    // connection.
    auto armed = std::make_shared<std::atomic<bool>>(false);
    RemoteCursorFixture f(ProtocolVersion, [armed](TORXServerEngineManager& engine) {
        // The original is copied before the registration below replaces it, so that the new
        // handler can pass its work on.
        const TORXRequestHandler real = *engine.FindRequestHandler(rq::ExecuteStatement);
        engine.RegisterRequestHandler(rq::ExecuteStatement,
                                      [real, armed](TORXServerThread& thread, TORXServerSessionManager* session) {
            // The statement is carried out first and the connection closed afterwards, so the row
            // exists although the client sees a failure. The exchange disarms the flag in the same
            // step, so one reply is lost and later statements work again.
            const bool result = real(thread, session);
            if (armed->exchange(false)) thread.CloseClientConnection();
            return result;
        });
    });
    TORXDatabaseManager* db = f.OpenDatabase();
    // Both statements are prepared, and the count run once, before the flag is set, so the insert
    // is the statement that loses its reply.
    TORXStatementManager* insert = db->PrepareStatement("INSERT INTO People (ID, Name) VALUES (500, 'once')");
    TORXStatementManager* count = db->PrepareStatement("SELECT ID FROM People WHERE ID = 500");
    TORXCursor* before = count->Execute();
    EXPECT_EQ(before->GetRowCount(), 0);
    db->FreeCursor(before);
    armed->store(true);
    try {
        insert->Execute();
        ADD_FAILURE();
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 1101);
        EXPECT_NE(e.ErrorMessage().find("The request may have been carried out"), std::string::npos)
            << e.ErrorMessage();
    }
    // The same prepared statement is used after the loss, so the client must have restored its
    // connection. ID is the primary key and a second insert would be refused anyway, which is why
    // the error text above matters as well as the single row.
    TORXCursor* after = count->Execute();
    EXPECT_EQ(after->GetRowCount(), 1);
    db->FreeCursor(after);
    f.session->CloseDatabase(db);
}

TEST(RemoteCursorPeersTest, ARowAnotherSessionHoldsCannotBeLocked) {
    RemoteCursorFixture f;
    TORXDatabaseManager* db = f.OpenDatabase();
    TORXCursor* people = db->OpenTable("", "People", false, false);
    people->First();

    // A local session in the server's engine plays the other user. It holds row 1 before the
    // remote cursor, standing on the same row, tries to lock it.
    TORXLocalSessionManager& other = f.server.f.Local("Holder");
    other.Login("HalvoAdmin", f.server.f.AdminPassword());
    TORXDatabaseManager* local = other.OpenDatabase("Sales", 1);
    TORXCursor* held = local->OpenTable("", "People", false, false);
    held->First();
    auto heldRow = held->NewRow();
    held->GetCurrentRow(*heldRow, false);
    held->LockRow(*heldRow, -1, -1);

    auto row = people->NewRow();
    try {
        // The second argument asks for the row locked, and a lock held elsewhere must come back as
        // error 1005.
        people->GetCurrentRow(*row, true);
        ADD_FAILURE();
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 1005) << e.ErrorMessage();
    }
    held->UnlockRow(*heldRow);
    // The same call succeeds once the holder lets go, so the earlier refusal was due to the lock
    // and left the cursor usable.
    EXPECT_NO_THROW(people->GetCurrentRow(*row, true));
    local->FreeCursor(held);
    other.CloseDatabase(local);
    f.session->CloseDatabase(db);
}

}  // namespace
}  // namespace halvo::testing
