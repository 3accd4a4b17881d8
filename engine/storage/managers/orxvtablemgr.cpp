// Logical row operations of the virtual table manager: checks, row locks,
// the OldRow snapshot and the BEFORE, AFTER and ERROR triggers with their
// RETRY and ABORT outcomes. Rules virtual table V1 to V5 are those of the header.
#include "orxvtablemgr.h"

#include <functional>

#include "orxconfig_catalog.h"
#include "orxconfig_index.h"
#include "orxconfig_root.h"
#include "orxconfig_table.h"
#include "orxconfig_trigger.h"
#include "orxcursor.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxsessionmgr.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Trigger bodies active on this thread (virtual table V5). A row operation
// nested through a trigger body is a call deeper on the same stack, so the
// thread's count is exactly the nesting, across tables and managers.
thread_local std::int32_t triggerNesting = 0;

class TNestingGuard {
public:
    // The count is tied to the guard's lifetime, so a trigger body that throws lowers it again. A
    // missed decrement would use up the nesting limit for all later work on the thread.
    TNestingGuard() { ++triggerNesting; }
    ~TNestingGuard() { --triggerNesting; }
    TNestingGuard(const TNestingGuard&) = delete;
    TNestingGuard& operator=(const TNestingGuard&) = delete;
};

// Any other value, ttLoadUpdate among them, gives an empty name. That is why the trigger runners
// below replace that event by the row's own operation.
const char* OperationName(std::int32_t operation) {
    switch (operation) {
        case ttInsert: return "Insert";
        case ttUpdate: return "Update";
        case ttDelete: return "Delete";
        default: return "";
    }
}

// Collation ids carry the case-insensitive flag in bit 20.
constexpr std::int32_t kCaseInsensitiveBit = 1 << 20;

}  // namespace

// ---------------------------------------------------------------------------
// TORXTableRowValues

TORXTableRowValues::TORXTableRowValues(TORXVirtualTableManager& manager, TORXMemoryStream* rowBuffer)
    : TORXRowValues(manager.GetColumns(), rowBuffer), manager_(manager) {}

TORXTableRowValues::~TORXTableRowValues() = default;

// Goes through the virtual method, so for a view's manager the blob is read from the base table
// beneath it.
void TORXTableRowValues::ReadBlob(std::int32_t firstBlock, TORXMemoryStream& target, bool compressed) {
    manager_.ReadBlob(firstBlock, target, compressed);
}

void TORXTableRowValues::WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                                   std::int32_t compressionLevel, TORXMemoryStream& source) {
    manager_.WriteBlob(rowVersion, firstBlock, length, compressionLevel, source);
}

// Evaluates with this object as the row, so a computed column takes its operands from these values
// and not from another row of the table.
void TORXTableRowValues::EvaluateComputed(TORXExprToken& token) {
    manager_.Evaluator().EvaluateWithRow(token, *this);
}

// ---------------------------------------------------------------------------
// TORXTriggerState

TORXTriggerState::TORXTriggerState(TORXVirtualTableManager& manager)
    : manager_(manager),
      snapshotBlock_(manager.NewRowBuffer()),
      snapshotValues_(std::make_unique<TORXTableRowValues>(manager, snapshotBlock_.get())),
      currentValues_(std::make_unique<TORXTableRowValues>(manager, nullptr)) {}

TORXTriggerState::~TORXTriggerState() = default;

