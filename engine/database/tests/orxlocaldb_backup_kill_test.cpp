// BACKUP and RESTORE DATABASE killed with SIGKILL: a child process runs the
// statement and is killed at a counted file call (write, truncation, sync,
// rename). A killed backup leaves under its name the previous file or the
// complete new one, nothing else listed, and the database untouched. After
// a killed restore the next open leaves every table verifying clean, and
// the tables and the catalog all as before or all as in the backup. CI
// kills at about eight calls spread over each run;
// HALVO_BACKUP_KILL_STEP=1 kills at each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "database_fixture.h"
#include "database_kill_support.h"
#include "orxsqlscript.h"
#include "orxstoremgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

using TContents = std::map<std::string, std::vector<std::string>>;

class BackupKilled : public ::testing::Test {
protected:
    BackupKilled() {
        Session([this](TORXLocalDatabaseManager& db) {
            RunStatement(db, "CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
            RunStatement(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20), data BLOB)");
            RunStatement(db, "CREATE TABLE u (id INTEGER PRIMARY KEY)");
            RunStatement(db, "CREATE TABLE v (id INTEGER PRIMARY KEY, note VARCHAR(40))");
            for (int i = 1; i <= 30; ++i) {
                const std::string n = std::to_string(i);
                RunStatement(db, "INSERT INTO t VALUES (" + n + ", 'name " + n + "', X'00FF" + (i < 10 ? "0" : "") +
                                     n + "')");
                RunStatement(db, "INSERT INTO u VALUES (" + n + ")");
                RunStatement(db, "INSERT INTO v VALUES (" + n + ", 'note " + n + "')");
            }
            RunStatement(db, "BACKUP DATABASE Sales AS a TO STORE Shelf INCLUDE CATALOG");
            a = Read(db);
            RunStatement(db, "DELETE FROM t WHERE id > 20");
            RunStatement(db, "INSERT INTO u VALUES (100)");
            RunStatement(db, "UPDATE v SET note = 'changed' WHERE id < 5");
        });
    }

    // A session of its own with the database open for the work; it is gone
    // again before the next child runs.
    void Session(const std::function<void(TORXLocalDatabaseManager&)>& work) {
        auto& s = f.NewSession("Check");
        s.Login("Ann", "pw");
        try {
            work(f.Open(s));
        } catch (...) {
            f.Drop(s);
            throw;
        }
        f.Drop(s);
    }
    // The rows of every table of the catalog, each table verified first.
    TContents Contents() {
        TContents rows;
        Session([&](TORXLocalDatabaseManager& db) { rows = Read(db); });
        return rows;
    }
    TContents Read(TORXLocalDatabaseManager& db) {
        TContents rows;
        TORXSchema& schema = *db.Catalog().DefaultSchema();
        for (std::int32_t i = 0; i < schema.BaseTables().Count(); ++i) {
            const std::string name = schema.BaseTables().Item(i)->GetName();
            const auto verified = ErrorOf([&] { RunStatement(db, "VERIFY TABLE " + name); });
            EXPECT_EQ(verified.first, 0) << name << ": " << verified.second;
            rows[name] = QueryRows(db, "SELECT * FROM " + name + " ORDER BY id");
        }
        return rows;
    }
    void Restore(const std::string& sql) {
        auto& s = f.NewSession("Restore");
        s.Login("Ann", "pw");
        auto* config = static_cast<TORXLocalDatabaseManager*>(s.OpenDatabase("Configuration", 0));
        const auto error = ErrorOf([&] { RunStatement(*config, sql); });
        EXPECT_EQ(error.first, 0) << sql << ": " << error.second;
        f.Drop(s);
    }
    int Step(int calls) const {
        const char* text = std::getenv("HALVO_BACKUP_KILL_STEP");
        if (text != nullptr) return std::max(1, std::atoi(text));
        return std::max(1, calls / 8);
    }

    TEngineFixture f;
    TContents a;
};

