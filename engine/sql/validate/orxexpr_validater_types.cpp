// Expression typing: the operand, result, subtype and collation rules of the
// operators, predicates and constants; the typing of "?" markers from the
// operands around them; assignability, the common type of several results,
// widening, data type declarations and the completion of Boolean leaves of
// conditions.
//
// The operand rules are tables of accepted (type, subtype) sets: an operand
// passes when its type is one of the set's types and its subtype one of the
// set's subtypes, and a refusal names the family of the set ("Expected
// SmallInt, Integer, or BigInt expression but instead found x").
#include "orxexpr_validater_typing.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "orxexpr_validater.h"
#include "orxstring_collate.h"
#include "orxtypefunc.h"

namespace halvo {

// ---- type sets --------------------------------------------------------------------------------

namespace typing {

namespace {

// Each entry is an unbroken run of bits between 8 and 128: 224 is 128+64+32, while 160 (128+32)
// leaves out 64 and is absent. Five adjacent bits give 5+4+3+2+1 = 15 runs. DayTime() takes all of
// them when called without qualifiers.
constexpr std::int32_t kDayTimeRuns[] = {128, 192, 224, 240, 248, 64, 96, 112, 120,
                                         32,  48,  56,  16,  24,  8};

// Only adds to the set, as the builder methods below do, so a chain of calls yields the union of
// its parts and their order does not matter.
void AddSubTypes(TTypeSet& set, std::initializer_list<std::int32_t> subTypes) {
    for (std::int32_t s : subTypes) set.subTypes.set(static_cast<std::size_t>(s));
}

}  // namespace

// Types and subtypes land in two separate pools, and no pairing between them is kept.
// Plain({dtDate}).DayTime({iqDay}) therefore also accepts dtDate with subtype iqDay. A rule that
// must tie one subtype to one type cannot be expressed by chaining.
TTypeSet& TTypeSet::Plain(std::initializer_list<std::int32_t> typeCodes) {
    for (std::int32_t t : typeCodes) types.set(static_cast<std::size_t>(t));
    subTypes.set(0);
    return *this;
}

TTypeSet& TTypeSet::Char() {
    types.set(dtChar);
    AddSubTypes(*this, {stVarChar, stFixed, stGUID});
    return *this;
}

TTypeSet& TTypeSet::Byte() {
    types.set(dtBytes);
    AddSubTypes(*this, {stVarByte, stFixed, stGUID});
    return *this;
}

// Subtype 0 is let in beside stCLOB, so a LOB without a subtype passes as character data. Blob()
// adds stBLOB alone.
TTypeSet& TTypeSet::Clob() {
    types.set(dtLOB);
    AddSubTypes(*this, {0, stCLOB});
    return *this;
}

TTypeSet& TTypeSet::Blob() {
    types.set(dtLOB);
    subTypes.set(stBLOB);
    return *this;
}

TTypeSet& TTypeSet::Integer() { return Plain({dtSmallInt, dtInteger, dtBigInt}); }

TTypeSet& TTypeSet::Numeric() {
    return Plain({dtSmallInt, dtInteger, dtBigInt, dtFloat, dtDecimal});
}

// An empty list means all three year-month qualifiers. Subtype 0 is accepted in either case, so an
// interval whose qualifier is not set passes even a set built for one qualifier.
TTypeSet& TTypeSet::YearMonth(std::initializer_list<std::int32_t> qualifiers) {
    types.set(dtYearMonth);
    subTypes.set(0);
    if (qualifiers.size() == 0) AddSubTypes(*this, {iqMonth, iqYear, iqYearToMonth});
    else AddSubTypes(*this, qualifiers);
    return *this;
}

// Same convention as YearMonth(): no arguments stands for all the runs in kDayTimeRuns, and
// subtype 0 always passes.
TTypeSet& TTypeSet::DayTime(std::initializer_list<std::int32_t> qualifiers) {
    types.set(dtDayTime);
    subTypes.set(0);
    if (qualifiers.size() == 0)
        for (std::int32_t q : kDayTimeRuns) subTypes.set(static_cast<std::size_t>(q));
    else
        AddSubTypes(*this, qualifiers);
    return *this;
}

// The intervals that consist of one field and so can stand for a plain count. The operand rules
// mix these with integers, which they do not do for a compound interval. IsSingleField() tests for
// the same qualifiers and has to change together with this list.
TTypeSet& TTypeSet::SingleField() {
    YearMonth({iqMonth, iqYear});
    return DayTime({iqMSecond, iqSecond, iqMinute, iqHour, iqDay});
}

// Boolean is optional because + and the ordering comparisons refuse it, while =, <> and assignment
// take it. dtNone is not part of the set either way; AssignableSet() adds it on its own.
TTypeSet& TTypeSet::Every(bool withBoolean) {
    Char().Byte().Clob().Blob().YearMonth().DayTime();
    Plain({dtSmallInt, dtInteger, dtBigInt, dtFloat, dtDecimal, dtDate, dtTime, dtTimestamp});
    if (withBoolean) Plain({dtBoolean});
    return *this;
}

// The range tests come first because a negative code cast to size_t would become a huge index.
// Codes outside 0 to 255 are simply not accepted.
bool TTypeSet::Accepts(std::int32_t type, std::int32_t subType) const {
    return type >= 0 && type < 256 && subType >= 0 && subType < 256 &&
           types.test(static_cast<std::size_t>(type)) &&
           subTypes.test(static_cast<std::size_t>(subType));
}

// These two are range tests and depend on the order of the type codes: the integers must lie
// together from dtSmallInt to dtBigInt, and the numeric types must run on without foreign codes up
// to dtDecimal. A new type code placed in between would count as a number everywhere here.
bool IsIntegerType(std::int32_t type) { return type >= dtSmallInt && type <= dtBigInt; }
bool IsNumericType(std::int32_t type) { return type >= dtSmallInt && type <= dtDecimal; }
bool IsIntervalType(std::int32_t type) { return type == dtYearMonth || type == dtDayTime; }

// Tells whether an interval holds exactly one field. Compound qualifiers, subtype 0 and types
// other than intervals all give false, which keeps integers out of the operand sets for them.
bool IsSingleField(std::int32_t type, std::int32_t subType) {
    if (type == dtYearMonth) return subType == iqMonth || subType == iqYear;
    if (type == dtDayTime)
        return subType == iqMSecond || subType == iqSecond || subType == iqMinute ||
               subType == iqHour || subType == iqDay;
    return false;
}

// ---- operand rules --------------------------------------------------------------------------

TTypeSet LeftOperandSet(std::int32_t op, std::int32_t nodeType, std::int32_t nodeSubType) {
    // An operator without a case gets an empty set, which accepts nothing. The node's own type
    // matters just for opIntervalDifference, where the result type is declared on the node before
    // its operands are checked.
    TTypeSet set;
    switch (op) {
    case opAnd:
    case opOr: return set.Plain({dtBoolean});
    case opAdd: return set.Every(false);
    case opSubtract:
        return set.Numeric().Plain({dtDate, dtTime, dtTimestamp}).YearMonth().DayTime();
    case opMultiply:
    case opDivide: return set.Numeric().SingleField();
    case opMod: return set.Integer().SingleField();
    case opEqual:
    case opNotEqual: return set.Every(true);
    case opLess:
    case opLessOrEqual:
    case opGreater:
    case opGreaterOrEqual: return set.Every(false);
    case opIntervalDifference:
        // A result in years, months or days needs a calendar date on both sides, so a bare time is
        // refused. For the other day-time results a time is allowed. RightOperandSet() repeats
        // this test for a timestamp on the left.
        if (nodeType == dtYearMonth || (nodeSubType & iqDay) != 0)
            return set.Plain({dtDate, dtTimestamp});
        return set.Plain({dtDate, dtTime, dtTimestamp});
    default: return set;
    }
}

namespace {

// The right sets of = and <>, and with dateToTimestamp of the orderings.
TTypeSet ComparisonRight(std::int32_t lt, std::int32_t ls, bool ordering) {
    // The ordering flag changes one row, dtDate. The sets are not symmetric, so swapping the
    // operands of a comparison can change whether it is accepted.
    TTypeSet set;
    switch (lt) {
    case dtChar: return set.Clob().Char();
    case dtBytes: return set.Blob().Byte();
    case dtLOB: return ls == stCLOB ? set.Clob().Char() : set.Blob().Byte();
    case dtBoolean: return set.Plain({dtBoolean}).Integer();
    case dtSmallInt:
    case dtInteger:
    // Integers compare with Booleans in both directions. CompleteCondition() depends on this when
    // it turns an integer leaf into "leaf = TRUE".
    case dtBigInt: return set.Plain({dtBoolean}).Numeric().SingleField();
    case dtFloat:
    case dtDecimal: return set.Numeric();
    // A date on the left may be ordered against a timestamp but not tested for equality with one.
    // With the timestamp on the left, both kinds of comparison take a date.
    case dtDate: return ordering ? set.Plain({dtDate, dtTimestamp}) : set.Plain({dtDate});
    case dtTime: return set.Plain({dtTime});
    case dtTimestamp: return set.Plain({dtDate, dtTimestamp});
    case dtYearMonth:
        // Months compare with months and years with years, or either with an integer count. A
        // compound left side falls through to the last return and takes no integer.
        if (ls == iqMonth) return set.Integer().YearMonth({iqMonth});
        if (ls == iqYear) return set.Integer().YearMonth({iqYear});
        return set.YearMonth({iqYearToMonth});
    case dtDayTime:
        // The right interval must carry the qualifier of the left one, apart from subtype 0. An
        // integer is allowed beside it when the left side has a single field.
        if (IsSingleField(lt, ls)) set.Integer();
        return set.DayTime({ls});
    default: return set;
    }
}

}  // namespace

// Assumes that the left operand has already passed LeftOperandSet(). A left type without a case
// yields an empty set, so the error would then be raised on the right operand although the left
// one is at fault.
TTypeSet RightOperandSet(std::int32_t op, std::int32_t lt, std::int32_t ls, std::int32_t nodeType,
                         std::int32_t nodeSubType) {
    TTypeSet set;
    const bool single = IsSingleField(lt, ls);
    switch (op) {
    case opAnd:
    case opOr: return set.Plain({dtBoolean});
    case opAdd:
        switch (lt) {
        case dtChar: return set.Clob().Char();
        case dtBytes: return set.Blob().Byte();
        case dtLOB: return ls == stCLOB ? set.Clob().Char() : set.Blob().Byte();
        case dtSmallInt:
        case dtInteger:
        case dtBigInt: return set.Numeric().SingleField();
        case dtFloat:
        case dtDecimal: return set.Numeric();
        case dtDate:
        case dtTimestamp: return set.YearMonth().DayTime();
        case dtTime:
            // These are the ten runs that lack the 128 bit; the five that contain it (128, 192,
            // 224, 240, 248) are refused for a time. Subtraction from a time uses the same list.
            return set.DayTime({iqMSecond, 16, 24, 32, 48, 56, 64, 96, 112, 120});
        case dtYearMonth:
            // Adding an integer to an interval needs one field to count in, so a compound interval
            // gets no integer on its right.
            if (single) set.Integer();
            return set.Plain({dtDate, dtTime, dtTimestamp}).YearMonth();
        case dtDayTime:
            if (single) set.Integer();
            return set.Plain({dtDate, dtTime, dtTimestamp}).DayTime();
        default: return set;
        }
    case opSubtract:
        switch (lt) {
        case dtSmallInt:
        case dtInteger:
        case dtBigInt:
        case dtFloat:
        case dtDecimal: return set.Numeric();
        // Subtracting from a date takes just iqDay, whereas adding to a date takes any day-time
        // interval. OperatorResult() matches this: date minus interval stays a date, while date
        // plus a finer interval becomes a timestamp.
        case dtDate: return set.Plain({dtDate}).YearMonth().DayTime({iqDay});
        case dtTime:
            return set.Plain({dtTime}).DayTime({iqMSecond, 16, 24, 32, 48, 56, 64, 96, 112, 120});
        case dtTimestamp: return set.Plain({dtDate, dtTimestamp}).YearMonth().DayTime();
        case dtYearMonth:
            if (single) set.Integer();
            return set.YearMonth();
        case dtDayTime:
            if (single) set.Integer();
            return set.DayTime();
        default: return set;
        }
    case opMultiply:
    case opDivide:
    case opMod:
        // For an integer on the left, multiplication alone accepts an interval on the right. Three
        // times an interval is an interval, but an integer divided by an interval has no result
        // type.
        if (IsIntegerType(lt)) {
            if (op == opMod) return set.Integer();
            if (op == opDivide) return set.Numeric();
            return set.Numeric().SingleField();
        }
        if (lt == dtFloat || lt == dtDecimal) return set.Numeric();
        // An interval on the right passes this set but has no entry in OperatorResult().
        // CheckBinaryOperator() catches that empty result and raises the error there, naming the
        // integer family instead of this wider one.
        if (lt == dtYearMonth) return set.Integer().YearMonth({iqMonth, iqYear});
        if (lt == dtDayTime) return set.Integer().DayTime({iqMSecond, iqSecond, iqMinute, iqHour, iqDay});
        return set;
    case opEqual:
    case opNotEqual: return ComparisonRight(lt, ls, false);
    case opLess:
    case opLessOrEqual:
    case opGreater:
    case opGreaterOrEqual: return ComparisonRight(lt, ls, true);
    case opIntervalDifference:
        if (lt == dtDate) return set.Plain({dtDate});
        if (lt == dtTime) return set.Plain({dtTime});
        if (lt == dtTimestamp) {
            if (nodeType == dtYearMonth || (nodeSubType & iqDay) != 0)
                return set.Plain({dtDate, dtTimestamp});
            return set.Plain({dtDate, dtTime, dtTimestamp});
        }
        return set;
    default: return set;
    }
}

// ---- result rules -------------------------------------------------------------------------------

namespace {

// The result is at least dtInteger, so adding two SmallInt values gives an Integer and not a
// SmallInt.
std::int32_t WiderInteger(std::int32_t a, std::int32_t b) {
    return a == dtBigInt || b == dtBigInt ? dtBigInt : dtInteger;
}

// The numeric result of +, -, * (and MOD for integers).
std::int32_t NumericResult(std::int32_t lt, std::int32_t rt) {
    // Float wins over Decimal, and either wins over the integers: BigInt with Decimal gives
    // Decimal, Decimal with Float gives Float, SmallInt with SmallInt gives Integer. A pair that
    // is not numeric gives dtNone, which callers pass on as "no result".
    if (IsIntegerType(lt)) {
        if (IsIntegerType(rt)) return WiderInteger(lt, rt);
        if (rt == dtFloat || rt == dtDecimal) return rt;
        return dtNone;
    }
    if (lt == dtFloat && IsNumericType(rt)) return dtFloat;
    if (lt == dtDecimal) {
        if (IsIntegerType(rt) || rt == dtDecimal) return dtDecimal;
        if (rt == dtFloat) return dtFloat;
    }
    return dtNone;
}

// The union of two interval subtypes; day-time fields that leave a gap
// (Day and Minute) are joined into the run that covers them, since only
// runs of adjacent fields are valid qualifiers.
std::int32_t UnionOfFields(std::int32_t type, std::int32_t a, std::int32_t b) {
    // Worked through for 128 and 32: the union 160 is no valid run, the lowest bit is 32 and the
    // highest 128, and filling in between gives 32+64+128 = 224.
    std::int32_t fields = a | b;
    // The test for zero also guards the loop below: with no bit set, low would be 0 and shifting
    // it would never move past high. Year-month unions are returned as they are.
    if (type != dtDayTime || fields == 0 || IsValidQualifier(type, fields)) return fields;
    // A number ANDed with its negative leaves its lowest set bit.
    std::int32_t low = fields & -fields;
    std::int32_t high = 1;
    while ((high << 1) <= fields) high <<= 1;
    fields = 0;
    for (std::int32_t bit = low; bit <= high; bit <<= 1) fields |= bit;
    return fields;
}

}  // namespace

TResultType OperatorResult(std::int32_t op, std::int32_t lt, std::int32_t ls, std::int32_t rt,
                           std::int32_t rs, std::int32_t nodeType, std::int32_t nodeSubType) {
    // Expects operands that have passed the two operand sets and picks the result type from them.
    // An empty result means that the pair has no rule, and the caller must turn it into an error.
    const bool leftInterval = IsIntervalType(lt);
    const bool rightInterval = IsIntervalType(rt);
    // The subtype rule shared by +, -, *, / and MOD for an interval left operand.
    const auto intervalLeft = [&](std::int32_t type) -> TResultType {
        // Beside an integer the interval keeps its own qualifier; beside another interval the
        // result has to cover the fields of both.
        return {type, rightInterval ? UnionOfFields(type, ls, rs) : ls};
    };
    switch (op) {
    case opAnd:
    case opOr:
    case opEqual:
    case opNotEqual:
    case opLess:
    case opLessOrEqual:
    case opGreater:
    case opGreaterOrEqual: return {dtBoolean, 0};
    // The type was declared on the node itself, so it is handed back unchanged instead of being
    // derived from the operands.
    case opIntervalDifference: return {nodeType, nodeSubType};
    case opAdd:
        if (lt == dtChar || lt == dtBytes) {
            if (rt == dtLOB) return {dtLOB, rs};
            // ANDing the subtypes keeps one that both sides share and gives 0 as soon as either
            // side is 0. Fixed with fixed stays fixed; fixed with variable text becomes variable.
            if (rt == lt) return {lt, ls & rs};
            return {};
        }
        if (lt == dtLOB) return rt == dtChar || rt == dtBytes || rt == dtLOB ? TResultType{dtLOB, ls}
                                                                            : TResultType{};
        // Must stand before the numeric line below: an integer is numeric too, and NumericResult()
        // would answer dtNone for an interval on the right.
        if (IsIntegerType(lt) && rightInterval) return {rt, rs};
        if (IsNumericType(lt)) return {NumericResult(lt, rt), 0};
        if (lt == dtDate) {
            if (rt == dtYearMonth) return {dtDate, 0};
            // Whole days keep a date a date. Any other day-time qualifier may bring in a time of
            // day, so the result widens to a timestamp. The mirrored case with the interval on the
            // left follows the same rule.
            if (rt == dtDayTime) return {rs == iqDay ? dtDate : dtTimestamp, 0};
            return {};
        }
        if (lt == dtTime) return rt == dtDayTime ? TResultType{dtTime, 0} : TResultType{};
        if (lt == dtTimestamp) return rightInterval ? TResultType{dtTimestamp, 0} : TResultType{};
        if (lt == dtYearMonth) {
            if (IsIntegerType(rt) || rt == dtYearMonth) return intervalLeft(dtYearMonth);
            if (rt == dtDate) return {dtDate, 0};
            if (rt == dtTime || rt == dtTimestamp) return {dtTimestamp, 0};
            return {};
        }
        if (lt == dtDayTime) {
            if (IsIntegerType(rt) || rt == dtDayTime) return intervalLeft(dtDayTime);
            if (rt == dtDate) return {ls == iqDay ? dtDate : dtTimestamp, 0};
            if (rt == dtTime) return {dtTime, 0};
            if (rt == dtTimestamp) return {dtTimestamp, 0};
        }
        return {};
    case opSubtract:
        if (IsNumericType(lt)) return {NumericResult(lt, rt), 0};
        if (lt == dtDate) {
            // The difference of two points in time is a day-time interval, with a qualifier as
            // fine as the operands allow: iqDay for dates, 120 for times, and 248 (120 plus the
            // 128 bit) once a timestamp is on the left.
            if (rt == dtDate) return {dtDayTime, iqDay};
            if (rt == dtYearMonth || rt == dtDayTime) return {dtDate, 0};
            return {};
        }
        if (lt == dtTime) {
            if (rt == dtTime) return {dtDayTime, 120};
            if (rt == dtDayTime) return {dtTime, 0};
            return {};
        }
        if (lt == dtTimestamp) {
            if (rt == dtDate || rt == dtTimestamp) return {dtDayTime, 248};
            if (rightInterval) return {dtTimestamp, 0};
            return {};
        }
        if (lt == dtYearMonth && (IsIntegerType(rt) || rt == dtYearMonth))
            return intervalLeft(dtYearMonth);
        if (lt == dtDayTime && (IsIntegerType(rt) || rt == dtDayTime))
            return intervalLeft(dtDayTime);
        return {};
    case opMultiply:
        // As with addition, the interval case has to come before the numeric one, since the left
        // side is an integer in both.
        if (IsIntegerType(lt) && rightInterval) return {rt, rs};
        if (IsNumericType(lt)) return {NumericResult(lt, rt), 0};
        if (leftInterval && IsIntegerType(rt)) return intervalLeft(lt);
        return {};
    case opDivide:
        if (IsIntegerType(lt)) {
            // Dividing two integers gives a Float, not a truncated integer. MOD below stays within
            // the integers.
            if (IsIntegerType(rt) || rt == dtFloat) return {dtFloat, 0};
            if (rt == dtDecimal) return {dtDecimal, 0};
            return {};
        }
        if (lt == dtFloat && IsNumericType(rt)) return {dtFloat, 0};
        if (lt == dtDecimal) {
            if (IsIntegerType(rt) || rt == dtDecimal) return {dtDecimal, 0};
            if (rt == dtFloat) return {dtFloat, 0};
            return {};
        }
        if (leftInterval && IsIntegerType(rt)) return intervalLeft(lt);
        return {};
    case opMod:
        if (IsIntegerType(lt) && IsIntegerType(rt)) return {WiderInteger(lt, rt), 0};
        if (leftInterval && IsIntegerType(rt)) return intervalLeft(lt);
        return {};
    default: return {};
    }
}

// ---- assignment ----------------------------------------------------------------------------------

TTypeSet AssignableSet(std::int32_t type, std::int32_t subType) {
    // The type passed in is that of the target, and the set holds what may be stored in it.
    // CheckAssignable() and CheckExpectedType() both decide by this table.
    TTypeSet set;
    set.Plain({dtNone});  // an untyped NULL goes everywhere
    switch (type) {
    case dtChar: return set.Char().Clob();
    case dtBytes: return set.Byte().Blob();
    case dtLOB: return subType == stCLOB ? set.Clob().Char() : set.Blob().Byte();
    case dtBoolean: return set.Plain({dtBoolean}).Integer();
    case dtSmallInt:
    case dtInteger:
    // Narrowing is allowed at this level: an integer target accepts Float and Decimal values, and
    // a SmallInt target accepts a BigInt. Only the type family is judged here, not whether the
    // value fits.
    case dtBigInt: return set.Numeric().SingleField();
    case dtFloat:
    case dtDecimal: return set.Numeric();
    // A date target refuses a timestamp, while a timestamp target accepts a date.
    case dtDate: return set.Plain({dtDate});
    case dtTime: return set.Plain({dtTime});
    case dtTimestamp: return set.Plain({dtDate, dtTimestamp});
    case dtYearMonth:
        if (subType == iqMonth || subType == iqYear) return set.Integer().YearMonth({subType});
        if (subType == iqYearToMonth) return set.YearMonth();
        break;
    case dtDayTime:
        if (IsSingleField(type, subType)) return set.Integer().DayTime({subType});
        // A compound target takes the runs that share its highest bit. Target 112 (64+32+16)
        // accepts 64, 96, 112 and 120, but not 56, whose highest bit is 32. Integers are not
        // accepted, as there is no single field for them to count.
        switch (subType) {
        case 24: return set.DayTime({16, 24});
        case 48:
        case 56: return set.DayTime({32, 48, 56});
        case 96:
        case 112:
        case 120: return set.DayTime({64, 96, 112, 120});
        case 192:
        case 224:
        case 240:
        case 248: return set.DayTime({128, 192, 224, 240, 248});
        default: break;
        }
        break;
    default: break;
    }
    // Reached for a target without a rule, such as an untyped one or an interval with subtype 0.
    // Such a target restricts nothing.
    return set.Every(true);
}

// ---- CAST ------------------------------------------------------------------------------------------

TTypeSet CastOperandSet(std::int32_t type, std::int32_t subType) {
    // The arguments describe the type being cast to. Character, byte and LOB targets take any
    // typed operand; the others take text plus the types that convert to them. A target without a
    // case accepts nothing, unlike in AssignableSet().
    TTypeSet set;
    switch (type) {
    case dtChar:
    case dtBytes:
    case dtLOB: return set.Every(true);
    case dtBoolean:
    case dtFloat:
    case dtDecimal: return set.Text().Plain({dtBoolean}).Numeric();
    case dtSmallInt:
    case dtInteger:
    case dtBigInt: return set.Text().Plain({dtBoolean}).Numeric().SingleField();
    case dtDate: return set.Text().Plain({dtDate, dtTimestamp});
    case dtTime: return set.Text().Plain({dtTime, dtTimestamp});
    case dtTimestamp: return set.Text().Plain({dtDate, dtTime, dtTimestamp});
    case dtYearMonth:
        // An integer converts to an interval when there is one field to count, so a year-to-month
        // target takes text and year-month intervals but no integer.
        if (subType == iqYearToMonth) return set.Text().YearMonth();
        return set.Text().Integer().YearMonth();
    case dtDayTime:
        if (IsSingleField(type, subType)) return set.Text().Integer().DayTime();
        return set.Text().DayTime();
    default: return set;
    }
}

TTypeSet& TTypeSet::Text() {
    // Character and byte values, variable or fixed (a GUID is not cast).
    types.set(dtChar);
    types.set(dtBytes);
    // dtLOB is left out, so a LOB can be cast just to character, byte or LOB types, whose set is
    // Every(true).
    AddSubTypes(*this, {0, stFixed});
    return *this;
}

}  // namespace typing

using namespace typing;

namespace {

constexpr const char* kCannotInfer = "dynamic parameter type cannot be inferred";

// Returns null for a missing node, an index out of range or an empty slot, so optional children
// can be read without testing Count() first.
TORXExprToken* ItemOf(const TORXExprToken* node, std::int32_t index) {
    if (node == nullptr || index < 0 || index >= node->Count()) return nullptr;
    return node->Item(index);
}

// Saturating sum of two lengths: computed lengths never wrap.
std::int32_t AddLengths(std::int32_t a, std::int32_t b) {
    // The sum is formed in 64 bits because two large 32-bit lengths would overflow: 2000000000 +
    // 2000000000 is capped at 2147483647.
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    return sum > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                          : static_cast<std::int32_t>(sum);
}

// A query standing for a row: more than one visible select column.
std::int32_t VisibleColumns(const TORXExprToken* query) {
    // Item 2 of a query is its select list. Hidden columns and empty slots do not count, and a
    // query without a list has 0 columns.
    const TORXExprToken* items = ItemOf(query, 2);
    std::int32_t n = 0;
    if (items != nullptr)
        for (std::int32_t i = 0; i < items->Count(); ++i)
            if (items->Item(i) != nullptr && !items->Item(i)->Hidden) ++n;
    return n;
}

// The members of a row value: its items, or a query's visible select items.
std::vector<TORXExprToken*> RowMembers(TORXExprToken* node) {
    // Returns pointers into the tree, not copies, so a type inferred for a member is set on the
    // real node. For a query it skips the same items as VisibleColumns(), which keeps the two
    // counts equal.
    std::vector<TORXExprToken*> members;
    if (node->Kind == tkRowValue) {
        for (std::int32_t i = 0; i < node->Count(); ++i) members.push_back(node->Item(i));
    } else if (TORXExprToken* items = ItemOf(node, 2)) {
        // A query's members are the expressions of its visible columns.
        for (std::int32_t i = 0; i < items->Count(); ++i) {
            TORXExprToken* item = items->Item(i);
            if (item == nullptr || item->Hidden) continue;
            // A select item wraps its expression as its first child. An item without one stands
            // for itself.
            members.push_back(item->Count() > 0 && item->Item(0) != nullptr ? item->Item(0) : item);
        }
    }
    return members;
}

// The node whose member list an error about a count mismatch names.
TORXExprToken* MemberList(TORXExprToken* node) {
    if (node->Kind == tkQuery)
        if (TORXExprToken* items = ItemOf(node, 2)) return items;
    return node;
}

// A query with one visible column is not a row, so it is checked like a scalar. An explicit row
// value is a row whatever its length.
bool IsRow(const TORXExprToken* node) {
    return node != nullptr &&
           (node->Kind == tkRowValue || (node->Kind == tkQuery && VisibleColumns(node) > 1));
}

// Sets a node's type and subtype; a subtype the type does not carry is dropped.
void SetType(TORXExprToken* node, std::int32_t type, std::int32_t subType) {
    node->SetDataType(type);
    // Cleared by hand because SetSubType() is skipped for 0; otherwise the node would keep the
    // subtype of an earlier type.
    node->SubType = 0;
    if (subType != 0) node->SetSubType(subType);
}

// Reads a length or scale written as a constant: false when it is no
// decimal integer or does not fit 32 bits.
bool ReadCount(const TORXExprToken* node, std::int32_t& value) {
    // The caller's value is written on success alone. Zero is accepted here, since it is a valid
    // scale; a length has to refuse it itself.
    if (node == nullptr || node->Kind != tkConstant) return false;
    const std::string& text = node->Text;
    std::int64_t parsed = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // The whole text must be consumed, so "12x" and "1.5" fail. A number too large for 64 bits
    // sets ec, and one like 3000000000 parses but fails the 32-bit limit on the next line.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
    if (parsed < 0 || parsed > std::numeric_limits<std::int32_t>::max()) return false;
    value = static_cast<std::int32_t>(parsed);
    return true;
}

}  // namespace

// ---- named checks ----------------------------------------------------------------------------------

void TORXExprValidater::CheckTypeSet(TORXExprToken* node, const TTypeSet& set) {
    CheckType(node, set.types, set.subTypes);
}

void TORXExprValidater::RequireText(TORXExprToken* node) { CheckTypeSet(node, TTypeSet().Char().Clob()); }
void TORXExprValidater::RequireCharOrLob(TORXExprToken* node) {
    CheckTypeSet(node, TTypeSet().Char().Clob().Blob());
}
void TORXExprValidater::RequireNonLob(TORXExprToken* node) {
    // This is Every(true) without the LOBs, spelled out because a set can only grow. A type added
    // to Every() has to be added here as well if it is no LOB.
    TTypeSet set = TTypeSet().Char().Byte().YearMonth().DayTime();
    set.Plain({dtBoolean, dtSmallInt, dtInteger, dtBigInt, dtFloat, dtDecimal, dtDate, dtTime,
               dtTimestamp});
    CheckTypeSet(node, set);
}
void TORXExprValidater::RequireBooleanOrInteger(TORXExprToken* node) {
    CheckTypeSet(node, TTypeSet().Plain({dtBoolean}).Integer());
}
void TORXExprValidater::RequireNumeric(TORXExprToken* node) { CheckTypeSet(node, TTypeSet().Numeric()); }
void TORXExprValidater::RequireNumericOrInterval(TORXExprToken* node) {
    CheckTypeSet(node, TTypeSet().Numeric().YearMonth().DayTime());
}
void TORXExprValidater::RequireNumericDateOrInterval(TORXExprToken* node) {
    CheckTypeSet(node,
                 TTypeSet().Numeric().Plain({dtDate, dtTime, dtTimestamp}).YearMonth().DayTime());
}
void TORXExprValidater::RequireInteger(TORXExprToken* node) { CheckTypeSet(node, TTypeSet().Integer()); }
void TORXExprValidater::RequireDate(TORXExprToken* node) { CheckTypeSet(node, TTypeSet().Plain({dtDate})); }
void TORXExprValidater::RequireTime(TORXExprToken* node) { CheckTypeSet(node, TTypeSet().Plain({dtTime})); }
void TORXExprValidater::RequireDateOrTimestamp(TORXExprToken* node) {
    CheckTypeSet(node, TTypeSet().Plain({dtDate, dtTimestamp}));
}
void TORXExprValidater::RequireTimeOrTimestamp(TORXExprToken* node) {
    CheckTypeSet(node, TTypeSet().Plain({dtTime, dtTimestamp}));
}
void TORXExprValidater::RequireBoolean(TORXExprToken* node) {
    CheckTypeSet(node, TTypeSet().Plain({dtBoolean}));
}

// ---- dynamic parameters ----------------------------------------------------------------------------

bool TORXExprValidater::IsDynamicParameter(const TORXExprToken* node) {
    // False for null, which lets callers pass optional items directly.
    return node != nullptr && node->Kind == tkDynamicParameterReference;
}

void TORXExprValidater::InferParameter(TORXExprToken* reference, const TORXExprToken& model) {
    // Nodes that are not markers are left alone, so a call on an ordinary expression does nothing.
    if (!IsDynamicParameter(reference)) return;
    if (TORXExprToken* definition = reference->Binding) {
        // The definition is typed first and the reference then reads its type from there, which
        // keeps the two in agreement. A later inference for the same definition overwrites the
        // earlier one.
        definition->AssignDataType(model);
        reference->AssignDataType(*definition);
    } else {
        reference->AssignDataType(model);
    }
}

void TORXExprValidater::InferParameter(TORXExprToken* reference, std::int32_t type,
                                       std::int32_t subType) {
    TORXExprToken model;
    model.SetDataType(type);
    model.SetSubType(subType);
    InferParameter(reference, model);
}

// ---- binary operators ------------------------------------------------------------------------------

void TORXExprValidater::CheckBinaryOperator(TORXExprToken* node) {
    // Does not call ValidateNode() on its operands, unlike CheckPredicate(), so their types must
    // be settled beforehand. The steps build on each other: NULL operands borrow a type, rows are
    // compared member by member, markers are inferred and the operands checked, and only then is
    // the result type derived.
    TORXExprToken* left = node->Left();
    TORXExprToken* right = node->Right();
    if (left == nullptr || right == nullptr) return;
    RefuseArray(left);
    RefuseArray(right);

    // Without the standard NULL behaviour a NULL operand borrows the other
    // operand's type for the checks and the result, and gives it back after.
    TORXExprToken* nullLeft = nullptr;
    TORXExprToken* nullRight = nullptr;
    if (!standardNullBehavior_) {
        if (left->IsNullConstant()) {
            nullLeft = left;
            left->AssignDataType(*right);
        }
        if (right->IsNullConstant()) {
            nullRight = right;
            right->AssignDataType(*left);
        }
    }
    // A destructor does this so that it happens on each way out, be it the early return for rows
    // or an exception. It also runs late enough for the collation, length and scale of the result
    // to be read from the borrowed values. The fields are set to zero, not to saved values.
    struct GiveBack {
        TORXExprToken* a;
        TORXExprToken* b;
        ~GiveBack() {
            for (TORXExprToken* n : {a, b})
                if (n != nullptr) {
                    n->DataType = n->SubType = n->Length = n->Scale = n->Collation = 0;
                }
        }
    } giveBack{nullLeft, nullRight};

    const std::int32_t op = node->Code;
    // Rows are legal in comparisons alone. Both sides must then be rows with the same number of
    // members.
    if (IsComparisonCode(op) && (IsRow(left) || IsRow(right))) {
        if (!IsRow(left)) RaiseExpected(left, "row value");
        if (!IsRow(right)) RaiseExpected(right, "row value");
        const std::vector<TORXExprToken*> a = RowMembers(left);
        const std::vector<TORXExprToken*> b = RowMembers(right);
        if (a.size() != b.size())
            RaiseInvalid(MemberList(right), "invalid number of row value members specified");
        // Each pair is checked with the operator of the whole comparison, and markers are typed by
        // position: in (a, ?) = (b, 5) the marker takes its type from 5.
        for (std::size_t i = 0; i < a.size(); ++i) CheckOperands(op, node, a[i], b[i], true);
        SetType(node, dtBoolean, 0);
        return;
    }
    // A comparison that reaches this point has no row operand, because the branch above has
    // returned or raised an error.
    if (!IsComparisonCode(op) && op != opIntervalDifference) {
        RefuseRowValue(left);
        RefuseRowValue(right);
    }
    // A refused operand that is a borrowing NULL is named as written: it
    // gives its borrowed type back before the error quotes it.
    const auto release = [](TORXExprToken* n) {
        n->DataType = n->SubType = n->Length = n->Scale = n->Collation = 0;
    };
    // A rehearsal of the two tests in CheckOperands(), in the same order, which finds out whether
    // the borrowing NULL is the operand about to be refused. The right side is tried only if the
    // left one passes, since the left error would come first. Nothing is raised here.
    if (nullLeft != nullptr || nullRight != nullptr) {
        if (!LeftOperandSet(op, node->DataType, node->SubType)
                 .Accepts(left->DataType, left->SubType)) {
            if (left == nullLeft) release(left);
        } else if (!RightOperandSet(op, left->DataType, left->SubType, node->DataType,
                                    node->SubType)
                        .Accepts(right->DataType, right->SubType)) {
            if (right == nullRight) release(right);
        }
    }
    CheckOperands(op, node, left, right, true);

    // Must follow CheckOperands(), which may have just given a marker its type.
    const TResultType result = OperatorResult(op, left->DataType, left->SubType, right->DataType,
                                              right->SubType, node->DataType, node->SubType);
    if (result.type == dtNone) {
        // No result for these operands (an interval times an interval): the
        // right operand had to be an integer.
        const TTypeSet integer = TTypeSet().Integer();
        if (right == nullRight) release(right);
        RaiseExpected(right, TypeFamilyText(integer.types, integer.subTypes));
    }
    // The node keeps its declared type, and collation, length and scale are not touched.
    if (op == opIntervalDifference) return;
    SetType(node, result.type, result.subType);
    // Concatenated text takes the collation of the left operand. Any other result is reset to 0,
    // so no old collation stays on the node.
    node->Collation = op == opAdd && (left->DataType == dtChar ||
                                      (left->DataType == dtLOB && left->SubType == stCLOB))
                          ? left->Collation
                          : 0;
    if (op == opAdd && (left->DataType == dtChar || left->DataType == dtLOB) &&
        (right->DataType == dtChar || right->DataType == dtLOB)) {
        node->SetLength(AddLengths(left->Length, right->Length));
    } else if (node->DataType == dtDecimal) {
        // The larger scale is used whatever the operator: scales 2 and 4 give 4, for a product or
        // quotient as well as for a sum.
        node->SetScale(std::max(left->Scale, right->Scale));
    }
}

void TORXExprValidater::CheckOperands(std::int32_t op, TORXExprToken* node, TORXExprToken* left,
                                      TORXExprToken* right, bool infer) {
    // MOD and the interval difference infer nothing, so a marker there meets the set checks as it
    // is. Callers that have already typed their markers, as IN and BETWEEN do, pass false.
    if (infer && op != opMod && op != opIntervalDifference) {
        const bool l = IsDynamicParameter(left);
        const bool r = IsDynamicParameter(right);
        // Neither marker could lend the other a type.
        if (l && r) RaiseInvalid(left, kCannotInfer);
        if (l) InferParameter(left, *right);
        else if (r) InferParameter(right, *left);
    }
    CheckTypeSet(left, LeftOperandSet(op, node->DataType, node->SubType));
    // The right set depends on the type of the left operand, so it is built after the left one has
    // been inferred and checked.
    CheckTypeSet(right, RightOperandSet(op, left->DataType, left->SubType, node->DataType,
                                        node->SubType));
}

// ---- unary operators -----------------------------------------------------------------------------

void TORXExprValidater::CheckUnaryOperator(TORXExprToken* node) {
    TORXExprToken* operand = node->Left();
    if (operand == nullptr) return;
    RefuseRowValue(operand);
    RefuseArray(operand);
    if (node->Code == opNegate) {
        // Negation fits numbers as well as intervals, so nothing determines the type of a marker.
        // NOT has one possible operand type and can infer it.
        if (IsDynamicParameter(operand)) RaiseInvalid(operand, kCannotInfer);
        CheckTypeSet(operand, TTypeSet().Numeric().YearMonth().DayTime());
        SetType(node, operand->DataType, operand->SubType);
    } else if (node->Code == opNot) {
        if (IsDynamicParameter(operand)) InferParameter(operand, dtBoolean, 0);
        RequireBoolean(operand);
        SetType(node, dtBoolean, 0);
    }
    // Negating a Decimal of scale 2 thus yields scale 2 again; SetType() does not carry these two
    // over.
    node->Length = operand->Length;
    node->Scale = operand->Scale;
}

// ---- constants ----------------------------------------------------------------------------------------

void TORXExprValidater::CheckConstant(TORXExprToken* node) {
    // Checks that the text of a date, time or interval constant can be read as its declared type.
    // Constants of other types leave through the default case unchecked.
    bool valid = true;
    TTypeSet family;
    switch (node->DataType) {
    case dtDate:
        valid = IsDateText(node->Text);
        family.Plain({dtDate});
        break;
    case dtTime:
        valid = IsTimeText(node->Text);
        family.Plain({dtTime});
        break;
    case dtTimestamp:
        valid = IsTimestampText(node->Text);
        family.Plain({dtTimestamp});
        break;
    case dtYearMonth:
        // The text is judged against the constant's own qualifier, while the family built next
        // serves just the error message and names year-month intervals in general.
        valid = IsYearMonthIntervalText(node->Text, node->SubType);
        family.YearMonth();
        break;
    case dtDayTime:
        valid = IsDayTimeIntervalText(node->Text, node->SubType);
        family.DayTime();
        break;
    default: return;
    }
    if (!valid) RaiseExpected(node, TypeFamilyText(family.types, family.subTypes));
}

// ---- predicates ------------------------------------------------------------------------------------------

void TORXExprValidater::CheckPredicate(TORXExprToken* node) {
    // The cases validate the children first, because inference and the type checks need their
    // types, and then apply the rule of the predicate.
    TORXExprToken* value = ItemOf(node, 0);
    if (value == nullptr) return;
    switch (node->Code) {
    case prContains:
    case prDoesNotContain: {
        TORXExprToken* search = ItemOf(node, 1);
        ValidateNode(value);
        ValidateNode(search);
        RefuseRowValue(value);
        RefuseArray(value);
        RefuseRowValue(search);
        RefuseArray(search);
        // Runs after validation and before RequireText(), which would otherwise meet a marker
        // without a type.
        if (IsDynamicParameter(search)) InferParameter(search, dtChar, 0);
        CheckKind(value, {tkColumnReference});
        RequireText(value);
        if (search != nullptr) RequireText(search);
        SetType(node, dtBoolean, 0);
        // Asked last, when CheckKind() has established that the value is a column reference.
        if (!IsTextIndexedColumn(value))
            RaiseInvalid(value, "CONTAINS or DOES NOT CONTAIN can only be used with a "
                                "text-indexed column with a matching collation");
        break;
    }
    case prIsNull:
    case prIsNotNull:
        ValidateNode(value);
        // Rows are not refused here, unlike in CONTAINS and LIKE, and no type is required of the
        // value.
        RefuseArray(value);
        break;
    case prLike:
    case prNotLike: {
        TORXExprToken* pattern = ItemOf(node, 1);
        TORXExprToken* escape = ItemOf(node, 2);
        ValidateNode(value);
        ValidateNode(pattern);
        RefuseRowValue(value);
        RefuseArray(value);
        RefuseRowValue(pattern);
        RefuseArray(pattern);
        if (escape != nullptr) {
            ValidateNode(escape);
            RefuseArray(escape);
        }
        if (IsDynamicParameter(value) && IsDynamicParameter(pattern)) RaiseInvalid(value, kCannotInfer);
        // A marker as pattern follows the type of the value, while a marker as value becomes plain
        // dtChar whatever the pattern is. Two markers have been refused on the line above, so the
        // value has a type of its own when the pattern borrows it.
        if (IsDynamicParameter(pattern)) InferParameter(pattern, *value);
        if (IsDynamicParameter(value)) InferParameter(value, dtChar, 0);
        RequireText(value);
        if (pattern != nullptr) RequireText(pattern);
        if (escape != nullptr) {
            // The escape has to be a constant because its length is judged from its text right
            // here.
            CheckKind(escape, {tkConstant});
            RequireText(escape);
            if (escape->Text.size() > 1) RaiseInvalid(escape, "only a single character allowed");
        }
        SetType(node, dtBoolean, 0);
        break;
    }
    case prBetween:
    case prNotBetween:
    case prIn:
    case prNotIn: {
        // All items are validated before a model is chosen, since the model may be any of them.
        for (std::int32_t i = 0; i < node->Count(); ++i) {
            ValidateNode(node->Item(i));
            RefuseArray(node->Item(i));
        }
        // The tested value is the preferred source of a type; if it is a marker, the first item
        // that is not one serves instead. In "? BETWEEN ? AND 5" the 5 types both markers.
        TORXExprToken* model = IsDynamicParameter(value) ? nullptr : value;
        for (std::int32_t i = 1; model == nullptr && i < node->Count(); ++i)
            if (node->Item(i) != nullptr && !IsDynamicParameter(node->Item(i))) model = node->Item(i);
        if (model == nullptr) RaiseInvalid(value, kCannotInfer);
        for (std::int32_t i = 0; i < node->Count(); ++i)
            if (IsDynamicParameter(node->Item(i))) InferParameter(node->Item(i), *model);
        // Each item is checked against the value as if written "value = item". This holds for the
        // bounds of BETWEEN too, so a date does not take timestamp bounds, although < and > would
        // allow them.
        for (std::int32_t i = 1; i < node->Count(); ++i) {
            TORXExprToken* item = node->Item(i);
            if (item == nullptr) continue;
            if (IsRow(value) || IsRow(item)) {
                if (!IsRow(value)) RaiseExpected(value, "row value");
                if (!IsRow(item)) RaiseExpected(item, "row value");
                const std::vector<TORXExprToken*> a = RowMembers(value);
                const std::vector<TORXExprToken*> b = RowMembers(item);
                if (a.size() != b.size())
                    RaiseInvalid(MemberList(item), "invalid number of row value members specified");
                for (std::size_t j = 0; j < a.size(); ++j) CheckOperands(opEqual, node, a[j], b[j], false);
            } else if (item->Kind == tkQuery && VisibleColumns(item) == 1) {
                // A subquery compares as its single column.
                CheckOperands(opEqual, node, value, RowMembers(item).front(), false);
            } else {
                CheckOperands(opEqual, node, value, item, false);
            }
        }
        SetType(node, dtBoolean, 0);
        break;
    }
    default:
        for (std::int32_t i = 0; i < node->Count(); ++i) ValidateNode(node->Item(i));
        break;
    }
}

// ---- assignment, common types, widening -------------------------------------------------------------

void TORXExprValidater::CheckAssignable(TORXExprToken* value, TORXExprToken* target) {
    // A missing value or target passes silently, which also covers empty members when rows recurse
    // into this method.
    if (value == nullptr || target == nullptr) return;
    if (IsRow(target) || IsRow(value)) {
        if (!IsRow(value)) RaiseExpected(value, "row value");
        // The error is placed on the value, since that is the side the statement supplies for the
        // target.
        if (!IsRow(target)) RaiseExpected(value, "expression");
        const std::vector<TORXExprToken*> a = RowMembers(value);
        const std::vector<TORXExprToken*> b = RowMembers(target);
        if (a.size() != b.size())
            RaiseInvalid(MemberList(value), "invalid number of row value members specified");
        for (std::size_t i = 0; i < a.size(); ++i) CheckAssignable(a[i], b[i]);
        return;
    }
    // A marker takes over the type of the target, so the check on the next line sees a typed
    // value.
    if (IsDynamicParameter(value)) InferParameter(value, *target);
    CheckTypeSet(value, AssignableSet(target->DataType, target->SubType));
}

void TORXExprValidater::CheckExpectedType(TORXExprToken* root) {
    // An expected type without a rule in AssignableSet() lets any result through.
    CheckTypeSet(root, AssignableSet(ExpectedType, ExpectedSubType));
}

// Results start at index first; items before it are not looked at. The first result that is
// neither NULL nor a marker becomes the model: it types the markers, all results must be
// assignable to it, and the node starts with its type and is then widened.
void TORXExprValidater::UnifyResults(TORXExprToken* node, std::int32_t first) {
    TORXExprToken* model = nullptr;
    for (std::int32_t i = first; i < node->Count() && model == nullptr; ++i) {
        TORXExprToken* result = node->Item(i);
        if (result != nullptr && !result->IsNullConstant() && !IsDynamicParameter(result))
            model = result;
    }
    // Without a model, a marker is reported in preference to the NULLs, because its type is what
    // cannot be found.
    if (model == nullptr) {
        for (std::int32_t i = first; i < node->Count(); ++i)
            if (IsDynamicParameter(node->Item(i))) RaiseInvalid(node->Item(i), kCannotInfer);
        TORXExprToken* firstResult = ItemOf(node, first);
        RaiseInvalid(firstResult != nullptr ? firstResult : node,
                     "at least one of the result expressions must be non-NULL");
    }
    for (std::int32_t i = first; i < node->Count(); ++i)
        if (IsDynamicParameter(node->Item(i))) InferParameter(node->Item(i), *model);
    // Being checked against the first typed result makes the order count: Timestamp then Date
    // passes, Date then Timestamp is refused.
    for (std::int32_t i = first; i < node->Count(); ++i) CheckAssignable(node->Item(i), model);
    node->AssignDataType(*model);
    // For SmallInt, NULL and Decimal results the node starts as SmallInt, is left alone by the
    // NULL and ends as Decimal. The result items keep their own types.
    for (std::int32_t i = first; i < node->Count(); ++i)
        if (node->Item(i) != nullptr) Widen(node, node->Item(i));
}

// Moves the node's type upwards only: SmallInt, Integer, BigInt, then Decimal or Float, with Float
// above Decimal. Pairs without a rule leave it unchanged, so the checks for compatible types must
// have run before.
void TORXExprValidater::Widen(TORXExprToken* node, const TORXExprToken* other) {
    const std::int32_t ot = other->DataType;
    switch (node->DataType) {
    case dtChar:
    case dtBytes:
        if (ot == node->DataType) {
            // Fixed and variable values together are variable. A fixed length of 10 with a
            // variable length of 4 gives a variable length of 10.
            if (node->SubType != 0 && other->SubType == 0) {
                node->SubType = 0;
            }
            // Bytes grow into any LOB, but text grows into a CLOB alone.
            node->Length = std::max(node->Length, other->Length);
        } else if (ot == dtLOB && (node->DataType == dtBytes || other->SubType == stCLOB)) {
            node->AssignDataType(*other);
        }
        break;
    case dtSmallInt:
        if (ot == dtInteger || ot == dtBigInt || ot == dtFloat || ot == dtDecimal)
            node->AssignDataType(*other);
        break;
    case dtInteger:
        if (ot == dtBigInt || ot == dtFloat || ot == dtDecimal) node->AssignDataType(*other);
        break;
    case dtBigInt:
        if (ot == dtFloat || ot == dtDecimal) node->AssignDataType(*other);
        break;
    case dtDecimal:
        if (ot == dtFloat) node->AssignDataType(*other);
        else node->Scale = std::max(node->Scale, other->Scale);
        break;
    default: break;
    }
}

// ---- data type declarations -----------------------------------------------------------------------------

void TORXExprValidater::CheckDataType(TORXExprToken* declaration) {
    if (declaration == nullptr) return;
    const std::int32_t type = declaration->DataType;
    // Comes first because the cases below are chosen by this code.
    if (type <= dtNone || type > dtLastType)
        RaiseInvalid(declaration, "an invalid or unknown data type was specified");
    const auto readLength = [this](TORXExprToken* length) {
        RequireInteger(length);
        std::int32_t value = 0;
        // ReadCount() lets 0 through, so a length of zero is refused here.
        if (!ReadCount(length, value) || value == 0)
            RaiseInvalid(length, "an invalid length was specified");
        return value;
    };
    const auto bindCollation = [this, declaration](TORXExprToken* name) {
        if (name == nullptr) return;
        BindName(name, tkCollationName);
        // Read after BindName(), which resolves the name. A declaration without a collation name
        // keeps the value it has.
        declaration->Collation = name->Collation;
    };
    switch (type) {
    case dtChar:
    case dtBytes:
        if (declaration->SubType == stGUID) {
            // The length follows from the format and a written one is ignored: 32 hex digits, 4
            // hyphens and 2 braces make 38 characters, and the binary form has 16 bytes.
            declaration->SetLength(type == dtChar ? 38 : 16);
        } else if (TORXExprToken* length = ItemOf(declaration, 0)) {
            declaration->SetLength(readLength(length));
        }
        if (type == dtChar) bindCollation(ItemOf(declaration, 1));
        break;
    case dtLOB:
        // The collation sits at index 1, as for dtChar, and applies to character LOBs alone.
        if (declaration->SubType == stCLOB) bindCollation(ItemOf(declaration, 1));
        break;
    case dtDecimal:
    case dtFloat: {
        // A precision is only kept in the text; it must still fit 32 bits.
        if (TORXExprToken* precision = ItemOf(declaration, 0)) {
            std::int32_t value = 0;
            // Only the check matters; the value read is dropped.
            if (precision->Kind == tkConstant && !ReadCount(precision, value))
                RaiseInvalid(precision, "an invalid length was specified");
        }
        // Float stops here because the scale that follows belongs to Decimal.
        if (type == dtFloat) break;
        if (TORXExprToken* scale = ItemOf(declaration, 1)) {
            RequireInteger(scale);
            std::int32_t value = 0;
            // Zero is a valid scale, so the accepted range is 0 to 4.
            if (!ReadCount(scale, value) || value > 4)
                RaiseInvalid(scale, "an invalid scale was specified");
            declaration->SetScale(value);
        }
        break;
    }
    default: break;
    }
}

// ---- conditions ------------------------------------------------------------------------------------------

void TORXExprValidater::CompleteCondition(TORXExprToken* node) {
    // Rewrites a leaf such as "Active" into "Active = TRUE" when conditions are being checked.
    // Integer leaves qualify as well, since = accepts a Boolean beside an integer. Other types are
    // left as they are.
    if (!ConditionMode || node == nullptr) return;
    const std::int32_t type = node->DataType;
    if (type != dtBoolean && !IsIntegerType(type)) return;
    // Only a leaf standing for a whole condition or an operand of AND, OR or
    // NOT is completed; not a member of a row value or an argument.
    if (const TORXExprToken* parent = node->Parent()) {
        if (parent->Kind == tkRowValue) return;
        const bool logical = (parent->Kind == tkBinaryOperator &&
                              (parent->Code == opAnd || parent->Code == opOr)) ||
                             (parent->Kind == tkUnaryOperator && parent->Code == opNot);
        // A parent with Code 0 is not taken for an operator and does not prevent completion. Under
        // any other operator or function the leaf is an ordinary operand and must stay as written.
        // A node without a parent is the whole condition.
        if (parent->Code != 0 && !logical) return;
    }
    // The node's contents move into a copy that becomes the left operand of
    // "= TRUE"; the node itself stays where it is in the tree.
    TORXExprToken* copy = node->CreateToken();
    copy->Assign(*node);
    copy->Origin = node->Origin;
    TORXExprToken blank(tkBinaryOperator, opEqual);
    // The position is taken over before Assign() replaces the node's contents, so errors about the
    // new comparison still point at the leaf in the source text.
    blank.CopyPosition(*node);
    node->Assign(blank);
    // Origin has moved to the copy, which now stands for the leaf; the comparison around it was
    // never written and has none.
    node->Origin = nullptr;
    node->SetLeft(copy);
    auto* trueConstant = new TORXExprToken(tkConstant, 0);
    trueConstant->Text = "TRUE";
    trueConstant->SetDataType(dtBoolean);
    trueConstant->CopyPosition(*node);
    node->SetRight(trueConstant);
    // Set directly, because this method does not run CheckBinaryOperator() on the comparison it
    // has built.
    node->SetDataType(dtBoolean);
}

}  // namespace halvo
