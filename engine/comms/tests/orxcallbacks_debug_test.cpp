// Scripts over the wire, run by the server's local engine: a prepared
// script's parameters, its result cursor read through the remote cursor
// and its messages; debugging with breakpoints, where the pauses (9004) and
// the end (9005) reach the client's hooks before the replies of 363 and
// 368-372, a pause's hook asks for variable data, a failing statement's
// pause carries its error, a pause request for a paused script is answered
// at once, and a client that goes while its script is paused leaves no
// debug thread behind. The steps of a script without a debugging run are
// refused at once.
//
// Waits for the server's threads are for a condition with a generous limit,
// never for a time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orxcallbacks_fixture.h"
#include "orxlocal_scriptmgr.h"

namespace halvo::testing {
namespace {

constexpr auto kGenerous = std::chrono::seconds(60);

constexpr const char* kSteps =
    "SCRIPT\r\n"                                                                               // 1
    "BEGIN\r\n"                                                                                // 2
    "   DECLARE i INTEGER DEFAULT 7;\r\n"                                                      // 3
    "   SET i = i + 1;\r\n"                                                                    // 4
    "   EXECUTE IMMEDIATE 'INSERT INTO t VALUES (' + CAST(i AS VARCHAR(10)) + ', ''x'')';\r\n"  // 5
    "   SET i = i + 1;\r\n"                                                                    // 6
    "END";

struct DebugFixture {
    DebugFixture() {
        f.RunLocal({"CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(10))",
                    "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')"});
        s = f.LoggedIn();
        s->Events().OnScriptPaused = [this](TORXSessionManager&, std::int32_t line, const EORXException* error,
                                            bool) {
            std::string entry = "p" + std::to_string(line);
            if (error != nullptr)
                entry += ":" + std::to_string(error->ErrorCode()) + ":" + std::to_string(error->ErrorLine()) + ":" +
                         std::to_string(error->ErrorColumn());
            if (!askData.empty())
                entry += "=" + dynamic_cast<TORXRemoteScriptManager*>(script)->GetVariableData(askData).ValueText;
            heard.push_back(entry);
        };
        s->Events().OnScriptFinished = [this](TORXSessionManager&, bool aborted) {
            heard.push_back(aborted ? "aborted" : "finished");
        };
        db = s->OpenDatabase("Sales", 1);
    }
    ~DebugFixture() {
        if (db == nullptr) return;
        if (script != nullptr) db->FreeScript(script);
        s->CloseDatabase(db);
    }
    TORXScriptManager& Prepare(const std::string& text) {
        script = db->PrepareScript(text);
        script->SetDebugEvents(true);
        return *script;
    }
    std::vector<std::string> Take() { return std::exchange(heard, {}); }
    // The ids of t on the server.
    std::vector<std::int32_t> Ids() {
        TORXStatementManager* select = db->PrepareStatement("SELECT id FROM t ORDER BY id");
        TORXCursor* cursor = select->Execute();
        std::vector<std::int32_t> ids = Read(*cursor);
        db->FreeCursor(cursor);
        db->FreeStatement(select);
        return ids;
    }
    static std::vector<std::int32_t> Read(TORXCursor& cursor) {
        std::vector<std::int32_t> ids;
        auto row = cursor.NewRow();
        const std::int32_t id = cursor.Columns().FindColumn("id")->ListIndex();
        for (bool on = cursor.First() && !cursor.IsEOF(); on && !cursor.IsEOF(); on = cursor.Next()) {
            cursor.GetCurrentRow(*row, false);
            ids.push_back(row->RowValues()[id].GetAsInteger());
        }
        return ids;
    }

