// What one client address may cost the server: the waits after its failed
// logins run one after another whatever connection they come from, another
// address is answered meanwhile, its failures are forgotten after a quiet
// time, and its connections that have not logged in are capped (one past
// the cap is closed, another address still connects); all addresses
// together are capped too, the address holding the most giving way, and a
// connection that does not log in within the deadline is closed.
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "orxrequestcat.h"
#include "orxserver_fixture.h"

namespace halvo::testing {
namespace {

constexpr std::uint32_t kSecondAddress = 0x7F000002;  // 127.0.0.2

// 127.0.0.<n>, in network order.
std::uint32_t Loopback(std::uint32_t n) { return htonl(0x7F000000 | n); }

void SendLogin(RawClient& c, const std::string& user, const std::string& password) {
    c.Send(rq::LoginSession, [&](TORXMemoryStream& s) {
        s.WriteString(user);
        s.WriteString(password);
    });
}

// The login's answer; the server's question for other names after a wrong
// password (as a client's login dialog gets it) is answered with "no".
Reply ReceiveLogin(RawClient& c) {
    Reply r = c.Receive();
    while (r.Code == rq::LoginCallback) {
        r = c.Request(rq::LoginCallbackResponse, [](TORXMemoryStream& s) {
            s.WriteBoolean(false);
            s.WriteString("");
            s.WriteString("");
            s.WriteBoolean(false);
        });
    }
    return r;
}

// A wrong password sent and the server's question answered, the answer
// left unread.
void StartFailedLogin(RawClient& c) {
    SendLogin(c, "HalvoAdmin", "guess");
    if (c.Receive().Code != rq::LoginCallback) return;
    c.Send(rq::LoginCallbackResponse, [](TORXMemoryStream& s) {
        s.WriteBoolean(false);
        s.WriteString("");
        s.WriteString("");
        s.WriteBoolean(false);
    });
}

// A server with its own session handlers (connect, login) throughout.
struct AddressFixture : ServerFixture {
    AddressFixture() { RegisterSessionRequestHandlers(*engine); }
    // Connections from the loopback addresses given by their last byte, one
    // after another, each counted as not logged in before the next.
    std::vector<std::unique_ptr<RawClient>> OpenPending(std::initializer_list<std::uint32_t> addresses) {
        std::vector<std::unique_ptr<RawClient>> opened;
        for (const std::uint32_t address : addresses) {
            opened.push_back(std::make_unique<RawClient>(Port(), Loopback(address)));
            const auto count = static_cast<std::int32_t>(opened.size());
            EXPECT_TRUE(WaitUntil([&] { return engine->Logins().PendingLoginCount() == count; })) << count;
        }
        return opened;
    }
};

Reply Login(RawClient& c, const std::string& user, const std::string& password) {
    SendLogin(c, user, password);
    return ReceiveLogin(c);
}

TEST(ServerAddresses, WaitsAfterFailedLoginsOfOneAddressNeverOverlap) {
    AddressFixture f;
    f.engine->Timings().LoginFailureDelayMs = 5;
    f.engine->Timings().LoginFailureDelayMaxMs = 20;
    f.engine->Timings().RecordLoginWaits = true;
    f.Start();
    constexpr int kClients = 6;
    constexpr int kTries = 3;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(f.Port()));
        ASSERT_NE(clients.back()->Connect(), 0);
    }
    std::vector<std::thread> guessers;
    std::atomic<int> refused{0};
    for (auto& c : clients)
        guessers.emplace_back([&, client = c.get()] {
            for (int t = 0; t < kTries; ++t)
                if (Login(*client, "HalvoAdmin", "guess-" + std::to_string(t)).Code != 0) ++refused;
        });
    for (std::thread& t : guessers) t.join();
    EXPECT_EQ(refused.load(), kClients * kTries);

    // Each wait ends before the next one begins, on whatever connection.
    const std::vector<TORXLoginWaitEvent> waits = f.engine->Logins().LoginWaits("127.0.0.1");
    ASSERT_EQ(waits.size(), static_cast<std::size_t>(2 * kClients * kTries));
    std::set<std::uint64_t> connections;
    for (std::size_t i = 0; i < waits.size(); i += 2) {
        EXPECT_TRUE(waits[i].Begins) << i;
        EXPECT_FALSE(waits[i + 1].Begins) << i;
        EXPECT_EQ(waits[i].Serial, waits[i + 1].Serial) << i;
        connections.insert(waits[i].Serial);
    }
    EXPECT_EQ(connections.size(), static_cast<std::size_t>(kClients));
    EXPECT_TRUE(f.engine->Logins().LoginWaits("127.0.0.2").empty());
}

