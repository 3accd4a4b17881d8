// Name binding of the catalog: the lookups, BindToken by node kind, the
// text-index question and the expansion of "*" that catalog expressions use
// on behalf of the validater; derived tables as temporary views; the
// query-shape tests and the result-table definitions the query managers ask.
#include "orxconfig_catalog.h"

#include "orxconfig_column.h"
#include "orxconfig_database.h"
#include "orxconfig_expr.h"
#include "orxconfig_index.h"
#include "orxconfig_root.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxconfig_view.h"
#include "orxerror.h"
#include "orxstring.h"

namespace halvo {

namespace {

// Because this is marked noreturn, callers can use the object right after the test that calls it:
// BindToken dereferences function with no else branch.
[[noreturn]] void RaiseMissing(const std::string& kind, const std::string& name,
                               const TORXConfigObject& container) {
    RaiseEngineError(errc::DoesNotExist,
                     FormatEngineMessage("The %s %s does not exist in the %s %s",
                                         {kind, name, container.GetTypeName(),
                                          container.GetName()}));
}

// A null object, or one that is not a table definition, comes back as null, so callers can pass a
// lookup's answer straight through.
TORXTableDefinition* AsTable(TORXConfigObject* object) {
    return dynamic_cast<TORXTableDefinition*>(object);
}

// An object a lookup for a user found: one the user cannot see counts as
// missing where it must exist (and is returned as found otherwise).
TORXConfigObject* ForUser(TORXConfigObject* object, TORXUser* user, bool mustExist,
                          const std::string& kind, const TORXConfigObject& container) {
    // Nothing found, no user given, or an optional lookup: each skips the visibility test.
    // FindQueryBaseTable and the wildcard expansion pass a null user and so see every object.
    if (object == nullptr || user == nullptr || !mustExist) return object;
    // An object of a type without privileges is returned untested. A hidden one raises the same
    // error as a name that does not exist.
    auto* privileged = dynamic_cast<TORXPrivilegedConfigObject*>(object);
    if (privileged != nullptr && !privileged->IsVisibleTo(*user))
        RaiseMissing(kind, object->GetName(), container);
    return object;
}

// Ordinal is left to the callers, because a column reference may need the column's view number
// there instead of its place in the list.
void CopyTypeAttributes(TORXExprToken& node, const TORXColumn& column) {
    node.DataType = column.DataType();
    node.SubType = column.SubType();
    node.Length = column.Length();
    node.Scale = column.Scale();
    node.Collation = column.Collation();
}

// The routine of that name in the list, or none.
TORXRoutineOwner* FindRoutine(TORXConfigObjects& list, const std::string& name) {
    // A missing name, or an object of another type, gives null, which ParameterToken accepts.
    return dynamic_cast<TORXRoutineOwner*>(list.FindByName(name, false));
}

// The column a name means in a source: in an updateable view the column of
// the table beneath that the view's column comes from.
TORXColumn* SourceColumn(TORXTableDefinition& source, const std::string& name) {
    // Both lookups here must succeed: FindColumn is called with true and its answer is
    // dereferenced at once below.
    if (!source.IsUpdateableView()) return source.GetColumns().FindColumn(name, true);
    // The definition is prepared before the view's columns are read. The answer is the origin
    // column, so a caller sees the name, type and table of the column beneath even where the view
    // renames it.
    source.PrepareDefinition();
    return source.GetColumns().FindColumn(name, true)->ResolveOriginColumn();
}

// Declared here because CanUseIndexForAggregate calls it ahead of its definition, which stands in
// a later block of the same unnamed namespace.
bool LiveViewBeneathSelectsRows(TORXCatalog& catalog, const TORXExprToken* query);

// The number a live view's column has in the rows of its cursor when it is
// computed there or beneath; 0 for a column of the table itself.
std::int32_t PassedViewNumber(TORXTableDefinition& beneath, const std::string& name) {
    // Zero stands for "no number of its own"; BindToken then falls back to the column's place in
    // its table.
    if (!beneath.IsUpdateableView()) return 0;
    TORXColumn* column = beneath.GetColumns().FindColumn(name, false);
    if (column == nullptr) return 0;
    // The number given in this view wins. Only without one is the origin column asked, which
    // carries a number when a view further down computes it.
    if (column->ViewNumber() != 0) return column->ViewNumber();
    return column->ResolveOriginColumn()->ViewNumber();
}

// Positions count from 0, so with two parameters 0 and 1 are valid while -1 and 2 give null. The
// node is handed over as a plain pointer that the caller must free.
TORXExprToken* ParameterToken(TORXRoutineOwner* routine, std::int32_t position) {
    if (routine == nullptr || position < 0 || position >= routine->ParameterCount())
        return nullptr;
    auto* node = new TORXExprToken(tkParameter, 0);
    node->Ordinal = position;
    routine->DescribeParameter(position, *node);
    return node;
}

}  // namespace

// A null node and an unqualified one both mean the Default schema. With mustExist false an unknown
// schema name can give null, which callers must test, as FindSourceTable and ReleaseDerivedTable
// do.
TORXSchema* TORXCatalog::GetTokenSchema(const TORXExprToken* node, bool mustExist) {
    if (node == nullptr || node->SchemaName.empty()) return defaultSchema_;
    return static_cast<TORXSchema*>(schemas_->FindByName(node->SchemaName, mustExist));
}

// The first list with the name wins: temporary tables, then tables and views, then temporary
// views. Without temporaryFirst only the middle list is searched, and it is the only one where the
// user's visibility counts.
TORXTableDefinition* TORXCatalog::FindTableOrView(TORXSchema& schema, const std::string& name,
                                                  bool temporaryFirst, bool mustExist,
                                                  TORXUser* user) {
    // Temporary tables and views belong to the session: no visibility test.
    if (temporaryFirst)
        if (TORXConfigObject* found = schema.TemporaryTables().FindByName(name, false))
            return AsTable(found);
    // The list searched is the one of tables and views, and its error says so.
    if (TORXConfigObject* found = schema.TablesAndViews().FindByName(name, false))
        return AsTable(ForUser(found, user, mustExist, "table or view", schema));
    // A derived table's view is named apart from every table and view when
    // it is made; a table or view made later under its name comes first.
    if (temporaryFirst)
        if (TORXConfigObject* found = schema.TemporaryViews().FindByName(name, false))
            return AsTable(found);
    // Reached when no searched list holds the name; an optional lookup answers null instead of
    // raising.
    if (mustExist) RaiseMissing("table or view", name, schema);
    return nullptr;
}

// Keeps derived tables apart from ordinary names: a node coded as a derived table is looked up
// among the temporary views alone, so a stored table of the same name cannot take its place.
TORXTableDefinition* TORXCatalog::FindSourceTable(const TORXExprToken* source, bool mustExist,
                                                  TORXUser* user) {
    // mustExist governs the schema lookup too: an unknown schema raises when the source must exist
    // and otherwise ends in null.
    TORXSchema* schema = GetTokenSchema(source, mustExist);
    if (schema == nullptr) return nullptr;
    // A derived table's node carries the unique view name that BindDerivedTable wrote into it, so
    // the node has to be bound before this lookup can find its view.
    if (source->Kind != tkTableReference || source->Code != clDerivedTable)
        return FindTableOrView(*schema, source->Name, true, mustExist, user);
    // The session's own derived tables: no visibility test.
    if (TORXConfigObject* found = schema->TemporaryViews().FindByName(source->Name, false))
        return AsTable(found);
    if (mustExist) RaiseMissing("table or view", source->Name, *schema);
    return nullptr;
}

// Walks the combined list itself instead of calling FindByName, because that list also holds
// views: an entry counts only when it is a base table and its name matches.
TORXTableDefinition* TORXCatalog::FindTable(TORXSchema& schema, const std::string& name,
                                            bool temporaryFirst, bool mustExist,
                                            TORXUser* user) {
    if (temporaryFirst)
        if (TORXConfigObject* found = schema.TemporaryTables().FindByName(name, false))
            return AsTable(found);
    TORXSelectedConfigObjects& list = schema.TablesAndViews();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        TORXTableDefinition* table = AsTable(list.Item(i));
        if (table != nullptr && table->IsBaseTable() &&
            SameTextNoCase(list.Item(i)->GetName(), name))
            return AsTable(ForUser(list.Item(i), user, mustExist, "table", schema));
    }
    // A view of that name was passed over above, so asking for it here raises the error for a
    // missing table.
    if (mustExist) RaiseMissing("table", name, schema);
    return nullptr;
}

