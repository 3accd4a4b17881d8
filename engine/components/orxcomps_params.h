// Parameters between the components and the engine (the tables that map
// field types to engine type codes and back are dbfw_fieldtypes.h, included
// here): parameter directions from
// engine parameter modes, and the routines that keep a component's `Params`
// and a statement's engine parameter values (`TORXParamValues`) in step.
//
// Each routine works position by position; extra items of either list are
// left alone (SyncParamsFromEngine alone appends). Errors of the engine's
// value conversions (1011) pass on unconverted: callers run these routines
// inside ConvertStrict.
#pragma once

#include <array>
#include <cstdint>

#include "dbfw_fieldtypes.h"
#include "dbfw_params.h"
#include "orxparam.h"

namespace halvo {

// Engine modes 1 .. 4 -> ptInput, ptOutput, ptInputOutput, ptResult; any
// other ptUnknown.
dbfw::ParamType ParamTypeFromEngineMode(std::int32_t mode);

// Sets the parameter's data type from the engine value's type and subtype
// and its size to 0, for Decimal to the value's scale.
void ParamTypeFromEngine(dbfw::Param& param, const TORXValue& value);
// Per engine value: a missing item is appended (AddParamFromEngine), an
// existing one only gets its data type.
void SyncParamsFromEngine(dbfw::Params& params, const TORXParamValues& values);
// Appends an item with the engine value's name, direction and data type,
// inside the list's update bracket.
void AddParamFromEngine(dbfw::Params& params, const TORXParamValue& value);
// Every engine value becomes NULL; then per common position an untyped
// engine value takes the item's type (and scale or length from its size),
// and an input or input-output item's value is stored into it.
void ParamsToEngine(const dbfw::Params& params, TORXParamValues& values);
// Per common position, an output, input-output or result item takes the
// engine value.
void ParamsFromEngine(dbfw::Params& params, const TORXParamValues& values);
// Items of unknown direction become input items.
void DefaultParamsToInput(dbfw::Params& params);

}  // namespace halvo
