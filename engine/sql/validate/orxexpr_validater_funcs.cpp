// Function and aggregate checks: the argument checks and result types of the
// built-in functions (reached through the function table by function id),
// CAST, the conditional functions, aggregates with their companion
// aggregates, the registration of expressions in a query's select list, the
// display names of select items, and calls of user-defined functions.
#include <algorithm>
#include <charconv>
#include <limits>

#include "orxexpr_compiled.h"
#include "orxexpr_validater.h"
#include "orxexpr_validater_typing.h"
#include "orxstring_chars.h"
#include "orxstring_collate.h"

namespace halvo {

using namespace typing;

namespace {

// Ceiling for text lengths: CONCAT and REPEAT calculate in 64 bits and clamp to it, while a
// constant length above it is refused.
constexpr std::int32_t kMaxLength = std::numeric_limits<std::int32_t>::max();
// The length of a select item's text written without one (as in the query
// checks), and the position of a query's FROM sources.
constexpr std::int32_t kDefaultCharLength = 60;
constexpr std::int32_t kQueryFrom = 6;

// A null node, an index out of range and an empty slot all give null, so calls can be chained, as
// in ItemOf(ItemOf(routine, 0), position), with one test at the end.
TORXExprToken* ItemOf(const TORXExprToken* node, std::int32_t index) {
    if (node == nullptr || index < 0 || index >= node->Count()) return nullptr;
    return node->Item(index);
}

// Looks at the node itself, not below it. The codes have to agree with AggregateWord and with the
// aggregate loop in RegisterFunctionChecks: a code missing here would not be moved into the select
// list and would be named as a plain expression.
bool IsAggregate(const TORXExprToken* node) {
    if (node == nullptr || node->Kind != tkFunctionCall) return false;
    switch (node->Code) {
    case fnAvg:
    case fnCount:
    case fnList:
    case fnMax:
    case fnMin:
    case fnRunSum:
    case fnStdDev:
    case fnSum:
    case fnSumSquare: return true;
    default: return false;
    }
}

// Whether node is the hidden copy of the SUM that an AVG was given: the
// copy's origin sits behind the argument of an AVG call.
bool IsAverageCompanion(const TORXExprToken* node) {
    // RegisterAggregates appends the SUM behind the argument of the AVG, so the origin has the AVG
    // as parent but is not its item 0. In AVG(SUM(x)) the inner SUM is item 0 and does not count.
    // The test reads the origin's Code, so it only works while the origin has not yet been turned
    // into a select item reference.
    const TORXExprToken* origin = node->Origin;
    if (origin == nullptr || origin->Code != fnSum) return false;
    const TORXExprToken* owner = origin->Parent();
    return owner != nullptr && owner->Kind == tkFunctionCall && owner->Code == fnAvg &&
           owner->Count() > 1 && owner->Item(0) != origin;
}

// A node counts as inside itself. The walk follows parent links, so it holds only for nodes that
// are already linked into the tree.
bool IsInside(const TORXExprToken* node, const TORXExprToken* ancestor) {
    for (const TORXExprToken* p = node; p != nullptr; p = p->Parent())
        if (p == ancestor) return true;
    return false;
}

// Whether a column reference in node's expression is not bound yet.
bool HasUnboundColumn(const TORXExprToken* node) {
    // Sub-queries are not entered, so an unbound name within one goes unreported here. A wildcard
    // is left out because it may lack a binding without being unresolved.
    if (node == nullptr || node->Kind == tkQuery) return false;
    if (node->Kind == tkColumnReference && node->Binding == nullptr && !IsColumnWildcard(node))
        return true;
    if (HasUnboundColumn(node->Left()) || HasUnboundColumn(node->Right())) return true;
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (HasUnboundColumn(node->Item(i))) return true;
    return false;
}

// Whether source is one of the query's FROM sources.
bool IsSourceOf(const TORXExprToken* source, const TORXExprToken* query) {
    // The source has to be a direct item of the FROM list. An unbound column passes null here and
    // gets false.
    const TORXExprToken* from = ItemOf(query, kQueryFrom);
    return source != nullptr && from != nullptr && source->Parent() == from;
}

// Whether every column reference in node (at any depth, sub-queries
// included) names a source of the query, and there is one: an aggregate
// written so inside a sub-query aggregates the query's rows.
bool ReadsOnlySourcesOf(const TORXExprToken* node, const TORXExprToken* query, bool& any) {
    if (node == nullptr) return true;
    if (node->Kind == tkColumnReference) {
        // The walk stops at the first foreign, unbound or wildcard column. The flag is only ever
        // raised, so the caller starts it at false and needs both answers: for a source o of the
        // query, SUM(o.x + 1) gives true with any set, SUM(1) gives true with any still false, and
        // SUM(o.x + i.y), with i from the sub-query, gives false.
        if (IsColumnWildcard(node) || !IsSourceOf(node->Binding, query)) return false;
        any = true;
        return true;
    }
    if (!ReadsOnlySourcesOf(node->Left(), query, any) || !ReadsOnlySourcesOf(node->Right(), query, any))
        return false;
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (!ReadsOnlySourcesOf(node->Item(i), query, any)) return false;
    return true;
}

// Unlike HasUnboundColumn this also descends into sub-queries, because a marker there is copied
// along with the expression just the same.
bool HasMarker(const TORXExprToken* node) {
    if (node == nullptr) return false;
    if (node->Kind == tkDynamicParameterReference) return true;
    if (HasMarker(node->Left()) || HasMarker(node->Right())) return true;
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (HasMarker(node->Item(i))) return true;
    return false;
}

// Gives node the plain type (no subtype, length or scale).
void SetResult(TORXExprToken* node, std::int32_t type, std::int32_t subType = 0) {
    // The type goes through a fresh token, so attributes left on node from an earlier typing are
    // replaced and not mixed with the new type.
    TORXExprToken model;
    model.SetDataType(type);
    if (subType != 0) model.SetSubType(subType);
    node->AssignDataType(model);
}

// The argument rules of the scalar functions: the type a "?" argument gets
// and the check every argument must pass.
enum class EArgCheck : std::uint8_t { None, Numeric, NumericOrInterval, Integer, Text, CharOrLob };
enum class EResult : std::uint8_t {
    Float,
    Integer,
    FirstArgument,  // the first argument's type attributes
    Rand,           // Float without argument, else the argument's attributes
    Concat,         // the rules of +, lengths added
    LeftRight,      // varying of the first; a constant second gives the length
    Substring,      // varying of the first; a constant third gives the length
    Repeat,         // varying of the first; a constant count times its length
    VaryingThird,   // varying of the third (REPLACE)
};

// The parameter type applies to a "?" only; an argument with a type of its own keeps it. The check
// runs after the inference, so it sees the inferred type of a marker.
struct TArgRule {
    std::int32_t parameterType;
    EArgCheck check;
};

// There is room for three arguments. A function with more needs a larger array and a change of the
// matching bound in the argument loop of CheckScalarFunction.
struct TScalarRule {
    std::uint8_t code;
    std::uint8_t argumentCount;
    TArgRule arguments[3];
    EResult result;
};

// An argument that is not a "?" keeps its numeric type, which matters where the result follows the
// first argument: ROUND(?, 2) is dtFloat, while ROUND of a decimal column has the column's type.
constexpr TArgRule kFloatNumeric{dtFloat, EArgCheck::Numeric};
constexpr TArgRule kCharText{dtChar, EArgCheck::Text};
constexpr TArgRule kInteger{dtInteger, EArgCheck::Integer};

// The table drives both the registration and the check, so a new row is enough to route a function
// to CheckScalarFunction. A code may appear once only, since the first match is used. The argument
// count is the number of arguments with a rule, not a required count: RAND has one and may be
// called without it.
constexpr TScalarRule kScalarRules[] = {
    {fnAcos, 1, {kFloatNumeric}, EResult::Float},
    {fnAsin, 1, {kFloatNumeric}, EResult::Float},
    {fnAtan, 1, {kFloatNumeric}, EResult::Float},
    {fnCos, 1, {kFloatNumeric}, EResult::Float},
    {fnCot, 1, {kFloatNumeric}, EResult::Float},
    {fnDegrees, 1, {kFloatNumeric}, EResult::Float},
    {fnExp, 1, {kFloatNumeric}, EResult::Float},
    {fnLn, 1, {kFloatNumeric}, EResult::Float},
    {fnLog10, 1, {kFloatNumeric}, EResult::Float},
    {fnRadians, 1, {kFloatNumeric}, EResult::Float},
    {fnSin, 1, {kFloatNumeric}, EResult::Float},
    {fnSqrt, 1, {kFloatNumeric}, EResult::Float},
    {fnTan, 1, {kFloatNumeric}, EResult::Float},
    {fnAtan2, 2, {kFloatNumeric, kFloatNumeric}, EResult::Float},
    {fnPower, 2, {kFloatNumeric, kFloatNumeric}, EResult::Float},
    {fnAbs, 1, {{dtFloat, EArgCheck::NumericOrInterval}}, EResult::FirstArgument},
    {fnCeiling, 1, {kFloatNumeric}, EResult::Integer},
    {fnFloor, 1, {kFloatNumeric}, EResult::Integer},
    {fnSign, 1, {kFloatNumeric}, EResult::Integer},
    {fnRound, 2, {kFloatNumeric, kInteger}, EResult::FirstArgument},
    {fnTruncate, 2, {kFloatNumeric, kInteger}, EResult::FirstArgument},
    {fnRand, 1, {kInteger}, EResult::Rand},
    {fnPi, 0, {}, EResult::Float},
    {fnLower, 1, {kCharText}, EResult::FirstArgument},
    {fnUpper, 1, {kCharText}, EResult::FirstArgument},
    {fnLength, 1, {{dtChar, EArgCheck::CharOrLob}}, EResult::Integer},
    {fnPosition, 2, {kCharText, kCharText}, EResult::Integer},
    {fnOccurs, 2, {kCharText, kCharText}, EResult::Integer},
    {fnConcat, 2, {kCharText, kCharText}, EResult::Concat},
    {fnLeft, 2, {kCharText, kInteger}, EResult::LeftRight},
    {fnRight, 2, {kCharText, kInteger}, EResult::LeftRight},
    {fnSubstring, 3, {kCharText, kInteger, kInteger}, EResult::Substring},
    {fnRepeat, 2, {kCharText, kInteger}, EResult::Repeat},
    {fnReplace, 3, {kCharText, kCharText, kCharText}, EResult::VaryingThird},
};

const TScalarRule* FindScalarRule(std::int32_t code) {
    for (const TScalarRule& rule : kScalarRules)
        if (rule.code == code) return &rule;
    return nullptr;
}

// The accepted arguments of each EXTRACT part.
TTypeSet ExtractSet(std::int32_t code) {
    // Date parts take dates and timestamps, time parts take times and timestamps. Intervals are
    // restricted by qualifier: the year cannot be taken from an iqMonth interval nor the month
    // from an iqYear one, and the week and day-of-week or day-of-year parts take no interval. An
    // unknown code gives the empty set.
    TTypeSet set;
    switch (code) {
    case fnExtractYear: return set.Plain({dtDate, dtTimestamp}).YearMonth({iqYear, iqYearToMonth});
    case fnExtractMonth:
        return set.Plain({dtDate, dtTimestamp}).YearMonth({iqMonth, iqYearToMonth});
    case fnExtractWeek:
    case fnExtractDayOfWeek:
    case fnExtractDayOfYear: return set.Plain({dtDate, dtTimestamp});
    case fnExtractDay: return set.Plain({dtDate, dtTimestamp}).DayTime({128, 192, 224, 240, 248});
    case fnExtractHour:
        return set.Plain({dtTime, dtTimestamp}).DayTime({64, 96, 112, 120, 192, 224, 240, 248});
    case fnExtractMinute:
        return set.Plain({dtTime, dtTimestamp})
            .DayTime({32, 48, 56, 96, 112, 120, 224, 240, 248});
    case fnExtractSecond:
        return set.Plain({dtTime, dtTimestamp}).DayTime({16, 24, 48, 56, 112, 120, 240, 248});
    case fnExtractMSecond: return set.Plain({dtTime, dtTimestamp}).DayTime({8, 24, 56, 120, 248});
    default: return set;
    }
}

// The display word of an aggregate.
std::string_view AggregateWord(std::int32_t code) {
    // NameSelectItem adds a blank and the argument's name, so SUM over a column Total becomes "SUM
    // of Total".
    switch (code) {
    case fnAvg: return "AVG of";
    case fnCount: return "COUNT of";
    case fnList: return "LIST of";
    case fnMax: return "MAX of";
    case fnMin: return "MIN of";
    case fnRunSum: return "RUNSUM of";
    case fnStdDev: return "STDDEV of";
    case fnSum: return "SUM of";
    case fnSumSquare: return "SUM SQUARES of";
    default: return {};
    }
}

// The buffer suffices for any 64-bit value, which needs at most 20 characters with its sign.
// to_chars writes no terminator, so the string is built from the two ends.
std::string DecimalText(std::int64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, result.ptr);
}

// Frees a node's operands and items, leaving the node itself.
void FreeChildren(TORXExprToken* node) {
    // The child pointers are saved before the node lets go of them; after SetLeft(nullptr),
    // SetRight(nullptr) and SetCount(0) the subtrees can no longer be reached through it.
    // Detaching first also means that the node never points to freed tokens.
    TORXExprToken* left = node->Left();
    TORXExprToken* right = node->Right();
    node->SetLeft(nullptr);
    node->SetRight(nullptr);
    FreeTree(left);
    FreeTree(right);
    std::vector<TORXExprToken*> items;
    for (std::int32_t i = 0; i < node->Count(); ++i) items.push_back(node->Item(i));
    node->SetCount(0);
    for (TORXExprToken*& item : items) FreeTree(item);
}

}  // namespace

