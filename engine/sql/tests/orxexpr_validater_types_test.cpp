// Expression typing against the stub catalog: operators by operand types,
// unary operators, constants, predicates and "?" inference, assignment,
// common result types, CAST and data type declarations, Boolean leaves of
// conditions, and the exact comparison of constant texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orxexpr_test_support.h"
#include "orxexpr_validater.h"
#include "orxexpr_validater_typing.h"
#include "stub_catalog.h"

namespace halvo::test {
namespace {

// One column of every type the operators care about.
const TStubCatalog& Catalog() {
    static const TStubCatalog catalog = [] {
        TStubCatalog c;
        c.Tables = {{"T",
                     {{"VC", 1, 0, 10},   {"FC", 1, 130, 5},  {"GU", 1, 140, 38},
                      {"VB", 2, 0, 8},    {"CL", 3, 150},     {"BL", 3, 0},
                      {"BO", 4},          {"SI", 5},          {"I", 6},
                      {"BI", 7},          {"F", 8},           {"D", 9, 0, 0, 2},
                      {"D4", 9, 0, 0, 4}, {"DA", 10},         {"TI", 11},
                      {"TS", 12},         {"YM", 13, 2},      {"YY", 13, 4},
                      {"YYM", 13, 6},     {"DD", 14, 128},    {"DH", 14, 64},
                      {"DMI", 14, 32},    {"DHM", 14, 96},    {"DDH", 14, 192},
                      {"TX", 1, 0, 20, 0, true}}}};
        c.Collations = {{"DE", 1031}};
        return c;
    }();
    return catalog;
}

// The type attributes of a checked expression, or the error.
struct TTyped {
    std::string error;
    std::int32_t type = 0;
    std::int32_t subType = 0;
    std::int32_t length = 0;
    std::int32_t scale = 0;
    std::int32_t collation = 0;
};

// A validater without the standard NULL behaviour, in the stub's place.
class TNonStandardNullExpr : public TStubCompiledExpr {
public:
    using TStubCompiledExpr::TStubCompiledExpr;
    void Validate() override {
        validater.SetSource(this);
        validater.Validate();
    }
    TORXExprValidater validater{false};
};

TTyped TypeOf(const std::string& text, bool standardNull = true) {
    std::unique_ptr<TStubCompiledExpr> expr =
        standardNull ? std::make_unique<TStubCompiledExpr>(Catalog(), TStubTextKind::Expression)
                     : std::make_unique<TNonStandardNullExpr>(Catalog(), TStubTextKind::Expression);
    expr->DefaultTable = "T";
    expr->ParseFlags = pfCatalogExpression | pfRowValues;
    TTyped typed;
    typed.error = expr->PrepareText(text);
    if (!typed.error.empty()) return typed;
    const TORXExprToken* root = expr->Root();
    typed.type = root->DataType;
    typed.subType = root->SubType;
    typed.length = root->Length;
    typed.scale = root->Scale;
    typed.collation = root->Collation;
    return typed;
}

struct TTypeCase {
    const char* text;
    std::int32_t type;  // 0: refused, with error
    std::int32_t subType;
    std::int32_t length;
    std::int32_t scale;
    const char* error;
};

void CheckCases(std::initializer_list<TTypeCase> cases) {
    for (const TTypeCase& c : cases) {
        const TTyped typed = TypeOf(c.text);
        if (c.type == 0) {
            EXPECT_EQ(typed.error, c.error) << c.text;
            continue;
        }
        ASSERT_EQ(typed.error, "") << c.text;
        EXPECT_EQ(typed.type, c.type) << c.text;
        EXPECT_EQ(typed.subType, c.subType) << c.text;
        EXPECT_EQ(typed.length, c.length) << c.text;
        EXPECT_EQ(typed.scale, c.scale) << c.text;
    }
}

constexpr const char* kNumeric = "SmallInt, Integer, BigInt, Float, or Decimal expression";
constexpr const char* kInteger = "SmallInt, Integer, or BigInt expression";

TEST(TypingOperatorTest, ArithmeticByOperandTypes) {
    CheckCases({
        {"SI + SI", 6, 0, 0, 0, ""},
        {"SI + BI", 7, 0, 0, 0, ""},
        {"I + F", 8, 0, 0, 0, ""},
        {"I + D", 9, 0, 0, 2, ""},
        {"D + D4", 9, 0, 0, 4, ""},
        {"D - F", 8, 0, 0, 0, ""},
        {"I / I", 8, 0, 0, 0, ""},
        {"I / D", 9, 0, 0, 2, ""},
        {"D / SI", 9, 0, 0, 2, ""},
        {"D / F", 8, 0, 0, 0, ""},
        {"SI MOD I", 6, 0, 0, 0, ""},
        {"I MOD BI", 7, 0, 0, 0, ""},
        {"I * F", 8, 0, 0, 0, ""},
        {"I MOD F", 0, 0, 0, 0, "Expected SmallInt, Integer, or BigInt expression but instead found \"F\""},
        {"F / VC", 0, 0, 0, 0, "Expected SmallInt, Integer, BigInt, Float, or Decimal expression but instead found \"VC\""},
        {"BO AND BO", 4, 0, 0, 0, ""},
        {"I AND BO", 0, 0, 0, 0, "Expected Boolean expression but instead found \"I\""},
    });
}

TEST(TypingOperatorTest, DatesTimesAndIntervals) {
    CheckCases({
        {"DA - DA", 14, 128, 0, 0, ""},
        {"TS - DA", 14, 248, 0, 0, ""},
        {"TS - TS", 14, 248, 0, 0, ""},
        {"TI - TI", 14, 120, 0, 0, ""},
        {"DA + DD", 10, 0, 0, 0, ""},
        {"DA + DH", 12, 0, 0, 0, ""},
        {"DA + YM", 10, 0, 0, 0, ""},
        {"DA - YY", 10, 0, 0, 0, ""},
        {"DA - DD", 10, 0, 0, 0, ""},
        {"TI + DHM", 11, 0, 0, 0, ""},
        {"TS - DHM", 12, 0, 0, 0, ""},
        {"YM + DA", 10, 0, 0, 0, ""},
        {"YM + TI", 12, 0, 0, 0, ""},
        {"DD + DA", 10, 0, 0, 0, ""},
        {"DH + DA", 12, 0, 0, 0, ""},
        {"DD + DHM", 14, 224, 0, 0, ""},
        {"YM + YY", 13, 6, 0, 0, ""},
        {"I + DMI", 14, 32, 0, 0, ""},
        {"2 * YY", 13, 4, 0, 0, ""},
        {"DH * 2", 14, 64, 0, 0, ""},
        {"DH / 2", 14, 64, 0, 0, ""},
        {"YY MOD 5", 13, 4, 0, 0, ""},
        // Day and Minute joined: the run between them (Day To Minute).
        {"DD + DMI", 14, 224, 0, 0, ""},
        {"DA - DH", 0, 0, 0, 0,
         "Expected Date, Interval Year, Interval Year To Month, Interval Month, or Interval Day "
         "expression but instead found \"DH\""},
        {"TI + DD", 0, 0, 0, 0,
         "Expected Interval Hour, Interval Hour To Minute, Interval Hour To Second, Interval Hour "
         "To MSecond, Interval Minute, Interval Minute To Second, Interval Minute To MSecond, "
         "Interval Second, Interval Second To MSecond, or Interval MSecond expression but instead "
         "found \"DD\""},
        {"YYM * 2", 0, 0, 0, 0,
         "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
         "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond "
         "expression but instead found \"YYM\""},
    });
}

TEST(TypingOperatorTest, IntervalTimesIntervalIsRefused) {
    // Both operands pass their sets but no result type exists: refused at
    // validation instead of leaving a node without a type.
    CheckCases({
        {"YM * YM", 0, 0, 0, 0, "Expected SmallInt, Integer, or BigInt expression but instead found \"YM\""},
        {"DH / DH", 0, 0, 0, 0, "Expected SmallInt, Integer, or BigInt expression but instead found \"DH\""},
        {"DMI MOD DMI", 0, 0, 0, 0, "Expected SmallInt, Integer, or BigInt expression but instead found \"DMI\""},
    });
}

TEST(TypingOperatorTest, Comparisons) {
    CheckCases({
        {"TS = DA", 4, 0, 0, 0, ""},
        {"DA < TS", 4, 0, 0, 0, ""},
        {"DA = TS", 0, 0, 0, 0, "Expected Date expression but instead found \"TS\""},
        {"BO = 1", 4, 0, 0, 0, ""},
        {"I = BO", 4, 0, 0, 0, ""},
        {"I = DH", 4, 0, 0, 0, ""},
        {"DH = DHM", 0, 0, 0, 0, "Expected SmallInt, Integer, BigInt, or Interval Hour expression but instead found \"DHM\""},
        {"VC = CL", 4, 0, 0, 0, ""},
        // The accepted set is Char or CLOB; by subtype it cannot tell a BLOB
        // from a VarChar, so its text names both.
        {"VC = VB", 0, 0, 0, 0, "Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found \"VB\""},
        {"(I, VC) = (1, 'a')", 4, 0, 0, 0, ""},
        {"(I, VC) = (1, 2)", 0, 0, 0, 0, "Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found 2"},
        {"(I, VC) = (1, 'a', 3)", 0, 0, 0, 0, "Invalid expression (1, 'a', 3) found, invalid number of row value members specified"},
        {"(I, VC) = 1", 0, 0, 0, 0, "Expected row value but instead found 1"},
    });
    // Orderings refuse a Boolean left operand.
    EXPECT_EQ(TypeOf("BO < BO").error.rfind("Expected Char, GUID, VarChar, Byte, GUID, VarByte, CLOB, BLOB, SmallInt", 0), 0u);
}

}  // namespace
}  // namespace halvo::test
