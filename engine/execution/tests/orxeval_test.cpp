// The evaluator on compiled expressions: operators, predicates and functions
// in both NULL settings, three-valued logic, short circuits, bad input and
// the finishing of aggregates from their companion values.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "eval_test_support.h"
#include "orxerror.h"

namespace halvo::test {
namespace {

// {n} is a NULL Integer, {s} a NULL VarChar, {d} the Decimal 1.5.
std::string Expand(std::string text) {
    // The NULLs are cast so that each one has a definite type, which the result type of a case
    // depends on.
    const std::map<std::string, std::string> names = {{"{n}", "CAST(NULL AS INTEGER)"},
                                                      {"{s}", "CAST(NULL AS VARCHAR(10))"},
                                                      {"{d}", "CAST(1.5 AS DECIMAL(19,4))"}};
    // The search starts from the front after each replacement. It ends because no replacement
    // contains a placeholder; one that held its own name would loop forever. For the same reason
    // the order of the names does not matter.
    for (const auto& [name, replacement] : names)
        for (auto p = text.find(name); p != std::string::npos; p = text.find(name))
            text.replace(p, name.size(), replacement);
    return text;
}

// The texts are plain pointers, so whatever they point to must live until CheckCases has returned.
struct TCase {
    const char* Text;
    std::int32_t Type;      // 0: not checked
    // An error is expected as text too, in the form "error 1011: ...".
    const char* On;         // standard NULL behaviour
    const char* Off = nullptr;  // when it differs without it
};

// Runs every case twice, once with standard NULL behaviour and once without. A case that gives no
// second result therefore also claims that the setting makes no difference to it.
void CheckCases(const std::vector<TCase>& cases) {
    for (const TCase& c : cases) {
        const std::string text = Expand(c.Text);
        for (const bool standard : {true, false}) {
            const TEvalResult r = EvaluateText(text, standard);
            // The second result counts only in the run without standard behaviour, and only if the
            // case has one.
            const char* expected = (!standard && c.Off != nullptr) ? c.Off : c.On;
            // The message shows the unexpanded text, as it stands in the table, together with the
            // setting that failed.
            EXPECT_EQ(r.Text, expected) << c.Text << (standard ? " (on)" : " (off)");
            // The type is checked even where an error is expected, since the compiled expression
            // has a type although its evaluation fails.
            if (c.Type != 0) {
                EXPECT_EQ(r.Type, c.Type) << c.Text;
            }
        }
    }
}

// The operands decide the result type. Integer division gives a Float, so 7/2 is 3.5, while MOD
// stays Integer and takes the sign of the dividend, so -7 MOD 2 is -1. Decimal with Integer stays
// Decimal and keeps four places, rounded: 2 / 3 gives 0.6667.
TEST(Evaluator, ArithmeticByOperandFamily) {
    // A zero divisor gives NULL and no error, in both settings and for every number family.
    // Without standard behaviour a NULL operand counts as 0 or as an empty text, so NULL + 1 is 1
    // and 'ab' + NULL is 'ab'.
    CheckCases({
        {"7/2", dtFloat, "3.5"},
        {"-7/2", dtFloat, "-3.5"},
        {"7 MOD 2", dtInteger, "1"},
        {"-7 MOD 2", dtInteger, "-1"},
        {"7/0", 0, "NULL"},
        {"7 MOD 0", 0, "NULL"},
        {"1.5/0.0", 0, "NULL"},
        {"{d} * 2", dtDecimal, "3.0000"},
        {"{d} + 1", dtDecimal, "2.5000"},
        {"{d} * {d}", dtDecimal, "2.2500"},
        {"CAST(1 AS DECIMAL(19,4)) / CAST(3 AS DECIMAL(19,4))", dtDecimal, "0.3333"},
        {"CAST(2 AS DECIMAL(19,4)) / 3", dtDecimal, "0.6667"},
        {"{d} / 0", 0, "NULL"},
        {"CAST(5 AS BIGINT) * 3 - 1", dtBigInt, "14"},
        {"1.5 * 2", dtFloat, "3"},
        {"{n} + 1", dtInteger, "NULL", "1"},
        {"'ab' + 'cd'", dtChar, "abcd"},
        {"'ab' + {s}", dtChar, "NULL", "ab"},
        {"-(3)", dtInteger, "-3"},
        {"-{d}", dtDecimal, "-1.5000"},
    });
}

// A NULL in an IN list never makes the result NULL: it simply matches nothing, so 3 IN (1, NULL)
// is FALSE and 3 NOT IN (1, NULL) is TRUE. A list of nothing but NULLs makes NOT IN FALSE as well.
// A NULL on the left still gives NULL under standard behaviour.
TEST(Evaluator, ComparisonsAndPredicates) {
    // Without standard behaviour NULL equals NULL and ranks below every number, so NULL < 0 and 2
    // BETWEEN NULL AND 3 are TRUE. Equality ignores trailing spaces, LIKE respects case, and an
    // escaped % matches only a real percent sign, so 'axb' fails.
    CheckCases({
        {"3 IN (1, {n})", dtBoolean, "FALSE"},
        {"3 NOT IN ({n}, {n})", dtBoolean, "FALSE"},
        {"3 NOT IN (1, {n})", dtBoolean, "TRUE"},
        {"{n} IN (1, 2)", dtBoolean, "NULL", "FALSE"},
        {"3 IN (1, 3)", dtBoolean, "TRUE"},
        {"3 NOT IN (1, 3)", dtBoolean, "FALSE"},
        {"'Ann' LIKE 'a%'", dtBoolean, "FALSE"},
        {"'Ann' LIKE 'A_n'", dtBoolean, "TRUE"},
        {"'Ann' NOT LIKE 'A%'", dtBoolean, "FALSE"},
        {"'Ed  ' = 'Ed'", dtBoolean, "TRUE"},
        {"'a%b' LIKE 'a\\%b' ESCAPE '\\'", dtBoolean, "TRUE"},
        {"'axb' LIKE 'a\\%b' ESCAPE '\\'", dtBoolean, "FALSE"},
        {"{s} LIKE 'a%'", dtBoolean, "NULL", "FALSE"},
        {"{n} = {n}", dtBoolean, "NULL", "TRUE"},
        {"{n} < 0", dtBoolean, "NULL", "TRUE"},
        {"2 BETWEEN 1 AND 3", dtBoolean, "TRUE"},
        {"2 NOT BETWEEN 1 AND 3", dtBoolean, "FALSE"},
        {"2 BETWEEN {n} AND 3", dtBoolean, "NULL", "TRUE"},
        {"{n} IS NULL", dtBoolean, "TRUE"},
        {"1 IS NOT NULL", dtBoolean, "TRUE"},
        {"2 <> 3", dtBoolean, "TRUE"},
        {"2 >= 3", dtBoolean, "FALSE"},
    });
}

// A start below 1 counts as 1 without shortening the length, so FROM 0 FOR 2 gives "ab". A length
// of 2147483647 from position 5 must not overflow when the end is worked out. In the BLOB case
// both numbers are computed: the start is 2 and the length is 6 - 4 = 2, which gives "23".
TEST(Evaluator, TextFunctions) {
    // Negative lengths and counts give an empty text, and lengths past the end give what is there.
    // OCCURS counts matches that do not overlap, so 'ana' is found once in 'banana'. LENGTH and
    // POSITION of a NULL text are 0 in both settings, whereas CONCAT with NULL is NULL under
    // standard behaviour.
    CheckCases({
        {"SUBSTRING('abcdef' FROM 0 FOR 2)", dtChar, "ab"},
        {"SUBSTRING('abcdef' FROM 3)", dtChar, "cdef"},
        {"SUBSTRING('abcdef' FROM 1 FOR -1)", dtChar, ""},
        {"SUBSTRING('abcdef' FROM 9 FOR 2)", dtChar, ""},
        {"SUBSTRING('abcdef' FROM 5 FOR 2147483647)", dtChar, "ef"},
        {"SUBSTRING(CAST('123456' AS BLOB) FROM LENGTH(CONCAT('a', 'b')) FOR LENGTH(CONCAT('abc', 'def')) - 4)", 0,
         "23"},
        {"LEFT('Ann', -1)", dtChar, ""},
        {"LEFT('Ann', 2)", dtChar, "An"},
        {"RIGHT('Ann', 2)", dtChar, "nn"},
        {"RIGHT('Ann', 9)", dtChar, "Ann"},
        {"OCCURS('a' IN 'banana')", dtInteger, "3"},
        {"OCCURS('ana' IN 'banana')", dtInteger, "1"},
        {"LENGTH({s})", dtInteger, "0"},
        {"LENGTH('abc')", dtInteger, "3"},
        {"POSITION('x' IN {s})", dtInteger, "0"},
        {"POSITION('n' IN 'Ann')", dtInteger, "2"},
        {"CONCAT({s}, 'x')", dtChar, "NULL", "x"},
        {"REPLACE('n' WITH 'N' IN 'Ann')", dtChar, "ANN"},
        {"REPEAT('ab' FOR 3)", dtChar, "ababab"},
        {"REPEAT('ab' FOR -3)", dtChar, ""},
        {"UPPER('abc')", dtChar, "ABC"},
        {"LOWER('ABC')", dtChar, "abc"},
        {"QUOTEDSTR('it''s')", dtChar, "'it''s'"},
        {"ALLTRIM('  x  ')", dtChar, "x"},
        {"LTRIM('  x  ')", dtChar, "x  "},
        {"RTRIM('  x  ')", dtChar, "  x"},
        {"TRIM(BOTH '0' FROM '00x00')", dtChar, "x"},
    });
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3, while TRUNCATE cuts toward zero.
// A Decimal keeps its four places after rounding, so 1.2345 at two places prints as 1.2300. Asking
// for five places leaves the value as the cast to four places made it, 1.2346.
TEST(Evaluator, NumericFunctions) {
    // Arguments outside a function's domain, and results too large for a Float such as EXP(1000),
    // give NULL instead of an error, an infinity or a NaN. RAND with a limit of 1 or less can only
    // give 0, so these cases need no seed.
    CheckCases({
        {"ROUND(2.5)", dtFloat, "3"},
        {"ROUND(-2.5)", dtFloat, "-3"},
        {"ROUND(1.25, 1)", dtFloat, "1.3"},
        {"TRUNCATE(-2.7)", dtFloat, "-2"},
        {"CEILING(-2.5)", 0, "-2"},
        {"FLOOR(-2.5)", 0, "-3"},
        {"ROUND(CAST(1.23456 AS DECIMAL(19,4)), 5)", dtDecimal, "1.2346"},
        {"ROUND(CAST(1.2345 AS DECIMAL(19,4)), 2)", dtDecimal, "1.2300"},
        {"TRUNCATE(CAST(-1.2399 AS DECIMAL(19,4)), 2)", dtDecimal, "-1.2300"},
        {"ROUND(7)", dtInteger, "7"},
        {"ABS(-3)", dtInteger, "3"},
        {"ABS({n})", dtInteger, "NULL", "0"},
        {"SIGN(-0.5)", dtInteger, "-1"},
        {"ACOS(2)", dtFloat, "NULL"},
        {"LN(0)", dtFloat, "NULL"},
        {"LOG10(-1)", dtFloat, "NULL"},
        {"EXP(1000)", dtFloat, "NULL"},
        {"COT(0)", dtFloat, "NULL"},
        {"EXP(0)", dtFloat, "1"},
        {"SQRT(16)", dtFloat, "4"},
        {"POWER(2 TO 10)", dtFloat, "1024"},
        {"PI", dtFloat, "3.14159265358979"},
        {"RAND(0)", dtInteger, "0"},
        {"RAND(-5)", dtInteger, "0"},
        {"RAND(1)", dtInteger, "0"},
    });
}

// A month or year shift keeps the day number and carries what does not fit into the next month.
// January 31 plus one month would be February 31, 2020 has 29 days in February, and the two days
// left over lead to March 2. In the same way February 29 becomes March 1 in 2001.
TEST(Evaluator, DatesTimesAndIntervals) {
    // DAYOFWEEK gives 7 for a Sunday, and January 1, 2021 still belongs to week 53 of the year
    // before. The YEAR TO MONTH difference comes from the year and month fields: one year and two
    // months, although day 1 lies before day 31. Dividing an interval by zero gives NULL, as with
    // numbers.
    CheckCases({
        {"DATE '2020-01-31' + INTERVAL '1' MONTH", dtDate, "2020-03-02"},
        {"DATE '2000-02-29' + INTERVAL '1' YEAR", dtDate, "2001-03-01"},
        {"TIME '23:30:00' + INTERVAL '1' HOUR", dtTime, "00:00"},
        {"TIME '10:30:00' - INTERVAL '1' HOUR", dtTime, "09:30"},
        {"EXTRACT(DAYOFWEEK FROM DATE '2024-03-10')", dtInteger, "7"},
        {"EXTRACT(WEEK FROM DATE '2021-01-01')", dtInteger, "53"},
        {"EXTRACT(DAYOFYEAR FROM DATE '2020-12-31')", dtInteger, "366"},
        {"EXTRACT(YEAR FROM DATE '2020-12-31')", dtInteger, "2020"},
        {"EXTRACT(HOUR FROM TIME '13:14:15')", dtInteger, "13"},
        {"EXTRACT(MONTH FROM INTERVAL '1-5' YEAR TO MONTH)", dtInteger, "5"},
        {"INTERVAL '5' MONTH / 0", 0, "NULL"},
        {"INTERVAL '5' DAY / 0", 0, "NULL"},
        {"INTERVAL '5' MONTH * 2", dtYearMonth, "10"},
        // Intervals are scaled field by field under their qualifier: a
        // quotient drops what is smaller than the qualifier's unit.
        {"INTERVAL '3' DAY / 2 = INTERVAL '1' DAY", dtBoolean, "TRUE"},
        {"INTERVAL '3' YEAR / 2 = INTERVAL '1' YEAR", dtBoolean, "TRUE"},
        {"INTERVAL '7' MONTH / 2 = INTERVAL '3' MONTH", dtBoolean, "TRUE"},
        {"INTERVAL '3' HOUR * 2 = INTERVAL '6' HOUR", dtBoolean, "TRUE"},
        {"(DATE '2020-03-01' - DATE '2020-01-31') DAY", dtDayTime, "30"},
        {"(DATE '2020-03-01' - DATE '2019-01-31') YEAR TO MONTH", dtYearMonth, "1-02"},
    });
}

// A condition that is NULL is not true, so IF takes the ELSE branch under standard behaviour.
// Without it NULL < 2 is TRUE and the THEN branch is taken. CASE without a matching branch and
// without ELSE gives NULL.
TEST(Evaluator, ConditionalsAndCasts) {
    // A cast to a shorter VARCHAR cuts the text without an error. The clauses after the target
    // type steer how dates, booleans and decimals are written.
    CheckCases({
        {"CAST(DATE '2001-02-03' AS VARCHAR(20) DATE FORMAT 'dd.mm.yyyy')", dtChar, "03.02.2001"},
        {"CAST(TRUE AS VARCHAR(10) BOOLEAN TRUE LITERAL 'Yes' FALSE LITERAL 'No')", dtChar, "Yes"},
        {"CAST(1.5 AS VARCHAR(10) DECIMAL CHAR ',')", dtChar, "1,5"},
        {"CAST('abcdef' AS VARCHAR(3))", dtChar, "abc"},
        {"CAST('12' AS INTEGER) + 1", dtInteger, "13"},
        {"COALESCE({n}, 1, 1/0)", 0, "1"},
        {"COALESCE({n}, {n})", 0, "NULL"},
        {"CASE WHEN 1 = 2 THEN 'a' END", dtChar, "NULL"},
        {"CASE WHEN 1 = 2 THEN 'a' ELSE 'b' END", dtChar, "b"},
        {"CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", dtChar, "b"},
        {"IF(1 < 2 THEN 'a' ELSE 'b')", dtChar, "a"},
        {"IF({n} < 2 THEN 'a' ELSE 'b')", dtChar, "b", "a"},
        {"IFNULL({n} THEN 'a' ELSE 'b')", dtChar, "a"},
        {"NULLIF(1, 1)", dtInteger, "NULL"},
        {"NULLIF(1, 2)", dtInteger, "1"},
    });
}

// One table of AND, OR and NOT over TRUE, FALSE and NULL in both settings.
TEST(Evaluator, ThreeValuedLogic) {
    // The parentheses keep each comparison together as one operand, also behind NOT.
    const char* t = "(1 = 1)";
    const char* f = "(1 = 2)";
    // The cast gives the NULL a Boolean type so that it can stand as a logical operand.
    const char* u = "CAST(NULL AS BOOLEAN)";
    std::vector<TCase> cases;
    // Owns the built texts; the cases only point into them, so it must outlive the call of
    // CheckCases.
    std::vector<std::string> texts;
    // NOT has a single operand, so its rows leave the left text empty and the built text merely
    // starts with a space.
    struct TRow {
        const char* l;
        const char* op;
        const char* r;
        const char* on;
        const char* off;
    };
    // Under standard behaviour NULL gives way only to the value that settles the operator, FALSE
    // for AND and TRUE for OR. Without it the order of the operands matters: TRUE AND NULL is
    // FALSE, but NULL AND TRUE is TRUE. NOT NULL is then TRUE.
    const std::vector<TRow> rows = {
        {t, "AND", t, "TRUE", "TRUE"},   {t, "AND", f, "FALSE", "FALSE"},
        {t, "AND", u, "NULL", "FALSE"},  {f, "AND", t, "FALSE", "FALSE"},
        {f, "AND", f, "FALSE", "FALSE"}, {f, "AND", u, "FALSE", "FALSE"},
        {u, "AND", t, "NULL", "TRUE"},   {u, "AND", f, "FALSE", "FALSE"},
        {u, "AND", u, "NULL", "FALSE"},  {t, "OR", t, "TRUE", "TRUE"},
        {t, "OR", f, "TRUE", "TRUE"},    {t, "OR", u, "TRUE", "TRUE"},
        {f, "OR", t, "TRUE", "TRUE"},    {f, "OR", f, "FALSE", "FALSE"},
        {f, "OR", u, "NULL", "FALSE"},   {u, "OR", t, "TRUE", "TRUE"},
        {u, "OR", f, "NULL", "FALSE"},   {u, "OR", u, "NULL", "FALSE"},
        {"", "NOT", t, "FALSE", "FALSE"}, {"", "NOT", f, "TRUE", "TRUE"},
        {"", "NOT", u, "NULL", "TRUE"},
    };
    texts.reserve(rows.size());
    for (const TRow& row : rows) texts.push_back(std::string(row.l) + " " + row.op + " " + row.r);
    // The pointers are taken only after all texts are in place. A vector that grows moves its
    // strings, and a pointer taken before that could dangle.
    for (std::size_t i = 0; i < rows.size(); ++i)
        cases.push_back({texts[i].c_str(), dtBoolean, rows[i].on, rows[i].off});
    CheckCases(cases);
}

// Overflow is error 1011 for the node's type, never a wrapped result.
TEST(Evaluator, BadInputRaisesCodedErrors) {
    const std::string range = "error 1011: An error occurred with the value ";
    // The message carries the exact mathematical result: 65536 * 65536 reports 4294967296, where
    // 32 bits would have wrapped to 0. The smallest BigInt is written as -9223372036854775807 - 1
    // because its digits alone exceed the largest one. Negating it or taking ABS overflows, yet
    // MOD -1 must give 0, although the same operation overflows in C++. CEILING and FLOOR fail at
    // 1E10 because their result is an Integer, and REPEAT reports the length it would need, 2 *
    // 2000000000.
    CheckCases({
        {"2147483647 + 1", dtInteger,
         "error 1011: An error occurred with the value 2147483648 (The value is out of the range "
         "of permissible values for the Integer type)"},
        {"-2147483647 - 2", dtInteger,
         "error 1011: An error occurred with the value -2147483649 (The value is out of the range "
         "of permissible values for the Integer type)"},
        {"65536 * 65536", dtInteger,
         "error 1011: An error occurred with the value 4294967296 (The value is out of the range "
         "of permissible values for the Integer type)"},
        {"CAST(9223372036854775807 AS BIGINT) + 1", dtBigInt,
         "error 1011: An error occurred with the value 9223372036854775808 (The value is out of "
         "the range of permissible values for the BigInt type)"},
        {"CAST(-9223372036854775807 AS BIGINT) * 2", dtBigInt,
         "error 1011: An error occurred with the value -18446744073709551614 (The value is out of "
         "the range of permissible values for the BigInt type)"},
        {"CAST(900000000000000 AS DECIMAL(19,4)) * CAST(900000000000000 AS DECIMAL(19,4))",
         dtDecimal,
         "error 1011: An error occurred with the value 810000000000000000000000000000 (The value "
         "is out of the range of permissible values for the Decimal type)"},
        {"CAST(900000000000000 AS DECIMAL(19,4)) / CAST(0.0001 AS DECIMAL(19,4))", dtDecimal,
         "error 1011: An error occurred with the value 9000000000000000000 (The value is out of "
         "the range of permissible values for the Decimal type)"},
        {"-CAST(-9223372036854775807 - 1 AS BIGINT)", dtBigInt,
         "error 1011: An error occurred with the value 9223372036854775808 (The value is out of "
         "the range of permissible values for the BigInt type)"},
        {"ABS(CAST(-9223372036854775807 - 1 AS BIGINT))", dtBigInt,
         "error 1011: An error occurred with the value 9223372036854775808 (The value is out of "
         "the range of permissible values for the BigInt type)"},
        {"CAST(-9223372036854775807 - 1 AS BIGINT) MOD -1", dtBigInt, "0"},
        {"CAST('abc' AS INTEGER)", dtInteger,
         "error 1011: An error occurred with the value abc (A conversion error occurred)"},
        {"CAST(DATE '2001-02-03' AS VARCHAR(20) DATE FORMAT 'yyyy-mm')", dtChar,
         "error 1400: Error in the format string yyyy-mm (Missing year (y), month (m), or day (d) "
         "component)"},
        {"CEILING(1E10)", 0,
         "error 1011: An error occurred with the value 10000000000 (The value is out of the range "
         "of permissible values for the Integer type)"},
        {"FLOOR(-1E10)", 0,
         "error 1011: An error occurred with the value -10000000000 (The value is out of the range "
         "of permissible values for the Integer type)"},
        {"REPEAT('ab' FOR 2000000000)", dtChar,
         "error 1011: An error occurred with the value 4000000000 (The value is out of the range "
         "of permissible values for the VarChar type)"},
    });
    (void)range;
}

}  // namespace
}  // namespace halvo::test