// ---- the function table ------------------------------------------------------------------------------

void TORXExprValidater::RegisterFunctionChecks() {
    // Fills the table that leads from a function code to its check method. A code gets one entry
    // here, and its argument rules live in the method that the entry names.
    for (const TScalarRule& rule : kScalarRules)
        SetFunctionCheck(rule.code, &TORXExprValidater::CheckScalarFunction);
    // Relies on the EXTRACT codes being contiguous from fnExtractDay to fnExtractYear. A code
    // added within that range is routed here too and needs a case in ExtractSet, or its empty set
    // applies.
    for (std::int32_t code = fnExtractDay; code <= fnExtractYear; ++code)
        SetFunctionCheck(code, &TORXExprValidater::CheckExtract);
    SetFunctionCheck(fnCast, &TORXExprValidater::CheckCast);
    for (std::int32_t code : {fnAllTrim, fnLTrim, fnRTrim})
        SetFunctionCheck(code, &TORXExprValidater::CheckTrim);
    SetFunctionCheck(fnQuotedStr, &TORXExprValidater::CheckQuotedStr);
    SetFunctionCheck(fnInTransaction, &TORXExprValidater::CheckInTransaction);
    SetFunctionCheck(fnExists, &TORXExprValidater::CheckExists);
    SetFunctionCheck(fnCardinality, &TORXExprValidater::CheckCardinality);
    for (std::int32_t code : {fnBof, fnEof, fnRowCount, fnSensitive, fnColumnCount, fnColumnName})
        SetFunctionCheck(code, &TORXExprValidater::CheckCursorFunction);
    SetFunctionCheck(fnRowsAffected, &TORXExprValidater::CheckRowsAffectedFunction);
    for (std::int32_t code : {fnAborted, fnLoadingUpdates})
        SetFunctionCheck(code, &TORXExprValidater::CheckConditionFunction);
    SetFunctionCheck(fnCase, &TORXExprValidater::CheckCase);
    SetFunctionCheck(fnIf, &TORXExprValidater::CheckIf);
    SetFunctionCheck(fnIfNull, &TORXExprValidater::CheckIfNull);
    SetFunctionCheck(fnCoalesce, &TORXExprValidater::CheckCoalesce);
    SetFunctionCheck(fnNullIf, &TORXExprValidater::CheckNullIf);
    for (std::int32_t code :
         {fnAvg, fnCount, fnList, fnMax, fnMin, fnRunSum, fnStdDev, fnSum, fnSumSquare})
        SetFunctionCheck(code, &TORXExprValidater::CheckAggregate);
    SetFunctionCheck(fnUserFunction, &TORXExprValidater::CheckUserFunction);
}

