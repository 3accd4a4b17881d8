// The remote session when its connection goes: reconnecting and resending,
// requests that must not run twice, sessions the server no longer has or
// that belong to another client, a server process that dies, the reconnect
// hook, the ping, and many sessions at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "orxremote_fixture.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

EORXException Raised(const std::function<void()>& step) {
    try {
        step();
    } catch (const EORXException& e) {
        return e;
    }
    ADD_FAILURE() << "nothing was raised";
    return EORXException(0, "");
}

// A handler that ends the connection without a reply while `drops` lasts,
// then answers with an empty body; it counts its calls.
struct DroppingHandler {
    std::atomic<int> drops{0};
    std::atomic<int> calls{0};
    TORXRequestHandler Handler() {
        return [this](TORXServerThread& thread, TORXServerSessionManager*) {
            ++calls;
            if (drops.load() > 0) {
                --drops;
                thread.CloseClientConnection();
                return true;
            }
            thread.Comms().BeginMessage(0);
            thread.CurrentStream().WriteDouble(1.5);
            thread.Comms().FinishMessage();
            return true;
        };
    }
};

// Counts the reconnects of a session, letting each go ahead.
std::shared_ptr<std::atomic<int>> CountReconnects(TORXRemoteSessionManager& session) {
    auto count = std::make_shared<std::atomic<int>>(0);
    session.RemoteEvents().OnRemoteReconnect = [count](TORXRemoteSessionManager&, bool&, bool&) { ++*count; };
    return count;
}

// Ends the server side of the session's connection, as a server that closes
// an idle connection does, and waits until the session is detached.
void DropConnection(RemoteFixture& f, TORXRemoteSessionManager& session) {
    TORXServerSessionManager* server = f.server.engine->LockServerSession(session.ServerSessionID(), true);
    ASSERT_NE(server, nullptr);
    server->InterruptSession();
    server->Unlock();
    ASSERT_TRUE(WaitUntil([&] { return f.server.engine->GetServerSessionCount() == 0; }));
}

}  // namespace

TEST(OrxRemoteReconnect, ADropDuringARequestReconnectsAndResendsOnce) {
    DroppingHandler dropper;  // outlives the server that calls it
    RemoteFixture f;
    f.server.engine->RegisterRequestHandler(303, dropper.Handler());
    f.Start();
    TestRemoteSession& s = f.LoggedIn();
    auto reconnects = CountReconnects(s);
    const std::int32_t id = s.ServerSessionID();
    dropper.drops = 1;
    EXPECT_EQ(s.GetServerDateTime(), 1.5);
    EXPECT_EQ(*reconnects, 1);
    EXPECT_EQ(dropper.calls, 2);
    EXPECT_EQ(s.ServerSessionID(), id);
    auto sessions = f.server.engine->GetServerSessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].ID, id);
    EXPECT_TRUE(sessions[0].Connected);

    // Dropped again after the resend: given up.
    dropper.drops = 2;
    dropper.calls = 0;
    const EORXException e = Raised([&] { s.GetServerDateTime(); });
    EXPECT_EQ(e.ErrorCode(), 1101);
    EXPECT_EQ(e.ErrorMessage().rfind("The connection to the server at '127.0.0.1' has been lost ('", 0), 0u)
        << e.ErrorMessage();
    EXPECT_EQ(dropper.calls, 2);
    EXPECT_EQ(*reconnects, 2);
    // The next request reconnects.
    EXPECT_EQ(s.GetServerDateTime(), 1.5);
    EXPECT_EQ(s.ServerSessionID(), id);
}

TEST(OrxRemoteReconnect, AClosedIdleConnectionIsReplacedBeforeTheRequest) {
    DroppingHandler counter;  // outlives the server that calls it
    RemoteFixture f;
    f.server.engine->RegisterRequestHandler(303, counter.Handler());
    f.Start();
    TestRemoteSession& s = f.LoggedIn();
    auto reconnects = CountReconnects(s);
    DropConnection(f, s);
    EXPECT_EQ(s.GetServerDateTime(), 1.5);
    EXPECT_EQ(*reconnects, 1);
    EXPECT_EQ(counter.calls, 1);
}

