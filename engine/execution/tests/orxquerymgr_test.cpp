// The query manager over the dialect tables emp, dept and gx: the builds,
// set operations, caching and plan texts.
#include "orxquerymgr.h"

#include <gtest/gtest.h>

#include "query_test_database.h"

namespace halvo::testing {
namespace {

// emp, dept and gx with their rows, inserted in this order.
class DialectTables : public ::testing::Test {
protected:
    void SetUp() override {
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

    TQueryDatabase db;
};

TEST_F(DialectTables, PlainRows) {
    EXPECT_EQ(db.Rows("SELECT id, name FROM emp WHERE id <= 2"), (TRows{"1|Ann", "2|bob"}));
}

}  // namespace
}  // namespace halvo::testing
