// The permission grid's table: loading from and saving to "Permission".
#include "sbpermissiongrid.h"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>

#include "orxcomps_database.h"
#include "orxcomps_query.h"
#include "orxcomps_session.h"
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
    auto query = std::make_unique<tSBquery>();
    query->SetRequestSensitive(true);
    query->SetAutoGetSessionandDB(false);
    query->SetDatabaseName(databaseName);
    query->SetSessionName(sessionName);
    query->SetSQL(sql);
    return query;
}

constexpr char kPermissionTable[] = "Permission";

using TPermissionKey = std::tuple<std::string, std::string, std::string>;

// A saved "Allow Action" value: the first row's (a NULL reads as False),
// and whether every row of the key holds that same non-NULL value, so that
// writing it again would change nothing.
struct TSavedPermission {
    bool Allow = false;
    bool Settled = false;
};

// The saved values by task, action and group (compared exactly, as the
// look-up's where line does).
using TSavedPermissions = std::map<TPermissionKey, TSavedPermission>;

TSavedPermissions ReadSavedPermissions(const std::string& databaseName, const std::string& sessionName) {
    TSavedPermissions saved;
    auto query = DataSetQuery(databaseName, sessionName,
                              "Select \"Task\", \"Action\", \"Group\", \"Allow Action\" From \"Permission\"");
    query->Open();
    dbfw::Field& task = query->FieldByName("Task");
    dbfw::Field& action = query->FieldByName("Action");
    dbfw::Field& group = query->FieldByName("Group");
    dbfw::Field& allow = query->FieldByName("Allow Action");
    for (query->First(); !query->Eof(); query->Next()) {
        const bool isNull = allow.IsNull();
        const bool value = !isNull && allow.AsBoolean();
        const auto [row, added] = saved.try_emplace(std::make_tuple(task.AsString(), action.AsString(), group.AsString()),
                                                    TSavedPermission{value, !isNull});
        if (!added && (isNull || row->second.Allow != value)) row->second.Settled = false;
    }
    return saved;
}

// A statement with parameters, prepared on its first use and executed
// again for every cell with new values.
class TPermissionWrite {
public:
    TPermissionWrite(const std::string& databaseName, const std::string& sessionName, std::string sql)
        : databaseName_(databaseName), sessionName_(sessionName), sql_(std::move(sql)) {}

    void Run(const std::string& task, const std::string& action, const std::string& group, bool allow) {
        if (!query_) {
            query_ = DataSetQuery(databaseName_, sessionName_, sql_);
            query_->Prepare();
        }
        query_->ParamByName("Task").SetValue(task);
        query_->ParamByName("Action").SetValue(action);
        query_->ParamByName("Group").SetValue(group);
        query_->ParamByName("Allow").SetValue(allow);
        query_->ExecuteStatement();
        query_->Close();
    }

private:
    const std::string& databaseName_;
    const std::string& sessionName_;
    std::string sql_;
    std::unique_ptr<tSBquery> query_;
};

// Writes every group cell of every row whose stored value differs (or is
// missing): an UPDATE of the rows of its task, action and group when the
// data set holds them, else an INSERT ("False" for an empty cell). The
// values travel as parameters, never as SQL text.
void WritePermissionCells(TsbMemTable& grid, const std::string& databaseName, const std::string& sessionName) {
    TSavedPermissions saved = ReadSavedPermissions(databaseName, sessionName);
    TPermissionWrite update(databaseName, sessionName,
                            "Update \"Permission\" Set \"Allow Action\"=:Allow\n"
                            "Where \"Task\"=:Task and \"Action\"=:Action and \"Group\"=:\"Group\"");
    TPermissionWrite insert(databaseName, sessionName,
                            "Insert into \"Permission\" (\"Task\", \"Action\", \"Group\", \"Allow Action\")\n"
                            "Values (:Task, :Action, :\"Group\", :Allow)");
    grid.DisableControls();
    struct TEnable {
        TsbMemTable& grid;
        ~TEnable() { grid.EnableControls(); }
    } enable{grid};
    for (grid.First(); !grid.Eof(); grid.Next()) {
        const std::string task = grid.Fields(0).AsString();
        const std::string action = grid.Fields(1).AsString();
        for (int i = kPermissionFirstGroupColumn; i < grid.FieldCount(); ++i) {
            const dbfw::Field& cell = grid.Fields(i);
            const bool allow = !cell.IsNull() && cell.AsBoolean();
            // A key written here is remembered, so a second row of the
            // same task and action updates the row the first one wrote.
            const auto [found, added] =
                saved.try_emplace(std::make_tuple(task, action, cell.FieldName()), TSavedPermission{allow, true});
            if (added)
                insert.Run(task, action, cell.FieldName(), allow);
            else if (!found->second.Settled || found->second.Allow != allow) {
                update.Run(task, action, cell.FieldName(), allow);
                found->second = TSavedPermission{allow, true};
            }
        }
    }
}

// The "Administrators" column, or null.
dbfw::Field* AdministratorsColumn(dbfw::DataSet& grid) {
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

void LoadPermissionGrid(TsbMemTable& grid, const std::string& databaseName, const std::string& sessionName) {
    grid.Close();
    grid.EmptyTable();
    std::vector<std::string> groups;
    ListGroups(databaseName, sessionName, groups);
    grid.SetSortFields("");
    grid.GetFieldDefs().Clear();
    grid.GetFieldDefs().Add("Task", dbfw::ftString, kPermissionTaskSize);
    grid.GetFieldDefs().Add("Action", dbfw::ftString, kPermissionActionSize);
    for (const std::string& group : groups) grid.GetFieldDefs().Add(group, dbfw::ftBoolean);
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
            const auto found = saved.find(std::make_tuple(task, action, groups[g]));
            grid.Fields(kPermissionFirstGroupColumn + static_cast<int>(g))
                .SetAsBoolean(found == saved.end() ? DefaultPermission(task, action, groups[g]) : found->second.Allow);
        }
        grid.Post();
    }
    grid.SetSortFields("Task;Action");
    grid.First();
    grid.EnableControls();
}

void SavePermissionGrid(TsbMemTable& grid, const std::string& databaseName, const std::string& sessionName) {
    TORXDatabase& database = TORXSession::SessionByName(sessionName).OpenDatabase(databaseName);
    struct TRelease {
        TORXSession& session;
        TORXDatabase& database;
        ~TRelease() { session.CloseDatabase(database); }
    } release{TORXSession::SessionByName(sessionName), database};
    // One transaction on "Permission" for the whole save (unless the caller
    // runs one): the saved rows read at its start are the rows the writes
    // meet, and the server commits once instead of once per cell.
    const bool ownTransaction = !database.InTransaction();
    if (ownTransaction) database.StartTransaction(std::vector<std::string>{kPermissionTable}, -1);
    try {
        WritePermissionCells(grid, databaseName, sessionName);
        if (ownTransaction) database.Commit();
    } catch (...) {
        // The cells written before the error stay saved; only a failed
        // commit gives them up.
        if (ownTransaction && database.InTransaction()) {
            try {
                database.Commit();
            } catch (...) {
                try {
                    database.Rollback();
                } catch (...) {
                }
            }
        }
        throw;
    }
}

}  // namespace halvo
