// The validater's frame: state, error forms, the type-family and kind texts,
// the dispatch of ValidateNode, name resolution, the numbering of "?"
// markers, and ReleaseReferences.
#include "orxexpr_validater.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "orxerror.h"
#include "orxexpr_compiled.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Query item positions.
constexpr std::int32_t kQueryParameters = 0;
constexpr std::int32_t kQuerySetOperation = 1;
constexpr std::int32_t kQueryFrom = 6;
// FROM source item positions.
constexpr std::int32_t kSourceDerivedQuery = 0;
// Block item positions.
constexpr std::int32_t kBlockDeclarations = 0;

// Returns null for a null node, a negative index or one past the end, so lookups can be nested, as
// in ItemOf(ItemOf(query, kQueryFrom), 0), with one null test at the end.
TORXExprToken* ItemOf(const TORXExprToken* node, std::int32_t index) {
    if (node == nullptr || index < 0 || index >= node->Count()) return nullptr;
    return node->Item(index);
}

// The name lookups here all compare through this helper, so variables, parameters, cursors,
// statements, labels and table qualifiers follow one rule on letter case.
bool SameName(const std::string& a, const std::string& b) { return SameTextNoCase(a, b); }

// The index expression of an array element: item 0 is the index clause
// holding it (a target parsed by the procedural statements may hold the
// expression itself).
TORXExprToken* IndexExpression(const TORXExprToken* node) {
    TORXExprToken* index = ItemOf(node, 0);
    if (index != nullptr && index->Kind == tkClause) return ItemOf(index, 0);
    return index;
}

// A query counts as a right operand when its item 1 exists and carries a nonzero Code; a missing
// marker and a zero Code both mean that it is not one.
bool IsRightSetOperand(const TORXExprToken* query) {
    const TORXExprToken* marker = ItemOf(query, kQuerySetOperation);
    return marker != nullptr && marker->Code != 0;
}

// The query itself must not be null, but a root query without a parent is accepted and gives
// false.
bool IsDerivedTableQuery(const TORXExprToken* query) {
    const TORXExprToken* parent = query->Parent();
    return parent != nullptr && parent->Kind == tkTableReference && parent->Code == clDerivedTable;
}

// Joins names as the messages do: "A", "A or B", "A, B, or C", then " expression".
std::string JoinNames(const std::vector<std::string_view>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            if (names.size() == 2) text += " or ";
            else if (i + 1 == names.size()) text += ", or ";
            else text += ", ";
        }
        text += names[i];
    }
    // An empty list of names still yields " expression", with its leading space.
    return text + " expression";
}

// Kinds without a text give an empty view, which KindText leaves out of the message. Several kinds
// share "column name", so a caller passing two of them gets that text twice.
std::string_view KindName(std::uint8_t kind) {
    switch (kind) {
    case tkArrayReference: return "array variable name";
    case tkArrayElement: return "array variable element name";
    case tkBinaryOperator: return "binary operator";
    case tkColumnReference: return "column name";
    case tkConstant: return "constant value";
    case tkCursorName: return "cursor name";
    case tkPredicate: return "extended binary operator";
    case tkFunctionCall: return "function name";
    case tkOuterColumnReference: return "column name";
    case tkParameterReference: return "parameter name";
    case tkQuery: return "query";
    case tkRowColumnReference: return "column name";
    case tkRowValue: return "row value";
    case tkStatementReference: return "statement name";
    case tkTableReference: return "table name";
    case tkUnaryOperator: return "unary operator";
    case tkVariableReference: return "variable name";
    default: return {};
    }
}

// The statements of a declaration list or statement list, each a
// procedural statement; a DECLARE's first item is its list of names.
template <typename F>
TORXExprToken* FindDeclaredName(const TORXExprToken* block, F&& matches) {
    // Only DECLARE statements in the block's item 0 are searched. The callback gets each declared
    // name and its index within its own DECLARE, and the first non-null result ends the search, so
    // the earliest declaration that matches wins.
    const TORXExprToken* declarations = ItemOf(block, kBlockDeclarations);
    if (declarations == nullptr) return nullptr;
    for (std::int32_t i = 0; i < declarations->Count(); ++i) {
        const TORXExprToken* declaration = declarations->Item(i);
        if (declaration == nullptr || declaration->Kind != tkProceduralStatement ||
            declaration->Code != psDeclare)
            continue;
        const TORXExprToken* names = ItemOf(declaration, 0);
        if (names == nullptr) continue;
        for (std::int32_t j = 0; j < names->Count(); ++j) {
            TORXExprToken* name = names->Item(j);
            if (name == nullptr) continue;
            // The callback may return a token other than the name it was given: BindStatement
            // returns the statement held inside a cursor declaration.
            if (TORXExprToken* found = matches(name, j)) return found;
        }
    }
    return nullptr;
}

}  // namespace

// ---- texts ----------------------------------------------------------------------------------

TORXCodeSet MakeCodeSet(std::initializer_list<std::int32_t> codes) {
    // Codes outside 0 to 255 are dropped silently, since the set has no place for them.
    TORXCodeSet set;
    for (std::int32_t code : codes)
        if (code >= 0 && code < 256) set.set(static_cast<std::size_t>(code));
    return set;
}

