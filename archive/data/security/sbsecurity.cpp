// Engine users, the data set's users and groups, permissions and task names.
#include "sbsecurity.h"

#include <algorithm>
#include <memory>

#include "orxcomps_engine.h"
#include "orxcomps_query.h"
#include "orxstring_collate.h"
#include "sbarchivestate.h"
#include "sbdbfunct.h"
#include "sbmemtable.h"
#include "sbquery.h"

namespace halvo {

namespace {

// Sets the query's text and one text parameter per (name, value).
void SetStatement(TORXQuery& query, const std::string& sql,
                  std::initializer_list<std::pair<const char*, std::string>> values) {
    // The query is closed before its text changes, and the values are set last because the
    // parameters belong to the new text. It is left closed; the caller opens or executes it.
    query.Close();
    query.SQL().Clear();
    query.SetSQL(sql);
    for (const auto& [name, value] : values) query.ParamByName(name).SetValue(value);
}

// Runs a statement without parameters and closes the query.
void RunStatement(TORXQuery& query, const std::string& sql) {
    SetStatement(query, sql, {});
    query.ExecuteStatement();
    query.Close();
}

// A query of its own on the data set, live (request-sensitive), no
// automatic binding.
std::unique_ptr<tSBquery> DataSetQuery(const std::string& databaseName, const std::string& sessionName) {
    auto query = std::make_unique<tSBquery>();
    query->SetRequestSensitive(true);
    query->SetAutoGetSessionandDB(false);
    query->SetDatabaseName(databaseName);
    query->SetSessionName(sessionName);
    return query;
}

// The comparison is exact, so each user of this clause passes the name through UpperCaseAnsi
// first.
constexpr char kEngineUserWhere[] = "Where (\"Name\")=(:Name)";

// The user's row of the data set's "User" table (code as given), open; the
// caller reads it when not empty.
std::unique_ptr<tSBquery> OpenUserRow(const std::string& databaseName, const std::string& sessionName,
                                      const std::string& user) {
    auto query = DataSetQuery(databaseName, sessionName);
    SetStatement(*query, "Select * from \"User\" where \"User Code\"=:UserCode", {{"UserCode", user}});
    query->Open();
    return query;
}

// A missing user and an empty field both give an empty string; a caller that must tell them apart
// has to look for the row itself.
std::string UserField(const std::string& databaseName, const std::string& sessionName, const std::string& user,
                      const char* field) {
    auto query = OpenUserRow(databaseName, sessionName, user);
    return query->IsEmpty() ? std::string() : query->FieldByName(field).AsString();
}

// Adds one field of every row of the table to the list.
void ListColumn(const std::string& databaseName, const std::string& sessionName, const std::string& table,
                const char* field, std::vector<std::string>& list) {
    // Names are appended and the list is not cleared first. The table name is quoted because
    // "Group" and "User" are reserved words in SQL.
    auto query = DataSetQuery(databaseName, sessionName);
    SetStatement(*query, "Select * from " + QuoteSQLName(table), {});
    query->Open();
    for (query->First(); !query->Eof(); query->Next()) list.push_back(query->FieldByName(field).AsString());
}

// The "View" action with the "Add", "Edit" and "Delete" rows that come
// with it.
void AddViewActions(std::vector<std::pair<std::string, std::string>>& tasks, const std::string& task) {
    for (const char* action : {"View", "Add", "Edit", "Delete"}) tasks.emplace_back(task, action);
}

}  // namespace

// The query must already be bound to the database that holds "Users", as GetUserPassword does with
// the configuration database. It is closed again on return, so the caller can reuse it at once.
bool EngineUserExists(TORXQuery& query, const std::string& name) {
    SetStatement(query, std::string("Select \"Name\" from \"Users\" ") + kEngineUserWhere,
                 {{"Name", UpperCaseAnsi(name)}});
    query.Open();
    const bool found = !query.IsEmpty();
    query.Close();
    return found;
}

// Both results are cleared first, so an unknown user gives two empty strings instead of the
// caller's old values. ValidateUserPassword relies on this when it refuses an empty stored
// password.
void ReadEngineUser(TORXQuery& query, const std::string& name, std::string& password, std::string& description) {
    password.clear();
    description.clear();
    SetStatement(query, std::string("Select * from \"Users\" ") + kEngineUserWhere, {{"Name", UpperCaseAnsi(name)}});
    query.Open();
    if (!query.IsEmpty()) {
        password = query.FieldByName("Password").AsString();
        description = query.FieldByName("Description").AsString();
    }
    query.Close();
}

// In "UserRoles" the role stands in "Name" and the user in "GrantedTo". The role is compared as
// given, only the user is upper-cased.
bool EngineUserHoldsRole(TORXQuery& query, const std::string& user, const std::string& role) {
    SetStatement(query, "Select \"Name\" from \"UserRoles\" Where (\"Name\")=(:Role) and (\"GrantedTo\")=(:Name)",
                 {{"Role", role}, {"Name", UpperCaseAnsi(user)}});
    query.Open();
    const bool holds = !query.IsEmpty();
    query.Close();
    return holds;
}

// Saves in two steps, first the engine user and then the row in the data set. An error in the
// engine step leaves the row untouched, but an error in the second step does not undo the first.
// With a null dataSetQuery only the engine user is saved.
void SaveUser(TORXQuery& engineQuery, TORXQuery* dataSetQuery, const std::string& userName, bool administrator,
              const std::string& groupText, const std::string& password, const std::string& description) {
    // User and role names are identifiers in these statements and cannot be passed as parameters,
    // so they go through QuoteSQLName, while password and description are string literals and go
    // through QuoteSQLString.
    const std::string name = QuoteSQLName(UpperCaseAnsi(userName));
    const std::string settings = "PASSWORD " + TORXEngine::QuoteSQLString(password) + "\nDESCRIPTION " +
                                 TORXEngine::QuoteSQLString(description);
    if (EngineUserExists(engineQuery, userName)) {
        RunStatement(engineQuery, "ALTER USER " + name + "\n" + settings);
        // A user taken out of the archive's administrators loses the engine
        // role in the same save.
        if (!administrator && EngineUserHoldsRole(engineQuery, userName, kAdministratorsGroup))
            RunStatement(engineQuery, "REVOKE " + QuoteSQLName(kAdministratorsGroup) + " FROM " + name);
    } else {
        // The user has to exist before the role can be granted, hence two statements in this
        // order.
        RunStatement(engineQuery, "CREATE USER " + name + "\n" + settings);
        if (administrator) RunStatement(engineQuery, "GRANT " + QuoteSQLName(kAdministratorsGroup) + " TO " + name);
    }
    engineQuery.Close();
    if (dataSetQuery == nullptr) return;
    // All rows are read and compared ignoring case, because a where clause on the upper-cased code
    // would miss a row stored as "smith" and a second one, "SMITH", would be appended. The row
    // found is rewritten with the upper-cased code.
    SetStatement(*dataSetQuery, "Select * from \"User\"", {});
    dataSetQuery->Open();
    bool found = false;
    for (dataSetQuery->First(); !dataSetQuery->Eof(); dataSetQuery->Next()) {
        if (SameTextNoCase(dataSetQuery->FieldByName("User Code").AsString(), userName)) {
            found = true;
            break;
        }
    }
    if (found)
        dataSetQuery->Edit();
    else
        dataSetQuery->Append();
    dataSetQuery->FieldByName("User Code").SetAsString(UpperCaseAnsi(userName));
    dataSetQuery->FieldByName("Description").SetAsString(description);
    // The engine user keeps the password; the row never holds it.
    dataSetQuery->FieldByName("Password").SetAsString("");
    dataSetQuery->FieldByName("Group").SetAsString(groupText);
    // Saving an inactive user makes the row active again.
    dataSetQuery->FieldByName("Inactive").SetAsBoolean(false);
    dataSetQuery->Post();
    dataSetQuery->Close();
}

// With drop false the engine user stays and only the data set's row goes; with a null dataSetQuery
// only the engine part runs.
void DeleteUser(TORXQuery& engineQuery, TORXQuery* dataSetQuery, const std::string& userName, bool drop) {
    if (drop && EngineUserExists(engineQuery, userName))
        RunStatement(engineQuery, "DROP USER " + QuoteSQLName(UpperCaseAnsi(userName)));
    engineQuery.Close();
    if (dataSetQuery == nullptr) return;
    // The code is looked up in the upper-cased form in which SaveUser stores it.
    SetStatement(*dataSetQuery, "Select \"User Code\" from \"User\" Where (\"User Code\")=(:UserCode)",
                 {{"UserCode", UpperCaseAnsi(userName)}});
    dataSetQuery->Open();
    // The built-in administrator's row is kept, in whatever letter case the name is given.
    if (!dataSetQuery->IsEmpty() && !SameTextNoCase(userName, kAdministratorUser)) dataSetQuery->Delete();
    dataSetQuery->Close();
}

// The query stays open on the result, so the caller can go on reading the row and has to close the
// query when done. A null query counts as no row.
bool UserRowExists(TORXQuery* query, const std::string& user) {
    if (query == nullptr) return false;
    SetStatement(*query, "Select * from \"User\" Where (\"User Code\")=(:UserCode)", {{"UserCode", UpperCaseAnsi(user)}});
    query->Open();
    return !query->IsEmpty();
}

// A group whose name differs only in letter case counts as present: with "Staff" stored, adding
// "STAFF" changes nothing, and an inactive "Staff" stays inactive.
void AddGroup(const std::string& databaseName, const std::string& sessionName, const std::string& group) {
    auto query = DataSetQuery(databaseName, sessionName);
    SetStatement(*query, "Select * from \"Group\"", {});
    query->Open();
    for (query->First(); !query->Eof(); query->Next())
        if (SameTextNoCase(query->FieldByName("Group").AsString(), group)) return;
    query->Append();
    query->FieldByName("Group").SetAsString(group);
    query->FieldByName("Inactive").SetAsBoolean(false);
    query->Post();
}

// The name is compared as given here, unlike in AddGroup. Rows of "Permission" and the group text
// of users are not touched.
void DeleteGroupRows(const std::string& databaseName, const std::string& sessionName, const std::string& group) {
    auto query = DataSetQuery(databaseName, sessionName);
    SetStatement(*query, "Select * from \"Group\" where \"Group\"=:GroupName", {{"GroupName", group}});
    query->Open();
    // The query is live, so each deletion shrinks the result and the loop ends when it is empty; a
    // query that is not live could not delete here.
    while (!query->IsEmpty()) {
        query->First();
        query->Delete();
    }
}

// The statement has no order clause, so the groups come as the table gives them, inactive ones
// included. LoadPermissionGrid makes its columns in this order.
void ListGroups(const std::string& databaseName, const std::string& sessionName, std::vector<std::string>& list) {
    ListColumn(databaseName, sessionName, "Group", "Group", list);
}

void ListUsers(const std::string& databaseName, const std::string& sessionName, std::vector<std::string>& list) {
    ListColumn(databaseName, sessionName, "User", "User Code", list);
}

// The text is replaced, and becomes empty when the data set has no such user.
void GetUserDescription(const std::string& databaseName, const std::string& sessionName, const std::string& user,
                        std::string& text) {
    text = UserField(databaseName, sessionName, user, "Description");
}

void GetUserGroups(const std::string& databaseName, const std::string& sessionName, const std::string& user,
                   std::string& text) {
    text = UserField(databaseName, sessionName, user, "Group");
}

// The database name is not used, because the password belongs to the engine user in the
// configuration database and not to the data set's row. An unknown user gives an empty text.
void GetUserPassword(const std::string& /*databaseName*/, const std::string& sessionName, const std::string& user,
                     std::string& text) {
    tSBquery query;
    query.SetAutoGetSessionandDB(false);
    query.SetDatabaseName(kConfigurationDatabaseName);
    query.SetSessionName(sessionName);
    std::string description;
    ReadEngineUser(query, user, text, description);
}

// The user needs a row in this data set as well as an engine user: a known engine user without a
// row is refused. The password is compared exactly, letter case included, and an empty stored one
// never matches.
bool ValidateUserPassword(const std::string& databaseName, const std::string& sessionName, const std::string& user,
                          const std::string& password) {
    if (OpenUserRow(databaseName, sessionName, user)->IsEmpty()) return false;
    std::string stored;
    GetUserPassword(databaseName, sessionName, user, stored);
    return !stored.empty() && stored == password;
}

// The return value tells whether a row exists and allowed what it says, so a caller can tell a
// stored refusal from a missing row, where allowed is false too. With several rows for the key the
// first one decides.
bool LookupPermission(const std::string& task, const std::string& action, const std::string& group,
                      TORXQuery& query, bool& allowed) {
    SetStatement(query,
                 "Select \"Task\", \"Action\", \"Group\", \"Allow Action\" From \"Permission\"\n"
                 "Where \"Task\"=:Task and \"Action\"=:Action and \"Group\"=:GroupName",
                 {{"Task", task}, {"Action", action}, {"GroupName", group}});
    query.Open();
    const bool found = !query.IsEmpty();
    allowed = found && query.FieldByName("Allow Action").AsBoolean();
    query.Close();
    return found;
}

// With no field disabled and no categories this gives 47 pairs: 8 for Document and Category, 3
// more document actions, 20 for the five string fields, 12 for the three integer fields and 4 for
// System. Each category adds 4, so two make 55. A pair can occur twice, for example when a field
// is named "Category"; the grid builders look a pair up before they append it.
std::vector<std::pair<std::string, std::string>> PermissionTasks(const std::vector<std::string>* categoryNames) {
    std::vector<std::pair<std::string, std::string>> tasks;
    const TDocArchiveOptions& options = DocArchiveOptions();
    AddViewActions(tasks, "Document");
    AddViewActions(tasks, "Category");
    for (const char* action : {"Print", "Import", "Scan"}) tasks.emplace_back("Document", action);
    // The task is the field's configured name, so after a renaming the rows saved under the old
    // name are no longer found and the defaults apply.
    for (std::size_t i = 0; i < 5; ++i)
        if (!options.StringDisabled[i]) AddViewActions(tasks, options.StringName[i]);
    for (std::size_t i = 0; i < 3; ++i)
        if (!options.IntegerDisabled[i]) AddViewActions(tasks, options.IntegerName[i]);
    for (const char* action : {"Settings", "Open Data Set", "Security Setup", "Practice Information"})
        tasks.emplace_back("System", action);
    // The prefix must match the one CollectDeniedCategories puts before the name, or the saved
    // rows would not be found by that check.
    if (categoryNames != nullptr)
        for (const std::string& category : *categoryNames) AddViewActions(tasks, "Document " + category);
    return tasks;
}

bool IsSecurityTask(const std::string& task, const std::string& action) {
    return task == "System" && action == "Security Setup";
}

// Everything is allowed by default except the security setup, which only the administrators get:
// "System", "Security Setup" gives false for a group "Staff" and true for "Administrators", while
// "Document", "View" gives true for both.
bool DefaultPermission(const std::string& task, const std::string& action, const std::string& group) {
    return !IsSecurityTask(task, action) || group == kAdministratorsGroup;
}

// Fills the column of one group, so the grid must be open and already have "Task", "Action" and a
// Boolean field with the group's name. Called again for another group, it finds the same rows and
// sets only that group's column.
void BuildPermissionGrid(const std::string& group, TsbMemTable& grid, TORXQuery& permissionQuery,
                         const std::vector<std::string>* categoryNames) {
    for (const auto& [task, action] : PermissionTasks(categoryNames)) {
        if (grid.Locate("Task;Action", std::vector<TORXVariant>{task, action}, dbfw::loCaseInsensitive)) {
            grid.Edit();
        } else {
            grid.Append();
            grid.FieldByName("Task").SetAsString(task);
            grid.FieldByName("Action").SetAsString(action);
        }
        bool allowed = true;
        // LookupPermission overwrites allowed in either case, so its return value alone must
        // decide whether the default applies.
        if (!LookupPermission(task, action, group, permissionQuery, allowed))
            allowed = DefaultPermission(task, action, group);
        grid.FieldByName(group).SetAsBoolean(allowed);
        grid.Post();
    }
}

// Turns a table, menu or field name into the task name used in "Permission". The first match wins,
// in this order: the report item, the fixed names, the user-defined fields, and last the stripped
// name itself.
void TaskNameForTable(const std::string& name, const std::string& action, std::string& task) {
    std::string stripped;
    // Ampersands and blanks go first, so "&Chart Locations" becomes "ChartLocations" and matches
    // the entry for "Chart Location". Names in the table below must therefore be written without
    // blanks.
    for (char c : name)
        if (c != '&' && c != ' ') stripped += c;
    struct TMapping {
        const char* names[2];
        const char* task;
    };
    // The second name is an optional alias, null when there is none; the loop below skips nulls
    // before comparing.
    static constexpr TMapping kMappings[] = {
        {{"ChartLocation", "ChartLocations"}, "Chart Location"},
        {{"Reports", nullptr}, "Report General"},
        {{"ChartCheckout", nullptr}, "Chart Checkout"},
        {{"ContactReason", "ContactReasons"}, "Contact Reason"},
        {{"ContactResult", "ContactResults"}, "Contact Result"},
        {{"ReferralStatus", nullptr}, "Referral Status"},
        {{"BillingCodes", "BillingCode"}, "Billing"},
        {{"ReferringProvider", "ReferringProviders"}, "Referring Provider"},
        {{"Deposits", nullptr}, "Deposit"},
        {{"Documents", nullptr}, "Document"},
        {{"Invoices", nullptr}, "Invoice"},
        {{"Manufacturers", nullptr}, "Manufacturer"},
        {{"Patients", nullptr}, "Patient"},
        {{"Contacts", nullptr}, "Contact"},
        {{"Referrals", nullptr}, "Referral"},
        {{"Resources", nullptr}, "Resource"},
        {{"Vendors", nullptr}, "Vendor"},
        {{"Appointments", "AppointmentList"}, "Appointment"},
        {{"Categories", nullptr}, "Category"},
        {{"Payments", nullptr}, "Payment"},
        {{"Services", nullptr}, "Service"},
        {{"Stations", nullptr}, "Station"},
        {{"Insurances", nullptr}, "Insurance"},
        {{"PaymentTypes", "PaymentType"}, "Payment Type"},
        {{"Views", nullptr}, "View"},
    };
    // Only here does the action matter: viewing a report item gives an empty task, any other
    // action "Report General".
    if (SameTextNoCase(stripped, "rbitem")) {
        task = action == "View" ? std::string() : std::string("Report General");
        return;
    }
    for (const TMapping& mapping : kMappings) {
        for (const char* candidate : mapping.names) {
            if (candidate != nullptr && SameTextNoCase(stripped, candidate)) {
                task = mapping.task;
                return;
            }
        }
    }
    // The user-defined fields: their display names.
    const TDocArchiveOptions& options = DocArchiveOptions();
    struct TFieldNames {
        const char* prefix;
        const std::string* names;
        int count;
    };
    // The pointers lead straight into the options' arrays, so each count must not exceed the size
    // of its array.
    const TFieldNames fields[] = {{"String", options.StringName.data(), 5},
                                  {"Integer", options.IntegerName.data(), 3},
                                  {"Date", options.DateName.data(), 3},
                                  {"Logical", options.LogicalName.data(), 3}};
    for (const TFieldNames& field : fields) {
        for (int i = 0; i < field.count; ++i) {
            // Field names count from 1 and the arrays from 0, so "String1" gives StringName[0] and
            // "Date3" gives DateName[2]. "String6" matches nothing and falls through to the last
            // line.
            if (SameTextNoCase(stripped, field.prefix + std::to_string(i + 1))) {
                task = field.names[i];
                return;
            }
        }
    }
    // An unlisted name is returned without its blanks: "Lab Orders" gives "LabOrders".
    task = stripped;
}

// The list must be sorted by CompareTextNoCase, the same order the search uses; in a list sorted
// otherwise, such as by character code, an entry can be missed. Letter case does not matter for a
// match.
bool SortedListContains(const std::vector<std::string>& list, const std::string& text) {
    return std::binary_search(list.begin(), list.end(), text,
                              [](const std::string& a, const std::string& b) { return CompareTextNoCase(a, b) < 0; });
}

}  // namespace halvo
