// The local cursor: the engine's cursor over one table-like object of an open
// database (a base table, a view through its live query, or a query's result
// table), on top of the object's table manager, its row-file and index
// navigators and the filter machinery (orxlocal_filter.h).
//
// A plain TORXLocalCursor shows rows in natural order (row-file block
// order); TORXIndexedLocalCursor shows them in the order of its active index.
// Unfiltered natural order visits every block, deleted ones included (status
// 1 in the row header, callers that want live rows skip them); filtered and
// index order never show a deleted row.
//
// Every positioning and reading operation follows one pattern, which is how
// a cursor notices other sessions' writes: Resynchronize (re-evaluate the
// filters when the table's change counter moved), call the navigator with a
// retry flag, and while the navigator reports that the files changed under
// it, Resynchronize and try again; finally release the table's read lock and
// settle the beginning and end flags. A failure is logged with the
// operation's request code through the session and raised again.
//
// Ownership: the cursor owns its navigators, key-value holders, filter
// levels, visible-row bitmap and request row, and holds one open of its table
// manager (given back by Close) and one of each referenced view manager.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "orxcursor.h"
#include "orxindexmgr.h"
#include "orxlocal_filter.h"
#include "orxsessionservices.h"
#include "orxrowsetnav.h"

namespace halvo {

class TORXLocalCursor;
class TORXSchemaObjectManager;
class TORXSessionServices;
class TORXTableManager;
class TORXVirtualTableManager;

// Views stacked on one cursor at most.
constexpr std::int32_t kMaxReferencedViews = 6;
// Tries of one navigation step while other sessions keep changing the
// table; then the step fails instead of spinning.
constexpr std::int32_t kMaxNavigationRetries = 1000;

// Request codes of the cursor operations.
constexpr std::int32_t kRequestRefreshCursor = 180;
constexpr std::int32_t kRequestFreeCursor = 184;
constexpr std::int32_t kRequestSetActiveIndex = 200;
constexpr std::int32_t kRequestFirstRow = 210;
constexpr std::int32_t kRequestLastRow = 211;
constexpr std::int32_t kRequestNextRow = 212;
constexpr std::int32_t kRequestPriorRow = 213;
constexpr std::int32_t kRequestSetToSequence = 214;
constexpr std::int32_t kRequestSetToRowNumber = 215;
constexpr std::int32_t kRequestSetToRowValues = 216;
constexpr std::int32_t kRequestSetToBookmark = 217;

// The row-file navigator of a cursor: walks the visible-row bitmap instead
// of every block while the cursor is filtered.
class TORXCursorRowsetNavigator : public TORXRowsetNavigator {
public:
    TORXCursorRowsetNavigator(TORXRowsetManager& manager, TORXLocalCursor& cursor);

    TORXLocalCursor& Cursor() const { return cursor_; }
    bool IsRowAcceptable(std::int32_t rowNumber, std::int32_t direction, bool& stop) override;
    std::int32_t ReadAheadCount(std::int32_t direction, std::int32_t count) override;
    bool SetToRowValues(const TORXKeyValues& keyValues, std::int32_t partialLength, bool& stop,
                        bool caseInsensitive) override;
    bool MoveFirst(bool& stop) override;
    bool MoveNext(bool& stop) override;
    bool MovePrior(bool& stop) override;
    bool MoveLast(bool& stop) override;
    // SetToRowNumber for a row reached by a move in the direction: the read
    // takes the run of rows the cursor's order visits next in the same
    // read, so a walk over rows stored in its order reads the file in runs.
    bool SetToRowNumberReadingAhead(std::int32_t rowNumber, std::int32_t direction, bool& stop);

private:
    bool Filtered() const;
    // Reads the member's block (with the run of visible rows as read-ahead)
    // and makes it current with the flags.
    bool ReadMember(std::int32_t rowNumber, std::int32_t direction, bool bof, bool eof, bool& stop);
    // The read-ahead run and its direction for a member not in the cache.
    std::int32_t MissRun(std::int32_t rowNumber, std::int32_t& direction);

