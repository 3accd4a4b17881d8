// The query manager over the dialect tables emp, dept and gx: the rows of
// every build shape and set operation, caching, the scalar rule and bad
// input.
#include "orxquerymgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

#include "orxconsts.h"
#include "orxcursor.h"
#include "orxdatetime.h"
#include "orxerror.h"
#include "orxlocal_cursor.h"
#include "query_test_database.h"

namespace halvo::testing {
namespace {

// Each test gets a new instance and so a new database, which lets tests insert and update rows in
// emp without changing what the next test finds.
class DialectTables : public ::testing::Test {
protected:
    void SetUp() override { CreateDialectTables(db); }
    TQueryDatabase db;
};

// One statement with its expected rows in order. A row is a single string: its values are joined
// by "|" and a NULL is spelled NULL, so "NULL|1" is a NULL key with a count of 1.
struct TQueryCase {
    const char* Sql;
    TRows Rows;
};

// Lets the test framework print a failing case as its SQL text; without it the parameter would be
// shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const TQueryCase& c) { return out << c.Sql; }

class QueryRows : public ::testing::TestWithParam<TQueryCase> {};

// The parameter fixture has no tables of its own, so each case creates and fills its own database
// before running its one statement.
TEST_P(QueryRows, GiveTheirRows) {
    TQueryDatabase db;
    CreateDialectTables(db);
    // The comparison is of ordered lists, so a statement without ORDER BY also pins the order in
    // which the engine delivers its rows.
    EXPECT_EQ(db.Rows(GetParam().Sql), GetParam().Rows);
    // By the time Rows has returned, the temporary result table must be gone, the right operands
    // of set operations included.
    EXPECT_EQ(db.TemporaryTableCount(), 0);
}

// Set operations group from the right: {1,2} EXCEPT ({1} UNION {1}) leaves 2, where grouping from
// the left would give 1 and 2. Likewise {5,5} UNION ALL ({5,5} UNION {7}) gives 5, 5, 5, 7. AVG
// keeps the integer type of its argument: 650 / 4 gives 162. NULL sorts before the values when
// ascending and after them when descending. ORDER BY name puts capitals first, while ORDER BY 1
// ignores case. RUNSUM adds up groups as they are found, before the sort: A 300, B 600, then NULL
// 650.
INSTANTIATE_TEST_SUITE_P(
    Dialect, QueryRows,
    ::testing::Values(
        TQueryCase{"SELECT id, name FROM emp WHERE id <= 2", {"1|Ann", "2|bob"}},
        TQueryCase{"SELECT COUNT(*), COUNT(salary), SUM(salary), AVG(salary), MIN(salary), MAX(salary) FROM emp",
                   {"5|4|650|162|50|300"}},
        TQueryCase{"SELECT COUNT(*), SUM(salary) FROM emp WHERE 1=0", {"0|NULL"}},
        TQueryCase{"SELECT dept, COUNT(*) FROM emp GROUP BY dept ORDER BY dept", {"NULL|1", "A|2", "B|2"}},
        TQueryCase{"SELECT DISTINCT dept FROM emp ORDER BY dept", {"NULL", "A", "B"}},
        TQueryCase{"SELECT g, COUNT(DISTINCT x) FROM gx GROUP BY g ORDER BY g", {"1|2", "2|1"}},
        TQueryCase{"SELECT COUNT(DISTINCT x), AVG(x) FROM gx", {"2|4"}},
        TQueryCase{"SELECT DISTINCT COUNT(*) FROM emp GROUP BY dept", {"1", "2", "2"}},
        TQueryCase{"SELECT dept, SUM(salary) FROM emp GROUP BY dept HAVING COUNT(*) > 1 ORDER BY dept",
                   {"A|300", "B|300"}},
        TQueryCase{"SELECT g, SUM(x)*2 FROM gx GROUP BY g ORDER BY g", {"1|12", "2|20"}},
        TQueryCase{"SELECT id FROM emp WHERE id<=2 EXCEPT SELECT id FROM emp WHERE id=1 UNION SELECT id FROM emp "
                   "WHERE id=1",
                   {"2"}},
        TQueryCase{"SELECT x FROM gx WHERE g=2 UNION ALL SELECT x FROM gx WHERE g=2 UNION SELECT 7 FROM gx WHERE g=2",
                   {"5", "5", "5", "7"}},
        TQueryCase{"SELECT x FROM gx INTERSECT ALL SELECT x FROM gx WHERE g=2", {"5", "5", "5"}},
        TQueryCase{"SELECT x FROM gx EXCEPT ALL SELECT x FROM gx WHERE g=2", {"1", "5", "NULL"}},
        TQueryCase{"SELECT name FROM emp ORDER BY name", {"Ann", "Cy", "Ed  ", "bob", "dee"}},
        TQueryCase{"SELECT MIN(name), MAX(name) FROM emp", {"Ann|dee"}},
        TQueryCase{"SELECT name FROM emp ORDER BY 1", {"Ann", "bob", "Cy", "dee", "Ed  "}},
        TQueryCase{"SELECT id FROM emp ORDER BY salary DESC", {"4", "2", "1", "5", "3"}},
        TQueryCase{"SELECT e.id, d.dname FROM emp e LEFT OUTER JOIN dept d ON e.dept = d.code ORDER BY e.id",
                   {"1|Alpha", "2|Alpha", "3|NULL", "4|NULL", "5|NULL"}},
        TQueryCase{"SELECT id FROM emp ORDER BY id RANGE 2 TO 3", {"2", "3"}},
        // A group updated twice in a row moves twice in the order index.
        TQueryCase{"SELECT g, COUNT(*) AS n FROM gx GROUP BY g ORDER BY n DESC", {"1|3", "2|2"}},
        // RUNSUM runs over the result rows: over one row it is the sum.
        TQueryCase{"SELECT id, RUNSUM(id) FROM emp GROUP BY id ORDER BY id", {"1|1", "2|3", "3|6", "4|10", "5|15"}},
        TQueryCase{"SELECT RUNSUM(id) FROM emp", {"15"}},
        TQueryCase{"SELECT dept, RUNSUM(salary) FROM emp GROUP BY dept ORDER BY dept", {"NULL|650", "A|300", "B|600"}}));

}  // namespace
}  // namespace halvo::testing

namespace halvo::testing {
namespace {

// Turns the outcome of f into text to compare. An engine error becomes its code, a space and its
// message; another standard exception is marked with "runtime ", so it can't be taken for an
// engine error when a test looks for a prefix such as "1011 ".
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EORXException& e) {
        return std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
    } catch (const std::exception& e) {
        return std::string("runtime ") + e.what();
    }
    // An empty string means that f raised nothing, which the tests of accepted statements compare
    // against.
    return {};
}

// Group 1 has s = a, b and only NULLs in n, so COUNT(n) is 0 while COUNT(*) is 2. Group 2 has s =
// a and NULL, and both LISTs pass over the NULL without leaving a separator for it.
TEST(QueryAggregates, AccumulateByTheirRules) {
    TQueryDatabase db;
    db.CreateTable("t", {{"g", dtInteger}, {"s", dtChar, 10}, {"n", dtInteger}, {"b", dtBigInt}});
    db.Insert("t", {1, "a", {}, 1});
    db.Insert("t", {1, "b", {}, 2});
    db.Insert("t", {2, "a", 7, 3});
    db.Insert("t", {2, {}, {}, 4});
    // LIST(DISTINCT) keeps one of each value per group with ","; LIST with
    // a separator uses it; COUNT of a group of NULLs is 0, COUNT(*) counts
    // them.
    EXPECT_EQ(db.Rows("SELECT g, LIST(DISTINCT s), LIST(s, '; '), COUNT(n), COUNT(*) FROM t GROUP BY g ORDER BY g"),
              (TRows{"1|a,b|a; b|0|2", "2|a|a|1|2"}));
    // Without GROUP BY the whole table is one group: the values a, b, a and NULL reduce to "a,b".
    EXPECT_EQ(db.Rows("SELECT LIST(DISTINCT s) FROM t"), (TRows{"a,b"}));
}

// Each value fits in a BigInt, whose largest value is 9,223,372,036,854,775,807, but the sum of
// 18,000,000,000,000,000,000 does not. The second row must therefore raise an error instead of
// wrapping round to a negative sum.
TEST(QueryAggregates, ASumThatLeavesItsTypeIsAnError) {
    TQueryDatabase db;
    db.CreateTable("t", {{"b", dtBigInt}});
    db.Insert("t", {std::int64_t{9'000'000'000'000'000'000}});
    db.Insert("t", {std::int64_t{9'000'000'000'000'000'000}});
    auto compiled = db.Compile("SELECT SUM(b) FROM t");
    auto query = db.NewQuery(*compiled);
    // The error is caught here so that the state left in the session and in the query manager can
    // be checked afterwards.
    const std::string error = ErrorOf([&] { db.Execute(*query); });
    EXPECT_EQ(error.substr(0, 5), "1011 ") << error;
    // The build's write was ended and the session's context is back.
    EXPECT_EQ(db.evaluator.Context(), nullptr);
    EXPECT_FALSE(query->Executing());
    // Freeing the query manager is what drops the result table of the failed build, so the count
    // is read only after this.
    query.reset();
    EXPECT_EQ(db.TemporaryTableCount(), 0);
}

