// The virtual table manager: the common base of the managers of everything
// that has rows (stored tables, query result tables, views), and the logical
// row operations on it. InsertRow, UpdateRow and DeleteRow check that the
// object is writable (403) and that the current user may write it (503),
// lock or check the row, and fire the table's BEFORE, AFTER and ERROR
// triggers around the concrete manager's row-data operation; an ERROR
// trigger may retry the operation, abort it silently or swallow its error.
//
// Rules the code keeps (cited as virtual table V1 ...):
//   V1 Trigger bodies run as the configuration's System user; the session's
//      previous current user is back after every path.
//   V2 Each firing installs the manager's context on the evaluator and puts
//      back the previous context and the context's own fields afterwards, so
//      a row operation nested through a trigger body leaves the outer
//      firing's state as it was.
//   V3 A row lock taken by UpdateRow or DeleteRow is released on every path,
//      and the OldRow snapshot pushed for it is popped.
//   V4 One row operation runs at most kMaxTriggerRetryPasses passes: an
//      ERROR trigger that keeps asking for RETRY then gets the last error
//      raised to the caller instead of looping for ever.
//   V5 Trigger bodies nest at most kMaxTriggerNesting deep on a thread; the
//      next firing raises 903 instead of exhausting the stack.
//
// The concrete row-data operations, row locks, row buffers and large values
// are the stored table's (TORXTableManager), the view's (TORXViewManager)
// and the query result table's (TORXQueryResultTableManager, in the
// execution layer). The file managers, counts of the four files, index
// building and published updates come with those managers.
//
// Ownership: the manager owns its trigger states (one per UpdateRow or
// DeleteRow in progress, nested ones stacked); a state owns its snapshot
// block and both row-value lists. The catalog table belongs to the catalog.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "orxcommon_handles.h"
#include "orxrow.h"
#include "orxschemamgr.h"

namespace halvo {

class TORXColumns;
class TORXCursor;
class TORXCursorDefinitions;
class TORXIndexes;
class TORXReferencedTriggers;
class TORXTrigger;
class TORXVirtualTable;
class TORXVirtualTableManager;

// Passes of one row operation that ERROR triggers may ask to retry (virtual
// table V4).
constexpr std::int32_t kMaxTriggerRetryPasses = 1000;
// Trigger bodies active at once on one thread (virtual table V5).
constexpr std::int32_t kMaxTriggerNesting = 32;
// The request code under which a failing trigger is logged.
constexpr std::int32_t kTriggerRequestCode = 153;

// Row values over a row of the manager's table: large values are read and
// written through the manager, computed columns evaluated by the session's
// evaluator.
class TORXTableRowValues : public TORXRowValues {
public:
    TORXTableRowValues(TORXVirtualTableManager& manager, TORXMemoryStream* rowBuffer);
    ~TORXTableRowValues() override;

    void ReadBlob(std::int32_t firstBlock, TORXMemoryStream& target, bool compressed) override;
    void WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                   std::int32_t compressionLevel, TORXMemoryStream& source) override;
    void EvaluateComputed(TORXExprToken& token) override;

private:
    TORXVirtualTableManager& manager_;
};

// The OldRow values that the triggers of one row operation see: only the
// columns some trigger reads through OldRow, copied from the stored row
// before the operation changes it.
class TORXTriggerState {
public:
    explicit TORXTriggerState(TORXVirtualTableManager& manager);
    ~TORXTriggerState();
    TORXTriggerState(const TORXTriggerState&) = delete;
    TORXTriggerState& operator=(const TORXTriggerState&) = delete;

    TORXVirtualTableManager& Manager() const { return manager_; }
    TORXRowValues& OldRow() const { return *snapshotValues_; }

    // Reads the row's block, sets every snapshot value NULL, then copies the
    // OldRow columns of every trigger. The row block is released on every
    // path; on failure the snapshot is incomplete.
    void CaptureOldRow(std::int32_t rowNumber);

private:
    TORXVirtualTableManager& manager_;
    std::unique_ptr<TORXMemoryStream> snapshotBlock_;
    std::unique_ptr<TORXTableRowValues> snapshotValues_;
    TORXMemoryStream* currentBlock_ = nullptr;
    std::unique_ptr<TORXTableRowValues> currentValues_;
};

class TORXVirtualTableManager : public TORXSchemaObjectManager {
public:
    // The context's current table is the table or view.
    TORXVirtualTableManager(TORXDatabaseServices& database, TORXVirtualTable& table);
    ~TORXVirtualTableManager() override;

    TORXVirtualTable& Table() const { return table_; }
    // The state of the innermost UpdateRow or DeleteRow in progress; none
    // outside one or when the table has no triggers.
    TORXTriggerState* CurrentTriggerState() const { return triggerState_.get(); }
    std::int32_t TriggerStateDepth() const;

