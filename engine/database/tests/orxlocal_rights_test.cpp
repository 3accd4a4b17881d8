// Select rights and rights changes from other sessions: a table the current
// user may not see is missing to the user's statements (when they are
// prepared and again at every execution), a routine the user may not see
// to the user's cursor filters; a GRANT or REVOKE committed by another session, or
// by another process, counts at this session's next statement without a
// new login.
#include <gtest/gtest.h>

#include "database_fixture.h"
#include "orxcursor.h"
#include "orxstmtmgr.h"
#include "other_process_support.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

constexpr const char* kMissingOrders =
    "An error was found in the statement at line 1 and column 16 "
    "(The table or view Orders does not exist in the schema Default)";

// Prepares, runs and frees one statement; the rows a SELECT gives.
std::int32_t RunSql(TORXLocalDatabaseManager& db, const std::string& sql) {
    TORXStatementManager* statement = db.PrepareStatementAt(sql, 0, 0);
    std::int32_t rows = 0;
    try {
        std::unique_ptr<TORXCursor> cursor(statement->Execute());
        rows = cursor ? cursor->GetRowCount() : statement->GetRowsAffected();
    } catch (...) {
        db.FreeStatement(statement);
        throw;
    }
    db.FreeStatement(statement);
    return rows;
}

std::int32_t Rows(TORXStatementManager& statement) {
    std::unique_ptr<TORXCursor> cursor(statement.Execute());
    return cursor ? cursor->GetRowCount() : -1;
}

// Ann (an administrator) owns the table Orders with three rows; Bob is a
// plain user of the same database in a session of his own.
class SelectRights : public ::testing::Test {
protected:
    SelectRights() : ann(f.NewSession("Ann")), bob(f.NewSession("Bob")) {
        ann.Login("Ann", "pw");
        annDb = &f.Open(ann);
        InsertRows(*annDb, CreateTable(*annDb, "Orders"), 3);
        bob.Login("Bob", "pw");
        bobDb = &f.Open(bob);
    }

    // Runs one statement as Ann in another process, with an engine and a
    // session of its own on the same configuration, and waits for it.
    void RunInAnotherProcess(const std::string& sql) {
        ASSERT_EQ(RunInOtherProcess([&] {
                      TORXLocalSessionManager& session = LoginInThisProcess(f.folder.path, "Granter");
                      auto* db = static_cast<TORXLocalDatabaseManager*>(session.OpenDatabase("Sales", ltShared));
                      RunSql(*db, sql);
                      db->Close(true);
                      session.Disconnect();
                  }),
                  0);
    }

    TEngineFixture f;
    TORXLocalSessionManager& ann;
    TORXLocalSessionManager& bob;
    TORXLocalDatabaseManager* annDb = nullptr;
    TORXLocalDatabaseManager* bobDb = nullptr;
};

TEST_F(SelectRights, APreparedStatementLosesAndRegainsItsRightsAtExecution) {
    TORXStatementManager* select = bobDb->PrepareStatementAt("SELECT ID FROM Orders", 0, 0);
    EXPECT_EQ(Rows(*select), 3);
    RunSql(*annDb, "REVOKE ALL PRIVILEGES ON TABLE Orders FROM Public");
    // The plan stays; the right to read does not, at this execution and
    // every later one.
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(ErrorOf([&] { Rows(*select); }), std::make_pair(700, std::string(kMissingOrders)));
    EXPECT_EQ(ErrorOf([&] { RunSql(*bobDb, "SELECT ID FROM Orders"); }),
              std::make_pair(700, std::string(kMissingOrders)));
    RunSql(*annDb, "GRANT SELECT ON TABLE Orders TO Bob");
    EXPECT_EQ(Rows(*select), 3);
    bobDb->FreeStatement(select);
    // Ann, an administrator, reads it throughout.
    EXPECT_EQ(RunSql(*annDb, "SELECT ID FROM Orders"), 3);
}

TEST_F(SelectRights, AChangeTargetIsCheckedPerRowAndItsSubQueriesAtBinding) {
    CreateTable(*annDb, "Secret");
    RunSql(*annDb, "REVOKE ALL PRIVILEGES ON TABLE Secret FROM Public");
    RunSql(*annDb, "GRANT INSERT ON TABLE Secret TO Bob");
    // Insert without Select: the row goes in.
    EXPECT_EQ(RunSql(*bobDb, "INSERT INTO Secret VALUES (7, 'kept')"), 1);
    // A query over it, inside a statement whose target Bob may change, is
    // still a read of a table he cannot see.
    const auto [code, message] =
        ErrorOf([&] { RunSql(*bobDb, "DELETE FROM Orders WHERE ID IN (SELECT ID FROM Secret)"); });
    EXPECT_EQ(code, 700);
    EXPECT_NE(message.find("(The table or view Secret does not exist in the schema Default)"), std::string::npos)
        << message;
    EXPECT_EQ(RunSql(*annDb, "SELECT ID FROM Secret"), 1);
}

