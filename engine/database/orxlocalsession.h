// The local session: one engine session that runs the engine in the caller's
// thread. It owns its copy of the engine settings, its configuration with
// the configuration file, lock file and log, the session's evaluator, its
// databases (each a TORXLocalDatabaseManager in the database handle table),
// the current user with the user stack through which work runs as the
// System user on a user's behalf, the privilege checks, the log events and
// the status messages every long or definition operation reports.
//
// Rules the code keeps (cited as session L1 ...):
//   L1 A login takes the user's Shared lock first, then makes the user
//      current and writes its event; when either fails the lock is given
//      back, the session stays without a user and the error is logged.
//   L2 With a user logged in, Login accepts only that user with its
//      password (501 otherwise) and changes nothing.
//   L3 Logout clears the user whatever the unlock or the log does;
//      Disconnect runs its teardown even when Logout raised.
//   L4 Every operation on a database that reads or writes data asks for a
//      login first (500); closing, commit, rollback and releasing handles
//      do not, so a session that logged out can still close.
//   L5 Texts that go into messages and the log show "*****" for the literal
//      after PASSWORD or ENCRYPTION PASSWORD.
//   L6 A failure of the log itself never replaces the error being logged.
//
// Ownership: the session owns everything it creates; the engine manager
// and its file managers are borrowed. One thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "orxdbservices.h"
#include "orxenginemgr.h"
#include "orxlogmgr.h"
#include "orxsessionservices.h"

namespace halvo {

class TORXBaseTable;
class TORXConfig;
class TORXConfigLockManager;
class TORXConfigManager;
class TORXDatabaseContainer;
class TORXExprBuilder;
class TORXExprParser;
class TORXExprValidater;
class TORXJob;
struct TORXSessionRecordLists;
struct TORXEvaluatorContext;
class TORXLocalDatabaseManager;
class TORXLocalExprEvaluator;
class TORXLog;
class TORXMigrator;
class TORXModule;
class TORXPrivilegedConfigObject;
class TORXRole;
class TORXStore;
class TORXTableManager;
class TORXTextFilter;
class TORXUser;
class TORXWordGenerator;

// Request codes of the session's own operations.
constexpr std::int32_t rqOpenSession = 1;
constexpr std::int32_t rqLogin = 3;
constexpr std::int32_t rqLogout = 4;
constexpr std::int32_t rqOpenDatabase = 33;
constexpr std::int32_t rqCloseDatabase = 34;
constexpr std::int32_t rqStartTransaction = 40;
constexpr std::int32_t rqCommitTransaction = 41;
constexpr std::int32_t rqRollbackTransaction = 42;
constexpr std::int32_t rqOpenTable = 123;
constexpr std::int32_t rqPrepareStatement = 250;
constexpr std::int32_t rqPrepareProcedure = 260;
constexpr std::int32_t rqPrepareScript = 360;
// The error code of a failure that is not an engine error.
constexpr std::int32_t kForeignErrorCode = 9999;

// Phases of a status message.
constexpr std::int32_t kStatusStarted = 0;
constexpr std::int32_t kStatusFailed = 1;
constexpr std::int32_t kStatusDone = 2;

// The three words of a status family: the verb of phase 0 ("Backing up"),
// the noun of phase 1 ("back up") and the participle of phase 2 ("backed up").
struct TORXStatusWords {
    const char* Started;
    const char* Failed;
    const char* Done;
};

// The text with the literal after PASSWORD or ENCRYPTION PASSWORD (quoted or
// not) replaced by "*****" (session L5).
std::string MaskPasswords(const std::string& text);

// The message of a status family's phase for an object of type T named N;
// a detail shows after the name in phase 0 only.
std::string StatusText(const TORXStatusWords& words, std::int32_t phase, const std::string& typeName,
                       const std::string& name, const std::string& detail = "");

// The execution status of a statement, procedure or script.
std::string ExecutionStatusText(std::int32_t phase, const std::string& typeName, std::int64_t rowsAffected,
                                bool rowsKnown, std::int64_t elapsedMs, bool timed);

class TORXCachedUpdatesManager;

class TORXLocalSessionManager : public TORXEngineSessionManager, public TORXSessionServices {
public:
    TORXLocalSessionManager(TORXEngineManager& engine, bool createSystemTables, bool lockAtOnce);
    ~TORXLocalSessionManager() override;

