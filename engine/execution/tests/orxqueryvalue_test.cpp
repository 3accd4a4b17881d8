// Sub-queries as values over the dialect tables: IN and NOT IN, row-value
// IN, EXISTS, scalar sub-queries with none, one or two rows, correlation,
// and a sub-query that fails once and then succeeds.
#include "orxqueryvalue.h"

#include <gtest/gtest.h>

#include "orxconsts.h"
#include "orxenv.h"
#include "orxerror.h"
#include "query_test_database.h"

namespace halvo::testing {
namespace {

// One statement with the rows it must give. A row is a single string: columns are joined by "|"
// and NULL is written out, so "1|NULL" is two columns. Statements that can give several rows carry
// an ORDER BY, because the rows are compared in sequence.
struct TSubqueryCase {
    const char* Sql;
    TRows Rows;
};

// googletest finds this operator through the argument's namespace and prints the SQL for a failing
// case instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const TSubqueryCase& c) { return out << c.Sql; }

class SubqueryRows : public ::testing::TestWithParam<TSubqueryCase> {};

TEST_P(SubqueryRows, GiveTheirRows) {
    TQueryDatabase db;
    CreateDialectTables(db);
    EXPECT_EQ(db.Rows(GetParam().Sql), GetParam().Rows);
    // The count is taken after the rows have been fetched, so a temporary table that the statement
    // made and left behind fails the case even when its rows are right.
    EXPECT_EQ(db.TemporaryTableCount(), 0);
}

// A NULL salary satisfies neither IN nor NOT IN, which is why id 3 is in neither of the first two
// results. A NULL inside the list does not turn the other rows unknown: ids 2, 4 and 5 still pass
// NOT. A row value with a NULL part does not match even itself, so the pair test gives only 2 and
// 4. STDDEV divides by n - 1: salaries 50, 100, 200 and 300 have mean 162.5 and squared deviations
// summing to 36875, and the root of 36875 / 3 is 110.8678. A single row gives 0.
INSTANTIATE_TEST_SUITE_P(
    Dialect, SubqueryRows,
    ::testing::Values(
        TSubqueryCase{"SELECT id FROM emp WHERE salary NOT IN (SELECT salary FROM emp WHERE dept='B') ORDER BY id",
                      {"1", "2", "5"}},
        TSubqueryCase{"SELECT id FROM emp WHERE salary IN (SELECT salary FROM emp WHERE dept='B')", {"4"}},
        TSubqueryCase{"SELECT id FROM emp WHERE NOT (salary IN (100, CAST(NULL AS INTEGER))) ORDER BY id",
                      {"2", "4", "5"}},
        TSubqueryCase{"SELECT COUNT(*) FROM emp WHERE active", {"3"}},
        TSubqueryCase{"SELECT STDDEV(salary) FROM emp", {"110.867789130417"}},
        TSubqueryCase{"SELECT STDDEV(salary) FROM emp WHERE id=1", {"0"}},
        TSubqueryCase{"SELECT LIST(name) FROM emp WHERE dept='A'", {"Ann,bob"}},
        TSubqueryCase{"SELECT id FROM emp WHERE (dept, salary) IN (SELECT dept, salary FROM emp WHERE id > 1) "
                      "ORDER BY id",
                      {"2", "4"}},
        TSubqueryCase{"SELECT id FROM emp WHERE (dept, salary) IN (SELECT dept, salary + 100 FROM emp) ORDER BY id",
                      {"2"}},
        TSubqueryCase{"SELECT id FROM emp WHERE name IN (SELECT dname FROM dept)", {}},
        TSubqueryCase{"SELECT id FROM emp WHERE EXISTS (SELECT code FROM dept WHERE code='Z')", {}},
        TSubqueryCase{"SELECT id FROM emp WHERE EXISTS (SELECT code FROM dept WHERE code='C') AND id < 3 ORDER BY id",
                      {"1", "2"}},
        TSubqueryCase{"SELECT id, (SELECT dname FROM dept WHERE code='Z') FROM emp WHERE id=1", {"1|NULL"}},
        TSubqueryCase{"SELECT id, (SELECT MAX(salary) FROM emp) FROM emp WHERE id=2", {"2|300"}},
        TSubqueryCase{"SELECT e.id, (SELECT d.dname FROM dept d WHERE d.code = e.dept) FROM emp e ORDER BY e.id",
                      {"1|Alpha", "2|Alpha", "3|NULL", "4|NULL", "5|NULL"}},
        TSubqueryCase{"SELECT id FROM emp e WHERE EXISTS (SELECT code FROM dept d WHERE d.code = e.dept) ORDER BY id",
                      {"1", "2"}}));

// Turns the outcome of a call into text: "1011 message" for an engine error, "runtime message" for
// another standard exception, empty when nothing is thrown. Callers compare the first five
// characters, so the space after the code is part of the match; an empty result simply compares
// unequal.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EORXException& e) {
        return std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
    } catch (const std::exception& e) {
        return std::string("runtime ") + e.what();
    }
    return {};
}

