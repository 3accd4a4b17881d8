// The session component in both modes: setters, the closed and live rules,
// naming and the auto-session, connecting and disconnecting, the login
// answer, the default session and the questions to the engine or server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "comps_fixture.h"
#include "orxcomps_engine.h"
#include "orxcomps_error.h"
#include "orxdatetime.h"
#include "orxenginemgr.h"
#include "orxcommon_handles.h"
#include "orxremote.h"

namespace halvo::testing {
namespace {

// Its tests run in both modes through the instantiation at the end. The log takes the event names
// in the order they are raised and is compared whole, so a missing, extra or swapped event fails a
// test.
class SessionTest : public CompsTest {
protected:
    // Records the session's four connect events.
    void LogEvents(TORXSession& session) {
        // Assigning a handler replaces the former one. A test that sets its own after this call
        // must write the log entry itself.
        session.BeforeConnect = [this](dbfw::Component&) { log.push_back("BeforeConnect"); };
        session.AfterConnect = [this](dbfw::Component&) { log.push_back("AfterConnect"); };
        session.BeforeDisconnect = [this](dbfw::Component&) { log.push_back("BeforeDisconnect"); };
        session.AfterDisconnect = [this](dbfw::Component&) { log.push_back("AfterDisconnect"); };
    }
    std::vector<std::string> log;
};

// What only a remote session has: the connection, its settings, the trace
// and the session lock the ping shares.
class RemoteSessionTest : public SessionTest {};

TEST_P(SessionTest, SettersStoreTheirRuleAdjustedValues) {
    TORXSession& s = Session();
    struct Case {
        const char* property;
        std::function<void()> set;
        std::function<std::int32_t()> get;
        std::int32_t expected;
    };
    // The cases share one session and run in order. Compression 12 is cut to 9 and -1 then brings
    // it to 0, so the second case cannot pass on what the first one left. The label carries the
    // value set, for the failure message.
    const Case cases[] = {
        {"RecordLockRetryCount -5", [&] { s.SetRecordLockRetryCount(-5); }, [&] { return s.RecordLockRetryCount(); }, 0},
        {"RecordLockWaitTime -1", [&] { s.SetRecordLockWaitTime(-1); }, [&] { return s.RecordLockWaitTime(); }, 0},
        {"ProgressTimeInterval 10", [&] { s.SetProgressTimeInterval(10); }, [&] { return s.ProgressTimeInterval(); }, 100},
        {"RemoteCompression 12", [&] { s.SetRemoteCompression(12); }, [&] { return s.RemoteCompression(); }, 9},
        {"RemoteCompression -1", [&] { s.SetRemoteCompression(-1); }, [&] { return s.RemoteCompression(); }, 0},
        {"RemoteTimeout 30", [&] { s.SetRemoteTimeout(30); }, [&] { return s.RemoteTimeout(); }, 60},
        {"RemotePingInterval 10", [&] { s.SetRemotePingInterval(10); }, [&] { return s.RemotePingInterval(); }, 30},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(c.get(), c.expected) << c.property;
    }
}

TEST_P(SessionTest, InitialValuesAreTheDeclaredOnes) {
    // A session of its own, since the one from Session() already carries the fixture's settings.
    TORXSession s;
    EXPECT_EQ(s.EngineVersion(), "2.05 Build 7");
    EXPECT_FALSE(s.Connected());
    EXPECT_TRUE(s.KeepConnections());
    EXPECT_EQ(s.RecordLockRetryCount(), 15);
    EXPECT_EQ(s.RecordLockWaitTime(), 100);
    EXPECT_EQ(s.ProgressTimeInterval(), 1000);
    EXPECT_EQ(s.SessionType(), stLocal);
    EXPECT_EQ(s.RemoteAddress(), "127.0.0.1");
    EXPECT_EQ(s.RemotePort(), 12010);
    EXPECT_EQ(s.RemoteTimeout(), 180);
    EXPECT_TRUE(s.RemotePing());
    EXPECT_EQ(s.RemotePingInterval(), 60);
    EXPECT_EQ(s.RemoteSignature(), TORXEngine::DefaultEngine()->Signature());
    EXPECT_EQ(s.RemoteMaxMessageSize(), DefaultMaxMessageSize);
}

TEST_P(SessionTest, ConnectedSessionRefusesClosedChangesAndPassesLiveOnes) {
    TORXSession& s = Session();
    s.Open();
    // The port is read back because it depends on the mode. port + 1 is then sure to differ, which
    // matters because an equal value is not refused.
    const std::int32_t port = s.RemotePort();
    EXPECT_EQ(Raised([&] { s.SetRemotePort(port + 1); }).text, "Cannot perform this operation on an open session");
    EXPECT_EQ(Raised([&] { s.SetLoginUser("Other"); }).text, "Cannot perform this operation on an open session");
    // An equal value is accepted silently.
    EXPECT_FALSE(Raised([&] { s.SetRemotePort(port); }).raised);
    // The timeout may change while connected. 300 differs from the initial 180 and lies above the
    // minimum of 60, so neither can hide a setter that did nothing.
    s.SetRemoteTimeout(300);
    EXPECT_EQ(s.RemoteTimeout(), 300);
    if (IsRemote()) {
        // In remote mode the session's manager is the remote one, which makes this cast valid. The
        // new timeout must have reached it without a reconnect.
        auto& remote = static_cast<TORXRemoteSessionManager&>(*s.CurrentSessionManager());
        EXPECT_EQ(remote.RemoteTimeout(), 300);
    }

}

TEST_P(SessionTest, LocalSettingsAreTheEngineValuesAtCreation) {
    TORXEngine& engine = *TORXEngine::DefaultEngine();
    engine.SetActive(false);
    const std::string saved = engine.ConfigName();
    engine.SetConfigName("Before");
    // Made between the two changes, the session must hold "Before": it copies the engine's name at
    // creation and does not follow it later.
    TORXSession made;
    engine.SetConfigName("After");
    EXPECT_EQ(made.LocalConfigName(), "Before");
    // The default engine is shared by the tests of this process, so its former name is put back.
    engine.SetConfigName(saved);
}

TEST_P(SessionTest, NamingRules) {
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* text;
    };
    dbfw::Component form;
    // The variable keeps the session alive, and with it the name, for the duplicate case below.
    auto sales = NewSession("Sales");
    dbfw::Component autoForm;
    auto autoSession = NewSession("", &autoForm);
    // The component name comes first, because the automatic session name is built from it.
    autoSession->SetName("Session1");
    autoSession->SetAutoSessionName(true);
    dbfw::Component crowded;
    auto first = NewSession("CrowdA", &crowded);
    auto second = NewSession("CrowdB", &crowded);
    const Case cases[] = {
        {"duplicate in other case", [&] { NewSession("")->SetSessionName("sales"); },
         "Session name 'sales' already exists"},
        {"second session in an auto-session's owner", [&] { TORXSession extra(&autoForm); },
         "This auto-session already exists"},
        {"auto-session beside another session", [&] { second->SetAutoSessionName(true); },
         "The open auto-session can be the only open session"},
        {"assigning an auto-session's name", [&] { autoSession->SetSessionName("Mine"); },
         "Cannot perform this operation on the open auto-session"},
    };
    for (const Case& c : cases) EXPECT_EQ(Raised(c.call).text, c.text) << c.what;
    EXPECT_FALSE(second->AutoSessionName());
    // The constructor of the refused second session raised after it was given this owner; the
    // owner must not keep it in its list.
    EXPECT_EQ(autoForm.ComponentCount(), 1);
}

TEST_P(SessionTest, AutoSessionNamesFollowTheComponentName) {
    TORXEngine& engine = *TORXEngine::DefaultEngine();
    dbfw::Component form;
    auto* before = new TORXDatabase(&form);
    auto* session = new TORXSession(&form);
    session->SetName("Session1");
    // A fresh test process hands out number 0 first.
    session->SetAutoSessionName(true);
    // The suffix is the allocated number plus one: number 0 gives "_1". A new component name
    // changes the front part and keeps the number.
    EXPECT_EQ(session->SessionName(), "Session1_1");
    session->SetName("Main");
    EXPECT_EQ(session->SessionName(), "Main_1");
    // The name reaches the owner's database components: one made before
    // (through its setter), one made after (at its creation) and one moved
    // in.
    EXPECT_EQ(before->SessionName(), "Main_1");
    EXPECT_EQ(before->Session(), session);
    auto* after = new TORXDatabase(&form);
    EXPECT_EQ(after->Session(), session);
    dbfw::Component elsewhere;
    auto* moved = new TORXDatabase(&elsewhere);
    // Moving the component into the form is enough to bind it to the auto-session; no session name
    // is set by hand.
    form.InsertComponent(*moved);
    EXPECT_EQ(moved->Session(), session);
    session->SetName("Renamed");
    for (TORXDatabase* db : {before, after, moved}) EXPECT_EQ(db->SessionName(), "Renamed_1");
    // Off: the number goes back, the name stays.
    session->SetAutoSessionName(false);
    // Getting 0 again proves that the session has returned its number. The next line gives it
    // back, so that the check itself does not use it up.
    EXPECT_EQ(engine.AllocateSessionNumber(), 0);
    engine.ReleaseSessionNumber(0);
    EXPECT_EQ(session->SessionName(), "Renamed_1");
}

TEST_P(SessionTest, ConnectAndDisconnectRaiseTheirEventsInOrder) {
    TORXSession& s = Session();
    LogEvents(s);
    s.Open();
    EXPECT_TRUE(s.Connected());
    ASSERT_NE(s.CurrentSessionManager(), nullptr);
    // SessionManager() gives a reference and fits an open session; CurrentSessionManager() gives a
    // pointer that is null once the session is closed.
    EXPECT_EQ(&s.SessionManager(), s.CurrentSessionManager());
    s.Close();
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "AfterConnect", "BeforeDisconnect", "AfterDisconnect"}));
    EXPECT_EQ(s.CurrentSessionManager(), nullptr);
}