// Builds the expected-type part of a message from the two sets. They are tested independently, not
// as pairs: types {1, 3} with subtypes {0} give "VarChar or BLOB expression", and type 1 with
// subtypes {130, 0} gives "Char or VarChar expression".
std::string TypeFamilyText(const TORXCodeSet& types, const TORXCodeSet& subTypes) {
    struct Entry {
        std::int32_t type;
        std::int32_t subType;  // -1: no subtype condition
        std::string_view name;
    };
    // The table order is the order of the names in the message, whatever order the codes were put
    // into the sets. A type with several subtypes needs one row for each.
    static constexpr Entry kNames[] = {
        {0, -1, "NULL"},
        {1, 130, "Char"}, {1, 140, "GUID"}, {1, 0, "VarChar"},
        {2, 130, "Byte"}, {2, 140, "GUID"}, {2, 0, "VarByte"},
        {3, 150, "CLOB"}, {3, 0, "BLOB"},
        {4, -1, "Boolean"}, {5, -1, "SmallInt"}, {6, -1, "Integer"}, {7, -1, "BigInt"},
        {8, -1, "Float"}, {9, -1, "Decimal"}, {10, -1, "Date"}, {11, -1, "Time"},
        {12, -1, "Timestamp"},
        {13, 4, "Interval Year"}, {13, 6, "Interval Year To Month"}, {13, 2, "Interval Month"},
        {14, 128, "Interval Day"}, {14, 192, "Interval Day To Hour"},
        {14, 224, "Interval Day To Minute"}, {14, 240, "Interval Day To Second"},
        {14, 248, "Interval Day To MSecond"}, {14, 64, "Interval Hour"},
        {14, 96, "Interval Hour To Minute"}, {14, 112, "Interval Hour To Second"},
        {14, 120, "Interval Hour To MSecond"}, {14, 32, "Interval Minute"},
        {14, 48, "Interval Minute To Second"}, {14, 56, "Interval Minute To MSecond"},
        {14, 16, "Interval Second"}, {14, 24, "Interval Second To MSecond"},
        {14, 8, "Interval MSecond"},
    };
    std::vector<std::string_view> names;
    for (const Entry& e : kNames) {
        if (!types.test(static_cast<std::size_t>(e.type))) continue;
        // Rows with subtype -1 are named on their type alone, so type 6 gives "Integer" whatever
        // subtypes are in the set.
        if (e.subType >= 0 && !subTypes.test(static_cast<std::size_t>(e.subType))) continue;
        names.push_back(e.name);
    }
    return JoinNames(names);
}

// The names keep the caller's order. The kinds array reference, array element and variable
// reference give "array variable name, array variable element name, or variable name expression".
std::string KindText(std::span<const std::uint8_t> kinds) {
    std::vector<std::string_view> names;
    for (std::uint8_t kind : kinds) {
        std::string_view name = KindName(kind);
        if (!name.empty()) names.push_back(name);
    }
    return JoinNames(names);
}

// ---- construction and use ------------------------------------------------------------------------

TORXExprValidater::TORXExprValidater(bool standardNullBehavior)
    : standardNullBehavior_(standardNullBehavior) {
    RegisterFunctionChecks();
    RegisterStatementChecks();
    RegisterProceduralChecks();
}

TORXExprValidater::~TORXExprValidater() = default;

// Maps a code to its table slot by subtracting fnFirst; both ends of the range are valid. A null
// result is a normal answer, on which ValidateNode falls back to CheckFunctionArguments.
TORXExprValidater::TCheck TORXExprValidater::FunctionCheck(std::int32_t code) const {
    if (code < fnFirst || code > fnLast) return nullptr;
    return functionChecks_[static_cast<std::size_t>(code - fnFirst)];
}

// The upper bound is exclusive here, because the range is given by a count and not by a last code.
// Validate makes no check call for a statement whose result is null.
TORXExprValidater::TCheck TORXExprValidater::StatementCheck(std::int32_t code) const {
    if (code < stFirst || code >= stFirst + kStatementChecks) return nullptr;
    return statementChecks_[static_cast<std::size_t>(code - stFirst)];
}

TORXExprValidater::TCheck TORXExprValidater::ProceduralCheck(std::int32_t code) const {
    if (code < psCall || code >= psCall + kProceduralChecks) return nullptr;
    return proceduralChecks_[static_cast<std::size_t>(code - psCall)];
}

// The bounds must stay the same as in FunctionCheck, or a check could be stored where it is never
// found or written outside the table. Codes out of range are ignored without an error; the two
// setters below do the same.
void TORXExprValidater::SetFunctionCheck(std::int32_t code, TCheck check) {
    if (code >= fnFirst && code <= fnLast)
        functionChecks_[static_cast<std::size_t>(code - fnFirst)] = check;
}

void TORXExprValidater::SetStatementCheck(std::int32_t code, TCheck check) {
    if (code >= stFirst && code < stFirst + kStatementChecks)
        statementChecks_[static_cast<std::size_t>(code - stFirst)] = check;
}

void TORXExprValidater::SetProceduralCheck(std::int32_t code, TCheck check) {
    if (code >= psCall && code < psCall + kProceduralChecks)
        proceduralChecks_[static_cast<std::size_t>(code - psCall)] = check;
}

// Prepares the validater for another tree: the parameter direction, the numbering and
// ConditionMode go back to their starting values, and the parameter lists that point into the
// previous tree are dropped. ExpectedType is not touched, so a value set earlier still applies to
// the new source.
void TORXExprValidater::SetSource(TORXCompiledExpr* source) {
    source_ = source;
    ParameterDirection = clInParameter;
    NextParameterNumber = 1;
    ConditionMode = false;
    ClearParameterWork();
}

// Picks the check by the kind of the root: a statement goes to its registered check, a routine to
// CheckRoutine, and anything else is walked as an expression by ValidateNode. Problems are
// reported by exception, so a normal return means that no check raised.
void TORXExprValidater::Validate() {
    // The definitions list only lives while this tree is checked.
    struct ClearDefinitions {
        TORXExprValidater& validater;
        // A destructor is used so that the lists are also emptied when a check throws; they hold
        // plain pointers to tokens of this tree and must not outlive the run.
        ~ClearDefinitions() { validater.ClearParameterWork(); }
    } clear{*this};
    ClearParameterWork();

    TORXExprToken* root = source_ != nullptr ? source_->Root() : nullptr;
    // Without a source or a root there is nothing to check, and the call returns without an error.
    if (root == nullptr) return;
    switch (root->Kind) {
    case tkStatement:
        if (TCheck check = StatementCheck(root->Code)) (this->*check)(root);
        break;
    case tkFunction:
    case tkJob:
    case tkProcedure:
    case tkScript:
    case tkTrigger:
        CheckRoutine(root);
        break;
    default:
        ValidateNode(root);
        // An ExpectedType of 0 means that the caller accepts any type. The test comes after
        // ValidateNode because the root has its data type only once it has been walked.
        if (ExpectedType != 0) CheckExpectedType(root);
        break;
    }
    // Numbering has to come last: a marker's number depends on all the markers before it in the
    // text, and those may be met later in the walk. When a check throws, this step is not reached
    // and the definitions stay unnamed.
    NumberDynamicParameters();
}

