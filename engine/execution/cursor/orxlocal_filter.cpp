// Filters, their lists and levels, and the cursor's filter operations: the
// filter slots, the visible-row bitmap and the re-evaluation after a table
// change.
#include "orxlocal_filter.h"

#include <chrono>
#include <typeinfo>
#include <type_traits>
#include <utility>

#include "orxconfig_table.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxfilterexpr.h"
#include "orxlocal_cursor.h"
#include "orxlocal_eval.h"
#include "orxlocal_range.h"
#include "orxmath.h"
#include "orxsessionservices.h"
#include "orxtablemgr.h"
#include "orxviewmgr.h"

namespace halvo {

namespace {

constexpr const char* kFilterNotFound = "Filter not found";
// Within this percentage of the row blocks visible (the integer part of
// 100 × members ÷ size), an indexed cursor walks only the key span of the
// visible rows.
constexpr std::int64_t kExprRangePercent = 1;

}  // namespace

std::unique_ptr<TORXFilterTable> TORXLocalCursor::NewFilterTable() {
    TORXLocalCursor& cursor = *this;
    auto table = std::make_unique<TORXFilterTable>();
    TORXVirtualTableManager& manager = cursor.TableManager();
    table->TableName = manager.Table().Name();
    // The filters only read them (they may be the table's shared ones).
    table->Columns = &cursor.ReadColumns();
    table->Indexes = &cursor.ReadIndexes();
    // A cursor on a view whose result is built reads that result table's
    // rows (through the view manager): the filters scan its files.
    TORXVirtualTableManager* rows = &manager;
    if (auto* view = dynamic_cast<TORXViewManager*>(&manager)) rows = view->BaseTableManager();
    if (auto* stored = dynamic_cast<TORXTableManager*>(rows)) {
        table->RowFile = stored->GetRowsetManager();
        table->IndexFile = stored->GetIndexManager();
        table->Files = stored;
    }
    auto* evaluator = dynamic_cast<TORXLocalExprEvaluator*>(&manager.Evaluator());
    table->Evaluator = evaluator;
    table->Context = &manager.Context();
    if (evaluator != nullptr) table->StandardNullBehavior = evaluator->StandardNullBehavior();
    table->RowCount = [&manager] { return manager.GetRowCount(); };
    table->KeepReadLock = &holdReadLock_;
    return table;
}

// ---------------------------------------------------------------------------
// TORXLocalFilter

TORXLocalFilter::TORXLocalFilter(TORXLocalCursor& cursor, std::int32_t priority, std::int32_t kind)
    : cursor_(cursor),
      // Emptied nodes are kept for reuse: a set emptied and filled again for
      // each row of an outer source (a join's inner filter) allocates nothing.
      bitmap_(std::make_unique<TORXSparseBitmap>(false, 1)),
      priority_(priority),
      kind_(kind) {}

TORXLocalFilter::~TORXLocalFilter() = default;

TORXFilterTable& TORXLocalFilter::Table() const {
    if (!table_) table_ = cursor_.NewFilterTable();
    return *table_;
}

void TORXLocalFilter::SetActive(bool active) {
    active_ = active;
    if (!active) Bitmap().Clear();
}

void TORXLocalFilter::PlaceHeldRow() const {
    const std::int32_t row = heldRow_;
    heldRow_ = -1;
    bitmap_->SetSize(heldSize_);
    bitmap_->Clear();
    if (row >= 1 && row <= bitmap_->Size()) bitmap_->Include(row);
}

bool TORXLocalFilter::RowPasses(TORXRowValues&) { return true; }

void TORXLocalFilter::ResetState() {
    position_ = 0;
    reevaluate_ = false;
    SetActive(false);
    Bitmap().SetSize(0);
    kind_ = 0;
    SetHandle(0);
    if (table_) table_->ForgetKnownKey();
}

void TORXLocalFilter::GrowTo(std::int32_t rowNumber) {
    if (rowNumber > Bitmap().Size()) Bitmap().SetSize(rowNumber);
}

void TORXLocalFilter::UpdateRow(std::int32_t rowNumber, TORXRowValues& values) {
    if (table_) table_->ForgetKnownKey();
    GrowTo(rowNumber);
    if (RowPasses(values))
        Bitmap().Include(rowNumber);
    else
        Bitmap().Exclude(rowNumber);
}

void TORXLocalFilter::AddRow(std::int32_t rowNumber, TORXRowValues&) {
    if (table_) table_->ForgetKnownKey();
    GrowTo(rowNumber);
    Bitmap().Include(rowNumber);
}

void TORXLocalFilter::RemoveRow(std::int32_t rowNumber) {
    if (table_) table_->ForgetKnownKey();
    GrowTo(rowNumber);
    Bitmap().Exclude(rowNumber);
}

// ---------------------------------------------------------------------------
// TORXExprFilter

TORXExprFilter::TORXExprFilter(TORXLocalCursor& cursor, TORXEvaluatorContext& contextSource)
    : TORXLocalFilter(cursor, kFilterPriorityExpr, 0),
      evaluator_(dynamic_cast<TORXLocalExprEvaluator*>(&cursor.TableManager().Evaluator())),
      context_(std::make_unique<TORXEvaluatorContext>(contextSource)) {
    context_->RowValues = nullptr;
    Table().Context = context_.get();
}

TORXExprFilter::~TORXExprFilter() {
    try {
        UnprepareFilter();
    } catch (...) {
        // Releasing values cannot fail in a way the caller could act on.
    }
    condition_.reset();
}

void TORXExprFilter::Retire() {
    UnprepareFilter();
    condition_.reset();
    ResetState();
}

void TORXExprFilter::Renew(TORXEvaluatorContext& contextSource) {
    ResetState();
    *context_ = contextSource;
    context_->RowValues = nullptr;
    Table().Context = context_.get();
    if (evaluator_ != nullptr) Table().StandardNullBehavior = evaluator_->StandardNullBehavior();
}

TORXFilterExpr& TORXExprFilter::Condition() {
    if (!condition_) condition_ = CreateCondition();
    return *condition_;
}

std::unique_ptr<TORXFilterExpr> TORXExprFilter::CreateCondition() {
    auto condition = std::make_unique<TORXFilterExpr>(Table());
    condition->SetCatalog(&Cursor().TableManager().Database().Catalog());
    // A cursor filter's names (the tables of its sub-queries) are looked up
    // for the session's current user.
    condition->SetUser(Cursor().Session().CurrentUser());
    return condition;
}

void TORXExprFilter::PrepareFilter(std::int32_t) {
    if (prepared_ || evaluator_ == nullptr) return;
    TORXFilterExpr& condition = Condition();
    if (condition.Root() == nullptr) return;
    TORXContextGuard guard(*evaluator_, context_.get());
    evaluator_->PrepareTree(condition.Root());
    prepared_ = true;
}

void TORXExprFilter::UnprepareFilter() {
    if (!prepared_ || !condition_ || evaluator_ == nullptr) return;
    prepared_ = false;
    if (condition_->OwnsTokens() && condition_->Root() != nullptr) evaluator_->ReleaseTree(condition_->Root());
}

void TORXExprFilter::OptimizeFilter() {
    TORXFilterExpr& condition = Condition();
    condition.OptimizeConditions();
    SetKind(condition.FilterKind());
}

void TORXExprFilter::KeepPlan() {
    TORXFilterExpr& condition = Condition();
    condition.KeepConditions();
    SetKind(condition.FilterKind());
}

void TORXExprFilter::Evaluate(std::int32_t mode, std::int32_t) {
    TORXContextGuard guard(*evaluator_, context_.get());
    EvaluateCondition(Table(), Bitmap(), Condition().Root(), mode);
}

bool TORXExprFilter::Probe(std::int32_t& row) {
    row = 0;
    if (evaluator_ == nullptr) return false;
    TORXContextGuard guard(*evaluator_, context_.get());
    return ProbeCondition(Table(), Condition().Root(), row);
}

bool TORXExprFilter::ProbeRows() {
    if (evaluator_ == nullptr) return false;
    TORXContextGuard guard(*evaluator_, context_.get());
    return ProbeEqualKeys(Table(), Bitmap(), Condition().Root());
}

bool TORXExprFilter::RowPasses(TORXRowValues& values) {
    const TORXValue& result = evaluator_->Evaluate(Condition(), &values);
    return !result.GetNullFlag() && result.GetAsBoolean();
}

void TORXExprFilter::AddRow(std::int32_t rowNumber, TORXRowValues& values) {
    TORXLocalFilter::AddRow(rowNumber, values);
    if (!RowPasses(values)) Bitmap().Exclude(rowNumber);
}

TORXQueryFilter::TORXQueryFilter(TORXLocalCursor& cursor, TORXEvaluatorContext& contextSource, bool ownsTokens)
    : TORXExprFilter(cursor, contextSource), ownsTokens_(ownsTokens) {}

std::unique_ptr<TORXFilterExpr> TORXQueryFilter::CreateCondition() {
    auto condition = std::make_unique<TORXQueryFilterExpr>(Table(), ownsTokens_);
    condition->SetCatalog(&Cursor().TableManager().Database().Catalog());
    return condition;
}

// ---------------------------------------------------------------------------
// Filter levels

TORXFilterLevel::TORXFilterLevel() = default;
TORXFilterLevel::~TORXFilterLevel() = default;
bool TORXFilterLevel::SeqRangeFilterActive() const { return SeqRangeFilter && SeqRangeFilter->Active(); }
TORXFilterLevel::TORXFilterLevel(TORXFilterLevel&&) noexcept = default;
TORXFilterLevel& TORXFilterLevel::operator=(TORXFilterLevel&&) noexcept = default;

// ---------------------------------------------------------------------------
// TORXLocalFilters

TORXLocalFilters::TORXLocalFilters(TORXLocalCursor& cursor) : cursor_(cursor) {}

TORXLocalFilters::~TORXLocalFilters() {
    // Later filters may have been seeded from earlier ones: free from the end.
    while (!filters_.empty()) filters_.pop_back();
}

TORXLocalFilter& TORXLocalFilters::AddFilter(std::unique_ptr<TORXLocalFilter> filter, bool sorted) {
    filter->SetHandle(IncrementWrapping(lastHandle_, 1));
    std::int32_t position = 0;
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Filter(i).Priority() <= filter->Priority()) position = i + 1;
    if (sorted) {
        while (position > 0 && Filter(position - 1).Priority() == filter->Priority() &&
               Filter(position - 1).Kind() < filter->Kind())
            --position;
    }
    if (Count() + 1 > capacity_) capacity_ = (Count() + 1 + 7) / 8 * 8;
    filters_.reserve(static_cast<size_t>(capacity_));
    TORXLocalFilter& added = *filter;
    filters_.insert(filters_.begin() + position, std::move(filter));
    for (std::int32_t i = position; i < Count(); ++i) Filter(i).SetPosition(i);
    return added;
}