// Reads the stored row into a buffer of the manager and copies the columns that triggers may ask
// for into the snapshot. The snapshot has its own block, so it keeps the old values after the row
// is overwritten.
void TORXTriggerState::CaptureOldRow(std::int32_t rowNumber) {
    TORXMemoryStream& block = manager_.GetRowBuffer(rowNumber, false);
    currentBlock_ = &block;
    // Detaches the values from the block before giving it back, so that currentValues_ never
    // points into a released buffer.
    auto release = [&] {
        currentValues_->SetRowBuffer(nullptr);
        currentBlock_ = nullptr;
        manager_.ReleaseRowBuffer(block);
    };
    try {
        currentValues_->SetRowBuffer(&block);
        // Columns that no trigger refers to stay null in the snapshot.
        snapshotValues_->SetAllNull();
        auto copy = [&](TORXColumn* column) {
            // An entry without a column has nothing to copy.
            if (column == nullptr) return;
            // Both value sets are built from the same manager's columns, so one list index names
            // the same column in each.
            const std::int32_t i = column->ListIndex();
            snapshotValues_->RowValue(i).Assign(currentValues_->RowValue(i));
        };
        TORXTriggers& triggers = manager_.Table().Triggers();
        // Walks the triggers of every event, since this method is not told which event is running.
        // If one trigger uses the old A and another lists B, both A and B are kept; a column named
        // twice is just copied twice.
        for (std::int32_t t = 0; t < triggers.Count(); ++t) {
            TORXTrigger& trigger = *triggers.Trigger(t);
            TORXSelectedColumns& oldRow = trigger.OldRowColumns();
            for (std::int32_t c = 0; c < oldRow.Count(); ++c) copy(oldRow.Column(c));
            // The firing test of an UPDATE column list compares with the old
            // values of its columns, so those are kept too.
            TORXTriggerColumns& listed = trigger.Columns();
            for (std::int32_t c = 0; c < listed.Count(); ++c) copy(listed.TriggerColumn(c)->GetColumn());
        }
    } catch (...) {
        // The block has to go back on the failure path too; otherwise the manager would still
        // count it as in use.
        release();
        throw;
    }
    release();
}

// ---------------------------------------------------------------------------
// TORXVirtualTableManager: the row interface

TORXVirtualTableManager::TORXVirtualTableManager(TORXDatabaseServices& database, TORXVirtualTable& table)
    : TORXSchemaObjectManager(database, table), table_(table) {
    // Set once for the manager's lifetime. FireTrigger's save and restore of the whole context
    // keeps it.
    Context().currentTable = &table_;
}

TORXVirtualTableManager::~TORXVirtualTableManager() = default;

// The current state is held outside the stack, so it is added here: an update nested in a trigger
// of another update on the same table gives 1 + 1 = 2.
std::int32_t TORXVirtualTableManager::TriggerStateDepth() const {
    return triggerStates_.Count() + (triggerState_ ? 1 : 0);
}

std::unique_ptr<TORXCursor> TORXVirtualTableManager::OpenCursor(const std::string& cursorName, bool readOnly,
                                                               bool exclusive, bool indexed) {
    // Index 0 is a valid position, so a found key is tested with >= 0. A cursor that is not
    // indexed gets -1, an indexed one with the primary key at position 2 gets 2, and an indexed
    // one without a primary key gets kIndexedCursorWithoutIndex.
    const std::int32_t key = table_.Indexes().IndexOfType(itPrimaryKey);
    const std::int32_t activeIndex = !indexed ? -1 : key >= 0 ? key : TORXExecutionFactory::kIndexedCursorWithoutIndex;
    // A read-only table makes the cursor read-only even when the caller asked for a writable one.
    return Database().ExecutionFactory().CreateLocalCursor(*this, cursorName, readOnly || table_.ReadOnly(),
                                                           exclusive, activeIndex);
}

TORXColumns& TORXVirtualTableManager::GetColumns() { return table_.Columns(); }

TORXIndexes* TORXVirtualTableManager::GetIndexes() { return &table_.Indexes(); }

std::shared_ptr<const TORXCursorDefinitions> TORXVirtualTableManager::CursorDefinitions() {
    const TORXCatalog* catalog = table_.Catalog();
    // Without a catalog there is no change count to tell when shared definitions have gone stale,
    // so each call builds its own.
    if (catalog == nullptr || !SharesCursorDefinitions())
        return std::make_shared<const TORXCursorDefinitions>(table_.Root(), GetColumns(), GetIndexes());
    // The cached definitions serve until the catalog's change count moves. Replacing them does not
    // disturb cursors that still hold the old ones, since the shared pointer keeps those alive.
    if (!cursorDefinitions_ || definitionsChangeCount_ != catalog->ChangeCount()) {
        cursorDefinitions_ = std::make_shared<const TORXCursorDefinitions>(table_.Root(), GetColumns(), GetIndexes());
        definitionsChangeCount_ = catalog->ChangeCount();
    }
    return cursorDefinitions_;
}

void TORXVirtualTableManager::ComputeColumns(TORXRowValues&) {}

bool TORXVirtualTableManager::Empty() { return true; }

void TORXVirtualTableManager::DoPrepare() { PrepareTriggers(); }

void TORXVirtualTableManager::DoUnprepare() { UnprepareTriggers(); }

