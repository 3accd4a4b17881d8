/*
 * Checks the date, time, timestamp, interval, OLE date and elapsed-time routines against fixed
 * values and against each other. Dates are day counts starting with 1 for 0001-01-01, times are
 * milliseconds of the day, and a timestamp holds both in one 64-bit millisecond count. Small
 * helpers turn calendar fields into those numbers, and most expectations are built from them, so a
 * broken encoder shows up in many tests at once. Arithmetic that leaves the range is expected to
 * give 0, while zero divisors, Day counts that do not fit and bad OLE values must raise. The clock
 * test replaces the clock behind the current-date routines and has to put it back before it ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "orxdatetime.h"
#include "orxdatetime_cases.h"
#include "orxerror.h"
#include "orxtype.h"

using namespace halvo;

namespace {

// Passes false for clamping, so an impossible literal such as 30 February fails the test instead
// of quietly moving to another day. The failure is not fatal: the caller goes on with whatever the
// encoder left in r.
std::int32_t D(int y, int m, int d) {
    std::int32_t r = 0;
    EXPECT_TRUE(EncodeDate(y, m, d, false, r)) << y << "-" << m << "-" << d;
    return r;
}

std::int32_t T(int h, int mi, int s = 0, int ms = 0) {
    std::int32_t r = 0;
    EXPECT_TRUE(EncodeTime(h, mi, s, ms, r));
    return r;
}

// Encodes without clamping, as the date helper does, so the expected side of a comparison cannot
// be a silently adjusted timestamp.
std::int64_t TS(int y, int m, int d, int h, int mi, int s = 0, int ms = 0) {
    std::int64_t r = 0;
    EXPECT_TRUE(EncodeTimestamp({y, m, d, h, mi, s, ms}, false, r));
    return r;
}

}  // namespace

TEST(DayNumbers, MatchPythonOrdinalsWeekdaysAndIsoWeeks) {
    // The unary plus turns both arrays into plain pointers, which lets tables of different lengths
    // share one initializer list. The length is lost that way, so the next statement recovers it
    // by comparing the pointer.
    for (const auto* table : {+kDayNumberCases, +kIsoEdgeCases}) {
        const std::size_t n = table == +kDayNumberCases ? std::size(kDayNumberCases)
                                                        : std::size(kIsoEdgeCases);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& c = table[i];
            std::int32_t date = 0;
            ASSERT_TRUE(EncodeDate(c.year, c.month, c.day, false, date));
            EXPECT_EQ(date, c.ordinal) << c.year << "-" << c.month << "-" << c.day;
            // Splits the ordinal from the table, not the encoded result, so an encoder and a
            // splitter that are wrong in the same way cannot hide each other.
            const TORXDateFields f = SplitDate(c.ordinal);
            EXPECT_EQ(f.Year, c.year);
            EXPECT_EQ(f.Month, c.month);
            EXPECT_EQ(f.Day, c.day);
            EXPECT_EQ(DateWeekday(date), c.isoWeekday) << c.ordinal;
            EXPECT_EQ(DateIsoWeekNumber(date), c.isoWeek) << c.year << "-" << c.month << "-" << c.day;
        }
    }
}

TEST(DayNumbers, FullRangeSplitAndEncodeAgree) {
    // Every day from 0001-01-01 to 9999-12-31: split, encode back, and check
    // that consecutive days step through the calendar by one.
    TORXDateFields prev = SplitDate(1);
    ASSERT_EQ(prev.Year, 1);
    ASSERT_EQ(prev.Month, 1);
    ASSERT_EQ(prev.Day, 1);
    // Mismatches are counted and checked once after the loop. An expectation inside it could print
    // millions of failures, as the loop runs over 3,652,058 days.
    std::int64_t mismatches = 0;
    for (std::int32_t n = 2; n <= kMaxDate; ++n) {
        const TORXDateFields f = SplitDate(n);
        std::int32_t back = 0;
        if (!EncodeDate(f, false, back) || back != n) ++mismatches;
        const bool nextDay = f.Year == prev.Year && f.Month == prev.Month && f.Day == prev.Day + 1;
        // A new month may begin only after the last day of the previous one. For 2012-03-01 the
        // previous day must be 29, the length of February 2012, so a skipped or doubled leap day
        // counts as a mismatch.
        const bool nextMonth = f.Year == prev.Year && f.Month == prev.Month + 1 && f.Day == 1 &&
                               prev.Day == DaysInMonth(prev.Year, prev.Month);
        const bool nextYear = f.Year == prev.Year + 1 && f.Month == 1 && f.Day == 1 &&
                              prev.Month == 12 && prev.Day == 31;
        // A day that repeats, jumps or goes back fits none of the three steps. One bad day can
        // therefore count more than once: in the round trip, in the step to it and in the step
        // after it.
        if (!(nextDay || nextMonth || nextYear)) ++mismatches;
        prev = f;
    }
    EXPECT_EQ(mismatches, 0);
    // After the loop prev holds the split of kMaxDate, which ties the constant to 9999-12-31.
    EXPECT_EQ(prev.Year, 9999);
    EXPECT_EQ(prev.Month, 12);
    EXPECT_EQ(prev.Day, 31);
}

TEST(DayNumbers, EncodingLimitsAndClamp) {
    EXPECT_EQ(D(1, 1, 1), 1);
    EXPECT_EQ(DateWeekday(1), 1);
    EXPECT_EQ(D(2000, 1, 1), 730120);
    EXPECT_EQ(D(1899, 12, 30), kOleBaseDate);
    EXPECT_EQ(D(9999, 12, 31), 3652059);
    // Starts at a value that is neither 0 nor a result, so the check after the failed call proves
    // that failure stores 0.
    std::int32_t r = 77;
    // Clamping is on here and still does not help: it mends only a day beyond the end of its
    // month, not a year, a month or a day of zero that is out of range.
    EXPECT_FALSE(EncodeDate(10000, 1, 1, true, r));
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(EncodeDate(0, 12, 31, true, r));
    EXPECT_FALSE(EncodeDate(2000, 13, 1, true, r));
    EXPECT_FALSE(EncodeDate(2000, 1, 0, true, r));
    EXPECT_TRUE(EncodeDate(2000, 2, 29, false, r));
    // 1900 is divisible by 100 but not by 400, so it has no 29 February. Without clamping the call
    // fails; with clamping, as in the next call, it gives the 28th.
    EXPECT_FALSE(EncodeDate(1900, 2, 29, false, r));
    EXPECT_TRUE(EncodeDate(1900, 2, 29, true, r));
    EXPECT_EQ(r, D(1900, 2, 28));
    // Zero and negative numbers are no dates and must split into zero fields instead of reaching
    // the calendar arithmetic.
    for (std::int32_t bad : {0, -1, -1000000})
        EXPECT_EQ(SplitDate(bad).Year + SplitDate(bad).Month + SplitDate(bad).Day, 0);
    // The index is the year times 12 plus the month counted from 0: 2011 * 12 + 2 = 24134 for
    // March 2011. Subtracting two of them gives a distance in months.
    EXPECT_EQ(MonthIndexOfDate(D(2011, 3, 15)), 2011 * 12 + 2);
}

TEST(Times, EncodeSplitAndTimestampParts) {
    std::int32_t t = 5;
    EXPECT_TRUE(EncodeTime(23, 59, 59, 999, t));
    // The last millisecond of a day is 24 * 3,600,000 - 1, one below the first value that no
    // longer is a time.
    EXPECT_EQ(t, 86399999);
    // Each entry breaks just one field and leaves the others valid, so a missing bound check for
    // that field is what makes its case fail.
    for (auto bad : {TORXTimeFields{24, 0, 0, 0}, TORXTimeFields{0, 60, 0, 0},
                     TORXTimeFields{0, 0, 60, 0}, TORXTimeFields{0, 0, 0, 1000},
                     TORXTimeFields{-1, 0, 0, 0}}) {
        EXPECT_FALSE(EncodeTime(bad, t));
        EXPECT_EQ(t, 0);
    }
    const TORXTimeFields f = SplitTime(T(10, 30, 15, 5));
    EXPECT_EQ(f.Hour, 10);
    EXPECT_EQ(f.Minute, 30);
    EXPECT_EQ(f.Second, 15);
    EXPECT_EQ(f.MSecond, 5);

    const std::int64_t ts = TS(2011, 1, 31, 23, 0);
    EXPECT_EQ(TimestampDatePart(ts), D(2011, 1, 31));
    EXPECT_EQ(TimestampTimePart(ts), T(23, 0));
    // Date and time share one scale, so a plain sum of the two converted parts must equal the
    // timestamp encoded in one call.
    EXPECT_EQ(DateToTimestamp(D(2011, 1, 31)) + TimeToTimestamp(T(23, 0)), ts);
    const TORXTimestampFields s = SplitTimestamp(ts);
    EXPECT_EQ(s.Year, 2011);
    EXPECT_EQ(s.Day, 31);
    EXPECT_EQ(s.Hour, 23);
    // Preset to a value other than 0 to show that a failed encode overwrites it.
    std::int64_t r = 9;
    EXPECT_FALSE(EncodeTimestamp({2011, 2, 30, 0, 0, 0, 0}, false, r));
    EXPECT_EQ(r, 0);
    // Clamping repairs days only. The date is valid here, yet hour 25 still makes the whole
    // timestamp fail.
    EXPECT_FALSE(EncodeTimestamp({2011, 2, 3, 25, 0, 0, 0}, true, r));
    EXPECT_TRUE(EncodeTimestamp({2011, 2, 30, 1, 0, 0, 0}, true, r));
    EXPECT_EQ(r, TS(2011, 2, 28, 1, 0));
    // Truncating division of a negative timestamp.
    EXPECT_EQ(TimestampDatePart(-1), 0);
    // The remainder keeps the sign of the timestamp, so the date part 0 and the time part -1
    // together still make up -1.
    EXPECT_EQ(TimestampTimePart(-1), -1);
}

TEST(Intervals, SplitAndJoinByQualifier) {
    TORXYearMonthFields ym;
    // A Year qualifier keeps whole years only: 14 / 12 gives 1, the 2 months left over are
    // dropped, and joining the fields gives 12 instead of 14.
    SplitYearMonthInterval(14, iqYear, ym);
    EXPECT_EQ(ym.Years, 1);
    EXPECT_EQ(ym.Months, 0);
    EXPECT_EQ(JoinYearMonthInterval(ym), 12);
    // Both fields take the sign of the interval. -14 splits into -1 year and -2 months, not into
    // -2 years and 10 months.
    SplitYearMonthInterval(-14, iqYearToMonth, ym);
    EXPECT_EQ(ym.Years, -1);
    EXPECT_EQ(ym.Months, -2);
    // With no Year field in front, Month is the leading field and takes the whole count, so it can
    // exceed 11.
    SplitYearMonthInterval(14, iqMonth, ym);
    EXPECT_EQ(ym.Years, 0);
    EXPECT_EQ(ym.Months, 14);
    // Fills the fields with recognisable values, because the next call is expected to write
    // nothing.
    ym = {7, 8};
    SplitYearMonthInterval(14, 5, ym);  // unknown qualifier: untouched
    EXPECT_EQ(ym.Years, 7);
    EXPECT_EQ(ym.Months, 8);

    TORXDayTimeFields f;
    // 90,061,001 is 86,400,000 + 3,600,000 + 60,000 + 1,000 + 1. The qualifier has no millisecond
    // part, so the final 1 is dropped and joining gives 90,061,000.
    SplitDayTimeInterval(90061001, iqDay | iqHour | iqMinute | iqSecond, f);
    EXPECT_EQ(f.Days, 1);
    EXPECT_EQ(f.Hours, 1);
    EXPECT_EQ(f.Minutes, 1);
    EXPECT_EQ(f.Seconds, 1);
    EXPECT_EQ(f.MSeconds, 0);
    EXPECT_EQ(JoinDayTimeInterval(f), 90061000);
    // Hour now leads and absorbs the day, giving 25. The fields still hold the previous split, so
    // the zero days also prove that the call clears what the qualifier leaves out.
    SplitDayTimeInterval(90061001, iqHour, f);
    EXPECT_EQ(f.Days, 0);
    EXPECT_EQ(f.Hours, 25);
    EXPECT_EQ(f.Minutes, 0);
    // Seconds lead here: -90,061,001 becomes -90,061 seconds and -1 millisecond, both truncated
    // toward zero.
    SplitDayTimeInterval(-90061001, iqSecond | iqMSecond, f);
    EXPECT_EQ(f.Seconds, -90061);
    EXPECT_EQ(f.MSeconds, -1);
    // A leading field of more than 24.8 days in milliseconds stays 64-bit.
    SplitDayTimeInterval(3'000'000'000LL, iqMSecond, f);
    EXPECT_EQ(f.MSeconds, 3'000'000'000LL);
    int valid = 0;
    // Tries all 256 values of the low eight bits and pins how many are accepted. Fifteen equals
    // the number of unbroken runs over the five units from Day to MSecond, 5 + 4 + 3 + 2 + 1.
    for (int q = 0; q < 256; ++q) valid += IsValidDayTimeQualifier(q) ? 1 : 0;
    EXPECT_EQ(valid, 15);
}

TEST(Intervals, MonthArithmetic) {
    // The interval iv is added or subtracted according to sign, read with qualifier q, and must
    // land on ry-rm-rd. A day missing from the target month spills over instead of being cut: 31
    // January 2011 plus a month is 31 February, 3 days past the 28th, so 3 March. In 2012, with 29
    // days, the same step ends on 2 March.
    struct Case { int y, m, d; std::int32_t iv; std::int32_t q; int sign; int ry, rm, rd; };
    const Case cases[] = {
        {2011, 1, 31, 1, iqMonth, 1, 2011, 3, 3},
        {2012, 1, 31, 1, iqMonth, 1, 2012, 3, 2},
        {2011, 3, 31, 1, iqMonth, -1, 2011, 3, 3},
        {2011, 5, 15, 14, iqYearToMonth, 1, 2012, 7, 15},
        {2011, 5, 15, 14, iqYear, 1, 2012, 5, 15},      // months of a Year interval dropped
        {2011, 5, 15, -25, iqYearToMonth, 1, 2009, 4, 15},
        {2000, 2, 29, 12, iqYear, 1, 2001, 3, 1},
        {9999, 12, 1, 0, iqMonth, 1, 9999, 12, 1},
    };
    for (const auto& c : cases) {
        const std::int32_t got = c.sign > 0 ? AddYearMonthIntervalToDate(D(c.y, c.m, c.d), c.iv, c.q)
                                            : SubtractYearMonthIntervalFromDate(D(c.y, c.m, c.d), c.iv, c.q);
        EXPECT_EQ(got, D(c.ry, c.rm, c.rd)) << c.y << "-" << c.m << "-" << c.d << " " << c.iv;
    }
    // Months that lead out of the years 1 to 9999 give 0 rather than an exception, in both
    // directions.
    EXPECT_EQ(AddYearMonthIntervalToDate(D(9999, 12, 1), 1, iqMonth), 0);
    EXPECT_EQ(SubtractYearMonthIntervalFromDate(D(1, 1, 31), 1, iqMonth), 0);
    // The largest 32-bit month count has to be added to the date's own month index without
    // overflowing before the range check can reject it.
    EXPECT_EQ(AddYearMonthIntervalToDate(D(2000, 1, 1), 2'147'483'647, iqMonth), 0);
    // Only the date part moves, with the same spill as for plain dates. The time 10:30 is carried
    // over unchanged.
    EXPECT_EQ(AddYearMonthIntervalToTimestamp(TS(2011, 1, 31, 10, 30), 1, iqMonth),
              TS(2011, 3, 3, 10, 30));
    EXPECT_EQ(SubtractYearMonthIntervalFromTimestamp(TS(2012, 3, 31, 10, 30), 1, iqMonth),
              TS(2012, 3, 2, 10, 30));
    EXPECT_EQ(AddYearMonthIntervalToTimestamp(TS(9999, 12, 31, 10, 30), 1, iqMonth), 0);
}

TEST(Intervals, TimeAndTimestampArithmetic) {
    const std::int32_t hour = iqHour;
    // A Time result outside the day gives 0; a timestamp carries into the next day.
    EXPECT_EQ(AddDayTimeIntervalToTime(T(23, 30), kMSecsPerHour, hour), 0);
    EXPECT_EQ(SubtractDayTimeIntervalFromTime(T(0, 30), kMSecsPerHour, hour), 0);
    EXPECT_EQ(AddDayTimeIntervalToTime(T(10, 30), 90 * kMSecsPerMinute, iqMinute), T(12, 0));
    EXPECT_EQ(AddDayTimeIntervalToTime(T(10, 30), kMSecsPerDay + kMSecsPerHour,
                                       iqDay | iqHour),
              T(11, 30));  // the days field is ignored for a Time
    EXPECT_EQ(AddDayTimeIntervalToTimestamp(TS(2011, 1, 31, 23, 0), 2 * kMSecsPerHour, hour),
              TS(2011, 2, 1, 1, 0));
    // Going back one hour from 00:30 borrows a day, and in the leap year 2012 the day before 1
    // March is the 29th.
    EXPECT_EQ(SubtractDayTimeIntervalFromTimestamp(TS(2012, 3, 1, 0, 30), kMSecsPerHour, hour),
              TS(2012, 2, 29, 23, 30));
    EXPECT_EQ(AddDayTimeIntervalToTimestamp(TS(9999, 12, 31, 23, 0), 2 * kMSecsPerHour, hour), 0);
    EXPECT_EQ(SubtractDayTimeIntervalFromTimestamp(TS(1, 1, 1, 0, 30), kMSecsPerHour, hour), 0);
    // The interval is truncated to its qualifier before it is added.
    EXPECT_EQ(AddDayTimeIntervalToTimestamp(TS(2011, 1, 1, 0, 0), 90061001, iqDay | iqHour),
              TS(2011, 1, 2, 1, 0));
}

TEST(Intervals, FieldsBeyond32BitsDoNotWrap) {
    // 3,000,000,000 ms is about 34.7 days; as a 32-bit number it would wrap negative.
    const std::int64_t ms = 3'000'000'000LL;
    const std::int64_t start = TS(2011, 1, 1, 0, 0);
    EXPECT_EQ(AddDayTimeIntervalToTimestamp(start, ms, iqMSecond), start + ms);
    EXPECT_EQ(SubtractDayTimeIntervalFromTimestamp(start, ms, iqMSecond), start - ms);
    // The value is exactly 3,000,000 seconds, so truncating it to seconds loses nothing and the
    // sum must still be exact.
    EXPECT_EQ(AddDayTimeIntervalToTimestamp(start, ms, iqSecond), start + ms);
    // With MSecond as the only field there is no days field to ignore. The whole amount counts,
    // passes the end of the day and gives 0.
    EXPECT_EQ(AddDayTimeIntervalToTime(T(0, 0), ms, iqMSecond), 0);
    // The whole range of 64-bit intervals fails cleanly instead of overflowing.
    EXPECT_EQ(AddDayTimeIntervalToTimestamp(start, INT64_MAX, iqMSecond), 0);
    // INT64_MIN has no positive counterpart in 64 bits, so subtracting it cannot be done by
    // negating it and adding.
    EXPECT_EQ(SubtractDayTimeIntervalFromTimestamp(start, INT64_MIN, iqMSecond), 0);
    EXPECT_EQ(AddDayTimeIntervalToTime(T(1, 0), INT64_MIN, iqHour), 0);
}

TEST(Intervals, DifferencesMultiplyAndDivide) {
    EXPECT_EQ(DateDifferenceAsDayTimeInterval(D(2011, 3, 1), D(2011, 2, 1), iqDay),
              28 * kMSecsPerDay);
    // The difference is 1:30:15. Hour and Minute keep 90 minutes and drop the 15 seconds.
    EXPECT_EQ(TimeDifferenceAsDayTimeInterval(T(10, 30, 15), T(9, 0), iqHour | iqMinute),
              90 * kMSecsPerMinute);
    EXPECT_EQ(TimestampDifferenceAsDayTimeInterval(TS(2011, 1, 2, 1, 0, 0, 500),
                                                   TS(2011, 1, 1, 0, 0), iqDay | iqHour),
              kMSecsPerDay + kMSecsPerHour);
    // Only year and month count, not the day: March 2012 less January 2011 is 14, although just 13
    // full months lie between the two dates. With a Year qualifier the next line keeps 12 of them.
    EXPECT_EQ(DateDifferenceAsYearMonthInterval(D(2012, 3, 1), D(2011, 1, 31), iqYearToMonth), 14);
    EXPECT_EQ(DateDifferenceAsYearMonthInterval(D(2012, 3, 1), D(2011, 1, 31), iqYear), 12);
    // Fractions are cut toward zero in both directions: 1.999 seconds give 1, and the reversed
    // pair gives -1 where rounding down would give -2.
    EXPECT_EQ(TimestampDifferenceSeconds(TS(2011, 1, 1, 0, 0, 1, 999), TS(2011, 1, 1, 0, 0)), 1);
    EXPECT_EQ(TimestampDifferenceSeconds(TS(2011, 1, 1, 0, 0), TS(2011, 1, 1, 0, 0, 1, 999)), -1);

    EXPECT_EQ(MultiplyYearMonthInterval(5, iqMonth, 3), 15);
    // The qualifier is applied first: 14 months count as 1 year, three times that is 3 years, or
    // 36 months. Scaling first would give 42 months and then the same 36, so the 90-minute case
    // below is what tells the orders apart.
    EXPECT_EQ(MultiplyYearMonthInterval(14, iqYear, 3), 36);
    EXPECT_EQ(MultiplyYearMonthInterval(14, iqYearToMonth, 3), 14);  // no field scaled
    EXPECT_EQ(DivideYearMonthInterval(-7, iqMonth, 2), -3);
    EXPECT_EQ(DivideYearMonthInterval(48, iqYear, 3), 12);
    // 90 minutes under an Hour qualifier are 1 hour before scaling, so the result is 3 hours.
    // Scaling first would give 270 minutes and thus 4 hours.
    EXPECT_EQ(MultiplyDayTimeInterval(iqHour, 90 * kMSecsPerMinute, 3), 3 * kMSecsPerHour);
    EXPECT_EQ(MultiplyDayTimeInterval(iqDay, kMSecsPerDay, -2), -2 * kMSecsPerDay);
    EXPECT_EQ(DivideDayTimeInterval(iqMSecond, 7, 2), 3);
    EXPECT_EQ(DivideDayTimeInterval(iqMSecond, INT64_MIN, -1), INT64_MIN);  // wraps, no trap
    // A qualifier of two fields scales neither of them, as with Year to Month above. The interval
    // is still cut to the qualifier, which removes the 5 milliseconds.
    EXPECT_EQ(DivideDayTimeInterval(iqDay | iqHour, 25 * kMSecsPerHour + 5, 2),
              25 * kMSecsPerHour);
    EXPECT_THROW(DivideYearMonthInterval(5, iqMonth, 0), EORXRuntimeError);
    EXPECT_THROW(DivideDayTimeInterval(iqSecond, 5000, 0), EORXRuntimeError);
    // A Day interval's count is scaled by the whole 64-bit number.
    EXPECT_EQ(DivideDayTimeInterval(iqDay, kMSecsPerDay, 1LL << 32), 0);
    // The cases sit on the edges of a signed 32-bit day count. 1,073,741,824 * 2 is 2,147,483,648,
    // one too many, while the negative product -2,147,483,648 still fits. Dividing the lowest
    // count by -1 leaves the range in the same way. The factor 2^32 + 1 has low bits equal to 1,
    // so a narrowed copy would give 5 instead of 0.
    struct DayCase {
        std::int64_t days, factor;
        bool divide;
        std::int64_t expected;  // in days; INT64_MIN: error 1011
    } dayCases[] = {
        {5, (1LL << 32) + 1, true, 0},
        {-5, (1LL << 32) + 1, true, 0},
        {5, -((1LL << 32) + 1), true, 0},
        {-5, -((1LL << 32) + 1), true, 0},
        {7, 2, true, 3},
        {-7, 2, true, -3},
        {INT32_MIN, -1, true, INT64_MIN},
        {2147483647, 1, false, 2147483647},
        {-2147483647, 1, false, -2147483647},
        {1073741823, 2, false, 2147483646},
        {1073741824, 2, false, INT64_MIN},
        {-1073741824, 2, false, -2147483648LL},
        {-1073741825, 2, false, INT64_MIN},
        {100000, 100000, false, INT64_MIN},
        {1, 1LL << 32, false, INT64_MIN},
    };
    for (const DayCase& c : dayCases) {
        SCOPED_TRACE(std::to_string(c.days) + (c.divide ? " / " : " * ") + std::to_string(c.factor));
        // Wraps the call so that both branches below, one expecting an exception and one expecting
        // a value, run the same expression.
        auto run = [&] {
            return c.divide ? DivideDayTimeInterval(iqDay, c.days * kMSecsPerDay, c.factor)
                            : MultiplyDayTimeInterval(iqDay, c.days * kMSecsPerDay, c.factor);
        };
        if (c.expected == INT64_MIN) {
            try {
                run();
                // Reached only when nothing was raised. It records the failure without leaving the
                // test, so the remaining cases still run.
                ADD_FAILURE();
            } catch (const EORXException& e) {
                EXPECT_EQ(e.ErrorCode(), 1011);
                EXPECT_NE(e.ErrorMessage().find(
                              "(The value is out of the range of permissible values for the Interval Day type)"),
                          std::string::npos)
                    << e.ErrorMessage();
            }
        } else {
            EXPECT_EQ(run(), c.expected * kMSecsPerDay);
        }
    }
}

TEST(Calendar, WeeksMonthsAndOrdinals) {
    // 1 January 2005 is a Saturday and belongs to the last week of 2004, as week one of 2005
    // starts on Monday 3 January.
    EXPECT_EQ(DateIsoWeekNumber(D(2005, 1, 1)), 53);
    // A week belongs to the year of its Thursday. That of 29 December 2008 is 1 January 2009, so
    // the date is already in week 1.
    EXPECT_EQ(DateIsoWeekNumber(D(2008, 12, 29)), 1);
    EXPECT_EQ(IsoWeekOneMonday(2009), D(2008, 12, 29));
    EXPECT_EQ(IsoWeekOneMonday(2005), D(2005, 1, 3));
    // Dates at the end of 9999 need week one of the year 10000.
    EXPECT_EQ(DateIsoWeekNumber(D(9999, 12, 31)), 52);
    EXPECT_EQ(DateIsoWeekNumber(D(1, 1, 1)), 1);
    EXPECT_EQ(DateDayOfYear(D(2012, 12, 31)), 366);
    // 31 days of January, 28 of February 2011 and 1 more make 60.
    EXPECT_EQ(DateDayOfYear(D(2011, 3, 1)), 60);
    EXPECT_EQ(LastDateOfMonth(D(2011, 2, 15)), D(2011, 2, 28));
    EXPECT_EQ(LastDateOfMonth(D(2012, 12, 10)), D(2012, 12, 31));
    // The month after December 9999 cannot be encoded, so the last day may not depend on the first
    // day of the next month.
    EXPECT_EQ(LastDateOfMonth(D(9999, 12, 10)), kMaxDate);
    EXPECT_EQ(LastDateOfMonth(0), 0);
    // The Mondays of October 2011 are the 3rd, 10th, 17th, 24th and 31st. The second argument is
    // the position in the month and the third the weekday, 1 being Monday, so the 31st matches 5
    // and the 24th matches 4.
    EXPECT_TRUE(IsOrdinalWeekdayOfMonth(D(2011, 10, 31), 5, 1));
    EXPECT_FALSE(IsOrdinalWeekdayOfMonth(D(2011, 10, 24), 5, 1));
    EXPECT_TRUE(IsOrdinalWeekdayOfMonth(D(2011, 10, 3), 1, 1));
    EXPECT_TRUE(IsOrdinalWeekdayOfMonth(D(2011, 10, 24), 4, 1));
    EXPECT_FALSE(IsOrdinalWeekdayOfMonth(D(2011, 10, 3), 6, 1));
    EXPECT_FALSE(IsOrdinalWeekdayOfMonth(0, 1, 1));
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    EXPECT_TRUE(IsLeapYear(2012));
}

TEST(CurrentValues, ComeFromTheInjectedClock) {
    // The two clock readings lie on either side of midnight and of a month's end, so a routine
    // that ignores or swaps the utc flag returns a different date.
    SetWallClock([](bool utc) {
        return utc ? TORXTimestampFields{2024, 2, 29, 22, 15, 30, 250}
                   : TORXTimestampFields{2024, 3, 1, 0, 15, 30, 250};
    });
    EXPECT_EQ(CurrentDate(true), D(2024, 2, 29));
    EXPECT_EQ(CurrentDate(false), D(2024, 3, 1));
    EXPECT_EQ(CurrentTime(false), T(0, 15, 30, 250));
    EXPECT_EQ(CurrentTimestamp(true), TS(2024, 2, 29, 22, 15, 30, 250));
    EXPECT_EQ(CurrentYear(), 2024);
    // An empty function brings the real clock back. Without this, later tests in the same process
    // would go on reading the fixed time.
    SetWallClock({});
    const std::int32_t today = CurrentDate(false);
    EXPECT_GT(today, D(2020, 1, 1));
    EXPECT_LE(today, kMaxDate);
    EXPECT_GE(CurrentTime(true), 0);
}

TEST(OleDates, ConvertBothWays) {
    EXPECT_EQ(OleDateToDate(0.0), kOleBaseDate);
    EXPECT_EQ(OleDateToTimestamp(0.5), DateToTimestamp(kOleBaseDate) + 43'200'000);
    // The whole part counts days back from the base date, but the fraction still runs forward
    // within that day: -1.25 is the day before at 06:00.
    EXPECT_EQ(OleDateToDate(-1.25), kOleBaseDate - 1);
    EXPECT_EQ(OleDateToTime(-1.25), 6 * kMSecsPerHour);
    EXPECT_EQ(OleDateToDate(36526.0), D(2000, 1, 1));
    // Halves of a millisecond round to even.
    // 86,400,000 / 2^11 = 42,187.5 exactly.
    EXPECT_EQ(OleDateToTime(1.0 / 2048), 42'188);
    // 126,562.5 goes down to the even neighbour. Rounding halves up would satisfy the previous
    // line but give 126,563 here.
    EXPECT_EQ(OleDateToTime(3.0 / 2048), 126'562);
    EXPECT_EQ(OleDateToTime(-1.0 / 2048), 42'188);
    // This timestamp has a date part of 0, so it converts as a bare time of day, half a day,
    // without the distance to the base date.
    EXPECT_DOUBLE_EQ(TimestampToOleDate(43'200'000), 0.5);
    EXPECT_DOUBLE_EQ(DateToOleDate(D(2000, 1, 1)), 36526.0);
    EXPECT_DOUBLE_EQ(TimeToOleDate(T(18, 0)), 0.75);
    EXPECT_DOUBLE_EQ(TimestampToOleDate(TS(1899, 12, 29, 6, 0)), -1.25);
    const std::int64_t ts = TS(2011, 7, 14, 13, 45, 10, 123);
    // A double must carry the milliseconds through both conversions, which works only if the way
    // back rounds instead of cutting.
    EXPECT_EQ(OleDateToTimestamp(TimestampToOleDate(ts)), ts);
    try {
        DateToOleDate(0);
        FAIL();
    } catch (const EORXRuntimeError& e) {
        EXPECT_STREQ(e.what(), "'0.0' is not a valid timestamp");
    }
    EXPECT_THROW(TimestampToOleDate(-1), EORXRuntimeError);
    EXPECT_THROW(OleDateToTimestamp(1e300), EORXRuntimeError);
    // NaN compares false with any bound, so a check that only looks for values too small or too
    // large would let it through.
    EXPECT_THROW(OleDateToDate(std::numeric_limits<double>::quiet_NaN()), EORXRuntimeError);
    EXPECT_THROW(OleDateToDate(1e11), EORXRuntimeError);
}

TEST(ElapsedTime, Text) {
    EXPECT_EQ(FormatElapsedTime(90061), "1 Day, 1 Hour, 1 Minute, 1 Second ");
    EXPECT_EQ(FormatElapsedTime(0), "");
    EXPECT_EQ(FormatElapsedTime(60), "1 Minute, 0 Seconds ");
    // A month counts as 31 days, 2,678,400 seconds, and a week as 604,800. Once a unit is shown,
    // the smaller ones follow even when they are zero.
    EXPECT_EQ(FormatElapsedTime(2'678'400 + 2 * 604'800 + 3),
              "1 Month, 2 Weeks, 0 Days, 0 Hours, 0 Minutes, 3 Seconds ");
    EXPECT_EQ(FormatElapsedTime(2), "2 Seconds ");
    // 3,000,000 less one month leaves 321,600 seconds: 3 days, 17 hours and 20 minutes.
    EXPECT_EQ(FormatElapsedTime(3'000'000),
              "1 Month, 0 Weeks, 3 Days, 17 Hours, 20 Minutes, 0 Seconds ");
}
