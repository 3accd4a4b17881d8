// Round trips over loopback TCP. The raw ping-pong of two blocking threads
// is the baseline of every round-trip target of the client/server layer;
// the framed exchanges through two comms managers report their median
// against raw round trips timed in the same loop ("ratio" counters). The cipher and
// the compressor are measured alone on a 64 KB body.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench_loopback.h"
#include "orxcommsmgr.h"
#include "ossocket.h"

using namespace halvo;

namespace {

constexpr std::int32_t kBodySize = 65536;

TORXBytes Body(std::size_t size) {
    TORXBytes bytes(size);
    std::uint32_t x = 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = (i / 64) % 2 == 0 ? static_cast<std::uint8_t>('a' + i % 23)
                                     : static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

// A connected pair of blocking TCP sockets with TCP_NODELAY.
struct Loopback {
    int client = -1, server = -1;
    Loopback() {
        int listener = -1;
        platform::CreateTcpSocket(listener);
        platform::BindSocket(listener, htonl(INADDR_LOOPBACK), 0);
        platform::ListenSocket(listener);
        std::uint16_t port = 0;
        platform::GetLocalPort(listener, port);
        platform::CreateTcpSocket(client);
        platform::ConnectSocket(client, htonl(INADDR_LOOPBACK), port);
        platform::AcceptSocket(listener, server);
        platform::CloseSocket(listener);
        platform::SetNoDelay(client);
        platform::SetNoDelay(server);
    }
    ~Loopback() {
        if (client >= 0) platform::CloseSocket(client);
        if (server >= 0) platform::CloseSocket(server);
    }
};

double Median(std::vector<double>& samples) {
    if (samples.empty()) return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// A raw echo peer on its own loopback pair: every `size` bytes sent come back.
struct RawEcho {
    Loopback link;
    std::int32_t size;
    std::vector<std::uint8_t> buffer;
    std::thread echo;
    explicit RawEcho(std::int32_t n) : size(n), buffer(static_cast<std::size_t>(n), 7) {
        echo = std::thread([this] {
            std::vector<std::uint8_t> b(static_cast<std::size_t>(size));
            while (TransferAll(link.server, b.data(), size, false) &&
                   TransferAll(link.server, b.data(), size, true)) {
            }
        });
    }
    ~RawEcho() {
        platform::ShutdownSocket(link.client);
        echo.join();
    }
    // One round trip; gives its microseconds.
    double RoundTrip() {
        const auto start = std::chrono::steady_clock::now();
        TransferAll(link.client, buffer.data(), size, true);
        TransferAll(link.client, buffer.data(), size, false);
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }
};

class BenchManager : public TORXCommsManager {
public:
    explicit BenchManager(const TORXEngineManagerSettings& digests)
        : TORXCommsManager(nullptr, &compression_, &digests) {}
    void DoReceiveTimeout(bool& keepWaiting) override { keepWaiting = false; }
    void DoSendProgress(std::int64_t, std::int32_t) override {}
    void DoReceiveProgress(std::int64_t, std::int32_t) override {}
    void RaiseCommsError(const std::string& message) override { throw std::runtime_error(message); }

private:
    TORXCompressionManager compression_;
};

// Requests of `size` body bytes (code 303) answered with the same body,
// both managers on an encrypted link at `level`. Each iteration also times
// one raw round trip of the same size (40 bytes for an empty body) on a
// pair of its own, so the ratio compares medians taken under the same load.
void FramedRoundTrips(benchmark::State& state, std::int32_t size, std::int32_t level) {
    static const TORXEngineManagerSettings settings;
    RawEcho raw(size == 0 ? 40 : size);
    Loopback link;
    TORXSocketWrapper clientSocket(link.client), serverSocket(link.server);
    link.client = link.server = -1;  // the wrappers own them now
    std::thread server([&] {
        BenchManager m(settings);
        m.SetEncryptedLink(true);
        m.SetAdoptLevel(true);
        m.AttachSocket(&serverSocket);
        try {
            for (;;) {
                bool keepWaiting = true;
                m.ReceiveMessage(keepWaiting);
                TORXCommsMemoryStream& in = m.OpenReceivedMessage();
                const std::int32_t n = in.BodySize();
                m.BeginMessage(0);
                m.CurrentStream().WriteFromBuffer(in.Memory() + MessageHeaderSize, n);
                m.FinishMessage();
                m.SendMessage();
            }
        } catch (const std::exception&) {
            // The client went away.
        }
    });
    BenchManager m(settings);
    m.SetEncryptedLink(true);
    m.SetCompressionLevel(level);
    m.AttachSocket(&clientSocket);
    const TORXBytes body = Body(static_cast<std::size_t>(size));
    std::vector<double> framed, plain;
    for (auto _ : state) {
        plain.push_back(raw.RoundTrip());
        const auto start = std::chrono::steady_clock::now();
        m.BeginMessage(303);
        m.CurrentStream().WriteFromBuffer(body.data(), size);
        m.FinishMessage();
        m.SendMessage();
        bool keepWaiting = true;
        m.ReceiveMessage(keepWaiting);
        benchmark::DoNotOptimize(m.OpenReceivedMessage().BodySize());
        framed.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    clientSocket.Shutdown();
    server.join();
    const double p50 = Median(framed), rawP50 = Median(plain);
    state.counters["p50_us"] = p50;
    state.counters["raw_p50_us"] = rawP50;
    state.counters["ratio"] = rawP50 > 0 ? p50 / rawP50 : 0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size * 2);
}

}  // namespace

static void BM_RawPingPong(benchmark::State& state) {
    const std::int32_t size = static_cast<std::int32_t>(state.range(0));
    Loopback link;
    std::thread echo([&] {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
        while (TransferAll(link.server, buffer.data(), size, false) &&
               TransferAll(link.server, buffer.data(), size, true)) {
        }
    });
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size), 7);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        TransferAll(link.client, buffer.data(), size, true);
        TransferAll(link.client, buffer.data(), size, false);
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    platform::ShutdownSocket(link.client);
    echo.join();
    state.counters["p50_us"] = Median(samples);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size * 2);
}
BENCHMARK(BM_RawPingPong)->Arg(40)->Arg(kBodySize)->UseRealTime();

