// Statements and procedures prepared through the local database, from end
// to end: an engine on a fresh folder, the administrator logged in, a table
// and a procedure created through the catalog; then INSERT, SELECT, UPDATE
// and DELETE with parameters inside and outside transactions, the result
// tables and handles they leave behind, and the errors of each step.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "database_fixture.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_view.h"
#include "orxcursor.h"
#include "orxexpr.h"
#include "orxlocal_procmgr.h"
#include "orxlocal_stmtmgr.h"
#include "orxprocmgr.h"
#include "orxstmtmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

using TRows = std::vector<std::string>;

// The named columns of every row, "|"-separated. A live result is a cursor
// on the table itself, so the select items are found by name.
TRows ReadRows(TORXCursor& cursor, const std::vector<std::string>& names) {
    TORXColumns& columns = cursor.Columns();
    std::vector<std::int32_t> positions;
    for (const std::string& name : names) {
        std::int32_t at = -1;
        for (std::int32_t c = 0; c < columns.Count() && at < 0; ++c)
            if (columns.Column(c)->Name() == name) at = c;
        EXPECT_GE(at, 0) << name;
        positions.push_back(at);
    }
    TRows rows;
    std::unique_ptr<TORXCursorRow> row = cursor.NewRow();
    for (bool on = cursor.First() && !cursor.IsEOF(); on && !cursor.IsEOF(); on = cursor.Next()) {
        cursor.GetCurrentRow(*row, false);
        std::string text;
        for (std::int32_t at : positions) {
            if (!text.empty()) text += "|";
            const TORXValue* v = at >= 0 ? row->RowValues().GetValue(at) : nullptr;
            text += v == nullptr || v->IsNull() ? "NULL" : v->GetAsString();
        }
        rows.push_back(text);
    }
    return rows;
}

class PreparedStatements : public ::testing::Test {
protected:
    PreparedStatements() : s(f.NewSession("Main")) {
        s.Login("Ann", "pw");
        db = &f.Open(s);
        orders = &CreateTable(*db, "Orders");
    }

    // Prepares, runs once and frees a statement; the rows of a SELECT, as
    // a result of its own (a live result names computed items apart).
    TRows Run(const std::string& sql, const std::vector<std::string>& names = {}) {
        TORXStatementManager* statement = db->PrepareStatementAt(sql, 0, 0);
        statement->SetRequestSensitive(false);
        std::unique_ptr<TORXCursor> cursor(statement->Execute());
        TRows rows = cursor ? ReadRows(*cursor, names) : TRows{};
        cursor.reset();
        db->FreeStatement(statement);
        return rows;
    }
    TRows All() { return Run("SELECT ID, Name FROM Orders ORDER BY ID", {"ID", "Name"}); }

    TEngineFixture f;
    TORXLocalSessionManager& s;
    TORXLocalDatabaseManager* db = nullptr;
    TORXBaseTable* orders = nullptr;
};

