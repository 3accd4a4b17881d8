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
// Rules the code keeps (cited as configuration G1 ...):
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
//      configuration afresh: a login whose administrator right another
//      session withdrew in between is refused (502) and the update
//      cancelled.
//
// This header holds what the operations share: the exclusive object lock,
// the drop steps and TConfigOperations, the steps every operation takes.
// The operations themselves are in orxlocalsession_config.cpp (the open
// bracket, GRANT and REVOKE), orxlocalsession_config_db.cpp (databases and
// stores), orxlocalsession_config_users.cpp (users and roles) and
// orxlocalsession_config_objects.cpp (jobs, modules, text filters, word
// generators and migrators).
#pragma once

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

namespace configops {

inline std::string Statement(const char* pattern, const std::string& name) { return FormatEngineMessage(pattern, {name}); }

inline std::string Statement(const char* pattern, const std::string& first, const std::string& second) {
    return FormatEngineMessage(pattern, {first, second});
}

// One object held Exclusive through the session's configuration lock
// manager (configuration G4).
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
    // After the configuration commit (configuration G3).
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

}  // namespace configops

// The shared steps of the operations; a member of the session so that it
// reaches the session's configuration manager, lock manager and bracket.
class TORXLocalSessionManager::TConfigOperations {
    using TExclusiveLock = configops::TExclusiveLock;
    using TDropSteps = configops::TDropSteps;
    using TTextIndexUse = configops::TTextIndexUse;
public:
    explicit TConfigOperations(TORXLocalSessionManager& session) : s_(session) {}

    TORXConfig& Config() { return *s_.config_; }
    TORXUser* CurrentUser() { return s_.currentUser_; }
    TORXLockManager& Locks() { return *s_.lockManager_; }

    // The common start: 500, 502 (unless the caller waives it), 403, then the
    // configuration update (configuration G2: a stale bracket is cancelled
    // first).
    void Start(const std::string& statement, bool administrator = true) {
        s_.CancelConfigBracket();
        s_.CheckLoggedIn(statement);
        if (administrator) s_.CheckAdministrator(statement);
        s_.CheckConfigWritable(statement);
        s_.configManager_->StartUpdate();
        // configuration G6: the update read the configuration again when
        // another session had changed it.
        if (administrator && !s_.IsAdministratorUser()) {
            CancelQuietly();
            s_.RaiseAdminRequired(statement);
        }
    }
    void Commit() { s_.configManager_->CommitUpdate(); }
    void CancelQuietly() {
        Quietly([&] { s_.configManager_->CancelUpdate(); });
    }
    // The object of the name; 401 cancels the update (configuration G1).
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

    // The open bracket of the object (configuration G2); a commit without its
    // begin is a caller's fault.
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

    // ---- word generators (configuration G5) ----------------------------------------------------------------------

    // The text indexes that name the generator, by database, table and name.
    std::vector<TTextIndexUse> TextIndexesUsing(TORXWordGenerator& generator) {
        std::vector<TTextIndexUse> uses;
        generator.BuildDependents();
        if (!generator.HasDependents()) return uses;
        TORXSelectedConfigObjects& dependents = generator.GetDependents();
        for (std::int32_t i = 0; i < dependents.Count(); ++i) {
            auto* index = dynamic_cast<TORXIndex*>(dependents.Item(i));
            if (index == nullptr || index->IndexType() != itText) continue;
            auto* table = configops::Up<TORXBaseTable>(index);
            auto* database = configops::Up<TORXDatabaseContainer>(table);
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
        Start(configops::Statement(revoke ? "REVOKE %s FROM %s" : "GRANT %s TO %s", roleName, userName));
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

}  // namespace halvo
