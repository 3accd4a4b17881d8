// Fields: native forms and locale-free texts of each type, OLE dates, BCD
// scale and the numeric display format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "dbfw_dataset_vector.h"
#include "orxdatetime.h"

using namespace halvo;
using namespace halvo::dbfw;
using halvo::testing::VectorDataSet;

namespace {

// One row of every scalar type, all NULL, in edit state.
std::unique_ptr<VectorDataSet> MakeTypes() {
    // Size means something different per type: characters for ftString, bytes for ftVarBytes, and
    // for ftBCD the number of decimals, so "bcd" carries two decimals.
    auto dataSet = std::make_unique<VectorDataSet>();
    dataSet->Columns().Add("s", ftString, 30);
    dataSet->Columns().Add("i", ftInteger);
    dataSet->Columns().Add("b", ftBoolean);
    dataSet->Columns().Add("d", ftDate);
    dataSet->Columns().Add("t", ftTime);
    dataSet->Columns().Add("dt", ftDateTime);
    dataSet->Columns().Add("bcd", ftBCD, 2);
    dataSet->Columns().Add("f", ftFloat);
    dataSet->Columns().Add("l", ftLargeint);
    dataSet->Columns().Add("vb", ftVarBytes, 4);
    // Ten default values make ten NULLs, one for each column added above. A new column needs this
    // count raised with it.
    dataSet->AddRow(std::vector<VectorDataSet::Value>(10));
    dataSet->Open();
    // The tests set fields straight after this call, so the row has to be in edit state before it
    // is handed out.
    dataSet->Edit();
    return dataSet;
}

}  // namespace

TEST(Fields, TextsRoundTripPerType) {
    auto dataSet = MakeTypes();
    struct Case {
        const char* field;
        const char* given;
        const char* shown;
    };
    // Given and shown texts differ only for the boolean, which is read in either case and written
    // as "True" or "False". The other rows pick values that break easily: 2024-02-29 exists only
    // in a leap year, and 9000000000 is beyond the 32-bit maximum of 2147483647.
    const Case cases[] = {
        {"s", "Ab c", "Ab c"},
        {"i", "-42", "-42"},
        {"b", "true", "True"},
        {"b", "FALSE", "False"},
        {"d", "2024-01-01", "2024-01-01"},
        {"t", "13:05:09", "13:05:09"},
        {"dt", "2024-02-29 23:59:58", "2024-02-29 23:59:58"},
        {"bcd", "12.34", "12.34"},
        {"f", "0.5", "0.5"},
        {"l", "9000000000", "9000000000"},
        {"vb", "xy", "xy"},
    };
    for (const Case& c : cases) {
        // All cases share one row, each through its own field, except that "b" is set twice and
        // must take the second value over the first.
        Field& field = dataSet->FieldByName(c.field);
        field.SetAsString(c.given);
        EXPECT_EQ(field.AsString(), c.shown) << c.field;
        EXPECT_FALSE(field.IsNull());
    }
    // The field held -42 from the loop, so this shows a value turning back into NULL, whose text
    // is empty and not "0".
    dataSet->FieldByName("i").Clear();
    EXPECT_TRUE(dataSet->FieldByName("i").IsNull());
    EXPECT_EQ(dataSet->FieldByName("i").AsString(), "");
}

TEST(Fields, NativeFormsOfDatesAndDecimals) {
    auto dataSet = MakeTypes();
    Field& date = dataSet->FieldByName("d");
    date.SetAsString("2024-01-01");
    std::int32_t day = 0;
    ASSERT_TRUE(date.GetData(&day));
    // The native date counts days with 0001-01-01 as day 1. OLE dates count from 1899-12-30, which
    // is day 693594 on that scale, so 738886 - 693594 = 45292, the value expected next.
    EXPECT_EQ(day, 738886);
    EXPECT_DOUBLE_EQ(date.AsDateTime(), 45292.0);  // OLE date of 2024-01-01
    Field& stamp = dataSet->FieldByName("dt");
    stamp.SetAsDateTime(45292.5);
    double ms = 0;
    ASSERT_TRUE(stamp.GetData(&ms));
    // The native timestamp is milliseconds on the same day scale: the .5 of 45292.5 is noon,
    // 43200000 of the day's 86400000 ms. The sum is a whole number well below 2^53, so a double
    // holds it exactly and EXPECT_EQ is enough.
    EXPECT_EQ(ms, 738886.0 * 86400000.0 + 43200000.0);
    Field& bcd = dataSet->FieldByName("bcd");
    // The data size is that of the whole structure, not of the digits or the column's scale.
    EXPECT_EQ(bcd.DataSize(), static_cast<std::int32_t>(sizeof(TORXBcd)));
    bcd.SetAsFloat(12.34);
    const TORXBcd value = bcd.AsBCD();
    EXPECT_EQ(value.Scale, 2);
    // Currency is an integer count of ten-thousandths: 12.34 * 10000 = 123400, whatever the
    // field's own scale.
    EXPECT_EQ(bcd.AsCurrency(), 123400);
    std::int16_t flag = 0;
    dataSet->FieldByName("b").SetAsBoolean(true);
    ASSERT_TRUE(dataSet->FieldByName("b").GetData(&flag));
    // True is stored as a 16-bit -1, not 1, so callers of GetData must test for nonzero and not
    // compare with 1.
    EXPECT_EQ(flag, -1);
}

