// The row file of a table: one row per fixed-size block in no particular
// order, the row and identity counters in the header, one-byte row locks
// beyond the largest possible row file, and verification of the row blocks.
//
// Row-file header (little-endian), after the common 54 bytes:
//
//   | Offset | Size      | Field                                          |
//   |--------|-----------|------------------------------------------------|
//   | 54     | 4         | row count (Int32): rows in use                 |
//   | 58     | 4         | last row ID (Int32)                            |
//   | 62     | 4         | last row version (Int32)                       |
//   | 66     | 1         | reserved byte, kept as read                    |
//   | 67     | 8         | last write time (Int64, engine milliseconds)   |
//   | 75     | 4 × cols  | last identity value per column (catalog order) |
//
// The header is 75 + 4 × columns rounded up to 8; block 1 starts at 16,384
// (1,024 for a System table); a block is one row of the table's row size.
//
// Row block:
//
//   | Offset | Size | Field                                                 |
//   |--------|------|-------------------------------------------------------|
//   | 0      | 4    | next block (Int32): free-list link when deleted, else 0|
//   | 4      | 1    | status: 0 in use, 1 deleted, 4 reused (until stored)  |
//   | 5      | 4    | row version (Int32)                                   |
//   | 9      | 4    | update counter (Int32)                                |
//   | 13     | 4    | reserved (Int32), kept as read                        |
//   | 17     | ...  | column values; "__RowID" is the Int32 at 18           |
//
// Counters advance by their step; after 2,147,483,647 comes the step itself.
// A deleted row keeps its bytes (and so its BLOB references) until a new row
// is stored in its block, which takes those references over.
//
// Row locks: the byte at MaxRowFileSize + row number of the row file, so
// every process that shares a database must use the same file manager limit
// (the large-file setting) for their row locks to meet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orxrow.h"
#include "orxstorage_eval.h"
#include "orxtablefile.h"

namespace halvo {

class TORXColumns;
class TORXRowsetManager;

namespace rowfile {
constexpr std::int32_t kRowCountOffset = 54;
constexpr std::int32_t kLastRowIdOffset = 58;
constexpr std::int32_t kLastVersionOffset = 62;
constexpr std::int32_t kReservedByteOffset = 66;
constexpr std::int32_t kLastWriteTimeOffset = 67;
constexpr std::int32_t kIdentityOffset = 75;
constexpr std::int32_t kStatusOffset = 4;
constexpr std::int32_t kVersionOffset = 5;
constexpr std::int32_t kUpdateCounterOffset = 9;
constexpr std::int32_t kReservedOffset = 13;
constexpr std::int32_t kRowHeaderSize = 17;
constexpr std::int32_t kRowIdOffset = 18;  // behind "__RowID"'s NULL flag at 17
constexpr std::uint8_t kStatusInUse = 0;
constexpr std::uint8_t kStatusDeleted = 1;
constexpr std::uint8_t kStatusReused = 4;
constexpr std::int32_t kMinCacheBlocks = 256;
static_assert(kIdentityOffset == tablefile::kCommonHeaderSize + 21);
static_assert(kReservedOffset + 4 == kRowHeaderSize);

// value + step, or step after 2,147,483,647 (and below the Int32 range).
std::int32_t Advance(std::int32_t value, std::int32_t step);
}  // namespace rowfile

class TORXRowsetRow : public TORXTableFileBuffer {
public:
    explicit TORXRowsetRow(TORXRowsetManager& manager);
    // Over bytes made with it in one allocation (the manager's CreateBuffer:
    // a statement that writes many rows makes a buffer for each).
    TORXRowsetRow(TORXRowsetManager& manager, std::uint8_t* memory);

    // Rows come from and go back to the global operators; the delete is
    // unsized, since a row made by the manager is larger than the class.
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* memory) { ::operator delete(memory); }

    std::int32_t GetBlockHeaderSize() const override { return rowfile::kRowHeaderSize; }
    void WriteFields() override;
    void ReadFields() override;
    // Version, update counter and reserved 0; status 4 when it was 1 (the
    // row's bytes are kept for its BLOB references), else 0 with zeroed
    // bytes.
    void Reset() override;
    void AssignRow(const TORXRowsetRow& other);
    bool SameRow(const TORXRowsetRow& other) const;

    std::uint8_t Status() const { return status_; }
    std::int32_t RowVersion() const { return version_; }
    std::int32_t UpdateCounter() const { return updateCounter_; }
    std::int32_t Reserved() const { return reserved_; }
    std::int32_t GetRowId() const;
    void SetRowId(std::int32_t id);
    void SetStatus(std::uint8_t status);
    void SetRowVersion(std::int32_t version);
    void SetUpdateCounter(std::int32_t counter);
    void BumpUpdateCounter();

private:
    // Raises 601 naming the file and block when the fields just read
    // cannot be a stored row's.
    void CheckFields() const;

    std::uint8_t status_ = rowfile::kStatusInUse;
    std::int32_t version_ = 0;
    std::int32_t updateCounter_ = 0;
    std::int32_t reserved_ = 0;
};

// Row values over the bytes of a row block.
class TORXRowsetRowValues : public TORXRowValues {
public:
    TORXRowsetRowValues(TORXRowsetManager& manager, TORXColumns& columns);

