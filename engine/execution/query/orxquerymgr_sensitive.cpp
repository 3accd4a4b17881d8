// Sensitive results: a query over one table without aggregates, grouping or
// set operations copies no rows. Its cursor runs on the table itself, with
// the query's conditions as filters and the select items that are not plain
// columns of the table computed into added columns for each row read; the
// cursor's column list shows the select items in order under their names.
#include <functional>
#include <string>
#include <utility>

#include "orxconfig_column.h"
#include "orxconfig_table.h"
#include "orxconsts.h"
#include "orxcursor_value.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxexec_factory.h"
#include "orxexpr_builder.h"
#include "orxfilterexpr.h"
#include "orxhandlers.h"
#include "orxlocal_cursor.h"
#include "orxquerymgr.h"
#include "orxtablemgr.h"
#include "orxvtablemgr.h"

namespace halvo {

namespace {

TORXExprToken* SourceConditions(const TORXExprToken* source) {
    return source != nullptr && source->Count() > queryitem::kSourceConditions
               ? source->Item(queryitem::kSourceConditions)
               : nullptr;
}

// The conditions of a list node, or the node itself when it is one.
void ForEachCondition(TORXExprToken* conditions, const std::function<void(TORXExprToken*)>& f) {
    if (conditions == nullptr) return;
    if (conditions->Kind != tkClause) {
        f(conditions);
        return;
    }
    for (std::int32_t i = 0; i < conditions->Count(); ++i)
        if (conditions->Item(i) != nullptr) f(conditions->Item(i));
}

// The column of the cursor's row a select item passes on unchanged: a
// column reference is bound to its place in the source's rows (a table
// column, or one a live view beneath computes, under whatever name the
// views between give it), which is its place among the first passed
// columns here. None for any other item.
TORXColumn* PassedColumn(TORXColumns& columns, const TORXExprToken* expression, std::int32_t passed) {
    if (expression->Kind != tkColumnReference || expression->Ordinal < 1 || expression->Ordinal >= passed ||
        expression->Ordinal >= columns.Count())
        return nullptr;
    return columns.Column(expression->Ordinal);
}

}  // namespace

bool TORXQueryManager::PrepareSensitiveTable(bool reopen) {
    if (sensitiveTable_ != nullptr) {
        if (hasRange_) EvaluateRange();
        const bool rerun =
            reexecuteAlways_ || (reexecuteFirst_ && executionCount_ == 0) || (reopen && reexecuteOpened_);
        const bool changed = TablesChanged();
        return rerun || changed;
    }
    TORXLocalCursor* cursor = SensitiveSourceCursor();
    if (cursor == nullptr) throw EORXRuntimeError("A sensitive query needs the cursor of its only source");
    database_ = Context().database;
    if (database_ == nullptr) throw EORXRuntimeError("A query needs a database for its result");
    // The query holds its own open of the table until it is freed.
    cursor->TableManager().Open(true);
    sensitiveTable_ = &cursor->TableManager();
    return true;
}

TORXQueryManager* TORXQueryManager::ComputingQueryBeneath() const {
    TORXLocalCursor* source = SensitiveSourceCursor();
    auto* beneath = source != nullptr ? static_cast<TORXQueryManager*>(source->QueryManager()) : nullptr;
    return beneath != nullptr && beneath != this && beneath->Sensitive() && beneath->HasComputedColumns() ? beneath
                                                                                                          : nullptr;
}

bool TORXQueryManager::HasConditions() const {
    bool any = false;
    const auto found = [&any](TORXExprToken*) { any = true; };
    ForEachCondition(SourceConditions(SourceCount() == 1 ? Source(0) : nullptr), found);
    ForEachCondition(Item(queryitem::kWhere), found);
    return any;
}

TORXLocalCursor* TORXQueryManager::SensitiveSourceCursor() const {
    TORXCursorValue* value = SourceCount() == 1 ? SourceValue(Source(0)) : nullptr;
    return value != nullptr ? dynamic_cast<TORXLocalCursor*>(value->Cursor()) : nullptr;
}

void TORXQueryManager::ReleaseSensitiveTable() {
    DiscardParkedCursor();
    if (sensitiveTable_ == nullptr) return;
    TORXVirtualTableManager* table = sensitiveTable_;
    sensitiveTable_ = nullptr;
    table->Close(false, true);
}

std::unique_ptr<TORXCursor> TORXQueryManager::OpenSensitiveCursor(const std::string& name, bool readOnly,
                                                                  bool indexed) {
    TORXVirtualTableManager& table = *sensitiveTable_;
    const bool ordered = indexed || hasRange_ || sensitiveOrdered_;
    const std::int32_t active = ordered ? orderingIndex_ : -1;
    const bool holdReadLock = HoldsReadLockForExecution(table);
    const bool cursorReadOnly = readOnly || table.Table().ReadOnly();
    if (std::unique_ptr<TORXCursor> reused = ReuseParkedCursor(name, cursorReadOnly, active, holdReadLock)) {
        if (hasRange_) reused->First();
        return reused;
    }
    // The execution's Read lock, kept since TablesChanged, stays held while
    // the cursor is made. The columns shown are the select items, defined
    // below.
    std::unique_ptr<TORXCursor> cursor =
        TORXLocalExecutionFactory::MakeLocalCursor(table, name, cursorReadOnly, false, active, holdReadLock, false);
    auto* local = static_cast<TORXLocalCursor*>(cursor.get());
    local->AttachQueryManager(this);
    local->SetConstrained(ConstrainedRequest);
    DefineSensitiveColumns(*local);
    local->DeferPositioning();
    MakeSensitiveFilters(*local);
    sensitiveCursor_ = cursor.get();
    // A result over the table's own columns is given back to the query when
    // its caller deletes it (TakeBackResultCursor).
    local->SetPooled(holdReadLock && beneath_ == nullptr && computedItems_.empty());
    // Execute moves to the first row once the cursor is set up; a cursor
    // that gets a sequence range first starts from its first row.
    if (hasRange_) cursor->First();
    return cursor;
}

bool TORXQueryManager::TakeBackResultCursor(TORXLocalCursor& cursor) {
    if (parkedCursor_ != nullptr || sensitiveTable_ == nullptr || &cursor.TableManager() != sensitiveTable_)
        return false;
    // Visible columns the caller renamed or changed would show in the next
    // result: such a cursor goes.
    const TORXCursorColumns& visible = cursor.CursorColumns();
    if (visible.Count() != static_cast<std::int32_t>(sensitiveShown_.size())) return false;
    for (std::int32_t i = 0; i < visible.Count(); ++i) {
        const TORXCursorColumn& shownColumn = *visible.GetColumn(i);
        if (!(TShownColumn{shownColumn.Name(), shownColumn.ColumnID(), shownColumn.ReadOnly()} == sensitiveShown_[i]))
            return false;
    }
    if (!cursor.Park()) return false;
    ForgetCursor(cursor);
    parkedCursor_ = &cursor;
    return true;
}

void TORXQueryManager::DiscardParkedCursor() {
    TORXLocalCursor* cursor = std::exchange(parkedCursor_, nullptr);
    if (cursor == nullptr) return;
    cursor->SetPooled(false);
    // The destructor closes it (a failure is in the session log).
    delete cursor;
}

std::unique_ptr<TORXCursor> TORXQueryManager::ReuseParkedCursor(const std::string& name, bool readOnly,
                                                                 std::int32_t activeIndex, bool holdReadLock) {
    if (parkedCursor_ == nullptr) return nullptr;
    TORXLocalCursor& parked = *parkedCursor_;
    // A plan text needs the filters planned again; another index file,
    // table structure or order needs a cursor made for it.
    if (planOn_ || !holdReadLock || ComputingQueryBeneath() != nullptr || parked.GetActiveIndex() != activeIndex ||
        !parked.MatchesIndexFile() || !(PlanStampOf(parked) == sensitivePlan_)) {
        DiscardParkedCursor();
        return nullptr;
    }
    parkedCursor_ = nullptr;
    std::unique_ptr<TORXCursor> cursor(&parked);
    parked.Rearm(name, readOnly, holdReadLock);
    parked.AttachQueryManager(this);
    parked.SetConstrained(ConstrainedRequest);
    sensitiveCursor_ = &parked;
    parked.DeferPositioning();
    // The kept filters see the parameters' and outer rows' values now.
    for (std::int32_t handle : sensitiveFilters_) parked.ActivateQueryFilter(handle);
    return cursor;
}

bool TORXQueryManager::HoldsReadLockForExecution(const TORXVirtualTableManager& table) const {
    return sensitive_ && &table == sensitiveTable_ && !HasComputedColumns() &&
           dynamic_cast<const TORXTableManager*>(&table) != nullptr;
}

void TORXQueryManager::EndExecutionReadHold(TORXCursor& cursor) {
    if (&cursor != sensitiveCursor_) return;
    auto& local = static_cast<TORXLocalCursor&>(cursor);
    local.HoldReadLock(false);
    local.ReleaseReadLock();
}

// Plain columns of the table stay the table's; every other visible select
// item becomes a column after the table's own, named "__Column" and its
// number (-1, -2, ...), with the item's type.
void TORXQueryManager::DefineSensitiveColumns(TORXLocalCursor& cursor) {
    TORXExprToken* list = Item(queryitem::kSelectList);
    computedItems_.clear();
    std::vector<std::pair<TORXColumn*, std::string>> shown;
    std::int32_t number = -1;
    // A live view beneath computes columns of its own: they come first, at
    // the places they have in its cursor, where this query's column
    // references to them point.
    const std::int32_t tableColumns = cursor.ReadColumns().Count();
    beneath_ = ComputingQueryBeneath();
    // The cursor reads its table's shared columns unless a column is added
    // (every item that is not a plain column of the table, and the columns
    // the view beneath computes): then it changes its own copy.
    TORXColumns& columns = AddsSensitiveColumns(cursor, tableColumns)
                               ? cursor.Columns()
                               : const_cast<TORXColumns&>(cursor.ReadColumns());
    if (beneath_ != nullptr) {
        const TORXColumns& inner = SensitiveSourceCursor()->ReadColumns();
        for (std::int32_t i = tableColumns; i < inner.Count(); ++i) {
            auto added = columns.NewItem();
            added->Assign(*inner.Column(i));
            static_cast<TORXColumn*>(added.get())->SetName("__Column" + std::to_string(number--));
            columns.Add(std::move(added));
        }
    }
    const std::int32_t passed = columns.Count();
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
        TORXExprToken* item = list->Item(i);
        TORXExprToken* expression = item != nullptr && item->Count() > 0 ? item->Item(0) : nullptr;
        if (item == nullptr || expression == nullptr || item->Hidden) continue;
        TORXColumn* column = PassedColumn(columns, expression, passed);
        if (column == nullptr) {
            auto added = columns.NewItem();
            column = static_cast<TORXColumn*>(added.get());
            column->SetName("__Column" + std::to_string(number--));
            column->SetDataType(item->DataType);
            column->SetSubtype(item->SubType);
            column->SetLength(item->Length);
            column->SetScale(item->Scale);
            column->SetCollation(item->Collation);
            columns.Add(std::move(added));
            computedItems_.push_back({expression, columns.Count() - 1});
        }
        shown.emplace_back(column, item->Alias.empty() ? item->Name : item->Alias);
    }
    if (!cursor.SharesDefinitions()) columns.RebuildLayout();
    TORXCursorColumns& visible = cursor.CursorColumns();
    visible.Clear();
    for (const auto& [column, title] : shown) {
        auto entry = visible.NewItem();
        auto& cursorColumn = static_cast<TORXCursorColumn&>(*entry);
        cursorColumn.SetSourceColumn(*column);
        cursorColumn.SetName(title);
        cursorColumn.SetReadOnly(column->ReadOnly() || column->Name().rfind("__Column", 0) == 0);
        visible.Add(std::move(entry));
    }
    sensitiveShown_.clear();
    for (std::int32_t i = 0; i < visible.Count(); ++i) {
        const TORXCursorColumn& shownColumn = *visible.GetColumn(i);
        sensitiveShown_.push_back({shownColumn.Name(), shownColumn.ColumnID(), shownColumn.ReadOnly()});
    }
}

