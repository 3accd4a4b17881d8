// The local session's configuration definition operations: CREATE, ALTER,
// DROP and RENAME of databases, users, roles, jobs, stores, modules, text
// filters, word generators and migrators, and GRANT and REVOKE of roles to
// users and of privileges on databases and stores.
//
// Every operation checks the login, the administrator and a writable
// configuration (500, 502, 403, each quoting the statement) and then runs
// inside the configuration's update (transaction lock, the configuration
// read again when another session changed it).
//
// Rules the code keeps (cited as G1 ...):
//   G1 Any failure after the update started cancels it (the configuration
//      is read back from its file) and goes on; the "did not complete"
//      message comes when the object was found.
//   G2 A begin step leaves the update open and the bracket recorded; its
//      commit or cancel ends it. A bracket still open when the session
//      starts another configuration operation, or disconnects, is
//      cancelled: no update is held across statements.
//   G3 Files go only after the configuration commit: DROP DATABASE and
//      DROP STORE hold the object Exclusive from before the entry leaves
//      the configuration until its files are gone, so no session can open
//      it in between; a failed commit leaves entry and files as they were.
//   G4 An Exclusive object lock is released on every path, before the
//      object is freed.
//   G5 The word generator's text indexes are built again, with the
//      splitter they fall back to, as soon as their catalogs no longer name
//      it, before the configuration commit: whatever the commit does, no
//      index is searched with words another splitter made.
//   G6 The administrator check runs again once the update has read the
//      configuration afresh: a role revoked by another session counts.
#include <functional>
#include <vector>

#include "orxconfig_catalog.h"
#include "orxconfig_database.h"
#include "orxconfig_index.h"
#include "orxconfig_job.h"
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxconfig_store.h"
#include "orxconfig_table.h"
#include "orxconfig_users.h"
#include "orxconfigmgr.h"
#include "orxerror.h"
#include "orxfilemgr.h"
#include "orxfirsterror.h"
#include "orxlocal_store.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxlockmgr.h"
#include "orxschemamgr.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"

namespace halvo {

namespace {

std::string Statement(const char* pattern, const std::string& name) { return FormatEngineMessage(pattern, {name}); }

std::string Statement(const char* pattern, const std::string& first, const std::string& second) {
    return FormatEngineMessage(pattern, {first, second});
}

// One object held Exclusive through the session's configuration lock
// manager (G4).
class TExclusiveLock {
public:
    explicit TExclusiveLock(TORXLockManager& locks) : locks_(locks) {}
    ~TExclusiveLock() {
        Quietly([&] { Release(); });
    }
    TExclusiveLock(const TExclusiveLock&) = delete;
    TExclusiveLock& operator=(const TExclusiveLock&) = delete;

    // Error 300 when the object is held anywhere (a user logged in, a job
    // running, a store or module in use).
    void Take(TORXLockableConfigObject& object) {
        locks_.Lock(object, ltExclusive, -1);
        object_ = &object;
    }
    void Release() {
        if (object_ == nullptr) return;
        TORXLockableConfigObject* object = object_;
        object_ = nullptr;
        locks_.Unlock(*object, ltExclusive);
    }

private:
    TORXLockManager& locks_;
    TORXLockableConfigObject* object_ = nullptr;
};

// What a DROP does besides taking the object out of its collection.
struct TDropSteps {
    // Before the object leaves its collection: checks, locks, propagation.
    std::function<void(TORXConfigObject&, TExclusiveLock&)> before;
    // After the configuration commit (G3).
    std::function<void(TORXConfigObject&)> afterCommit;
    // Whatever happened (dropped: the commit was made), before the object
    // is freed: what the drop opened for the object is given back.
    std::function<void(TORXConfigObject&, bool dropped)> release;
};

// A text index that used a word generator being dropped.
struct TTextIndexUse {
    TORXDatabaseContainer* database = nullptr;
    std::string table;
    std::string index;
};

template <typename T>
T* Up(TORXConfigObject* object) {
    for (; object != nullptr; object = object->Parent())
        if (auto* found = dynamic_cast<T*>(object)) return found;
    return nullptr;
}

}  // namespace

// The shared steps of the operations; a member of the session so that it
// reaches the session's configuration manager, lock manager and bracket.
class TORXLocalSessionManager::TConfigOperations {
public:
    explicit TConfigOperations(TORXLocalSessionManager& session) : s_(session) {}

    TORXConfig& Config() { return *s_.config_; }
    TORXUser* CurrentUser() { return s_.currentUser_; }
    TORXLockManager& Locks() { return *s_.lockManager_; }

    // The common start: 500, 502 (unless the caller waives it), 403, then
    // the configuration update (G2: a stale bracket is cancelled first).
    void Start(const std::string& statement, bool administrator = true) {
        s_.CancelConfigBracket();
        s_.CheckLoggedIn(statement);
        if (administrator) s_.CheckAdministrator(statement);
        s_.CheckConfigWritable(statement);
        s_.configManager_->StartUpdate();
        // G6: the update read the configuration again when another session
        // had changed it.
        if (administrator && !s_.IsAdministratorUser()) {
            CancelQuietly();
            s_.RaiseAdminRequired(statement);
        }
    }
    void Commit() { s_.configManager_->CommitUpdate(); }
    void CancelQuietly() {
        Quietly([&] { s_.configManager_->CancelUpdate(); });
    }
    // The object of the name; 401 cancels the update (G1).
    TORXConfigObject& Find(TORXConfigObjects& list, const std::string& name) {
        try {
            return *list.FindByName(name, true);
        } catch (...) {
            CancelQuietly();
            throw;
        }
    }
    void SystemCheckUnlessSystem(TORXConfigObject& object) {
        if (!s_.IsSystemUser()) object.CheckNotSystem();
    }

