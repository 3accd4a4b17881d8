// Catalog expressions: parsing with the configuration's parser and the flags
// of each kind of stored SQL, binding through the catalog, the reference
// hooks of routines and columns, and the rename of a routine's own name.
#include "orxconfig_expr.h"

#include <exception>

#include "orxconfig_catalog.h"
#include "orxconfig_column.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxconfig_stream.h"
#include "orxerror.h"
#include "orxexpr_builder.h"
#include "orxexpr_validater.h"
#include "orxstring.h"

namespace halvo {

namespace {

// The trigger object kind of CREATE and ALTER statements.
constexpr std::int32_t kTriggerObjectKind = 12;
// Item positions of a trigger statement and of the trigger node.
constexpr std::int32_t kTriggerItem = 0;
constexpr std::int32_t kTriggerTableItem = 2;
constexpr std::int32_t kTriggerRowsItem = 1;

// Gives null for a null node or an index outside 0 to Count() - 1, so lookups can be chained:
// ItemAt(ItemAt(statement, 0), 1) is null as soon as one step is missing.
TORXExprToken* ItemAt(const TORXExprToken* node, std::int32_t index) {
    if (node == nullptr || index < 0 || index >= node->Count()) return nullptr;
    return node->Item(index);
}

// A name that can stand unquoted in a routine text: letters, digits and "_"
// only, not starting with a digit.
bool IsPlainName(std::string_view name) {
    // "Order2" passes, "2nd" fails on its first character and "my col" on the blank. An empty name
    // is not plain either, so the caller quotes it.
    if (name.empty() || !IsNameStartChar(name.front())) return false;
    for (const char c : name)
        if (!IsNameStartOrDigitChar(c)) return false;
    return true;
}

// Position of the target list in an INSERT, UPDATE or DELETE node (where a
// query keeps its FROM list).
constexpr std::int32_t kChangeTargetItem = 6;

// Whether the source is the target table of an INSERT, UPDATE or DELETE.
bool IsChangeTarget(const TORXExprToken* source) {
    // Climbs from the source to its list, the query body and the statement. Comparing the list
    // with item 6 by pointer excludes tables elsewhere in the body, and the statement code
    // excludes a SELECT, whose FROM list has the same position.
    if (source == nullptr || source->Kind != tkTableReference) return false;
    const TORXExprToken* targets = source->Parent();
    const TORXExprToken* body = targets != nullptr ? targets->Parent() : nullptr;
    const TORXExprToken* statement = body != nullptr ? body->Parent() : nullptr;
    return statement != nullptr && body->Kind == tkQuery && ItemAt(body, kChangeTargetItem) == targets &&
           statement->Kind == tkStatement &&
           (statement->Code == stInsert || statement->Code == stUpdate || statement->Code == stDelete);
}

// An engine exception yields its ErrorMessage(), any other its what(). BindAt puts this text into
// the compile error it raises instead.
std::string MessageOf(const std::exception& error) {
    if (const auto* engine = dynamic_cast<const EORXException*>(&error))
        return engine->ErrorMessage();
    return error.what();
}

}  // namespace

// Expects the text to begin with the routine kind and its name. Only these two tokens are rebuilt:
// PROCEDURE "Old" (a INTEGER) renamed to Total becomes PROCEDURE "Total" (a INTEGER), because a
// quoted name stays quoted.
std::string RenameRoutineText(const std::string& text, const std::string& newName) {
    std::int32_t position = 1;
    const std::string kind = NextSQLToken(text, position);
    const std::string oldName = NextSQLToken(text, position);
    // With fewer than two tokens there is no name to replace, so the text comes back unchanged.
    if (kind.empty() || oldName.empty()) return text;
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one.
    const bool wasQuoted = oldName.size() >= 2 && oldName.front() == '"' && oldName.back() == '"';
    std::string result = kind;
    result += ' ';
    // Quotes appear when the old name had them or the new one needs them: my proc is written as
    // "my proc" even if the old name was plain.
    result += wasQuoted || !IsPlainName(newName) ? QuoteText(newName, '"') : newName;
    // position counts from 1, substr from 0. When the name ends the text, position - 1 equals the
    // length and substr gives an empty rest.
    const std::string rest = text.substr(static_cast<std::size_t>(position - 1));
    // The text after the old name is kept as it stands; a blank separates it
    // from the name only where it had none.
    if (!rest.empty() && !IsBlankChar(rest.front())) result += ' ';
    result += rest;
    return result;
}

// ---- TORXCatalogExpr ----------------------------------------------------------------------------

TORXCatalogExpr::TORXCatalogExpr(TORXConfigObject* owner) : owner_(owner) {}

TORXCatalogExpr::~TORXCatalogExpr() {
    // Releasing a derived table's view may fail; a destructor cannot report it.
    try {
        // A virtual method called from here runs this class's version, since the derived parts are
        // already destroyed.
        ClearTokens();
    } catch (...) {
    }
}

// Both pointers start out equal. UseDatabase later moves catalog_ to another database, while
// homeCatalog_ keeps the catalog the expression belongs to.
void TORXCatalogExpr::SetCatalog(TORXCatalog* catalog) {
    catalog_ = catalog;
    homeCatalog_ = catalog;
}

// The home catalog comes first because catalog_ may point to another database for a while. The
// owner serves expressions that have no catalog. The result can be null, so callers must test it.
TORXConfig* TORXCatalogExpr::Configuration() const {
    if (homeCatalog_ != nullptr) return homeCatalog_->Root();
    if (catalog_ != nullptr) return catalog_->Root();
    return owner_ != nullptr ? owner_->Root() : nullptr;
}

// The parser is lent by the configuration, not owned here. Each Parse must therefore call
// SetSource(this) before it uses the parser.
TORXExprParser& TORXCatalogExpr::ConfigParser() {
    TORXConfig* configuration = Configuration();
    if (configuration == nullptr || configuration->Parser() == nullptr)
        throw EORXRuntimeError("No SQL parser has been lent to the configuration");
    return *configuration->Parser();
}

TORXExprValidater& TORXCatalogExpr::ConfigValidater() {
    TORXConfig* configuration = Configuration();
    if (configuration == nullptr || configuration->Validater() == nullptr)
        throw EORXRuntimeError("No SQL validater has been lent to the configuration");
    return *configuration->Validater();
}

TORXExprBuilder& TORXCatalogExpr::ConfigBuilder() {
    TORXConfig* configuration = Configuration();
    if (configuration == nullptr || configuration->Builder() == nullptr)
        throw EORXRuntimeError("No SQL builder has been lent to the configuration");
    return *configuration->Builder();
}

void TORXCatalogExpr::RaiseBindingError(const TORXExprToken* node, const std::string& message) {
    TORXCompiledExpr::RaiseCompileError(message, node != nullptr ? node->Line : 0,
                                        node != nullptr ? node->Column : 0);
}

// Runs the operation and turns a std::exception into a compile error at the node's line and
// column. The caller sees the message with its position but no longer the original exception type,
// so code inside the operation that depends on that type must catch it there.
template <typename F>
auto TORXCatalogExpr::BindAt(const TORXExprToken* node, F&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const std::exception& error) {
        RaiseBindingError(node, MessageOf(error));
    }
}

