// Expression typing against the stub catalog: operators by operand types,
// unary operators, constants, predicates and "?" inference, assignment,
// common result types, CAST and data type declarations, Boolean leaves of
// conditions, and the exact comparison of constant texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orxexpr_test_support.h"
#include "orxexpr_validater.h"
#include "orxexpr_validater_typing.h"
#include "stub_catalog.h"

namespace halvo::test {
namespace {

// One column of every type the operators care about.
const TStubCatalog& Catalog() {
    // The catalog is built once, on the first call, and stays constant until the program ends, so
    // the tests can share it without affecting each other and a reference to it stays valid for as
    // long as an expression needs it.
    static const TStubCatalog catalog = [] {
        TStubCatalog c;
        // Each column gives its name, type and subtype, then a length and a scale where it has
        // them; a last true marks the column that CONTAINS accepts. The subtypes of type 14 are
        // bits for the units an interval covers: 128 is day, 64 hour, 32 minute, so DHM is 64 + 32
        // = 96 and DDH is 128 + 64 = 192. Expected lengths and scales further down are computed
        // from these numbers, so changing a column here changes those results.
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
    // Empty when the text was accepted. After a refusal the attributes below keep their zeros, so
    // a type of 0 must be read together with this message.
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
    // The source is set before every run, since one object may prepare several texts in turn, as
    // the NULL operand test does.
    void Validate() override {
        validater.SetSource(this);
        validater.Validate();
    }
    // The false argument is what turns the standard NULL behaviour off.
    TORXExprValidater validater{false};
};

// Prepares the text as a free-standing expression over table T and copies the root's attributes
// into a plain struct. Copying matters because the expression object is destroyed on return, so no
// token pointer may leave this function.
TTyped TypeOf(const std::string& text, bool standardNull = true) {
    std::unique_ptr<TStubCompiledExpr> expr =
        standardNull ? std::make_unique<TStubCompiledExpr>(Catalog(), TStubTextKind::Expression)
                     : std::make_unique<TNonStandardNullExpr>(Catalog(), TStubTextKind::Expression);
    // The default table and the flags must be in place before PrepareText. An expression has no
    // FROM clause, so a bare name such as VC depends on the default table, and row values such as
    // (I, VC) depend on the flag.
    expr->DefaultTable = "T";
    expr->ParseFlags = pfCatalogExpression | pfRowValues;
    TTyped typed;
    typed.error = expr->PrepareText(text);
    // A refused text returns here, before the root is touched, so the tree is read only after a
    // successful prepare.
    if (!typed.error.empty()) return typed;
    const TORXExprToken* root = expr->Root();
    typed.type = root->DataType;
    typed.subType = root->SubType;
    typed.length = root->Length;
    typed.scale = root->Scale;
    typed.collation = root->Collation;
    return typed;
}

// One row of an expectation table. A row with a type compares type, subtype, length and scale; a
// row with type 0 compares only the message, and its other numbers are ignored. Collation has no
// column here, so tests that care about it call TypeOf themselves.
struct TTypeCase {
    const char* text;
    std::int32_t type;  // 0: refused, with error
    std::int32_t subType;
    std::int32_t length;
    std::int32_t scale;
    const char* error;
};

// Runs each row through TypeOf in order, with the standard NULL behaviour. The text of the row is
// added to every failure, since all rows share the same few source lines.
void CheckCases(std::initializer_list<TTypeCase> cases) {
    for (const TTypeCase& c : cases) {
        const TTyped typed = TypeOf(c.text);
        if (c.type == 0) {
            EXPECT_EQ(typed.error, c.error) << c.text;
            continue;
        }
        // A row that is refused unexpectedly ends this table, because ASSERT returns from
        // CheckCases. The calling test still goes on with its next statement.
        ASSERT_EQ(typed.error, "") << c.text;
        EXPECT_EQ(typed.type, c.type) << c.text;
        EXPECT_EQ(typed.subType, c.subType) << c.text;
        EXPECT_EQ(typed.length, c.length) << c.text;
        EXPECT_EQ(typed.scale, c.scale) << c.text;
    }
}

constexpr const char* kNumeric = "SmallInt, Integer, BigInt, Float, or Decimal expression";
// This is the wording of the integer operand set inside a message, without "Expected" in front and
// the found text behind, so that tests can put the full message together around it.
constexpr const char* kInteger = "SmallInt, Integer, or BigInt expression";

// Every valid (type, subtype) pair of the engine.
std::vector<std::pair<std::int32_t, std::int32_t>> AllTypes() {
    // The list holds 35 pairs: six character and byte ones, two large object ones, nine types
    // without a subtype, three year-month intervals and fifteen day-time intervals. A new type or
    // subtype must be added here, or the table test will pass without having looked at it.
    std::vector<std::pair<std::int32_t, std::int32_t>> types;
    for (std::int32_t t : {1, 2})
        for (std::int32_t s : {0, 130, 140}) types.emplace_back(t, s);
    types.emplace_back(3, 0);
    types.emplace_back(3, 150);
    for (std::int32_t t = 4; t <= 12; ++t) types.emplace_back(t, 0);
    for (std::int32_t s : {2, 4, 6}) types.emplace_back(13, s);
    // These are the unbroken runs of the five unit bits 128, 64, 32, 16 and 8. For example 224 =
    // 128 + 64 + 32 is Day To Minute, while 160 = 128 + 32 is missing because it would skip the
    // hour.
    for (std::int32_t s : {128, 192, 224, 240, 248, 64, 96, 112, 120, 32, 48, 56, 16, 24, 8})
        types.emplace_back(14, s);
    return types;
}

// Walks the typing tables directly, without parsing a text. For each operator it takes the left
// types the table accepts, asks which right types go with each of them, and requires a result type
// for each such pair, so that a change to the operand sets that is not matched in the result table
// shows up here.
TEST(TypingTableTest, EveryAcceptedPairHasAResultButIntervalByInterval) {
    using namespace typing;
    for (std::int32_t op : {opAdd, opSubtract, opMultiply, opDivide, opMod, opAnd, opOr, opEqual,
                            opNotEqual, opLess, opLessOrEqual, opGreater, opGreaterOrEqual}) {
        const TTypeSet left = LeftOperandSet(op, 0, 0);
        for (const auto& [lt, ls] : AllTypes()) {
            // Pairs the sets refuse are skipped, not counted as failures, since OperatorResult is
            // only expected to answer for operands that have passed both sets.
            if (!left.Accepts(lt, ls)) continue;
            // The right set depends on the left type and subtype, so it has to be asked for again
            // for each left pair.
            const TTypeSet right = RightOperandSet(op, lt, ls, 0, 0);
            for (const auto& [rt, rs] : AllTypes()) {
                if (!right.Accepts(rt, rs)) continue;
                const TResultType result = OperatorResult(op, lt, ls, rt, rs, 0, 0);
                // These are the only accepted pairs that may lack a result: two intervals under
                // multiply, divide or MOD. IntervalTimesIntervalIsRefused shows what the validater
                // does with them.
                const bool intervals = IsIntervalType(lt) && IsIntervalType(rt) &&
                                       (op == opMultiply || op == opDivide || op == opMod);
                const std::string what = std::to_string(op) + ": " + std::to_string(lt) + "/" +
                                         std::to_string(ls) + ", " + std::to_string(rt) + "/" +
                                         std::to_string(rs);
                // The comparison works in both directions: a missing result outside the exception
                // fails, and so does a result that appears inside it.
                EXPECT_EQ(result.type == dtNone, intervals) << what;
                if (IsIntervalType(result.type)) {
                    // Joining the units of two intervals must again give one of the valid unit
                    // runs, never a set with a gap.
                    EXPECT_TRUE(IsValidQualifier(result.type, result.subType)) << what;
                }
            }
        }
    }
    // The tables are not symmetric.
    EXPECT_FALSE(RightOperandSet(opEqual, dtDate, 0, 0, 0).Accepts(dtTimestamp, 0));
    // Timestamp = Date is accepted although Date = Timestamp is not, and Date < Timestamp is
    // accepted again, so neither the operand order nor the operator can be swapped when a table
    // entry is edited. The Comparisons test repeats these three cases as texts.
    EXPECT_TRUE(RightOperandSet(opEqual, dtTimestamp, 0, 0, 0).Accepts(dtDate, 0));
    EXPECT_TRUE(RightOperandSet(opLess, dtDate, 0, 0, 0).Accepts(dtTimestamp, 0));
}

// Two SmallInts add up to an Integer, and dividing two Integers gives a Float. Decimal wins over
// the integer types and keeps the larger scale, so scales 2 and 4 give 4, but Float wins over
// Decimal and drops the scale. MOD accepts only the integer types.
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

// A difference takes its units from its operands: dates give days (128), times give hour to
// millisecond (64 + 32 + 16 + 8 = 120), and a timestamp on the left gives the full run, 248.
// Adding days to a Date keeps a Date, while adding hours turns it into a Timestamp. A qualifier
// after a parenthesised difference replaces the default units and also narrows the operands, so
// DAY refuses two Times.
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
        {"(TS - DA) DAY TO SECOND", 14, 240, 0, 0, ""},
        {"(TS - TI) HOUR TO MINUTE", 14, 96, 0, 0, ""},
        {"(DA - DA) YEAR TO MONTH", 13, 6, 0, 0, ""},
        {"(TI - TI) DAY", 0, 0, 0, 0, "Expected Date or Timestamp expression but instead found \"TI\""},
        {"(DA - TS) DAY", 0, 0, 0, 0, "Expected Date expression but instead found \"TS\""},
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

// Each operand fits the set on its own, so the refusal comes from the missing result type. The
// message then lists just the integer types, although the right set itself was wider.
TEST(TypingOperatorTest, IntervalTimesIntervalIsRefused) {
    // Both operands pass their sets but no result type exists: refused at
    // validation instead of leaving a node without a type.
    CheckCases({
        {"YM * YM", 0, 0, 0, 0, "Expected SmallInt, Integer, or BigInt expression but instead found \"YM\""},
        {"DH / DH", 0, 0, 0, 0, "Expected SmallInt, Integer, or BigInt expression but instead found \"DH\""},
        {"DMI MOD DMI", 0, 0, 0, 0, "Expected SmallInt, Integer, or BigInt expression but instead found \"DMI\""},
    });
}

// An accepted comparison is Boolean whatever its operands are. Integers compare with a single-unit
// interval such as DH, but DH does not compare with the two-unit DHM. Row values are checked for
// their member count and then member by member: in (I, VC) = (1, 2) the first pair passes and the
// message quotes the 2 that meets VC.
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

// Lengths add up: VC has 10 and 'abc' has 3, which gives 13, and two GUIDs of 38 give 76. Two
// fixed Chars stay fixed (subtype 130), but mixing in a VarChar makes the result a VarChar. CL has
// no length of its own, so 'abc' + CL ends up with 3.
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
    // COLLATE belongs to VC alone here, not to the whole sum. The left operand is the plain
    // literal without a collation, so the result has none either.
    EXPECT_EQ(right.collation, 0);
    EXPECT_EQ(TypeOf("I + 1").collation, 0);
}

// Covers both settings of NULL handling. The second half prepares several texts with one object,
// so Root() has to be fetched again after each prepare to see the current tree.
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
    // A refused NULL is quoted as written, not with the type it borrowed.
    EXPECT_EQ(expr.PrepareText("YM * NULL"), std::string("Expected ") + kInteger + " but instead found NULL");
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // NULL borrows Date from DA, and Date + Date is not accepted, which is why the message asks
    // for an interval.
    EXPECT_EQ(expr.PrepareText("DA + NULL").rfind("Expected Interval Year, ", 0), 0u);
    EXPECT_TRUE(expr.PrepareText("DA + NULL").ends_with(" but instead found NULL"));
    EXPECT_TRUE(expr.PrepareText("TI + NULL").ends_with(" but instead found NULL"));
    EXPECT_EQ(expr.PrepareText("NULL + DA").rfind("Expected Interval Year, ", 0), 0u);
    // Here the NULL on the left borrows Date first, and the right set for a Date holds only
    // intervals. That makes DA the refused operand, so it is DA that gets quoted.
    EXPECT_TRUE(expr.PrepareText("NULL + DA").ends_with(" but instead found \"DA\""));
}

// Minus keeps the type, subtype and scale of its operand, so -D still has scale 2 and -DD is still
// a day interval. NOT takes a Boolean only, with no conversion from Integer.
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

// A typed constant is checked by value, not just by form: 2024 is a leap year and has a 29
// February, 2023 does not. The message quotes the constant together with its keyword.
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
    // Without a text kind the object takes a whole statement, so the markers are tested inside
    // full queries.
    TStubCompiledExpr expr(Catalog());
    const std::string message = expr.PrepareText(text);
    // The message is stored on success too, as an empty string, so a test can reuse one variable
    // without an old error staying in it.
    if (error != nullptr) *error = message;
    std::vector<std::string> types;
    // A refused text yields an empty list, so a test that expects markers fails on the comparison
    // even if it does not look at the message.
    if (!message.empty()) return types;
    std::vector<const TORXExprToken*> markers;
    // The lambda calls itself, which it can do only through a named std::function captured by
    // reference. It follows the left and right links as well as the items, since markers can sit
    // in operands and in lists.
    std::function<void(const TORXExprToken*)> walk = [&](const TORXExprToken* node) {
        if (node == nullptr) return;
        if (node->Kind == tkDynamicParameterReference) markers.push_back(node);
        walk(node->Left());
        walk(node->Right());
        for (std::int32_t i = 0; i < node->Count(); ++i) walk(node->Item(i));
    };
    walk(expr.Root());
    // The order of the walk depends on the shape of the tree, so the markers are sorted by their
    // position in the text to make the expected lists follow the query as written.
    std::sort(markers.begin(), markers.end(),
              [](const TORXExprToken* a, const TORXExprToken* b) { return a->Position < b->Position; });
    for (const TORXExprToken* marker : markers) {
        // The inferred type is read from the token the marker is bound to. A suffix is added if
        // the marker's own type differs, so a type that reached the binding but not the marker
        // breaks the comparison.
        const TORXExprToken* d = marker->Binding;
        types.push_back(std::to_string(d->DataType) + "/" + std::to_string(d->SubType) + "/" +
                        std::to_string(d->Length) + (marker->DataType == d->DataType ? "" : " not copied"));
    }
    return types;
}

