// The query manager's life: the re-execution policy, preparing the trees
// and collecting the tables the result depends on, the result table, the
// change check, Execute with its cursor, the scalar rule and SELECT INTO,
// and the set-operand value.
#include "orxquerymgr.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "orxconfig_catalog.h"
#include "orxconfig_lockable.h"
#include "orxconfig_table.h"
#include "orxconsts.h"
#include "orxcursor_value.h"
#include "orxdbservices.h"
#include "orxenv.h"
#include "orxerror.h"
#include "orxexpr_builder.h"
#include "orxexprwalk.h"
#include "orxlocal_cursor.h"
#include "orxqueryresult.h"
#include "orxrow.h"
#include "orxrowsetfile.h"
#include "orxsessionservices.h"
#include "orxtablemgr.h"
#include "orxstring_collate.h"
#include "orxvtablemgr.h"

namespace halvo {

namespace {

// Maximum buffer sizes of a result table.
constexpr std::int32_t kResultRowBuffer = 1'048'576;
constexpr std::int32_t kResultIndexBuffer = 2'097'152;
constexpr std::int32_t kResultBlobBuffer = 2'097'152;

std::uint8_t SetOperationCode(const TORXExprToken* query) {
    if (query == nullptr || query->Count() <= queryitem::kSetOperation) return 0;
    const TORXExprToken* marker = query->Item(queryitem::kSetOperation);
    return marker != nullptr ? marker->Code : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and the re-execution policy.

TORXQueryManager::TORXQueryManager(TORXLocalExprEvaluator& evaluator, TORXExprToken* query)
    : TORXExecutionManager(evaluator, query) {
    const bool volatileValues = VariesBetweenExecutions(query);
    callsRoutines_ = AnyNode(query, [](const TORXExprToken* node) {
        return node->Kind == tkFunctionCall && node->Code == fnUserFunction;
    });
    const bool correlated = query != nullptr && query->Code == clCorrelatedSubquery;
    const bool subquery = query != nullptr && query->Code == clSubquery;
    const bool operand = SetOperationCode(query) != 0;
    const bool derived = query != nullptr && query->Parent() != nullptr && query->Parent()->Kind == tkTableReference;
    if (volatileValues) {
        if (operand || derived || correlated)
            reexecuteAlways_ = true;
        else if (subquery)
            reexecuteFirst_ = true;
        else
            reexecuteOpened_ = true;
    } else {
        reexecuteAlways_ = correlated;
    }
}

TORXQueryManager::~TORXQueryManager() {
    DiscardParkedCursor();
    // A cursor still open reads no more through this query.
    for (TORXLocalCursor* cursor : cursors_) cursor->DetachQueryManager();
    cursors_.clear();
    try {
        FreeResultTable();
    } catch (...) {
    }
    try {
        ReleaseSensitiveTable();
    } catch (...) {
    }
}

void TORXQueryManager::RememberCursor(TORXLocalCursor& cursor) {
    if (std::find(cursors_.begin(), cursors_.end(), &cursor) == cursors_.end()) cursors_.push_back(&cursor);
}

void TORXQueryManager::ForgetCursor(TORXLocalCursor& cursor) {
    std::erase(cursors_, &cursor);
    if (sensitiveCursor_ == &cursor) sensitiveCursor_ = nullptr;
}

void TORXQueryManager::ShareWithCursors(const std::shared_ptr<void>& owner) {
    for (TORXLocalCursor* cursor : cursors_) cursor->KeepAlive(owner);
}

TORXExprToken* TORXQueryManager::Item(std::int32_t index) const {
    TORXExprToken* query = Query();
    return query != nullptr && index < query->Count() ? query->Item(index) : nullptr;
}

std::int32_t TORXQueryManager::SourceCount() const {
    TORXExprToken* from = FromList();
    return from != nullptr ? from->Count() : 0;
}

TORXExprToken* TORXQueryManager::Source(std::int32_t index) const { return FromList()->Item(index); }

TORXCursorValue* TORXQueryManager::SourceValue(const TORXExprToken* source) {
    return source != nullptr ? dynamic_cast<TORXCursorValue*>(source->Value.get()) : nullptr;
}

TORXCursor& TORXQueryManager::SourceCursor(const TORXExprToken* source) const {
    TORXCursorValue* value = SourceValue(source);
    if (value == nullptr || value->Cursor() == nullptr)
        throw EORXRuntimeError("The FROM source " + source->Name + " has no open cursor");
    return *value->Cursor();
}

TORXVirtualTableManager* TORXQueryManager::ResultTableManager() const { return resultManager_.get(); }

TORXExprToken* TORXQueryManager::RangeOption() const {
    TORXExprToken* query = Query();
    for (std::int32_t i = queryitem::kOptions; query != nullptr && i < query->Count(); ++i)
        if (query->Item(i) != nullptr && query->Item(i)->Code == clRange) return query->Item(i);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Prepare.

void TORXQueryManager::Prepare() {
    if (prepared_) return;
    TORXLocalExprEvaluator& evaluator = Evaluator();
    TORXContextGuard guard(evaluator, &Context());
    for (std::int32_t index : {queryitem::kSelectList, queryitem::kInto, queryitem::kWhere, queryitem::kHaving})
        evaluator.PrepareTree(Item(index));
    for (std::int32_t i = 0; i < SourceCount(); ++i) {
        evaluator.PrepareTree(Source(i));
        // Opening a derived table builds it: one an outer join reads waits
        // for the first execution whose preserved side has rows.
        if (OpensWhenNeeded(Source(i))) {
            deferredSources_.push_back(Source(i));
            continue;
        }
        evaluator.EvaluateNode(Source(i));
    }
    if (TORXExprToken* range = RangeOption()) evaluator.PrepareTree(range);
    if (TORXExprToken* chained = Item(queryitem::kChained)) evaluator.PrepareTokenHook(chained);
    prepared_ = true;
    CollectTables();
}

void TORXQueryManager::EvaluateParameters() {
    TORXExecutionManager::EvaluateParameters();
}

void TORXQueryManager::AddTable(TORXVirtualTableManager& table) {
    if (&table == resultManager_.get()) return;
    if (std::find(tables_.begin(), tables_.end(), &table) != tables_.end()) return;
    TORXColumns& columns = table.GetColumns();
    for (std::int32_t c = 0; c < columns.Count() && !callsRoutines_; ++c)
        callsRoutines_ = columns.Column(c)->CallsFunctions();
    if (tables_.size() == tables_.capacity()) tables_.reserve(tables_.size() + 16);
    tables_.push_back(&table);
}

// Sub-queries and set operands report the tables of their own queries.
void TORXQueryManager::CollectFrom(TORXExprToken* node) {
    AnyNode(node, [this](const TORXExprToken* n) {
        if (n->Kind != tkQuery) return false;
        if (auto* value = dynamic_cast<TORXQueryManagerValue*>(n->Value.get())) {
            TORXQueryManager& inner = value->QueryManager();
            inner.Prepare();
            callsRoutines_ = callsRoutines_ || inner.callsRoutines_;
            for (TORXVirtualTableManager* table : inner.tables_) AddTable(*table);
        }
        return false;
    });
}

void TORXQueryManager::CollectTables() {
    tables_.clear();
    CollectFrom(Item(queryitem::kSelectList));
    for (std::int32_t i = 0; i < SourceCount(); ++i) {
        TORXExprToken* source = Source(i);
        if (TORXCursorValue* value = SourceValue(source)) {
            if (auto* cursor = dynamic_cast<TORXLocalCursor*>(value->Cursor())) {
                AddTable(cursor->TableManager());
                if (auto* attached = static_cast<TORXQueryManager*>(cursor->QueryManager())) {
                    callsRoutines_ = callsRoutines_ || attached->callsRoutines_;
                    for (TORXVirtualTableManager* table : attached->tables_) AddTable(*table);
                }
            }
        }
        if (source->Count() > queryitem::kSourceConditions) CollectFrom(source->Item(queryitem::kSourceConditions));
    }
    CollectFrom(Item(queryitem::kWhere));
    if (TORXExprToken* chained = Item(queryitem::kChained)) {
        if (auto* value = dynamic_cast<TORXQueryManagerValue*>(chained->Value.get())) {
            value->QueryManager().Prepare();
            callsRoutines_ = callsRoutines_ || value->QueryManager().callsRoutines_;
            for (TORXVirtualTableManager* table : value->QueryManager().tables_) AddTable(*table);
        }
    }
}

std::int64_t TORXQueryManager::ReferencedChangeSum() {
    std::int64_t sum = 0;
    for (TORXVirtualTableManager* table : tables_) sum += table->GetChangeCounter();
    return sum;
}

namespace {

// One change check per stored table for the whole of an execution: the
// check at its start (or the first step that looks) reads the file headers
// under the table's Read lock, and the execution keeps that lock to its end
// (the last unpin), so it reads one committed state of every table: no other
// session writes meanwhile, and the filters, the joins' inner walks and the
// first row read neither check nor lock again.
class TExecutionCheck {
public:
    // An execution that calls stored functions (which may write the tables
    // it reads) holds no lock beyond a step.
    TExecutionCheck(const std::vector<TORXVirtualTableManager*>& tables, bool holdReads) : holdReads_(holdReads) {
        pinned_.reserve(tables.size());
        for (TORXVirtualTableManager* table : tables)
            if (auto* stored = dynamic_cast<TORXTableManager*>(table)) {
                stored->PinChangeCheck(holdReads_);
                pinned_.push_back(stored);
            }
        try {
            if (holdReads_) TakeReadLocks();
        } catch (...) {
            Unpin();
            throw;
        }
    }
    ~TExecutionCheck() { Unpin(); }
    TExecutionCheck(const TExecutionCheck&) = delete;
    TExecutionCheck& operator=(const TExecutionCheck&) = delete;

private:
    // Over several tables the Read locks are taken together before any
    // check, and none is held while the execution waits for another: a
    // writer that holds one table's Write lock while it waits for another's
    // (a commit over several tables) never waits on a reader that waits on
    // it. Refused, the execution gives back what it took, waits as a Read
    // lock waits and tries again; after as many tries as a Read lock makes,
    // it waits for the table that refused as a single read does (which
    // raises the lock error when the writer keeps it).
    void TakeReadLocks() {
        if (pinned_.size() < 2) return;
        TORXVirtualTable& first = pinned_.front()->Table();
        const std::int32_t retries = std::max<std::int32_t>(first.GetLockRetryCount(ltRead), 0);
        const std::int32_t wait = std::max<std::int32_t>(first.GetLockRetryWait(ltRead), 1);
        std::vector<TORXTableManager*> taken;
        taken.reserve(pinned_.size());
        TORXTableManager* refused = nullptr;
        for (std::int32_t attempt = 0; attempt <= retries; ++attempt) {
            refused = nullptr;
            taken.clear();
            for (TORXTableManager* table : pinned_) {
                bool took = false;
                if (!table->TryReadLock(took, false)) {
                    refused = table;
                    break;
                }
                if (took) taken.push_back(table);
            }
            if (refused == nullptr) return;
            for (TORXTableManager* table : taken) table->YieldReadLock();
            SleepMilliseconds(static_cast<std::uint32_t>(wait));
        }
        bool took = false;
        refused->TryReadLock(took, true);
    }

    void Unpin() {
        for (TORXTableManager* table : pinned_) {
            try {
                table->UnpinChangeCheck(holdReads_);
            } catch (...) {
                // The lock file refused the release; the lock goes with the
                // session, and the execution's own outcome stands.
            }
        }
    }

    bool holdReads_;
    std::vector<TORXTableManager*> pinned_;
};

}  // namespace

bool TORXQueryManager::TablesChanged() {
    bool changed = false;
    for (TORXVirtualTableManager* table : tables_) {
        if (!changed && table->RefreshIfChanged(true)) changed = true;
        // A stored table keeps this hold for the rest of the execution
        // (TExecutionCheck); the others read their rows step by step.
        if (HoldsReadLockForExecution(*table)) continue;
        if (auto* stored = dynamic_cast<TORXTableManager*>(table))
            stored->ReleaseReadLock();
        else
            table->Unlock(ltRead);
    }
    const std::int64_t sum = ReferencedChangeSum();
    if (changed) {
        changeSum_ = sum;
        return true;
    }
    if (sum == changeSum_) return false;
    changeSum_ = sum;
    return true;
}

// ---------------------------------------------------------------------------
// The result table.

void TORXQueryManager::EvaluateRange() {
    TORXExprToken* range = RangeOption();
    if (range == nullptr) return;
    TORXContextGuard guard(Evaluator(), &Context());
    TORXExprToken* first = range->Count() > 0 ? range->Item(0) : nullptr;
    TORXExprToken* last = range->Count() > 1 ? range->Item(1) : nullptr;
    rangeStart_ = 1;
    if (first != nullptr) {
        Evaluator().EvaluateNode(first);
        rangeStart_ = std::max<std::int32_t>(1, first->Value->GetAsInteger());
    }
    rangeEnd_ = -1;
    if (last != nullptr) {
        Evaluator().EvaluateNode(last);
        rangeEnd_ = last->Value->GetAsInteger();
    }
}

void TORXQueryManager::DetermineShape() {
    TORXExprToken* query = Query();
    TORXCatalog* catalog = GetCatalog();
    // A live result needs the cursor of a stored table (a view's query is
    // built into a result table).
    std::int32_t ordering = -1;
    sensitive_ = false;
    if (SensitiveAllowed && predefined_ == nullptr && catalog != nullptr && SourceCount() == 1 &&
        catalog->CanQueryBeSensitive(query, ordering)) {
        TORXCursorValue* value = SourceValue(Source(0));
        auto* cursor = value != nullptr ? dynamic_cast<TORXLocalCursor*>(value->Cursor()) : nullptr;
        // A live cursor read through a view keeps that view's conditions in
        // its own filters only: a query over a filtered view builds its
        // result, so those conditions apply.
        sensitive_ = cursor != nullptr && dynamic_cast<TORXTableManager*>(&cursor->TableManager()) != nullptr &&
                     (cursor->ReferencedViewCount() == 0 || !cursor->IsFiltered());
        // Conditions over a live view's computed columns are evaluated on
        // built rows: the filters of a live cursor see the table's own.
        if (sensitive_ && ComputingQueryBeneath() != nullptr && HasConditions()) sensitive_ = false;
    }
    orderingIndex_ = sensitive_ ? ordering : -1;
    hasOrderBy_ = TORXCatalog::QueryHasOrderBy(query);
    sensitiveOrdered_ = sensitive_ && hasOrderBy_;
    hasInto_ = TORXCatalog::QueryHasInto(query);
    if (sensitive_) {
        aggregateOnly_ = false;
    } else {
        aggregateOnly_ = TORXCatalog::IsAggregateOnlyQuery(query);
        if (aggregateOnly_) {
            indexAggregate_ = catalog != nullptr && catalog->CanUseIndexForAggregate(query);
            needsDistinct_ = hasGroupBy_ = hasOrderBy_ = false;
        } else {
            needsDistinct_ = TORXCatalog::QueryNeedsDistinct(query);
            hasGroupBy_ = TORXCatalog::QueryHasGroupBy(query);
        }
        hasSetOperation_ = TORXCatalog::QueryHasSetOperation(query);
        isSetOperand_ = TORXCatalog::IsSetOperand(query);
    }
    hasRange_ = TORXCatalog::QueryHasRange(query);
    if (hasRange_) EvaluateRange();
    shapeKnown_ = true;
}

void TORXQueryManager::CreateResultTable() {
    database_ = Context().database;
    if (database_ == nullptr) throw EORXRuntimeError("A query needs a database for its result");
    TORXCatalog& catalog = database_->Catalog();
    if (predefined_ != nullptr) {
        resultTable_ = predefined_;
        ownsResultTable_ = false;
    } else {
        std::unique_ptr<TORXBaseTable> table = database_->BeginCreateTemporaryTable();
        try {
            table->SetMaxRowBufferSize(kResultRowBuffer);
            table->SetMaxIndexBufferSize(kResultIndexBuffer);
            table->SetMaxBlobBufferSize(kResultBlobBuffer);
            bool encrypted = false;
            for (std::int32_t i = 0; i < SourceCount(); ++i)
                if (auto* cursor = dynamic_cast<TORXLocalCursor*>(SourceValue(Source(i)) != nullptr
                                                                      ? SourceValue(Source(i))->Cursor()
                                                                      : nullptr))
                    encrypted = encrypted || cursor->TableManager().IsEncrypted();
            if (encrypted) table->SetEncrypted(true);
            catalog.DefineResultTable(Query(), *table, false, true);
        } catch (...) {
            database_->CancelCreateTemporaryTable(std::move(table));
            throw;
        }
        resultTable_ = &database_->CommitCreateTemporaryTable(std::move(table));
        ownsResultTable_ = true;
    }
    try {
        std::unique_ptr<TORXVirtualTableManager> manager =
            database_->ExecutionFactory().CreateQueryResultTableManager(*database_, *resultTable_);
        auto* result = dynamic_cast<TORXQueryResultTableManager*>(manager.get());
        if (result == nullptr) throw EORXRuntimeError("The execution layer made no query result table manager");
        manager.release();
        resultManager_.reset(result);
        resultManager_->SetQueryManager(this);
        resultManager_->Open(true);
        // Only this query writes its own result table: held Exclusive, its
        // writes take no row locks and are not flushed row by row.
        if (ownsResultTable_) exclusive_ = resultManager_->Lock(ltExclusive);
    } catch (...) {
        FreeResultTable();
        throw;
    }
}

void TORXQueryManager::FreeResultTable() {
    if (resultManager_) {
        resultManager_->SetQueryManager(nullptr);
        std::unique_ptr<TORXQueryResultTableManager> manager = std::move(resultManager_);
        if (exclusive_) {
            exclusive_ = false;
            try {
                manager->Unlock(ltExclusive);
            } catch (...) {
            }
        }
        try {
            if (manager->Opened()) manager->Close(true, true);
        } catch (...) {
            manager.reset();
            if (ownsResultTable_ && resultTable_ != nullptr && database_ != nullptr)
                database_->DropTemporaryTable(*resultTable_);
            resultTable_ = nullptr;
            throw;
        }
        manager.reset();
    }
    if (ownsResultTable_ && resultTable_ != nullptr && database_ != nullptr) database_->DropTemporaryTable(*resultTable_);
    resultTable_ = nullptr;
    ownsResultTable_ = false;
}

std::int32_t TORXQueryManager::IndexNumberOf(const char* name) const {
    if (resultTable_ == nullptr) return -1;
    TORXIndexes& indexes = resultTable_->Indexes();
    for (std::int32_t i = 0; i < indexes.Count(); ++i)
        if (SameTextNoCase(indexes.Item(i)->Name(), name)) return i;
    return -1;
}

// Every row of the result goes; the table, its manager and the cursors on
// it stay.
void TORXQueryManager::EmptyResult() {
    TORXQueryResultTableManager& m = *resultManager_;
    std::unique_ptr<TORXMemoryStream> buffer = m.NewRowBuffer();
    TORXTableRowValues values(m, buffer.get());
    m.BeginWrite();
    try {
        const std::int32_t blocks = m.GetRowBlockCount();
        for (std::int32_t r = 1; r <= blocks; ++r) {
            if (!m.CopyRowBlock(r, *buffer) || buffer->Memory()[rowfile::kStatusOffset] != rowfile::kStatusInUse)
                continue;
            values.ResetValues();
            std::int32_t counter = 0;
            std::memcpy(&counter, buffer->Memory() + rowfile::kUpdateCounterOffset, sizeof counter);
            m.GoToRow(r);
            m.DeleteRowData(values, r, counter);
        }
        m.EndWrite();
    } catch (...) {
        try {
            m.EndWrite();
        } catch (...) {
        }
        throw;
    }
    executed_ = false;
    pendingRow_ = false;
}

bool TORXQueryManager::PrepareResultTable(bool reopen) {
    if (sensitiveTable_ != nullptr) return PrepareSensitiveTable(reopen);
    if (resultManager_) {
        resume_ = false;
        cachedHeaderWritten_ = true;
        if (hasRange_) EvaluateRange();
        if (reopen && !resultManager_->Opened()) resultManager_->Open(true);
        if (reexecuteAlways_ || (reexecuteFirst_ && executionCount_ == 0) || (reopen && reexecuteOpened_) ||
            (!executed_ && reopen) || (executed_ && TablesChanged())) {
            EmptyResult();
            return true;
        }
        if (hasGroupBy_ || hasOrderBy_ || needsDistinct_ || hasSetOperation_ || aggregateOnly_ || !executed_)
            return false;
        // Enough rows are kept for the range's end; a range without an end
        // needs a scan that ran to the end (-1).
        if (rangeEnd_ == -1 ? rowsFetched_ == -1 : rowsFetched_ >= rangeEnd_) return false;
        resume_ = true;
        cachedHeaderWritten_ = false;
        return true;
    }
    if (!shapeKnown_) DetermineShape();
    if (sensitive_) return PrepareSensitiveTable(reopen);
    CreateResultTable();
    return true;
}

// ---------------------------------------------------------------------------
// Execute.

// The progress check of the session that runs the query.
bool TORXQueryManager::ProgressAllows(std::int32_t percent) {
    TORXSessionServices* session = ContextSession(&Context());
    return session == nullptr || session->UpdateProgress(percent);
}

bool TORXQueryManager::Execute() {
    std::unique_ptr<TORXCursor> cursor;
    bool built = false;
    return Execute(false, "", true, false, cursor, built, false);
}

bool TORXQueryManager::Execute(bool openCursor, const std::string& cursorName, bool readOnly, bool indexed,
                               std::unique_ptr<TORXCursor>& cursor, bool& built, bool withProgress) {
    built = false;
    bool completed = true;
    const std::int64_t started = Now();
    TExecutionCheck check(tables_, !callsRoutines_);
    try {
        if (openCursor) {
            TORXExecutionManager::Execute();
            cursor.reset();
        }
        Evaluator().ClearRunningValues(Query());
        OpenDeferredSources(PlanRequested && openCursor);
        built = PrepareResultTable(openCursor);
        if (sensitive_) {
            planOn_ = built && PlanRequested && openCursor;
            if (planOn_) WritePlanHeader();
            if (openCursor)
                cursor = OpenResultCursor(cursorName, readOnly, indexed);
            else
                ReactivateSensitiveFilters(cursor.get());
            if (planOn_ && cursor) WriteSensitivePlan(static_cast<TORXLocalCursor&>(*cursor));
        } else if (built) {
            planOn_ = PlanRequested && (openCursor || isSetOperand_);
            if (planOn_) WritePlanHeader();
            if (predefined_ == nullptr || fillPredefined_) completed = BuildResult(withProgress && openCursor);
            if (openCursor) cursor = OpenResultCursor(cursorName, readOnly, indexed);
        } else {
            planOn_ = false;
            if (openCursor) cursor = OpenResultCursor(cursorName, readOnly, indexed);
        }
        changeSum_ = ReferencedChangeSum();
        if (cursor) {
            if (hasRange_) cursor->SetSequenceRange(rangeStart_, rangeEnd_ < 0 ? INT_MAX : rangeEnd_);
            cursor->First();
            EndExecutionReadHold(*cursor);
            if (auto* local = dynamic_cast<TORXLocalCursor*>(cursor.get())) local->MarkChangesNoticed();
            SetRows(cursor->GetRowCount());
            CheckScalarRule(Rows());
            if (hasInto_) {
                CopyInto(*cursor);
                cursor.reset();
            }
        }
        ++executionCount_;
        SetExecutionTime(static_cast<std::int32_t>(Now() - started));
        if (openCursor && built && planOn_) AddPlanFooter(!completed);
    } catch (...) {
        SetExecutionTime(static_cast<std::int32_t>(Now() - started));
        cursor.reset();
        throw;
    }
    return completed;
}

std::unique_ptr<TORXCursor> TORXQueryManager::OpenResultCursor(const std::string& name, bool readOnly, bool indexed) {
    if (sensitive_ && sensitiveTable_ != nullptr) return OpenSensitiveCursor(name, readOnly, indexed);
    (void)readOnly;  // an insensitive result is always read-only
    if (!resultManager_) return nullptr;
    // SELECT INTO takes the first row in the query's order.
    const std::int32_t active = indexed || hasRange_ || hasInto_ ? orderIndex_ : -1;
    std::unique_ptr<TORXCursor> cursor =
        database_->ExecutionFactory().CreateLocalCursor(*resultManager_, name, true, false, active);
    if (auto* local = dynamic_cast<TORXLocalCursor*>(cursor.get())) local->AttachQueryManager(this);
    cursor->First();
    return cursor;
}

void TORXQueryManager::CheckScalarRule(std::int32_t rows) const {
    TORXExprToken* query = Query();
    if (rows < 2 || query == nullptr) return;
    if (query->Code != clSubquery && query->Code != clCorrelatedSubquery) return;
    const TORXExprToken* parent = query->Parent();
    if (parent != nullptr) {
        if (parent->Kind == tkQuery) return;
        if (parent->Kind == tkTableReference || parent->Code == clDerivedTable) return;
        if (parent->Kind == tkPredicate && (parent->Code == prIn || parent->Code == prNotIn)) return;
        if (parent->Kind == tkFunctionCall && parent->Code == fnExists) return;
    }
    throw EORXException(errc::Value, FormatEngineMessage("An error occurred with the %s %s (%s)",
                                                         {"query", QueryText(false),
                                                          "A scalar query can only return a single value"}));
}

std::string TORXQueryManager::QueryText(bool planAnnotations) const {
    TORXExprBuilder builder;
    builder.IndentLevel = -1;
    // The plan shows each clause on its own line; a message quotes the
    // query on one line.
    builder.MultiLine = planAnnotations;
    builder.PlanAnnotations = planAnnotations;
    builder.IncludeCosts = planAnnotations;
    builder.BuildQuery(Query(), !planAnnotations);
    std::string text = builder.GetText();
    // Clauses left empty leave their separators at the end.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

void TORXQueryManager::CopyInto(TORXCursor& cursor) {
    TORXExprToken* into = Item(queryitem::kInto);
    if (into == nullptr) return;
    TORXContextGuard guard(Evaluator(), &Context());
    std::unique_ptr<TORXCursorRow> row = cursor.NewRow();
    const bool any = cursor.GetRowCount() > 0;
    if (any) cursor.GetCurrentRow(*row, false);
    for (std::int32_t i = 0; i < into->Count(); ++i) {
        TORXExprToken* target = into->Item(i);
        if (target == nullptr) continue;
        Evaluator().EvaluateNode(target);
        if (!any) {
            target->Value->SetNull(true);
            continue;
        }
        target->Value->Assign(*row->RowValues().GetValue(i + 1));
    }
}

// ---------------------------------------------------------------------------
// Set operands.

TORXQueryManagerValue::TORXQueryManagerValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node)
    : evaluator_(evaluator), node_(node), query_(std::make_unique<TORXQueryManager>(evaluator, node)) {
    SetDataType(node->DataType);
    SetSubType(node->SubType);
    SetScale(node->Scale);
    SetCollation(node->Collation);
    query_->SensitiveAllowed = true;
}

TORXQueryManagerValue::~TORXQueryManagerValue() = default;

TORXValue& TORXQueryManagerValue::GetReferencedValue() const {
    throw EORXRuntimeError("A set operand has no value of its own");
}

void TORXQueryManagerValue::PrepareOnce() {
    if (prepared_) return;
    query_->Prepare();
    prepared_ = true;
}

bool TORXQueryManagerValue::ExecuteQuery() {
    PrepareOnce();
    std::unique_ptr<TORXCursor> none;
    bool built = false;
    return query_->Execute(false, "", true, false, none, built, false);
}

std::unique_ptr<TORXValue> MakeQueryValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node) {
    if (SetOperationCode(node) != 0) return std::make_unique<TORXQueryManagerValue>(evaluator, node);
    return TORXLocalExprEvaluator::MissingValueClass(evaluator, node);
}

}  // namespace halvo
