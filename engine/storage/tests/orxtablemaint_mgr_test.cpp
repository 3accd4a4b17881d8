// The table manager's index operations and maintenance commit on a stored
// table: CREATE INDEX builds from the rows and commits with the catalog or
// rolls back to the same bytes, a duplicate in a primary key leaves the
// index file as it was, and DROP INDEX goes through the same commit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>
#include <utility>

#include "orxindexmgr.h"
#include "orxtablejournal.h"
#include "table_manager_fixture.h"
#include "maint_kill_support.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// The file is opened in binary mode, so the bytes come back untranslated and two results can be
// compared as exact file images. A file that cannot be opened gives an empty vector and no error.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 101 is prime, so the number runs through 101 values before it repeats, and the odd rows get a
// small first letter. Row 1 is "name 37" and row 102 "Name 37", alike but for case; row 203 is
// "name 37" again. From 203 rows on the names therefore hold exact duplicates, which the plain
// index must accept and a primary key on Name must refuse.
std::string NameOfRow(std::int32_t i) {
    std::string s = "Name " + std::to_string((i * 37) % 101);
    if (i % 2) s[0] = 'n';
    return s;
}

class TableIndexOperations : public ::testing::Test {
protected:
    void SetUp() override {
        table = &db.CreateTable("Orders", [](TTableDefinition& d) {
            d.Column("ID", dtInteger);
            d.Column("Name", dtChar, 40);
            d.PrimaryKey("PK", {"ID"});
        });
        manager = &db.Open(*table, ltExclusive);
        for (std::int32_t i = 1; i <= 400; ++i) {
            TTableRow row(*manager);
            row.Set("ID", i).Set("Name", NameOfRow(i));
            row.Insert();
        }
        // The tests read the index file through a stream of their own, so the inserted keys must
        // have reached the disk before the first FileBytes call.
        manager->FlushFiles(true);
        indexPath = manager->GetIndexManager()->FullPath();
    }
    // Adds the catalog index and gives the checksum the catalog would
    // commit, keeping the old one until the stand-in commit.
    std::uint32_t AddCatalogIndex(const std::string& name, std::int32_t type) {
        // The definition wraps the existing table, so the index is added to the live catalog
        // object at once; the index file learns of it when CreateIndex runs.
        TTableDefinition(*table).Index(name, {"Name"}, type);
        return TargetChecksum();
    }
    // The checksum is recalculated in place, read, and then replaced by the saved one. The table
    // object thus still shows the committed state, while the caller holds the value that
    // FinishMaintenance needs.
    std::uint32_t TargetChecksum() {
        const std::uint32_t old = table->StructureChecksum();
        table->UpdateStructureChecksum();
        const std::uint32_t target = table->StructureChecksum();
        table->SetStructureChecksum(old);
        return target;
    }
    // Indexes are deleted by position, so the name is looked up first. This touches the catalog
    // alone; the index file changes through DeleteIndex or a rollback.
    void RemoveCatalogIndex(const std::string& name) { table->Indexes().Delete(IndexNumber(*table, name)); }
    // Row numbers in the order of the index; checks that keys ascend.
    std::vector<std::int32_t> Walk(std::int32_t index) {
        TORXIndexNavigator& nav = manager->IndexNavigator(index);
        std::vector<std::int32_t> rows;
        bool stop = false;
        std::unique_ptr<TORXContainedIndexKeyValues> last;
        for (bool ok = nav.MoveFirst(stop); ok; ok = nav.MoveNext(stop)) {
            // The key is copied because it is compared after the navigator has moved on to the
            // next one.
            auto key = std::make_unique<TORXContainedIndexKeyValues>(nav.CurrentKey().Definition());
            key->AssignValues(nav.CurrentKey());
            if (last) {
                // Equal neighbours are allowed: rows 1 and 203 have the same name and so the same
                // key in ByName.
                EXPECT_LE(last->CompareValues(*key, 0, false), 0) << rows.size();
            }
            last = std::move(key);
            rows.push_back(nav.GetCurrentRowNumber());
        }
        return rows;
    }
    // file_size throws when the file is missing, so a result of 0 means that the journal is still
    // there and has been emptied.
    std::int64_t JournalSize() { return static_cast<std::int64_t>(std::filesystem::file_size(manager->Journal()->Path())); }

