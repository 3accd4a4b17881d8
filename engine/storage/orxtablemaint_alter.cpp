// The row passes of ALTER TABLE on the table manager: the full copy into the
// working copy, the in-place rewrite block by block, identity restarts, the
// structure checksum and the byte copy of the index file.
//
// Both row passes only read the source table; what they write goes into the
// working copy, whose files the caller swaps in (ReplaceFiles) or drops.
#include <algorithm>
#include <vector>

#include "orxconfig_catalog.h"
#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxconfig_table.h"
#include "orxerror.h"
#include "orxindexmgr.h"
#include "orxrowsetfile.h"
#include "orxrowsetnav.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"
#include "orxtablemaint_index.h"
#include "orxtablemgr.h"

namespace halvo {

namespace {

// Severities for the session log: a column value lost to conversion is logged as information and
// the pass goes on, while a row that cannot be written is logged as an error and ends the pass.
constexpr std::int32_t kInformation = 0;
constexpr std::int32_t kError = 2;
constexpr const char* kAlterFailed = "The alteration could not complete due to an error with the row %s (%s)";
// The largest chunk the index file copy moves at once.
constexpr std::int64_t kCopyChunk = 65'536;

}  // namespace

// Names a row for log messages. It looks for a primary key by the index's flag or its type, builds
// that key into the index's key buffer and returns the buffer's text, so whatever the buffer held
// before is overwritten.
std::string TORXTableManager::RowKeyText(TORXRowValues& values) {
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(catalogIndexes_.size()); ++i) {
        if (!catalogIndexes_[static_cast<size_t>(i)]->IsPrimaryKey() &&
            catalogIndexes_[static_cast<size_t>(i)]->IndexType() != itPrimaryKey)
            continue;
        BuildKey(values, i, false);
        return KeyText(i);
    }
    // Without a primary key the row is named by value 0, the row id.
    return values.GetValue(0)->GetAsString();
}

// Fills a row of the new layout by letting each target column fetch its value from the source
// position stored in its definition. With source positions 2, -1, 0 the target gets source value
// 2, NULL and source value 0.
void TORXTableManager::MapAlterRow(TORXRowValues& source, TORXTableManager& workingCopy, TORXRowValues& target) {
    TORXColumns& columns = workingCopy.baseTable_.Columns();
    // The callers pass the same scratch row for one source row after another; without this reset,
    // a column that has no source would keep the value of the row before.
    target.SetAllNull();
    for (std::int32_t i = 0; i < columns.Count() && i < target.GetCount(); ++i) {
        const std::int32_t from = columns.Column(i)->AlterSourcePosition();
        if (from < 0 || from >= source.GetCount()) continue;
        try {
            target.GetValue(i)->Assign(*source.GetValue(from));
        } catch (const EORXException& e) {
            // A value the new type cannot hold becomes NULL; the row goes on.
            target.GetValue(i)->SetNull(true);
            // The message takes its key text from the source row, because the target is still half
            // filled at this point.
            SessionServices().WriteLogEvent(
                kInformation, 0,
                FormatEngineMessage("The value for the %s column has been set to NULL for the row %s due to an error (%s)",
                                    {columns.Column(i)->Name(), RowKeyText(source), e.ErrorMessage()}),
                0);
        }
    }
}

// The full copy: rows go through the working copy's normal insert, and the row number that comes
// back is not used, so nothing here relies on a row keeping its block number. That is the
// difference from AlterRows. False means the progress call asked to stop.
bool TORXTableManager::CopyRowsForAlter(TORXTableManager& workingCopy) {
    TORXRowsetManager& to = *workingCopy.rows_;
    std::unique_ptr<TORXRowsetRow> scratch(to.NewRow());
    TORXRowsetRowValues target(to, workingCopy.baseTable_.Columns());
    target.BindRow(scratch.get());
    const std::int32_t blocks = rows_->GetBlockCount();
    for (std::int32_t block = 1; block <= blocks; ++block) {
        if (GoToRow(block)) {
            TORXRowsetRowValues& source = rowNavigator_->CurrentValues();
            MapAlterRow(source, workingCopy, target);
            try {
                std::int32_t rowNumber = 0, updateCounter = 0, version = 0;
                workingCopy.InsertRowData(target, rowNumber, true, updateCounter, version);
            } catch (const EORXException& e) {
                SessionServices().WriteLogEvent(kError, 0, FormatEngineMessage(kAlterFailed, {RowKeyText(source), e.ErrorMessage()}),
                                                e.ErrorCode());
                // Logged here because the row's key is known here; the exception still goes to the
                // caller, who has to drop the working copy.
                throw;
            }
        }
        // The product is formed in 64 bits: at block 30,000,000 it is 3,000,000,000, too large for
        // an Int32. With no blocks the loop body does not run, so the division never sees zero.
        if (!UpdateProgress(static_cast<std::int32_t>(static_cast<std::int64_t>(block) * 100 / blocks))) return false;
    }
    // Reached when the loop has passed the last block; a stopped or failed pass leaves the header
    // states uncopied.
    workingCopy.CopyHeaderStates(*this);
    workingCopy.MarkHeadersDirty();
    return true;
}

