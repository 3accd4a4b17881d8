// Name binding of the catalog: the lookups, BindToken by node kind, the
// text-index question and the expansion of "*" that catalog expressions use
// on behalf of the validater.
#include "orxconfig_catalog.h"

#include "orxconfig_column.h"
#include "orxconfig_expr.h"
#include "orxconfig_index.h"
#include "orxconfig_root.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_view.h"
#include "orxerror.h"
#include "orxstring.h"

namespace halvo {

namespace {

// Shared by the lookups here, so a missing object and one hidden from the user give the same
// wording. With kind "table", name "Orders" and a container named "Default", the text starts "The
// table Orders does not exist in the" and ends with the container's type name and "Default".
[[noreturn]] void RaiseMissing(const std::string& kind, const std::string& name,
                               const TORXConfigObject& container) {
    RaiseEngineError(errc::DoesNotExist,
                     FormatEngineMessage("The %s %s does not exist in the %s %s",
                                         {kind, name, container.GetTypeName(),
                                          container.GetName()}));
}

TORXTableDefinition* AsTable(TORXConfigObject* object) {
    // Null gives null, and so does an object of another class, so callers can pass a lookup's
    // result straight in.
    return dynamic_cast<TORXTableDefinition*>(object);
}

// An object a lookup for a user found: one the user cannot see counts as
// missing where it must exist (and is returned as found otherwise).
TORXConfigObject* ForUser(TORXConfigObject* object, TORXUser* user, bool mustExist,
                          const std::string& kind, const TORXConfigObject& container) {
    if (object == nullptr || user == nullptr || !mustExist) return object;
    auto* privileged = dynamic_cast<TORXPrivilegedConfigObject*>(object);
    // Only privileged objects are tested; an object of another class passes as found.
    if (privileged != nullptr && !privileged->IsVisibleTo(*user))
        RaiseMissing(kind, object->GetName(), container);
    return object;
}

// Copies the type only. Ordinal is left to the caller, because the two column cases of BindToken
// number columns differently.
void CopyTypeAttributes(TORXExprToken& node, const TORXColumn& column) {
    node.DataType = column.DataType();
    node.SubType = column.SubType();
    node.Length = column.Length();
    node.Scale = column.Scale();
    node.Collation = column.Collation();
}

// The routine of that name in the list, or none.
TORXRoutineOwner* FindRoutine(TORXConfigObjects& list, const std::string& name) {
    // The result is null both for an unknown name and for an object that is no TORXRoutineOwner;
    // ParameterToken accepts that null.
    return dynamic_cast<TORXRoutineOwner*>(list.FindByName(name, false));
}

// The column a name means in a source: in an updateable view the column of
// the table beneath that the view's column comes from.
TORXColumn* SourceColumn(TORXTableDefinition& source, const std::string& name) {
    if (!source.IsUpdateableView()) return source.GetColumns().FindColumn(name, true);
    source.PrepareDefinition();
    // The origin column can carry another name and belong to another table than the view's column,
    // so callers must take both from the result and not from the source they passed. FindColumn is
    // told that the column must exist, and its result is used without a null test.
    return source.GetColumns().FindColumn(name, true)->ResolveOriginColumn();
}

TORXExprToken* ParameterToken(TORXRoutineOwner* routine, std::int32_t position) {
    // Positions count from 0: with two parameters, 0 and 1 give a token, while -1 and 2 give null.
    if (routine == nullptr || position < 0 || position >= routine->ParameterCount())
        return nullptr;
    // The node is allocated here and returned as a plain pointer, so the caller has to free it or
    // hand it to a tree.
    auto* node = new TORXExprToken(tkParameter, 0);
    node->Ordinal = position;
    routine->DescribeParameter(position, *node);
    return node;
}

}  // namespace

// With mustExist false the result can be null for an unknown schema name. TableHasColumn and
// ReleaseDerivedTable test for that; callers that dereference the result at once pass true.
TORXSchema* TORXCatalog::GetTokenSchema(const TORXExprToken* node, bool mustExist) {
    if (node == nullptr || node->SchemaName.empty()) return defaultSchema_;
    return static_cast<TORXSchema*>(schemas_->FindByName(node->SchemaName, mustExist));
}

TORXTableDefinition* TORXCatalog::FindTableOrView(TORXSchema& schema, const std::string& name,
                                                  bool temporaryFirst, bool mustExist,
                                                  TORXUser* user) {
    // Temporary tables and views belong to the session: no visibility test.
    if (temporaryFirst) {
        // The session's temporary tables come first, then its temporary views, then the schema's
        // shared list. A temporary table "Orders" therefore hides a shared table or view "Orders"
        // when temporaryFirst is set; otherwise temporary objects are not searched at all.
        if (TORXConfigObject* found = schema.TemporaryTables().FindByName(name, false))
            return AsTable(found);
        if (TORXConfigObject* found = schema.TemporaryViews().FindByName(name, false))
            return AsTable(found);
    }
    // Searched without raising, so that an unknown name ends in RaiseMissing below with the same
    // wording that ForUser uses for a hidden one. Views are reported as "table" too.
    if (TORXConfigObject* found = schema.TablesAndViews().FindByName(name, false))
        return AsTable(ForUser(found, user, mustExist, "table", schema));
    if (mustExist) RaiseMissing("table", name, schema);
    return nullptr;
}

TORXTableDefinition* TORXCatalog::FindTable(TORXSchema& schema, const std::string& name,
                                            bool temporaryFirst, bool mustExist,
                                            TORXUser* user) {
    if (temporaryFirst)
        if (TORXConfigObject* found = schema.TemporaryTables().FindByName(name, false))
            return AsTable(found);
    TORXSelectedConfigObjects& list = schema.TablesAndViews();
    // Walks the list instead of using FindByName, since the list mixes tables and views: entries
    // that are not base tables are skipped, whatever their name. Names compare without regard to
    // case.
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        TORXTableDefinition* table = AsTable(list.Item(i));
        if (table != nullptr && table->IsBaseTable() &&
            SameTextNoCase(list.Item(i)->GetName(), name))
            return AsTable(ForUser(list.Item(i), user, mustExist, "table", schema));
    }
    if (mustExist) RaiseMissing("table", name, schema);
    return nullptr;
}