    // ---- state --------------------------------------------------------------------------------
    bool Initialized() const { return initialized_; }
    TORXEngineManagerSettings& SessionSettings() override { return *settings_; }
    TORXConfig& Config() const { return *config_; }
    TORXConfigManager& ConfigManager() const { return *configManager_; }
    TORXLogManager& LogManager() const { return *logManager_; }
    TORXLocalExprEvaluator& Evaluator() const { return *evaluator_; }
    TORXLocalDatabaseManager* ConfigurationDatabase() const { return configDatabase_; }
    // The execution layer's factory of cursors and result tables; the local
    // one unless another is set.
    TORXExecutionFactory& ExecutionFactory();
    void SetExecutionFactory(TORXExecutionFactory* factory) { factory_ = factory; }

    // ---- connect and login --------------------------------------------------------------------
    void Connect(const std::string& processIdentification, const std::string& sessionName,
                 const std::string& sessionDescription) override;
    void Disconnect() override;
    void Login(const std::string& userName, const std::string& password) override;
    void Logout() override;
    bool IsLoggedIn() const { return currentUser_ != nullptr; }
    TORXUser* CurrentUser() const override { return currentUser_; }
    std::int32_t CurrentUserID() const { return currentUserID_; }
    std::string GetCurrentUserName() override;
    std::int32_t GetTickCount() override;
    std::int32_t GetElapsedTicks(std::int32_t from, std::int32_t to) override;
    std::string GetCollationName(std::int32_t collation) override;

    // ---- databases and stores -----------------------------------------------------------------
    TORXDatabaseManager* OpenDatabase(const std::string& databaseName, std::int32_t openMode) override;
    // The database for a query's source or a USE: opened Shared.
    TORXDatabaseServices* OpenDatabase(const std::string& databaseName) override;
    // A store for ordinary use: Shared, local or remote.
    TORXStoreManager* OpenStore(const std::string& storeName) override;
    // The store of that name that the current user may see (401), opened
    // with the mode (a lock type); with localOnly a remote store is refused
    // (1306). Any failure is logged under "Open Store" (38) and propagates.
    // CloseStore gives it back.
    virtual TORXStoreManager* OpenStore(const std::string& storeName, std::int32_t openMode, bool localOnly);
    // The manager of a store of the configuration: a local store manager on
    // the engine's disk file manager; a session that reaches remote stores
    // overrides it.
    virtual std::unique_ptr<TORXStoreManager> CreateStoreManager(TORXStore& store);
    // The store's manager from the session's store table, created there
    // when missing; ReleaseStoreManager closes and frees it.
    TORXStoreManager& GetStoreManager(TORXStore& store);
    void ReleaseStoreManager(TORXStore& store);
    // 1306 "Error with the %s %s (%s)" naming the store.
    [[noreturn]] virtual void RaiseStoreObjectError(const TORXConfigObject& store, const std::string& detail);
    [[noreturn]] void RaiseRemoteStoreTarget(const TORXConfigObject& store);
    // 1306 with "Error reading from the file %s" or "Error writing to the
    // file %s".
    [[noreturn]] void RaiseFileReadError(const TORXConfigObject& store, const std::string& fileName);
    [[noreturn]] void RaiseFileWriteError(const TORXConfigObject& store, const std::string& fileName);
    // COPY FILE: within one store (no target store, or the same name in any
    // case) the store copies the file itself under Create on it; across
    // stores the file streams through the session in 64 KB pieces with
    // progress under Create on the target, and a stop or an error leaves
    // no target file (nor changes one of that name). Gives false when the
    // progress hook stopped the copy.
    bool CopyStoreFile(const std::string& storeName, const std::string& fileName,
                       const std::string& targetStoreName, const std::string& targetFileName);
    // SET BACKUPS, UPDATES and FILES STORE TO: the store must be one the
    // current user may see (401); the name is kept (empty clears it) and
    // the table listing that store's files is filled again at its next
    // read. SET MIGRATOR TO: the migrator must exist (401).
    void SetBackupsStore(const std::string& storeName);
    void SetUpdatesStore(const std::string& storeName);
    void SetFilesStore(const std::string& storeName);
    void SetMigrator(const std::string& migratorName);
    const std::string& BackupsStore() const { return backupsStore_; }
    const std::string& UpdatesStore() const { return updatesStore_; }
    const std::string& FilesStore() const { return filesStore_; }
    const std::string& Migrator() const { return migrator_; }
    // CheckUserPrivilege on the store whose manager this session's store
    // table holds; the store's name for texts. A manager the session does
    // not hold raises 1306.
    void CheckStorePrivilege(TORXStoreManager& manager, std::int32_t kind, const std::string& operation);
    std::string StoreNameOf(TORXStoreManager& manager);
    // RENAME FILE under Alter and DELETE FILE under Drop on the store.
    void RenameStoreFile(const std::string& storeName, const std::string& fileName, const std::string& newName);
    void DeleteStoreFile(const std::string& storeName, const std::string& fileName);
    // BACKUP DATABASE and RESTORE DATABASE started from the session: the
    // login, the configuration read lock, the entry by name (401), the
    // started message, the system check (200), then the database manager's
    // operation and the done message, or the not-completed message when it
    // was stopped (False) or raised (the error propagates).
    bool RunBackupDatabase(const std::string& databaseName, const std::string& backupName,
                           const std::string& storeName, const std::vector<std::string>& tableNames,
                           const std::string& description, std::int32_t compression, bool includeCatalog,
                           bool catalogOnly, bool includePublishedUpdates);
    bool RunRestoreDatabase(const std::string& databaseName, const std::string& backupName,
                            const std::string& storeName, const std::vector<std::string>& tableNames,
                            bool includeCatalog, bool catalogOnly, bool resetPublishedTables);
    // PUBLISH, UNPUBLISH (these two also need a writable configuration,
    // 403), SAVE UPDATES and LOAD UPDATES in the same frame.
    bool RunPublishDatabase(const std::string& databaseName, const std::vector<std::string>& tableNames,
                            std::int32_t publishMode);
    bool RunUnpublishDatabase(const std::string& databaseName, const std::vector<std::string>& tableNames);
    bool RunSaveUpdates(const std::string& databaseName, const std::string& updatesName, const std::string& storeName,
                        const std::vector<std::string>& tableNames, const std::string& description,
                        std::int32_t compression, bool ifNotEmpty);
    bool RunLoadUpdates(const std::string& databaseName, const std::string& updatesName, const std::string& storeName,
                        bool ignoreMissingUpdates, const std::vector<std::string>& tableNames);
    TORXLocalDatabaseManager& GetDatabaseManager(TORXDatabaseContainer& entry);
    void ReleaseDatabaseManager(TORXDatabaseContainer& entry);
    // The manager of a database entry, table, view or routine leaving the
    // configuration goes with it.
    void ReleaseObjectManager(TORXConfigObject& object);

