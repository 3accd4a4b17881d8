// The parameter routines between components and engine.
#include "orxcomps_params.h"

#include <algorithm>
#include <memory>

#include "orxtype.h"

namespace halvo {

using namespace dbfw;

// Carries parameter definitions and values between the component list and the engine's list,
// matched by position, not by name. SyncParamsFromEngine shapes the component list, ParamsToEngine
// fills the inputs, and ParamsFromEngine brings results back. A mode outside the four cases gives
// ptUnknown, whose value is copied in neither direction until DefaultParamsToInput makes it
// ptInput.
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
    // Size carries the scale of a decimal; for other types it is 0, so no length is taken over.
    param.SetSize(value.GetDataType() == dtDecimal ? value.GetScale() : 0);
}

void SyncParamsFromEngine(Params& params, const TORXParamValues& values) {
    for (std::int32_t i = 0; i < values.GetCount(); ++i) {
        // With two items and three engine values, the first two are retyped and the third is
        // added; surplus items stay.
        if (params.Count() < i + 1) AddParamFromEngine(params, values.Param(i));
        else ParamTypeFromEngine(params[i], values.Param(i));
    }
}

void AddParamFromEngine(Params& params, const TORXParamValue& value) {
    struct Bracket {
        Params& list;
        explicit Bracket(Params& p) : list(p) { list.BeginUpdate(); }
        // Runs on an exception too, so BeginUpdate is always paired.
        ~Bracket() { list.EndUpdate(); }
    } bracket(params);
    // The new item is freed when anything before Add raises.
    auto param = std::make_unique<Param>(ParamTypeFromEngineMode(value.GetParamMode()));
    param->SetName(value.GetParamName());
    ParamTypeFromEngine(*param, value);
    params.Add(std::move(param));
}

void ParamsToEngine(const Params& params, TORXParamValues& values) {
    // Clearing all values first leaves outputs and unmatched positions null instead of holding
    // earlier values.
    for (std::int32_t i = 0; i < values.GetCount(); ++i) values.Param(i).SetNull(true);
    const std::int32_t common = std::min(params.Count(), values.GetCount());
    for (std::int32_t i = 0; i < common; ++i) {
        const Param& param = params[i];
        TORXParamValue& value = values.Param(i);
        // A type the engine value already has wins; only an untyped one takes the component's.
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
    // Positions present in just one list are skipped.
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
