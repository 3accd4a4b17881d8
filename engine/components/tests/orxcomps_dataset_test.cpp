// The dataset over an engine cursor, on a local table t(id Integer primary
// key, name VarChar(30), amount Decimal(10,2), born Date, ok Boolean, pic
// BLOB) of 25 rows: navigation, field types, editing with row locks, keys,
// bookmarks, filters, the update object and the BLOB stream.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "orxcomps_blobstream.h"
#include "orxcomps_dataset.h"
#include "orxcomps_error.h"
#include "orxstmtmgr.h"

using namespace halvo;
using namespace halvo::dbfw;
using halvo::testing::TEngineFixture;

namespace {

// The table's cursor as the database opens it, given back to the database.
TORXCursorHolder OpenOnPrimaryKey(TORXLocalDatabaseManager& db, const std::string& table) {
    // The deleter hands the cursor back through db.FreeCursor instead of deleting it, and it
    // captures db by reference, so the database must outlive the holder.
    return TORXCursorHolder(db.OpenTable("", table, false, false), [&db](TORXCursor* cursor) { db.FreeCursor(cursor); });
}

// A dataset on table t of a local database.
class TTableDataSet : public TORXDataSet {
public:
    explicit TTableDataSet(TORXLocalDatabaseManager& db) : db_(db) {}
    // Destroy runs here, while this class's part of the object still exists. In a base destructor
    // a virtual call would no longer reach the CreateCursor override below.
    ~TTableDataSet() override { Destroy(); }
    using DataSet::BufferCount;
    using DataSet::GetRecord;
    using DataSet::TempBuffer;
    using TORXDataSet::RecreateRowObjects;

protected:
    TORXCursorHolder CreateCursor() override { return OpenOnPrimaryKey(db_, "t"); }

private:
    // Borrowed, not owned: the database must stay open for as long as the dataset can open or free
    // a cursor.
    TORXLocalDatabaseManager& db_;
};

// Records what an update object is told.
class TRecordingUpdateObject : public TORXDataSetUpdateObject {
public:
    explicit TRecordingUpdateObject(std::vector<std::string>& log) : log_(log) {}
    TORXDataSet* GetDataSet() const override { return dataSet_; }
    // Logs before it stores, so the log gives the order in which datasets let go of the object and
    // take it: "null" for a detach, the dataset's name for an attach.
    void SetDataSet(TORXDataSet* dataSet) override {
        log_.push_back(dataSet == nullptr ? "null" : dataSet->Name());
        dataSet_ = dataSet;
    }
    void Apply(TORXUpdateKind) override {}

private:
    std::vector<std::string>& log_;
    TORXDataSet* dataSet_ = nullptr;
};

// Gives the text of a std::exception, or "(no error)" when the call returns normally, so a missing
// exception can't be mistaken for an empty message. Anything not derived from std::exception
// passes through to the test.
std::string MessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// Gives the error code of either engine exception type, and 0 when nothing was raised, so a test
// that expects success compares with 0. Other exceptions aren't caught here.
std::int32_t CodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EORXError& error) {
        return error.ErrorCode();
    } catch (const EORXException& error) {
        return error.ErrorCode();
    }
    return 0;
}

class DataSetTable : public ::testing::Test {
protected:
    // s is bound to a session that f creates, which works because f is declared before s and
    // members are initialised in declaration order. The login has to come before the database is
    // opened.
    DataSetTable() : s(f.NewSession("Main")) {
        s.Login("Ann", "pw");
        db = &f.Open(s);
        Run(*db,
            "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(30), amount DECIMAL(10,2), born DATE, "
            "ok BOOLEAN, pic BLOB)");
    }
    static void Run(TORXLocalDatabaseManager& on, const std::string& sql) {
        TORXStatementManager* statement = on.PrepareStatementAt(sql, 0, 0);
        std::unique_ptr<TORXCursor> cursor(statement->Execute());
        // The cursor goes before the statement that produced it is freed.
        cursor.reset();
        on.FreeStatement(statement);
    }
    void Fill(std::int32_t rows) {
        // Inserts from the highest id down to 1, so the order of insertion is the reverse of the
        // key order and a read that ignored the key would show. Odd ids get ok = TRUE, and pic is
        // left NULL.
        for (std::int32_t i = rows; i >= 1; --i)
            Run(*db, "INSERT INTO t (id, name, amount, born, ok) VALUES (" + std::to_string(i) + ", 'n" +
                         std::to_string(i) + "', 12.34, DATE '2024-01-01', " + (i % 2 == 1 ? "TRUE" : "FALSE") + ")");
    }
    // A second session on the same database, its lock retries off.
    TORXLocalDatabaseManager& Second() {
        TORXLocalSessionManager& other = f.NewSession("Other");
        other.Login("Ann", "pw");
        other.SetRecordLockRetryCount(0);
        // The main session's retries go to 0 as well, so a lock conflict is reported at once
        // whichever of the two sessions runs into it.
        s.SetRecordLockRetryCount(0);
        return f.Open(other);
    }
    static std::int32_t Id(DataSet& dataSet) { return dataSet.FieldByName("id").AsInteger(); }

