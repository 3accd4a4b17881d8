#include "orxcursor_value.h"

#include <typeinfo>

#include "orxconfig_catalog.h"
#include "orxconfig_table.h"
#include "orxconfig_view.h"
#include "orxcondition_verdicts.h"
#include "orxconsts.h"
#include "orxcursor.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxexecmgr.h"
#include "orxexpr.h"
#include "orxlocal_cursor.h"
#include "orxlocal_eval.h"
#include "orxschemamgr.h"
#include "orxsessionservices.h"
#include "orxstorage_eval.h"
#include "orxstring_collate.h"
#include "orxtypefunc.h"
#include "orxvtablemgr.h"

namespace halvo {

namespace {

// Item of a FROM source that lists the sources joined to it.
constexpr std::int32_t kSourceJoins = 2;

}  // namespace

TORXCursorValue::TORXCursorValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* sourceNode)
    : evaluator_(evaluator), sourceNode_(sourceNode) {}

TORXCursorValue::~TORXCursorValue() {
    row_.reset();
    localCursor_ = nullptr;
    cursor_.reset();
    if (database_ != nullptr) {
        try {
            database_->Close(false);
        } catch (...) {
            // A destructor cannot pass the error on; the database's own close
            // logs its failures.
        }
    }
}

std::unique_ptr<TORXValue> TORXCursorValue::Make(TORXLocalExprEvaluator& evaluator, TORXExprToken* node) {
    return std::make_unique<TORXCursorValue>(evaluator, node);
}

// ---------------------------------------------------------------------------
// The current row.

void TORXCursorValue::RaiseClosedCursorError() const {
    const std::string name = sourceNode_ != nullptr ? sourceNode_->Name : std::string();
    const std::int32_t line = sourceNode_ != nullptr ? sourceNode_->Line : 0;
    const std::int32_t column = sourceNode_ != nullptr ? sourceNode_->Column : 0;
    throw EORXException(errc::Cursor,
                        FormatEngineMessage("An error occurred with the cursor %s at line %s and column %s (%s)",
                                            {name, IntegerToText(line), IntegerToText(column),
                                             "An attempt was made to access a closed cursor"}));
}

TORXValue& TORXCursorValue::GetReferencedValue() const {
    if (!cursor_ || !row_) RaiseClosedCursorError();
    TORXCursorColumns& columns = cursor_->CursorColumns();
    if (columns.Count() == 0) throw EORXRuntimeError("The cursor " + cursor_->Name() + " has no columns");
    const std::int32_t position = columns.GetColumn(0)->GetSourceColumn().ListIndex();
    return *row_->RowValues().GetValue(position);
}

TORXRowValues* TORXCursorValue::CurrentRowValues() const { return row_ ? &row_->RowValues() : nullptr; }

void TORXCursorValue::ReadCurrentRow() {
    nullRow_ = false;
    cursor_->GetCurrentRow(*row_, false);
}

std::int32_t TORXCursorValue::RowKey() const {
    if (!row_) return -1;
    if (nullRow_) return 0;
    if (AtEnd() || row_->Status() != 0 || row_->RowNumber() <= 0) return -1;
    return row_->RowNumber();
}

bool TORXCursorValue::AtEnd() const { return !cursor_ || cursor_->IsEOF(); }

// ---------------------------------------------------------------------------
// Opening.

std::unique_ptr<TORXCursor> TORXCursorValue::OpenTableCursor(TORXDatabaseServices& database) {
    TORXCatalog& catalog = database.Catalog();
    TORXTableDefinition* definition = catalog.FindSourceTable(sourceNode_, true, nullptr);
    auto* table = dynamic_cast<TORXVirtualTable*>(definition);
    if (table == nullptr) throw EORXRuntimeError("The source " + sourceNode_->Name + " is not a table or view");
    TORXSchemaObjectManagers& managers =
        dynamic_cast<TORXView*>(table) != nullptr ? database.ViewManagers() : database.TableManagers();
    auto* manager = dynamic_cast<TORXVirtualTableManager*>(&managers.OpenManager(*table, ltShared));
    if (manager == nullptr) throw EORXRuntimeError("The source " + sourceNode_->Name + " has no row manager");
    // The cursor takes an open of its own, which it gives back when it
    // closes; the open taken here to reach the manager is given back now.
    struct TCloseOnExit {
        TORXVirtualTableManager& manager;
        ~TCloseOnExit() {
            try {
                manager.Close(false, true);
            } catch (...) {
                // The manager stays open for the cursor; its own close reports.
            }
        }
    } closeOnExit{*manager};
    // A new cursor reads the table as it stands: a system table whose rows
    // the session fills from what other processes change (the log, the
    // server's sessions and statistics, the backups, a catalog) catches up
    // with it first, by a forced refresh. The Read lock a refresh leaves for
    // the read that follows goes back: the cursor takes its own.
    if (table->System() && dynamic_cast<TORXView*>(table) == nullptr) {
        manager->RefreshIfChanged(true);
        manager->Unlock(ltRead);
    }
    return manager->OpenCursor(sourceNode_->Alias.empty() ? sourceNode_->Name : sourceNode_->Alias, false, false,
                               false);
}