TEST_F(PreparedStatements, DmlWithParametersChangesTheStoredTable) {
    TORXStatementManager* insert = db->PrepareStatementAt("INSERT INTO Orders (ID, Name) VALUES (?, ?)", 0, 0);
    ASSERT_EQ(insert->Params().GetCount(), 2);
    for (int id = 1; id <= 5; ++id) {
        insert->Params().Param(0).SetAsInteger(id);
        insert->Params().Param(1).SetAsString("order " + std::to_string(id));
        EXPECT_EQ(insert->Execute(), nullptr);
        EXPECT_EQ(insert->GetRowsAffected(), 1);
    }
    // The rows are in the table's files, as its own manager reads them.
    EXPECT_EQ(RowCount(*db, *orders), 5);

    TORXStatementManager* select = db->PrepareStatementAt("SELECT Name FROM Orders WHERE ID >= ? ORDER BY ID", 0, 0);
    select->SetRequestPlan(true);
    select->Params().Param(0).SetAsInteger(4);
    {
        std::unique_ptr<TORXCursor> cursor(select->Execute());
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(ReadRows(*cursor, {"Name"}), (TRows{"order 4", "order 5"}));
    }
    const std::string plan = select->GetPlan();
    for (const char* part : {"FROM \"Orders\"", "WHERE \"ID\" >= ?", "Orders: 5 rows",
                             "\"ID\" >= 4", "Total rows visited: 2", "2 row(s) returned in "})
        EXPECT_NE(plan.find(part), std::string::npos) << part << "\n" << plan;
    // The same statement again with another parameter.
    select->Params().Param(0).SetAsInteger(5);
    {
        std::unique_ptr<TORXCursor> cursor(select->Execute());
        EXPECT_EQ(ReadRows(*cursor, {"Name"}), (TRows{"order 5"}));
    }

    TORXStatementManager* update = db->PrepareStatementAt("UPDATE Orders SET Name = ? WHERE ID < ?", 0, 0);
    update->Params().Param(0).SetAsString("early");
    update->Params().Param(1).SetAsInteger(3);
    update->Execute();
    EXPECT_EQ(update->GetRowsAffected(), 2);
    TORXStatementManager* remove = db->PrepareStatementAt("DELETE FROM Orders WHERE ID = ?", 0, 0);
    remove->Params().Param(0).SetAsInteger(4);
    remove->Execute();
    EXPECT_EQ(remove->GetRowsAffected(), 1);
    remove->Execute();
    EXPECT_EQ(remove->GetRowsAffected(), 0);
    EXPECT_EQ(All(), (TRows{"1|early", "2|early", "3|order 3", "5|order 5"}));

    // Every prepared statement is in the session's and the database's
    // handle tables until it is freed or the database closes.
    EXPECT_TRUE(db->Statements().HandleInUse(insert->Handle()));
    EXPECT_EQ(s.Statements().FindObject(insert->Handle()), insert);
    const std::int32_t handle = update->Handle();
    db->FreeStatement(update);
    EXPECT_EQ(update, nullptr);
    EXPECT_FALSE(db->Statements().HandleInUse(handle));
    const std::int32_t insertHandle = insert->Handle();
    db->Close(true);
    EXPECT_FALSE(s.Statements().HandleInUse(insertHandle));
    // The query result tables went with their statements.
    EXPECT_EQ(db->Catalog().DefaultSchema()->TemporaryTableList().Count(), 0);
}

TEST_F(PreparedStatements, TransactionsKeepOrUndoTheStatementsWork) {
    Run("INSERT INTO Orders VALUES (1, 'kept')");
    db->StartTransaction({}, -1);
    Run("INSERT INTO Orders VALUES (2, 'committed')");
    Run("UPDATE Orders SET Name = 'changed' WHERE ID = 1");
    db->CommitTransaction(false, false);
    EXPECT_EQ(All(), (TRows{"1|changed", "2|committed"}));

    db->StartTransaction({"Orders"}, -1);
    Run("INSERT INTO Orders VALUES (3, 'undone')");
    Run("DELETE FROM Orders WHERE ID = 1");
    EXPECT_EQ(All(), (TRows{"2|committed", "3|undone"}));
    db->RollbackTransaction();
    EXPECT_EQ(All(), (TRows{"1|changed", "2|committed"}));
    EXPECT_EQ(RowCount(*db, *orders), 2);
}

TEST_F(PreparedStatements, PrepareErrorsAreReportedAndLeaveNoHandle) {
    struct Case {
        const char* sql;
        const char* message;
    };
    const Case cases[] = {
        {"SELECT FROM", "An error was found in the statement at line 1 and column 11 (Missing FROM)"},
        {"SELECT * FROM Missing", "An error was found in the statement at line 1 and column 15 (The table or view "
                                  "Missing does not exist in the schema Default)"},
        {"INSERT INTO Orders VALUES (?, ?, ?)",
         "An error was found in the statement at line 1 and column 28 (Invalid expression (?, ?, ?) found, the "
         "number of INSERT values does not match the number of columns)"},
    };
    for (const Case& c : cases) {
        auto [code, message] = ErrorOf([&] { db->PrepareStatementAt(c.sql, 0, 0); });
        EXPECT_EQ(code, 700) << c.sql;
        EXPECT_EQ(message, c.message);
    }
    std::int32_t h = 0;
    TORXHandleObject* object = nullptr;
    EXPECT_FALSE(db->Statements().NextObject(h, object));
    // A statement placed inside a routine takes the routine's positions.
    auto* placed = static_cast<TORXLocalStatementManager*>(
        db->PrepareStatementAt("SELECT ID\nFROM Orders", 3, 5));
    EXPECT_EQ(placed->Statement().Root()->Line, 3);
    EXPECT_EQ(placed->Statement().Root()->Column, 5);
    // Nobody logged in, or a closed database: the prepare is refused.
    s.Logout();
    EXPECT_EQ(ErrorOf([&] { db->PrepareStatementAt("SELECT 1", 0, 0); }).first, 500);
    s.Login("Ann", "pw");
    db->Close(true);
    EXPECT_EQ(ErrorOf([&] { db->PrepareStatementAt("SELECT ID FROM Orders", 0, 0); }).second,
              "The database Sales must be open in order to perform this operation (PREPARE STATEMENT SELECT ID FROM "
              "Orders)");
}

