// Texts that must read back as themselves: each text is parsed as a session
// statement, written with the builder, and the written text must parse to an
// equal tree and be written the same way again. Texts that could not be
// written so that they read back are refused instead, at the offending token.
#include <gtest/gtest.h>

#include <string>

#include "orxerror.h"
#include "orxexpr.h"
#include "orxexpr_builder.h"
#include "orxexpr_test_support.h"
#include "stub_catalog.h"

namespace halvo::test {
namespace {

// The parsed tree, or the error as "L:C message".
struct TParsed {
    TORXTokenTree tree;
    std::string error;
};

TParsed ParseSession(const std::string& text) {
    TTestSource source{text};
    TORXExprParser parser;
    TParsed parsed;
    try {
        parser.SetSource(&source);
        parsed.tree.reset(parser.ParseStatement(pfSessionStatement));
    } catch (const EORXException& e) {
        parsed.error = std::to_string(e.ErrorLine()) + ':' + std::to_string(e.ErrorColumn()) +
                       ' ' + TTestSource::InnerMessage(e.ErrorMessage());
    }
    return parsed;
}

// A SELECT statement is written as its query.
std::string Write(const TORXExprToken* root) {
    TORXExprBuilder builder;
    if (root->Kind == tkStatement && root->Code == stSelect) root = root->Item(0);
    return BuildExpressionText(builder, root, false, false, false);
}

struct TRoundTrip {
    const char* text;
    const char* written;
};

void CheckRoundTrips(std::initializer_list<TRoundTrip> cases) {
    for (const TRoundTrip& c : cases) {
        SCOPED_TRACE(c.text);
        const TParsed first = ParseSession(c.text);
        ASSERT_EQ(first.error, "");
        const std::string written = Write(first.tree.get());
        EXPECT_EQ(written, c.written);
        const TParsed second = ParseSession(written);
        ASSERT_EQ(second.error, "");
        EXPECT_TRUE(TreesEqual(first.tree.get(), second.tree.get()));
        EXPECT_EQ(Write(second.tree.get()), written);
    }
}

struct TRefusal {
    const char* text;
    const char* error;  // "L:C message"
};

void CheckRefusals(std::initializer_list<TRefusal> cases) {
    for (const TRefusal& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseSession(c.text).error, c.error);
    }
}

TEST(RoundTrip, InTransactionWithoutArgumentHasNoParentheses) {
    CheckRoundTrips({
        {"SELECT INTRANSACTION FROM T", "SELECT ALL INTRANSACTION FROM \"T\""},
        {"SELECT x FROM T WHERE INTRANSACTION AND x > 1",
         "SELECT ALL \"x\" FROM \"T\" WHERE INTRANSACTION AND \"x\" > 1"},
        {"SELECT INTRANSACTION('db') FROM T", "SELECT ALL INTRANSACTION('db') FROM \"T\""},
    });
    CheckRefusals({
        {"SELECT INTRANSACTION() FROM T", "1:22 Expected expression but instead found )"},
    });
}

TEST(RoundTrip, EmptyQuotedNameIsRefusedWhereANameIsRead) {
    CheckRefusals({
        {"SELECT -\"\" FROM T", "1:9 Expected expression but instead found \"\""},
        {"SELECT \"\"-x FROM T", "1:8 Expected expression but instead found \"\""},
        {"SELECT x FROM \"\"", "1:15 Expected table name but instead found \"\""},
        {"SELECT x AS \"\" FROM T",
         "1:13 Expected column correlation name but instead found \"\""},
        {"SELECT x \"\" FROM T", "1:10 Expected FROM but instead found \"\""},
        {"SELECT T.\"\" FROM T", "1:10 Expected column name but instead found \"\""},
        {"UPDATE T SET \"\" = 1", "1:14 Expected expression but instead found \"\""},
    });
    // A quoted name of one blank is a name.
    CheckRoundTrips({{"SELECT \" \" FROM T", "SELECT ALL \" \" FROM \"T\""}});
}

TEST(RoundTrip, QuotedNamesDoubleBothQuoteKinds) {
    CheckRoundTrips({
        // The reader undoubles both kinds inside a quoted name: "''" is '.
        {"SELECT \"''\" FROM T", "SELECT ALL \"''\" FROM \"T\""},
        {"SELECT \"''''\" FROM T", "SELECT ALL \"''''\" FROM \"T\""},
        {"SELECT \"a''b\" AS \"c''\" FROM \"T\" AS \"''\"",
         "SELECT ALL \"a''b\" AS \"c''\" FROM \"T\" AS \"''\""},
        {"SELECT \"a\"\"b\" FROM T", "SELECT ALL \"a\"\"b\" FROM \"T\""},
        {"SELECT \"it's\" FROM T", "SELECT ALL \"it''s\" FROM \"T\""},
    });
}

TEST(RoundTrip, ByteLiteralsHoldHexadecimalDigitsOnly) {
    CheckRoundTrips({
        {"SELECT X'0aFF', x'' FROM T", "SELECT ALL X'0aFF', X'' FROM \"T\""},
        {"SELECT X'ABC' FROM T", "SELECT ALL X'ABC' FROM \"T\""},
    });
    CheckRefusals({
        {"SELECT X'0G' FROM T", "1:9 Expected byte constant but instead found '0G'"},
        {"SELECT X'\"\"' FROM T", "1:9 Expected byte constant but instead found '\"\"'"},
        {"SELECT X'12 34' FROM T", "1:9 Expected byte constant but instead found '12 34'"},
    });
}

TEST(RoundTrip, WildcardTakesNoCorrelationNameWithOrWithoutAs) {
    CheckRefusals({
        {"SELECT*E FROM T", "1:8 Invalid expression E found, columns wildcard (*) not allowed"},
        {"SELECT * E FROM T", "1:10 Invalid expression E found, columns wildcard (*) not allowed"},
        {"SELECT * AS E FROM T",
         "1:13 Invalid expression E found, columns wildcard (*) not allowed"},
        {"SELECT T.* x FROM T",
         "1:12 Invalid expression x found, columns wildcard (*) not allowed"},
        {"SELECT T.* AS x FROM T",
         "1:15 Invalid expression x found, columns wildcard (*) not allowed"},
    });
    CheckRoundTrips({{"SELECT *, T.* FROM T", "SELECT ALL *, \"T\".* FROM \"T\""}});
}

TEST(RoundTrip, TableQueryAsAnOperandIsWrittenInParentheses) {
    CheckRoundTrips({
        {"SELECT TABLE F, E FROM R", "SELECT ALL (SELECT ALL * FROM \"F\"), \"E\" FROM \"R\""},
        {"SELECT x FROM T WHERE x = TABLE A GROUP BY x",
         "SELECT ALL \"x\" FROM \"T\" WHERE \"x\" = (SELECT ALL * FROM \"A\") GROUP BY \"x\""},
        {"SELECT COALESCE(table A x, 1) FROM T",
         "SELECT ALL COALESCE((SELECT ALL * FROM \"A\" AS \"x\"), 1) FROM \"T\""},
        {"SELECT x FROM T WHERE x IN (TABLE A)",
         "SELECT ALL \"x\" FROM \"T\" WHERE \"x\" IN ((SELECT ALL * FROM \"A\"))"},
        // A bare SELECT reads back the same way and stays bare; a statement
        // TABLE name is the whole text.
        {"SELECT x FROM T WHERE x = SELECT y FROM U",
         "SELECT ALL \"x\" FROM \"T\" WHERE \"x\" = SELECT ALL \"y\" FROM \"U\""},
        {"TABLE A", "SELECT ALL * FROM \"A\""},
    });
}

TEST(RoundTrip, QuotedStarIsAColumnName) {
    CheckRoundTrips({
        {"SELECT \"*\", T.\"*\" FROM T", "SELECT ALL \"*\", \"T\".\"*\" FROM \"T\""},
        {"SELECT COUNT(\"*\"), COUNT(*) FROM T", "SELECT ALL COUNT(\"*\"), COUNT(*) FROM \"T\""},
        {"SELECT x FROM \"*\"", "SELECT ALL \"x\" FROM \"*\""},
        // Only the bare star is the wildcard: the quoted one takes an alias
        // and stands next to operators.
        {"SELECT \"*\" AS s, \"*\" + 1 FROM T",
         "SELECT ALL \"*\" AS \"s\", \"*\" + 1 FROM \"T\""},
    });
}

TEST(RoundTrip, QuotedStarSelectsTheColumnOfThatName) {
    TStubCatalog catalog;
    catalog.Tables = {{"Q", {{"*", dtInteger}, {"b", dtInteger}}},
                      {"R", {{"a", dtInteger}, {"b", dtInteger}}}};
    TStubCompiledExpr quoted(catalog);
    ASSERT_EQ(quoted.PrepareText("SELECT \"*\" AS s FROM Q"), "");
    EXPECT_EQ(quoted.Root()->Item(2)->Count(), 1);
    EXPECT_EQ(quoted.BuildText(nullptr, false, false, false),
              "SELECT ALL \"*\" AS \"s\" FROM \"Q\"");
    TStubCompiledExpr missing(catalog);
    EXPECT_EQ(missing.PrepareText("SELECT \"*\" AS s FROM R"),
              "The column * does not exist in the table R");
    TStubCompiledExpr wildcard(catalog);
    ASSERT_EQ(wildcard.PrepareText("SELECT * FROM R"), "");
    EXPECT_EQ(wildcard.Root()->Item(2)->Count(), 2);
}

TEST(RoundTrip, SimpleCaseComparesWithConditionsInParentheses) {
    // CASE x WHEN v becomes the condition x = v; a condition on either side
    // is written in parentheses, else it would read as another tree.
    CheckRoundTrips({
        {"SELECT CASE x WHEN y > 1 THEN 1 WHEN y OR x THEN 2 END FROM T",
         "SELECT ALL CASE  WHEN \"x\" = (\"y\" > 1) THEN 1 WHEN \"x\" = (\"y\" OR \"x\") THEN 2 "
         "ELSE NULL END FROM \"T\""},
        {"SELECT CASE x WHEN x BETWEEN 1 AND 2 THEN 3 END FROM T",
         "SELECT ALL CASE  WHEN \"x\" = (\"x\" BETWEEN 1 AND 2) THEN 3 ELSE NULL END FROM \"T\""},
        {"SELECT CASE x > 1 WHEN TRUE THEN 1 END FROM T",
         "SELECT ALL CASE  WHEN (\"x\" > 1) = TRUE THEN 1 ELSE NULL END FROM \"T\""},
        {"SELECT CASE NOT x WHEN TRUE THEN 1 END FROM T",
         "SELECT ALL CASE  WHEN (NOT \"x\") = TRUE THEN 1 ELSE NULL END FROM \"T\""},
    });
}

}  // namespace
}  // namespace halvo::test
