// Session slots and object byte ranges of one lock file.
//
// Checked by HALVO_ASSERT (engine/catalog/README.md, "Lock manager"): lock
// manager L3 (Write is taken only at use count 1), lock manager L4 (a lock
// taken or released sets or clears its held bit; Shared and Exclusive are never
// held together) and lock manager L5 (a held Transaction counts at least its
// own use). Not checked at run time: lock manager L1 (the lock file's ranges
// are the operating system's, gone with the process) and lock manager L2 (retry
// counts and waits, which the lock tests count).
#include "orxconfig_lockmgr.h"

#include <algorithm>
#include <string>

#include "orxassert.h"
#include "orxenv.h"
#include "orxfilemgr.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

bool Holds(const TORXLockableConfigObject& object, std::uint8_t lockType) {
    return object.HoldsLock(lockType);
}

}  // namespace

TORXLockManager::TORXLockManager(TORXFileManager& fileManager, const std::string& lockFileName,
                                 TORXLockableConfigObject* owner)
    : fileManager_(fileManager), lockFileName_(lockFileName), owner_(owner) {}

TORXLockManager::~TORXLockManager() {
    try {
        Close();
    } catch (...) {
        // Closing the descriptor releases every range whatever the unlock said.
    }
}

void TORXLockManager::Open() {
    if (opened_) return;
    OpenLockFile();
    try {
        // A reopen takes its old slot again; should another session have
        // taken it meanwhile, a free one is found instead of sharing it.
        if (GetSessionSlot() == 0 || !LockSlot(GetSessionSlot())) AllocateSessionSlot();
    } catch (...) {
        CloseLockFile();
        throw;
    }
    opened_ = true;
}

void TORXLockManager::Close() {
    if (!opened_) return;
    opened_ = false;
    try {
        ReleaseSessionSlot();
    } catch (...) {
        // Closing the file below releases the slot whatever the unlock said.
    }
    CloseLockFile();
}

std::string TORXLockManager::GetLockFileName() {
    return lockFileName_;
}

void TORXLockManager::SetLockFileName(const std::string& name) {
    if (!opened_) lockFileName_ = name;
}

void TORXLockManager::RaiseMaxSessionsError(std::int32_t count) {
    RaiseEngineError(errc::MaxSessions,
                     FormatEngineMessage("The maximum number of concurrent sessions (%s) has been reached",
                                         {std::to_string(count)}));
}

void TORXLockManager::OpenLockFile() {
    if (owner_ != nullptr && owner_->Temporary()) return;
    const std::string name = GetLockFileName();
    // Several sessions and processes may open the file at once: whoever
    // finds it missing creates it; a create that loses the race opens it.
    try {
        if (fileManager_.ManagedFileExists(name)) {
            stream_ = fileManager_.OpenManagedFile(name, false, false, true);
            if (owner_ != nullptr && !owner_->ReadOnly() && stream_->IsFileReadOnly())
                owner_->SetReadOnly(true);
            return;
        }
        try {
            stream_ = fileManager_.CreateManagedFile(name, false, false, true);
        } catch (const EORXException&) {
            stream_ = fileManager_.OpenManagedFile(name, false, false, true);
        }
    } catch (const EORXException&) {
        // Without a lock file the owner can still be read, not changed.
        if (owner_ == nullptr) throw;
        stream_.reset();
        owner_->SetReadOnly(true);
    }
}

void TORXLockManager::CloseLockFile() {
    stream_.reset();
}

void TORXLockManager::CloseAndDeleteLockFile() {
    if (owner_ != nullptr && owner_->Temporary()) return;
    try {
        Close();
        fileManager_.DeleteManagedFile(GetLockFileName());
    } catch (...) {
        // Another session or process may still hold the file.
    }
}

void TORXLockManager::AllocateSessionSlot() {
    const std::int32_t maxSlots = GetMaxSlots();
    for (std::int32_t slot = 1; slot <= maxSlots; ++slot) {
        if (LockSlot(slot)) {
            SetSessionSlot(slot);
            return;
        }
    }
    RaiseMaxSessionsError(maxSlots);
}

void TORXLockManager::ReleaseSessionSlot() {
    UnlockSlot(GetSessionSlot());
}

bool TORXLockManager::LockSlot(std::int32_t slot) {
    if (owner_ != nullptr && (owner_->ReadOnly() || owner_->Temporary())) return true;
    return stream_ != nullptr && stream_->SetRangeLock(true, slot - 1, 1);
}

bool TORXLockManager::UnlockSlot(std::int32_t slot) {
    if (owner_ != nullptr && (owner_->ReadOnly() || owner_->Temporary())) return true;
    return stream_ != nullptr && stream_->SetRangeLock(false, slot - 1, 1);
}

bool TORXLockManager::NeverLocks(const TORXLockableConfigObject& object) const {
    if (object.Temporary() || object.SessionTemporary()) return true;
    return owner_ != nullptr && (owner_->ReadOnly() || owner_->Temporary());
}

bool TORXLockManager::LockRange(const TORXLockableConfigObject& object, std::uint8_t lockType,
                                std::int64_t offset, std::int64_t length, std::int32_t timeout) {
    if (stream_ == nullptr) fileManager_.RaiseTextError("The lock file " + lockFileName_ + " is not open");
    // The first try and then up to the retry count more, each after a wait;
    // the waits, not the time spent locking, count against the time-out.
    const std::int32_t retries = std::max<std::int32_t>(object.GetLockRetryCount(lockType), 0);
    const std::int32_t wait = object.GetLockRetryWait(lockType);
    std::int64_t slept = 0;
    for (std::int32_t tries = 0;;) {
        if (stream_->SetRangeLock(true, offset, length)) return true;
        if (++tries > retries) return false;
        if (timeout != -1 && slept >= timeout) return false;
        SleepMilliseconds(static_cast<std::uint32_t>(wait));
        slept += wait;
    }
}

