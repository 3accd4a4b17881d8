// Typed values: the conversion matrix, errors, comparison, stream form,
// record buffers, variants, contained and reference values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include "orxcommon_stream.h"
#include "orxvalue_test_util.h"
#include "orxdatetime.h"
#include "orxmath.h"
#include "orxvalue.h"

using namespace halvo;
using halvo::testing::Hex;
using halvo::testing::StreamHex;

namespace {

// Describes one value for Make. Members are filled by position, so {dtInteger} is enough for a
// plain type while {dtDecimal, 0, 0, 4} has to pass zeros to reach the scale. For interval types,
// sub carries the qualifier, such as iqYear or iqDay | iqHour.
struct Desc {
    std::int32_t type;
    std::int32_t sub = 0;
    std::int32_t length = 0;
    std::int32_t scale = 0;
    std::int32_t collation = 0;
};

// Builds a value that is still NULL, owned by the caller. The type goes in first because the later
// setters judge their argument by it: a collation given to an Integer reads back as 0, and a scale
// of 7 on a Decimal is not taken.
std::unique_ptr<TORXContainedValue> Make(const Desc& d) {
    auto v = std::make_unique<TORXContainedValue>();
    v->SetDataType(d.type);
    v->SetSubType(d.sub);
    // Zero stands for no declared length, and the setter is then left alone so that the sub type's
    // own length stands: a value made from {dtChar, stGUID} reports 38.
    if (d.length != 0) v->SetDataLength(d.length);
    v->SetScale(d.scale);
    v->SetCollation(d.collation);
    return v;
}

// A contained value that checks its declared length (as casts and
// parameter values do).
class CheckingValue : public TORXContainedValue {
public:
    // Turns on the rule that a text or byte string longer than the declared length raises an
    // error, or is cut once SetRaiseOnTruncation(false) was called. A plain TORXContainedValue of
    // length 5 keeps all of "abcdef".
    bool ChecksDeclaredLength() const override { return true; }
};


// The text of a value with control characters shown as <NN>.
std::string Show(const TORXValue& v) {
    std::string out;
    for (const char c : v.GetAsString()) {
        // Where char is signed, a byte such as 0x80 is -128 and would pass the test below as a
        // control character. The unsigned copy is 128 and is appended as it is.
        const auto u = static_cast<unsigned char>(c);
        if (u < 32) {
            // Hex takes a range of bytes, here one byte long. VarByte 01 02 assigned to Char(4)
            // therefore shows as "<01><02>" followed by the two padding blanks.
            out += "<" + Hex({&u, 1}) + ">";
        } else {
            out += c;
        }
    }
    return out;
}

// "!conv", "!range", "!trunc" for error 1011, "!fp" for the invalid floating
// operation, the message otherwise; empty when nothing was raised.
std::string ErrorKind(const std::function<void()>& f) {
    // Runs f and turns its outcome into text, so one string comparison covers both results and
    // errors. Exception types other than the two caught here pass through and fail the calling
    // test.
    try {
        f();
    } catch (const EORXException& e) {
        // An error with another code is reported by its number, which keeps it from matching one
        // of the "!" kinds even if its wording is similar.
        if (e.ErrorCode() != errc::Value) return "code " + std::to_string(e.ErrorCode());
        const std::string& m = e.ErrorMessage();
        // Conversion, range and truncation errors share one error code, so a fragment of the
        // message tells them apart. Rewording those messages in the library breaks the
        // expectations built on these marks.
        if (m.find("A conversion error occurred") != std::string::npos) return "!conv";
        if (m.find("out of the range") != std::string::npos) return "!range";
        if (m.find("truncation") != std::string::npos) return "!trunc";
        return m;
    } catch (const EORXInvalidOperation&) {
        // Raised for numbers that leave the 64-bit range on the way to a BigInt or Decimal, for
        // example 1e300 read as a BigInt. The same number read as an Integer gives "!range"
        // instead.
        return "!fp";
    }
    return {};
}

// Returns the whole message whatever the error code, for tests that check which value the message
// quotes. It has no handler for EORXInvalidOperation, so cases expecting that error go through
// ErrorKind.
std::string ErrorMessage(const std::function<void()>& f) {
    try {
        f();
    } catch (const EORXException& e) {
        return e.ErrorMessage();
    }
    // Reached when f raised nothing. The callers expect a non-empty message, so a missing error
    // shows up as a failed comparison.
    return {};
}

// Pins the wall clock for the lifetime of the object. It is needed where a Time becomes a
// Timestamp, since the date part then comes from the clock. The clock is set through a free
// function, so the destructor takes the fixed one out again before other tests run.
class FixedClock {
public:
    FixedClock() {
        // The bool argument is ignored, so both variants of the call see the same moment. The hour
        // 8 differs from the 10:30:15 of the Time source, so an expected "2025-06-15
        // 10:30:15.0250" proves that the date alone is taken from here.
        SetWallClock([](bool) { return TORXTimestampFields{2025, 6, 15, 8, 0, 0, 0}; });
    }
    ~FixedClock() { SetWallClock({}); }
};

// ---------------------------------------------------------------------------
// The conversion matrix: every source kind assigned into every target kind.

const Desc kKinds[] = {
    {dtChar},                    // 0 VarChar
    {dtChar, stFixed, 4},        // 1 Char(4)
    {dtLOB, stCLOB},             // 2 CLOB
    {dtBytes},                   // 3 VarByte
    {dtBytes, stFixed, 4},       // 4 Byte(4)
    {dtLOB},                     // 5 BLOB
    {dtBoolean},                 // 6
    {dtSmallInt},                // 7
    {dtInteger},                 // 8
    {dtBigInt},                  // 9
    {dtFloat},                   // 10
    {dtDecimal, 0, 0, 4},        // 11 Decimal, scale 4 as a source
    {dtDate},                    // 12
    {dtTime},                    // 13
    {dtTimestamp},               // 14
    {dtYearMonth, iqYearToMonth},                          // 15
    {dtDayTime, iqDay | iqHour | iqMinute | iqSecond},     // 16 Day To Second
};
// The entries of kKinds, the cases of FillSource and both dimensions of kMatrix share one
// numbering. A new kind needs an entry at the same index in each of them. A row of kMatrix with
// too few cells still compiles and leaves null pointers at its end, so count the cells when adding
// a column.
constexpr int kKindCount = 17;

// Gives the value at index kind of kKinds its sample content. The samples are picked so that
// conversions differ visibly. An index without a case leaves the value NULL, and the switch has no
// default to report it.
void FillSource(TORXValue& v, int kind) {
    // Two bytes are enough for a SmallInt, low byte first: 0x01 + 0x02 * 256 = 513. They are too
    // few for an Integer, which gives the conversion error in the matrix.
    const std::uint8_t varbyte[] = {0x01, 0x02};
    // Four bytes fill the 32-bit kinds with the number 5: Integer 5, day 5 as the Date 0001-01-05,
    // 5 milliseconds as a Time and 5 months as "0-05". The 64-bit kinds refuse them.
    const std::uint8_t byte4[] = {0x05, 0x00, 0x00, 0x00};
    const std::uint8_t blob[] = {0x41, 0x42};
    switch (kind) {
        case 0: v.SetAsString("1"); break;
        // Char(4) pads this to "1" and three blanks. With the blanks the text no longer converts
        // to a number, but it still reads as the Time 01:00.
        case 1: v.SetAsString("1"); break;
        case 2: v.SetAsString("7"); break;
        case 3: v.SetAsBytes(varbyte); break;
        case 4: v.SetAsBytes(byte4); break;
        case 5: v.SetAsBytes(blob); break;
        case 6: v.SetAsBoolean(true); break;
        // A negative number, because a Boolean target ends up FALSE for it, whereas the positive
        // samples of the other number kinds give TRUE.
        case 7: v.SetAsSmallInt(-3); break;
        // Above 32767, so the SmallInt target reports a range error. Other targets reuse the
        // number: Byte(4) gets its little-endian bytes 70 11 01 00, Date takes it as day 70000,
        // and Time takes it as 70 seconds, 00:01:10.
        case 8: v.SetAsInteger(70000); break;
        // Beyond 32 bits, so SmallInt, Integer and the year-month interval report a range error.
        // As a Timestamp it is day 57 (57 * 86400000 = 4924800000) plus 75200000 ms, which is
        // 0001-02-26 20:53:20.
        case 9: v.SetAsBigInt(5000000000LL); break;
        case 10: v.SetAsFloat(2.75); break;
        // Shows that text is cut while numbers are rounded: Char(4) receives "1.23" from "1.235",
        // and the Decimal target of scale 2 receives 1.24.
        case 11: v.SetAsDecimal(12350); break;  // 1.2350
        case 12: v.SetAsDate(738946); break;    // 2024-03-01
        // The text form writes milliseconds as a fraction of four digits, which is why the matrix
        // shows 250 ms as ".0250".
        case 13: v.SetAsTime(37815250); break;  // 10:30:15.250
        // A Timestamp is the day number times 86400000 plus the milliseconds since midnight, here
        // 37800000 for 10:30.
        case 14: v.SetAsTimestamp(738946LL * 86400000 + 37800000); break;  // 2024-03-01 10:30
        case 15: v.SetAsYearMonthInterval(14); break;
        case 16: v.SetAsDayTimeInterval(90061000); break;  // 1 day 1:01:01
    }
}

// Expected text of the target after Assign, or the error kind. Targets use
// the same descriptors except the Decimal, which has scale 2.
const char* const kMatrix[kKindCount][kKindCount] = {
    // VarChar "1"
    {"1", "1   ", "1", "!conv", "!conv", "!conv", "!conv", "1", "1", "1", "1", "1", "!conv",
     "01:00", "!conv", "!conv", "!conv"},
    // Char(4) "1   "
    {"1   ", "1   ", "1   ", "!conv", "!conv", "!conv", "!conv", "!conv", "!conv", "!conv",
     "!conv", "!conv", "!conv", "01:00", "!conv", "!conv", "!conv"},
    // CLOB "7"
    {"7", "7   ", "7", "!conv", "!conv", "37", "!conv", "7", "7", "7", "7", "7", "!conv", "07:00",
     "!conv", "!conv", "!conv"},
    // VarByte 01 02
    {"<01><02>", "<01><02>  ", "<01><02>", "0102", "01020000", "0102", "TRUE", "513", "!conv",
     "!conv", "!conv", "!conv", "!conv", "!conv", "!conv", "!conv", "!conv"},
    // Byte(4) 05 00 00 00
    {"<05><00><00><00>", "<05><00><00><00>", "<05><00><00><00>", "05000000", "05000000",
     "05000000", "TRUE", "5", "5", "!conv", "!conv", "!conv", "0001-01-05", "00:00:00.0005", "!conv",
     "0-05", "!conv"},
    // BLOB 41 42
    {"AB", "AB  ", "AB", "!conv", "!conv", "4142", "!conv", "!conv", "!conv", "!conv", "!conv",
     "!conv", "!conv", "!conv", "!conv", "!conv", "!conv"},
    // Boolean TRUE
    {"TRUE", "TRUE", "TRUE", "!conv", "!conv", "!conv", "TRUE", "1", "1", "1", "1", "1", "!conv",
     "!conv", "!conv", "!conv", "!conv"},
    // SmallInt -3
    {"-3", "-3  ", "-3", "!conv", "!conv", "!conv", "FALSE", "-3", "-3", "-3", "-3", "-3",
     "!conv", "!conv", "!conv", "!conv", "!conv"},
    // Integer 70000
    {"70000", "7000", "70000", "!conv", "70110100", "!conv", "TRUE", "!range", "70000", "70000",
     "70000", "70000", "0192-08-26", "00:01:10", "!conv", "!conv", "!conv"},
    // BigInt 5000000000
    {"5000000000", "5000", "5000000000", "!conv", "!conv", "!conv", "TRUE", "!range", "!range",
     "5000000000", "5000000000", "5000000000", "!conv", "!conv", "0001-02-26 20:53:20",
     "!range", "!conv"},
    // Float 2.75
    {"2.75", "2.75", "2.75", "!conv", "!conv", "!conv", "TRUE", "2", "2", "2", "2.75", "2.75",
     "!conv", "!conv", "!conv", "!conv", "!conv"},
    // Decimal 1.2350
    {"1.235", "1.23", "1.235", "!conv", "!conv", "!conv", "TRUE", "1", "1", "1", "1.235", "1.24",
     "!conv", "!conv", "!conv", "!conv", "!conv"},
    // Date 2024-03-01
    {"2024-03-01", "2024", "2024-03-01", "!conv", "82460B00", "!conv", "!conv", "!conv", "!conv",
     "!conv", "!conv", "!conv", "2024-03-01", "!conv", "2024-03-01 00:00", "!conv", "!conv"},
    // Time 10:30:15.250
    {"10:30:15.0250", "10:3", "10:30:15.0250", "!conv", "D2034102", "!conv", "!conv", "!conv",
     "!conv", "!conv", "!conv", "!conv", "!conv", "10:30:15.0250", "2025-06-15 10:30:15.0250",
     "!conv", "!conv"},
    // Timestamp 2024-03-01 10:30
    {"2024-03-01 10:30", "2024", "2024-03-01 10:30", "!conv", "!conv", "!conv", "!conv", "!conv",
     "!conv", "!conv", "!conv", "!conv", "2024-03-01", "10:30", "2024-03-01 10:30", "!conv",
     "!conv"},
    // Interval Year To Month, 14 months
    {"1-02", "1-02", "1-02", "!conv", "0E000000", "!conv", "!conv", "!conv", "!conv", "!conv",
     "!conv", "!conv", "!conv", "!conv", "!conv", "1-02", "!conv"},
    // Interval Day To Second, 1 day 1:01:01
    {"1 1:01:01", "1 1:", "1 1:01:01", "!conv", "!conv", "!conv", "!conv", "!conv", "!conv",
     "!conv", "!conv", "!conv", "!conv", "!conv", "!conv", "!conv", "1 1:01:01"},
};

TEST(ValueConversion, EverySourceIntoEveryTarget) {
    // Must live through the whole loop: the cell from Time to Timestamp would otherwise change
    // with the day the test runs.
    FixedClock clock;
    for (int s = 0; s < kKindCount; ++s) {
        auto source = Make(kKinds[s]);
        FillSource(*source, s);
        for (int t = 0; t < kKindCount; ++t) {
            Desc d = kKinds[t];
            // The shared descriptor has scale 4 so that the source keeps 1.2350 unrounded.
            // Changing the copy d leaves that source descriptor intact.
            if (d.type == dtDecimal) d.scale = 2;
            // Each cell gets a new target, so content or a cleared NULL flag left by a failed
            // Assign cannot leak into the next cell. The source is shared by the whole row because
            // Assign leaves it as it was.
            auto target = Make(d);
            std::string got;
            // The read back through Show is inside the lambda too, so an error raised while
            // formatting the target appears in the cell just like one raised by Assign.
            const std::string error = ErrorKind([&] {
                target->Assign(*source);
                got = Show(*target);
            });
            if (!error.empty()) got = error;
            EXPECT_EQ(got, kMatrix[s][t]) << "source " << s << " target " << t;
        }
    }
}

// ---------------------------------------------------------------------------
// Readers and writers

TEST(ValueConversion, NullReadsAsEmptyValue) {
    auto i = Make({dtInteger});
    EXPECT_TRUE(i->IsNull());
    EXPECT_EQ(i->GetAsInteger(), 0);
    auto s = Make({dtChar, 0, 10});
    EXPECT_EQ(s->GetAsString(), "");

    // Setting NULL also drops the number. After the flag is cleared again the value reads 0 and
    // not the earlier 5.
    i->SetAsInteger(5);
    i->SetNull(true);
    EXPECT_TRUE(i->IsNull());
    i->SetNull(false);
    EXPECT_EQ(i->GetAsInteger(), 0);
}

// Integers written into each integer kind: inside its bounds the number is
// stored as it is; one past them the range error names the number.
TEST(ValueConversion, IntegersStoreIntoEachIntegerKindUpToItsBounds) {
    // One integer kind with its inclusive bounds. The name is the type name expected inside the
    // range error, so it has to match the library's wording exactly.
    struct Kind {
        std::int32_t type;
        std::int64_t lo, hi;
        const char* name;
    } kinds[] = {{dtSmallInt, -32768, 32767, "SmallInt"},
                 {dtInteger, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                  "Integer"},
                 {dtBigInt, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                  "BigInt"}};
    for (const Kind& k : kinds) {
        for (std::int64_t n : {k.lo, k.lo + 1, std::int64_t{-1}, std::int64_t{0}, std::int64_t{7}, k.hi}) {
            auto v = Make({k.type});
            v->SetAsBigInt(n);
            EXPECT_FALSE(v->IsNull());
            EXPECT_EQ(v->GetAsBigInt(), n) << k.name;
            // The same number is also written through the 32-bit setter, but just where it fits.
            // Without this check the cast would change the number, for example the bounds of
            // BigInt, and the comparison below would fail for the wrong reason.
            if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) {
                auto w = Make({k.type});
                w->SetAsInteger(static_cast<std::int32_t>(n));
                EXPECT_EQ(w->GetAsBigInt(), n) << k.name;
            }
        }
        // The bounds of BigInt are those of int64 itself, so computing lo - 1 or hi + 1 below
        // would overflow. No 64-bit argument lies outside the type anyway.
        if (k.type == dtBigInt) continue;
        // The nearest numbers outside the range, -32769 and 32768 for SmallInt. Testing right at
        // the edge catches a comparison that is off by one.
        for (std::int64_t n : {k.lo - 1, k.hi + 1}) {
            auto v = Make({k.type});
            EXPECT_EQ(ErrorMessage([&] { v->SetAsBigInt(n); }),
                      "An error occurred with the value " + std::to_string(n) +
                          " (The value is out of the range of permissible values for the " + k.name + " type)");
        }
    }
}

