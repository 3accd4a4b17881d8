// Engine-wide coordination costs: an uncontended object lock and unlock in
// the lock file beside one bare F_OFD_SETLK lock and unlock pair on a file of
// its own (target: at most 2x), FindAndLockSession with UnlockSession
// (target: at most 200 ns), and NewUniqueTimestamp (target: at most 50 ns).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "orxconfig_lockmgr.h"
#include "orxconfig_root.h"
#include "orxenginemgr.h"
#include "orxosfilemgr.h"

namespace {

// mkdtemp replaces the six X characters inside templ itself, so the string returned is the name of
// the folder it made.
std::string TempFolder() {
    std::string templ = std::filesystem::temp_directory_path() / "halvo-bench-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) return "/tmp";
    return templ;
}

// A minimal lockable object: it takes the lock range of user number 1 from the library's own range
// functions, so the benchmark locks a range of the real layout without needing a stored user.
class UserObject : public halvo::TORXLockableConfigObject {
public:
    UserObject() : TORXLockableConfigObject(nullptr) { StoreName("U1"); }
    std::int64_t GetLockOffset(std::uint8_t type) const override {
        return halvo::GetLockRangeOffset(halvo::TORXLockObject::User, type, 1);
    }
    std::int64_t GetLockLength(std::uint8_t type) const override {
        return halvo::GetLockRangeLength(halvo::TORXLockObject::User, type);
    }
};

// Supplies fixed, empty results for the session operations, so that a session can be created
// without a login or a store behind it.
class BenchSession : public halvo::TORXEngineSessionManager {
public:
    explicit BenchSession(halvo::TORXEngineManager& e) : TORXEngineSessionManager(e, false) {}
    std::string GetCurrentUserName() override { return {}; }
    std::int32_t GetTickCount() override { return 0; }
    std::int32_t GetElapsedTicks(std::int32_t, std::int32_t) override { return 0; }
    void Login(const std::string&, const std::string&) override {}
    void Logout() override {}
    std::string GetCollationName(std::int32_t) override { return {}; }
    halvo::TORXStoreManager* OpenStore(const std::string&) override { return nullptr; }
    halvo::TORXDatabaseManager* OpenDatabase(const std::string&, std::int32_t) override {
        return nullptr;
    }
};

// The baseline for the lock manager: two bare system calls per iteration, with no bookkeeping
// around them.
void BM_OfdLockUnlockPair(benchmark::State& state) {
    const std::string folder = TempFolder();
    const std::string path = folder + "/raw.lck";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    // The braces zero the structure, which matters because F_OFD_SETLK rejects a nonzero l_pid.
    // The file stays empty; a lock range may lie past its end.
    struct flock fl {};
    fl.l_whence = SEEK_SET;
    fl.l_start = 12290;
    fl.l_len = 4096;
    for (auto _ : state) {
        fl.l_type = F_WRLCK;
        benchmark::DoNotOptimize(fcntl(fd, F_OFD_SETLK, &fl));
        fl.l_type = F_UNLCK;
        benchmark::DoNotOptimize(fcntl(fd, F_OFD_SETLK, &fl));
    }
    close(fd);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_OfdLockUnlockPair);

void BM_LockManagerExclusiveLockUnlock(benchmark::State& state) {
    const std::string folder = TempFolder();
    {
        // The inner block destroys the lock manager before the folder is removed, and the
        // declaration order destroys it before the file manager and the owner it was given.
        halvo::TORXOSFileManager files(nullptr);
        halvo::TORXConfig owner;
        halvo::TORXLockManager locks(files, folder + "/cfg.lck", &owner);
        locks.Open();
        UserObject user;
        for (auto _ : state) {
            locks.Lock(user, halvo::ltExclusive, 0);
            locks.Unlock(user, halvo::ltExclusive);
        }
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LockManagerExclusiveLockUnlock);

void BM_FindAndLockSession(benchmark::State& state) {
    auto engine = halvo::TORXEngineManager::Create();
    // The pointers are not kept; the loop reaches a session only through the engine's lookup, here
    // among 64 of them.
    for (int i = 0; i < 64; ++i) new BenchSession(*engine);
    halvo::TORXEngineSessionManager* session = nullptr;
    for (auto _ : state) {
        // The lookup hands the session back through the reference argument, and UnlockSession
        // dereferences it, so it must succeed. Unlocking in the same iteration leaves the session
        // free for the next.
        engine->FindAndLockSession(33, session, 0, "", "", false, 10, 3, true);
        engine->UnlockSession(*session);
    }
}
BENCHMARK(BM_FindAndLockSession);

void BM_NewUniqueTimestamp(benchmark::State& state) {
    auto engine = halvo::TORXEngineManager::Create();
    for (auto _ : state) benchmark::DoNotOptimize(engine->NewUniqueTimestamp());
}
BENCHMARK(BM_NewUniqueTimestamp);

}  // namespace
