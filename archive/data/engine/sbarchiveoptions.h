// The user-defined document fields and the loading of the archive options
// (their display names and flags) from the open data set's settings.
//
// The nineteen user-defined fields, in the order every form walks them:
// String 1 .. String 10, Integer 1 .. Integer 3, Date 1 .. Date 3,
// Logical 1 .. Logical 3; each is a column of "Document" of the same name.
// Notes has a flag but no display name and is not among them.
#pragma once

#include <cstdint>
#include <string>

#include "sbarchivestate.h"

namespace halvo {

class TformdmSbMain;

inline constexpr std::int32_t kUserFieldCount = 19;

// The column name of user-defined field i (0 .. 18): "String 1" ...
std::string UserFieldColumn(std::int32_t i);
// The field's display name and flag in the options.
std::string& UserFieldName(TDocArchiveOptions& options, std::int32_t i);
const std::string& UserFieldName(const TDocArchiveOptions& options, std::int32_t i);
bool& UserFieldDisabled(TDocArchiveOptions& options, std::int32_t i);
bool UserFieldDisabled(const TDocArchiveOptions& options, std::int32_t i);
// The index of a column name among the user-defined fields (exact
// spelling), -1 when it is none of them.
std::int32_t UserFieldIndex(const std::string& column);

// The options before any setting is read: the table's defaults ("String 1
// Extended" true).
TDocArchiveOptions DefaultArchiveOptions();

// Fills the options from the data set's settings: the defaults, then each
// "<field> Name" row that exists (an empty value empties the name), then
// each "<field> Disabled" flag and "String 1 Extended" (a missing row or an
// empty value keeps the default). The settings query is reopened first, so
// rows written since it was opened count. Engine errors rise; the options
// are then the defaults overwritten as far as the reading got.
void LoadArchiveOptions(TformdmSbMain& module, TDocArchiveOptions& options);

}  // namespace halvo