// The argument is validated before it is judged, because names and types are known only
// afterwards. Several callers test for null only after this call, so the calls made here have to
// accept a null argument. Checks that expect an array, a cursor or a statement call ValidateNode
// directly instead.
void TORXExprValidater::CheckArgument(TORXExprToken* argument) {
    ValidateNode(argument);
    RefuseRowValue(argument);
    RefuseArray(argument);
}

// ---- scalar functions ------------------------------------------------------------------------------------

void TORXExprValidater::CheckScalarFunction(TORXExprToken* node) {
    // Works in two passes over one table row: first every argument is validated and matched with
    // its rule, then the result type is derived. The second pass reads the types of the arguments,
    // so it cannot be moved before the first.
    const TScalarRule* rule = FindScalarRule(node->Code);
    if (rule == nullptr) return;
    // A length written as a constant: it must fit 32 bits.
    const auto constantLength = [this](TORXExprToken* argument, std::int32_t& value) {
        // Anything but a constant returns false and leaves the caller's length as it is. The whole
        // text has to be a non-negative integer: "10" gives 10, while "2.5" stops at the point and
        // is refused, as are "-1" and "3000000000".
        if (argument == nullptr || argument->Kind != tkConstant) return false;
        std::int64_t parsed = 0;
        const std::string& text = argument->Text;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
        if (result.ec != std::errc() || result.ptr != text.data() + text.size() || parsed < 0 ||
            parsed > kMaxLength)
            RaiseInvalid(argument, "an invalid length was specified");
        value = static_cast<std::int32_t>(parsed);
        return true;
    };

    for (std::int32_t i = 0; i < node->Count(); ++i) {
        TORXExprToken* argument = node->Item(i);
        CheckArgument(argument);
        // Arguments beyond those the rule describes are still validated, but have no type rule to
        // meet.
        if (argument == nullptr || i >= 3 || i >= rule->argumentCount) continue;
        const TArgRule& arg = rule->arguments[i];
        // The marker has to get its type before the check below, which otherwise would look at an
        // argument without one.
        if (IsDynamicParameter(argument)) InferParameter(argument, arg.parameterType, 0);
        switch (arg.check) {
        case EArgCheck::None: break;
        case EArgCheck::Numeric: RequireNumeric(argument); break;
        case EArgCheck::NumericOrInterval: RequireNumericOrInterval(argument); break;
        case EArgCheck::Integer: RequireInteger(argument); break;
        case EArgCheck::Text: RequireText(argument); break;
        case EArgCheck::CharOrLob: RequireCharOrLob(argument); break;
        }
    }

    TORXExprToken* first = ItemOf(node, 0);
    switch (rule->result) {
    case EResult::Float: SetResult(node, dtFloat); break;
    case EResult::Integer: SetResult(node, dtInteger); break;
    case EResult::FirstArgument:
        if (first != nullptr) node->AssignDataType(*first);
        break;
    case EResult::Rand:
        if (first != nullptr) node->AssignDataType(*first);
        else SetResult(node, dtFloat);
        break;
    // The result type is asked from the + operator, so CONCAT(a, b) and a + b agree. The collation
    // is set after SetResult, which replaces the type attributes.
    case EResult::Concat: {
        TORXExprToken* second = ItemOf(node, 1);
        if (first == nullptr || second == nullptr) break;
        const TResultType result = OperatorResult(opAdd, first->DataType, first->SubType,
                                                  second->DataType, second->SubType, 0, 0);
        SetResult(node, result.type);
        node->SubType = 0;
        if (result.subType != 0) node->SetSubType(result.subType);
        node->Collation = first->Collation;
        // Added in 64 bits because two valid lengths can exceed 32: 2000000000 + 2000000000 is
        // 4000000000 and is cut to 2147483647.
        const std::int64_t sum = static_cast<std::int64_t>(first->Length) + second->Length;
        node->SetLength(static_cast<std::int32_t>(std::min<std::int64_t>(sum, kMaxLength)));
        break;
    }
    case EResult::LeftRight:
    case EResult::Substring:
    case EResult::Repeat: {
        if (first == nullptr) break;
        node->AssignDataType(*first);
        node->MakeVarying();
        // The count is item 2 of SUBSTRING and item 1 of the others. LEFT(s, 5) on a text of
        // length 20 gets length 5. With a count that is missing or not a constant, as in
        // SUBSTRING(s, 2) or LEFT(s, n), the length of the first argument stays.
        TORXExprToken* count = ItemOf(node, rule->result == EResult::Substring ? 2 : 1);
        std::int32_t value = 0;
        if (!constantLength(count, value)) break;
        if (rule->result == EResult::Repeat) {
            // A first argument of length 10 repeated 3 times gives 30. The product is formed in 64
            // bits and clamped, so a large count cannot wrap to a negative length.
            const std::int64_t product = static_cast<std::int64_t>(value) * first->Length;
            value = static_cast<std::int32_t>(std::min<std::int64_t>(product, kMaxLength));
        }
        node->SetLength(value);
        break;
    }
    case EResult::VaryingThird:
        if (TORXExprToken* third = ItemOf(node, 2)) {
            node->AssignDataType(*third);
            node->MakeVarying();
        }
        break;
    }
}

