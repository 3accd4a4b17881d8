// VERIFY TABLE, REPAIR TABLE, OPTIMIZE TABLE and MIGRATE DATABASE on the
// local database: the checks, locks, order of steps, file replacement and
// status reports around the table manager's passes (engine/storage
// maintenance) and the migrator module's statements.
//
// OPTIMIZE never writes the table's own files: the rows go in index order
// into a working copy with files of its own, which the table's journal then
// swaps in (the table's files become ".Old" copies). The table stays
// Exclusive, with its Transaction lock, until the swap is committed or
// rolled back; only the files are closed for the renames, so no other
// session can open the table and write into files that are about to be
// replaced.
//
// MIGRATE runs each statement the module gives through the ordinary
// statement path of this database, so every object gets the checks and
// reports of a statement typed by the user.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "orxconfig_catalog.h"
#include "orxconfig_constraint.h"
#include "orxconfig_database.h"
#include "orxconfig_index.h"
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxconfig_users.h"
#include "orxconfigmgr.h"
#include "orxcursor.h"
#include "orxerror.h"
#include "orxfirsterror.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxschemamgr.h"
#include "orxsessionservices.h"
#include "orxstmtmgr.h"
#include "orxstring_text.h"
#include "orxtablejournal.h"
#include "orxtablemgr.h"

