// The permission grid's table: loading from and saving to "Permission".
#include "sbpermissiongrid.h"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "orxcomps_engine.h"
#include "orxcomps_query.h"
#include "sbmemtable.h"
#include "sbquery.h"
#include "sbsecurity.h"

namespace halvo {

namespace {

constexpr int kTaskDisplayWidth = 40;
constexpr int kActionDisplayWidth = 20;
constexpr int kGroupDisplayWidth = 11;
constexpr char kSecuritySetupAction[] = "Security Setup";

std::unique_ptr<tSBquery> DataSetQuery(const std::string& databaseName, const std::string& sessionName,
                                       const std::string& sql) {
    // The names are given explicitly, so the automatic binding is switched off; otherwise opening
    // the query would apply the process-wide current names over them. The query is returned
    // closed, and the caller opens or executes it.
    auto query = std::make_unique<tSBquery>();
    query->SetRequestSensitive(true);
    query->SetAutoGetSessionandDB(false);
    query->SetDatabaseName(databaseName);
    query->SetSessionName(sessionName);
    query->SetSQL(sql);
    return query;
}

// The saved "Allow Action" values by task, action and group (compared
// exactly, as the look-up's where line does); the first row of a key wins.
using TSavedPermissions = std::map<std::tuple<std::string, std::string, std::string>, bool>;

// Reads the whole table into memory in one pass, so that loading and saving look up each cell in
// the map and need no query per cell. The field references are fetched once before the loop and
// show the current record as the query moves on.
TSavedPermissions ReadSavedPermissions(const std::string& databaseName, const std::string& sessionName) {
    TSavedPermissions saved;
    auto query = DataSetQuery(databaseName, sessionName,
                              "Select \"Task\", \"Action\", \"Group\", \"Allow Action\" From \"Permission\"");
    query->Open();
    dbfw::Field& task = query->FieldByName("Task");
    dbfw::Field& action = query->FieldByName("Action");
    dbfw::Field& group = query->FieldByName("Group");
    dbfw::Field& allow = query->FieldByName("Allow Action");
    for (query->First(); !query->Eof(); query->Next())
        saved.emplace(std::make_tuple(task.AsString(), action.AsString(), group.AsString()), allow.AsBoolean());
    return saved;
}

// The "Administrators" column, or null.
dbfw::Field* AdministratorsColumn(dbfw::DataSet& grid) {
    // The search starts at the first group column, so Task and Action are never taken for a group.
    // The name is compared exactly, letter case included.
    for (int i = kPermissionFirstGroupColumn; i < grid.FieldCount(); ++i)
        if (grid.Fields(i).FieldName() == kAdministratorsGroup) return &grid.Fields(i);
    return nullptr;
}

}  // namespace

std::vector<std::string> DocumentCategoryNames(const std::string& databaseName, const std::string& sessionName) {
    std::vector<std::string> names;
    auto query = DataSetQuery(databaseName, sessionName,
                              "select \"Category Name\", \"Category Type\" from \"Category\" where "
                              "(\"Category Type\")=('Document')");
    query->Open();
    for (query->First(); !query->Eof(); query->Next()) names.push_back(query->FieldByName("Category Name").AsString());
    return names;
}

// Rebuilds the grid from nothing: one column per security group, then one row per permission task
// and action. The table must be closed and emptied before its field definitions change, and opened
// before its fields can be given widths or rows. Edits not yet saved are lost.
void LoadPermissionGrid(TsbMemTable& grid, const std::string& databaseName, const std::string& sessionName) {
    grid.Close();
    grid.EmptyTable();
    std::vector<std::string> groups;
    ListGroups(databaseName, sessionName, groups);
    // The sort is cleared before the columns are redefined and set again only after the last row,
    // so the rows are not reordered while they are being filled.
    grid.SetSortFields("");
    grid.GetFieldDefs().Clear();
    grid.GetFieldDefs().Add("Task", dbfw::ftString, kPermissionTaskSize);
    grid.GetFieldDefs().Add("Action", dbfw::ftString, kPermissionActionSize);
    // The group's name becomes the column's name. SavePermissionGrid relies on this when it reads
    // the group back from FieldName.
    for (const std::string& group : groups) grid.GetFieldDefs().Add(group, dbfw::ftBoolean);
    // Keeps administrators from losing access to the security setup: whenever a row with that
    // action is posted, their column is set to true, whatever was entered. It is assigned before
    // the rows are filled, so it also corrects a saved false during loading, and it stays in force
    // for later edits. Without an "Administrators" group nothing is changed.
    grid.BeforePost = [](dbfw::DataSet& sender) {
        if (sender.Fields(1).AsString() != kSecuritySetupAction) return;
        if (dbfw::Field* administrators = AdministratorsColumn(sender)) administrators->SetAsBoolean(true);
    };
    grid.Open();
    grid.Fields(0).SetDisplayWidth(kTaskDisplayWidth);
    grid.Fields(1).SetDisplayWidth(kActionDisplayWidth);
    for (int i = kPermissionFirstGroupColumn; i < grid.FieldCount(); ++i)
        grid.Fields(i).SetDisplayWidth(kGroupDisplayWidth);

    const std::vector<std::string> categories = DocumentCategoryNames(databaseName, sessionName);
    // PermissionTasks gets a null pointer, not an empty list, when there are no document
    // categories.
    const auto tasks = PermissionTasks(categories.empty() ? nullptr : &categories);
    const TSavedPermissions saved = ReadSavedPermissions(databaseName, sessionName);
    grid.DisableControls();
    // One row per task and action (a pair offered twice, letter case
    // ignored, shares its row), each group's column from its saved row.
    for (const auto& [task, action] : tasks) {
        if (grid.Locate("Task;Action", std::vector<TORXVariant>{task, action}, dbfw::loCaseInsensitive)) {
            grid.Edit();
        } else {
            grid.Append();
            grid.Fields(0).SetAsString(task);
            grid.Fields(1).SetAsString(action);
        }
        for (std::size_t g = 0; g < groups.size(); ++g) {
            // A missing saved row means allowed: a new group or a new task starts with every cell
            // true, and only a saved false clears it. The groups vector and the columns have the
            // same order, so group g is in column kPermissionFirstGroupColumn + g.
            const auto found = saved.find(std::make_tuple(task, action, groups[g]));
            grid.Fields(kPermissionFirstGroupColumn + static_cast<int>(g))
                .SetAsBoolean(found == saved.end() || found->second);
        }
        grid.Post();
    }
    grid.SetSortFields("Task;Action");
    grid.First();
    grid.EnableControls();
}

// Writes every group cell of every row, changed or not, as its own statement: 50 rows with 4
// groups give 200 statements. No transaction is started here, so if a statement raises, the ones
// before it have already been executed. Saved rows whose task, action or group is not in the grid
// are left as they are.
void SavePermissionGrid(TsbMemTable& grid, const std::string& databaseName, const std::string& sessionName) {
    // The saved rows are read once: each cell's key is distinct, so a row
    // this save inserts is never looked up again.
    const TSavedPermissions saved = ReadSavedPermissions(databaseName, sessionName);
    auto write = DataSetQuery(databaseName, sessionName, "");
    grid.DisableControls();
    // The destructor turns the controls back on when the function is left, also when a statement
    // raises an exception.
    struct TEnable {
        TsbMemTable& grid;
        ~TEnable() { grid.EnableControls(); }
    } enable{grid};
    for (grid.First(); !grid.Eof(); grid.Next()) {
        // These are the quoted forms for the SQL text only. The look-up in the saved map below
        // uses the plain field values, because the map's keys were read unquoted.
        const std::string task = TORXEngine::QuoteSQLString(grid.Fields(0).AsString());
        const std::string action = TORXEngine::QuoteSQLString(grid.Fields(1).AsString());
        for (int i = kPermissionFirstGroupColumn; i < grid.FieldCount(); ++i) {
            const dbfw::Field& cell = grid.Fields(i);
            // An empty cell is saved as False, while a permission without a saved row is loaded as
            // true, so a null must not be treated as missing here.
            const std::string value = !cell.IsNull() && cell.AsBoolean() ? "True" : "False";
            const std::string group = TORXEngine::QuoteSQLString(cell.FieldName());
            const std::string where =
                "Where \"Task\"=" + task + " and \"Action\"=" + action + " and \"Group\"=" + group;
            // Decides between the two statements: a key that was in the table at the start is
            // updated, any other is inserted, which keeps a second save from adding the same
            // permission again.
            const bool found =
                saved.count(std::make_tuple(grid.Fields(0).AsString(), grid.Fields(1).AsString(), cell.FieldName())) != 0;
            write->Close();
            write->SQL().Clear();
            if (found)
                write->SetSQL("Update \"Permission\" Set \"Allow Action\"=" + value + "\n" + where);
            else
                write->SetSQL("Insert into \"Permission\" (\"Task\", \"Action\", \"Group\", \"Allow Action\")\n"
                              "Values (" + task + ", " + action + ", " + group + ", " + value + ")");
            write->ExecuteStatement();
            write->Close();
        }
    }
}

}  // namespace halvo
