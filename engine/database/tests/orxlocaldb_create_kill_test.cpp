// CREATE TABLE killed with SIGKILL: a child process runs the statement and
// is killed at a counted file call (write, truncation, sync); afterwards a
// fresh session finds the table absent, and then CREATE TABLE succeeds, or
// whole, and it reads. CI kills at every fifth call;
// HALVO_CREATE_KILL_STEP=1 (scripts/table_manager_crash_campaign) at each.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "database_fixture.h"
#include "table_test_support.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

class TKillEngine : public TORXEngineManager {
public:
    FaultPlan& Plan() { return static_cast<FaultFileManager&>(GetDiskFileManager(false)).plan; }

protected:
    std::unique_ptr<TORXFileManager> CreateFileManager() override { return std::make_unique<FaultFileManager>(); }
};

constexpr const char* kCreate = "CREATE TABLE Docs (ID INTEGER PRIMARY KEY, Body BLOB)";

// Runs CREATE TABLE in a child killed at counted call killAt (0: never).
// True when killed; calls gets the counted calls of an unkilled run.
bool CreateInChild(const std::string& configPath, int killAt, int& calls) {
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
            auto* db = static_cast<TORXLocalDatabaseManager*>(s->OpenDatabase("Sales", ltShared));
            FaultPlan& plan = engine->Plan();
            plan.Calls = 0;
            plan.FailAt = killAt;
            plan.Kind = FaultKind::Kill;
            plan.Counting = true;
            RunStatement(*db, kCreate);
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

// The table reads, or is absent and can be created; either way it is
// dropped again for the next round. True when it was there.
bool CheckAndDrop(TEngineFixture& f, const std::string& what) {
    auto& s = f.NewSession("Check");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    const auto read = ErrorOf([&] { RunStatement(db, "SELECT ID, Body FROM Docs"); });
    const bool present = read.first == 0;
    if (!present) {
        const auto created = ErrorOf([&] { RunStatement(db, kCreate); });
        EXPECT_EQ(created.first, 0) << what << ": absent (" << read.second << ") and not created: " << created.second;
    }
    const auto dropped = ErrorOf([&] { RunStatement(db, "DROP TABLE Docs"); });
    EXPECT_EQ(dropped.first, 0) << what << ": " << dropped.second;
    f.Drop(s);
    return present;
}

TEST(CreateTableKilled, AKillAtItsFileCallsLeavesTheTableAbsentOrWhole) {
    const char* stepText = std::getenv("HALVO_CREATE_KILL_STEP");
    const int step = std::max(1, stepText ? std::atoi(stepText) : 5);
    TEngineFixture f;
    int calls = -1;
    ASSERT_FALSE(CreateInChild(f.folder.path, 0, calls));
    ASSERT_GT(calls, 5);
    EXPECT_TRUE(CheckAndDrop(f, "unkilled"));
    int absent = 0;
    for (int k = 1; k <= calls; k += step) {
        const std::string what = "kill at call " + std::to_string(k);
        int ignored = -1;
        EXPECT_TRUE(CreateInChild(f.folder.path, k, ignored)) << what << ": not killed";
        if (!CheckAndDrop(f, what)) ++absent;
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(absent, 0);
}

}  // namespace
