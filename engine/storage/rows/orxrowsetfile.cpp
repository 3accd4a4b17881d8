// The row file: row block fields, the header's row and identity counters,
// row locks, row values bound to a block, and verification of the blocks.
#include "orxrowsetfile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "orxblobfile.h"
#include "orxconfig_column.h"
#include "orxconfig_settings.h"
#include "orxdatetime.h"
#include "orxerror.h"
#include "orxtablefile_chain.h"

namespace halvo {

using namespace rowfile;

std::int32_t rowfile::Advance(std::int32_t value, std::int32_t step) {
    // The sum is made in 64 bits because an Int32 overflow would be undefined, and it is tested
    // before narrowing. With step 10, 2,147,483,640 gives 2,147,483,650, which is out of range, so
    // the result is 10.
    const std::int64_t next = static_cast<std::int64_t>(value) + step;
    if (next > std::numeric_limits<std::int32_t>::max() || next < std::numeric_limits<std::int32_t>::min())
        return step;
    return static_cast<std::int32_t>(next);
}

// ---------------------------------------------------------------------------
// Row block

TORXRowsetRow::TORXRowsetRow(TORXRowsetManager& manager) : TORXTableFileBuffer(manager) {}

TORXRowsetRow::TORXRowsetRow(TORXRowsetManager& manager, std::uint8_t* memory) : TORXTableFileBuffer(manager, memory) {}

void TORXRowsetRow::WriteFields() {
    TORXTableFileBuffer::WriteFields();
    // Order and widths are the stored format: one byte and three Int32 values fill offsets 4 to
    // 16, up to kRowHeaderSize. ReadFields takes them in the same order, so a change here needs
    // the same change there.
    Bytes().WriteByte(status_);
    Bytes().WriteInt32(version_);
    Bytes().WriteInt32(updateCounter_);
    Bytes().WriteInt32(reserved_);
}

void TORXRowsetRow::ReadFields() {
    TORXTableFileBuffer::ReadFields();
    status_ = Bytes().ReadByte();
    version_ = Bytes().ReadInt32();
    updateCounter_ = Bytes().ReadInt32();
    reserved_ = Bytes().ReadInt32();
    if (!Manager().Verifying()) CheckFields();
}

void TORXRowsetRow::CheckFields() const {
    // What the block's own format lets a read check: a known status, and a
    // stored row's version and row ID, which every stored row has (a zeroed
    // block has neither). Verification reads past this and reports it.
    std::string what;
    // The first finding wins, and the text carries the bad number, such as "version (0)". Statuses
    // 1 and 4 pass on the status alone: a deleted or reused block is not held to the version, ID
    // and value rules of a stored row.
    if (status_ != kStatusInUse && status_ != kStatusDeleted && status_ != kStatusReused)
        what = "status (" + std::to_string(status_) + ")";
    else if (status_ == kStatusInUse && version_ < 1)
        what = "version (" + std::to_string(version_) + ")";
    else if (status_ == kStatusInUse &&
             (Bytes().Size() < kRowIdOffset + 4 || Bytes().Memory()[kRowIdOffset - 1] != 1 || GetRowId() < 1))
        what = "ID (" + std::to_string(GetRowId()) + ")";
    // Column values are looked at last, once status, version and row ID have passed. The cast
    // holds because both constructors take a TORXRowsetManager.
    if (what.empty() && status_ == kStatusInUse)
        what = static_cast<TORXRowsetManager&>(Manager()).StoredValueFinding(*this);
    if (!what.empty()) Manager().RaiseBlockCorrupt(BlockNumber(), what);
}

void TORXRowsetRow::Reset() {
    // Taken before status_ is overwritten below. Status 1 leads to 4, but 4 is not 1, so a second
    // Reset on the same buffer goes through the else branch and ends with status 0 and without the
    // old bytes.
    const bool reused = status_ == kStatusDeleted;
    if (reused) {
        // The old row's bytes stay: the new row takes its BLOB references.
        std::vector<std::uint8_t> keep(Bytes().Memory(), Bytes().Memory() + Bytes().Size());
        // The base reset clears the bytes, hence the copy before it and the copy back after it.
        // The block must still have at least its earlier size at that point.
        TORXTableFileBuffer::Reset();
        std::memcpy(Bytes().Memory(), keep.data(), keep.size());
    } else {
        TORXTableFileBuffer::Reset();
    }
    status_ = reused ? kStatusReused : kStatusInUse;
    version_ = 0;
    updateCounter_ = 0;
    reserved_ = 0;
}

void TORXRowsetRow::AssignRow(const TORXRowsetRow& other) {
    TORXTableFileBuffer::Assign(other);
    status_ = other.status_;
    version_ = other.version_;
    updateCounter_ = other.updateCounter_;
    reserved_ = other.reserved_;
}

bool TORXRowsetRow::SameRow(const TORXRowsetRow& other) const {
    return SameBlock(other) && status_ == other.status_ && version_ == other.version_ &&
           updateCounter_ == other.updateCounter_ && reserved_ == other.reserved_;
}

std::int32_t TORXRowsetRow::GetRowId() const {
    std::int32_t id = 0;
    // A block too short for the ID yields 0, which CheckFields and VerifyBlocks both treat as
    // invalid. The copy goes through memcpy because offset 18 is not a multiple of 4.
    if (Bytes().Size() >= kRowIdOffset + 4) std::memcpy(&id, Bytes().Memory() + kRowIdOffset, 4);
    return id;
}

void TORXRowsetRow::SetRowId(std::int32_t id) {
    // The ID takes bytes 18 to 21, so a block under 22 bytes is left untouched, without an error.
    if (Bytes().Size() < kRowIdOffset + 4) return;
    // The presence byte at 17 goes with the ID: CheckFields refuses an in-use row whose byte there
    // is not 1, even when the ID itself is good.
    Bytes().Memory()[kRowIdOffset - 1] = 1;
    std::memcpy(Bytes().Memory() + kRowIdOffset, &id, 4);
    MarkDirty();
}

void TORXRowsetRow::SetStatus(std::uint8_t status) { SetField(status_, status); }
void TORXRowsetRow::SetRowVersion(std::int32_t version) { SetField(version_, version); }
void TORXRowsetRow::SetUpdateCounter(std::int32_t counter) { SetField(updateCounter_, counter); }
void TORXRowsetRow::BumpUpdateCounter() {
    // After 2,147,483,647 the counter goes on at 1, so it does not turn negative, which
    // VerifyBlocks would report.
    updateCounter_ = Advance(updateCounter_, 1);
    MarkDirty();
}

// ---------------------------------------------------------------------------
// Row values over a block

TORXRowsetRowValues::TORXRowsetRowValues(TORXRowsetManager& manager, TORXColumns& columns)
    : TORXRowValues(columns), manager_(manager) {}

void TORXRowsetRowValues::BindRow(TORXRowsetRow* row) {
    // The row is borrowed, not owned: its block has to stay in memory until another row or null is
    // bound. Null also takes the buffer away from the base class, so no stale bytes can be read
    // through it.
    row_ = row;
    SetRowBuffer(row ? &row->Bytes() : nullptr);
}

void TORXRowsetRowValues::ReadBlob(std::int32_t firstBlock, TORXMemoryStream& target, bool compressed) {
    // The version goes along with the first block to the BLOB read; without a bound row it is 0.
    manager_.Owner().ReadBlob(row_ ? row_->RowVersion() : 0, firstBlock, target, compressed);
}

void TORXRowsetRowValues::WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                                    std::int32_t compressionLevel, TORXMemoryStream& source) {
    // Unlike ReadBlob, this passes on the version given by the caller and does not look at the
    // bound row.
    manager_.Owner().WriteBlob(rowVersion, firstBlock, length, compressionLevel, source);
}

