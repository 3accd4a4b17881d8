// The server program as its users meet it: hlvsrvr started as a service in
// a host of the namespace lab (root only), reached from this process, which
// joins the lab as a client host.
//
// Reported (manual time of one pass):
// - start_fresh_ms / start_existing_ms: from starting hlvsrvr --service on a
//   fresh data folder (and again on the configuration it made) to the first
//   accepted login; median of five starts each (budget 500 ms).
// - hello_idle_p99_ms / hello_busy_p99_ms: hello to answer across the lab's
//   bridge, idle and with 8 clients sending requests (budget 10 ms; the
//   archive waits 800 ms).
// - select_us: a prepared SELECT 1 FROM "One" (one row) executed and its row
//   read through hlvsrvr, encrypted as configured; pg_ratio = 83 us (a
//   prepared SELECT 1 round trip of PostgreSQL 15 on loopback, measured
//   when this benchmark was planned; PostgreSQL is not run here) / ours.
//   request_303_us: request 303 (the server's date-time) alone.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "archive_peer.h"
#include "namespacelab.h"
#include "orxcomps_database.h"
#include "orxcomps_query.h"
#include "orxcomps_runtime.h"
#include "orxremote.h"
#include "sbdbfunct.h"
#include "server_child.h"
#include "serverdiscovery.h"

namespace {

using namespace halvo;
using namespace halvo::testing;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[at];
}

// hlvsrvr --service in the lab host; ready when its notify socket says so.
struct TBenchServer {
    TBenchServer(const TNamespaceLab& lab, int host, const std::string& root, const std::string& data)
        : notify(root + "/notify"),
          child(ServerProgram(), {"--service", "--config", root + "/hlvsrvr.ini", "--data", data},
                ChildEnvironment(root + "/run", root + "/notify"), &lab, host) {}
    ~TBenchServer() {
        child.Signal(SIGTERM);
        child.Wait();
    }
    TNotifySocket notify;
    TServerChild child;
};

// Hellos timed idle and again busy.
constexpr int kHellos = 40;

// Starts the server and logs in as soon as it accepts; the time to that.
double StartToLogin(const TNamespaceLab& lab, int host, const std::string& root, const std::string& data) {
    const Clock::time_point start = Clock::now();
    TBenchServer server(lab, host, root, data);
    std::unique_ptr<TORXSession> client = NewClient("Start", {}, lab.Address(host));
    const Clock::time_point limit = start + std::chrono::seconds(60);
    while (!ConnectClient(*client).empty() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double ms = Ms(Clock::now() - start);
    return client->Connected() ? ms : -1;
}

// Hello-to-answer times of `count` hellos from this host, each after the
// responder's limit for one asker has room again (it answers an asker at
// most kDiscoveryAskerRate times a second).
std::vector<double> HelloTimes(int count) {
    const int hello = OpenUdp(kDiscoveryClientPort), answers = OpenUdp(kDiscoveryAnswerPort);
    std::vector<double> times;
    for (int i = 0; i < count && hello >= 0 && answers >= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kDiscoveryAskerRate));
        const Clock::time_point start = Clock::now();
        Broadcast(hello, kDiscoveryHello, kDiscoveryListenPort);
        std::string bytes;
        std::uint16_t port = 0;
        if (!ReceiveUdp(answers, bytes, port, 800)) continue;
        times.push_back(Ms(Clock::now() - start));
    }
    ::close(hello);
    ::close(answers);
    return times;
}

