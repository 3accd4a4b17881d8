// EMPTY TABLE, ENABLE and DISABLE TRIGGER, GRANT and REVOKE, VERIFY,
// REPAIR and OPTIMIZE TABLE, MIGRATE DATABASE, BACKUP and RESTORE DATABASE,
// SET ... STORE TO and SET MIGRATOR TO, COPY, RENAME and DELETE FILE: the
// handlers
// that turn the parsed statement into calls of the current database's or
// the session's operations. The operations run their own checks (state,
// privileges, existence, system objects) and report their status; a
// handler only reads the names off the node and calls the operation for
// them in the statement's order. A failure is logged once under the
// statement's request code (EMPTY TABLE 129, ENABLE 155, DISABLE 156,
// GRANT 80 and 82, REVOKE 81 and 83, VERIFY 119, REPAIR 124, OPTIMIZE 125,
// MIGRATE 54, BACKUP 51, RESTORE 53, SET BACKUPS STORE 52, SET FILES STORE
// 400, SET UPDATES STORE 58, SET MIGRATOR 50, COPY FILE 410, RENAME FILE
// 411, DELETE FILE 412) and propagates. A BACKUP or RESTORE
// that completed writes an Information event under its request code.
//
// Node layouts read here (counted from 0):
//   EMPTY TABLE        0 table, 1 IGNORE CONSTRAINTS marker or nil
//   ENABLE/DISABLE     0 trigger, 1 nil, 2 table
//   GRANT/REVOKE       0 privilege list (ALL PRIVILEGES is one node named
//     privileges       "ALL"), 1 the object's name node (its kind tells a
//                      database, store, table, view, procedure or
//                      function), 2 grantee list
//   GRANT/REVOKE roles 0 role list, 1 user list
//   VERIFY TABLE       0 table, 1 STRUCTURE ONLY marker or nil
//   REPAIR TABLE       0 table, 1 STRUCTURE ONLY, 2 STATISTICS (parsed, not
//                      passed on)
//   OPTIMIZE TABLE     0 table, 1 USING index name or nil
//   MIGRATE DATABASE   0 migrator, 1 USING list (each item: the parameter's
//                      name node as Left, its expression as Right), 2 WITH
//                      DATA marker (nil for WITH NO DATA or none)
//   BACKUP DATABASE    0 database, 1 backup name, 2 store, 3 table list,
//                      4 DESCRIPTION, 5 COMPRESSION (expressions), 6 INCLUDE
//                      CATALOG, 7 ONLY, 8 EXCLUDE PUBLISHED UPDATES markers
//   RESTORE DATABASE   0 database, 1 backup name, 2 store, 3 table list,
//                      4 INCLUDE CATALOG, 5 ONLY, 6 RESET PUBLISHED markers
//   SET ... STORE TO   0 store
//   SET MIGRATOR TO    0 migrator, 1 USING list (parsed, not passed on)
//   COPY FILE          0 file, 1 store, 2 new file name, 3 target store or nil
//   RENAME FILE        0 file, 1 store, 2 new name
//   DELETE FILE        0 file, 1 store
#include <cstdint>
#include <string>
#include <vector>

#include "orxconfig_users.h"
#include "orxconsts.h"
#include "orxerror.h"
#include "orxstring_collate.h"
#include "orxexpr.h"
#include "orxhandlers.h"
#include "orxlocaldb.h"
#include "orxlocaleval.h"
#include "orxlocalsession.h"

