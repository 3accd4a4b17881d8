// VERIFY, REPAIR, EMPTY, backups and OPTIMIZE through the table manager on a
// stored table: the passes see the manager's files, its keys and its
// catalog's rebuild marks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "orxindexmgr.h"
#include "orxrowsetfile.h"
#include "orxtablejournal.h"
#include "table_manager_fixture.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// The position in this list is the index number the tests use: 0 for the primary key, 1 for
// ByName.
void DefineOrders(TTableDefinition& d) {
    d.Column("ID", dtInteger);
    d.Column("Name", dtChar, 40);
    d.PrimaryKey("PK", {"ID"});
    d.Index("ByName", {"Name"});
}

// The log also takes other lines, so the tests compare just the verification errors, in the order
// in which they were logged.
std::vector<std::string> Errors(const std::vector<std::string>& logged) {
    std::vector<std::string> out;
    for (const auto& line : logged)
        if (line.find("Verification error") != std::string::npos) out.push_back(line);
    return out;
}

// ID and Name of every row in the order of the index.
std::vector<std::pair<std::int32_t, std::string>> ByIndex(TORXTableManager& m, std::int32_t index) {
    std::vector<std::pair<std::int32_t, std::string>> out;
    // The index gives row numbers only; the values are loaded from the row file, so a result also
    // shows that the keys point to the right rows.
    TORXIndexNavigator& nav = m.IndexNavigator(index);
    bool stop = false;
    for (bool ok = nav.MoveFirst(stop); ok; ok = nav.MoveNext(stop)) {
        TTableRow row(m);
        row.Load(nav.GetCurrentRowNumber());
        out.emplace_back(row["ID"].GetAsInteger(), row["Name"].GetAsString());
    }
    return out;
}

class TableManagerMaintenance : public ::testing::Test {
protected:
    void SetUp() override {
        table = &db.CreateTable("Orders", DefineOrders);
        manager = &db.Open(*table, ltExclusive);
        for (std::int32_t i = 1; i <= 60; ++i) {
            TTableRow row(*manager);
            // Sixty rows share 13 names, so each name occurs four or five times. ID 5 gives 35 %
            // 13 = 9, "Name 9".
            row.Set("ID", i).Set("Name", "Name " + std::to_string((i * 7) % 13));
            // Insert returns the row number, kept so that a test can load a row by its ID.
            rows[i] = row.Insert();
        }
        manager->FlushFiles(true);
    }

    TTableDatabase db;
    TORXBaseTable* table = nullptr;
    TORXTableManager* manager = nullptr;
    std::map<std::int32_t, std::int32_t> rows;  // ID -> row number
};

}  // namespace

// Damages the table in two ways, has them reported without a repair, repairs them, and verifies
// once more.
TEST_F(TableManagerMaintenance, VerifyReportsRepairFixesAndTheRebuildMarkIsCleared) {
    auto& logged = db.session.logged;
    logged.clear();
    EXPECT_TRUE(manager->VerifyTable(false, false));
    EXPECT_EQ(Errors(logged), std::vector<std::string>{});

    // The key of ID 5 goes from ByName; the row count is off.
    {
        TTableRow row(*manager);
        row.Load(rows.at(5));
        // BuildKey puts the row's key for index 1 in the key buffer, and DeleteKey takes it from
        // there. The row itself stays, so the index now lacks one key.
        manager->BuildKey(row.Values(), 1, true);
        manager->IndexNavigator(1).DeleteKey(manager->GetKeyBuffer(1));
        manager->GetRowsetManager()->SetRowCount(99);
        manager->FlushFiles(true);
    }
    logged.clear();
    // With the first argument false the pass reports and leaves the damage. It still returns true,
    // since finding errors is not a failure of the pass; the log has to be read as well.
    EXPECT_TRUE(manager->VerifyTable(false, false));
    const auto found = Errors(logged);
    ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(logged);
    EXPECT_NE(found[0].find("(Invalid row count (99)) - Not Fixed"), std::string::npos) << found[0];
    // ID 5 was the fifth row inserted, so it is also row 5 in the message.
    EXPECT_EQ(found[1], "1 Verification error for the Orders table (The index ByName is missing a required key for "
                        "the row 5) - Not Fixed");
    auto* byName = static_cast<TORXIndex*>(table->Indexes().Item(1));
    // The report-only pass leaves the mark on the catalog's index object, and the repair below
    // must clear it.
    EXPECT_TRUE(byName->NeedsRebuild());

    logged.clear();
    EXPECT_TRUE(manager->VerifyTable(true, false));
    EXPECT_FALSE(byName->NeedsRebuild());
    EXPECT_EQ(manager->GetRowCount(), 60);
    logged.clear();
    EXPECT_TRUE(manager->VerifyTable(false, false));
    EXPECT_EQ(Errors(logged), std::vector<std::string>{});
    // A full walk gives 60 rows again, so the deleted key is back in the index.
    EXPECT_EQ(ByIndex(*manager, 1).size(), 60u);
    db.Close(*manager);
}

