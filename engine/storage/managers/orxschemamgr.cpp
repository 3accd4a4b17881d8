// The open, close and lock protocol of a schema-object manager, and the handle
// tables that own the managers of an open database. Rules schema manager S1 to
// S5 are those of the header.
#include "orxschemamgr.h"

#include <exception>

#include "orxconfig_lockmgr.h"
#include "orxconfig_table.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Sets a flag for a scope and clears it on every exit.
class TFlagGuard {
public:
    // The guard clears the flag rather than restoring its former value, so it may only be made
    // while the flag is false. Open and Close test their flag first for this reason.
    explicit TFlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~TFlagGuard() { flag_ = false; }
    TFlagGuard(const TFlagGuard&) = delete;
    TFlagGuard& operator=(const TFlagGuard&) = delete;

private:
    bool& flag_;
};

}  // namespace

// ---------------------------------------------------------------------------
// TORXSchemaObjectManager

TORXSchemaObjectManager::TORXSchemaObjectManager(TORXDatabaseServices& database,
                                                 TORXPrivilegedSchemaObject& object)
    : database_(database), object_(object), evaluator_(database.Evaluator()) {
    // Names resolve in, and statements of bodies act on, the owner database.
    context_.SetDatabase(&database_);
}

TORXSchemaObjectManager::~TORXSchemaObjectManager() = default;

bool TORXSchemaObjectManager::KeepOpen() { return false; }
// Subclasses override just the steps they need. The routine manager, for one, has only DoOpen and
// DoClose, yet prepared_ still follows its uses because Open and Close set it around the empty
// steps.
void TORXSchemaObjectManager::DoOpen() {}
void TORXSchemaObjectManager::DoRefresh() {}
void TORXSchemaObjectManager::OpenDependents() {}
void TORXSchemaObjectManager::DoPrepare() {}
void TORXSchemaObjectManager::DoUnprepare() {}
void TORXSchemaObjectManager::CloseDependents() {}
void TORXSchemaObjectManager::DoClose() {}

void TORXSchemaObjectManager::ForceClose() {
    // Clearing the flag matters when the manager is already closing: the nested Close returns
    // early, and the outer one still reads keepOpen_ afterwards.
    keepOpen_ = false;
    Close(true, true);
}

// DoPrepare; a failure unprepares again and goes on (schema manager S1).
void TORXSchemaObjectManager::PrepareStep() {
    // Serves both the first open and the reuse of a kept-open manager. An error from DoUnprepare
    // is dropped so that the caller sees the one from DoPrepare. On reuse the manager stays opened
    // but unprepared, and the next Open tries again.
    try {
        DoPrepare();
        prepared_ = true;
    } catch (...) {
        prepared_ = false;
        try {
            DoUnprepare();
        } catch (...) {
        }
        throw;
    }
}

TORXSchemaObjectManager& TORXSchemaObjectManager::Open(bool openDependents) {
    // Take tables A and B that refer to each other: opening A opens B as a dependent, which opens
    // A again. That inner call skips this block and makes the count 1, and the outer call then
    // makes it 2.
    if (!opening_) {  // schema manager S2: a nested open only counts
        TFlagGuard opening(opening_);
        if (!opened_) {
            keepOpen_ = KeepOpen();
            try {
                DoOpen();
                opened_ = true;
                PrepareStep();
            } catch (...) {
                // DoClose also runs when DoOpen stopped halfway, so an override has to cope with a
                // partly opened object, as the routine manager does with its flags.
                try {
                    DoClose();
                } catch (...) {
                }
                opened_ = false;
                throw;
            }
        } else if (openCount_ == 0) {
            // A kept-open manager used again: catch up with other sessions'
            // changes unless a transaction holds the object.
            if ((object_.StateBits() & sbInTransaction) == 0) {
                DoRefresh();
                // An object held under an Exclusive lock loses keep-open, so its last Close
                // releases the lock instead of leaving it in the lock file while nobody uses the
                // object.
                keepOpen_ = keepOpen_ && !object_.HoldsLock(ltExclusive);
            }
            if (!prepared_) PrepareStep();
        }
        // Runs on each open that asks for it, not only the first. An error here leaves before the
        // count goes up, so a first open that fails at this point leaves the manager opened with
        // count 0, which OpenManager then releases.
        if (openDependents) OpenDependents();
    }
    // The test leaves out a nested Open that comes from inside DoOpen, before the object counts as
    // opened.
    if (opened_) ++openCount_;
    return *this;
}

