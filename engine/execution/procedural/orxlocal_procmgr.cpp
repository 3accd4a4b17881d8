// The prepared stored procedure of a local session.
#include "orxlocal_procmgr.h"

#include <chrono>
#include <optional>
#include <vector>

#include "orxconfig_routine.h"
#include "orxcursor.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxexecmgr.h"
#include "orxexpr.h"
#include "orxhandlers.h"
#include "orxlocal_eval.h"
#include "orxlocal_values.h"
#include "orxconsts.h"
#include "orxschemamgr.h"
#include "orxsessionservices.h"

namespace halvo {

namespace {

// Positions in a routine node.
constexpr std::int32_t kRoutineParameters = 0;
// A position past the end is possible: ResultNode checks the count before it reads this item.
constexpr std::int32_t kRoutineResult = 2;

// Gives the session's user back when the scope ends.
class TUserGuard {
public:
    // The push is the last step of construction, so a push that throws is not followed by a pop.
    TUserGuard(TORXSessionServices& session, TORXUser* user) : session_(session) { session.PushCurrentUser(user); }
    ~TUserGuard() { session_.PopCurrentUser(); }
    TUserGuard(const TUserGuard&) = delete;
    TUserGuard& operator=(const TUserGuard&) = delete;

private:
    TORXSessionServices& session_;
};

}  // namespace

// The callbacks are bound to the context before any work can install it. Create waits for this
// constructor's body, where virtual calls already reach this class's overrides.
TORXLocalProcedureManager::TORXLocalProcedureManager(TORXDatabaseServices& database, TORXLocalExprEvaluator& evaluator)
    : database_(database), evaluator_(evaluator) {
    context_.SetDatabase(&database);
    BindSessionCallbacks(context_, database.Session());
    Create();
}

// Errors are logged and stopped here because an exception leaving a destructor would end the
// process.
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

// The listed pointers lead into the routine's nodes, so they are dropped before the manager goes
// back. Clearing the member before the close keeps a throwing close from being repeated by the
// next Release.
void TORXLocalProcedureManager::Release() {
    Params().ClearValues();
    if (routineManager_ == nullptr) return;
    TORXSchemaObjectManager* manager = routineManager_;
    routineManager_ = nullptr;
    database_.CloseRoutineManager(*manager);
}

// Call only while prepared; RoutineNode makes that test itself.
TORXRoutine& TORXLocalProcedureManager::Routine() const {
    return static_cast<TORXRoutine&>(routineManager_->Object());
}

TORXExprToken* TORXLocalProcedureManager::RoutineNode() const {
    return routineManager_ != nullptr ? Routine().Body().Root() : nullptr;
}

// Parameter declarations are evaluated under this manager's own context, which is why the guard
// surrounds the rebuild. When it fails, the catch closes the newly opened manager, so Prepared()
// is false afterwards.
void TORXLocalProcedureManager::Prepare(const std::string& procedureName) {
    Release();
    routineManager_ = &database_.OpenRoutineManager(procedureName);
    try {
        TORXContextGuard guard(evaluator_, &context_);
        RebuildParams(true);
    } catch (...) {
        Release();
        throw;
    }
}

// Gives none in three cases: nothing is prepared, the node has no item 2, or that item is null or
// empty. A node with two items has positions 0 and 1 only and so has no result.
TORXExprToken* TORXLocalProcedureManager::ResultNode() const {
    TORXExprToken* routine = RoutineNode();
    if (routine == nullptr || routine->Count() <= kRoutineResult) return nullptr;
    TORXExprToken* result = routine->Item(kRoutineResult);
    return result != nullptr && result->Count() > 0 ? result->Item(0) : nullptr;
}

// Lists the values the declarations hold at this moment, so it must run again whenever a
// declaration's value is pushed or popped. With evaluate false the declarations are not evaluated,
// which keeps values a CALL has already set up.
void TORXLocalProcedureManager::RebuildParams(bool evaluate) {
    Params().ClearValues();
    TORXExprToken* routine = RoutineNode();
    if (routine == nullptr) return;
    const auto add = [this, evaluate](TORXExprToken* declaration) {
        if (declaration == nullptr) return;
        evaluator_.PrepareTokenValue(declaration);
        if (evaluate) evaluator_.EvaluateNode(declaration);
        Params().AddValue(declaration->Value.get());
    };
    if (TORXExprToken* parameters = routine->Item(kRoutineParameters))
        for (std::int32_t i = 0; i < parameters->Count(); ++i) add(parameters->Item(i));
    add(ResultNode());
}

// The status texts name the kind of compiled object, as a procedure
// routine's object type name does.
constexpr const char* kProcedureTypeName = "procedure";

// Runs the body between a start report (0) and an end report (2 for success, 1 for failure). For a
// CALL the reports, the progress operation and the activation are left out, but the switch of
// user, the context and the logging of errors stay.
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
        if (!CalledFromSql) session.ReportExecutionStatus(0, kProcedureTypeName, 0, false, 0, false);
        std::unique_ptr<TORXCursor> cursor;
        {
            // Declared first in the block, so it is destroyed last, after the context, the user
            // and the activation have been given back.
            std::optional<TORXProgressOperation> progress;
            if (!CalledFromSql) progress.emplace(session);
            TORXRoutine& routine = Routine();
            TORXExprToken* node = RoutineNode();
            // A CALL counts its own activation; a client's run counts here.
            std::optional<TORXRoutineActivation> activation;
            if (!CalledFromSql)
                activation.emplace(evaluator_, routine.Name(), node != nullptr ? node->Line : 0,
                                   node != nullptr ? node->Column : 0);
            TUserGuard user(session, session.SystemUser());
            TORXContextGuard guard(evaluator_, &context_);
            if (routine.Implementation() == riExternal)
                routine.CallExternal(Params());
            else
                cursor = evaluator_.StatementHandlers().RunRoutine(*node, KeepResult);
            // Reached only when the run succeeded; after an exception only the destructor of the
            // progress operation runs.
            if (progress) progress->End();
        }
        // Taken after the block, so the time includes giving back the user and the context.
        executionTime_ = elapsed();
        if (!CalledFromSql) session.ReportExecutionStatus(2, kProcedureTypeName, 0, false, executionTime_, true);
        return cursor.release();
    } catch (const std::exception& error) {
        executionTime_ = elapsed();
        if (!CalledFromSql) session.ReportExecutionStatus(1, kProcedureTypeName, 0, false, executionTime_, true);
        session.LogException(error, rqc::ExecuteProcedure);
        throw;
    }
}

}  // namespace halvo

