// The tables the engine fills itself, where scripts cannot reach: sessions
// made with and without their system tables, a fill that fails part way,
// the row layout clients read, published tables, long values and modules.
#include "orxlocalsession_systables.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "database_fixture.h"
#include "orxconfig_modules.h"
#include "orxcursor.h"
#include "orxlogmgr.h"
#include "orxschemamgr.h"
#include "orxstmtmgr.h"
#include "other_process_support.h"

namespace halvo {
namespace {

using testing::CreateTable;
using testing::ErrorOf;
using testing::LoginInThisProcess;
using testing::RunInOtherProcess;
using testing::TEngineFixture;

// A session that keeps the categories of the log events it writes.
class TLoggingSession : public TORXLocalSessionManager {
public:
    using TORXLocalSessionManager::TORXLocalSessionManager;
    // Stores the message of each Warning, then hands the event on, so the real log is written as
    // usual. The message is stored before the base class decides anything about the event.
    void WriteLogEvent(std::int32_t category, std::int32_t requestCode, const std::string& message,
                       std::int32_t errorCode) override {
        if (category == lgWarning) warnings.push_back(message);
        TORXLocalSessionManager::WriteLogEvent(category, requestCode, message, errorCode);
    }
    // Grows over the life of the session, so a test that counts warnings clears it just before the
    // step it measures.
    std::vector<std::string> warnings;
};

// Another process's session (its own engine on the configuration folder)
// writes `count` Warnings to the log and ends. The exit status of the child
// (RunInOtherProcess): 0 when it wrote them.
int WriteWarningsInAnotherProcess(const std::string& configPath, int count, const std::string& text) {
    // The lambda runs in the child process, so nothing it changes in memory reaches the caller.
    // What the two processes share is the configuration folder on disk.
    return RunInOtherProcess([&] {
        TORXLocalSessionManager& session = LoginInThisProcess(configPath);
        for (int i = 0; i < count; ++i) session.WriteLogEvent(lgWarning, 0, text, 0);
    });
}

// No session is made up front, because the tests differ in how many they need, under which names
// and for which users.
struct SystemTables : ::testing::Test {
    // A session with its system tables, logged in.
    TLoggingSession& Session(const std::string& name, const std::string& user = "Ann") {
        // The first flag gives the session its system tables. The fixture's own NewSession makes
        // one without them.
        auto* session = new TLoggingSession(*f.engine, true, false);
        f.sessions.push_back(session);
        session->Connect("PC:1", name, "");
        session->Login(user, "pw");
        return *session;
    }
    static TORXLocalDatabaseManager& Open(TORXLocalSessionManager& session, const std::string& name) {
        return *static_cast<TORXLocalDatabaseManager*>(session.OpenDatabase(name, ltShared));
    }
    // The rows of a query, values joined by " | ", NULL as NULL.
    static std::vector<std::string> Rows(TORXLocalDatabaseManager& db, const std::string& sql) {
        // Also serves to run statements that return nothing, such as CREATE or SET, which give an
        // empty list. Every way out, including an exception, passes through FreeStatement.
        TORXStatementManager* statement = db.PrepareStatementAt(sql, 0, 0);
        std::vector<std::string> rows;
        try {
            statement->SetRequestSensitive(false);
            // The cursor lives inside the try block, so it is destroyed before the statement it
            // came from is freed. That holds for an exception too, since unwinding destroys it
            // before the handler runs.
            std::unique_ptr<TORXCursor> cursor(statement->Execute());
            if (cursor == nullptr) {
                db.FreeStatement(statement);
                return rows;
            }
            TORXColumns& columns = cursor->Columns();
            std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
            for (bool on = cursor->First() && !cursor->IsEOF(); on && !cursor->IsEOF(); on = cursor->Next()) {
                cursor->GetCurrentRow(*row, false);
                std::string text;
                for (std::int32_t i = 0; i < columns.Count(); ++i) {
                    // Hidden columns are left out, so the text shows what the query asked for and
                    // not the internal columns that come with it.
                    if (columns.Column(i)->Hidden()) continue;
                    const TORXValue* value = row->RowValues().GetValue(i);
                    if (!text.empty()) text += " | ";
                    text += value->IsNull() ? "NULL" : value->GetAsString();
                }
                rows.push_back(text);
            }
        } catch (...) {
            db.FreeStatement(statement);
            throw;
        }
        db.FreeStatement(statement);
        return rows;
    }
    // The value at position (hidden columns counted) of the first row of
    // a cursor over the whole table.
    static std::string FirstRowValue(TORXLocalDatabaseManager& db, const std::string& schema,
                                     const std::string& table, std::int32_t position) {
        std::unique_ptr<TORXCursor> cursor = db.OpenTableCursor(schema, table, true);
        std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
        // The marker makes a comparison fail with a readable text when the table turns out to be
        // empty.
        if (!cursor->First() || cursor->IsEOF()) return "(no row)";
        cursor->GetCurrentRow(*row, false);
        return row->RowValues().GetValue(position)->GetAsString();
    }
    // Finds a manager only if something has already opened the table. A null answer therefore
    // tells a test that the table has not been touched, besides the case of a manager of another
    // kind.
    static TORXTableManager* Manager(TORXLocalDatabaseManager& db, const std::string& name) {
        std::int32_t position = 0;
        TORXSchemaObjectManager* manager = nullptr;
        while (db.TableManagers().GetNextManager(position, manager))
            if (manager->Object().Name() == name) return dynamic_cast<TORXTableManager*>(manager);
        return nullptr;
    }

