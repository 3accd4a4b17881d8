// Server callbacks end to end: the login callback, progress with stop,
// status and log messages in order, requests nested inside hooks and the
// ones the server refuses there, hooks that raise, a ping during a hook,
// and stopping the server while it waits for an answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "orxcallbacks_fixture.h"
#include "orxprocmgr.h"

namespace halvo::testing {
namespace {

constexpr std::int32_t kBigRows = 100;

void MakeBigTable(CallbackFixture& f) {
    f.RunLocal({"CREATE TABLE Big (ID INTEGER PRIMARY KEY, V INTEGER)"});
    TORXLocalSessionManager& local = f.server.f.Local("Fill");
    local.Login("HalvoAdmin", f.server.f.AdminPassword());
    TORXDatabaseManager* db = local.OpenDatabase("Sales", 1);
    TORXStatementManager* insert = db->PrepareStatement("INSERT INTO Big (ID, V) VALUES (?, 1)");
    for (std::int32_t i = 1; i <= kBigRows; ++i) {
        insert->Params()[0].SetAsInteger(i);
        insert->Execute();
    }
    db->FreeStatement(insert);
    local.CloseDatabase(db);
    f.server.f.Drop(local);
}

// A procedure run reports its start and its end as status messages.
constexpr const char* kRunStarts = "Executing the procedure...";
bool IsRunEnd(const std::string& text) { return text.starts_with("The procedure was executed successfully"); }

// A script that reports progress `steps` times (2, 4, ... percent of 100
// for 50 steps), with a status and a log message before each report.
std::string ProgressScript(std::int32_t steps) {
    const std::string n = std::to_string(steps);
    return "SCRIPT BEGIN DECLARE i INTEGER DEFAULT 0; WHILE i < " + n +
           " DO SET i = i + 1; SET STATUS MESSAGE TO 'status ' + CAST(i AS VARCHAR(10)); "
           "SET LOG MESSAGE TO 'log ' + CAST(i AS VARCHAR(10)); SET PROGRESS TO i * 100 / " + n + "; END WHILE; END";
}

// ---------------------------------------------------------------- login

TEST(OrxCallbacks, TheLoginCallbackSuppliesTheUser) {
    CallbackFixture f;
    auto s = f.NewSession();
    s->Connect("OFFICEPC:77", "Callbacks", "");
    const std::string admin = f.server.f.AdminPassword();
    s->Events().OnLogin = [&](TORXSessionManager&, std::string& user, std::string& password, bool&, bool& handled) {
        user = "HalvoAdmin";
        password = admin;
        handled = true;
    };
    s->Login("", "");
    EXPECT_EQ(s->Received(rq::LoginCallback), 1);
    EXPECT_EQ(s->Sent(rq::LoginCallbackResponse), 1);
    EXPECT_EQ(s->GetCurrentUserName(), "HalvoAdmin");
    EXPECT_GT(s->GetServerDateTime(), 40000.0);
}

// A garbled login answer (a name longer than 40) becomes a user nobody has.
TEST(OrxCallbacks, AGarbledLoginAnswerFails) {
    CallbackFixture f;
    auto s = f.NewSession();
    s->Connect("OFFICEPC:77", "Callbacks", "");
    std::int32_t answers = 0;
    s->SetCallbackHandler([&](TORXRemoteSessionManager& session, std::int32_t code) {
        ASSERT_EQ(code, rq::LoginCallback);
        ++answers;
        session.BeginRequest(rq::LoginCallbackResponse);
        session.RequestStream().WriteBoolean(true);
        session.RequestStream().WriteString(std::string(41, 'H'));
        session.RequestStream().WriteString(f.server.f.AdminPassword());
        session.RequestStream().WriteBoolean(true);
        session.SendMessage();
    });
    const auto error = CallbackErrorOf([&] { s->Login("", ""); });
    EXPECT_EQ(error.first, 501);
    EXPECT_EQ(error.second, "Login failed (The maximum number of login attempts has been exceeded)");
    EXPECT_EQ(answers, 3);
}

TEST(OrxCallbacks, LoginCallbacksThatFail) {
    struct Case {
        const char* name;
        bool hook;
        bool proceed;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"wrong three times", true, true, "Login failed (The maximum number of login attempts has been exceeded)"},
        {"aborted", true, false, "Login failed (Login aborted)"},
        {"no hook", false, true, "Login failed (The user name or password is incorrect)"},
    };
    CallbackFixture f;
    for (const Case& c : cases) {
        auto s = f.NewSession();
        s->Connect("OFFICEPC:77", "Callbacks", "");
        std::int32_t calls = 0;
        if (c.hook)
            s->Events().OnLogin = [&](TORXSessionManager&, std::string& user, std::string& password, bool& proceed,
                                      bool& handled) {
                ++calls;
                user = "HalvoAdmin";
                password = "wrong";
                proceed = c.proceed;
                handled = true;
            };
        const auto error = CallbackErrorOf([&] { s->Login("", ""); });
        EXPECT_EQ(error.first, 501) << c.name;
        EXPECT_EQ(error.second, c.message) << c.name;
        EXPECT_EQ(calls, c.hook ? (c.proceed ? 3 : 1) : 0) << c.name;
        EXPECT_EQ(s->Received(rq::LoginCallback), c.hook ? (c.proceed ? 3 : 1) : 1) << c.name;
    }
}

// ---------------------------------------------------------------- progress, status, log

// A script's run reports progress (SET PROGRESS, between the run's own
// reports at its begin and end), and status and log messages between; an
// UPDATE's progress has its own tests.
TEST(OrxCallbacks, ProgressReportsAndAStopFromTheClient) {
    CallbackFixture f;
    auto s = f.LoggedIn();
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    TORXScriptManager* script = db->PrepareScript(ProgressScript(50));
    std::vector<std::int32_t> percents;
    std::int32_t stopAt = 0;  // percent
    s->Events().OnProgress = [&](TORXSessionManager&, std::int32_t percent, bool& proceed) {
        percents.push_back(percent);
        if (stopAt != 0 && percent == stopAt) proceed = false;
    };
    script->SetRequestProgress(true);
    script->Execute();
    // The client's own progress operation adds its begin and end reports.
    EXPECT_EQ(s->Received(rq::ProgressCallback) + 2, static_cast<std::int32_t>(percents.size()));
    std::vector<std::int32_t> steps;
    for (std::int32_t i = 1; i <= 50; ++i) steps.push_back(i * 2);
    EXPECT_NE(std::search(percents.begin(), percents.end(), steps.begin(), steps.end()), percents.end());
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);