TORXCatalog* TORXCatalogExpr::DatabaseCatalog(const std::string& name) {
    TORXConfig* configuration = Configuration();
    // Without a configuration no database can be looked up, so the name is reported as missing
    // instead of returning null.
    if (configuration == nullptr)
        RaiseEngineError(errc::DoesNotExist,
                         FormatEngineMessage("The %s %s does not exist", {"database", name}));
    return configuration->DatabaseCatalog(name);
}

// The first database name found decides: the node's own, then that of the source it is bound to,
// then the default for the node. For a column bound to Db2.Orders the result is the catalog of
// Db2, although the column itself names no database.
TORXCatalog* TORXCatalogExpr::GetNodeCatalog(const TORXExprToken* node) {
    if (node == nullptr) return catalog_;
    // A name that yields no catalog falls back to the current one.
    auto named = [this](const std::string& name) {
        TORXCatalog* catalog = DatabaseCatalog(name);
        return catalog != nullptr ? catalog : catalog_;
    };
    if (!node->DatabaseName.empty()) return named(node->DatabaseName);
    if (node->Binding != nullptr) {
        if (!node->Binding->DatabaseName.empty()) return named(node->Binding->DatabaseName);
        // A bound node whose source names no database belongs to the current catalog; the default
        // database name must not redirect it.
        return catalog_;
    }
    const std::string database = GetDefaultDatabaseName(node);
    if (!database.empty()) return named(database);
    return catalog_;
}

