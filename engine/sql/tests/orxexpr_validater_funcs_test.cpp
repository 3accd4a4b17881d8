// Function and aggregate checks against the stub catalog: argument checks
// and result types of the built-in functions, "?" arguments, user-defined
// function calls, aggregate result types, companion aggregates, the
// registration of expressions in the select list and display names.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orxexpr_test_support.h"
#include "orxexpr_validater.h"
#include "stub_catalog.h"

namespace halvo::test {
namespace {

const TStubCatalog& Catalog() {
    static const TStubCatalog catalog = [] {
        TStubCatalog c;
        c.Tables = {{"T",
                     {{"VC", 1, 0, 10},  {"FC", 1, 130, 5}, {"GU", 1, 140, 38}, {"CL", 3, 150},
                      {"BL", 3, 0},      {"BO", 4},         {"SI", 5},          {"I", 6},
                      {"F", 8},          {"D", 9, 0, 0, 2}, {"DA", 10},         {"TI", 11},
                      {"YY", 13, 4},     {"DH", 14, 64},    {"DHM", 14, 96},    {"DDH", 14, 192},
                      {"Amount", 9, 0, 0, 2}, {"x", 6},     {"y", 6}}}};
        c.Functions = {{"F1", {{"v", clInParameter, 6}}, 6}, {"NOW2", {}, 12}};
        return c;
    }();
    return catalog;
}

struct TCase {
    const char* text;
    std::int32_t type;  // 0: refused with error
    std::int32_t subType;
    std::int32_t length;
    std::int32_t scale;
    const char* error;
};

void CheckCases(std::initializer_list<TCase> cases) {
    for (const TCase& c : cases) {
        TStubCompiledExpr expr(Catalog(), TStubTextKind::Expression);
        expr.DefaultTable = "T";
        const std::string error = expr.PrepareText(c.text);
        if (c.type == 0) {
            EXPECT_EQ(error, c.error) << c.text;
            continue;
        }
        ASSERT_EQ(error, "") << c.text;
        const TORXExprToken* root = expr.Root();
        EXPECT_EQ(root->DataType, c.type) << c.text;
        EXPECT_EQ(root->SubType, c.subType) << c.text;
        EXPECT_EQ(root->Length, c.length) << c.text;
        EXPECT_EQ(root->Scale, c.scale) << c.text;
    }
}

TEST(FunctionCheckTest, CharacterFunctions) {
    CheckCases({
        {"LEFT(VC, 5)", 1, 0, 5, 0, ""},
        {"LEFT(FC, 2)", 1, 0, 2, 0, ""},
        {"LEFT(VC, I)", 1, 0, 10, 0, ""},
        {"RIGHT(GU, 4)", 1, 0, 4, 0, ""},
        {"SUBSTRING(VC FROM 2 FOR 3)", 1, 0, 3, 0, ""},
        {"SUBSTRING(VC FROM 2)", 1, 0, 10, 0, ""},
        {"REPEAT('ab', 3)", 1, 0, 6, 0, ""},
        {"REPLACE('a' WITH 'b' IN FC)", 1, 0, 5, 0, ""},
        {"CONCAT(VC, 'ab')", 1, 0, 12, 0, ""},
        {"CONCAT(VC, CL)", 3, 150, 10, 0, ""},
        {"UPPER(FC)", 1, 130, 5, 0, ""},
        {"LOWER(CL)", 3, 150, 0, 0, ""},
        {"LENGTH(CL)", 6, 0, 0, 0, ""},
        {"POSITION('a' IN VC)", 6, 0, 0, 0, ""},
        {"TRIM(BOTH 'x' FROM FC)", 1, 0, 5, 0, ""},
        {"LTRIM(FC)", 1, 0, 5, 0, ""},
        {"QUOTEDSTR(VC USING '\"')", 1, 0, 10, 0, ""},
        {"LENGTH(I)", 0, 0, 0, 0,
         "Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found \"I\""},
        {"UPPER(I)", 0, 0, 0, 0,
         "Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found \"I\""},
        {"LEFT(VC, 1.5)", 0, 0, 0, 0,
         "Expected SmallInt, Integer, or BigInt expression but instead found 1.5"},
        {"TRIM(LEADING 'ab' FROM VC)", 0, 0, 0, 0,
         "Invalid expression 'ab' found, only a single character allowed"},
        {"TRIM(LEADING '' FROM VC)", 0, 0, 0, 0,
         "Invalid expression '' found, only a single character allowed"},
        {"TRIM(LEADING VC FROM VC)", 0, 0, 0, 0,
         "Expected constant value expression but instead found \"VC\""},
        {"QUOTEDSTR(VC USING 'ab')", 0, 0, 0, 0,
         "Invalid expression 'ab' found, only a single character allowed"},
    });
}

TEST(FunctionCheckTest, WrittenLengthsMustFitAndComputedOnesSaturate) {
    CheckCases({
        {"LEFT(VC, 3000000000)", 0, 0, 0, 0,
         "Invalid expression 3000000000 found, an invalid length was specified"},
        {"SUBSTRING(VC FROM 1 FOR 4294967297)", 0, 0, 0, 0,
         "Invalid expression 4294967297 found, an invalid length was specified"},
        {"LEFT(VC, 2147483647)", 1, 0, 2147483647, 0, ""},
        {"REPEAT(VC, 2147483647)", 1, 0, 2147483647, 0, ""},
        {"REPEAT(REPEAT(VC, 1000000) + REPEAT(VC, 1000000), 1000)", 1, 0, 2147483647, 0, ""},
    });
}

TEST(FunctionCheckTest, NumericDateAndIntervalFunctions) {
    CheckCases({
        {"ABS(DH)", 14, 64, 0, 0, ""},
        {"ABS(D)", 9, 0, 0, 2, ""},
        {"ROUND(D, 1)", 9, 0, 0, 2, ""},
        {"CEILING(F)", 6, 0, 0, 0, ""},
        {"SQRT(I)", 8, 0, 0, 0, ""},
        {"POWER(2, 10)", 8, 0, 0, 0, ""},
        {"RAND(5)", 6, 0, 0, 0, ""},
        {"PI()", 8, 0, 0, 0, ""},
        {"EXTRACT(MINUTE FROM DHM)", 6, 0, 0, 0, ""},
        {"EXTRACT(YEAR FROM YY)", 6, 0, 0, 0, ""},
        {"EXTRACT(HOUR FROM TI)", 6, 0, 0, 0, ""},
        {"ABS(VC)", 0, 0, 0, 0,
         "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Year To "
         "Month, Interval Month, Interval Day, Interval Day To Hour, Interval Day To Minute, "
         "Interval Day To Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, "
         "Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval Minute To "
         "Second, Interval Minute To MSecond, Interval Second, Interval Second To MSecond, or "
         "Interval MSecond expression but instead found \"VC\""},
        {"EXTRACT(MINUTE FROM DDH)", 0, 0, 0, 0,
         "Expected Time, Timestamp, Interval Day To Minute, Interval Day To Second, Interval Day "
         "To MSecond, Interval Hour To Minute, Interval Hour To Second, Interval Hour To MSecond, "
         "Interval Minute, Interval Minute To Second, or Interval Minute To MSecond expression but "
         "instead found \"DDH\""},
        {"EXTRACT(DAY FROM TI)", 0, 0, 0, 0,
         "Expected Date, Timestamp, Interval Day, Interval Day To Hour, Interval Day To Minute, "
         "Interval Day To Second, or Interval Day To MSecond expression but instead found \"TI\""},
        {"SIN(DA)", 0, 0, 0, 0,
         "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found \"DA\""},
    });
}

// The types of a statement's markers, in text order.
std::vector<std::string> MarkerTypes(const std::string& text, std::string* error = nullptr) {
    TStubCompiledExpr expr(Catalog());
    const std::string message = expr.PrepareText(text);
    if (error != nullptr) *error = message;
    std::vector<const TORXExprToken*> markers;
    std::function<void(const TORXExprToken*)> walk = [&](const TORXExprToken* node) {
        if (node == nullptr) return;
        if (node->Kind == tkDynamicParameterReference) markers.push_back(node);
        walk(node->Left());
        walk(node->Right());
        for (std::int32_t i = 0; i < node->Count(); ++i) walk(node->Item(i));
    };
    if (message.empty()) walk(expr.Root());
    std::sort(markers.begin(), markers.end(),
              [](const TORXExprToken* a, const TORXExprToken* b) { return a->Position < b->Position; });
    std::vector<std::string> types;
    for (const TORXExprToken* marker : markers)
        types.push_back(std::to_string(marker->Binding->DataType) + "/" +
                        std::to_string(marker->Binding->Length));
    return types;
}

TEST(FunctionCheckTest, MarkerArguments) {
    using V = std::vector<std::string>;
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE UPPER(?) = VC"), V({"1/0"}));
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE ROUND(?, ?) = F"), V({"8/0", "6/0"}));
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE EXTRACT(YEAR FROM ?) = 2000"), V({"12/0"}));
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE LEFT(VC, ?) = 'a'"), V({"6/0"}));
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE CASE WHEN ? THEN ? ELSE I END = 1"),
              V({"4/0", "6/0"}));
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE COALESCE(?, D) > 1"), V({"9/0"}));
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE F1(?) = 1"), V({"6/0"}));
    std::string error;
    MarkerTypes("SELECT I FROM T WHERE COALESCE(?, ?) > 1", &error);
    EXPECT_EQ(error, "Invalid expression ? found, dynamic parameter type cannot be inferred");
}

TEST(FunctionCheckTest, UserFunctionCalls) {
    CheckCases({
        {"F1(1)", 6, 0, 0, 0, ""},
        {"NOW2()", 12, 0, 0, 0, ""},
        {"F1(1, 2)", 0, 0, 0, 0, "Invalid expression 2 found, invalid number of parameters specified"},
        {"F1()", 0, 0, 0, 0, "Invalid expression F1() found, invalid number of parameters specified"},
        {"F1('a')", 0, 0, 0, 0,
         "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
         "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond "
         "expression but instead found 'a'"},
    });
}

TEST(FunctionCheckTest, RecursiveCallsAreTypedFromTheDefinition) {
    TStubCompiledExpr routine(Catalog(), TStubTextKind::Function);
    ASSERT_EQ(routine.PrepareText("FUNCTION G(n INTEGER) RETURNS DECIMAL(12, 2) BEGIN "
                                  "RETURN G(1) + 1; END"),
              "");
    std::vector<const TORXExprToken*> calls;
    std::function<void(const TORXExprToken*)> walk = [&](const TORXExprToken* node) {
        if (node == nullptr) return;
        if (node->Kind == tkFunctionCall && node->Code == fnUserFunction) calls.push_back(node);
        walk(node->Left());
        walk(node->Right());
        for (std::int32_t i = 0; i < node->Count(); ++i) walk(node->Item(i));
    };
    walk(routine.Root());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->DataType, 9);
    EXPECT_EQ(calls[0]->Ordinal, 0);
    EXPECT_TRUE(routine.Acquired.empty());
    EXPECT_EQ(routine.PrepareText("FUNCTION G(n INTEGER) RETURNS INTEGER BEGIN RETURN G(1, 2); END"),
              "Invalid expression 2 found, invalid number of parameters specified");
}

