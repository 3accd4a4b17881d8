// CREATE and ALTER of indexes, text indexes, triggers and views: the
// handlers that run the database manager's brackets and the appliers that
// turn the parsed statement into the catalog object.
#include "orxlocaleval_table_internal.h"

namespace halvo {

using namespace tabledef;

namespace tabledef {

// The two flags pick the path: create chooses the Begin, Commit and Cancel calls, text chooses the
// applier. ALTER of a text index, for example, arrives with create false and text true, so it runs
// BeginAlterIndex, ApplyTextIndexDefinition and CommitAlterIndex.
void CreateOrAlterIndex(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement, bool create, bool text) {
    TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
    const std::string tableName = NameOf(ItemAt(&statement, indexitem::kTable));
    const std::string indexName = NameOf(ItemAt(&statement, indexitem::kName));
    // Begin fills in this pointer. The applier dereferences it, and Commit and Cancel take it
    // together with the index.
    TORXBaseTable* table = nullptr;
    TORXIndex* index = create ? db.BeginCreateIndex(tableName, table, indexName)
                              : db.BeginAlterIndex(tableName, table, indexName);
    // The guard is set up straight after Begin and before anything is applied, so an exception
    // from the applier meets an open bracket whose cancel is already in place. Cancel must follow
    // the same create flag as Begin.
    TORXBracketGuard bracket([&] {
        if (create)
            db.CancelCreateIndex(table, index);
        else
            db.CancelAlterIndex(table, index);
    });
    if (text)
        evaluator.ApplyTextIndexDefinition(*table, *index, statement);
    else
        evaluator.ApplyIndexDefinition(*table, *index, statement);
    bracket.Commit([&] {
        if (create)
            db.CommitCreateIndex(table, index);
        else
            db.CommitAlterIndex(table, index);
    });
}

// Item 0 carries both the trigger's name and its timing code. The name is read here because Begin
// needs it; ApplyTriggerDefinition goes back to the same item for the code.
void CreateOrAlterTrigger(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement, bool create) {
    TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
    const std::string tableName = NameOf(ItemAt(&statement, triggeritem::kTable));
    const std::string triggerName = NameOf(ItemAt(&statement, triggeritem::kTrigger));
    TORXVirtualTable* table = nullptr;
    TORXTrigger* trigger = create ? db.BeginCreateTrigger(tableName, table, triggerName)
                                  : db.BeginAlterTrigger(tableName, table, triggerName);
    TORXBracketGuard bracket([&] {
        if (create)
            db.CancelCreateTrigger(table, trigger);
        else
            db.CancelAlterTrigger(table, trigger);
    });
    evaluator.ApplyTriggerDefinition(*table, *trigger, statement);
    bracket.Commit([&] {
        if (create)
            db.CommitCreateTrigger(table, trigger);
        else
            db.CommitAlterTrigger(table, trigger);
    });
}

// Begin yields the view alone, with no owning table, so Cancel and Commit need nothing but that
// pointer.
void CreateOrAlterView(TORXLocalSessionEvaluator& evaluator, TORXExprToken& statement, bool create) {
    TORXLocalDatabaseManager& db = evaluator.StatementDatabase(statement);
    const std::string name = NameOf(ItemAt(&statement, viewitem::kName));
    TORXView* view = create ? db.BeginCreateView(name) : db.BeginAlterView(name);
    TORXBracketGuard bracket([&] {
        if (create)
            db.CancelCreateView(view);
        else
            db.CancelAlterView(view);
    });
    evaluator.ApplyViewDefinition(*view, statement);
    bracket.Commit([&] {
        if (create)
            db.CommitCreateView(view);
        else
            db.CommitAlterView(view);
    });
}

}  // namespace tabledef

// ---- triggers ------------------------------------------------------------------------------------------------------

void TORXLocalSessionEvaluator::ApplyTriggerDefinition(TORXVirtualTable& table, TORXTrigger& trigger,
                                                       TORXExprToken& node) {
    const TORXExprToken* definition = ItemAt(&node, triggeritem::kTrigger);
    // One code holds both timing and event, and the lookup splits it into the two values set
    // below. If item 0 is absent, code 0 is looked up.
    const TORXTriggerAction action = TriggerActionOfCode(definition != nullptr ? definition->Code : 0);
    trigger.SetActionTime(action.time);
    trigger.SetActionType(action.type);
    TORXTriggerColumns& columns = trigger.Columns();
    // ALTER works on a trigger that may already have columns, so the list is emptied first. A
    // statement without an OF list therefore leaves the trigger with no columns.
    columns.Clear();
    const TORXExprToken* list = ItemAt(&node, triggeritem::kColumns);
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
        auto item = columns.NewItem();
        static_cast<TORXTriggerColumn*>(item.get())->SetColumn(*table.Columns().FindColumn(list->Item(i)->Name, true));
        columns.Add(std::move(item));
    }
    std::int32_t position = 0;
    // The statement counts positions from 1 and the list from 0, so AT 3 gives list index 2. The
    // old index must be saved before it is overwritten. Without AT the index stays as it is and
    // just the flag is cleared.
    if (ClauseInteger(ItemAt(&node, triggeritem::kPosition), position)) {
        trigger.SetPreviousListIndex(trigger.ListIndex());
        trigger.SetListIndex(position - 1);
        trigger.SetPositionGiven(true);
    } else {
        trigger.SetPositionGiven(false);
    }
    // WHEN is not kept from before: a missing clause gives an empty text, so an ALTER without WHEN
    // clears the condition. The body is set from the statement's own text, without the trimming
    // SourceText does.
    const TORXExprToken* when = ItemAt(&node, triggeritem::kWhen);
    trigger.Condition().SetText(SourceText(when));
    trigger.Body().SetText(node.Text);
    std::string description;
    if (ClauseText(ItemAt(&node, triggeritem::kDescription), description)) trigger.SetDescription(description);
}