// Gives the user to look a source up with, or null for the target table of an INSERT, UPDATE or
// DELETE. A column follows the source it is bound to, so the columns of a change target are looked
// up without a user as well.
TORXUser* TORXCatalogExpr::UserFor(const TORXExprToken* node) const {
    if (user_ == nullptr || node == nullptr) return user_;
    const TORXExprToken* source =
        node->Kind == tkColumnReference || node->Kind == tkRowColumnReference ? node->Binding : node;
    return IsChangeTarget(source) ? nullptr : user_;
}

void TORXCatalogExpr::CheckSourcesVisible() {
    if (user_ != nullptr) CheckSourcesVisible(Root());
}

// Walks the whole tree through Left, Right and the items. Derived tables and change targets are
// passed over themselves, but their children are still visited.
void TORXCatalogExpr::CheckSourcesVisible(const TORXExprToken* node) {
    if (node == nullptr) return;
    if (node->Kind == tkTableReference && node->Code != clDerivedTable && !node->Name.empty() &&
        UserFor(node) != nullptr) {
        BindAt(node, [&] {
            // A database named by the statement that is no longer open
            // here was checked when the statement was prepared.
            TORXCatalog* catalog = node->DatabaseName.empty() ? homeCatalog_ : nullptr;
            // An unqualified table is looked up in the home catalog, not in catalog_, so a
            // database switched to by UseDatabase has no influence here.
            if (catalog == nullptr && Configuration() != nullptr)
                catalog = Configuration()->DatabaseCatalog(node->DatabaseName);
            if (catalog == nullptr) return;
            TORXSchema* schema = catalog->GetTokenSchema(node, false);
            // The table found is not used. The call matters for the exception it may raise, which
            // BindAt then reports at the table's position.
            if (schema != nullptr) catalog->FindTableOrView(*schema, node->Name, true, true, user_);
        });
    }
    CheckSourcesVisible(node->Left());
    CheckSourcesVisible(node->Right());
    for (std::int32_t i = 0; i < node->Count(); ++i) CheckSourcesVisible(node->Item(i));
}

std::string TORXCatalogExpr::GetObjectTypeName() const { return "expression"; }

TORXExprToken* TORXCatalogExpr::Parse() {
    // An earlier run may have left catalog_ on another database, and names must resolve from the
    // home catalog again.
    RestoreHomeCatalog();
    TORXExprParser& parser = ConfigParser();
    parser.SetSource(this);
    return parser.ParseExpression(pfCatalogExpression);
}

// The validater is lent and used by many expressions, so source, expected types and mode are all
// set on each call; otherwise the values of the previous expression would apply.
void TORXCatalogExpr::ValidateWith(TORXExprValidater& validater, std::int32_t expectedType,
                                   std::int32_t expectedSubType) {
    validater.SetSource(this);
    validater.ExpectedType = expectedType;
    validater.ExpectedSubType = expectedSubType;
    validater.ConditionMode = false;
    try {
        validater.Validate();
    } catch (...) {
        // References taken before the failure are given back before the exception goes on. The
        // source is set again so that the release works on this expression even if validation had
        // changed it.
        validater.SetSource(this);
        validater.ReleaseReferences();
        throw;
    }
}

