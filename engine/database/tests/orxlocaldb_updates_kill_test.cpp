// SAVE UPDATES, LOAD UPDATES and PUBLISH DATABASE killed with SIGKILL: a
// child process runs the statement and is killed at a counted file call.
// A killed save leaves no file and every log full, or the whole file and
// every log full, or the whole file and every log empty; a killed load
// leaves Branch as before or with every record; a killed publish leaves
// every table opening, verifying clean, and published exactly when its
// catalog says so. CI kills at about eight calls spread over each run;
// HALVO_UPDATES_KILL_STEP=1 kills at each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "database_fixture.h"
#include "database_kill_support.h"
#include "orxconfig_table.h"
#include "orxsqlscript.h"
#include "orxstoremgr.h"
#include "orxtablemgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

namespace fs = std::filesystem;
using TContents = std::map<std::string, std::vector<std::string>>;

// Gives each test two databases with the same tables, Sales and Branch, and a store named Shelf. A
// test prepares the state, copies the folder aside with Keep, lets one child run the statement
// unhindered to count its file calls, then kills a new child at chosen calls, putting the folder
// back after each.
class UpdatesKilled : public ::testing::Test {
protected:
    UpdatesKilled() {
        Config([](TORXLocalDatabaseManager& config) {
            RunStatement(config, "CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
            RunStatement(config, "CREATE DATABASE Branch PATH 'Branch'");
        });
        // The tables must match in both databases, since the load test applies what was saved from
        // Sales to Branch and compares the rows.
        for (const char* name : {"Sales", "Branch"})
            On(name, [](TORXLocalDatabaseManager& db) {
                RunStatement(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))");
                RunStatement(db, "CREATE TABLE u (id INTEGER PRIMARY KEY)");
                RunStatement(db, "CREATE TABLE v (id INTEGER PRIMARY KEY, note VARCHAR(40))");
            });
    }

    void Config(const std::function<void(TORXLocalDatabaseManager&)>& work) { On("Configuration", work); }
    // A session of its own with the database open for the work.
    void On(const std::string& database, const std::function<void(TORXLocalDatabaseManager&)>& work) {
        // No session outlives the call: it is dropped on the normal path and in the catch block.
        // The folders can then be copied, replaced or used by a child without this process holding
        // the database open.
        auto& s = f.NewSession("Check");
        s.Login("Ann", "pw");
        try {
            work(*static_cast<TORXLocalDatabaseManager*>(
                s.OpenDatabase(database, database == "Configuration" ? 0 : ltShared)));
        } catch (...) {
            f.Drop(s);
            throw;
        }
        f.Drop(s);
    }
    // Leaves 12 rows in t, three of them changed, 12 in u and 10 in v. Whether this reaches the
    // logs depends on the order: the save and load tests publish first so that every table has
    // records, the publish test fills first.
    void Fill() {
        On("Sales", [](TORXLocalDatabaseManager& db) {
            for (int i = 1; i <= 12; ++i) {
                const std::string n = std::to_string(i);
                RunStatement(db, "INSERT INTO t VALUES (" + n + ", 'name " + n + "')");
                RunStatement(db, "INSERT INTO u VALUES (" + n + ")");
                RunStatement(db, "INSERT INTO v VALUES (" + n + ", 'note " + n + "')");
            }
            RunStatement(db, "UPDATE t SET name = 'changed' WHERE id < 4");
            RunStatement(db, "DELETE FROM v WHERE id > 10");
        });
    }
    // Every table verified, its rows, and whether its log holds records.
    TContents Read(const std::string& database, std::map<std::string, bool>* logFull = nullptr) {
        TContents rows;
        On(database, [&](TORXLocalDatabaseManager& db) {
            for (const char* name : {"t", "u", "v"}) {
                // A failed verification is noted as a test failure and the reading goes on, so the
                // caller also sees the rows.
                const auto verified = ErrorOf([&] { RunStatement(db, std::string("VERIFY TABLE ") + name); });
                EXPECT_EQ(verified.first, 0) << name << ": " << verified.second;
                rows[name] = QueryRows(db, std::string("SELECT * FROM ") + name + " ORDER BY id");
                if (logFull == nullptr) continue;
                // The log's size comes from the table manager, which is opened for this and closed
                // again before the next table.
                auto& m = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(FindTable(db, name), ltShared));
                (*logFull)[name] = m.GetPublishedSize() > 0;
                m.Close(false, true);
            }
        });
        return rows;
    }
    // The spacing of the kills. With 50 calls the step is 6 and the kills fall at 1, 7, 13 and so
    // on to 49. The lower bound of 1 matters for fewer than 8 calls and for a variable that is 0
    // or no number, where the loop would otherwise not advance.
    int Step(int calls) const {
        const char* text = std::getenv("HALVO_UPDATES_KILL_STEP");
        if (text != nullptr) return std::max(1, std::atoi(text));
        return std::max(1, calls / 8);
    }
    std::string Folder(const std::string& name) const { return f.folder.path + "/" + name; }
    // Removes an older copy first, so the copy holds exactly the folder's present files.
    void Keep(const std::string& name) {
        fs::remove_all(Folder(name) + ".kept");
        fs::copy(Folder(name), Folder(name) + ".kept", fs::copy_options::recursive);
    }
    // Deletes the whole folder before copying, so that files a killed child left behind do not
    // reach the next round. The kept copy stays for later rounds.
    void PutBack(const std::string& name) {
        fs::remove_all(Folder(name));
        fs::copy(Folder(name) + ".kept", Folder(name), fs::copy_options::recursive);
    }
    std::string UpdateFile(const std::string& name) const {
        return Folder("Shelf") + "/" + name + f.engine->Settings().UpdateExtension();
    }

    TEngineFixture f;
};

