// The expression grammar: tree shapes of every form, literal typing, the
// refusals with their positions, node positions and captured texts, and the
// nesting bound through every recursive form.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <thread>

#include "orxexpr.h"
#include "orxexpr_grammar_test_support.h"
#include "orxexpr_test_support.h"

namespace halvo {
namespace {

using test::ParseAndDump;

// What a session statement may hold, plus row values, CONTAINS and aggregates.
constexpr TORXParseFlags kOpen = pfSessionStatement | pfRowValues | pfContains | pfAggregates;

// One row shape serves accepted and refused text, because ParseAndDump hands back a single string
// in both cases. The flags decide which one a text gives: "(1, 2)" dumps as a RowValue under
// pfRowValues and as an error under 0.
struct Case {
    const char* text;
    TORXParseFlags flags;
    // In a dump, a colon introduces the node's type code and a slash the interval fields. A node
    // without a colon has no type yet, as with a sum over a column. A dash marks an empty child
    // slot.
    const char* expected;  // the dump, or "error L:C message"
};

// Takes the rows as a braced list, so each test is one table. A failure is reported at the line
// inside this helper, which is why the row's text is streamed into the message: it is what tells
// the rows apart.
void ExpectCases(std::initializer_list<Case> cases) {
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run shows each wrong
    // row.
    for (const Case& c : cases) EXPECT_EQ(ParseAndDump(c.text, c.flags), c.expected) << c.text;
}

// Pins how operators group. Chains lean left, AND binds tighter than OR, and NOT takes the whole
// comparison after it. MOD shares the level of * and /, so "a * b / c MOD d + e" nests as (((a *
// b) / c) MOD d) + e.
TEST(ExprGrammar, OperatorsAndPrecedence) {
    // Several spellings share a node: || gives opAdd just like +, told apart here by the string
    // type, and "<>", "< >" and "><" all give opNotEqual. A leading + leaves no node, while a
    // minus stays an operator even over a constant. An interval qualifier after a parenthesised
    // subtraction turns opSubtract into opIntervalDifference, and without it the subtraction stays
    // as it is.
    ExpectCases({
        {"a - b - c", 0,
         "BinaryOperator#opSubtract(BinaryOperator#opSubtract(ColumnReference a[-, -], ColumnReference b[-, -]), "
         "ColumnReference c[-, -])"},
        {"a OR b AND c", 0,
         "BinaryOperator#opOr:4(ColumnReference a[-, -], BinaryOperator#opAnd:4(ColumnReference b[-, -], "
         "ColumnReference c[-, -]))"},
        {"a AND b OR c", 0,
         "BinaryOperator#opOr:4(BinaryOperator#opAnd:4(ColumnReference a[-, -], ColumnReference b[-, -]), "
         "ColumnReference c[-, -])"},
        {"NOT a = b", 0,
         "UnaryOperator#opNot:4(BinaryOperator#opEqual:4(ColumnReference a[-, -], ColumnReference b[-, -]))"},
        {"NOT (NOT x)", 0, "UnaryOperator#opNot:4(UnaryOperator#opNot:4(ColumnReference x[-, -]))"},
        {"a * b / c MOD d + e", 0,
         "BinaryOperator#opAdd(BinaryOperator#opMod(BinaryOperator#opDivide(BinaryOperator#opMultiply(ColumnReference "
         "a[-, -], ColumnReference b[-, -]), ColumnReference c[-, -]), ColumnReference d[-, -]), "
         "ColumnReference e[-, -])"},
        {"1 + 2 * 3", 0,
         "BinaryOperator#opAdd:6(Constant '1':6, BinaryOperator#opMultiply:6(Constant '2':6, Constant '3':6))"},
        {"'abc' || 'def'", 0, "BinaryOperator#opAdd:1(Constant 'abc':1, Constant 'def':1)"},
        {"-x", 0, "UnaryOperator#opNegate(ColumnReference x[-, -])"},
        {"-1.5", 0, "UnaryOperator#opNegate:8(Constant '1.5':8)"},
        {"-(-x)", 0, "UnaryOperator#opNegate(UnaryOperator#opNegate(ColumnReference x[-, -]))"},
        {"+x", 0, "ColumnReference x[-, -]"},
        {"a = b", 0, "BinaryOperator#opEqual:4(ColumnReference a[-, -], ColumnReference b[-, -])"},
        {"a <> b", 0, "BinaryOperator#opNotEqual:4(ColumnReference a[-, -], ColumnReference b[-, -])"},
        {"a < > b", 0, "BinaryOperator#opNotEqual:4(ColumnReference a[-, -], ColumnReference b[-, -])"},
        {"a >< b", 0, "BinaryOperator#opNotEqual:4(ColumnReference a[-, -], ColumnReference b[-, -])"},
        {"a <= b", 0, "BinaryOperator#opLessOrEqual:4(ColumnReference a[-, -], ColumnReference b[-, -])"},
        {"a >= b", 0, "BinaryOperator#opGreaterOrEqual:4(ColumnReference a[-, -], ColumnReference b[-, -])"},
        {"a < b", 0, "BinaryOperator#opLess:4(ColumnReference a[-, -], ColumnReference b[-, -])"},
        {"a > b", 0, "BinaryOperator#opGreater:4(ColumnReference a[-, -], ColumnReference b[-, -])"},
        {"(ts1 - ts2) DAY TO SECOND", 0,
         "BinaryOperator#opIntervalDifference:14/240(ColumnReference ts1[-, -], ColumnReference ts2[-, -])"},
        {"(a - b) YEAR TO MONTH", 0,
         "BinaryOperator#opIntervalDifference:13/6(ColumnReference a[-, -], ColumnReference b[-, -])"},
        {"(a - b)", 0, "BinaryOperator#opSubtract(ColumnReference a[-, -], ColumnReference b[-, -])"},
    });
}

// A predicate keeps the tested value as its first item and its operands after it. The negated
// forms have operators of their own, such as prNotBetween, whereas a NOT in front of the whole
// predicate wraps it in opNot.
TEST(ExprGrammar, Predicates) {
    // The AND inside BETWEEN belongs to the predicate and not to the logical operators, and the
    // upper bound takes a full sum: "1 AND b + 1" yields the items 1 and b + 1. An ESCAPE
    // character becomes a third item, present only when written. IS NULL stores the NULL constant
    // as its second item.
    ExpectCases({
        {"a BETWEEN 1 AND 2", 0,
         "Predicate#prBetween:4[ColumnReference a[-, -], Constant '1':6, Constant '2':6]"},
        {"a NOT BETWEEN 1 AND b + 1", 0,
         "Predicate#prNotBetween:4[ColumnReference a[-, -], Constant '1':6, BinaryOperator#opAdd(ColumnReference "
         "b[-, -], Constant '1':6)]"},
        {"a LIKE 'x%'", 0, "Predicate#prLike:4[ColumnReference a[-, -], Constant 'x%':1]"},
        {"a NOT LIKE 'x!%' ESCAPE '!'", 0,
         "Predicate#prNotLike:4[ColumnReference a[-, -], Constant 'x!%':1, Constant '!':1]"},
        {"a IN (1, 2)", 0, "Predicate#prIn:4[ColumnReference a[-, -], Constant '1':6, Constant '2':6]"},
        {"a NOT IN (SELECT b FROM t)", pfQueryExpressions,
         "Predicate#prNotIn:4[ColumnReference a[-, -], Query[Clause, Clause, Clause#clAll[SelectItem["
         "ColumnReference b[-, -]]], -, -, -, Clause[TableReference t[-, Clause, Clause]], -, -, -, "
         "-, -]]"},
        {"a IS NULL", 0, "Predicate#prIsNull:4[ColumnReference a[-, -], Constant 'NULL']"},
        {"a IS NOT NULL", 0, "Predicate#prIsNotNull:4[ColumnReference a[-, -], Constant 'NULL']"},
        {"a CONTAINS 'x'", pfContains, "Predicate#prContains:4[ColumnReference a[-, -], Constant 'x':1]"},
        {"a DOES NOT CONTAIN 'x'", 0, "Predicate#prDoesNotContain:4[ColumnReference a[-, -], Constant 'x':1]"},
        {"NOT a IS NULL", 0,
         "UnaryOperator#opNot:4(Predicate#prIsNull:4[ColumnReference a[-, -], Constant 'NULL'])"},
    });
}

// The bracketed slots of a column reference are, in order, the array index, the collation and,
// under pfSortDirection, the direction. The third slot appears with that flag even when no
// direction is written, so plain "c" dumps as c[-, -, -].
TEST(ExprGrammar, PrimariesAndColumns) {
    // Quoting turns a keyword into an ordinary name, as "LEFT" shows. Doubled parentheses around a
    // row collapse into one RowValue, and a single value in parentheses becomes a row only when
    // pfRowValueRequired joins pfRowValues. Under pfItemCollation the expression ends before
    // COLLATE, so the word is reported as left over.
    ExpectCases({
        {"t.c", pfTableQualifier, "ColumnReference t.c[-, -]"},
        {"\"my table\".\"SELECT\"", pfTableQualifier, "ColumnReference my table.SELECT[-, -]"},
        {"t.*", pfTableQualifier | pfColumnWildcard, "ColumnReference t.*[-, -]"},
        {"*", pfColumnWildcard, "ColumnReference *[-, -]"},
        {"a[i + 1]", 0,
         "ColumnReference a[Clause[BinaryOperator#opAdd(ColumnReference i[-, -], Constant '1':6)], -]"},
        {"c COLLATE ANSI_CI", 0, "ColumnReference c[-, Clause#clCollate[CollationName ANSI_CI]]"},
        {"c DESC", pfSortDirection, "ColumnReference c[-, -, Clause#clDesc]"},
        {"c COLLATE ANSI ASCENDING", pfSortDirection,
         "ColumnReference c[-, Clause#clCollate[CollationName ANSI], Clause#clAsc]"},
        {"c", pfSortDirection, "ColumnReference c[-, -, -]"},
        {"c COLLATE x", pfItemCollation, "error 1:3 Expected end of expression but instead found COLLATE"},
        {"f(1, g())", 0, "FunctionCall#fnUserFunction f[Constant '1':6, FunctionCall#fnUserFunction g]"},
        {"?", pfDynamicParameters, "DynamicParameterReference"},
        {"(1, 2)", pfRowValues, "RowValue[Constant '1':6, Constant '2':6]"},
        {"((1, 2))", pfRowValues, "RowValue[Constant '1':6, Constant '2':6]"},
        {"(1)", pfRowValues | pfRowValueRequired, "RowValue[Constant '1':6]"},
        {"(a, b) = (1, 2)", pfRowValues,
         "BinaryOperator#opEqual:4(RowValue[ColumnReference a[-, -], ColumnReference b[-, -]], "
         "RowValue[Constant '1':6, Constant '2':6])"},
        {"SELECT a FROM t", pfQueryExpressions,
         "Query[Clause, Clause, Clause#clAll[SelectItem[ColumnReference a[-, -]]], -, -, -, "
         "Clause[TableReference t[-, Clause, Clause]], -, -, -, -, -]"},
        {"\"LEFT\"", 0, "ColumnReference LEFT[-, -]"},
    });
}

// The type comes from the form and size of the literal. Whole numbers change type at the signed
// 32-bit and 64-bit limits: 2147483647 gives 6, one more gives 7, and 9223372036854775808, one
// past the 64-bit maximum, gives 8, the same as a number with a point or exponent.
TEST(ExprGrammar, LiteralTyping) {
    // Constants keep their spelling, so True and null are not folded to upper case, but #65 is
    // stored as the character it names and a doubled quote as one. The interval field numbers add
    // up: MSECOND is 8 and SECOND TO MSECOND is 24, so SECOND adds 16. MINUTE TO MSECOND is 56, so
    // MINUTE adds 32, and HOUR TO SECOND is 112 = 64 + 32 + 16.
    ExpectCases({
        {"2147483647", 0, "Constant '2147483647':6"},
        {"2147483648", 0, "Constant '2147483648':7"},
        {"9223372036854775807", 0, "Constant '9223372036854775807':7"},
        {"9223372036854775808", 0, "Constant '9223372036854775808':8"},
        {"1.5", 0, "Constant '1.5':8"},
        {"1e3", 0, "Constant '1e3':8"},
        {".5", 0, "Constant '.5':8"},
        {"#65", 0, "Constant 'A':1"},
        {"#0065", 0, "Constant 'A':1"},
        {"X'ABC'", 0, "Constant 'ABC':2"},
        {"'it''s'", 0, "Constant 'it's':1"},
        {"True", 0, "Constant 'True':4"},
        {"FALSE", 0, "Constant 'FALSE':4"},
        {"null", 0, "Constant 'null'"},
        {"DATE '2024-02-29'", 0, "Constant '2024-02-29':10"},
        {"TIME '10:30'", 0, "Constant '10:30':11"},
        {"TIMESTAMP '2024-02-29 10:30'", 0, "Constant '2024-02-29 10:30':12"},
        {"INTERVAL '3' MONTH", 0, "Constant '3':13/2"},
        {"INTERVAL '1-2' YEAR TO MONTH", 0, "Constant '1-2':13/6"},
        {"INTERVAL '5' DAY TO HOUR", 0, "Constant '5':14/192"},
        {"INTERVAL '5' DAY TO MSECOND", 0, "Constant '5':14/248"},
        {"INTERVAL '5' HOUR TO SECOND", 0, "Constant '5':14/112"},
        {"INTERVAL '5' MINUTE TO MSECOND", 0, "Constant '5':14/56"},
        {"INTERVAL '5' SECOND TO MSECOND", 0, "Constant '5':14/24"},
        {"INTERVAL '5' MSECOND", 0, "Constant '5':14/8"},
    });
    // Lengths: characters of a string, bytes of a byte string (hex digits / 2).
    const std::pair<const char*, std::int32_t> lengths[] = {
        {"'abc'", 3}, {"''", 0}, {"#65", 1}, {"X'ABC'", 1}, {"X'0AFF'", 2}, {"X''", 0}};
    // The dumps above show a constant's text and type but not its length, so it is read from the
    // node. The hex division drops a remainder: X'ABC' has three digits and gives 1, X'0AFF' has
    // four and gives 2.
    for (const auto& [text, length] : lengths) {
        TORXTokenTree tree = test::ParseTreeWithRule(
            text, [](TORXExprParser& p) { return p.ParseExpression(0); });
        EXPECT_EQ(tree->Length, length) << text;
    }
}

// Pins the message together with its position. "but instead found" points at the first character
// of the offending token, while "Missing" is used when the text runs out and points at its last
// character: "INTERVAL '1'" is 12 characters long and fails at 1:12. Empty text reports 1:1.
TEST(ExprGrammar, Refusals) {
    // Comparisons do not chain, so the second = in "a = b = c" is left over at column 7. A second
    // NOT or minus needs parentheses, and in "NOT NOT x" the inner NOT is taken as the operand,
    // which leaves x over. An interval's end field must be finer than its start and of the same
    // family: after HOUR the choices shrink to MINUTE, SECOND and MSECOND. An operator applied to
    // a leading * is refused at the token after the operator.
    ExpectCases({
        {"a = b = c", 0, "error 1:7 Expected end of expression but instead found ="},
        {"NOT NOT x", 0, "error 1:9 Expected end of expression but instead found x"},
        {"- -x", 0, "error 1:3 Expected expression but instead found -"},
        {"a | b", 0, "error 1:5 Expected | but instead found b"},
        {"a |", 0, "error 1:3 Missing |"},
        {"#256", 0, "error 1:1 Expected character constant but instead found #256"},
        {"#", 0, "error 1:1 Expected character constant but instead found #"},
        {"1e999", 0, "error 1:1 Expected numeric constant but instead found 1e999"},
        {"1.2.3", 0, "error 1:1 Expected numeric constant but instead found 1.2.3"},
        {"(1, 2)", 0, "error 1:3 Invalid expression , found, row values not allowed"},
        {"(1)", pfRowValueRequired, "error 1:3 Invalid expression ) found, row values not allowed"},
        {"x NOT NULL", 0, "error 1:7 Expected BETWEEN, LIKE, IN but instead found NULL"},
        {"a IS 1", 0, "error 1:6 Expected NULL, NOT but instead found 1"},
        {"a IS NOT 1", 0, "error 1:10 Expected NULL but instead found 1"},
        {"a BETWEEN 1 OR 2", 0, "error 1:13 Expected AND but instead found OR"},
        {"a IN 1", 0, "error 1:6 Expected ( but instead found 1"},
        {"a DOES CONTAIN 'x'", 0, "error 1:8 Expected NOT but instead found CONTAIN"},
        {"a CONTAINS 'x'", 0,
         "error 1:3 Invalid expression CONTAINS found, CONTAINS and DOES NOT CONTAIN operators not "
         "allowed"},
        {"DATE x", 0, "error 1:6 Expected date constant but instead found x"},
        {"TIME", 0, "error 1:4 Missing time constant"},
        {"TIMESTAMP 1", 0, "error 1:11 Expected timestamp constant but instead found 1"},
        {"INTERVAL 1", 0, "error 1:10 Expected interval constant but instead found 1"},
        {"INTERVAL '1'", 0, "error 1:12 Missing YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND"},
        {"INTERVAL '1' WEEK", 0,
         "error 1:14 Expected YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND but instead found WEEK"},
        {"INTERVAL '1' YEAR TO DAY", 0, "error 1:22 Expected MONTH but instead found DAY"},
        {"INTERVAL '1' DAY TO DAY", 0,
         "error 1:21 Expected HOUR, MINUTE, SECOND, MSECOND but instead found DAY"},
        {"INTERVAL '1' HOUR TO DAY", 0,
         "error 1:22 Expected MINUTE, SECOND, MSECOND but instead found DAY"},
        {"INTERVAL '1' MINUTE TO HOUR", 0, "error 1:24 Expected SECOND, MSECOND but instead found HOUR"},
        {"INTERVAL '1' SECOND TO MINUTE", 0, "error 1:24 Expected MSECOND but instead found MINUTE"},
        {"(a + b) DAY", 0, "error 1:9 Expected end of expression but instead found DAY"},
        {"1 + *", pfColumnWildcard,
         "error 1:5 Invalid expression * found, columns wildcard (*) not allowed"},
        {"* + 1", pfColumnWildcard,
         "error 1:5 Invalid expression 1 found, columns wildcard (*) not allowed"},
        {"* = 1", pfColumnWildcard,
         "error 1:5 Invalid expression 1 found, columns wildcard (*) not allowed"},
        {"* IS NULL", pfColumnWildcard,
         "error 1:3 Invalid expression IS found, columns wildcard (*) not allowed"},
        {"t.*[1]", pfTableQualifier | pfColumnWildcard,
         "error 1:3 Invalid expression * found, columns wildcard (*) not allowed"},
        {"t.?", pfTableQualifier, "error 1:3 Expected column name but instead found ?"},
        {"t.c", 0, "error 1:2 Invalid expression . found, table qualifier not allowed"},
        {"?", 0, "error 1:1 Invalid expression ? found, dynamic parameter references not allowed"},
        // (a token error right after a node frees the node)
        {"? 'abc", pfDynamicParameters, "error 1:6 Missing '"},
        {"SELECT a FROM t", 0,
         "error 1:1 Invalid expression SELECT found, query expression not allowed"},
        {"f(x)", pfNoUserFunctions,
         "error 1:1 Invalid expression f found, user-defined function references not allowed"},
        {"\"f\"(x)", 0, "error 1:4 Expected end of expression but instead found ("},
        {"f(x", 0, "error 1:3 Missing )"},
        {"a[1", 0, "error 1:3 Missing ]"},
        {"", 0, "error 1:1 Missing expression"},
    });
}

// A pattern of NOT NULL stops before it in column definitions only.
TEST(ExprGrammar, StopAtNotNull) {
    // Here the parser is driven by hand instead of through ParseAndDump, because the point is
    // where it stops: the tail NOT NULL must stay unread, and the parser is asked about it
    // afterwards.
    test::TTestSource source("x + 1 NOT NULL");
    TORXExprParser parser;
    parser.SetSource(&source);
    // ParseOr is the rule called directly, and the returned node is put into a TORXTokenTree at
    // once.
    TORXTokenTree tree(parser.ParseOr(pfStopAtNotNull));
    EXPECT_EQ(test::DumpTree(tree.get()),
              "BinaryOperator#opAdd(ColumnReference x[-, -], Constant '1':6)");
    // NOT is still the current token, so whoever parses the column definition can read NOT NULL
    // itself.
    EXPECT_TRUE(parser.IsWord("NOT"));
    // The flag must not cut off negated predicates. NOT followed by LIKE is still part of the
    // expression, so the decision depends on the word after NOT.
    EXPECT_EQ(ParseAndDump("x NOT LIKE 'a'", pfStopAtNotNull),
              "Predicate#prNotLike:4[ColumnReference x[-, -], Constant 'a':1]");
}

// Positions feed the error messages and are easy to shift by accident, because a node takes its
// place from whichever token is current when it is made.
TEST(ExprGrammar, NodePositionsAndMarks) {
    TORXTokenTree tree = test::ParseTreeWithRule(
        "a +\n  (b - c)", [](TORXExprParser& p) { return p.ParseExpression(0); });
    // An operator node sits at the token after its operator.
    EXPECT_EQ(tree->Line, 2);
    // Column 3 is the opening parenthesis, the token that follows the + across the line break.
    EXPECT_EQ(tree->Column, 3);
    // The mark belongs to the node that was enclosed, not to the operator above it, so the sum is
    // unmarked and its right operand is marked.
    EXPECT_FALSE(tree->Parenthesized);
    EXPECT_TRUE(tree->Right()->Parenthesized);
    EXPECT_EQ(tree->Right()->Line, 2);
    // The second line holds two spaces, then ( at 3, b at 4, the minus at 6 and c at 8.
    EXPECT_EQ(tree->Right()->Column, 8);  // at c
    EXPECT_EQ(tree->Left()->Column, 1);

    TORXTokenTree row = test::ParseTreeWithRule(
        "( x, y)", [](TORXExprParser& p) { return p.ParseExpression(pfRowValues); });
    // The parenthesis is at column 1 and x at column 3, so a row does not start where its
    // parenthesis does.
    EXPECT_EQ(row->Column, 3);  // copied from its first member
    // These parentheses are the syntax of the row itself, so neither the row nor its members count
    // as parenthesised.
    EXPECT_FALSE(row->Parenthesized);
    EXPECT_FALSE(row->Item(0)->Parenthesized);

    TORXTokenTree query = test::ParseTreeWithRule(
        "a IN (SELECT b FROM t  )",
        [](TORXExprParser& p) { return p.ParseExpression(pfQueryExpressions); });
    // The captured text runs from SELECT up to the closing parenthesis and keeps the two blanks
    // before it. Item 1 is the query, since item 0 is the value being tested.
    EXPECT_EQ(query->Item(1)->Text, "SELECT b FROM t  ");
}

// ---- nesting bound --------------------------------------------------------------------------

// Runs work on a thread with the default stack size, as engine threads have.
void OnEngineThread(const std::function<void()>& work) {
    // Carries an exception from the worker to the caller. Letting it leave the thread function
    // would end the whole process through std::terminate.
    std::exception_ptr error;
    // Capturing by reference is sound because join finishes before this function returns. The join
    // also orders the worker's write to error before the read below.
    std::thread([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    }).join();
    // Rethrown on the calling thread, where the test framework can report it as a failure of the
    // current test.
    if (error) std::rethrow_exception(error);
}

// Joins count copies of piece, so Repeat("ABS(", 2) gives "ABS(ABS(". A count of zero gives an
// empty string, and the form is then just its innermost part.
std::string Repeat(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// A generator paired with its limit. The test calls text twice, with deepest and with deepest + 1,
// so deepest has to be the exact limit: a value too low fails the second check and a value too
// high fails the first.
struct NestedForm {
    const char* name;
    // The text nested count times.
    std::function<std::string(int)> text;
    // The nesting the bound still accepts.
    int deepest;
};

// Every recursive form parses as deep as the bound allows on an engine
// thread, and one level more is refused.
TEST(ExprGrammarNesting, EveryRecursiveFormStopsAtTheBound) {
    // The limits below are written in terms of the bound, so they follow a change of it. What they
    // pin is how many levels each form spends per repetition.
    const int bound = TORXExprParser::kMaxNestingDepth;
    // A form spending two levels per step fits bound / 2 times. Take a bound of 100: n operators
    // above a chain of n cost 2n, so 50 fit and 51 would need 102. With one more operator in front
    // of the parenthesis the cost is 2n + 1, so 49 gives 99 and 50 gives 101, hence bound / 2 - 1.
    // That last limit is exact for an even bound. A comparison over a chain costs n + 1.
    const NestedForm forms[] = {
        // a call and, inside it, a chain operator: two levels each
        {"IF", [](int n) { return Repeat("IF(", n) + "a" + Repeat(" THEN 1 ELSE 2)", n); }, bound},
        {"CASE", [](int n) { return Repeat("CASE WHEN ", n) + "a" + Repeat(" THEN 1 END", n); },
         bound},
        {"ABS", [](int n) { return Repeat("ABS(", n) + "a" + Repeat(")", n); }, bound},
        {"NOT", [](int n) { return Repeat("NOT (", n) + "a" + Repeat(")", n); }, bound / 2},
        {"operators", [](int n) { return Repeat("a = -(", n) + "a" + Repeat(")", n); }, bound / 3},
        {"subquery",
         [](int n) {
             // Each repetition opens both a function call and a query, which is why half the bound
             // is the limit.
             return Repeat("EXISTS(SELECT a FROM t WHERE ", n) + "a" + Repeat(")", n);
         },
         bound / 2},
        // each nested query takes one level
        {"derived table",
         [](int n) { return Repeat("SELECT a FROM (", n) + "SELECT a FROM t" + Repeat(") x", n); },
         bound - 1},
        {"set operations",
         [](int n) { return "SELECT a FROM t" + Repeat(" UNION SELECT a FROM t", n); }, bound - 1},
        {"chain", [](int n) { return "a" + Repeat(" + a", n); }, bound},
        // an operator or comparison above a deep operand counts its depth
        {"chain over a chain", [](int n) { return "a" + Repeat(" * a", n) + Repeat(" + a", n); },
         bound / 2},
        {"chain over a parenthesised chain",
         [](int n) { return "(a" + Repeat(" + a", n) + ")" + Repeat(" + a", n); }, bound / 2},
        {"chain after a parenthesised chain",
         [](int n) { return "a + (a" + Repeat(" + a", n) + ")" + Repeat(" + a", n); },
         bound / 2 - 1},
        {"comparison over a chain", [](int n) { return "a" + Repeat(" + a", n) + " = a"; },
         bound - 1},
    };
    // Each form is checked from both sides of its limit, first accepted and then refused. Checking
    // one side alone would miss a level that is counted twice or not at all.
    for (const NestedForm& form : forms) {
        SCOPED_TRACE(form.name);
        // The accepted depth is the one that must fit the stack, so it runs on a fresh thread.
        // Running out of stack would kill the test program rather than fail an expectation, so
        // raising the bound or enlarging a recursive parse function's frame shows up here as a
        // crash.
        OnEngineThread([&] {
            std::string error;
            TORXTokenTree tree = test::ParseTreeWithRule(
                form.text(form.deepest),
                [](TORXExprParser& p) { return p.ParseExpression(pfQueryExpressions); }, &error);
            EXPECT_NE(tree, nullptr) << error;
        });
        // One repetition more has to be stopped by the nesting check, so the result is an error
        // text and not a dump.
        const std::string refused = ParseAndDump(form.text(form.deepest + 1), pfQueryExpressions);
        // The position and the token found differ from form to form, so just the common tail of
        // the message is matched. The output is cut to 200 characters because a text that parsed
        // after all would print a huge dump.
        EXPECT_NE(refused.find("found, the expression is nested too deeply"), std::string::npos)
            << refused.substr(0, 200);
    }
}

}  // namespace
}  // namespace halvo
