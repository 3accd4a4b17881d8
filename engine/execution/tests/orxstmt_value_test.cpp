// The value of a statement variable: PREPARE with positions inside the
// routine, EXECUTE with arguments in and out, the result cursor and its row,
// the wrapping of execution errors, and the cursor checks.
#include "orxstmt_value.h"

#include <gtest/gtest.h>

#include "local_test_support.h"
#include "orxconsts.h"
#include "orxcursor.h"
#include "orxlocal_stmtmgr.h"
#include "statement_test_support.h"

namespace halvo::testing {
namespace {

using halvo::test::ErrorOf;
using halvo::test::TNodes;

class StatementValueTest : public ::testing::Test {
protected:
    StatementValueTest() : rights(db) {
        db.CreateTable("t", {{"id", dtInteger}, {"name", dtChar, 20}}, {"id"});
        db.Insert("t", {1, "Ann"});
        db.Insert("t", {2, "Bob"});
        context.SetDatabase(&rights);
        name = nodes.Add(tkStatementName);
        name->Name = "s";
        db.evaluator.PrepareTokenValue(name);
        value = dynamic_cast<TORXStatementValue*>(name->Value.get());
        arguments = nodes.Add(tkClause);
    }
    TQueryDatabase db;
    TRightsDatabase rights;
    TORXEvaluatorContext context;
    TNodes nodes;
    TORXExprToken* name = nullptr;
    TORXExprToken* arguments = nullptr;
    TORXStatementValue* value = nullptr;
};

TEST_F(StatementValueTest, ExecuteBindsTheArgumentsAndReadsTheFirstRow) {
    ASSERT_NE(value, nullptr);
    TORXContextGuard guard(db.evaluator, &context);
    value->Prepare("SELECT name FROM t WHERE id = ?", 3, 5);
    EXPECT_EQ(value->Statement()->Statement().Root()->Line, 3);
    TORXExprToken* argument = nodes.Integer(2, arguments);
    db.evaluator.EvaluateArguments(arguments);
    value->Execute(arguments, 4, 1);
    ASSERT_NE(value->Row(), nullptr);
    // The result may be a live cursor on t: read the select item by name.
    const auto nameAt = [&] {
        TORXColumns& columns = value->Cursor()->Columns();
        for (std::int32_t c = 0; c < columns.Count(); ++c)
            if (columns.Column(c)->Name() == "name") return c;
        return -1;
    };
    EXPECT_EQ(value->Row()->RowValues().GetValue(nameAt())->GetAsString(), "Bob");
    argument->Text = "1";
    argument->Value.reset();
    db.evaluator.EvaluateArguments(arguments);
    value->Execute(arguments, 4, 1);
    EXPECT_EQ(value->Row()->RowValues().GetValue(nameAt())->GetAsString(), "Ann");
    EXPECT_EQ(&value->OpenCursor(4, 1), value->Cursor());
}

TEST_F(StatementValueTest, ErrorsNameTheStatementOrTheCursor) {
    TORXContextGuard guard(db.evaluator, &context);
    EXPECT_EQ(ErrorOf([&] { value->Execute(arguments, 7, 3); }),
              "900: An error occurred with the statement at line 7 and column 3 (An attempt was made to execute the "
              "unprepared statement s)");
    EXPECT_EQ(ErrorOf([&] { value->OpenCursor(8, 2); }),
              "1000: An error occurred with the cursor s at line 8 and column 2 (An attempt was made to access a "
              "closed cursor)");
    EXPECT_EQ(ErrorOf([&] { value->RaiseNoActiveRow(8, 2); }),
              "1000: An error occurred with the cursor s at line 8 and column 2 (The cursor has no active row)");
    EXPECT_EQ(ErrorOf([&] { value->RaiseColumnCountMismatch("FETCH", 9, 1); }),
              "1000: An error occurred with the cursor s at line 9 and column 1 (The number of columns in the cursor "
              "does not match the source or target values for the FETCH)");
    // Serving a declared cursor, the value names the cursor.
    value->CursorName = "c";
    EXPECT_EQ(ErrorOf([&] { value->OpenCursor(8, 2); }),
              "1000: An error occurred with the cursor c at line 8 and column 2 (An attempt was made to access a "
              "closed cursor)");
    EXPECT_EQ(ErrorOf([&] { value->RaiseNoActiveRow(8, 2); }),
              "1000: An error occurred with the cursor c at line 8 and column 2 (The cursor has no active row)");
    value->CursorName.clear();
    // A syntax error while preparing propagates unchanged.
    EXPECT_EQ(ErrorOf([&] { value->Prepare("SELECT FROM", 2, 1); }).substr(0, 4), "700:");
    // An error while executing keeps its code under the statement's text.
    // (An aggregate query builds its result; a live cursor would leave a
    // failing select item NULL instead.)
    value->Prepare("SELECT SUM(CAST(name AS INTEGER)) FROM t", 2, 1);
    const std::string error = ErrorOf([&] { value->Execute(arguments, 5, 9); });
    EXPECT_EQ(error.substr(0, 67), "1011: An error occurred with the statement at line 5 and column 9 (");
    EXPECT_EQ(value->Cursor(), nullptr);
    value->Unprepare();
    EXPECT_FALSE(value->Prepared());
}

}  // namespace
}  // namespace halvo::testing