    // ---- brackets -------------------------------------------------------------------------------

    TConfigBracket& Bracket() { return s_.configBracket_; }

    // The open bracket of the object (G2); a commit without its begin is a
    // caller's fault.
    TConfigBracket& OpenBracket(const TORXConfigObject* object, bool create) {
        TConfigBracket& b = Bracket();
        if (!b.open || b.object != object || b.create != create || object == nullptr)
            throw EORXRuntimeError("The configuration change to commit was not begun or has already ended");
        return b;
    }

    TORXConfigObject* BeginCreate(const std::string& statement, const std::string& name,
                                  const std::function<std::unique_ptr<TORXConfigObject>()>& newItem,
                                  const std::function<void(TORXConfigObject&)>& extras = {}) {
        Start(statement);
        try {
            std::unique_ptr<TORXConfigObject> item = newItem();
            item->SetName(name);
            if (extras) extras(*item);
            s_.ReportCreateStatus(kStatusStarted, *item);
            TConfigBracket& b = Bracket();
            b = TConfigBracket{};
            b.open = true;
            b.create = true;
            b.object = item.get();
            b.created = std::move(item);
            return b.object;
        } catch (...) {
            CancelQuietly();
            throw;
        }
    }

    // On a failure the bracket stays open for the caller's cancel.
    void CommitCreate(TORXConfigObject* object, TORXConfigObjects& list,
                      const std::function<void(TORXConfigObject&)>& extras = {}) {
        TConfigBracket& b = OpenBracket(object, true);
        if (b.created) {
            // On a failure (a name in use, the maximum reached) the bracket
            // still owns the object.
            list.Add(std::move(b.created));
            b.created.reset();
        }
        if (extras) extras(*object);
        Commit();
        Bracket() = TConfigBracket{};
        s_.ReportCreateStatus(kStatusDone, *object);
    }

    // The begin of an ALTER; a failure inside it runs the cancel step.
    TORXConfigObject* BeginAlter(const std::string& statement, bool administrator, TORXConfigObjects& list,
                                 const std::string& name,
                                 const std::function<void(TORXConfigObject&, TConfigBracket&)>& extras = {}) {
        Start(statement, administrator);
        TConfigBracket& b = Bracket();
        b = TConfigBracket{};
        b.open = true;
        try {
            TORXConfigObject& object = *list.FindByName(name, true);
            b.object = &object;
            s_.ReportAlterStatus(kStatusStarted, object, "");
            if (extras) extras(object, b);
            return &object;
        } catch (...) {
            Quietly([&] { s_.CancelConfigBracket(); });
            throw;
        }
    }

    // The Exclusive lock of an ALTER bracket; commit and cancel release it.
    void LockForBracket(TORXConfigObject& object, TConfigBracket& b) {
        auto& lockable = dynamic_cast<TORXLockableConfigObject&>(object);
        Locks().Lock(lockable, ltExclusive, -1);
        b.locked = &lockable;
    }

    void CommitAlter(TORXConfigObject* object, const std::function<void(TORXConfigObject&)>& extras = {}) {
        OpenBracket(object, false);
        if (extras) extras(*object);
        Commit();
        // The lock is kept until the change is written: no other session
        // takes the object while it is half altered.
        TORXLockableConfigObject* locked = Bracket().locked;
        Bracket() = TConfigBracket{};
        if (locked != nullptr) Locks().Unlock(*locked, ltExclusive);
        s_.ReportAlterStatus(kStatusDone, *object, "");
    }

    // ---- single-step operations ---------------------------------------------------------------

    void Drop(const std::string& statement, TORXConfigObjects& list, const std::string& name, const TDropSteps& steps) {
        Start(statement);
        TORXConfigObject& object = Find(list, name);
        s_.ReportDropStatus(kStatusStarted, object);
        // Declared before the lock: the object is freed after its lock goes.
        std::unique_ptr<TORXConfigObject> removed;
        TExclusiveLock lock(Locks());
        bool committed = false;
        try {
            if (steps.before) steps.before(object, lock);
            removed = RemoveConfigObject(list, object);
            Commit();
            committed = true;
            if (steps.afterCommit) steps.afterCommit(object);
        } catch (...) {
            Quietly([&] { s_.ReportDropStatus(kStatusFailed, object); });
            Quietly([&] { lock.Release(); });
            if (!committed) CancelQuietly();
            if (steps.release) Quietly([&] { steps.release(object, committed); });
            // Read back from the file, the configuration holds an object
            // of its own for the entry; what the removed one still had
            // open goes with it.
            if (removed) Quietly([&] { s_.ReleaseObjectManager(*removed); });
            throw;
        }
        TORXFirstError errors;
        errors.Run([&] { lock.Release(); });
        if (steps.release) errors.Run([&] { steps.release(object, true); });
        s_.ReportDropStatus(kStatusDone, object);
        removed.reset();
        errors.Rethrow();
    }

    // The system check (always, or unless the user is System), then 400 for
    // a name in use in the list or in the list it shares names with (users
    // and roles), for databases too (two entries of one name could never be
    // told apart), then the kind's steps.
    void Rename(const std::string& statement, TORXConfigObjects& list, const std::string& name,
                const std::string& newName, bool systemAlways,
                const std::function<void(TORXConfigObject&, TExclusiveLock&)>& steps,
                TORXConfigObjects* sharedNames = nullptr) {
        Start(statement);
        TORXConfigObject& object = Find(list, name);
        s_.ReportRenameStatus(kStatusStarted, object);
        TExclusiveLock lock(Locks());
        try {
            if (systemAlways)
                object.CheckNotSystem();
            else
                SystemCheckUnlessSystem(object);
            list.CheckRename(object, newName);
            if (sharedNames != nullptr) sharedNames->CheckRename(object, newName);
            steps(object, lock);
            Commit();
        } catch (...) {
            Quietly([&] { s_.ReportRenameStatus(kStatusFailed, object); });
            Quietly([&] { lock.Release(); });
            CancelQuietly();
            throw;
        }
        lock.Release();
        s_.ReportRenameStatus(kStatusDone, object);
    }