TEST(SubqueryValues, AScalarSubqueryWithTwoRowsIs1011) {
    TQueryDatabase db;
    CreateDialectTables(db);
    // The outer WHERE leaves one row, so the error comes from the number of dept rows and not from
    // the outer result.
    const std::string error = ErrorOf([&] { db.Rows("SELECT id, (SELECT code FROM dept) FROM emp WHERE id=1"); });
    EXPECT_EQ(error.substr(0, 5), "1011 ") << error;
    EXPECT_NE(error.find("A scalar query can only return a single value"), std::string::npos) << error;
}

// A sub-query that raises (two rows for a scalar): the value frees its
// cursor, buffer and column map with the failed execution, and the next
// execution opens a new cursor (checked under the address sanitizer).
TEST(SubqueryValues, AFailedExecutionLeavesNothingReferringToTheFreedCursor) {
    TQueryDatabase db;
    db.CreateTable("o", {{"k", dtInteger}}, {"k"});
    db.CreateTable("i", {{"v", dtInteger}, {"k", dtInteger}});
    db.Insert("o", {1});
    db.Insert("i", {10, 1});
    db.Insert("i", {20, 2});
    // The inner k belongs to i, not to o. The only row of o has k = 1, so a k taken from o would
    // match nothing and give NULL instead of 20.
    auto compiled = db.Compile("SELECT (SELECT v FROM i WHERE k = 2), k FROM o");
    auto query = db.NewQuery(*compiled);
    EXPECT_EQ(db.Execute(*query), (TRows{"20|1"}));
    // The path runs from the select list to its first item and that item's expression. The pointer
    // is borrowed from the compiled tree, so compiled must outlive its uses below.
    auto* value = dynamic_cast<TORXQueryValue*>(compiled->query->Item(queryitem::kSelectList)->Item(0)->Item(0)->Value.get());
    ASSERT_NE(value, nullptr);
    EXPECT_NE(value->Cursor(), nullptr);
    // A second row with k = 2 makes the same compiled statement return two values, 20 and 21,
    // where one is allowed.
    db.Insert("i", {21, 2});
    EXPECT_EQ(ErrorOf([&] { db.Execute(*query); }).substr(0, 5), "1011 ");
    EXPECT_EQ(value->Cursor(), nullptr);
    EXPECT_EQ(value->Row(), nullptr);
    // Moves the row with v = 21 away from k = 2, which leaves 20 as the single value again.
    db.Update("i", 21, "k", 5);
    EXPECT_EQ(db.Execute(*query), (TRows{"20|1"}));
    EXPECT_NE(value->Cursor(), nullptr);
    // The query is dropped before the tree it was built on is released, and the release runs with
    // the database's context installed.
    query.reset();
    TORXContextGuard guard(db.evaluator, &db.context);
    db.evaluator.ReleaseTree(compiled->statement.Root());
}

}  // namespace
}  // namespace halvo::testing