// Tries the sources in a fixed order: the bound FROM source, then the owner table for an
// unqualified name, then a lookup by qualifier or default table name. Every lookup made here must
// succeed or it raises.
TORXTableDefinition* TORXCatalog::FindColumnSource(const TORXExprToken* node, TORXUser* user,
                                                   TORXTableDefinition* ownerTable,
                                                   const std::string& defaultSchemaName,
                                                   const std::string& defaultTableName,
                                                   bool temporaryFirst) {
    // A bound reference ignores the owner table and both default names. Row column references are
    // of another kind and go on to the rules below.
    if (node->Kind == tkColumnReference && node->Binding != nullptr) {
        const TORXExprToken* source = node->Binding;
        if (source->Kind == tkTableReference && source->Code == clDerivedTable)
            return FindSourceTable(source, true, user);
        return FindTableOrView(*GetTokenSchema(source, true), source->Name, temporaryFirst, true,
                               user);
    }
    // The owner table is returned as it is, with no lookup by name and no visibility test.
    if (node->SchemaName.empty() && ownerTable != nullptr) return ownerTable;
    TORXSchema* schema =
        defaultSchemaName.empty()
            ? defaultSchema_
            : static_cast<TORXSchema*>(schemas_->FindByName(defaultSchemaName, true));
    // OldRow and NewRow are words for the row at hand, not table names, and are compared ignoring
    // case.
    const bool rowWord = SameTextNoCase(node->SchemaName, "OldRow") ||
                         SameTextNoCase(node->SchemaName, "NewRow");
    // The node's SchemaName holds the column's qualifier here and is read as a table name. With
    // default table Orders, Total and NewRow.Total search Orders, while Items.Total searches
    // Items.
    const std::string& tableName =
        node->SchemaName.empty() || rowWord ? defaultTableName : node->SchemaName;
    return FindTableOrView(*schema, tableName, temporaryFirst, true, user);
}

bool TORXCatalog::TableHasColumn(const TORXExprToken* source, const TORXExprToken* column,
                                 TORXUser* user) {
    // Unusable arguments give false instead of an error, and so does a source that is not found,
    // since the lookup below is optional. This lets a caller try one source after another.
    if (source == nullptr || column == nullptr || column->Kind != tkColumnReference) return false;
    TORXTableDefinition* table = FindSourceTable(source, false, user);
    return table != nullptr && table->GetColumns().FindByName(column->Name, false) != nullptr;
}

TORXExprToken* TORXCatalog::GetFunctionParamToken(const std::string& name,
                                                  std::int32_t position) {
    // An unknown function needs no test here: the null from FindRoutine passes through
    // ParameterToken as null.
    return ParameterToken(FindRoutine(defaultSchema_->Functions(), name), position);
}

TORXExprToken* TORXCatalog::GetProcedureParamToken(const std::string& name,
                                                   std::int32_t position) {
    return ParameterToken(FindRoutine(defaultSchema_->Procedures(), name), position);
}

// Dispatches on the kind passed in, not on the node's own Kind. Failures come as exceptions from
// the lookups, and in each case these run before the node is written.
void TORXCatalog::BindToken(TORXExprToken* node, std::uint8_t kind,
                            const std::string& defaultTableName,
                            const std::string& defaultSchemaName,
                            TORXTableDefinition* ownerTable, TORXUser* user) {
    switch (kind) {
    case tkCollationName: {
        // The name is split into a base name and its insensitivity flags; only the base name is
        // looked up in the configuration's collations.
        const TORXCollationName parsed = ParseCollationName(node->Name);
        TORXConfigObject* collation = Root()->Collations().FindByName(parsed.name, true);
        std::int32_t id = collation->ID();
        // The flags are merged into the collation's ID, so one integer carries both. Comparing two
        // such integers, as IndexMatchesOrder does, therefore tells a case-insensitive variant
        // from the plain collation.
        if (parsed.caseInsensitive) id |= kCollationCaseInsensitive;
        if (parsed.accentInsensitive) id |= kCollationAccentInsensitive;
        if (parsed.kanaInsensitive) id |= kCollationKanaInsensitive;
        if (parsed.widthInsensitive) id |= kCollationWidthInsensitive;
        node->Collation = id;
        break;
    }
    case tkColumnReference: {
        TORXTableDefinition* source = FindColumnSource(node, user, ownerTable, defaultSchemaName,
                                                       defaultTableName, true);
        // Over an updateable view this is the column of the table beneath, so the ordinal and type
        // set below are the table's, not the view's.
        const TORXColumn* column = SourceColumn(*source, node->Name);
        // A column computed by a view has no place in the table, so its view number is used. Over
        // a table of 5 columns, ordinals 0 to 4 mean the table's own columns and 5 the first
        // computed one.
        node->Ordinal = column->ViewNumber() != 0 ? column->ViewNumber() : column->ListIndex();
        CopyTypeAttributes(*node, *column);
        break;
    }
    case tkFunctionCall: {
        TORXSchema* schema = GetTokenSchema(node, true);
        TORXConfigObject* function = schema->Functions().FindByName(node->Name, false);
        if (function == nullptr) RaiseMissing("function", node->Name, *schema);
        // Called for its exception alone: a function the user cannot see is reported as missing,
        // and otherwise the pointer stays the one already held.
        ForUser(function, user, true, "function", *schema);
        // The result's type goes into the node, so an expression around the call can be typed
        // without another lookup.
        if (const auto* routine = dynamic_cast<const TORXRoutineOwner*>(function))
            routine->DescribeResult(*node);
        node->Ordinal = function->ListIndex();
        break;
    }
    case tkProcedureCall: {
        TORXSchema* schema = GetTokenSchema(node, true);
        // A procedure call yields no type here: only its existence and visibility are checked, and
        // the node stays unchanged.
        TORXConfigObject* procedure = schema->Procedures().FindByName(node->Name, false);
        if (procedure == nullptr) RaiseMissing("procedure", node->Name, *schema);
        ForUser(procedure, user, true, "procedure", *schema);
        break;
    }
    case tkRowColumnReference: {
        // With a stored owner table, temporary tables are left out of the search, so its row
        // references do not bind to a session's temporary table that happens to share the name.
        const bool temporaryFirst =
            ownerTable == nullptr || ownerTable->TableObject().SessionTemporary();
        TORXTableDefinition* source = FindColumnSource(node, user, ownerTable, defaultSchemaName,
                                                       defaultTableName, temporaryFirst);
        // Unlike a plain column reference, this stays with the source's own column and does not go
        // through a view to the column beneath.
        const TORXColumn* column = source->GetColumns().FindColumn(node->Name, true);
        node->Ordinal = column->ListIndex();
        CopyTypeAttributes(*node, *column);
        break;
    }
    case tkTableReference: {
        TORXSchema* schema = GetTokenSchema(node, true);
        if (node->Code == clDerivedTable) {
            // Option is 0 until BindDerivedTable stores the view's ID there, so binding the same
            // node again does not make a second view.
            if (node->Option == 0) BindDerivedTable(*schema, node, user);
        } else {
            // The answer is dropped on purpose: the call is made so that a missing or invisible
            // table raises.
            FindTableOrView(*schema, node->Name, true, true, user);
        }
        break;
    }
    // Other kinds need no binding and leave the node as it is.
    default:
        break;
    }
}