void TORXCursorValue::OpenCursorValue() {
    if (cursor_) {
        cursor_->Refresh();
    } else {
        TORXEvaluatorContext* context = evaluator_.Context();
        TORXDatabaseServices* current =
            context == nullptr ? nullptr
                               : (context->CurrentDatabase != nullptr ? context->CurrentDatabase : context->database);
        if (!sourceNode_->DatabaseName.empty()) {
            if (current == nullptr)
                throw EORXRuntimeError("No session to open the database " + sourceNode_->DatabaseName);
            database_ = current->Session().OpenDatabase(sourceNode_->DatabaseName);
            if (database_ == nullptr)
                throw EORXRuntimeError("The database " + sourceNode_->DatabaseName +
                                       " cannot be opened by this session");
        } else {
            if (current == nullptr)
                throw EORXRuntimeError("No current database for the source " + sourceNode_->Name);
            current->Open();
            database_ = current;
        }
        try {
            cursor_ = OpenTableCursor(*database_);
            localCursor_ = dynamic_cast<TORXLocalCursor*>(cursor_.get());
            row_ = cursor_->NewRow();
            // The value reads as its first column.
            const TORXValue& first = GetReferencedValue();
            SetDataType(first.GetDataType());
            SetSubType(first.GetSubType());
            SetScale(first.GetScale());
        } catch (...) {
            row_.reset();
            localCursor_ = nullptr;
            cursor_.reset();
            TORXDatabaseServices* database = database_;
            database_ = nullptr;
            database->Close(false);
            throw;
        }
    }
    cursor_->First();
    ReadCurrentRow();
}

// ---------------------------------------------------------------------------
// Joined rows.

std::int32_t TORXCursorValue::JoinCount() const {
    if (sourceNode_ == nullptr || sourceNode_->Count() <= kSourceJoins) return 0;
    const TORXExprToken* joins = sourceNode_->Item(kSourceJoins);
    return joins != nullptr ? joins->Count() : 0;
}

TORXExprToken* TORXCursorValue::JoinEntry(std::int32_t index) const {
    return sourceNode_->Item(kSourceJoins)->Item(index);
}

TORXCursorValue& TORXCursorValue::JoinedValue(const TORXExprToken* entry) {
    TORXExprToken* source = entry != nullptr ? entry->Target : nullptr;
    TORXValue* raw = source != nullptr ? source->Value.get() : nullptr;
    // Asked for every outer row: the exact type is told apart without the
    // cast's walk over the class tree.
    auto* value = raw != nullptr && typeid(*raw) == typeid(TORXCursorValue) ? static_cast<TORXCursorValue*>(raw)
                                                                          : dynamic_cast<TORXCursorValue*>(raw);
    if (value == nullptr) throw EORXRuntimeError("A joined source has no cursor value");
    return *value;
}

bool TORXCursorValue::IsFirstSource() const {
    const TORXExprToken* from = sourceNode_->Parent();
    return from != nullptr && from->Count() > 0 && from->Item(0) == sourceNode_;
}

void TORXCursorValue::SetJoinFilter(std::int32_t handle) {
    joinFilters_.clear();
    if (handle != 0) joinFilters_.push_back(handle);
}

void TORXCursorValue::AddJoinFilter(std::int32_t handle) {
    if (handle != 0) joinFilters_.push_back(handle);
}

void TORXCursorValue::ActivateJoinFilter() {
    if (joinFilters_.empty()) return;
    if (localCursor_ == nullptr) RaiseClosedCursorError();
    for (const std::int32_t handle : joinFilters_) localCursor_->ReactivateJoinFilter(handle);
}

bool TORXCursorValue::CheckProgress() {
    TORXEvaluatorContext* context = evaluator_.Context();
    if (context == nullptr) return true;
    if (context->ExecutionState == TORXEvaluatorContext::kStopRequested) return false;
    TORXSessionServices* session = ContextSession(context);
    return session == nullptr || session->CheckProgress();
}

bool TORXCursorValue::RowWanted() {
    if (row_->Status() != 0) return false;
    // A NULL condition fails, as a filter's would.
    for (const TRowCondition& test : joinRowConditions_) {
        if (test.Verdicts != nullptr) {
            if (!test.Verdicts->Holds(evaluator_)) return false;
            continue;
        }
        evaluator_.EvaluateNode(test.Condition);
        const TORXValue& holds = *test.Condition->Value;
        if (holds.IsNull() || !holds.GetAsBoolean()) return false;
    }
    return true;
}

bool TORXCursorValue::FirstLiveRow() {
    if (!cursor_) RaiseClosedCursorError();
    cursor_->First();
    ReadCurrentRow();
    while (!cursor_->IsEOF() && !RowWanted()) {
        cursor_->Next();
        ReadCurrentRow();
    }
    return !AtEnd();
}

