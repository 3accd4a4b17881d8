// The cursor base: its errors, active index, new rows from the current one,
// index and column lookups, row locks, and the stream forms of cursor rows
// and mapped columns (which arrive from the network).
#include "orxcursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog_table_fixture.h"
#include "cursor_test_cursor.h"

namespace halvo::testing {
namespace {

// Used as a key's whole collation value; the tests use 0 for a key that respects case.
constexpr std::int32_t kCaseInsensitive = 0x100000;

// The configuration comes from the base class and so exists before the cursor that takes its
// address.
struct CursorFixture : TSqlConfig {
    explicit CursorFixture(const std::string& mask = "11111", bool readOnly = false)
        : cursor(&config, mask, true, readOnly) {}

    // A plain, unique or primary-key index on cursor columns (by table
    // column position) with the given key collations.
    TORXIndex& AddIndex(const std::string& name, std::int32_t type,
                        std::vector<std::pair<std::int32_t, std::int32_t>> keys) {
        auto item = cursor.Indexes().NewItem();
        auto* index = static_cast<TORXIndex*>(item.get());
        index->SetName(name);
        index->SetIndexType(type);
        // Each pair is a column position and a collation. Positions count in the cursor's table
        // columns, where 1 is Name and 2 is Code; position 0 is not among the cursor columns.
        for (const auto& [position, collation] : keys) {
            auto columnItem = index->Columns().NewItem();
            auto* key = static_cast<TORXIndexColumn*>(columnItem.get());
            key->SetColumn(*cursor.Columns().Column(position));
            key->SetCollation(collation);
            index->Columns().Add(std::move(columnItem));
        }
        // Indexes are numbered in the order they are added, so the first one is position 0 for
        // SetActiveIndex. The reference stays usable because the list takes over the object
        // itself.
        cursor.Indexes().Add(std::move(item));
        return *index;
    }