// STDDEV needs a sum of squares, which is added to the select list as a hidden item. The squares
// outgrow the argument types: 300 squared is 90,000, beyond SmallInt, and 100,000 squared is
// 10,000,000,000, beyond Integer. The test reads the hidden columns directly to see that their
// types are wide enough.
TEST(QueryAggregates, SumsOfSquaresByArgumentType) {
    TQueryDatabase db;
    db.CreateTable("t", {{"si", dtSmallInt}, {"i", dtInteger}, {"d", dtDecimal, 0, 2}});
    db.Insert("t", {300, 100000, "1.5"});
    auto compiled = db.Compile("SELECT STDDEV(si), STDDEV(i), STDDEV(d) FROM t");
    auto query = db.NewQuery(*compiled);
    db.Execute(*query);
    // The hidden sums of squares of the three STDDEVs.
    TORXExprToken* list = compiled->query->Item(queryitem::kSelectList);
    // Only the number of entries matters here: a zero is pushed for each hidden item found, to be
    // counted before the values are read.
    std::vector<double> squares;
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        TORXExprToken* expression = list->Item(i)->Item(0);
        if (expression->Kind == tkFunctionCall && expression->Code == fnSumSquare) squares.push_back(0);
    }
    // Stops the test if the hidden items are not there, since the loop below would then compare
    // the wrong columns or none.
    ASSERT_EQ(squares.size(), 3u);
    // Opens a second look at the result table already built by Execute; the statement is not run
    // again.
    std::unique_ptr<TORXCursor> cursor = query->OpenResultCursor("R", true, false);
    std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
    cursor->First();
    cursor->GetCurrentRow(*row, false);
    std::vector<double> found;
    // Select item i, counted from 0, is stored in column i + 1 of the result, so the same walk
    // over the list that found the hidden items also gives their columns.
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        TORXExprToken* expression = list->Item(i)->Item(0);
        if (expression->Kind == tkFunctionCall && expression->Code == fnSumSquare)
            found.push_back(row->RowValues().GetValue(i + 1)->GetAsFloat());
    }
    // With one row in the table each sum is just one square: 300², 100000² and 1.5² = 2.25. All
    // three are exact in a double, so they can be compared for equality.
    EXPECT_EQ(found, (std::vector<double>{90000.0, 1e10, 2.25}));
}

}  // namespace
}  // namespace halvo::testing

