// The SQL text builder: canonical texts of expressions, queries and the
// DELETE, INSERT and UPDATE statements, layout modes, literals, and the round
// trip text -> tree -> text -> tree -> text.
#include <gtest/gtest.h>

#include "orxexpr_builder.h"
#include "orxexpr_test_support.h"
#include "orxtype.h"
#include "orxvalue.h"

namespace halvo {
namespace {

using test::MakeBinary;
using test::MakeColumn;
using test::MakeConstant;
using test::MakeNode;
using test::MakePredicate;
using test::MakeQuery;
using test::MakeTableSource;
using test::TTestSource;

// Expressions and queries are parsed with one set of flags, so the text the builder writes is read
// back under the same rules as the text it came from.
constexpr TORXParseFlags kFlags = pfSessionStatement | pfRowValues | pfContains;

// Parses a whole expression, or a query with its INTO clause allowed when
// the text starts with SELECT.
TORXTokenTree Parse(std::string_view text, bool query = false) {
    // The parser gets a pointer to this source, so the source is declared first and destroyed
    // last. The returned tree outlives both of them and is used by the tests after they are gone.
    TTestSource source{std::string(text)};
    TORXExprParser parser;
    parser.SetSource(&source);
    if (!query) return TORXTokenTree(parser.ParseExpression(kFlags));
    TORXTokenTree tree(parser.ParseQuerySpecification(kFlags));
    // The query parser returns where the query ends, so text left over is reported here instead of
    // being dropped unnoticed. The expression branch above has no such check of its own.
    if (!parser.IsToken(tokEnd)) parser.ErrorExpected("end of query");
    return tree;
}

// Writes a node with a fresh builder. The default indent of -1 writes no indentation, which gives
// the canonical single-line text that most comparisons use.
std::string Build(const TORXExprToken* node, bool multiLine = false,
                  std::int32_t indent = -1) {
    TORXExprBuilder builder;
    builder.MultiLine = multiLine;
    builder.IndentLevel = indent;
    // A query without parentheses goes straight to BuildQuery; a parenthesized one goes through
    // BuildStatement like any other node. The null test comes first because a null node is allowed
    // and ends up in BuildStatement.
    if (node != nullptr && node->Kind == tkQuery && !node->Parenthesized)
        builder.BuildQuery(node, false);
    else
        builder.BuildStatement(node);
    return builder.GetText();
}

// ---- layout and option handling --------------------------------------------------------------

TEST(ExprBuilderLayout, SeparatorAndIndentation) {
    TORXExprBuilder builder;
    EXPECT_EQ(builder.IndentLevel, 0);
    EXPECT_FALSE(builder.MultiLine);
    builder.WriteSeparator();  // level 0, single line: one blank and one unit
    // One blank separates and one indentation unit of three blanks follows, four characters in
    // all. The indentation is level + 1 units, so level 0 already has one.
    EXPECT_EQ(builder.GetText(), "    ");
    builder.Clear();
    builder.MultiLine = true;
    builder.IndentLevel = 1;
    builder.WriteSeparator();
    // Level 1 gives (1 + 1) * 3 = 6 blanks after the line break.
    EXPECT_EQ(builder.GetText(), "\r\n      ");
    builder.Clear();
    // Level -1 gives (-1 + 1) * 3 = 0 blanks, so WriteIndent below adds nothing. MultiLine is not
    // set again here: Clear empties the text but keeps the options.
    builder.IndentLevel = -1;
    builder.WriteSeparator();
    builder.WriteIndent();
    EXPECT_EQ(builder.GetText(), "\r\n");
    std::string text = "old";
    // This overload replaces what the string held; the word old must not survive in front of the
    // text.
    builder.GetText(text);
    EXPECT_EQ(text, "\r\n");
    EXPECT_EQ(builder.GetText(), "\r\n");  // taking the text leaves it
}

// One tree is written in three layouts, which shows that the layout belongs to the builder and not
// to the tree. The ALL that the source text leaves out is written in each of them.
TEST(ExprBuilderLayout, MultiLineQueryWithAndWithoutIndentation) {
    TORXTokenTree q = Parse("select a, b x from t where a > 1 order by b desc", true);
    EXPECT_EQ(Build(q.get(), true),
              "SELECT ALL\r\n\"a\",\r\n\"b\" AS \"x\"\r\nFROM \"t\"\r\nWHERE \"a\" > 1\r\n"
              "ORDER BY \"b\" DESC");
    // At level 0 each line after the first starts with one unit of three blanks. SELECT itself
    // follows no separator and so stays at the margin.
    EXPECT_EQ(Build(q.get(), true, 0),
              "SELECT ALL\r\n   \"a\",\r\n   \"b\" AS \"x\"\r\n   FROM \"t\"\r\n"
              "   WHERE \"a\" > 1\r\n   ORDER BY \"b\" DESC");
    EXPECT_EQ(Build(q.get(), false),
              "SELECT ALL \"a\", \"b\" AS \"x\" FROM \"t\" WHERE \"a\" > 1 ORDER BY \"b\" DESC");
}

TEST(ExprBuilderLayout, NestedQueryStaysOnOneLineAndOptionsAreRestored) {
    TORXTokenTree q =
        Parse("SELECT a FROM t WHERE a IN (SELECT b FROM u WHERE c = 1) AND EXISTS (SELECT * FROM v)",
              true);
    TORXExprBuilder builder;
    builder.MultiLine = true;
    builder.IndentLevel = -1;
    builder.BuildQuery(q.get(), false);
    EXPECT_EQ(builder.GetText(),
              "SELECT ALL\r\n\"a\"\r\nFROM \"t\"\r\nWHERE \"a\" IN (SELECT ALL \"b\" FROM \"u\" WHERE "
              "\"c\" = 1) AND EXISTS (SELECT ALL * FROM \"v\")");
    // The nested queries were written on one line, so the builder had to switch MultiLine off on
    // the way; the caller must get its own setting back.
    EXPECT_TRUE(builder.MultiLine);
    // A query the validater marked as nested is one line whatever the caller asks.
    builder.Clear();
    // The code alone marks the query as nested. The tree is otherwise the one written over several
    // lines above, so any line break left now would come from ignoring the mark.
    q->Code = clSubquery;
    builder.BuildQuery(q.get(), false);
    EXPECT_EQ(builder.GetText().find('\r'), std::string::npos);
    EXPECT_TRUE(builder.MultiLine);
}

TEST(ExprBuilderLayout, CaseComesOutSearchedWithElse) {
    TORXTokenTree simple = Parse("CASE x WHEN 1 THEN 'a' END");
    // The operand of the simple form moves into a comparison in each WHEN, and a missing ELSE
    // becomes ELSE NULL. The two blanks after CASE are the one written with the word and the one
    // from the separator; in the multi-line form the second turns into the line break.
    EXPECT_EQ(Build(simple.get()), "CASE  WHEN \"x\" = 1 THEN 'a' ELSE NULL END");
    EXPECT_EQ(Build(simple.get(), true), "CASE \r\nWHEN \"x\" = 1 THEN 'a'\r\nELSE NULL\r\nEND");
    // The minus sign is an operator of its own in front of the constant 1, so -1 comes back with a
    // blank between them.
    TORXTokenTree searched = Parse("CASE WHEN a < 0 THEN -1 WHEN a > 0 THEN 1 ELSE 0 END");
    EXPECT_EQ(Build(searched.get()),
              "CASE  WHEN \"a\" < 0 THEN - 1 WHEN \"a\" > 0 THEN 1 ELSE 0 END");
}

TEST(ExprBuilderLayout, StatementsOtherThanRowChangesAppendNothing) {
    TORXTokenTree statement(MakeNode(tkStatement, stCreate));
    // The statement is given a query as its child to show that its code decides: nothing is
    // written even though there is something below it to write.
    statement->AddItem(MakeQuery({MakeTableSource("t")}));
    EXPECT_EQ(Build(statement.get()), "");
    TORXExprBuilder builder;
    // A null node is accepted by both entry points and leaves the text empty.
    builder.BuildStatement(nullptr);
    builder.BuildExpression(nullptr);
    EXPECT_EQ(builder.GetText(), "");
}

// ---- node words and literals ----------------------------------------------------------------------

struct LiteralCase {
    const char* text;
    std::int32_t type;
    std::int32_t subType;
    const char* written;
};

TEST(ExprBuilderLiteral, TypedForms) {
    // A LOB is written as quoted text with stCLOB and as X'..' with subtype 0. For the year and
    // month intervals 2 gives MONTH, 4 gives YEAR and 6 gives YEAR TO MONTH. Subtypes that match
    // no unit, such as 7 there and 5 for the day and time intervals, leave the unit out and still
    // write the value.
    const LiteralCase cases[] = {
        {"it's", dtChar, 0, "'it''s'"},
        {"0A1B", dtBytes, 0, "X'0A1B'"},
        {"a'b", dtLOB, stCLOB, "'a''b'"},
        {"FF", dtLOB, 0, "X'FF'"},
        {"2024-02-29", dtDate, 0, "DATE '2024-02-29'"},
        {"13:45:00", dtTime, 0, "TIME '13:45:00'"},
        {"2024-02-29 13:45", dtTimestamp, 0, "TIMESTAMP '2024-02-29 13:45'"},
        {"3", dtYearMonth, 2, "INTERVAL '3' MONTH"},
        {"3", dtYearMonth, 4, "INTERVAL '3' YEAR"},
        {"1-6", dtYearMonth, 6, "INTERVAL '1-6' YEAR TO MONTH"},
        {"1", dtYearMonth, 7, "INTERVAL '1'"},
        {"1 2:3:4", dtDayTime, 240, "INTERVAL '1 2:3:4' DAY TO SECOND"},
        {"5", dtDayTime, 8, "INTERVAL '5' MSECOND"},
        {"5", dtDayTime, 5, "INTERVAL '5'"},
        {"12.5", dtFloat, 0, "12.5"},
        {"NULL", 0, 0, "NULL"},
    };
    for (const LiteralCase& c : cases) {
        TORXExprBuilder builder;
        builder.WriteLiteral(c.text, c.type, c.subType);
        EXPECT_EQ(builder.GetText(), c.written) << c.text;
    }
}

TEST(ExprBuilderNames, QualifiedQuotedAndWildcard) {
    TORXTokenTree column(MakeColumn("A"));
    // For a column the SchemaName field holds the qualifier written before the name, here the
    // table. For a table source further down, DatabaseName and SchemaName both come before the
    // name.
    column->SchemaName = "T";
    EXPECT_EQ(Build(column.get()), "\"T\".\"A\"");
    // A double quote inside a name is doubled, so the text reads back as the same name.
    column->Name = "say \"hi\"";
    EXPECT_EQ(Build(column.get()), "\"T\".\"say \"\"hi\"\"\"");
    // The wildcard stays bare: "*" in quotes would name a column.
    column->Name = "*";
    EXPECT_EQ(Build(column.get()), "\"T\".*");
    // Without a qualifier the dot goes too, leaving the bare star.
    column->SchemaName.clear();
    EXPECT_EQ(Build(column.get()), "*");

    TORXTokenTree table(MakeTableSource("Orders"));
    table->DatabaseName = "db";
    table->SchemaName = "Default";
    table->Alias = "o";
    TORXExprBuilder builder;
    builder.WriteNodeWord(table.get());
    EXPECT_EQ(builder.GetText(), "\"db\".\"Default\".\"Orders\" AS \"o\"");
}

TEST(ExprBuilderNames, ParameterMarkerAndItsValue) {
    TORXTokenTree marker(MakeNode(tkDynamicParameterReference));
    marker->SetDataType(dtChar);
    EXPECT_EQ(Build(marker.get()), "?");
    auto value = std::make_unique<TORXContainedValue>();
    value->SetDataType(dtChar);
    value->SetAsString("O'Neil");
    marker->Value = std::move(value);
    // Having a value is not enough: the marker stays a question mark until ParameterValues is
    // switched on.
    EXPECT_EQ(Build(marker.get()), "?");
    TORXExprBuilder builder;
    builder.ParameterValues = true;
    builder.BuildExpression(marker.get());
    // The value is written as a literal of its type, so the quote inside O'Neil is doubled.
    EXPECT_EQ(builder.GetText(), "'O''Neil'");
    // A null value of any type reads NULL.
    for (const std::int32_t type : {dtChar, dtInteger, dtDate}) {
        auto null = std::make_unique<TORXContainedValue>();
        null->SetDataType(type);
        null->SetNull(true);
        marker->SetDataType(type);
        // The marker takes over the new value and drops the one from the round before. Clear
        // empties the builder's text, while ParameterValues stays on for the whole loop.
        marker->Value = std::move(null);
        builder.Clear();
        builder.BuildExpression(marker.get());
        EXPECT_EQ(builder.GetText(), "NULL") << type;
    }
}

// ---- round trip ---------------------------------------------------------------------------------

struct RoundTripCase {
    const char* text;
    const char* canonical;  // single line, no indentation
};

// Each text parses; its canonical text parses back to a tree that is written
// the same way again.
void CheckRoundTrip(const RoundTripCase& c, bool query) {
    SCOPED_TRACE(c.text);
    TORXTokenTree first = Parse(c.text, query);
    const std::string text = Build(first.get());
    EXPECT_EQ(text, c.canonical);
    TORXTokenTree second = Parse(text, query);
    EXPECT_EQ(Build(second.get()), text);
    // Equal texts alone would miss a difference that the builder does not write, so the trees are
    // compared as well.
    EXPECT_TRUE(TreesEqual(first.get(), second.get()));
    // The multi-line form parses back to the same tree too.
    TORXTokenTree third = Parse(Build(first.get(), true, 0), query);
    EXPECT_EQ(Build(third.get()), text);
}

TEST(ExprBuilderRoundTrip, Expressions) {
    // Several spellings share one canonical form: || comes back as +, #65 as the literal 'A', LN
    // as LOG and CHAR_LENGTH as LENGTH. Keywords between arguments, such as FROM and FOR in
    // SUBSTRING or AS in CAST, turn into commas. A CHAR without a length becomes CHAR(1). Numbers
    // and the words TRUE, false and null keep the spelling of the source.
    const RoundTripCase cases[] = {
        {"a + b * 2 - c / 4 MOD 3", "\"a\" + \"b\" * 2 - \"c\" / 4 MOD 3"},
        {"(a + b) * -c", "(\"a\" + \"b\") * - \"c\""},
        {"NOT (a = 1 OR b <> 2) AND c >= 3", "NOT (\"a\" = 1 OR \"b\" <> 2) AND \"c\" >= 3"},
        {"a <= 1 OR a < 2 OR a > 3", "\"a\" <= 1 OR \"a\" < 2 OR \"a\" > 3"},
        {"x BETWEEN 1 AND 10 AND y NOT BETWEEN 'a' AND 'b'",
         "\"x\" BETWEEN 1 AND 10 AND \"y\" NOT BETWEEN 'a' AND 'b'"},
        {"x NOT IN (1, 2) OR x IN (3)", "\"x\" NOT IN (1, 2) OR \"x\" IN (3)"},
        {"n LIKE 'a!%%' ESCAPE '!' AND n NOT LIKE 'b%'",
         "\"n\" LIKE 'a!%%' ESCAPE '!' AND \"n\" NOT LIKE 'b%'"},
        {"n IS NULL OR m IS NOT NULL", "\"n\" IS NULL OR \"m\" IS NOT NULL"},
        {"t CONTAINS 'word' AND t DOES NOT CONTAIN 'x'",
         "\"t\" CONTAINS 'word' AND \"t\" DOES NOT CONTAIN 'x'"},
        {"'it''s' || #65 || X'0a1B'", "'it''s' + 'A' + X'0a1B'"},
        {"d = DATE '2024-01-31' AND t < TIME '10:00' AND s > TIMESTAMP '2024-01-31 10:00'",
         "\"d\" = DATE '2024-01-31' AND \"t\" < TIME '10:00' AND \"s\" > TIMESTAMP "
         "'2024-01-31 10:00'"},
        {"INTERVAL '1-2' YEAR TO MONTH + INTERVAL '3' day",
         "INTERVAL '1-2' YEAR TO MONTH + INTERVAL '3' DAY"},
        {"(t2 - t1) DAY TO SECOND", "(\"t2\" - \"t1\") DAY TO SECOND"},
        {"TRUE OR false OR null IS NULL", "TRUE OR false OR null IS NULL"},
        {"1e3 + 2147483648 + 1.5", "1e3 + 2147483648 + 1.5"},
        {"\"My \"\"col\"\"\" = T.\"*x\"", "\"My \"\"col\"\"\" = \"T\".\"*x\""},
        {"a = ? AND b = ?", "\"a\" = ? AND \"b\" = ?"},
        {"(a, b) = (1, 2)", "(\"a\", \"b\") = (1, 2)"},
        {"UPPER(s) = lcase(s) AND CHAR_LENGTH(s) = 3", "UPPER(\"s\") = LOWER(\"s\") AND LENGTH(\"s\") = 3"},
        {"CEIL(x) + LN(y) + POSITION('a' IN s) + SUBSTR(s, 2)",
         "CEILING(\"x\") + LOG(\"y\") + POS('a', \"s\") + SUBSTRING(\"s\", 2)"},
        {"SUBSTRING(s FROM 2 FOR 3) || REPLACE(a WITH b IN c)",
         "SUBSTRING(\"s\", 2, 3) + REPLACE(\"a\", \"b\", \"c\")"},
        {"CURRENT_DATE = CURRENT_DATE(UTC) AND PI < 4 AND PI() > 3",
         "CURRENT_DATE() = CURRENT_DATE(UTC) AND PI() < 4 AND PI() > 3"},
        {"EXTRACT(YEAR FROM d) + EXTRACT(DAYOFWEEK, d)",
         "EXTRACT(YEAR, \"d\") + EXTRACT(DAYOFWEEK, \"d\")"},
        {"TRIM(LEADING 'x' FROM s) || RTRIM(s) || ALLTRIM(s)",
         "TRIM(LEADING 'x', \"s\") + TRIM(TRAILING ' ', \"s\") + TRIM(BOTH ' ', \"s\")"},
        {"RAND(RANGE 10) + RAND + RAND()", "RAND(RANGE 10) + RAND() + RAND()"},
        {"CAST(x AS VARCHAR(20) COLLATE \"ANSI_CI\")",
         "CAST(\"x\", VARCHAR(20) COLLATE \"ANSI_CI\")"},
        {"CAST(x AS DECIMAL(12, 4)) + CAST(y, INTEGER) + CAST(z AS CHAR)",
         "CAST(\"x\", DECIMAL(12, 4)) + CAST(\"y\", INTEGER) + CAST(\"z\", CHAR(1))"},
        {"CAST(s AS DATE DATE FORMAT 'yyyy-mm-dd')",
         "CAST(\"s\", DATE DATE FORMAT 'yyyy-mm-dd')"},
        {"CAST(s AS TIME TIME FORMAT 'hh:mm ampm' AM LITERAL 'a' PM LITERAL 'p')",
         "CAST(\"s\", TIME TIME FORMAT 'hh:mm ampm' AM LITERAL 'a' PM LITERAL 'p')"},
        {"CAST(s AS BOOLEAN BOOLEAN TRUE LITERAL 'J' FALSE LITERAL 'N')",
         "CAST(\"s\", BOOLEAN BOOLEAN TRUE LITERAL 'J' FALSE LITERAL 'N')"},
        {"CAST(s AS FLOAT DECIMAL CHAR ',')", "CAST(\"s\", FLOAT DECIMAL CHAR ',')"},
        {"CAST(d AS INTERVAL DAY TO SECOND)", "CAST(\"d\", INTERVAL DAY TO SECOND)"},
        {"IF(a > 1 THEN 'x' ELSE 'y') || IFNULL(a THEN b ELSE c) || COALESCE(a, b, c)",
         "IF(\"a\" > 1, 'x', 'y') + IFNULL(\"a\", \"b\", \"c\") + COALESCE(\"a\", \"b\", \"c\")"},
        {"myfunc(a, 1) + other()", "myfunc(\"a\", 1) + other()"},
        {"a = (SELECT MAX(b) FROM u)", "\"a\" = (SELECT ALL MAX(\"b\") FROM \"u\")"},
        {"s COLLATE \"ANSI_CI\" = 'x'", "\"s\" COLLATE \"ANSI_CI\" = 'x'"},
    };
    for (const RoundTripCase& c : cases) CheckRoundTrip(c, false);
}

TEST(ExprBuilderRoundTrip, Queries) {
    // Optional words are filled in: TABLE t becomes SELECT ALL * FROM, JOIN becomes INNER JOIN,
    // LEFT JOIN becomes LEFT OUTER JOIN, and an alias gets its AS. A sort direction is written
    // only where the source gives one, so ORDER BY 1 stays without ASC.
    const RoundTripCase cases[] = {
        {"SELECT * FROM t", "SELECT ALL * FROM \"t\""},
        {"TABLE t", "SELECT ALL * FROM \"t\""},
        {"SELECT DISTINCT t.*, a AS \"Col A\", COUNT(DISTINCT b) n FROM db1.t x",
         "SELECT DISTINCT \"t\".*, \"a\" AS \"Col A\", COUNT(DISTINCT \"b\") AS \"n\" FROM "
         "\"db1\".\"t\" AS \"x\""},
        {"SELECT COUNT(*), LIST(DISTINCT a, ';'), SUM(b) FROM Default.t GROUP BY c COLLATE "
         "\"ANSI_CI\", d HAVING SUM(b) > 1 ORDER BY 1 DESC, c ASC",
         "SELECT ALL COUNT(*), LIST(DISTINCT \"a\", ';'), SUM(\"b\") FROM \"Default\".\"t\" "
         "GROUP BY \"c\" COLLATE \"ANSI_CI\", \"d\" HAVING SUM(\"b\") > 1 ORDER BY 1 DESC, \"c\" "
         "ASC"},
        {"SELECT a INTO x, y[2], ? FROM t", "SELECT ALL \"a\" INTO \"x\", \"y\" [2], ? FROM \"t\""},
        {"SELECT a, b INTO (x), UPPER(y) FROM t",
         "SELECT ALL \"a\", \"b\" INTO (\"x\"), UPPER(\"y\") FROM \"t\""},
        {"SELECT * FROM t1, t2 JOIN t3 ON t2.a = t3.a, t4",
         "SELECT ALL * FROM \"t1\", \"t2\" INNER JOIN \"t3\" ON \"t2\".\"a\" = \"t3\".\"a\", \"t4\""},
        {"SELECT * FROM a JOIN b ON a.x = b.x LEFT JOIN c ON b.y = c.y RIGHT OUTER JOIN d ON c.z = d.z",
         "SELECT ALL * FROM \"a\" INNER JOIN \"b\" ON \"a\".\"x\" = \"b\".\"x\" LEFT OUTER JOIN "
         "\"c\" ON \"b\".\"y\" = \"c\".\"y\" RIGHT OUTER JOIN \"d\" ON \"c\".\"z\" = \"d\".\"z\""},
        {"SELECT * FROM (SELECT a FROM t WHERE a > 1) AS d, u",
         "SELECT ALL * FROM (SELECT ALL \"a\" FROM \"t\" WHERE \"a\" > 1) AS \"d\", \"u\""},
        {"SELECT a FROM t UNION ALL SELECT b FROM u EXCEPT (SELECT c FROM v) ORDER BY 1",
         "SELECT ALL \"a\" FROM \"t\" UNION ALL SELECT ALL \"b\" FROM \"u\" EXCEPT (SELECT ALL "
         "\"c\" FROM \"v\") ORDER BY 1"},
        {"SELECT a FROM t INTERSECT SELECT a FROM u",
         "SELECT ALL \"a\" FROM \"t\" INTERSECT SELECT ALL \"a\" FROM \"u\""},
        {"SELECT a FROM t RANGE 1 TO 10 NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
         "SELECT ALL \"a\" FROM \"t\" RANGE 1 TO 10 NOJOINOPTIMIZE JOINOPTIMIZECOSTS"},
        {"SELECT a FROM t RANGE ? TO (? + 10)", "SELECT ALL \"a\" FROM \"t\" RANGE ? TO (? + 10)"},
        {"SELECT a FROM t RANGE 5", "SELECT ALL \"a\" FROM \"t\" RANGE 5"},
        {"SELECT CASE WHEN a IS NULL THEN 0 END FROM t WHERE EXISTS (SELECT 1 FROM u)",
         "SELECT ALL CASE  WHEN \"a\" IS NULL THEN 0 ELSE NULL END FROM \"t\" WHERE EXISTS "
         "(SELECT ALL 1 FROM \"u\")"},
    };
    for (const RoundTripCase& c : cases) CheckRoundTrip(c, true);
}

// ---- trees the validater and optimiser change ----------------------------------------------------

TEST(ExprBuilderQuery, SourceHoldingSeveralJoinsWritesEachOnce) {
    // After the validater has turned joins round, one source can hold several
    // entries: a INNER JOIN b, a LEFT OUTER JOIN c, and c holds c JOIN d.
    TORXTokenTree q(MakeQuery({}));
    // A query node keeps its clauses at fixed positions. These tests use 2 for the select list, 6
    // for the sources, 7 for the condition and 11 for the sort order.
    TORXExprToken* from = q->Item(6);
    TORXExprToken* a = MakeTableSource("a");
    TORXExprToken* b = MakeTableSource("b");
    TORXExprToken* c = MakeTableSource("c");
    TORXExprToken* d = MakeTableSource("d");
    TORXExprToken* e = MakeTableSource("e");
    // The sources are added out of order on purpose of the check below: c comes first in the list,
    // yet the text has to begin with a, the one source that no join entry names as its right side.
    for (TORXExprToken* s : {c, a, d, b, e}) from->AddItem(s);
    test::AddJoin(a, clInnerJoin, b, {MakeBinary(opEqual, MakeColumn("x"), MakeColumn("y"))});
    test::AddJoin(a, clLeftOuterJoin, c,
                  {MakeBinary(opEqual, MakeColumn("p"), MakeColumn("q")),
                   MakeBinary(opLess, MakeColumn("r"), MakeConstant("5", dtInteger))});
    // This entry belongs to c, so it is written right after c and its conditions, before the
    // builder returns to the entries of a that remain.
    test::AddJoin(c, clInnerJoin, d, {MakeBinary(opEqual, MakeColumn("s"), MakeColumn("t"))});
    // A comma join has no conditions and comes out as a comma followed by the source, without ON.
    test::AddJoin(a, clCommaJoin, e);
    q->Item(2)->AddItem(MakeNode(tkSelectItem));
    q->Item(2)->Item(0)->AddItem(MakeColumn("*"));
    const std::string text = Build(q.get());
    EXPECT_EQ(text,
              "SELECT ALL * FROM \"a\" INNER JOIN \"b\" ON \"x\" = \"y\" LEFT OUTER JOIN \"c\" ON "
              "\"p\" = \"q\" AND \"r\" < 5 INNER JOIN \"d\" ON \"s\" = \"t\", \"e\"");
    TORXTokenTree reparsed = Parse(text, true);
    // Only the texts are compared here, since the tree above was put together by hand and the
    // parser may arrange its join entries in another way.
    EXPECT_EQ(Build(reparsed.get()), text);
}

TEST(ExprBuilderQuery, SourceConditionsGoToWhereAndAnOrKeepsItsParentheses) {
    TORXTokenTree q = Parse("SELECT a FROM t, u WHERE a = 1", true);
    TORXExprToken* t = q->Item(6)->Item(0);
    // Item 1 of a source holds conditions that apply to that source. They are written in front of
    // the query's own WHERE condition and joined to it by AND. Without the parentheses, b OR c AND
    // a = 1 would be read as b OR (c AND a = 1).
    t->Item(1)->AddItem(MakeBinary(opOr, MakeColumn("b"), MakeColumn("c")));
    EXPECT_EQ(Build(q.get()),
              "SELECT ALL \"a\" FROM \"t\", \"u\" WHERE (\"b\" OR \"c\") AND \"a\" = 1");
}

TEST(ExprBuilderQuery, JoinConditionsJoinedByAndKeepAnOrTogether) {
    // Several conditions on one join entry are joined by AND; an OR among them
    // keeps its parentheses so that the text reads back as the same condition.
    TORXTokenTree q(MakeQuery({}));
    TORXExprToken* a = MakeTableSource("a");
    TORXExprToken* b = MakeTableSource("b");
    q->Item(6)->AddItem(a);
    q->Item(6)->AddItem(b);
    // The OR comes first among the conditions. Written bare, the second half p = q would bind to r
    // < 5 through the AND, and x = y alone would satisfy the join.
    test::AddJoin(a, clInnerJoin, b,
                  {MakeBinary(opOr, MakeBinary(opEqual, MakeColumn("x"), MakeColumn("y")),
                              MakeBinary(opEqual, MakeColumn("p"), MakeColumn("q"))),
                   MakeBinary(opLess, MakeColumn("r"), MakeConstant("5", dtInteger))});
    q->Item(2)->AddItem(MakeNode(tkSelectItem));
    q->Item(2)->Item(0)->AddItem(MakeColumn("*"));
    const std::string text = Build(q.get());
    EXPECT_EQ(text,
              "SELECT ALL * FROM \"a\" INNER JOIN \"b\" ON (\"x\" = \"y\" OR \"p\" = \"q\") AND "
              "\"r\" < 5");
    TORXTokenTree reparsed = Parse(text, true);
    EXPECT_EQ(Build(reparsed.get()), text);
}

TEST(ExprBuilderQuery, HiddenItemsAndBoundReferences) {
    TORXTokenTree q = Parse("SELECT a, b FROM t ORDER BY 1", true);
    TORXExprToken* list = q->Item(2);
    // A hidden item stays in the select list, where other nodes can still refer to it, but is not
    // written.
    list->Item(1)->Hidden = true;
    TORXExprToken* order = q->Item(11)->Item(0);
    TORXExprToken* expression = order->Item(0);
    // The slot is cleared before the expression is freed; otherwise the order item would keep a
    // pointer to freed memory and the query tree would free it a second time.
    order->SetItem(0, nullptr);
    FreeTree(expression);
    // The sort item now has no expression and only points at the first select item, which the list
    // still owns. The builder follows the pointer and writes that item's expression, so the 1 of
    // the source text comes back as the column a.
    order->Binding = list->Item(0);
    EXPECT_EQ(Build(q.get()), "SELECT ALL \"a\" FROM \"t\" ORDER BY \"a\"");
}

// ---- statements ----------------------------------------------------------------------------------

// A statement node of code holding a query-shaped node with the given target.
TORXExprToken* MakeStatement(std::uint8_t code, TORXExprToken* target) {
    TORXExprToken* statement = MakeNode(tkStatement, code);
    // The positions match those of a real query: 2 holds the columns or the SET targets, 3 the
    // rows or the SET values, 4 a source query, 6 the target table and 7 the condition.
    TORXExprToken* q = MakeNode(tkQuery);
    statement->AddItem(q);
    q->AddItem(MakeNode(tkClause));
    q->AddItem(MakeNode(tkClause));
    // A DELETE has neither columns nor values, so positions 2 and 3 are filled with null to keep
    // the later ones in place.
    if (code == stDelete) {
        q->AddItem(nullptr);
        q->AddItem(nullptr);
    } else {
        q->AddItem(MakeNode(tkClause));
        q->AddItem(MakeNode(tkClause));
    }
    q->AddItem(nullptr);
    q->AddItem(nullptr);
    q->AddItem(MakeNode(tkClause));
    q->Item(6)->AddItem(target);
    // An INSERT ends at position 6. The others get an empty position 7, into which the tests can
    // set a WHERE clause.
    if (code != stInsert) q->AddItem(nullptr);
    return statement;
}

TEST(ExprBuilderStatement, DeleteInsertUpdate) {
    TORXTokenTree del(MakeStatement(stDelete, MakeTableSource("t")));
    del->Item(0)->Item(6)->Item(0)->Alias = "x";
    // The text begins with a blank because a statement is preceded by a separator; in the
    // multi-line form the same separator is a line break.
    EXPECT_EQ(Build(del.get()), " DELETE FROM \"t\" AS \"x\"");
    TORXExprToken* where = MakeNode(tkClause);
    where->AddItem(MakeBinary(opEqual, MakeColumn("a"), MakeConstant("1", dtInteger)));
    del->Item(0)->SetItem(7, where);
    EXPECT_EQ(Build(del.get(), true), "\r\nDELETE FROM \"t\" AS \"x\"\r\nWHERE \"a\" = 1");

    // Without a column list none is written.
    TORXTokenTree ins(MakeStatement(stInsert, MakeTableSource("t")));
    TORXExprToken* row = MakeNode(tkRowValue);
    row->AddItem(MakeConstant("1", dtInteger));
    row->AddItem(MakeConstant("a", dtChar));
    // Each row is one tkRowValue at position 3. Rows are written in the order added, each in its
    // own parentheses.
    ins->Item(0)->Item(3)->AddItem(row);
    TORXExprToken* row2 = MakeNode(tkRowValue);
    row2->AddItem(MakeNode(tkDynamicParameterReference));
    row2->AddItem(MakeConstant("NULL", 0));
    ins->Item(0)->Item(3)->AddItem(row2);
    EXPECT_EQ(Build(ins.get()), " INSERT INTO \"t\" VALUES (1, 'a'), (?, NULL)");
    // Adding names at position 2 is enough to bring the column list into the text; the rows stay
    // untouched.
    ins->Item(0)->Item(2)->AddItem(MakeColumn("a"));
    ins->Item(0)->Item(2)->AddItem(MakeColumn("b"));
    EXPECT_EQ(Build(ins.get(), true),
              "\r\nINSERT INTO \"t\"\r\n(\"a\", \"b\")\r\nVALUES (1, 'a'), (?, NULL)");

    // A source query keeps its parentheses only after a column list.
    TORXTokenTree source = Parse("(SELECT c, d FROM u)");
    TORXTokenTree fromQuery(MakeStatement(stInsert, MakeTableSource("t")));
    // The statement tree takes over the query, so source has to release it; otherwise both would
    // free the same nodes.
    fromQuery->Item(0)->SetItem(4, source.release());
    EXPECT_EQ(Build(fromQuery.get()), " INSERT INTO \"t\" SELECT ALL \"c\", \"d\" FROM \"u\"");
    // The query node is the same as before and still marked as parenthesized. Only the new column
    // list decides that the parentheses are now written.
    fromQuery->Item(0)->Item(2)->AddItem(MakeColumn("a"));
    EXPECT_EQ(Build(fromQuery.get()),
              " INSERT INTO \"t\" (\"a\") (SELECT ALL \"c\", \"d\" FROM \"u\")");

    // A row-value target is written whole.
    TORXTokenTree upd(MakeStatement(stUpdate, MakeTableSource("t")));
    // Targets at position 2 and values at position 3 belong together by index: the row (a, b) goes
    // with (1, 2), and c goes with c + 1. Both lists must therefore grow in step.
    TORXExprToken* target = MakeNode(tkRowValue);
    target->AddItem(MakeColumn("a"));
    target->AddItem(MakeColumn("b"));
    upd->Item(0)->Item(2)->AddItem(target);
    upd->Item(0)->Item(3)->AddItem(Parse("(1, 2)").release());
    upd->Item(0)->Item(2)->AddItem(MakeColumn("c"));
    upd->Item(0)->Item(3)->AddItem(MakeBinary(opAdd, MakeColumn("c"), MakeConstant("1", dtInteger)));
    EXPECT_EQ(Build(upd.get()), " UPDATE \"t\" SET (\"a\", \"b\") = (1, 2), \"c\" = \"c\" + 1");
    // At level 0 even the UPDATE line is indented by three blanks, since its separator comes
    // first. A comma ends each assignment but the last, and the next one starts a new line.
    EXPECT_EQ(Build(upd.get(), true, 0),
              "\r\n   UPDATE \"t\"\r\n   SET (\"a\", \"b\") = (1, 2),\r\n   \"c\" = \"c\" + 1");
}

}  // namespace
}  // namespace halvo