// Builds the view completely, outside the list, then adds it, and changes the node last. An
// exception before the Add leaves no half-made view in the list.
void TORXCatalog::BindDerivedTable(TORXSchema& schema, TORXExprToken* node, TORXUser* user) {
    TORXTemporaryViews& views = schema.TemporaryViews();
    // Owned here until the list takes it: a failure on the way frees it and
    // leaves the node unbound.
    std::unique_ptr<TORXPrivilegedConfigObject> item = views.NewItemForOwner(user);
    // This plain pointer remains usable after item is moved into the list, because the move hands
    // over ownership and does not copy the view.
    auto* view = static_cast<TORXView*>(item.get());
    view->SetTemporary(true);
    // Two derived tables may share a correlation name, so the view gets a free variant of it,
    // while the stored name keeps what the statement wrote.
    view->SetName(views.MakeFreeName(node->Name));
    view->SetStoredName(node->Name);
    // The parent is set by hand because the view is prepared before it joins the list.
    view->SetParent(&views);
    view->GrantOwnerAllPrivileges();
    // The derived table's query is the statement's own: its names are
    // looked up for the statement's user, as the rest of it.
    view->Definition().SetUser(user);
    // The derived query is the node's first item; a node without items hands over null. It has to
    // be in place before Prepare below compiles the definition.
    view->Definition().AssignTokens(node->Count() > 0 ? node->Item(0) : nullptr);
    view->Prepare();
    // Preparing may have compiled stored views whose own derived tables
    // took the name meanwhile.
    if (views.FindByName(view->Name(), false) != nullptr) view->SetName(views.MakeFreeName(node->Name));
    views.Add(std::move(item));
    // From here the node counts as bound: the ID in Option stops a second binding, and the new
    // name is what FindSourceTable and ReleaseDerivedTable search for.
    node->Option = view->ID();
    node->Name = view->Name();
    // The handler is told last, when the view is in the list and the node already refers to it.
    NotifyDerivedTableCreated(*view);
}

void TORXCatalog::ReleaseDerivedTable(TORXExprToken* node, TORXUser* user) {
    (void)user;  // the session's own temporary views need no visibility test
    // A null node, an ordinary table and a derived table that was never bound have no view to
    // release, so cleanup code can call this for any node.
    if (node == nullptr || node->Code != clDerivedTable || node->Option == 0) return;
    TORXSchema* schema = GetTokenSchema(node, false);
    if (schema == nullptr) return;
    // Both lookups here are optional: a schema or view that is already gone is passed over without
    // an error. The view is not removed here, only reported to the handler.
    TORXConfigObject* view = schema->TemporaryViews().FindByName(node->Name, false);
    if (view != nullptr) NotifyDerivedTableReleased(*view);
}

bool TORXCatalog::ColumnHasTextIndex(const TORXExprToken* node, TORXUser* user,
                                     const std::string& defaultTableName,
                                     const std::string& defaultSchemaName,
                                     TORXTableDefinition* ownerTable) {
    TORXTableDefinition* source = FindColumnSource(node, user, ownerTable, defaultSchemaName,
                                                   defaultTableName, true);
    // Other views have no indexes of their own.
    if (!source->IsUpdateableView() && !source->IsBaseTable()) return false;
    // The index is searched on the table that owns the resolved column and under that column's own
    // name, so a text index is found through a view that renames the column.
    const TORXColumn* column = SourceColumn(*source, node->Name);
    TORXTableDefinition* table = column->Table();
    TORXIndexes* indexes = table != nullptr ? table->GetIndexes() : nullptr;
    // The answer is a position in the index list and 0 is a valid one, hence the comparison with
    // 0. The collation comes from the node, not from the column.
    return indexes != nullptr &&
           indexes->FindTextIndexForColumns(TORXColumnReference{column->Name(), node->Collation}) >=
               0;
}

// Inserts into the wildcard's own parent list and leaves the wildcard there; taking it out is left
// to the caller. The caller's position ends just past the last inserted item.
void TORXCatalog::ExpandWildcard(TORXTableDefinition& table, std::int32_t& position,
                                 TORXExprToken* wildcard, TORXExprToken* source) {
    TORXExprToken* list = wildcard->Parent();
    // The wildcard may hold a reference node that serves as the pattern for the new column nodes;
    // without one a plain column reference is made.
    const TORXExprToken* reference = wildcard->Count() > 0 ? wildcard->Item(0) : nullptr;
    TORXColumns& columns = table.GetColumns();
    for (std::int32_t i = 0; i < columns.Count(); ++i) {
        const TORXColumn* column = columns.Column(i);
        if (column->Hidden()) continue;
        // The new item is held here until release hands it to the list, so it has an owner while
        // BindToken may still raise.
        TORXTokenTree item(wildcard->CreateToken());
        item->CopyPosition(*wildcard);
        item->Kind = wildcard->Kind;
        item->Code = wildcard->Code;
        // The item's ordinal is the place it is about to take in the list; DefineIndexColumns
        // later derives the result column from a select item's ordinal.
        item->Ordinal = position;
        TORXExprToken* columnNode = reference != nullptr ? reference->CreateToken()
                                                         : new TORXExprToken(tkColumnReference, 0);
        if (reference != nullptr) {
            columnNode->CopyPosition(*reference);
            columnNode->Kind = reference->Kind;
            columnNode->Code = reference->Code;
        }
        columnNode->Name = column->Name();
        // The alias comes first, because a source that has one is known in the query by that name.
        columnNode->SchemaName = !source->Alias.empty() ? source->Alias : source->Name;
        // Set before BindToken runs: for a column reference, FindColumnSource then goes straight
        // to this source, which keeps equal column names of two sources apart.
        columnNode->Binding = source;
        item->AddItem(columnNode);
        BindToken(columnNode, tkColumnReference, std::string(), std::string(), &table, nullptr);
        list->InsertItem(position, item.release());
        // Hidden columns skip this step. Starting at position 1 with three visible columns, the
        // items go to 1, 2 and 3 and position leaves as 4.
        ++position;
    }
}