void TORXVirtualTableManager::PrepareTriggers() {
    TORXTriggers& triggers = table_.Triggers();
    // A table in its alter copy is left with triggersPrepared_ false, so UnprepareTriggers later
    // does nothing for it. The last test makes a repeated call harmless.
    if (triggers.Count() == 0 || table_.IsAlterCopyFlag() || triggersPrepared_) return;
    TORXStorageEvaluator& evaluator = Evaluator();
    TORXEvaluatorContext* previous = evaluator.InstallContext(Context());
    // Holds the expressions prepared so far. One is added only after its preparation succeeded, so
    // a failure on the third expression releases the first two and not the third.
    std::vector<TORXCompiledExpr*> prepared;
    try {
        for (std::int32_t t = 0; t < triggers.Count(); ++t) {
            TORXTrigger& trigger = *triggers.Trigger(t);
            // An empty condition is not prepared. UnprepareTriggers and FireTrigger make the same
            // test, and the three must agree, or an expression would be released or evaluated
            // without having been prepared.
            if (!trigger.Condition().GetSourceText().empty()) {
                evaluator.PrepareExpression(trigger.Condition());
                prepared.push_back(&trigger.Condition());
            }
            evaluator.PrepareExpression(trigger.Body());
            prepared.push_back(&trigger.Body());
        }
    } catch (...) {
        for (TORXCompiledExpr* expression : prepared) {
            // Errors from this cleanup are swallowed, so that the caller gets the error that
            // stopped the preparation.
            try {
                evaluator.ReleaseExpression(*expression);
            } catch (...) {
            }
        }
        // Done after the releases, which thus run with this manager's context still installed.
        evaluator.RestoreContext(previous);
        throw;
    }
    evaluator.RestoreContext(previous);
    // Set only when all expressions are prepared; after a failure nothing stays prepared and the
    // call can be made again.
    triggersPrepared_ = true;
}

void TORXVirtualTableManager::UnprepareTriggers() {
    if (!triggersPrepared_) return;
    // Cleared before the releases, so that a second call does not release the same expressions
    // again.
    triggersPrepared_ = false;
    TORXTriggers& triggers = table_.Triggers();
    for (std::int32_t t = 0; t < triggers.Count(); ++t) {
        TORXTrigger& trigger = *triggers.Trigger(t);
        if (!trigger.Condition().GetSourceText().empty()) Evaluator().ReleaseExpression(trigger.Condition());
        Evaluator().ReleaseExpression(trigger.Body());
    }
}

// The text must hold two %s, filled with the table's type name and its name in that order.
void TORXVirtualTableManager::RaiseRowError(std::int32_t code, const char* text) {
    throw EORXException(code, FormatEngineMessage(text, {table_.GetTypeName(), table_.Name()}));
}

void TORXVirtualTableManager::RaiseRowLockError() {
    RaiseRowError(errc::RowLock, "Cannot lock the row in the %s %s");
}

void TORXVirtualTableManager::RaiseRowUnlockError() {
    RaiseRowError(errc::RowUnlock, "Cannot unlock the row in the %s %s");
}

void TORXVirtualTableManager::RaiseRowDeletedError() {
    RaiseRowError(errc::RowDeleted, "The row has been deleted since last cached for the %s %s");
}

void TORXVirtualTableManager::RaiseRowModifiedError() {
    RaiseRowError(errc::RowModified, "The row has been modified since last cached for the %s %s");
}

void TORXVirtualTableManager::RaiseRowNotVisibleError() {
    RaiseRowError(errc::RowNotVisible, "The row is no longer visible in the %s %s");
}

void TORXVirtualTableManager::RaiseReadOnlyError(const std::string& operation) {
    throw EORXException(errc::ReadOnly,
                        FormatEngineMessage("The %s %s is read-only and this operation cannot be performed (%s)",
                                            {table_.GetTypeName(), table_.Name(), operation}));
}

void TORXVirtualTableManager::CheckNotReadOnly(const std::string& operation) {
    // System tables pass even when they are marked read-only.
    if (table_.ReadOnly() && !table_.System()) RaiseReadOnlyError(operation);
}

// ---------------------------------------------------------------------------
// Triggers

bool TORXVirtualTableManager::HasTriggers(std::int32_t time, std::int32_t event) const {
    return table_.Triggers().EventTriggers(time, event).Count() > 0;
}