void TORXCatalogExpr::Validate() {
    RestoreHomeCatalog();
    // A plain expression passes 0 for both expected types, where a column expression passes those
    // of its column.
    ValidateWith(ConfigValidater(), 0, 0);
}

void TORXCatalogExpr::UseDatabase(TORXExprToken* database) {
    if (database == nullptr) {
        RestoreHomeCatalog();
        return;
    }
    BindAt(database, [&] {
        TORXCatalog* catalog = DatabaseCatalog(database->Name);
        // No read is begun for the database already in use. Otherwise the catalog is fetched again
        // after DatabaseReadBegin, so that catalog_ holds the one current within that read.
        if (catalog != catalog_) {
            Configuration()->DatabaseReadBegin(database->Name);
            catalog = DatabaseCatalog(database->Name);
        }
        catalog_ = catalog;
        database->DatabaseReferenced = true;
    });
}

void TORXCatalogExpr::EndUseDatabase(TORXExprToken* database) {
    if (database == nullptr) {
        RestoreHomeCatalog();
        return;
    }
    BindAt(database, [&] {
        TORXCatalog* catalog = DatabaseCatalog(database->Name);
        if (database->DatabaseReferenced && catalog != catalog_)
            Configuration()->DatabaseReadEnd(database->Name);
        catalog_ = catalog;
        // Clearing the mark keeps a second call for the same node from ending the read twice.
        database->DatabaseReferenced = false;
    });
}

void TORXCatalogExpr::ExpandSelectWildcard(TORXExprToken* query, TORXExprToken* wildcard,
                                           std::int32_t position, TORXExprToken* source) {
    constexpr std::int32_t kQueryFrom = 6;
    TORXExprToken* list = wildcard->Parent();
    std::vector<TORXExprToken*> sources;
    // With a source (t.*) only that table is expanded; without one (*) every item of the FROM list
    // is, in list order.
    if (source != nullptr) {
        sources.push_back(source);
    } else if (TORXExprToken* from = ItemAt(query, kQueryFrom)) {
        for (std::int32_t i = 0; i < from->Count(); ++i) sources.push_back(from->Item(i));
    }
    list->RemoveItem(position);
    // The wildcard has left the list but is still passed to ExpandWildcard, so it gets its parent
    // back for the time of the expansion.
    wildcard->SetParent(list);
    TORXTokenTree freeWildcard(wildcard);
    for (TORXExprToken* s : sources) {
        BindAt(s, [&] {
            TORXCatalog* catalog = GetNodeCatalog(s);
            TORXTableDefinition* table = catalog->FindSourceTable(s, true, UserFor(s));
            catalog->ExpandWildcard(*table, position, wildcard, s);
        });
    }
}

void TORXCatalogExpr::ExpandTableColumns(TORXExprToken* source, TORXExprToken* target) {
    BindAt(source, [&] {
        TORXCatalog* catalog = GetNodeCatalog(source);
        // UserFor gives null when the source is the target of an INSERT, so its columns are then
        // expanded without a user.
        TORXTableDefinition* table = catalog->FindSourceTable(source, true, UserFor(source));
        catalog->AppendTableColumns(*table, source, target);
    });
}

void TORXCatalogExpr::AcquireDatabaseReference(TORXExprToken* node) {
    if (node == nullptr || node->DatabaseName.empty()) return;
    BindAt(node, [&] {
        TORXCatalog* catalog = DatabaseCatalog(node->DatabaseName);
        // The catalog in use needs no read of its own. The node is marked in both cases, so the
        // mark alone does not show that a read was begun.
        if (catalog != catalog_) Configuration()->DatabaseReadBegin(node->DatabaseName);
        node->DatabaseReferenced = true;
    });
}

