// The published-updates file of a published table: one record per change,
// appended in order as a run of consecutive blocks and read back in block
// order.
//
// Header: the common 54 bytes, then the last-publish timestamp (Int64) in
// the header buffer. Only the 56-byte header area reaches the file, so the
// file keeps the timestamp's two low bytes at offsets 54 and 55 and reads it
// back as 0 (the 8-byte read finds only 2 bytes left in the area). Stored
// files depend on this layout; the timestamp is kept in memory only.
//
// Block layout (little-endian):
//
//   | Offset  | Size | Field                                              |
//   |---------|------|----------------------------------------------------|
//   | 0       | 4    | next block (Int32): the record's next, 0 at its end|
//   | 4       | 1    | block type: 1 first block, 0 continuation          |
//   | 5       | 4    | total length (Int32), first blocks only            |
//   | 9 or 5  | 4    | used bytes (Int32)                                 |
//   | 13 or 9 | ...  | data, at most block size - header bytes            |
//
// Lengths and links are checked as in the BLOB file (orxtablefile_chain.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "orxchainblock.h"
#include "orxtablefile.h"

namespace halvo {

namespace publishfile {
constexpr std::int32_t kTimestampOffset = 54;  // Int64 in the buffer; 2 bytes on disk
constexpr std::int32_t kTypeOffset = 4;
constexpr std::int32_t kTotalOffset = 5;
constexpr std::int32_t kFirstUsedOffset = 9;
constexpr std::int32_t kNextUsedOffset = 5;
constexpr std::int32_t kFirstHeaderSize = 13;
constexpr std::int32_t kNextHeaderSize = 9;
constexpr std::uint8_t kTypeFirst = 1;
constexpr std::uint8_t kTypeNext = 0;
constexpr std::int32_t kDefaultBlockSize = 512;
constexpr std::int32_t kMinCacheBlocks = 128;
static_assert(kFirstUsedOffset + 4 == kFirstHeaderSize);
static_assert(kNextUsedOffset + 4 == kNextHeaderSize);
static_assert(kNextHeaderSize == TORXChainBlock::kNextHeaderSize);
static_assert(kFirstHeaderSize == TORXChainBlock::kNextHeaderSize + 4);
static_assert(kTypeFirst == TORXChainBlock::kTypeFirst && kTypeNext == TORXChainBlock::kTypeNext);
}  // namespace publishfile

// A published-updates block: a chain block without a row version
// (orxchainblock.h). The manager makes each block and its bytes in one
// allocation: every change logged inside a bracket takes a new block that
// stays cached until the bracket's flush.
class TORXPublishedUpdatesBlock final : public TORXChainBlock {
public:
    explicit TORXPublishedUpdatesBlock(TORXTableFileManager& manager) : TORXChainBlock(manager, false) {}

    // Both kinds of block come from and go back to the global operators;
    // the delete is unsized, since a block made by the manager is larger
    // than the class.
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* memory) { ::operator delete(memory); }

private:
    friend class TORXPublishedUpdatesManager;
    friend class TORXTableFileManager;
    struct TWithBytes {};
    TORXPublishedUpdatesBlock(TORXTableFileManager& manager, TWithBytes, std::uint8_t* bytes)
        : TORXChainBlock(manager, false, bytes) {}
};

class TORXPublishedUpdatesManager : public TORXTableFileManager {
public:
    TORXPublishedUpdatesManager(TORXTableFilesOwner& owner, std::int32_t blockSize = publishfile::kDefaultBlockSize,
                                std::int32_t maxBufferSize = 32'768);
    // Closes the file (an exclusive file writes its header first); a failed
    // last write is left to the journal or the WIP flag.
    ~TORXPublishedUpdatesManager() override;

    tablefile::TORXTableFileKind Kind() const override { return tablefile::tfkPublish; }
    std::string GetFileExtension() const override;
    std::int32_t GetDataOffset() const override;
    std::int32_t GetHeaderSize() const override { return tablefile::kPublishHeaderSize; }
    std::string GetBlockKindName() const override { return "published updates log block"; }
    std::unique_ptr<TORXTableFileBuffer> CreateBuffer() override;
    std::int32_t GetCacheCapacity() const override;
    std::int32_t GetBlockSize() const override { return blockSize_; }
    void InitHeader() override;
    // The common fields, then the timestamp, which raises the engine's last
    // unique timestamp (through the owner).
    void ParseHeader() override;
    void BuildHeader(bool bump, bool writeInProgress) override;
    void CopyHeaderState(const TORXTableFileManager& other) override;
    bool VerifyBlocks(bool repair, bool& found) override;

    std::int64_t LastTimestamp() const { return lastTimestamp_; }
    void SetLastTimestamp(std::int64_t timestamp);

    // Stores the stream's whole content as a new record. On failure the
    // blocks taken stay dirty and the caller cancels the update.
    void AppendRecord(TORXMemoryStream& source);
    // Fills the stream with the record starting at block and moves block to
    // the block after the record. A block above the block count gives an
    // empty stream (the end of the log) and leaves block as it is.
    void ReadRecord(std::int32_t& block, TORXMemoryStream& target);

private:
    TORXPublishedUpdatesBlock* ReadPublishBlock(std::int32_t block, bool readAhead, bool& restart,
                                                std::int32_t count);
    void RaiseWrongType() const;

    std::int32_t blockSize_;
    std::int32_t maxBufferSize_;
    std::int64_t lastTimestamp_ = 0;
};

}  // namespace halvo