void TORXVirtualTableManager::PushTriggerState(std::int32_t rowNumber) {
    // PopTriggerState makes the same test, so push and pop stay paired even for a table without
    // triggers. This relies on the trigger list not becoming empty, or being first filled, between
    // the two.
    if (table_.Triggers().Count() == 0) return;
    auto state = std::make_unique<TORXTriggerState>(*this);
    // The old row is captured while the new state is still local: if reading the row fails, the
    // state of the enclosing operation stays in place.
    state->CaptureOldRow(rowNumber);
    // Only a nested operation has a state to put aside; for the outermost one the stack stays
    // empty.
    if (triggerState_) triggerStates_.Push(std::move(triggerState_));
    triggerState_ = std::move(state);
}

void TORXVirtualTableManager::PopTriggerState() {
    if (table_.Triggers().Count() == 0) return;
    // The assignment frees the state of the operation that ends and makes the enclosing
    // operation's state current again.
    triggerState_ = triggerStates_.Pop();
}

// Tells whether an UPDATE touched at least one column of the trigger's list. A column counts when
// it was marked as written and its new value differs from the old one; assigning the same value
// again does not count.
bool TORXVirtualTableManager::ColumnListChanged(TORXTrigger& trigger, TORXRowValues& newRow,
                                                TORXRowValues* oldRow,
                                                const std::vector<bool>* writtenMarks) const {
    TORXTriggerColumns& listed = trigger.Columns();
    for (std::int32_t c = 0; c < listed.Count(); ++c) {
        TORXColumn* column = listed.TriggerColumn(c)->GetColumn();
        const std::int32_t i = column->ListIndex();
        const TORXRowValue& value = newRow.RowValue(i);
        bool marked = value.Modified();
        // By the time AFTER triggers run, the row write has cleared Modified, so the marks saved
        // before it are used. Without saved marks, or for an index beyond their end, the values'
        // own PreviousModified stands in.
        if (trigger.ActionTime() == taAfter)
            marked = writtenMarks != nullptr && i < static_cast<std::int32_t>(writtenMarks->size())
                         ? (*writtenMarks)[static_cast<std::size_t>(i)]
                         : value.PreviousModified();
        if (!marked) continue;
        // With no old value to compare with, the mark alone decides.
        if (oldRow == nullptr) return true;
        const std::int32_t collation = column->Collation();
        // The comparison follows the column's collation: with the case-insensitive bit set, an
        // update from "abc" to "ABC" is no change and does not fire the trigger.
        if (value.Compare(oldRow->RowValue(i), 0, (collation & kCaseInsensitiveBit) != 0, collation) != 0)
            return true;
    }
    return false;
}