// Counterpart of AcquireDatabaseReference. Both compare with catalog_, so begins and ends balance
// only when the same catalog is current in both calls. An unmarked node ends nothing, which makes
// a repeated release harmless.
void TORXCatalogExpr::ReleaseDatabaseReference(TORXExprToken* node) {
    if (node == nullptr || node->DatabaseName.empty()) return;
    BindAt(node, [&] {
        TORXCatalog* catalog = DatabaseCatalog(node->DatabaseName);
        if (node->DatabaseReferenced && catalog != catalog_)
            Configuration()->DatabaseReadEnd(node->DatabaseName);
        node->DatabaseReferenced = false;
    });
}

TORXExprToken* TORXCatalogExpr::GetFunctionParam(const std::string& functionName,
                                                 std::int32_t position) {
    return catalog_ != nullptr ? catalog_->GetFunctionParamToken(functionName, position) : nullptr;
}

TORXExprToken* TORXCatalogExpr::GetProcedureParam(const std::string& procedureName,
                                                  std::int32_t position) {
    return catalog_ != nullptr ? catalog_->GetProcedureParamToken(procedureName, position)
                               : nullptr;
}

// Not wrapped in BindAt, so an exception from the lookup keeps its type and carries no position. A
// source without a catalog simply has no such column.
bool TORXCatalogExpr::SourceHasColumn(TORXExprToken* source, TORXExprToken* column) {
    TORXCatalog* catalog = GetNodeCatalog(source);
    return catalog != nullptr && catalog->TableHasColumn(source, column, UserFor(source));
}

// The defaults let the catalog complete an unqualified name: subclasses supply the table, schema
// and owner table that apply to their kind of expression.
void TORXCatalogExpr::BindReference(TORXExprToken* name, std::uint8_t kind) {
    BindAt(name, [&] {
        TORXCatalog* catalog = GetNodeCatalog(name);
        if (catalog == nullptr)
            RaiseEngineError(errc::Metadata, "The catalog was not read properly");
        catalog->BindToken(name, kind, GetDefaultTableName(name), GetDefaultSchemaName(name),
                           GetOwnerTable(), UserFor(name));
    });
}

// Derived tables are the one kind of node with something to release here; other nodes, and
// expressions without a catalog, return at once.
void TORXCatalogExpr::ReleaseToken(TORXExprToken* node) {
    if (node == nullptr || catalog_ == nullptr || node->Kind != tkTableReference ||
        node->Code != clDerivedTable)
        return;
    BindAt(node, [&] {
        if (TORXCatalog* catalog = GetNodeCatalog(node)) catalog->ReleaseDerivedTable(node, user_);
    });
}

bool TORXCatalogExpr::IsTextIndexedColumn(TORXExprToken* column) {
    return BindAt(column, [&] {
        TORXCatalog* catalog = GetNodeCatalog(column);
        // Passes the same user, default names and owner table as BindReference, so the column is
        // resolved by the same rules as when it is bound.
        return catalog != nullptr &&
               catalog->ColumnHasTextIndex(column, UserFor(column), GetDefaultTableName(column),
                                           GetDefaultSchemaName(column), GetOwnerTable());
    });
}

// A new text is a change of the object that stores it, so the owner is marked modified.
void TORXCatalogExpr::TextChanged() {
    TORXCompiledExpr::TextChanged();
    if (owner_ != nullptr) owner_->SetModified(true);
}

std::string TORXCatalogExpr::BuildText(const TORXExprToken* node, bool planAnnotations,
                                       bool parameterValues, bool costs) {
    // One line without indentation; a statement node (of a catalog
    // statement) is written as a statement, any other node as an expression.
    return BuildExpressionText(ConfigBuilder(), node != nullptr ? node : Root(), planAnnotations,
                               parameterValues, costs);
}