    TEngineFixture f;
};

// The whole list is compared in order, so adding, removing or moving a system table means changing
// the expected names too.
TEST_F(SystemTables, OnlyASessionMadeWithTheFlagHasThem) {
    TORXLocalSessionManager& plain = f.NewSession("Plain");
    EXPECT_EQ(plain.ConfigurationDatabase()->Catalog().DefaultSchema()->BaseTables().Count(), 0);

    TORXLocalSessionManager& full = Session("Full");
    TORXBaseTables& tables = full.ConfigurationDatabase()->Catalog().DefaultSchema()->BaseTables();
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < tables.Count(); ++i) names.push_back(tables.Item(i)->Name());
    const std::vector<std::string> expected{
        "DataTypes", "Collations", "Modules", "TextFilters", "WordGenerators", "Migrators", "MigratorParams",
        "MigratorTables", "MigratorViews", "MigratorFunctions", "MigratorProcedures", "LogEvents", "Backups",
        "ServerSessions", "ServerSessionLocks", "ServerSessionStatistics", "Updates", "Users", "Roles",
        "UserRoles", "Databases", "DatabasePrivileges", "Jobs", "Stores", "Files", "StorePrivileges"};
    EXPECT_EQ(names, expected);
    // The Configuration entry is read-only again.
    EXPECT_TRUE(full.ConfigurationDatabase()->DatabaseEntry().ReadOnly());
    // None is filled before it is read.
    EXPECT_EQ(Manager(*full.ConfigurationDatabase(), "Users"), nullptr);
}

// These tables belong to the catalog of each open database and are held as temporary tables,
// unlike those of Configuration, which are base tables. The total and a few positions are checked,
// so a table inserted in the middle is noticed.
TEST_F(SystemTables, TheInformationTablesOfADatabaseAreItsSessions) {
    TORXLocalSessionManager& s = Session("Main");
    TORXLocalDatabaseManager& db = Open(s, "Sales");
    TORXTemporaryTables& tables = db.Catalog().InformationSchema()->TemporaryTableList();
    ASSERT_EQ(tables.Count(), 21);
    EXPECT_EQ(tables.Item(0)->Name(), "Dependencies");
    EXPECT_EQ(tables.Item(1)->Name(), "Tables");
    EXPECT_EQ(tables.Item(4)->Name(), "TableColumns");
    EXPECT_EQ(tables.Item(20)->Name(), "FunctionParams");
    for (std::int32_t i = 0; i < tables.Count(); ++i) {
        // The list hands out a more general type, and the cast reaches the flags that mark a table
        // as system, read-only and bound to the session.
        auto& table = *static_cast<TORXBaseTable*>(tables.Item(i));
        EXPECT_TRUE(table.System() && table.ReadOnly() && table.SessionTemporary()) << table.Name();
    }
}

TEST_F(SystemTables, AFillThatFailsLeavesTheTableEmptyAndUnfilledAndTheNextReadFillsIt) {
    TORXLocalSessionManager& s = Session("Main");
    TORXLocalDatabaseManager& config = Open(s, "Configuration");
    // Makes the fill break off at the third row, after it has begun to produce rows. Setting it
    // back to 0 further down turns the failure off.
    s.SetSystemTableFailureRow(3);
    const auto [code, message] = ErrorOf([&] { Rows(config, "SELECT Name FROM DataTypes"); });
    EXPECT_EQ(code, 409);
    TORXTableManager* manager = Manager(config, "DataTypes");
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(manager->SystemTableFilled());
    // The rows are counted through a manager opened directly, because a query would start the fill
    // again, and the failure is still switched on.
    auto& open = static_cast<TORXTableManager&>(config.TableManagers().OpenManager(manager->BaseTable(), ltShared));
    EXPECT_EQ(open.GetRowCount(), 0);
    open.Close(false, true);

    s.SetSystemTableFailureRow(0);
    // Exactly 34 rows means the second fill began from an empty table. Rows left behind by the
    // broken fill would raise the number.
    EXPECT_EQ(Rows(config, "SELECT Name FROM DataTypes").size(), 34u);
    EXPECT_TRUE(manager->SystemTableFilled());
}

// The log changes under other processes: a session that has read LogEvents
// reads it as it stands with its next new statement, and again with a
// statement prepared before the other process wrote.
TEST_F(SystemTables, ANewStatementReadsTheLogAsAnotherProcessLeftIt) {
    TORXLocalSessionManager& s = Session("Main");
    TORXLocalDatabaseManager& config = Open(s, "Configuration");
    const std::string text = "A Warning from another process";
    // Counting by the message text keeps other events out of the result, such as those that the
    // logins themselves may write.
    const std::string count = "SELECT COUNT(*) FROM LogEvents WHERE Description = '" + text + "'";
    ASSERT_EQ(Rows(config, count), std::vector<std::string>{"0"});
    // This statement is prepared and run once while the count is still 0, so it has already seen
    // the older state of the log before the other process writes.
    TORXStatementManager* kept = config.PrepareStatementAt(count, 0, 0);
    kept->SetRequestSensitive(false);
    // The cursor is dropped at once, while the statement stays prepared for its second run below.
    std::unique_ptr<TORXCursor>(kept->Execute()).reset();

    ASSERT_EQ(WriteWarningsInAnotherProcess(f.folder.path, 3, text), 0);
    EXPECT_EQ(Rows(config, count), std::vector<std::string>{"3"});
    ASSERT_EQ(WriteWarningsInAnotherProcess(f.folder.path, 2, text), 0);
    // The two writers add up: 3 warnings from the first process and 2 from the second.
    EXPECT_EQ(Rows(config, count), std::vector<std::string>{"5"});
    std::unique_ptr<TORXCursor> again(kept->Execute());
    ASSERT_NE(again, nullptr);
    std::unique_ptr<TORXCursorRow> row = again->NewRow();
    ASSERT_TRUE(again->First());
    again->GetCurrentRow(*row, false);
    // The count is the first visible column, but hidden ones may come before it in the row, so its
    // real position has to be found first.
    std::int32_t shown = 0;
    while (shown < again->Columns().Count() && again->Columns().Column(shown)->Hidden()) ++shown;
    ASSERT_LT(shown, again->Columns().Count());
    EXPECT_EQ(row->RowValues().GetValue(shown)->GetAsString(), "5");
    // The cursor goes before the statement that produced it.
    again.reset();
    config.FreeStatement(kept);
}

// Clients read these rows by position, so the name has to stay at index 1 with hidden columns
// counted. A new column placed in front of it would break them although every query by name still
// worked.
TEST_F(SystemTables, NameIsTheSecondValueOfARowOfTablesViewsAndDatabases) {
    TORXLocalSessionManager& s = Session("Main");
    TORXLocalDatabaseManager& db = Open(s, "Sales");
    CreateTable(db, "Orders");
    // Run for its effect alone. A CREATE statement gives no rows.
    Rows(db, "CREATE VIEW recent AS SELECT ID FROM Orders");
    EXPECT_EQ(FirstRowValue(db, "Information", "Tables", 1), "Orders");
    EXPECT_EQ(FirstRowValue(db, "Information", "Views", 1), "recent");
    EXPECT_EQ(FirstRowValue(Open(s, "Configuration"), "", "Databases", 1), "Sales");
}

// Publishing is switched on in the callback that sets the table up. The date is checked only for
// being present, since its value changes with each run, while the ID must equal the one the table
// object carries. An unpublished table shows NULL for both.
TEST_F(SystemTables, APublishedTableShowsWhenAndUnderWhichID) {
    TORXLocalSessionManager& s = Session("Main");
    TORXLocalDatabaseManager& db = Open(s, "Sales");
    TORXBaseTable& sent = CreateTable(db, "Sent", [](TORXBaseTable& t) { t.SetPublished(true); });
    CreateTable(db, "Kept");
    const std::vector<std::string> rows =
        Rows(db, "SELECT Name, Published, PublishedOn IS NULL, PublishID FROM Information.Tables");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "Sent | TRUE | FALSE | " + sent.PublishID());
    EXPECT_EQ(rows[1], "Kept | FALSE | TRUE | NULL");
}