// Works like ExpandWildcard but appends bare references at the end of target, with no select item
// around them and no qualifier.
void TORXCatalog::AppendTableColumns(TORXTableDefinition& table, TORXExprToken* source,
                                     TORXExprToken* target) {
    TORXColumns& columns = table.GetColumns();
    for (std::int32_t i = 0; i < columns.Count(); ++i) {
        const TORXColumn* column = columns.Column(i);
        if (column->Hidden()) continue;
        TORXTokenTree node(new TORXExprToken(tkColumnReference, 0));
        node->Name = column->Name();
        node->Binding = source;
        // The node gets two empty child slots. ItemAt reads an empty slot and a slot past the end
        // alike, as null.
        node->AddItem(nullptr);
        node->AddItem(nullptr);
        // The source is bound by now, so the column is looked up there. The null user means no
        // visibility test.
        BindToken(node.get(), tkColumnReference, std::string(), std::string(), &table, nullptr);
        target->AddItem(node.release());
    }
}

// ---- query shapes ---------------------------------------------------------------------------

namespace {

// Positions of a query node's items.
constexpr std::int32_t kQuerySetOperation = 1;
// A clause the query lacks is an empty or absent item at its place, so the tests below only ask
// whether ItemAt finds something.
constexpr std::int32_t kQuerySelectList = 2;
constexpr std::int32_t kQueryInto = 5;
constexpr std::int32_t kQueryFrom = 6;
constexpr std::int32_t kQueryWhere = 7;
constexpr std::int32_t kQueryGroupBy = 8;
// In a set operation the left query holds the right one here, and the right one carries the
// operation's code at place 1. Callers that ask about both operands must therefore look at the
// query and at its chained query.
constexpr std::int32_t kQueryChained = 10;
constexpr std::int32_t kQueryOrderBy = 11;
// Options start here and run to the end of the node, so they are searched in a loop instead of
// read at one place.
constexpr std::int32_t kQueryOptions = 12;
// Positions of a sort item's COLLATE and direction nodes.
constexpr std::int32_t kSortCollate = 1;
constexpr std::int32_t kSortDirection = 2;
// Predicate codes of IN and NOT IN.
constexpr std::uint8_t kPredicateIn = 110;
constexpr std::uint8_t kPredicateNotIn = 116;
// Limits of the hidden indexes of a result table.
constexpr std::int32_t kSortIndexLimit = 256;
// The limits count list items, hidden ones included: a DISTINCT over 130 items puts at most the
// first 128 into the index.
constexpr std::int32_t kDistinctIndexLimit = 128;

// Null passes through, so calls can be nested to reach a deep item without a test at each level.
// The index must not be negative.
const TORXExprToken* ItemAt(const TORXExprToken* node, std::int32_t index) {
    return node != nullptr && index < node->Count() ? node->Item(index) : nullptr;
}

// Answers 0 for a query that is not the right operand of a set operation, which none of the code
// tests below match.
std::uint8_t SetOperationOf(const TORXExprToken* query) {
    const TORXExprToken* marker = ItemAt(query, kQuerySetOperation);
    return marker != nullptr ? marker->Code : 0;
}

// Set operations whose result drops duplicates, and those that make their
// operands distinct (every one but UNION ALL).
bool DropsDuplicates(std::uint8_t code) {
    return code == clExcept || code == clIntersect || code == clUnion;
}
// EXCEPT ALL and INTERSECT ALL make the difference to the test above: DefineResultTable gives
// their operands a "__Distinct" index, though QueryNeedsDistinct does not count them as distinct
// results.
bool NeedsDistinctOperand(std::uint8_t code) {
    return code == clExcept || code == clExceptAll || code == clIntersect ||
           code == clIntersectAll || code == clUnion;
}

// The select item a list item stands for: itself, or the one its sort
// reference is bound to.
const TORXExprToken* SelectItemOf(const TORXExprToken* item) {
    if (item == nullptr) return nullptr;
    // A DISTINCT list holds the select items themselves, whereas ORDER BY and GROUP BY entries
    // lead to one through their first child or their own binding.
    if (item->Kind == tkSelectItem) return item;
    const TORXExprToken* first = ItemAt(item, 0);
    if (first != nullptr && first->Kind == tkSelectItemReference) return first->Binding;
    if (item->Binding != nullptr && item->Binding->Kind == tkSelectItem) return item->Binding;
    return nullptr;
}

// The column reference a list item orders by, or none.
const TORXExprToken* OrderedColumn(const TORXExprToken* item) {
    // Null unless the select item is a bare column: ordering by an expression such as Price * 2
    // has no column that an index key could match.
    const TORXExprToken* expression = ItemAt(SelectItemOf(item), 0);
    return expression != nullptr && expression->Kind == tkColumnReference ? expression : nullptr;
}

// The COLLATE node of a sort item (select items carry none), or none.
const TORXExprToken* CollateOf(const TORXExprToken* item) {
    if (item == nullptr || item->Kind == tkSelectItem) return nullptr;
    const TORXExprToken* collate = ItemAt(item, kSortCollate);
    return collate != nullptr && collate->Code == clCollate ? collate : nullptr;
}

// collate must not be null. The collation is read from the name node, where BindToken stores it,
// and from the COLLATE node itself only when there is no name.
std::int32_t CollationOf(const TORXExprToken* collate) {
    const TORXExprToken* name = ItemAt(collate, 0);
    return name != nullptr ? name->Collation : collate->Collation;
}

// No direction node means ascending. Select items count as ascending too, so a DISTINCT list can
// be matched against an index.
bool IsDescending(const TORXExprToken* item) {
    if (item == nullptr || item->Kind == tkSelectItem) return false;
    const TORXExprToken* direction = ItemAt(item, kSortDirection);
    return direction != nullptr && direction->Code == clDesc;
}

// The query a view's definition holds.
const TORXExprToken* ViewQuery(TORXTableDefinition& view) {
    // A base table, or anything else that is not a view, has no query and gives null.
    auto* stored = dynamic_cast<TORXView*>(&view.TableObject());
    if (stored == nullptr) return nullptr;
    const TORXExprToken* node = stored->Definition().Root();
    // Looks at the root and, if that is no query, at its direct children. When no child is a
    // query, node becomes null and the loop ends there.
    while (node != nullptr && node->Kind != tkQuery) {
        const TORXExprToken* next = nullptr;
        for (std::int32_t i = 0; i < node->Count() && next == nullptr; ++i)
            if (node->Item(i) != nullptr && node->Item(i)->Kind == tkQuery) next = node->Item(i);
        node = next;
    }
    return node;
}

// The index is not yet in any list and the caller owns it; in DefineResultTable the addIndex
// helper takes it over.
TORXIndex* NewHiddenIndex(TORXVirtualTable& result, const char* name) {
    auto item = result.Indexes().NewItem();
    auto* index = static_cast<TORXIndex*>(item.release());
    index->SetName(name);
    index->SetIndexType(itPlain);
    index->SetHidden(true);
    return index;
}

}  // namespace

