// The dataset core on a dataset over rows in memory: moving through the
// buffer ring, editing with its events and errors, bookmarks, links,
// filters and the layer's error texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dbfw_dataset_vector.h"
#include "orxerror.h"

using namespace halvo;
using namespace halvo::dbfw;
using halvo::testing::VectorDataSet;

namespace {

// A link that counts the events it receives.
class CountingLink : public DataLink {
public:
    // Public so that a test can zero them between steps and count only what follows.
    std::int32_t changes = 0, scrolls = 0, records = 0, updates = 0;

protected:
    void DataSetChanged() override { ++changes; }
    void DataSetScrolled(std::int32_t) override { ++scrolls; }
    void RecordChanged(Field*) override { ++records; }
    void UpdateData() override { ++updates; }
};

// Returns the text of the error a call raises, so a test can compare the wording. A call that
// returns normally gives a text that matches no expected message.
std::string MessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// id Integer, name VarChar(10); `rows` rows with ids 1..rows, names "n<id>".
std::unique_ptr<VectorDataSet> MakeDataSet(std::int32_t rows) {
    auto dataSet = std::make_unique<VectorDataSet>();
    dataSet->Columns().Add("id", ftInteger);
    dataSet->Columns().Add("name", ftString, 10);
    // The ids start at 1, as do the row ids that AddRow hands out, so in a fresh dataset the id
    // field and the internal row id agree.
    for (std::int32_t i = 1; i <= rows; ++i)
        dataSet->AddRow({VectorDataSet::Int(i), VectorDataSet::Text("n" + std::to_string(i))});
    return dataSet;
}

std::int32_t Id(DataSet& dataSet) { return dataSet.FieldByName("id").AsInteger(); }

}  // namespace

TEST(DataSetCore, EmptyDataSetSetsBofAndEof) {
    auto dataSet = MakeDataSet(0);
    dataSet->Open();
    dataSet->First();
    EXPECT_TRUE(dataSet->Bof());
    EXPECT_TRUE(dataSet->Eof());
    EXPECT_TRUE(dataSet->IsEmpty());
    EXPECT_EQ(dataSet->RecordCount(), 0);
    // A field can still be looked up and read without a row; it reads as null.
    EXPECT_TRUE(dataSet->FieldByName("id").IsNull());
    EXPECT_EQ(MessageOf([&] { dataSet->Delete(); }), "Cannot perform this operation on an empty dataset");
}

TEST(DataSetCore, MovesThroughTheRowsInOrder) {
    auto dataSet = MakeDataSet(25);
    dataSet->Open();
    std::vector<std::int32_t> seen;
    // Eof is set by the Next that fails after row 25, not by arriving there, so the loop body
    // still sees the last row.
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) seen.push_back(Id(*dataSet));
    ASSERT_EQ(seen.size(), 25u);
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(seen.back(), 25);
    // Next at the last row sets Eof; the row stays readable.
    EXPECT_EQ(Id(*dataSet), 25);
    // Row 25 was still the active one at Eof, so Prior goes to 24 and does not merely step back
    // onto 25.
    dataSet->Prior();
    EXPECT_FALSE(dataSet->Eof());
    EXPECT_EQ(Id(*dataSet), 24);
    // MoveBy returns the distance really covered: from row 24 to row 1 is -23, and running into
    // the start sets Bof.
    EXPECT_EQ(dataSet->MoveBy(-100), -23);
    EXPECT_TRUE(dataSet->Bof());
    EXPECT_EQ(Id(*dataSet), 1);
    dataSet->Last();
    EXPECT_TRUE(dataSet->Eof());
    EXPECT_EQ(Id(*dataSet), 25);
    EXPECT_EQ(dataSet->RecordCount(), 25);
}

TEST(DataSetCore, ClosedDataSetRefusesWork) {
    auto dataSet = MakeDataSet(3);
    EXPECT_EQ(MessageOf([&] { dataSet->RecordCount(); }), "Cannot perform this operation on a closed dataset");
    EXPECT_EQ(MessageOf([&] { dataSet->First(); }), "Cannot perform this operation on a closed dataset");
    dataSet->Open();
    // A field can be renamed only while its dataset is closed.
    EXPECT_EQ(MessageOf([&] { dataSet->Fields(0).SetFieldName("x"); }),
              "Cannot perform this operation on an open dataset");
    EXPECT_EQ(MessageOf([&] { dataSet->FieldByName("nothing"); }), "Field 'nothing' does not exist");
    // Field names are matched without regard to case, by both lookup methods.
    EXPECT_EQ(&dataSet->FieldByName("NAME"), dataSet->FindField("Name"));
}