namespace halvo::testing {
namespace {

// Finds the first query token below outer, depth first: the node itself, then its left and right
// branches, then its items. The outer query is passed along so that the search doesn't stop at the
// statement it starts from. Returns null when the tree holds no sub-query.
TORXExprToken* InnerQuery(TORXExprToken* node, const TORXExprToken* outer) {
    if (node == nullptr) return nullptr;
    // The outer query is told apart by its address, not by its kind, because both it and the
    // sub-query are tkQuery tokens.
    if (node->Kind == tkQuery && node != outer) return node;
    for (TORXExprToken* child : {node->Left(), node->Right()})
        if (TORXExprToken* found = InnerQuery(child, outer)) return found;
    // A token can have both branches and a list of items; the select list, for example, is reached
    // only through the items.
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (TORXExprToken* found = InnerQuery(node->Item(i), outer)) return found;
    return nullptr;
}

// The sub-query of the statement run by a query manager of its own.
std::string RunSubquery(TQueryDatabase& db, const std::string& sql) {
    // The compiled statement is declared first and so outlives the query manager, which works on a
    // part of its tree.
    auto compiled = db.Compile(sql);
    TORXExprToken* inner = InnerQuery(compiled->query, compiled->query);
    // A statement without a sub-query gives a text that equals neither an engine error nor the
    // empty string, so such a mistake in a test can't pass.
    if (inner == nullptr) return "no sub-query";
    TCompiledQuery view(nullptr);
    // Declared outside the block below because the manager has to live on after the context guard
    // has ended.
    std::unique_ptr<TORXQueryManager> query;
    {
        // The guard makes this database's context current for the constructor and for Prepare, and
        // ends before db.Execute is called.
        TORXContextGuard guard(db.evaluator, &db.context);
        // The manager is given the inner token still hanging in the full tree, so the predicate
        // above the sub-query stays reachable. Whether more than one row is an error depends on
        // that predicate.
        query = std::make_unique<TORXQueryManager>(db.evaluator, inner);
        query->Prepare();
    }
    return ErrorOf([&] { db.Execute(*query); });
}

// The sub-query with id < 3 returns ids 1 and 2. Under "=", BETWEEN and LIKE that is one row too
// many and gives error 1011 with the statement as the engine writes it out: identifiers quoted,
// ALL and the aliases added. Under IN and EXISTS the same rows are accepted.
TEST_F(DialectTables, AScalarSubqueryOfTwoRowsIsAnErrorUnlessUnderInOrExists) {
    EXPECT_EQ(RunSubquery(db, "SELECT name FROM emp WHERE id = (SELECT id FROM emp WHERE id < 3)"),
              "1011 An error occurred with the query (SELECT ALL \"id\" AS \"id\" FROM \"emp\" WHERE \"id\" < 3) "
              "(A scalar query can only return a single value)");
    // One row under "=" is within the rule, so the error above comes from the number of rows and
    // not from the predicate.
    EXPECT_EQ(RunSubquery(db, "SELECT name FROM emp WHERE id = (SELECT id FROM emp WHERE id = 2)"), "");
    EXPECT_EQ(RunSubquery(db, "SELECT name FROM emp WHERE id IN (SELECT id FROM emp WHERE id < 3)"), "");
    EXPECT_EQ(RunSubquery(db, "SELECT name FROM emp WHERE EXISTS (SELECT id FROM emp WHERE id < 3)"), "");
    // Other predicates take one value from the sub-query.
    const std::string scalar = " (A scalar query can only return a single value)";
    EXPECT_EQ(RunSubquery(db, "SELECT name FROM emp WHERE id BETWEEN (SELECT id FROM emp WHERE id < 3) AND 4"),
              "1011 An error occurred with the query (SELECT ALL \"id\" AS \"id\" FROM \"emp\" WHERE \"id\" < 3)" +
                  scalar);
    EXPECT_EQ(RunSubquery(db, "SELECT id FROM emp WHERE name LIKE (SELECT name FROM emp WHERE id < 3)"),
              "1011 An error occurred with the query (SELECT ALL \"name\" AS \"name\" FROM \"emp\" WHERE \"id\" < 3)" +
                  scalar);
}

// The first execution builds the result and the second returns the kept one, which shows only in
// the built flag because the rows are the same. A row inserted by another session makes the kept
// result stale, so the third execution builds and the fourth keeps again.
TEST_F(DialectTables, AnUnchangedResultIsKeptAndAChangedSourceRebuildsIt) {
    auto compiled = db.Compile("SELECT dept, COUNT(*) FROM emp GROUP BY dept ORDER BY dept");
    auto query = db.NewQuery(*compiled);
    // Execute sets this flag on each run, also back to false, so one variable can serve all four
    // executions.
    bool built = false;
    EXPECT_EQ(db.Execute(*query, &built), (TRows{"NULL|1", "A|2", "B|2"}));
    EXPECT_TRUE(built);
    EXPECT_EQ(db.Execute(*query, &built), (TRows{"NULL|1", "A|2", "B|2"}));
    EXPECT_FALSE(built);
    // Another session's row reaches the result at the next execution.
    TQueryDatabase other(db);
    // Fay goes into department A, so only that group's count changes, from 2 to 3.
    other.Insert("emp", {6, "Fay", "A", 10, {}, {}, {}});
    EXPECT_EQ(db.Execute(*query, &built), (TRows{"NULL|1", "A|3", "B|2"}));
    EXPECT_TRUE(built);
    EXPECT_EQ(db.Execute(*query, &built), (TRows{"NULL|1", "A|3", "B|2"}));
    EXPECT_FALSE(built);
}

// One group updated three times running: each update finds the row as the
// file has it (the order index moves it from 1 to 2 to 3).
TEST(QueryGroups, AGroupUpdatedRowAfterRowKeepsItsOrderKey) {
    TQueryDatabase db;
    db.CreateTable("runs", {{"g", dtInteger}});
    for (int g : {1, 1, 1, 2}) db.Insert("runs", {g});
    // Ordering by n descending reads the rows through the order index. A key left behind by an
    // earlier count of group 1 would put the row in the wrong place or return it twice.
    EXPECT_EQ(db.Rows("SELECT g, COUNT(*) AS n FROM runs GROUP BY g ORDER BY n DESC"), (TRows{"1|3", "2|1"}));
}

// The rows of one run of sql with the given memory for gathering groups.
TRows RowsWithGroupMemory(TQueryDatabase& db, const std::string& sql, std::size_t limit) {
    // The statement is compiled anew for each call, so no result kept by an earlier run with
    // another limit can be returned.
    auto compiled = db.Compile(sql);
    TRows found;
    {
        auto query = db.NewQuery(*compiled);
        // The limit has to be set before Execute, since the groups are gathered while the result
        // is built.
        query->GroupMemoryLimit = limit;
        found = db.Execute(*query);
    }
    // The inner block has ended by now, so the query manager is gone before the tree it worked on
    // is released. Releasing needs the context set, hence the guard.
    TORXContextGuard guard(db.evaluator, &db.context);
    db.evaluator.ReleaseTree(compiled->statement.Root());
    return found;
}

// Groups gathered in memory, partly gathered, or all found through the
// result table's index (a memory limit of 0) give the same rows: keys of
// several number types and several columns, NULL groups, DISTINCT
// aggregates, HAVING, running sums in the order the groups were found, and
// a text key (always through the index).
TEST(QueryGroups, GatheredInMemoryOrThroughTheIndexTheGroupsAreTheSame) {
    // One table serves all the cases and limits; no case writes to it, so the expected rows hold
    // throughout.
    TQueryDatabase db;
    db.CreateTable("gm", {{"id", dtInteger},
                          {"g", dtInteger},
                          {"h", dtSmallInt},
                          {"k", dtBigInt},
                          {"d", dtDecimal, 0, 2},
                          {"s", dtChar, 10},
                          {"x", dtInteger}});
    // The rows are chosen for their keys. "1.50" and "1.5" are the same decimal and must fall into
    // one group, "b" and "B" must stay two groups, and rows 4 and 6 share a NULL in g.
    const std::vector<std::vector<TQueryCell>> rows = {
        {1, 1, 1, 10, "1.50", "a", 5},  {2, 2, 1, 20, "2.25", "b", 7}, {3, 1, 2, 10, "1.50", "a", {}},
        {4, {}, 2, 30, {}, "c", 1},     {5, 2, 1, 20, "2.25", "B", 7}, {6, {}, 1, 10, {}, "a", 2},
        {7, 3, 2, 40, "-1.00", "d", 3}, {8, 1, 1, 10, "1.5", "a", 5}};
    for (const auto& row : rows) db.Insert("gm", row);
    // For g = 1 the rows 1, 3 and 8 have x = 5, NULL and 5: the count is 3, the sum 10, the
    // minimum 5 and the largest id 8. HAVING COUNT(*) > 1 drops g = 3, which has a single row.
    // RUNSUM(x) over k goes 12, then 12 + 14 = 26, then 27 and 30.
    const std::vector<std::pair<std::string, TRows>> cases = {
        {"SELECT g, COUNT(*), SUM(x), MIN(x), MAX(id) FROM gm GROUP BY g ORDER BY g",
         {"NULL|2|3|1|6", "1|3|10|5|8", "2|2|14|7|5", "3|1|3|3|7"}},
        {"SELECT g, h, COUNT(*) FROM gm GROUP BY g, h ORDER BY g, h",
         {"NULL|1|1", "NULL|2|1", "1|1|2", "1|2|1", "2|1|2", "3|2|1"}},
        {"SELECT d, COUNT(*), SUM(k) FROM gm GROUP BY d ORDER BY d", {"NULL|2|40", "-1|1|40", "1.5|3|30", "2.25|2|40"}},
        {"SELECT g, COUNT(DISTINCT x), SUM(k) FROM gm GROUP BY g HAVING COUNT(*) > 1 ORDER BY g",
         {"NULL|2|40", "1|1|30", "2|1|40"}},
        {"SELECT k, RUNSUM(x) FROM gm GROUP BY k ORDER BY k", {"10|12", "20|26", "30|27", "40|30"}},
        {"SELECT h, COUNT(*) AS n FROM gm GROUP BY h ORDER BY n DESC", {"1|5", "2|3"}},
        {"SELECT s, COUNT(*) FROM gm GROUP BY s ORDER BY s", {"B|1", "a|4", "b|1", "c|1", "d|1"}},
    };
    // The first limit is 16,777,216 and holds all groups of these eight rows, 0 sends each row
    // through the index, and 300 runs out on the way, so that groups in memory and groups in the
    // index have to be combined.
    for (const std::size_t limit : {std::size_t{16} << 20, std::size_t{0}, std::size_t{300}}) {
        for (const auto& [sql, expected] : cases) {
            EXPECT_EQ(RowsWithGroupMemory(db, sql, limit), expected) << sql << " (memory " << limit << ")";
        }
    }
    EXPECT_EQ(db.TemporaryTableCount(), 0);
}

// The ids 1 to 5 add up to 15. If that total were carried into the rebuild, the first row would
// show 16 instead of 1; starting from zero, the new sixth row ends at 21.
TEST_F(DialectTables, ARebuildStartsRunningSumsAgain) {
    auto compiled = db.Compile("SELECT id, RUNSUM(id) FROM emp GROUP BY id ORDER BY id");
    auto query = db.NewQuery(*compiled);
    EXPECT_EQ(db.Execute(*query), (TRows{"1|1", "2|3", "3|6", "4|10", "5|15"}));
    // A second session on the same tables, so its insert reaches this query as a change made by
    // someone else.
    TQueryDatabase other(db);
    other.Insert("emp", {6, "Fay", "A", 10, {}, {}, {}});
    bool built = false;
    EXPECT_EQ(db.Execute(*query, &built), (TRows{"1|1", "2|3", "3|6", "4|10", "5|15", "6|21"}));
    EXPECT_TRUE(built);
}

// A result that depends on a parameter, the clock, a random number or a new GUID can't be kept,
// because the source tables don't show that it is out of date.
TEST_F(DialectTables, ParametersAndVolatileFunctionsBuildEveryTime) {
    for (const char* sql : {"SELECT id FROM emp WHERE id > ?", "SELECT CURRENT_TIMESTAMP FROM dept",
                            "SELECT id FROM emp WHERE RAND() < 2", "SELECT CURRENT_GUID FROM dept"}) {
        auto compiled = db.Compile(sql);
        auto query = db.NewQuery(*compiled);
        EXPECT_TRUE(query->ReexecuteWhenOpened()) << sql;
        bool built = false;
        db.Execute(*query, &built);
        // The flag now holds the outcome of this second run. No table has changed since the first,
        // so a kept result would have set it to false.
        db.Execute(*query, &built);
        EXPECT_TRUE(built) << sql;
    }
    auto plain = db.Compile("SELECT id FROM emp");
    auto query = db.NewQuery(*plain);
    // The opposite case: a statement that reads nothing but its table must carry none of the three
    // marks, or its result would never be reused.
    EXPECT_FALSE(query->ReexecuteWhenOpened() || query->ReexecuteAlways() || query->ReexecuteFirstOnly());
}

// The test replaces the wall clock, so the two times are known exactly: 12:00 for the first
// execution and 12:01 for the second.
TEST_F(DialectTables, TheClockMovedBetweenTwoExecutionsGivesTwoValues) {
    TORXTimestampFields now{2026, 3, 1, 12, 0, 0, 0};
    // The function holds a reference to now, so changing the variable later moves the clock
    // without installing another function.
    SetWallClock([&](bool) { return now; });
    // The clock is shared by the whole process. The destructor puts the normal one back even when
    // an ASSERT leaves the test early; otherwise later tests would run at this fixed time.
    struct TRestoreClock {
        ~TRestoreClock() { SetWallClock(nullptr); }
    } restore;
    auto compiled = db.Compile("SELECT CURRENT_TIMESTAMP FROM dept");
    auto query = db.NewQuery(*compiled);
    const TRows first = db.Execute(*query);
    now.Minute = 1;
    const TRows second = db.Execute(*query);
    // The table dept has two rows; the size is checked first because the lines below index into
    // both results.
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[0], first[1]);
    EXPECT_NE(first[0], second[0]);
    EXPECT_NE(first[0].find("12:00"), std::string::npos) << first[0];
    EXPECT_NE(second[0].find("12:01"), std::string::npos) << second[0];
}

// SELECT INTO writes to its targets instead of returning rows. With several rows in the result
// only the first counts, here id 5 because of the descending order. With no row at all the targets
// are set to NULL, so they don't keep older values.
TEST_F(DialectTables, SelectIntoCopiesTheFirstRowIntoItsTargets) {
    for (const auto& [sql, expected] :
         std::vector<std::pair<std::string, std::string>>{{"SELECT name, salary INTO ?, ? FROM emp WHERE id = 2", "bob|200"},
                                                          {"SELECT name, salary INTO ?, ? FROM emp ORDER BY id DESC", "Ed  |50"},
                                                          {"SELECT name, salary INTO ?, ? FROM emp WHERE id > 9", "NULL|NULL"}}) {
        auto compiled = db.Compile(sql);
        auto query = db.NewQuery(*compiled);
        // This test calls the query manager directly to see the cursor it hands back, so it has to
        // set the context itself. The guard also covers reading the targets below.
        TORXContextGuard guard(db.evaluator, &db.context);
        std::unique_ptr<TORXCursor> cursor;
        bool built = false;
        // Success is reported by the return value alone: the cursor stays null for a SELECT INTO,
        // and that must not be read as a failure.
        EXPECT_TRUE(query->Execute(true, "Q", true, false, cursor, built, false)) << sql;
        EXPECT_EQ(cursor, nullptr) << sql;
        TORXExprToken* into = compiled->query->Item(queryitem::kInto);
        ASSERT_NE(into, nullptr);
        // The targets are joined in the same "a|b" form as the result rows. The name keeps its
        // trailing spaces, as in "Ed  |50".
        std::string got;
        for (std::int32_t i = 0; i < into->Count(); ++i) {
            const TORXValue& v = *into->Item(i)->Value;
            got += (i > 0 ? "|" : "") + (v.IsNull() ? std::string("NULL") : v.GetAsString());
        }
        EXPECT_EQ(got, expected) << sql;
    }
}

// The caller can supply the table that receives the result. With fill true the rows are written
// into it; with false the execution succeeds but the table stays empty, as when only its shape is
// wanted.
TEST_F(DialectTables, APredefinedTableIsFilledOnlyWhenAskedAndKept) {
    for (const bool fill : {true, false}) {
        const std::string name = fill ? "copied" : "shaped";
        db.CreateTable(name, {{"id", dtInteger}, {"name", dtChar, 20}});
        auto compiled = db.Compile("SELECT id, name FROM emp WHERE id <= 2");
        {
            auto query = db.NewQuery(*compiled);
            // The table still belongs to the caller; the query manager is given just a pointer to
            // it.
            query->SetPredefinedTable(&db.Manager(name).BaseTable(), fill);
            EXPECT_EQ(db.Execute(*query), fill ? (TRows{"1|Ann", "2|bob"}) : TRows{}) << name;
            EXPECT_EQ(query->ResultTable(), &db.Manager(name).BaseTable());
        }
        // The query manager has been destroyed at this point. Reading the table by name shows that
        // a supplied table is not dropped with it, unlike a temporary one.
        EXPECT_EQ(db.Rows("SELECT id, name FROM " + name + " ORDER BY id"),
                  fill ? (TRows{"1|Ann", "2|bob"}) : TRows{})
            << name;
        EXPECT_EQ(db.TemporaryTableCount(), 0);
    }
}

// A live cursor on emp with the query's columns: the plain columns are the
// table's, the others added and computed for each row read.
TEST_F(DialectTables, AOneTableQueryGivesALiveCursorWithAddedColumns) {
    auto compiled = db.Compile("SELECT id, name, salary * 2 AS twice, UPPER(name) FROM emp WHERE id <= 3");
    auto query = db.NewQuery(*compiled);
    // Allowing a live cursor is only a permission and has to be given before Execute; whether the
    // result really is live is asked with Sensitive() afterwards.
    query->SensitiveAllowed = true;
    TORXContextGuard guard(db.evaluator, &db.context);
    std::unique_ptr<TORXCursor> cursor;
    bool built = false;
    ASSERT_TRUE(query->Execute(true, "Q", true, true, cursor, built, false));
    EXPECT_TRUE(query->Sensitive());
    // A live cursor reads emp itself, so there is neither a result table nor a temporary one.
    EXPECT_EQ(query->ResultTable(), nullptr);
    EXPECT_EQ(db.TemporaryTableCount(), 0);
    ASSERT_NE(cursor, nullptr);
    TORXColumns& columns = cursor->Columns();
    // Guards the index Count() - 2 below.
    ASSERT_GE(columns.Count(), 2);
    EXPECT_EQ(columns.Column(columns.Count() - 2)->Name(), "__Column-1");
    EXPECT_EQ(columns.Column(columns.Count() - 1)->Name(), "__Column-2");
    // There are two column lists. Columns() is the table's own list with the computed columns
    // added at its end, while CursorColumns() holds just the four selected ones in select order,
    // so "twice" is at index 2.
    ASSERT_EQ(cursor->CursorColumns().Count(), 4);
    EXPECT_EQ(cursor->CursorColumns().GetColumn(2)->Name(), "twice");
    // Cy has no salary, and NULL * 2 stays NULL.
    EXPECT_EQ(ReadRows(*cursor), (TRows{"1|Ann|200|ANN", "2|bob|400|BOB", "3|Cy|NULL|CY"}));
    EXPECT_EQ(cursor->GetRowCount(), 3);
    // Computed columns are re-read at every refresh.
    EXPECT_TRUE(static_cast<TORXLocalCursor&>(*cursor).NeedsRefresh());

    // Another session's rows and changes show after a refresh, without a
    // new execution.
    TQueryDatabase other(db);
    other.Insert("emp", {0, "Zed", "C", 7, {}, {}, {}});
    // Row 2 gets a salary of 1000, so its computed column must change from 400 to 2000. The new
    // row with id 0 passes id <= 3 and comes first by its key.
    other.Update("emp", 2, "salary", 1000);
    cursor->Refresh();
    EXPECT_EQ(ReadRows(*cursor), (TRows{"0|Zed|14|ZED", "1|Ann|200|ANN", "2|bob|2000|BOB", "3|Cy|NULL|CY"}));

    // The query runs again over the live table: nothing to rebuild.
    std::unique_ptr<TORXCursor> second;
    ASSERT_TRUE(query->Execute(true, "Q2", true, true, second, built, false));
    EXPECT_EQ(ReadRows(*second), (TRows{"0|Zed|14|ZED", "1|Ann|200|ANN", "2|bob|2000|BOB", "3|Cy|NULL|CY"}));
}

// A live query keeps its source table open between executions, for as long as the query manager
// exists. The open count shows that this one hold is taken on execution and given back when the
// manager is freed.
TEST_F(DialectTables, ASensitiveQueryReleasesItsTableWhenFreed) {
    TORXTableManager& emp = db.Manager("emp");
    auto compiled = db.Compile("SELECT id, name FROM emp WHERE id > 3");
    auto query = db.NewQuery(*compiled);
    query->SensitiveAllowed = true;
    // Read after the query is made and before it runs, so the difference seen later comes from the
    // execution alone.
    const std::int32_t before = emp.OpenCount();
    EXPECT_EQ(db.Execute(*query), (TRows{"4|dee", "5|Ed  "}));
    EXPECT_TRUE(query->Sensitive());
    EXPECT_EQ(emp.OpenCount(), before + 1);
    {
        TORXContextGuard guard(db.evaluator, &db.context);
        std::unique_ptr<TORXCursor> cursor;
        bool built = false;
        // The cursor from this call ends with the block, so only the query manager's own hold on
        // the table is left when it is reset.
        query->Execute(true, "Q", true, false, cursor, built, false);
        // Only plain columns: nothing to recompute while the table is unchanged.
        EXPECT_FALSE(static_cast<TORXLocalCursor&>(*cursor).NeedsRefresh());
    }
    query.reset();
    EXPECT_EQ(emp.OpenCount(), before);
}

// Grouping, an order by name, a join and a correlated sub-query each rule out a live cursor.
// Although one is allowed, the statement must silently fall back to a built result with the right
// rows, without an error.
TEST_F(DialectTables, QueriesThatCannotBeLiveAreBuiltAsBefore) {
    for (const auto& [sql, rows] : std::vector<std::pair<std::string, TRows>>{
             {"SELECT dept, COUNT(*) FROM emp GROUP BY dept ORDER BY dept", {"NULL|1", "A|2", "B|2"}},
             {"SELECT name FROM emp ORDER BY name", {"Ann", "Cy", "Ed  ", "bob", "dee"}},
             {"SELECT e.id FROM emp e INNER JOIN dept d ON e.dept = d.code ORDER BY e.id", {"1", "2"}},
             // A correlated sub-query runs for each row of a built result; a
             // live cursor's filter would run it once.
             {"SELECT e.id FROM emp e WHERE EXISTS (SELECT d.code FROM dept d WHERE d.code = e.dept)", {"1", "2"}},
             {"SELECT e.id FROM emp e WHERE NOT EXISTS (SELECT d.code FROM dept d WHERE d.code = e.dept)",
              {"3", "4", "5"}},
             {"SELECT e.id FROM emp e WHERE e.dept IN (SELECT d.code FROM dept d WHERE d.code = e.dept)", {"1", "2"}},
             {"SELECT e.id FROM emp e WHERE (SELECT d.dname FROM dept d WHERE d.code = e.dept) = 'Alpha'",
              {"1", "2"}}}) {
        auto compiled = db.Compile(sql);
        auto query = db.NewQuery(*compiled);
        query->SensitiveAllowed = true;
        EXPECT_EQ(db.Execute(*query), rows) << sql;
        // Equal rows are not enough: a live cursor that happened to return them would pass the
        // line above, so the kind of result is checked too.
        EXPECT_FALSE(query->Sensitive()) << sql;
    }
}

// The order by id is served by the table's index, which keeps the cursor live. For id 2 the
// divisor is 0, and a live cursor shows NULL for that item instead of failing. For id 5 the result
// is 10 / 3 = 3.33333333333333, so the division is not cut to an integer.
TEST_F(DialectTables, ASensitiveQueryOrdersByTheMatchingIndexAndFailsItemsAsNull) {
    auto compiled = db.Compile("SELECT id, 10 / (id - 2) FROM emp ORDER BY id");
    auto query = db.NewQuery(*compiled);
    query->SensitiveAllowed = true;
    EXPECT_EQ(db.Execute(*query), (TRows{"1|-10", "2|NULL", "3|10", "4|5", "5|3.33333333333333"}));
    EXPECT_TRUE(query->Sensitive());
    // The same items built into a result table give the same values.
    EXPECT_EQ(db.Rows("SELECT id, 10 / (id - 2) FROM emp WHERE id <> 2 ORDER BY id"),
              (TRows{"1|-10", "3|10", "4|5", "5|3.33333333333333"}));
}

// A WHERE condition is tested as soon as the sources it reads are
// positioned: the joined rows made (the rows visited) are those that pass it,
// however many rows the sources after them have; a condition on a source an
// outer join may leave without a row is tested on the complete rows, where
// the NULL row is seen.
TEST(QueryConditions, AWhereConditionIsTestedOnTheLastSourceItReads) {
    TQueryDatabase db;
    db.CreateTable("a", {{"k", dtInteger}, {"v", dtInteger}});
    db.CreateTable("b", {{"k", dtInteger}, {"w", dtInteger}});
    db.CreateTable("c", {{"k", dtInteger}});
    db.CreateTable("g", {{"v", dtInteger}});
    // Here a.v is ten times a.k, as b.w is of b.k, so the values 20, 30 and 50 in g pick out the
    // keys 2, 3 and 5.
    for (int k = 1; k <= 20; ++k) db.Insert("a", {k, k * 10});
    for (int k = 1; k <= 5; ++k) db.Insert("b", {k, k * 10});
    for (int k = 1; k <= 3; ++k) db.Insert("c", {k});
    for (int v : {20, 30, 50}) db.Insert("g", {v});
    // First case: keys 2, 3 and 5 of a pass, and 3 * 5 * 3 = 45 rows are made, not 20 * 5 * 3 =
    // 300. Second: a.k + b.k must be 2, 3 or 5, which 1 + 2 + 4 = 7 pairs satisfy. Third: only b.w
    // = 30 has exactly one smaller value in g, which leaves one pair times 3 rows of c. Fourth:
    // all 20 outer rows are made first and the 3 with matching values are then dropped, leaving
    // 17.
    for (const auto& [sql, rows, visited] : std::vector<std::tuple<std::string, std::size_t, std::int32_t>>{
             {"SELECT a.k, b.k, c.k FROM a, b, c WHERE EXISTS (SELECT g.v FROM g WHERE g.v = a.v)", 45, 45},
             {"SELECT a.k, b.k, c.k FROM a, b, c WHERE EXISTS (SELECT g.v FROM g WHERE g.v = a.v + b.w) AND c.k = 1",
              7, 7},
             {"SELECT a.k, c.k FROM a INNER JOIN b ON b.k = a.k, c WHERE (SELECT COUNT(*) FROM g WHERE g.v < b.w) = 1",
              3, 3},
             {"SELECT a.k, b.k FROM a LEFT OUTER JOIN b ON b.k = a.k WHERE NOT EXISTS (SELECT g.v FROM g WHERE g.v = "
              "b.w)",
              17, 20}}) {
        // The counts must hold both for the order the optimizer picks and for the declared one.
        for (const char* suffix : {"", " NOJOINOPTIMIZE"}) {
            auto compiled = db.Compile(sql + suffix);
            auto query = db.NewQuery(*compiled);
            EXPECT_EQ(db.Execute(*query).size(), rows) << sql << suffix;
            EXPECT_EQ(query->RowsVisited(), visited) << sql << suffix;
        }
    }
}

// When only the end of a RANGE grows, the rows already built are still right. The second execution
// must add rows 11 to 20 to the ten it kept rather than read the table from the start.
TEST(QueryRange, ALargerRangeContinuesTheKeptScan) {
    TQueryDatabase db;
    db.CreateTable("t", {{"k", dtInteger}});
    for (int k = 1; k <= 30; ++k) db.Insert("t", {k});
    auto compiled = db.Compile("SELECT k FROM t RANGE 1 TO 10");
    auto query = db.NewQuery(*compiled);
    // Set before the first execution, because the plan text of that run is needed for the
    // comparison at the end.
    query->PlanRequested = true;
    bool built = false;
    TRows rows = db.Execute(*query, &built);
    EXPECT_EQ(rows.size(), 10u);
    // The scan stops as soon as the range is full and leaves the other 20 rows of the table
    // unread.
    EXPECT_EQ(query->RowsVisited(), 10);
    // Copied now, since the next execution replaces the text that GetPlanText returns.
    const std::string firstPlan = query->GetPlanText();
    // The end of the range becomes 20: the scan goes on from row 11.
    TORXExprToken* range = nullptr;
    // The options follow the fixed items of a query and some places may be empty, so each is
    // checked for null before its code is read.
    for (std::int32_t i = queryitem::kOptions; i < compiled->query->Count(); ++i)
        if (compiled->query->Item(i) != nullptr && compiled->query->Item(i)->Code == clRange)
            range = compiled->query->Item(i);
    ASSERT_NE(range, nullptr);
    // Changes the end of the range in the compiled tree itself. The same query manager then runs
    // with the new value, without a new compile.
    range->Item(1)->Value->SetAsInteger(20);
    rows = db.Execute(*query, &built);
    EXPECT_TRUE(built);
    // Counts this execution only: ten rows read to go from 10 to 20. A scan from the start would
    // have visited 20.
    EXPECT_EQ(query->RowsVisited(), 10);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows[10], "11");
    EXPECT_EQ(rows[19], "20");
    const std::string plan = query->GetPlanText();
    const std::string header = std::string(80, '=') +
                               "\r\nCached Execution Plan:  The query result set was cached from the last execution\r\n"
                               "and this is a copy of the execution plan from the last actual execution of the\r\n"
                               "query.  This is due to the fact that the source tables referenced by the query\r\n"
                               "had not changed since the last execution.\r\n" +
                               std::string(80, '=') + "\r\n\r\n";
    // The continued run counts as built, yet its plan opens with the cached-plan notice, followed
    // by the first plan word for word.
    EXPECT_EQ(plan.substr(0, header.size()), header);
    // The old plan follows as it stood, in place of the last empty line.
    EXPECT_EQ(plan.substr(header.size(), firstPlan.size()), firstPlan);
}

