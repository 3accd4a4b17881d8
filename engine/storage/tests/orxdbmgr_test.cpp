// The abstract database manager and the prepared-object managers: objects
// made in a database share their handles with the session's tables and are
// freed, handles and all, when the database closes.
#include "orxdbmgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalog_table_fixture.h"
#include "cursor_test_cursor.h"
#include "orxprocmgr.h"
#include "orxscriptmgr.h"
#include "orxsessionmgr.h"
#include "orxstmtmgr.h"

namespace halvo::testing {
namespace {

// Stands in for a real session so that the tests can reach its handle tables. The lock, login and
// store overrides do nothing or give a fixed answer, so no test here depends on locking or on
// time. Only OpenDatabase does real work.
class TTestSession : public TORXSessionManager {
public:
    std::string GetCurrentUserName() override { return "Admin"; }
    std::int32_t GetTickCount() override { return 0; }
    std::int32_t GetElapsedTicks(std::int32_t from, std::int32_t to) override { return to - from; }
    void Lock(std::uint32_t, std::uint32_t) override {}
    bool TryLock(std::uint32_t, std::uint32_t) override { return true; }
    void Unlock() override {}
    void Login(const std::string&, const std::string&) override {}
    void Logout() override {}
    std::string GetCollationName(std::int32_t) override { return {}; }
    TORXStoreManager* OpenStore(const std::string&) override { return nullptr; }
    // Defined after TTestDatabase, because its body needs that class to be complete.
    TORXDatabaseManager* OpenDatabase(const std::string&, std::int32_t) override;
};

// The constructors of the statement, procedure, script and cursor classes below add one and their
// destructors take one off, so zero means that all of them were freed. The tests share the
// counter, so an object left over by one test would upset the numbers the next one expects.
std::int32_t gLiveObjects = 0;
// The kinds of object freed, in order.
std::string gFreed;

class TTestStatement : public TORXStatementManager {
public:
    // Create is called from this constructor and not from a base one, because virtual calls reach
    // the overrides of this class only once its own constructor body runs. The procedure and
    // script classes do the same.
    TTestStatement() {
        ++gLiveObjects;
        Create();
    }
    ~TTestStatement() override {
        --gLiveObjects;
        gFreed += 'S';
    }
    std::unique_ptr<TORXParamValues> CreateParams() override { return std::make_unique<TORXParamValues>(); }
    bool IsSensitiveResult() override { return RequestSensitive(); }
    std::string GetPlan() override { return {}; }
    std::int32_t GetRowsAffected() override { return 0; }
    std::int32_t GetExecutionTime() override { return 0; }
    TORXCursor* Execute() override { return nullptr; }
};

class TTestProcedure : public TORXProcedureManager {
public:
    TTestProcedure() {
        ++gLiveObjects;
        Create();
    }
    ~TTestProcedure() override {
        --gLiveObjects;
        gFreed += 'P';
    }
    std::unique_ptr<TORXParamValues> CreateParams() override { return std::make_unique<TORXParamValues>(); }
    std::int32_t GetExecutionTime() override { return 0; }
    TORXCursor* Execute() override { return nullptr; }
};

class TTestScript : public TORXScriptManager {
public:
    TTestScript() {
        ++gLiveObjects;
        Create();
    }
    ~TTestScript() override {
        --gLiveObjects;
        gFreed += 'X';
    }
    std::unique_ptr<TORXParamValues> CreateParams() override { return std::make_unique<TORXParamValues>(); }
    std::int32_t GetExecutionTime() override { return 0; }
    TORXCursor* Execute() override { return nullptr; }
    // True only for a line not yet in the set. Setting the same breakpoint twice returns false the
    // second time, and removing one that is not there returns false too.
    bool SetBreakpoint(std::int32_t line) override { return breakpoints.insert(line).second; }
    bool HasBreakpoint(std::int32_t line) override { return breakpoints.count(line) != 0; }
    bool RemoveBreakpoint(std::int32_t line) override { return breakpoints.erase(line) != 0; }
    void StartDebugging() override {}
    TORXCursor* GetScriptCursor() override { return nullptr; }
    void PauseScript() override {}
    void StepOver() override {}
    void StepInto() override {}
    void ResumeScript() override {}
    void StopScript() override {}
    void GetVariableNames(std::vector<std::string>&) override {}
    void GetVariableData(const std::string&, TORXMemoryStream&) override {}
    std::set<std::int32_t> breakpoints;
};

// A cursor that takes part in the live count and adds its letter to gFreed when it is destroyed.
class TCountedCursor : public TTestCursor {
public:
    explicit TCountedCursor(TORXConfig* configuration, bool withColumns)
        : TTestCursor(configuration, "1", withColumns) {
        ++gLiveObjects;
    }
    ~TCountedCursor() override {
        --gLiveObjects;
        gFreed += 'C';
    }
};

// Ignores the names and SQL text it is given and makes a new object for each call. Ownership
// passes to the base class through the Add methods, and the raw pointer returned is only for use
// by the test, which must not delete it.
class TTestDatabase : public TORXDatabaseManager {
public:
    TTestDatabase(TORXSessionManager& session, TORXConfig& configuration)
        : TORXDatabaseManager(session), configuration_(configuration) {}
    TORXCursor* OpenTable(const std::string&, const std::string&, bool, bool) override {
        // withColumns is read at each call, so a change affects only the cursors opened after it.
        return AddCursor(std::make_unique<TCountedCursor>(&configuration_, withColumns));
    }
    TORXStatementManager* PrepareStatement(const std::string&) override {
        return AddStatement(std::make_unique<TTestStatement>());
    }
    TORXProcedureManager* PrepareProcedure(const std::string&) override {
        return AddProcedure(std::make_unique<TTestProcedure>());
    }
    TORXScriptManager* PrepareScript(const std::string&) override {
        return AddScript(std::make_unique<TTestScript>());
    }
    void StartTransaction(const std::vector<std::string>&, std::int32_t) override {}
    void CommitTransaction(bool, bool) override {}
    void RollbackTransaction() override {}
    bool withColumns = true;

private:
    // Held by reference, so the configuration has to outlive the database. The one in gSql does,
    // being at namespace scope.
    TORXConfig& configuration_;
};

TSqlConfig gSql;

// The database is entered in the session's table before it is opened. The unique_ptr owns it until
// Open has returned, and release then hands out the raw pointer, which no test deletes.
TORXDatabaseManager* TTestSession::OpenDatabase(const std::string&, std::int32_t openMode) {
    auto database = std::make_unique<TTestDatabase>(*this, gSql.config);
    Databases().Add(database.get(), false);
    database->Open(openMode);
    return database.release();
}

TEST(DatabaseManager, CloseFreesItsObjectsAndTheirSessionHandles) {
    TTestSession session;
    TORXDatabaseManager* database = session.OpenDatabase("Data", 1);
    EXPECT_TRUE(database->Opened());
    TORXCursor* first = database->OpenTable("Default", "People", false, false);
    TORXCursor* second = database->OpenTable("Default", "People", false, true);
    TORXStatementManager* statement = database->PrepareStatement("SELECT 1");
    EXPECT_EQ(gLiveObjects, 3);
    EXPECT_EQ(first->Handle(), 1);
    EXPECT_EQ(second->Handle(), 2);
    EXPECT_EQ(session.Cursors().FindObject(2), second);
    EXPECT_EQ(database->Cursors().FindObject(2), second);
    EXPECT_EQ(session.Statements().FindObject(statement->Handle()), statement);

    // CloseDatabase takes the pointer by reference and clears it, so it gets a copy. The original
    // is still needed below, because the database object itself outlives the closing and can be
    // questioned and used again.
    TORXDatabaseManager* closing = database;
    session.CloseDatabase(closing);
    EXPECT_EQ(closing, nullptr);
    EXPECT_FALSE(database->Opened());
    EXPECT_EQ(gLiveObjects, 0);
    EXPECT_FALSE(session.Cursors().HandleInUse(1));
    EXPECT_FALSE(session.Cursors().HandleInUse(2));
    // Statements are numbered in a table of their own, so the only statement had handle 1 although
    // two cursors were opened before it.
    EXPECT_FALSE(session.Statements().HandleInUse(1));
    // The handles are handed out again from the lowest.
    EXPECT_EQ(database->OpenTable("Default", "People", false, false)->Handle(), 1);
}

// The objects are made in the order cursor, statement, procedure, script. Plain reverse order
// would give XPSC, so the expected XPCS shows that the order goes by kind, with cursors freed
// before statements.
TEST(DatabaseManager, CloseFreesScriptsProceduresCursorsThenStatements) {
    TTestSession session;
    TORXDatabaseManager* database = session.OpenDatabase("Data", 1);
    database->OpenTable("", "T", false, false);
    database->PrepareStatement("SELECT 1");
    database->PrepareProcedure("P");
    TORXScriptManager* script = database->PrepareScript("BEGIN END");
    EXPECT_EQ(session.Scripts().FindObject(script->Handle()), script);
    // The string is shared, so the letters left by earlier tests have to go before the close is
    // watched.
    gFreed.clear();
    database->Close(false);
    EXPECT_EQ(gFreed, "XPCS");
    EXPECT_FALSE(session.Scripts().HandleInUse(1));
    EXPECT_FALSE(session.Procedures().HandleInUse(1));
}

// Both Free methods take the pointer by reference and set it to null. The procedure and the cursor
// each had handle 1, since each kind has its own table.
TEST(DatabaseManager, FreeingOneObjectGivesItsHandleBack) {
    TTestSession session;
    TORXDatabaseManager* database = session.OpenDatabase("Data", 1);
    TORXProcedureManager* procedure = database->PrepareProcedure("P");
    TORXCursor* cursor = database->OpenTable("", "T", false, false);
    database->FreeProcedure(procedure);
    database->FreeCursor(cursor);
    EXPECT_EQ(procedure, nullptr);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(gLiveObjects, 0);
    EXPECT_FALSE(session.Procedures().HandleInUse(1));
    EXPECT_FALSE(session.Cursors().HandleInUse(1));
}

TEST(DatabaseManager, HoldsAsManyCursorsAsTheSession) {
    TTestSession session;
    // The cast is needed to reach withColumns, which belongs to the test class and not to the
    // base.
    auto* database = static_cast<TTestDatabase*>(session.OpenDatabase("Data", 1));
    database->withColumns = false;
    // 4096 + 10 = 4106 cursors, so the count passes 4096. As handles are given out from the lowest
    // and none is freed in between, the last cursor has handle 4106, which is the one checked
    // before and after the close.
    constexpr std::int32_t kCursors = 4096 + 10;
    for (std::int32_t i = 0; i < kCursors; ++i) database->OpenTable("", "T", false, false);
    EXPECT_EQ(gLiveObjects, kCursors);
    EXPECT_TRUE(database->Cursors().HandleInUse(kCursors));
    database->Close(true);
    EXPECT_EQ(gLiveObjects, 0);
    EXPECT_FALSE(session.Cursors().HandleInUse(kCursors));
    // Each of the database's four tables has to be as large as the session's table of the same
    // kind, because an object is entered in both.
    EXPECT_EQ(database->Cursors().Capacity(), MaxSessionCursors);
    EXPECT_EQ(database->Statements().Capacity(), MaxSessionStatements);
    EXPECT_EQ(database->Procedures().Capacity(), MaxSessionProcedures);
    EXPECT_EQ(database->Scripts().Capacity(), MaxSessionScripts);
}

// The inner block ends the session without a call to Close. The count is read after the block,
// when the session's destructor has run.
TEST(DatabaseManager, ObjectsLeftOpenGoWithTheSession) {
    {
        TTestSession session;
        TORXDatabaseManager* database = session.OpenDatabase("Data", 1);
        database->OpenTable("", "T", false, false);
        database->PrepareStatement("SELECT 1");
    }
    EXPECT_EQ(gLiveObjects, 0);
}

// Built directly, without a session or database, so what is checked is the state after
// construction alone.
TEST(StatementManager, StartsSensitiveWithAnEmptyParameterList) {
    TTestStatement statement;
    EXPECT_TRUE(statement.RequestSensitive());
    EXPECT_FALSE(statement.Constrained());
    EXPECT_FALSE(statement.RequestPlan());
    // An assertion and not an expectation, so that the test ends here instead of asking for the
    // count of a list that is not there.
    ASSERT_TRUE(statement.HasParams());
    EXPECT_EQ(statement.Params().GetCount(), 0);
    TTestProcedure procedure;
    ASSERT_TRUE(procedure.HasParams());
    EXPECT_EQ(procedure.Params().GetCount(), 0);
}

}  // namespace
}  // namespace halvo::testing
