// The category lookup of the document forms: which document categories the
// logged-in user may not view (or add), and the statement of the categories
// the category combo then offers, the refused ones left out.
#pragma once

#include <string>
#include <vector>

namespace halvo {

class TformdmSbMain;
class tSBquery;

// The statement listing every document category, inactive ones included,
// whose permissions are checked.
inline constexpr char kDocumentCategoriesSql[] =
    "select \"Category Name\", \"Category Type\" from \"Category\" where \"Category Type\"='Document'";

// The action checked on each category: "Add" in add mode, else "View".
const char* CategoryLookupAction(bool addMode);

// Runs kDocumentCategoriesSql in the query (closed first) and checks the
// task "Document " + name with the action, without the Access Denied
// notice; returns the names for which the check fails (a category without
// permission rows fails with the security module's own message). ran tells
// whether the statement returned rows.
std::vector<std::string> CollectDeniedCategories(TformdmSbMain& module, tSBquery& query, bool addMode, bool& ran);

// The lines of the combo's statement: the active document categories by
// name, without the denied ones (each name written as an SQL string).
std::vector<std::string> CategoryLookupLines(const std::vector<std::string>& denied);

// The condition of the categories' search list that leaves the denied
// names out; empty when none is denied.
std::string DeniedCategoriesCondition(const std::vector<std::string>& denied);

}  // namespace halvo
