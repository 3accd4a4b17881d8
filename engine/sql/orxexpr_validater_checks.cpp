// The checks the validater's walk calls on each kind of node, after the
// node's names are bound. What is here is the part that name resolution
// needs: function arguments and predicate operands are walked, a "*" select
// item is expanded through the compiled expression. Expression typing,
// function and aggregate rules, query preparation (join placement, condition
// push-down, grouping and ordering) and the statement rules fill the rest.
#include "orxexpr_validater.h"

#include "orxexpr_compiled.h"

namespace halvo {

void TORXExprValidater::RegisterFunctionChecks() {}

// ---- expressions ------------------------------------------------------------------------------

void TORXExprValidater::CheckBinaryOperator(TORXExprToken*) {}

void TORXExprValidater::CheckUnaryOperator(TORXExprToken*) {}

void TORXExprValidater::CheckPredicate(TORXExprToken* node) {
    for (std::int32_t i = 0; i < node->Count(); ++i) ValidateNode(node->Item(i));
}

void TORXExprValidater::CheckConstant(TORXExprToken*) {}

void TORXExprValidater::CheckFunctionArguments(TORXExprToken* node) {
    for (std::int32_t i = 0; i < node->Count(); ++i) ValidateNode(node->Item(i));
}

void TORXExprValidater::CompleteCondition(TORXExprToken*) {}

TORXExprToken* TORXExprValidater::CompleteQueryCondition(TORXExprToken* condition) {
    return condition;
}

void TORXExprValidater::CheckExpectedType(TORXExprToken*) {}

// ---- queries ------------------------------------------------------------------------------------

void TORXExprValidater::CheckQuerySources(TORXExprToken*) {}

void TORXExprValidater::CheckSelectItem(TORXExprToken* query, std::int32_t& position) {
    TORXExprToken* items = query->Item(2);
    TORXExprToken* item = items->Item(position);
    TORXExprToken* expression = item->Count() > 0 ? item->Item(0) : nullptr;
    if (expression != nullptr && expression->Kind == tkColumnReference &&
        expression->Name == "*") {
        // The compiled expression puts the source's columns (every source's
        // for an unqualified "*") in the item's place.
        const std::int32_t before = items->Count();
        source_->ExpandSelectWildcard(query, item, position, expression->Binding);
        position += items->Count() - before + 1;
        return;
    }
    ++position;
}

void TORXExprValidater::CheckSelectList(TORXExprToken*) {}

void TORXExprValidater::CheckInto(TORXExprToken*) {}

void TORXExprValidater::CheckQueryGrouping(TORXExprToken*) {}

void TORXExprValidater::CheckSetOperation(TORXExprToken*, TORXExprToken*) {}

void TORXExprValidater::CheckQueryOrdering(TORXExprToken*) {}

void TORXExprValidater::CheckRangeBound(TORXExprToken*) {}

// ---- statements -----------------------------------------------------------------------------------

void TORXExprValidater::CheckInsertValues(TORXExprToken*) {}

void TORXExprValidater::CheckUpdateValues(TORXExprToken*) {}

void TORXExprValidater::CheckDefinitionClauses(TORXExprToken*) {}

void TORXExprValidater::CheckRoutineHeader(TORXExprToken*) {}

void TORXExprValidater::CheckRoutineResult(TORXExprToken*) {}

void TORXExprValidater::CheckDeclaredType(TORXExprToken*) {}

void TORXExprValidater::CheckDuplicateDeclarations(TORXExprToken*) {}

void TORXExprValidater::CheckAssignment(TORXExprToken*, TORXExprToken*) {}

void TORXExprValidater::CheckProceduralValues(TORXExprToken*) {}

void TORXExprValidater::CheckProceduralCondition(TORXExprToken*) {}

void TORXExprValidater::CheckCallArguments(TORXExprToken*) {}

}  // namespace halvo