TEST(DataSetCore, FailedOpenLeavesTheDataSetClosed) {
    auto dataSet = MakeDataSet(3);
    // The flag makes InternalOpen throw before it builds definitions or fields, which is why the
    // field count stays 0 and a later Open can start afresh.
    dataSet->FailOpen = true;
    EXPECT_THROW(dataSet->Open(), DatabaseError);
    EXPECT_FALSE(dataSet->Active());
    EXPECT_EQ(dataSet->FieldCount(), 0);
    dataSet->FailOpen = false;
    dataSet->Open();
    EXPECT_EQ(Id(*dataSet), 1);
}

TEST(DataSetCore, TheRingFollowsTheLargestLink) {
    auto dataSet = MakeDataSet(25);
    DataSource source;
    source.SetDataSet(dataSet.get());
    CountingLink small, large;
    small.SetDataSource(&source);
    large.SetBufferCount(20);
    large.SetDataSource(&source);
    dataSet->Open();
    // The two links ask for different window sizes, and the ring takes the larger one, 20, rather
    // than their sum.
    EXPECT_EQ(dataSet->BufferCount(), 20);
    EXPECT_EQ(large.RecordCount(), 20);
    dataSet->MoveBy(22);
    EXPECT_EQ(Id(*dataSet), 23);
    // Moving 22 rows on from row 1 leaves rows 4 to 23 in the ring of 20, so row 23 sits at index
    // 19. The small link sees a window of one record, where the same row has index 0.
    EXPECT_EQ(large.ActiveRecord(), 19);
    EXPECT_EQ(small.ActiveRecord(), 0);
    large.SetDataSource(nullptr);
    // With the large link gone the ring shrinks to one buffer, and that buffer must be the one
    // holding the current row.
    EXPECT_EQ(dataSet->BufferCount(), 1);
    EXPECT_EQ(Id(*dataSet), 23);
}

TEST(DataSetCore, MoveByScrollsOnceAndDisabledControlsSeeOneChange) {
    auto dataSet = MakeDataSet(200);
    DataSource source;
    source.SetDataSet(dataSet.get());
    CountingLink link;
    link.SetBufferCount(5);
    link.SetDataSource(&source);
    dataSet->Open();
    // Zeroed here so that notifications sent while opening do not disturb the counts below.
    link.scrolls = link.changes = 0;
    dataSet->MoveBy(12);
    // Twelve rows are more than the five buffers hold, yet the whole move is reported as one
    // scroll.
    EXPECT_EQ(link.scrolls, 1);
    dataSet->DisableControls();
    // The loop goes from row 13 to row 113 with the link hearing nothing. Enabling the controls
    // then sends one change and does not replay the scrolls.
    for (int i = 0; i < 100; ++i) dataSet->Next();
    EXPECT_EQ(link.scrolls, 1);
    dataSet->EnableControls();
    EXPECT_EQ(link.changes, 1);
    EXPECT_EQ(link.scrolls, 1);
    EXPECT_EQ(Id(*dataSet), 113);
}

TEST(DataSetCore, CircularLinksAreRefused) {
    // A dataset whose master source is a given source.
    class Detail : public VectorDataSet {
    public:
        // Returned by GetDataSource, through which the core finds the master when it checks for a
        // circle.
        DataSource* master = nullptr;
        DataSource* GetDataSource() const override { return master; }
    };
    Detail a, b, c;
    DataSource sourceA, sourceB;
    sourceA.SetDataSet(&a);
    b.master = &sourceA;  // b is a detail of a
    sourceB.SetDataSet(&b);
    c.master = &sourceB;  // c is a detail of b
    // Feeding sourceA from b would make b its own master. The next check reaches the same circle
    // in two steps: c hangs on sourceB, which shows b, which hangs on sourceA.
    EXPECT_EQ(MessageOf([&] { sourceA.SetDataSet(&b); }), "Circular data links are not allowed");
    EXPECT_EQ(MessageOf([&] { sourceA.SetDataSet(&c); }), "Circular data links are not allowed");
    // A refused assignment leaves the earlier dataset in place.
    EXPECT_EQ(sourceA.GetDataSet(), &a);
    DataSource other;
    // Nothing in the chain depends on this source, so attaching the last detail to it closes no
    // circle.
    EXPECT_NO_THROW(other.SetDataSet(&c));
}