TEST(ValueConversion, RangeErrorsNameTheOffendingText) {
    auto small = Make({dtSmallInt});
    EXPECT_EQ(ErrorMessage([&] { small->SetAsInteger(70000); }),
              "An error occurred with the value 70000 (The value is out of the range of "
              "permissible values for the SmallInt type)");
    EXPECT_EQ(ErrorMessage([&] { small->SetAsInteger(32768); }),
              "An error occurred with the value 32768 (The value is out of the range of "
              "permissible values for the SmallInt type)");
    // A number given as text takes the same bounds check after parsing, and the message quotes the
    // text.
    EXPECT_EQ(ErrorMessage([&] { small->SetAsString("40000"); }),
              "An error occurred with the value 40000 (The value is out of the range of "
              "permissible values for the SmallInt type)");
    EXPECT_FALSE(small->IsNull());  // a writer has cleared the NULL flag

    auto f = Make({dtFloat});
    // The fraction is dropped before the bounds are checked. 32767.9 becomes 32767 and fits, and
    // -32768.9 becomes -32768 and fits.
    f->SetAsFloat(32767.9);
    EXPECT_EQ(f->GetAsSmallInt(), 32767);
    f->SetAsFloat(-32768.9);
    EXPECT_EQ(f->GetAsSmallInt(), -32768);
    f->SetAsFloat(32768.0);
    // Here a reader fails and not a writer, and the message names the type of the value being
    // read, Float, instead of the SmallInt asked for.
    EXPECT_EQ(ErrorMessage([&] { f->GetAsSmallInt(); }),
              "An error occurred with the value 32768 (The value is out of the range of "
              "permissible values for the Float type)");

}

