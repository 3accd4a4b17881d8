// The server tables of the "Configuration" database read through a real
// server on 127.0.0.1 by two remote clients: A, the administrator, who reads
// them, and B, a user who is not one and for whom they do not exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "orxcursor.h"
#include "orxremote.h"
#include "orxremote_cursor_fixture.h"
#include "orxremote_db.h"
#include "orxremote_link.h"
#include "orxserver_cursor_fixture.h"
#include "orxstmtmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Gives each test its own server, with the tables t and u in "Sales", and the two logged-in
// clients. A keeps "Configuration" open in config for reading the server tables; a test that needs
// locks or open tables in "Sales" opens that database itself.
class ServerTables : public ::testing::Test {
protected:
    ServerTables()
        : server([](TORXServerEngineManager& engine) { RegisterSessionRequestHandlers(engine); }),
          clientEngine(TORXEngineManager::Create()) {
        a = NewSession("Clerk A", "OFFICEPC:101");
        // A logs in first because bob, as whom B logs in below, is created through A's session.
        a->Login("HalvoAdmin", server.f.AdminPassword());
        TORXDatabaseManager* sales = a->OpenDatabase("Sales", 1);
        Run(*sales, "CREATE USER bob PASSWORD 'pw'");
        Run(*sales, "CREATE TABLE t (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
        // The BLOB column gives u a file manager that t lacks; the statistics test counts on that
        // difference.
        Run(*sales, "CREATE TABLE u (ID INTEGER PRIMARY KEY, Photo BLOB)");
        Run(*sales, "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
        Run(*sales, "INSERT INTO u VALUES (1, NULL), (2, NULL)");
        // Closed again so that no test starts with a lock or an open table of A in "Sales".
        a->CloseDatabase(sales);
        b = NewSession("Clerk B", "OFFICEPC:202");
        b->Login("bob", "pw");
        config = a->OpenDatabase("Configuration", 1);
    }
    ~ServerTables() override {
        // Both sessions go while clientEngine, which they were made with, and the server they are
        // connected to still exist.
        b.reset();
        a.reset();
    }

    std::unique_ptr<TORXRemoteSessionManager> NewSession(const std::string& name, const std::string& process) {
        auto session = std::make_unique<TORXRemoteSessionManager>(*clientEngine);
        session->SetRemotePort(server.f.Port());
        session->SetRemotePing(false);
        session->SetRemoteTimeout(20);
        session->Connect(process, name, "");
        return session;
    }
    // For statements whose result does not matter. Execute may give no cursor, and one it does
    // give is freed before its statement.
    static void Run(TORXDatabaseManager& db, const std::string& sql) {
        TORXStatementManager* statement = db.PrepareStatement(sql);
        TORXCursor* result = statement->Execute();
        if (result != nullptr) db.FreeCursor(result);
        db.FreeStatement(statement);
    }
    // The named columns of every row a query gives, values joined by " | ",
    // NULL as NULL. The result is refreshed first: the server tables are
    // filled again at every refresh.
    static std::vector<std::string> Rows(TORXDatabaseManager& db, const std::string& sql,
                                         const std::vector<std::string>& names) {
        // The SQL has to be a query, since the cursor is used without a null check, and every name
        // has to be a column of its result. An error from preparing, executing or filling reaches
        // the caller, which the tests of missing tables and busy sessions depend on.
        TORXStatementManager* statement = db.PrepareStatement(sql);
        std::vector<std::string> rows;
        TORXCursor* cursor = nullptr;
        try {
            cursor = statement->Execute();
            cursor->Refresh();
            auto row = cursor->NewRow();
            for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
                cursor->GetCurrentRow(*row, false);
                std::string text;
                for (const std::string& name : names) {
                    // Values are found by the column's position in the cursor, so the names may
                    // come in any order and need not cover all columns.
                    const TORXValue& value = row->RowValues()[cursor->Columns().FindColumn(name)->ListIndex()];
                    if (!text.empty()) text += " | ";
                    text += value.IsNull() ? "NULL" : value.GetAsString();
                }
                rows.push_back(text);
            }
        } catch (...) {
            // The cursor is still null if Execute itself raised; the statement has to be freed in
            // either case, so that the session can be used for the next query.
            if (cursor != nullptr) db.FreeCursor(cursor);
            db.FreeStatement(statement);
            throw;
        }
        db.FreeCursor(cursor);
        db.FreeStatement(statement);
        return rows;
    }
    // Only the number of rows matters, so a single column is fetched. Errors of the fill pass
    // through to the caller.
    static std::int32_t Count(TORXDatabaseManager& db, const std::string& table) {
        return static_cast<std::int32_t>(Rows(db, "SELECT * FROM " + table, {"__RowID"}).size());
    }
    std::string Id(TORXRemoteSessionManager& session) { return std::to_string(session.ServerSessionID()); }
    // Compares whole joined lines, so each column named in the query has to match, not just a
    // part.
    static bool Has(const std::vector<std::string>& rows, const std::string& wanted) {
        return std::find(rows.begin(), rows.end(), wanted) != rows.end();
    }

    // Declared first and so destroyed last, after the client engine and the sessions that talk to
    // it.
    CursorServer server;
    std::unique_ptr<TORXEngineManager> clientEngine;
    std::unique_ptr<TORXRemoteSessionManager> a;
    std::unique_ptr<TORXRemoteSessionManager> b;
    TORXDatabaseManager* config = nullptr;
};

TEST_F(ServerTables, ServerSessionsListsEveryClientSession) {
    const std::string sql = "SELECT * FROM ServerSessions ORDER BY ID";
    EXPECT_EQ(Rows(*config, sql, {"ID", "Name", "Connected", "IPAddress", "User", "Process"}),
              (std::vector<std::string>{Id(*a) + " | Clerk A | TRUE | 127.0.0.1 | HalvoAdmin | OFFICEPC:101",
                                        Id(*b) + " | Clerk B | TRUE | 127.0.0.1 | bob | OFFICEPC:202"}));
    // B's connection ends without a logout: the session stays, not connected.
    TORXServerSessionManager* held = server.f.engine->LockServerSession(b->ServerSessionID(), true);
    // A session that was found comes back locked, and the caller has to give it back with Unlock.
    ASSERT_NE(held, nullptr);
    held->InterruptSession();
    held->Unlock();
    // Only connected sessions are counted, so the count falls from 2 to 1 while the table still
    // lists both. The wait is needed because the connection ends on a server thread.
    ASSERT_TRUE(WaitUntil([&] { return server.f.engine->GetServerSessionCount() == 1; }));
    EXPECT_EQ(Rows(*config, "SELECT * FROM ServerSessions WHERE Name = 'Clerk B'", {"Connected"}),
              (std::vector<std::string>{"FALSE"}));
}

TEST_F(ServerTables, TheServerTablesAreMissingForAUserWhoIsNoAdministrator) {
    // B may open the database itself; it is the server tables in it that B does not get.
    TORXDatabaseManager* mine = b->OpenDatabase("Configuration", 1);
    for (const char* table : {"ServerSessions", "ServerSessionLocks", "ServerSessionStatistics", "LogEvents"}) {
        try {
            // The failure below is reached only if the read raised nothing. It is not fatal, so
            // the remaining tables are still tried.
            Count(*mine, table);
            ADD_FAILURE() << table << " can be read";
        } catch (const EORXException& e) {
            EXPECT_EQ(e.ErrorCode(), 700) << table;
        }
    }
    b->CloseDatabase(mine);
}

TEST_F(ServerTables, ServerSessionLocksShowsEachSessionsLocks) {
    // Not used directly: it gives A a shared database lock, which the table has to list beside
    // those of B.
    TORXDatabaseManager* own = a->OpenDatabase("Sales", 1);
    TORXDatabaseManager* sales = b->OpenDatabase("Sales", 1);
    TORXCursor* t = sales->OpenTable("", "t", false, false);
    auto row = t->NewRow();
    // First and two Next calls stand on the third row, so the row lock taken here is the one
    // expected below as number 3 of t.
    t->First();
    t->Next();
    t->Next();
    t->GetCurrentRow(*row, false);
    t->LockRow(*row, -1, -1);
    // Only u is part of the transaction, so u shows a transaction lock while t keeps the shared
    // one of its open cursor.
    sales->StartTransaction({"u"}, 1000);
    // The changed row stays locked until the transaction ends, which gives the row lock with
    // number 2 on u.
    Run(*sales, "UPDATE u SET Photo = X'01' WHERE ID = 2");

    const std::vector<std::string> locks =
        Rows(*config, "SELECT * FROM ServerSessionLocks",
             {"SessionID", "DatabaseName", "ObjectName", "ObjectType", "LockType", "Number"});
    const std::string ofB = Id(*b) + " | Sales | ";
    // For a database lock the object is the database itself, hence the name twice. Number is
    // filled for row locks and NULL for the others. Single lines are looked up, so other locks in
    // the table do not disturb the test.
    EXPECT_TRUE(Has(locks, ofB + "Sales | Database | Shared | NULL"));
    EXPECT_TRUE(Has(locks, ofB + "t | Table | Shared | NULL"));
    EXPECT_TRUE(Has(locks, ofB + "u | Table | Transaction | NULL"));
    EXPECT_TRUE(Has(locks, ofB + "t | Table | Row | 3"));
    EXPECT_TRUE(Has(locks, ofB + "u | Table | Row | 2"));
    // A's own locks are there too (its session is walked without locking
    // it again), and A goes on working after the fill.
    EXPECT_TRUE(Has(locks, Id(*a) + " | Sales | Sales | Database | Shared | NULL"));
    EXPECT_EQ(Count(*config, "ServerSessions"), 2);

    // Undone from the inside out: the transaction, the row lock, the cursor that holds the row,
    // then the databases.
    sales->RollbackTransaction();
    t->UnlockRow(*row);
    sales->FreeCursor(t);
    b->CloseDatabase(sales);
    a->CloseDatabase(own);
}

TEST_F(ServerTables, ServerSessionStatisticsHasOneRowPerFileManagerOfTheOpenTables) {
    TORXDatabaseManager* sales = b->OpenDatabase("Sales", 1);
    TORXCursor* t = sales->OpenTable("", "t", false, false);
    TORXCursor* u = sales->OpenTable("", "u", false, false);
    t->First();
    u->First();
    // Limited to B's session so that A's own open tables stay out, and sorted so that the list of
    // managers can be compared as a whole.
    const std::string sql = "SELECT * FROM ServerSessionStatistics WHERE SessionID = " + Id(*b) +
                            " ORDER BY TableName, BufferMgr";
    const std::vector<std::string> rows = Rows(*config, sql, {"TableName", "BufferMgr", "Hits", "Misses", "HitRatio"});
    std::vector<std::string> managers;
    for (const std::string& row : rows) {
        // The ratio is hits over all lookups rounded to two places.
        std::istringstream fields(row);
        // The joined line is split at blanks. A manager's name may have two words, so words are
        // gathered up to the next bar: "t | Index Page | 2 | 1 | 0.67" gives the table t, the
        // manager "Index Page", 2 hits, 1 miss and the ratio 0.67.
        std::string table, bar, manager, word;
        std::int64_t hits = 0, misses = 0;
        double ratio = 0;
        fields >> table >> bar;
        while (fields >> word && word != "|") manager += (manager.empty() ? "" : " ") + word;
        fields >> hits >> bar >> misses >> bar >> ratio;
        managers.push_back(table + " " + manager);
        // Without lookups the ratio is 0, which avoids a division by zero. Otherwise 2 hits and 1
        // miss give 66.67 + 0.5 = 67.17, cut to 67 and divided to 0.67.
        const double expected =
            hits + misses == 0 ? 0 : std::floor(100.0 * hits / static_cast<double>(hits + misses) + 0.5) / 100;
        EXPECT_DOUBLE_EQ(ratio, expected) << row;
    }
    // Two managers for t and three for u, whose BLOB column adds one.
    EXPECT_EQ(managers, (std::vector<std::string>{"t Index Page", "t Row", "u BLOB Block", "u Index Page", "u Row"}));
    sales->FreeCursor(u);
    sales->FreeCursor(t);
    b->CloseDatabase(sales);
}

TEST_F(ServerTables, ABusySessionFailsTheFillWhichTheNextReadTriesAgain) {
    TORXDatabaseManager* sales = b->OpenDatabase("Sales", 1);
    // Few and short tries, so that the fill gives up on the busy session quickly.
    server.f.engine->Timings().SessionLockTries = 2;
    server.f.engine->Timings().SessionLockWaitMs = 10;
    // Holds B's session from the test thread, as a long request of B would.
    TORXServerSessionManager* busy = server.f.engine->LockServerSession(b->ServerSessionID(), true);
    ASSERT_NE(busy, nullptr);
    try {
        Count(*config, "ServerSessionLocks");
        ADD_FAILURE() << "the fill did not wait for the busy session";
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 506);
        EXPECT_NE(e.ErrorMessage().find("Cannot lock the session manager (ID: " + Id(*b) + ")"), std::string::npos)
            << e.ErrorMessage();
    }
    // Has to come before both calls below: the fill needs the lock of B's session, and so does B's
    // own request to close the database.
    busy->Unlock();
    // The same read now succeeds, so a failed fill leaves nothing behind that blocks later ones.
    EXPECT_GT(Count(*config, "ServerSessionLocks"), 0);
    b->CloseDatabase(sales);
}

