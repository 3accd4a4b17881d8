// The server engine manager: start and stop with their log events, the
// address rules, the dead-session sweep and the session operations of the
// administrator.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fnmatch.h>

#include <chrono>
#include <future>
#include <thread>

#include "orxdatetime.h"
#include "orxserver_fixture.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Each test builds its own engine over a fresh configuration folder and drives it from the test
// thread: it changes the public settings, calls the engine, then compares the session table or the
// log. The sweep tests never start the server. They put sessions straight into the table and call
// CheckDeadSessions by hand, which works because the fixture sets the sweep timer to an hour.
// Where age or up time matters, a clock moved by hand replaces the real one, and it is set before
// the start or the first session so that every time compared comes from the same clock.
constexpr std::int64_t kSecond = 1000;

// A clock the test moves by hand.
struct ManualClock {
    // Milliseconds, starting at the real time. It is atomic because threads of a started engine
    // may read it while the test moves it on.
    std::atomic<std::int64_t> now{CurrentTimestamp(false)};
    // The function reads through a pointer to this object, so a later change of now reaches the
    // engine without another SetClock.
    std::function<std::int64_t()> Function() {
        return [this] { return now.load(); };
    }
};

// A client session that was opened and has no connection, as a logged-in
// client's session whose connection dropped.
TORXServerSessionManager* DeadSession(TORXServerEngineManager& engine) {
    // No test deletes this session: it is in the engine's table from here on. Callers that need
    // its ID after a sweep take it beforehand, as the sweep may have removed the session.
    auto* session = new TORXServerSessionManager(engine, false, false);
    session->Open();
    return session;
}

// Keeps the order of the table, so comparing whole vectors checks which sessions are left and also
// their order.
std::vector<std::int32_t> SessionIds(TORXServerEngineManager& engine) {
    std::vector<std::int32_t> ids;
    for (const TORXServerSessionInfo& info : engine.GetServerSessions()) ids.push_back(info.ID);
    return ids;
}

}  // namespace

TEST(OrxServerEngine, StartAndStopWriteTheirEventsAndUpTime) {
    ServerFixture f;
    ManualClock clock;
    f.engine->SetClock(clock.Function());
    EXPECT_EQ(f.engine->GetServerUptime(), -1);
    f.Start();
    EXPECT_TRUE(f.engine->Started());
    EXPECT_NE(f.Port(), 0);
    // 5999 ms after the start the up time is 5: whole seconds, rounded down. Without a running
    // server it is -1, which 0 could not express, since 0 is a valid up time in the first second.
    clock.now += 5 * kSecond + 999;
    EXPECT_EQ(f.engine->GetServerUptime(), 5);
    f.engine->Stop();
    EXPECT_EQ(f.engine->GetServerUptime(), -1);
    // The log can still be read after the stop, because the fixture reads it through a local
    // session that needs no listening server.
    const auto start = f.LogOf(rqStartServer);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].Category, lgInformation);
    const auto stop = f.LogOf(rqStopServer);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0].Category, lgInformation);
}

TEST(OrxServerEngine, ABusyPortGives505AndAnErrorEvent) {
    ServerFixture f;
    // This socket takes a free port and holds it until the test ends, so the engine's own bind to
    // the same address and port must fail.
    TORXServerSocket other;
    other.SetAddress("127.0.0.1");
    other.Open();
    f.engine->ServerPort = other.BoundPort();
    try {
        f.Start();
        FAIL() << "started on a busy port";
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 505);
        // rfind with position 0 looks only at the start of the text, so this is a "starts with"
        // check. The error number that follows depends on the platform and is left out of the
        // comparison.
        EXPECT_EQ(e.ErrorMessage().rfind("The HalvoDB server cannot be started (Socket error: ", 0), 0u)
            << e.ErrorMessage();
        EXPECT_NE(e.ErrorMessage().find("on API 'bind')"), std::string::npos) << e.ErrorMessage();
    }
    EXPECT_FALSE(f.engine->Started());
    EXPECT_EQ(f.engine->GetServerUptime(), -1);
    // A failed start is logged under the same function as a good one; only the category and the
    // error code tell them apart.
    const auto events = f.LogOf(rqStartServer);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Category, lgError);
    EXPECT_EQ(events[0].ErrorCode, 505);
    // No system session outlives the failed start.
    EXPECT_EQ(f.engine->SessionCount(), 0);
}

