// Checks and verification shared by the two files whose values run through
// chains of blocks (BLOB values and published-updates records): every length
// and link read from a block is checked before it drives a copy, a read or a
// loop, and the verification walks each chain once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "orxcommon_stream.h"
#include "orxerror.h"
#include "orxstring_collate.h"
#include "orxtablefile.h"

namespace halvo::chainfile {

// A read that is restarted this often (another writer changing the table
// each time) gives up with 601.
constexpr std::int32_t kMaxRestarts = 64;

// Blocks to read ahead for the rest of a value: one per block of room, at
// least 1, at most the cache's read-ahead count.
inline std::int32_t ReadAheadFor(std::int32_t remaining, std::int32_t room, std::int32_t maximum) {
    return std::max(1, std::min(std::max(1, remaining / room), maximum));
}

inline std::string Num(std::int64_t n) { return std::to_string(n); }

// The blocks a chain can really reach: those in the file plus those appended
// in the cache and not yet written, never more than the header counts. A
// header that claims more cannot make a read allocate or loop past them.
inline std::int32_t AvailableBlocks(const TORXTableFileManager& manager) {
    std::int64_t onDisk = 0;
    if (manager.Stream() != nullptr)
        onDisk = std::max<std::int64_t>(0, (manager.Stream()->GetSize() - manager.GetDataOffset()) /
                                               manager.GetBlockSize());
    const std::int64_t appended = std::max(0, manager.BlockCounter() - manager.DiskBlockCounter());
    return static_cast<std::int32_t>(std::min<std::int64_t>(manager.GetBlockCount(), onDisk + appended));
}

// The most blocks one chain walk may take. AvailableBlocks asks the file for
// its size (a system call), so a walk asks again only when it reaches the
// bound it last got: the blocks a chain can reach only grow while it is
// written or read under the table's locks, so the answer is the one asking at
// every step would give (and a bound once known still ends a cycle).
class TChainBound {
public:
    explicit TChainBound(const TORXTableFileManager& manager) : manager_(manager) {}
    bool Reached(std::int32_t steps) {
        if (steps < known_) return false;
        known_ = AvailableBlocks(manager_);
        return steps >= known_;
    }

private:
    const TORXTableFileManager& manager_;
    std::int32_t known_ = -1;
};

// The next link of a block inside a chain of `steps` blocks so far: it must
// lie in the file, and no chain has more blocks than the file.
inline void CheckNextLink(const TORXTableFileManager& manager, const TORXTableFileBuffer& block,
                          std::int32_t steps, TChainBound& bound) {
    const std::int32_t next = block.NextBlock();
    if (next > manager.GetBlockCount())
        manager.RaiseCorrupt(
            FormatEngineMessage("Invalid next %s pointer (%s)", {manager.GetBlockKindName(), Num(next)}));
    if (bound.Reached(steps))
        manager.RaiseCorrupt(
            FormatEngineMessage("Recursive next %s pointer (%s)", {manager.GetBlockKindName(), Num(next)}));
}

// A first block's total: not negative and no more than the file's blocks
// can hold at the continuation blocks' room.
inline void CheckTotal(const TORXTableFileManager& manager, const TORXTableFileBuffer& block, std::int32_t total,
                       std::int32_t nextHeaderSize) {
    // What one block's room holds needs no look at the file's size: the
    // first block itself is in the file.
    if (total >= 0 && total <= manager.GetBlockSize() - nextHeaderSize) return;
    const std::int64_t most =
        static_cast<std::int64_t>(AvailableBlocks(manager)) * (manager.GetBlockSize() - nextHeaderSize);
    if (total < 0 || total > most)
        manager.RaiseCorrupt(FormatEngineMessage("Invalid %s %s total size (%s)",
                                                 {manager.GetBlockKindName(), Num(block.BlockNumber()), Num(total)}));
}

inline void CheckUsed(const TORXTableFileManager& manager, const TORXTableFileBuffer& block, std::int32_t used,
                      std::int32_t room) {
    if (used < 0 || used > room)
        manager.RaiseCorrupt(FormatEngineMessage("Invalid %s %s size (%s)",
                                                 {manager.GetBlockKindName(), Num(block.BlockNumber()), Num(used)}));
}

// Fills target (sized to total) from the chain whose first block `handle`
// holds pinned, following next links with read-ahead; `last` follows the
// block read last. False when a read was restarted (the caller starts
// again). Raises 601 on a damaged chain; wrongType raises for a continuation
// of another type.
template <class Block, class WrongType>
bool ReadChain(TORXTableFileManager& manager, TORXBlockHandle& handle, TORXMemoryStream& target,
               std::int32_t total, std::int32_t nextHeaderSize, std::int32_t& last, WrongType wrongType) {
    auto* block = static_cast<Block*>(handle.Get());
    std::int32_t filled = 0;
    std::int32_t steps = 1;
    TChainBound bound(manager);
    while (filled < total) {
        CheckUsed(manager, *block, block->UsedBytes(), block->DataRoom());
        const std::int32_t n = std::min(block->UsedBytes(), total - filled);
        if (n > 0) std::memcpy(target.Memory() + filled, block->Data(), static_cast<size_t>(n));
        filled += n;
        if (filled >= total || block->NextBlock() < 1) break;
        CheckNextLink(manager, *block, steps, bound);
        bool restart = false;
        TORXBlockHandle next(manager.GetBuffer(
            block->NextBlock(), true, restart,
            ReadAheadFor(total - filled, manager.GetBlockSize() - nextHeaderSize, manager.GetReadAheadCount()),
            kReadForward));
        if (restart) return false;
        block = static_cast<Block*>(next.Get());
        last = block->BlockNumber();
        if (block->BlockType() != 0) wrongType();
        handle = std::move(next);
        ++steps;
    }
    if (filled < total)
        manager.RaiseCorrupt(
            FormatEngineMessage("Cannot find %s during retrieval from cache", {manager.GetBlockKindName()}));
    return true;
}

// Writes the whole source into the chain whose first block `handle` holds
// (its type, total and version already set): each block takes what fits,
// existing continuation blocks are reused (they must have type 0, else
// wrongType raises) and new ones allocated. Left-over blocks stay linked.
// On failure the changed blocks stay dirty and the caller cancels.
template <class Block, class WrongType>
void WriteChain(TORXTableFileManager& manager, TORXBlockHandle& handle, const TORXMemoryStream& source,
                std::int32_t nextHeaderSize, WrongType wrongType) {
    const std::int32_t size = source.Size();
    auto* block = static_cast<Block*>(handle.Get());
    std::int32_t written = 0;
    std::int32_t steps = 1;
    TChainBound bound(manager);
    for (;;) {
        const std::int32_t n = std::min(block->DataRoom(), size - written);
        if (n > 0) std::memcpy(block->Data(), source.Memory() + written, static_cast<size_t>(n));
        block->SetUsedBytes(n);
        block->MarkDirty();
        written += n;
        if (written >= size) return;
        TORXBlockHandle next;
        if (block->NextBlock() < 1) {
            next = TORXBlockHandle(manager.AllocateBlock());
            static_cast<Block*>(next.Get())->SetBlockType(0);
            block->SetNextBlock(next->BlockNumber());
        } else {
            CheckNextLink(manager, *block, steps, bound);
            bool restart = false;
            next = TORXBlockHandle(manager.GetBuffer(
                block->NextBlock(), true, restart,
                ReadAheadFor(size - written, manager.GetBlockSize() - nextHeaderSize, manager.GetReadAheadCount()),
                kReadForward));
            if (restart)
                manager.RaiseCorrupt(
                    FormatEngineMessage("Cannot find %s during retrieval from cache", {manager.GetBlockKindName()}));
            if (static_cast<Block*>(next.Get())->BlockType() != 0) wrongType();
        }
        block = static_cast<Block*>(next.Get());
        handle = std::move(next);
        ++steps;
    }
}

inline std::int32_t Percent(std::int64_t part, std::int64_t whole) {
    return whole > 0 ? static_cast<std::int32_t>((part * 100 + whole / 2) / whole) : 100;
}

// Walks every chain: each block not yet visited, in block order, starts one.
// Findings are logged; with repair they are corrected in the blocks (marked
// dirty). checkTotals adds the published-updates check of a record's total
// against the used bytes of its blocks. False when progress was cancelled.
template <class Block>
bool VerifyChains(TORXTableFileManager& manager, bool repair, bool& found, bool checkTotals) {
    const std::int32_t count = manager.GetBlockCount();
    const std::string name = manager.GetBlockKindName();
    // A set, not a bitmap sized by the header's count: a damaged header
    // allocates nothing.
    std::unordered_set<std::int32_t> visited;
    auto report = [&](const std::string& message) {
        manager.ReportVerifyError(message, repair);
        found = true;
    };
    for (std::int32_t start = 1; start <= count; ++start) {
        if (visited.count(start) != 0) continue;
        std::int32_t current = start;
        std::int64_t sum = 0;
        std::int32_t blocks = 0;
        while (current > 0) {
            visited.insert(current);
            TORXBlockHandle handle(manager.GetBlock(current, true));
            auto* block = static_cast<Block*>(handle.Get());
            std::int32_t next = block->NextBlock();
            if (next < 0 || next > count) {
                report(FormatEngineMessage("Invalid next %s pointer (%s)", {name, Num(next)}));
                if (repair) block->SetNextBlock(0);
                next = 0;
            }
            const std::uint8_t expected = current == start ? 1 : 0;
            if (block->BlockType() != expected) {
                report(FormatEngineMessage("Invalid %s %s type (%s)",
                                           {name, Num(current), Num(block->BlockType())}));
                if (repair) block->SetBlockType(expected);
            }
            if (block->UsedBytes() < 0 || block->UsedBytes() > block->DataRoom()) {
                report(FormatEngineMessage("Invalid %s %s size (%s)", {name, Num(current), Num(block->UsedBytes())}));
                if (repair) block->SetUsedBytes(std::clamp(block->UsedBytes(), 0, block->DataRoom()));
            }
            sum += std::clamp(block->UsedBytes(), 0, block->DataRoom());
            ++blocks;
            if (next > 0 && visited.count(next) != 0) {
                report(FormatEngineMessage("Recursive next %s pointer (%s)", {name, Num(next)}));
                if (repair) block->SetNextBlock(0);
                next = 0;
            }
            current = next;
        }
        if (checkTotals && blocks > 1) {
            TORXBlockHandle first(manager.GetBlock(start, false));
            auto* block = static_cast<Block*>(first.Get());
            if (block->TotalLength() != sum) {
                report(FormatEngineMessage("Invalid %s %s total size (%s)",
                                           {name, Num(start), Num(block->TotalLength())}));
                if (repair) block->SetTotalLength(static_cast<std::int32_t>(sum));
            }
        }
        if (!manager.Owner().UpdateProgress(Percent(start, count))) return false;
    }
    return true;
}

}  // namespace halvo::chainfile
