// The remote session over loopback against a server engine in the same
// process, encryption on, next to raw TCP timed in the same run:
//   - a 303 round trip (p50, p99) against a raw 40-byte ping-pong;
//   - connect plus login against a raw connect and two ping-pongs;
//   - 8 sessions sending 303 at once against 8 raw ping-pong pairs
//     (requests per second and the ratio).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "bench_loopback.h"
#include "orxremote.h"
#include "orxserver.h"
#include "ossocket.h"

using namespace halvo;

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The samples come by value, so nth_element reorders a copy and the caller can ask for several
// percentiles of one vector. The index is p times the count, cut to the last element: with 5000
// samples, 0.5 picks index 2500 and 0.99 picks index 4950, leaving 49 samples at or above it.
double Percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    const std::size_t at = std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
    return samples[at];
}

// A raw echo server: every connection gets a thread that sends back each
// 40 bytes it receives.
class RawEchoServer {
public:
    static constexpr std::int32_t kSize = 40;
    RawEchoServer() {
        platform::CreateTcpSocket(listener_);
        platform::SetReuseAddress(listener_);
        // Port 0 lets the system pick a free port, which is why the real one is read back before
        // the accept thread starts.
        platform::BindSocket(listener_, htonl(INADDR_LOOPBACK), 0);
        platform::ListenSocket(listener_);
        std::uint16_t port = 0;
        platform::GetLocalPort(listener_, port);
        port_ = port;  // network order, as ConnectSocket takes it
        accept_ = std::thread([this] {
            for (;;) {
                int fd = -1;
                // An accept that succeeds once stop_ is set still ends the loop, and its
                // descriptor is closed here because no echo thread will own it.
                if (platform::AcceptSocket(listener_, fd) != 0 || stop_.load()) {
                    if (fd >= 0) platform::CloseSocket(fd);
                    return;
                }
                platform::SetNoDelay(fd);
                // Only the accept thread adds to echoes_, so the vector needs no lock as long as
                // the destructor joins that thread before walking it.
                echoes_.emplace_back([fd] {
                    std::uint8_t buffer[kSize];
                    // The last argument of TransferAll picks the direction: false receives, true
                    // sends. The loop ends at the first transfer that fails, such as when the
                    // client has closed.
                    while (TransferAll(fd, buffer, kSize, false) && TransferAll(fd, buffer, kSize, true)) {
                    }
                    platform::CloseSocket(fd);
                });
            }
        });
    }
    // The order matters: stop_ is set before the shutdown that wakes the blocked accept, and
    // accept_ is joined before echoes_ so that no thread is added during the walk. An echo thread
    // ends only when its connection does, so callers must close their client sockets first or the
    // join waits forever.
    ~RawEchoServer() {
        stop_ = true;
        platform::ShutdownSocket(listener_);
        accept_.join();
        for (auto& t : echoes_) t.join();
        platform::CloseSocket(listener_);
    }
    // A new connected client socket.
    int Connect() const {
        int fd = -1;
        platform::CreateTcpSocket(fd);
        platform::ConnectSocket(fd, htonl(INADDR_LOOPBACK), port_);
        platform::SetNoDelay(fd);
        return fd;
    }
    static void PingPong(int fd) {
        std::uint8_t buffer[kSize] = {};
        TransferAll(fd, buffer, kSize, true);
        TransferAll(fd, buffer, kSize, false);
    }
    static void Close(int fd) {
        platform::ShutdownSocket(fd);
        platform::CloseSocket(fd);
    }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread accept_;
    std::vector<std::thread> echoes_;
};

// A server engine over a configuration in a fresh folder, and a client
// engine whose sessions connect to it with encryption on.
class RemoteBench {
public:
    RemoteBench() {
        // mkdtemp overwrites the six X characters in place, so the path must sit in a writable
        // string.
        std::string templ = (std::filesystem::temp_directory_path() / "halvo-bench-XXXXXX").string();
        if (mkdtemp(templ.data()) != nullptr) folder_ = templ;
        server_ = TORXEngineManager::Create<TORXServerEngineManager>();
        server_->Settings().SetConfigPath(folder_);
        server_->ServerAddress = "127.0.0.1";
        // The port is chosen at Start, so NewSession asks ListeningPort for it instead of using
        // this setting.
        server_->ServerPort = 0;
        server_->ServerAuthorizedAddresses.Append("*");
        server_->ServerThreadCacheSize = 16;
        server_->Start();
        client_ = TORXEngineManager::Create();
    }
    // Sessions go before the client engine they were built on, then the server, and the folder
    // last, once no engine is left to use it. The error_code overload keeps a failed removal from
    // throwing out of the destructor.
    ~RemoteBench() {
        sessions_.clear();
        client_.reset();
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::unique_ptr<TORXRemoteSessionManager> NewSession();
    // The session stays owned by sessions_. The reference remains valid when the vector grows,
    // because only the unique_ptr moves, not the session.
    TORXRemoteSessionManager& LoggedIn() {
        sessions_.push_back(NewSession());
        TORXRemoteSessionManager& s = *sessions_.back();
        Open(s);
        return s;
    }
    // Connects first, then logs in with the password read straight from the server engine's
    // settings, which works because both engines share the process.
    void Open(TORXRemoteSessionManager& s) {
        s.Connect("BENCHPC:1", "Bench", "");
        s.Login("HalvoAdmin", server_->Settings().AdministratorPassword());
    }

private:
    std::string folder_;
    std::unique_ptr<TORXServerEngineManager> server_;
    std::unique_ptr<TORXEngineManager> client_;
    std::vector<std::unique_ptr<TORXRemoteSessionManager>> sessions_;
};

// The remote session as the benchmark uses it: no databases.
class BenchSession : public TORXRemoteSessionManager {
public:
    using TORXRemoteSessionManager::TORXRemoteSessionManager;
    // There is no return statement, so this relies on RaiseEngineError leaving by an exception.
    TORXDatabaseManager* OpenDatabase(const std::string&, std::int32_t) override {
        RaiseEngineError(errc::DoesNotExist, "No databases here");
    }
};

// Defined here, outside the class, because it needs the complete BenchSession. The session is set
// up but not connected; Open does that.
std::unique_ptr<TORXRemoteSessionManager> RemoteBench::NewSession() {
    auto s = std::make_unique<BenchSession>(*client_);
    s->SetRemoteAddress("127.0.0.1");
    s->SetRemotePort(server_->ListeningPort());
    s->SetRemoteEncryption(true);
    s->SetRemotePing(false);
    return s;
}

}  // namespace

