// The prepared stored procedure of a local session: a procedure of the
// database prepared once by name and executed any number of times.
//
// Prepare opens the procedure's manager through the database, under the
// session's current user: a procedure that user cannot see fails there
// with 401, before anything runs with other rights. The parameter list then
// holds the parameter declarations' own values (and the return value's):
// the caller sets inputs in them before Execute and reads outputs from them
// afterwards.
//
// Execute runs the procedure as the configuration's System user (stored
// procedures rely on those rights; the caller's user is back afterwards on
// every path): a SQL body through the evaluator's routine runner, an
// external one through its module. Everything the body runs has System's
// rights, EXECUTE IMMEDIATE included: a procedure that builds statement
// text from its arguments runs that text with System's rights, so such a
// procedure must check what it builds. With keep-result False the cursor the
// body left open in its result declaration is given to the caller, with
// True it is freed. Unless called from SQL, the session gets the
// execution-status reports. A failure is logged under "Execute Procedure"
// (261) and propagates.
//
// Ownership: the manager owns its context and its parameter list (which
// owns no values); the routine's manager belongs to the database and is
// given back when the manager is freed or prepared again. The cursor
// Execute gives belongs to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orxprocmgr.h"
#include "orxvalue.h"
#include "orxstorage_eval.h"

namespace halvo {

class TORXDatabaseServices;
class TORXExprToken;
class TORXLocalExprEvaluator;
class TORXRoutine;
class TORXSchemaObjectManager;

class TORXLocalProcedureManager : public TORXProcedureManager {
public:
    TORXLocalProcedureManager(TORXDatabaseServices& database, TORXLocalExprEvaluator& evaluator);
    // Gives the routine's manager back; a failure is logged under "Free
    // Procedure" (262).
    ~TORXLocalProcedureManager() override;

    std::unique_ptr<TORXParamValues> CreateParams() override;

    void Prepare(const std::string& procedureName);
    bool Prepared() const { return routineManager_ != nullptr; }

    std::int32_t GetExecutionTime() override { return executionTime_; }
    // The result cursor (the caller's), or none.
    TORXCursor* Execute() override;

    bool KeepResult = false;
    // Run by CALL inside SQL: no status reports.
    bool CalledFromSql = false;

    TORXRoutine& Routine() const;
    // The compiled routine node (parameters, result, body).
    TORXExprToken* RoutineNode() const;
    TORXEvaluatorContext& Context() { return context_; }
    // Lists the parameter declarations' values again (then the return
    // value's), evaluating the declarations first when asked: a CALL gives
    // its parameters fresh values for re-entrance.
    void RebuildParams(bool evaluate);
    // The return-value declaration, or none.
    TORXExprToken* ResultNode() const;

private:
    void Release();

    TORXDatabaseServices& database_;
    TORXLocalExprEvaluator& evaluator_;
    TORXSchemaObjectManager* routineManager_ = nullptr;
    TORXEvaluatorContext context_;
    std::int32_t executionTime_ = 0;
};

// The value of a CALL node: runs the procedure it names with the node's
// arguments and holds its return value (NULL for a procedure without one).
//
// The procedure is prepared when a call starts (and given back when the
// outermost call of the node ends) in the database the evaluator's
// context names. For re-entrance each parameter declaration's current value
// is put aside on the evaluator's value stack and the declaration gets a
// fresh value (except an INOUT parameter and one whose argument is that
// same parameter); the values put aside come back afterwards, also on
// failure, from the last parameter to the first. A failure keeps its code
// and reads "An error occurred with the <caller> routine at line L and
// column C (<its own message>)", the caller being the routine that
// contains the CALL (empty at top level); other failures become 901.
//
// Ownership: the value owns its procedure manager (which gives back the
// database use it took).
class TORXRoutineValue : public TORXContainedValue {
public:
    TORXRoutineValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* call);
    ~TORXRoutineValue() override;
    static std::unique_ptr<TORXValue> Make(TORXLocalExprEvaluator& evaluator, TORXExprToken* call);

    // Prepares the procedure of that name; the previous one is released.
    void Prepare(const std::string& name);
    // Runs the call with its arguments evaluated already.
    void Execute(const std::string& callingRoutine);
    TORXLocalProcedureManager* Procedure() const { return procedure_.get(); }
    [[noreturn]] void RaiseUnprepared(const std::string& callingRoutine) const;

private:
    [[noreturn]] void Rethrow(const std::string& callingRoutine) const;
    // The node whose line and column the errors name: the CALL statement.
    const TORXExprToken* Where() const;
    void Release();

    TORXLocalExprEvaluator& evaluator_;
    TORXExprToken* call_;
    TORXDatabaseServices* database_ = nullptr;
    std::unique_ptr<TORXLocalProcedureManager> procedure_;
    std::int32_t active_ = 0;  // calls of this node now running
};

}  // namespace halvo