namespace halvo {

namespace {

// Holds a read of a catalog or configuration file for a scope.
template <class TManager>
class TReadScope {
public:
    explicit TReadScope(TManager& manager) : manager_(manager) { manager_.StartRead(); }
    ~TReadScope() {
        try {
            manager_.FinishRead();
        } catch (...) {
            // The scope's own outcome is the one the caller sees.
        }
    }
    TReadScope(const TReadScope&) = delete;
    TReadScope& operator=(const TReadScope&) = delete;

private:
    TManager& manager_;
};

std::int32_t Percent(std::int64_t done, std::int64_t total) {
    if (total <= 0) return 100;
    const std::int64_t percent = done * 100 / total;
    return static_cast<std::int32_t>(percent > 100 ? 100 : percent);
}

// The number of the table's primary-key index in its index file.
std::int32_t PrimaryKeyIndex(TORXBaseTable& table) {
    const std::int32_t index = table.Indexes().IndexOfType(itPrimaryKey);
    if (index < 0)
        RaiseEngineError(errc::DoesNotExist,
                         FormatEngineMessage("The primary key index of the table %s does not exist", {table.Name()}));
    return index;
}

}  // namespace

// ---------------------------------------------------------------------------
// VERIFY and REPAIR

void TORXLocalDatabaseManager::VerifyTable(const std::string& tableName, bool structureOnly) {
    const std::string statement = FormatEngineMessage("VERIFY TABLE %s", {tableName});
    session_.CheckLoggedIn(statement);
    CheckOpen(statement);
    CheckNotReadOnly(statement);
    CheckNoTransaction(statement);
    TReadScope read(*catalogManager_);
    TORXBaseTable& table = FindDefinedTable(tableName);
    session_.CheckUserPrivilege(entry_, pkMaintain, FormatEngineMessage("VERIFY TABLE %s", {table.Name()}));
    CheckNotSystemObject(table);
    auto& manager = static_cast<TORXTableManager&>(tableManagers_->OpenManager(table, ltShared));
    bool completed = false;
    try {
        session_.ReportVerifyStatus(kStatusStarted, table, "");
        TORXProgressOperation progress(session_);
        // The check reads the files as they are now, under the Read lock.
        try {
            manager.RefreshIfChanged(false);
            if (!table.HoldsLock(ltRead)) manager.Lock(ltRead);
            completed = manager.VerifyTable(false, structureOnly);
        } catch (...) {
            if (table.HoldsLock(ltRead)) Quietly([&] { manager.Unlock(ltRead); });
            throw;
        }
        if (table.HoldsLock(ltRead)) manager.Unlock(ltRead);
        progress.End();
    } catch (...) {
        Quietly([&] { session_.ReportVerifyStatus(kStatusFailed, table, ""); });
        Quietly([&] { manager.Close(false, true); });
        throw;
    }
    session_.ReportVerifyStatus(completed ? kStatusDone : kStatusFailed, table, "");
    manager.Close(false, true);
}

void TORXLocalDatabaseManager::RepairTable(const std::string& tableName, bool structureOnly) {
    const std::string statement = FormatEngineMessage("VERIFY TABLE %s", {tableName});
    session_.CheckLoggedIn(statement);
    CheckOpen(statement);
    CheckNotReadOnly(statement);
    CheckNoTransaction(statement);
    TReadScope read(*catalogManager_);
    TORXBaseTable& table = FindDefinedTable(tableName);
    session_.CheckUserPrivilege(entry_, pkMaintain, FormatEngineMessage("VERIFY TABLE %s", {table.Name()}));
    CheckNotSystemObject(table);
    // Under repair from before the open until after the close, whatever
    // happens in between.
    table.SetRepairing();
    bool completed = false;
    try {
        auto& manager = OpenExclusive(table);
        try {
            session_.ReportVerifyStatus(kStatusStarted, table, "");
            TORXProgressOperation progress(session_);
            completed = manager.VerifyTable(true, structureOnly);
            progress.End();
        } catch (...) {
            Quietly([&] { session_.ReportVerifyStatus(kStatusFailed, table, ""); });
            Quietly([&] { manager.Close(false, true); });
            throw;
        }
        session_.ReportVerifyStatus(completed ? kStatusDone : kStatusFailed, table, "");
        manager.Close(false, true);
    } catch (...) {
        table.ClearRepairing();
        throw;
    }
    table.ClearRepairing();
}

// ---------------------------------------------------------------------------
// OPTIMIZE

void TORXLocalDatabaseManager::SwapInWorkingFiles(TORXTableManager& manager, TORXTableManager& copy) {
    if (manager.Journal() != nullptr) {
        // The journal renames the table's files to ".Old" and the copy's to
        // the table's names; a failure on the way puts them back. The table
        // stays Exclusive with its Transaction lock until the swap is
        // committed or rolled back.
        try {
            manager.ReplaceFiles(copy, true, true, true, true);
            manager.CommitMaintenance();
        } catch (...) {
            TORXTableJournal* journal = manager.Journal();
            if (journal != nullptr && journal->Awaiting() != TORXTableJournal::TAwaiting::None)
                Quietly([&] { manager.RollbackMaintenance(); });
            throw;
        }
        return;
    }
    // A table without a journal (temporary or in memory) is this session's
    // alone: both are closed, the table's files become old copies and the
    // copy's take their names; a failure puts the old ones back.
    copy.FlushFiles(true);
    copy.ForceClose();
    manager.ForceClose();
    manager.SaveOldCopies(true, true, true, true, true);
    try {
        copy.RenameFiles(manager.FilesName(), true, true, true, true);
    } catch (...) {
        Quietly([&] { manager.RestoreOldCopies(true, true, true, true, true); });
        throw;
    }
}

void TORXLocalDatabaseManager::OptimizeTable(const std::string& tableName, const std::string& indexName) {
    const std::string statement = FormatEngineMessage("OPTIMIZE TABLE %s", {tableName});
    session_.CheckLoggedIn(statement);
    CheckOpen(statement);
    CheckNotReadOnly(statement);
    CheckNoTransaction(statement);
    TReadScope read(*catalogManager_);
    TORXBaseTable& table = FindDefinedTable(tableName);
    const std::int32_t index =
        indexName.empty() ? PrimaryKeyIndex(table)
                          : static_cast<TORXIndex*>(table.Indexes().FindByName(indexName, true))->ListIndex();
    session_.CheckUserPrivilege(entry_, pkMaintain, FormatEngineMessage("OPTIMIZE TABLE %s", {table.Name()}));
    CheckNotSystemObject(table);

    TORXBaseTable* working = CreateWorkingCopy(table);
    TORXTableManager* manager = nullptr;
    TORXTableManager* copy = nullptr;
    bool reported = false;
    // Every step of the end runs; the first failure goes on.
    auto finish = [&](TORXFirstError& errors) {
        if (copy != nullptr) errors.Run([&] { copy->ForceClose(); });
        if (manager != nullptr) {
            if (manager->BaseTable().HoldsLock(ltTransaction))
                errors.Run([&] { manager->Unlock(ltTransaction); });
            errors.Run([&] { CloseAfterChange(*manager); });
        }
        // The copy's manager goes with the working definition and takes
        // whatever lies under the working name with it.
        errors.Run([&] { DiscardTableDefinition(working); });
    };
    try {
        manager = &OpenExclusive(table);
        manager->Lock(ltTransaction);
        copy = &OpenExclusive(*working);
        session_.ReportOptimizeStatus(kStatusStarted, table);
        reported = true;
        TORXProgressOperation progress(session_);
        const bool completed = manager->OptimizeTable(*copy, index);
        progress.End();
        if (completed) {
            SwapInWorkingFiles(*manager, *copy);
            catalog_->ClearAllDependents();
        }
        TORXFirstError errors;
        finish(errors);
        errors.Rethrow();
        session_.ReportOptimizeStatus(completed ? kStatusDone : kStatusFailed, table);
    } catch (...) {
        TORXFirstError errors;
        finish(errors);
        if (reported) Quietly([&] { session_.ReportOptimizeStatus(kStatusFailed, table); });
        throw;
    }
}

// ---------------------------------------------------------------------------
// MIGRATE

void TORXLocalDatabaseManager::ExecuteStatementText(const std::string& sql) {
    TORXStatementManager* statement = PrepareStatement(sql);
    try {
        std::unique_ptr<TORXCursor> cursor(statement->Execute());
    } catch (...) {
        Quietly([&] { FreeStatement(statement); });
        throw;
    }
    FreeStatement(statement);
}

void TORXLocalDatabaseManager::MigrateDatabase(const std::string& migratorName,
                                               const std::vector<TMigrateParameter>& parameters, bool withData) {
    const std::string statement = FormatEngineMessage("MIGRATE FROM %s", {migratorName});
    session_.CheckLoggedIn(statement);
    CheckOpen(statement);
    CheckNotReadOnly(statement);
    CheckNoTransaction(statement);
    session_.ReportMigrateStatus(kStatusStarted, entry_);
    bool aborted = false;
    try {
        TORXMigrator* migrator = nullptr;
        {
            TReadScope read(session_.ConfigManager());
            migrator = static_cast<TORXMigrator*>(session_.Config().Migrators().FindByName(migratorName, true));
        }
        migrator->Open();
        try {
            // The given parameters, each one the module offers.
            migrator->ReadParams();
            for (const auto& [name, assign] : parameters) assign(migrator->Params().FindParam(name));
            migrator->WriteParams();

            TORXStringsList tables;
            migrator->GetTableNames(tables);
            for (std::int32_t t = 0; t < tables.Count() && !aborted; ++t) {
                const std::string& name = tables.Get(t);
                lastTableCreated_ = nullptr;
                ExecuteStatementText(migrator->GetCreateTableStatement(name));
                if (withData && lastTableCreated_ != nullptr) {
                    auto& manager =
                        static_cast<TORXTableManager&>(tableManagers_->OpenManager(*lastTableCreated_, ltShared));
                    try {
                        TORXProgressOperation progress(session_);
                        manager.BeginWrite();
                        try {
                            std::int32_t count = 0;
                            migrator->GetRowsToInsert(name, count);
                            const std::int32_t flushEvery = std::max<std::int32_t>(1, manager.GetRowBufferCount());
                            for (std::int32_t row = 1; row <= count; ++row) {
                                const std::string insert = migrator->GetInsertStatement(name);
                                if (insert.empty()) break;
                                ExecuteStatementText(insert);
                                if (row % flushEvery == 0) manager.FlushWrite();
                                if (!session_.UpdateProgress(Percent(row, count))) {
                                    aborted = true;
                                    break;
                                }
                            }
                        } catch (...) {
                            Quietly([&] { manager.CancelWrite(); });
                            throw;
                        }
                        manager.EndWrite();
                        progress.End();
                    } catch (...) {
                        Quietly([&] { manager.Close(false, true); });
                        throw;
                    }
                    manager.Close(false, true);
                }
                if (aborted) break;
                TORXStringsList indexes;
                migrator->GetIndexNames(name, indexes);
                for (std::int32_t i = 0; i < indexes.Count(); ++i)
                    ExecuteStatementText(migrator->GetCreateIndexStatement(name, indexes.Get(i)));
                TORXStringsList triggers;
                migrator->GetTriggerNames(name, triggers);
                for (std::int32_t i = 0; i < triggers.Count(); ++i)
                    ExecuteStatementText(migrator->GetCreateTriggerStatement(name, triggers.Get(i)));
            }
            if (!aborted) {
                TORXStringsList names;
                migrator->GetViewNames(names);
                for (std::int32_t i = 0; i < names.Count(); ++i)
                    ExecuteStatementText(migrator->GetCreateViewStatement(names.Get(i)));
                names = TORXStringsList();
                migrator->GetFunctionNames(names);
                for (std::int32_t i = 0; i < names.Count(); ++i)
                    ExecuteStatementText(migrator->GetCreateFunctionStatement(names.Get(i)));
                names = TORXStringsList();
                migrator->GetProcedureNames(names);
                for (std::int32_t i = 0; i < names.Count(); ++i)
                    ExecuteStatementText(migrator->GetCreateProcedureStatement(names.Get(i)));
            }
        } catch (...) {
            Quietly([&] { migrator->Close(); });
            throw;
        }
        migrator->Close();
    } catch (...) {
        Quietly([&] { session_.ReportMigrateStatus(kStatusFailed, entry_); });
        throw;
    }
    session_.ReportMigrateStatus(aborted ? kStatusFailed : kStatusDone, entry_);
}

}  // namespace halvo
