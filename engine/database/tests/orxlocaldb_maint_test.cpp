// VERIFY, REPAIR, OPTIMIZE and MIGRATE through a real local session: the
// status messages and the progress hook's stop answer, the files OPTIMIZE
// leaves (".Old" copies, nothing under the working name, the table's files
// byte for byte after a stop or a failed swap), REPAIR of a damaged index,
// the locks against a second session, the read-only database, a module
// statement that fails halfway, and the one log event of each failure.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "catalog_ops_fixture.h"
#include "orxconfig_database.h"
#include "orxconfig_users.h"
#include "orxindexmgr.h"
#include "orxrowsetnav.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// The folder's file names (every kind), to see what a statement left.
std::set<std::string> FolderEntries(const std::string& folder) {
    // A std::set sorts the names, so two listings compare equal whatever order the directory
    // iterator gives them in.
    std::set<std::string> names;
    // The iterator does not descend, so the modules directory counts as one name. A symbolic link
    // is listed under its own name even when its target does not exist.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// Tests create this as a local object instead of through TEST_F, so a loop over cases can give
// each case its own folder, database and message list. The progress hook keeps a pointer to the
// object, so it must stay where it was built.
class Maintenance : public TCatalogOps {
public:
    // Both migrator modules are copied under the test's folder before any statement runs, because
    // CreateMigrator names them by a path that starts with modules/.
    Maintenance() {
        const std::filesystem::path modules = std::filesystem::path(f.folder.path) / "modules";
        std::filesystem::create_directories(modules);
        for (const char* name : {"testmigrator.so", "testmigrator_failindex.so"}) {
            std::filesystem::copy_file(std::filesystem::path(HALVO_DATABASE_TEST_MODULE_DIR) / name, modules / name);
            ::chmod((modules / name).c_str(), 0644);
        }
        // With an interval of 0 reports are not thinned out by time, so the percentage at which a
        // stop takes effect does not depend on how fast the machine is.
        session.SetProgressTimeInterval(0);
        session.Events().OnProgress = [this](TORXSessionManager&, std::int32_t percent, bool& proceed) {
            percents.push_back(percent);
            // A report of 100 is never answered with stop. With stopAt at 30, a report of 29 goes
            // on, 30 to 99 stop the statement, and a negative stopAt lets everything run.
            if (stopAt >= 0 && percent >= stopAt && percent < 100) proceed = false;
        };
    }

    void Run(const std::string& sql) { RunStatement(*db, sql); }
    std::pair<std::int32_t, std::string> RunError(const std::string& sql) {
        return ErrorOf([&] { Run(sql); });
    }
    // The first column of every row of a query, as text, in its order.
    std::vector<std::string> Column(const std::string& sql, TORXLocalDatabaseManager* on = nullptr) {
        // Without a second argument the query runs in the test's own database. Passing another
        // session's manager shows what that session sees.
        TORXLocalDatabaseManager& database = on != nullptr ? *on : *db;
        TORXStatementManager* statement = database.PrepareStatementAt(sql, 0, 0);
        statement->SetRequestSensitive(false);
        std::vector<std::string> values;
        try {
            // The cursor and the row live inside the try block, so both are destroyed before the
            // statement they came from is freed, on the normal path and on the error path alike.
            std::unique_ptr<TORXCursor> cursor(statement->Execute());
            std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
            for (bool more = cursor->First(); more; more = cursor->Next()) {
                cursor->GetCurrentRow(*row, false);
                // Value 1 is the first column the query names; the numbering does not start at 0
                // here.
                values.push_back(row->RowValues().GetValue(1)->GetAsString());
            }
        } catch (...) {
            // A failed run frees its statement before the error goes on, so RunError can catch it
            // and the test can continue with the same database.
            database.FreeStatement(statement);
            throw;
        }
        database.FreeStatement(statement);
        return values;
    }
    // The table t: keys inserted 3, 1, 2, ... with a name index and a
    // large value, so that it has a row, an index and a BLOB file.
    void CreateT(std::int32_t rows = 3) {
        Run("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(10), notes CLOB)");
        Run("CREATE INDEX byname ON t (name)");
        for (std::int32_t i = 0; i < rows; ++i) {
            // Steps of 7 modulo the row count mix up the order and still give each key once, as
            // long as rows is not a multiple of 7. With 10 rows the ids come as 4, 1, 8, 5, 2, 9,
            // 6, 3, 10, 7.
            const std::int32_t id = (i * 7 + 3) % rows + 1;
            // The number in the name falls as the id rises: with 10 rows id 1 gets n9, id 5 gets
            // n5 and id 10 gets n0. Tests that look up a row by name depend on this.
            Run("INSERT INTO t VALUES (" + std::to_string(id) + ", 'n" + std::to_string(rows - id) + "', 'note " +
                std::to_string(id) + "')");
        }
    }
    // Maps each file whose name starts with "t." to its whole content, so a single comparison of
    // two results covers both the set of names and every byte.
    std::map<std::string, std::string> TableFiles() {
        std::map<std::string, std::string> files;
        for (const std::string& name : Files())
            if (name.rfind("t.", 0) == 0) files[name] = ReadFile(Folder() + name);
        return files;
    }
    // Runs the statement with a progress hook that answers stop from the
    // percentage on: no error, its "did not complete" message once and not
    // its success.
    void RunStopped(const std::string& sql, std::int32_t percent, const std::string& didNotComplete,
                    const std::string& success) {
        // Messages from the setup are dropped first, so the counts below belong to this statement
        // alone. An error from Run is not caught here and fails the test, which is how the absence
        // of an error is checked.
        messages.clear();
        stopAt = percent;
        Run(sql);
        // The stop is switched off again so that the queries a test runs afterwards go to their
        // end.
        stopAt = -1;
        EXPECT_EQ(Said(didNotComplete).size(), 1u) << ::testing::PrintToString(messages);
        EXPECT_TRUE(Said(success).empty()) << ::testing::PrintToString(messages);
    }
    // Matches on a part of the text and returns every hit, so the size of the result also shows a
    // message that was sent twice.
    std::vector<std::string> Said(const std::string& part) const {
        std::vector<std::string> found;
        for (const std::string& text : messages)
            if (text.find(part) != std::string::npos) found.push_back(text);
        return found;
    }
    // The argument is pasted in after FROM, so it may carry a WHERE clause, as Exists uses it.
    std::int32_t Count(const std::string& table) {
        return std::stoi(Column("SELECT COUNT(*) FROM " + table).at(0));
    }
    bool Exists(const std::string& informationTable, const std::string& name) {
        return Count("Information." + informationTable + " WHERE Name = '" + name + "'") == 1;
    }
    void CreateMigrator(const std::string& file = "testmigrator.so") {
        Run("CREATE MODULE mm PATH 'modules/" + file + "'");
        Run("CREATE MIGRATOR m MODULE mm");
    }

    // Collects the reports of all statements since construction and is not cleared, so only its
    // last element can be tied to the latest statement.
    std::vector<std::int32_t> percents;
    std::int32_t stopAt = -1;
};

}  // namespace