    TORXLocalCursor& cursor_;
    // The row number of the last member read (0: none yet).
    std::int32_t lastRead_ = 0;
};

// An index navigator of a cursor: shows only visible rows and stops at the
// cursor's range and key filter when it walks the active index.
class TORXCursorIndexNavigator : public TORXIndexNavigator {
public:
    TORXCursorIndexNavigator(TORXIndexManager& manager, std::int32_t index, TORXLocalCursor& cursor);

    TORXLocalCursor& Cursor() const { return cursor_; }
    bool IsRowAcceptable(std::int32_t rowNumber, std::int32_t direction, bool& stop) override;
    bool HasRange() const override;
    const TORXKeyValues* GetRangeStartKey() const override;
    const TORXKeyValues* GetRangeEndKey() const override;
    int CompareWithRange(const TORXKeyValues& key) const override;
    bool HasKeyFilter() const override;
    int KeyPassesFilter(const TORXKeyValues& key) const override;

private:
    TORXLocalCursor& cursor_;
};

class TORXLocalCursor : public TORXCursor {
public:
    // tableManager: the object's manager, already opened once for this
    // cursor (Close gives that open back). readOnly is the caller's request
    // combined with the object's own flag. holdReadLock starts the cursor
    // holding the table's Read lock (HoldReadLock): a Read lock the caller
    // holds stays held through the opening. Without buildCursorColumns the
    // cursor column list starts empty: the caller defines the columns shown
    // (a live query result shows its select items).
    TORXLocalCursor(TORXVirtualTableManager& tableManager, const std::string& name, bool readOnly,
                    bool exclusive, bool holdReadLock = false, bool buildCursorColumns = true);
    // Closes the cursor; an error while closing is logged with 184 and
    // passed on.
    ~TORXLocalCursor() override;
    // Deleting a pooled result cursor (SetPooled) hands it back to the
    // query that made it when the query takes it (TORXQueryManager::
    // TakeBackResultCursor): the query builds its next execution's cursor
    // from it. Any other cursor is destroyed and freed.
    static void operator delete(TORXLocalCursor* cursor, std::destroying_delete_t);

    // --- reuse by the query that made the cursor ---
    void SetPooled(bool on) { pooled_ = on; }
    bool Pooled() const { return pooled_; }
    // Takes back what the execution's caller may have changed: row locks
    // and cached updates are given back, the frozen flag, the key filter,
    // the request and current rows, the ranges and the query filters' rows
    // go, the navigators stand on no row, the open of the table is given
    // back. False (the cursor is then
    // destroyed instead) for a cursor that cannot be told apart from a new
    // one after that: closed, holding the Read lock, kept alive by a freed
    // statement, with filters or columns of the caller's own, a row filter,
    // views or more levels.
    bool Park();
    // True while the table still has the index file the cursor was made
    // for (the navigator slots follow it).
    bool MatchesIndexFile() const;
    // The parked cursor as a new one of the next execution: an open of its
    // table again, its name and read-only flag, the execution's Read lock hold, the table's change
    // counter now (taken under that lock, as a new cursor takes it).
    void Rearm(const std::string& name, bool readOnly, bool holdReadLock);
    // The execution positions the cursor after its filters are activated:
    // until the first positioning step, a filter operation does not move
    // the cursor to its first visible row (the step does that once).
    void DeferPositioning() { positionPending_ = true; }
    bool PositionPending() const { return positionPending_; }

