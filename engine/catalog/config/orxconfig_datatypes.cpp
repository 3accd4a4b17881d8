// The data type and collation lists: the 34 SQL type names with their type
// codes and subtypes, one collation per environment locale, and the
// information tables that list them.
#include "orxconfig_datatypes.h"

#include "orxenv.h"
#include "orxstring.h"
#include "orxtype.h"

namespace halvo {

// Supplies the fixed table of SQL type names and the code that turns it, and the machine's
// locales, into list items. The two fill functions at the end drive everything: they empty a list,
// let it make an item, set the item's fields and hand it over to the list. The system table
// definitions describe both lists to the information tables with the same two columns, so type
// codes and subtypes stay on the items and are not shown there. Rows are added in table order, so
// moving a row moves the type in the list. Day-time intervals combine their subtype from one flag
// per unit they span.
const std::array<TORXDataTypeDef, kDataTypeCount> kDataTypeDefs = {{
    {"Char", "Fixed-length character type", dtChar, stFixed},
    {"VarChar", "Variable-length character type", dtChar, stVarChar},
    {"GUID", "GUID type", dtChar, stGUID},
    {"Byte", "Fixed-length binary type", dtBytes, stFixed},
    {"VarByte", "Variable-length binary type", dtBytes, stVarByte},
    {"BLOB", "Large variable-length binary object type", dtLOB, stBLOB},
    {"CLOB", "Large variable-length character object type", dtLOB, stCLOB},
    {"Boolean", "Boolean type", dtBoolean, 0},
    {"SmallInt", "Signed 16-bit integer type", dtSmallInt, 0},
    {"Integer", "Signed 32-bit integer type", dtInteger, 0},
    {"BigInt", "Signed 64-bit integer type", dtBigInt, 0},
    {"Float", "Double-precision floating point type", dtFloat, 0},
    {"Decimal", "Fixed-point numeric type with a maximum scale of 4", dtDecimal, 0},
    {"Date", "Date type", dtDate, 0},
    {"Time", "Time type", dtTime, 0},
    {"Timestamp", "Date and time type", dtTimestamp, 0},
    {"Interval Year", "Interval between two dates in years", dtYearMonth, iqYear},
    {"Interval Year To Month", "Interval between two dates in years and months", dtYearMonth,
     iqYearToMonth},
    {"Interval Month", "Interval between two dates in months", dtYearMonth, iqMonth},
    {"Interval Day", "Interval between two dates in days", dtDayTime, iqDay},
    {"Interval Day To Hour", "Interval between two dates in days and hours", dtDayTime,
     iqDay | iqHour},
    {"Interval Day To Minute", "Interval between two dates in days, hours, and minutes",
     dtDayTime, iqDay | iqHour | iqMinute},
    {"Interval Day To Second",
     "Interval between two dates in days, hours, minutes, and seconds", dtDayTime,
     iqDay | iqHour | iqMinute | iqSecond},
    {"Interval Day To MSecond",
     "Interval between two dates in days, hours, minutes, seconds, and milliseconds", dtDayTime,
     iqDay | iqHour | iqMinute | iqSecond | iqMSecond},
    {"Interval Hour", "Interval between two dates and/or times in hours", dtDayTime, iqHour},
    {"Interval Hour To Minute", "Interval between two dates and/or times in hours and minutes",
     dtDayTime, iqHour | iqMinute},
    {"Interval Hour To Second",
     "Interval between two dates and/or times in hours, minutes, and seconds", dtDayTime,
     iqHour | iqMinute | iqSecond},
    {"Interval Hour To MSecond",
     "Interval between two dates and/or times in hours, minutes, seconds, and milliseconds",
     dtDayTime, iqHour | iqMinute | iqSecond | iqMSecond},
    {"Interval Minute", "Interval between two dates and/or times in minutes", dtDayTime,
     iqMinute},
    {"Interval Minute To Second",
     "Interval between two dates and/or times in minutes and seconds", dtDayTime,
     iqMinute | iqSecond},
    {"Interval Minute To MSecond",
     "Interval between two dates and/or times in minutes, seconds, and milliseconds", dtDayTime,
     iqMinute | iqSecond | iqMSecond},
    {"Interval Second", "Interval between two dates and/or times in seconds", dtDayTime,
     iqSecond},
    {"Interval Second To MSecond",
     "Interval between two dates and/or times in seconds and milliseconds", dtDayTime,
     iqSecond | iqMSecond},
    {"Interval MSecond", "Interval between two dates and/or times in milliseconds", dtDayTime,
     iqMSecond},
}};

namespace {

// Both information tables share these columns and the index below, so a change here alters
// DataTypes and Collations alike.
constexpr TORXSystemColumnDef kNameDescriptionColumns[] = {
    {"Name", dtChar, stVarChar, 40, true},
    {"Description", dtLOB, stCLOB, 0, false},
};
constexpr TORXSystemIndexDef kNameIndex[] = {{"Name", 1}};
// The definitions are constants with static lifetime, which lets GetSystemTableDef return a plain
// pointer that the caller does not own.
constexpr TORXSystemTableDef kDataTypesTable{"DataTypes", kNameDescriptionColumns, kNameIndex};
constexpr TORXSystemTableDef kCollationsTable{"Collations", kNameDescriptionColumns, kNameIndex};

}  // namespace

// ---- items ------------------------------------------------------------------------------------

TORXDataType::TORXDataType(TORXConfig* root) : TORXConfigObject(root) {}

std::string TORXDataType::GetTypeName() const { return "data type"; }

// Empty on purpose: the override leaves the ID as it is, and FillDataTypes sets none.
void TORXDataType::AssignID() {}

// The base part is copied from a source of any type; the type code and subtype follow only when
// the source is itself a data type, otherwise they keep their values.
void TORXDataType::Assign(const TORXConfigObject& source) {
    TORXConfigObject::Assign(source);
    if (const auto* type = dynamic_cast<const TORXDataType*>(&source)) {
        typeCode_ = type->typeCode_;
        subtype_ = type->subtype_;
    }
}

// Adds just what this class has beyond its base, since the base already counts its own part; a new
// plain field is included through sizeof, but heap memory it owns would have to be added.
std::int32_t TORXDataType::GetMemorySize() const {
    return TORXConfigObject::GetMemorySize() +
           static_cast<std::int32_t>(sizeof(TORXDataType) - sizeof(TORXConfigObject));
}

TORXCollation::TORXCollation(TORXConfig* root) : TORXConfigObject(root) {}

std::string TORXCollation::GetTypeName() const { return "collation"; }

// Empty so that the locale's ID, which FillCollations sets before it adds the item, is not
// replaced by a generated one.
void TORXCollation::AssignID() {}

// ---- lists ------------------------------------------------------------------------------------

TORXDataTypes::TORXDataTypes(TORXConfig* root) : TORXConfigObjects(root) {}

// FillDataTypes casts new items to TORXDataType without a check, so this must go on creating that
// type or one derived from it.
std::unique_ptr<TORXConfigObject> TORXDataTypes::CreateItem() {
    return std::make_unique<TORXDataType>(Root());
}

std::string TORXDataTypes::GetTypeName() const { return "data type"; }

const TORXSystemTableDef* TORXDataTypes::GetSystemTableDef() const { return &kDataTypesTable; }

TORXCollations::TORXCollations(TORXConfig* root) : TORXConfigObjects(root) {}

std::unique_ptr<TORXConfigObject> TORXCollations::CreateItem() {
    return std::make_unique<TORXCollation>(Root());
}

std::string TORXCollations::GetTypeName() const { return "collation"; }

// With no check here, a caller that adds a collation must look the name up first, as
// FillCollations does; otherwise two entries could share a name.
void TORXCollations::CheckUniqueName(const TORXConfigObject&) {}

const TORXSystemTableDef* TORXCollations::GetSystemTableDef() const { return &kCollationsTable; }

// ---- fillers ----------------------------------------------------------------------------------

void FillDataTypes(TORXDataTypes& list) {
    // Emptying first makes the call repeatable: a second fill gives the same list instead of
    // doubled names.
    list.Clear();
    // The loop covers the whole array, so kDataTypeCount must equal the number of rows. A count
    // too large would leave rows with null names at the end, and one too small does not compile.
    for (const auto& def : kDataTypeDefs) {
        auto item = list.NewItem();
        auto& type = static_cast<TORXDataType&>(*item);
        type.SetName(def.name);
        type.SetDescription(def.description);
        type.SetTypeCode(def.typeCode);
        type.SetSubtype(def.subtype);
        // Ownership passes to the list here, so the fields are set before this step and item is
        // empty after it.
        list.Add(std::move(item));
    }
}

// Passes the environment's locales to the overload below, so both ways of filling follow the same
// rules.
void FillCollations(TORXCollations& list, const TORXEnvironment& environment) {
    FillCollations(list, environment.Locales());
}

// Works on a plain span, so a caller can fill the list from its own locales without an
// environment.
void FillCollations(TORXCollations& list, std::span<const TORXLocale> locales) {
    list.Clear();
    for (const auto& locale : locales) {
        // The first locale with a given code wins, with its ID and description. Locales with the
        // codes A, B, A give two collations, and the ID of the third is dropped.
        if (list.FindByName(locale.Code)) continue;
        auto item = list.NewItem();
        item->SetID(locale.Id);
        item->SetName(locale.Code);
        item->SetDescription(locale.Name);
        list.Add(std::move(item));
    }
}

}  // namespace halvo