namespace halvo {

// ---- the CALL value ------------------------------------------------------------------------------

TORXRoutineValue::TORXRoutineValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* call)
    : evaluator_(evaluator), call_(call) {
    // The value takes its type from the call token and stays NULL until an execution assigns a
    // result.
    SetDataType(call->DataType);
    SetSubType(call->SubType);
    SetScale(call->Scale);
    SetCollation(call->Collation);
    SetNull(true);
}

TORXRoutineValue::~TORXRoutineValue() {
    try {
        Release();
    } catch (...) {
        // The procedure manager logged it; a value being freed cannot fail.
    }
}

std::unique_ptr<TORXValue> TORXRoutineValue::Make(TORXLocalExprEvaluator& evaluator, TORXExprToken* call) {
    return std::make_unique<TORXRoutineValue>(evaluator, call);
}

// Chooses the position used in error texts: the CALL statement when the call is one, otherwise the
// call token itself, as in a call inside an expression.
const TORXExprToken* TORXRoutineValue::Where() const {
    TORXExprToken* statement = call_->Parent();
    return statement != nullptr && statement->Kind == tkProceduralStatement && statement->Code == psCall ? statement
                                                                                                        : call_;
}

// The procedure goes first because its manager closes the routine through the database, which must
// still be open. The Close here matches the Open in Prepare, and the cleared member keeps it from
// happening twice.
void TORXRoutineValue::Release() {
    procedure_.reset();
    if (database_ != nullptr) {
        TORXDatabaseServices* database = database_;
        database_ = nullptr;
        database->Close(false);
    }
}

void TORXRoutineValue::Prepare(const std::string& name) {
    Release();
    TORXEvaluatorContext* context = evaluator_.Context();
    // A statement's context names its database; a body's names the one USE
    // made current.
    TORXDatabaseServices* database =
        context == nullptr ? nullptr : (context->CurrentDatabase != nullptr ? context->CurrentDatabase : context->database);
    if (database == nullptr) RaiseEngineError(errc::DoesNotExist, "The procedure " + name + " does not exist");
    // The database is remembered only once Open has succeeded, and before the procedure is
    // prepared, so Release closes it even when that preparation fails.
    database->Open();
    database_ = database;
    auto procedure = std::make_unique<TORXLocalProcedureManager>(*database, evaluator_);
    procedure->CalledFromSql = true;
    procedure->KeepResult = true;
    procedure->Prepare(name);
    // Stored only after the preparation succeeded, so a set procedure_ is a prepared one.
    procedure_ = std::move(procedure);
}

void TORXRoutineValue::RaiseUnprepared(const std::string& callingRoutine) const {
    throw EORXException(errc::Routine,
                        RoutineErrorText(callingRoutine, Where()->Line, Where()->Column,
                                         "An attempt was made to execute the unprepared procedure " + call_->Name));
}

