// The remote cursor and database against an in-process server: opening
// tables, the row cache and its requests, positioning, editing with BLOBs,
// statements, transactions and frees.
#include <gtest/gtest.h>

#include "orxremote_cursor_fixture.h"

namespace halvo::testing {
namespace {

class RemoteCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = f.OpenDatabase();
        ASSERT_NE(db, nullptr);
        // SetReadAheadRowCount is needed by the tests, so the cursor is kept as its remote type.
        // The cast is unchecked and relies on the database belonging to a remote session.
        people = static_cast<TORXRemoteCursor*>(db->OpenTable("", "People", false, false));
        // Counts start here, after the database and table have been opened, so the tests can
        // compare exact numbers.
        f.sent.clear();
    }
    void TearDown() override {
        // Closing the database also frees the cursor and anything else a test left open. It is
        // skipped when a test has closed the database itself, which sets the pointer to null.
        if (db != nullptr) f.session->CloseDatabase(db);
    }

    // Scans from First to EOF; the IDs seen.
    std::vector<std::int32_t> Scan(std::int32_t readAhead) {
        // The block size is set before First, so the whole scan runs with it.
        people->SetReadAheadRowCount(readAhead);
        std::vector<std::int32_t> ids;
        for (people->First(); !people->IsEOF(); people->Next()) ids.push_back(IdOf(*people));
        return ids;
    }

    // Both ends are included: Ids(5, 9) gives five values.
    static std::vector<std::int32_t> Ids(std::int32_t first, std::int32_t last) {
        std::vector<std::int32_t> ids;
        for (std::int32_t i = first; i <= last; ++i) ids.push_back(i);
        return ids;
    }

    RemoteCursorFixture f;
    TORXDatabaseManager* db = nullptr;
    TORXRemoteCursor* people = nullptr;
};

TEST_F(RemoteCursorTest, OpenTableMakesACursorWithTheServersDefinitions) {
    EXPECT_EQ(people->GetActiveIndex(), 0);
    EXPECT_EQ(people->GetRowCount(), RemoteCursorFixture::kRows);
    EXPECT_NE(people->Columns().FindColumn("Photo"), nullptr);
    EXPECT_NE(people->GetRangeStartKey(), nullptr) << "the first state block builds the holders for index 0";

    // A name qualified with its schema must find the same table as the plain name.
    TORXCursor* qualified = db->OpenTable("", "Default.People", false, true);
    EXPECT_EQ(qualified->GetRowCount(), RemoteCursorFixture::kRows);
    db->FreeCursor(qualified);

    // The slot count is compared across a failed open to show that the client does not keep a slot
    // for a cursor the server refused to make.
    const std::int32_t before = f.session->Cursors().HighestSlotCount();
    try {
        db->OpenTable("", "Nobody", false, false);
        ADD_FAILURE();
    } catch (const EORXException& e) {
        EXPECT_NE(e.ErrorCode(), 0);
    }
    EXPECT_EQ(f.session->Cursors().HighestSlotCount(), before);
}

TEST_F(RemoteCursorTest, ReadAheadOneSendsOneRequestPerStep) {
    EXPECT_EQ(Scan(1), Ids(1, RemoteCursorFixture::kRows));
    EXPECT_EQ(f.Sent(210), 1);
    // The loop calls Next 25 times: 24 steps lead from row 1 to row 25 and one more finds the end.
    // With a read-ahead of 1 each of them costs a request.
    EXPECT_EQ(f.Sent(212), RemoteCursorFixture::kRows);
}

TEST_F(RemoteCursorTest, ReadAheadTenScansInThreeRequests) {
    EXPECT_EQ(Scan(10), Ids(1, RemoteCursorFixture::kRows));
    // The same 25 rows need three requests instead of the 25 that single steps take.
    EXPECT_EQ(f.Sent(212), 3);
}