    // --- fields ---
    TORXVirtualTableManager& TableManager() const { return tableManager_; }
    TORXSessionServices& Session() const;
    std::int32_t LevelCount() const { return static_cast<std::int32_t>(levels_.size()); }
    TORXFilterLevel& Level(std::int32_t level) { return levels_[static_cast<size_t>(level)]; }
    TORXFilterLevel& TopLevel() { return levels_.back(); }
    std::int32_t VisibleRowCount() const { return visibleRowCount_; }
    // The visible rows; a row held by HoldVisibleOnly goes into the set
    // first.
    TORXSparseBitmap& VisibleRows() const {
        if (heldVisible_ >= 0) PlaceHeldVisible();
        return *visibleRows_;
    }
    // The one visible row a unique-key probe found (0: none) while the set
    // of visible rows is not built from it; -1 when the set is the truth.
    // Positioning reads that row by its number, without the set.
    std::int32_t HeldVisibleRow() const { return heldVisible_; }
    TORXFilterTable& FilterTable() const { return *filterTable_; }
    // A table side over the cursor's table, columns and evaluator.
    std::unique_ptr<TORXFilterTable> NewFilterTable();
    bool FilteredFlag() const { return filtered_; }
    void SetFilteredFlag(bool on) { filtered_ = on; }
    TORXCursorRowsetNavigator& RowsetNavigator() const { return *rowsetNavigator_; }
    // Made on first use: a cursor walks one index at a time, and a lookup
    // cursor made for one execution needs only the index of its filter.
    TORXCursorIndexNavigator& IndexNavigator(std::int32_t index) const;
    TORXIndexKeyValues& IndexKeyValues(std::int32_t index) const;
    std::int32_t IndexCount() const { return static_cast<std::int32_t>(indexNavigators_.size()); }
    std::int64_t ChangeCounter() const { return changeCounter_; }
    void SetChangeCounter(std::int64_t counter) { changeCounter_ = counter; }
    std::int32_t ReferencedViewCount() const { return static_cast<std::int32_t>(referencedViews_.size()); }
    TORXSchemaObjectManager& ReferencedView(std::int32_t i) const { return *referencedViews_[static_cast<size_t>(i)]; }
    bool Constrained() const { return constrained_; }
    void SetConstrained(bool on) { constrained_ = on; }
    // A view written WITH CHECK OPTION keeps its condition in the filter
    // level its cursor had when the view handed it on; the statement that
    // writes through the view pushes a level of its own above it. Pinning
    // makes the constraint check that level instead of the top one.
    void PinConstraintLevel() { constraintLevel_ = LevelCount() - 1; }
    bool Frozen() const { return frozen_; }
    bool Closed() const { return closed_; }
    // The live query the cursor presents (not owned; it points back).
    void* QueryManager() const { return queryManager_; }
    TORXCursorRow* RequestRow() const { return requestRow_.get(); }
    // The row the server uses for the row data of cursor requests.
    TORXCursorRow& CreateRequestRow();

    // --- slots of the cursor base ---
    bool HasRange() override { return false; }
    TORXKeyValues* GetRangeStartKey() override { return nullptr; }
    TORXKeyValues* GetRangeEndKey() override { return nullptr; }
    bool IsBOF() override;
    bool IsEOF() override;
    bool IsFiltered() override { return frozen_ || filtered_; }
    double GetExecutionTime() override { return filterTime_; }
    std::int32_t GetCurrentRowNumber() override;
    void SetToRowNumber(std::int32_t rowNumber) override;
    std::int32_t GetRowCount() override;
    std::int32_t GetTableRowCount() override;
    void ReadRowAtPosition(TORXCursorRow& row) override;
    // Whether reading a row computes select-list items into it.
    bool ComputesQueryColumns() const;
    void MoveNext() override;
    void MovePrior() override;
    bool First() override;
    bool Next() override;
    bool Prior() override;
    bool Last() override;
    bool Refresh() override;
    void SetToSequenceNumber(std::int32_t sequenceNumber) override;
    void CheckVisibleRow() override { SkipToVisibleRow(0); }
    // Options of CreateFilter: bit 0 case-insensitive, bit 1
    // no-partial-compare, bit 2 estimate costs.
    std::int32_t CreateFilter(const std::string& expression, std::int32_t options) override;
    void DropFilter(std::int32_t filter) override;
    void ActivateFilter(std::int32_t filter) override;
    void DeactivateFilter(std::int32_t filter) override;

