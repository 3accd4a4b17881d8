// Update records of a published table: the record written for every row
// change into the published-updates log, its copy into an update file's
// table section, and reading and applying records made by another copy of
// the database.
//
// Record (little-endian; a string is Int32 length + bytes):
//
//   | Part | Field                                                        |
//   |------|--------------------------------------------------------------|
//   | 1    | Int32 origin count N (at least 1)                            |
//   | 2    | N strings: the publish IDs of the copies the change passed   |
//   |      | through, the one where the record was written last           |
//   | 3    | Int32 operation: 1 insert, 2 update, 3 delete                |
//   | 4    | Int64 timestamp: the engine's next unique timestamp          |
//   | 5    | update and delete: key list (primary-key columns, as stored  |
//   |      | before the change)                                           |
//   | 6    | insert and update: column list                               |
//
// A list is Int32 count C and C entries: string column name, Int32 data
// type, Int32 subtype, the value's stream form (a null flag byte, then for
// types 1 to 3 an Int32 length and the bytes, else the type's fixed width).
// Hidden columns (the row ID) never appear. BY COLUMN (publish option 0)
// writes the columns marked modified in the written row, BY ROW (1) every
// column. In the log each record is compressed on its own when the table's
// publish compression is above 0; in an update file's section each record
// is Int32 length L + L bytes, compressed at the file's level when above 0.
//
// Records are outside input once they leave the log: every count, length
// and type code is checked against the bytes that remain before it drives
// an allocation, a loop or a skip, and a bad one raises 1305 "Error
// reading the table t from the update file". A record inflates in bounded
// steps up to 2,147,483,647 bytes (beyond: "Updates buffer size of ...
// exceeded").
#include <algorithm>
#include <string>
#include <vector>

#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxconfig_table.h"
#include "orxconfig_trigger.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxindexmgr.h"
#include "orxpublishfile.h"
#include "orxrowsetfile.h"
#include "orxrowsetnav.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"
#include "orxtype.h"

