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

    // Opens the lock file (created when missing) and claims the lowest free
    // session slot. Error 600 when the file cannot be opened or every slot
    // is taken; the manager is then closed.
    void Open();
    // Releases the slot and closes the file; the operating system drops any
    // range still held with it.
    void Close();
    bool IsOpen() const { return stream_ != nullptr; }
    // 1 to 4,096 while open, 0 otherwise.
    std::int32_t SessionSlot() const { return slot_; }
    TORXLockableConfigObject* Owner() const { return owner_; }
    void SetOwner(TORXLockableConfigObject* owner) { owner_ = owner; }
    const std::string& LockFileName() const { return lockFileName_; }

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
};

}  // namespace halvo