TEST(MaintenanceStatements, ReportTheirStartAndTheirSuccess) {
    struct TCase {
        const char* sql;
        const char* started;
        const char* done;
    };
    const TCase cases[] = {
        {"VERIFY TABLE t", "Verifying the table t...", "The table t was verified successfully"},
        {"VERIFY TABLE t STRUCTURE ONLY", "Verifying the table t...", "The table t was verified successfully"},
        {"REPAIR TABLE t", "Verifying the table t...", "The table t was verified successfully"},
        {"OPTIMIZE TABLE t", "Optimizing the table t...", "The table t was optimized successfully"},
        {"OPTIMIZE TABLE t USING byname", "Optimizing the table t...", "The table t was optimized successfully"},
        {"MIGRATE DATABASE FROM m WITH DATA", "Migrating the database Sales...",
         "The database Sales was migrated successfully"},
    };
    // Each case starts from a new fixture, so no statement works on files that an earlier one has
    // rewritten.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.sql);
        Maintenance t;
        t.CreateT();
        t.CreateMigrator();
        t.messages.clear();
        t.Run(c.sql);
        ASSERT_EQ(t.Said(c.started).size(), 1u) << ::testing::PrintToString(t.messages);
        EXPECT_EQ(t.Said(c.done).size(), 1u) << ::testing::PrintToString(t.messages);
        EXPECT_TRUE(t.Said("did not complete").empty()) << ::testing::PrintToString(t.messages);
        EXPECT_EQ(t.percents.back(), 100);
    }
}

TEST(MaintenanceStatements, AStopAnswerDuringVerifyIsNoErrorButDoesNotComplete) {
    for (const char* sql : {"VERIFY TABLE t", "REPAIR TABLE t"}) {
        SCOPED_TRACE(sql);
        Maintenance t;
        // 200 rows give the verify work to report on between 1 and 99 percent, the range in which
        // the hook can answer stop.
        t.CreateT(200);
        t.RunStopped(sql, 1, "The verify of the table t did not complete", "The table t was verified successfully");
        EXPECT_EQ(t.Count("t"), 200);
    }
}

