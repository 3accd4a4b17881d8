// The tables that map the framework's field types to engine type codes and
// back: a field's storage, a dataset's field definitions and the components'
// parameters all type themselves through them.
#pragma once

#include <array>
#include <cstdint>

#include "dbfw_params.h"

namespace halvo {

// An engine type code with its subtype.
struct TORXEngineTypeCode {
    std::int32_t Type;
    std::int32_t SubType;
};

// Field type -> engine type and subtype, indexed by field type. Types the
// engine has no code for map to 0 (untyped).
extern const std::array<TORXEngineTypeCode, dbfw::FieldTypeCount> FieldTypeToEngineTable;
// Engine type code 0 .. 14 -> field type, before refinement by subtype.
extern const std::array<dbfw::FieldType, 15> EngineTypeToFieldTable;

// A refinement of the field type of an engine type by its subtype.
struct TORXSubTypeFieldType {
    std::int32_t Type;
    std::int32_t SubType;
    dbfw::FieldType Field;
};
extern const std::array<TORXSubTypeFieldType, 5> EngineSubTypeToFieldTable;

TORXEngineTypeCode FieldTypeToEngine(dbfw::FieldType type);
// Codes outside 0 .. 14 give ftUnknown.
dbfw::FieldType EngineTypeToField(std::int32_t type, std::int32_t subType);

}  // namespace halvo
