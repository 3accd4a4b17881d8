// The prepared statement of a local session: parameters are the nodes' own
// values, SELECT gives a cursor, DML counts its rows, other statements run
// through the handler table, failures are reported and logged under 251,
// and a statement placed inside a routine reports positions there.
#include "orxlocal_stmtmgr.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "local_test_support.h"
#include "orxconsts.h"
#include "orxcursor.h"
#include "orxexpr.h"
#include "orxlocal_cursor.h"
#include "orxquerymgr.h"
#include "statement_test_support.h"

namespace halvo::testing {
namespace {

using halvo::test::ErrorOf;

class StatementManagerTest : public ::testing::Test {
protected:
    StatementManagerTest() : rights(db) {
        db.CreateTable("t", {{"id", dtInteger}, {"name", dtChar, 20}}, {"id"});
        db.Insert("t", {1, "Ann"});
        db.Insert("t", {2, "Bob"});
        db.Insert("t", {3, "Cid"});
    }
    std::unique_ptr<TORXLocalStatementManager> Prepare(const std::string& sql) {
        auto manager = std::make_unique<TORXLocalStatementManager>(rights, db.evaluator);
        manager->Prepare(sql);
        return manager;
    }
    TRows Run(TORXLocalStatementManager& manager) {
        std::unique_ptr<TORXCursor> cursor(manager.Execute());
        return cursor ? ReadRows(*cursor) : TRows{};
    }

    // The execution-status reports among the session's calls.
    std::vector<std::string> Statuses() const {
        std::vector<std::string> statuses;
        for (const std::string& call : rights.session.calls)
            if (call.rfind("status ", 0) == 0) statuses.push_back(call);
        return statuses;
    }