// The counterpart of the larger range: here the end is removed. Since -1 is smaller than 10, a
// plain comparison of the two ends would wrongly take the ten kept rows as sufficient.
TEST(QueryRange, ARangeWithoutEndAfterAnEndedOneScansOnToTheEnd) {
    TQueryDatabase db;
    db.CreateTable("t", {{"k", dtInteger}});
    for (int k = 1; k <= 30; ++k) db.Insert("t", {k});
    auto compiled = db.Compile("SELECT k FROM t RANGE 1 TO 10");
    auto query = db.NewQuery(*compiled);
    EXPECT_EQ(db.Execute(*query).size(), 10u);
    TORXExprToken* range = nullptr;
    for (std::int32_t i = queryitem::kOptions; i < compiled->query->Count(); ++i)
        if (compiled->query->Item(i) != nullptr && compiled->query->Item(i)->Code == clRange)
            range = compiled->query->Item(i);
    ASSERT_NE(range, nullptr);
    // An end of -1 is none: the kept ten rows are not enough.
    range->Item(1)->Value->SetAsInteger(-1);
    bool built = false;
    const TRows rows = db.Execute(*query, &built);
    EXPECT_TRUE(built);
    // The first ten rows are kept and the remaining 20 of 30 are read.
    EXPECT_EQ(query->RowsVisited(), 20);
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows[29], "30");
    // All rows are there now: a third execution keeps them.
    EXPECT_EQ(db.Execute(*query, &built).size(), 30u);
    EXPECT_FALSE(built);
}

}  // namespace
}  // namespace halvo::testing