// Only the pointers are dropped here. The definition tokens stay in the parameter lists of their
// queries.
void TORXExprValidater::ClearParameterWork() {
    parameterDefinitions_.clear();
    unorderedParameterLists_.clear();
    markerDefinitions_.clear();
}

bool TORXExprValidater::IsTextIndexedColumn(TORXExprToken* node) {
    return source_->IsTextIndexedColumn(node);
}

// ---- error forms ---------------------------------------------------------------------------------

std::string TORXExprValidater::NodeText(TORXExprToken* node) {
    // Needs a source set by SetSource, as do the Raise methods that build their text here; source_
    // is not tested for null.
    return source_->BuildText(node, false, false, false);
}

// Does not return, because RaiseAt ends in a throw. Callers rely on this: after a failed lookup
// they go on to use the result without a null test.
void TORXExprValidater::RaiseInvalid(TORXExprToken* node, const std::string& reason) {
    RaiseAt(node, FormatEngineMessage("Invalid expression %s found, %s", {NodeText(node), reason}));
}

void TORXExprValidater::RaiseExpected(TORXExprToken* node, const std::string& what) {
    RaiseAt(node, FormatEngineMessage("Expected %s but instead found %s", {what, NodeText(node)}));
}

void TORXExprValidater::RaiseAt(TORXExprToken* node, const std::string& message) {
    // Errors point at the leftmost token of the node: a + b * c at a.
    TORXExprToken* at = LeftmostToken(node);
    const std::int32_t line = at != nullptr ? at->Line : 0;
    const std::int32_t column = at != nullptr ? at->Column : 0;
    source_->RaiseCompileError(message, line, column);
    // A compiled expression always raises; this only guards an override that returns.
    throw EORXException(700, message, line, column);
}

// Passes only if the type and the subtype are both in their sets; otherwise it raises with the
// text of TypeFamilyText for the same sets. The sets are not paired, so any listed subtype is
// accepted with any listed type.
void TORXExprValidater::CheckType(TORXExprToken* node, const TORXCodeSet& types,
                                  const TORXCodeSet& subTypes) {
    const auto inSet = [](const TORXCodeSet& set, std::int32_t value) {
        // The range test keeps codes outside 0 to 255 away from the set, and such a code counts as
        // not allowed.
        return value >= 0 && value < 256 && set.test(static_cast<std::size_t>(value));
    };
    if (inSet(types, node->DataType) && inSet(subTypes, node->SubType)) return;
    RaiseExpected(node, TypeFamilyText(types, subTypes));
}

// Compares the kind the node has now. Since binding can rewrite Kind, the result depends on
// whether this runs before or after the name is resolved.
void TORXExprValidater::CheckKind(TORXExprToken* node, std::span<const std::uint8_t> kinds) {
    if (std::find(kinds.begin(), kinds.end(), node->Kind) != kinds.end()) return;
    RaiseExpected(node, KindText(kinds));
}

// Null items are skipped, but the list itself must not be null. The first item of a wrong kind
// raises, so later ones are not looked at.
void TORXExprValidater::CheckKinds(TORXExprToken* list, std::initializer_list<std::uint8_t> kinds) {
    for (std::int32_t i = 0; i < list->Count(); ++i)
        if (list->Item(i) != nullptr) CheckKind(list->Item(i), kinds);
}

// Null passes, so optional operands can be handed over without a test.
void TORXExprValidater::RefuseRowValue(TORXExprToken* node) {
    if (node != nullptr && node->Kind == tkRowValue) RaiseInvalid(node, "row values not allowed");
}

void TORXExprValidater::RefuseArray(TORXExprToken* node) {
    if (node != nullptr && node->Kind == tkArrayReference)
        RaiseInvalid(node, "array references not allowed");
}

// ---- node dispatch ---------------------------------------------------------------------------------

