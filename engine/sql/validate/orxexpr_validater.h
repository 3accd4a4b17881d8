// The semantic checker of compiled SQL. It walks the syntax tree of one
// compiled expression once, in place: binds every name (columns to FROM
// sources or to the owning table, variables, parameters, cursors, statements
// and labels to their declarations, "?" markers to parameter definitions it
// creates, catalog objects through the compiled expression), types the
// expression nodes, checks functions, queries and statements, and rewrites
// parts of the tree for execution. The first error stops the walk; it is
// raised through the compiled expression as compile error 700 at the line and
// column of the leftmost token of the offending node.
//
// The validater never looks into a catalog itself: every catalog question
// goes to the overridable operations of the compiled expression it checks.
//
// The class is built by topic:
//   orxexpr_validater.cpp        frame, error forms, type-family and kind
//                                texts, node dispatch, name resolution,
//                                dynamic parameters, ReleaseReferences
//   orxexpr_validater_walk.cpp   the order of the walk through queries,
//                                statements, routine bodies and blocks
//   orxexpr_validater_checks.cpp the checks the walk calls on each kind of
//                                node (typing, function, query and statement
//                                rules), filled by the later steps
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orxexpr.h"

namespace halvo {

class TORXCompiledExpr;
namespace typing {
struct TTypeSet;
}

// A set of small codes (type codes or subtypes, 0 to 255).
using TORXCodeSet = std::bitset<256>;
TORXCodeSet MakeCodeSet(std::initializer_list<std::int32_t> codes);

// The what of "Expected %s but instead found %s" for a family of types:
// "SmallInt, Integer, or BigInt expression".
std::string TypeFamilyText(const TORXCodeSet& types, const TORXCodeSet& subTypes);
// The same for a list of node kinds, in the order listed:
// "array variable name, array variable element name, or variable name expression".
std::string KindText(std::span<const std::uint8_t> kinds);

class TORXExprValidater {
public:
    // A check of one node, taken from the dispatch tables by code.
    using TCheck = void (TORXExprValidater::*)(TORXExprToken* node);

    // standardNullBehavior governs the typing of NULL constants next to
    // operators; the session managers pass their engine setting (remote: true).
    explicit TORXExprValidater(bool standardNullBehavior);
    virtual ~TORXExprValidater();

    TORXExprValidater(const TORXExprValidater&) = delete;
    TORXExprValidater& operator=(const TORXExprValidater&) = delete;

    // ---- state ---------------------------------------------------------------------
    TORXCompiledExpr* Source() const { return source_; }
    bool StandardNullBehavior() const { return standardNullBehavior_; }
    // Type code the root expression must be assignable to (0: none) and its subtype.
    std::int32_t ExpectedType = 0;
    std::int32_t ExpectedSubType = 0;
    // On while the operands of a WHERE or ON condition are checked.
    bool ConditionMode = false;
    // Direction given to the "?" definitions created now: IN normally, OUT
    // while INTO targets are checked, INOUT while INSERT ... VALUES rows are.
    std::uint8_t ParameterDirection = clInParameter;
    // Number used in the name of the next "?" definition.
    std::int32_t NextParameterNumber = 1;

    // ---- use ------------------------------------------------------------------------
    // Attaches the compiled expression whose tree is checked next and resets
    // the direction, the parameter numbering and the condition mode.
    void SetSource(TORXCompiledExpr* source);
    // Checks the tree of Source; raises the first error.
    void Validate();
    // Gives back the database references that validation took.
    void ReleaseReferences();
    // Whether a column has a text index (asks Source).
    virtual bool IsTextIndexedColumn(TORXExprToken* node);

    // ---- checking nodes -----------------------------------------------------------------
    // Checks one expression node and its subtree.
    void ValidateNode(TORXExprToken* node);

    // ---- error forms (every error goes through Source's RaiseCompileError) ---------------
    // "Invalid expression <node text> found, <reason>".
    [[noreturn]] void RaiseInvalid(TORXExprToken* node, const std::string& reason);
    // "Expected <what> but instead found <node text>".
    [[noreturn]] void RaiseExpected(TORXExprToken* node, const std::string& what);
    void CheckType(TORXExprToken* node, const TORXCodeSet& types, const TORXCodeSet& subTypes);
    void CheckKind(TORXExprToken* node, std::span<const std::uint8_t> kinds);
    void CheckKind(TORXExprToken* node, std::initializer_list<std::uint8_t> kinds) {
        CheckKind(node, std::span<const std::uint8_t>(kinds.begin(), kinds.size()));
    }
    void CheckKinds(TORXExprToken* list, std::initializer_list<std::uint8_t> kinds);
    void RefuseRowValue(TORXExprToken* node);
    void RefuseArray(TORXExprToken* node);
    // The node's SQL text as the builder writes it (no plan annotations).
    std::string NodeText(TORXExprToken* node);