// Going back to the home catalog first gives the release the same starting point as Validate. The
// comparisons with catalog_ in the release methods depend on it.
void TORXCatalogExpr::ReleaseReferences() {
    RestoreHomeCatalog();
    TORXExprValidater& validater = ConfigValidater();
    validater.SetSource(this);
    validater.ReleaseReferences();
}

TORXTableDefinition* TORXCatalogExpr::GetOwnerTable() { return nullptr; }

// ---- TORXCatalogStatement -----------------------------------------------------------------------

std::string TORXCatalogStatement::GetObjectTypeName() const { return "statement"; }

TORXExprToken* TORXCatalogStatement::Parse() {
    RestoreHomeCatalog();
    TORXExprParser& parser = ConfigParser();
    parser.SetSource(this);
    return parser.ParseStatement(pfCatalogStatement);
}

// Null for anything but CREATE or ALTER of a trigger. Callers may hand the result straight to
// ItemAt, which accepts null.
TORXExprToken* TORXCatalogStatement::TriggerStatement() const {
    TORXExprToken* root = Root();
    if (root != nullptr && root->Kind == tkStatement &&
        (root->Code == stCreate || root->Code == stAlter) && root->Option == kTriggerObjectKind)
        return root;
    return nullptr;
}

// In a trigger statement, unqualified columns belong to the table the trigger is defined on.
std::string TORXCatalogStatement::GetDefaultTableName(const TORXExprToken* node) {
    if (const TORXExprToken* table = ItemAt(TriggerStatement(), kTriggerTableItem))
        return table->Name;
    return TORXCatalogExpr::GetDefaultTableName(node);
}

// Binds OldRow.x and NewRow.x to the trigger's row sources; the prefix arrives in SchemaName.
// Outside a trigger statement the base class decides.
void TORXCatalogStatement::ResolveRowReference(TORXExprToken* row) {
    TORXExprToken* statement = TriggerStatement();
    if (statement == nullptr || row == nullptr) {
        TORXCatalogExpr::ResolveRowReference(row);
        return;
    }
    // The kind is set before the prefix is examined, so a reference that matches neither row is
    // still a row reference, with its Binding untouched.
    row->Kind = tkRowColumnReference;
    TORXExprToken* trigger = ItemAt(statement, kTriggerItem);
    const std::int32_t code = trigger != nullptr ? trigger->Code : 0;
    // An insert has no old row and a delete no new one, while the other events have both.
    // NewRow.Price in an AFTER DELETE trigger therefore gets no binding here.
    const bool hasOld = code != clAfterInsert && code != clBeforeInsert && code != clErrorInsert;
    const bool hasNew = code != clAfterDelete && code != clBeforeDelete && code != clErrorDelete;
    TORXExprToken* rows = ItemAt(trigger, kTriggerRowsItem);
    if (hasOld && SameTextNoCase(row->SchemaName, "OldRow")) row->Binding = ItemAt(rows, 0);
    else if (hasNew && SameTextNoCase(row->SchemaName, "NewRow")) row->Binding = ItemAt(rows, 1);
}

// ---- routines -----------------------------------------------------------------------------------

std::string TORXCatalogRoutine::GetObjectTypeName() const { return "routine"; }

// Null when the owner does not implement the routine interface, which is why each caller tests the
// result.
TORXRoutineOwner* TORXCatalogRoutine::RoutineOwner() const {
    return dynamic_cast<TORXRoutineOwner*>(Owner());
}

// Definitions older than format 2.04 are parsed with the legacy name rules. The flag is 0 for
// newer ones and for a routine without an owner.
TORXParseFlags TORXCatalogRoutine::LegacyFlags() const {
    const TORXRoutineOwner* owner = RoutineOwner();
    return owner != nullptr && owner->GetDefinitionVersion() < kFormatVersion204 ? pfLegacyNames
                                                                                  : 0;
}