    // ---- checks and the current user ----------------------------------------------------------
    void CheckLoggedIn(const std::string& operation) override;
    // The administrator and privilege checks of one operation read the
    // configuration as it stands: another session's GRANT or REVOKE of a
    // role or of a database or store privilege counts at once.
    void CheckAdministrator(const std::string& operation) override;
    void CheckConfigWritable(const std::string& operation);
    void CheckUserPrivilege(TORXPrivilegedConfigObject& object, std::int32_t kind, const std::string& operation);
    // The configuration brought up to date for a logged-in user: the
    // file's header is checked and the configuration read again (the
    // configuration manager's read bracket) only when another session or
    // process committed since. Inside the session's own configuration
    // update nothing is read (the update already read it).
    void RefreshConfiguration() override;
    [[noreturn]] virtual void RaiseLoginFailed(const std::string& text);
    [[noreturn]] virtual void RaiseNotLoggedIn(const std::string& operation);
    [[noreturn]] virtual void RaiseAdminRequired(const std::string& operation);
    [[noreturn]] virtual void RaiseConfigReadOnly(const std::string& operation);
    [[noreturn]] virtual void RaisePrivilegeError(const std::string& operation);
    [[noreturn]] virtual void RaiseConfigError(const std::string& text);
    [[noreturn]] void RaiseObjectError(const TORXConfigObject& object, const std::string& detail);
    bool IsSystemUser(TORXUser* user = nullptr) const;
    bool IsAdministratorUser(TORXUser* user = nullptr) const;
    void PushCurrentUser(TORXUser* user) override;
    void PopCurrentUser() override;
    // Puts the current user on the stack (the argument-free push).
    void PushCurrentUser() { PushCurrentUser(currentUser_); }
    TORXUser* GetPushedUser() const;
    void SetCurrentUser(TORXUser* user) { currentUser_ = user; }
    std::int32_t UserStackCount() const { return static_cast<std::int32_t>(userStack_.size()); }