TORXTableDefinition* TORXCatalog::FindColumnSource(const TORXExprToken* node, TORXUser* user,
                                                   TORXTableDefinition* ownerTable,
                                                   const std::string& defaultSchemaName,
                                                   const std::string& defaultTableName,
                                                   bool temporaryFirst) {
    // A column already tied to its source node is looked up by that node's schema and real name,
    // so an alias in the column's own SchemaName does not matter. This comes before the owner
    // table and the defaults. Each path of this method gives a table or raises, which is why its
    // callers dereference the result untested.
    if (node->Kind == tkColumnReference && node->Binding != nullptr) {
        const TORXExprToken* source = node->Binding;
        return FindTableOrView(*GetTokenSchema(source, true), source->Name, temporaryFirst, true,
                               user);
    }
    // Only an unqualified name falls to the owner table; a qualified one goes on and may name
    // another table.
    if (node->SchemaName.empty() && ownerTable != nullptr) return ownerTable;
    TORXSchema* schema =
        defaultSchemaName.empty()
            ? defaultSchema_
            : static_cast<TORXSchema*>(schemas_->FindByName(defaultSchemaName, true));
    // On a column node SchemaName holds the qualifier before the column name, which is a table
    // name or one of these two row words. With the default table "Orders", both ID (without an
    // owner table) and NewRow.ID look in "Orders", while Items.ID looks in "Items".
    const bool rowWord = SameTextNoCase(node->SchemaName, "OldRow") ||
                         SameTextNoCase(node->SchemaName, "NewRow");
    const std::string& tableName =
        node->SchemaName.empty() || rowWord ? defaultTableName : node->SchemaName;
    return FindTableOrView(*schema, tableName, temporaryFirst, true, user);
}

bool TORXCatalog::TableHasColumn(const TORXExprToken* source, const TORXExprToken* column,
                                 TORXUser* user) {
    if (source == nullptr || column == nullptr || column->Kind != tkColumnReference) return false;
    // A question, not a demand: the lookups are made with mustExist false, so an unknown schema,
    // table or column answers false instead of raising.
    TORXSchema* schema = GetTokenSchema(source, false);
    if (schema == nullptr) return false;
    TORXTableDefinition* table = FindTableOrView(*schema, source->Name, true, false, user);
    return table != nullptr && table->GetColumns().FindByName(column->Name, false) != nullptr;
}