    CallbackFixture f;
    std::unique_ptr<CallbackSession> s;
    TORXDatabaseManager* db = nullptr;
    TORXScriptManager* script = nullptr;
    std::string askData;
    std::vector<std::string> heard;
};

TEST(OrxCallbacksScripts, PreparedScriptsRunWithTheClientsValues) {
    DebugFixture d;
    std::vector<std::string> messages;
    d.s->Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& t) { messages.push_back("s:" + t); };
    d.s->Events().OnLogMessage = [&](TORXSessionManager&, const std::string& t) { messages.push_back("l:" + t); };
    TORXScriptManager& script = d.Prepare(
        "SCRIPT (IN low INTEGER) BEGIN DECLARE c CURSOR WITH RETURN FOR s; "
        "SET STATUS MESSAGE TO 'preparing'; SET LOG MESSAGE TO 'low ' + CAST(low AS VARCHAR(10)); "
        "PREPARE s FROM 'SELECT id FROM t WHERE id >= ? ORDER BY id'; OPEN c USING low; "
        "SET STATUS MESSAGE TO 'open'; END");
    ASSERT_EQ(script.Params().GetCount(), 1);
    script.SetRequestStatusMessages(true);
    script.SetRequestLogMessages(true);
    for (const std::int32_t low : {2, 3}) {
        messages.clear();
        script.Params().GetValue(0)->SetAsInteger(low);
        TORXCursor* cursor = script.Execute();
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(DebugFixture::Read(*cursor),
                  low == 2 ? (std::vector<std::int32_t>{2, 3}) : (std::vector<std::int32_t>{3}));
        d.db->FreeCursor(cursor);
        ASSERT_EQ(messages.size(), 5u);
        EXPECT_EQ(messages[0], "s:Executing the script...");
        EXPECT_EQ(std::vector<std::string>(messages.begin() + 1, messages.end() - 1),
                  (std::vector<std::string>{"s:preparing", "l:low " + std::to_string(low), "s:open"}));
        EXPECT_EQ(messages[4].rfind("s:The script was executed successfully in ", 0), 0u) << messages[4];
    }
    // A failing run comes back as the script's error.
    TORXScriptManager* failing = d.db->PrepareScript("SCRIPT BEGIN RAISE ERROR CODE 20001 MESSAGE 'no'; END");
    EXPECT_EQ(CallbackErrorOf([&] { failing->Execute(); }), std::make_pair(20001, std::string("no")));
    d.db->FreeScript(failing);
}

TEST(OrxCallbacksScripts, PausesAndStepsReachTheClientBeforeTheirReplies) {
    DebugFixture d;
    TORXScriptManager& script = d.Prepare(kSteps);
    EXPECT_TRUE(script.SetBreakpoint(4));       // 365
    EXPECT_TRUE(script.HasBreakpoint(4));       // 366
    EXPECT_FALSE(script.SetBreakpoint(3));      // a declaration
    d.askData = "i";
    script.StartDebugging();  // 363: the pause's hook asks 374 from inside
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"p4=7"}));
    d.askData.clear();
    script.StepOver();  // 369
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"p5"}));
    // A pause request for a paused script is answered at once: no 9004.
    const std::int32_t pauses = d.s->Received(rq::ScriptPausedCallback);
    script.PauseScript();  // 368
    EXPECT_TRUE(d.Take().empty());
    EXPECT_EQ(d.s->Received(rq::ScriptPausedCallback), pauses);
    script.StepInto();  // 370 steps like 369
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"p6"}));
    script.ResumeScript();  // 371
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"finished"}));
    EXPECT_EQ(d.s->Received(rq::ScriptFinishedCallback), 1);
    EXPECT_EQ(d.s->Sent(rq::GetScriptVariableData), 1);
    EXPECT_EQ(script.GetScriptCursor(), nullptr);  // 364
    EXPECT_EQ(d.Ids(), (std::vector<std::int32_t>{1, 2, 3, 8}));

    // The run ended: the steps are refused at once and the session goes on.
    for (const auto step : {&TORXScriptManager::PauseScript, &TORXScriptManager::StepOver,
                            &TORXScriptManager::StepInto, &TORXScriptManager::ResumeScript,
                            &TORXScriptManager::StopScript})
        EXPECT_EQ(CallbackErrorOf([&] { (script.*step)(); }).first, 1103);
    EXPECT_GT(d.s->GetServerDateTime(), 40000.0);
}

