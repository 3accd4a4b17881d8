// The optimiser's work for joins written as comma lists: WHERE equalities
// between sources find the joined rows by key as ON conditions do, in every
// FROM order, and a condition with a sub-query runs once for each
// combination of the rows of the sources it reads, however many rows the
// sources it does not read have.
#include "orxquerymgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orxconsts.h"
#include "orxcursor_value.h"
#include "orxexpr.h"
#include "orxexprwalk.h"
#include "query_test_database.h"

namespace halvo::testing {
namespace {

// The query node of the first sub-query below node.
const TORXExprToken* FirstSubquery(const TORXExprToken* node) {
    const TORXExprToken* found = nullptr;
    AnyNode(node, [&found](const TORXExprToken* n) {
        if (n->Kind != tkQuery || n->Value == nullptr) return false;
        found = n;
        return true;
    });
    return found;
}

// a: keys 1 to 30; b: the even keys to 40; c: the multiples of 3 to 45.
class CommaJoins : public ::testing::Test {
protected:
    void SetUp() override {
        db.CreateTable("a", {{"k", dtInteger}, {"v", dtInteger}}, {"k"});
        db.CreateTable("b", {{"k", dtInteger}, {"w", dtInteger}}, {"k"});
        db.CreateTable("c", {{"k", dtInteger}}, {"k"});
        for (int k = 1; k <= 30; ++k) db.Insert("a", {k, k * 10});
        for (int k = 2; k <= 40; k += 2) db.Insert("b", {k, k});
        for (int k = 3; k <= 45; k += 3) db.Insert("c", {k});
    }
    // The rows of one execution with its plan asked for.
    TRows Run(const std::string& sql, std::string& plan) {
        auto compiled = db.Compile(sql);
        auto query = db.NewQuery(*compiled);
        query->PlanRequested = true;
        TRows rows = db.Execute(*query);
        plan = query->GetPlanText();
        return rows;
    }
    // How many join conditions of the plan walk a primary key.
    static std::int32_t KeyJoins(const std::string& plan) {
        std::int32_t count = 0;
        const std::string heading = "The following join condition was applied to the ";
        for (std::size_t at = plan.find(heading); at != std::string::npos; at = plan.find(heading, at + 1)) {
            const std::size_t next = plan.find("The following", at + heading.size());
            const std::string block = plan.substr(at, next == std::string::npos ? std::string::npos : next - at);
            if (block.find("Index scan (") != std::string::npos && block.find("_PK)") != std::string::npos) ++count;
        }
        return count;
    }
    TQueryDatabase db;
};

TEST_F(CommaJoins, WhereEqualitiesJoinEveryFromOrderByKeyAsOnConditionsDo) {
    const TRows expected = {"6|6|6", "12|12|12", "18|18|18", "24|24|24", "30|30|30"};
    std::string plan;
    ASSERT_EQ(Run("SELECT a.k, b.k, c.k FROM a INNER JOIN b ON b.k = a.k INNER JOIN c ON c.k = b.k ORDER BY a.k",
                  plan),
              expected);
    EXPECT_EQ(KeyJoins(plan), 2) << plan;
    std::vector<std::string> order = {"a", "b", "c"};
    do {
        const std::string from = order[0] + ", " + order[1] + ", " + order[2];
        for (const char* where : {"b.k = a.k AND c.k = b.k", "a.k = b.k AND b.k = c.k", "c.k = b.k AND a.k = b.k"}) {
            const std::string sql = "SELECT a.k, b.k, c.k FROM " + from + " WHERE " + where + " ORDER BY a.k";
            EXPECT_EQ(Run(sql, plan), expected) << sql;
            // Each of the two sources joined below another finds its row by key.
            EXPECT_EQ(KeyJoins(plan), 2) << sql << "\n" << plan;
        }
    } while (std::next_permutation(order.begin(), order.end()));
    // Beside other conditions, and beside an ON join.
    EXPECT_EQ(Run("SELECT a.k, c.k FROM a, b, c WHERE b.k = a.k AND c.k = b.k AND a.v > 100 AND b.w < 30 "
                  "ORDER BY a.k",
                  plan),
              (TRows{"12|12", "18|18", "24|24"}));
    EXPECT_EQ(KeyJoins(plan), 2) << plan;
    EXPECT_EQ(Run("SELECT a.k, b.k, c.k FROM c, a INNER JOIN b ON b.k = a.k WHERE c.k = a.k ORDER BY c.k", plan),
              expected);
    EXPECT_EQ(KeyJoins(plan), 2) << plan;
}

// b5: 5 rows; a: keys 1 to 12 with v = 10 k; a2: keys 1 to 8 alike; c: keys
// 1 to 12; g: the values of a's keys 2, 3, 5, 7 and 11 and one more.
class OncePerCombination : public ::testing::Test {
protected:
    void SetUp() override {
        db.CreateTable("b5", {{"k", dtInteger}}, {"k"});
        db.CreateTable("a", {{"k", dtInteger}, {"v", dtInteger}}, {"k"});
        db.CreateTable("a2", {{"k", dtInteger}, {"v", dtInteger}}, {"k"});
        db.CreateTable("c", {{"k", dtInteger}}, {"k"});
        db.CreateTable("g", {{"v", dtInteger}});
        for (int k = 1; k <= 5; ++k) db.Insert("b5", {k});
        for (int k = 1; k <= 12; ++k) db.Insert("a", {k, k * 10});
        for (int k = 1; k <= 8; ++k) db.Insert("a2", {k, k * 10});
        for (int k = 1; k <= 12; ++k) db.Insert("c", {k});
        for (int v : {20, 30, 50, 70, 110, 999}) db.Insert("g", {v});
    }
    TQueryDatabase db;
};

TEST_F(OncePerCombination, ASubqueryRunsOnceForEachRowOfTheSourcesItReads) {
    struct TCase {
        const char* Sql;
        TRows Rows;
        // The rows of the sources the sub-query reads (the NULL row of an
        // outer join counts as one).
        std::int32_t Runs;
    };
    const char* exists = "EXISTS (SELECT g.v FROM g WHERE g.v = a.v)";
    const char* exists2 = "EXISTS (SELECT g.v FROM g WHERE g.v = a2.v)";
    const std::vector<TCase> cases = {
        {"SELECT COUNT(*) FROM b5, a WHERE %", {"25"}, 12},
        {"SELECT COUNT(*) FROM a, b5 WHERE %", {"25"}, 12},
        {"SELECT COUNT(*) FROM b5, a WHERE NOT %", {"35"}, 12},
        {"SELECT COUNT(*) FROM b5, a WHERE (SELECT COUNT(*) FROM g WHERE g.v = a.v) = 1", {"25"}, 12},
        {"SELECT COUNT(*) FROM b5, a INNER JOIN c ON c.k = a.k WHERE %", {"25"}, 12},
        {"SELECT COUNT(*) FROM b5, c INNER JOIN a ON a.k = c.k WHERE %", {"25"}, 12},
        {"SELECT b5.k, a.k FROM b5, a WHERE % AND b5.k < 3",
         {"1|2", "1|3", "1|5", "1|7", "1|11", "2|2", "2|3", "2|5", "2|7", "2|11"}, 12},
        // Outer-joined: tested on the complete rows.
        {"SELECT COUNT(*) FROM a LEFT OUTER JOIN a2 ON a2.k = a.k, b5 WHERE $", {"20"}, 9},
        {"SELECT COUNT(*) FROM a LEFT OUTER JOIN a2 ON a2.k = a.k, b5 WHERE NOT $", {"40"}, 9},
        {"SELECT COUNT(*) FROM b5, a LEFT OUTER JOIN a2 ON a2.k = a.k WHERE $", {"20"}, 9},
        // Reading two sources: once per pair.
        {"SELECT COUNT(*) FROM a, b5, c WHERE EXISTS (SELECT g.v FROM g WHERE g.v = a.v + c.k - c.k) AND c.k < 3",
         {"50"}, 24},
        // A varying call may answer otherwise on the same rows: tested on
        // every combination; a parameter keeps its value for the execution.
        {"SELECT COUNT(*) FROM b5, a WHERE EXISTS (SELECT g.v FROM g WHERE g.v = a.v AND RAND() < 2)", {"25"}, 60},
        {"SELECT COUNT(*) FROM b5, a WHERE EXISTS (SELECT g.v FROM g WHERE g.v = a.v AND ? IS NULL)", {"25"}, 12},
    };
    for (const TCase& c : cases) {
        std::string sql = c.Sql;
        if (const std::size_t at = sql.find('%'); at != std::string::npos) sql.replace(at, 1, exists);
        if (const std::size_t at = sql.find('$'); at != std::string::npos) sql.replace(at, 1, exists2);
        auto compiled = db.Compile(sql);
        auto query = db.NewQuery(*compiled);
        EXPECT_EQ(db.Execute(*query), c.Rows) << sql;
        const TORXExprToken* subquery = FirstSubquery(query->Query()->Item(queryitem::kWhere));
        ASSERT_NE(subquery, nullptr) << sql;
        auto* value = dynamic_cast<TORXQueryManagerValue*>(subquery->Value.get());
        ASSERT_NE(value, nullptr) << sql;
        EXPECT_EQ(value->QueryManager().ExecutionCount(), c.Runs) << sql;
    }
}

// A derived table an outer join reads is built only once a row of the
// preserved side needs it.
TEST(DeferredSources, AnOuterJoinedDerivedTableWaitsForAPreservedRow) {
    TQueryDatabase db;
    db.CreateTable("e", {{"k", dtInteger}}, {"k"});
    db.CreateTable("x", {{"k", dtInteger}, {"v", dtInteger}}, {"k"});
    for (int k = 1; k <= 6; ++k) db.Insert("x", {k, k * 10});
    auto compiled = db.Compile(
        "SELECT COUNT(*), MAX(d.v), COUNT(d.k) FROM e LEFT OUTER JOIN (SELECT x.k, x.v FROM x WHERE x.v > 20) d "
        "ON d.k = e.k");
    auto query = db.NewQuery(*compiled);
    TORXExprToken* from = query->Query()->Item(queryitem::kFrom);
    TORXExprToken* derived = nullptr;
    for (std::int32_t i = 0; i < from->Count(); ++i)
        if (from->Item(i)->Code == clDerivedTable) derived = from->Item(i);
    ASSERT_NE(derived, nullptr);
    const auto opened = [&] {
        auto* value = dynamic_cast<TORXCursorValue*>(derived->Value.get());
        return value != nullptr && value->Cursor() != nullptr;
    };
    EXPECT_EQ(db.Execute(*query), (TRows{"0|NULL|0"}));
    EXPECT_FALSE(opened());
    // With preserved rows the derived table is built and read.
    for (int k : {2, 4, 9}) db.Insert("e", {k});
    EXPECT_EQ(db.Execute(*query), (TRows{"3|40|1"}));
    EXPECT_TRUE(opened());
    // Later changes of its table reach it.
    db.Update("x", 2, "v", 70);
    EXPECT_EQ(db.Execute(*query), (TRows{"3|70|2"}));
    EXPECT_EQ(db.Rows("SELECT e.k, d.v FROM e LEFT OUTER JOIN (SELECT x.k, x.v FROM x WHERE x.v > 20) d ON d.k = e.k "
                      "ORDER BY e.k"),
              (TRows{"2|70", "4|40", "9|NULL"}));
}

}  // namespace
}  // namespace halvo::testing
