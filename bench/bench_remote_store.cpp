// A 64 MB store file read through a remote session from a server engine in
// the same process over loopback (open, begin read, read pieces, end read),
// message compression off, next to a plain TCP copy of the same bytes over
// loopback in the same run:
//   - the session's whole-file copy (64 KB pieces, as copies run);
//   - reads of 1 MB pieces through the store directly.
// Counters: MB/s of both and the ratio (ours / plain, higher is better).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_loopback.h"
#include "orxconfig_root.h"
#include "orxconfig_store.h"
#include "orxconfigmgr.h"
#include "orxlocalsession.h"
#include "orxremote.h"
#include "orxserver.h"
#include "orxstoremgr.h"
#include "ossocket.h"

using namespace halvo;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kFileSize = 64LL << 20;
constexpr std::int32_t kBlock = 1 << 20;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A server engine holding the local store "Shelf" with one 64 MB file.
class StoreBench {
public:
    StoreBench() {
        std::string templ = (std::filesystem::temp_directory_path() / "halvo-bench-XXXXXX").string();
        if (mkdtemp(templ.data()) != nullptr) folder_ = templ;
        server_ = TORXEngineManager::Create<TORXServerEngineManager>();
        server_->Settings().SetConfigPath(folder_);
        server_->ServerAddress = "127.0.0.1";
        server_->ServerPort = 0;
        server_->ServerAuthorizedAddresses.Append("*");
        {
            TORXLocalSessionManager setup(*server_, false, false);
            setup.Connect("BENCHPC:1", "Setup", "");
            TORXConfigManager& m = setup.ConfigManager();
            m.StartUpdate();
            auto item = setup.Config().Stores().NewItemForOwner(nullptr);
            item->SetName("Shelf");
            static_cast<TORXStore*>(item.get())->SetPath(folder_ + "/Shelf");
            auto* store = static_cast<TORXPrivilegedConfigObject*>(setup.Config().Stores().Add(std::move(item)));
            store->GrantDefaultPrivileges();
            m.CommitUpdate();
            setup.Disconnect();
        }
        std::filesystem::create_directories(folder_ + "/Shelf");
        std::vector<char> block(kBlock);
        for (std::int32_t i = 0; i < kBlock; ++i) block[static_cast<std::size_t>(i)] = static_cast<char>((i * 131) >> 3);
        std::ofstream out(folder_ + "/Shelf/big.bin", std::ios::binary);
        for (std::int64_t done = 0; done < kFileSize; done += kBlock) out.write(block.data(), kBlock);
        out.close();
        server_->Start();
        client_ = TORXEngineManager::Create();
        session_ = std::make_unique<TORXRemoteSessionManager>(*client_);
        session_->SetRemoteAddress("127.0.0.1");
        session_->SetRemotePort(server_->ListeningPort());
        session_->SetRemoteCompression(0);
        session_->SetRemotePing(false);
        session_->Connect("BENCHPC:1", "Bench", "");
        session_->Login("HalvoAdmin", server_->Settings().AdministratorPassword());
    }
    ~StoreBench() {
        session_.reset();
        client_.reset();
        server_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    TORXRemoteSessionManager& Session() { return *session_; }

private:
    std::string folder_;
    std::unique_ptr<TORXServerEngineManager> server_;
    std::unique_ptr<TORXEngineManager> client_;
    std::unique_ptr<TORXRemoteSessionManager> session_;
};

// The same 64 MB sent over a plain loopback connection into a memory
// buffer: one sender thread, the receiver on the calling thread.
double PlainCopySeconds(const std::vector<std::uint8_t>& source, std::vector<std::uint8_t>& target) {
    int listener = -1;
    platform::CreateTcpSocket(listener);
    platform::SetReuseAddress(listener);
    platform::BindSocket(listener, htonl(INADDR_LOOPBACK), 0);
    platform::ListenSocket(listener);
    std::uint16_t port = 0;
    platform::GetLocalPort(listener, port);
    const Clock::time_point start = Clock::now();
    std::thread sender([&] {
        int fd = -1;
        if (platform::AcceptSocket(listener, fd) != 0) return;
        auto* data = const_cast<std::uint8_t*>(source.data());
        for (std::int64_t done = 0; done < kFileSize; done += kBlock)
            if (!TransferAll(fd, data + done, kBlock, true)) break;
        platform::CloseSocket(fd);
    });
    int fd = -1;
    platform::CreateTcpSocket(fd);
    platform::ConnectSocket(fd, htonl(INADDR_LOOPBACK), port);
    for (std::int64_t done = 0; done < kFileSize; done += kBlock)
        if (!TransferAll(fd, target.data() + done, kBlock, false)) break;
    sender.join();
    const double seconds = Seconds(start);
    platform::CloseSocket(fd);
    platform::CloseSocket(listener);
    return seconds;
}

// Runs `read` (which copies the file into the stream and gives the bytes it
// copied) beside the plain copy each iteration and reports both rates.
void RunBesidePlain(benchmark::State& state, const std::function<std::int64_t(TORXMemoryStream&)>& read) {
    std::vector<std::uint8_t> source(static_cast<std::size_t>(kFileSize), 7), target(source.size());
    // Like the plain side's buffer, the target is allocated and touched
    // once, outside the timing; each copy writes over it from the start.
    TORXMemoryStream copy;
    copy.SetSize(kFileSize);
    double ours = 0, plain = 0;
    for (auto _ : state) {
        plain += PlainCopySeconds(source, target);
        copy.SetCurrentPosition(0);
        const Clock::time_point start = Clock::now();
        if (read(copy) != kFileSize) state.SkipWithError("the copy did not complete");
        ours += Seconds(start);
    }
    const double mb = static_cast<double>(kFileSize) / (1 << 20) * static_cast<double>(state.iterations());
    state.counters["MBps"] = mb / std::max(ours, 1e-9);
    state.counters["plain_MBps"] = mb / std::max(plain, 1e-9);
    state.counters["ratio"] = plain / std::max(ours, 1e-9);
}

}  // namespace

static void BM_RemoteStoreCopy64MB(benchmark::State& state) {
    StoreBench bench;
    RunBesidePlain(state, [&](TORXMemoryStream& copy) -> std::int64_t {
        return bench.Session().CopyStoreFileToStream("Shelf", "big.bin", copy) ? copy.GetSize() : 0;
    });
}
BENCHMARK(BM_RemoteStoreCopy64MB)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

static void BM_RemoteStoreRead64MBInLargePieces(benchmark::State& state) {
    StoreBench bench;
    TORXStoreManager* store = bench.Session().OpenStore("Shelf", ltShared);
    RunBesidePlain(state, [&](TORXMemoryStream& copy) {
        const std::int64_t size = store->BeginReadFile("big.bin");
        std::int64_t done = 0;
        while (done < size) {
            const std::int32_t n = store->ReadFile(copy, kBlock);
            if (n <= 0) break;
            done += n;
        }
        store->EndReadFile();
        return done;
    });
    bench.Session().CloseStore(store);
}
BENCHMARK(BM_RemoteStoreRead64MBInLargePieces)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