TEST(ServerAddresses, AnotherAddressIsAnsweredWhileOneAddressHasFailuresQueued) {
    AddressFixture f;
    f.engine->Timings().LoginFailureDelayMs = 1;
    f.engine->Timings().LoginFailureDelayMaxMs = 600000;
    f.engine->Timings().RecordLoginWaits = true;
    f.Start();
    // The first address has failed often: its next waits are long.
    for (int i = 0; i < 30; ++i) f.engine->Logins().NoteLoginFailure("127.0.0.1", 1);
    std::vector<std::unique_ptr<RawClient>> guessers;
    for (int i = 0; i < 3; ++i) {
        guessers.push_back(std::make_unique<RawClient>(f.Port()));
        ASSERT_NE(guessers.back()->Connect(), 0);
        StartFailedLogin(*guessers.back());
    }
    ASSERT_TRUE(WaitUntil([&] { return !f.engine->Logins().LoginWaits("127.0.0.1").empty(); }));

    // A failed and a good login of another address are answered, the
    // administrator's logged-in session of the first address is served.
    RawClient other(f.Port(), htonl(kSecondAddress));
    ASSERT_NE(other.Connect(), 0);
    EXPECT_NE(Login(other, "HalvoAdmin", "wrong").Code, 0);
    EXPECT_EQ(Login(other, "HalvoAdmin", f.AdminPassword()).Code, 0);
    RawClient admin(f.Port());
    ASSERT_NE(admin.Connect(), 0);
    EXPECT_EQ(Login(admin, "HalvoAdmin", f.AdminPassword()).Code, 0);

    // Meanwhile the first address's first wait still runs and the others queue.
    const std::vector<TORXLoginWaitEvent> waits = f.engine->Logins().LoginWaits("127.0.0.1");
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_TRUE(waits[0].Begins);
    EXPECT_EQ(f.engine->Logins().LoginWaits("127.0.0.2").size(), 2u);
    for (auto& g : guessers) EXPECT_TRUE(g->SilentFor(0));
}

TEST(ServerAddresses, ConnectionsNotLoggedInAreCappedPerAddress) {
    AddressFixture f;
    f.engine->ServerMaxPendingLoginsPerAddress = 2;
    f.Start();
    RawClient a(f.Port()), b(f.Port());
    ASSERT_NE(a.Connect(), 0);
    ASSERT_NE(b.Connect(), 0);
    // Past the cap: closed, while another address connects.
    RawClient c(f.Port()), d(f.Port());
    RawClient other(f.Port(), htonl(kSecondAddress));
    EXPECT_TRUE(c.ClosedWithin(5000));
    EXPECT_TRUE(d.ClosedWithin(5000));
    ASSERT_NE(other.Connect(), 0);
    EXPECT_EQ(Login(other, "HalvoAdmin", f.AdminPassword()).Code, 0);

    // A connection that logs in leaves room for one more; one that ends too.
    EXPECT_EQ(Login(a, "HalvoAdmin", f.AdminPassword()).Code, 0);
    RawClient e(f.Port());
    ASSERT_NE(e.Connect(), 0);
    RawClient g(f.Port());
    EXPECT_TRUE(g.ClosedWithin(5000));
    EXPECT_EQ(a.Request(182).Code, 1103) << "the logged-in session goes on";

    int warnings = 0;
    for (const LoggedEvent& event : f.LogOf(rqConnectSession))
        if (event.Category == lgWarning &&
            event.Description.find("connections from one address that have not logged in") != std::string::npos) {
            EXPECT_NE(event.Description.find("127.0.0.1"), std::string::npos) << event.Description;
            ++warnings;
        }
    EXPECT_EQ(warnings, 1);  // at most one a minute for the address
}

// The lengths of the waits that began after failed logins of the address.
std::vector<std::uint32_t> WaitLengths(TORXServerEngineManager& engine, const std::string& address) {
    std::vector<std::uint32_t> lengths;
    for (const TORXLoginWaitEvent& e : engine.Logins().LoginWaits(address))
        if (e.Begins) lengths.push_back(e.DelayMs);
    return lengths;
}