    // ---- name resolution --------------------------------------------------------------------
    // A column reference: variables and parameters inside blocks, trigger
    // rows, the query scopes, then the catalog.
    void ResolveColumn(TORXExprToken* node);
    // Looks a column up in the FROM sources of the enclosing queries; a
    // qualified reference nothing resolves raises.
    void ResolveInQueryScopes(TORXExprToken* node);
    // Binds a name through the catalog as expectedKind.
    void BindName(TORXExprToken* node, std::uint8_t expectedKind);
    // Binds the COLLATE clauses among node's items; answers the collation
    // name node of the last one, or none.
    TORXExprToken* BindCollateClauses(TORXExprToken* node);
    // The declared variable or array a name refers to (node's kind and
    // Binding are set); none, or an error when raiseMissing.
    TORXExprToken* BindVariable(TORXExprToken* node, bool raiseMissing);
    // The routine parameter a name refers to (Binding set); none, or an error.
    TORXExprToken* BindParameter(TORXExprToken* node, bool raiseMissing);
    void BindCursor(TORXExprToken* node);
    void BindStatement(TORXExprToken* node);
    // The loop or block that ITERATE, LEAVE or RETRY goes to (the
    // statement's Binding).
    void ResolveLabel(TORXExprToken* statement);
    // Binds one "?" marker to a definition in its statement's parameter
    // list (item 0 of the outermost query). The definitions follow the
    // markers' places in the text, whatever order the walk meets them in:
    // list order, Ordinal and the names Parameter1..n all count in text
    // order, because callers bind values by position. Copies of one marker
    // (the parser copies the operand of CASE ? WHEN) share its definition.
    void BindDynamicParameter(TORXExprToken* node);

    // ---- the walk (orxexpr_validater_walk.cpp) ---------------------------------------------
    void CheckQuery(TORXExprToken* query);
    void CheckRoutine(TORXExprToken* routine);
    void CheckBlock(TORXExprToken* block);
    void CheckDeclarations(TORXExprToken* list);
    // The check of one statement of a block (a nested block, or the
    // procedural check of its code).
    void CheckProceduralStatement(TORXExprToken* statement);
    // Conditions of WHERE, ON, UPDATE and DELETE: each gets ValidateNode with
    // ConditionMode on, then CompleteQueryCondition.
    void CheckConditionList(TORXExprToken* list);

    // ---- checks the walk calls (orxexpr_validater_checks.cpp) ----------------------------------
    // Each is called at its place in the walk, after the names of the node
    // it checks are bound. Typing, function and aggregate rules, query
    // preparation and statement rules go here.
    // Operator, predicate and constant rules, after the operands are checked.
    void CheckBinaryOperator(TORXExprToken* node);
    void CheckUnaryOperator(TORXExprToken* node);
    void CheckPredicate(TORXExprToken* node);
    void CheckConstant(TORXExprToken* node);
    // A function call that has no entry in the function table: its arguments.
    void CheckFunctionArguments(TORXExprToken* node);
    // The condition rewrite of a Boolean leaf (a column, a variable, a scalar
    // query) while ConditionMode is on.
    void CompleteCondition(TORXExprToken* node);
    // A checked WHERE or ON condition; answers the node that replaces it.
    TORXExprToken* CompleteQueryCondition(TORXExprToken* condition);
    // The root of an expression with an expected type.
    void CheckExpectedType(TORXExprToken* root);
    // Query steps: after the FROM sources and ON conditions; after one
    // select item's expression (advances position past the item, or past
    // the columns a "*" became); after the select list; after the INTO
    // targets; after WHERE (push-downs, GROUP BY, HAVING); after the other
    // operand of a set operation; ORDER BY and aggregates; a RANGE bound.
    void CheckQuerySources(TORXExprToken* query);
    void CheckSelectItem(TORXExprToken* query, std::int32_t& position);
    void CheckSelectList(TORXExprToken* query);
    void CheckInto(TORXExprToken* query);
    void CheckQueryGrouping(TORXExprToken* query);
    void CheckSetOperation(TORXExprToken* query, TORXExprToken* other);
    void CheckQueryOrdering(TORXExprToken* query);
    void CheckRangeBound(TORXExprToken* bound);
    // Statement steps: INSERT columns against values, UPDATE values against
    // targets, the clauses of a CREATE or ALTER.
    void CheckInsertValues(TORXExprToken* query);
    void CheckUpdateValues(TORXExprToken* query);
    void CheckDefinitionClauses(TORXExprToken* node);
    // Routine steps: parameters and RETURNS; the final RETURN against RETURNS.
    void CheckRoutineHeader(TORXExprToken* routine);
    void CheckRoutineResult(TORXExprToken* routine);
    // Block steps: a variable declaration's type and array size; duplicates.
    void CheckDeclaredType(TORXExprToken* declaration);
    void CheckDuplicateDeclarations(TORXExprToken* list);
    // Procedural steps: a SET assignment; the values of a statement whose
    // names are bound; an IF, CASE, REPEAT or WHILE condition; CALL arguments.
    void CheckAssignment(TORXExprToken* target, TORXExprToken* value);
    void CheckProceduralValues(TORXExprToken* statement);
    void CheckProceduralCondition(TORXExprToken* condition);
    void CheckCallArguments(TORXExprToken* statement);