void TORXSchemaObjectManager::Close(bool force, bool closeDependents) {
    if (!opened_) return;
    // The use is taken off before the closing_ test, so a nested Close still counts. With a count
    // of 2, Close(false, true) gives 1, closes the dependents and leaves the object prepared and
    // open; the next call gives 0 and goes on to the steps below.
    if (openCount_ > 0) --openCount_;
    if (closing_) return;  // schema manager S2
    TFlagGuard closing(closing_);
    if (closeDependents) CloseDependents();
    if (force || openCount_ == 0) {
        // Cleared before the call, so a DoUnprepare that throws does not leave the manager marked
        // as prepared.
        prepared_ = false;
        DoUnprepare();
    }
    if (force || (openCount_ == 0 && !keepOpen_)) {  // schema manager S3
        // Closed and unlocked whatever fails: a lock left behind by a failed
        // DoClose would block other sessions until the database closes.
        openCount_ = 0;
        opened_ = false;
        std::exception_ptr failure;
        try {
            DoClose();
        } catch (...) {
            failure = std::current_exception();
        }
        try {
            // The lock type is read from the object at this moment, since a manager opened under a
            // Shared lock may hold an Exclusive one by now.
            Unlock(object_.HoldsLock(ltExclusive) ? ltExclusive : ltShared);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        if (failure) std::rethrow_exception(failure);
    }
}

bool TORXSchemaObjectManager::Lock(std::uint8_t lockType) {
    if (lockType == ltNone) return false;
    // schema manager S4: the session's own Shared lock of a kept-open manager
    // would block its Exclusive lock.
    if (lockType == ltExclusive && keepOpen_ && openCount_ == 0 && object_.HoldsLock(ltShared))
        Unlock(ltShared);
    return database_.LockManager().Lock(object_, lockType, -1);
}

void TORXSchemaObjectManager::Unlock(std::uint8_t lockType) {
    if (lockType == ltNone) return;
    database_.LockManager().Unlock(object_, lockType);
}

void TORXSchemaObjectManager::CheckPrivilege(std::int32_t kind, const std::string& operation) {
    // The session's current user is the one tested, so a check made while a routine is being
    // opened is made against the System user pushed for that time.
    if (!database_.Session().HasPrivilege(object_, kind))
        throw EORXException(errc::NoPrivileges,
                            FormatEngineMessage("The current user does not have the proper privileges to "
                                                "perform this operation (%s)",
                                                {operation}));
}

// ---------------------------------------------------------------------------
// TORXSchemaObjectManagers

TORXSchemaObjectManagers::TORXSchemaObjectManagers(TORXDatabaseServices& database) : database_(database) {}

TORXSchemaObjectManagers::~TORXSchemaObjectManagers() { FreeManagers(); }

TORXHandleObjects& TORXSchemaObjectManagers::Managers() {
    // Made on first use: the capacity is the subclass's answer.
    if (!managers_) managers_ = std::make_unique<TORXHandleObjects>(GetCapacity(), false);
    return *managers_;
}

std::int32_t TORXSchemaObjectManagers::ManagerHandle(const TORXPrivilegedSchemaObject& object) const {
    const auto found = handles_.find(&object);
    return found == handles_.end() ? 0 : found->second;
}

TORXSchemaObjectManager* TORXSchemaObjectManagers::FindManager(const TORXPrivilegedSchemaObject& object) const {
    const std::int32_t handle = ManagerHandle(object);
    // Reads managers_ directly instead of through Managers(), so a mere lookup does not create the
    // table.
    if (handle == 0 || !managers_ || !managers_->HandleInUse(handle)) return nullptr;
    return static_cast<TORXSchemaObjectManager*>(managers_->FindObject(handle));
}

std::int32_t TORXSchemaObjectManagers::Count() const { return static_cast<std::int32_t>(handles_.size()); }

TORXSchemaObjectManager& TORXSchemaObjectManagers::GetManager(TORXPrivilegedSchemaObject& object) {
    const std::int32_t handle = ManagerHandle(object);
    if (handle != 0 && Managers().HandleInUse(handle))
        return static_cast<TORXSchemaObjectManager&>(*Managers().FindObject(handle));
    // The unique_ptr keeps the new manager until Add has succeeded, so an error from a full table
    // frees it. An entry in handles_ whose handle is no longer in use is simply overwritten below.
    std::unique_ptr<TORXSchemaObjectManager> manager = CreateManager(object);
    const std::int32_t added = Managers().Add(manager.get(), false);
    TORXSchemaObjectManager& result = *manager.release();  // the table owns it now
    handles_[&object] = added;
    return result;
}

TORXSchemaObjectManager& TORXSchemaObjectManagers::OpenManager(TORXPrivilegedSchemaObject& object,
                                                               std::uint8_t lockType) {
    TORXSchemaObjectManager& manager = GetManager(object);
    try {
        // A manager that is still opening was reached again through its dependents. The outer call
        // has dealt with the lock already, so this one only adds a use.
        if (manager.Opening()) {
            manager.Open(true);
        } else {
            // The lock comes before Open so that DoOpen and DoRefresh work under it.
            manager.Lock(lockType);
            try {
                manager.Open(true);
            } catch (...) {
                manager.Unlock(lockType);
                throw;
            }
        }
    } catch (...) {
        // A manager that others use, say with count 1, stays in the table when a further open
        // fails; only one at count 0 is removed. The outer try also covers a failed Lock, so a
        // manager just made for this call does not linger.
        if (manager.OpenCount() == 0) ReleaseManager(object);  // schema manager S5
        throw;
    }
    return manager;
}

void TORXSchemaObjectManagers::ReleaseManager(TORXPrivilegedSchemaObject& object) {
    const auto found = handles_.find(&object);
    if (found == handles_.end()) return;
    const std::int32_t handle = found->second;
    // The object leaves the map and the table before ForceClose runs, so a lookup made during the
    // close no longer finds a manager that is about to be freed. The unique_ptr deletes it even if
    // ForceClose throws.
    handles_.erase(found);
    if (!managers_ || !managers_->HandleInUse(handle)) return;
    std::unique_ptr<TORXSchemaObjectManager> manager(
        static_cast<TORXSchemaObjectManager*>(managers_->FindObject(handle)));
    managers_->Remove(manager.get(), false);
    manager->ForceClose();
}

void TORXSchemaObjectManagers::CloseUnusedManagers() {
    std::int32_t position = 0;
    TORXSchemaObjectManager* manager = nullptr;
    // The managers stay in the table with their handles after being closed, so a later GetManager
    // returns the same one.
    while (GetNextManager(position, manager))
        if (manager->OpenCount() == 0) manager->Close(false, true);
}

void TORXSchemaObjectManagers::CloseKeptOpenManagers() {
    std::int32_t position = 0;
    TORXSchemaObjectManager* manager = nullptr;
    while (GetNextManager(position, manager)) {
        manager->SetKeepOpenFlag(false);
        // This Close takes one use off a manager that has any. At count 0 or 1 the object is
        // closed and unlocked; at 2 it stays open with 1 left, and with keep-open off its last
        // Close will then close it.
        manager->Close(false, true);
    }
}

bool TORXSchemaObjectManagers::GetNextManager(std::int32_t& position, TORXSchemaObjectManager*& manager) const {
    manager = nullptr;
    if (!managers_) return false;
    TORXHandleObject* object = nullptr;
    // The position is the caller's cursor: start it at 0 and pass the same variable back until the
    // answer is false.
    if (!managers_->NextObject(position, object)) return false;
    manager = static_cast<TORXSchemaObjectManager*>(object);
    return true;
}

void TORXSchemaObjectManagers::FreeManagers() {
    // The map goes first so that no entry names a freed manager. The handle table itself remains
    // and can take new managers.
    handles_.clear();
    if (managers_) managers_->FreeAll();
}

// ---------------------------------------------------------------------------
// TORXTableManagers

namespace {

// The cast looks for the transaction interface beside the manager class, so managers without it
// are passed over. An exception from a step ends the walk.
template <class F>
void ForEachTransactional(const TORXSchemaObjectManagers& managers, F&& step) {
    std::int32_t position = 0;
    TORXSchemaObjectManager* manager = nullptr;
    while (managers.GetNextManager(position, manager))
        if (auto* table = dynamic_cast<TORXTableTransactions*>(manager)) step(*table);
}

}  // namespace

void TORXTableManagers::StartAllTransactions() {
    ForEachTransactional(*this, [](TORXTableTransactions& t) { t.StartTransaction(true); });
}

void TORXTableManagers::CommitAllTransactions(bool flush) {
    ForEachTransactional(*this, [flush](TORXTableTransactions& t) { t.CommitTransaction(flush); });
}

void TORXTableManagers::RollbackAllTransactions() {
    ForEachTransactional(*this, [](TORXTableTransactions& t) { t.RollbackTransaction(); });
}

}  // namespace halvo
