// Waits for a busy session on the server: a reconnect of another client is
// refused at once, the session's own client interrupts and waits, and a stop
// ends every wait. The retry schedule is the production one (120 tries
// 500 ms apart, a minute); the tests count the waits instead of timing them,
// and give each outcome a limit well below that schedule.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "orxserver_fixture.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Counts the pauses between tries of a busy session's lock, and the threads
// that made them.
class CountingEngine : public TORXServerEngineManager {
public:
    std::int32_t Waits() { return waits_.load(); }
    std::size_t Waiters() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiters_.size();
    }

protected:
    bool WaitToRetrySessionLock(std::uint32_t waitMs) override {
        ++waits_;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            waiters_.insert(std::this_thread::get_id());
        }
        return TORXServerEngineManager::WaitToRetrySessionLock(waitMs);
    }

private:
    std::atomic<std::int32_t> waits_{0};
    std::mutex mutex_;
    std::set<std::thread::id> waiters_;
};

using BusyFixture = ServerFixtureOf<CountingEngine>;

bool ReplyEmpty(TORXServerThread& thread, TORXServerSessionManager*) {
    thread.Comms().BeginMessage(0);
    thread.Comms().FinishMessage();
    return true;
}

// A fixture with the server's own reconnect handler (request 5 as a client
// sends it) and the production retry schedule.
struct Busy {
    Busy() {
        const TORXRequestHandler connect = *f.engine->FindRequestHandler(rqConnectSession);
        RegisterSessionRequestHandlers(*f.engine, ProtocolVersion);
        f.engine->RegisterRequestHandler(rqConnectSession, connect);
        f.engine->RegisterRequestHandler(303, ReplyEmpty);
        f.engine->Timings().SessionLockTries = 120;
        f.engine->Timings().SessionLockWaitMs = 500;
        f.Start();
        owner = std::make_unique<RawClient>(f.Port());
        id = owner->Connect(args);
        f.LoginSession(id);
    }

    static void SendReconnect(RawClient& c, const ConnectArgs& a, std::int32_t id) {
        c.Send(rqReconnectSession, [&](TORXMemoryStream& s) { WriteReconnectFields(s, a, id); });
    }

    BusyFixture f;
    ConnectArgs args;
    std::unique_ptr<RawClient> owner;
    std::int32_t id = 0;
};

// The schedule is a minute; the client gives up after 20 s, so an answer
// that arrives at all came before the schedule could have run out.
TEST(OrxServerBusySession, AnotherClientsReconnectIsRefusedAtOnce) {
    Busy b;
    ASSERT_NE(b.id, 0);
    TORXServerSessionManager* busy = b.f.engine->LockServerSession(b.id, true);
    ASSERT_NE(busy, nullptr);
    const std::int32_t waitsBefore = b.f.engine->Waits();
    bool unlocked = false;
    const auto unlock = [&] {
        if (!std::exchange(unlocked, true)) busy->Unlock();
    };
    for (const std::uint32_t threadId : {b.args.ThreadId + 1, b.args.ThreadId}) {
        ConnectArgs other = b.args;
        other.ThreadId = threadId;
        if (threadId == b.args.ThreadId) other.Session = "AnotherSession";
        RawClient intruder(b.f.Port());
        Reply r;
        ASSERT_TRUE(EndsWithin(
            [&] {
                Busy::SendReconnect(intruder, other, b.id);
                r = intruder.Receive();
            },
            unlock, 20000));
        EXPECT_EQ(r.Code, 1107);
        EXPECT_EQ(ReplyText(r), "The session ID " + std::to_string(b.id) + " is no longer present on the server");
        EXPECT_TRUE(intruder.ClosedWithin(20000));
    }
    // Refused without a single wait, and the owner was not interrupted.
    EXPECT_EQ(b.f.engine->Waits(), waitsBefore);
    unlock();
    EXPECT_EQ(b.owner->Request(303).Code, 0);
    EXPECT_EQ(b.f.engine->GetServerSessionCount(), 1);
}

TEST(OrxServerBusySession, TheSameClientInterruptsWaitsAndTakesTheSessionOver) {
    Busy b;
    TORXServerSessionManager* busy = b.f.engine->LockServerSession(b.id, true);
    ASSERT_NE(busy, nullptr);
    RawClient again(b.f.Port());
    Busy::SendReconnect(again, b.args, b.id);
    // The busy session's connection is cut, and the reconnect keeps waiting.
    EXPECT_TRUE(b.owner->ClosedWithin(20000));
    ASSERT_TRUE(WaitUntil([&] { return b.f.engine->Waits() >= 2; }));
    busy->Unlock();
    Reply r = again.Receive();
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(again.Request(303).Code, 0);
    ASSERT_TRUE(WaitUntil([&] { return b.f.engine->GetServerSessionCount() == 1; }));
    auto listed = b.f.engine->GetServerSessions();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].ID, b.id);
    EXPECT_TRUE(listed[0].Connected);
}

// Two threads wait for a session the test holds: its own connection's
// request and a reconnect of the same client. The stop ends both waits and
// their connections without an answer; each waiter stops trying at once.
TEST(OrxServerBusySession, AStopEndsEveryWaitWithoutAnAnswer) {
    Busy b;
    TORXServerSessionManager* busy = b.f.engine->LockServerSession(b.id, true);
    ASSERT_NE(busy, nullptr);
    b.owner->Send(303);
    ASSERT_TRUE(WaitUntil([&] { return b.f.engine->Waiters() == 1; }));
    RawClient again(b.f.Port());
    Busy::SendReconnect(again, b.args, b.id);
    ASSERT_TRUE(WaitUntil([&] { return b.f.engine->Waiters() == 2; }));

    const std::int32_t waitsBefore = b.f.engine->Waits();
    // The stop frees the session the test holds.
    ASSERT_TRUE(EndsWithin([&] { b.f.engine->Stop(); }, [&] { busy->Unlock(); }, 30000))
        << "the stop waited for the tries";
    // After the stop began, each wait ended at its next pause: a handful of
    // pauses, never a schedule's worth.
    EXPECT_LE(b.f.engine->Waits() - waitsBefore, 4);
    EXPECT_FALSE(b.f.engine->Started());
    EXPECT_EQ(b.f.engine->SessionCount(), 0);
    EXPECT_EQ(b.f.engine->Socket().Wrapper().ThreadCount(), 0);
    // Nothing was answered: both connections just end.
    for (RawClient* c : {b.owner.get(), &again}) EXPECT_THROW(c->Receive(), std::exception);
}

}  // namespace