void TORXRowsetRowValues::EvaluateComputed(TORXExprToken& token) {
    TORXStorageEvaluator* evaluator = manager_.Owner().StorageEvaluator();
    if (evaluator == nullptr) throw std::logic_error("computed column without an evaluator");
    // Passing these values as the row lets the expression read its columns from the same block the
    // computed column belongs to.
    evaluator->EvaluateWithRow(token, *this);
}

// The owner's large values go to its BLOB file as they are.
void TORXTableFilesOwner::ReadBlob(std::int32_t rowVersion, std::int32_t firstBlock, TORXMemoryStream& target,
                                   bool) {
    TORXBlobManager* blobs = BlobFile();
    if (blobs == nullptr) throw std::logic_error("large value of a table without a BLOB file");
    blobs->ReadValue(rowVersion, firstBlock, target);
}

void TORXTableFilesOwner::WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                                    std::int32_t, TORXMemoryStream& source) {
    TORXBlobManager* blobs = BlobFile();
    if (blobs == nullptr) throw std::logic_error("large value of a table without a BLOB file");
    blobs->WriteValue(rowVersion, firstBlock, source);
    // The value is written uncompressed, so its length is the source's size. It is set after
    // WriteValue, so a throw there leaves the caller's length as it was.
    length = source.Size();
}

