// What the lookup combos and their search lists are set up from: the key
// column and title of a lookup table's list, and the lookup queries of the
// category combos and the user-defined field combos.
#pragma once

#include <string>
#include <vector>

namespace halvo {

class tSBquery;
struct TDocArchiveOptions;

// The category type of the document forms' category combos.
inline constexpr char kDocumentCategoryType[] = "Document";

// A lookup table's search list: its key column (empty for a table the
// archive does not know) and the title word of its caption.
struct TLookupListFields {
    std::string KeyField;
    std::string Title;
    // The list's caption: the title word followed by " List".
    std::string Caption() const { return Title + " List"; }
};
// The table name is compared without regard to case; "String1" ..
// "String5" and "Integer1" .. "Integer3" take the field's display name from
// the options as their title.
TLookupListFields LookupListFields(const std::string& tableName, const TDocArchiveOptions& options);

// The five lines of the active categories of a type, by name. The type is a
// name the program gives, never typed text.
std::vector<std::string> CategoryLookupSql(const std::string& categoryType);
// The four lines of the active rows of a lookup table by its key column.
std::vector<std::string> LookupComboSql(const std::string& tableName, const std::string& keyField);

// Closes the query and gives it the category lines.
void SetCategoryLookup(tSBquery& query, const std::string& categoryType);
// Closes the query and gives it the lookup table's lines.
void SetLookupComboQuery(tSBquery& query, const std::string& tableName, const std::string& keyField);
// The same, then opens the query (engine errors rise).
void OpenCategoryLookup(tSBquery& query, const std::string& categoryType);
void OpenLookupComboQuery(tSBquery& query, const std::string& tableName, const std::string& keyField);

}  // namespace halvo