TEST(ServerAddresses, FailuresAreForgottenAfterAQuietTimeAndDoubleWithinIt) {
    AddressFixture f;
    f.engine->Timings().LoginFailureDelayMs = 1;
    f.engine->Timings().LoginFailureDelayMaxMs = 64;
    f.engine->Timings().RecordLoginWaits = true;
    f.engine->ServerLoginFailureQuietTime = 60;
    // The ticks jump past the login deadline: its check must not close the
    // connection that is still failing its logins.
    f.engine->Timings().LoginDeadlineCheckMs = 3600000;
    // Close to the wrap of the 32-bit ticks.
    std::atomic<std::uint32_t> ticks{0xFFFF0000u};
    f.engine->SetTicks([&] { return ticks.load(); });
    f.Start();
    RawClient a(f.Port(), Loopback(9));
    ASSERT_NE(a.Connect(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NE(Login(a, "HalvoAdmin", "typo").Code, 0);
    // Just within the quiet time: the wait goes on doubling.
    ticks += 59999;
    EXPECT_NE(Login(a, "HalvoAdmin", "typo").Code, 0);
    EXPECT_EQ(WaitLengths(*f.engine, "127.0.0.9"), (std::vector<std::uint32_t>{1, 2, 4, 8}));
    // A whole quiet time without a failure: the next one waits the first
    // step, on the same connection too, and doubling starts from there.
    ticks += 60000;
    EXPECT_NE(Login(a, "HalvoAdmin", "typo").Code, 0);
    RawClient b(f.Port(), Loopback(9));
    ASSERT_NE(b.Connect(), 0);
    EXPECT_NE(Login(b, "HalvoAdmin", "typo").Code, 0);
    EXPECT_EQ(WaitLengths(*f.engine, "127.0.0.9"), (std::vector<std::uint32_t>{1, 2, 4, 8, 1, 2}));
    EXPECT_EQ(Login(a, "HalvoAdmin", f.AdminPassword()).Code, 0);
}

TEST(ServerAddresses, ConnectionsNotLoggedInAreCappedInTotalAndTheAddressWithMostGivesWay) {
    AddressFixture f;
    f.engine->ServerMaxPendingLogins = 4;
    f.engine->ServerLoginDeadline = 0;
    f.Start();
    // One address fills the room, one connection after another.
    const std::vector<std::unique_ptr<RawClient>> first = f.OpenPending({2, 2, 2, 2});
    // Another address still gets in: the first address's oldest gives way.
    RawClient other(f.Port(), Loopback(3));
    ASSERT_NE(other.Connect(), 0);
    EXPECT_TRUE(first[0]->ClosedWithin(60000));
    EXPECT_EQ(Login(other, "HalvoAdmin", f.AdminPassword()).Code, 0);
    // The closed one counts until its thread has ended.
    EXPECT_TRUE(WaitUntil([&] { return f.engine->Logins().PendingLoginCount() == 3; }));
    // A third address takes the free place; then the first address, though
    // it holds the most, cannot push anybody out.
    RawClient third(f.Port(), Loopback(4));
    ASSERT_NE(third.Connect(), 0);
    RawClient more(f.Port(), Loopback(2));
    EXPECT_TRUE(more.ClosedWithin(60000));
    EXPECT_EQ(f.engine->Logins().PendingLoginCount(), 4);
    for (std::size_t i = 1; i < first.size(); ++i) EXPECT_NE(first[i]->Connect(), 0) << i;
    EXPECT_EQ(Login(third, "HalvoAdmin", f.AdminPassword()).Code, 0);

    std::vector<std::string> warnings;
    for (const LoggedEvent& event : f.LogOf(rqConnectSession))
        if (event.Category == lgWarning) warnings.push_back(event.Description);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "The connection from 127.0.0.2 that had not logged in was closed to serve one from "
                            "127.0.0.3: the server serves at most 4 connections that have not logged in"}));
}