// ---------------------------------------------------------------------------
// Manager

TORXRowsetManager::TORXRowsetManager(TORXTableFilesOwner& owner, TORXColumns& columns,
                                     std::int32_t maxRowBufferSize)
    : TORXTableFileManager(owner),
      columns_(columns),
      maxRowBufferSize_(maxRowBufferSize),
      identity_(static_cast<size_t>(columns.Count()), 0) {
    // The smallest usable row is 22 bytes: the 17-byte block header, the presence byte of
    // "__RowID" and its Int32. This also keeps zero out of the division in GetCacheCapacity.
    if (columns_.RowSize() < kRowIdOffset + 4) throw std::invalid_argument("row size too small");
    // GetHeaderSize counts the entries of identity_, so the stream can be sized only after the
    // initializer list has set that vector's length.
    HeaderBuffer().SetStreamSize(GetHeaderSize());
}

TORXRowsetManager::~TORXRowsetManager() {
    try {
        // Closing has to happen here and not in the base destructor: by then the overrides of this
        // class, BuildHeader among them, would no longer be called.
        Close();
    } catch (const EORXException&) {
        // The journal or the WIP flag describes what the failed write left.
    }
}

std::string TORXRowsetManager::GetFileExtension() const { return Owner().Settings().TableExtension(); }

std::int32_t TORXRowsetManager::GetDataOffset() const {
    return tablefile::DataOffsetOf(tablefile::tfkRows, Owner().IsSystem());
}

std::int32_t TORXRowsetManager::GetHeaderSize() const {
    // With 3 columns the fields end at 75 + 12 = 87, so the header takes 88 bytes. Columns without
    // an identity count too, since identity_ has an entry for each column.
    return tablefile::RowHeaderSize(static_cast<std::int32_t>(identity_.size()));
}

std::unique_ptr<TORXTableFileBuffer> TORXRowsetManager::CreateBuffer() {
    // The static casts to TORXRowsetRow in ReadRow, AllocateRow and VerifyBlocks rest on this
    // being the buffer type made for the file.
    return MakeBufferWithBytes<TORXRowsetRow>(*this);
}

std::int32_t TORXRowsetManager::GetCacheCapacity() const {
    // The byte budget is turned into blocks, with a floor for wide rows. With the default 32,768
    // bytes, a 100-byte row gives 327 blocks, while a 200-byte row would give 163 and so gets 256.
    return std::max(kMinCacheBlocks, maxRowBufferSize_ / GetBlockSize());
}

std::int32_t TORXRowsetManager::GetBlockSize() const { return columns_.RowSize(); }

void TORXRowsetManager::InitHeader() {
    TORXTableFileManager::InitHeader();
    rowCount_ = 0;
    lastRowId_ = 0;
    lastVersion_ = 0;
    reservedByte_ = 0;
    lastWriteTime_ = CurrentTimestamp(false);
    for (std::int32_t i = 0; i < ColumnCount(); ++i) {
        const TORXColumn* column = columns_.Column(i);
        // The seed is stored as the last value given out, and NextIdentityValue advances before it
        // returns. A seed of 100 with increment 10 therefore gives 110 first.
        identity_[static_cast<size_t>(i)] = column->Identity() ? column->IdentitySeed() : 0;
    }
}

