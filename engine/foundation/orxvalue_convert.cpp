// Typed values: the conversion matrix of readers and writers.
//
// Each reader and writer looks up a rule for the value's storage kind in a
// table; the rules share one implementation each (parse the text form, take
// a fixed Byte(n), convert a number, or a rule of that reader's own).
#include <cmath>
#include <limits>

#include "orxcommon_stream.h"
#include "orxdatetime.h"
#include "orxmath.h"
#include "orxtypefunc.h"
#include "orxvalue.h"
#include "orxvalue_internal.h"

namespace halvo {

namespace {

// 12.5 is held as 125,000. Going to an integer divides by this and drops the fraction; coming from
// an integer multiplies and can overflow.
constexpr std::int64_t kScale = 10000;  // a Decimal holds the value times 10,000

// A number as read from a value: an integer, a Float or a Decimal.
struct Number {
    // Tells which member counts: i for Int and Dec, f for Flt. Code that reads i must look at the
    // kind first, since 20,000 means twenty thousand as Int but 2 as Dec.
    enum Kind : std::uint8_t { Int, Flt, Dec } kind;
    std::int64_t i = 0;  // Int: the integer; Dec: the scaled integer
    double f = 0.0;
};

// Rules of the conversion tables.
enum Rule : std::uint8_t {
    // As the first enumerator it has the value zero, so a table cell left out of an initializer
    // also means not convertible.
    xx,  // not convertible: the conversion error
    TX,  // the text form, parsed or written
    // Holds only when the length equals the row's width; ReadRule and WriteRule turn it into xx
    // otherwise.
    FB,  // a fixed Byte(n) of the reader's or writer's width
    NM,  // a number, converted
    SP,  // a rule of this reader or writer alone
};

// Readers, by the kind of the value read.
enum Reader : std::uint8_t {
    // These values index kReaders, so their order must match the rows of that table, and rdCount
    // must stay last because it gives the table its size.
    rdBoolean, rdSmallInt, rdInteger, rdBigInt, rdDecimal, rdFloat, rdDate, rdTime,
    rdTimestamp, rdDateTime, rdYearMonth, rdDayTime, rdCount
};

// The rules are indexed by ValueKind. A new kind needs a column at the same position in each row,
// or the later cells would apply to the wrong kinds.
struct ReaderRow {
    std::uint8_t width;  // bytes of a fixed Byte(n) source
    Rule rule[vkKindCount];
};

// clang-format off
// kinds:  None Text VarB FixB Blob Bool Small Int  Big  Flt  Dec  Date Time Ts   YM   DT
constexpr ReaderRow kReaders[rdCount] = {
    /*Boolean  */ {1, {xx, TX, xx, FB, xx, NM, NM, NM, NM, NM, NM, xx, xx, xx, xx, xx}},
    /*SmallInt */ {2, {xx, TX, xx, FB, xx, NM, NM, NM, NM, NM, NM, xx, xx, xx, xx, xx}},
    /*Integer  */ {4, {xx, TX, xx, FB, xx, NM, NM, NM, NM, NM, NM, NM, NM, xx, xx, xx}},
    /*BigInt   */ {8, {xx, TX, xx, FB, xx, NM, NM, NM, NM, NM, NM, xx, xx, NM, xx, xx}},
    /*Decimal  */ {8, {xx, TX, xx, FB, xx, NM, NM, NM, NM, NM, NM, xx, xx, xx, xx, xx}},
    /*Float    */ {8, {xx, TX, xx, FB, xx, NM, NM, NM, NM, NM, NM, xx, xx, xx, xx, xx}},
    /*Date     */ {4, {xx, TX, xx, FB, xx, xx, xx, xx, xx, xx, xx, NM, xx, SP, xx, xx}},
    /*Time     */ {4, {xx, TX, xx, FB, xx, xx, xx, xx, xx, xx, xx, xx, NM, SP, xx, xx}},
    /*Timestamp*/ {8, {xx, TX, xx, FB, xx, xx, xx, xx, xx, xx, xx, SP, NM, NM, xx, xx}},
    /*DateTime */ {8, {xx, TX, xx, FB, xx, xx, xx, xx, xx, xx, xx, SP, SP, SP, xx, xx}},
    /*YearMonth*/ {4, {xx, TX, xx, FB, xx, xx, SP, SP, SP, SP, SP, xx, xx, xx, NM, xx}},
    /*DayTime  */ {8, {xx, TX, xx, FB, xx, xx, SP, SP, SP, SP, SP, xx, xx, xx, xx, NM}},
};

// Writers of numbers, dates, times and intervals, by the kind of the value
// written into. Text and byte arrays have writers of their own (every kind
// parses or takes the bytes its own way).
enum Writer : std::uint8_t {
    // The order must match the rows of kWriters. The two From entries differ from the plain
    // interval writers in that they can also store into numeric kinds.
    wrBoolean, wrSmallInt, wrInteger, wrBigInt, wrDecimal, wrFloat, wrDate, wrTime,
    wrTimestamp, wrYearMonth, wrDayTime, wrYearMonthFrom, wrDayTimeFrom, wrCount
};

// The width is compared with the target's length before a Byte(n) is written, and it also selects
// the integer type that is written.
struct WriterRow {
    std::uint8_t width;  // bytes of a fixed Byte(n) target
    Rule rule[vkKindCount];
};

// kinds:  None Text VarB FixB Blob Bool Small Int  Big  Flt  Dec  Date Time Ts   YM   DT
constexpr WriterRow kWriters[wrCount] = {
    /*Boolean  */ {1, {xx, TX, xx, FB, xx, NM, NM, NM, NM, NM, NM, xx, xx, xx, xx, xx}},
    /*SmallInt */ {2, {xx, TX, xx, FB, xx, NM, NM, NM, NM, NM, NM, xx, xx, xx, SP, SP}},
    /*Integer  */ {4, {xx, TX, xx, FB, xx, NM, NM, NM, NM, NM, NM, SP, SP, xx, SP, SP}},
    /*BigInt   */ {8, {xx, TX, xx, FB, xx, NM, NM, NM, NM, NM, NM, xx, xx, SP, SP, SP}},
    /*Decimal  */ {8, {xx, TX, xx, FB, xx, NM, NM, NM, NM, NM, NM, xx, xx, xx, xx, xx}},
    /*Float    */ {8, {xx, TX, xx, FB, xx, NM, NM, NM, NM, NM, NM, xx, xx, xx, xx, xx}},
    /*Date     */ {4, {xx, TX, xx, FB, xx, xx, xx, xx, xx, xx, xx, SP, xx, SP, xx, xx}},
    /*Time     */ {4, {xx, TX, xx, FB, xx, xx, xx, xx, xx, xx, xx, xx, SP, SP, xx, xx}},
    /*Timestamp*/ {8, {xx, TX, xx, FB, xx, xx, xx, xx, xx, xx, xx, SP, SP, SP, xx, xx}},
    /*YearMonth*/ {4, {xx, TX, xx, FB, xx, xx, xx, xx, xx, xx, xx, xx, xx, xx, SP, xx}},
    /*DayTime  */ {8, {xx, TX, xx, FB, xx, xx, xx, xx, xx, xx, xx, xx, xx, xx, xx, SP}},
    /*YMFrom   */ {4, {xx, TX, xx, FB, xx, xx, NM, NM, NM, NM, NM, xx, xx, xx, SP, xx}},
    /*DTFrom   */ {8, {xx, TX, xx, FB, xx, xx, NM, NM, NM, NM, NM, xx, xx, xx, xx, SP}},
};
// clang-format on

constexpr std::int32_t kDayToMSecond = iqDay | iqHour | iqMinute | iqSecond | iqMSecond;

// Readers of interval texts with a fixed qualifier.
auto YearMonthParser(std::int32_t qualifier) {
    // The qualifier is captured by value, so the returned lambda stays valid after this function
    // ends. It gives the parser the two-argument form that ParseOwnText and the parse lambda of
    // SetAsString call.
    return [qualifier](std::string_view text, std::int32_t& months) {
        return TextToYearMonthInterval(text, qualifier, months);
    };
}
auto DayTimeParser(std::int32_t qualifier) {
    return [qualifier](std::string_view text, std::int64_t& ms) {
        return TextToDayTimeInterval(text, qualifier, ms);
    };
}

// The unit of a single-field day-time qualifier, 0 for any other.
std::int64_t DayTimeUnit(std::int32_t qualifier) {
    // The unit is in milliseconds. A qualifier that combines several fields has no single unit and
    // gives 0, which callers must test before they multiply.
    switch (qualifier) {
        case iqMSecond: return 1;
        case iqSecond: return kMSecsPerSecond;
        case iqMinute: return kMSecsPerMinute;
        case iqHour: return kMSecsPerHour;
        case iqDay: return kMSecsPerDay;
        default: return 0;
    }
}

bool FitsInteger(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
}

bool MultiplyChecked(std::int64_t a, std::int64_t b, std::int64_t& r) {
    // The builtin reports overflow, so its result is inverted: true means r holds the exact
    // product. After false, r must not be used.
    return !__builtin_mul_overflow(a, b, &r);
}

// A Float truncated toward zero to a 64-bit integer; false outside the range
// (and for a NaN).
bool TruncateFloatToInt64(double f, std::int64_t& r) {
    const double t = std::trunc(f);
    // The upper bound is exclusive because 2^63 is exact as a double while 2^63 - 1 is not. The
    // negated test also catches a NaN, for which both comparisons are false. Checking first
    // matters, since casting a double outside the range is undefined.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return false;
    r = static_cast<std::int64_t>(t);
    return true;
}

// A Float as a Decimal: times 10,000, rounded to nearest, ties to even.
std::int64_t FloatToDecimal(double f) {
    // Under the default rounding mode, 0.03125 scales to 312.5 and gives 312, while 0.09375 scales
    // to 937.5 and gives 938.
    const long double scaled = std::nearbyint(static_cast<long double>(f) * kScale);
    // Written as a negated range test so that a NaN is rejected along with infinities and numbers
    // that are too large.
    if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L))
        RaiseInvalidFloatOperation();
    return static_cast<std::int64_t>(scaled);
}