TEST_F(RemoteCursorTest, PriorStepsAfterLastStayInTheCache) {
    people->SetReadAheadRowCount(10);
    people->Last();
    EXPECT_EQ(IdOf(*people), 25);
    // Last brings a block of ten rows, 25 down to 16. The nine steps back to 16 are answered from
    // it, and the tenth, to row 15, is the first to send a 213.
    for (std::int32_t id = 24; id >= 16; --id) {
        people->Prior();
        EXPECT_EQ(IdOf(*people), id);
    }
    EXPECT_EQ(f.Sent(213), 0);
    people->Prior();
    EXPECT_EQ(IdOf(*people), 15);
    EXPECT_EQ(f.Sent(213), 1);
}

TEST_F(RemoteCursorTest, PositioningFindsTheSameRowsAsTheServer) {
    people->SetReadAheadRowCount(5);
    auto key = std::make_unique<TORXContainedCursorKeyValues>(*people);
    key->GetValue(0)->SetAsInteger(7);
    EXPECT_TRUE(people->FindKey(*key, false, false));
    EXPECT_EQ(IdOf(*people), 7);
    // The key object is reused with a value that no row has, so the search must report false
    // rather than settle on a neighbouring row.
    key->GetValue(0)->SetAsInteger(700);
    EXPECT_FALSE(people->FindKey(*key, false, false));

    std::unique_ptr<TORXMappedCursorColumns> columns = people->ParseColumnList("Name");
    TORXContainedCursorColumnValues values(*columns);
    // The fixture names its rows "n" plus the ID, so finding "n12" by name must land on ID 12.
    values.GetValue(0)->SetAsString("n12");
    EXPECT_TRUE(people->LocateRow(*columns, values, false, 0));
    EXPECT_EQ(IdOf(*people), 12);

    auto start = std::make_unique<TORXContainedCursorKeyValues>(*people);
    auto end = std::make_unique<TORXContainedCursorKeyValues>(*people);
    start->GetValue(0)->SetAsInteger(5);
    end->GetValue(0)->SetAsInteger(9);
    // The range includes both end keys. The scan that follows uses blocks of two, so it has to
    // stop at 9 inside the third block and not run on to 10.
    people->SetRange(*start, *end);
    EXPECT_TRUE(people->HasRange());
    EXPECT_EQ(Scan(2), Ids(5, 9));
    people->CancelRange();
    EXPECT_FALSE(people->HasRange());
    // Cancelling must also empty the two key holders. Otherwise the values 5 and 9 would remain
    // visible after the range is gone.
    EXPECT_TRUE(people->GetRangeStartKey()->GetValue(0)->IsNull());
    EXPECT_TRUE(people->GetRangeEndKey()->GetValue(0)->IsNull());

    people->SetToSequenceNumber(3);
    people->SetActiveIndex(0);
    EXPECT_EQ(people->GetActiveIndex(), 0);
}

TEST_F(RemoteCursorTest, FiltersGoThroughTheirServerHandles) {
    // The number returned is the handle by which the filter is switched on and dropped. Creating
    // it has no effect on the rows until ActivateFilter is called.
    const std::int32_t filter = people->CreateFilter("ID > 20", 4);
    people->ActivateFilter(filter);
    EXPECT_TRUE(people->IsFiltered());
    EXPECT_EQ(Scan(3), Ids(21, 25));
    // The filter is dropped while active. Using its handle again must give the filter error and
    // not act on some other filter.
    people->DropFilter(filter);
    try {
        people->ActivateFilter(filter);
        ADD_FAILURE();
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 1001);
        EXPECT_EQ(e.ErrorMessage(), "A filter error occurred (Filter not found)");
    }
}

