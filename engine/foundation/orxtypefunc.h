// Locale-free text forms of the engine's scalar types and their readers.
// The decimal separator is always "."; dates are "YYYY-MM-DD"; times use ":"
// and "."; intervals write their sign once, in front.
//
// Readers return true and the value, or false (and 0 or empty) for a
// malformed or out-of-range text; they never throw. The strict conversions
// TextToInteger, TextToInt64, TextToCurrency and TextToDouble raise
// EORXRuntimeError instead ("'%s' is not a valid integer value",
// "'%s' is not a valid floating point value").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orxerror.h"

namespace halvo {

// Plain conversions.
std::string IntegerToText(std::int32_t value);
std::string Int64ToText(std::int64_t value);
std::string ByteToHex(std::uint8_t value);    // two upper-case hex digits
std::string IntegerToHex(std::int32_t value); // eight upper-case hex digits
// General format with 15 significant digits (see FloatToText).
std::string DoubleToText(double value);
// A Decimal (Int64 holding the value * 10,000) with up to four decimals and
// no trailing zeros.
std::string CurrencyToText(std::int64_t value);
std::int32_t TextToInteger(std::string_view text);
std::int64_t TextToInt64(std::string_view text);
// Decimal text to the scaled Int64; digits beyond the fourth decimal are
// rounded, ties to even.
std::int64_t TextToCurrency(std::string_view text);
double TextToDouble(std::string_view text);

// Engine forms.
bool TextToInt64Checked(std::string_view text, std::int64_t& value);
bool IsInt64Text(std::string_view text);
bool IsIntegerText(std::string_view text, bool negativesAllowed);
bool IsByteText(std::string_view text);
bool CharCodeTextToByte(std::string_view text, std::uint8_t& value);

std::string BooleanToText(bool value);
bool TextToBoolean(std::string_view text, bool& value);

std::string BytesToHex(const void* data, std::size_t length);
std::string BytesToHex(const TORXBytes& bytes);
bool HexToBytes(std::string_view text, TORXBytes& bytes);

// Float text: at most 15 significant digits (rounded to nearest from the exact
// binary value), trailing zeros removed, "." as separator. Plain notation for
// decimal exponents -5..14 ("0.00001", "123456789012345", "0.5"); otherwise
// one digit, the remaining digits after ".", "E" and the exponent without
// "+" or leading zeros ("1E20", "1.5E-7", "-2.5E15"). Zero is "0"; NaN and the
// infinities are "NAN", "INF" and "-INF" (which TextToFloat does not read).
// Values within half a unit of the 15th digit below the largest double are
// written "1.79769313486231E308", so that every finite text reads back.
std::string FloatToText(double value);
bool TextToFloat(std::string_view text, double& value);
bool IsFloatText(std::string_view text);

// decimals > 0 pads the fraction with zeros to that many places (a longer
// fraction is kept).
std::string DecimalToText(std::int32_t decimals, std::int64_t value);
bool TextToDecimal(std::string_view text, std::int64_t& value);

std::string DateToText(std::int32_t date);
bool TextToDate(std::string_view text, std::int32_t& date);
bool IsDateText(std::string_view text);

std::string TimeToText(std::int32_t time, bool hours24);
bool TextToTime(std::string_view text, std::int32_t& time);
bool IsTimeText(std::string_view text);

std::string TimestampToText(std::int64_t timestamp, bool hours24);
bool TextToTimestamp(std::string_view text, std::int64_t& timestamp);
bool IsTimestampText(std::string_view text);

std::string YearMonthIntervalToText(std::int32_t months, std::int32_t qualifier);
bool TextToYearMonthInterval(std::string_view text, std::int32_t qualifier,
                             std::int32_t& months);
bool IsYearMonthIntervalText(std::string_view text, std::int32_t qualifier);

std::string DayTimeIntervalToText(std::int32_t qualifier, std::int64_t msecs);
bool TextToDayTimeInterval(std::string_view text, std::int32_t qualifier,
                           std::int64_t& msecs);
bool IsDayTimeIntervalText(std::string_view text, std::int32_t qualifier);

}  // namespace halvo