void TORXExprValidater::ValidateNode(TORXExprToken* node) {
    // A null node is accepted, which lets callers pass optional children, such as a missing index
    // expression, directly.
    if (node == nullptr) return;
    switch (node->Kind) {
    case tkVariableReference:
    case tkArrayReference: {
        // With raiseMissing set, BindVariable either returns a declaration or throws, so the
        // result can be dereferenced. It also sets the node's Kind again from the declaration it
        // found.
        TORXExprToken* declaration = BindVariable(node, true);
        node->AssignDataType(*declaration);
        break;
    }
    case tkArrayElement: {
        ValidateNode(IndexExpression(node));
        TORXExprToken* declaration = BindVariable(node, true);
        node->AssignDataType(*declaration);
        break;
    }
    case tkBinaryOperator:
        // Both operands are walked before the operator, so that their names are bound and their
        // data types set when CheckBinaryOperator looks at them.
        ValidateNode(node->Left());
        ValidateNode(node->Right());
        CheckBinaryOperator(node);
        break;
    case tkColumnReference:
        // This can change the node's Kind: a plain name may turn out to be a variable, an array, a
        // parameter or a column of a trigger row. Code that tests Kind after ValidateNode must
        // read it again.
        ResolveColumn(node);
        break;
    case tkConstant:
        CheckConstant(node);
        break;
    case tkCursorName:
        BindCursor(node);
        break;
    case tkDynamicParameterReference:
        BindDynamicParameter(node);
        break;
    case tkPredicate:
        // Unlike the operator cases, this one does not walk the operands first; CheckPredicate
        // receives the node with its items as they are.
        CheckPredicate(node);
        break;
    case tkFunctionCall:
        // A registered check takes over the call completely; the arguments are not walked here
        // before it runs.
        if (TCheck check = FunctionCheck(node->Code)) (this->*check)(node);
        else CheckFunctionArguments(node);
        // Reached only when the check did not throw, so the source is told of calls that passed.
        source_->FunctionReferenced(node);
        break;
    case tkParameterReference: {
        TORXExprToken* declaration = BindParameter(node, true);
        node->AssignDataType(*declaration);
        break;
    }
    case tkQuery: {
        // A query starts with ConditionMode off, because the columns in its lists are values and
        // not Boolean leaves of the condition around it. The old value is put back on both paths,
        // so an exception does not leave the validater in the wrong mode.
        const bool saved = ConditionMode;
        ConditionMode = false;
        try {
            CheckQuery(node);
        } catch (...) {
            ConditionMode = saved;
            throw;
        }
        ConditionMode = saved;
        // Tested after the restore: the query as a whole may itself be a Boolean leaf of the outer
        // condition.
        if (ConditionMode) CompleteCondition(node);
        break;
    }
    case tkRowValue:
        for (std::int32_t i = 0; i < node->Count(); ++i) {
            ValidateNode(node->Item(i));
            // Arrays are refused after the item has been validated, since a plain name becomes an
            // array reference only when BindVariable finds its declaration. Tested earlier, such a
            // name would pass.
            RefuseArray(node->Item(i));
        }
        break;
    case tkStatementReference:
        BindStatement(node);
        break;
    case tkUnaryOperator:
        ValidateNode(node->Left());
        CheckUnaryOperator(node);
        break;
    default:
        break;
    }
}

// ---- column resolution ---------------------------------------------------------------------------

TORXExprToken* TORXExprValidater::BindCollateClauses(TORXExprToken* node) {
    // Binds the name in each COLLATE clause and returns the last one, or null when there is none.
    // The callers copy its Collation to the node themselves, after the data type has been
    // assigned, so that the explicit clause has the last word.
    TORXExprToken* collation = nullptr;
    for (std::int32_t i = 0; i < node->Count(); ++i) {
        TORXExprToken* clause = node->Item(i);
        if (clause == nullptr || clause->Code != clCollate) continue;
        if (TORXExprToken* name = ItemOf(clause, 0)) {
            BindName(name, tkCollationName);
            collation = name;
        }
    }
    return collation;
}

void TORXExprValidater::ResolveColumn(TORXExprToken* node) {
    // Wildcards leave early in both forms: they are not looked up as variables, not bound to the
    // catalog and not reported through ColumnReferenced.
    if (IsColumnWildcard(node)) {
        // A qualified wildcard names the source its columns come from; an
        // unqualified one stands for every source and stays unbound.
        if (!node->SchemaName.empty()) ResolveInQueryScopes(node);
        return;
    }

    // 1. Variables and routine parameters shadow columns inside blocks.
    if (node->SchemaName.empty() && FindEnclosingBlock(node) != nullptr) {
        // The lookups are tried with raiseMissing off, because a miss only means that the name may
        // still be a column. A qualified name skips this step, which is how a column hidden by a
        // variable of the same name can still be reached.
        if (TORXExprToken* declaration = BindVariable(node, false)) {
            node->AssignDataType(*declaration);
            TORXExprToken* collation = BindCollateClauses(node);
            // A name with an index was parsed as a column reference and became an array element
            // just now in BindVariable, so its index has not been walked yet.
            if (node->Kind == tkArrayElement) ValidateNode(IndexExpression(node));
            if (collation != nullptr) node->Collation = collation->Collation;
            if (ConditionMode) CompleteCondition(node);
            return;
        }
        // Tried only after no variable matched, so a declared variable hides a routine parameter
        // of the same name. BindParameter sets only the Binding; the Kind is changed here.
        if (TORXExprToken* parameter = BindParameter(node, false)) {
            node->Kind = tkParameterReference;
            node->AssignDataType(*parameter);
            if (TORXExprToken* collation = BindCollateClauses(node))
                node->Collation = collation->Collation;
            if (ConditionMode) CompleteCondition(node);
            return;
        }
    }

    // 2. Trigger rows.
    source_->ResolveRowReference(node);
    if (node->Kind == tkRowColumnReference && node->Binding == nullptr)
        RaiseInvalid(node, "the column reference must be prefaced with a row identifier");

    // 3. The query scopes.
    if (node->Kind == tkColumnReference && node->Binding == nullptr) ResolveInQueryScopes(node);

    // 4. The catalog.
    BindName(node, node->Kind);

    // 5. COLLATE and the dependency notice.
    if (TORXExprToken* collation = BindCollateClauses(node)) node->Collation = collation->Collation;
    // Variables and parameters have returned above, so this notice is sent only for names that
    // went through the catalog step.
    source_->ColumnReferenced(node);

    // 7. A Boolean leaf of a condition.
    if (ConditionMode) CompleteCondition(node);
}

// Accepts a query that is the item itself or the first item of a clause around it, and gives null
// for anything else. ReleaseStatement uses this to pick the query out of a definition's items.
TORXExprToken* TORXExprValidater::DefinitionQuery(TORXExprToken* item) {
    if (item == nullptr) return nullptr;
    if (item->Kind == tkQuery) return item;
    if (item->Kind == tkClause) {
        TORXExprToken* first = ItemOf(item, 0);
        if (first != nullptr && first->Kind == tkQuery) return first;
    }
    return nullptr;
}

