// Query specifications: the item positions of a tkQuery, FROM sources and
// join chains, set operations and ORDER BY ownership, RANGE, TABLE t,
// correlation names, captured texts and the refusals.
#include <gtest/gtest.h>

#include <string>

#include "orxexpr.h"
#include "orxexpr_grammar_test_support.h"
#include "orxexpr_test_support.h"

namespace halvo {
namespace {

using test::DumpTree;
using test::ParseQuery;
using test::ParseQueryAndDump;

// The flags of a statement a session prepares.
constexpr TORXParseFlags kSession = pfSessionStatement;

// Positions of the items of a query node.
enum : std::int32_t {
    // Items 3 and 4 have no name here and are expected to be null. A query without options ends
    // after item 11, as the twelve-item dump of the derived table in SourcesAndJoins shows, so
    // qpOptions and the positions behind it exist only when an option was written.
    qpParameters = 0, qpSetOperation = 1, qpSelectList = 2, qpInto = 5, qpFrom = 6,
    qpWhere = 7, qpGroupBy = 8, qpHaving = 9, qpRightOperand = 10, qpOrderBy = 11, qpOptions = 12
};

// The flags widen or narrow what the grammar accepts. In SourcesAndJoins expected is the dump of
// the FROM clause alone, in Refusals the whole result of ParseQueryAndDump, an error with line and
// column.
struct Case {
    const char* text;
    TORXParseFlags flags;
    const char* expected;
};

// ParseQuery passes no error string on, so a text that does not compile raises the parser's
// exception here instead of returning an empty tree.
TEST(QueryGrammar, ItemPositions) {
    TORXTokenTree query = ParseQuery(
        "SELECT DISTINCT a AS x, COUNT(*) n, t.* INTO ?, v FROM t WHERE a > 1 GROUP BY a "
        "HAVING COUNT(*) > 2 ORDER BY a DESC, 2 RANGE 1 TO ? NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
        kSession);
    ASSERT_EQ(query->Kind, tkQuery);
    EXPECT_EQ(query->Code, 0);
    // Twelve fixed items plus one for each option written: RANGE at 12, NOJOINOPTIMIZE at 13,
    // JOINOPTIMIZECOSTS at 14. The ASSERT guards the reads of items 12 to 14 below.
    ASSERT_EQ(query->Count(), 15);
    EXPECT_EQ(DumpTree(query->Item(qpParameters)), "Clause");
    EXPECT_EQ(DumpTree(query->Item(qpSetOperation)), "Clause");
    // The dump leaves out the aliases x and n, so they are checked through the Alias field further
    // down.
    EXPECT_EQ(DumpTree(query->Item(qpSelectList)),
              "Clause#clDistinct[SelectItem[ColumnReference a[-, -]], SelectItem[FunctionCall#fnCount["
              "ColumnReference *[-, -]]], SelectItem[ColumnReference t.*[-, -]]]");
    EXPECT_EQ(query->Item(3), nullptr);
    EXPECT_EQ(query->Item(4), nullptr);
    EXPECT_EQ(DumpTree(query->Item(qpInto)), "Clause[DynamicParameterReference, ColumnReference v[-, -]]");
    EXPECT_EQ(DumpTree(query->Item(qpFrom)), "Clause[TableReference t[-, Clause, Clause]]");
    // WHERE wraps its condition in a Clause, while HAVING below is the bare operator node: code
    // that walks both must go one level deeper for WHERE.
    EXPECT_EQ(DumpTree(query->Item(qpWhere)),
              "Clause[BinaryOperator#opGreater:4(ColumnReference a[-, -], Constant '1':6)]");
    EXPECT_EQ(DumpTree(query->Item(qpGroupBy)), "Clause[SelectItemReference[ColumnReference a[-, -], -]]");
    EXPECT_EQ(DumpTree(query->Item(qpHaving)),
              "BinaryOperator#opGreater:4(FunctionCall#fnCount[ColumnReference *[-, -]], Constant '2':6)");
    EXPECT_EQ(query->Item(qpRightOperand), nullptr);
    // Sort items have a third child that GROUP BY items lack: clDesc for "a DESC", null when no
    // direction is written. The 2 stays a constant and is not replaced by the second select item.
    EXPECT_EQ(DumpTree(query->Item(qpOrderBy)),
              "Clause[SelectItemReference[ColumnReference a[-, -], -, Clause#clDesc], "
              "SelectItemReference[Constant '2':6, -, -]]");
    EXPECT_EQ(DumpTree(query->Item(qpOptions)), "Clause#clRange[Constant '1':6, DynamicParameterReference]");
    EXPECT_EQ(DumpTree(query->Item(13)), "Clause#clNoJoinOptimize");
    EXPECT_EQ(DumpTree(query->Item(14)), "Clause#clJoinOptimizeCosts");
    EXPECT_TRUE(HasNoJoinOptimize(query.get()));
    EXPECT_TRUE(HasJoinOptimizeCosts(query.get()));

    // Select items: their text as written (up to the next token) and alias.
    const TORXExprToken* list = query->Item(qpSelectList);
    EXPECT_EQ(list->Item(0)->Text, "a ");
    EXPECT_EQ(list->Item(0)->Alias, "x");
    EXPECT_EQ(list->Item(1)->Text, "COUNT(*) ");
    EXPECT_EQ(list->Item(1)->Alias, "n");
    // The text of a wildcard keeps neither its qualifier nor the blank after it: "t.* INTO" gives
    // "*", where "a AS" gave "a ".
    EXPECT_EQ(list->Item(2)->Text, "*");
    EXPECT_EQ(list->Item(2)->Alias, "");
}

TEST(QueryGrammar, SelectListAndCorrelationNames) {
    // AS is optional for select items and sources alike, and quoting lets a reserved word or a
    // name with a blank serve as correlation name: "FROM" and "y z".
    TORXTokenTree query = ParseQuery("SELECT a b, c \"FROM\", * FROM t x, u AS \"y z\", v", 0);
    const TORXExprToken* list = query->Item(qpSelectList);
    EXPECT_EQ(list->Code, clAll);
    EXPECT_EQ(list->Item(0)->Alias, "b");
    EXPECT_EQ(list->Item(1)->Alias, "FROM");
    EXPECT_EQ(list->Item(2)->Text, "*");
    const TORXExprToken* from = query->Item(qpFrom);
    ASSERT_EQ(from->Count(), 3);
    EXPECT_EQ(from->Item(0)->Alias, "x");
    EXPECT_EQ(from->Item(1)->Alias, "y z");
    EXPECT_EQ(from->Item(2)->Alias, "");
    // Words that continue the query are no correlation names.
    for (const char* word : {"LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "ORDER", "GROUP", "HAVING",
                             "UNION", "INTERSECT", "EXCEPT", "RANGE", "NOJOINOPTIMIZE",
                             "JOINOPTIMIZECOSTS"}) {
        const std::string text = std::string("SELECT a FROM t ") + word;
        const std::string result = ParseQueryAndDump(text, kSession);
        EXPECT_EQ(result.find("Expected end of expression"), std::string::npos) << result;
    }
}

// Joins are stored on the sources, not as a tree over them: item 2 of a TableReference lists the
// joins that start there. A Join node carries its ON condition as its child; a comma join has
// none.
TEST(QueryGrammar, SourcesAndJoins) {
    // In "t1 LEFT JOIN t2 ON a RIGHT OUTER JOIN t3 ON b, t4" the RIGHT join sits on t2, the source
    // written just before it, but the comma sits on t1, behind its LEFT join, since t1 opens that
    // group. One qualifier needs pfSchemaQualifier even when it names a database, as in db1.t;
    // d.s.t is parsed with pfDatabaseQualifier as well.
    const Case cases[] = {
        {"SELECT * FROM t1, t2 JOIN t3 ON c", 0,
         "Clause[TableReference t1[-, Clause, Clause[Join#clCommaJoin]], TableReference t2[-, Clause, "
         "Clause[Join#clInnerJoin[ColumnReference c[-, -]]]], TableReference t3[-, Clause, Clause]]"},
        {"SELECT * FROM t1, t2, t3", 0,
         "Clause[TableReference t1[-, Clause, Clause[Join#clCommaJoin]], TableReference t2[-, Clause, "
         "Clause[Join#clCommaJoin]], TableReference t3[-, Clause, Clause]]"},
        {"SELECT * FROM t1 LEFT OUTER JOIN t2 ON a = b RIGHT JOIN t3 ON (c, d) = (1, 2) INNER "
         "JOIN t4 ON e",
         0,
         "Clause[TableReference t1[-, Clause, Clause[Join#clLeftOuterJoin[BinaryOperator#opEqual:4(ColumnReference "
         "a[-, -], ColumnReference b[-, -])]]], TableReference t2[-, Clause, Clause[Join#clRightOuterJoin["
         "BinaryOperator#opEqual:4(RowValue[ColumnReference c[-, -], ColumnReference d[-, -]], "
         "RowValue[Constant '1':6, Constant '2':6])]]], TableReference t3[-, Clause, "
         "Clause[Join#clInnerJoin[ColumnReference e[-, -]]]], TableReference t4[-, Clause, Clause]]"},
        {"SELECT * FROM t1 LEFT JOIN t2 ON a RIGHT OUTER JOIN t3 ON b, t4", 0,
         "Clause[TableReference t1[-, Clause, Clause[Join#clLeftOuterJoin[ColumnReference a[-, -]], "
         "Join#clCommaJoin]], TableReference t2[-, Clause, Clause[Join#clRightOuterJoin[ColumnReference b[-, -]]]], "
         "TableReference t3[-, Clause, Clause], TableReference t4[-, Clause, Clause]]"},
        {"SELECT * FROM db1.t", pfSchemaQualifier, "Clause[TableReference db1.t[-, Clause, Clause]]"},
        {"SELECT * FROM Default.t, information.t", pfSchemaQualifier,
         "Clause[TableReference Default.t[-, Clause, Clause[Join#clCommaJoin]], TableReference "
         "information.t[-, Clause, Clause]]"},
        {"SELECT * FROM d.s.t", pfSchemaQualifier | pfDatabaseQualifier,
         "Clause[TableReference d.s.t[-, Clause, Clause]]"},
        {"SELECT * FROM (SELECT a FROM t) AS x", pfQueryExpressions,
         "Clause[TableReference#clDerivedTable x[Query[Clause, Clause, Clause#clAll[SelectItem[ColumnReference "
         "a[-, -]]], -, -, -, Clause[TableReference t[-, Clause, Clause]], -, -, -, -, -], Clause, "
         "Clause]]"},
    };
    for (const Case& c : cases) {
        // Passing error keeps a refusal from being thrown, so the ASSERT can print the text
        // together with the message.
        std::string error;
        TORXTokenTree query = test::ParseTreeWithRule(
            c.text, [&c](TORXExprParser& p) { return p.ParseQuerySpecification(c.flags); }, &error);
        ASSERT_NE(query, nullptr) << c.text << ": " << error;
        EXPECT_EQ(DumpTree(query->Item(qpFrom)), c.expected) << c.text;
    }

    // Each join entry targets the source it joins; the comma entry of a
    // group is held by the first source of the previous group.
    TORXTokenTree query = ParseQuery("SELECT * FROM t1 LEFT JOIN t2 ON a RIGHT JOIN t3 ON b, t4", 0);
    const TORXExprToken* from = query->Item(qpFrom);
    const TORXExprToken* joins1 = from->Item(0)->Item(2);
    // Target points at the very node of the FROM list, so these checks compare addresses: t1's
    // first entry leads to t2 and its comma entry to t4, passing over t3.
    EXPECT_EQ(joins1->Item(0)->Target, from->Item(1));
    EXPECT_EQ(joins1->Item(1)->Target, from->Item(3));
    EXPECT_EQ(from->Item(1)->Item(2)->Item(0)->Target, from->Item(2));
    // FindJoinHolder goes the other way: given the join code and the joined source t3, it yields
    // the source that holds the entry, t2.
    EXPECT_EQ(FindJoinHolder(query.get(), clRightOuterJoin, from->Item(2)), from->Item(1));
    EXPECT_TRUE(HasSeveralSources(query.get()));

    // Qualified names and the derived table's own fields.
    query = ParseQuery("SELECT * FROM d.s.t, (SELECT a FROM u ) v", kSession);
    // query now holds another tree, so from must be read anew; joins1 still points into the former
    // tree and may not be used from here on.
    from = query->Item(qpFrom);
    EXPECT_EQ(from->Item(0)->DatabaseName, "d");
    EXPECT_EQ(from->Item(0)->SchemaName, "s");
    EXPECT_EQ(from->Item(0)->Name, "t");
    const TORXExprToken* derived = from->Item(1);
    EXPECT_EQ(derived->Code, clDerivedTable);
    EXPECT_TRUE(derived->Parenthesized);
    EXPECT_EQ(derived->Text, "SELECT a FROM u ");
    EXPECT_EQ(derived->Name, "v");
    query = ParseQuery("SELECT * FROM db1.t, Default.t", kSession);
    // A lone qualifier counts as a database unless it is a schema word such as Default: db1 lands
    // in DatabaseName, Default in SchemaName. The field for the other part stays empty and gets no
    // default value.
    EXPECT_EQ(query->Item(qpFrom)->Item(0)->DatabaseName, "db1");
    EXPECT_EQ(query->Item(qpFrom)->Item(0)->SchemaName, "");
    EXPECT_EQ(query->Item(qpFrom)->Item(1)->DatabaseName, "");
    EXPECT_EQ(query->Item(qpFrom)->Item(1)->SchemaName, "Default");
}

TEST(QueryGrammar, SetOperationsAndOrderBy) {
    // q1 UNION q2 ORDER BY 1: the ORDER BY is q1's and sorts the whole union.
    TORXTokenTree query = ParseQuery("SELECT a FROM t UNION SELECT b FROM u ORDER BY 1", 0);
    const TORXExprToken* right = query->Item(qpRightOperand);
    ASSERT_NE(right, nullptr);
    // The operator is stored on the operand that follows it, not on the query that holds that
    // operand.
    EXPECT_EQ(right->Item(qpSetOperation)->Code, clUnion);
    EXPECT_EQ(right->Item(qpOrderBy), nullptr);
    EXPECT_EQ(DumpTree(query->Item(qpOrderBy)), "Clause[SelectItemReference[Constant '1':6, -, -]]");
    EXPECT_EQ(right->Text, "SELECT b FROM u ");
    EXPECT_FALSE(right->Parenthesized);
    // From a node inside an operand the helper climbs to the first query of the chain, the one
    // that owns the ORDER BY.
    EXPECT_EQ(EnclosingPrimaryQuery(right->Item(qpSelectList)), query.get());

    // A chain nests each operand in the one before; ALL gives the next code.
    const std::pair<const char*, std::uint8_t> operators[] = {
        {"UNION", clUnion},         {"UNION ALL", clUnionAll}, {"EXCEPT", clExcept},
        {"EXCEPT ALL", clExceptAll}, {"INTERSECT", clIntersect}, {"INTERSECT ALL", clIntersectAll}};
    for (const auto& [word, code] : operators) {
        const std::string text = std::string("SELECT a FROM t ") + word + " (SELECT b FROM u) " +
                                 "ORDER BY a";
        TORXTokenTree q = ParseQuery(text, 0);
        ASSERT_NE(q->Item(qpRightOperand), nullptr) << word;
        EXPECT_EQ(q->Item(qpRightOperand)->Item(qpSetOperation)->Code, code) << word;
        EXPECT_TRUE(q->Item(qpRightOperand)->Parenthesized);
        EXPECT_EQ(q->Item(qpRightOperand)->Text, "SELECT b FROM u");
        EXPECT_NE(q->Item(qpOrderBy), nullptr);
    }
    query = ParseQuery("SELECT a FROM t UNION SELECT b FROM u EXCEPT ALL SELECT c FROM v", 0);
    const TORXExprToken* third = query->Item(qpRightOperand)->Item(qpRightOperand);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->Item(qpSetOperation)->Code, clExceptAll);