TORXExprToken* TORXCatalogRoutine::Parse() {
    RestoreHomeCatalog();
    TORXExprParser& parser = ConfigParser();
    parser.SetSource(this);
    const TORXRoutineOwner* owner = RoutineOwner();
    // Without a routine owner the text is parsed as a procedure body.
    if (owner != nullptr && owner->IsFunctionRoutine())
        return parser.ParseFunctionBody(pfFunctionBody | LegacyFlags());
    return parser.ParseProcedureBody(pfProcedureBody | LegacyFlags());
}

// The stored text contains the routine's own name, so a rename has to rewrite it or text and
// object would disagree.
void TORXCatalogRoutine::RenameInText(const std::string& newName) {
    SetText(RenameRoutineText(GetSourceText(), newName));
}

void TORXUserRoutine::AfterPrepare() {
    if (TORXRoutineOwner* owner = RoutineOwner()) owner->RoutineReferencesPrepared();
}

void TORXUserRoutine::AfterUnprepare() {
    if (TORXRoutineOwner* owner = RoutineOwner()) owner->RoutineReferencesReleased();
}

// The owner keeps the list of what its routine uses; this hook and ProcedureReferenced only pass
// the nodes on, and do nothing without an owner or node.
void TORXUserRoutine::FunctionReferenced(TORXExprToken* node) {
    if (TORXRoutineOwner* owner = RoutineOwner(); owner != nullptr && node != nullptr)
        owner->RoutineFunctionReferenced(*node);
}

void TORXUserRoutine::ProcedureReferenced(TORXExprToken* node) {
    if (TORXRoutineOwner* owner = RoutineOwner(); owner != nullptr && node != nullptr)
        owner->RoutineProcedureReferenced(*node);
}

std::string TORXProcedureRoutine::GetObjectTypeName() const { return "procedure"; }
std::string TORXFunctionRoutine::GetObjectTypeName() const { return "function"; }

// Jobs and scripts share the job grammar, so the function or procedure choice of the base class
// does not apply.
TORXExprToken* TORXConfigRoutine::Parse() {
    RestoreHomeCatalog();
    TORXExprParser& parser = ConfigParser();
    parser.SetSource(this);
    return parser.ParseJobBody(TORXExprParser::pfJobBody | LegacyFlags());
}

std::string TORXJobRoutine::GetObjectTypeName() const { return "job"; }
std::string TORXScriptRoutine::GetObjectTypeName() const { return "script"; }

// ---- column expressions -------------------------------------------------------------------------

TORXColumnExpr::TORXColumnExpr(TORXColumn* column) : TORXColumnExpr(column, TReports::Nothing) {}

// reports decides whether the column hears of this expression's references. The constructor with
// one argument chooses Nothing, so such an expression leaves the column's bookkeeping alone.
TORXColumnExpr::TORXColumnExpr(TORXColumn* column, TReports reports)
    : TORXCatalogExpr(column), column_(column), reports_(reports) {}

std::string TORXColumnExpr::GetObjectTypeName() const { return "column expression"; }

TORXExprToken* TORXColumnExpr::ParseWithFlags(TORXParseFlags flags) {
    RestoreHomeCatalog();
    TORXExprParser& parser = ConfigParser();
    parser.SetSource(this);
    return parser.ParseExpression(flags);
}

// Generated and default expressions override this with flags of 0, which lifts the limit on user
// functions.
TORXExprToken* TORXColumnExpr::Parse() { return ParseWithFlags(pfNoUserFunctions); }

void TORXColumnExpr::Validate() {
    RestoreHomeCatalog();
    // The column's own type is passed as the expected one, so the expression is validated against
    // what the column stores.
    ValidateWith(ConfigValidater(), column_->DataType(), column_->SubType());
}