    // ---- the row interface ------------------------------------------------------------------
    // A local cursor over the table, walking its primary-key index when
    // indexed is set (the natural order when it has none); read-only when
    // the table is. A cursor that fails while being made is freed.
    virtual std::unique_ptr<TORXCursor> OpenCursor(const std::string& cursorName, bool readOnly,
                                                   bool exclusive, bool indexed);
    virtual std::int32_t GetRowCount() = 0;
    virtual std::int32_t GetRowBlockCount() = 0;
    virtual std::int32_t GetRowSize() = 0;
    // Changes whenever the table's rows, keys or large values change.
    virtual std::int64_t GetChangeCounter() = 0;
    virtual std::int32_t GetRowBufferCount() = 0;
    virtual bool IsEncrypted() = 0;
    virtual TORXColumns& GetColumns();
    virtual TORXIndexes* GetIndexes();
    // The column and index definitions a new cursor starts with, read-only.
    // Where SharesCursorDefinitions holds, every cursor gets the same copy
    // until the catalog changes in any way (its change count); otherwise
    // each call makes a copy of its own.
    std::shared_ptr<const TORXCursorDefinitions> CursorDefinitions();
    // Whether every change of GetColumns and GetIndexes is counted by the
    // table's catalog; False here.
    virtual bool SharesCursorDefinitions() const { return false; }
    // Prepares the WHEN and body of every trigger with this manager's
    // context installed and no current row (not for an ALTER working copy);
    // Unprepare releases them.
    virtual void PrepareTriggers();
    virtual void UnprepareTriggers();
    // 1005 "Cannot lock the row in the <kind> <name>", 1006 "Cannot unlock
    // the row ...", 1007 "The row has been deleted since last cached for
    // ...", 1008 "The row has been modified since last cached for ...", 1010
    // "The row is no longer visible in ...", 403 "The <kind> <name> is
    // read-only and this operation cannot be performed (<operation>)".
    [[noreturn]] virtual void RaiseRowLockError();
    [[noreturn]] virtual void RaiseRowUnlockError();
    [[noreturn]] virtual void RaiseRowDeletedError();
    [[noreturn]] virtual void RaiseRowModifiedError();
    [[noreturn]] virtual void RaiseRowNotVisibleError();
    [[noreturn]] virtual void RaiseReadOnlyError(const std::string& operation);
    // Fills the computed columns of a row; nothing here.
    virtual void ComputeColumns(TORXRowValues& values);
    // The physical row writes of the concrete manager.
    virtual void InsertRowData(TORXRowValues& values, std::int32_t& rowNumber, bool keepRowID,
                               std::int32_t& updateCounter, std::int32_t& rowVersion) = 0;
    virtual void UpdateRowData(TORXRowValues& values, std::int32_t rowNumber, std::int32_t& updateCounter) = 0;
    virtual void DeleteRowData(TORXRowValues& values, std::int32_t rowNumber, std::int32_t& updateCounter) = 0;
    // True when the contents may have changed since the last call.
    virtual bool RefreshIfChanged(bool force) = 0;
    // Row checks and locks: 1007 for a deleted row, 1008 for a modified one
    // (unless noTest; always with forceTest, else as the session's change
    // detection says); LockRow is True when it locked the row now, False
    // when the owner held it already (nothing checked), 1005 when another
    // owner holds it or it cannot be had.
    virtual void CheckRowCurrent(std::int32_t rowNumber, std::int32_t rowVersion, std::int32_t updateCounter,
                                 bool noTest, bool forceTest) = 0;
    virtual bool LockRow(TORXHandleObject* owner, std::int32_t rowNumber, std::int32_t rowVersion,
                         std::int32_t updateCounter, bool noTest, bool forceTest, bool changed) = 0;
    virtual void CheckRowVisible(std::int32_t rowNumber, std::int32_t visibleRowNumber) = 0;
    virtual void UnlockRow(std::int32_t rowNumber) = 0;
    virtual void UnlockAllRows() = 0;
    // True while the rows being written were read under this session's
    // Transaction lock inside the current write bracket: they are current,
    // and the writes skip their re-check.
    virtual bool RowsReadUnderTransactionLock() const { return false; }
    // Row blocks: a new one of the row size that the caller owns; the cached
    // block of a row, held until released.
    virtual std::unique_ptr<TORXMemoryStream> NewRowBuffer() = 0;
    virtual TORXMemoryStream& GetRowBuffer(std::int32_t rowNumber, bool readAhead) = 0;
    virtual void ReleaseRowBuffer(TORXMemoryStream& block) = 0;
    // True when the table was emptied; True here.
    virtual bool Empty();
    virtual void ReadBlob(std::int32_t firstBlock, TORXMemoryStream& target, bool compressed) = 0;
    virtual void WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                           std::int32_t compressionLevel, TORXMemoryStream& source) = 0;

    // ---- row operations ---------------------------------------------------------------------
    // 403 for a read-only object that is not a System object.
    void CheckNotReadOnly(const std::string& operation);
    // True when the row was written; False when a BEFORE trigger aborted it
    // or an ERROR trigger swallowed the error before anything was written.
    bool InsertRow(TORXRowValues& values, std::int32_t& rowNumber, bool keepRowID, std::int32_t& updateCounter,
                   std::int32_t& rowVersion);
    // False without locks or triggers when no value is marked modified.
    // Optimistic protocol: the row is locked and checked here (1005, 1007,
    // 1008); pessimistic: the owner locked it, it is checked (1007; 1008 with
    // change detection). Virtual table V3.
    bool UpdateRow(TORXHandleObject* owner, TORXRowValues& values, std::int32_t& updateCounter,
                   std::int32_t rowVersion, std::int32_t rowNumber);
    // The row is locked in either protocol (a row the owner holds is not
    // checked again). Virtual table V3.
    bool DeleteRow(TORXHandleObject* owner, TORXRowValues& values, std::int32_t& updateCounter,
                   std::int32_t rowVersion, std::int32_t rowNumber);

    // ---- triggers ---------------------------------------------------------------------------
    // Only when the table has triggers: a new state with the row's OldRow
    // snapshot on top of the stack; Pop frees it.
    void PushTriggerState(std::int32_t rowNumber);
    void PopTriggerState();
    // Fires one trigger; True when its WHEN held and its body ran. An
    // exception is logged with request code 153 and goes on. Virtual table V2, V5.
    bool FireTrigger(TORXTrigger& trigger, std::int32_t operation, bool& aborted, bool& retry,
                     const EORXException* error, TORXRowValues* newRow, TORXRowValues* oldRow,
                     const std::vector<bool>* writtenMarks);
    // The BEFORE or AFTER list of the event (insert, update, delete, or load
    // with the given operation), in order, stopping after the first abort.
    // virtual table V1. writtenMarks are the NewRow modified marks as they
    // stood before the row was written (AFTER triggers with a column list read
    // them).
    void RunBeforeTriggers(TORXRowValues* oldRow, TORXRowValues* newRow, bool& aborted, std::int32_t operation,
                           std::int32_t event);
    void RunAfterTriggers(TORXRowValues* oldRow, TORXRowValues* newRow, bool& aborted, std::int32_t operation,
                          std::int32_t event, const std::vector<bool>* writtenMarks = nullptr);
    // The ERROR list, stopping after the first retry or abort; True when any
    // trigger fired.
    bool RunErrorTriggers(const EORXException& error, TORXRowValues* oldRow, bool& aborted, bool& retry,
                          std::int32_t operation, std::int32_t event, TORXRowValues* newRow);