TEST_F(PreparedStatements, ProceduresArePreparedByNameForTheCurrentUser) {
    CreateProcedure(*db, "Noop", "PROCEDURE Noop (IN a INTEGER, OUT b INTEGER) BEGIN END");
    TORXProcedureManager* procedure = db->PrepareProcedure("Noop");
    ASSERT_EQ(procedure->Params().GetCount(), 2);
    procedure->Params().Param(0).SetAsInteger(7);
    EXPECT_TRUE(db->Procedures().HandleInUse(procedure->Handle()));
    auto& routine = static_cast<TORXLocalProcedureManager*>(procedure)->Routine();
    EXPECT_EQ(routine.Name(), "Noop");

    auto [code, message] = ErrorOf([&] { db->PrepareProcedure("Missing"); });
    EXPECT_EQ(code, 401);
    EXPECT_EQ(message, "The procedure Missing does not exist");
    // Closing frees the prepared procedure and gives its routine manager
    // back; the database opens again cleanly.
    db->Close(true);
    db->Open(ltShared);
    EXPECT_NE(db->PrepareProcedure("Noop"), nullptr);
}

TEST_F(PreparedStatements, StatementsSeeTheSessionAndItsDatabases) {
    Run("INSERT INTO Orders VALUES (1, 'a')");
    EXPECT_EQ(Run("SELECT CURRENT_USER AS U, CURRENT_DATABASE() AS D FROM Orders", {"U", "D"}), (TRows{"Ann|Sales"}));
    // A source in a named database takes one more use of it and gives it
    // back.
    EXPECT_EQ(Run("SELECT ID FROM Sales.Orders", {"ID"}), (TRows{"1"}));
    EXPECT_EQ(db->OpenCount(), 1);
    // A local session has no server sessions: an administrator's request
    // does nothing; anyone else is refused.
    EXPECT_EQ(Run("DISCONNECT SERVER SESSION 7"), TRows{});
    EXPECT_EQ(Run("REMOVE SERVER SESSION 7"), TRows{});
    auto& other = f.NewSession("Other");
    other.Login("Bob", "pw");
    TORXLocalDatabaseManager& bobs = f.Open(other);
    TORXStatementManager* remove = bobs.PrepareStatementAt("REMOVE SERVER SESSION 7", 0, 0);
    EXPECT_EQ(ErrorOf([&] { remove->Execute(); }).first, 502);
}

TEST_F(PreparedStatements, AProcedureBodyChangesTheTableAndGivesItsResult) {
    CreateProcedure(*db, "AddOrder",
                    "PROCEDURE AddOrder (IN id INTEGER, OUT twice INTEGER) BEGIN "
                    "DECLARE c CURSOR WITH RETURN FOR s; "
                    "EXECUTE IMMEDIATE 'INSERT INTO Orders VALUES (' + CAST(id AS VARCHAR(9)) + ', ''by call'')'; "
                    "SET twice = id * 2; "
                    "PREPARE s FROM 'SELECT ID, Name FROM Orders ORDER BY ID'; OPEN c; END");
    TORXProcedureManager* procedure = db->PrepareProcedure("AddOrder");
    procedure->Params().Param(0).SetAsInteger(21);
    std::unique_ptr<TORXCursor> result(procedure->Execute());
    EXPECT_EQ(procedure->Params().Param(1).GetAsInteger(), 42);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(ReadRows(*result, {"ID", "Name"}), (TRows{"21|by call"}));
    result.reset();
    // Run again with another argument: the body sees its fresh values.
    procedure->Params().Param(0).SetAsInteger(5);
    result.reset(procedure->Execute());
    EXPECT_EQ(procedure->Params().Param(1).GetAsInteger(), 10);
    EXPECT_EQ(ReadRows(*result, {"ID", "Name"}), (TRows{"5|by call", "21|by call"}));
    result.reset();
    EXPECT_EQ(All(), (TRows{"5|by call", "21|by call"}));
}