    // ---- databases --------------------------------------------------------------------------------

    TORXFileManager& DatabaseFiles(const TORXDatabaseContainer& entry) {
        return s_.Engine().GetObjectFileManager(entry, entry.InMemory(), s_.settings_->LargeFileSupport());
    }

    // Whether the entry's files can be there: a database in memory, or one
    // whose folder exists.
    bool DatabaseFolderExists(TORXDatabaseContainer& entry) {
        TORXFileManager& files = DatabaseFiles(entry);
        if (files.IsInMemory()) return true;
        const std::string path = s_.GetDatabaseManager(entry).GetDatabasePath();
        return path.empty() || files.FolderExists(path);
    }

    // The entry's attributes from the caller's copy, with the catalog
    // written again where the encryption or the place changed.
    void ApplyAlteredDatabase(TORXDatabaseContainer& entry, TORXDatabaseContainer& altered) {
        if (!DatabaseFolderExists(entry)) {
            entry.Assign(altered);
            return;
        }
        TORXLocalDatabaseManager& db = s_.GetDatabaseManager(entry);
        db.Open(ltExclusive);
        try {
            const bool samePlace =
                altered.InMemory() == entry.InMemory() && SameTextNoCase(altered.Path(), entry.Path());
            if (!samePlace)
                MoveDatabase(db, entry, altered);
            else if (altered.EncryptedCatalog() == entry.EncryptedCatalog())
                entry.Assign(altered);
            else
                RewriteCatalog(db, entry, altered, db);
        } catch (...) {
            Quietly([&] { db.Close(true); });
            throw;
        }
        db.Close(true);
        // The next open builds the manager for the entry as it is now.
        s_.ReleaseDatabaseManager(entry);
    }

    // Inside a catalog update of target: the entry takes the copy's
    // attributes and the catalog is written with the header they ask for.
    // A failure gives the entry back its encryption, so the catalog is read
    // back as it is on disk.
    static void RewriteCatalog(TORXLocalDatabaseManager& target, TORXDatabaseContainer& entry,
                               TORXDatabaseContainer& altered, TORXLocalDatabaseManager& headerOwner) {
        TORXCatalogManager& catalog = target.CatalogManager();
        const bool wasEncrypted = headerOwner.DatabaseEntry().EncryptedCatalog();
        catalog.StartUpdate();
        try {
            entry.Assign(altered);
            target.Catalog().SetModified(true);
            catalog.InitializeHeader();
            catalog.CommitUpdate();
        } catch (...) {
            Quietly([&] {
                headerOwner.DatabaseEntry().SetEncryptedCatalog(wasEncrypted);
                catalog.InitializeHeader();
            });
            Quietly([&] { catalog.CancelUpdate(); });
            throw;
        }
    }

    // A new path or a move into or out of memory: the new place must hold
    // the table files (401 with the new path otherwise, so that no open
    // makes empty tables in their stead); the catalog is written there by a
    // manager of the copy.
    void MoveDatabase(TORXLocalDatabaseManager& db, TORXDatabaseContainer& entry, TORXDatabaseContainer& altered) {
        // The copy stands for the database at its new place: its catalog
        // and lock file are real ones.
        if (altered.Temporary()) altered.SetTemporary(false);
        TORXLocalDatabaseManager& target = s_.GetDatabaseManager(altered);
        try {
            CheckTableFilesAt(db, target, altered);
            target.Open(ltExclusive);
            try {
                RewriteCatalog(target, entry, altered, target);
            } catch (...) {
                Quietly([&] { target.Close(true); });
                throw;
            }
            target.Close(true);
        } catch (...) {
            Quietly([&] { s_.ReleaseDatabaseManager(altered); });
            throw;
        }
        s_.ReleaseDatabaseManager(altered);
    }

    void CheckTableFilesAt(TORXLocalDatabaseManager& db, TORXLocalDatabaseManager& target,
                           TORXDatabaseContainer& altered) {
        TORXSchema* schema = db.Catalog().DefaultSchema();
        if (schema == nullptr) return;
        TORXFileManager& files = DatabaseFiles(altered);
        const std::string folder = target.SchemaFolder(*schema);
        const std::string& extension = s_.settings_->TableExtension();
        TORXBaseTables& tables = schema->BaseTables();
        for (std::int32_t i = 0; i < tables.Count(); ++i) {
            if (!files.ManagedFileExists(folder + tables.Item(i)->Name() + extension))
                target.RaisePathNotFound(target.GetDatabasePath());
        }
    }

    // ---- word generators (G5) ----------------------------------------------------------------------

    // The text indexes that name the generator, by database, table and name.
    std::vector<TTextIndexUse> TextIndexesUsing(TORXWordGenerator& generator) {
        std::vector<TTextIndexUse> uses;
        generator.BuildDependents();
        if (!generator.HasDependents()) return uses;
        TORXSelectedConfigObjects& dependents = generator.GetDependents();
        for (std::int32_t i = 0; i < dependents.Count(); ++i) {
            auto* index = dynamic_cast<TORXIndex*>(dependents.Item(i));
            if (index == nullptr || index->IndexType() != itText) continue;
            auto* table = Up<TORXBaseTable>(index);
            auto* database = Up<TORXDatabaseContainer>(table);
            if (table == nullptr || database == nullptr) continue;
            uses.push_back({database, table->Name(), index->Name()});
        }
        generator.ClearDependents();
        return uses;
    }