    TEngineFixture f;
    TORXLocalSessionManager& s;
    TORXLocalDatabaseManager* db = nullptr;
};

}  // namespace

TEST_F(DataSetTable, EmptyTable) {
    TTableDataSet dataSet(*db);
    dataSet.Open();
    dataSet.First();
    EXPECT_TRUE(dataSet.Bof());
    EXPECT_TRUE(dataSet.Eof());
    EXPECT_EQ(dataSet.RecordCount(), 0);
    // With no row to read, GetRecord reports grError as its result, whereas Delete below raises an
    // exception.
    EXPECT_EQ(dataSet.GetRecord(dataSet.TempBuffer(), gmCurrent, false), grError);
    EXPECT_EQ(MessageOf([&] { dataSet.Delete(); }), "Cannot perform this operation on an empty dataset");
}

TEST_F(DataSetTable, NavigatesInKeyOrder) {
    Fill(25);
    TTableDataSet dataSet(*db);
    dataSet.Open();
    std::vector<std::int32_t> seen;
    // Eof turns true when Next finds no further row, not on arriving at the last one, so row 25 is
    // still collected and stays current after the loop.
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) seen.push_back(Id(dataSet));
    ASSERT_EQ(seen.size(), 25u);
    for (std::int32_t i = 0; i < 25; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i + 1);
    EXPECT_EQ(Id(dataSet), 25);
    // The cursor stands on the last row with its end flag: that row is
    // still current for a read backwards.
    EXPECT_EQ(dataSet.GetRecord(dataSet.TempBuffer(), gmPrior, false), grOK);
    // The direct GetRecord bypassed the dataset's own navigation, so the dataset is told that the
    // cursor position may no longer match its current record. Prior then steps from 25 to 24.
    dataSet.CursorPosChanged();
    dataSet.Prior();
    EXPECT_EQ(Id(dataSet), 24);
    // MoveBy returns the distance really moved: from id 24 back to id 1 is -23, however far was
    // asked for.
    EXPECT_EQ(dataSet.MoveBy(-100), -23);
    EXPECT_TRUE(dataSet.Bof());
    EXPECT_EQ(Id(dataSet), 1);
    EXPECT_EQ(dataSet.RecordCount(), 25);
    // RecNo gives 0 on row 1 of 25, so it can't be used here as a row number counted from 1.
    EXPECT_EQ(dataSet.RecNo(), 0);
    // A link with more buffers raises the read-ahead for the fill only.
    DataSource source;
    source.SetDataSet(&dataSet);
    struct TLink : DataLink {
    } link;
    link.SetBufferCount(20);
    link.SetDataSource(&source);
    EXPECT_EQ(dataSet.BufferCount(), 20);
    // The value is 10 both here and after Last, which fills 20 buffers, so a read-ahead raised for
    // a fill has to be put back afterwards.
    EXPECT_EQ(dataSet.Cursor()->ReadAheadRowCount(), 10);
    dataSet.Last();
    EXPECT_EQ(link.RecordCount(), 20);
    EXPECT_EQ(dataSet.Cursor()->ReadAheadRowCount(), 10);
    link.SetDataSource(nullptr);
}