// A statement freed (as a client may) before the cursor on its result: the
// cursor keeps its rows and its query, and the result goes with the
// cursor.
TEST_F(PreparedStatements, AResultCursorOutlivesItsStatement) {
    for (int id = 1; id <= 4; ++id) Run("INSERT INTO Orders VALUES (" + std::to_string(id) + ", 'n')");
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "result table");
        TORXStatementManager* select =
            db->PrepareStatementAt("SELECT ID, ID * 10 AS Ten FROM Orders WHERE ID > 2", 0, 0);
        select->SetRequestSensitive(live);
        TORXCursor* cursor = db->AddCursor(std::unique_ptr<TORXCursor>(select->Execute()));
        EXPECT_EQ(select->IsSensitiveResult(), live);
        // Prepared again, then freed: the cursor keeps the first query.
        auto* local = static_cast<TORXLocalStatementManager*>(select);
        local->Prepare("SELECT Name FROM Orders WHERE ID = 1");
        EXPECT_EQ(ReadRows(*std::unique_ptr<TORXCursor>(local->Execute()), {"Name"}), (TRows{"n"}));
        db->FreeStatement(select);
        const std::vector<std::string> names{"ID", live ? "__Column-1" : "Ten"};
        EXPECT_EQ(ReadRows(*cursor, names), (TRows{"3|30", "4|40"}));
        // Its query still runs when the table changes.
        Run("INSERT INTO Orders VALUES (5, 'n')");
        cursor->Refresh();
        EXPECT_EQ(ReadRows(*cursor, names), (TRows{"3|30", "4|40", "5|50"}));
        Run("DELETE FROM Orders WHERE ID = 5");
        db->FreeCursor(cursor);
        EXPECT_EQ(db->Catalog().DefaultSchema()->TemporaryTableList().Count(), 0);
    }
}

// Closing a database frees its statements before its cursors: result
// cursors still open (two on one result, from two executions) close after
// their statement, and no result file is left behind.
TEST_F(PreparedStatements, ClosingTheDatabaseWithResultCursorsOpen) {
    Run("INSERT INTO Orders VALUES (1, 'n')");
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "result table");
        db->Open(ltShared);
        TORXStatementManager* select = db->PrepareStatementAt("SELECT ID, Name + '!' AS N FROM Orders", 0, 0);
        select->SetRequestSensitive(live);
        db->AddCursor(std::unique_ptr<TORXCursor>(select->Execute()));
        TORXCursor* second = db->AddCursor(std::unique_ptr<TORXCursor>(select->Execute()));
        EXPECT_EQ(ReadRows(*second, {"ID"}), (TRows{"1"}));
        db->Close(true);
        std::int32_t h = 0;
        TORXHandleObject* left = nullptr;
        EXPECT_FALSE(db->Cursors().NextObject(h, left));
        for (const std::string& folder : {f.folder.path + "/Sales", s.SessionSettings().TempTablesPath()})
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                EXPECT_EQ(entry.path().filename().string().find("__Result"), std::string::npos) << entry.path();
    }
}

// A result table's files lie in the engine's folder for temporary tables
// under a name of their own, never in the database's folder.
TEST_F(PreparedStatements, ResultFilesLieInTheTemporaryFolder) {
    Run("INSERT INTO Orders VALUES (1, 'n')");
    const std::string temporary = s.SessionSettings().TempTablesPath();
    ASSERT_FALSE(temporary.empty());
    const auto count = [](const std::string& folder) {
        std::int32_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            n += entry.path().filename().string().rfind("__Result", 0) == 0;
        return n;
    };
    TORXStatementManager* select = db->PrepareStatementAt("SELECT Name, COUNT(*) AS C FROM Orders GROUP BY Name", 0, 0);
    std::unique_ptr<TORXCursor> cursor(select->Execute());
    EXPECT_EQ(ReadRows(*cursor, {"Name", "C"}), (TRows{"n|1"}));
    EXPECT_GT(count(temporary), 0);
    EXPECT_EQ(count(f.folder.path + "/Sales"), 0);
    cursor.reset();
    db->FreeStatement(select);
    EXPECT_EQ(count(temporary), 0);
}