// A cursor filter's names are looked up for the session's current user: a
// function the user may not execute is missing to the filter. (A filter
// holds no sub-query: its text is one expression over the cursor's row.)
TEST_F(SelectRights, ACursorFilterFindsOnlyRoutinesTheUserMaySee) {
    RunSql(*annDb, "CREATE FUNCTION Twice (IN x INTEGER) RETURNS INTEGER BEGIN RETURN x * 2; END");
    RunSql(*annDb, "REVOKE ALL PRIVILEGES ON FUNCTION Twice FROM Public");
    const std::string filter = "Twice(ID) > 2";
    std::unique_ptr<TORXCursor> cursor = bobDb->OpenTableCursor("", "Orders", true);
    const auto [code, message] = ErrorOf([&] { cursor->ActivateFilter(cursor->CreateFilter(filter, 0)); });
    EXPECT_EQ(code, 700);
    EXPECT_NE(message.find("(The function Twice does not exist in the schema Default)"), std::string::npos)
        << message;
    EXPECT_EQ(ErrorOf([&] { cursor->CreateFilter("ID IN (SELECT ID FROM Orders)", 0); }).first, 700);
    cursor.reset();
    // The administrator's cursor filters with it.
    std::unique_ptr<TORXCursor> own = annDb->OpenTableCursor("", "Orders", true);
    own->ActivateFilter(own->CreateFilter(filter, 0));
    EXPECT_EQ(own->GetRowCount(), 2);
}

TEST_F(SelectRights, ARoleGrantedByAnotherProcessCountsAtTheNextStatement) {
    RunSql(*annDb, "REVOKE ALL PRIVILEGES ON TABLE Orders FROM Public");
    RunSql(*annDb, "CREATE ROLE Readers");
    RunSql(*annDb, "GRANT SELECT ON TABLE Orders TO Readers");
    EXPECT_EQ(ErrorOf([&] { RunSql(*bobDb, "SELECT ID FROM Orders"); }).first, 700);

    // Another process, with an engine and a session of its own on the same
    // configuration, grants the role and goes.
    RunInAnotherProcess("GRANT Readers TO Bob");

    // Bob, still logged in as before, reads through the role.
    EXPECT_EQ(RunSql(*bobDb, "SELECT ID FROM Orders"), 3);
    RunSql(*annDb, "REVOKE Readers FROM Bob");
    EXPECT_EQ(ErrorOf([&] { RunSql(*bobDb, "SELECT ID FROM Orders"); }),
              std::make_pair(700, std::string(kMissingOrders)));
}

// A statement prepared and run many times looks at the configuration and
// catalog files before each execution: a REVOKE and a GRANT committed by
// another process count at the next execution of the same statement.
TEST_F(SelectRights, APreparedStatementSeesAnotherProcessRevokeAtItsNextExecution) {
    TORXStatementManager* select = bobDb->PrepareStatementAt("SELECT ID FROM Orders", 0, 0);
    TORXStatementManager* update = bobDb->PrepareStatementAt("UPDATE Orders SET ID = ID + 1", 0, 0);
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(Rows(*select), 3);
        update->Execute();
        EXPECT_EQ(update->GetRowsAffected(), 3);
    }
    RunInAnotherProcess("REVOKE ALL PRIVILEGES ON TABLE Orders FROM Public");
    EXPECT_EQ(ErrorOf([&] { Rows(*select); }), std::make_pair(700, std::string(kMissingOrders)));
    // The target table is checked as each row changes.
    const auto [code, message] = ErrorOf([&] { update->Execute(); });
    EXPECT_EQ(code, 503);
    EXPECT_NE(message.find("(UPDATE)"), std::string::npos) << message;
    RunInAnotherProcess("GRANT SELECT ON TABLE Orders TO Bob");
    EXPECT_EQ(Rows(*select), 3);
    bobDb->FreeStatement(update);
    bobDb->FreeStatement(select);
}

TEST_F(SelectRights, DatabasePrivilegesAndAdministratorsCountAtTheNextOperation) {
    const auto create = [&](const std::string& name) {
        return ErrorOf([&] { RunSql(*bobDb, "CREATE TABLE " + name + " (a INTEGER)"); }).first;
    };
    EXPECT_EQ(create("First"), 503);
    RunSql(*annDb, "GRANT CREATE ON DATABASE Sales TO Bob");
    EXPECT_EQ(create("Second"), 0);
    RunSql(*annDb, "REVOKE CREATE ON DATABASE Sales FROM Bob");
    EXPECT_EQ(create("Third"), 503);

    EXPECT_EQ(ErrorOf([&] { RunSql(*bobDb, "CREATE USER Carl PASSWORD 'x'"); }).first, 502);
    RunSql(*annDb, "GRANT Administrators TO Bob");
    EXPECT_EQ(ErrorOf([&] { RunSql(*bobDb, "CREATE USER Carl PASSWORD 'x'"); }).first, 0);
    RunSql(*annDb, "REVOKE Administrators FROM Bob");
    EXPECT_EQ(ErrorOf([&] { RunSql(*bobDb, "CREATE USER Dave PASSWORD 'x'"); }).first, 502);
}

}  // namespace