TEST(OrxRemoteReconnect, ARequestThatMayHaveRunIsNotSentTwice) {
    // The handlers outlive the server that calls them.
    DroppingHandler dropper;
    DroppingHandler answering;
    RemoteFixture f;
    f.server.engine->RegisterRequestHandler(235, dropper.Handler());  // an insert
    f.server.engine->RegisterRequestHandler(303, answering.Handler());
    f.Start();
    TestRemoteSession& s = f.LoggedIn();
    auto reconnects = CountReconnects(s);
    dropper.drops = 1;
    const EORXException e = Raised([&] { s.Request(235, [](TORXCommsMemoryStream& out) { out.WriteInt32(1); }); });
    EXPECT_EQ(e.ErrorCode(), 1101);
    EXPECT_EQ(e.ErrorMessage(),
              "The connection to the server at '127.0.0.1' has been lost ('The request may have been carried out')");
    EXPECT_EQ(dropper.calls, 1);
    EXPECT_EQ(*reconnects, 0);
    EXPECT_FALSE(s.IsConnected());
    // The session is still the server's; the next request reconnects to it.
    EXPECT_EQ(s.GetServerDateTime(), 1.5);
    EXPECT_EQ(*reconnects, 1);
}

TEST(OrxRemoteReconnect, ASessionGoneOrOwnedByAnotherClientGives1107) {
    RemoteFixture f;
    f.Start();
    TestRemoteSession& s = f.LoggedIn();
    const std::int32_t id = s.ServerSessionID();
    // Claims with the right ID from another thread or another address.
    const auto claim = [&](RawClient& c, std::uint32_t threadId) {
        return c.Request(rqReconnectSession, [&](TORXMemoryStream& out) {
            ConnectArgs args;
            args.ThreadId = threadId;
            WriteReconnectFields(out, args, id);
        });
    };
    RawClient otherThread(f.Port());
    Reply r = claim(otherThread, s.ClientThreadID() + 1);
    EXPECT_EQ(r.Code, 1107);
    EXPECT_EQ(ReplyText(r), "The session ID " + std::to_string(id) + " is no longer present on the server");
    RawClient otherAddress(f.Port(), htonl(0x7F000002));
    EXPECT_EQ(claim(otherAddress, s.ClientThreadID()).Code, 1107);
    // The owner keeps its connection and its session.
    EXPECT_EQ(s.GetServerName(), "ORXSrvr");
    EXPECT_TRUE(s.IsConnected());
    EXPECT_EQ(f.server.engine->GetServerSessionCount(), 1);
    bool logged = false;
    for (const LoggedEvent& e : f.server.LogOf(rqReconnectSession)) logged |= e.ErrorCode == 1107;
    EXPECT_TRUE(logged);

    // Removed on the server: the reconnect is refused.
    ASSERT_TRUE(f.server.engine->RemoveSessionById(id));
    const EORXException e = Raised([&] { s.GetServerName(); });
    EXPECT_EQ(e.ErrorCode(), 1107);
    EXPECT_EQ(e.ErrorMessage(), "The session ID " + std::to_string(id) + " is no longer present on the server");
    EXPECT_FALSE(s.IsConnected());
}

// A desk that comes back after a restart asks for its old session: that
// is written once, as a Warning naming the desk's address, and its
// connections are summed as reconnects, not as connections that ended
// without a login.
TEST(OrxRemoteReconnect, AReconnectToAGoneSessionIsWrittenOnceAsAWarningAndSummedApart) {
    RemoteFixture f;
    f.Start();
    for (int i = 0; i < 3; ++i) {
        RawClient c(f.Port());
        const Reply r = c.Request(rqReconnectSession,
                                  [](TORXMemoryStream& out) { WriteReconnectFields(out, ConnectArgs{}, 4000); });
        EXPECT_EQ(r.Code, 1107);
    }
    ASSERT_TRUE(WaitUntil([&] { return f.server.engine->Logins().PendingLoginCount() == 0; }));
    f.server.engine->Logins().WriteSummaries(true);
    const std::vector<LoggedEvent> gone = f.server.LogOf(rqReconnectSession);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].Category, lgWarning);
    EXPECT_EQ(gone[0].Description,
              "The session ID 4000 that the client at the IP address 127.0.0.1 asked to reconnect to is no longer "
              "present on the server");
    std::vector<std::string> summaries;
    for (const LoggedEvent& e : f.server.LogOf(rqConnectionsWithoutLogin)) summaries.push_back(e.Description);
    EXPECT_EQ(summaries, std::vector<std::string>{"3 reconnects to a session no longer present came from 127.0.0.1 (3)"});
}

