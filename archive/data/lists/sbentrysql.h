// What the archive's entry dispatchers and entry forms decide without a
// display: which form an entry-form name opens, the lookup tables' kinds,
// and the statement texts of the entry forms and of deleting rows.
//
// Keys read from stored rows may hold any character, so every text value
// goes into a statement as an SQL string literal (apostrophes doubled,
// control characters spelt out), and an integer key must be a whole
// number; no key can change what a statement selects or deletes.
#pragma once

#include <cstdint>
#include <string>

namespace halvo {

// A user-defined lookup table of the generic entry form.
struct TLookupEntryKind {
    const char* Kind;       // "String 1" .. "String 5", "Integer 1" .. "Integer 3"
    const char* Table;      // "String1" ..
    const char* KeyColumn;  // "String 1" ..
    int MaxKeyLength;       // characters the key edit takes
    bool Integer;           // keys unquoted, stored as numbers
};

// The kind of a lookup entry ("String 2"), or null.
const TLookupEntryKind* FindLookupEntryKind(const std::string& kind);

// What an entry-form name opens.
enum class TEntryFormKind { None, Category, String1, Lookup, Document };
// The form of the name (exact comparison); for Lookup the kind's name
// ("String2" -> "String 2") goes to lookupKind.
TEntryFormKind EntryFormKind(const std::string& entryForm, std::string& lookupKind);

// The value as it stands in a statement: an SQL string literal, or for an
// integer column the whole number (anything else raises DatabaseError
// "<text> is not a valid integer value.").
std::string EntryKeyLiteral(const std::string& value, bool integer);

// The row of the lookup table whose key is the value, or, for an empty key,
// the probe -12345956837 that matches no row.
std::string LookupEntrySql(const TLookupEntryKind& kind, const std::string& key);
// The "String1" row of the key ("9xdf", matching no row, when empty).
std::string String1EntrySql(const std::string& key);
// The "Category" row of the name ("9xdf" when empty).
std::string CategoryEntrySql(const std::string& name);
// The rows of "Category" with the name and type, both upper-cased through
// the 1252 map.
std::string CategoryDuplicateSql(const std::string& name, const std::string& type);
// The single-row edit query of the new category's permission rows: a task
// no row has.
inline constexpr char kPermissionAppendSql[] = "Select * from \"Permission\"\nWhere (\"Task\")=('87gh-4r')";
// The four actions a new document category's rows allow, in order.
inline constexpr const char* kCategoryActions[4] = {"View", "Add", "Edit", "Delete"};

// The rows of the table whose key column equals the value (the deletion
// cursor's statement); the table name and column go in double quotes.
std::string DeleteRowsSql(const std::string& table, const std::string& keyColumn, const std::string& value,
                          bool integer);

}  // namespace halvo