// Addresses one apart keep their places: a swap would leave them one apart
// the other way round, at the cost of a connection and a thread each time.
TEST(ServerAddresses, AtTheTotalCapAnAddressOneBehindTheMostIsRefusedAndNobodyGivesWay) {
    AddressFixture f;
    f.engine->ServerMaxPendingLogins = 5;
    f.engine->ServerLoginDeadline = 0;
    f.Start();
    const std::vector<std::unique_ptr<RawClient>> held = f.OpenPending({2, 2, 2, 3, 3});
    RawClient more(f.Port(), Loopback(3));
    EXPECT_TRUE(more.ClosedWithin(60000));
    EXPECT_EQ(f.engine->Logins().PendingLoginCount(), 5);
    for (std::size_t i = 0; i < held.size(); ++i) EXPECT_NE(held[i]->Connect(), 0) << i;
}

// A total cap of 3, no deadline, and the server's clock in the test's hand.
struct CapOfThreeFixture : AddressFixture {
    CapOfThreeFixture() {
        engine->ServerMaxPendingLogins = 3;
        engine->ServerLoginDeadline = 0;
        engine->SetTicks([this] { return ticks.load(); });
        Start();
    }
    // One handshake from each loopback address, a second apart; empty when
    // one is not answered.
    std::vector<std::unique_ptr<RawClient>> OneEach(std::initializer_list<std::uint32_t> addresses) {
        std::vector<std::unique_ptr<RawClient>> held;
        for (const std::uint32_t address : addresses) {
            held.push_back(std::make_unique<RawClient>(Port(), Loopback(address)));
            if (held.back()->Connect() == 0) return {};
            ticks += 1000;
        }
        return held;
    }
    std::atomic<std::uint32_t> ticks{1000};
};

// Many addresses holding one connection each keep nobody out: at the total
// cap the connection silent longest gives way to a newcomer from an address
// that holds none (one that has just sent a request is the last).
TEST(ServerAddresses, AtTheTotalCapAddressesWithOneEachGiveWaySilentLongestFirst) {
    CapOfThreeFixture f;
    std::atomic<std::uint32_t>& ticks = f.ticks;
    const std::vector<std::unique_ptr<RawClient>> held = f.OneEach({2, 3, 4});
    ASSERT_EQ(held.size(), 3u);
    // The first one speaks again: the second is now silent longest.
    EXPECT_NE(held[0]->Request(300).Code, 0);
    ticks += 1000;
    const auto logsIn = [&](RawClient& c) { return Login(c, "HalvoAdmin", f.AdminPassword()).Code == 0; };
    RawClient newcomer(f.Port(), Loopback(5));
    ASSERT_NE(newcomer.Connect(), 0);
    EXPECT_TRUE(held[1]->ClosedWithin(60000));
    ticks += 1000;
    // The next newcomer: the third (silent since its handshake) gives way,
    // not the one that came just before.
    RawClient next(f.Port(), Loopback(6));
    ASSERT_NE(next.Connect(), 0);
    EXPECT_TRUE(held[2]->ClosedWithin(60000));
    EXPECT_TRUE(logsIn(newcomer));
    EXPECT_TRUE(logsIn(next));
    EXPECT_TRUE(logsIn(*held[0]));
}

// Addresses that each open their one connection again as soon as it is
// closed do not close each other's without end: an address whose one
// connection gave way to a newcomer takes a place for 10 s only when one is
// free, while an address that never lost one still gets in.
TEST(ServerAddresses, AnAddressWhoseOneConnectionGaveWayTakesNoOtherPlaceForTenSeconds) {
    CapOfThreeFixture f;
    std::atomic<std::uint32_t>& ticks = f.ticks;
    const std::vector<std::unique_ptr<RawClient>> held = f.OneEach({2, 3, 4});
    ASSERT_EQ(held.size(), 3u);
    RawClient newcomer(f.Port(), Loopback(5));
    ASSERT_NE(newcomer.Connect(), 0);
    EXPECT_TRUE(held[0]->ClosedWithin(60000));
    ASSERT_TRUE(WaitUntil([&] { return f.engine->Logins().PendingLoginCount() == 3; }));
    // 127.0.0.2 again at once, and 9.9 s later: closed, nobody gives way.
    for (const std::uint32_t later : {0u, 9900u}) {
        ticks += later;
        RawClient again(f.Port(), Loopback(2));
        EXPECT_TRUE(again.ClosedWithin(60000)) << later;
        EXPECT_NE(held[1]->Request(300).Code, 0) << later;
        EXPECT_NE(held[2]->Request(300).Code, 0) << later;
    }
    // An address that never gave way still gets a place; 127.0.0.2 does
    // again once 10 s have passed.
    RawClient other(f.Port(), Loopback(6));
    ASSERT_NE(other.Connect(), 0);
    ticks += 200;
    RawClient back(f.Port(), Loopback(2));
    ASSERT_NE(back.Connect(), 0);
    const auto logsIn = [&](RawClient& c) { return Login(c, "HalvoAdmin", f.AdminPassword()).Code == 0; };
    EXPECT_TRUE(logsIn(other));
    EXPECT_TRUE(logsIn(back));
}