TEST(OrxRemoteReconnect, TheReconnectHookMayCancel) {
    RemoteFixture f;
    f.Start();
    TestRemoteSession& s = f.LoggedIn();
    int asked = 0;
    s.RemoteEvents().OnRemoteReconnect = [&](TORXRemoteSessionManager&, bool& proceed, bool& stopAsking) {
        ++asked;
        proceed = false;
        stopAsking = asked > 1;
    };
    DropConnection(f, s);
    // Cancelled: an error, and the next request asks again.
    EORXException e = Raised([&] { s.GetServerName(); });
    EXPECT_EQ(e.ErrorCode(), 1101);
    EXPECT_EQ(e.ErrorMessage(),
              "The connection to the server at '127.0.0.1' has been lost ('The reconnection was cancelled')");
    e = Raised([&] { s.GetServerName(); });
    EXPECT_EQ(e.ErrorCode(), 1101);
    EXPECT_EQ(asked, 2);
    // Told to stop asking: every later reconnect is a silent abort.
    EXPECT_THROW(s.GetServerName(), EORXAbortException);
    EXPECT_THROW(s.GetServerName(), EORXAbortException);
    EXPECT_EQ(asked, 2);
}

TEST(OrxRemoteReconnect, APingIsSkippedWhileTheSessionIsBusy) {
    RemoteFixture f;
    f.Start();
    // A session that pings every second and counts its pings (request 800).
    auto pinging = [&](std::atomic<int>& pings) -> TestRemoteSession& {
        TestRemoteSession& session = f.NewSession();
        session.SetRemotePing(true);
        session.SetRemotePingInterval(1);
        session.SetRemoteTrace(true);
        session.RemoteEvents().OnRemoteTrace = [&pings](TORXRemoteSessionManager&, const TORXRemoteSessionTrace& t) {
            if (t.RequestCode == 800) ++pings;
        };
        return session;
    };
    std::atomic<int> pings{0};
    TestRemoteSession& s = pinging(pings);
    s.Connect("OFFICEPC:4242", "HlvSessionMainRemote", "");
    s.Login("HalvoAdmin", f.server.AdminPassword());
    // A second session with the same ping interval that is never busy: while
    // it pings twice, the busy one would have pinged had it not skipped.
    std::atomic<int> witnessPings{0};
    TestRemoteSession& witness = pinging(witnessPings);
    s.LockSession();
    witness.Connect("OFFICEPC:4243", "HlvSessionWitness", "");
    witness.Login("HalvoAdmin", f.server.AdminPassword());
    EXPECT_TRUE(WaitUntil([&] { return witnessPings.load() >= 2; }));
    EXPECT_EQ(pings.load(), 0);
    s.UnlockSession();
    EXPECT_TRUE(WaitUntil([&] { return pings.load() > 0; }));
}

TEST(OrxRemoteReconnect, PingsKeepAnIdleSessionConnected) {
    RemoteFixture f;
    f.server.engine->ServerSessionTimeout = 3;
    f.Start();
    TestRemoteSession& pinging = f.NewSession();
    pinging.SetRemotePing(true);
    pinging.SetRemotePingInterval(1);
    pinging.Connect("OFFICEPC:4242", "Pinging", "");
    pinging.Login("HalvoAdmin", f.server.AdminPassword());
    auto pingingReconnects = CountReconnects(pinging);
    TestRemoteSession& silent = f.LoggedIn("Silent");
    auto silentReconnects = CountReconnects(silent);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    EXPECT_EQ(f.server.engine->GetServerSessionCount(), 1);
    EXPECT_EQ(pinging.GetServerName(), "ORXSrvr");
    EXPECT_EQ(silent.GetServerName(), "ORXSrvr");
    EXPECT_EQ(*pingingReconnects, 0);
    EXPECT_EQ(*silentReconnects, 1);
}