// Tells whether names not found in this query may be looked up in the one around it. That is
// refused for a query without a parent, one whose grandparent is a CREATE statement, a derived
// table and the right operand of a set operation.
bool TORXExprValidater::SeesOuterNames(const TORXExprToken* query) {
    const TORXExprToken* parent = query->Parent();
    if (parent == nullptr) return false;
    const TORXExprToken* grand = parent->Parent();
    if (grand != nullptr && grand->Kind == tkStatement && grand->Code == stCreate) return false;
    if (parent->Kind == tkTableReference && parent->Code == clDerivedTable) return false;
    return !IsRightSetOperand(query);
}

// In the first pass an alias hides the table name; in the second the table name counts even if
// there is an alias. For Orders with the alias o, the qualifier o matches in the first pass and
// Orders only in the second.
bool TORXExprValidater::SourceMatches(const TORXExprToken* source, const std::string& qualifier,
                                      bool second) {
    if (second) return SameName(source->Name, qualifier);
    if (!source->Alias.empty()) return SameName(source->Alias, qualifier);
    return SameName(source->Name, qualifier);
}

// Searches from the innermost query outwards and binds the node to the first FROM source that
// fits, in list order. An unqualified name asks each source whether it has the column; a qualified
// one compares the qualifier with SourceMatches.
void TORXExprValidater::ResolveInQueryScopes(TORXExprToken* node) {
    const bool qualified = !node->SchemaName.empty();
    TORXExprToken* query = EnclosingQuery(node);
    bool second = false;
    while (query != nullptr) {
        if (TORXExprToken* from = ItemOf(query, kQueryFrom)) {
            for (std::int32_t i = 0; i < from->Count(); ++i) {
                TORXExprToken* source = from->Item(i);
                if (source == nullptr) continue;
                const bool found = qualified ? SourceMatches(source, node->SchemaName, second)
                                             : source_->SourceHasColumn(source, node);
                if (found) {
                    node->Binding = source;
                    return;
                }
            }
        }
        if (SeesOuterNames(query)) {
            TORXExprToken* outer = EnclosingQuery(query);
            if (outer == nullptr) break;
            // The mark is set as soon as the search leaves the query, before it is known whether
            // an outer source fits. It has a second effect: BindDynamicParameter climbs past
            // queries whose Code is not 0.
            query->Code = clCorrelatedSubquery;
            query = outer;
            continue;
        }
        // When the walk stops at a query that does not see outer names, it starts again at the
        // innermost query with table names allowed. This gives an alias in an outer query
        // preference over a hidden table name in an inner one.
        if (second) break;
        second = true;
        query = EnclosingQuery(node);
    }
    // An unqualified name that was not found is left unbound without an error; BindName decides
    // about it next, because a default table may still supply it.
    if (qualified) {
        static constexpr std::uint8_t kColumn[] = {tkColumnReference};
        RaiseExpected(node, KindText(kColumn));
    }
}

// Checks the kind and then lets the source bind the name. The special case is an unqualified
// column that no query source claimed: it goes on as a column if the source has a default schema
// or table, and otherwise ends in an error.
void TORXExprValidater::BindName(TORXExprToken* node, std::uint8_t expectedKind) {
    if (node->Kind == tkColumnReference && node->Binding == nullptr && node->SchemaName.empty()) {
        const std::string schema = source_->GetDefaultSchemaName(node);
        const std::string table = source_->GetDefaultTableName(node);
        if (!schema.empty() || !table.empty()) {
            // The name belongs to the default table, which reports it missing.
            CheckKind(node, {expectedKind});
        } else {
            // The Kind is changed so that the CheckKind below fails, and the place decides what
            // the message expects: inside a query the expected kind, outside one an array, array
            // element or variable name.
            node->Kind = tkUnboundName;
            if (EnclosingQuery(node) != nullptr) CheckKind(node, {expectedKind});
            else CheckKind(node, {tkArrayReference, tkArrayElement, tkVariableReference});
        }
    } else {
        CheckKind(node, {expectedKind});
    }
    source_->BindReference(node, expectedKind);
}

// ---- declarations ------------------------------------------------------------------------------------

TORXExprToken* TORXExprValidater::BindVariable(TORXExprToken* node, bool raiseMissing) {
    // An index clause is item 0 of a column reference or an array element.
    const bool hasIndex = (node->Kind == tkColumnReference || node->Kind == tkArrayElement) &&
                          ItemOf(node, 0) != nullptr;
    // Blocks are searched from the inside out, so an inner declaration hides an outer one of the
    // same name. On success both the Kind and the Binding of the node are set; on a miss both stay
    // unchanged, and ResolveColumn can go on with its column.
    for (TORXExprToken* block = FindEnclosingBlock(node); block != nullptr;
         block = FindEnclosingBlock(block)) {
        TORXExprToken* found =
            FindDeclaredName(block, [&](TORXExprToken* name, std::int32_t) -> TORXExprToken* {
                if (!SameName(name->Name, node->Name)) return nullptr;
                // A scalar variable does not match a name with an index. The search then
                // continues, so an array of that name in an outer block can still be found.
                if (name->Kind == tkVariable && !hasIndex) {
                    node->Kind = tkVariableReference;
                    return name;
                }
                if (name->Kind == tkArrayVariable) {
                    // The same array declaration serves both uses: with an index the node is one
                    // element, without it the whole array.
                    node->Kind = hasIndex ? tkArrayElement : tkArrayReference;
                    return name;
                }
                return nullptr;
            });
        if (found != nullptr) {
            node->Binding = found;
            return found;
        }
    }
    if (raiseMissing) RaiseInvalid(node, "the referenced variable does not exist");
    return nullptr;
}