namespace halvo {

namespace {

constexpr std::int32_t kRecordInsert = 1;
constexpr std::int32_t kRecordDelete = 3;
// The smallest list entry: an empty name, type, subtype and a null flag.
constexpr std::int32_t kSmallestEntry = 4 + 4 + 4 + 1;
// SAVE UPDATES writes the framed records of a table in pieces of this size.
constexpr std::int32_t kSaveBatchBytes = 1 << 20;
// Deflate gives at most 1,032 bytes for each stored byte.
constexpr std::int64_t kDeflateMostRatio = 1032;

bool IsCountedType(std::int32_t type) { return type == dtChar || type == dtBytes || type == dtLOB; }

std::int32_t PeekInt32(const TORXMemoryStream& s) {
    const std::uint8_t* p = s.Memory() + s.Position();
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// The database's save-updates (1304) and load-updates (1305) errors; should
// an override return, the error is raised here.
[[noreturn]] void SaveError(TORXDatabaseServices& database, const std::string& detail) {
    database.RaiseSaveUpdatesError(detail);
    RaiseEngineError(1304, detail);
}

[[noreturn]] void LoadError(TORXDatabaseServices& database, const std::string& detail) {
    database.RaiseLoadUpdatesError(detail);
    RaiseEngineError(1305, detail);
}

// Checked reads of a record: each raises through fail when the bytes do
// not hold what is asked.
template <class Fail>
std::int32_t CheckedInt32(TORXMemoryStream& s, Fail fail) {
    if (s.GetRemaining() < 4) fail();
    return s.ReadInt32();
}

template <class Fail>
std::string CheckedText(TORXMemoryStream& s, Fail fail) {
    const std::int32_t length = CheckedInt32(s, fail);
    if (length < 0 || length > s.GetRemaining()) fail();
    std::string text(reinterpret_cast<const char*>(s.Memory() + s.Position()), static_cast<std::size_t>(length));
    s.SetCurrentPosition(s.Position() + length);
    return text;
}

// Moves past a string.
template <class Fail>
void SkipText(TORXMemoryStream& s, Fail fail) {
    const std::int32_t length = CheckedInt32(s, fail);
    if (length < 0 || length > s.GetRemaining()) fail();
    s.SetCurrentPosition(s.Position() + length);
}

// The timestamp of a record: it follows the origins and the operation.
template <class Fail>
std::int64_t RecordTimestamp(TORXMemoryStream& record, Fail fail) {
    record.Seek(0, 0);
    const std::int32_t origins = CheckedInt32(record, fail);
    if (origins < 1 || origins > record.GetRemaining() / 4) fail();
    for (std::int32_t i = 0; i < origins; ++i) SkipText(record, fail);
    CheckedInt32(record, fail);
    if (record.GetRemaining() < 8) fail();
    const std::int64_t timestamp = record.ReadInt64();
    record.Seek(0, 0);
    return timestamp;
}

}  // namespace

// ---------------------------------------------------------------------------
// Errors

void TORXTableManager::RaiseNotPublished() {
    SaveError(Database(), FormatEngineMessage("The %s %s is not published", {TableTypeName(), TableName()}));
}
void TORXTableManager::RaiseUpdateWriteError() {
    SaveError(Database(), 
        FormatEngineMessage("Error writing the %s %s to the update file", {TableTypeName(), TableName()}));
}
void TORXTableManager::RaiseUpdateSaveError(const std::string& message) {
    SaveError(Database(), 
        FormatEngineMessage("Unknown error occurred with the %s %s (%s)", {TableTypeName(), TableName(), message}));
}
void TORXTableManager::RaiseNoPrimaryKey() {
    LoadError(Database(), 
        FormatEngineMessage("No primary key constraint present in the %s %s", {TableTypeName(), TableName()}));
}
void TORXTableManager::RaiseUpdatesBufferExceeded() {
    LoadError(Database(), FormatEngineMessage(
        "Updates buffer size of %s exceeded in the %s %s",
        {std::to_string(kMaxDecompressedSize), TableTypeName(), TableName()}));
}
void TORXTableManager::RaiseUpdateReadError() {
    LoadError(Database(), 
        FormatEngineMessage("Error reading the %s %s from the update file", {TableTypeName(), TableName()}));
}
void TORXTableManager::RaiseUpdateMetadataMismatch(TORXColumn& column) {
    LoadError(Database(), 
        FormatEngineMessage("Invalid or mismatched metadata for the %s %s in the %s %s in the update file",
                            {column.GetTypeName(), column.GetName(), TableTypeName(), TableName()}));
}
void TORXTableManager::RaiseRowNotFoundByKey(const std::string& keyText) {
    LoadError(Database(), FormatEngineMessage("No row found in the %s %s with the primary key values of %s",
                                                         {TableTypeName(), TableName(), keyText}));
}
void TORXTableManager::RaiseUpdateLoadError(const std::string& message) {
    LoadError(Database(), 
        FormatEngineMessage("Unknown error occurred with the %s %s (%s)", {TableTypeName(), TableName(), message}));
}

// ---------------------------------------------------------------------------
// Writing records

std::int32_t TORXTableManager::PrimaryKeyIndex() const {
    for (std::size_t i = 0; i < catalogIndexes_.size(); ++i)
        if (catalogIndexes_[i] != nullptr && catalogIndexes_[i]->IndexType() == itPrimaryKey)
            return static_cast<std::int32_t>(i);
    return -1;
}

namespace {

// The positions of the index's key columns that are not hidden.
const std::vector<std::int32_t>& VisibleKeyColumns(TORXRowValues& values, const std::vector<std::int32_t>& positions,
                                                   std::vector<std::int32_t>& visible) {
    visible.clear();
    for (std::int32_t p : positions)
        if (p >= 0 && p < values.GetCount() && !values.RowValue(p).Column().Hidden()) visible.push_back(p);
    return visible;
}

}  // namespace

void TORXTableManager::WriteRecordValues(TORXMemoryStream& record, TORXRowValues& values,
                                         const std::vector<std::int32_t>& positions) {
    record.WriteInt32(static_cast<std::int32_t>(positions.size()));
    for (std::int32_t p : positions) {
        TORXRowValue& value = values.RowValue(p);
        TORXColumn& column = value.Column();
        record.WriteString(column.GetName());
        record.WriteInt32(column.DataType());
        record.WriteInt32(column.SubType());
        if (column.DataType() == dtLOB) value.LoadBlob();
        value.SaveToStream(record);
    }
}

void TORXTableManager::LogPublishedUpdate(std::int32_t rowNumber, TORXRowValues& values, std::int32_t operation) {
    if (!publish_) return;
    // The record is written over the stream's earlier content and cut to
    // its length: the buffer keeps its capacity from record to record.
    TORXMemoryStream& record = *publishRecordStream_;
    record.Seek(0, 0);
    // 1. The origins: those of the record being applied, then this copy.
    if (baseTable_.LoadingPublishedUpdates) {
        record.WriteInt32(static_cast<std::int32_t>(loadedOrigins_.size()) + 1);
        for (const std::string& origin : loadedOrigins_) record.WriteString(origin);
    } else {
        record.WriteInt32(1);
    }
    record.WriteString(baseTable_.PublishID());
    // 2. The operation and the timestamp, also the log's last timestamp.
    record.WriteInt32(operation + 1);
    const std::int64_t timestamp = SessionServices().NewUniqueTimestamp();
    record.WriteInt64(timestamp);
    publish_->SetLastTimestamp(timestamp);
    // 3. The key of the row as stored before the change: the callers have
    // positioned the row navigator on it (else the row is read again).
    if (operation != kCheckInsert) {
        const std::int32_t pk = PrimaryKeyIndex();
        std::vector<std::int32_t>& key = publishKey_;
        if (pk < 0 || rowNumber <= 0) {
            record.WriteInt32(0);
        } else if (rowNavigator_->CurrentRow().BlockNumber() == rowNumber) {
            TORXRowValues& stored = rowNavigator_->CurrentValues();
            WriteRecordValues(record, stored, VisibleKeyColumns(stored, keyColumns_[static_cast<std::size_t>(pk)], key));
        } else {
            CopyCurrentRow(publishRow_->Bytes(), rowNumber);
            publishRow_->Bytes().Seek(0, 0);
            publishRow_->ReadFields();
            publishValues_->ResetValues();
            WriteRecordValues(record, *publishValues_,
                              VisibleKeyColumns(*publishValues_, keyColumns_[static_cast<std::size_t>(pk)], key));
            publishValues_->ResetValues();
        }
    }
    // 4. The columns by the publish mode.
    if (operation != kCheckDelete) {
        std::vector<std::int32_t>& columns = publishColumns_;
        columns.clear();
        const bool byRow = baseTable_.PublishOption() == 1;
        for (std::int32_t i = 0; i < values.GetCount(); ++i) {
            TORXRowValue& value = values.RowValue(i);
            if (value.Column().Hidden()) continue;
            if (byRow || value.Modified()) columns.push_back(i);
        }
        WriteRecordValues(record, values, columns);
    }
    record.SetSize(record.Position());
    // 5. Into the log.
    WritePublishedUpdate(record, baseTable_.PublishCompression());
}

// ---------------------------------------------------------------------------
// Copying the log into update streams

bool TORXTableManager::SaveUpdates(TORXStream& stream, std::int64_t& counter, std::int32_t level,
                                   std::int64_t& lastTimestamp, std::int64_t total) {
    if (!HasPublishFile()) RaiseNotPublished();
    try {
        bool answer = true;
        RefreshIfChanged(false);
        ReleaseReadLock();
        TORXMemoryStream record;
        TORXMemoryStream packed;
        // The framed records gather here and reach the stream in large
        // writes.
        TORXMemoryStream batch;
        auto flush = [&] {
            const std::int32_t size = batch.Size();
            if (size > 0 && stream.WriteFromBuffer(batch.Memory(), size) != size) RaiseUpdateWriteError();
            batch.Seek(0, 0);
            batch.SetSize(0);
        };
        const bool stored = baseTable_.PublishCompression() > 0;
        for (std::int32_t block = 1; block <= publish_->GetBlockCount();) {
            const std::int32_t first = block;
            ReadPublishedUpdate(block, record, stored);
            if (block == first) break;  // nothing more could be read
            // The timestamp follows the origins and the operation.
            if (record.Size() >= 4 + 4) lastTimestamp = RecordTimestamp(record, [this] { RaiseUpdateReadError(); });
            TORXMemoryStream* out = &record;
            if (level > 0) {
                packed.EmptyStream();
                record.Seek(0, 0);
                compressor_.CompressStream(record, packed, level);
                out = &packed;
            }
            const std::int32_t length = out->Size();
            batch.WriteInt32(length);
            if (length > 0) batch.WriteFromBuffer(out->Memory(), length);
            if (batch.Size() >= kSaveBatchBytes) flush();
            counter += static_cast<std::int64_t>(publish_->GetBlockSize()) * (block - first);
            const std::int32_t percent =
                total > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(100, counter * 100 / total)) : 100;
            answer = UpdateProgress(percent);
        }
        flush();
        return answer;
    } catch (const EORXException& e) {
        if (e.ErrorCode() == 1304) throw;
        RaiseUpdateSaveError(e.ErrorMessage());
        throw;  // should an override return
    } catch (const std::exception& e) {
        RaiseUpdateSaveError(e.what());
        throw;  // should an override return
    }
}

void TORXTableManager::WriteUpdateRecords(TORXStream& stream, bool withLength) {
    if (!HasPublishFile()) RaiseNotPublished();
    try {
        const std::int64_t mark = stream.GetCurrentPosition();
        if (withLength && stream.WriteInt32Checked(0) != 4) RaiseUpdateWriteError();
        std::int64_t written = 0;
        RefreshIfChanged(false);
        ReleaseReadLock();
        TORXMemoryStream record;
        const bool stored = baseTable_.PublishCompression() > 0;
        for (std::int32_t block = 1; block <= publish_->GetBlockCount();) {
            const std::int32_t first = block;
            ReadPublishedUpdate(block, record, stored);
            if (block == first) break;
            const std::int32_t length = record.Size();
            if (stream.WriteInt32Checked(length) != 4 ||
                (length > 0 && stream.WriteFromBuffer(record.Memory(), length) != length))
                RaiseUpdateWriteError();
            written += 4 + static_cast<std::int64_t>(length);
        }
        if (withLength) {
            if (written > kMaxDecompressedSize) RaiseUpdateWriteError();
            const std::int64_t end = stream.GetCurrentPosition();
            stream.SetCurrentPosition(mark);
            if (stream.WriteInt32Checked(static_cast<std::int32_t>(written)) != 4) RaiseUpdateWriteError();
            stream.SetCurrentPosition(end);
        }
    } catch (const EORXException& e) {
        if (e.ErrorCode() == 1304) throw;
        RaiseUpdateSaveError(e.ErrorMessage());
        throw;  // should an override return
    } catch (const std::exception& e) {
        RaiseUpdateSaveError(e.what());
        throw;  // should an override return
    }
}

void TORXTableManager::ClearPublishedUpdates() {
    if (!HasPublishFile()) return;
    if (InTableTransaction()) {
        // The emptied log reaches the disk with the transaction's commit.
        publish_->Reset();
        return;
    }
    BeginWrite();
    try {
        publish_->Reset();
        FlushWrite();
    } catch (...) {
        try {
            CancelWrite();
        } catch (...) {
        }
        throw;
    }
    EndWrite();
}

// ---------------------------------------------------------------------------
// Reading records

void TORXTableManager::RequirePrimaryKey() {
    updatesKeyIndex_ = PrimaryKeyIndex();
    std::vector<std::int32_t> visible;
    if (updatesKeyIndex_ < 0 ||
        VisibleKeyColumns(*insertValues_, keyColumns_[static_cast<std::size_t>(updatesKeyIndex_)], visible)
            .empty()) {
        updatesKeyIndex_ = -1;
        RaiseNoPrimaryKey();
    }
}

std::int32_t TORXTableManager::ReadUpdateRecord(TORXStream& stream, std::int64_t& counter, std::int32_t level,
                                                std::int64_t available) {
    try {
        if (!updatesBuffer_) updatesBuffer_ = std::make_unique<TORXMemoryStream>();
        TORXMemoryStream& buffer = *updatesBuffer_;
        std::int32_t length = 0;
        if (available < 4 || stream.ReadInt32Checked(length) != 4) {
            buffer.EmptyStream();
            RaiseUpdateReadError();
        }
        if (length < 0 || length > available - 4) {
            buffer.EmptyStream();
            RaiseUpdateReadError();
        }
        if (length == 0 || level > 0) buffer.EmptyStream();
        if (length > 0 && level > 0) {
            TORXMemoryStream raw;
            raw.SetSize(length);
            if (stream.ReadIntoBuffer(raw.Memory(), length) != length) RaiseUpdateReadError();
            const std::int64_t allowed =
                std::min<std::int64_t>(decompressionLimit_, static_cast<std::int64_t>(length) * kDeflateMostRatio);
            raw.Seek(0, 0);
            try {
                compressor_.DecompressStream(raw, buffer, allowed);
            } catch (const EORXException& e) {
                buffer.EmptyStream();
                if (allowed == decompressionLimit_ &&
                    e.ErrorMessage().find("larger than allowed") != std::string::npos)
                    RaiseUpdatesBufferExceeded();
                RaiseUpdateReadError();
            }
            buffer.Seek(0, 0);
        } else if (length > 0) {
            // Read in place: the buffer keeps its capacity between records.
            buffer.SetSize(length);
            if (stream.ReadIntoBuffer(buffer.Memory(), length) != length) {
                buffer.EmptyStream();
                RaiseUpdateReadError();
            }
            buffer.Seek(0, 0);
        }
        counter += static_cast<std::int64_t>(length) + 4;
        return length + 4;
    } catch (const EORXException& e) {
        if (e.ErrorCode() == 1305) throw;
        RaiseUpdateLoadError(e.ErrorMessage());
        throw;  // should an override return
    } catch (const std::exception& e) {
        RaiseUpdateLoadError(e.what());
        throw;  // should an override return
    }
}

std::int64_t TORXTableManager::ReadRecordTimestamp() {
    if (!updatesBuffer_) RaiseUpdateReadError();
    return RecordTimestamp(*updatesBuffer_, [this] { RaiseUpdateReadError(); });
}

void TORXTableManager::ReadRecordValues(TORXMemoryStream& record, TORXRowValues& values) {
    auto fail = [this] { RaiseUpdateReadError(); };
    auto hintOf = [this](std::int32_t i) -> std::int32_t& {
        if (updatesColumns_.size() <= static_cast<std::size_t>(i)) updatesColumns_.resize(static_cast<std::size_t>(i) + 1, -1);
        return updatesColumns_[static_cast<std::size_t>(i)];
    };
    const std::int32_t count = CheckedInt32(record, fail);
    if (count < 0 || count > record.GetRemaining() / kSmallestEntry) fail();
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string name = CheckedText(record, fail);
        const std::int32_t type = CheckedInt32(record, fail);
        CheckedInt32(record, fail);  // the subtype
        if (type < dtChar || type > dtLastType) fail();
        // The value's extent: its null flag, then its bytes.
        if (record.GetRemaining() < 1) fail();
        const bool null = record.Memory()[record.Position()] != 0;
        std::int32_t extent = 1;
        if (!null) {
            if (IsCountedType(type)) {
                if (record.GetRemaining() < 5) fail();
                record.SetCurrentPosition(record.Position() + 1);
                const std::int32_t length = PeekInt32(record);
                record.SetCurrentPosition(record.Position() - 1);
                if (length < 0 || length > record.GetRemaining() - 5) fail();
                extent += 4 + length;
            } else {
                // Every other type has its fixed width in the stream.
                extent += DataTypeByteSize(type, 0);
            }
        }
        if (extent > record.GetRemaining()) fail();
        auto named = [&](std::int32_t c) {
            TORXRowValue& value = values.RowValue(c);
            return !value.Column().Hidden() && SameTextNoCase(value.Column().GetName(), name);
        };
        // Hints for as many positions as the table has columns.
        std::int32_t unhinted = -1;
        std::int32_t& hint = i < values.GetCount() ? hintOf(i) : unhinted;
        TORXRowValue* target = nullptr;
        if (hint >= 0 && hint < values.GetCount() && named(hint)) {
            target = &values.RowValue(hint);
        } else {
            for (std::int32_t c = 0; c < values.GetCount() && target == nullptr; ++c)
                if (named(c)) {
                    target = &values.RowValue(c);
                    hint = c;
                }
        }
        if (target == nullptr) {
            // A column this copy lacks: its value is skipped.
            record.SetCurrentPosition(record.Position() + extent);
            continue;
        }
        if (target->Column().DataType() != type) RaiseUpdateMetadataMismatch(target->Column());
        const std::int32_t end = record.Position() + extent;
        target->LoadFromStream(record);
        target->SetModified(true);
        if (record.Position() != end) fail();
    }
}