// ---- indexes ----------------------------------------------------------------------------------------------------------

void TORXLocalSessionEvaluator::AddIndexColumn(TORXVirtualTable& table, TORXIndex& index, TORXExprToken& node) {
    // The new column stays out of the index's list until it is complete, so an exception from a
    // lookup below leaves no half-filled entry behind.
    auto column = NewItemOf<TORXIndexColumn>(index.Columns());
    column->SetColumn(*table.Columns().FindColumn(node.Name, true));
    // The collation sits one level down, as item 0 of the COLLATE clause. ItemAt accepts a null
    // node, so a column without the clause falls through both steps and no collation is set here.
    if (TORXExprToken* collate = ItemAt(ItemAt(&node, indexitem::kColumnCollate), 0))
        column->SetCollation(ResolveCollation(*collate));
    const TORXExprToken* order = ItemAt(&node, indexitem::kColumnOrder);
    // Descending is set just for DESC; a missing order or another code leaves the new column's
    // initial direction.
    if (order != nullptr && order->Code == clDesc) column->SetDescending(true);
    AddItemTo(index.Columns(), std::move(column));
}

namespace {

void FillIndexColumns(TORXLocalSessionEvaluator& evaluator, TORXVirtualTable& table, TORXIndex& index,
                      TORXExprToken& node) {
    // The statement's list replaces the old one as a whole. An ALTER that names one column of a
    // former three leaves an index on that one column.
    index.Columns().Clear();
    const TORXExprToken* list = ItemAt(&node, indexitem::kColumns);
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i)
        if (TORXExprToken* column = list->Item(i)) evaluator.AddIndexColumn(table, index, *column);
}

}  // namespace

void TORXLocalSessionEvaluator::ApplyIndexDefinition(TORXVirtualTable& table, TORXIndex& index, TORXExprToken& node) {
    // The type is written on ALTER too, so the kind of statement decides it and not what the index
    // was before.
    index.SetIndexType(itPlain);
    FillIndexColumns(*this, table, index, node);
    std::string description;
    if (ClauseText(ItemAt(&node, indexitem::kDescription), description)) index.SetDescription(description);
}

void TORXLocalSessionEvaluator::ApplyTextIndexDefinition(TORXVirtualTable& table, TORXIndex& index,
                                                         TORXExprToken& node) {
    index.SetIndexType(itText);
    FillIndexColumns(*this, table, index, node);
    std::string description;
    if (ClauseText(ItemAt(&node, indexitem::kDescription), description)) index.SetDescription(description);
    std::int32_t length = 0;
    // From here on a clause that is not given leaves the setting alone, so ALTER keeps the former
    // word length, filter column and word generator unless it names new ones.
    if (ClauseInteger(ItemAt(&node, indexitem::kWordLength), length)) index.SetIndexedWordLength(length);
    if (const TORXExprToken* filter = ItemAt(&node, indexitem::kFilterColumn))
        index.SetFilterTypeColumn(table.Columns().FindColumn(filter->Name, true));
    // Word generators are looked up in the session's configuration, unlike the filter column,
    // which must belong to the indexed table.
    if (const TORXExprToken* generator = ItemAt(&node, indexitem::kWordGenerator))
        index.SetWordGenerator(
            *static_cast<TORXWordGenerator*>(Session().Config().WordGenerators().FindByName(generator->Name, true)));
}

// ---- views ----------------------------------------------------------------------------------------------------------

void TORXLocalSessionEvaluator::ApplyViewDefinition(TORXView& view, TORXExprToken& node) {
    // The old compiled state goes first, then the columns and references that came from it, and
    // then the new text is set. Prepare and DefineColumns build on that text, so leaving out the
    // clearing would mix old columns with new ones on ALTER.
    view.Unprepare();
    view.Columns().Clear();
    view.ClearReferences();
    view.Definition().SetText(node.Text);
    // Compiling the query defines the columns: read through the table
    // beneath when the query can be sensitive, else as a result table.
    view.Prepare();
    view.DefineColumns();
    bool flag = false;
    // The remaining clauses do not take part in compiling the query, and each one changes its
    // setting just when it is given.
    if (ClauseBoolean(ItemAt(&node, viewitem::kCheckOption), flag)) view.SetWithCheck(flag);
    std::string text;
    std::int64_t version = 0;
    if (ClauseText(ItemAt(&node, viewitem::kDescription), text)) view.SetDescription(text);
    if (ClauseVersion(ItemAt(&node, viewitem::kVersion), version)) view.SetVersion(version);
    if (ClauseText(ItemAt(&node, viewitem::kAttributes), text)) view.SetAttributes(text);
}

}  // namespace halvo