    // An ORDER BY inside a sub-query of an operand is the sub-query's own.
    query = ParseQuery(
        "SELECT a FROM t UNION SELECT b FROM u WHERE b IN (SELECT c FROM v ORDER BY c)", kSession);
    // The path runs from the right operand to its WHERE clause, then to the IN operator as the
    // clause's child, and on to the operator's second child, the sub-query. The ASSERT on the kind
    // guards that shape before the ORDER BY is read.
    const TORXExprToken* inner = query->Item(qpRightOperand)->Item(qpWhere)->Item(0)->Item(1);
    ASSERT_EQ(inner->Kind, tkQuery);
    EXPECT_NE(inner->Item(qpOrderBy), nullptr);
}

TEST(QueryGrammar, ShortFormAndSubqueries) {
    // TABLE t is SELECT * FROM t, with the select item's text left empty.
    TORXTokenTree table = ParseQuery("TABLE t AS x", 0);
    TORXTokenTree select = ParseQuery("SELECT * FROM t AS x", 0);
    // The dumps agree although the texts of the two select items differ, because the dump does not
    // print Text.
    EXPECT_EQ(DumpTree(table.get()), DumpTree(select.get()));
    EXPECT_EQ(table->Item(qpSelectList)->Item(0)->Text, "");
    EXPECT_EQ(select->Item(qpSelectList)->Item(0)->Text, "*");
    EXPECT_EQ(table->Item(qpFrom)->Item(0)->Alias, "x");
    // The short form takes a correlation name but no WHERE: the rule stops after x, and the end
    // check reports column 11, where WHERE begins.
    EXPECT_EQ(ParseQueryAndDump("TABLE t x WHERE a", 0),
              "error 1:11 Expected end of expression but instead found WHERE");

    // A sub-query of a select item keeps its text and may hold "?".
    TORXTokenTree query = ParseQuery("SELECT (SELECT b FROM u WHERE b = ?) FROM t", kSession);
    const TORXExprToken* subquery = query->Item(qpSelectList)->Item(0)->Item(0);
    EXPECT_EQ(subquery->Kind, tkQuery);
    EXPECT_EQ(subquery->Text, "SELECT b FROM u WHERE b = ?");
    EXPECT_TRUE(subquery->Parenthesized);
    EXPECT_EQ(query->Item(qpSelectList)->Item(0)->Text, "(SELECT b FROM u WHERE b = ?) ");
    EXPECT_EQ(ParseQueryAndDump("SELECT ? FROM t", kSession),
              "error 1:8 Invalid expression ? found, dynamic parameter references not allowed");
}

// A required word gives "Expected ... but instead found" when another token stands in its place
// and "Missing" when the text has run out. The column is then that of the last character: "SELECT
// a" is eight characters long and gives "1:8 Missing FROM".
TEST(QueryGrammar, Refusals) {
    // In "FROM t FULL OUTER" the word FULL becomes t's correlation name and OUTER at column 22 is
    // left over, while after "t x" FULL is recognised at column 19 and gets its own message.
    // Wildcard errors point at the token reached when the star was judged, x at column 13 in
    // "SELECT * AS x", not at the star. A parenthesized UNION operand may not have an ORDER BY of
    // its own.
    const Case cases[] = {
        {"SELECT a FROM t WHERE a = b = c", kSession,
         "error 1:29 Expected end of expression but instead found ="},
        {"SELECT MAX(DISTINCT x) FROM t", kSession, "error 1:21 Expected ) but instead found x"},
        {"SELECT a FROM t x FULL OUTER JOIN u ON a = b", kSession,
         "error 1:19 Invalid expression FULL found, FULL OUTER JOINs not supported"},
        {"SELECT a FROM t FULL OUTER JOIN u ON a = b", kSession,
         "error 1:22 Expected end of expression but instead found OUTER"},
        {"SELECT a FROM t ORDER BY SUM(x)", kSession,
         "error 1:26 Invalid expression SUM found, aggregate functions not allowed"},
        {"SELECT a FROM t WHERE COUNT(*) > 1", kSession,
         "error 1:23 Invalid expression COUNT found, aggregate functions not allowed"},
        {"SELECT a FROM t ORDER BY ?", kSession,
         "error 1:26 Invalid expression ? found, dynamic parameter references not allowed"},
        {"SELECT a FROM t GROUP BY a DESC", kSession,
         "error 1:28 Expected end of expression but instead found DESC"},
        {"SELECT * FROM (SELECT a FROM t)", kSession, "error 1:31 Missing table or query correlation name"},
        {"SELECT * FROM (TABLE t) x", kSession, "error 1:16 Expected SELECT but instead found TABLE"},
        {"SELECT * FROM (SELECT a FROM t) x", 0,
         "error 1:16 Invalid expression SELECT found, query expression not allowed"},
        {"SELECT * FROM t AS", kSession, "error 1:18 Missing table or query correlation name"},
        {"SELECT a INTO b FROM t", 0, "error 1:10 Invalid expression INTO found, INTO clause not allowed"},
        {"SELECT a FROM t RANGE 1", pfNoRange, "error 1:17 Invalid expression RANGE found, RANGE clause not allowed"},
        {"SELECT a FROM s.t", 0, "error 1:16 Invalid expression . found, schema qualifier not allowed"},
        {"SELECT a FROM d.s.t", pfSchemaQualifier,
         "error 1:18 Invalid expression . found, database qualifier not allowed"},
        {"SELECT a FROM 't'", 0, "error 1:15 Expected table name but instead found 't'"},
        {"SELECT * AS x FROM t", 0,
         "error 1:13 Invalid expression x found, columns wildcard (*) not allowed"},
        {"SELECT a AS 1 FROM t", 0, "error 1:13 Expected column correlation name but instead found 1"},
        {"SELECT * + 1 FROM t", 0, "error 1:12 Invalid expression 1 found, columns wildcard (*) not allowed"},
        {"SELECT a", 0, "error 1:8 Missing FROM"},
        {"SELECT a FROM t ORDER a", 0, "error 1:23 Expected BY but instead found a"},
        {"SELECT a FROM t JOIN u", 0, "error 1:22 Missing ON"},
        {"SELECT a FROM t INNER u ON a", 0, "error 1:23 Expected JOIN but instead found u"},
        {"UPDATE t", 0, "error 1:1 Expected SELECT, TABLE but instead found UPDATE"},
        {"SELECT a FROM t UNION (SELECT b FROM u ORDER BY b)", 0,
         "error 1:40 Expected ) but instead found ORDER"},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseQueryAndDump(c.text, c.flags), c.expected) << c.text;
}

}  // namespace
}  // namespace halvo
