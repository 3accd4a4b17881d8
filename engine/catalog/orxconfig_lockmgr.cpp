// Session slots and object byte ranges of one lock file.
#include "orxconfig_lockmgr.h"

#include <algorithm>

#include "orxenv.h"
#include "orxfilemgr.h"

namespace halvo {

namespace {

// Takes and releases locks in two layers: byte ranges in the lock file, and the flags and use
// count on the object. Lock judges from the object's flags whether anything must be taken,
// LockShared or LockExclusive picks the bytes, LockRange retries, and the flag is set last. Unlock
// goes the same way back and clears the flag once the range is free. Open has to come first, since
// the claimed slot decides which byte a shared lock uses.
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
    if (IsOpen()) return;
    // Several sessions and processes may open the file at once: whoever
    // finds it missing creates it; a create that loses the race opens it.
    if (fileManager_.ManagedFileExists(lockFileName_)) {
        stream_ = fileManager_.OpenManagedFile(lockFileName_, false, false, false);
    } else {
        try {
            stream_ = fileManager_.CreateManagedFile(lockFileName_, false, false, false);
        } catch (const EORXException&) {
            stream_ = fileManager_.OpenManagedFile(lockFileName_, false, false, false);
        }
    }
    // The byte lock itself is the claim, so two sessions can't end up with the same slot. Slot 1
    // locks byte 0 and slot 4,096 locks byte 4,095.
    for (std::int32_t slot = 1; slot <= kLockFileSessionSlots; ++slot) {
        if (stream_->SetRangeLock(true, slot - 1, 1)) {
            slot_ = slot;
            return;
        }
    }
    // Dropped before the error is raised, so that IsOpen answers false and a later Open starts
    // afresh.
    stream_.reset();
    fileManager_.RaiseTextError("Every session slot of the lock file " + lockFileName_ +
                                " is taken");
}

void TORXLockManager::Close() {
    if (!IsOpen()) return;
    // The stream is moved out and the slot zeroed before the unlock, so the manager already counts
    // as closed if the unlock throws. The local stream is freed on leaving either way.
    auto stream = std::move(stream_);
    const std::int32_t slot = slot_;
    slot_ = 0;
    stream->SetRangeLock(false, slot - 1, 1);
}

// Asked at lock and again at unlock, so the answer must not change while a lock is held: if it
// turned true in between, the unlock would report success and leave the range locked.
bool TORXLockManager::NeverLocks(const TORXLockableConfigObject& object) const {
    if (object.Temporary() || object.SessionTemporary()) return true;
    return owner_ != nullptr && (owner_->ReadOnly() || owner_->Temporary());
}

bool TORXLockManager::LockRange(const TORXLockableConfigObject& object, std::uint8_t lockType,
                                std::int64_t offset, std::int64_t length, std::int32_t timeout) {
    if (!IsOpen()) fileManager_.RaiseTextError("The lock file " + lockFileName_ + " is not open");
    // A retry count of 0 or less still gives one attempt.
    const std::int32_t tries = std::max<std::int32_t>(object.GetLockRetryCount(lockType), 1);
    const std::int32_t wait = object.GetLockRetryWait(lockType);
    const std::uint32_t start = TORXEnvironment::CurrentTickCount();
    // Ends at the retry count or the timeout, whichever comes first. The timeout is tested only
    // after a failed attempt and before the sleep, so the last wait can overrun it: with 5 tries,
    // a wait of 100 and a timeout of 150, attempts fall at about 0, 100 and 200. A timeout of 0
    // allows one attempt.
    for (std::int32_t attempt = 1;; ++attempt) {
        if (stream_->SetRangeLock(true, offset, length)) return true;
        if (attempt >= tries) return false;
        if (timeout != -1 &&
            TORXEnvironment::ElapsedTicks(start, TORXEnvironment::CurrentTickCount()) >=
                static_cast<std::uint32_t>(timeout))
            return false;
        SleepMilliseconds(static_cast<std::uint32_t>(wait));
    }
}

bool TORXLockManager::UnlockRange(std::int64_t offset, std::int64_t length) {
    return IsOpen() && stream_->SetRangeLock(false, offset, length);
}

bool TORXLockManager::LockShared(TORXLockableConfigObject& object, std::uint8_t lockType,
                                 std::int32_t timeout) {
    if (NeverLocks(object) || object.GetLockLength(lockType) <= 0) return true;
    // Slots count from 1 and bytes from 0: with a range at offset 8192, slot 3 locks byte 8194.
    // UnlockShared must compute the same byte.
    return LockRange(object, lockType, object.GetLockOffset(lockType) + slot_ - 1, 1, timeout);
}

bool TORXLockManager::LockExclusive(TORXLockableConfigObject& object, std::uint8_t lockType,
                                    std::int32_t timeout) {
    const std::int64_t length = object.GetLockLength(lockType);
    if (NeverLocks(object) || length <= 0) return true;
    return LockRange(object, lockType, object.GetLockOffset(lockType), length, timeout);
}

bool TORXLockManager::UnlockShared(TORXLockableConfigObject& object, std::uint8_t lockType) {
    if (NeverLocks(object) || object.GetLockLength(lockType) <= 0) return true;
    return UnlockRange(object.GetLockOffset(lockType) + slot_ - 1, 1);
}

bool TORXLockManager::UnlockExclusive(TORXLockableConfigObject& object, std::uint8_t lockType) {
    const std::int64_t length = object.GetLockLength(lockType);
    if (NeverLocks(object) || length <= 0) return true;
    return UnlockRange(object.GetLockOffset(lockType), length);
}

bool TORXLockManager::Lock(TORXLockableConfigObject& object, std::uint8_t lockType,
                           std::int32_t timeout) {
    // RaiseCannotLock has to leave by exception: a case that came back from it would run on to
    // SetLockFlag and record a lock that was not taken.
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
            // UseCount is 1 while exactly one transaction level is open, so a write lock is taken
            // neither outside a transaction nor inside a nested one.
            if (object.ReadOnly() || Holds(object, ltExclusive) || Holds(object, ltWrite) ||
                object.UseCount() != 1)
                return false;
            if (!LockExclusive(object, lockType, timeout)) object.RaiseCannotLock(lockType);
            break;
        case ltTransaction:
            if (object.ReadOnly() || Holds(object, ltExclusive)) return false;
            // Counted before the test for a held transaction, so a nested call that answers false
            // still needs its own Unlock. The outer lock brings the count from 0 to 1 and a nested
            // one to 2; the unlocks go back to 1, then to 0, where the range is released.
            object.IncUseCount();
            if (Holds(object, ltTransaction)) return false;
            if (!LockExclusive(object, lockType, timeout)) {
                // Takes the count back, so a failed lock leaves no level open.
                object.DecUseCount();
                object.RaiseCannotLock(lockType);
            }
            break;
        default:
            return false;
    }
    object.SetLockFlag(lockType);
    return true;
}

void TORXLockManager::Unlock(TORXLockableConfigObject& object, std::uint8_t lockType) {
    // Only transactions are counted. For the other types the first Unlock releases the lock,
    // however many Lock calls answered false in between.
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
            // Matches Lock, which does not count a transaction under an exclusive lock either, so
            // the count stays balanced.
            if (object.ReadOnly() || Holds(object, ltExclusive)) return;
            // A nested transaction only counts down: the range and the flag
            // stay until the outermost unlock, so the next nested lock still
            // sees the transaction as held.
            const bool outermost = object.UseCount() == 1;
            object.DecUseCount();
            if (!outermost) return;
            if (!UnlockExclusive(object, lockType)) {
                // The range is still locked and the flag still set, so the count goes back to 1
                // and the unlock can be tried again.
                object.IncUseCount();
                object.RaiseCannotUnlock(lockType);
            }
            break;
        }
        default:
            return;
    }
    // Reached only after the range is released; after an error the flag goes on saying that the
    // lock is held.
    object.ClearLockFlag(lockType);
}

}  // namespace halvo