// The stop closes the connections of idle clients rather than waiting for
// them: a thread left to wait would wait for its client's next request, at
// most the session time-out, far beyond the limit here.
TEST(OrxServerEngine, StopWithConnectedClientsEndsEveryThreadWithoutWaitingForThem) {
    ServerFixture f;
    f.engine->ServerSessionTimeout = 600;
    f.Start();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>(f.Port()));
        ASSERT_NE(clients.back()->Connect(), 0);
    }
    // The stop must meet three live threads. Stopping earlier could pass without any client thread
    // to end.
    ASSERT_TRUE(WaitUntil([&] { return f.engine->Socket().Wrapper().ThreadCount() == 3; }));
    EXPECT_TRUE(EndsWithin([&] { f.engine->Stop(); }, [&] { clients.clear(); }, 60000))
        << "the stop waited for its clients";
    EXPECT_EQ(f.engine->Socket().Wrapper().ThreadCount(), 0);
    EXPECT_EQ(f.engine->SessionCount(), 0);
    for (auto& c : clients) EXPECT_TRUE(c->ClosedWithin(30000));
}

TEST(OrxServerEngine, AddressPatternsMatchLikeFnmatch) {
    struct Case {
        std::vector<std::string> allowed, blocked;
        const char* address;
    };
    const Case cases[] = {
        {{"*"}, {"10.0.0.*"}, "10.0.0.5"},
        {{"*"}, {"10.0.0.*"}, "10.0.1.5"},
        {{}, {}, "127.0.0.1"},
        {{"192.168.1.*"}, {}, "192.168.1.25"},
        {{"192.168.1.*"}, {}, "192.168.10.5"},
        {{"127.0.0.1", "10.*"}, {"10.9.*"}, "10.9.1.1"},
        {{"127.0.0.1", "10.*"}, {"10.9.*"}, "10.8.1.1"},
    };
    ServerFixture f;
    for (const Case& k : cases) {
        // The fixture has already allowed "*", which would let every case through if it stayed.
        f.engine->ServerAuthorizedAddresses.Clear();
        f.engine->ServerBlockedAddresses.Clear();
        for (const auto& p : k.allowed) f.engine->ServerAuthorizedAddresses.Append(p);
        for (const auto& p : k.blocked) f.engine->ServerBlockedAddresses.Append(p);
        const auto any = [&](const std::vector<std::string>& patterns) {
            for (const auto& p : patterns)
                if (fnmatch(p.c_str(), k.address, 0) == 0) return true;
            return false;
        };
        const bool expected = any(k.allowed) && !any(k.blocked);
        EXPECT_EQ(f.engine->IsAddressAuthorized(k.address), expected) << k.address;
    }
    // One result stated outright, so that not every expectation is computed by fnmatch.
    f.engine->ServerAuthorizedAddresses.Clear();
    f.engine->ServerAuthorizedAddresses.Append("*");
    f.engine->ServerBlockedAddresses.Clear();
    f.engine->ServerBlockedAddresses.Append("10.0.0.*");
    EXPECT_FALSE(f.engine->IsAddressAuthorized("10.0.0.5"));
}

TEST(OrxServerEngine, TheSweepRemovesDeadSessionsBeyondTheMaximumInTableOrder) {
    ServerFixture f;
    // Zero turns the age rule off, leaving just the count. The maximum keeps its default, and of
    // 66 sessions the first 64 stay while the last two go.
    f.engine->ServerDeadSessionExpiration = 0;
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 66; ++i) ids.push_back(DeadSession(*f.engine)->SessionID());
    f.engine->CheckDeadSessions();
    ids.resize(64);
    EXPECT_EQ(SessionIds(*f.engine), ids);
}