    TTableDatabase db;
    // Both pointers refer to objects reached through db. Reopening the table gives a new manager,
    // so the tests assign this pointer again after each Close that is followed by more work.
    TORXBaseTable* table = nullptr;
    TORXTableManager* manager = nullptr;
    std::set<std::int32_t> deleted;
    std::string indexPath;
};

// Follows one index through its whole life: built, walked before the commit, finished, committed,
// read again after a reopen, and dropped by the same sequence of calls.
TEST_F(TableIndexOperations, CreateIndexBuildsFromTheRowsAndCommitsWithTheCatalog) {
    const auto before = FileBytes(indexPath);
    const std::uint32_t target = AddCatalogIndex("ByName", itPlain);
    const std::int32_t number = IndexNumber(*table, "ByName");
    ASSERT_TRUE(manager->CreateIndex(number, false));
    const auto rows = Walk(number);
    EXPECT_EQ(rows.size(), 400u - deleted.size());
    for (std::int32_t r : rows) EXPECT_EQ(deleted.count(r), 0u) << r;
    // A set drops repeated row numbers, so equal sizes mean that no row has two keys. With the
    // count above, each row is in the index exactly once.
    EXPECT_EQ(std::set<std::int32_t>(rows.begin(), rows.end()).size(), rows.size());
    // The old index still answers.
    EXPECT_EQ(Walk(0).size(), rows.size());

    // The files are finished before the catalog commits. From here the index file already has its
    // new bytes, and the journal waits to learn whether the catalog takes the target checksum.
    manager->FinishMaintenance(target);
    EXPECT_EQ(manager->Journal()->Awaiting(), TORXTableJournal::TAwaiting::InPlace);
    EXPECT_NE(FileBytes(indexPath), before);
    table->SetStructureChecksum(target);  // the catalog's commit
    // Comes after the catalog has the new checksum: this ends the wait and empties the journal,
    // after which there is nothing left to roll back to.
    manager->CommitMaintenance();
    EXPECT_EQ(JournalSize(), 0);
    db.Close(*manager);
    manager = &db.Open(*table, ltExclusive);
    // The new manager reads the index from disk, so equal row numbers in equal order show that the
    // commit stored what the first walk saw.
    EXPECT_EQ(Walk(number), rows);
    bool changed = false;
    EXPECT_TRUE(manager->GetIndexManager()->VerifyBlocks(false, changed));
    EXPECT_FALSE(changed);

    // DROP INDEX through the same commit.
    RemoveCatalogIndex("ByName");
    // Taken after ByName has left the catalog, so it describes the table without the index.
    const std::uint32_t dropped = TargetChecksum();
    // Uses the number saved when the index was created, since the name can no longer be looked up
    // in the catalog.
    ASSERT_TRUE(manager->DeleteIndex(number, false));
    EXPECT_EQ(manager->GetIndexManager()->IndexCount(), 1);
    manager->FinishMaintenance(dropped);
    table->SetStructureChecksum(dropped);
    manager->CommitMaintenance();
    db.Close(*manager);
    manager = &db.Open(*table, ltExclusive);
    EXPECT_EQ(Walk(0).size(), rows.size());
}

