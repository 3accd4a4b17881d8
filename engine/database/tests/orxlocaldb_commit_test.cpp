// A transaction over several stored tables commits all of them or none:
// a failure (EIO) or a kill at each file call of the commit leaves every
// table as at START or every table committed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "database_fixture.h"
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

// Tables A, B and C with one row each, every session closed again.
void CreateThreeTables(TEngineFixture& f) {
    auto& s = f.NewSession("Setup");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    for (const char* name : kTables) InsertRows(db, CreateTable(db, name), 1);
    f.Drop(s);
}

// The row counts of A, B and C as a new session sees them.
std::vector<std::int32_t> Counts(TEngineFixture& f) {
    auto& s = f.NewSession("Check");
    s.Login("Bob", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    std::vector<std::int32_t> counts;
    for (const char* name : kTables) counts.push_back(RowCount(db, FindTable(db, name)));
    f.Drop(s);
    return counts;
}

// Starts a transaction over the three tables and adds two rows to each.
void ChangeThreeTables(TORXLocalDatabaseManager& db) {
    db.StartTransaction({}, -1);
    for (const char* name : kTables) InsertRows(db, FindTable(db, name), 2, 10);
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

TEST(MultiTableCommit, AFailureAtAnyFileCallLeavesEveryTableAsAtStart) {
    auto engine = TORXEngineManager::Create<TFaultEngine>();
    TFaultEngine& faults = *engine;
    TEngineFixture f(std::move(engine));
    CreateThreeTables(f);
    int call = 1;
    for (;; ++call) {
        auto& s = f.NewSession("Main");
        s.Login("Ann", "pw");
        TORXLocalDatabaseManager& db = f.Open(s);
        ChangeThreeTables(db);
        FaultPlan& plan = faults.Plan();
        plan.Calls = 0;
        plan.FailAt = call;
        plan.Kind = FaultKind::Eio;
        plan.Counting = true;
        const bool failed = ErrorOf([&] { db.CommitTransaction(true, false); }).first != 0;
        plan.Counting = false;
        if (failed) {
            EXPECT_TRUE(db.InTransaction()) << call;
            EXPECT_EQ(Counts(f), (std::vector<std::int32_t>{1, 1, 1})) << call;
            db.RollbackTransaction();
        }
        f.Drop(s);
        if (!failed) break;
    }
    EXPECT_GT(call, 10);
    EXPECT_EQ(Counts(f), (std::vector<std::int32_t>{3, 3, 3}));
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
