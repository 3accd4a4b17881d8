/*
 * Finds the document categories refused to the logged-in user and builds SQL that leaves them out.
 * CollectDeniedCategories asks the security module about each category; its list then feeds
 * CategoryLookupLines for the combo's whole statement or DeniedCategoriesCondition for a bare
 * condition. Both exclude by exact name, so the list must hold the names as stored.
 */
#include "sbcategorylookup.h"

#include "dbfw_strings.h"
#include "dmsbmain.h"
#include "orxcomps_engine.h"
#include "sbquery.h"

namespace halvo {

const char* CategoryLookupAction(bool addMode) { return addMode ? "Add" : "View"; }

std::vector<std::string> CollectDeniedCategories(TformdmSbMain& module, tSBquery& query, bool addMode, bool& ran) {
    query.Close();
    query.SQL().Clear();
    query.SQL().Add(kDocumentCategoriesSql);
    query.Open();
    std::vector<std::string> denied;
    // False here means there were no categories to check, which an empty result alone cannot tell
    // from "none denied".
    ran = !query.IsEmpty();
    if (ran) {
        // The names first: a permission check may run statements of its own.
        std::vector<std::string> names;
        for (query.First(); !query.Eof(); query.Next()) names.push_back(query.FieldByName("Category Name").AsString());
        for (const std::string& name : names)
            if (!module.CheckPermission("Document " + name, CategoryLookupAction(addMode), false))
                denied.push_back(name);
    }
    query.Close();
    return denied;
}

std::vector<std::string> CategoryLookupLines(const std::vector<std::string>& denied) {
    std::vector<std::string> lines = {"Select \"Category Name\",\"Category Type\",\"Inactive\"", "From Category",
                                      "where Inactive=false", "and \"Category Type\"='Document'"};
    for (const std::string& name : denied)
        lines.push_back("and \"Category Name\"<>" + TORXEngine::QuoteSQLString(name));
    lines.push_back("Order By \"Category Name\"");
    return lines;
}

std::string DeniedCategoriesCondition(const std::vector<std::string>& denied) {
    std::string condition;
    // Two names A and B give "Category Name"<>'A' and "Category Name"<>'B', with no leading "and".
    for (const std::string& name : denied) {
        if (!condition.empty()) condition += " and ";
        condition += "\"Category Name\"<>" + TORXEngine::QuoteSQLString(name);
    }
    return condition;
}

}  // namespace halvo