std::int64_t IntegerToDecimal(std::int64_t v) {
    std::int64_t r;
    // The largest whole number a Decimal can take is 922,337,203,685,477; one more overflows 64
    // bits when multiplied by 10,000.
    if (!MultiplyChecked(v, kScale, r)) RaiseInvalidFloatOperation();
    return r;
}

// Reinterprets the bytes without copying or checking them, so the view is valid only as long as
// the span's memory.
std::string_view BytesAsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// The conversion machinery; a friend of TORXValue.
struct ValueConvert {
    // ---- reading -------------------------------------------------------

    // The offending text of a failed read: the value's own text form.
    static std::string ReadText(const TORXValue& v) {
        // A value without a type has no text form: GetAsString would raise an error of its own
        // while this one is being reported.
        return v.GetDataType() == dtNone ? std::string() : v.GetAsString();
    }

    // Parses the value's own text; a text that does not parse raises the
    // conversion error naming it.
    template <class T, class Parse>
    static T ParseOwnText(const TORXValue& v, Parse parse) {
        // The parser returns success and fills x, whose type T must be the one the parser writes.
        // The text is copied to a string only for the error.
        T x{};
        const std::string_view text = v.GetRawStringBuffer();
        if (!parse(text, x)) v.FailConversion(std::string(text), false);
        return x;
    }

    // Being marked as not returning, it can end a reader's switch without a return value after it.
    [[noreturn]] static void FailRead(const TORXValue& v) {
        v.FailConversion(ReadText(v), false);
    }

    static Rule ReadRule(const TORXValue& v, Reader r, ValueKind k) {
        Rule rule = kReaders[r].rule[k];
        // A Byte(4) can be read as an Integer or a Date but not as a BigInt, whose row asks for 8.
        // For a fixed subtype the length compared is the declared one, not the number of bytes
        // present.
        if (rule == FB && v.GetDataLength() != kReaders[r].width) rule = xx;
        return rule;
    }