    // Empties each index and fills it again from the rows, one maintenance
    // commit per index (the catalog no longer names the generator).
    void RebuildTextIndexes(const std::vector<TTextIndexUse>& uses) {
        for (const TTextIndexUse& use : uses) {
            TORXLocalDatabaseManager& db = s_.GetDatabaseManager(*use.database);
            db.Open(ltShared);
            try {
                RebuildTextIndex(db, use);
            } catch (...) {
                Quietly([&] { db.Close(false); });
                throw;
            }
            db.Close(false);
        }
    }

    static void RebuildTextIndex(TORXLocalDatabaseManager& db, const TTextIndexUse& use) {
        TORXSchema* schema = db.Catalog().DefaultSchema();
        if (schema == nullptr) return;
        auto* table = static_cast<TORXBaseTable*>(schema->BaseTables().FindByName(use.table, false));
        if (table == nullptr) return;
        const std::int32_t position = IndexPosition(*table, use.index);
        if (position < 0) return;
        auto& manager = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(*table, ltExclusive));
        bool finished = false;
        try {
            if (!manager.EmptyIndex(position) || !manager.BuildIndex(position))
                RaiseAbort("The rebuild of the index " + use.index + " of the table " + use.table +
                           " did not complete");
            manager.FinishMaintenance(manager.StructureChecksum());
            finished = true;
            manager.CommitMaintenance();
        } catch (...) {
            if (finished) Quietly([&] { manager.RollbackMaintenance(); });
            Quietly([&] { manager.Close(true, true); });
            throw;
        }
        manager.Close(false, true);
    }

    static std::int32_t IndexPosition(TORXBaseTable& table, const std::string& name) {
        TORXConfigObjects& indexes = table.Indexes();
        for (std::int32_t i = 0; i < indexes.Count(); ++i)
            if (SameTextNoCase(indexes.Item(i)->Name(), name)) return i;
        return -1;
    }

    // ---- grants -----------------------------------------------------------------------------------

    void GrantRole(const std::string& userName, const std::string& roleName, bool revoke) {
        Start(Statement(revoke ? "REVOKE %s FROM %s" : "GRANT %s TO %s", roleName, userName));
        TORXUser* user = nullptr;
        TORXRole* role = nullptr;
        try {
            user = static_cast<TORXUser*>(Config().Users().FindByName(userName, true));
            SystemCheckUnlessSystem(*user);
            role = static_cast<TORXRole*>(Config().Roles().FindByName(roleName, true));
        } catch (...) {
            CancelQuietly();
            throw;
        }
        s_.ReportGrantRoleStatus(kStatusStarted, role->Name(), *user, revoke);
        try {
            if (revoke)
                user->RevokeRole(*role);
            else
                user->GrantRole(CurrentUser(), *role);
            Commit();
        } catch (...) {
            Quietly([&] { s_.ReportGrantRoleStatus(kStatusFailed, role->Name(), *user, revoke); });
            CancelQuietly();
            throw;
        }
        s_.ReportGrantRoleStatus(kStatusDone, role->Name(), *user, revoke);
    }

    void GrantPrivilege(const std::string& granteeName, const std::string& objectName, std::int32_t kind,
                        std::int32_t objectKind, bool revoke) {
        const std::string privilege = GetPrivilegeName(kind);
        Start(FormatEngineMessage(revoke ? "REVOKE %s ON %s FROM %s" : "GRANT %s ON %s TO %s",
                                  {privilege, objectName, granteeName}));
        TORXAuthorization* grantee = nullptr;
        TORXPrivilegedConfigObject* object = nullptr;
        try {
            if (privilege.empty() || (objectKind != 0 && objectKind != 1))
                s_.RaiseConfigError("Invalid privilege kind " + std::to_string(kind) + " on object kind " +
                                    std::to_string(objectKind));
            grantee = static_cast<TORXAuthorization*>(Config().Authorizations().FindByName(granteeName, true));
            TORXConfigObjects& list = objectKind == 0 ? static_cast<TORXConfigObjects&>(Config().Databases())
                                                      : static_cast<TORXConfigObjects&>(Config().Stores());
            object = static_cast<TORXPrivilegedConfigObject*>(list.FindByName(objectName, true));
        } catch (...) {
            CancelQuietly();
            throw;
        }
        s_.ReportGrantPrivilegeStatus(kStatusStarted, privilege, *object, revoke);
        try {
            SystemCheckUnlessSystem(*object);
            if (revoke && kind == pkAll)
                object->RevokeAllPrivileges(*grantee);
            else if (revoke)
                object->RevokePrivilege(*grantee, kind);
            else if (kind == pkAll)
                object->GrantAllPrivileges(CurrentUser(), *grantee);
            else
                object->GrantPrivilege(CurrentUser(), *grantee, kind);
            Commit();
        } catch (...) {
            Quietly([&] { s_.ReportGrantPrivilegeStatus(kStatusFailed, privilege, *object, revoke); });
            CancelQuietly();
            throw;
        }
        s_.ReportGrantPrivilegeStatus(kStatusDone, privilege, *object, revoke);
    }

private:
    TORXLocalSessionManager& s_;
};

// ---------------------------------------------------------------------------
// The open bracket (G2)

