// A transaction over several stored tables commits all of them or none:
// a failure (EIO) or a kill at each file call of the commit leaves every
// table as at START or every table committed. A commit that fails keeps the
// transaction open with its changes, for a repeated COMMIT or a ROLLBACK.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "database_fixture.h"
#include "orxconfig_index.h"
#include "orxindexmgr.h"
#include "table_test_support.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// An engine whose disk files count and fail their calls.
class TFaultEngine : public TORXEngineManager {
public:
    FaultPlan& Plan() { return static_cast<FaultFileManager&>(GetDiskFileManager(false)).plan; }

protected:
    std::unique_ptr<TORXFileManager> CreateFileManager() override { return std::make_unique<FaultFileManager>(); }
};

const char* const kTables[] = {"A", "B", "C"};

// Tables A, B and C, each with the index "ByName" on Name and one row,
// every session closed again.
void CreateThreeTables(TEngineFixture& f) {
    auto& s = f.NewSession("Setup");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    for (const char* name : kTables) {
        TORXBaseTable& table = CreateTable(db, name);
        // Before the files exist, so that they take the new structure.
        db.CatalogManager().StartUpdate();
        auto item = table.Indexes().NewItem();
        auto* index = static_cast<TORXIndex*>(item.get());
        index->SetName("ByName");
        index->SetIndexType(itPlain);
        auto column = index->Columns().NewItem();
        static_cast<TORXIndexColumn*>(column.get())
            ->SetColumn(*static_cast<TORXColumn*>(table.Columns().FindByName("Name", true)));
        index->Columns().Add(std::move(column));
        table.Indexes().Add(std::move(item));
        table.UpdateStructureChecksum();
        db.CatalogManager().CommitUpdate();
        InsertRows(db, table, 1);
    }
    f.Drop(s);
}

// The rows of the open table: its row count, checked against a walk of
// every index.
std::int32_t Rows(TORXTableManager& m) {
    const std::int32_t count = m.GetRowCount();
    EXPECT_EQ(m.GetIndexManager()->IndexCount(), 1);
    for (std::int32_t i = 0; i < m.GetIndexManager()->IndexCount(); ++i) {
        std::int32_t walked = 0;
        auto block = m.NewRowBuffer();
        for (bool more = m.FirstRowByIndex(*block, i); more; more = m.NextRowByIndex(*block, i)) ++walked;
        EXPECT_EQ(walked, count) << m.TableName() << " index " << i;
    }
    return count;
}

// The rows of A, B and C as a new session sees them.
std::vector<std::int32_t> Counts(TEngineFixture& f) {
    auto& s = f.NewSession("Check");
    s.Login("Bob", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    std::vector<std::int32_t> counts;
    for (const char* name : kTables) {
        auto& m = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(FindTable(db, name), ltShared));
        m.RefreshIfChanged(true);
        m.Unlock(ltRead);
        counts.push_back(Rows(m));
        m.Close(false, true);
    }
    f.Drop(s);
    return counts;
}

// The rows of A, B and C as the session in a transaction sees them.
std::vector<std::int32_t> OwnCounts(TORXLocalDatabaseManager& db) {
    std::vector<std::int32_t> counts;
    for (const char* name : kTables) {
        auto& m = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(FindTable(db, name), ltShared));
        counts.push_back(Rows(m));
        m.Close(false, true);
    }
    return counts;
}

// Starts a transaction over the three tables and adds two rows to each.
void ChangeThreeTables(TORXLocalDatabaseManager& db) {
    db.StartTransaction({}, -1);
    for (const char* name : kTables) InsertRows(db, FindTable(db, name), 2, 10);
}

// What follows a failed commit.
enum class TAfterFailure { RepeatCommit, Rollback };

