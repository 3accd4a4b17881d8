// The block cache of a table file: buffers in a block table and a chain of
// all buffers with their use stamps (recency, for trims), read-ahead, the
// dirty list written in sorted runs, and the free list.
// Keeps README invariants cache C1 to C9.
//
// Checked by HALVO_ASSERT: cache C1 (a block is cached once; a dropped cache
// holds no buffer), cache C3 (the size of a run) and cache C7 (pins: a release
// follows a pin, only unpinned buffers are reused or written). Not checked at
// run time: cache C1's "every buffer is in the chain" (a walk of the whole
// cache per change), cache C2 and C5 (they describe when blocks are written,
// which the journal's before-images check, journal J4) and cache C4 and C6
// (their effect is on bytes read from the file).
#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "orxassert.h"
#include "orxcommon_handles.h"
#include "orxmemfilemgr.h"
#include "orxstring_collate.h"
#include "orxtablefile.h"

namespace halvo {

namespace {
// How many times the slots a cache of its capacity needs a trimmed cache
// keeps.
constexpr std::uint32_t kKeptSlotsFactor = 16;
// Consecutive blocks that share a home group of slots.
constexpr std::int32_t kGroupBits = 3;
constexpr std::uint32_t kMinSlots = 16;
// Slots per buffer of a cache at its capacity: a quarter of the slots in
// use keeps the runs of occupied slots short, which a removal (a recycled
// buffer, one per block read past a full cache) walks to its end. A bracket
// grown past the capacity fills up to half its slots.
constexpr std::int64_t kSlotsPerBuffer = 4;

// The smallest power of two of at least n (and kMinSlots) slots.
std::uint32_t SlotsFor(std::int64_t n) {
    std::uint32_t slots = kMinSlots;
    while (slots < n) slots *= 2;
    return slots;
}
}  // namespace

using namespace tablefile;

// ---------------------------------------------------------------------------
// Buffer

TORXTableFileBuffer::TORXTableFileBuffer(TORXTableFileManager& manager) : manager_(manager) {
    bytes_.SetStreamSize(manager.GetBufferSize());
}

TORXTableFileBuffer::TORXTableFileBuffer(TORXTableFileManager& manager, std::uint8_t* memory) : manager_(manager) {
    bytes_.ViewMemory(memory, manager.GetBufferSize());
}

void TORXTableFileBuffer::ReadBlock(TORXMemoryStream& source) {
    const std::int32_t size = manager_.GetBlockSize();
    bytes_.Seek(0, 0);
    if (source.ReadIntoBuffer(bytes_.Memory(), size) < size) {
        // The read-ahead stream always holds whole blocks; nothing to do.
    }
}

void TORXTableFileBuffer::WriteBlock(TORXMemoryStream& target) {
    target.WriteFromBuffer(bytes_.Memory(), manager_.GetBlockSize());
}

void TORXTableFileBuffer::Assign(const TORXTableFileBuffer& other) {
    dirty_ = other.dirty_;
    blockNumber_ = other.blockNumber_;
    nextBlock_ = other.nextBlock_;
    std::copy_n(other.bytes_.Memory(), std::min(bytes_.Size(), other.bytes_.Size()), bytes_.Memory());
}

bool TORXTableFileBuffer::SameBlock(const TORXTableFileBuffer& other) const {
    return blockNumber_ == other.blockNumber_ && nextBlock_ == other.nextBlock_;
}

void TORXTableFileBuffer::LoadFromReadAhead(TORXMemoryStream& source) {
    if (Pinned() || dirty_ || stale_) {
        source.Seek(1, manager_.GetBlockSize());
        stale_ = false;
        return;
    }
    ReadBlock(source);
    bytes_.Seek(0, 0);
    parsed_ = false;
}

void TORXTableFileBuffer::SaveToStream(TORXMemoryStream& target) {
    bytes_.Seek(0, 0);
    WriteFields();
    WriteBlock(target);
    queued_ = false;
}

void TORXTableFileBuffer::WriteFields() {
    bytes_.WriteInt32(nextBlock_);
    dirty_ = false;
}

void TORXTableFileBuffer::ReadFields() {
    nextBlock_ = bytes_.ReadInt32();
    dirty_ = false;
}

void TORXTableFileBuffer::Reset() {
    nextBlock_ = 0;
    stale_ = false;
    queued_ = false;
    parsed_ = true;
    dirty_ = false;
    bytes_.Seek(0, 0);
    if (!readOver_) bytes_.WriteZeros();
    readOver_ = false;
    bytes_.Seek(0, 0);
}

void TORXTableFileBuffer::EnsureParsed() {
    if (parsed_) return;
    bytes_.Seek(0, 0);
    ReadFields();
    parsed_ = true;
}

void TORXTableFileBuffer::SetNextBlock(std::int32_t next) {
    if (next == nextBlock_) return;
    nextBlock_ = next;
    dirty_ = true;
}

// ---------------------------------------------------------------------------
// Handle

TORXBlockHandle& TORXBlockHandle::operator=(TORXBlockHandle&& other) noexcept {
    if (this != &other) {
        Release();
        buffer_ = other.buffer_;
        other.buffer_ = nullptr;
    }
    return *this;
}

void TORXBlockHandle::Release() {
    if (buffer_) buffer_->Manager().ReleaseBuffer(buffer_);
    buffer_ = nullptr;
}

// ---------------------------------------------------------------------------
// Cache of the manager

void TORXTableFileManager::ResetCache() {
    stats_ = {};
    ++layoutStamp_;
    capacity_ = std::max(2, RoundUpTo(std::max(1, GetCacheCapacity()), 2));
    // Grown past the capacity by a bracket: back to it once the cache is empty.
    const std::uint32_t wanted = SlotsFor(kSlotsPerBuffer * capacity_);
    if (slots_.size() < wanted || (bufferCount_ == 0 && slots_.size() != wanted)) Rehash(wanted);
}

void TORXTableFileManager::Rehash(std::uint32_t slotCount) {
    std::vector<TSlot> old;
    old.swap(slots_);
    slots_.assign(slotCount, TSlot{});
    usedSlots_ = 0;
    removedSlots_ = 0;
    slotMask_ = slotCount - 1;
    std::uint32_t bits = 0;
    while ((1u << bits) < slotCount) ++bits;
    groupShift_ = 32 - (bits - kGroupBits);
    for (const TSlot& slot : old)
        if (slot.Block > 0) {
            slots_[SlotOf(slot.Block)] = slot;
            ++usedSlots_;
        }
}

std::uint32_t TORXTableFileManager::HomeSlot(std::int32_t block) const {
    const auto n = static_cast<std::uint32_t>(block);
    const std::uint32_t group = ((n >> kGroupBits) * 0x9E3779B1u) >> groupShift_;
    return ((group << kGroupBits) | (n & ((1u << kGroupBits) - 1))) & slotMask_;
}

std::uint32_t TORXTableFileManager::SlotOf(std::int32_t block) const {
    std::uint32_t i = HomeSlot(block);
    while (slots_[i].Block != block && slots_[i].Block != 0) i = (i + 1) & slotMask_;
    return i;
}

TORXTableFileBuffer* TORXTableFileManager::FindInCache(std::int32_t block) {
    // A row is read several times in a row (moved onto, checked, written):
    // the block found last is answered without a search.
    if (lastFound_ != nullptr && lastFound_->blockNumber_ == block) return lastFound_;
    if (slots_.empty()) return nullptr;
    const TSlot& slot = slots_[SlotOf(block)];
    if (slot.Block == 0) return nullptr;
    lastFound_ = slot.Buffer;
    return lastFound_;
}

void TORXTableFileManager::LinkNewest(TORXTableFileBuffer* buffer) {
    buffer->older_ = newest_;
    buffer->newer_ = nullptr;
    if (newest_) newest_->newer_ = buffer;
    newest_ = buffer;
    if (!oldest_) oldest_ = buffer;
}

void TORXTableFileManager::Unlink(TORXTableFileBuffer* buffer) {
    if (buffer->older_) buffer->older_->newer_ = buffer->newer_;
    if (buffer->newer_) buffer->newer_->older_ = buffer->older_;
    if (newest_ == buffer) newest_ = buffer->older_;
    if (oldest_ == buffer) oldest_ = buffer->newer_;
    buffer->older_ = buffer->newer_ = nullptr;
}

// Buffers join the clean chain when they become reusable (released clean,
// written out, read ahead) and leave it when pinned or freed, so that an
// eviction never walks past dirty or pinned buffers.
void TORXTableFileManager::LinkClean(TORXTableFileBuffer* buffer) {
    HALVO_ASSERT(!buffer->Pinned(), "cache C7 only an unpinned buffer is reusable");
    if (buffer->inClean_) UnlinkClean(buffer);
    buffer->cleanOlder_ = cleanNewest_;
    buffer->cleanNewer_ = nullptr;
    if (cleanNewest_) cleanNewest_->cleanNewer_ = buffer;
    cleanNewest_ = buffer;
    if (!cleanOldest_) cleanOldest_ = buffer;
    buffer->inClean_ = true;
}

void TORXTableFileManager::UnlinkClean(TORXTableFileBuffer* buffer) {
    if (!buffer->inClean_) return;
    if (buffer->cleanOlder_) buffer->cleanOlder_->cleanNewer_ = buffer->cleanNewer_;
    if (buffer->cleanNewer_) buffer->cleanNewer_->cleanOlder_ = buffer->cleanOlder_;
    if (cleanNewest_ == buffer) cleanNewest_ = buffer->cleanOlder_;
    if (cleanOldest_ == buffer) cleanOldest_ = buffer->cleanNewer_;
    buffer->cleanOlder_ = buffer->cleanNewer_ = nullptr;
    buffer->inClean_ = false;
}

// The oldest reusable buffer, or null; entries that stopped being reusable
// are dropped on the way (each at most once per joining).
TORXTableFileBuffer* TORXTableFileManager::TakeClean(bool allowQueued) {
    while (TORXTableFileBuffer* b = cleanOldest_) {
        UnlinkClean(b);
        if (!b->Dirty() && !b->Pinned() && (allowQueued || !b->Queued())) return b;
    }
    return nullptr;
}

void TORXTableFileManager::InsertIntoTable(TORXTableFileBuffer* buffer) {
    HALVO_ASSERT(!buffer->hashed_, "cache C1 a block is cached once");
    // Slots of removed entries count as used until a rebuild: at most half
    // the slots are, so that a search always reaches an empty one soon. The
    // rebuild drops the marks and doubles the table when its entries alone
    // fill half of it. Marks are left only in a table at most a quarter
    // full (RemoveFromTable), so a rebuild at the same size comes only
    // after a quarter of the slots' removals.
    if (2 * (static_cast<std::int64_t>(usedSlots_) + removedSlots_ + 1) > static_cast<std::int64_t>(slots_.size()))
        Rehash(std::max(static_cast<std::uint32_t>(slots_.size()), SlotsFor(2 * (static_cast<std::int64_t>(usedSlots_) + 1))));
    const std::int32_t block = buffer->BlockNumber();
    // The walk goes to the empty slot (the block is not there); the entry
    // takes the first removed entry's slot on the way, if any.
    std::uint32_t i = HomeSlot(block);
    std::uint32_t reuse = slotMask_ + 1;
    while (slots_[i].Block != 0) {
        HALVO_ASSERT(slots_[i].Block != block, "cache C1 a block is cached once");
        if (slots_[i].Block == kRemovedSlot && reuse > slotMask_) reuse = i;
        i = (i + 1) & slotMask_;
    }
    if (reuse <= slotMask_) {
        i = reuse;
        --removedSlots_;
    }
    slots_[i].Block = block;
    slots_[i].Buffer = buffer;
    ++usedSlots_;
    buffer->hashed_ = true;
}

void TORXTableFileManager::RemoveFromTable(TORXTableFileBuffer* buffer, bool mustExist) {
    if (buffer == lastFound_) lastFound_ = nullptr;
    std::uint32_t i = buffer->hashed_ && !slots_.empty() ? SlotOf(buffer->BlockNumber()) : 0;
    if (!buffer->hashed_ || slots_.empty() || slots_[i].Buffer != buffer) {
        if (mustExist)
            RaiseCorrupt(FormatEngineMessage("Cannot find %s during ejection from cache", {GetBlockKindName()}));
        return;
    }
    buffer->hashed_ = false;
    --usedSlots_;
    if (slots_[(i + 1) & slotMask_].Block == 0) {
        // The end of a run: the slot and the removed entries just before it
        // are emptied.
        slots_[i] = TSlot{};
        for (std::uint32_t j = (i - 1) & slotMask_; slots_[j].Block == kRemovedSlot; j = (j - 1) & slotMask_) {
            slots_[j] = TSlot{};
            --removedSlots_;
        }
        return;
    }
    if (4 * (static_cast<std::int64_t>(usedSlots_) + 1) <= static_cast<std::int64_t>(slots_.size())) {
        // A table at most a quarter full (a cache at its capacity): the
        // entry is marked removed and a search goes past it. No entry moves,
        // so a removal costs the same whatever the run around it; the
        // rebuild that the marks bring comes after a quarter of the slots'
        // removals.
        slots_[i] = TSlot{kRemovedSlot, nullptr};
        ++removedSlots_;
        return;
    }
    // A fuller table (grown by a bracket, its buffers now recycled one by
    // one): marks would fill it after few removals and make it rebuild. The
    // entries after the slot, up to the next empty one, move back into it
    // when their walk from their home slot passes it, so every entry stays
    // reachable and no slot is marked.
    for (std::uint32_t j = (i + 1) & slotMask_; slots_[j].Block != 0; j = (j + 1) & slotMask_) {
        if (slots_[j].Block == kRemovedSlot) continue;
        const std::uint32_t home = HomeSlot(slots_[j].Block);
        if (((j - home) & slotMask_) >= ((j - i) & slotMask_)) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i] = TSlot{};
}

TORXTableFileBuffer* TORXTableFileManager::ObtainBuffer(std::int32_t block, std::int32_t readAheadCount,
                                                        bool zeroed) {
    TORXTableFileBuffer* victim = nullptr;
    if (bufferCount_ >= capacity_) {
        if (updateMode_ == kModeExclusive) {
            victim = TakeClean(true);
            // Every buffer dirty or pinned: an eviction writes the dirty
            // ones (inside the update's journal scope) and looks again.
            if (!victim) {
                WriteHeader(false, false);
                victim = TakeClean(true);
            }
        } else if (readAheadCount + dirtyCount_ < bufferCount_) {
            victim = TakeClean(false);
        }
    }
    if (victim) {
        HALVO_ASSERT(!victim->Pinned() && !victim->Dirty(), "cache C7 a reused buffer is unpinned and clean");
        RemoveFromTable(victim, true);
        Touch(victim);
        victim->readOver_ = !zeroed;
        victim->Reset();
        victim->SetBlockNumber(block);
        return victim;
    }
    TORXTableFileBuffer* buffer = nullptr;
    if (!spares_.empty()) {
        buffer = spares_.back().release();
        spares_.pop_back();
        buffer->readOver_ = !zeroed;
    } else {
        buffer = CreateBuffer().release();
        // Made zeroed: Reset need not zero it again.
        buffer->readOver_ = true;
    }
    buffer->Reset();
    buffer->SetBlockNumber(block);
    LinkNewest(buffer);
    Touch(buffer);
    ++bufferCount_;
    return buffer;
}

TORXTableFileBuffer* TORXTableFileManager::GetBuffer(std::int32_t block, bool readAhead, bool& restart,
                                                     std::int32_t readAheadCount, std::int32_t direction) {
    if (block == 0)
        RaiseCorrupt(FormatEngineMessage("Invalid %s number specified for retrieval from cache", {GetBlockKindName()}));
    // A block number comes from file bytes (links, free lists): one outside
    // the file is corruption, not a read past the end.
    if (block < 0 || block > blockCounter_)
        RaiseCorrupt(FormatEngineMessage("Invalid %s number specified for retrieval from cache", {GetBlockKindName()}));
    restart = false;
    if (block == blockCounter_) {
        CheckFileFull();
        TORXTableFileBuffer* buffer = ObtainBuffer(block, 0);
        buffer->Pin();
        InsertIntoTable(buffer);
        AddBlock();
        ++stats_.Hits;
        return buffer;
    }
    TORXTableFileBuffer* buffer = FindInCache(block);
    if (buffer) {
        Touch(buffer);
        ++stats_.Hits;
    } else {
        // The check and the read under one hold of the Read lock: bytes a
        // writer flushed after the check would not match the headers held.
        struct MissRead {
            TORXTableFilesOwner& owner;
            const bool taken;
            ~MissRead() {
                if (taken) owner.EndMissRead();
            }
        } miss{owner_, owner_.BeginMissRead()};
        if (owner_.CheckFilesChanged()) {
            restart = true;
            return nullptr;
        }
        std::int32_t count = 1;
        // A forward read-ahead stops at the blocks the file holds on disk:
        // the blocks appended since its header was last written (a
        // transaction's, kept dirty until the commit) are only in the
        // cache, and reading them from the file would come back short.
        if (readAhead && direction == kReadForward)
            count = std::max(1, std::min(readAheadCount, std::min(blockCounter_, diskBlockCounter_) - block));
        else if (readAhead && direction == kReadBackward)
            count = std::max(1, std::min(readAheadCount, block));
        buffer = ReadBlocksIntoCache(block, count, direction);
        if (!buffer || buffer->BlockNumber() != block)
            RaiseCorrupt(FormatEngineMessage("Cannot find %s during retrieval from cache", {GetBlockKindName()}));
    }
    UnlinkClean(buffer);
    buffer->Pin();
    try {
        buffer->EnsureParsed();
    } catch (...) {
        // Bad bytes refused by the kind's parse: the caller never gets the
        // buffer, so it must not stay pinned.
        buffer->Unpin();
        if (!buffer->Dirty() && !buffer->Pinned() && !buffer->Queued()) LinkClean(buffer);
        throw;
    }
    return buffer;
}

TORXTableFileBuffer* TORXTableFileManager::ReadBlocksIntoCache(std::int32_t block, std::int32_t count,
                                                               std::int32_t direction) {
    ++stats_.Misses;
    ++layoutStamp_;
    const std::int32_t size = GetBlockSize();
    // One block of a plain file (an index page, a row read alone) goes
    // straight into its buffer: the read-ahead stream would only be one
    // more copy of it.
    if (count == 1 && !(encrypted_ && owner_.IsEncrypted())) return ReadBlockIntoBuffer(block);
    const bool backward = direction == kReadBackward;
    const std::int32_t first = backward ? block - count + 1 : block;
    readAhead_.SetStreamSize(static_cast<std::int64_t>(count) * size);
    readFirst_ = first;
    readLast_ = first + count - 1;
    // The read-ahead buffer keeps its capacity from read to read (it never
    // shrinks): a miss pays no allocation, and only the bytes the file
    // could not give are zeroed below.
    struct ClearRange {
        TORXTableFileManager& m;
        ~ClearRange() { m.readFirst_ = m.readLast_ = 0; }
    } clear{*this};
    const std::int64_t offset = BlockOffset(GetDataOffset(), size, first);
    const std::int64_t requested = static_cast<std::int64_t>(count) * size;
    std::int64_t got = 0;
    {
        TORXFileSectionGuard guard(*stream_);
        got = stream_->ReadAt(offset, readAhead_.Memory(), requested);
    }
    if (got < 0) got = 0;
    const bool tolerant = updateMode_ == kModeExclusive || (owner_.OpenModeFlags() & kOpenTolerateShortReads) != 0;
    // The file's size is only asked for the message of a short read.
    auto fileSize = [this] {
        TORXFileSectionGuard guard(*stream_);
        return stream_->GetSize();
    };
    if (got == 0 || (got < requested && !tolerant))
        RaiseCorrupt(FormatEngineMessage("Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
                                         {GetBlockKindName(), std::to_string(fileSize()), std::to_string(offset),
                                          std::to_string(requested), std::to_string(got)}));
    ++stats_.Reads;
    stats_.BytesRead += got;
    if (got < requested) std::fill(readAhead_.Memory() + got, readAhead_.Memory() + requested, 0);
    if (encrypted_ && owner_.IsEncrypted())
        for (std::int32_t i = 0; i < count; ++i) {
            readAhead_.Seek(0, static_cast<std::int64_t>(i) * size);
            readAhead_.Decrypt(size);
        }
    TORXTableFileBuffer* result = nullptr;
    // The requested block is handled last.
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t n = backward ? first + i : first + count - 1 - i;
        readAhead_.Seek(0, static_cast<std::int64_t>(n - first) * size);
        TORXTableFileBuffer* buffer = FindInCache(n);
        if (!buffer) {
            // A buffer just obtained is neither pinned nor dirty nor stale:
            // the read-ahead bytes always overwrite it, so it is not zeroed.
            buffer = ObtainBuffer(n, count, false);
            InsertIntoTable(buffer);
            buffer->LoadFromReadAhead(readAhead_);
            LinkClean(buffer);
        } else if (!buffer->Pinned() && !buffer->Dirty()) {
            buffer->LoadFromReadAhead(readAhead_);
        }
        if (n == block) result = buffer;
    }
    return result;
}