// A marker takes its type from an operand beside it. In ? IN (?, 3) the constant 3 is the only
// source, and both markers become Integer from it. LIKE gives a character type with length 0, even
// though VC has length 10.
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
    // The minus stands between the marker and the constant 1, and the type of 1 is not passed down
    // through it, so this fails although ? > 1 would have a typed operand beside the marker.
    MarkerTypes("SELECT I FROM T WHERE -? > 1", &error);
    EXPECT_EQ(error, "Invalid expression ? found, dynamic parameter type cannot be inferred");
    // MOD gives no type: the marker fails the operand set.
    MarkerTypes("SELECT I FROM T WHERE I MOD ? = 1", &error);
    EXPECT_EQ(error, std::string("Expected ") + kInteger + " but instead found ?");
}

// An empty ESCAPE text is accepted, and two characters are refused. IN follows the rules of =,
// with the left operand deciding: a Timestamp accepts Dates, but a Date refuses a Timestamp,
// whether it comes from a list or from a subquery's column.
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

// The root of an expression that must be assignable to (type, subtype).
std::string CheckExpected(const std::string& text, std::int32_t type, std::int32_t subType) {
    TStubCompiledExpr expr(Catalog(), TStubTextKind::Expression);
    expr.DefaultTable = "T";
    // The target must be set before PrepareText, because the check is part of preparing. The
    // result is the message, or an empty string if the expression can be assigned.
    expr.ExpectedType = type;
    expr.ExpectedSubType = subType;
    return expr.PrepareText(text);
}