TEST_P(SessionTest, LoadingRemembersConnectedUntilItEnds) {
    dbfw::Component form;
    auto* session = new TORXSession(&form);
    session->BeginLoad();
    session->SetName("Loaded");
    Configure(*session);
    session->SetSessionName("Loaded");
    // Between BeginLoad and EndLoad the wish to connect is just noted. EndLoad then connects with
    // the settings made up to that point.
    session->SetConnected(true);
    EXPECT_FALSE(session->Connected());
    session->EndLoad();
    EXPECT_TRUE(session->Connected());
}

TEST_P(SessionTest, AnEmptyNameFailsAfterBeforeConnect) {
    auto s = NewSession("");
    LogEvents(*s);
    EXPECT_EQ(Raised([&] { s->Open(); }).text, "Session name is missing");
    // The name is checked after BeforeConnect has run. As no connection came about, no disconnect
    // events follow.
    EXPECT_EQ(log, std::vector<std::string>{"BeforeConnect"});
    EXPECT_EQ(s->CurrentSessionManager(), nullptr);
}

TEST_P(SessionTest, LoginFailuresLeaveNoManager) {
    TORXSession& s = Session();
    s.SetLoginPassword("wrong");
    const TRaised wrong = Raised([&] { s.Open(); });
    EXPECT_EQ(wrong.code, 501);
    EXPECT_EQ(wrong.text, "Login failed (The user name or password is incorrect)");
    EXPECT_FALSE(s.Connected());
    EXPECT_EQ(s.CurrentSessionManager(), nullptr);
    // The password is in no message.
    EXPECT_EQ(wrong.text.find("wrong"), std::string::npos);
}