TORXTableFileBuffer* TORXTableFileManager::ReadBlockIntoBuffer(std::int32_t block) {
    const std::int32_t size = GetBlockSize();
    readFirst_ = readLast_ = block;
    struct ClearRange {
        TORXTableFileManager& m;
        ~ClearRange() { m.readFirst_ = m.readLast_ = 0; }
    } clear{*this};
    // Asked for only when the cache does not hold the block (GetBuffer).
    HALVO_ASSERT(FindInCache(block) == nullptr, "cache C1 a block is cached once");
    TORXTableFileBuffer* buffer = ObtainBuffer(block, 1, false);
    const std::int64_t offset = BlockOffset(GetDataOffset(), size, block);
    std::int64_t got = 0;
    {
        TORXFileSectionGuard guard(*stream_);
        got = stream_->ReadAt(offset, buffer->bytes_.Memory(), size);
    }
    if (got < 0) got = 0;
    const bool tolerant = updateMode_ == kModeExclusive || (owner_.OpenModeFlags() & kOpenTolerateShortReads) != 0;
    if (got == 0 || (got < size && !tolerant)) {
        // The buffer never held the block: it leaves the cache.
        FreeBuffer(buffer, true);
        std::int64_t fileSize = 0;
        {
            TORXFileSectionGuard guard(*stream_);
            fileSize = stream_->GetSize();
        }
        RaiseCorrupt(FormatEngineMessage("Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
                                         {GetBlockKindName(), std::to_string(fileSize), std::to_string(offset),
                                          std::to_string(size), std::to_string(got)}));
    }
    ++stats_.Reads;
    stats_.BytesRead += got;
    if (got < size) std::fill(buffer->bytes_.Memory() + got, buffer->bytes_.Memory() + size, 0);
    InsertIntoTable(buffer);
    buffer->bytes_.Seek(0, 0);
    buffer->parsed_ = false;
    LinkClean(buffer);
    return buffer;
}