// The files are finished but the catalog's checksum is not set, as when its commit fails. The
// rollback must then undo bytes that are already in the index file.
TEST_F(TableIndexOperations, AFailedCatalogCommitPutsTheIndexFileBack) {
    const auto before = FileBytes(indexPath);
    const std::uint32_t target = AddCatalogIndex("ByName", itPlain);
    ASSERT_TRUE(manager->CreateIndex(IndexNumber(*table, "ByName"), false));
    manager->FinishMaintenance(target);
    manager->RollbackMaintenance();
    EXPECT_EQ(FileBytes(indexPath), before);
    EXPECT_EQ(JournalSize(), 0);
    db.Close(*manager);
    // The rollback covers the files, not the index this test added to the catalog object. ByName
    // is taken out by hand so that catalog and index file agree when the table is opened. The
    // checksum needs no such step, because AddCatalogIndex left the old one in place.
    RemoveCatalogIndex("ByName");
    manager = &db.Open(*table, ltExclusive);
    EXPECT_EQ(Walk(0).size(), 400u - deleted.size());
}

TEST_F(TableIndexOperations, APrimaryKeyDuplicateLeavesTheIndexFileAsItWas) {
    const auto before = FileBytes(indexPath);
    // A second key of primary type over Name must fail, because with 400 rows the names of rows 1
    // to 198 come back in rows 203 to 400.
    AddCatalogIndex("PkName", itPrimaryKey);
    try {
        manager->CreateIndex(IndexNumber(*table, "PkName"), false);
        // Reached only if CreateIndex returns, whatever its result; the duplicate must be raised
        // as an exception.
        ADD_FAILURE() << "no error";
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 601);
        EXPECT_NE(std::string(e.what()).find("The index PkName contains duplicate keys"), std::string::npos) << e.what();
    }
    // No RollbackMaintenance is called here: CreateIndex itself must put the file back and empty
    // the journal before the exception leaves it.
    EXPECT_EQ(FileBytes(indexPath), before);
    EXPECT_EQ(manager->GetIndexManager()->IndexCount(), 1);
    EXPECT_EQ(JournalSize(), 0);
    // The table goes on working with its old index.
    EXPECT_EQ(Walk(0).size(), 400u - deleted.size());
    TTableRow row(*manager);
    // ID 1000 lies outside 1 to 400, so the insert meets no duplicate in the old primary key and
    // the count goes from 400 to 401.
    row.Set("ID", 1000).Set("Name", "late");
    row.Insert();
    manager->FlushFiles(true);
    EXPECT_EQ(Walk(0).size(), 401u - deleted.size());
}

TEST_F(TableIndexOperations, ALostIndexFileIsMadeAgainFromTheRowsWithAWarning) {
    const std::uint32_t target = AddCatalogIndex("ByName", itPlain);
    // The primary key is index 0, so the added index is number 1.
    ASSERT_TRUE(manager->CreateIndex(1, false));
    manager->FinishMaintenance(target);
    table->SetStructureChecksum(target);
    manager->CommitMaintenance();
    const auto byName = Walk(1);
    db.Close(*manager);
    // The file is removed after the close and the log is cleared before the reopen, so the first
    // logged line must come from this opening.
    std::filesystem::remove(indexPath);
    db.session.logged.clear();
    manager = &db.Open(*table, ltExclusive);
    EXPECT_EQ(Walk(0).size(), 400u);
    // The order must match too, including the order of rows that share a name, not just the number
    // of keys.
    EXPECT_EQ(Walk(1), byName);
    ASSERT_FALSE(db.session.logged.empty());
    EXPECT_EQ(db.session.logged[0],
              "1 The table file " + indexPath + " was not present on disk and was automatically created");
    EXPECT_EQ(JournalSize(), 0);
    bool changed = false;
    EXPECT_TRUE(manager->GetIndexManager()->VerifyBlocks(false, changed));
    EXPECT_FALSE(changed);
}

}  // namespace

// --- processes killed during CREATE INDEX and DROP INDEX ----------------------

