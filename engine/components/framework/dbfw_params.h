// Parameters of the dataset layer: the field types components describe
// values with, the direction of a parameter, one parameter (name, types,
// value, size) and the list of a query's or procedure's parameters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orxvalue.h"

namespace halvo::dbfw {

// The field types the components name.
enum FieldType : std::int32_t {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftTypedBinary,
    ftFixedChar,
    ftLargeint,
    ftGuid,
};
constexpr std::int32_t FieldTypeCount = ftGuid + 1;

enum ParamType : std::int32_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class Params;

class Param {
public:
    explicit Param(ParamType paramType = ptUnknown) : paramType_(paramType) {}

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    FieldType DataType() const { return dataType_; }
    void SetDataType(FieldType type) { dataType_ = type; }
    ParamType GetParamType() const { return paramType_; }
    void SetParamType(ParamType type) { paramType_ = type; }
    // For text and byte types the length, for BCD the scale.
    std::int32_t Size() const { return size_; }
    void SetSize(std::int32_t size) { size_ = size; }

    const TORXVariant& Value() const { return value_; }
    // Stores the value; the parameter is bound unless the value is empty.
    void SetValue(TORXVariant value);
    // Empties the value (binding unchanged).
    void Clear() { value_ = TORXVariantEmpty{}; }
    bool IsNull() const;
    // Whether a value was given.
    bool Bound() const { return bound_; }
    void SetBound(bool bound) { bound_ = bound; }

    // Copies everything of the other parameter.
    void Assign(const Param& other);

private:
    std::string name_;
    FieldType dataType_ = ftUnknown;
    ParamType paramType_;
    TORXVariant value_;
    bool bound_ = false;
    std::int32_t size_ = 0;
};

// An owning list of parameters. Adding and removing items raises OnChange,
// held back inside the update bracket and raised once when it ends.
class Params {
public:
    Params() = default;
    Params(const Params&) = delete;
    Params& operator=(const Params&) = delete;

    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    // The item at the index (0 .. Count() - 1).
    Param& operator[](std::int32_t index) const { return *items_.at(index); }

    // Appends the parameter and returns it.
    Param& Add(std::unique_ptr<Param> param);
    // Appends a new parameter of the type, name and direction.
    Param& CreateParam(FieldType type, const std::string& name, ParamType paramType);
    void Clear();

    // The first item whose name equals the name ignoring case (and trailing
    // blanks), or null.
    Param* FindParam(const std::string& name) const;
    // As FindParam; a miss raises DatabaseError "Parameter '<name>' not found".
    Param& ParamByName(const std::string& name) const;
    // Every item of the other list whose name is found here is copied onto
    // the item found.
    void AssignValues(const Params& other);

    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    std::int32_t UpdateCount() const { return updateCount_; }

    std::function<void(Params& sender)> OnChange;

private:
    void Changed();

    std::vector<std::unique_ptr<Param>> items_;
    std::int32_t updateCount_ = 0;
    bool changedInBracket_ = false;
};

}  // namespace halvo::dbfw
