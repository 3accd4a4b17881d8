// The two lists that describe what the engine offers rather than what users
// created: the SQL data type names (TORXDataTypes) and one collation per
// locale of the machine (TORXCollations). They exist for the "DataTypes" and
// "Collations" information tables; the session manager fills them when a
// session starts, nothing persists them, and they take no part in
// dependencies. Data types keep ID 0; a collation's ID is its locale's
// collation id.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "orxconfig_object.h"

namespace halvo {

class TORXEnvironment;
struct TORXLocale;

class TORXDataType : public TORXConfigObject {
public:
    explicit TORXDataType(TORXConfig* root);

    std::int32_t TypeCode() const { return typeCode_; }
    std::int32_t Subtype() const { return subtype_; }
    void SetTypeCode(std::int32_t typeCode) { typeCode_ = typeCode; }
    void SetSubtype(std::int32_t subtype) { subtype_ = subtype; }

    std::string GetTypeName() const override;
    // Data types keep ID 0.
    void AssignID() override;
    void Assign(const TORXConfigObject& source) override;
    std::int32_t GetMemorySize() const override;

private:
    std::int32_t typeCode_ = 0;
    std::int32_t subtype_ = 0;
};

class TORXCollation : public TORXConfigObject {
public:
    explicit TORXCollation(TORXConfig* root);

    std::string GetTypeName() const override;
    // The ID is the collation id it was given.
    void AssignID() override;
};

// Neither list is written to or read from the configuration stream.
class TORXDataTypes : public TORXConfigObjects {
public:
    explicit TORXDataTypes(TORXConfig* root);

    TORXDataType* DataType(std::int32_t index) const {
        return static_cast<TORXDataType*>(Item(index));
    }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

class TORXCollations : public TORXConfigObjects {
public:
    explicit TORXCollations(TORXConfig* root);

    TORXCollation* Collation(std::int32_t index) const {
        return static_cast<TORXCollation*>(Item(index));
    }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    // Nothing: the filler looks a name up before it adds it.
    void CheckUniqueName(const TORXConfigObject& item) override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

// One row of the data type list.
struct TORXDataTypeDef {
    const char* name;
    const char* description;
    std::int32_t typeCode;
    std::int32_t subtype;
};
constexpr std::int32_t kDataTypeCount = 34;
extern const std::array<TORXDataTypeDef, kDataTypeCount> kDataTypeDefs;

// Empties the list and adds the 34 data types in their order.
void FillDataTypes(TORXDataTypes& list);
// Empties the list and adds one collation per locale of the environment, in
// its order, skipping a locale whose collation name is already listed.
void FillCollations(TORXCollations& list, const TORXEnvironment& environment);
void FillCollations(TORXCollations& list, std::span<const TORXLocale> locales);

}  // namespace halvo