// Call only from inside a catch block: the bare throw needs an exception being handled. A nesting
// error passes unchanged. Others get this call's position and routine name around their text, once
// per call level, so an error two calls deep is wrapped twice. An engine error keeps its code;
// other standard exceptions become routine errors.
void TORXRoutineValue::Rethrow(const std::string& callingRoutine) const {
    try {
        throw;
    } catch (const EORXRoutineNesting&) {
        throw;
    } catch (const EORXException& error) {
        throw EORXException(error.ErrorCode(),
                            RoutineErrorText(callingRoutine, Where()->Line, Where()->Column, error.ErrorMessage()));
    } catch (const std::exception& error) {
        throw EORXException(errc::Routine, RoutineErrorText(callingRoutine, Where()->Line, Where()->Column, error.what()));
    }
}

void TORXRoutineValue::Execute(const std::string& callingRoutine) {
    TORXRoutineActivation activation(evaluator_, callingRoutine, Where()->Line, Where()->Column);
    try {
        // Prepared on the first run of this node; a recursive run finds the procedure in place and
        // uses it again.
        if (!procedure_) Prepare(call_->Name);
    } catch (...) {
        Rethrow(callingRoutine);
    }
    if (!procedure_ || !procedure_->Prepared()) RaiseUnprepared(callingRoutine);
    // The procedure is held only while a call of this node runs: a routine
    // that calls itself would otherwise keep its own manager open.
    ++active_;
    // Counts the runs of this node that are under way. When a routine reaches the same CALL again,
    // the count goes from 1 to 2; the inner run ends at 1 and keeps the procedure, and the outer
    // one ends at 0 and releases it. It is declared before the work below so that its destructor
    // runs after the values are restored.
    struct TActive {
        TORXRoutineValue& value;
        ~TActive() {
            if (--value.active_ == 0) value.Release();
        }
    } active{*this};
    TORXLocalProcedureManager& procedure = *procedure_;
    TORXExprToken* routine = procedure.RoutineNode();
    TORXExprToken* parameters = routine->Item(kRoutineParameters);
    std::vector<TORXExprToken*> pushed;
    // Pops in the reverse order of the pushes, then lists the parameters again, because the list
    // would otherwise still point at the values of the call that just ended.
    const auto restore = [&] {
        for (auto it = pushed.rbegin(); it != pushed.rend(); ++it) evaluator_.PopValue(*it);
        pushed.clear();
        procedure.RebuildParams(false);
    };
    try {
        const std::int32_t count = parameters != nullptr ? parameters->Count() : 0;
        for (std::int32_t i = 0; i < count; ++i) {
            TORXExprToken* declaration = parameters->Item(i);
            TORXExprToken* argument = i < call_->Count() ? call_->Item(i) : nullptr;
            // An in-out parameter gets no pushed value for this call, so it keeps the one its
            // declaration already holds.
            if (declaration->Code == clInOutParameter) continue;
            // A recursive call can pass a parameter on as its own argument. Pushing a fresh value
            // would hide the very value the argument is to read.
            if (argument != nullptr && argument->Kind == tkParameterReference && argument->Binding == declaration)
                continue;
            evaluator_.PushValue(declaration);
            // Recorded before the declaration is evaluated, so a failure there still pops this
            // value.
            pushed.push_back(declaration);
            evaluator_.PrepareTokenValue(declaration);
            evaluator_.EvaluateNode(declaration);
        }
        if (TORXExprToken* result = procedure.ResultNode()) {
            evaluator_.PrepareTokenValue(result);
            evaluator_.EvaluateNode(result);
            // Clears what an earlier call left, so a body that sets no result returns NULL.
            result->Value->SetNull(true);
        }
        // The pushes changed which values the declarations hold, so the list is built again before
        // the arguments are copied into it.
        procedure.RebuildParams(false);
        evaluator_.CopyArgumentsIn(call_, procedure.Params());
        // The arguments are copied in and out under the caller's context and user; the procedure's
        // own are in force only inside this Execute. The pointer owns any cursor returned and
        // frees it at the end of the try block.
        std::unique_ptr<TORXCursor> cursor(procedure.Execute());
        // Must come before restore, which pops the values that hold the outputs.
        evaluator_.CopyArgumentsOut(call_, procedure.Params());
        if (TORXExprToken* result = procedure.ResultNode())
            Assign(*result->Value);
        else
            SetNull(true);
    } catch (...) {
        // The caller's values are back before the error travels on. The exception is still being
        // handled here, as Rethrow requires.
        restore();
        Rethrow(callingRoutine);
    }
    // Stands outside the try, so an error raised while restoring does not start a second restore.
    restore();
}

}  // namespace halvo
