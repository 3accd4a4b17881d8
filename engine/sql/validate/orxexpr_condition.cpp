// Condition analysis of a prepared search condition: the options of a
// dataset filter (case-insensitive comparison, prefix matching with a
// trailing "*"), outer references, and the estimate, reordering and
// re-costing of AND/OR chains for index use, and the plan text.
#include <algorithm>
#include <cstdint>

#include "orxexpr_compiled.h"
#include "orxstring.h"
#include "orxtype.h"

namespace halvo {

namespace {

bool IsComparison(const TORXExprToken* node) {
    return node != nullptr && node->Kind == tkBinaryOperator && IsComparisonCode(node->Code);
}

bool IsAndOr(const TORXExprToken* node, std::uint8_t code) {
    return node != nullptr && node->Kind == tkBinaryOperator && node->Code == code;
}

// Both the plain and the negated form count. Estimate gives these a mixed method under OR, and
// Recost leaves an AND alone when one of its direct operands is such a predicate.
bool IsContains(const TORXExprToken* node) {
    return node != nullptr && node->Kind == tkPredicate &&
           (node->Code == prContains || node->Code == prDoesNotContain);
}

bool IsCharacterConstant(const TORXExprToken* node) {
    return node != nullptr && node->Kind == tkConstant &&
           node->DataType == dtChar;
}

// The limit is compared with the room left beside b, so the test itself cannot overflow. INT64_MAX
// - 5 plus 10, for instance, yields INT64_MAX instead of wrapping to a negative cost that would
// look cheapest.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
    if (b < 0 && a < INT64_MIN - b) return INT64_MIN;
    return a + b;
}

// Both factors are widened before the multiplication: 100000 rows of 50000 bytes make 5000000000,
// which no longer fits 32 bits. The product of two 32-bit values always fits 64 bits.
std::int64_t Product(std::int32_t count, std::int32_t size) {
    return static_cast<std::int64_t>(count) * static_cast<std::int64_t>(size);
}

// With costs the lower cost wins, and the access method decides only between equal costs; without
// costs the higher access method wins outright. When these tie as well, b is returned. Neither
// argument may be null.
TORXExprToken* Better(TORXExprToken* a, TORXExprToken* b, bool costs) {
    if (costs && a->EstimatedCost != b->EstimatedCost)
        return a->EstimatedCost < b->EstimatedCost ? a : b;
    return a->AccessMethod > b->AccessMethod ? a : b;
}

// Finds the preferred operand of a chain of ANDs. Only AND nodes with both operands are entered,
// so an OR competes as one unit. The caller must have set ConditionOrder on node, because the
// depth of each operand is counted from it: in (a AND b) with order 2, a and b get 3.
TORXExprToken* Best(TORXExprToken* node, bool costs) {
    if (!IsAndOr(node, opAnd) || node->Left() == nullptr || node->Right() == nullptr) return node;
    node->Left()->ConditionOrder = node->ConditionOrder + 1;
    node->Right()->ConditionOrder = node->ConditionOrder + 1;
    TORXExprToken* left = Best(node->Left(), costs);
    TORXExprToken* right = Best(node->Right(), costs);
    return Better(left, right, costs);
}

// Marks outer references below node (not inside sub-queries).
void MarkOuter(TORXExprToken* node, const TORXExprToken* source) {
    if (node == nullptr) return;
    switch (node->Kind) {
        case tkColumnReference:
            // From here on ContainsColumnReference no longer sees this node, so the estimate
            // treats a column of another source like a fixed value.
            if (source != nullptr && node->Binding != source) node->Kind = tkOuterColumnReference;
            return;
        case tkOuterColumnReference:
            // Marking again for a different source, or with none, undoes earlier marks, so the
            // call can be repeated on the same tree.
            if (source == nullptr || node->Binding == source) node->Kind = tkColumnReference;
            return;
        case tkBinaryOperator:
            MarkOuter(node->Left(), source);
            MarkOuter(node->Right(), source);
            return;
        case tkUnaryOperator:
            MarkOuter(node->Left(), source);
            return;
        case tkPredicate:
        case tkFunctionCall:
        case tkRowValue:
            for (std::int32_t i = 0; i < node->Count(); ++i) MarkOuter(node->Item(i), source);
            return;
        // A sub-query ends up here as well, which keeps its own references as they are.
        default:
            return;
    }
}

}  // namespace

// ---- filter options ------------------------------------------------------------------------------

