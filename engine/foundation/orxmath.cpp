/*
 * Implements the numeric helpers as free functions that keep no state of their own; the two
 * counter functions change the variable passed to them. The floating-point functions test their
 * arguments first, compute in extended precision and turn an invalid argument, a zero divisor or
 * an infinity born of finite input into an exception. Ceiling and floor share one range check on
 * the way to 32 bits. The Decimal functions stay in integer arithmetic, widening to 128 bits where
 * a result may pass 64 and checking it before narrowing back.
 */
#include "orxmath.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "orxstring_collate.h"

namespace halvo {

namespace {

constexpr std::int32_t kMaxInt32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kDecimalOne = 10000;

// A finite computation that gave an infinite result overflowed.
TORXExtended CheckOverflow(TORXExtended result) {
    // NaN passes through. Callers must keep infinite arguments away, since an infinity that was
    // already there looks the same as an overflow.
    if (std::isinf(result)) throw EORXOverflow();
    return result;
}

// The 32-bit result of CEILING and FLOOR; outside the range error 1011.
std::int32_t ToInteger(TORXExtended whole, TORXExtended x) {
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well.
    if (!(whole >= -2147483648.0L && whole <= 2147483647.0L)) {
        // The value as Float text: 15 significant digits, exponent form
        // from 1E15 on.
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(x),
                               std::chars_format::general, 15);
        std::string text;
        for (const char* c = buf; c != r.ptr; ++c) {
            if (*c == 'e') {
                text += 'E';
                // Drops the plus sign of the exponent, so 1e+15 becomes 1E15. An 'e' is followed
                // by its sign, so looking one character ahead stays inside the text.
                if (c[1] == '+') ++c;
            } else {
                text += *c;
            }
        }
        throw EORXException(
            errc::Value,
            FormatEngineMessage(
                "An error occurred with the %s %s (%s)",
                {"value", text, "The value is out of the range of permissible values for the Integer type"}));
    }
    return static_cast<std::int32_t>(whole);
}

std::int64_t DecimalFits(__int128 v) {
    if (v < std::numeric_limits<std::int64_t>::min() || v > std::numeric_limits<std::int64_t>::max())
        throw EORXInvalidOperation();
    return static_cast<std::int64_t>(v);
}

// a / b rounded to the nearest integer, ties to even (b != 0).
__int128 DivideRoundEven(__int128 a, __int128 b) {
    // Division truncates toward zero, so a rounding step moves away from zero. 25000 / 10000
    // leaves a tie at 2, which is even and stays; 35000 / 10000 ties at 3 and becomes 4.
    __int128 q = a / b;
    __int128 r = a % b;
    if (r == 0) return q;
    __int128 twice = (r < 0 ? -r : r) * 2;
    __int128 absb = b < 0 ? -b : b;
    // Taken from the operands because q may be 0 and carry no sign: -6000 / 10000 must round to
    // -1.
    bool negative = (a < 0) != (b < 0);
    if (twice > absb || (twice == absb && (q % 2 != 0))) q += negative ? -1 : 1;
    return q;
}

// The raw unit of a Decimal rounded or truncated to `places` (0..3) decimals.
std::int64_t PlaceUnit(std::int32_t places) {
    std::int64_t unit = kDecimalOne;
    for (std::int32_t i = 0; i < places; ++i) unit /= 10;
    return unit;
}

}  // namespace

std::int32_t IncrementWrapping(std::int32_t& counter, std::int32_t step) {
    // Only exactly 2147483647 restarts; 2147483646 with a step of 2 wraps to -2147483648.
    if (counter == kMaxInt32)
        counter = step;
    else
        counter = WrappingAdd32(counter, step);
    return counter;
}

std::int32_t NextCounterValue(std::int32_t& counter, std::int32_t restart) {
    // While this reference exists, other threads must reach the counter through atomic references
    // too, so it must not be mixed with IncrementWrapping at the same time.
    std::atomic_ref<std::int32_t> shared(counter);
    for (;;) {
        std::int32_t old = shared.load();
        std::int32_t next = old == kMaxInt32 ? restart : old + 1;
        if (shared.compare_exchange_strong(old, next)) return next;
        // Lost the race: let the winner run before trying again.
        std::this_thread::yield();
    }
}

std::int64_t TruncToInt64Checked(TORXExtended x) {
    // 2^63 is exact in the extended type; everything truncated into
    // [-2^63, 2^63) fits.
    constexpr TORXExtended limit = 9223372036854775808.0L;
    TORXExtended t = std::trunc(x);
    if (!(t >= -limit && t < limit)) throw EORXInvalidOperation();
    return static_cast<std::int64_t>(t);
}

