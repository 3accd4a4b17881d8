// Opening and closing a routine for use, and the routine manager table.
#include "orxroutinemgr.h"

#include <exception>

#include "orxconfig_root.h"
#include "orxconfig_routine.h"
#include "orxdbservices.h"
#include "orxsessionservices.h"
#include "orxstorage_eval.h"

namespace halvo {

namespace {

// The configuration's System user is the session's current user while it
// lives.
class TSystemUserScope {
public:
    TSystemUserScope(TORXSessionServices& session, TORXConfigObject& object) : session_(session) {
        // The push happens even when the object has no root, with a null user, so the pop in the
        // destructor has a matching entry on every path.
        session_.PushCurrentUser(object.Root() != nullptr ? object.Root()->SystemUser() : nullptr);
    }
    ~TSystemUserScope() { session_.PopCurrentUser(); }
    TSystemUserScope(const TSystemUserScope&) = delete;
    TSystemUserScope& operator=(const TSystemUserScope&) = delete;

private:
    TORXSessionServices& session_;
};

// Runs a step of a release; the first failure is kept, the later ones are
// dropped.
template <typename F>
void ReleaseStep(std::exception_ptr& failure, F&& step) {
    try {
        step();
    } catch (...) {
        // Keeping the exception instead of letting it out allows the steps after a failed one to
        // run; DoClose rethrows it at the end.
        if (!failure) failure = std::current_exception();
    }
}

}  // namespace

TORXRoutineManager::TORXRoutineManager(TORXDatabaseServices& database, TORXRoutine& routine)
    : TORXSchemaObjectManager(database, routine), routine_(routine) {}

TORXRoutineManager::~TORXRoutineManager() = default;

void TORXRoutineManager::DoOpen() {
    TSystemUserScope systemUser(Database().Session(), routine_);
    routine_.Prepare();
    // Set only once Prepare has returned. If Prepare throws, the DoClose that Open then runs finds
    // all three flags false and releases nothing.
    routinePrepared_ = true;
    if (routine_.Implementation() == riExternal) {
        routine_.OpenExternal();
        moduleBound_ = true;
        return;
    }
    TORXStorageEvaluator& evaluator = Evaluator();
    // The evaluator is the session's and outlives this manager, while the context is a member of
    // it. The previous context therefore goes back on success and on failure, or the evaluator
    // could keep pointing into a freed manager.
    TORXEvaluatorContext* previous = evaluator.InstallContext(Context());
    try {
        evaluator.PrepareExpression(routine_.Body());
    } catch (...) {
        evaluator.RestoreContext(previous);
        throw;
    }
    evaluator.RestoreContext(previous);
    bodyPrepared_ = true;
}

void TORXRoutineManager::DoClose() {
    std::exception_ptr failure;
    if (bodyPrepared_) {
        // Each flag is cleared before its step runs, so a step that throws is not tried again by a
        // later DoClose.
        bodyPrepared_ = false;
        ReleaseStep(failure, [this] { Evaluator().ReleaseExpression(routine_.Body()); });
    }
    if (moduleBound_) {
        moduleBound_ = false;
        ReleaseStep(failure, [this] { routine_.CloseExternal(); });
    }
    if (routinePrepared_) {
        routinePrepared_ = false;
        if (routine_.Implementation() != riExternal) ReleaseStep(failure, [this] { routine_.Unprepare(); });
    }
    if (failure) std::rethrow_exception(failure);
}

std::unique_ptr<TORXSchemaObjectManager> TORXRoutineManagers::CreateManager(TORXPrivilegedSchemaObject& object) {
    // The cast is unchecked: only procedures and functions may be passed to this table.
    return std::make_unique<TORXRoutineManager>(Database(), static_cast<TORXRoutine&>(object));
}

}  // namespace halvo