bool TORXLockManager::UnlockRange(std::int64_t offset, std::int64_t length) {
    return stream_ != nullptr && stream_->SetRangeLock(false, offset, length);
}

bool TORXLockManager::LockShared(TORXLockableConfigObject& object, std::uint8_t lockType,
                                 std::int32_t timeout) {
    if (NeverLocks(object) || object.GetLockLength(lockType) <= 0) return true;
    return LockRange(object, lockType, object.GetLockOffset(lockType) + GetSessionSlot() - 1, 1,
                     timeout);
}

bool TORXLockManager::LockExclusive(TORXLockableConfigObject& object, std::uint8_t lockType,
                                    std::int32_t timeout) {
    const std::int64_t length = object.GetLockLength(lockType);
    if (NeverLocks(object) || length <= 0) return true;
    return LockRange(object, lockType, object.GetLockOffset(lockType), length, timeout);
}

bool TORXLockManager::UnlockShared(TORXLockableConfigObject& object, std::uint8_t lockType) {
    if (NeverLocks(object) || object.GetLockLength(lockType) <= 0) return true;
    return UnlockRange(object.GetLockOffset(lockType) + GetSessionSlot() - 1, 1);
}

bool TORXLockManager::UnlockExclusive(TORXLockableConfigObject& object, std::uint8_t lockType) {
    const std::int64_t length = object.GetLockLength(lockType);
    if (NeverLocks(object) || length <= 0) return true;
    return UnlockRange(object.GetLockOffset(lockType), length);
}

bool TORXLockManager::Lock(TORXLockableConfigObject& object, std::uint8_t lockType,
                           std::int32_t timeout) {
    switch (lockType) {
        case ltShared:
            if (Holds(object, ltShared)) return false;
            if (Holds(object, ltExclusive) || !LockShared(object, lockType, timeout))
                object.RaiseCannotLock(lockType);
            break;
        case ltExclusive:
            if (Holds(object, ltShared) || Holds(object, ltExclusive) ||
                !LockExclusive(object, lockType, timeout))
                object.RaiseCannotLock(lockType);
            break;
        case ltRead:
            if (object.ReadOnly() || Holds(object, ltExclusive) || Holds(object, ltRead) ||
                Holds(object, ltWrite) || Holds(object, ltTransaction))
                return false;
            if (!LockShared(object, lockType, timeout)) object.RaiseCannotLock(lockType);
            break;
        case ltWrite:
            if (object.ReadOnly() || Holds(object, ltExclusive) || Holds(object, ltWrite) ||
                object.UseCount() != 1)
                return false;
            if (!LockExclusive(object, lockType, timeout)) object.RaiseCannotLock(lockType);
            break;
        case ltTransaction:
            if (object.ReadOnly() || Holds(object, ltExclusive)) return false;
            object.IncUseCount();
            if (Holds(object, ltTransaction)) return false;
            if (!LockExclusive(object, lockType, timeout)) {
                object.DecUseCount();
                object.RaiseCannotLock(lockType);
            }
            break;
        default:
            return false;
    }
    object.SetLockFlag(lockType);
    HALVO_ASSERT(Holds(object, lockType), "lock manager L4 a lock taken sets its held bit");
    HALVO_ASSERT(!(Holds(object, ltShared) && Holds(object, ltExclusive)),
                 "lock manager L4 Shared and Exclusive are never held together");
    HALVO_ASSERT(lockType != ltTransaction || object.UseCount() >= 1, "lock manager L5 a held Transaction counts its use");
    HALVO_ASSERT(lockType != ltWrite || object.UseCount() == 1, "lock manager L3 Write is taken only at use count 1");
    return true;
}

void TORXLockManager::Unlock(TORXLockableConfigObject& object, std::uint8_t lockType) {
    if (!Holds(object, lockType)) return;
    switch (lockType) {
        case ltShared:
            if (!UnlockShared(object, lockType)) object.RaiseCannotUnlock(lockType);
            break;
        case ltExclusive:
            if (!UnlockExclusive(object, lockType)) object.RaiseCannotUnlock(lockType);
            break;
        case ltRead:
            if (object.ReadOnly() || Holds(object, ltExclusive)) return;
            if (!UnlockShared(object, lockType)) object.RaiseCannotUnlock(lockType);
            break;
        case ltWrite:
            if (object.ReadOnly() || Holds(object, ltExclusive)) return;
            if (!UnlockExclusive(object, lockType)) object.RaiseCannotUnlock(lockType);
            break;
        case ltTransaction: {
            if (object.ReadOnly() || Holds(object, ltExclusive)) return;
            // A nested transaction only counts down: the range and the flag
            // stay until the outermost unlock, so the next nested lock still
            // sees the transaction as held.
            HALVO_ASSERT(object.UseCount() >= 1, "lock manager L5 a held Transaction counts its use");
            const bool outermost = object.UseCount() == 1;
            object.DecUseCount();
            if (!outermost) return;
            if (!UnlockExclusive(object, lockType)) {
                object.IncUseCount();
                object.RaiseCannotUnlock(lockType);
            }
            break;
        }
        default:
            return;
    }
    object.ClearLockFlag(lockType);
    HALVO_ASSERT(!Holds(object, lockType), "lock manager L4 a lock released clears its held bit");
}

}  // namespace halvo
