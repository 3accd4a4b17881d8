// The server thread over real sockets: the first messages of a connection,
// dispatch under the session lock, error replies, malformed frames, and a
// session's life across connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "comms_bad_frames.h"
#include "orxserver_fixture.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

std::string HexOf(const TORXBytes& bytes, std::size_t from, std::size_t count) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// A handler that replies with an empty body.
bool ReplyEmpty(TORXServerThread& thread, TORXServerSessionManager*) {
    thread.Comms().BeginMessage(0);
    thread.Comms().FinishMessage();
    return true;
}

}  // namespace

TEST(OrxServerThread, FirstMessagesWithoutASession) {
    ServerFixture f;
    f.engine->RegisterRequestHandler(303, ReplyEmpty);
    f.Start();
    RawClient c(f.Port());
    // A request before any connect finds no session: 1103, unencrypted,
    // without line or column, and the connection stays.
    Reply r = c.Request(303);
    EXPECT_EQ(HexOf(r.Frame, 0, 16), HexOf(Defaults().SignatureDigest().Digest(), 0, 16));
    EXPECT_EQ(HexOf(r.Frame, 16, 16), "58000000" "58000000" "00000000" "4f040000");  // 88|88|0|1103
    EXPECT_EQ(ReplyText(r), "An invalid or unknown request was sent to the server");
    EXPECT_EQ(r.Body.size(), 4u + 52u);
    // A ping gets no reply; the next request is answered.
    c.Send(rqPingServer);
    EXPECT_TRUE(c.SilentFor(150));
    EXPECT_EQ(c.Request(303).Code, 1103);
    // Connected, the handler answers once a user logged in.
    const std::int32_t id = c.Connect();
    ASSERT_NE(id, 0);
    EXPECT_EQ(c.Request(303).Code, 500);
    f.LoginSession(id);
    EXPECT_EQ(c.Request(303).Code, 0);
}

TEST(OrxServerThread, CodesWithoutAHandlerGet1103) {
    ServerFixture f;
    f.engine->RegisterRequestHandler(rqReconnectSession, {});  // registered without a handler
    f.engine->RegisterRequestHandler(303, {});
    f.Start();
    RawClient c(f.Port());
    // Before any session too, and the connection stays for the connect.
    Reply early = c.Request(rqReconnectSession, [](TORXMemoryStream& s) {
        WriteConnectFields(s, {});
        s.WriteInt32(1);
    });
    EXPECT_EQ(early.Code, 1103);
    EXPECT_EQ(ReplyText(early), UnknownRequestText);
    ASSERT_NE(c.Connect(), 0);
    // Named codes without a server handler, an unknown code, and a code
    // registered in the dispatch table without a handler.
    for (std::int32_t code : {182, 226, 413, 9999, 303}) {
        Reply r = c.Request(code);
        EXPECT_EQ(r.Code, 1103) << code;
        EXPECT_EQ(ReplyText(r), UnknownRequestText) << code;
    }
}

TEST(OrxServerThread, SecondConnectOrReconnectIsRefusedAndCloses) {
    for (std::int32_t code : {rqConnectSession, rqReconnectSession}) {
        ServerFixture f;
        f.Start();
        RawClient c(f.Port());
        const std::int32_t id = c.Connect();
        ASSERT_NE(id, 0);
        Reply r = c.Request(code, [&](TORXMemoryStream& s) {
            WriteConnectFields(s, {});
            s.WriteInt32(id);
        });
        EXPECT_EQ(r.Code, 1103) << code;
        EXPECT_TRUE(c.ClosedWithin(5000)) << code;
        // The session lost its only connection and nobody logged in.
        EXPECT_TRUE(WaitUntil([&] { return f.engine->GetServerSessions().empty(); })) << code;
    }
}

TEST(OrxServerThread, AFailedConnectClosesAlsoWithoutAReply) {
    ServerFixture f;
    f.engine->RegisterRequestHandler(rqConnectSession, [](TORXServerThread&, TORXServerSessionManager*) {
        return false;
    });
    f.Start();
    RawClient c(f.Port());
    c.Send(rqConnectSession);
    EXPECT_TRUE(c.ClosedWithin(5000));
}