// ---- aggregates and select items -------------------------------------------------------------

struct TQuery {
    std::unique_ptr<TStubCompiledExpr> expr;
    std::string error;
    TORXExprToken* query = nullptr;
    TORXExprToken* Items() const { return query->Item(2); }
    TORXExprToken* Item(std::int32_t i) const { return Items()->Item(i); }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        if (query == nullptr) return {error};
        for (std::int32_t i = 0; i < Items()->Count(); ++i)
            names.push_back(Item(i)->Alias + (Item(i)->Hidden ? " (hidden)" : ""));
        return names;
    }
};

// Prepares a query: the query check names the select items and registers
// their aggregates (and those of HAVING) through this unit.
TQuery RunSelect(const std::string& text) {
    TQuery q;
    q.expr = std::make_unique<TStubCompiledExpr>(Catalog());
    q.error = q.expr->PrepareText(text);
    if (q.error.empty()) q.query = q.expr->Root();
    return q;
}

TEST(AggregateCheckTest, ResultTypes) {
    TQuery q = RunSelect(
        "SELECT SUM(SI), SUM(I), SUM(D), RUNSUM(DH), AVG(DA), MAX(VC), COUNT(*), LIST(VC), "
        "STDDEV(I), MIN(FC) FROM T");
    ASSERT_EQ(q.error, "");
    struct Expected {
        std::int32_t type;
        std::int32_t subType;
        std::int32_t scale;
    };
    static constexpr Expected kTypes[] = {{6, 0, 0},  {7, 0, 0},   {9, 0, 2}, {14, 64, 0}, {10, 0, 0},
                                          {1, 0, 0},  {6, 0, 0},   {3, 150, 0}, {8, 0, 0}, {1, 130, 0}};
    for (std::int32_t i = 0; i < 10; ++i) {
        // The visible item's expression, before any became a reference.
        const TORXExprToken* e = q.Item(i)->Item(0);
        EXPECT_EQ(e->DataType, kTypes[i].type) << i;
        EXPECT_EQ(e->SubType, kTypes[i].subType) << i;
        EXPECT_EQ(e->Scale, kTypes[i].scale) << i;
    }
    EXPECT_EQ(RunSelect("SELECT MAX(BL) FROM T").error,
              "Expected Char, GUID, VarChar, Byte, GUID, VarByte, Boolean, SmallInt, Integer, "
              "BigInt, Float, Decimal, Date, Time, Timestamp, Interval Year, Interval Year To Month, "
              "Interval Month, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval "
              "Day To Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, "
              "Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval Minute "
              "To Second, Interval Minute To MSecond, Interval Second, Interval Second To MSecond, "
              "or Interval MSecond expression but instead found \"BL\"");
    EXPECT_EQ(RunSelect("SELECT SUM(VC) FROM T").error.rfind("Expected SmallInt, Integer", 0), 0u);
}