std::string TORXColumnExpr::BuildText(const TORXExprToken* node, bool planAnnotations,
                                      bool parameterValues, bool costs) {
    TORXConfig* configuration = Configuration();
    // Without a builder the text is empty; the base method would throw in ConfigBuilder instead.
    if (configuration == nullptr || configuration->Builder() == nullptr) return {};
    return TORXCatalogExpr::BuildText(node, planAnnotations, parameterValues, costs);
}

void TORXColumnExpr::BindReference(TORXExprToken* name, std::uint8_t kind) {
    if (Catalog() != nullptr) {
        TORXCatalogExpr::BindReference(name, kind);
        return;
    }
    // Without a catalog the only names that can be bound are columns of the same column list.
    // Other kinds stay unbound and raise nothing.
    if (kind != tkColumnReference) return;
    BindAt(name, [&] {
        TORXColumns* columns = column_->Columns();
        if (columns == nullptr)
            RaiseEngineError(errc::DoesNotExist,
                             FormatEngineMessage("The %s %s does not exist",
                                                 {column_->GetTypeName(), name->Name}));
        const TORXColumn* found = columns->FindColumn(name->Name, true);
        // The view number wins when it is set: with list index 3, view number 0 gives ordinal 3
        // and view number 5 gives ordinal 5.
        name->Ordinal = found->ViewNumber() != 0 ? found->ViewNumber() : found->ListIndex();
        name->DataType = found->DataType();
        name->SubType = found->SubType();
        name->Length = found->Length();
        name->Scale = found->Scale();
        name->Collation = found->Collation();
    });
}

std::string TORXColumnExpr::GetDefaultSchemaName(const TORXExprToken* node) {
    (void)node;
    // Without a catalog the table is not consulted and the fixed name is returned. With one, a
    // column outside any table gives an empty name.
    if (Catalog() == nullptr) return "Default";
    TORXTableDefinition* table = column_->Table();
    return table != nullptr ? table->TableObject().GetParentName() : std::string();
}

std::string TORXColumnExpr::GetDefaultTableName(const TORXExprToken* node) {
    (void)node;
    if (Catalog() == nullptr) return {};
    TORXTableDefinition* table = column_->Table();
    return table != nullptr ? table->TableObject().GetName() : std::string();
}

TORXTableDefinition* TORXColumnExpr::GetOwnerTable() { return column_->Table(); }

void TORXColumnExpr::AfterPrepare() {
    // The argument tells the column which of its expressions is reporting: true for the default
    // expression, false for the other reporting kind. The three hooks below use the same
    // convention.
    if (reports_ != TReports::Nothing) column_->ExprAfterPrepare(reports_ == TReports::Default);
}

void TORXColumnExpr::AfterUnprepare() {
    if (reports_ != TReports::Nothing) column_->ExprAfterUnprepare(reports_ == TReports::Default);
}

void TORXColumnExpr::ColumnReferenced(TORXExprToken* node) {
    if (reports_ != TReports::Nothing && node != nullptr)
        column_->ExprColumnReferenced(*node, reports_ == TReports::Default);
}

void TORXColumnExpr::FunctionReferenced(TORXExprToken* node) {
    if (reports_ != TReports::Nothing && node != nullptr)
        column_->ExprFunctionReferenced(*node, reports_ == TReports::Default);
}

std::string TORXGeneratedColumnExpr::GetObjectTypeName() const {
    return "generated column expression";
}

TORXExprToken* TORXGeneratedColumnExpr::Parse() { return ParseWithFlags(0); }

std::string TORXComputedColumnExpr::GetObjectTypeName() const {
    return "computed column expression";
}

std::string TORXDefaultColumnExpr::GetObjectTypeName() const {
    return "default column expression";
}

TORXExprToken* TORXDefaultColumnExpr::Parse() {
    // Without a catalog a default is not parsed at all, and callers get a null tree instead of an
    // error.
    if (Catalog() == nullptr) return nullptr;
    return ParseWithFlags(0);
}

}  // namespace halvo