TEST(OrxRemoteReconnect, AKilledServerProcessRefusesTheReconnect) {
    TempFolder folder;
    // The server runs in a child process, killed and started again on the
    // same port; the port comes back through a pipe.
    const auto startServer = [&](std::uint16_t port) -> std::pair<pid_t, std::uint16_t> {
        int fds[2];
        if (pipe(fds) != 0) return {-1, 0};
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            auto engine = TORXEngineManager::Create<TORXServerEngineManager>();
            engine->Settings().SetConfigPath(folder.path);
            engine->ServerAddress = "127.0.0.1";
            engine->ServerPort = port;
            engine->ServerAuthorizedAddresses.Append("*");
            std::uint16_t bound = 0;
            try {
                engine->Start();
                bound = engine->ListeningPort();
            } catch (...) {
            }
            if (write(fds[1], &bound, sizeof bound) != sizeof bound) _exit(1);
            for (;;) pause();
        }
        close(fds[1]);
        std::uint16_t bound = 0;
        if (read(fds[0], &bound, sizeof bound) != sizeof bound) bound = 0;
        close(fds[0]);
        return {pid, bound};
    };
    const auto stop = [](pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    };
    auto [first, port] = startServer(0);
    ASSERT_GT(first, 0);
    ASSERT_NE(port, 0);
    auto engine = TORXEngineManager::Create();
    TestRemoteSession s(*engine);
    s.SetRemotePort(port);
    s.SetRemotePing(false);
    s.Connect("OFFICEPC:4242", "HlvSessionMainRemote", "");
    TORXEngineManagerSettings defaults;
    s.Login("HalvoAdmin", defaults.AdministratorPassword());
    EXPECT_EQ(s.GetServerName(), "ORXSrvr");
    stop(first);
    EORXException e = Raised([&] { s.GetServerName(); });
    EXPECT_EQ(e.ErrorCode(), 1100);
    EXPECT_EQ(e.ErrorMessage().rfind("A connection to the server at '127.0.0.1' cannot be established ('", 0), 0u)
        << e.ErrorMessage();
    auto [second, again] = startServer(port);
    ASSERT_GT(second, 0);
    ASSERT_EQ(again, port);
    e = Raised([&] { s.GetServerName(); });
    EXPECT_EQ(e.ErrorCode(), 1107);
    stop(second);
}

TEST(OrxRemoteReconnect, ManySessionsAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kRequests = 250;  // the sanitizers' build: a quarter
#else
    constexpr int kRequests = 1000;
#endif
    constexpr int kThreads = 64;
    RemoteFixture f;
    f.server.engine->ServerThreadCacheSize = kThreads;
    f.Start();
    TempFolder data;
    std::vector<TestRemoteSession*> sessions;
    for (int i = 0; i < kThreads; ++i) sessions.push_back(&f.LoggedIn("Load" + std::to_string(i)));
    EXPECT_EQ(f.server.engine->GetServerSessionCount(), kThreads);
    std::atomic<int> answered{0}, wrong{0};
    std::vector<std::thread> threads;
    for (TestRemoteSession* s : sessions) {
        threads.emplace_back([&, s] {
            for (int i = 0; i < kRequests; ++i) {
                try {
                    bool right = false;
                    switch (i % 3) {
                        case 0: right = s->GetServerDateTime() > 40000; break;
                        case 1: right = s->GetServerName() == "ORXSrvr"; break;
                        default: right = s->RequestImageTableNumber(data.path) == -988; break;
                    }
                    ++(right ? answered : wrong);
                } catch (...) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(answered.load(), kThreads * kRequests);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(f.server.engine->GetServerSessionCount(), kThreads);
    for (TestRemoteSession* s : sessions) s->Logout();
    EXPECT_TRUE(WaitUntil([&] { return f.server.engine->GetServerSessions().empty(); }));
}
