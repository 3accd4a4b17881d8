// The typing tables of the validater: sets of accepted (type, subtype)
// pairs, the operand sets of each operator, the result type of an operator
// for its operand types, the values assignable to a target, and the operands
// CAST accepts. They depend on nothing but type codes, so the validater's
// checks and the tests read the same tables.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "orxexpr_validater.h"
#include "orxtype.h"

namespace halvo::typing {

// Accepts a node when its type is one of types and its subtype one of
// subTypes (every set holds subtype 0, so plain types pass).
struct TTypeSet {
    TORXCodeSet types;
    TORXCodeSet subTypes;

    TTypeSet& Plain(std::initializer_list<std::int32_t> typeCodes);
    TTypeSet& Char();   // VarChar, fixed Char, GUID
    TTypeSet& Byte();   // VarByte, fixed Byte, GUID
    TTypeSet& Clob();
    TTypeSet& Blob();
    TTypeSet& Text();   // Char and Byte, variable or fixed (CAST operands)
    TTypeSet& Integer();
    TTypeSet& Numeric();
    // Year-month or day-time intervals with the given qualifiers (none: all).
    TTypeSet& YearMonth(std::initializer_list<std::int32_t> qualifiers = {});
    TTypeSet& DayTime(std::initializer_list<std::int32_t> qualifiers = {});
    TTypeSet& SingleField();
    // Every type with every subtype; Boolean only when asked.
    TTypeSet& Every(bool withBoolean);

    bool Accepts(std::int32_t type, std::int32_t subType) const;
};

struct TResultType {
    std::int32_t type = dtNone;
    std::int32_t subType = 0;
};

bool IsIntegerType(std::int32_t type);
bool IsNumericType(std::int32_t type);
bool IsIntervalType(std::int32_t type);
bool IsSingleField(std::int32_t type, std::int32_t subType);

// Operand sets of a binary operator; nodeType and nodeSubType are the
// operator node's own (the interval difference carries its result type).
TTypeSet LeftOperandSet(std::int32_t op, std::int32_t nodeType, std::int32_t nodeSubType);
TTypeSet RightOperandSet(std::int32_t op, std::int32_t leftType, std::int32_t leftSubType,
                         std::int32_t nodeType, std::int32_t nodeSubType);
// The result type and subtype; type 0 when the operands give none.
TResultType OperatorResult(std::int32_t op, std::int32_t leftType, std::int32_t leftSubType,
                           std::int32_t rightType, std::int32_t rightSubType,
                           std::int32_t nodeType, std::int32_t nodeSubType);
// The values a target of that type accepts (always an untyped NULL too).
TTypeSet AssignableSet(std::int32_t type, std::int32_t subType);
// The operands CAST accepts for a target type.
TTypeSet CastOperandSet(std::int32_t type, std::int32_t subType);

}  // namespace halvo::typing