// Server A's session sets its backups store to a store of server B: the
// table lists B's backups, and fails to fill once B is down.
TEST(ServerTablesRemoteStore, TheBackupsOfAnotherServersStore) {
    InstallRemoteSessionLinks();
    // The link factory is set for the whole process, so it is cleared on every way out of the
    // test. Declared before the servers, this guard runs after both are gone.
    struct Uninstall {
        ~Uninstall() { SetRemoteLinkFactory({}); }
    } uninstall;
    CursorServer b([](TORXServerEngineManager& engine) { RegisterSessionRequestHandlers(engine, ProtocolVersion); });
    {
        TORXLocalSessionManager& setup = b.f.Local("Setup");
        setup.Login("HalvoAdmin", b.f.AdminPassword());
        TORXDatabaseManager* db = setup.OpenDatabase("Sales", 1);
        RemoteCursorFixture::Run(*db, "CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
        // The one backup that the table on the other server is expected to show.
        RemoteCursorFixture::Run(*db, "BACKUP DATABASE Sales AS b1 TO STORE Shelf DESCRIPTION 'far away'");
        setup.CloseDatabase(db);
        b.f.Drop(setup);
    }
    RemoteCursorFixture a;
    TORXDatabaseManager* sales = a.OpenDatabase();
    // Far names B's server and its store Shelf, with the login A's server uses there.
    RemoteCursorFixture::Run(*sales, "CREATE STORE Far AS REMOTE ADDRESS '127.0.0.1' PORT " +
                                         std::to_string(b.f.Port()) + " USER HalvoAdmin PASSWORD '" +
                                         b.f.AdminPassword() + "' STORE Shelf");
    // Set in the same session that opens "Configuration" below, since the setting belongs to the
    // session.
    RemoteCursorFixture::Run(*sales, "SET BACKUPS STORE TO Far");
    TORXDatabaseManager* config = a.session->OpenDatabase("Configuration", 1);
    // Repeats the steps of ServerTables::Rows, which is protected and out of reach for a plain
    // TEST. The refresh makes each call fill the table again, so the second call has to contact B.
    const auto backups = [&] {
        TORXStatementManager* statement = config->PrepareStatement("SELECT * FROM Backups");
        std::vector<std::string> rows;
        TORXCursor* cursor = nullptr;
        try {
            cursor = statement->Execute();
            cursor->Refresh();
            auto row = cursor->NewRow();
            for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
                cursor->GetCurrentRow(*row, false);
                rows.push_back(row->RowValues()[cursor->Columns().FindColumn("Name")->ListIndex()].GetAsString() +
                               " " +
                               row->RowValues()[cursor->Columns().FindColumn("DatabaseName")->ListIndex()].GetAsString());
            }
        } catch (...) {
            if (cursor != nullptr) config->FreeCursor(cursor);
            config->FreeStatement(statement);
            throw;
        }
        config->FreeCursor(cursor);
        config->FreeStatement(statement);
        return rows;
    };
    EXPECT_EQ(backups(), (std::vector<std::string>{"b1 Sales"}));
    // Only the engine is stopped; config and the store's definition on A's side stay as they were,
    // so the next call differs from the first only in B being down.
    b.f.engine->Stop();
    // Stays 0 if no error is raised. The test asks only for some engine error, not for a certain
    // code.
    std::int32_t code = 0;
    try {
        backups();
    } catch (const EORXException& e) {
        code = e.ErrorCode();
    }
    EXPECT_NE(code, 0) << "a store whose server is down fails the fill";
    a.session->CloseDatabase(config);
    a.session->CloseDatabase(sales);
}

}  // namespace