    // ---- logging and status messages ----------------------------------------------------------
    void WriteLogEvent(std::int32_t category, std::int32_t requestCode, const std::string& message,
                       std::int32_t errorCode) override;
    virtual void FillLogEventSession(TORXLogEvent& event);
    // session L6: a failure of the log is dropped.
    void LogException(const std::exception& error, std::int32_t requestCode) override;
    std::string RepairResultText(bool fixed) override { return fixed ? "Fixed" : "Not Fixed"; }
    void ReportStatus(const TORXStatusWords& words, std::int32_t phase, const TORXConfigObject& object,
                      const std::string& detail = "");
    void ReportCreateStatus(std::int32_t phase, const TORXConfigObject& object);
    // A configuration or catalog file that did not load was replaced by its
    // backup copy: a Warning naming the file, its size and the backup's
    // time, also sent as a status message.
    // keptAs names the copy of the file that could not be read; missing
    // what the restored copy lacks that is on disk.
    void ReportRestoredFromBackup(const std::string& file, std::int64_t size, std::int64_t backupTime,
                                  const std::string& keptAs = {}, const std::string& missing = {});
    // The Warning's first part: the file, its size, the backup's time and
    // the name the unread file is kept under.
    std::string RestoredFromBackupText(const std::string& file, std::int64_t size, std::int64_t backupTime,
                                       const std::string& keptAs);
    // A configuration file that did not load was replaced by its backup
    // copy: the Warning of ReportRestoredFromBackup, with the folders of
    // OrphanedDatabaseFolders as the databases the copy may lack, where they
    // were searched, that the list may be incomplete, and the kept file
    // that names every database.
    void ReportRestoredConfiguration(const std::string& file, std::int64_t size, std::int64_t backupTime,
                                     const std::string& keptAs);
    // The folders holding a catalog file that no database entry of the
    // configuration names (operating-system paths, sorted): databases a
    // configuration restored from its backup may lack, or copies of a
    // database folder (a catalog does not tell the one from the other).
    // Searched are the configuration's folder and each entry's folder
    // themselves and the folders in them and beside each entry's folder:
    // there lie a database made with the path "." (its files in the
    // configuration's folder) and one made beside another. Not found are a
    // database elsewhere on disk or deeper below the configuration's
    // folder, and one made with an empty path (its files in the process's
    // current folder); one made without a path is in memory and has no
    // folder. The built-in databases, kept in memory, name no folder: a
    // catalog in the configuration's folder is found whatever the current
    // folder, unless an entry with an empty path has its files there.
    std::vector<std::string> OrphanedDatabaseFolders();
    // Logged and shown even inside a statement (a status message of a
    // nested operation is not); held while connecting, until the log opens
    // and the login succeeds.
    void ReportWarning(const std::string& text) override;
    void LogHeldRestores();
    // Shows the Warnings held while connecting, once a status listener is
    // set (they stay held until then).
    void ShowHeldRestores();
    void ReportAlterStatus(std::int32_t phase, const TORXConfigObject& object, const std::string& detail);
    void ReportDropStatus(std::int32_t phase, const TORXConfigObject& object);
    void ReportRenameStatus(std::int32_t phase, const TORXConfigObject& object);
    void ReportEmptyStatus(std::int32_t phase, const TORXConfigObject& object);
    void ReportVerifyStatus(std::int32_t phase, const TORXConfigObject& object, const std::string& detail) override;
    void ReportOptimizeStatus(std::int32_t phase, const TORXConfigObject& object);
    void ReportImportStatus(std::int32_t phase, const TORXConfigObject& object);
    void ReportExportStatus(std::int32_t phase, const TORXConfigObject& object);
    void ReportBackupStatus(std::int32_t phase, const TORXConfigObject& database);
    void ReportRestoreStatus(std::int32_t phase, const TORXConfigObject& database);
    void ReportMigrateStatus(std::int32_t phase, const TORXConfigObject& database);
    void ReportPublishStatus(std::int32_t phase, const TORXConfigObject& database);
    void ReportUnpublishStatus(std::int32_t phase, const TORXConfigObject& database);
    void ReportSaveUpdatesStatus(std::int32_t phase, const TORXConfigObject& database);
    void ReportLoadUpdatesStatus(std::int32_t phase, const TORXConfigObject& database);
    void ReportFileStatus(const TORXStatusWords& words, std::int32_t phase, const TORXConfigObject& store,
                          const std::string& fileName);
    void ReportFileCopyStatus(std::int32_t phase, const TORXConfigObject& store, const std::string& fileName);
    void ReportFileRenameStatus(std::int32_t phase, const TORXConfigObject& store, const std::string& fileName);
    void ReportFileDeleteStatus(std::int32_t phase, const TORXConfigObject& store, const std::string& fileName);
    void ReportGrantPrivilegeStatus(std::int32_t phase, const std::string& privilege, const TORXConfigObject& object,
                                    bool revoke);
    void ReportGrantRoleStatus(std::int32_t phase, const std::string& role, const TORXConfigObject& user,
                               bool revoke);
    void ReportSettingSet(const std::string& setting);
    void ReportEnabled(const TORXConfigObject& object, bool enabled);
    void ReportExecutionStatus(std::int32_t phase, const std::string& typeName, std::int64_t rowsAffected,
                               bool rowsKnown, std::int64_t elapsedMs, bool timed) override;