TEST_P(SessionTest, OnLoginAnswersTheLogin) {
    TORXSession& s = Session();
    // With the empty password the session has to ask, and the handler answers through its
    // reference parameters. A count of 1 shows that a good answer is not asked for twice.
    s.SetLoginPassword("");
    std::int32_t asked = 0;
    s.OnLogin = [&](TORXSession& sender, std::string& user, std::string& password, bool& proceed) {
        EXPECT_EQ(&sender, &s);
        ++asked;
        user = "HalvoAdmin";
        password = TORXEngine::DefaultEngine()->AdministratorPassword();
        proceed = true;
    };
    s.Open();
    EXPECT_TRUE(s.Connected());
    EXPECT_EQ(asked, 1);
    s.Close();
    // Declining gives the same code 501 as a wrong password; the text in parentheses tells the two
    // apart.
    s.OnLogin = [](TORXSession&, std::string&, std::string&, bool& proceed) { proceed = false; };
    const TRaised aborted = Raised([&] { s.Open(); });
    EXPECT_EQ(aborted.code, 501);
    EXPECT_EQ(aborted.text, "Login failed (Login aborted)");
    EXPECT_EQ(s.CurrentSessionManager(), nullptr);
}

TEST_P(SessionTest, TheRegisteredLoginDialogAnswersWithoutOnLogin) {
    TORXSession& s = Session();
    s.SetLoginUser("");
    s.SetLoginPassword("");
    // The start value differs from the expected empty string, so the later check also proves that
    // the dialog was called.
    std::string shownUser = "unset";
    SetRemoteLoginDialog([&](std::string& user, std::string& password) {
        shownUser = user;
        user = "HalvoAdmin";
        password = TORXEngine::DefaultEngine()->AdministratorPassword();
        return true;
    });
    const TRaised raised = Raised([&] { s.Open(); });
    // The dialog is registered for the whole process and refers to locals of this test. It is
    // removed before the checks, and Raised makes sure that this line is reached even when Open
    // fails.
    SetRemoteLoginDialog(nullptr);
    EXPECT_FALSE(raised.raised) << raised.text;
    EXPECT_EQ(shownUser, "");
    EXPECT_TRUE(s.Connected());
}

