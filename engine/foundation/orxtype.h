// Engine data types: type codes, subtypes, interval qualifiers and the
// collation-id flag bits shared by values, columns, parameters and tokens.
#pragma once

#include <cstdint>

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

}  // namespace halvo