// Parameters are item 0 of the enclosing routine. Outside a routine ItemOf gets null and returns
// null, which counts as a parameter that is not there.
TORXExprToken* TORXExprValidater::BindParameter(TORXExprToken* node, bool raiseMissing) {
    TORXExprToken* routine = FindEnclosingRoutine(node);
    if (TORXExprToken* parameters = ItemOf(routine, 0)) {
        for (std::int32_t i = 0; i < parameters->Count(); ++i) {
            TORXExprToken* parameter = parameters->Item(i);
            if (parameter != nullptr && SameName(parameter->Name, node->Name)) {
                node->Binding = parameter;
                return parameter;
            }
        }
    }
    if (raiseMissing) RaiseInvalid(node, "the referenced parameter does not exist");
    return nullptr;
}

void TORXExprValidater::BindCursor(TORXExprToken* node) {
    for (TORXExprToken* block = FindEnclosingBlock(node); block != nullptr;
         block = FindEnclosingBlock(block)) {
        TORXExprToken* found =
            FindDeclaredName(block, [&](TORXExprToken* name, std::int32_t index) -> TORXExprToken* {
                // A cursor is accepted only as the first name of its DECLARE, at index 0.
                if (index != 0 || name->Kind != tkCursorDeclaration) return nullptr;
                return SameName(name->Name, node->Name) ? name : nullptr;
            });
        if (found != nullptr) {
            node->Binding = found;
            return;
        }
    }
    RaiseInvalid(node, "the referenced cursor does not exist");
}

void TORXExprValidater::BindStatement(TORXExprToken* node) {
    for (TORXExprToken* block = FindEnclosingBlock(node); block != nullptr;
         block = FindEnclosingBlock(block)) {
        TORXExprToken* found =
            FindDeclaredName(block, [&](TORXExprToken* name, std::int32_t) -> TORXExprToken* {
                if (name->Kind == tkCursorDeclaration) {
                    // A cursor declaration carries its statement as item 1. The node is bound to
                    // that statement token and not to the cursor, just as it is for a statement
                    // name declared on its own.
                    TORXExprToken* statement = ItemOf(name, 1);
                    if (statement != nullptr && SameName(statement->Name, node->Name))
                        return statement;
                    return nullptr;
                }
                if (name->Kind == tkStatementName && SameName(name->Name, node->Name))
                    return name;
                return nullptr;
            });
        if (found != nullptr) {
            node->Binding = found;
            return;
        }
    }
    RaiseInvalid(node, "the referenced statement does not exist");
}

// Binds a RETRY, LEAVE or ITERATE statement to the block or loop it acts on. On return the Binding
// is not null, since a missing target raises.
void TORXExprValidater::ResolveLabel(TORXExprToken* statement) {
    const std::string& label = statement->Name;
    TORXExprToken* target = nullptr;
    if (statement->Code == psRetry) {
        // The loop runs to the end without stopping, so the target is the last block met, which is
        // the outermost one. The label plays no part here.
        for (TORXExprToken* block = FindEnclosingBlock(statement); block != nullptr;
             block = FindEnclosingBlock(block))
            target = block;
    } else {
        for (TORXExprToken* block = FindEnclosingBlock(statement);
             block != nullptr && target == nullptr; block = FindEnclosingBlock(block)) {
            // A block can be a target itself only if it is a BEGIN block with a name, and a given
            // label matches that name. In all other cases the loop that has this block as its body
            // is tried: with label a, a block named b inside a loop named a leads to the loop.
            const bool labelledBegin = block->Code == clBeginBlock && !block->Name.empty();
            if (!labelledBegin || (!label.empty() && !SameName(label, block->Name))) {
                TORXExprToken* loop = block->Parent();
                if (loop != nullptr && loop->Kind == tkProceduralStatement &&
                    (loop->Code == psLoop || loop->Code == psRepeat || loop->Code == psWhile) &&
                    (label.empty() || SameName(label, loop->Name)))
                    target = loop;
            } else if (statement->Code == psLeave) {
                // LEAVE without a label also stops here when the nearest candidate is a labelled
                // BEGIN block, before any loop further out is considered.
                target = block;
            } else {
                RaiseInvalid(statement, "ITERATE not allowed in non-looping statement block");
            }
        }
    }
    if (target == nullptr)
        RaiseInvalid(statement, label.empty() ? "ITERATE or LEAVE not allowed outside of block"
                                              : "the referenced label does not exist");
    statement->Binding = target;
}

// ---- dynamic parameters ----------------------------------------------------------------------------

void TORXExprValidater::BindDynamicParameter(TORXExprToken* node) {
    // Finds the query that owns the parameter list. Subqueries with a nonzero Code, right set
    // operands and derived tables are passed over, so their markers are collected in the list of
    // the query around them.
    TORXExprToken* query = EnclosingQuery(node);
    while (query != nullptr &&
           (query->Code != 0 || IsRightSetOperand(query) || IsDerivedTableQuery(query)))
        query = EnclosingQuery(query);
    if (query == nullptr) RaiseInvalid(node, "the referenced dynamic parameter does not exist");

    TORXExprToken* list = ItemOf(query, kQueryParameters);
    // The list is created when the first marker needs it. It must end up as item 0: AddItem puts
    // it there only while the query has no items, and otherwise the empty slot is filled.
    if (list == nullptr) {
        list = new TORXExprToken(tkClause, 0);
        if (query->Count() == 0) query->AddItem(list);
        else query->SetItem(kQueryParameters, list);
    }

    // The parser copies some operands (the operand of CASE x WHEN ...), so
    // one marker of the text can appear several times in the tree; the
    // copies keep the marker's place and share its one definition, so that
    // the definitions stay one per marker of the text.
    if (node->Position > 0) {
        // The key joins the list and the place in the text. A marker copied into two comparisons
        // of a CASE has one Position, so the second copy finds the first definition and the caller
        // binds one value, not two. Position 0 is not looked up, so each such marker gets its own
        // definition.
        const auto found = markerDefinitions_.find({list, node->Position});
        if (found != markerDefinitions_.end()) {
            TORXExprToken* existing = found->second;
            node->Binding = existing;
            // A type already set on the definition is passed to this copy; a DataType of 0 means
            // that none is known yet.
            if (existing->DataType != 0) node->AssignDataType(*existing);
            return;
        }
    }

    // The definition takes the direction in force at this moment, which is clInParameter after
    // SetSource unless it has been changed since.
    auto* definition = new TORXExprToken(tkDynamicParameter, ParameterDirection);
    definition->CopyPosition(*node);
    // Placed, counted and named in text order once the walk is over
    // (NumberDynamicParameters): doing it per marker made a statement of n
    // markers cost n squared.
    if (list->Count() == 0 || list->Item(list->Count() - 1) == nullptr ||
        list->Item(list->Count() - 1)->Position > node->Position)
        unorderedParameterLists_.push_back(list);
    // The test of the last item must stay before this call, since it compares the new marker with
    // the one that was last until now.
    list->AddItem(definition);
    // A zero-based place within the list, final only if the list needs no sorting; otherwise
    // NumberDynamicParameters assigns it again.
    definition->Ordinal = list->Count() - 1;
    if (node->Position > 0)
        markerDefinitions_.emplace(std::make_pair(list, node->Position), definition);
    parameterDefinitions_.push_back(definition);
    node->Binding = definition;
}

