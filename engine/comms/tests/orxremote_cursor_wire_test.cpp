// The shared wire forms of cursor replies and requests: the row block's
// bounds, the read-ahead clamp, the state block and the counted parts.
#include <gtest/gtest.h>

#include <limits>

#include "../../storage/tests/cursor_test_cursor.h"
#include "orxconfig_column.h"
#include "orxconfig_expr.h"
#include "orxconfig_root.h"
#include "orxexpr.h"
#include "orxexpr_builder.h"
#include "orxexpr_validater.h"
#include "orxscriptmgr.h"
#include "orxwire_cursor.h"

namespace halvo {
namespace {

// These tests write wire bytes into a memory stream, rewind it and hand it to the reader under
// test. Well-formed input must come back field by field, and contradictory input must raise an
// exception rather than yield partial data. The row block cases go through Block, which lays down
// whatever length, body and offset a case names, even when they disagree. The computed column test
// writes a whole cursor description from one cursor and reads it into another. kEntry is the size
// in bytes of one row entry in the row block cases.
constexpr std::int32_t kEntry = 12;

// Writes n as the claimed length but only `bytes` bytes of body, so a case can lie about its size.
// The rewind at the end matters because the reader starts at the current position. The first
// boolean is the one read back as AtBOF.
TORXMemoryStream& Block(TORXMemoryStream& s, std::int32_t n, std::int32_t bytes, std::int32_t offset) {
    s.WriteBoolean(true);
    s.WriteBoolean(false);
    s.WriteInt32(n);
    for (std::int32_t i = 0; i < bytes; ++i) s.WriteByte(static_cast<std::uint8_t>(i));
    s.WriteInt32(offset);
    s.SetCurrentPosition(0);
    return s;
}

TEST(CursorWireTest, RowBlocksThatContradictThemselvesAreRefused) {
    struct Case {
        std::int32_t n, bytes, offset;
        bool valid;
    };
    // With 12-byte entries a valid offset is a multiple of 12 below n: for n = 36 that is 0, 12 or
    // 24, so 36 and 13 are refused. The last case claims 2147483640 bytes, a true multiple of 12,
    // so only a comparison with the 24 bytes really sent can refuse it.
    const Case cases[] = {
        {0, 0, 0, true},
        {0, 0, 999, true},  // an empty block, whatever the offset
        {kEntry, kEntry, 0, true},
        {3 * kEntry, 3 * kEntry, 2 * kEntry, true},
        {3 * kEntry, 3 * kEntry, 3 * kEntry, false},  // past the last entry
        {3 * kEntry, 3 * kEntry, kEntry + 1, false},  // misaligned
        {3 * kEntry, 3 * kEntry, -kEntry, false},
        {kEntry + 1, kEntry + 1, 0, false},  // no multiple of the entry size
        {-kEntry, 0, 0, false},
        {4 * kEntry, 3 * kEntry, 0, false},  // past the body
        {std::numeric_limits<std::int32_t>::max() / kEntry * kEntry, 2 * kEntry, 0, false},
    };
    for (const Case& c : cases) {
        TORXMemoryStream in;
        TORXMemoryStream entries;
        // Four bytes are put in beforehand so that both outcomes show: a good block replaces them,
        // leaving exactly n bytes, and a refused one leaves the size at 4.
        entries.WriteInt32(77);
        Block(in, c.n, c.bytes, c.offset);
        if (c.valid) {
            const TORXRowBlock block = ReadRowBlock(in, kEntry, entries);
            EXPECT_TRUE(block.AtBOF);
            EXPECT_EQ(block.Size, c.n);
            EXPECT_EQ(entries.Size(), c.n);
            // An empty block reports offset 0, so the 999 of the second case must be read from the
            // stream but not passed on.
            EXPECT_EQ(block.Offset, c.n == 0 ? 0 : c.offset);
            EXPECT_EQ(in.GetRemaining(), 0);
        } else {
            try {
                ReadRowBlock(in, kEntry, entries);
                ADD_FAILURE() << c.n << " " << c.offset;
            } catch (const EORXCorruptReply& e) {
                EXPECT_EQ(e.ErrorCode(), errc::ConnectionLost);
                EXPECT_EQ(e.ErrorMessage(), "The stream size received is invalid");
            }
            EXPECT_EQ(entries.Size(), 4) << "the cache stays as it was";
        }
    }
}

// The limit is the number of whole rows that fit in the block: 1048576 / 100 gives 10485. The
// result never drops below 1, even for a zero or negative request, or for a row of 2000000 bytes
// that is larger than the block.
TEST(CursorWireTest, ReadAheadIsClampedToTheBlockLimit) {
    EXPECT_EQ(ClampReadAhead(0, 100, 1048576), 1);
    EXPECT_EQ(ClampReadAhead(-5, 100, 1048576), 1);
    EXPECT_EQ(ClampReadAhead(10, 100, 1048576), 10);
    EXPECT_EQ(ClampReadAhead(std::numeric_limits<std::int32_t>::max(), 100, 1048576), 10485);
    EXPECT_EQ(ClampReadAhead(std::numeric_limits<std::int32_t>::max(), 2000000, 1048576), 1);
}

// Both parts share one stream with nothing between them, so the variable data only loads correctly
// if the state block reader consumes exactly what its writer produced.
TEST(CursorWireTest, StateBlockAndVariableDataRoundTrip) {
    TORXCursorState state{3, true, 1.25, true, 17, 25};
    TORXVariableData data{"Total", 2, 4, 9, "INTEGER", 1, "[42]"};
    TORXMemoryStream s;
    WriteCursorStateBlock(s, state);
    data.SaveToStream(s);
    s.SetCurrentPosition(0);
    const TORXCursorState read = ReadCursorStateBlock(s);
    TORXVariableData back;
    back.LoadFromStream(s);
    EXPECT_EQ(read.ActiveIndex, 3);
    EXPECT_EQ(read.FilterTime, 1.25);
    EXPECT_EQ(read.RowCount, 17);
    EXPECT_EQ(read.TotalRowCount, 25);
    EXPECT_EQ(back.Name, "Total");
    EXPECT_EQ(back.Column, 9);
    EXPECT_EQ(back.ValueText, "[42]");
}

TEST(CursorWireTest, CountsAreCheckedBeforeAnythingIsRead) {
    TORXMemoryStream s;
    WriteStringList(s, {"People", "Orders"});
    s.SetCurrentPosition(0);
    EXPECT_EQ(ReadStringList(s), (std::vector<std::string>{"People", "Orders"}));

    // Each count is followed by a single string. The largest count must not lead to a huge
    // allocation, -1 is no count at all, and 3 promises two strings more than the stream holds.
    for (const std::int32_t count : {0x7FFFFFFF, -1, 3}) {
        TORXMemoryStream bad;
        bad.WriteInt32(count);
        bad.WriteString("x");
        bad.SetCurrentPosition(0);
        EXPECT_THROW(ReadStringList(bad), EORXException) << count;
    }
    TORXMemoryStream bytes;
    // The length claims 1000 bytes while only the 4 bytes of the next integer follow. The target
    // must still be empty after the exception.
    bytes.WriteInt32(1000);
    bytes.WriteInt32(7);
    bytes.SetCurrentPosition(0);
    TORXMemoryStream target;
    EXPECT_THROW(ReadSizedBytes(bytes, target), EORXException);
    EXPECT_EQ(target.Size(), 0);
}

// A description's computed column compiles with the tools lent to the
// reader's configuration (as a remote database lends its session's); an
// expression that does not compile is a corrupt reply, like any other bad
// description, never an error of another kind out of the reader.
TEST(CursorWireTest, AComputedColumnThatDoesNotCompileIsACorruptReply) {
    TORXExprParser parser;
    TORXExprValidater validater(true);
    TORXExprBuilder builder;
    TORXConfig configuration;
    configuration.SetSqlTools(&parser, &validater, &builder);
    for (const char* text : {"Code * 2", "Code *", "Code + 'x' +", "NoSuchColumn + 1"}) {
        SCOPED_TRACE(text);
        testing::TTestCursor source(&configuration, "1");
        TORXColumn& total = source.AddColumn("Total", dtInteger, 0, 4);
        // The expression is only set as text here, so the source can describe a column whose
        // expression is broken, and it is the reader that has to compile it.
        total.SetComputed(true);
        total.ComputeExpr()->SetText(text);
        source.Columns().RebuildLayout();
        TORXMemoryStream s;
        WriteCursorDefinitions(s, source, 20500, false);
        s.SetCurrentPosition(0);
        testing::TTestCursor reader(&configuration, "", false);
        // The one good expression is the control: it shows that the reader does compile, leaving
        // the fourth column's expression prepared, so the failures of the other texts come from
        // the texts themselves.
        if (std::string(text) == "Code * 2") {
            ReadCursorDefinitions(s, reader, 20500, false);
            ASSERT_EQ(reader.Columns().Count(), 4);
            EXPECT_TRUE(reader.Columns().Column(3)->ComputeExpr()->Prepared());
            continue;
        }
        try {
            ReadCursorDefinitions(s, reader, 20500, false);
            ADD_FAILURE() << "read";
        } catch (const EORXCorruptReply& e) {
            EXPECT_EQ(e.ErrorCode(), errc::ConnectionLost);
        }
    }
}

}  // namespace
}  // namespace halvo
