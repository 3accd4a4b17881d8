/*
 * Holds the rules that tie a type code to its subtype, collation, scale and lengths, and turns
 * these descriptors into names. ApplyDataType sets the code and resets whatever the new type can't
 * carry; the other setters then change one descriptor at a time, reading the type and often the
 * subtype set before, so the type has to be applied first. Values that don't fit are ignored or
 * replaced, not reported. One qualifier table decides both which interval qualifiers are valid and
 * how they are spelled, so the setters and the name functions agree. There is no mutable shared
 * state.
 */
#include "orxtype.h"

#include <charconv>

#include "orxstring_collate.h"

namespace halvo {

namespace {

struct QualifierEntry {
    std::int32_t type;
    std::int32_t qualifier;
    const char* name;
};

// A day-time qualifier is the sum of its field bits, and only runs of adjacent fields are listed:
// 48 is 16 + 32, Minute To Second. Hour with Second but no Minute (80) has no row and is therefore
// invalid.
constexpr QualifierEntry kQualifiers[] = {
    {dtYearMonth, iqMonth, "Month"},
    {dtYearMonth, iqYear, "Year"},
    {dtYearMonth, iqYearToMonth, "Year To Month"},
    {dtDayTime, 8, "MSecond"},
    {dtDayTime, 16, "Second"},
    {dtDayTime, 24, "Second To MSecond"},
    {dtDayTime, 32, "Minute"},
    {dtDayTime, 48, "Minute To Second"},
    {dtDayTime, 56, "Minute To MSecond"},
    {dtDayTime, 64, "Hour"},
    {dtDayTime, 96, "Hour To Minute"},
    {dtDayTime, 112, "Hour To Second"},
    {dtDayTime, 120, "Hour To MSecond"},
    {dtDayTime, 128, "Day"},
    {dtDayTime, 192, "Day To Hour"},
    {dtDayTime, 224, "Day To Minute"},
    {dtDayTime, 240, "Day To Second"},
    {dtDayTime, 248, "Day To MSecond"},
};

// The result points to a string literal and needs no freeing; nullptr doubles as the answer "not a
// valid qualifier".
const char* FindQualifierName(std::int32_t type, std::int32_t qualifier) {
    for (const auto& e : kQualifiers)
        if (e.type == type && e.qualifier == qualifier) return e.name;
    return nullptr;
}

std::string IntText(std::int32_t v) {
    // The longest result, "-2147483648", takes 11 characters, so to_chars can't run out of room.
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string WithLength(const char* name, std::int32_t length) {
    // A length of 0 stands for "not declared" and is left out, giving "VarChar" and not
    // "VarChar(0)".
    if (length == 0) return name;
    return std::string(name) + "(" + IntText(length) + ")";
}

}  // namespace

bool IsValidQualifier(std::int32_t type, std::int32_t qualifier) {
    return (type == dtYearMonth || type == dtDayTime) &&
           FindQualifierName(type, qualifier) != nullptr;
}

void ApplyDataType(std::int32_t newType, std::int32_t& type, std::int32_t& subType,
                   std::int32_t& collation, std::int32_t& scale, std::int32_t& dataSize,
                   std::int32_t& declaredLength) {
    // An unlisted code is still stored, but the default branch then leaves the other descriptors
    // as they were.
    type = newType;
    switch (newType) {
        case dtChar:
        case dtBytes:
            // Fixed and GUID exist for both Char and Bytes and survive a switch between them; a
            // leftover CLOB code or interval qualifier falls back to the variable-length subtype
            // 0.
            if (subType != stFixed && subType != stGUID) subType = 0;
            scale = 0;
            if (newType == dtBytes) collation = 0;
            break;
        case dtLOB:
            // Only a CLOB holds text, so any other subtype becomes BLOB and loses its collation
            // with it.
            if (subType != stCLOB) {
                subType = 0;
                collation = 0;
            }
            declaredLength = 0;
            dataSize = 0;
            scale = 0;
            break;
        case dtBoolean:
        case dtSmallInt:
        case dtInteger:
        case dtBigInt:
        case dtFloat:
        case dtDecimal:
        case dtDate:
        case dtTime:
        case dtTimestamp:
            subType = 0;
            declaredLength = 0;
            scale = 0;
            collation = 0;
            // These types have a fixed size, so the length argument has no effect.
            dataSize = DataTypeByteSize(newType, 0);
            break;
        case dtYearMonth:
        case dtDayTime:
            // The old subtype is checked against the new type: 6 is valid for a year-month
            // interval but becomes 0 for a day-time one. As 0 isn't a valid qualifier either,
            // DataTypeName answers "Unknown" until ApplySubType supplies one.
            if (!IsValidQualifier(newType, subType)) subType = 0;
            declaredLength = 0;
            dataSize = newType == dtYearMonth ? 4 : 8;
            scale = 0;
            collation = 0;
            break;
        default:
            break;
    }
}

void ApplySubType(std::int32_t type, std::int32_t newSubType, std::int32_t& subType,
                  std::int32_t& collation, std::int32_t& dataSize, std::int32_t& declaredLength) {
    switch (type) {
        case dtChar:
        case dtBytes:
            // stVarChar and stVarByte are both 0, so this test serves Char and Bytes alike.
            if (newSubType == stVarChar || newSubType == stFixed) {
                subType = newSubType;
            } else if (newSubType == stGUID) {
                subType = newSubType;
                // A GUID dictates its own size, 38 as Char and 16 as Bytes, and overwrites any
                // length applied earlier.
                declaredLength = dataSize = type == dtChar ? 38 : 16;
            }
            break;
        case dtLOB:
            if (newSubType == stCLOB) {
                subType = newSubType;
            } else if (newSubType == stBLOB) {
                subType = newSubType;
                collation = 0;
            }
            break;
        case dtYearMonth:
        case dtDayTime:
            // An invalid qualifier is ignored and the previous one stays.
            if (IsValidQualifier(type, newSubType)) subType = newSubType;
            break;
        default:
            subType = 0;
            break;
    }
}

void ApplyLength(std::int32_t type, std::int32_t subType, std::int32_t newLength,
                 bool shortPrefix, std::int32_t& dataSize, std::int32_t& declaredLength) {
    switch (type) {
        case dtChar:
        case dtBytes: {
            declaredLength = newLength;
            // The sum is made in 64 bits because a length near INT32_MAX plus the prefix would
            // overflow 32 bits.
            std::int64_t size = newLength;
            // Only the variable-length subtype carries a prefix: length 40 gives a data size of 42
            // with the short prefix and 44 without, while a fixed 40 stays 40.
            if (subType == 0) size += shortPrefix ? 2 : 4;
            // Lengths come from validated declarations; saturate rather than wrap.
            dataSize = size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(size);
            break;
        }
        case dtLOB:
            declaredLength = dataSize = newLength;
            break;
        default:
            // The data size is left alone here, since ApplyDataType has already set it from the
            // type.
            declaredLength = 0;
            break;
    }
}

void ApplyCollation(std::int32_t type, std::int32_t subType, std::int32_t newCollation,
                    std::int32_t& collation) {
    collation = (type == dtChar || (type == dtLOB && subType == stCLOB)) ? newCollation : 0;
}

void ApplyScale(std::int32_t type, std::int32_t newScale, std::int32_t& scale) {
    if (type == dtDecimal) {
        // A scale outside 0..4 is ignored and the old one kept, whereas a type other than Decimal
        // is forced to 0.
        if (newScale >= 0 && newScale <= 4) scale = newScale;
    } else {
        scale = 0;
    }
}

std::string DataTypeName(std::int32_t type, std::int32_t subType) {
    switch (type) {
        case dtChar:
            if (subType == stVarChar) return "VarChar";
            if (subType == stFixed) return "Char";
            if (subType == stGUID) return "GUID";
            break;
        case dtBytes:
            if (subType == stVarByte) return "VarByte";
            if (subType == stFixed) return "Byte";
            if (subType == stGUID) return "GUID";
            break;
        case dtLOB:
            if (subType == stBLOB) return "BLOB";
            if (subType == stCLOB) return "CLOB";
            break;
        case dtBoolean: return "Boolean";
        case dtSmallInt: return "SmallInt";
        case dtInteger: return "Integer";
        case dtBigInt: return "BigInt";
        case dtFloat: return "Float";
        case dtDecimal: return "Decimal";
        case dtDate: return "Date";
        case dtTime: return "Time";
        case dtTimestamp: return "Timestamp";
        case dtYearMonth:
        case dtDayTime:
            if (const char* q = FindQualifierName(type, subType)) return std::string("Interval ") + q;
            break;
        default:
            break;
    }
    // Reached by unlisted codes and also by known types whose subtype or qualifier matched nothing
    // above.
    return "Unknown";
}

// More lenient than DataTypeName: an unrecognized Char or Bytes subtype is written as the
// variable-length form and an unrecognized LOB subtype as BLOB. An invalid interval qualifier or
// type code gives empty text, not "UNKNOWN".
std::string FormatDataTypeDefinition(std::int32_t type, std::int32_t subType,
                                     std::int32_t length, std::int32_t scale) {
    std::string text;
    switch (type) {
        case dtChar:
        case dtBytes:
            if (subType == stFixed)
                text = WithLength(type == dtChar ? "Char" : "Byte", length);
            else if (subType == stGUID)
                text = "GUID";
            else
                text = WithLength(type == dtChar ? "VarChar" : "VarByte", length);
            break;
        case dtLOB:
            text = subType == stCLOB ? "CLOB" : "BLOB";
            break;
        case dtDecimal:
            text = scale != 0 ? "Decimal(19," + IntText(scale) + ")" : "Decimal";
            break;
        case dtYearMonth:
        case dtDayTime:
            if (const char* q = FindQualifierName(type, subType)) text = std::string("Interval ") + q;
            break;
        default:
            // The range test keeps "Unknown" out of the SQL text; Decimal lies inside the range
            // but has its own case above.
            if (type >= dtBoolean && type <= dtTimestamp) text = DataTypeName(type, 0);
            break;
    }
    return UpperCaseText(text);
}

std::string QualifierDisplayName(std::int32_t type, std::int32_t qualifier) {
    const char* q = FindQualifierName(type, qualifier);
    // The null must be replaced, because building a std::string from a null pointer is undefined.
    return q ? q : "";
}

std::string QualifierName(std::int32_t type, std::int32_t qualifier) {
    return UpperCaseText(QualifierDisplayName(type, qualifier));
}

// For Char, Bytes and LOB the caller's length is the size; the other types ignore it, and unlisted
// codes give 0.
std::int32_t DataTypeByteSize(std::int32_t type, std::int32_t length) {
    switch (type) {
        case dtChar:
        case dtBytes:
        case dtLOB: return length;
        case dtBoolean: return 1;
        case dtSmallInt: return 2;
        case dtInteger:
        case dtDate:
        case dtTime:
        case dtYearMonth: return 4;
        case dtBigInt:
        case dtFloat:
        case dtDecimal:
        case dtTimestamp:
        case dtDayTime: return 8;
        default: return 0;
    }
}

}  // namespace halvo