    // A stop from the client ends the run after that report, whose own reply
    // then arrives.
    percents.clear();
    stopAt = 6;  // the third of 50 reports
    script->Execute();
    EXPECT_NE(std::find(percents.begin(), percents.end(), 6), percents.end());
    EXPECT_EQ(std::find(percents.begin(), percents.end(), 8), percents.end());

    // Without the flag nothing is sent; the run only checks the connection.
    const std::int32_t before = s->Received(rq::ProgressCallback);
    script->SetRequestProgress(false);
    script->Execute();
    EXPECT_EQ(s->Received(rq::ProgressCallback), before);
    db->FreeScript(script);
    s->CloseDatabase(db);
}

// Without the progress flag the run only checks the connection: a client
// that goes stops it, and its session stays on the server, detached.
TEST(OrxCallbacks, AClientThatGoesStopsARunWithoutProgressEvents) {
    CallbackFixture f;
    auto s = f.LoggedIn();
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    // Runs until its progress report is refused.
    TORXScriptManager* script = db->PrepareScript(
        "SCRIPT BEGIN SET STATUS MESSAGE TO 'running'; WHILE 1 = 1 DO SET PROGRESS TO 50; END WHILE; END");
    script->SetRequestStatusMessages(true);
    std::atomic<bool> running{false};
    s->Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& text) {
        if (text == "running") running = true;
    };
    const std::int32_t id = s->ServerSessionID();
    std::thread runner([&] {
        try {
            script->Execute();
        } catch (...) {
            // The connection is gone under the request.
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!running && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(running);
    s->Comms().Socket()->Shutdown();
    runner.join();
    // The server's thread holds the session while the run goes on: once it
    // can be locked, the run has stopped.
    TORXServerSessionManager* server = nullptr;
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            server = f.server.f.engine->LockServerSession(id, true);
        } catch (const EORXException& e) {
            if (e.ErrorCode() != 506) throw;
            server = nullptr;
        }
        if (server != nullptr && !server->IsConnected()) break;
        if (server != nullptr) server->Unlock();
        server = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(server, nullptr);
    EXPECT_FALSE(server->IsConnected());
    server->Unlock();
}

TEST(OrxCallbacks, StatusAndLogMessagesOfARunArriveInOrder) {
    CallbackFixture f;
    auto s = f.LoggedIn();
    std::vector<std::string> heard;
    s->Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& t) { heard.push_back("s:" + t); };
    s->Events().OnLogMessage = [&](TORXSessionManager&, const std::string& t) { heard.push_back("l:" + t); };
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    TORXScriptManager* script = db->PrepareScript(ProgressScript(3));
    script->SetRequestStatusMessages(true);
    script->SetRequestLogMessages(true);
    script->Execute();
    ASSERT_EQ(heard.size(), 8u);
    EXPECT_EQ(heard.front(), "s:Executing the script...");
    EXPECT_EQ(std::vector<std::string>(heard.begin() + 1, heard.end() - 1),
              (std::vector<std::string>{"s:status 1", "l:log 1", "s:status 2", "l:log 2", "s:status 3", "l:log 3"}));
    EXPECT_TRUE(heard.back().starts_with("s:The script was executed successfully")) << heard.back();
    heard.clear();
    script->SetRequestLogMessages(false);
    script->Execute();
    ASSERT_EQ(heard.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(heard.begin() + 1, heard.end() - 1),
              (std::vector<std::string>{"s:status 1", "s:status 2", "s:status 3"}));
    db->FreeScript(script);
    s->CloseDatabase(db);
}