// The block-by-block rewrite: source block n becomes block n of the working copy, deleted blocks
// included. Row numbers therefore stay valid, which is what lets AlterIndexes take over the index
// file as bytes.
bool TORXTableManager::AlterRows(TORXTableManager& workingCopy) {
    TORXRowsetManager& to = *workingCopy.rows_;
    TORXColumns& columns = workingCopy.baseTable_.Columns();
    std::unique_ptr<TORXRowsetRow> scratch(to.NewRow());
    TORXRowsetRowValues target(to, columns);
    target.BindRow(scratch.get());
    TORXRowsetRowValues written(to, columns);
    TORXRowsetRowValues source(*rows_, baseTable_.Columns());
    // Detaches both value views from their blocks when an exception or an early return leaves the
    // loop. It is declared after the views, so it runs before they are destroyed.
    struct Unbind {
        TORXRowsetRowValues& a;
        TORXRowsetRowValues& b;
        ~Unbind() {
            a.BindRow(nullptr);
            b.BindRow(nullptr);
        }
    } unbind{source, written};
    const std::int32_t blocks = rows_->GetBlockCount();
    for (std::int32_t block = 1; block <= blocks; ++block) {
        TORXBlockHandle from(rows_->GetBlock(block, true));
        auto* old = static_cast<TORXRowsetRow*>(from.Get());
        // The working copy's file is new: its blocks come in the same order.
        TORXBlockHandle into(to.AllocateBlock());
        auto* row = static_cast<TORXRowsetRow*>(into.Get());
        // If source block 7 landed in any other block, the copied free-list links and the row
        // numbers held in the index keys would point at the wrong rows.
        if (row->BlockNumber() != block)
            to.RaiseCorrupt(FormatEngineMessage("The rewritten row %s took the block %s",
                                                {std::to_string(block), std::to_string(row->BlockNumber())}));
        // A block keeps its state: a deleted one its free-list link, every
        // one its version and update counter.
        row->SetStatus(old->Status());
        row->SetRowVersion(old->RowVersion());
        row->SetUpdateCounter(old->UpdateCounter());
        row->SetNextBlock(old->NextBlock());
        if (old->Status() == rowfile::kStatusInUse) {
            source.BindRow(old);
            MapAlterRow(source, workingCopy, target);
            try {
                // The order counts: identities, generated and computed values are filled in first
                // so that the check sees the finished row, and BLOBs are stored last so that a
                // refused row writes none.
                workingCopy.AssignIdentities(target);
                to.RaiseIdentityMaxima(target);
                workingCopy.ComputeGenerated(target, true);
                workingCopy.ComputeColumns(target);
                workingCopy.CheckRow(target, block, kCheckInsert, true);
                // A chain is rewritten in place when its first block is known. Dropping the
                // references makes this row's values take new chains instead of those a reused
                // scratch row may still name.
                target.ClearBlobReferences();
                // The chains carry the same version the block was given above; a BLOB read with a
                // differing version comes back empty.
                target.StoreBlobs(old->RowVersion());
            } catch (const EORXException& e) {
                SessionServices().WriteLogEvent(kError, 0, FormatEngineMessage(kAlterFailed, {RowKeyText(source), e.ErrorMessage()}),
                                                e.ErrorCode());
                throw;
            }
            written.BindRow(row);
            // The row is built and checked in scratch memory, and its values reach the block once
            // all of that has succeeded.
            written.AssignValues(target);
            written.BindRow(nullptr);
            source.BindRow(nullptr);
        }
        // Outside the in-use branch on purpose: a deleted block must also be written, as it
        // carries a free-list link.
        row->MarkDirty();
        if (!UpdateProgress(static_cast<std::int32_t>(static_cast<std::int64_t>(block) * 100 / blocks))) return false;
    }
    // The counters, the row count and the free list are the source's.
    to.CopyHeaderState(*rows_);
    to.SetRowCount(rows_->RowCount());
    to.SetFreeListHead(rows_->FreeListHead());
    workingCopy.MarkHeadersDirty();
    return true;
}

