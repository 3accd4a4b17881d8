// The fields of a chain block: read, written, copied and compared in one
// place for the BLOB and the published-updates files.
#include "orxchainblock.h"

namespace halvo {

std::int32_t TORXChainBlock::GetBlockHeaderSize() const {
    if (type_ != kTypeFirst) return kNextHeaderSize;
    return versioned_ ? kNextHeaderSize + 8 : kNextHeaderSize + 4;
}

// Follows the current type: with 4096-byte blocks a versioned first block has 4096 - 17 = 4079
// bytes of room and a continuation 4087, so the type must be set before the room is asked for.
std::int32_t TORXChainBlock::DataRoom() const { return Manager().GetBlockSize() - GetBlockHeaderSize(); }

void TORXChainBlock::Assign(const TORXTableFileBuffer& other) {
    TORXTableFileBuffer::Assign(other);
    // The base part is already copied here; the header fields follow only from a block of the same
    // layout, otherwise they keep their values.
    if (const auto* b = dynamic_cast<const TORXChainBlock*>(&other); b && b->versioned_ == versioned_) {
        type_ = b->type_;
        version_ = b->version_;
        total_ = b->total_;
        used_ = b->used_;
    }
}

bool TORXChainBlock::SameBlock(const TORXTableFileBuffer& other) const {
    const auto* b = dynamic_cast<const TORXChainBlock*>(&other);
    return TORXTableFileBuffer::SameBlock(other) && b && b->versioned_ == versioned_ && b->type_ == type_ &&
           b->version_ == version_ && b->total_ == total_ && b->used_ == used_;
}

void TORXChainBlock::WriteFields() {
    TORXTableFileBuffer::WriteFields();
    // The type goes before the fields it governs, because ReadFields needs it to know whether
    // version and total follow.
    Bytes().WriteByte(type_);
    if (type_ == kTypeFirst) {
        if (versioned_) Bytes().WriteInt32(version_);
        Bytes().WriteInt32(total_);
    }
    Bytes().WriteInt32(used_);
}

void TORXChainBlock::ReadFields() {
    TORXTableFileBuffer::ReadFields();
    type_ = Bytes().ReadByte();
    // A continuation stores neither field, so both are cleared first; a reused buffer would
    // otherwise keep those of the block read before.
    version_ = 0;
    total_ = 0;
    if (type_ == kTypeFirst) {
        if (versioned_) version_ = Bytes().ReadInt32();
        total_ = Bytes().ReadInt32();
    }
    used_ = Bytes().ReadInt32();
}

void TORXChainBlock::Reset() {
    TORXTableFileBuffer::Reset();
    type_ = kTypeFirst;
    version_ = 0;
    total_ = 0;
    used_ = 0;
}

// A change of type also moves Data(), so it belongs before any data is placed.
void TORXChainBlock::SetBlockType(std::uint8_t type) { SetField(type_, type); }
void TORXChainBlock::SetVersion(std::int32_t version) { SetField(version_, version); }
void TORXChainBlock::SetTotalLength(std::int32_t total) { SetField(total_, total); }
void TORXChainBlock::SetUsedBytes(std::int32_t used) { SetField(used_, used); }

}  // namespace halvo