TEST(MaintenanceStatements, AStoppedOptimizeLeavesTheFilesAsTheyWereAndNoCopy) {
    Maintenance t;
    t.CreateT(300);
    const auto before = t.TableFiles();
    // One row file, one index file and one BLOB file; without all three the comparison after the
    // stop would prove less.
    ASSERT_EQ(before.size(), 3u);
    const auto entries = FolderEntries(t.Folder());
    t.RunStopped("OPTIMIZE TABLE t", 30, "The optimization of the table t did not complete",
                 "The table t was optimized successfully");
    EXPECT_EQ(t.TableFiles(), before);
    EXPECT_EQ(FolderEntries(t.Folder()), entries);
    EXPECT_EQ(t.db->Catalog().DefaultSchema()->TemporaryTableList().Count(), 0);
    EXPECT_EQ(t.Count("t"), 300);
}

TEST(MaintenanceStatements, ACompletedOptimizeKeepsOldCopiesAndOtherSessionsReadTheNewFiles) {
    Maintenance t;
    t.CreateT(40);
    const auto before = t.TableFiles();
    // The expected listing starts as the folder before the statement and gains one .Old name per
    // table file, so the set comparison catches missing files as well as extra ones.
    std::set<std::string> expected = FolderEntries(t.Folder());
    t.Run("OPTIMIZE TABLE t USING byname");
    for (const auto& [name, bytes] : before) {
        EXPECT_EQ(ReadFile(t.Folder() + name + ".Old"), bytes) << name;
        expected.insert(name + ".Old");
    }
    // Nothing else appeared: no file under the working copy's name.
    EXPECT_EQ(FolderEntries(t.Folder()), expected);

    // The rows lie in the order of the names: a second session reads them
    // in that order from the row file, and by key through the indexes.
    auto& other = t.f.NewSession("Other");
    other.Login("Ann", "pw");
    TORXLocalDatabaseManager& second = t.f.Open(other);
    auto& m = static_cast<TORXTableManager&>(second.TableManagers().OpenManager(*t.Find("t"), ltShared));
    m.RefreshIfChanged(true);
    m.Unlock(ltRead);
    std::vector<std::string> stored;
    // Walks the row file block by block, from 1 up to and including the block count, and skips
    // blocks where GoToRow finds no row. This gives the stored order, which a query would not
    // reveal.
    for (std::int32_t block = 1; block <= m.GetRowBlockCount(); ++block)
        if (m.GoToRow(block)) stored.push_back(m.RowNavigator()->CurrentValues().GetValue(2)->GetAsString());
    m.Close(false, true);
    ASSERT_EQ(stored.size(), 40u);
    // The order is that of text, so n10 comes before n2. The rows went in starting with n36 and
    // n29, so a row file left in insertion order would fail here.
    EXPECT_TRUE(std::is_sorted(stored.begin(), stored.end())) << ::testing::PrintToString(stored);
    EXPECT_EQ(t.Column("SELECT notes FROM t WHERE id = 17", &second), std::vector<std::string>{"note 17"});
    EXPECT_EQ(t.Column("SELECT COUNT(*) FROM t", &second), std::vector<std::string>{"40"});
    second.Close(true);
    // Writes after it go to the new files and VERIFY finds them sound.
    t.Run("INSERT INTO t VALUES (41, 'a', 'late')");
    t.Run("VERIFY TABLE t");
    EXPECT_EQ(t.Column("SELECT id FROM t WHERE name = 'a'"), std::vector<std::string>{"41"});
}

