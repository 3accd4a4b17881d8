// Numeric helpers shared by the engine: minimum and maximum, counters that
// restart instead of overflowing, the floating-point functions behind the SQL
// numeric functions (on extended precision), and rounding and truncation of
// Float and Decimal values.
#pragma once

#include <cstdint>

#include "orxerror.h"

namespace halvo {

// The widest floating type of the platform (80-bit on x86-64).
using TORXExtended = long double;

// Floating-point failures, raised explicitly (the floating-point unit itself
// never traps). The evaluator turns some of them into NULL results.
class EORXMathError : public EORXRuntimeError {
public:
    using EORXRuntimeError::EORXRuntimeError;
};
class EORXInvalidOperation : public EORXMathError {
public:
    EORXInvalidOperation() : EORXMathError("Invalid floating point operation") {}
};
class EORXZeroDivide : public EORXMathError {
public:
    EORXZeroDivide() : EORXMathError("Floating point division by zero") {}
};
class EORXOverflow : public EORXMathError {
public:
    EORXOverflow() : EORXMathError("Floating point overflow") {}
};

constexpr std::int32_t MinInteger(std::int32_t a, std::int32_t b) { return a < b ? a : b; }
constexpr std::int32_t MaxInteger(std::int32_t a, std::int32_t b) { return a > b ? a : b; }
constexpr std::int64_t MinInt64(std::int64_t a, std::int64_t b) { return a < b ? a : b; }
constexpr std::int64_t MaxInt64(std::int64_t a, std::int64_t b) { return a > b ? a : b; }

// Two's complement addition without undefined behaviour.
constexpr std::int32_t WrappingAdd32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int64_t WrappingAdd64(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Not atomic: 2147483647 restarts at step, otherwise step is added (wrapping).
std::int32_t IncrementWrapping(std::int32_t& counter, std::int32_t step);
// Atomic: 2147483647 restarts at restart, otherwise counter + 1. Every caller
// gets a distinct value until the counter restarts.
std::int32_t NextCounterValue(std::int32_t& counter, std::int32_t restart);

// Floating to integer with a range check: values truncated toward zero that
// do not fit (or NaN) raise EORXInvalidOperation.
std::int64_t TruncToInt64Checked(TORXExtended x);

TORXExtended ArcCosine(TORXExtended x);
TORXExtended ArcSine(TORXExtended x);
TORXExtended ArcTangent2(TORXExtended y, TORXExtended x);
TORXExtended Tangent(TORXExtended x);
TORXExtended Cotangent(TORXExtended x);
TORXExtended RadiansToDegrees(TORXExtended x);
TORXExtended DegreesToRadians(TORXExtended x);
TORXExtended Logarithm10(TORXExtended x);
TORXExtended RaiseToPower(TORXExtended base, TORXExtended exponent);
// Results outside the 32-bit range raise error 1011 (out of range).
std::int32_t CeilingValue(TORXExtended x);
std::int32_t FloorValue(TORXExtended x);
TORXExtended IntegerPart(TORXExtended x);
TORXExtended IntegerPower(std::int32_t n, TORXExtended x);
TORXExtended TruncateFloat(std::int32_t places, TORXExtended x);
TORXExtended RoundFloat(std::int32_t places, TORXExtended x);

// Decimal helpers on raw values (value x 10,000). Rounding and truncation are
// exact for every Decimal whose result fits 64 bits; a result that does not
// fit raises EORXInvalidOperation.
std::int64_t DecimalIntegerPart(std::int64_t v);
std::int64_t DecimalIntegerPower(std::int32_t n, std::int64_t v);
std::int64_t TruncateDecimal(std::int32_t places, std::int64_t v);
std::int64_t RoundDecimal(std::int32_t places, std::int64_t v);

}  // namespace halvo
