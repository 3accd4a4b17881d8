/*
 * Converts engine values to text and back: integers, Booleans, bytes, floats, decimals, dates,
 * times, timestamps and intervals. TextToInteger, TextToInt64, TextToCurrency and TextToDouble
 * throw EORXRuntimeError on bad text and accept a leading "+"; the remaining parsers return false
 * instead. Both groups share the Parse helpers, which check digits and ranges before any
 * arithmetic can overflow. Most Is...Text tests simply run the matching parser and drop its value,
 * so test and conversion accept the same texts. Nothing is kept between calls.
 */
#include "orxtypefunc.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "orxdatetime.h"
#include "orxstring.h"
#include "orxtype.h"

namespace halvo {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Unsigned magnitude of digits only; false when empty, not all digits or
// above limit.
bool ParseMagnitude(std::string_view digits, std::uint64_t limit, std::uint64_t& value) {
    // After a failure this may hold the digits read so far, so callers use it only when the result
    // is true.
    value = 0;
    if (digits.empty()) return false;
    for (char c : digits) {
        if (!IsDigitChar(c)) return false;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // The test value * 10 + d <= limit is rearranged so that it can't overflow. With limit
        // 2147483647 and value 214748364, digit 7 gives (limit - 7) / 10 = 214748364 and passes,
        // while digit 8 gives 214748363 and fails. It needs a limit of at least 9, which all
        // callers pass.
        if (value > (limit - d) / 10) return false;
        value = value * 10 + d;
    }
    return true;
}

// An optional "-" and digits, within [min, max].
bool ParseSigned(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t& value) {
    value = 0;
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    // The negative side reaches one further than the positive side. Subtracting in unsigned
    // arithmetic yields 2^63 for the smallest 64-bit value, which has no positive signed
    // counterpart.
    const std::uint64_t limit =
        negative ? 0 - static_cast<std::uint64_t>(min) : static_cast<std::uint64_t>(max);
    if (negative && min >= 0) return false;
    std::uint64_t mag = 0;
    if (!ParseMagnitude(text, limit, mag)) return false;
    // Negating while still unsigned lets a magnitude of 2^63 become the smallest 64-bit value
    // without signed overflow.
    value = negative ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
    return true;
}

bool ParseInt32Part(std::string_view text, std::int32_t& value) {
    std::int64_t v = 0;
    value = 0;
    // The text is read as 64 bits first and narrowed after the range check. A leading "-" is
    // accepted, a leading "+" and empty text are not.
    if (!TextToInt64Checked(text, v) || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

// A non-negative 32-bit field after its leading zeros are stripped.
bool ParseUnsignedField(std::string_view text, std::int64_t& value) {
    std::uint64_t mag = 0;
    value = 0;
    // ParseMagnitude takes digits only, so a sign inside a later field of an interval makes the
    // text invalid.
    if (!ParseMagnitude(StripLeadingZeros(text), std::numeric_limits<std::int32_t>::max(), mag))
        return false;
    value = static_cast<std::int64_t>(mag);
    return true;
}

std::string UnsignedText(std::uint64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::uint64_t Magnitude(std::int64_t v) {
    // Unsigned negation also covers the smallest 64-bit value, for which -v would overflow.
    return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// Signed number padded to a width (the sign in front of the zeros).
std::string SignedPadded(std::int64_t v, std::int32_t width) {
    // The width counts digits without the sign: -5 with width 2 becomes "-05".
    std::string s = PadLeftWithZeros(UnsignedText(Magnitude(v)), width);
    if (v < 0) s.insert(0, 1, '-');
    return s;
}

[[noreturn]] void RaiseInvalidInteger(std::string_view text) {
    throw EORXRuntimeError(
        FormatEngineMessage("'%s' is not a valid integer value", {text}));
}

[[noreturn]] void RaiseInvalidFloat(std::string_view text) {
    throw EORXRuntimeError(
        FormatEngineMessage("'%s' is not a valid floating point value", {text}));
}

// Decimal text (optional sign, digits, optional "." and digits, at least one
// digit) to the value * 10,000, digits beyond the fourth decimal rounded with
// ties to even. False when malformed or beyond the 64-bit range.
bool ParseCurrency(std::string_view text, std::int64_t& value) {
    value = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const std::size_t point = text.find('.');
    // Without a point, find returns npos and substr takes the entire text.
    std::string_view whole = text.substr(0, point);
    std::string_view frac =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    // One side may be empty, so ".5" and "5." are valid while "." and a bare sign are not.
    if (whole.empty() && frac.empty()) return false;
    for (char c : whole)
        if (!IsDigitChar(c)) return false;
    // This also rejects a second point, because everything after the first one lands in frac.
    for (char c : frac)
        if (!IsDigitChar(c)) return false;
    // A negative amount may reach 2^63 in magnitude, a positive one 2^63 - 1.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    std::uint64_t mag = 0;
    auto push = [&](char c) {
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (mag > (limit - d) / 10) return false;
        mag = mag * 10 + d;
        return true;
    };
    for (char c : whole)
        if (!push(c)) return false;
    // Exactly four decimals are pushed, with zeros for the missing ones, which performs the
    // scaling by 10,000: "1.5" becomes 15000.
    for (std::size_t i = 0; i < 4; ++i)
        if (!push(i < frac.size() ? frac[i] : '0')) return false;
    if (frac.size() > 4) {
        const char first = frac[4];
        bool restNonZero = false;
        for (std::size_t i = 5; i < frac.size(); ++i)
            if (frac[i] != '0') restNonZero = true;
        // The fifth decimal decides, and an exact half goes to the even neighbour: "0.00005" stays
        // 0, "0.00015" goes from 1 to 2, and "0.000051" rounds up to 1 because a nonzero digit
        // follows the 5.
        const bool up = first > '5' || (first == '5' && (restNonZero || (mag & 1) != 0));
        if (up) {
            // Rounding up from the limit would leave the 64-bit range, so it counts as a failure.
            if (mag == limit) return false;
            ++mag;
        }
    }
    value = negative ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
    return true;
}

// Float text of the form from_chars reads in general format, without "inf"
// and "nan"; an optional leading "+" is accepted for the strict conversion.
// Values beyond the double range fail; values below the smallest subnormal
// read as zero.
bool ParseDouble(std::string_view text, double& value) {
    value = 0.0;
    std::string_view body = text;
    // std::from_chars doesn't accept a leading "+", so it has to be removed first.
    if (!body.empty() && body[0] == '+') body.remove_prefix(1);
    if (body.empty()) return false;
    bool sawDigit = false;
    // from_chars would also read "inf" and "nan"; restricting the characters beforehand shuts them
    // out.
    for (char c : body) {
        if (IsDigitChar(c)) sawDigit = true;
        else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') return false;
    }
    if (!sawDigit) return false;
    double v = 0.0;
    const char* end = body.data() + body.size();
    auto r = std::from_chars(body.data(), end, v, std::chars_format::general);
    // The number must use up the whole text. In "1e" or "1.2.3" from_chars stops early and leaves
    // a rest, which makes the text malformed.
    if (r.ptr != end) return false;
    // from_chars reports overflow and underflow with the same error and leaves v unchanged, so the
    // text itself has to be examined.
    if (r.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero, overflow fails. The decimal exponent of
        // the leading significant digit tells them apart.
        std::string_view mant = body;
        std::int64_t exp10 = 0;
        const std::size_t e = body.find_first_of("eE");
        if (e != std::string_view::npos) {
            mant = body.substr(0, e);
            std::string_view ex = body.substr(e + 1);
            bool neg = false;
            if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
                neg = ex[0] == '-';
                ex.remove_prefix(1);
            }
            std::int64_t mag = 0;
            // The exponent stops growing once it reaches 100,000,000, so a long run of digits
            // can't overflow it; by then it is far outside the double range.
            for (char c : ex) mag = mag < 100'000'000 ? mag * 10 + (c - '0') : mag;
            exp10 = neg ? -mag : mag;
        }
        bool negative = false;
        if (!mant.empty() && mant[0] == '-') {
            negative = true;
            mant.remove_prefix(1);
        }
        std::int64_t lead = 0;  // decimal exponent of the first significant digit
        const std::size_t point = mant.find('.');
        const std::size_t intLen = point == std::string_view::npos ? mant.size() : point;
        std::size_t firstSig = mant.find_first_of("123456789");
        if (firstSig == std::string_view::npos) {
            value = negative ? -0.0 : 0.0;
            return true;
        }
        // For "123.4" the first significant digit is at 0 and the integer part has 3 digits,
        // giving 2. For "0.005" it is at 4 behind an integer part of 1, giving -3.
        lead = firstSig < intLen ? static_cast<std::int64_t>(intLen - firstSig - 1)
                                 : -static_cast<std::int64_t>(firstSig - intLen);
        // The sign of the sum is enough, since numbers near 1 never go out of range: "1e-400"
        // gives -400 and reads as zero, "1e400" gives 400 and fails. A negative text keeps its
        // sign as -0.0.
        if (lead + exp10 < 0) {
            value = negative ? -0.0 : 0.0;
            return true;
        }
        return false;
    }
    if (r.ec != std::errc{} || !std::isfinite(v)) return false;
    value = v;
    return true;
}

}  // namespace

// ---- Plain conversions -----------------------------------------------------

std::string IntegerToText(std::int32_t value) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string Int64ToText(std::int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string ByteToHex(std::uint8_t value) {
    return std::string{kHexDigits[value >> 4], kHexDigits[value & 15]};
}

std::string IntegerToHex(std::int32_t value) {
    auto u = static_cast<std::uint32_t>(value);
    std::string s(8, '0');
    // Digits are filled in from the right, four bits each, and the loop runs on the unsigned copy
    // so that negative values come out in two's complement: -1 gives "FFFFFFFF".
    for (int i = 7; i >= 0; --i, u >>= 4) s[static_cast<std::size_t>(i)] = kHexDigits[u & 15];
    return s;
}

std::string DoubleToText(double value) { return FloatToText(value); }

std::string CurrencyToText(std::int64_t value) {
    // The value counts ten-thousandths: -12345 splits into 1 and 2345 and gives "-1.2345". Working
    // on the magnitude keeps the sign out of both the quotient and the remainder.
    const std::uint64_t mag = Magnitude(value);
    std::string s = UnsignedText(mag / 10'000);
    std::uint64_t frac = mag % 10'000;
    if (frac != 0) {
        // Padding must come before the trailing zeros are cut: 10050 leaves 50, which becomes
        // "0050", then "005", and gives "1.005". The cutting loop ends because the fraction isn't
        // 0.
        std::string f = PadLeftWithZeros(UnsignedText(frac), 4);
        while (f.back() == '0') f.pop_back();
        s += '.';
        s += f;
    }
    // The sign is added last because a whole part of 0 can't carry it: -5000 gives "-0.5".
    if (value < 0) s.insert(0, 1, '-');
    return s;
}

std::int32_t TextToInteger(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && body[0] == '+') body.remove_prefix(1);
    std::int64_t v = 0;
    // Once a "+" has been removed, a digit must follow; otherwise "+-5" would pass as -5. The
    // message quotes the original text including its sign.
    if (body.size() < text.size() ? (body.empty() || !IsDigitChar(body[0])) : false)
        RaiseInvalidInteger(text);
    if (!ParseSigned(body, std::numeric_limits<std::int32_t>::min(),
                     std::numeric_limits<std::int32_t>::max(), v))
        RaiseInvalidInteger(text);
    return static_cast<std::int32_t>(v);
}

std::int64_t TextToInt64(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && body[0] == '+') body.remove_prefix(1);
    std::int64_t v = 0;
    // The same guard against a second sign as in TextToInteger.
    if (body.size() < text.size() ? (body.empty() || !IsDigitChar(body[0])) : false)
        RaiseInvalidInteger(text);
    if (!ParseSigned(body, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max(), v))
        RaiseInvalidInteger(text);
    return v;
}

std::int64_t TextToCurrency(std::string_view text) {
    std::int64_t v = 0;
    // The text is read with ParseCurrency and not through a double, so all four decimals stay
    // exact over the full 64-bit range.
    if (!ParseCurrency(text, v)) RaiseInvalidFloat(text);
    return v;
}

double TextToDouble(std::string_view text) {
    double v = 0.0;
    if (!ParseDouble(text, v)) RaiseInvalidFloat(text);
    return v;
}

// ---- Integers, Booleans, bytes --------------------------------------------

bool TextToInt64Checked(std::string_view text, std::int64_t& value) {
    // A lone "-" and digit strings beyond 64 bits fail like any malformed text.
    return ParseSigned(text, std::numeric_limits<std::int64_t>::min(),
                       std::numeric_limits<std::int64_t>::max(), value);
}

// Unlike TextToInt64, this rejects a leading "+", as TextToInt64Checked does.
bool IsInt64Text(std::string_view text) {
    std::int64_t v = 0;
    return TextToInt64Checked(text, v);
}

bool IsIntegerText(std::string_view text, bool negativesAllowed) {
    std::int64_t v = 0;
    if (!TextToInt64Checked(text, v)) return false;
    // "-0" passes even when negatives aren't allowed, because the test looks at the value and not
    // at the text.
    if (v < 0 && !negativesAllowed) return false;
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
}

bool IsByteText(std::string_view text) {
    // The "#" is optional here, so "65" and "#65" are both accepted; CharCodeTextToByte insists on
    // it.
    if (!text.empty() && text[0] == '#') text.remove_prefix(1);
    std::int64_t v = 0;
    return TextToInt64Checked(text, v) && v >= 0 && v <= 255;
}

bool CharCodeTextToByte(std::string_view text, std::uint8_t& value) {
    value = 0;
    if (text.empty() || text[0] != '#') return false;
    std::int64_t v = 0;
    if (!TextToInt64Checked(text.substr(1), v)) return false;
    // Only the low eight bits are kept and larger numbers don't fail: "#321" gives 65, since 321 -
    // 256 = 65. IsByteText is the function that limits the range to 0..255.
    value = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) & 0xFF);
    return true;
}

std::string BooleanToText(bool value) { return value ? "TRUE" : "FALSE"; }

// The result tells whether the text was valid and the Boolean itself goes to value, so "FALSE"
// returns true with value false.
bool TextToBoolean(std::string_view text, bool& value) {
    value = false;
    if (SameTextNoCase(text, "TRUE")) {
        value = true;
        return true;
    }
    return SameTextNoCase(text, "FALSE");
}

std::string BytesToHex(const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Each byte takes two digits, high half first; a length of 0 gives empty text and never reads
    // data.
    std::string s(length * 2, '0');
    for (std::size_t i = 0; i < length; ++i) {
        s[2 * i] = kHexDigits[p[i] >> 4];
        s[2 * i + 1] = kHexDigits[p[i] & 15];
    }
    return s;
}

std::string BytesToHex(const TORXBytes& bytes) { return BytesToHex(bytes.data(), bytes.size()); }

bool HexToBytes(std::string_view text, TORXBytes& bytes) {
    // Cleared at the start, so each failure below leaves the output empty.
    bytes.clear();
    if (text.size() % 2 != 0) return false;
    auto nibble = [](char c) -> int {
        if (IsDigitChar(c)) return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (char c : text)
        if (!AsciiLettersAndDigits.Contains(c)) return false;
    // The bytes are collected apart and moved over at the end, so a bad digit late in the text
    // leaves no partial result.
    TORXBytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;  // a letter beyond F
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    bytes = std::move(out);
    return true;
}

// ---- Floats and Decimals ---------------------------------------------------

std::string FloatToText(double value) {
    // TextToFloat doesn't read "NAN", "INF" or "-INF" back; these texts are for output only.
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    // Negative zero also compares equal to 0.0 and loses its sign here.
    if (value == 0.0) return "0";
    // Scientific form with 15 significant digits: "d.dddddddddddddde[+-]XX",
    // correctly rounded from the binary value, independent of any locale.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const bool negative = sci[0] == '-';
    if (negative) sci.remove_prefix(1);
    const std::size_t e = sci.find('e');
    std::string digits;
    // From here on the number is its significant digits without point or trailing zeros, plus a
    // decimal exponent: 1200 becomes "12" with exponent 3.
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exp10 = 0;
    std::string_view ex = sci.substr(e + 1);
    const bool expNeg = ex[0] == '-';
    // The exponent's sign is skipped because from_chars rejects "+"; to_chars in scientific form
    // always writes one.
    std::from_chars(ex.data() + 1, ex.data() + ex.size(), exp10);
    if (expNeg) exp10 = -exp10;
    // The few values next to the largest double whose 15-digit rounding
    // would read back as infinity are written rounded down instead.
    if (exp10 == 308 && digits.size() == 15 && digits > "179769313486231")
        digits = "179769313486231";

    std::string out;
    if (negative) out += '-';
    const auto n = static_cast<int>(digits.size());
    // Exponents from -5 to 14 are written plainly, others with "E": 0.00001 stays as it is, while
    // 0.0000015 becomes "1.5E-6" and 10^15 becomes "1E15".
    if (exp10 >= 15 || exp10 < -5) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(exp10);
    } else if (exp10 >= 0) {
        // If the digits end before the units place, zeros fill the gap: "12" with exponent 3 gets
        // two and gives "1200". Otherwise the point goes after exp10 + 1 digits, so "12345" with
        // exponent 2 gives "123.45".
        if (n <= exp10 + 1) {
            out += digits;
            out.append(static_cast<std::size_t>(exp10 + 1 - n), '0');
        } else {
            out.append(digits, 0, static_cast<std::size_t>(exp10 + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(exp10 + 1));
        }
    } else {
        out += "0.";
        // The number of zeros after the point is one less than the negated exponent: 0.05 has
        // exponent -2 and gets one.
        out.append(static_cast<std::size_t>(-exp10 - 1), '0');
        out += digits;
    }
    return out;
}

bool TextToFloat(std::string_view text, double& value) {
    value = 0.0;
    if (text.empty()) return false;
    std::string_view body = text;
    // Only "-" is skipped; a leading "+" falls through to the scan and fails, unlike in
    // TextToDouble.
    if (body[0] == '-') body.remove_prefix(1);
    bool point = false;
    bool exponent = false;
    bool expSign = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (IsDigitChar(c)) continue;
        // A point is allowed once and only before the exponent, which rules out "1e2.5".
        if (c == '.' && !point && !exponent) {
            point = true;
        } else if (IsExponentChar(c) && !exponent) {
            exponent = true;
        } else if (IsSignChar(c) && exponent && !expSign && IsExponentChar(body[i - 1])) {
            expSign = true;
        } else {
            return false;
        }
    }
    // Texts that pass the scan but are still malformed ("-", ".", "1e") or
    // beyond the double range fail here as well.
    return ParseDouble(text, value);
}

bool IsFloatText(std::string_view text) {
    double v = 0.0;
    return TextToFloat(text, v);
}

// The decimals argument is a minimum. Digits are added but never cut or rounded away: with 2
// decimals, 15000 gives "1.50" and 12345 still gives "1.2345".
std::string DecimalToText(std::int32_t decimals, std::int64_t value) {
    std::string s = CurrencyToText(value);
    if (decimals > 0) {
        std::size_t point = s.find('.');
        if (point == std::string::npos) {
            s += '.';
            // The point was just appended, so it is the last character and the count of existing
            // decimals below comes out as 0.
            point = s.size() - 1;
        }
        const std::size_t have = s.size() - point - 1;
        if (have < static_cast<std::size_t>(decimals))
            s.append(static_cast<std::size_t>(decimals) - have, '0');
    }
    return s;
}

bool TextToDecimal(std::string_view text, std::int64_t& value) {
    value = 0;
    if (text.empty()) return false;
    std::string_view body = text;
    // ParseCurrency would accept a "+"; this scan is what keeps it out of Decimal text.
    if (body[0] == '-') body.remove_prefix(1);
    bool point = false;
    for (char c : body) {
        if (IsDigitChar(c)) continue;
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        return false;
    }
    // A lone "-" or "." and values beyond the Decimal range fail here.
    return ParseCurrency(text, value);
}

// ---- Dates, times, timestamps ---------------------------------------------

std::string DateToText(std::int32_t date) {
    // Day numbers start at 1, so 0 and negative values have no calendar date and get a fixed text
    // instead of going through SplitDate.
    if (date <= 0) return "0000-00-00";
    const TORXDateFields f = SplitDate(date);
    return PadLeftWithZeros(IntegerToText(f.Year), 4) + '-' +
           PadLeftWithZeros(IntegerToText(f.Month), 2) + '-' +
           PadLeftWithZeros(IntegerToText(f.Day), 2);
}

bool TextToDate(std::string_view text, std::int32_t& date) {
    date = 0;
    std::string rest = TrimBlanks(text);
    // Each split takes the part before the separator and leaves the remainder in rest:
    // "2024-03-15" yields "2024", then "03", and "15" stays behind as the day.
    const std::string yearText = SplitFirstPart(rest, "-");
    const std::string monthText = SplitFirstPart(rest, "-");
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    if (!ParseInt32Part(StripLeadingZeros(yearText), year) ||
        !ParseInt32Part(StripLeadingZeros(monthText), month) || !ParseInt32Part(StripLeadingZeros(rest), day))
        return false;
    // The parts have only been checked as 32-bit numbers so far; whether they form a date is
    // decided by EncodeDate.
    return EncodeDate(year, month, day, false, date);
}

bool IsDateText(std::string_view text) {
    std::int32_t d = 0;
    return TextToDate(text, d);
}

std::string TimeToText(std::int32_t time, bool hours24) {
    const TORXTimeFields f = SplitTime(time);
    std::int32_t hour = f.Hour;
    // Must be taken before the hour is converted, because both 0 and 12 are shown as 12: hour 0
    // gives 12 AM, 12 gives 12 PM and 13 gives 1 PM.
    const bool pm = hour >= 12;
    if (!hours24) {
        if (hour == 0)
            hour = 12;
        else if (hour > 12)
            hour -= 12;
    }
    std::string s = SignedPadded(hour, 2) + ':' + SignedPadded(f.Minute, 2);
    // The seconds are written when they or the milliseconds are not 0, so
    // that a time with milliseconds survives a round trip through its text.
    if (f.Second != 0 || f.MSecond != 0) {
        s += ':';
        s += SignedPadded(f.Second, 2);
        if (f.MSecond != 0) {
            s += '.';
            // The part after the point is a count of milliseconds padded to four digits, not a
            // decimal fraction: 5 milliseconds are written ".0005". TextToTime reads it the same
            // way, so ".5" also means 5 milliseconds.
            s += SignedPadded(f.MSecond, 4);
        }
    }
    if (!hours24) s += pm ? " PM" : " AM";
    return s;
}

bool TextToTime(std::string_view text, std::int32_t& time) {
    time = 0;
    std::string rest = TrimBlanks(text);
    const std::string hourText = SplitFirstPart(rest, ":");
    std::string minuteText;
    std::string secondText;
    std::string msecText;
    // With no second colon the text holds hours and minutes only, so what follows the minutes up
    // to the blank is the suffix: "10:30 PM" leaves "PM" in rest.
    if (rest.find(':') == std::string::npos) {
        minuteText = SplitFirstPart(rest, " ");
    } else {
        minuteText = SplitFirstPart(rest, ":");
        // msecText first takes seconds and milliseconds together and is then split at the point:
        // "15.0250" becomes seconds "15" and milliseconds "0250", while rest keeps the suffix.
        msecText = SplitFirstPart(rest, " ");
        secondText = SplitFirstPart(msecText, ".");
    }
    const std::string& suffix = rest;
    bool am = false;
    bool pm = false;
    if (!suffix.empty()) {
        am = SameTextNoCase(suffix, "AM");
        pm = SameTextNoCase(suffix, "PM");
        // Anything after the time other than AM or PM, in either case, makes the text invalid.
        if (!am && !pm) return false;
    }
    std::int32_t parts[4] = {0, 0, 0, 0};
    const std::string_view texts[4] = {hourText, minuteText, secondText, msecText};
    for (int i = 0; i < 4; ++i) {
        if (texts[i].empty()) continue;  // an absent part counts 0
        if (!ParseInt32Part(StripLeadingZeros(texts[i]), parts[i])) return false;
    }
    // 12 AM is hour 0 and 12 PM stays 12; other PM hours move up by 12, so 1 PM becomes 13.
    if (am && parts[0] == 12) parts[0] = 0;
    if (pm && parts[0] != 12) {
        // The bound keeps the addition from overflowing on a huge hour; EncodeTime judges the
        // resulting hour.
        if (parts[0] > 24) return false;
        parts[0] += 12;
    }
    return EncodeTime(parts[0], parts[1], parts[2], parts[3], time);
}

bool IsTimeText(std::string_view text) {
    std::int32_t t = 0;
    return TextToTime(text, t);
}

std::string TimestampToText(std::int64_t timestamp, bool hours24) {
    return DateToText(TimestampDatePart(timestamp)) + ' ' +
           TimeToText(TimestampTimePart(timestamp), hours24);
}

bool TextToTimestamp(std::string_view text, std::int64_t& timestamp) {
    timestamp = 0;
    std::string rest = TrimBlanks(text);
    const std::string dateText = SplitFirstPart(rest, " ");
    std::int32_t date = 0;
    std::int32_t time = 0;
    if (dateText.empty() || !TextToDate(dateText, date)) return false;
    // The time is optional, and a date alone stands for midnight because time stays 0.
    if (!rest.empty() && !TextToTime(rest, time)) return false;
    // Assigned only after both parts have been read, so a failure leaves the 0 set at the start.
    timestamp = DateToTimestamp(date) + time;
    return true;
}

bool IsTimestampText(std::string_view text) {
    std::int64_t t = 0;
    return TextToTimestamp(text, t);
}

// ---- Intervals --------------------------------------------------------------

std::string YearMonthIntervalToText(std::int32_t months, std::int32_t qualifier) {
    TORXYearMonthFields f;
    switch (qualifier) {
        case iqMonth:
            return IntegerToText(months);
        case iqYear:
            // Division truncates toward zero and drops the remaining months: -18 gives "-1".
            return IntegerToText(months / 12);
        case iqYearToMonth: {
            SplitYearMonthInterval(months, qualifier, f);
            // The sign is written once, in front, so that an interval whose
            // years are 0 keeps it ("-0-03").
            std::string s = months < 0 ? "-" : "";
            s += UnsignedText(Magnitude(f.Years));
            s += '-';
            s += PadLeftWithZeros(UnsignedText(Magnitude(f.Months)), 2);
            return s;
        }
        default:
            return std::string();
    }
}

bool TextToYearMonthInterval(std::string_view text, std::int32_t qualifier,
                             std::int32_t& months) {
    months = 0;
    std::int32_t v = 0;
    switch (qualifier) {
        case iqMonth:
            if (!ParseInt32Part(text, v)) return false;
            months = v;
            return true;
        case iqYear: {
            if (!ParseInt32Part(text, v)) return false;
            // Multiplying in 64 bits lets the range check see the true product: 200,000,000 years
            // are 2,400,000,000 months and fail.
            const std::int64_t m = std::int64_t{v} * 12;
            if (m < std::numeric_limits<std::int32_t>::min() ||
                m > std::numeric_limits<std::int32_t>::max())
                return false;
            months = static_cast<std::int32_t>(m);
            return true;
        }
        case iqYearToMonth: {
            // The sign has to go before the split, because "-" is also the separator; otherwise
            // the year part of "-1-03" would be empty. That text gives 1 * 12 + 3 = 15, then -15.
            const bool negative = !text.empty() && text[0] == '-';
            std::string rest(negative ? text.substr(1) : text);
            const std::string yearText = SplitFirstPart(rest, "-");
            std::int32_t years = 0;
            std::int64_t mon = 0;
            // The month part isn't limited to 11: "1-15" is accepted as 27 months.
            if (!ParseInt32Part(yearText, years) || !ParseUnsignedField(rest, mon)) return false;
            std::int64_t total = std::int64_t{years} * 12 + mon;
            // Negating before the range check admits the smallest 32-bit value: "-178956970-8"
            // totals 2147483648, which fits only as a negative number.
            if (negative) total = -total;
            if (total < std::numeric_limits<std::int32_t>::min() ||
                total > std::numeric_limits<std::int32_t>::max())
                return false;
            months = static_cast<std::int32_t>(total);
            return true;
        }
        default:
            return false;
    }
}

bool IsYearMonthIntervalText(std::string_view text, std::int32_t qualifier) {
    std::int32_t m = 0;
    return TextToYearMonthInterval(text, qualifier, m);
}

namespace {

struct DayTimeLayout {
    std::int32_t bit;
    char separatorBefore;  // separator written before the field (0 for the leading one)
    std::int32_t width;    // zero-padding of a following field
};

// The fields of a qualifier in order, with their separators and widths.
int DayTimeFieldsOf(std::int32_t qualifier, DayTimeLayout (&out)[5]) {
    int n = 0;
    const DayTimeLayout all[5] = {
        {iqDay, 0, 0}, {iqHour, ' ', 0}, {iqMinute, ':', 2}, {iqSecond, ':', 2}, {iqMSecond, '.', 4}};
    for (const auto& f : all)
        if (qualifier & f.bit) out[n++] = f;
    return n;
}

std::int64_t FieldValue(const TORXDayTimeFields& f, std::int32_t bit) {
    switch (bit) {
        case iqDay: return f.Days;
        case iqHour: return f.Hours;
        case iqMinute: return f.Minutes;
        case iqSecond: return f.Seconds;
        default: return f.MSeconds;
    }
}

// Narrowing the days to 32 bits loses nothing: the day, when present, is the leading field, which
// TextToDayTimeInterval limits to that range.
void SetFieldValue(TORXDayTimeFields& f, std::int32_t bit, std::int64_t v) {
    switch (bit) {
        case iqDay: f.Days = static_cast<std::int32_t>(v); break;
        case iqHour: f.Hours = v; break;
        case iqMinute: f.Minutes = v; break;
        case iqSecond: f.Seconds = v; break;
        default: f.MSeconds = v; break;
    }
}

}  // namespace

std::string DayTimeIntervalToText(std::int32_t qualifier, std::int64_t msecs) {
    if (!IsValidDayTimeQualifier(qualifier)) return std::string();
    TORXDayTimeFields f;
    SplitDayTimeInterval(msecs, qualifier, f);
    DayTimeLayout layout[5];
    const int n = DayTimeFieldsOf(qualifier, layout);
    bool negative = false;
    // All fields are checked because the leading one may be 0 while a later one is negative.
    for (int i = 0; i < n; ++i)
        if (FieldValue(f, layout[i].bit) < 0) negative = true;
    // The sign is written once, in front, so that an interval whose leading
    // field is 0 keeps it ("-0:30").
    std::string s = negative ? "-" : "";
    for (int i = 0; i < n; ++i) {
        if (i > 0) s += layout[i].separatorBefore;
        const std::string digits = UnsignedText(Magnitude(FieldValue(f, layout[i].bit)));
        // The leading field is written without padding and the hour has width 0, so 1 day, 2
        // hours, 3 minutes, 4 seconds and 5 milliseconds give "1 2:03:04.0005".
        s += i == 0 ? digits : PadLeftWithZeros(digits, layout[i].width);
    }
    return s;
}

bool TextToDayTimeInterval(std::string_view text, std::int32_t qualifier, std::int64_t& msecs) {
    msecs = 0;
    if (!IsValidDayTimeQualifier(qualifier)) return false;
    std::string rest = TrimBlanks(text);
    // A leading "-" is the sign of the whole interval.
    const bool negative = !rest.empty() && rest[0] == '-';
    if (negative) rest.erase(0, 1);
    DayTimeLayout layout[5];
    const int n = DayTimeFieldsOf(qualifier, layout);
    TORXDayTimeFields f;
    for (int i = 0; i < n; ++i) {
        // A field ends at the separator that introduces the next one, and the last field takes
        // whatever remains. For Hour To Minute, "26:30" splits at ":" into "26" and "30".
        const std::string part =
            i + 1 < n ? SplitFirstPart(rest, std::string_view(&layout[i + 1].separatorBefore, 1))
                      : rest;
        std::int64_t v = 0;
        if (i == 0) {
            // Leading field: a 32-bit number (its magnitude up to 2^31 when negative).
            std::uint64_t mag = 0;
            const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
            if (!ParseMagnitude(part, limit, mag)) return false;
            v = static_cast<std::int64_t>(mag);
        } else if (!ParseUnsignedField(part, v)) {
            return false;
        }
        // The sign goes to each field and not just the leading one, so "-0:30" gives 0 hours and
        // -30 minutes and stays negative. This mirrors how DayTimeIntervalToText finds the sign.
        SetFieldValue(f, layout[i].bit, negative ? -v : v);
    }
    msecs = JoinDayTimeInterval(f);
    return true;
}

bool IsDayTimeIntervalText(std::string_view text, std::int32_t qualifier) {
    std::int64_t v = 0;
    return TextToDayTimeInterval(text, qualifier, v);
}

}  // namespace halvo