TEST(MaintenanceStatements, AFailedSwapPutsTheTableFilesBackAndRaises) {
    // Where the swap fails: before the first rename (an old copy that
    // cannot be removed), or halfway (a name the BLOB file's old copy
    // cannot take, after the row and index files took theirs).
    const std::pair<const char*, std::function<void(const std::string&)>> cases[] = {
        {"before", [](const std::string& folder) { std::filesystem::create_directories(folder + "t.HLVIdx.Old/in"); }},
        {"halfway",
         [](const std::string& folder) { std::filesystem::create_symlink("nowhere", folder + "t.HLVBlb.Old"); }},
    };
    for (const auto& [label, block] : cases) {
        SCOPED_TRACE(label);
        Maintenance t;
        t.CreateT(20);
        const auto before = t.TableFiles();
        block(t.Folder());
        // Taken after the obstacle is in place, so the listing must come back with the obstacle
        // still there and no further .Old names.
        const auto entries = FolderEntries(t.Folder());
        t.messages.clear();
        const auto [code, message] = t.RunError("OPTIMIZE TABLE t");
        EXPECT_EQ(code, 600) << message;
        EXPECT_EQ(t.Said("The optimization of the table t did not complete").size(), 1u)
            << ::testing::PrintToString(t.messages);
        EXPECT_EQ(t.TableFiles(), before);
        EXPECT_EQ(FolderEntries(t.Folder()), entries);
        EXPECT_EQ(t.db->Catalog().DefaultSchema()->TemporaryTableList().Count(), 0);
        std::int32_t logged = 0;
        // Adds 1 for each log entry of this error that carries request code 125, the code of
        // OPTIMIZE TABLE; exactly one is expected.
        for (const auto& [request, text] : t.Logged(code)) logged += request == 125;
        EXPECT_EQ(logged, 1);
        EXPECT_EQ(t.Count("t"), 20);
        t.Run("VERIFY TABLE t");
        // remove_all is needed because one obstacle is a directory with content; for the symbolic
        // link it removes the link itself. The OPTIMIZE that follows shows that the failure left
        // nothing behind that blocks a new attempt.
        for (const std::string& name : entries)
            if (name.ends_with(".Old")) std::filesystem::remove_all(t.Folder() + name);
        t.Run("OPTIMIZE TABLE t");
        EXPECT_EQ(t.Count("t"), 20);
    }
}

TEST(MaintenanceStatements, RepairBringsBackALostIndexKey) {
    Maintenance t;
    t.CreateT(10);
    TORXBaseTable& table = *t.Find("t");
    const std::int32_t byName = static_cast<TORXIndex*>(table.Indexes().FindByName("byname"))->ListIndex();
    {
        // The name key of the row with id 5 goes from its index.
        auto& m = static_cast<TORXTableManager&>(t.db->TableManagers().OpenManager(table, ltExclusive));
        m.RefreshIfChanged(true);
        m.Unlock(ltRead);
        bool found = false;
        for (std::int32_t block = 1; block <= m.GetRowBlockCount() && !found; ++block) {
            if (!m.GoToRow(block)) continue;
            TORXRowValues& row = m.RowNavigator()->CurrentValues();
            if (row.GetValue(1)->GetAsInteger() != 5) continue;
            // BuildKey comes first because DeleteKey is handed the manager's key buffer for this
            // index. The row itself stays, so the table now holds a row that the name index does
            // not know.
            m.BuildKey(row, byName, true);
            m.IndexNavigator(byName).DeleteKey(m.GetKeyBuffer(byName));
            found = true;
        }
        ASSERT_TRUE(found);
        // The change is flushed before the manager is closed, so that the VERIFY below meets the
        // damaged index.
        m.FlushFiles(true);
        m.ForceClose();
    }
    // Counts over the whole log, which only grows, so the checks compare two counts instead of
    // expecting zero.
    auto errors = [&] {
        std::int32_t n = 0;
        for (const std::string& line : t.LogLines()) n += line.find("Verification error") != std::string::npos;
        return n;
    };
    t.Run("VERIFY TABLE t");
    const std::int32_t found = errors();
    EXPECT_GE(found, 1);
    t.Run("REPAIR TABLE t");
    EXPECT_EQ(table.StateBits() & sbRepairing, 0);
    // Counted again after REPAIR, since the repair may log the errors it meets; only errors from
    // the second VERIFY would raise the number further.
    const std::int32_t afterRepair = errors();
    t.Run("VERIFY TABLE t");
    EXPECT_EQ(errors(), afterRepair);
    EXPECT_EQ(t.Column("SELECT id FROM t WHERE name = 'n5'"), std::vector<std::string>{"5"});
}

TEST(MaintenanceStatements, ASecondSessionsOpenTableRefusesOptimizeAndRepairButNotVerify) {
    Maintenance t;
    t.CreateT(5);
    auto& other = t.f.NewSession("Other");
    other.Login("Ann", "pw");
    TORXLocalDatabaseManager& second = t.f.Open(other);
    // This open cursor is what keeps the table in use by the second session until it is reset
    // below.
    std::unique_ptr<TORXCursor> cursor = second.OpenTableCursor("", "t", true);
    const auto before = t.TableFiles();
    const auto entries = FolderEntries(t.Folder());
    for (const char* sql : {"OPTIMIZE TABLE t", "REPAIR TABLE t"}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(t.RunError(sql).first, 300);
        EXPECT_EQ(t.TableFiles(), before);
        EXPECT_EQ(FolderEntries(t.Folder()), entries);
        EXPECT_EQ(t.db->Catalog().DefaultSchema()->TemporaryTableList().Count(), 0);
        EXPECT_EQ(t.Find("t")->StateBits() & sbRepairing, 0);
    }
    t.Run("VERIFY TABLE t");
    // The cursor goes before its database is closed. After that nothing holds the table, and the
    // OPTIMIZE refused above must succeed.
    cursor.reset();
    second.Close(true);
    t.Run("OPTIMIZE TABLE t");
}

