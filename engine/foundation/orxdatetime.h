// Dates, times, timestamps and intervals in the engine's own integer
// encodings, with the proleptic Gregorian calendar:
//   Date       int32  day number, 0001-01-01 is day 1, 9999-12-31 is 3,652,059
//   Time       int32  milliseconds since midnight, 0 .. 86,399,999
//   Timestamp  int64  day number * 86,400,000 + time of day
//   Year-month int32  months (years * 12 + months)
//   Day-time   int64  milliseconds
// Encoding fails silently: an operation that cannot encode its result gives 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace halvo {

constexpr std::int64_t kMSecsPerDay = 86'400'000;
constexpr std::int64_t kMSecsPerHour = 3'600'000;
constexpr std::int64_t kMSecsPerMinute = 60'000;
constexpr std::int64_t kMSecsPerSecond = 1'000;
constexpr std::int32_t kMinDate = 1;          // 0001-01-01
constexpr std::int32_t kMaxDate = 3'652'059;  // 9999-12-31
constexpr std::int32_t kOleBaseDate = 693'594;  // 1899-12-30, day 0 of the OLE date

struct TORXDateFields {
    std::int32_t Year = 0;
    std::int32_t Month = 0;
    std::int32_t Day = 0;
};

struct TORXTimeFields {
    std::int32_t Hour = 0;
    std::int32_t Minute = 0;
    std::int32_t Second = 0;
    std::int32_t MSecond = 0;
};

struct TORXTimestampFields {
    std::int32_t Year = 0;
    std::int32_t Month = 0;
    std::int32_t Day = 0;
    std::int32_t Hour = 0;
    std::int32_t Minute = 0;
    std::int32_t Second = 0;
    std::int32_t MSecond = 0;
};

struct TORXYearMonthFields {
    std::int32_t Years = 0;
    std::int32_t Months = 0;
};

struct TORXDayTimeFields {
    std::int32_t Days = 0;
    std::int64_t Hours = 0;
    std::int64_t Minutes = 0;
    std::int64_t Seconds = 0;
    std::int64_t MSeconds = 0;
};

// Conversions and parts.
std::int64_t DateToTimestamp(std::int32_t date);
std::int64_t TimeToTimestamp(std::int32_t time);
// Quotient and remainder by one day, truncating toward zero.
std::int32_t TimestampDatePart(std::int64_t timestamp);
std::int32_t TimestampTimePart(std::int64_t timestamp);
// year * 12 + month - 1.
std::int32_t MonthIndexOfDate(std::int32_t date);

// Splitting, validating and joining. A day number of 0 or less splits to 0, 0, 0.
TORXDateFields SplitDate(std::int32_t date);
TORXTimeFields SplitTime(std::int32_t time);
TORXTimestampFields SplitTimestamp(std::int64_t timestamp);
// With clamp a day past the month's end becomes the month's last day; without
// it such a day fails. Failure gives false and a result of 0.
bool EncodeDate(const TORXDateFields& fields, bool clamp, std::int32_t& date);
bool EncodeDate(std::int32_t year, std::int32_t month, std::int32_t day, bool clamp,
                std::int32_t& date);
bool EncodeTime(const TORXTimeFields& fields, std::int32_t& time);
bool EncodeTime(std::int32_t hour, std::int32_t minute, std::int32_t second,
                std::int32_t msecond, std::int32_t& time);
bool EncodeTimestamp(const TORXTimestampFields& fields, bool clamp, std::int64_t& timestamp);

// An unknown qualifier leaves the fields untouched.
void SplitYearMonthInterval(std::int32_t months, std::int32_t qualifier,
                            TORXYearMonthFields& fields);
std::int32_t JoinYearMonthInterval(std::int32_t years, std::int32_t months);
std::int32_t JoinYearMonthInterval(const TORXYearMonthFields& fields);
// The leading field (highest bit of the mask) takes the whole quotient; the
// following fields the remainders; fields outside the mask are 0. An unknown
// qualifier leaves the fields untouched.
void SplitDayTimeInterval(std::int64_t msecs, std::int32_t qualifier, TORXDayTimeFields& fields);
std::int64_t JoinDayTimeInterval(const TORXDayTimeFields& fields);
// Valid qualifiers: 2, 4, 6 for year-month; the 15 runs of adjacent fields for day-time.
bool IsValidYearMonthQualifier(std::int32_t qualifier);
bool IsValidDayTimeQualifier(std::int32_t qualifier);

// Arithmetic. A result that cannot be encoded gives 0.
std::int32_t AddYearMonthIntervalToDate(std::int32_t date, std::int32_t interval,
                                        std::int32_t qualifier);
std::int32_t SubtractYearMonthIntervalFromDate(std::int32_t date, std::int32_t interval,
                                               std::int32_t qualifier);
