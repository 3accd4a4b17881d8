// The local evaluator: the expression evaluator of a local or server-side
// session. It extends the base evaluator with what needs a database: the
// value factory that gives name-binding nodes their runtime values
// (orxlocal_values.h), the owning value stack behind declarations and
// routine activations, the installed evaluation context, and the copying of
// arguments into and out of routine parameters.
//
// One evaluator serves a whole session on the session's thread. Everything
// that evaluates (schema object managers, triggers, constraints, filters,
// queries, statements, procedures, jobs, scripts) brings its own
// TORXEvaluatorContext and brackets its work with ExchangeContext and
// RestoreContext (the latter in a scope guard, so the caller's context is
// back when an exception leaves).
//
// The evaluator is also the storage layer's evaluator: table managers
// install their contexts through it, prepare and release their stored
// expressions (DEFAULT, generated, computed, CHECK, trigger conditions) and
// evaluate them against a row.
//
// Ownership: the evaluator owns its value stack; contexts belong to their
// owners. Node values belong to the nodes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orxeval.h"
#include "orxstorage_eval.h"
#include "orxlocal_values.h"

namespace halvo {

class TORXCursor;
class TORXStatementHandlers;
class TORXTableDefinition;

class TORXLocalExprEvaluator : public TORXExprEvaluator, public TORXStorageEvaluator {
public:
    // Makes the value object of a node of one kind.
    using TValueFactory = std::unique_ptr<TORXValue> (*)(TORXLocalExprEvaluator& evaluator,
                                                         TORXExprToken* node);

    explicit TORXLocalExprEvaluator(bool standardNullBehavior);
    ~TORXLocalExprEvaluator() override;

    // ---- the value factory ------------------------------------------------
    // A node that already has a value keeps it; otherwise its kind's entry
    // makes the value (the base evaluator's for kinds without one).
    void PrepareTokenValue(TORXExprToken* node) override;
    // Dynamic parameter references, routine calls and sub-queries (outside
    // a FROM source) get their values while the tree is prepared.
    void PrepareTokenHook(TORXExprToken* node) override;
    // The entry of a node kind; function calls choose by function id.
    void SetValueFactory(std::uint8_t kind, TValueFactory factory);
    // A FROM source's cursor value opens (or refreshes and restarts) its
    // cursor.
    void OpenTableValue(TORXExprToken* node) override;
    // A stored function call: its arguments, then its routine value runs.
    void EvaluateRoutineCall(TORXExprToken* node) override;
    TValueFactory ValueFactory(std::uint8_t kind) const { return factories_[kind]; }

    // ---- contexts ---------------------------------------------------------
    TORXEvaluatorContext* Context() const { return context_; }
    // Installs the context and returns the one it replaces.
    TORXEvaluatorContext* ExchangeContext(TORXEvaluatorContext* context);
    void RestoreContext(TORXEvaluatorContext* context) override { context_ = context; }
    // Calls the context's step hook when a context is installed and the hook
    // is set.
    void NotifyStatement(TORXExprToken* statement, const EORXException* error);

    // ---- result rows being built ------------------------------------------
    // The result row a query's build computes, named while the build runs
    // (EnterResultRow ... LeaveResultRow, nested builds of sub-queries on
    // top): a sub-query evaluated for a row of an enclosing query reads
    // that query's select items (a group's key or aggregate) from it.
    void EnterResultRow(const TORXExprToken* query, TORXValues* row) { resultRows_.push_back({query, row}); }
    void LeaveResultRow() {
        if (!resultRows_.empty()) resultRows_.pop_back();
    }
    // The row of the innermost build of the query; none when it is not
    // being built.
    TORXValues* ResultRowOf(const TORXExprToken* query) const {
        for (auto it = resultRows_.rbegin(); it != resultRows_.rend(); ++it)
            if (it->Query == query) return it->Row;
        return nullptr;
    }

