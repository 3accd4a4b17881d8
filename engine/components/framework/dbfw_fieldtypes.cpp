// The field-type tables and their two look-ups.
#include "dbfw_fieldtypes.h"

#include "orxtype.h"

namespace halvo {

using namespace dbfw;

const std::array<TORXEngineTypeCode, FieldTypeCount> FieldTypeToEngineTable = {{
    {dtNone, 0},        // ftUnknown
    {dtChar, 0},        // ftString
    {dtSmallInt, 0},    // ftSmallint
    {dtInteger, 0},     // ftInteger
    {dtInteger, 0},     // ftWord
    {dtBoolean, 0},     // ftBoolean
    {dtFloat, 0},       // ftFloat
    {dtFloat, 0},       // ftCurrency
    {dtDecimal, 0},     // ftBCD
    {dtDate, 0},        // ftDate
    {dtTime, 0},        // ftTime
    {dtTimestamp, 0},   // ftDateTime
    {dtBytes, stFixed}, // ftBytes
    {dtBytes, 0},       // ftVarBytes
    {dtInteger, 0},     // ftAutoInc
    {dtLOB, 0},         // ftBlob
    {dtLOB, stCLOB},    // ftMemo
    {dtLOB, 0},         // ftGraphic
    {dtLOB, 0},         // ftTypedBinary
    {dtChar, stFixed},  // ftFixedChar
    {dtBigInt, 0},      // ftLargeint
    {dtChar, stGUID},   // ftGuid
}};

const std::array<FieldType, 15> EngineTypeToFieldTable = {{
    ftUnknown,   // 0
    ftString,    // dtChar
    ftVarBytes,  // dtBytes
    ftBlob,      // dtLOB
    ftBoolean,   // dtBoolean
    ftSmallint,  // dtSmallInt
    ftInteger,   // dtInteger
    ftLargeint,  // dtBigInt
    ftFloat,     // dtFloat
    ftBCD,       // dtDecimal
    ftDate,      // dtDate
    ftTime,      // dtTime
    ftDateTime,  // dtTimestamp
    ftInteger,   // dtYearMonth
    ftLargeint,  // dtDayTime
}};

const std::array<TORXSubTypeFieldType, 5> EngineSubTypeToFieldTable = {{
    {dtChar, stFixed, ftFixedChar},
    {dtChar, stGUID, ftGuid},
    {dtBytes, stFixed, ftBytes},
    {dtBytes, stGUID, ftGuid},
    {dtLOB, stCLOB, ftMemo},
}};

TORXEngineTypeCode FieldTypeToEngine(FieldType type) {
    if (type < 0 || type >= FieldTypeCount) return {dtNone, 0};
    return FieldTypeToEngineTable[static_cast<std::size_t>(type)];
}

FieldType EngineTypeToField(std::int32_t type, std::int32_t subType) {
    if (type < 0 || type >= static_cast<std::int32_t>(EngineTypeToFieldTable.size())) return ftUnknown;
    for (const TORXSubTypeFieldType& refined : EngineSubTypeToFieldTable)
        if (refined.Type == type && refined.SubType == subType) return refined.Field;
    return EngineTypeToFieldTable[static_cast<std::size_t>(type)];
}

}  // namespace halvo