    TQueryDatabase db;
    TRightsDatabase rights;
};

TEST_F(StatementManagerTest, ParametersAreTheValuesTheStatementReads) {
    auto select = Prepare("SELECT name FROM t WHERE id = ?");
    ASSERT_EQ(select->Params().GetCount(), 1);
    // The list holds the parameter node's own value.
    TORXExprToken* parameters = select->Statement().Root()->Item(0);
    EXPECT_EQ(&select->Params().Param(0), parameters->Item(0)->Value.get());
    select->Params().Param(0).SetAsInteger(2);
    EXPECT_EQ(Run(*select), (TRows{"Bob"}));
    select->Params().Param(0).SetAsInteger(3);
    EXPECT_EQ(Run(*select), (TRows{"Cid"}));
    select->Params().Param(0).SetNull(true);
    EXPECT_EQ(Run(*select), (TRows{}));
    EXPECT_EQ(Statuses(), (std::vector<std::string>{"status 0 statement 0", "status 2 statement 1", "status 0 statement 0",
                                                     "status 2 statement 1", "status 0 statement 0",
                                                     "status 2 statement 0"}));
}

TEST_F(StatementManagerTest, DmlStatementsCountTheirRows) {
    auto insert = Prepare("INSERT INTO t VALUES (?, ?)");
    ASSERT_EQ(insert->Params().GetCount(), 2);
    for (int id : {4, 5}) {
        insert->Params().Param(0).SetAsInteger(id);
        insert->Params().Param(1).SetAsString("N" + std::to_string(id));
        EXPECT_EQ(insert->Execute(), nullptr);
        EXPECT_EQ(insert->GetRowsAffected(), 1);
    }
    auto update = Prepare("UPDATE t SET name = ? WHERE id > ?");
    update->Params().Param(0).SetAsString("Big");
    update->Params().Param(1).SetAsInteger(3);
    update->Execute();
    EXPECT_EQ(update->GetRowsAffected(), 2);
    auto remove = Prepare("DELETE FROM t WHERE id < ?");
    remove->Params().Param(0).SetAsInteger(3);
    remove->Execute();
    EXPECT_EQ(remove->GetRowsAffected(), 2);
    EXPECT_EQ(db.Rows("SELECT id, name FROM t ORDER BY id"), (TRows{"3|Cid", "4|Big", "5|Big"}));
    EXPECT_EQ(Statuses().back(), "status 2 statement 2");
}

TEST_F(StatementManagerTest, AnUnchangedSelectKeepsItsResult) {
    auto select = Prepare("SELECT id, name FROM t ORDER BY id DESC");
    EXPECT_EQ(Run(*select), (TRows{"3|Cid", "2|Bob", "1|Ann"}));
    TORXBaseTable* result = select->QueryManager()->ResultTable();
    const std::int32_t visited = select->QueryManager()->RowsVisited();
    EXPECT_EQ(Run(*select), (TRows{"3|Cid", "2|Bob", "1|Ann"}));
    EXPECT_EQ(select->QueryManager()->ResultTable(), result);
    EXPECT_EQ(select->QueryManager()->RowsVisited(), visited);
    db.Insert("t", {4, "Dan"});
    EXPECT_EQ(Run(*select), (TRows{"4|Dan", "3|Cid", "2|Bob", "1|Ann"}));
}

// A result the caller deletes goes back to its statement, and the next
// execution's result is built from it: everything the caller did to the
// last one (a range, a frozen row set, row locks, a request row, another
// order) is gone, and it shows the rows of the new parameter and of the
// table as it is now.
TEST_F(StatementManagerTest, AResultBuiltFromTheLastOneShowsNothingOfItsExecution) {
    auto select = Prepare("SELECT id, name FROM t WHERE id >= ?");
    TORXQueryManager& query = *select->QueryManager();
    select->Params().Param(0).SetAsInteger(1);
    auto* first = dynamic_cast<TORXLocalCursor*>(select->Execute());
    ASSERT_NE(first, nullptr);
    const std::int32_t order = first->GetActiveIndex();
    ASSERT_GE(order, 0);
    ASSERT_EQ(ReadRows(*first), (TRows{"1|Ann", "2|Bob", "3|Cid"}));
    // The caller's traces: a range on the order's key, a locked row, the
    // request row, the frozen row set.
    std::unique_ptr<TORXCursorRow> row = first->NewRow();
    TORXContainedIndexKeyValues two(first->IndexNavigator(order).Manager().IndexDefinition(order));
    two[0].SetAsInteger(2);
    first->SetRange(two, two);
    ASSERT_TRUE(first->HasRange());
    ASSERT_TRUE(first->First());
    first->GetCurrentRow(*row, false);
    first->LockRow(*row, -1, -1);
    ASSERT_EQ(first->RowLocks().Count(), 1);
    first->CreateRequestRow();
    first->FreezeVisibleRows(true);
    delete first;
    ASSERT_EQ(query.ParkedResultCursor(), first);

    // Another order and another parameter on the next result.
    select->Params().Param(0).SetAsInteger(2);
    db.Insert("t", {4, "Dan"});
    auto* second = dynamic_cast<TORXLocalCursor*>(select->Execute());
    ASSERT_EQ(second, first);
    EXPECT_EQ(query.ParkedResultCursor(), nullptr);
    EXPECT_FALSE(second->HasRange());
    EXPECT_FALSE(second->Frozen());
    EXPECT_EQ(second->RequestRow(), nullptr);
    EXPECT_EQ(second->RowLocks().Count(), 0);
    EXPECT_EQ(second->GetActiveIndex(), order);
    EXPECT_EQ(second->GetRowCount(), 3);
    EXPECT_EQ(ReadRows(*second), (TRows{"2|Bob", "3|Cid", "4|Dan"}));
    // A caller's own filter makes the next result anew.
    const std::int32_t handle = second->CreateFilter("id <> 3", 0);
    second->ActivateFilter(handle);
    EXPECT_EQ(ReadRows(*second), (TRows{"2|Bob", "4|Dan"}));
    delete second;
    EXPECT_EQ(query.ParkedResultCursor(), nullptr);
    EXPECT_EQ(Run(*select), (TRows{"2|Bob", "3|Cid", "4|Dan"}));
    EXPECT_NE(query.ParkedResultCursor(), nullptr);
    // The row the first result locked is free: the next result locks it.
    std::unique_ptr<TORXCursor> other(select->Execute());
    ASSERT_TRUE(other->First());
    std::unique_ptr<TORXCursorRow> otherRow = other->NewRow();
    other->GetCurrentRow(*otherRow, false);
    EXPECT_EQ(otherRow->RowNumber(), row->RowNumber());
    EXPECT_NO_THROW(other->LockRow(*otherRow, -1, -1));
    other->UnlockAllRows();
}

// A caller that still holds the last result keeps it as it was while the
// statement runs again: the new result is a cursor of its own.
TEST_F(StatementManagerTest, AHeldResultStaysAsItWasWhileTheStatementRunsAgain) {
    auto select = Prepare("SELECT id, name FROM t WHERE id >= ?");
    TORXQueryManager& query = *select->QueryManager();
    select->Params().Param(0).SetAsInteger(1);
    EXPECT_EQ(Run(*select), (TRows{"1|Ann", "2|Bob", "3|Cid"}));
    TORXLocalCursor* parked = query.ParkedResultCursor();
    ASSERT_NE(parked, nullptr);
    select->Params().Param(0).SetAsInteger(2);
    std::unique_ptr<TORXCursor> held(select->Execute());
    EXPECT_EQ(held.get(), parked);
    ASSERT_EQ(ReadRows(*held), (TRows{"2|Bob", "3|Cid"}));
    for (const auto& [key, rows] : std::vector<std::pair<int, TRows>>{{3, {"3|Cid"}}, {1, {"1|Ann", "2|Bob", "3|Cid"}}}) {
        select->Params().Param(0).SetAsInteger(key);
        std::unique_ptr<TORXCursor> next(select->Execute());
        EXPECT_NE(next.get(), held.get());
        EXPECT_EQ(ReadRows(*next), rows);
        EXPECT_EQ(ReadRows(*held), (TRows{"2|Bob", "3|Cid"}));
        EXPECT_EQ(held->GetRowCount(), 2);
    }
    // The last result given back is the one kept; the held one goes when
    // its caller frees it.
    TORXLocalCursor* kept = query.ParkedResultCursor();
    ASSERT_NE(kept, nullptr);
    held.reset();
    EXPECT_EQ(query.ParkedResultCursor(), kept);
    select->Params().Param(0).SetAsInteger(3);
    EXPECT_EQ(Run(*select), (TRows{"3|Cid"}));
}

// A result whose visible columns its caller renamed is not kept: the next
// result shows the statement's own titles.
TEST_F(StatementManagerTest, AResultWithRenamedColumnsIsNotBuiltFrom) {
    auto select = Prepare("SELECT id, name AS who FROM t WHERE id >= ?");
    TORXQueryManager& query = *select->QueryManager();
    select->Params().Param(0).SetAsInteger(1);
    auto* first = dynamic_cast<TORXLocalCursor*>(select->Execute());
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->CursorColumns().Count(), 2);
    EXPECT_EQ(first->CursorColumns().GetColumn(1)->Name(), "who");
    first->CursorColumns().GetColumn(1)->SetName("renamed");
    delete first;
    EXPECT_EQ(query.ParkedResultCursor(), nullptr);
    std::unique_ptr<TORXCursor> second(select->Execute());
    ASSERT_EQ(second->CursorColumns().Count(), 2);
    EXPECT_EQ(second->CursorColumns().GetColumn(0)->Name(), "id");
    EXPECT_EQ(second->CursorColumns().GetColumn(1)->Name(), "who");
    EXPECT_EQ(ReadRows(*second), (TRows{"1|Ann", "2|Bob", "3|Cid"}));
    second.reset();
    // Untouched, it is kept and built from again, titles and all.
    TORXLocalCursor* kept = query.ParkedResultCursor();
    ASSERT_NE(kept, nullptr);
    std::unique_ptr<TORXCursor> third(select->Execute());
    EXPECT_EQ(third.get(), kept);
    EXPECT_EQ(third->CursorColumns().GetColumn(1)->Name(), "who");
}

TEST_F(StatementManagerTest, OtherStatementsRunThroughTheHandlerTableAndFailuresAreLogged) {
    auto disconnect = Prepare("DISCONNECT SERVER SESSION 7");
    EXPECT_EQ(disconnect->Params().GetCount(), 0);
    EXPECT_EQ(ErrorOf([&] { disconnect->Execute(); }).substr(0, 4), "502:");
    EXPECT_EQ(rights.session.logged, (std::vector<std::string>{"251 502"}));
    rights.session.administrator = true;
    EXPECT_EQ(disconnect->Execute(), nullptr);
    EXPECT_EQ(rights.session.calls.back(), "disconnect 7");
    EXPECT_EQ(disconnect->GetRowsAffected(), 0);
    EXPECT_EQ(disconnect->GetPlan(), "");

    // A failing SELECT reports that it did not complete (an aggregate query
    // builds its result, so the failing item raises).
    rights.session.calls.clear();
    auto failing = Prepare("SELECT SUM(CAST(name AS INTEGER)) FROM t");
    EXPECT_EQ(ErrorOf([&] { Run(*failing); }).empty(), false);
    EXPECT_EQ(Statuses().back().substr(0, 18), "status 1 statement");
    EXPECT_EQ(rights.session.logged.size(), 2u);
}

// A failure inside the engine that is no engine error (here a column bound
// past the end of its source's rows) reaches the caller as error 900 with
// its text, from a live result's row as from a build.
TEST_F(StatementManagerTest, AnInternalFailureReachesTheCallerAsAnEngineError) {
    const std::function<TORXExprToken*(TORXExprToken*)> firstColumn = [&](TORXExprToken* node) -> TORXExprToken* {
        if (node == nullptr || node->Kind == tkColumnReference) return node;
        for (std::int32_t i = 0; i < node->Count(); ++i)
            if (TORXExprToken* found = firstColumn(node->Item(i))) return found;
        return nullptr;
    };
    for (const char* sql : {"SELECT name, id * 2 AS twice FROM t", "SELECT DISTINCT name, id * 2 AS twice FROM t"}) {
        auto select = Prepare(sql);
        TORXExprToken* column = firstColumn(select->Statement().Root());
        ASSERT_NE(column, nullptr) << sql;
        column->Ordinal = 99;
        const std::string error = ErrorOf([&] { Run(*select); });
        EXPECT_EQ(error.substr(0, 55), "900: An error occurred with the statement at line 1 and") << error;
        EXPECT_NE(error.find("The row has no column 99"), std::string::npos) << error;
    }
}

TEST_F(StatementManagerTest, APreparationErrorLeavesTheStatementUnprepared) {
    auto manager = std::make_unique<TORXLocalStatementManager>(rights, db.evaluator);
    EXPECT_EQ(ErrorOf([&] { manager->Prepare("SELECT FROM"); }).substr(0, 4), "700:");
    EXPECT_FALSE(manager->Prepared());
    EXPECT_EQ(ErrorOf([&] { manager->Execute(); }),
              "900: An error occurred with the statement at line 0 and column 0 (The statement is not prepared)");
    manager->Prepare("SELECT name FROM t WHERE id = 1");
    EXPECT_EQ(Run(*manager), (TRows{"Ann"}));
    // Preparing again replaces the statement and its parameters.
    manager->Prepare("SELECT name FROM t WHERE id = ? OR id = ?");
    EXPECT_EQ(manager->Params().GetCount(), 2);
    manager->Prepare("SELECT name FROM t WHERE id = ?");
    ASSERT_EQ(manager->Params().GetCount(), 1);
    manager->Params().Param(0).SetAsInteger(3);
    EXPECT_EQ(Run(*manager), (TRows{"Cid"}));
}

TEST_F(StatementManagerTest, AStatementInsideARoutineReportsPositionsThere) {
    auto manager = std::make_unique<TORXLocalStatementManager>(rights, db.evaluator);
    manager->Prepare("DISCONNECT\nSERVER SESSION 1", 4, 9);
    TORXExprToken* root = manager->Statement().Root();
    EXPECT_EQ(root->Line, 4);
    EXPECT_EQ(root->Column, 9);
    EXPECT_EQ(root->Item(0)->Line, 5);
    EXPECT_EQ(root->Item(0)->Column, 16);
}

}  // namespace
}  // namespace halvo::testing
