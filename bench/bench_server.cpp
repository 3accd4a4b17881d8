// The server engine on loopback, beside raw sockets timed in the same loop:
//   - a connect, its accept and one request answered by a handler that only
//     replies, against a raw connect, accept and 40-byte ping-pong
//     (target: p50 at most 4x); the same with the connect handler creating
//     the client session, reported apart;
//   - 1,000 idle connections, each served by its thread: the growth of the
//     resident set (target: at most 200 MB);
//   - finding, locking and unlocking a client session as every request does
//     (target: at most 200 ns, like FindAndLockSession of the engine);
//   - connect handshakes that never log in, as a flood of them reaches the
//     server (the real connect request, its reply, the close, from 8 and
//     from 64 client threads), beside plain TCP connects that a raw
//     listener accepts and closes: handshakes a second, connects a second
//     and their ratio.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench_loopback.h"
#include "orxrequestcat.h"
#include "orxserver.h"
#include "ossocket.h"
#include "server_child.h"

using namespace halvo;

namespace {

struct Folder {
    Folder() {
        std::string templ = (std::filesystem::temp_directory_path() / "halvo-bench-srv-XXXXXX").string();
        if (mkdtemp(templ.data()) != nullptr) path = templ;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

double MedianOf(std::vector<double>& samples) {
    if (samples.empty()) return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// A raw loopback listener: its accept thread hands each connection to the
// handler, then closes it.
class RawListener {
public:
    template <class Handler>
    explicit RawListener(Handler handle) {
        platform::CreateTcpSocket(listener_);
        platform::BindSocket(listener_, htonl(INADDR_LOOPBACK), 0);
        platform::ListenSocket(listener_);
        platform::GetLocalPort(listener_, port_);
        accepter_ = std::thread([this, handle] {
            for (;;) {
                int fd = -1;
                if (platform::AcceptSocket(listener_, fd) != 0) return;
                handle(fd);
                platform::CloseSocket(fd);
            }
        });
    }
    ~RawListener() {
        platform::ShutdownSocket(listener_);
        accepter_.join();
        platform::CloseSocket(listener_);
    }
    // A new socket connected to the listener.
    int Connect() const {
        int fd = -1;
        platform::CreateTcpSocket(fd);
        platform::ConnectSocket(fd, htonl(INADDR_LOOPBACK), port_);
        return fd;
    }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;  // network order
    std::thread accepter_;
};

// A raw listener that answers one 40-byte message per connection.
struct RawServer {
    RawListener listener{[](int fd) {
        std::uint8_t buffer[40];
        platform::SetNoDelay(fd);
        if (TransferAll(fd, buffer, 40, false)) TransferAll(fd, buffer, 40, true);
    }};
    // One connect, accept and ping-pong; its microseconds.
    double Exchange() {
        std::uint8_t buffer[40] = {};
        const auto start = std::chrono::steady_clock::now();
        const int fd = listener.Connect();
        platform::SetNoDelay(fd);
        TransferAll(fd, buffer, 40, true);
        TransferAll(fd, buffer, 40, false);
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        platform::CloseSocket(fd);
        return us;
    }
};

class BenchComms : public TORXCommsManager {
public:
    explicit BenchComms(const TORXEngineManagerSettings& settings) : TORXCommsManager(nullptr, &compression_, &settings) {}
    void DoReceiveTimeout(bool& keepWaiting) override { keepWaiting = false; }
    void DoSendProgress(std::int64_t, std::int32_t) override {}
    void DoReceiveProgress(std::int64_t, std::int32_t) override {}
    void RaiseCommsError(const std::string& message) override { throw std::runtime_error(message); }

private:
    TORXCompressionManager compression_;
};

struct BenchServer {
    Folder folder;
    std::unique_ptr<TORXServerEngineManager> engine = TORXEngineManager::Create<TORXServerEngineManager>();
    explicit BenchServer(bool createSession) {
        engine->Settings().SetConfigPath(folder.path);
        engine->ServerAddress = "127.0.0.1";
        engine->ServerPort = 0;
        engine->ServerAuthorizedAddresses.Append("*");
        engine->RegisterRequestHandler(rqConnectSession, [createSession](TORXServerThread& thread,
                                                                         TORXServerSessionManager*) {
            std::int32_t id = 0;
            if (createSession) {
                TORXMemoryStream& in = thread.CurrentStream();
                TORXServerConnectDetails& d = thread.ConnectDetails();
                d.ClientVersion = in.ReadCurrency();
                d.ProcessName = in.ReadString();
                d.SessionName = in.ReadString();
                TORXServerSessionManager* session = thread.Engine().CreateServerSession(thread);
                id = session->SessionID();
                session->Unlock();
            }
            thread.Comms().BeginMessage(0);
            thread.CurrentStream().WriteInt32(id);
            thread.Comms().FinishMessage();
            return true;
        });
        engine->Start();
    }
    // One connect, its accept and one request; its microseconds.
    double Exchange() {
        static const TORXEngineManagerSettings settings;
        const auto start = std::chrono::steady_clock::now();
        TORXClientSocketWrapper socket;
        socket.Connect("", "127.0.0.1", engine->ListeningPort(), "");
        BenchComms comms(settings);
        comms.AttachSocket(&socket);
        comms.BeginMessage(rqConnectSession);
        TORXMemoryStream& out = comms.CurrentStream();
        out.WriteCurrency(20500);
        out.WriteString("BENCH:1");
        out.WriteString("Bench");
        for (int i = 0; i < 6; ++i) out.WriteInt32(0);
        comms.FinishMessage();
        comms.SendMessage();
        bool keepWaiting = true;
        comms.ReceiveMessage(keepWaiting);
        benchmark::DoNotOptimize(comms.OpenReceivedMessage().RequestCode());
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
};

void ConnectAndRequest(benchmark::State& state, bool createSession) {
    RawServer raw;
    BenchServer server(createSession);
    std::vector<double> framed, plain;
    for (auto _ : state) {
        plain.push_back(raw.Exchange());
        framed.push_back(server.Exchange());
    }
    const double p50 = MedianOf(framed), rawP50 = MedianOf(plain);
    state.counters["p50_us"] = p50;
    state.counters["raw_p50_us"] = rawP50;
    state.counters["ratio"] = rawP50 > 0 ? p50 / rawP50 : 0;
}

// The server engine with its own handlers and a configuration of its own.
struct HandshakeServer {
    Folder folder;
    std::unique_ptr<TORXServerEngineManager> engine = TORXEngineManager::Create<TORXServerEngineManager>();
    HandshakeServer() {
        engine->Settings().SetConfigPath(folder.path);
        engine->ServerAddress = "127.0.0.1";
        engine->ServerPort = 0;
        engine->ServerAuthorizedAddresses.Append("*");
        engine->Start();
    }
    // One connect handshake as a client sends it, then the close; false
    // when the server did not accept it.
    bool Handshake() const {
        static const TORXEngineManagerSettings settings;
        TORXClientSocketWrapper socket;
        socket.Connect("", "127.0.0.1", engine->ListeningPort(), "");
        BenchComms comms(settings);
        comms.AttachSocket(&socket);
        comms.SetReceiveTimeout(30);
        comms.SetHandshake(true);
        comms.BeginMessage(rq::ConnectSession);
        TORXCommsMemoryStream& out = comms.CurrentStream();
        halvo::testing::WriteConnectRequest(out, "BENCH:1", "Bench", false);
        comms.FinishMessage();
        comms.SendMessage();
        bool keepWaiting = true;
        comms.ReceiveMessage(keepWaiting);
        if (!keepWaiting) return false;
        return comms.OpenReceivedMessage().RequestCode() == 0;
    }
};

// `total` runs of `work` spread over `threads` threads; runs a second.
template <class Work>
double RunsPerSecond(int threads, int total, const Work& work, std::atomic<int>& failures) {
    std::atomic<int> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            while (next.fetch_add(1) < total) {
                try {
                    if (!work()) ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (std::thread& thread : pool) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds > 0 ? total / seconds : 0;
}

std::int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

static void BM_ServerConnectAndReply(benchmark::State& state) { ConnectAndRequest(state, false); }
BENCHMARK(BM_ServerConnectAndReply)->Iterations(2000)->UseRealTime();

static void BM_ServerConnectCreatingTheSession(benchmark::State& state) { ConnectAndRequest(state, true); }
BENCHMARK(BM_ServerConnectCreatingTheSession)->Iterations(300)->UseRealTime();

static void BM_ServerIdleConnections(benchmark::State& state) {
    // Two descriptors per connection in this process.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 4096 && limit.rlim_max >= 4096) {
        limit.rlim_cur = 4096;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    const std::int32_t count = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        BenchServer server(false);
        const std::int64_t before = ResidentBytes();
        std::vector<std::unique_ptr<TORXClientSocketWrapper>> clients;
        for (std::int32_t i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<TORXClientSocketWrapper>());
            clients.back()->Connect("", "127.0.0.1", server.engine->ListeningPort(), "");
        }
        while (server.engine->Socket().Wrapper().ThreadCount() < count)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::int64_t after = ResidentBytes();
        state.counters["rss_growth_mb"] = static_cast<double>(after - before) / (1024.0 * 1024.0);
        state.counters["per_connection_kb"] = static_cast<double>(after - before) / 1024.0 / count;
    }
}
BENCHMARK(BM_ServerIdleConnections)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_ServerSessionLockUnlock(benchmark::State& state) {
    Folder folder;
    auto engine = TORXEngineManager::Create<TORXServerEngineManager>();
    for (int i = 0; i < 64; ++i) new TORXServerSessionManager(*engine, false, false);
    for (auto _ : state) {
        TORXServerSessionManager* session = engine->LockServerSession(33, true);
        session->Unlock();
    }
}
BENCHMARK(BM_ServerSessionLockUnlock);

// Argument: the client threads connecting at once.
static void BM_ServerHandshakesWithoutLogin(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    constexpr int kTotal = 2000;
    // Closes every connection at once.
    const RawListener plain([](int) {});
    HandshakeServer server;
    std::atomic<int> failures{0};
    double handshakes = 0, connects = 0;
    for (auto _ : state) {
        connects = RunsPerSecond(threads, kTotal, [&] {
            platform::CloseSocket(plain.Connect());
            return true;
        }, failures);
        handshakes = RunsPerSecond(threads, kTotal, [&] { return server.Handshake(); }, failures);
    }
    state.counters["handshakes_per_s"] = handshakes;
    state.counters["tcp_connects_per_s"] = connects;
    state.counters["ratio"] = connects > 0 ? handshakes / connects : 0;
    state.counters["failures"] = failures.load();
}
BENCHMARK(BM_ServerHandshakesWithoutLogin)->Arg(8)->Arg(64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