    template <class T>
    static T ReadFixed(const TORXValue& v) {
        // The stream may hold fewer bytes than declared. The zeroed buffer then supplies the high
        // bytes: 01 02 read as an Int32 gives 513.
        std::uint8_t buf[8] = {};
        const auto bytes = v.GetRawBytesBuffer();
        std::memcpy(buf, bytes.data(), std::min(bytes.size(), sizeof(T)));
        return LoadLE<T>(buf);
    }

    static Number ReadNumber(const TORXValue& v, ValueKind k) {
        // The kinds are grouped by how they are stored, so a Date or Time gives its raw 32-bit
        // integer and a Timestamp its raw 64-bit one. The readers come here for NM cells, which
        // the default does not cover.
        switch (k) {
            case vkBoolean: return {Number::Int, v.GetRawBoolean() ? 1 : 0};
            case vkSmallInt: return {Number::Int, v.GetRawSmallInt()};
            case vkInteger:
            case vkDate:
            case vkTime:
            case vkYearMonth: return {Number::Int, v.GetRawInteger()};
            case vkBigInt:
            case vkTimestamp:
            case vkDayTime: return {Number::Int, v.GetRawBigInt()};
            case vkFloat: return {Number::Flt, 0, v.GetRawFloat()};
            case vkDecimal: return {Number::Dec, v.GetRawDecimal()};
            default: return {Number::Int, 0};
        }
    }

    // A number as an integer, truncated toward zero; with a range check
    // between lo and hi (raising the value's range error), or for BigInt
    // none beyond the platform's.
    static std::int64_t NumberToIntegral(const TORXValue& v, const Number& n, std::int64_t lo,
                                         std::int64_t hi, bool big, const std::string* text,
                                         bool storing) {
        // The text parameter is null for reads, where ReadText builds the offending text only once
        // an error is certain. Writers pass the text of the number being stored.
        std::int64_t r = 0;
        switch (n.kind) {
            case Number::Int: r = n.i; break;
            // Integer division truncates toward zero: 19,999 (1.9999) gives 1 and -19,999 gives
            // -1.
            case Number::Dec: r = n.i / kScale; break;
            case Number::Flt:
                if (!TruncateFloatToInt64(n.f, r)) {
                    // For BigInt, a Float beyond 64 bits is a floating-point error, not the
                    // value's range error that the narrower integers raise.
                    if (big) RaiseInvalidFloatOperation();
                    v.FailOutOfRange(text ? *text : ReadText(v), storing);
                }
                break;
        }
        // The range is tested after truncation, so a Float of 32767.9 still fits a SmallInt as
        // 32767. With big set, lo and hi are ignored.
        if (!big && (r < lo || r > hi)) v.FailOutOfRange(text ? *text : ReadText(v), storing);
        return r;
    }

    static std::int64_t ReadIntegral(const TORXValue& v, Reader r, std::int64_t lo,
                                     std::int64_t hi) {
        const ValueKind k = KindOf(v);
        const bool big = r == rdBigInt;
        switch (ReadRule(v, r, k)) {
            case TX: {
                const std::string_view text = v.GetRawStringBuffer();
                std::int64_t x = 0;
                // The text is parsed as 64 bits first and its range tested afterwards, so "70000"
                // read as a SmallInt is a range error and "abc" a conversion error.
                if (!TextToInt64Checked(text, x)) v.FailConversion(std::string(text), false);
                if (!big && (x < lo || x > hi)) v.FailOutOfRange(std::string(text), false);
                return x;
            }
            case FB:
                // The signed types extend the sign to 64 bits. No range check is needed, because
                // the width of the bytes equals the width of the result.
                switch (kReaders[r].width) {
                    case 2: return ReadFixed<std::int16_t>(v);
                    case 4: return ReadFixed<std::int32_t>(v);
                    default: return ReadFixed<std::int64_t>(v);
                }
            case NM: return NumberToIntegral(v, ReadNumber(v, k), lo, hi, big, nullptr, false);
            default: FailRead(v);
        }
    }

    // ---- writing -------------------------------------------------------

    static Rule WriteRule(const TORXValue& v, Writer w) {
        // Takes the kind from the target itself, so it has to be called after any change of the
        // target's type.
        Rule rule = kWriters[w].rule[KindOf(v)];
        if (rule == FB && v.GetDataLength() != kWriters[w].width) rule = xx;
        return rule;
    }

    template <class T>
    static void WriteFixed(TORXValue& v, T x) {
        // The number is laid out in little-endian order and stored through SetRawBytes, so the
        // target's own rules for byte values apply. WriteRule has already matched the target's
        // length to the writer's width.
        std::uint8_t buf[sizeof(T)];
        StoreLE(buf, x);
        v.SetRawBytes(std::span<const std::uint8_t>(buf, sizeof buf));
    }

    // Stores a number into a Boolean, integer, Float or Decimal value.
    static void StoreNumber(TORXValue& v, const Number& n, const std::string& text) {
        switch (KindOf(v)) {
            case vkBoolean:
                v.SetRawBoolean(n.kind == Number::Flt ? n.f > 0.0 : n.i > 0);
                return;
            case vkSmallInt:
                // The cast loses nothing, since NumberToIntegral raises the range error before a
                // larger number gets here.
                v.SetRawSmallInt(static_cast<std::int16_t>(
                    NumberToIntegral(v, n, -32768, 32767, false, &text, true)));
                return;
            case vkInteger:
                v.SetRawInteger(static_cast<std::int32_t>(NumberToIntegral(
                    v, n, std::numeric_limits<std::int32_t>::min(),
                    std::numeric_limits<std::int32_t>::max(), false, &text, true)));
                return;
            // The zero bounds are placeholders: with the big flag set they are not looked at.
            case vkBigInt: v.SetRawBigInt(NumberToIntegral(v, n, 0, 0, true, &text, true)); return;
            case vkFloat:
                // A Decimal is divided in floating point, so 12,345 becomes 1.2345 with its
                // fraction kept.
                v.SetRawFloat(n.kind == Number::Flt   ? n.f
                              : n.kind == Number::Dec ? static_cast<double>(n.i) / kScale
                                                      : static_cast<double>(n.i));
                return;
            case vkDecimal: {
                const std::int64_t d = n.kind == Number::Flt   ? FloatToDecimal(n.f)
                                       : n.kind == Number::Dec ? n.i
                                                               : IntegerToDecimal(n.i);
                // All three kinds are first brought to the scaled form, so rounding to the
                // target's scale is done in one place.
                v.SetRawDecimal(RoundDecimal(v.GetScale(), d));
                return;
            }
            default: v.FailConversion(text, true);
        }
    }