TEST(DataSetCore, EditPostAndCancel) {
    auto dataSet = MakeDataSet(3);
    std::vector<std::string> events;
    // Builds a handler that notes its own name. It keeps the events by reference and the name as a
    // bare pointer, which suits the string literals passed below.
    auto log = [&](const char* name) { return [&events, name](DataSet&) { events.push_back(name); }; };
    dataSet->BeforeEdit = log("BeforeEdit");
    dataSet->AfterEdit = log("AfterEdit");
    dataSet->BeforePost = log("BeforePost");
    dataSet->AfterPost = log("AfterPost");
    dataSet->BeforeCancel = log("BeforeCancel");
    dataSet->AfterCancel = log("AfterCancel");
    dataSet->Open();
    Field& name = dataSet->FieldByName("name");
    EXPECT_EQ(MessageOf([&] { name.SetAsString("x"); }), "Table is not in edit or insert mode");
    dataSet->Next();
    dataSet->Edit();
    EXPECT_EQ(dataSet->State(), dsEdit);
    name.SetAsString("changed");
    EXPECT_TRUE(dataSet->Modified());
    dataSet->Cancel();
    // Edits go to the record buffer until a post, so after Cancel the field shows the stored value
    // of row 2 again.
    EXPECT_EQ(name.AsString(), "n2");
    dataSet->Edit();
    name.SetAsString("posted");
    dataSet->Post();
    EXPECT_EQ(dataSet->State(), dsBrowse);
    EXPECT_EQ(name.AsString(), "posted");
    // Moving away and back makes the check read the row after navigation and not straight after
    // the post.
    dataSet->First();
    dataSet->Next();
    EXPECT_EQ(name.AsString(), "posted");
    // Compared before the edit below, whose implicit post would add more events to the list.
    EXPECT_EQ(events, (std::vector<std::string>{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel", "BeforeEdit",
                                                "AfterEdit", "BeforePost", "AfterPost"}));
    // A modified edit is posted by a move, an unmodified one cancelled.
    dataSet->Edit();
    name.SetAsString("moved");
    dataSet->Next();
    dataSet->Prior();
    EXPECT_EQ(name.AsString(), "moved");
}

TEST(DataSetCore, TooLongTextGivesTheEngineError) {
    auto dataSet = MakeDataSet(1);
    dataSet->Open();
    dataSet->Edit();
    // A try block is used in place of EXPECT_THROW because the error code has to be checked as
    // well.
    try {
        // The text has 11 characters and the column takes 10.
        dataSet->FieldByName("name").SetAsString("eleven char");
        FAIL() << "no error";
    } catch (const EORXException& error) {
        EXPECT_EQ(error.ErrorCode(), 1011);
    }
    // The error comes before the value is stored, so the field keeps its old text.
    EXPECT_EQ(dataSet->FieldByName("name").AsString(), "n1");
}

TEST(DataSetCore, ReadOnlyFieldsAndDataSets) {
    auto dataSet = MakeDataSet(2);
    // Must be set before Open, which copies the column's flag into the field definitions.
    dataSet->Columns()[0].SetReadOnly(true);
    dataSet->Open();
    dataSet->Edit();
    EXPECT_EQ(MessageOf([&] { dataSet->FieldByName("id").SetAsInteger(5); }), "Field 'id' cannot be modified");
    dataSet->Cancel();
    // Unlike the column's flag, this one is asked for through GetCanModify and so takes effect on
    // a dataset that is already open.
    dataSet->SetReadOnly(true);
    EXPECT_EQ(MessageOf([&] { dataSet->Edit(); }), "Cannot perform this operation on a read-only dataset");
    EXPECT_EQ(dataSet->State(), dsBrowse);
}

TEST(DataSetCore, InsertRunsOnNewRecordAndAFailedPostKeepsTheState) {
    auto dataSet = MakeDataSet(3);
    // Runs inside Append when the state is already dsInsert, so the handler may write fields. The
    // id is left alone and stays null.
    dataSet->OnNewRecord = [](DataSet& sender) { sender.FieldByName("name").SetAsString("fresh"); };
    dataSet->Open();
    dataSet->Append();
    EXPECT_EQ(dataSet->State(), dsInsert);
    EXPECT_EQ(dataSet->FieldByName("name").AsString(), "fresh");
    EXPECT_TRUE(dataSet->FieldByName("id").IsNull());
    dataSet->FieldByName("id").SetAsInteger(4);
    // InternalPost calls this before it touches the rows, so the failed post leaves three rows and
    // the insert still pending.
    dataSet->FailPost = [] { throw DatabaseError("duplicate"); };
    EXPECT_THROW(dataSet->Post(), DatabaseError);
    EXPECT_EQ(dataSet->State(), dsInsert);
    EXPECT_EQ(dataSet->Rows().size(), 3u);
    // The error event may retry (after mending) or abort silently.
    dataSet->OnPostError = [](DataSet& sender, DatabaseError&, DataAction& action) {
        // Clearing the failure is what lets the retry succeed; daRetry alone would run into the
        // same error again.
        static_cast<VectorDataSet&>(sender).FailPost = nullptr;
        action = daRetry;
    };
    // The failure, the handler and the successful retry all happen within this one call.
    dataSet->Post();
    EXPECT_EQ(dataSet->Rows().size(), 4u);
    EXPECT_EQ(Id(*dataSet), 4);
    dataSet->Edit();
    dataSet->FieldByName("name").SetAsString("abort");
    dataSet->FailPost = [] { throw DatabaseError("refused"); };
    dataSet->OnPostError = [](DataSet&, DatabaseError&, DataAction& action) { action = daAbort; };
    // With daAbort the caller receives Abort in place of the DatabaseError, and the edit stays
    // open until it is cancelled.
    EXPECT_THROW(dataSet->Post(), Abort);
    EXPECT_EQ(dataSet->State(), dsEdit);
    dataSet->Cancel();
}