// Runs one trigger if it is enabled, its column list matches and its condition holds. Returns true
// only when the body ran; the outcome the body left in the context comes back in aborted and
// retry.
bool TORXVirtualTableManager::FireTrigger(TORXTrigger& trigger, std::int32_t operation, bool& aborted, bool& retry,
                                          const EORXException* error, TORXRowValues* newRow,
                                          TORXRowValues* oldRow, const std::vector<bool>* writtenMarks) {
    // Set before the early returns, so that a trigger that does not fire reports neither outcome.
    aborted = false;
    retry = false;
    if (!trigger.Enabled()) return false;
    if (operation == ttUpdate && trigger.Columns().Count() > 0) {
        // The column test is defined for BEFORE and AFTER triggers only.
        if (trigger.ActionTime() == taError) return false;
        if (newRow == nullptr || !ColumnListChanged(trigger, *newRow, oldRow, writtenMarks)) return false;
    }
    TORXStorageEvaluator& evaluator = Evaluator();
    TORXEvaluatorContext& context = Context();
    // The whole context is copied because a trigger body may work on this same table: its nested
    // triggers then write to this same object.
    const TORXEvaluatorContext saved = context;  // virtual table V2
    TORXEvaluatorContext* previous = evaluator.InstallContext(context);
    // Each path out of the code below calls this once. The evaluator gets its previous context
    // back first, then this context its old contents.
    auto restore = [&] {
        evaluator.RestoreContext(previous);
        context = saved;
    };
    bool fired = false;
    try {
        // A table that is not a TORXBaseTable gives null here and counts as not loading updates.
        auto* base = dynamic_cast<TORXBaseTable*>(&table_);
        context.loadingUpdates = base != nullptr && base->LoadingPublishedUpdates;
        context.operation = OperationName(operation);
        if (error != nullptr)
            context.SetError(error->ErrorCode(), error->ErrorMessage());
        else
            context.ClearError();
        // Both outcomes start at false, so what is read after the body was set during this trigger
        // and not left over from an enclosing one.
        context.retry = false;
        context.aborted = false;
        // Stands outside the inner try: if the binding itself fails, the rows are not unbound, but
        // the context is still restored.
        evaluator.BindTriggerRows(trigger, oldRow, newRow);
        try {
            if (!trigger.Condition().GetSourceText().empty()) {
                const TORXValue& when = evaluator.Evaluate(trigger.Condition(), nullptr);
                // A condition that evaluates to null counts as not met, as in SQL.
                fired = !when.IsNull() && when.GetAsBoolean();
            } else {
                fired = true;
            }
            if (fired) {
                // Tested before the guard counts this body, so the body that would exceed the
                // limit is refused and not started. The condition has already been evaluated by
                // then and does not count as a level.
                if (triggerNesting >= kMaxTriggerNesting)  // virtual table V5
                    throw EORXException(
                        errc::Trigger,
                        FormatEngineMessage("An error occurred with the trigger %s (%s)",
                                            {trigger.Name(), "Triggers cannot be nested more than 32 levels deep"}));
                // Lives to the end of this block, so the count covers the body alone.
                TNestingGuard nesting;
                evaluator.RunTriggerBody(trigger);
            }
        } catch (...) {
            try {
                // An error while unbinding is dropped here in favour of the one already under way;
                // on the normal path below it is raised.
                evaluator.UnbindTriggerRows(trigger);
            } catch (...) {
            }
            throw;
        }
        evaluator.UnbindTriggerRows(trigger);
        // Must be read before restore(), which overwrites the context with the saved copy.
        retry = context.retry;
        aborted = context.aborted;
    } catch (const std::exception& e) {
        // Restored before logging, so the log call runs with the caller's context. An error from a
        // nested trigger passes through this handler at each level and is logged at each.
        restore();
        Database().Session().LogException(e, kTriggerRequestCode);
        throw;
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return fired;
}

// Fires the triggers of a list in order, all under the same pushed user, and returns whether at
// least one body ran. Outcomes are per trigger: ABORT always ends the list, RETRY only when
// stopOnRetry is set.
bool TORXVirtualTableManager::RunTriggerList(TORXReferencedTriggers& list, std::int32_t operation, bool& aborted,
                                             bool& retry, bool stopOnRetry, const EORXException* error,
                                             TORXRowValues* newRow, TORXRowValues* oldRow,
                                             const std::vector<bool>* writtenMarks) {
    aborted = false;
    retry = false;
    bool anyFired = false;
    TORXSessionServices& session = Database().Session();
    // A table without a root pushes a null user, so that the pop below always has its counterpart.
    session.PushCurrentUser(table_.Root() != nullptr ? table_.Root()->SystemUser() : nullptr);  // virtual table V1
    try {
        for (std::int32_t t = 0; t < list.Count(); ++t) {
            bool triggerAborted = false;
            bool triggerRetry = false;
            if (FireTrigger(*list.Trigger(t), operation, triggerAborted, triggerRetry, error, newRow, oldRow,
                            writtenMarks))
                anyFired = true;
            // Each trigger overwrites the outcome of the one before. With three error triggers of
            // which the second asks for RETRY, the loop stops there, the third does not run and
            // retry comes back true.
            aborted = triggerAborted;
            retry = triggerRetry;
            if (aborted || (stopOnRetry && retry)) break;
        }
    } catch (...) {
        // Popped on this path as well; otherwise the system user would remain the session's
        // current user after a failed trigger.
        session.PopCurrentUser();
        throw;
    }
    session.PopCurrentUser();
    return anyFired;
}

void TORXVirtualTableManager::RunBeforeTriggers(TORXRowValues* oldRow, TORXRowValues* newRow, bool& aborted,
                                                std::int32_t operation, std::int32_t event) {
    bool retry = false;
    // The event picks the list, while the triggers are told the row's operation: event
    // ttLoadUpdate with operation ttInsert runs the load-update triggers and shows them "Insert".
    // A RETRY from a BEFORE trigger is dropped, as there is no failure to retry.
    RunTriggerList(table_.Triggers().EventTriggers(taBefore, event), event == ttLoadUpdate ? operation : event,
                   aborted, retry, false, nullptr, newRow, oldRow, nullptr);
}

void TORXVirtualTableManager::RunAfterTriggers(TORXRowValues* oldRow, TORXRowValues* newRow, bool& aborted,
                                               std::int32_t operation, std::int32_t event,
                                               const std::vector<bool>* writtenMarks) {
    bool retry = false;
    // The written marks go along because the column lists of AFTER triggers are tested once the
    // row write has cleared the values' own marks.
    RunTriggerList(table_.Triggers().EventTriggers(taAfter, event), event == ttLoadUpdate ? operation : event,
                   aborted, retry, false, nullptr, newRow, oldRow, writtenMarks);
}

bool TORXVirtualTableManager::RunErrorTriggers(const EORXException& error, TORXRowValues* oldRow, bool& aborted,
                                               bool& retry, std::int32_t operation, std::int32_t event,
                                               TORXRowValues* newRow) {
    // Stops at the first RETRY as well as at ABORT. No marks are passed, since FireTrigger skips
    // ERROR triggers that have a column list on an update.
    return RunTriggerList(table_.Triggers().EventTriggers(taError, event), event == ttLoadUpdate ? operation : event,
                          aborted, retry, true, &error, newRow, oldRow, nullptr);
}

// ---------------------------------------------------------------------------
// Row operations

// The row write of an operation, called in place: a reference to the
// caller's lambda, which outlives the call, so that no row allocates a
// copy of it.
struct TORXVirtualTableManager::TRowStep {
    // Keeps only the address of the closure and a function that casts it back to its type. A
    // lambda written in the argument list lives until the end of the full call expression, which
    // is long enough; a stored TRowStep would be left pointing at a dead closure.
    template <class F>
    explicit TRowStep(const F& write)
        : object(&write), call([](const void* o) { (*static_cast<const F*>(o))(); }) {}
    const void* object;
    void (*call)(const void*);
    void operator()() const { call(object); }
};

// Runs BEFORE triggers, the row write and AFTER triggers as one pass, and hands an engine error
// from any of them to the ERROR triggers. These can end the operation or ask for another full
// pass. The result tells whether the row write succeeded, not whether all triggers did.
bool TORXVirtualTableManager::RunRowOperation(std::int32_t event, TORXRowValues* oldRow, TORXRowValues* newRow,
                                              const TRowStep& step) {
    // Declared outside the loop, so the handler below can return it: it is false when the write
    // failed and true when an AFTER trigger failed after the write.
    bool result = false;
    bool again = true;
    std::int32_t passes = 0;
    while (again) {
        again = false;
        ++passes;
        try {
            bool aborted = false;
            if (HasTriggers(taBefore, event)) {
                RunBeforeTriggers(oldRow, newRow, aborted, event, event);
                // An ABORT in a first pass returns false, as nothing has been written.
                if (aborted) return result;
            }
            // The marks the row write clears, as AFTER column lists need them.
            std::vector<bool> marks;
            // The marks are copied only for an update with AFTER triggers, so other writes do not
            // pay for it.
            const bool keepMarks = event == ttUpdate && newRow != nullptr && HasTriggers(taAfter, event);
            if (keepMarks) {
                // Taken after the BEFORE triggers, so that columns they modify count as written
                // too, and taken anew in each pass.
                marks.resize(static_cast<std::size_t>(newRow->GetCount()));
                for (std::int32_t i = 0; i < newRow->GetCount(); ++i)
                    marks[static_cast<std::size_t>(i)] = newRow->RowValue(i).Modified();
            }
            step();
            result = true;
            if (HasTriggers(taAfter, event)) {
                RunAfterTriggers(oldRow, newRow, aborted, event, event, keepMarks ? &marks : nullptr);
                // The row is already written here, so an ABORT from an AFTER trigger still returns
                // true and only skips the remaining triggers.
                if (aborted) return result;
            }
        } catch (const EORXException& e) {
            // Only engine errors reach this handler; exceptions of other types leave the loop
            // without running ERROR triggers.
            if (!HasTriggers(taError, event)) throw;
            bool aborted = false;
            bool retry = false;
            // When ERROR triggers exist but none fired, because they are disabled or their
            // conditions failed, the error goes on as if there were none. Once one has fired and
            // asks for nothing, the loop ends and the error is not raised.
            if (!RunErrorTriggers(e, oldRow, aborted, retry, event, event, newRow)) throw;
            if (aborted) return result;
            // passes already counts the pass that just failed, so the write is attempted at most
            // kMaxTriggerRetryPasses times before the original error goes out.
            if (retry && passes >= kMaxTriggerRetryPasses) throw;  // virtual table V4
            again = retry;
        }
    }
    return result;
}

bool TORXVirtualTableManager::InsertRow(TORXRowValues& values, std::int32_t& rowNumber, bool keepRowID,
                                        std::int32_t& updateCounter, std::int32_t& rowVersion) {
    // Both checks come before any trigger runs, so a refused insert has no side effects from
    // triggers. With no stored row yet, there is no lock, no snapshot and no old row.
    CheckNotReadOnly("INSERT");
    CheckPrivilege(pkInsert, "INSERT");
    return RunRowOperation(ttInsert, nullptr, &values, TRowStep{[&] {
                               InsertRowData(values, rowNumber, keepRowID, updateCounter, rowVersion);
                           }});
}

namespace {

bool AnyValueModified(const TORXRowValues& values) {
    for (std::int32_t i = 0; i < values.GetCount(); ++i)
        if (values.RowValue(i).Modified()) return true;
    return false;
}

}  // namespace

// The frame shared by update and delete: takes the snapshot of the old row, runs the operation and
// undoes both snapshot and lock. The caller takes the lock beforehand and hands it over through
// locked.
bool TORXVirtualTableManager::RunOnStoredRow(std::int32_t event, std::int32_t rowNumber, bool locked,
                                             TORXRowValues* newRow, const TRowStep& step) {
    bool pushed = false;
    // Undoes just what was done: a failed push is not popped, and a row that was not locked here
    // stays as it is. The state is popped before the unlock, the reverse of the order in which
    // they were set up.
    auto finish = [&] {  // virtual table V3
        if (pushed) PopTriggerState();
        if (locked) UnlockRow(rowNumber);
    };
    bool result = false;
    try {
        PushTriggerState(rowNumber);
        pushed = true;
        // Null for a table without triggers, as PushTriggerState then makes no state.
        TORXRowValues* oldRow = triggerState_ ? &triggerState_->OldRow() : nullptr;
        result = RunRowOperation(event, oldRow, newRow, step);
    } catch (...) {
        try {
            // A failure of the cleanup must not replace the error that ended the operation; on the
            // success path below it does reach the caller.
            finish();
        } catch (...) {
        }
        throw;
    }
    finish();
    return result;
}

bool TORXVirtualTableManager::UpdateRow(TORXHandleObject* owner, TORXRowValues& values,
                                        std::int32_t& updateCounter, std::int32_t rowVersion,
                                        std::int32_t rowNumber) {
    CheckNotReadOnly("UPDATE");
    CheckPrivilege(pkUpdate, "UPDATE");
    // With nothing modified the method returns before the lock, so no triggers run. The caller
    // sees the same false as after an ABORT from a BEFORE trigger.
    if (!AnyValueModified(values)) return false;
    bool locked = false;
    // Under the optimistic protocol the lock is taken only now, and released by RunOnStoredRow.
    // Under any other protocol no lock is taken here: the row is just checked against the caller's
    // cached version, and not even that when it was read under a transaction lock.
    if (Database().Session().RecordLockProtocol() == lpOptimistic)
        locked = LockRow(owner, rowNumber, rowVersion, updateCounter, false, true, true);
    else if (!RowsReadUnderTransactionLock())
        CheckRowCurrent(rowNumber, rowVersion, updateCounter, false, false);
    return RunOnStoredRow(ttUpdate, rowNumber, locked, &values,
                          TRowStep{[&] { UpdateRowData(values, rowNumber, updateCounter); }});
}

bool TORXVirtualTableManager::DeleteRow(TORXHandleObject* owner, TORXRowValues& values,
                                        std::int32_t& updateCounter, std::int32_t rowVersion,
                                        std::int32_t rowNumber) {
    CheckNotReadOnly("DELETE");
    CheckPrivilege(pkDelete, "DELETE");
    // Unlike an update, a delete calls LockRow under every lock protocol; its result decides
    // whether RunOnStoredRow unlocks the row.
    const bool locked = LockRow(owner, rowNumber, rowVersion, updateCounter, false, false, true);
    // Passes no new row, so triggers see only the old one; values still reaches the row write
    // through the lambda.
    return RunOnStoredRow(ttDelete, rowNumber, locked, nullptr,
                          TRowStep{[&] { DeleteRowData(values, rowNumber, updateCounter); }});
}

}  // namespace halvo