TEST_F(BackupKilled, AKilledBackupLeavesThePreviousFileOrTheWholeNewOne) {
    const std::string path = f.folder.path + "/Shelf/a" + f.engine->Settings().BackupExtension();
    const std::string previous = ReadFileBytes(path);
    const TContents b = Contents();
    ASSERT_NE(a, b);
    const std::string sql = "BACKUP DATABASE Sales AS a TO STORE Shelf INCLUDE CATALOG";
    int calls = -1;
    // An unkilled run to count the calls, then back to the previous file.
    {
        const std::string kept = previous;
        ASSERT_FALSE(RunInChild(f.folder.path, sql, 0, calls));
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(kept.data(), static_cast<std::streamsize>(kept.size()));
    }
    ASSERT_GT(calls, 5);
    for (int k = 1; k <= calls; k += Step(calls)) {
        const std::string what = "kill at call " + std::to_string(k);
        int ignored = -1;
        EXPECT_TRUE(RunInChild(f.folder.path, sql, k, ignored)) << what;
        // Only the one name is listed, and the database is as it was.
        Session([&](TORXLocalDatabaseManager& db) {
            TORXStoreManager* store = db.LocalSession().OpenStore("Shelf");
            store->ListFiles("*.*");
            std::vector<std::string> names;
            for (std::int32_t i = 0; i < store->Files().Count(); ++i) names.push_back(store->Files().Get(i).Name);
            db.LocalSession().CloseStore(store);
            EXPECT_EQ(names, std::vector<std::string>{"a" + f.engine->Settings().BackupExtension()}) << what;
            EXPECT_EQ(Read(db), b) << what;
        });
        const std::string now = ReadFileBytes(path);
        if (now != previous) {
            // The whole new file: it restores the database as it is now.
            Restore("RESTORE DATABASE Sales FROM a IN STORE Shelf INCLUDE CATALOG");
            EXPECT_EQ(Contents(), b) << what;
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(previous.data(), static_cast<std::streamsize>(previous.size()));
        }
        if (HasFailure()) return;
    }
}

TEST_F(BackupKilled, AKilledRestoreIsUndoneOrFinishedAtTheNextOpen) {
    for (const bool withCatalog : {false, true}) {
        // The catalog differs from the backup's too: a table added since.
        if (withCatalog) {
            Session([](TORXLocalDatabaseManager& db) {
                RunStatement(db, "CREATE TABLE w (id INTEGER PRIMARY KEY)");
                RunStatement(db, "INSERT INTO w VALUES (7)");
            });
        }
        Session([](TORXLocalDatabaseManager& db) {
            RunStatement(db, "BACKUP DATABASE Sales AS b TO STORE Shelf INCLUDE CATALOG");
        });
        const TContents b = Contents();
        ASSERT_NE(a, b);
        const std::string sql =
            std::string("RESTORE DATABASE Sales FROM a IN STORE Shelf") + (withCatalog ? " INCLUDE CATALOG" : "");
        const std::string back = "RESTORE DATABASE Sales FROM b IN STORE Shelf INCLUDE CATALOG";
        int calls = -1;
        ASSERT_FALSE(RunInChild(f.folder.path, sql, 0, calls));
        ASSERT_GT(calls, 5);
        TContents expectedA = a;
        if (!withCatalog && b.count("w") != 0) expectedA["w"] = b.at("w");
        EXPECT_EQ(Contents(), expectedA);
        Restore(back);
        int finished = 0, undone = 0;
        for (int k = 1; k <= calls; k += Step(calls)) {
            const std::string what = std::string(withCatalog ? "with catalog, " : "") + "kill at call " + std::to_string(k);
            int ignored = -1;
            // A run may count a few calls fewer than the first (old copies
            // already there): one that ends unkilled must have finished.
            const bool killed = RunInChild(f.folder.path, sql, k, ignored);
            const TContents now = Contents();
            if (!killed) {
                EXPECT_EQ(now, expectedA) << what;
            }
            if (now == b) {
                ++undone;
            } else if (now == expectedA) {
                ++finished;
            } else {
                ADD_FAILURE() << what << ": neither as before nor as in the backup";
            }
            // No restore record is left behind.
            for (const auto& item : std::filesystem::directory_iterator(f.folder.path + "/Sales"))
                EXPECT_NE(item.path().extension(), kRestoreRecordExtension) << what;
            Restore(back);
            if (HasFailure()) return;
        }
        EXPECT_GT(undone, 0);
        EXPECT_GT(finished, 0);
    }
}

}  // namespace