TEST(OrxCallbacksScripts, StopSendsTheEndBeforeTheReply) {
    DebugFixture d;
    TORXScriptManager& script = d.Prepare(kSteps);
    ASSERT_TRUE(script.SetBreakpoint(5));
    script.StartDebugging();
    script.StopScript();  // 372
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"p5", "aborted"}));
    EXPECT_EQ(script.GetScriptCursor(), nullptr);
    EXPECT_EQ(d.Ids(), (std::vector<std::int32_t>{1, 2, 3}));
    // 364 cleared the hooks: a run without debugging events still wakes.
    script.SetDebugEvents(false);
    script.StartDebugging();
    script.StopScript();
    EXPECT_TRUE(d.Take().empty());
    EXPECT_EQ(d.s->Received(rq::ScriptPausedCallback), 1);
}

TEST(OrxCallbacksScripts, AFailingStatementsPauseCarriesItsError) {
    DebugFixture d;
    TORXScriptManager& script =
        d.Prepare("SCRIPT\r\nBEGIN\r\n   DECLARE i INTEGER DEFAULT 0;\r\n"
                  "   EXECUTE IMMEDIATE 'INSERT INTO missing VALUES (1)';\r\n   SET i = 1;\r\nEND");
    script.SetPauseOnError(true);
    script.StartDebugging();
    const std::vector<std::string> pause = d.Take();
    ASSERT_EQ(pause.size(), 1u);
    EXPECT_EQ(pause[0].rfind("p4:", 0), 0u) << pause[0];
    EXPECT_NE(pause[0].find(":4:"), std::string::npos) << pause[0];  // the error's own line
    script.ResumeScript();
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"aborted"}));
}

TEST(OrxCallbacksScripts, TheResultCursorOfADebuggedRun) {
    DebugFixture d;
    TORXScriptManager& script =
        d.Prepare("SCRIPT\r\nBEGIN\r\n   DECLARE c CURSOR WITH RETURN FOR s;\r\n"
                  "   PREPARE s FROM 'SELECT id FROM t ORDER BY id';\r\n   OPEN c;\r\nEND");
    ASSERT_TRUE(script.SetBreakpoint(5));
    script.StartDebugging();
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"p5"}));
    script.ResumeScript();
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"finished"}));
    TORXCursor* cursor = script.GetScriptCursor();
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(DebugFixture::Read(*cursor), (std::vector<std::int32_t>{1, 2, 3}));
    d.db->FreeCursor(cursor);
}

TEST(OrxCallbacksScripts, StepsOfAScriptNeverDebuggedAreRefused) {
    DebugFixture d;
    TORXScriptManager& script = d.Prepare(kSteps);
    EXPECT_EQ(CallbackErrorOf([&] { script.StepOver(); }).first, 1103);
    EXPECT_EQ(CallbackErrorOf([&] { script.PauseScript(); }).first, 1103);
    EXPECT_GT(d.s->GetServerDateTime(), 40000.0);
    ASSERT_TRUE(script.SetBreakpoint(4));
    script.StartDebugging();
    // A 363 naming no script leaves the run in progress alone.
    EXPECT_EQ(CallbackErrorOf([&] {
                  d.s->Request(rq::DebugScript, [](TORXCommsMemoryStream& out) { out.WriteInt32(999); });
              }).first,
              1103);
    script.StepOver();
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"p4", "p5"}));
    script.StopScript();
}

// A client that goes while its script is paused: removing its session frees
// the script, and the debug thread ends.
TEST(OrxCallbacksScripts, AClientThatGoesWhilePausedLeavesNoDebugThread) {
    DebugFixture d;
    TORXScriptManager& script = d.Prepare(kSteps);
    ASSERT_TRUE(script.SetBreakpoint(5));
    const std::int32_t before = TORXScriptDebugThread::RunningCount();
    script.StartDebugging();
    EXPECT_EQ(d.Take(), (std::vector<std::string>{"p5"}));
    EXPECT_EQ(TORXScriptDebugThread::RunningCount(), before + 1);
    const std::int32_t id = d.s->ServerSessionID();
    d.s->Comms().Socket()->Shutdown();
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    bool removed = false;
    while (!removed && std::chrono::steady_clock::now() < deadline) {
        try {
            removed = d.f.server.f.engine->RemoveSessionById(id);
        } catch (...) {
        }
        if (!removed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(removed);
    while (TORXScriptDebugThread::RunningCount() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(TORXScriptDebugThread::RunningCount(), before);
    // The client's objects are gone with its connection.
    d.script = nullptr;
    d.db = nullptr;
}

}  // namespace
}  // namespace halvo::testing