// A configuration file that no longer loads is restored from its backup
// while the server connects the client's session: the Warning waits for the
// session's first run that listens to status messages, and reaches the
// client there.
TEST(OrxCallbacks, AConfigurationRestoredAtConnectIsToldToTheClient) {
    CallbackFixture f;
    {
        // Two more commits: the backup copy holds the database entry.
        TORXLocalSessionManager& local = f.server.f.Local("Users");
        local.Login("HalvoAdmin", f.server.f.AdminPassword());
        TORXDatabaseManager* config = local.OpenDatabase("Configuration", 0);
        CallbackFixture::Run(*config, "CREATE USER \"Carl\" PASSWORD 'x'");
        CallbackFixture::Run(*config, "CREATE USER \"Dora\" PASSWORD 'x'");
        local.CloseDatabase(config);
        f.server.f.Drop(local);
    }
    const auto& settings = f.server.f.engine->Settings();
    const std::string path = f.server.f.folder.path + "/" + settings.ConfigName() + settings.ConfigExtension();
    ASSERT_TRUE(std::filesystem::exists(path + settings.OldCopyExtension()));
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 13);
    auto s = f.NewSession();
    std::vector<std::string> heard;
    s->Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& t) { heard.push_back(t); };
    s->Connect("OFFICEPC:77", "Callbacks", "");
    s->Login("HalvoAdmin", f.server.f.AdminPassword());
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    TORXScriptManager* script = db->PrepareScript(ProgressScript(1));
    script->SetRequestStatusMessages(true);
    script->Execute();
    const std::string name = path.substr(path.rfind('/') + 1);
    std::int32_t told = 0;
    for (const std::string& text : heard)
        told += text.find(name + " (") != std::string::npos &&
                text.find("could not be read and was restored from its backup copy of") != std::string::npos;
    EXPECT_EQ(told, 1) << ::testing::PrintToString(heard);
    // Told once: the next run hears only itself.
    heard.clear();
    script->Execute();
    for (const std::string& text : heard) EXPECT_EQ(text.find("restored"), std::string::npos) << text;
    db->FreeScript(script);
    s->CloseDatabase(db);
}

