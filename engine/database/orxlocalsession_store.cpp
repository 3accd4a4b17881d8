// The local session's stores (opening a store by name for the current user,
// the store table) and the database operations the session starts on a
// database's manager: BACKUP DATABASE and RESTORE DATABASE.
#include <memory>
#include <string>
#include <vector>

#include "orxconfig_database.h"
#include "orxconfig_root.h"
#include "orxconfig_store.h"
#include "orxcommon_stream.h"
#include "orxconfigmgr.h"
#include "orxenginemgr.h"
#include "orxerror.h"
#include "orxfirsterror.h"
#include "orxlocal_store.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxreadscope.h"
#include "orxrequests.h"
#include "orxsessionmgr.h"
#include "orxstring_collate.h"
#include "orxstring_text.h"

namespace halvo {

// ---------------------------------------------------------------------------
// Stores

TORXStoreManager* TORXLocalSessionManager::OpenStore(const std::string& storeName) {
    // The short form asks for shared mode and accepts remote stores. Login check, error logging
    // and the rest happen in the overload below.
    return OpenStore(storeName, ltShared, false);
}

// Returns a manager that the session keeps in its handle table, so the caller must not delete it.
// Opening the same store twice gives the same manager, and Open runs again on it each time. The
// login check, the lookup and Open are inside one try, so a failure in any of them is logged under
// the same code and then passed on unchanged.
TORXStoreManager* TORXLocalSessionManager::OpenStore(const std::string& storeName, std::int32_t openMode,
                                                     bool localOnly) {
    try {
        CheckLoggedIn(FormatEngineMessage("OPEN STORE %s", {storeName}));
        TORXStore* store = nullptr;
        {
            // The read scope covers just the lookup and ends before Open, so the configuration is
            // not held while the store is opened. The result is dereferenced below without a null
            // test; the lookup is relied on to raise for a name it does not find.
            TORXReadScope read(*configManager_);
            store = static_cast<TORXStore*>(config_->Stores().FindByNameForUser(storeName, currentUser_, true));
        }
        // Tested before GetStoreManager, so refusing a remote store neither creates a manager nor
        // opens one.
        if (localOnly && store->StoreType() == stRemoteStore) RaiseRemoteStoreTarget(*store);
        TORXStoreManager& manager = GetStoreManager(*store);
        manager.Open(openMode);
        return &manager;
    } catch (const std::exception& e) {
        LogException(e, rc::OpenStore);
        throw;
    }
}

// Builds an unregistered manager that the caller owns; GetStoreManager is what adds it to the
// handle table. Large file support is read from the settings at this moment, so a manager that
// already exists keeps the file manager it was given.
std::unique_ptr<TORXStoreManager> TORXLocalSessionManager::CreateStoreManager(TORXStore& store) {
    return std::make_unique<TORXLocalStoreManager>(store, store.StoreType(), store.Path(), *this, *this,
                                                   Engine().GetDiskFileManager(settings_->LargeFileSupport()));
}

// Finds the store's manager through storeHandles_, which maps a store to a handle number rather
// than to a pointer. The number has to be checked with Stores() before use, because the entry in
// the map can outlast the object behind it.
TORXStoreManager& TORXLocalSessionManager::GetStoreManager(TORXStore& store) {
    auto known = storeHandles_.find(&store);
    if (known != storeHandles_.end() && Stores().HandleInUse(known->second))
        return *static_cast<TORXStoreManager*>(Stores().FindObject(known->second));
    std::unique_ptr<TORXStoreManager> manager = CreateStoreManager(store);
    // A handle no longer in use is overwritten here by the new one. The unique_ptr still owns the
    // manager during this line, so it is freed if Add raises; release() follows once the
    // registration is done.
    storeHandles_[&store] = Stores().Add(manager.get(), false);
    return *manager.release();
}

// Undoes GetStoreManager. A store without a manager is no error, which lets callers release
// without asking first.
void TORXLocalSessionManager::ReleaseStoreManager(TORXStore& store) {
    auto known = storeHandles_.find(&store);
    if (known == storeHandles_.end()) return;
    TORXHandleObject* existing = Stores().FindObject(known->second);
    // The map entry goes before anything that can raise, so a failing Close cannot leave the store
    // pointing at a removed handle.
    storeHandles_.erase(known);
    if (existing == nullptr) return;
    Stores().Remove(existing, false);
    // From here the unique_ptr owns the manager and deletes it even if Close raises. It is taken
    // out of the handle table first, so the table holds no pointer to an object being destroyed.
    std::unique_ptr<TORXStoreManager> owned(static_cast<TORXStoreManager*>(existing));
    owned->Close(true);
}

// Releases one store after another through TORXFirstError, which lets the loop go on after a
// failure and raises at the end through Rethrow. One store that cannot be closed therefore does
// not keep the others open.
void TORXLocalSessionManager::ReleaseStoreManagers() {
    TORXFirstError errors;
    // ReleaseStoreManager erases from storeHandles_, which would invalidate the iterator of a loop
    // running over the map itself. The keys are copied first for that reason.
    std::vector<const TORXStore*> stores;
    for (const auto& [store, handle] : storeHandles_) stores.push_back(store);
    for (const TORXStore* store : stores)
        errors.Run([&] { ReleaseStoreManager(const_cast<TORXStore&>(*store)); });
    storeHandles_.clear();
    errors.Rethrow();
}

void TORXLocalSessionManager::RaiseStoreObjectError(const TORXConfigObject& store, const std::string& detail) {
    RaiseEngineError(1306, FormatEngineMessage("Error with the %s %s (%s)",
                                               {store.GetTypeName(), store.GetName(), detail}));
}

// The helpers for remote targets and for file errors raise through this method. Their callers
// count on it not returning: CopyStoreFile, for example, would go on with a failed read.
void TORXLocalSessionManager::RaiseStoreDetail(const TORXConfigObject& store, const std::string& detail) {
    RaiseStoreObjectError(store, detail);
    // Should an override return, the error is raised here.
    RaiseEngineError(1306, FormatEngineMessage("Error with the %s %s (%s)",
                                               {store.GetTypeName(), store.GetName(), detail}));
}

void TORXLocalSessionManager::RaiseRemoteStoreTarget(const TORXConfigObject& store) {
    RaiseStoreDetail(store, "A remote store cannot be the target of a local operation");
}

void TORXLocalSessionManager::RaiseFileReadError(const TORXConfigObject& store, const std::string& fileName) {
    RaiseStoreDetail(store, FormatEngineMessage("Error reading from the file %s", {fileName}));
}

void TORXLocalSessionManager::RaiseFileWriteError(const TORXConfigObject& store, const std::string& fileName) {
    RaiseStoreDetail(store, FormatEngineMessage("Error writing to the file %s", {fileName}));
}

// ---------------------------------------------------------------------------
// Copying, renaming and deleting files in stores

namespace {

// A store opened for one file operation, with its configuration object
// (for privileges and messages); closed on every path.
class OpenedStore {
public:
    // The store is opened before its configuration object is looked up, so a name that cannot be
    // opened fails with OpenStore's own error. If the lookup then raises, use_ is already
    // constructed and its destructor runs.
    OpenedStore(TORXLocalSessionManager& session, TORXConfigManager& configManager, TORXConfig& config,
                const std::string& name)
        : use_(session, session.OpenStore(name, ltShared, false)) {
        TORXReadScope read(configManager);
        object_ = config.Stores().FindByNameForUser(name, session.CurrentUser(), true);
    }
    TORXStoreManager& Manager() const { return *use_; }
    TORXPrivilegedConfigObject& Object() const { return *object_; }

private:
    TORXStoreUse use_;
    // Points into the configuration and is not owned here. The read scope that protected the
    // lookup has ended when the constructor returns.
    TORXPrivilegedConfigObject* object_ = nullptr;
};

// Rounds to the nearest whole percent in integer arithmetic by adding half a divisor. For 2 of 3
// it computes (400 + 3) / 6 = 67, where plain division would give 66. A total of zero or less
// counts as finished and gives 100, which also avoids dividing by zero.
std::int32_t RoundedPercent(std::int64_t done, std::int64_t total) {
    return total <= 0 ? 100 : static_cast<std::int32_t>((done * 200 + total) / (total * 2));
}

}  // namespace

namespace {

// Goes from a manager back to its store by comparing handle numbers, since the map is keyed the
// other way round. The search is linear. A manager that was not registered through GetStoreManager
// ends in the exception.
TORXStore* StoreHeldAs(const std::unordered_map<const TORXStore*, std::int32_t>& handles, TORXStoreManager& manager) {
    for (const auto& [store, handle] : handles)
        if (handle == manager.Handle()) return const_cast<TORXStore*>(store);
    throw EORXRuntimeError("The store manager is not one of the session's");
}

}  // namespace

// Privileges are kept on the store's configuration object, not on the manager, so the manager is
// first traced back to its store.
void TORXLocalSessionManager::CheckStorePrivilege(TORXStoreManager& manager, std::int32_t kind,
                                                  const std::string& operation) {
    CheckUserPrivilege(*StoreHeldAs(storeHandles_, manager), kind, operation);
}

std::string TORXLocalSessionManager::StoreNameOf(TORXStoreManager& manager) {
    return StoreHeldAs(storeHandles_, manager)->Name();
}

// Copies within one store through the manager's own CopyFile, and between two stores piece by
// piece through a memory buffer. The result is false only when progress reporting stopped the
// copy; errors are raised instead. The create privilege is asked of the store that receives the
// file.
bool TORXLocalSessionManager::CopyStoreFile(const std::string& storeName, const std::string& fileName,
                                            const std::string& targetStoreName, const std::string& targetFileName) {
    const std::string statement = FormatEngineMessage("COPY FILE %s TO %s", {fileName, targetFileName});
    OpenedStore source(*this, *configManager_, *config_, storeName);
    // An empty target name means the source store, and names are compared without regard to case,
    // so "Main" and "MAIN" also take this path. It sends no copy status or progress from here.
    if (targetStoreName.empty() || SameTextNoCase(targetStoreName, storeName)) {
        CheckUserPrivilege(source.Object(), pkCreate, statement);
        source.Manager().CopyFile(fileName, targetFileName);
        return true;
    }
    OpenedStore target(*this, *configManager_, *config_, targetStoreName);
    CheckUserPrivilege(target.Object(), pkCreate, statement);
    TORXStoreManager& from = source.Manager();
    TORXStoreManager& to = target.Manager();
    // Sent after both stores are open and the privilege is checked, so a refused copy reports
    // nothing. From here each path ends with either a done or a failed message.
    ReportFileCopyStatus(kStatusStarted, source.Object(), fileName);
    bool proceed = true;
    try {
        // Lives inside the try block, so the progress scope has ended before the final status
        // below is reported.
        TORXProgressScope progress(*this);
        TORXMemoryStream buffer;
        buffer.SetCapacity(StoreCopyPieceSize);
        try {
            const std::int64_t size = from.BeginReadFile(fileName);
            to.BeginWriteFile(targetFileName);
            try {
                std::int64_t done = 0;
                // A file of size zero skips the loop with proceed still true, so the target is
                // begun and ended as an empty file.
                while (proceed && done < size) {
                    buffer.EmptyStream();
                    const std::int32_t n = from.ReadFile(buffer, StoreCopyPieceSize);
                    // A read that delivers nothing before the announced size is reached must
                    // raise, because done would stop growing and the loop would not end.
                    if (n <= 0) RaiseFileReadError(source.Object(), fileName);
                    done += n;
                    // A refusal takes effect after the current piece is written: the loop
                    // condition then fails and the target is cancelled, even if this was the last
                    // piece.
                    proceed = UpdateProgress(RoundedPercent(done, size));
                    // The read filled the buffer from its start; the position goes back to 0 so
                    // that the write takes the same n bytes.
                    buffer.SetCurrentPosition(0);
                    if (to.WriteFile(buffer, n) < n) RaiseFileWriteError(target.Object(), targetFileName);
                }
                if (proceed)
                    to.EndWriteFile();
                else
                    to.CancelWriteFile();
            } catch (...) {
                // The inner handler gives up the target and the next one out gives up the source.
                // Each cancel runs inside Quietly, and the bare throw then passes on the error
                // that caused it.
                Quietly([&] { to.CancelWriteFile(); });
                throw;
            }
            // Reached after a stopped copy too: reading is ended normally, and only the target is
            // cancelled.
            from.EndReadFile();
        } catch (...) {
            Quietly([&] { from.CancelReadFile(); });
            throw;
        }
    } catch (...) {
        Quietly([&] { ReportFileCopyStatus(kStatusFailed, source.Object(), fileName); });
        throw;
    }
    ReportFileCopyStatus(proceed ? kStatusDone : kStatusFailed, source.Object(), fileName);
    return proceed;
}

// Needs the alter privilege, where copying needs create and deleting needs drop. The check
// precedes the started message, so a refusal leaves no status behind.
void TORXLocalSessionManager::RenameStoreFile(const std::string& storeName, const std::string& fileName,
                                              const std::string& newName) {
    OpenedStore store(*this, *configManager_, *config_, storeName);
    CheckUserPrivilege(store.Object(), pkAlter,
                       FormatEngineMessage("RENAME FILE %s IN STORE %s TO %s", {fileName, storeName, newName}));
    ReportFileRenameStatus(kStatusStarted, store.Object(), fileName);
    try {
        store.Manager().RenameFile(fileName, newName);
    } catch (...) {
        Quietly([&] { ReportFileRenameStatus(kStatusFailed, store.Object(), fileName); });
        throw;
    }
    ReportFileRenameStatus(kStatusDone, store.Object(), fileName);
}

void TORXLocalSessionManager::DeleteStoreFile(const std::string& storeName, const std::string& fileName) {
    OpenedStore store(*this, *configManager_, *config_, storeName);
    CheckUserPrivilege(store.Object(), pkDrop, FormatEngineMessage("DELETE FILE %s", {fileName}));
    ReportFileDeleteStatus(kStatusStarted, store.Object(), fileName);
    try {
        store.Manager().DeleteFile(fileName);
    } catch (...) {
        Quietly([&] { ReportFileDeleteStatus(kStatusFailed, store.Object(), fileName); });
        throw;
    }
    ReportFileDeleteStatus(kStatusDone, store.Object(), fileName);
}

// ---------------------------------------------------------------------------
// Database operations started from the session

namespace {

// The frame of an operation on a database named by a statement: checks,
// read lock, entry, started message, system check, the work and the result
// message (not completed also when the work raises).
template <typename Report, typename Work>
bool RunOnDatabase(TORXLocalSessionManager& session, TORXConfigManager& configManager, TORXConfig& config,
                   const char* pattern, const std::string& databaseName, Report report, Work work) {
    // Failures up to and including the lookup of the name raise without a status message, since
    // there is no entry yet to report on.
    session.CheckLoggedIn(FormatEngineMessage(pattern, {databaseName}));
    // Held until this function returns, so the entry stays under the read lock through the work
    // and the result message.
    TORXReadScope read(configManager);
    auto& entry = static_cast<TORXDatabaseContainer&>(*config.Databases().FindByName(databaseName, true));
    report(kStatusStarted, entry);
    bool completed = false;
    try {
        // Inside the try block on purpose: naming a system database gives a started message
        // followed by a failed one.
        entry.CheckNotSystem();
        completed = work(session.GetDatabaseManager(entry));
    } catch (...) {
        Quietly([&] { report(kStatusFailed, entry); });
        throw;
    }
    // Work that returns false without raising is also reported as failed, and the caller gets
    // false rather than an exception.
    report(completed ? kStatusDone : kStatusFailed, entry);
    return completed;
}

}  // namespace

// The callbacks capture the arguments by reference. That holds because RunOnDatabase calls them
// before it returns and does not keep them.
bool TORXLocalSessionManager::RunBackupDatabase(const std::string& databaseName, const std::string& backupName,
                                                const std::string& storeName,
                                                const std::vector<std::string>& tableNames,
                                                const std::string& description, std::int32_t compression,
                                                bool includeCatalog, bool catalogOnly,
                                                bool includePublishedUpdates) {
    return RunOnDatabase(
        *this, *configManager_, *config_, "BACKUP DATABASE %s", databaseName,
        [this](std::int32_t phase, TORXConfigObject& entry) { ReportBackupStatus(phase, entry); },
        [&](TORXLocalDatabaseManager& db) {
            return db.BackupDatabase(backupName, storeName, tableNames, description, compression, includeCatalog,
                                     catalogOnly, includePublishedUpdates);
        });
}

bool TORXLocalSessionManager::RunRestoreDatabase(const std::string& databaseName, const std::string& backupName,
                                                 const std::string& storeName,
                                                 const std::vector<std::string>& tableNames, bool includeCatalog,
                                                 bool catalogOnly, bool resetPublishedTables) {
    return RunOnDatabase(
        *this, *configManager_, *config_, "RESTORE DATABASE %s", databaseName,
        [this](std::int32_t phase, TORXConfigObject& entry) { ReportRestoreStatus(phase, entry); },
        [&](TORXLocalDatabaseManager& db) {
            return db.RestoreDatabase(backupName, storeName, tableNames, includeCatalog, catalogOnly,
                                      resetPublishedTables);
        });
}

// Unlike backup and restore, publishing requires a writable configuration. That check runs before
// RunOnDatabase takes the read lock and before the started message. The login is checked ahead of
// it, so a session without a login gets the login error first, and RunOnDatabase simply repeats
// that check.
bool TORXLocalSessionManager::RunPublishDatabase(const std::string& databaseName,
                                                 const std::vector<std::string>& tableNames,
                                                 std::int32_t publishMode) {
    const std::string statement = FormatEngineMessage("PUBLISH DATABASE %s", {databaseName});
    CheckLoggedIn(statement);
    CheckConfigWritable(statement);
    return RunOnDatabase(
        *this, *configManager_, *config_, "PUBLISH DATABASE %s", databaseName,
        [this](std::int32_t phase, TORXConfigObject& entry) { ReportPublishStatus(phase, entry); },
        [&](TORXLocalDatabaseManager& db) { return db.PublishDatabase(tableNames, publishMode); });
}

// Follows the same order as publishing: login, writable configuration, then the shared frame.
bool TORXLocalSessionManager::RunUnpublishDatabase(const std::string& databaseName,
                                                   const std::vector<std::string>& tableNames) {
    const std::string statement = FormatEngineMessage("UNPUBLISH DATABASE %s", {databaseName});
    CheckLoggedIn(statement);
    CheckConfigWritable(statement);
    return RunOnDatabase(
        *this, *configManager_, *config_, "UNPUBLISH DATABASE %s", databaseName,
        [this](std::int32_t phase, TORXConfigObject& entry) { ReportUnpublishStatus(phase, entry); },
        [&](TORXLocalDatabaseManager& db) { return db.UnpublishDatabase(tableNames); });
}

// Needs no writable configuration, unlike publishing; the frame's checks are the ones made here. A
// false result from the manager reaches the caller as false and is reported as failed.
bool TORXLocalSessionManager::RunSaveUpdates(const std::string& databaseName, const std::string& updatesName,
                                             const std::string& storeName, const std::vector<std::string>& tableNames,
                                             const std::string& description, std::int32_t compression,
                                             bool ifNotEmpty) {
    return RunOnDatabase(
        *this, *configManager_, *config_, "SAVE UPDATES TO DATABASE %s", databaseName,
        [this](std::int32_t phase, TORXConfigObject& entry) { ReportSaveUpdatesStatus(phase, entry); },
        [&](TORXLocalDatabaseManager& db) {
            return db.SaveUpdates(updatesName, storeName, tableNames, description, compression, ifNotEmpty);
        });
}

// Runs in the same frame as saving, with ignoreMissingUpdates passed through untouched; whether a
// missing file is an error is decided by the database manager.
bool TORXLocalSessionManager::RunLoadUpdates(const std::string& databaseName, const std::string& updatesName,
                                             const std::string& storeName, bool ignoreMissingUpdates,
                                             const std::vector<std::string>& tableNames) {
    return RunOnDatabase(
        *this, *configManager_, *config_, "LOAD UPDATES FOR DATABASE %s", databaseName,
        [this](std::int32_t phase, TORXConfigObject& entry) { ReportLoadUpdatesStatus(phase, entry); },
        [&](TORXLocalDatabaseManager& db) {
            return db.LoadUpdates(updatesName, storeName, ignoreMissingUpdates, tableNames);
        });
}

}  // namespace halvo
