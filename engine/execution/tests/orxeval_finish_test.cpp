// The evaluator beyond single expressions: which operands a short circuit
// leaves unevaluated, AVG and STDDEV finished from hand-set companion
// values, running sums and their reset, empty texts given through values,
// and date arithmetic checked against independently computed tables.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "date_arith_cases.h"
#include "orxdatetime.h"
#include "eval_test_support.h"
#include "orxexpr_test_support.h"

namespace halvo::test {
namespace {

// Counts how often each node is evaluated: every evaluation prepares the
// node's value first.
class TCountingEvaluator : public TORXExprEvaluator {
public:
    using TORXExprEvaluator::TORXExprEvaluator;
    // Constants are counted under their own text and every other node under its kind and code, as
    // "kind#code". Two constants with the same text therefore share one count, so a case must pick
    // a text that occurs in only one operand.
    void PrepareTokenValue(TORXExprToken* node) override {
        ++Evaluations[node->Kind == tkConstant ? node->Text : std::to_string(node->Kind) + "#" +
                                                                  std::to_string(node->Code)];
        // The inherited call must still run, because it prepares the value that the node's
        // evaluation then fills.
        TORXExprEvaluator::PrepareTokenValue(node);
    }
    // Counts add up over the evaluator's whole life; nothing here clears them.
    std::map<std::string, int> Evaluations;
};

TEST(EvaluatorShortCircuit, SkippedOperandsAreNeverEvaluated) {
    // Each skipped text occurs only in the operand that must not run. In "1 = 2 AND 7 = 8" the
    // left side is already FALSE, so neither 7 nor 8 may be evaluated. In the BETWEEN case the
    // tested value is NULL, which settles the result before the bounds are looked at.
    struct TCase {
        const char* Text;
        const char* Result;
        const char* Skipped;  // a constant's text that must not be evaluated
        const char* Evaluated;
    };
    const TCase cases[] = {
        {"1 = 2 AND 7 = 8", "FALSE", "7", "1"},
        {"1 = 1 OR 7 = 8", "TRUE", "7", "1"},
        {"COALESCE(CAST(NULL AS INTEGER), 1, 5/0)", "1", "5", "1"},
        {"3 IN (3, 7)", "TRUE", "7", "3"},
        {"CASE WHEN 1 = 1 THEN 'a' ELSE 'z' END", "a", "z", "a"},
        {"IF(1 = 1 THEN 'a' ELSE 'z')", "a", "z", "a"},
        {"CAST(NULL AS INTEGER) BETWEEN 7 AND 8", "NULL", "7", "NULL"},
    };
    for (const TCase& c : cases) {
        // A fresh evaluator for each case keeps the counts of an earlier text, such as the many
        // uses of "1", out of this one.
        TCountingEvaluator evaluator(true);
        EXPECT_EQ(EvaluateText(c.Text, evaluator).Text, c.Result) << c.Text;
        EXPECT_EQ(evaluator.Evaluations.count(c.Skipped), 0u) << c.Text;
        // Without this check the previous one would also pass if nothing had been counted at all.
        // The lookup adds a zero for a missing key, so it fails as a plain comparison.
        EXPECT_GT(evaluator.Evaluations[c.Evaluated], 0) << c.Text;
    }
}

// A hand-made aggregate node whose companion values are set directly, as
// the query's accumulation leaves them.
class AggregateFinish : public ::testing::Test {
protected:
    // The scale matters for Decimal results only and stays 0 for the other types.
    TORXExprToken* Node(std::uint8_t code, std::int32_t type, std::int32_t scale = 0) {
        TORXExprToken* node = MakeNode(tkFunctionCall, code);
        node->SetDataType(type);
        node->SetScale(scale);
        return node;
    }
    // Stands in for a column or companion value. The value is prepared here so that a test can set
    // it straight away; if it is left unset, it counts as NULL.
    TORXExprToken* Held(std::int32_t type) {
        TORXExprToken* node = MakeNode(tkColumnReference, 0, "x");
        node->SetDataType(type);
        if (type == dtDecimal) node->SetScale(4);
        evaluator_.PrepareTokenValue(node);
        return node;
    }
    // AVG or STDDEV over companions of the given values.
    std::string Finish(std::uint8_t code, std::int32_t resultType, std::int32_t sumType,
                       const char* sum, const char* squares, std::int64_t count) {
        // The token tree takes the hand-made node, and the items added below hang from it.
        TORXTokenTree node(Node(code, resultType, resultType == dtDecimal ? 4 : 0));
        // The order of the items is fixed: the argument, the sum, for STDDEV the sum of squares,
        // and last the row count. The argument's own value is never set, since the finish works
        // from the companions. An Integer argument is paired with a BigInt sum.
        node->AddItem(Held(sumType == dtBigInt ? dtInteger : sumType));
        TORXExprToken* sumNode = Held(sumType);
        node->AddItem(sumNode);
        // A null pointer leaves the companion NULL, which is how the cases without a sum are made.
        if (sum != nullptr) sumNode->Value->SetAsString(sum);
        // Only STDDEV has a squares companion, so for AVG the count directly follows the sum.
        if (code == fnStdDev) {
            TORXExprToken* squaresNode = Held(dtFloat);
            node->AddItem(squaresNode);
            if (squares != nullptr) squaresNode->Value->SetAsString(squares);
        }
        TORXExprToken* countNode = Held(dtInteger);
        node->AddItem(countNode);
        // The count is always set, even to 0, so that a zero count and a NULL sum can be tested
        // apart.
        countNode->Value->SetAsBigInt(count);
        evaluator_.EvaluateNode(node.get());
        return ResultText(*node->Value);
    }
    TORXExprEvaluator evaluator_{true};
};

TEST_F(AggregateFinish, AverageDividesInTheSumsType) {
    // An Integer average is cut toward zero: 650 / 4 is 162.5 and gives 162, and -650 / 4 gives
    // -162 rather than -163.
    EXPECT_EQ(Finish(fnAvg, dtInteger, dtBigInt, "650", nullptr, 4), "162");
    EXPECT_EQ(Finish(fnAvg, dtInteger, dtBigInt, "-650", nullptr, 4), "-162");
    EXPECT_EQ(Finish(fnAvg, dtInteger, dtBigInt, "3", nullptr, 2), "1");
    // A Decimal average is rounded at its fourth place: 1 / 3 gives 0.3333, but 2 / 3 gives
    // 0.6667.
    EXPECT_EQ(Finish(fnAvg, dtDecimal, dtDecimal, "1.0000", nullptr, 3), "0.3333");
    EXPECT_EQ(Finish(fnAvg, dtDecimal, dtDecimal, "2.0000", nullptr, 3), "0.6667");
    EXPECT_EQ(Finish(fnAvg, dtFloat, dtFloat, "1", nullptr, 4), "0.25");
    // A NULL sum gives NULL whatever the count is.
    EXPECT_EQ(Finish(fnAvg, dtInteger, dtBigInt, nullptr, nullptr, 0), "NULL");
    // A sum that is present with a count of 0 gives 0 and must not divide by zero.
    EXPECT_EQ(Finish(fnAvg, dtInteger, dtBigInt, "0", nullptr, 0), "0");
}

TEST_F(AggregateFinish, StandardDeviationOfTheSample) {
    // The result is the square root of (q - s*s/n) / (n - 1). Here 650 * 650 / 4 is 105625, 142500
    // - 105625 is 36875, a third of that is about 12291.67, and its root is about 110.87.
    EXPECT_EQ(Finish(fnStdDev, dtFloat, dtBigInt, "650", "142500", 4), "110.867789130417");
    // With a single row n - 1 is 0, so the division must be avoided; the result is 0 and not NULL.
    EXPECT_EQ(Finish(fnStdDev, dtFloat, dtBigInt, "7", "49", 1), "0");
    // If either companion is NULL, the result is NULL.
    EXPECT_EQ(Finish(fnStdDev, dtFloat, dtBigInt, nullptr, "49", 1), "NULL");
    EXPECT_EQ(Finish(fnStdDev, dtFloat, dtBigInt, "7", nullptr, 1), "NULL");
    // Three rows of 0.1: q - s*s/n is -3.5e-18 in floating point.
    EXPECT_EQ(Finish(fnStdDev, dtFloat, dtFloat, "0.30000000000000004", "0.030000000000000006", 3), "0");
}

TEST_F(AggregateFinish, RunningSumAddsEveryRowAndStartsAgainWhenCleared) {
    // One node serves every row because the running sum lives in the node's own value between
    // evaluations.
    TORXTokenTree node(Node(fnRunSum, dtBigInt));
    TORXExprToken* argument = Held(dtInteger);
    node->AddItem(argument);
    // Feeds one row: it sets the argument, evaluates the same node again and returns the sum so
    // far. A null pointer stands for a NULL row.
    const auto row = [&](const char* value) {
        if (value == nullptr) argument->Value->SetNull(true);
        else argument->Value->SetAsString(value);
        evaluator_.EvaluateNode(node.get());
        return ResultText(*node->Value);
    };
    EXPECT_EQ(row("1"), "1");
    // A NULL row adds nothing and keeps the sum at 1 instead of turning it into NULL.
    EXPECT_EQ(row(nullptr), "1");
    EXPECT_EQ(row("2"), "3");
    EXPECT_EQ(row("3"), "6");
    // Clearing sets the stored sum to NULL, so the next row starts afresh and gives 4, not 6 + 4.
    evaluator_.ClearRunningValues(node.get());
    EXPECT_EQ(ResultText(*node->Value), "NULL");
    EXPECT_EQ(row("4"), "4");
    // The sum's type bounds it: overflow is error 1011, never a wrap.
    EXPECT_EQ(row("2147483647"), "2147483651");
    // Writing the stored sum directly brings it to the BigInt limit in one step; the next row,
    // adding 1, must throw.
    node->Value->SetAsBigInt(INT64_MAX);
    EXPECT_THROW(row("1"), EORXException);
}

// QUOTEDSTR's quote and TRIM's character come from the first character of a
// text; an empty text (only a parameter can give one) counts as absent.
TEST(EvaluatorEmptyTexts, EmptyQuoteAndTrimTextsTakeTheDefaults) {
    TORXExprEvaluator evaluator(true);
    // The two texts are passed in the order of the function's items, which differs: QUOTEDSTR
    // takes the text and then the quote, the TRIM family takes the character and then the text.
    const auto call = [&](std::uint8_t code, const char* first, const char* second) {
        TORXTokenTree node(MakeNode(tkFunctionCall, code));
        node->SetDataType(dtChar);
        for (const char* text : {first, second}) {
            TORXExprToken* item = MakeNode(tkColumnReference, 0, "p");
            item->SetDataType(dtChar);
            evaluator.PrepareTokenValue(item);
            item->Value->SetAsString(text);
            node->AddItem(item);
        }
        evaluator.EvaluateNode(node.get());
        return ResultText(*node->Value);
    };
    // An empty quote text falls back to the single quote, and the quote inside the text is
    // doubled.
    EXPECT_EQ(call(fnQuotedStr, "it's", ""), "'it''s'");
    // Only the first character of the quote text is used, so the x after the double quote has no
    // effect.
    EXPECT_EQ(call(fnQuotedStr, "a\"b", "\"x"), "\"a\"\"b\"");
    // An empty trim text falls back to the space.
    EXPECT_EQ(call(fnAllTrim, "", "  x  "), "x");
    EXPECT_EQ(call(fnLTrim, "", "  x  "), "x  ");
    EXPECT_EQ(call(fnRTrim, "-", "--x--"), "--x");
}

std::string DateShift(const char* date, int count, const char* unit) {
    // A negative count is written as a subtraction of its absolute value, so -3 with MONTH becomes
    // - INTERVAL '3' MONTH.
    const std::string text = "DATE '" + std::string(date) + (count < 0 ? "' - " : "' + ") +
                             "INTERVAL '" + std::to_string(count < 0 ? -count : count) + "' " + unit;
    return EvaluateText(text, true).Text;
}

TEST(EvaluatorDates, MonthAndYearShiftsMatchTheReference) {
    for (const TDateShift& c : kMonthShifts)
        EXPECT_EQ(DateShift(c.Date, c.Count, "MONTH"), c.Result) << c.Date << " " << c.Count;
    for (const TDateShift& c : kYearShifts)
        EXPECT_EQ(DateShift(c.Date, c.Count, "YEAR"), c.Result) << c.Date << " " << c.Count;
}

TEST(EvaluatorDates, DayShiftsAndDifferencesMatchTheReference) {
    for (const TDateShift& c : kDayShifts)
        EXPECT_EQ(DateShift(c.Date, c.Count, "DAY"), c.Result)
            << c.Date << " " << c.Count;
    for (const TDateDifference& c : kDayDifferences) {
        // The DAY qualifier after the parentheses makes the difference a plain number of days.
        const std::string text = "(DATE '" + std::string(c.Later) + "' - DATE '" + c.Earlier + "') DAY";
        EXPECT_EQ(EvaluateText(text, true).Text, std::to_string(c.Days)) << text;
    }
}

TEST(EvaluatorDates, WeekdayDayOfYearAndIsoWeekMatchTheReference) {
    for (const TWeekFacts& c : kWeekFacts) {
        // The closing parenthesis belongs to the EXTRACT( that each of the texts below opens.
        const std::string date = "DATE '" + std::string(c.Date) + "')";
        EXPECT_EQ(EvaluateText("EXTRACT(DAYOFWEEK FROM " + date, true).Text, std::to_string(c.Weekday)) << c.Date;
        EXPECT_EQ(EvaluateText("EXTRACT(DAYOFYEAR FROM " + date, true).Text, std::to_string(c.DayOfYear)) << c.Date;
        EXPECT_EQ(EvaluateText("EXTRACT(WEEK FROM " + date, true).Text, std::to_string(c.IsoWeek)) << c.Date;
    }
}

}  // namespace
}  // namespace halvo::test