TEST(DataSetCore, DeleteShowsTheRowToBeforeDeleteAndMovesOn) {
    auto dataSet = MakeDataSet(3);
    std::string seen;
    // The handler runs while the row is still present and active, so it can read the values about
    // to go.
    dataSet->BeforeDelete = [&](DataSet& sender) { seen = sender.FieldByName("name").AsString(); };
    dataSet->Open();
    dataSet->Next();
    dataSet->Delete();
    EXPECT_EQ(seen, "n2");
    // Once row 2 is erased, row 3 takes its index, so the unchanged position already points at the
    // next row.
    EXPECT_EQ(Id(*dataSet), 3);
    EXPECT_EQ(dataSet->RecordCount(), 2);
}

TEST(DataSetCore, Bookmarks) {
    auto dataSet = MakeDataSet(25);
    dataSet->Open();
    dataSet->MoveBy(6);
    // Six steps from row 1 lead to row 7.
    const Bookmark seven = dataSet->GetBookmark();
    ASSERT_EQ(seven.size(), 4u);
    EXPECT_EQ(dataSet->CompareBookmarks(seven, dataSet->GetBookmark()), 0);
    // An empty bookmark sorts after one that holds a row, and two empty ones are equal.
    EXPECT_EQ(dataSet->CompareBookmarks(seven, Bookmark{}), -1);
    EXPECT_EQ(dataSet->CompareBookmarks(Bookmark{}, seven), 1);
    EXPECT_EQ(dataSet->CompareBookmarks(Bookmark{}, Bookmark{}), 0);
    dataSet->Last();
    dataSet->GotoBookmark(seven);
    EXPECT_EQ(Id(*dataSet), 7);
    EXPECT_TRUE(dataSet->BookmarkValid(seven));
    // The bookmark stores the row's id and not its index, so it turns invalid with the deletion
    // although another row now stands at that index.
    dataSet->Delete();
    EXPECT_FALSE(dataSet->BookmarkValid(seven));
    // Two bytes cannot hold an id, so the size check refuses the bookmark before it is read.
    EXPECT_EQ(MessageOf([&] { dataSet->GotoBookmark(Bookmark{1, 2}); }), "Invalid bookmark");
}

TEST(DataSetCore, CalculatedFieldsLiveInTheCalcArea) {
    auto dataSet = MakeDataSet(3);
    // Fields created before Open take the place of the automatic ones, so the name column gets no
    // field here.
    auto* twice = new Field(dataSet.get(), ftInteger);
    twice->SetFieldName("twice");
    twice->SetFieldKind(fkCalculated);
    auto* id = new Field(dataSet.get(), ftInteger);
    id->SetFieldName("id");
    twice->SetDataSet(dataSet.get());
    id->SetDataSet(dataSet.get());
    // Called for each record fetched. In that state SetFieldData accepts writes to calculated
    // fields only.
    dataSet->OnCalcFields = [](DataSet& sender) {
        sender.FieldByName("twice").SetAsInteger(sender.FieldByName("id").AsInteger() * 2);
    };
    dataSet->Open();
    // A calculated field has no column number, and GetFieldData and SetFieldData go by this when
    // they pick the calc area.
    EXPECT_LE(twice->FieldNo(), 0);
    EXPECT_GT(id->FieldNo(), 0);
    dataSet->Last();
    EXPECT_EQ(twice->AsInteger(), 6);
    dataSet->Close();
    EXPECT_EQ(dataSet->FieldCount(), 2);  // fields of its own stay
}