TEST_P(SessionTest, AServerEngineCannotConnectARemoteSession) {
    TORXEngine& engine = *TORXEngine::DefaultEngine();
    engine.SetActive(false);
    engine.SetEngineType(etServer);
    auto s = NewSession("Remote1");
    s->SetSessionType(stRemote);
    EXPECT_EQ(Raised([&] { s->Open(); }).text, "Cannot connect a remote session with the server engine");
    // The refusal must come before the engine is started, so the failed Open leaves it stopped.
    EXPECT_FALSE(engine.Active());
    // Back to the client type, since later tests use the same default engine.
    engine.SetEngineType(etClient);
}

TEST_P(SessionTest, AFailingAfterConnectLeavesNoManagerAndNoOpenDatabase) {
    TORXSession& s = Session();
    LogEvents(s);
    TORXDatabase& t = DatabaseOf(s);
    // This replaces the handler from LogEvents and so logs its own name. It opens a database
    // before it raises, to show that the cleanup closes that as well.
    s.AfterConnect = [&](dbfw::Component&) {
        log.push_back("AfterConnect");
        t.Open();
        dbfw::RaiseDatabaseError("refused by the program");
    };
    EXPECT_EQ(Raised([&] { s.Open(); }).text, "refused by the program");
    // The connection was already made when the handler failed, so it is taken down with both
    // disconnect events, and Open still raises the handler's own error.
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "AfterConnect", "BeforeDisconnect", "AfterDisconnect"}));
    EXPECT_FALSE(s.Connected());
    EXPECT_EQ(s.CurrentSessionManager(), nullptr);
    EXPECT_FALSE(t.Connected());
}

TEST_P(RemoteSessionTest, ClosedPortGives1100AndNoManager) {
    TORXSession& s = Session();
    // Port 1 is privileged and unused here: nobody listens.
    s.SetRemotePort(1);
    const TRaised raised = Raised([&] { s.Open(); });
    EXPECT_EQ(raised.code, 1100);
    // 111 is the Linux number for a refused connection, which ties the exact text to that
    // platform.
    EXPECT_EQ(raised.text,
              "A connection to the server at '127.0.0.1' cannot be established ('Socket error: Connection refused "
              "(111), on API 'connect'')");
    EXPECT_EQ(s.CurrentSessionManager(), nullptr);
}

TEST_P(RemoteSessionTest, ReconnectRefusedAfterThePeerDied) {
    TORXSession& s = Session();
    s.OnRemoteReconnect = [](TORXSession&, bool& proceed, bool& stopAsking) {
        proceed = false;
        stopAsking = true;
    };
    s.Open();
    // The session does not notice the peer's end by itself here; the next request runs into it.
    // That gives 1101, a lost connection, where a connection that could not be made gives 1100.
    Peer().Kill();
    const TRaised first = Raised([&] { s.GetServerDateTime(); });
    EXPECT_EQ(first.code, 1101) << first.text;
    // The abort of a session that stopped asking is swallowed.
    double answer = -1;
    // The start value -1 shows that the 0 below was returned by the call and is not left over.
    EXPECT_FALSE(Raised([&] { answer = s.GetServerDateTime(); }).raised);
    EXPECT_EQ(answer, 0);
    // Closing has no server to log out from any more and must still succeed without an exception.
    EXPECT_FALSE(Raised([&] { s.Close(); }).raised);
    EXPECT_FALSE(s.Connected());
}

