/*
 * Keeps objects findable by small integer handles, using a bitmap of used handles beside a pointer
 * array indexed by handle, and supplies the range-checked array, rounding and hashing routines
 * around them. Adding an object takes the first clear bit, sets it, stores the pointer and writes
 * the handle into the object; removing undoes those steps. The bitmap decides whether a slot
 * counts, so the bit and the pointer have to change together. The bitmap code relies on the unused
 * bits of the last word being zero, which operations that could set them restore through
 * MaskLastWord.
 */
#include "orxcommon_handles.h"

#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "orxstring_collate.h"

namespace halvo {

namespace {

[[noreturn]] void RaiseRangeError(const char* routine) {
    throw EORXRuntimeError(std::string(routine) + ": range outside the array");
}

// Whether [offset, offset + count) lies inside an array of `size` elements.
bool InRange(std::size_t size, std::int32_t offset, std::int32_t count) {
    // The signs are tested first because a negative value would become huge in the unsigned cast.
    // The 64-bit sum keeps offset 2147483647 with count 1 from wrapping: it gives 2147483648 and
    // fails the test.
    return offset >= 0 && count >= 0 &&
           static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(count) <= size;
}

template <class Array>
void ZeroElements(Array& array, std::int32_t index, std::int32_t count, const char* routine) {
    // An empty array or a count of 0 or less returns before the range check, so such calls do not
    // raise whatever the index is.
    if (count <= 0 || array.empty()) return;
    if (!InRange(array.size(), index, count)) RaiseRangeError(routine);
    std::fill_n(array.begin() + index, count, 0);
}

}  // namespace

std::int32_t ByteArrayLength(const TORXBytes& array) { return static_cast<std::int32_t>(array.size()); }

std::int32_t CompareBytes(const std::uint8_t* first, std::int32_t firstLength,
                          const std::uint8_t* second, std::int32_t secondLength) {
    std::int32_t n = firstLength < secondLength ? firstLength : secondLength;
    for (std::int32_t i = 0; i < n; ++i) {
        if (first[i] != second[i]) return first[i] < second[i] ? -1 : 1;
    }
    if (firstLength == secondLength) return 0;
    return firstLength < secondLength ? -1 : 1;
}

std::int32_t CompareByteArrays(const TORXBytes& first, const TORXBytes& second) {
    return CompareBytes(first.data(), ByteArrayLength(first), second.data(), ByteArrayLength(second));
}

void MoveBytes(const TORXBytes& source, std::int32_t sourceOffset, TORXBytes& destination,
               std::int32_t count, std::int32_t destinationOffset) {
    if (count <= 0 || destination.empty()) return;
    if (!InRange(source.size(), sourceOffset, count) ||
        !InRange(destination.size(), destinationOffset, count))
        RaiseRangeError("MoveBytes");
    std::memmove(destination.data() + destinationOffset, source.data() + sourceOffset,
                 static_cast<std::size_t>(count));
}

void ZeroBytes(TORXBytes& array, std::int32_t offset, std::int32_t count) {
    ZeroElements(array, offset, count, "ZeroBytes");
}

void ZeroWords(TORXWords& array, std::int32_t index, std::int32_t count) {
    ZeroElements(array, index, count, "ZeroWords");
}

void ZeroLongWords(TORXLongWords& array, std::int32_t index, std::int32_t count) {
    ZeroElements(array, index, count, "ZeroLongWords");
}

// Divides, adds one step and multiplies back in 64 bits, so the product cannot overflow before it
// is checked: 33 by 32 gives 1 + 1 = 2, times 32 = 64. For a negative n the division already
// truncates toward zero, so -33 gives -32 with nothing added.
std::int32_t RoundUpToMultiple(std::int32_t n, std::int32_t step) {
    if (step <= 0 || n % step == 0) return n;
    std::int64_t up = (static_cast<std::int64_t>(n) / step + (n > 0 ? 1 : 0)) * step;
    if (up > std::numeric_limits<std::int32_t>::max())
        throw EORXRuntimeError("RoundUpToMultiple: result outside the 32-bit range");
    return static_cast<std::int32_t>(up);
}

std::uint32_t HashInteger(std::uint32_t key) {
    constexpr std::uint32_t m = 0x5BD1E995u;
    std::uint32_t h = 0xC58F1A7Bu ^ 4u;
    std::uint32_t k = key;
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// ---- TORXBitmap ----

void TORXBitmap::SetSize(std::int32_t n) {
    // A size of 40 takes 64 / 32 = 2 words. Bits up to the new size survive, and growing exposes
    // only clear bits, because new words come in as 0 and the unused bits were 0 already.
    if (n < 0) n = 0;
    size_ = n;
    std::int32_t words = RoundUpToMultiple(n, 32) / 32;
    std::size_t wanted = static_cast<std::size_t>(words);
    if (wanted > words_.capacity())
        words_.reserve(static_cast<std::size_t>(RoundUpToMultiple(words, 8)));
    words_.resize(wanted, 0);
    // Shrinking inside a word leaves old bits above the new size, which CountSet would count and a
    // later growth would bring back.
    MaskLastWord();
}

void TORXBitmap::MaskLastWord() {
    // With size 40, used is 8 and the mask is 0xFF. A remainder of 0 means that the last word is
    // full; the formula would then give a mask of 0 and wipe it.
    std::int32_t used = size_ % 32;
    if (used != 0 && !words_.empty()) words_.back() &= (1u << used) - 1u;
}

bool TORXBitmap::BitIsSet(std::int32_t n) const {
    if (n < 1 || n > size_) return false;
    return (words_[static_cast<std::size_t>((n - 1) / 32)] >> ((n - 1) % 32)) & 1u;
}

void TORXBitmap::SetBitAt(std::int32_t n) {
    if (n < 1 || n > size_) return;
    words_[static_cast<std::size_t>((n - 1) / 32)] |= 1u << ((n - 1) % 32);
}

void TORXBitmap::ClearBitAt(std::int32_t n) {
    if (n < 1 || n > size_) return;
    words_[static_cast<std::size_t>((n - 1) / 32)] &= ~(1u << ((n - 1) % 32));
}

std::int32_t TORXBitmap::CountSet() const {
    std::int32_t count = 0;
    for (std::uint32_t w : words_) count += std::popcount(w);
    return count;
}

// n is both cursor and result: the search looks strictly above it, so 0 starts a walk and feeding
// each result back continues it. n stays unchanged when nothing is found. Searching for clear bits
// inverts the words, so both cases look for a 1.
bool TORXBitmap::FindNext(std::int32_t& n, bool set) const {
    std::int32_t from = n < 0 ? 0 : n;  // the search starts at bit from + 1
    if (from >= size_) return false;
    std::size_t word = static_cast<std::size_t>(from / 32);
    std::uint32_t skip = set ? 0u : 0xFFFFFFFFu;
    // The starting word, without the bits up to `from`.
    std::int32_t bit = from % 32;
    std::uint32_t w = set ? words_[word] : ~words_[word];
    // From n = 33 the word is 1 and bit is 1, so the mask drops position 0 (bit 33) and the search
    // starts at bit 34.
    w &= bit == 0 ? 0xFFFFFFFFu : ~((1u << bit) - 1u);
    while (w == 0) {
        ++word;
        if (word >= words_.size()) return false;
        if (words_[word] == skip) continue;
        w = set ? words_[word] : ~words_[word];
    }
    std::int32_t found = static_cast<std::int32_t>(word) * 32 + std::countr_zero(w) + 1;
    // Unused bits of the last word are 0 and look like clear bits once inverted; this keeps them
    // from being returned.
    if (found > size_) return false;
    n = found;
    return true;
}

bool TORXBitmap::FindNextSet(std::int32_t& n) const { return FindNext(n, true); }

bool TORXBitmap::FindNextClear(std::int32_t& n) const { return FindNext(n, false); }

bool TORXBitmap::FindPriorSet(std::int32_t& n) const {
    if (n <= 1 || size_ == 0) return false;
    std::int32_t last = (n - 1 > size_ ? size_ : n - 1);  // highest candidate bit
    std::int32_t word = (last - 1) / 32;
    std::int32_t bit = (last - 1) % 32;
    std::uint32_t w = words_[static_cast<std::size_t>(word)];
    w &= bit == 31 ? 0xFFFFFFFFu : ((1u << (bit + 1)) - 1u);
    while (w == 0) {
        if (--word < 0) return false;
        w = words_[static_cast<std::size_t>(word)];
    }
    n = word * 32 + (31 - std::countl_zero(w)) + 1;
    return true;
}

// Steps n over consecutive set bits and adds them to count without resetting it, so a caller can
// carry one count and one maximum over several calls. The result tells whether n moved at all.
bool TORXBitmap::WalkRunAfter(std::int32_t& n, std::int32_t& count, std::int32_t maximum) const {
    bool walked = false;
    while (count < maximum && n < size_ && BitIsSet(n + 1)) {
        ++n;
        ++count;
        walked = true;
    }
    return walked;
}

void TORXBitmap::IntersectWith(const TORXBitmap& other) {
    for (std::size_t i = 0; i < words_.size(); ++i)
        words_[i] &= i < other.words_.size() ? other.words_[i] : 0u;
}

void TORXBitmap::UnionWith(const TORXBitmap& other) {
    std::size_t n = words_.size() < other.words_.size() ? words_.size() : other.words_.size();
    for (std::size_t i = 0; i < n; ++i) words_[i] |= other.words_[i];
    // A larger bitmap can bring in bits above this size: at size 40, its bits 41 to 64 share word
    // 1.
    MaskLastWord();
}

void TORXBitmap::Complement() {
    for (std::uint32_t& w : words_) w = ~w;
    MaskLastWord();
}

void TORXBitmap::ClearAll() { std::fill(words_.begin(), words_.end(), 0u); }

void TORXBitmap::SetAll() {
    std::fill(words_.begin(), words_.end(), 0xFFFFFFFFu);
    MaskLastWord();
}

void TORXBitmap::AssignFrom(const TORXBitmap& other) {
    if (&other == this) return;
    SetSize(other.size_);
    std::copy(other.words_.begin(), other.words_.end(), words_.begin());
}

// ---- TORXHandleObjects ----

TORXHandleObjects::TORXHandleObjects(std::int32_t capacity, bool withLocks)
    : withLocks_(withLocks) {
    if (capacity < 0) capacity = 0;
    usedHandles_.SetSize(capacity);
    // At least 1, so that small tables still grow (and never divide by 0).
    growthStep_ = capacity / 16 > 0 ? capacity / 16 : 1;
    if (withLocks_) {
        // One word more than the capacity lets a handle index its word directly; word 0 goes
        // unused.
        lockWords_ = std::make_unique<TORXLockWord[]>(static_cast<std::size_t>(capacity) + 1);
        for (std::int32_t i = 0; i <= capacity; ++i) lockWords_[static_cast<std::size_t>(i)].store(0);
    }
}

TORXHandleObjects::~TORXHandleObjects() { FreeAll(); }

// Grows the pointer array on demand in multiples of growthStep_: at capacity 100 the step is 6, so
// handle 6 needs 7 slots and gets 12. A different object already in the slot is freed when
// freeOccupant is set and otherwise just overwritten.
void TORXHandleObjects::StoreObject(std::int32_t h, TORXHandleObject* object, bool freeOccupant) {
    if (highestSlotCount_ < h + 1) highestSlotCount_ = h + 1;
    if (static_cast<std::size_t>(highestSlotCount_) > objects_.size())
        objects_.resize(static_cast<std::size_t>(RoundUpToMultiple(h + 1, growthStep_)), nullptr);
    TORXHandleObject*& slot = objects_[static_cast<std::size_t>(h)];
    if (freeOccupant && slot != nullptr && slot != object) FreeAndClear(slot);
    slot = object;
}

// Searching from 0 finds the lowest free handle, so handles of removed objects are used again. A
// lock request is ignored in a table without locks and otherwise gets a single attempt.
std::int32_t TORXHandleObjects::Add(TORXHandleObject* object, bool lock) {
    std::int32_t h = 0;
    if (!usedHandles_.FindNextClear(h))
        throw EORXRuntimeError(FormatEngineMessage("Handle objects container capacity (%s) exceeded",
                                                   {std::to_string(Capacity())}));
    usedHandles_.SetBitAt(h);
    StoreObject(h, object, true);
    object->SetHandle(h);
    if (lock && withLocks_ && !TryAcquireWrite(lockWords_[static_cast<std::size_t>(h)], 1, 0)) {
        // Unregister again: the caller still owns the object and frees it, so
        // the table must not free it a second time.
        usedHandles_.ClearBitAt(h);
        objects_[static_cast<std::size_t>(h)] = nullptr;
        object->SetHandle(0);
        throw EORXRuntimeError(
            FormatEngineMessage("Cannot lock new handle object (%s)", {std::to_string(h)}));
    }
    return h;
}

// Returns whether the handle was in use, and leaves the object with handle 0 either way. FreeAll
// clears the bit before deleting, so a destructor that calls this gets false and touches neither
// slot nor lock word.
bool TORXHandleObjects::Remove(TORXHandleObject* object, bool unlock) {
    std::int32_t h = object->Handle();
    if (h == 0) return false;
    bool wasSet = HandleInUse(h);
    if (wasSet) {
        usedHandles_.ClearBitAt(h);
        objects_[static_cast<std::size_t>(h)] = nullptr;
        if (unlock && withLocks_ && !clearing_) ReleaseWrite(lockWords_[static_cast<std::size_t>(h)]);
    }
    object->SetHandle(0);
    return wasSet;
}

void TORXHandleObjects::Attach(TORXHandleObject* object) {
    std::int32_t h = object->Handle();
    if (!IsValidHandle(h)) return;
    usedHandles_.SetBitAt(h);
    StoreObject(h, object, false);
}

// Leaves the object's handle in place, unlike Remove, so a later Attach puts it back under the
// same number.
void TORXHandleObjects::Detach(TORXHandleObject* object) {
    std::int32_t h = object->Handle();
    if (!IsValidHandle(h)) return;
    usedHandles_.ClearBitAt(h);
    if (static_cast<std::size_t>(h) < objects_.size()) objects_[static_cast<std::size_t>(h)] = nullptr;
}

bool TORXHandleObjects::HandleInUse(std::int32_t h) const {
    return IsValidHandle(h) && usedHandles_.BitIsSet(h);
}

TORXHandleObject* TORXHandleObjects::FindObject(std::int32_t h) const {
    if (!HandleInUse(h)) return nullptr;
    return objects_[static_cast<std::size_t>(h)];
}

// Start with h = 0 and pass h back in for the next object in handle order. Removing the object
// just returned does not disturb the walk, which resumes above h.
bool TORXHandleObjects::NextObject(std::int32_t& h, TORXHandleObject*& object) const {
    std::int32_t n = h;
    if (!usedHandles_.FindNextSet(n)) return false;
    h = n;
    object = objects_[static_cast<std::size_t>(n)];
    return true;
}

bool TORXHandleObjects::LockObject(TORXHandleObject* object, std::uint32_t attempts,
                                   std::uint32_t sleepMs) {
    std::int32_t h = object->Handle();
    if (!withLocks_ || !IsValidHandle(h)) return false;
    return TryAcquireWrite(lockWords_[static_cast<std::size_t>(h)], attempts, sleepMs);
}

bool TORXHandleObjects::UnlockObject(TORXHandleObject* object) {
    std::int32_t h = object->Handle();
    if (!withLocks_ || !IsValidHandle(h)) return false;
    return ReleaseWrite(lockWords_[static_cast<std::size_t>(h)]);
}

void TORXHandleObjects::FreeAll() {
    clearing_ = true;
    try {
        std::int32_t h = 0;
        TORXHandleObject* object = nullptr;
        while (NextObject(h, object)) {
            // The bit and the slot go before the delete, so code run by the destructor no longer
            // finds this object in the table.
            usedHandles_.ClearBitAt(h);
            objects_[static_cast<std::size_t>(h)] = nullptr;
            delete object;
        }
    } catch (...) {
        clearing_ = false;
        throw;
    }
    clearing_ = false;
}

}  // namespace halvo