// A fault at each file call of a commit that adds two rows to each of the
// changed tables. A commit that fails leaves the transaction open, its rows
// seen by its own session and not by others; then a repeated COMMIT without
// the fault, or a ROLLBACK. After a reopen every table holds all of the
// transaction's rows, or is as at START. (A fault in the cleanup after the
// commit point is logged and the commit stands.) The number of file calls.
int FailEveryCallOfTheCommit(TAfterFailure after, const std::vector<bool>& changed, bool flush = true) {
    auto engine = TORXEngineManager::Create<TFaultEngine>();
    TFaultEngine& faults = *engine;
    TEngineFixture f(std::move(engine));
    CreateThreeTables(f);
    std::vector<std::int32_t> committed{1, 1, 1};
    int call = 1;
    for (bool reached = true; reached && call < 200; ++call) {
        auto& s = f.NewSession("Main");
        s.Login("Ann", "pw");
        TORXLocalDatabaseManager& db = f.Open(s);
        db.StartTransaction({}, -1);
        std::vector<std::int32_t> withChanges = committed;
        for (size_t t = 0; t < changed.size(); ++t) {
            if (!changed[t]) continue;
            InsertRows(db, FindTable(db, kTables[t]), 2, 10 * call);
            withChanges[t] += 2;
        }
        FaultPlan& plan = faults.Plan();
        plan.Calls = 0;
        plan.FailAt = call;
        plan.Kind = FaultKind::Eio;
        plan.Counting = true;
        const bool failed = ErrorOf([&] { db.CommitTransaction(flush, false); }).first != 0;
        plan.Counting = false;
        // Past the commit's last file call the fault never came.
        reached = plan.Calls >= call;
        if (failed) {
            EXPECT_TRUE(db.InTransaction()) << call;
            EXPECT_EQ(OwnCounts(db), withChanges) << call;
            EXPECT_EQ(Counts(f), committed) << call;
            if (after == TAfterFailure::RepeatCommit) {
                db.CommitTransaction(flush, false);
                committed = withChanges;
            } else {
                db.RollbackTransaction();
                EXPECT_EQ(OwnCounts(db), committed) << call;
            }
        } else {
            committed = withChanges;
        }
        f.Drop(s);
        EXPECT_EQ(Counts(f), committed) << "fault at call " << call;
    }
    return call - 2;
}

int Syncs(FaultPlan& plan) {
    int total = 0;
    for (auto& [name, counts] : plan.PerFile) total += counts.Syncs;
    return total;
}

}  // namespace

TEST(MultiTableCommit, CommitWithoutFlushMakesNoSyncAndWithFlushDoes) {
    auto engine = TORXEngineManager::Create<TFaultEngine>();
    TFaultEngine& faults = *engine;
    TEngineFixture f(std::move(engine));
    CreateThreeTables(f);
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    for (bool flush : {false, true}) {
        ChangeThreeTables(db);
        const int before = Syncs(faults.Plan());
        db.CommitTransaction(flush, false);
        if (flush) {
            EXPECT_GT(Syncs(faults.Plan()), before);
        } else {
            EXPECT_EQ(Syncs(faults.Plan()), before);
        }
    }
    EXPECT_EQ(Counts(f), (std::vector<std::int32_t>{5, 5, 5}));
    std::error_code ignored;
    for (const auto& item : std::filesystem::directory_iterator(f.folder.path + "/Sales", ignored))
        EXPECT_NE(item.path().extension(), ".SJnl");
}

TEST(MultiTableCommit, AFailureAtAnyFileCallKeepsTheChangesForARepeatedCommit) {
    EXPECT_GT(FailEveryCallOfTheCommit(TAfterFailure::RepeatCommit, {true, true, true}), 10);
}

TEST(MultiTableCommit, AFailureAtAnyFileCallLeavesEveryTableAsAtStartForARollback) {
    EXPECT_GT(FailEveryCallOfTheCommit(TAfterFailure::Rollback, {true, true, true}), 10);
}

TEST(SingleTableCommit, AFailureAtAnyFileCallKeepsTheChangesForARepeatedCommitOrARollback) {
    for (bool flush : {true, false}) {
        for (TAfterFailure after : {TAfterFailure::RepeatCommit, TAfterFailure::Rollback}) {
            SCOPED_TRACE(std::string(after == TAfterFailure::RepeatCommit ? "repeated commit" : "rollback") +
                         (flush ? ", flush" : ", no flush"));
            EXPECT_GT(FailEveryCallOfTheCommit(after, {false, true, false}, flush), flush ? 5 : 2);
        }
    }
}

