// Plan annotations: the access-method texts the builder writes after
// conditions when annotations are on.
#include <gtest/gtest.h>

#include "orxexpr_builder.h"
#include "orxexpr_test_support.h"
#include "orxtype.h"

namespace halvo {
namespace {

using test::MakeBinary;
using test::MakeColumn;
using test::MakeConstant;
using test::MakePredicate;

// The first line break ends the line before, the second leaves one line blank.
constexpr const char* kEmptyLine = "\r\n\r\n";

// Builds column = 1 with the plan fields set. In these tests method 0 reads as a row scan and 2 as
// an index scan, while 1 gets no scan text. The caller has to put the returned node into a
// TORXTokenTree or under a parent node, which then frees it.
TORXExprToken* Comparison(std::string_view column, std::string_view scan, std::int32_t method) {
    TORXExprToken* node = MakeBinary(opEqual, MakeColumn(column), MakeConstant("1", dtInteger));
    node->ScanName = scan;
    node->AccessMethod = method;
    return node;
}

std::string Annotated(const TORXExprToken* node, bool costs = false) {
    TORXExprBuilder builder;
    // Level -1 writes no indentation, so the expected texts hold nothing but the line breaks.
    builder.IndentLevel = -1;
    builder.PlanAnnotations = true;
    builder.IncludeCosts = costs;
    builder.BuildExpression(node);
    EXPECT_TRUE(builder.PlanAnnotations);
    EXPECT_FALSE(builder.MultiLine);  // forced on only while annotating
    return builder.GetText();
}

TEST(ExprBuilderPlan, PartialLengthIndexScan) {
    TORXTokenTree node(MakePredicate(prLike, {MakeColumn("Name"), MakeConstant("Smi%", dtChar)}));
    node->ScanName = "Customer.ByName";
    node->AccessMethod = 2;
    // Three is the length of Smi, the part of the pattern before the percent sign. The builder
    // writes it ahead of the scan text.
    node->PartialMatchLength = 3;
    EXPECT_EQ(Annotated(node.get()), std::string("\"Name\" LIKE 'Smi%'") + kEmptyLine +
                                         "Partial length match on 3 char(s) Index scan "
                                         "(Customer.ByName)");
}

TEST(ExprBuilderPlan, ScanTextsWithAndWithoutCosts) {
    TORXTokenTree row(Comparison("a", "Customer", 0));
    row->EstimatedCount = 120;
    row->EstimatedCost = 96000;
    EXPECT_EQ(Annotated(row.get(), true), std::string("\"a\" = 1") + kEmptyLine +
                                              "Row scan (Customer): 120 rows, 96000 bytes "
                                              "estimated cost");
    // The estimates are still set on the node, but they stay out of the text unless costs are
    // asked for.
    EXPECT_EQ(Annotated(row.get()), std::string("\"a\" = 1") + kEmptyLine + "Row scan (Customer)");
    row->AccessMethod = 2;
    row->ScanName = "Customer.ByA";
    // This is above 2147483647, so the test fails if the cost passes through 32 bits on its way to
    // the text. An index scan counts keys where a row scan counts rows.
    row->EstimatedCost = 5000000000LL;
    EXPECT_EQ(Annotated(row.get(), true), std::string("\"a\" = 1") + kEmptyLine +
                                              "Index scan (Customer.ByA): 120 keys, 5000000000 "
                                              "bytes estimated cost");
}

TEST(ExprBuilderPlan, MixedScanGetsNothingAndConstantConditionsNoAnnotation) {
    TORXTokenTree mixed(Comparison("a", "Customer", 1));
    // With method 1 even a hint column brings no hint here; the empty line is all that follows the
    // condition.
    mixed->HintColumn = "\"a\"";
    EXPECT_EQ(Annotated(mixed.get()), std::string("\"a\" = 1") + kEmptyLine);
    TORXTokenTree constant(
        MakeBinary(opLess, MakeConstant("1", dtInteger), MakeConstant("2", dtInteger)));
    constant->ScanName = "Customer";
    EXPECT_EQ(Annotated(constant.get()), std::string("1 < 2") + kEmptyLine);
}

TEST(ExprBuilderPlan, HintsForTheWholeChainOrPerOperand) {
    // An OR of two row scans of the same table: one hint for the whole OR.
    TORXExprToken* left = Comparison("a", "Customer", 0);
    // The scan name differs from the left one in case only and must still count as the same table.
    TORXExprToken* right = Comparison("b", "CUSTOMER", 0);
    TORXTokenTree either(MakeBinary(opOr, left, right));
    // With a scan name on the OR itself, the chain is annotated once at its end and the operands
    // get no scan text of their own.
    either->ScanName = "Customer";
    either->HintColumn = "\"a\"";
    left->HintColumn = "\"a\"";
    right->HintColumn = "\"b\"";
    EXPECT_EQ(Annotated(either.get()),
              std::string("\"a\" = 1 OR \"b\" = 1") + kEmptyLine + "Row scan (Customer)" +
                  kEmptyLine +
                  "Hint: Create index (Customer) on column \"a\" for possible better performance");

    // An AND of a row scan and an index scan: a hint for the row-scan operand only.
    TORXExprToken* scanned = Comparison("a", "Customer", 0);
    scanned->HintColumn = "\"a\"";
    TORXExprToken* indexed = Comparison("b", "Customer.ByB", 2);
    indexed->HintColumn = "\"b\"";
    TORXTokenTree both(MakeBinary(opAnd, scanned, indexed));
    both->ScanName = "Customer";
    // Method 1 on the AND leaves out the scan text, which is why two empty lines meet before the
    // hint. Both operands have a hint column, but the one with method 2 already uses an index.
    both->AccessMethod = 1;
    EXPECT_EQ(Annotated(both.get()),
              std::string("\"a\" = 1 AND \"b\" = 1") + kEmptyLine + kEmptyLine +
                  "Hint: Create index (Customer) on column \"a\" for possible better performance");
}

TEST(ExprBuilderPlan, ChainWithoutScanNameAnnotatesEachOperand) {
    TORXExprToken* a = Comparison("a", "T", 0);
    TORXExprToken* b = MakePredicate(prIsNull, {MakeColumn("b"), MakeConstant("NULL", 0)});
    b->ScanName = "T.ByB";
    b->AccessMethod = 2;
    // The AND node gets no scan name, so each operand is followed by its own scan text and the AND
    // stands on a line between them.
    TORXTokenTree chain(MakeBinary(opAnd, a, b));
    EXPECT_EQ(Annotated(chain.get()), std::string("\"a\" = 1") + kEmptyLine + "Row scan (T)" +
                                          kEmptyLine + "AND" + kEmptyLine + "\"b\" IS NULL" +
                                          kEmptyLine + "Index scan (T.ByB)");
    // The same condition without annotations is one plain line.
    TORXExprBuilder builder;
    builder.BuildExpression(chain.get());
    EXPECT_EQ(builder.GetText(), "\"a\" = 1 AND \"b\" IS NULL");
}

TEST(ExprBuilderPlan, CompiledExpressionText) {
    TORXTokenTree node(Comparison("a", "T", 0));
    TORXExprBuilder builder;
    builder.MultiLine = true;
    // The level must not show in the results: BuildExpressionText returns its text without
    // indentation, and the builder is empty afterwards.
    builder.IndentLevel = 2;
    EXPECT_EQ(BuildExpressionText(builder, node.get(), false, false, false), "\"a\" = 1");
    EXPECT_EQ(BuildExpressionText(builder, node.get(), true, false, false),
              std::string("\"a\" = 1") + kEmptyLine + "Row scan (T)");
    EXPECT_EQ(builder.GetText(), "");
}

}  // namespace
}  // namespace halvo
