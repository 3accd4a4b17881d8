// The published-updates file: appending and reading records, the header's
// timestamp, and verification (the block fields are in orxchainblock.cpp).
#include "orxpublishfile.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "orxconfig_settings.h"
#include "orxerror.h"
#include "orxtablefile_chain.h"

namespace halvo {

using namespace publishfile;

TORXPublishedUpdatesManager::TORXPublishedUpdatesManager(TORXTableFilesOwner& owner, std::int32_t blockSize,
                                                         std::int32_t maxBufferSize)
    : TORXTableFileManager(owner), blockSize_(blockSize), maxBufferSize_(maxBufferSize) {
    if (blockSize_ <= kFirstHeaderSize) throw std::invalid_argument("publish block size too small");
}

TORXPublishedUpdatesManager::~TORXPublishedUpdatesManager() {
    try {
        Close();
    } catch (const EORXException&) {
        // The journal or the WIP flag describes what the failed write left.
    }
}

std::string TORXPublishedUpdatesManager::GetFileExtension() const {
    return Owner().Settings().TablePublishExtension();
}

std::int32_t TORXPublishedUpdatesManager::GetDataOffset() const {
    return tablefile::DataOffsetOf(tablefile::tfkPublish, Owner().IsSystem());
}

std::unique_ptr<TORXTableFileBuffer> TORXPublishedUpdatesManager::CreateBuffer() {
    return MakeBufferWithBytes<TORXPublishedUpdatesBlock>(*this, TORXPublishedUpdatesBlock::TWithBytes{});
}

std::int32_t TORXPublishedUpdatesManager::GetCacheCapacity() const {
    return std::max(kMinCacheBlocks, maxBufferSize_ / blockSize_);
}

void TORXPublishedUpdatesManager::InitHeader() {
    TORXTableFileManager::InitHeader();
    lastTimestamp_ = 0;
}

void TORXPublishedUpdatesManager::ParseHeader() {
    TORXTableFileManager::ParseHeader();
    // The header area ends 2 bytes into the Int64: the read finds too few
    // bytes and yields 0, as every file written so far expects.
    lastTimestamp_ = HeaderBuffer().ReadInt64();
    Owner().RaiseLastTimestamp(lastTimestamp_);
}

void TORXPublishedUpdatesManager::BuildHeader(bool bump, bool writeInProgress) {
    TORXTableFileManager::BuildHeader(bump, writeInProgress);
    // The buffer holds all 8 bytes; only the first 2 lie inside the 56-byte
    // area that is written to the file.
    HeaderBuffer().WriteInt64(lastTimestamp_);
    HeaderBuffer().SetStreamSize(GetHeaderSize());
}

void TORXPublishedUpdatesManager::CopyHeaderState(const TORXTableFileManager& other) {
    if (const auto* source = dynamic_cast<const TORXPublishedUpdatesManager*>(&other))
        lastTimestamp_ = source->lastTimestamp_;
    SetHeaderDirty();
}

void TORXPublishedUpdatesManager::SetLastTimestamp(std::int64_t timestamp) {
    if (lastTimestamp_ != timestamp) SetHeaderDirty();
    lastTimestamp_ = timestamp;
}

TORXPublishedUpdatesBlock* TORXPublishedUpdatesManager::ReadPublishBlock(std::int32_t block, bool readAhead,
                                                                         bool& restart, std::int32_t count) {
    return static_cast<TORXPublishedUpdatesBlock*>(
        GetBuffer(block, readAhead, restart, count, readAhead ? kReadForward : kReadNone));
}

void TORXPublishedUpdatesManager::RaiseWrongType() const {
    RaiseCorrupt("Invalid published updates log block type found");
}

void TORXPublishedUpdatesManager::AppendRecord(TORXMemoryStream& source) {
    const std::int32_t size = source.Size();
    TORXBlockHandle handle(AllocateBlock());
    auto* block = static_cast<TORXPublishedUpdatesBlock*>(handle.Get());
    block->SetBlockType(kTypeFirst);
    block->SetTotalLength(size);
    block->SetUsedBytes(0);
    block->MarkDirty();
    chainfile::WriteChain<TORXPublishedUpdatesBlock>(*this, handle, source, kNextHeaderSize,
                                                     [this] { RaiseWrongType(); });
}

void TORXPublishedUpdatesManager::ReadRecord(std::int32_t& blockNumber, TORXMemoryStream& target) {
    for (std::int32_t attempt = 0;; ++attempt) {
        if (attempt > chainfile::kMaxRestarts)
            RaiseCorrupt(FormatEngineMessage("Cannot find %s during retrieval from cache", {GetBlockKindName()}));
        // The target keeps its capacity from record to record: it is sized
        // to each record's total below.
        if (blockNumber > GetBlockCount()) {
            target.EmptyStream();
            return;
        }
        if (blockNumber < 1)
            RaiseCorrupt(FormatEngineMessage("Invalid %s number specified for retrieval from cache",
                                             {GetBlockKindName()}));
        const std::int32_t start = blockNumber;
        bool restart = false;
        // The log is read front to back: a miss reads the blocks after the
        // record's first one too, when they are all in the file already
        // (records appended in this bracket are in the cache alone).
        const bool ahead =
            BlockCounter() <= DiskBlockCounter() || start + GetReadAheadCount() <= DiskBlockCounter();
        TORXBlockHandle handle(ReadPublishBlock(start, ahead, restart, ahead ? GetReadAheadCount() : 0));
        if (restart) continue;
        auto* block = static_cast<TORXPublishedUpdatesBlock*>(handle.Get());
        std::int32_t last = start;
        // The block number moves past what was read, also when the record
        // turns out damaged.
        struct Advance {
            std::int32_t& number;
            std::int32_t& last;
            bool active = true;
            ~Advance() {
                if (active) number = last + 1;
            }
        } advance{blockNumber, last};
        if (block->BlockType() != kTypeFirst) RaiseWrongType();
        const std::int32_t total = block->TotalLength();
        chainfile::CheckTotal(*this, *block, total, kNextHeaderSize);
        target.SetStreamSize(total);
        if (!chainfile::ReadChain<TORXPublishedUpdatesBlock>(*this, handle, target, total, kNextHeaderSize, last,
                                                             [this] { RaiseWrongType(); })) {
            advance.active = false;
            blockNumber = start;
            continue;
        }
        target.Seek(0, 0);
        return;
    }
}

bool TORXPublishedUpdatesManager::VerifyBlocks(bool repair, bool& found) {
    return chainfile::VerifyChains<TORXPublishedUpdatesBlock>(*this, repair, found, true);
}

}  // namespace halvo