bool TORXQueryManager::AddsSensitiveColumns(TORXLocalCursor& cursor, std::int32_t tableColumns) {
    if (beneath_ != nullptr && SensitiveSourceCursor()->ReadColumns().Count() > tableColumns) return true;
    // The lookup only reads the list.
    auto& columns = const_cast<TORXColumns&>(cursor.ReadColumns());
    TORXExprToken* list = Item(queryitem::kSelectList);
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
        TORXExprToken* item = list->Item(i);
        TORXExprToken* expression = item != nullptr && item->Count() > 0 ? item->Item(0) : nullptr;
        if (item == nullptr || expression == nullptr || item->Hidden) continue;
        if (PassedColumn(columns, expression, tableColumns) == nullptr) return true;
    }
    return false;
}

// The conditions of the only source, and any left in WHERE, become filters
// of the cursor with row estimates. The plan (access methods, index
// choices, order of the conditions) is made at the first execution and kept
// on the query's tokens: a later execution re-binds only the parameters,
// unless the table or its indexes changed since, or a plan text is asked
// for (it shows the estimates for the current values).
void TORXQueryManager::MakeSensitiveFilters(TORXLocalCursor& cursor) {
    TORXExprToken* source = Source(0);
    sensitiveFilters_.clear();
    sensitivePlans_.clear();
    const TPlanStamp stamp = PlanStampOf(cursor);
    const bool keep = stamp == sensitivePlan_ && !planOn_;
    const auto make = [&](TORXExprToken* condition) {
        TORXQueryFilter& filter =
            cursor.CreateQueryFilter(Context(), condition, false, true, true, false, source, true, keep);
        sensitiveFilters_.push_back(filter.Handle());
        if (planOn_) sensitivePlans_.push_back(filter.Condition().BuildPlanText());
        cursor.ActivateQueryFilter(filter.Handle());
    };
    sensitivePlan_ = {};
    ForEachCondition(SourceConditions(source), make);
    ForEachCondition(Item(queryitem::kWhere), make);
    sensitivePlan_ = stamp;
}