void TORXCompiledExpr::ApplyOptionsTo(TORXExprToken* node, bool caseInsensitive,
                                      bool noPartialCompare) {
    if (node == nullptr) return;
    if (node->Kind == tkBinaryOperator && node->Right() != nullptr) {
        if (IsComparison(node)) {
            const bool leftColumns = ContainsColumnReference(node->Left());
            const bool rightColumns = ContainsColumnReference(node->Right());
            // Exactly one side reads columns. With columns on both sides or on neither, the
            // comparison falls through to the descent into its operands below.
            if (leftColumns != rightColumns) {
                // The steps below expect the column side on the left and the value on the right,
                // so 'abc' = Name is first turned into Name = 'abc'.
                if (rightColumns) node->SwapComparison();
                TORXExprToken* constant = node->Right();
                if (IsCharacterConstant(constant) &&
                    (node->Code == opEqual || node->Code == opNotEqual)) {
                    if (caseInsensitive && !node->Left()->IsCaseInsensitive())
                        node->Left()->SetCaseInsensitive(true);
                    // A length already set means that the constant was cut on an earlier pass;
                    // testing it keeps a second call from cutting the text again.
                    if (node->PartialMatchLength == 0 && !noPartialCompare &&
                        IsPrefixLikePattern(constant->Text, '*', std::nullopt)) {
                        const std::int32_t length =
                            CutLikePrefix(constant->Text, '*', std::nullopt);
                        if (length > 0) {
                            node->PartialMatchLength = length;
                            constant->SetLength(length);
                        } else {
                            // "*" alone matches every value that is present.
                            TORXExprToken* column = node->Left();
                            TORXExprToken* nullConstant = node->Right();
                            // Both operands are held in locals and detached first, then attached
                            // again as items 0 and 1 of the predicate. The constant's node is
                            // reused for the NULL item, so no node is created or lost.
                            node->SetLeft(nullptr);
                            node->SetRight(nullptr);
                            node->Kind = tkPredicate;
                            node->Code = prIsNotNull;
                            node->SetDataType(dtBoolean);
                            nullConstant->Text = "NULL";
                            nullConstant->SetDataType(dtNone);
                            node->AddItem(column);
                            node->AddItem(nullConstant);
                        }
                    }
                }
                return;
            }
        }
        // Reached by AND and OR, by arithmetic and by comparisons that did not return above, so
        // comparisons at any depth of a logical chain are found.
        ApplyOptionsTo(node->Left(), caseInsensitive, noPartialCompare);
        ApplyOptionsTo(node->Right(), caseInsensitive, noPartialCompare);
        return;
    }
    switch (node->Kind) {
        case tkPredicate:
            // Only the first item, the tested operand, takes the flag here; the loop then visits
            // every item for conditions nested inside.
            if (node->Count() > 0 && node->Item(0) != nullptr && caseInsensitive &&
                !node->Item(0)->IsCaseInsensitive())
                node->Item(0)->SetCaseInsensitive(true);
            for (std::int32_t i = 0; i < node->Count(); ++i)
                ApplyOptionsTo(node->Item(i), caseInsensitive, noPartialCompare);
            return;
        case tkFunctionCall:
        case tkRowValue:
            for (std::int32_t i = 0; i < node->Count(); ++i)
                ApplyOptionsTo(node->Item(i), caseInsensitive, noPartialCompare);
            return;
        case tkUnaryOperator:
            // A NOT may hold further conditions, while other unary operators are left unentered.
            if (node->Code == opNot) ApplyOptionsTo(node->Left(), caseInsensitive, noPartialCompare);
            return;
        default:
            return;
    }
}

void TORXCompiledExpr::ApplyFilterOptions(bool caseInsensitive, bool noPartialCompare) {
    if (!Prepared() || Root() == nullptr) return;
    TORXExprToken* root = Root();
    ApplyOptionsTo(root, caseInsensitive, noPartialCompare);
    TORXExprToken* result = EliminateNot(root, false);
    // Everything after this must use result, since root may no longer exist.
    if (result != root) {
        // The old root was a NOT node and is freed; the tree is now result.
        SetRoot(result);
        // Walks up the parents end at a null parent, so the new root must not keep a link to the
        // node it replaced.
        if (result != nullptr) result->SetParent(nullptr);
    }
}

// Passing null turns all outer references outside sub-queries back into plain column references.
// Marking has to come before OptimizeConditions to influence which comparisons it can analyse.
void TORXCompiledExpr::MarkOuterReferences(const TORXExprToken* source) {
    if (!Prepared()) return;
    MarkOuter(Root(), source);
}

// ---- estimating, reordering, re-costing -------------------------------------------------------------