    // ---- configuration definition operations (orxlocalsession_config*.cpp) --------------------
    // Brackets of CREATE and ALTER: begin, then the caller sets the object's
    // attributes, then exactly one of commit or cancel (cancel also when
    // anything between them failed). Begin starts the configuration update,
    // which stays open until commit or cancel; a bracket still open when the
    // session disconnects is cancelled. Begin-create returns a new object
    // that is not yet in its collection and that the session keeps until
    // commit adds it or cancel frees it; begin-alter returns the stored
    // object itself. ALTER DATABASE works on a copy the caller makes
    // (a new item of the database list given the entry's settings); commit
    // and cancel take it over. Cancel accepts nil (a begin that failed).
    TORXDatabaseContainer* BeginCreateDatabase(const std::string& name);
    void CommitCreateDatabase(TORXDatabaseContainer* database);
    void CancelCreateDatabase(TORXDatabaseContainer* database);
    TORXDatabaseContainer* BeginAlterDatabase(const std::string& name);
    void CommitAlterDatabase(TORXDatabaseContainer* database, std::unique_ptr<TORXDatabaseContainer> altered);
    void CancelAlterDatabase(TORXDatabaseContainer* database, std::unique_ptr<TORXDatabaseContainer> altered);
    void DropDatabaseEntry(const std::string& name, bool keepContents);
    void RenameDatabaseEntry(const std::string& name, const std::string& newName);

    TORXUser* BeginCreateUser(const std::string& name);
    void CommitCreateUser(TORXUser* user);
    void CancelCreateUser(TORXUser* user);
    TORXUser* BeginAlterUser(const std::string& name);
    void CommitAlterUser(TORXUser* user);
    void CancelAlterUser(TORXUser* user);
    void DropUser(const std::string& name);
    void RenameUser(const std::string& name, const std::string& newName);

    TORXRole* BeginCreateRole(const std::string& name);
    void CommitCreateRole(TORXRole* role);
    void CancelCreateRole(TORXRole* role);
    TORXRole* BeginAlterRole(const std::string& name);
    void CommitAlterRole(TORXRole* role);
    void CancelAlterRole(TORXRole* role);
    void DropRole(const std::string& name);
    void RenameRole(const std::string& name, const std::string& newName);

    TORXJob* BeginCreateJob(const std::string& name);
    void CommitCreateJob(TORXJob* job);
    void CancelCreateJob(TORXJob* job);
    TORXJob* BeginAlterJob(const std::string& name);
    void CommitAlterJob(TORXJob* job);
    void CancelAlterJob(TORXJob* job);
    void DropJob(const std::string& name);
    void RenameJob(const std::string& name, const std::string& newName);

    TORXStore* BeginCreateStore(const std::string& name);
    void CommitCreateStore(TORXStore* store);
    void CancelCreateStore(TORXStore* store);
    TORXStore* BeginAlterStore(const std::string& name);
    void CommitAlterStore(TORXStore* store);
    void CancelAlterStore(TORXStore* store);
    void DropStoreEntry(const std::string& name, bool keepContents);
    void RenameStoreEntry(const std::string& name, const std::string& newName);