void TORXLocalFilters::RemoveFilter(TORXLocalFilter& filter) {
    for (std::int32_t i = 0; i < Count(); ++i) {
        if (&Filter(i) != &filter) continue;
        filters_.erase(filters_.begin() + i);
        for (std::int32_t j = i; j < Count(); ++j) Filter(j).SetPosition(j);
        return;
    }
}

std::unique_ptr<TORXLocalFilter> TORXLocalFilters::TakeFilter(TORXLocalFilter& filter) {
    for (std::int32_t i = 0; i < Count(); ++i) {
        if (&Filter(i) != &filter) continue;
        std::unique_ptr<TORXLocalFilter> taken = std::move(filters_[static_cast<size_t>(i)]);
        filters_.erase(filters_.begin() + i);
        for (std::int32_t j = i; j < Count(); ++j) Filter(j).SetPosition(j);
        return taken;
    }
    return nullptr;
}

TORXLocalFilter& TORXLocalFilters::FindFilter(std::int32_t handle) {
    std::int32_t position = 0;
    while (position < Count() && Filter(position).Handle() != handle) ++position;
    if (position >= Count()) cursor_.RaiseFilterError(kFilterNotFound);
    TORXLocalFilter& filter = Filter(position);
    filter.SetDependentsStale(false);
    filter.SetPosition(position);
    for (std::int32_t j = position; j < Count(); ++j) {
        const TORXLocalFilter& later = Filter(j);
        if (later.Active() && (later.Kind() == 0 || later.Kind() == 1)) {
            filter.SetDependentsStale(true);
            break;
        }
    }
    return filter;
}