namespace {

// Used both for the test's own table and for the one in each killed session, so the two catalogs
// start from the same definition.
void DefineOrders(TTableDefinition& d) {
    d.Column("ID", dtInteger);
    d.Column("Name", dtChar, 40);
    d.PrimaryKey("PK", {"ID"});
}

// The checksum of the table with or without the index "ByName".
std::uint32_t ChecksumWith(TORXBaseTable& t, bool withIndex) {
    // The index is added or removed for the moment, the checksum calculated, and the change
    // undone. Both the index list and the stored checksum are as before on return, so the call can
    // be made in either state.
    const std::uint32_t kept = t.StructureChecksum();
    const bool has = [&] {
        for (std::int32_t i = 0; i < t.Indexes().Count(); ++i)
            if (t.Indexes().Item(i)->Name() == "ByName") return true;
        return false;
    }();
    if (withIndex && !has) TTableDefinition(t).Index("ByName", {"Name"});
    if (!withIndex && has) t.Indexes().Delete(IndexNumber(t, "ByName"));
    t.UpdateStructureChecksum();
    const std::uint32_t result = t.StructureChecksum();
    if (withIndex && !has) t.Indexes().Delete(IndexNumber(t, "ByName"));
    if (!withIndex && has) TTableDefinition(t).Index("ByName", {"Name"});
    t.SetStructureChecksum(kept);
    return result;
}

// The table's catalog as the committed checksum says: with the index or not.
void MatchCatalog(TORXBaseTable& t, bool withIndex, std::uint32_t checksum) {
    // An index list that already matches is left alone, so the call can be repeated. The checksum
    // is stored as given and not recalculated, because it must be the one that was committed.
    const bool has = t.Indexes().FindByName("ByName") != nullptr;
    if (withIndex && !has) TTableDefinition(t).Index("ByName", {"Name"});
    if (!withIndex && has) t.Indexes().Delete(IndexNumber(t, "ByName"));
    t.SetStructureChecksum(checksum);
}

// Each round runs the whole operation in a session killed at point k, reopens the files here,
// checks them against the catalog checksum that was committed, and restores the starting files for
// k + 1.
TEST(TableIndexOperationsKilled, AKillAtEveryCallLeavesTheTableWithOrWithoutTheIndex) {
    for (const bool create : {true, false}) {
        SCOPED_TRACE(create ? "CREATE INDEX" : "DROP INDEX");
        TTableDatabase db;
        const std::string folder = db.folder->path;
        TORXBaseTable& t = db.CreateTable("Orders", DefineOrders);
        const std::uint32_t without = ChecksumWith(t, false);
        const std::uint32_t with = ChecksumWith(t, true);
        {
            TORXTableManager& m = db.Open(t, ltExclusive);
            for (std::int32_t i = 1; i <= 300; ++i) {
                TTableRow row(m);
                row.Set("ID", i).Set("Name", NameOfRow(i));
                row.Insert();
            }
            // The DROP INDEX runs need a table that already has ByName, so it is built and fully
            // committed before the files are saved.
            if (!create) {
                TTableDefinition(t).Index("ByName", {"Name"});
                ASSERT_TRUE(m.CreateIndex(1, false));
                m.FinishMaintenance(with);
                t.SetStructureChecksum(with);
                m.CommitMaintenance();
            }
            db.Close(m);
        }
        const std::uint32_t before = create ? without : with;
        const std::uint32_t after = create ? with : without;
        // Taken after the close; every round starts again from this copy of the files.
        const SavedFiles saved(folder, "Orders");
        int runsBefore = 0, runsAfter = 0;
        for (int k = 1;; ++k) {
            const bool killed = RunKilledSession(db, k, [&](KilledSession& session) {
                TORXBaseTable& own = session.CreateTable("Orders", DefineOrders);
                // The session's definition has no ByName, so for DROP INDEX it is added here. The
                // checksum is set to the committed one before the table is opened.
                MatchCatalog(own, !create, before);
                TORXTableManager& m = session.Open(own, ltExclusive);
                // Set after the table is open, so the kill is aimed at the index work and the two
                // commits.
                session.KillAt(k);
                if (create) {
                    TTableDefinition(own).Index("ByName", {"Name"});
                    if (!m.CreateIndex(1, false)) return false;
                } else {
                    own.Indexes().Delete(IndexNumber(own, "ByName"));
                    if (!m.DeleteIndex(1, false)) return false;
                }
                // The order is the rule under test: the files are finished first, then the catalog
                // commits, then the files' side commits. A kill before the middle step must leave
                // the old state, a kill after it the new one.
                m.FinishMaintenance(after);
                CommitCatalog(folder, after, session.fault.plan);
                m.CommitMaintenance();
                return true;
            });
            // The catalog's checksum alone decides which state is expected. Zero stands for no
            // commit in this run, so the starting state holds: without the index for CREATE, with
            // it for DROP.
            const std::uint32_t committed = CommittedChecksum(folder);
            const bool indexed = committed == 0 ? !create : committed == with;
            (committed == after ? runsAfter : runsBefore)++;
            MatchCatalog(t, indexed, committed == 0 ? before : committed);
            try {
                // Opening must bring the files to the state the catalog names; the checks that
                // follow look at the result of that recovery.
                TORXTableManager& m = db.Open(t, ltExclusive);
                EXPECT_EQ(m.GetIndexManager()->IndexCount(), indexed ? 2 : 1) << "k=" << k;
                bool changed = false;
                EXPECT_TRUE(m.GetIndexManager()->VerifyBlocks(false, changed));
                EXPECT_FALSE(changed) << "k=" << k;
                for (std::int32_t i = 0; i < m.GetIndexManager()->IndexCount(); ++i)
                    EXPECT_EQ(m.IndexNavigator(i).GetRowCount(), 300) << "k=" << k << " index " << i;
                EXPECT_EQ(std::filesystem::file_size(m.Journal()->Path()), 0u) << "k=" << k;
                db.Close(m);
            } catch (const std::exception& e) {
                // An exception is recorded with its k and the loop goes on, so one bad kill point
                // does not hide the others.
                ADD_FAILURE() << "k=" << k << ": " << e.what();
            }
            saved.Restore();
            MatchCatalog(t, !create, before);
            // Comes after the checks, so the first run that reaches its end without a kill is
            // checked as well and counts as committed.
            if (!killed) break;
        }
        // These guard against an empty test: at least six runs must have ended before the catalog
        // commit and at least one after it.
        EXPECT_GT(runsBefore, 5);
        EXPECT_GT(runsAfter, 0);
    }
}

// A CREATE INDEX whose keys fill many more pages than the index cache
// holds, so that the build writes pages before it ends, killed at bounded
// points spread over all its file calls (1, 2, 3, 5, 8, 13, ...): the table
// opens, verifies, holds every row, and has no new index or a whole one.
TEST(TableIndexOperationsKilled, ABulkBuildKilledAtSpreadPointsLeavesNoIndexOrAWholeOne) {
    constexpr std::int32_t kRows = 4'000;
    TTableDatabase db;
    const std::string folder = db.folder->path;
    TORXBaseTable& t = db.CreateTable("Orders", DefineOrders);
    const std::uint32_t without = ChecksumWith(t, false);
    const std::uint32_t with = ChecksumWith(t, true);
    {
        TORXTableManager& m = db.Open(t, ltExclusive);
        // The 4000 inserts share one write bracket, which must be ended before the table is
        // closed.
        m.BeginWrite();
        for (std::int32_t i = 1; i <= kRows; ++i) {
            TTableRow row(m);
            // 4001 is prime and i stays below it, so the suffixes are all different: 3918 for row
            // 1, 3835 for row 2. No two keys of ByName are equal. The largest product, 4000 * 7919
            // = 31676000, fits in 32 bits.
            row.Set("ID", i).Set("Name", NameOfRow(i) + " " + std::to_string(i * 7'919 % 4'001));
            row.Insert();
        }
        m.EndWrite();
        db.Close(m);
    }
    const SavedFiles saved(folder, "Orders");
    int runsWithout = 0, runsWith = 0;
    // The pair is built from the old values before either variable is assigned: (3, 5) becomes (5,
    // 8). Two separate assignments would add the new k instead.
    for (int k = 1, next = 2;; std::tie(k, next) = std::pair(next, k + next)) {
        const bool killed = RunKilledSession(db, k, [&](KilledSession& session) {
            TORXBaseTable& own = session.CreateTable("Orders", DefineOrders);
            MatchCatalog(own, false, without);
            TORXTableManager& m = session.Open(own, ltExclusive);
            session.KillAt(k);
            TTableDefinition(own).Index("ByName", {"Name"});
            if (!m.CreateIndex(1, false)) return false;
            m.FinishMaintenance(with);
            CommitCatalog(folder, with, session.fault.plan);
            m.CommitMaintenance();
            return true;
        });
        const std::uint32_t committed = CommittedChecksum(folder);
        // Here the starting state is always without the index, so a checksum of 0 needs no case of
        // its own.
        const bool indexed = committed == with;
        (indexed ? runsWith : runsWithout)++;
        MatchCatalog(t, indexed, indexed ? with : without);
        try {
            TORXTableManager& m = db.Open(t, ltExclusive);
            EXPECT_EQ(m.GetIndexManager()->IndexCount(), indexed ? 2 : 1) << "k=" << k;
            bool errors = false;
            // The return value and the errors flag are separate answers: the pass must complete
            // and must also have found nothing.
            EXPECT_TRUE(m.VerifyFiles(errors, false)) << "k=" << k;
            EXPECT_FALSE(errors) << "k=" << k;
            for (std::int32_t i = 0; i < m.GetIndexManager()->IndexCount(); ++i)
                EXPECT_EQ(m.IndexNavigator(i).GetRowCount(), kRows) << "k=" << k << " index " << i;
            EXPECT_EQ(std::filesystem::file_size(m.Journal()->Path()), 0u) << "k=" << k;
            db.Close(m);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "k=" << k << ": " << e.what();
        }
        saved.Restore();
        MatchCatalog(t, false, without);
        if (!killed) break;
    }
    // More than four means that at least the kills at 1, 2, 3, 5 and 8 came before the catalog
    // commit.
    EXPECT_GT(runsWithout, 4);
    EXPECT_GT(runsWith, 0);
}

}  // namespace