    TORXModule* BeginCreateModule(const std::string& name);
    void CommitCreateModule(TORXModule* module);
    void CancelCreateModule(TORXModule* module);
    TORXModule* BeginAlterModule(const std::string& name);
    void CommitAlterModule(TORXModule* module);
    void CancelAlterModule(TORXModule* module);
    void DropModule(const std::string& name);
    void RenameModule(const std::string& name, const std::string& newName);

    TORXTextFilter* BeginCreateTextFilter(const std::string& name);
    void CommitCreateTextFilter(TORXTextFilter* filter);
    void CancelCreateTextFilter(TORXTextFilter* filter);
    TORXTextFilter* BeginAlterTextFilter(const std::string& name);
    void CommitAlterTextFilter(TORXTextFilter* filter);
    void CancelAlterTextFilter(TORXTextFilter* filter);
    void DropTextFilter(const std::string& name);
    void RenameTextFilter(const std::string& name, const std::string& newName);

    TORXWordGenerator* BeginCreateWordGenerator(const std::string& name);
    void CommitCreateWordGenerator(TORXWordGenerator* generator);
    void CancelCreateWordGenerator(TORXWordGenerator* generator);
    TORXWordGenerator* BeginAlterWordGenerator(const std::string& name);
    void CommitAlterWordGenerator(TORXWordGenerator* generator);
    void CancelAlterWordGenerator(TORXWordGenerator* generator);
    void DropWordGenerator(const std::string& name);
    void RenameWordGenerator(const std::string& name, const std::string& newName);

    TORXMigrator* BeginCreateMigrator(const std::string& name);
    void CommitCreateMigrator(TORXMigrator* migrator);
    void CancelCreateMigrator(TORXMigrator* migrator);
    TORXMigrator* BeginAlterMigrator(const std::string& name);
    void CommitAlterMigrator(TORXMigrator* migrator);
    void CancelAlterMigrator(TORXMigrator* migrator);
    void DropMigrator(const std::string& name);
    void RenameMigrator(const std::string& name, const std::string& newName);

    // GRANT and REVOKE of a role to a user.
    void GrantRoleToUser(const std::string& userName, const std::string& roleName);
    void RevokeRoleFromUser(const std::string& userName, const std::string& roleName);
    // GRANT and REVOKE of a privilege kind (11: all the object's kinds) on a
    // database (object kind 0) or a store (1) to a user or role.
    void GrantConfigPrivilege(const std::string& granteeName, const std::string& objectName, std::int32_t kind,
                              std::int32_t objectKind);
    void RevokeConfigPrivilege(const std::string& granteeName, const std::string& objectName, std::int32_t kind,
                               std::int32_t objectKind);

    // ---- locks and statistics (orxlocalsession_state.cpp) ---------------------------------------
    // The tables that count: the open tables of every database the session
    // holds except its configuration database, leaving out information
    // and temporary tables. Collect adds to the lists, Clear empties them:
    // the lock states of each database's catalog, entry, tables, views,
    // session temporary tables and routines, then one Row lock per held
    // row lock of each counted table (and per deferred row lock while the
    // table is in a transaction); one statistics record per file manager
    // of each counted table.
    void CollectSessionLocks(TORXSessionRecordLists& lists);
    void ClearSessionLocks(TORXSessionRecordLists& lists);
    void CollectSessionStatistics(TORXSessionRecordLists& lists);
    void ClearSessionStatistics(TORXSessionRecordLists& lists);
    // Zeroes the buffer statistics of the counted tables' file managers.
    void ResetStatistics();

    // ---- jobs (orxlocalsession_jobs.cpp) --------------------------------------------------------
    // The job of that name checked (logged in, administrator; the
    // configuration may be read-only), compiled and its tree prepared in
    // the "Configuration" database; none when any of it failed, which is
    // logged as an Error under "Prepare Job" (93).
    virtual TORXJob* PrepareJob(const std::string& jobName);
    // Runs a prepared job's body once under the job's Exclusive lock (300
    // while another session holds it), after an Information event "Job: %s
    // Description: %s" (94), then sets its last run to JobClock(). A
    // failure after the checks is logged as an Error under "Execute Job"
    // (94) and not raised: the last run stays as it was.
    virtual void ExecuteJob(TORXJob& job);
    // The local time a job run is stamped with.
    virtual std::int64_t JobClock();
    // Asks the job this session runs to stop at its next step (from any
    // thread); the run then fails naming the job and keeps its last run.
    void RequestJobStop() { jobStopRequested_.store(true); }