namespace halvo::testing {
namespace {

// The lines every top-level query's plan starts with.
const std::string kPlanHeader = std::string(80, '=') +
                                "\r\n"
                                "SQL Query (Executed by HalvoDB 2.05 Build 7)\r\n"
                                "\r\n"
                                "Note: The SQL  shown here is generated by HalvoDB and may not be exactly the\r\n"
                                "same as the SQL that was originally entered.  However, none of the differences\r\n"
                                "alter the execution results in any way.\r\n" +
                                std::string(80, '=') + "\r\n\r\n";

// The big table of 1,000 rows and the small one of 10, joined on their keys.
class PlanTables : public ::testing::Test {
protected:
    // The keys of small are 7, 14 and so on up to 70. All of them occur in big, so the join has
    // ten rows, and big.v is twice its key.
    void SetUp() override {
        db.CreateTable("big", {{"k", dtInteger}, {"v", dtInteger}}, {"k"});
        db.CreateTable("small", {{"k", dtInteger}}, {"k"});
        for (int k = 1; k <= 1000; ++k) db.Insert("big", {k, k * 2});
        for (int k = 1; k <= 10; ++k) db.Insert("small", {k * 7});
    }
    // The plan of one execution whose clock moves 8 ms between readings.
    std::string Plan(const std::string& sql, bool sensitive = false) {
        // A new compile and a new query manager for each plan, so the text is never that of a kept
        // result.
        auto compiled = db.Compile(sql);
        auto query = db.NewQuery(*compiled);
        query->PlanRequested = true;
        query->SensitiveAllowed = sensitive;
        // A fixed step per reading makes the run time in the plan predictable: start and end lie
        // one reading apart, which prints as 0.008 secs.
        std::int64_t now = 0;
        query->SetClock([&] { return now += 8; });
        db.Execute(*query);
        return query->GetPlanText();
    }
    // The plan up to its I/O statistics.
    std::string Body(const std::string& sql) {
        // Cuts off the buffer statistics and the run time, so that tests of the optimizer don't
        // depend on them. If the heading is missing, find returns npos and the whole plan is kept.
        const std::string plan = Plan(sql);
        return plan.substr(0, plan.find("Result set I/O statistics"));
    }
    TQueryDatabase db;
};

// The full text is compared, line breaks included, so a change in the wording or in the buffer
// counts shows up here. Of the keys 7 to 70 six exceed 30, namely 35, 42, 49, 56, 63 and 70: hence
// 6 keys, 6 rows visited and 6 rows returned.
TEST_F(PlanTables, AOneTableQueryWithAFilter) {
    EXPECT_EQ(Plan("SELECT k FROM small WHERE k > 30"),
        kPlanHeader +
        "SELECT ALL\r\n"
        "\"k\" AS \"k\"\r\n"
        "FROM \"small\"\r\n"
        "WHERE \"k\" > 30\r\n"
        "\r\n"
        "Source Tables\r\n"
        "-------------\r\n"
        "\r\n"
        "small: 10 rows\r\n"
        "\r\n"
        "Result Set\r\n"
        "----------\r\n"
        "\r\n"
        "The result set was insensitive and read-only\r\n"
        "The result set consisted of zero or more rows\r\n"
        "\r\n"
        "Filtering\r\n"
        "---------\r\n"
        "\r\n"
        "The following filter condition was applied to the small table:\r\n"
        "\r\n"
        "\"k\" > 30\r\n"
        "\r\n"
        "Index scan (small.small_PK): 6 keys, 4096 bytes estimated cost\r\n"
        "\r\n"
        "\r\n"
        "Result set I/O statistics\r\n"
        "-------------------------\r\n"
        "\r\n"
        "Total rows visited: 6\r\n"
        "\r\n"
        "Row buffer manager\r\n"
        "\r\n"
        "Max buffer size: 1048572 Buffer size: 162\r\n"
        "\r\n"
        "Hits: 6   Misses: 0   Hit ratio: 1\r\n"
        "\r\n"
        "Reads: 0   Bytes read: 0\r\n"
        "\r\n"
        "Writes: 1   Bytes written: 162\r\n"
        "\r\n"
        "Index Page buffer manager\r\n"
        "\r\n"
        "Max buffer size: 2097152 Buffer size: 8192\r\n"
        "\r\n"
        "Hits: 12   Misses: 0   Hit ratio: 1\r\n"
        "\r\n"
        "Reads: 0   Bytes read: 0\r\n"
        "\r\n"
        "Writes: 1   Bytes written: 8192\r\n"
        "\r\n"
        "================================================================================\r\n"
        "6 row(s) returned in 0.008 secs\r\n"
        "================================================================================\r\n"
        "");
}

// The statement names big first. With small as the driver, ten rows are read and each is looked up
// in big's primary index, instead of a thousand lookups the other way round. The plan shows the
// declared order first and then the new one.
TEST_F(PlanTables, TheSmallTableBecomesTheDriver) {
    EXPECT_EQ(Body("SELECT s.k, b.v FROM big b INNER JOIN small s ON b.k = s.k"),
        kPlanHeader +
        "SELECT ALL\r\n"
        "\"s\".\"k\" AS \"k\",\r\n"
        "\"b\".\"v\" AS \"v\"\r\n"
        "FROM \"big\" AS \"b\" INNER JOIN \"small\" AS \"s\" ON \"b\".\"k\" = \"s\".\"k\"\r\n"
        "\r\n"
        "Source Tables\r\n"
        "-------------\r\n"
        "\r\n"
        "big (b): 1000 rows\r\n"
        "small (s): 10 rows\r\n"
        "\r\n"
        "Result Set\r\n"
        "----------\r\n"
        "\r\n"
        "The result set was insensitive and read-only\r\n"
        "The result set consisted of zero or more rows\r\n"
        "\r\n"
        "Joins\r\n"
        "-----\r\n"
        "\r\n"
        "The driver table was the big (b) table\r\n"
        "\r\n"
        "The big (b) table was joined to the small (s) table with the inner join\r\n"
        "expression:\r\n"
        "\r\n"
        "\"b\".\"k\" = \"s\".\"k\"\r\n"
        "\r\n"
        "The optimizer attempted to re-order the joins to a more optimal order\r\n"
        "\r\n"
        "The optimizer successfully re-ordered the joins into this more optimal order:\r\n"
        "\r\n"
        "The driver table was the small (s) table\r\n"
        "\r\n"
        "The small (s) table was joined to the big (b) table with the inner join\r\n"
        "expression:\r\n"
        "\r\n"
        "\"b\".\"k\" = \"s\".\"k\"\r\n"
        "\r\n"
        "The following join condition was applied to the big (b) table:\r\n"
        "\r\n"
        "\"b\".\"k\" = \"s\".\"k\"\r\n"
        "\r\n"
        "Index scan (big.big_PK)\r\n"
        "\r\n"
        "\r\n"
        "");
}

// The same join with the optimizer held back: big stays the driver, so the condition moves to
// small and is turned round, with "s"."k" on the left, to be answered by small's index.
TEST_F(PlanTables, NoJoinOptimizeKeepsTheDeclaredOrder) {
    EXPECT_EQ(Body("SELECT s.k, b.v FROM big b INNER JOIN small s ON b.k = s.k NOJOINOPTIMIZE"),
        kPlanHeader +
        "SELECT ALL\r\n"
        "\"s\".\"k\" AS \"k\",\r\n"
        "\"b\".\"v\" AS \"v\"\r\n"
        "FROM \"big\" AS \"b\" INNER JOIN \"small\" AS \"s\" ON \"b\".\"k\" = \"s\".\"k\"\r\n"
        "\r\n"
        "\r\n"
        "NOJOINOPTIMIZE\r\n"
        "\r\n"
        "Source Tables\r\n"
        "-------------\r\n"
        "\r\n"
        "big (b): 1000 rows\r\n"
        "small (s): 10 rows\r\n"
        "\r\n"
        "Result Set\r\n"
        "----------\r\n"
        "\r\n"
        "The result set was insensitive and read-only\r\n"
        "The result set consisted of zero or more rows\r\n"
        "\r\n"
        "Joins\r\n"
        "-----\r\n"
        "\r\n"
        "The driver table was the big (b) table\r\n"
        "\r\n"
        "The big (b) table was joined to the small (s) table with the inner join\r\n"
        "expression:\r\n"
        "\r\n"
        "\"b\".\"k\" = \"s\".\"k\"\r\n"
        "\r\n"
        "The NOJOINOPTIMIZE clause was used and the optimizer left the joins in their\r\n"
        "declared order\r\n"
        "\r\n"
        "The following join condition was applied to the small (s) table:\r\n"
        "\r\n"
        "\"s\".\"k\" = \"b\".\"k\"\r\n"
        "\r\n"
        "Index scan (small.small_PK)\r\n"
        "\r\n"
        "\r\n"
        "");
}

// Only a result table has I/O statistics, so a live result's plan goes straight from the filter to
// the row count. It also names the index that orders the rows. Keys 1, 2 and 3 satisfy k < 4.
TEST_F(PlanTables, ASensitiveQuery) {
    EXPECT_EQ(Plan("SELECT k, v * 2 FROM big WHERE k < 4", true),
        kPlanHeader +
        "SELECT ALL\r\n"
        "\"k\" AS \"k\",\r\n"
        "\"v\" * 2 AS \"Expression\"\r\n"
        "FROM \"big\"\r\n"
        "WHERE \"k\" < 4\r\n"
        "\r\n"
        "Source Tables\r\n"
        "-------------\r\n"
        "\r\n"
        "big: 1000 rows\r\n"
        "\r\n"
        "Result Set\r\n"
        "----------\r\n"
        "\r\n"
        "The result set was sensitive\r\n"
        "The result set consisted of zero or more rows\r\n"
        "The result set was ordered using the index big_PK\r\n"
        "\r\n"
        "Filtering\r\n"
        "---------\r\n"
        "\r\n"
        "The following filter condition was applied to the big table:\r\n"
        "\r\n"
        "\"k\" < 4\r\n"
        "\r\n"
        "Index scan (big.big_PK): 3 keys, 4096 bytes estimated cost\r\n"
        "\r\n"
        "================================================================================\r\n"
        "3 row(s) returned in 0.008 secs\r\n"
        "================================================================================\r\n");
}

// Without GROUP BY an aggregate query gives exactly one row, and the plan must say so instead of
// "zero or more".
TEST_F(PlanTables, AnAggregateOnlyQueryHasOneRow) {
    EXPECT_EQ(Body("SELECT COUNT(*), MAX(v) FROM big"),
        kPlanHeader +
        "SELECT ALL\r\n"
        "COUNT(*) AS \"COUNT of ALL\",\r\n"
        "MAX(\"v\") AS \"MAX of v\"\r\n"
        "FROM \"big\"\r\n"
        "\r\n"
        "Source Tables\r\n"
        "-------------\r\n"
        "\r\n"
        "big: 1000 rows\r\n"
        "\r\n"
        "Result Set\r\n"
        "----------\r\n"
        "\r\n"
        "The result set was insensitive and read-only\r\n"
        "The result set consisted of one row\r\n"
        "\r\n"
        "\r\n"
        "");
}

// The right operand has its own plan, set between two lines of dashes after the left one's. The
// final count is that of the merged result: 7 and 14 from small plus 1 and 2 from big make 4 rows.
TEST_F(PlanTables, AUnionMergesTheRightOperandsPlan) {
    const std::string plan = Plan("SELECT k FROM small WHERE k < 15 UNION SELECT k FROM big WHERE k < 3");
    const std::string merged =
        "--------------------------------------------------------------------------------\r\n"
        "Merged Query Plan\r\n"
        "--------------------------------------------------------------------------------\r\n"
        "\r\n"
        "UNION\r\n"
        "SELECT ALL\r\n"
        "\"k\" AS \"k\"\r\n"
        "FROM \"big\"\r\n"
        "WHERE \"k\" < 3\r\n"
        "\r\n"
        "Source Tables\r\n"
        "-------------\r\n"
        "\r\n"
        "big: 1000 rows\r\n"
        "\r\n"
        "Result Set\r\n"
        "----------\r\n"
        "\r\n"
        "The result set was insensitive and read-only\r\n"
        "The result set consisted of zero or more rows\r\n"
        "\r\n"
        "Filtering\r\n"
        "---------\r\n"
        "\r\n"
        "The following filter condition was applied to the big table:\r\n"
        "\r\n"
        "\"k\" < 3\r\n"
        "\r\n"
        "Index scan (big.big_PK): 2 keys, 4096 bytes estimated cost\r\n"
        "\r\n"
        "--------------------------------------------------------------------------------\r\n"
        "================================================================================\r\n"
        "4 row(s) returned in 0.008 secs\r\n"
        "================================================================================\r\n"
        "";
    // Both sizes are unsigned, so without this check a plan shorter than the expected text would
    // make the subtraction below wrap round.
    ASSERT_GE(plan.size(), merged.size());
    // The merged part closes the plan, so comparing the tail is enough and leaves the left
    // operand's statistics out.
    EXPECT_EQ(plan.substr(plan.size() - merged.size()), merged);
}

}  // namespace
}  // namespace halvo::testing