TEST_F(TableManagerMaintenance, EmptyBackupRestoreAndOptimize) {
    const auto before = ByIndex(*manager, 0);
    TORXMemoryStream backup;
    std::int64_t done = 0;
    // The same total goes to the backup and the restore, while done is passed along separately and
    // starts at 0 for each of them.
    const std::int64_t total = manager->GetTotalFileSize(true);
    EXPECT_GT(total, 0);
    EXPECT_EQ(manager->GetPublishedSize(), 0);
    ASSERT_TRUE(manager->BackupFiles(backup, done, true, 6, total));

    ASSERT_TRUE(manager->Empty());
    EXPECT_EQ(manager->GetRowCount(), 0);
    db.session.logged.clear();
    // An emptied table must verify without errors, so its files have to agree with each other at
    // zero rows.
    EXPECT_TRUE(manager->VerifyTable(false, false));
    EXPECT_EQ(Errors(db.session.logged), std::vector<std::string>{});

    // Writing left the stream at its end; the restore reads from the start.
    backup.Seek(0, 0);
    done = 0;
    ASSERT_TRUE(manager->RestoreFiles(backup, done, 6, total));
    EXPECT_EQ(manager->GetRowCount(), 60);
    EXPECT_EQ(ByIndex(*manager, 0), before);

    // OPTIMIZE in the order of ByName into a working copy of the same
    // definition.
    TORXBaseTable& copyTable = db.CreateTable("Orders_Copy", DefineOrders);
    TORXTableManager& copy = db.Open(copyTable, ltExclusive);
    // The source is read in the order of index 1, so the copy gets its rows in name order while
    // its keys and values stay the same.
    ASSERT_TRUE(manager->OptimizeTable(copy, 1));
    copy.FlushFiles(true);
    EXPECT_EQ(copy.GetRowCount(), 60);
    EXPECT_EQ(ByIndex(copy, 0), before);
    // The last row ID has to come across with the rows, or the copy would count on from a
    // different value than its source.
    EXPECT_EQ(copy.GetRowsetManager()->LastRowId(), manager->GetRowsetManager()->LastRowId());
    // The copy's indexes, built from its rows after the copy, walk the same
    // keys as the source's and verify.
    const auto byName = ByIndex(copy, 1);
    // With four or five rows to a name, this also compares the order of rows whose keys are equal.
    EXPECT_EQ(byName, ByIndex(*manager, 1));
    db.session.logged.clear();
    EXPECT_TRUE(copy.VerifyTable(false, false));
    EXPECT_EQ(Errors(db.session.logged), std::vector<std::string>{});
    // Physical order is the order of ByName.
    for (std::int32_t block = 1; block <= copy.GetRowBlockCount(); ++block) {
        TTableRow row(copy);
        row.Load(block);
        // Blocks count from 1 and the vector from 0, so block 1 must hold the ID of byName[0].
        EXPECT_EQ(row["ID"].GetAsInteger(), byName[static_cast<size_t>(block - 1)].first) << block;
    }
    db.Close(copy);
    db.Close(*manager);
}