// The two-argument arctangent covers 0 to pi without dividing by x, so x = 0 gives pi/2 and x = -1
// gives pi. An argument beyond 1 in magnitude makes s negative and is refused.
TORXExtended ArcCosine(TORXExtended x) {
    TORXExtended s = 1.0L - x * x;
    if (s < 0 || std::isnan(s)) throw EORXInvalidOperation();
    return std::atan2(std::sqrt(s), x);
}

TORXExtended ArcSine(TORXExtended x) {
    TORXExtended s = 1.0L - x * x;
    if (s < 0 || std::isnan(s)) throw EORXInvalidOperation();
    return std::atan2(x, std::sqrt(s));
}

TORXExtended ArcTangent2(TORXExtended y, TORXExtended x) { return std::atan2(y, x); }

TORXExtended Tangent(TORXExtended x) {
    if (std::isinf(x)) throw EORXInvalidOperation();
    return std::tan(x);
}

TORXExtended Cotangent(TORXExtended x) {
    TORXExtended t = Tangent(x);
    if (t == 0) throw EORXZeroDivide();
    return CheckOverflow(1.0L / t);
}

TORXExtended RadiansToDegrees(TORXExtended x) {
    // Returned before the overflow check, which would otherwise report an infinite argument as an
    // overflow.
    if (std::isinf(x)) return x;
    return CheckOverflow(x * 57.295779513082320877L);
}

TORXExtended DegreesToRadians(TORXExtended x) { return x * 0.017453292519943295769L; }

TORXExtended Logarithm10(TORXExtended x) {
    if (!(x > 0)) throw EORXInvalidOperation();
    return std::log10(x);
}

TORXExtended RaiseToPower(TORXExtended base, TORXExtended exponent) {
    // Tested before the base, so 0 to the power 0 is 1.
    if (exponent == 0) return 1.0L;
    if (base == 0 && exponent > 0) return 0.0L;
    bool finite = std::isfinite(base) && std::isfinite(exponent);
    if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0L) {
        // Repeated squaring of the whole power.
        std::uint32_t n = static_cast<std::uint32_t>(std::fabs(exponent));
        TORXExtended result = 1.0L;
        TORXExtended square = base;
        // Each set bit of n multiplies in the matching square: for 13 (binary 1101) the result
        // collects the powers 1, 4 and 8.
        while (n != 0) {
            if (n & 1u) result *= square;
            n >>= 1;
            if (n != 0) square *= square;
        }
        // The positive power is inverted at the end, so 2 to the -3 is 1 / 8. If it overflowed to
        // infinity the result is 0, not an error.
        if (exponent < 0) {
            if (result == 0) throw EORXZeroDivide();
            result = 1.0L / result;
        }
        return finite ? CheckOverflow(result) : result;
    }
    if (base < 0) throw EORXInvalidOperation();
    if (base == 0) throw EORXZeroDivide();  // a negative fractional exponent
    TORXExtended result = std::exp(exponent * std::log(base));
    return finite ? CheckOverflow(result) : result;
}

std::int32_t CeilingValue(TORXExtended x) {
    TORXExtended whole = std::trunc(x);
    // Truncation already rounds negative values up, so only a positive fraction needs the step:
    // 2.1 gives 3, -2.1 gives -2. For an infinite x the difference is NaN, no step is taken and
    // ToInteger raises the error.
    if (x - whole > 0) whole += 1;
    return ToInteger(whole, x);
}

std::int32_t FloorValue(TORXExtended x) {
    TORXExtended whole = std::trunc(x);
    if (x - whole < 0) whole -= 1;
    return ToInteger(whole, x);
}

TORXExtended IntegerPart(TORXExtended x) { return std::trunc(x); }

