// The lock manager of one lock file (the configuration's or a database's):
// it claims a session slot and takes and releases the byte-range locks of
// lockable objects at the offsets the objects name.
//
// Lock file layout: the first 4,096 bytes are the session slots; a session
// owns slot N (1 to 4,096) while it holds byte N - 1 locked. Object ranges
// lie after them (the objects' GetLockOffset and GetLockLength). A shared or
// read lock takes the one byte of the object's range that belongs to the
// session's slot; an exclusive, write or transaction lock takes the whole
// range, so it conflicts with every session's shared byte.
//
// The ranges are the file manager's byte-range locks, which exclude every
// other open of the file in this process or another (open-file-description
// locks). The table storage builds its fuller manager on this one.
//
// Per session: the object's HeldLocks and UseCount record what this session
// holds; they are changed only here, by the session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orxconfig_lockable.h"

namespace halvo {

class TORXFileManager;
class TORXFileStream;

// Session slots at the start of every lock file.
constexpr std::int32_t kLockFileSessionSlots = 4096;

class TORXLockManager {
public:
    // owner is the configuration or database whose lock file this is (may be
    // null): while it is ReadOnly or Temporary nothing is locked.
    TORXLockManager(TORXFileManager& fileManager, const std::string& lockFileName,
                    TORXLockableConfigObject* owner);
    virtual ~TORXLockManager();
    TORXLockManager(const TORXLockManager&) = delete;
    TORXLockManager& operator=(const TORXLockManager&) = delete;

    // Opens the lock file (OpenLockFile) and locks the session's slot: the
    // slot it had before a close, else the lowest free one
    // (AllocateSessionSlot; error 504 when all 4,096 are taken). On an error
    // the file is closed again and the error goes on.
    void Open();
    // Releases the slot and closes the file; the operating system drops any
    // range still held with it. The slot number is kept for a reopen.
    void Close();
    bool IsOpen() const { return opened_; }
    // 1 to 4,096 while open, 0 otherwise.
    std::int32_t SessionSlot() const { return opened_ ? GetSessionSlot() : 0; }
    TORXLockableConfigObject* Owner() const { return owner_; }
    void SetOwner(TORXLockableConfigObject* owner) { owner_ = owner; }
    const std::string& LockFileName() const { return lockFileName_; }
    // Ignored while open.
    void SetLockFileName(const std::string& name);
    // Closes and deletes the lock file unless the owner is Temporary; any
    // error is dropped (another session or process may still hold it).
    void CloseAndDeleteLockFile();

    // ---- slots of the fuller managers ---------------------------------------------------------
    // The full name of the lock file; the name as set here.
    virtual std::string GetLockFileName();
    // The session's slot, kept across a close; 0 before the first open.
    virtual std::int32_t GetSessionSlot() const { return slot_; }
    virtual void SetSessionSlot(std::int32_t slot) { slot_ = slot; }
    // 504 "The maximum number of concurrent sessions (<count>) has been reached".
    [[noreturn]] virtual void RaiseMaxSessionsError(std::int32_t count);
    virtual std::int32_t GetMaxSlots() const { return kLockFileSessionSlots; }
    // Nothing for a Temporary owner (it has no lock file). An existing file
    // is opened shared for reading and writing, and a read-only file makes
    // the owner ReadOnly; a missing one is created, and when that fails the
    // owner becomes ReadOnly instead of the open failing.
    virtual void OpenLockFile();
    virtual void CloseLockFile();
    // Locks slots 1, 2, 3 ... and keeps the first it gets.
    virtual void AllocateSessionSlot();
    virtual void ReleaseSessionSlot();
    // Lock or unlock the slot's byte; true without the file while the owner
    // is ReadOnly or Temporary.
    virtual bool LockSlot(std::int32_t slot);
    virtual bool UnlockSlot(std::int32_t slot);
    // Takes a lock of the type (1 to 5) on the object: true when it took a
    // lock the session did not hold, false when nothing had to be taken;
    // error 300 through the object when the lock cannot be had. timeout is
    // in milliseconds, -1 for none.
    //   shared: false when held; 300 when exclusive is held.
    //   exclusive: 300 when shared or exclusive is held.
    //   read: false when ReadOnly or exclusive, read, write or transaction is held.
    //   write: false when ReadOnly, exclusive or write is held, or UseCount is not 1.
    //   transaction: false when ReadOnly or exclusive is held; otherwise
    //     UseCount + 1, and false when transaction is already held (nesting).
    virtual bool Lock(TORXLockableConfigObject& object, std::uint8_t lockType,
                      std::int32_t timeout);
    // Releases a lock this session holds (read, write and transaction only
    // when the object is not ReadOnly and exclusive is not held; the
    // transaction range only when UseCount is 1, and UseCount - 1 on every
    // transaction unlock). Error 301 through the object when the operating
    // system refuses.
    virtual void Unlock(TORXLockableConfigObject& object, std::uint8_t lockType);

    // The byte-range steps, with the object's retry count and wait: the
    // session's byte of the type's range, or the whole range. True without
    // locking for objects that are never locked (Temporary or
    // SessionTemporary ones, everything under a ReadOnly or Temporary owner)
    // and for types without a range; false when the range could not be had.
    bool LockShared(TORXLockableConfigObject& object, std::uint8_t lockType, std::int32_t timeout);
    bool LockExclusive(TORXLockableConfigObject& object, std::uint8_t lockType,
                       std::int32_t timeout);
    bool UnlockShared(TORXLockableConfigObject& object, std::uint8_t lockType);
    bool UnlockExclusive(TORXLockableConfigObject& object, std::uint8_t lockType);

private:
    bool NeverLocks(const TORXLockableConfigObject& object) const;
    bool LockRange(const TORXLockableConfigObject& object, std::uint8_t lockType,
                   std::int64_t offset, std::int64_t length, std::int32_t timeout);
    bool UnlockRange(std::int64_t offset, std::int64_t length);

    TORXFileManager& fileManager_;
    std::string lockFileName_;
    TORXLockableConfigObject* owner_;
    std::unique_ptr<TORXFileStream> stream_;
    std::int32_t slot_ = 0;
    bool opened_ = false;
};

}  // namespace halvo