// In each row the type and subtype describe the target, not the expression. An interval fits if
// the target covers its units: DH (64) fits 112 = 64 + 32 + 16, but DD (128) does not. An Integer
// is exchanged only with single-unit intervals, so DHM is refused for type 6. The last two rows, a
// day-time target without units and an unknown type code, accept even a Boolean.
TEST(TypingAssignmentTest, TargetsSelectTheAcceptedValues) {
    struct Case {
        const char* text;
        std::int32_t type;
        std::int32_t subType;
        bool accepted;
    };
    static constexpr Case kCases[] = {
        {"DA", 12, 0, true},   {"TS", 10, 0, false},  {"CL", 1, 0, true},    {"VB", 1, 0, false},
        {"VC", 3, 150, true},  {"I", 3, 150, false},  {"NULL", 3, 0, true},  {"I", 4, 0, true},
        {"F", 6, 0, true},     {"DH", 6, 0, true},    {"DHM", 6, 0, false},  {"BO", 8, 0, false},
        {"I", 13, 2, true},    {"YY", 13, 2, false},  {"YM", 13, 6, true},   {"I", 13, 6, false},
        {"I", 14, 64, true},   {"DMI", 14, 64, false}, {"DH", 14, 112, true}, {"DD", 14, 112, false},
        {"DD", 14, 248, true}, {"BO", 14, 0, true},   {"BO", 99, 0, true},
    };
    for (const Case& c : kCases) {
        const std::string error = CheckExpected(c.text, c.type, c.subType);
        EXPECT_EQ(error.empty(), c.accepted) << c.text << " -> " << c.type << "/" << c.subType << ": " << error;
    }
    // NULL is part of the quoted set because a NULL constant can be assigned to a target, as the
    // NULL row above shows.
    EXPECT_EQ(CheckExpected("TS", 10, 0), "Expected NULL or Date expression but instead found \"TS\"");
}

