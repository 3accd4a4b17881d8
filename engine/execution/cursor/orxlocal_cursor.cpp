// Opening and closing the local cursor, its two orders, positioning, row
// counts, change detection and the cursor navigators.
#include "orxlocal_cursor.h"

#include <algorithm>

#include "orxconfig_index.h"
#include "orxconfig_lockable.h"
#include "orxconfig_table.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxlocal_range.h"
#include "orxquerymgr.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"
#include "orxviewmgr.h"

namespace halvo {

namespace {

constexpr const char* kViewErrorTemplate = "An error occurred with the view %s (%s)";
constexpr const char* kViewNestingText = "Views cannot be nested more than %s levels deep";

// Navigator moves.
constexpr std::int32_t kMoveFirst = 0;
constexpr std::int32_t kMoveNext = 1;
constexpr std::int32_t kMovePrior = 2;
// Both DoMove versions reach this move through their default case, so a new move code needs a case
// of its own or it will go to the last row.
constexpr std::int32_t kMoveLast = 3;

// Finds the manager that owns the files a cursor has to walk. A manager that is already a stored
// table is returned as it is, and a view is replaced by its base table manager.
TORXTableManager& StoredTable(TORXVirtualTableManager& manager) {
    auto* table = dynamic_cast<TORXTableManager*>(&manager);
    // A view's cursor walks the files of the table beneath the view (its
    // query's result table when the result is not read live).
    if (auto* view = dynamic_cast<TORXViewManager*>(&manager); table == nullptr && view != nullptr)
        table = dynamic_cast<TORXTableManager*>(view->BaseTableManager());
    // The table is also null here when a view's base manager is null or is not a stored table,
    // because the cast yields null in both cases. The constructor depends on this throw, since it
    // dereferences the result at once.
    if (table == nullptr)
        throw EORXException(errc::Cursor,
                            FormatEngineMessage("A cursor error occurred with the cursor %s (%s)",
                                                {manager.Table().Name(), "The object has no table files"}));
    return *table;
}

}  // namespace

// ---------------------------------------------------------------------------
// TORXCursorRowsetNavigator

TORXCursorRowsetNavigator::TORXCursorRowsetNavigator(TORXRowsetManager& manager, TORXLocalCursor& cursor)
    : TORXRowsetNavigator(manager), cursor_(cursor) {}

// The cursor is asked on each move and nothing is cached here, so a filter switched on or off
// between two moves takes effect on the next one.
bool TORXCursorRowsetNavigator::Filtered() const { return cursor_.IsFiltered(); }

// The base navigator's own test runs first. The filter is consulted only for a row that passes it,
// so a stop raised by the base test comes back without a filter lookup.
bool TORXCursorRowsetNavigator::IsRowAcceptable(std::int32_t rowNumber, std::int32_t direction, bool& stop) {
    return TORXRowsetNavigator::IsRowAcceptable(rowNumber, direction, stop) && cursor_.IsRowInFilter(rowNumber);
}

std::int32_t TORXCursorRowsetNavigator::ReadAheadCount(std::int32_t direction, std::int32_t count) {
    return cursor_.ReadAheadCount(GetCurrentRowNumber(), direction, count);
}

// The cursor's own order gives the run when its next visible rows follow
// this one. When its filter shows one row only (as each inner row of a join
// has), a miss on the neighbour of the member read last still reads a run on
// in that direction: one row after another in row order (a join
// whose outer rows come in the inner table's order) then costs one file read
// and one change check per run instead of one per row. The blocks read ahead
// are cached blocks like any other, dropped by the next change check that
// finds the table changed.
std::int32_t TORXCursorRowsetNavigator::MissRun(std::int32_t rowNumber, std::int32_t& direction) {
    // The cursor counts a run from the row beside the one it is given, so the neighbour is passed
    // to make the run start with rowNumber itself. Going forward to row 10 passes 9, and going
    // backward to row 10 passes 11.
    const std::int32_t run =
        cursor_.ReadAheadCount(direction == kNavigateBackward ? rowNumber + 1 : rowNumber - 1, direction,
                               Manager().GetReadAheadCount());
    // The guess below applies only to a filtered cursor with at most one visible row that has
    // already read a member. In the other cases the run counted from the cursor's own order
    // stands, even when it is 1.
    if (run > 1 || lastRead_ == 0 || !cursor_.IsFiltered() || cursor_.VisibleRowCount() > 1) return run;
    // If row 40 was read last and row 39 is missed now, the caller is taken to be walking down.
    // The direction is a reference, so the change also reaches the read that ReadMember makes
    // next.
    if (rowNumber == lastRead_ - 1) {
        direction = kNavigateBackward;
        return Manager().GetReadAheadCount();
    }
    if (rowNumber == lastRead_ + 1) {
        direction = kNavigateForward;
        return Manager().GetReadAheadCount();
    }
    return run;
}

// The filtered moves all end here. It reads one row into the cache, makes it the current row and
// sets both end flags. It returns false with stop set when the table changed during the read, and
// the caller must then repeat its step.
bool TORXCursorRowsetNavigator::ReadMember(std::int32_t rowNumber, std::int32_t direction, bool bof, bool eof,
                                           bool& stop) {
    // A cached row needs no file read, so no run is worked out for it. MissRun may also turn the
    // direction round, which is why it has to be called before ReadRow.
    const std::int32_t run = Manager().Cached(rowNumber) ? 1 : MissRun(rowNumber, direction);
    bool restart = false;
    TORXBlockHandle handle(Manager().ReadRow(rowNumber, run > 1, restart, run, direction));
    // Leaving before anything is assigned keeps the previous row, flags and lastRead_ as they
    // were, so a retry starts from the old position.
    if (restart) {
        stop = true;
        return false;
    }
    // Recorded only after a successful read, because MissRun compares the next miss with this
    // number to recognise a walk through neighbouring rows.
    lastRead_ = rowNumber;
    SetCurrentRow(static_cast<TORXRowsetRow*>(handle.Get()));
    SetBOF(bof);
    SetEOF(eof);
    return true;
}

bool TORXCursorRowsetNavigator::SetToRowNumberReadingAhead(std::int32_t rowNumber, std::int32_t direction,
                                                           bool& stop) {
    stop = false;
    // Numbers outside 1 to the block count are left to the base navigator, so both ways of
    // positioning treat them alike and no read-ahead is tried for them.
    if (rowNumber <= 0 || rowNumber > Manager().GetBlockCount()) return SetToRowNumber(rowNumber, stop);
    return ReadMember(rowNumber, direction, false, false, stop);
}

bool TORXCursorRowsetNavigator::MoveFirst(bool& stop) {
    if (!Filtered()) return TORXRowsetNavigator::MoveFirst(stop);
    stop = false;
    // The one row a key probe found is read by its number.
    const std::int32_t held = cursor_.HeldVisibleRow();
    // A held number has three meanings: above zero it is the single visible row, zero means that
    // no row is visible, and below zero nothing is held and the bitmap decides.
    if (held > 0) return ReadMember(held, kNavigateForward, true, false, stop);
    std::int32_t n = 0;
    // The zero test comes first, so an empty held result does not consult the bitmap. With no row
    // to show, both end flags are set, which is how callers recognise an empty cursor.
    if (held == 0 || cursor_.VisibleRows().Size() < 1 || !cursor_.VisibleRows().FindNext(n)) {
        ClearCurrentRow();
        SetBOF(true);
        SetEOF(true);
        return false;
    }
    return ReadMember(n, kNavigateForward, true, false, stop);
}

bool TORXCursorRowsetNavigator::MoveNext(bool& stop) {
    if (!Filtered()) return TORXRowsetNavigator::MoveNext(stop);
    stop = false;
    std::int32_t n = GetCurrentRowNumber();
    // After the one row a key probe found there is none.
    if (const std::int32_t held = cursor_.HeldVisibleRow(); held >= 0) {
        // This covers both a held row already reached and a held zero. With row 12 held, a move
        // from 0 reads row 12, and a move from 12 sets EOF.
        if (held <= n) {
            SetBOF(false);
            SetEOF(true);
            return false;
        }
        return ReadMember(held, kNavigateForward, false, false, stop);
    }
    // Running off the end changes only the flags. The current row stays, so a later MovePrior
    // starts from its number.
    if (!cursor_.VisibleRows().FindNext(n)) {
        SetBOF(false);
        SetEOF(true);
        return false;
    }
    return ReadMember(n, kNavigateForward, false, false, stop);
}

bool TORXCursorRowsetNavigator::MovePrior(bool& stop) {
    if (!Filtered()) return TORXRowsetNavigator::MovePrior(stop);
    stop = false;
    std::int32_t n = GetCurrentRowNumber();
    // The current row may lie beyond the bitmap, so the search is pulled back to just past its
    // last bit. On row 120 with a bitmap of 100 it starts at 101, and row 100 is the first
    // candidate.
    if (n > cursor_.VisibleRows().Size()) n = cursor_.VisibleRows().Size() + 1;
    if (!cursor_.VisibleRows().FindPrior(n)) {
        SetBOF(true);
        SetEOF(false);
        return false;
    }
    return ReadMember(n, kNavigateBackward, false, false, stop);
}

bool TORXCursorRowsetNavigator::MoveLast(bool& stop) {
    if (!Filtered()) return TORXRowsetNavigator::MoveLast(stop);
    stop = false;
    const TORXSparseBitmap& rows = cursor_.VisibleRows();
    // FindPrior looks below the number it is given, so starting one past the size lets the last
    // row itself be found.
    std::int32_t n = rows.Size() + 1;
    if (rows.Size() < 1 || !rows.FindPrior(n)) {
        ClearCurrentRow();
        SetBOF(true);
        SetEOF(true);
        return false;
    }
    return ReadMember(n, kNavigateBackward, false, true, stop);
}

// Without an index to search, a filtered cursor is scanned in row order, and each visible row is
// read until one matches. The cost grows with the number of visible rows. A false result means
// either no match or an interrupted read, and stop tells the two apart.
bool TORXCursorRowsetNavigator::SetToRowValues(const TORXKeyValues& keyValues, std::int32_t partialLength,
                                               bool& stop, bool caseInsensitive) {
    if (!Filtered()) return TORXRowsetNavigator::SetToRowValues(keyValues, partialLength, stop, caseInsensitive);
    stop = false;
    const TORXSparseBitmap& rows = cursor_.VisibleRows();
    std::int32_t n = 0;
    bool any = false;
    while (rows.FindNext(n)) {
        any = true;
        if (!ReadMember(n, kNavigateForward, false, false, stop)) return false;
        // A row can be deleted after the visible set was built, so its bit alone does not prove
        // that it still counts as a match.
        if (CurrentRow().Status() == rowfile::kStatusDeleted) continue;
        if (CurrentValues().CompareValues(keyValues, partialLength, caseInsensitive) == 0) return true;
    }
    // Only an empty visible set clears the row and sets BOF. When rows were scanned without a
    // match, the last one read stays current and EOF alone is set below.
    if (!any) {
        ClearCurrentRow();
        SetBOF(true);
    }
    SetEOF(true);
    return false;
}

// ---------------------------------------------------------------------------
// TORXCursorIndexNavigator

TORXCursorIndexNavigator::TORXCursorIndexNavigator(TORXIndexManager& manager, std::int32_t index,
                                                   TORXLocalCursor& cursor)
    : TORXIndexNavigator(manager, index), cursor_(cursor) {}

// A key whose row is outside the cursor's filter is rejected here, which lets the index navigator
// apply the filter by row number without knowing about the bitmap.
bool TORXCursorIndexNavigator::IsRowAcceptable(std::int32_t rowNumber, std::int32_t direction, bool& stop) {
    return TORXIndexNavigator::IsRowAcceptable(rowNumber, direction, stop) && cursor_.IsRowInFilter(rowNumber);
}

bool TORXCursorIndexNavigator::HasRange() const { return cursor_.HasRange(); }

const TORXKeyValues* TORXCursorIndexNavigator::GetRangeStartKey() const { return cursor_.GetRangeStartKey(); }

const TORXKeyValues* TORXCursorIndexNavigator::GetRangeEndKey() const { return cursor_.GetRangeEndKey(); }

// Places a key before (-1), inside (0) or after (1) the cursor's range. Both bounds are inclusive
// and a null bound is open. For a range of 10 to 20, key 5 gives -1, key 20 gives 0 and key 25
// gives 1.
int TORXCursorIndexNavigator::CompareWithRange(const TORXKeyValues& key) const {
    // The range keys are built for the active index, so a navigator of another index must not
    // compare its keys with them and treats them all as inside.
    if (!cursor_.HasRange() || cursor_.GetActiveIndex() != Index()) return 0;
    const TORXKeyValues* start = cursor_.GetRangeStartKey();
    const TORXKeyValues* end = cursor_.GetRangeEndKey();
    // A key without values cannot be compared with a bound, so it counts as lying before the
    // range.
    if (key.GetCount() == 0) return -1;
    if (start != nullptr && start->CompareValues(key, 0, false) > 0) return -1;
    if (end != nullptr && end->CompareValues(key, 0, false) < 0) return 1;
    return 0;
}

bool TORXCursorIndexNavigator::HasKeyFilter() const { return cursor_.HasKeyFilter(); }

// Despite the name, the result is a comparison and not a yes or no: zero means that the key
// passes, and the sign tells on which side of the filter key it lies.
int TORXCursorIndexNavigator::KeyPassesFilter(const TORXKeyValues& key) const {
    return cursor_.KeyFilterCompare(key);
}

// ---------------------------------------------------------------------------
// TORXLocalCursor: opening and closing

TORXLocalCursor::TORXLocalCursor(TORXVirtualTableManager& tableManager, const std::string& name, bool readOnly,
                                 bool exclusive, bool holdReadLock, bool buildCursorColumns)
    : TORXCursor(tableManager.Table().Root(), name, readOnly, exclusive),
      tableManager_(tableManager),
      filesOwner_(dynamic_cast<TORXTableFilesOwner*>(&tableManager)),
      holdReadLock_(holdReadLock) {
    // The order matters. The shared definitions come before the cursor columns, the index count
    // before the two vectors sized by it, and the filter table before the first filter level,
    // which dereferences it.
    try {
        ShareDefinitions(tableManager.CursorDefinitions());
        if (buildCursorColumns) BuildCursorColumns();
        TORXTableManager& table = StoredTable(tableManager);
        rowsetNavigator_ = std::make_unique<TORXCursorRowsetNavigator>(*table.GetRowsetManager(), *this);
        indexManager_ = table.GetIndexManager();
        const std::size_t count = indexManager_ != nullptr ? static_cast<std::size_t>(indexManager_->IndexCount()) : 0;
        // Only empty slots are made here. IndexNavigator and IndexKeyValues fill a slot on its
        // first use, so a table with many indexes costs little to open.
        indexNavigators_.resize(count);
        keyValues_.resize(count);
        // Emptied nodes are kept for reuse (as in the filters' sets).
        visibleRows_ = std::make_unique<TORXSparseBitmap>(false, 0);
        filterTable_ = NewFilterTable();
        PushFilterLevel();
        referencedViews_.reserve(kMaxReferencedViews);
        // The counter is taken before the read lock is let go, so a change made after the release
        // shows up as a different counter in Resynchronize.
        changeCounter_ = tableManager.GetChangeCounter();
        ReleaseReadLock();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the levels are
        // freed here, ahead of the filter table their filters refer to.
        FreeLevels();
        throw;
    }
}

void TORXLocalCursor::DefinitionsCopied() {
    // The cursor's filter table follows its own columns and indexes.
    if (!filterTable_) return;
    // The filter table holds plain pointers to the column and index lists. Once the cursor has its
    // own copies, the pointers must be moved to them, or the filters would go on reading the
    // shared lists.
    filterTable_->Columns = &Columns();
    filterTable_->Indexes = &Indexes();
}

// Builds the navigator on first use and returns the same one afterwards, so each index keeps its
// own position. An index outside the slots sized in the constructor makes at() throw.
TORXCursorIndexNavigator& TORXLocalCursor::IndexNavigator(std::int32_t index) const {
    std::unique_ptr<TORXCursorIndexNavigator>& navigator = indexNavigators_.at(static_cast<std::size_t>(index));
    if (!navigator)
        navigator = std::make_unique<TORXCursorIndexNavigator>(*indexManager_, index, const_cast<TORXLocalCursor&>(*this));
    return *navigator;
}

// There is one key buffer for each index and it is reused. A reference obtained earlier shows the
// new contents once the next key is built for the same index.
TORXIndexKeyValues& TORXLocalCursor::IndexKeyValues(std::int32_t index) const {
    std::unique_ptr<TORXIndexKeyValues>& values = keyValues_.at(static_cast<std::size_t>(index));
    if (!values) values = std::make_unique<TORXIndexKeyValues>(indexManager_->IndexDefinition(index));
    return *values;
}

TORXLocalCursor::~TORXLocalCursor() {
    try {
        Close();
    } catch (const std::exception& error) {
        // A destructor cannot pass the error on: it is in the session log.
        LogFailure(error, kRequestFreeCursor);
    }
    requestRow_.reset();
    // Last: a statement freed before this cursor leaves its query (and the
    // result table this cursor read) to go with the last of its cursors.
    keepAlive_.reset();
}

// With a destroying delete, the delete expression runs this before the destructor. The cursor is
// therefore still whole when its query is offered it back, and only a refused cursor is destroyed
// and has its memory freed, both by hand.
void TORXLocalCursor::operator delete(TORXLocalCursor* cursor, std::destroying_delete_t) {
    auto* query = static_cast<TORXQueryManager*>(cursor->queryManager_);
    if (cursor->pooled_ && query != nullptr && query->TakeBackResultCursor(*cursor)) return;
    cursor->~TORXLocalCursor();
    ::operator delete(cursor);
}

// Strips the cursor to the state of a newly opened one so that its query can hand it out again. It
// refuses when something is left that the next user would inherit, such as an extra filter level,
// a referenced view or a reduced column list. After a false result the cursor must be destroyed,
// because it may be only partly reset.
bool TORXLocalCursor::Park() {
    // A cursor still holding its execution's Read lock was given up before
    // the execution ended (a failure): it is destroyed, not parked.
    if (closed_ || closing_ || parked_ || holdReadLock_ || keepAlive_ || levels_.size() != 1 || !referencedViews_.empty() ||
        constraintLevel_ != -1 || RowFilter() || ReadColumns().Count() != tableManager_.GetColumns().Count())
        return false;
    TORXFilterLevel& level = TopLevel();
    // The caller's own filters would keep their handles: a new cursor
    // starts with the range filter alone.
    if (level.CursorFilters->Count() != 1 || level.CursorFilters->LastHandle() != 1) return false;
    // The steps that touch row locks and the cache can throw, so they come before the resets. A
    // failure here leaves the filters and the position as they were.
    try {
        if (RowLocks().Count() > 0) UnlockAllRows();
        FreeCache();
    } catch (...) {
        return false;
    }
    frozen_ = false;
    changesNoticed_ = false;
    positionPending_ = false;
    positionedOnce_ = true;
    quietFailures_ = false;
    requestRow_.reset();
    SetCurrentRow(nullptr);
    ClearKeyFilter();
    keyFilterKey_.reset();
    level.RangeFilter->SetActive(false);
    level.SequenceRangeActive = false;
    ResetRangeFilters();
    // The query's filters stay in the list and are only switched off, unlike the caller's filters,
    // whose presence stops the parking altogether.
    for (std::int32_t i = 0; i < level.QueryFilters->Count(); ++i) level.QueryFilters->Filter(i).SetActive(false);
    UpdateFilteredFlag();
    VisibleRows().Clear();
    visibleRowCount_ = 0;
    // A handle table that freed it forgot it; the next caller registers it
    // anew.
    SetHandle(0);
    // The navigators are kept but give up their current rows and end flags, so the next user does
    // not start on the previous user's position.
    rowsetNavigator_->ClearCurrentRow();
    rowsetNavigator_->SetBOF(false);
    rowsetNavigator_->SetEOF(false);
    for (auto& navigator : indexNavigators_) {
        if (!navigator) continue;
        navigator->ClearCurrentRow();
        navigator->SetBOF(false);
        navigator->SetEOF(false);
    }
    // The open of the table goes back as when the cursor closes (the query
    // keeps its own); Rearm takes one again.
    parked_ = true;
    // parked_ is already set at this point. If this close throws and the cursor is then destroyed,
    // Close skips its own table close, and the open is not given back a second time.
    try {
        tableManager_.Close(false, true);
    } catch (...) {
        return false;
    }
    return true;
}

// The navigator and key slots were sized from the index count when the cursor was built, so a
// cursor whose count differs from the manager's no longer fits. Only the counts are compared, not
// the index definitions.
bool TORXLocalCursor::MatchesIndexFile() const {
    const std::int32_t count = indexManager_ != nullptr ? indexManager_->IndexCount() : 0;
    return count == IndexCount();
}

void TORXLocalCursor::Rearm(const std::string& name, bool readOnly, bool holdReadLock) {
    // The open is taken before parked_ is cleared. If it throws, the cursor still counts as
    // parked, and Close will not give back an open it does not have.
    tableManager_.Open(true);
    parked_ = false;
    SetName(name);
    SetReadOnly(readOnly);
    holdReadLock_ = holdReadLock;
    // The visible rows were cleared by Park, so changes made while the cursor was parked need no
    // rebuild. The counter simply starts from the present state.
    changeCounter_ = tableManager_.GetChangeCounter();
    ReleaseReadLock();
}

TORXSessionServices& TORXLocalCursor::Session() const { return tableManager_.Database().Session(); }

void TORXLocalCursor::LogFailure(const std::exception& error, std::int32_t requestCode) {
    if (quietFailures_) return;
    try {
        Session().LogException(error, requestCode);
    } catch (...) {
        // A log that fails must not hide the error being reported.
    }
}

void TORXLocalCursor::FreeLevels() {
    // Levels go from the newest to the oldest, and the filter table goes last, because the range
    // filters were constructed with a reference to it.
    spareFilter_.reset();
    while (!levels_.empty()) levels_.pop_back();
    filterTable_.reset();
}

void TORXLocalCursor::Close() {
    // closed_ makes a second call harmless, and closing_ stops a step that leads back here from
    // running the teardown twice.
    if (closed_ || closing_) return;
    struct Closing {
        bool& flag;
        explicit Closing(bool& f) : flag(f) { flag = true; }
        ~Closing() { flag = false; }
    } closingGuard(closing_);
    // Each risky step runs even if an earlier one failed, so one failure does not leave the table
    // or a view open. Only the first error is kept, as the later ones may just follow from it.
    std::exception_ptr first;
    auto step = [&first](auto&& action) {
        try {
            action();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    // Locks and cache are given up first, while the navigators, the query link and the open table
    // are still there to work with.
    step([this] { UnlockAllRows(); });
    step([this] { FreeCache(); });
    FreeLevels();
    heldVisible_ = -1;
    visibleRows_.reset();
    for (auto& values : keyValues_)
        if (values) values->ClearValues();
    indexNavigators_.clear();
    keyValues_.clear();
    rowsetNavigator_.reset();
    // The query must drop its reference before this cursor goes away, or it would keep a pointer
    // to a destroyed object.
    if (queryManager_ != nullptr) static_cast<TORXQueryManager*>(queryManager_)->ForgetCursor(*this);
    queryManager_ = nullptr;
    for (TORXSchemaObjectManager* view : referencedViews_)
        step([view] { view->Close(false, true); });
    referencedViews_.clear();
    // A parked cursor gave its open back already.
    if (!parked_) step([this] { tableManager_.Close(false, true); });
    // Set before the error is rethrown, so when the destructor calls Close again after a failed
    // close, it returns at once and does not repeat the steps.
    closed_ = true;
    if (first) {
        try {
            std::rethrow_exception(first);
        } catch (const std::exception& error) {
            LogFailure(error, kRequestFreeCursor);
            throw;
        }
    }
}

// Links the cursor to a query or, with null, unlinks it. The old query forgets the cursor before
// the new one remembers it. The pointer must have started as a TORXQueryManager pointer, because
// casting back from void* checks nothing.
void TORXLocalCursor::AttachQueryManager(void* queryManager) {
    if (queryManager_ == queryManager) return;
    if (queryManager_ != nullptr) static_cast<TORXQueryManager*>(queryManager_)->ForgetCursor(*this);
    queryManager_ = queryManager;
    if (queryManager_ != nullptr) static_cast<TORXQueryManager*>(queryManager_)->RememberCursor(*this);
}

// The row is made once and then reused, so callers share it and it still holds what the last
// request left there. The cursor owns it.
TORXCursorRow& TORXLocalCursor::CreateRequestRow() {
    if (!requestRow_) requestRow_ = NewRow();
    return *requestRow_;
}

// Called after most reads to let other users write again. It does nothing while the cursor has
// been told to hold the lock, so callers need not test for that themselves.
void TORXLocalCursor::ReleaseReadLock() {
    if (holdReadLock_) return;
    if (filesOwner_ != nullptr) {
        // An owner of table files may already have let its lock go, so it is asked first. Other
        // managers are unlocked without a check.
        if (filesOwner_->HoldsReadLock()) filesOwner_->ReleaseReadLock();
    } else {
        tableManager_.Unlock(ltRead);
    }
}

void TORXLocalCursor::HoldTableReadLock() {
    // The lock is taken before the hold is marked, so if taking it throws, the cursor does not
    // count as holding a lock it lacks.
    if (filesOwner_ != nullptr)
        filesOwner_->AcquireReadLock();
    else
        tableManager_.Lock(ltRead);
    HoldReadLock(true);
}

// ---------------------------------------------------------------------------
// Filter levels and referenced views

void TORXLocalCursor::PushFilterLevel() {
    // The level is built in a local and moved into the list at the end, so an exception on the way
    // leaves the existing levels untouched.
    TORXFilterLevel level;
    level.IndexNumber = GetActiveIndex();
    level.QueryFilters = std::make_unique<TORXLocalFilters>(*this);
    level.CursorFilters = std::make_unique<TORXLocalFilters>(*this);
    TORXFilterTable& table = *filterTable_;
    // The range filter has to be the first one added to the cursor filters. Park counts on it when
    // it treats a single filter with last handle 1 as proof that the caller has added none.
    auto& range = level.CursorFilters->AddFilter(std::make_unique<TORXRangeFilter>(*this, table), true);
    // This pointer does not own the filter, which belongs to CursorFilters and must not be removed
    // while the level uses it. The combined and expression range filters below are owned by the
    // level and stay outside that list.
    level.RangeFilter = static_cast<TORXRangeFilter*>(&range);
    level.CombinedRangeFilter = std::make_unique<TORXRangeFilter>(*this, table);
    level.ExprRangeFilter = std::make_unique<TORXExprRangeFilter>(*this, table);
    levels_.push_back(std::move(level));
}

void TORXLocalCursor::AddReferencedView(TORXSchemaObjectManager* viewManager, const std::string& viewName) {
    if (viewManager == nullptr) return;
    // The limit is tested before the view is added, so the list does not exceed
    // kMaxReferencedViews. Views that are accepted are closed by Close.
    if (ReferencedViewCount() >= kMaxReferencedViews) RaiseViewNestingError(viewName);
    referencedViews_.push_back(viewManager);
}

void TORXLocalCursor::RaiseViewNestingError(const std::string& viewName) {
    throw EORXException(
        errc::View,
        FormatEngineMessage(kViewErrorTemplate,
                            {viewName, FormatEngineMessage(kViewNestingText, {std::to_string(kMaxReferencedViews)})}));
}

// ---------------------------------------------------------------------------
// Change detection

bool TORXLocalCursor::Resynchronize(bool force) {
    // A frozen cursor keeps its row set whatever happens to the table, so even a forced call does
    // nothing and returns false.
    if (frozen_) return false;
    const std::int64_t counter = tableManager_.GetChangeCounter();
    if (!force && counter == changeCounter_) return false;
    // The counter is stored before the rebuild, so an unforced call made from within
    // RefreshFilters sees equal counters and returns, unless the table has changed again.
    changeCounter_ = counter;
    RefreshFilters();
    return true;
}

void TORXLocalCursor::NoticeTableChanges() {
    if (!frozen_) tableManager_.RefreshIfChanged(false);
}

// Besides a change in the cursor's own table, a live query can ask for a refresh by itself, in
// which case the counter may not have moved at all.
bool TORXLocalCursor::NeedsRefresh() {
    if (tableManager_.GetChangeCounter() != changeCounter_) return true;
    return queryManager_ != nullptr && static_cast<TORXQueryManager*>(queryManager_)->LiveQueryNeedsRefresh();
}

bool TORXLocalCursor::Refresh() {
    bool refreshed = false;
    try {
        // The table is brought up to date first, so the counter that NeedsRefresh compares is the
        // current one.
        if (tableManager_.RefreshIfChanged(true) || NeedsRefresh()) {
            // Forced, because the reason may be the live query while the counter is unchanged, and
            // an unforced call would then skip the rebuild. Resync follows it so that the row is
            // looked up in the new visible set.
            Resynchronize(true);
            Resync();
            refreshed = true;
        }
    } catch (const std::exception& error) {
        ReleaseReadLock();
        LogFailure(error, kRequestRefreshCursor);
        throw;
    }
    ReleaseReadLock();
    SkipToVisibleRow(0);
    return refreshed;
}

void TORXLocalCursor::FreezeVisibleRows(bool on) {
    const bool wasFiltered = filtered_;
    frozen_ = on;
    // A filtered cursor already has a row set, so the flag alone freezes it, and switching off
    // only clears the flag.
    if (!on || wasFiltered) return;
    // An unfiltered cursor has no set to freeze, so it gets a full one. With 100 row blocks, rows
    // 1 to 100 become visible and the count is 100, while rows appended later fall outside.
    VisibleRows().SetSize(tableManager_.GetRowBlockCount());
    VisibleRows().IncludeAll();
    visibleRowCount_ = visibleRows_->Size();
    ReleaseReadLock();
}

// ---------------------------------------------------------------------------
// Positioning

TORXNavigator& TORXLocalCursor::ActiveNavigator() {
    // An active index outside the cursor's index list, such as a negative one, means natural
    // order, which the row navigator serves.
    const std::int32_t index = GetActiveIndex();
    if (index >= 0 && index < IndexCount()) return IndexNavigator(index);
    return *rowsetNavigator_;
}

bool TORXLocalCursor::IsBOF() { return rowsetNavigator_->GetBOF(); }

bool TORXLocalCursor::IsEOF() { return rowsetNavigator_->GetEOF(); }

std::int32_t TORXLocalCursor::GetCurrentRowNumber() { return rowsetNavigator_->GetCurrentRowNumber(); }

void TORXLocalCursor::DoMove(std::int32_t move, bool& retry) {
    TORXCursorRowsetNavigator& navigator = *rowsetNavigator_;
    switch (move) {
        case kMoveFirst: navigator.MoveFirst(retry); break;
        case kMoveNext: navigator.MoveNext(retry); break;
        case kMovePrior: navigator.MovePrior(retry); break;
        default: navigator.MoveLast(retry); break;
    }
}

bool TORXLocalCursor::First() {
    Navigate(kRequestFirstRow, kNavigateForward, [this](bool& retry) { DoMove(kMoveFirst, retry); });
    return !IsEOF();
}

bool TORXLocalCursor::Last() {
    Navigate(kRequestLastRow, kNavigateBackward, [this](bool& retry) { DoMove(kMoveLast, retry); });
    return !IsBOF();
}

void TORXLocalCursor::MoveOne(bool forward, std::int32_t requestCode) {
    bool moved = false;
    // Navigate may run the step several times, so moved lives outside it. Going from row 7 to row
    // 8, a blind repeat after the move would end on row 9.
    Navigate(requestCode, -1, [this, forward, &moved](bool& retry) {
        // A retry after the move re-reads the row the move reached.
        if (moved) {
            SetRowsetToRowNumber(GetCurrentRowNumber(), retry);
            return;
        }
        DoMove(forward ? kMoveNext : kMovePrior, retry);
        // A move that was stopped did not take place, so it has to be made again in full. Only a
        // completed move turns later passes into a plain re-read.
        moved = !retry;
    });
}

void TORXLocalCursor::MoveNext() { MoveOne(true, kRequestNextRow); }

void TORXLocalCursor::MovePrior() { MoveOne(false, kRequestPriorRow); }

bool TORXLocalCursor::Next() {
    MoveNext();
    SkipToVisibleRow(kNavigateForward);
    return !IsEOF();
}

bool TORXLocalCursor::Prior() {
    MovePrior();
    SkipToVisibleRow(kNavigateBackward);
    return !IsBOF();
}

void TORXLocalCursor::SetRowsetToRowNumber(std::int32_t rowNumber, bool& retry) {
    retry = false;
    if (rowNumber <= 0) {
        rowsetNavigator_->ClearCurrentRow();
        return;
    }
    rowsetNavigator_->SetToRowNumber(rowNumber, retry);
    // The table changed during the read. The visible rows are rebuilt if the counter moved, and
    // retry stays set so that the caller repeats the positioning against the new state.
    if (retry) Resynchronize(false);
}

void TORXLocalCursor::SetRowsetToRowNumberAhead(std::int32_t rowNumber, std::int32_t direction, bool& retry) {
    retry = false;
    if (rowNumber <= 0) {
        rowsetNavigator_->ClearCurrentRow();
        return;
    }
    // Differs from SetRowsetToRowNumber only in passing a direction, so that neighbouring rows can
    // come in with the same read.
    rowsetNavigator_->SetToRowNumberReadingAhead(rowNumber, direction, retry);
    if (retry) Resynchronize(false);
}

void TORXLocalCursor::SetToRowNumber(std::int32_t rowNumber) {
    Navigate(kRequestSetToRowNumber, 0, [this, rowNumber](bool& retry) { SetRowsetToRowNumber(rowNumber, retry); });
}

void TORXLocalCursor::SetToSequenceNumber(std::int32_t) {
    // Natural order has no sequence numbers: the position stays.
    try {
        Resynchronize(false);
    } catch (const std::exception& error) {
        ReleaseReadLock();
        LogFailure(error, kRequestSetToSequence);
        throw;
    }
    ReleaseReadLock();
    SkipToVisibleRow(0);
}

void TORXLocalCursor::Resync() {
    // Starts as true to force the first pass. The row number is asked for again on each pass, and
    // the pass limit ends the loop when the table keeps changing.
    bool retry = true;
    for (std::int32_t pass = 0; retry; ++pass) {
        if (pass >= kMaxNavigationRetries) RaiseRetryLimit();
        SetRowsetToRowNumber(GetCurrentRowNumber(), retry);
    }
}

void TORXLocalCursor::RaiseRetryLimit() {
    throw EORXException(errc::Cursor,
                        FormatEngineMessage("A cursor error occurred with the cursor %s (%s)",
                                            {Name(), "The table kept changing while it was read"}));
}

std::int32_t TORXLocalCursor::ReadAheadCount(std::int32_t rowNumber, std::int32_t direction, std::int32_t maximum) {
    // Without a filter each row is wanted, so the manager's own read-ahead count is used and the
    // maximum passed in plays no part.
    if (!IsFiltered()) return rowsetNavigator_->Manager().GetReadAheadCount();
    // A held row is a run of one, whatever the direction.
    if (direction == 0 || heldVisible_ >= 0) return 1;
    // The run stops at the first hidden row or at the maximum. With rows 5, 6, 7 and 9 visible,
    // counting forward after row 4 gives 3.
    if (direction == kNavigateForward) return visibleRows_->CountRunAfter(rowNumber, maximum);
    return visibleRows_->CountRunBefore(rowNumber, maximum);
}

// ---------------------------------------------------------------------------
// Row counts and reading

std::int32_t TORXLocalCursor::GetRowCount() {
    // The visible count is kept up to date with the bitmap, so a filtered cursor answers without
    // touching the table or its lock.
    if (IsFiltered()) return visibleRowCount_;
    const std::int32_t count = tableManager_.GetRowCount();
    ReleaseReadLock();
    return count;
}

std::int32_t TORXLocalCursor::GetTableRowCount() {
    const std::int32_t count = tableManager_.GetRowCount();
    ReleaseReadLock();
    return count;
}

bool TORXLocalCursor::IsRowInFilter(std::int32_t rowNumber) {
    if (!IsFiltered()) return true;
    // The test for at least 1 matters when the held number is 0, meaning that no row is visible.
    // Otherwise row number 0 would pass as a match.
    if (heldVisible_ >= 0) return rowNumber >= 1 && rowNumber == heldVisible_;
    // A row appended after the set was built lies past the end of the bitmap. It counts as hidden
    // until the filters are rebuilt.
    if (rowNumber > visibleRows_->Size()) return false;
    return visibleRows_->IsSet(rowNumber);
}

void TORXLocalCursor::ReadRowAtPosition(TORXCursorRow& row) {
    // Without a current row the caller gets a blank row with number 0 and all values null, so
    // nothing from an earlier read is left in it.
    if (GetCurrentRowNumber() != 0) {
        const TORXRowsetRow& block = rowsetNavigator_->CurrentRow();
        row.SetRowNumber(block.BlockNumber());
        row.SetStatus(block.Status());
        row.SetRowVersion(block.RowVersion());
        row.SetUpdateCounter(block.UpdateCounter());
        row.SetReserved(block.Reserved());
        row.RowValues().AssignValues(rowsetNavigator_->CurrentValues());
    } else {
        row.RowValues().SetAllNull();
        row.SetRowNumber(0);
        row.SetStatus(0);
        row.SetRowVersion(0);
        row.SetUpdateCounter(0);
        row.SetReserved(0);
    }
    // Runs for a blank row too, and only after the stored values are in place, so that the
    // computed columns match the values just set.
    ComputeQueryColumns(row);
}

void TORXLocalCursor::ComputeQueryColumns(TORXCursorRow& row) {
    // Only a cursor that presents a live query has computed select-list
    // columns; a table's cursor has none.
    if (queryManager_ != nullptr) static_cast<TORXQueryManager*>(queryManager_)->ComputeSensitiveColumns(row);
}

bool TORXLocalCursor::ComputesQueryColumns() const {
    return queryManager_ != nullptr && static_cast<TORXQueryManager*>(queryManager_)->HasComputedColumns();
}

bool TORXLocalCursor::RowInRange(TORXLocalFilter&, TORXRowValues&, std::int32_t) { return false; }

// ---------------------------------------------------------------------------
// Keys built from rows

TORXIndexKeyValues& TORXLocalCursor::SetKeyValuesFromRow(TORXRowValues& values, std::int32_t index) {
    // A negative index asks for the active one. If that is negative as well, the slot lookup in
    // IndexKeyValues throws.
    if (index < 0) index = GetActiveIndex();
    TORXIndexKeyValues& key = IndexKeyValues(index);
    // The buffer still holds the key of the last row built for this index, and AddValue would
    // append to it.
    key.ClearValues();
    TORXIndex& definition = *ReadIndexes().Index(index);
    TORXIndexColumns& columns = definition.Columns();
    for (std::int32_t k = 0; k < columns.Count(); ++k) {
        auto* column = static_cast<TORXIndexColumn*>(columns.Item(k));
        // Values go in by the order of the index columns, not of the table. An index on the
        // columns at list positions 3 and 1 takes values[3] first and then values[1].
        key.AddValue(&values[column->GetColumn()->ListIndex()]);
    }
    // Primary key and text indexes carry no row id in the key and get 0. For other indexes it
    // comes from the first column of the row, with 0 when the row is empty or that column is null.
    const bool carriesRowId = !key.Definition().IsPrimaryKey() && !key.Definition().IsTextIndex();
    key.SetKeyRowId(carriesRowId && values.GetCount() > 0 && !values[0].GetNullFlag() ? values[0].GetAsInteger()
                                                                                        : 0);
    return key;
}

// The values are kept by pointer, so they must outlive the filter. Passing null switches the
// filter off.
void TORXLocalCursor::SetKeyFilter(TORXKeyValues* values, std::int32_t partialLength, bool caseInsensitive) {
    keyFilterActive_ = values != nullptr;
    keyFilterValues_ = values;
    keyFilterPartialLength_ = partialLength;
    keyFilterCaseInsensitive_ = caseInsensitive;
}

int TORXLocalCursor::KeyFilterCompare(const TORXKeyValues& key) const {
    // Without a filter each key compares as equal, which the index navigator reads as passing.
    if (!keyFilterActive_ || keyFilterValues_ == nullptr) return 0;
    return key.CompareValues(*keyFilterValues_, keyFilterPartialLength_, keyFilterCaseInsensitive_);
}

// ---------------------------------------------------------------------------
// TORXIndexedLocalCursor

TORXIndexedLocalCursor::TORXIndexedLocalCursor(TORXVirtualTableManager& tableManager, const std::string& name,
                                               bool readOnly, bool exclusive, bool holdReadLock,
                                               bool buildCursorColumns)
    : TORXLocalCursor(tableManager, name, readOnly, exclusive, holdReadLock, buildCursorColumns) {}

bool TORXIndexedLocalCursor::HasActiveIndex() const { return activeIndex_ >= 0 && activeIndex_ < IndexCount(); }

// With an active index, the end flags and the row number come from the index navigator. The row
// navigator only follows it, so its own flags say nothing about the position in key order.
bool TORXIndexedLocalCursor::IsBOF() {
    return HasActiveIndex() ? IndexNavigator(activeIndex_).GetBOF() : TORXLocalCursor::IsBOF();
}

bool TORXIndexedLocalCursor::IsEOF() {
    return HasActiveIndex() ? IndexNavigator(activeIndex_).GetEOF() : TORXLocalCursor::IsEOF();
}

std::int32_t TORXIndexedLocalCursor::GetCurrentRowNumber() {
    return HasActiveIndex() ? IndexNavigator(activeIndex_).GetCurrentRowNumber()
                            : TORXLocalCursor::GetCurrentRowNumber();
}

void TORXIndexedLocalCursor::DoMove(std::int32_t move, bool& retry) {
    if (!HasActiveIndex()) {
        TORXLocalCursor::DoMove(move, retry);
        return;
    }
    TORXCursorIndexNavigator& navigator = IndexNavigator(activeIndex_);
    switch (move) {
        case kMoveFirst: navigator.MoveFirst(retry); break;
        case kMoveNext: navigator.MoveNext(retry); break;
        case kMovePrior: navigator.MovePrior(retry); break;
        default: navigator.MoveLast(retry); break;
    }
    // The key move itself was interrupted, so control goes back to the caller, which repeats the
    // whole move.
    if (retry) return;
    // The row file follows the key; only its read is repeated on a change.
    // Rows whose numbers run on in the key's direction come in one read.
    const std::int32_t direction = move == kMoveFirst || move == kMoveNext ? kNavigateForward : kNavigateBackward;
    // The key has already moved, so repeating the whole move would skip an entry. This loop
    // repeats only the row read and gives up with an error at the retry limit.
    for (std::int32_t pass = 0;; ++pass) {
        if (pass >= kMaxNavigationRetries) RaiseRetryLimit();
        SetRowsetToRowNumberAhead(navigator.GetCurrentRowNumber(), direction, retry);
        if (!retry) break;
    }
}

void TORXIndexedLocalCursor::SetToSequenceNumber(std::int32_t sequenceNumber) {
    if (!HasActiveIndex()) {
        TORXLocalCursor::SetToSequenceNumber(sequenceNumber);
        return;
    }
    bool placed = false;
    Navigate(kRequestSetToSequence, 0, [this, sequenceNumber, &placed](bool& retry) {
        TORXCursorIndexNavigator& navigator = IndexNavigator(activeIndex_);
        // Once the index is placed, a retry caused by the row read goes straight to the row and
        // does not search for the sequence number again.
        if (!placed) {
            navigator.SetToSequenceNumber(sequenceNumber, retry);
            if (retry) return;
            placed = true;
        }
        SetRowsetToRowNumber(navigator.GetCurrentRowNumber(), retry);
    });
}

void TORXIndexedLocalCursor::Resync() {
    if (!HasActiveIndex()) {
        TORXLocalCursor::Resync();
        return;
    }
    // Finds the cursor's row again in the index after a change, going by the key of the row as it
    // was last read and not by its old place in the index.
    TORXCursorIndexNavigator& navigator = IndexNavigator(activeIndex_);
    bool retry = true;
    for (std::int32_t pass = 0; retry; ++pass) {
        if (pass >= kMaxNavigationRetries) RaiseRetryLimit();
        retry = false;
        TORXCursorRowsetNavigator& rows = RowsetNavigator();
        if (rows.GetCurrentRowNumber() <= 0 || navigator.Manager().IndexDefinition(activeIndex_).IsTextIndex()) {
            // No row to find again: start the index from the beginning.
            navigator.MoveFirst(retry);
        } else {
            const TORXIndexKeyValues& key = SetKeyValuesFromRow(rows.CurrentValues(), activeIndex_);
            // The nearest key is enough: if the row was deleted or its key changed, the cursor
            // lands beside its old place and not at the start.
            navigator.FindNearestKey(key, retry);
        }
        // The row file is moved only after the index search succeeded. A stop in either step leads
        // to the resynchronization below and another pass.
        if (!retry) SetRowsetToRowNumber(navigator.GetCurrentRowNumber(), retry);
        if (retry) Resynchronize(false);
    }
}

std::int32_t TORXIndexedLocalCursor::ReadAheadCount(std::int32_t rowNumber, std::int32_t direction,
                                                    std::int32_t maximum) {
    if (!HasActiveIndex()) return TORXLocalCursor::ReadAheadCount(rowNumber, direction, maximum);
    // The index reports how far the coming keys hold consecutive row numbers. A run of one needs
    // no further check, as the current row is read in any case.
    const std::int32_t run = IndexNavigator(activeIndex_).ReadAheadCount(direction, maximum);
    if (run <= 1 || !IsFiltered()) return run;
    if (HeldVisibleRow() >= 0) return 1;
    // The keys that follow hold consecutive rows; of those only the visible
    // ones are worth reading with this one (a key lookup reads its row
    // alone).
    const std::int32_t visible = direction == kNavigateBackward ? VisibleRows().CountRunBefore(rowNumber, run)
                                                                : VisibleRows().CountRunAfter(rowNumber, run);
    // The shorter of the two runs wins, but at least the row itself is read. A key run of 8 with 3
    // visible rows gives 3, and with none visible it gives 1.
    return std::max<std::int32_t>(1, std::min(run, visible));
}

void TORXIndexedLocalCursor::TakeIndex(std::int32_t position) {
    try {
        TORXCursor::SetActiveIndex(position);
        // Set only after the base class has accepted the position, so a throw there leaves the old
        // index active.
        activeIndex_ = position;
        TORXFilterLevel& level = TopLevel();
        level.IndexNumber = position;
        // The keys of these filters were built for the columns of the previous index, so they have
        // to be prepared again before they are used with the new one.
        level.RangeFilter->UnprepareFilter();
        level.ExprRangeFilter->UnprepareFilter();
        level.CombinedRangeFilter->UnprepareFilter();
    } catch (const std::exception& error) {
        ReleaseReadLock();
        LogFailure(error, kRequestSetActiveIndex);
        throw;
    }
}

void TORXIndexedLocalCursor::SetActiveIndex(std::int32_t position) {
    // An unknown position is ignored without an error, and so is the current one. A negative
    // position is ignored too, so this call cannot take the cursor back to natural order.
    if (position == activeIndex_ || position < 0 || position >= IndexCount()) return;
    TakeIndex(position);
    // Cancels the range; the visible rows are rebuilt and the cursor stays
    // on its row, now found in the new index.
    DeactivateFilter(TopLevel().RangeFilter->Handle());
}

// For use on a new cursor only. On one already positioned, the visible rows and the current row
// would still belong to the old index, which is why SetActiveIndex does more.
void TORXIndexedLocalCursor::StartOnIndex(std::int32_t position) {
    if (position == activeIndex_ || position < 0 || position >= IndexCount()) return;
    // A new cursor has no range and no row to find again: its visible rows
    // are built and it is positioned by the step that follows.
    TakeIndex(position);
}

bool TORXIndexedLocalCursor::HasRange() {
    // A range is a matter of key order, so without an active index there is none, even if the
    // combined filter is active.
    return HasActiveIndex() && TopLevel().CombinedRangeFilter->Active();
}

TORXKeyValues* TORXIndexedLocalCursor::GetRangeStartKey() {
    // The range can be active while its keys are not bound yet. Null is returned then, and
    // CompareWithRange takes it as an open bound.
    if (!HasRange() || !TopLevel().CombinedRangeFilter->Keys().KeysBound()) return nullptr;
    return &TopLevel().CombinedRangeFilter->Keys().StartKey();
}

TORXKeyValues* TORXIndexedLocalCursor::GetRangeEndKey() {
    if (!HasRange() || !TopLevel().CombinedRangeFilter->Keys().KeysBound()) return nullptr;
    return &TopLevel().CombinedRangeFilter->Keys().EndKey();
}

}  // namespace halvo
