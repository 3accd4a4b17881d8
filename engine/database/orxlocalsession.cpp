// The local session: session objects, connect and disconnect, login and
// logout (session L1 to L3), databases, checks and the user stack.
#include "orxlocalsession.h"

#include "orxcachedupdates.h"

#include <algorithm>
#include <filesystem>

#include "cp1252.h"
#include "orxconfig_catalog.h"
#include "orxconfig_database.h"
#include "orxconfig_datatypes.h"
#include "orxconfig_root.h"
#include "orxconfig_store.h"
#include "orxconfig_systables.h"
#include "orxconfig_table.h"
#include "orxconfig_users.h"
#include "orxconfigmgr.h"
#include "orxerror.h"
#include "orxexec_factory.h"
#include "orxexpr.h"
#include "orxexpr_builder.h"
#include "orxexpr_validater.h"
#include "orxfirsterror.h"
#include "orxlocal_eval.h"
#include "orxlocaldb.h"
#include "orxlocaleval.h"
#include "orxlocalsession_systables.h"
#include "orxlockmgr.h"
#include "orxschemamgr.h"
#include "orxstring_collate.h"
#include "osfile.h"

namespace halvo {

// Construction only gives the session its own settings object, filled from the engine's. The
// configuration, lock, log and evaluator objects stay null until Connect runs InitializeObjects,
// and Disconnect frees them again, so a method that uses them without a null check is valid only
// between those two calls.
TORXLocalSessionManager::TORXLocalSessionManager(TORXEngineManager& engine, bool createSystemTables, bool lockAtOnce)
    : TORXEngineSessionManager(engine, lockAtOnce),
      settings_(std::make_unique<TORXLocalSessionEngineManagerSettings>(engine, *this)),
      createSystemTables_(createSystemTables) {
    settings_->Assign(&engine.Settings());
}

TORXLocalSessionManager::~TORXLocalSessionManager() {
    // Disconnect rethrows the first teardown error once it has finished. A destructor is noexcept
    // by default, so an exception leaving it would end the process; the error is dropped here.
    try {
        Disconnect();
    } catch (...) {
    }
}

TORXExecutionFactory& TORXLocalSessionManager::ExecutionFactory() {
    return factory_ != nullptr ? *factory_ : LocalSessionExecutionFactory();
}

// ---------------------------------------------------------------------------
// Session objects

void TORXLocalSessionManager::InitializeObjects() {
    // The flag is set as the last step below, so a second call returns at once, while a call after
    // a failed one builds everything anew.
    if (initialized_) return;
    const TORXEngineManagerSettings& s = *settings_;
    if (s.ConfigPath().empty() && !s.ConfigMemory()) RaiseConfigError("The configuration path is empty");
    try {
        evaluator_ = CreateEvaluator();
        config_ = std::make_unique<TORXConfig>(settings_.get());
        // Every catalog expression of the configuration and its catalogs
        // (statements, defaults, routine bodies) compiles with these.
        parser_ = std::make_unique<TORXExprParser>();
        validater_ = std::make_unique<TORXExprValidater>(s.StandardNullBehavior());
        builder_ = std::make_unique<TORXExprBuilder>();
        // The configuration holds plain pointers to the three tools, which the session owns. They
        // must outlive it, which is why FreeObjects drops config_ before builder_, validater_ and
        // parser_.
        config_->SetSqlTools(parser_.get(), validater_.get(), builder_.get());
        config_->SetConfigName(s.ConfigName());
        config_->SetConfigPath(s.ConfigPath());
        // The begin and end callbacks form pairs: begin opens the database before starting the
        // catalog read, end finishes the read before closing. The close undoes the open made at
        // begin, so the two must stay balanced.
        config_->SetOnDatabaseReadBegin([this](TORXDatabaseContainer& entry) {
            TORXLocalDatabaseManager& db = GetDatabaseManager(entry);
            db.Open(ltShared);
            db.CatalogManager().StartRead();
        });
        config_->SetOnDatabaseReadEnd([this](TORXDatabaseContainer& entry) {
            TORXLocalDatabaseManager& db = GetDatabaseManager(entry);
            db.CatalogManager().FinishRead();
            db.Close(false);
        });
        config_->SetOnDatabaseUpdateBegin([this](TORXDatabaseContainer& entry) {
            TORXLocalDatabaseManager& db = GetDatabaseManager(entry);
            db.Open(ltShared);
            db.CatalogManager().StartUpdate();
        });
        // Cancel and commit are the two alternative ends of one update. Each closes the opening
        // made in the begin callback, so one of them, not both, belongs to each begin.
        config_->SetOnDatabaseUpdateCancel([this](TORXDatabaseContainer& entry) {
            TORXLocalDatabaseManager& db = GetDatabaseManager(entry);
            db.CatalogManager().CancelUpdate();
            db.Close(false);
        });
        config_->SetOnDatabaseUpdateCommit([this](TORXDatabaseContainer& entry) {
            TORXLocalDatabaseManager& db = GetDatabaseManager(entry);
            db.CatalogManager().CommitUpdate();
            db.Close(false);
        });
        // A removed database entry takes its manager with it; a removed
        // table, view or routine its manager in the database that holds it.
        config_->SetOnObjectRemoved([this](TORXConfigObject& object) { ReleaseObjectManager(object); });
        // The file manager belongs to the engine and the session only borrows it: the in-memory
        // one when the configuration lives in memory, otherwise a disk one. It has to be chosen
        // before the lock, configuration and log managers, which all take it.
        fileManager_ = s.ConfigMemory() ? &Engine().GetFileManager(true, false)
                                        : &Engine().GetDiskFileManager(s.LargeFileSupport());
        FillDataTypes(config_->DataTypes());
        FillCollations(config_->Collations(), Engine().Environment());
        // The order of construction follows the dependencies: the lock manager needs the
        // configuration and the file manager, the configuration manager needs the lock manager,
        // and the log manager needs the log and the lock manager.
        lockManager_ = std::make_unique<TORXConfigLockManager>(config_.get(), *this, *fileManager_);
        configManager_ =
            std::make_unique<TORXConfigManager>(config_.get(), *this, fileManager_, lockManager_.get());
        // Each save stamps the configuration with the running engine's version, but the setter is
        // called only when the stored version differs.
        configManager_->OnBeforeSave = [this](TORXLockableConfigObject&) {
            if (config_->Version() != EngineVersion) config_->SetVersion(EngineVersion);
        };
        // filled tables S3: the system tables follow every load and write of
        // the file.
        configManager_->OnAfterLoadOrSave = [this](TORXLockableConfigObject&) { MarkSystemTablesUnfilled(); };
        configManager_->OnRestoredFromBackup = [this](const std::string& file, std::int64_t size,
                                                      std::int64_t backupTime, const std::string& keptAs) {
            ReportRestoredConfiguration(file, size, backupTime, keptAs);
        };
        configManager_->InitializeHeader();
        log_ = std::make_unique<TORXLog>(config_.get());
        logManager_ = std::make_unique<TORXLocalLogManager>(*log_, *this, *fileManager_, *lockManager_);
        logManager_->SetOnChange([this](TORXLockableConfigObject&) { MarkLogEventsUnfilled(); });
        logEvent_ = std::make_unique<TORXLogEvent>();
        cachedUpdates_ = CreateCachedUpdatesManager();
        initialized_ = true;
    } catch (...) {
        // Whatever was built before the failure is released, so the session is left as if
        // InitializeObjects had never been called and the caller gets the original error.
        FreeObjects();
        throw;
    }
}

std::unique_ptr<TORXLocalExprEvaluator> TORXLocalSessionManager::CreateEvaluator() {
    return std::make_unique<TORXLocalSessionEvaluator>(*this, settings_->StandardNullBehavior());
}

std::unique_ptr<TORXCachedUpdatesManager> TORXLocalSessionManager::CreateCachedUpdatesManager() {
    return std::make_unique<TORXCachedUpdatesManager>(Engine(), this);
}

// Null before InitializeObjects and after FreeObjects, because the manager lives only as long as
// the other session objects.
TORXCachedUpdatesService* TORXLocalSessionManager::CachedUpdates() { return cachedUpdates_.get(); }

// Dependents go before what they point to: the log manager before the log and the lock manager,
// the configuration manager before the configuration. Resetting an empty pointer does nothing, so
// this also serves a half-built or already freed session. fileManager_ is only forgotten, as the
// engine owns it.
void TORXLocalSessionManager::FreeObjects() {
    cachedUpdates_.reset();
    logEvent_.reset();
    logManager_.reset();
    log_.reset();
    configManager_.reset();
    lockManager_.reset();
    config_.reset();
    builder_.reset();
    validater_.reset();
    parser_.reset();
    evaluator_.reset();
    fileManager_ = nullptr;
    initialized_ = false;
}

// ---------------------------------------------------------------------------
// Connect and disconnect

void TORXLocalSessionManager::Connect(const std::string& processIdentification, const std::string& sessionName,
                                      const std::string& sessionDescription) {
    if (Connected()) return;
    InitializeObjects();
    TORXSessionManager::Connect(processIdentification, sessionName, sessionDescription);
    try {
        DoConnect();
    } catch (...) {
        // The undo steps swallow their own errors so that the final throw passes on the reason the
        // connect failed. FreeObjects comes last because DoDisconnect still works through the
        // configuration, lock and log managers.
        try {
            DoDisconnect();
        } catch (...) {
        }
        try {
            TORXSessionManager::Disconnect();
        } catch (...) {
        }
        FreeObjects();
        throw;
    }
}

void TORXLocalSessionManager::DoConnect() {
    // These texts may be left from an earlier connection of the same session object, so they start
    // empty each time.
    for (std::string* setting : {&backupsStore_, &updatesStore_, &filesStore_, &migrator_}) setting->clear();
    // The lock manager opens first because the configuration and log managers were built on it.
    // The configuration must be loaded before its built-in database can be looked up below.
    lockManager_->Open();
    configManager_->OpenOrRefresh();
    logManager_->Open();
    LogHeldRestores();
    TORXDatabaseContainer* entry = config_->ConfigurationDatabase();
    if (entry != nullptr) {
        // The in-memory configuration database is private to the session.
        std::string path;
        // Joins the non-empty parts, each followed by a backslash, and the database name is added
        // after them. With process "App", session 12 and name "S1" the prefix is "App\12\S1\";
        // with no process name it is "12\S1\". The session ID keeps two sessions of the same name
        // apart.
        for (const std::string& part : {ProcessIdentification(), std::to_string(SessionID()), SessionName()})
            if (!part.empty()) path += part + "\\";
        entry->SetPath(path + entry->Name());
        configDatabase_ = &GetDatabaseManager(*entry);
        configDatabase_->Open(ltShared);
        CreateSystemTables();
    }
    // The cached-updates manager starts its private session with the first
    // cache (CreateCache): a session that never caches costs no second one.
}

void TORXLocalSessionManager::Disconnect() {
    // Without a connection there may still be objects to release, so they are freed before
    // returning. A second Disconnect therefore finds nothing to do.
    if (!Connected()) {
        FreeObjects();
        return;
    }
    // session L3: the teardown runs whatever Logout did. A configuration change
    // begun and never ended is cancelled first.
    TORXFirstError errors;
    // Each step runs even when an earlier one failed, and the first error is kept. Logout needs
    // the log and lock managers that DoDisconnect closes, so it must come before it. The objects
    // are freed before the kept error is rethrown, so a failing disconnect still leaves none
    // behind.
    errors.Run([&] { CancelConfigBracket(); });
    errors.Run([&] { Logout(); });
    errors.Run([&] { DoDisconnect(); });
    errors.Run([&] { TORXSessionManager::Disconnect(); });
    FreeObjects();
    errors.Rethrow();
}

// Runs both from Disconnect and from a Connect that failed halfway, so it must cope with parts
// that were never opened, such as a null configDatabase_.
void TORXLocalSessionManager::DoDisconnect() {
    TORXFirstError errors;
    // The caches first: their owner cursors are freed below.
    if (cachedUpdates_) errors.Run([&] { cachedUpdates_->Stop(); });
    errors.Run([&] { ReleaseStoreManagers(); });
    // A copy of the list, since the last loop removes the managers from the session's handle table
    // while going through it.
    const std::vector<TORXLocalDatabaseManager*> databases = DatabaseManagers();
    // Handles are released in every database before the first one closes. The configuration
    // database is left out of the next loop because it is closed and then deleted on its own
    // below.
    for (TORXLocalDatabaseManager* db : databases) errors.Run([&] { db->ReleaseHandles(); });
    for (TORXLocalDatabaseManager* db : databases)
        if (db != configDatabase_) errors.Run([&] { db->Close(true); });
    if (configDatabase_ != nullptr) {
        TORXLocalDatabaseManager* db = configDatabase_;
        errors.Run([&] { db->Close(true); });
        droppingConfigDatabase_ = true;
        // By now Logout has normally cleared the user, so the database is deleted as the system
        // user. The push only saves the present user, the next line replaces it, and the pop
        // brings it back. Run holds any error from the deletion, so the pop and the reset of the
        // flag still happen.
        PushCurrentUser(currentUser_);
        SetCurrentUser(config_->SystemUser());
        errors.Run([&] { db->DeleteDatabase(false); });
        PopCurrentUser();
        droppingConfigDatabase_ = false;
        configDatabase_ = nullptr;
    }
    for (TORXLocalDatabaseManager* db : databases) {
        // The manager is taken out of the handle table and the map before it is deleted by hand.
        // The map key is read from the manager itself, so the erase cannot come after the delete.
        errors.Run([&] { Databases().Remove(db, false); });
        databaseHandles_.erase(&db->DatabaseEntry());
        delete db;
    }
    // A configuration kept in memory for one session has no further use, so its configuration, log
    // and lock files are deleted; otherwise they are only closed. In both branches the lock
    // manager goes last, after the managers that use it.
    if (settings_->ConfigMemory() && settings_->SessionConfigMemory()) {
        errors.Run([&] { configManager_->RemoveFile(); });
        errors.Run([&] { logManager_->DeleteLogFile(); });
        lockManager_->CloseAndDeleteLockFile();
    } else {
        errors.Run([&] { configManager_->Close(); });
        errors.Run([&] { logManager_->Close(); });
        errors.Run([&] { lockManager_->Close(); });
    }
    errors.Rethrow();
}

// ---------------------------------------------------------------------------
// Login and logout

void TORXLocalSessionManager::RaiseLoginFailed(const std::string& text) {
    RaiseEngineError(501, "Login failed (" + text + ")");
}

// Sets the user first and then writes the login event, so the event is written with that user
// current. If the write fails, the user and its ID are cleared again and the shared lock is given
// back, but only when this call took it. An error from that unlock is dropped in favour of the
// first one.
void TORXLocalSessionManager::AcceptUser(TORXUser& user) {
    // session L1: the lock first; the user becomes current only with its event
    // written.
    const bool locked = lockManager_->Lock(user, ltShared, -1);
    try {
        currentUser_ = &user;
        currentUserID_ = user.ID();
        WriteLogEvent(lgInformation, rqLogin, "", 0);
    } catch (...) {
        currentUser_ = nullptr;
        currentUserID_ = 0;
        if (locked) {
            try {
                lockManager_->Unlock(user, ltShared);
            } catch (...) {
            }
        }
        throw;
    }
}

void TORXLocalSessionManager::Login(const std::string& userName, const std::string& password) {
    if (!initialized_) RaiseLoginFailed("The session is not connected");
    try {
        // The configuration read is held over the whole attempt, including the calls to DoLogin,
        // so that the users looked up stay consistent with the check. Both the normal and the
        // error path end it once.
        configManager_->StartRead();
        try {
            if (currentUser_ != nullptr) {
                // session L2: only the logged-in user with its own password.
                if (!SameTextNoCase(currentUser_->Name(), userName) || !currentUser_->CheckPassword(password))
                    RaiseLoginFailed("The user name or password is incorrect");
            }
            std::string name = userName;
            std::string secret = password;
            // An empty name or an empty password counts as not given, and DoLogin is asked for
            // both instead of trying the pair.
            bool given = !name.empty() && !secret.empty();
            bool proceed = true;
            std::int32_t failures = 0;
            while (currentUser_ == nullptr) {
                if (!given) given = DoLogin(name, secret, proceed);
                if (!given) RaiseLoginFailed("The user name or password is incorrect");
                if (!proceed) RaiseLoginFailed("Login aborted");
                // An unknown name gives null here instead of an error, so it takes the same path
                // as a wrong password and counts as a failed attempt.
                auto* user = static_cast<TORXUser*>(config_->Users().FindByName(name, false));
                if (user != nullptr && user->CheckPassword(secret)) {
                    AcceptUser(*user);
                    // filled tables S3: the rows filled so far were another user's.
                    MarkSystemTablesUnfilled();
                    break;
                }
                currentUser_ = nullptr;
                currentUserID_ = 0;
                name.clear();
                secret.clear();
                // Three attempts in all: the first two failures leave the count at 1 and 2, the
                // third makes it 3 and raises. A pair passed in by the caller uses up the first
                // attempt, which leaves two for DoLogin.
                if (++failures > 2) RaiseLoginFailed("The maximum number of login attempts has been exceeded");
                given = false;
            }
        } catch (...) {
            configManager_->FinishRead();
            throw;
        }
        configManager_->FinishRead();
    } catch (const std::exception& e) {
        LogException(e, rqLogin);
        throw;
    }
    // Reached only after a successful login, and after the configuration read has ended.
    ShowHeldRestores();
}

void TORXLocalSessionManager::Logout() {
    if (currentUser_ == nullptr) return;
    TORXUser* user = currentUser_;
    // Keeps the first failure so that the remaining steps still run. The logout event is written
    // while the user is still current, even if the unlock failed.
    std::exception_ptr failure;
    try {
        if (lockManager_->IsOpen() && user->HoldsLock(ltShared)) lockManager_->Unlock(*user, ltShared);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        WriteLogEvent(lgInformation, rqLogout, "", 0);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    // session L3: the user goes whatever failed.
    currentUser_ = nullptr;
    currentUserID_ = 0;
    MarkSystemTablesUnfilled();
    if (failure) {
        try {
            // The stored failure is thrown again only to be caught by its type, logged under the
            // logout request and passed on. An exception not derived from std::exception passes on
            // unlogged.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            LogException(e, rqLogout);
            throw;
        }
    }
}

std::string TORXLocalSessionManager::GetCurrentUserName() {
    // The bottom of the stack is the user from before the first push, so the name stays that of
    // the logged-in user while another one is pushed. If A is logged in and B and then C are
    // pushed, the stack is A, B and the answer is A.
    if (!userStack_.empty()) return userStack_.front() != nullptr ? userStack_.front()->Name() : std::string();
    return currentUser_ != nullptr ? currentUser_->Name() : std::string();
}

std::int32_t TORXLocalSessionManager::GetTickCount() {
    return static_cast<std::int32_t>(TORXEnvironment::CurrentTickCount());
}

// The casts to unsigned undo the one in GetTickCount, where a count above 2147483647 turns
// negative: -1 goes back to 4294967295 before the difference is taken.
std::int32_t TORXLocalSessionManager::GetElapsedTicks(std::int32_t from, std::int32_t to) {
    return static_cast<std::int32_t>(
        TORXEnvironment::ElapsedTicks(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)));
}

std::string TORXLocalSessionManager::GetCollationName(std::int32_t collation) {
    return Engine().GetCollationName(collation);
}

// ---------------------------------------------------------------------------
// Databases and stores

TORXLocalDatabaseManager& TORXLocalSessionManager::GetDatabaseManager(TORXDatabaseContainer& entry) {
    // A remembered handle counts only while it is still in use; otherwise a new manager is made
    // and replaces the old map entry. Callers therefore get the same manager for an entry as long
    // as it lives.
    auto known = databaseHandles_.find(&entry);
    if (known != databaseHandles_.end() && Databases().HandleInUse(known->second))
        return *static_cast<TORXLocalDatabaseManager*>(Databases().FindObject(known->second));
    const bool cache = config_->CursorCacheDatabase() == &entry;
    TORXFileManager& files = Engine().GetObjectFileManager(entry, entry.InMemory(), settings_->LargeFileSupport());
    auto manager = std::make_unique<TORXLocalDatabaseManager>(entry, !cache, *this, files);
    // The smart pointer keeps ownership until the handle is registered, so a failing Add does not
    // leak the manager. After the release it is a plain pointer, deleted by ReleaseDatabaseManager
    // or DoDisconnect.
    databaseHandles_[&entry] = Databases().Add(manager.get(), false);
    return *manager.release();
}

void TORXLocalSessionManager::ReleaseDatabaseManager(TORXDatabaseContainer& entry) {
    auto known = databaseHandles_.find(&entry);
    if (known == databaseHandles_.end()) return;
    // Looked up before the erase, which invalidates the iterator. The result may be null when the
    // handle no longer has an object, and then only the map entry goes.
    TORXHandleObject* existing = Databases().FindObject(known->second);
    databaseHandles_.erase(known);
    if (existing == nullptr) return;
    Databases().Remove(existing, false);
    delete existing;
}

void TORXLocalSessionManager::ReleaseObjectManager(TORXConfigObject& object) {
    if (auto* entry = dynamic_cast<TORXDatabaseContainer*>(&object)) {
        ReleaseDatabaseManager(*entry);
        return;
    }
    if (auto* store = dynamic_cast<TORXStore*>(&object)) {
        ReleaseStoreManager(*store);
        return;
    }
    auto* schemaObject = dynamic_cast<TORXPrivilegedSchemaObject*>(&object);
    if (schemaObject == nullptr) return;
    TORXCatalog* catalog = nullptr;
    // Climbs from the object through its parents and stops at the nearest catalog. An object
    // outside any catalog has no manager to release.
    for (TORXConfigObject* up = object.Parent(); up != nullptr && catalog == nullptr; up = up->Parent())
        catalog = dynamic_cast<TORXCatalog*>(up);
    if (catalog == nullptr) return;
    auto* entry = dynamic_cast<TORXDatabaseContainer*>(catalog->GetDatabaseContainer());
    if (entry == nullptr) return;
    // Reads the map directly, because GetDatabaseManager would create a manager for a database
    // that has none, just to remove something from it.
    auto known = databaseHandles_.find(entry);
    if (known == databaseHandles_.end() || !Databases().HandleInUse(known->second)) return;
    auto& db = *static_cast<TORXLocalDatabaseManager*>(Databases().FindObject(known->second));
    // The object's kind is not tested: each of the three collections is asked, and only one that
    // has a handle for the object releases it.
    for (TORXSchemaObjectManagers* managers : {&db.TableManagers(), &db.ViewManagers(), &db.RoutineManagers()})
        if (managers->ManagerHandle(*schemaObject) != 0) managers->ReleaseManager(*schemaObject);
}

TORXDatabaseManager* TORXLocalSessionManager::OpenDatabase(const std::string& databaseName, std::int32_t openMode) {
    try {
        CheckLoggedIn("OPEN DATABASE " + databaseName);
        configManager_->StartRead();
        TORXDatabaseContainer* entry = nullptr;
        try {
            entry = static_cast<TORXDatabaseContainer*>(
                config_->Databases().FindByNameForUser(databaseName, currentUser_, true));
        } catch (...) {
            configManager_->FinishRead();
            throw;
        }
        // The read covers only the lookup of the entry and ends before the database is opened, so
        // the configuration is not held during the opening.
        configManager_->FinishRead();
        TORXLocalDatabaseManager& db = GetDatabaseManager(*entry);
        db.Open(openMode);
        return &db;
    } catch (const std::exception& e) {
        LogException(e, rqOpenDatabase);
        throw;
    }
}

TORXDatabaseServices* TORXLocalSessionManager::OpenDatabase(const std::string& databaseName) {
    return static_cast<TORXLocalDatabaseManager*>(OpenDatabase(databaseName, ltShared));
}

TORXUser* TORXLocalSessionManager::SystemUser() { return config_ ? config_->SystemUser() : nullptr; }

TORXLockManager& TORXLocalSessionManager::ConfigLockManager() { return *lockManager_; }

std::vector<std::string> TORXLocalSessionManager::DatabaseFolders() {
    std::vector<std::string> folders;
    if (!config_) return folders;
    for (std::int32_t i = 0; i < config_->Databases().Count(); ++i) {
        TORXDatabaseContainer* entry = config_->Databases().GetDatabaseContainer(i);
        if (!entry->InMemory() && !entry->Path().empty()) folders.push_back(entry->Path());
    }
    return folders;
}

// Lists folders that hold a catalog file but belong to no database of the configuration. It
// collects the folders the entries name, then looks in the configuration's folder, in each named
// folder and in that folder's parent, one level down. A configuration in memory gives an empty
// list.
std::vector<std::string> TORXLocalSessionManager::OrphanedDatabaseFolders() {
    std::vector<std::string> orphaned;
    if (!config_ || fileManager_ == nullptr || fileManager_->IsInMemory()) return orphaned;
    const TORXEngineManagerSettings& s = SessionSettings();
    const std::string catalogFile = platform::ToOsPath(s.CatalogName() + s.CatalogExtension());
    const std::string base = s.ConfigPath().empty() ? std::string(".") : s.ConfigPath();
    // A folder's operating-system form, without "." or ".." steps or a
    // trailing "/".
    auto osFolder = [](const std::string& enginePath) {
        // Works on the text alone and follows no symbolic links: "/srv/x/../db/" becomes
        // "/srv/db". The length test keeps the root "/" from being cut to nothing.
        std::string text = std::filesystem::path(platform::ToOsPath(enginePath)).lexically_normal().string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        return text;
    };
    std::vector<std::string> named;
    std::vector<std::string> searched{osFolder(base)};
    for (std::int32_t i = 0; i < config_->Databases().Count(); ++i) {
        TORXDatabaseContainer* entry = config_->Databases().GetDatabaseContainer(i);
        // The built-in databases keep their files in memory, whatever their
        // path: they name no folder on disk.
        if (entry->InMemory() || entry == config_->ConfigurationDatabase() || entry == config_->CursorCacheDatabase())
            continue;
        // An entry with an empty path keeps its files in the process's
        // current folder, which is not searched.
        const std::string& path = entry->Path();
        if (path.empty()) {
            std::error_code error;
            named.push_back(osFolder(std::filesystem::current_path(error).string()));
            continue;
        }
        // A relative path counts from the configuration's folder. With base "/srv/cfg" and path
        // "sales/db1", the folder "/srv/cfg/sales/db1" is named, and "/srv/cfg/sales" is searched
        // too, where unnamed neighbours would lie.
        const std::string folder = osFolder(path[0] == '/' ? path : base + "/" + path);
        named.push_back(folder);
        searched.push_back(folder);
        searched.push_back(std::filesystem::path(folder).parent_path().string());
    }
    auto isNamed = [&](const std::string& folder) {
        // Case is ignored, so a folder that differs from a named one only in case is not reported
        // as orphaned.
        return std::any_of(named.begin(), named.end(),
                           [&](const std::string& name) { return SameTextNoCase(name, folder); });
    };
    std::sort(searched.begin(), searched.end());
    // Databases side by side share a parent, which would otherwise be read once for each of them.
    // unique drops only neighbouring duplicates, hence the sort before it.
    searched.erase(std::unique(searched.begin(), searched.end()), searched.end());
    std::vector<std::string> found;
    auto consider = [&](const std::filesystem::path& folder) {
        std::error_code error;
        const std::string candidate = osFolder(folder.string());
        // The same folder can turn up twice, once as a searched folder and once as a child of
        // another, so those already found are skipped.
        if (isNamed(candidate) || std::find(found.begin(), found.end(), candidate) != found.end()) return;
        if (std::filesystem::is_regular_file(folder / catalogFile, error)) found.push_back(candidate);
    };
    for (const std::string& folder : searched) {
        // A relative folder of one step, such as "db", has an empty parent path, which names
        // nothing to search.
        if (folder.empty()) continue;
        // The folder itself (a database made with the path "." lies in the
        // configuration's folder), then the folders in it.
        consider(folder);
        std::error_code error;
        // With the error argument a folder that cannot be opened gives an empty iteration instead
        // of an exception, and the search goes on with the next.
        for (const auto& item : std::filesystem::directory_iterator(folder, error))
            if (item.is_directory(error)) consider(item.path());
    }
    std::sort(found.begin(), found.end());
    // Names go back from UTF-8 to the engine's code page; one that cannot be converted is returned
    // as it is and not lost.
    for (const std::string& folder : found) orphaned.push_back(platform::Utf8ToCp1252(folder).value_or(folder));
    return orphaned;
}

// ---------------------------------------------------------------------------
// Checks and the current user

void TORXLocalSessionManager::RaiseNotLoggedIn(const std::string& operation) {
    // The operation text can be a whole statement, so passwords in it are masked before it becomes
    // part of a message that may be logged.
    RaiseEngineError(500, "A user must be logged in in order to perform this operation (" + MaskPasswords(operation) +
                              ")");
}

void TORXLocalSessionManager::RaiseAdminRequired(const std::string& operation) {
    RaiseEngineError(502, "Administrator privileges are required to perform this operation (" +
                              MaskPasswords(operation) + ")");
}

void TORXLocalSessionManager::RaiseConfigReadOnly(const std::string& operation) {
    RaiseEngineError(403, "The " + config_->GetTypeName() + " " + config_->Name() +
                              " is read-only and this operation cannot be performed (" + MaskPasswords(operation) +
                              ")");
}

void TORXLocalSessionManager::RaisePrivilegeError(const std::string& operation) {
    RaiseEngineError(503, "The current user does not have the proper privileges to perform this operation (" +
                              MaskPasswords(operation) + ")");
}

void TORXLocalSessionManager::RaiseConfigError(const std::string& text) { RaiseEngineError(409, text); }

void TORXLocalSessionManager::RaiseObjectError(const TORXConfigObject& object, const std::string& detail) {
    RaiseEngineError(202, "An error occurred with the " + object.GetTypeName() + " " + object.Name() + " (" +
                              MaskPasswords(detail) + ")");
}

void TORXLocalSessionManager::CheckLoggedIn(const std::string& operation) {
    if (currentUser_ == nullptr) RaiseNotLoggedIn(operation);
}

void TORXLocalSessionManager::CheckAdministrator(const std::string& operation) {
    // Refreshes first, so that a role change another session has committed counts in the check
    // that follows.
    RefreshConfiguration();
    if (!IsAdministratorUser()) RaiseAdminRequired(operation);
}

void TORXLocalSessionManager::RefreshConfiguration() {
    // Does nothing until the session is initialized, its configuration open and a user logged in,
    // so the checks can call it at any stage.
    if (!initialized_ || configManager_ == nullptr || !configManager_->IsOpen() || currentUser_ == nullptr) return;
    configManager_->RefreshIfCommitted();
}

void TORXLocalSessionManager::CheckConfigWritable(const std::string& operation) {
    if (config_->ReadOnly()) RaiseConfigReadOnly(operation);
}

void TORXLocalSessionManager::CheckUserPrivilege(TORXPrivilegedConfigObject& object, std::int32_t kind,
                                                 const std::string& operation) {
    RefreshConfiguration();
    if (!HasPrivilege(object, kind)) RaisePrivilegeError(operation);
}

// Tests the configuration as it is loaded now, without a refresh, and gives false when nobody is
// logged in. CheckUserPrivilege is the variant that refreshes and raises.
bool TORXLocalSessionManager::HasPrivilege(TORXPrivilegedConfigObject& object, std::int32_t kind) {
    return currentUser_ != nullptr && object.HasPrivilege(*currentUser_, kind);
}

bool TORXLocalSessionManager::IsSystemUser(TORXUser* user) const {
    // A null argument stands for the current user, which during a push is the pushed one, not the
    // one that logged in.
    TORXUser* subject = user != nullptr ? user : currentUser_;
    return subject != nullptr && config_ && subject == config_->SystemUser();
}

bool TORXLocalSessionManager::IsAdministratorUser(TORXUser* user) const {
    TORXUser* subject = user != nullptr ? user : currentUser_;
    return subject != nullptr && config_ && config_->IsAdministrator(*subject);
}

// Saves the present user, which may be null, and switches to the new one. currentUserID_ is left
// alone, so it stays as the login set it. Each push needs its own pop.
void TORXLocalSessionManager::PushCurrentUser(TORXUser* user) {
    userStack_.push_back(currentUser_);
    currentUser_ = user;
}

void TORXLocalSessionManager::PopCurrentUser() {
    if (userStack_.empty()) return;
    currentUser_ = userStack_.back();
    userStack_.pop_back();
}

TORXUser* TORXLocalSessionManager::GetPushedUser() const {
    // The top of the stack is the user that the latest push replaced, not the one now current:
    // with A logged in and B then C pushed, this gives B, where GetCurrentUserName gives A's name.
    return userStack_.empty() ? nullptr : userStack_.back();
}

}  // namespace halvo