bool TORXCursorValue::NextLiveRow() {
    if (!cursor_) RaiseClosedCursorError();
    do {
        cursor_->Next();
        ReadCurrentRow();
    } while (!cursor_->IsEOF() && !RowWanted());
    return !AtEnd();
}

bool TORXCursorValue::FirstOfJoin(TORXExprToken* entry, bool progress, bool& cont) {
    TORXCursorValue& joined = JoinedValue(entry);
    // A comma join has a filter only when WHERE conditions gave it one.
    if (entry->Code != clCommaJoin || joined.HasJoinFilter()) joined.ActivateJoinFilter();
    if (joined.FirstJoinedRow(progress, cont)) return true;
    if (entry->Code != clLeftOuterJoin) return false;
    joined.SetNullJoinedRow();
    return true;
}

void TORXCursorValue::SetNullJoinedRow() {
    // No matching row: the source's columns read as NULL in the joined row.
    row_->ClearValues();
    row_->SetRowNumber(0);
    row_->SetStatus(0);
    nullRow_ = true;
    // The sources joined below this one make up the group that found no
    // match (the group a RIGHT OUTER JOIN closed, turned round, and the joins
    // written after the outer join, which are nested under its source): they
    // read as NULL with it and have no next row until positioned again.
    for (std::int32_t i = 0; i < JoinCount(); ++i) {
        const TORXExprToken* entry = JoinEntry(i);
        if (entry == nullptr || entry->Target == nullptr) continue;
        TORXCursorValue& inside = JoinedValue(entry);
        inside.nullJoined_ = true;
        inside.SetNullJoinedRow();
    }
}

bool TORXCursorValue::FirstOfJoins(bool progress, bool& cont) {
    for (std::int32_t i = 0; i < JoinCount();) {
        if (!cont) return false;
        if (FirstOfJoin(JoinEntry(i), progress, cont)) {
            ++i;
            continue;
        }
        // Entry i has no row for the rows the earlier entries stand on. When
        // it reads none of their sources it has none for any of them; when
        // it does, the earlier entries move on to their next rows and it
        // tries again (a reversed chain hangs several sources on one holder,
        // the later reading the earlier).
        if (!cont) return false;
        if (!ReadsEarlierJoin(i) || !NextOfJoins(i - 1, progress, cont)) {
            if (cont) ResetJoinsAfter(i);
            return false;
        }
    }
    return cont;
}

void TORXCursorValue::ResetJoinsAfter(std::int32_t index) {
    // The sources not reached are positioned once so that their rows are
    // reset, as they would be had the loop gone through them.
    bool again = true;
    for (std::int32_t i = index + 1; i < JoinCount(); ++i) FirstOfJoin(JoinEntry(i), false, again);
}

bool TORXCursorValue::ReadsEarlierJoin(std::int32_t index) const {
    if (index <= 0) return false;
    const TORXExprToken* from = sourceNode_->Parent();
    const std::int32_t limit = from != nullptr ? from->Count() : 0;
    std::vector<const TORXExprToken*> earlier;
    for (std::int32_t i = 0; i < index; ++i) CollectJoinedSources(JoinEntry(i), earlier, limit);
    return EntryReadsAny(JoinEntry(index), earlier, limit);
}

bool TORXCursorValue::FirstJoinedRow(bool progress, bool& cont) {
    nullJoined_ = false;
    FirstLiveRow();
    if (AtEnd()) {
        // The sources joined to an inner source that has no row for the
        // outer one are positioned once more so that their rows are reset.
        // They see this source's columns NULL, not the last row it read (a
        // cursor that computes columns keeps those at its end).
        if (!IsFirstSource() && JoinCount() > 0) {
            row_->ClearValues();
            ResetJoinsAfter(-1);
        }
        return false;
    }
    if (JoinCount() == 0) return true;
    while (cont && !AtEnd()) {
        if (FirstOfJoins(progress, cont)) return true;
        NextLiveRow();
        if (progress) cont = CheckProgress();
    }
    return false;
}

bool TORXCursorValue::NextOfJoins(std::int32_t index, bool progress, bool& cont) {
    if (index < 0) return false;
    TORXExprToken* entry = JoinEntry(index);
    if (JoinedValue(entry).NextJoinedRow(progress, cont)) return true;
    // An earlier joined source moves on: this one starts again on the rows
    // that match it. One that reads an earlier source may find none there
    // and waits for the next.
    for (;;) {
        if (!NextOfJoins(index - 1, progress, cont)) return false;
        if (FirstOfJoin(entry, progress, cont)) return true;
        if (!cont || !ReadsEarlierJoin(index)) return false;
    }
}

bool TORXCursorValue::NextJoinedRow(bool progress, bool& cont) {
    if (nullJoined_) return false;
    if (JoinCount() == 0) return NextLiveRow();
    if (NextOfJoins(JoinCount() - 1, progress, cont)) return true;
    NextLiveRow();
    while (cont && !AtEnd()) {
        if (FirstOfJoins(progress, cont)) return true;
        NextLiveRow();
        if (progress) cont = CheckProgress();
    }
    return false;
}

}  // namespace halvo
