// Procedures a client runs through PrepareProcedure: the result of a WITH
// RETURN cursor stays readable while the procedure runs again, and the
// messages of a procedure reached through CALL come to the session's hooks
// in the order they were set.
#include <gtest/gtest.h>

#include "database_fixture.h"
#include "orxcursor.h"
#include "orxprocmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// The IDs of every row of a result, in its order.
std::vector<std::int32_t> Ids(TORXCursor& cursor) {
    std::int32_t at = -1;
    for (std::int32_t c = 0; c < cursor.Columns().Count() && at < 0; ++c)
        if (cursor.Columns().Column(c)->Name() == "ID") at = c;
    EXPECT_GE(at, 0);
    std::vector<std::int32_t> ids;
    std::unique_ptr<TORXCursorRow> row = cursor.NewRow();
    for (bool on = cursor.First() && !cursor.IsEOF(); on && !cursor.IsEOF(); on = cursor.Next()) {
        cursor.GetCurrentRow(*row, false);
        ids.push_back(row->RowValues().GetValue(at)->GetAsInteger());
    }
    return ids;
}

class ProcedureRuns : public ::testing::Test {
protected:
    ProcedureRuns() : s(f.NewSession("Main")) {
        s.Login("Ann", "pw");
        db = &f.Open(s);
        InsertRows(*db, CreateTable(*db, "Orders"), 4);
    }

    TEngineFixture f;
    TORXLocalSessionManager& s;
    TORXLocalDatabaseManager* db = nullptr;
};

TEST_F(ProcedureRuns, AWithReturnResultStaysReadableWhileItsProcedureRunsAgain) {
    CreateProcedure(*db, "Listing",
                    "PROCEDURE Listing (IN low INTEGER) BEGIN DECLARE c CURSOR WITH RETURN FOR s; "
                    "PREPARE s FROM 'SELECT ID FROM Orders WHERE ID >= ' + CAST(low AS VARCHAR(9)) + ' ORDER BY ID'; "
                    "OPEN c; END");
    TORXProcedureManager* first = db->PrepareProcedure("Listing");
    first->Params().Param(0).SetAsInteger(2);
    std::unique_ptr<TORXCursor> older(first->Execute());
    ASSERT_NE(older, nullptr);
    // The first result is still open when the procedure runs again.
    TORXProcedureManager* second = db->PrepareProcedure("Listing");
    second->Params().Param(0).SetAsInteger(4);
    std::unique_ptr<TORXCursor> newer(second->Execute());
    ASSERT_NE(newer, nullptr);
    EXPECT_EQ(Ids(*newer), (std::vector<std::int32_t>{4}));
    EXPECT_EQ(Ids(*older), (std::vector<std::int32_t>{2, 3, 4}));
    older.reset();
    EXPECT_EQ(Ids(*newer), (std::vector<std::int32_t>{4}));
    newer.reset();
    db->FreeProcedure(second);
    db->FreeProcedure(first);
}

TEST_F(ProcedureRuns, MessagesOfAProcedureRunByCallReachTheCallerInOrder) {
    CreateProcedure(*db, "Inner",
                    "PROCEDURE Inner () BEGIN SET STATUS MESSAGE TO 'inner status'; "
                    "SET LOG MESSAGE TO 'inner log'; END");
    CreateProcedure(*db, "Outer",
                    "PROCEDURE Outer () BEGIN SET STATUS MESSAGE TO 'outer before'; CALL Inner(); "
                    "SET LOG MESSAGE TO 'outer after'; END");
    std::vector<std::string> heard;
    s.Events().OnStatusMessage = [&](TORXSessionManager&, const std::string& t) { heard.push_back("s:" + t); };
    s.Events().OnLogMessage = [&](TORXSessionManager&, const std::string& t) { heard.push_back("l:" + t); };
    TORXProcedureManager* outer = db->PrepareProcedure("Outer");
    EXPECT_EQ(outer->Execute(), nullptr);
    s.Events().OnStatusMessage = nullptr;
    s.Events().OnLogMessage = nullptr;
    db->FreeProcedure(outer);
    // The run's own execution-status messages frame what the bodies said.
    ASSERT_EQ(heard.size(), 6u);
    EXPECT_EQ(heard.front(), "s:Executing the PROCEDURE...");
    EXPECT_EQ(std::vector<std::string>(heard.begin() + 1, heard.end() - 1),
              (std::vector<std::string>{"s:outer before", "s:inner status", "l:inner log", "l:outer after"}));
    EXPECT_TRUE(heard.back().starts_with("s:The PROCEDURE was executed successfully")) << heard.back();
}

}  // namespace