void TORXLocalSessionManager::CancelConfigBracket() {
    if (!configBracket_.open) return;
    // Closed whatever the steps below do.
    TConfigBracket ending = std::move(configBracket_);
    configBracket_ = TConfigBracket{};
    TORXFirstError errors;
    if (ending.object != nullptr) {
        TORXConfigObject& object = *ending.object;
        errors.Run([&] {
            if (ending.create)
                ReportCreateStatus(kStatusFailed, object);
            else
                ReportAlterStatus(kStatusFailed, object, "");
        });
    }
    if (ending.locked != nullptr) errors.Run([&] { lockManager_->Unlock(*ending.locked, ltExclusive); });
    // A new object never added is freed; one that was added goes with the
    // configuration read back below.
    ending.created.reset();
    errors.Run([&] { configManager_->CancelUpdate(); });
    errors.Rethrow();
}

// ---------------------------------------------------------------------------
// Databases

TORXDatabaseContainer* TORXLocalSessionManager::BeginCreateDatabase(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXDatabaseContainer*>(ops.BeginCreate(
        Statement("CREATE DATABASE %s", name), name,
        [&] { return std::unique_ptr<TORXConfigObject>(config_->Databases().NewItemForOwner(currentUser_)); },
        [](TORXConfigObject& object) { static_cast<TORXDatabaseContainer&>(object).GrantDefaultPrivileges(); }));
}

void TORXLocalSessionManager::CommitCreateDatabase(TORXDatabaseContainer* database) {
    TConfigOperations(*this).CommitCreate(database, config_->Databases());
}

void TORXLocalSessionManager::CancelCreateDatabase(TORXDatabaseContainer*) { CancelConfigBracket(); }

TORXDatabaseContainer* TORXLocalSessionManager::BeginAlterDatabase(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXDatabaseContainer*>(
        ops.BeginAlter(Statement("ALTER DATABASE %s", name), true, config_->Databases(), name,
                       [](TORXConfigObject& object, TConfigBracket&) { object.CheckNotSystem(); }));
}

void TORXLocalSessionManager::CommitAlterDatabase(TORXDatabaseContainer* database,
                                                  std::unique_ptr<TORXDatabaseContainer> altered) {
    TConfigOperations ops(*this);
    ops.CommitAlter(database, [&](TORXConfigObject&) {
        if (altered) ops.ApplyAlteredDatabase(*database, *altered);
    });
}

void TORXLocalSessionManager::CancelAlterDatabase(TORXDatabaseContainer*,
                                                  std::unique_ptr<TORXDatabaseContainer> altered) {
    altered.reset();
    CancelConfigBracket();
}

void TORXLocalSessionManager::DropDatabaseEntry(const std::string& name, bool keepContents) {
    TConfigOperations ops(*this);
    TORXLocalDatabaseManager* db = nullptr;
    TDropSteps steps;
    steps.before = [&](TORXConfigObject& object, TExclusiveLock&) {
        ops.SystemCheckUnlessSystem(object);
        auto& entry = static_cast<TORXDatabaseContainer&>(object);
        // G3: Exclusive before the entry leaves (300 while any session has
        // the database open).
        if (!ops.DatabaseFolderExists(entry)) return;
        TORXLocalDatabaseManager& manager = GetDatabaseManager(entry);
        manager.Open(ltExclusive);
        db = &manager;
    };
    steps.afterCommit = [&](TORXConfigObject&) {
        if (db != nullptr) db->DeleteDatabase(keepContents);
    };
    steps.release = [&](TORXConfigObject& object, bool dropped) {
        TORXFirstError errors;
        if (db != nullptr) errors.Run([&] { db->Close(true); });
        // The manager goes with the entry (a failed drop: the entry read
        // back is another object, and the removed one's manager goes below).
        if (dropped) errors.Run([&] { ReleaseDatabaseManager(static_cast<TORXDatabaseContainer&>(object)); });
        errors.Rethrow();
    };
    ops.Drop(Statement("DROP DATABASE %s", name), config_->Databases(), name, steps);
}

void TORXLocalSessionManager::RenameDatabaseEntry(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    TORXDatabaseContainer* renamed = nullptr;
    ops.Rename(Statement("RENAME DATABASE %s TO %s", name, newName), config_->Databases(), name, newName, false,
               [&](TORXConfigObject& object, TExclusiveLock&) {
                   object.SetName(newName);
                   object.SetStoredName(newName);
                   renamed = static_cast<TORXDatabaseContainer*>(&object);
               });
    // A manager this session keeps for the entry, but does not use, is made
    // again under the new name at the next open.
    auto known = databaseHandles_.find(renamed);
    if (known != databaseHandles_.end() && Databases().HandleInUse(known->second)) {
        auto* db = static_cast<TORXLocalDatabaseManager*>(Databases().FindObject(known->second));
        if (db->OpenCount() == 0) ReleaseDatabaseManager(*renamed);
    }
}

// ---------------------------------------------------------------------------
// Users

TORXUser* TORXLocalSessionManager::BeginCreateUser(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXUser*>(ops.BeginCreate(
        Statement("CREATE USER %s", name), name, [&] { return config_->Users().NewItem(); },
        [&](TORXConfigObject& object) {
            static_cast<TORXUser&>(object).SetLockNumber(config_->FreeUserLockNumber());
        }));
}

void TORXLocalSessionManager::CommitCreateUser(TORXUser* user) {
    TConfigOperations(*this).CommitCreate(user, config_->Users(), [&](TORXConfigObject& object) {
        static_cast<TORXUser&>(object).GrantRole(currentUser_, *config_->PublicRole());
    });
}

void TORXLocalSessionManager::CancelCreateUser(TORXUser*) { CancelConfigBracket(); }

TORXUser* TORXLocalSessionManager::BeginAlterUser(const std::string& name) {
    TConfigOperations ops(*this);
    // A user may alter itself (a new password) without administrator rights.
    const bool self = currentUser_ != nullptr && SameTextNoCase(currentUser_->Name(), name);
    return static_cast<TORXUser*>(ops.BeginAlter(Statement("ALTER USER %s", name), !self, config_->Users(), name,
                                                 [&](TORXConfigObject& object, TConfigBracket& b) {
                                                     object.CheckNotSystem();
                                                     if (&object != currentUser_) ops.LockForBracket(object, b);
                                                 }));
}