void TORXRowsetManager::BuildHeader(bool bump, bool writeInProgress) {
    TORXTableFileManager::BuildHeader(bump, writeInProgress);
    lastWriteTime_ = CurrentTimestamp(false);
    auto& h = HeaderBuffer();
    // Writing goes on where the common header stopped, at offset 54. ParseHeader reads the same
    // fields in the same order, and the identity values come last because their number depends on
    // the columns.
    h.WriteInt32(rowCount_);
    h.WriteInt32(lastRowId_);
    h.WriteInt32(lastVersion_);
    h.WriteByte(reservedByte_);
    h.WriteInt64(lastWriteTime_);
    for (std::int32_t value : identity_) h.WriteInt32(value);
}

void TORXRowsetManager::ParseHeader() {
    TORXTableFileManager::ParseHeader();
    auto& h = HeaderBuffer();
    h.Seek(0, kRowCountOffset);
    rowCount_ = h.ReadInt32();
    lastRowId_ = h.ReadInt32();
    lastVersion_ = h.ReadInt32();
    reservedByte_ = h.ReadByte();
    lastWriteTime_ = h.ReadInt64();
    // The number of values read comes from the column list given to the constructor, not from the
    // file, so that list must match the table the file was written for.
    for (auto& value : identity_) value = h.ReadInt32();
}

void TORXRowsetManager::CopyHeaderState(const TORXTableFileManager& other) {
    const auto* source = dynamic_cast<const TORXRowsetManager*>(&other);
    if (source != nullptr) {
        // Row count and last write time are not taken over: this file keeps its own. A source that
        // is not a row file gives nothing, yet the header is still marked dirty below.
        lastRowId_ = source->lastRowId_;
        lastVersion_ = source->lastVersion_;
        reservedByte_ = source->reservedByte_;
        for (std::int32_t i = 0; i < ColumnCount(); ++i) {
            const TORXColumn* column = columns_.Column(i);
            const std::int32_t from = column->AlterSourcePosition();
            // AlterSourcePosition maps a column to its place in the source. If column 4 here was
            // column 2 there, identity_[4] takes the source's entry 2. A new column, a restarted
            // identity or a column that is no identity on both sides keeps the value it has.
            if (from < 0 || from >= source->ColumnCount() || column->RestartIdentity() || !column->Identity())
                continue;
            if (!source->columns_.Column(from)->Identity()) continue;
            identity_[static_cast<size_t>(i)] = source->identity_[static_cast<size_t>(from)];
        }
    }
    SetHeaderDirty();
}

void TORXRowsetManager::Reset() {
    // InitHeader sets the last version to 0, so it is carried across the reset by hand. Rows
    // written afterwards continue the numbering instead of repeating versions already used.
    const std::int32_t keep = lastVersion_;
    TORXTableFileManager::Reset();
    lastVersion_ = keep;
}

TORXRowsetRow* TORXRowsetManager::ReadRow(std::int32_t block, bool readAhead, bool& restart, std::int32_t count,
                                          std::int32_t direction) {
    return static_cast<TORXRowsetRow*>(GetBuffer(block, readAhead, restart, count, direction));
}

TORXRowsetRow* TORXRowsetManager::AllocateRow() {
    // An appended block is reset twice (when the cache takes a buffer for it
    // and again here), so a recycled deleted row's status 4 becomes 0 with
    // zeroed bytes; only a block from the free list keeps status 4.
    return static_cast<TORXRowsetRow*>(AllocateBlock());
}

// The counter is stored and returned in one step, so the first row after InitHeader gets ID 1. The
// version counter below works the same way.
std::int32_t TORXRowsetManager::NextRowId() { return lastRowId_ = Advance(lastRowId_, 1); }
std::int32_t TORXRowsetManager::NextVersion() { return lastVersion_ = Advance(lastVersion_, 1); }

std::int32_t TORXRowsetManager::NextIdentityValue(std::int32_t column) {
    auto& value = identity_.at(static_cast<size_t>(column));
    // On overflow the value becomes the increment, not the seed. A column position outside the
    // list throws from at().
    return value = Advance(value, columns_.Column(column)->IdentityIncrement());
}

void TORXRowsetManager::SetIdentityValue(std::int32_t column, std::int32_t value) {
    identity_.at(static_cast<size_t>(column)) = value;
    SetHeaderDirty();
}

