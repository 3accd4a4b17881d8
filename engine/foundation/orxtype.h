// Engine data types: type codes, subtypes, interval qualifiers and the
// collation-id flag bits shared by values, columns, parameters and tokens.
#pragma once

#include <cstdint>
#include <string>

namespace halvo {

// Type codes (0 means no type). The catalog, values and the wire use them.
enum : std::int32_t {
    dtNone = 0,
    dtChar = 1,        // subtypes stVarChar, stFixed, stGUID
    dtBytes = 2,       // subtypes stVarByte, stFixed, stGUID
    dtLOB = 3,         // subtypes stBLOB, stCLOB
    dtBoolean = 4,
    dtSmallInt = 5,
    dtInteger = 6,
    dtBigInt = 7,
    dtFloat = 8,
    dtDecimal = 9,     // Int64 scaled by 10,000; scale 0..4
    dtDate = 10,       // day number, 0001-01-01 is day 1
    dtTime = 11,       // milliseconds since midnight
    dtTimestamp = 12,  // day number * 86,400,000 + time
    dtYearMonth = 13,  // months; qualifier iqMonth, iqYear, iqYearToMonth
    dtDayTime = 14,    // milliseconds; qualifier a mask of the day-time fields
    dtLastType = 14,
};

// Subtypes.
enum : std::int32_t {
    stVarChar = 0,
    stVarByte = 0,
    stBLOB = 0,
    stFixed = 130,  // Char, Byte
    stGUID = 140,
    stCLOB = 150,
};

// Interval qualifiers: year-month codes and the day-time field bits.
enum : std::int32_t {
    iqMonth = 2,
    iqYear = 4,
    iqYearToMonth = 6,
    iqMSecond = 8,
    iqSecond = 16,
    iqMinute = 32,
    iqHour = 64,
    iqDay = 128,
};

// Collation ids: locale id (with sort id) in the low 20 bits, 0 for the
// binary "ANSI" collation; insensitivity flags in bits 20..23.
constexpr std::int32_t kCollationLocaleMask = 0x000FFFFF;
constexpr std::int32_t kCollationCaseInsensitive = 1 << 20;   // "_CI"
constexpr std::int32_t kCollationAccentInsensitive = 1 << 21; // "_AI"
constexpr std::int32_t kCollationKanaInsensitive = 1 << 22;   // "_KI"
constexpr std::int32_t kCollationWidthInsensitive = 1 << 23;  // "_WI"
constexpr std::int32_t kCollationFlagsMask = 0x00F00000;

// Whether a qualifier is valid for an interval type: 2, 4 or 6 for 13, one
// of the 15 runs of adjacent day-time fields for 14.
bool IsValidQualifier(std::int32_t type, std::int32_t qualifier);

// The five setters keep the six descriptors (type, subtype, collation,
// scale, declared length, data size) consistent; they never fail.
void ApplyDataType(std::int32_t newType, std::int32_t& type, std::int32_t& subType,
                   std::int32_t& collation, std::int32_t& scale, std::int32_t& dataSize,
                   std::int32_t& declaredLength);
void ApplySubType(std::int32_t type, std::int32_t newSubType, std::int32_t& subType,
                  std::int32_t& collation, std::int32_t& dataSize, std::int32_t& declaredLength);
// shortPrefix: VarChar and VarByte carry a 2-byte instead of a 4-byte length prefix.
void ApplyLength(std::int32_t type, std::int32_t subType, std::int32_t newLength,
                 bool shortPrefix, std::int32_t& dataSize, std::int32_t& declaredLength);
void ApplyCollation(std::int32_t type, std::int32_t subType, std::int32_t newCollation,
                    std::int32_t& collation);
void ApplyScale(std::int32_t type, std::int32_t newScale, std::int32_t& scale);

// Display name in mixed case ("VarChar", "Interval Day To Second"); "Unknown"
// for codes and subtypes not listed.
std::string DataTypeName(std::int32_t type, std::int32_t subType);
// The type as written in SQL, upper case: VARCHAR(40), DECIMAL(19,2).
std::string FormatDataTypeDefinition(std::int32_t type, std::int32_t subType,
                                     std::int32_t length, std::int32_t scale);
// The interval qualifier as written in SQL ("DAY TO SECOND"); empty when unknown.
std::string QualifierName(std::int32_t type, std::int32_t qualifier);
// The mixed-case qualifier name ("Day To Second"); empty when unknown.
std::string QualifierDisplayName(std::int32_t type, std::int32_t qualifier);
std::int32_t DataTypeByteSize(std::int32_t type, std::int32_t length);

}  // namespace halvo
