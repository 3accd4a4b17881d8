// Helpers the evaluator's sources share: 128-bit results stored through the
// value setters (error 1011 for the node's type when they do not fit), the
// rounding division of scaled decimals, and the number families that choose
// an arithmetic.
#pragma once

#include <cstdint>
#include <string>

#include "orxvalue.h"

namespace halvo {

enum TNumberFamily { nfOther, nfInt32, nfInt64, nfFloat, nfDecimal };

TNumberFamily FamilyOf(std::int32_t type);

// A value read as a 64-bit integer, through the raw accessor when it holds
// an integer type; and as a Boolean, likewise.
std::int64_t IntegerOf(const TORXValue& value);
bool BooleanOf(const TORXValue& value);

std::string Int128ToText(__int128 value);
// A value scaled by 10,000 as decimal text ("-1.5").
std::string ScaledToText(__int128 scaled);
// numerator / denominator rounded to the nearest, halfway to even.
__int128 DivideRounded(__int128 numerator, __int128 denominator);

// Each raises error 1011 through the value when the result leaves the
// encoding's range; otherwise the setter converts into the value's type.
void StoreInteger(TORXValue& value, __int128 result);
void StoreDecimal(TORXValue& value, __int128 scaled);
void StoreYearMonth(TORXValue& value, __int128 months);
void StoreDayTime(TORXValue& value, __int128 msecs);
void StoreBoolean(TORXValue& value, bool result);
void StoreFloat(TORXValue& value, double result);
// Adds v to a running total of the result's type (NULL counts as zero):
// integers, floats, exact decimals and intervals, checked as above; other
// totals add nothing.
void AddToSum(TORXValue& result, const TORXValue& v);

}  // namespace halvo