void TORXTableFileManager::ReleaseBuffer(TORXTableFileBuffer* buffer) {
    if (!buffer) return;
    HALVO_ASSERT(buffer->Pinned(), "cache C7 a release follows a pin");
    buffer->Unpin();
    if (!buffer->Dirty()) {
        if (!buffer->Pinned() && !buffer->Queued()) LinkClean(buffer);
        return;
    }
    if (buffer->Queued()) return;
    buffer->queued_ = true;
    ++dirtyCount_;
    if (updateMode_ == kModeExclusive) return;
    // Grows by half its size, in whole steps of 128 entries: a fixed step
    // made an update of a million blocks copy the list quadratically.
    if (dirtyList_.size() == dirtyList_.capacity())
        dirtyList_.reserve(RoundUpTo(static_cast<std::int32_t>(dirtyList_.size() + dirtyList_.size() / 2) + 1,
                                     kDirtyListStep));
    dirtyList_.push_back(buffer);
}

std::vector<std::int32_t> TORXTableFileManager::PrepareFlush() {
    if (updateMode_ == kModeExclusive && dirtyCount_ > 0) {
        dirtyList_.clear();
        for (const TSlot& slot : slots_) {
            TORXTableFileBuffer* b = slot.Buffer;
            if (b == nullptr || !b->Queued()) continue;
            if (b->Pinned()) {
                // Skipped now: unqueued so that its release counts it
                // again and the next flush writes it.
                b->queued_ = false;
                continue;
            }
            dirtyList_.push_back(b);
        }
    }
    if (!dirtyList_.empty()) {
        dirtyHighWater_ = std::max(dirtyHighWater_, dirtyCount_);
        // Blocks appended one after the other are listed in order already.
        auto byBlock = [](const TORXTableFileBuffer* a, const TORXTableFileBuffer* b) {
            return a->BlockNumber() < b->BlockNumber();
        };
        if (!std::is_sorted(dirtyList_.begin(), dirtyList_.end(), byBlock)) {
            // Sorted by keys taken once from each buffer: a comparison of
            // two buffers would read both, and most are cold by now.
            std::vector<std::pair<std::int32_t, TORXTableFileBuffer*>> keyed;
            keyed.reserve(dirtyList_.size());
            for (TORXTableFileBuffer* b : dirtyList_) keyed.emplace_back(b->BlockNumber(), b);
            std::sort(keyed.begin(), keyed.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            for (std::size_t k = 0; k < keyed.size(); ++k) dirtyList_[k] = keyed[k].second;
        }
    }
    std::vector<std::int32_t> blocks;
    blocks.reserve(dirtyList_.size());
    for (const TORXTableFileBuffer* b : dirtyList_) blocks.push_back(b->BlockNumber());
    return blocks;
}

void TORXTableFileManager::WriteRuns(bool cutPending) {
    struct ClearList {
        TORXTableFileManager& m;
        ~ClearList() {
            for (TORXTableFileBuffer* b : m.dirtyList_) {
                b->queued_ = false;
                if (!b->Dirty() && !b->Pinned()) m.LinkClean(b);
            }
            m.dirtyList_.clear();
            m.dirtyCount_ = 0;
            // The next flush of a statement writes runs of about the same
            // size: the buffer is kept for it, a large one only until the
            // update ends (EndUpdate, CancelUpdate).
            if (m.flush_.Capacity() > kKeptFlushBytes && m.updateMode_ != kModeUpdating)
                m.flush_.EmptyStream();
            else
                m.flush_.Rewind();
        }
    } clear{*this};
    const std::int32_t size = GetBlockSize();
    if (cutPending && truncatePending_) {
        TORXFileSectionGuard guard(*stream_);
        truncatePending_ = false;
        stream_->SetSize(GetDataOffset());
        if (dirtyList_.empty()) ++stats_.Writes;
    }
    const bool encrypted = encrypted_ && owner_.IsEncrypted();
    // A plain file in memory takes a run straight from the buffers, as one
    // write of their bytes: copying them into the flush buffer first would
    // only be one more copy of every block.
    TORXMemoryFile* const memory =
        !encrypted && owner_.FileManager().IsInMemory() ? dynamic_cast<TORXMemoryFile*>(&stream_->File()) : nullptr;
    std::vector<TORXWriteSpan> parts;
    size_t i = 0;
    while (i < dirtyList_.size()) {
        size_t end = i + 1;
        std::int64_t bytes = size;
        while (end < dirtyList_.size() && dirtyList_[end]->BlockNumber() == dirtyList_[end - 1]->BlockNumber() + 1 &&
               bytes <= kMaxRunBytes) {
            bytes += size;
            ++end;
        }
        HALVO_ASSERT(bytes <= kMaxRunBytes + size, "cache C3 a run holds at most 1 MB and one block");
        // A run of one plain block is written from the buffer itself.
        const bool single = end == i + 1 && !encrypted;
        const bool gathered = !single && memory != nullptr;
        const std::uint8_t* source = nullptr;
        if (gathered) {
            parts.clear();
        } else if (!single) {
            flush_.SetStreamSize(bytes);
            flush_.Seek(0, 0);
            source = flush_.Memory();
        }
        for (size_t k = i; k < end; ++k) {
            TORXTableFileBuffer* b = dirtyList_[k];
            if (b->Pinned())
                RaiseCorrupt(FormatEngineMessage("Attempted to flush a %s from the cache while it is in use",
                                                 {GetBlockKindName()}));
            if (single || gathered) {
                b->bytes_.Seek(0, 0);
                b->WriteFields();
                b->queued_ = false;
                source = b->bytes_.Memory();
                if (gathered) parts.push_back({source, size});
            } else {
                b->SaveToStream(flush_);
            }
            if (b->BlockNumber() >= readFirst_ && b->BlockNumber() <= readLast_ && readFirst_ != 0) b->stale_ = true;
        }
        if (encrypted)
            for (size_t k = 0; k < end - i; ++k) {
                flush_.Seek(0, static_cast<std::int64_t>(k) * size);
                flush_.Encrypt(size);
            }
        const std::int64_t offset = BlockOffset(GetDataOffset(), size, dirtyList_[i]->BlockNumber());
        bool ok = false;
        {
            TORXFileSectionGuard guard(*stream_);
            if (gathered)
                ok = memory->WriteGathered(*stream_, offset, parts) == bytes;
            else
                ok = stream_->Seek(0, offset) == offset &&
                     stream_->WriteFromBuffer(source, static_cast<std::int32_t>(bytes)) == bytes;
        }
        if (!ok) {
            // The unwritten ones of this run stay dirty.
            for (size_t k = i; k < end; ++k) dirtyList_[k]->dirty_ = true;
            RaiseCorrupt(FormatEngineMessage("Error flushing %ss from cache to disk", {GetBlockKindName()}));
        }
        ++stats_.Writes;
        stats_.BytesWritten += bytes;
        i = end;
    }
}

TORXTableFileManager::TPendingWrites TORXTableFileManager::PendingWrites(std::vector<std::int32_t> blocks) const {
    return {std::move(blocks), headerDirty_, truncatePending_, writeInProgress_, changeCounter_, diskBlockCounter_};
}

void TORXTableFileManager::RestorePendingWrites(const TPendingWrites& pending) {
    seenHeader_.clear();
    ++layoutStamp_;
    for (std::int32_t n : pending.Blocks) {
        TORXTableFileBuffer* b = FindInCache(n);
        if (!b)
            RaiseCorrupt(FormatEngineMessage("Cannot find %s during retrieval from cache", {GetBlockKindName()}));
        b->dirty_ = true;
        // The blocks of a file the failed flush did not reach are still
        // queued; the written ones are queued again as a release would.
        if (b->queued_) continue;
        UnlinkClean(b);
        b->queued_ = true;
        ++dirtyCount_;
        if (updateMode_ != kModeExclusive) dirtyList_.push_back(b);
    }
    headerDirty_ = pending.HeaderDirty;
    truncatePending_ = pending.TruncatePending;
    writeInProgress_ = pending.WriteInProgress;
    changeCounter_ = pending.ChangeCounter;
    diskBlockCounter_ = pending.DiskBlockCounter;
}

void TORXTableFileManager::FlushBuffers() {
    PrepareFlush();
    WriteRuns(true);
}

void TORXTableFileManager::FreeBuffer(TORXTableFileBuffer* buffer, bool keepSpare) {
    RemoveFromTable(buffer, false);
    Unlink(buffer);
    UnlinkClean(buffer);
    --bufferCount_;
    std::unique_ptr<TORXTableFileBuffer> freed(buffer);
    // Kept when the list has room for it; otherwise it goes now.
    if (keepSpare) {
        try {
            spares_.push_back(std::move(freed));
        } catch (const std::bad_alloc&) {
        }
    }
}

void TORXTableFileManager::TrimCache(bool toHighWaterMark, bool keepSpares) {
    if (!keepSpares) spares_.clear();
    // Never below the capacity: a file whose statement dirties few blocks
    // keeps the blocks it reads, as the end of the write would.
    const std::int32_t limit = toHighWaterMark ? std::max(dirtyHighWater_, capacity_) : capacity_;
    if (bufferCount_ > limit) {
        // The least recently used of the clean, unpinned, unqueued buffers
        // go, as many as the cache holds beyond the limit (all of them when
        // there are fewer).
        std::vector<TORXTableFileBuffer*> freeable;
        for (TORXTableFileBuffer* b = oldest_; b; b = b->newer_)
            if (!b->Dirty() && !b->Pinned() && !b->Queued()) freeable.push_back(b);
        const auto excess = static_cast<std::size_t>(bufferCount_ - limit);
        if (freeable.size() > excess) {
            const auto byUse = [](const TORXTableFileBuffer* a, const TORXTableFileBuffer* b) {
                return a->lastUse_ < b->lastUse_;
            };
            std::nth_element(freeable.begin(), freeable.begin() + static_cast<std::ptrdiff_t>(excess),
                             freeable.end(), byUse);
            freeable.resize(excess);
        }
        for (TORXTableFileBuffer* b : freeable) FreeBuffer(b, keepSpares);
    }
    // The slots a bracket grew are kept for the next one (a statement that
    // rewrote many blocks often runs again, and would grow them again block
    // by block); only a table far beyond the cache's size is given back.
    const std::uint32_t base = SlotsFor(kSlotsPerBuffer * capacity_);
    if (slots_.size() > kKeptSlotsFactor * base && bufferCount_ <= capacity_) Rehash(base);
}

void TORXTableFileManager::DropBuffers(bool dirtyOnly) {
    spares_.clear();
    ++layoutStamp_;
    // Every buffer goes from a cache about as full as its table: the table
    // is emptied at once rather than searched for each buffer.
    const bool wholesale = !dirtyOnly && static_cast<std::size_t>(bufferCount_) >= slots_.size() / 4;
    if (wholesale) {
        std::fill(slots_.begin(), slots_.end(), TSlot{});
        usedSlots_ = 0;
        removedSlots_ = 0;
        lastFound_ = nullptr;
    }
    TORXTableFileBuffer* b = oldest_;
    while (b) {
        TORXTableFileBuffer* next = b->newer_;
        if (wholesale) b->hashed_ = false;
        if (!dirtyOnly || b->Dirty() || b->Queued()) FreeBuffer(b);
        b = next;
    }
    dirtyList_.clear();
    dirtyCount_ = 0;
    HALVO_ASSERT(dirtyOnly || (bufferCount_ == 0 && oldest_ == nullptr && newest_ == nullptr),
                 "cache C1 a dropped cache holds no buffer");
}

// ---------------------------------------------------------------------------
// Blocks of the kinds

TORXTableFileBuffer* TORXTableFileManager::GetBlock(std::int32_t block, bool readAhead) {
    bool restart = false;
    TORXTableFileBuffer* buffer =
        GetBuffer(block, readAhead, restart, GetReadAheadCount(), readAhead ? kReadForward : kReadNone);
    if (restart)
        RaiseCorrupt(FormatEngineMessage("Cannot find %s during retrieval from cache", {GetBlockKindName()}));
    return buffer;
}

TORXTableFileBuffer* TORXTableFileManager::AllocateBlock() {
    ++layoutStamp_;
    const bool fromList = freeListHead_ != 0;
    const std::int32_t n = GetNextFreeBlock();
    // The head and the links come from the file: one outside the file ends
    // in 601, never in a block number the cache would trust.
    if (fromList && (n < 1 || n >= blockCounter_))
        RaiseCorrupt(FormatEngineMessage("Invalid free %s list pointer (%s)", {GetBlockKindName(), std::to_string(n)}));
    TORXTableFileBuffer* buffer = GetBlock(n, false);
    if (fromList) {
        const std::int32_t next = buffer->NextBlock();
        if (next < 0 || next > blockCounter_) {
            ReleaseBuffer(buffer);
            RaiseCorrupt(
                FormatEngineMessage("Invalid free %s list pointer (%s)", {GetBlockKindName(), std::to_string(next)}));
        }
        // A link equal to the block counter ends the list as 0 does.
        SetFreeListHead(next == blockCounter_ ? 0 : next);
    }
    buffer->Reset();
    buffer->MarkDirty();
    return buffer;
}

void TORXTableFileManager::FreeBlock(TORXTableFileBuffer& buffer) {
    ++layoutStamp_;
    buffer.SetNextBlock(GetNextFreeBlock());
    buffer.MarkDirty();
    SetFreeListHead(buffer.BlockNumber());
}

}  // namespace halvo