protected:
    void DoPrepare() override;
    void DoUnprepare() override;

private:
    struct TRowStep;
    bool HasTriggers(std::int32_t time, std::int32_t event) const;
    // Fires a list in order, stopping after the first trigger that reports
    // aborted (or retry, for ERROR lists); virtual table V1.
    bool RunTriggerList(TORXReferencedTriggers& list, std::int32_t operation, bool& aborted, bool& retry,
                        bool stopOnRetry, const EORXException* error, TORXRowValues* newRow, TORXRowValues* oldRow,
                        const std::vector<bool>* writtenMarks);
    // The retry loop shared by the three row operations (virtual table V4).
    bool RunRowOperation(std::int32_t event, TORXRowValues* oldRow, TORXRowValues* newRow, const TRowStep& step);
    // The OldRow snapshot and the retry loop of an update or delete; the
    // snapshot is popped and a lock taken for the operation released on
    // every path (virtual table V3).
    bool RunOnStoredRow(std::int32_t event, std::int32_t rowNumber, bool locked, TORXRowValues* newRow,
                        const TRowStep& step);
    bool ColumnListChanged(TORXTrigger& trigger, TORXRowValues& newRow, TORXRowValues* oldRow,
                           const std::vector<bool>* writtenMarks) const;
    [[noreturn]] void RaiseRowError(std::int32_t code, const char* text);

    TORXVirtualTable& table_;
    std::shared_ptr<const TORXCursorDefinitions> cursorDefinitions_;
    std::uint64_t definitionsChangeCount_ = 0;
    TORXObjectStack<TORXTriggerState> triggerStates_;
    std::unique_ptr<TORXTriggerState> triggerState_;
    bool triggersPrepared_ = false;
};

}  // namespace halvo