bool TORXCatalog::QueryHasInto(const TORXExprToken* query) {
    return ItemAt(query, kQueryInto) != nullptr;
}
bool TORXCatalog::QueryHasGroupBy(const TORXExprToken* query) {
    return ItemAt(query, kQueryGroupBy) != nullptr;
}
bool TORXCatalog::QueryHasOrderBy(const TORXExprToken* query) {
    return ItemAt(query, kQueryOrderBy) != nullptr;
}
// Seen from the left operand, which holds the next query; IsSetOperand asks the same from the
// right one, which carries the operation's code.
bool TORXCatalog::QueryHasSetOperation(const TORXExprToken* query) {
    return ItemAt(query, kQueryChained) != nullptr;
}

bool TORXCatalog::IsSetOperand(const TORXExprToken* query) {
    const std::uint8_t code = SetOperationOf(query);
    // UNION ALL is added by hand because NeedsDistinctOperand leaves it out, though its right
    // query is an operand all the same.
    return NeedsDistinctOperand(code) || code == clUnionAll || code == clIntersectAll;
}

bool TORXCatalog::QueryNeedsDistinct(const TORXExprToken* query) {
    const TORXExprToken* list = ItemAt(query, kQuerySelectList);
    if (list != nullptr && list->Code == clDistinct) return true;
    // For A UNION B the code sits on B: asked about B the first test finds it, asked about A the
    // second one does.
    return DropsDuplicates(SetOperationOf(query)) ||
           DropsDuplicates(SetOperationOf(ItemAt(query, kQueryChained)));
}

bool TORXCatalog::QueryHasRange(const TORXExprToken* query) {
    if (query == nullptr) return false;
    // Empty option slots are possible, so each one is tested before its code is read.
    for (std::int32_t i = kQueryOptions; i < query->Count(); ++i)
        if (query->Item(i) != nullptr && query->Item(i)->Code == clRange) return true;
    return false;
}

bool TORXCatalog::IsAggregateOnlyQuery(const TORXExprToken* query) {
    const TORXExprToken* list = ItemAt(query, kQuerySelectList);
    if (list == nullptr) return false;
    bool aggregate = false;
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        // The expression of the select item: the analysis does not look
        // through a select item node itself.
        const TORXExprToken* item = ItemAt(list->Item(i), 0);
        // An item with an aggregate passes even if it also names a column, and constants do not
        // matter: COUNT(*), 'x' is one row, COUNT(*), Name is not.
        if (ContainsAggregate(item))
            aggregate = true;
        else if (ContainsColumnReference(item))
            return false;
    }
    // An empty list, or one of constants alone, ends here as false because no aggregate was seen.
    return aggregate;
}

bool TORXCatalog::CanUseIndexForAggregate(const TORXExprToken* query) {
    const TORXExprToken* list = ItemAt(query, kQuerySelectList);
    const TORXExprToken* from = ItemAt(query, kQueryFrom);
    // The shortcut replaces the whole result by one value, so it needs exactly one select item and
    // one source.
    if (list == nullptr || list->Count() != 1 || from == nullptr || from->Count() != 1) return false;
    const TORXExprToken* call = ItemAt(list->Item(0), 0);
    // The call must be the entire expression; MIN(Price) + 1 is refused here because its top node
    // is not the call.
    if (call == nullptr || call->Kind != tkFunctionCall) return false;
    const TORXExprToken* argument = ItemAt(call, 0);
    // COUNT is decided by its argument alone, before any table or index is looked up.
    if (call->Code == fnCount) return IsColumnWildcard(argument);
    if (call->Code != fnMin && call->Code != fnMax) return false;
    if (argument == nullptr || argument->Kind != tkColumnReference) return false;
    // The index walk reads the table's own rows: the rows a live view
    // beneath selects are not its.
    if (LiveViewBeneathSelectsRows(*this, query)) return false;
    TORXTableDefinition* table = FindQueryBaseTable(query, true);
    TORXIndexes* indexes = table != nullptr ? table->GetIndexes() : nullptr;
    // Position 0 is a valid index, so the test is for 0 or more. The argument's ordinal is read
    // against the table at the bottom of the view chain.
    return indexes != nullptr && IndexLedByBoundColumn(*indexes, table->GetColumns(), *argument) >= 0;
}

std::int32_t TORXCatalog::IndexLedByBoundColumn(TORXIndexes& indexes, const TORXColumns& columns,
                                                const TORXExprToken& reference) {
    // Computed view columns are numbered from the table's column count upwards: over a table of 5
    // columns, ordinal 5 is refused here instead of reading past the list.
    if (reference.Ordinal < 0 || reference.Ordinal >= columns.Count()) return -1;
    // The name is taken from the table's column and not from the reference, which may carry the
    // name a view gave it.
    return indexes.FindIndexForColumns(
        TORXColumnReference{columns.Column(reference.Ordinal)->Name(), reference.Collation});
}

// Goes down one view per turn by replacing query with the view's own query, and looks at the first
// FROM source alone. It ends at a base table, at a view whose rows are built, or at the first
// source without followViews.
TORXTableDefinition* TORXCatalog::FindQueryBaseTable(const TORXExprToken* query,
                                                     bool followViews) {
    // Once a database qualifier has switched the catalog it stays switched, so the sources named
    // inside a view of that database are looked up there too.
    TORXCatalog* catalog = this;
    while (query != nullptr) {
        const TORXExprToken* source = ItemAt(ItemAt(query, kQueryFrom), 0);
        if (source == nullptr) return nullptr;
        if (!source->DatabaseName.empty()) {
            auto* database = static_cast<TORXDatabaseContainer*>(
                Root()->Databases().FindByName(source->DatabaseName, true));
            // A database can be listed before its catalog has been read; this raises instead of
            // going on with a null catalog.
            if (database->Catalog() == nullptr) database->RaiseCatalogNotRead();
            catalog = database->Catalog();
        }
        TORXTableDefinition* table = catalog->FindSourceTable(source, true, nullptr);
        if (!followViews || table->IsBaseTable()) return table;
        // The view is prepared before it is asked whether it is updateable, as that answer decides
        // whether the walk goes on.
        table->PrepareDefinition();
        if (!table->IsUpdateableView()) return table;
        query = ViewQuery(*table);
        if (query == nullptr) return table;
    }
    // Reached when the caller passes no query; inside the loop the walk returns before query can
    // become null.
    return nullptr;
}

// The view beneath is numbered first and the counter carries on from there. Over a table of 5
// columns, an inner view computing two columns takes 5 and 6, an outer view computing one takes 7,
// and the counter ends at 8.
void TORXCatalog::NumberViewColumns(TORXTableDefinition& view, std::int32_t& counter) {
    if (!view.IsUpdateableView()) return;
    const TORXExprToken* query = ViewQuery(view);
    TORXTableDefinition* beneath = FindQueryBaseTable(query, false);
    // With no source to count from, the counter and the columns stay as they were.
    if (beneath == nullptr) return;
    // At the bottom of the chain the counter is set, not added to, so the value the caller passed
    // in does not matter there.
    if (beneath->IsUpdateableView())
        NumberViewColumns(*beneath, counter);
    else
        counter = beneath->GetColumns().Count();
    const TORXExprToken* list = ItemAt(query, kQuerySelectList);
    if (list == nullptr) return;
    TORXColumns& columns = view.GetColumns();
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        const TORXExprToken* item = list->Item(i);
        const TORXExprToken* expression = ItemAt(item, 0);
        // A hidden item gets no number and does not move the counter, but it still uses up its
        // place i.
        if (item->Hidden) continue;
        if (expression != nullptr && expression->Kind == tkColumnReference) {
            // A column passed on from a live view beneath that computes it
            // lies where that view's cursor puts it: it takes that number.
            // A derived table's column has no origin that would lead there.
            if (i + 1 < columns.Count())
                columns.Column(i + 1)->SetViewNumber(PassedViewNumber(*beneath, expression->Name));
            continue;
        }
        // Select item i is the view's column i + 1, since column 0 stands before the first select
        // item.
        if (i + 1 < columns.Count()) columns.Column(i + 1)->SetViewNumber(counter);
        ++counter;
    }
}