TEST_F(DataSetTable, FieldsFollowTheColumns) {
    Fill(1);
    TTableDataSet dataSet(*db);
    dataSet.Open();
    struct Case {
        const char* name;
        FieldType type;
        std::int32_t size;
    };
    // Size means something different by type: the declared length for the string (30), the number
    // of decimals for the BCD field (2), and 0 for the other types here.
    const Case cases[] = {{"id", ftInteger, 0}, {"name", ftString, 30}, {"amount", ftBCD, 2},
                          {"born", ftDate, 0},  {"ok", ftBoolean, 0},   {"pic", ftBlob, 0}};
    for (const Case& c : cases) {
        Field& field = dataSet.FieldByName(c.name);
        EXPECT_EQ(field.DataType(), c.type) << c.name;
        EXPECT_EQ(field.Size(), c.size) << c.name;
        EXPECT_GT(field.FieldNo(), 0);
    }
    std::int32_t day = 0;
    ASSERT_TRUE(dataSet.FieldByName("born").GetData(&day));
    // Dates are day numbers in which 1 January of year 1 is day 1; 2024-01-01 is then day 738886.
    EXPECT_EQ(day, 738886);
    // The currency value is an integer with four implied decimals: 12.34 * 10000 = 123400.
    EXPECT_EQ(dataSet.FieldByName("amount").AsCurrency(), 123400);
    EXPECT_EQ(dataSet.FieldByName("amount").AsBCD().Scale, 2);
    EXPECT_EQ(dataSet.FieldByName("name").AsString(), "n1");
    EXPECT_TRUE(dataSet.FieldByName("ok").AsBoolean());
    EXPECT_TRUE(dataSet.FieldByName("pic").IsNull());
    // One NULL byte and four bytes of the Integer key.
    EXPECT_EQ(dataSet.BookmarkSize(), 5);
    // The dataset must be in edit mode first, or the assignment would fail on the state and not on
    // the length. 31 characters are one more than VARCHAR(30) takes.
    dataSet.Edit();
    EXPECT_EQ(CodeOf([&] { dataSet.FieldByName("name").SetAsString(std::string(31, 'x')); }), 1011);
    dataSet.Cancel();
}

TEST_F(DataSetTable, IdentityAndReadOnlyColumns) {
    Run(*db, "CREATE TABLE u (k INTEGER GENERATED ALWAYS AS IDENTITY PRIMARY KEY, v INTEGER)");
    class TUDataSet : public TTableDataSet {
    public:
        using TTableDataSet::TTableDataSet;
        // The base class keeps its database private, so this override needs its own pointer. It
        // must be set before Open, because CreateCursor dereferences it.
        TORXLocalDatabaseManager* on = nullptr;

    protected:
        TORXCursorHolder CreateCursor() override { return OpenOnPrimaryKey(*on, "u"); }
    } dataSet(*db);
    dataSet.on = db;
    dataSet.Open();
    EXPECT_EQ(dataSet.FieldByName("k").DataType(), ftAutoInc);
    EXPECT_EQ(dataSet.FieldByName("v").DataType(), ftInteger);
}

TEST_F(DataSetTable, EditLocksTheRowAndCancelFreesIt) {
    Fill(3);
    TORXLocalDatabaseManager& other = Second();
    TTableDataSet mine(*db), theirs(other);
    mine.Open();
    theirs.Open();
    mine.Edit();
    mine.FieldByName("name").SetAsString("mine");
    // Both datasets stand on id 1 after Open, so they compete for the same row. The refusal with
    // 1005 leaves the second dataset in browse state, with no edit to cancel.
    EXPECT_EQ(CodeOf([&] { theirs.Edit(); }), 1005);
    EXPECT_EQ(theirs.State(), dsBrowse);
    mine.Cancel();
    EXPECT_EQ(mine.FieldByName("name").AsString(), "n1");
    // The cancelled edit gave its lock back.
    theirs.Edit();
    theirs.FieldByName("name").SetAsString("theirs");
    theirs.Post();
    // The other session's change shows in this dataset once it has refreshed. The 0 from Edit
    // below then shows that Post released the lock, just as Cancel did.
    mine.Refresh();
    EXPECT_EQ(mine.FieldByName("name").AsString(), "theirs");
    EXPECT_EQ(CodeOf([&] { mine.Edit(); }), 0);
    mine.Cancel();
}

TEST_F(DataSetTable, DuplicateKeyKeepsTheInsertState) {
    Fill(3);
    TTableDataSet dataSet(*db);
    std::vector<std::string> events;
    // Runs inside Append, when the record can already be written. The value set here has to
    // survive as the new record's initial value, and the event has to come once.
    dataSet.OnNewRecord = [&](DataSet& sender) {
        events.push_back("new");
        sender.FieldByName("name").SetAsString("fresh");
    };
    dataSet.Open();
    dataSet.Append();
    EXPECT_EQ(events, std::vector<std::string>{"new"});
    EXPECT_EQ(dataSet.FieldByName("name").AsString(), "fresh");
    dataSet.FieldByName("id").SetAsInteger(2);
    // Id 2 is taken, so Post fails with 1004 but keeps the pending record and the insert state.
    // Changing the id to 4 is then enough for a second Post, with name still "fresh".
    EXPECT_EQ(CodeOf([&] { dataSet.Post(); }), 1004);
    EXPECT_EQ(dataSet.State(), dsInsert);
    EXPECT_EQ(dataSet.RecordCount(), 3);
    dataSet.FieldByName("id").SetAsInteger(4);
    dataSet.Post();
    EXPECT_EQ(dataSet.State(), dsBrowse);
    EXPECT_EQ(Id(dataSet), 4);
    EXPECT_EQ(dataSet.RecordCount(), 4);
}

