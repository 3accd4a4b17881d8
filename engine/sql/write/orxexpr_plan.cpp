// The access-method annotations that follow a condition in a plan text: the
// scan the optimiser chose (row or index, with estimates when costs are
// shown), a partial-length match note, and a hint to create an index where a
// row scan could have been an index scan.
#include "orxexpr_builder.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

constexpr std::int32_t kRowScan = 0;
constexpr std::int32_t kIndexScan = 2;

constexpr std::string_view kPartialMatchText = "Partial length match on %s char(s)";
constexpr std::string_view kRowScanCostText = "Row scan (%s): %s rows, %s bytes estimated cost";
constexpr std::string_view kIndexScanCostText =
    "Index scan (%s): %s keys, %s bytes estimated cost";
constexpr std::string_view kRowScanText = "Row scan (%s)";
constexpr std::string_view kIndexScanText = "Index scan (%s)";
constexpr std::string_view kHintText =
    "Hint: Create index (%s) on column %s for possible better performance";

}  // namespace

void TORXExprBuilder::WritePlanAnnotation(const TORXExprToken* node) {
    if (node == nullptr || !ContainsColumnReference(node) || node->ScanName.empty()) return;
    if (node->PartialMatchLength != 0) {
        Write(FormatEngineMessage(kPartialMatchText, {IntegerToText(node->PartialMatchLength)}));
        WriteChar(' ');
    }
    const std::string count = IntegerToText(node->EstimatedCount);
    const std::string cost = Int64ToText(node->EstimatedCost);
    if (node->AccessMethod == kRowScan)
        Write(IncludeCosts ? FormatEngineMessage(kRowScanCostText, {node->ScanName, count, cost})
                           : FormatEngineMessage(kRowScanText, {node->ScanName}));
    else if (node->AccessMethod == kIndexScan)
        Write(IncludeCosts ? FormatEngineMessage(kIndexScanCostText, {node->ScanName, count, cost})
                           : FormatEngineMessage(kIndexScanText, {node->ScanName}));

    const auto hint = [&](const TORXExprToken* condition) {
        if (condition == nullptr || condition->AccessMethod != kRowScan ||
            condition->HintColumn.empty())
            return;
        WriteSeparator();
        WriteSeparator();
        Write(FormatEngineMessage(kHintText, {condition->ScanName, condition->HintColumn}));
    };
    const TORXExprToken* left = node->Left();
    const TORXExprToken* right = node->Right();
    const bool chain = node->Kind == tkBinaryOperator &&
                       (node->Code == opAnd || node->Code == opOr) && left != nullptr &&
                       right != nullptr;
    if (chain && (left->AccessMethod != right->AccessMethod ||
                  !SameTextNoCase(left->ScanName, right->ScanName))) {
        hint(left);
        hint(right);
    } else {
        hint(node);
    }
}

}  // namespace halvo