void TORXExprValidater::CheckExtract(TORXExprToken* node) {
    TORXExprToken* argument = ItemOf(node, 0);
    CheckArgument(argument);
    if (argument == nullptr) return;
    // The timestamp is the one type that every EXTRACT part accepts, so an inferred marker passes
    // the set check whatever the part.
    if (IsDynamicParameter(argument)) InferParameter(argument, dtTimestamp, 0);
    CheckTypeSet(argument, ExtractSet(node->Code));
    SetResult(node, dtInteger);
}

void TORXExprValidater::CheckTrim(TORXExprToken* node) {
    // Item 0 is the character to strip and item 1 the text, which also gives the result type. The
    // result is varying because the number of characters removed depends on the row.
    TORXExprToken* character = ItemOf(node, 0);
    TORXExprToken* text = ItemOf(node, 1);
    CheckArgument(character);
    CheckArgument(text);
    if (character == nullptr || text == nullptr) return;
    const bool characterMarker = IsDynamicParameter(character);
    if (characterMarker) InferParameter(character, dtChar, 0);
    else CheckKind(character, {tkConstant});
    if (IsDynamicParameter(text)) InferParameter(text, dtChar, 0);
    RequireText(character);
    RequireText(text);
    // The size can be tested for a constant only; the value of a "?" is not known during
    // validation.
    if (!characterMarker && character->Text.size() != 1)
        RaiseInvalid(character, "only a single character allowed");
    node->AssignDataType(*text);
    node->MakeVarying();
}

void TORXExprValidater::CheckQuotedStr(TORXExprToken* node) {
    TORXExprToken* text = ItemOf(node, 0);
    TORXExprToken* quote = ItemOf(node, 1);
    CheckArgument(text);
    CheckArgument(quote);
    if (text == nullptr) return;
    if (IsDynamicParameter(text)) InferParameter(text, dtChar, 0);
    RequireText(text);
    // The quote character is optional. When given it is a "?" or a constant of one character, and
    // it has no influence on the result type, which follows the text.
    if (quote != nullptr) {
        if (IsDynamicParameter(quote)) {
            InferParameter(quote, dtChar, 0);
        } else {
            CheckKind(quote, {tkConstant});
            RequireText(quote);
            if (quote->Text.size() != 1) RaiseInvalid(quote, "only a single character allowed");
        }
    }
    node->AssignDataType(*text);
    node->MakeVarying();
}

void TORXExprValidater::CheckInTransaction(TORXExprToken* node) {
    if (TORXExprToken* database = ItemOf(node, 0)) {
        CheckArgument(database);
        RequireText(database);
    }
}

void TORXExprValidater::CheckExists(TORXExprToken* node) {
    TORXExprToken* query = ItemOf(node, 0);
    CheckArgument(query);
    // The argument has to be a query, whatever its columns are: they do not affect the result,
    // which is a boolean.
    if (query != nullptr) CheckKind(query, {tkQuery});
    SetResult(node, dtBoolean);
    CompleteCondition(node);
}

void TORXExprValidater::CheckCardinality(TORXExprToken* node) {
    TORXExprToken* array = ItemOf(node, 0);
    // Not passed through CheckArgument, which refuses arrays: here an array is the only operand
    // allowed.
    ValidateNode(array);
    if (array != nullptr) CheckKind(array, {tkArrayReference});
    SetResult(node, dtInteger);
}

void TORXExprValidater::CheckCursorFunction(TORXExprToken* node) {
    TORXExprToken* cursor = ItemOf(node, 0);
    ValidateNode(cursor);
    if (cursor != nullptr) CheckKind(cursor, {tkCursorName});
    // Only fnColumnName has a second operand, the column number; the other cursor functions need
    // the cursor alone.
    if (node->Code == fnColumnName)
        if (TORXExprToken* number = ItemOf(node, 1)) {
            CheckArgument(number);
            RequireInteger(number);
        }
}

void TORXExprValidater::CheckRowsAffectedFunction(TORXExprToken* node) {
    TORXExprToken* statement = ItemOf(node, 0);
    ValidateNode(statement);
    if (statement != nullptr) CheckKind(statement, {tkStatementReference});
}

void TORXExprValidater::CheckConditionFunction(TORXExprToken* node) { CompleteCondition(node); }

// ---- CAST ------------------------------------------------------------------------------------------------

