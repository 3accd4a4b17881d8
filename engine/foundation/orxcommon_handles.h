// Handle tables that hand out the lowest free small-integer handle for live
// objects, the fixed-size bitmap behind them, a small owning object stack,
// and the common routines for freeing, comparing and zeroing memory, sizing
// capacities and hashing integers.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "orxcommon_thread.h"
#include "orxerror.h"

namespace halvo {

// Clears the variable first, then frees the object it held (none allowed).
template <class T>
void FreeAndClear(std::unique_ptr<T>& variable) {
    std::unique_ptr<T> held = std::move(variable);
    held.reset();
}
template <class T>
void FreeAndClear(T*& variable) {
    T* held = variable;
    variable = nullptr;
    delete held;
}

std::int32_t ByteArrayLength(const TORXBytes& array);
// -1, 0 or 1: unsigned bytes from the start; a proper prefix is the smaller.
std::int32_t CompareBytes(const std::uint8_t* first, std::int32_t firstLength,
                          const std::uint8_t* second, std::int32_t secondLength);
std::int32_t CompareByteArrays(const TORXBytes& first, const TORXBytes& second);
// Copies count bytes when count > 0 and the destination is not empty; a range
// outside either array raises EORXRuntimeError.
void MoveBytes(const TORXBytes& source, std::int32_t sourceOffset, TORXBytes& destination,
               std::int32_t count, std::int32_t destinationOffset);
void ZeroBytes(TORXBytes& array, std::int32_t offset, std::int32_t count);
void ZeroWords(TORXWords& array, std::int32_t index, std::int32_t count);
void ZeroLongWords(TORXLongWords& array, std::int32_t index, std::int32_t count);
// n when n is a multiple of step, else the next multiple above n (n, step > 0;
// a step of 0 or less gives n).
std::int32_t RoundUpToMultiple(std::int32_t n, std::int32_t step);
// MurmurHash2 (32-bit) of the key's 4 little-endian bytes, seed 0xC58F1A7B.
std::uint32_t HashInteger(std::uint32_t key);

// Fixed-size bit array; bits are numbered from 1.
class TORXBitmap {
public:
    TORXBitmap() = default;
    explicit TORXBitmap(std::int32_t size) { SetSize(size); }

    void SetSize(std::int32_t n);
    std::int32_t Size() const { return size_; }
    std::int32_t WordCount() const { return static_cast<std::int32_t>(words_.size()); }
    const std::vector<std::uint32_t>& Words() const { return words_; }

    // Bits outside 1..size read as clear and ignore writes.
    bool BitIsSet(std::int32_t n) const;
    void SetBitAt(std::int32_t n);
    void ClearBitAt(std::int32_t n);
    std::int32_t CountSet() const;
    bool FindNextSet(std::int32_t& n) const;
    bool FindNextClear(std::int32_t& n) const;
    bool FindPriorSet(std::int32_t& n) const;
    bool WalkRunAfter(std::int32_t& n, std::int32_t& count, std::int32_t maximum) const;
    // Bits beyond the other bitmap's size count as clear.
    void IntersectWith(const TORXBitmap& other);
    void UnionWith(const TORXBitmap& other);
    void Complement();
    void ClearAll();
    void SetAll();
    void AssignFrom(const TORXBitmap& other);

private:
    void MaskLastWord();
    bool FindNext(std::int32_t& n, bool set) const;

    std::vector<std::uint32_t> words_;
    std::int32_t size_ = 0;
};

// Every object a handle table holds derives from this; handle 0 = in no table.
class TORXHandleObject {
public:
    virtual ~TORXHandleObject() = default;
    std::int32_t Handle() const { return handle_; }
    void SetHandle(std::int32_t handle) { handle_ = handle; }

private:
    std::int32_t handle_ = 0;
};

// A table of live objects by handle 1..capacity. Ownership: an object stored
// by a successful Add or by Attach belongs to the table, which frees it in
// FreeAll (and destruction); Remove and Detach hand it back to the caller
// without freeing it. When Add raises, the object was not taken.
// The table has no lock of its own: its owner serialises Add, Remove and the
// lookups. Only LockObject and UnlockObject may run concurrently, for objects
// that stay in the table meanwhile; the lock words are allocated for the whole
// capacity at creation so that growth never moves a word someone spins on.
class TORXHandleObjects {
public:
    TORXHandleObjects(std::int32_t capacity, bool withLocks);
    virtual ~TORXHandleObjects();
    TORXHandleObjects(const TORXHandleObjects&) = delete;
    TORXHandleObjects& operator=(const TORXHandleObjects&) = delete;

    std::int32_t Capacity() const { return usedHandles_.Size(); }
    bool WithLocks() const { return withLocks_; }
    std::int32_t GrowthStep() const { return growthStep_; }
    std::int32_t HighestSlotCount() const { return highestSlotCount_; }
    std::int32_t ArrayCapacity() const { return static_cast<std::int32_t>(objects_.size()); }

    bool IsValidHandle(std::int32_t h) const { return h >= 1 && h <= Capacity(); }
    // Gives the object the lowest free handle and returns it.
    std::int32_t Add(TORXHandleObject* object, bool lock);
    bool Remove(TORXHandleObject* object, bool unlock);
    void Attach(TORXHandleObject* object);
    void Detach(TORXHandleObject* object);
    bool HandleInUse(std::int32_t h) const;
    TORXHandleObject* FindObject(std::int32_t h) const;
    bool NextObject(std::int32_t& h, TORXHandleObject*& object) const;
    bool LockObject(TORXHandleObject* object, std::uint32_t attempts, std::uint32_t sleepMs);
    bool UnlockObject(TORXHandleObject* object);
    void FreeAll();
    bool Clearing() const { return clearing_; }

private:
    void StoreObject(std::int32_t h, TORXHandleObject* object, bool freeOccupant);

    TORXBitmap usedHandles_;
    bool withLocks_;
    bool clearing_ = false;
    std::vector<TORXHandleObject*> objects_;     // owned where the bit is set
    std::unique_ptr<TORXLockWord[]> lockWords_;  // capacity + 1 words, with locks only
    std::int32_t highestSlotCount_ = 0;
    std::int32_t growthStep_;
};

// Small owning stack.
template <class T>
class TORXObjectStack {
public:
    ~TORXObjectStack() { Clear(); }
    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    void Push(std::unique_ptr<T> object) {
        std::size_t count = items_.size() + 1;
        if (count > items_.capacity())
            items_.reserve(static_cast<std::size_t>(
                RoundUpToMultiple(static_cast<std::int32_t>(count), 8)));
        items_.push_back(std::move(object));
    }
    // The top object, handed to the caller; none when empty.
    std::unique_ptr<T> Pop() {
        if (items_.empty()) return nullptr;
        std::unique_ptr<T> top = std::move(items_.back());
        items_.pop_back();
        return top;
    }
    void Clear() {
        while (!items_.empty()) {
            std::unique_ptr<T> top = std::move(items_.back());
            items_.pop_back();
        }
    }

private:
    std::vector<std::unique_ptr<T>> items_;
};

}  // namespace halvo