void BM_ServerProgram(benchmark::State& state) {
    if (!TNamespaceLab::Root()) {
        state.SkipWithError("the server program benchmark needs root (a namespace lab)");
        return;
    }
    static const bool entered = TNamespaceLab::EnterOwnHost("halvo-bench");
    if (!entered) {
        state.SkipWithError(TNamespaceLab::OwnHostProblem().c_str());
        return;
    }
    ComponentsRuntime runtime;
    TTempFolder folder("halvo-bench-server");
    TNamespaceLab lab;
    const int host = lab.AddHost("bench-server");
    lab.JoinAsHost();
    if (!lab.Problem().empty()) {
        state.SkipWithError(lab.Problem().c_str());
        return;
    }
    const std::string root = folder.Path();
    std::filesystem::create_directories(root + "/run");

    for (auto _ : state) {
        std::vector<double> fresh, existing;
        for (int i = 0; i < 5; ++i) fresh.push_back(StartToLogin(lab, host, root, root + "/fresh" + std::to_string(i)));
        for (int i = 0; i < 5; ++i) existing.push_back(StartToLogin(lab, host, root, root + "/fresh0"));

        TBenchServer server(lab, host, root, root + "/data");
        server.notify.WaitFor("READY=1");
        const std::vector<double> idle = HelloTimes(kHellos);

        // 8 clients sending requests while hellos are answered.
        std::atomic<bool> stop{false};
        std::atomic<std::int64_t> requests{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 8; ++c) {
            clients.emplace_back([&, c] {
                std::unique_ptr<TORXSession> session = NewClient("Busy" + std::to_string(c), {}, lab.Address(host));
                if (!ConnectClient(*session).empty()) return;
                auto& remote = static_cast<TORXRemoteSessionManager&>(session->SessionManager());
                while (!stop) {
                    remote.GetServerName();
                    ++requests;
                }
            });
        }
        while (requests < 80) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::vector<double> busy = HelloTimes(kHellos);
        stop = true;
        for (std::thread& t : clients) t.join();

        // The prepared one-row SELECT and request 303.
        std::unique_ptr<TORXSession> session = NewClient("Select", {}, lab.Address(host));
        ConnectClient(*session);
        auto* config = new TORXDatabase(session.get());
        config->SetSessionName("Select");
        config->SetDatabaseName(kConfigurationDatabaseName);
        config->SetDatabase("Configuration");
        CreateDatabase(*session, "Bench", root + "/data/Bench");
        auto* bench = new TORXDatabase(session.get());
        bench->SetSessionName("Select");
        bench->SetDatabaseName("Bench");
        bench->SetDatabase("Bench");
        bench->Open();
        bench->Execute("CREATE TABLE \"One\" (\"A\" INTEGER)");
        bench->Execute("INSERT INTO \"One\" VALUES (1)");
        TORXQuery query;
        query.SetSessionName("Select");
        query.SetDatabaseName("Bench");
        query.SetSQL("SELECT 1 FROM \"One\"");
        query.Prepare();
        const int selects = 5000;
        std::int64_t sum = 0;
        Clock::time_point start = Clock::now();
        for (int i = 0; i < selects; ++i) {
            query.Open();
            sum += query.Fields(0).AsInteger();
            query.Close();
        }
        const double selectUs = Ms(Clock::now() - start) * 1000 / selects;
        auto& remote = static_cast<TORXRemoteSessionManager&>(session->SessionManager());
        start = Clock::now();
        for (int i = 0; i < selects; ++i) benchmark::DoNotOptimize(remote.GetServerDateTime());
        const double requestUs = Ms(Clock::now() - start) * 1000 / selects;
        query.UnPrepare();

        state.SetIterationTime(1);
        state.counters["start_fresh_ms"] = Percentile(fresh, 0.5);
        state.counters["start_fresh_max_ms"] = Percentile(fresh, 1);
        state.counters["start_existing_ms"] = Percentile(existing, 0.5);
        state.counters["hello_idle_p50_ms"] = Percentile(idle, 0.5);
        state.counters["hello_idle_p99_ms"] = Percentile(idle, 0.99);
        state.counters["hello_busy_p99_ms"] = Percentile(busy, 0.99);
        state.counters["hello_answered"] = static_cast<double>(idle.size() + busy.size()) / (2 * kHellos);
        state.counters["select_us"] = selectUs;
        state.counters["pg_ratio"] = selectUs > 0 ? 83.0 / selectUs : 0;
        state.counters["request_303_us"] = requestUs;
        state.counters["rows_read"] = static_cast<double>(sum);
    }
}

BENCHMARK(BM_ServerProgram)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