// A select item that fails raises its error whether the result is live or
// built into a result table.
TEST_F(PreparedStatements, ASelectItemErrorIsRaisedByALiveResultToo) {
    Run("INSERT INTO Orders VALUES (1, 'one')");
    std::pair<std::int32_t, std::string> errors[2];
    for (bool live : {false, true}) {
        TORXStatementManager* select =
            db->PrepareStatementAt("SELECT ID, CAST(Name AS INTEGER) AS N FROM Orders", 0, 0);
        select->SetRequestSensitive(live);
        std::unique_ptr<TORXCursor> cursor;
        errors[live] = ErrorOf([&] {
            cursor.reset(select->Execute());
            EXPECT_EQ(select->IsSensitiveResult(), live);
            ReadRows(*cursor, {"ID"});
        });
        cursor.reset();
        db->FreeStatement(select);
    }
    EXPECT_NE(errors[0].first, 0) << errors[0].second;
    EXPECT_EQ(errors[1], errors[0]);
}

// Sessions of one process running SELECTs on one database at once: each
// result table has files of its own.
TEST(ResultTables, SessionsBuildResultsAtOnce) {
    TEngineFixture f;
    constexpr int kSessions = 4;
    constexpr int kRounds = 15;
    std::vector<TORXLocalDatabaseManager*> dbs;
    for (int i = 0; i < kSessions; ++i) {
        TORXLocalSessionManager& s = f.NewSession("S" + std::to_string(i));
        s.Login("Ann", "pw");
        dbs.push_back(&f.Open(s));
    }
    CreateTable(*dbs[0], "Orders");
    {
        TORXStatementManager* insert = dbs[0]->PrepareStatementAt("INSERT INTO Orders VALUES (?, ?)", 0, 0);
        for (int id = 1; id <= 20; ++id) {
            insert->Params().Param(0).SetAsInteger(id);
            insert->Params().Param(1).SetAsString("n" + std::to_string(id % 5));
            insert->Execute();
        }
        dbs[0]->FreeStatement(insert);
    }
    std::vector<std::string> failures(kSessions);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; ++i) {
        threads.emplace_back([&, i] {
            try {
                for (int round = 0; round < kRounds; ++round) {
                    TORXStatementManager* select = dbs[static_cast<size_t>(i)]->PrepareStatementAt(
                        "SELECT Name, COUNT(*) AS C FROM Orders GROUP BY Name", 0, 0);
                    std::unique_ptr<TORXCursor> cursor(select->Execute());
                    if (cursor->GetRowCount() != 5) failures[static_cast<size_t>(i)] = "rows";
                    cursor.reset();
                    dbs[static_cast<size_t>(i)]->FreeStatement(select);
                }
            } catch (const std::exception& e) {
                failures[static_cast<size_t>(i)] = e.what();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kSessions; ++i) EXPECT_EQ(failures[static_cast<size_t>(i)], "") << "session " << i;
}

}  // namespace

// A derived table's view lives while its statement's tree does: nested ones
// go with the enclosing one (whose manager reads them), a result cursor
// left open keeps them until it closes, and every view manager goes too.
TEST_F(PreparedStatements, DerivedTableViewsGoWithTheirStatement) {
    Run("INSERT INTO Orders VALUES (1, 'a'), (2, 'b'), (3, 'b')");
    TORXTemporaryViews& views = db->Catalog().DefaultSchema()->TemporaryViews();
    const std::int32_t managers = db->ViewManagers().Count();
    const std::string nested =
        "SELECT e.Name, COUNT(*) AS C FROM (SELECT DISTINCT d.Name, d.ID FROM "
        "(SELECT ID, Name FROM Orders WHERE ID > 1) AS d) AS e, (SELECT ID FROM Orders) AS d2 "
        "WHERE d2.ID = e.ID GROUP BY e.Name";
    EXPECT_EQ(Run(nested, {"Name", "C"}), (TRows{"b|2"}));
    EXPECT_EQ(views.Count(), 0);
    EXPECT_EQ(db->ViewManagers().Count(), managers);

    TORXStatementManager* select = db->PrepareStatementAt(nested, 0, 0);
    EXPECT_EQ(views.Count(), 3);
    std::unique_ptr<TORXCursor> cursor(select->Execute());
    db->FreeStatement(select);
    EXPECT_EQ(views.Count(), 3);
    EXPECT_EQ(ReadRows(*cursor, {"Name", "C"}), (TRows{"b|2"}));
    cursor.reset();
    EXPECT_EQ(views.Count(), 0);
    EXPECT_EQ(db->ViewManagers().Count(), managers);
}

// Tables named like the views of derived tables: a view left behind would
// be opened in the table's place.
TEST_F(PreparedStatements, ATableNamedLikeADerivedTableIsNeverHidden) {
    Run("INSERT INTO Orders VALUES (1, 'a'), (2, 'b')");
    TORXTemporaryViews& views = db->Catalog().DefaultSchema()->TemporaryViews();
    EXPECT_EQ(Run("SELECT d.ID FROM (SELECT ID FROM Orders) AS d WHERE d.ID = 2", {"ID"}), (TRows{"2"}));
    EXPECT_EQ(Run("SELECT COUNT(*) AS C FROM (SELECT DISTINCT Name FROM Orders) AS d", {"C"}), (TRows{"2"}));
    Run("CREATE TABLE d1 (z INTEGER)");
    Run("INSERT INTO d1 VALUES (5)");
    EXPECT_EQ(Run("SELECT z FROM d1", {"z"}), (TRows{"5"}));

    // A derived table named like a table gets a view name of its own. This
    // session cannot make a table under that name while the view lives;
    // one another session makes is found before the view.
    TORXStatementManager* select = db->PrepareStatementAt("SELECT d1.ID FROM (SELECT ID FROM Orders) AS d1", 0, 0);
    ASSERT_EQ(views.Count(), 1);
    EXPECT_NE(views.Item(0)->Name(), "d1");
    const std::string live = views.Item(0)->Name();
    EXPECT_EQ(ErrorOf([&] { Run("CREATE TABLE " + live + " (y INTEGER)"); }).first, 400);
    {
        TORXLocalSessionManager& other = f.NewSession("Other");
        other.Login("Ann", "pw");
        TORXLocalDatabaseManager& otherDb = f.Open(other);
        RunStatement(otherDb, "CREATE TABLE " + live + " (y INTEGER)");
        RunStatement(otherDb, "INSERT INTO " + live + " VALUES (7)");
        f.Drop(other);
    }
    EXPECT_EQ(Run("SELECT y FROM " + live, {"y"}), (TRows{"7"}));
    EXPECT_EQ(Run("INSERT INTO " + live + " VALUES (8)"), TRows{});
    EXPECT_EQ(Run("SELECT COUNT(*) AS C FROM " + live, {"C"}), (TRows{"2"}));
    {
        std::unique_ptr<TORXCursor> cursor(select->Execute());
        EXPECT_EQ(ReadRows(*cursor, {"ID"}), (TRows{"1", "2"}));
    }
    db->FreeStatement(select);
    EXPECT_EQ(views.Count(), 0);
    EXPECT_EQ(Run("SELECT y FROM " + live, {"y"}), (TRows{"7", "8"}));
}

// A stored view over derived tables keeps its own text: it reads after the
// statement that made it is gone and after the database is opened again.
TEST_F(PreparedStatements, AViewOverADerivedTableOutlivesItsStatement) {
    Run("INSERT INTO Orders VALUES (1, 'a'), (2, 'b'), (3, 'b')");
    const std::string text =
        "SELECT e.Name AS N FROM (SELECT DISTINCT d.Name FROM (SELECT Name FROM Orders) AS d) AS e "
        "WHERE e.Name > 'a'";
    Run("CREATE VIEW vd AS " + text);
    EXPECT_EQ(Run("SELECT N FROM vd", {"N"}), (TRows{"b"}));
    EXPECT_EQ(Run("SELECT d.N FROM (SELECT N FROM vd) AS d", {"N"}), (TRows{"b"}));
    EXPECT_EQ(Run("SELECT Definition FROM Information.Views", {"Definition"}), (TRows{text}));
    TORXDatabaseManager* open = db;
    s.CloseDatabase(open);
    db = &f.Open(s);
    EXPECT_EQ(Run("SELECT N FROM vd", {"N"}), (TRows{"b"}));
    EXPECT_EQ(Run("SELECT Definition FROM Information.Views", {"Definition"}), (TRows{text}));
    EXPECT_EQ(db->Catalog().DefaultSchema()->TemporaryViews().Count(), 0);
}