// Many addresses cost a few records an interval: the first failures of
// the interval's first addresses are written, the rest folded into one
// summary of the connections that ended without a login, which names the
// busiest addresses and counts the others.
TEST(ServerAddresses, RecordsOfConnectionsNotLoggedInAreLimitedAnIntervalAndFoldedIntoOneSummary) {
    AddressFixture f;
    f.engine->Timings().LoginFailureDelayMs = 1;
    f.engine->Timings().LoginFailureDelayMaxMs = 1;
    f.engine->Timings().LoginDeadlineCheckMs = 3600000;  // written by the stop
    std::atomic<std::uint32_t> ticks{1000};
    f.engine->SetTicks([&] { return ticks.load(); });
    f.Start();
    constexpr int kAddresses = 40;
    for (int n = 0; n < kAddresses; ++n) {
        RawClient c(f.Port(), Loopback(static_cast<std::uint32_t>(10 + n)));
        ASSERT_NE(c.Connect(), 0);
        EXPECT_NE(Login(c, "HalvoAdmin", "guess").Code, 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return f.engine->Logins().PendingLoginCount() == 0; }));
    f.engine->Stop();
    int failures = 0;
    for (const LoggedEvent& event : f.LogOf(rq::LoginSession)) failures += event.Category == lgWarning;
    EXPECT_EQ(failures, TORXServerLogins::kRecordsPerInterval);
    const std::vector<LoggedEvent> summaries = f.LogOf(rqConnectionsWithoutLogin);
    ASSERT_EQ(summaries.size(), 1u);
    const std::string& text = summaries[0].Description;
    const std::string head = "40 connections from 40 IP addresses ended without a login since the last summary, "
                             "the most from 127.0.0.";
    const std::string tail = " and 37 other addresses; 24 records about connections that had not logged in were "
                             "folded into this summary";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

TEST(ServerAddresses, ConnectionsThatDoNotLogInByTheDeadlineAreClosedAndLogged) {
    AddressFixture f;
    f.engine->ServerLoginDeadline = 30;
    f.engine->Timings().LoginDeadlineCheckMs = 5;
    std::atomic<std::uint32_t> ticks{0xFFFFF000u};
    f.engine->SetTicks([&] { return ticks.load(); });
    f.Start();
    RawClient idle1(f.Port(), Loopback(5)), idle2(f.Port(), Loopback(5)), idle3(f.Port(), Loopback(6));
    RawClient user(f.Port(), Loopback(7));
    ASSERT_NE(user.Connect(), 0);
    EXPECT_EQ(Login(user, "HalvoAdmin", f.AdminPassword()).Code, 0);
    ASSERT_TRUE(WaitUntil([&] { return f.engine->Logins().PendingLoginCount() == 3; }));
    // Not yet: the checks (the timer's and this one) leave them.
    ticks += 29999;
    f.engine->Logins().CheckLoginDeadlines();
    EXPECT_EQ(f.engine->Logins().PendingLoginCount(), 3);
    EXPECT_TRUE(idle1.SilentFor(0));
    ticks += 1;
    EXPECT_TRUE(idle1.ClosedWithin(60000));
    EXPECT_TRUE(idle2.ClosedWithin(60000));
    EXPECT_TRUE(idle3.ClosedWithin(60000));
    EXPECT_TRUE(WaitUntil([&] { return f.engine->Logins().PendingLoginCount() == 0; }));
    // The logged-in session goes on.
    EXPECT_EQ(user.Request(182).Code, 1103);

    std::vector<std::string> warnings;
    for (const LoggedEvent& event : f.LogOf(rqConnectSession))
        if (event.Category == lgWarning) warnings.push_back(event.Description);
    std::sort(warnings.begin(), warnings.end());
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "2 connections from 127.0.0.5 were closed: they did not log in within 30 seconds",
                            "The connection from 127.0.0.6 was closed: it did not log in within 30 seconds"}));
}

