// The table manager's index operations and maintenance commit on a stored
// table: CREATE INDEX builds from the rows and commits with the catalog or
// rolls back to the same bytes, a duplicate in a primary key leaves the
// index file as it was, and DROP INDEX goes through the same commit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "orxindexmgr.h"
#include "orxtablejournal.h"
#include "table_manager_fixture.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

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
        manager->FlushFiles(true);
        indexPath = manager->GetIndexManager()->FullPath();
    }
    // Adds the catalog index and gives the checksum the catalog would
    // commit, keeping the old one until the stand-in commit.
    std::uint32_t AddCatalogIndex(const std::string& name, std::int32_t type) {
        TTableDefinition(*table).Index(name, {"Name"}, type);
        return TargetChecksum();
    }
    std::uint32_t TargetChecksum() {
        const std::uint32_t old = table->StructureChecksum();
        table->UpdateStructureChecksum();
        const std::uint32_t target = table->StructureChecksum();
        table->SetStructureChecksum(old);
        return target;
    }
    void RemoveCatalogIndex(const std::string& name) { table->Indexes().Delete(IndexNumber(*table, name)); }
    // Row numbers in the order of the index; checks that keys ascend.
    std::vector<std::int32_t> Walk(std::int32_t index) {
        TORXIndexNavigator& nav = manager->IndexNavigator(index);
        std::vector<std::int32_t> rows;
        bool stop = false;
        std::unique_ptr<TORXContainedIndexKeyValues> last;
        for (bool ok = nav.MoveFirst(stop); ok; ok = nav.MoveNext(stop)) {
            auto key = std::make_unique<TORXContainedIndexKeyValues>(nav.CurrentKey().Definition());
            key->AssignValues(nav.CurrentKey());
            if (last) {
                EXPECT_LE(last->CompareValues(*key, 0, false), 0) << rows.size();
            }
            last = std::move(key);
            rows.push_back(nav.GetCurrentRowNumber());
        }
        return rows;
    }
    std::int64_t JournalSize() { return static_cast<std::int64_t>(std::filesystem::file_size(manager->Journal()->Path())); }

    TTableDatabase db;
    TORXBaseTable* table = nullptr;
    TORXTableManager* manager = nullptr;
    std::set<std::int32_t> deleted;
    std::string indexPath;
};

TEST_F(TableIndexOperations, CreateIndexBuildsFromTheRowsAndCommitsWithTheCatalog) {
    const auto before = FileBytes(indexPath);
    const std::uint32_t target = AddCatalogIndex("ByName", itPlain);
    const std::int32_t number = IndexNumber(*table, "ByName");
    ASSERT_TRUE(manager->CreateIndex(number, false));
    const auto rows = Walk(number);
    EXPECT_EQ(rows.size(), 400u - deleted.size());
    for (std::int32_t r : rows) EXPECT_EQ(deleted.count(r), 0u) << r;
    EXPECT_EQ(std::set<std::int32_t>(rows.begin(), rows.end()).size(), rows.size());
    // The old index still answers.
    EXPECT_EQ(Walk(0).size(), rows.size());

    manager->FinishMaintenance(target);
    EXPECT_EQ(manager->Journal()->Awaiting(), TORXTableJournal::TAwaiting::InPlace);
    EXPECT_NE(FileBytes(indexPath), before);
    table->SetStructureChecksum(target);  // the catalog's commit
    manager->CommitMaintenance();
    EXPECT_EQ(JournalSize(), 0);
    db.Close(*manager);
    manager = &db.Open(*table, ltExclusive);
    EXPECT_EQ(Walk(number), rows);
    bool changed = false;
    EXPECT_TRUE(manager->GetIndexManager()->VerifyBlocks(false, changed));
    EXPECT_FALSE(changed);

    // DROP INDEX through the same commit.
    RemoveCatalogIndex("ByName");
    const std::uint32_t dropped = TargetChecksum();
    ASSERT_TRUE(manager->DeleteIndex(number, false));
    EXPECT_EQ(manager->GetIndexManager()->IndexCount(), 1);
    manager->FinishMaintenance(dropped);
    table->SetStructureChecksum(dropped);
    manager->CommitMaintenance();
    db.Close(*manager);
    manager = &db.Open(*table, ltExclusive);
    EXPECT_EQ(Walk(0).size(), rows.size());
}

TEST_F(TableIndexOperations, AFailedCatalogCommitPutsTheIndexFileBack) {
    const auto before = FileBytes(indexPath);
    const std::uint32_t target = AddCatalogIndex("ByName", itPlain);
    ASSERT_TRUE(manager->CreateIndex(IndexNumber(*table, "ByName"), false));
    manager->FinishMaintenance(target);
    manager->RollbackMaintenance();
    EXPECT_EQ(FileBytes(indexPath), before);
    EXPECT_EQ(JournalSize(), 0);
    db.Close(*manager);
    RemoveCatalogIndex("ByName");
    manager = &db.Open(*table, ltExclusive);
    EXPECT_EQ(Walk(0).size(), 400u - deleted.size());
}

TEST_F(TableIndexOperations, APrimaryKeyDuplicateLeavesTheIndexFileAsItWas) {
    const auto before = FileBytes(indexPath);
    AddCatalogIndex("PkName", itPrimaryKey);
    try {
        manager->CreateIndex(IndexNumber(*table, "PkName"), false);
        ADD_FAILURE() << "no error";
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 601);
        EXPECT_NE(std::string(e.what()).find("The index PkName contains duplicate keys"), std::string::npos) << e.what();
    }
    EXPECT_EQ(FileBytes(indexPath), before);
    EXPECT_EQ(manager->GetIndexManager()->IndexCount(), 1);
    EXPECT_EQ(JournalSize(), 0);
    // The table goes on working with its old index.
    EXPECT_EQ(Walk(0).size(), 400u - deleted.size());
    TTableRow row(*manager);
    row.Set("ID", 1000).Set("Name", "late");
    row.Insert();
    manager->FlushFiles(true);
    EXPECT_EQ(Walk(0).size(), 401u - deleted.size());
}

}  // namespace
