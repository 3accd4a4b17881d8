// Fuzz target of the text readers of the foundation: the text forms of
// numbers, dates, times and intervals, the text of typed values of every
// type, the date, time, number and Boolean format readers, the SQL text
// scanner, collation names and LIKE patterns. The first byte chooses the
// reader. Whatever a reader accepts is written back, and the written text
// must be read again and written the same way again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "orxdatetime_format.h"
#include "orxerror.h"
#include "orxstring_chars.h"
#include "orxstring_collate.h"
#include "orxstring_scan.h"
#include "orxtype.h"
#include "orxtypefunc.h"
#include "orxvalue.h"

using namespace halvo;
using halvo::fuzz::Require;
using halvo::fuzz::TFuzzInput;

namespace {

// Reads text; when it is accepted, writes the value and requires that the
// written text reads again and is written the same way.
template <typename T, typename Read, typename Write>
void CheckText(std::string_view text, Read read, Write write) {
    T value{};
    if (!read(text, value)) return;
    const std::string written = write(value);
    T again{};
    Require(read(written, again), "a written text does not read back", text, written);
    Require(write(again) == written, "a written text reads back as another value", written,
            write(again));
}

// The valid qualifiers of the interval types, chosen by a byte.
std::int32_t YearMonthQualifier(std::uint8_t b) {
    static constexpr std::int32_t kQualifiers[] = {2, 4, 6};
    return kQualifiers[b % 3];
}

std::int32_t DayTimeQualifier(std::uint8_t b) {
    // The runs of adjacent fields among Day 128, Hour 64, Minute 32, Second 16, MSecond 8.
    static constexpr std::int32_t kQualifiers[] = {
        128, 64, 32, 16, 8, 192, 96, 48, 24, 224, 112, 56, 240, 120, 248,
    };
    return kQualifiers[b % 15];
}

void NumberTexts(TFuzzInput& input) {
    const std::uint8_t which = input.Byte();
    const std::string text = input.Rest();
    switch (which % 4) {
    case 0:
        CheckText<std::int64_t>(text, TextToInt64Checked, Int64ToText);
        break;
    case 1:
        CheckText<double>(text, TextToFloat, FloatToText);
        break;
    case 2:
        CheckText<std::int64_t>(text, TextToDecimal,
                                [](std::int64_t v) { return DecimalToText(0, v); });
        break;
    default:
        CheckText<TORXBytes>(text, HexToBytes,
                             [](const TORXBytes& b) { return BytesToHex(b); });
        CheckText<bool>(text, TextToBoolean, BooleanToText);
        break;
    }
}

void DateTimeTexts(TFuzzInput& input) {
    const std::uint8_t which = input.Byte();
    const std::uint8_t qualifier = input.Byte();
    const std::string text = input.Rest();
    const bool hours24 = (which & 0x80) != 0;
    switch (which % 5) {
    case 0: CheckText<std::int32_t>(text, TextToDate, DateToText); break;
    case 1:
        CheckText<std::int32_t>(text, TextToTime,
                                [&](std::int32_t t) { return TimeToText(t, hours24); });
        break;
    case 2:
        CheckText<std::int64_t>(text, TextToTimestamp,
                                [&](std::int64_t t) { return TimestampToText(t, hours24); });
        break;
    case 3: {
        const std::int32_t q = YearMonthQualifier(qualifier);
        CheckText<std::int32_t>(
            text, [&](std::string_view t, std::int32_t& v) { return TextToYearMonthInterval(t, q, v); },
            [&](std::int32_t v) { return YearMonthIntervalToText(v, q); });
        break;
    }
    default: {
        const std::int32_t q = DayTimeQualifier(qualifier);
        CheckText<std::int64_t>(
            text, [&](std::string_view t, std::int64_t& v) { return TextToDayTimeInterval(t, q, v); },
            [&](std::int64_t v) { return DayTimeIntervalToText(q, v); });
        break;
    }
    }
}

// The text of a typed value: SetAsString on a value of a descriptor taken
// from the input, then GetAsString, which must be stored again as the same
// text.
void ValueText(TFuzzInput& input) {
    const std::int32_t type = 1 + input.Byte() % dtLastType;
    static constexpr std::int32_t kSubTypes[] = {0, 130, 140, 150};
    const std::int32_t subType = kSubTypes[input.Byte() % 4];
    const std::int32_t length = input.Byte();
    const std::int32_t scale = input.Byte() % 8;
    const auto make = [&](TORXContainedValue& v) {
        v.SetDataType(type);
        v.SetSubType(subType);
        v.SetDataLength(length);
        v.SetScale(scale);
    };
    const std::string text = input.Rest();
    TORXContainedValue first;
    make(first);
    try {
        first.SetAsString(text);
    } catch (const EORXException&) {
        return;
    }
    const std::string written = first.GetAsString();
    TORXContainedValue second;
    make(second);
    try {
        second.SetAsString(written);
    } catch (const EORXException& e) {
        halvo::fuzz::Finding("the text of a value is refused when stored again", written,
                             e.what());
    }
    Require(second.GetAsString() == written, "the text of a value is stored as another value",
            written, second.GetAsString());
}

// Whether a field of a compiled template is followed directly by something
// its run could take: another field ("hhmmss"), a digit after a number
// field, an A, M or P after the AM/PM field. The reader then takes the field
// at most as wide as its component, or the whole run, but the writer gives
// one-letter components and years below 1000 fewer digits, so such texts
// need not read back; the reader must still never fail unsafely.
bool HasAmbiguousFields(const std::string& templ) {
    for (std::size_t i = 0; i + 2 < templ.size(); ++i) {
        if (templ[i] != '%') continue;
        const char next = templ[i + 2];
        if (next == '%') return true;
        if (templ[i + 1] == 'N' ? AmPmLetters.Contains(next) : Digits.Contains(next)) return true;
    }
    return false;
}

// Reads text with a format; where the format promises a round trip, also
// requires that the written text reads back.
template <typename T, typename Read, typename Write>
void CheckFormattedText(std::string_view text, bool roundTrip, Read read, Write write) {
    if (roundTrip) {
        CheckText<T>(text, read, write);
        return;
    }
    T value{};
    if (read(text, value)) write(value);
}

void FormatTexts(TFuzzInput& input) {
    const std::uint8_t which = input.Byte();
    const std::string format = input.Piece(64);
    const std::string text = input.Rest();
    switch (which % 5) {
    case 0: {
        const TORXDateFormat f = ParseDateFormat(format);
        CheckFormattedText<std::int32_t>(
            text, !HasAmbiguousFields(f.Template),
            [&](std::string_view t, std::int32_t& v) { return ParseDateWithFormat(t, f, v); },
            [&](std::int32_t v) { return FormatDateWithFormat(v, f); });
        break;
    }
    case 1: {
        const TORXTimeFormat f = ParseTimeFormat(format, kDefaultAmText, kDefaultPmText);
        CheckFormattedText<std::int32_t>(
            text, !HasAmbiguousFields(f.Template),
            [&](std::string_view t, std::int32_t& v) { return ParseTimeWithFormat(t, f, v); },
            [&](std::int32_t v) { return FormatTimeWithFormat(v, f); });
        break;
    }
    case 2: {
        const TORXDateFormat d = ParseDateFormat(kDefaultDateFormat);
        const TORXTimeFormat t = ParseTimeFormat(format, kDefaultAmText, kDefaultPmText);
        CheckFormattedText<std::int64_t>(
            text, !HasAmbiguousFields(t.Template),
            [&](std::string_view s, std::int64_t& v) { return ParseTimestampWithFormat(s, d, t, v); },
            [&](std::int64_t v) { return FormatTimestampWithFormat(v, d, t); });
        break;
    }
    case 3: {
        const char decimalChar = format.empty() ? ',' : format[0];
        // A decimal character that also stands in number texts (a digit, a
        // sign, the exponent letter) makes texts that cannot read back.
        constexpr std::string_view kNumberChars = "0123456789+-Ee";
        const bool roundTrip = kNumberChars.find(decimalChar) == std::string_view::npos;
        CheckFormattedText<double>(
            text, roundTrip,
            [&](std::string_view s, double& v) { return ParseFloatWithDecimalChar(s, decimalChar, v); },
            [&](double v) { return FormatFloatWithDecimalChar(decimalChar, v); });
        CheckFormattedText<std::int64_t>(
            text, roundTrip,
            [&](std::string_view s, std::int64_t& v) {
                return ParseDecimalWithDecimalChar(s, decimalChar, v);
            },
            [&](std::int64_t v) { return FormatDecimalWithDecimalChar(decimalChar, v); });
        break;
    }
    default: {
        const std::string falseText = input.Piece(16);
        CheckText<bool>(
            text,
            [&](std::string_view s, bool& v) { return ParseBooleanWithTexts(s, format, falseText, v); },
            [&](bool v) { return FormatBooleanWithTexts(v, format, falseText); });
        break;
    }
    }
}

// The SQL text scanner in both modes, the collation names and the patterns.
void ScannerAndPatterns(TFuzzInput& input) {
    const std::uint8_t which = input.Byte();
    const std::string pattern = input.Piece(64);
    const std::string text = input.Rest();
    std::int32_t position = 1;
    std::int32_t markers = 0;
    ScanSQLText(text, position, [&](std::string_view, std::int32_t) { ++markers; }, false);
    position = 1;
    for (int i = 0; i < 256 && position <= static_cast<std::int32_t>(text.size()); ++i) {
        const std::int32_t before = position;
        NextSQLToken(text, position);
        Require(position > before || position > static_cast<std::int32_t>(text.size()),
                "the SQL scanner does not advance", text);
    }
    ParseCollationName(text);
    const std::optional<char> escape =
        (which & 1) != 0 ? std::optional<char>('\\') : std::nullopt;
    MatchLikePattern((which & 2) != 0 ? 0x100000 : 0, text, pattern, '%', '_', escape);
    MatchWildcard(text, pattern, escape, (which & 4) != 0);
    std::string prefix = pattern;
    CutLikePrefix(prefix, '%', escape);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    static void (*const kReaders[])(TFuzzInput&) = {
        NumberTexts, DateTimeTexts, ValueText, FormatTexts, ScannerAndPatterns,
    };
    const std::uint8_t choice = input.Byte();
    try {
        kReaders[choice % (sizeof kReaders / sizeof kReaders[0])](input);
    } catch (const EORXException&) {
    }
    return 0;
}