TORXExprToken* TORXCatalog::GetFunctionParamToken(const std::string& name,
                                                  std::int32_t position) {
    // Only the default schema is searched. An unknown function or a position out of range gives
    // null; otherwise the caller receives a new node.
    return ParameterToken(FindRoutine(defaultSchema_->Functions(), name), position);
}

TORXExprToken* TORXCatalog::GetProcedureParamToken(const std::string& name,
                                                   std::int32_t position) {
    return ParameterToken(FindRoutine(defaultSchema_->Procedures(), name), position);
}

void TORXCatalog::BindToken(TORXExprToken* node, std::uint8_t kind,
                            const std::string& defaultTableName,
                            const std::string& defaultSchemaName,
                            TORXTableDefinition* ownerTable, TORXUser* user) {
    // The case is chosen by the kind argument, not by node->Kind, and a kind without a case leaves
    // the node as it is.
    switch (kind) {
    case tkCollationName: {
        const TORXCollationName parsed = ParseCollationName(node->Name);
        TORXConfigObject* collation = Root()->Collations().FindByName(parsed.name, true);
        // The collation is found by its bare name, then each insensitivity named with it is set as
        // a bit on top of the ID. A case- and accent-insensitive name thus stores ID |
        // kCollationCaseInsensitive | kCollationAccentInsensitive in the one integer.
        std::int32_t id = collation->ID();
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
        const TORXColumn* column = SourceColumn(*source, node->Name);
        // A nonzero ViewNumber takes precedence over the place in the list: ViewNumber 3 at list
        // index 5 gives 3, and ViewNumber 0 at index 5 gives 5.
        node->Ordinal = column->ViewNumber() != 0 ? column->ViewNumber() : column->ListIndex();
        CopyTypeAttributes(*node, *column);
        break;
    }
    case tkFunctionCall: {
        TORXSchema* schema = GetTokenSchema(node, true);
        TORXConfigObject* function = schema->Functions().FindByName(node->Name, false);
        if (function == nullptr) RaiseMissing("function", node->Name, *schema);
        // Called for its error alone: it raises when the user may not see the function, and the
        // returned pointer is not needed.
        ForUser(function, user, true, "function", *schema);
        if (const auto* routine = dynamic_cast<const TORXRoutineOwner*>(function))
            routine->DescribeResult(*node);
        // Set after DescribeResult, so the function's list index stands whatever that call wrote
        // to the node.
        node->Ordinal = function->ListIndex();
        break;
    }
    case tkProcedureCall: {
        TORXSchema* schema = GetTokenSchema(node, true);
        TORXConfigObject* procedure = schema->Procedures().FindByName(node->Name, false);
        if (procedure == nullptr) RaiseMissing("procedure", node->Name, *schema);
        // The procedure case only checks that the procedure exists and is visible; nothing is
        // stored in the node.
        ForUser(procedure, user, true, "procedure", *schema);
        break;
    }
    case tkRowColumnReference: {
        // For an owner table that is not temporary, the session's temporary objects are left out,
        // so a temporary table of the same name cannot take the place of the shared one.
        const bool temporaryFirst =
            ownerTable == nullptr || ownerTable->TableObject().SessionTemporary();
        TORXTableDefinition* source = FindColumnSource(node, user, ownerTable, defaultSchemaName,
                                                       defaultTableName, temporaryFirst);
        // Looks in the source's own columns, without the step to the origin column that
        // SourceColumn makes for an updateable view, and numbers by list index alone.
        const TORXColumn* column = source->GetColumns().FindColumn(node->Name, true);
        node->Ordinal = column->ListIndex();
        CopyTypeAttributes(*node, *column);
        break;
    }
    case tkTableReference: {
        TORXSchema* schema = GetTokenSchema(node, true);
        // A derived table is bound through the temporary view made for it
        // when views are defined; an ordinary one must exist.
        if (node->Code != clDerivedTable) FindTableOrView(*schema, node->Name, true, true, user);
        break;
    }
    default:
        break;
    }
}