TEST_F(DataSetTable, BookmarksAndAnotherSessionsDelete) {
    Fill(25);
    TTableDataSet dataSet(*db);
    dataSet.Open();
    // Open leaves the dataset on id 1, so moving by 9 reaches id 10.
    dataSet.MoveBy(9);
    const Bookmark ten = dataSet.GetBookmark();
    ASSERT_EQ(static_cast<std::int32_t>(ten.size()), dataSet.BookmarkSize());
    EXPECT_EQ(dataSet.CompareBookmarks(ten, dataSet.GetBookmark()), 0);
    // An empty bookmark sorts after a filled one, and swapping the arguments flips the sign.
    EXPECT_EQ(dataSet.CompareBookmarks(ten, Bookmark{}), -1);
    EXPECT_EQ(dataSet.CompareBookmarks(Bookmark{}, ten), 1);
    dataSet.Last();
    dataSet.GotoBookmark(ten);
    EXPECT_EQ(Id(dataSet), 10);
    EXPECT_TRUE(dataSet.BookmarkValid(ten));
    // Three bytes can't be a bookmark of this table, whose keys take BookmarkSize() bytes.
    // BookmarkValid answers false for it, while GotoBookmark raises.
    EXPECT_FALSE(dataSet.BookmarkValid(Bookmark{1, 2, 3}));
    EXPECT_EQ(MessageOf([&] { dataSet.GotoBookmark(Bookmark{1, 2, 3}); }), "Invalid bookmark");
    Run(Second(), "DELETE FROM t WHERE id = 10");
    // The local cursor notices another session's writes when it refreshes.
    dataSet.Refresh();
    // The bookmark still has the right size, but the row with key 10 is gone, so validity depends
    // on the row and not just on the format.
    EXPECT_FALSE(dataSet.BookmarkValid(ten));
}

TEST_F(DataSetTable, FieldAndStateErrors) {
    Fill(2);
    TTableDataSet dataSet(*db);
    EXPECT_EQ(MessageOf([&] { dataSet.RecordCount(); }), "Cannot perform this operation on a closed dataset");
    dataSet.Open();
    EXPECT_EQ(MessageOf([&] { dataSet.FieldByName("name").SetAsString("x"); }),
              "Table is not in edit or insert mode");
    // Old values: the row as read before the edit; never written.
    dataSet.Edit();
    dataSet.FieldByName("name").SetAsString("edited");
    // OldValue and NewValue return variants; std::get would throw if the field held something
    // other than a string.
    EXPECT_EQ(std::get<std::string>(dataSet.FieldByName("name").OldValue()), "n1");
    EXPECT_EQ(std::get<std::string>(dataSet.FieldByName("name").NewValue()), "edited");
    EXPECT_EQ(MessageOf([&] { dataSet.FieldByName("name").SetOldValue(std::string("x")); }),
              "Field 'name' cannot be modified");
    dataSet.Cancel();
    std::string inDelete;
    // The old value must be readable during a delete too, although the dataset isn't in edit mode.
    // The handler runs while row 1 still exists; afterwards row 2 becomes current.
    dataSet.BeforeDelete = [&](DataSet& sender) {
        inDelete = std::get<std::string>(sender.FieldByName("name").OldValue());
    };
    dataSet.Delete();
    EXPECT_EQ(inDelete, "n1");
    EXPECT_EQ(Id(dataSet), 2);
}

