// The evaluator's built-in functions: the function table and one handler per
// function id (numbers, text, dates and times, conditionals, CAST with its
// format clauses, the finishing of AVG and STDDEV from their hidden
// companion aggregates, and RUNSUM). Functions that need the database, the
// session or a cursor call the evaluator's virtual operations.
//
// Positions and lengths of text are computed in 64 bits, so no argument can
// make a position wrap around; a REPEAT longer than a value can hold is
// error 1011 before anything is allocated.
#include <algorithm>
#include <cmath>
#include <limits>

#include "orxdatetime.h"
#include "orxdatetime_format.h"
#include "orxeval.h"
#include "orxeval_internal.h"
#include "orxmath.h"
#include "orxstring_collate.h"
#include "orxstring_text.h"

namespace halvo {

namespace {

// Lets a handler treat an argument that was not written like a null pointer, so optional operands
// and CAST clauses need one test. Callers must check the result before evaluating it. The index
// has no lower check and must not be negative.
TORXExprToken* ItemOrNone(const TORXExprToken* node, std::int32_t index) {
    return index < node->Count() ? node->Item(index) : nullptr;
}

// The first character of a text, or the default when the text is empty.
char FirstCharOr(std::string_view text, char fallback) {
    return text.empty() ? fallback : text.front();
}

// 2147483647, the largest signed 32-bit number. FunctionRepeat compares its 128-bit product with
// this limit before it reserves any memory.
constexpr std::int64_t kMaxTextLength = std::numeric_limits<std::int32_t>::max();

}  // namespace

// Fills the table that maps a function id to its handler. Ids that share a handler are told apart
// again inside it through node->Code, so an id added to a shared group also needs a case there, or
// it falls into that handler's default branch.
void TORXExprEvaluator::FillFunctionTable() {
    // The slot is the id minus fnFirst, so an id below fnFirst would index before the start of the
    // table.
    auto set = [this](std::uint8_t id, THandler handler) { functions_[id - fnFirst] = handler; };
    using E = TORXExprEvaluator;
    set(fnAborted, &E::FunctionAborted);
    set(fnAbs, &E::FunctionAbs);
    // These ids share the pattern of one floating point operand and one floating point result, and
    // FunctionMath holds a case for each of them.
    for (std::uint8_t id : {fnAcos, fnAsin, fnAtan, fnCos, fnCot, fnDegrees, fnExp, fnLn, fnLog10,
                            fnRadians, fnSin, fnSqrt, fnTan})
        set(id, &E::FunctionMath);
    set(fnAtan2, &E::FunctionAtan2);
    set(fnAvg, &E::FunctionAvg);
    for (std::uint8_t id : {fnBof, fnColumnCount, fnColumnName, fnEof, fnRowCount, fnSensitive})
        set(id, &E::EvaluateCursorFunction);
    set(fnCardinality, &E::FunctionCardinality);
    set(fnCast, &E::FunctionCast);
    set(fnCeiling, &E::FunctionCeilingFloor);
    set(fnCoalesce, &E::FunctionCoalesce);
    set(fnConcat, &E::FunctionConcat);
    set(fnCount, &E::FunctionCount);
    set(fnCurrentComputer, &E::FunctionCurrentComputer);
    set(fnCurrentDatabase, &E::FunctionCurrentDatabase);
    set(fnCurrentDate, &E::FunctionCurrentDateTime);
    set(fnCurrentGuid, &E::FunctionCurrentGuid);
    set(fnCurrentTime, &E::FunctionCurrentDateTime);
    set(fnCurrentTimestamp, &E::FunctionCurrentDateTime);
    set(fnCurrentUser, &E::FunctionCurrentUser);
    set(fnCurrentVersion, &E::FunctionCurrentVersion);
    set(fnErrorCode, &E::FunctionErrorInfo);
    set(fnErrorMsg, &E::FunctionErrorInfo);
    set(fnExists, &E::FunctionExists);
    // Relies on the extract ids being consecutive from fnExtractDay to fnExtractYear. Another id
    // placed between them would be routed to FunctionExtract too.
    for (std::uint8_t id = fnExtractDay; id <= fnExtractYear; ++id) set(id, &E::FunctionExtract);
    set(fnFloor, &E::FunctionCeilingFloor);
    set(fnCase, &E::FunctionCase);
    set(fnIfNull, &E::FunctionIfNull);
    set(fnIf, &E::FunctionIf);
    set(fnInTransaction, &E::FunctionInTransaction);
    set(fnLeft, &E::FunctionLeftRight);
    set(fnLength, &E::FunctionLength);
    set(fnList, &E::FunctionList);
    set(fnLoadingUpdates, &E::FunctionLoadingUpdates);
    set(fnLower, &E::FunctionLowerUpper);
    set(fnMax, &E::FunctionMax);
    set(fnMin, &E::FunctionMin);
    set(fnNullIf, &E::FunctionNullIf);
    set(fnOccurs, &E::FunctionOccurs);
    set(fnOperation, &E::FunctionOperation);
    set(fnPi, &E::FunctionPi);
    set(fnPosition, &E::FunctionPosition);
    set(fnPower, &E::FunctionPower);
    set(fnQuotedStr, &E::FunctionQuotedStr);
    set(fnRand, &E::FunctionRand);
    set(fnRepeat, &E::FunctionRepeat);
    set(fnReplace, &E::FunctionReplace);
    set(fnRight, &E::FunctionLeftRight);
    set(fnRound, &E::FunctionRound);
    set(fnRowsAffected, &E::EvaluateStatementFunction);
    set(fnRunSum, &E::FunctionRunSum);
    set(fnSign, &E::FunctionSign);
    set(fnStdDev, &E::FunctionStdDev);
    set(fnSubstring, &E::FunctionSubstring);
    set(fnSum, &E::FunctionSum);
    set(fnSumSquare, &E::FunctionSumOfSquares);
    set(fnAllTrim, &E::FunctionTrim);
    set(fnLTrim, &E::FunctionTrim);
    set(fnRTrim, &E::FunctionTrim);
    set(fnTruncate, &E::FunctionRound);
    set(fnUserFunction, &E::EvaluateRoutineCall);
    set(fnUpper, &E::FunctionLowerUpper);
}

// ---------------------------------------------------------------------------
// Numbers.

void TORXExprEvaluator::FunctionAbs(TORXExprToken* node) {
    // The magnitude is taken in the operand's own type, so whole numbers and decimals do not pass
    // through floating point and keep every digit. Operands of the types not listed leave the
    // node's value as it was.
    const TORXValue& v = Evaluated(node->Item(0));
    TORXValue& result = *node->Value;
    if (NullGivesNull(v)) return SetNullResult(node);
    switch (v.GetDataType()) {
        case dtSmallInt:
        case dtInteger:
        case dtBigInt: {
            // Widened to 128 bits before the sign is changed. The smallest 64-bit value,
            // -9223372036854775808, has no positive 64-bit counterpart, and negating it in 64 bits
            // would overflow; here StoreInteger receives the true 9223372036854775808.
            const __int128 x = v.GetAsBigInt();
            return StoreInteger(result, x < 0 ? -x : x);
        }
        case dtFloat: return StoreFloat(result, std::fabs(v.GetAsFloat()));
        case dtDecimal: {
            const __int128 x = v.GetAsDecimal();
            // The decimal's 64-bit raw value gets the same widening, as do both interval types
            // below, because each can hold that smallest value.
            return StoreDecimal(result, x < 0 ? -x : x);
        }
        case dtYearMonth: {
            const __int128 x = v.GetAsYearMonthInterval();
            return StoreYearMonth(result, x < 0 ? -x : x);
        }
        case dtDayTime: {
            const __int128 x = v.GetAsDayTimeInterval();
            return StoreDayTime(result, x < 0 ? -x : x);
        }
        default: return;
    }
}

// The one-argument functions on floating point. Those whose mathematical
// routine fails (outside its domain, or overflowing) give NULL.
void TORXExprEvaluator::FunctionMath(TORXExprToken* node) {
    // The work is done in TORXExtended and narrowed to double once, at the final store. Failure
    // reaches the end in two ways, through the failed flag or through an EORXMathError, and both
    // lead to SetNullResult unless the catch block rethrows.
    const TORXValue& v = Evaluated(node->Item(0));
    if (NullGivesNull(v)) return SetNullResult(node);
    const TORXExtended x = v.GetAsFloat();
    TORXExtended y = 0;
    bool failed = false;
    try {
        switch (node->Code) {
            case fnAcos: y = ArcCosine(x); break;
            case fnAsin: y = ArcSine(x); break;
            case fnAtan: y = std::atan(x); break;
            case fnCos: y = std::cos(x); break;
            case fnSin: y = std::sin(x); break;
            case fnTan: y = Tangent(x); break;
            case fnCot: y = Cotangent(x); break;
            case fnDegrees: y = RadiansToDegrees(x); break;
            case fnRadians: y = DegreesToRadians(x); break;
            // The finiteness test is made on the double, since a wider type could still hold a
            // result that the stored value cannot. EXP(710) is about 2.2e308, above the double
            // limit of about 1.8e308, and fails. An infinite operand is not counted as a failure.
            case fnExp: y = std::exp(x); failed = !std::isfinite(static_cast<double>(y)) && std::isfinite(x); break;
            case fnLn:
                // Written as a negated comparison so that NaN fails along with zero and negative
                // operands; x <= 0 would let NaN through.
                failed = !(x > 0);
                if (!failed) y = std::log(x);
                break;
            case fnLog10: y = Logarithm10(x); break;
            case fnSqrt:
                // Raised by hand because std::sqrt would quietly return NaN for a negative
                // operand. The catch block does not turn this into NULL, so SQRT(-1) ends in an
                // error.
                if (x < 0) throw EORXInvalidOperation();
                y = std::sqrt(x);
                break;
            default: return;
        }
    } catch (const EORXMathError&) {
        // TAN, DEGREES and SQRT pass their mathematical errors on to the caller, while the other
        // functions handled here answer with NULL. A new function falls into the NULL group unless
        // it is named in this condition.
        if (node->Code == fnTan || node->Code == fnDegrees || node->Code == fnSqrt) throw;
        failed = true;
    }
    if (failed) return SetNullResult(node);
    StoreFloat(*node->Value, static_cast<double>(y));
}

// The first operand is y and the second is x, the order of the usual atan2. There is no catch
// here, so an error raised by ArcTangent2 reaches the caller instead of becoming NULL.
void TORXExprEvaluator::FunctionAtan2(TORXExprToken* node) {
    const TORXValue& y = Evaluated(node->Item(0));
    const TORXValue& x = Evaluated(node->Item(1));
    if (NullGivesNull(y) || NullGivesNull(x)) return SetNullResult(node);
    StoreFloat(*node->Value, static_cast<double>(ArcTangent2(y.GetAsFloat(), x.GetAsFloat())));
}

void TORXExprEvaluator::FunctionPower(TORXExprToken* node) {
    const TORXValue& x = Evaluated(node->Item(0));
    const TORXValue& y = Evaluated(node->Item(1));
    if (NullGivesNull(x) || NullGivesNull(y)) return SetNullResult(node);
    // As in FunctionAtan2, a mathematical error is not caught and is not turned into NULL, which
    // differs from the one-operand functions in FunctionMath.
    StoreFloat(*node->Value, static_cast<double>(RaiseToPower(x.GetAsFloat(), y.GetAsFloat())));
}

void TORXExprEvaluator::FunctionPi(TORXExprToken* node) { StoreFloat(*node->Value, 3.141592653589793); }

// With a range n the result is a whole number from 0 to n - 1, stored as a float; a range of 6
// gives 0 to 5. Without a range, or with a NULL one, it is a fraction from 0 up to but not
// including 1. Both draws advance the evaluator's shared random_ generator.
void TORXExprEvaluator::FunctionRand(TORXExprToken* node) {
    if (TORXExprToken* range = ItemOrNone(node, 0)) {
        const TORXValue& n = Evaluated(range);
        if (!n.IsNull()) {
            const std::int64_t limit = n.GetAsBigInt();
            // uniform_int_distribution requires its lower bound not to exceed the upper one. A
            // limit of 0 would ask for the range 0 to -1, which is undefined, so such limits give
            // 0 and draw nothing.
            if (limit <= 0) return StoreFloat(*node->Value, 0);
            std::uniform_int_distribution<std::int64_t> pick(0, limit - 1);
            return StoreFloat(*node->Value, static_cast<double>(pick(random_)));
        }
    }
    std::uniform_real_distribution<double> pick(0.0, 1.0);
    StoreFloat(*node->Value, pick(random_));
}

void TORXExprEvaluator::FunctionCeilingFloor(TORXExprToken* node) {
    const TORXValue& v = Evaluated(node->Item(0));
    if (NullGivesNull(v)) return SetNullResult(node);
    const TORXExtended x = v.GetAsFloat();
    // The result is set as a 64-bit integer although the operand was read as floating point; the
    // node's code picks the direction.
    node->Value->SetAsBigInt(node->Code == fnCeiling ? CeilingValue(x) : FloorValue(x));
}

// ROUND and TRUNCATE.
void TORXExprEvaluator::FunctionRound(TORXExprToken* node) {
    // The number of places is worked out before the NULL test on the value, so the second operand
    // is evaluated even when the first is NULL. Missing or NULL places count as 0.
    const TORXValue& v = Evaluated(node->Item(0));
    std::int32_t places = 0;
    if (TORXExprToken* p = ItemOrNone(node, 1)) {
        const TORXValue& pv = Evaluated(p);
        // Clamped while still 64 bits wide, so the narrowing cannot wrap. 4294967296 becomes 100
        // here, whereas a bare cast to 32 bits would make it 0.
        if (!pv.IsNull()) places = static_cast<std::int32_t>(std::clamp<std::int64_t>(pv.GetAsBigInt(), -100, 100));
    }
    if (NullGivesNull(v)) return SetNullResult(node);
    const bool round = node->Code == fnRound;
    TORXValue& result = *node->Value;
    switch (v.GetDataType()) {
        case dtSmallInt:
        case dtInteger:
        // A whole number is stored as it is and places plays no part: 1234 with places -2 stays
        // 1234.
        case dtBigInt: return StoreInteger(result, v.GetAsBigInt());
        case dtFloat: {
            const TORXExtended x = v.GetAsFloat();
            return StoreFloat(result, static_cast<double>(round ? RoundFloat(places, x) : TruncateFloat(places, x)));
        }
        case dtDecimal: {
            const std::int64_t x = v.GetAsDecimal();
            return result.SetAsDecimal(round ? RoundDecimal(places, x) : TruncateDecimal(places, x));
        }
        default: return;
    }
}

void TORXExprEvaluator::FunctionSign(TORXExprToken* node) {
    const TORXValue& v = Evaluated(node->Item(0));
    if (NullGivesNull(v)) return SetNullResult(node);
    // Converting a large whole number to double may round it, but cannot change its sign or turn a
    // nonzero one into zero, so the comparison stays right. NaN fails both comparisons and gives
    // 0.
    const double x = v.GetAsFloat();
    node->Value->SetAsInteger(x < 0 ? -1 : (x > 0 ? 1 : 0));
}

// ---------------------------------------------------------------------------
// Text.

void TORXExprEvaluator::FunctionConcat(TORXExprToken* node) {
    const TORXValue& a = Evaluated(node->Item(0));
    const TORXValue& b = Evaluated(node->Item(1));
    if (NullGivesNull(a) || NullGivesNull(b)) return SetNullResult(node);
    // Both operands are evaluated before a scratch buffer is touched, since evaluating one can
    // reuse these buffers. The result is built in buffer 0 while the operand views may lie in
    // buffers 1 and 2, so the three must stay distinct.
    std::string& text = scratch_[0];
    text.assign(TextOf(a, scratch_[1]));
    text.append(TextOf(b, scratch_[2]));
    node->Value->SetAsString(text);
}

void TORXExprEvaluator::FunctionLeftRight(TORXExprToken* node) {
    const TORXValue& s = Evaluated(node->Item(0));
    const TORXValue& n = Evaluated(node->Item(1));
    if (NullGivesNull(s)) return SetNullResult(node);
    const std::string_view text = TextOf(s, scratch_[0]);
    // The clamp keeps the count between 0 and the text size, so the subtraction in the RIGHT case
    // cannot go below zero. For 'abcdef', a count of -3 becomes 0 and 99 becomes 6; RIGHT with 2
    // starts at offset 4 and gives 'ef'.
    const std::int64_t count = std::clamp<std::int64_t>(n.GetAsBigInt(), 0, static_cast<std::int64_t>(text.size()));
    const std::size_t c = static_cast<std::size_t>(count);
    node->Value->SetAsString(node->Code == fnLeft ? text.substr(0, c) : text.substr(text.size() - c));
}

void TORXExprEvaluator::FunctionLength(TORXExprToken* node) {
    const TORXValue& v = Evaluated(node->Item(0));
    // A NULL has length 0 here, not a NULL length.
    node->Value->SetAsInteger(v.IsNull() ? 0 : v.GetDataLength());
}

void TORXExprEvaluator::FunctionLowerUpper(TORXExprToken* node) {
    const TORXValue& v = Evaluated(node->Item(0));
    if (NullGivesNull(v)) return SetNullResult(node);
    const std::string_view text = TextOf(v, scratch_[0]);
    // The case mapping follows the operand's own collation, not one taken from the result node.
    node->Value->SetAsString(node->Code == fnLower ? LowerCaseByCollation(v.GetCollation(), text)
                                                   : UpperCaseByCollation(v.GetCollation(), text));
}

void TORXExprEvaluator::FunctionOccurs(TORXExprToken* node) {
    const TORXValue& a = Evaluated(node->Item(0));
    const TORXValue& b = Evaluated(node->Item(1));
    // A NULL second operand answers 0 instead of NULL, so this test comes before any text is
    // taken. FunctionPosition follows the same rule.
    if (b.IsNull()) return node->Value->SetAsInteger(0);
    node->Value->SetAsInteger(CountOccurrences(TextOf(a, scratch_[0]), TextOf(b, scratch_[1])));
}

void TORXExprEvaluator::FunctionPosition(TORXExprToken* node) {
    const TORXValue& a = Evaluated(node->Item(0));
    const TORXValue& b = Evaluated(node->Item(1));
    if (b.IsNull()) return node->Value->SetAsInteger(0);
    // The two views are in use at the same time, so each operand needs its own scratch buffer.
    node->Value->SetAsInteger(FindTextPosition(TextOf(a, scratch_[0]), TextOf(b, scratch_[1])));
}

// An empty quote text (possible only through a parameter) counts as absent.
void TORXExprEvaluator::FunctionQuotedStr(TORXExprToken* node) {
    char quote = '\'';
    // The quote text is cut down to a single character before the main operand is evaluated.
    // Nothing in scratch buffer 1 has to survive that evaluation.
    if (TORXExprToken* q = ItemOrNone(node, 1))
        quote = FirstCharOr(TextOf(Evaluated(q), scratch_[1]), '\'');
    const TORXValue& s = Evaluated(node->Item(0));
    if (NullGivesNull(s)) return SetNullResult(node);
    node->Value->SetAsString(QuoteText(TextOf(s, scratch_[0]), quote));
}

void TORXExprEvaluator::FunctionRepeat(TORXExprToken* node) {
    const TORXValue& s = Evaluated(node->Item(0));
    const TORXValue& n = Evaluated(node->Item(1));
    if (NullGivesNull(s)) return SetNullResult(node);
    const std::string_view text = TextOf(s, scratch_[0]);
    // A negative count is treated as 0 and gives an empty text.
    const std::int64_t count = std::max<std::int64_t>(n.GetAsBigInt(), 0);
    // The product needs 128 bits. A text of 4 bytes repeated 4611686018427387904 times makes 2 to
    // the power 64, which would wrap to 0 in 64 bits and slip under the limit.
    const __int128 length = static_cast<__int128>(text.size()) * count;
    // The code below counts on this call not returning: it must raise the error, or the reserve
    // would go ahead with the oversized length.
    if (length > kMaxTextLength) node->Value->FailOutOfRange(Int128ToText(length), true);
    std::string& out = scratch_[1];
    out.clear();
    out.reserve(static_cast<std::size_t>(length));
    // An empty text has length 0 for every count and so passes the limit test; checking for it
    // here keeps a huge count from spinning through the loop without appending anything.
    for (std::int64_t i = 0; i < count && !text.empty(); ++i) out.append(text);
    node->Value->SetAsString(out);
}

void TORXExprEvaluator::FunctionReplace(TORXExprToken* node) {
    const TORXValue& a = Evaluated(node->Item(0));
    const TORXValue& b = Evaluated(node->Item(1));
    const TORXValue& c = Evaluated(node->Item(2));
    if (NullGivesNull(a) || NullGivesNull(b) || NullGivesNull(c)) return SetNullResult(node);
    // The third operand goes in as the first argument, followed by the first and second. All three
    // views are in use at once, hence three separate buffers.
    node->Value->SetAsString(ReplaceAllText(TextOf(c, scratch_[2]), TextOf(a, scratch_[0]),
                                            TextOf(b, scratch_[1]), false));
}

void TORXExprEvaluator::FunctionSubstring(TORXExprToken* node) {
    const TORXValue& s = Evaluated(node->Item(0));
    if (NullGivesNull(s)) return SetNullResult(node);
    // The operands are evaluated before the text is taken, which may sit in
    // a scratch buffer that their evaluation would reuse.
    std::int64_t position = Evaluated(node->Item(1)).GetAsBigInt();
    TORXExprToken* n = ItemOrNone(node, 2);
    // The 0 is just a filler for a missing length; the count below uses it only when the third
    // operand exists.
    const std::int64_t given = n != nullptr ? Evaluated(n).GetAsBigInt() : 0;
    const std::string_view text = TextOf(s, scratch_[0]);
    const std::int64_t size = static_cast<std::int64_t>(text.size());
    // A start before the text is moved to 1 and the length is not shortened for it: 'hello' from
    // -2 for 3 gives 'hel'.
    if (position <= 0) position = 1;
    // Without a length the rest of the text is taken: size 5 and position 2 give 4. A position
    // well past the end makes this negative, and the next line brings it back to 0.
    std::int64_t count = n != nullptr ? given : size - position + 1;
    if (count < 0) count = 0;
    // Must come before the substr call, which throws when its offset lies beyond the end of the
    // text.
    if (position > size) return node->Value->SetAsString({});
    // The count is cut to what remains, so 'hello' from 4 for 10 takes min(10, 2) = 2 characters,
    // 'lo'. Comparing with the remainder avoids adding position and count, a sum that could
    // overflow.
    count = std::min(count, size - position + 1);
    node->Value->SetAsString(text.substr(static_cast<std::size_t>(position - 1), static_cast<std::size_t>(count)));
}

// An empty trim text (possible only through a parameter) counts as absent.
void TORXExprEvaluator::FunctionTrim(TORXExprToken* node) {
    // Only the first character of the trim text counts. It is copied out before the second operand
    // is evaluated, so later use of the scratch buffers cannot disturb it.
    const char c = FirstCharOr(TextOf(Evaluated(node->Item(0)), scratch_[1]), ' ');
    const TORXValue& s = Evaluated(node->Item(1));
    if (NullGivesNull(s)) return SetNullResult(node);
    const std::string_view text = TextOf(s, scratch_[0]);
    switch (node->Code) {
        case fnAllTrim: return node->Value->SetAsString(TrimChar(text, c));
        case fnLTrim: return node->Value->SetAsString(TrimLeadingChar(text, c));
        // Stands for fnRTrim, the one remaining id that the function table sends here.
        default: return node->Value->SetAsString(TrimTrailingChar(text, c));
    }
}

// ---------------------------------------------------------------------------
// Dates and times.

void TORXExprEvaluator::FunctionCurrentDateTime(TORXExprToken* node) {
    // The mere presence of an operand selects UTC; the operand itself is not evaluated.
    const bool utc = node->Count() > 0;
    switch (node->Code) {
        case fnCurrentDate: return node->Value->SetAsDate(CurrentDate(utc));
        case fnCurrentTime: return node->Value->SetAsTime(CurrentTime(utc));
        default: return node->Value->SetAsTimestamp(CurrentTimestamp(utc));
    }
}

void TORXExprEvaluator::FunctionCurrentGuid(TORXExprToken* node) { node->Value->SetAsString(NewGuidText()); }

// Works in two stages. The first switch settles the date parts and returns for each of them,
// matching type or not; the time parts drop through to the code below it. A part that the
// operand's type does not have leaves the result untouched.
void TORXExprEvaluator::FunctionExtract(TORXExprToken* node) {
    const TORXValue& v = Evaluated(node->Item(0));
    TORXValue& result = *node->Value;
    if (NullGivesNull(v)) return SetNullResult(node);
    const std::int32_t type = v.GetDataType();
    const bool hasDate = type == dtDate || type == dtTimestamp;
    const bool hasTime = type == dtTime || type == dtTimestamp;
    // These two are lambdas so that the value is read only once the type is known to fit. Call
    // date() only when hasDate holds and time() only when hasTime does.
    const auto date = [&] { return type == dtDate ? v.GetAsDate() : TimestampDatePart(v.GetAsTimestamp()); };
    const auto time = [&] { return type == dtTime ? v.GetAsTime() : TimestampTimePart(v.GetAsTimestamp()); };
    TORXDayTimeFields dayTime;
    // The interval fields are filled only for an operand of the matching type, so each later use
    // of dayTime or yearMonth has to stay behind the same type test.
    if (type == dtDayTime) SplitDayTimeInterval(v.GetAsDayTimeInterval(), v.GetSubType(), dayTime);
    TORXYearMonthFields yearMonth;
    if (type == dtYearMonth) SplitYearMonthInterval(v.GetAsYearMonthInterval(), v.GetSubType(), yearMonth);
    switch (node->Code) {
        case fnExtractDay:
            if (hasDate) return result.SetAsInteger(SplitDate(date()).Day);
            if (type == dtDayTime) return StoreInteger(result, dayTime.Days);
            return;
        case fnExtractDayOfWeek:
            if (hasDate) result.SetAsInteger(DateWeekday(date()));
            return;
        case fnExtractDayOfYear:
            if (hasDate) result.SetAsInteger(DateDayOfYear(date()));
            return;
        case fnExtractWeek:
            if (hasDate) result.SetAsInteger(DateIsoWeekNumber(date()));
            return;
        case fnExtractMonth:
            if (hasDate) return result.SetAsInteger(SplitDate(date()).Month);
            if (type == dtYearMonth) return result.SetAsInteger(yearMonth.Months);
            return;
        case fnExtractYear:
            if (hasDate) return result.SetAsInteger(SplitDate(date()).Year);
            if (type == dtYearMonth) return result.SetAsInteger(yearMonth.Years);
            return;
        default: break;
    }
    if (hasTime) {
        const TORXTimeFields t = SplitTime(time());
        switch (node->Code) {
            case fnExtractHour: return result.SetAsInteger(t.Hour);
            case fnExtractMinute: return result.SetAsInteger(t.Minute);
            case fnExtractSecond: return result.SetAsInteger(t.Second);
            // The default is the milliseconds part, the only extract id left at this point. The
            // interval switch below ends the same way.
            default: return result.SetAsInteger(t.MSecond);
        }
    }
    if (type != dtDayTime) return;
    switch (node->Code) {
        case fnExtractHour: return StoreInteger(result, dayTime.Hours);
        case fnExtractMinute: return StoreInteger(result, dayTime.Minutes);
        case fnExtractSecond: return StoreInteger(result, dayTime.Seconds);
        default: return StoreInteger(result, dayTime.MSeconds);
    }
}

// ---------------------------------------------------------------------------
// Conditionals.

void TORXExprEvaluator::FunctionCoalesce(TORXExprToken* node) {
    // Set first, so that running out of operands leaves NULL. The loop stops at the first operand
    // that is not NULL, and those after it are not evaluated.
    node->Value->SetNull(true);
    for (std::int32_t i = 0; i < node->Count(); ++i) {
        const TORXValue& v = Evaluated(node->Item(i));
        if (!v.IsNull()) return node->Value->Assign(v);
    }
}

// The conditions and results sit in two lists; an ELSE branch is a
// condition marked as the default, taken when reached.
void TORXExprEvaluator::FunctionCase(TORXExprToken* node) {
    TORXExprToken* conditions = node->Item(0);
    TORXExprToken* results = node->Item(1);
    // Conditions and results are paired by index; the loop ends with the shorter list, so an
    // unpaired entry is ignored.
    for (std::int32_t i = 0; i < conditions->Count() && i < results->Count(); ++i) {
        TORXExprToken* condition = conditions->Item(i);
        // The default marker is recognised from its kind and code and is not evaluated as a
        // condition. Entries after it are not reached.
        bool taken = condition->Kind == tkConstant && condition->Code == clDefault;
        if (!taken) {
            const TORXValue& c = Evaluated(condition);
            // A NULL condition counts as not true, and the NULL test must come before the value is
            // read as a boolean.
            taken = !c.IsNull() && c.GetAsBoolean();
        }
        // Only the result of the branch taken is evaluated, so an expression that would fail in
        // another branch does no harm.
        if (taken) return node->Value->Assign(Evaluated(results->Item(i)));
    }
    node->Value->SetNull(true);
}

// Takes three operands: the second is the answer when the first is NULL, the third when it is not.
// The branch not chosen is not evaluated.
void TORXExprEvaluator::FunctionIfNull(TORXExprToken* node) {
    const bool isNull = Evaluated(node->Item(0)).IsNull();
    node->Value->Assign(Evaluated(node->Item(isNull ? 1 : 2)));
}

void TORXExprEvaluator::FunctionIf(TORXExprToken* node) {
    const TORXValue& c = Evaluated(node->Item(0));
    // A NULL condition selects the third operand, just like a false one.
    const bool isTrue = !c.IsNull() && c.GetAsBoolean();
    node->Value->Assign(Evaluated(node->Item(isTrue ? 1 : 2)));
}

void TORXExprEvaluator::FunctionNullIf(TORXExprToken* node) {
    const TORXValue& a = Evaluated(node->Item(0));
    const TORXValue& b = Evaluated(node->Item(1));
    // The comparison runs only when neither operand is NULL, and under the first operand's
    // collation. With 5 and NULL the result is therefore 5, and a NULL first operand is assigned
    // as it is.
    if (!a.IsNull() && !b.IsNull() &&
        a.Compare(b, node->PartialMatchLength, false, a.GetCollation()) == 0)
        return node->Value->SetNull(true);
    node->Value->Assign(a);
}

// CAST(x AS type [DATE FORMAT f] [TIME FORMAT f [AM LITERAL a PM LITERAL p]]
// [DECIMAL CHAR c] [BOOLEAN TRUE LITERAL t FALSE LITERAL f]); items 2 to 5
// are the four clauses, each missing when not written.
void TORXExprEvaluator::FunctionCast(TORXExprToken* node) {
    const TORXValue& x = Evaluated(node->Item(0));
    TORXValue& result = *node->Value;
    if (NullGivesNull(x)) return SetNullResult(node);
    TORXExprToken* dateItem = ItemOrNone(node, 2);
    TORXExprToken* timeItem = ItemOrNone(node, 3);
    TORXExprToken* decimalItem = ItemOrNone(node, 4);
    TORXExprToken* booleanItem = ItemOrNone(node, 5);
    // The target type is read from the node, not from its second item. The format clauses matter
    // only for text targets; any other target, or a cast with no clause at all, goes through the
    // plain Assign.
    const bool toText = node->DataType == dtChar || (node->DataType == dtLOB && node->SubType == stCLOB);
    if (!toText || (dateItem == nullptr && timeItem == nullptr && decimalItem == nullptr &&
                    booleanItem == nullptr))
        return result.Assign(x);

    // Returns an owned string, not a view, because the texts collected here must outlive the
    // evaluation of the clauses that follow.
    const auto textOf = [this](TORXExprToken* item, std::string_view fallback) {
        if (item == nullptr) return std::string(fallback);
        return Evaluated(item).GetAsString();
    };
    // One written clause is enough to reach this point, so each of the others needs its default. A
    // cast with only a decimal character still formats a date as yyyy-mm-dd.
    const std::string dateText = textOf(dateItem, "yyyy-mm-dd");
    const std::string timeText = textOf(timeItem, "hh:mm:ss.zzz");
    // The AM and PM literals are children of the time clause, whose own value is the format text.
    // The boolean clause likewise carries its TRUE and FALSE texts as children 0 and 1.
    const std::string amText = textOf(timeItem != nullptr ? ItemOrNone(timeItem, 0) : nullptr, "AM");
    const std::string pmText = textOf(timeItem != nullptr ? ItemOrNone(timeItem, 1) : nullptr, "PM");
    // Passing a temporary string is fine here: it lives until the end of the statement, and the
    // character is returned by value.
    const char decimalChar = FirstCharOr(textOf(decimalItem, "."), '.');
    const std::string trueText = textOf(booleanItem != nullptr ? ItemOrNone(booleanItem, 0) : nullptr, "TRUE");
    const std::string falseText =
        textOf(booleanItem != nullptr ? ItemOrNone(booleanItem, 1) : nullptr, "FALSE");
    // Both formats are parsed whatever the type of the operand, even when the switch below uses
    // neither.
    const TORXDateFormat dateFormat = ParseDateFormat(dateText);
    const TORXTimeFormat timeFormat = ParseTimeFormat(timeText, amText, pmText);
    // Chosen by the type of the operand, so a clause that does not concern that type has no
    // effect: a decimal character changes nothing for a date.
    switch (x.GetDataType()) {
        case dtBoolean: return result.SetAsString(x.GetAsBoolean() ? trueText : falseText);
        case dtFloat: return result.SetAsString(FormatFloatWithDecimalChar(decimalChar, x.GetAsFloat()));
        case dtDecimal: return result.SetAsString(FormatDecimalWithDecimalChar(decimalChar, x.GetAsDecimal()));
        case dtDate: return result.SetAsString(FormatDateWithFormat(x.GetAsDate(), dateFormat));
        case dtTime: return result.SetAsString(FormatTimeWithFormat(x.GetAsTime(), timeFormat));
        case dtTimestamp:
            return result.SetAsString(FormatTimestampWithFormat(x.GetAsTimestamp(), dateFormat, timeFormat));
        default: return result.SetAsString(x.GetAsString());
    }
}

// ---------------------------------------------------------------------------
// Aggregates finished here. The companion aggregates (items after the
// argument) were accumulated by the query; they are read, not evaluated.

void TORXExprEvaluator::FunctionAvg(TORXExprToken* node) {
    TORXExprToken* sumNode = ItemOrNone(node, 1);
    TORXExprToken* countNode = ItemOrNone(node, 2);
    // Without both companions there is nothing to divide, and the node's value is left as it
    // stands.
    if (sumNode == nullptr || countNode == nullptr) return;
    const TORXValue& sum = ValueOf(sumNode);
    TORXValue& result = *node->Value;
    if (sum.IsNull()) return SetNullResult(node);
    const std::int64_t count = ValueOf(countNode).GetAsBigInt();
    // Guards the divisions below. A sum that is not NULL with a count of 0 gives a cleared value
    // that is marked as not NULL.
    if (count == 0) {
        result.SetNull(false);
        return result.ClearData();
    }
    switch (sum.GetDataType()) {
        case dtSmallInt:
        case dtInteger:
        // Whole number division drops the fraction towards zero: a sum of 7 over 2 rows gives 3,
        // and -7 over 2 gives -3. Decimals go through DivideRounded instead.
        case dtBigInt: return StoreInteger(result, static_cast<__int128>(sum.GetAsBigInt()) / count);
        case dtFloat: return StoreFloat(result, sum.GetAsFloat() / static_cast<double>(count));
        case dtDecimal: return StoreDecimal(result, DivideRounded(sum.GetAsDecimal(), count));
        case dtYearMonth: return StoreYearMonth(result, static_cast<__int128>(sum.GetAsYearMonthInterval()) / count);
        case dtDayTime: return StoreDayTime(result, static_cast<__int128>(sum.GetAsDayTimeInterval()) / count);
        // The count is 64 bits wide, so the quotient is too, and it has to be narrowed back to the
        // 32-bit date; times are handled the same way.
        case dtDate: return result.SetAsDate(static_cast<std::int32_t>(sum.GetAsDate() / count));
        case dtTime: return result.SetAsTime(static_cast<std::int32_t>(sum.GetAsTime() / count));
        case dtTimestamp: return result.SetAsTimestamp(sum.GetAsTimestamp() / count);
        default: return;
    }
}

// The sample standard deviation from the sum, the sum of squares and the
// count. Rounding can make q - s*s/n of equal values fall just below zero;
// such a difference counts as zero.
void TORXExprEvaluator::FunctionStdDev(TORXExprToken* node) {
    TORXExprToken* sumNode = ItemOrNone(node, 1);
    TORXExprToken* squaresNode = ItemOrNone(node, 2);
    TORXExprToken* countNode = ItemOrNone(node, 3);
    if (sumNode == nullptr || squaresNode == nullptr || countNode == nullptr) return;
    const TORXValue& sum = ValueOf(sumNode);
    const TORXValue& squares = ValueOf(squaresNode);
    if (sum.IsNull() || squares.IsNull()) return SetNullResult(node);
    const std::int64_t n = ValueOf(countNode).GetAsBigInt();
    // One value has no spread, and the divisor n - 1 would be 0, so the answer is 0 instead of a
    // division by zero.
    if (n <= 1) return StoreFloat(*node->Value, 0);
    const double s = sum.GetAsFloat();
    const double q = squares.GetAsFloat();
    // For the values 2, 4 and 6 the sum is 12, the sum of squares 56 and n is 3: b is 144 / 3 =
    // 48, the difference is 8, and the root of 8 / 2 gives 2.
    const double b = s * s / static_cast<double>(n);
    const double difference = std::max(q - b, 0.0);
    StoreFloat(*node->Value, std::sqrt(difference / static_cast<double>(n - 1)));
}

// A whole select item carries its group's SUM as a companion: the running
// sum then goes over the result rows, adding each row's group sum, and not
// over the source row last read.
void TORXExprEvaluator::FunctionRunSum(TORXExprToken* node) {
    // The node's own value is the running total, so it must keep its content from one row to the
    // next. With 10 and then 5 coming in, it holds 10 and then 15.
    TORXExprToken* groupSum = ItemOrNone(node, 1);
    const TORXValue& v = groupSum != nullptr ? ValueOf(groupSum) : Evaluated(node->Item(0));
    // Returns without calling SetNullResult, unlike most handlers here: a skipped row must leave
    // the total reached so far in place.
    if (NullGivesNull(v)) return;
    AddToSum(*node->Value, v);
}

// Adds v in the type of the total, not in the type of v. A total that is still NULL counts as 0,
// so the first value added becomes the total.
void AddToSum(TORXValue& result, const TORXValue& v) {
    const bool empty = result.IsNull();
    switch (FamilyOf(result.GetDataType())) {
        case nfInt32:
        case nfInt64:
            // The operand is widened before the addition, so two large 64-bit numbers cannot
            // overflow in the sum itself and StoreInteger sees the exact total.
            return StoreInteger(result, static_cast<__int128>(empty ? 0 : result.GetAsBigInt()) + v.GetAsBigInt());
        case nfFloat: return StoreFloat(result, (empty ? 0.0 : result.GetAsFloat()) + v.GetAsFloat());
        case nfDecimal: {
            // A decimal is held as a whole number of ten-thousandths. A value of another type is
            // read as an integer and scaled to match: 3 is added as 30000, while a decimal is
            // already in that unit.
            const __int128 add = v.GetDataType() == dtDecimal ? static_cast<__int128>(v.GetAsDecimal())
                                                              : static_cast<__int128>(v.GetAsBigInt()) * 10000;
            return StoreDecimal(result, static_cast<__int128>(empty ? 0 : result.GetAsDecimal()) + add);
        }
        case nfOther:
            // Of the types in this family only the two intervals can be summed; a total of another
            // type stays unchanged.
            if (result.GetDataType() == dtYearMonth)
                return StoreYearMonth(result, static_cast<__int128>(empty ? 0 : result.GetAsYearMonthInterval()) +
                                                  v.GetAsYearMonthInterval());
            if (result.GetDataType() == dtDayTime)
                return StoreDayTime(result, static_cast<__int128>(empty ? 0 : result.GetAsDayTimeInterval()) +
                                                v.GetAsDayTimeInterval());
            return;
    }
}

void TORXExprEvaluator::FunctionExists(TORXExprToken* node) {
    TORXExprToken* argument = node->Item(0);
    // The argument must be evaluated first, as EvaluateExists is then called with that node and
    // with the node of the EXISTS itself.
    EvaluateNode(argument);
    EvaluateExists(argument, node);
}

}  // namespace halvo