    // ---- TORXSessionServices ------------------------------------------------------------------
    TORXLockManager& ConfigLockManager() override;
    std::string CurrentUserName() override { return GetCurrentUserName(); }
    // A local session serves no server sessions: cutting or removing one
    // does nothing here (a server's session answers these).
    void DisconnectSession(std::int32_t) override {}
    void RemoveSession(std::int32_t) override {}
    TORXUser* SystemUser() override;
    std::vector<std::string> DatabaseFolders() override;
    bool HasPrivilege(TORXPrivilegedConfigObject& object, std::int32_t kind) override;
    std::uint8_t RecordLockProtocol() override { return TORXSessionManager::RecordLockProtocol(); }
    bool RecordChangeDetection() override { return TORXSessionManager::RecordChangeDetection(); }
    bool KeepTablesOpen() override { return TORXSessionManager::KeepTablesOpen(); }
    std::int32_t RecordLockRetryCount() override { return TORXSessionManager::RecordLockRetryCount(); }
    std::int32_t RecordLockWaitTime() override { return TORXSessionManager::RecordLockWaitTime(); }
    bool ForceBufferFlush() override { return TORXSessionManager::ForceBufferFlush(); }
    std::int64_t NewUniqueTimestamp() override;
    void RaiseLastTimestamp(std::int64_t timestamp) override;
    // The storage passes' progress goes to the session's progress (its
    // answer may stop them).
    bool UpdateProgress(std::int32_t percent) override { return TORXSessionManager::UpdateProgress(percent); }
    // Statements and procedures report through the same progress object
    // and hooks.
    void BeginProgress() override { TORXSessionManager::BeginProgress(); }
    void EndProgress() override { TORXSessionManager::EndProgress(); }
    bool CheckProgress() override { return TORXSessionManager::CheckProgress(); }
    bool ForceProgress(std::int32_t percent) override { return TORXSessionManager::ForceProgress(percent); }
    void StatusMessage(const std::string& text, bool force) override { TORXSessionManager::StatusMessage(text, force); }
    void LogMessage(const std::string& text) override { TORXSessionManager::LogMessage(text); }

    // ---- system tables of the configuration (orxlocalsession_systables*.cpp) -----------------
    // The 26 tables of the "Configuration" database's Default schema: made
    // at connect when the session was created with its create-system-tables
    // flag, filled when read while unfilled (orxlocalsession_systables.h,
    // filled tables S1 to S4).
    void CreateSystemTables();
    // One table of the given kind (a position in SystemTableKinds()).
    void CreateSystemTable(std::int32_t kind);
    // The table's refresh (the table manager's RefreshIfChanged): True when
    // it was filled now.
    bool RefreshSystemTable(TORXTableManager& manager, bool force);
    // Fills the table; nothing while the tables are being made or while
    // another fill of this session runs.
    void FillSystemTable(TORXTableManager& manager);
    // Every table of the configuration database, and every information
    // table of the session's databases, is filled again at its next read.
    void MarkSystemTablesUnfilled();
    // "LogEvents" is filled again at its next read.
    void MarkLogEventsUnfilled();
    // The system table of that name (any case) is filled again at its next
    // read.
    void MarkSystemTableUnfilled(const std::string& tableName);
    // Tests: every later fill fails at its row-th row (0: none does).
    void SetSystemTableFailureRow(std::int32_t row) { systemTableFailureRow_ = row; }
    std::int32_t SystemTableFailureRow() const { return systemTableFailureRow_; }
    // Every database manager the session holds.
    std::vector<TORXLocalDatabaseManager*> DatabaseManagers();

private:
    bool creatingSystemTables_ = false;
    bool fillingSystemTable_ = false;
    std::int32_t systemTableFailureRow_ = 0;
    // The kind of each system table of the configuration database.
    std::unordered_map<const TORXBaseTable*, std::int32_t> systemTables_;
    // ---- end of system tables -------------------------------------------------------------------

public:
    // ---- cached updates --------------------------------------------------------------------------
    // The session's cached-updates manager, made with the session's
    // objects; it starts with the first cache and is stopped first at the
    // disconnect. Sessions that keep no caches make none.
    virtual std::unique_ptr<TORXCachedUpdatesManager> CreateCachedUpdatesManager();
    TORXCachedUpdatesManager* CachedUpdatesManager() const { return cachedUpdates_.get(); }
    TORXCachedUpdatesService* CachedUpdates() override;

protected:
    virtual void DoConnect();
    virtual void DoDisconnect();
    // The session's evaluator, made when the session's objects are: the
    // local session's evaluator with the definition statements registered.
    virtual std::unique_ptr<TORXLocalExprEvaluator> CreateEvaluator();

private:
    void InitializeObjects();
    // A job's evaluation context: the "Configuration" database, the
    // session's progress and messages.
    void BindJobContext(TORXEvaluatorContext& context);
    std::atomic<bool> jobStopRequested_{false};
    void FreeObjects();
    // The log event of a login (session L1); the lock is taken before.
    void AcceptUser(TORXUser& user);