// A wait that would last ten minutes: a test passes only when something
// else ends it.
void LongWaits(TORXServerEngineManager& engine) {
    engine.Timings().LoginFailureDelayMs = 600000;
    engine.Timings().LoginFailureDelayMaxMs = 600000;
    engine.Timings().RecordLoginWaits = true;
}

// Whether the address's waits have all ended: as many ends as beginnings.
bool WaitsEnded(TORXServerEngineManager& engine, const std::string& address, std::size_t begun) {
    std::size_t begins = 0, ends = 0;
    for (const TORXLoginWaitEvent& e : engine.Logins().LoginWaits(address)) (e.Begins ? begins : ends) += 1;
    return begins == begun && ends == begun;
}

TEST(ServerAddresses, AWaitAfterAFailedLoginEndsWhenItsConnectionEndsOrTheServerStops) {
    enum class End { Deadline, PeerGone, Stop };
    for (const End end : {End::Deadline, End::PeerGone, End::Stop}) {
        SCOPED_TRACE(static_cast<int>(end));
        AddressFixture f;
        LongWaits(*f.engine);
        f.engine->ServerLoginDeadline = 30;
        f.engine->Timings().LoginDeadlineCheckMs = 3600000;  // checked by hand
        std::atomic<std::uint32_t> ticks{1000};
        f.engine->SetTicks([&] { return ticks.load(); });
        f.Start();
        // One connection waits, one is queued behind it.
        auto waiting = std::make_unique<RawClient>(f.Port(), Loopback(11));
        auto queued = std::make_unique<RawClient>(f.Port(), Loopback(11));
        ASSERT_NE(waiting->Connect(), 0);
        ASSERT_NE(queued->Connect(), 0);
        StartFailedLogin(*waiting);
        ASSERT_TRUE(WaitUntil([&] { return f.engine->Logins().LoginWaiters("127.0.0.11") == 1; }));
        StartFailedLogin(*queued);
        ASSERT_TRUE(WaitUntil([&] { return f.engine->Logins().LoginWaiters("127.0.0.11") == 2; }));
        EXPECT_EQ(f.engine->Logins().PendingLoginCount(), 2);
        if (end == End::Deadline) {
            ticks += 30000;
            f.engine->Logins().CheckLoginDeadlines();
            EXPECT_TRUE(waiting->ClosedWithin(60000));
            EXPECT_TRUE(queued->ClosedWithin(60000));
        } else if (end == End::PeerGone) {
            waiting.reset();
            queued.reset();
        } else {
            std::atomic<bool> stopped{false};
            std::thread stop([&] {
                f.engine->Stop();
                stopped = true;
            });
            EXPECT_TRUE(WaitUntil([&] { return stopped.load(); }));
            stop.join();
        }
        // Both threads are done with their connections: the wait ended,
        // the queued one never began, and nothing counts any more.
        EXPECT_TRUE(WaitUntil([&] { return f.engine->Logins().LoginWaiters("127.0.0.11") == 0; }));
        EXPECT_TRUE(WaitsEnded(*f.engine, "127.0.0.11", 1));
        EXPECT_TRUE(WaitUntil([&] { return f.engine->Logins().PendingLoginCount() == 0; }));
    }
}

