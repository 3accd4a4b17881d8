// What the storage layer asks of the session's expression evaluator, and the
// evaluation context that the schema-object managers install on it.
//
// The evaluator belongs to the local session (one per session, shared by
// every manager of the session); the local evaluator of the execution layer
// implements TORXStorageEvaluator (TORXLocalExprEvaluator, which also runs
// the routine bodies). The storage tests use a fake whose
// trigger bodies are scripted actions.
//
// A context is owned by the object that installs it (a schema-object
// manager, later triggers, jobs, filters and statements). Install hands back
// the context it replaced; the owner restores that one when its work ends,
// whatever happened, so contexts nest like the calls that install them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace halvo {

class TORXCompiledExpr;
class TORXConfigObject;
class TORXDatabaseServices;
class TORXExprToken;
class TORXRowValues;
class TORXTrigger;
class TORXValue;
class TORXValues;
class EORXException;

// The state of one evaluation owner. The evaluator reads the database, the
// current table, the operation (the OPERATION function), the last error
// (ERRORCODE, ERRORMSG) and the loading-updates flag (LOADINGUPDATES), and
// sets the retry and aborted flags when a body executes RETRY or ABORT. The
// last error is kept by value: the exception it came from is gone once the
// handler that caught it ends.
//
// The execution layer adds what its statements, queries and filters bring:
// the database names are resolved in, the progress, message and step hooks,
// the stop request, and the rows that column references, select-item
// references and aggregates read. A context is copied whole when a trigger
// run saves and restores it, so every field is a plain value or a pointer
// that the context does not own.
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

    // The database that names are resolved in and that database statements
    // act on: the owner's database, except after USE.
    TORXDatabaseServices* CurrentDatabase = nullptr;
    // Progress in percent; the callee clears the flag when the work must not
    // continue.
    std::function<void(std::int32_t percent, bool& proceed)> OnProgress;
    // A status message; the evaluator always passes true.
    std::function<void(const std::string& text, bool flag)> OnStatusMessage;
    std::function<void(const std::string& text)> OnLogMessage;
    // The step hook of the script debugger and of error reporting: the
    // statement about to run, and the error it raised (none before it runs).
    std::function<void(TORXExprToken* statement, const EORXException* error)> OnStatement;
    // 0 while running; kStopRequested asks statement runners to stop after
    // the statement they run.
    static constexpr std::uint8_t kStopRequested = 3;
    std::uint8_t ExecutionState = 0;
    // The row that plain column references read while it is set (a table
    // manager checking or computing a row, a filter testing one).
    TORXRowValues* RowValues = nullptr;
    // The result row being computed; item 0 is its row id, so select item n
    // is at n + 1.
    TORXValues* SelectValues = nullptr;
    // The group of a grouped build that the row being built belongs to (the
    // bytes of its "__GroupBy" key): while Grouped is set, aggregates with
    // DISTINCT keep one set of seen values per group.
    bool Grouped = false;
    std::string GroupKey;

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
    // Both the owner's database and the one names are resolved in.
    void SetDatabase(TORXDatabaseServices* value) {
        database = value;
        CurrentDatabase = value;
    }
    void SetCurrentDatabase(TORXDatabaseServices* value) { CurrentDatabase = value; }
    // Closes the database chosen by USE (without force) when it is not the
    // owner's, and goes back to the owner's.
    void ResetCurrentDatabase();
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
    // Evaluates the token with the values as the current row, leaving the
    // result in the token's Value (a computed column's expression); the
    // evaluator's previous current row is back afterwards, also when the
    // evaluation raises.
    virtual void EvaluateWithRow(TORXExprToken& token, TORXRowValues& row) = 0;
    // Binds the trigger's OldRow and NewRow references to the rows (a missing
    // row leaves its references unbound) for one firing; Unbind releases them.
    virtual void BindTriggerRows(TORXTrigger& trigger, TORXRowValues* oldRow, TORXRowValues* newRow) = 0;
    virtual void UnbindTriggerRows(TORXTrigger& trigger) = 0;
    // Runs the trigger's body with its leave, retry and abort states cleared;
    // RETRY and ABORT set the installed context's flags.
    virtual void RunTriggerBody(TORXTrigger& trigger) = 0;
};

}  // namespace halvo