void TORXExprValidater::CheckCast(TORXExprToken* node) {
    // Items 0 and 1 are the operand and the target type. Items 2 to 5 are optional clauses: date
    // format, time format, decimal character and boolean texts. Their slots are fixed, so an
    // absent clause leaves its slot empty and does not shift the others.
    TORXExprToken* operand = ItemOf(node, 0);
    TORXExprToken* target = ItemOf(node, 1);
    CheckArgument(operand);
    if (operand == nullptr || target == nullptr) return;
    CheckDataType(target);
    node->AssignDataType(*target);
    // A NULL constant and a "?" have no type of their own that could conflict with the target, so
    // the table of allowed conversions is not applied to them.
    if (!operand->IsNullConstant() && !IsDynamicParameter(operand))
        CheckTypeSet(operand, CastOperandSet(target->DataType, target->SubType));

    TORXExprToken* dateFormat = ItemOf(node, 2);
    TORXExprToken* timeFormat = ItemOf(node, 3);
    TORXExprToken* decimalCharacter = ItemOf(node, 4);
    TORXExprToken* booleanTexts = ItemOf(node, 5);
    if (dateFormat == nullptr && timeFormat == nullptr && decimalCharacter == nullptr &&
        booleanTexts == nullptr)
        return;
    const auto requireTextConstant = [this](TORXExprToken* text) {
        if (text == nullptr) return;
        CheckKind(text, {tkConstant});
        RequireText(text);
    };
    // Each clause describes how one family of values is written as text, so it also limits the
    // operand: a date format with a numeric operand is refused even though the plain CAST may be
    // allowed.
    if (dateFormat != nullptr) RequireDateOrTimestamp(operand);
    if (timeFormat != nullptr) RequireTimeOrTimestamp(operand);
    if (decimalCharacter != nullptr) RequireNumeric(operand);
    if (booleanTexts != nullptr) RequireBooleanOrInteger(operand);
    // The target must be a text; the declaration has no text of its own,
    // so the refusal quotes the whole CAST.
    const TTypeSet text = TTypeSet().Char().Clob();
    if (!text.Accepts(target->DataType, target->SubType))
        RaiseExpected(node, TypeFamilyText(text.types, text.subTypes));
    requireTextConstant(dateFormat);
    // The time format can carry two further texts as its items; requireTextConstant passes over
    // those that are absent.
    if (timeFormat != nullptr) {
        requireTextConstant(timeFormat);
        requireTextConstant(ItemOf(timeFormat, 0));
        requireTextConstant(ItemOf(timeFormat, 1));
    }
    if (decimalCharacter != nullptr) {
        requireTextConstant(decimalCharacter);
        if (decimalCharacter->Text.empty())
            RaiseInvalid(decimalCharacter, "the decimal character cannot be empty");
    }
    // This token only holds the two texts, so its items are checked and not the token itself.
    if (booleanTexts != nullptr) {
        requireTextConstant(ItemOf(booleanTexts, 0));
        requireTextConstant(ItemOf(booleanTexts, 1));
    }
}

// ---- conditional functions ----------------------------------------------------------------------------

void TORXExprValidater::CheckCase(TORXExprToken* node) {
    TORXExprToken* conditions = ItemOf(node, 0);
    TORXExprToken* results = ItemOf(node, 1);
    if (conditions == nullptr || results == nullptr) return;
    // Item 0 of the CASE lists the conditions and item 1 the results. A "?" used as a condition
    // becomes a boolean, and integers are accepted as conditions as well.
    for (std::int32_t i = 0; i < conditions->Count(); ++i) {
        TORXExprToken* condition = conditions->Item(i);
        CheckArgument(condition);
        if (condition == nullptr) continue;
        if (IsDynamicParameter(condition)) InferParameter(condition, dtBoolean, 0);
        RequireBooleanOrInteger(condition);
    }
    for (std::int32_t i = 0; i < results->Count(); ++i) CheckArgument(results->Item(i));
    // The unified type is left on the list token, from which the next line copies it to the CASE.
    // All results have to be validated before this, since their types are compared with each
    // other.
    UnifyResults(results, 0);
    node->AssignDataType(*results);
    CompleteCondition(node);
}

void TORXExprValidater::CheckIf(TORXExprToken* node) {
    for (std::int32_t i = 0; i < node->Count(); ++i) CheckArgument(node->Item(i));
    if (TORXExprToken* condition = ItemOf(node, 0)) {
        if (IsDynamicParameter(condition)) InferParameter(condition, dtBoolean, 0);
        RequireBooleanOrInteger(condition);
    }
    // Unification starts at item 1 because item 0 is the condition: its boolean or integer type
    // must not take part in the result type.
    UnifyResults(node, 1);
    CompleteCondition(node);
}

void TORXExprValidater::CheckIfNull(TORXExprToken* node) {
    for (std::int32_t i = 0; i < node->Count(); ++i) CheckArgument(node->Item(i));
    // The first argument is only tested for NULL, so the result type comes from the arguments
    // behind it.
    UnifyResults(node, 1);
    CompleteCondition(node);
}

void TORXExprValidater::CheckCoalesce(TORXExprToken* node) {
    if (node->Count() == 1)
        RaiseInvalid(node, "the COALESCE function must contain more than one argument");
    for (std::int32_t i = 0; i < node->Count(); ++i) CheckArgument(node->Item(i));
    // Any argument can be the value returned, so unification starts at the first one, unlike in IF
    // and IFNULL.
    UnifyResults(node, 0);
    CompleteCondition(node);
}

void TORXExprValidater::CheckNullIf(TORXExprToken* node) {
    for (std::int32_t i = 0; i < node->Count(); ++i) ValidateNode(node->Item(i));
    RefuseRowValue(ItemOf(node, 0));
    for (std::int32_t i = 0; i < node->Count(); ++i) RefuseArray(node->Item(i));
    UnifyResults(node, 0);
}

// ---- aggregates -------------------------------------------------------------------------------------------

