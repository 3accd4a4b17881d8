// Cursor streams and cached updates through a real server on 127.0.0.1:
// the bytes of a remote save against a local one, streams crossing in both
// directions, and a client cache whose edits travel only with the apply.
#include <gtest/gtest.h>

#include <string>

#include "orxcachedupdates.h"
#include "orxlocal_cursor.h"
#include "orxlocaldb.h"
#include "orxremote_cursor_fixture.h"

namespace halvo::testing {
namespace {

// Takes the whole content whatever the stream's current position, and the explicit size keeps zero
// bytes, so two saves can be compared byte for byte.
std::string Bytes(const TORXMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), s.Size()); }

class RemoteCachedUpdatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = f.OpenDatabase();
        ASSERT_NE(db, nullptr);
        // Twice is worked out by the server from Qty, so the rows below start with 20 and 40. A
        // changed Twice later proves that an edit reached the server's table.
        RemoteCursorFixture::Run(*db, "CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Qty INTEGER, "
                                      "Twice INTEGER GENERATED ALWAYS AS (Qty * 2))");
        RemoteCursorFixture::Run(*db, "INSERT INTO Orders (ID, Qty) VALUES (1, 10), (2, 20)");
        // Opening the database and creating the table have sent requests too. Dropping them lets
        // the tests compare exact counts.
        f.sent.clear();
    }
    void TearDown() override {
        // A test that ends the session itself sets db to null first, and then there is nothing
        // left to close here.
        if (db != nullptr) f.session->CloseDatabase(db);
    }

    // The server side's own save of the table, through a local cursor of
    // the client's server session.
    std::string LocalSave(const std::string& table) {
        std::string bytes;
        // The server session stays locked while the lambda runs, so the database and cursor are
        // opened and given back inside it and only the copied bytes leave.
        f.OnServerSession([&](TORXServerSessionManager& s) {
            auto* local = static_cast<TORXLocalDatabaseManager*>(s.OpenDatabase("Sales", 1));
            TORXCursor* cursor = local->OpenTable("", table, false, false);
            TORXMemoryStream out;
            cursor->SaveToStream(out);
            bytes = Bytes(out);
            local->FreeCursor(cursor);
            // CloseDatabase takes a reference to a base class pointer, which a pointer to the
            // derived class cannot bind to, hence the extra variable.
            TORXDatabaseManager* opened = local;
            s.CloseDatabase(opened);
        });
        return bytes;
    }
    // The named column of the first row the query returns, or -1 when it
    // returns none.
    std::int32_t RemoteValue(const std::string& sql, const std::string& column) {
        TORXStatementManager* statement = db->PrepareStatement(sql);
        TORXCursor* result = statement->Execute();
        // The lambda runs on the spot and reads the row only when there is one. The value is
        // copied out before the cursor and then its statement are freed.
        const std::int32_t value = result->GetRowCount() > 0 ? [&] {
            auto row = result->NewRow();
            result->First();
            result->GetCurrentRow(*row, false);
            return row->RowValues()[result->Columns().FindColumn(column)->ListIndex()].GetAsInteger();
        }()
                                                              : -1;
        db->FreeCursor(result);
        db->FreeStatement(statement);
        return value;
    }
    std::int32_t SentTotal() {
        std::int32_t total = 0;
        for (const auto& [code, count] : f.sent) total += count;
        return total;
    }
    // The number of recorded changes is taken from the integer at the start of the saved stream.
    // Without the rewind the read would begin where the saving left off.
    std::int32_t Recorded(TORXCursor& cache) {
        TORXMemoryStream changes;
        f.session->CachedUpdatesManager().SaveCachedChanges(cache, changes, true);
        changes.SetCurrentPosition(0);
        return changes.ReadInt32();
    }
    // ASSERT_TRUE needs a function that returns void. On a missing key it leaves this helper only,
    // and the calling test goes on with the failure noted.
    static void SetQty(TORXCursor& cache, std::int32_t id, std::int32_t qty) {
        TORXContainedCursorKeyValues key(cache);
        key.GetValue(0)->SetAsInteger(id);
        ASSERT_TRUE(cache.FindKey(key, false, false));
        auto row = cache.NewRow();
        cache.GetCurrentRow(*row, true);
        TORXRowValue& v = row->RowValues().RowValue(cache.Columns().FindColumn("Qty")->ListIndex());
        v.SetAsInteger(qty);
        v.SetModified(true);
        cache.UpdateRow(*row);
    }

    RemoteCursorFixture f;
    TORXDatabaseManager* db = nullptr;
};

TEST_F(RemoteCachedUpdatesTest, StreamsCrossBetweenRemoteAndLocalCursors) {
    TORXCursor* people = db->OpenTable("", "People", false, false);
    TORXMemoryStream remote;
    people->SaveToStream(remote);
    EXPECT_EQ(f.Sent(241), 1);
    // One request carries the table over, and the bytes must equal the server's own save, so
    // either side can load what the other has written.
    EXPECT_EQ(Bytes(remote), LocalSave("People"));

    // Saved on the server's side, loaded through a remote cursor.
    RemoteCursorFixture::Run(*db, "CREATE TABLE Copy (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Photo BLOB)");
    TORXMemoryStream local;
    const std::string bytes = LocalSave("People");
    local.WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    // Loading reads from the current position, which the write above left at the end.
    local.SetCurrentPosition(0);
    TORXCursor* copy = db->OpenTable("", "Copy", false, false);
    copy->LoadFromStream(local);
    EXPECT_EQ(f.Sent(240), 1);
    EXPECT_EQ(copy->GetRowCount(), RemoteCursorFixture::kRows);
    db->FreeCursor(copy);
    db->FreeCursor(people);
}