TEST_F(RemoteCursorTest, InsertCarriesItsBlobAndReadsItBack) {
    auto row = people->NewRow();
    people->InitializeRow(*row);
    TORXCursorRowValues& values = row->RowValues();
    TORXColumns& columns = people->Columns();
    values[columns.FindColumn("ID")->ListIndex()].SetAsInteger(100);
    values[columns.FindColumn("Name")->ListIndex()].SetAsString("blob");
    TORXBytes photo(1 << 20);
    // The product repeats every 256 bytes and the shifted part adds one every 2048 bytes, so
    // neighbouring 2 KiB pieces differ. A piece that is swapped or sent twice would show in the
    // comparison.
    for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<std::uint8_t>(i * 7 + (i >> 11));
    TORXRowValue& blob = values.RowValue(columns.FindColumn("Photo")->ListIndex());
    blob.SetAsBytes(photo);
    // Every value is marked as modified so that the insert covers the whole row, including the
    // BLOB.
    for (std::int32_t i = 0; i < values.GetCount(); ++i) values.RowValue(i).SetModified(true);
    people->InsertRow(*row);
    EXPECT_EQ(people->GetRowCount(), RemoteCursorFixture::kRows + 1);

    auto key = std::make_unique<TORXContainedCursorKeyValues>(*people);
    key->GetValue(0)->SetAsInteger(100);
    ASSERT_TRUE(people->FindKey(*key, false, false));
    auto read = people->NewRow();
    people->GetCurrentRow(*read, false);
    // The row read above is asked for its BLOB here, and this must deliver all 1,048,576 bytes.
    TORXMemoryStream* data = read->RowValues().RowValue(columns.FindColumn("Photo")->ListIndex()).GetBlobStream();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->Size(), static_cast<std::int32_t>(photo.size()));
    EXPECT_TRUE(std::equal(photo.begin(), photo.end(), data->Memory()));
    // One 190 request is counted for the whole megabyte.
    EXPECT_EQ(f.Sent(190), 1);
}

// The large-value length of a row from the server sizes nothing on the
// client: the value is what the ReadBlob reply holds.
TEST_F(RemoteCursorTest, ARowsBlobLengthSizesNothingOnTheClient) {
    TORXColumns& columns = people->Columns();
    const std::int32_t photoIndex = columns.FindColumn("Photo")->ListIndex();
    auto row = people->NewRow();
    people->InitializeRow(*row);
    TORXCursorRowValues& values = row->RowValues();
    values[columns.FindColumn("ID")->ListIndex()].SetAsInteger(101);
    const TORXBytes photo{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    values.RowValue(photoIndex).SetAsBytes(photo);
    for (std::int32_t i = 0; i < values.GetCount(); ++i) values.RowValue(i).SetModified(true);
    people->InsertRow(*row);
    auto key = std::make_unique<TORXContainedCursorKeyValues>(*people);
    key->GetValue(0)->SetAsInteger(101);
    ASSERT_TRUE(people->FindKey(*key, false, false));
    for (std::int32_t length : {1 << 30, 2147483647}) {
        SCOPED_TRACE(length);
        // A new row is read in each pass, so the BLOB fetched for the first length can't answer
        // for the second.
        auto read = people->NewRow();
        people->GetCurrentRow(*read, false);
        TORXRowValue& value = read->RowValues().RowValue(photoIndex);
        // The length is overwritten with one gigabyte, then with the largest 32-bit value, while
        // the stored BLOB has 10 bytes. The stream must still come back with those 10 bytes.
        value.SetBlobLength(length);
        TORXMemoryStream* data = value.GetBlobStream();
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data->Size(), 10);
        EXPECT_TRUE(std::equal(photo.begin(), photo.end(), data->Memory()));
        // The size alone would not show an oversized buffer, so the capacity is checked too. A
        // buffer sized from the row's length would be far above 64 KiB.
        EXPECT_LT(data->Capacity(), 64 * 1024);
    }
}