namespace halvo::test {
namespace {

// RAND draws from the evaluator's own generator; a seeded evaluator repeats.
TEST(EvaluatorRandom, SeededGeneratorsRepeatAndStayInRange) {
    TORXExprEvaluator first(true);
    TORXExprEvaluator second(true);
    first.SeedRandom(31);
    second.SeedRandom(31);
    for (int i = 0; i < 50; ++i) {
        // The text is kept because evaluating again would draw the next number. Both evaluators
        // must make the same draws in the same order, RAND(10) and then RAND, or their sequences
        // drift apart.
        const std::string whole = EvaluateText("RAND(10)", first).Text;
        EXPECT_EQ(EvaluateText("RAND(10)", second).Text, whole);
        const int n = std::stoi(whole);
        // The argument is an exclusive upper bound: RAND(10) gives 0 to 9.
        EXPECT_TRUE(n >= 0 && n <= 9) << whole;
        const double fraction = std::stod(EvaluateText("RAND", first).Text);
        EXPECT_EQ(std::stod(EvaluateText("RAND", second).Text), fraction);
        EXPECT_TRUE(fraction >= 0 && fraction < 1) << fraction;
    }
}

// The current date and time come from the wall clock, local or UTC.
TEST(EvaluatorClock, CurrentDateAndTimeReadTheWallClock) {
    // The two readings lie on different dates and at different times, so a mix-up of local time
    // and UTC shows in every result below.
    SetWallClock([](bool utc) {
        return utc ? TORXTimestampFields{2024, 3, 9, 23, 30, 0, 0}
                   : TORXTimestampFields{2024, 3, 10, 0, 30, 15, 250};
    });
    EXPECT_EQ(EvaluateText("CURRENT_DATE", true).Text, "2024-03-10");
    EXPECT_EQ(EvaluateText("CURRENT_DATE(UTC)", true).Text, "2024-03-09");
    // Comparing with an evaluated literal keeps the check independent of how a time is written as
    // text.
    EXPECT_EQ(EvaluateText("CURRENT_TIME", true).Text, EvaluateText("TIME '00:30:15.250'", true).Text);
    EXPECT_EQ(EvaluateText("CURRENT_TIMESTAMP(UTC)", true).Text,
              EvaluateText("TIMESTAMP '2024-03-09 23:30'", true).Text);
    // A GUID is meant to be unique, so only the length of its text can be compared.
    EXPECT_EQ(EvaluateText("LENGTH(CURRENT_GUID)", true).Text, "38");
    // Takes the fixed clock out again so that later tests do not read its dates.
    SetWallClock({});
}

}  // namespace
}  // namespace halvo::test
