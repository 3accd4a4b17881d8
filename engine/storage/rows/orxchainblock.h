// The block of a file whose values run through chains of blocks (BLOB values
// and published-updates records). Both kinds share one layout but for the
// row version that BLOB first blocks carry:
//
//   | Offset          | Size | Field                                         |
//   |-----------------|------|-----------------------------------------------|
//   | 0               | 4    | next block (Int32), 0 at the chain's end      |
//   | 4               | 1    | block type: 1 first block, 0 continuation     |
//   | 5               | 4    | row version (Int32), versioned first blocks   |
//   | 9 or 5          | 4    | total length (Int32), first blocks only       |
//   | 13, 9 or 5      | 4    | used bytes (Int32)                            |
//   | 17, 13 or 9     | ...  | data, at most block size - header bytes       |
#pragma once

#include <cstdint>

#include "orxtablefile.h"

namespace halvo {

class TORXChainBlock : public TORXTableFileBuffer {
public:
    static constexpr std::uint8_t kTypeFirst = 1;
    static constexpr std::uint8_t kTypeNext = 0;
    static constexpr std::int32_t kNextHeaderSize = 9;

    // versioned: first blocks carry the owning row's version (BLOB blocks).
    TORXChainBlock(TORXTableFileManager& manager, bool versioned)
        : TORXTableFileBuffer(manager), versioned_(versioned) {}
    // With bytes the caller owns (TORXTableFileBuffer's second constructor).
    TORXChainBlock(TORXTableFileManager& manager, bool versioned, std::uint8_t* memory)
        : TORXTableFileBuffer(manager, memory), versioned_(versioned) {}

    // 17 or 13 for a first block (with or without the version), else 9.
    std::int32_t GetBlockHeaderSize() const override;
    void Assign(const TORXTableFileBuffer& other) override;
    // Same block number and next block, and the same fields.
    bool SameBlock(const TORXTableFileBuffer& other) const override;
    void WriteFields() override;
    void ReadFields() override;
    // Type 1, version, total and used 0 (and zeroed bytes).
    void Reset() override;

    std::uint8_t BlockType() const { return type_; }
    std::int32_t TotalLength() const { return total_; }
    std::int32_t UsedBytes() const { return used_; }
    // Room for data behind the header.
    std::int32_t DataRoom() const;
    std::uint8_t* Data() { return Bytes().Memory() + GetBlockHeaderSize(); }
    const std::uint8_t* Data() const { return Bytes().Memory() + GetBlockHeaderSize(); }
    // Each setter marks the block dirty only when the value changes.
    void SetBlockType(std::uint8_t type);
    void SetTotalLength(std::int32_t total);
    void SetUsedBytes(std::int32_t used);

protected:
    // The row version of a versioned first block; 0 otherwise.
    std::int32_t Version() const { return version_; }
    void SetVersion(std::int32_t version);

private:
    bool versioned_;
    std::uint8_t type_ = kTypeFirst;
    std::int32_t version_ = 0;
    std::int32_t total_ = 0;
    std::int32_t used_ = 0;
};

}  // namespace halvo