TEST_F(RemoteCursorTest, StatementsGiveCursorsOrRowCounts) {
    TORXStatementManager* select = db->PrepareStatement("SELECT ID, Name FROM People WHERE ID > ?");
    select->Params()[0].SetAsInteger(22);
    TORXCursor* result = select->Execute();
    ASSERT_NE(result, nullptr);
    // IDs 23, 24 and 25 lie above 22, which gives three rows.
    EXPECT_EQ(result->GetRowCount(), 3);
    result->First();
    EXPECT_EQ(IdOf(*result), 23);
    db->FreeCursor(result);

    TORXStatementManager* update = db->PrepareStatement("UPDATE People SET Name = 'x' WHERE ID <= 4");
    // A statement without a result set returns null instead of a cursor, so callers must test the
    // pointer before freeing it. The number of changed rows is read from the statement, here IDs 1
    // to 4.
    EXPECT_EQ(update->Execute(), nullptr);
    EXPECT_EQ(update->GetRowsAffected(), 4);
    // The plan has to be requested before Execute, and it is read from the statement afterwards.
    update->SetRequestPlan(true);
    update->Execute();
    EXPECT_FALSE(update->GetPlan().empty());
    db->FreeStatement(update);
    db->FreeStatement(select);
}

TEST_F(RemoteCursorTest, RollbackRestoresAndCommitShowsTheRows) {
    RemoteCursorFixture::Run(*db, "CREATE TABLE Other (ID INTEGER PRIMARY KEY)");
    db->StartTransaction({"People", "Other"}, -1);
    RemoteCursorFixture::Run(*db, "DELETE FROM People WHERE ID > 20");
    RemoteCursorFixture::Run(*db, "INSERT INTO Other (ID) VALUES (1)");
    db->RollbackTransaction();
    // The cursor may hold rows and counts from before, so it is refreshed before its row count is
    // compared.
    people->Refresh();
    EXPECT_EQ(people->GetRowCount(), RemoteCursorFixture::kRows);

    db->StartTransaction({"People"}, -1);
    RemoteCursorFixture::Run(*db, "DELETE FROM People WHERE ID > 20");
    // Force False and keep True: the server still flushes and ends it.
    db->CommitTransaction(false, true);
    TORXLocalSessionManager& other = f.server.f.Local("Other");
    other.Login("HalvoAdmin", f.server.f.AdminPassword());
    TORXDatabaseManager* local = other.OpenDatabase("Sales", 1);
    TORXCursor* seen = local->OpenTable("", "People", false, false);
    // Counting from a separate local session shows that the delete of IDs 21 to 25 was really
    // committed and is not just visible to the session that made it.
    EXPECT_EQ(seen->GetRowCount(), 20);
    local->FreeCursor(seen);
    other.CloseDatabase(local);
    // Starting another transaction on the same table shows that the committed one has ended.
    db->StartTransaction({"People"}, -1);
    db->RollbackTransaction();
}

TEST_F(RemoteCursorTest, CloseDatabaseEmptiesTheServersTables) {
    // The statement and the cursor are left open on purpose. Closing the database has to free
    // them, along with the cursor from SetUp.
    db->PrepareStatement("SELECT ID FROM People");
    db->OpenTable("", "People", false, true);
    f.session->CloseDatabase(db);
    EXPECT_EQ(db, nullptr);
    // A handle of 0 starts the walk at the beginning, so a false result from the first call means
    // that the table is empty.
    std::int32_t h = 0;
    TORXHandleObject* object = nullptr;
    EXPECT_FALSE(f.session->Cursors().NextObject(h, object));
    h = 0;
    EXPECT_FALSE(f.session->Statements().NextObject(h, object));
    // The same check on the server's session shows that the handles were released there too, not
    // just forgotten by the client.
    f.OnServerSession([](TORXServerSessionManager& s) {
        std::int32_t handle = 0;
        TORXHandleObject* held = nullptr;
        EXPECT_FALSE(s.Cursors().NextObject(handle, held));
        handle = 0;
        EXPECT_FALSE(s.Statements().NextObject(handle, held));
    });
}

// The number of objects a handle table holds.
std::int32_t Held(TORXHandleObjects& table) {
    // NextObject moves the handle on with each call and returns false after the last object, so
    // starting from 0 visits the whole table.
    std::int32_t count = 0;
    std::int32_t handle = 0;
    TORXHandleObject* object = nullptr;
    while (table.NextObject(handle, object)) ++count;
    return count;
}