    // An integer counted in the value's interval qualifier (SetAsSmallInt,
    // SetAsInteger, SetAsBigInt into an interval).
    static void StoreIntervalCount(TORXValue& v, std::int64_t n, const std::string& text) {
        // An interval keeps its qualifier in the subtype, and that decides what one unit of n
        // stands for.
        const std::int32_t q = v.GetSubType();
        if (v.GetDataType() == dtYearMonth) {
            // Tested before the multiplication, so that n * 12 cannot overflow 64 bits.
            if (!FitsInteger(n)) v.FailOutOfRange(text, true);
            std::int64_t months = n;
            // 3 years are stored as 36 months. A qualifier that covers both years and months does
            // not say what n counts, so it is a conversion error.
            if (q == iqYear) months = n * 12;
            else if (q != iqMonth) v.FailConversion(text, true);
            // The product needs a test of its own: 200,000,000 years fit 32 bits, but their
            // 2,400,000,000 months do not.
            if (!FitsInteger(months)) v.FailOutOfRange(text, true);
            v.SetRawInteger(static_cast<std::int32_t>(months));
            return;
        }
        const std::int64_t unit = DayTimeUnit(q);
        // A zero unit means a qualifier of several fields, for which a plain count has no meaning.
        if (unit == 0) v.FailConversion(text, true);
        // Days are held to the Int32 range even where the milliseconds would fit 64 bits; the
        // other units are limited by the product alone.
        if (q == iqDay && !FitsInteger(n)) v.FailOutOfRange(text, true);
        std::int64_t ms;
        if (!MultiplyChecked(n, unit, ms)) v.FailOutOfRange(text, true);
        v.SetRawBigInt(ms);
    }

    // SetAsSmallInt, SetAsInteger, SetAsBigInt.
    static void WriteIntegral(TORXValue& v, Writer w, std::int64_t n) {
        // The flag is cleared before the rule is looked up, so it stays cleared when the
        // conversion then fails.
        v.SetNullFlag(false);
        // The number's text is made only where it is stored or may be
        // reported: fixed-width and temporal values take the number itself.
        switch (WriteRule(v, w)) {
            case TX: v.SetRawString(Int64ToText(n)); return;
            case FB:
                // The casts lose nothing, because the width belongs to the writer and each writer
                // passes a number of its own width.
                switch (kWriters[w].width) {
                    case 2: WriteFixed(v, static_cast<std::int16_t>(n)); return;
                    case 4: WriteFixed(v, static_cast<std::int32_t>(n)); return;
                    default: WriteFixed(v, n); return;
                }
            case NM:
                // An integer kind that holds the number takes it as it is;
                // the others (and an overflow, with its message) go through
                // the number's conversion.
                switch (KindOf(v)) {
                    case vkSmallInt:
                        if (n >= -32768 && n <= 32767) {
                            v.SetRawSmallInt(static_cast<std::int16_t>(n));
                            return;
                        }
                        break;
                    case vkInteger:
                        if (FitsInteger(n)) {
                            v.SetRawInteger(static_cast<std::int32_t>(n));
                            return;
                        }
                        break;
                    case vkBigInt: v.SetRawBigInt(n); return;
                    default: break;
                }
                // Boolean, Float and Decimal targets arrive here, as do numbers too large for
                // their integer kind. For those, StoreNumber repeats the range test and raises the
                // error with the text.
                StoreNumber(v, {Number::Int, n}, Int64ToText(n));
                return;
            case SP:
                switch (KindOf(v)) {
                    // The table leads to Date and Time only from SetAsInteger and to Timestamp
                    // only from SetAsBigInt, so the cast below keeps the whole number. It is
                    // stored as the raw day, time or timestamp value without a check of its range.
                    case vkDate:
                    case vkTime: v.SetRawInteger(static_cast<std::int32_t>(n)); return;
                    case vkTimestamp: v.SetRawBigInt(n); return;
                    default: StoreIntervalCount(v, n, Int64ToText(n)); return;
                }
            default: v.FailConversion(Int64ToText(n), true);
        }
    }

    // SetAsBoolean, SetAsDecimal, SetAsFloat.
    static void WriteNumber(TORXValue& v, Writer w, const Number& n, const std::string& text) {
        // As in WriteIntegral, the null flag is already cleared when the rule is chosen.
        v.SetNullFlag(false);
        switch (WriteRule(v, w)) {
            case TX: v.SetRawString(text); return;
            case FB:
                // Each writer fills the member that is taken here: i for Boolean and Decimal, f
                // for Float. A Decimal thus puts its scaled integer into the eight bytes.
                if (w == wrBoolean) WriteFixed(v, static_cast<std::uint8_t>(n.i != 0));
                else if (w == wrFloat) WriteFixed(v, n.f);
                else WriteFixed(v, n.i);
                return;
            case NM: StoreNumber(v, n, text); return;
            default: v.FailConversion(text, true);
        }
    }

    // SetAsDate, SetAsTime, SetAsTimestamp, SetAsYearMonthInterval,
    // SetAsDayTimeInterval: the special rule stores into the matching kinds.
    static void WriteTemporal(TORXValue& v, Writer w, std::int64_t x, const std::string& text) {
        v.SetNullFlag(false);
        switch (WriteRule(v, w)) {
            case TX: v.SetRawString(text); return;
            case FB:
                // Dates, times and year-month intervals have a width of 4 and came in as 32-bit
                // numbers, so the cast gives them back unchanged.
                if (kWriters[w].width == 4) WriteFixed(v, static_cast<std::int32_t>(x));
                else WriteFixed(v, x);
                return;
            // Leaves the rule switch; the target is then known to be a temporal kind that this
            // writer accepts.
            case SP: break;
            default: v.FailConversion(text, true);
        }
        const ValueKind k = KindOf(v);
        switch (w) {
            case wrDate:
                if (k == vkDate) v.SetRawInteger(static_cast<std::int32_t>(x));
                else v.SetRawBigInt(DateToTimestamp(static_cast<std::int32_t>(x)));
                return;
            case wrTime:
                if (k == vkTime) v.SetRawInteger(static_cast<std::int32_t>(x));
                else v.SetRawBigInt(DateToTimestamp(CurrentDate(false)) + x);
                return;
            case wrTimestamp:
                // A narrower target takes its part of the timestamp and the other part is dropped.
                if (k == vkDate) v.SetRawInteger(TimestampDatePart(x));
                else if (k == vkTime) v.SetRawInteger(TimestampTimePart(x));
                else v.SetRawBigInt(x);
                return;
            case wrYearMonth: v.SetRawInteger(static_cast<std::int32_t>(x)); return;
            // Only a day-time interval is left here, written into a value of the same kind, so the
            // milliseconds are stored unchanged.
            default: v.SetRawBigInt(x); return;
        }
    }
};