namespace halvo::testing {
namespace {

// Although small has far fewer rows, it can't drive the join: starting from it would lose the rows
// of big that have no match. The optimizer must report the declared order as the best one.
TEST_F(PlanTables, ALeftOuterJoinTargetNeverDrives) {
    const std::string plan = Body("SELECT b.k, s.k FROM big b LEFT OUTER JOIN small s ON b.k = s.k");
    EXPECT_NE(plan.find("The joins were already in the most optimal order"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("successfully re-ordered"), std::string::npos);
    // One table: no Joins section; no condition: no Filtering section.
    const std::string single = Body("SELECT k FROM small");
    EXPECT_EQ(single.find("Joins"), std::string::npos);
    EXPECT_EQ(single.find("Filtering"), std::string::npos);
}

// MIN and MAX without a condition take one row from an end of the index, and COUNT(*) reads none.
// With WHERE v > 10 the shortcut is gone: v is twice k, so keys 6 to 1000 pass and 995 rows are
// visited.
TEST_F(PlanTables, AnIndexServesMinMaxAndCountWithoutConditions) {
    db.Insert("big", {0, {}});  // a NULL key value is passed over
    for (const auto& [sql, rows, visited] :
         std::vector<std::tuple<std::string, TRows, std::int32_t>>{{"SELECT MIN(k) FROM big", {"0"}, 1},
                                                                    {"SELECT MAX(k) FROM big", {"1000"}, 1},
                                                                    {"SELECT COUNT(*) FROM big", {"1001"}, 0},
                                                                    {"SELECT MIN(k) FROM big WHERE v > 10", {"6"}, 995}}) {
        auto compiled = db.Compile(sql);
        auto query = db.NewQuery(*compiled);
        EXPECT_EQ(db.Execute(*query), rows) << sql;
        EXPECT_EQ(query->RowsVisited(), visited) << sql;
    }
}

TEST(QueryWideRows, MoreThan128ItemsGroupAndDistinctCorrectly) {
    TQueryDatabase db;
    db.CreateTable("w", {{"a", dtInteger}, {"b", dtInteger}});
    // Six rows with six different pairs: i % 2 and i % 3 together repeat only after six steps.
    for (int i = 0; i < 6; ++i) db.Insert("w", {i % 2, i % 3});
    // 130 items: the keys hold the first 128, the rest are compared value
    // by value.
    std::string items;
    // The 129 copies of a push b to position 130, outside the part held in the key. If the key
    // alone decided, only the two values of a would be told apart and the queries below would give
    // 2 rows instead of 6.
    for (int i = 0; i < 129; ++i) items += "a, ";
    EXPECT_EQ(db.Rows("SELECT DISTINCT " + items + "b FROM w").size(), 6u);
    EXPECT_EQ(db.Rows("SELECT " + items + "b, COUNT(*) FROM w GROUP BY " + items + "b").size(), 6u);
    // The opposite check: rows that also agree beyond the key have to be merged, so two rows
    // remain.
    EXPECT_EQ(db.Rows("SELECT DISTINCT " + items + "a FROM w").size(), 2u);
}

TEST_F(DialectTables, AProgressAbortStopsTheBuild) {
    auto compiled = db.Compile("SELECT id FROM emp");
    auto query = db.NewQuery(*compiled);
    query->PlanRequested = true;
    std::int32_t calls = 0;
    // Lets the first report pass and refuses the second, so the build stops in the middle of the
    // five rows of emp.
    db.session.OnProgress = [&](std::int32_t, bool& proceed) { proceed = ++calls < 2; };
    TORXContextGuard guard(db.evaluator, &db.context);
    std::unique_ptr<TORXCursor> cursor;
    bool built = false;
    // An abort is reported by a false return value, not by an exception.
    EXPECT_FALSE(query->Execute(true, "Q", true, false, cursor, built, true));
    // After the refusal the handler must not be asked again.
    EXPECT_EQ(calls, 2);
    const std::string plan = query->GetPlanText();
    EXPECT_NE(plan.find("The execution was aborted, 2 row(s) returned in "), std::string::npos) << plan;
    // The partial result must not count as executed, or a later run could return its two rows as
    // the kept answer.
    EXPECT_FALSE(query->Executed());
}

// A name such as Ann can't become an integer, so the build fails part-way. The session's context
// must be restored at once, while the temporary table stays with the query manager until that is
// freed.
TEST_F(DialectTables, AConversionErrorInASelectItemLeavesNoResultBehind) {
    auto compiled = db.Compile("SELECT CAST(name AS INTEGER) FROM emp");
    auto query = db.NewQuery(*compiled);
    const std::string error = ErrorOf([&] { db.Execute(*query); });
    EXPECT_EQ(error.substr(0, 5), "1011 ") << error;
    EXPECT_EQ(db.evaluator.Context(), nullptr);
    // The one table is the unfinished result, still owned by the living query manager; the reset
    // below removes it.
    EXPECT_EQ(db.TemporaryTableCount(), 1);
    query.reset();
    EXPECT_EQ(db.TemporaryTableCount(), 0);
}

// CHAR(2) cuts "Ann" to "An" without an error. In the UNION the second operand's constant has to
// fit the column made from id, and 12345 must arrive whole.
TEST_F(DialectTables, AValueLongerThanItsColumnIsCut) {
    EXPECT_EQ(db.Rows("SELECT CAST(name AS CHAR(2)) || 'xyz' FROM emp WHERE id = 1").front().substr(0, 2), "An");
    EXPECT_EQ(db.Rows("SELECT id FROM emp WHERE id = 1 UNION SELECT 12345 FROM emp WHERE id = 2"),
              (TRows{"1", "12345"}));
}

}  // namespace
}  // namespace halvo::testing

namespace halvo::testing {
namespace {

// Progress is the share of the driver table's rows that have been read, so an empty driver would
// mean a division by zero; no report is made instead.
TEST(QueryProgress, AnEmptyDriverReportsNoPercentage) {
    TQueryDatabase db;
    db.CreateTable("t", {{"k", dtInteger}});
    std::vector<std::int32_t> seen;
    // The handler leaves its second argument untouched, so the build is never stopped here.
    db.session.OnProgress = [&](std::int32_t percent, bool&) { seen.push_back(percent); };
    EXPECT_EQ(db.Rows("SELECT k FROM t"), TRows{});
    EXPECT_TRUE(seen.empty());
    db.Insert("t", {1});
    db.Insert("t", {2});
    EXPECT_EQ(db.Rows("SELECT k FROM t"), (TRows{"1", "2"}));
    // The handler stays installed and the list was still empty, so it holds just the second run:
    // one row of two is 50 percent, two of two is 100.
    EXPECT_EQ(seen, (std::vector<std::int32_t>{50, 100}));
}

}  // namespace
}  // namespace halvo::testing

namespace halvo::testing {
namespace {

// The rows of a query, or the error it raised without the value named in
// it (the order in which the parts of an AND are scanned decides which row
// overflows first).
TRows RowsOrError(TQueryDatabase& db, const std::string& sql) {
    // An error is returned as a single row of text, so that a failing statement can be compared
    // with another one by the same equality as rows.
    try {
        return db.Rows(sql);
    } catch (const std::exception& error) {
        std::string text = std::string("error: ") + error.what();
        // Replaces the number after "value " with N: "value -20" and "value 7" both become "value
        // N". The 6 is the length of "value " with its space.
        const std::size_t value = text.find("value ");
        if (value != std::string::npos) {
            std::size_t end = value + 6;
            // The sign belongs to the number; without this step a negative value would stop the
            // digit loop at once and stay in the text.
            if (end < text.size() && text[end] == '-') ++end;
            while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
            text.replace(value + 6, end - value - 6, "N");
        }
        return {text};
    }
}

}  // namespace

TEST(QueryFilters, IntegerConditionsGiveTheRowsOfTheGeneralEvaluation) {
    // Each condition is scanned as written (where an integer condition
    // serves it) and inside a CASE (always through the evaluator); the rows
    // or the error must be the same.
    TQueryDatabase db;
    db.CreateTable("ic", {{"id", dtInteger},
                          {"a", dtInteger},
                          {"b", dtBigInt},
                          {"c", dtSmallInt},
                          {"d", dtDecimal, 0, 2},
                          {"f", dtFloat}});
    // The first row of a scan goes through the evaluator: the rows that
    // matter come after it.
    const std::vector<std::vector<TQueryCell>> rows = {
        {0, 5, 5, 5, "5.00", "5"},
        {1, 3, 10, 1, "1.50", "1.5"},
        {2, -4, -20, -1, "-2.25", "-2.5"},
        {3, {}, 30, {}, {}, {}},
        {4, 2147483647, 4611686018427387904, 32767, "99.99", "1e300"},
        {5, -2147483647 - 1, -9223372036854775807 - 1, -32768, "-99.99", "-1e300"},
        {6, 0, {}, 0, "0.00", "0"},
        {7, 4, 4, 4, "4.00", "4"},
        {8, 1073741824, 3037000500, 2, "1.00", "0.5"},
    };
    // The values reach the ends of their types. The lowest Integer and BigInt are written as a
    // subtraction because their positive digits alone don't fit the type.
    for (const auto& row : rows) db.Insert("ic", row);
    // The list covers comparisons, arithmetic, AND, OR, NOT, NULLs and mixed types. Some
    // conditions are there for their overflow: 1073741824 * 2 is 2147483648, one more than an
    // Integer holds, and 3037000500 squared is 9223372037000250000, just above the BigInt limit.
    const std::vector<std::string> conditions = {
        "a * 2 > 7",
        "a * 2 > 8",
        "a > 4",
        "a >= 4 AND a <= 4",
        "a * 2 > 7 AND c < 100",
        "a > 0 OR c < 0",
        "NOT (a >= 3)",
        "a = c",
        "a <> 4",
        "a - 1 <= -5",
        "a + 1 > 0",
        "a * 2 > 0",             // overflows for rows 4, 5 and 8
        "a * a >= 0",            // overflows Integer
        "b * b > 0",             // overflows BigInt
        "b + 1 > 10",
        "b > 10",                // BigInt against an Integer constant
        "b = a",                 // BigInt against Integer
        "c * 2 = 2",
        "a > 0 AND b > 0 AND c > 0",
        "a < 0 OR b IS NULL",
        "d > 1",
        "f * 2 > 1",
        "a * 2 > d",
        "a > f",
    };
    for (const std::string& condition : conditions) {
        // For "a > 4", for example, the rows with a = 5, 2147483647 and 1073741824 pass, so both
        // forms must give the ids 0, 4 and 8.
        const TRows direct = RowsOrError(db, "SELECT id FROM ic WHERE " + condition + " ORDER BY id");
        const TRows general =
            RowsOrError(db, "SELECT id FROM ic WHERE (CASE WHEN " + condition + " THEN 1 ELSE 0 END) = 1 ORDER BY id");
        EXPECT_EQ(direct, general) << condition;
        // COUNT(*) tests the condition without delivering rows. It must fail with the same error
        // as the general form or give the number of its rows, so "a > 4" counts 3.
        const TRows count = RowsOrError(db, "SELECT COUNT(*) FROM ic WHERE " + condition);
        if (!general.empty() && general[0].rfind("error", 0) == 0)
            EXPECT_EQ(count, general) << condition;
        else
            EXPECT_EQ(count, TRows{std::to_string(general.size())}) << condition;
    }
}

TEST(QueryGroups, ManyGroupsGatheredInMemoryMatchTheIndex) {
    TQueryDatabase db;
    db.CreateTable("mg", {{"id", dtInteger}, {"g", dtInteger}, {"x", dtBigInt}});
    // Since 613 is prime and doesn't divide 7919, any 613 ids in a row give each value from -300
    // to 312 once. The 2000 ids go round more than three times, so no value is lost by making
    // every 97th id NULL.
    for (std::int64_t id = 1; id <= 2000; ++id)
        db.Insert("mg", {id, id % 97 == 0 ? TQueryCell{} : TQueryCell{(id * 7919) % 613 - 300}, id});
    const std::string sql = "SELECT g, COUNT(*), SUM(x) FROM mg GROUP BY g";
    const TRows gathered = RowsWithGroupMemory(db, sql, std::size_t{16} << 20);
    EXPECT_EQ(gathered.size(), 614u);  // 613 values and NULL
    // The statement has no ORDER BY, so the two ways must agree on the order of the groups as well
    // as on their values.
    EXPECT_EQ(gathered, RowsWithGroupMemory(db, sql, 0));
    EXPECT_EQ(db.TemporaryTableCount(), 0);
}

}  // namespace halvo::testing

namespace halvo::testing {
namespace {

// Results built from thousands of rows (many row blocks and index pages of
// the result table) against the same rows computed here: a join in the
// order of its first source's key, a join ordered by a computed column, a
// grouping ordered by an aggregate, a DISTINCT, and a build that fails
// part-way and is built again from the changed table by the same query.
TEST(QueryBulkResult, JoinsGroupsAndRebuildsGiveTheRowsComputedHere) {
    TQueryDatabase db;
    constexpr std::int64_t kRows = 3000;
    db.CreateTable("bo", {{"id", dtInteger}, {"v", dtInteger}, {"s", dtChar, 8}}, {"id"});
    db.CreateTable("bi", {{"id", dtInteger}, {"w", dtInteger}}, {"id"});
    for (std::int64_t k = 1; k <= kRows; ++k) {
        // 1237 and 3000 have no common factor, so k from 1 to 3000 gives each id exactly once; the
        // first is 1238.
        const std::int64_t id = (k * 1237) % kRows + 1;  // every id once, out of order
        db.Insert("bo", {id, id % 7, std::to_string(id)});
        // Ids divisible by 3 get no partner, which leaves 2000 rows in bi and so 2000 joined rows.
        if (id % 3 != 0) db.Insert("bi", {id, (id * 31) % 101});
    }
    // This and the next function repeat the formulas used for the inserts. If one side is changed,
    // the other has to follow, or the expected rows no longer describe the tables.
    const auto w = [](std::int64_t id) { return (id * 31) % 101; };
    const auto joined = [](std::int64_t id) { return id % 3 != 0; };

    TRows byKey;
    for (std::int64_t id = 1; id <= kRows; ++id)
        if (joined(id)) byKey.push_back(std::to_string(id) + "|" + std::to_string(id % 7) + "|" + std::to_string(w(id)));
    // Without ORDER BY the rows must come in the order of bo's key although they were inserted out
    // of order. The first is "1|1|31" and id 3 is missing.
    EXPECT_EQ(db.Rows("SELECT o.id, o.v, i.w FROM bo o INNER JOIN bi i ON o.id = i.id"), byKey);

    std::vector<std::pair<std::int64_t, std::int64_t>> sums;  // (v + w, id)
    for (std::int64_t id = 1; id <= kRows; ++id)
        if (joined(id)) sums.emplace_back(id % 7 + w(id), id);
    // Mirrors ORDER BY t DESC, o.id: the larger sum first and, for equal sums, the smaller id. The
    // second rule is needed because many rows share a sum.
    std::sort(sums.begin(), sums.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    TRows bySum;
    for (const auto& [sum, id] : sums) bySum.push_back(std::to_string(sum) + "|" + std::to_string(id));
    EXPECT_EQ(db.Rows("SELECT o.v + i.w AS t, o.id FROM bo o INNER JOIN bi i ON o.id = i.id ORDER BY t DESC, o.id"),
              bySum);

    // An ordered map, so its keys come out ascending. The DISTINCT check further down relies on
    // that.
    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> groups;  // w -> (count, sum of id)
    for (std::int64_t id = 1; id <= kRows; ++id)
        if (joined(id)) {
            auto& g = groups[w(id)];
            ++g.first;
            g.second += id;
        }
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> ordered;  // (count, w, sum)
    for (const auto& [key, g] : groups) ordered.emplace_back(g.first, key, g.second);
    // Largest count first, then the smaller w, as in the statement's ORDER BY n DESC, i.w.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) > std::get<0>(b) : std::get<1>(a) < std::get<1>(b);
    });
    TRows byCount;
    for (const auto& [count, key, sum] : ordered)
        byCount.push_back(std::to_string(key) + "|" + std::to_string(count) + "|" + std::to_string(sum));
    EXPECT_EQ(db.Rows("SELECT i.w, COUNT(*) AS n, SUM(o.id) FROM bo o INNER JOIN bi i ON o.id = i.id "
                      "GROUP BY i.w ORDER BY n DESC, i.w"),
              byCount);
    TRows distinct;
    for (const auto& [key, g] : groups) distinct.push_back(std::to_string(key));
    // The groups come from the joined rows, yet they serve for bi alone, because each row of bi
    // has its partner in bo.
    EXPECT_EQ(db.Rows("SELECT DISTINCT i.w FROM bi i ORDER BY i.w"), distinct);

