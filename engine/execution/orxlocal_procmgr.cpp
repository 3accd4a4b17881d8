// The prepared stored procedure of a local session.
#include "orxlocal_procmgr.h"

#include <chrono>

#include "orxconfig_routine.h"
#include "orxcursor.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxhandlers.h"
#include "orxlocal_eval.h"
#include "orxschemamgr.h"
#include "orxsessionservices.h"

namespace halvo {

namespace {

// Positions in a routine node.
constexpr std::int32_t kRoutineParameters = 0;
// RebuildParams tests Count() > 2 before it reads this position, so a routine node with only two
// items counts as one without a result.
constexpr std::int32_t kRoutineResult = 2;

// Gives the session's user back when the scope ends.
class TUserGuard {
public:
    // When the push throws, the guard was never constructed and its destructor does not run, so
    // there is no pop without a matching push.
    TUserGuard(TORXSessionServices& session, TORXUser* user) : session_(session) { session.PushCurrentUser(user); }
    ~TUserGuard() { session_.PopCurrentUser(); }
    TUserGuard(const TUserGuard&) = delete;
    TUserGuard& operator=(const TUserGuard&) = delete;

private:
    TORXSessionServices& session_;
};

}  // namespace

// Create runs here and not in a base constructor because a virtual call made there would not reach
// this class's overrides, such as CreateParams.
TORXLocalProcedureManager::TORXLocalProcedureManager(TORXDatabaseServices& database, TORXLocalExprEvaluator& evaluator)
    : database_(database), evaluator_(evaluator) {
    context_.SetDatabase(&database);
    Create();
}

// An exception that leaves a destructor ends the process, so a failure to close the routine is
// logged instead.
TORXLocalProcedureManager::~TORXLocalProcedureManager() {
    try {
        Release();
    } catch (const std::exception& error) {
        database_.Session().LogException(error, rqc::FreeProcedure);
    }
}

std::unique_ptr<TORXParamValues> TORXLocalProcedureManager::CreateParams() {
    return std::make_unique<TORXReferencedParamValues>();
}

// The parameter list is emptied first because it points at values held by the routine's nodes. The
// member is cleared before the close, so when closing throws, a later Release does not close the
// same manager twice.
void TORXLocalProcedureManager::Release() {
    Params().Clear();
    if (routineManager_ == nullptr) return;
    TORXSchemaObjectManager* manager = routineManager_;
    routineManager_ = nullptr;
    database_.CloseRoutineManager(*manager);
}

// Needs a prepared procedure: the manager pointer is used without a test.
TORXRoutine& TORXLocalProcedureManager::Routine() const {
    return static_cast<TORXRoutine&>(routineManager_->Object());
}

TORXExprToken* TORXLocalProcedureManager::RoutineNode() const {
    return routineManager_ != nullptr ? Routine().Body().Root() : nullptr;
}

// The old routine is given back first, so a failed Prepare leaves nothing prepared. The open
// stands outside the try because there is no manager to give back when it throws.
void TORXLocalProcedureManager::Prepare(const std::string& procedureName) {
    Release();
    routineManager_ = &database_.OpenRoutineManager(procedureName);
    try {
        TORXContextGuard guard(evaluator_, &context_);
        RebuildParams();
    } catch (...) {
        Release();
        throw;
    }
}

void TORXLocalProcedureManager::RebuildParams() {
    Params().Clear();
    TORXExprToken* routine = RoutineNode();
    if (routine == nullptr) return;
    // The value is prepared and evaluated before its pointer is listed. Parameters come first and
    // the return value last, so with two parameters the return value is at index 2.
    const auto add = [this](TORXExprToken* declaration) {
        if (declaration == nullptr) return;
        evaluator_.PrepareTokenValue(declaration);
        evaluator_.EvaluateNode(declaration);
        Params().AddValue(declaration->Value.get());
    };
    if (TORXExprToken* parameters = routine->Item(kRoutineParameters))
        for (std::int32_t i = 0; i < parameters->Count(); ++i) add(parameters->Item(i));
    if (routine->Count() > kRoutineResult && routine->Item(kRoutineResult) != nullptr &&
        routine->Item(kRoutineResult)->Count() > 0)
        add(routine->Item(kRoutineResult)->Item(0));
}

TORXCursor* TORXLocalProcedureManager::Execute() {
    TORXSessionServices& session = database_.Session();
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&start] {
        return static_cast<std::int32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    try {
        if (!Prepared())
            throw EORXException(errc::Routine, RoutineErrorText("", 0, 0, "The procedure is not prepared"));
        if (!CalledFromSql) session.ReportExecutionStatus(0, "PROCEDURE", 0, false, 0, false);
        // Declared outside the inner block so that the cursor outlives the guards: the caller's
        // user and context are back before the final status is reported.
        std::unique_ptr<TORXCursor> cursor;
        {
            TORXRoutine& routine = Routine();
            TORXExprToken* node = RoutineNode();
            TORXRoutineActivation activation(evaluator_, routine.Name(), node != nullptr ? node->Line : 0,
                                             node != nullptr ? node->Column : 0);
            TUserGuard user(session, session.SystemUser());
            TORXContextGuard guard(evaluator_, &context_);
            if (routine.Implementation() == riExternal)
                routine.CallExternal(Params());
            else
                cursor = evaluator_.StatementHandlers().RunRoutine(*node, KeepResult);
        }
        executionTime_ = elapsed();
        if (!CalledFromSql) session.ReportExecutionStatus(2, "PROCEDURE", 0, false, executionTime_, true);
        return cursor.release();
    } catch (const std::exception& error) {
        // Unwinding has already given the user and the context back here. The time is recorded for
        // a failed run as well, and the error goes on to the caller after it is logged.
        executionTime_ = elapsed();
        if (!CalledFromSql) session.ReportExecutionStatus(1, "PROCEDURE", 0, false, executionTime_, true);
        session.LogException(error, rqc::ExecuteProcedure);
        throw;
    }
}

}  // namespace halvo