TEST(OrxServerEngine, TheSweepRemovesSessionsOlderThanTheExpiration) {
    ServerFixture f;
    ManualClock clock;
    f.engine->SetClock(clock.Function());
    f.engine->ServerDeadSessionExpiration = 10;
    const std::int32_t old = DeadSession(*f.engine)->SessionID();
    clock.now += 5 * kSecond;
    const std::int32_t young = DeadSession(*f.engine)->SessionID();
    // The age must exceed the limit in whole seconds: 10.999 s counts as 10, which is not more
    // than 10, so the session stays. One millisecond later it counts as 11 and goes, while the
    // younger one is 6 s old.
    clock.now += 5 * kSecond + 999;  // old: 10.999 s, whole seconds 10
    f.engine->CheckDeadSessions();
    EXPECT_EQ(SessionIds(*f.engine), (std::vector<std::int32_t>{old, young}));
    clock.now += 1;  // 11 s
    f.engine->CheckDeadSessions();
    EXPECT_EQ(SessionIds(*f.engine), (std::vector<std::int32_t>{young}));
    // Without the age rule only the count counts.
    f.engine->ServerDeadSessionExpiration = 0;
    clock.now += 3600 * kSecond;
    f.engine->CheckDeadSessions();
    EXPECT_EQ(SessionIds(*f.engine), (std::vector<std::int32_t>{young}));
}

TEST(OrxServerEngine, ASessionTheSweepCannotLockEndsTheTick) {
    ServerFixture f;
    f.engine->ServerMaxDeadSessions = 1;
    f.engine->ServerDeadSessionExpiration = 0;
    auto* first = DeadSession(*f.engine);
    const std::int32_t second = DeadSession(*f.engine)->SessionID();
    const std::int32_t third = DeadSession(*f.engine)->SessionID();
    // The sweep below runs on this same thread, so the check also relies on a lock that its holder
    // cannot take a second time. The first session is within the maximum of 1, yet failing to lock
    // it keeps the two surplus ones after it as well.
    ASSERT_TRUE(first->TryLock(1, 0));
    f.engine->CheckDeadSessions();
    EXPECT_EQ(SessionIds(*f.engine), (std::vector<std::int32_t>{first->SessionID(), second, third}));
    first->Unlock();
    f.engine->CheckDeadSessions();
    EXPECT_EQ(SessionIds(*f.engine), (std::vector<std::int32_t>{first->SessionID()}));
}

TEST(OrxServerEngine, DisconnectAndRemoveRefuseTheOwnAndUnknownIds) {
    ServerFixture f;
    f.Start();
    RawClient a(f.Port()), b(f.Port());
    const std::int32_t ida = a.Connect();
    const std::int32_t idb = b.Connect();
    f.LoginSession(ida);
    f.LoginSession(idb);
    // The session stays locked through all the calls below and is released at the end. Its own ID
    // is therefore the "current" one that gets 1108; an ID not found gets 1107.
    TORXServerSessionManager* s = f.engine->LockServerSession(ida, true);
    ASSERT_NE(s, nullptr);
    struct Case {
        std::function<void()> call;
        std::int32_t code;
        std::string message;
    };
    const Case cases[] = {
        {[&] { s->DisconnectSession(ida); }, 1108,
         "The current session ID " + std::to_string(ida) + " cannot be disconnected or removed"},
        {[&] { s->RemoveSession(ida); }, 1108,
         "The current session ID " + std::to_string(ida) + " cannot be disconnected or removed"},
        {[&] { s->DisconnectSession(4000); }, 1107, "The session ID 4000 is no longer present on the server"},
        {[&] { s->RemoveSession(4000); }, 1107, "The session ID 4000 is no longer present on the server"},
        {[&] { s->DisconnectSession(f.engine->LogSession()->SessionID()); }, 1107,
         "The session ID " + std::to_string(f.engine->LogSession()->SessionID()) +
             " is no longer present on the server"},
    };
    for (const Case& k : cases) {
        try {
            k.call();
            ADD_FAILURE() << k.message;
        } catch (const EORXException& e) {
            EXPECT_EQ(e.ErrorCode(), k.code);
            EXPECT_EQ(e.ErrorMessage(), k.message);
        }
    }
    // Another session: disconnected it stays (logged in), removed it goes;
    // its connection is ended either way.
    s->DisconnectSession(idb);
    EXPECT_TRUE(b.ClosedWithin(5000));
    // The engine's log session is missing from this list too, in line with the 1107 its ID gets
    // above.
    EXPECT_EQ(SessionIds(*f.engine), (std::vector<std::int32_t>{ida, idb}));
    s->RemoveSession(idb);
    EXPECT_EQ(SessionIds(*f.engine), (std::vector<std::int32_t>{ida}));
    s->Unlock();
}