TEST(OrxServerThread, ErrorRepliesCarryTheRawMessageAndThePositionFrom109) {
    ServerFixture f;
    f.engine->RegisterRequestHandler(250, [](TORXServerThread&, TORXServerSessionManager*) -> bool {
        throw EORXException(700, "Expected FROM", 3, 14);
    });
    f.engine->RegisterRequestHandler(251, [](TORXServerThread&, TORXServerSessionManager*) -> bool {
        throw std::runtime_error("plain failure");
    });
    f.Start();
    struct Case {
        std::int64_t version;
        std::int32_t request;
        std::int32_t code;
        const char* message;
        bool position;
        std::int32_t line, column;
    };
    const Case cases[] = {
        {10800, 250, 700, "Expected FROM", false, 0, 0},
        {10900, 250, 700, "Expected FROM", true, 3, 14},
        {10800, 251, 9999, "plain failure", false, 0, 0},
        {20500, 251, 9999, "plain failure", true, 0, 0},
    };
    for (const Case& k : cases) {
        RawClient c(f.Port());
        ConnectArgs args;
        args.Version = k.version;
        const std::int32_t id = c.Connect(args);
        ASSERT_NE(id, 0);
        f.LoginSession(id);
        Reply r = c.Request(k.request);
        EXPECT_EQ(r.Code, k.code);
        TORXMemoryStream body;
        body.WriteFromBuffer(r.Body.data(), static_cast<std::int32_t>(r.Body.size()));
        body.SetCurrentPosition(0);
        EXPECT_EQ(body.ReadString(), k.message);
        if (k.position) {
            EXPECT_EQ(body.ReadInt32(), k.line);
            EXPECT_EQ(body.ReadInt32(), k.column);
        }
        EXPECT_EQ(body.GetRemaining(), 0) << k.version;
        // The raising handler gave the session's lock back.
        TORXServerSessionManager* s = f.engine->LockServerSession(id, true);
        ASSERT_NE(s, nullptr);
        s->Unlock();
    }
}

TEST(OrxServerThread, ASessionLockedElsewhereGives506AfterTheTries) {
    ServerFixture f;
    f.engine->RegisterRequestHandler(303, ReplyEmpty);
    f.engine->Timings().SessionLockTries = 4;
    f.engine->Timings().SessionLockWaitMs = 20;
    f.Start();
    RawClient c(f.Port());
    const std::int32_t id = c.Connect();
    f.LoginSession(id);
    TORXServerSessionManager* s = f.engine->LockServerSession(id, true);
    ASSERT_NE(s, nullptr);
    const auto start = std::chrono::steady_clock::now();
    Reply r = c.Request(303);
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.Code, 506);
    EXPECT_EQ(ReplyText(r), "Cannot lock the session manager (ID: " + std::to_string(id) + ")");
    EXPECT_GE(spent, std::chrono::milliseconds(60));
    s->Unlock();
    EXPECT_EQ(c.Request(303).Code, 0);
}

TEST(OrxServerThread, MalformedFramesGetAnErrorReplyThenTheClose) {
    ServerFixture f;
    f.engine->RegisterRequestHandler(303, ReplyEmpty);
    f.Start();
    // Two bound connections keep working meanwhile.
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, answered{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
        workers.emplace_back([&] {
            RawClient c(f.Port());
            const std::int32_t id = c.Connect();
            if (id == 0)
                ++failures;
            else
                f.LoginSession(id);
            while (!stop.load()) {
                try {
                    if (c.Request(303).Code == 0)
                        ++answered;
                    else
                        ++failures;
                } catch (...) {
                    ++failures;
                    return;
                }
            }
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return answered.load() >= 10; }));
    for (const BadFrame& bad : BadFrames()) {
        RawClient raw(f.Port());
        TORXMemoryStream out;
        out.WriteFromBuffer(bad.bytes.data(), static_cast<std::int32_t>(bad.bytes.size()));
        out.SetCurrentPosition(0);
        try {
            while (out.GetRemaining() > 0) raw.Socket().Send(out, out.GetRemaining());
        } catch (...) {
            // The server may stop reading once the header is refused.
        }
        raw.Socket().ShutdownWrite();
        Reply r = raw.Receive();
        const bool framing = std::string(bad.text).rfind("HalvoDB Error #1201", 0) != 0;
        if (framing) {
            EXPECT_EQ(r.Code, 1102) << bad.name;
            EXPECT_EQ(ReplyText(r), "The client connection has been lost ('" + std::string(bad.text) + "')")
                << bad.name;
        } else {
            EXPECT_EQ(r.Code, 1201) << bad.name;
            EXPECT_EQ(("HalvoDB Error #1201 " + ReplyText(r)).rfind(bad.text, 0), 0u) << bad.name << ReplyText(r);
        }
        EXPECT_TRUE(raw.ClosedWithin(5000)) << bad.name;
    }
    const int before = answered.load();
    EXPECT_TRUE(WaitUntil([&] { return answered.load() >= before + 10; }));
    stop = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(failures.load(), 0);
    // The listener still takes new clients.
    RawClient next(f.Port());
    EXPECT_NE(next.Connect(), 0);
}

