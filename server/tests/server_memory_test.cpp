// The server's memory after crowds: hlvsrvr in this test program's own host
// serves a burst of clients that are all logged in at once and then leave;
// once they are gone its resident size comes back near what it held idle
// before. And when the server's check gives free memory back.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "namespacelab.h"
#include "servermemory.h"
#include "server_child.h"

// A build with the address sanitizer: hlvsrvr allocates through the
// sanitizer, whose quarantine and shadow memory hold what the C library's
// allocator would give back.
#if defined(__SANITIZE_ADDRESS__)
#define HALVO_SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVO_SANITIZER_BUILD 1
#endif
#endif

namespace halvo::testing {
namespace {

const char kRunning[] = "Running on all addresses and port 12565";

// The resident size of a process in KiB (VmRSS); -1 when it cannot be read.
long ResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// Polls until `done`, at most the patience.
bool WaitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A client's visit: a login, the server's name, a logout.
bool ClientVisit(int n) {
    std::unique_ptr<TORXSession> client = NewClient("Burst" + std::to_string(n));
    if (!ConnectClient(*client).empty()) return false;
    try {
        ServerNameOf(*client);
        client->SetConnected(false);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

class ServerMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef HALVO_SANITIZER_BUILD
        GTEST_SKIP() << "the address sanitizer's allocator and shadow decide what a sanitizer build holds; "
                        "run in a build without sanitizers (build-release)";
#endif
        HALVO_REQUIRE_OWN_HOST();
        root_ = folder_.Path();
        std::filesystem::create_directories(root_ + "/run");
        WriteFile(root_ + "/hlvsrvr.ini", "[Server]\n");
        server_ = std::make_unique<TServerChild>(
            ServerProgram(),
            std::vector<std::string>{"--config", root_ + "/hlvsrvr.ini", "--data", root_ + "/data"},
            ChildEnvironment(root_ + "/run"));
        ASSERT_TRUE(server_->WaitForOutput(kRunning)) << server_->Error();
        // One client first, so that what a first client loads for good
        // (the configuration, the engine's tables) counts as idle.
        ASSERT_TRUE(ClientVisit(0));
    }
    void TearDown() override {
        if (server_ == nullptr) return;
        server_->Signal(SIGINT);
        EXPECT_EQ(server_->Wait(), 0) << server_->Error();
    }
    long Resident() const { return ResidentKb(server_->Pid()); }

    TTempFolder folder_{"halvo-memory"};
    std::string root_;
    std::unique_ptr<TServerChild> server_;
};

TEST_F(ServerMemoryTest, ABurstOfClientsGivesItsMemoryBackOnceItHasGone) {
    const long idle = Resident();
    ASSERT_GT(idle, 0);
    // A burst: every client logged in at once, then all of them gone.
    constexpr int kClients = 64;
    std::atomic<int> loggedIn{0}, failed{0};
    std::promise<void> leave;
    const std::shared_future<void> left = leave.get_future().share();
    std::vector<std::thread> clients;
    for (int n = 1; n <= kClients; ++n)
        clients.emplace_back([&, n] {
            std::unique_ptr<TORXSession> client = NewClient("Burst" + std::to_string(n));
            bool in = ConnectClient(*client).empty();
            try {
                in = in && !ServerNameOf(*client).empty();
            } catch (const std::exception&) {
                in = false;
            }
            ++(in ? loggedIn : failed);
            left.wait();
            try {
                client->SetConnected(false);
            } catch (const std::exception&) {
                // The burst's end is all the test needs of it.
            }
        });
    const bool allIn = WaitUntil([&] { return loggedIn.load() + failed.load() == kClients; });
    const long held = Resident();
    leave.set_value();
    for (std::thread& client : clients) client.join();
    ASSERT_TRUE(allIn);
    ASSERT_EQ(failed.load(), 0);
    // The sessions' memory is what the server must give back.
    ASSERT_GT(held - idle, 32 * 1024) << "idle " << idle << " KiB, with the clients " << held << " KiB";
    // At most a third of what the burst added may stay.
    const long bound = idle + (held - idle) / 3;
    EXPECT_TRUE(WaitUntil([&] { return Resident() < bound; }))
        << "idle " << idle << " KiB, with the clients " << held << " KiB, now " << Resident() << " KiB";
}

TEST(AllocatorTrim, ReleasesWhenMostOfWhatTheProcessHoldsIsFreeAndItGrewSinceTheLastRelease) {
    constexpr std::size_t MB = std::size_t{1} << 20;
    // Each check reads the resident size and the memory in use; a release
    // brings the resident size down to `after`.
    struct Read {
        std::size_t resident, inUse;
        bool released;
    };
    struct Case {
        const char* what;
        std::size_t after;
        std::vector<Read> reads;
    };
    const Case cases[] = {
        {"a steady load", 20 * MB, {{300 * MB, 200 * MB, false}, {310 * MB, 160 * MB, false}, {320 * MB, 170 * MB, false}}},
        {"a crowd that left between two checks",
         20 * MB,
         {{300 * MB, 10 * MB, true}, {20 * MB, 10 * MB, false}, {27 * MB, 5 * MB, false}, {300 * MB, 12 * MB, true}}},
        {"memory that a release cannot give back", 100 * MB,
         {{300 * MB, 10 * MB, true}, {100 * MB, 10 * MB, false}, {100 * MB, 10 * MB, false}}},
        {"half left", 20 * MB, {{300 * MB, 150 * MB, true}}},
        {"a small process", 2 * MB, {{7 * MB, 1 * MB, false}}},
    };
    for (const Case& c : cases) {
        std::size_t resident = 0, inUse = 0, releases = 0;
        TAllocatorTrim trim([&] { return inUse; }, [&] { return resident; },
                            [&] {
                                resident = c.after;
                                ++releases;
                            });
        for (std::size_t n = 0; n < c.reads.size(); ++n) {
            resident = c.reads[n].resident;
            inUse = c.reads[n].inUse;
            const std::size_t before = releases;
            EXPECT_EQ(trim.Check(), c.reads[n].released) << c.what << " at " << n;
            EXPECT_EQ(releases - before, c.reads[n].released ? 1u : 0u) << c.what << " at " << n;
        }
        EXPECT_EQ(trim.Releases(), releases) << c.what;
    }
}

}  // namespace
}  // namespace halvo::testing