// The category given to both jobs has 23 characters and the column holds 15. Each row shows NULL
// in its place, yet the two rows together give a single warning, which names the column, the table
// and the limit.
TEST_F(SystemTables, AValueLongerThanItsColumnShowsAsNullWithOneWarningPerFill) {
    TLoggingSession& s = Session("Main");
    TORXLocalDatabaseManager& db = Open(s, "Sales");
    for (const char* name : {"One", "Two"})
        Rows(db, std::string("CREATE JOB ") + name +
                     " RUN AS Ann FROM DATE '2026-01-01' TO DATE '2026-12-31' DAILY BETWEEN TIME '01:00:00' AND "
                     "TIME '02:00:00' CATEGORY 'a category far too long' BEGIN END");
    // Warnings from creating the jobs are discarded, so what is counted afterwards comes from the
    // fill.
    s.warnings.clear();
    EXPECT_EQ(Rows(Open(s, "Configuration"), "SELECT Name, Category FROM Jobs"),
              (std::vector<std::string>{"One | NULL", "Two | NULL"}));
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_EQ(s.warnings[0],
              "The value of the column Category of the system table Jobs is longer than 15 characters and shows as "
              "NULL");
}

#ifdef HALVO_TEST_MODULE_DIR
TEST_F(SystemTables, AModuleThatDoesNotLoadKeepsItsRowAndOnlyAdministratorsLoadModules) {
    const std::filesystem::path modules = std::filesystem::path(f.folder.path) / "modules";
    std::filesystem::create_directories(modules);
    for (const char* name : {"textword.so", "wordgen.so"}) {
        std::filesystem::copy_file(std::filesystem::path(HALVO_TEST_MODULE_DIR) / name, modules / name);
        ::chmod((modules / name).c_str(), 0644);
    }
    TORXLocalSessionManager& s = Session("Main");
    TORXLocalDatabaseManager& db = Open(s, "Sales");
    // Both modules are created while their files are still valid libraries. One is spoiled
    // afterwards.
    Rows(db, "CREATE MODULE Words PATH 'modules/textword.so'");
    Rows(db, "CREATE MODULE Gone PATH 'modules/wordgen.so'");
    // The file is removed first so that the text goes into a new file and is not written over a
    // library that may still be mapped into the process.
    std::filesystem::remove(modules / "wordgen.so");
    std::ofstream(modules / "wordgen.so") << "not a library";

    // Type and CharacterSet come from the loaded module, so NULL in them shows that it was not
    // loaded. The name comes from the configuration and is there in either case.
    const std::string query = "SELECT Name, Type IS NULL, CharacterSet IS NULL FROM Modules";
    EXPECT_EQ(Rows(Open(s, "Configuration"), query),
              (std::vector<std::string>{"Words | FALSE | FALSE", "Gone | TRUE | TRUE"}));

    // For Bob, who is no administrator, even the intact module shows NULL: the fill does not load
    // it on his behalf.
    TORXLocalSessionManager& bob = Session("Bob", "Bob");
    EXPECT_EQ(Rows(Open(bob, "Configuration"), query),
              (std::vector<std::string>{"Words | TRUE | TRUE", "Gone | TRUE | TRUE"}));
    // The NULL values alone could also come from a load that failed, so the module object in Bob's
    // own configuration is asked directly.
    auto* words = static_cast<TORXModule*>(bob.Config().Modules().FindByName("Words", true));
    EXPECT_FALSE(words->IsLoaded());
}
#endif