bool TORXTableManager::FindUpdateTarget(std::int32_t& rowNumber, std::int32_t& updateCounter,
                                        std::int32_t& rowVersion) {
    RefreshIfChanged(false);
    TReadEnd end(*this);
    if (!FindRowByKey(nullptr, *insertValues_, false, updatesKeyIndex_)) return false;
    rowNumber = IndexNavigator(updatesKeyIndex_).GetCurrentRowNumber();
    {
        // Records come mostly in key order: a miss reads the rows after
        // this one too, when they are all in the file already (rows added
        // in this bracket are in the cache alone).
        const TORXRowsetManager& rows = *rows_;
        if (rows.BlockCounter() <= rows.DiskBlockCounter() ||
            rowNumber + rows.GetReadAheadCount() <= rows.DiskBlockCounter()) {
            TORXBlockHandle ahead(rows_->GetBlock(rowNumber, true));
        }
    }
    CopyCurrentRow(updateRow_->Bytes(), rowNumber);
    updateRow_->Bytes().Seek(0, 0);
    updateRow_->ReadFields();
    updateValues_->ResetValues();
    updateCounter = updateRow_->UpdateCounter();
    rowVersion = updateRow_->RowVersion();
    return true;
}

void TORXTableManager::ApplyLoadedRecord(bool ignoreMissing, std::int32_t operation, std::int32_t listEnd) {
    TORXMemoryStream& record = *updatesBuffer_;
    // The LOAD trigger lists, looked up once for the record.
    const bool before = baseTable_.Triggers().EventTriggers(taBefore, ttLoadUpdate).Count() > 0;
    const bool after = baseTable_.Triggers().EventTriggers(taAfter, ttLoadUpdate).Count() > 0;
    std::int32_t passes = 0;
    for (bool again = true; again;) {
        again = false;
        ++passes;
        record.SetCurrentPosition(listEnd);
        try {
            bool aborted = false;
            std::int32_t rowNumber = 0, updateCounter = 0, rowVersion = 0;
            if (operation == kRecordInsert) {
                updateValues_->SetAllNull();
                if (before)
                    RunBeforeTriggers(insertValues_.get(), updateValues_.get(), aborted, ttInsert, ttLoadUpdate);
                if (aborted) return;
                updateValues_->AssignValues(*insertValues_);
                // The values the record carried are the row's written ones.
                for (std::int32_t i = 0; i < insertValues_->GetCount(); ++i)
                    if (insertValues_->RowValue(i).Modified()) updateValues_->RowValue(i).SetModified(true);
                InsertRow(*updateValues_, rowNumber, false, updateCounter, rowVersion);
                if (after)
                    RunAfterTriggers(insertValues_.get(), updateValues_.get(), aborted, ttInsert, ttLoadUpdate);
                return;
            }
            const std::int32_t kind = operation == kRecordDelete ? ttDelete : ttUpdate;
            if (before) RunBeforeTriggers(insertValues_.get(), updateValues_.get(), aborted, kind, ttLoadUpdate);
            if (aborted) return;
            if (!FindUpdateTarget(rowNumber, updateCounter, rowVersion)) {
                if (kind == ttUpdate && !ignoreMissing) {
                    BuildKey(*insertValues_, updatesKeyIndex_, false);
                    RaiseRowNotFoundByKey(KeyText(updatesKeyIndex_));
                }
                return;
            }
            if (kind == ttUpdate) {
                ReadRecordValues(record, *updateValues_);
                UpdateRow(this, *updateValues_, updateCounter, rowVersion, rowNumber);
            } else {
                DeleteRow(this, *updateValues_, updateCounter, rowVersion, rowNumber);
            }
            if (after) RunAfterTriggers(insertValues_.get(), updateValues_.get(), aborted, kind, ttLoadUpdate);
        } catch (const EORXException& e) {
            bool aborted = false, retry = false;
            const std::int32_t kind =
                operation == kRecordInsert ? ttInsert : operation == kRecordDelete ? ttDelete : ttUpdate;
            if (!RunErrorTriggers(e, insertValues_.get(), aborted, retry, kind, ttLoadUpdate, updateValues_.get()))
                throw;
            if (aborted) return;
            if (retry && passes >= kMaxTriggerRetryPasses) throw;
            again = retry;
        }
    }
}