TEST(AggregateCheckTest, DisplayNames) {
    using V = std::vector<std::string>;
    EXPECT_EQ(RunSelect("SELECT SUM(Amount), SUM(Amount), COUNT(*), x + 1, y, MIN(x + 1) FROM T "
                        "GROUP BY x, y").Names(),
              V({"SUM of Amount", "SUM of Amount1", "COUNT of ALL", "Expression", "y",
                 "MIN of Expression", "x (hidden)"}));
    EXPECT_EQ(RunSelect("SELECT x AS X, y AS X, x + y AS X1, 1 AS X FROM T").Names(),
              V({"X", "X1", "X11", "X2"}));
    EXPECT_EQ(RunSelect("SELECT x AS \"1st\" FROM T").error,
              "Invalid expression \"1st\" found, invalid correlation name");
}

TEST(AggregateCheckTest, CompanionsOfAvgAreHiddenItemsOrReused) {
    using V = std::vector<std::string>;
    TQuery avg = RunSelect("SELECT AVG(x) FROM T");
    ASSERT_EQ(avg.error, "");
    EXPECT_EQ(avg.Names(), V({"AVG of x", "SUM of x (hidden)", "COUNT of x (hidden)"}));
    const TORXExprToken* call = avg.Item(0)->Item(0);
    ASSERT_EQ(call->Count(), 3);
    EXPECT_EQ(call->Item(1)->Kind, tkSelectItemReference);
    EXPECT_EQ(call->Item(1)->Binding, avg.Item(1));
    EXPECT_EQ(call->Item(2)->Binding, avg.Item(2));
    EXPECT_EQ(avg.Item(1)->Item(0)->Code, fnSum);
    EXPECT_EQ(avg.Item(1)->DataType, 7);  // SUM of an Integer
    EXPECT_EQ(avg.Item(2)->Item(0)->Code, fnCount);

    TQuery reuse = RunSelect("SELECT AVG(x), SUM(x) FROM T");
    ASSERT_EQ(reuse.error, "");
    EXPECT_EQ(reuse.Names(), V({"AVG of x", "SUM of x", "COUNT of x (hidden)"}));
    EXPECT_EQ(reuse.Item(0)->Item(0)->Item(1)->Binding, reuse.Item(1));

    TQuery stddev = RunSelect("SELECT STDDEV(x) FROM T");
    ASSERT_EQ(stddev.error, "");
    EXPECT_EQ(stddev.Names(), V({"STDDEV of x", "SUM of x (hidden)", "SUM SQUARES of x (hidden)",
                                 "COUNT of x (hidden)"}));
    EXPECT_EQ(RunSelect("SELECT RUNSUM(x) FROM T").Names(), V({"RUNSUM of x", "SUM of x (hidden)"}));
}