// The row of a database comes from the configuration, while its catalog version needs the files of
// the database. With the folder gone the row stays and the version shows as 0.
TEST_F(SystemTables, ADatabaseWhoseFolderIsGoneKeepsItsRow) {
    TORXLocalSessionManager& s = Session("Main");
    TORXLocalDatabaseManager& sales = Open(s, "Sales");
    CreateTable(sales, "Orders");
    TORXLocalDatabaseManager& config = Open(s, "Configuration");
    EXPECT_EQ(Rows(config, "SELECT Name, CatalogVersion FROM Databases"),
              (std::vector<std::string>{"Sales | 2.05"}));
    TORXDatabaseManager* open = &sales;
    // Closed before its folder is deleted, so the session does not keep a database open whose
    // files have vanished.
    s.CloseDatabase(open);
    std::filesystem::remove_all(std::filesystem::path(f.folder.path) / "Sales");
    // The first query has already filled the table. It is marked unfilled so that the second one
    // builds its rows anew.
    s.MarkSystemTablesUnfilled();
    EXPECT_EQ(Rows(config, "SELECT Name, CatalogVersion FROM Databases"),
              (std::vector<std::string>{"Sales | 0"}));
}

}  // namespace
}  // namespace halvo

namespace halvo {
namespace {

// Runs the same check for each store setting: fill the table, change the setting, then see that
// the table is unfilled, that one message was reported and that the name was kept.
TEST_F(SystemTables, SettingAStoreOrMigratorKeepsTheNameAndMarksItsTablesUnfilled) {
    TLoggingSession& s = Session("Main");
    std::vector<std::string> messages;
    s.Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& text) { messages.push_back(text); };
    TORXLocalDatabaseManager& config = Open(s, "Configuration");
    Rows(config, "CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
    const struct {
        const char* sql;
        std::vector<const char*> tables;
        const char* message;
        std::function<std::string()> kept;
    } cases[] = {
        {"SET FILES STORE TO Shelf", {"Files"}, "The files store setting was set successfully",
         [&] { return s.FilesStore(); }},
        {"SET BACKUPS STORE TO shelf", {"Backups"}, "The backups store setting was set successfully",
         [&] { return s.BackupsStore(); }},
        {"SET UPDATES STORE TO Shelf", {"Updates"}, "The updates store setting was set successfully",
         [&] { return s.UpdatesStore(); }},
    };
    for (const auto& c : cases) {
        for (const char* table : c.tables) {
            Rows(config, std::string("SELECT * FROM ") + table);
            // The table has to be filled at this point, or finding it unfilled after the SET
            // statement would prove nothing.
            ASSERT_TRUE(Manager(config, table)->SystemTableFilled()) << table;
        }
        // Cleared after the reads, so the comparison below sees the messages of the SET statement
        // alone.
        messages.clear();
        Rows(config, c.sql);
        for (const char* table : c.tables) EXPECT_FALSE(Manager(config, table)->SystemTableFilled()) << c.sql;
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        EXPECT_FALSE(c.kept().empty()) << c.sql;
    }
    EXPECT_EQ(s.FilesStore(), "Shelf");
    // The store was found although its name was typed in lower case, and the setting keeps the
    // spelling of the statement, not that of the store.
    EXPECT_EQ(s.BackupsStore(), "shelf");
    // A name that does not exist changes nothing.
    EXPECT_EQ(ErrorOf([&] { Rows(config, "SET FILES STORE TO Nowhere"); }).first, 401);
    EXPECT_EQ(s.FilesStore(), "Shelf");
    EXPECT_EQ(ErrorOf([&] { Rows(config, "SET MIGRATOR TO Nowhere"); }).first, 401);
    EXPECT_EQ(s.Migrator(), "");
}

}  // namespace
}  // namespace halvo