void TORXCompiledExpr::Estimate(TORXExprToken* node) {
    if (node == nullptr) return;
    const bool costs = EstimateCosts();
    // These defaults describe reading the whole source: 1000 rows of 200 bytes cost 200000. They
    // stay in force for each condition that returns below without being analysed.
    node->AccessMethod = 0;
    node->ScanName = GetSourceTableName();
    node->NavigatorIndex = -1;
    if (costs) {
        node->EstimatedCount = GetSourceRowCount();
        node->EstimatedCost = Product(node->EstimatedCount, GetSourceRowSize());
    }
    // A condition without columns, even a whole AND/OR chain, is analysed as one unit; its
    // operands get no estimates of their own here.
    if (!ContainsColumnReference(node)) {
        AnalyzeCondition(node, costs);
        return;
    }
    if ((IsAndOr(node, opAnd) || IsAndOr(node, opOr)) && node->Left() != nullptr &&
        node->Right() != nullptr) {
        TORXExprToken* left = node->Left();
        TORXExprToken* right = node->Right();
        // Operands come first, because everything set on this node below is derived from their
        // results.
        Estimate(left);
        Estimate(right);
        const bool sameMethod = left->AccessMethod == right->AccessMethod;
        if (sameMethod && SameTextNoCase(left->ScanName, right->ScanName)) {
            node->ScanName = left->ScanName;
            // Equal hints are kept once and an empty one gives way to the other; two different
            // hints A and B become "A,B".
            if (SameTextNoCase(left->HintColumn, right->HintColumn) || right->HintColumn.empty())
                node->HintColumn = left->HintColumn;
            else if (left->HintColumn.empty())
                node->HintColumn = right->HintColumn;
            else
                node->HintColumn = left->HintColumn + "," + right->HintColumn;
        } else {
            // The operands use different methods or scans, so no single name describes the node.
            node->ScanName.clear();
        }
        if (node->Code == opAnd) {
            // Operands with different methods give 1, the mixed value: 0 and 2 make 1, while 2 and
            // 2 stay 2.
            node->AccessMethod = sameMethod ? left->AccessMethod : 1;
            if (costs) {
                // An AND can pass no more rows than its stricter operand: 50 and 2000 rows give
                // 50.
                node->EstimatedCount = std::min(left->EstimatedCount, right->EstimatedCount);
                node->EstimatedCost = std::min(left->EstimatedCost, right->EstimatedCost);
            }
        } else {
            // Unlike AND, an OR with different methods normally drops to 0, because one unindexed
            // side forces all rows to be read. The exception is a contains predicate with method
            // 2, which gives 1. Methods 3 and 0 thus give 0.
            if (sameMethod)
                node->AccessMethod = left->AccessMethod;
            else if (left->AccessMethod == 2)
                node->AccessMethod = IsContains(left) ? 1 : 0;
            else
                node->AccessMethod = right->AccessMethod == 2 && IsContains(right) ? 1 : 0;
            if (costs) {
                // The larger operand is taken, not the sum: 50 and 2000 rows give 2000.
                node->EstimatedCount = std::max(left->EstimatedCount, right->EstimatedCount);
                node->EstimatedCost = std::max(left->EstimatedCost, right->EstimatedCost);
            }
        }
        return;
    }
    if (IsComparison(node)) {
        // The column must stand alone on the left and the right side must be free of columns.
        // Upper(Name) = 'X' or A = B of the same source keeps the full-scan defaults.
        if (IsColumnOrColumnRow(node->Left()) && !ContainsColumnReference(node->Right()))
            AnalyzeCondition(node, costs);
        return;
    }
    switch (node->Kind) {
        case tkPredicate: {
            if (node->Count() == 0 || !IsColumnOrColumnRow(node->Item(0))) return;
            bool usable = true;
            // The values compared with the first item must not depend on the current row: A
            // BETWEEN 1 AND B, with B a column of the source, keeps the defaults.
            switch (node->Code) {
                case prBetween:
                case prNotBetween:
                    for (std::int32_t i = 1; i <= 2 && i < node->Count(); ++i)
                        if (ContainsColumnReference(node->Item(i))) usable = false;
                    break;
                case prLike:
                case prNotLike:
                case prContains:
                case prDoesNotContain:
                    if (node->Count() > 1 && ContainsColumnReference(node->Item(1))) usable = false;
                    break;
                case prIn:
                case prNotIn:
                    for (std::int32_t i = 1; i < node->Count(); ++i)
                        if (ContainsColumnReference(node->Item(i))) usable = false;
                    break;
                // Other predicates, such as IS NOT NULL, need only the column test on their first
                // item.
                default:
                    break;
            }
            if (usable) AnalyzeCondition(node, costs);
            return;
        }
        case tkFunctionCall:
        case tkRowValue:
            AnalyzeCondition(node, costs);
            return;
        case tkUnaryOperator:
            if (node->Code == opNot) AnalyzeCondition(node, costs);
            return;
        default:
            return;
    }
}