TEST_F(DataSetTable, UpdateObjectMovesAndIsForgotten) {
    std::vector<std::string> log;
    // Neither dataset is opened: attaching an update object needs no cursor.
    TTableDataSet a(*db), b(*db);
    a.SetName("A");
    b.SetName("B");
    // Created with new because the test deletes it further down while it is still attached to b.
    auto* object = new TRecordingUpdateObject(log);
    a.SetUpdateObject(object);
    log.clear();
    b.SetUpdateObject(object);
    // The old dataset lets go before the new one takes hold, so the object has at most one dataset
    // and a no longer points to it.
    EXPECT_EQ(log, (std::vector<std::string>{"null", "B"}));
    EXPECT_EQ(a.UpdateObject(), nullptr);
    EXPECT_EQ(b.UpdateObject(), object);
    std::vector<std::string> otherLog;
    TRecordingUpdateObject replacement(otherLog);
    log.clear();
    b.SetUpdateObject(&replacement);
    EXPECT_EQ(log, std::vector<std::string>{"null"});
    b.SetUpdateObject(object);
    // Deleting an attached object has to clear the dataset's pointer to it, or b would keep a
    // dangling one.
    delete object;
    EXPECT_EQ(b.UpdateObject(), nullptr);
    {
        // The opposite order of destruction: the dataset ends first and must detach from the
        // object, which lives on with a null dataset.
        TTableDataSet c(*db);
        c.SetUpdateObject(&replacement);
        otherLog.clear();
    }
    EXPECT_EQ(otherLog, std::vector<std::string>{"null"});
    EXPECT_EQ(replacement.GetDataSet(), nullptr);
}

TEST_F(DataSetTable, Filters) {
    Fill(10);
    TTableDataSet dataSet(*db);
    dataSet.Open();
    dataSet.Next();
    dataSet.SetFilterText("id > 7");
    EXPECT_EQ(Id(dataSet), 2);  // only stored
    dataSet.SetFiltered(true);
    // Switching the filter on moves from row 2, which fails it, to the first row that passes. Ids
    // 8, 9 and 10 pass, hence the count of 3.
    EXPECT_EQ(Id(dataSet), 8);
    EXPECT_EQ(dataSet.RecordCount(), 3);
    // The filter state set aside and back.
    dataSet.SaveFilterState();
    EXPECT_FALSE(dataSet.Filtered());
    EXPECT_EQ(dataSet.Filter(), "");
    dataSet.RestoreFilterState();
    EXPECT_TRUE(dataSet.Filtered());
    EXPECT_EQ(dataSet.Filter(), "id > 7");
    EXPECT_GE(dataSet.FilterExecutionTime(), 0.0);
    // A bad text raises and leaves the filter as it was.
    EXPECT_NE(CodeOf([&] { dataSet.SetFilterText("id >"); }), 0);
    EXPECT_EQ(dataSet.Filter(), "id > 7");
    EXPECT_EQ(dataSet.RecordCount(), 3);
    // The stored name is "n3", so the comparison finds nothing until case is ignored.
    dataSet.SetFilterText("name = 'N3'");
    EXPECT_TRUE(dataSet.Eof());
    dataSet.SetFilterOptions(foCaseInsensitive);
    EXPECT_EQ(Id(dataSet), 3);
    dataSet.SetFilterText("");
    dataSet.SetOnFilterRecord([](DataSet& sender, bool& accept) {
        accept = sender.FieldByName("id").AsInteger() % 2 == 1;
    });
    std::vector<std::int32_t> seen;
    // The bound of 12, more than the 10 rows, ends the loop if Eof should fail to come.
    for (dataSet.First(); !dataSet.Eof() && seen.size() < 12; dataSet.Next()) seen.push_back(Id(dataSet));
    EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 3, 5, 7, 9}));
    // Moving the dataset inside the handler is refused.
    std::string reentry;
    dataSet.SetOnFilterRecord([&](DataSet& sender, bool& accept) {
        accept = true;
        // Tries the move once, and MessageOf catches the refusal so that the handler can return
        // normally. Setting the handler while Filtered is on runs it at once, which is why reentry
        // is filled without any navigation.
        if (reentry.empty()) reentry = MessageOf([&] { sender.First(); });
    });
    EXPECT_EQ(reentry, "Cannot perform this operation while a record is being filtered");
    dataSet.SetFiltered(false);
    dataSet.SetOnFilterRecord([](DataSet& sender, bool& accept) {
        accept = sender.FieldByName("id").AsInteger() % 4 == 0;
    });
    // The Find methods apply the filter for the search alone, with Filtered off before and after.
    // Of ids 1 to 10, 4 and 8 pass.
    EXPECT_TRUE(dataSet.FindFirst());
    EXPECT_EQ(Id(dataSet), 4);
    EXPECT_TRUE(dataSet.FindNext());
    EXPECT_EQ(Id(dataSet), 8);
    EXPECT_FALSE(dataSet.FindNext());
    // Searches backwards from the current record, so from 8 it comes to 4. The failed FindNext
    // before it had left the dataset on 8.
    EXPECT_TRUE(dataSet.FindRecord(false, false));
    EXPECT_EQ(Id(dataSet), 4);
    EXPECT_FALSE(dataSet.Filtered());
    // A filter text searched from a later record that passes goes on from
    // that record, wherever switching the filter on left the cursor.
    dataSet.SetOnFilterRecord({});
    dataSet.SetFilterText("id = 3 OR id = 6 OR id = 8");
    dataSet.First();
    // From id 1 five steps lead to id 6, which passes the filter itself; the next match must be 8,
    // neither 6 again nor 3.
    dataSet.MoveBy(5);
    ASSERT_EQ(Id(dataSet), 6);
    EXPECT_TRUE(dataSet.FindNext());
    EXPECT_EQ(Id(dataSet), 8);
    EXPECT_FALSE(dataSet.FindNext());
    EXPECT_EQ(Id(dataSet), 8);
    EXPECT_FALSE(dataSet.Filtered());
}