TORXQueryManager::TPlanStamp TORXQueryManager::PlanStampOf(TORXLocalCursor& cursor) {
    TORXVirtualTableManager& manager = cursor.TableManager();
    TPlanStamp stamp;
    stamp.Manager = &manager;
    stamp.Table = &manager.Table();
    if (auto* base = dynamic_cast<TORXBaseTable*>(&manager.Table())) stamp.Structure = base->StructureChecksum();
    stamp.Indexes = cursor.IndexCount();
    return stamp;
}

// A cursor the caller keeps between executions shows the rows of the
// conditions' current values (parameters, outer rows).
void TORXQueryManager::ReactivateSensitiveFilters(TORXCursor* cursor) {
    if (cursor == nullptr || cursor != sensitiveCursor_) return;
    auto& local = static_cast<TORXLocalCursor&>(*cursor);
    for (std::int32_t handle : sensitiveFilters_) local.ActivateQueryFilter(handle);
}

void TORXQueryManager::WriteSensitivePlan(TORXLocalCursor& cursor) {
    TORXExprToken* source = Source(0);
    AddPlanLine(SourceTitle(source) + ": " + std::to_string(cursor.GetTableRowCount()) + " rows");
    AddPlanLine("");
    AddPlanHeading("Result Set", 10);
    AddPlanLine("The result set was sensitive");
    AddPlanLine("The result set consisted of zero or more rows");
    const std::string index = cursor.GetActiveIndexName();
    if (index.empty() || index == "__PrimaryKey" || index == "__Distinct" || index == "__GroupBy" ||
        index == "__OrderBy")
        AddPlanParagraph("The result set was ordered using the table's natural order");
    else
        AddPlanParagraph("The result set was ordered using the index " + index);
    if (sensitivePlans_.empty()) return;
    AddPlanHeading("Filtering", 9);
    for (const std::string& plan : sensitivePlans_) {
        AddPlanParagraph("The following filter condition was applied to the " + SourceTitle(source) + " table:");
        AddPlanParagraph(plan);
    }
}

