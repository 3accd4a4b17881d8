// A statement run in a child process that is killed with SIGKILL at a
// counted file call (write, truncation, sync, rename) of the engine's disk
// file manager: the durability tests of the database's operations.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "database_fixture.h"
#include "table_test_support.h"

namespace halvo::testing {

// An engine whose disk file manager counts (and may kill at) file calls.
class TKillEngine : public TORXEngineManager {
public:
    FaultPlan& Plan() { return static_cast<FaultFileManager&>(GetDiskFileManager(false)).plan; }

protected:
    std::unique_ptr<TORXFileManager> CreateFileManager() override { return std::make_unique<FaultFileManager>(); }
};

// Runs the statement on the database (a logged-in session of its own) in a
// child killed at counted call killAt (0: never), counting the kinds of
// call in ops. True when killed; calls gets the counted calls of an
// unkilled run.
inline bool RunInChild(const std::string& configPath, const std::string& sql, int killAt, int& calls,
                       const std::string& database = "Configuration", const std::string& ops = "wtsr") {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        try {
            auto engine = TORXEngineManager::Create<TKillEngine>();
            engine->Settings().SetConfigPath(configPath);
            auto* s = new TORXLocalSessionManager(*engine, false, false);
            s->Connect("PC:2", "Child", "");
            s->Login("Ann", "pw");
            auto* db = static_cast<TORXLocalDatabaseManager*>(
                s->OpenDatabase(database, database == "Configuration" ? 0 : ltShared));
            FaultPlan& plan = engine->Plan();
            plan.Ops = ops;
            plan.Calls = 0;
            plan.FailAt = killAt;
            plan.Kind = FaultKind::Kill;
            plan.Counting = true;
            RunStatement(*db, sql);
            plan.Counting = false;
            const int counted = plan.Calls;
            if (write(fds[1], &counted, sizeof counted) != sizeof counted) _exit(3);
            _exit(0);
        } catch (const std::exception& e) {
            fprintf(stderr, "child: %s\n", e.what());
            _exit(2);
        }
    }
    close(fds[1]);
    int counted = -1;
    if (read(fds[0], &counted, sizeof counted) == sizeof counted) calls = counted;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";
    return false;
}

}  // namespace halvo::testing