namespace {

// PUBLISH or UNPUBLISH through the table manager in a killed session, with a
// stand-in catalog commit: reopened, the table is published (its log
// present and valid) or not, all rows there, VERIFY clean.
class PublishKillRuns {
public:
    explicit PublishKillRuns(bool publish) : publish_(publish) {
        folder_ = db.folder->path;
        table_ = &db.CreateTable("Orders", DefineOrders);
        TORXTableManager& m = db.Open(*table_, ltExclusive);
        for (std::int32_t i = 1; i <= 300; ++i) {
            TTableRow row(m);
            row.Set("ID", i).Set("Name", NameOfRow(i));
            row.Insert();
        }
        // UNPUBLISH needs a published table to start from, so publishing is committed here, with
        // the recalculated checksum as the catalog's part.
        if (!publish_) {
            m.PublishTable(0);
            table_->UpdateStructureChecksum();
            m.CommitMaintenance();
        }
        db.Close(m);
        // The publish state and the files are recorded together once the table is closed; Work and
        // Check go back to exactly this state.
        before_ = table_->StructureChecksum();
        id_ = table_->PublishID();
        on_ = table_->PublishedOn();
        saved_ = std::make_unique<SavedFiles>(folder_, "Orders");
    }

    // Runs inside the session with its own table object, which first takes on the recorded publish
    // state. A killAt of 0 sets no kill point, for the runs that are killed at a random time.
    bool Work(KilledSession& session, int killAt) {
        TORXBaseTable& own = session.CreateTable("Orders", DefineOrders);
        own.RestorePublishState(!publish_, on_, id_);
        own.SetStructureChecksum(before_);
        TORXTableManager& m = session.Open(own, ltExclusive);
        if (killAt > 0) session.KillAt(killAt);
        if (publish_)
            m.PublishTable(1);
        else
            m.UnpublishTable();
        // Read after the publish state has changed. The same value goes to the catalog commit and
        // then into the table, before the files' side commits.
        const std::uint32_t target = own.GetStructureChecksum();
        CommitCatalog(folder_, target, session.fault.plan);
        own.SetStructureChecksum(target);
        m.CommitMaintenance();
        return true;
    }
    void Check(const std::string& what) {
        const std::uint32_t committed = CommittedChecksum(folder_);
        // Without a committed checksum the starting state is expected, which is the opposite of
        // what the run tried to reach.
        const bool published = committed == 0 ? !publish_ : publish_;
        (committed == 0 ? runsBefore : runsAfter)++;
        table_->RestorePublishState(published, published ? 1 : 0, published ? "{X}" : "");
        table_->SetStructureChecksum(committed == 0 ? before_ : committed);
        try {
            TORXTableManager& m = db.Open(*table_, ltExclusive);
            // The manager for the log must exist exactly when the committed state is published.
            EXPECT_EQ(m.GetPublishedUpdatesManager() != nullptr, published) << what;
            EXPECT_EQ(m.IndexNavigator(0).GetRowCount(), 300) << what;
            bool errors = false;
            EXPECT_TRUE(m.VerifyFiles(errors, false)) << what;
            EXPECT_FALSE(errors) << what;
            EXPECT_EQ(std::filesystem::file_size(m.Journal()->Path()), 0u) << what;
            db.Close(m);
        } catch (const std::exception& e) {
            ADD_FAILURE() << what << ": " << e.what();
        }
        // Puts the catalog object back; the files come back through Restore, which the caller must
        // run after the checks.
        table_->RestorePublishState(!publish_, on_, id_);
        table_->SetStructureChecksum(before_);
    }
    void Restore() { saved_->Restore(); }