TEST(DataSetCore, FilterRecordKeepsOddIdsAndRefusesReentry) {
    auto dataSet = MakeDataSet(10);
    dataSet->Open();
    std::string reentry;
    dataSet->SetOnFilterRecord([&](DataSet& sender, bool& accept) {
        accept = sender.FieldByName("id").AsInteger() % 2 == 1;
        // Tried on the first record filtered only. MessageOf catches the error, so the handler
        // itself returns normally and its decision stands.
        if (reentry.empty()) reentry = MessageOf([&] { sender.Next(); });
    });
    // Installing the handler filters nothing until Filtered is set.
    EXPECT_EQ(Id(*dataSet), 1);
    dataSet->SetFiltered(true);
    std::vector<std::int32_t> seen;
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) seen.push_back(Id(*dataSet));
    EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 3, 5, 7, 9}));
    EXPECT_EQ(reentry, "Cannot perform this operation while a record is being filtered");
    // An error inside the handler reaches the program's handler; the
    // record is decided as the handler left it.
    std::vector<std::string> handled;
    ApplicationExceptionHandler = [&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            handled.push_back(e.what());
        }
    };
    dataSet->SetOnFilterRecord([](DataSet& sender, bool& accept) {
        // The decision is stored before the throw, so rows 1 to 8 are rejected in spite of the
        // error and row 9 is the first accepted. The dataset is already filtered, so the new
        // handler is applied at once.
        accept = sender.FieldByName("id").AsInteger() > 8;
        if (!accept) throw DatabaseError("filter failed");
    });
    // The handler refers to a local vector, so it has to be removed before the test ends.
    ApplicationExceptionHandler = nullptr;
    EXPECT_FALSE(handled.empty());
    EXPECT_EQ(handled.front(), "filter failed");
    EXPECT_EQ(Id(*dataSet), 9);
}

TEST(DataSetCore, FindRecordBothWays) {
    auto dataSet = MakeDataSet(10);
    dataSet->Open();
    dataSet->SetOnFilterRecord([](DataSet& sender, bool& accept) {
        accept = sender.FieldByName("id").AsInteger() % 4 == 0;
    });
    // The find methods apply the handler although Filtered is off; ids 4 and 8 match.
    EXPECT_TRUE(dataSet->FindFirst());
    EXPECT_EQ(Id(*dataSet), 4);
    EXPECT_TRUE(dataSet->FindNext());
    EXPECT_EQ(Id(*dataSet), 8);
    // A search without a match returns false and leaves the current row where it was.
    EXPECT_FALSE(dataSet->FindNext());
    EXPECT_EQ(Id(*dataSet), 8);
    // Restarting backwards begins at the end and finds 8; the next call goes on backwards from
    // there and finds 4.
    EXPECT_TRUE(dataSet->FindRecord(true, false));
    EXPECT_EQ(Id(*dataSet), 8);
    EXPECT_TRUE(dataSet->FindRecord(false, false));
    EXPECT_EQ(Id(*dataSet), 4);
    EXPECT_FALSE(dataSet->Filtered());
}

TEST(DataSetCore, BlobFieldsGoThroughStreams) {
    auto dataSet = std::make_unique<VectorDataSet>();
    dataSet->Columns().Add("id", ftInteger);
    dataSet->Columns().Add("pic", ftBlob);
    dataSet->AddRow({VectorDataSet::Int(1), std::nullopt});
    dataSet->AddRow({VectorDataSet::Int(2), std::nullopt});
    dataSet->Open();
    auto& pic = dynamic_cast<BlobField&>(dataSet->FieldByName("pic"));
    EXPECT_TRUE(pic.IsNull());
    dataSet->Edit();
    TORXMemoryStream source;
    source.WriteFromBuffer("\x01\x02\x03", 3);
    source.SetCurrentPosition(0);
    pic.LoadFromStream(source);
    // Set when the blob stream is destroyed and writes its bytes back to the record.
    EXPECT_TRUE(pic.Modified());
    dataSet->Post();
    // Posting clears the modified mark but keeps the value.
    EXPECT_FALSE(pic.Modified());
    EXPECT_EQ(pic.AsBytes(), (TORXBytes{1, 2, 3}));
    TORXMemoryStream target;
    pic.SaveToStream(target);
    EXPECT_EQ(target.GetSize(), 3);
    EXPECT_EQ(MessageOf([&] { pic.SetAsBytes({9}); }), "Table is not in edit or insert mode");
    dataSet->Edit();
    // Storing no bytes makes the value null and not an empty blob.
    pic.SetAsBytes({});
    EXPECT_TRUE(pic.IsNull());
    // The move ends the pending edit, and the modified mark goes with it.
    dataSet->Next();
    EXPECT_FALSE(pic.Modified());
}