TEST(TableManagerEmpty, RefusedWhileAnotherTableRefersToAKeyButNotForItsOwnRows) {
    TTableDatabase db;
    TORXBaseTable& parent = db.CreateTable("Parent", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.PrimaryKey("ParentKey", {"ID"});
    });
    TORXBaseTable& child = db.CreateTable("Child", [&](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("ParentID", dtInteger);
        d.PrimaryKey("ChildKey", {"ID"});
        // The foreign key needs the parent table object, so Parent is created first.
        d.ForeignKey("ToParent", {"ParentID"}, parent, {"ID"});
    });
    TORXBaseTable& node = db.CreateTable("Node", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Up", dtInteger);
        d.PrimaryKey("NodeKey", {"ID"});
    });
    // A key to the table itself can be added only once the table exists. The sources are then
    // linked, and the checksum is brought up to date with the changed definition before the table
    // is opened.
    TTableDefinition self(node);
    self.ForeignKey("ToUp", {"Up"}, node, {"ID"});
    self.LinkSources();
    node.UpdateStructureChecksum();

    TORXTableManager& p = db.Open(parent);
    TORXTableManager& c = db.Open(child);
    TORXTableManager& n = db.Open(node);
    for (std::int32_t i = 1; i <= 3; ++i) {
        TTableRow(p).Set("ID", i).Insert();
        // Row 1 refers to itself, row 2 to row 1 and row 3 to row 2, so each reference finds its
        // key at the time of the insert.
        TTableRow(n).Set("ID", i).Set("Up", i == 1 ? 1 : i - 1).Insert();
    }
    // This one child row makes ID 2 of Parent a key in use, which is why the logged message names
    // row 2.
    TTableRow(c).Set("ID", 1).Set("ParentID", 2).Insert();

    db.session.logged.clear();
    try {
        p.Empty();
        ADD_FAILURE() << "emptied a table another table refers to";
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 1004) << e.ErrorMessage();
    }
    // The refusal must come before any row is lost, including rows 1 and 3, which nothing refers
    // to.
    EXPECT_EQ(p.GetRowCount(), 3);
    bool logged = false;
    for (const auto& line : db.session.logged)
        logged = logged || line.find("The empty could not complete due to an error with the row 2 (") != std::string::npos;
    EXPECT_TRUE(logged) << ::testing::PrintToString(db.session.logged);

    // Rows that refer only to rows of their own table go with them.
    EXPECT_TRUE(n.Empty());
    EXPECT_EQ(n.GetRowCount(), 0);
    // With the check skipped the refusal does not apply.
    EXPECT_TRUE(p.Empty(true));
    EXPECT_EQ(p.GetRowCount(), 0);
    db.Close(n);
    db.Close(c);
    db.Close(p);
}