namespace halvo::testing {
namespace {

TEST(SessionFunctions, ReadTheContextAndTheSession) {
    TQueryDatabase db;
    CreateDialectTables(db);
    // INTRANSACTION is accepted with and without an argument, and a table name that does not exist
    // gives FALSE rather than an error.
    EXPECT_EQ(db.Rows("SELECT OPERATION(), CURRENT_VERSION(), LOADINGUPDATES(), "
                      "INTRANSACTION, INTRANSACTION('emp'), INTRANSACTION('nosuch') FROM emp WHERE id=1"),
              (TRows{"Insert|2.05|FALSE|FALSE|FALSE|FALSE"}));
    // Under a context that a trigger runner set up.
    auto compiled = db.Compile("SELECT OPERATION(), LOADINGUPDATES() FROM emp");
    TORXExprToken* items = compiled->query->Item(queryitem::kSelectList);
    TORXContextGuard guard(db.evaluator, &db.context);
    // The items are evaluated by hand, without running a query, so the tree has to be prepared
    // here, under the guard, before the first EvaluateNode.
    db.evaluator.PrepareTree(items);
    auto evaluate = [&](std::int32_t i) {
        TORXExprToken* call = items->Item(i)->Item(0);
        db.evaluator.EvaluateNode(call);
        return call->Value->GetAsString();
    };
    db.context.operation = "Delete";
    db.context.loadingUpdates = true;
    EXPECT_EQ(evaluate(0), "Delete");
    EXPECT_EQ(evaluate(1), "TRUE");
    // Changed after the first evaluation and without preparing again: the function must read the
    // context at each call and not keep "Delete".
    db.context.operation = "Update";
    EXPECT_EQ(evaluate(0), "Update");
    db.evaluator.ReleaseTree(compiled->statement.Root());
    const TRows computer = db.Rows("SELECT CURRENT_COMPUTER() FROM emp WHERE id=1");
    ASSERT_EQ(computer.size(), 1u);
    EXPECT_EQ(computer[0], TORXEnvironment::ReadComputerName());
    // The equality above would hold for whatever ReadComputerName returns; the length is checked
    // on its own.
    EXPECT_LE(computer[0].size(), 15u);
}

// A correlated sub-query that fails for one outer row: once the data is
// mended, every outer row gets its own value again.
TEST(SubqueryValues, ACorrelatedSubqueryAfterAFailedBuildFollowsTheOuterRow) {
    TQueryDatabase db;
    db.CreateTable("o", {{"k", dtInteger}}, {"k"});
    db.CreateTable("i", {{"v", dtInteger}, {"k", dtInteger}});
    for (std::int64_t k = 1; k <= 3; ++k) db.Insert("o", {k});
    db.Insert("i", {10, 1});
    db.Insert("i", {20, 2});
    db.Insert("i", {21, 2});
    db.Insert("i", {30, 3});
    auto compiled = db.Compile("SELECT k, (SELECT v FROM i WHERE i.k = o.k) FROM o ORDER BY k");
    auto query = db.NewQuery(*compiled);
    // k = 1 has one value, but k = 2 finds both 20 and 21, so the failure belongs to one outer row
    // and still ends the whole execution.
    EXPECT_EQ(ErrorOf([&] { db.Execute(*query); }).substr(0, 5), "1011 ");
    db.Update("i", 21, "k", 5);
    EXPECT_EQ(db.Execute(*query), (TRows{"1|10", "2|20", "3|30"}));
    // The same query runs again after a change in the inner table, so the 30 of the previous
    // execution must not be reused.
    db.Update("i", 30, "v", 31);
    EXPECT_EQ(db.Execute(*query), (TRows{"1|10", "2|20", "3|31"}));
    // A freshly compiled statement has to agree with the reused one.
    EXPECT_EQ(db.Rows("SELECT k, (SELECT v FROM i WHERE i.k = o.k) FROM o ORDER BY k"),
              (TRows{"1|10", "2|20", "3|31"}));
    // A result that shrank keeps the emptied rows' blocks: IN and EXISTS see
    // only the live rows.
    db.Update("i", 21, "k", 2);
    EXPECT_EQ(db.Rows("SELECT k FROM o WHERE 20 IN (SELECT v FROM i WHERE i.k = o.k) ORDER BY k"), (TRows{"2"}));
    // For k = 2 the sub-query holds 20 and 21, for k = 3 only 31. If k = 3 follows k = 2, a second
    // row left over from the larger result would still hold 21 and wrongly let k = 3 through.
    EXPECT_EQ(db.Rows("SELECT k FROM o WHERE 21 IN (SELECT v FROM i WHERE i.k = o.k) ORDER BY k"), (TRows{"2"}));
    EXPECT_EQ(db.Rows("SELECT k FROM o WHERE EXISTS (SELECT v FROM i WHERE i.k = o.k AND v > 15) ORDER BY k"),
              (TRows{"2", "3"}));
    query.reset();
    TORXContextGuard guard(db.evaluator, &db.context);
    db.evaluator.ReleaseTree(compiled->statement.Root());
}

// CONTAINS reads the words of the column's text index: whole words, words
// ending in "*" as prefixes anywhere in the text, every word needed; a
// column without a text index is refused.
TEST(Contains, MatchesTheWordsOfTheColumnsTextIndex) {
    TQueryDatabase db;
    // Only body gets a text index. note holds the same text in every row, so its refusal below can
    // only come from the missing index.
    db.CreateTable("doc", {{"id", dtInteger}, {"body", dtChar, 60}, {"note", dtChar, 60}}, {"id"}, {}, {"body"});
    db.Insert("doc", {1, "The database holds the archive", "The database holds the archive"});
    db.Insert("doc", {2, "A data file and its index", "A data file and its index"});
    db.Insert("doc", {3, "Letters and invoices", "Letters and invoices"});
    db.Insert("doc", {4, {}, {}});
    // 'data' finds row 2 but not "database" in row 1, while 'data*' finds both. Case is ignored.
    // 'database letters' finds nothing because the two words are in different rows. Row 4 has no
    // text and still passes NOT CONTAINS, unlike a NULL under NOT IN.
    const std::vector<std::pair<const char*, TRows>> cases = {
        {"SELECT id FROM doc WHERE body CONTAINS 'data*' ORDER BY id", {"1", "2"}},
        {"SELECT id FROM doc WHERE body CONTAINS 'data' ORDER BY id", {"2"}},
        {"SELECT id FROM doc WHERE body CONTAINS 'DATABASE archive' ORDER BY id", {"1"}},
        {"SELECT id FROM doc WHERE body CONTAINS 'database letters' ORDER BY id", {}},
        {"SELECT id FROM doc WHERE NOT body CONTAINS 'data*' ORDER BY id", {"3", "4"}},
    };
    for (const auto& [sql, rows] : cases) EXPECT_EQ(db.Rows(sql), rows) << sql;
    // A column without a text index is refused when the statement is
    // compiled.
    std::string error;
    // If nothing is thrown, error stays empty and the comparison below fails.
    try {
        db.Rows("SELECT id FROM doc WHERE note CONTAINS 'data*'");
    } catch (const EORXException& e) {
        error = std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
    }
    // The column counts from 1: "SELECT id FROM doc WHERE " is 25 characters, so note starts at
    // 26.
    EXPECT_EQ(error, "700 An error was found in the statement at line 1 and column 26 (Invalid expression \"note\" "
                     "found, CONTAINS or DOES NOT CONTAIN can only be used with a text-indexed column with a "
                     "matching collation)");
}

}  // namespace
}  // namespace halvo::testing
