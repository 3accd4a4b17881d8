// The local database: open and close, state checks, tables and prepares
// (orxlocaldb_txn.cpp has the transactions).
#include "orxlocaldb.h"

#include <algorithm>
#include <exception>

#include "orxconfig_catalog.h"
#include "orxconfig_database.h"
#include "orxconfig_root.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_stream.h"
#include "orxconfig_table.h"
#include "orxconfig_view.h"
#include "orxcursor.h"
#include "orxdblockmgr.h"
#include "orxenv.h"
#include "orxerror.h"
#include "orxfirsterror.h"
#include "orxfilemgr.h"
#include "orxlocal_eval.h"
#include "orxlocal_procmgr.h"
#include "orxlocal_scriptmgr.h"
#include "orxlocal_stmtmgr.h"
#include "orxlocalsession.h"
#include "orxschemamgr.h"
#include "orxviewmgr.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"
#include "orxvtablemgr.h"

namespace halvo {

namespace {

// Puts the value in place of the first "%s"; "OPEN TABLE %s" with Customer becomes "OPEN TABLE
// Customer". The value itself is not searched, so a "%s" inside SQL text stays as it is.
std::string Fill(const std::string& pattern, const std::string& value) {
    const auto at = pattern.find("%s");
    if (at == std::string::npos) return pattern;
    return pattern.substr(0, at) + value + pattern.substr(at + 2);
}

}  // namespace

TORXLocalDatabaseManager::TORXLocalDatabaseManager(TORXDatabaseContainer& database, bool createInformationTables,
                                                   TORXLocalSessionManager& session, TORXFileManager& fileManager)
    : TORXDatabaseManager(session),
      session_(session),
      entry_(database),
      catalog_(std::make_unique<TORXCatalog>(&session.Config())),
      createInformationTables_(createInformationTables),
      fileManager_(fileManager) {
    const TORXEngineManagerSettings& settings = session.SessionSettings();
    // The catalog takes its name and its system and temporary marks from the configuration entry,
    // and the entry points back to it. The entry does not own the catalog, so the destructor has
    // to clear that pointer.
    catalog_->SetParent(&entry_);
    catalog_->SetCatalogName(entry_.Name());
    catalog_->SetSystem(entry_.System());
    catalog_->SetTemporary(entry_.Temporary());
    entry_.SetCatalog(catalog_.get());
    lockManager_ = std::make_unique<TORXDatabaseLockManager>(catalog_.get(), *this, fileManager_);
    lockManager_->SetLockFileName(settings.CatalogName() + settings.LockExtension());
    // The session slot comes from the configuration's lock manager, except when the configuration
    // is in memory and the session's own configuration is not.
    if (!settings.ConfigMemory() || settings.SessionConfigMemory())
        lockManager_->SetSessionSlot(session.ConfigLockManager().GetSessionSlot());
    catalogManager_ = std::make_unique<TORXCatalogManager>(*catalog_, *this, fileManager_, *lockManager_);
    const std::string fileName = settings.CatalogName() + settings.CatalogExtension();
    catalogManager_->SetFileName(fileName);
    // The backup name adds the old-copy extension to the complete file name instead of replacing
    // its extension: with ".cat" and ".old", "main.cat" is backed up as "main.cat.old".
    catalogManager_->SetBackupFileName(fileName + settings.OldCopyExtension());
    // The catalog carries the engine's catalog version when it is written.
    catalogManager_->OnBeforeSave = [this](TORXLockableConfigObject&) {
        if (catalog_->Version() != kEngineFormatVersion) catalog_->SetVersion(kEngineFormatVersion);
    };
    // filled tables S3: the information tables follow every load and write of
    // the catalog.
    catalogManager_->OnAfterLoadOrSave = [this](TORXLockableConfigObject&) { InvalidateInformationTables(); };
    // The restored catalog may lack the newest tables: their files on disk
    // are named with the Warning.
    catalogManager_->OnRestoredFromBackup = [this](const std::string& file, std::int64_t size,
                                                   std::int64_t backupTime, const std::string& keptAs) {
        // Two orphaned files A and B give "the tables of the files A, B". Without any, the text
        // stays empty and the report names no tables.
        std::string missing;
        for (const std::string& name : OrphanedTableFiles()) missing += (missing.empty() ? "" : ", ") + name;
        if (!missing.empty()) missing = "the tables of the files " + missing;
        session_.ReportRestoredFromBackup(file, size, backupTime, keptAs, missing);
    };
    // The session's own objects change no catalog file: their tables are
    // marked alone.
    catalog_->SetOnDerivedTableCreated([this](TORXConfigObject&) { InvalidateInformationTable("TemporaryViews"); });
    catalog_->SetOnDerivedTableReleased([this](TORXConfigObject& view) { ReleaseDerivedTableView(view); });
    catalogManager_->InitializeHeader();
    // These receive *this, so they are made last, when the lock and catalog managers behind its
    // accessors exist.
    tableManagers_ = std::make_unique<TORXTableManagers>(*this);
    viewManagers_ = std::make_unique<TORXViewManagers>(*this);
    routineManagers_ = std::make_unique<TORXRoutineManagers>(*this);
}

TORXLocalDatabaseManager::~TORXLocalDatabaseManager() {
    try {
        Close(true);
    } catch (...) {
    }
    try {
        // Close returns at once when the database is not open, so prepared objects still held are
        // released separately. Each step has its own handler because an exception must not leave a
        // destructor or skip the frees below.
        ReleaseObjects();
    } catch (...) {
    }
    // The object managers go before the catalog manager and the lock manager, the reverse of the
    // order in which the constructor made them.
    routineManagers_->FreeManagers();
    viewManagers_->FreeManagers();
    tableManagers_->FreeManagers();
    catalogManager_.reset();
    lockManager_.reset();
    // The entry may meanwhile point to the catalog of another manager, so it is cleared only if it
    // still refers to this one.
    if (entry_.Catalog() == catalog_.get()) entry_.SetCatalog(nullptr);
}

std::string TORXLocalDatabaseManager::TypeName() const { return entry_.GetTypeName(); }
std::string TORXLocalDatabaseManager::Name() const { return entry_.Name(); }

// ---------------------------------------------------------------------------
// State checks

void TORXLocalDatabaseManager::RaiseNotOpen(const std::string& statement) {
    // The statement text becomes part of the message, and the callers here pass such exceptions to
    // LogException, so passwords in it are masked first.
    RaiseEngineError(402, "The " + TypeName() + " " + Name() + " must be open in order to perform this operation (" +
                              MaskPasswords(statement) + ")");
}

void TORXLocalDatabaseManager::RaiseReadOnly(const std::string& statement) {
    RaiseEngineError(403, "The " + TypeName() + " " + Name() + " is read-only and this operation cannot be performed (" +
                              MaskPasswords(statement) + ")");
}

void TORXLocalDatabaseManager::RaisePathNotFound(const std::string& path) {
    RaiseEngineError(401, "The path specified for the " + TypeName() + " " + Name() + " does not exist (" + path + ")");
}

void TORXLocalDatabaseManager::RaiseTransactionError(const std::string& text) {
    RaiseEngineError(404, "Transaction error: " + text);
}

void TORXLocalDatabaseManager::RaiseInTransaction(const std::string& statement) {
    const std::string text = ("This operation cannot be performed while the " + TypeName() + " " + Name() +
                          " has an active transaction (" + MaskPasswords(statement) + ")");
    RaiseTransactionError(text);
    RaiseEngineError(404, "Transaction error: " + text);
}

void TORXLocalDatabaseManager::RaiseNotInTransaction(const std::string& statement) {
    const std::string text = ("This operation cannot be performed without an active transaction on the " + TypeName() +
                          " " + Name() + " (" + MaskPasswords(statement) + ")");
    RaiseTransactionError(text);
    RaiseEngineError(404, "Transaction error: " + text);
}

void TORXLocalDatabaseManager::CheckOpen(const std::string& statement) {
    if (!Opened()) RaiseNotOpen(statement);
}

void TORXLocalDatabaseManager::CheckNotReadOnly(const std::string& statement) {
    if (entry_.ReadOnly()) RaiseReadOnly(statement);
}

void TORXLocalDatabaseManager::CheckNoTransaction(const std::string& statement) {
    if (InTransaction()) RaiseInTransaction(statement);
}

void TORXLocalDatabaseManager::CheckInTransaction(const std::string& statement) {
    if (!InTransaction()) RaiseNotInTransaction(statement);
}

// ---------------------------------------------------------------------------
// Paths and services

std::string TORXLocalDatabaseManager::GetDatabasePath() {
    std::string path = entry_.Path();
    // Empty paths, absolute paths and in-memory paths are used as they stand. Only a relative path
    // on disk is placed under the configuration path: "sales" with "/data" gives "/data/sales".
    if (path.empty() || path[0] == '/' || fileManager_.IsInMemory()) return path;
    std::string base = session_.SessionSettings().ConfigPath();
    if (!base.empty() && base.back() != '/') base += '/';
    return base + path;
}

TORXEngineSessionManager& TORXLocalDatabaseManager::EngineSession() { return session_; }
TORXLockManager& TORXLocalDatabaseManager::LockManager() { return *lockManager_; }
TORXSchemaObjectManagers& TORXLocalDatabaseManager::TableManagers() { return *tableManagers_; }
TORXSchemaObjectManagers& TORXLocalDatabaseManager::ViewManagers() { return *viewManagers_; }
TORXSchemaObjectManagers& TORXLocalDatabaseManager::RoutineManagers() { return *routineManagers_; }
TORXTableManagers& TORXLocalDatabaseManager::Tables() { return static_cast<TORXTableManagers&>(*tableManagers_); }
TORXSessionServices& TORXLocalDatabaseManager::Session() { return session_; }
TORXStorageEvaluator& TORXLocalDatabaseManager::Evaluator() { return session_.Evaluator(); }
TORXExecutionFactory& TORXLocalDatabaseManager::ExecutionFactory() { return session_.ExecutionFactory(); }
const TORXEngineManagerSettings& TORXLocalDatabaseManager::EngineSettings() { return session_.SessionSettings(); }

// The answer comes from the state bits of the configuration entry, not from a flag of this
// manager.
bool TORXLocalDatabaseManager::InTransaction() { return (entry_.StateBits() & sbInTransaction) != 0; }

// The Default schema, also meant by an empty name, uses the database's own files, while the
// Information schema uses a file manager of the engine. Other names give null, for which
// SchemaFileManager falls back to the database's files.
TORXFileManager* TORXLocalDatabaseManager::GetSchemaFileManager(const std::string& schemaName) {
    if (schemaName.empty() || SameTextNoCase(schemaName, "Default")) return &fileManager_;
    if (SameTextNoCase(schemaName, "Information"))
        return &session_.Engine().GetFileManager(true, false);
    return nullptr;
}

TORXFileManager& TORXLocalDatabaseManager::SchemaFileManager(TORXSchema& schema) {
    TORXFileManager* files = GetSchemaFileManager(schema.Name());
    return files != nullptr ? *files : fileManager_;
}

std::string TORXLocalDatabaseManager::SchemaFolder(TORXSchema&) {
    std::string path = GetDatabasePath();
    // The folder ends in a separator so that file names can simply be appended. Either kind counts
    // as present; a missing one is a backslash in memory and a slash on disk. An empty path stays
    // empty, and all schemas share the one folder.
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += fileManager_.IsInMemory() ? '\\' : '/';
    return path;
}

TORXSchema& TORXLocalDatabaseManager::FindSchema(const std::string& schemaName) {
    if (schemaName.empty()) return *catalog_->DefaultSchema();
    return *static_cast<TORXSchema*>(catalog_->Schemas().FindByName(schemaName, true));
}

// ---------------------------------------------------------------------------
// Open and close (database D1)

void TORXLocalDatabaseManager::EnsureFolder() {
    const std::string path = GetDatabasePath();
    // In-memory files need no folder, and an empty path names none to create.
    if (fileManager_.IsInMemory() || path.empty()) return;
    if (fileManager_.FolderExists(path)) return;
    if (!fileManager_.CreateFolderPath(path)) RaisePathNotFound(path);
}

void TORXLocalDatabaseManager::OpenFiles() {
    // This may be called again while the files are open: the lock file is opened only once and the
    // catalog is merely refreshed. The lock file comes first because the catalog manager works
    // through the lock manager.
    if (!lockManager_->IsOpen()) lockManager_->Open();
    catalogManager_->OpenOrRefresh();
}

void TORXLocalDatabaseManager::CloseFiles() {
    // The files close in the reverse order of OpenFiles, and the lock file is closed even if the
    // catalog's close fails.
    TORXFirstError errors;
    errors.Run([&] { catalogManager_->Close(); });
    errors.Run([&] { lockManager_->Close(); });
    errors.Rethrow();
}

void TORXLocalDatabaseManager::Open(std::int32_t lockType) {
    EnsureFolder();
    OpenFiles();
    bool locked = false;
    try {
        // The files must be open before a lock can be asked for. A lock type of 0 means that the
        // caller wants none, as Open without arguments does for a database that is already open.
        if (lockType != 0) locked = lockManager_->Lock(entry_, static_cast<std::uint8_t>(lockType), -1);
        if (!Opened()) {
            try {
                // A read-only catalog makes the whole database read-only. It is settled here,
                // before the recovery steps and before CheckNotReadOnly can be asked.
                if (!entry_.ReadOnly() && catalog_->ReadOnly()) entry_.SetReadOnly(true);
                if (createInformationTables_) CreateInformationTables();
                RecoverSuperJournals();
                RecoverRestores();
                // The base open comes last, after the journals and restores have been recovered,
                // so a failure in the steps above leaves the database not open.
                TORXDatabaseManager::Open(lockType);
            } catch (...) {
                // Only a lock taken by this very call is given back.
                if (locked) lockManager_->Unlock(entry_, static_cast<std::uint8_t>(lockType));
                throw;
            }
        }
    } catch (...) {
        // The files are closed only when no earlier open is counted. If a second Open fails, the
        // first user still needs them.
        if (openCount_ == 0) {
            try {
                CloseFiles();
            } catch (...) {
            }
        }
        throw;
    }
    // Each successful Open counts, and each needs its own Close: the database really closes at the
    // last one, or at a forced one.
    ++openCount_;
}

void TORXLocalDatabaseManager::ReleaseHandles() {
    // While this is set, a Close called by an object being freed only lowers the open count, so
    // the database is not torn down under the objects still waiting. When Close itself started the
    // release, its closing_ flag already turns such calls away.
    releasingHandles_ = true;
    TORXFirstError errors;
    // Scripts, procedures, statements and cursors are freed in that order,
    // each giving back what it holds of the database.
    errors.Run([&] { ReleaseObjects(); });
    releasingHandles_ = false;
    errors.Rethrow();
}

void TORXLocalDatabaseManager::CloseManagers() {
    TORXFirstError errors;
    // Routines go first, then views, then tables, so that what may read other objects is closed
    // before the tables underneath.
    for (TORXSchemaObjectManagers* managers : {routineManagers_.get(), viewManagers_.get(), tableManagers_.get()}) {
        std::int32_t position = 0;
        TORXSchemaObjectManager* manager = nullptr;
        while (managers->GetNextManager(position, manager))
            errors.Run([&] { manager->ForceClose(); });
    }
    errors.Rethrow();
}

void TORXLocalDatabaseManager::FreeTemporaryView(TORXPrivilegedSchemaObject& view) {
    TORXTemporaryViews& views = catalog_->DefaultSchema()->TemporaryViews();
    TORXFirstError errors;
    // The manager refers to the view, so it is released before the view leaves the catalog's list.
    errors.Run([&] { viewManagers_->ReleaseManager(view); });
    errors.Run([&] { RemoveConfigObject(views, view); });
    errors.Rethrow();
}

void TORXLocalDatabaseManager::ReleaseDerivedTableView(TORXConfigObject& view) {
    // A view waits in the list at most once. If a call further up is already freeing views, adding
    // it is enough, because that loop goes on until a whole pass frees nothing.
    if (std::find(releasedViews_.begin(), releasedViews_.end(), &view) == releasedViews_.end())
        releasedViews_.push_back(&view);
    if (freeingViews_) return;
    freeingViews_ = true;
    struct TReset {
        bool& flag;
        ~TReset() { flag = false; }
    } reset{freeingViews_};
    TORXSchema* schema = catalog_->DefaultSchema();
    // This return, like an exception, still clears freeingViews_ through the destructor of reset;
    // a flag left set would stop all later releases.
    if (schema == nullptr) return;
    TORXTemporaryViews& views = schema->TemporaryViews();
    TORXFirstError errors;
    // Freeing an enclosing derived table's manager closes the cursors it held
    // on the views it reads: the waiting views are tried until none comes free.
    for (bool freed = true; freed;) {
        freed = false;
        for (std::size_t i = 0; i < releasedViews_.size();) {
            TORXConfigObject* waiting = releasedViews_[i];
            bool listed = false;
            // Only addresses are compared here. A view that already left the catalog's list may be
            // gone, so it is dropped from the waiting list before anything is read through its
            // pointer.
            for (std::int32_t k = 0; k < views.Count() && !listed; ++k) listed = views.Item(k) == waiting;
            if (!listed) {
                releasedViews_.erase(releasedViews_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            auto& object = static_cast<TORXPrivilegedSchemaObject&>(*waiting);
            const TORXSchemaObjectManager* manager = viewManagers_->FindManager(object);
            // The view is still being read, so it keeps its place for a later pass.
            if (manager != nullptr && manager->OpenCount() > 0) {
                ++i;
                continue;
            }
            // The view leaves the waiting list before it is freed, because freeing can call this
            // method again and append to the same vector. For that reason the loop works with an
            // index and reads the size anew instead of keeping iterators; after the erase, i
            // already stands on the next view.
            releasedViews_.erase(releasedViews_.begin() + static_cast<std::ptrdiff_t>(i));
            errors.Run([&] { FreeTemporaryView(object); });
            freed = true;
        }
    }
    InvalidateInformationTable("TemporaryViews");
    errors.Rethrow();
}

void TORXLocalDatabaseManager::DropTemporaryObjects() {
    TORXSchema* schema = catalog_->DefaultSchema();
    if (schema == nullptr) return;
    TORXFirstError errors;
    {
        // A view's manager freed here may release views: they are all
        // freed here in turn.
        const bool freeing = freeingViews_;
        // With the flag set, a view released on the way is only added to the waiting list. This
        // loop frees it from the catalog's list anyway, so the waiting list is simply cleared
        // afterwards.
        freeingViews_ = true;
        TORXTemporaryViews& views = schema->TemporaryViews();
        for (std::int32_t i = views.Count() - 1; i >= 0; --i) {
            // Freeing one view can remove others too. If freeing item 4 of five leaves two views,
            // positions 3 and 2 no longer exist and are skipped.
            if (i >= views.Count()) continue;
            auto* view = static_cast<TORXPrivilegedSchemaObject*>(views.Item(i));
            errors.Run([&] { FreeTemporaryView(*view); });
        }
        releasedViews_.clear();
        freeingViews_ = freeing;
    }
    TORXTemporaryTables& tables = schema->TemporaryTableList();
    for (std::int32_t i = tables.Count() - 1; i >= 0; --i) {
        auto* table = static_cast<TORXBaseTable*>(tables.Item(i));
        errors.Run([&] {
            // The manager is opened Exclusive to delete the table's files, and both paths close it
            // again.
            auto& manager = static_cast<TORXTableManager&>(tableManagers_->OpenManager(*table, ltExclusive));
            try {
                manager.DeleteFiles();
                manager.DeleteOldCopies();
            } catch (...) {
                manager.Close(true, true);
                throw;
            }
            manager.Close(true, true);
        });
        // Releasing the manager and removing the table are steps of their own, so a file that
        // cannot be deleted does not leave the table in the catalog. The manager goes first
        // because it refers to the table.
        errors.Run([&] { tableManagers_->ReleaseManager(*table); });
        errors.Run([&] { RemoveConfigObject(tables, *table); });
    }
    errors.Run([&] { schema->RefreshTableLists(); });
    errors.Rethrow();
}

void TORXLocalDatabaseManager::Close(bool force) {
    // The steps below free objects that may themselves call Close, and such a nested call must
    // return without starting a second teardown. The flag is cleared on every way out by reset.
    if (closing_) return;
    closing_ = true;
    struct TReset {
        bool& flag;
        ~TReset() { flag = false; }
    } reset{closing_};
    if (!Opened()) return;
    if (openCount_ > 0) --openCount_;
    // After three opens, an unforced Close brings the count to 2 and stops here, and only the
    // third goes on. A forced Close goes on whatever the count is, unless handles are being
    // released.
    if (releasingHandles_ || (!force && openCount_ > 0)) return;
    // A definition statement left between its two steps ends with its undo
    // step: no catalog update outlives the database's use.
    try {
        CancelOpenBracket();
    } catch (const std::exception& e) {
        // A failed undo step is only logged, and the close goes on to the rollback.
        session_.LogException(e, rqCloseDatabase);
    }
    pendingObjects_.clear();
    try {
        // The rollback comes before the teardown because it still needs the open managers and
        // files. If it fails, the close ends here and none of the steps below has run.
        if (InTransaction()) RollbackTransaction();
    } catch (const std::exception& e) {
        session_.LogException(e, rqCloseDatabase);
        throw;
    }
    // The order matters: prepared objects and cursors let go of the managers, the managers close,
    // and the temporary objects go while the lock file and the catalog are still open. One failing
    // step does not stop the rest.
    TORXFirstError errors;
    errors.Run([&] { ReleaseHandles(); });
    errors.Run([&] { CloseManagers(); });
    errors.Run([&] { TORXDatabaseManager::Close(force); });
    errors.Run([&] { DropTemporaryObjects(); });
    if (lockManager_->IsOpen()) {
        errors.Run([&] {
            // An Exclusive lock, if held, is the one to give back, otherwise the Shared one. The
            // second test covers an open that took no lock.
            const std::uint8_t type = entry_.HoldsLock(ltExclusive) ? ltExclusive : ltShared;
            if (entry_.HoldsLock(type)) lockManager_->Unlock(entry_, type);
        });
    }
    errors.Run([&] { CloseFiles(); });
    // A forced close may end several opens at once, so the count is set to zero instead of counted
    // down; the next Open starts afresh.
    openCount_ = 0;
    try {
        errors.Rethrow();
    } catch (const std::exception& e) {
        session_.LogException(e, rqCloseDatabase);
        throw;
    }
}

// ---------------------------------------------------------------------------
// Tables, routines and prepares

TORXVirtualTableManager& TORXLocalDatabaseManager::OpenTableManager(const std::string& schemaName,
                                                                   const std::string& tableName, bool exclusive) {
    session_.CheckLoggedIn(Fill("OPEN TABLE %s", tableName));
    CheckOpen(Fill("OPEN TABLE %s", tableName));
    // The table is found for the user with the roles the configuration
    // gives the user now.
    session_.RefreshConfiguration();
    TORXTableDefinition* table = nullptr;
    // The lookup runs between StartRead and FinishRead, and both the normal path and the handler
    // end the read, so a missing table does not leave it open.
    catalogManager_->StartRead();
    try {
        table = catalog_->FindTableOrView(FindSchema(schemaName), tableName, true, true, session_.CurrentUser());
    } catch (...) {
        catalogManager_->FinishRead();
        throw;
    }
    catalogManager_->FinishRead();
    TORXConfigObject& object = table->TableObject();
    const bool isBase = table->IsBaseTable();
    // A base table of a read-only database becomes read-only itself. Views are left as they are.
    if (isBase && !object.ReadOnly() && entry_.ReadOnly()) object.SetReadOnly(true);
    TORXSchemaObjectManagers& managers = isBase ? *tableManagers_ : *viewManagers_;
    // This adds an open that the caller owns. It must be given back with Close, whether or not a
    // cursor can then be opened.
    auto& manager = static_cast<TORXVirtualTableManager&>(managers.OpenManager(
        dynamic_cast<TORXPrivilegedSchemaObject&>(object), exclusive ? ltExclusive : ltShared));
    // The session's own temporary views skip the refresh; base tables and stored views go through
    // it.
    if (isBase || !object.SessionTemporary()) {
        try {
            // A new statement reads a table as it stands. A system table
            // whose rows the session fills from what other processes change
            // (the log, the server's sessions and statistics, the backups, a
            // catalog) catches up with that first: a forced refresh.
            manager.RefreshIfChanged(isBase && object.System());
            manager.Unlock(ltRead);
        } catch (...) {
            // The caller never receives the manager when the refresh fails, so its open is given
            // back here.
            manager.Close(false, true);
            throw;
        }
    }
    return manager;
}

namespace {

// A table's cursor takes an open of the table manager of its own, which it
// gives back when it closes; the open taken to reach the manager goes back
// as soon as the cursor exists, so that closing the cursor unlocks the
// table. A view's result cursor holds no open of the view's manager, which
// stays open for it.
void GiveBackManagerOpen(TORXVirtualTableManager& manager) {
    if (dynamic_cast<TORXViewManager*>(&manager) != nullptr) return;
    // The cursor already exists at this point, so a failure to give back the extra open is dropped
    // rather than losing the cursor to it.
    Quietly([&] { manager.Close(false, true); });
}

}  // namespace

std::unique_ptr<TORXCursor> TORXLocalDatabaseManager::OpenTableCursor(const std::string& schemaName,
                                                                      const std::string& tableName, bool readOnly) {
    try {
        TORXVirtualTableManager& manager = OpenTableManager(schemaName, tableName, false);
        std::unique_ptr<TORXCursor> cursor;
        try {
            // The cursor belongs to the caller alone and is not entered in the handle tables,
            // unlike the one from OpenTable.
            cursor = manager.OpenCursor(tableName, readOnly, false, false);
        } catch (...) {
            manager.Close(false, true);
            throw;
        }
        GiveBackManagerOpen(manager);
        return cursor;
    } catch (const std::exception& e) {
        session_.LogException(e, rqOpenTable);
        throw;
    }
}

TORXCursor* TORXLocalDatabaseManager::OpenTable(const std::string& schemaName, const std::string& tableName,
                                                bool exclusive, bool readOnly) {
    try {
        TORXVirtualTableManager& manager = OpenTableManager(schemaName, tableName, exclusive);
        std::unique_ptr<TORXCursor> cursor;
        try {
            cursor = manager.OpenCursor(tableName, readOnly, exclusive, true);
        } catch (...) {
            manager.Close(false, true);
            throw;
        }
        GiveBackManagerOpen(manager);
        // AddCursor takes ownership and the caller gets a plain pointer. The cursor lives until
        // FreeCursor or until the database closes, so the caller must not delete it.
        return AddCursor(std::move(cursor));
    } catch (const std::exception& e) {
        session_.LogException(e, rqOpenTable);
        throw;
    }
}

TORXSchemaObjectManager& TORXLocalDatabaseManager::OpenRoutineManager(const std::string& schemaName,
                                                                       const std::string& routineName) {
    catalogManager_->StartRead();
    try {
        TORXSchema& schema = FindSchema(schemaName);
        TORXUser* user = session_.CurrentUser();
        // Procedures are searched first, so a procedure hides a function of the same name. The
        // manager is opened before FinishRead, which keeps the lookup and the open within one
        // catalog read.
        TORXPrivilegedConfigObject* found = schema.Procedures().FindByNameForUser(routineName, user, false);
        if (found == nullptr) found = schema.Functions().FindByNameForUser(routineName, user, true);
        auto* routine = dynamic_cast<TORXPrivilegedSchemaObject*>(found);
        TORXSchemaObjectManager& manager = routineManagers_->OpenManager(*routine, ltShared);
        catalogManager_->FinishRead();
        return manager;
    } catch (...) {
        catalogManager_->FinishRead();
        throw;
    }
}

TORXSchemaObjectManager& TORXLocalDatabaseManager::OpenRoutineManager(const std::string& name) {
    catalogManager_->StartRead();
    try {
        TORXSchema& schema = FindSchema("");
        // A CALL names a procedure, an expression calls a function.
        TORXPrivilegedConfigObject* found = schema.Procedures().FindByNameForUser(name, session_.CurrentUser(), false);
        if (found == nullptr) found = schema.Functions().FindByNameForUser(name, session_.CurrentUser(), false);
        auto* routine = dynamic_cast<TORXPrivilegedSchemaObject*>(found);
        // Both lookups may come back empty, so a null here means that neither list has the name
        // for this user. The error also covers an object of another type, for which the cast gives
        // null.
        if (routine == nullptr) RaiseEngineError(errc::DoesNotExist, "The procedure " + name + " does not exist");
        TORXSchemaObjectManager& manager = routineManagers_->OpenManager(*routine, ltShared);
        catalogManager_->FinishRead();
        return manager;
    } catch (...) {
        catalogManager_->FinishRead();
        throw;
    }
}

// Gives back the one open that OpenRoutineManager took; each call of that method needs one of
// these.
void TORXLocalDatabaseManager::CloseRoutineManager(TORXSchemaObjectManager& manager) { manager.Close(false, true); }

// The first open takes the Shared lock. Later ones pass 0 and only add to the open count, which
// suits Close, as it unlocks once.
void TORXLocalDatabaseManager::Open() { Open(Opened() ? 0 : ltShared); }

void TORXLocalDatabaseManager::StartCatalogRead() { catalogManager_->StartRead(); }
void TORXLocalDatabaseManager::FinishCatalogRead() { catalogManager_->FinishRead(); }
void TORXLocalDatabaseManager::RefreshCatalog() { catalogManager_->RefreshIfCommitted(); }

// ---------------------------------------------------------------------------
// Query result tables

std::unique_ptr<TORXBaseTable> TORXLocalDatabaseManager::BeginCreateTemporaryTable() {
    TORXSchema& schema = FindSchema("");
    // The new table is not yet in the schema's list. It belongs to the returned pointer until
    // CommitCreateTemporaryTable moves it there, so an abandoned one leaves nothing to remove from
    // the catalog.
    auto item = schema.TemporaryTableList().NewItem();
    std::unique_ptr<TORXBaseTable> table(static_cast<TORXBaseTable*>(item.release()));
    std::string name;
    do {
        // The number moves on with each attempt, so names are not retried: if "__Result3" is
        // taken, "__Result4" is tried next.
        name = "__Result" + std::to_string(nextResultTable_++);
    } while (schema.TemporaryTableList().FindByName(name) != nullptr);
    table->SetName(name);
    // The files lie under a stored name that no other session's or
    // process's result table has: computer, process, thread, tick count,
    // database and a number drawn once in the process. Other sessions share
    // the database's folder, and their names count from 1 too.
    table->SetStoredName(schema.TemporaryTableList().MakeUniqueStoredName(
        name + "_" + TORXEnvironment::ReadComputerName() + std::to_string(TORXEnvironment::CurrentProcessId()) +
        std::to_string(TORXEnvironment::CurrentThreadId()) + std::to_string(TORXEnvironment::CurrentTickCount()) +
        Name()));
    // The session's own table: never locked, its files go with it.
    table->SetSessionTemporary(true);
    return table;
}

TORXBaseTable& TORXLocalDatabaseManager::CommitCreateTemporaryTable(std::unique_ptr<TORXBaseTable> table) {
    TORXSchema& schema = FindSchema("");
    // The list owns the table from here on, and the reference stays good until DropTemporaryTable
    // or the close of the database.
    auto& added = *static_cast<TORXBaseTable*>(schema.TemporaryTableList().Add(std::move(table)));
    schema.RefreshTableLists();
    return added;
}

// The table arrives by value, so it is destroyed when the call ends, and nothing else is needed
// because it never joined the list.
void TORXLocalDatabaseManager::CancelCreateTemporaryTable(std::unique_ptr<TORXBaseTable>) {}

void TORXLocalDatabaseManager::DropTemporaryTable(TORXBaseTable& table) {
    TORXSchema& schema = FindSchema("");
    TORXTemporaryTables& list = schema.TemporaryTableList();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        if (list.Item(i) != &table) continue;
        // The manager refers to the table, so it must go before the list deletes the entry. A
        // handle of 0 means that no manager was made. After this call the caller must not use the
        // table again.
        if (tableManagers_->ManagerHandle(table) != 0) tableManagers_->ReleaseManager(table);
        list.Delete(i);
        break;
    }
    schema.RefreshTableLists();
}

// ---------------------------------------------------------------------------
// Prepares: each prepared object goes into the session's and this
// database's handle tables and is freed by FreeStatement/FreeProcedure/FreeScript or
// when the database closes.

TORXStatementManager* TORXLocalDatabaseManager::PrepareStatement(const std::string& sql) {
    return PrepareStatementAt(sql, 0, 0);
}

TORXStatementManager* TORXLocalDatabaseManager::PrepareStatementAt(const std::string& sql, std::int32_t line,
                                                                   std::int32_t column) {
    try {
        const std::string statement = Fill("PREPARE STATEMENT %s", sql);
        session_.CheckLoggedIn(statement);
        CheckOpen(statement);
        auto manager = std::make_unique<TORXLocalStatementManager>(*this, session_.Evaluator());
        // The statement gets a handle only after Prepare succeeded. If Prepare raises an error,
        // the unique_ptr frees the manager and no handle is left to release. Procedures and
        // scripts below follow the same pattern.
        manager->Prepare(sql, line, column);
        return AddStatement(std::move(manager));
    } catch (const std::exception& e) {
        session_.LogException(e, rqPrepareStatement);
        throw;
    }
}

TORXProcedureManager* TORXLocalDatabaseManager::PrepareProcedure(const std::string& procedureName) {
    try {
        const std::string statement = Fill("PREPARE PROCEDURE %s", procedureName);
        // The login and the open database are checked before anything is created, and the same
        // text names the operation in either error.
        session_.CheckLoggedIn(statement);
        CheckOpen(statement);
        auto manager = std::make_unique<TORXLocalProcedureManager>(*this, session_.Evaluator());
        manager->Prepare(procedureName);
        return AddProcedure(std::move(manager));
    } catch (const std::exception& e) {
        session_.LogException(e, rqPrepareProcedure);
        throw;
    }
}

TORXScriptManager* TORXLocalDatabaseManager::PrepareScript(const std::string& script) {
    try {
        const std::string statement = Fill("PREPARE SCRIPT %s", script);
        session_.CheckLoggedIn(statement);
        CheckOpen(statement);
        auto manager = std::make_unique<TORXLocalScriptManager>(*this, *this, session_.Evaluator());
        manager->Prepare(script);
        // From here the script belongs to the handle tables; the returned pointer is only a
        // reference to it.
        return AddScript(std::move(manager));
    } catch (const std::exception& e) {
        session_.LogException(e, rqPrepareScript);
        throw;
    }
}

// ---------------------------------------------------------------------------
// Delete, rename, version

void TORXLocalDatabaseManager::DeleteDatabase(bool keepContents) {
    const std::string path = GetDatabasePath();
    // Without a folder on disk there is nothing to delete. Returning here also keeps OpenFiles
    // from working on a folder that does not exist.
    if (!fileManager_.IsInMemory() && !path.empty() && !fileManager_.FolderExists(path)) return;
    // The database is usually closed by now, as in the private cache session, but the lock and the
    // list of tables still need the open files.
    OpenFiles();
    // DROP DATABASE holds the entry Exclusive from before the entry left
    // the configuration; either way the lock is released below, once the
    // tables are gone and before the files are removed.
    if (!entry_.HoldsLock(ltExclusive)) lockManager_->Lock(entry_, ltExclusive, -1);
    TORXFirstError errors;
    if (!keepContents) {
        errors.Run([&] {
            TORXSchema& schema = *catalog_->DefaultSchema();
            TORXBaseTables& tables = schema.BaseTables();
            // The lists are walked from the end because each removal shortens them. For each table
            // the files go first, while its manager still exists, then the manager, then the
            // catalog entry.
            for (std::int32_t i = tables.Count() - 1; i >= 0; --i) {
                auto* table = static_cast<TORXBaseTable*>(tables.Item(i));
                auto& manager = static_cast<TORXTableManager&>(tableManagers_->GetManager(*table));
                manager.DeleteFiles();
                tableManagers_->ReleaseManager(*table);
                RemoveConfigObject(tables, *table);
            }
            TORXConfigObjects* lists[] = {&schema.Views(), &schema.Procedures(), &schema.Functions()};
            for (TORXConfigObjects* list : lists) {
                for (std::int32_t i = list->Count() - 1; i >= 0; --i) RemoveConfigObject(*list, *list->Item(i));
            }
        });
    }
    // The unlock runs even if deleting a table failed, and it must come before the lock file
    // itself is removed.
    errors.Run([&] { lockManager_->Unlock(entry_, ltExclusive); });
    if (!keepContents) {
        errors.Run([&] { catalogManager_->RemoveFile(); });
        lockManager_->CloseAndDeleteLockFile();
        // The folder goes last, after the table, catalog and lock files in it.
        if (!fileManager_.IsInMemory() && !path.empty()) errors.Run([&] { fileManager_.RemoveFolder(path); });
    } else {
        // With keepContents the tables and files stay on disk, so they are only closed.
        errors.Run([&] { CloseFiles(); });
    }
    errors.Rethrow();
}

void TORXLocalDatabaseManager::RenameDatabase(const std::string& newName) {
    const std::string path = GetDatabasePath();
    if (!fileManager_.IsInMemory() && !path.empty() && !fileManager_.FolderExists(path)) return;
    TORXFirstError errors;
    errors.Run([&] {
        OpenFiles();
        // The entry and the catalog both carry the name and change together under the Exclusive
        // lock. The path is not touched, so the folder keeps its place.
        lockManager_->Lock(entry_, ltExclusive, -1);
        entry_.SetName(newName);
        catalog_->SetCatalogName(newName);
        lockManager_->Unlock(entry_, ltExclusive);
    });
    // The files are closed even when the lock or the renaming failed.
    errors.Run([&] { CloseFiles(); });
    errors.Rethrow();
}

std::int64_t TORXLocalDatabaseManager::GetCatalogVersion() {
    try {
        // An open database is read within a catalog read. A closed one has its files opened just
        // long enough to load the version.
        if (Opened()) {
            catalogManager_->StartRead();
            const std::int64_t version = catalog_->Version();
            catalogManager_->FinishRead();
            return version;
        }
        const std::string path = GetDatabasePath();
        if (!fileManager_.IsInMemory() && !fileManager_.FolderExists(path)) return 0;
        OpenFiles();
        const std::int64_t version = catalog_->Version();
        CloseFiles();
        return version;
    } catch (...) {
        // Every failure is reported as 0, the same as a missing folder, so callers get no
        // exception and must take 0 as an unknown version.
        return 0;
    }
}

}  // namespace halvo