static void BM_RemoteSession303(benchmark::State& state) {
    RemoteBench bench;
    RawEchoServer raw;
    const int rawClient = raw.Connect();
    TORXRemoteSessionManager& s = bench.LoggedIn();
    std::vector<double> ours, plain;
    // Each iteration times one raw and one session round trip back to back, so both sample sets
    // see the same machine load.
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        RawEchoServer::PingPong(rawClient);
        plain.push_back(Micros(start));
        start = Clock::now();
        benchmark::DoNotOptimize(s.GetServerDateTime());
        ours.push_back(Micros(start));
    }
    // Must come before raw is destroyed, whose destructor waits for this connection's echo thread.
    RawEchoServer::Close(rawClient);
    state.counters["p50_us"] = Percentile(ours, 0.5);
    state.counters["p99_us"] = Percentile(ours, 0.99);
    state.counters["raw_p50_us"] = Percentile(plain, 0.5);
    // Times are compared, so a higher ratio is slower: 60 us against 20 us gives 3. The floor of
    // 1e-9 avoids a division by zero.
    state.counters["ratio_p50"] = Percentile(ours, 0.5) / std::max(Percentile(plain, 0.5), 1e-9);
}
BENCHMARK(BM_RemoteSession303)->Iterations(5000)->UseRealTime();

static void BM_RemoteConnectLogin(benchmark::State& state) {
    RemoteBench bench;
    RawEchoServer raw;
    std::vector<double> ours, plain;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        const int fd = raw.Connect();
        RawEchoServer::PingPong(fd);
        RawEchoServer::PingPong(fd);
        plain.push_back(Micros(start));
        RawEchoServer::Close(fd);
        // Building the session stays outside its sample; only Connect and Login in Open are timed.
        auto s = bench.NewSession();
        start = Clock::now();
        bench.Open(*s);
        ours.push_back(Micros(start));
        // The sample is already taken; the pause keeps logout and disconnect out of the library's
        // own timing too.
        state.PauseTiming();
        s->Logout();
        s->Disconnect();
        state.ResumeTiming();
    }
    state.counters["p50_us"] = Percentile(ours, 0.5);
    state.counters["raw_p50_us"] = Percentile(plain, 0.5);
    state.counters["ratio_p50"] = Percentile(ours, 0.5) / std::max(Percentile(plain, 0.5), 1e-9);
}
BENCHMARK(BM_RemoteConnectLogin)->Iterations(300)->UseRealTime();

// Eight sessions send 303 for the same time as eight raw pairs ping-pong.
static void BM_RemoteEightClients303(benchmark::State& state) {
    constexpr int kClients = 8;
    constexpr auto kSpan = std::chrono::milliseconds(1000);
    RemoteBench bench;
    RawEchoServer raw;
    std::vector<TORXRemoteSessionManager*> sessions;
    for (int i = 0; i < kClients; ++i) sessions.push_back(&bench.LoggedIn());
    // Runs step on kClients threads until a shared end time and returns steps per second: 8
    // threads doing 5000 steps each in the one-second span give 40000. A step begun just before
    // the end still counts, though the divisor stays kSpan.
    const auto run = [&](const std::function<void(int)>& step) {
        std::atomic<std::int64_t> done{0};
        std::vector<std::thread> threads;
        const Clock::time_point end = Clock::now() + kSpan;
        for (int i = 0; i < kClients; ++i)
            threads.emplace_back([&, i] {
                // Counting locally touches the shared atomic once per thread, not once per step.
                std::int64_t n = 0;
                while (Clock::now() < end) {
                    step(i);
                    ++n;
                }
                done += n;
            });
        for (auto& t : threads) t.join();
        return static_cast<double>(done.load()) / std::chrono::duration<double>(kSpan).count();
    };
    std::vector<int> rawClients;
    for (int i = 0; i < kClients; ++i) rawClients.push_back(raw.Connect());
    double ours = 0, plain = 0;
    for (auto _ : state) {
        // The two loads run one after the other, so they don't compete. Index i gives each thread
        // its own socket or session.
        plain = run([&](int i) { RawEchoServer::PingPong(rawClients[static_cast<std::size_t>(i)]); });
        ours = run([&](int i) { benchmark::DoNotOptimize(sessions[static_cast<std::size_t>(i)]->GetServerDateTime()); });
    }
    for (int fd : rawClients) RawEchoServer::Close(fd);
    state.counters["requests_per_s"] = ours;
    state.counters["raw_per_s"] = plain;
    // Rates are compared here, so unlike the other two benchmarks a higher ratio is better.
    state.counters["ratio"] = ours / std::max(plain, 1e-9);
}
BENCHMARK(BM_RemoteEightClients303)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