    // ==== Expression typing, function and aggregate checks ====================================
    // (orxexpr_validater_types.cpp, orxexpr_validater_funcs.cpp; the tables
    // are in orxexpr_validater_typing.h)
public:
    // The named type checks: each raises "Expected <family> expression but
    // instead found <node>" unless the node's type is in its family.
    void RequireText(TORXExprToken* node);               // Char, CLOB
    void RequireCharOrLob(TORXExprToken* node);          // Char, CLOB, BLOB
    void RequireNonLob(TORXExprToken* node);             // all but large objects
    void RequireBooleanOrInteger(TORXExprToken* node);
    void RequireNumeric(TORXExprToken* node);
    void RequireNumericOrInterval(TORXExprToken* node);
    void RequireNumericDateOrInterval(TORXExprToken* node);
    void RequireInteger(TORXExprToken* node);
    void RequireDate(TORXExprToken* node);
    void RequireTime(TORXExprToken* node);
    void RequireDateOrTimestamp(TORXExprToken* node);
    void RequireTimeOrTimestamp(TORXExprToken* node);
    void RequireBoolean(TORXExprToken* node);
    void CheckTypeSet(TORXExprToken* node, const typing::TTypeSet& set);

    static bool IsDynamicParameter(const TORXExprToken* node);
    // A "?" reference's definition takes model's type, and the reference
    // copies the definition.
    void InferParameter(TORXExprToken* reference, const TORXExprToken& model);
    void InferParameter(TORXExprToken* reference, std::int32_t type, std::int32_t subType);

    // value is stored into something of target's type: row values member by
    // member, a "?" takes target's type, the value must be assignable.
    void CheckAssignable(TORXExprToken* value, TORXExprToken* target);
    // The common type of node's items first to last (CASE, IF, IFNULL,
    // COALESCE, NULLIF results); the node takes it.
    void UnifyResults(TORXExprToken* node, std::int32_t first);
    // Widens node's type so that other's values fit (results, set operations).
    static void Widen(TORXExprToken* node, const TORXExprToken* other);
    // A data type declaration (CAST, variables, parameters, RETURNS, columns):
    // length, scale and collation.
    void CheckDataType(TORXExprToken* declaration);