void TORXTableManager::ApplyUpdateRecord(bool ignoreMissing) {
    if (!updatesBuffer_ || updatesBuffer_->Size() == 0) return;
    if (updatesKeyIndex_ < 0) RequirePrimaryKey();
    TORXMemoryStream& record = *updatesBuffer_;
    auto fail = [this] { RaiseUpdateReadError(); };
    struct TLoading {
        TORXBaseTable& table;
        std::vector<std::string>& origins;
        ~TLoading() {
            table.LoadingPublishedUpdates = false;
            origins.clear();
        }
    } loading{baseTable_, loadedOrigins_};
    baseTable_.LoadingPublishedUpdates = true;
    // 1. The origins: a change that started here or passed through here
    // already is not applied again.
    record.Seek(0, 0);
    const std::int32_t origins = CheckedInt32(record, fail);
    if (origins < 1 || origins > record.GetRemaining() / 4) fail();
    loadedOrigins_.clear();
    for (std::int32_t i = 0; i < origins; ++i) loadedOrigins_.push_back(CheckedText(record, fail));
    for (const std::string& origin : loadedOrigins_)
        if (origin == baseTable_.PublishID()) return;
    // 2. The operation, the timestamp and the first list.
    const std::int32_t operation = CheckedInt32(record, fail);
    if (operation < kRecordInsert || operation > kRecordDelete) fail();
    if (record.GetRemaining() < 8) fail();
    record.ReadInt64();
    insertValues_->SetAllNull();
    ReadRecordValues(record, *insertValues_);
    // 3. The row operation with the LOAD triggers.
    ApplyLoadedRecord(ignoreMissing, operation, record.Position());
}

