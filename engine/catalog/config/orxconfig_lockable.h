// Lockable configuration objects: the base of every object that sessions lock
// in the configuration or a database lock file (the two roots, users, roles,
// modules, databases, jobs, stores, the log, schemas, tables, views and
// routines), and the one table of where each object's locks lie.
//
// An object only says where its locks lie, how long a lock manager keeps
// trying, and records which locks this session holds (HeldLocks, UseCount);
// the lock manager takes and releases the byte ranges. Both fields belong to
// the session that owns the object and change only on its thread.
//
// Lock file layout: the first 4,096 bytes of each lock file are the session
// slots; a range that can be held shared is 4,096 bytes, one per slot. N is
// the object's lock number (1, 2, 3 ...).
//
//   configuration lock file              database lock file
//   configuration  transaction 4096 +1   database   shared/exclusive 4096 +4096
//   configuration  read/write  4097 +4096 database   transaction 16789505 +4096
//   log            transaction 8193 +1   database   read/write 16793601 +16777216
//   log            read/write  8194 +4096 catalog   transaction 8192 +1
//   user N    shared/excl. 12290 + (N-1)*4096 catalog read/write 8193 +4096
//   job N     shared/excl. 16789506 + ...    table/view N shared/excl. 12289 + (N-1)*4096
//   store N   shared/excl. 33566722 + ...    table N transaction 16789505 + (N-1), 1 byte
//   module N  shared/excl. 50343938 + ...    table N read/write 16793601 + (N-1)*4096
//                                            routine N shared/excl. 33570817 + (N-1)*4096
//
// A database's read, write and transaction ranges cover those of all its
// tables, so a database-wide lock conflicts with every table lock of its kind.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "orxconfig_object.h"

namespace halvo {

// Lock types (one byte).
constexpr std::uint8_t ltNone = 0;
constexpr std::uint8_t ltShared = 1;
constexpr std::uint8_t ltExclusive = 2;
constexpr std::uint8_t ltRead = 3;
constexpr std::uint8_t ltWrite = 4;
constexpr std::uint8_t ltTransaction = 5;
constexpr std::uint8_t kLockTypeCount = 6;

// Per type: the name used in messages, the bit in HeldLocks, how often a lock
// manager tries and how long it waits between tries (ms).
struct TORXLockTypeInfo {
    const char* name;
    std::uint8_t heldBit;
    std::int32_t retryCount;
    std::int32_t retryWait;
};
extern const std::array<TORXLockTypeInfo, kLockTypeCount> kLockTypes;
// The type's name; "none" for a type outside the table.
const char* LockTypeName(std::uint8_t type);

// The lockable objects of the two lock files.
enum class TORXLockObject : std::uint8_t {
    Configuration,
    Log,
    User,
    Job,
    Store,
    Module,
    Database,
    Catalog,
    Table,
    View,
    Routine,
};

// One row of the layout: the lock types it serves, the offset of lock
// number 1, the step per lock number and the length of the range.
struct TORXLockRange {
    TORXLockObject object;
    std::uint8_t typeMask;  // bit t set for lock type t
    std::int64_t base;
    std::int64_t step;
    std::int64_t length;
};
extern const std::array<TORXLockRange, 18> kLockRanges;

// Offset and length of an object's lock of a type (0 and 0 for types the
// object is not locked for). Objects without lock numbers pass 1.
std::int64_t GetLockRangeOffset(TORXLockObject object, std::uint8_t type, std::int32_t lockNumber);
std::int64_t GetLockRangeLength(TORXLockObject object, std::uint8_t type);

class TORXLockableConfigObject : public TORXConfigObject {
public:
    explicit TORXLockableConfigObject(TORXConfig* root);

    const std::string& Attributes() const { return attributes_; }
    // Stores a different text (compared case-sensitively) and marks modified.
    void SetAttributes(const std::string& attributes);
    std::uint8_t HeldLocks() const { return heldLocks_; }
    bool HoldsLock(std::uint8_t type) const;
    std::int32_t UseCount() const { return useCount_; }
    // Counts the takes of the Read lock: what a holder read under one hold
    // (a file header) stays true until the hold ends, and the number tells
    // one hold from the next.
    std::uint32_t ReadHoldNumber() const { return readHolds_; }

    // ---- virtual operations -----------------------------------------------------------------
    virtual bool HasAttributes() const;
    // Byte offset and length of the object's lock of a type; 0 here.
    virtual std::int64_t GetLockOffset(std::uint8_t type) const;
    virtual std::int64_t GetLockLength(std::uint8_t type) const;
    virtual std::int32_t GetLockRetryCount(std::uint8_t type) const;
    virtual std::int32_t GetLockRetryWait(std::uint8_t type) const;
    virtual void SetLockFlag(std::uint8_t type);
    virtual void ClearLockFlag(std::uint8_t type);
    // Error 300 "Cannot lock the <kind> <name> for <type> access".
    [[noreturn]] virtual void RaiseCannotLock(std::uint8_t type);
    // Error 301 "Cannot unlock the <kind> <name> for <type> access".
    [[noreturn]] virtual void RaiseCannotUnlock(std::uint8_t type);
    virtual void IncUseCount();
    // UseCount - 1 when it is above 0.
    virtual void DecUseCount();

    // ---- overrides ------------------------------------------------------------------------
    void Assign(const TORXConfigObject& source) override;
    // True when the other is lockable with the same Attributes ignoring case.
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    std::int32_t GetMemorySize() const override;

protected:
    void StoreAttributes(const std::string& attributes) { attributes_ = attributes; }

private:
    [[noreturn]] void RaiseLockError(std::int32_t code, const char* verb, std::uint8_t type);

    std::string attributes_;
    std::uint8_t heldLocks_ = 0;
    std::uint32_t readHolds_ = 0;
    std::int32_t useCount_ = 0;
};

}  // namespace halvo