// Without a rebuild the index file is copied as bytes, which requires that the rows kept their
// block numbers and the keys their form. Otherwise the indexes are emptied and built again from
// the working copy's rows.
bool TORXTableManager::AlterIndexes(TORXTableManager& workingCopy, bool rebuildAll) {
    TORXIndexManager& to = *workingCopy.index_;
    if (!rebuildAll) {
        CopyIndexFile(workingCopy);
    } else {
        for (std::int32_t i = 0; i < to.IndexCount(); ++i) {
            // An index with root 0 has no pages to empty and goes straight to the build.
            if (to.RecordOf(i).Root != 0 && !to.EmptyIndex(i, false)) return false;
            if (!workingCopy.BuildIndexKeys(i, true)) return false;
        }
    }
    to.CopyHeaderState(*index_);
    workingCopy.MarkHeadersDirty();
    return true;
}

// Changes identity counters in this table's own open row file and touches no row. Column i of the
// new definition must be column i of the row file, since the position alone links the two.
bool TORXTableManager::RestartIdentities(TORXBaseTable& newDefinition) {
    TORXColumns& columns = newDefinition.Columns();
    for (std::int32_t i = 0; i < columns.Count() && i < rows_->ColumnCount(); ++i) {
        TORXColumn* column = columns.Column(i);
        if (column->Identity() && column->RestartIdentity()) rows_->SetIdentityValue(i, column->IdentitySeed());
    }
    MarkHeadersDirty();
    return true;
}

// Sets the checksum in the files that are present and open; marking the headers dirty lets it go
// out with their next write.
bool TORXTableManager::StoreStructureChecksum(std::uint32_t checksum) {
    for (TORXTableFileManager* f : PresentFiles())
        if (f->IsOpen()) f->SetTargetChecksum(checksum);
    MarkHeadersDirty();
    return true;
}

// Replaces the working copy's index file with the source's bytes, then reloads the header from
// them.
void TORXTableManager::CopyIndexFile(TORXTableManager& workingCopy) {
    TORXIndexManager& from = *index_;
    TORXIndexManager& to = *workingCopy.index_;
    // The bytes on disk: nothing of the source may wait in its cache.
    FlushFiles(true);
    const std::int64_t size = from.Stream()->GetSize();
    // At least one byte, so an empty file still gets a valid buffer. A file of 150,000 bytes moves
    // as 65,536, 65,536 and 18,928.
    std::vector<std::uint8_t> chunk(static_cast<size_t>(std::min<std::int64_t>(kCopyChunk, std::max<std::int64_t>(size, 1))));
    // Pages cached for the target describe the content about to be overwritten.
    to.DropBuffers(false);
    TORXFileStream& target = *to.Stream();
    {
        // The guard covers the truncation and all writes, and ends before the header is read
        // again.
        TORXFileSectionGuard guard(target);
        target.SetSize(0);
        target.Seek(0, 0);
        for (std::int64_t done = 0; done < size;) {
            const std::int64_t want = std::min<std::int64_t>(kCopyChunk, size - done);
            // The source is read at an explicit offset while the target is written sequentially
            // from 0; a short transfer on either side raises.
            if (from.ReadRaw(done, chunk.data(), want) != want) from.RaiseCorrupt("Error reading header from disk");
            if (target.WriteFromBuffer(chunk.data(), static_cast<std::int32_t>(want)) != want)
                to.RaiseCorrupt("Error flushing header to disk");
            done += want;
            if (!UpdateProgress(static_cast<std::int32_t>(done * 100 / size))) break;
        }
        target.FlushFile();
    }
    // The header in memory still belongs to the replaced content until this read.
    to.ReadHeader(false);
    // The copy goes on under the working copy's own checksum.
    to.SetHeaderDirty();
}

}  // namespace halvo