TEST_F(UpdatesKilled, AKilledSaveNeverLosesAChange) {
    // Published before Fill, so every change Fill makes is recorded in a log.
    Config([](TORXLocalDatabaseManager& c) { RunStatement(c, "PUBLISH DATABASE Sales"); });
    Fill();
    fs::create_directories(Folder("Shelf"));
    Keep("Sales");
    const std::string sql = "SAVE UPDATES FOR DATABASE Sales AS s1 TO STORE Shelf";
    int calls = -1;
    // Kill point 0 means no kill: the child runs to its end, the result is false and calls
    // receives the number of file calls.
    ASSERT_FALSE(RunInChild(f.folder.path, sql, 0, calls));
    ASSERT_GT(calls, 5);
    ASSERT_TRUE(fs::exists(UpdateFile("s1")));
    // The size from the undisturbed run is the measure of a complete file in the loop.
    const auto whole = fs::file_size(UpdateFile("s1"));
    PutBack("Sales");
    fs::remove(UpdateFile("s1"));
    // Call numbers start at 1. Each round begins from the same folder, so the numbers counted in
    // the undisturbed run still apply.
    for (int k = 1; k <= calls; k += Step(calls)) {
        const std::string what = "kill at call " + std::to_string(k);
        int ignored = -1;
        EXPECT_TRUE(RunInChild(f.folder.path, sql, k, ignored)) << what;
        std::map<std::string, bool> full;
        Read("Sales", &full);
        const bool file = fs::exists(UpdateFile("s1"));
        if (file) {
            // A file seen under its final name must be whole; a shorter one means a half-written
            // file was exposed.
            EXPECT_EQ(fs::file_size(UpdateFile("s1")), whole) << what;
        }
        const bool allFull = full["t"] && full["u"] && full["v"];
        const bool allEmpty = !full["t"] && !full["u"] && !full["v"];
        // Full logs are right with or without the file, as the save can be run again. Empty logs
        // are right just when the file holds the changes. A mixture, such as t empty and u full,
        // fails in both cases.
        EXPECT_TRUE(allFull || (file && allEmpty)) << what << ": file " << file << ", logs " << full["t"] << full["u"]
                                                   << full["v"];
        // Nothing but the one name listed in the store (the listing removes
        // what a dead writer left under its temporary name).
        On("Sales", [&](TORXLocalDatabaseManager& db) {
            TORXStoreManager* store = db.LocalSession().OpenStore("Shelf");
            store->ListFiles("*.*");
            for (std::int32_t i = 0; i < store->Files().Count(); ++i)
                EXPECT_EQ(store->Files().Get(i).Name, "s1" + f.engine->Settings().UpdateExtension()) << what;
            db.LocalSession().CloseStore(store);
        });
        PutBack("Sales");
        fs::remove(UpdateFile("s1"));
        // Ends at the first kill point that fails, after the folder was put back, so that one
        // fault is not reported again for every later call.
        if (HasFailure()) return;
    }
}