    // ---- the value stack --------------------------------------------------
    // Puts the node's value (possibly none) aside; the node has none after.
    void PushValue(TORXExprToken* node);
    // Frees the node's value and gives it back the last value put aside;
    // nothing when the stack is empty.
    void PopValue(TORXExprToken* node);
    std::int32_t StackDepth() const { return stack_.GetCount(); }

    // ---- routine calls ----------------------------------------------------
    // Evaluates every argument of a routine or statement call in order.
    void EvaluateArguments(TORXExprToken* call);
    // Parameter i takes argument i: missing arguments make it NULL; IN and
    // INOUT parameters without a type first take the argument's; OUT and
    // RESULT parameters are left alone.
    void CopyArgumentsIn(TORXExprToken* call, TORXValues& parameters);
    // OUT, INOUT and RESULT parameters are assigned back into their
    // arguments, up to the last argument.
    void CopyArgumentsOut(TORXExprToken* call, TORXValues& parameters);

    // The table a CONTAINS column belongs to: the context's current table
    // for a column without a bound source, else the table or view its
    // source names in the current database's catalog.
    TORXTableDefinition* FindContainsTable(const TORXExprToken* column);

    // ---- the storage layer's evaluator --------------------------------------
    TORXEvaluatorContext* InstallContext(TORXEvaluatorContext& context) override {
        return ExchangeContext(&context);
    }
    void PrepareExpression(TORXCompiledExpr& expression) override;
    void ReleaseExpression(TORXCompiledExpr& expression) override;
    // The installed context's RowValues is the row during the evaluation
    // (a context of the call's own when none is installed) and is back as
    // it was afterwards, also when the evaluation raises.
    const TORXValue& Evaluate(TORXCompiledExpr& expression, TORXRowValues* currentRow) override;
    void EvaluateWithRow(TORXExprToken& token, TORXRowValues& row) override;
    // OldRow and NewRow of the trigger's body get fresh row values for one
    // firing (the previous ones put aside, so a trigger fired from its own
    // body keeps its rows); a missing row reads as the row error.
    void BindTriggerRows(TORXTrigger& trigger, TORXRowValues* oldRow, TORXRowValues* newRow) override;
    void UnbindTriggerRows(TORXTrigger& trigger) override;
    // The trigger's body through RunRoutineBody under the installed context.
    void RunTriggerBody(TORXTrigger& trigger) override;

    // ---- statements (orxhandlers.cpp) --------------------------------------
    TORXStatementHandlers& StatementHandlers() { return *handlers_; }
    // Runs the handler of the statement's id and gives its signal: no step
    // hook, no exception handling (a prepared SQL statement).
    TORXExprToken* DispatchStatement(TORXExprToken* statement);
    // The form used inside bodies: the step hook sees the statement (for
    // CASE, IF and WHILE only their conditions and inner statements); a stop
    // request skips it; an engine error raised by it goes to the hook again
    // and propagates unchanged.
    TORXExprToken* RunStatement(TORXExprToken* statement);
    // A condition of CASE, IF, REPEAT or WHILE under the step hook; left
    // unevaluated when a stop is requested.
    void EvaluateWithHook(TORXExprToken* expression);
    // Nested routine activations (CALL, stored functions, EXECUTE
    // IMMEDIATE); see TORXRoutineActivation.
    std::int32_t& RoutineDepth() { return routineDepth_; }

    // ---- routine bodies (orxprocedural.cpp) --------------------------------
    // Runs a routine's body (procedure, function, trigger, job, script) with
    // the installed context's abort, retry and stop states cleared; the
    // database a USE made current is closed again however the body ends.
    void RunRoutineBody(TORXExprToken* routine);
    // A block: its declarations, statements, RETURN, and FINALLY or
    // EXCEPTION part; gives the signal that leaves it.
    TORXExprToken* RunBlock(TORXExprToken* block);
    // The statements of a list in order; reraise is set when a bare RAISE
    // travels out of it.
    TORXExprToken* RunStatementList(TORXExprToken* list, bool& reraise);
    void DeclareAll(TORXExprToken* declarations);
    void UndeclareAll(TORXExprToken* declarations);
    // The result set a WITH RETURN cursor handed to its node: with keep it
    // is detached and given to the caller, else freed (none given). A
    // detached cursor reads through the statement that stays on the node:
    // the caller frees it before the routine runs again or is freed.
    std::unique_ptr<TORXCursor> TakeResultCursor(TORXExprToken* result, bool keep);

