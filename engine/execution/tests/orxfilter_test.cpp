// Filter conditions: compilation and analysis, index walks against row
// scans over an unindexed copy of the column, seeding, and the bad inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "filter_test_table.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

std::vector<std::int32_t> Range(std::int32_t first, std::int32_t last) {
    std::vector<std::int32_t> rows;
    for (std::int32_t n = first; n <= last; ++n) rows.push_back(n);
    return rows;
}

// k = 1..1000 in rows 1..1000.
class Thousand : public ::testing::Test {
protected:
    void SetUp() override {
        t.Begin();
        for (std::int32_t k = 1; k <= 1000; ++k) t.Insert({k, "n" + std::to_string(k), k % 7});
        t.End();
    }
    FilterTestTable t;
};

TEST_F(Thousand, AnIndexedComparisonIsWalkedAndMatchesTheScan) {
    auto expr = t.Compile("k < 100");
    EXPECT_EQ(expr->Root()->AccessMethod, 2);
    EXPECT_EQ(expr->FilterKind(), 2);
    EXPECT_EQ(expr->Root()->NavigatorIndex, 0);
    EXPECT_EQ(expr->Root()->ScanName, "T.ByK");
    EXPECT_NEAR(expr->Root()->EstimatedCount, 99, 15);
    EXPECT_EQ(t.Rows(*expr), Range(1, 99));
    t.Release(*expr);

    auto scan = t.Compile("k2 < 100");
    EXPECT_EQ(scan->Root()->AccessMethod, 0);
    EXPECT_EQ(t.Rows(*scan), Range(1, 99));
    t.Release(*scan);
}

TEST_F(Thousand, AndWalksTheIndexAndScansOnlyTheRowsFound) {
    auto expr = t.Compile("v = 3 AND k BETWEEN 10 AND 30");
    // The index-served condition is moved to the front.
    EXPECT_EQ(expr->Root()->Left()->AccessMethod, 2);
    EXPECT_EQ(expr->Root()->AccessMethod, 1);
    std::vector<std::int32_t> expected;
    for (std::int32_t k = 10; k <= 30; ++k)
        if (k % 7 == 3) expected.push_back(k);
    EXPECT_EQ(t.Rows(*expr), expected);
    t.Release(*expr);
}

TEST_F(Thousand, OrOfAnIndexedAndAScannedConditionIsOneScan) {
    auto expr = t.Compile("k = 5 OR v = 6");
    EXPECT_EQ(expr->Root()->AccessMethod, 0);
    std::vector<std::int32_t> expected;
    for (std::int32_t k = 1; k <= 1000; ++k)
        if (k == 5 || k % 7 == 6) expected.push_back(k);
    EXPECT_EQ(t.Rows(*expr), expected);
    t.Release(*expr);
}

TEST_F(Thousand, SeededEvaluationKeepsOnlySeedRows) {
    const std::vector<std::int32_t> seed = {3, 50, 120, 700};
    for (const char* text : {"k < 100", "v = 3", "k < 100 OR k > 600", "k > 2 AND v <> 0"}) {
        auto expr = t.Compile(text);
        auto all = t.Rows(*expr);
        std::vector<std::int32_t> expected;
        for (std::int32_t n : seed)
            if (std::binary_search(all.begin(), all.end(), n)) expected.push_back(n);
        EXPECT_EQ(t.Rows(*expr, &seed), expected) << text;
        t.Release(*expr);
    }
}

TEST_F(Thousand, ConstantConditionsGiveAllLiveRowsOrNone) {
    t.Begin();
    t.Delete(10);
    t.End();
    auto all = t.Rows("1 = 1");
    EXPECT_EQ(all.size(), 999u);
    EXPECT_FALSE(std::binary_search(all.begin(), all.end(), 10));
    EXPECT_TRUE(t.Rows("1 = 0").empty());
    // Deleted rows never pass a scan or a walk.
    auto scan = t.Rows("v >= 0");
    EXPECT_EQ(scan.size(), 999u);
    EXPECT_EQ(t.Rows("k BETWEEN 9 AND 11"), (std::vector<std::int32_t>{9, 11}));
}

TEST_F(Thousand, BadConditionsAreCompileErrorsWithLineAndColumn) {
    const auto unknown = ErrorOf([&] { t.Compile("nosuch < 3"); });
    EXPECT_EQ(unknown.first, 700);
    EXPECT_NE(unknown.second.find("line 1 and column 1"), std::string::npos) << unknown.second;
    EXPECT_NE(unknown.second.find("filter expression"), std::string::npos) << unknown.second;
    const auto syntax = ErrorOf([&] { t.Compile("k <"); });
    EXPECT_EQ(syntax.first, 700);
    EXPECT_NE(syntax.second.find("line 1"), std::string::npos) << syntax.second;
    const auto mistyped = ErrorOf([&] { t.Compile("name || 'x'"); });
    EXPECT_EQ(mistyped.first, 700) << mistyped.second;
    EXPECT_FALSE(t.owner.HoldsReadLock());
}

}  // namespace