void TORXTableManager::ApplyUpdateRecordChecked(bool ignoreMissing) {
    try {
        ApplyUpdateRecord(ignoreMissing);
    } catch (const EORXException& e) {
        if (e.ErrorCode() == 1305) throw;
        RaiseUpdateLoadError(e.ErrorMessage());
        throw;  // should an override return
    } catch (const std::exception& e) {
        RaiseUpdateLoadError(e.what());
        throw;  // should an override return
    }
}

void TORXTableManager::LoadUpdates(TORXStream& stream, bool ignoreMissing, std::int64_t byteCount) {
    if (byteCount <= 0) return;
    try {
        RequirePrimaryKey();
        std::int64_t consumed = 0;
        while (consumed < byteCount) {
            std::int64_t counter = 0;
            consumed += ReadUpdateRecord(stream, counter, 0, byteCount - consumed);
            ApplyUpdateRecord(ignoreMissing);
        }
    } catch (const EORXException& e) {
        ClearUpdatesBuffer();
        if (e.ErrorCode() == 1305) throw;
        RaiseUpdateLoadError(e.ErrorMessage());
        throw;  // should an override return
    } catch (const std::exception& e) {
        ClearUpdatesBuffer();
        RaiseUpdateLoadError(e.what());
        throw;  // should an override return
    }
    ClearUpdatesBuffer();
}

void TORXTableManager::ClearUpdatesBuffer() {
    if (updatesBuffer_) updatesBuffer_->EmptyStream();
    updatesKeyIndex_ = -1;
}

}  // namespace halvo
