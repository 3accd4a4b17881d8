// The column layouts of the archive's lists, kept in the registry, and the
// default layouts written when a list has none.
//
// Layout key (HKEY_CURRENT_USER): the program key + "Grid Settings\" + the
// list's caption. One string value per column, in column order (the order
// the values were written): name = the column name, data = width ";;"
// title ";;" read-only flag ("T"/"F"), optionally ";;" group name.
// Inside a grid the same column is an entry: name TAB width TAB title,
// optionally TAB flag.
//
// Sort key (HKEY_CURRENT_USER): the program key + "Sort Settings\" + the
// caption, values "Default Sort" (string) and "Ascending" (Boolean).
//
// Registry failures rise as ERegistryError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sbarchivestate.h"

namespace halvo {

// The registry's separator between the layout's three parts.
inline constexpr char kLayoutDelimiter[] = ";;";
inline constexpr char kKeyDelimiterNotFoundText[] = "Key Delimiter Not Found";

std::string GridLayoutKey(const std::string& registryKey, const std::string& caption);
std::string SortSettingsKey(const std::string& registryKey, const std::string& caption);

// One column of a layout.
struct TLayoutColumn {
    std::string Name;
    std::int32_t Width = 10;
    std::string Title;
    std::string ReadOnlyFlag;  // "T", "F" or empty (written as "F")
};

// The default layout of a table (name compared ignoring case): the columns
// in order; none for a table without one. Titles of the String and Integer
// lookup lists' key columns are the fields' display names in the options.
std::vector<TLayoutColumn> DefaultGridLayout(const std::string& tableName, const TDocArchiveOptions& options);

// Deletes the key with everything under it, then writes the table's
// default layout (nothing for a table without one).
void WriteDefaultGridLayout(const std::string& layoutKey, const std::string& tableName,
                            const TDocArchiveOptions& options);

// The document list's stored layout follows the user-defined fields: a
// disabled field's value is deleted, an enabled field missing from the key
// is appended as "16;;<display name>;;F". Nothing when the key does not
// exist.
void AdjustDocumentLayout(const std::string& layoutKey, const TDocArchiveOptions& options);

// The grid entry of a column: name TAB width TAB title, plus TAB flag when
// the column has one.
std::string LayoutEntry(const TLayoutColumn& column);
// Splits a grid entry: a TAB before the last character drops the last two
// characters (the flag, kept in ReadOnlyFlag); the name runs to the first
// TAB, the width to the next (10 when it is no number), the title is the
// rest. An entry without a second TAB gives the name only (width 10, no
// title).
TLayoutColumn ParseLayoutEntry(const std::string& entry);

// Stores the columns: when there is at least one, the key is deleted and one
// value per column written in order. Nothing for no columns.
void StoreGridLayout(const std::string& layoutKey, const std::vector<TLayoutColumn>& columns);
// Reads the key's values in registry order into columns; a key without
// values leaves them as they were. False, leaving them as they were too,
// when a value's data holds no ";;" (the caller shows
// kKeyDelimiterNotFoundText).
bool LoadGridLayout(const std::string& layoutKey, std::vector<TLayoutColumn>& columns);

}  // namespace halvo
