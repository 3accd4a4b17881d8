// The request row of a local cursor: large values that travel after the
// cursor row's own form are taken without the BLOB file being read, and a
// count, position or length that runs past the row or the bytes raises the
// stream length error before anything is read.
#include "orxlocal_cursor_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog_table_fixture.h"
#include "cursor_test_cursor.h"

namespace halvo::testing {
namespace {

// A cursor of five columns: __RowID, Doc (large), Pic (large), Code, Name
// (VarChar). Its ReadBlob raises, so any read of the BLOB file fails the
// test.
struct RequestRowFixture : TSqlConfig {
    RequestRowFixture() : cursor(&config, "1", false) {
        cursor.AddColumn("__RowID", dtInteger, 0, 1).SetHidden(true);
        cursor.AddColumn("Doc", dtLOB, 0, 2);
        cursor.AddColumn("Pic", dtLOB, 0, 3);
        cursor.AddColumn("Code", dtInteger, 0, 4);
        cursor.AddColumn("Name", dtChar, 20, 5).SetSubtype(stVarChar);
        cursor.Columns().RebuildLayout();
        cursor.BuildCursorColumns();
    }

    // The cursor row's form of a row whose large values are stored at
    // blocks 7 and 9, followed by the large-value entries.
    void WriteRequest(TORXMemoryStream& stream, const std::vector<std::pair<std::int32_t, std::string>>& large) {
        TORXLocalCursorRow source(cursor);
        source.SetRowNumber(3);
        auto& values = source.RowValues();
        values[0].SetAsInteger(3);
        values.RowValue(1).SetNullFlag(false);
        values.RowValue(1).SetBlobBlock(7);
        values.RowValue(2).SetNullFlag(false);
        values.RowValue(2).SetBlobBlock(9);
        values[3].SetAsInteger(42);
        source.SaveToStream(stream);
        stream.WriteInt32(static_cast<std::int32_t>(large.size()));
        for (const auto& [position, data] : large) {
            stream.WriteInt32(position);
            stream.WriteInt32(static_cast<std::int32_t>(data.size()));
            stream.WriteFromBuffer(data.data(), static_cast<std::int32_t>(data.size()));
        }
        stream.Seek(soFromBeginning, 0);
    }

    static std::string StreamText(TORXMemoryStream& stream) {
        return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
    }

    TTestCursor cursor;
};

TEST(LocalCursorRow, TwoLargeValuesAreRestoredWithoutReadingTheBlobFile) {
    RequestRowFixture f;
    TORXMemoryStream stream;
    f.WriteRequest(stream, {{2, std::string(3000, 'p')}, {1, "document text"}});
    TORXLocalCursorRow row(f.cursor);
    row.LoadFromStream(stream);
    EXPECT_EQ(stream.GetRemaining(), 0);
    EXPECT_EQ(row.RowNumber(), 3);
    EXPECT_EQ(row.RowValues()[3].GetAsInteger(), 42);
    TORXMemoryStream* doc = row.RowValues().RowValue(1).GetBlobStream();
    TORXMemoryStream* pic = row.RowValues().RowValue(2).GetBlobStream();
    EXPECT_EQ(RequestRowFixture::StreamText(*doc), "document text");
    EXPECT_EQ(RequestRowFixture::StreamText(*pic), std::string(3000, 'p'));
    EXPECT_EQ(doc->Position(), 0);
    // Taking the values is not a change of them.
    EXPECT_FALSE(row.RowValues().RowValue(1).Modified());
    EXPECT_FALSE(row.RowValues().RowValue(2).Modified());
}

TEST(LocalCursorRow, TheFlaggedFormCarriesLargeValuesToo) {
    RequestRowFixture f;
    TORXLocalCursorRow source(f.cursor);
    source.RowValues()[3].SetAsInteger(5);
    TORXMemoryStream stream;
    source.SaveToStreamFlagged(stream, true);
    stream.WriteInt32(1);
    stream.WriteInt32(1);
    stream.WriteInt32(0);
    stream.Seek(soFromBeginning, 0);
    TORXLocalCursorRow row(f.cursor);
    row.LoadFromStreamFlagged(stream, true);
    EXPECT_TRUE(row.RowValues().RowValue(3).Modified());
    EXPECT_EQ(row.RowValues().RowValue(1).GetBlobStream()->Size(), 0);
}

TEST(LocalCursorRow, CountsPositionsAndLengthsPastTheRowOrTheBytesAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> tail;  // what follows the row's own form
    };
    const std::vector<Case> cases = {
        {"no count", {}},
        {"count beyond the row's values", {6}},
        {"negative count", {-1}},
        {"count past the bytes", {2, 1, 0}},
        {"position beyond the row", {1, 5, 0}},
        {"position of a value that is not large", {1, 4, 2, 0x7979}},
        {"position of an Integer", {1, 3, 0}},
        {"negative position", {1, -1, 0}},
        {"length past the bytes", {1, 1, 100, 0x41414141}},
        {"negative length", {1, 1, -4}},
        {"second entry cut short", {2, 1, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestRowFixture f;
        TORXMemoryStream stream;
        f.WriteRequest(stream, {});
        // Drop the empty count the helper wrote and put the case's tail.
        stream.SetSize(stream.Size() - 4);
        stream.Seek(soFromEnd, 0);
        for (std::int32_t v : c.tail) stream.WriteInt32(v);
        stream.Seek(soFromBeginning, 0);
        TORXLocalCursorRow row(f.cursor);
        const auto error = ErrorOf([&] { row.LoadFromStream(stream); });
        EXPECT_EQ(error.first, 1011);
        EXPECT_NE(error.second.find("value stream"), std::string::npos) << error.second;
        // Nothing was taken as a loaded large value.
        EXPECT_FALSE(static_cast<TORXStaticRowValue&>(row.RowValues().RowValue(1)).Loaded());
        EXPECT_FALSE(static_cast<TORXStaticRowValue&>(row.RowValues().RowValue(4)).Loaded());
    }
}

}  // namespace
}  // namespace halvo::testing