TEST(OrxCallbacks, StatusAndLogMessagesArriveInOrder) {
    CallbackFixture f;
    f.RunLocal({"CREATE PROCEDURE Talk () BEGIN SET STATUS MESSAGE TO 's1'; SET LOG MESSAGE TO 'l1'; "
                "SET STATUS MESSAGE TO 's2'; SET LOG MESSAGE TO 'l2'; END"});
    auto s = f.LoggedIn();
    std::vector<std::string> heard;
    s->Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& t) { heard.push_back("s:" + t); };
    s->Events().OnLogMessage = [&](TORXSessionManager&, const std::string& t) { heard.push_back("l:" + t); };
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    TORXProcedureManager* talk = db->PrepareProcedure("Talk");
    talk->SetRequestStatusMessages(true);
    talk->SetRequestLogMessages(true);
    talk->Execute();
    ASSERT_EQ(heard.size(), 6u);
    EXPECT_EQ(heard[0], std::string("s:") + kRunStarts);
    EXPECT_EQ(std::vector<std::string>(heard.begin() + 1, heard.end() - 1),
              (std::vector<std::string>{"s:s1", "l:l1", "s:s2", "l:l2"}));
    EXPECT_TRUE(IsRunEnd(heard[5].substr(2))) << heard[5];
    // Without the flags nothing is sent.
    heard.clear();
    talk->SetRequestStatusMessages(false);
    talk->SetRequestLogMessages(false);
    talk->Execute();
    EXPECT_TRUE(heard.empty());
    db->FreeProcedure(talk);
    s->CloseDatabase(db);
}

// ---------------------------------------------------------------- nested requests

TEST(OrxCallbacks, RequestsFromInsideAProgressHook) {
    CallbackFixture f;
    MakeBigTable(f);
    auto s = f.LoggedIn();
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    TORXCursor* big = db->OpenTable("", "Big", false, true);
    ASSERT_TRUE(big->First());
    std::int32_t reports = 0;
    double serverTime = 0;
    bool moved = false;
    s->Events().OnProgress = [&](TORXSessionManager&, std::int32_t, bool&) {
        if (++reports != 2) return;
        serverTime = s->GetServerDateTime();
        moved = big->Last();
    };
    TORXScriptManager* script = db->PrepareScript(ProgressScript(10));
    script->SetRequestProgress(true);
    script->Execute();
    // The client's own progress operation adds its begin and end reports.
    EXPECT_EQ(s->Received(rq::ProgressCallback) + 2, reports);
    EXPECT_GE(reports, 12);
    EXPECT_GT(serverTime, 40000.0);
    EXPECT_TRUE(moved);
    EXPECT_EQ(s->Sent(rq::GetServerDateTime), 1);
    db->FreeScript(script);
    db->FreeCursor(big);
    s->CloseDatabase(db);
}