void TORXExprValidater::CheckAggregate(TORXExprToken* node) {
    TORXExprToken* argument = ItemOf(node, 0);
    CheckArgument(argument);
    // The separator is validated here, ahead of the text check in the LIST case, which needs its
    // type.
    if (node->Code == fnList) CheckArgument(ItemOf(node, 1));
    if (argument == nullptr) return;
    switch (node->Code) {
    case fnCount: SetResult(node, dtInteger); break;
    case fnSum:
    case fnRunSum:
        // The SUM an AVG is computed from takes what AVG takes (dates too).
        if (IsAverageCompanion(node)) RequireNumericDateOrInterval(argument);
        else RequireNumericOrInterval(argument);
        // The sum of many rows outgrows the type of one row, so the integer types are widened: two
        // INTEGER values of 2000000000 add up to 4000000000, which needs a BIGINT. All other
        // types, BIGINT included, are kept as they are.
        if (argument->DataType == dtSmallInt) SetResult(node, dtInteger);
        else if (argument->DataType == dtInteger) SetResult(node, dtBigInt);
        else node->AssignDataType(*argument);
        break;
    case fnAvg:
        RequireNumericDateOrInterval(argument);
        node->AssignDataType(*argument);
        break;
    case fnMin:
    case fnMax:
        RequireNonLob(argument);
        node->AssignDataType(*argument);
        break;
    case fnList:
        RequireText(argument);
        if (TORXExprToken* separator = ItemOf(node, 1)) RequireText(separator);
        // The length of the joined text depends on the number of rows, so the result is a CLOB and
        // not a text of fixed maximum length.
        SetResult(node, dtLOB, stCLOB);
        break;
    case fnStdDev:
        RequireNumeric(argument);
        SetResult(node, dtFloat);
        break;
    case fnSumSquare: SetResult(node, dtFloat); break;
    default: break;
    }
}

void TORXExprValidater::MakeSelectItemReference(TORXExprToken* node, TORXExprToken* item,
                                                bool skipLobCheck) {
    // The node is rewritten in place, so its parent keeps a valid pointer to it. Its old operands
    // are freed, hence no caller may hold pointers into them, and the item has to lie outside the
    // node.
    FreeChildren(node);
    node->Kind = tkSelectItemReference;
    node->Code = 0;
    node->Option = 0;
    node->Text.clear();
    node->SchemaName.clear();
    node->DatabaseName.clear();
    // A plain pointer to an item of the select list, which has to stay alive as long as the
    // reference. The type is copied at this moment, so the item must have its final type before it
    // is referenced.
    node->Binding = item;
    node->AssignDataType(*item);
    if (!skipLobCheck) RequireNonLob(node);
}

TORXExprToken* TORXExprValidater::RegisterSelectExpression(TORXExprToken* query,
                                                           TORXExprToken* expression,
                                                           bool keepWhenFound, bool skipLobCheck,
                                                           bool byAlias) {
    // Finds or creates the select item that computes the expression, turns the expression into a
    // reference to it and returns the item. With keepWhenFound the expression is left untouched,
    // but only if an item already existed; one that needs a new item is always rewritten. Null
    // comes back when the query has no select list or the expression is missing.
    TORXExprToken* items = ItemOf(query, 2);
    if (items == nullptr || expression == nullptr) return nullptr;
    TORXExprToken* found = nullptr;
    // Only a name without qualifier can mean an alias. Aliases are tried before the name is
    // validated, because an alias such as Total in ORDER BY Total need not exist as a column and
    // would fail to bind.
    if (byAlias && expression->Kind == tkColumnReference && expression->SchemaName.empty()) {
        for (std::int32_t i = 0; i < items->Count() && found == nullptr; ++i) {
            TORXExprToken* item = items->Item(i);
            // An item never stands for a name inside itself (SELECT y +
            // SUM(x) AS y): it would be computed from its own value.
            if (item != nullptr && SameTextNoCase(item->Alias, expression->Name) &&
                !IsInside(expression, item))
                found = item;
        }
    }
    if (found == nullptr) {
        if (byAlias) ValidateNode(expression);
        // No alias fits, so the expression is compared by structure. ORDER BY a + b then uses a
        // visible item a + b and adds none.
        for (std::int32_t i = 0; i < items->Count() && found == nullptr; ++i) {
            TORXExprToken* item = items->Item(i);
            if (item != nullptr && SameSelectExpression(ItemOf(item, 0), expression)) found = item;
        }
    }
    if (found != nullptr) {
        if (!keepWhenFound) MakeSelectItemReference(expression, found, skipLobCheck);
        return found;
    }

    // A hidden item computes the expression beside the visible ones.
    auto* item = new TORXExprToken(tkSelectItem, 0);
    item->Hidden = true;
    // Taken before the item is added, so it is the zero-based position: the fourth item gets 3.
    item->Ordinal = items->Count();
    items->AddItem(item);
    TORXExprToken* copy = CopyTree(expression);
    item->AddItem(copy);
    // The item is already in the list and the copy in the item, so parent links lead from the copy
    // up to the query. The original expression must still be unchanged here: IsAverageCompanion
    // looks back at it, and once it is a reference its Code is 0 and the SUM of an AVG over dates
    // would be refused.
    ValidateNode(copy);
    // An expression not checked yet (an aggregate of HAVING) has unbound
    // names and could not be compared; its checked copy can. A copy with a
    // "?" keeps its item: the marker's definition belongs to it.
    if (HasUnboundColumn(expression) && !HasMarker(copy)) {
        // The new item is the last one and is left out by the bound, as it would match itself. The
        // removal below also relies on it still being last.
        for (std::int32_t i = 0; i + 1 < items->Count() && found == nullptr; ++i) {
            TORXExprToken* other = items->Item(i);
            if (other != nullptr && SameSelectExpression(ItemOf(other, 0), copy)) found = other;
        }
        if (found != nullptr) {
            // Detached first and freed afterwards, so the list never holds a freed item. The copy
            // goes with the item and must not be used from here on.
            items->RemoveItem(items->Count() - 1);
            FreeTree(item);
            if (!keepWhenFound) MakeSelectItemReference(expression, found, skipLobCheck);
            return found;
        }
    }
    // A text without length (LEFT(s, 0)) gets the length a visible item
    // gets: the result table has no column of size 0.
    if ((copy->DataType == dtChar || copy->DataType == dtBytes) && copy->Length == 0)
        copy->Length = kDefaultCharLength;
    NameSelectItem(query, item);
    if (copy->IsNullConstant())
        RaiseInvalid(copy, "a constant NULL value is not allowed as a SELECT expression");
    // DISTINCT compares whole rows, hidden items included, so an expression added here has to be
    // comparable too.
    if (items->Code == clDistinct) RequireNonLob(copy);
    // The item takes its type from the checked copy before the reference is made, because the
    // reference copies the type from the item.
    item->AssignDataType(*copy);
    item->CopyPosition(*copy);
    MakeSelectItemReference(expression, item, skipLobCheck);
    return item;
}

