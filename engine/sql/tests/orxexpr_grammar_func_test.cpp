// Built-in function calls: every name of the function table with its
// argument shape and provisional type, the forms with alternative
// separators, and the refusals.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "orxconsts.h"
#include "orxexpr.h"
#include "orxexpr_test_support.h"

namespace halvo {
namespace {

using test::ParseAndDump;

// Each flag opens names that are otherwise refused: aggregates such as AVG, the query inside
// EXISTS, and ERRORCODE with ERRORMSG. pfColumnWildcard is left out on purpose of the shape test,
// since COUNT(*) is accepted without it.
constexpr TORXParseFlags kFlags = pfAggregates | pfQueryExpressions | pfExceptionHandling;

// One call per function name, written the way the function is normally used.
const std::map<std::string, std::pair<std::string, std::string>>& Calls() {
    // Keyed by function name, each entry holds the call to parse and the dump it must give.
    // Aliases show up as the same node: CEIL and CEILING give fnCeiling, LOG and LN give fnLn. The
    // trim functions put the character to strip before the string, and ALLTRIM, LTRIM and RTRIM
    // supply a blank for it. A new function name needs an entry here, or the test below fails.
    static const std::map<std::string, std::pair<std::string, std::string>> calls = {
        {"ABORTED", {"ABORTED", "FunctionCall#fnAborted:4"}},
        {"ABS", {"ABS(x)", "FunctionCall#fnAbs[ColumnReference x[-, -]]"}},
        {"ACOS", {"ACOS(x)", "FunctionCall#fnAcos:8[ColumnReference x[-, -]]"}},
        {"ALLTRIM", {"ALLTRIM(s)", "FunctionCall#fnAllTrim:1[Constant ' ':1, ColumnReference s[-, -]]"}},
        {"ASIN", {"ASIN(x)", "FunctionCall#fnAsin:8[ColumnReference x[-, -]]"}},
        {"ATAN", {"ATAN(x)", "FunctionCall#fnAtan:8[ColumnReference x[-, -]]"}},
        {"ATAN2", {"ATAN2(y, x)", "FunctionCall#fnAtan2:8[ColumnReference y[-, -], ColumnReference x[-, -]]"}},
        {"AVG", {"AVG(x)", "FunctionCall#fnAvg[ColumnReference x[-, -]]"}},
        {"BOF", {"BOF(c)", "FunctionCall#fnBof:4[CursorName c]"}},
        {"CARDINALITY", {"CARDINALITY(a)", "FunctionCall#fnCardinality[ColumnReference a[-, -]]"}},
        {"CASE",
         {"CASE WHEN a THEN 1 END",
          "FunctionCall#fnCase[FunctionCall#fnCaseConditions[ColumnReference a[-, -], Constant#clDefault 'TRUE':4], "
          "FunctionCall#fnCaseResults[Constant '1':6, Constant 'NULL']]"}},
        {"CAST", {"CAST(x AS INTEGER)", "FunctionCall#fnCast[ColumnReference x[-, -], DataType:6, -, -, -, -]"}},
        {"CEIL", {"CEIL(x)", "FunctionCall#fnCeiling:7[ColumnReference x[-, -]]"}},
        {"CEILING", {"CEILING(x)", "FunctionCall#fnCeiling:7[ColumnReference x[-, -]]"}},
        {"CHARACTER_LENGTH", {"CHARACTER_LENGTH(s)", "FunctionCall#fnLength:6[ColumnReference s[-, -]]"}},
        {"CHAR_LENGTH", {"CHAR_LENGTH(s)", "FunctionCall#fnLength:6[ColumnReference s[-, -]]"}},
        {"COALESCE",
         {"COALESCE(a, b, 1)",
          "FunctionCall#fnCoalesce[ColumnReference a[-, -], ColumnReference b[-, -], Constant '1':6]"}},
        {"COLUMNCOUNT", {"COLUMNCOUNT(c)", "FunctionCall#fnColumnCount:6[CursorName c]"}},
        {"COLUMNNAME", {"COLUMNNAME(c, 1)", "FunctionCall#fnColumnName:1[CursorName c, Constant '1':6]"}},
        {"CONCAT", {"CONCAT(a WITH b)", "FunctionCall#fnConcat:1[ColumnReference a[-, -], ColumnReference b[-, -]]"}},
        {"COS", {"COS(x)", "FunctionCall#fnCos:8[ColumnReference x[-, -]]"}},
        {"COT", {"COT(x)", "FunctionCall#fnCot:8[ColumnReference x[-, -]]"}},
        {"COUNT", {"COUNT(*)", "FunctionCall#fnCount[ColumnReference *[-, -]]"}},
        {"CURRENT_COMPUTER", {"CURRENT_COMPUTER", "FunctionCall#fnCurrentComputer:1"}},
        {"CURRENT_DATABASE", {"CURRENT_DATABASE()", "FunctionCall#fnCurrentDatabase:1"}},
        {"CURRENT_DATE", {"CURRENT_DATE(UTC)", "FunctionCall#fnCurrentDate:10[Constant 'UTC']"}},
        {"CURRENT_GUID", {"CURRENT_GUID", "FunctionCall#fnCurrentGuid:1/140"}},
        {"CURRENT_TIME", {"CURRENT_TIME", "FunctionCall#fnCurrentTime:11"}},
        {"CURRENT_TIMESTAMP", {"CURRENT_TIMESTAMP()", "FunctionCall#fnCurrentTimestamp:12"}},
        {"CURRENT_USER", {"CURRENT_USER", "FunctionCall#fnCurrentUser:1"}},
        {"CURRENT_VERSION", {"CURRENT_VERSION", "FunctionCall#fnCurrentVersion:9"}},
        {"DEGREES", {"DEGREES(x)", "FunctionCall#fnDegrees:8[ColumnReference x[-, -]]"}},
        {"EOF", {"EOF(c)", "FunctionCall#fnEof:4[CursorName c]"}},
        {"ERRORCODE", {"ERRORCODE", "FunctionCall#fnErrorCode:6"}},
        {"ERRORMSG", {"ERRORMSG()", "FunctionCall#fnErrorMsg:1"}},
        {"EXISTS",
         {"EXISTS(TABLE t)",
          "FunctionCall#fnExists:4[Query[Clause, Clause, Clause#clAll[SelectItem[ColumnReference *[-, -]]], "
          "-, -, -, Clause[TableReference t[-, Clause, Clause]], -, -, -, -, -]]"}},
        {"EXP", {"EXP(x)", "FunctionCall#fnExp:8[ColumnReference x[-, -]]"}},
        {"EXTRACT", {"EXTRACT(DAYOFWEEK FROM d)", "FunctionCall#fnExtractDayOfWeek:6[ColumnReference d[-, -]]"}},
        {"FLOOR", {"FLOOR(x)", "FunctionCall#fnFloor:7[ColumnReference x[-, -]]"}},
        {"IF",
         {"IF(a > 1 THEN 'x' ELSE 'y')",
          "FunctionCall#fnIf[BinaryOperator#opGreater:4(ColumnReference a[-, -], Constant '1':6), "
          "Constant 'x':1, Constant 'y':1]"}},
        {"IFNULL",
         {"IFNULL(a THEN b ELSE c)",
          "FunctionCall#fnIfNull[ColumnReference a[-, -], ColumnReference b[-, -], ColumnReference c[-, -]]"}},
        {"INTRANSACTION", {"INTRANSACTION", "FunctionCall#fnInTransaction:4"}},
        {"LCASE", {"LCASE(s)", "FunctionCall#fnLower:1[ColumnReference s[-, -]]"}},
        {"LEFT", {"LEFT(s FOR 2)", "FunctionCall#fnLeft:1[ColumnReference s[-, -], Constant '2':6]"}},
        {"LENGTH", {"LENGTH(s)", "FunctionCall#fnLength:6[ColumnReference s[-, -]]"}},
        {"LIST", {"LIST(s USING ',')", "FunctionCall#fnList[ColumnReference s[-, -], Constant ',':1]"}},
        {"LN", {"LN(x)", "FunctionCall#fnLn:8[ColumnReference x[-, -]]"}},
        {"LOADINGUPDATES", {"LOADINGUPDATES", "FunctionCall#fnLoadingUpdates:4"}},
        {"LOG", {"LOG(x)", "FunctionCall#fnLn:8[ColumnReference x[-, -]]"}},
        {"LOG10", {"LOG10(x)", "FunctionCall#fnLog10:8[ColumnReference x[-, -]]"}},
        {"LOWER", {"LOWER(s)", "FunctionCall#fnLower:1[ColumnReference s[-, -]]"}},
        {"LTRIM", {"LTRIM(s)", "FunctionCall#fnLTrim:1[Constant ' ':1, ColumnReference s[-, -]]"}},
        {"MAX", {"MAX(x)", "FunctionCall#fnMax[ColumnReference x[-, -]]"}},
        {"MIN", {"MIN(x)", "FunctionCall#fnMin[ColumnReference x[-, -]]"}},
        {"NULLIF", {"NULLIF(a, b)", "FunctionCall#fnNullIf[ColumnReference a[-, -], ColumnReference b[-, -]]"}},
        {"OCCURS", {"OCCURS(s IN t)", "FunctionCall#fnOccurs:6[ColumnReference s[-, -], ColumnReference t[-, -]]"}},
        {"OPERATION", {"OPERATION", "FunctionCall#fnOperation:1"}},
        {"PI", {"PI", "FunctionCall#fnPi:8"}},
        {"POS", {"POS(s IN t)", "FunctionCall#fnPosition:6[ColumnReference s[-, -], ColumnReference t[-, -]]"}},
        {"POSITION", {"POSITION(s, t)", "FunctionCall#fnPosition:6[ColumnReference s[-, -], ColumnReference t[-, -]]"}},
        {"POWER", {"POWER(x TO 2)", "FunctionCall#fnPower:8[ColumnReference x[-, -], Constant '2':6]"}},
        {"QUOTEDSTR", {"QUOTEDSTR(s USING '\"')", "FunctionCall#fnQuotedStr:1[ColumnReference s[-, -], Constant '\"':1]"}},
        {"RADIANS", {"RADIANS(x)", "FunctionCall#fnRadians:8[ColumnReference x[-, -]]"}},
        {"RAND", {"RAND(RANGE 5)", "FunctionCall#fnRand:8[Constant '5':6]"}},
        {"REPEAT", {"REPEAT(s FOR 3)", "FunctionCall#fnRepeat:1[ColumnReference s[-, -], Constant '3':6]"}},
        {"REPLACE",
         {"REPLACE(a WITH b IN c)",
          "FunctionCall#fnReplace:1[ColumnReference a[-, -], ColumnReference b[-, -], ColumnReference c[-, -]]"}},
        {"RIGHT", {"RIGHT(s, 2)", "FunctionCall#fnRight:1[ColumnReference s[-, -], Constant '2':6]"}},
        {"ROUND", {"ROUND(x TO 2)", "FunctionCall#fnRound[ColumnReference x[-, -], Constant '2':6]"}},
        {"ROWCOUNT", {"ROWCOUNT(c)", "FunctionCall#fnRowCount:6[CursorName c]"}},
        {"ROWSAFFECTED", {"ROWSAFFECTED(st)", "FunctionCall#fnRowsAffected:6[StatementReference st]"}},
        {"RTRIM", {"RTRIM(s)", "FunctionCall#fnRTrim:1[Constant ' ':1, ColumnReference s[-, -]]"}},
        {"RUNSUM", {"RUNSUM(x)", "FunctionCall#fnRunSum[ColumnReference x[-, -]]"}},
        {"SENSITIVE", {"SENSITIVE(c)", "FunctionCall#fnSensitive:4[CursorName c]"}},
        {"SIGN", {"SIGN(x)", "FunctionCall#fnSign:6[ColumnReference x[-, -]]"}},
        {"SIN", {"SIN(x)", "FunctionCall#fnSin:8[ColumnReference x[-, -]]"}},
        {"SQRT", {"SQRT(x)", "FunctionCall#fnSqrt:8[ColumnReference x[-, -]]"}},
        {"STDDEV", {"STDDEV(x)", "FunctionCall#fnStdDev[ColumnReference x[-, -]]"}},
        {"SUBSTR", {"SUBSTR(s, 2)", "FunctionCall#fnSubstring:1[ColumnReference s[-, -], Constant '2':6]"}},
        {"SUBSTRING",
         {"SUBSTRING(s FROM 2 FOR 3)",
          "FunctionCall#fnSubstring:1[ColumnReference s[-, -], Constant '2':6, Constant '3':6]"}},
        {"SUM", {"SUM(x * 2)", "FunctionCall#fnSum[BinaryOperator#opMultiply(ColumnReference x[-, -], Constant '2':6)]"}},
        {"TAN", {"TAN(x)", "FunctionCall#fnTan:8[ColumnReference x[-, -]]"}},
        {"TRIM", {"TRIM(LEADING 'x' FROM s)", "FunctionCall#fnLTrim:1[Constant 'x':1, ColumnReference s[-, -]]"}},
        {"TRUNC", {"TRUNC(x, 2)", "FunctionCall#fnTruncate[ColumnReference x[-, -], Constant '2':6]"}},
        {"TRUNCATE", {"TRUNCATE(x)", "FunctionCall#fnTruncate[ColumnReference x[-, -]]"}},
        {"UCASE", {"UCASE(s)", "FunctionCall#fnUpper:1[ColumnReference s[-, -]]"}},
        {"UPPER", {"UPPER(s)", "FunctionCall#fnUpper:1[ColumnReference s[-, -]]"}},
    };
    // Each call returns the same map, which the test relies on when it compares an iterator from
    // one call with end() from another.
    return calls;
}

// Ties three things together for each name: an entry in the table above, a handler reached through
// the function id, and the expected tree. The names come from FunctionNames(), so a newly added
// name is picked up without touching this test.
TEST(FunctionGrammar, EveryFunctionNameParsesWithItsShape) {
    // This parser gets no source, as it is used just to look up ids and handlers. The call texts
    // are parsed separately through ParseAndDump.
    TORXExprParser parser;
    for (std::string_view name : FunctionNames()) {
        // The name is a string_view and the map is keyed by std::string with the default ordering,
        // so the lookup needs a real string.
        const auto found = Calls().find(std::string(name));
        // ASSERT and not EXPECT, because the lines below read through found, which must not happen
        // when it is the end iterator.
        ASSERT_NE(found, Calls().end()) << name;
        // Goes the way from name to id to handler, so a name whose id has no handler is caught
        // here on its own, apart from any fault in the parsed shape.
        EXPECT_NE(parser.FunctionHandler(parser.FunctionId(name)), nullptr) << name;
        EXPECT_EQ(ParseAndDump(found->second.first, kFlags), found->second.second) << name;
    }
    // The loop proves that each name has an entry. Equal sizes then prove the reverse, provided
    // the names are distinct: no entry is left over for a name that has gone.
    EXPECT_EQ(Calls().size(), FunctionNames().size());
    // The ids that no name reaches have no handler.
    for (std::int32_t id : {26, 27, 52, 61, 99, 106}) EXPECT_EQ(parser.FunctionHandler(id), nullptr);
}

// Being in an unnamed namespace, this type stays separate from the Case of the expression tests
// even when both are linked into one program.
struct Case {
    const char* text;
    TORXParseFlags flags;
    const char* expected;
};

// Covers the ways of writing a call that the one-per-name table leaves out: commas in place of
// words, optional arguments, and empty or missing parentheses. The choice of separator leaves no
// trace, so SUBSTRING(s, 2, 3) gives the same tree as SUBSTRING(s FROM 2 FOR 3).
TEST(FunctionGrammar, AlternativeForms) {
    // CAST has fixed slots after the value and the type: date format, time format, decimal
    // character and boolean literals, with a dash for each one not given. The AM and PM literals
    // hang below the time format. A simple CASE is rewritten into comparisons, so "CASE x WHEN 1"
    // becomes x = 1. Conditions and results pair up by index, with a constant TRUE closing the
    // conditions and the ELSE value, or NULL without one, closing the results.
    const Case cases[] = {
        {"pi()", 0, "FunctionCall#fnPi:8"},
        {"CURRENT_DATE", 0, "FunctionCall#fnCurrentDate:10"},
        {"CURRENT_DATE()", 0, "FunctionCall#fnCurrentDate:10"},
        {"SUBSTRING(s, 2, 3)", 0,
         "FunctionCall#fnSubstring:1[ColumnReference s[-, -], Constant '2':6, Constant '3':6]"},
        {"CONCAT(a, b)", 0, "FunctionCall#fnConcat:1[ColumnReference a[-, -], ColumnReference b[-, -]]"},
        {"REPLACE(a, b, c)", 0,
         "FunctionCall#fnReplace:1[ColumnReference a[-, -], ColumnReference b[-, -], ColumnReference c[-, -]]"},
        {"QUOTEDSTR(s)", 0, "FunctionCall#fnQuotedStr:1[ColumnReference s[-, -]]"},
        {"ROUND(x)", 0, "FunctionCall#fnRound[ColumnReference x[-, -]]"},
        {"RAND", 0, "FunctionCall#fnRand:8"},
        {"RAND()", 0, "FunctionCall#fnRand:8"},
        {"RAND(5)", 0, "FunctionCall#fnRand:8[Constant '5':6]"},
        {"INTRANSACTION(d)", 0, "FunctionCall#fnInTransaction:4[ColumnReference d[-, -]]"},
        {"LIST(s, '; ')", pfAggregates, "FunctionCall#fnList[ColumnReference s[-, -], Constant '; ':1]"},
        {"LIST(s)", pfAggregates, "FunctionCall#fnList[ColumnReference s[-, -]]"},
        {"EXTRACT(YEAR, d)", 0, "FunctionCall#fnExtractYear:6[ColumnReference d[-, -]]"},
        {"TRIM(BOTH ' ' , s)", 0, "FunctionCall#fnAllTrim:1[Constant ' ':1, ColumnReference s[-, -]]"},
        {"TRIM(TRAILING '0' FROM s)", 0, "FunctionCall#fnRTrim:1[Constant '0':1, ColumnReference s[-, -]]"},
        {"CAST(x, VARCHAR)", 0, "FunctionCall#fnCast[ColumnReference x[-, -], DataType:1[-, -], -, -, -, -]"},
        {"CAST(x AS TIMESTAMP TIME FORMAT 'hh')", 0,
         "FunctionCall#fnCast[ColumnReference x[-, -], DataType:12, -, Constant 'hh':1[-, -], -, -]"},
        {"CAST(x AS VARCHAR(10) DATE FORMAT 'yyyy' TIME FORMAT 'hh' AM LITERAL 'a' PM LITERAL 'p' "
         "DECIMAL CHAR ',' BOOLEAN TRUE LITERAL 'y' FALSE LITERAL 'n')",
         0,
         "FunctionCall#fnCast[ColumnReference x[-, -], DataType:1[Constant '10':6, -], Constant "
         "'yyyy':1, Constant 'hh':1[Constant 'a':1, Constant 'p':1], Constant ',':1, "
         "Clause[Constant 'y':1, Constant 'n':1]]"},
        {"CASE x WHEN 1 THEN 'a' END", 0,
         "FunctionCall#fnCase[FunctionCall#fnCaseConditions[BinaryOperator#opEqual:4(ColumnReference x[-, -], Constant "
         "'1':6), Constant#clDefault 'TRUE':4], FunctionCall#fnCaseResults[Constant 'a':1, Constant 'NULL']]"},
        {"CASE a + 1 WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", 0,
         "FunctionCall#fnCase[FunctionCall#fnCaseConditions[BinaryOperator#opEqual:4(BinaryOperator#opAdd(ColumnReference "
         "a[-, -], Constant '1':6), Constant '1':6), BinaryOperator#opEqual:4(BinaryOperator#opAdd("
         "ColumnReference a[-, -], Constant '1':6), Constant '2':6), Constant#clDefault 'TRUE':4], "
         "FunctionCall#fnCaseResults[Constant 'a':1, Constant 'b':1, Constant 'c':1]]"},
        {"IF(* THEN 1 ELSE 2)", pfColumnWildcard,
         "FunctionCall#fnIf[ColumnReference *[-, -], Constant '1':6, Constant '2':6]"},
    };
    // The parse flags come from the row here instead of kFlags, so a row with 0 also shows that
    // its form needs no permission.
    for (const Case& c : cases) EXPECT_EQ(ParseAndDump(c.text, c.flags), c.expected) << c.text;
}

// DISTINCT is kept in the node's Option, which the dump does not show: the last check here gives
// the same text as a plain COUNT(*) would. Option therefore has to be read from the tree.
TEST(FunctionGrammar, DistinctAndWildcard) {
    // Two aggregates under one operator let a single parse show both values, and show that
    // DISTINCT on the left one does not carry over to the right one.
    test::TTestSource source("COUNT(DISTINCT x) + AVG(x)");
    TORXExprParser parser;
    parser.SetSource(&source);
    // The + is the root, so Left() is the COUNT call and Right() the AVG call.
    TORXTokenTree tree(parser.ParseExpression(pfAggregates));
    EXPECT_EQ(tree->Left()->Option, 1);
    EXPECT_EQ(tree->Right()->Option, 0);
    // COUNT(*) passes with pfAggregates alone, but after DISTINCT the star is subject to
    // pfColumnWildcard like any other. It is at column 16: COUNT( takes 1 to 6, DISTINCT 7 to 14,
    // and a blank 15.
    EXPECT_EQ(ParseAndDump("COUNT(DISTINCT *)", pfAggregates),
              "error 1:16 Invalid expression * found, columns wildcard (*) not allowed");
    // With the wildcard flag added, the same text is accepted.
    EXPECT_EQ(ParseAndDump("COUNT(DISTINCT *)", pfAggregates | pfColumnWildcard),
              "FunctionCall#fnCount[ColumnReference *[-, -]]");
}

// A simple CASE compares copies of its operand: each condition owns its own.
TEST(FunctionGrammar, SimpleCaseCopiesItsOperand) {
    // Two WHEN branches are the least that can show the operand being copied, since one branch
    // could simply take the original.
    test::TTestSource source("CASE x WHEN 1 THEN 2 WHEN 3 THEN 4 END");
    TORXExprParser parser;
    parser.SetSource(&source);
    TORXTokenTree tree(parser.ParseExpression(0));
    // A plain pointer into the tree, valid as long as tree lives. Item 0 holds the conditions and
    // item 1 the results.
    const TORXExprToken* conditions = tree->Item(0);
    // Two WHEN branches plus the closing TRUE make three. ASSERT stops the test here, since the
    // checks below index into the conditions.
    ASSERT_EQ(conditions->Count(), 3);
    // Comparing the pointers tells a copy from a shared node, which a dump cannot do, as both
    // would print the same. A node shared by two conditions would have two owners and one parent
    // link.
    EXPECT_NE(conditions->Item(0)->Left(), conditions->Item(1)->Left());
    // The operand under the first condition must point back to that condition, not to the place
    // where the operand was first parsed.
    EXPECT_EQ(conditions->Item(0)->Left()->Parent(), conditions->Item(0));
    // A copy keeps the position of the original, so an error about the second comparison still
    // points at x, the sixth character, rather than at its WHEN.
    EXPECT_EQ(conditions->Item(1)->Left()->Column, 6);
    // The results are 2, 4 and the NULL that stands in for the missing ELSE, so their number
    // matches that of the conditions.
    EXPECT_EQ(tree->Item(1)->Count(), 3);
}

// Pins what each function insists on. When a separator is wrong the message names the choices, so
// "FOR or ," for LEFT contrasts with the bare comma that ATAN2 demands. Functions guarded by a
// flag are refused at their name, before any argument is looked at.
TEST(FunctionGrammar, Refusals) {
    // MAX does not know DISTINCT: the word is read as a column name, and x at column 14 is then in
    // the way of the closing parenthesis. SUM refuses the star that COUNT accepts. CURRENT_DATE
    // takes UTC or nothing in its parentheses, IFNULL needs its third argument, and COALESCE needs
    // at least one. An unfinished CASE reports the missing END at the last character, column 18.
    const Case cases[] = {
        {"SUM(*)", pfAggregates, "error 1:5 Invalid expression * found, columns wildcard (*) not allowed"},
        {"MAX(DISTINCT x)", pfAggregates, "error 1:14 Expected ) but instead found x"},
        {"COUNT(*)", 0, "error 1:1 Invalid expression COUNT found, aggregate functions not allowed"},
        {"ERRORCODE", 0,
         "error 1:1 Invalid expression ERRORCODE found, exception handling statements and "
         "functions not allowed"},
        {"PI(1)", 0, "error 1:4 Expected ) but instead found 1"},
        {"ABS x", 0, "error 1:5 Expected ( but instead found x"},
        {"ABS(x, y)", 0, "error 1:6 Expected ) but instead found ,"},
        {"ATAN2(y TO x)", 0, "error 1:9 Expected , but instead found TO"},
        {"CONCAT(a b)", 0, "error 1:10 Expected WITH or , but instead found b"},
        {"LEFT(s 2)", 0, "error 1:8 Expected FOR or , but instead found 2"},
        {"SUBSTRING(s)", 0, "error 1:12 Expected FROM or , but instead found )"},
        {"IFNULL(a, b)", 0, "error 1:12 Expected ELSE or , but instead found )"},
        {"CAST(x INTEGER)", 0, "error 1:8 Expected AS or , but instead found INTEGER"},
        {"CAST(x AS y)", 0, "error 1:11 Expected data type but instead found y"},
        {"CAST(x AS INTEGER DATE 'x')", 0, "error 1:24 Expected FORMAT but instead found 'x'"},
        {"TRIM(s)", 0, "error 1:6 Expected LEADING, TRAILING, BOTH but instead found s"},
        {"EXTRACT(WEEKDAY FROM d)", 0,
         "error 1:9 Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, "
         "MSECOND but instead found WEEKDAY"},
        {"CURRENT_DATE(LOCAL)", 0, "error 1:14 Expected ) but instead found LOCAL"},
        {"BOF(1)", 0, "error 1:5 Expected cursor name but instead found 1"},
        {"ROWSAFFECTED('s')", 0, "error 1:14 Expected statement name but instead found 's'"},
        {"CASE x THEN 1 END", 0, "error 1:8 Expected WHEN but instead found THEN"},
        {"CASE WHEN a THEN 1", 0, "error 1:18 Missing END"},
        {"COALESCE()", 0, "error 1:10 Expected expression but instead found )"},
    };
    // The full message is compared, position included, so rewording an error or moving its
    // position means updating the rows above.
    for (const Case& c : cases) EXPECT_EQ(ParseAndDump(c.text, c.flags), c.expected) << c.text;
}

}  // namespace
}  // namespace halvo