    // --- slots of the local cursor ---
    virtual bool RowPassesFilters(TORXRowValues& values);
    virtual bool IsRowInFilter(std::int32_t rowNumber);
    virtual bool NeedsRefresh();
    virtual void ComputeQueryColumns(TORXCursorRow& row);
    virtual void Resync();
    virtual void SetRowsetToRowNumber(std::int32_t rowNumber, bool& retry);
    // The same for a row reached by a move in the direction, reading ahead.
    void SetRowsetToRowNumberAhead(std::int32_t rowNumber, std::int32_t direction, bool& retry);
    virtual std::int32_t ReadAheadCount(std::int32_t rowNumber, std::int32_t direction, std::int32_t maximum);
    // With keepPlan, a condition on the query's own tokens keeps the plan
    // an earlier filter made of the same tokens (the caller knows that the
    // table's indexes did not change since).
    virtual TORXQueryFilter& CreateQueryFilter(TORXEvaluatorContext& contextSource, TORXExprToken* tokens,
                                               bool caseInsensitive, bool noPartialCompare, bool estimateCosts,
                                               bool tokensOwned, const TORXExprToken* outerSource, bool sorted,
                                               bool keepPlan = false);
    virtual void BuildFilterBitmap();
    virtual void RefreshFilters();
    // 902 "An error occurred with the view <name> (Views cannot be nested
    // more than 6 levels deep)".
    [[noreturn]] virtual void RaiseViewNestingError(const std::string& viewName);
    virtual void Close();
    virtual bool RowInRange(TORXLocalFilter& filter, TORXRowValues& values, std::int32_t index);

    // --- filters (orxlocal_filter.cpp) ---
    void CreateFilter(const std::string& expression, bool caseInsensitive, bool noPartialCompare,
                      bool estimateCosts, std::int32_t& handle);
    void DropQueryFilter(std::int32_t handle);
    void ActivateQueryFilter(std::int32_t handle);
    // The join filter again for the next outer row: the table was checked
    // for other sessions' changes when the scan began, so this takes no
    // lock-file call; only the filter's rows are computed again. The cursor
    // is not moved: the caller's First follows (and finds another
    // session's changes as every First does).
    void ReactivateJoinFilter(std::int32_t handle);
    void UpdateFilteredFlag();
    void SetBitmapSize();
    void ResetRangeFilters();

    // --- other operations ---
    // True when the cursor refreshed its filters.
    bool Resynchronize(bool force);
    // Re-reads the table's file headers (under the read lock, released at
    // the end of the operation), so that Resynchronize sees other sessions'
    // writes even while every block is cached. Operations that start a walk
    // or change the visible rows call it; Next and Prior do not (they notice
    // changes at the next block read that misses the cache).
    void NoticeTableChanges();
    // The execution that opened the cursor checked its table and moved it to
    // its first row under that check: the next positioning does not read the
    // file headers again (a block that misses the cache still checks).
    void MarkChangesNoticed() { changesNoticed_ = true; }
    void FreezeVisibleRows(bool on);
    // The scan of a statement inside the table write it began (after
    // BeginTableWrite): the rows it reads from here on are read under the
    // table's Transaction lock, so their writes skip the re-check. With
    // lockVisibleRows, the frozen visible rows (exactly the rows the
    // statement changes) are locked first by runs, 1005 when another session
    // holds one. EndBracketScan releases the rows not changed since.
    void BeginBracketScan(bool lockVisibleRows);
    void EndBracketScan();
    // A null manager adds nothing; a seventh raises 902. The cursor takes
    // over one open of the manager and closes it with the cursor.
    void AddReferencedView(TORXSchemaObjectManager* viewManager, const std::string& viewName);
    // Links the cursor to the query it presents: the query keeps a list of
    // its open cursors, and the cursor leaves that list when it closes.
    void AttachQueryManager(void* queryManager);
    // The query goes: the cursor no longer reads through it.
    void DetachQueryManager() { queryManager_ = nullptr; }
    // Whatever the cursor's rows depend on beyond its table manager (the
    // statement and query a freed statement left behind) lives until the
    // cursor is destroyed.
    void KeepAlive(std::shared_ptr<void> owner) { keepAlive_ = std::move(owner); }
    // A new level over the current ones, on the active index, with its range
    // filter as the first cursor filter.
    void PushFilterLevel();
    // The key of the index (-1: the active one) built from the row values:
    // the holder's values refer to them.
    TORXIndexKeyValues& SetKeyValuesFromRow(TORXRowValues& values, std::int32_t index);
    // The navigator the cursor moves by: the active index's, else the row
    // file's.
    TORXNavigator& ActiveNavigator();
    // Releases the table's read lock when the cursor's manager holds it.
    void ReleaseReadLock();
    // Logs the error with the request code through the session.
    void LogFailure(const std::exception& error, std::int32_t requestCode);
    // The key filter of LocateRow and FindKey: index navigation stops where
    // keys no longer match it (KeyFilterCompare 1 means beyond).
    bool HasKeyFilter() const { return keyFilterActive_; }
    int KeyFilterCompare(const TORXKeyValues& key) const;
    void SetKeyFilter(TORXKeyValues* values, std::int32_t partialLength, bool caseInsensitive);
    void ClearKeyFilter() { SetKeyFilter(nullptr, 0, false); }

protected:
    // The operation pattern: Resynchronize, then step (retry flag out)
    // until it ends without a retry, then release the read lock and settle
    // the flags with the direction (-1: leave them). Failures are logged
    // with the request code.
    template <class Step>
    void Navigate(std::int32_t requestCode, std::int32_t direction, Step&& step);
    // Moves the active navigator; the row file follows an index.
    virtual void DoMove(std::int32_t move, bool& retry);
    void MoveOne(bool forward, std::int32_t requestCode);
    [[noreturn]] void RaiseRetryLimit();

private:
    void FreeLevels();
    // Activates a filter of the top level's list and computes it (with the
    // filters after it when they were seeded from it). True when a key
    // probe answered it and made the visible rows too (ProbeActivated);
    // otherwise BuildFilterBitmap makes them.
    bool EvaluateActivated(TORXLocalFilters& list, TORXLocalFilter& filter);
    // The filter just activated, when it is the only active one of a cursor
    // with one level and a key probe answers it: its one row (or none) goes
    // into its bitmap and the visible rows directly, as BuildFilterBitmap
    // would put it there; or a walk over the equal keys of an index that is
    // no unique key answers it: its rows go into its bitmap, which become
    // the visible rows (in index order BuildFilterBitmap makes them). False,
    // with nothing changed but its bitmap's size, where the filter needs its
    // evaluation.
    bool ProbeActivated(TORXLocalFilter& filter);

public:
    // Activations answered by a walk over an index's equal keys
    // (ProbeEqualKeys) since the cursor was made.
    std::int64_t EqualKeyWalks() const { return equalKeyWalks_; }

private:
    // In index order: the level's range becomes the probed key (the key span
    // of its one visible row), as BuildFilterBitmap makes it; false, with
    // nothing changed, when the probe walked another index.
    bool TakeProbedKeySpan(TORXFilterLevel& level, const TORXLocalFilter& filter, std::int32_t row);
    // Frees the filter (keepSpare: a plain cursor filter becomes the spare
    // the next CreateFilter is made from) and re-evaluates the filters that
    // were seeded from it.
    void RemoveFilterFrom(TORXLocalFilters& list, TORXLocalFilter& filter, bool keepSpare = false);