    TTableDatabase db;
    int runsBefore = 0, runsAfter = 0;

private:
    bool publish_;
    std::string folder_;
    TORXBaseTable* table_ = nullptr;
    std::uint32_t before_ = 0;
    std::string id_;
    std::int64_t on_ = 0;
    // A pointer because the copy can be made only at the end of the constructor, when the starting
    // files are complete.
    std::unique_ptr<SavedFiles> saved_;
};

TEST(TablePublishKilled, AKillAtEveryCallOrARandomTimeLeavesTheTablePublishedOrNot) {
    for (const bool publish : {true, false}) {
        SCOPED_TRACE(publish ? "PUBLISH" : "UNPUBLISH");
        PublishKillRuns runs(publish);
        for (int k = 1;; ++k) {
            // Work sets the kill point itself from k; the loop ends with the first run that
            // finishes.
            const bool killed =
                RunKilledSession(runs.db, k, [&](KilledSession& session) { return runs.Work(session, k); });
            runs.Check("k=" + std::to_string(k));
            runs.Restore();
            if (!killed) break;
        }
        EXPECT_GT(runs.runsBefore, 2);
        EXPECT_GT(runs.runsAfter, 0);
        // The seed is new each time, so these kills fall at other moments in each run of the test,
        // also between the numbered points.
        const int killed = KillAtRandomTimes(
            runs.db, [&](KilledSession& session) { return runs.Work(session, 0); },
            [&](const std::string& what) { runs.Check(what); }, [&] { runs.Restore(); }, std::random_device{}());
        EXPECT_GT(killed, 3);
    }
}

}  // namespace