TEST(OrxServerThread, MessagesOver64KiBWaitForTheLogin) {
    ServerFixture f;
    f.engine->RegisterRequestHandler(251, ReplyEmpty);
    f.Start();
    const TORXBytes big = Body(70000);
    RawClient c(f.Port());
    const std::int32_t id = c.Connect();
    f.LoginSession(id);
    // The limit follows the login at the next request.
    EXPECT_EQ(c.Request(251).Code, 0);
    Reply r = c.Request(251, [&](TORXMemoryStream& s) {
        s.WriteFromBuffer(big.data(), static_cast<std::int32_t>(big.size()));
    });
    EXPECT_EQ(r.Code, 0);
    RawClient anonymous(f.Port());
    ASSERT_NE(anonymous.Connect(), 0);
    r = anonymous.Request(251, [&](TORXMemoryStream& s) {
        s.WriteFromBuffer(big.data(), static_cast<std::int32_t>(big.size()));
    });
    EXPECT_EQ(r.Code, 1102);
    EXPECT_EQ(ReplyText(r), "The client connection has been lost ('The stream size received is invalid')");
}

TEST(OrxServerThread, ASessionFollowsItsConnections) {
    // Declared before the server, so they outlive its last events.
    std::mutex mutex;
    std::vector<std::pair<std::int32_t, std::int32_t>> events;  // kind, session ID
    ServerFixture f;
    f.engine->RegisterRequestHandler(303, ReplyEmpty);
    f.engine->SetOnServerSessionEvent([&](std::int32_t kind, TORXServerSessionManager& s) {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(kind, s.SessionID());
    });
    f.Start();
    const auto kinds = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::int32_t> k;
        for (auto [kind, id] : events) k.push_back(kind);
        return k;
    };
    // Never logged in: no engine session is made, nothing is reported, and
    // the session's ID is freed when its connection ends.
    std::int32_t never = 0;
    {
        RawClient c(f.Port());
        never = c.Connect();
        ASSERT_NE(never, 0);
        EXPECT_EQ(f.engine->GetServerSessionCount(), 0);
        EXPECT_TRUE(f.engine->GetServerSessions().empty());
    }
    ASSERT_TRUE(WaitUntil([&] { return f.engine->Logins().PendingLoginCount() == 0; }));
    EXPECT_EQ(f.engine->LockServerSession(never, false), nullptr);
    EXPECT_TRUE(kinds().empty());
    // Nothing of it is written but the address's summary.
    f.engine->Logins().WriteSummaries(true);
    std::vector<std::string> written;
    for (const LoggedEvent& e : f.LogOf(rqConnectionsWithoutLogin)) written.push_back(e.Description);
    EXPECT_EQ(written, std::vector<std::string>{
                           "1 connection from the IP address 127.0.0.1 ended without a login since the last summary"});
    EXPECT_TRUE(f.LogOf(rqDisconnectSession).empty());
    // The first login opens the session: its connect is reported then.
    {
        RawClient c(f.Port());
        const std::int32_t id = c.Connect();
        f.LoginSession(id);
        EXPECT_EQ(kinds(), (std::vector<std::int32_t>{ssevOpen, ssevConnect, ssevLogin}));
        f.engine->RemoveSessionById(id);
    }
    ASSERT_TRUE(WaitUntil([&] { return f.engine->GetServerSessions().empty(); }));
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }

    // Logged in: stays, detached and listed as dead, not counted.
    ConnectArgs args;
    std::int32_t id = 0;
    {
        RawClient c(f.Port());
        id = c.Connect(args);
        f.LoginSession(id);
    }
    ASSERT_TRUE(WaitUntil([&] { return f.engine->GetServerSessionCount() == 0; }));
    auto listed = f.engine->GetServerSessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].Connected);
    EXPECT_EQ(listed[0].User, "HalvoAdmin");
    EXPECT_EQ(listed[0].IPAddress, "127.0.0.1");

    // Re-attached to a second connection, it stays attached when a third
    // connection's reconnect with another thread ID is refused, and when
    // the second one's predecessor ends.
    const auto reconnect = [&](RawClient& c, std::uint32_t threadId) {
        return c.Request(rqReconnectSession, [&](TORXMemoryStream& s) {
            ConnectArgs a = args;
            a.ThreadId = threadId;
            WriteConnectFields(s, a);
            s.WriteInt32(id);
        });
    };
    RawClient first(f.Port());
    ASSERT_EQ(reconnect(first, args.ThreadId).Code, 0);
    EXPECT_EQ(first.Request(303).Code, 0);
    RawClient second(f.Port());
    ASSERT_EQ(reconnect(second, args.ThreadId).Code, 0);
    // The first connection no longer names the session: it was ended.
    EXPECT_TRUE(first.ClosedWithin(5000));
    EXPECT_EQ(second.Request(303).Code, 0);
    RawClient intruder(f.Port());
    Reply refused = reconnect(intruder, args.ThreadId + 1);
    EXPECT_EQ(refused.Code, 1107);
    EXPECT_TRUE(intruder.ClosedWithin(5000));
    EXPECT_EQ(second.Request(303).Code, 0);
    EXPECT_EQ(f.engine->GetServerSessionCount(), 1);
    listed = f.engine->GetServerSessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].Connected);
}

