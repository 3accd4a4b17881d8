// The configuration file base and the privilege cache: an unchanged
// StartRead/FinishRead pair (target 5 us), the reload of a configuration of
// 4,095 users after another session's commit (target 10 ms), and HasPrivilege
// answered from the cache (target 50 ns) and computed over 50 grants
// (target 2 us). Nothing here compares with SQLite: it has no counterpart of
// a session's in-memory configuration.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "orxconfig_lockmgr.h"
#include "orxconfig_root.h"
#include "orxconfig_settings.h"
#include "orxconfig_users.h"
#include "orxobjmgr.h"
#include "orxosfilemgr.h"

namespace {

using namespace halvo;

// Measures configuration sessions on disk and privilege checks in memory, each benchmark building
// its objects before its timed loop. A BenchSession ties a configuration to its lock and object
// managers over bench.cfg and bench.lck in a folder, so two sessions on one folder see each
// other's commits through those files. PrivilegeSetup opens no files: it fills a configuration and
// one privileged object directly, and the two HasPrivilege benchmarks differ only in whether the
// cache is reset before each call.
struct BenchSession {
    explicit BenchSession(const std::string& folder)
        : files(nullptr), locks(files, folder + "/bench.lck", &config),
          manager(&config, &files, &locks, settings, true) {
        config.SetConfigName("Bench");
        locks.Open();
        manager.SetFileName(folder + "/bench.cfg");
        manager.SetBackupFileName(folder + "/bench.cfg.bak");
        manager.InitializeHeader();
        manager.OpenOrRefresh();
    }
    TORXUser& AddUser(const std::string& name) {
        auto item = config.Users().NewItem();
        auto* user = static_cast<TORXUser*>(item.get());
        user->SetName(name);
        user->SetPassword("password");
        // Count is read before the user is added: with only the System user present it is 1, so
        // the first user added gets lock number 2.
        user->SetLockNumber(config.Users().Count() + 1);
        return *static_cast<TORXUser*>(config.Users().Add(std::move(item)));
    }

    // Declaration order is construction order: locks takes files and config, and manager takes all
    // four others, so it must stay last. Destruction runs the other way.
    TORXEngineManagerSettings settings;
    TORXOSFileManager files;
    TORXConfig config;
    TORXLockManager locks;
    TORXSettingsObjectManager manager;
};

// Declare it before the sessions that use it, so that they are destroyed first and the folder is
// removed after them. The process id in the name keeps benchmark processes running at the same
// time apart.
struct BenchFolder {
    BenchFolder() {
        path = (std::filesystem::temp_directory_path() /
                ("halvo_bench_config_" + std::to_string(::getpid())))
                   .string();
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~BenchFolder() { std::filesystem::remove_all(path); }
    std::string path;
};

void BM_UnchangedStartReadFinishRead(benchmark::State& state) {
    BenchFolder folder;
    BenchSession session(folder.path);
    for (auto _ : state) {
        session.manager.StartRead();
        session.manager.FinishRead();
    }
}
BENCHMARK(BM_UnchangedStartReadFinishRead);

void BM_ReloadOf4095UsersAfterAnotherCommit(benchmark::State& state) {
    BenchFolder folder;
    BenchSession reader(folder.path);
    BenchSession writer(folder.path);
    writer.manager.StartUpdate();
    // 4,095 users with the built-in System user: 4,094 stored ones.
    for (int i = 1; i < 4095; ++i) writer.AddUser("User" + std::to_string(i));
    writer.manager.CommitUpdate();
    // This untimed read lets the reader take in the added users, so the first timed round already
    // is a reload after a single changed password.
    reader.manager.StartRead();
    reader.manager.FinishRead();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writer.manager.StartUpdate();
        // The index runs from 1 to 4000 and then starts again, so round 4000 takes index 1. It
        // passes over index 0 and stays below the 4,095 users.
        static_cast<TORXUser*>(writer.config.Users().Item(1 + round % 4000))
            ->SetPassword("changed" + std::to_string(round));
        writer.manager.CommitUpdate();
        ++round;
        state.ResumeTiming();
        reader.manager.StartRead();
        reader.manager.FinishRead();
    }
    state.counters["users"] = reader.config.Users().Count();
}
BENCHMARK(BM_ReloadOf4095UsersAfterAnotherCommit)->Unit(benchmark::kMillisecond);

// A privileged object with 50 grants, one of them through a role the user holds.
struct PrivilegeSetup {
    PrivilegeSetup() {
        config.SetConfigName("Bench");
        objects.SetParent(&config);
        for (int i = 0; i < 46; ++i) AddUser("Other" + std::to_string(i));
        user = &AddUser("Reader");
        auto role = config.Roles().NewItem();
        role->SetName("Readers");
        auto* readers = static_cast<TORXRole*>(config.Roles().Add(std::move(role)));
        user->GrantRole(config.SystemUser(), *readers);
        auto item = objects.CreateItemForOwner(nullptr);
        item->SetName("Books");
        object = static_cast<TORXPrivilegedConfigObject*>(objects.Add(std::move(item)));
        // The count must match the loop that added the "Other" users, because the result of
        // FindByName is dereferenced unchecked. These 46 grants and the four below make the 50.
        for (int i = 0; i < 46; ++i)
            object->GrantPrivilege(config.SystemUser(),
                                   *static_cast<TORXUser*>(config.Users().FindByName(
                                       "Other" + std::to_string(i))),
                                   pkSelect);
        object->GrantPrivilege(config.SystemUser(), *readers, pkSelect);
        // The user's direct grant is for pkUpdate, while the benchmarks ask for pkSelect, so the
        // answer has to come from a role's grant.
        object->GrantPrivilege(config.SystemUser(), *user, pkUpdate);
        object->GrantPrivilege(config.SystemUser(), *config.PublicRole(), pkSelect);
        object->GrantPrivilege(config.SystemUser(), *config.AdministratorsRole(), pkSelect);
    }
    TORXUser& AddUser(const std::string& name) {
        auto item = config.Users().NewItem();
        item->SetName(name);
        return *static_cast<TORXUser*>(config.Users().Add(std::move(item)));
    }
    TORXConfig config;
    TORXPrivilegedConfigObjects objects{&config};
    TORXUser* user = nullptr;
    TORXPrivilegedConfigObject* object = nullptr;
};

void BM_HasPrivilegeCached(benchmark::State& state) {
    PrivilegeSetup setup;
    for (auto _ : state) benchmark::DoNotOptimize(setup.object->HasPrivilege(*setup.user, pkSelect));
}
BENCHMARK(BM_HasPrivilegeCached);

void BM_HasPrivilegeUncached50Grants(benchmark::State& state) {
    PrivilegeSetup setup;
    state.counters["grants"] = setup.object->Privileges().Count();
    for (auto _ : state) {
        // The reset is inside the timed loop, so its cost is part of the figure.
        setup.object->ResetPrivilegeCache();
        benchmark::DoNotOptimize(setup.object->HasPrivilege(*setup.user, pkSelect));
    }
}
BENCHMARK(BM_HasPrivilegeUncached50Grants);

}  // namespace
