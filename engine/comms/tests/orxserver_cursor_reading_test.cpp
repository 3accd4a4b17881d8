// Reading requests over a real server: one request that positions the
// cursor and reads a block of rows checks the table's files for other
// sessions' changes once, not once per row; the table's Read lock it holds
// meanwhile is given back with the reply (and with a failure), so another
// session's write goes through between two requests and the next request
// sees it.
#include <gtest/gtest.h>

#include "orxserver_cursor_fixture.h"
#include "orxtablefile_checks.h"

namespace halvo::testing {
namespace {

constexpr std::int32_t kRows = 120;

class ServerCursorReadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = client.OpenDatabase();
        ASSERT_NE(db, 0);
        Reply r = client.Execute(db, "CREATE TABLE People (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Photo BLOB)");
        ASSERT_EQ(r.Code, 0) << ErrorText(r);
        for (std::int32_t i = 1; i <= kRows; ++i) Insert(client, i);
        table = client.OpenTable(db, "People");
        ASSERT_EQ(table.Code, 0) << table.Error;
        otherDb = other.OpenDatabase();
        ASSERT_NE(otherDb, 0);
    }

    void Insert(CursorClient& session, std::int32_t id) {
        Reply r = session.Execute(&session == &client ? db : otherDb,
                                  "INSERT INTO People (ID, Name) VALUES (" + std::to_string(id) + ", 'n" +
                                      std::to_string(id) + "')");
        ASSERT_EQ(r.Code, 0) << ErrorText(r);
    }

    // The headers read while `request` ran.
    template <class Request>
    std::int64_t HeaderReadsOf(Request&& request) {
        const std::int64_t before = TableHeaderChecks();
        request();
        return TableHeaderChecks() - before;
    }

    Moved First(std::int32_t readAhead) { return client.Move(table, 210, {}, readAhead); }

    CursorServer server;
    CursorClient client{server};
    CursorClient other{server};
    std::int32_t db = 0;
    std::int32_t otherDb = 0;
    TableReply table;
};

TEST_F(ServerCursorReadingTest, ABlockOfRowsReadsTheHeadersOnce) {
    struct Case {
        const char* what;
        std::int32_t code;
        std::int32_t from;  // the move that puts the client on its row first
        bool withPosition;
    };
    const Case cases[] = {
        {"First", 210, 211, false}, {"Last", 211, 210, false}, {"Next", 212, 210, true}, {"Prior", 213, 211, true}};
    for (const Case& c : cases) {
        Moved m;
        std::int64_t reads[2] = {0, 0};
        const std::int32_t readAheads[2] = {1, kRows};
        for (int i = 0; i < 2; ++i) {
            client.Move(table, c.from, {}, 1);
            client.StepToLastEntry();
            reads[i] = HeaderReadsOf([&] { m = client.Move(table, c.code, {}, readAheads[i], c.withPosition); });
            ASSERT_EQ(m.Code, 0) << c.what << ": " << m.Error;
            EXPECT_GE(static_cast<std::int32_t>(m.Ids.size()), readAheads[i] - 1) << c.what;
        }
        // However many rows the block carries, the files are checked as
        // often as for one row: once each.
        EXPECT_EQ(reads[1], reads[0]) << c.what;
    }
    Moved m;
    const std::int64_t whole = HeaderReadsOf([&] { m = First(kRows); });
    EXPECT_EQ(static_cast<std::int32_t>(m.Ids.size()), kRows);
    EXPECT_GT(whole, 0) << "each request checks the files again";
    EXPECT_LT(whole, kRows);
}

TEST_F(ServerCursorReadingTest, AnotherSessionsWriteBetweenRequestsIsSeenByTheNext) {
    Moved m = First(kRows + 10);
    ASSERT_EQ(static_cast<std::int32_t>(m.Ids.size()), kRows);
    // The other session writes right after each reply: the reader's Read
    // lock is no longer held, and its next block carries the new row.
    for (std::int32_t id = 1001; id <= 1003; ++id) {
        Insert(other, id);
        m = First(kRows + 10);
        ASSERT_EQ(m.Code, 0) << m.Error;
        ASSERT_FALSE(m.Ids.empty());
        EXPECT_EQ(m.Ids.back(), id);
        EXPECT_EQ(static_cast<std::int32_t>(m.Ids.size()), kRows + id - 1000);
        EXPECT_EQ(m.State.RowCount, kRows + id - 1000);
    }
    // A refresh and a jump to a row number are reading requests too.
    Insert(other, 1004);
    Reply refreshed = client.Raw().Request(180, [&](TORXMemoryStream& s) {
        s.WriteInt32(table.Handle);
        client.WritePosition(table, s);
        s.WriteInt32(kRows + 10);
    });
    ASSERT_EQ(refreshed.Code, 0) << ErrorText(refreshed);
    Insert(other, 1005);
    m = client.Move(table, 215, [](TORXMemoryStream& s) { s.WriteInt32(kRows + 5); }, 10);
    ASSERT_EQ(m.Code, 0) << m.Error;
    EXPECT_EQ(m.Ids, (std::vector<std::int32_t>{1005}));
}

TEST_F(ServerCursorReadingTest, AFailingReadingRequestGivesTheReadLockBack) {
    // The third row as the block carries it, then claimed with a row
    // version it never had: the server checks the files under the Read
    // lock, then refuses the row as gone.
    Reply first = client.Raw().Request(210, [&](TORXMemoryStream& s) {
        s.WriteInt32(table.Handle);
        s.WriteInt32(3);
    });
    ASSERT_EQ(first.Code, 0) << ErrorText(first);
    Moved block = client.Decode(table, first, false);
    ASSERT_EQ(block.Ids, (std::vector<std::int32_t>{1, 2, 3}));
    client.StepToLastEntry();
    TORXMemoryStream in;
    Load(in, first.Body);
    ReadCursorStateBlock(in);
    TORXMemoryStream entries;
    ReadRowBlock(in, RowEntrySize(*table.Cursor), entries);
    auto row = table.Cursor->NewRow();
    for (int i = 0; i < 3; ++i) {
        entries.ReadInt32();
        row->LoadFromStream(entries);
    }
    ASSERT_EQ(row->RowNumber(), 3);
    row->SetRowVersion(row->RowVersion() + 1000);
    Reply failed;
    const std::int64_t reads = HeaderReadsOf([&] {
        failed = client.Raw().Request(234, [&](TORXMemoryStream& s) {
            s.WriteInt32(table.Handle);
            row->SaveToStream(s);
            s.WriteInt32(0);  // no large values follow
            client.WritePosition(table, s);
            s.WriteInt32(10);
        });
    });
    EXPECT_EQ(failed.Code, errc::RowDeleted) << ErrorText(failed);
    EXPECT_GT(reads, 0) << "the failure came after the files were checked";
    Insert(other, 2001);
    Moved m = First(kRows + 10);
    ASSERT_EQ(m.Code, 0) << m.Error;
    ASSERT_FALSE(m.Ids.empty());
    EXPECT_EQ(m.Ids.back(), 2001);
}

}  // namespace
}  // namespace halvo::testing
