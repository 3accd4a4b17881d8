// What a local session collects of its own state (locks, buffer statistics
// and their reset) and the system tables that need a module or a C++ call
// to reach: the migrator tables and a store setting cleared.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "database_fixture.h"
#include "orxconsts.h"
#include "orxlocal_eval.h"
#include "orxlocalsession_systables.h"
#include "orxschemamgr.h"
#include "orxserverstate.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Each test starts with one administrator session already logged in, a user database in `db` and
// the Configuration database in `config`. The tests change state through `s` or `db` and read the
// outcome back through `config`, where the system tables live.
class SessionState : public ::testing::Test {
protected:
    // The module files must be in the configuration folder before a test runs, because the CREATE
    // MODULE statements name them by the relative path 'modules/...'.
    SessionState() {
        const std::filesystem::path modules = std::filesystem::path(f.folder.path) / "modules";
        std::filesystem::create_directories(modules);
        const std::pair<std::filesystem::path, const char*> libraries[] = {
            {HALVO_DATABASE_TEST_MODULE_DIR, "testmigrator.so"},
            {HALVO_TEST_MODULE_DIR, "migrator.so"},
        };
        for (const auto& [folder, name] : libraries) {
            // copy_file carries the permission bits of the source along, so the mode is set
            // explicitly and the copies come out alike however the build left the originals.
            std::filesystem::copy_file(folder / name, modules / name);
            ::chmod((modules / name).c_str(), 0644);
        }
        // A second copy under its own name lets a test delete one library while the migrator that
        // uses migrator.so goes on working.
        std::filesystem::copy_file(modules / "migrator.so", modules / "gone.so");
        // The first flag asks for the system tables. Without it the Configuration database has no
        // tables for `Rows` to open.
        s = new TORXLocalSessionManager(*f.engine, true, false);
        // The session joins the fixture's list before Connect and Login, so it is already there if
        // either of them throws.
        f.sessions.push_back(s);
        s->Connect("PC:1", "Main", "");
        s->Login("Ann", "pw");
        db = &f.Open(*s);
        config = static_cast<TORXLocalDatabaseManager*>(s->OpenDatabase("Configuration", ltShared));
    }

    // The named columns of every row of a table, values joined by " | ".
    static std::vector<std::string> Rows(TORXLocalDatabaseManager& database, const std::string& table,
                                         const std::vector<std::string>& names) {
        // Reads through a table cursor and not through SQL. Every name passed in must be a column
        // of the table, since its position among the row values is looked up by that name.
        std::unique_ptr<TORXCursor> cursor = database.OpenTableCursor("", table, true);
        std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
        std::vector<std::string> rows;
        // An empty table ends the loop before its first pass, because either First fails or the
        // cursor is at its end at once. After that, a failed Next or the end of the cursor stops
        // it.
        for (bool on = cursor->First() && !cursor->IsEOF(); on && !cursor->IsEOF(); on = cursor->Next()) {
            cursor->GetCurrentRow(*row, false);
            std::string text;
            for (const std::string& name : names) {
                const TORXValue& value = row->RowValues()[cursor->Columns().FindColumn(name)->ListIndex()];
                if (!text.empty()) text += " | ";
                text += value.IsNull() ? "NULL" : value.GetAsString();
            }
            rows.push_back(text);
        }
        return rows;
    }
    // Asks the managers that already exist and opens nothing, so the question cannot itself cause
    // a fill. The answer is false both for a table whose manager is unfilled and for one that has
    // no manager yet.
    bool Filled(const std::string& name) {
        std::int32_t position = 0;
        TORXSchemaObjectManager* manager = nullptr;
        // `position` carries the place in the list from one call to the next and has to start at
        // 0.
        while (config->TableManagers().GetNextManager(position, manager))
            if (manager->Object().Name() == name) return static_cast<TORXTableManager*>(manager)->SystemTableFilled();
        return false;
    }

    TEngineFixture f;
    TORXLocalSessionManager* s = nullptr;
    TORXLocalDatabaseManager* db = nullptr;
    TORXLocalDatabaseManager* config = nullptr;
};