TEST(MultiTableCommit, AKillAtAnyFileCallLeavesAllOrNothingAfterTheNextOpen) {
    TEngineFixture f;
    CreateThreeTables(f);
    const std::string configPath = f.folder.path;
    int call = 1;
    bool finished = false;
    std::int32_t rows = 1;
    for (; !finished && call < 200; ++call) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto engine = TORXEngineManager::Create<TFaultEngine>();
            engine->Settings().SetConfigPath(configPath);
            auto* s = new TORXLocalSessionManager(*engine, false, false);
            s->Connect("PC:2", "Child", "");
            s->Login("Ann", "pw");
            auto* db = static_cast<TORXLocalDatabaseManager*>(s->OpenDatabase("Sales", ltShared));
            ChangeThreeTables(*db);
            FaultPlan& plan = engine->Plan();
            plan.Calls = 0;
            plan.FailAt = call;
            plan.Kind = FaultKind::Kill;
            plan.Counting = true;
            try {
                db->CommitTransaction(true, false);
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        finished = WIFEXITED(status);
        if (finished) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        // Every table as at START, or every table committed.
        const std::vector<std::int32_t> counts = Counts(f);
        const bool same = counts[0] == counts[1] && counts[1] == counts[2];
        ASSERT_TRUE(same && (counts[0] == rows || counts[0] == rows + 2))
            << "kill at call " << call << ": " << counts[0] << " " << counts[1] << " " << counts[2];
        rows = counts[0];
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(call, 10);
}

TEST(MultiTableCommit, AStartFailingAfterItsLocksLeavesNothingHeld) {
    auto engine = TORXEngineManager::Create<TFaultEngine>();
    TFaultEngine& faults = *engine;
    TEngineFixture f(std::move(engine));
    CreateThreeTables(f);
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    // B is open and takes part first; A is held Exclusive with a change not
    // yet on disk, so starting its transaction writes, and that write fails.
    auto& b = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(FindTable(db, "B"), ltShared));
    auto& a = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(FindTable(db, "A"), ltExclusive));
    InsertRows(a, 1, 50);
    FaultPlan& plan = faults.Plan();
    plan.Calls = 0;
    plan.FailAt = 1;
    plan.Kind = FaultKind::Eio;
    plan.Counting = true;
    EXPECT_NE(ErrorOf([&] { db.StartTransaction({"A", "B"}, -1); }).first, 0);
    plan.Counting = false;
    EXPECT_FALSE(db.InTransaction());
    EXPECT_FALSE(b.InTableTransaction());
    EXPECT_EQ(db.Catalog().DefaultSchema()->TransactionTables().Count(), 0);
    TORXBaseTable& tb = FindTable(db, "B");
    EXPECT_FALSE(RangeLocked(db.LockManager().GetLockFileName(),
                             tb.GetLockOffset(ltTransaction) + tb.GetLockLength(ltTransaction) - 1, 1));
    a.Close(false, true);
    b.Close(false, true);
    // Another session can start a transaction on B at once.
    auto& other = f.NewSession("Other");
    other.Login("Bob", "pw");
    TORXLocalDatabaseManager& db2 = f.Open(other);
    db2.StartTransaction({"B"}, 0);
    db2.RollbackTransaction();
}

// Sessions that open the database while another commits several tables
// leave its super-journal alone: every commit succeeds and every open too.
TEST(MultiTableCommit, OpensDuringCommitsLeaveTheirSuperJournalsAlone) {
    TEngineFixture f;
    CreateThreeTables(f);
    auto& committer = f.NewSession("Main");
    committer.Login("Ann", "pw");
    auto& opener = f.NewSession("Opener");
    opener.Login("Bob", "pw");
    TORXLocalDatabaseManager& db = f.Open(committer);
    constexpr int kCommits = 25;
    std::atomic<bool> done{false};
    std::string openError;
    std::thread opens([&] {
        try {
            while (!done.load()) {
                TORXDatabaseManager* other = opener.OpenDatabase("Sales", ltShared);
                opener.CloseDatabase(other);
            }
        } catch (const std::exception& e) {
            openError = e.what();
        }
    });
    std::string commitError;
    try {
        for (int i = 0; i < kCommits; ++i) {
            ChangeThreeTables(db);
            db.CommitTransaction(false, false);
        }
    } catch (const std::exception& e) {
        commitError = e.what();
    }
    done = true;
    opens.join();
    EXPECT_EQ(commitError, "");
    EXPECT_EQ(openError, "");
    EXPECT_EQ(Counts(f), (std::vector<std::int32_t>{1 + 2 * kCommits, 1 + 2 * kCommits, 1 + 2 * kCommits}));
}

// A super-journal cut short is another process's while that process runs
// (it may still be writing it) and a leftover once it has gone.
TEST(MultiTableCommit, ACutSuperJournalGoesOnlyWhenItsWriterHasGone) {
    TEngineFixture f;
    CreateThreeTables(f);
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    const std::string folder = f.folder.path + "/Sales/";
    const std::string live = folder + "ORXDatabase-" + std::to_string(getppid()) + "-7.SJnl";
    const std::string gone = folder + "ORXDatabase-" + std::to_string(child) + "-8.SJnl";
    for (const std::string& path : {live, gone}) std::ofstream(path, std::ios::binary) << "cut";
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    f.Open(s);
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_EQ(Counts(f), (std::vector<std::int32_t>{1, 1, 1}));
}