// The list may be shorter than the index but not longer. With an index on A, B, C, the lists A and
// A, B match, while A, C fails at its second item.
bool TORXCatalog::IndexMatchesOrder(const TORXExprToken* query, TORXColumns& tableColumns,
                                    const TORXExprToken* list, TORXIndex& index) {
    (void)query;
    if (list == nullptr) return false;
    TORXIndexColumns& keys = index.Columns();
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        const TORXExprToken* item = list->Item(i);
        const TORXExprToken* column = OrderedColumn(item);
        if (column == nullptr || i >= keys.Count()) return false;
        auto* key = static_cast<TORXIndexColumn*>(keys.Item(i));
        const TORXColumn* keyColumn = key->GetColumn();
        // The table column the reference is bound to (through the views
        // between, whose names for it may be another column's): a column
        // a view computes lies past the table's own and matches no key.
        const TORXColumn* bound = column->Ordinal >= 0 && column->Ordinal < tableColumns.Count()
                                      ? tableColumns.Column(column->Ordinal)
                                      : nullptr;
        // Names are compared on the table's side for both, so a view's renaming does not hide a
        // match.
        if (bound == nullptr || !SameTextNoCase(keyColumn->Name(), bound->Name())) return false;
        const TORXExprToken* collate = CollateOf(item);
        // A COLLATE on the item has to equal the key's collation, flags included; without one, the
        // column's own collation has to equal it.
        if (collate != nullptr && CollationOf(collate) != key->Collation()) return false;
        // Each direction must be the same as the key's. A list that is the exact reverse of the
        // index does not match either.
        if (IsDescending(item) != key->Descending()) return false;
        if (collate == nullptr && bound->Collation() != key->Collation()) return false;
    }
    return true;
}

namespace {

// Whether a live view computes columns, itself or through a live view
// beneath it: their values exist only in the rows of its own cursor.
bool ViewComputesColumns(TORXCatalog& catalog, TORXTableDefinition& view, std::int32_t depth = 0) {
    // The depth limit ends the recursion on a very long or circular chain of views, with the
    // answer that nothing is computed.
    if (!view.IsUpdateableView() || depth > 64) return false;
    TORXColumns& columns = view.GetColumns();
    // Starts at 1 because column 0 is not one of the select items. A column without an origin is
    // taken as computed.
    for (std::int32_t i = 1; i < columns.Count(); ++i)
        if (columns.Column(i)->Origin().empty()) return true;
    TORXTableDefinition* beneath = catalog.FindQueryBaseTable(ViewQuery(view), false);
    return beneath != nullptr && ViewComputesColumns(catalog, *beneath, depth + 1);
}

bool HasConditions(const TORXExprToken* query) {
    // A clause node without items means no condition at all, while a node of another kind is
    // itself the condition. The same reading applies to the source's own conditions.
    const TORXExprToken* where = ItemAt(query, kQueryWhere);
    const TORXExprToken* conditions = ItemAt(ItemAt(ItemAt(query, kQueryFrom), 0), 1);  // the source's conditions
    return (where != nullptr && (where->Kind != tkClause || where->Count() > 0)) ||
           (conditions != nullptr && (conditions->Kind != tkClause || conditions->Count() > 0));
}

// Whether a live view in the chain beneath the query's source has
// conditions or RANGE.
bool LiveViewBeneathSelectsRows(TORXCatalog& catalog, const TORXExprToken* query) {
    // Goes one view at a time, with followViews false, because each view on the way must be looked
    // at and not just the table at the end. The query's own conditions play no part here.
    TORXTableDefinition* beneath = catalog.FindQueryBaseTable(query, false);
    for (std::int32_t depth = 0; beneath != nullptr && beneath->IsUpdateableView() && depth <= 64; ++depth) {
        const TORXExprToken* own = ViewQuery(*beneath);
        if (own == nullptr) return false;
        // One view that filters is enough: its rows are a subset, and the table beneath would show
        // them all.
        if (HasConditions(own) || TORXCatalog::QueryHasRange(own)) return true;
        beneath = catalog.FindQueryBaseTable(own, false);
    }
    return false;
}

}  // namespace