// One set of system tables serves all migrators. SetMigrator picks the one they describe, so the
// same table gives different rows after each switch.
TEST_F(SessionState, TheMigratorTablesShowWhatTheModuleOffers) {
    for (const char* sql : {"CREATE MODULE mm PATH 'modules/testmigrator.so'", "CREATE MIGRATOR m MODULE mm",
                            "CREATE MODULE cm PATH 'modules/migrator.so'", "CREATE MIGRATOR names MODULE cm",
                            "CREATE MODULE gm PATH 'modules/gone.so'", "CREATE MIGRATOR gone MODULE gm"})
        RunStatement(*db, sql);
    s->SetMigrator("m");
    // Attributes that do not apply to a type show as NULL: the Integer parameter has a scale of 0
    // but no length, and the Boolean one has neither.
    EXPECT_EQ(Rows(*config, "MigratorParams", {"Name", "Mode", "Type", "Length", "Scale", "DefaultValue"}),
              (std::vector<std::string>{"Rows | In | Integer | NULL | 0 | 3", "Short | In | Boolean | NULL | NULL | FALSE"}));
    EXPECT_EQ(Rows(*config, "MigratorTables", {"Name"}), (std::vector<std::string>{"Customers", "Orders"}));
    EXPECT_EQ(Rows(*config, "MigratorViews", {"Name"}), (std::vector<std::string>{"BigOrders"}));

    s->SetMigrator("names");
    // A comma or a quote inside a table name must not split it: `b,c` and `d"e` each come back as
    // a single row.
    EXPECT_EQ(Rows(*config, "MigratorTables", {"Name"}), (std::vector<std::string>{"a", "b,c", "d\"e"}));

    // A module that cannot be loaded fails the fill; the table stays unfilled
    // and the next read tries again.
    std::filesystem::remove(std::filesystem::path(f.folder.path) / "modules" / "gone.so");
    // Choosing the migrator raises nothing here. The error appears in the read that needs the
    // module.
    s->SetMigrator("gone");
    EXPECT_NE(ErrorOf([&] { Rows(*config, "MigratorTables", {"Name"}); }).first, 0);
    EXPECT_FALSE(Filled("MigratorTables"));
    s->SetMigrator("");
    // With no migrator set the fill succeeds and gives no rows. That differs from the failure
    // above: the table is empty in both cases, but now it counts as filled.
    EXPECT_TRUE(Rows(*config, "MigratorTables", {"Name"}).empty());
    EXPECT_TRUE(Filled("MigratorTables"));
}