    TTestCursor cursor;
};

TEST(CursorBase, ErrorsNameTheCursorAndTheFilterDetail) {
    CursorFixture readOnly("1", true);
    // ErrorOf yields the code and text of the raised error, and code 0 when nothing was raised,
    // which the writable cursor below relies on.
    auto error = ErrorOf([&] { readOnly.cursor.CheckNotReadOnly(); });
    EXPECT_EQ(error.first, 1000);
    EXPECT_EQ(error.second,
              "An error occurred with the cursor People (An attempt was made to update a read-only cursor)");
    error = ErrorOf([&] { readOnly.cursor.RaiseFilterError("Filter not found"); });
    EXPECT_EQ(error.first, 1001);
    EXPECT_EQ(error.second, "A filter error occurred (Filter not found)");
    CursorFixture writable("1");
    EXPECT_EQ(ErrorOf([&] { writable.cursor.CheckNotReadOnly(); }).first, 0);
}

TEST(CursorBase, SetActiveIndexIgnoresTheCurrentAndOutOfRangePositions) {
    CursorFixture f;
    f.AddIndex("__PrimaryKey", itPrimaryKey, {{0, 0}});
    f.AddIndex("ByName", itPlain, {{1, 0}});
    f.cursor.SetCurrentRow(f.cursor.NewRow());
    // The current row has to hold data, because activating an index fills the row's bookmark from
    // its values: n1 and row ID 1 below.
    f.cursor.ReadRowAtPosition(*f.cursor.CurrentRow());
    f.cursor.SetActiveIndex(0);
    // With the primary key active the key alone is the bookmark; the plain index adds the row ID
    // to it.
    EXPECT_FALSE(f.cursor.BookmarkCarriesRowId());
    f.cursor.SetActiveIndex(1);
    EXPECT_EQ(f.cursor.ActiveIndexName(), "ByName");
    EXPECT_TRUE(f.cursor.BookmarkCarriesRowId());
    ASSERT_EQ(f.cursor.BookmarkColumns().Count(), 1);
    TORXBookmarkValues& bookmark = f.cursor.CurrentRow()->BookmarkValues();
    ASSERT_EQ(bookmark.GetCount(), 1);
    EXPECT_EQ(bookmark[0].GetAsString(), "n1");
    EXPECT_EQ(bookmark.GetKeyRowId(), 1);
    // Position 1 is already active, -1 lies below the range, and 2 equals the number of indexes
    // and so is one past the end.
    for (std::int32_t position : {1, -1, 2}) {
        SCOPED_TRACE(position);
        // Emptied on purpose as a probe: had the call activated anything, the bookmark would have
        // been filled again and its count would not be 0.
        bookmark.ClearValues();
        f.cursor.SetActiveIndex(position);
        EXPECT_EQ(bookmark.GetCount(), 0);
        EXPECT_EQ(f.cursor.ActiveIndexName(), "ByName");
        EXPECT_TRUE(f.cursor.BookmarkCarriesRowId());
    }
}

TEST(CursorBase, InitializeRowFromCurrentMakesANewRowToInsert) {
    CursorFixture f;
    // The test rows follow their position: row 3 has the name n3, the code 30 and the version 103.
    f.cursor.pos = 3;
    auto row = f.cursor.NewRow();
    EXPECT_TRUE(f.cursor.InitializeRowFromCurrent(*row));
    // What identifies the old row is reset: row number, update counter and the value in column 0.
    // The version and the remaining values are carried over.
    EXPECT_EQ(row->RowNumber(), 0);
    EXPECT_EQ(row->UpdateCounter(), 0);
    EXPECT_EQ(row->RowVersion(), 103);
    TORXCursorRowValues& values = row->RowValues();
    EXPECT_EQ(values[0].GetAsInteger(), 0);
    EXPECT_EQ(values[1].GetAsString(), "n3");
    EXPECT_EQ(values[2].GetAsInteger(), 30);
    // Every value counts as modified, the copied ones too, although nobody assigned them by hand.
    for (std::int32_t i = 0; i < values.GetCount(); ++i) EXPECT_TRUE(values.RowValue(i).Modified()) << i;
    // Plain initialization, in contrast, drops the copied values, so the name becomes null.
    f.cursor.InitializeRow(*row);
    EXPECT_TRUE(values[1].IsNull());
}

TEST(CursorBase, FindIndexForColumnsRespectsCaseSensitivity) {
    CursorFixture f;
    f.AddIndex("NameCI", itPlain, {{1, kCaseInsensitive}});
    f.AddIndex("NameCodeCS", itUnique, {{1, 0}, {2, 0}});
    f.AddIndex("Code", itPlain, {{2, 0}});
    struct Case {
        const char* columns;
        bool caseInsensitive;
        const char* index;  // nullptr: none
    };
    // An index fits when its leading keys are the wanted columns in the same order with the wanted
    // case rule. Name with case skips NameCI and takes NameCodeCS by its first key. Name;Code
    // without case finds nothing, since NameCI has one key and NameCodeCS respects case. Code
    // holds integers, so its index fits a search without case despite collation 0. Code;Name fails
    // on the order.
    for (const Case& c : {Case{"Name", false, "NameCodeCS"}, Case{"Name", true, "NameCI"},
                          Case{"Name;Code", false, "NameCodeCS"}, Case{"Name;Code", true, nullptr},
                          Case{"Code", true, "Code"}, Case{"Code;Name", false, nullptr}}) {
        SCOPED_TRACE(std::string(c.columns) + (c.caseInsensitive ? " CI" : " CS"));
        auto columns = f.cursor.ParseColumnList(c.columns);
        TORXIndex* index = f.cursor.FindIndexForColumns(*columns, c.caseInsensitive);
        if (c.index == nullptr) {
            EXPECT_EQ(index, nullptr);
        } else {
            ASSERT_NE(index, nullptr);
            EXPECT_EQ(index->Name(), c.index);
        }
    }
    // An empty column list asks for nothing, so the first index is returned, even though it
    // ignores case and the call asks for the opposite.
    TORXMappedCursorColumns none(&f.config, &f.cursor);
    EXPECT_EQ(f.cursor.FindIndexForColumns(none, false)->Name(), "NameCI");
}

TEST(CursorBase, ParseColumnListFindsEachNameOrRaises) {
    CursorFixture f;
    // The blank after the semicolon is not part of the name.
    auto list = f.cursor.ParseColumnList("Name; Code");
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->GetColumn(0)->Name(), "Name");
    EXPECT_EQ(list->GetColumn(1)->Name(), "Code");
    // Compares addresses: the mapped column leads to the cursor's own column object, not to a
    // copy.
    EXPECT_EQ(&list->GetColumn(1)->GetSourceColumn(), f.cursor.Columns().Column(2));
    // The hidden row-ID column is no cursor column.
    EXPECT_EQ(f.cursor.CursorColumns().Count(), 2);
    std::unique_ptr<TORXMappedCursorColumns> failed;
    const auto error = ErrorOf([&] { failed = f.cursor.ParseColumnList("Name; Nope"); });
    EXPECT_EQ(error.first, 401);
    // The error leaves the call before the assignment, so no partly filled list comes back,
    // although Name was valid.
    EXPECT_EQ(failed, nullptr);
}

TEST(CursorBase, KeysBookmarksAndMatchingTheCurrentRow) {
    CursorFixture f;
    f.AddIndex("ByNameCode", itUnique, {{1, 0}, {2, 0}});
    f.cursor.SetActiveIndex(0);
    f.cursor.pos = 2;
    auto row = f.cursor.NewRow();
    f.cursor.ReadRowAtPosition(*row);
    // A count of 1 takes only the first key column, while -1 takes the whole key of the active
    // index.
    f.cursor.ExtractKeyValues(*row, 1);
    ASSERT_EQ(row->KeyValues().GetCount(), 1);
    EXPECT_EQ(row->KeyValues()[0].GetAsString(), "n2");
    f.cursor.ExtractKeyValues(*row, -1);
    EXPECT_EQ(row->KeyValues().GetCount(), 2);
    // A full key gives 0, meaning that it is not partial. The key cut down to the single value n
    // gives 1 below.
    EXPECT_EQ(f.cursor.PartialKeyLength(row->KeyValues()), 0);

    TORXContainedCursorKeyValues key(f.cursor);
    ASSERT_EQ(key.GetCount(), 2);
    key.SetCount(1);
    key[0].SetAsString("n");
    EXPECT_EQ(f.cursor.PartialKeyLength(key), 1);
    auto keyColumns = f.cursor.GetIndexKeyColumns();
    ASSERT_EQ(keyColumns->Count(), 2);
    EXPECT_EQ(keyColumns->GetColumn(1)->Name(), "Code");
    TORXContainedCursorColumnValues search(*keyColumns);
    // Differs from the stored n2 only in case, and 20 is the code of row 2. The match therefore
    // hangs on the flag alone: false rejects the row and true accepts it.
    search[0].SetAsString("N2");
    search[1].SetAsInteger(20);
    // The position was set directly, not by moving the cursor, so the begin and end state is
    // brought up to date before matching.
    f.cursor.UpdateBOFEOF();
    EXPECT_FALSE(f.cursor.CurrentRowMatchesKey(*keyColumns, search, false, 0));
    EXPECT_TRUE(f.cursor.CurrentRowMatchesKey(*keyColumns, search, true, 0));
    key.SetCount(2);
}

TEST(CursorBase, LockRowKeepsTheFirstEntry) {
    CursorFixture f;
    f.cursor.pos = 4;
    auto row = f.cursor.NewRow();
    f.cursor.ReadRowAtPosition(*row);
    // With -1 for both arguments the lock is recorded for row 4 with the value 1.
    f.cursor.LockRow(*row, -1, -1);
    TORXRowLock* first = nullptr;
    ASSERT_TRUE(f.cursor.RowLocks().FindLock(4, first));
    EXPECT_EQ(first->Owner(), &f.cursor);
    EXPECT_EQ(first->Value(), 1);
    TORXHandleObject other;
    // Another owner tries the same row, and then this cursor locks it again with other arguments.
    // The lookup must still return the very first entry, with its owner unchanged.
    f.cursor.RowLocks().AddLock(&other, 4, 9);
    f.cursor.LockRow(*row, 2, 3);
    TORXRowLock* entry = nullptr;
    ASSERT_TRUE(f.cursor.RowLocks().FindLock(4, entry));
    EXPECT_EQ(entry, first);
    EXPECT_EQ(entry->Owner(), &f.cursor);
    EXPECT_TRUE(f.cursor.IsCurrentRowLocked());
    // Locks are not counted: one unlock is enough after two LockRow calls, and the other owner's
    // attempt leaves nothing behind that keeps the row locked.
    f.cursor.UnlockRow(*row);
    EXPECT_FALSE(f.cursor.IsCurrentRowLocked());
    f.cursor.LockRow(*row, -1, -1);
    f.cursor.UnlockAllRows();
    EXPECT_EQ(f.cursor.RowLocks().Count(), 0);
}

TEST(CursorRowStream, HeaderThenRowBytesRoundTripWithAndWithoutFlags) {
    for (bool withFlags : {false, true}) {
        SCOPED_TRACE(withFlags);
        CursorFixture f;
        f.cursor.pos = 2;
        auto row = f.cursor.NewRow();
        f.cursor.ReadRowAtPosition(*row);
        row->SetStatus(3);
        row->SetReserved(-1);
        // Just one value is marked, so the checks after loading can tell flags that were restored
        // from flags that were set for all.
        row->RowValues().RowValue(1).SetModified(true);
        TORXMemoryStream stream;
        if (withFlags) row->SaveToStreamFlagged(stream, true);
        else row->SaveToStream(stream);
        // RowSize includes the 17 header bytes, so a stream without flags is exactly RowSize bytes
        // long. The flags add one byte for each of the three columns.
        const std::int32_t rowBytes = f.cursor.Columns().RowSize() - 17;
        ASSERT_EQ(stream.Size(), 17 + rowBytes + (withFlags ? 3 : 0));
        // Spelled out byte by byte because a round trip alone would not notice a change in field
        // order or width made in both saving and loading.
        const std::uint8_t header[17] = {2, 0, 0, 0, 3, 102, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(std::memcmp(stream.Memory(), header, 17), 0);
        EXPECT_EQ(std::memcmp(stream.Memory() + 17, row->RowBuffer().Memory() + 17,
                              static_cast<std::size_t>(rowBytes)), 0);

        stream.Seek(soFromBeginning, 0);
        auto copy = f.cursor.NewRow();
        if (withFlags) copy->LoadFromStreamFlagged(stream, true);
        else copy->LoadFromStream(stream);
        // Loading has to use up the whole form, since anything left over would be taken for the
        // start of whatever follows in the stream.
        EXPECT_EQ(stream.GetRemaining(), 0);
        EXPECT_EQ(copy->RowNumber(), 2);
        EXPECT_EQ(copy->Status(), 3);
        EXPECT_EQ(copy->RowVersion(), 102);
        EXPECT_EQ(copy->UpdateCounter(), 7);
        EXPECT_EQ(copy->Reserved(), -1);
        EXPECT_EQ(copy->RowValues()[1].GetAsString(), "n2");
        // Without flags in the stream, a loaded value counts as unmodified, whatever its state was
        // when saved.
        EXPECT_EQ(copy->RowValues().RowValue(1).Modified(), withFlags);
        EXPECT_FALSE(copy->RowValues().RowValue(2).Modified());
    }
}

TEST(CursorRowStream, ShortFormsRaiseAndLeaveTheRow) {
    CursorFixture f;
    auto row = f.cursor.NewRow();
    f.cursor.ReadRowAtPosition(*row);
    TORXMemoryStream full;
    row->SaveToStreamFlagged(full, false);
    struct Case {
        const char* name;
        std::int32_t keep;  // bytes of the full form
        bool withFlags;
    };
    // Each case keeps a number of bytes from the start of a form saved without flags. The last
    // keeps all of them but asks for flags, so precisely the flag bytes are lacking.
    for (const Case& c : {Case{"empty", 0, false}, Case{"header only", 17, false},
                          Case{"one row byte short", full.Size() - 1, false},
                          Case{"flags missing", full.Size(), true}}) {
        SCOPED_TRACE(c.name);
        TORXMemoryStream stream;
        stream.WriteFromBuffer(full.Memory(), c.keep);
        stream.Seek(soFromBeginning, 0);
        auto target = f.cursor.NewRow();
        // A marker value: if loading took over any header before checking the length, 55 would be
        // overwritten.
        target->SetRowNumber(55);
        const auto error = ErrorOf([&] { target->LoadFromStreamFlagged(stream, c.withFlags); });
        EXPECT_EQ(error.first, 1011);
        EXPECT_EQ(target->RowNumber(), 55);
        // The failed load also leaves the stream where it was, so nothing has been consumed.
        EXPECT_EQ(stream.GetCurrentPosition(), 0);
    }
}

TEST(MappedCursorColumnsStream, PositionsRoundTripAndBadOnesRaise) {
    CursorFixture f;
    auto list = f.cursor.ParseColumnList("Code;Name");
    TORXMemoryStream stream;
    list->SaveToStream(stream, false);
    // A four-byte count and two four-byte positions make 12 bytes.
    EXPECT_EQ(stream.Size(), 12);
    stream.Seek(soFromBeginning, 0);
    TORXMappedCursorColumns loaded(&f.config, &f.cursor);
    loaded.LoadFromStream(stream);
    ASSERT_EQ(loaded.Count(), 2);
    EXPECT_EQ(loaded.GetColumn(0)->Name(), "Code");

    TORXMappedColumns columns(&f.config, nullptr);
    // Converts cursor columns to the table columns behind them, so Code at index 0 becomes the
    // cursor's column at position 2.
    columns.Assign(loaded);
    ASSERT_EQ(columns.Count(), 2);
    EXPECT_EQ(columns.Column(0), f.cursor.Columns().Column(2));

    struct Case {
        const char* name;
        std::vector<std::int32_t> ints;
        std::int32_t code;
    };
    // A count of 3 with only two positions following is a length error, as is a negative count.
    // Positions refer to the two visible cursor columns, so 0 and 1 are valid, and 2 or -1 raise
    // the column error 401.
    for (const Case& c : {Case{"count past the bytes", {3, 0, 1}, 1011},
                          Case{"negative count", {-1}, 1011},
                          Case{"position past the list", {2, 0, 2}, 401},
                          Case{"negative position", {1, -1}, 401}}) {
        SCOPED_TRACE(c.name);
        TORXMemoryStream bad;
        for (std::int32_t v : c.ints) bad.WriteInt32(v);
        bad.Seek(soFromBeginning, 0);
        const auto error = ErrorOf([&] { loaded.LoadFromStream(bad); });
        EXPECT_EQ(error.first, c.code);
        // The same list is loaded again each time and holds two columns before the first case. A
        // failure leaves it empty, even for 2, 0, 2, where the first position was valid.
        EXPECT_EQ(loaded.Count(), 0);
    }
}

TEST(CursorColumns, StreamFormAppendsTheColumnID) {
    CursorFixture f;
    // Cursor column 1 is Code, which sits at position 2 of the table columns and has the column ID
    // 3.
    TORXCursorColumn& source = *f.cursor.CursorColumns().GetColumn(1);
    TORXMemoryStream stream;
    source.SaveToStream(stream, false);
    stream.Seek(soFromBeginning, 0);
    TORXCursorColumn copy(&f.config, &f.cursor);
    copy.LoadFromStream(stream);
    EXPECT_EQ(copy.ColumnID(), 3);
    EXPECT_TRUE(copy.IsEqual(source));
    // The copy was filled from bytes alone, so it finds its source in the cursor through the
    // loaded column ID. The next object was never given an ID and raises instead of returning a
    // column.
    EXPECT_EQ(&copy.GetSourceColumn(), f.cursor.Columns().Column(2));
    TORXCursorColumn missing(&f.config, &f.cursor);
    EXPECT_EQ(ErrorOf([&] { missing.GetSourceColumn(); }).first, 401);
}

}  // namespace
}  // namespace halvo::testing
