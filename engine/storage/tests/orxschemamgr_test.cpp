/*
 * Checks the life cycle of schema object managers: opening, preparing, counting, keeping open,
 * closing and releasing them, with the table locks that go with each state. A probe manager writes
 * its protocol steps to a log owned by the fixture, while a peer in another process tries the same
 * lock file. Tests can so compare the manager's counters, the order of its hooks and what an
 * outside session sees. Fixture flags must be set before the first open, because the factory
 * copies them into each new manager.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lock_agent.h"
#include "schema_test_fakes.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// A manager that logs its protocol steps and fails where it is told to.
class TProbeManager : public TORXSchemaObjectManager {
public:
    TProbeManager(TORXDatabaseServices& database, TORXPrivilegedSchemaObject& object, std::vector<std::string>& log)
        : TORXSchemaObjectManager(database, object), log_(log) {}

    bool KeepOpen() override { return keep; }
    void DoOpen() override {
        log_.push_back("DoOpen");
        if (failOpen) throw EORXException(errc::Corrupt, "The table T is corrupt (bad header)");
    }
    void DoRefresh() override { log_.push_back("DoRefresh"); }
    void OpenDependents() override {
        log_.push_back("OpenDependents");
        // Opens the same object while its first open is still running. If this counted as a fresh
        // open, it would come back here without end.
        if (reopenInDependents) Database().TableManagers().OpenManager(Object(), ltShared);
    }
    void DoPrepare() override {
        log_.push_back("DoPrepare");
        if (failPrepare) throw EORXException(errc::SqlCompile, "bad trigger");
    }
    void DoUnprepare() override { log_.push_back("DoUnprepare"); }
    void CloseDependents() override { log_.push_back("CloseDependents"); }
    void DoClose() override { log_.push_back("DoClose"); }

    bool keep = false;
    bool failOpen = false;
    bool failPrepare = false;
    bool reopenInDependents = false;

private:
    std::vector<std::string>& log_;
};

struct SchemaFixture {
    SchemaFixture()
        : db([this](TORXPrivilegedSchemaObject& object) {
              // Runs when a manager is made, not while db is being constructed. Changing keep
              // after the first Open therefore does not reach the existing manager.
              auto m = std::make_unique<TProbeManager>(db, object, log);
              m->keep = keep;
              m->failOpen = failOpen;
              m->failPrepare = failPrepare;
              m->reopenInDependents = reopenInDependents;
              return m;
          }),
          table(db.AddTable("T", 1)),
          peer(HelperProcessPeer(db.lockFile)) {
        peer->Ask("open");
    }
    TProbeManager& Open(std::uint8_t type = ltShared) {
        return static_cast<TProbeManager&>(db.managers.OpenManager(table, type));
    }
    // Finds the manager by its handle without opening it. The result is null while the table has
    // no manager, so callers that dereference it need an earlier Open.
    TProbeManager* Manager() {
        const std::int32_t handle = db.managers.ManagerHandle(table);
        std::int32_t position = 0;
        TORXSchemaObjectManager* m = nullptr;
        while (db.managers.GetNextManager(position, m))
            if (m->Handle() == handle) return static_cast<TProbeManager*>(m);
        return nullptr;
    }
    // What another process sees: "free" when it could lock the table
    // Exclusive, "held" when this session holds some lock on it.
    std::string HelperSees() {
        const std::string answer = peer->Ask("lock t 1 2 0");
        if (answer == "1") {
            // The lock has to be given back at once; a helper still holding the table Exclusive
            // would block the session's later opens.
            peer->Ask("unlock t 1 2");
            return "free";
        }
        return answer == "E300" ? "held" : answer;
    }
    int Count(const std::string& step) const { return static_cast<int>(std::count(log.begin(), log.end(), step)); }

    // Declared before db because the managers hold a reference to it: members are destroyed in
    // reverse order, so the log outlives them.
    std::vector<std::string> log;
    bool keep = false;
    bool failOpen = false;
    bool failPrepare = false;
    bool reopenInDependents = false;
    TFakeDatabase db;
    TORXBaseTable& table;
    std::unique_ptr<LockPeer> peer;
};

}  // namespace

// Steps: O OpenManager (Shared), C Close (False, True), U CloseUnusedManagers,
// K CloseKeptOpenManagers.
struct OpenCloseCase {
    const char* name;
    bool keep;
    const char* steps;
    bool opened;
    bool prepared;
    int openCount;
    const char* helperSees;
    // Total over the whole sequence: OCO gives 2 when the close was real, but 1 when the manager
    // was kept open.
    int doOpens;
};

class OpenCloseSequences : public ::testing::TestWithParam<OpenCloseCase> {};

TEST_P(OpenCloseSequences, LeaveTheManagerAndTheLockFileAsExpected) {
    const OpenCloseCase& c = GetParam();
    SchemaFixture f;
    f.keep = c.keep;
    for (const char* s = c.steps; *s != '\0'; ++s) {
        switch (*s) {
            case 'O': f.Open(); break;
            case 'C': f.Manager()->Close(false, true); break;
            case 'U': f.db.managers.CloseUnusedManagers(); break;
            case 'K': f.db.managers.CloseKeptOpenManagers(); break;
        }
    }
    TProbeManager* m = f.Manager();
    // A last Close leaves the manager in the list, so even OOCC finds one here.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Opened(), c.opened);
    EXPECT_EQ(m->Prepared(), c.prepared);
    EXPECT_EQ(m->OpenCount(), c.openCount);
    EXPECT_EQ(f.HelperSees(), c.helperSees);
    EXPECT_EQ(f.Count("DoOpen"), c.doOpens);
    EXPECT_EQ(f.table.HoldsLock(ltShared), std::string(c.helperSees) == "held");
}

// OOCC counts 1, 2, 1, 0 and the last step closes and unlocks. OC with keep also reaches 0, yet
// stays open, unprepared and holding Shared; U leaves that alone, K closes it. In OOK the manager
// is in use, so K lowers the count from 2 to 1.
INSTANTIATE_TEST_SUITE_P(
    SchemaManagers, OpenCloseSequences,
    ::testing::Values(OpenCloseCase{"OpenedOnce", false, "O", true, true, 1, "held", 1},
                      OpenCloseCase{"TwiceClosedOnce", false, "OOC", true, true, 1, "held", 1},
                      OpenCloseCase{"TwiceClosedTwice", false, "OOCC", false, false, 0, "free", 1},
                      OpenCloseCase{"ClosedThenReopened", false, "OCO", true, true, 1, "held", 2},
                      OpenCloseCase{"KeptOpenLastClose", true, "OC", true, false, 0, "held", 1},
                      OpenCloseCase{"KeptOpenUsedAgain", true, "OCO", true, true, 1, "held", 1},
                      OpenCloseCase{"KeptOpenUnusedClosed", true, "OCU", true, false, 0, "held", 1},
                      OpenCloseCase{"KeptOpenManagersClosed", true, "OCK", false, false, 0, "free", 1},
                      OpenCloseCase{"InUseManagersCountDown", true, "OOK", true, true, 1, "held", 1},
                      OpenCloseCase{"UnusedPassLeavesUsed", false, "OU", true, true, 1, "held", 1}),
    [](const ::testing::TestParamInfo<OpenCloseCase>& info) { return std::string(info.param.name); });

// The close adds CloseDependents and DoUnprepare but no DoClose, so the second open starts with
// DoRefresh instead of DoOpen. Dependents open after preparing and close before unpreparing.
TEST(SchemaManagers, AKeptOpenManagerUsedAgainRefreshesAndIsPreparedAgain) {
    SchemaFixture f;
    f.keep = true;
    f.Open();
    f.Manager()->Close(false, true);
    f.Open();
    EXPECT_EQ(f.log, (std::vector<std::string>{"DoOpen", "DoPrepare", "OpenDependents", "CloseDependents",
                                               "DoUnprepare", "DoRefresh", "DoPrepare", "OpenDependents"}));
}

// At open count zero the kept manager still holds Shared. Lock gives that up before taking
// Exclusive, and Unlock does not take it back, so the table ends up free.
TEST(SchemaManagers, TheSessionsExclusiveLockFirstReleasesItsKeptSharedLock) {
    SchemaFixture f;
    f.keep = true;
    f.Open();
    TProbeManager& m = *f.Manager();
    m.Close(false, true);
    ASSERT_TRUE(f.table.HoldsLock(ltShared));
    EXPECT_TRUE(m.Lock(ltExclusive));
    EXPECT_FALSE(f.table.HoldsLock(ltShared));
    EXPECT_TRUE(f.table.HoldsLock(ltExclusive));
    EXPECT_EQ(f.HelperSees(), "held");
    m.Unlock(ltExclusive);
    EXPECT_EQ(f.HelperSees(), "free");
}

// Close is not told the lock type, so the manager must remember it; releasing Shared here would
// leave the Exclusive lock in place.
TEST(SchemaManagers, AnExclusiveOpenIsReleasedAsExclusiveByTheLastClose) {
    SchemaFixture f;
    TProbeManager& m = f.Open(ltExclusive);
    EXPECT_TRUE(f.table.HoldsLock(ltExclusive));
    // Another session cannot even share it.
    EXPECT_EQ(f.peer->Ask("lock t 1 1 0"), "E300");
    m.Close(false, true);
    EXPECT_EQ(f.table.HeldLocks(), 0);
    EXPECT_EQ(f.peer->Ask("lock t 1 1 0"), "1");
}

// The step that threw is undone too: DoClose follows a failing DoOpen, and DoUnprepare a failing
// DoPrepare. Overrides of both must therefore cope with half-done work.
TEST(SchemaManagers, AFailingOpenLeavesTheManagerClosedRemovedAndUnlocked) {
    for (bool failPrepare : {false, true}) {
        SCOPED_TRACE(failPrepare ? "prepare fails" : "open fails");
        SchemaFixture f;
        f.failOpen = !failPrepare;
        f.failPrepare = failPrepare;
        EXPECT_EQ(ErrorOf([&] { f.Open(); }).first, failPrepare ? errc::SqlCompile : errc::Corrupt);
        EXPECT_EQ(f.db.managers.Count(), 0);
        EXPECT_EQ(f.db.managers.ManagerHandle(f.table), 0);
        EXPECT_EQ(f.table.HeldLocks(), 0);
        EXPECT_EQ(f.HelperSees(), "free");
        EXPECT_EQ(f.Count("DoClose"), 1);
        EXPECT_EQ(f.Count("DoUnprepare"), failPrepare ? 1 : 0);
    }
}

// The nested open raises the count to 2 without repeating DoOpen or OpenDependents, so two closes
// are needed before the lock goes.
TEST(SchemaManagers, AnOpenReachedAgainWhileOpeningOnlyCounts) {
    SchemaFixture f;
    f.reopenInDependents = true;
    TProbeManager& m = f.Open();
    EXPECT_EQ(m.OpenCount(), 2);
    EXPECT_EQ(f.Count("DoOpen"), 1);
    EXPECT_EQ(f.Count("OpenDependents"), 1);
    m.Close(false, true);
    m.Close(false, true);
    EXPECT_FALSE(m.Opened());
    EXPECT_EQ(f.HelperSees(), "free");
}

// With ltNone the manager opens without locking the table; Lock answers false and Unlock has no
// effect.
TEST(SchemaManagers, LockTypeZeroIsIgnored) {
    SchemaFixture f;
    TProbeManager& m = f.Open(ltNone);
    EXPECT_FALSE(m.Lock(ltNone));
    m.Unlock(ltNone);
    EXPECT_EQ(f.table.HeldLocks(), 0);
    EXPECT_EQ(f.HelperSees(), "free");
    EXPECT_TRUE(m.Opened());
}

// Release overrides both reasons for staying open, the count of 2 and the keep flag. DoOpen is
// then counted over the old and the new manager.
TEST(SchemaManagers, ReleasingAManagerClosesUnlocksAndFreesIt) {
    SchemaFixture f;
    f.keep = true;
    f.Open();
    f.Open();
    f.db.managers.ReleaseManager(f.table);
    EXPECT_EQ(f.db.managers.Count(), 0);
    EXPECT_EQ(f.HelperSees(), "free");
    EXPECT_EQ(f.Count("DoClose"), 1);
    f.db.managers.ReleaseManager(f.table);  // nothing left: nothing happens
    // The next use makes a new manager.
    f.Open();
    EXPECT_EQ(f.Count("DoOpen"), 2);
}

// Handles follow the order of creation from 1, and asking again for T adds no manager, so the
// count stays 2.
TEST(SchemaManagers, AManagerIsFoundByItsObjectWithoutAnotherBeingMade) {
    SchemaFixture f;
    TORXBaseTable& other = f.db.AddTable("U", 2);
    TORXSchemaObjectManager& a = f.db.managers.GetManager(f.table);
    TORXSchemaObjectManager& b = f.db.managers.GetManager(other);
    EXPECT_EQ(&f.db.managers.GetManager(f.table), &a);
    EXPECT_EQ(a.Handle(), 1);
    EXPECT_EQ(b.Handle(), 2);
    EXPECT_EQ(f.db.managers.Count(), 2);
    EXPECT_EQ(&a.Context(), &a.Context());
    EXPECT_EQ(a.Context().database, &f.db);
}

// A refusal applies to one table and privilege together: INSERT passes without a throw, while
// DELETE raises with its operation text in the message.
TEST(SchemaManagers, CheckPrivilegeRaises503WithTheOperation) {
    SchemaFixture f;
    TProbeManager& m = f.Open();
    f.db.session.refused.insert({&f.table, pkDelete});
    m.CheckPrivilege(pkInsert, "INSERT");
    EXPECT_EQ(ErrorOf([&] { m.CheckPrivilege(pkDelete, "DELETE"); }),
              std::make_pair(503, std::string("The current user does not have the proper privileges to "
                                              "perform this operation (DELETE)")));
}

namespace {

// Also derives from TORXTableTransactions, which TProbeManager does not; that difference decides
// which managers the transaction calls reach.
class TTransactionalProbe : public TORXSchemaObjectManager, public TORXTableTransactions {
public:
    TTransactionalProbe(TORXDatabaseServices& database, TORXPrivilegedSchemaObject& object,
                        std::vector<std::string>& log)
        : TORXSchemaObjectManager(database, object), log_(log) {}
    void StartTransaction(bool flag) override { log_.push_back(Object().Name() + " start " + (flag ? "1" : "0")); }
    void CommitTransaction(bool flush) override { log_.push_back(Object().Name() + " commit " + (flush ? "1" : "0")); }
    void RollbackTransaction() override { log_.push_back(Object().Name() + " rollback"); }

private:
    std::vector<std::string>& log_;
};

}  // namespace

TEST(SchemaManagers, TransactionsFanOutToEveryTableManagerInHandleOrder) {
    std::vector<std::string> log;
    // Filled in once db exists; the factory first reads it when a manager is made.
    TFakeDatabase* self = nullptr;
    TFakeDatabase db([&](TORXPrivilegedSchemaObject& object) -> std::unique_ptr<TORXSchemaObjectManager> {
        if (object.Name() == "V") return std::make_unique<TProbeManager>(*self, object, log);
        return std::make_unique<TTransactionalProbe>(*self, object, log);
    });
    self = &db;
    db.managers.GetManager(db.AddTable("B", 1));
    db.managers.GetManager(db.AddTable("V", 2));
    db.managers.GetManager(db.AddTable("A", 3));
    db.managers.StartAllTransactions();
    db.managers.CommitAllTransactions(true);
    db.managers.RollbackAllTransactions();
    // B precedes A because their handles are 1 and 3. V leaves no entry, not even DoOpen, so
    // GetManager makes a manager without opening it.
    EXPECT_EQ(log, (std::vector<std::string>{"B start 1", "A start 1", "B commit 1", "A commit 1", "B rollback",
                                             "A rollback"}));
}