    TORXVirtualTableManager& tableManager_;
    // The table's files owner (none for an object without table files),
    // which knows whether the session holds the table's read lock.
    TORXTableFilesOwner* filesOwner_ = nullptr;
    std::vector<TORXFilterLevel> levels_;
    std::int32_t visibleRowCount_ = 0;
    std::unique_ptr<TORXSparseBitmap> visibleRows_;
    // The visible rows are this row alone (none for 0) and the set is built
    // when something reads it (-1: the set holds them).
    mutable std::int32_t heldVisible_ = -1;
    void HoldVisibleOnly(std::int32_t row);
    void PlaceHeldVisible() const;
    // The table side that the range filters of every level share.
    std::unique_ptr<TORXFilterTable> filterTable_;
    // The last cursor filter dropped, emptied: the next CreateFilter makes
    // its filter from it.
    std::unique_ptr<TORXExprFilter> spareFilter_;
    // What the spare's table side was made for; a spare is used only while
    // the cursor's table still has this shape.
    struct TTableShape {
        const void* IndexFile = nullptr;
        std::int32_t Indexes = 0;
        std::int32_t Columns = 0;
        std::uint32_t Structure = 0;
        bool operator==(const TTableShape&) const = default;
    };
    TTableShape spareShape_;
    std::int64_t equalKeyWalks_ = 0;
    TTableShape TableShape() const;
    bool filtered_ = false;
    double filterTime_ = 0;
    std::unique_ptr<TORXCursorRowsetNavigator> rowsetNavigator_;
    // One slot per index of the index file, filled on first use.
    TORXIndexManager* indexManager_ = nullptr;
    mutable std::vector<std::unique_ptr<TORXCursorIndexNavigator>> indexNavigators_;
    mutable std::vector<std::unique_ptr<TORXIndexKeyValues>> keyValues_;
    std::int64_t changeCounter_ = 0;
    std::vector<TORXSchemaObjectManager*> referencedViews_;
    bool constrained_ = false;
    std::int32_t constraintLevel_ = -1;  // -1: the top level
    bool frozen_ = false;
    bool changesNoticed_ = false;
    void* queryManager_ = nullptr;
    std::shared_ptr<void> keepAlive_;
    bool closed_ = false;
    bool closing_ = false;
    bool pooled_ = false;
    // Parked: its query keeps it for the next execution; its open of the
    // table was given back.
    bool parked_ = false;
    bool positionPending_ = false;
    std::unique_ptr<TORXCursorRow> requestRow_;
    bool keyFilterActive_ = false;
    std::int32_t keyFilterPartialLength_ = 0;
    bool keyFilterCaseInsensitive_ = false;
    TORXKeyValues* keyFilterValues_ = nullptr;

public:
    // --- row editing, keys and locate ---
    void ReadBlob(std::int32_t rowVersion, std::int32_t firstBlock, bool compressed,
                  TORXMemoryStream& target) override;
    void WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                   std::int32_t compressionLevel, TORXMemoryStream& source) override;
    void EvaluateExpression(TORXExprToken& token, TORXRowValues& rowValues) override;
    void GetCurrentRow(TORXCursorRow& row, bool reRead) override;
    // What GetCurrentRow(row, false) reads, without the copy: the values of
    // the stored row the cursor stands on and its status, valid until the
    // cursor moves. Nullptr (and nothing done) when that copy is not a plain
    // copy of the stored row: no current row, a row filter of the owner, or
    // select-list items computed into the row. The caller takes the row
    // through GetCurrentRow then.
    const TORXRowValues* ReadCurrentRowInPlace(std::uint8_t& status);
    bool InsertRow(TORXCursorRow& row) override;
    bool UpdateRow(TORXCursorRow& row) override;
    bool DeleteRow(TORXCursorRow& row) override;
    void CancelRow(TORXCursorRow& row) override;
    void Flush() override;
    bool SetToBookmark(TORXKeyValues& bookmark) override;
    void SetToRowValues(TORXValues& rowValues) override;
    bool LocateRow(TORXMappedCursorColumns& columns, TORXValues& keyValues, bool caseInsensitive,
                   std::int32_t partialLength) override;
    bool FindKey(TORXKeyValues& keyValues, bool partial, bool caseInsensitive) override;
    void Empty(bool option) override;
    TORXCachedUpdates* StartCachedUpdates() override;
    void ApplyCachedUpdates(bool option) override;
    void CancelCachedUpdates() override;
    std::unique_ptr<TORXCursorRow> NewRow() override;
    void InitializeRow(TORXCursorRow& row) override;
    void LockRow(TORXCursorRow& row, std::int32_t option1, std::int32_t option2) override;
    void UnlockRow(TORXCursorRow& row) override;
    // Unlocks every row of the lock set in ascending order, each removed
    // from the set even when its unlock fails; the first failure is raised
    // after the last row.
    void UnlockAllRows() override;
    // Applies `size` bytes of update records (Int32 length and record each)
    // to the table, which needs a primary key of its own columns, in one
    // write: on an error nothing of them stays. A read-only cursor refuses
    // (1000). Failures are logged with 243.
    void ApplyUpdatesFromStream(TORXMemoryStream& stream, std::int32_t size, bool ignoreMissingRows);
    // --- cached updates ---
    // The cache StartCachedUpdates made (kept until the cursor closes);
    // none before.
    TORXCursor* CacheCursor() const { return cache_; }
    // The session stopped its caches and freed this one.
    void DetachCache() override { cache_ = nullptr; }
    void DefinitionsCopied() override;
    // The lock of the row the cursor stands on: recorded (an explicit lock,
    // kept in the lock set) or the temporary lock of an edit.
    void LockCurrentRow(TORXCursorRow& row, bool record);
    void ReleaseRowLock(TORXCursorRow& row, bool recorded);
    // 1007 when the row was deleted or its block reused since it was read.
    void CheckRowCurrent(TORXCursorRow& row);
    // Reads the row again at the cursor's position; 1010 when the cursor no
    // longer stands on it.
    void RereadCurrentRow(TORXCursorRow& row);
    // 1009 on a constrained cursor when the values fail an active filter.
    void CheckConstraint(TORXRowValues& values);
    [[noreturn]] void RaiseConstraintError();
    // Keeps the top level's filters and the visible rows exact after this
    // cursor's own write of the row.
    void UpdateFilters(std::int32_t rowNumber, bool deleted, TORXRowValues* values);
    // Bulk writes: the table manager's write bracket, flushed every
    // TableManager().GetRowBufferCount() rows by the writer.
    void BeginTableWrite();
    void FlushTableWrite();
    void EndTableWrite();
    void CancelTableWrite();
    // Keys, bookmarks and locate.
    TORXIndexKeyValues& GetIndexKeyValues(std::int32_t index) const { return IndexKeyValues(index); }
    // Copies the holder of the index (-1: the active one) into the target,
    // with the key row ID of the index's type.
    void CopyIndexKeyValues(TORXKeyValues& target, std::int32_t index);
    // The key filter over free-standing values of the index, a copy of the
    // given ones (kept until the next search sets the filter).
    void SetKeyFilter(std::int32_t index, const TORXValues& values, bool caseInsensitive,
                      std::int32_t partialLength);
    // Puts the cursor on the bookmark's row once after each batch of rows
    // sent to a remote client; the server clears the flag when it sends one.
    void PositionOnBookmarkOnce(TORXKeyValues& bookmark, bool checkBefore, bool checkAfter);
    bool PositionedOnce() const { return positionedOnce_; }
    void ClearPositionedOnce() { positionedOnce_ = false; }
    // 1002 "A locate error occurred (<text>)".
    [[noreturn]] void RaiseLocateError(const std::string& text);

private:
    // Positions the index's navigator on the nearest key to the key values
    // (retrying while the table changes) and the row file on its row; true
    // when the key found equals them.
    bool PositionOnNearestKey(std::int32_t index, const TORXIndexKeyValues& key, bool refreshFlags,
                              bool checkBefore, bool checkAfter);
    bool Pessimistic() const;
    TORXTableManager* StoredTableManager() const;