    // Aggregates and select items. Registers expression in query's select
    // list: finds an item by alias (byAlias, an unqualified column name) or
    // by structure, else appends a hidden item holding a copy; unless
    // keepWhenFound (or when a new item was added) the expression becomes a
    // reference to the item. Answers the item.
    TORXExprToken* RegisterSelectExpression(TORXExprToken* query, TORXExprToken* expression,
                                            bool keepWhenFound, bool skipLobCheck, bool byAlias);
    // The aggregate registration of one select item's expression (item
    // given) or of a HAVING condition (item none): nested aggregates are
    // refused, a whole-item AVG, STDDEV or RUNSUM gets its companion
    // aggregates, other aggregates and (groupColumns) bare column references
    // become references to select items.
    void RegisterAggregates(TORXExprToken* query, TORXExprToken* expression,
                            TORXExprToken* item, bool groupColumns);
    // The references of sub-queries inside expression (a HAVING condition
    // or a select item) to the query's rows: an aggregate whose column
    // references all name the query's sources is registered as the query's
    // aggregate (refused where the sub-query made a select item of it),
    // and, with groupColumns, a column reference naming one of the query's
    // sources is registered as a grouped value; both become references to
    // the query's select items, which the sub-query reads from the row of
    // the group it is evaluated for.
    void RegisterOuterReferences(TORXExprToken* query, TORXExprToken* node, bool inSubquery,
                                 bool groupColumns);
    // Whether two select expressions compute the same value.
    static bool SameSelectExpression(const TORXExprToken* a, const TORXExprToken* b);
    // The display name of a select item ("SUM of Amount", numbered when an
    // earlier item has it) and the identifier check of its alias.
    void NameSelectItem(TORXExprToken* query, TORXExprToken* item);
    // Turns node into a reference to a select item.
    void MakeSelectItemReference(TORXExprToken* node, TORXExprToken* item, bool skipLobCheck);

private:
    // The operand sets of op for one pair of operands; with infer, a "?"
    // first takes the other operand's type.
    void CheckOperands(std::int32_t op, TORXExprToken* node, TORXExprToken* left,
                       TORXExprToken* right, bool infer);
    // The function checks of the function table.
    void CheckScalarFunction(TORXExprToken* node);
    void CheckExtract(TORXExprToken* node);
    void CheckCast(TORXExprToken* node);
    void CheckTrim(TORXExprToken* node);
    void CheckQuotedStr(TORXExprToken* node);
    void CheckInTransaction(TORXExprToken* node);
    void CheckExists(TORXExprToken* node);
    void CheckCardinality(TORXExprToken* node);
    void CheckCursorFunction(TORXExprToken* node);
    void CheckRowsAffectedFunction(TORXExprToken* node);
    void CheckConditionFunction(TORXExprToken* node);
    void CheckCase(TORXExprToken* node);
    void CheckIf(TORXExprToken* node);
    void CheckIfNull(TORXExprToken* node);
    void CheckCoalesce(TORXExprToken* node);
    void CheckNullIf(TORXExprToken* node);
    void CheckAggregate(TORXExprToken* node);
    void CheckUserFunction(TORXExprToken* node);
    // Preamble of an argument: ValidateNode, RefuseRowValue, RefuseArray.
    void CheckArgument(TORXExprToken* argument);
    // ==== end of expression typing, function and aggregate checks ===========================

protected:
    // ---- dispatch tables ------------------------------------------------------------------
    static constexpr std::int32_t kFunctionChecks = fnLast - fnFirst + 1;  // 91
    static constexpr std::int32_t kStatementChecks = 248 - stFirst + 1;    // 38
    static constexpr std::int32_t kProceduralChecks = psLast - 179 + 1;    // 32
    TCheck FunctionCheck(std::int32_t code) const;
    TCheck StatementCheck(std::int32_t code) const;
    TCheck ProceduralCheck(std::int32_t code) const;
    void SetFunctionCheck(std::int32_t code, TCheck check);
    void SetStatementCheck(std::int32_t code, TCheck check);
    void SetProceduralCheck(std::int32_t code, TCheck check);

    // Fill the tables; called by the constructor (each in its topic's file).
    void RegisterFunctionChecks();
    void RegisterStatementChecks();
    void RegisterProceduralChecks();

    // ---- statement and procedural checks (orxexpr_validater_walk.cpp) ----------------------
    void CheckInsert(TORXExprToken* node);
    void CheckUpdate(TORXExprToken* node);
    void CheckDelete(TORXExprToken* node);
    void CheckDefinition(TORXExprToken* node);
    void CheckProcSet(TORXExprToken* node);
    void CheckProcItems(TORXExprToken* node);
    void CheckProcBranches(TORXExprToken* node);
    void CheckProcLoop(TORXExprToken* node);
    void CheckProcRepeat(TORXExprToken* node);
    void CheckProcWhile(TORXExprToken* node);
    void CheckProcLabel(TORXExprToken* node);
    void CheckProcCall(TORXExprToken* node);
    void CheckProcUse(TORXExprToken* node);
    void CheckProcFetch(TORXExprToken* node);
    void CheckProcCursorRows(TORXExprToken* node);
    void CheckTableTarget(TORXExprToken* query);

private:
    // Raises message through Source at the leftmost token of node.
    [[noreturn]] void RaiseAt(TORXExprToken* node, const std::string& message);
    // The query an item of a CREATE or ALTER statement holds: the item
    // itself, or the first member of a query holder (TABLE ... AS); none.
    static TORXExprToken* DefinitionQuery(TORXExprToken* item);
    // Whether a query may take names from the queries around it.
    static bool SeesOuterNames(const TORXExprToken* query);
    static bool SourceMatches(const TORXExprToken* source, const std::string& qualifier,
                              bool second);