// The results are merged into one type: the wider number wins, NULLs are passed over, and the
// larger length or scale is kept, not the sum. FC with 5 and VC with 10 therefore give a VarChar
// of 10, where FC + VC gives 15. The first typed result sets what the later ones may be, so 'a' is
// refused after 1.
TEST(TypingAssignmentTest, CommonResultTypes) {
    CheckCases({
        {"COALESCE(SI, BI)", 7, 0, 0, 0, ""},
        {"COALESCE(NULL, I, F)", 8, 0, 0, 0, ""},
        {"COALESCE(FC, VC)", 1, 0, 10, 0, ""},
        {"COALESCE(VC, CL)", 3, 150, 0, 0, ""},
        {"IFNULL(I THEN D ELSE D4)", 9, 0, 0, 4, ""},
        {"CASE WHEN BO THEN D ELSE D4 END", 9, 0, 0, 4, ""},
        {"CASE I WHEN 1 THEN 'a' END", 1, 0, 1, 0, ""},
        {"NULLIF(I, 0)", 6, 0, 0, 0, ""},
        {"COALESCE(NULL, NULL)", 0, 0, 0, 0,
         "Invalid expression NULL found, at least one of the result expressions must be non-NULL"},
        {"IF(BO THEN 1 ELSE 'a')", 0, 0, 0, 0,
         "Expected NULL, SmallInt, Integer, BigInt, Float, Decimal, Interval Year, Interval Month, "
         "Interval Day, Interval Hour, Interval Minute, Interval Second, or Interval MSecond "
         "expression but instead found 'a'"},
        {"IF(VC THEN 1 ELSE 2)", 0, 0, 0, 0,
         "Expected Boolean, SmallInt, Integer, or BigInt expression but instead found \"VC\""},
    });
    // 1 (Integer) widened by 2.5: the constant's type decides.
    const TTyped mixed = TypeOf("IF(BO THEN 1 ELSE 2.5)");
    EXPECT_EQ(mixed.error, "");
    // Only the widening is checked, so this test does not depend on which type the parser gives to
    // 2.5.
    EXPECT_NE(mixed.type, 6);
    EXPECT_EQ(TypeOf("COALESCE(I)").error,
              "Invalid expression COALESCE(\"I\") found, the COALESCE function must contain more "
              "than one argument");
}