void TORXLocalFilters::EvaluateFilter(TORXLocalFilter& filter, std::int32_t size, std::int32_t index) {
    if (size <= 0 || !filter.Active()) return;
    filter.Bitmap().SetSize(size);
    std::int32_t mode = kFilterFresh;
    if (filter.Kind() != 2) {
        for (std::int32_t i = 0; i < filter.Position() && i < Count(); ++i) {
            const TORXLocalFilter& before = Filter(i);
            if (!before.Active()) continue;
            if (mode == kFilterFresh) {
                filter.Bitmap().Assign(before.Bitmap());
                filter.Bitmap().SetSize(size);
                mode = kFilterSeeded;
            } else {
                filter.Bitmap().Intersect(before.Bitmap());
            }
        }
    }
    filter.Evaluate(mode, index);
}

void TORXLocalFilters::EvaluateFiltersFrom(std::int32_t position, std::int32_t size, std::int32_t index) {
    for (std::int32_t i = std::max(position, 0); i < Count(); ++i) {
        Filter(i).SetPosition(i);
        EvaluateFilter(Filter(i), size, index);
    }
}

bool TORXLocalFilters::AnyFilterActive() const {
    for (const auto& filter : filters_)
        if (filter->Active()) return true;
    return false;
}

bool TORXLocalFilters::RowPassesAll(TORXRowValues& values) const {
    for (const auto& filter : filters_)
        if (filter->Active() && !filter->RowPasses(values)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// The cursor's filter operations

namespace {

// The combination of one list's active filters into the visible rows.
struct TCombine {
    TORXSparseBitmap& visible;
    TORXRangeFilter& combined;
    bool initialised = false;
    bool rangeSeen = false;
    bool exprSeen = false;

    void Take(const TORXSparseBitmap& bitmap) {
        if (!initialised) {
            visible.Assign(bitmap);
            initialised = true;
        } else {
            visible.Intersect(bitmap);
        }
    }

    void List(TORXLocalFilters& filters) {
        const std::int32_t size = visible.Size();
        for (std::int32_t i = 0; i < filters.Count(); ++i) {
            TORXLocalFilter& filter = filters.Filter(i);
            if (!filter.Active()) continue;
            if (filter.Priority() == kFilterPriorityRange) {
                combined.MergeRange(filter);
                rangeSeen = true;
            } else {
                exprSeen = true;
            }
            Take(filter.Bitmap());
            visible.SetSize(size);
        }
    }
};

// The key span of the only visible row when a filter of the level found
// that row by its key in the level's index: the span is that key, and the
// row is not read again to build it.
bool TakeKnownKeySpan(TORXFilterLevel& level, const TORXSparseBitmap& visible, TORXExprRangeFilter& span) {
    std::int32_t row = 0;
    if (level.IndexNumber < 0 || !visible.FindNext(row)) return false;
    for (TORXLocalFilters* list : {level.QueryFilters.get(), level.CursorFilters.get()}) {
        for (std::int32_t i = 0; i < list->Count(); ++i) {
            TORXLocalFilter& filter = list->Filter(i);
            if (!filter.Active()) continue;
            const TORXFilterTable& table = filter.Table();
            if (table.KnownKeyIndex != level.IndexNumber || table.KnownKeyRow != row || !table.KnownKey) continue;
            span.PrepareFilter(level.IndexNumber);
            if (!span.Keys().KeysBound() || span.Keys().IndexNumber() != level.IndexNumber) return false;
            span.Keys().SetStart(*table.KnownKey);
            span.Keys().SetEnd(*table.KnownKey);
            return true;
        }
    }
    return false;
}

}  // namespace

void TORXLocalCursor::ResetRangeFilters() {
    for (TORXFilterLevel& level : levels_) {
        level.ExprRangeFilter->SetActive(false);
        if (level.SeqRangeFilter) level.SeqRangeFilter->SetActive(false);
        level.CombinedRangeFilter->SetActive(false);
    }
}

void TORXLocalCursor::SetBitmapSize() {
    const std::int32_t size = tableManager_.GetRowBlockCount();
    // A held row the set no longer covers goes into it first, as it would
    // have been there before the size changed.
    if (heldVisible_ > size) PlaceHeldVisible();
    visibleRows_->SetSize(size);
}

void TORXLocalCursor::HoldVisibleOnly(std::int32_t row) {
    heldVisible_ = row;
    visibleRowCount_ = row != 0 ? 1 : 0;
}

void TORXLocalCursor::PlaceHeldVisible() const {
    const std::int32_t row = heldVisible_;
    heldVisible_ = -1;
    visibleRows_->Clear();
    if (row >= 1 && row <= visibleRows_->Size()) visibleRows_->Include(row);
}

void TORXLocalCursor::UpdateFilteredFlag() {
    // Every level counts: a view's lower-level filters keep restricting the
    // rows when the user's last filter on the top level goes.
    bool any = false;
    for (TORXFilterLevel& level : levels_)
        any = any || level.QueryFilters->AnyFilterActive() || level.CursorFilters->AnyFilterActive() ||
              level.SequenceRangeActive;
    filtered_ = any;
}

void TORXLocalCursor::BuildFilterBitmap() {
    ResetRangeFilters();
    if (!filtered_) return;
    const std::int32_t size = visibleRows_->Size();
    if (size <= 0) {
        VisibleRows().Clear();
        visibleRowCount_ = 0;
        return;
    }
    bool initialised = false;
    for (std::int32_t l = 0; l < LevelCount(); ++l) {
        TORXFilterLevel& level = Level(l);
        TCombine combine{VisibleRows(), *level.CombinedRangeFilter};
        combine.initialised = initialised;
        // Set when the level's key span is the key of its only visible row:
        // the span's rows are then the visible rows themselves.
        bool spanIsVisible = false;
        combine.List(*level.QueryFilters);
        if (!level.SequenceRangeActive) combine.List(*level.CursorFilters);
        auto applySequence = [&] {
            if (!level.SequenceRangeActive) return;
            TORXSeqRangeFilter& sequence = *level.SeqRangeFilter;
            sequence.Bitmap().SetSize(size);
            sequence.SetActive(true);
            sequence.Evaluate(kFilterFresh, level.IndexNumber);
            level.CombinedRangeFilter->MergeRange(sequence);
        };
        if (combine.initialised) {
            if (combine.exprSeen && GetActiveIndex() >= 0) {
                const std::int64_t count = VisibleRows().Count();
                const std::int64_t percent = 100 * count / size;
                if (percent <= kExprRangePercent) {
                    TORXExprRangeFilter& span = *level.ExprRangeFilter;
                    span.Bitmap().Assign(VisibleRows());
                    span.SetActive(true);
                    spanIsVisible = count == 1 && TakeKnownKeySpan(level, VisibleRows(), span);
                    if (!spanIsVisible) span.Evaluate(kFilterFresh, level.IndexNumber);
                    level.CombinedRangeFilter->MergeRange(span);
                }
            }
            applySequence();
        } else {
            combine.initialised = true;
            if (l == 0) {
                VisibleRows().SetSize(size);
                VisibleRows().IncludeAll();
            }
            applySequence();
        }
        initialised = combine.initialised;
        const bool extra = level.ExprRangeFilter->Active() || level.SeqRangeFilterActive();
        if (!combine.rangeSeen && !extra) continue;
        TORXRangeFilter& combined = *level.CombinedRangeFilter;
        if (!combined.Keys().Merged()) continue;
        combined.SetActive(true);
        if (!combine.exprSeen && l == 0) {
            VisibleRows().Assign(combined.Bitmap());
            VisibleRows().SetSize(size);
        } else if (!(spanIsVisible && !combine.rangeSeen && !level.SeqRangeFilterActive())) {
            // (A combination of the known key's span alone holds exactly
            // the visible rows: intersecting with it changes nothing.)
            VisibleRows().Intersect(combined.Bitmap());
        }
        if (level.SequenceRangeActive) {
            combine.initialised = true;
            combine.List(*level.CursorFilters);
        }
    }
    visibleRowCount_ = static_cast<std::int32_t>(VisibleRows().Count());
}

void TORXLocalCursor::RefreshFilters() {
    if (!IsFiltered() || frozen_) return;
    SetBitmapSize();
    const std::int32_t size = visibleRows_->Size();
    for (TORXFilterLevel& level : levels_) {
        level.QueryFilters->EvaluateFiltersFrom(0, size, level.IndexNumber);
        level.CursorFilters->EvaluateFiltersFrom(0, size, level.IndexNumber);
    }
    BuildFilterBitmap();
}

bool TORXLocalCursor::RowPassesFilters(TORXRowValues& values) {
    if (!IsFiltered()) return true;
    TORXFilterLevel& level =
        constraintLevel_ >= 0 && constraintLevel_ < LevelCount() ? Level(constraintLevel_) : TopLevel();
    return level.QueryFilters->RowPassesAll(values) && level.CursorFilters->RowPassesAll(values);
}

void TORXLocalCursor::CreateFilter(const std::string& expression, bool caseInsensitive, bool noPartialCompare,
                                   bool estimateCosts, std::int32_t& handle) {
    try {
        // The filter the last DropFilter gave up is made anew from its parts
        // (its set's nodes, its table side and navigators): a cursor that
        // creates and drops a filter per lookup allocates them once.
        // A spare kept under another structure of the table is not used.
        std::unique_ptr<TORXExprFilter> filter = std::move(spareFilter_);
        if (filter && spareShape_ == TableShape()) {
            filter->Renew(tableManager_.Context());
        } else {
            filter = std::make_unique<TORXExprFilter>(*this, tableManager_.Context());
        }
        TORXFilterExpr& condition = filter->Condition();
        condition.SetText(expression);
        condition.Prepare();
        condition.SetEstimateCosts(estimateCosts);
        condition.ApplyFilterOptions(caseInsensitive, noPartialCompare);
        TORXFilterLevel& level = TopLevel();
        filter->PrepareFilter(level.IndexNumber);
        filter->OptimizeFilter();
        handle = level.CursorFilters->AddFilter(std::move(filter), true).Handle();
        ReleaseReadLock();
    } catch (const std::exception& error) {
        ReleaseReadLock();
        LogFailure(error, kRequestCreateFilter);
        throw;
    }
}

std::int32_t TORXLocalCursor::CreateFilter(const std::string& expression, std::int32_t options) {
    std::int32_t handle = 0;
    CreateFilter(expression, (options & 1) != 0, (options & 2) != 0, (options & 4) != 0, handle);
    return handle;
}

namespace {

// Ends a filter operation: the visible rows rebuilt, the navigators back on
// the current row (unless the cursor awaits its first positioning), the
// read lock released, the flags refreshed. A body that answers true made the
// visible rows itself (a key probe).
template <class Body>
void RunFilterOperation(TORXLocalCursor& cursor, std::int32_t requestCode, Body&& body) {
    try {
        cursor.NoticeTableChanges();
        bool built = false;
        if constexpr (std::is_same_v<std::invoke_result_t<Body>, bool>) built = body();
        else body();
        if (!built) cursor.BuildFilterBitmap();
        // A result not yet positioned is moved once, by its first step.
        if (!cursor.PositionPending()) cursor.Resync();
    } catch (const std::exception& error) {
        cursor.ReleaseReadLock();
        cursor.LogFailure(error, requestCode);
        throw;
    }
    cursor.ReleaseReadLock();
    if (!cursor.PositionPending()) cursor.SkipToVisibleRow(0);
}

}  // namespace

TORXLocalCursor::TTableShape TORXLocalCursor::TableShape() const {
    TTableShape shape;
    shape.IndexFile = indexManager_;
    shape.Indexes = indexManager_ != nullptr ? indexManager_->IndexCount() : 0;
    shape.Columns = ReadColumns().Count();
    if (auto* base = dynamic_cast<TORXBaseTable*>(&tableManager_.Table())) shape.Structure = base->StructureChecksum();
    return shape;
}

bool TORXLocalCursor::ProbeActivated(TORXLocalFilter& filter) {
    // What BuildFilterBitmap makes of one filter alone: its rows are the
    // visible rows, and in index order their key span is the level's range.
    // Ranges, sequence ranges, other active filters and views' levels take
    // the general way.
    if (frozen_ || LevelCount() != 1) return false;
    TORXFilterLevel& level = TopLevel();
    if (level.SequenceRangeActive) return false;
    for (TORXLocalFilters* list : {level.QueryFilters.get(), level.CursorFilters.get()})
        for (std::int32_t i = 0; i < list->Count(); ++i)
            if (&list->Filter(i) != &filter && list->Filter(i).Active()) return false;
    const std::int32_t size = visibleRows_->Size();
    if (size <= 0) return false;
    std::int32_t row = 0;
    // In row order no key span is taken from the probed key.
    struct TKeepKnownKeys {
        bool& flag;
        bool saved;
        ~TKeepKnownKeys() { flag = saved; }
    } keepKnownKeys{filter.Table().KeepKnownKeys, std::exchange(filter.Table().KeepKnownKeys, GetActiveIndex() >= 0)};
    if (!filter.Probe(row)) {
        TORXSparseBitmap& bitmap = filter.Bitmap();
        // The equal keys of an index that is no unique key, walked into the
        // filter's rows: alone, they are the visible rows.
        bitmap.SetSize(size);
        if (!filter.ProbeRows()) return false;
        ++equalKeyWalks_;
        if (GetActiveIndex() >= 0) {
            BuildFilterBitmap();
            return true;
        }
        ResetRangeFilters();
        VisibleRows().Assign(bitmap);
        VisibleRows().SetSize(size);
        visibleRowCount_ = static_cast<std::int32_t>(VisibleRows().Count());
        return true;
    }
    if (row < 1 || row > size) row = 0;
    // The filter's set and the visible rows hold the row when something
    // reads them; the cursor's first step reads the row by its number.
    filter.HoldOnly(row, size);
    // In index order a result within kExprRangePercent of the table has its
    // key span as the range: the probed key itself, or else (no row, or the
    // probe walked another index) what BuildFilterBitmap computes.
    const bool spanned = GetActiveIndex() >= 0 && (row == 0 || 100 / size <= kExprRangePercent);
    if (spanned && (row == 0 || !TakeProbedKeySpan(level, filter, row))) {
        BuildFilterBitmap();
        return true;
    }
    if (!spanned) ResetRangeFilters();
    HoldVisibleOnly(row);
    return true;
}

bool TORXLocalCursor::TakeProbedKeySpan(TORXFilterLevel& level, const TORXLocalFilter& filter, std::int32_t row) {
    // The key span of the one visible row is the probed key when the probe
    // walked the level's index (BuildFilterBitmap takes it from there too).
    const TORXFilterTable& table = filter.Table();
    if (level.IndexNumber < 0 || table.KnownKeyIndex != level.IndexNumber || table.KnownKeyRow != row ||
        !table.KnownKey)
        return false;
    TORXExprRangeFilter& span = *level.ExprRangeFilter;
    span.PrepareFilter(level.IndexNumber);
    if (!span.Keys().KeysBound() || span.Keys().IndexNumber() != level.IndexNumber) return false;
    ResetRangeFilters();
    const std::int32_t size = visibleRows_->Size();
    span.Bitmap().SetSize(size);
    span.Bitmap().Clear();
    span.Bitmap().Include(row);
    span.SetActive(true);
    span.Keys().SetStart(*table.KnownKey);
    span.Keys().SetEnd(*table.KnownKey);
    TORXRangeFilter& combined = *level.CombinedRangeFilter;
    combined.MergeRange(span);
    if (combined.Keys().Merged()) combined.SetActive(true);
    return true;
}

bool TORXLocalCursor::EvaluateActivated(TORXLocalFilters& list, TORXLocalFilter& filter) {
    filter.SetActive(true);
    filtered_ = true;
    SetBitmapSize();
    const std::int32_t index = TopLevel().IndexNumber;
    try {
        if (ProbeActivated(filter)) return true;
        if (filter.ReevaluateFromHere())
            list.EvaluateFiltersFrom(filter.Position(), visibleRows_->Size(), index);
        else
            list.EvaluateFilter(filter, visibleRows_->Size(), index);
    } catch (...) {
        // A filter that could not be computed shows nothing of its own.
        filter.SetActive(false);
        UpdateFilteredFlag();
        throw;
    }
    return false;
}

void TORXLocalCursor::RemoveFilterFrom(TORXLocalFilters& list, TORXLocalFilter& filter, bool keepSpare) {
    const bool stale = filter.ReevaluateFromHere();
    const std::int32_t position = filter.Position();
    std::unique_ptr<TORXLocalFilter> taken = list.TakeFilter(filter);
    // A plain cursor filter is kept, emptied, for the next CreateFilter.
    if (keepSpare && taken && typeid(*taken) == typeid(TORXExprFilter)) {
        spareFilter_.reset(static_cast<TORXExprFilter*>(taken.release()));
        spareShape_ = TableShape();
        try {
            spareFilter_->Retire();
        } catch (...) {
            // Releasing its values failed: it is freed, not kept.
            spareFilter_.reset();
        }
    }
    taken.reset();
    UpdateFilteredFlag();
    SetBitmapSize();
    // The filters after it were seeded with its rows.
    if (stale) list.EvaluateFiltersFrom(position, visibleRows_->Size(), TopLevel().IndexNumber);
}

void TORXLocalCursor::ActivateFilter(std::int32_t handle) {
    RunFilterOperation(*this, kRequestActivateFilter, [this, handle] {
        Resynchronize(false);
        TORXLocalFilters& list = *TopLevel().CursorFilters;
        TORXLocalFilter& filter = list.FindFilter(handle);
        struct Timer {
            std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
            double& seconds;
            ~Timer() {
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            }
        } timer{.seconds = filterTime_};
        return EvaluateActivated(list, filter);
    });
}

void TORXLocalCursor::DeactivateFilter(std::int32_t handle) {
    RunFilterOperation(*this, kRequestDeactivateFilter, [this, handle] {
        Resynchronize(false);
        TORXFilterLevel& level = TopLevel();
        TORXLocalFilter& filter = level.CursorFilters->FindFilter(handle);
        if (!filter.Active()) return;
        filter.SetActive(false);
        UpdateFilteredFlag();
        SetBitmapSize();
        if (filter.ReevaluateFromHere())
            level.CursorFilters->EvaluateFiltersFrom(filter.Position() + 1, visibleRows_->Size(), level.IndexNumber);
    });
}

void TORXLocalCursor::DropFilter(std::int32_t handle) {
    RunFilterOperation(*this, kRequestDropFilter, [this, handle] {
        Resynchronize(false);
        TORXFilterLevel& level = TopLevel();
        TORXLocalFilter& filter = level.CursorFilters->FindFilter(handle);
        // The range filter belongs to the level; CancelRange switches it off.
        if (&filter == level.RangeFilter) RaiseFilterError(kFilterNotFound);
        RemoveFilterFrom(*level.CursorFilters, filter, true);
    });
}

TORXQueryFilter& TORXLocalCursor::CreateQueryFilter(TORXEvaluatorContext& contextSource, TORXExprToken* tokens,
                                                    bool caseInsensitive, bool noPartialCompare, bool estimateCosts,
                                                    bool tokensOwned, const TORXExprToken* outerSource, bool sorted,
                                                    bool keepPlan) {
    auto filter = std::make_unique<TORXQueryFilter>(*this, contextSource, tokensOwned);
    TORXFilterExpr& condition = filter->Condition();
    condition.AssignTokens(tokens);
    condition.SetEstimateCosts(estimateCosts);
    if (outerSource != nullptr) condition.MarkOuterReferences(outerSource);
    condition.ApplyFilterOptions(caseInsensitive, noPartialCompare);
    TORXFilterLevel& level = TopLevel();
    if (condition.OwnsTokens()) filter->PrepareFilter(level.IndexNumber);
    if (keepPlan && !condition.OwnsTokens()) filter->KeepPlan();
    else filter->OptimizeFilter();
    return static_cast<TORXQueryFilter&>(level.QueryFilters->AddFilter(std::move(filter), sorted));
}

void TORXLocalCursor::ActivateQueryFilter(std::int32_t handle) {
    RunFilterOperation(*this, kRequestActivateFilter, [this, handle] {
        Resynchronize(false);
        TORXLocalFilters& list = *TopLevel().QueryFilters;
        return EvaluateActivated(list, list.FindFilter(handle));
    });
}

void TORXLocalCursor::ReactivateJoinFilter(std::int32_t handle) {
    try {
        TORXLocalFilters& list = *TopLevel().QueryFilters;
        if (!EvaluateActivated(list, list.FindFilter(handle))) BuildFilterBitmap();
    } catch (const std::exception& error) {
        ReleaseReadLock();
        LogFailure(error, kRequestActivateFilter);
        throw;
    }
    ReleaseReadLock();
}

void TORXLocalCursor::DropQueryFilter(std::int32_t handle) {
    RunFilterOperation(*this, kRequestDropFilter, [this, handle] {
        Resynchronize(false);
        TORXLocalFilters& list = *TopLevel().QueryFilters;
        auto& filter = static_cast<TORXQueryFilter&>(list.FindFilter(handle));
        if (!filter.Condition().OwnsTokens()) filter.Condition().MarkOuterReferences(nullptr);
        RemoveFilterFrom(list, filter);
    });
}

// ---------------------------------------------------------------------------
// Ranges: natural order has none, so the range slots of a plain cursor only
// refresh the beginning and end flags.

void TORXLocalCursor::SetRange(TORXKeyValues&, TORXKeyValues&) { SkipToVisibleRow(0); }
void TORXLocalCursor::CancelRange() { SkipToVisibleRow(0); }
void TORXLocalCursor::SetSequenceRange(std::int32_t, std::int32_t) { SkipToVisibleRow(0); }
void TORXLocalCursor::CancelSequenceRange() { SkipToVisibleRow(0); }

bool TORXIndexedLocalCursor::RowInRange(TORXLocalFilter& filter, TORXRowValues& values, std::int32_t index) {
    auto* range = dynamic_cast<TORXRangeFilter*>(&filter);
    if (!filter.Active() || range == nullptr || !range->Keys().KeysBound() || index < 0) return true;
    return range->Keys().Contains(SetKeyValuesFromRow(values, index));
}

void TORXIndexedLocalCursor::SetRange(TORXKeyValues& startKey, TORXKeyValues& endKey) {
    if (!HasActiveIndex()) {
        SkipToVisibleRow(0);
        return;
    }
    TORXRangeFilter* range = TopLevel().RangeFilter;
    try {
        range->SetKeys(activeIndex_, startKey, endKey);
    } catch (const std::exception& error) {
        ReleaseReadLock();
        LogFailure(error, kRequestSetRange);
        throw;
    }
    try {
        ActivateFilter(range->Handle());
    } catch (const std::exception& error) {
        LogFailure(error, kRequestSetRange);
        throw;
    }
}

void TORXIndexedLocalCursor::CancelRange() {
    if (!HasActiveIndex()) {
        SkipToVisibleRow(0);
        return;
    }
    try {
        DeactivateFilter(TopLevel().RangeFilter->Handle());
    } catch (const std::exception& error) {
        LogFailure(error, kRequestCancelRange);
        throw;
    }
}

void TORXIndexedLocalCursor::SetSequenceRange(std::int32_t first, std::int32_t last) {
    if (!HasActiveIndex()) {
        SkipToVisibleRow(0);
        return;
    }
    RunFilterOperation(*this, kRequestSetSequenceRange, [this, first, last] {
        Resynchronize(false);
        TORXFilterLevel& level = TopLevel();
        if (!level.SeqRangeFilter) level.SeqRangeFilter = std::make_unique<TORXSeqRangeFilter>(*this, FilterTable());
        level.SequenceRangeActive = true;
        level.SeqRangeFilter->PrepareFilter(level.IndexNumber);
        level.SeqRangeFilter->SetSequence(first, last);
        SetFilteredFlag(true);
        SetBitmapSize();
    });
}

void TORXIndexedLocalCursor::CancelSequenceRange() {
    if (HasActiveIndex() && TopLevel().SequenceRangeActive) {
        RunFilterOperation(*this, kRequestCancelSequenceRange, [this] {
            TopLevel().SequenceRangeActive = false;
            Resynchronize(false);
            UpdateFilteredFlag();
        });
        return;
    }
    SkipToVisibleRow(0);
}

}  // namespace halvo