// An empty request through two comms managers on an encrypted link.
static void BM_CommsEmptyRequestEncrypted(benchmark::State& state) {
    FramedRoundTrips(state, 0, 0);
}
BENCHMARK(BM_CommsEmptyRequestEncrypted)->UseRealTime();

// A 64 KB body each way, encrypted, at compression level 0, 1 and 6.
static void BM_Comms64KEncrypted(benchmark::State& state) {
    FramedRoundTrips(state, kBodySize, static_cast<std::int32_t>(state.range(0)));
}
BENCHMARK(BM_Comms64KEncrypted)->Arg(0)->Arg(1)->Arg(6)->UseRealTime();

static void BM_Blowfish64K(benchmark::State& state) {
    TORXMemoryStream stream;
    const TORXBytes body = Body(kBodySize);
    stream.WriteFromBuffer(body.data(), kBodySize);
    stream.SetEncryptionKey(TORXEngineManagerSettings::DefaultEncryptionDigest().Digest());
    for (auto _ : state) {
        stream.SetCurrentPosition(0);
        stream.Encrypt(kBodySize);
        benchmark::DoNotOptimize(stream.Memory()[0]);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBodySize);
}
BENCHMARK(BM_Blowfish64K);

static void BM_Zlib64K(benchmark::State& state) {
    TORXCompressionManager compression;
    TORXMemoryStream source, target;
    const TORXBytes body = Body(kBodySize);
    source.WriteFromBuffer(body.data(), kBodySize);
    for (auto _ : state) {
        source.SetCurrentPosition(0);
        target.SetSize(0);
        compression.CompressStream(source, target, static_cast<std::int32_t>(state.range(0)));
        benchmark::DoNotOptimize(target.Size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBodySize);
}
BENCHMARK(BM_Zlib64K)->Arg(1)->Arg(6);
