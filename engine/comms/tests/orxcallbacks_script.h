// A script manager for the server side of the callback tests (the engine
// runs no scripts of its own yet). Its run reports progress, status and log
// messages through the session as a long operation does; its debugging
// runs on a debugger thread of its own that pauses at chosen lines, raises
// chosen errors and ends, calling the session's hooks from that thread.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "orxlocaldb.h"
#include "orxscriptmgr.h"
#include "orxserver.h"

namespace halvo::testing {

struct FakeScriptPlan {
    std::int32_t Steps = 10;          // progress reports of a run
    std::atomic<std::int32_t> StoppedAt{0};  // the step at which a run was told to stop
    std::atomic<std::int32_t> Reached{0};    // the last step a run began
    bool Slow = false;                // a millisecond per step
    std::int32_t Lines = 5;           // lines of a debugged script
    std::map<std::int32_t, EORXException> Errors;  // a pause at that line reports the error
};

class FakeRunScript : public TORXScriptManager {
public:
    FakeRunScript(TORXServerSessionManager& session, FakeScriptPlan& plan) : session_(session), plan_(plan) {
        Create();
    }
    ~FakeRunScript() override { Join(); }

    std::unique_ptr<TORXParamValues> CreateParams() override { return std::make_unique<TORXParamValues>(); }
    std::int32_t GetExecutionTime() override { return 0; }
    TORXCursor* Execute() override {
        plan_.StoppedAt = 0;
        for (std::int32_t i = 1; i <= plan_.Steps; ++i) {
            plan_.Reached = i;
            session_.DoStatusMessage("status " + std::to_string(i));
            session_.DoLogMessage("log " + std::to_string(i));
            if (plan_.Slow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!session_.DoProgress(i * 100 / plan_.Steps)) {
                plan_.StoppedAt = i;
                break;
            }
        }
        return nullptr;
    }
    bool SetBreakpoint(std::int32_t) override { return true; }
    bool HasBreakpoint(std::int32_t) override { return false; }
    bool RemoveBreakpoint(std::int32_t) override { return false; }
    TORXCursor* GetScriptCursor() override { return nullptr; }
    void StartDebugging() override {
        line_ = 0;
        Debug([this] { PauseAt(1, true); });
    }
    void PauseScript() override { Debug([this] { PauseAt(line_, true); }); }
    void StepOver() override { Debug([this] { Step(); }); }
    void StepInto() override { Debug([this] { Step(); }); }
    // Runs to the end: the last line's pause is reported without waiting,
    // then the end.
    void ResumeScript() override {
        Debug([this] {
            PauseAt(plan_.Lines, false);
            session_.DoScriptFinished(false);
        });
    }
    void StopScript() override { Debug([this] { session_.DoScriptFinished(true); }); }
    void GetVariableNames(std::vector<std::string>& names) override { names = {"line"}; }
    void GetVariableData(const std::string& name, TORXMemoryStream& data) override {
        TORXVariableData{name, 0, 0, 0, "INTEGER", 1, "[" + std::to_string(line_) + "]"}.SaveToStream(data);
    }

private:
    template <class Fn>
    void Debug(Fn fn) {
        Join();
        debugger_ = std::thread(fn);
    }
    void Join() {
        if (debugger_.joinable()) debugger_.join();
    }
    void Step() {
        if (line_ >= plan_.Lines)
            session_.DoScriptFinished(false);
        else
            PauseAt(line_ + 1, true);
    }
    void PauseAt(std::int32_t line, bool waiting) {
        line_ = line;
        auto error = plan_.Errors.find(line);
        session_.DoScriptPaused(line, error == plan_.Errors.end() ? nullptr : &error->second, waiting);
    }

    TORXServerSessionManager& session_;
    FakeScriptPlan& plan_;
    std::thread debugger_;
    std::int32_t line_ = 0;
};

// Replaces the prepare-script handler: every script is a FakeRunScript.
inline std::function<void(TORXServerEngineManager&)> FakeRunScripts(FakeScriptPlan& plan) {
    return [&plan](TORXServerEngineManager& engine) {
        engine.RegisterRequestHandler(
            rq::PrepareScript, [&plan](TORXServerThread& thread, TORXServerSessionManager* session) {
                TORXMemoryStream& in = thread.CurrentStream();
                TORXDatabaseManager* db = thread.FindDatabase(*session, in.ReadInt32());
                if (db == nullptr) return true;
                in.ReadString();
                TORXScriptManager* script = db->AddScript(std::make_unique<FakeRunScript>(*session, plan));
                thread.Comms().BeginMessage(0);
                thread.CurrentStream().WriteInt32(script->Handle());
                script->Params().SaveToStream(thread.CurrentStream());
                thread.Comms().FinishMessage();
                return true;
            });
    };
}

}  // namespace halvo::testing