TEST(AggregateCheckTest, AggregatesInsideExpressionsAndGroupedColumns) {
    using V = std::vector<std::string>;
    TQuery q = RunSelect("SELECT y, y + SUM(x) FROM T GROUP BY y");
    ASSERT_EQ(q.error, "");
    EXPECT_EQ(q.Names(), V({"y", "Expression", "SUM of x (hidden)"}));
    const TORXExprToken* sum = q.Item(1)->Item(0);
    EXPECT_EQ(sum->Left()->Kind, tkSelectItemReference);
    EXPECT_EQ(sum->Left()->Binding, q.Item(0));  // the grouped value, found by alias
    EXPECT_EQ(sum->Right()->Binding, q.Item(2));
    EXPECT_EQ(sum->DataType, 7);

    // A name inside an item is not that item's own alias.
    TQuery own = RunSelect("SELECT y + SUM(x) AS y FROM T GROUP BY y");
    ASSERT_EQ(own.error, "");
    EXPECT_NE(own.Item(0)->Item(0)->Left()->Binding, own.Item(0));

    EXPECT_EQ(RunSelect("SELECT SUM(SUM(x)) FROM T").error,
              "Invalid expression SUM(SUM(\"x\")) found, nested aggregate functions not allowed");
}

TEST(AggregateCheckTest, DistinctAggregatesAreNotMergedWithPlainOnes) {
    using V = std::vector<std::string>;
    // HAVING COUNT(DISTINCT x) gets an item of its own.
    TQuery having = RunSelect("SELECT y, COUNT(x) FROM T GROUP BY y HAVING COUNT(DISTINCT x) > 1");
    ASSERT_EQ(having.error, "");
    EXPECT_EQ(having.Names(), V({"y", "COUNT of x", "COUNT of x1 (hidden)"}));
    const TORXExprToken* condition = having.query->Item(9);
    EXPECT_EQ(condition->Left()->Binding, having.Item(2));
    EXPECT_EQ(having.Item(2)->Item(0)->Option, 1);
    // The same aggregate in HAVING reuses the visible item.
    TQuery same = RunSelect("SELECT y, COUNT(x) FROM T GROUP BY y HAVING COUNT(x) > 1");
    ASSERT_EQ(same.error, "");
    EXPECT_EQ(same.query->Item(9)->Left()->Binding, same.Item(1));

    // AVG(DISTINCT x) computes from SUM(DISTINCT x), not from SUM(x).
    TQuery avg = RunSelect("SELECT SUM(x), AVG(DISTINCT x) FROM T");
    ASSERT_EQ(avg.error, "");
    EXPECT_EQ(avg.Names(), V({"SUM of x", "AVG of x", "SUM of x1 (hidden)", "COUNT of x (hidden)"}));
    EXPECT_NE(avg.Item(1)->Item(0)->Item(1)->Binding, avg.Item(0));
    EXPECT_EQ(avg.Item(2)->Item(0)->Option, 1);
}

