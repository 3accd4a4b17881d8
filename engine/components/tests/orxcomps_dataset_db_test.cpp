// The dataset bound to a session and a database, in both modes: reading
// t, row locks between two sessions, database uses and temporary
// databases, and the database closing its datasets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comps_fixture.h"
#include "orxcomps_blobstream.h"
#include "orxcomps_dataset.h"
#include "orxcomps_error.h"
#include "orxcursor.h"
#include "orxdbmgr.h"

namespace halvo::testing {
namespace {

// Runs in both modes through the instantiation at the end of the file; tests that count requests
// skip themselves in Local mode.
class DBDataSetTest : public CompsTest {
protected:
    // A further session, connected, whose row locks are not retried.
    std::unique_ptr<TORXSession> LockingSession(const std::string& name) {
        std::unique_ptr<TORXSession> session = NewSession(name);
        // Without retries a row held by another session is refused at once and the test does not
        // wait for it.
        session->SetRecordLockRetryCount(0);
        session->SetConnected(true);
        return session;
    }
};

// Opens table t of its database, on the primary key.
class TTable : public TORXDBDataSet {
public:
    explicit TTable(dbfw::Component* owner = nullptr) : TORXDBDataSet(owner) { SetDatabaseName("T"); }
    // Destroy is called here because tableName and the CreateCursor override are still in place in
    // this body, and no longer are in the base destructor.
    ~TTable() override { Destroy(); }
    // Read each time a cursor is created, so it has to be set before Open.
    std::string tableName = "t";

protected:
    // Opens the table through the bound database's manager, so Database() must already be set when
    // this runs. The holder's deleter gives the cursor back to the same manager, which must
    // therefore outlive it.
    TORXCursorHolder CreateCursor() override {
        TORXDatabaseManager* manager = Database()->DatabaseManager();
        TORXCursor* cursor = ConvertStrict([&] { return manager->OpenTable("", tableName, false, false); });
        return TORXCursorHolder(cursor, [manager](TORXCursor* made) { manager->FreeCursor(made); });
    }
};

std::int32_t Id(dbfw::DataSet& dataSet) { return dataSet.FieldByName("ID").AsInteger(); }

}  // namespace

TEST_P(DBDataSetTest, ReadsTheTableInKeyOrder) {
    TORXSession& s = Session();
    TORXDatabase& database = DatabaseOf(s);
    database.Open();
    // The rows go in from 25 down to 1, so that reading them as 1 to 25 proves key order and not
    // insertion order.
    for (int i = 25; i >= 1; --i)
        Execute(database, "INSERT INTO t (ID, Name) VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");
    TTable table(&s);
    table.SetSessionName(s.SessionName());
    table.Open();
    EXPECT_EQ(table.Database(), &database);
    // Opening the table takes a use of the database for its cursor; Close gives it back, after
    // which Database() is null.
    EXPECT_TRUE(table.UsesDatabase(TORXDBDataSet::kUseCursor));
    std::vector<std::int32_t> seen;
    for (table.First(); !table.Eof(); table.Next()) seen.push_back(Id(table));
    ASSERT_EQ(seen.size(), 25u);
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(seen.back(), 25);
    EXPECT_EQ(table.FieldByName("Name").DataType(), dbfw::ftString);
    EXPECT_EQ(table.FieldByName("Name").Size(), 20);
    // The loop ended on the last of 25 rows, so only 24 steps back are possible. The result is the
    // distance really moved, and the first row is reached.
    EXPECT_EQ(table.MoveBy(-100), -24);
    EXPECT_TRUE(table.Bof());
    table.Close();
    EXPECT_EQ(table.Database(), nullptr);
    // The database was opened by the test itself, so losing its last dataset does not close it.
    EXPECT_TRUE(database.Connected());
}

TEST_P(DBDataSetTest, CancelGivesTheRowLockBack) {
    TORXSession& s = Session();
    // The session from the fixture is set like the other one, so that either side is refused at
    // once.
    s.SetRecordLockRetryCount(0);
    TORXDatabase& mine = DatabaseOf(s);
    mine.Open();
    Execute(mine, "INSERT INTO t (ID, Name) VALUES (1, 'one')");
    std::unique_ptr<TORXSession> other = LockingSession("Other");
    // b is declared after the session that owns it and so is destroyed before it.
    TTable a(&s), b(other.get());
    a.SetSessionName(s.SessionName());
    b.SetSessionName(other->SessionName());
    a.Open();
    b.Open();
    a.Edit();
    a.FieldByName("Name").SetAsString("mine");
    // The lock is taken by a.Edit() and not first at Post, so the second editor is already refused
    // at its own Edit.
    EXPECT_EQ(Raised([&] { b.Edit(); }).code, 1005);
    a.Cancel();
    // The text set before Cancel is gone and the stored value shows again.
    EXPECT_EQ(a.FieldByName("Name").AsString(), "one");
    b.Edit();
    b.FieldByName("Name").SetAsString("theirs");
    b.Post();
    // A refused post, then cancelled, gives the lock back as well.
    a.Refresh();
    a.Edit();
    a.Cancel();
    // Succeeds only if a's second Cancel released the row, since b's session does not retry.
    b.Edit();
    b.Cancel();
}

TEST_P(DBDataSetTest, TemporaryDatabaseComesAndGoes) {
    TORXSession& s = Session();
    // No database component is made in this test, so opening the table makes a temporary one,
    // which is freed with its last use because connections are not kept.
    s.SetKeepConnections(false);
    {
        TTable table;
        table.SetSessionName(s.SessionName());
        table.Open();
        ASSERT_NE(table.Database(), nullptr);
        EXPECT_TRUE(table.Database()->Temporary());
        EXPECT_EQ(s.DatabaseCount(), 1);
        EXPECT_EQ(Raised([&] { table.SetDatabaseName("Other"); }).text,
                  "Cannot perform this operation on an open dataset");
        table.Close();
        EXPECT_EQ(s.DatabaseCount(), 0);
    }
    // The count was already 0 after Close, and destroying the closed table must not change it.
    EXPECT_EQ(s.DatabaseCount(), 0);
}

TEST_P(DBDataSetTest, DisconnectingTheDatabaseClosesItsDataSets) {
    TORXSession& s = Session();
    s.SetRecordLockRetryCount(0);
    TORXDatabase& database = DatabaseOf(s);
    database.Open();
    Execute(database, "INSERT INTO t (ID, Name) VALUES (1, 'one')");
    // The opening order matters: the database closes its datasets last first, so second is
    // expected before first.
    TTable first(&s), second(&s);
    first.SetSessionName(s.SessionName());
    second.SetSessionName(s.SessionName());
    first.Open();
    second.Open();
    std::vector<std::string> closed;
    first.BeforeClose = [&](dbfw::DataSet&) { closed.push_back("first"); };
    second.BeforeClose = [&](dbfw::DataSet&) { closed.push_back("second"); };
    // Leaves an edit and its row lock open when the database closes, to see that both are undone
    // without an error.
    first.Edit();
    first.FieldByName("Name").SetAsString("pending");
    database.Close();
    EXPECT_EQ(closed, (std::vector<std::string>{"second", "first"}));
    EXPECT_FALSE(first.Active());
    // The dataset lets go of the database too and keeps no pointer to it.
    EXPECT_EQ(first.Database(), nullptr);
    // The pending edit was cancelled and its lock given back.
    std::unique_ptr<TORXSession> other = LockingSession("Other");
    TTable theirs(other.get());
    theirs.SetSessionName(other->SessionName());
    theirs.Open();
    EXPECT_EQ(theirs.FieldByName("Name").AsString(), "one");
    // This session does not retry, so a lock left behind by first would raise here.
    EXPECT_FALSE(Raised([&] { theirs.Edit(); }).raised);
    theirs.Cancel();
}

TEST_P(DBDataSetTest, OpensOnASuppliedCursor) {
    TORXSession& s = Session();
    TORXDatabase& database = DatabaseOf(s);
    database.Open();
    Execute(database, "INSERT INTO t (ID, Name) VALUES (7, 'seven')");
    TTable table(&s);
    table.SetSessionName(s.SessionName());
    // The cursor comes from outside, so the use of the database that Open would take has to be
    // taken by hand first.
    table.UseDatabase(TORXDBDataSet::kUseCursor, true);
    TORXDatabaseManager* manager = database.DatabaseManager();
    // The holder passes the cursor over to the table together with the way to free it, so closing
    // the table releases it.
    table.OpenOnCursor(TORXCursorHolder(manager->OpenTable("", "t", false, false),
                                        [manager](TORXCursor* made) { manager->FreeCursor(made); }));
    EXPECT_TRUE(table.Active());
    EXPECT_EQ(Id(table), 7);
    table.Close();
    table.UseDatabase(TORXDBDataSet::kUseCursor, true);
    // A null cursor does not open the table but must still give up the use taken on the line
    // before, or the database would stay in use.
    table.OpenOnCursor(nullptr);
    EXPECT_FALSE(table.UsesDatabase(TORXDBDataSet::kUseCursor));
}

TEST_P(DBDataSetTest, ReadAheadFetchesTenRowsARequest) {
    if (!IsRemote()) GTEST_SKIP() << "row requests travel only in Remote mode";
    TORXSession& s = Session();
    s.SetRemoteTrace(true);
    // Next-row requests as they are sent (a reply carries its code).
    std::int32_t rowRequests = 0;
    s.OnRemoteTrace = [&](TORXSession&, const TORXRemoteTrace& trace) {
        if (trace.RequestCode == 212 && trace.ReplyCode == -1) ++rowRequests;
    };
    TORXDatabase& database = DatabaseOf(s);
    database.Open();
    for (int i = 25; i >= 1; --i)
        Execute(database, "INSERT INTO t (ID, Name) VALUES (" + std::to_string(i) + ", 'n')");
    TTable table(&s);
    table.SetSessionName(s.SessionName());
    table.Open();
    // Opening may fetch rows as well, so the count starts again just before the loop.
    rowRequests = 0;
    std::int32_t rows = 0;
    for (table.First(); !table.Eof(); table.Next()) ++rows;
    EXPECT_EQ(rows, 25);
    // At ten rows a request, two requests would bring only 20 of the 25 rows, so three are needed,
    // and no fourth is sent to find the end.
    EXPECT_EQ(rowRequests, 3);
}

TEST_P(DBDataSetTest, AReadStreamOnAnUnchangedFieldReleasesItsData) {
    if (!IsRemote()) GTEST_SKIP() << "BLOB reads travel only in Remote mode";
    TORXSession& s = Session();
    s.SetRemoteTrace(true);
    std::int32_t blobReads = 0;
    s.OnRemoteTrace = [&](TORXSession&, const TORXRemoteTrace& trace) {
        if (trace.RequestCode == 190 && trace.ReplyCode == -1) ++blobReads;
    };
    TORXDatabase& database = DatabaseOf(s);
    database.Open();
    Execute(database, "CREATE TABLE b (ID INTEGER PRIMARY KEY, pic BLOB)");
    TTable table(&s);
    table.tableName = "b";
    table.SetSessionName(s.SessionName());
    table.Open();
    table.Append();
    table.FieldByName("ID").SetAsInteger(1);
    // The cast to a reference throws std::bad_cast if the column did not become a BLOB field,
    // which fails the test clearly. The value is 1000 bytes.
    dynamic_cast<dbfw::BlobField&>(table.FieldByName("pic")).SetAsBytes(TORXBytes(1000, 7));
    table.Post();
    // Closed and opened again so that the field is unchanged and its data has to come from the
    // server, not from the edit just posted.
    table.Close();
    table.Open();
    blobReads = 0;
    // Each round builds and destroys its own reader. The second has to fetch the data again,
    // because the first released it at its end: two readers make two reads, where kept data would
    // give one.
    for (int i = 0; i < 2; ++i) {
        TORXBlobStream reader(table.FieldByName("pic"), dbfw::bmRead);
        EXPECT_EQ(reader.GetSize(), 1000);
    }
    EXPECT_EQ(blobReads, 2);
}

TEST_P(DBDataSetTest, AFailedOpenLeavesNothingHeld) {
    TORXSession& s = Session();
    TORXDatabase& database = DatabaseOf(s);
    database.Open();
    // The database itself still opens, so the failure comes late, when the cursor is made, after
    // the table has already taken its use of the database.
    Execute(database, "DROP TABLE t");
    TTable table(&s);
    table.SetSessionName(s.SessionName());
    EXPECT_TRUE(Raised([&] { table.Open(); }).raised);
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.Database(), nullptr);
    EXPECT_EQ(table.FieldCount(), 0);
    // The use taken during the failed open has been given back, while the database stays connected
    // because the test opened it.
    EXPECT_EQ(database.UseCount(), 0);
    EXPECT_TRUE(database.Connected());
    TTable nowhere(&s);
    nowhere.SetSessionName(s.SessionName());
    nowhere.SetDatabaseName("");
    EXPECT_TRUE(Raised([&] { nowhere.Open(); }).raised);
    EXPECT_EQ(nowhere.Database(), nullptr);
}

INSTANTIATE_COMPS_TEST(DBDataSetTest);

}  // namespace halvo::testing
