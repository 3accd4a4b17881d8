// CREATE, ALTER, DROP and RENAME of databases and stores: configuration
// entries with folders of files, which go only after the configuration
// commits (configuration G3).
#include "orxlocalsession_config_internal.h"

namespace halvo {

using namespace configops;

// ---------------------------------------------------------------------------
// Databases

TORXDatabaseContainer* TORXLocalSessionManager::BeginCreateDatabase(const std::string& name) {
    // The object returned is not in the configuration's databases yet. The bracket owns it until
    // CommitCreateDatabase moves it into the list, so the caller must not free it, and the
    // configuration update stays open until the commit or the cancel.
    TConfigOperations ops(*this);
    return static_cast<TORXDatabaseContainer*>(ops.BeginCreate(
        Statement("CREATE DATABASE %s", name), name,
        [&] { return std::unique_ptr<TORXConfigObject>(config_->Databases().NewItemForOwner(currentUser_)); },
        [](TORXConfigObject& object) { static_cast<TORXDatabaseContainer&>(object).GrantDefaultPrivileges(); }));
}

// The pointer must be the one BeginCreateDatabase returned, or the commit throws. A name already
// in use is found only here, when the object is added; the bracket then stays open and the caller
// still has to cancel.
void TORXLocalSessionManager::CommitCreateDatabase(TORXDatabaseContainer* database) {
    TConfigOperations(*this).CommitCreate(database, config_->Databases());
}

// The argument is not looked at: whichever bracket is open is ended, and with none open nothing
// happens.
void TORXLocalSessionManager::CancelCreateDatabase(TORXDatabaseContainer*) { CancelConfigBracket(); }

TORXDatabaseContainer* TORXLocalSessionManager::BeginAlterDatabase(const std::string& name) {
    TConfigOperations ops(*this);
    // Unlike DROP and RENAME, the system check here holds for the System user too. No object lock
    // is taken in the bracket; a failed check cancels it before the error reaches the caller.
    return static_cast<TORXDatabaseContainer*>(
        ops.BeginAlter(Statement("ALTER DATABASE %s", name), true, config_->Databases(), name,
                       [](TORXConfigObject& object, TConfigBracket&) { object.CheckNotSystem(); }));
}

void TORXLocalSessionManager::CommitAlterDatabase(TORXDatabaseContainer* database,
                                                  std::unique_ptr<TORXDatabaseContainer> altered) {
    TConfigOperations ops(*this);
    // The copy is applied, with any catalog rewrite it needs, before the configuration commit.
    // With a null copy the entry is committed as it stands.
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
    // Shared by the three steps: it stays null when the database has no folder, and the later
    // steps then have no files to delete and nothing to close.
    TORXLocalDatabaseManager* db = nullptr;
    TDropSteps steps;
    steps.before = [&](TORXConfigObject& object, TExclusiveLock&) {
        ops.SystemCheckUnlessSystem(object);
        auto& entry = static_cast<TORXDatabaseContainer&>(object);
        // configuration G3: Exclusive before the entry leaves (300 while any
        // session has the database open).
        if (!ops.DatabaseFolderExists(entry)) return;
        TORXLocalDatabaseManager& manager = GetDatabaseManager(entry);
        // The pointer is set only after the open succeeded, so a refused open leaves the release
        // step nothing to close.
        manager.Open(ltExclusive);
        db = &manager;
    };
    steps.afterCommit = [&](TORXConfigObject&) {
        // A failure here comes after the commit: the entry stays dropped, the error is passed on,
        // and the release step still runs with dropped true.
        if (db != nullptr) db->DeleteDatabase(keepContents);
    };
    steps.release = [&](TORXConfigObject& object, bool dropped) {
        // Collecting the errors lets the manager be released even when the close fails; the first
        // error is raised at the end.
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
    // Set by the rename step. A failed rename throws, so the code after the call sees it non-null.
    TORXDatabaseContainer* renamed = nullptr;
    ops.Rename(Statement("RENAME DATABASE %s TO %s", name, newName), config_->Databases(), name, newName, false,
               [&](TORXConfigObject& object, TExclusiveLock&) {
                   // Runs after the check for a name in use, so a duplicate is refused before
                   // either name changes.
                   object.SetName(newName);
                   object.SetStoredName(newName);
                   renamed = static_cast<TORXDatabaseContainer*>(&object);
               });
    // A manager this session keeps for the entry, but does not use, is made
    // again under the new name at the next open.
    auto known = databaseHandles_.find(renamed);
    // The kept handle may have outlived its manager, so it is checked before it is looked up.
    if (known != databaseHandles_.end() && Databases().HandleInUse(known->second)) {
        auto* db = static_cast<TORXLocalDatabaseManager*>(Databases().FindObject(known->second));
        if (db->OpenCount() == 0) ReleaseDatabaseManager(*renamed);
    }
}


// ---------------------------------------------------------------------------
// Stores

TORXStore* TORXLocalSessionManager::BeginCreateStore(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXStore*>(ops.BeginCreate(
        Statement("CREATE STORE %s", name), name, [&] { return config_->Stores().NewItem(); },
        [&](TORXConfigObject& object) {
            auto& store = static_cast<TORXStore&>(object);
            // Chosen inside the update, from the configuration as Start has just read it, so
            // another session's new store is already counted.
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
        // configuration G3: Exclusive before the store leaves; its files go
        // after the commit, under the same lock.
        lock.Take(static_cast<TORXStore&>(object));
    };
    steps.afterCommit = [&](TORXConfigObject& object) {
        auto& store = static_cast<TORXStore&>(object);
        // For any other store type only the configuration entry goes; no files are touched.
        if (store.StoreType() != stLocalStore) return;
        // The store has left its list by now, but Drop still owns the object, so the manager can
        // use it.
        TORXLocalStoreManager manager(store, store.StoreType(), store.Path(), *this, *this,
                                      Engine().GetDiskFileManager(settings_->LargeFileSupport()));
        manager.DropStore(keepContents);
    };
    ops.Drop(Statement("DROP STORE %s", name), config_->Stores(), name, steps);
}

void TORXLocalSessionManager::RenameStoreEntry(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    // With false, the System user may rename a system store while others are refused. The step
    // takes no Exclusive lock, so a store in use does not stop the rename.
    ops.Rename(Statement("RENAME STORE %s TO %s", name, newName), config_->Stores(), name, newName, false,
               [&](TORXConfigObject& object, TExclusiveLock&) {
                   object.SetName(newName);
                   object.SetStoredName(newName);
               });
}

}  // namespace halvo
