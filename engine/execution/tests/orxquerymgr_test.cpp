// The query manager over the dialect tables emp, dept and gx: the rows of
// every build shape and set operation, caching, the scalar rule and bad
// input.
#include "orxquerymgr.h"

#include <gtest/gtest.h>

#include "orxerror.h"
#include "query_test_database.h"

namespace halvo::testing {
namespace {

// emp, dept and gx with their rows, inserted in this order.
void CreateDialectTables(TQueryDatabase& db) {
    db.CreateTable("emp",
                   {{"id", dtInteger},
                    {"name", dtChar, 20},
                    {"dept", dtChar, 10},
                    {"salary", dtInteger},
                    {"rate", dtFloat},
                    {"hired", dtDate},
                    {"active", dtBoolean}},
                   {"id"});
    db.Insert("emp", {1, "Ann", "A", 100, "1.5", "2020-01-31", "True"});
    db.Insert("emp", {2, "bob", "A", 200, "2.5", "2021-03-15", "False"});
    db.Insert("emp", {3, "Cy", "B", {}, "-2.5", "2019-12-31", "True"});
    db.Insert("emp", {4, "dee", "B", 300, {}, {}, {}});
    db.Insert("emp", {5, "Ed  ", {}, 50, "0.5", "2000-02-29", "True"});
    db.CreateTable("dept", {{"code", dtChar, 10}, {"dname", dtChar, 20}}, {"code"});
    db.Insert("dept", {"A", "Alpha"});
    db.Insert("dept", {"C", "Gamma"});
    db.CreateTable("gx", {{"g", dtInteger}, {"x", dtInteger}});
    db.Insert("gx", {1, 1});
    db.Insert("gx", {2, 5});
    db.Insert("gx", {1, 5});
    db.Insert("gx", {2, 5});
    db.Insert("gx", {1, {}});
}

class DialectTables : public ::testing::Test {
protected:
    void SetUp() override { CreateDialectTables(db); }
    TQueryDatabase db;
};

struct TQueryCase {
    const char* Sql;
    TRows Rows;
};

std::ostream& operator<<(std::ostream& out, const TQueryCase& c) { return out << c.Sql; }

class QueryRows : public ::testing::TestWithParam<TQueryCase> {};

TEST_P(QueryRows, GiveTheirRows) {
    TQueryDatabase db;
    CreateDialectTables(db);
    EXPECT_EQ(db.Rows(GetParam().Sql), GetParam().Rows);
    EXPECT_EQ(db.TemporaryTableCount(), 0);
}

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
        TQueryCase{"SELECT id FROM emp ORDER BY id RANGE 2 TO 3", {"2", "3"}}));

}  // namespace
}  // namespace halvo::testing