// Brings the best operand of an AND chain to the front, then does the same within each side. The
// estimates must be current on entry. The result says whether anything moved, which leaves the
// estimates of the AND nodes out of date.
bool TORXCompiledExpr::Reorder(TORXExprToken* node) {
    if (node == nullptr) return false;
    node->ConditionOrder = 1;
    if (!IsAndOr(node, opAnd) || node->Left() == nullptr || node->Right() == nullptr) return false;
    const bool costs = EstimateCosts();
    node->Left()->ConditionOrder = 2;
    node->Right()->ConditionOrder = 2;
    TORXExprToken* bestLeft = Best(node->Left(), costs);
    TORXExprToken* bestRight = Best(node->Right(), costs);
    TORXExprToken* best = Better(bestLeft, bestRight, costs);
    bool moved = false;
    if (best == bestLeft) {
        // In (a AND b) AND c with b best, b has order 3 and c order 2: the exchange gives (a AND
        // c) AND b, and the swap b AND (a AND c). At equal depth nothing moves here, and the
        // recursion sorts the left side.
        if (bestLeft->ConditionOrder > bestRight->ConditionOrder) {
            ExchangeNodes(bestLeft, bestRight);
            node->SwapOperands();
            moved = true;
        }
    } else {
        moved = true;
        // In a AND (b AND c) with c best, exchanging a and c is enough and gives c AND (b AND a).
        // Otherwise the right side as a whole goes first.
        if (bestRight->ConditionOrder > bestLeft->ConditionOrder)
            ExchangeNodes(bestLeft, bestRight);
        else
            node->SwapOperands();
    }
    // Both calls are stored before they are combined; inside the return expression, || would skip
    // them once something had moved.
    const bool leftMoved = Reorder(node->Left());
    const bool rightMoved = Reorder(node->Right());
    return moved || leftMoved || rightMoved;
}

void TORXCompiledExpr::Recost(TORXExprToken* node) {
    if (node == nullptr || !(IsAndOr(node, opAnd) || IsAndOr(node, opOr)) ||
        node->Left() == nullptr || node->Right() == nullptr || !ContainsColumnReference(node))
        return;
    // The operands are re-costed first, so a nested AND passes its new count and cost up to this
    // node. An OR is entered for the ANDs below it but keeps its own figures.
    Recost(node->Left());
    Recost(node->Right());
    if (node->Code != opAnd || !EstimateCosts() || IsContains(node->Left()) ||
        IsContains(node->Right()))
        return;
    const std::int32_t rowSize = GetSourceRowSize();
    TORXExprToken* left = node->Left();
    TORXExprToken* right = node->Right();
    // The cheaper operand is evaluated first; the other then only scans its rows.
    auto scanAfter = [&](TORXExprToken* first, TORXExprToken* second) {
        second->AccessMethod = 0;
        second->ScanName = GetSourceTableName();
        second->HintColumn.clear();
        second->EstimatedCount = first->EstimatedCount;
        second->EstimatedCost = Product(first->EstimatedCount, rowSize);
        node->EstimatedCount = first->EstimatedCount;
        node->EstimatedCost = SaturatingAdd(first->EstimatedCost, second->EstimatedCost);
        // The second operand's method is already 0 at this point, so the node gets 0 when the
        // first one scans too and 1 otherwise.
        node->AccessMethod =
            first->AccessMethod == second->AccessMethod ? first->AccessMethod : 1;
    };
    // Scanning the left result must also beat the right operand's own access. With 10 rows of 200
    // bytes at cost 500 on the left and cost 100000 on the right, 2000 is less than 100000, so the
    // right becomes a scan and the node costs 2500.
    if (left->EstimatedCost < right->EstimatedCost &&
        Product(left->EstimatedCount, rowSize) < right->EstimatedCost) {
        scanAfter(left, right);
    } else if (right->EstimatedCost < left->EstimatedCost &&
               Product(right->EstimatedCount, rowSize) < left->EstimatedCost) {
        scanAfter(right, left);
        // Keeps the operand that is evaluated first on the left, as in the branch above.
        node->SwapOperands();
    }
}

void TORXCompiledExpr::OptimizeConditions() {
    if (!Prepared() || Root() == nullptr) return;
    Estimate(Root());
    // Reorder chooses by the first estimate; once nodes have moved, the ANDs hold figures of their
    // former operands and need a new one. Recost comes last, as another Estimate would overwrite
    // its results.
    if (Reorder(Root())) Estimate(Root());
    Recost(Root());
}

std::string TORXCompiledExpr::BuildPlanText() {
    if (!Prepared()) return {};
    return BuildText(nullptr, true, true, EstimateCosts());
}

}  // namespace halvo
