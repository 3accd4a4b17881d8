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
#include "orxlogmgr.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxconfig_users.h"
#include "orxconfigmgr.h"
#include "orxcursor.h"
#include "orxerror.h"
#include "orxfirsterror.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxreadscope.h"
#include "orxschemamgr.h"
#include "orxsessionservices.h"
#include "orxstmtmgr.h"
#include "orxstring_text.h"
#include "orxtablejournal.h"
#include "orxtablemgr.h"

namespace halvo {

namespace {

// The request code a verification's findings are logged under.
constexpr std::int32_t kVerifyTableRequest = 119;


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

TORXBaseTable& TORXLocalDatabaseManager::FindMaintainedTable(const char* pattern, const std::string& tableName,
                                                             const std::function<void(TORXBaseTable&)>& found) {
    TORXBaseTable& table = FindDefinedTable(tableName);
    if (found) found(table);
    session_.CheckUserPrivilege(entry_, pkMaintain, FormatEngineMessage(pattern, {table.Name()}));
    CheckNotSystemObject(table);
    return table;
}

void TORXLocalDatabaseManager::VerifyTable(const std::string& tableName, bool structureOnly) {
    VerifyOrRepair(tableName, false, structureOnly);
}

void TORXLocalDatabaseManager::RepairTable(const std::string& tableName, bool structureOnly) {
    VerifyOrRepair(tableName, true, structureOnly);
}

void TORXLocalDatabaseManager::VerifyOrRepair(const std::string& tableName, bool repair, bool structureOnly) {
    CheckDefinitionState(FormatEngineMessage("VERIFY TABLE %s", {tableName}), true);
    TORXReadScope read(*catalogManager_);
    TORXBaseTable& table = FindMaintainedTable("VERIFY TABLE %s", tableName);
    // A repair marks the table from before the open until after the close,
    // whatever happens in between.
    if (repair) table.SetRepairing();
    try {
        auto& manager = static_cast<TORXTableManager&>(
            tableManagers_->OpenManager(table, repair ? ltExclusive : ltShared));
        bool completed = false;
        try {
            session_.ReportVerifyStatus(kStatusStarted, table, "");
            TORXProgressOperation progress(session_);
            // The check reads the files as they are now, under the Read lock.
            try {
                manager.RefreshIfChanged(false);
                if (!table.HoldsLock(ltRead)) manager.Lock(ltRead);
                completed = manager.VerifyTable(repair, structureOnly);
                // Files of tables the catalog does not list (one restored
                // from its backup copy lacks the newest) are reported too.
                if (completed)
                    for (const std::string& file : OrphanedTableFiles())
                        session_.WriteLogEvent(
                            lgWarning, kVerifyTableRequest,
                            FormatEngineMessage("Verification error for the database %s - the file %s belongs to "
                                                "no table of its catalog",
                                                {entry_.Name(), file}),
                            0);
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
    } catch (...) {
        if (repair) table.ClearRepairing();
        throw;
    }
    if (repair) table.ClearRepairing();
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
    CheckDefinitionState(FormatEngineMessage("OPTIMIZE TABLE %s", {tableName}), true);
    TORXReadScope read(*catalogManager_);
    std::int32_t index = -1;
    TORXBaseTable& table = FindMaintainedTable("OPTIMIZE TABLE %s", tableName, [&](TORXBaseTable& found) {
        index = indexName.empty()
                    ? PrimaryKeyIndex(found)
                    : static_cast<TORXIndex*>(found.Indexes().FindByName(indexName, true))->ListIndex();
    });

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

bool TORXLocalDatabaseManager::MigrateRows(TORXMigrator& migrator, const std::string& tableName) {
    auto& manager = static_cast<TORXTableManager&>(tableManagers_->OpenManager(*lastTableCreated_, ltShared));
    bool completed = true;
    try {
        TORXProgressOperation progress(session_);
        // One write bracket: the INSERT statements' rows reach the disk at
        // every row-buffer count and at its end.
        manager.BeginWrite();
        try {
            std::int32_t count = 0;
            migrator.GetRowsToInsert(tableName, count);
            const std::int32_t flushEvery = std::max<std::int32_t>(1, manager.GetRowBufferCount());
            for (std::int32_t row = 1; row <= count && completed; ++row) {
                const std::string insert = migrator.GetInsertStatement(tableName);
                if (insert.empty()) break;
                ExecuteStatementText(insert);
                if (row % flushEvery == 0) manager.FlushWrite();
                completed = session_.UpdateProgress(Percent(row, count));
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
    return completed;
}

void TORXLocalDatabaseManager::MigrateDatabase(const std::string& migratorName,
                                               const std::vector<TMigrateParameter>& parameters, bool withData) {
    CheckDefinitionState(FormatEngineMessage("MIGRATE FROM %s", {migratorName}), true);
    session_.ReportMigrateStatus(kStatusStarted, entry_);
    bool aborted = false;
    // Runs the module's statement for each name of a list it gives.
    auto runEach = [this](const std::function<void(TORXStringsList&)>& list,
                          const std::function<std::string(const std::string&)>& statementFor) {
        TORXStringsList names;
        list(names);
        for (std::int32_t i = 0; i < names.Count(); ++i) ExecuteStatementText(statementFor(names.Get(i)));
    };
    try {
        TORXMigrator* migrator = nullptr;
        {
            TORXReadScope read(session_.ConfigManager());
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
                if (withData && lastTableCreated_ != nullptr) aborted = !MigrateRows(*migrator, name);
                if (aborted) break;
                // The table's indexes, then its triggers.
                runEach([&](TORXStringsList& names) { migrator->GetIndexNames(name, names); },
                        [&](const std::string& index) { return migrator->GetCreateIndexStatement(name, index); });
                runEach([&](TORXStringsList& names) { migrator->GetTriggerNames(name, names); },
                        [&](const std::string& trigger) { return migrator->GetCreateTriggerStatement(name, trigger); });
            }
            if (!aborted) {
                runEach([&](TORXStringsList& names) { migrator->GetViewNames(names); },
                        [&](const std::string& view) { return migrator->GetCreateViewStatement(view); });
                runEach([&](TORXStringsList& names) { migrator->GetFunctionNames(names); },
                        [&](const std::string& function) { return migrator->GetCreateFunctionStatement(function); });
                runEach([&](TORXStringsList& names) { migrator->GetProcedureNames(names); },
                        [&](const std::string& procedure) { return migrator->GetCreateProcedureStatement(procedure); });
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