TEST_P(SessionTest, ServerQuestions) {
    TORXSession& s = Session();
    s.Open();
    if (IsRemote()) {
        const double now = TimestampToOleDate(CurrentTimestamp(false));
        // These dates count in days, so 1.0 / 86400 allows a difference of one second between the
        // two clock readings.
        EXPECT_NEAR(s.GetServerDateTime(), now, 1.0 / 86400);
        const std::string empty = Folder(TCompsMode::Remote) + "/images";
        std::filesystem::create_directory(empty);
        EXPECT_EQ(s.GetImageTableNumber(empty), "-988");
    } else {
        // A local session has no server to ask and answers with 0 and an empty string instead of
        // raising.
        EXPECT_EQ(s.GetServerDateTime(), 0);
        EXPECT_EQ(s.GetImageTableNumber("/tmp"), "");
    }
    s.Close();
    EXPECT_EQ(Raised([&] { s.GetServerDateTime(); }).text, "Cannot perform this operation on a closed session");
}

TEST_P(SessionTest, GetDatabaseNamesListsTheConfigurationsDatabasesSorted) {
    TORXSession& s = Session();
    // The old entry must be gone afterwards: the call replaces the list and does not add to it.
    std::vector<std::string> names{"stale"};
    s.GetDatabaseNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"T"});
    // The session was closed before the question, so the question itself has connected it. It
    // leaves no database component behind.
    EXPECT_TRUE(s.Connected());
    EXPECT_EQ(s.DatabaseCount(), 0);
    TORXDatabase& config = DatabaseOf(s, "Configuration");
    config.SetDatabase("Configuration");
    config.Open();
    Execute(config, "CREATE DATABASE alpha PATH " + TORXEngine::QuoteSQLString(DatabaseFolder() + "a"));
    Execute(config, "CREATE DATABASE Zeta PATH " + TORXEngine::QuoteSQLString(DatabaseFolder() + "z"));
    s.GetDatabaseNames(names);
    // The order ignores case. By plain character codes "T" and "Zeta" would come before "alpha".
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "T", "Zeta"}));
    // Both databases are dropped so that the configuration again lists what it did at the start.
    Execute(config, "DROP DATABASE alpha");
    Execute(config, "DROP DATABASE Zeta");
}

TEST_P(SessionTest, GetDatabaseNamesOfAnUnreachableServerIsEmpty) {
    TORXSession& s = Session();
    // Set here for both modes, so the local run also tries a server. The failed connection is
    // swallowed and shows just as an emptied list.
    s.SetSessionType(stRemote);
    s.SetRemotePort(1);
    std::vector<std::string> names{"stale"};
    EXPECT_FALSE(Raised([&] { s.GetDatabaseNames(names); }).raised);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(s.Connected());
}

TEST_P(SessionTest, GetTableNamesListsTablesAndViewsSorted) {
    TORXSession& s = Session();
    TORXDatabase& t = DatabaseOf(s);
    t.Open();
    Execute(t, "CREATE TABLE b (x INTEGER)");
    Execute(t, "CREATE VIEW a AS SELECT * FROM t");
    // With the database closed, GetTableNames must open it for the question and release it again,
    // which the use count of 0 confirms below.
    t.Close();
    std::vector<std::string> names;
    s.GetTableNames("T", names);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "t"}));
    // The component of the name served the question and stays as it was.
    EXPECT_EQ(s.DatabaseCount(), 1);
    EXPECT_EQ(t.UseCount(), 0);
    // An unknown database raises nothing; it empties the list that the previous call filled.
    s.GetTableNames("Nope", names);
    EXPECT_TRUE(names.empty());
}

TEST_P(SessionTest, DefaultSession) {
    TORXSession* session = TORXSession::DefaultSession();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->SessionName(), "Halvo Default Session");
    EXPECT_EQ(session->SessionDescription(), "Auto-Created Default Session");
    // The empty name stands for the default session, and the lookup ignores case. For an unknown
    // name FindSession returns null, while SessionByName raises.
    EXPECT_EQ(TORXSession::FindSession(""), session);
    EXPECT_EQ(&TORXSession::SessionByName("HALVO DEFAULT SESSION"), session);
    EXPECT_EQ(Raised([] { TORXSession::SessionByName("nope"); }).text, "Session name 'nope' is not valid");
    // A database without a session owner binds to it.
    TORXDatabase database;
    EXPECT_EQ(database.Session(), session);
    EXPECT_EQ(database.SessionName(), "Halvo Default Session");
}

