// The user-defined fields' names and flags: their order, their defaults and
// their settings rows.
#include "sbarchiveoptions.h"

#include <array>

#include "dmsbmain.h"
#include "sbquery.h"

namespace halvo {

namespace {

// The four groups of user-defined fields, in order, with their sizes.
struct TFieldGroup {
    const char* word;
    std::int32_t count;
};
constexpr std::array<TFieldGroup, 4> kGroups{{{"String", 10}, {"Integer", 3}, {"Date", 3}, {"Logical", 3}}};

// Group and 1-based number of field i.
std::pair<std::size_t, std::int32_t> Locate(std::int32_t i) {
    for (std::size_t g = 0; g < kGroups.size(); ++g) {
        if (i < kGroups[g].count) return {g, i + 1};
        i -= kGroups[g].count;
    }
    return {kGroups.size(), 0};
}

}  // namespace

std::string UserFieldColumn(std::int32_t i) {
    const auto [group, number] = Locate(i);
    if (group >= kGroups.size()) return {};
    return std::string(kGroups[group].word) + " " + std::to_string(number);
}

std::string& UserFieldName(TDocArchiveOptions& options, std::int32_t i) {
    const auto [group, number] = Locate(i);
    const auto n = static_cast<std::size_t>(number - 1);
    switch (group) {
        case 0: return options.StringName.at(n);
        case 1: return options.IntegerName.at(n);
        case 2: return options.DateName.at(n);
        default: return options.LogicalName.at(n);
    }
}

const std::string& UserFieldName(const TDocArchiveOptions& options, std::int32_t i) {
    return UserFieldName(const_cast<TDocArchiveOptions&>(options), i);
}

bool& UserFieldDisabled(TDocArchiveOptions& options, std::int32_t i) {
    const auto [group, number] = Locate(i);
    const auto n = static_cast<std::size_t>(number - 1);
    switch (group) {
        case 0: return options.StringDisabled.at(n);
        case 1: return options.IntegerDisabled.at(n);
        case 2: return options.DateDisabled.at(n);
        default: return options.LogicalDisabled.at(n);
    }
}

bool UserFieldDisabled(const TDocArchiveOptions& options, std::int32_t i) {
    return UserFieldDisabled(const_cast<TDocArchiveOptions&>(options), i);
}

std::int32_t UserFieldIndex(const std::string& column) {
    for (std::int32_t i = 0; i < kUserFieldCount; ++i)
        if (UserFieldColumn(i) == column) return i;
    return -1;
}

TDocArchiveOptions DefaultArchiveOptions() {
    TDocArchiveOptions options;
    options.StringName = {"Customer",       "Customer Type",  "Staff ID",       "Vendor ID",      "Company Name",
                          "String Field 6", "String Field 7", "String Field 8", "String Field 9", "String Field 10"};
    options.IntegerName = {"Customer Number", "Invoice Number", "Integer Field 3"};
    options.DateName = {"Invoice Date", "Service Date", "Date Field 3"};
    options.LogicalName = {"Paid", "Billed", "Logical Field 3"};
    options.StringDisabled = {false, false, false, false, false, true, true, true, true, true};
    options.NotesDisabled = false;
    options.IntegerDisabled = {false, false, true};
    options.DateDisabled = {false, false, true};
    options.LogicalDisabled = {false, false, true};
    options.String1Extended = true;
    return options;
}

void LoadArchiveOptions(TformdmSbMain& module, TDocArchiveOptions& options) {
    options = DefaultArchiveOptions();
    module.qrySettings->Close();
    for (std::int32_t i = 0; i < kUserFieldCount; ++i) {
        std::string text;
        if (module.GetSetting(UserFieldColumn(i) + " Name", text)) UserFieldName(options, i) = text;
    }
    // The flags in the order of their settings: Notes after String 10.
    auto readFlag = [&module](const std::string& name, bool& flag) {
        bool value = false;
        if (module.GetSettingBool(name, value)) flag = value;
    };
    for (std::int32_t i = 0; i < kUserFieldCount; ++i) {
        readFlag(UserFieldColumn(i) + " Disabled", UserFieldDisabled(options, i));
        if (i == 9) readFlag("Notes Disabled", options.NotesDisabled);
    }
    readFlag("String 1 Extended", options.String1Extended);
}

}  // namespace halvo
