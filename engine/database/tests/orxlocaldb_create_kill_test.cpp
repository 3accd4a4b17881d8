// CREATE TABLE killed with SIGKILL: a child process runs the statement and
// is killed at a counted file call (write, truncation, sync); afterwards a
// fresh session finds the table absent, and then CREATE TABLE succeeds, or
// whole, and it reads. CI kills at every fifth call;
// HALVO_CREATE_KILL_STEP=1 (scripts/table_manager_crash_campaign) at each.
#include <gtest/gtest.h>

#include <cstdlib>

#include "database_fixture.h"
#include "database_kill_support.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

constexpr const char* kCreate = "CREATE TABLE Docs (ID INTEGER PRIMARY KEY, Body BLOB)";

// Runs CREATE TABLE in a child killed at counted call killAt (0: never).
bool CreateInChild(const std::string& configPath, int killAt, int& calls) {
    return RunInChild(configPath, kCreate, killAt, calls, "Sales", "wts");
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
