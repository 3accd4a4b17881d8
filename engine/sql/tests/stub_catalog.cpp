/*
 * Runs SQL text through the real parser and validater against an in-memory catalog of tables,
 * routines and collations, so tests need no database. PrepareText stores the text and calls
 * Prepare; Parse chooses the parser entry point from the text kind, and Validate passes this
 * object to the validater as its source. The binding methods look names up in the catalog, write
 * types and ordinals onto the tree nodes, and raise a compile error at the node's position when a
 * name is unknown. Wildcard expansion and derived tables share one column lookup, SourceColumns.
 * The last group of methods appends names to lists that show which hooks ran.
 */
#include "stub_catalog.h"

#include "orxerror.h"
#include "orxexpr_test_support.h"
#include "orxstring_collate.h"

namespace halvo::test {

namespace {

// Linear search that ignores case; with duplicate names the first entry wins. The result points
// into the caller's vector, so it is valid only until that vector is changed.
template <typename T>
const T* FindByName(const std::vector<T>& list, const std::string& name) {
    for (const T& item : list)
        if (SameTextNoCase(item.Name, name)) return &item;
    return nullptr;
}

// Gives null for a null node or an index out of range, so calls can be nested to walk down the
// tree without a check at each level.
TORXExprToken* ItemOf(const TORXExprToken* node, std::int32_t index) {
    if (node == nullptr || index < 0 || index >= node->Count()) return nullptr;
    return node->Item(index);
}

// Sets the four type fields together so a node never mixes two types. Ordinal, collation and
// binding are left as they were.
void CopyType(TORXExprToken* node, std::int32_t type, std::int32_t subType, std::int32_t length,
              std::int32_t scale) {
    node->DataType = type;
    node->SubType = subType;
    node->Length = length;
    node->Scale = scale;
}

// A column reference with its empty index and COLLATE slots, bound to source.
TORXExprToken* NewColumnReference(const std::string& name, const TORXExprToken* source,
                                  const TORXExprToken* at) {
    auto* column = new TORXExprToken(tkColumnReference, 0);
    column->Name = name;
    // The alias hides the table name: for a table "Orders" with alias "o", the reference is
    // qualified as "o".
    column->SchemaName = source->Alias.empty() ? source->Name : source->Alias;
    column->Binding = const_cast<TORXExprToken*>(source);
    column->CopyPosition(*at);
    // Null placeholders hold positions 0 and 1, so both slots exist even when nothing fills them.
    column->AddItem(nullptr);
    column->AddItem(nullptr);
    return column;
}

}  // namespace

const TStubTable* TStubCatalog::FindTable(const std::string& name) const {
    return FindByName(Tables, name);
}

const TStubRoutine* TStubCatalog::FindFunction(const std::string& name) const {
    return FindByName(Functions, name);
}

const TStubRoutine* TStubCatalog::FindProcedure(const std::string& name) const {
    return FindByName(Procedures, name);
}

TStubCompiledExpr::TStubCompiledExpr(const TStubCatalog& catalog, TStubTextKind kind)
    : catalog_(catalog), kind_(kind) {}

// Clearing here, not in the base destructor, means that any virtual call made while tokens are
// released still reaches this class's overrides.
TStubCompiledExpr::~TStubCompiledExpr() { ClearTokens(); }

// Turns a failed Prepare into its message and a successful one into an empty string, so a test can
// compare one value. Only EORXException is caught; other exceptions pass through to the caller.
std::string TStubCompiledExpr::PrepareText(const std::string& text) {
    SetText(text);
    try {
        Prepare();
    } catch (const EORXException& e) {
        return TTestSource::InnerMessage(e.ErrorMessage());
    }
    return {};
}

TORXExprToken* TStubCompiledExpr::Parse() {
    parser_.SetSource(this);
    // A nonzero ParseFlags replaces the usual flags of the text kind completely; it is not
    // combined with them. Zero means "use the usual flags".
    const auto flags = [this](TORXParseFlags usual) { return ParseFlags != 0 ? ParseFlags : usual; };
    switch (kind_) {
    case TStubTextKind::Statement: return parser_.ParseStatement(flags(pfSessionStatement));
    case TStubTextKind::Expression: return parser_.ParseExpression(flags(pfCatalogExpression));
    case TStubTextKind::Function: return parser_.ParseFunctionBody(flags(pfFunctionBody));
    case TStubTextKind::Procedure: return parser_.ParseProcedureBody(flags(pfProcedureBody));
    case TStubTextKind::Script: return parser_.ParseScriptBody(flags(pfScript));
    case TStubTextKind::Job: return parser_.ParseJobBody(flags(TORXExprParser::pfJobBody));
    case TStubTextKind::Trigger:
        return parser_.ParseTriggerBody(flags(TORXExprParser::pfTriggerBody));
    }
    return nullptr;
}

// The expected type and condition mode are copied to the validater on each run, so they must be
// set on this object before validation starts.
void TStubCompiledExpr::Validate() {
    validater_.SetSource(this);
    validater_.ExpectedType = ExpectedType;
    validater_.ExpectedSubType = ExpectedSubType;
    validater_.ConditionMode = FilterCondition;
    try {
        validater_.Validate();
    } catch (...) {
        // A failure can come after some references were already taken, so they are given back
        // before the same exception continues.
        ReleaseReferences();
        throw;
    }
}

void TStubCompiledExpr::ReleaseReferences() {
    // The source is set again so that this works without a preceding Validate call.
    validater_.SetSource(this);
    validater_.ReleaseReferences();
}

// Callers rely on this never returning: BindColumn, for one, dereferences its optional right after
// the check. The final throw keeps that promise for the compiler as well.
void TStubCompiledExpr::RaiseAt(const TORXExprToken* node, const std::string& message) {
    RaiseCompileError(message, node->Line, node->Column);
    throw EORXException(700, message, node->Line, node->Column);  // not reached
}

std::string TStubCompiledExpr::BuildText(const TORXExprToken* node, bool planAnnotations,
                                         bool parameterValues, bool costs) {
    // A null node stands for the whole tree.
    return BuildExpressionText(builder_, node != nullptr ? node : Root(), planAnnotations,
                               parameterValues, costs);
}

// ---- default names ------------------------------------------------------------------------

std::string TStubCompiledExpr::GetDefaultSchemaName(const TORXExprToken* node) {
    // The fixed schema name applies only while DefaultTable is set, the same condition
    // GetDefaultTableName uses, so both defaults come from the same place.
    if (!DefaultTable.empty()) return "Default";
    return TORXCompiledExpr::GetDefaultSchemaName(node);
}

std::string TStubCompiledExpr::GetDefaultTableName(const TORXExprToken* node) {
    if (!DefaultTable.empty()) return DefaultTable;
    return TORXCompiledExpr::GetDefaultTableName(node);
}

// ---- sources and columns --------------------------------------------------------------------

std::vector<TStubColumn> TStubCompiledExpr::SourceColumns(const TORXExprToken* source) const {
    // Lists a source's columns in ordinal order. A derived table takes them from its inner select
    // list, child 2 of its child 0; other sources are looked up in the catalog by real name, not
    // alias. An unknown table gives an empty list and raises nothing here.
    std::vector<TStubColumn> columns;
    if (source == nullptr) return columns;
    if (source->Code == clDerivedTable) {
        const TORXExprToken* items = ItemOf(ItemOf(source, 0), 2);
        for (std::int32_t i = 0; items != nullptr && i < items->Count(); ++i) {
            const TORXExprToken* item = items->Item(i);
            // Hidden items are not counted, so ordinals follow the visible columns: with a, a
            // hidden item and b, column b gets ordinal 1.
            if (item == nullptr || item->Hidden) continue;
            const TORXExprToken* expression = ItemOf(item, 0);
            TStubColumn column;
            // The name comes from the alias first, then from a plain column reference, and last
            // from the item's own text.
            if (!item->Alias.empty()) column.Name = item->Alias;
            else if (expression != nullptr && expression->Kind == tkColumnReference)
                column.Name = expression->Name;
            else column.Name = item->Text;
            if (expression != nullptr) {
                // These are the types the inner expression holds at this moment, so the inner
                // query has to be typed before its columns are read.
                column.DataType = expression->DataType;
                column.SubType = expression->SubType;
                column.Length = expression->Length;
                column.Scale = expression->Scale;
            }
            columns.push_back(column);
        }
        return columns;
    }
    if (const TStubTable* table = catalog_.FindTable(source->Name)) columns = table->Columns;
    return columns;
}

// Returns a copy, because the searched list is a local. The ordinal is zero-based and is written
// only on a match; with duplicate names the first column wins.
std::optional<TStubColumn> TStubCompiledExpr::FindSourceColumn(const TORXExprToken* source,
                                                               const std::string& name,
                                                               std::int32_t* ordinal) const {
    const std::vector<TStubColumn> columns = SourceColumns(source);
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (SameTextNoCase(columns[i].Name, name)) {
            if (ordinal != nullptr) *ordinal = static_cast<std::int32_t>(i);
            return columns[i];
        }
    return std::nullopt;
}

bool TStubCompiledExpr::SourceHasColumn(TORXExprToken* source, TORXExprToken* column) {
    return FindSourceColumn(source, column->Name, nullptr).has_value();
}

// Resolves the node's name in the given source or, when source is null, in the catalog table
// called tableName. Ordinal and type are written only after the column is found, so a failed
// lookup leaves the node unchanged.
void TStubCompiledExpr::BindColumn(TORXExprToken* node, const TORXExprToken* source,
                                   const std::string& tableName) {
    std::int32_t ordinal = -1;
    std::optional<TStubColumn> column;
    if (source != nullptr) {
        column = FindSourceColumn(source, node->Name, &ordinal);
    } else if (const TStubTable* table = catalog_.FindTable(tableName)) {
        for (std::size_t i = 0; i < table->Columns.size(); ++i)
            if (SameTextNoCase(table->Columns[i].Name, node->Name)) {
                column = table->Columns[i];
                ordinal = static_cast<std::int32_t>(i);
                break;
            }
    } else {
        RaiseAt(node, "The table " + tableName + " does not exist");
    }
    if (!column) {
        const std::string owner = source != nullptr ? source->Name : tableName;
        RaiseAt(node, "The column " + node->Name + " does not exist in the table " + owner);
    }
    node->Ordinal = ordinal;
    CopyType(node, column->DataType, column->SubType, column->Length, column->Scale);
}

void TStubCompiledExpr::BindReference(TORXExprToken* node, std::uint8_t kind) {
    switch (kind) {
    case tkTableReference:
        // A derived table has no catalog entry to check.
        if (node->Code == clDerivedTable) return;
        if (catalog_.FindTable(node->Name) == nullptr)
            RaiseAt(node, "The table " + node->Name + " does not exist");
        return;
    case tkColumnReference:
        // A column already bound to a source is searched there; an unbound one falls back to the
        // default table.
        if (node->Binding != nullptr) BindColumn(node, node->Binding, {});
        else BindColumn(node, nullptr, GetDefaultTableName(node));
        return;
    case tkRowColumnReference:
        BindColumn(node, nullptr, TriggerTableName());
        return;
    case tkCollationName: {
        std::string base = node->Name;
        bool caseInsensitive = false;
        // The suffix is cut only when something precedes it. "ANSI_CI" has 7 characters and
        // becomes "ANSI" with case insensitivity on, giving id 0, while "_CI" alone stays whole
        // and is looked up as it is.
        if (base.size() > 3 && SameTextNoCase(base.substr(base.size() - 3), "_CI")) {
            caseInsensitive = true;
            base.resize(base.size() - 3);
        }
        std::int32_t id = -1;
        if (SameTextNoCase(base, "ANSI")) id = 0;
        else if (const TStubCollation* collation = FindByName(catalog_.Collations, base))
            id = collation->Id;
        if (id < 0) RaiseAt(node, "The collation " + node->Name + " does not exist");
        node->Collation = id;
        node->SetCaseInsensitive(caseInsensitive);
        return;
    }
    case tkFunctionCall: {
        const TStubRoutine* function = catalog_.FindFunction(node->Name);
        if (function == nullptr) RaiseAt(node, "The function " + node->Name + " does not exist");
        CopyType(node, function->ResultType, function->ResultSubType, function->ResultLength, 0);
        // The pointer lies inside the Functions vector, so the subtraction gives its index: the
        // third function gets ordinal 2.
        node->Ordinal = static_cast<std::int32_t>(function - catalog_.Functions.data());
        return;
    }
    case tkProcedureCall:
        if (catalog_.FindProcedure(node->Name) == nullptr)
            RaiseAt(node, "The procedure " + node->Name + " does not exist");
        return;
    default:
        return;
    }
}

// Replaces the wildcard with one select item per column, taken from the given source or, if that
// is null, from each entry in child 6 of the query. In the list a, *, b with position 1 and three
// columns, the new items get ordinals 1, 2 and 3, and b moves to index 4.
void TStubCompiledExpr::ExpandSelectWildcard(TORXExprToken* query, TORXExprToken* wildcard,
                                             std::int32_t position, TORXExprToken* source) {
    TORXExprToken* list = wildcard->Parent();
    list->RemoveItem(position);
    std::vector<TORXExprToken*> sources;
    if (source != nullptr) {
        sources.push_back(source);
    } else if (TORXExprToken* from = ItemOf(query, 6)) {
        for (std::int32_t i = 0; i < from->Count(); ++i) sources.push_back(from->Item(i));
    }
    for (TORXExprToken* s : sources) {
        for (const TStubColumn& column : SourceColumns(s)) {
            auto* item = new TORXExprToken(tkSelectItem, 0);
            item->CopyPosition(*wildcard);
            item->Ordinal = position;
            TORXExprToken* reference = NewColumnReference(column.Name, s, wildcard);
            CopyType(reference, column.DataType, column.SubType, column.Length, column.Scale);
            item->AddItem(reference);
            list->InsertItem(position++, item);
        }
    }
    // Freed last, because each new node copies its position from the wildcard.
    FreeTree(wildcard);
}

// Appends bare column references to the target, without the select items that wildcard expansion
// wraps around them.
void TStubCompiledExpr::ExpandTableColumns(TORXExprToken* source, TORXExprToken* target) {
    for (const TStubColumn& column : SourceColumns(source)) {
        TORXExprToken* reference = NewColumnReference(column.Name, source, source);
        CopyType(reference, column.DataType, column.SubType, column.Length, column.Scale);
        target->AddItem(reference);
    }
}

bool TStubCompiledExpr::IsTextIndexedColumn(TORXExprToken* column) {
    const TORXExprToken* source = column->Binding;
    if (source == nullptr) return false;
    const std::optional<TStubColumn> found = FindSourceColumn(source, column->Name, nullptr);
    return found && found->TextIndexed;
}

// ---- trigger rows ------------------------------------------------------------------------------

TORXExprToken* TStubCompiledExpr::TriggerStatement() const {
    TORXExprToken* root = Root();
    if (root != nullptr && root->Kind == tkStatement &&
        (root->Code == stCreate || root->Code == stAlter) && root->Option == 12)
        return root;
    return nullptr;
}

// An explicitly set TriggerTable wins over the table named in child 2 of the statement.
std::string TStubCompiledExpr::TriggerTableName() const {
    if (!TriggerTable.empty()) return TriggerTable;
    const TORXExprToken* table = ItemOf(TriggerStatement(), 2);
    return table != nullptr ? table->Name : std::string();
}

void TStubCompiledExpr::ResolveRowReference(TORXExprToken* row) {
    // A trigger's body names its rows "OldRow" and "NewRow"; which ones exist
    // depends on the operation: the stored trigger's TriggerAction, or the
    // timing and event code of a CREATE or ALTER TRIGGER statement.
    TORXExprToken* root = Root();
    TORXExprToken* trigger = nullptr;
    bool hasOld = true;
    bool hasNew = true;
    if (root != nullptr && root->Kind == tkTrigger) {
        trigger = root;
        // Action 1 has no old row and action 3 has no new row; other values keep both.
        hasOld = TriggerAction != 1;
        hasNew = TriggerAction != 3;
    } else if (TORXExprToken* statement = TriggerStatement()) {
        trigger = ItemOf(statement, 0);
        const std::int32_t code = trigger != nullptr ? trigger->Code : 0;
        hasOld = code != clAfterInsert && code != clBeforeInsert && code != clErrorInsert;
        hasNew = code != clAfterDelete && code != clBeforeDelete && code != clErrorDelete;
    }
    if (trigger == nullptr) {
        TORXCompiledExpr::ResolveRowReference(row);
        return;
    }
    // The kind changes even if no row matches. In an insert trigger "OldRow" becomes a row column
    // reference, but its Binding is left untouched.
    row->Kind = tkRowColumnReference;
    TORXExprToken* rows = ItemOf(trigger, 1);
    if (hasOld && SameTextNoCase(row->SchemaName, "OldRow")) row->Binding = ItemOf(rows, 0);
    else if (hasNew && SameTextNoCase(row->SchemaName, "NewRow")) row->Binding = ItemOf(rows, 1);
}

// ---- routines -------------------------------------------------------------------------------------

TORXExprToken* TStubCompiledExpr::ParameterNode(const TStubRoutine* routine,
                                                std::int32_t position) const {
    if (routine == nullptr || position < 0 ||
        position >= static_cast<std::int32_t>(routine->Parameters.size()))
        return nullptr;
    const TStubParameter& parameter = routine->Parameters[static_cast<std::size_t>(position)];
    auto* node = new TORXExprToken(tkParameter, parameter.Direction);
    node->Name = parameter.Name;
    node->Ordinal = position;
    CopyType(node, parameter.DataType, parameter.SubType, parameter.Length, 0);
    return node;
}

TORXExprToken* TStubCompiledExpr::GetFunctionParam(const std::string& functionName,
                                                   std::int32_t position) {
    return ParameterNode(catalog_.FindFunction(functionName), position);
}

TORXExprToken* TStubCompiledExpr::GetProcedureParam(const std::string& procedureName,
                                                    std::int32_t position) {
    return ParameterNode(catalog_.FindProcedure(procedureName), position);
}

// ---- records -----------------------------------------------------------------------------------------

void TStubCompiledExpr::UseDatabase(TORXExprToken* database) {
    DatabasesUsed.push_back(database->Name);
}

void TStubCompiledExpr::EndUseDatabase(TORXExprToken* database) {
    // Start and end share one list, so a test can see nesting and order, for example "Sales"
    // followed by "end Sales".
    DatabasesUsed.push_back("end " + database->Name);
}

void TStubCompiledExpr::AcquireDatabaseReference(TORXExprToken* node) {
    // Acquired and released names go to separate lists; a test can check that they balance, but
    // not how they interleaved.
    Acquired.push_back(node->Name);
}

void TStubCompiledExpr::ReleaseDatabaseReference(TORXExprToken* node) {
    Released.push_back(node->Name);
}

void TStubCompiledExpr::TableReferenced(TORXExprToken* node) {
    // Each call adds an entry, so a table reported twice appears twice, in call order. The column,
    // function and procedure lists work the same way.
    TablesReferenced.push_back(node->Name);
}

void TStubCompiledExpr::ColumnReferenced(TORXExprToken* node) {
    ColumnsReferenced.push_back(node->Name);
}

void TStubCompiledExpr::FunctionReferenced(TORXExprToken* node) {
    FunctionsReferenced.push_back(node->Name);
}

void TStubCompiledExpr::ProcedureReferenced(TORXExprToken* node) {
    ProceduresReferenced.push_back(node->Name);
}

}  // namespace halvo::test