TEST(OrxServerThread, ASilentClientLosesItsConnectionButNotItsSession) {
    ServerFixture f;
    f.engine->RegisterRequestHandler(303, ReplyEmpty);
    f.engine->ServerSessionTimeout = 1;
    f.Start();
    RawClient c(f.Port());
    const std::int32_t id = c.Connect();
    ASSERT_NE(id, 0);
    f.LoginSession(id);
    EXPECT_TRUE(c.ClosedWithin(5000));
    ASSERT_TRUE(WaitUntil([&] { return f.engine->GetServerSessionCount() == 0; }));
    auto listed = f.engine->GetServerSessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].Connected);
    RawClient again(f.Port());
    Reply r = again.Request(rqReconnectSession, [&](TORXMemoryStream& s) {
        WriteConnectFields(s, {});
        s.WriteInt32(id);
    });
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(again.Request(303).Code, 0);
}

TEST(OrxServerThread, AReconnectFromAnotherAddressIsRefusedAndLeavesTheOwnerAlone) {
    ServerFixture f;
    f.engine->RegisterRequestHandler(303, ReplyEmpty);
    f.Start();
    RawClient owner(f.Port());
    const std::int32_t id = owner.Connect();
    f.LoginSession(id);
    // Hold the session busy, as a long request would: a refused claim must
    // not interrupt it.
    TORXServerSessionManager* busy = f.engine->LockServerSession(id, true);
    ASSERT_NE(busy, nullptr);
    RawClient elsewhere(f.Port(), htonl(0x7F000002));  // 127.0.0.2
    Reply r = elsewhere.Request(rqReconnectSession, [&](TORXMemoryStream& s) {
        WriteConnectFields(s, {});
        s.WriteInt32(id);
    });
    busy->Unlock();
    EXPECT_EQ(r.Code, 1107);
    EXPECT_EQ(owner.Request(303).Code, 0);
    EXPECT_EQ(f.engine->GetServerSessionCount(), 1);
}

TEST(OrxServerThread, AtTheMaximumOfConnectionsOneNotLoggedInGivesWayElseNewOnesAreClosedAtAccept) {
    ServerFixture f;
    f.engine->ServerMaxConnections = 2;
    f.Start();
    const auto logIn = [&](RawClient& c) {
        return c
            .Request(rq::LoginSession,
                     [&](TORXMemoryStream& s) {
                         s.WriteString("HalvoAdmin");
                         s.WriteString(f.AdminPassword());
                     })
            .Code;
    };
    RawClient a(f.Port()), b(f.Port());
    ASSERT_NE(a.Connect(), 0);
    ASSERT_NE(b.Connect(), 0);
    ASSERT_EQ(logIn(a), 0);
    // b has not logged in: it makes room for a newcomer.
    RawClient c(f.Port());
    EXPECT_TRUE(b.ClosedWithin(60000));
    ASSERT_NE(c.Connect(), 0);
    ASSERT_EQ(logIn(c), 0);
    // Both served connections are logged in: newcomers are closed.
    RawClient d(f.Port()), e(f.Port());
    EXPECT_TRUE(d.ClosedWithin(5000));
    EXPECT_TRUE(e.ClosedWithin(5000));
    const auto warnings = f.LogOf(rqConnectSession);
    int count = 0;
    for (const LoggedEvent& event : warnings)
        if (event.Category == lgWarning) ++count;
    EXPECT_EQ(count, 2);  // at most one of each kind a minute
    EXPECT_EQ(a.Request(182).Code, 1103) << "the two served connections go on";
    EXPECT_EQ(c.Request(182).Code, 1103);
}

TEST(OrxServerThread, AHandlerThatEndsTheSessionLeavesItToTheDispatch) {
    ServerFixture f;
    // As the logout request does: no reply, the session goes.
    f.engine->RegisterRequestHandler(4, [](TORXServerThread&, TORXServerSessionManager* session) {
        session->Logout();
        session->DetachThread();
        session->Disconnect();
        session->MarkRemoved();
        return true;
    });
    f.Start();
    RawClient c(f.Port());
    const std::int32_t id = c.Connect();
    f.LoginSession(id);
    c.Send(4);
    EXPECT_TRUE(c.ClosedWithin(5000));
    EXPECT_TRUE(WaitUntil([&] { return f.engine->GetServerSessions().empty(); }));
    EXPECT_EQ(f.engine->LockServerSession(id, true), nullptr);
}
