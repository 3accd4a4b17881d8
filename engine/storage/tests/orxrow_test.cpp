// Row values over a row buffer: byte layouts, truncation, large values,
// computed columns, comparisons, stream forms and row locks.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orxcursor.h"
#include "orxrow.h"
#include "row_test_owner.h"

namespace halvo::testing {
namespace {

// Takes ints so that character literals and numbers above 127 can stand in one list. The cast
// keeps the low 8 bits of each.
TORXBytes B(std::initializer_list<int> bytes) {
    TORXBytes out;
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// One column type, the setter call made on it, and what the row and the getters must show
// afterwards.
struct LayoutCase {
    const char* name;
    std::int32_t type;
    std::int32_t subType;
    std::int32_t length;
    std::function<void(TORXValue&)> set;
    TORXBytes expected;  // at the column's offset
    // Empty means the text form is not compared, as for Date and the two byte types.
    std::string readBack;
    // The length in use for VarChar and VarByte (3 for "abc"), the declared length for Char and
    // Byte ("ab" in a Char of 5 gives 5), and 0 for the other types here.
    std::int32_t dataLength;
};

TEST(RowValueLayout, EachTypeWritesItsStorageFormInPlace) {
    // The first expected byte is the not-NULL flag, and numbers follow with the low byte first:
    // SmallInt 258 is 0x0102, so it is stored as 2, 1. VarChar and VarByte put a two-byte length
    // before the data. Char is filled up with blanks and Byte with zeros. A Decimal is an integer
    // with four implied places, so 1.5 is 15000, or 0x3A98, even though the column's scale is 2.
    const std::vector<LayoutCase> cases = {
        {"VarChar", dtChar, stVarChar, 10, [](TORXValue& v) { v.SetAsString("abc"); },
         B({1, 3, 0, 'a', 'b', 'c'}), "abc", 3},
        {"Char", dtChar, stFixed, 5, [](TORXValue& v) { v.SetAsString("ab"); },
         B({1, 'a', 'b', ' ', ' ', ' '}), "ab   ", 5},
        {"Decimal", dtDecimal, 0, 0, [](TORXValue& v) { v.SetAsDecimal(15000); },
         B({1, 0x98, 0x3A, 0, 0, 0, 0, 0, 0}), "1.5", 0},
        {"Integer", dtInteger, 0, 0, [](TORXValue& v) { v.SetAsInteger(-2); },
         B({1, 0xFE, 0xFF, 0xFF, 0xFF}), "-2", 0},
        {"SmallInt", dtSmallInt, 0, 0, [](TORXValue& v) { v.SetAsInteger(258); },
         B({1, 2, 1}), "258", 0},
        {"BigInt", dtBigInt, 0, 0, [](TORXValue& v) { v.SetAsBigInt(1); },
         B({1, 1, 0, 0, 0, 0, 0, 0, 0}), "1", 0},
        {"Boolean", dtBoolean, 0, 0, [](TORXValue& v) { v.SetAsBoolean(true); }, B({1, 1}), "TRUE", 0},
        {"Float", dtFloat, 0, 0, [](TORXValue& v) { v.SetAsFloat(1.0); },
         B({1, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), "1", 0},
        {"Date", dtDate, 0, 0, [](TORXValue& v) { v.SetAsDate(738000); },
         B({1, 0xD0, 0x42, 0x0B, 0}), "", 0},
        {"VarByte", dtBytes, stVarByte, 4, [](TORXValue& v) { v.SetAsBytes(B({7, 8})); },
         B({1, 2, 0, 7, 8}), "", 2},
        {"Byte", dtBytes, stFixed, 3, [](TORXValue& v) { v.SetAsBytes(B({9})); }, B({1, 9, 0, 0}), "", 3},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRowFixture f;
        // This column takes bytes 17 to 21, one flag and four data bytes after the 17-byte row
        // header. The column under test therefore starts at 22, and an offset wrongly taken as the
        // first column's would show.
        f.Add("Before", dtInteger);
        TORXColumn& column = f.Add("C", c.type, c.length, c.subType);
        if (c.type == dtDecimal) column.SetScale(2);
        TTestRowValues& values = f.Make();
        TORXValue& v = values[1];
        c.set(v);
        const std::int32_t offset = f.table.columns.Column(1)->RowOffset();
        EXPECT_EQ(f.Bytes(offset, static_cast<std::int32_t>(c.expected.size())), c.expected);
        if (!c.readBack.empty()) {
            EXPECT_EQ(v.GetAsString(), c.readBack);
        }
        EXPECT_EQ(v.GetDataLength(), c.dataLength);
        EXPECT_TRUE(values.RowValue(1).Modified());
        EXPECT_TRUE(values.RowModified());
        // The row header and the column before stay untouched.
        EXPECT_EQ(f.Bytes(0, 22), TORXBytes(22, 0));
    }
}

TEST(RowValueLayout, ABlobKeepsItsFirstBlockAndLengthInTheRow) {
    TRowFixture f;
    f.Add("Data", dtLOB, 0, stBLOB);
    TTestRowValues& values = f.Make();
    values[0].SetAsBytes(B({'h', 'e', 'l', 'l', 'o'}));
    // Setting the value keeps the bytes in memory. StoreBlobs hands them to the owner together
    // with the version, here 9, and the row itself holds just nine bytes: the flag, block number 1
    // in four bytes and length 5 in four bytes.
    values.StoreBlobs(9);
    const std::int32_t offset = f.table.columns.Column(0)->RowOffset();
    EXPECT_EQ(f.Bytes(offset, 9), B({1, 1, 0, 0, 0, 5, 0, 0, 0}));
    EXPECT_EQ(values.writes, 1);
    EXPECT_EQ(values.lastVersion, 9);
    EXPECT_EQ(values.blobs.at(1), B({'h', 'e', 'l', 'l', 'o'}));
}

TEST(RowValueLayout, SettingNullLeavesTheDataBytes) {
    TRowFixture f;
    f.Add("N", dtInteger);
    f.Add("S", dtChar, 4);
    TTestRowValues& values = f.Make();
    values[0].SetAsInteger(7);
    values[1].SetAsString("xy");
    values[0].SetNull(true);
    values[1].SetNull(true);
    // Only the flag byte drops to 0. The 7 stays behind it, and so do the length 2 and "xy" of the
    // second column, so readers must test the flag before they use the data. That is why
    // GetAsString below gives an empty text.
    EXPECT_EQ(f.Bytes(17, 5), B({0, 7, 0, 0, 0}));
    EXPECT_EQ(f.Bytes(22, 5), B({0, 2, 0, 'x', 'y'}));
    EXPECT_TRUE(values[0].IsNull());
    EXPECT_EQ(values[1].GetAsString(), "");
}

TEST(RowValueLayout, ReadsPastAShortBufferGiveZeros) {
    TRowFixture f;
    f.Add("N", dtInteger);
    f.Add("S", dtChar, 10);
    TTestRowValues& values = f.Make();
    values[1].SetAsString("abcdef");
    // S starts at 22, so 26 bytes leave its flag, its two length bytes and one character. The
    // stored length still says 6, and the read must stop at the end of the buffer and return "a".
    f.buffer.SetSize(f.table.columns.Column(1)->RowOffset() + 4);
    EXPECT_EQ(values[1].GetAsString(), "a");
    // Now even N's flag byte at 17 lies outside the buffer. It reads as zero, which means NULL,
    // and the raw integer reads as 0 too.
    f.buffer.SetSize(10);
    EXPECT_TRUE(values[0].IsNull());
    EXPECT_EQ(values[0].GetRawInteger(), 0);
}

TEST(RowValueLayout, AValueAssignedFromItsOwnRowSurvivesTheBufferGrowing) {
    TRowFixture f;
    f.Add("A", dtChar, 10);
    f.Add("B", dtChar, 10);
    f.Add("C", dtChar, 5, stFixed);
    TTestRowValues& values = f.Make();
    values[0].SetAsString("abcdefghij");
    // A buffer that ends inside A's successor: writing B or C must grow it,
    // which moves the bytes A's text is read from.
    for (std::int32_t target : {1, 2}) {
        SCOPED_TRACE(target);
        TORXMemoryStream tight;
        // A takes 13 bytes from 17 (flag, length, ten characters), so B starts at 30 and C at 43.
        // With 31 or 44 bytes the buffer holds all of A but just the flag of the target. The write
        // then has to enlarge the buffer while its source text still lies in it, and a pointer
        // into the old memory would be left dangling.
        tight.SetSize(f.table.columns.Column(target)->RowOffset() + 1);
        std::memcpy(tight.Memory(), f.buffer.Memory(), static_cast<std::size_t>(tight.Size()));
        values.SetRowBuffer(&tight);
        values[target].Assign(values[0]);
        // C is a fixed Char of five, and it cuts the ten characters without an error although the
        // truncation check has not been switched off.
        EXPECT_EQ(values[target].GetAsString(), target == 1 ? "abcdefghij" : "abcde");
        // The values must point back at the fixture's buffer before tight is destroyed at the end
        // of this pass, or they would keep the address of a dead stream.
        values.SetRowBuffer(&f.buffer);
    }
}

TEST(RowValueTruncation, VarCharAndVarByteFollowTheCheck) {
    TRowFixture f;
    f.Add("S", dtChar, 10);
    f.Add("B", dtBytes, 4);
    f.Add("Next", dtInteger);
    TTestRowValues& values = f.Make();
    // A marker behind the two short columns. Its five bytes are copied now and compared at the
    // end, so a write that ran past its own column would show.
    values[2].SetAsInteger(0x11223344);
    const TORXBytes next = f.Bytes(f.table.columns.Column(2)->RowOffset(), 5);

    // Twelve characters for a column of ten, and the two in excess are not blanks, so the check
    // raises. The message quotes the whole value, not the part that fits.
    auto error = ErrorOf([&] { values[0].SetAsString("abcdefghijkl"); });
    EXPECT_EQ(error.first, 1011);
    EXPECT_EQ(error.second,
              "An error occurred with the value abcdefghijkl (The value would result in truncation)");
    // For bytes the message shows the value in hexadecimal, two digits for each byte.
    error = ErrorOf([&] { values[1].SetAsBytes(B({1, 2, 3, 4, 5, 6})); });
    EXPECT_EQ(error.first, 1011);
    EXPECT_EQ(error.second,
              "An error occurred with the value 010203040506 (The value would result in truncation)");

    // Trailing blanks beyond the declared length are cut without an error.
    values[0].SetAsString("abcdefghij  ");
    EXPECT_EQ(values[0].GetAsString(), "abcdefghij");

    // The same inputs now go through without an error and are cut to the declared sizes, ten
    // characters and four bytes.
    values.SetTruncationCheck(false);
    values[0].SetAsString("klmnopqrstuv");
    values[1].SetAsBytes(B({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(values[0].GetAsString(), "klmnopqrst");
    EXPECT_EQ(values[1].GetAsBytes(), B({1, 2, 3, 4}));
    EXPECT_EQ(f.Bytes(f.table.columns.Column(2)->RowOffset(), 5), next);
}

TEST(RowValueTruncation, ColumnFormNamesTheColumn) {
    TRowFixture f;
    f.Add("Small", dtSmallInt);
    TTestRowValues& values = f.Make();
    // With false as the second argument the message names the column and its type, and the "x"
    // passed in does not appear in it.
    const auto error = ErrorOf([&] { values.RowValue(0).RaiseOutOfRangeError("x", false); });
    EXPECT_EQ(error.first, 1011);
    EXPECT_EQ(error.second,
              "An error occurred with the column Small (The value is out of the range of "
              "permissible values for the SmallInt type)");
}

TEST(RowValueLargeValues, NullOrBlocklessBlobsLoadEmptyWithoutReading) {
    struct Case {
        const char* name;
        std::uint8_t notNull;
        std::int32_t block;
        std::int32_t reads;
        std::int64_t size;
    };
    // Block and length are set in the null case as well, and the length is 4 in all three. So it
    // is the flag, and then a block number of 0, that must prevent the read. A load that trusted
    // the length would call the owner and fail the read count.
    for (const Case& c : {Case{"null", 0, 3, 0, 0}, Case{"block 0", 1, 0, 0, 0},
                          Case{"stored", 1, 3, 1, 4}}) {
        SCOPED_TRACE(c.name);
        TRowFixture f;
        f.Add("Data", dtLOB, 0, stBLOB).SetBlobCompression(6);
        TTestRowValues& values = f.Make();
        values.blobs[3] = B({1, 2, 3, 4});
        // The flag of the first column, directly after the 17-byte header. It is written by hand
        // because a setter would mark the value as modified and replace the content that is to be
        // loaded.
        f.buffer.Memory()[17] = c.notNull;
        values.RowValue(0).SetBlobBlock(c.block);
        values.RowValue(0).SetBlobLength(4);
        // Asking for the stream is what loads the value. It must come back positioned at its start
        // and leave the modified mark down, since a read is not a change.
        TORXMemoryStream* stream = values.RowValue(0).GetBlobStream();
        EXPECT_EQ(values.reads, c.reads);
        EXPECT_EQ(stream->GetSize(), c.size);
        EXPECT_EQ(stream->GetCurrentPosition(), 0);
        EXPECT_FALSE(values.RowValue(0).Modified());
        if (c.reads == 1) {
            // The column has compression 6, and the owner has to be told so when it reads the
            // block.
            EXPECT_TRUE(values.lastCompressed);
        }
    }
}

TEST(RowValueLargeValues, StoreWritesOnlyLoadedModifiedValues) {
    TRowFixture f;
    f.Add("Data", dtLOB, 0, stCLOB);
    TTestRowValues& values = f.Make();
    values.blobs[4] = B({'a', 'b'});
    f.buffer.Memory()[17] = 1;
    values.RowValue(0).SetBlobBlock(4);
    values.RowValue(0).SetBlobLength(2);
    values.StoreBlobs(1);  // not loaded
    values.LoadBlobs();
    values.StoreBlobs(1);  // loaded, unchanged
    EXPECT_EQ(values.writes, 0);
    // This makes the value both loaded and modified, the two conditions for a write. The new text
    // goes to block 4, which the row already names, and the length kept in the row changes from 2
    // to 3.
    values[0].SetAsString("abc");
    values.StoreBlobs(2);
    EXPECT_EQ(values.writes, 1);
    EXPECT_EQ(values.blobs.at(4), B({'a', 'b', 'c'}));
    EXPECT_EQ(values.RowValue(0).GetBlobLength(), 3);
}

TEST(RowValueLargeValues, ReleaseKeepsModifiedValuesAndColumnsWithoutID) {
    for (bool inCatalog : {true, false}) {
        SCOPED_TRACE(inCatalog);
        // The two runs differ only in this flag, which decides whether an unmodified value is
        // dropped: with true A is released, with false it stays loaded.
        TRowFixture f(inCatalog);
        f.Add("A", dtLOB, 0, stBLOB);
        f.Add("B", dtLOB, 0, stBLOB);
        TTestRowValues& values = f.Make();
        values.LoadBlobs();
        // B now holds a byte that has not been stored. Releasing it would lose the change, so it
        // must stay loaded in both runs.
        values[1].SetAsBytes(B({'k'}));
        values.ReleaseLargeValues();
        auto& a = static_cast<TORXStaticRowValue&>(values.RowValue(0));
        auto& b = static_cast<TORXStaticRowValue&>(values.RowValue(1));
        EXPECT_EQ(a.Loaded(), !inCatalog);
        EXPECT_TRUE(b.Loaded());
        EXPECT_EQ(b.GetAsBytes(), B({'k'}));
    }
}

TEST(RowValueLargeValues, ACharacterColumnsStreamIsACopy) {
    TRowFixture f;
    f.Add("S", dtChar, 10);
    TTestRowValues& values = f.Make();
    values[0].SetAsString("abc");
    // Clears the mark that SetAsString has just set, so that the checks below see only what the
    // stream does.
    values.ResetValues();
    const TORXBytes before = f.Bytes(0, f.buffer.Size());
    TORXMemoryStream* stream = values.RowValue(0).GetBlobStream();
    EXPECT_EQ(stream->GetSize(), 3);
    EXPECT_FALSE(values.RowValue(0).Modified());
    // Seek takes the origin first and the distance second, so this moves to the end, and "zz" is
    // appended after "abc".
    stream->Seek(soFromEnd, 0);
    stream->WriteFromBuffer("zz", 2);
    // Writing to the stream raises the mark, yet the row's bytes stay as they were. A caller who
    // changes this stream has not changed the stored text.
    EXPECT_TRUE(values.RowValue(0).Modified());
    EXPECT_EQ(f.Bytes(0, f.buffer.Size()), before);
}

TEST(RowValueLargeValues, SetRawFromStreamStoresCharacterColumnsInTheRow) {
    TRowFixture f;
    f.Add("S", dtChar, 4);
    f.Add("Data", dtLOB, 0, stCLOB);
    TTestRowValues& values = f.Make();
    TORXMemoryStream source;
    source.WriteFromBuffer("abcdef", 6);
    source.Seek(soFromBeginning, 0);
    values.SetTruncationCheck(false);
    values.RowValue(0).SetRawFromStream(&source, 6);
    values.RowValue(0).SetNullFlag(false);
    // The comparison starts one byte after the flag: length 4 in two bytes, then "abcd". Six
    // characters were offered, and with the check off they are cut to the declared four.
    EXPECT_EQ(f.Bytes(f.table.columns.Column(0)->RowOffset() + 1, 6), B({4, 0, 'a', 'b', 'c', 'd'}));
    // The first call has read the six bytes, so the stream must go back to its start before it is
    // used again.
    source.Seek(soFromBeginning, 0);
    // Unlike the character column above, no SetNullFlag call follows. Filling the large value from
    // the stream is enough to make it modified and not NULL.
    values.RowValue(1).SetRawFromStream(&source, 6);
    EXPECT_TRUE(values.RowValue(1).Modified());
    EXPECT_FALSE(values[1].IsNull());
    EXPECT_EQ(values[1].GetAsString(), "abcdef");
    EXPECT_EQ(values.RowValue(1).GetBlobLength(), 6);
}

// A row with Price 3, Quantity 4 and a computed Total, which gives 12 at index 2. The two setters
// run last, so Price and Quantity start out marked as modified, and a test that needs clear marks
// must clear them itself.
struct ComputedFixture : TRowFixture {
    // withData adds a large value "Data" after the computed column.
    explicit ComputedFixture(bool withData = false) {
        Add("Price", dtInteger);
        Add("Quantity", dtInteger);
        TORXColumn& total = Add("Total", dtInteger);
        total.SetComputed(true);
        total.ComputeExpr()->SetText("Price * Quantity");
        total.Prepare();
        if (withData) Add("Data", dtLOB, 0, stBLOB);
        TTestRowValues& v = Make();
        v.priceIndex = 0;
        v.quantityIndex = 1;
        v[0].SetAsInteger(3);
        v[1].SetAsInteger(4);
    }
};

// An assignment from a stored value of the same type marks the computed
// columns that use the column as the general assignment does, and they are
// evaluated again.
TEST(RowValueComputed, AStoredSourceMarksDependentsAsTheGeneralWay) {
    ComputedFixture direct;
    ComputedFixture general;
    for (ComputedFixture* f : {&direct, &general}) {
        TTestRowValues& v = *f->values;
        // This read evaluates Total once and keeps the result. Without it the value would not have
        // been computed yet, and the 16 below would not prove that the assignment made an old
        // result stale.
        EXPECT_EQ(v[2].GetAsInteger(), 12);
        v.SetModified(false);
        if (f == &direct) {
            // Source and target are both stored Integers of the same row. Price becomes 4, so
            // Total must change from 12 to 4 * 4 = 16.
            v[0].Assign(v[1]);
        } else {
            // A contained value does not lie in the row, so assigning from it goes the general way
            // with the same number.
            TORXContainedValue copy;
            copy.SetDataType(dtInteger);
            copy.Assign(v[1]);
            v[0].Assign(copy);
        }
        EXPECT_EQ(v[2].GetAsInteger(), 16);
        // One evaluation for 12 and one for 16. A third would mean that the assignment marked
        // Total stale too often or that a result was not kept.
        EXPECT_EQ(v.evaluations, 2);
        EXPECT_TRUE(v.RowModified());
    }
    for (std::int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Comparing the two fixtures, instead of fixed expectations, ties the direct way to the
        // general one. A change to the marks in one of them has to be made in the other as well.
        EXPECT_EQ(direct.values->RowValue(i).Modified(), general.values->RowValue(i).Modified());
        EXPECT_EQ(direct.values->RowValue(i).PreviousModified(), general.values->RowValue(i).PreviousModified());
    }
    EXPECT_TRUE(direct.values->RowValue(2).Modified());
}

// The list's loops that clear the marks (SetModified(false) and
// ResetValues) leave every value, stored or computed, as each value's own
// SetModified(false) and Reset leave it: the marks, the previous marks, a
// loaded large value, a computed result.
TEST(RowValueMarks, TheListsLoopsLeaveWhatEachValuesOwnCallLeaves) {
    // Each entry brings the row into a different state of marks. "As made" is not a clean state,
    // because the fixture has already set Price and Quantity. "Set twice" gives the previous mark
    // a chance to differ from the first set.
    const struct {
        const char* name;
        std::function<void(TTestRowValues&)> before;
    } cases[] = {
        {"as made", [](TTestRowValues&) {}},
        {"one value set", [](TTestRowValues& v) { v[0].SetAsInteger(5); }},
        {"set twice", [](TTestRowValues& v) { v[0].SetAsInteger(5); v[0].SetAsInteger(6); }},
        {"marks cleared, then one set", [](TTestRowValues& v) { v.SetModified(false); v[1].SetAsInteger(2); }},
        {"computed result read", [](TTestRowValues& v) { EXPECT_EQ(v[2].GetAsInteger(), 12); }},
        {"large value loaded", [](TTestRowValues& v) { v.LoadBlobs(); }},
        {"large value loaded and written", [](TTestRowValues& v) { v.LoadBlobs(); v[3].SetAsBytes(B({'k'})); }},
    };
    // Each entry pairs the call on the whole list with the call on a single value that it must
    // equal.
    const struct {
        const char* name;
        std::function<void(TTestRowValues&)> list;
        std::function<void(TORXRowValue&)> each;
    } loops[] = {
        {"marks cleared", [](TTestRowValues& v) { v.SetModified(false); }, [](TORXRowValue& v) { v.SetModified(false); }},
        {"reset", [](TTestRowValues& v) { v.ResetValues(); }, [](TORXRowValue& v) { v.Reset(); }},
    };
    for (const auto& c : cases) {
        for (const auto& loop : loops) {
            SCOPED_TRACE(std::string(c.name) + ", " + loop.name);
            // Two separate rows receive the same preparation. One is then treated through the list
            // and the other value by value, so neither treatment can affect the other.
            ComputedFixture listed(true);
            ComputedFixture each(true);
            c.before(*listed.values);
            c.before(*each.values);
            loop.list(*listed.values);
            for (std::int32_t i = 0; i < each.values->GetCount(); ++i) loop.each(each.values->RowValue(i));
            for (std::int32_t i = 0; i < listed.values->GetCount(); ++i) {
                SCOPED_TRACE(i);
                TORXRowValue& a = listed.values->RowValue(i);
                TORXRowValue& b = each.values->RowValue(i);
                EXPECT_EQ(a.Modified(), b.Modified());
                EXPECT_EQ(a.PreviousModified(), b.PreviousModified());
                // Stored values know whether they are loaded, and computed ones whether they have
                // a result. Total at index 2 is not a stored value, so the cast gives null and the
                // else branch compares its result state.
                if (auto* stored = dynamic_cast<TORXStaticRowValue*>(&a))
                    EXPECT_EQ(stored->Loaded(), dynamic_cast<TORXStaticRowValue&>(b).Loaded());
                else
                    EXPECT_EQ(static_cast<TORXComputedRowValue&>(a).Computed(),
                              static_cast<TORXComputedRowValue&>(b).Computed());
            }
            // Asked of the listed row alone: the row's own mark belongs to the list, and the
            // single calls are not held to clearing it.
            EXPECT_FALSE(listed.values->RowModified());
            EXPECT_EQ(listed.Bytes(0, listed.buffer.Size()), each.Bytes(0, each.buffer.Size()));
        }
    }
}

// SetRowId writes the bytes and marks SetAsInteger writes, whatever the
// value held before, for an Integer row ID and for other types.
TEST(RowValueMarks, SetRowIdWritesWhatSetAsIntegerWrites) {
    // The row ID starts as never set, as holding another number, as NULL over old data, as a
    // BigInt, and as text that has to give way to a number.
    const struct {
        std::int32_t type;
        std::int32_t length;
        std::function<void(TORXValue&)> before;
    } cases[] = {
        {dtInteger, 0, [](TORXValue&) {}},
        {dtInteger, 0, [](TORXValue& v) { v.SetAsInteger(-7); }},
        {dtInteger, 0, [](TORXValue& v) { v.SetAsInteger(3); v.SetNull(true); }},
        {dtBigInt, 0, [](TORXValue&) {}},
        {dtChar, 12, [](TORXValue& v) { v.SetAsString("abc"); }},
    };
    for (const std::int32_t id : {0, 1, 123456, -5}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(id));
            TRowFixture direct;
            TRowFixture converted;
            for (TRowFixture* f : {&direct, &converted}) {
                f->Add("__RowID", c.type, c.length).SetHidden(true);
                f->Add("Code", dtInteger);
                TTestRowValues& v = f->Make();
                c.before(v[0]);
                // Clears the marks left by the preparation, so the comparison below shows what the
                // two calls themselves set.
                v.SetModified(false);
            }
            direct.values->SetRowId(id);
            (*converted.values)[0].SetAsInteger(id);
            // Compares the whole buffer, so a write into the header or into Code would be found as
            // well as a wrong row ID.
            EXPECT_EQ(direct.Bytes(0, direct.buffer.Size()), converted.Bytes(0, converted.buffer.Size()));
            for (std::int32_t i = 0; i < 2; ++i) {
                EXPECT_EQ(direct.values->RowValue(i).Modified(), converted.values->RowValue(i).Modified());
                EXPECT_EQ(direct.values->RowValue(i).PreviousModified(),
                          converted.values->RowValue(i).PreviousModified());
            }
            EXPECT_EQ(direct.values->RowModified(), converted.values->RowModified());
        }
    }
}

TEST(RowValueComputed, EvaluatesOnceUntilAColumnItUsesChanges) {
    ComputedFixture f;
    TTestRowValues& v = *f.values;
    EXPECT_EQ(v[2].GetAsInteger(), 12);
    EXPECT_EQ(v[2].GetAsInteger(), 12);
    // Two reads, one evaluation: the second read takes the kept result.
    EXPECT_EQ(v.evaluations, 1);
    v[0].SetAsInteger(5);
    EXPECT_EQ(v[2].GetAsInteger(), 20);
    EXPECT_EQ(v.evaluations, 2);
    // Setters of a computed value change nothing.
    v[2].SetAsInteger(99);
    v[2].SetNull(true);
    // Neither the 99 nor the NULL may show, and the counter must stay at 2, so the setters do not
    // even force a new evaluation.
    EXPECT_EQ(v[2].GetAsInteger(), 20);
    EXPECT_EQ(v.evaluations, 2);
    // A reset makes it stale.
    v.ResetValues();
    EXPECT_EQ(v[2].GetAsInteger(), 20);
    // The result is again 5 * 4 = 20, so only the counter shows that the reset took effect: first
    // 12, then 20, then 20 computed anew.
    EXPECT_EQ(v.evaluations, 3);
}

// Row values over a second buffer of the same columns.
struct TwoRows : TRowFixture {
    // The columns start at 17, 22 and 35: a hidden row ID, a VarChar with its flag and length, and
    // an Integer. The second buffer takes its size from the first after Make, so both rows have
    // the same shape.
    TwoRows() {
        Add("__RowID", dtInteger).SetHidden(true);
        Add("Name", dtChar, 10);
        Add("Code", dtInteger);
        Make();
        otherBuffer.SetSize(buffer.Size());
        other = std::make_unique<TTestRowValues>(table.columns, &otherBuffer);
    }
    // Declared before other, which holds its address. Members are destroyed in reverse order, so
    // the values go before the buffer they point to.
    TORXMemoryStream otherBuffer;
    std::unique_ptr<TTestRowValues> other;
};

TEST(RowValueCompare, CasesOfValuesAndKeyColumns) {
    struct Case {
        const char* name;
        bool caseInsensitiveColumn;
        // The row ID and the Code; the Name between them has its own field.
        std::int32_t mine[2];
        const char* myName;
        std::int32_t theirs[2];
        const char* theirName;
        std::int32_t count;  // values of the other list compared (a shorter list)
        // How many characters count for the last value compared, with 0 for the whole text.
        std::int32_t partial;
        bool caseInsensitive;
        int values;  // CompareValues
        int keys;    // CompareKeyColumns over (__RowID, Name)
    };
    // The hidden row ID is skipped by CompareValues but counts as a key column, so 1 against 2
    // gives 0 and -1. The partial length 3 depends on which value comes last. With two values that
    // is Name, and "abcdef" equals "abcxyz" in "abc". With three it is Code, so Name is compared
    // whole and gives -1, while the key still ends in Name and gives 0. In the binary collation
    // "abc" sorts after "ABC", hence 1.
    const std::vector<Case> cases = {
        {"equal", false, {1, 5}, "abc", {1, 5}, "abc", 3, 0, false, 0, 0},
        {"hidden row id differs", false, {1, 5}, "abc", {2, 5}, "abc", 3, 0, false, 0, -1},
        {"last value differs", false, {1, 5}, "abc", {1, 6}, "abc", 3, 0, false, -1, 0},
        {"shorter list skips the rest", false, {1, 5}, "abc", {1, 6}, "abc", 2, 0, false, 0, 0},
        {"partial length on the last value", false, {1, 5}, "abcdef", {1, 5}, "abcxyz", 2, 3, false, 0, 0},
        {"partial length not on an earlier value", false, {1, 5}, "abcdef", {1, 5}, "abcxyz", 3, 3, false, -1, 0},
        {"binary collation sees case", false, {1, 5}, "abc", {1, 5}, "ABC", 3, 0, false, 1, 1},
        {"case-insensitive collation", true, {1, 5}, "abc", {1, 5}, "ABC", 3, 0, false, 0, 0},
        {"case-insensitive request", false, {1, 5}, "abc", {1, 5}, "ABC", 3, 0, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoRows f;
        if (c.caseInsensitiveColumn) {
            f.table.columns.Column(1)->SetCaseInsensitive(true);
            // The collation is changed after the fixture has built its values, so they are built
            // again over the changed column and the same buffer.
            f.values = std::make_unique<TTestRowValues>(f.table.columns, &f.buffer);
        }
        TTestRowValues& a = *f.values;
        a[0].SetAsInteger(c.mine[0]);
        a[1].SetAsString(c.myName);
        a[2].SetAsInteger(c.mine[1]);
        TORXValues b;
        // The other side is a plain list of contained values, typed like the row's columns. With a
        // count of 2 it has no Code, and the comparison must end there instead of reading past the
        // list.
        for (std::int32_t i = 0; i < c.count; ++i) {
            auto* v = new TORXContainedValue();
            v->SetDataType(i == 1 ? dtChar : dtInteger);
            if (i == 1) v->SetDataLength(10);
            b.AddValue(v);
        }
        b[0].SetAsInteger(c.theirs[0]);
        b[1].SetAsString(c.theirName);
        if (c.count > 2) b[2].SetAsInteger(c.theirs[1]);
        EXPECT_EQ(a.CompareValues(b, c.partial, c.caseInsensitive), c.values);
        // The key consists of the row ID and Name in that order, the same order as the values
        // added to key below.
        TORXMappedColumns keyColumns(&f.config, nullptr);
        keyColumns.AddReference(f.table.columns.Column(0));
        keyColumns.AddReference(f.table.columns.Column(1));
        TORXValues key;
        key.AddValue(new TORXContainedValue());
        key[0].SetDataType(dtInteger);
        key[0].SetAsInteger(c.theirs[0]);
        auto* name = new TORXContainedValue();
        name->SetDataType(dtChar);
        name->SetDataLength(10);
        key.AddValue(name);
        key[1].SetAsString(c.theirName);
        EXPECT_EQ(a.CompareKeyColumns(key, c.partial, keyColumns, c.caseInsensitive), c.keys);
    }
}

TEST(RowValueStream, RowFormRoundTripsWithAndWithoutFlags) {
    for (bool withFlags : {false, true}) {
        SCOPED_TRACE(withFlags);
        TwoRows f;
        TTestRowValues& a = *f.values;
        f.buffer.Memory()[3] = 0x55;  // header bytes are not part of the form
        a[1].SetAsString("xyz");
        a[2].SetAsInteger(42);
        // Leaves Code as the one marked column, since the row ID was never set. That is why the
        // flags in the stream are 0, 0, 1.
        a.RowValue(1).SetModified(false);
        TORXMemoryStream stream;
        a.SaveToStream(stream, withFlags);
        // The stream form leaves out the 17 header bytes. With flags it carries one more byte for
        // each of the three columns after the data.
        const std::int32_t rowBytes = f.buffer.Size() - 17;
        // An ASSERT, because the comparisons that follow read this many bytes from the stream's
        // memory.
        ASSERT_EQ(stream.Size(), rowBytes + (withFlags ? 3 : 0));
        EXPECT_EQ(std::memcmp(stream.Memory(), f.buffer.Memory() + 17, static_cast<std::size_t>(rowBytes)), 0);
        if (withFlags) {
            EXPECT_EQ(TORXBytes(stream.Memory() + rowBytes, stream.Memory() + rowBytes + 3), B({0, 0, 1}));
        }
        stream.Seek(soFromBeginning, 0);
        f.other->LoadFromStream(stream, withFlags);
        // The 0x55 put into the first row's header must not reach the second row.
        EXPECT_EQ(f.otherBuffer.Memory()[3], 0);
        EXPECT_EQ((*f.other)[1].GetAsString(), "xyz");
        EXPECT_EQ((*f.other)[2].GetAsInteger(), 42);
        // With flags Code's mark travels along. Without them the loaded row comes out unmarked.
        EXPECT_EQ(f.other->RowValue(2).Modified(), withFlags);
        EXPECT_FALSE(f.other->RowValue(1).Modified());
    }
}

TEST(RowValueStream, FlagsBeyondTheStreamRaise) {
    TwoRows f;
    TORXMemoryStream stream;
    // Saved without flags but loaded below as if they were there: the stream ends with the row's
    // data, the three flag bytes are not there, and the load must raise instead of inventing
    // marks.
    f.values->SaveToStream(stream, false);
    stream.Seek(soFromBeginning, 0);
    const auto error = ErrorOf([&] { f.other->LoadFromStream(stream, true); });
    EXPECT_EQ(error.first, 1011);
}

TEST(RowValueCopy, AssignValuesMovesTheDataBytesAndResets) {
    TwoRows f;
    (*f.values)[1].SetAsString("copy");
    // A header byte of the source, which AssignValues must not copy. The mark set on the target in
    // the next line must be cleared by it.
    f.buffer.Memory()[0] = 9;
    f.other->RowValue(2).SetModified(true);
    f.other->AssignValues(*f.values);
    EXPECT_EQ((*f.other)[1].GetAsString(), "copy");
    EXPECT_EQ(f.otherBuffer.Memory()[0], 0);
    EXPECT_FALSE(f.other->RowValue(2).Modified());
    EXPECT_FALSE(f.other->RowModified());
    // Goes further than SetNull on a single value, which keeps the data bytes: the whole row
    // becomes zero, including the header byte that was set to 9.
    f.values->SetAllNull();
    EXPECT_EQ(f.Bytes(0, f.buffer.Size()), TORXBytes(static_cast<std::size_t>(f.buffer.Size()), 0));
}

// A stored value assigned from a stored value of the same storage takes a
// direct way; it must leave what the general assignment (here from a
// contained copy of the same value) leaves: bytes, NULL flag, data bytes
// kept under a NULL, marks, errors.
TEST(RowValueCopy, AStoredSourceAssignsAsTheGeneralWay) {
    struct Column {
        std::int32_t type;
        std::int32_t length;
        std::int32_t subType;
    };
    // One assignment from a source column to a target column. A case without a setter leaves the
    // source as the fresh row has it, which is NULL.
    struct Case {
        const char* name;
        Column source;
        Column target;
        std::function<void(TORXValue&)> set;  // none: the source is NULL
    };
    const Column varChar{dtChar, 10, stVarChar};
    const Column fixedChar{dtChar, 6, stFixed};
    const Column integer{dtInteger, 0, 0};
    // The sources include an empty text, which must not turn into NULL, a byte value with a zero
    // in the middle, which must not end the copy, and a text that fills its column. The last three
    // cases have a target with other storage.
    const std::vector<Case> cases = {
        {"VarChar", varChar, varChar, [](TORXValue& v) { v.SetAsString("abc"); }},
        {"VarChar full", varChar, varChar, [](TORXValue& v) { v.SetAsString("abcdefghij"); }},
        {"VarChar empty", varChar, varChar, [](TORXValue& v) { v.SetAsString(""); }},
        {"VarChar NULL", varChar, varChar, nullptr},
        {"Char", fixedChar, fixedChar, [](TORXValue& v) { v.SetAsString("ab"); }},
        {"Char NULL", fixedChar, fixedChar, nullptr},
        {"VarByte", {dtBytes, 4, stVarByte}, {dtBytes, 4, stVarByte}, [](TORXValue& v) { v.SetAsBytes(B({7, 0, 8})); }},
        {"Byte", {dtBytes, 3, stFixed}, {dtBytes, 3, stFixed}, [](TORXValue& v) { v.SetAsBytes(B({9})); }},
        {"Boolean", {dtBoolean, 0, 0}, {dtBoolean, 0, 0}, [](TORXValue& v) { v.SetAsBoolean(true); }},
        {"SmallInt", {dtSmallInt, 0, 0}, {dtSmallInt, 0, 0}, [](TORXValue& v) { v.SetAsInteger(-300); }},
        {"Integer", integer, integer, [](TORXValue& v) { v.SetAsInteger(-2); }},
        {"Integer NULL", integer, integer, nullptr},
        {"BigInt", {dtBigInt, 0, 0}, {dtBigInt, 0, 0}, [](TORXValue& v) { v.SetAsBigInt(1LL << 40); }},
        {"Float", {dtFloat, 0, 0}, {dtFloat, 0, 0}, [](TORXValue& v) { v.SetAsFloat(-0.25); }},
        {"Date", {dtDate, 0, 0}, {dtDate, 0, 0}, [](TORXValue& v) { v.SetAsDate(738000); }},
        {"Time", {dtTime, 0, 0}, {dtTime, 0, 0}, [](TORXValue& v) { v.SetAsTime(3600000); }},
        {"Timestamp", {dtTimestamp, 0, 0}, {dtTimestamp, 0, 0}, [](TORXValue& v) { v.SetAsTimestamp(1LL << 38); }},
        // Other storage: the general way on both sides.
        {"VarChar to shorter", varChar, {dtChar, 4, stVarChar}, [](TORXValue& v) { v.SetAsString("abcdef"); }},
        {"VarChar to Char", varChar, fixedChar, [](TORXValue& v) { v.SetAsString("abc"); }},
        {"Integer to BigInt", integer, {dtBigInt, 0, 0}, [](TORXValue& v) { v.SetAsInteger(5); }},
    };
    // The target before the assignment: fresh, NULL over old data bytes, or
    // holding another value.
    enum Before { kFresh, kNullOverData, kOtherValue };
    for (const Case& c : cases) {
        for (const Before before : {kFresh, kNullOverData, kOtherValue}) {
            SCOPED_TRACE(std::string(c.name) + " before " + std::to_string(before));
            TRowFixture f;
            // Source and both targets lie in one row. Direct is assigned from the stored source
            // and General from a contained copy, and the two must end up alike.
            f.Add("S", c.source.type, c.source.length, c.source.subType);
            f.Add("Direct", c.target.type, c.target.length, c.target.subType);
            f.Add("General", c.target.type, c.target.length, c.target.subType);
            TTestRowValues& values = f.Make();
            if (c.set) c.set(values[0]);
            // The copy has the source's type, subtype and length, so both ways start from the same
            // value and the only difference is where it is held.
            auto copy = std::make_unique<TORXContainedValue>();
            copy->SetDataType(c.source.type);
            copy->SetSubType(c.source.subType);
            copy->SetDataLength(c.source.length);
            copy->Assign(values[0]);
            for (std::int32_t t : {1, 2}) {
                if (before == kFresh) continue;
                TORXValue& v = values[t];
                switch (c.target.type) {
                    // Four characters and three bytes fit even the shortest targets, a VarChar of
                    // 4 and a Byte of 3, so the preparation itself cannot run into a truncation
                    // error.
                    case dtChar: v.SetAsString("zzzz"); break;
                    case dtBytes: v.SetAsBytes(B({1, 2, 3})); break;
                    case dtBoolean: v.SetAsBoolean(false); break;
                    case dtFloat: v.SetAsFloat(2.5); break;
                    case dtDate: v.SetAsDate(1); break;
                    case dtTime: v.SetAsTime(1); break;
                    case dtTimestamp: v.SetAsTimestamp(1); break;
                    default: v.SetAsInteger(1); break;
                }
                // The old bytes stay in place under the cleared flag, so a way that wiped or kept
                // them differently would show in the byte comparison.
                if (before == kNullOverData) values[t].SetNull(true);
            }
            // From here on the marks come from the assignments alone. Marks left by the
            // preparation could hide a missing one.
            values.SetModified(false);
            std::string errors[2];
            for (std::int32_t t : {1, 2}) {
                try {
                    if (t == 1) values[t].Assign(values[0]);
                    else values[t].Assign(*copy);
                } catch (const EORXException& e) {
                    // Errors are kept as text instead of ending the test, so that both ways can be
                    // compared even where one raises. Six characters into a VarChar of 4 is the
                    // case for this.
                    errors[t - 1] = e.what();
                }
            }
            EXPECT_EQ(errors[0], errors[1]);
            const std::int32_t direct = f.table.columns.Column(1)->RowOffset();
            const std::int32_t general = f.table.columns.Column(2)->RowOffset();
            // Direct and General have the same type and are neighbours, so the distance between
            // them is the width of one column, 13 bytes for a VarChar of 10. Flag, length and any
            // bytes beyond the used length are all compared.
            EXPECT_EQ(f.Bytes(direct, general - direct), f.Bytes(general, general - direct));
            EXPECT_EQ(values[1].IsNull(), values[2].IsNull());
            // A target is NULL exactly when the source had no setter. This holds for the empty
            // text and for the text that is too long as well.
            EXPECT_EQ(values[1].IsNull(), c.set == nullptr);
            EXPECT_EQ(values.RowValue(1).Modified(), values.RowValue(2).Modified());
            EXPECT_EQ(values.RowValue(1).PreviousModified(), values.RowValue(2).PreviousModified());
        }
    }
}

// A Boolean stored as another non-zero byte is copied as True, as the
// general assignment writes it.
TEST(RowValueCopy, AStoredBooleanIsCopiedAsOneByte) {
    TRowFixture f;
    f.Add("S", dtBoolean);
    f.Add("T", dtBoolean);
    TTestRowValues& values = f.Make();
    const std::int32_t source = f.table.columns.Column(0)->RowOffset();
    const std::int32_t target = f.table.columns.Column(1)->RowOffset();
    f.buffer.Memory()[source] = 1;
    // The flag is 1 and the data byte 5. Copying the bytes as they are would put 1, 5 into the
    // target, but the stored form of True is 1, 1.
    f.buffer.Memory()[source + 1] = 5;
    values[1].Assign(values[0]);
    EXPECT_EQ(f.Bytes(target, 2), B({1, 1}));
    // The source was written straight into memory, which sets no marks, so these can only come
    // from the assignment.
    EXPECT_TRUE(values.RowValue(1).Modified());
    EXPECT_TRUE(values.RowModified());
}

// The runs as text: "first-last owner changed deferred" per run.
std::vector<std::string> RunsOf(const TORXRowLockRuns& runs, const TORXHandleObject* a) {
    std::vector<std::string> out;
    // Any owner other than a is shown as b, "c" stands for a changed run, and "d" and "h" tell
    // deferred from held. Comparing these texts checks the order, the limits and the state of all
    // runs at once.
    for (const TORXRowLockRun& run : runs.Runs())
        out.push_back(std::to_string(run.First) + "-" + std::to_string(run.Last) + (run.Owner == a ? " a" : " b") +
                      (run.Changed ? " c" : " -") + (run.Deferred ? " d" : " h"));
    return out;
}

TEST(RowLockRuns, RowsChangeStateInPlaceAndNeighboursOfOneKindJoin) {
    TORXRowLockRuns runs;
    TORXHandleObject a;
    TORXHandleObject b;
    // The last two arguments are the changed and the deferred state, so rows 1 to 10 start as
    // changed and held.
    runs.AddRun(1, 10, &a, true, false);
    EXPECT_EQ(RunsOf(runs, &a), (std::vector<std::string>{"1-10 a c h"}));
    // A walk in order releases each row into the deferred run before it.
    for (std::int32_t row = 1; row <= 4; ++row) runs.Set(row, &a, true, true);
    EXPECT_EQ(RunsOf(runs, &a), (std::vector<std::string>{"1-4 a c d", "5-10 a c h"}));
    // Both counts are rows, not runs: 5 to 10 are held and 1 to 4 deferred.
    EXPECT_EQ(runs.HeldCount(), 6);
    EXPECT_EQ(runs.DeferredCount(), 4);
    // A row in the middle of a run splits it; set back, the run joins again.
    runs.Set(7, &b, false, false);
    // Row 7 differs in owner and in the changed state, so 5-10 falls into three runs and the
    // deferred run is not touched.
    EXPECT_EQ(RunsOf(runs, &a), (std::vector<std::string>{"1-4 a c d", "5-6 a c h", "7-7 b - h", "8-10 a c h"}));
    ASSERT_NE(runs.Find(7), nullptr);
    EXPECT_EQ(runs.Find(7)->Owner, &b);
    // The rows just outside the runs at either end give null, not the nearest run.
    EXPECT_EQ(runs.Find(11), nullptr);
    EXPECT_EQ(runs.Find(0), nullptr);
    runs.Set(7, &a, true, false);
    EXPECT_EQ(RunsOf(runs, &a), (std::vector<std::string>{"1-4 a c d", "5-10 a c h"}));
    // Single rows outside any run, then removed ranges across runs.
    runs.Set(12, &a, true, false);
    // Row 11 closes the gap between 10 and 12, so it has to join with the run on each side, and
    // 5-12 becomes one run.
    runs.Set(11, &a, true, false);
    EXPECT_EQ(RunsOf(runs, &a), (std::vector<std::string>{"1-4 a c d", "5-12 a c h"}));
    // The range cuts the end of the deferred run and the start of the held one, so removal works
    // without regard to state.
    runs.RemoveRange(3, 6);
    EXPECT_EQ(RunsOf(runs, &a), (std::vector<std::string>{"1-2 a c d", "7-12 a c h"}));
    runs.Remove(9);
    EXPECT_EQ(RunsOf(runs, &a), (std::vector<std::string>{"1-2 a c d", "7-8 a c h", "10-12 a c h"}));
    // Rows 1, 2, 7, 8, 10, 11 and 12 are left.
    EXPECT_EQ(runs.Count(), 7);
    // Row 8 already lies in 7-8, and runs must not overlap. The comparison after the next step
    // also shows that the refused call has left the runs as they were.
    EXPECT_THROW(runs.AddRun(8, 9, &a, true, false), std::logic_error);
    // The end of a flush: the deferred runs go, the held ones stay.
    runs.RemoveRuns(true);
    EXPECT_EQ(RunsOf(runs, &a), (std::vector<std::string>{"7-8 a c h", "10-12 a c h"}));
    EXPECT_EQ(runs.DeferredCount(), 0);
    EXPECT_EQ(runs.HeldCount(), 5);
    // The argument selects the state to drop. With true the deferred rows went; false now drops
    // the held ones, and nothing is left.
    runs.RemoveRuns(false);
    EXPECT_EQ(runs.Count(), 0);
    EXPECT_TRUE(runs.Runs().empty());
}

TEST(RowLockRuns, AWalkOfManyRowsKeepsOneRunPerState) {
    TORXRowLockRuns runs;
    TORXHandleObject a;
    // Row by row, as a statement without a run lock: locked, then released
    // as changed.
    for (std::int32_t row = 1; row <= 100'000; ++row) {
        // For a moment the new row is a held run beside the deferred one. The second Set gives it
        // the state of its neighbour and they join, so the list stays at one run however many rows
        // are walked. An ASSERT stops at the first row that breaks this.
        runs.Set(row, &a, true, false);
        runs.Set(row, &a, true, true);
        ASSERT_LE(runs.Runs().size(), 1u);
    }
    EXPECT_EQ(runs.DeferredCount(), 100'000);
    EXPECT_EQ(RunsOf(runs, &a), (std::vector<std::string>{"1-100000 a c d"}));
}

TEST(RowLocks, AddKeepsTheFirstEntryAndDetachHandsItBack) {
    TORXRowLocks locks;
    TORXHandleObject first;
    TORXHandleObject second;
    locks.AddLock(&first, 7, 1);
    // Row 7 is already locked, so this call changes nothing: the entry below still has the first
    // owner and the value 1.
    locks.AddLock(&second, 7, 2);
    locks.AddLock(&second, 3, 2);
    TORXRowLock* entry = nullptr;
    ASSERT_TRUE(locks.FindLock(7, entry));
    EXPECT_EQ(entry->Owner(), &first);
    EXPECT_EQ(entry->Value(), 1);
    // The search begins after the row passed in and moves it to the one it finds. Starting from 0
    // gives 3 and then 7, in row order, although 7 was added first.
    std::int32_t row = 0;
    std::vector<std::int32_t> rows;
    while (locks.FindNextLocked(row)) rows.push_back(row);
    EXPECT_EQ(rows, (std::vector<std::int32_t>{3, 7}));
    // A detached entry belongs to the caller, hence the unique_ptr. It is the same object as
    // before, not a copy, and release() gives it back when it is attached to row 9.
    std::unique_ptr<TORXRowLock> detached(locks.DetachLock(7));
    EXPECT_EQ(detached.get(), entry);
    EXPECT_FALSE(locks.IsLocked(7));
    locks.AttachLock(9, detached.release());
    // Row 3 is still locked itself, but the search looks only beyond it and so finds row 9 with
    // the moved entry.
    row = 3;
    ASSERT_TRUE(locks.FindNextLock(row, entry));
    EXPECT_EQ(row, 9);
    EXPECT_EQ(entry->Owner(), &first);
    locks.RemoveLock(9);
    // A failed search also sets the pointer to null, so no address of the removed entry is left in
    // it.
    EXPECT_FALSE(locks.FindLock(9, entry));
    EXPECT_EQ(entry, nullptr);
    locks.Clear();
    EXPECT_EQ(locks.Count(), 0);
}

}  // namespace
}  // namespace halvo::testing
