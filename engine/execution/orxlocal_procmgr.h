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
    // value's): a CALL gives its parameters fresh values for re-entrance.
    void RebuildParams();

private:
    void Release();

    TORXDatabaseServices& database_;
    TORXLocalExprEvaluator& evaluator_;
    TORXSchemaObjectManager* routineManager_ = nullptr;
    TORXEvaluatorContext context_;
    std::int32_t executionTime_ = 0;
};

}  // namespace halvo