TEST(AggregateCheckTest, SameSelectExpressionComparesEveryDifference) {
    // Prepares "SELECT a, b FROM T" and compares the two expressions.
    const auto same = [](const std::string& a, const std::string& b) {
        TStubCompiledExpr expr(Catalog());
        const std::string error = expr.PrepareText("SELECT " + a + ", " + b + " FROM T");
        EXPECT_EQ(error, "") << a << ", " << b;
        if (!error.empty()) return false;
        const TORXExprToken* items = expr.Root()->Item(2);
        return TORXExprValidater::SameSelectExpression(items->Item(0)->Item(0),
                                                      items->Item(1)->Item(0));
    };
    EXPECT_TRUE(same("x + 1", "X + 1"));  // names ignore case
    EXPECT_TRUE(same("UPPER(VC)", "upper(vc)"));
    EXPECT_FALSE(same("VC || 'a'", "VC || 'A'"));
    EXPECT_FALSE(same("x + 1", "x + 2"));
    EXPECT_FALSE(same("'1'", "1"));
    EXPECT_FALSE(same("DATE '2020-01-01'", "DATE '2020-1-1'"));
    EXPECT_FALSE(same("COUNT(x)", "COUNT(DISTINCT x)"));
    EXPECT_FALSE(same("CAST(x AS CHAR(5))", "CAST(x AS CHAR(6))"));
    EXPECT_FALSE(same("CAST(x AS DECIMAL(10, 1))", "CAST(x AS DECIMAL(10, 2))"));
    EXPECT_FALSE(same("CAST(DA AS VARCHAR(20) DATE FORMAT 'yyyy')", "CAST(DA AS VARCHAR(20))"));
    EXPECT_TRUE(same("CAST(x AS CHAR(5))", "CAST(x AS CHAR(5))"));
    EXPECT_FALSE(same("(SELECT MAX(x) FROM T)", "(SELECT MIN(y) FROM T)"));
}

}  // namespace
}  // namespace halvo::test