TEST_F(DataSetTable, BlobStream) {
    Fill(2);
    TTableDataSet dataSet(*db);
    dataSet.Open();
    Field& pic = dataSet.FieldByName("pic");
    EXPECT_EQ(MessageOf([&] { TORXBlobStream(pic, bmWrite); }), "Table is not in edit or insert mode");
    {
        TORXBlobStream reader(pic, bmRead);
        EXPECT_EQ(reader.GetSize(), 0);
        EXPECT_EQ(MessageOf([&] { reader.WriteFromBuffer("x", 1); }), "Field 'pic' cannot be modified");
    }
    dataSet.Edit();
    {
        // Opening for write and closing without writing a byte counts as a change and leaves the
        // value NULL.
        TORXBlobStream writer(pic, bmWrite);
    }
    EXPECT_TRUE(dynamic_cast<BlobField&>(pic).Modified());
    EXPECT_TRUE(pic.IsNull());
    TORXBytes megabyte(1 << 20);
    // i * 7 alone repeats every 256 bytes; adding i / 256 shifts the pattern from block to block
    // (byte 0 is 0, byte 256 is 1), so a misplaced block shows in the comparison.
    for (std::size_t i = 0; i < megabyte.size(); ++i) megabyte[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    {
        TORXBlobStream writer(pic, bmWrite);
        EXPECT_EQ(writer.WriteFromBuffer(megabyte.data(), static_cast<std::int32_t>(megabyte.size())),
                  static_cast<std::int32_t>(megabyte.size()));
        // Origin 0 counts from the start, 1 from the current position (10 + 5 = 15) and 2 from the
        // end. An unknown origin such as 3 gives 0.
        EXPECT_EQ(writer.Seek(0, 10), 10);
        EXPECT_EQ(writer.Seek(1, 5), 15);
        EXPECT_EQ(writer.Seek(2, -1), static_cast<std::int64_t>(megabyte.size()) - 1);
        EXPECT_EQ(writer.Seek(3, 0), 0);
        // A size past what the value can hold is refused, never cut.
        EXPECT_NE(CodeOf([&] { writer.SetSize(std::int64_t{1} << 32); }), 0);
        EXPECT_EQ(writer.GetSize(), static_cast<std::int64_t>(megabyte.size()));
    }
    dataSet.Post();
    // Leaves the row and comes back, so that the comparison doesn't rest on the state left by the
    // edit.
    dataSet.Next();
    dataSet.Prior();
    EXPECT_EQ(dynamic_cast<BlobField&>(pic).AsBytes(), megabyte);
    // A stream whose row objects go reads nothing more.
    auto stream = std::make_unique<TORXBlobStream>(pic, bmRead);
    EXPECT_EQ(stream->GetSize(), static_cast<std::int64_t>(megabyte.size()));
    dataSet.RecreateRowObjects();
    EXPECT_EQ(stream->GetSize(), 0);
    std::uint8_t byte = 0;
    EXPECT_EQ(stream->ReadIntoBuffer(&byte, 1), 0);
    auto open = std::make_unique<TORXBlobStream>(pic, bmRead);
    dataSet.Close();
    EXPECT_EQ(open->ReadIntoBuffer(&byte, 1), 0);
    // Both streams are destroyed after the dataset has closed, so their destructors must manage
    // without its row objects.
    open.reset();
    stream.reset();
}