namespace {

// Gives a file's exact bytes; one that cannot be opened gives an empty vector.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts from the same 60 flushed rows as the maintenance tests and adds the steps around a
// catalog commit.
class TableManagerPublishing : public TableManagerMaintenance {
protected:
    std::string LogPath() { return db.folder->path + "/Orders" + manager->Settings().TablePublishExtension(); }
    // The stand-in catalog commit: the catalog stores the checksum of its
    // new state, then the files' side commits.
    void CommitCatalog() {
        // The checksum must change before the files commit, the same order as in a real commit of
        // both sides.
        table->UpdateStructureChecksum();
        manager->CommitMaintenance();
    }
    void Reopen() {
        db.Close(*manager);
        // The old manager is gone after the close, so pointers and references taken from it must
        // be fetched again.
        manager = &db.Open(*table, ltExclusive);
    }
};

TEST_F(TableManagerPublishing, PublishCreatesTheLogAndUnpublishRemovesItAfterTheCatalogCommit) {
    const std::uint32_t unpublished = table->StructureChecksum();
    manager->PublishTable(1);
    EXPECT_TRUE(std::filesystem::exists(LogPath()));
    EXPECT_TRUE(table->Published());
    EXPECT_EQ(table->PublishOption(), 1);
    EXPECT_EQ(table->PublishID().size(), 38u);
    // The publish data is set on the table object at once, ahead of the commit; the checksum alone
    // still shows the old state.
    EXPECT_NE(table->PublishedOn(), 0);
    // The catalog keeps its committed checksum until its commit.
    EXPECT_EQ(table->StructureChecksum(), unpublished);
    EXPECT_EQ(manager->Journal()->Awaiting(), TORXTableJournal::TAwaiting::InPlace);
    CommitCatalog();
    EXPECT_NE(table->StructureChecksum(), unpublished);
    EXPECT_EQ(std::filesystem::file_size(manager->Journal()->Path()), 0u);
    Reopen();
    ASSERT_NE(manager->GetPublishedUpdatesManager(), nullptr);
    EXPECT_EQ(manager->GetPublishedSize(), 0);
    EXPECT_EQ(ByIndex(*manager, 0).size(), 60u);

    // The catalog object loses its publish state here, but the log file stays until
    // CommitMaintenance, because a rollback would need it.
    manager->UnpublishTable();
    // Still there while the catalog may fail to commit.
    EXPECT_TRUE(std::filesystem::exists(LogPath()));
    EXPECT_FALSE(table->Published());
    EXPECT_TRUE(table->PublishID().empty());
    CommitCatalog();
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    EXPECT_FALSE(std::filesystem::exists(LogPath() + ".Old"));
    EXPECT_EQ(manager->GetPublishedUpdatesManager(), nullptr);
    // Publishing and unpublishing must bring back the very same checksum, so no trace of the
    // publish data remains in it.
    EXPECT_EQ(table->StructureChecksum(), unpublished);
    Reopen();
    EXPECT_EQ(ByIndex(*manager, 0).size(), 60u);
    bool errors = false;
    EXPECT_TRUE(manager->VerifyFiles(errors, false));
    EXPECT_FALSE(errors);
}

// Rolls back both directions: a publish that must leave no log and no publish data, and an
// unpublish that must keep the log and the old data.
TEST_F(TableManagerPublishing, AFailedCatalogCommitPutsThePublishStateAndTheFilesBack) {
    const std::string rowPath = manager->GetRowsetManager()->FullPath();
    const auto rowsBefore = FileBytes(rowPath);
    manager->PublishTable(0);
    manager->RollbackMaintenance();
    EXPECT_FALSE(table->Published());
    EXPECT_TRUE(table->PublishID().empty());
    EXPECT_EQ(table->PublishedOn(), 0);
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    EXPECT_EQ(FileBytes(rowPath), rowsBefore);
    Reopen();

    manager->PublishTable(0);
    CommitCatalog();
    const std::string id = table->PublishID();
    const std::int64_t on = table->PublishedOn();
    const std::uint32_t published = table->StructureChecksum();
    Reopen();
    // Read after the reopen, so the bytes are those of the committed log with nothing pending.
    const auto logBefore = FileBytes(LogPath());
    manager->UnpublishTable();
    manager->RollbackMaintenance();
    EXPECT_TRUE(table->Published());
    // The old ID and time must come back, not new ones made by publishing again.
    EXPECT_EQ(table->PublishID(), id);
    EXPECT_EQ(table->PublishedOn(), on);
    EXPECT_EQ(table->StructureChecksum(), published);
    EXPECT_EQ(FileBytes(LogPath()), logBefore);
    Reopen();
    ASSERT_NE(manager->GetPublishedUpdatesManager(), nullptr);
    EXPECT_EQ(ByIndex(*manager, 0).size(), 60u);
}

// The session's stop answer at each progress call of CREATE INDEX in turn:
// the index file is put back byte for byte and the table still answers.
TEST_F(TableManagerMaintenance, AStopAtAnyProgressCallLeavesTheIndexFileByteIdentical) {
    const std::string indexPath = manager->GetIndexManager()->FullPath();
    const auto before = FileBytes(indexPath);
    TTableDefinition(*table).Index("ByID", {"ID"});
    // The new index is the last in the catalog, number 2 after PK and ByName.
    const std::int32_t number = table->Indexes().Count() - 1;
    std::int32_t stops = 0;
    for (std::int32_t k = 1;; ++k) {
        // The count starts from 0 in each round, so stopAt = k means the k-th progress call of
        // this CreateIndex.
        db.session.progressCalls = 0;
        db.session.stopAt = k;
        const bool built = manager->CreateIndex(number, false);
        if (built) {
            // Past the last call: the build went to the end.
            manager->FinishMaintenance(table->StructureChecksum());
            // The completed build is rolled back as well, so the comparison after the loop also
            // covers a file that had been finished.
            manager->RollbackMaintenance();
            break;
        }
        ++stops;
        EXPECT_EQ(FileBytes(indexPath), before) << k;
        // ByID stays in the catalog throughout, but the index file must hold just PK and ByName
        // after a stop.
        EXPECT_EQ(manager->GetIndexManager()->IndexCount(), 2) << k;
        EXPECT_EQ(ByIndex(*manager, 0).size(), 60u) << k;
    }
    db.session.stopAt = 0;
    // At least two rounds must have been stopped, or the test would have shown nothing about stops
    // at different points.
    EXPECT_GT(stops, 1);
    EXPECT_EQ(FileBytes(indexPath), before);
}

}  // namespace