TEST(ServerAddresses, AnAddressQueuesNoMoreWaitsThanItsLimitTheRestAreClosedAtOnce) {
    AddressFixture f;
    LongWaits(*f.engine);
    f.engine->ServerMaxPendingLoginsPerAddress = 2;
    f.Start();
    // Logged-in connections count toward no limit of connections not
    // logged in: only the queue of waits holds them back. (A logged-in
    // session's failed login asks the client nothing.)
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<RawClient>(f.Port(), Loopback(12)));
        ASSERT_NE(clients.back()->Connect(), 0) << i;
        ASSERT_EQ(Login(*clients.back(), "HalvoAdmin", f.AdminPassword()).Code, 0) << i;
    }
    SendLogin(*clients[0], "HalvoAdmin", "guess");
    ASSERT_TRUE(WaitUntil([&] { return f.engine->Logins().LoginWaiters("127.0.0.12") == 1; }));
    SendLogin(*clients[1], "HalvoAdmin", "guess");
    ASSERT_TRUE(WaitUntil([&] { return f.engine->Logins().LoginWaiters("127.0.0.12") == 2; }));
    SendLogin(*clients[2], "HalvoAdmin", "guess");
    EXPECT_TRUE(clients[2]->ClosedWithin(60000));
    SendLogin(*clients[3], "HalvoAdmin", "guess");
    EXPECT_TRUE(clients[3]->ClosedWithin(60000));
    EXPECT_EQ(f.engine->Logins().LoginWaiters("127.0.0.12"), 2);
    EXPECT_TRUE(clients[0]->SilentFor(0));
    EXPECT_TRUE(clients[1]->SilentFor(0));
    // Another address is answered meanwhile.
    RawClient other(f.Port(), Loopback(13));
    ASSERT_NE(other.Connect(), 0);
    EXPECT_EQ(Login(other, "HalvoAdmin", f.AdminPassword()).Code, 0);

    int warnings = 0;
    for (const LoggedEvent& event : f.LogOf(rq::LoginSession))
        if (event.Category == lgWarning && event.Description.find("wait after failed logins") != std::string::npos) {
            EXPECT_EQ(event.Description, "The connection from 127.0.0.12 was closed after a failed login: 2 "
                                         "connections from the address wait after failed logins already");
            ++warnings;
        }
    EXPECT_EQ(warnings, 1);  // one an interval for the address
}

TEST(ServerAddresses, FailedLoginsOfAnAddressAreLoggedOnceAnIntervalWithTheCountOfTheRest) {
    AddressFixture f;
    f.engine->Timings().LoginFailureDelayMs = 1;
    f.engine->Timings().LoginFailureDelayMaxMs = 1;
    f.engine->Timings().ConnectionWarningIntervalMs = 60000;
    f.engine->Timings().LoginDeadlineCheckMs = 3600000;  // reported by hand
    std::atomic<std::uint32_t> ticks{0xFFFF0000u};
    f.engine->SetTicks([&] { return ticks.load(); });
    f.Start();
    RawClient a(f.Port(), Loopback(14));
    ASSERT_NE(a.Connect(), 0);
    const auto fail = [&](int times) {
        for (int i = 0; i < times; ++i) EXPECT_NE(Login(a, "HalvoAdmin", "guess").Code, 0);
    };
    const auto failures = [&] {
        std::vector<std::string> texts;
        for (const LoggedEvent& event : f.LogOf(rq::LoginSession))
            if (event.Category == lgWarning) texts.push_back(event.Description);
        return texts;
    };
    const std::string first =
        "The login of the user HalvoAdmin from the IP address 127.0.0.14 failed (Login failed (The user name or password is incorrect))";
    // The rows: what happens, then the warnings logged so far.
    fail(3);
    f.engine->Logins().WriteSummaries(false);  // the interval runs on
    EXPECT_EQ(failures(), std::vector<std::string>{first});
    ticks += 60000;
    f.engine->Logins().WriteSummaries(false);
    const std::string two = "2 more logins from the IP address 127.0.0.14 failed since the last warning";
    EXPECT_EQ(failures(), (std::vector<std::string>{first, two}));
    // The next interval began with that warning: its failures are counted.
    fail(2);
    ticks += 60000;
    f.engine->Logins().WriteSummaries(false);
    EXPECT_EQ(failures(), (std::vector<std::string>{first, two, two}));
    // A quiet interval ends the count; the next failure is logged at once.
    ticks += 60000;
    f.engine->Logins().WriteSummaries(false);
    fail(2);
    EXPECT_EQ(failures(), (std::vector<std::string>{first, two, two, first}));
    // A stop logs what is counted.
    f.engine->Stop();
    EXPECT_EQ(failures(), (std::vector<std::string>{
                              first, two, two, first,
                              "1 more login from the IP address 127.0.0.14 failed since the last warning"}));
    // The Warnings are all: no Error event of each failed login besides.
    for (const LoggedEvent& event : f.LogOf(rq::LoginSession)) EXPECT_NE(event.Category, lgError) << event.Description;
}

}  // namespace
}  // namespace halvo::testing