// ---------------------------------------------------------------------------
// Readers

std::string TORXValue::GetAsString() const {
    // The text forms made here also serve as the offending text in read errors, through ReadText.
    switch (KindOf(*this)) {
        case vkNone: FailConversion(std::string(), false);
        case vkText: return std::string(GetRawStringBuffer());
        case vkVarBytes:
        case vkFixedBytes:
        case vkBlob: {
            const auto b = GetRawBytesBuffer();
            // Byte values are shown as hexadecimal digits, the form SetAsString parses back for
            // the same kinds.
            return BytesToHex(b.data(), b.size());
        }
        case vkBoolean: return BooleanToText(GetRawBoolean());
        case vkSmallInt: return IntegerToText(GetRawSmallInt());
        case vkInteger: return IntegerToText(GetRawInteger());
        case vkBigInt: return Int64ToText(GetRawBigInt());
        case vkFloat: return FloatToText(GetRawFloat());
        case vkDecimal: return DecimalToText(0, GetRawDecimal());
        case vkDate: return DateToText(GetRawInteger());
        case vkTime: return TimeToText(GetRawInteger(), true);
        case vkTimestamp: return TimestampToText(GetRawBigInt(), true);
        // The subtype serves as the interval's qualifier and decides which fields the text shows.
        // The two interval functions take it in opposite argument positions.
        case vkYearMonth: return YearMonthIntervalToText(GetRawInteger(), sub_type_);
        case vkDayTime: return DayTimeIntervalToText(sub_type_, GetRawBigInt());
        // This is the number of kinds, not a kind; it leaves the switch for the error below.
        case vkKindCount: break;
    }
    FailConversion(std::string(), false);
}

TORXBytes TORXValue::GetAsBytes() const {
    // The size follows from the argument's type, so the raw getter chosen below decides the
    // length: an Integer of 1 gives 01 00 00 00 and a SmallInt of 1 gives 01 00. SetAsBytes reads
    // the same layout back.
    auto le = [](auto x) {
        TORXBytes b(sizeof x);
        StoreLE(b.data(), x);
        return b;
    };
    switch (KindOf(*this)) {
        case vkText: {
            // Characters are copied as they are, without a length prefix or a terminator.
            const std::string_view t = GetRawStringBuffer();
            return TORXBytes(t.begin(), t.end());
        }
        case vkVarBytes:
        case vkFixedBytes:
        case vkBlob: {
            const auto b = GetRawBytesBuffer();
            return TORXBytes(b.begin(), b.end());
        }
        case vkBoolean: return TORXBytes{static_cast<std::uint8_t>(GetRawBoolean() ? 1 : 0)};
        case vkSmallInt: return le(GetRawSmallInt());
        case vkInteger:
        case vkDate:
        case vkTime:
        case vkYearMonth: return le(GetRawInteger());
        case vkBigInt:
        case vkTimestamp:
        case vkDayTime: return le(GetRawBigInt());
        case vkFloat: return le(GetRawFloat());
        case vkDecimal: return le(GetRawDecimal());
        default: FailConversion(std::string(), false);
    }
}

TORXMemoryStream* TORXValue::GetAsStream() const {
    // There is no conversion into a stream: other types raise the error. A large object hands out
    // its own live stream, not a copy.
    if (data_type_ != dtLOB) ValueConvert::FailRead(*this);
    return GetDataStream();
}

bool TORXValue::GetAsBoolean() const {
    const ValueKind k = KindOf(*this);
    switch (ValueConvert::ReadRule(*this, rdBoolean, k)) {
        case TX: return ValueConvert::ParseOwnText<bool>(*this, TextToBoolean);
        case FB: return ValueConvert::ReadFixed<std::uint8_t>(*this) != 0;
        case NM: {
            const Number n = ValueConvert::ReadNumber(*this, k);
            // Any nonzero number is true, and a Decimal is tested in its scaled form, so 0.5
            // (5,000) is true rather than truncated to 0.
            return n.kind == Number::Flt ? n.f != 0.0 : n.i != 0;
        }
        default: ValueConvert::FailRead(*this);
    }
}

std::int16_t TORXValue::GetAsSmallInt() const {
    // ReadIntegral has already enforced the bounds, so the cast cannot change the number.
    return static_cast<std::int16_t>(ValueConvert::ReadIntegral(*this, rdSmallInt, -32768, 32767));
}

std::int32_t TORXValue::GetAsInteger() const {
    return static_cast<std::int32_t>(
        ValueConvert::ReadIntegral(*this, rdInteger, std::numeric_limits<std::int32_t>::min(),
                                   std::numeric_limits<std::int32_t>::max()));
}

std::int64_t TORXValue::GetAsBigInt() const {
    // The bounds are ignored for rdBigInt, which accepts the full 64-bit range.
    return ValueConvert::ReadIntegral(*this, rdBigInt, 0, 0);
}

std::int64_t TORXValue::GetAsDecimal() const {
    const ValueKind k = KindOf(*this);
    switch (ValueConvert::ReadRule(*this, rdDecimal, k)) {
        case TX: return ValueConvert::ParseOwnText<std::int64_t>(*this, TextToDecimal);
        // The eight bytes are taken as an integer that is already scaled, so 10,000 in them means
        // 1.
        case FB: return ValueConvert::ReadFixed<std::int64_t>(*this);
        case NM: {
            const Number n = ValueConvert::ReadNumber(*this, k);
            // A Float is rounded to four decimals, a Decimal passes unchanged and an integer is
            // multiplied by the scale. The first and last raise an error when the result exceeds
            // 64 bits.
            if (n.kind == Number::Flt) return FloatToDecimal(n.f);
            return n.kind == Number::Dec ? n.i : IntegerToDecimal(n.i);
        }
        default: ValueConvert::FailRead(*this);
    }
}