// From inside a status hook of a procedure run: what the server refuses
// there (1103) and what it serves; the outer run completes either way.
TEST(OrxCallbacks, NestedRequestsTheServerRefuses) {
    CallbackFixture f;
    f.RunLocal({"CREATE PROCEDURE Talk () BEGIN SET STATUS MESSAGE TO 's1'; SET STATUS MESSAGE TO 's2'; END"});
    auto s = f.LoggedIn();
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    TORXProcedureManager* talk = db->PrepareProcedure("Talk");
    talk->SetRequestStatusMessages(true);
    CallbackFixture::Run(*db, "CREATE TABLE T1 (ID INTEGER)");
    TORXStatementManager* other = db->PrepareStatement("SELECT ID FROM T1");
    const std::int32_t talkHandle = dynamic_cast<TORXRemotePrepared*>(talk)->ServerHandle();
    const std::int32_t dbHandle = dynamic_cast<TORXRemoteDatabaseManager*>(db)->ServerHandle();
    struct Case {
        const char* name;
        std::int32_t code;
        std::int32_t handle;
        std::int32_t expected;
    };
    const std::vector<Case> cases = {
        {"logout", rq::LogoutSession, -1, 1103},
        {"free the running procedure", rq::FreeProcedure, talkHandle, 1103},
        {"run the running procedure", rq::ExecuteProcedure, talkHandle, 1103},
        {"close its database", rq::CloseDatabase, dbHandle, 1103},
        {"debug a script", rq::DebugScript, 1, 1103},
        {"pause a script", rq::PauseScript, 1, 1103},
        {"step over", rq::StepOverScript, 1, 1103},
        {"step into", rq::StepIntoScript, 1, 1103},
        {"resume", rq::ResumeScript, 1, 1103},
        {"stop", rq::StopScript, 1, 1103},
        {"server time", rq::GetServerDateTime, -1, 0},
    };
    std::vector<std::int32_t> got;
    std::vector<std::string> heard;
    s->Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& text) {
        heard.push_back(text);
        if (!got.empty()) return;
        for (const Case& c : cases)
            got.push_back(CallbackErrorOf([&] {
                              s->Request(c.code, [&](TORXCommsMemoryStream& out) {
                                  if (c.handle >= 0) out.WriteInt32(c.handle);
                              });
                          }).first);
        // Another statement's free is served.
        db->FreeStatement(other);
    };
    talk->Execute();
    ASSERT_EQ(got.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].expected) << cases[i].name;
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[0], kRunStarts);
    EXPECT_EQ(heard[1], "s1");
    EXPECT_EQ(heard[2], "s2");
    EXPECT_TRUE(IsRunEnd(heard[3]));
    EXPECT_GT(s->GetServerDateTime(), 40000.0);
    db->FreeProcedure(talk);
    s->CloseDatabase(db);
}

// A connect or reconnect from inside a hook is refused and ends the
// connection; the session stays on the server for a reconnect.
TEST(OrxCallbacks, ANestedConnectOrReconnectIsRefusedAndCloses) {
    // The reconnect may come while the closed connection's thread still
    // holds the session: it waits for it (the fixture's few short tries are
    // too few on a loaded machine).
    CallbackFixture f([](TORXServerEngineManager& engine) { engine.Timings().SessionLockTries = 3000; });
    f.RunLocal({"CREATE PROCEDURE Talk () BEGIN SET STATUS MESSAGE TO 's1'; END"});
    for (const std::int32_t code : {rq::ConnectSession, rq::ReconnectSession}) {
        auto s = f.LoggedIn();
        TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
        TORXProcedureManager* talk = db->PrepareProcedure("Talk");
        talk->SetRequestStatusMessages(true);
        std::int32_t nested = -1;
        s->Events().OnStatusMessage = [&](TORXSessionManager&, const std::string&) {
            if (nested == -1) nested = CallbackErrorOf([&] { s->Request(code, {}); }).first;
        };
        EXPECT_NE(CallbackErrorOf([&] { talk->Execute(); }).first, 0) << code;
        EXPECT_EQ(nested, 1103) << code;
        s->Events().OnStatusMessage = nullptr;
        // The next request reconnects to the same session.
        EXPECT_GT(s->GetServerDateTime(), 40000.0) << code;
    }
}

// Nested runs of other procedures keep the outer run's hooks; the 17th
// level is refused. Log messages pass at every level (a nested run's
// status messages are its outer run's business and are dropped).
TEST(OrxCallbacks, NestedRunsKeepTheOuterHooksAndStopAtSixteen) {
    CallbackFixture f;
    f.RunLocal({"CREATE PROCEDURE Talk () BEGIN SET LOG MESSAGE TO 'a'; SET LOG MESSAGE TO 'b'; END"});
    auto s = f.LoggedIn();
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    constexpr std::int32_t kLevels = 20;
    std::vector<TORXProcedureManager*> talks;
    for (std::int32_t i = 0; i < kLevels; ++i) {
        talks.push_back(db->PrepareProcedure("Talk"));
        talks.back()->SetRequestLogMessages(true);
    }
    std::int32_t level = 0;
    std::vector<bool> entered(kLevels, false);
    std::vector<std::int32_t> codes(kLevels, -1);
    std::vector<std::string> outer;
    s->Events().OnLogMessage = [&](TORXSessionManager&, const std::string& text) {
        if (level == 0) outer.push_back(text);
        if (entered[level] || level + 1 >= kLevels) return;
        entered[level] = true;
        ++level;
        codes[level] = CallbackErrorOf([&] { talks[level]->Execute(); }).first;
        --level;
    };
    talks[0]->Execute();
    EXPECT_EQ(outer, (std::vector<std::string>{"a", "b"}));
    for (std::int32_t i = 1; i <= TORXServerThread::MaxNestedRequests; ++i) EXPECT_EQ(codes[i], 0) << i;
    EXPECT_EQ(codes[TORXServerThread::MaxNestedRequests + 1], 1103);
    for (TORXProcedureManager* p : talks) db->FreeProcedure(p);
    s->CloseDatabase(db);
}