// The target's declaration supplies the result's attributes, and a GUID brings its own length of
// 38. For the size limits, 4294967297 is 2^32 + 1 and would become 1 in 32 bits, while 2147483648
// is one more than a signed 32-bit integer can hold. Scale 3 passes and 5 does not.
TEST(TypingCastTest, OperandsAndDeclarations) {
    CheckCases({
        {"CAST('1' AS INTEGER)", 6, 0, 0, 0, ""},
        {"CAST(D AS VARCHAR(20))", 1, 0, 20, 0, ""},
        {"CAST(VC AS CHAR(8))", 1, 130, 8, 0, ""},
        {"CAST(I AS DECIMAL(12, 3))", 9, 0, 0, 3, ""},
        {"CAST(DH AS INTEGER)", 6, 0, 0, 0, ""},
        {"CAST(NULL AS DATE)", 10, 0, 0, 0, ""},
        {"CAST(VC AS GUID)", 1, 140, 38, 0, ""},
        {"CAST(GU AS INTEGER)", 0, 0, 0, 0,
         "Expected Char, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, BigInt, Float, "
         "Decimal, Interval Year, Interval Month, Interval Day, Interval Hour, Interval Minute, "
         "Interval Second, or Interval MSecond expression but instead found \"GU\""},
        {"CAST(DHM AS INTEGER)", 0, 0, 0, 0,
         "Expected Char, VarChar, Byte, VarByte, Boolean, SmallInt, Integer, BigInt, Float, "
         "Decimal, Interval Year, Interval Month, Interval Day, Interval Hour, Interval Minute, "
         "Interval Second, or Interval MSecond expression but instead found \"DHM\""},
        {"CAST(DA AS TIME)", 0, 0, 0, 0,
         "Expected Char, VarChar, Byte, VarByte, Time, or Timestamp expression but instead found \"DA\""},
        {"CAST(VC AS CHAR(0))", 0, 0, 0, 0, "Invalid expression 0 found, an invalid length was specified"},
        // Lengths, precisions and scales that do not fit are refused, never wrapped.
        {"CAST(VC AS CHAR(4294967297))", 0, 0, 0, 0,
         "Invalid expression 4294967297 found, an invalid length was specified"},
        {"CAST(VC AS VARBYTE(2147483648))", 0, 0, 0, 0,
         "Invalid expression 2147483648 found, an invalid length was specified"},
        {"CAST(I AS DECIMAL(4294967297, 2))", 0, 0, 0, 0,
         "Invalid expression 4294967297 found, an invalid length was specified"},
        {"CAST(I AS DECIMAL(12, 5))", 0, 0, 0, 0, "Invalid expression 5 found, an invalid scale was specified"},
        {"CAST(I AS DECIMAL(12, 1.5))", 0, 0, 0, 0,
         "Expected SmallInt, Integer, or BigInt expression but instead found 1.5"},
    });
    const TTyped collated = TypeOf("CAST(I AS VARCHAR(10) COLLATE DE_CI)");
    ASSERT_EQ(collated.error, "");
    EXPECT_EQ(collated.collation, 1031 | kCollationCaseInsensitive);
    // DATE FORMAT needs a date or timestamp on one side of the cast and a character type on the
    // other. With an Integer operand the operand is quoted, but with TS cast to DATE the operand
    // is fine and the target is not, so the whole CAST is quoted.
    CheckCases({
        {"CAST(DA AS VARCHAR(20) DATE FORMAT 'yyyy-mm-dd')", 1, 0, 20, 0, ""},
        {"CAST(I AS VARCHAR(20) DATE FORMAT 'yyyy')", 0, 0, 0, 0,
         "Expected Date or Timestamp expression but instead found \"I\""},
        {"CAST(TS AS DATE DATE FORMAT 'yyyy')", 0, 0, 0, 0,
         "Expected Char, GUID, VarChar, CLOB, or BLOB expression but instead found CAST(\"TS\", DATE DATE FORMAT 'yyyy')"},
        {"CAST(F AS VARCHAR(20) DECIMAL CHAR '')", 0, 0, 0, 0,
         "Invalid expression '' found, the decimal character cannot be empty"},
    });
}

