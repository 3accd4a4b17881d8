// Support for tests that kill a session part-way through a maintenance
// operation: another session of the test database whose table files go
// through a file manager that kills the process at a chosen call, and a
// saved copy of a table's files to start each run from.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "table_manager_fixture.h"
#include "maint_catalog_standin.h"
#include "table_test_support.h"

namespace halvo::testing {

// A child process ends with _exit while the session is still alive: the
// file manager, a member, would go before the tables the base class closes.
class KilledSession : public TTableDatabase {
public:
    explicit KilledSession(TTableDatabase& other) : TTableDatabase(other) {}
    TORXFileManager& disk() override { return fault; }
    // Kills the process at the k-th write, truncation, sync or rename.
    void KillAt(int k) {
        fault.plan.Ops = "wtsr";
        fault.plan.Kind = FaultKind::Kill;
        fault.plan.Counting = true;
        fault.plan.FailAt = k;
    }
    FaultFileManager fault;
};

// Runs the work as another session in a child process; the work arms the
// kill (KillAt) where it should start counting and returns False for a stop
// answer. True when the child was killed; a child that finished first must
// have ended cleanly.
inline bool RunKilledSession(TTableDatabase& db, int k, const std::function<bool(KilledSession&)>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            KilledSession session(db);
            // Ends while the session lives (see KilledSession).
            _exit(work(session) ? 0 : 3);
        } catch (...) {
            _exit(2);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!killed) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "k=" << k;
    }
    return killed;
}

// Runs the work as another session in a child process and kills it with
// SIGKILL after delay, wherever it is then (a negative delay lets it end).
// True when the child was killed;
// a child that finished first must have ended cleanly.
inline bool RunKilledAfter(TTableDatabase& db, std::chrono::microseconds delay,
                           const std::function<bool(KilledSession&)>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            KilledSession session(db);
            _exit(work(session) ? 0 : 3);
        } catch (...) {
            _exit(2);
        }
    }
    if (delay.count() >= 0) {
        // A child already ended waits as a zombie: the signal does nothing.
        std::this_thread::sleep_for(delay);
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!killed) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "delay=" << delay.count() << " us";
    }
    return killed;
}

inline constexpr int kMinRandomKills = 4;
inline constexpr int kMaxRandomRuns = 200;

// Random kill times over a run of the work: one run untouched measures
// it, then runs killed after a random share of that time until the budget
// (HALVO_KILL_SECONDS, default 2) is spent and at least kMinRandomKills
// runs were killed. check runs after each, the
// files put back by restore before the next. Answers the runs killed.
inline int KillAtRandomTimes(TTableDatabase& db, const std::function<bool(KilledSession&)>& work,
                             const std::function<void(const std::string&)>& check, const std::function<void()>& restore,
                             std::uint32_t seed) {
    const char* budgetText = std::getenv("HALVO_KILL_SECONDS");
    const double budget = budgetText ? std::atof(budgetText) : 2.0;
    const auto start = std::chrono::steady_clock::now();
    RunKilledAfter(db, std::chrono::microseconds(-1), work);
    const auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    check("untouched run");
    restore();
    std::mt19937 random(seed);
    int killed = 0;
    // A loaded machine stretches every run, so the budget alone could leave
    // too few kills to mean anything: at least four kills (within a bounded
    // number of runs) are made whatever the time spent.
    int runs = 0;
    while ((std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < budget ||
            killed < kMinRandomKills) &&
           runs++ < kMaxRandomRuns) {
        const auto delay = std::chrono::microseconds(random() % static_cast<std::uint64_t>(full.count() + 1));
        if (RunKilledAfter(db, delay, work)) ++killed;
        check("killed after " + std::to_string(delay.count()) + " us (seed " + std::to_string(seed) + ")");
        restore();
    }
    return killed;
}

// The files whose names start with the prefix, saved once and put back
// before each run (files made since are removed, the catalog forgotten).
class SavedFiles {
public:
    SavedFiles(std::string folder, std::string prefix)
        : folder_(std::move(folder)), prefix_(std::move(prefix)), saved_(folder_ + "/saved") {
        std::filesystem::create_directory(saved_);
        for (const auto& e : std::filesystem::directory_iterator(folder_))
            if (Ours(e.path())) std::filesystem::copy_file(e.path(), saved_ + "/" + e.path().filename().string());
    }
    void Restore() const {
        for (const auto& e : std::filesystem::directory_iterator(folder_))
            if (Ours(e.path()) && !std::filesystem::exists(saved_ + "/" + e.path().filename().string()))
                std::filesystem::remove(e.path());
        for (const auto& e : std::filesystem::directory_iterator(saved_))
            std::filesystem::copy_file(e.path(), folder_ + "/" + e.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(folder_ + "/catalog.chk");
    }

private:
    bool Ours(const std::filesystem::path& p) const {
        return std::filesystem::is_regular_file(p) && p.filename().string().rfind(prefix_, 0) == 0;
    }
    std::string folder_;
    std::string prefix_;
    std::string saved_;
};

}  // namespace halvo::testing
