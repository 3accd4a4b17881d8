// The evaluator's frame, operators and predicates: the dispatch tables, the
// node values, the NULL rules, arithmetic on numbers, text, dates, times
// and intervals, comparisons, logic with short circuit, BETWEEN, IN, LIKE,
// IS NULL and CONTAINS. The built-in functions are in orxeval_funcs.cpp.
//
// Integer arithmetic is done in 128 bits; a result is stored directly when
// it fits the node's own type, else through the value's setter, which checks
// the range of that type, so an overflow is error 1011 for the node's type
// and never a wrapped result.
#include "orxeval.h"

#include <sys/random.h>

#include <cmath>

#include "orxdatetime.h"
#include "orxeval_internal.h"
#include "orxstring_collate.h"

namespace halvo {

// ---------------------------------------------------------------------------
// Shared helpers of the two evaluator sources.

std::string Int128ToText(__int128 value) {
    // The magnitude is taken in unsigned arithmetic because the lowest 128-bit value has no
    // positive counterpart in the signed type. Digits fill the buffer from its end, so -305 is
    // written as 5, 0, 3 and then the sign. The longest result is 39 digits and a sign, which the
    // 48 characters hold.
    const bool negative = value < 0;
    unsigned __int128 magnitude = negative ? -static_cast<unsigned __int128>(value)
                                           : static_cast<unsigned __int128>(value);
    char buffer[48];
    int pos = sizeof(buffer);
    // The body runs once even for zero, which gives "0" and not an empty text.
    do {
        buffer[--pos] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) buffer[--pos] = '-';
    return std::string(buffer + pos, sizeof(buffer) - static_cast<std::size_t>(pos));
}

std::string ScaledToText(__int128 scaled) {
    // The value counts ten-thousandths. Its digits are padded to at least five so that one remains
    // before the point: 5 becomes 00005 and reads 0.0005. The sign is added separately, because
    // the whole part of -5000 is 0 and could not carry it; the result is -0.5.
    std::string digits = Int128ToText(scaled < 0 ? -scaled : scaled);
    if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
    std::string text = (scaled < 0 ? "-" : "") + digits.substr(0, digits.size() - 4);
    // Trailing zeros are dropped, and the point with them when no digit is left: 12500 reads 1.25
    // and 20000 reads 2.
    std::string fraction = digits.substr(digits.size() - 4);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text;
}

__int128 DivideRounded(__int128 numerator, __int128 denominator) {
    // The division truncates toward zero and the remainder then decides the rounding, with exact
    // halves going to the even neighbour: 25 / 10 stays 2, 35 / 10 becomes 4 and 26 / 10 becomes
    // 3. The denominator must not be zero.
    __int128 quotient = numerator / denominator;
    const __int128 remainder = numerator % denominator;
    if (remainder != 0) {
        const __int128 twice = 2 * (remainder < 0 ? -remainder : remainder);
        const __int128 absDenominator = denominator < 0 ? -denominator : denominator;
        // The direction of the step comes from the operands' signs, since the truncated quotient
        // may be 0 and have none: -7 / 10 truncates to 0 and rounds to -1.
        if (twice > absDenominator || (twice == absDenominator && (quotient & 1) != 0))
            quotient += ((numerator < 0) != (denominator < 0)) ? -1 : 1;
    }
    return quotient;
}

// The stores take the raw path when the value has the result's own type,
// which is the common case and the one every row of a scan takes; any other
// type goes through the converting setter.
void StoreInteger(TORXValue& value, __int128 result) {
    const auto fits = [result](std::int64_t low, std::int64_t high) {
        return result >= low && result <= high;
    };
    switch (value.GetDataType()) {
        case dtInteger:
            // A result too wide for the node's type leaves the switch and reaches the checking
            // setter below, as 2147483648 does for an Integer node.
            if (!fits(INT32_MIN, INT32_MAX)) break;
            // A node's value is used again for each row and may still be marked NULL from the last
            // one, so a raw store clears the flag itself.
            value.SetNullFlag(false);
            return value.SetRawInteger(static_cast<std::int32_t>(result));
        case dtBigInt:
            if (!fits(INT64_MIN, INT64_MAX)) break;
            value.SetNullFlag(false);
            return value.SetRawBigInt(static_cast<std::int64_t>(result));
        default: break;
    }
    // A result beyond 64 bits would wrap in the cast below and could then look valid, so it is
    // refused here, with its exact digits in the message.
    if (!fits(INT64_MIN, INT64_MAX)) value.FailOutOfRange(Int128ToText(result), true);
    value.SetAsBigInt(static_cast<std::int64_t>(result));
}

void StoreBoolean(TORXValue& value, bool result) {
    if (value.GetDataType() != dtBoolean) return value.SetAsBoolean(result);
    value.SetNullFlag(false);
    value.SetRawBoolean(result);
}

void StoreFloat(TORXValue& value, double result) {
    if (value.GetDataType() != dtFloat) return value.SetAsFloat(result);
    value.SetNullFlag(false);
    value.SetRawFloat(result);
}

void StoreDecimal(TORXValue& value, __int128 scaled) {
    // The range is tested before the cast, which would silently drop the high bits. The message
    // shows the decimal reading of the value, not its scaled count.
    if (scaled < INT64_MIN || scaled > INT64_MAX) value.FailOutOfRange(ScaledToText(scaled), true);
    value.SetAsDecimal(static_cast<std::int64_t>(scaled));
}

void StoreYearMonth(TORXValue& value, __int128 months) {
    // Months are held in 32 bits, while the milliseconds in StoreDayTime have 64.
    if (months < INT32_MIN || months > INT32_MAX) value.FailOutOfRange(Int128ToText(months), true);
    value.SetAsYearMonthInterval(static_cast<std::int32_t>(months));
}

void StoreDayTime(TORXValue& value, __int128 msecs) {
    if (msecs < INT64_MIN || msecs > INT64_MAX) value.FailOutOfRange(Int128ToText(msecs), true);
    value.SetAsDayTimeInterval(static_cast<std::int64_t>(msecs));
}

std::int64_t IntegerOf(const TORXValue& value) {
    // The three integer types widen to 64 bits without loss and are read raw; any other type is
    // converted by its getter.
    switch (value.GetDataType()) {
        case dtInteger: return value.GetRawInteger();
        case dtSmallInt: return value.GetRawSmallInt();
        case dtBigInt: return value.GetRawBigInt();
        default: return value.GetAsBigInt();
    }
}

bool BooleanOf(const TORXValue& value) {
    return value.GetDataType() == dtBoolean ? value.GetRawBoolean() : value.GetAsBoolean();
}

TNumberFamily FamilyOf(std::int32_t type) {
    // SmallInt shares Integer's family. Text, dates, intervals and the rest fall to nfOther, which
    // Arithmetic takes as the sign to leave numeric computation and try DateArithmetic.
    switch (type) {
        case dtSmallInt:
        case dtInteger: return nfInt32;
        case dtBigInt: return nfInt64;
        case dtFloat: return nfFloat;
        case dtDecimal: return nfDecimal;
        default: return nfOther;
    }
}

namespace {

std::uint64_t EntropySeed() {
    std::uint64_t seed = 0;
    // The call can fail or deliver fewer bytes than asked, so a short count also takes the
    // fallback on the next line.
    if (getrandom(&seed, sizeof(seed), 0) != static_cast<ssize_t>(sizeof(seed)))
        seed = std::random_device{}();
    return seed;
}

bool IsTextType(std::int32_t type, std::int32_t subType) {
    return type == dtChar || (type == dtLOB && subType == stCLOB);
}
// Any LOB that is not a CLOB counts as binary, so this test and IsTextType divide the LOB subtypes
// without overlap.
bool IsBinaryType(std::int32_t type, std::int32_t subType) {
    return type == dtBytes || (type == dtLOB && subType != stCLOB);
}

// The computation a pair of number families calls for: the left operand's
// family chooses, then the right one's.
TNumberFamily Computation(TNumberFamily l, TNumberFamily r) {
    // The tests run from the strongest family down, so the order is the rule: Float with Decimal
    // is computed in floating point, Decimal with BigInt as a decimal. The caller must have dealt
    // with nfOther first, because it has no test of its own here.
    if (l == nfFloat || r == nfFloat) return nfFloat;
    if (l == nfDecimal || r == nfDecimal) return nfDecimal;
    if (l == nfInt64 || r == nfInt64) return nfInt64;
    return nfInt32;
}

// A Decimal operand's scaled value, or an integer operand scaled by 10,000.
__int128 Scaled(const TORXValue& v) {
    if (v.GetDataType() == dtDecimal) return v.GetAsDecimal();
    // The operand is widened before it is multiplied, so a BigInt near its limit does not
    // overflow. An integer 3 gives 30000, the same unit in which a Decimal 1.5 is 15000.
    return static_cast<__int128>(v.GetAsBigInt()) * 10000;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and tables.

TORXExprEvaluator::TORXExprEvaluator(bool standardNullBehavior)
    : standardNullBehavior_(standardNullBehavior), random_(EntropySeed()) {
    // EvaluateNode dispatches through these three tables, so they are filled before any node can
    // be evaluated.
    FillOperatorTable();
    FillPredicateTable();
    FillFunctionTable();
}

TORXExprEvaluator::~TORXExprEvaluator() = default;

void TORXExprEvaluator::FillOperatorTable() {
    // Operator codes count from 1, so a code sits one slot below its number. EvaluateNode uses the
    // same offset and the two must change together.
    auto set = [this](std::uint8_t code, THandler handler) { operators_[code - 1] = handler; };
    set(opAdd, &TORXExprEvaluator::OperatorAdd);
    set(opAnd, &TORXExprEvaluator::OperatorAnd);
    set(opDivide, &TORXExprEvaluator::OperatorDivide);
    set(opEqual, &TORXExprEvaluator::OperatorEqual);
    set(opGreaterOrEqual, &TORXExprEvaluator::OperatorGreaterOrEqual);
    set(opGreater, &TORXExprEvaluator::OperatorGreater);
    set(opLessOrEqual, &TORXExprEvaluator::OperatorLessOrEqual);
    set(opLess, &TORXExprEvaluator::OperatorLess);
    set(opMod, &TORXExprEvaluator::OperatorMod);
    set(opMultiply, &TORXExprEvaluator::OperatorMultiply);
    set(opNotEqual, &TORXExprEvaluator::OperatorNotEqual);
    set(opNegate, &TORXExprEvaluator::OperatorNegate);
    set(opNot, &TORXExprEvaluator::OperatorNot);
    set(opOr, &TORXExprEvaluator::OperatorOr);
    set(opSubtract, &TORXExprEvaluator::OperatorSubtract);
    set(opIntervalDifference, &TORXExprEvaluator::OperatorIntervalDifference);
}

void TORXExprEvaluator::FillPredicateTable() {
    // Predicates are indexed from prBetween, and EvaluateNode accepts codes from there to
    // prNotLike. A new predicate code has to lie inside that range, or that bound has to move with
    // it.
    auto set = [this](std::uint8_t code, THandler handler) { predicates_[code - prBetween] = handler; };
    set(prBetween, &TORXExprEvaluator::PredicateBetween);
    set(prContains, &TORXExprEvaluator::PredicateContains);
    set(prIn, &TORXExprEvaluator::PredicateIn);
    set(prIsNotNull, &TORXExprEvaluator::PredicateIsNotNull);
    set(prIsNull, &TORXExprEvaluator::PredicateIsNull);
    set(prLike, &TORXExprEvaluator::PredicateLike);
    set(prNotBetween, &TORXExprEvaluator::PredicateNotBetween);
    set(prDoesNotContain, &TORXExprEvaluator::PredicateDoesNotContain);
    set(prNotIn, &TORXExprEvaluator::PredicateNotIn);
    set(prNotLike, &TORXExprEvaluator::PredicateNotLike);
}

// ---------------------------------------------------------------------------
// Values, preparing and releasing.

std::unique_ptr<TORXValue> TORXExprEvaluator::CreateTokenValue(TORXExprToken* node) {
    std::unique_ptr<TORXContainedValue> value;
    // Only a CAST with a declared length gets the special value class; a CAST without one has the
    // same kind of value as other nodes.
    if (node->Kind == tkFunctionCall && node->Code == fnCast && node->Length > 0)
        value = std::make_unique<TORXCastContainedValue>();
    else
        value = std::make_unique<TORXContainedValue>();
    value->SetRaiseOnTruncation(false);
    return value;
}

void TORXExprEvaluator::PrepareTokenValue(TORXExprToken* node) {
    // A node that already has a value keeps it, so calling this again neither loses a result nor
    // converts a constant's text a second time.
    if (node->Value) return;
    std::unique_ptr<TORXValue> value = CreateTokenValue(node);
    value->SetDataType(node->DataType);
    value->SetSubType(node->SubType);
    value->SetDataLength(node->Length);
    value->SetScale(node->Scale);
    value->SetCollation(node->Collation);
    node->Value = std::move(value);
    // The constant's text is converted last because the value must know its type, length, scale
    // and collation by then. A NULL constant has no text to convert.
    if (node->Kind == tkConstant && !node->IsNullConstant()) node->Value->SetAsString(node->Text);
}

TORXValue& TORXExprEvaluator::ValueOf(TORXExprToken* node) {
    // The value is made on first use, so a caller may ask for it before the node was ever
    // evaluated.
    if (!node->Value) PrepareTokenValue(node);
    return *node->Value;
}

void TORXExprEvaluator::PrepareTreeNode(TORXExprToken* node) {
    // Children come before their parent, so a subclass's hook finds everything below a node
    // already prepared. An item may be null and is then skipped.
    if (node->Left() != nullptr) PrepareTreeNode(node->Left());
    if (node->Right() != nullptr) PrepareTreeNode(node->Right());
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (node->Item(i) != nullptr) PrepareTreeNode(node->Item(i));
    PrepareTokenHook(node);
}

void TORXExprEvaluator::ReleaseTreeNode(TORXExprToken* node) {
    if (node->Left() != nullptr) ReleaseTreeNode(node->Left());
    if (node->Right() != nullptr) ReleaseTreeNode(node->Right());
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (node->Item(i) != nullptr) ReleaseTreeNode(node->Item(i));
    // Only the value goes, and the node stays in the tree. The next ValueOf or EvaluateNode makes
    // a new value from the node's type, converting a constant's text again.
    ReleaseTokenValue(node);
}

void TORXExprEvaluator::ReleaseTokenValue(TORXExprToken* node) { node->Value.reset(); }

void TORXExprEvaluator::PrepareTree(TORXExprToken* root) {
    if (root != nullptr) PrepareTreeNode(root);
}

void TORXExprEvaluator::ReleaseTree(TORXExprToken* root) {
    if (root != nullptr) ReleaseTreeNode(root);
}

void TORXExprEvaluator::ClearRunningValues(TORXExprToken* root) {
    // The null test here lets the recursion below pass absent children and items without checking
    // them.
    if (root == nullptr) return;
    // A running sum is carried from row to row in its node's own value, so setting it to NULL
    // makes the next run start afresh. A node without a value has nothing to clear.
    if (root->Kind == tkFunctionCall && root->Code == fnRunSum && root->Value)
        root->Value->SetNull(true);
    ClearRunningValues(root->Left());
    ClearRunningValues(root->Right());
    for (std::int32_t i = 0; i < root->Count(); ++i) ClearRunningValues(root->Item(i));
}

// ---------------------------------------------------------------------------
// Dispatch.

void TORXExprEvaluator::EvaluateNode(TORXExprToken* node) {
    // Slot 1 acts only on a node without a value; skipping the call for the
    // others keeps a row's evaluation free of it.
    if (!node->Value) PrepareTokenValue(node);
    // The handler stays null when a code lies outside its table, which also guards the arrays
    // against a bad index. Kinds that end in the default case, such as constants, already hold
    // their value and need no work.
    THandler handler = nullptr;
    switch (node->Kind) {
        case tkBinaryOperator:
        case tkUnaryOperator:
            if (node->Code >= 1 && node->Code <= operators_.size()) handler = operators_[node->Code - 1];
            break;
        case tkPredicate:
            if (node->Code >= prBetween && node->Code <= prNotLike)
                handler = predicates_[node->Code - prBetween];
            break;
        case tkFunctionCall:
            if (node->Code >= fnFirst && node->Code <= fnLast) handler = functions_[node->Code - fnFirst];
            break;
        // These three kinds have no code to look up, so each goes straight to its own function and
        // returns.
        case tkQuery: EvaluateSubquery(node); return;
        case tkRowValue: EvaluateList(node); return;
        case tkTableReference: OpenTableValue(node); return;
        default: return;
    }
    if (handler != nullptr) (this->*handler)(node);
}

void TORXExprEvaluator::EvaluateToken(TORXExprToken* node) {
    // Unlike EvaluateNode, this accepts a missing node, which suits optional items.
    if (node != nullptr) EvaluateNode(node);
}

void TORXExprEvaluator::EvaluateList(TORXExprToken* node) {
    bool anyNull = false;
    // The loop goes on after the first NULL because the items' own values are read later, so each
    // of them must be brought up to date.
    for (std::int32_t i = 0; i < node->Count(); ++i) {
        if (node->Item(i) == nullptr) continue;
        if (Evaluated(node->Item(i)).IsNull()) anyNull = true;
    }
    // Under the standard rule one NULL item makes the whole row value NULL: (1, NULL) is NULL.
    // With that rule off the row itself never is, and its items tell. The value must exist by now,
    // as it does when EvaluateNode makes the call.
    node->Value->SetNullFlag(standardNullBehavior_ && anyNull);
}

// The slots a subclass fills.
void TORXExprEvaluator::EvaluateSubquery(TORXExprToken*) {}
void TORXExprEvaluator::OpenTableValue(TORXExprToken*) {}
void TORXExprEvaluator::EvaluateRoutineCall(TORXExprToken*) {}
void TORXExprEvaluator::AggregateCount(TORXExprToken*) {}
void TORXExprEvaluator::AggregateList(TORXExprToken*) {}
void TORXExprEvaluator::AggregateMax(TORXExprToken*) {}
void TORXExprEvaluator::AggregateMin(TORXExprToken*) {}
void TORXExprEvaluator::AggregateSum(TORXExprToken*) {}
void TORXExprEvaluator::AggregateSumOfSquares(TORXExprToken*) {}
// An override must leave its answer in the value of the third argument, the predicate node,
// because PredicateNotIn reads it there and turns it round.
void TORXExprEvaluator::EvaluateInSubquery(TORXExprToken*, std::int32_t, TORXExprToken*,
                                           TORXExprToken*) {}
void TORXExprEvaluator::EvaluateExists(TORXExprToken*, TORXExprToken*) {}
// The answer belongs in the last argument's value, where ContainsTest looks for it.
void TORXExprEvaluator::EvaluateContains(TORXExprToken*, TORXExprToken*, TORXExprToken*) {}
void TORXExprEvaluator::FunctionErrorInfo(TORXExprToken*) {}
// This slot gives a definite false, so an evaluator without a subclass still answers the function.
void TORXExprEvaluator::FunctionAborted(TORXExprToken* node) { node->Value->SetAsBoolean(false); }
void TORXExprEvaluator::EvaluateCursorFunction(TORXExprToken*) {}
void TORXExprEvaluator::EvaluateStatementFunction(TORXExprToken*) {}
void TORXExprEvaluator::FunctionCardinality(TORXExprToken*) {}
void TORXExprEvaluator::FunctionCurrentComputer(TORXExprToken*) {}
void TORXExprEvaluator::FunctionCurrentDatabase(TORXExprToken*) {}
void TORXExprEvaluator::FunctionCurrentUser(TORXExprToken*) {}
void TORXExprEvaluator::FunctionCurrentVersion(TORXExprToken*) {}
void TORXExprEvaluator::FunctionInTransaction(TORXExprToken*) {}
void TORXExprEvaluator::FunctionLoadingUpdates(TORXExprToken*) {}
void TORXExprEvaluator::FunctionOperation(TORXExprToken*) {}
// PrepareTreeNode calls this for each node. As it is empty here, PrepareTree makes no values in
// the base evaluator and they appear on first use.
void TORXExprEvaluator::PrepareTokenHook(TORXExprToken*) {}

void TORXExprEvaluator::SetBoolean(TORXExprToken* node, bool result) {
    StoreBoolean(*node->Value, result);
}

std::string_view TORXExprEvaluator::TextOf(const TORXValue& value, std::string& scratch) {
    // Text is returned as a view of the value's own buffer without a copy; other types are
    // converted into scratch. The view lasts only until that value or scratch changes, so a caller
    // holding two texts at once must pass two different strings.
    if (IsTextType(value.GetDataType(), value.GetSubType())) return value.GetRawStringBuffer();
    scratch = value.GetAsString();
    return scratch;
}

// ---------------------------------------------------------------------------
// Arithmetic.

void TORXExprEvaluator::Arithmetic(TORXExprToken* node, std::uint8_t op) {
    // Both operands are evaluated before scratch_ is touched, since a nested node uses the same
    // strings: in A + (B + C) the inner sum has finished with them when the outer one begins.
    const TORXValue& l = Evaluated(node->Left());
    const TORXValue& r = Evaluated(node->Right());
    TORXValue& result = *node->Value;
    if (NullGivesNull(l) || NullGivesNull(r)) return SetNullResult(node);

    const std::int32_t lt = l.GetDataType();
    // The left operand alone decides on concatenation, and TextOf converts the right one, so 'A' +
    // 5 gives 'A5'.
    if (op == opAdd && IsTextType(lt, l.GetSubType())) {
        // The result is built in a string of its own, so that neither conversion buffer is
        // overwritten while its view is being appended.
        std::string& text = scratch_[0];
        text.assign(TextOf(l, scratch_[1]));
        text.append(TextOf(r, scratch_[2]));
        return result.SetAsString(text);
    }
    if (op == opAdd && IsBinaryType(lt, l.GetSubType())) {
        TORXBytes bytes = l.GetAsBytes();
        const TORXBytes right = r.GetAsBytes();
        bytes.insert(bytes.end(), right.begin(), right.end());
        return result.SetAsBytes(bytes);
    }
    const TNumberFamily lf = FamilyOf(lt);
    const TNumberFamily rf = FamilyOf(r.GetDataType());
    // One operand that is not a number is enough to leave numeric arithmetic, as in a date plus an
    // interval or an integer times an interval.
    if (lf == nfOther || rf == nfOther) {
        DateArithmetic(node, op, l, r);
        return;
    }
    const TNumberFamily computation = Computation(lf, rf);

    if (op == opDivide) {
        // Two integers divide in floating point, so 7 / 2 is 3.5 and not 3; StoreFloat converts it
        // when the node has another type. A zero divisor gives NULL and raises nothing.
        const bool integerPair = computation == nfInt32 || computation == nfInt64;
        if (integerPair || computation == nfFloat) {
            const double divisor = r.GetAsFloat();
            if (divisor == 0.0) return SetNullResult(node);
            return StoreFloat(result, l.GetAsFloat() / divisor);
        }
        // Decimal quotient: left / right at 10,000 units, rounded.
        if (rf == nfDecimal) {
            // The second factor of 10,000 makes up for the scale the divisor takes away. For 1 /
            // 3.0 the left side is 10000, then 100000000, and divided by 30000 it rounds to 3333,
            // which is 0.3333.
            const __int128 divisor = r.GetAsDecimal();
            if (divisor == 0) return SetNullResult(node);
            return StoreDecimal(result, DivideRounded(Scaled(l) * 10000, divisor));
        }
        // The left operand must be the Decimal here and the divisor an integer, so the scale
        // survives as it is: 1.0 / 3 is 10000 / 3, or 3333.
        const __int128 divisor = r.GetAsBigInt();
        if (divisor == 0) return SetNullResult(node);
        return StoreDecimal(result, DivideRounded(l.GetAsDecimal(), divisor));
    }

    switch (computation) {
        case nfInt32:
        case nfInt64: {
            // The product of any two 64-bit operands fits in 128 bits, so nothing wraps before
            // StoreInteger tests the range. Adding 2000000000 to itself reaches it as 4000000000,
            // which an Integer node refuses.
            const __int128 a = IntegerOf(l);
            const __int128 b = IntegerOf(r);
            switch (op) {
                case opAdd: return StoreInteger(result, a + b);
                case opSubtract: return StoreInteger(result, a - b);
                case opMultiply: return StoreInteger(result, a * b);
                case opMod:
                    // MOD by zero gives NULL, as division does. Otherwise the remainder takes the
                    // sign of the left operand: -7 MOD 3 is -1.
                    if (b == 0) return SetNullResult(node);
                    return StoreInteger(result, a % b);
                default: return;
            }
        }
        case nfFloat: {
            const double a = l.GetAsFloat();
            const double b = r.GetAsFloat();
            switch (op) {
                case opAdd: return StoreFloat(result, a + b);
                case opSubtract: return StoreFloat(result, a - b);
                case opMultiply: return StoreFloat(result, a * b);
                default: return;  // Float has no MOD
            }
        }
        case nfDecimal:
            switch (op) {
                // Scaled brings both sides to ten-thousandths first, so 2 + 0.5 is 20000 + 5000 =
                // 25000, or 2.5.
                case opAdd: return StoreDecimal(result, Scaled(l) + Scaled(r));
                case opSubtract: return StoreDecimal(result, Scaled(l) - Scaled(r));
                case opMultiply: {
                    // An integer multiplies the scaled value; two scaled
                    // values make a product scaled twice.
                    const __int128 a = lf == nfDecimal ? l.GetAsDecimal() : l.GetAsBigInt();
                    // Integer 3 times 1.5 is 3 * 15000 = 45000, already scaled once and equal to
                    // 4.5. But 1.5 times 1.5 is 225000000, scaled twice, and must be divided by
                    // 10,000 to give 22500, or 2.25.
                    const __int128 b = rf == nfDecimal ? r.GetAsDecimal() : r.GetAsBigInt();
                    if (lf == nfDecimal && rf == nfDecimal)
                        return StoreDecimal(result, DivideRounded(a * b, 10000));
                    return StoreDecimal(result, a * b);
                }
                default: return;  // Decimal has no MOD
            }
        case nfOther: return;
    }
}

// Dates, times and intervals (the foundation's routines do the calendar
// work); false when the pair is not one the operator computes.
bool TORXExprEvaluator::DateArithmetic(TORXExprToken* node, std::uint8_t op, const TORXValue& l,
                                       const TORXValue& r) {
    TORXValue& result = *node->Value;
    // Two qualifiers are in play: rq belongs to an interval on the right, nq to the node and so to
    // the difference of two points in time. A zero divisor counts as computed, so those cases
    // return true with a NULL result.
    const std::int32_t lt = l.GetDataType();
    const std::int32_t rt = r.GetDataType();
    const std::int32_t rq = r.GetSubType();
    const std::int32_t nq = node->SubType;
    const auto isInterval = [](std::int32_t t) { return t == dtYearMonth || t == dtDayTime; };
    const auto isInteger = [](std::int32_t t) {
        return t == dtSmallInt || t == dtInteger || t == dtBigInt;
    };
    const auto months = [](const TORXValue& v) -> __int128 { return v.GetAsYearMonthInterval(); };
    const auto msecs = [](const TORXValue& v) -> __int128 { return v.GetAsDayTimeInterval(); };

    if (op == opAdd || op == opSubtract) {
        // The swap below is for addition alone, as a date cannot be taken from an interval. It
        // relies on dtDate to dtTimestamp being adjacent type codes, and it recurses once, because
        // the interval is then on the right.
        const bool add = op == opAdd;
        // Interval + date, time or timestamp adds the same way round.
        if (add && isInterval(lt) && rt >= dtDate && rt <= dtTimestamp)
            return DateArithmetic(node, op, r, l);
        if (lt == dtDate && rt == dtYearMonth) {
            const std::int32_t date = l.GetAsDate();
            const std::int32_t interval = r.GetAsYearMonthInterval();
            result.SetAsDate(add ? AddYearMonthIntervalToDate(date, interval, rq)
                                 : SubtractYearMonthIntervalFromDate(date, interval, rq));
            return true;
        }
        // A day-time interval can carry hours that a Date cannot hold, so a Date is turned into a
        // Timestamp first and the result is a Timestamp for both.
        if ((lt == dtDate || lt == dtTimestamp) && rt == dtDayTime) {
            const std::int64_t start =
                lt == dtDate ? DateToTimestamp(l.GetAsDate()) : l.GetAsTimestamp();
            const std::int64_t interval = r.GetAsDayTimeInterval();
            result.SetAsTimestamp(add ? AddDayTimeIntervalToTimestamp(start, interval, rq)
                                      : SubtractDayTimeIntervalFromTimestamp(start, interval, rq));
            return true;
        }
        if (lt == dtTimestamp && rt == dtYearMonth) {
            const std::int64_t start = l.GetAsTimestamp();
            const std::int32_t interval = r.GetAsYearMonthInterval();
            result.SetAsTimestamp(add ? AddYearMonthIntervalToTimestamp(start, interval, rq)
                                      : SubtractYearMonthIntervalFromTimestamp(start, interval, rq));
            return true;
        }
        if (lt == dtTime && rt == dtDayTime) {
            const std::int32_t time = l.GetAsTime();
            const std::int64_t interval = r.GetAsDayTimeInterval();
            result.SetAsTime(add ? AddDayTimeIntervalToTime(time, interval, rq)
                                 : SubtractDayTimeIntervalFromTime(time, interval, rq));
            return true;
        }
        // Intervals of one kind combine as plain counts, in 128 bits so that the store can catch
        // an overflow. The two kinds do not mix, since a month has no fixed number of days.
        if (lt == dtYearMonth && rt == dtYearMonth) {
            StoreYearMonth(result, add ? months(l) + months(r) : months(l) - months(r));
            return true;
        }
        if (lt == dtDayTime && rt == dtDayTime) {
            StoreDayTime(result, add ? msecs(l) + msecs(r) : msecs(l) - msecs(r));
            return true;
        }
        // What remains are pairs of two points in time, which can be subtracted but not added.
        if (add) return false;
        if (lt == dtDate && rt == dtDate) {
            result.SetAsDayTimeInterval(DateDifferenceAsDayTimeInterval(l.GetAsDate(), r.GetAsDate(), nq));
            return true;
        }
        if (lt == dtTime && rt == dtTime) {
            result.SetAsDayTimeInterval(TimeDifferenceAsDayTimeInterval(l.GetAsTime(), r.GetAsTime(), nq));
            return true;
        }
        if (lt == dtTimestamp && rt == dtTimestamp) {
            result.SetAsDayTimeInterval(
                TimestampDifferenceAsDayTimeInterval(l.GetAsTimestamp(), r.GetAsTimestamp(), nq));
            return true;
        }
        return false;
    }
    if (op == opMultiply) {
        // An integer on the left is swapped to the right, so the code below only has to handle
        // interval times integer.
        if (isInteger(lt) && isInterval(rt)) return DateArithmetic(node, op, r, l);
        if (!isInteger(rt)) return false;
        // The foundation scales the qualifier's field; a product whose
        // count leaves the encoding's range is still error 1011.
        const std::int64_t factor = r.GetAsBigInt();
        const std::int32_t lq = l.GetSubType();
        if (lt == dtYearMonth) {
            // The count is a trial product that decides the path. The factor is tested as well
            // because it is cast to 32 bits for the foundation: 0 months times 5000000000 has a
            // count of 0, which is stored directly without that cast.
            const __int128 count = months(l) * factor;
            if (count < INT32_MIN || count > INT32_MAX || factor < INT32_MIN || factor > INT32_MAX)
                StoreYearMonth(result, count);
            else
                result.SetAsYearMonthInterval(MultiplyYearMonthInterval(
                    l.GetAsYearMonthInterval(), lq, static_cast<std::int32_t>(factor)));
        } else if (lt == dtDayTime) {
            // Two 64-bit operands cannot overflow this product. A factor beyond 32 bits may still
            // give a valid count, as 1 millisecond times 3000000000 does, and that count is then
            // stored as it stands.
            const __int128 count = msecs(l) * factor;
            // A Day interval scales its 32-bit day count, which the
            // foundation checks against its own range.
            if (lq != iqDay && (count < INT64_MIN || count > INT64_MAX || factor < INT32_MIN || factor > INT32_MAX))
                StoreDayTime(result, count);
            else
                result.SetAsDayTimeInterval(MultiplyDayTimeInterval(lq, l.GetAsDayTimeInterval(), factor));
        } else {
            return false;
        }
        return true;
    }
    if (op == opDivide) {
        // A zero divisor gives NULL here as everywhere; nothing is ever
        // divided by zero.
        if (!isInterval(lt) || !isInteger(rt)) return false;
        const std::int64_t divisor = r.GetAsBigInt();
        if (divisor == 0) SetNullResult(node);
        else if (lt == dtYearMonth)
            result.SetAsYearMonthInterval(
                DivideYearMonthInterval(l.GetAsYearMonthInterval(), l.GetSubType(), divisor));
        else
            result.SetAsDayTimeInterval(DivideDayTimeInterval(l.GetSubType(), l.GetAsDayTimeInterval(), divisor));
        return true;
    }
    if (op == opMod && isInterval(lt) && lt == rt) {
        // The remainder is taken on the plain counts: 14 months MOD 12 months leaves 2, and -14
        // leaves -2. A zero interval as divisor gives NULL.
        const __int128 divisor = lt == dtYearMonth ? months(r) : msecs(r);
        if (divisor == 0) SetNullResult(node);
        else if (lt == dtYearMonth) StoreYearMonth(result, months(l) % divisor);
        else StoreDayTime(result, msecs(l) % divisor);
        return true;
    }
    return false;
}

void TORXExprEvaluator::OperatorAdd(TORXExprToken* node) { Arithmetic(node, opAdd); }
void TORXExprEvaluator::OperatorSubtract(TORXExprToken* node) { Arithmetic(node, opSubtract); }
void TORXExprEvaluator::OperatorMultiply(TORXExprToken* node) { Arithmetic(node, opMultiply); }
void TORXExprEvaluator::OperatorDivide(TORXExprToken* node) { Arithmetic(node, opDivide); }
void TORXExprEvaluator::OperatorMod(TORXExprToken* node) { Arithmetic(node, opMod); }

void TORXExprEvaluator::OperatorNegate(TORXExprToken* node) {
    const TORXValue& v = Evaluated(node->Left());
    TORXValue& result = *node->Value;
    if (NullGivesNull(v)) return SetNullResult(node);
    switch (v.GetDataType()) {
        case dtSmallInt:
        case dtInteger:
        // The operand is widened before the sign changes, because the lowest BigInt has no
        // positive counterpart in 64 bits. Its negation then reaches StoreInteger as a proper
        // number and is refused there.
        case dtBigInt: return StoreInteger(result, -static_cast<__int128>(v.GetAsBigInt()));
        case dtFloat: return result.SetAsFloat(-v.GetAsFloat());
        case dtDecimal: return StoreDecimal(result, -static_cast<__int128>(v.GetAsDecimal()));
        case dtYearMonth: return StoreYearMonth(result, -static_cast<__int128>(v.GetAsYearMonthInterval()));
        case dtDayTime: return StoreDayTime(result, -static_cast<__int128>(v.GetAsDayTimeInterval()));
        default: return;
    }
}

void TORXExprEvaluator::OperatorIntervalDifference(TORXExprToken* node) {
    const TORXValue& l = Evaluated(node->Left());
    const TORXValue& r = Evaluated(node->Right());
    TORXValue& result = *node->Value;
    if (NullGivesNull(l) || NullGivesNull(r)) return SetNullResult(node);
    const std::int32_t lt = l.GetDataType();
    const std::int32_t rt = r.GetDataType();
    const std::int32_t q = node->SubType;
    // The node's own type chooses between months and milliseconds here, whereas plain subtraction
    // of two points in time gives a day-time interval.
    const bool yearMonth = node->DataType == dtYearMonth;
    // This drops the time of day from a Timestamp so that it can be set against a Date.
    const auto datePart = [](const TORXValue& v) {
        return v.GetDataType() == dtTimestamp ? TimestampDatePart(v.GetAsTimestamp()) : v.GetAsDate();
    };
    if (lt == dtTime && rt == dtTime) {
        if (!yearMonth) result.SetAsDayTimeInterval(TimeDifferenceAsDayTimeInterval(l.GetAsTime(), r.GetAsTime(), q));
        return;
    }
    // Two Timestamps keep their time of day only for a day-time result. For a year-month result
    // they go on to the date comparison below.
    if (lt == dtTimestamp && rt == dtTimestamp && !yearMonth)
        return result.SetAsDayTimeInterval(
            TimestampDifferenceAsDayTimeInterval(l.GetAsTimestamp(), r.GetAsTimestamp(), q));
    const bool dateLike = (lt == dtDate || lt == dtTimestamp) && (rt == dtDate || rt == dtTimestamp);
    if (!dateLike) return;
    if (yearMonth)
        return result.SetAsYearMonthInterval(DateDifferenceAsYearMonthInterval(datePart(l), datePart(r), q));
    // With a Date on one side only the calendar days count: a Timestamp late in the evening is
    // still one whole day from the Date that follows.
    result.SetAsDayTimeInterval(DateDifferenceAsDayTimeInterval(datePart(l), datePart(r), q));
}

// ---------------------------------------------------------------------------
// Comparisons and logic.

int TORXExprEvaluator::CompareOperands(TORXExprToken* node, bool& isNull) {
    const TORXValue& l = Evaluated(node->Left());
    const TORXValue& r = Evaluated(node->Right());
    const bool lNull = l.IsNull();
    const bool rNull = r.IsNull();
    // The 0 returned with isNull set is no verdict of equality, so a caller must look at the flag
    // first.
    isNull = standardNullBehavior_ && (lNull || rNull);
    if (isNull) return 0;
    // Two integers of one type compare directly (the value's comparison
    // gives the same order).
    const std::int32_t type = l.GetDataType();
    // The direct path needs equal types and two real values. An Integer against a BigInt, or a
    // NULL that the standard rule did not catch, goes to the general comparison.
    if (!lNull && !rNull && type == r.GetDataType() &&
        (type == dtInteger || type == dtSmallInt || type == dtBigInt)) {
        const std::int64_t a = IntegerOf(l);
        const std::int64_t b = IntegerOf(r);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    // The left operand's collation rules, so swapping the sides of a text comparison can change
    // its outcome when their collations differ.
    return l.Compare(r, node->PartialMatchLength, false, l.GetCollation());
}

void TORXExprEvaluator::Comparison(TORXExprToken* node, bool (*test)(int)) {
    bool isNull = false;
    // All six comparison operators pass through here and differ only in the test applied to the
    // order, which is negative, zero or positive.
    const int order = CompareOperands(node, isNull);
    if (isNull) return SetNullResult(node);
    SetBoolean(node, test(order));
}

void TORXExprEvaluator::OperatorEqual(TORXExprToken* node) {
    Comparison(node, [](int c) { return c == 0; });
}
void TORXExprEvaluator::OperatorNotEqual(TORXExprToken* node) {
    Comparison(node, [](int c) { return c != 0; });
}
void TORXExprEvaluator::OperatorLess(TORXExprToken* node) {
    Comparison(node, [](int c) { return c < 0; });
}
void TORXExprEvaluator::OperatorLessOrEqual(TORXExprToken* node) {
    Comparison(node, [](int c) { return c <= 0; });
}
void TORXExprEvaluator::OperatorGreater(TORXExprToken* node) {
    Comparison(node, [](int c) { return c > 0; });
}
void TORXExprEvaluator::OperatorGreaterOrEqual(TORXExprToken* node) {
    Comparison(node, [](int c) { return c >= 0; });
}

void TORXExprEvaluator::OperatorAnd(TORXExprToken* node) {
    const TORXValue& l = Evaluated(node->Left());
    // A NULL on the left does not settle the matter, so the right side is evaluated too. Under the
    // standard rule NULL AND false is false, while NULL AND true and NULL AND NULL are NULL.
    if (l.IsNull()) {
        const TORXValue& r = Evaluated(node->Right());
        if (!standardNullBehavior_) return SetBoolean(node, BooleanOf(r));
        if (r.IsNull() || BooleanOf(r)) return SetNullResult(node);
        return SetBoolean(node, false);
    }
    // A false left side decides the result, and the right side is not evaluated at all, which
    // spares a sub-query there.
    if (!BooleanOf(l)) return SetBoolean(node, false);
    const TORXValue& r = Evaluated(node->Right());
    if (NullGivesNull(r)) return SetNullResult(node);
    // The left side is known to be true here, so the right one alone is the answer.
    SetBoolean(node, BooleanOf(r));
}

void TORXExprEvaluator::OperatorOr(TORXExprToken* node) {
    const TORXValue& l = Evaluated(node->Left());
    // A true right side wins over a NULL on the left; with a false or NULL right side the result
    // is NULL.
    if (NullGivesNull(l)) {
        const TORXValue& r = Evaluated(node->Right());
        if (!r.IsNull() && BooleanOf(r)) return SetBoolean(node, true);
        return SetNullResult(node);
    }
    // The NULL test is repeated because the check above does not stop every NULL when the standard
    // rule is off; such an operand leaves the decision to the right side.
    if (!l.IsNull() && BooleanOf(l)) return SetBoolean(node, true);
    const TORXValue& r = Evaluated(node->Right());
    if (NullGivesNull(r)) return SetNullResult(node);
    SetBoolean(node, BooleanOf(r));
}

void TORXExprEvaluator::OperatorNot(TORXExprToken* node) {
    const TORXValue& v = Evaluated(node->Left());
    if (NullGivesNull(v)) return SetNullResult(node);
    SetBoolean(node, !BooleanOf(v));
}

// ---------------------------------------------------------------------------
// Predicates.

void TORXExprEvaluator::BetweenTest(TORXExprToken* node, bool negate) {
    // A NULL tested value returns before the bounds are evaluated. Otherwise both bounds are
    // evaluated, and a NULL in either gives NULL even when the other alone would exclude the
    // value.
    const TORXValue& x = Evaluated(node->Item(0));
    if (NullGivesNull(x)) return SetNullResult(node);
    const TORXValue& low = Evaluated(node->Item(1));
    const TORXValue& high = Evaluated(node->Item(2));
    if (NullGivesNull(low) || NullGivesNull(high)) return SetNullResult(node);
    const std::int32_t collation = x.GetCollation();
    // Both ends belong to the range, so 5 BETWEEN 5 AND 10 is true. The tested value's collation
    // is used for both bounds.
    const bool inside = x.Compare(low, node->PartialMatchLength, false, collation) >= 0 &&
                        x.Compare(high, node->PartialMatchLength, false, collation) <= 0;
    // Comparing with negate turns the answer round for the NOT form: inside with negate set gives
    // false. The other tests in this section use the same device.
    SetBoolean(node, inside != negate);
}

void TORXExprEvaluator::PredicateBetween(TORXExprToken* node) { BetweenTest(node, false); }
void TORXExprEvaluator::PredicateNotBetween(TORXExprToken* node) { BetweenTest(node, true); }

void TORXExprEvaluator::NullTest(TORXExprToken* node, bool negate) {
    // Every item is evaluated, though the first alone decides. The answer is always true or false,
    // as this test is the one place where a NULL operand must not make the result NULL.
    for (std::int32_t i = 0; i < node->Count(); ++i) EvaluateToken(node->Item(i));
    SetBoolean(node, node->Item(0)->Value->IsNull() != negate);
}

void TORXExprEvaluator::PredicateIsNull(TORXExprToken* node) { NullTest(node, false); }
void TORXExprEvaluator::PredicateIsNotNull(TORXExprToken* node) { NullTest(node, true); }

void TORXExprEvaluator::LikeTest(TORXExprToken* node, bool negate) {
    const TORXValue& x = Evaluated(node->Item(0));
    if (NullGivesNull(x)) return SetNullResult(node);
    const TORXValue& pattern = Evaluated(node->Item(1));
    // Only the first character of the escape text counts, and an empty text means no escape. It is
    // copied out as a character, so it does not depend on the buffer it was read from.
    std::optional<char> escape;
    if (node->Count() > 2 && node->Item(2) != nullptr) {
        const std::string_view escapeText = TextOf(Evaluated(node->Item(2)), scratch_[2]);
        if (!escapeText.empty()) escape = escapeText.front();
    }
    if (NullGivesNull(pattern)) return SetNullResult(node);
    // The two texts are viewed only now, when all items have been evaluated, because nested
    // evaluation may use the same scratch strings. Each needs its own, as both views are alive
    // during the match.
    const bool match = MatchLikePattern(x.GetCollation(), TextOf(x, scratch_[0]),
                                        TextOf(pattern, scratch_[1]), '%', '_', escape);
    SetBoolean(node, match != negate);
}

void TORXExprEvaluator::PredicateLike(TORXExprToken* node) { LikeTest(node, false); }
void TORXExprEvaluator::PredicateNotLike(TORXExprToken* node) { LikeTest(node, true); }

void TORXExprEvaluator::PredicateIn(TORXExprToken* node) {
    TORXExprToken* left = node->Item(0);
    const TORXValue& x = Evaluated(left);
    if (NullGivesNull(x)) return SetNullResult(node);
    // A sub-query is evaluated first and EvaluateInSubquery then searches its result and writes
    // the answer into this node, so nothing is stored here.
    if (node->Count() > 1 && node->Item(1)->Kind == tkQuery) {
        EvaluateNode(node->Item(1));
        EvaluateInSubquery(left, node->PartialMatchLength, node, node->Item(1));
        return;
    }
    const std::int32_t collation = x.GetCollation();
    for (std::int32_t i = 1; i < node->Count(); ++i) {
        const TORXValue& item = Evaluated(node->Item(i));
        // A NULL item is passed over and does not make the result unknown: 5 IN (NULL, 5) is true
        // and 5 IN (NULL, 6) is false.
        if (NullGivesNull(item)) continue;
        // The first match ends the search, so later items are not evaluated.
        if (x.Compare(item, node->PartialMatchLength, false, collation) == 0)
            return SetBoolean(node, true);
    }
    SetBoolean(node, false);
}

void TORXExprEvaluator::PredicateNotIn(TORXExprToken* node) {
    TORXExprToken* left = node->Item(0);
    const TORXValue& x = Evaluated(left);
    if (NullGivesNull(x)) return SetNullResult(node);
    if (node->Count() > 1 && node->Item(1)->Kind == tkQuery) {
        EvaluateNode(node->Item(1));
        EvaluateInSubquery(left, node->PartialMatchLength, node, node->Item(1));
        // The sub-query answer is that of IN and is turned round here; a NULL answer stays NULL.
        if (!node->Value->IsNull()) SetBoolean(node, !node->Value->GetAsBoolean());
        return;
    }
    const std::int32_t collation = x.GetCollation();
    bool anyValue = false;
    bool found = false;
    for (std::int32_t i = 1; i < node->Count(); ++i) {
        const TORXValue& item = Evaluated(node->Item(i));
        if (item.IsNull()) continue;
        anyValue = true;
        // After a match the comparisons stop, but the loop still evaluates the remaining items,
        // unlike PredicateIn.
        if (!found && x.Compare(item, node->PartialMatchLength, false, collation) == 0) found = true;
    }
    // With the list (NULL, 6), the value 5 gives true, since one real item was seen and it
    // differs. A list without any real item gives false.
    SetBoolean(node, anyValue && !found);
}

void TORXExprEvaluator::ContainsTest(TORXExprToken* node, bool negate) {
    TORXExprToken* left = node->Item(0);
    if (NullGivesNull(Evaluated(left))) return SetNullResult(node);
    // The second item must be evaluated before the search, because EvaluateContains receives the
    // node and not its value.
    EvaluateNode(node->Item(1));
    EvaluateContains(left, node->Item(1), node);
    // The positive answer is already in the node's value; the NOT form turns it round and leaves a
    // NULL alone.
    if (negate && !node->Value->IsNull()) SetBoolean(node, !node->Value->GetAsBoolean());
}

void TORXExprEvaluator::PredicateContains(TORXExprToken* node) { ContainsTest(node, false); }
void TORXExprEvaluator::PredicateDoesNotContain(TORXExprToken* node) { ContainsTest(node, true); }

}  // namespace halvo