TORXExtended IntegerPower(std::int32_t n, TORXExtended x) {
    if (n == 0) return 1.0L;
    if (x == 0 || n == 1) return x;
    // Negated as unsigned because -n would overflow for -2147483648.
    std::uint32_t count = n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
    TORXExtended acc = 1.0L;
    for (std::uint32_t i = 0; i < count; ++i) {
        acc *= x;
        if (std::isinf(acc) && std::isfinite(x)) throw EORXOverflow();
        if (!std::isfinite(acc)) {
            // An infinite or NaN base: only the sign can still change.
            if (x < 0 && ((count - i - 1) & 1u)) acc = -acc;
            break;
        }
        // Stopping here keeps huge exponents cheap. For -1 to the 5th, the accumulator reaches 1
        // after two steps; three remain, an odd number, so the result is -1.
        if (acc == 0 || acc == 1.0L) {
            // Further steps keep it (an accumulator of 1 means |x| = 1 when
            // it started at 1: only the sign can still change).
            if (acc == 1.0L && x == -1.0L && ((count - i - 1) & 1u)) acc = -1.0L;
            break;
        }
    }
    if (n < 0) {
        if (acc == 0) throw EORXZeroDivide();
        return 1.0L / acc;
    }
    return acc;
}

TORXExtended TruncateFloat(std::int32_t places, TORXExtended x) {
    if (x == 0) return 0.0L;
    if (places > 20) places = 20;
    if (places <= 0) return static_cast<TORXExtended>(TruncToInt64Checked(x));
    TORXExtended p = IntegerPower(places, 10.0L);
    // The scaled value must fit 64 bits, so more places leave a smaller range for x. With 2 places
    // 1.239 becomes 123.9, then 123, then 1.23.
    return static_cast<TORXExtended>(TruncToInt64Checked(x * p)) / p;
}

TORXExtended RoundFloat(std::int32_t places, TORXExtended x) {
    if (x == 0) return 0.0L;
    if (places > 20) places = 20;
    // Half is added away from zero before truncating, so -2.5 becomes -3. Unlike TruncateFloat,
    // nothing passes through a 64-bit integer here.
    if (places <= 0) return x > 0 ? IntegerPart(x + 0.5L) : IntegerPart(x - 0.5L);
    TORXExtended q = IntegerPower(places, 0.1L);
    return (x > 0 ? IntegerPart(x / q + 0.5L) : IntegerPart(x / q - 0.5L)) * q;
}

std::int64_t DecimalIntegerPart(std::int64_t v) { return v / kDecimalOne * kDecimalOne; }

std::int64_t DecimalIntegerPower(std::int32_t n, std::int64_t v) {
    if (n == 0) return kDecimalOne;
    if (v == 0 || n == 1) return v;
    std::uint32_t count = n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
    __int128 acc = kDecimalOne;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The product of two raw values carries the factor 10,000 twice, so one is divided out:
        // 1.5 squared is 15000 * 15000 / 10000 = 22500.
        __int128 next = DivideRoundEven(acc * v, kDecimalOne);
        // Called for its check alone. Keeping acc within 64 bits ensures that the next product
        // fits 128 bits.
        DecimalFits(next);
        __int128 absNext = next < 0 ? -next : next;
        __int128 absAcc = acc < 0 ? -acc : acc;
        acc = next;
        // Rounding can also settle the magnitude: raw 5000 times 9999 gives 4999.5 units, which
        // ties to 5000 again.
        if (absNext == absAcc || next == 0) {
            // The magnitude no longer changes; only the sign can.
            std::uint32_t remaining = count - i - 1;
            if (v < 0 && (remaining & 1u)) acc = -acc;
            break;
        }
    }
    if (n < 0) {
        if (acc == 0) throw EORXZeroDivide();
        // One factor of 10,000 restores the scale after the division: raw 20000 (2) gives 5000
        // (0.5).
        return DecimalFits(DivideRoundEven(static_cast<__int128>(kDecimalOne) * kDecimalOne, acc));
    }
    return static_cast<std::int64_t>(acc);
}

std::int64_t TruncateDecimal(std::int32_t places, std::int64_t v) {
    // A raw value holds four decimals, so from 4 places on there is nothing to cut.
    if (v == 0 || places >= 4) return v;
    std::int64_t unit = PlaceUnit(places < 0 ? 0 : places);
    return v / unit * unit;
}

std::int64_t RoundDecimal(std::int32_t places, std::int64_t v) {
    if (v == 0 || places >= 4) return v;
    std::int64_t unit = PlaceUnit(places < 0 ? 0 : places);
    // Wide because rounding a value near the 64-bit limit may step past it; DecimalFits then
    // raises.
    __int128 q = v / unit;
    std::int64_t r = v % unit;
    if (r < 0) r = -r;
    // Raw 12350 at 2 places has unit 100, quotient 123 and remainder 50, so it becomes 12400.
    if (r * 2 >= unit) q += v < 0 ? -1 : 1;  // half away from zero
    return DecimalFits(q * unit);
}

}  // namespace halvo