void TORXCatalog::ReleaseDerivedTable(TORXExprToken* node, TORXUser* user) {
    (void)user;  // the session's own temporary views need no visibility test
    // Only a derived table whose Option is nonzero goes further; a null node is accepted.
    if (node == nullptr || node->Code != clDerivedTable || node->Option == 0) return;
    TORXSchema* schema = GetTokenSchema(node, false);
    if (schema == nullptr) return;
    // Neither lookup raises, so releasing a derived table whose schema or view is not found does
    // nothing.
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
    // For an updateable view this is the column of the table beneath, so the indexes asked below
    // are that table's and the name passed is the table's column name, not the view's.
    const TORXColumn* column = SourceColumn(*source, node->Name);
    TORXTableDefinition* table = column->Table();
    TORXIndexes* indexes = table != nullptr ? table->GetIndexes() : nullptr;
    // The collation comes from the node, not from the column, so it must be set on the node before
    // this call. A result below 0 means that no index fits.
    return indexes != nullptr &&
           indexes->FindTextIndexForColumns(TORXColumnReference{column->Name(), node->Collation}) >=
               0;
}

// Inserts one item per visible column into the wildcard's parent and leaves position just after
// the last. With position 0 and columns A, B (hidden) and C, A goes to 0 and C to 1, and position
// ends at 2. The wildcard itself is not removed here.
void TORXCatalog::ExpandWildcard(TORXTableDefinition& table, std::int32_t& position,
                                 TORXExprToken* wildcard, TORXExprToken* source) {
    TORXExprToken* list = wildcard->Parent();
    // A wildcard without a child has no pattern to copy from; its columns then get plain column
    // reference nodes without a copied position.
    const TORXExprToken* reference = wildcard->Count() > 0 ? wildcard->Item(0) : nullptr;
    TORXColumns& columns = table.GetColumns();
    for (std::int32_t i = 0; i < columns.Count(); ++i) {
        const TORXColumn* column = columns.Column(i);
        if (column->Hidden()) continue;
        // The holder keeps the item until release, so an error raised by BindToken does not leave
        // a half-built item in the list.
        TORXTokenTree item(wildcard->CreateToken());
        item->CopyPosition(*wildcard);
        item->Kind = wildcard->Kind;
        item->Code = wildcard->Code;
        item->Ordinal = position;
        TORXExprToken* columnNode = reference != nullptr ? reference->CreateToken()
                                                         : new TORXExprToken(tkColumnReference, 0);
        if (reference != nullptr) {
            columnNode->CopyPosition(*reference);
            columnNode->Kind = reference->Kind;
            columnNode->Code = reference->Code;
        }
        columnNode->Name = column->Name();
        // The alias goes first, being the name the source has in the expression when one was
        // given.
        columnNode->SchemaName = !source->Alias.empty() ? source->Alias : source->Name;
        // Must be set before BindToken: FindColumnSource then goes by the source node, where the
        // alias just stored in SchemaName would otherwise be taken for a table name.
        columnNode->Binding = source;
        item->AddItem(columnNode);
        // The null user turns the visibility test off for these generated columns.
        BindToken(columnNode, tkColumnReference, std::string(), std::string(), &table, nullptr);
        list->InsertItem(position, item.release());
        ++position;
    }
}

// Unlike ExpandWildcard this adds bare column nodes at the end of target, with no item around them
// and no SchemaName; Binding alone ties them to their source.
void TORXCatalog::AppendTableColumns(TORXTableDefinition& table, TORXExprToken* source,
                                     TORXExprToken* target) {
    TORXColumns& columns = table.GetColumns();
    for (std::int32_t i = 0; i < columns.Count(); ++i) {
        const TORXColumn* column = columns.Column(i);
        if (column->Hidden()) continue;
        TORXTokenTree node(new TORXExprToken(tkColumnReference, 0));
        node->Name = column->Name();
        node->Binding = source;
        // The node gets two null children, so code that walks it must accept empty items.
        node->AddItem(nullptr);
        node->AddItem(nullptr);
        BindToken(node.get(), tkColumnReference, std::string(), std::string(), &table, nullptr);
        // Released only once bound, so target receives no column whose binding raised; columns
        // added before it stay.
        target->AddItem(node.release());
    }
}

}  // namespace halvo