namespace halvo {
namespace {

TEST(ExprBuilderRoundTrip, DeepestAcceptedNesting) {
    // The deepest texts the parser accepts are written back (the builder
    // recurses once per level) and read again.
    std::string calls;
    // This opens 900 calls around the constant 1 and closes as many, so each level of the tree is
    // one function call.
    for (int i = 0; i < 900; ++i) calls += "ABS(";
    calls += "1" + std::string(900, ')');
    std::string chain = "\"a\"";
    // The chain has 991 operands and 990 plus signs. It uses no parentheses, so its depth comes
    // from the operators alone.
    for (int i = 0; i < 990; ++i) chain += " + \"a\"";
    for (const std::string& text : {calls, chain}) {
        TORXTokenTree tree = Parse(text);
        const std::string built = Build(tree.get());
        // Both texts are already in canonical form, with upper-case function names and quoted
        // columns, so they must come back character by character.
        EXPECT_EQ(built, text);
        // The temporary tree lives until the end of the full expression, so the pointer from get
        // stays valid while Build runs.
        EXPECT_EQ(Build(Parse(built).get()), built);
    }
}

}  // namespace
}  // namespace halvo

namespace halvo {
namespace {

// The counterpart of Parse for whole statements. It passes pfSessionStatement alone, yet the cases
// below with a row value as SET target and with CONTAINS are expected to parse.
TORXTokenTree ParseStatementText(std::string_view text) {
    TTestSource source{std::string(text)};
    TORXExprParser parser;
    parser.SetSource(&source);
    return TORXTokenTree(parser.ParseStatement(pfSessionStatement));
}

// Unlike Build, this goes to BuildStatement without looking at the node, and it uses level -1 in
// the multi-line form too.
std::string BuildStatementText(const TORXExprToken* node, bool multiLine = false) {
    TORXExprBuilder builder;
    builder.IndentLevel = -1;
    builder.MultiLine = multiLine;
    builder.BuildStatement(node);
    return builder.GetText();
}

TEST(ExprBuilderRoundTrip, Statements) {
    // Each canonical text starts with the blank that the separator puts before a statement. A
    // source query keeps its parentheses where the text has them after a column list and gets none
    // where the text has none. DEFAULTS is no keyword here and comes back quoted like any column
    // name.
    const RoundTripCase cases[] = {
        {"INSERT INTO t VALUES (1), (2, 'x')", " INSERT INTO \"t\" VALUES (1), (2, 'x')"},
        {"insert into db1.t (a, t.b) values (?, (1 + 2) * 3)",
         " INSERT INTO \"db1\".\"t\" (\"a\", \"t\".\"b\") VALUES (?, (1 + 2) * 3)"},
        {"INSERT INTO t SELECT a FROM u WHERE b = 1",
         " INSERT INTO \"t\" SELECT ALL \"a\" FROM \"u\" WHERE \"b\" = 1"},
        {"INSERT INTO t (a) (SELECT a FROM u)",
         " INSERT INTO \"t\" (\"a\") (SELECT ALL \"a\" FROM \"u\")"},
        {"INSERT INTO t (a) SELECT a FROM u UNION SELECT b FROM v",
         " INSERT INTO \"t\" (\"a\") SELECT ALL \"a\" FROM \"u\" UNION SELECT ALL \"b\" FROM \"v\""},
        {"UPDATE t SET a = 1", " UPDATE \"t\" SET \"a\" = 1"},
        {"UPDATE t x SET x.a = a + 1, (b, c) = (?, DEFAULTS) WHERE a IN (1, 2) AND t CONTAINS 'w'",
         " UPDATE \"t\" AS \"x\" SET \"x\".\"a\" = \"a\" + 1, (\"b\", \"c\") = (?, \"DEFAULTS\") "
         "WHERE \"a\" IN (1, 2) AND \"t\" CONTAINS 'w'"},
        {"DELETE FROM t", " DELETE FROM \"t\""},
        {"DELETE FROM Default.t AS \"My \"\"t\"\"\" WHERE a = (SELECT MAX(b) FROM u)",
         " DELETE FROM \"Default\".\"t\" AS \"My \"\"t\"\"\" WHERE \"a\" = (SELECT ALL MAX(\"b\") "
         "FROM \"u\")"},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.text);
        TORXTokenTree first = ParseStatementText(c.text);
        const std::string text = BuildStatementText(first.get());
        EXPECT_EQ(text, c.canonical);
        TORXTokenTree second = ParseStatementText(text);
        EXPECT_EQ(BuildStatementText(second.get()), text);
        EXPECT_TRUE(TreesEqual(first.get(), second.get()));
        // The multi-line text starts with a line break and has no indentation, and the parser must
        // accept it just like the single-line one.
        TORXTokenTree third = ParseStatementText(BuildStatementText(first.get(), true));
        EXPECT_EQ(BuildStatementText(third.get()), text);
    }
}

TEST(ExprBuilderStatement, PlanHeaderOfAnUpdate) {
    TORXTokenTree update = ParseStatementText("UPDATE t SET a = 1, b = 2 WHERE c > 0");
    // The second assignment starts a line of its own without a SET in front, and at level -1 each
    // line begins at the margin.
    EXPECT_EQ(BuildStatementText(update.get(), true),
              "\r\nUPDATE \"t\"\r\nSET \"a\" = 1,\r\n\"b\" = 2\r\nWHERE \"c\" > 0");
}

}  // namespace
}  // namespace halvo