    void BindRow(TORXRowsetRow* row);
    TORXRowsetRow* BoundRow() const { return row_; }

    // Through the table (the owner), with the bound row's version.
    void ReadBlob(std::int32_t firstBlock, TORXMemoryStream& target, bool compressed) override;
    void WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                   std::int32_t compressionLevel, TORXMemoryStream& source) override;
    // Through the owner's storage evaluator with these values as the row.
    void EvaluateComputed(TORXExprToken& token) override;

private:
    TORXRowsetManager& manager_;
    TORXRowsetRow* row_ = nullptr;
};

class TORXRowsetManager : public TORXTableFileManager {
public:
    // columns: the table's column list, laid out; it must outlive the manager.
    TORXRowsetManager(TORXTableFilesOwner& owner, TORXColumns& columns, std::int32_t maxRowBufferSize = 32'768);
    // Closes the file (an exclusive file writes its header first); a failed
    // last write is left to the journal or the WIP flag.
    ~TORXRowsetManager() override;

    tablefile::TORXTableFileKind Kind() const override { return tablefile::tfkRows; }
    std::string GetFileExtension() const override;
    std::int32_t GetDataOffset() const override;
    std::int32_t GetHeaderSize() const override;
    std::string GetBlockKindName() const override { return "row"; }
    std::unique_ptr<TORXTableFileBuffer> CreateBuffer() override;
    std::int32_t GetCacheCapacity() const override;
    std::int32_t GetBlockSize() const override;
    void InitHeader() override;
    void ParseHeader() override;
    void BuildHeader(bool bump, bool writeInProgress) override;
    void CopyHeaderState(const TORXTableFileManager& other) override;
    bool VerifyBlocks(bool repair, bool& found) override;
    // The common reset, keeping the last row version.
    void Reset() override;

    TORXColumns& Columns() const { return columns_; }
    std::int32_t ColumnCount() const { return static_cast<std::int32_t>(identity_.size()); }

    // --- blocks ---
    TORXRowsetRow* NewRow() { return static_cast<TORXRowsetRow*>(NewBlock()); }
    // AllocateBlock for a row: a block from the free list comes back with
    // status 4 and its old bytes; an appended block with status 0 and zeroed
    // bytes, whatever buffer the cache recycled for it (row file W2 in the README).
    TORXRowsetRow* AllocateRow();
    // The pinned row block, or null with restart set.
    TORXRowsetRow* ReadRow(std::int32_t block, bool readAhead, bool& restart, std::int32_t count,
                           std::int32_t direction);

    // --- counters ---
    std::int32_t RowCount() const { return rowCount_; }
    std::int32_t LastRowId() const { return lastRowId_; }
    std::int32_t LastVersion() const { return lastVersion_; }
    std::uint8_t ReservedByte() const { return reservedByte_; }
    std::int64_t LastWriteTime() const { return lastWriteTime_; }
    std::int32_t IdentityValue(std::int32_t column) const { return identity_.at(static_cast<size_t>(column)); }
    // These three do not mark the header dirty.
    std::int32_t NextRowId();
    std::int32_t NextVersion();
    std::int32_t NextIdentityValue(std::int32_t column);
    void SetIdentityValue(std::int32_t column, std::int32_t value);
    void SetLastRowId(std::int32_t id);
    void SetLastVersion(std::int32_t version);
    void SetRowCount(std::int32_t count);
    void IncrementRowCount();
    void DecrementRowCount();
    void RaiseIdentityMaxima(const TORXRowValues& values);

    // What the stored values of an in-use row break that the row format
    // tells (a NOT NULL or primary-key column absent, a counted text or
    // bytes value longer than its column); empty when nothing. A read
    // raises it as 601, verification reports it.
    std::string StoredValueFinding(const TORXRowsetRow& row);

    // --- row locks (never wait) ---
    std::int64_t RowLockOffset(std::int32_t row) const;
    bool LockRow(std::int32_t row);
    bool UnlockRow(std::int32_t row);
    // The byte locks of count rows from first on: one range each way. The
    // unlock releases rows however they were locked (one by one or as
    // ranges), as long as this file holds every one of them.
    bool LockRows(std::int32_t first, std::int32_t count);
    bool UnlockRows(std::int32_t first, std::int32_t count);

private:
    // A stored column whose bytes a row read checks.
    struct StoredColumnCheck {
        std::int32_t column;    // position in the column list
        std::int32_t offset;    // of the presence byte in the block
        bool required;          // NOT NULL or in the primary key
        std::int32_t maxCount;  // a counted value's declared length, else -1
    };
    const std::vector<StoredColumnCheck>& StoredColumnChecks();

    TORXColumns& columns_;
    std::vector<StoredColumnCheck> storedChecks_;
    std::int32_t storedChecksRowSize_ = -1;  // the layout the checks were made for
    std::int32_t maxRowBufferSize_;
    std::int32_t rowCount_ = 0;
    std::int32_t lastRowId_ = 0;
    std::int32_t lastVersion_ = 0;
    std::uint8_t reservedByte_ = 0;
    std::int64_t lastWriteTime_ = 0;
    std::vector<std::int32_t> identity_;
};

}  // namespace halvo