// Column and variable declarations follow the same length and scale rules as CAST. Scale 4 is
// accepted here, while 5 is already refused in the CAST test. The valid CREATE TABLE is prepared
// after two refused ones on the same object, which shows that an earlier error does not linger.
TEST(TypingCastTest, DeclarationsOfStatementsAndRoutines) {
    TStubCompiledExpr statement(Catalog());
    EXPECT_EQ(statement.PrepareText("CREATE TABLE N (c CHAR(4294967297))"),
              "Invalid expression 4294967297 found, an invalid length was specified");
    EXPECT_EQ(statement.PrepareText("CREATE TABLE N (c DECIMAL(10, 7))"),
              "Invalid expression 7 found, an invalid scale was specified");
    EXPECT_EQ(statement.PrepareText("CREATE TABLE N (c VARCHAR(20), d DECIMAL(10, 4))"), "");
    TStubCompiledExpr procedure(Catalog(), TStubTextKind::Procedure);
    EXPECT_EQ(procedure.PrepareText("PROCEDURE Q() BEGIN DECLARE v DECIMAL(10, 9); END"),
              "Invalid expression 9 found, an invalid scale was specified");
}

TEST(TypingConditionTest, BooleanLeavesBecomeComparisonsWithTrue) {
    TStubCompiledExpr filter(Catalog(), TStubTextKind::Expression);
    filter.DefaultTable = "T";
    filter.ExpectedType = 4;
    // Together with the Boolean expected type this makes the validater complete bare Boolean
    // leaves into comparisons. Both are set before the first prepare and apply to every text in
    // this test.
    filter.FilterCondition = true;
    filter.ParseFlags = pfCatalogExpression | pfRowValues;
    ASSERT_EQ(filter.PrepareText("BO AND I > 0"), "");
    // BO is the left operand of AND and has been replaced by the new node BO = TRUE.
    const TORXExprToken* completed = filter.Root()->Left();
    ASSERT_EQ(completed->Kind, tkBinaryOperator);
    EXPECT_EQ(completed->Code, opEqual);
    EXPECT_EQ(completed->DataType, 4);
    EXPECT_EQ(completed->Left()->Kind, tkColumnReference);
    EXPECT_EQ(completed->Left()->Name, "BO");
    // The column token was moved under the new comparison, so its parent link must point there and
    // no longer to the AND.
    EXPECT_EQ(completed->Left()->Parent(), completed);
    EXPECT_EQ(completed->Right()->Kind, tkConstant);
    EXPECT_EQ(completed->Right()->Text, "TRUE");
    // I > 0 is already a comparison and is left as it was.
    EXPECT_EQ(filter.Root()->Right()->Code, opGreater);

    // Alone, under NOT, and an integer leaf; not inside a row value or as an argument.
    ASSERT_EQ(filter.PrepareText("BO"), "");
    // With a single leaf the root itself is replaced, so code that kept the old root would miss
    // the comparison.
    EXPECT_EQ(filter.Root()->Kind, tkBinaryOperator);
    ASSERT_EQ(filter.PrepareText("NOT BO"), "");
    EXPECT_EQ(filter.Root()->Left()->Kind, tkBinaryOperator);
    ASSERT_EQ(filter.PrepareText("(BO, I) = (TRUE, 1)"), "");
    EXPECT_EQ(filter.Root()->Left()->Item(0)->Kind, tkColumnReference);
    ASSERT_EQ(filter.PrepareText("IF(BO THEN TRUE ELSE FALSE)"), "");
    EXPECT_EQ(filter.Root()->Kind, tkBinaryOperator);
    // The call as a whole is the leaf and becomes the left side of the comparison. Its own
    // condition BO is an argument and stays a plain column.
    EXPECT_EQ(filter.Root()->Left()->Kind, tkFunctionCall);
    EXPECT_EQ(filter.Root()->Left()->Item(0)->Kind, tkColumnReference);
}