    // ReleaseReferences walks.
    void ReleaseStatement(TORXExprToken* node);
    void ReleaseRoutine(TORXExprToken* routine);
    void ReleaseBlock(TORXExprToken* block);
    void ReleaseExpression(TORXExprToken* node);
    void ReleaseQuery(TORXExprToken* query);

    TORXCompiledExpr* source_ = nullptr;
    bool standardNullBehavior_ = true;
    std::array<TCheck, kFunctionChecks> functionChecks_{};
    std::array<TCheck, kStatementChecks> statementChecks_{};
    std::array<TCheck, kProceduralChecks> proceduralChecks_{};
    // The "?" definitions created while the current tree is checked, kept
    // to number them by the markers' places in the text once the walk is
    // over; the parameter lists whose definitions were met out of text
    // order; each list's definition of a text place. Cleared when a check
    // ends.
    std::vector<TORXExprToken*> parameterDefinitions_;
    std::vector<TORXExprToken*> unorderedParameterLists_;
    std::map<std::pair<const TORXExprToken*, std::int32_t>, TORXExprToken*> markerDefinitions_;
    // Sorts the parameter lists and the definitions into text order and
    // gives them their ordinals and names.
    void NumberDynamicParameters();
    void ClearParameterWork();
    // ==== Query and statement checks ===========================================================
    // (orxexpr_validater_query.cpp, orxexpr_validater_stmt.cpp)
public:
    // The targets of SET and FETCH: kinds, INPUT parameters, trigger rows, arrays.
    void CheckAssignmentTarget(TORXExprToken* target, TORXExprToken* value);

private:
    struct TSelectSummary {
        bool HasAggregate = false;
        bool HasColumn = false;
        TORXExprToken* ColumnItem = nullptr;  // the last visible item with a column
        std::int32_t VisibleCount = 0;
    };
    static TSelectSummary SummarizeSelectList(const TORXExprToken* query);
    // Query steps.
    void CheckSourceNames(TORXExprToken* from);
    void PlaceJoins(TORXExprToken* query);
    void TurnRightJoins(TORXExprToken* query);
    void SinkIntoOptionalGroup(const TORXExprToken* query, TORXExprToken* entry);
    // Moves condition, a condition of the join of joined (or, of a
    // conjunction, its parts), onto the inner join of the member of group it
    // reads that is joined last, when that is joined after joined; true when
    // the whole moved.
    bool SinkGroupCondition(const TORXExprToken* query, const std::vector<TORXExprToken*>& group,
                            TORXExprToken* condition, const TORXExprToken* joined);
    void ResolveMultipleJoins(TORXExprToken* query);
    void ApplyInlineLength(TORXExprToken* expression);
    void FinishSelectItem(TORXExprToken* query, TORXExprToken* item);
    bool MoveToSource(TORXExprToken* query, TORXExprToken* condition, const TORXExprToken* entry);
    // The query's WHERE clause, created (at position's place) when missing.
    TORXExprToken* WhereClause(TORXExprToken* query, const TORXExprToken* position);
    void PushDownWhere(TORXExprToken* query);
    bool TryMoveCondition(TORXExprToken* query, TORXExprToken* condition);
    static bool SettleSplit(TORXExprToken* node, bool leftMoved, bool rightMoved);
    void PushDownOn(TORXExprToken* query);
    bool TryMoveJoinCondition(TORXExprToken* query, TORXExprToken* source, bool underOr,
                              TORXExprToken* condition, const TORXExprToken* entry);
    void OrderSetOperand(TORXExprToken* query);
    void BindSortCollation(TORXExprToken* sortItem);
    void RegisterSortItem(TORXExprToken* query, TORXExprToken* sortItem);
    void CheckGroupBy(TORXExprToken* query);
    void CheckHaving(TORXExprToken* query);
    void AddInOrdering(TORXExprToken* query);
    void CheckOrderBy(TORXExprToken* query);
    // Statement steps.
    void RegisterAdministrativeChecks();
    void CheckBackupOptions(TORXExprToken* node);
    void CheckMigrateOptions(TORXExprToken* node);
    void CheckSessionValue(TORXExprToken* node);
    void CheckTransferOptions(TORXExprToken* node);
    void CheckTableDefinition(TORXExprToken* definition);
    void CheckColumnDefinition(TORXExprToken* column);
    void CheckErrorClause(TORXExprToken* clause);
    // A clause value that must be a constant of a kind of type.
    void CheckConstantClause(TORXExprToken* node, void (TORXExprValidater::*check)(TORXExprToken*));
    // ==== end of query and statement checks ====================================================
};

}  // namespace halvo