// A series of refusals, then the choice of the index. An answer of false means the result has to
// be built, and position should then be ignored.
bool TORXCatalog::CanQueryBeSensitive(const TORXExprToken* query, std::int32_t& position) {
    position = -1;
    TORXTableDefinition* table = FindQueryBaseTable(query, true);
    if (table == nullptr) return false;
    // A live cursor runs on a stored table: a query over a view whose rows
    // are built (a derived table's or a stored view's) is built too, and
    // its columns are that result's.
    if (!table->IsBaseTable()) return false;
    // A live view beneath that selects rows (its conditions or RANGE) keeps
    // them in its own cursor's filters only: a query over it is built, so
    // they apply.
    if (LiveViewBeneathSelectsRows(*this, query)) return false;
    // RANGE counts the rows that pass the conditions; a live cursor's
    // sequence range counts positions of the table's index.
    if (QueryHasRange(query) && HasConditions(query)) return false;
    // Conditions over a live view that computes columns are evaluated on
    // built rows: the filters of a live cursor see only the table's own
    // columns.
    if (HasConditions(query))
        if (TORXTableDefinition* source = FindQueryBaseTable(query, false);
            source != nullptr && source != table && ViewComputesColumns(*this, *source))
            return false;
    // Can be null, so the index loops below test it first; DISTINCT and ORDER BY then find no
    // match and refuse.
    TORXIndexes* indexes = table->GetIndexes();
    const TORXExprToken* from = ItemAt(query, kQueryFrom);
    // Both sides of a set operation are refused: the right operand by its code, the left one by
    // its chained query.
    if (SetOperationOf(query) != 0 || from == nullptr || from->Count() != 1 ||
        QueryHasGroupBy(query) || QueryHasSetOperation(query))
        return false;
    const TORXExprToken* list = ItemAt(query, kQuerySelectList);
    const TORXExprToken* parent = query->Parent();
    // For a sub-query under IN or NOT IN the first select item must be a plain column; x IN
    // (SELECT A + 1 ...) is refused.
    if ((query->Code == clCorrelatedSubquery || query->Code == clSubquery) && parent != nullptr &&
        parent->Kind == tkPredicate &&
        (parent->Code == kPredicateIn || parent->Code == kPredicateNotIn)) {
        const TORXExprToken* first = ItemAt(ItemAt(list, 0), 0);
        if (first == nullptr || first->Kind != tkColumnReference) return false;
    }
    // Nothing drops duplicates when the table is read directly, so the list must be the whole
    // primary key, whose values are unique. With the key A, B the list A, B passes, A alone may
    // repeat and is refused, and B, A does not match the key's order.
    if (list != nullptr && list->Code == clDistinct) {
        bool matched = false;
        for (std::int32_t i = 0; indexes != nullptr && i < indexes->Count() && !matched; ++i) {
            TORXIndex& index = *indexes->Index(i);
            if (index.IndexType() == itPrimaryKey && index.Columns().Count() == list->Count() &&
                IndexMatchesOrder(query, table->GetColumns(), list, index)) {
                position = i;
                matched = true;
            }
        }
        if (!matched) return false;
    }
    // An aggregate needs all rows first, and a value from another source is not in this table's
    // row, so neither can be read from the table directly.
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i)
        if (ContainsAggregate(ItemAt(list->Item(i), 0)) || ReferencesOtherSource(ItemAt(list->Item(i), 0)))
            return false;
    // A condition with a correlated sub-query is tested row by row in a
    // built result: a live cursor's filter would run the sub-query once.
    if (const TORXExprToken* where = ItemAt(query, kQueryWhere)) {
        // The WHERE item can be a single condition or a clause holding several; each of them is
        // tested.
        if (where->Kind != tkClause) {
            if (ContainsCorrelatedQuery(where)) return false;
        } else {
            for (std::int32_t i = 0; i < where->Count(); ++i)
                if (ContainsCorrelatedQuery(where->Item(i))) return false;
        }
    }
    if (QueryHasOrderBy(query)) {
        // ORDER BY decides the order, so the key position that a DISTINCT may have stored is
        // dropped and has to be found again.
        position = -1;
        const TORXExprToken* orderBy = ItemAt(query, kQueryOrderBy);
        for (std::int32_t i = 0; indexes != nullptr && i < indexes->Count(); ++i) {
            TORXIndex& index = *indexes->Index(i);
            // Text indexes do not qualify. Among the others, the first match in list order is
            // taken.
            if (index.IndexType() != itText &&
                IndexMatchesOrder(query, table->GetColumns(), orderBy, index)) {
                position = i;
                return true;
            }
        }
        // No index gives the order asked for, so the rows must be built and sorted.
        return false;
    }
    // Without DISTINCT or ORDER BY any order will do: the primary key if there is one, else
    // position 0, which is also the answer for a table without indexes.
    if (position < 0) {
        const std::int32_t key = indexes != nullptr ? indexes->IndexOfType(itPrimaryKey) : -1;
        position = key >= 0 ? key : 0;
    }
    return true;
}

void TORXCatalog::DefineIndexColumns(TORXColumns& resultColumns, TORXIndex& index,
                                     std::int32_t limit, const TORXExprToken* list) {
    if (list == nullptr) return;
    // The limit is applied before hidden items are skipped, so the index can end up with fewer
    // columns than the limit even for a long list.
    const std::int32_t count = std::min(list->Count(), limit);
    for (std::int32_t k = 0; k < count; ++k) {
        const TORXExprToken* item = list->Item(k);
        if (item->Hidden) continue;
        // Result column 0 is the row ID, so select item k is column k + 1.
        std::int32_t resultColumn = k + 1;
        if (item->Kind != tkSelectItem) {
            const TORXExprToken* selectItem = SelectItemOf(item);
            if (selectItem == nullptr) continue;
            // A sort item goes by the select item it is bound to: one bound to the select item
            // with ordinal 2 sorts by column 3, wherever it stands in ORDER BY.
            resultColumn = selectItem->Ordinal + 1;
        }
        if (resultColumn >= resultColumns.Count()) continue;
        auto column = index.Columns().NewItem();
        auto* indexColumn = static_cast<TORXIndexColumn*>(column.get());
        indexColumn->SetColumn(*resultColumns.Column(resultColumn));
        if (const TORXExprToken* collate = CollateOf(item))
            indexColumn->SetCollation(CollationOf(collate));
        if (IsDescending(item)) indexColumn->SetDescending(true);
        index.Columns().Add(std::move(column));
    }
}

void TORXCatalog::DefineDefaultOrder(const TORXExprToken* query, TORXColumns& resultColumns,
                                     const TORXExprToken* selectList, TORXIndex& index) {
    // The key belongs to the table beneath the first source, so columns bound to other sources are
    // passed over even when their names match.
    const TORXExprToken* firstSource = ItemAt(ItemAt(query, kQueryFrom), 0);
    TORXTableDefinition* table = FindQueryBaseTable(query, true);
    TORXIndexes* indexes = table != nullptr ? table->GetIndexes() : nullptr;
    if (indexes != nullptr && indexes->Count() > 0 && selectList != nullptr) {
        const std::int32_t keyAt = indexes->IndexOfType(itPrimaryKey);
        // Without a primary key the first index serves, which is why the list must not be empty.
        TORXIndex& key = *indexes->Index(keyAt >= 0 ? keyAt : 0);
        // The outer loop runs over the select list, so the columns follow its order and not the
        // key's: with the key A, B, selecting B, A orders by B and then A.
        for (std::int32_t k = 0; k < selectList->Count(); ++k) {
            const TORXExprToken* item = selectList->Item(k);
            const TORXExprToken* column = ItemAt(item, 0);
            if (item->Hidden || column == nullptr || column->Kind != tkColumnReference ||
                column->Binding != firstSource || k + 1 >= resultColumns.Count())
                continue;
            for (std::int32_t j = 0; j < key.Columns().Count(); ++j) {
                auto* keyColumn = static_cast<TORXIndexColumn*>(key.Columns().Item(j));
                if (!SameTextNoCase(keyColumn->GetColumn()->Name(), column->Name)) continue;
                auto added = index.Columns().NewItem();
                auto* indexColumn = static_cast<TORXIndexColumn*>(added.get());
                indexColumn->SetColumn(*resultColumns.Column(k + 1));
                indexColumn->SetDescending(keyColumn->Descending());
                index.Columns().Add(std::move(added));
                break;
            }
        }
    }
    // When no key column was selected, the row ID column orders the result, so the index still has
    // a column. A result without columns gets nothing.
    if (index.Columns().Count() > 0 || resultColumns.Count() == 0) return;
    auto rowID = index.Columns().NewItem();
    static_cast<TORXIndexColumn*>(rowID.get())->SetColumn(*resultColumns.Column(0));
    index.Columns().Add(std::move(rowID));
}