TEST(ValueConversion, EdgeCasesOfReadersAndWriters) {
    auto i = Make({dtInteger});
    auto b = Make({dtBoolean});
    // Writing and reading treat negative numbers differently. -5 written into a Boolean is stored
    // as FALSE, while an Integer holding -5 reads as TRUE.
    b->SetAsInteger(-5);
    EXPECT_FALSE(b->GetAsBoolean());
    i->SetAsInteger(-5);
    EXPECT_TRUE(i->GetAsBoolean());

    auto vb = Make({dtBytes});
    const std::uint8_t bytes[] = {0x0A, 0xFF};
    vb->SetAsBytes(bytes);
    EXPECT_EQ(vb->GetAsString(), "0AFF");
    // For byte types the text form is hexadecimal, two digits per byte. Lower case is accepted on
    // input and output is upper case. Three digits do not make whole bytes, hence the conversion
    // error for "0AF".
    vb->SetAsString("0aff");
    EXPECT_EQ(Hex(vb->GetRawBytesBuffer()), "0AFF");
    EXPECT_EQ(ErrorMessage([&] { vb->SetAsString("0AF"); }),
              "An error occurred with the value 0AF (A conversion error occurred)");

    i->SetAsInteger(1);
    EXPECT_EQ(Hex(i->GetAsBytes()), "01000000");

    auto t = Make({dtTime});
    // Reading a Time directly as a Timestamp returns the bare 36000000 ms with no date added.
    // Assign to a Timestamp value, as in the conversion matrix, does add the current date.
    t->SetAsTime(36000000);
    EXPECT_EQ(t->GetAsTimestamp(), 36000000);

    auto ym = Make({dtYearMonth, iqYearToMonth});
    ym->SetAsYearMonthInterval(14);
    // The qualifier decides the smallest unit kept: 14 months cut to whole years are 12 months.
    // The result is still counted in months.
    EXPECT_EQ(ym->GetAsYearMonthIntervalFor(iqYear), 12);
    auto text = Make({dtChar});
    text->SetAsString("1-2");
    EXPECT_EQ(text->GetAsYearMonthInterval(), 14);

    // Five decimals read into a Decimal keep four before the scale applies.
    auto d4 = Make({dtDecimal, 0, 0, 4});
    // Raw Decimals count ten-thousandths whatever their scale. 1.23456 becomes 12346 at scale 4,
    // and at scale 2 it becomes 1.23, still stored as 12300.
    d4->SetAsString("1.23456");
    EXPECT_EQ(d4->GetRawDecimal(), 12346);
    auto d2 = Make({dtDecimal, 0, 0, 2});
    d2->SetAsString("1.23456");
    EXPECT_EQ(d2->GetRawDecimal(), 12300);
}