TEST(MaintenanceStatements, VerifyOnAReadOnlyDatabaseIs403) {
    Maintenance t;
    t.CreateT(2);
    t.db->DatabaseEntry().SetReadOnly(true);
    const auto [code, message] = t.RunError("VERIFY TABLE t");
    EXPECT_EQ(code, 403);
    EXPECT_NE(message.find("(VERIFY TABLE t)"), std::string::npos) << message;
    t.db->DatabaseEntry().SetReadOnly(false);
}

TEST(MaintenanceStatements, EachFailureIsLoggedOnceWithItsRequestCode) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"VERIFY TABLE nosuch", 119},
        {"REPAIR TABLE nosuch", 124},
        {"OPTIMIZE TABLE nosuch", 125},
        {"MIGRATE DATABASE FROM nosuch", 54},
    };
    Maintenance t;
    for (const auto& [sql, request] : cases) {
        SCOPED_TRACE(sql);
        // One fixture serves all four cases, so the log already holds the 401 entries of earlier
        // ones; only entries from this position on are examined.
        const std::size_t before = t.Logged(401).size();
        EXPECT_EQ(t.RunError(sql).first, 401);
        const auto logged = t.Logged(401);
        ASSERT_GT(logged.size(), before);
        std::int32_t withCode = 0;
        for (std::size_t i = before; i < logged.size(); ++i) withCode += logged[i].first == request;
        EXPECT_EQ(withCode, 1);
    }
}

TEST(MigrateStatement, AStopWhileRowsGoInKeepsTheRowsAndMakesNoViewsOrRoutines) {
    Maintenance t;
    t.CreateMigrator();
    t.RunStopped("MIGRATE DATABASE FROM m USING Rows = 5 WITH DATA", 40,
                 "The migrate of the database Sales did not complete", "The database Sales was migrated successfully");
    // Two of the five requested rows are in, which fits a stop at 40 percent. The first table
    // keeps them, and Orders was not yet created.
    EXPECT_EQ(t.Count("Customers"), 2);
    EXPECT_FALSE(t.Exists("Tables", "Orders"));
    EXPECT_FALSE(t.Exists("Views", "BigOrders"));
    EXPECT_FALSE(t.Exists("Functions", "Doubled"));
    EXPECT_FALSE(t.Exists("Procedures", "Touch"));
}

TEST(MigrateStatement, AModuleStatementThatFailsKeepsWhatWasMadeAndClosesTheModule) {
    Maintenance t;
    t.CreateMigrator("testmigrator_failindex.so");
    // The test's own use keeps the library, and its instance count, loaded.
    void* library = ::dlopen((t.f.folder.path + "/modules/testmigrator_failindex.so").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto openInstances = reinterpret_cast<std::int32_t (*)()>(::dlsym(library, "TestMigratorOpenInstances"));
    ASSERT_NE(openInstances, nullptr);
    t.messages.clear();
    const auto [code, message] = t.RunError("MIGRATE DATABASE FROM m USING Rows = 4 WITH DATA");
    EXPECT_EQ(code, 401) << message;
    EXPECT_NE(message.find("Nowhere"), std::string::npos) << message;
    // The count is read through the test's own handle after the statement has failed; zero means
    // that the error path closed every migrator instance it had opened.
    EXPECT_EQ(openInstances(), 0);
    EXPECT_EQ(t.Said("The migrate of the database Sales did not complete").size(), 1u);
    // The failure comes after both tables were filled and the trigger was made, and none of that
    // is undone. The view is absent because the run ended before it.
    EXPECT_EQ(t.Count("Customers"), 4);
    EXPECT_EQ(t.Count("Orders"), 4);
    EXPECT_TRUE(t.Exists("Triggers", "Stamp"));
    EXPECT_FALSE(t.Exists("Views", "BigOrders"));
    std::int32_t logged = 0;
    for (const auto& [request, text] : t.Logged(code)) logged += request == 54;
    EXPECT_EQ(logged, 1);
    ::dlclose(library);
}
