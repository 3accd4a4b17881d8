// The type tables and the parameter routines between components and engine.
#include "orxcomps_params.h"

#include <algorithm>
#include <memory>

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

ParamType ParamTypeFromEngineMode(std::int32_t mode) {
    switch (mode) {
        case pmIn: return ptInput;
        case pmOut: return ptOutput;
        case pmInOut: return ptInputOutput;
        case pmResult: return ptResult;
        default: return ptUnknown;
    }
}

void ParamTypeFromEngine(Param& param, const TORXValue& value) {
    param.SetDataType(EngineTypeToField(value.GetDataType(), value.GetSubType()));
    param.SetSize(value.GetDataType() == dtDecimal ? value.GetScale() : 0);
}

void SyncParamsFromEngine(Params& params, const TORXParamValues& values) {
    for (std::int32_t i = 0; i < values.GetCount(); ++i) {
        if (params.Count() < i + 1) AddParamFromEngine(params, values.Param(i));
        else ParamTypeFromEngine(params[i], values.Param(i));
    }
}

void AddParamFromEngine(Params& params, const TORXParamValue& value) {
    struct Bracket {
        Params& list;
        explicit Bracket(Params& p) : list(p) { list.BeginUpdate(); }
        ~Bracket() { list.EndUpdate(); }
    } bracket(params);
    // The new item is freed when anything before Add raises.
    auto param = std::make_unique<Param>(ParamTypeFromEngineMode(value.GetParamMode()));
    param->SetName(value.GetParamName());
    ParamTypeFromEngine(*param, value);
    params.Add(std::move(param));
}

void ParamsToEngine(const Params& params, TORXParamValues& values) {
    for (std::int32_t i = 0; i < values.GetCount(); ++i) values.Param(i).SetNull(true);
    const std::int32_t common = std::min(params.Count(), values.GetCount());
    for (std::int32_t i = 0; i < common; ++i) {
        const Param& param = params[i];
        TORXParamValue& value = values.Param(i);
        if (value.GetDataType() == dtNone) {
            const TORXEngineTypeCode type = FieldTypeToEngine(param.DataType());
            value.SetDataType(type.Type);
            value.SetSubType(type.SubType);
            if (type.Type == dtDecimal) value.SetScale(param.Size());
            else value.SetDataLength(param.Size());
        }
        if (param.GetParamType() == ptInput || param.GetParamType() == ptInputOutput)
            value.SetAsVariant(param.Value());
    }
}

void ParamsFromEngine(Params& params, const TORXParamValues& values) {
    const std::int32_t common = std::min(params.Count(), values.GetCount());
    for (std::int32_t i = 0; i < common; ++i) {
        Param& param = params[i];
        const ParamType type = param.GetParamType();
        if (type == ptOutput || type == ptInputOutput || type == ptResult)
            param.SetValue(values.Param(i).GetAsVariant());
    }
}

void DefaultParamsToInput(Params& params) {
    for (std::int32_t i = 0; i < params.Count(); ++i)
        if (params[i].GetParamType() == ptUnknown) params[i].SetParamType(ptInput);
}

}  // namespace halvo