    // ---- aggregates -------------------------------------------------------
    // One accumulation step per row (orxlocal_aggregates.cpp).
    void AggregateCount(TORXExprToken* node) override;
    void AggregateList(TORXExprToken* node) override;
    void AggregateMax(TORXExprToken* node) override;
    void AggregateMin(TORXExprToken* node) override;
    void AggregateSum(TORXExprToken* node) override;
    void AggregateSumOfSquares(TORXExprToken* node) override;
    // Frees the distinct sets of every aggregate of the tree (a build ends).
    void ClearDistinctSets(TORXExprToken* root);

    // ---- sub-queries, CONTAINS and the session functions ---------------------
    // (orxlocal_subquery.cpp)
    void EvaluateSubquery(TORXExprToken* node) override;
    void EvaluateInSubquery(TORXExprToken* left, std::int32_t compareLength, TORXExprToken* predicate,
                            TORXExprToken* subquery) override;
    void EvaluateExists(TORXExprToken* argument, TORXExprToken* node) override;
    void EvaluateContains(TORXExprToken* left, TORXExprToken* right, TORXExprToken* predicate) override;
    void FunctionErrorInfo(TORXExprToken* node) override;
    void FunctionAborted(TORXExprToken* node) override;
    void EvaluateCursorFunction(TORXExprToken* node) override;
    void EvaluateStatementFunction(TORXExprToken* node) override;
    void FunctionCardinality(TORXExprToken* node) override;
    void FunctionCurrentComputer(TORXExprToken* node) override;
    void FunctionCurrentDatabase(TORXExprToken* node) override;
    void FunctionCurrentUser(TORXExprToken* node) override;
    void FunctionCurrentVersion(TORXExprToken* node) override;
    void FunctionInTransaction(TORXExprToken* node) override;
    void FunctionLoadingUpdates(TORXExprToken* node) override;
    void FunctionOperation(TORXExprToken* node) override;
    // The database the installed context resolves names in; none without.
    TORXDatabaseServices* ContextDatabase() const;

    // The raw value factories of this evaluator's own kinds.
    static std::unique_ptr<TORXValue> MissingValueClass(TORXLocalExprEvaluator&, TORXExprToken* node);

private:
    const TORXValue* AggregateArgument(TORXExprToken* node);
    void AccumulateExtreme(TORXExprToken* node, int sign);
    void FillValueFactories();
    // The node evaluated with the row (or none) as the context's RowValues.
    void EvaluateAgainst(TORXExprToken& node, TORXRowValues* row);

    std::array<TValueFactory, 256> factories_{};
    TORXValues stack_;
    TORXEvaluatorContext* context_ = nullptr;
    struct TResultRow {
        const TORXExprToken* Query;
        TORXValues* Row;
    };
    std::vector<TResultRow> resultRows_;
    std::unique_ptr<TORXStatementHandlers> handlers_;
    std::int32_t routineDepth_ = 0;
};

// Installs a context for a scope and restores the previous one when the
// scope ends, also by an exception.
class TORXContextGuard {
public:
    TORXContextGuard(TORXLocalExprEvaluator& evaluator, TORXEvaluatorContext* context)
        : evaluator_(evaluator), previous_(evaluator.ExchangeContext(context)) {}
    ~TORXContextGuard() { evaluator_.RestoreContext(previous_); }
    TORXContextGuard(const TORXContextGuard&) = delete;
    TORXContextGuard& operator=(const TORXContextGuard&) = delete;

private:
    TORXLocalExprEvaluator& evaluator_;
    TORXEvaluatorContext* previous_;
};

}  // namespace halvo