TEST(Fields, BadTextsAreRefusedAndNothingChanges) {
    auto dataSet = MakeTypes();
    Field& number = dataSet->FieldByName("i");
    // A known value goes in first, so that the refused text can be seen to leave it alone.
    number.SetAsInteger(7);
    EXPECT_ANY_THROW(number.SetAsString("abc"));
    EXPECT_ANY_THROW(dataSet->FieldByName("b").SetAsString("maybe"));
    EXPECT_EQ(number.AsInteger(), 7);
}

TEST(Fields, DisplayFormatSections) {
    struct Case {
        const char* format;
        double value;
        const char* text;
    };
    // Sections are split by ";": positive, negative, zero. With one section a negative number gets
    // its minus before the "$"; with two, the second supplies the sign itself, as in "(1,234)",
    // and zero falls to the first. "0" forces a digit where "#" drops it, so 0.25 under "#.##"
    // loses its leading zero, and -1234567.891 rounds to two decimals.
    const Case cases[] = {
        {"$###,###0.00", 1234.5, "$1,234.50"},
        {"$###,###0.00", 0, "$0.00"},
        {"$###,###0.00", -1234567.891, "-$1,234,567.89"},
        {",0;(,0)", 1234, "1,234"},
        {",0;(,0)", -1234, "(1,234)"},
        {",0;(,0)", 0, "0"},
        {"0.##", 2.5, "2.5"},
        {"#.##", 0.25, ".25"},
        {"0;-0;'zero'", 0, "zero"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.format, c.value), c.text) << c.format << " " << c.value;
    auto dataSet = MakeTypes();
    Field& bcd = dataSet->FieldByName("bcd");
    bcd.SetAsString("1234.5");
    bcd.SetDisplayFormat("$###,###0.00");
    EXPECT_EQ(bcd.DisplayText(), "$1,234.50");
    // The format touches DisplayText alone. AsString keeps the plain text and does not pad 1234.5
    // to the column's two decimals.
    EXPECT_EQ(bcd.AsString(), "1234.5");
}

// Reads of successive records convert each record's own value: a shorter
// text after a longer one, NULL after a value, and a text longer than the
// reads' stack buffer.
TEST(Fields, ReadsFollowTheRecordsAcrossLengthsAndNulls) {
    VectorDataSet dataSet;
    dataSet.Columns().Add("id", ftInteger);
    dataSet.Columns().Add("s", ftString, 20);
    dataSet.Columns().Add("long", ftString, 600);
    // The value fills the 600-character column to its full width.
    const std::string wide(600, 'w');
    dataSet.AddRow({VectorDataSet::Int(1), VectorDataSet::Text("a longer text"), VectorDataSet::Text(wide)});
    dataSet.AddRow({VectorDataSet::Int(2), VectorDataSet::Text("ab"), std::nullopt});
    dataSet.AddRow({std::nullopt, std::nullopt, VectorDataSet::Text("x")});
    dataSet.Open();
    struct Seen {
        std::string id, s, wide;
        bool idNull;
    };
    std::vector<Seen> seen;
    // The reads run through the same fields on record after record, so anything left over from an
    // earlier, longer or non-NULL value would show up in a later entry of seen.
    for (; !dataSet.Eof(); dataSet.Next())
        seen.push_back({dataSet.FieldByName("id").AsString(), dataSet.FieldByName("s").AsString(),
                        dataSet.FieldByName("long").AsString(), dataSet.FieldByName("id").IsNull()});
    // An assertion, because the checks below index seen[0] to seen[2] and must not run on a
    // shorter vector.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].s, "a longer text");
    EXPECT_EQ(seen[0].wide, wide);
    EXPECT_EQ(seen[1].id, "2");
    EXPECT_EQ(seen[1].s, "ab");
    EXPECT_EQ(seen[1].wide, "");
    EXPECT_TRUE(seen[2].idNull);
    EXPECT_EQ(seen[2].id, "");
    EXPECT_EQ(seen[2].s, "");
    EXPECT_EQ(seen[2].wide, "x");
    dataSet.First();
    EXPECT_EQ(dataSet.FieldByName("id").AsInteger(), 1);
    dataSet.Last();
    // The last record's id is NULL and reads as 0, not as the 1 read just before. Only IsNull
    // tells it from a stored 0.
    EXPECT_EQ(dataSet.FieldByName("id").AsInteger(), 0);
}