TEST_F(UpdatesKilled, AKilledLoadAppliesEveryRecordOrNone) {
    Config([](TORXLocalDatabaseManager& c) {
        RunStatement(c, "PUBLISH DATABASE Sales");
        // Branch is published as well, so the load runs against tables that keep logs of their
        // own.
        RunStatement(c, "PUBLISH DATABASE Branch");
    });
    Fill();
    Config([](TORXLocalDatabaseManager& c) { RunStatement(c, "SAVE UPDATES FOR DATABASE Sales AS s1 TO STORE Shelf"); });
    // Branch is still empty here, while Sales holds the result of Fill. Since the logs recorded
    // Sales from empty tables on, loading them must make Branch equal to Sales.
    const TContents before = Read("Branch");
    const TContents after = Read("Sales");
    Keep("Branch");
    const std::string sql = "LOAD UPDATES FOR DATABASE Branch FROM s1 IN STORE Shelf";
    int calls = -1;
    ASSERT_FALSE(RunInChild(f.folder.path, sql, 0, calls));
    ASSERT_GT(calls, 5);
    // Proves that the undisturbed load reaches the expected state before the killed ones are
    // measured against it.
    EXPECT_EQ(Read("Branch"), after);
    PutBack("Branch");
    for (int k = 1; k <= calls; k += Step(calls)) {
        const std::string what = "kill at call " + std::to_string(k);
        int ignored = -1;
        EXPECT_TRUE(RunInChild(f.folder.path, sql, k, ignored)) << what;
        const TContents now = Read("Branch");
        // The three tables are compared as one map, so a Branch with t loaded and u still empty
        // matches neither state and fails.
        EXPECT_TRUE(now == before || now == after) << what;
        PutBack("Branch");
        if (HasFailure()) return;
    }
}

TEST_F(UpdatesKilled, AKilledPublishLeavesEachTableAsItsCatalogSays) {
    // Filled before publishing, so the publish starts on tables that hold rows.
    Fill();
    Keep("Sales");
    const std::string sql = "PUBLISH DATABASE Sales";
    int calls = -1;
    ASSERT_FALSE(RunInChild(f.folder.path, sql, 0, calls));
    ASSERT_GT(calls, 3);
    PutBack("Sales");
    const std::string extension = f.engine->Settings().TablePublishExtension();
    for (int k = 1; k <= calls; k += Step(calls)) {
        const std::string what = "kill at call " + std::to_string(k);
        int ignored = -1;
        EXPECT_TRUE(RunInChild(f.folder.path, sql, k, ignored)) << what;
        // The rows are not used; the call is made for the VERIFY TABLE check it does on each
        // table.
        Read("Sales");
        On("Sales", [&](TORXLocalDatabaseManager& db) {
            for (const char* name : {"t", "u", "v"}) {
                // The catalog's flag decides what is expected of the table below. It may differ
                // from table to table after a kill in the middle.
                const bool published = FindTable(db, name).Published();
                // An unpublished table may keep an empty log a killed publish
                // created; the next publish deletes it.
                if (published) {
                    EXPECT_TRUE(fs::exists(Folder("Sales") + "/" + name + extension)) << what << " " << name;
                }
                // A change is recorded exactly when the table is published.
                const auto inserted = ErrorOf([&] { RunStatement(db, std::string("INSERT INTO ") + name + " (id) VALUES (1000)"); });
                // The insert must work in both states. Id 1000 lies beyond Fill's 1 to 12, so it
                // cannot meet an existing key.
                EXPECT_EQ(inserted.first, 0) << what << " " << name << ": " << inserted.second;
                auto& m = static_cast<TORXTableManager&>(db.TableManagers().OpenManager(FindTable(db, name), ltShared));
                // Compares both ways: a published table whose log stays empty would lose the
                // change, and an unpublished one must not record it.
                EXPECT_EQ(m.GetPublishedSize() > 0, published) << what << " " << name;
                m.Close(false, true);
            }
        });
        PutBack("Sales");
        if (HasFailure()) return;
    }
}

}  // namespace
