// Helpers shared by the value unit's source files (not for other units).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "orxvalue.h"

namespace halvo {

// Storage kinds: the value's type code and subtype folded into what the
// conversion tables distinguish.
enum ValueKind : std::uint8_t {
    vkNone,
    vkText,        // character (any subtype) and CLOB
    vkVarBytes,    // VarByte and GUID bytes
    vkFixedBytes,  // Byte(n), subtype 130
    vkBlob,
    vkBoolean,
    vkSmallInt,
    vkInteger,
    vkBigInt,
    vkFloat,
    vkDecimal,
    vkDate,
    vkTime,
    vkTimestamp,
    vkYearMonth,
    vkDayTime,
    vkKindCount
};

inline ValueKind KindOf(std::int32_t type, std::int32_t subtype) {
    switch (type) {
        case dtChar: return vkText;
        case dtBytes: return subtype == stFixed ? vkFixedBytes : vkVarBytes;
        case dtLOB: return subtype == stCLOB ? vkText : vkBlob;
        case dtBoolean: return vkBoolean;
        case dtSmallInt: return vkSmallInt;
        case dtInteger: return vkInteger;
        case dtBigInt: return vkBigInt;
        case dtFloat: return vkFloat;
        case dtDecimal: return vkDecimal;
        case dtDate: return vkDate;
        case dtTime: return vkTime;
        case dtTimestamp: return vkTimestamp;
        case dtYearMonth: return vkYearMonth;
        case dtDayTime: return vkDayTime;
        default: return vkNone;
    }
}

inline ValueKind KindOf(const TORXValue& v) { return KindOf(v.GetDataType(), v.GetSubType()); }

inline bool IsLargeObject(const TORXValue& v) { return v.GetDataType() == dtLOB; }

// Little-endian moves into and out of byte buffers (the engine runs on
// little-endian hosts; memcpy keeps them free of alignment assumptions).
template <class T>
inline T LoadLE(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
inline void StoreLE(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// The runtime layer's "Invalid floating point operation" error: a number
// that leaves the 64-bit range while converted to Decimal or BigInt.
[[noreturn]] void RaiseInvalidFloatOperation();

}  // namespace halvo
