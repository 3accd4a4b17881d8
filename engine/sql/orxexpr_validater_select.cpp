// Rules the query and statement checks share with the expression checks:
// the named type checks, assignability of a value to a target, widening of
// a set operation's columns, data type declarations, the display names of
// select items and the registration of expressions and aggregates in the
// select list (GROUP BY, ORDER BY, HAVING and aggregate companions become
// references to select items).
#include "orxexpr_validater.h"

#include <charconv>

#include "orxexpr_compiled.h"
#include "orxstring_chars.h"
#include "orxstring_collate.h"
#include "orxtype.h"

namespace halvo {

namespace {

// A null node, an index out of range and an empty slot all come back as null, so callers need one
// test for an absent item.
TORXExprToken* ItemOf(const TORXExprToken* node, std::int32_t index) {
    if (node == nullptr || index < 0 || index >= node->Count()) return nullptr;
    return node->Item(index);
}

TORXCodeSet AllSubTypes() {
    TORXCodeSet set;
    set.set();
    return set;
}

// The set is not empty: it holds code 0, so a node without a sub-type passes and one with a
// sub-type does not.
const TORXCodeSet& NoSubType() {
    static const TORXCodeSet set = MakeCodeSet({0});
    return set;
}

const TORXCodeSet& TextSubTypes() {
    static const TORXCodeSet set = MakeCodeSet({0, stFixed, stGUID, stCLOB});
    return set;
}

// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, so 8 is a single
// field, while 24 & 23 is 16, so 24 is a range. Zero is excluded first because it would pass the
// bit test.
bool IsSingleField(std::int32_t subType) {
    return subType != 0 && (subType & (subType - 1)) == 0;
}

// The leading (largest) field of a day-time qualifier.
std::int32_t LeadingField(std::int32_t subType) {
    // Shifting right visits the fields from widest to narrowest, which relies on their codes being
    // adjacent single bits with iqDay the highest.
    for (std::int32_t field = iqDay; field >= iqMSecond; field >>= 1)
        if ((subType & field) != 0) return field;
    return 0;
}

bool IsAggregateCode(std::int32_t code) {
    switch (code) {
        case fnAvg:
        case fnCount:
        case fnList:
        case fnMax:
        case fnMin:
        case fnRunSum:
        case fnStdDev:
        case fnSum:
        case fnSumSquare:
            return true;
        default:
            return false;
    }
}

bool IsAggregate(const TORXExprToken* node) {
    return node != nullptr && node->Kind == tkFunctionCall && IsAggregateCode(node->Code);
}

// The default branch serves fnSumSquare, but it would give the same words to any code that is no
// aggregate, so call this only after IsAggregate has accepted the node.
const char* AggregateWord(std::int32_t code) {
    switch (code) {
        case fnAvg: return "AVG of";
        case fnCount: return "COUNT of";
        case fnList: return "LIST of";
        case fnMax: return "MAX of";
        case fnMin: return "MIN of";
        case fnRunSum: return "RUNSUM of";
        case fnStdDev: return "STDDEV of";
        case fnSum: return "SUM of";
        default: return "SUM SQUARES of";
    }
}

// The node's operands and items are freed and it becomes a reference to the
// select item.
void TurnIntoReference(TORXExprToken* node, TORXExprToken* item) {
    // The node is changed in place, so whatever points to it stays valid. The operands are
    // detached before they are freed, so the node never holds a pointer to a freed child. A caller
    // that still needs the old expression must copy it first.
    TORXExprToken* left = node->Left();
    TORXExprToken* right = node->Right();
    node->SetLeft(nullptr);
    node->SetRight(nullptr);
    FreeTree(left);
    FreeTree(right);
    for (std::int32_t i = 0; i < node->Count(); ++i) {
        TORXExprToken* child = node->Item(i);
        // The slot is emptied before its child is freed, and the count drops to zero only after
        // the loop, which still needs it as its bound.
        node->SetItem(i, nullptr);
        FreeTree(child);
    }
    node->SetCount(0);
    node->Kind = tkSelectItemReference;
    node->Code = 0;
    node->Text.clear();
    node->Name.clear();
    node->SchemaName.clear();
    node->DatabaseName.clear();
    node->Value.reset();
    node->Binding = item;
    // The type comes from the item, which is why RegisterSelectExpression finishes a new item
    // before it turns the expression into a reference.
    node->AssignDataType(*item);
}

// Reads the node's text, not its Value. Text without leading digits, or a number beyond 64 bits,
// leaves the result at 0; a number that only exceeds 32 bits is clamped, so 3000000000 gives
// 2147483647.
std::int32_t ConstantInteger(const TORXExprToken* node) {
    std::int64_t value = 0;
    const char* first = node->Text.data();
    const char* last = first + node->Text.size();
    // std::from_chars takes a minus sign but no plus sign, so a leading plus is stepped over here.
    if (first != last && *first == '+') ++first;
    std::from_chars(first, last, value);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

}  // namespace

// ---- named type checks ---------------------------------------------------------------------------

void TORXExprValidater::RequireTypes(TORXExprToken* node, std::initializer_list<std::int32_t> types,
                                     bool anySubType) {
    // Unless anySubType is set, only sub-type 0 is allowed, so a caller that wants to admit
    // intervals or fixed strings has to ask for it.
    CheckType(node, MakeCodeSet(types), anySubType ? AllSubTypes() : NoSubType());
}

void TORXExprValidater::RequireText(TORXExprToken* node) {
    // Char passes with whatever sub-type it has, but a LOB only as CLOB. The sets built below
    // serve the error text alone.
    if (node->DataType == dtChar || (node->DataType == dtLOB && node->SubType == stCLOB)) return;
    RaiseExpected(node, TypeFamilyText(MakeCodeSet({dtChar, dtLOB}), MakeCodeSet({0, stFixed, stGUID, stCLOB})));
}

void TORXExprValidater::RequireCharOrLob(TORXExprToken* node) {
    CheckType(node, MakeCodeSet({dtChar, dtLOB}), TextSubTypes());
}

void TORXExprValidater::RequireNonLob(TORXExprToken* node) {
    // Sub-types are left open because intervals carry their qualifier there, and strings their
    // fixed or GUID form. dtLOB is the type left out on purpose.
    RequireTypes(node,
                 {dtChar, dtBytes, dtBoolean, dtSmallInt, dtInteger, dtBigInt, dtFloat, dtDecimal,
                  dtDate, dtTime, dtTimestamp, dtYearMonth, dtDayTime},
                 true);
}

void TORXExprValidater::RequireBoolean(TORXExprToken* node) { RequireTypes(node, {dtBoolean}); }

void TORXExprValidater::RequireBooleanOrInteger(TORXExprToken* node) {
    RequireTypes(node, {dtBoolean, dtSmallInt, dtInteger, dtBigInt});
}

void TORXExprValidater::RequireNumeric(TORXExprToken* node) {
    RequireTypes(node, {dtSmallInt, dtInteger, dtBigInt, dtFloat, dtDecimal});
}

void TORXExprValidater::RequireInteger(TORXExprToken* node) {
    RequireTypes(node, {dtSmallInt, dtInteger, dtBigInt});
}

void TORXExprValidater::RequireDate(TORXExprToken* node) { RequireTypes(node, {dtDate}); }

void TORXExprValidater::RequireTime(TORXExprToken* node) { RequireTypes(node, {dtTime}); }

// ---- assignment ---------------------------------------------------------------------------------------

void TORXExprValidater::CheckAssignable(TORXExprToken* value, TORXExprToken* target) {
    const bool targetRow = target->Kind == tkRowValue;
    const bool valueRow = value->Kind == tkRowValue;
    // The code below relies on both of these raising: past them either both sides are row values
    // or neither is, so testing valueRow alone is enough.
    if (targetRow && !valueRow) RaiseExpected(value, "row value");
    if (valueRow && !targetRow) RaiseExpected(value, "expression");
    if (valueRow) {
        if (value->Count() != target->Count())
            RaiseInvalid(value, "invalid number of row value members specified");
        // The counts are equal here, so one index fits both rows. Members are checked pairwise by
        // recursion, and a pair with an empty slot is passed over.
        for (std::int32_t i = 0; i < value->Count(); ++i)
            if (value->Item(i) != nullptr && target->Item(i) != nullptr)
                CheckAssignable(value->Item(i), target->Item(i));
        return;
    }
    // A parameter has no type of its own and takes the target's. The bound parameter is typed
    // first and the reference then follows it, so both agree; a later check against another target
    // types them again.
    if (value->Kind == tkDynamicParameterReference && value->Binding != nullptr) {
        value->Binding->AssignDataType(*target);
        value->AssignDataType(*value->Binding);
    }
    // A value without a type fits every target. The parser leaves the constant NULL untyped, for
    // example.
    if (value->DataType == dtNone) return;
    TORXCodeSet types;
    TORXCodeSet subTypes;
    // Collects the accepted types and sub-types in two separate sets. They do not record which
    // sub-type belongs to which type, so the final test has to add conditions for LOB values.
    const auto add = [&](std::initializer_list<std::int32_t> t, std::initializer_list<std::int32_t> s) {
        for (std::int32_t v : t) types.set(static_cast<std::size_t>(v));
        for (std::int32_t v : s) subTypes.set(static_cast<std::size_t>(v));
    };
    const std::int32_t sub = target->SubType;
    switch (target->DataType) {
        case dtChar: add({dtChar, dtLOB}, {0, stFixed, stGUID, stCLOB}); break;
        case dtBytes: add({dtBytes, dtLOB}, {0, stFixed, stGUID}); break;
        case dtLOB:
            if (sub == stCLOB) add({dtLOB, dtChar}, {0, stFixed, stGUID, stCLOB});
            else add({dtLOB, dtBytes}, {0, stFixed, stGUID});
            break;
        case dtBoolean: add({dtBoolean, dtSmallInt, dtInteger, dtBigInt}, {0}); break;
        case dtSmallInt:
        case dtInteger:
        case dtBigInt:
            // An interval of one field is a plain count and may go into an integer. Ranges such as
            // YEAR TO MONTH are not listed and are therefore refused.
            add({dtSmallInt, dtInteger, dtBigInt, dtFloat, dtDecimal, dtYearMonth, dtDayTime},
                {0, iqMonth, iqYear, iqMSecond, iqSecond, iqMinute, iqHour, iqDay});
            break;
        case dtFloat:
        case dtDecimal: add({dtSmallInt, dtInteger, dtBigInt, dtFloat, dtDecimal}, {0}); break;
        case dtDate: add({dtDate}, {0}); break;
        case dtTime: add({dtTime}, {0}); break;
        // This works in one direction only: a Timestamp target takes a Date, but a Date target
        // does not take a Timestamp.
        case dtTimestamp: add({dtDate, dtTimestamp}, {0}); break;
        case dtYearMonth:
            // The full range takes each of the three year-month forms. A single field takes
            // integers, or an interval of that same field: a MONTH target accepts 5 or a MONTH
            // interval but no YEAR interval.
            if (sub == iqYearToMonth) add({dtYearMonth}, {iqMonth, iqYear, iqYearToMonth});
            else if (sub == iqMonth || sub == iqYear) add({dtSmallInt, dtInteger, dtBigInt, dtYearMonth}, {0, sub});
            else return;
            break;
        case dtDayTime:
            if (!IsValidQualifier(dtDayTime, sub)) return;
            if (IsSingleField(sub)) {
                add({dtSmallInt, dtInteger, dtBigInt, dtDayTime}, {0, sub});
            } else {
                // A range has no single unit an integer could count, so only day-time intervals
                // are accepted, and only those that start at the same field. A DAY TO MINUTE
                // target takes DAY TO SECOND but refuses HOUR TO MINUTE.
                types.set(dtDayTime);
                const std::int32_t lead = LeadingField(sub);
                for (std::int32_t s = 8; s <= 248; ++s)
                    if (IsValidQualifier(dtDayTime, s) && LeadingField(s) == lead)
                        subTypes.set(static_cast<std::size_t>(s));
            }
            break;
        default:
            return;
    }
    // Type and sub-type are looked up independently, so the last two conditions tie them together
    // for LOB values: only a CLOB goes into Char and only a BLOB into Bytes. The mask keeps the
    // sub-type index below 256.
    if (types.test(static_cast<std::size_t>(value->DataType)) &&
        subTypes.test(static_cast<std::size_t>(value->SubType & 0xFF)) &&
        (value->DataType != dtLOB || target->DataType != dtChar || value->SubType == stCLOB) &&
        (value->DataType != dtLOB || target->DataType != dtBytes || value->SubType == stBLOB))
        return;
    // Added only after the test has failed, so it changes the wording of the error and not what is
    // accepted.
    types.set(dtNone);
    RaiseExpected(value, TypeFamilyText(types, subTypes));
}

// Only node changes. Numbers move one way, from SmallInt through Integer, BigInt and Decimal to
// Float, so an Integer column meeting a SmallInt stays Integer. A pair with no rule here leaves
// node as it is and raises nothing, so this is no compatibility check.
void TORXExprValidater::Widen(TORXExprToken* node, const TORXExprToken* other) {
    const std::int32_t type = other->DataType;
    switch (node->DataType) {
        case dtChar:
        case dtBytes:
            if (type == node->DataType) {
                // Sub-type 0 wins over a specific one: a fixed string combined with a varying one
                // becomes varying. Two different non-zero sub-types keep the node's.
                if (node->SubType != 0 && other->SubType == 0) {
                    node->DataType = other->DataType;
                    node->SubType = other->SubType;
                }
                // The column must hold the longer of both values: lengths 10 and 25 give 25.
                node->Length = std::max(node->Length, other->Length);
            } else if (type == dtLOB && (node->DataType == dtBytes || other->SubType == stCLOB)) {
                node->AssignDataType(*other);
            }
            break;
        case dtSmallInt:
            if (type == dtInteger || type == dtBigInt || type == dtFloat || type == dtDecimal)
                node->AssignDataType(*other);
            break;
        case dtInteger:
            if (type == dtBigInt || type == dtFloat || type == dtDecimal) node->AssignDataType(*other);
            break;
        case dtBigInt:
            if (type == dtFloat || type == dtDecimal) node->AssignDataType(*other);
            break;
        case dtDecimal:
            // Float replaces Decimal altogether; otherwise the larger scale is kept so that no
            // decimals are lost, and scales 2 and 4 give 4.
            if (type == dtFloat) node->AssignDataType(*other);
            else node->Scale = std::max(node->Scale, other->Scale);
            break;
        default:
            break;
    }
}

// ---- data type declarations ------------------------------------------------------------------------

void TORXExprValidater::CheckDataType(TORXExprToken* declaration) {
    if (declaration->DataType <= dtNone || declaration->DataType > dtLastType)
        RaiseInvalid(declaration, "an invalid or unknown data type was specified");
    // Item 0 of a declaration is the length; when it is absent, Length stays as it was. The node
    // is validated before its type is required, and a length of 0 is refused.
    const auto readLength = [this, declaration]() {
        TORXExprToken* length = ItemOf(declaration, 0);
        if (length == nullptr) return;
        ValidateNode(length);
        RequireInteger(length);
        declaration->Length = ConstantInteger(length);
        if (declaration->Length == 0) RaiseInvalid(length, "an invalid length was specified");
    };
    // Item 1 is the collation for Char and CLOB but the scale for Decimal, so this may run only in
    // the branches for text types. The name must be bound before its Collation is read.
    const auto bindCollation = [this, declaration]() {
        TORXExprToken* collation = ItemOf(declaration, 1);
        if (collation == nullptr) return;
        BindName(collation, tkCollationName);
        declaration->Collation = collation->Collation;
    };
    switch (declaration->DataType) {
        case dtChar:
            // A GUID's length follows from its form, 38 as text and 16 as bytes, so a length
            // written in the declaration is not read.
            if (declaration->SubType == stGUID) declaration->Length = 38;
            else readLength();
            bindCollation();
            break;
        case dtBytes:
            if (declaration->SubType == stGUID) declaration->Length = 16;
            else readLength();
            break;
        case dtLOB:
            if (declaration->SubType == stCLOB) bindCollation();
            break;
        case dtDecimal:
            if (TORXExprToken* scale = ItemOf(declaration, 1)) {
                ValidateNode(scale);
                RequireInteger(scale);
                declaration->Scale = ConstantInteger(scale);
            }
            break;
        default:
            break;
    }
}

// ---- select items ------------------------------------------------------------------------------------

void TORXExprValidater::NameSelectItem(TORXExprToken* query, TORXExprToken* item) {
    // Item 2 of a query is its select list. The item is named in three steps: a missing alias is
    // derived from the expression, a clash is resolved by a number, and the result is checked as a
    // name, whether it was derived or given.
    TORXExprToken* list = ItemOf(query, 2);
    const TORXExprToken* expression = ItemOf(item, 0);
    if (item->Alias.empty() && expression != nullptr) {
        if (IsAggregate(expression)) {
            // SUM over a column Price becomes "SUM of Price", COUNT over the wildcard "COUNT of
            // ALL", and an aggregate over anything else, or without an argument, ends in
            // "Expression".
            const TORXExprToken* argument = ItemOf(expression, 0);
            std::string name = AggregateWord(expression->Code);
            name += ' ';
            if (argument != nullptr && argument->Kind == tkColumnReference)
                name += argument->Name == "*" ? std::string("ALL") : argument->Name;
            else
                name += "Expression";
            item->Alias = name;
        } else if (expression->Kind == tkColumnReference) {
            item->Alias = expression->Name;
        } else {
            item->Alias = "Expression";
        }
    }
    // Only items that stand before this one are compared, without regard to case, so the later of
    // two equal names gets the number and earlier names stay stable.
    const auto collides = [list, item](const std::string& alias) {
        for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
            const TORXExprToken* earlier = list->Item(i);
            if (earlier == item) break;
            if (earlier != nullptr && SameTextNoCase(earlier->Alias, alias)) return true;
        }
        return false;
    };
    if (collides(item->Alias)) {
        const std::string base = item->Alias;
        // Each candidate starts again from the base name. With three unnamed expressions the
        // second becomes Expression1; the third finds Expression and Expression1 taken and becomes
        // Expression2. The loop ends because the list is finite.
        for (std::int32_t number = 1;; ++number) {
            const std::string candidate = base + std::to_string(number);
            if (!collides(candidate)) {
                item->Alias = candidate;
                break;
            }
        }
    }
    if (!IsValidName(item->Alias)) RaiseInvalid(item, "invalid correlation name");
}

// Compares two trees by structure. References match by the identity of what they are bound to, so
// both sides must have been validated before. Operands are compared in their positions, so A + B
// does not match B + A, and two null nodes do not match.
bool TORXExprValidater::SameSelectExpression(const TORXExprToken* a, const TORXExprToken* b) {
    if (a == nullptr || b == nullptr || a->Kind != b->Kind || a->Code != b->Code) return false;
    switch (a->Kind) {
        case tkVariableReference:
        case tkArrayReference:
        case tkArrayElement:
        case tkParameterReference:
        case tkSelectItemReference:
            return a->Binding == b->Binding;
        case tkBinaryOperator:
            return SameSelectExpression(a->Left(), b->Left()) &&
                   SameSelectExpression(a->Right(), b->Right());
        case tkColumnReference:
        case tkRowColumnReference:
            return a->Binding == b->Binding && SameTextNoCase(a->Name, b->Name);
        case tkConstant:
            return SameTextNoCase(a->Text, b->Text);
        case tkPredicate:
        case tkFunctionCall:
        case tkRowValue:
            if (a->Count() != b->Count()) return false;
            for (std::int32_t i = 0; i < a->Count(); ++i)
                if (a->Item(i) != nullptr && !SameSelectExpression(a->Item(i), b->Item(i)))
                    return false;
            // All user-defined functions share one code, so only the name tells them apart.
            return a->Code != fnUserFunction || SameTextNoCase(a->Name, b->Name);
        case tkUnaryOperator:
            return SameSelectExpression(a->Left(), b->Left());
        default:
            return true;
    }
}

// Finds or creates the select item that stands for the expression, turns the expression into a
// reference to it and returns the item. With keepWhenFound an expression that has a match is left
// as it is. Without byAlias nothing is validated here, so the caller must pass an expression that
// is already bound and typed. The query must have a select list.
TORXExprToken* TORXExprValidater::RegisterSelectExpression(TORXExprToken* query,
                                                           TORXExprToken* expression,
                                                           bool keepWhenFound, bool skipLobCheck,
                                                           bool byAlias) {
    TORXExprToken* list = ItemOf(query, 2);
    TORXExprToken* found = nullptr;
    // An alias need not be a column of any table, so aliases are tried before the expression is
    // validated. In ORDER BY Total, an item with the alias Total wins over a column of that name;
    // a qualified name skips this search.
    if (byAlias && expression->Kind == tkColumnReference && expression->SchemaName.empty())
        for (std::int32_t i = 0; i < list->Count() && found == nullptr; ++i)
            if (list->Item(i) != nullptr && SameTextNoCase(list->Item(i)->Alias, expression->Name))
                found = list->Item(i);
    if (found == nullptr) {
        // Validation has to come before the search below, which compares bindings.
        if (byAlias) ValidateNode(expression);
        for (std::int32_t i = 0; i < list->Count() && found == nullptr; ++i)
            if (list->Item(i) != nullptr &&
                SameSelectExpression(ItemOf(list->Item(i), 0), expression))
                found = list->Item(i);
    }
    if (found != nullptr) {
        if (!keepWhenFound) {
            TurnIntoReference(expression, found);
            // The check runs on the finished reference, which by then carries the item's type.
            if (!skipLobCheck) RequireNonLob(expression);
        }
        return found;
    }
    auto* item = new TORXExprToken(tkSelectItem, 0);
    item->Hidden = true;
    // Taken before the item is added, so it equals the item's index: in a list of three items the
    // new one gets 3.
    item->Ordinal = list->Count();
    item->CopyPosition(*expression);
    list->AddItem(item);
    // The item needs its own copy because TurnIntoReference frees the operands of the original.
    TORXExprToken* copy = CopyTree(expression);
    item->AddItem(copy);
    FinishSelectItem(query, item);
    TurnIntoReference(expression, item);
    if (!skipLobCheck) RequireNonLob(expression);
    return item;
}

// Walks the expression and replaces each aggregate by a reference to a select item; with
// groupColumns, columns outside aggregates are replaced too. For SUM(A) > B both sides then become
// references, otherwise only SUM(A) does.
void TORXExprValidater::RegisterAggregates(TORXExprToken* query, TORXExprToken* expression,
                                           bool groupColumns) {
    if (expression == nullptr) return;
    // Gives AVG, STDDEV and RUNSUM the simpler aggregates listed for them, as further items of the
    // call. AVG(X) ends up holding X, a reference to SUM(X) and a reference to COUNT(X); a SUM(X)
    // already in the select list is reused.
    const auto registerCompanions = [this, query](TORXExprToken* call) {
        static constexpr std::uint8_t avg[] = {fnSum, fnCount};
        static constexpr std::uint8_t stddev[] = {fnSum, fnSumSquare, fnCount};
        static constexpr std::uint8_t runsum[] = {fnSum};
        std::span<const std::uint8_t> companions;
        if (call->Code == fnAvg) companions = avg;
        else if (call->Code == fnStdDev) companions = stddev;
        else if (call->Code == fnRunSum) companions = runsum;
        // More than one item means the companions were added before, so a second visit does not
        // add them again.
        if (companions.empty() || call->Count() > 1) return;
        const TORXExprToken* argument = ItemOf(call, 0);
        for (std::uint8_t code : companions) {
            auto* copy = new TORXExprToken(tkFunctionCall, code);
            copy->CopyPosition(*call);
            copy->Option = call->Option;
            copy->Text = call->Text;
            if (argument != nullptr) copy->AddItem(CopyTree(argument));
            // The companion's type: SUM as SUM of the argument, COUNT an
            // Integer, the sum of squares a Float.
            if (code == fnCount) copy->SetDataType(dtInteger);
            else if (code == fnSumSquare) copy->SetDataType(dtFloat);
            else if (argument != nullptr) {
                copy->AssignDataType(*argument);
                // A sum may outgrow its argument's type, so SmallInt is summed as Integer and
                // Integer as BigInt; other types are kept.
                if (argument->DataType == dtSmallInt) copy->SetDataType(dtInteger);
                else if (argument->DataType == dtInteger) copy->SetDataType(dtBigInt);
            }
            // The copy is attached first and then changed in place, so the call's own slot becomes
            // the reference.
            call->AddItem(copy);
            RegisterSelectExpression(query, copy, false, true, false);
        }
    };
    // The lambda receives itself as self because it cannot name itself. Sub-queries are not
    // entered, since their aggregates belong to them, and finished references are skipped, so
    // walking an expression twice does no harm.
    const auto visit = [&](auto&& self, TORXExprToken* node, bool insideAggregate) -> void {
        if (node == nullptr || node->Kind == tkQuery || node->Kind == tkSelectItemReference)
            return;
        if (IsAggregate(node)) {
            // Checked before any registration, so a nested aggregate is reported while the call
            // still has its original arguments.
            for (std::int32_t i = 0; i < node->Count(); ++i)
                if (ContainsAggregate(node->Item(i)))
                    RaiseInvalid(node, "nested aggregate functions not allowed");
            // An aggregate that is itself a select item's expression must stay in place:
            // registering it would find its own item and turn it into a reference to itself.
            if (node->Parent() != nullptr && node->Parent()->Kind == tkSelectItem) {
                registerCompanions(node);
                return;
            }
            RegisterSelectExpression(query, node, false, true, false);
            return;
        }
        if (node->Kind == tkColumnReference && !insideAggregate) {
            // Registered with byAlias, so a plain column name may also match the alias of a select
            // item.
            if (groupColumns) RegisterSelectExpression(query, node, false, true, true);
            return;
        }
        self(self, node->Left(), insideAggregate);
        self(self, node->Right(), insideAggregate);
        for (std::int32_t i = 0; i < node->Count(); ++i) self(self, node->Item(i), insideAggregate);
    };
    visit(visit, expression, false);
}

}  // namespace halvo