std::int64_t AddYearMonthIntervalToTimestamp(std::int64_t timestamp, std::int32_t interval,
                                             std::int32_t qualifier);
std::int64_t SubtractYearMonthIntervalFromTimestamp(std::int64_t timestamp,
                                                    std::int32_t interval,
                                                    std::int32_t qualifier);
std::int32_t AddDayTimeIntervalToTime(std::int32_t time, std::int64_t interval,
                                      std::int32_t qualifier);
std::int32_t SubtractDayTimeIntervalFromTime(std::int32_t time, std::int64_t interval,
                                             std::int32_t qualifier);
std::int64_t AddDayTimeIntervalToTimestamp(std::int64_t timestamp, std::int64_t interval,
                                           std::int32_t qualifier);
std::int64_t SubtractDayTimeIntervalFromTimestamp(std::int64_t timestamp, std::int64_t interval,
                                                  std::int32_t qualifier);
std::int64_t DateDifferenceAsDayTimeInterval(std::int32_t date1, std::int32_t date2,
                                             std::int32_t qualifier);
std::int64_t TimeDifferenceAsDayTimeInterval(std::int32_t time1, std::int32_t time2,
                                             std::int32_t qualifier);
std::int64_t TimestampDifferenceAsDayTimeInterval(std::int64_t timestamp1,
                                                  std::int64_t timestamp2,
                                                  std::int32_t qualifier);
std::int32_t DateDifferenceAsYearMonthInterval(std::int32_t date1, std::int32_t date2,
                                               std::int32_t qualifier);
// Results that leave the encoding's range wrap around (two's complement).
// Division by 0 raises EORXRuntimeError "Division by zero". A Day interval's
// day count is scaled by the whole 64-bit factor or divisor (truncating
// toward zero); a count beyond the 32-bit days field raises error 1011.
std::int32_t MultiplyYearMonthInterval(std::int32_t interval, std::int32_t qualifier,
                                       std::int32_t factor);
std::int32_t DivideYearMonthInterval(std::int32_t interval, std::int32_t qualifier,
                                     std::int64_t divisor);
std::int64_t MultiplyDayTimeInterval(std::int32_t qualifier, std::int64_t interval,
                                     std::int64_t factor);
std::int64_t DivideDayTimeInterval(std::int32_t qualifier, std::int64_t interval,
                                   std::int64_t divisor);
// (timestamp1 - timestamp2) div 1,000, truncating.
std::int64_t TimestampDifferenceSeconds(std::int64_t timestamp1, std::int64_t timestamp2);

// Current values; utc true reads the UTC clock, false the local clock. The
// wall clock is injectable so that tests of "today" are deterministic.
using TORXWallClock = std::function<TORXTimestampFields(bool utc)>;
// Installs a clock; an empty function restores the system clock.
void SetWallClock(TORXWallClock clock);
// Whether a clock is installed (callers with a faster path to the system
// clock use it only while none is).
bool WallClockInstalled();
TORXTimestampFields ReadWallClock(bool utc);
std::int32_t CurrentDate(bool utc);
std::int32_t CurrentTime(bool utc);
std::int64_t CurrentTimestamp(bool utc);
std::int32_t CurrentYear();

// Calendar operations.
bool IsLeapYear(std::int32_t year);
std::int32_t DaysInMonth(std::int32_t year, std::int32_t month);  // 0 for a bad month
std::int32_t DateWeekday(std::int32_t date);    // 1 Monday .. 7 Sunday
std::int32_t DateDayOfYear(std::int32_t date);  // 1 .. 366
std::int32_t IsoWeekOneMonday(std::int32_t year);
std::int32_t DateIsoWeekNumber(std::int32_t date);
std::int32_t LastDateOfMonth(std::int32_t date);
// ordinal 1..4 for the first to fourth, 5 for the last; weekday 1 (Monday)..7.
bool IsOrdinalWeekdayOfMonth(std::int32_t date, std::int32_t ordinal, std::int32_t weekday);

// OLE Automation dates: days since 1899-12-30, the fraction being the time
// of day (for negative values the fraction still counts forward from midnight).
// A value whose milliseconds leave the 64-bit range, or whose day leaves the
// 32-bit range, raises EORXRuntimeError "Invalid floating point operation".
std::int64_t OleDateToTimestamp(double value);
std::int32_t OleDateToDate(double value);
std::int32_t OleDateToTime(double value);
// A day below 1 or a negative time raises EORXRuntimeError
// "'%d.%d' is not a valid timestamp".
double TimestampToOleDate(std::int64_t timestamp);
double DateToOleDate(std::int32_t date);
double TimeToOleDate(std::int32_t time);

// "1 Day, 1 Hour, 1 Minute, 1 Second " style text of an elapsed time in
// seconds; leading zero units are skipped; the text ends in a blank; 0 gives "".
std::string FormatElapsedTime(std::int64_t seconds);

}  // namespace halvo