namespace halvo {

namespace {

// Object kinds of the privilege operations: the session's for databases and
// stores, the database's for the catalog's objects.
constexpr std::int32_t kConfigDatabase = 0;
constexpr std::int32_t kConfigStore = 1;
constexpr std::int32_t kCatalogTable = 0;
constexpr std::int32_t kCatalogView = 1;
constexpr std::int32_t kCatalogProcedure = 2;
constexpr std::int32_t kCatalogFunction = 3;

TORXExprToken* ItemOf(const TORXExprToken& node, std::int32_t index) {
    return index < node.Count() ? node.Item(index) : nullptr;
}

std::string NameAt(const TORXExprToken& node, std::int32_t index) {
    const TORXExprToken* item = ItemOf(node, index);
    return item != nullptr ? item->Name : std::string();
}

// The names of a list node's items, in order.
std::vector<std::string> NamesOf(const TORXExprToken* list) {
    std::vector<std::string> names;
    if (list == nullptr) return names;
    for (std::int32_t i = 0; i < list->Count(); ++i)
        if (list->Item(i) != nullptr) names.push_back(list->Item(i)->Name);
    return names;
}

void EmptyTable(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    evaluator.StatementDatabase(statement).EmptyTable(NameAt(statement, 0), ItemOf(statement, 1) != nullptr);
}

void SetTriggerEnabled(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement, bool enabled) {
    TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
    const std::string trigger = NameAt(statement, 0);
    const std::string table = NameAt(statement, 2);
    if (enabled)
        db.EnableTrigger(table, trigger);
    else
        db.DisableTrigger(table, trigger);
}

[[noreturn]] void RaiseStatementError(const TORXExprToken& statement, const std::string& reason) {
    throw EORXException(errc::Statement, StatementErrorText(statement.Line, statement.Column, reason));
}

// GRANT or REVOKE privileges: each privilege in order and, for each, the
// grantees in order. A failure ends the statement; the changes made before
// it stay.
void ChangePrivileges(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement, bool revoke) {
    const TORXExprToken* object = ItemOf(statement, 1);
    if (object == nullptr) RaiseStatementError(statement, "The statement names no object");
    const std::vector<std::string> grantees = NamesOf(ItemOf(statement, 2));
    TORXLocalSessionManager& session = evaluator.Session();
    for (const std::string& privilegeName : NamesOf(ItemOf(statement, 0))) {
        const std::int32_t kind = FindPrivilegeKind(privilegeName);
        if (kind < 0) RaiseStatementError(statement, "The privilege " + privilegeName + " does not exist");
        for (const std::string& grantee : grantees) {
            std::int32_t objectKind = 0;
            switch (object->Kind) {
            case tkDatabaseName:
            case tkStoreName:
                objectKind = object->Kind == tkDatabaseName ? kConfigDatabase : kConfigStore;
                if (revoke)
                    session.RevokeConfigPrivilege(grantee, object->Name, kind, objectKind);
                else
                    session.GrantConfigPrivilege(grantee, object->Name, kind, objectKind);
                continue;
            case tkTableName: objectKind = kCatalogTable; break;
            case tkViewName: objectKind = kCatalogView; break;
            case tkProcedure: objectKind = kCatalogProcedure; break;
            case tkFunction: objectKind = kCatalogFunction; break;
            default: RaiseStatementError(statement, "The object " + object->Name + " cannot take privileges");
            }
            TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
            if (revoke)
                db.RevokeObjectPrivilege(grantee, object->Name, kind, objectKind);
            else
                db.GrantObjectPrivilege(grantee, object->Name, kind, objectKind);
        }
    }
}

// GRANT or REVOKE roles: each role in order and, for each, the users in
// order.
void ChangeRoles(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement, bool revoke) {
    const std::vector<std::string> users = NamesOf(ItemOf(statement, 1));
    TORXLocalSessionManager& session = evaluator.Session();
    for (const std::string& role : NamesOf(ItemOf(statement, 0))) {
        for (const std::string& user : users) {
            if (revoke)
                session.RevokeRoleFromUser(user, role);
            else
                session.GrantRoleToUser(user, role);
        }
    }
}

void VerifyTable(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    evaluator.StatementDatabase(statement).VerifyTable(NameAt(statement, 0), ItemOf(statement, 1) != nullptr);
}

void RepairTable(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    evaluator.StatementDatabase(statement).RepairTable(NameAt(statement, 0), ItemOf(statement, 1) != nullptr);
}

void OptimizeTable(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    evaluator.StatementDatabase(statement).OptimizeTable(NameAt(statement, 0), NameAt(statement, 1));
}

// The USING values are evaluated when the module's parameter of that name
// has been found, and assigned to it.
void MigrateDatabase(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    std::vector<TORXLocalDatabaseManager::TMigrateParameter> parameters;
    if (const TORXExprToken* settings = ItemOf(statement, 1)) {
        for (std::int32_t i = 0; i < settings->Count(); ++i) {
            TORXExprToken* setting = settings->Item(i);
            if (setting == nullptr || setting->Left() == nullptr) continue;
            parameters.emplace_back(setting->Left()->Name, [&evaluator, setting](TORXValue& target) {
                const TORXValue* value = evaluator.ClauseValue(setting->Right());
                if (value == nullptr)
                    target.SetNull(true);
                else
                    target.Assign(*value);
            });
        }
    }
    evaluator.StatementDatabase(statement).MigrateDatabase(NameAt(statement, 0), parameters,
                                                           ItemOf(statement, 2) != nullptr);
}

// The log texts' table list: "All Tables" without one.
std::string TablesText(const std::vector<std::string>& tables) {
    if (tables.empty()) return "All Tables";
    std::string text;
    for (const std::string& name : tables) text += (text.empty() ? "" : ", ") + name;
    return text;
}

const char* YesNo(bool value) { return value ? "Yes" : "No"; }

constexpr std::int32_t kInformationEvent = 0;
constexpr std::int32_t kBackupRequest = 51;
constexpr std::int32_t kRestoreRequest = 53;
constexpr std::int32_t kDefaultCompression = 6;

void BackupDatabase(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    const std::string database = NameAt(statement, 0), backup = NameAt(statement, 1), store = NameAt(statement, 2);
    const std::vector<std::string> tables = NamesOf(ItemOf(statement, 3));
    std::string description;
    evaluator.ClauseText(ItemOf(statement, 4), description);
    std::int32_t compression = kDefaultCompression;
    evaluator.ClauseInteger(ItemOf(statement, 5), compression);
    const bool includeCatalog = ItemOf(statement, 6) != nullptr;
    const bool catalogOnly = ItemOf(statement, 7) != nullptr;
    const bool excludePublished = ItemOf(statement, 8) != nullptr;
    TORXLocalSessionManager& session = evaluator.Session();
    if (!session.RunBackupDatabase(database, backup, store, tables, description, compression, includeCatalog,
                                   catalogOnly, !excludePublished))
        return;
    session.WriteLogEvent(
        kInformationEvent, kBackupRequest,
        FormatEngineMessage("Database: %s Backup Name: %s Destination: %s Tables: %s Description: %s Compression: %s "
                            "Catalog Included: %s Published Updates Excluded: %s",
                            {database, backup, store, TablesText(tables), description, std::to_string(compression),
                             YesNo(includeCatalog), YesNo(excludePublished)}),
        0);
}

void RestoreDatabase(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    const std::string database = NameAt(statement, 0), backup = NameAt(statement, 1), store = NameAt(statement, 2);
    const std::vector<std::string> tables = NamesOf(ItemOf(statement, 3));
    const bool includeCatalog = ItemOf(statement, 4) != nullptr;
    const bool catalogOnly = ItemOf(statement, 5) != nullptr;
    const bool resetPublished = ItemOf(statement, 6) != nullptr;
    TORXLocalSessionManager& session = evaluator.Session();
    if (!session.RunRestoreDatabase(database, backup, store, tables, includeCatalog, catalogOnly, resetPublished))
        return;
    session.WriteLogEvent(kInformationEvent, kRestoreRequest,
                          FormatEngineMessage("Database: %s Backup Name: %s Destination: %s Tables: %s "
                                              "Catalog Included: %s Published Tables Reset: %s",
                                              {database, backup, store, TablesText(tables), YesNo(includeCatalog),
                                               YesNo(resetPublished)}),
                          0);
}

// ---- publishing and update files ----

constexpr std::int32_t kSaveUpdatesRequest = 57;
constexpr std::int32_t kLoadUpdatesRequest = 59;
constexpr std::int32_t kPublishRequest = 55;
constexpr std::int32_t kUnpublishRequest = 56;

void SaveUpdates(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    const std::string database = NameAt(statement, 0), updates = NameAt(statement, 1), store = NameAt(statement, 2);
    const std::vector<std::string> tables = NamesOf(ItemOf(statement, 3));
    std::string description;
    evaluator.ClauseText(ItemOf(statement, 4), description);
    std::int32_t compression = kDefaultCompression;
    evaluator.ClauseInteger(ItemOf(statement, 5), compression);
    const bool ifNotEmpty = ItemOf(statement, 6) != nullptr;
    TORXLocalSessionManager& session = evaluator.Session();
    if (!session.RunSaveUpdates(database, updates, store, tables, description, compression, ifNotEmpty)) return;
    session.WriteLogEvent(kInformationEvent, kSaveUpdatesRequest,
                          FormatEngineMessage("Database: %s Updates Name: %s Destination: %s Tables: %s "
                                              "Description: %s Compression: %s",
                                              {database, updates, store, TablesText(tables), description,
                                               std::to_string(compression)}),
                          0);
}

void LoadUpdates(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    const std::string database = NameAt(statement, 0), updates = NameAt(statement, 1), store = NameAt(statement, 2);
    const std::vector<std::string> tables = NamesOf(ItemOf(statement, 3));
    const bool ignoreMissing = ItemOf(statement, 4) != nullptr;
    TORXLocalSessionManager& session = evaluator.Session();
    if (!session.RunLoadUpdates(database, updates, store, ignoreMissing, tables)) return;
    session.WriteLogEvent(kInformationEvent, kLoadUpdatesRequest,
                          FormatEngineMessage("Database: %s Updates Name: %s Destination: %s Tables: %s",
                                              {database, updates, store, TablesText(tables)}),
                          0);
}

// BY COLUMN or BY ROW is an item of its own, with or without TABLES.
void PublishDatabase(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    const std::string database = NameAt(statement, 0);
    const std::vector<std::string> tables = NamesOf(ItemOf(statement, 1));
    const TORXExprToken* by = ItemOf(statement, 2);
    const std::int32_t mode = by != nullptr ? by->Option : 0;
    TORXLocalSessionManager& session = evaluator.Session();
    if (!session.RunPublishDatabase(database, tables, mode)) return;
    session.WriteLogEvent(kInformationEvent, kPublishRequest,
                          FormatEngineMessage("Database: %s Tables: %s", {database, TablesText(tables)}), 0);
}

void UnpublishDatabase(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    const std::string database = NameAt(statement, 0);
    const std::vector<std::string> tables = NamesOf(ItemOf(statement, 1));
    TORXLocalSessionManager& session = evaluator.Session();
    if (!session.RunUnpublishDatabase(database, tables)) return;
    session.WriteLogEvent(kInformationEvent, kUnpublishRequest,
                          FormatEngineMessage("Database: %s Tables: %s", {database, TablesText(tables)}), 0);
}

// ---- files in stores and the session's settings ----

void CopyFile(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    evaluator.Session().CopyStoreFile(NameAt(statement, 1), NameAt(statement, 0), NameAt(statement, 3),
                                      NameAt(statement, 2));
}

void RenameFile(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    evaluator.Session().RenameStoreFile(NameAt(statement, 1), NameAt(statement, 0), NameAt(statement, 2));
}

void DeleteFile(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement) {
    evaluator.Session().DeleteStoreFile(NameAt(statement, 1), NameAt(statement, 0));
}

}  // namespace

void TORXLocalSessionEvaluator::RegisterAdminHandlers() {
    using T = TORXStatementHandlers::TObjectTable;
    RegisterStatement(stEmptyTable, EmptyTable);
    RegisterDefinition(T::Enable, okTrigger, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        SetTriggerEnabled(e, s, true);
    });
    RegisterDefinition(T::Disable, okTrigger, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        SetTriggerEnabled(e, s, false);
    });
    RegisterStatement(stGrantPrivileges, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        ChangePrivileges(e, s, false);
    });
    RegisterStatement(stGrantRoles, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) { ChangeRoles(e, s, false); });
    RegisterStatement(stRevokePrivileges, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        ChangePrivileges(e, s, true);
    });
    RegisterStatement(stRevokeRoles, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) { ChangeRoles(e, s, true); });
    RegisterStatement(stVerifyTable, VerifyTable);
    RegisterStatement(stRepairTable, RepairTable);
    RegisterStatement(stOptimizeTable, OptimizeTable);
    RegisterStatement(stMigrateDatabase, MigrateDatabase);
    RegisterStatement(stBackupDatabase, BackupDatabase);
    RegisterStatement(stRestoreDatabase, RestoreDatabase);
    RegisterStatement(stSaveUpdates, SaveUpdates);
    RegisterStatement(stLoadUpdates, LoadUpdates);
    RegisterStatement(stPublishDatabase, PublishDatabase);
    RegisterStatement(stUnpublishDatabase, UnpublishDatabase);
    RegisterStatement(stCopyFile, CopyFile);
    RegisterStatement(stRenameFile, RenameFile);
    RegisterStatement(stDeleteFile, DeleteFile);
    RegisterStatement(stSetBackupsStore, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        e.Session().SetBackupsStore(NameAt(s, 0));
    });
    RegisterStatement(stSetUpdatesStore, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        e.Session().SetUpdatesStore(NameAt(s, 0));
    });
    RegisterStatement(stSetFilesStore, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        e.Session().SetFilesStore(NameAt(s, 0));
    });
    // The session that runs it resets its own statistics; the number it
    // carries names no other session.
    RegisterStatement(stResetSessionStatistics,
                      [](TORXLocalSessionEvaluator& e, TORXExprToken&) { e.Session().ResetStatistics(); });
    // The USING list is parsed; only the migrator's name is kept.
    RegisterStatement(stSetMigrator, [](TORXLocalSessionEvaluator& e, TORXExprToken& s) {
        e.Session().SetMigrator(NameAt(s, 0));
    });
}

}  // namespace halvo