// A free whose request cannot reach the server still frees the client's
// object: the pointer is cleared and the session's table no longer holds it.
TEST_F(RemoteCursorTest, FreesAgainstADeadServerRaiseNothing) {
    TORXStatementManager* statement = db->PrepareStatement("SELECT ID FROM People");
    // One object of each kind is the starting point: this statement, the cursor from SetUp and the
    // database. Each free below must bring its own table to 0.
    ASSERT_EQ(Held(f.session->Statements()), 1);
    ASSERT_EQ(Held(f.session->Cursors()), 1);
    ASSERT_EQ(Held(f.session->Databases()), 1);
    f.server.f.engine->Stop();
    EXPECT_NO_THROW(db->FreeStatement(statement));
    EXPECT_EQ(statement, nullptr);
    EXPECT_EQ(Held(f.session->Statements()), 0);
    // FreeCursor clears a base class pointer passed by reference, so it gets a copy. The member
    // people keeps the old address and must not be used after this.
    TORXCursor* cursor = people;
    EXPECT_NO_THROW(db->FreeCursor(cursor));
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(Held(f.session->Cursors()), 0);
    // This clears db as well, so TearDown sends nothing to the stopped server.
    EXPECT_NO_THROW(f.session->CloseDatabase(db));
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(Held(f.session->Databases()), 0);
}

}  // namespace
}  // namespace halvo::testing

namespace halvo::testing {
namespace {

// A table with a computed column, read through remote cursors: the client
// compiles the column's expression from the definitions the server sent and
// computes it from the row it holds.
class RemoteComputedColumnTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = f.OpenDatabase();
        ASSERT_NE(db, nullptr);
        RemoteCursorFixture::Run(*db, "CREATE TABLE Calc (ID INTEGER PRIMARY KEY, N INTEGER, "
                                      "D INTEGER COMPUTED ALWAYS AS N * 2)");
        // The second row has no N, so its D must be NULL rather than 0, while the first gives 21 *
        // 2 = 42.
        RemoteCursorFixture::Run(*db, "INSERT INTO Calc (ID, N) VALUES (1, 21), (2, NULL)");
    }
    void TearDown() override {
        if (db != nullptr) f.session->CloseDatabase(db);
    }

    // D of the row with that ID, "NULL" for a NULL value.
    static std::string ComputedOf(TORXCursor& cursor, std::int32_t id) {
        auto key = std::make_unique<TORXContainedCursorKeyValues>(cursor);
        key->GetValue(0)->SetAsInteger(id);
        // A row that isn't found gets its own text, so it can't be mistaken for a row whose D is
        // NULL.
        if (!cursor.FindKey(*key, false, false)) return "missing";
        auto row = cursor.NewRow();
        cursor.GetCurrentRow(*row, false);
        TORXValue& d = row->RowValues()[cursor.Columns().FindColumn("D")->ListIndex()];
        return d.IsNull() ? "NULL" : d.GetAsString();
    }

    RemoteCursorFixture f;
    TORXDatabaseManager* db = nullptr;
};

TEST_F(RemoteComputedColumnTest, ATableCursorComputesAndFollowsAnUpdate) {
    TORXCursor* calc = db->OpenTable("", "Calc", false, false);
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(ComputedOf(*calc, 1), "42");
    EXPECT_EQ(ComputedOf(*calc, 2), "NULL");

    // An edit of N is seen at once in the row being edited, then in the
    // row read back after posting.
    ASSERT_EQ(ComputedOf(*calc, 1), "42");
    auto row = calc->NewRow();
    // The row is read with a lock because it is going to be updated.
    calc->GetCurrentRow(*row, true);
    TORXCursorRowValues& values = row->RowValues();
    TORXColumns& columns = calc->Columns();
    values[columns.FindColumn("N")->ListIndex()].SetAsInteger(5);
    // Nothing has been posted yet, so 5 * 2 = 10 can only come from the client's own calculation
    // on the edited row.
    EXPECT_EQ(values[columns.FindColumn("D")->ListIndex()].GetAsInteger(), 10);
    calc->UpdateRow(*row);
    EXPECT_EQ(ComputedOf(*calc, 1), "10");

    // Another session's update reaches the cursor on a refresh.
    RemoteCursorFixture::Run(*db, "UPDATE Calc SET N = 100 WHERE ID = 2");
    // The update ran past this cursor, so its cached rows are renewed before D is read again.
    calc->Refresh();
    EXPECT_EQ(ComputedOf(*calc, 2), "200");
    db->FreeCursor(calc);
}