void TORXLocalSessionManager::CommitAlterUser(TORXUser* user) { TConfigOperations(*this).CommitAlter(user); }

void TORXLocalSessionManager::CancelAlterUser(TORXUser*) { CancelConfigBracket(); }

void TORXLocalSessionManager::DropUser(const std::string& name) {
    TConfigOperations ops(*this);
    TDropSteps steps;
    steps.before = [&](TORXConfigObject& object, TExclusiveLock& lock) {
        ops.SystemCheckUnlessSystem(object);
        lock.Take(static_cast<TORXUser&>(object));
        object.PropagateDrop();
        object.CheckNoDependents(kActionDropped);
    };
    ops.Drop(Statement("DROP USER %s", name), config_->Users(), name, steps);
}

void TORXLocalSessionManager::RenameUser(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    ops.Rename(
        Statement("RENAME USER %s TO %s", name, newName), config_->Users(), name, newName, false,
        [&](TORXConfigObject& object, TExclusiveLock& lock) {
            lock.Take(static_cast<TORXUser&>(object));
            object.PropagateRename(newName);
            object.SetName(newName);
        },
        &config_->Roles());
}

// ---------------------------------------------------------------------------
// Roles

TORXRole* TORXLocalSessionManager::BeginCreateRole(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXRole*>(
        ops.BeginCreate(Statement("CREATE ROLE %s", name), name, [&] { return config_->Roles().NewItem(); }));
}

void TORXLocalSessionManager::CommitCreateRole(TORXRole* role) {
    TConfigOperations(*this).CommitCreate(role, config_->Roles());
}

void TORXLocalSessionManager::CancelCreateRole(TORXRole*) { CancelConfigBracket(); }

TORXRole* TORXLocalSessionManager::BeginAlterRole(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXRole*>(
        ops.BeginAlter(Statement("ALTER ROLE %s", name), true, config_->Roles(), name,
                       [](TORXConfigObject& object, TConfigBracket&) { object.CheckNotSystem(); }));
}

void TORXLocalSessionManager::CommitAlterRole(TORXRole* role) { TConfigOperations(*this).CommitAlter(role); }

void TORXLocalSessionManager::CancelAlterRole(TORXRole*) { CancelConfigBracket(); }

void TORXLocalSessionManager::DropRole(const std::string& name) {
    TConfigOperations ops(*this);
    TDropSteps steps;
    steps.before = [&](TORXConfigObject& object, TExclusiveLock&) {
        ops.SystemCheckUnlessSystem(object);
        object.PropagateDrop();
        object.CheckNoDependents(kActionDropped);
    };
    ops.Drop(Statement("DROP ROLE %s", name), config_->Roles(), name, steps);
}

void TORXLocalSessionManager::RenameRole(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    ops.Rename(
        Statement("RENAME ROLE %s TO %s", name, newName), config_->Roles(), name, newName, false,
        [&](TORXConfigObject& object, TExclusiveLock&) {
            object.PropagateRename(newName);
            object.SetName(newName);
        },
        &config_->Users());
}

// ---------------------------------------------------------------------------
// Jobs

TORXJob* TORXLocalSessionManager::BeginCreateJob(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXJob*>(ops.BeginCreate(
        Statement("CREATE JOB %s", name), name, [&] { return config_->Jobs().NewItem(); },
        [&](TORXConfigObject& object) { static_cast<TORXJob&>(object).SetLockNumber(config_->FreeJobLockNumber()); }));
}

void TORXLocalSessionManager::CommitCreateJob(TORXJob* job) {
    TConfigOperations(*this).CommitCreate(job, config_->Jobs());
}

void TORXLocalSessionManager::CancelCreateJob(TORXJob*) { CancelConfigBracket(); }

TORXJob* TORXLocalSessionManager::BeginAlterJob(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXJob*>(
        ops.BeginAlter(Statement("ALTER JOB %s", name), true, config_->Jobs(), name,
                       [&](TORXConfigObject& object, TConfigBracket& b) { ops.LockForBracket(object, b); }));
}

void TORXLocalSessionManager::CommitAlterJob(TORXJob* job) { TConfigOperations(*this).CommitAlter(job); }

void TORXLocalSessionManager::CancelAlterJob(TORXJob*) { CancelConfigBracket(); }

void TORXLocalSessionManager::DropJob(const std::string& name) {
    TConfigOperations ops(*this);
    TDropSteps steps;
    steps.before = [&](TORXConfigObject& object, TExclusiveLock& lock) {
        ops.SystemCheckUnlessSystem(object);
        object.CheckNoDependents(kActionDropped);
        // Held while the job leaves and the change is written: a running
        // job (which holds it) cannot be dropped.
        lock.Take(static_cast<TORXJob&>(object));
    };
    ops.Drop(Statement("DROP JOB %s", name), config_->Jobs(), name, steps);
}

void TORXLocalSessionManager::RenameJob(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    ops.Rename(Statement("RENAME JOB %s TO %s", name, newName), config_->Jobs(), name, newName, false,
               [&](TORXConfigObject& object, TExclusiveLock& lock) {
                   auto& job = static_cast<TORXJob&>(object);
                   lock.Take(job);
                   object.SetName(newName);
                   // The stored definition names the job too; a name that is
                   // not a plain identifier is quoted there.
                   job.Body().RenameInText(newName);
               });
}

// ---------------------------------------------------------------------------
// Stores

