// The BLOB file: reading and rewriting value chains in place, and
// verification of the chains (the block fields are in orxchainblock.cpp).
#include "orxblobfile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "orxconfig_settings.h"
#include "orxerror.h"
#include "orxtablefile_chain.h"

namespace halvo {

using namespace blobfile;

// ---------------------------------------------------------------------------
// Manager

TORXBlobManager::TORXBlobManager(TORXTableFilesOwner& owner, std::int32_t blockSize, std::int32_t maxBufferSize)
    : TORXTableFileManager(owner), blockSize_(blockSize), maxBufferSize_(maxBufferSize) {
    // A block must hold a first block's header and at least one data byte.
    if (blockSize_ <= kFirstHeaderSize) throw std::invalid_argument("BLOB block size too small");
}

// Closing happens here rather than in the base destructor, where this class's overrides can no
// longer be reached. An exception leaving a destructor would end the program.
TORXBlobManager::~TORXBlobManager() {
    try {
        Close();
    } catch (const EORXException&) {
        // The journal or the WIP flag describes what the failed write left.
    }
}

std::string TORXBlobManager::GetFileExtension() const { return Owner().Settings().TableBlobExtension(); }

std::int32_t TORXBlobManager::GetDataOffset() const {
    return tablefile::DataOffsetOf(tablefile::tfkBlob, Owner().IsSystem());
}

std::unique_ptr<TORXTableFileBuffer> TORXBlobManager::CreateBuffer() { return std::make_unique<TORXBlobBlock>(*this); }

// With 512-byte blocks, a 32,768-byte buffer makes 64 blocks, so the minimum of 128 applies;
// 131,072 bytes give 256.
std::int32_t TORXBlobManager::GetCacheCapacity() const {
    return std::max(kMinCacheBlocks, maxBufferSize_ / blockSize_);
}

TORXBlobBlock* TORXBlobManager::ReadBlobBlock(std::int32_t block, bool readAhead, bool& restart,
                                              std::int32_t count) {
    return static_cast<TORXBlobBlock*>(
        GetBuffer(block, readAhead, restart, count, readAhead ? kReadForward : kReadNone));
}

void TORXBlobManager::RaiseWrongType() const { RaiseCorrupt("Invalid BLOB block type found"); }

// Each attempt reads the whole value from its first block; when another writer's change calls for
// a restart, the attempt is thrown away and begun again, up to a fixed limit.
void TORXBlobManager::ReadValue(std::int32_t rowVersion, std::int32_t firstBlock, TORXMemoryStream& target) {
    for (std::int32_t attempt = 0;; ++attempt) {
        if (attempt > chainfile::kMaxRestarts)
            RaiseCorrupt(FormatEngineMessage("Cannot find %s during retrieval from cache", {GetBlockKindName()}));
        // An abandoned attempt may have left part of the value in the stream.
        target.EmptyStream();
        if (firstBlock < 1 || firstBlock > GetBlockCount()) return;
        bool restart = false;
        TORXBlockHandle handle(ReadBlobBlock(firstBlock, false, restart, 0));
        if (restart) continue;
        auto* block = static_cast<TORXBlobBlock*>(handle.Get());
        if (block->BlockType() != kTypeFirst) RaiseWrongType();
        // The chain was taken over by another row: asked for version 8 and finding 9, the read
        // ends with an empty stream, not an error.
        if (block->RowVersion() != rowVersion) return;
        const std::int32_t total = block->TotalLength();
        // The length comes from the file, so it is checked before the stream is sized by it.
        chainfile::CheckTotal(*this, *block, total, kNextHeaderSize);
        target.SetStreamSize(total);
        std::int32_t last = firstBlock;
        // False means a restart, not damage; damage raises.
        if (!chainfile::ReadChain<TORXBlobBlock>(*this, handle, target, total, kNextHeaderSize, last,
                                                 [this] { RaiseWrongType(); }))
            continue;
        target.Seek(0, 0);
        return;
    }
}

// Writes the value over the chain at firstBlock, or starts a new chain and hands its number back
// for the caller to store in the row. The link to the next block is not reset here, so blocks of a
// longer earlier value remain available.
void TORXBlobManager::WriteValue(std::int32_t rowVersion, std::int32_t& firstBlock, TORXMemoryStream& source) {
    const std::int32_t size = source.Size();
    TORXBlockHandle handle;
    if (firstBlock < 1) {
        handle = TORXBlockHandle(AllocateBlock());
        firstBlock = handle->BlockNumber();
    } else {
        // A number past the end of the file is an error here, although ReadValue treats it as an
        // absent value: writing needs a real block.
        if (firstBlock > GetBlockCount())
            RaiseCorrupt(FormatEngineMessage("Cannot find %s during retrieval from cache", {GetBlockKindName()}));
        handle = TORXBlockHandle(GetBlock(firstBlock, false));
        // Starting in a continuation block would overwrite the middle of some chain.
        if (static_cast<TORXBlobBlock*>(handle.Get())->BlockType() != kTypeFirst) RaiseWrongType();
    }
    auto* block = static_cast<TORXBlobBlock*>(handle.Get());
    // The type goes first because it decides where the used count lies: offset 13 in a first
    // block, 5 in a continuation. The count starts at 0 and WriteChain fills in the data.
    block->SetBlockType(kTypeFirst);
    block->SetRowVersion(rowVersion);
    block->SetTotalLength(size);
    block->SetUsedBytes(0);
    block->MarkDirty();
    chainfile::WriteChain<TORXBlobBlock>(*this, handle, source, kNextHeaderSize, [this] { RaiseWrongType(); });
}

bool TORXBlobManager::VerifyBlocks(bool repair, bool& found) {
    return chainfile::VerifyChains<TORXBlobBlock>(*this, repair, found, false);
}

}  // namespace halvo
