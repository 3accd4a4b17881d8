// Row editing of the local cursor: reading a row for editing, inserts,
// updates and deletes through the table manager, explicit and temporary row
// locks, large values, whole-table operations and the bulk-write bracket.
//
// Every change goes through the table manager of the cursor's object, which
// checks privileges, runs triggers, enforces NOT NULL and constraints,
// writes the files and holds the byte-range row locks. The cursor adds the
// read-only rule (1000), the constrained-cursor rule (1009), its own set of
// explicitly locked rows, the choice between the pessimistic protocol (a row
// read for editing stays locked until it is written or the edit cancelled)
// and the optimistic one (the write itself locks and checks the row), and
// keeps its filters, visible rows and position in step with its own writes.
//
// Every slot releases the table's read lock on every path and logs a
// failure with its request code before passing it on.
#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "orxerror.h"
#include "orxlocal_cursor.h"
#include "orxlocal_cursor_row.h"
#include "orxlocal_filter.h"
#include "orxrowsetfile.h"
#include "orxsessionmgr.h"
#include "orxsessionservices.h"
#include "orxstorage_eval.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"
#include "orxvtablemgr.h"

namespace halvo {

namespace {

constexpr std::int32_t kRequestFlushCursor = 181;
constexpr std::int32_t kRequestEmptyCursor = 183;
constexpr std::int32_t kRequestReadBlob = 190;
constexpr std::int32_t kRequestWriteBlob = 191;
constexpr std::int32_t kRequestLockRow = 230;
constexpr std::int32_t kRequestUnlockRow = 231;
constexpr std::int32_t kRequestUnlockAllRows = 232;
constexpr std::int32_t kRequestInitializeRow = 233;
constexpr std::int32_t kRequestGetCurrentRow = 234;
constexpr std::int32_t kRequestInsertRow = 235;
constexpr std::int32_t kRequestUpdateRow = 236;
constexpr std::int32_t kRequestDeleteRow = 237;
constexpr std::int32_t kRequestCancelRow = 238;
constexpr std::int32_t kRequestStartCachedUpdates = 242;
constexpr std::int32_t kRequestApplyCachedUpdates = 243;
constexpr std::int32_t kRequestCancelCachedUpdates = 244;

constexpr std::uint8_t kRowLive = 0;
constexpr std::uint8_t kRowDeleted = 1;

constexpr std::string_view kCursorErrorTemplate = "An error occurred with the cursor %s (%s)";

// Releases the table's read lock when the slot ends, however it ends.
class TReadLockRelease {
public:
    explicit TReadLockRelease(TORXLocalCursor& cursor) : cursor_(cursor) {}
    ~TReadLockRelease() {
        try {
            cursor_.ReleaseReadLock();
        } catch (...) {
            // The slot's own outcome (or error) is what the caller needs;
            // a lock the lock file refuses to release ends with the session.
        }
    }
    TReadLockRelease(const TReadLockRelease&) = delete;
    TReadLockRelease& operator=(const TReadLockRelease&) = delete;

private:
    TORXLocalCursor& cursor_;
};

// Runs the body, logging a failure with the request code before it goes on.
template <class Body>
auto Logged(TORXLocalCursor& cursor, std::int32_t requestCode, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& error) {
        cursor.LogFailure(error, requestCode);
        throw;
    }
}

// The session's cached updates; a session without them (the private cache
// session, a server's system session) refuses with 1000.
TORXCachedUpdatesService& CachedUpdatesOf(TORXLocalCursor& cursor) {
    TORXCachedUpdatesService* service = cursor.Session().CachedUpdates();
    if (service == nullptr)
        throw EORXException(errc::Cursor,
                            FormatEngineMessage(kCursorErrorTemplate,
                                                {cursor.Name(), "Cached updates are not available in this session"}));
    return *service;
}

// After the cursor's own write, a natural-order cursor whose filters do not
// take the row it stands on moves to the nearest visible row, so the row is
// stored but not shown (an indexed cursor's re-synchronisation through its
// index navigator already lands on a visible key).
void LeaveHiddenRow(TORXLocalCursor& cursor) {
    if (cursor.GetActiveIndex() >= 0 || !cursor.IsFiltered()) return;
    const std::int32_t rowNumber = cursor.GetCurrentRowNumber();
    if (rowNumber <= 0 || cursor.IsRowInFilter(rowNumber)) return;
    for (bool stop = true; stop;) {
        stop = false;
        cursor.RowsetNavigator().SkipToAcceptableRow(0, stop);
        if (stop) cursor.Resynchronize(false);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Rows.

std::unique_ptr<TORXCursorRow> TORXLocalCursor::NewRow() { return std::make_unique<TORXLocalCursorRow>(*this); }

void TORXLocalCursor::InitializeRow(TORXCursorRow& row) {
    Logged(*this, kRequestInitializeRow, [&] {
        TORXCursor::InitializeRow(row);
        TableManager().ComputeColumns(row.RowValues());
    });
}

bool TORXLocalCursor::Pessimistic() const { return Session().RecordLockProtocol() == lpPessimistic; }

TORXTableManager* TORXLocalCursor::StoredTableManager() const { return dynamic_cast<TORXTableManager*>(&TableManager()); }

// ---------------------------------------------------------------------------
// Row locks.

void TORXLocalCursor::LockCurrentRow(TORXCursorRow& row, bool record) {
    const std::int32_t rowNumber = row.RowNumber();
    if (RowLocks().IsLocked(rowNumber)) return;
    // Both tests off: the session's strict change detection decides. The
    // temporary lock of an edit is marked changed, so that inside a
    // transaction it is kept until the transaction ends.
    TableManager().LockRow(this, rowNumber, row.RowVersion(), row.UpdateCounter(), false, false, !record);
    if (record) RowLocks().AddLock(this, rowNumber, 0);
}

void TORXLocalCursor::ReleaseRowLock(TORXCursorRow& row, bool recorded) {
    const std::int32_t rowNumber = row.RowNumber();
    if (recorded) {
        if (!RowLocks().IsLocked(rowNumber)) return;
        TableManager().UnlockRow(rowNumber);
        RowLocks().RemoveLock(rowNumber);
        return;
    }
    // A row this cursor locked explicitly stays locked. Only a lock this
    // cursor holds is released: a cancel without an edit, or after an edit
    // whose lock failed, must neither fail nor free another cursor's lock.
    if (RowLocks().IsLocked(rowNumber)) return;
    if (TORXTableManager* table = StoredTableManager()) {
        const TORXRowLockRun* run = table->RowLockRuns().Find(rowNumber);
        if (run == nullptr || run->Deferred || run->Owner != this) return;
    }
    TableManager().UnlockRow(rowNumber);
}

void TORXLocalCursor::LockRow(TORXCursorRow& row, std::int32_t, std::int32_t) {
    Logged(*this, kRequestLockRow, [&] { LockCurrentRow(row, true); });
}

void TORXLocalCursor::UnlockRow(TORXCursorRow& row) {
    Logged(*this, kRequestUnlockRow, [&] { ReleaseRowLock(row, true); });
}

void TORXLocalCursor::UnlockAllRows() {
    Logged(*this, kRequestUnlockAllRows, [&] {
        std::vector<std::int32_t> rows;
        rows.reserve(static_cast<std::size_t>(RowLocks().Count()));
        for (std::int32_t row = 0; RowLocks().FindNextLocked(row);) rows.push_back(row);
        // Every row is unlocked and leaves the set; a failure does not stop
        // the walk (a lock left behind would outlive the cursor), the first
        // one is raised at the end.
        std::exception_ptr first;
        for (const std::int32_t row : rows) {
            try {
                TableManager().UnlockRow(row);
            } catch (...) {
                if (!first) first = std::current_exception();
            }
            RowLocks().RemoveLock(row);
        }
        if (first) std::rethrow_exception(first);
    });
}

void TORXLocalCursor::CheckRowCurrent(TORXCursorRow& row) {
    TableManager().CheckRowCurrent(row.RowNumber(), row.RowVersion(), row.UpdateCounter(), true, false);
}

void TORXLocalCursor::RereadCurrentRow(TORXCursorRow& row) {
    const std::int32_t rowNumber = row.RowNumber();
    ReadRowAtPosition(row);
    TableManager().CheckRowVisible(rowNumber, row.RowNumber());
}

// ---------------------------------------------------------------------------
// Reading and writing rows.

void TORXLocalCursor::GetCurrentRow(TORXCursorRow& row, bool reRead) {
    Logged(*this, kRequestGetCurrentRow, [&] {
        TReadLockRelease release(*this);
        if (!reRead) {
            ReadRowAtPosition(row);
            SkipToVisibleRow(0);
            return;
        }
        // The lock and the checks concern the row the cursor stands on: a
        // buffer that holds another row (or none yet) reads it first.
        if (row.RowNumber() != GetCurrentRowNumber()) ReadRowAtPosition(row);
        if (Pessimistic()) LockCurrentRow(row, false);
        else CheckRowCurrent(row);
        if (Resynchronize(false)) Resync();
        RereadCurrentRow(row);
        UpdateBOFEOF();
    });
}

const TORXRowValues* TORXLocalCursor::ReadCurrentRowInPlace(std::uint8_t& status) {
    return Logged(*this, kRequestGetCurrentRow, [&]() -> const TORXRowValues* {
        if (RowFilter() || GetCurrentRowNumber() == 0 || ComputesQueryColumns()) return nullptr;
        TReadLockRelease release(*this);
        status = rowsetNavigator_->CurrentRow().Status();
        SkipToVisibleRow(0);
        return &rowsetNavigator_->CurrentValues();
    });
}

void TORXLocalCursor::CheckConstraint(TORXRowValues& values) {
    if (Constrained() && !RowPassesFilters(values)) RaiseConstraintError();
}

void TORXLocalCursor::RaiseConstraintError() {
    throw EORXException(errc::CursorConstrained,
                        "The cursor is constrained and this row violates the current cursor constraint condition(s)");
}

bool TORXLocalCursor::InsertRow(TORXCursorRow& row) {
    Logged(*this, kRequestInsertRow, [&] {
        TReadLockRelease release(*this);
        CheckNotReadOnly();
        CheckConstraint(row.RowValues());
        std::int32_t rowNumber = 0;
        std::int32_t updateCounter = 0;
        std::int32_t rowVersion = 0;
        if (!TableManager().InsertRow(row.RowValues(), rowNumber, false, updateCounter, rowVersion)) return;
        SetChangeCounter(TableManager().GetChangeCounter());
        TORXRowsetRow& block = RowsetNavigator().CurrentRow();
        block.SetBlockNumber(rowNumber);
        block.SetStatus(kRowLive);
        block.SetRowVersion(rowVersion);
        block.SetUpdateCounter(updateCounter);
        RowsetNavigator().CurrentValues().AssignValues(row.RowValues());
        row.SetRowNumber(rowNumber);
        row.SetStatus(kRowLive);
        row.SetRowVersion(rowVersion);
        row.SetUpdateCounter(updateCounter);
        UpdateFilters(rowNumber, false, &row.RowValues());
        Resync();
        LeaveHiddenRow(*this);
    });
    return SkipToVisibleRow(0);
}

bool TORXLocalCursor::UpdateRow(TORXCursorRow& row) {
    Logged(*this, kRequestUpdateRow, [&] {
        TReadLockRelease release(*this);
        CheckNotReadOnly();
        CheckConstraint(row.RowValues());
        std::int32_t updateCounter = row.UpdateCounter();
        const bool updated =
            TableManager().UpdateRow(this, row.RowValues(), updateCounter, row.RowVersion(), row.RowNumber());
        // The edit's temporary lock ends with a successful write only: a
        // failed update keeps it until CancelRow.
        if (Pessimistic()) ReleaseRowLock(row, false);
        if (!updated) return;
        SetChangeCounter(TableManager().GetChangeCounter());
        TORXRowsetRow& block = RowsetNavigator().CurrentRow();
        if (block.BlockNumber() == row.RowNumber()) {
            block.SetUpdateCounter(updateCounter);
            RowsetNavigator().CurrentValues().AssignValues(row.RowValues());
        }
        row.SetUpdateCounter(updateCounter);
        UpdateFilters(row.RowNumber(), row.Status() != kRowLive, &row.RowValues());
        Resync();
        LeaveHiddenRow(*this);
    });
    return SkipToVisibleRow(0);
}

bool TORXLocalCursor::DeleteRow(TORXCursorRow& row) {
    Logged(*this, kRequestDeleteRow, [&] {
        TReadLockRelease release(*this);
        CheckNotReadOnly();
        std::int32_t updateCounter = row.UpdateCounter();
        const bool lockedExplicitly = RowLocks().IsLocked(row.RowNumber());
        const bool deleted =
            TableManager().DeleteRow(this, row.RowValues(), updateCounter, row.RowVersion(), row.RowNumber());
        // An explicit lock ends with the row, in both protocols.
        ReleaseRowLock(row, true);
        // So does the temporary lock of the edit that read the row: nobody
        // can edit a deleted row, and holding its number until CancelRow
        // would block the block's reuse. Inside a transaction the table
        // manager keeps the changed lock until the transaction ends.
        if (deleted && !lockedExplicitly && Pessimistic()) ReleaseRowLock(row, false);
        if (!deleted) return;
        SetChangeCounter(TableManager().GetChangeCounter());
        TORXRowsetRow& block = RowsetNavigator().CurrentRow();
        if (block.BlockNumber() == row.RowNumber()) {
            block.SetStatus(kRowDeleted);
            block.SetUpdateCounter(updateCounter);
        }
        row.SetStatus(kRowDeleted);
        row.SetUpdateCounter(updateCounter);
        UpdateFilters(row.RowNumber(), true, nullptr);
        Resync();
        LeaveHiddenRow(*this);
    });
    return SkipToVisibleRow(0);
}

void TORXLocalCursor::CancelRow(TORXCursorRow& row) {
    Logged(*this, kRequestCancelRow, [&] {
        if (Pessimistic()) ReleaseRowLock(row, false);
        row.RowValues().SetModified(false);
    });
}

void TORXLocalCursor::UpdateFilters(std::int32_t rowNumber, bool deleted, TORXRowValues* values) {
    if (Frozen()) return;
    SetBitmapSize();
    if (!FilteredFlag()) return;
    TORXFilterLevel& level = TopLevel();
    for (TORXLocalFilters* list : {level.QueryFilters.get(), level.CursorFilters.get()}) {
        if (list == nullptr) continue;
        for (std::int32_t i = 0; i < list->Count(); ++i) {
            TORXLocalFilter& filter = list->Filter(i);
            if (!filter.Active()) continue;
            if (deleted || values == nullptr) filter.RemoveRow(rowNumber);
            else filter.UpdateRow(rowNumber, *values);
        }
    }
    BuildFilterBitmap();
}

// ---------------------------------------------------------------------------
// Large values and expressions.

void TORXLocalCursor::ReadBlob(std::int32_t rowVersion, std::int32_t firstBlock, bool compressed,
                               TORXMemoryStream& target) {
    Logged(*this, kRequestReadBlob, [&] {
        if (TORXTableManager* table = StoredTableManager()) table->ReadBlob(rowVersion, firstBlock, target, compressed);
        else TableManager().ReadBlob(firstBlock, target, compressed);
    });
}

void TORXLocalCursor::WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                                std::int32_t compressionLevel, TORXMemoryStream& source) {
    Logged(*this, kRequestWriteBlob,
           [&] { TableManager().WriteBlob(rowVersion, firstBlock, length, compressionLevel, source); });
}

void TORXLocalCursor::EvaluateExpression(TORXExprToken& token, TORXRowValues& rowValues) {
    TORXStorageEvaluator& evaluator = TableManager().Evaluator();
    TORXEvaluatorContext* previous = evaluator.InstallContext(TableManager().Context());
    try {
        evaluator.EvaluateWithRow(token, rowValues);
    } catch (...) {
        evaluator.RestoreContext(previous);
        throw;
    }
    evaluator.RestoreContext(previous);
}

// ---------------------------------------------------------------------------
// Whole-table operations.

void TORXLocalCursor::Flush() {
    Logged(*this, kRequestFlushCursor, [&] {
        if (TORXTableManager* table = StoredTableManager()) table->Flush();
    });
}

void TORXLocalCursor::Empty(bool skipCheck) {
    Logged(*this, kRequestEmptyCursor, [&] {
        TReadLockRelease release(*this);
        CheckNotReadOnly();
        // A stored table checks its rows' constraints first unless told to skip.
        if (TORXTableManager* table = StoredTableManager()) table->Empty(skipCheck);
        else TableManager().Empty();
        if (Resynchronize(false)) Resync();
    });
    SkipToVisibleRow(0);
}

TORXCachedUpdates* TORXLocalCursor::StartCachedUpdates() {
    Logged(*this, kRequestStartCachedUpdates, [&] {
        TORXCachedUpdatesService& service = CachedUpdatesOf(*this);
        if (cache_ == nullptr) cache_ = &service.CreateCache(*this);
        service.LoadCache(*this, *cache_);
    });
    return cache_;
}

void TORXLocalCursor::ApplyCachedUpdates(bool ignoreMissingRows) {
    Logged(*this, kRequestApplyCachedUpdates, [&] {
        // Nothing recorded yet: nothing to apply.
        if (cache_ == nullptr) return;
        CheckNotReadOnly();
        TORXCachedUpdatesService& service = CachedUpdatesOf(*this);
        TORXMemoryStream changes;
        changes.SetGranularity(65536);
        service.SaveCachedChanges(*cache_, changes, false);
        changes.SetCurrentPosition(0);
        SetQuietFailures(true);
        try {
            ApplyUpdatesFromStream(changes, changes.Size(), ignoreMissingRows);
        } catch (...) {
            SetQuietFailures(false);
            throw;
        }
        SetQuietFailures(false);
        // Only an apply without error empties the recorded changes: a
        // refused one keeps them for another try.
        service.ClearCachedChanges(*cache_);
    });
}

void TORXLocalCursor::CancelCachedUpdates() {
    Logged(*this, kRequestCancelCachedUpdates, [&] {
        if (cache_ != nullptr) CachedUpdatesOf(*this).ClearCachedChanges(*cache_);
    });
}

void TORXLocalCursor::FreeCache() {
    if (cache_ == nullptr) return;
    TORXCursor* cache = cache_;
    cache_ = nullptr;
    if (TORXCachedUpdatesService* service = Session().CachedUpdates()) service->FreeCache(*cache);
}

void TORXLocalCursor::ApplyUpdatesFromStream(TORXMemoryStream& stream, std::int32_t size, bool ignoreMissingRows) {
    Logged(*this, kRequestApplyCachedUpdates, [&] {
        TReadLockRelease release(*this);
        // Update records change the table: a read-only cursor (or one over
        // anything but a stored table) may not apply them.
        CheckNotReadOnly();
        TORXTableManager* table = StoredTableManager();
        if (table == nullptr) RaiseReadOnlyError();
        table->BeginWrite();
        try {
            table->RequirePrimaryKey();
            table->LoadUpdates(stream, ignoreMissingRows, std::max<std::int32_t>(size, 0));
            if (Resynchronize(false)) Resync();
            table->EndWrite();
        } catch (...) {
            table->ClearUpdatesBuffer();
            try {
                table->CancelWrite();
                Resynchronize(false);
            } catch (...) {
                // The apply's own error is the one to report.
            }
            throw;
        }
        table->ClearUpdatesBuffer();
        Resync();
    });
    SkipToVisibleRow(0);
}

// ---------------------------------------------------------------------------
// The bulk-write bracket.

void TORXLocalCursor::BeginTableWrite() {
    CheckNotReadOnly();
    if (TORXTableManager* table = StoredTableManager()) table->BeginWrite();
    Resynchronize(false);
}

void TORXLocalCursor::FlushTableWrite() {
    if (TORXTableManager* table = StoredTableManager()) table->FlushWrite();
}

void TORXLocalCursor::EndTableWrite() {
    if (TORXTableManager* table = StoredTableManager()) table->EndWrite();
}

void TORXLocalCursor::BeginBracketScan(bool lockVisibleRows) {
    TORXTableManager* table = StoredTableManager();
    if (table == nullptr || !table->BeginRowsReadInBracket()) return;
    if (lockVisibleRows && frozen_ && Pessimistic()) {
        try {
            table->LockRowRuns(this, VisibleRows());
        } catch (...) {
            table->EndRowsReadInBracket();
            throw;
        }
    }
}

void TORXLocalCursor::EndBracketScan() {
    TORXTableManager* table = StoredTableManager();
    if (table == nullptr) return;
    table->EndRowsReadInBracket();
    if (!table->ReleaseRowRuns(this)) table->RaiseRowUnlockError();
}

void TORXLocalCursor::CancelTableWrite() {
    if (TORXTableManager* table = StoredTableManager()) table->CancelWrite();
    Resynchronize(false);
}

}  // namespace halvo