TEST_F(RemoteCachedUpdatesTest, EditsOfTheCacheTravelWithTheApplyOnly) {
    TORXCursor* orders = db->OpenTable("", "Orders", false, false);
    f.sent.clear();
    TORXCursor* cache = orders->StartCachedUpdates();
    ASSERT_NE(cache, nullptr);
    // Filling the cache costs one 241 request, the same one that saves a cursor to a stream. It is
    // the only request up to the apply.
    EXPECT_EQ(f.Sent(241), 1);
    EXPECT_EQ(SentTotal(), 1);
    EXPECT_EQ(cache->GetRowCount(), 2);
    SetQty(*cache, 2, 25);
    EXPECT_EQ(SentTotal(), 1) << "the cache is edited on the client";
    orders->ApplyCachedUpdates(false);
    EXPECT_EQ(f.Sent(243), 1);
    EXPECT_EQ(Recorded(*cache), 0);
    // Setting Qty of row 2 to 25 makes its Twice 50, while row 1 was not edited and must still
    // give 20.
    EXPECT_EQ(RemoteValue("SELECT ID, Qty FROM Orders WHERE ID = 2", "Qty"), 25);
    EXPECT_EQ(RemoteValue("SELECT ID, Twice FROM Orders WHERE ID = 2", "Twice"), 50);
    EXPECT_EQ(RemoteValue("SELECT ID, Twice FROM Orders WHERE ID = 1", "Twice"), 20);
    // The queries above have sent requests of their own, so a new starting count is needed before
    // checking that an edit and its cancelling send nothing.
    const std::int32_t before = SentTotal();
    SetQty(*cache, 1, 11);
    orders->CancelCachedUpdates();
    EXPECT_EQ(SentTotal(), before);
    // The cache is used again after the apply and after the cancel, so neither may free it. They
    // just leave it with no recorded changes.
    EXPECT_EQ(Recorded(*cache), 0);
    db->FreeCursor(orders);
}

TEST_F(RemoteCachedUpdatesTest, ARefusedApplyKeepsTheChanges) {
    TORXCursor* orders = db->OpenTable("", "Orders", false, false);
    TORXCursor* cache = orders->StartCachedUpdates();
    auto row = cache->NewRow();
    cache->InitializeRow(*row);
    row->RowValues().RowValue(cache->Columns().FindColumn("ID")->ListIndex()).SetAsInteger(3);
    row->RowValues().RowValue(cache->Columns().FindColumn("ID")->ListIndex()).SetModified(true);
    // The insert goes into the cache alone, which is why the server can still accept another row
    // with ID 3 afterwards.
    cache->InsertRow(*row);
    // Meanwhile the key is taken on the server.
    RemoteCursorFixture::Run(*db, "INSERT INTO Orders (ID, Qty) VALUES (3, 30)");
    const std::int32_t recorded = Recorded(*cache);
    ASSERT_GT(recorded, 0);
    // Stays 0 if the apply raises nothing, so the check below covers both a missing error and an
    // error without a code.
    std::int32_t code = 0;
    try {
        orders->ApplyCachedUpdates(false);
    } catch (const EORXException& e) {
        code = e.ErrorCode();
    }
    EXPECT_NE(code, 0);
    EXPECT_EQ(RemoteValue("SELECT ID, Qty FROM Orders WHERE ID = 3", "Qty"), 30);
    // The refused apply must leave the server's row at 30 and the recorded count as it was, so the
    // user can still correct the changes and apply again.
    EXPECT_EQ(Recorded(*cache), recorded);
    db->FreeCursor(orders);
}

TEST_F(RemoteCachedUpdatesTest, TheSessionDisconnectsWithACacheOpen) {
    TORXCursor* orders = db->OpenTable("", "Orders", false, false);
    orders->StartCachedUpdates();
    TORXCachedUpdatesManager& caches = f.session->CachedUpdatesManager();
    ASSERT_EQ(caches.CacheCount(), 1);
    // Read while connected, since the lookup on the server needs the ID after the client has gone.
    const std::int32_t id = f.session->ServerSessionID();
    // Whether the server's session of the client still has its connection.
    auto serverConnected = [&] {
        for (const TORXServerSessionInfo& info : f.server.f.engine->GetServerSessions())
            if (info.ID == id) return info.Connected;
        // A session that has disappeared from the list counts as not connected, so the wait below
        // ends in either case.
        return false;
    };
    ASSERT_TRUE(serverConnected());
    // Disconnecting ends the session with its database still open, so the pointer is dropped to
    // keep TearDown from using it.
    db = nullptr;
    EXPECT_NO_THROW(f.session->Disconnect());
    // The cache went with the session, and the server saw its connection end.
    EXPECT_EQ(caches.CacheCount(), 0);
    EXPECT_FALSE(caches.Started());
    // The server notices the end of the connection on its own thread, some time after Disconnect
    // returns, so the state is polled rather than checked once.
    EXPECT_TRUE(WaitUntil([&] { return !serverConnected(); }));
}

}  // namespace
}  // namespace halvo::testing