    std::unique_ptr<TORXEngineManagerSettings> settings_;
    bool createSystemTables_;
    bool initialized_ = false;
    std::unique_ptr<TORXLocalExprEvaluator> evaluator_;
    // The SQL tools lent to the configuration; they outlive it.
    std::unique_ptr<TORXExprParser> parser_;
    std::unique_ptr<TORXExprValidater> validater_;
    std::unique_ptr<TORXExprBuilder> builder_;
    std::unique_ptr<TORXConfig> config_;
    TORXFileManager* fileManager_ = nullptr;
    std::unique_ptr<TORXConfigLockManager> lockManager_;
    std::unique_ptr<TORXConfigManager> configManager_;
    std::unique_ptr<TORXLog> log_;
    std::unique_ptr<TORXLocalLogManager> logManager_;
    std::unique_ptr<TORXLogEvent> logEvent_;
    std::unique_ptr<TORXCachedUpdatesManager> cachedUpdates_;
    // Restores found while connecting, before the log is open and before
    // the client can have set its status hook: logged once the log opens,
    // shown once the login succeeds.
    std::vector<std::string> restoresToLog_;
    std::vector<std::string> restoresToShow_;
    std::int32_t currentUserID_ = 0;
    TORXUser* currentUser_ = nullptr;
    std::vector<TORXUser*> userStack_;
    TORXLocalDatabaseManager* configDatabase_ = nullptr;
    bool droppingConfigDatabase_ = false;
    TORXExecutionFactory* factory_ = nullptr;
    // The handle of each entry's manager in the database table.
    std::unordered_map<const TORXDatabaseContainer*, std::int32_t> databaseHandles_;
    // The session's store and migrator settings (empty after connecting).
    std::string backupsStore_;
    std::string updatesStore_;
    std::string filesStore_;
    std::string migrator_;
    void SetStoreSetting(std::string& setting, const std::string& storeName, const char* tableName,
                         const char* settingName);
    // The handle of each store's manager in the store table.
    std::unordered_map<const TORXStore*, std::int32_t> storeHandles_;
    // RaiseStoreObjectError, and the error itself should an override return.
    [[noreturn]] void RaiseStoreDetail(const TORXConfigObject& store, const std::string& detail);
    // Closes and frees every store manager (disconnecting).
    void ReleaseStoreManagers();

    // ---- the open configuration bracket (orxlocalsession_config*.cpp) ------------------------
    // A begin step leaves the configuration update open until its commit or
    // cancel; this is what the cancel needs to undo it.
    struct TConfigBracket {
        bool open = false;
        // The object begun: a new one (create) or the stored one (alter).
        TORXConfigObject* object = nullptr;
        // A new object until its commit adds it to its collection.
        std::unique_ptr<TORXConfigObject> created;
        // The object held Exclusive by the bracket, if any.
        TORXLockableConfigObject* locked = nullptr;
        bool create = false;
    };
    class TConfigOperations;
    // Ends an open bracket as its cancel does (a statement that began one
    // and never finished it; the session closing).
    void CancelConfigBracket();
    TConfigBracket configBracket_;
};

}  // namespace halvo