void TORXExprValidater::NumberDynamicParameters() {
    // The definitions follow the markers' places in the text, not the order
    // in which the walk met them (an ON condition or a derived table is
    // checked before the select list): callers bind values by position.
    // Markers of one place keep the order the walk met them in.
    const auto byPosition = [](const TORXExprToken* a, const TORXExprToken* b) {
        // Null items count as Position 0 and so move to the front of the list instead of breaking
        // the comparison.
        const std::int32_t pa = a != nullptr ? a->Position : 0;
        const std::int32_t pb = b != nullptr ? b->Position : 0;
        return pa < pb;
    };
    // A list is noted again each time a marker arrives out of order. Sorting the pointers brings
    // equal ones together for unique, so each list is put in order once.
    std::sort(unorderedParameterLists_.begin(), unorderedParameterLists_.end());
    unorderedParameterLists_.erase(
        std::unique(unorderedParameterLists_.begin(), unorderedParameterLists_.end()),
        unorderedParameterLists_.end());
    for (TORXExprToken* list : unorderedParameterLists_) {
        std::vector<TORXExprToken*> items;
        items.reserve(static_cast<std::size_t>(list->Count()));
        // The items are copied out first because SetItem below overwrites the slots while the old
        // order is still needed.
        for (std::int32_t i = 0; i < list->Count(); ++i) items.push_back(list->Item(i));
        std::stable_sort(items.begin(), items.end(), byPosition);
        // Definitions at Positions 40, 12 and 25 end up as 12, 25 and 40 with Ordinals 0, 1 and 2.
        // A null item keeps a slot, so the Ordinals always equal the index in the list.
        for (std::int32_t i = 0; i < list->Count(); ++i) {
            list->SetItem(i, items[static_cast<std::size_t>(i)]);
            if (items[static_cast<std::size_t>(i)] != nullptr)
                items[static_cast<std::size_t>(i)]->Ordinal = i;
        }
    }
    // Names count through the whole statement in text order.
    std::stable_sort(parameterDefinitions_.begin(), parameterDefinitions_.end(), byPosition);
    // Names run through all lists, while Ordinals start anew in each. With Positions 5 and 30 in
    // one list and 12 in another, the first holds Parameter1 and Parameter3 with Ordinals 0 and 1,
    // the second Parameter2 with Ordinal 0.
    std::int32_t number = 1;
    for (TORXExprToken* d : parameterDefinitions_) {
        char digits[16];
        auto result = std::to_chars(digits, digits + sizeof digits, number++);
        // to_chars writes no terminating zero, so the string is built from the start and end of
        // the digits.
        d->Name = "Parameter" + std::string(digits, result.ptr);
    }
    // Ends one past the last number used: 4 after three definitions, 1 when there are none.
    NextParameterNumber = number;
}

// ---- ReleaseReferences -----------------------------------------------------------------------------

void TORXExprValidater::ReleaseReferences() {
    // Splits by the root's kind as Validate does, but walks the tree to give database references
    // back to the source. Bindings and types in the tree are left as they are.
    TORXExprToken* root = source_ != nullptr ? source_->Root() : nullptr;
    if (root == nullptr) return;
    switch (root->Kind) {
    case tkStatement:
        ReleaseStatement(root);
        break;
    case tkFunction:
    case tkJob:
    case tkProcedure:
    case tkScript:
    case tkTrigger:
        ReleaseRoutine(root);
        break;
    default:
        ReleaseExpression(root);
        break;
    }
}