// Moves the aggregates of an expression into the select list and leaves references in their place.
// In SUM(x) + 1 the SUM becomes a hidden item and the addition reads it. The last argument but one
// is the select item that holds the expression, or null for expressions from elsewhere.
void TORXExprValidater::RegisterAggregates(TORXExprToken* query, TORXExprToken* expression,
                                           TORXExprToken* item, bool groupColumns) {
    if (expression == nullptr) return;
    switch (expression->Kind) {
    case tkQuery:
    case tkSelectItemReference: return;  // a subquery has its own aggregates
    case tkColumnReference:
        // Columns of a grouped query are looked up by alias first and then as expressions. Those
        // inside an aggregate are not reached, because the aggregate branch below returns without
        // walking its argument: SUM(x) has to read x row by row.
        if (groupColumns) RegisterSelectExpression(query, expression, false, true, true);
        return;
    default: break;
    }
    if (IsAggregate(expression)) {
        // Tested before companions are appended, since these are aggregates below an aggregate
        // themselves.
        for (std::int32_t i = 0; i < expression->Count(); ++i)
            if (ContainsAggregate(expression->Item(i)))
                RaiseInvalid(expression, "nested aggregate functions not allowed");
        if (item == nullptr || ItemOf(item, 0) != expression) {
            RegisterSelectExpression(query, expression, false, true, false);
            return;
        }
        // A whole select item: AVG, STDDEV and RUNSUM are computed from
        // companion aggregates that the select list holds.
        std::vector<std::uint8_t> companions;
        // One item means that the argument stands alone. AVG(x) ends with three items, x and the
        // references to SUM and COUNT, so a second pass over it adds nothing.
        if (expression->Count() == 1) {
            if (expression->Code == fnAvg) companions = {fnSum, fnCount};
            else if (expression->Code == fnStdDev) companions = {fnSum, fnSumSquare, fnCount};
            else if (expression->Code == fnRunSum) companions = {fnSum};
        }
        std::vector<TORXExprToken*> copies;
        for (std::uint8_t code : companions) {
            // All copies are made before the first is appended; otherwise the COUNT copied from an
            // AVG would already contain its SUM. A copy keeps the Option, so the companions of
            // AVG(DISTINCT x) are DISTINCT too.
            TORXExprToken* copy = CopyTree(expression);
            copy->Code = code;
            copies.push_back(copy);
        }
        for (TORXExprToken* copy : copies) expression->AddItem(copy);
        // The copies are registered only after they hang below the aggregate, because
        // IsAverageCompanion recognises the SUM by its AVG parent. Each becomes a reference in
        // place, and a SUM(x) that the select list already has is shared rather than computed
        // again.
        for (TORXExprToken* copy : copies) RegisterSelectExpression(query, copy, false, true, false);
        return;
    }
    RegisterAggregates(query, expression->Left(), item, groupColumns);
    RegisterAggregates(query, expression->Right(), item, groupColumns);
    for (std::int32_t i = 0; i < expression->Count(); ++i)
        RegisterAggregates(query, expression->Item(i), item, groupColumns);
}

void TORXExprValidater::RegisterOuterReferences(TORXExprToken* query, TORXExprToken* node,
                                                bool inSubquery, bool groupColumns) {
    if (node == nullptr) return;
    if (node->Kind == tkQuery) {
        // The flag is passed by value, so it holds for everything below this query but not for its
        // siblings.
        inSubquery = true;
    } else if (inSubquery) {
        // Outside sub-queries the aggregate registration has done its work.
        if (node->Kind == tkColumnReference) {
            // A column of the grouped outer query, read inside a sub-query, has to come from the
            // group's row, so it is replaced by a reference to a select item. Columns bound to the
            // sub-query's own sources stay as they are.
            if (groupColumns && IsSourceOf(node->Binding, query))
                RegisterSelectExpression(query, node, false, true, false);
            return;
        }
        bool any = false;
        // An aggregate that fails this test, such as SUM(o.x + i.y) or one without columns,
        // belongs to the sub-query. The walk then continues into its argument, where outer columns
        // can still be registered.
        if (IsAggregate(node) && ReadsOnlySourcesOf(node, query, any) && any) {
            // The sub-query made a select item of it (its select list, its
            // HAVING or ORDER BY, with AVG's companions): the item would
            // aggregate the sub-query's rows instead.
            const TORXExprToken* parent = node->Parent();
            if (parent != nullptr && parent->Kind == tkSelectItem)
                RaiseInvalid(node, "an aggregate of an outer query is not allowed in the select list, HAVING or "
                                   "ORDER BY of a sub-query");
            // The item holding it is a whole-item aggregate: an AVG, STDDEV
            // or RUNSUM gets its companions there (once).
            TORXExprToken* item = RegisterSelectExpression(query, node, false, true, false);
            // The node itself is a reference by now; the aggregate lives in item 0 of the returned
            // item. Passing that item marks it as a whole select item, which is the condition for
            // adding companions.
            if (item != nullptr && ItemOf(item, 0) != nullptr) RegisterAggregates(query, item->Item(0), item, false);
            return;
        }
    }
    RegisterOuterReferences(query, node->Left(), inSubquery, groupColumns);
    RegisterOuterReferences(query, node->Right(), inSubquery, groupColumns);
    for (std::int32_t i = 0; i < node->Count(); ++i)
        RegisterOuterReferences(query, node->Item(i), inSubquery, groupColumns);
}

// Decides whether two expressions can share one select item. A wrong yes would return the value of
// a different expression, while a wrong no only computes one twice, so doubtful cases count as
// different.
bool TORXExprValidater::SameSelectExpression(const TORXExprToken* a, const TORXExprToken* b) {
    if (a == nullptr || b == nullptr) return false;
    if (a->Kind != b->Kind || a->Code != b->Code) return false;
    // Items compare position by position; a slot filled on one side only
    // is a difference.
    const auto sameItems = [](const TORXExprToken* x, const TORXExprToken* y) {
        if (x->Count() != y->Count()) return false;
        for (std::int32_t i = 0; i < x->Count(); ++i) {
            const TORXExprToken* p = x->Item(i);
            const TORXExprToken* q = y->Item(i);
            // Two empty slots are equal here, although the function itself answers false for null.
            if (p == nullptr && q == nullptr) continue;
            if (!SameSelectExpression(p, q)) return false;
        }
        return true;
    };
    switch (a->Kind) {
    case tkVariableReference:
    case tkArrayReference:
    case tkParameterReference:
    case tkSelectItemReference:
    case tkDynamicParameterReference: return a->Binding == b->Binding;
    case tkArrayElement: return a->Binding == b->Binding && sameItems(a, b);
    case tkBinaryOperator:
        // Operands compare in written order: a + b and b + a are different and get an item each.
        return SameSelectExpression(a->Left(), b->Left()) &&
               SameSelectExpression(a->Right(), b->Right());
    case tkUnaryOperator: return SameSelectExpression(a->Left(), b->Left());
    case tkColumnReference:
    case tkRowColumnReference:
        // The binding is needed beside the name, since two sources can both have a column of that
        // name.
        return a->Binding == b->Binding && SameTextNoCase(a->Name, b->Name) &&
               a->Collation == b->Collation && sameItems(a, b);
    case tkConstant:
        // Values compare exactly: 'a' and 'A' are different constants.
        return a->DataType == b->DataType && a->SubType == b->SubType && a->Text == b->Text;
    case tkPredicate:
    case tkRowValue: return sameItems(a, b);
    case tkFunctionCall:
        if (a->Option != b->Option) return false;  // DISTINCT of aggregates
        // All user-defined functions share one code, so only the name tells them apart.
        if (a->Code == fnUserFunction && !SameTextNoCase(a->Name, b->Name)) return false;
        return sameItems(a, b);
    case tkDataType:
        return a->DataType == b->DataType && a->SubType == b->SubType &&
               a->Length == b->Length && a->Scale == b->Scale && a->Collation == b->Collation &&
               sameItems(a, b);
    // A sub-query equals only itself. Two written alike are not merged, and neither is a copy with
    // its original.
    case tkQuery: return a == b;
    default:
        return SameTextNoCase(a->Name, b->Name) && a->Text == b->Text && sameItems(a, b);
    }
}