    // The build fails on the row whose text is no number; once the row is
    // mended the same query empties what the failed build wrote (its index
    // keys included) and builds every row.
    db.Update("bo", 2500, "s", std::string("x"));
    auto compiled = db.Compile("SELECT o.id, CAST(o.s AS INTEGER) * 2 FROM bo o");
    {
        // One query manager runs the failing build and the ones after it; a new one would start
        // with an empty result table and show nothing about the clean-up.
        auto query = db.NewQuery(*compiled);
        EXPECT_EQ(ErrorOf([&] { db.Execute(*query); }).substr(0, 5), "1011 ");
        db.Update("bo", 2500, "s", std::string("2500"));
        TRows doubled;
        for (std::int64_t id = 1; id <= kRows; ++id) doubled.push_back(std::to_string(id) + "|" + std::to_string(2 * id));
        EXPECT_EQ(db.Execute(*query), doubled);
        // Nothing has changed since the last build, so this run must give the same 3000 rows and
        // not add to them.
        EXPECT_EQ(db.Execute(*query), doubled);
    }
    TORXContextGuard guard(db.evaluator, &db.context);
    db.evaluator.ReleaseTree(compiled->statement.Root());
    EXPECT_EQ(db.TemporaryTableCount(), 0);
}

// Select items that name a joined table's columns put each column's value
// into the result as it is stored, whatever its type, NULL included: the
// rows equal those of the table read alone and those of items that compute
// the same values (COALESCE of the column with itself).
TEST(QueryBulkResult, SelectedColumnsOfEveryTypeCarryTheirValues) {
    TQueryDatabase db;
    db.CreateTable("tv",
                   {{"id", dtInteger}, {"b", dtBoolean}, {"si", dtSmallInt}, {"i", dtInteger}, {"bi", dtBigInt},
                    {"f", dtFloat}, {"d", dtDecimal, 0, 2}, {"c", dtChar, 12}, {"l", dtLOB}, {"dt", dtDate},
                    {"tm", dtTime}, {"ts", dtTimestamp}},
                   {"id"});
    db.CreateTable("tk", {{"id", dtInteger}}, {"id"});
    db.Insert("tv", {1, "TRUE", 7, 123456, std::int64_t{9'000'000'000}, "2.5", "12.34", "Ann", {},
                     "2026-12-16", "10:11:12", "2026-12-16 10:11:12"});
    db.Insert("tv", {2, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}});
    // Row 3 holds the lower ends of some types, small negative fractions, an empty text and the
    // first and last dates, which a careless copy between formats would change. Row 2 is NULL
    // except for its id.
    db.Insert("tv", {3, "FALSE", -32768, -2147483647, std::int64_t{-9'000'000'000}, "-0.125", "-0.01", "",
                     {}, "0001-01-01", "00:00:00", "9999-12-31 23:59:59"});
    // The driver's rows are inserted in another order than the ids, so each value must be fetched
    // from the row that was matched, not from the one at the same place.
    for (std::int64_t id : {3, 1, 2}) db.Insert("tk", {id});
    const std::vector<std::string> columns = {"b", "si", "i", "bi", "f", "d", "c", "l", "dt", "tm", "ts"};
    // Builds two select lists from the same names: "v.b, v.si, ..." copies the stored values, and
    // "COALESCE(v.b, v.b), ..." makes the evaluator compute the same ones.
    std::string items, computed;
    for (const std::string& c : columns) {
        items += (items.empty() ? "v." : ", v.") + c;
        computed += (computed.empty() ? "COALESCE(v." : ", COALESCE(v.") + c + ", v." + c + ")";
    }
    const TRows alone = db.Rows("SELECT " + items + " FROM tv v ORDER BY v.id");
    // Checked with ASSERT because the next line reads the second row.
    ASSERT_EQ(alone.size(), 3u);
    EXPECT_EQ(alone[1], "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL");
    EXPECT_EQ(db.Rows("SELECT " + items + " FROM tk k INNER JOIN tv v ON k.id = v.id ORDER BY v.id"), alone);
    EXPECT_EQ(db.Rows("SELECT " + computed + " FROM tk k INNER JOIN tv v ON k.id = v.id ORDER BY v.id"), alone);
}

// A plain build loads its result table's ascending keys leaf after leaf;
// with the plan on it inserts them one by one. Both give the same rows, also
// read back through the result's index (RANGE), for joins over NULL keys,
// duplicates, rows without a match, keys differing in case, an ORDER BY whose
// keys come out of order, and after the joined table changed between two
// executions of the same query.
TEST(QueryBulkResult, LoadedAndInsertedResultKeysGiveTheSameRows) {
    TQueryDatabase db;
    db.CreateTable("lo", {{"id", dtInteger}, {"k", dtInteger}, {"s", dtChar, 8}}, {"id"});
    db.CreateTable("li", {{"k", dtInteger}, {"w", dtInteger}, {"s", dtChar, 8}}, {}, {{"k"}});
    // The keys 0 to 899 come round more than twice, so k has duplicates, and every eleventh row
    // has a NULL there, which must match nothing, not even a NULL in li.
    for (std::int64_t id = 1; id <= 2500; ++id) {
        const std::int64_t k = (id * 37) % 900;
        db.Insert("lo", {id, id % 11 == 0 ? TQueryCell{} : TQueryCell{k}, std::string(id % 2 ? "Ab" : "aB") + std::to_string(id % 40)});
    }
    for (std::int64_t k = 0; k < 1000; k += 2)  // every second key, some twice
        for (std::int64_t copy = 0; copy < (k % 6 == 0 ? 2 : 1); ++copy)
            db.Insert("li", {k % 50 == 0 ? TQueryCell{} : TQueryCell{k}, k * 3 + copy, "ab" + std::to_string(k % 40)});
    // Runs a statement from scratch, by loading or by inserting the keys. The rows are copied out
    // first; then the query is freed before its tree is released, with the context set for both
    // steps.
    const auto rows = [&](const std::string& sql, bool plan) {
        auto compiled = db.Compile(sql);
        auto query = db.NewQuery(*compiled);
        // This setting alone picks the way the result's keys are written; the statement and the
        // tables are the same for both runs.
        query->PlanRequested = plan;
        TRows result = db.Execute(*query);
        TORXContextGuard guard(db.evaluator, &db.context);
        query.reset();
        db.evaluator.ReleaseTree(compiled->statement.Root());
        return result;
    };
    const std::vector<std::string> cases = {
        "SELECT o.id, i.w FROM lo o INNER JOIN li i ON o.k = i.k",
        "SELECT o.id, i.w FROM lo o LEFT OUTER JOIN li i ON o.k = i.k",
        "SELECT o.id, i.w FROM lo o INNER JOIN li i ON UPPER(o.s) = UPPER(i.s) WHERE o.id < 25",
        "SELECT o.id, i.w FROM lo o INNER JOIN li i ON o.k = i.k ORDER BY i.w DESC, o.id",
        "SELECT o.id, i.w FROM lo o INNER JOIN li i ON o.k = i.k RANGE 700 TO 760",
        "SELECT o.id FROM lo o WHERE o.k IS NULL RANGE 3 TO 9",
    };
    for (const std::string& sql : cases) {
        const TRows loaded = rows(sql, false);
        // Two empty results would also be equal, so each case has to return at least one row for
        // the comparison to mean something.
        EXPECT_FALSE(loaded.empty()) << sql;
        EXPECT_EQ(loaded, rows(sql, true)) << sql;
    }
    // The same query again after the joined table changed.
    auto compiled = db.Compile(cases[0]);
    auto query = db.NewQuery(*compiled);
    const TRows before = db.Execute(*query);
    // In li all keys so far are even or NULL, so k = 1 had no match. In lo it belongs to the ids
    // 73, 973 and 1873, so this one row adds three to the join.
    db.Insert("li", {std::int64_t{1}, std::int64_t{-1}, std::string("x")});
    const TRows after = db.Execute(*query);
    EXPECT_GT(after.size(), before.size());
    // The second execution reuses a query manager and a result table that were filled before. Its
    // rows must equal those of a new query that inserts its keys one by one.
    EXPECT_EQ(after, rows(cases[0], true));
    TORXContextGuard guard(db.evaluator, &db.context);
    // The query goes first, while the context is set, and the tree after it; only then can the
    // count of temporary tables be zero.
    query.reset();
    db.evaluator.ReleaseTree(compiled->statement.Root());
    EXPECT_EQ(db.TemporaryTableCount(), 0);
}

}  // namespace
}  // namespace halvo::testing