TEST_P(SessionTest, StoppingTheEngineDisconnectsSessionsLastFirst) {
    TORXSession& first = Session();
    auto second = NewSession("Later");
    LogEvents(first);
    second->BeforeDisconnect = [this](dbfw::Component&) { log.push_back("Later"); };
    first.Open();
    second->Open();
    // Drops the connect events of the first session, so that the log holds just what the stop
    // causes. The second session was opened last and must go first.
    log.clear();
    TORXEngine::DefaultEngine()->SetActive(false);
    EXPECT_EQ(log, (std::vector<std::string>{"Later", "BeforeDisconnect", "AfterDisconnect"}));
    EXPECT_FALSE(first.Connected());
    EXPECT_FALSE(second->Connected());
}

// A session destroyed while connected asks its handlers, and when one of
// them refuses it still lets go of its engine session and its name.
TEST_P(SessionTest, DestroyingDisconnectsWithoutRaising) {
    TORXEngineManager& engine = TORXEngine::DefaultEngine()->EngineManager();
    const std::int32_t before = engine.SessionCount();
    auto s = NewSession("Doomed");
    s->Open();
    // The count is compared with the one taken before, so other sessions of the shared engine do
    // not matter.
    ASSERT_EQ(engine.SessionCount(), before + 1);
    ASSERT_EQ(TORXSession::FindSession("Doomed"), s.get());
    bool asked = false;
    s->BeforeDisconnect = [&asked](dbfw::Component&) {
        asked = true;
        dbfw::RaiseDatabaseError("refused");
    };
    // The refusal must be swallowed inside: an exception that leaves a destructor ends the program
    // by default.
    EXPECT_NO_THROW(s.reset());
    EXPECT_TRUE(asked);
    EXPECT_EQ(engine.SessionCount(), before);
    EXPECT_EQ(TORXSession::FindSession("Doomed"), nullptr);
}

// The number of objects a handle table holds.
std::int32_t Held(TORXHandleObjects& table) {
    std::int32_t count = 0;
    // The walk starts from handle 0; NextObject moves both variables on and returns false after
    // the last object.
    std::int32_t handle = 0;
    TORXHandleObject* object = nullptr;
    while (table.NextObject(handle, object)) ++count;
    return count;
}

TEST_P(SessionTest, TheListQuestionsLeaveNothingOpen) {
    TORXSession& s = Session();
    // KeepConnections is on by default. Switched off, it obliges the session to let go of the
    // database it opens for the table question, so the count at the end must be 0.
    s.SetKeepConnections(false);
    s.Open();
    TORXSessionManager& m = s.SessionManager();
    std::vector<std::string> names;
    s.GetDatabaseNames(names);
    s.GetTableNames("T", names);
    EXPECT_EQ(Held(m.Statements()), 0);
    EXPECT_EQ(Held(m.Cursors()), 0);
    EXPECT_EQ(s.DatabaseCount(), 0);
}

TEST_P(RemoteSessionTest, SettingsReachTheManagerAtConnect) {
    TORXSession& s = Session();
    s.SetRemoteMaxMessageSize(1 << 20);
    s.SetRemoteCompression(4);
    s.SetRemotePing(false);
    s.Open();
    // The message size is fixed for the length of a connection, whereas the compression below may
    // change while connected and reaches the manager at once.
    EXPECT_EQ(Raised([&] { s.SetRemoteMaxMessageSize(1 << 21); }).text,
              "Cannot perform this operation on an open session");
    auto& remote = static_cast<TORXRemoteSessionManager&>(s.SessionManager());
    EXPECT_EQ(remote.RemoteMaxMessageSize(), 1 << 20);
    EXPECT_EQ(remote.RemoteCompression(), 4);
    EXPECT_FALSE(remote.RemotePing());
    s.SetRemoteCompression(7);
    EXPECT_EQ(remote.RemoteCompression(), 7);
}