// SameExpr compares texts before a prepare and trees afterwards, and both ways must agree that
// names ignore letter case and literals do not.
TEST(TypingCompareTest, ConstantTextsCompareExactly) {
    TStubCompiledExpr a(Catalog(), TStubTextKind::Expression);
    TStubCompiledExpr b(Catalog(), TStubTextKind::Expression);
    // Unprepared: the texts, letter case ignored outside literals only.
    a.SetText("VC = 'abc'");
    // Besides the lower-case name, the trailing blanks must not count as a difference.
    b.SetText("vc = 'abc'  ");
    EXPECT_TRUE(a.SameExpr(b));
    b.SetText("VC = 'ABC'");
    EXPECT_FALSE(a.SameExpr(b));
    // The apostrophe belongs to a quoted name and must not open a literal. If it did, the s behind
    // it would be compared exactly and this pair would differ, while x and X would fall outside
    // the literal and the next pair would wrongly match.
    a.SetText("\"Bob's\" = 'x'");
    b.SetText("\"BOB'S\" = 'x'");
    EXPECT_TRUE(a.SameExpr(b));
    b.SetText("\"BOB'S\" = 'X'");
    EXPECT_FALSE(a.SameExpr(b));
    // Prepared: the trees, constants by their exact texts.
    a.DefaultTable = b.DefaultTable = "T";
    // Once both sides are prepared, vc and VC refer to the same column, so only the literal can
    // make the trees differ.
    ASSERT_EQ(a.PrepareText("VC = 'abc'"), "");
    ASSERT_EQ(b.PrepareText("vc = 'abc'"), "");
    EXPECT_TRUE(a.SameExpr(b));
    ASSERT_EQ(b.PrepareText("VC = 'ABC'"), "");
    EXPECT_FALSE(a.SameExpr(b));
}

}  // namespace
}  // namespace halvo::test