// The backup is listed while its store is the chosen one. Clearing the setting must make the next
// read drop the old row and not show it again from the earlier fill.
TEST_F(SessionState, AnEmptyBackupsStoreEmptiesTheTableAtItsNextRefresh) {
    RunStatement(*db, "CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
    CreateTable(*db, "t");
    RunStatement(*db, "BACKUP DATABASE Sales AS b1 TO STORE Shelf");
    s->SetBackupsStore("Shelf");
    EXPECT_EQ(Rows(*config, "Backups", {"Name", "Tables"}), (std::vector<std::string>{"b1 | t"}));
    s->SetBackupsStore("");
    EXPECT_TRUE(Rows(*config, "Backups", {"Name"}).empty());
}

// Neighbouring rows can be locked together and kept as one run. Whoever reads the lock list must
// still see one entry per row, including while part of the run is being given up.
TEST_F(SessionState, EveryRowOfARowLockRunIsListedByItself) {
    TORXBaseTable& table = CreateTable(*db, "t");
    auto& manager = static_cast<TORXTableManager&>(db->TableManagers().OpenManager(table, ltShared));
    InsertRows(manager, 6);
    // Takes a fresh snapshot on each call and gives it back before returning. The list also holds
    // locks on databases and tables, so it is narrowed to row locks on `t`.
    auto rowLocks = [&] {
        TORXSessionRecordLists lists;
        s->CollectSessionLocks(lists);
        std::vector<std::int32_t> rows;
        for (std::int32_t i = 0; i < lists.Locks.Count(); ++i) {
            const TORXLock& lock = lists.Locks.Item(i);
            if (lock.ObjectName == "t" && lock.LockType == kRowLockType) rows.push_back(lock.RowNumber);
        }
        s->ClearSessionLocks(lists);
        return rows;
    };
    manager.BeginWrite();
    // Rows 2 to 5 are marked in a bitmap sized for the 6 rows of the table. LockRowRuns answers
    // with the number of rows locked, 4, while the manager stores them as a single run.
    TORXSparseBitmap wanted(true, 0, false);
    wanted.SetSize(6);
    for (std::int32_t row = 2; row <= 5; ++row) wanted.Include(row);
    ASSERT_EQ(manager.LockRowRuns(&manager, wanted), 4);
    ASSERT_EQ(manager.RowLockRuns().Runs().size(), 1u);
    // One row released as changed (kept to the flush), one locked by itself.
    ASSERT_TRUE(manager.ReleaseRowLock(2));
    ASSERT_TRUE(manager.TryLockRow(&manager, 6, false));
    // Row 2 is still listed although its lock was released, because the release waits for the
    // flush. Row 6 borders the run but was locked by a separate call.
    EXPECT_EQ(rowLocks(), (std::vector<std::int32_t>{2, 3, 4, 5, 6}));
    manager.FlushWrite();
    // The flush completes the release of row 2, which cuts the run from 2-5 down to 3-5.
    EXPECT_EQ(rowLocks(), (std::vector<std::int32_t>{3, 4, 5, 6}));
    // Releasing the runs does not cover row 6, which needs a release of its own. Both come before
    // EndWrite.
    EXPECT_TRUE(manager.ReleaseRowRuns(&manager));
    EXPECT_TRUE(manager.ReleaseRowLock(6));
    manager.EndWrite();
    EXPECT_TRUE(rowLocks().empty());
}

// The same record lists serve for locks and for statistics, and each kind is cleared by its own
// call after use.
TEST_F(SessionState, LocksAndStatisticsOfTheSessionsOpenTables) {
    TORXBaseTable& table = CreateTable(*db, "t");
    auto& manager = static_cast<TORXTableManager&>(db->TableManagers().OpenManager(table, ltShared));
    InsertRows(manager, 3);

    TORXSessionRecordLists lists;
    s->CollectSessionLocks(lists);
    std::vector<std::string> locks;
    for (std::int32_t i = 0; i < lists.Locks.Count(); ++i) {
        const TORXLock& lock = lists.Locks.Item(i);
        locks.push_back(lock.DatabaseName + " " + lock.ObjectName + " " + lock.ObjectType + " " +
                        std::to_string(lock.LockType));
    }
    // The entries are searched for and not compared by position, so other locks held by the
    // session do not disturb the check.
    EXPECT_NE(std::find(locks.begin(), locks.end(), "Sales Sales Database 1"), locks.end());
    EXPECT_NE(std::find(locks.begin(), locks.end(), "Sales t Table 1"), locks.end());
    s->ClearSessionLocks(lists);
    // Clearing takes the capacity back to one growth step and not to zero.
    EXPECT_EQ(lists.Locks.Count(), 0);
    EXPECT_EQ(lists.Locks.Capacity(), TORXSessionRecordList<TORXLock>::CapacityStep);

    // Rows and index, each with its counters; a statistics reset statement
    // (built as a node: no text produces it) zeroes them.
    s->CollectSessionStatistics(lists);
    ASSERT_EQ(lists.Statistics.Count(), 2);
    EXPECT_EQ(lists.Statistics.Item(0).TableName, "t");
    EXPECT_EQ(lists.Statistics.Item(0).BufferManagerName, "Row");
    EXPECT_EQ(lists.Statistics.Item(1).BufferManagerName, "Index Page");
    // Only the total has to be above zero. How it divides into hits and misses depends on how the
    // pages were reached.
    std::int64_t counted = 0;
    for (std::int32_t i = 0; i < 2; ++i) counted += lists.Statistics.Item(i).Hits + lists.Statistics.Item(i).Misses;
    EXPECT_GT(counted, 0);
    // Emptied here so that the count of 2 further down comes from the second collection alone.
    s->ClearSessionStatistics(lists);

    TORXExprToken reset(tkStatement, stResetSessionStatistics);
    s->Evaluator().DispatchStatement(&reset);
    s->CollectSessionStatistics(lists);
    ASSERT_EQ(lists.Statistics.Count(), 2);
    for (std::int32_t i = 0; i < 2; ++i) {
        const TORXStatistics& record = lists.Statistics.Item(i);
        // Counters do not go below zero, so a sum of 0 means that each of the six is 0. The ratio
        // has to be 0 as well, with no accesses to divide by.
        EXPECT_EQ(record.Hits + record.Misses + record.Reads + record.Writes + record.BytesRead + record.BytesWritten, 0);
        EXPECT_EQ(record.HitRatio, 0);
    }
    s->ClearSessionStatistics(lists);
    manager.Close(false, true);
}

// The ratio is hits over all accesses, rounded to two places and then scaled by 10000. For 1 hit
// and 2 misses, 0.333 becomes 0.33 and gives 3300; for 7 and 1, 0.875 rounds up to 0.88 and gives
// 8800. No accesses at all give 0.
TEST(SessionStatistics, TheHitRatioIsRoundedToTwoPlaces) {
    struct Case {
        std::int64_t hits, misses, ratio;
    };
    const Case cases[] = {{0, 0, 0}, {1, 2, 3300}, {2, 1, 6700}, {87, 13, 8700}, {7, 1, 8800}, {5, 0, 10000}};
    for (const Case& c : cases)
        EXPECT_EQ(statetables::HitRatio(c.hits, c.misses), c.ratio) << c.hits << "/" << c.misses;
}

}  // namespace