// ---------------------------------------------------------------- failing hooks, pings, stops

TEST(OrxCallbacks, AHookThatRaisesIsAnsweredFirst) {
    CallbackFixture f;
    f.RunLocal({"CREATE PROCEDURE Talk () BEGIN SET STATUS MESSAGE TO 's1'; SET STATUS MESSAGE TO 's2'; END"});
    auto s = f.LoggedIn();
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    TORXProcedureManager* talk = db->PrepareProcedure("Talk");
    talk->SetRequestStatusMessages(true);
    std::int32_t calls = 0;
    s->Events().OnStatusMessage = [&](TORXSessionManager&, const std::string&) {
        ++calls;
        throw std::runtime_error("the hook failed");
    };
    try {
        talk->Execute();
        ADD_FAILURE() << "the hook's exception did not arrive";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the hook failed");
    }
    // Every callback was answered (the run's start and end, s1 and s2); the
    // hook ran once.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s->Sent(rq::GeneralCallbackResponse), s->Received(rq::StatusMessageCallback));
    EXPECT_EQ(s->Received(rq::StatusMessageCallback), 4);
    // The session goes on.
    s->Events().OnStatusMessage = nullptr;
    EXPECT_GT(s->GetServerDateTime(), 40000.0);
    talk->Execute();
    db->FreeProcedure(talk);
    s->CloseDatabase(db);
}

TEST(OrxCallbacks, APingDuringAHookGoesOutAndIsNotAnswered) {
    CallbackFixture f;
    f.RunLocal({"CREATE PROCEDURE Talk () BEGIN SET STATUS MESSAGE TO 's1'; END"});
    auto s = f.LoggedIn();
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    TORXProcedureManager* talk = db->PrepareProcedure("Talk");
    talk->SetRequestStatusMessages(true);
    std::int32_t messages = 0;
    s->Events().OnStatusMessage = [&](TORXSessionManager&, const std::string&) {
        ++messages;
        s->Ping();
    };
    talk->Execute();
    EXPECT_EQ(messages, 3);
    EXPECT_EQ(s->Sent(rq::PingServer), messages);
    EXPECT_GT(s->GetServerDateTime(), 40000.0);
    db->FreeProcedure(talk);
    s->CloseDatabase(db);
}

TEST(OrxCallbacks, StoppingTheServerEndsAWaitForAnAnswer) {
    CallbackFixture f;
    f.RunLocal({"CREATE PROCEDURE Talk () BEGIN SET STATUS MESSAGE TO 's1'; END"});
    auto s = f.LoggedIn();
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    TORXProcedureManager* talk = db->PrepareProcedure("Talk");
    talk->SetRequestStatusMessages(true);
    std::atomic<bool> inHook{false};
    std::atomic<bool> release{false};
    s->Events().OnStatusMessage = [&](TORXSessionManager&, const std::string&) {
        inHook = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    std::thread runner([&] {
        try {
            talk->Execute();
        } catch (...) {
        }
    });
    while (!inHook) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Should the stop wait for the answer, the hook lets go after a minute,
    // so the test ends (and fails) rather than hangs.
    std::atomic<bool> stopped{false};
    std::thread watchdog([&] {
        WaitUntil([&] { return stopped.load(); }, 60000);
        release = true;
    });
    f.server.f.engine->Stop();
    // The stop returned while the hook still held the answer back.
    EXPECT_FALSE(release.load());
    stopped = true;
    watchdog.join();
    runner.join();
    s->Events().OnStatusMessage = nullptr;
}

}  // namespace
}  // namespace halvo::testing
