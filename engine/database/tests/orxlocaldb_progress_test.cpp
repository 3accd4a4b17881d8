// What a local session's hooks hear while its statements and procedures
// run: an UPDATE's progress from 0 to 100 % (every report with a report
// interval of 0, the begin and the end at the default 1,000 ms), a
// progress hook that stops the statement after the current row, and a
// procedure's status, log and progress statements in the order they ran.
#include <gtest/gtest.h>

#include <algorithm>

#include "database_fixture.h"
#include "orxconfig_routine.h"
#include "orxcursor.h"
#include "orxexpr.h"
#include "orxprocmgr.h"
#include "orxstmtmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

constexpr std::int32_t kRows = 2000;

class SessionHooks : public ::testing::Test {
protected:
    SessionHooks() : s(f.NewSession("Main")) {
        s.Login("Ann", "pw");
        db = &f.Open(s);
        orders = &CreateTable(*db, "Orders");
        InsertRows(*db, *orders, kRows);
        s.Events().OnProgress = [this](TORXSessionManager&, std::int32_t percent, bool& proceed) {
            percents.push_back(percent);
            heard.push_back("p:" + std::to_string(percent));
            if (stopAt >= 0 && percent >= stopAt) proceed = false;
        };
        s.Events().OnStatusMessage = [this](TORXSessionManager&, const std::string& t) { heard.push_back("s:" + t); };
        s.Events().OnLogMessage = [this](TORXSessionManager&, const std::string& t) { heard.push_back("l:" + t); };
    }

    // Prepares, runs and frees a statement; its rows affected.
    std::int32_t Run(const std::string& sql) {
        TORXStatementManager* statement = db->PrepareStatementAt(sql, 0, 0);
        std::unique_ptr<TORXCursor> cursor(statement->Execute());
        const std::int32_t rows = statement->GetRowsAffected();
        cursor.reset();
        db->FreeStatement(statement);
        return rows;
    }
    std::int32_t Count(const std::string& where) {
        TORXStatementManager* statement = db->PrepareStatementAt("SELECT COUNT(*) AS N FROM Orders WHERE " + where, 0, 0);
        statement->SetRequestSensitive(false);
        std::unique_ptr<TORXCursor> cursor(statement->Execute());
        std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
        cursor->First();
        cursor->GetCurrentRow(*row, false);
        const std::int32_t n = row->RowValues().GetValue(1)->GetAsInteger();
        cursor.reset();
        db->FreeStatement(statement);
        return n;
    }
    void Quiet() {
        s.Events().OnProgress = nullptr;
        s.Events().OnStatusMessage = nullptr;
        s.Events().OnLogMessage = nullptr;
    }

    TEngineFixture f;
    TORXLocalSessionManager& s;
    TORXLocalDatabaseManager* db = nullptr;
    TORXBaseTable* orders = nullptr;
    std::vector<std::int32_t> percents;
    std::vector<std::string> heard;
    std::int32_t stopAt = -1;
};

TEST_F(SessionHooks, AnUpdateReportsItsProgressFromZeroToOneHundred) {
    // An UPDATE reports its begin and its end; at the default interval a
    // loaded machine may add steps between them, never backwards.
    EXPECT_EQ(Run("UPDATE Orders SET Name = 'a'"), kRows);
    ASSERT_GE(percents.size(), 2u);
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(heard.front(), "s:Executing the statement...");
    EXPECT_TRUE(heard.back().starts_with("s:The statement was executed successfully, 2000 rows were affected"))
        << heard.back();

    // With no interval every row's check reports: one report per row
    // between the begin and the end, the percent never falling.
    percents.clear();
    s.SetProgressTimeInterval(0);
    EXPECT_EQ(Run("UPDATE Orders SET Name = 'b'"), kRows);
    ASSERT_EQ(percents.size(), static_cast<std::size_t>(kRows + 2));
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents[1], 0);  // 1 row of 2000
    EXPECT_EQ(percents[kRows], 100);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    Quiet();
    EXPECT_EQ(Count("Name = 'b'"), kRows);
}

TEST_F(SessionHooks, AHookThatAnswersStopEndsTheUpdateAfterTheCurrentRow) {
    s.SetProgressTimeInterval(0);
    stopAt = 50;
    TORXStatementManager* update = db->PrepareStatementAt("UPDATE Orders SET Name = 'stopped'", 0, 0);
    EXPECT_EQ(update->Execute(), nullptr);  // no error: a stop is no failure
    // The stop came at the check after row 1,000 (50 %); the rows written
    // before it stay written.
    EXPECT_EQ(update->GetRowsAffected(), kRows / 2);
    EXPECT_TRUE(heard.back().starts_with("s:The execution of the statement did not complete, 1000 rows were affected"))
        << heard.back();
    db->FreeStatement(update);
    Quiet();
    EXPECT_EQ(Count("Name = 'stopped'"), kRows / 2);
    EXPECT_EQ(Count("ID > 0"), kRows);
    // The session goes on: the next statement runs to its end.
    EXPECT_EQ(Run("UPDATE Orders SET Name = 'all'"), kRows);
}

TEST_F(SessionHooks, AProceduresMessagesAndProgressReachTheHooksInOrder) {
    // Both procedures are made before either runs (a run holds its
    // procedure's lock, which a catalog change would wait for).
    CreateProcedure(*db, "Touch",
                    "PROCEDURE Touch () BEGIN SET STATUS MESSAGE TO 'before'; "
                    "EXECUTE IMMEDIATE 'UPDATE Orders SET Name = ''touched'''; SET STATUS MESSAGE TO 'after'; END");
    CreateProcedure(*db, "Talk",
                    "PROCEDURE Talk () BEGIN SET STATUS MESSAGE TO 's1'; SET LOG MESSAGE TO 'l1'; "
                    "SET PROGRESS TO 40; SET STATUS MESSAGE TO 's2'; SET LOG MESSAGE TO 'l2'; END");
    TORXProcedureManager* talk = db->PrepareProcedure("Talk");
    heard.clear();
    EXPECT_EQ(talk->Execute(), nullptr);
    ASSERT_EQ(heard.size(), 9u);
    const std::vector<std::string> during(heard.begin() + 1, heard.end() - 1);
    EXPECT_EQ(heard.front(), "s:Executing the procedure...");
    EXPECT_EQ(during, (std::vector<std::string>{"p:0", "s:s1", "l:l1", "p:40", "s:s2", "l:l2", "p:100"}));
    EXPECT_TRUE(heard.back().starts_with("s:The procedure was executed successfully")) << heard.back();

    // A procedure that runs an UPDATE inside: only the outer run reports
    // progress, and its status messages still pass.
    TORXProcedureManager* touch = db->PrepareProcedure("Touch");
    s.SetProgressTimeInterval(0);
    heard.clear();
    EXPECT_EQ(touch->Execute(), nullptr);
    EXPECT_EQ(heard, (std::vector<std::string>{"s:Executing the procedure...", "p:0", "s:before", "s:after", "p:100",
                                               heard.back()}));
    db->FreeProcedure(touch);
    db->FreeProcedure(talk);
    Quiet();
    EXPECT_EQ(Count("Name = 'touched'"), kRows);
}

}  // namespace
