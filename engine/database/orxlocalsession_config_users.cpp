// CREATE, ALTER, DROP and RENAME of users and roles.
#include "orxlocalsession_config_internal.h"

namespace halvo {

using namespace configops;

// ---------------------------------------------------------------------------
// Users

TORXUser* TORXLocalSessionManager::BeginCreateUser(const std::string& name) {
    TConfigOperations ops(*this);
    return static_cast<TORXUser*>(ops.BeginCreate(
        Statement("CREATE USER %s", name), name, [&] { return config_->Users().NewItem(); },
        [&](TORXConfigObject& object) {
            // The lock number is set when creation begins, so the user already has it when
            // CommitCreateUser stores the object.
            static_cast<TORXUser&>(object).SetLockNumber(config_->FreeUserLockNumber());
        }));
}

void TORXLocalSessionManager::CommitCreateUser(TORXUser* user) {
    // The public role is granted as part of the commit, with the session's user as the first
    // argument, so a creation that is cancelled grants nothing. PublicRole is dereferenced
    // unchecked and must exist by then.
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
                                                     // Here the object has been found, so identity is
                                                     // compared instead of the name. The session's own
                                                     // user is altered without taking this lock; any
                                                     // other user is locked until the bracket ends.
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
        // The order matters as in DropModule: lock the user, let the propagation release what it
        // can, then refuse if dependents remain.
        lock.Take(static_cast<TORXUser&>(object));
        object.PropagateDrop();
        object.CheckNoDependents(kActionDropped);
    };
    ops.Drop(Statement("DROP USER %s", name), config_->Users(), name, steps);
}

void TORXLocalSessionManager::RenameUser(const std::string& name, const std::string& newName) {
    TConfigOperations ops(*this);
    // Users and roles pass each other's collection as the last argument, which lets Rename look at
    // both sets of names. Keep this call and the one in RenameRole symmetric.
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
    // The callback only turns away system roles. It ignores the bracket because roles are not
    // locked, unlike users.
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
        // As for users, the propagation runs before the dependents check, so only what is left
        // after it can block the drop.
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
            // Other objects are told the new name while the role still carries the old one;
            // SetName must stay last.
            object.PropagateRename(newName);
            object.SetName(newName);
        },
        &config_->Users());
}

}  // namespace halvo
