// Physical moves over the row file and the row writes.
#include "orxrowsetnav.h"

#include "orxvalue.h"

namespace halvo {

using namespace rowfile;

// The current row is a row buffer from the manager that the navigator owns, separate from the
// cached blocks that the moves read.
TORXRowsetNavigator::TORXRowsetNavigator(TORXRowsetManager& manager)
    : manager_(manager),
      current_(manager.NewRow()),
      currentValues_(std::make_unique<TORXRowsetRowValues>(manager, manager.Columns())) {
    // This binding is never changed: SetCurrentRow copies each new block into the same row object,
    // so the value list keeps reading the right buffer.
    currentValues_->BindRow(current_.get());
}

TORXRowsetRowValues& TORXRowsetNavigator::ScanValues() {
    if (!scanValues_) scanValues_ = std::make_unique<TORXRowsetRowValues>(manager_, manager_.Columns());
    return *scanValues_;
}

// One list serves both InsertRow and UpdateRow, so each binds it to its block and unbinds it on
// the way out.
TORXRowsetRowValues& TORXRowsetNavigator::WriteValues() {
    if (!writeValues_) writeValues_ = std::make_unique<TORXRowsetRowValues>(manager_, manager_.Columns());
    return *writeValues_;
}

TORXRowsetNavigator::~TORXRowsetNavigator() = default;

// Block number 0 stands before the first block: from here MoveNext goes to block 0 + 1 = 1, and
// MovePrior takes its start-of-file branch.
void TORXRowsetNavigator::ClearCurrentRow() {
    current_->SetBlockNumber(0);
    current_->SetStatus(kStatusInUse);
    current_->Reset();
    currentValues_->SetAllNull();
}

void TORXRowsetNavigator::SetCurrentRow(TORXRowsetRow* block) {
    if (block == nullptr) {
        ClearCurrentRow();
        return;
    }
    // InsertRow, UpdateRow and DeleteRow bump the update counter, so a block rewritten since it
    // was copied fails this test and is copied again.
    if (current_->BlockNumber() == block->BlockNumber() && current_->RowVersion() == block->RowVersion() &&
        current_->UpdateCounter() == block->UpdateCounter())
        return;
    currentValues_->ResetValues();
    current_->AssignRow(*block);
}

// Each move calls this first, so the code after it can count on block 1 being there.
bool TORXRowsetNavigator::NoBlocks() {
    if (manager_.GetBlockCount() >= 1) return false;
    ClearCurrentRow();
    SetBOF(true);
    SetEOF(true);
    return true;
}

// Without read-ahead the count passed is 0. stop is only ever raised here, so callers clear it
// before they start.
TORXRowsetRow* TORXRowsetNavigator::ReadForMove(std::int32_t block, bool readAhead, std::int32_t direction,
                                                bool& stop) {
    bool restart = false;
    TORXRowsetRow* row =
        manager_.ReadRow(block, readAhead, restart, readAhead ? manager_.GetReadAheadCount() : 0, direction);
    if (restart) stop = true;
    return row;
}

// The handle keeps the block until SetCurrentRow has copied it. On a stop, the current row and
// both flags stay as they were.
bool TORXRowsetNavigator::MoveTo(std::int32_t block, std::int32_t direction, bool bof, bool eof, bool& stop) {
    TORXBlockHandle handle(ReadForMove(block, direction != kReadNone, direction, stop));
    if (stop) return false;
    SetCurrentRow(static_cast<TORXRowsetRow*>(handle.Get()));
    SetBOF(bof);
    SetEOF(eof);
    return true;
}

bool TORXRowsetNavigator::SetToRowValues(const TORXKeyValues& keyValues, std::int32_t partialLength, bool& stop,
                                         bool caseInsensitive) {
    stop = false;
    if (NoBlocks()) return false;
    const std::int32_t count = manager_.GetBlockCount();
    for (std::int32_t block = 1; block <= count; ++block) {
        TORXBlockHandle handle(ReadForMove(block, true, kReadForward, stop));
        if (stop) return false;
        auto* row = static_cast<TORXRowsetRow*>(handle.Get());
        bool testStop = false;
        if (row->Status() != kStatusDeleted && IsRowAcceptable(block, kNavigateForward, testStop)) {
            TORXRowsetRowValues& scan = ScanValues();
            scan.BindRow(row);
            const bool equal = scan.CompareValues(keyValues, partialLength, caseInsensitive) == 0;
            // The scan list outlives this pass, so it lets go of the block before the handle does.
            scan.BindRow(nullptr);
            if (equal) {
                SetCurrentRow(row);
                SetBOF(false);
                SetEOF(false);
                return true;
            }
        }
        // The last block becomes current even when it is deleted or not acceptable; it only marks
        // where the scan ended.
        if (block == count) {
            SetCurrentRow(row);
            SetBOF(false);
            SetEOF(true);
        }
    }
    return false;
}

// Goes by physical block and skips nothing, so the row may be a deleted one. With 10 blocks, 4
// gives block 4, 0 gives block 1 with BOF, and 11 gives block 10 with EOF; all three return true
// unless the read stops.
bool TORXRowsetNavigator::SetToRowNumber(std::int32_t rowNumber, bool& stop) {
    stop = false;
    if (NoBlocks()) return false;
    const std::int32_t count = manager_.GetBlockCount();
    if (rowNumber <= 0) return MoveTo(1, kReadNone, true, false, stop);
    if (rowNumber > count) return MoveTo(count, kReadNone, false, true, stop);
    return MoveTo(rowNumber, kReadNone, false, false, stop);
}

bool TORXRowsetNavigator::MoveFirst(bool& stop) {
    stop = false;
    if (NoBlocks()) return false;
    if (!MoveTo(1, kReadForward, true, false, stop)) return false;
    SkipToAcceptableRow(kNavigateForward, stop);
    return !stop && !GetEOF();
}

bool TORXRowsetNavigator::MoveNext(bool& stop) {
    stop = false;
    if (NoBlocks()) return false;
    // On the last block there is nothing to read ahead: EOF is set, the search for an acceptable
    // row runs backward, and the result is false whatever it finds.
    if (current_->BlockNumber() >= manager_.GetBlockCount()) {
        SetBOF(false);
        SetEOF(true);
        SkipToAcceptableRow(kNavigateBackward, stop);
        return false;
    }
    if (!MoveTo(current_->BlockNumber() + 1, kReadForward, false, false, stop)) return false;
    SkipToAcceptableRow(kNavigateForward, stop);
    return !stop && !GetEOF();
}

bool TORXRowsetNavigator::MovePrior(bool& stop) {
    stop = false;
    if (NoBlocks()) return false;
    // Covers block 1 and also 0, the cleared row. It mirrors the end case of MoveNext, with the
    // search running forward.
    if (current_->BlockNumber() < 2) {
        SetBOF(true);
        SetEOF(false);
        SkipToAcceptableRow(kNavigateForward, stop);
        return false;
    }
    if (!MoveTo(current_->BlockNumber() - 1, kReadBackward, false, false, stop)) return false;
    SkipToAcceptableRow(kNavigateBackward, stop);
    return !stop && !GetBOF();
}

bool TORXRowsetNavigator::MoveLast(bool& stop) {
    stop = false;
    if (NoBlocks()) return false;
    // Starts on the last block with EOF set and works backward; reaching BOF means that no row was
    // accepted.
    if (!MoveTo(manager_.GetBlockCount(), kReadForward, false, true, stop)) return false;
    SkipToAcceptableRow(kNavigateBackward, stop);
    return !stop && !GetBOF();
}

void TORXRowsetNavigator::InsertRow(std::int32_t version, TORXRowValues& values, std::int32_t& updateCounter,
                                    std::int32_t& rowNumber) {
    TORXBlockHandle handle(manager_.AllocateRow());
    auto* row = static_cast<TORXRowsetRow*>(handle.Get());
    // Declared after the handle and so destroyed before it: the write list drops the row while the
    // block is still held, also when a later step throws.
    struct Unbind {
        TORXRowsetRowValues& values;
        ~Unbind() { values.BindRow(nullptr); }
    } unbind{WriteValues()};
    writeValues_->BindRow(row);
    rowNumber = row->BlockNumber();
    row->SetRowVersion(version);
    row->BumpUpdateCounter();
    updateCounter = row->UpdateCounter();
    // DeleteRow leaves the old row's values in the block. Its BLOB references must be copied out
    // before SetAllNull wipes them, or the chains could not be taken over.
    if (row->Status() == kStatusReused) {
        values.CopyBlobReferences(*writeValues_);
        writeValues_->SetAllNull();
        row->SetStatus(kStatusInUse);
    } else {
        // A block that is not reused has no chains to take over, so references that came in with
        // the values are dropped.
        values.ClearBlobReferences();
    }
    // Runs before AssignValues, so the row receives the values as they stand once their BLOBs are
    // stored.
    values.StoreBlobs(version);
    writeValues_->AssignValues(values);
    row->MarkDirty();
    // A reused block can carry a lower row id than the last one: with 90 as the last id, a row
    // with id 40 leaves it at 90.
    manager_.SetLastRowId(std::max(manager_.LastRowId(), row->GetRowId()));
    manager_.SetLastVersion(row->RowVersion());
    manager_.RaiseIdentityMaxima(*writeValues_);
    manager_.IncrementRowCount();
}

// rowNumber is the block number that InsertRow handed out. BLOBs are stored under the version the
// row already has.
void TORXRowsetNavigator::UpdateRow(TORXRowValues& values, std::int32_t rowNumber, std::int32_t& updateCounter) {
    TORXBlockHandle handle(manager_.GetBlock(rowNumber, false));
    auto* row = static_cast<TORXRowsetRow*>(handle.Get());
    struct Unbind {
        TORXRowsetRowValues& values;
        ~Unbind() { values.BindRow(nullptr); }
    } unbind{WriteValues()};
    row->BumpUpdateCounter();
    updateCounter = row->UpdateCounter();
    values.StoreBlobs(row->RowVersion());
    writeValues_->BindRow(row);
    writeValues_->AssignValues(values);
    row->MarkDirty();
}

void TORXRowsetNavigator::DeleteRow(TORXRowValues&, std::int32_t rowNumber, std::int32_t& updateCounter) {
    TORXBlockHandle handle(manager_.GetBlock(rowNumber, false));
    auto* row = static_cast<TORXRowsetRow*>(handle.Get());
    // Only the status and the counter change here. The column values stay, because InsertRow reads
    // the BLOB references from them when it reuses the block.
    row->SetStatus(kStatusDeleted);
    row->BumpUpdateCounter();
    updateCounter = row->UpdateCounter();
    manager_.FreeBlock(*row);
    manager_.DecrementRowCount();
}

}  // namespace halvo
