/*
 * Checks how date and time format strings are compiled, and how values are then written and read
 * through them. A format string goes through ParseDateFormat or ParseTimeFormat once, and the
 * resulting record, with its components and template, serves both the writers and the readers. A
 * bad format raises an exception, while bad text makes a reader return false and store zero.
 * Two-digit years also depend on the wall clock, which is shared state, so the tests that read
 * them run in a fixture that fixes it. The last tests cover numbers with a chosen decimal
 * character and booleans with chosen texts.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "orxdatetime.h"
#include "orxdatetime_format.h"
#include "orxerror.h"

using namespace halvo;

namespace {

// Day numbers are proleptic Gregorian ordinals (0001-01-01 is 1), taken from
// Python's date.toordinal().
constexpr std::int32_t k2024_03_05 = 738950;
// This day and the same day of 1975 are 366 apart, not 365, because 29 February 1976 lies between
// them.
constexpr std::int32_t k1976_03_05 = 721418;
constexpr std::int32_t k1975_03_05 = 721052;
constexpr std::int32_t k2074_03_05 = 757212;
// Year 24 itself, not 2024: the result when "24" is read through a yyyy field.
constexpr std::int32_t k0024_03_05 = 8465;
constexpr std::int32_t k2024_12_25 = 739245;
constexpr std::int32_t k2005_01_09 = 731955;
constexpr std::int32_t k2024_02_29 = 738945;
constexpr std::int32_t k9999_12_31 = 3652059;
constexpr std::int32_t k2076_03_05 = 757943;

// Milliseconds since midnight, so T(13, 30) is 48,600,000 and the last value of a day, T(23, 59,
// 59, 999), is 86,399,999. Nothing is range-checked here.
constexpr std::int32_t T(int h, int m, int s = 0, int ms = 0) {
    return ((h * 60 + m) * 60 + s) * 1000 + ms;
}

// Runs with the current year fixed, so that two-digit years are deterministic.
class FormatsIn2025 : public ::testing::Test {
protected:
    void SetUp() override {
        // The bool argument is ignored, so every request for the time gets the same fields. Of
        // these the two-digit year cases need only the year.
        SetWallClock([](bool) { return TORXTimestampFields{2025, 6, 15, 12, 0, 0, 0}; });
    }
    // The clock outlives a single test. Without this reset the fixed year would carry over into
    // whatever runs next in the same process.
    void TearDown() override { SetWallClock({}); }
};

// Compiles the format only to obtain its error message. Exceptions of other types are not caught
// and fail the calling test.
std::string CompileError(bool time, const char* format) {
    try {
        if (time) ParseTimeFormat(format, "AM", "PM");
        else ParseDateFormat(format);
    } catch (const EORXException& e) {
        // A non-fatal check, so a wrong code is reported and the message is still returned for the
        // caller to compare.
        EXPECT_EQ(e.ErrorCode(), 1400) << format;
        return e.ErrorMessage();
    }
    // Reached when the format compiles after all. The text matches no expected message, so the
    // caller's comparison fails and shows it.
    return "(no error)";
}

}  // namespace

TEST(DateTimeFormats, CompileToComponentsAndTemplate) {
    struct Case {
        const char* format;
        std::array<const char*, 3> components;
        const char* templ;
    };
    // Components keep the length of each letter run, in upper case and in format order, while the
    // template keeps only the kind: "d" and "dd" both become %D. Other characters are copied
    // unchanged, including a literal percent sign, which is why "%d" compiles to "%%D".
    const Case cases[] = {
        {"dd.mm.yyyy", {"DD", "MM", "YYYY"}, "%D.%M.%Y"},
        {"yyyymmdd", {"YYYY", "MM", "DD"}, "%Y%M%D"},
        {"yyyy-mm-dd", {"YYYY", "MM", "DD"}, "%Y-%M-%D"},
        {"d/M/YY", {"D", "M", "YY"}, "%D/%M/%Y"},
        {"%d, m 'yy", {"D", "M", "YY"}, "%%D, %M '%Y"},
        {"dd.dd.dd", {"DD", "DD", "DD"}, "%D.%D.%D"},  // positions are not checked
    };
    for (const Case& c : cases) {
        const TORXDateFormat f = ParseDateFormat(c.format);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(f.Components[i], c.components[i]) << c.format;
        EXPECT_EQ(f.Template, c.templ) << c.format;
    }

    const TORXTimeFormat t = ParseTimeFormat("hhmmss", "AM", "PM");
    EXPECT_EQ(t.Template, "%H%M%S");
    // The array has five slots whatever the format uses. Those left over hold empty strings.
    EXPECT_EQ(t.Components, (std::array<std::string, 5>{"HH", "MM", "SS", "", ""}));
    const TORXTimeFormat full = ParseTimeFormat("h:mm:ss.zzz n", "vorm.", "nachm.");
    EXPECT_EQ(full.Template, "%H:%M:%S.%Z %N");
    EXPECT_EQ(full.Components, (std::array<std::string, 5>{"H", "MM", "SS", "ZZZ", "N"}));
    EXPECT_EQ(full.AmText, "vorm.");
    EXPECT_EQ(full.PmText, "nachm.");
    EXPECT_EQ(ParseTimeFormat("hh:mm:ss.zzz", "AM", "PM").Template, "%H:%M:%S.%Z");
}

TEST(DateTimeFormats, BadFormatsRaise1400WithTheReason) {
    struct Case {
        bool time;
        const char* format;
        const char* reason;
    };
    // Run lengths decide validity: a year of one, three or five letters is refused, as are three
    // letters for a day or month. In "dD.mm.yy" the runs are d, D, mm and yy, which makes four
    // components where three are allowed.
    const Case cases[] = {
        {false, "yyyy-mm", "Missing year (y), month (m), or day (d) component"},
        {false, "", "Missing year (y), month (m), or day (d) component"},
        {false, "d-m-y", "Invalid year (y) component"},
        {false, "yyy-mm-dd", "Invalid year (y) component"},
        {false, "yyyyy-mm-dd", "Invalid year (y) component"},
        {false, "ddd.mm.yyyy", "Invalid day (d) component"},
        {false, "dd.mmm.yyyy", "Invalid month (m) component"},
        {false, "yyyy-mm-dd-dd", "Too many date components"},
        {false, "dD.mm.yy", "Too many date components"},  // case starts a new run
        {true, "hh", "Missing hour (h) or minute (m) component"},
        {true, "hhh:mm", "Invalid hour (h) component"},
        {true, "hh:mmm", "Invalid minute (m) component"},
        {true, "hh:mm:sss", "Invalid second (s) component"},
        {true, "hh:mm:ss.zz", "Invalid millisecond (z) component"},
        {true, "hh:mm nn", "Invalid 12-hour (a) component"},
        {true, "hh:mm:ss.zzz n h", "Too many time components"},
    };
    for (const Case& c : cases) {
        // The format is quoted unchanged inside the message, so the empty format leaves two spaces
        // before the opening bracket.
        EXPECT_EQ(CompileError(c.time, c.format),
                  std::string("Error in the format string ") + c.format + " (" + c.reason + ")");
    }
}

TEST(DateTimeFormats, WriteDates) {
    struct Case {
        std::int32_t date;
        const char* format;
        const char* text;
    };
    // A yy field writes the last two digits, so 2005 gives "05" and 9999 gives "99". A yyyy field
    // does not fill up to four digits: year 24 comes out as "24".
    const Case cases[] = {
        {k2024_03_05, "d/m/yy", "5/3/24"},
        {k2024_03_05, "dd.mm.yyyy", "05.03.2024"},
        {k2024_03_05, "mm/dd/yyyy", "03/05/2024"},
        {k2024_12_25, "yyyymmdd", "20241225"},
        {k2005_01_09, "d.m.yy", "9.1.05"},
        {k0024_03_05, "dd.mm.yyyy", "05.03.24"},
        {k9999_12_31, "%d, m 'yy", "%31, 12 '99"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateWithFormat(c.date, ParseDateFormat(c.format)), c.text) << c.format;
}

TEST(DateTimeFormats, WriteTimesOnBothClocks) {
    struct Case {
        std::int32_t time;
        const char* format;
        const char* text;
    };
    // An n in the format switches the hour to the 12-hour clock, where 0 is written as 12 and 13
    // as 1. Fields left out are cut off, not rounded, so 11:59:59.999 stays 11:59. Milliseconds
    // are a plain count: 40 is "40" under z, and 7 is "007" under zzz.
    const Case cases[] = {
        {T(0, 5, 9, 7), "h:mm:ss.zzz n", "12:05:09.007 AM"},
        {T(13, 0), "h:mm:ss.zzz n", "1:00:00.000 PM"},
        {T(12, 0), "h:mm:ss.zzz n", "12:00:00.000 PM"},
        {T(11, 59, 59, 999), "hh:mm n", "11:59 AM"},
        {T(23, 59, 59, 999), "hh:mm:ss.zzz", "23:59:59.999"},
        {T(9, 5, 3, 40), "h:m:s.z", "9:5:3.40"},
        {T(9, 5, 3), "hhmmss", "090503"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatTimeWithFormat(c.time, ParseTimeFormat(c.format, "AM", "PM")), c.text)
            << c.format;
    // The AM and PM texts are written as they are, never read as placeholders.
    EXPECT_EQ(FormatTimeWithFormat(T(0, 5), ParseTimeFormat("n hh:mm", "%H", "%M")), "%H 12:05");

    // The day number is widened before multiplying, since the product is far beyond 32 bits.
    const std::int64_t ts = std::int64_t{k2024_03_05} * 86'400'000 + T(13, 30);
    EXPECT_EQ(ts, 63845328600000);  // Python: ordinal * 86,400,000 + 13:30
    EXPECT_EQ(FormatTimestampWithFormat(ts, ParseDateFormat("dd.mm.yyyy"),
                                        ParseTimeFormat("hh:mm n", "AM", "PM")),
              "05.03.2024 01:30 PM");
}

TEST_F(FormatsIn2025, ReadDates) {
    struct Case {
        const char* text;
        const char* format;
        bool ok;
        std::int32_t date;
    };
    // With the year fixed at 2025, two-digit years fall in 1975 to 2074: 75 becomes 1975, but 74
    // becomes 2074. A yyyy field skips this window and takes "24" as year 24. Separators must
    // match the format, yet text after the last field is ignored.
    const Case cases[] = {
        {"05.03.2024", "dd.mm.yyyy", true, k2024_03_05},
        {"05/03/2024", "dd.mm.yyyy", false, 0},
        {"5.3.24", "d.m.yy", true, k2024_03_05},
        {"5.3.76", "d.m.yy", true, k1976_03_05},
        {"5.3.75", "d.m.yy", true, k1975_03_05},  // the window's first year
        {"5.3.74", "d.m.yy", true, k2074_03_05},  // and its last
        {"5.3.24", "d.m.yyyy", true, k0024_03_05},
        {"0005.003.2024", "dd.mm.yyyy", true, k2024_03_05},  // leading zeros are dropped
        {"05.03.2024 and more", "dd.mm.yyyy", true, k2024_03_05},
        {"29.02.2024", "dd.mm.yyyy", true, k2024_02_29},
        {"29.02.2023", "dd.mm.yyyy", false, 0},  // no clamping to the month's end
        {"05.03", "dd.mm.yyyy", false, 0},       // no year
        {".03.2024", "dd.mm.yyyy", false, 0},    // empty digit run
        {"05.03.99999999999999999999", "dd.mm.yyyy", false, 0},
        {"20241225", "yyyymmdd", true, k2024_12_25},  // adjacent fields take their widths
        {"241225", "yymmdd", true, k2024_12_25},
        {"", "dd.mm.yyyy", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a failed read passes only if the reader itself
        // stores 0.
        std::int32_t date = -1;
        EXPECT_EQ(ParseDateWithFormat(c.text, ParseDateFormat(c.format), date), c.ok)
            << c.text << " / " << c.format;
        EXPECT_EQ(date, c.date) << c.text << " / " << c.format;
    }
}

TEST_F(FormatsIn2025, TwoDigitYearsFollowTheCurrentYear) {
    const TORXDateFormat f = ParseDateFormat("d.m.yy");
    std::int32_t date = 0;
    // Replaces the fixture's clock for this test alone; TearDown clears it even if the assertion
    // below ends the test early. Moving from 2025 to 2027 shifts the window by two years, so 76
    // now means 2076 instead of 1976.
    SetWallClock([](bool) { return TORXTimestampFields{2027, 1, 1, 0, 0, 0, 0}; });
    ASSERT_TRUE(ParseDateWithFormat("5.3.76", f, date));
    EXPECT_EQ(date, k2076_03_05);  // the window is now 1977..2076
}

TEST(DateTimeFormats, ReadTimes) {
    struct Case {
        const char* text;
        const char* format;
        bool ok;
        std::int32_t time;
    };
    // With AM an hour of 12 becomes 0, and with PM 12 is added only to hours below 12, so 12:10 PM
    // and 13:30 PM keep theirs. Fields missing at the end count as zero. The digits after the
    // point are whole milliseconds: ".7" is 7, not 700. Values out of range, such as minute 61,
    // are refused and not carried over.
    const Case cases[] = {
        {"01:30 PM", "hh:mm n", true, T(13, 30)},
        {"12:10 AM", "hh:mm n", true, T(0, 10)},
        {"12:10 PM", "hh:mm n", true, T(12, 10)},
        {"01:30 pm", "hh:mm n", true, T(13, 30)},
        {"13:30 PM", "hh:mm n", true, T(13, 30)},
        {"01:30 XM", "hh:mm n", false, 0},
        {"01:30 P", "hh:mm n", false, 0},
        {"PM 01:30", "n hh:mm", true, T(13, 30)},  // the marker may come first
        {"AM 12:30", "n hh:mm", true, T(0, 30)},
        {"10:30", "hh:mm:ss", true, T(10, 30)},  // text ending early
        {"23:59:59.999", "hh:mm:ss.zzz", true, T(23, 59, 59, 999)},
        {"1:05:09.7", "h:mm:ss.z", true, T(1, 5, 9, 7)},
        {"24:00:00.000", "hh:mm:ss.zzz", false, 0},
        {"10:61", "hh:mm", false, 0},
        {"10-30", "hh:mm", false, 0},
        {"103000", "hhmmss", true, T(10, 30)},
    };
    for (const Case& c : cases) {
        std::int32_t time = -1;
        EXPECT_EQ(ParseTimeWithFormat(c.text, ParseTimeFormat(c.format, "AM", "PM"), time), c.ok)
            << c.text << " / " << c.format;
        EXPECT_EQ(time, c.time) << c.text << " / " << c.format;
    }
}

TEST(DateTimeFormats, ReadTimesWithTheirOwnMarkerTexts) {
    // The AM and PM texts are read as given, whatever their letters; one
    // that begins with the other is read whole.
    struct Case {
        const char* text;
        const char* am;
        const char* pm;
        bool ok;
        std::int32_t time;
    };
    // Letter case is ignored, so "VM" matches "vm". For "a.m.", stopping at the shorter "a" would
    // give AM and 1:45 instead of 13:45.
    const Case cases[] = {
        {"1:45 nm", "vm", "nm", true, T(13, 45)},
        {"1:45 VM", "vm", "nm", true, T(1, 45)},
        {"1:45 xm", "vm", "nm", false, 0},
        {"1:45 a.m.", "a", "a.m.", true, T(13, 45)},
        {"1:45 a", "a", "a.m.", true, T(1, 45)},
    };
    for (const Case& c : cases) {
        std::int32_t time = -1;
        EXPECT_EQ(ParseTimeWithFormat(c.text, ParseTimeFormat("h:mm n", c.am, c.pm), time), c.ok) << c.text;
        EXPECT_EQ(time, c.time) << c.text;
    }
}

TEST(DateTimeFormats, ReadTimestamps) {
    // The four-letter year makes no use of the two-digit window, so this test needs no fixed
    // clock.
    const TORXDateFormat d = ParseDateFormat("dd.mm.yyyy");
    const TORXTimeFormat t = ParseTimeFormat("hh:mm n", "AM", "PM");
    std::int64_t ts = -1;
    ASSERT_TRUE(ParseTimestampWithFormat("05.03.2024 01:30 PM", d, t, ts));
    EXPECT_EQ(ts, 63845328600000);
    // Both halves are required: a valid date without a time fails and leaves 0, not midnight of
    // that day.
    EXPECT_FALSE(ParseTimestampWithFormat("05.03.2024", d, t, ts));
    EXPECT_EQ(ts, 0);
    EXPECT_FALSE(ParseTimestampWithFormat("05.03.2024 25:00", d, t, ts));
    EXPECT_FALSE(ParseTimestampWithFormat("31.02.2024 01:00", d, t, ts));

    // What is written reads back.
    const std::int64_t written = 63845280309007;  // 2024-03-05 00:05:09.007
    const TORXTimeFormat full = ParseTimeFormat("h:mm:ss.zzz n", "AM", "PM");
    // The text in between is "05.03.2024 12:05:09.007 AM", so the round trip also covers hour 0
    // being written as 12 and turned back.
    ASSERT_TRUE(
        ParseTimestampWithFormat(FormatTimestampWithFormat(written, d, full), d, full, ts));
    EXPECT_EQ(ts, written);
}

TEST(DecimalCharacter, WritesAndReadsNumbers) {
    // 3.25 and -0.5 are exact in binary, so no rounding blurs the expected text. The large value
    // is written with an exponent, without a plus sign or a decimal character.
    EXPECT_EQ(FormatFloatWithDecimalChar(',', 3.25), "3,25");
    EXPECT_EQ(FormatFloatWithDecimalChar(',', -0.5), "-0,5");
    EXPECT_EQ(FormatFloatWithDecimalChar(',', 1e20), "1E20");
    // Decimals are integers counting ten-thousandths: 12,345,000 stands for 1234.5, and -5 for
    // -0.0005.
    EXPECT_EQ(FormatDecimalWithDecimalChar(',', 12'345'000), "1234,5");
    EXPECT_EQ(FormatDecimalWithDecimalChar(',', -5), "-0,0005");

    double f = -1;
    EXPECT_TRUE(ParseFloatWithDecimalChar("3,25", ',', f));
    EXPECT_EQ(f, 3.25);
    EXPECT_TRUE(ParseFloatWithDecimalChar("-1,5E3", ',', f));
    EXPECT_EQ(f, -1500.0);
    EXPECT_FALSE(ParseFloatWithDecimalChar("abc", ',', f));
    EXPECT_EQ(f, 0.0);
    EXPECT_FALSE(ParseFloatWithDecimalChar("", ',', f));

    std::int64_t d = -1;
    EXPECT_TRUE(ParseDecimalWithDecimalChar("1234,5", ',', d));
    EXPECT_EQ(d, 12'345'000);
    // Five decimals are one more than the type holds: 1.23455 is 12345.5 ten-thousandths, exactly
    // between 12345 and 12346.
    EXPECT_TRUE(ParseDecimalWithDecimalChar("1,23455", ',', d));
    EXPECT_EQ(d, 12'346);  // ties round to even
    // A second decimal character fails the whole text; the reader does not settle for the "1,2"
    // before it.
    EXPECT_FALSE(ParseDecimalWithDecimalChar("1,2,3", ',', d));
    EXPECT_EQ(d, 0);
    // Twenty nines exceed the 64-bit range even before scaling by 10,000.
    EXPECT_FALSE(ParseDecimalWithDecimalChar("99999999999999999999", ',', d));
}

TEST(BooleanTexts, WriteAndRead) {
    EXPECT_EQ(FormatBooleanWithTexts(true, "Ja", "Nein"), "Ja");
    EXPECT_EQ(FormatBooleanWithTexts(false, "Ja", "Nein"), "Nein");
    struct Case {
        const char* text;
        bool ok;
        bool value;
    };
    // Letter case and a trailing space are ignored, but a leading space is not. Text that matches
    // neither word fails and stores false.
    const Case cases[] = {
        {"ja", true, true}, {"NEIN ", true, false}, {" ja", false, false}, {"vielleicht", false, false},
    };
    for (const Case& c : cases) {
        // Begins as the opposite of the expected value, so the check below holds only if the
        // reader writes its result, on failure too.
        bool value = !c.value;
        EXPECT_EQ(ParseBooleanWithTexts(c.text, "Ja", "Nein", value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}