    std::unique_ptr<TORXContainedIndexKeyValues> keyFilterKey_;
    bool positionedOnce_ = true;
    // Gives the cache back to the session's cached updates.
    void FreeCache();
    TORXCursor* cache_ = nullptr;

public:
    // --- ranges ---
    void SetRange(TORXKeyValues& startKey, TORXKeyValues& endKey) override;
    void CancelRange() override;
    void SetSequenceRange(std::int32_t first, std::int32_t last) override;
    void CancelSequenceRange() override;
    // --- cursor stream (orxlocal_cursor_stream.cpp) ---
    // Chunks of Int32 length and data: a 24-byte header (the engine's
    // signature digest, the format version 2.05 as Currency), the column
    // names from the second column on, then whole rows of those columns'
    // values, each chunk filled to just above 65,536 bytes. Failures are
    // logged with 240 (load) and 241 (save); a load cancels its table write.
    void LoadFromStream(TORXMemoryStream& stream, std::int32_t size = 0) override;
    void SaveToStream(TORXMemoryStream& stream, bool withLength = false) override;
    // 1003 "An error occurred in the cursor stream (<text>)".
    [[noreturn]] virtual void RaiseStreamError(const std::string& text);

    // --- text files (orxlocal_cursor_text.cpp) ---
    // Rows to and from a delimited (format 0) or tagged (format 1) text
    // file in ANSI (encoding 0), UTF-16 little-endian (1) or, on import,
    // either as the file's first bytes tell (-1). The file name is the one
    // the errors quote. No column names: every cursor column. A quote
    // character of 0 quotes nothing. maxRows 0 transfers no row, a
    // negative one every row. False when the session's progress hook
    // stopped the transfer: an import keeps only the rows flushed before
    // the stop. Errors: 904 and 905 (below), 1400 for a format that does
    // not parse (before any row), the column list's not-found error.
    bool ImportFromFile(TORXStream& file, const std::string& fileName, const std::vector<std::string>& columnNames,
                        std::int32_t maxRows, bool headers, const std::string& falseText,
                        const std::string& trueText, char decimalChar, const std::string& pmText,
                        const std::string& amText, const std::string& timeFormat, const std::string& dateFormat,
                        char quoteChar, char delimiter, std::int32_t encoding, std::int32_t format);
    bool ExportToFile(TORXStream& file, const std::string& fileName, const std::vector<std::string>& columnNames,
                      std::int32_t maxRows, bool headers, const std::string& falseText, const std::string& trueText,
                      char decimalChar, const std::string& pmText, const std::string& amText,
                      const std::string& timeFormat, const std::string& dateFormat, char quoteChar, char delimiter,
                      std::int32_t encoding, std::int32_t format);
    // 904 "Error importing the file %s into the %s %s at line %s and column
    // %s (%s)" and 905 "Error exporting the %s %s to the file %s (%s)".
    [[noreturn]] void RaiseImportError(const std::string& fileName, const std::string& text, std::int32_t column,
                                       std::int32_t line);
    [[noreturn]] void RaiseExportError(const std::string& fileName, const std::string& text);
    // While held, the cursor's steps keep the table's Read lock instead of
    // giving it back at their end (an export reads the table as of one
    // moment), and their failures are left to the caller to log.
    void HoldReadLock(bool on) { holdReadLock_ = on; }
    // Takes the table's Read lock and holds it (HoldReadLock) until the
    // hold ends and the lock is released.
    void HoldTableReadLock();
    void SetQuietFailures(bool on) { quietFailures_ = on; }

private:
    bool holdReadLock_ = false;
    bool quietFailures_ = false;
};

