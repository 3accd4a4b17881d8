// Script debugging over the wire against a fake script whose debugger
// thread pauses at chosen lines and raises chosen errors: the pauses and the
// end reach the client's hooks before the replies of 363 and 368-372, a
// pause's hook may ask for variable data, and the steps of a script without
// a debugging run are refused at once.
#include <gtest/gtest.h>

#include "orxcallbacks_fixture.h"
#include "orxcallbacks_script.h"

namespace halvo::testing {
namespace {

struct DebugFixture {
    DebugFixture() : f(FakeRunScripts(plan)) {
        s = f.LoggedIn();
        s->Events().OnScriptPaused = [this](TORXSessionManager&, std::int32_t line, const EORXException* error,
                                            bool waiting) {
            std::string entry = "p" + std::to_string(line);
            if (error != nullptr)
                entry += ":" + std::to_string(error->ErrorCode()) + ":" + error->ErrorMessage() + ":" +
                         std::to_string(error->ErrorLine()) + ":" + std::to_string(error->ErrorColumn());
            if (waiting) entry += ":waiting";
            if (askData) entry += ":" + dynamic_cast<TORXRemoteScriptManager*>(script)->GetVariableData("line").ValueText;
            heard.push_back(entry);
        };
        s->Events().OnScriptFinished = [this](TORXSessionManager&, bool aborted) {
            heard.push_back(aborted ? "aborted" : "finished");
        };
        db = s->OpenDatabase("Sales", 1);
        script = db->PrepareScript("SCRIPT BEGIN END");
        script->SetDebugEvents(true);
    }
    ~DebugFixture() {
        db->FreeScript(script);
        s->CloseDatabase(db);
    }
    std::vector<std::string> Take() { return std::exchange(heard, {}); }

    FakeScriptPlan plan;
    CallbackFixture f;
    std::unique_ptr<CallbackSession> s;
    TORXDatabaseManager* db = nullptr;
    TORXScriptManager* script = nullptr;
    bool askData = false;
    std::vector<std::string> heard;
};

TEST(OrxCallbacksDebug, PausesStepsErrorsAndTheEnd) {
    DebugFixture d;
    d.plan.Lines = 3;
    d.plan.Errors.emplace(2, EORXException(700, "Bad value", 2, 7));
    d.askData = true;
    d.script->StartDebugging();
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"p1:[1]"}));
    d.askData = false;
    d.script->StepOver();
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"p2:700:Bad value:2:7"}));
    d.script->StepInto();
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"p3"}));
    // The last pause is reported without waiting; the end wakes the reply.
    d.script->ResumeScript();
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"p3", "finished"}));
    EXPECT_EQ(d.s->Received(rq::ScriptPausedCallback), 4);
    EXPECT_EQ(d.s->Received(rq::ScriptFinishedCallback), 1);
    EXPECT_EQ(d.s->Sent(rq::GetScriptVariableData), 1);

    // The run ended: the steps are refused at once and the session goes on.
    for (const auto step : {&TORXScriptManager::PauseScript, &TORXScriptManager::StepOver,
                            &TORXScriptManager::StepInto, &TORXScriptManager::ResumeScript,
                            &TORXScriptManager::StopScript})
        EXPECT_EQ(CallbackErrorOf([&] { (d.script->*step)(); }).first, 1103);
    EXPECT_GT(d.s->GetServerDateTime(), 40000.0);
}

TEST(OrxCallbacksDebug, StopSendsTheEndBeforeTheReply) {
    DebugFixture d;
    d.script->StartDebugging();
    d.script->StopScript();
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"p1", "aborted"}));
    // 364 clears the hooks: a new run without debugging events still wakes.
    EXPECT_EQ(d.script->GetScriptCursor(), nullptr);
    d.script->SetDebugEvents(false);
    d.script->StartDebugging();
    d.script->StopScript();
    EXPECT_TRUE(d.Take().empty());
    EXPECT_EQ(d.s->Received(rq::ScriptPausedCallback), 1);
}

TEST(OrxCallbacksDebug, StepsOfAScriptNeverDebuggedAreRefused) {
    DebugFixture d;
    EXPECT_EQ(CallbackErrorOf([&] { d.script->StepOver(); }).first, 1103);
    EXPECT_EQ(CallbackErrorOf([&] { d.script->PauseScript(); }).first, 1103);
    EXPECT_GT(d.s->GetServerDateTime(), 40000.0);
    d.script->StartDebugging();
    // A 363 naming no script leaves the run in progress alone.
    EXPECT_EQ(CallbackErrorOf([&] {
                  d.s->Request(rq::DebugScript, [](TORXCommsMemoryStream& out) { out.WriteInt32(999); });
              }).first,
              1103);
    d.script->StepOver();
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"p1", "p2"}));
    d.script->StopScript();
}

}  // namespace
}  // namespace halvo::testing