TORXStore* TORXLocalSessionManager::BeginCreateStore(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXStore*>(ops.BeginCreate(
        Statement("CREATE STORE %s", name), name, [&] { return config_->Stores().NewItem(); },
        [&](TORXConfigObject& object) {
            auto& store = static_cast<TORXStore&>(object);
            store.SetLockNumber(config_->FreeStoreLockNumber());
            store.GrantDefaultPrivileges();
        }));
}

void TORXLocalSessionManager::CommitCreateStore(TORXStore* store) {
    TConfigOperations(*this).CommitCreate(store, config_->Stores());
}

void TORXLocalSessionManager::CancelCreateStore(TORXStore*) { CancelConfigBracket(); }

TORXStore* TORXLocalSessionManager::BeginAlterStore(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXStore*>(
        ops.BeginAlter(Statement("ALTER STORE %s", name), true, config_->Stores(), name,
                       [&](TORXConfigObject& object, TConfigBracket& b) { ops.LockForBracket(object, b); }));
}

void TORXLocalSessionManager::CommitAlterStore(TORXStore* store) { TConfigOperations(*this).CommitAlter(store); }

void TORXLocalSessionManager::CancelAlterStore(TORXStore*) { CancelConfigBracket(); }

void TORXLocalSessionManager::DropStoreEntry(const std::string& name, bool keepContents) {
    TConfigOperations ops(*this);
    TDropSteps steps;
    steps.before = [&](TORXConfigObject& object, TExclusiveLock& lock) {
        ops.SystemCheckUnlessSystem(object);
        // G3: Exclusive before the store leaves; its files go after the
        // commit, under the same lock.
        lock.Take(static_cast<TORXStore&>(object));
    };
    steps.afterCommit = [&](TORXConfigObject& object) {
        auto& store = static_cast<TORXStore&>(object);
        if (store.StoreType() != stLocalStore) return;
        TORXLocalStoreManager manager(store, store.StoreType(), store.Path(), *this, *this,
                                      Engine().GetDiskFileManager(settings_->LargeFileSupport()));
        manager.DropStore(keepContents);
    };
    ops.Drop(Statement("DROP STORE %s", name), config_->Stores(), name, steps);
}

void TORXLocalSessionManager::RenameStoreEntry(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    ops.Rename(Statement("RENAME STORE %s TO %s", name, newName), config_->Stores(), name, newName, false,
               [&](TORXConfigObject& object, TExclusiveLock&) {
                   object.SetName(newName);
                   object.SetStoredName(newName);
               });
}

// ---------------------------------------------------------------------------
// Modules

TORXModule* TORXLocalSessionManager::BeginCreateModule(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXModule*>(ops.BeginCreate(
        Statement("CREATE MODULE %s", name), name, [&] { return config_->Modules().NewItem(); },
        [&](TORXConfigObject& object) {
            static_cast<TORXModule&>(object).SetLockNumber(config_->FreeModuleLockNumber());
        }));
}

void TORXLocalSessionManager::CommitCreateModule(TORXModule* module) {
    TConfigOperations(*this).CommitCreate(module, config_->Modules());
}

void TORXLocalSessionManager::CancelCreateModule(TORXModule*) { CancelConfigBracket(); }

TORXModule* TORXLocalSessionManager::BeginAlterModule(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXModule*>(
        ops.BeginAlter(Statement("ALTER MODULE %s", name), true, config_->Modules(), name,
                       [&](TORXConfigObject& object, TConfigBracket& b) { ops.LockForBracket(object, b); }));
}

void TORXLocalSessionManager::CommitAlterModule(TORXModule* module) { TConfigOperations(*this).CommitAlter(module); }

void TORXLocalSessionManager::CancelAlterModule(TORXModule*) { CancelConfigBracket(); }

void TORXLocalSessionManager::DropModule(const std::string& name) {
    TConfigOperations ops(*this);
    TDropSteps steps;
    steps.before = [&](TORXConfigObject& object, TExclusiveLock& lock) {
        object.CheckNotSystem();
        lock.Take(static_cast<TORXModule&>(object));
        object.PropagateDrop();
        object.CheckNoDependents(kActionDropped);
    };
    ops.Drop(Statement("DROP MODULE %s", name), config_->Modules(), name, steps);
}

void TORXLocalSessionManager::RenameModule(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    ops.Rename(Statement("RENAME MODULE %s TO %s", name, newName), config_->Modules(), name, newName, true,
               [&](TORXConfigObject& object, TExclusiveLock& lock) {
                   lock.Take(static_cast<TORXModule&>(object));
                   object.PropagateRename(newName);
                   object.SetName(newName);
               });
}

// ---------------------------------------------------------------------------
// Text filters

TORXTextFilter* TORXLocalSessionManager::BeginCreateTextFilter(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXTextFilter*>(ops.BeginCreate(Statement("CREATE TEXT FILTER %s", name), name,
                                                        [&] { return config_->TextFilters().NewItem(); }));
}

void TORXLocalSessionManager::CommitCreateTextFilter(TORXTextFilter* filter) {
    TConfigOperations(*this).CommitCreate(filter, config_->TextFilters());
}

void TORXLocalSessionManager::CancelCreateTextFilter(TORXTextFilter*) { CancelConfigBracket(); }

TORXTextFilter* TORXLocalSessionManager::BeginAlterTextFilter(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXTextFilter*>(
        ops.BeginAlter(Statement("ALTER TEXT FILTER %s", name), true, config_->TextFilters(), name));
}

void TORXLocalSessionManager::CommitAlterTextFilter(TORXTextFilter* filter) {
    TConfigOperations(*this).CommitAlter(filter);
}

void TORXLocalSessionManager::CancelAlterTextFilter(TORXTextFilter*) { CancelConfigBracket(); }

