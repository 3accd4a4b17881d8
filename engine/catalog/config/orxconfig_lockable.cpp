// Lockable configuration objects: the lock-type table, the one table of lock
// ranges of both lock files, the held-lock flags and use count, the lock
// errors, and the Attributes text with its stream field.
#include "orxconfig_lockable.h"

#include "orxconfig_stream.h"
#include "orxerror.h"
#include "orxstring.h"

namespace halvo {

// Turns a kind of object, a lock type and a lock number into a byte range of a lock file, and
// keeps per object which locks are held. The lock type constants index the type table, while
// ranges come from a search of the range table. A lock manager asks the object for offset, length
// and retry limits, sets the held flag once the range is taken and clears it after the release.
// When a range is refused, it calls the raise methods, which throw.
const std::array<TORXLockTypeInfo, kLockTypeCount> kLockTypes = {{
    {"none", 0, 0, 0},
    {"shared", 1, 256, 3},
    {"exclusive", 2, 256, 3},
    {"read", 4, 32768, 3},
    {"write", 8, 32768, 3},
    {"transaction", 16, 32768, 3},
}};

const char* LockTypeName(std::uint8_t type) {
    return type < kLockTypeCount ? kLockTypes[type].name : kLockTypes[ltNone].name;
}

namespace {
// Bits go by type number, not by heldBit: read and write give 8 + 16 = 24.
constexpr std::uint8_t Types(std::uint8_t a, std::uint8_t b = ltNone) {
    return static_cast<std::uint8_t>((1u << a) | (b == ltNone ? 0u : (1u << b)));
}
// Must match the number of session slots: a shared lock takes the byte at offset + slot - 1, so a
// shorter range would let high slots reach into the next one.
constexpr std::int64_t kSlotRange = 4096;
}  // namespace

// Ranges stay apart only for lock numbers 1 to 4096. The database read/write row starts at
// 16793601 and ends just before 33570817, where routines begin. Tables and views share one base,
// so an equal number means the same bytes.
const std::array<TORXLockRange, 18> kLockRanges = {{
    // configuration lock file
    {TORXLockObject::Configuration, Types(ltTransaction), 0x1000, 0, 1},
    {TORXLockObject::Configuration, Types(ltRead, ltWrite), 0x1001, 0, kSlotRange},
    {TORXLockObject::Log, Types(ltTransaction), 0x2001, 0, 1},
    {TORXLockObject::Log, Types(ltRead, ltWrite), 0x2002, 0, kSlotRange},
    {TORXLockObject::User, Types(ltShared, ltExclusive), 0x3002, kSlotRange, kSlotRange},
    {TORXLockObject::Job, Types(ltShared, ltExclusive), 0x1003002, kSlotRange, kSlotRange},
    {TORXLockObject::Store, Types(ltShared, ltExclusive), 0x2003002, kSlotRange, kSlotRange},
    {TORXLockObject::Module, Types(ltShared, ltExclusive), 0x3003002, kSlotRange, kSlotRange},
    // database lock file
    {TORXLockObject::Database, Types(ltShared, ltExclusive), 0x1000, 0, kSlotRange},
    {TORXLockObject::Database, Types(ltTransaction), 0x1003001, 0, kSlotRange},
    {TORXLockObject::Database, Types(ltRead, ltWrite), 0x1004001, 0, kSlotRange * kSlotRange},
    {TORXLockObject::Catalog, Types(ltTransaction), 0x2000, 0, 1},
    {TORXLockObject::Catalog, Types(ltRead, ltWrite), 0x2001, 0, kSlotRange},
    {TORXLockObject::Table, Types(ltShared, ltExclusive), 0x3001, kSlotRange, kSlotRange},
    {TORXLockObject::View, Types(ltShared, ltExclusive), 0x3001, kSlotRange, kSlotRange},
    {TORXLockObject::Table, Types(ltTransaction), 0x1003001, 1, 1},
    {TORXLockObject::Table, Types(ltRead, ltWrite), 0x1004001, kSlotRange, kSlotRange},
    {TORXLockObject::Routine, Types(ltShared, ltExclusive), 0x2004001, kSlotRange, kSlotRange},
}};

namespace {
const TORXLockRange* FindLockRange(TORXLockObject object, std::uint8_t type) {
    // Must come before the shift below, which is undefined for a type of 32 or more.
    if (type >= kLockTypeCount) return nullptr;
    for (const auto& range : kLockRanges)
        if (range.object == object && (range.typeMask & (1u << type)) != 0) return &range;
    return nullptr;
}
}  // namespace

std::int64_t GetLockRangeOffset(TORXLockObject object, std::uint8_t type,
                                std::int32_t lockNumber) {
    const TORXLockRange* range = FindLockRange(object, type);
    if (!range) return 0;
    // Read lock of table 3: 16793601 + 2 * 4096 = 16801793. Number 0 would land one step before
    // the base, inside another object's range.
    return range->base + (static_cast<std::int64_t>(lockNumber) - 1) * range->step;
}

std::int64_t GetLockRangeLength(TORXLockObject object, std::uint8_t type) {
    const TORXLockRange* range = FindLockRange(object, type);
    return range ? range->length : 0;
}

// ---- TORXLockableConfigObject -----------------------------------------------------------------

TORXLockableConfigObject::TORXLockableConfigObject(TORXConfig* root) : TORXConfigObject(root) {}

void TORXLockableConfigObject::SetAttributes(const std::string& attributes) {
    if (attributes_ == attributes) return;
    attributes_ = attributes;
    SetModified(true);
}

// Several bits can be set together: shared with transaction is 1 + 16 = 17.
bool TORXLockableConfigObject::HoldsLock(std::uint8_t type) const {
    return type < kLockTypeCount && kLockTypes[type].heldBit != 0 &&
           (heldLocks_ & kLockTypes[type].heldBit) != 0;
}

bool TORXLockableConfigObject::HasAttributes() const { return false; }
std::int64_t TORXLockableConfigObject::GetLockOffset(std::uint8_t) const { return 0; }
// With length 0 the lock manager locks no bytes yet still sets the held flag, so a class that
// needs real exclusion must override both methods.
std::int64_t TORXLockableConfigObject::GetLockLength(std::uint8_t) const { return 0; }

// Counts the tries after the first: shared allows 257 tries with 256 waits of 3 ms, 768 ms in all,
// unless the time-out ends them sooner.
std::int32_t TORXLockableConfigObject::GetLockRetryCount(std::uint8_t type) const {
    return type < kLockTypeCount ? kLockTypes[type].retryCount : 0;
}

std::int32_t TORXLockableConfigObject::GetLockRetryWait(std::uint8_t type) const {
    return type < kLockTypeCount ? kLockTypes[type].retryWait : 0;
}

void TORXLockableConfigObject::SetLockFlag(std::uint8_t type) {
    if (type < kLockTypeCount) heldLocks_ |= kLockTypes[type].heldBit;
    if (type == ltRead) ++readHolds_;
}

// Leaves the read hold number alone, so the next hold gets a different one.
void TORXLockableConfigObject::ClearLockFlag(std::uint8_t type) {
    if (type < kLockTypeCount) heldLocks_ &= static_cast<std::uint8_t>(~kLockTypes[type].heldBit);
}

// Arguments must be added in the order of their markers, the parent's pair before the lock type.
void TORXLockableConfigObject::RaiseLockError(std::int32_t code, const char* verb,
                                              std::uint8_t type) {
    std::vector<std::string> args{GetTypeName(), Name()};
    std::string text = std::string(verb) + " the %s %s";
    if (HasNamedParent()) {
        text += " in the %s %s";
        args.push_back(GetParentTypeName());
        args.push_back(GetParentName());
    }
    text += " for %s access";
    args.push_back(LockTypeName(type));
    throw EORXException(code, FormatEngineMessage(text, args));
}

void TORXLockableConfigObject::RaiseCannotLock(std::uint8_t type) {
    RaiseLockError(errc::LockObject, "Cannot lock", type);
}

void TORXLockableConfigObject::RaiseCannotUnlock(std::uint8_t type) {
    RaiseLockError(errc::UnlockObject, "Cannot unlock", type);
}

void TORXLockableConfigObject::IncUseCount() { ++useCount_; }

void TORXLockableConfigObject::DecUseCount() {
    if (useCount_ > 0) --useCount_;
}

// Held locks, use count and read hold number are not copied, since they describe this object's own
// session.
void TORXLockableConfigObject::Assign(const TORXConfigObject& source) {
    TORXConfigObject::Assign(source);
    if (const auto* lockable = dynamic_cast<const TORXLockableConfigObject*>(&source))
        attributes_ = lockable->attributes_;
}

bool TORXLockableConfigObject::IsEqual(const TORXConfigObject& other) const {
    const auto* lockable = dynamic_cast<const TORXLockableConfigObject*>(&other);
    return lockable && SameTextNoCase(attributes_, lockable->attributes_);
}

void TORXLockableConfigObject::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXConfigObject::SaveToStream(stream, structureOnly);
    // Loading must get the same HasAttributes answer, or every later field is read from the wrong
    // place.
    if (HasAttributes()) stream.WriteString(attributes_);
}

void TORXLockableConfigObject::LoadFromStream(TORXMemoryStream& stream) {
    TORXConfigObject::LoadFromStream(stream);
    if (!HasAttributes()) return;
    // Older streams carry no such text, so reading one would consume the bytes that follow;
    // clearing drops any earlier value.
    if (GetVersion() >= kFormatVersion204)
        attributes_ = stream.ReadString();
    else
        attributes_.clear();
}

std::int32_t TORXLockableConfigObject::GetMemorySize() const {
    return TORXConfigObject::GetMemorySize() +
           static_cast<std::int32_t>(sizeof(TORXLockableConfigObject) - sizeof(TORXConfigObject)) +
           TextMemorySize(attributes_);
}

}  // namespace halvo