void TORXQueryManager::ComputeSensitiveColumns(TORXCursorRow& row) {
    if (!sensitive_ || row.RowNumber() == 0) return;
    if (beneath_ != nullptr) beneath_->ComputeSensitiveColumns(row);
    if (computedItems_.empty()) return;
    TORXValues& values = row.RowValues();
    // Column references of the items read the source's row.
    TORXCursorValue* source = SourceCount() == 1 ? SourceValue(Source(0)) : nullptr;
    if (source != nullptr && source->Row() != nullptr) source->Row()->RowValues().AssignValues(values);
    TORXContextGuard guard(Evaluator(), &Context());
    try {
        for (const TComputedItem& item : computedItems_) {
            if (item.Position >= values.GetCount()) continue;
            // An item that fails raises its error, as it does when a result
            // table is built.
            Evaluator().EvaluateNode(item.Expression);
            values.GetValue(item.Position)->Assign(*item.Expression->Value);
        }
    } catch (const EORXRuntimeError& error) {
        // A failure inside the engine that is no engine error reaches the
        // reader as the statement's error 900, as it does from a build.
        const TORXExprToken* query = Query();
        throw EORXException(errc::Statement, StatementErrorText(query != nullptr ? query->Line : 0,
                                                                query != nullptr ? query->Column : 0, error.what()));
    }
}

bool TORXQueryManager::LiveQueryNeedsRefresh() const {
    return sensitive_ && (HasComputedColumns() || reexecuteAlways_ || reexecuteOpened_);
}

}  // namespace halvo