void TORXCatalog::DefineResultTable(const TORXExprToken* query, TORXVirtualTable& result,
                                    bool withOrigins, bool finish) {
    // Must come first: the later steps count on column 0 being the row ID and on select item k
    // being column k + 1.
    result.AddRowIDColumn();
    const TORXExprToken* list = ItemAt(query, kQuerySelectList);
    const TORXExprToken* firstSource = ItemAt(ItemAt(query, kQueryFrom), 0);
    TORXColumns& columns = result.Columns();
    for (std::int32_t k = 0; list != nullptr && k < list->Count(); ++k) {
        const TORXExprToken* item = list->Item(k);
        auto added = columns.NewItem();
        auto* column = static_cast<TORXColumn*>(added.get());
        column->SetName(item->Alias);
        column->SetDataType(item->DataType);
        column->SetSubtype(item->SubType);
        column->SetLength(item->Length);
        column->SetScale(item->Scale);
        column->SetCollation(item->Collation);
        // Hidden items get a column as well, which keeps the columns in step with the select list.
        column->SetHidden(item->Hidden);
        const TORXExprToken* expression = ItemAt(item, 0);
        if (withOrigins && expression != nullptr && expression->Kind == tkColumnReference) {
            // A reference that is not bound is taken to come from the first source.
            const TORXExprToken* source =
                expression->Binding != nullptr ? expression->Binding : firstSource;
            if (source != nullptr && source->Kind == tkTableReference &&
                source->Code == clDerivedTable) {
                // A derived table's view lives with its statement: the
                // column's origin is the one the derived table's column has.
                TORXTableDefinition* derived = FindSourceTable(source, false, nullptr);
                const TORXColumn* inner =
                    derived != nullptr ? derived->GetColumns().FindColumn(expression->Name, false)
                                       : nullptr;
                // A column computed in the derived table has no origin, and the result column then
                // stays without one as well.
                if (inner != nullptr && !inner->Origin().empty()) {
                    column->SetOrigin(inner->Origin());
                    column->ResolveOriginKeyFlags();
                }
            } else if (source != nullptr) {
                column->SetOrigin(JoinQualifiedName(source->DatabaseName, source->SchemaName,
                                                    source->Name, "Default", expression->Name));
                column->ResolveOriginKeyFlags();
            }
        }
        columns.Add(std::move(added));
    }

    // Null for a result that is not a base table, which skips both the page size step and the
    // primary key at the end.
    auto* baseResult = dynamic_cast<TORXBaseTable*>(&result);
    // Takes ownership of the index at once, so one that is dropped for having no columns is freed
    // here.
    auto addIndex = [&](TORXIndex* index, bool dropWhenEmpty) {
        std::unique_ptr<TORXConfigObject> owned(index);
        if (dropWhenEmpty && index->Columns().Count() == 0) return;
        if (baseResult != nullptr) baseResult->EnsureIndexPageSize(*index);
        result.Indexes().Add(std::move(owned));
    };
    const std::uint8_t code = SetOperationOf(query);
    // Looks at this query and its chained one, so the left and the right operand of a set
    // operation each get the index.
    const bool distinctOperand =
        NeedsDistinctOperand(code) || NeedsDistinctOperand(SetOperationOf(ItemAt(query, kQueryChained)));
    const TORXExprToken* orderBy = ItemAt(query, kQueryOrderBy);
    // With GROUP BY an "__OrderBy" index is made only if the query asks for an order. In the other
    // branch it is made in any case, from ORDER BY or the default order.
    if (QueryHasGroupBy(query)) {
        TORXIndex* groupBy = NewHiddenIndex(result, "__GroupBy");
        DefineIndexColumns(columns, *groupBy, kSortIndexLimit, ItemAt(query, kQueryGroupBy));
        addIndex(groupBy, false);
        if (orderBy != nullptr) {
            TORXIndex* ordered = NewHiddenIndex(result, "__OrderBy");
            DefineIndexColumns(columns, *ordered, kSortIndexLimit, orderBy);
            addIndex(ordered, false);
        }
        if (distinctOperand) {
            TORXIndex* distinct = NewHiddenIndex(result, "__Distinct");
            DefineIndexColumns(columns, *distinct, kDistinctIndexLimit, list);
            addIndex(distinct, true);
        }
    } else {
        if ((list != nullptr && list->Code == clDistinct) || distinctOperand) {
            TORXIndex* distinct = NewHiddenIndex(result, "__Distinct");
            DefineIndexColumns(columns, *distinct, kDistinctIndexLimit, list);
            addIndex(distinct, true);
        }
        TORXIndex* ordered = NewHiddenIndex(result, "__OrderBy");
        if (orderBy != nullptr)
            DefineIndexColumns(columns, *ordered, kSortIndexLimit, orderBy);
        else
            DefineDefaultOrder(query, columns, list, *ordered);
        addIndex(ordered, false);
    }
    // Done after the hidden indexes are in the list and before the table is validated.
    if (baseResult != nullptr && finish) baseResult->EnsurePrimaryKey();
    result.Validate();
}

// Here the columns describe the source's own: type, length, scale and collation come from the
// source's column, and the select item supplies just the name.
void TORXCatalog::DefineSensitiveResultColumns(const TORXExprToken* query,
                                               TORXVirtualTable& result) {
    result.AddRowIDColumn();
    // followViews is false, so this is the first source as named in the query, which may be a
    // view; its column names are the ones the references use.
    TORXTableDefinition* base = FindQueryBaseTable(query, false);
    const TORXExprToken* list = ItemAt(query, kQuerySelectList);
    TORXColumns& columns = result.Columns();
    for (std::int32_t k = 0; list != nullptr && k < list->Count(); ++k) {
        const TORXExprToken* item = list->Item(k);
        const TORXExprToken* expression = ItemAt(item, 0);
        auto added = columns.NewItem();
        auto* column = static_cast<TORXColumn*>(added.get());
        if (base != nullptr && expression != nullptr && expression->Kind == tkColumnReference) {
            const TORXColumn* baseColumn = base->GetColumns().FindColumn(expression->Name, true);
            // A hidden source column is left out; the item made above is freed when it goes out of
            // scope.
            if (baseColumn->Hidden()) continue;
            column->SetName(item->Alias);
            column->SetDataType(baseColumn->DataType());
            column->SetSubtype(baseColumn->SubType());
            column->SetLength(baseColumn->Length());
            column->SetScale(baseColumn->Scale());
            column->SetCollation(baseColumn->Collation());
            TORXConfigObject& table = base->TableObject();
            // The table's parent is its list and the list's parent is the schema; a table without
            // a parent gives no schema prefix.
            const TORXConfigObject* schema = table.Parent() != nullptr ? table.Parent()->Parent() : nullptr;
            // Built as table and column, such as Orders.Total. The schema goes in front unless it
            // is the Default schema of the result's own catalog, so a result without a catalog
            // gets the prefix too.
            std::string origin = table.GetName() + "." + baseColumn->GetName();
            TORXCatalog* resultCatalog = result.Catalog();
            if (schema != nullptr &&
                (resultCatalog == nullptr || schema != resultCatalog->DefaultSchema()))
                origin = schema->GetName() + "." + origin;
            // A derived table's view lives with its statement: the origin is
            // the one the derived table's column has.
            if (table.Temporary() && dynamic_cast<const TORXView*>(&table) != nullptr)
                origin = baseColumn->Origin();
            // Empty for a column that a derived table computes: it keeps no origin, and there are
            // no key flags to resolve.
            if (!origin.empty()) {
                column->SetOrigin(origin);
                column->ResolveOriginKeyFlags();
            }
        } else {
            // The item's display name: its alias, else the name the select
            // list gave it ("Expression", "SUM of x" ...).
            column->SetName(item->Alias);
            // An expression has no source column, so its type is the one the select item carries.
            column->SetDataType(item->DataType);
            column->SetSubtype(item->SubType);
            column->SetLength(item->Length);
            column->SetScale(item->Scale);
            column->SetCollation(item->Collation);
        }
        columns.Add(std::move(added));
    }
    result.Validate();
}

}  // namespace halvo