TEST(ValueConversion, DecimalAssignmentRoundsHalfAwayFromZero) {
    // Both numbers are raw Decimals in ten-thousandths, so a scale of 2 rounds to multiples of
    // 100. 12350 is exactly half way and goes to 12400, its negative goes to -12400, 12349 goes
    // down to 12300, and -5000 needs no rounding.
    struct Case {
        std::int64_t source;
        std::int64_t expected;
    } cases[] = {{12350, 12400}, {-12350, -12400}, {12349, 12300}, {-5000, -5000}};
    for (const auto& c : cases) {
        // The source needs scale 4. With scale 2, SetAsDecimal would already round the number, and
        // Assign would have nothing left to do.
        auto src = Make({dtDecimal, 0, 0, 4});
        src->SetAsDecimal(c.source);
        auto dst = Make({dtDecimal, 0, 0, 2});
        dst->Assign(*src);
        EXPECT_EQ(dst->GetRawDecimal(), c.expected) << c.source;
    }
    auto dst = Make({dtDecimal, 0, 0, 2});
    auto src = Make({dtDecimal, 0, 0, 4});
    src->SetAsDecimal(12350);
    dst->Assign(*src);
    EXPECT_EQ(dst->GetAsString(), "1.24");
    src->SetAsDecimal(-12350);
    dst->Assign(*src);
    EXPECT_EQ(dst->GetAsString(), "-1.24");
}

TEST(ValueConversion, IntervalsAsNumbersUseTheQualifierUnit) {
    auto months = Make({dtYearMonth, iqYear});
    // A plain number counts units of the qualifier, while the interval is stored in its base unit:
    // 3 years become 36 months, and below 2 hours become 2 * 3600000 = 7200000 ms. Year-month
    // intervals are held in 32 bits, so 2^40 is out of range.
    months->SetAsInteger(3);
    EXPECT_EQ(months->GetRawInteger(), 36);
    EXPECT_EQ(ErrorKind([&] { months->SetAsBigInt(1LL << 40); }), "!range");

    auto hours = Make({dtDayTime, iqHour});
    hours->SetAsSmallInt(2);
    EXPECT_EQ(hours->GetRawBigInt(), 7200000);
    EXPECT_EQ(hours->GetAsDayTimeIntervalFor(iqMinute), 7200000);

    auto n = Make({dtInteger});
    // The same Integer 2 means 2 days, 2 seconds or 2 years, depending on the qualifier passed to
    // the reader.
    n->SetAsInteger(2);
    EXPECT_EQ(n->GetAsDayTimeIntervalFor(iqDay), 2 * 86400000LL);
    EXPECT_EQ(n->GetAsDayTimeIntervalFor(iqSecond), 2000);
    // With two fields in the qualifier there is no single unit to multiply by, so the conversion
    // is refused.
    EXPECT_EQ(ErrorKind([&] { n->GetAsDayTimeIntervalFor(iqDay | iqHour); }), "!conv");
    EXPECT_EQ(n->GetAsYearMonthIntervalFor(iqYear), 24);

    // An interval of one source qualifier into a number takes that unit.
    n->SetAsDayTimeIntervalFrom(iqMinute, 150000);  // 2.5 minutes
    EXPECT_EQ(n->GetAsInteger(), 2);
    // The arguments are in the opposite order to the day-time setter: months first, then the
    // qualifier. 30 months are 2.5 years, and the Integer keeps 2.
    n->SetAsYearMonthIntervalFrom(30, iqYear);
    EXPECT_EQ(n->GetAsInteger(), 2);
}

TEST(ValueConversion, BigIntAndDecimalLeavingTheRangeRaiseTheFloatingError) {
    auto f = Make({dtFloat});
    f->SetAsFloat(1e300);
    EXPECT_EQ(ErrorKind([&] { f->GetAsBigInt(); }), "!fp");
    EXPECT_EQ(ErrorKind([&] { f->GetAsDecimal(); }), "!fp");
    // The Integer reader checks its own bounds and reports a range error for the same 1e300 that
    // raises the floating error for BigInt and Decimal.
    EXPECT_EQ(ErrorKind([&] { f->GetAsInteger(); }), "!range");
    auto big = Make({dtBigInt});
    big->SetAsBigInt(std::numeric_limits<std::int64_t>::max());
    // A Decimal is a 64-bit count of ten-thousandths, so the largest BigInt would have to be
    // multiplied by 10000 and no longer fits.
    EXPECT_EQ(ErrorKind([&] { big->GetAsDecimal(); }), "!fp");
}

// A too short array is refused, never read past.
TEST(ValueConversion, SetAsBytesWithTooShortAnArrayRaisesTheConversionError) {
    const std::uint8_t two[] = {0x01, 0x02};
    // Each of these types needs at least four bytes. The message quotes the array in hexadecimal,
    // which is why one expected text serves them all.
    for (auto type : {dtInteger, dtBigInt, dtFloat, dtDecimal, dtDate, dtTimestamp}) {
        auto v = Make({type});
        EXPECT_EQ(ErrorMessage([&] { v->SetAsBytes(two); }),
                  "An error occurred with the value 0102 (A conversion error occurred)")
            << type;
    }
    auto none = Make({dtNone});
    EXPECT_EQ(ErrorKind([&] { none->SetAsBytes(two); }), "!conv");
    auto s = Make({dtSmallInt});
    // Two bytes are just what a SmallInt needs. The first byte is the low one, so 01 02 gives
    // 0x0201.
    s->SetAsBytes(two);
    EXPECT_EQ(s->GetAsInteger(), 0x0201);
}

TEST(ValueConversion, TypeZeroRaisesWithAnEmptyText) {
    auto none = Make({dtNone});
    // A new value is NULL, and a NULL value can read as empty without an error. Clearing the flag
    // makes the reader deal with the missing type.
    none->SetNull(false);
    EXPECT_EQ(ErrorMessage([&] { none->GetAsString(); }),
              "An error occurred with the value  (A conversion error occurred)");
    EXPECT_EQ(ErrorKind([&] { none->GetAsInteger(); }), "!conv");
}

// ---------------------------------------------------------------------------
// Comparison

