// The server's cursor handlers through raw frames: opening a table, row
// blocks forward and backward with their read-ahead, positioning back to
// the client's row, and the bad input a client can send.
#include <gtest/gtest.h>

#include <limits>

#include "orxserver_cursor_fixture.h"

namespace halvo::testing {
namespace {

// Runs requests against a live server and compares the IDs, byte offsets and end flags of each
// reply with the 25 rows inserted in ID order. The fixture opens one table handle, and the First,
// Next and Prior helpers send requests on it. The client remembers the rows of its last decoded
// block and sends one of them back as its position, so the result of a Next or Prior depends on
// the move before it and on any step made in between. The later tests send bad numbers, handles
// and counts, then check that the server still answers.
constexpr std::int32_t kRows = 25;

class ServerCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = client.OpenDatabase();
        ASSERT_NE(db, 0);
        Reply r = client.Execute(db, "CREATE TABLE People (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Photo BLOB)");
        ASSERT_EQ(r.Code, 0) << ErrorText(r);
        for (std::int32_t i = 1; i <= kRows; ++i) {
            r = client.Execute(db, "INSERT INTO People (ID, Name) VALUES (" + std::to_string(i) + ", 'n" +
                                       std::to_string(i) + "')");
            ASSERT_EQ(r.Code, 0) << ErrorText(r);
        }
        table = client.OpenTable(db, "People");
        // A failed open leaves table.Cursor null, and the tests dereference it for the entry size.
        // A fatal failure here keeps gtest from running the test body.
        ASSERT_EQ(table.Code, 0) << table.Error;
    }

    // Both ends are included: Ids(1, 3) gives 1, 2, 3. The result is empty when first is above
    // last.
    std::vector<std::int32_t> Ids(std::int32_t first, std::int32_t last) {
        std::vector<std::int32_t> ids;
        for (std::int32_t i = first; i <= last; ++i) ids.push_back(i);
        return ids;
    }

    Moved First(std::int32_t readAhead) { return client.Move(table, 210, {}, readAhead); }
    // The final true sends the client's position. After a reply that is the row at the block's
    // Offset, not the last row read ahead, unless the test steps further first.
    Moved Next(std::int32_t readAhead) { return client.Move(table, 212, {}, readAhead, true); }
    Moved Prior(std::int32_t readAhead) { return client.Move(table, 213, {}, readAhead, true); }

    CursorServer server;
    CursorClient client{server};
    std::int32_t db = 0;
    // Declared after client so that it is destroyed first: its Cursor points at the configuration
    // held inside client.
    TableReply table;
};

TEST_F(ServerCursorTest, OpenTableGivesDefinitionsAndState) {
    EXPECT_GT(table.Handle, 0);
    EXPECT_FALSE(table.ReadOnly);
    EXPECT_EQ(table.State.ActiveIndex, 0);
    EXPECT_EQ(table.State.RowCount, kRows);
    EXPECT_EQ(table.State.TotalRowCount, kRows);
    EXPECT_NE(table.Cursor->Columns().FindColumn("Photo"), nullptr);
    EXPECT_EQ(table.Cursor->Indexes().Count() > 0, true);

    TableReply missing = client.OpenTable(db, "Nobody");
    EXPECT_NE(missing.Code, 0);
    EXPECT_FALSE(missing.Error.empty());
}

TEST_F(ServerCursorTest, ReadAheadOneSendsOneRowPerBlock) {
    Moved m = First(1);
    ASSERT_EQ(m.Code, 0) << m.Error;
    EXPECT_EQ(m.Ids, Ids(1, 1));
    EXPECT_EQ(m.Block.Offset, 0);
    for (std::int32_t i = 2; i <= kRows; ++i) {
        m = Next(1);
        ASSERT_EQ(m.Code, 0) << m.Error;
        // No step is needed between these calls: a one-row block makes its only row the position
        // the next request sends.
        ASSERT_EQ(m.Ids, Ids(i, i));
        EXPECT_FALSE(m.Block.AtEOF);
    }
    m = Next(1);
    EXPECT_TRUE(m.Block.AtEOF);
}

TEST_F(ServerCursorTest, ReadAheadTenScansInThreeBlocksAndAProbe) {
    Moved m = First(10);
    EXPECT_EQ(m.Ids, Ids(1, 10));
    EXPECT_EQ(m.Block.Size, 10 * RowEntrySize(*table.Cursor));
    // The client stepped to row 10 in its cache; the server goes on from there.
    client.StepToLastEntry();
    m = Next(10);
    // Without the step above, the position would still be row 1, the row at Offset 0, and this
    // block would start at row 2.
    EXPECT_EQ(m.Ids, Ids(11, 20));
    client.StepToLastEntry();
    m = Next(10);
    EXPECT_EQ(m.Ids, Ids(21, 25));
    EXPECT_FALSE(m.Block.AtEOF) << "EOF is the state before the block was built";
    client.StepToLastEntry();
    m = Next(10);
    EXPECT_TRUE(m.Block.AtEOF);
}

TEST_F(ServerCursorTest, BackwardBlocksEndWithTheCurrentRow) {
    Moved m = client.Move(table, 211, {}, 10);
    EXPECT_EQ(m.Ids, Ids(16, 25));
    // Rows stay in ascending order even when read backward, so the current row 25 is the tenth
    // entry and starts after nine others.
    EXPECT_EQ(m.Block.Offset, 9 * RowEntrySize(*table.Cursor));
    EXPECT_EQ(m.CurrentRow, m.Rows.back());

    // The client on the fourth row of a forward block, then Prior.
    First(4);
    client.StepToLastEntry();
    m = Prior(5);
    // Prior from row 4 lands on row 3, and only rows 1 and 2 lie before it, so five requested rows
    // become three.
    EXPECT_EQ(m.Ids, Ids(1, 3));
    EXPECT_EQ(m.Block.Offset, 2 * RowEntrySize(*table.Cursor));
}

