// Expression typing against the stub catalog: operators by operand types,
// unary operators, constants, predicates and "?" inference, assignment,
// common result types, CAST and data type declarations, Boolean leaves of
// conditions, and the exact comparison of constant texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

TEST(TypingOperatorTest, CharacterAndByteResults) {
    CheckCases({
        {"VC + 'abc'", 1, 0, 13, 0, ""},
        {"FC + FC", 1, 130, 10, 0, ""},
        {"FC + VC", 1, 0, 15, 0, ""},
        {"GU + GU", 1, 140, 76, 0, ""},
        {"'abc' + CL", 3, 150, 3, 0, ""},
        {"CL + VC", 3, 150, 10, 0, ""},
        // Byte + Byte gets no length (a select list makes it 60).
        {"VB + VB", 2, 0, 0, 0, ""},
        {"BO + 1", 0, 0, 0, 0,
         "Expected Char, GUID, VarChar, Byte, GUID, VarByte, CLOB, BLOB, SmallInt, Integer, "
         "BigInt, Float, Decimal, Date, Time, Timestamp, Interval Year, Interval Year To Month, "
         "Interval Month, Interval Day, Interval Day To Hour, Interval Day To Minute, Interval Day "
         "To Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, Interval "
         "Hour To Second, Interval Hour To MSecond, Interval Minute, Interval Minute To Second, "
         "Interval Minute To MSecond, Interval Second, Interval Second To MSecond, or Interval "
         "MSecond expression but instead found \"BO\""},
    });
    // The collation of + is the left operand's.
    const TTyped left = TypeOf("VC COLLATE DE_CI + 'x'");
    ASSERT_EQ(left.error, "");
    EXPECT_EQ(left.collation, 1031 | kCollationCaseInsensitive);
    const TTyped right = TypeOf("'x' + VC COLLATE DE_CI");
    ASSERT_EQ(right.error, "");
    EXPECT_EQ(right.collation, 0);
    EXPECT_EQ(TypeOf("I + 1").collation, 0);
}

TEST(TypingOperatorTest, NullOperands) {
    // Standard: a NULL operand fails every operand set.
    EXPECT_EQ(TypeOf("NULL + 1").error.rfind("Expected Char, GUID, VarChar, Byte", 0), 0u);
    // Otherwise the NULL borrows the other operand's type: the sum is typed
    // from it, and the constant is left without a type afterwards.
    TNonStandardNullExpr expr(Catalog(), TStubTextKind::Expression);
    expr.DefaultTable = "T";
    ASSERT_EQ(expr.PrepareText("NULL + 1"), "");
    EXPECT_EQ(expr.Root()->DataType, 6);
    EXPECT_EQ(expr.Root()->Left()->DataType, 0);
    EXPECT_TRUE(expr.Root()->Left()->IsNullConstant());
    ASSERT_EQ(expr.PrepareText("DA = NULL"), "");
    EXPECT_EQ(expr.Root()->DataType, 4);
    EXPECT_EQ(expr.Root()->Right()->DataType, 0);
    // Two NULLs have nothing to borrow.
    EXPECT_EQ(expr.PrepareText("NULL = NULL").rfind("Expected Char", 0), 0u);
}

TEST(TypingOperatorTest, UnaryOperators) {
    CheckCases({
        {"-D", 9, 0, 0, 2, ""},
        {"-DD", 14, 128, 0, 0, ""},
        {"NOT BO", 4, 0, 0, 0, ""},
        {"-DA", 0, 0, 0, 0,
         "Expected SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Year To "
         "Month, Interval Month, Interval Day, Interval Day To Hour, Interval Day To Minute, "
         "Interval Day To Second, Interval Day To MSecond, Interval Hour, Interval Hour To Minute, "
         "Interval Hour To Second, Interval Hour To MSecond, Interval Minute, Interval Minute To "
         "Second, Interval Minute To MSecond, Interval Second, Interval Second To MSecond, or "
         "Interval MSecond expression but instead found \"DA\""},
        {"NOT I", 0, 0, 0, 0, "Expected Boolean expression but instead found \"I\""},
    });
}

TEST(TypingConstantTest, DateTimeAndIntervalTextsAreChecked) {
    CheckCases({
        {"DATE '2024-02-29'", 10, 0, 0, 0, ""},
        {"DATE '2023-02-29'", 0, 0, 0, 0, "Expected Date expression but instead found DATE '2023-02-29'"},
        {"TIME '25:00'", 0, 0, 0, 0, "Expected Time expression but instead found TIME '25:00'"},
        {"INTERVAL '5' DAY", 14, 128, 0, 0, ""},
    });
    EXPECT_EQ(TypeOf("INTERVAL 'x' DAY").error.rfind("Expected Interval Day, Interval Day To Hour", 0), 0u);
}