double TORXValue::GetAsFloat() const {
    const ValueKind k = KindOf(*this);
    switch (ValueConvert::ReadRule(*this, rdFloat, k)) {
        case TX: return ValueConvert::ParseOwnText<double>(*this, TextToFloat);
        case FB: return ValueConvert::ReadFixed<double>(*this);
        case NM: {
            const Number n = ValueConvert::ReadNumber(*this, k);
            if (n.kind == Number::Flt) return n.f;
            // A double holds 53 significant bits, so large BigInt and Decimal values come out as
            // the nearest double.
            return n.kind == Number::Dec ? static_cast<double>(n.i) / kScale
                                         : static_cast<double>(n.i);
        }
        default: ValueConvert::FailRead(*this);
    }
}

std::int32_t TORXValue::GetAsDate() const {
    switch (ValueConvert::ReadRule(*this, rdDate, KindOf(*this))) {
        case TX: return ValueConvert::ParseOwnText<std::int32_t>(*this, TextToDate);
        case FB: return ValueConvert::ReadFixed<std::int32_t>(*this);
        case NM: return GetRawInteger();
        // The one SP cell of this reader is Timestamp, of which the date part is kept.
        case SP: return TimestampDatePart(GetRawBigInt());
        default: ValueConvert::FailRead(*this);
    }
}

std::int32_t TORXValue::GetAsTime() const {
    switch (ValueConvert::ReadRule(*this, rdTime, KindOf(*this))) {
        case TX: return ValueConvert::ParseOwnText<std::int32_t>(*this, TextToTime);
        case FB: return ValueConvert::ReadFixed<std::int32_t>(*this);
        case NM: return GetRawInteger();
        // Takes the time part of a Timestamp and drops its date.
        case SP: return TimestampTimePart(GetRawBigInt());
        default: ValueConvert::FailRead(*this);
    }
}

std::int64_t TORXValue::GetAsTimestamp() const {
    const ValueKind k = KindOf(*this);
    switch (ValueConvert::ReadRule(*this, rdTimestamp, k)) {
        case TX: return ValueConvert::ParseOwnText<std::int64_t>(*this, TextToTimestamp);
        case FB: return ValueConvert::ReadFixed<std::int64_t>(*this);
        // A Time is widened as it stands, with no date added. This differs from SetAsTime, which
        // adds the current date when it writes into a Timestamp.
        case NM: return k == vkTime ? GetRawInteger() : GetRawBigInt();
        case SP: return DateToTimestamp(GetRawInteger());
        default: ValueConvert::FailRead(*this);
    }
}

double TORXValue::GetAsDateTime() const {
    const ValueKind k = KindOf(*this);
    switch (ValueConvert::ReadRule(*this, rdDateTime, k)) {
        case TX:
        // The Timestamp row has the same width and the same rules for text and byte values, so
        // GetAsTimestamp parses or loads them and just the last step is done here.
        case FB: return TimestampToOleDate(GetAsTimestamp());
        case SP:
            // Date, Time and Timestamp share the SP rule, but their raw integers differ in width
            // and meaning, so each needs its own function.
            if (k == vkDate) return DateToOleDate(GetRawInteger());
            if (k == vkTime) return TimeToOleDate(GetRawInteger());
            return TimestampToOleDate(GetRawBigInt());
        default: ValueConvert::FailRead(*this);
    }
}

std::int32_t TORXValue::GetAsYearMonthInterval() const {
    switch (ValueConvert::ReadRule(*this, rdYearMonth, KindOf(*this))) {
        // Text is always read as years to months here; GetAsYearMonthIntervalFor lets the caller
        // choose the qualifier.
        case TX: return ValueConvert::ParseOwnText<std::int32_t>(*this, YearMonthParser(iqYearToMonth));
        case FB: return ValueConvert::ReadFixed<std::int32_t>(*this);
        case NM: return GetRawInteger();
        // A plain number counts months. Going through GetAsInteger truncates fractions and applies
        // the Int32 range check.
        case SP: return GetAsInteger();
        default: ValueConvert::FailRead(*this);
    }
}

std::int64_t TORXValue::GetAsDayTimeInterval() const {
    switch (ValueConvert::ReadRule(*this, rdDayTime, KindOf(*this))) {
        case TX: return ValueConvert::ParseOwnText<std::int64_t>(*this, DayTimeParser(kDayToMSecond));
        case FB: return ValueConvert::ReadFixed<std::int64_t>(*this);
        case NM: return GetRawBigInt();
        // A plain number counts days. It is widened before the multiplication because 30 days are
        // already 2,592,000,000 milliseconds, too many for 32 bits.
        case SP: return static_cast<std::int64_t>(GetAsInteger()) * kMSecsPerDay;
        default: ValueConvert::FailRead(*this);
    }
}

std::int32_t TORXValue::GetAsYearMonthIntervalFor(std::int32_t qualifier) const {
    const ValueKind k = KindOf(*this);
    switch (ValueConvert::ReadRule(*this, rdYearMonth, k)) {
        case TX: return ValueConvert::ParseOwnText<std::int32_t>(*this, YearMonthParser(qualifier));
        case FB:
        case NM: {
            const std::int32_t months =
                k == vkYearMonth ? GetRawInteger() : ValueConvert::ReadFixed<std::int32_t>(*this);
            TORXYearMonthFields f;
            // Splitting by the qualifier and joining again reduces the months to what that
            // qualifier's fields express.
            SplitYearMonthInterval(months, qualifier, f);
            return JoinYearMonthInterval(f);
        }
        case SP: {
            if (qualifier == iqMonth) return GetAsInteger();
            // A number can count years or months; a qualifier covering both gives it no unit.
            if (qualifier != iqYear) ValueConvert::FailRead(*this);
            const std::int64_t months = static_cast<std::int64_t>(GetAsInteger()) * 12;
            // The product was formed in 64 bits so that it can be tested here: 178,956,970 years
            // give 2,147,483,640 months and fit, one year more does not.
            if (!FitsInteger(months)) FailOutOfRange(ValueConvert::ReadText(*this), false);
            return static_cast<std::int32_t>(months);
        }
        default: ValueConvert::FailRead(*this);
    }
}

