// The prepared script of a local session: a block of procedural SQL sent by
// a client, compiled once and run directly or under the debugger.
//
// Prepare compiles the text in script mode under the catalog's read lock,
// lists the script's parameter declarations' values (the caller sets them
// before a run) and prepares the tree under the script's own context. A
// run reports "Executing the script..." and its end to the session, runs
// inside one progress operation and keeps the cursor left in the script's
// WITH RETURN declaration as its result; a failure is logged under
// "Execute Script" (361) and propagates.
//
// Debugging. StartDebugging runs the script on a TORXScriptDebugThread.
// Before every statement (and for IF, CASE, WHILE and REPEAT their
// conditions) the thread's pause check runs: when the session has a pause
// hook and the debugger is stepping, the statement carries a breakpoint, or
// a statement failed with break-on-error set, the session hears
// DoScriptPaused(line, error, True) and the thread waits on its event until
// a step, resume or stop. The statements of a procedure that the script
// CALLs run without pauses; StepInto steps like StepOver. When the run ends
// the session hears DoScriptFinished(stopped).
//
// Two threads. The debug thread holds the script's lock while a statement
// runs and gives it up at each statement boundary and while paused; the
// variable reads take it, so they see the values between statements. The
// stepping, stopped, paused and debugging flags are atomic; a stop reaches
// the evaluator (ExecutionState 3) on the debug thread itself, at its next
// statement. The lock serves its waiters in arrival order, so a request
// gets it at the next boundary even while a long loop runs.
//
// Ownership: the manager owns its compiled script, context, parameter list
// (which owns no values) and debug thread; the cursor Execute or
// GetScriptCursor gives belongs to the caller.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orxcommon_thread.h"
#include "orxconfig_expr.h"
#include "orxscriptmgr.h"
#include "orxstorage_eval.h"

namespace halvo {

class TORXCatalog;
class TORXDatabaseManager;
class TORXDatabaseServices;
class TORXExprToken;
class TORXLocalExprEvaluator;
class TORXLocalScriptManager;
class TORXSessionManager;

// The compiled form of a script: SCRIPT [(parameters)] BEGIN ... END with
// database operations, qualified names and result cursors. Changing the
// text unprepares it.
class TORXDatabaseScript : public TORXScriptRoutine {
public:
    explicit TORXDatabaseScript(TORXCatalog& catalog);
    TORXExprToken* Parse() override;
    void TextChanged() override;
};

// A lock served in arrival order (a ticket lock), re-entrant for the thread
// that holds it (a request nested in a callback of the running script).
class TORXFairLock {
public:
    void lock();
    void unlock();

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
    std::thread::id owner_;
    std::int32_t depth_ = 0;
};

// The thread of a debugged run: runs the script once, pausing as the
// manager's pause check says.
class TORXScriptDebugThread : public TORXThread {
public:
    explicit TORXScriptDebugThread(TORXLocalScriptManager& script);
    ~TORXScriptDebugThread() override;

    // The statement hook of the debugged run (on this thread).
    void CheckPause(TORXExprToken* statement, const EORXException* error);
    // Lets a paused run go on (nothing when it runs).
    void Wake();
    // The run stops at its next statement (or at once when paused).
    void RequestStop();

    // Debug threads of the process whose run has not ended yet.
    static std::int32_t RunningCount();

    std::atomic<bool> Stepping{false};
    std::atomic<bool> Stopped{false};
    std::atomic<bool> Paused{false};
    // Set once the pause's hook has returned, while the run waits for a step.
    std::atomic<bool> Waiting{false};

protected:
    void Run() override;

private:
    TORXLocalScriptManager& script_;
    TORXEvent event_;
    // Paused changes under it, so that a wake never meets a pause half made.
    std::mutex pauseMutex_;
    // The line of the statement that reported the error now propagating.
    std::int32_t errorLine_ = 0;
};

class TORXLocalScriptManager : public TORXScriptManager {
public:
    TORXLocalScriptManager(TORXDatabaseManager& manager, TORXDatabaseServices& database,
                           TORXLocalExprEvaluator& evaluator);
    // Stops and ends a debugged run first, then frees the compiled script; a
    // failure is logged under "Free Script" (362).
    ~TORXLocalScriptManager() override;

    std::unique_ptr<TORXParamValues> CreateParams() override;
    void Prepare(const std::string& sql);
    bool Prepared() const;

    // Milliseconds of the last run.
    std::int32_t GetExecutionTime() override { return executionTime_; }
    // The result cursor (the caller's), or none.
    TORXCursor* Execute() override;

    bool SetBreakpoint(std::int32_t line) override;
    bool HasBreakpoint(std::int32_t line) override;
    bool RemoveBreakpoint(std::int32_t line) override;

    // An old run is stopped first, as StopScript does.
    void StartDebugging() override;
    // The result cursor of the debugged run (the caller's), or none.
    TORXCursor* GetScriptCursor() override;
    void PauseScript() override;
    bool IsPaused() override;
    void StepOver() override;
    void StepInto() override;
    void ResumeScript() override;
    void StopScript() override;
    void GetVariableNames(std::vector<std::string>& names) override;
    void GetVariableData(const std::string& name, TORXMemoryStream& data) override;
    TORXVariableData GetVariableData(const std::string& name);
    bool Debugging() const { return debugging_.load(); }
    // The debugged run waits for a step, its pause hook done.
    bool WaitsForStep() const { return thread_ != nullptr && thread_->Waiting.load(); }

    // Error 701 "Debugger error (<text>)".
    [[noreturn]] static void RaiseDebuggerError(const std::string& text);

private:
    friend class TORXScriptDebugThread;

    // The run of Execute and of the debug thread: True when it completed,
    // False when it was stopped.
    bool RunScript();
    void Unprepare();
    void RebuildParams();
    TORXExprToken* Root() const;
    // The top block's declarations node, or none.
    TORXExprToken* TopDeclarations() const;
    void CheckDebugging();
    // Stops the debugged run and waits for its thread to end.
    void EndDebugThread();
    TORXSessionManager& Session() const;

    TORXDatabaseManager& manager_;
    TORXDatabaseServices& database_;
    TORXLocalExprEvaluator& evaluator_;
    std::unique_ptr<TORXDatabaseScript> script_;
    std::int32_t executionTime_ = 0;
    std::unique_ptr<TORXCursor> resultCursor_;
    TORXEvaluatorContext context_;
    std::unique_ptr<TORXScriptDebugThread> thread_;
    std::atomic<bool> debugging_{false};
    TORXFairLock lock_;
};

}  // namespace halvo
