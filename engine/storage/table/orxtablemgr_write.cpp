// The table manager's write brackets (BeginWrite ... EndWrite or
// CancelWrite), the flush after each row, table transactions, and the file
// operations of maintenance: rename, ".Old" copies, delete, header states.
#include "orxblobfile.h"
#include "orxconfig_lockable.h"
#include "orxconfig_table.h"
#include "orxconfig_trigger.h"
#include "orxrowsetnav.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxstring_collate.h"
#include "orxindexmgr.h"
#include "orxpublishfile.h"
#include "orxrowsetfile.h"
#include "orxtablejournal.h"
#include "orxtablemgr.h"

namespace halvo {

namespace {

// Runs one step of a cleanup that must go on past failures: the first
// failure is kept for the caller to raise at the end.
template <class Step>
void KeepFirstFailure(std::exception_ptr& failure, Step&& step) {
    try {
        step();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
}

// Every index navigator forgets its last leaf for appended keys: a table
// write or transaction begins or ends, after which another session may
// have changed the index.
void ForgetAppendLeaves(std::vector<std::unique_ptr<TORXIndexNavigator>>& navigators) {
    for (auto& navigator : navigators) navigator->ForgetAppendLeaf();
}

}  // namespace

std::int32_t TORXTableManager::TransactionBits() const { return transactionBits_; }

void TORXTableManager::SetTransactionBits(std::int32_t bits) { transactionBits_ = bits; }

// ---------------------------------------------------------------------------
// Update modes of all present files

void TORXTableManager::CancelUpdateAll() {
    // A failed write first rolls back what evictions wrote in place, then
    // every file drops its unwritten changes.
    std::exception_ptr first;
    if (journal_) {
        try {
            journal_->RollbackScope();
        } catch (...) {
            first = std::current_exception();
        }
    }
    for (TORXTableFileManager* f : PresentFiles()) {
        try {
            f->CancelUpdate();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void TORXTableManager::BeginUpdateAll() {
    try {
        for (TORXTableFileManager* f : PresentFiles()) f->BeginUpdate();
    } catch (...) {
        try {
            CancelUpdateAll();
        } catch (...) {
        }
        throw;
    }
}

// ---------------------------------------------------------------------------
// Write brackets

void TORXTableManager::BeginWrite() {
    if (InTableTransaction()) return;
    ForgetAppendLeaves(indexNavigators_);
    SaveKeepOpen();
    Lock(ltTransaction);
    transactionBits_ |= kTableInTransaction | kTableSingleWrite;
    try {
        BeginUpdateAll();
    } catch (...) {
        RestoreKeepOpen();
        transactionBits_ &= ~(kTableInTransaction | kTableSingleWrite);
        try {
            Unlock(ltTransaction);
        } catch (...) {
        }
        throw;
    }
    SetKeepOpenFlag(true);
}

void TORXTableManager::FlushWrite() {
    if (!InSingleWrite()) return;
    const bool locked = Lock(ltWrite);
    try {
        for (TORXTableFileManager* f : PresentFiles()) {
            f->WriteHeader(ForceBufferFlush());
            // Within the statement the cache keeps as many blocks as the
            // flushes have had dirty at most (the blocks it is working on),
            // never fewer than its capacity; its end trims to the capacity.
            f->TrimCache(true, true);
        }
    } catch (...) {
        if (locked) Unlock(ltWrite);
        throw;
    }
    if (locked) Unlock(ltWrite);
    UnlockAllRows();
}

void TORXTableManager::EndWrite() {
    if (!InSingleWrite()) return;
    const bool locked = Lock(ltWrite);
    std::exception_ptr failure;
    try {
        for (TORXTableFileManager* f : PresentFiles()) f->EndUpdate(ForceBufferFlush(), true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (locked) KeepFirstFailure(failure, [&] { Unlock(ltWrite); });
    if (failure) {
        // The write could not be completed: it is cancelled as a whole, so
        // nothing of it stays behind.
        try {
            CancelWrite();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    KeepFirstFailure(failure, [&] { Unlock(ltTransaction); });
    EndBracket(failure, kTableInTransaction | kTableSingleWrite);
    if (failure) std::rethrow_exception(failure);
}

void TORXTableManager::EndBracket(std::exception_ptr& failure, std::int32_t bits) {
    ForgetAppendLeaves(indexNavigators_);
    KeepFirstFailure(failure, [&] { UnlockAllRows(); });
    RestoreKeepOpen();
    transactionBits_ &= ~bits;
}

void TORXTableManager::CancelWrite() {
    if (!InSingleWrite()) return;
    std::exception_ptr failure;
    KeepFirstFailure(failure, [&] { CancelUpdateAll(); });
    EndBracket(failure, kTableInTransaction | kTableSingleWrite);
    KeepFirstFailure(failure, [&] { Unlock(ltTransaction); });
    if (failure) std::rethrow_exception(failure);
}

void TORXTableManager::FlushFiles(bool osFlush) {
    try {
        if (InTableTransaction()) {
            for (TORXTableFileManager* f : PresentFiles()) f->BumpChangeCounter();
            return;
        }
        for (TORXTableFileManager* f : PresentFiles()) f->WriteHeader(osFlush);
    } catch (...) {
        // table manager M7: the journal rolled the files back; the caches
        // follow the disk.
        for (TORXTableFileManager* f : PresentFiles()) {
            try {
                f->DiscardChanges();
            } catch (...) {
            }
        }
        throw;
    }
}

void TORXTableManager::Flush() { FlushFiles(true); }

// ---------------------------------------------------------------------------
// Rows the engine builds

bool TORXTableManager::CanAppendRows() const {
    return baseTable_.SessionTemporary() && baseTable_.System() && !baseTable_.Published() &&
           baseTable_.Triggers().Count() == 0;
}

void TORXTableManager::AppendRow(TORXRowValues& values) {
    if (!CanAppendRows() || !InSingleWrite() || !rowNavigator_)
        throw std::logic_error("rows are appended only to an open engine-built table inside a write");
    const std::int32_t rowVersion = rows_->NextVersion();
    values.GetValue(0)->SetAsInteger(rows_->NextRowId());
    AssignIdentities(values);
    ComputeGenerated(values, true);
    ComputeColumns(values);
    std::int32_t updateCounter = 0;
    std::int32_t rowNumber = 0;
    rowNavigator_->InsertRow(rowVersion, values, updateCounter, rowNumber);
    values.SetModified(false);
}

void TORXTableManager::EndAppend() {
    if (!InSingleWrite() || !index_) return;
    for (std::int32_t i = 0; i < index_->IndexCount(); ++i) BuildIndexKeys(i, false);
    // Readers see the files changed, as after any write.
    for (TORXTableFileManager* f : PresentFiles()) f->BumpChangeCounter();
}

// ---------------------------------------------------------------------------
// Table transactions

void TORXTableManager::StartTransaction(bool onlyWhenOpen) {
    ForgetAppendLeaves(indexNavigators_);
    if (onlyWhenOpen && !Opened()) return;
    if (InSingleWrite()) return;
    if (!InTableTransaction()) {
        if (!Database().InTransaction()) return;
        transactionBits_ |= kTableInTransaction;
    }
    if (!rows_ || !rows_->IsOpen()) return;
    SaveKeepOpen();
    try {
        BeginUpdateAll();
    } catch (...) {
        RestoreKeepOpen();
        transactionBits_ &= ~kTableInTransaction;
        throw;
    }
    SetKeepOpenFlag(true);
}

void TORXTableManager::CommitTransaction(bool osFlush) {
    if (!Opened() || !InTableTransaction() || InSingleWrite()) return;
    std::exception_ptr failure;
    try {
        for (TORXTableFileManager* f : PresentFiles()) f->EndUpdate(osFlush, false);
    } catch (...) {
        failure = std::current_exception();
        try {
            CancelUpdateAll();
        } catch (...) {
        }
    }
    EndBracket(failure, kTableInTransaction);
    if (failure) std::rethrow_exception(failure);
}

void TORXTableManager::RollbackTransaction() {
    if (!Opened() || !InTableTransaction() || InSingleWrite()) return;
    std::exception_ptr failure;
    KeepFirstFailure(failure, [&] { CancelUpdateAll(); });
    EndBracket(failure, kTableInTransaction);
    if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// File operations

void TORXTableManager::WithFileManagers(const std::function<void()>& operation) {
    const bool fresh = !rows_;
    if (fresh) CreateFileManagers();
    try {
        // A dead writer's journal is applied before files are replaced.
        if (journal_) journal_->RecoverIfHot();
        operation();
    } catch (...) {
        if (fresh) FreeFileManagers();
        throw;
    }
    if (fresh) FreeFileManagers();
}

std::vector<TORXTableFileManager*> TORXTableManager::SelectedFiles(bool rows, bool index, bool blob,
                                                                   bool publish) const {
    std::vector<TORXTableFileManager*> files;
    if (rows && rows_) files.push_back(rows_.get());
    if (index && index_) files.push_back(index_.get());
    if (blob && blob_) files.push_back(blob_.get());
    if (publish && publish_) files.push_back(publish_.get());
    return files;
}

void TORXTableManager::RenameFiles(const std::string& newTableName, bool rows, bool index, bool blob,
                                   bool publish) {
    WithFileManagers([&] {
        for (TORXTableFileManager* f : SelectedFiles(rows, index, blob, publish)) f->RenameFile(newTableName);
    });
}

void TORXTableManager::WithOwnOrFreshManagers(bool ownManagers, const std::function<void()>& operation) {
    if (ownManagers && Opened()) {
        operation();
        return;
    }
    WithFileManagers(operation);
}

void TORXTableManager::SaveOldCopies(bool ownManagers, bool rows, bool index, bool blob, bool publish) {
    WithOwnOrFreshManagers(ownManagers, [&] {
        for (TORXTableFileManager* f : SelectedFiles(rows, index, blob, publish)) f->SaveOldCopy(ownManagers);
    });
}

void TORXTableManager::RestoreOldCopies(bool ownManagers, bool rows, bool index, bool blob, bool publish) {
    WithOwnOrFreshManagers(ownManagers, [&] {
        for (TORXTableFileManager* f : SelectedFiles(rows, index, blob, publish)) f->RestoreOldCopy(ownManagers);
    });
}

void TORXTableManager::DeleteOldCopies() {
    try {
        WithFileManagers([&] {
            for (TORXTableFileManager* f : PresentFiles()) {
                try {
                    f->DeleteOldCopy();
                } catch (const std::exception&) {
                }
            }
        });
    } catch (const std::exception&) {
        // Deleting ".Old" copies never fails the caller.
    }
}

void TORXTableManager::DeleteFiles() {
    std::string journalPath;
    try {
        WithFileManagers([&] {
            for (TORXTableFileManager* f : PresentFiles()) {
                try {
                    f->DeleteFile();
                } catch (const std::exception&) {
                }
            }
            if (journal_) journalPath = journal_->Path();
        });
        // The journal goes with the row file, once its stream is closed.
        if (!journalPath.empty() && !journal_ && fileManager_.ManagedFileExists(journalPath))
            fileManager_.DeleteManagedFile(journalPath);
    } catch (const std::exception&) {
        // Deleting files never fails the caller.
    }
}

void TORXTableManager::CopyHeaderStates(TORXTableManager& other) {
    if (rows_ && other.rows_) rows_->CopyHeaderState(*other.rows_);
    if (index_ && other.index_) index_->CopyHeaderState(*other.index_);
    if (blob_ && other.blob_) blob_->CopyHeaderState(*other.blob_);
    if (publish_ && other.publish_) publish_->CopyHeaderState(*other.publish_);
}

void TORXTableManager::MarkHeadersDirty() {
    for (TORXTableFileManager* f : PresentFiles()) f->SetHeaderDirty();
}

void TORXTableManager::ReloadHeaders() {
    for (TORXTableFileManager* f : PresentFiles()) {
        f->DropBuffers(false);
        f->ReadHeader(false);
        f->MarkHeaderWritten();
    }
}

}  // namespace halvo