// The type attributes of the markers of a query, in text order.
std::vector<std::string> MarkerTypes(const std::string& text, std::string* error = nullptr) {
    TStubCompiledExpr expr(Catalog());
    const std::string message = expr.PrepareText(text);
    if (error != nullptr) *error = message;
    std::vector<std::string> types;
    if (!message.empty()) return types;
    std::vector<const TORXExprToken*> markers;
    std::function<void(const TORXExprToken*)> walk = [&](const TORXExprToken* node) {
        if (node == nullptr) return;
        if (node->Kind == tkDynamicParameterReference) markers.push_back(node);
        walk(node->Left());
        walk(node->Right());
        for (std::int32_t i = 0; i < node->Count(); ++i) walk(node->Item(i));
    };
    walk(expr.Root());
    std::sort(markers.begin(), markers.end(),
              [](const TORXExprToken* a, const TORXExprToken* b) { return a->Position < b->Position; });
    for (const TORXExprToken* marker : markers) {
        const TORXExprToken* d = marker->Binding;
        types.push_back(std::to_string(d->DataType) + "/" + std::to_string(d->SubType) + "/" +
                        std::to_string(d->Length) + (marker->DataType == d->DataType ? "" : " not copied"));
    }
    return types;
}

TEST(TypingParameterTest, InferenceFromOperandsAndPredicates) {
    using V = std::vector<std::string>;
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE I + ? > 3"), V({"6/0/0"}));
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE ? = DD"), V({"14/128/0"}));
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE I IN (?, ?, 3)"), V({"6/0/0", "6/0/0"}));
    std::string error;
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE ? IN (?, 3)", &error), V({"6/0/0", "6/0/0"})) << error;
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE ? BETWEEN D AND ?", &error), V({"9/0/0", "9/0/0"})) << error;
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE VC LIKE ?"), V({"1/0/0"}));
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE ? LIKE 'a%'"), V({"1/0/0"}));
    EXPECT_EQ(MarkerTypes("SELECT I FROM T WHERE NOT ?"), V({"4/0/0"}));

    MarkerTypes("SELECT I FROM T WHERE ? IN (?, ?)", &error);
    EXPECT_EQ(error, "Invalid expression ? found, dynamic parameter type cannot be inferred");
    MarkerTypes("SELECT I FROM T WHERE ? = ?", &error);
    EXPECT_EQ(error, "Invalid expression ? found, dynamic parameter type cannot be inferred");
    MarkerTypes("SELECT I FROM T WHERE ? LIKE ?", &error);
    EXPECT_EQ(error, "Invalid expression ? found, dynamic parameter type cannot be inferred");
    MarkerTypes("SELECT I FROM T WHERE -? > 1", &error);
    EXPECT_EQ(error, "Invalid expression ? found, dynamic parameter type cannot be inferred");
    // MOD gives no type: the marker fails the operand set.
    MarkerTypes("SELECT I FROM T WHERE I MOD ? = 1", &error);
    EXPECT_EQ(error, std::string("Expected ") + kInteger + " but instead found ?");
}

TEST(TypingPredicateTest, LikeContainsAndIn) {
    std::string error;
    MarkerTypes("SELECT I FROM T WHERE VC LIKE 'a!%' ESCAPE '!'", &error);
    EXPECT_EQ(error, "");
    MarkerTypes("SELECT I FROM T WHERE VC LIKE 'a%' ESCAPE ''", &error);
    EXPECT_EQ(error, "");
    MarkerTypes("SELECT I FROM T WHERE VC LIKE 'a%' ESCAPE '!!'", &error);
    EXPECT_EQ(error, "Invalid expression '!!' found, only a single character allowed");
    MarkerTypes("SELECT I FROM T WHERE I LIKE 'a%'", &error);
    EXPECT_EQ(error, "Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found \"I\"");
    MarkerTypes("SELECT I FROM T WHERE TX CONTAINS 'word'", &error);
    EXPECT_EQ(error, "");
    MarkerTypes("SELECT I FROM T WHERE VC CONTAINS 'word'", &error);
    EXPECT_EQ(error, "Invalid expression \"VC\" found, CONTAINS or DOES NOT CONTAIN can only be used "
                     "with a text-indexed column with a matching collation");
    MarkerTypes("SELECT I FROM T WHERE DA IN (DATE '2020-01-01', TS)", &error);
    EXPECT_EQ(error, "Expected Date expression but instead found \"TS\"");
    MarkerTypes("SELECT I FROM T WHERE TS IN (SELECT DA FROM T)", &error);
    EXPECT_EQ(error, "");
    MarkerTypes("SELECT I FROM T WHERE DA IN (SELECT TS FROM T)", &error);
    EXPECT_EQ(error, "Expected Date expression but instead found \"TS\"");
}

}  // namespace
}  // namespace halvo::test
