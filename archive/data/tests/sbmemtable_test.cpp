// The in-memory datasets: sorting, auto-increment, editing, moving and
// BLOBs.
#include <gtest/gtest.h>

#include <memory>

#include "dbfw_fields.h"
#include "orxcommon_stream.h"
#include "sbmemtable.h"

namespace halvo::testing {
namespace {

using namespace dbfw;

// "No" (auto-increment), "Task", "Action" (text), "Done" (Boolean).
class MemTableTest : public ::testing::Test {
protected:
    // Defines the fields while the table is still closed. Each test opens it itself, so that the
    // sort fields can be set before or after opening. Task and Action are the usual sort and
    // search fields, and Picture serves the BLOB test.
    MemTableTest() {
        table.GetFieldDefs().Add("No", ftAutoInc);
        table.GetFieldDefs().Add("Task", ftString, 20);
        table.GetFieldDefs().Add("Action", ftString, 20);
        table.GetFieldDefs().Add("Done", ftBoolean);
        table.GetFieldDefs().Add("Picture", ftBlob);
    }
    // Appends one row to the open table. "No" is left to the table, so it shows the order in which
    // rows were added, wherever sorting puts them.
    void Add(const std::string& task, const std::string& action) {
        table.Append();
        table.FieldByName("Task").SetAsString(task);
        table.FieldByName("Action").SetAsString(action);
        table.Post();
    }
    // "No:Task:Action" of every row in order.
    std::vector<std::string> Rows() {
        // Walks the whole table and leaves the cursor behind the last row; a test that needs a
        // current row must move to it again afterwards.
        std::vector<std::string> rows;
        for (table.First(); !table.Eof(); table.Next())
            rows.push_back(table.FieldByName("No").AsString() + ":" + table.FieldByName("Task").AsString() + ":" +
                           table.FieldByName("Action").AsString());
        return rows;
    }
    TsbMemTable table;
};

TEST_F(MemTableTest, RowsAppendedOutOfOrderComeSorted) {
    table.SetSortFields("Task;Action");
    table.Open();
    Add("scan", "b");
    Add("File", "z");
    Add("scan", "A");
    Add("file", "z");  // equal to "File"/"z" under ANSI_CI: after it
    Add("archive", "");
    // Worked through: "archive" was added fifth but sorts first, and "A" comes before "b" within
    // "scan", which puts row 3 ahead of row 1.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"5:archive:", "2:File:z", "4:file:z", "3:scan:A", "1:scan:b"}));
    // An edit that changes the key moves the row.
    ASSERT_TRUE(table.Locate("Task;Action", std::vector<TORXVariant>{std::string("SCAN"), std::string("b")},
                             loCaseInsensitive));
    table.Edit();
    table.FieldByName("Task").SetAsString("aaa");
    table.Post();
    // The cursor follows the edited row to its new place: "aaa" sorts before "archive", so row 1
    // of the numbering is now also the first record.
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_EQ(Rows().front(), "1:aaa:b");
}

TEST_F(MemTableTest, SortingAnOpenTableReordersIt) {
    table.Open();
    Add("b", "1");
    Add("a", "2");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1:b:1", "2:a:2"}));
    // Setting the sort fields on an open table sorts the rows it already holds; until then they
    // stood in the order they were added.
    table.SetSortFields("Task");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"2:a:2", "1:b:1"}));
    // An unknown field raises an error before anything changes, so the earlier sort field stays in
    // force.
    EXPECT_THROW(table.SetSortFields("Missing"), DatabaseError);
    EXPECT_EQ(table.SortFields(), "Task");
}

TEST_F(MemTableTest, AutoIncrementRestartsAfterEmptyTable) {
    table.Open();
    Add("a", "");
    Add("b", "");
    EXPECT_EQ(table.RecordCount(), 2);
    table.EmptyTable();
    EXPECT_TRUE(table.IsEmpty());
    EXPECT_EQ(table.RecordCount(), 0);
    Add("c", "");
    // The number starts at 1 again; without the restart this row would be 3.
    EXPECT_EQ(Rows(), std::vector<std::string>{"1:c:"});
}

TEST_F(MemTableTest, MovesBookmarksAndLocate) {
    table.Open();
    for (const char* task : {"one", "two", "three"}) Add(task, "");
    table.SetRecNo(2);
    EXPECT_EQ(table.FieldByName("Task").AsString(), "two");
    // The bookmark is taken on the second row and used after the cursor has moved away, so it has
    // to identify the row and not just the current position.
    const Bookmark two = table.GetBookmark();
    table.Last();
    EXPECT_EQ(table.RecNo(), 3);
    table.GotoBookmark(two);
    EXPECT_EQ(table.RecNo(), 2);
    // "thr" finds "three" only because of loPartialKey. The next search has no options, so it
    // needs the whole text in the same letter case and fails on "THREE".
    EXPECT_TRUE(table.Locate("Task", std::string("thr"), loPartialKey));
    EXPECT_EQ(table.RecNo(), 3);
    EXPECT_FALSE(table.Locate("Task", std::string("THREE")));
    EXPECT_TRUE(table.Locate("No", std::int32_t{1}));
    EXPECT_EQ(table.FieldByName("Task").AsString(), "one");
    // Deletes "one", the row the last search stopped at.
    table.Delete();
    EXPECT_EQ(table.RecordCount(), 2);
    EXPECT_FALSE(table.BookmarkValid(Bookmark{1, 0, 0, 0}));
    // Cancel drops an edit.
    table.First();
    table.Edit();
    table.FieldByName("Done").SetAsBoolean(true);
    table.Cancel();
    EXPECT_FALSE(table.FieldByName("Done").AsBoolean());
}

TEST_F(MemTableTest, AMegabyteBlobRoundTrips) {
    table.Open();
    std::vector<std::uint8_t> bytes(1 << 20);
    // The added i / 256 shifts the pattern by one from each 256-byte block to the next: byte 0 is
    // 0 and byte 256 is 1. Blocks that are swapped or lost next to each other therefore show up.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    table.Append();
    {
        // The inner block ends the stream's life before Post, so the write is finished when the
        // row is posted.
        std::unique_ptr<TORXStream> stream = table.CreateBlobStream(table.FieldByName("Picture"), bmWrite);
        stream->WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    }
    table.Post();
    // Closing and reopening must keep the rows. The only row is then the current one, so the BLOB
    // can be read without a search.
    table.Close();
    table.Open();
    std::unique_ptr<TORXStream> stream = table.CreateBlobStream(table.FieldByName("Picture"), bmRead);
    std::vector<std::uint8_t> read(bytes.size());
    EXPECT_EQ(stream->GetSize(), static_cast<std::int64_t>(bytes.size()));
    stream->ReadIntoBuffer(read.data(), static_cast<std::int32_t>(read.size()));
    EXPECT_EQ(read, bytes);
}

}  // namespace
}  // namespace halvo::testing
