// INSERT, UPDATE, DELETE, EMPTY TABLE, IMPORT TABLE and EXPORT TABLE: the
// item positions of their trees and their refusals.
#include <gtest/gtest.h>

#include "orxexpr_grammar_test_support.h"
#include "orxexpr_test_support.h"

namespace halvo::test {

namespace {

// Whether the statement's Option is an object kind.
bool NamesObjectKind(const TORXExprToken& node) {
    // Option has a different meaning on other nodes, so a number such as the -1 of a clause must
    // not be looked up as an object kind.
    if (node.Kind != tkStatement) return false;
    switch (node.Code) {
        // A statement code missing from this list prints its Option as a bare number. EXPORT TABLE
        // is such a case: its mark reads "Statement=1".
        case stCreate: case stAlter: case stDrop: case stRename:
        case stEnableTrigger: case stDisableTrigger: return true;
        default: return false;
    }
}

// The nodes that carry an Option or an Alias, in tree order, as
// " Kind=option" and " Kind AS alias"; an object kind shows by name.
void AppendMarks(const TORXExprToken* node, std::string& out) {
    // Optional item positions hold null, so the walk meets nulls in ordinary trees and adds
    // nothing for them.
    if (node == nullptr) return;
    // Zero counts as no option. A node whose option was set to zero on purpose therefore leaves no
    // mark, and a test can tell it only by the missing mark.
    if (node->Option != 0) {
        out += ' ' + KindName(node->Kind) + '=' +
               (NamesObjectKind(*node) ? ObjectKindName(node->Option) : std::to_string(node->Option));
    }
    if (!node->Alias.empty()) out += ' ' + KindName(node->Kind) + " AS " + node->Alias;
    // The node's own marks are already written at this point, so a parent comes before its
    // operands and its operands before its items. The expected strings rely on that order, as in "
    // Statement=1 Clause=1".
    AppendMarks(node->Left(), out);
    AppendMarks(node->Right(), out);
    for (std::int32_t i = 0; i < node->Count(); ++i) AppendMarks(node->Item(i), out);
}

}  // namespace

// A statement parsed with flags: the tree's one-line dump, followed by " |"
// and the options and aliases of its nodes when there are any; or the error.
std::string ParseStatementDump(std::string_view text, TORXParseFlags flags) {
    std::string error;
    // The grammar rule is passed in as a callback, so the same helper can start at ParseStatement
    // here. A tree that tests false means the parse was refused, and the text placed in error
    // becomes the result.
    TORXTokenTree tree = ParseTreeWithRule(
        text, [flags](TORXExprParser& p) { return p.ParseStatement(flags); }, &error);
    if (!tree) return error;
    std::string marks;
    AppendMarks(tree.get(), marks);
    // Each mark starts with its own space, so " |" needs none after it: the mark " TableReference
    // AS x" ends up as " | TableReference AS x".
    return DumpTree(tree.get()) + (marks.empty() ? "" : " |" + marks);
}

namespace {

// The dump field holds either a tree with its marks or an "error line:column message" text,
// because ParseStatementDump returns both through the same string.
struct TCase {
    const char* text;
    const char* dump;
};

void CheckCases(std::initializer_list<TCase> cases, TORXParseFlags flags) {
    for (const TCase& c : cases) {
        // EXPECT_EQ does not stop the test, so the remaining cases still run after a mismatch. The
        // statement text is streamed in to show which row failed.
        EXPECT_EQ(ParseStatementDump(c.text, flags), c.dump) << c.text;
    }
}

// Counting from 0, the inner Query keeps its columns at 2, the values at 3, a SELECT source at 4,
// the target table at 6 and, for UPDATE and DELETE, the WHERE clause at 7. Unused positions stay
// as "-", or as an empty clause, so that later ones do not shift. In UPDATE, entry n of position 2
// is assigned entry n of position 3; SET (a, b) = (1, 2) makes one pair of row values, not two
// pairs.
TEST(DataStatementTest, InsertUpdateDeleteAreQueryShaped) {
    CheckCases(
        {
            {"INSERT INTO t VALUES (1), (2)", "Statement#stInsert[Query[Clause, Clause, Clause, Clause[RowValue[Constant '1':6], RowValue[Constant '2':6]], -, -, Clause[TableReference t[-, Clause, Clause]]]]"},
            {"INSERT INTO t VALUES (1, 2)", "Statement#stInsert[Query[Clause, Clause, Clause, Clause[RowValue[Constant '1':6, Constant '2':6]], -, -, Clause[TableReference t[-, Clause, Clause]]]]"},
            {"insert into db.t (a, t.b) values (?, 'x')", "Statement#stInsert[Query[Clause, Clause, Clause[ColumnReference a[-, -], ColumnReference t.b[-, -]], Clause[RowValue[DynamicParameterReference, Constant 'x':1]], -, -, Clause[TableReference db.t[-, Clause, Clause]]]]"},
            {"INSERT INTO t (a, b) (SELECT x, y FROM s)", "Statement#stInsert[Query[Clause, Clause, Clause[ColumnReference a[-, -], ColumnReference b[-, -]], Clause, Query[Clause, Clause, Clause#clAll[SelectItem[ColumnReference x[-, -]], SelectItem[ColumnReference y[-, -]]], -, -, -, Clause[TableReference s[-, Clause, Clause]], -, -, -, -, -], -, Clause[TableReference t[-, Clause, Clause]]]]"},
            {"INSERT INTO t SELECT x FROM s", "Statement#stInsert[Query[Clause, Clause, Clause, Clause, Query[Clause, Clause, Clause#clAll[SelectItem[ColumnReference x[-, -]]], -, -, -, Clause[TableReference s[-, Clause, Clause]], -, -, -, -, -], -, Clause[TableReference t[-, Clause, Clause]]]]"},
            {"UPDATE t x SET x.a = 1, b = ? WHERE a > 2", "Statement#stUpdate[Query[Clause, Clause, Clause[ColumnReference x.a[-, -], ColumnReference b[-, -]], Clause[Constant '1':6, DynamicParameterReference], -, -, Clause[TableReference t[-, Clause, Clause]], Clause[BinaryOperator#opGreater:4(ColumnReference a[-, -], Constant '2':6)]]] | TableReference AS x"},
            {"UPDATE t SET (a, b) = (1, 2)", "Statement#stUpdate[Query[Clause, Clause, Clause[RowValue[ColumnReference a[-, -], ColumnReference b[-, -]]], Clause[RowValue[Constant '1':6, Constant '2':6]], -, -, Clause[TableReference t[-, Clause, Clause]], -]]"},
            {"UPDATE t AS x SET a = 1", "Statement#stUpdate[Query[Clause, Clause, Clause[ColumnReference a[-, -]], Clause[Constant '1':6], -, -, Clause[TableReference t[-, Clause, Clause]], -]] | TableReference AS x"},
            {"DELETE FROM t", "Statement#stDelete[Query[Clause, Clause, -, -, -, -, Clause[TableReference t[-, Clause, Clause]], -]]"},
            {"DELETE FROM t AS x WHERE x.a CONTAINS 'w';", "Statement#stDelete[Query[Clause, Clause, -, -, -, -, Clause[TableReference t[-, Clause, Clause]], Clause[Predicate#prContains:4[ColumnReference x.a[-, -], Constant 'w':1]]]] | TableReference AS x"},
        },
        pfSessionStatement);
}

// IMPORT and EXPORT share a layout of 13 items: table, file, store, columns, encoding, delimiter,
// quote, date format, time format, decimal character, boolean literals, headers, maximum rows. The
// AM and PM literals sit under the time format, which shows "[-, -]" without them. Leaving out
// ENCODING gives the same -1 as AUTO, while ANSI leaves no mark because its option is 0. MAX ROWS
// -5 stays a negation applied to the constant 5.
TEST(DataStatementTest, EmptyImportExport) {
    CheckCases(
        {
            {"EMPTY TABLE t", "Statement#stEmptyTable[TableName t, -]"},
            {"EMPTY TABLE t IGNORE CONSTRAINTS", "Statement#stEmptyTable[TableName t, Clause]"},
            {"IMPORT TABLE t FROM \"f.txt\" IN STORE s", "Statement#stImportTable[TableName t, FileName f.txt, StoreName s, -, Clause, -, -, -, -, -, -, -, -] | Clause=-1"},
            {"IMPORT TABLE t FROM f IN STORE s ENCODING AUTO", "Statement#stImportTable[TableName t, FileName f, StoreName s, -, Clause, -, -, -, -, -, -, -, -] | Clause=-1"},
            {"IMPORT TABLE t FROM f IN STORE s (a, b) FORMAT DELIMITED ENCODING ANSI "
             "DELIMITER CHAR ';' QUOTE CHAR '\"' DATE FORMAT 'yyyy' TIME FORMAT 'hh' "
             "AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'J' "
             "FALSE LITERAL 'N' USE HEADERS MAX ROWS -5",
             "Statement#stImportTable[TableName t, FileName f, StoreName s, Clause[ColumnName a, ColumnName b], Clause, Constant ';':1, Constant '\"':1, Constant 'yyyy':1, Constant 'hh':1[Constant 'a':1, Constant 'p':1], Constant ',':1, Clause[Constant 'J':1, Constant 'N':1], Clause, UnaryOperator#opNegate:6(Constant '5':6)]"},
            {"EXPORT TABLE t TO f IN STORE s FORMAT XML ENCODING UNICODE TIME FORMAT 'hh' "
             "INCLUDE HEADERS",
             "Statement#stExportTable[TableName t, FileName f, StoreName s, -, Clause, -, -, -, Constant 'hh':1[-, -], -, -, Clause, -] | Statement=1 Clause=1"},
        },
        pfSessionStatement);
}

// These cases run with pfCatalogStatement, unlike the two tests above, and the flag matters: a ?
// inside VALUES parses with the session flag and is refused here. Columns count from 1 and point
// at the offending token, so the dot in "EMPTY TABLE s.t" is at 14. When the text ends too early,
// as after WHERE, the position is that of its last character, 24.
TEST(DataStatementTest, Refusals) {
    CheckCases(
        {
            {"INSERT INTO t DEFAULT VALUES", "error 1:15 Expected VALUES, SELECT but instead found DEFAULT"},
            {"INSERT INTO t (SELECT x FROM s)", "error 1:16 Invalid expression SELECT found, query expression not allowed"},
            {"INSERT INTO t VALUES (?)", "error 1:23 Invalid expression ? found, dynamic parameter references not allowed"},
            {"INSERT INTO t SELECT x INTO y FROM s", "error 1:24 Invalid expression INTO found, INTO clause not allowed"},
            {"UPDATE t SET a = 1 WHERE", "error 1:24 Missing expression"},
            {"DELETE t", "error 1:8 Expected FROM, FILE but instead found t"},
            {"EMPTY TABLE s.t", "error 1:14 Invalid expression . found, schema qualifier not allowed"},
            {"IMPORT TABLE t FROM f IN STORE s FORMAT XML DELIMITER CHAR ';'", "error 1:45 Expected end of expression but instead found DELIMITER"},
            {"IMPORT TABLE t FROM f IN STORE s FORMAT CSV", "error 1:41 Expected DELIMITED, XML but instead found CSV"},
            {"IMPORT TABLE t FROM f IN STORE s ENCODING UTF8", "error 1:43 Expected AUTO, ANSI, UNICODE but instead found UTF8"},
            {"EXPORT TABLE t TO f IN STORE s USE HEADERS", "error 1:32 Expected end of expression but instead found USE"},
        },
        pfCatalogStatement);
}

}  // namespace
}  // namespace halvo::test
