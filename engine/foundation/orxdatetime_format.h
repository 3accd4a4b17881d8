// Dates, times, numbers and Booleans read and written in forms the user
// chooses: the casts with explicit formats and the import and export of text
// files.
//
// A date format is built from runs of the letters d, m and y ("dd.mm.yyyy"),
// a time format from runs of h, m, s, z and n ("h:mm:ss.zzz n", n standing
// for the AM/PM text). Compiling a format gives its components (each run
// upper-cased) and a template in which every run is replaced by "%" and the
// run's upper-cased letter: "yyyy-mm-dd" gives YYYY, MM, DD and "%Y-%M-%D".
// Any other character of a format stands for itself.
//
// Compiling raises EORXException 1400 for a bad format; the readers return
// false for text that does not match and never throw.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvo {

// The defaults the callers use when no format is given.
inline constexpr std::string_view kDefaultDateFormat = "yyyy-mm-dd";
inline constexpr std::string_view kDefaultTimeFormat = "hh:mm:ss.zzz";
inline constexpr std::string_view kDefaultAmText = "AM";
inline constexpr std::string_view kDefaultPmText = "PM";
inline constexpr char kDefaultDecimalChar = '.';
inline constexpr std::string_view kDefaultTrueText = "TRUE";
inline constexpr std::string_view kDefaultFalseText = "FALSE";

struct TORXDateFormat {
    // "D" or "DD", "M" or "MM", "YY" or "YYYY", in the order of the format.
    std::array<std::string, 3> Components;
    std::string Template;
};

struct TORXTimeFormat {
    // "H"/"HH", "M"/"MM", then optionally "S"/"SS", "Z"/"ZZZ" and "N", in
    // the order of the format; absent components are empty.
    std::array<std::string, 5> Components;
    std::string Template;
    std::string AmText;
    std::string PmText;
};

// Compiling. Errors are EORXException 1400
// "Error in the format string <format> (<reason>)". A year run of three
// letters is refused as an invalid year component.
TORXDateFormat ParseDateFormat(std::string_view format);
TORXTimeFormat ParseTimeFormat(std::string_view format, std::string_view amText,
                               std::string_view pmText);

// Writing. With an N component the hour is written on the 12-hour clock
// (0 is 12 AM, 12 is 12 PM, 13..23 are 1..11 PM). A timestamp is its date,
// a space and its time.
std::string FormatDateWithFormat(std::int32_t date, const TORXDateFormat& format);
std::string FormatTimeWithFormat(std::int32_t time, const TORXTimeFormat& format);
std::string FormatTimestampWithFormat(std::int64_t timestamp, const TORXDateFormat& dateFormat,
                                      const TORXTimeFormat& timeFormat);

// Reading. Literal characters must match exactly; each placeholder takes a
// run of digits (for N the AM or PM text, ignoring case, wherever it
// stands). A field followed directly by
// another field takes at most its component's width in digits ("yyyymmdd").
// Reading stops at the end of the text or of the template (text after the
// template's end is ignored), then the fields must form a valid date or time.
// A two-digit year falls in the hundred years from 50 years before the current
// year to 49 after it. A timestamp's text is its date, a space and its time.
// On failure the value is 0.
bool ParseDateWithFormat(std::string_view text, const TORXDateFormat& format, std::int32_t& date);
bool ParseTimeWithFormat(std::string_view text, const TORXTimeFormat& format, std::int32_t& time);
bool ParseTimestampWithFormat(std::string_view text, const TORXDateFormat& dateFormat,
                              const TORXTimeFormat& timeFormat, std::int64_t& timestamp);

// Numbers with a chosen decimal character in place of ".". The readers replace
// every occurrence of the character by "." and read the engine's number text;
// a malformed text gives false and 0. Decimals are Int64 values scaled by
// 10,000.
std::string FormatFloatWithDecimalChar(char decimalChar, double value);
std::string FormatDecimalWithDecimalChar(char decimalChar, std::int64_t value);
bool ParseFloatWithDecimalChar(std::string_view text, char decimalChar, double& value);
bool ParseDecimalWithDecimalChar(std::string_view text, char decimalChar, std::int64_t& value);

// Booleans with chosen texts. Reading compares ignoring case (and trailing
// blanks); the true text is tried first. Neither text: false, value false.
std::string FormatBooleanWithTexts(bool value, std::string_view trueText,
                                   std::string_view falseText);
bool ParseBooleanWithTexts(std::string_view text, std::string_view trueText,
                           std::string_view falseText, bool& value);

}  // namespace halvo