std::int64_t TORXValue::GetAsDayTimeIntervalFor(std::int32_t qualifier) const {
    const ValueKind k = KindOf(*this);
    switch (ValueConvert::ReadRule(*this, rdDayTime, k)) {
        case TX: return ValueConvert::ParseOwnText<std::int64_t>(*this, DayTimeParser(qualifier));
        case FB:
        case NM: {
            const std::int64_t ms =
                k == vkDayTime ? GetRawBigInt() : ValueConvert::ReadFixed<std::int64_t>(*this);
            TORXDayTimeFields f;
            SplitDayTimeInterval(ms, qualifier, f);
            return JoinDayTimeInterval(f);
        }
        case SP: {
            const std::int64_t unit = DayTimeUnit(qualifier);
            // A qualifier of several fields does not say what the number counts, so the read
            // fails.
            if (unit == 0) ValueConvert::FailRead(*this);
            // Days are read with the Int32 range check, matching the limit StoreIntervalCount sets
            // when it writes them. Smaller units may use all 64 bits.
            const std::int64_t n = qualifier == iqDay ? GetAsInteger() : GetAsBigInt();
            std::int64_t ms;
            // With iqHour a value of 2 gives 7,200,000 milliseconds; a product beyond 64 bits is a
            // range error.
            if (!MultiplyChecked(n, unit, ms))
                FailOutOfRange(ValueConvert::ReadText(*this), false);
            return ms;
        }
        default: ValueConvert::FailRead(*this);
    }
}

// ---------------------------------------------------------------------------
// Writers

void TORXValue::SetAsString(std::string_view text) {
    // Done before parsing, so a text that fails to parse still leaves the null flag cleared.
    SetNullFlag(false);
    // The text read by a reader of the engine forms; a failed parse raises
    // the conversion error naming the text.
    auto parse = [&]<class T>(auto reader, T x) {
        // The argument x fixes the type the reader fills, which is why the calls below pass a
        // typed zero. The calls run before the raw setter, so a failed parse leaves the stored
        // data alone.
        if (!reader(text, x)) FailConversion(std::string(text), true);
        return x;
    };
    switch (KindOf(*this)) {
        case vkText: SetRawString(text); return;
        case vkVarBytes:
        case vkFixedBytes:
        case vkBlob: {
            // A member buffer is reused so that its storage can serve later calls. It is emptied
            // first, and the value is written only after the whole text has been decoded.
            TORXBytes& bytes = work_bytes_[1];
            bytes.clear();
            if (!HexToBytes(text, bytes)) FailConversion(std::string(text), true);
            SetRawBytes(bytes);
            return;
        }
        case vkBoolean: SetRawBoolean(parse(TextToBoolean, false)); return;
        case vkSmallInt:
        case vkInteger: {
            // Both kinds are parsed as 64 bits, so that "40000" written to a SmallInt is reported
            // as out of range and not as unreadable. An Integer accepts it.
            const std::int64_t x = parse(TextToInt64Checked, std::int64_t{0});
            const bool small = data_type_ == dtSmallInt;
            if (small ? (x < -32768 || x > 32767) : !FitsInteger(x))
                FailOutOfRange(std::string(text), true);
            if (small) SetRawSmallInt(static_cast<std::int16_t>(x));
            else SetRawInteger(static_cast<std::int32_t>(x));
            return;
        }
        case vkBigInt: SetRawBigInt(parse(TextToInt64Checked, std::int64_t{0})); return;
        case vkFloat: SetRawFloat(parse(TextToFloat, 0.0)); return;
        case vkDecimal:
            // The parsed number is rounded to the value's own scale, as in StoreNumber and
            // SetAsBytes.
            SetRawDecimal(RoundDecimal(scale_, parse(TextToDecimal, std::int64_t{0})));
            return;
        case vkDate: SetRawInteger(parse(TextToDate, std::int32_t{0})); return;
        case vkTime: SetRawInteger(parse(TextToTime, std::int32_t{0})); return;
        case vkTimestamp: SetRawBigInt(parse(TextToTimestamp, std::int64_t{0})); return;
        case vkYearMonth:
            // The text must fit the value's own qualifier, kept in its subtype, and not the
            // general years-to-months form of GetAsYearMonthInterval.
            SetRawInteger(parse(YearMonthParser(sub_type_), std::int32_t{0}));
            return;
        case vkDayTime: SetRawBigInt(parse(DayTimeParser(sub_type_), std::int64_t{0})); return;
        default: FailConversion(std::string(text), true);
    }
}

void TORXValue::SetAsBytes(std::span<const std::uint8_t> bytes) {
    SetNullFlag(false);
    const ValueKind k = KindOf(*this);
    // Every fixed-size type takes the first bytes of the array; a shorter
    // array is a conversion error, never a read past its end.
    auto need = [&](std::size_t n) {
        // The test has to come before the load in each case below. An untyped value fails whatever
        // the length, and the error shows the bytes in hexadecimal.
        if (bytes.size() < n || k == vkNone) FailConversion(BytesToHex(bytes.data(), bytes.size()), true);
    };
    switch (k) {
        // The bytes are taken as characters without conversion, but the text rules for padding,
        // prefix and truncation still apply.
        case vkText: SetRawString(BytesAsText(bytes)); return;
        case vkVarBytes:
        case vkFixedBytes:
        case vkBlob: SetRawBytes(bytes); return;
        case vkBoolean: need(1); SetRawBoolean(bytes[0] != 0); return;
        // Bytes beyond the needed width are ignored: from 01 00 FF a SmallInt takes 1.
        case vkSmallInt: need(2); SetRawSmallInt(LoadLE<std::int16_t>(bytes.data())); return;
        case vkInteger:
        case vkDate:
        case vkTime:
        case vkYearMonth: need(4); SetRawInteger(LoadLE<std::int32_t>(bytes.data())); return;
        case vkBigInt:
        case vkTimestamp:
        case vkDayTime: need(8); SetRawBigInt(LoadLE<std::int64_t>(bytes.data())); return;
        case vkFloat: need(8); SetRawFloat(LoadLE<double>(bytes.data())); return;
        case vkDecimal:
            need(8);
            // The bytes hold the scaled integer, which is still rounded to the value's scale, so
            // the bytes read back can differ from those written.
            SetRawDecimal(RoundDecimal(scale_, LoadLE<std::int64_t>(bytes.data())));
            return;
        // No type is left that can take bytes. Asking for the largest possible size makes the
        // check fail and raises the conversion error.
        default: need(std::numeric_limits<std::size_t>::max());
    }
}