TEST_F(ServerCursorTest, ReadAheadIsClampedToOneBlock) {
    for (const std::int32_t readAhead : {0, -5}) {
        Moved m = First(readAhead);
        ASSERT_EQ(m.Code, 0) << m.Error;
        EXPECT_EQ(m.Ids.size(), 1u) << readAhead;
    }
    // The spare byte shows that only whole entries count: room for three entries and one byte
    // gives three rows.
    server.f.engine->ServerMaxRowBlockSize = 3 * RowEntrySize(*table.Cursor) + 1;
    Moved m = First(std::numeric_limits<std::int32_t>::max());
    ASSERT_EQ(m.Code, 0) << m.Error;
    EXPECT_EQ(m.Ids, Ids(1, 3));
    m = client.Move(table, 211, {}, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(m.Ids, Ids(23, 25));
    // A limit smaller than one entry still yields the current row, so a scan can always advance.
    server.f.engine->ServerMaxRowBlockSize = 1;
    m = First(std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(m.Ids, Ids(1, 1));
}

TEST_F(ServerCursorTest, PositionNumbersOutsideTheCursorStayInside) {
    for (const std::int32_t n : {-1, std::numeric_limits<std::int32_t>::max(), 0}) {
        for (const std::int32_t code : {214, 215}) {
            Moved m = client.Move(table, code, [&](TORXMemoryStream& s) { s.WriteInt32(n); }, 3);
            if (m.Code != 0) continue;  // the cursor's own error
            // Rows of the table, or the empty row of a cursor that stands
            // on none (its own rule for row numbers below 1).
            for (const std::int32_t id : m.Ids) EXPECT_TRUE(id >= 0 && id <= kRows) << code << " " << n;
            for (const std::int32_t row : m.Rows) EXPECT_GT(row, 0) << code << " " << n;
        }
    }
    for (const std::int32_t index : {99, -7}) {
        Moved m = client.Move(table, 200, [&](TORXMemoryStream& s) { s.WriteInt32(index); }, 1, true);
        // Neither number selects an index here; the request succeeds and index 0 stays active.
        ASSERT_EQ(m.Code, 0) << m.Error;
        EXPECT_EQ(m.State.ActiveIndex, 0);
    }
}

TEST_F(ServerCursorTest, UnknownHandlesGet1103AndTheServerGoesOn) {
    for (const std::int32_t handle : {0, -1, 999999}) {
        Reply r = client.Raw().Request(123, [&](TORXMemoryStream& s) {
            s.WriteInt32(handle);
            s.WriteString("");
            s.WriteString("People");
            s.WriteBoolean(false);
            s.WriteBoolean(false);
        });
        EXPECT_EQ(r.Code, 1103);
        EXPECT_EQ(ReplyText(r), UnknownRequestText);
    }
    Reply freed = client.Raw().Request(184, [&](TORXMemoryStream& s) { s.WriteInt32(table.Handle); });
    EXPECT_EQ(freed.Code, 0);
    // The freed handle is still stored in table, so this move sends a handle the server has
    // already dropped.
    Moved m = First(1);
    EXPECT_EQ(m.Code, 1103);

    // Another session's statement.
    Reply prepared = client.Raw().Request(250, [&](TORXMemoryStream& s) {
        s.WriteInt32(db);
        s.WriteString("SELECT ID FROM People");
    });
    ASSERT_EQ(prepared.Code, 0);
    TORXMemoryStream in;
    const std::int32_t statement = Load(in, prepared.Body).ReadInt32();
    CursorClient other(server);
    // The number is valid in the first session only. The body ends after the handle, yet the
    // expected answer is the unknown-handle code.
    Reply r = other.Raw().Request(251, [&](TORXMemoryStream& s) { s.WriteInt32(statement); });
    EXPECT_EQ(r.Code, 1103);
    EXPECT_EQ(other.OpenDatabase() != 0, true);
}

TEST_F(ServerCursorTest, CountsPastTheBodyAreRefused) {
    Reply r = client.Raw().Request(40, [&](TORXMemoryStream& s) {
        s.WriteInt32(db);
        // The count claims 2147483647 entries, but a single string follows.
        s.WriteInt32(0x7FFFFFFF);
        s.WriteString("People");
    });
    EXPECT_EQ(r.Code, errc::Value) << ReplyText(r);
    r = client.Raw().Request(240, [&](TORXMemoryStream& s) {
        s.WriteInt32(table.Handle);
        // Here 1000 entries are claimed and only four bytes follow.
        s.WriteInt32(1000);
        s.WriteInt32(7);
    });
    EXPECT_EQ(r.Code, errc::Value) << ReplyText(r);
    r = client.Raw().Request(243, [&](TORXMemoryStream& s) {
        s.WriteInt32(table.Handle);
        s.WriteBoolean(false);
        s.WriteInt32(0x7FFFFFFF);
    });
    EXPECT_EQ(r.Code, errc::Value) << ReplyText(r);
    // The same connection and table handle still work after the three refusals.
    Moved m = First(2);
    EXPECT_EQ(m.Ids, Ids(1, 2));
}

}  // namespace
}  // namespace halvo::testing
