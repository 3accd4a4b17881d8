/*
 * Checks the conversions between values and text for integers, booleans, bytes, floats, decimals,
 * dates, times, timestamps and intervals. Most groups write a value, compare the text and read it
 * back, then feed the reader malformed or overflowing texts. Readers come in two kinds: the strict
 * ones throw EORXRuntimeError, and the checked ones return false and deliver the value through a
 * reference. The helpers D and T build the expected day numbers and times of day.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <locale>
#include <string>

#include "orxdatetime.h"
#include "orxerror.h"
#include "orxtype.h"
#include "orxtypefunc.h"
#include "orxtypefunc_cases.h"

using namespace halvo;

namespace {

// Gives the day number, where 1 is 0001-01-01. Nothing here checks the arguments, so they must
// form a real date.
std::int32_t D(int y, int m, int d) {
    std::int32_t r = 0;
    EncodeDate(y, m, d, false, r);
    return r;
}

// Gives the milliseconds since midnight, so that the result can be added to a timestamp directly.
std::int32_t T(int h, int mi, int s = 0, int ms = 0) {
    std::int32_t r = 0;
    EncodeTime(h, mi, s, ms, r);
    return r;
}

// A number facet with a comma as decimal point, for a locale under which ordinary stream
// formatting would write 0,5.
struct CommaDecimalPoint : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

}  // namespace

TEST(IntegerText, WritersAndStrictReaders) {
    EXPECT_EQ(IntegerToText(0), "0");
    // The smallest value has no positive counterpart in 32 bits, so a writer that simply negates
    // it would overflow.
    EXPECT_EQ(IntegerToText(std::numeric_limits<std::int32_t>::min()), "-2147483648");
    EXPECT_EQ(Int64ToText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(ByteToHex(0x0A), "0A");
    // The width is always 8 digits, and a negative number shows its two's complement bits.
    EXPECT_EQ(IntegerToHex(-1), "FFFFFFFF");
    EXPECT_EQ(IntegerToHex(0x1F), "0000001F");
    EXPECT_EQ(TextToInteger("-2147483648"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(TextToInteger("+12"), 12);
    EXPECT_EQ(TextToInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    try {
        TextToInteger("2147483648");
        // Reached only when nothing was thrown; without it a reader that accepts the overflow
        // would pass.
        FAIL();
    } catch (const EORXRuntimeError& e) {
        EXPECT_STREQ(e.what(), "'2147483648' is not a valid integer value");
    }
    // Blanks are not trimmed and one sign at most is taken. The last text is one above the largest
    // 64-bit value.
    for (const char* bad : {"", "-", "+", "+-1", " 1", "1 ", "1x", "9223372036854775808"})
        EXPECT_THROW(TextToInt64(bad), EORXRuntimeError) << bad;
}

TEST(IntegerText, CheckedReaders) {
    std::int64_t v = 5;
    EXPECT_TRUE(TextToInt64Checked("-9223372036854775808", v));
    EXPECT_EQ(v, std::numeric_limits<std::int64_t>::min());
    // Malformed and out-of-range texts fail without an exception.
    for (const char* bad : {"", "-", "+5", "1-", "--1", "1.0", "9223372036854775808",
                            "-9223372036854775809", "99999999999999999999999"}) {
        EXPECT_FALSE(TextToInt64Checked(bad, v)) << bad;
        // A failed read sets the output to 0, so the value from the successful read above must not
        // survive.
        EXPECT_EQ(v, 0);
        EXPECT_FALSE(IsInt64Text(bad));
    }
    // The second argument permits a minus sign. A plus sign is refused even then, unlike in
    // TextToInteger, which reads "+12".
    EXPECT_FALSE(IsIntegerText("2147483648", true));
    EXPECT_TRUE(IsIntegerText("-2147483648", true));
    EXPECT_FALSE(IsIntegerText("-5", false));
    EXPECT_FALSE(IsIntegerText("+5", true));
    EXPECT_TRUE(IsIntegerText("007", false));
    EXPECT_TRUE(IsByteText("#255"));
    EXPECT_TRUE(IsByteText("0"));
    // A byte text is checked against 0 to 255, with or without the leading #.
    EXPECT_FALSE(IsByteText("256"));
    EXPECT_FALSE(IsByteText("#-1"));
    std::uint8_t b = 0;
    EXPECT_TRUE(CharCodeTextToByte("#13", b));
    EXPECT_EQ(b, 13);
    // This reader keeps the low 8 bits instead of refusing the number: 266 - 256 = 10. It does
    // insist on the #.
    EXPECT_TRUE(CharCodeTextToByte("#266", b));
    EXPECT_EQ(b, 10);
    EXPECT_FALSE(CharCodeTextToByte("13", b));
    EXPECT_FALSE(CharCodeTextToByte("#", b));
}

TEST(BooleanAndBytes, TextForms) {
    EXPECT_EQ(BooleanToText(true), "TRUE");
    EXPECT_EQ(BooleanToText(false), "FALSE");
    bool f = false;
    // Case and trailing blanks are ignored, but a leading blank makes the text invalid.
    EXPECT_TRUE(TextToBoolean("true  ", f));
    EXPECT_TRUE(f);
    EXPECT_TRUE(TextToBoolean("False", f));
    EXPECT_FALSE(f);
    EXPECT_FALSE(TextToBoolean(" TRUE", f));
    EXPECT_FALSE(TextToBoolean("yes", f));
    EXPECT_FALSE(TextToBoolean("", f));

    TORXBytes bytes;
    EXPECT_TRUE(HexToBytes("0aFF", bytes));
    EXPECT_EQ(bytes, (TORXBytes{0x0A, 0xFF}));
    EXPECT_TRUE(HexToBytes("", bytes));
    EXPECT_TRUE(bytes.empty());
    // An odd number of digits or a character that isn't a hex digit fails, and the output is
    // emptied instead of keeping the bytes read so far.
    for (const char* bad : {"0AF", "0A!1", "0G", "zz", "0A 1"}) {
        EXPECT_FALSE(HexToBytes(bad, bytes)) << bad;
        EXPECT_TRUE(bytes.empty());
    }
    TORXBytes all;
    // Each possible byte value goes through once, which covers every pair of hex digits.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    const std::string hex = BytesToHex(all);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    EXPECT_EQ(hex.substr(hex.size() - 4), "FEFF");
    EXPECT_TRUE(HexToBytes(hex, bytes));
    EXPECT_EQ(bytes, all);
}

TEST(FloatText, PinnedFormMatchesPythonAndReadsBack) {
    for (const auto& c : kFloatTextCases) {
        // The cases are stored as bit patterns, so the tested double doesn't depend on how a
        // compiler reads a decimal literal.
        const double x = std::bit_cast<double>(c.bits);
        EXPECT_EQ(FloatToText(x), c.text) << c.text;
        EXPECT_EQ(DoubleToText(x), c.text);
        double back = 0;
        ASSERT_TRUE(TextToFloat(c.text, back)) << c.text;
        // The text may hold fewer digits than the double needs, so the value read back has its own
        // expected bits. Writing that value must give the same text again.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), c.readBits) << c.text;
        EXPECT_EQ(FloatToText(back), c.text);  // the text is stable
    }
    EXPECT_EQ(FloatToText(0.0), "0");
    // Negative zero is written without its sign.
    EXPECT_EQ(FloatToText(-0.0), "0");
    EXPECT_EQ(FloatToText(std::numeric_limits<double>::infinity()), "INF");
    EXPECT_EQ(FloatToText(-std::numeric_limits<double>::infinity()), "-INF");
    EXPECT_EQ(FloatToText(std::numeric_limits<double>::quiet_NaN()), "NAN");
}

TEST(FloatText, IgnoresTheProcessLocale) {
    // The locale object takes ownership of the facet. The global locale affects the whole process,
    // so it is put back at the end; the checks between are EXPECT ones, which don't leave the test
    // early and skip that.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimalPoint));
    EXPECT_EQ(FloatToText(0.5), "0.5");
    EXPECT_EQ(DecimalToText(2, 15000), "1.50");
    double v = 0;
    EXPECT_TRUE(TextToFloat("0.5", v));
    EXPECT_EQ(v, 0.5);
    std::locale::global(previous);
}

TEST(FloatText, Readers) {
    double v = 7;
    EXPECT_TRUE(TextToFloat("1.5e-3", v));
    EXPECT_EQ(v, 0.0015);
    EXPECT_TRUE(TextToFloat("-.5", v));
    EXPECT_EQ(v, -0.5);
    EXPECT_TRUE(TextToFloat("2E+3", v));
    EXPECT_EQ(v, 2000.0);
    EXPECT_TRUE(TextToFloat("1e-400", v));  // below the smallest double: zero
    EXPECT_EQ(v, 0.0);
    // Rejected by the scan, and malformed texts that pass it: all fail cleanly.
    for (const char* bad : {"", "1.5.2", "+1", "1,5", "inf", "nan", "0x1p3", "-", ".", "1e",
                            "1e5.5", "-e5", "1e+", "1e309", "-1e400", "1e--5", "1e5e5"}) {
        EXPECT_FALSE(TextToFloat(bad, v)) << bad;
        EXPECT_EQ(v, 0.0);
        EXPECT_FALSE(IsFloatText(bad));
    }
    // The throwing reader takes a plus sign, which TextToFloat refuses.
    EXPECT_EQ(TextToDouble("+2.5"), 2.5);
    try {
        TextToDouble("1e");
        FAIL();
    } catch (const EORXRuntimeError& e) {
        EXPECT_STREQ(e.what(), "'1e' is not a valid floating point value");
    }
}

TEST(DecimalText, WritersAndReaders) {
    // A decimal is an integer count of ten-thousandths, so 15000 is 1.5. The first argument is the
    // least number of decimals: 2 pads to "1.50" but doesn't shorten 1.2345, and 0 drops all
    // trailing zeros.
    EXPECT_EQ(DecimalToText(2, 15000), "1.50");
    EXPECT_EQ(DecimalToText(0, 15000), "1.5");
    EXPECT_EQ(DecimalToText(2, 12345), "1.2345");
    EXPECT_EQ(DecimalToText(3, 20000), "2.000");
    // The whole part is 0 and can't carry the sign, so the minus has to be written separately.
    EXPECT_EQ(DecimalToText(0, -5), "-0.0005");
    EXPECT_EQ(CurrencyToText(std::numeric_limits<std::int64_t>::min()), "-922337203685477.5808");
    EXPECT_EQ(CurrencyToText(std::numeric_limits<std::int64_t>::max()), "922337203685477.5807");
    for (const auto& c : kDecimalTextCases) {
        std::int64_t v = 1;
        EXPECT_EQ(TextToDecimal(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.raw) << c.text;
        if (c.ok) {
            EXPECT_EQ(TextToCurrency(c.text), c.raw);
            std::int64_t again = 0;
            // Without padding the text still holds all four decimals that matter, so reading it
            // back must give the same raw value.
            EXPECT_TRUE(TextToDecimal(DecimalToText(0, v), again));
            EXPECT_EQ(again, v);
        } else {
            // What TextToDecimal reports as false, TextToCurrency throws.
            EXPECT_THROW(TextToCurrency(c.text), EORXRuntimeError);
        }
    }
    std::int64_t v = 0;
    for (const char* bad : {"", "-", ".", "-.", "1.2.3", "+1", "1e5", "1,5", " 1"})
        EXPECT_FALSE(TextToDecimal(bad, v)) << bad;
}

TEST(DateText, WritersAndReaders) {
    EXPECT_EQ(DateToText(1), "0001-01-01");
    EXPECT_EQ(DateToText(kMaxDate), "9999-12-31");
    // Day numbers below 1 have no date and give a text of zeros instead of an error.
    EXPECT_EQ(DateToText(0), "0000-00-00");
    EXPECT_EQ(DateToText(-7), "0000-00-00");
    std::int32_t d = 0;
    // Blanks around the date are skipped, and month and day may have one digit. 2000 is a leap
    // year because it is divisible by 400; 1900 below is not.
    EXPECT_TRUE(TextToDate(" 2000-02-29 ", d));
    EXPECT_EQ(d, D(2000, 2, 29));
    EXPECT_TRUE(TextToDate("2024-1-5", d));
    EXPECT_EQ(d, D(2024, 1, 5));
    // The last text has a day too large for 32 bits, which must fail and not wrap round to a valid
    // day.
    for (const char* bad : {"1900-02-29", "2024/01/05", "2024-02-30", "", "2024-01", "10000-01-01",
                            "2024-01-05x", "-2024-01-05", "2024-01-99999999999"}) {
        EXPECT_FALSE(TextToDate(bad, d)) << bad;
        EXPECT_FALSE(IsDateText(bad));
    }
    // Every day of the calendar survives its text.
    std::int64_t failures = 0;
    // The step of 97 takes about 37,650 days spread from the first to the last. Failures are
    // counted, so a fault shows up as one message and not as thousands.
    for (std::int32_t n = 1; n <= kMaxDate; n += 97) {
        std::int32_t back = 0;
        if (!TextToDate(DateToText(n), back) || back != n) ++failures;
    }
    EXPECT_EQ(failures, 0);
}

TEST(TimeText, WritersAndReaders) {
    // Seconds are left out when both they and the milliseconds are 0.
    EXPECT_EQ(TimeToText(T(10, 30), true), "10:30");
    // The four digits behind the point are the millisecond count padded with zeros, not a decimal
    // fraction: 5 ms is .0005 and 500 ms is .0500.
    EXPECT_EQ(TimeToText(T(10, 30, 15, 5), true), "10:30:15.0005");
    EXPECT_EQ(TimeToText(T(10, 30, 1, 500), true), "10:30:01.0500");
    // On the 12-hour clock hour 0 is written as 12 AM and hour 12 as 12 PM.
    EXPECT_EQ(TimeToText(T(0, 5), false), "12:05 AM");
    EXPECT_EQ(TimeToText(T(12, 0), false), "12:00 PM");
    EXPECT_EQ(TimeToText(T(23, 59, 59, 999), false), "11:59:59.0999 PM");
    // Seconds of 0 are written when the milliseconds are not.
    EXPECT_EQ(TimeToText(T(10, 30, 0, 500), true), "10:30:00.0500");

    struct Case { const char* text; std::int32_t time; };
    // Missing parts count as 0, so "10" is 10:00 and empty text is midnight. The digits behind the
    // point are read as a number of milliseconds: ".5" is 5 ms, not half a second.
    const Case good[] = {
        {"10", T(10, 0)},           {"10:30 PM", T(22, 30)},   {"12:15 AM", T(0, 15)},
        {"", 0},                    {"10:30:01.5", T(10, 30, 1, 5)},
        {"10:30:01.0500", T(10, 30, 1, 500)}, {"12:00 pm", T(12, 0)},
        {" 07:05:09 ", T(7, 5, 9)}, {"10:30:15.0005 PM", T(22, 30, 15, 5)},
        {"10:30:00.0500", T(10, 30, 0, 500)},
    };
    for (const auto& c : good) {
        // Starting from -1 shows that the reader really stores the 0 for empty text.
        std::int32_t t = -1;
        EXPECT_TRUE(TextToTime(c.text, t)) << c.text;
        EXPECT_EQ(t, c.time) << c.text;
    }
    // ".1000" would be 1000 ms, beyond the limit of 999. An hour of 13 doesn't go with PM, and
    // just one blank may stand before the marker.
    for (const char* bad : {"24:00", "10:60", "10:30 XM", "10:30:01.1000", "1 0:30", "-1:30",
                            "10:30:5:5", "13:00 PM", "a:b", "10:30  PM"}) {
        std::int32_t t = -1;
        EXPECT_FALSE(TextToTime(bad, t)) << bad;
        EXPECT_FALSE(IsTimeText(bad));
    }
    // Every millisecond-bearing time survives its text, in both forms.
    std::int64_t failures = 0;
    // The step is 604,806 ms, a little over ten minutes, so hour, minute, second and millisecond
    // all vary over the 143 samples.
    for (std::int32_t t = 0; t < kMSecsPerDay; t += 86'399 * 7 + 13) {
        std::int32_t back = -1;
        if (!TextToTime(TimeToText(t, true), back) || back != t) ++failures;
        if (!TextToTime(TimeToText(t, false), back) || back != t) ++failures;
    }
    EXPECT_EQ(failures, 0);
}

TEST(TimestampText, WritersAndReaders) {
    const std::int64_t ts = DateToTimestamp(D(2024, 3, 1)) + T(22, 30);
    EXPECT_EQ(TimestampToText(ts, true), "2024-03-01 22:30");
    EXPECT_EQ(TimestampToText(ts, false), "2024-03-01 10:30 PM");
    std::int64_t v = 0;
    EXPECT_TRUE(TextToTimestamp("2024-03-01 10:30 PM", v));
    EXPECT_EQ(v, ts);
    // A date alone means midnight of that day, while a time alone is refused.
    EXPECT_TRUE(TextToTimestamp(" 2024-03-01 ", v));
    EXPECT_EQ(v, DateToTimestamp(D(2024, 3, 1)));
    for (const char* bad : {"", "10:30", "2024-03-01 25:00", "2024-02-30 10:00"})
        EXPECT_FALSE(TextToTimestamp(bad, v)) << bad;
    // The last millisecond of the last day is the upper end of the range and must survive the trip
    // through text.
    const std::int64_t last = DateToTimestamp(kMaxDate) + T(23, 59, 59, 999);
    EXPECT_TRUE(TextToTimestamp(TimestampToText(last, true), v));
    EXPECT_EQ(v, last);
    EXPECT_TRUE(IsTimestampText(TimestampToText(DateToTimestamp(1) + 1, false)));
}

TEST(IntervalText, YearMonth) {
    struct Case { std::int32_t months; std::int32_t q; const char* text; };
    // Under iqYearToMonth 14 months are 1 year and 2 months, "1-02". The sign stands in front of
    // the whole text, so that -3 is "-0-03". The smallest value works out as 178956970 * 12 + 8 =
    // 2147483648 months.
    const Case cases[] = {
        {14, iqYearToMonth, "1-02"},  {-14, iqYearToMonth, "-1-02"}, {-3, iqYearToMonth, "-0-03"},
        {0, iqYearToMonth, "0-00"},   {14, iqMonth, "14"},          {-7, iqMonth, "-7"},
        {24, iqYear, "2"},            {-36, iqYear, "-3"},
        {std::numeric_limits<std::int32_t>::min(), iqYearToMonth, "-178956970-08"},
        {std::numeric_limits<std::int32_t>::max(), iqYearToMonth, "178956970-07"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YearMonthIntervalToText(c.months, c.q), c.text);
        std::int32_t back = 0;
        EXPECT_TRUE(TextToYearMonthInterval(c.text, c.q, back)) << c.text;
        EXPECT_EQ(back, c.months) << c.text;
    }
    // Months that don't fill a year are dropped: 14 months are 1 year.
    EXPECT_EQ(YearMonthIntervalToText(14, iqYear), "1");
    EXPECT_EQ(YearMonthIntervalToText(14, 5), "");
    std::int32_t v = 0;
    // The month field isn't limited to 11: 12 + 14 = 26.
    EXPECT_TRUE(TextToYearMonthInterval("1-14", iqYearToMonth, v));
    EXPECT_EQ(v, 26);
    // The last two overflow 32 bits once converted to months: 200000000 years are 2.4 billion
    // months, and 12 is added to 2147483647. The year count is the one text starting with 2, which
    // selects iqYear for it.
    for (const char* bad : {"", "-", "1", "1-", "1--2", "--1-02", "1-2x", "200000000", "1-2147483647"})
        EXPECT_FALSE(TextToYearMonthInterval(bad, bad[0] == '2' ? iqYear : iqYearToMonth, v)) << bad;
    EXPECT_FALSE(IsYearMonthIntervalText("12", 3));
    EXPECT_FALSE(IsYearMonthIntervalText("1-02", iqMonth));
}

TEST(IntervalText, DayTime) {
    // One day, 2 hours, 3 minutes and 4 seconds.
    const std::int64_t dhms = kMSecsPerDay + 2 * kMSecsPerHour + 3 * kMSecsPerMinute + 4000;
    struct Case { std::int32_t q; std::int64_t ms; const char* text; };
    // The first field of the qualifier takes in all larger units, so 25 hours stay "25" and 30
    // hours and a minute are "30:01". Minutes and seconds are padded to two digits when they
    // follow another field. One sign in front covers the whole interval.
    const Case cases[] = {
        {iqDay | iqHour | iqMinute | iqSecond, dhms, "1 2:03:04"},
        {iqDay | iqHour | iqMinute | iqSecond | iqMSecond, dhms + 5, "1 2:03:04.0005"},
        {iqDay | iqHour | iqMinute | iqSecond | iqMSecond, -(dhms + 5), "-1 2:03:04.0005"},
        {iqMinute | iqSecond, -30000, "-0:30"},
        {iqHour | iqMinute | iqSecond | iqMSecond, -500, "-0:00:00.0500"},
        {iqMSecond, 2'000'000'000LL, "2000000000"},
        {iqSecond, -12000, "-12"},
        {iqSecond | iqMSecond, 1500, "1.0500"},
        {iqMinute, 120000, "2"},
        {iqMinute | iqSecond | iqMSecond, 61001, "1:01.0001"},
        {iqHour, 25 * kMSecsPerHour, "25"},
        {iqHour | iqMinute, 30 * kMSecsPerHour + 60000, "30:01"},
        {iqHour | iqMinute | iqSecond, 3723000, "1:02:03"},
        {iqDay, -2 * kMSecsPerDay, "-2"},
        {iqDay | iqHour, kMSecsPerDay + kMSecsPerHour, "1 1"},
        {iqDay | iqHour | iqMinute, -(kMSecsPerHour + 60000), "-0 1:01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DayTimeIntervalToText(c.q, c.ms), c.text) << c.q;
        std::int64_t back = 0;
        EXPECT_TRUE(TextToDayTimeInterval(c.text, c.q, back)) << c.text;
        EXPECT_EQ(back, c.ms) << c.text;
    }
    // Text is the interval truncated to its qualifier.
    EXPECT_EQ(DayTimeIntervalToText(iqDay | iqHour, dhms), "1 2");
    // Half a second is less than the smallest field, so nothing remains, and the minus sign goes
    // with it.
    EXPECT_EQ(DayTimeIntervalToText(iqSecond, -500), "0");
    EXPECT_EQ(DayTimeIntervalToText(3, 5), "");
    // Fields are read as 32-bit numbers: a wider leading field is written but not read.
    EXPECT_EQ(DayTimeIntervalToText(iqMSecond, 3'000'000'000LL), "3000000000");
    EXPECT_FALSE(IsDayTimeIntervalText("3000000000", iqMSecond));
    std::int64_t v = 0;
    // Minutes above 59 carry over: 1 hour and 75 minutes are 2 hours and 15 minutes.
    EXPECT_TRUE(TextToDayTimeInterval("1:75", iqHour | iqMinute, v));
    EXPECT_EQ(v, 2 * kMSecsPerHour + 15 * 60000);
    // The lowest 32-bit number is still accepted with its minus sign, while 2147483648 without one
    // fails in the list below.
    EXPECT_TRUE(TextToDayTimeInterval("-2147483648", iqDay, v));
    EXPECT_EQ(v, -2147483648LL * kMSecsPerDay);
    // Every field of the qualifier must be present and none may follow it, and a sign is taken
    // only at the very front.
    for (const char* bad : {"", "-", "1", "1 2:03", "1 2:03:04:05", "1 -2:03:04", "x 2:03:04",
                            "--1 2:03:04", "2147483648 0:00:00", "1 2:03:2147483648"}) {
        EXPECT_FALSE(TextToDayTimeInterval(bad, iqDay | iqHour | iqMinute | iqSecond, v)) << bad;
        EXPECT_FALSE(IsDayTimeIntervalText(bad, iqDay | iqHour | iqMinute | iqSecond));
    }
    EXPECT_FALSE(TextToDayTimeInterval("5", 0, v));
    // Every valid qualifier round-trips a spread of values.
    std::int64_t failures = 0;
    // The day-time fields are the bits 8 to 128, so each combination is a multiple of 8. Those
    // with a gap between their fields are skipped.
    for (int q = 8; q <= 248; q += 8) {
        if (!IsValidDayTimeQualifier(q)) continue;
        // 90061001 ms is one day, hour, minute, second and millisecond, so each field has a value
        // to lose. The negative twin checks that truncation goes toward zero.
        for (std::int64_t ms : {0LL, 1LL, -1LL, 90061001LL, -90061001LL, 1234567890123LL,
                                -987654321012LL}) {
            TORXDayTimeFields f;
            SplitDayTimeInterval(ms, q, f);
            // Splitting and joining drops what is finer than the qualifier, which is the most the
            // text can give back.
            const std::int64_t truncated = JoinDayTimeInterval(f);
            std::int64_t back = 0;
            const std::string text = DayTimeIntervalToText(q, ms);
            // The readers take 32-bit fields; wider leading fields are not read back.
            const bool fits = ms > -2'000'000'000 && ms < 2'000'000'000;
            if (fits && (!TextToDayTimeInterval(text, q, back) || back != truncated)) ++failures;
        }
    }
    EXPECT_EQ(failures, 0);
}