TEST(ValueCompare, NullSortsFirst) {
    auto a = Make({dtInteger});
    auto b = Make({dtInteger});
    EXPECT_EQ(a->Compare(*b, 0, false, 0), 0);
    // The smallest Integer is used because it would tie with or precede NULL if NULL were compared
    // as some number.
    b->SetAsInteger(std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(a->Compare(*b, 0, false, 0), -1);
    EXPECT_EQ(b->Compare(*a, 0, false, 0), 1);
    // The other value has a different type and holds an empty text. NULL still sorts before it, so
    // NULL is not treated as an equal of the empty string.
    auto s = Make({dtChar});
    s->SetAsString("");
    EXPECT_EQ(a->Compare(*s, 0, false, 0), -1);
}

TEST(ValueCompare, SameTypes) {
    // The two setters fill a pair of values made from the same descriptor. The expected result is
    // for a against b.
    struct Case {
        Desc d;
        std::function<void(TORXValue&)> a, b;
        int expected;
    } cases[] = {
        {{dtChar}, [](TORXValue& v) { v.SetAsString("abc"); },
         [](TORXValue& v) { v.SetAsString("ABC  "); }, 1},
        {{dtChar, 0, 0, 0, kCollationCaseInsensitive}, [](TORXValue& v) { v.SetAsString("abc"); },
         [](TORXValue& v) { v.SetAsString("ABC  "); }, 1},  // the collation argument decides
        {{dtBytes}, [](TORXValue& v) { v.SetAsString("01"); },
         [](TORXValue& v) { v.SetAsString("0100"); }, -1},
        {{dtBytes}, [](TORXValue& v) { v.SetAsString("02"); },
         [](TORXValue& v) { v.SetAsString("0100"); }, 1},
        {{dtBoolean}, [](TORXValue& v) { v.SetAsBoolean(false); },
         [](TORXValue& v) { v.SetAsBoolean(true); }, -1},
        {{dtBigInt}, [](TORXValue& v) { v.SetAsBigInt(-1); },
         [](TORXValue& v) { v.SetAsBigInt(1); }, -1},
        {{dtDecimal, 0, 0, 4}, [](TORXValue& v) { v.SetAsDecimal(15000); },
         [](TORXValue& v) { v.SetAsDecimal(14999); }, 1},
        {{dtFloat}, [](TORXValue& v) { v.SetAsFloat(NAN); },
         [](TORXValue& v) { v.SetAsFloat(1e308); }, 1},  // NaN after every number
        {{dtFloat}, [](TORXValue& v) { v.SetAsFloat(-1e308); },
         [](TORXValue& v) { v.SetAsFloat(NAN); }, -1},
        {{dtFloat}, [](TORXValue& v) { v.SetAsFloat(NAN); },
         [](TORXValue& v) { v.SetAsFloat(NAN); }, 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto a = Make(cases[i].d);
        auto b = Make(cases[i].d);
        cases[i].a(*a);
        cases[i].b(*b);
        EXPECT_EQ(a->Compare(*b, 0, false, 0), cases[i].expected) << i;
        // Each pair is also compared the other way round, which must give the opposite sign. A
        // sort relies on this, and the Float rows check that it holds for NaN as well.
        EXPECT_EQ(b->Compare(*a, 0, false, 0), -cases[i].expected) << i;
    }
    auto a = Make({dtChar});
    auto b = Make({dtChar});
    a->SetAsString("abc");
    b->SetAsString("ABD");
    // The arguments after the other value are the partial length, the case-insensitive flag and
    // the collation. Ignoring case, "abc" is less than "ABD". With a partial length of 2 just "ab"
    // and "AB" are compared and are equal. The last check gets the same result from the collation
    // with the flag off.
    EXPECT_EQ(a->Compare(*b, 0, true, 0), -1);
    EXPECT_EQ(a->Compare(*b, 2, true, 0), 0);
    EXPECT_EQ(a->Compare(*b, 2, false, kCollationCaseInsensitive), 0);
}

TEST(ValueCompare, MixedTypesReadTheOtherAsThisType) {
    auto text = Make({dtChar});
    text->SetAsString("1.5");
    auto one = Make({dtInteger});
    one->SetAsInteger(1);
    // The value that Compare is called on decides how the other is read. Here 1 is read as text,
    // and "1.5" sorts after "1". In the other direction "1.5" would have to be an Integer, which
    // raises the conversion error.
    EXPECT_EQ(text->Compare(*one, 0, false, 0), 1);
    EXPECT_EQ(ErrorKind([&] { one->Compare(*text, 0, false, 0); }), "!conv");

    auto date = Make({dtDate});
    date->SetAsDate(738946);
    auto ts = Make({dtTimestamp});
    ts->SetAsTimestamp(738946LL * 86400000 + 1);
    EXPECT_EQ(date->Compare(*ts, 0, false, 0), 0);  // the timestamp's date part
    // Read as a Timestamp, the Date is midnight, and the other side is 1 ms later. The Date side
    // sees the same pair as equal because it drops the time.
    EXPECT_EQ(ts->Compare(*date, 0, false, 0), 1);
}

// An integer against a Float or Decimal compares numerically: the other
// number is not truncated.
TEST(ValueCompare, IntegersCompareNumericallyWithFloatsAndDecimals) {
    // One BigInt against one Float. Cutting the Float to an integer would make 1 and 1.5 equal.
    // The rows with 1e19 lie outside the BigInt range and must still be ordered without an error.
    struct Case {
        std::int64_t integer;
        double f;
        int expected;
    } cases[] = {{1, 1.5, -1}, {2, 1.5, 1}, {1, 1.0, 0}, {-1, -1.5, 1}, {-2, -1.5, -1},
                 {0, -0.0, 0}, {5, NAN, -1}, {std::numeric_limits<std::int64_t>::max(), 1e19, -1},
                 {std::numeric_limits<std::int64_t>::min(), -1e19, 1}};
    for (const auto& c : cases) {
        auto i = Make({dtBigInt});
        i->SetAsBigInt(c.integer);
        auto f = Make({dtFloat});
        f->SetAsFloat(c.f);
        EXPECT_EQ(i->Compare(*f, 0, false, 0), c.expected) << c.integer << " " << c.f;
        if (!std::isnan(c.f)) {
            EXPECT_EQ(f->Compare(*i, 0, false, 0), -c.expected) << c.integer << " " << c.f;
        }
    }
    auto small = Make({dtSmallInt});
    // 1 against 1.5: cutting the Decimal to a whole number would make them equal, so both
    // directions show that the fraction counts.
    small->SetAsSmallInt(1);
    auto dec = Make({dtDecimal, 0, 0, 4});
    dec->SetAsDecimal(15000);  // 1.5
    EXPECT_EQ(small->Compare(*dec, 0, false, 0), -1);
    EXPECT_EQ(dec->Compare(*small, 0, false, 0), 1);
    auto nan = Make({dtFloat});
    nan->SetAsFloat(NAN);
    EXPECT_EQ(dec->Compare(*nan, 0, false, 0), -1);
}

// ---------------------------------------------------------------------------
// Stream form

TEST(ValueStream, BytesOfEveryType) {
    // The stream form starts with the NULL flag. 01 means NULL and ends the value, while 00 is
    // followed by the content. Numbers are little-endian, and text, byte strings and large objects
    // carry a 32-bit length first.
    struct Case {
        Desc d;
        std::function<void(TORXValue&)> fill;
        const char* bytes;
    } cases[] = {
        {{dtInteger}, [](TORXValue& v) { v.SetNull(true); }, "01"},
        {{dtInteger}, [](TORXValue& v) { v.SetAsInteger(5); }, "0005000000"},
        {{dtChar, stFixed, 3}, [](TORXValue& v) { v.SetAsString("a"); }, "0003000000612020"},
        {{dtChar}, [](TORXValue& v) { v.SetAsString("ab"); }, "00020000006162"},
        {{dtLOB, stCLOB}, [](TORXValue& v) { v.SetAsString("ab"); }, "00020000006162"},
        {{dtBytes}, [](TORXValue& v) { v.SetAsString("FF"); }, "0001000000FF"},
        {{dtLOB}, [](TORXValue& v) { v.SetAsString("FF"); }, "0001000000FF"},
        {{dtBoolean}, [](TORXValue& v) { v.SetAsBoolean(true); }, "0001"},
        {{dtSmallInt}, [](TORXValue& v) { v.SetAsSmallInt(-2); }, "00FEFF"},
        {{dtBigInt}, [](TORXValue& v) { v.SetAsBigInt(1); }, "000100000000000000"},
        {{dtFloat}, [](TORXValue& v) { v.SetAsFloat(1.0); }, "00000000000000F03F"},
        {{dtDecimal, 0, 0, 4}, [](TORXValue& v) { v.SetAsDecimal(20500); }, "001450000000000000"},
        {{dtDate}, [](TORXValue& v) { v.SetAsDate(1); }, "0001000000"},
        {{dtTimestamp}, [](TORXValue& v) { v.SetAsTimestamp(86400000); }, "00005C260500000000"},
        {{dtYearMonth, iqMonth}, [](TORXValue& v) { v.SetAsInteger(-1); }, "00FFFFFFFF"},
        {{dtDayTime, iqMSecond}, [](TORXValue& v) { v.SetAsInteger(2); }, "000200000000000000"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto v = Make(cases[i].d);
        cases[i].fill(*v);
        TORXMemoryStream s;
        v->SaveToStream(s);
        EXPECT_EQ(StreamHex(s), cases[i].bytes) << i;
        // And back into a fresh value of the same descriptor.
        auto back = Make(cases[i].d);
        // A fresh value is already NULL, so without this the first row would pass even if loading
        // ignored the stored flag.
        back->SetNull(false);  // not NULL before loading
        // Saving leaves the position at the end of the stream, so it has to go back to the start
        // before loading.
        s.SetCurrentPosition(0);
        back->LoadFromStream(s);
        EXPECT_EQ(back->IsNull(), v->IsNull()) << i;
        EXPECT_EQ(back->Compare(*v, 0, false, 0), 0) << i;
        // Loading has to consume exactly what saving wrote. Values in a list follow one another
        // without separators, so a byte too many or too few would shift all that come after.
        EXPECT_EQ(s.GetRemaining(), 0) << i;
    }
}

// A large-object size read from a stream is checked against the bytes that
// remain before anything is allocated.
TEST(ValueStream, LargeObjectSizeBeyondTheRemainingBytesIsRefused) {
    // Two bytes follow the size. The three sizes are one far too large, one negative and one just
    // past what is there.
    for (const std::int32_t size : {100000000, -1, 4}) {
        TORXMemoryStream s;
        s.WriteBoolean(false);
        s.WriteInt32(size);
        s.WriteByte(0x41);
        s.WriteByte(0x42);
        s.SetCurrentPosition(0);
        auto blob = Make({dtLOB});
        // ErrorKind returns the message itself when it matches none of its three marks. The first
        // 22 characters are exactly the common opening compared here, so the rest of the wording
        // is left open.
        EXPECT_EQ(ErrorKind([&] { blob->LoadFromStream(s); }).substr(0, 22),
                  "An error occurred with")
            << size;
    }
    // A character length beyond the rest takes the rest, as string reads do.
    TORXMemoryStream s;
    s.WriteBoolean(false);
    // Claims 100 characters with a single byte behind it. Unlike the large object above, this
    // loads without an error and yields "A".
    s.WriteInt32(100);
    s.WriteByte(0x41);
    s.SetCurrentPosition(0);
    auto text = Make({dtChar});
    text->LoadFromStream(s);
    EXPECT_EQ(text->GetAsString(), "A");
}

TEST(ValueStream, DecimalLoadsRoundedToTheScale) {
    TORXMemoryStream s;
    s.WriteBoolean(false);
    // The stream carries ten-thousandths, so this is 1.2350. The scale of the value being loaded
    // applies, not that of the writer, and gives 1.24.
    s.WriteInt64(12350);
    s.SetCurrentPosition(0);
    auto d = Make({dtDecimal, 0, 0, 2});
    d->LoadFromStream(s);
    EXPECT_EQ(d->GetRawDecimal(), 12400);
}

// ---------------------------------------------------------------------------
// Record buffers

TEST(ValueFieldBuffer, Layouts) {
    // The native flag picks between two layouts for some types: a true Boolean is FFFF or 01, a
    // Timestamp is a double or a 64-bit integer, and a Decimal is a TORXBcd or a 64-bit integer.
    // The bytes are the expected start of the buffer.
    struct Case {
        Desc d;
        std::function<void(TORXValue&)> fill;
        bool native;
        const char* bytes;
    } cases[] = {
        {{dtBoolean}, [](TORXValue& v) { v.SetAsBoolean(true); }, true, "FFFF"},
        {{dtBoolean}, [](TORXValue& v) { v.SetAsBoolean(true); }, false, "01"},
        {{dtChar}, [](TORXValue& v) { v.SetAsString("ab"); }, true, "616200"},
        {{dtBytes}, [](TORXValue& v) { v.SetAsString("0A0B"); }, true, "02000A0B"},
        {{dtBytes, stFixed, 3}, [](TORXValue& v) { v.SetAsString("0A"); }, true, "0A0000"},
        {{dtSmallInt}, [](TORXValue& v) { v.SetAsSmallInt(-2); }, true, "FEFF"},
        {{dtTime}, [](TORXValue& v) { v.SetAsTime(1000); }, true, "E8030000"},
        {{dtTimestamp}, [](TORXValue& v) { v.SetAsTimestamp(1000); }, true, "0000000000408F40"},
        {{dtTimestamp}, [](TORXValue& v) { v.SetAsTimestamp(1000); }, false, "E803000000000000"},
        {{dtDecimal, 0, 0, 2}, [](TORXValue& v) { v.SetAsDecimal(-12345); }, false,
         "F4CFFFFFFFFFFFFF"},  // rounded to -1.23 when stored
        // Precision 32, scale 2, negative, digits ...000123.
        {{dtDecimal, 0, 0, 2}, [](TORXValue& v) { v.SetAsDecimal(-12345); }, true,
         "2002010000000000000000000000000000000123"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto v = Make(cases[i].d);
        cases[i].fill(*v);
        std::uint8_t buffer[64] = {};
        ASSERT_TRUE(v->CopyToFieldBuffer(buffer, cases[i].native)) << i;
        const std::string expected = cases[i].bytes;
        // Two hex digits stand for one byte, so half the length of the expected text is compared.
        // Bytes after that are not looked at.
        EXPECT_EQ(Hex({buffer, expected.size() / 2}), expected) << i;
        auto back = Make(cases[i].d);
        // The buffer carries no type or length of its own beyond the layout, so reading needs the
        // same descriptor and the same native flag as writing did.
        back->CopyFromFieldBuffer(buffer, cases[i].native);
        EXPECT_EQ(back->Compare(*v, 0, false, 0), 0) << i;
    }
    auto v = Make({dtInteger});
    std::uint8_t buffer[8] = {};
    // The return value is the one sign of NULL here, as the buffer has no NULL flag. A caller has
    // to record it separately. A null buffer also returns false, even though the value then holds
    // 1.
    EXPECT_FALSE(v->CopyToFieldBuffer(buffer, true));  // NULL
    v->SetAsInteger(1);
    EXPECT_FALSE(v->CopyToFieldBuffer(nullptr, true));
    // Reading from a null buffer means the field is NULL, and the 1 stored before is dropped.
    v->CopyFromFieldBuffer(nullptr, true);
    EXPECT_TRUE(v->IsNull());
}

TEST(ValueFieldBuffer, BinaryCodedDecimals) {
    std::int64_t scaled = 0;
    TORXBcd bcd = DecimalToBcd(9223372036854775807LL, 4);
    ASSERT_TRUE(BcdToDecimal(bcd, scaled));
    EXPECT_EQ(scaled, 9223372036854775807LL);
    // The smallest int64 has no positive counterpart in 64 bits, so a conversion that negates
    // first and then splits into digits would break on it.
    bcd = DecimalToBcd(std::numeric_limits<std::int64_t>::min(), 4);
    ASSERT_TRUE(BcdToDecimal(bcd, scaled));
    EXPECT_EQ(scaled, std::numeric_limits<std::int64_t>::min());

    // Six decimals 1.234550 round to four, ties to even: 1.2346 (odd 5 up),
    // 1.234450 to 1.2344.
    TORXBcd six{};
    // Digits are packed two to a byte from the front. Precision 7 and scale 6 read 12 34 55 0 as
    // 1.234550.
    six.Precision = 7;
    six.Scale = 6;
    const std::uint8_t digits[] = {0x12, 0x34, 0x55, 0x00};
    std::memcpy(six.Digits, digits, sizeof digits);
    ASSERT_TRUE(BcdToDecimal(six, scaled));
    EXPECT_EQ(scaled, 12346);
    // Changes the digits to 1.234450. The tie now falls after an even 4, which stays. Assigning
    // between Decimals of different scale rounds ties away from zero instead.
    six.Digits[2] = 0x45;
    ASSERT_TRUE(BcdToDecimal(six, scaled));
    EXPECT_EQ(scaled, 12344);

    TORXBcd bad = DecimalToBcd(1, 4);
    // The low half of the last byte is A, which makes the whole number invalid. BcdToDecimal
    // reports this by returning false and raises nothing.
    bad.Digits[15] = 0x1A;  // not a decimal digit
    EXPECT_FALSE(BcdToDecimal(bad, scaled));
    TORXBcd huge{};
    // The scale is left at 0, so the number is 9 * 10^19. That exceeds int64 even before it is
    // scaled to ten-thousandths.
    huge.Precision = 20;
    huge.Digits[0] = 0x90;  // 9 followed by 19 zeros, beyond the Decimal range
    EXPECT_FALSE(BcdToDecimal(huge, scaled));

    auto d = Make({dtDecimal, 0, 0, 2});
    // A TORXBcd is itself the native buffer layout of a Decimal, so the invalid one can be passed
    // directly. The field reader turns the false result into an error, with no text to quote,
    // hence the two blanks in the message.
    EXPECT_EQ(ErrorMessage([&] { d->CopyFromFieldBuffer(&bad, true); }),
              "An error occurred with the value  (A conversion error occurred)");
}

// ---------------------------------------------------------------------------
// Variants

TEST(ValueVariant, KindsOfEachType) {
    auto i = Make({dtInteger});
    EXPECT_TRUE(std::holds_alternative<TORXVariantNull>(i->GetAsVariant()));
    i->SetAsInteger(7);
    // std::get throws when the variant holds another alternative, so these lines check the kind of
    // the variant as well as its content.
    EXPECT_EQ(std::get<std::int32_t>(i->GetAsVariant()), 7);
    auto d = Make({dtDecimal, 0, 0, 4});
    d->SetAsDecimal(20500);
    EXPECT_EQ(std::get<TORXVariantCurrency>(d->GetAsVariant()).Scaled, 20500);
    auto date = Make({dtDate});
    // Date variants count days as a double, with 1.0 for this day, so zero falls on 1899-12-30,
    // day 693594.
    date->SetAsDate(693595);  // 1899-12-31
    EXPECT_EQ(std::get<TORXVariantDateTime>(date->GetAsVariant()).Value, 1.0);
    auto ym = Make({dtYearMonth, iqMonth});
    ym->SetAsInteger(3);
    EXPECT_EQ(std::get<std::int32_t>(ym->GetAsVariant()), 3);
}

TEST(ValueVariant, SetAsVariant) {
    auto i = Make({dtInteger});
    // 200 has the top bit of the byte set. Treating it as signed would store -56.
    i->SetAsVariant(std::uint8_t{200});
    EXPECT_EQ(i->GetAsInteger(), 200);
    i->SetAsVariant(std::uint32_t{7});
    EXPECT_EQ(i->GetAsInteger(), 7);
    i->SetAsVariant(TORXVariantEmpty{});
    EXPECT_TRUE(i->IsNull());
    i->SetAsVariant(std::u16string(u"42"));
    EXPECT_EQ(i->GetAsInteger(), 42);
    EXPECT_EQ(ErrorMessage([&] { i->SetAsVariant(TORXBytes{1, 2}); }),
              "An error occurred with the value 0102 (A conversion error occurred)");

    auto bytes = Make({dtBytes});
    // Wide text goes into a byte value as its UTF-16 units, low byte first: U+0041 gives 41 00 and
    // U+20AC gives AC 20.
    bytes->SetAsVariant(std::u16string(u"A\u20AC"));
    EXPECT_EQ(Hex(bytes->GetRawBytesBuffer()), "4100AC20");
    // Narrow text in a variant is copied byte for byte. SetAsString would take the same "AB" as
    // hexadecimal and store the single byte AB.
    bytes->SetAsVariant(std::string("AB"));
    EXPECT_EQ(Hex(bytes->GetRawBytesBuffer()), "4142");

    auto text = Make({dtChar});
    text->SetAsVariant(std::u16string(u"\u20AC\u00E9"));  // both exist in 1252
    EXPECT_EQ(text->GetAsString(), "\x80\xE9");
    // The message names the character that has no place in the code page, U+4E2D, and not the "a"
    // before it that converts.
    EXPECT_EQ(ErrorMessage([&] { text->SetAsVariant(std::u16string(u"a\u4E2D")); }),
              "An error occurred with the value U+4E2D (A conversion error occurred)");
    EXPECT_EQ(ErrorMessage([&] { text->SetAsVariant(std::u16string(u"\u0100")); }),
              "An error occurred with the value U+0100 (A conversion error occurred)");

    auto ts = Make({dtTimestamp});
    // The whole part counts days and the fraction is the time of day: 1 is 1899-12-31 and .5 is
    // noon.
    ts->SetAsVariant(TORXVariantDateTime{1.5});
    EXPECT_EQ(ts->GetAsString(), "1899-12-31 12:00");
    auto dec = Make({dtDecimal, 0, 0, 2});
    dec->SetAsVariant(TORXVariantCurrency{12350});
    EXPECT_EQ(dec->GetRawDecimal(), 12400);
}

// ---------------------------------------------------------------------------
// Contained and reference values

TEST(ContainedValue, DeclaredLengthRule) {
    auto plain = Make({dtChar, 0, 5});
    plain->SetAsString("abcdef");
    EXPECT_EQ(plain->GetAsString(), "abcdef");  // a plain value does not check

    CheckingValue checked;
    checked.SetDataType(dtChar);
    checked.SetDataLength(5);
    checked.SetAsString("abc");
    EXPECT_EQ(checked.GetAsString(), "abc");
    EXPECT_EQ(ErrorMessage([&] { checked.SetAsString("abcdef"); }),
              "An error occurred with the value abcdef (The value would result in truncation)");
    EXPECT_EQ(checked.GetAsString(), "abc");  // unchanged
    // Blanks beyond the length are cut without an error even while truncation raises, since no
    // visible text is lost. Nine characters become "abc" and two blanks.
    checked.SetAsString("abc      ");
    EXPECT_EQ(checked.GetAsString(), "abc  ");
    checked.SetRaiseOnTruncation(false);
    checked.SetAsString("abcdef");
    EXPECT_EQ(checked.GetAsString(), "abcde");

    CheckingValue vb;
    vb.SetDataType(dtBytes);
    // For byte types the length counts bytes, not hex digits: "010203" is three bytes against a
    // limit of two.
    vb.SetDataLength(2);
    EXPECT_EQ(ErrorMessage([&] { vb.SetAsString("010203"); }),
              "An error occurred with the value 010203 (The value would result in truncation)");
    vb.SetRaiseOnTruncation(false);
    vb.SetAsString("010203");
    EXPECT_EQ(vb.GetAsString(), "0102");

    // Fixed-length text is padded and cut to its length whatever the raise flag says, so both
    // settings must give the same results.
    for (bool raise : {true, false}) {
        auto fixed = std::make_unique<CheckingValue>();
        fixed->SetDataType(dtChar);
        fixed->SetSubType(stFixed);
        fixed->SetDataLength(5);
        fixed->SetRaiseOnTruncation(raise);
        fixed->SetAsString("ab");
        EXPECT_EQ(fixed->GetAsString(), "ab   ");
        fixed->SetAsString("abcdefg");
        EXPECT_EQ(fixed->GetAsString(), "abcde");
    }
    // Fixed-length bytes are padded with zero bytes, and this happens in a plain value too,
    // without ChecksDeclaredLength.
    auto byte4 = Make({dtBytes, stFixed, 4});
    const std::uint8_t two[] = {1, 2};
    byte4->SetAsBytes(two);
    EXPECT_EQ(byte4->GetAsString(), "01020000");
}

TEST(ContainedValue, DescriptorAndLengths) {
    auto v = Make({dtChar, 0, 40});
    v->SetAsString("abc");
    // Varying text reports the length of its content, 3, and not the declared 40. The fixed one
    // below reports 40 while it is still NULL.
    EXPECT_EQ(v->GetDataLength(), 3);
    auto c = Make({dtChar, stFixed, 40});
    EXPECT_EQ(c->GetDataLength(), 40);
    auto guid = Make({dtChar, stGUID});
    EXPECT_EQ(guid->GetDataLength(), 38);
    auto i = Make({dtInteger});
    EXPECT_TRUE(i->IsNull());
    EXPECT_EQ(i->GetAsInteger(), 0);
    EXPECT_EQ(i->GetDataLength(), 0);
    auto blob = Make({dtLOB});
    blob->SetAsString("0102");
    EXPECT_EQ(blob->GetDataLength(), 2);
    EXPECT_EQ(blob->GetDataSize(), 2);
    ASSERT_NE(blob->GetAsStream(), nullptr);
    EXPECT_EQ(ErrorKind([&] { i->GetAsStream(); }), "!conv");
    // Collation and scale follow the descriptor rules.
    i->SetCollation(kCollationCaseInsensitive);
    EXPECT_EQ(i->GetCollation(), 0);
    auto d = Make({dtDecimal});
    // A scale that is not accepted leaves the old one in place and raises nothing, so a caller has
    // to read it back to find out.
    d->SetScale(7);
    EXPECT_EQ(d->GetScale(), 0);
    d->SetScale(3);
    EXPECT_EQ(d->GetScale(), 3);
    EXPECT_GT(blob->MemorySize(), static_cast<std::int64_t>(sizeof(TORXContainedValue)));
}

TEST(ContainedValue, LargeObjectsAssignThroughTheirStreams) {
    auto a = Make({dtLOB});
    a->SetAsString("A0B1C2");
    auto b = Make({dtLOB});
    b->Assign(*a);
    EXPECT_EQ(b->GetAsString(), "A0B1C2");
    auto clob = Make({dtLOB, stCLOB});
    // The three bytes are copied as they are. Going through the text form of the BLOB would store
    // the six characters "A0B1C2" instead.
    clob->Assign(*a);
    EXPECT_EQ(Hex(clob->GetAsBytes()), "A0B1C2");
    // Source and target share one stream here, so emptying the target before copying would lose
    // the content.
    b->Assign(*b);
    EXPECT_EQ(b->GetAsString(), "A0B1C2");
}

// A minimal reference value over a target it does not own, which must outlive it. Type and sub
// type are copied once in the constructor, so a later change of the target's type is not seen
// here, while content is reached through the target on each access.
class Forwarding : public TORXReferenceValue {
public:
    explicit Forwarding(TORXValue& target) : target_(target) {
        SetDataType(target.GetDataType());
        SetSubType(target.GetSubType());
    }
    TORXValue& GetReferencedValue() const override { return target_; }

private:
    TORXValue& target_;
};

TEST(ReferenceValue, ForwardsEveryRawAccess) {
    auto column = Make({dtChar, 0, 10});
    Forwarding ref(*column);
    EXPECT_TRUE(ref.IsNull());
    ref.SetAsString("xyz");
    EXPECT_FALSE(column->IsNull());
    EXPECT_EQ(column->GetAsString(), "xyz");
    EXPECT_EQ(ref.GetDataLength(), 3);
    // Changes the target behind the reference. The next read through ref must show "abc", which
    // proves that it keeps no copy of its own.
    column->SetAsString("abc");
    EXPECT_EQ(ref.GetAsString(), "abc");
    EXPECT_EQ(ref.Compare(*column, 0, false, 0), 0);
    ref.SetNull(true);
    EXPECT_TRUE(column->IsNull());

    auto number = Make({dtInteger});
    Forwarding nref(*number);
    // The text is converted by the type copied from the target, so the target receives the number
    // 12. It also streams as an Integer, 0C being 12.
    nref.SetAsString("12");
    EXPECT_EQ(number->GetAsInteger(), 12);
    TORXMemoryStream s;
    nref.SaveToStream(s);
    EXPECT_EQ(StreamHex(s), "000C000000");
}

}  // namespace

namespace {

// For every pairing of integers, Decimals and Floats, the numbers compare
// exactly (no Float rounded to four decimals, no integer
// rounded to a double, no range error), and in both directions alike.
TEST(ValueCompare, NumbersCompareExactlyInBothDirections) {
    // Pairs a descriptor with its setter so that the two sides of a case can have different types.
    // The three helpers below build one for a Decimal in ten-thousandths, a Float and a BigInt, so
    // dec(15000) is 1.5.
    struct Number {
        Desc d;
        std::function<void(TORXValue&)> set;
    };
    const auto dec = [](std::int64_t scaled) {
        return Number{{dtDecimal, 0, 0, 4}, [scaled](TORXValue& v) { v.SetAsDecimal(scaled); }};
    };
    const auto flt = [](double f) {
        return Number{{dtFloat}, [f](TORXValue& v) { v.SetAsFloat(f); }};
    };
    const auto big = [](std::int64_t n) {
        return Number{{dtBigInt}, [n](TORXValue& v) { v.SetAsBigInt(n); }};
    };
    const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Each row breaks some shortcut. Rounding 1.00004 to four decimals would make it equal to
    // dec(10000). 2^53 + 1 has no exact double and would round to 2^53. The largest BigInt as a
    // double is 2^63, equal to its partner. Scaling 10^18 by 10000 to match the Decimal would
    // overflow.
    struct Case {
        Number a, b;
        int expected;
    } cases[] = {
        {dec(10000), flt(1.00004), -1},
        {dec(0), flt(0.00001), -1},
        {dec(0), flt(-0.00001), 1},
        {dec(15000), flt(1.5), 0},
        {dec(-15000), flt(-1.5), 0},
        {dec(kMax), flt(1e300), -1},
        {dec(-10000), flt(-1e300), 1},
        {dec(10000), flt(NAN), -1},
        {big((1LL << 53) + 1), flt(9007199254740992.0), 1},
        {big(kMax), flt(9223372036854775808.0), -1},
        {dec(10000), big(1000000000000000000LL), -1},
        {dec(5000), big(0), 1},
        {dec(-5000), big(0), -1},
        {dec(20000), big(2), 0},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto a = Make(cases[i].a.d);
        auto b = Make(cases[i].b.d);
        cases[i].a.set(*a);
        cases[i].b.set(*b);
        std::string ab, ba;
        // Compare runs inside ErrorKind so that an error becomes part of the compared text. A row
        // that raises then shows "!range" or "!fp" next to the expected sign, and the remaining
        // rows still run.
        const std::string e1 = ErrorKind([&] { ab = std::to_string(a->Compare(*b, 0, false, 0)); });
        const std::string e2 = ErrorKind([&] { ba = std::to_string(b->Compare(*a, 0, false, 0)); });
        EXPECT_EQ(e1.empty() ? ab : e1, std::to_string(cases[i].expected)) << i;
        EXPECT_EQ(e2.empty() ? ba : e2, std::to_string(-cases[i].expected)) << i;
    }
}

}  // namespace