void TORXRowsetManager::SetLastRowId(std::int32_t id) {
    // The header is marked dirty only for a real change, so setting the same ID again causes no
    // header write by itself. SetLastVersion does likewise, while SetRowCount marks it each time.
    if (lastRowId_ != id) SetHeaderDirty();
    lastRowId_ = id;
}

void TORXRowsetManager::SetLastVersion(std::int32_t version) {
    if (lastVersion_ != version) SetHeaderDirty();
    lastVersion_ = version;
}

void TORXRowsetManager::SetRowCount(std::int32_t count) {
    rowCount_ = count;
    SetHeaderDirty();
}
void TORXRowsetManager::IncrementRowCount() { SetRowCount(AddToCounter(rowCount_, 1)); }
void TORXRowsetManager::DecrementRowCount() { SetRowCount(AddToCounter(rowCount_, -1)); }

void TORXRowsetManager::RaiseIdentityMaxima(const TORXRowValues& values) {
    // The identity columns the layout listed: a row written without one
    // looks at no column.
    const TORXSelectedColumns& identity = columns_.IdentityColumns();
    for (std::int32_t k = 0; k < identity.Count(); ++k) {
        const std::int32_t i = identity.Column(k)->ListIndex();
        // The position is checked against both this file's columns and the given values, since the
        // row may hold fewer values than the file has columns.
        if (i < 0 || i >= ColumnCount() || i >= values.GetCount() || !columns_.Column(i)->Identity()) continue;
        const TORXValue& value = *values.GetValue(i);
        if (value.GetNullFlag()) continue;
        const std::int32_t v = value.GetAsInteger();
        // The counter is raised and not lowered. If it stands at 40, a row with 50 moves it to 50
        // and, with increment 1, the next value is 51; a row with 30 changes nothing.
        if (v > identity_[static_cast<size_t>(i)]) SetIdentityValue(i, v);
    }
}

std::int64_t TORXRowsetManager::RowLockOffset(std::int32_t row) const {
    return Owner().FileManager().MaxRowFileSize() + row;
}

bool TORXRowsetManager::LockRow(std::int32_t row) {
    // False means either that the lock was refused or that no file is open; the two are not told
    // apart.
    return Stream() != nullptr && Stream()->SetRangeLock(true, RowLockOffset(row), 1);
}

bool TORXRowsetManager::UnlockRow(std::int32_t row) {
    return Stream() != nullptr && Stream()->SetRangeLock(false, RowLockOffset(row), 1);
}

bool TORXRowsetManager::LockRows(std::int32_t first, std::int32_t count) {
    // LockRows(5, 3) takes the same three bytes as LockRow on 5, 6 and 7, so range locks and
    // single locks of the same rows conflict with each other. A count below 1 returns false.
    return Stream() != nullptr && count >= 1 && Stream()->SetRangeLock(true, RowLockOffset(first), count);
}

bool TORXRowsetManager::UnlockRows(std::int32_t first, std::int32_t count) {
    return Stream() != nullptr && count >= 1 && Stream()->UnlockSpan(RowLockOffset(first), count);
}

// ---------------------------------------------------------------------------
// Stored values

const std::vector<TORXRowsetManager::StoredColumnCheck>& TORXRowsetManager::StoredColumnChecks() {
    // The checks are worked out once per layout, since a row read asks for them each time. The
    // initial -1 matches no row size, so the first call builds the list.
    if (storedChecksRowSize_ == columns_.RowSize()) return storedChecks_;
    storedChecks_.clear();
    // A stored table's constraints hold for every row it stores; the rows of
    // a query's result may hold NULL where a source column may not.
    const TORXTableDefinition* table = columns_.Table();
    const bool constrained = table != nullptr && table->IsBaseTable();
    for (std::int32_t i = 0; i < columns_.Count(); ++i) {
        const TORXColumn* column = columns_.Column(i);
        // A column's offset is that of its presence byte, so the test leaves out "__RowID" at 17,
        // which CheckFields covers itself.
        if (column->Computed() || column->RowOffset() < kRowIdOffset) continue;
        bool inPrimaryKey = false, inUniqueKey = false;
        if (constrained) table->GetKeyFlags(*column, inPrimaryKey, inUniqueKey);
        // Counted values hold a 16-bit count behind the presence byte. Fixed text and GUID columns
        // are left out and get -1 as maximum, which turns off the length check.
        const bool counted = (column->DataType() == dtChar || column->DataType() == dtBytes) &&
                             column->SubType() != stFixed && column->SubType() != stGUID;
        const bool required = constrained && (column->NotNull() || inPrimaryKey);
        if (required || counted)
            storedChecks_.push_back({i, column->RowOffset(), required, counted ? column->Length() : -1});
    }
    // Set last, so that an exception while the list is being built leaves the old size here and
    // the next call starts over.
    storedChecksRowSize_ = columns_.RowSize();
    return storedChecks_;
}