void TORXLocalSessionManager::DropTextFilter(const std::string& name) {
    TConfigOperations ops(*this);
    TDropSteps steps;
    steps.before = [](TORXConfigObject& object, TExclusiveLock&) {
        object.CheckNotSystem();
        object.CheckNoDependents(kActionDropped);
    };
    ops.Drop(Statement("DROP TEXT FILTER %s", name), config_->TextFilters(), name, steps);
}

void TORXLocalSessionManager::RenameTextFilter(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    ops.Rename(Statement("RENAME TEXT FILTER %s TO %s", name, newName), config_->TextFilters(), name, newName, true,
               [&](TORXConfigObject& object, TExclusiveLock&) { object.SetName(newName); });
}

// ---------------------------------------------------------------------------
// Word generators

TORXWordGenerator* TORXLocalSessionManager::BeginCreateWordGenerator(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXWordGenerator*>(ops.BeginCreate(Statement("CREATE WORD GENERATOR %s", name), name,
                                                           [&] { return config_->WordGenerators().NewItem(); }));
}

void TORXLocalSessionManager::CommitCreateWordGenerator(TORXWordGenerator* generator) {
    TConfigOperations(*this).CommitCreate(generator, config_->WordGenerators());
}

void TORXLocalSessionManager::CancelCreateWordGenerator(TORXWordGenerator*) { CancelConfigBracket(); }

TORXWordGenerator* TORXLocalSessionManager::BeginAlterWordGenerator(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXWordGenerator*>(
        ops.BeginAlter(Statement("ALTER WORD GENERATOR %s", name), true, config_->WordGenerators(), name));
}

void TORXLocalSessionManager::CommitAlterWordGenerator(TORXWordGenerator* generator) {
    TConfigOperations(*this).CommitAlter(generator);
}

void TORXLocalSessionManager::CancelAlterWordGenerator(TORXWordGenerator*) { CancelConfigBracket(); }

void TORXLocalSessionManager::DropWordGenerator(const std::string& name) {
    TConfigOperations ops(*this);
    TDropSteps steps;
    steps.before = [&](TORXConfigObject& object, TExclusiveLock&) {
        object.CheckNotSystem();
        auto& generator = static_cast<TORXWordGenerator&>(object);
        const std::vector<TTextIndexUse> uses = ops.TextIndexesUsing(generator);
        object.PropagateDrop();
        ops.RebuildTextIndexes(uses);  // G5
    };
    ops.Drop(Statement("DROP WORD GENERATOR %s", name), config_->WordGenerators(), name, steps);
}

void TORXLocalSessionManager::RenameWordGenerator(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    ops.Rename(Statement("RENAME WORD GENERATOR %s TO %s", name, newName), config_->WordGenerators(), name, newName,
               true, [&](TORXConfigObject& object, TExclusiveLock&) {
                   object.PropagateRename(newName);
                   object.SetName(newName);
               });
}

// ---------------------------------------------------------------------------
// Migrators

TORXMigrator* TORXLocalSessionManager::BeginCreateMigrator(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXMigrator*>(
        ops.BeginCreate(Statement("CREATE MIGRATOR %s", name), name, [&] { return config_->Migrators().NewItem(); }));
}

void TORXLocalSessionManager::CommitCreateMigrator(TORXMigrator* migrator) {
    TConfigOperations(*this).CommitCreate(migrator, config_->Migrators());
}

void TORXLocalSessionManager::CancelCreateMigrator(TORXMigrator*) { CancelConfigBracket(); }

TORXMigrator* TORXLocalSessionManager::BeginAlterMigrator(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXMigrator*>(
        ops.BeginAlter(Statement("ALTER MIGRATOR %s", name), true, config_->Migrators(), name));
}

void TORXLocalSessionManager::CommitAlterMigrator(TORXMigrator* migrator) {
    TConfigOperations(*this).CommitAlter(migrator);
}

void TORXLocalSessionManager::CancelAlterMigrator(TORXMigrator*) { CancelConfigBracket(); }

void TORXLocalSessionManager::DropMigrator(const std::string& name) {
    TConfigOperations ops(*this);
    TDropSteps steps;
    steps.before = [](TORXConfigObject& object, TExclusiveLock&) {
        object.CheckNotSystem();
        object.CheckNoDependents(kActionDropped);
    };
    ops.Drop(Statement("DROP MIGRATOR %s", name), config_->Migrators(), name, steps);
}

void TORXLocalSessionManager::RenameMigrator(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    ops.Rename(Statement("RENAME MIGRATOR %s TO %s", name, newName), config_->Migrators(), name, newName, true,
               [&](TORXConfigObject& object, TExclusiveLock&) { object.SetName(newName); });
}

// ---------------------------------------------------------------------------
// Grants

void TORXLocalSessionManager::GrantRoleToUser(const std::string& userName, const std::string& roleName) {
    TConfigOperations(*this).GrantRole(userName, roleName, false);
}

void TORXLocalSessionManager::RevokeRoleFromUser(const std::string& userName, const std::string& roleName) {
    TConfigOperations(*this).GrantRole(userName, roleName, true);
}

void TORXLocalSessionManager::GrantConfigPrivilege(const std::string& granteeName, const std::string& objectName,
                                                   std::int32_t kind, std::int32_t objectKind) {
    TConfigOperations(*this).GrantPrivilege(granteeName, objectName, kind, objectKind, false);
}

void TORXLocalSessionManager::RevokeConfigPrivilege(const std::string& granteeName, const std::string& objectName,
                                                    std::int32_t kind, std::int32_t objectKind) {
    TConfigOperations(*this).GrantPrivilege(granteeName, objectName, kind, objectKind, true);
}

}  // namespace halvo