class TORXIndexedLocalCursor : public TORXLocalCursor {
public:
    TORXIndexedLocalCursor(TORXVirtualTableManager& tableManager, const std::string& name, bool readOnly,
                           bool exclusive, bool holdReadLock = false, bool buildCursorColumns = true);

    std::int32_t GetActiveIndex() const override { return activeIndex_; }
    void SetActiveIndex(std::int32_t position) override;
    // For a cursor just made whose first positioning step follows (an
    // execution's live result): takes the index as its order without
    // positioning the cursor in it first.
    void StartOnIndex(std::int32_t position);
    bool HasRange() override;
    TORXKeyValues* GetRangeStartKey() override;
    TORXKeyValues* GetRangeEndKey() override;
    bool IsBOF() override;
    bool IsEOF() override;
    std::int32_t GetCurrentRowNumber() override;
    void SetToSequenceNumber(std::int32_t sequenceNumber) override;
    void Resync() override;
    std::int32_t ReadAheadCount(std::int32_t rowNumber, std::int32_t direction, std::int32_t maximum) override;
    bool RowInRange(TORXLocalFilter& filter, TORXRowValues& values, std::int32_t index) override;
    void SetRange(TORXKeyValues& startKey, TORXKeyValues& endKey) override;
    void CancelRange() override;
    void SetSequenceRange(std::int32_t first, std::int32_t last) override;
    void CancelSequenceRange() override;

protected:
    void DoMove(std::int32_t move, bool& retry) override;

private:
    bool HasActiveIndex() const;
    // Makes the index the cursor's order and its filter level's index.
    void TakeIndex(std::int32_t position);

    std::int32_t activeIndex_ = -1;
};

template <class Step>
void TORXLocalCursor::Navigate(std::int32_t requestCode, std::int32_t direction, Step&& step) {
    positionPending_ = false;
    try {
        const bool oneRow = requestCode == kRequestNextRow || requestCode == kRequestPriorRow;
        if (!oneRow && !std::exchange(changesNoticed_, false)) NoticeTableChanges();
        // A one-row step after a refresh starts again from the current row.
        if (Resynchronize(false) && oneRow) Resync();
        bool retry = true;
        for (std::int32_t pass = 0; retry; ++pass) {
            if (pass >= kMaxNavigationRetries) RaiseRetryLimit();
            retry = false;
            step(retry);
            if (retry) Resynchronize(false);
        }
    } catch (const std::exception& error) {
        ReleaseReadLock();
        LogFailure(error, requestCode);
        throw;
    }
    ReleaseReadLock();
    if (direction >= 0) SkipToVisibleRow(direction);
}

}  // namespace halvo