void TORXExprValidater::NameSelectItem(TORXExprToken* query, TORXExprToken* item) {
    TORXExprToken* items = ItemOf(query, 2);
    // An item without alias is named after its content: "SUM of Total" for a column, "COUNT of
    // ALL" for a wildcard, "AVG of Expression" for any other argument, the column's name for a
    // plain column and "Expression" for the rest.
    if (item->Alias.empty()) {
        const TORXExprToken* expression = ItemOf(item, 0);
        if (IsAggregate(expression)) {
            const TORXExprToken* argument = ItemOf(expression, 0);
            std::string base(AggregateWord(expression->Code));
            base += ' ';
            if (argument != nullptr && argument->Kind == tkColumnReference)
                base += IsColumnWildcard(argument) ? std::string("ALL") : argument->Name;
            else
                base += "Expression";
            item->Alias = base;
        } else if (expression != nullptr && expression->Kind == tkColumnReference) {
            item->Alias = expression->Name;
        } else {
            item->Alias = "Expression";
        }
    }
    // A name an earlier item has gets the first free number appended.
    const auto taken = [&](const std::string& name) {
        if (items == nullptr) return false;
        // Only items before this one are compared, so the first holder of a name keeps it and the
        // later one is renamed. Names compare without regard to case.
        for (std::int32_t i = 0; i < items->Count(); ++i) {
            const TORXExprToken* other = items->Item(i);
            if (other == item) break;
            if (other != nullptr && SameTextNoCase(other->Alias, name)) return true;
        }
        return false;
    };
    const std::string base = item->Alias;
    if (taken(base)) {
        // The number is always added to the original name: three unnamed expressions become
        // Expression, Expression1 and Expression2. The search ends because the list has finitely
        // many names.
        std::int64_t number = 1;
        while (taken(base + DecimalText(number))) ++number;
        item->Alias = base + DecimalText(number);
    }
    // Tested last, so it covers the name as finally used, whether written, derived or numbered.
    if (!IsValidName(item->Alias)) RaiseInvalid(item, "invalid correlation name");
}

// ---- user-defined functions --------------------------------------------------------------------------------

void TORXExprValidater::CheckUserFunction(TORXExprToken* node) {
    // Inside the definition of a function, a call of the same name is taken as recursion.
    // Everything is then read from the definition's tree: item 0 of the routine lists the
    // parameters, and the result type sits below item 2.
    TORXExprToken* routine = FindEnclosingRoutine(node);
    const bool recursive = routine != nullptr && routine->Kind == tkFunction &&
                           SameTextNoCase(routine->Name, node->Name);
    if (recursive) {
        // Typed from the definition itself; the catalog is not asked.
        TORXExprToken* result = ItemOf(ItemOf(ItemOf(routine, 2), 0), 0);
        if (result != nullptr) node->AssignDataType(*result);
        node->Ordinal = 0;
    } else {
        // The database reference is acquired before the name is bound, and the parameters are
        // asked for only after both.
        source_->AcquireDatabaseReference(node);
        BindName(node, tkFunctionCall);
    }
    // The parameter at a position: the routine's own declaration, or one
    // the compiled expression makes (and this check frees).
    const auto parameterAt = [&](std::int32_t position) -> TORXTokenTree {
        // Both branches return a token that the caller owns. The parameter of a recursive call is
        // therefore rebuilt as a copy: handing out the routine's own declaration would free part
        // of its tree.
        if (!recursive) return TORXTokenTree(source_->GetFunctionParam(node->Name, position));
        TORXExprToken* parameter = ItemOf(ItemOf(routine, 0), position);
        if (parameter == nullptr) return TORXTokenTree();
        TORXExprToken* typed = parameter;
        // The type stands either on the parameter itself or on a declaration below it as item 0.
        if (typed->DataType == dtNone)
            if (TORXExprToken* declaration = ItemOf(parameter, 0)) typed = declaration;
        auto* copy = new TORXExprToken(tkParameter, parameter->Code);
        copy->Name = parameter->Name;
        copy->AssignDataType(*typed);
        return TORXTokenTree(copy);
    };

    // All arguments are validated first, so each has its type when it is compared with its
    // parameter in the second loop.
    for (std::int32_t i = 0; i < node->Count(); ++i) CheckArgument(node->Item(i));
    for (std::int32_t i = 0; i < node->Count(); ++i) {
        TORXExprToken* argument = node->Item(i);
        TORXTokenTree parameter = parameterAt(i);
        // No parameter at this position means that the call has more arguments than the function
        // declares.
        if (!parameter) RaiseInvalid(argument != nullptr ? argument : node,
                                     "invalid number of parameters specified");
        if (argument == nullptr) continue;
        // A "?" takes over the type attributes of the parameter and is then checked like any other
        // argument.
        if (IsDynamicParameter(argument)) InferParameter(argument, *parameter);
        CheckAssignable(argument, parameter.get());
    }
    // Without arguments the loop above does not run, so position 0 is asked once to see whether
    // the function expects any.
    if (node->Count() == 0 && parameterAt(0))
        RaiseInvalid(node, "invalid number of parameters specified");
    CompleteCondition(node);
}

}  // namespace halvo