std::string TORXRowsetManager::StoredValueFinding(const TORXRowsetRow& row) {
    const std::uint8_t* bytes = row.Bytes().Memory();
    const std::int32_t size = row.Bytes().Size();
    for (const StoredColumnCheck& c : StoredColumnChecks()) {
        // A counted value needs three bytes, presence and count; others need one. A column that
        // would reach past the block is skipped, so nothing beyond the buffer is read.
        if (c.offset + (c.maxCount >= 0 ? 3 : 1) > size) continue;
        const std::uint8_t presence = bytes[c.offset];
        std::string what;
        if (presence == 0 && c.required) {
            what = "(NULL)";
        } else if (presence != 0 && c.maxCount >= 0) {
            std::uint16_t count = 0;
            std::memcpy(&count, bytes + c.offset + 1, sizeof count);
            // For a column of length 20, a stored count of 25 gives "length (25)". A NULL in a
            // column that is not required passes both tests.
            if (count > c.maxCount) what = "length (" + std::to_string(count) + ")";
        }
        if (!what.empty()) return "column " + columns_.Column(c.column)->Name() + " " + what;
    }
    return {};
}

// ---------------------------------------------------------------------------
// Verification

bool TORXRowsetManager::VerifyBlocks(bool repair, bool& found) {
    using chainfile::Num;
    // Verification runs in three steps: walk the free list, read all blocks while gathering
    // totals, then compare the header counters with those totals.
    const std::int32_t count = GetBlockCount();
    const std::string name = GetBlockKindName();
    auto report = [&](const std::string& message) {
        ReportVerifyError(message, repair);
        // The flag is set and not cleared in this method, so the caller has to start it at false.
        found = true;
    };

    // Free-list pass: every link is followed once; any finding ends the walk.
    bool rebuild = false;
    std::unordered_set<std::int32_t> visited;
    for (std::int32_t current = GetNextFreeBlock(); current > 0 && current <= count;) {
        TORXBlockHandle handle(GetBlock(current, true));
        auto* row = static_cast<TORXRowsetRow*>(handle.Get());
        // Added before the link is tested, so a block linking to itself is caught too. For 5 to 9
        // to 5, the walk stops at 9 because 5 was visited, and the loop cannot run forever.
        visited.insert(current);
        std::int32_t next = row->NextBlock();
        std::string finding;
        if (row->Status() != kStatusDeleted)
            finding = FormatEngineMessage("Invalid next free %s pointer (%s)", {name, Num(current)});
        else if (next < 0 || next > BlockCounter())
            finding = FormatEngineMessage("Invalid next free %s pointer (%s)", {name, Num(next)});
        else if (next > 0 && next <= count && visited.count(next) != 0)
            finding = FormatEngineMessage("Recursive next %s pointer (%s)", {name, Num(next)});
        if (!finding.empty()) {
            report(finding);
            if (repair) {
                // Cutting the link at the bad block also spares an in-use row a second report
                // about its next pointer in the block pass.
                row->SetNextBlock(0);
                rebuild = true;
            }
            next = 0;
        }
        current = next;
    }
    // The list is emptied first; the block pass then hands each deleted block to FreeBlock,
    // including those behind the cut link that the walk did not reach.
    if (rebuild) SetFreeListHead(0);

    // Block pass.
    TORXRowsetRowValues values(*this, columns_);
    std::unordered_set<std::int32_t> ids;
    std::int32_t rows = 0;
    std::int32_t largestId = 0;
    std::int32_t largestVersion = 0;
    // The 64-bit minimum stands for "no value seen". An Int32 minimum would not do, because a
    // column may really hold that value.
    std::vector<std::int64_t> largestIdentity(identity_.size(), std::numeric_limits<std::int64_t>::min());
    for (std::int32_t block = 1; block <= count; ++block) {
        TORXBlockHandle handle(GetBlock(block, true));
        auto* row = static_cast<TORXRowsetRow*>(handle.Get());
        if (row->Status() != kStatusDeleted) {
            values.BindRow(row);
            if (row->NextBlock() != 0) {
                report(FormatEngineMessage("Invalid next %s pointer (%s)", {name, Num(row->NextBlock())}));
                if (repair) row->SetNextBlock(0);
            }
            if (row->RowVersion() < 0) {
                report(FormatEngineMessage("Invalid %s %s version (%s)", {name, Num(block), Num(row->RowVersion())}));
                if (repair) row->SetRowVersion(NextVersion());
            }
            if (row->UpdateCounter() < 0) {
                report(FormatEngineMessage("Invalid %s %s update counter (%s)",
                                           {name, Num(block), Num(row->UpdateCounter())}));
                if (repair) row->SetUpdateCounter(1);
            }
            std::int32_t id = row->GetRowId();
            // The first block with an ID keeps it. If blocks 3 and 7 both hold 12, block 7 is
            // reported, and repair gives it a new ID.
            if (id <= 0 || ids.count(id) != 0) {
                report(FormatEngineMessage("Invalid %s %s ID (%s)", {name, Num(block), Num(id)}));
                if (repair) {
                    id = NextRowId();
                    row->SetRowId(id);
                }
            }
            ids.insert(id);
            // Reported in both modes but not repaired: the row keeps its values and still counts
            // in the totals.
            if (const std::string finding = StoredValueFinding(*row); !finding.empty())
                report(FormatEngineMessage("Invalid %s %s %s", {name, Num(block), finding}));
            ++rows;
            largestId = std::max(largestId, id);
            for (std::int32_t i = 0; i < ColumnCount(); ++i) {
                if (!columns_.Column(i)->Identity() || values[i].GetNullFlag()) continue;
                largestIdentity[static_cast<size_t>(i)] =
                    std::max<std::int64_t>(largestIdentity[static_cast<size_t>(i)], values[i].GetAsInteger());
            }
            // Unbound before the handle goes out of scope, so the values do not point into a block
            // that is no longer held.
            values.BindRow(nullptr);
        } else if (repair && rebuild) {
            FreeBlock(*row);
        }
        // Deleted blocks count here too, so the last version is not left below one still present
        // in the file.
        largestVersion = std::max(largestVersion, row->RowVersion());
        // A stop asked for by the owner ends the method before the header checks, as the totals
        // cover only part of the file by then.
        if (!Owner().UpdateProgress(chainfile::Percent(block, count))) return false;
    }

    if (rowCount_ != rows) {
        report(FormatEngineMessage("Invalid %s count (%s)", {name, Num(rowCount_)}));
        if (repair) SetRowCount(rows);
    }
    // A counter above the largest ID is normal, since deleted rows leave gaps; one below would
    // give an ID out twice. With 40 in the header and 57 found, repair sets 57 and the next row
    // gets 58.
    if (lastRowId_ < largestId) {
        report(FormatEngineMessage("Invalid last %s ID (%s)", {name, Num(lastRowId_)}));
        if (repair) SetLastRowId(largestId);
    }
    if (lastVersion_ < largestVersion) {
        report(FormatEngineMessage("Invalid last %s version (%s)", {name, Num(lastVersion_)}));
        if (repair) SetLastVersion(largestVersion);
    }
    for (std::int32_t i = 0; i < ColumnCount(); ++i) {
        const std::int64_t largest = largestIdentity[static_cast<size_t>(i)];
        // Columns without an identity, or with NULL in all rows, still have the starting minimum
        // and are skipped.
        if (largest == std::numeric_limits<std::int64_t>::min() || identity_[static_cast<size_t>(i)] >= largest)
            continue;
        report(FormatEngineMessage("Invalid last %s identity value (%s)",
                                   {name, Num(identity_[static_cast<size_t>(i)])}));
        if (repair) SetIdentityValue(i, static_cast<std::int32_t>(largest));
    }
    return true;
}

}  // namespace halvo