TEST_P(RemoteSessionTest, TraceGivesARecordPerMessageWithoutSecrets) {
    TORXSession& s = Session();
    // The handler outlives the test body: the session logs out at teardown.
    auto traces = std::make_shared<std::vector<TORXRemoteTrace>>();
    // The handler holds its own share of the list, so records that arrive at teardown still have a
    // place to go.
    s.OnRemoteTrace = [traces, &s](TORXSession& sender, const TORXRemoteTrace& trace) {
        EXPECT_EQ(&sender, &s);
        traces->push_back(trace);
    };
    s.SetRemoteTrace(true);
    s.Open();
    EXPECT_FALSE(traces->empty());
    // The messages of the connect are dropped, so that the indexes below belong to the one
    // question that follows.
    traces->clear();
    s.GetServerDateTime();
    // One request gives two records with the same request code: the message sent, whose ReplyCode
    // is -1 as there is no reply yet, and the reply with 0.
    ASSERT_EQ(traces->size(), 2u);
    EXPECT_EQ((*traces)[0].RequestCode, 303);
    EXPECT_EQ((*traces)[0].ReplyCode, -1);
    EXPECT_EQ((*traces)[1].RequestCode, 303);
    EXPECT_EQ((*traces)[1].ReplyCode, 0);
    EXPECT_FALSE((*traces)[0].RequestName.empty());
    EXPECT_GT((*traces)[1].DateTime, 0);
    // Nothing traced from connect to disconnect shows the password.
    s.Close();
    s.Open();
    s.Close();
    for (const TORXRemoteTrace& trace : *traces)
        EXPECT_EQ(trace.Data.find(s.LoginPassword()), std::string::npos) << trace.RequestCode;
}

TEST_P(RemoteSessionTest, ImageTableNumberGivesUpWhenTheSessionStaysLocked) {
    TORXSession& s = Session();
    // 60 is the smallest timeout the setter accepts. The number of tries is worked out from it, so
    // this keeps the wait short.
    s.SetRemoteTimeout(60);
    s.Open();
    TORXSessionManager& m = s.SessionManager();
    // As the ping holds the lock: the request tries a bounded number of
    // times, 10 ms apart, instead of spinning until the lock is free.
    m.Lock(1, 0);
    const auto started = std::chrono::steady_clock::now();
    const TRaised raised = Raised([&] { s.GetImageTableNumber(Folder(TCompsMode::Remote)); });
    const auto waited = std::chrono::steady_clock::now() - started;
    // Released before the checks, because the last question of this test needs the lock to
    // succeed.
    m.Unlock();
    EXPECT_EQ(raised.code, 506) << raised.text;
    EXPECT_LT(waited, std::chrono::seconds(2));
    // There is a pause between tries but none after the last, so n tries wait at least n - 1 times
    // 10 ms: 5 tries would give 40 ms.
    EXPECT_GE(waited, std::chrono::milliseconds(10 * (RemoteLockTries(60) - 1)));
    EXPECT_FALSE(s.GetImageTableNumber(Folder(TCompsMode::Remote)).empty());
}

// The session manager's messages reach the session's events. (A remote
// session gets them through the server's callbacks; engine/comms tests
// those, orxcallbacks_test.cpp.)
class LocalSessionTest : public SessionTest {};

TEST_P(LocalSessionTest, StatusAndLogMessagesReachTheEvents) {
    TORXSession& s = Session();
    std::vector<std::string> messages;
    s.OnStatusMessage = [&](dbfw::Component& sender, const std::string& text) {
        EXPECT_EQ(&sender, &s);
        messages.push_back(text);
    };
    TORXDatabase& t = DatabaseOf(s);
    t.Open();
    Execute(t, "CREATE TABLE x (a INTEGER)");
    EXPECT_FALSE(messages.empty());
    // The handler refers to the local list, and the session lives on until teardown, where it
    // could still send messages.
    s.OnStatusMessage = nullptr;
}

// GoogleTest binds parameters to a suite by its name, so the derived fixtures need their own
// lines. They run the tests written for them and do not repeat those of SessionTest.
INSTANTIATE_COMPS_TEST(SessionTest);
INSTANTIATE_COMPS_TEST_IN(LocalSessionTest, Local);
INSTANTIATE_COMPS_TEST_IN(RemoteSessionTest, Remote);

}  // namespace
}  // namespace halvo::testing