// A computed column that reads a column defined before it and one defined
// after it: an edit of either, through the cursor the server's table gives,
// shows in the computed value of the row being edited and after posting.
TEST_F(RemoteComputedColumnTest, AnEditOfAnEarlierOrLaterColumnRecomputes) {
    RemoteCursorFixture::Run(*db, "CREATE TABLE Mixed (ID INTEGER PRIMARY KEY, A INTEGER, "
                                  "C INTEGER COMPUTED ALWAYS AS A * 100 + B, B INTEGER)");
    RemoteCursorFixture::Run(*db, "INSERT INTO Mixed (ID, A, B) VALUES (1, 1, 2)");
    TORXCursor* mixed = db->OpenTable("", "Mixed", false, false);
    ASSERT_NE(mixed, nullptr);
    TORXColumns& columns = mixed->Columns();
    const std::int32_t a = columns.FindColumn("A")->ListIndex();
    const std::int32_t b = columns.FindColumn("B")->ListIndex();
    const std::int32_t c = columns.FindColumn("C")->ListIndex();
    // Reads C afresh from the first row each time, into a row of its own, so the result does not
    // depend on the row being edited.
    const auto readC = [&] {
        auto row = mixed->NewRow();
        mixed->First();
        mixed->GetCurrentRow(*row, false);
        return row->RowValues()[c].GetAsInteger();
    };
    ASSERT_EQ(readC(), 102);
    const struct {
        std::int32_t position;
        std::int32_t value;
        std::int32_t computed;
    } edits[] = {{a, 3, 302}, {b, 7, 307}};
    for (const auto& edit : edits) {
        mixed->First();
        auto row = mixed->NewRow();
        mixed->GetCurrentRow(*row, true);
        row->RowValues()[edit.position].SetAsInteger(edit.value);
        EXPECT_EQ(row->RowValues()[c].GetAsInteger(), edit.computed) << "before posting";
        mixed->UpdateRow(*row);
        EXPECT_EQ(readC(), edit.computed) << "after posting";
    }
    db->FreeCursor(mixed);
}

TEST_F(RemoteComputedColumnTest, ALiveQueryResultComputes) {
    // N is not among the selected columns, yet D depends on it. The result must still give the
    // right values for D.
    TORXStatementManager* select = db->PrepareStatement("SELECT ID, D FROM Calc");
    TORXCursor* result = select->Execute();
    ASSERT_NE(result, nullptr);
    std::vector<std::string> seen;
    // One row object is filled again at each step, so its value is turned into text before moving
    // on.
    auto row = result->NewRow();
    for (result->First(); !result->IsEOF(); result->Next()) {
        result->GetCurrentRow(*row, false);
        TORXValue& d = row->RowValues()[result->Columns().FindColumn("D")->ListIndex()];
        seen.push_back(d.IsNull() ? "NULL" : d.GetAsString());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"42", "NULL"}));

    RemoteCursorFixture::Run(*db, "UPDATE Calc SET N = 4 WHERE ID = 1");
    // The cursor was opened before the update. After the refresh it must show 4 * 2 = 8 in the
    // first row, without the query being run again.
    result->Refresh();
    result->First();
    result->GetCurrentRow(*row, false);
    EXPECT_EQ(row->RowValues()[result->Columns().FindColumn("D")->ListIndex()].GetAsInteger(), 8);
    db->FreeCursor(result);
    db->FreeStatement(select);
}

}  // namespace
}  // namespace halvo::testing
