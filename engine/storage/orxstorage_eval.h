// What the storage layer asks of the session's expression evaluator, and the
// evaluation context that the schema-object managers install on it.
//
// The evaluator belongs to the local session (one per session, shared by
// every manager of the session); the local evaluator of the execution layer
// implements TORXStorageEvaluator (Local engine 2 and 7: the local
// evaluator and its routine bodies). The storage tests use a fake whose
// trigger bodies are scripted actions.
//
// A context is owned by the object that installs it (a schema-object
// manager, later triggers, jobs, filters and statements). Install hands back
// the context it replaced; the owner restores that one when its work ends,
// whatever happened, so contexts nest like the calls that install them.
#pragma once

#include <cstdint>
#include <string>

namespace halvo {

class TORXCompiledExpr;
class TORXConfigObject;
class TORXDatabaseServices;
class TORXExprToken;
class TORXRowValues;
class TORXTrigger;
class TORXValue;

// The state of one evaluation owner. The evaluator reads the database, the
// current table, the operation (the OPERATION function), the last error
// (ERRORCODE, ERRORMSG) and the loading-updates flag (LOADINGUPDATES), and
// sets the retry and aborted flags when a body executes RETRY or ABORT. The
// last error is kept by value: the exception it came from is gone once the
// handler that caught it ends.
struct TORXEvaluatorContext {
    TORXDatabaseServices* database = nullptr;
    // The table or view whose manager owns the context; none elsewhere.
    TORXConfigObject* currentTable = nullptr;
    // "Insert", "Update" or "Delete"; empty outside a trigger.
    std::string operation;
    bool hasError = false;
    std::int32_t errorCode = 0;
    std::string errorMessage;
    bool retry = false;
    bool aborted = false;
    bool loadingUpdates = false;

    void SetError(std::int32_t code, const std::string& message) {
        hasError = true;
        errorCode = code;
        errorMessage = message;
    }
    void ClearError() {
        hasError = false;
        errorCode = 0;
        errorMessage.clear();
    }
};

class TORXStorageEvaluator {
public:
    virtual ~TORXStorageEvaluator() = default;

    // Makes the context the evaluator's current one and gives back the one
    // it replaced (none at the outermost level).
    virtual TORXEvaluatorContext* InstallContext(TORXEvaluatorContext& context) = 0;
    virtual void RestoreContext(TORXEvaluatorContext* previous) = 0;
    // Readies an expression for evaluation under the installed context (binds
    // its functions and procedures); Release undoes that.
    virtual void PrepareExpression(TORXCompiledExpr& expression) = 0;
    virtual void ReleaseExpression(TORXCompiledExpr& expression) = 0;
    // Evaluates an expression with a current row (none allowed) and gives its
    // value, valid until the next evaluation.
    virtual const TORXValue& Evaluate(TORXCompiledExpr& expression, TORXRowValues* currentRow) = 0;
    // Evaluates a computed column's expression against its row and leaves
    // the result in the node's value.
    virtual void EvaluateComputed(TORXExprToken& node, TORXRowValues& row) = 0;
    // Binds the trigger's OldRow and NewRow references to the rows (a missing
    // row leaves its references unbound) for one firing; Unbind releases them.
    virtual void BindTriggerRows(TORXTrigger& trigger, TORXRowValues* oldRow, TORXRowValues* newRow) = 0;
    virtual void UnbindTriggerRows(TORXTrigger& trigger) = 0;
    // Runs the trigger's body with its leave, retry and abort states cleared;
    // RETRY and ABORT set the installed context's flags.
    virtual void RunTriggerBody(TORXTrigger& trigger) = 0;
};

}  // namespace halvo
