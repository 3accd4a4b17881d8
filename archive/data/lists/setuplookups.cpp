/*
 * Turns a lookup table's name into the key column and title of its list, and builds and assigns
 * the SQL that fills lookup combos. Table names are resolved from a fixed list first and then from
 * the user-defined fields, whose titles come from the options. The SQL builders only return lines;
 * the Set functions put them into a closed query, and the Open functions do the same and then open
 * it. No state is kept between calls, so a caller may reuse one query for different lookups.
 */
#include "setuplookups.h"

#include <array>
#include <cstdint>

#include "dbfw_strings.h"
#include "orxstring_collate.h"
#include "sbarchiveoptions.h"
#include "sbquery.h"

namespace halvo {

namespace {

struct TFixedList {
    const char* table;
    const char* key;
};

// The lookup tables whose key column is also the list's title.
constexpr std::array<TFixedList, 17> kFixedLists{{
    {"Billing", "Billing Code"},
    {"Category", "Category Name"},
    {"Patient", "Chart Number"},
    {"ChartLocation", "Chart Location"},
    {"Resource", "Resource Number"},
    {"Referral", "Referral Number"},
    {"ReferralStatus", "Referral Status"},
    {"Marketing", "Marketing Source"},
    {"ContactResult", "Contact Result"},
    {"ContactReason", "Contact Reason"},
    {"Vendor", "Vendor Number"},
    {"Manufacturer", "Manufacturer Number"},
    {"Staff", "Staff Number"},
    {"ReferringProvider", "Referring Provider Number"},
    {"ChartCheckout", "Chart Number"},
    {"Invoice", "Invoice Number"},
    {"View", "View ID"},
}};

bool SameName(const std::string& a, const std::string& b) { return SameTextNoCase(a, b); }

// Shared by both Set functions. The query is closed before its text changes, and the old lines are
// cleared first, since Add would otherwise append the new statement to the previous one.
void SetLines(tSBquery& query, const std::vector<std::string>& lines) {
    query.Close();
    dbfw::Strings& sql = query.SQL();
    sql.Clear();
    for (const std::string& line : lines) sql.Add(line);
}

}  // namespace

TLookupListFields LookupListFields(const std::string& tableName, const TDocArchiveOptions& options) {
    for (const TFixedList& list : kFixedLists)
        if (SameName(tableName, list.table)) return {list.key, list.key};
    // "String1" .. "String5", "Integer1" .. "Integer3": the field's column
    // has a blank before its number.
    for (std::int32_t i = 0; i < kUserFieldCount; ++i) {
        const std::string column = UserFieldColumn(i);
        // The size test lets only a single digit follow "String ", and the digit must be at most
        // 5: "String 5" has 8 characters and passes, "String 6" fails on the digit and "String 10"
        // on its 9 characters. The integer columns have no such limit.
        const bool lookupField = (column.starts_with("String ") && column.size() == 8 && column[7] <= '5') ||
                                 column.starts_with("Integer ");
        if (!lookupField) continue;
        std::string table = column;
        // Drops the blank so that the column can be compared with the table name: "String 3" is
        // looked up as "String3". The key field returned below keeps the blank, because it names
        // the real column.
        table.erase(table.find(' '), 1);
        if (SameName(tableName, table)) return {column, UserFieldName(options, i)};
    }
    // Both fields are empty for an unknown table, so a caller has to test KeyField before building
    // a query from it.
    return {};
}

std::vector<std::string> CategoryLookupSql(const std::string& categoryType) {
    return {"Select \"Category Name\",\"Category Type\",\"Inactive\"", "From Category", "where Inactive=false",
            "and \"Category Type\"='" + categoryType + "'", "Order By \"Category Name\""};
}

std::vector<std::string> LookupComboSql(const std::string& tableName, const std::string& keyField) {
    // The key column is put in double quotes because names such as "Billing Code" contain a blank.
    return {"Select *", "From " + tableName, "where Inactive=false", "Order By \"" + keyField + "\""};
}

void SetCategoryLookup(tSBquery& query, const std::string& categoryType) {
    SetLines(query, CategoryLookupSql(categoryType));
}

void SetLookupComboQuery(tSBquery& query, const std::string& tableName, const std::string& keyField) {
    SetLines(query, LookupComboSql(tableName, keyField));
}

void OpenCategoryLookup(tSBquery& query, const std::string& categoryType) {
    SetCategoryLookup(query, categoryType);
    query.Open();
}

void OpenLookupComboQuery(tSBquery& query, const std::string& tableName, const std::string& keyField) {
    SetLookupComboQuery(query, tableName, keyField);
    query.Open();
}

}  // namespace halvo
