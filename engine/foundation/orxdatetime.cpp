/*
 * Converts between calendar fields and plain integers and does date, time and interval arithmetic
 * on them. A date is a day number with 1 January of year 1 as day 1, a time is milliseconds since
 * midnight, and a timestamp is day number times milliseconds per day plus time. Shifts split a
 * timestamp into fields, add the split interval, and let NormaliseAndEncode carry the excess and
 * range-check the result. Failed encodes and shifts yield 0, while division by zero, day counts
 * beyond 32 bits and bad OLE values throw. Current values come from a replaceable clock guarded by
 * a mutex, with the system clock as fallback.
 */
#include "orxdatetime.h"

#include <atomic>

#include <cmath>
#include <ctime>
#include <limits>
#include <mutex>

#include "orxerror.h"
#include "orxmath.h"
#include "orxstring.h"
#include "orxtype.h"

namespace halvo {

namespace {

// Row 0 is a common year and row 1 a leap year; the column is month - 1, so the month must be
// checked or normalised to 1..12 before indexing.
constexpr std::int32_t kMonthDays[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

// Same order as the values array in FormatElapsedTime, largest unit first; the two are matched by
// index.
const char* const kElapsedUnits[6] = {"Month", "Week", "Day", "Hour", "Minute", "Second"};

bool LeapYear64(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Rounds toward minus infinity, where C++ division truncates toward zero. For -1 / 7 the quotient
// is 0 with remainder -1 and the signs differ, so q becomes -1. Carrying below zero (month 0, time
// before midnight) depends on this. b must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// For positive b the result lies in 0..b-1 even for negative a: FloorMod(-1, 7) = -1 - (-1 * 7) =
// 6.
std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

// Day number of the first of a month for any year of the proleptic calendar
// (year 0 and below, or 10000 and above, included); month is 1..12. Used where
// an intermediate lies outside the encodable range.
std::int64_t FirstOfMonthDayNumber(std::int64_t year, std::int32_t month) {
    const std::int64_t y = year - 1;
    // Counts the days of the y full years before this one: 365 each plus the leap days. The floor
    // divisions keep this right below year 1: for year 0, y is -1 and the sum is -365 - 1 + 1 - 1
    // = -366, so its 1 January is day -365, exactly one leap year before day 1.
    std::int64_t days = 365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
    const int leap = LeapYear64(year) ? 1 : 0;
    for (std::int32_t m = 1; m < month; ++m) days += kMonthDays[leap][m - 1];
    return days + 1;
}

// Keeps the low 32 bits, so a value outside the 32-bit range wraps instead of saturating or
// failing.
std::int32_t Wrap32(std::int64_t v) { return static_cast<std::int32_t>(v); }

// Goes through unsigned arithmetic because signed overflow is undefined behaviour in C++, while
// unsigned overflow wraps modulo 2^64. WrapMul64 does the same.
std::int64_t WrapAdd64(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

std::int64_t WrapMul64(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// Truncating division that wraps for the one overflowing case (min / -1).
std::int64_t WrapDiv64(std::int64_t a, std::int64_t b) {
    if (b == 0) throw EORXRuntimeError("Division by zero");
    // The minimum value divided by -1 has no 64-bit result and traps on common processors;
    // multiplying with wrap-around returns the minimum value itself.
    if (b == -1) return WrapMul64(a, -1);
    return a / b;
}

// Normalises timestamp fields by carrying and borrowing (milliseconds,
// seconds, minutes, hours, days with the actual month lengths, months into
// years) and encodes the result. Carrying one unit at a time and carrying in
// one step give the same result, so the fields are reduced to a day offset
// and a time of day. Fails (false) when the result lies outside the
// encodable range or an intermediate leaves 64 bits.
bool NormaliseAndEncode(std::int64_t year, std::int64_t month, std::int64_t day,
                        std::int64_t timeMs, std::int64_t& timestamp) {
    timestamp = 0;
    // Months are zero-based for the carry. Month 14 gives 13, so one year is added and m is 2;
    // month 0 gives -1, so one year is taken off and m is 12.
    year += FloorDiv(month - 1, 12);
    const auto m = static_cast<std::int32_t>(FloorMod(month - 1, 12) + 1);
    // A 32-bit interval in months can move the year by about 178 million. Such years are rejected
    // here, before any day arithmetic, and the range check on the day number below decides the
    // rest.
    if (year < -1'000'000 || year > 1'000'000) return false;
    std::int64_t dayNumber = FirstOfMonthDayNumber(year, m);
    // The day is an offset from the first of the month, so a day past the month's end runs on into
    // the next one: day 31 of February 2023 becomes 3 March.
    if (__builtin_add_overflow(dayNumber, day - 1, &dayNumber)) return false;
    if (__builtin_add_overflow(dayNumber, FloorDiv(timeMs, kMSecsPerDay), &dayNumber))
        return false;
    if (dayNumber < kMinDate || dayNumber > kMaxDate) return false;
    // The whole days of timeMs have already gone into dayNumber, so what is added here is the
    // remaining time of day. With timeMs = -1 the day drops by one and the time becomes
    // 86,399,999.
    timestamp = dayNumber * kMSecsPerDay + FloorMod(timeMs, kMSecsPerDay);
    return true;
}

// The time fields of a split time joined again in 64 bits.
std::int64_t TimeFieldsMs(const TORXTimestampFields& f) {
    return std::int64_t{f.Hour} * kMSecsPerHour + std::int64_t{f.Minute} * kMSecsPerMinute +
           std::int64_t{f.Second} * kMSecsPerSecond + f.MSecond;
}

// Milliseconds in one unit of the given qualifier bit; the default serves iqMSecond, whose unit is
// 1.
std::int64_t DayTimeUnit(std::int32_t bit) {
    switch (bit) {
        case iqDay: return kMSecsPerDay;
        case iqHour: return kMSecsPerHour;
        case iqMinute: return kMSecsPerMinute;
        case iqSecond: return kMSecsPerSecond;
        default: return 1;
    }
}

// A function-local static is built on first use, so the clock functions also work when called
// during the static initialisation of another source file.
std::mutex& ClockMutex() {
    static std::mutex m;
    return m;
}

// The returned reference may be read or assigned only while ClockMutex is held, as SetWallClock
// and ReadWallClock do.
TORXWallClock& InstalledClock() {
    static TORXWallClock clock;
    return clock;
}

TORXTimestampFields SystemClock(bool utc) {
    timespec ts{};
    // One reading supplies both the seconds and the milliseconds, so the two cannot straddle a
    // second boundary. The _r conversions write into the local tm rather than a buffer shared
    // between threads.
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm parts{};
    const std::time_t secs = ts.tv_sec;
    if (utc)
        gmtime_r(&secs, &parts);
    else
        localtime_r(&secs, &parts);
    TORXTimestampFields f;
    f.Year = parts.tm_year + 1900;
    f.Month = parts.tm_mon + 1;
    f.Day = parts.tm_mday;
    f.Hour = parts.tm_hour;
    f.Minute = parts.tm_min;
    // EncodeTime rejects second 60, so without this limit a leap second would turn the current
    // time into 0.
    f.Second = parts.tm_sec > 59 ? 59 : parts.tm_sec;  // leap second
    f.MSecond = static_cast<std::int32_t>(ts.tv_nsec / 1'000'000);
    return f;
}

[[noreturn]] void RaiseInvalidFloat() { throw EORXInvalidOperation(); }

// x * 86,400,000 rounded to the nearest integer, halves to even.
std::int64_t OleMilliseconds(double value) {
    // One OLE unit is a day, so 0.5 scales to 43,200,000. NaN and infinities, given or reached by
    // the multiplication, fail the isfinite test below.
    const double scaled = value * static_cast<double>(kMSecsPerDay);
    // 2^63 is exactly representable; every double below it converts safely.
    if (!std::isfinite(scaled) || scaled >= 9223372036854775808.0 ||
        scaled < -9223372036854775808.0)
        RaiseInvalidFloat();
    double floorPart = std::floor(scaled);
    const double frac = scaled - floorPart;
    // Halves go to the even neighbour: 2.5 has floor 2, which is even, and stays 2; 3.5 has floor
    // 3, which is odd, and becomes 4.
    if (frac > 0.5 || (frac == 0.5 && std::fmod(floorPart, 2.0) != 0.0)) floorPart += 1.0;
    if (floorPart >= 9223372036854775808.0) RaiseInvalidFloat();
    return static_cast<std::int64_t>(floorPart);
}

// In an OLE date the whole part counts days from the base date and the fraction is a time of day
// that runs forward even when the number is negative. So -1.25 is 06:00 on the day before the base
// date: the magnitude 108,000,000 ms splits into 1 day and 21,600,000 ms.
void OleDayAndTime(double value, std::int64_t& day, std::int32_t& time) {
    const std::int64_t m = OleMilliseconds(value);
    if (m >= 0) {
        day = m / kMSecsPerDay + kOleBaseDate;
        time = static_cast<std::int32_t>(m % kMSecsPerDay);
    } else {
        // -m cannot overflow: m >= -2^63 + 1 after rounding a value below 2^63 in size,
        // and m == INT64_MIN is handled through unsigned negation.
        const std::uint64_t neg = 0 - static_cast<std::uint64_t>(m);
        day = kOleBaseDate - static_cast<std::int64_t>(neg / kMSecsPerDay);
        time = static_cast<std::int32_t>(neg % kMSecsPerDay);
    }
}

// Inverse of OleDayAndTime. Throws for a day below 1 or a negative time.
double OleFromDayAndTime(std::int64_t day, std::int64_t time) {
    if (day < 1 || time < 0)
        throw EORXRuntimeError(FormatEngineMessage(
            "'%s.%s' is not a valid timestamp", {std::to_string(day), std::to_string(time)}));
    const std::int64_t product = (day - kOleBaseDate) * kMSecsPerDay;
    // Before the base date the time moves the value further from zero. One day earlier at 06:00
    // gives -86,400,000 - 21,600,000 = -108,000,000, which is -1.25.
    const std::int64_t v = product >= 0 ? product + time : product - time;
    return static_cast<double>(v) / static_cast<double>(kMSecsPerDay);
}

}  // namespace

// ---- Conversions and parts -------------------------------------------------

std::int64_t DateToTimestamp(std::int32_t date) { return std::int64_t{date} * kMSecsPerDay; }

// A time on its own is a timestamp on day 0, which is not a calendar day; TimestampToOleDate
// relies on this to recognise it.
std::int64_t TimeToTimestamp(std::int32_t time) { return time; }

// Truncates toward zero, and TimestampTimePart takes the matching remainder, so for a negative
// timestamp the time part is zero or negative: -1 splits into date 0 and time -1.
std::int32_t TimestampDatePart(std::int64_t timestamp) {
    return Wrap32(timestamp / kMSecsPerDay);
}

std::int32_t TimestampTimePart(std::int64_t timestamp) {
    return static_cast<std::int32_t>(timestamp % kMSecsPerDay);
}

// Numbers the months consecutively, so subtracting two indexes gives the distance in calendar
// months, across year ends too.
std::int32_t MonthIndexOfDate(std::int32_t date) {
    const TORXDateFields f = SplitDate(date);
    return f.Year * 12 + f.Month - 1;
}

// ---- Splitting, validating and joining ------------------------------------

TORXDateFields SplitDate(std::int32_t date) {
    TORXDateFields f;
    if (date <= 0) return f;
    // With a zero-based day the full 400-, 100-, 4- and 1-year blocks can be peeled off by
    // division, each step working on the remainder of the one before.
    std::int32_t n = date - 1;
    std::int32_t year = 1;
    year += 400 * (n / 146'097);
    n %= 146'097;
    std::int32_t c = n / 36'524;
    std::int32_t r = n % 36'524;
    // The last day of a 400-year block belongs to its fourth century, which is one day longer than
    // the others. For n = 146,096 the division gives c = 4 and r = 0; this puts it back as c = 3
    // and r = 36,524, which ends up as 31 December of year 400.
    if (c == 4) {
        c = 3;
        r += 36'524;
    }
    year += 100 * c;
    year += 4 * (r / 1'461);
    r %= 1'461;
    c = r / 365;
    r %= 365;
    // The same correction for the leap day at the end of a 4-year block: r = 1,460 gives c = 4,
    // but it is day 365, counted from 0, of the fourth year.
    if (c == 4) {
        c = 3;
        r += 365;
    }
    year += c;
    const int leap = IsLeapYear(year) ? 1 : 0;
    std::int32_t month = 1;
    // r is still zero-based, so a value equal to the month's length is already the first day of
    // the next month.
    while (r >= kMonthDays[leap][month - 1]) {
        r -= kMonthDays[leap][month - 1];
        ++month;
    }
    f.Year = year;
    f.Month = month;
    f.Day = r + 1;
    return f;
}

TORXTimeFields SplitTime(std::int32_t time) {
    TORXTimeFields f;
    f.Hour = time / 3'600'000;
    f.Minute = time / 60'000 % 60;
    f.Second = time % 60'000 / 1'000;
    f.MSecond = time % 60'000 % 1'000;
    return f;
}

TORXTimestampFields SplitTimestamp(std::int64_t timestamp) {
    const TORXDateFields d = SplitDate(TimestampDatePart(timestamp));
    const TORXTimeFields t = SplitTime(TimestampTimePart(timestamp));
    return TORXTimestampFields{d.Year, d.Month, d.Day, t.Hour, t.Minute, t.Second, t.MSecond};
}

// Writes 0 to date before checking, so a failed call leaves 0 there. With clamp, a day past the
// month's end becomes its last day (30 February 2023 gives the 28th); a day below 1 or a bad month
// or year fails regardless.
bool EncodeDate(std::int32_t year, std::int32_t month, std::int32_t day, bool clamp,
                std::int32_t& date) {
    date = 0;
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    const int leap = IsLeapYear(year) ? 1 : 0;
    if (day > kMonthDays[leap][month - 1]) {
        if (!clamp) return false;
        day = kMonthDays[leap][month - 1];
    }
    std::int32_t dayOfYear = day;
    for (std::int32_t m = 1; m < month; ++m) dayOfYear += kMonthDays[leap][m - 1];
    const std::int32_t y = year - 1;
    // Full years before this one, their leap days, then the day within the year. Since year is at
    // least 1 here, truncating division suffices. 31 December 9999 gives 3,652,059.
    date = 365 * y + y / 4 - y / 100 + y / 400 + dayOfYear;
    return true;
}

bool EncodeDate(const TORXDateFields& fields, bool clamp, std::int32_t& date) {
    return EncodeDate(fields.Year, fields.Month, fields.Day, clamp, date);
}

// Accepts 00:00:00.000 to 23:59:59.999, that is 0 to 86,399,999. On failure time is 0, which is
// also midnight, so callers that need to tell them apart must look at the result.
bool EncodeTime(std::int32_t hour, std::int32_t minute, std::int32_t second,
                std::int32_t msecond, std::int32_t& time) {
    time = 0;
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 ||
        msecond < 0 || msecond >= 1000)
        return false;
    time = hour * 3'600'000 + minute * 60'000 + second * 1'000 + msecond;
    return true;
}

bool EncodeTime(const TORXTimeFields& fields, std::int32_t& time) {
    return EncodeTime(fields.Hour, fields.Minute, fields.Second, fields.MSecond, time);
}

// clamp affects the day of the month alone; an out-of-range time field still fails the call and
// leaves timestamp at 0.
bool EncodeTimestamp(const TORXTimestampFields& fields, bool clamp, std::int64_t& timestamp) {
    timestamp = 0;
    std::int32_t date = 0;
    std::int32_t time = 0;
    if (!EncodeDate(fields.Year, fields.Month, fields.Day, clamp, date)) return false;
    if (!EncodeTime(fields.Hour, fields.Minute, fields.Second, fields.MSecond, time)) return false;
    timestamp = DateToTimestamp(date) + time;
    return true;
}

bool IsValidYearMonthQualifier(std::int32_t qualifier) {
    return qualifier == iqMonth || qualifier == iqYear || qualifier == iqYearToMonth;
}

// The qualifier is a bit mask. The accepted values are the 15 unbroken runs of the bits 8 to 128,
// so a mask with a gap, such as 8 + 32 = 40, is refused.
bool IsValidDayTimeQualifier(std::int32_t qualifier) {
    switch (qualifier) {
        case 8: case 16: case 24: case 32: case 48: case 56: case 64: case 96:
        case 112: case 120: case 128: case 192: case 224: case 240: case 248:
            return true;
        default:
            return false;
    }
}

// What the qualifier does not cover is dropped: 30 months become 2 years under iqYear but 2 years
// and 6 months under iqYearToMonth. Both parts carry the interval's sign, so -30 gives -2 and -6.
// An unknown qualifier leaves fields as they were.
void SplitYearMonthInterval(std::int32_t months, std::int32_t qualifier,
                            TORXYearMonthFields& fields) {
    switch (qualifier) {
        case iqMonth:
            fields.Years = 0;
            fields.Months = months;
            break;
        case iqYear:
            fields.Years = months / 12;
            fields.Months = 0;
            break;
        case iqYearToMonth:
            fields.Years = months / 12;
            fields.Months = months % 12;
            break;
        default:
            break;
    }
}

std::int32_t JoinYearMonthInterval(std::int32_t years, std::int32_t months) {
    return Wrap32(std::int64_t{years} * 12 + months);
}

std::int32_t JoinYearMonthInterval(const TORXYearMonthFields& fields) {
    return JoinYearMonthInterval(fields.Years, fields.Months);
}

// An invalid qualifier leaves fields untouched; a valid one resets them first, so units outside it
// do not keep old values.
void SplitDayTimeInterval(std::int64_t msecs, std::int32_t qualifier, TORXDayTimeFields& fields) {
    if (!IsValidDayTimeQualifier(qualifier)) return;
    fields = TORXDayTimeFields{};
    std::int64_t rest = msecs;
    // The leading field takes the whole quotient; each following field the
    // quotient of what the field before it left over.
    for (std::int32_t bit : {iqDay, iqHour, iqMinute, iqSecond, iqMSecond}) {
        if (!(qualifier & bit)) continue;
        const std::int64_t unit = DayTimeUnit(bit);
        // The leading unit is unbounded, and a remainder smaller than the last selected unit is
        // lost. With just hours and minutes selected, 90,061,001 ms gives 25 hours and 1 minute,
        // and 1,001 ms are dropped.
        const std::int64_t value = rest / unit;
        rest %= unit;
        switch (bit) {
            case iqDay: fields.Days = Wrap32(value); break;
            case iqHour: fields.Hours = value; break;
            case iqMinute: fields.Minutes = value; break;
            case iqSecond: fields.Seconds = value; break;
            default: fields.MSeconds = value; break;
        }
    }
}

// Sums with wrap-around rather than failing; fields that are not set must be 0.
std::int64_t JoinDayTimeInterval(const TORXDayTimeFields& f) {
    std::int64_t v = WrapMul64(f.Days, kMSecsPerDay);
    v = WrapAdd64(v, WrapMul64(f.Hours, kMSecsPerHour));
    v = WrapAdd64(v, WrapMul64(f.Minutes, kMSecsPerMinute));
    v = WrapAdd64(v, WrapMul64(f.Seconds, kMSecsPerSecond));
    return WrapAdd64(v, f.MSeconds);
}

namespace {

// Splitting drops everything below the qualifier's smallest unit, so joining again gives the
// interval cut toward zero to that unit.
std::int64_t TruncateDayTime(std::int64_t v, std::int32_t qualifier) {
    TORXDayTimeFields f;
    SplitDayTimeInterval(v, qualifier, f);
    return JoinDayTimeInterval(f);
}

std::int32_t TruncateYearMonth(std::int32_t v, std::int32_t qualifier) {
    TORXYearMonthFields f;
    SplitYearMonthInterval(v, qualifier, f);
    return JoinYearMonthInterval(f);
}

// Shared by addition (sign 1) and subtraction (sign -1). The day of the month is carried on, not
// clamped: 31 January 2023 plus one month is 3 March 2023.
std::int64_t ShiftTimestampByMonths(std::int64_t timestamp, std::int32_t interval,
                                    std::int32_t qualifier, int sign) {
    const TORXTimestampFields t = SplitTimestamp(timestamp);
    TORXYearMonthFields iv;
    SplitYearMonthInterval(interval, qualifier, iv);
    // The fields are widened before the sign is applied, because the smallest 32-bit value cannot
    // be negated in 32 bits.
    const std::int64_t year = std::int64_t{t.Year} + sign * std::int64_t{iv.Years};
    const std::int64_t month = std::int64_t{t.Month} + sign * std::int64_t{iv.Months};
    std::int64_t result = 0;
    // The status can be ignored: a failed call has set result to 0, which is what the callers
    // return for a date out of range.
    NormaliseAndEncode(year, month, t.Day, TimeFieldsMs(t), result);
    return result;
}

// The interval's fields below a day, joined in 64 bits (never truncated to
// 32 bits, so a field of more than 24.8 days in milliseconds keeps its value).
bool DayTimeFieldsMs(const TORXDayTimeFields& f, bool withDays, std::int64_t& ms) {
    std::int64_t parts[4];
    if (__builtin_mul_overflow(f.Hours, kMSecsPerHour, &parts[0]) ||
        __builtin_mul_overflow(f.Minutes, kMSecsPerMinute, &parts[1]) ||
        __builtin_mul_overflow(f.Seconds, kMSecsPerSecond, &parts[2]))
        return false;
    parts[3] = f.MSeconds;
    // A 32-bit day count times the milliseconds of a day stays below 2^63, so this product needs
    // no overflow check, unlike the 64-bit fields above.
    ms = withDays ? std::int64_t{f.Days} * kMSecsPerDay : 0;
    for (std::int64_t p : parts)
        if (__builtin_add_overflow(ms, p, &ms)) return false;
    return true;
}

bool NegateChecked(std::int64_t& v) {
    // The minimum 64-bit value has no positive counterpart, so negating it would overflow.
    if (v == std::numeric_limits<std::int64_t>::min()) return false;
    v = -v;
    return true;
}

std::int32_t ShiftTime(std::int32_t time, std::int64_t interval, std::int32_t qualifier,
                       int sign) {
    TORXDayTimeFields iv;
    SplitDayTimeInterval(interval, qualifier, iv);
    std::int64_t delta = 0;
    // The days field is left out: adding 1 day and 2 hours to a time adds 2 hours. Hours above 23
    // are still counted when hours are the leading field.
    if (!DayTimeFieldsMs(iv, false, delta)) return 0;
    if (sign < 0 && !NegateChecked(delta)) return 0;
    // Borrowing and carrying through the time fields keep minutes, seconds
    // and milliseconds in range; the hour must then lie within the day.
    std::int64_t total = 0;
    if (__builtin_add_overflow(std::int64_t{time}, delta, &total)) return 0;
    // The result does not wrap around midnight: 23:00 plus 2 hours is 90,000,000 ms, past the end
    // of the day, and returns 0. That cannot be told from a true midnight.
    if (total < 0 || total >= kMSecsPerDay) return 0;
    return static_cast<std::int32_t>(total);
}

std::int64_t ShiftTimestamp(std::int64_t timestamp, std::int64_t interval,
                            std::int32_t qualifier, int sign) {
    const TORXTimestampFields t = SplitTimestamp(timestamp);
    TORXDayTimeFields iv;
    SplitDayTimeInterval(interval, qualifier, iv);
    std::int64_t delta = 0;
    // Days are included here and folded into the millisecond total; NormaliseAndEncode splits them
    // off again, so borrowing over midnight, month and year ends needs no code of its own.
    if (!DayTimeFieldsMs(iv, true, delta)) return 0;
    if (sign < 0 && !NegateChecked(delta)) return 0;
    std::int64_t timeMs = 0;
    if (__builtin_add_overflow(TimeFieldsMs(t), delta, &timeMs)) return 0;
    std::int64_t result = 0;
    NormaliseAndEncode(t.Year, t.Month, t.Day, timeMs, result);
    return result;
}

}  // namespace

// ---- Arithmetic -------------------------------------------------------------

std::int32_t AddYearMonthIntervalToDate(std::int32_t date, std::int32_t interval,
                                        std::int32_t qualifier) {
    // The date is shifted as a timestamp at midnight, so dates and timestamps share the same
    // carrying rules and the same 0 for an out-of-range result.
    return TimestampDatePart(
        ShiftTimestampByMonths(DateToTimestamp(date), interval, qualifier, 1));
}

std::int32_t SubtractYearMonthIntervalFromDate(std::int32_t date, std::int32_t interval,
                                               std::int32_t qualifier) {
    return TimestampDatePart(
        ShiftTimestampByMonths(DateToTimestamp(date), interval, qualifier, -1));
}

std::int64_t AddYearMonthIntervalToTimestamp(std::int64_t timestamp, std::int32_t interval,
                                             std::int32_t qualifier) {
    return ShiftTimestampByMonths(timestamp, interval, qualifier, 1);
}

std::int64_t SubtractYearMonthIntervalFromTimestamp(std::int64_t timestamp,
                                                    std::int32_t interval,
                                                    std::int32_t qualifier) {
    return ShiftTimestampByMonths(timestamp, interval, qualifier, -1);
}

std::int32_t AddDayTimeIntervalToTime(std::int32_t time, std::int64_t interval,
                                      std::int32_t qualifier) {
    return ShiftTime(time, interval, qualifier, 1);
}

std::int32_t SubtractDayTimeIntervalFromTime(std::int32_t time, std::int64_t interval,
                                             std::int32_t qualifier) {
    return ShiftTime(time, interval, qualifier, -1);
}

std::int64_t AddDayTimeIntervalToTimestamp(std::int64_t timestamp, std::int64_t interval,
                                           std::int32_t qualifier) {
    return ShiftTimestamp(timestamp, interval, qualifier, 1);
}

std::int64_t SubtractDayTimeIntervalFromTimestamp(std::int64_t timestamp, std::int64_t interval,
                                                  std::int32_t qualifier) {
    return ShiftTimestamp(timestamp, interval, qualifier, -1);
}

std::int64_t DateDifferenceAsDayTimeInterval(std::int32_t date1, std::int32_t date2,
                                             std::int32_t qualifier) {
    // Widening the first operand makes the subtraction 64-bit; the full day difference times the
    // milliseconds of a day then also fits.
    return TruncateDayTime((std::int64_t{date1} - date2) * kMSecsPerDay, qualifier);
}

std::int64_t TimeDifferenceAsDayTimeInterval(std::int32_t time1, std::int32_t time2,
                                             std::int32_t qualifier) {
    return TruncateDayTime(std::int64_t{time1} - time2, qualifier);
}

std::int64_t TimestampDifferenceAsDayTimeInterval(std::int64_t timestamp1,
                                                  std::int64_t timestamp2,
                                                  std::int32_t qualifier) {
    return TruncateDayTime(WrapAdd64(timestamp1, WrapMul64(timestamp2, -1)), qualifier);
}

std::int32_t DateDifferenceAsYearMonthInterval(std::int32_t date1, std::int32_t date2,
                                               std::int32_t qualifier) {
    // Compares calendar months and ignores the day of the month: from 31 January to 1 February
    // counts as one month.
    return TruncateYearMonth(Wrap32(std::int64_t{MonthIndexOfDate(date1)} - MonthIndexOfDate(date2)),
                             qualifier);
}

std::int32_t MultiplyYearMonthInterval(std::int32_t interval, std::int32_t qualifier,
                                       std::int32_t factor) {
    TORXYearMonthFields f;
    // The split drops the part outside the qualifier before scaling: 30 months under iqYear times
    // 2 is 2 years times 2, hence 48 months, not 60.
    SplitYearMonthInterval(interval, qualifier, f);
    if (qualifier == iqMonth) f.Months = Wrap32(std::int64_t{f.Months} * factor);
    if (qualifier == iqYear) f.Years = Wrap32(std::int64_t{f.Years} * factor);
    return JoinYearMonthInterval(f);
}

std::int32_t DivideYearMonthInterval(std::int32_t interval, std::int32_t qualifier,
                                     std::int64_t divisor) {
    if (divisor == 0) throw EORXRuntimeError("Division by zero");
    TORXYearMonthFields f;
    SplitYearMonthInterval(interval, qualifier, f);
    // Truncates toward zero, so 7 months divided by 2 give 3.
    if (qualifier == iqMonth) f.Months = Wrap32(WrapDiv64(f.Months, divisor));
    if (qualifier == iqYear) f.Years = Wrap32(WrapDiv64(f.Years, divisor));
    return JoinYearMonthInterval(f);
}

namespace {
// The days field holds 32 bits: a scaled count beyond it is error 1011, never
// cut to its low bits.
std::int32_t CheckedDays(__int128 days) {
    if (days < INT32_MIN || days > INT32_MAX) {
        const bool negative = days < 0;
        // Negating in the unsigned type is defined for every value. The digits are built by hand
        // because std::to_string has no 128-bit overload.
        unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(days) : days;
        std::string digits;
        do {
            digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) digits.insert(digits.begin(), '-');
        throw EORXException(
            errc::Value,
            FormatEngineMessage("An error occurred with the value %s (%s)",
                                {digits, FormatEngineMessage(
                                             "The value is out of the range of permissible values for the %s type",
                                             {DataTypeName(dtDayTime, iqDay)})}));
    }
    return static_cast<std::int32_t>(days);
}
}  // namespace

// Hours and smaller units wrap on overflow, whereas days raise an error. The qualifier comes first
// here but second in the year-month functions, and mixed-up integer arguments would still compile.
std::int64_t MultiplyDayTimeInterval(std::int32_t qualifier, std::int64_t interval,
                                     std::int64_t factor) {
    TORXDayTimeFields f;
    SplitDayTimeInterval(interval, qualifier, f);
    switch (qualifier) {
        case iqMSecond: f.MSeconds = WrapMul64(f.MSeconds, factor); break;
        case iqSecond: f.Seconds = WrapMul64(f.Seconds, factor); break;
        case iqMinute: f.Minutes = WrapMul64(f.Minutes, factor); break;
        case iqHour: f.Hours = WrapMul64(f.Hours, factor); break;
        // The whole 64-bit factor scales the day count.
        case iqDay: f.Days = CheckedDays(static_cast<__int128>(f.Days) * factor); break;
        default: break;
    }
    return JoinDayTimeInterval(f);
}

std::int64_t DivideDayTimeInterval(std::int32_t qualifier, std::int64_t interval,
                                   std::int64_t divisor) {
    if (divisor == 0) throw EORXRuntimeError("Division by zero");
    TORXDayTimeFields f;
    SplitDayTimeInterval(interval, qualifier, f);
    switch (qualifier) {
        case iqMSecond: f.MSeconds = WrapDiv64(f.MSeconds, divisor); break;
        case iqSecond: f.Seconds = WrapDiv64(f.Seconds, divisor); break;
        case iqMinute: f.Minutes = WrapDiv64(f.Minutes, divisor); break;
        case iqHour: f.Hours = WrapDiv64(f.Hours, divisor); break;
        // Truncates toward zero by the whole 64-bit divisor.
        case iqDay: f.Days = CheckedDays(static_cast<__int128>(f.Days) / divisor); break;
        default: break;
    }
    return JoinDayTimeInterval(f);
}

std::int64_t TimestampDifferenceSeconds(std::int64_t timestamp1, std::int64_t timestamp2) {
    // The division truncates toward zero, so differences of 1,999 and -1,999 ms give 1 and -1.
    return WrapAdd64(timestamp1, WrapMul64(timestamp2, -1)) / 1000;
}

// ---- Current values -------------------------------------------------------

namespace {
// Mirrors whether InstalledClock holds a function, so that WallClockInstalled can answer without
// taking the mutex.
std::atomic<bool> clockInstalled{false};
}  // namespace

// An empty clock brings the system clock back, since ReadWallClock falls back to it.
void SetWallClock(TORXWallClock clock) {
    std::lock_guard<std::mutex> lock(ClockMutex());
    // The flag is taken before the move below, after which the content of clock is unspecified.
    clockInstalled.store(static_cast<bool>(clock));
    InstalledClock() = std::move(clock);
}

bool WallClockInstalled() {
    // Relaxed order is enough for a plain yes or no; it gives no access to the clock itself, which
    // goes through ReadWallClock and its lock.
    return clockInstalled.load(std::memory_order_relaxed);
}

TORXTimestampFields ReadWallClock(bool utc) {
    TORXWallClock clock;
    {
        std::lock_guard<std::mutex> lock(ClockMutex());
        // The clock is copied under the lock and called after its release. A clock function may
        // therefore call SetWallClock or ReadWallClock without deadlock, and replacing the clock
        // meanwhile does not destroy the copy in use.
        clock = InstalledClock();
    }
    return clock ? clock(utc) : SystemClock(utc);
}

// Returns 0 when an installed clock supplies fields that are not a valid date. Separate calls of
// CurrentDate and CurrentTime read the clock twice and may fall on either side of midnight;
// CurrentTimestamp takes both from one reading.
std::int32_t CurrentDate(bool utc) {
    const TORXTimestampFields f = ReadWallClock(utc);
    std::int32_t date = 0;
    EncodeDate(f.Year, f.Month, f.Day, false, date);
    return date;
}

std::int32_t CurrentTime(bool utc) {
    const TORXTimestampFields f = ReadWallClock(utc);
    std::int32_t time = 0;
    EncodeTime(f.Hour, f.Minute, f.Second, f.MSecond, time);
    return time;
}

std::int64_t CurrentTimestamp(bool utc) {
    std::int64_t ts = 0;
    EncodeTimestamp(ReadWallClock(utc), false, ts);
    return ts;
}

std::int32_t CurrentYear() { return SplitDate(CurrentDate(false)).Year; }

// ---- Calendar ---------------------------------------------------------------

bool IsLeapYear(std::int32_t year) { return LeapYear64(year); }

std::int32_t DaysInMonth(std::int32_t year, std::int32_t month) {
    // Also keeps the table index in range; callers get 0 days for a month that does not exist.
    if (month < 1 || month > 12) return 0;
    return kMonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

// 1 is Monday and 7 is Sunday, because day 1 of the proleptic calendar is a Monday.
std::int32_t DateWeekday(std::int32_t date) {
    // Floor modulo keeps 1..7 for day numbers below 1 as well.
    return static_cast<std::int32_t>(FloorMod(std::int64_t{date} - 1, 7) + 1);
}

std::int32_t DateDayOfYear(std::int32_t date) {
    std::int32_t first = 0;
    // Encodes 1 January of the date's own year, which counts as day 1 of the year.
    EncodeDate(SplitDate(date).Year, 1, 1, false, first);
    return Wrap32(std::int64_t{date} - first + 1);
}

namespace {
// The Monday of ISO week 1 for any year, including year 10000 (needed for
// dates at the end of 9999) and year 0 (for the start of year 1).
std::int64_t IsoWeekOneMonday64(std::int64_t year) {
    const std::int64_t jan1 = FirstOfMonthDayNumber(year, 1);
    const std::int64_t weekday = FloorMod(jan1 - 1, 7) + 1;
    // First the Monday on or after 1 January, then one week back if it falls after 4 January,
    // because ISO week 1 is the week containing that day. In 2021, 1 January is a Friday, so the
    // Monday is 4 January and stays; in 2020 it is a Wednesday, so 6 January moves back to 30
    // December 2019.
    std::int64_t monday = jan1 + (8 - weekday) % 7;
    if (jan1 + 3 < monday) monday -= 7;
    return monday;
}
}  // namespace

std::int32_t IsoWeekOneMonday(std::int32_t year) { return Wrap32(IsoWeekOneMonday64(year)); }

std::int32_t DateIsoWeekNumber(std::int32_t date) {
    const std::int32_t y = SplitDate(date).Year;
    const std::int64_t next = IsoWeekOneMonday64(std::int64_t{y} + 1);
    const std::int64_t current = IsoWeekOneMonday64(y);
    std::int64_t start;
    // The last days of December may belong to week 1 of the next year, and the first days of
    // January to the last week of the year before, so the matching year start is chosen first.
    if (date >= next)
        start = next;
    else if (date < current)
        start = IsoWeekOneMonday64(std::int64_t{y} - 1);
    else
        start = current;
    const std::int64_t f = date - start + 1;
    // Rounds the day count up to whole weeks. 31 December 2020 is day 368 counted from 30 December
    // 2019: 52 weeks and 4 days, hence week 53.
    return Wrap32(f / 7 + (f % 7 != 0 ? 1 : 0));
}

std::int32_t LastDateOfMonth(std::int32_t date) {
    if (date <= 0) return 0;
    const TORXDateFields f = SplitDate(date);
    return Wrap32(FirstOfMonthDayNumber(f.Year, f.Month) + DaysInMonth(f.Year, f.Month) - 1);
}

// Ordinals 1 to 4 count from the start of the month, while 5 means the last such weekday, whether
// it is the fourth or the fifth. In a month with four Mondays the last one therefore matches both
// 4 and 5.
bool IsOrdinalWeekdayOfMonth(std::int32_t date, std::int32_t ordinal, std::int32_t weekday) {
    if (date <= 0 || ordinal < 1 || ordinal > 5) return false;
    const std::int32_t last = LastDateOfMonth(date);
    const std::int32_t first = last - SplitDate(last).Day + 1;
    if (ordinal == 5) {
        for (std::int32_t d = last; d >= first; --d)
            if (DateWeekday(d) == weekday) return d == date;
        return false;
    }
    std::int32_t seen = 0;
    for (std::int32_t d = first; d <= last; ++d)
        if (DateWeekday(d) == weekday && ++seen == ordinal) return d == date;
    return false;
}

// ---- OLE dates ------------------------------------------------------------

std::int64_t OleDateToTimestamp(double value) {
    std::int64_t day = 0;
    std::int32_t time = 0;
    OleDayAndTime(value, day, time);
    std::int64_t ts = 0;
    // A finite OLE value can still lie at the edge of 64 bits once the base date is added, so both
    // steps are checked.
    if (__builtin_mul_overflow(day, kMSecsPerDay, &ts) || __builtin_add_overflow(ts, time, &ts))
        RaiseInvalidFloat();
    return ts;
}

std::int32_t OleDateToDate(double value) {
    std::int64_t day = 0;
    std::int32_t time = 0;
    OleDayAndTime(value, day, time);
    // The day number may exceed 32 bits although the milliseconds fitted 64, so it is tested
    // before narrowing.
    if (day < std::numeric_limits<std::int32_t>::min() ||
        day > std::numeric_limits<std::int32_t>::max())
        RaiseInvalidFloat();
    return static_cast<std::int32_t>(day);
}

std::int32_t OleDateToTime(double value) {
    std::int64_t day = 0;
    std::int32_t time = 0;
    OleDayAndTime(value, day, time);
    // The day is ignored, so 1.25 and -1.25 both give 06:00.
    return time;
}

double TimestampToOleDate(std::int64_t timestamp) {
    std::int64_t day = timestamp / kMSecsPerDay;
    // A bare time is placed on the base date, so 21,600,000 becomes 0.25. Left at day 0 it would
    // be refused by OleFromDayAndTime.
    if (day == 0) day = kOleBaseDate;
    return OleFromDayAndTime(day, timestamp % kMSecsPerDay);
}

double DateToOleDate(std::int32_t date) { return OleFromDayAndTime(date, 0); }

double TimeToOleDate(std::int32_t time) { return OleFromDayAndTime(kOleBaseDate, time); }

// ---- Elapsed time ---------------------------------------------------------

std::string FormatElapsedTime(std::int64_t seconds) {
    // Seconds per month, week, day, hour and minute; a month is taken as 31 days (31 * 86,400 =
    // 2,678,400), whatever the calendar says.
    static constexpr std::int64_t kUnits[5] = {2'678'400, 604'800, 86'400, 3'600, 60};
    std::int64_t values[6];
    std::int64_t rest = seconds;
    for (int i = 0; i < 5; ++i) {
        values[i] = rest / kUnits[i];
        rest %= kUnits[i];
    }
    values[5] = rest;
    std::string out;
    bool started = false;
    for (int i = 0; i < 6; ++i) {
        // Leading zero units are left out, but once a unit has been written the smaller ones
        // follow even when zero: 3,605 gives "1 Hour, 0 Minutes, 5 Seconds " with a trailing
        // space. Zero seconds give an empty string.
        if (values[i] != 0) started = true;
        if (!started) continue;
        out += std::to_string(values[i]);
        out += ' ';
        out += kElapsedUnits[i];
        if (values[i] != 1) out += 's';
        if (i < 5) out += ',';
        out += ' ';
    }
    return out;
}

}  // namespace halvo