void TORXExprValidater::ReleaseStatement(TORXExprToken* node) {
    switch (node->Code) {
    case stInsert:
    case stUpdate:
    case stDelete: {
        TORXExprToken* query = ItemOf(node, 0);
        if (query == nullptr) return;
        // The target of the statement is the first FROM item. The nested ItemOf gives null if the
        // FROM list is missing or empty, and then no target is released.
        TORXExprToken* target = ItemOf(ItemOf(query, kQueryFrom), 0);
        if (target != nullptr) {
            if (TORXExprToken* conditions = ItemOf(target, 1))
                for (std::int32_t i = 0; i < conditions->Count(); ++i)
                    ReleaseExpression(conditions->Item(i));
            source_->ReleaseDatabaseReference(target);
        }
        const auto walkList = [this](TORXExprToken* list) {
            if (list == nullptr) return;
            for (std::int32_t i = 0; i < list->Count(); ++i) ReleaseExpression(list->Item(i));
        };
        if (node->Code == stInsert) {
            // The source query in item 4 takes precedence; the expressions in item 3 are walked
            // only when there is none.
            if (TORXExprToken* sourceQuery = ItemOf(query, 4)) ReleaseQuery(sourceQuery);
            else walkList(ItemOf(query, 3));
        } else if (node->Code == stUpdate) {
            // An UPDATE has expressions in both item 3 and item 7, a DELETE only in item 7, the
            // slot that ReleaseQuery reads as the WHERE conditions.
            walkList(ItemOf(query, 3));
            walkList(ItemOf(query, 7));
        } else {
            walkList(ItemOf(query, 7));
        }
        break;
    }
    case stCreate:
    case stAlter:
        // The routine of a FUNCTION, JOB, PROCEDURE or TRIGGER definition and
        // the query of a TABLE ... AS or VIEW definition.
        for (std::int32_t i = 0; i < node->Count(); ++i) {
            TORXExprToken* item = node->Item(i);
            if (item == nullptr) continue;
            if (item->Kind == tkFunction || item->Kind == tkJob || item->Kind == tkProcedure ||
                item->Kind == tkTrigger)
                ReleaseRoutine(item);
            else if (TORXExprToken* query = DefinitionQuery(item))
                ReleaseQuery(query);
        }
        break;
    default:
        break;
    }
}

void TORXExprValidater::ReleaseRoutine(TORXExprToken* routine) {
    if (ItemOf(routine, 4) != nullptr) return;  // an external module
    if (TORXExprToken* body = ItemOf(routine, 5)) ReleaseBlock(body);
}

// Walks items 1, 2 and 3 of the block: a statement list, a single statement and another list.
// Nested blocks and the bodies of IF, CASE and loops come back here, so the recursion follows the
// nesting of the routine.
void TORXExprValidater::ReleaseBlock(TORXExprToken* block) {
    if (block == nullptr) return;
    const auto releaseStatement = [this](TORXExprToken* statement) {
        if (statement == nullptr) return;
        if (statement->Kind == tkBlock) {
            ReleaseBlock(statement);
            return;
        }
        if (statement->Kind != tkProceduralStatement) return;
        switch (statement->Code) {
        case psCall:
            // The arguments are released first, since they may contain user functions or queries
            // with references of their own, and then the called routine.
            if (TORXExprToken* call = ItemOf(statement, 0)) {
                for (std::int32_t i = 0; i < call->Count(); ++i) ReleaseExpression(call->Item(i));
                source_->ReleaseDatabaseReference(call);
            }
            break;
        case psIf:
        case psCase:
            if (TORXExprToken* bodies = ItemOf(statement, 1))
                for (std::int32_t i = 0; i < bodies->Count(); ++i) ReleaseBlock(bodies->Item(i));
            break;
        case psLoop:
        case psRepeat:
            ReleaseBlock(ItemOf(statement, 0));
            break;
        case psWhile:
            // The body of WHILE is item 1, while LOOP and REPEAT keep theirs in item 0.
            ReleaseBlock(ItemOf(statement, 1));
            break;
        case psUse:
            // USE is undone by its own call, EndUseDatabase, and not by ReleaseDatabaseReference.
            if (TORXExprToken* database = ItemOf(statement, 0)) source_->EndUseDatabase(database);
            break;
        default:
            break;
        }
    };
    const auto releaseList = [&](TORXExprToken* list) {
        if (list == nullptr) return;
        for (std::int32_t i = 0; i < list->Count(); ++i) releaseStatement(list->Item(i));
    };
    releaseList(ItemOf(block, 1));
    releaseStatement(ItemOf(block, 2));
    releaseList(ItemOf(block, 3));
}

// Goes down to the two kinds of node that lead to database references, user function calls and
// queries. Other leaves, such as columns and constants, end the walk with nothing to release.
void TORXExprValidater::ReleaseExpression(TORXExprToken* node) {
    if (node == nullptr) return;
    switch (node->Kind) {
    case tkBinaryOperator:
        ReleaseExpression(node->Left());
        ReleaseExpression(node->Right());
        break;
    case tkUnaryOperator:
        ReleaseExpression(node->Left());
        break;
    case tkPredicate:
    case tkRowValue:
    case tkFunctionCall:
        for (std::int32_t i = 0; i < node->Count(); ++i) ReleaseExpression(node->Item(i));
        // Built-in functions have only their arguments walked; the call itself is released just
        // for fnUserFunction.
        if (node->Kind == tkFunctionCall && node->Code == fnUserFunction)
            source_->ReleaseDatabaseReference(node);
        break;
    case tkQuery:
        ReleaseQuery(node);
        break;
    default:
        break;
    }
}

void TORXExprValidater::ReleaseQuery(TORXExprToken* query) {
    // Item 10 links to a further query, which is handled by the loop instead of by recursion; the
    // chain ends when it is null.
    for (; query != nullptr; query = ItemOf(query, 10)) {
        if (TORXExprToken* items = ItemOf(query, 2))
            for (std::int32_t i = 0; i < items->Count(); ++i)
                ReleaseExpression(ItemOf(items->Item(i), 0));
        if (TORXExprToken* from = ItemOf(query, kQueryFrom)) {
            for (std::int32_t i = 0; i < from->Count(); ++i) {
                TORXExprToken* source = from->Item(i);
                if (source == nullptr) continue;
                if (TORXExprToken* conditions = ItemOf(source, 1))
                    for (std::int32_t j = 0; j < conditions->Count(); ++j)
                        ReleaseExpression(conditions->Item(j));
                // The sources of a derived table took references too.
                if (TORXExprToken* derived = ItemOf(source, kSourceDerivedQuery))
                    if (derived->Kind == tkQuery) ReleaseQuery(derived);
                source_->ReleaseDatabaseReference(source);
            }
        }
        if (TORXExprToken* where = ItemOf(query, 7))
            for (std::int32_t i = 0; i < where->Count(); ++i) ReleaseExpression(where->Item(i));
    }
}

}  // namespace halvo
