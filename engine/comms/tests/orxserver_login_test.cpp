// Failed logins over the network: each failed login request is answered
// only after a wait that doubles with every failure of the connection or of
// the client's address (capped), is logged with the address and never the
// password, and does not slow other sessions; a correct login after
// failures succeeds and starts its own connection's count afresh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "orxcallbacks_fixture.h"

namespace halvo::testing {
namespace {

constexpr std::uint32_t kFirstDelayMs = 250;
constexpr std::uint32_t kMaxDelayMs = 4000;
constexpr const char* kGuess = "guess-Zq81";

void ShortDelays(TORXServerEngineManager& engine) {
    engine.Timings().LoginFailureDelayMs = kFirstDelayMs;
    engine.Timings().LoginFailureDelayMaxMs = kMaxDelayMs;
}

// Milliseconds a failed login took to be answered.
std::int64_t FailedLoginMs(CallbackSession& s) {
    const auto start = std::chrono::steady_clock::now();
    const auto error = CallbackErrorOf([&] { s.Login("HalvoAdmin", kGuess); });
    EXPECT_NE(error.first, 0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(ServerLogins, FailedLoginsAreAnsweredLaterAndLaterPerConnectionAndAddress) {
    // Every failure logged on its own: no interval gathers them.
    CallbackFixture f([](TORXServerEngineManager& engine) {
        ShortDelays(engine);
        engine.Timings().ConnectionWarningIntervalMs = 0;
    });
    auto a = f.NewSession();
    a->Connect("OFFICEPC:1", "Guesser", "");
    EXPECT_GE(FailedLoginMs(*a), kFirstDelayMs);
    EXPECT_GE(FailedLoginMs(*a), 2 * kFirstDelayMs);

    // Another connection from the same address goes on where the address is.
    auto b = f.NewSession();
    b->Connect("OFFICEPC:2", "Second", "");
    EXPECT_GE(FailedLoginMs(*b), 4 * kFirstDelayMs);

    // While a's next failure waits, other sessions are served.
    std::atomic<bool> answered{false};
    std::thread guess([&] {
        FailedLoginMs(*a);
        answered = true;
    });
    auto c = f.LoggedIn();
    EXPECT_GT(c->GetServerDateTime(), 40000.0);
    EXPECT_FALSE(answered.load());
    guess.join();

    // The right password still gets in.
    a->Login("HalvoAdmin", f.server.f.AdminPassword());
    EXPECT_EQ(a->GetCurrentUserName(), "HalvoAdmin");
    // b's own connection has failed once before.
    EXPECT_GE(FailedLoginMs(*b), 2 * kFirstDelayMs);

    std::int32_t failures = 0;
    for (const LoggedEvent& e : f.server.f.Log()) {
        EXPECT_EQ(e.Description.find(kGuess), std::string::npos) << e.Description;
        if (e.Description.find("The login of the user HalvoAdmin from the IP address 127.0.0.1 failed") == 0)
            ++failures;
    }
    EXPECT_EQ(failures, 5);
}

TEST(ServerLogins, TheWaitIsCapped) {
    CallbackFixture f([](TORXServerEngineManager& engine) {
        engine.Timings().LoginFailureDelayMs = 1;
        engine.Timings().LoginFailureDelayMaxMs = 40;
    });
    auto a = f.NewSession();
    a->Connect("OFFICEPC:1", "Guesser", "");
    for (int i = 0; i < 8; ++i) FailedLoginMs(*a);
    EXPECT_EQ(f.server.f.engine->Logins().NoteLoginFailure("10.1.1.1", 1), 1u);
    EXPECT_EQ(f.server.f.engine->Logins().NoteLoginFailure("127.0.0.1", 1), 40u);
    EXPECT_EQ(f.server.f.engine->Logins().NoteLoginFailure("10.1.1.1", 3), 4u);
}

}  // namespace
}  // namespace halvo::testing
