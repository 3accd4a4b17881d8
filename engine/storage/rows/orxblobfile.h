// The BLOB file of a table: large values kept outside the row as chains of
// fixed-size blocks. The first block of a chain carries the version of the
// row that owns the value and the value's length; a row stores only the
// first block's number.
//
// BLOB block layout (little-endian):
//
//   | Offset   | Size | Field                                               |
//   |----------|------|-----------------------------------------------------|
//   | 0        | 4    | next block (Int32): next of the chain, 0 at its end |
//   | 4        | 1    | block type: 1 first block, 0 continuation           |
//   | 5        | 4    | row version (Int32), first blocks only              |
//   | 9        | 4    | total length (Int32), first blocks only             |
//   | 13 or 5  | 4    | used bytes (Int32)                                  |
//   | 17 or 9  | ...  | data, at most block size - header bytes             |
//
// A chain may go on past its value's last block: blocks of an earlier,
// longer value stay linked and are used again when the value grows. Chains
// are never freed; a new row stored in a deleted row's block takes over its
// chains.
//
// Lengths and links come from the file: a used count above the block's room,
// a total outside what the file can hold, a link outside the file, or a
// chain longer than the file has blocks raise 601 before anything is read or
// allocated past them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orxchainblock.h"
#include "orxtablefile.h"

namespace halvo {

namespace blobfile {
constexpr std::int32_t kTypeOffset = 4;
constexpr std::int32_t kVersionOffset = 5;
constexpr std::int32_t kTotalOffset = 9;
constexpr std::int32_t kFirstUsedOffset = 13;
constexpr std::int32_t kNextUsedOffset = 5;
constexpr std::int32_t kFirstHeaderSize = 17;
constexpr std::int32_t kNextHeaderSize = 9;
constexpr std::uint8_t kTypeFirst = 1;
constexpr std::uint8_t kTypeNext = 0;
constexpr std::int32_t kDefaultBlockSize = 512;
constexpr std::int32_t kMinCacheBlocks = 128;
static_assert(kFirstUsedOffset + 4 == kFirstHeaderSize);
static_assert(kNextUsedOffset + 4 == kNextHeaderSize);
static_assert(kNextHeaderSize == TORXChainBlock::kNextHeaderSize);
static_assert(kFirstHeaderSize == TORXChainBlock::kNextHeaderSize + 8);
static_assert(kTypeFirst == TORXChainBlock::kTypeFirst && kTypeNext == TORXChainBlock::kTypeNext);
}  // namespace blobfile

class TORXBlobManager;

// A BLOB block: a chain block whose first block carries the owning row's
// version (orxchainblock.h).
class TORXBlobBlock : public TORXChainBlock {
public:
    explicit TORXBlobBlock(TORXTableFileManager& manager) : TORXChainBlock(manager, true) {}

    std::int32_t RowVersion() const { return Version(); }
    void SetRowVersion(std::int32_t version) { SetVersion(version); }
};

class TORXBlobManager : public TORXTableFileManager {
public:
    // blockSize: the table's BLOB block size; maxBufferSize: its maximum BLOB
    // buffer size (the cache holds the larger of 128 blocks and that).
    TORXBlobManager(TORXTableFilesOwner& owner, std::int32_t blockSize = blobfile::kDefaultBlockSize,
                    std::int32_t maxBufferSize = 32'768);
    // Closes the file (an exclusive file writes its header first); a failed
    // last write is left to the journal or the WIP flag.
    ~TORXBlobManager() override;

    tablefile::TORXTableFileKind Kind() const override { return tablefile::tfkBlob; }
    std::string GetFileExtension() const override;
    std::int32_t GetDataOffset() const override;
    std::int32_t GetHeaderSize() const override { return tablefile::kBlobHeaderSize; }
    std::string GetBlockKindName() const override { return "BLOB block"; }
    std::unique_ptr<TORXTableFileBuffer> CreateBuffer() override;
    std::int32_t GetCacheCapacity() const override;
    std::int32_t GetBlockSize() const override { return blockSize_; }
    bool VerifyBlocks(bool repair, bool& found) override;

    // The block, pinned and parsed; a restart (another writer changed the
    // table) comes back as null with restart set.
    TORXBlobBlock* ReadBlobBlock(std::int32_t block, bool readAhead, bool& restart, std::int32_t count);

    // Fills the stream with the value at firstBlock; empty when the value is
    // absent (no such block, or the chain now belongs to another row).
    // Raises 601 on a damaged chain; the stream is then undefined.
    void ReadValue(std::int32_t rowVersion, std::int32_t firstBlock, TORXMemoryStream& target);
    // Stores the whole stream as the value; a first block below 1 is
    // allocated and handed back. The chain is rewritten in place, left-over
    // blocks stay linked. On failure the changed blocks stay dirty and the
    // caller cancels the update.
    void WriteValue(std::int32_t rowVersion, std::int32_t& firstBlock, TORXMemoryStream& source);

private:
    void RaiseWrongType() const;

    std::int32_t blockSize_;
    std::int32_t maxBufferSize_;
};

}  // namespace halvo