void TORXValue::SetAsBoolean(bool value) {
    // Both members are filled, but the kind is Int, so numeric targets are stored from i as 1 or
    // 0.
    ValueConvert::WriteNumber(*this, wrBoolean, {Number::Int, value ? 1 : 0, value ? 1.0 : 0.0},
                              BooleanToText(value));
}

void TORXValue::SetAsSmallInt(std::int16_t value) {
    // The number is widened to 64 bits, and the Writer argument keeps its original width for
    // Byte(n) targets.
    ValueConvert::WriteIntegral(*this, wrSmallInt, value);
}

void TORXValue::SetAsInteger(std::int32_t value) {
    ValueConvert::WriteIntegral(*this, wrInteger, value);
}

void TORXValue::SetAsBigInt(std::int64_t value) {
    ValueConvert::WriteIntegral(*this, wrBigInt, value);
}

void TORXValue::SetAsDecimal(std::int64_t scaled) {
    // The text is made up front, since it may be stored in a text value or named in an error.
    ValueConvert::WriteNumber(*this, wrDecimal, {Number::Dec, scaled}, DecimalToText(0, scaled));
}

void TORXValue::SetAsFloat(double value) {
    ValueConvert::WriteNumber(*this, wrFloat, {Number::Flt, 0, value}, FloatToText(value));
}

void TORXValue::SetAsDate(std::int32_t date) {
    ValueConvert::WriteTemporal(*this, wrDate, date, DateToText(date));
}

void TORXValue::SetAsTime(std::int32_t time) {
    ValueConvert::WriteTemporal(*this, wrTime, time, TimeToText(time, true));
}

void TORXValue::SetAsTimestamp(std::int64_t timestamp) {
    ValueConvert::WriteTemporal(*this, wrTimestamp, timestamp, TimestampToText(timestamp, true));
}

void TORXValue::SetAsDateTime(double ole_date) {
    // The number is cut down to a date or a time before storing when the value can hold nothing
    // more. Other types, text included, receive the full timestamp form.
    if (data_type_ == dtDate) SetAsDate(OleDateToDate(ole_date));
    else if (data_type_ == dtTime) SetAsTime(OleDateToTime(ole_date));
    else SetAsTimestamp(OleDateToTimestamp(ole_date));
}

void TORXValue::SetAsYearMonthInterval(std::int32_t months) {
    ValueConvert::WriteTemporal(*this, wrYearMonth, months,
                                YearMonthIntervalToText(months, iqYearToMonth));
}

void TORXValue::SetAsDayTimeInterval(std::int64_t milliseconds) {
    ValueConvert::WriteTemporal(
        *this, wrDayTime, milliseconds,
        DayTimeIntervalToText(kDayToMSecond, milliseconds));
}

void TORXValue::SetAsYearMonthIntervalFrom(std::int32_t months, std::int32_t qualifier) {
    SetNullFlag(false);
    // Made with the source qualifier; it is both what a text value stores and what the final error
    // names.
    const std::string text = YearMonthIntervalToText(months, qualifier);
    switch (ValueConvert::WriteRule(*this, wrYearMonthFrom)) {
        case TX: SetRawString(text); return;
        case FB: ValueConvert::WriteFixed(*this, months); return;
        case SP: SetRawInteger(months); return;  // the months as they are
        case NM:
            // A number counts the source qualifier's unit.
            if (qualifier == iqMonth) {
                // Writing goes on through SetAsInteger, which applies the rules and range checks
                // of the actual numeric kind.
                SetAsInteger(months);
                return;
            }
            if (qualifier == iqYear) {
                // Whole years only: 30 months give 2, and the remaining 6 months are dropped.
                SetAsInteger(months / 12);
                return;
            }
            // A qualifier covering both years and months cannot become one number, so it ends in
            // the conversion error below.
            break;
        default: break;
    }
    FailConversion(text, true);
}

// The qualifier comes first here, whereas SetAsYearMonthIntervalFrom takes it last.
void TORXValue::SetAsDayTimeIntervalFrom(std::int32_t qualifier, std::int64_t milliseconds) {
    SetNullFlag(false);
    const std::string text = DayTimeIntervalToText(qualifier, milliseconds);
    switch (ValueConvert::WriteRule(*this, wrDayTimeFrom)) {
        case TX: SetRawString(text); return;
        case FB: ValueConvert::WriteFixed(*this, milliseconds); return;
        case SP: SetRawBigInt(milliseconds); return;  // the milliseconds as they are
        case NM: {
            // A number takes the one field of a single-field qualifier.
            if (DayTimeUnit(qualifier) == 0) break;
            TORXDayTimeFields f;
            // Split by a single-field qualifier, the interval is represented by that one field,
            // which the switch below picks.
            SplitDayTimeInterval(milliseconds, qualifier, f);
            switch (qualifier) {
                case iqMSecond: SetAsBigInt(f.MSeconds); return;
                case iqSecond: SetAsBigInt(f.Seconds); return;
                case iqMinute: SetAsBigInt(f.Minutes); return;
                case iqHour: SetAsBigInt(f.Hours); return;
                // Only iqDay is left, since the unit test above let no other qualifier through.
                // The nested writer then converts to the value's numeric kind with its own checks.
                default: SetAsInteger(f.Days); return;
            }
        }
        default: break;
    }
    // The rejected kinds and the qualifiers without a single unit both end here.
    FailConversion(text, true);
}

}  // namespace halvo
