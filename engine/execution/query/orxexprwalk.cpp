/*
 * Tests single nodes for values that can change and applies those tests to whole trees through
 * AnyNode. The two tree checks nest: a tree that varies between evaluations also varies between
 * executions.
 */
#include "orxexprwalk.h"

#include "orxconsts.h"

namespace halvo {

bool IsVaryingCall(const TORXExprToken* node) {
    if (node->Kind != tkFunctionCall) return false;
    switch (node->Code) {
        case fnCurrentDate:
        case fnCurrentTime:
        case fnCurrentTimestamp:
        case fnRand:
        case fnCurrentGuid:
        case fnUserFunction: return true;
        default: return false;
    }
}

bool IsInputParameter(const TORXExprToken* node) {
    if (node->Kind != tkDynamicParameterReference && node->Kind != tkParameterReference) return false;
    // An unbound reference answers false; Binding must be tested first because the parameter's
    // direction is read through it.
    return node->Binding != nullptr &&
           (node->Binding->Code == clInParameter || node->Binding->Code == clInOutParameter);
}

bool VariesBetweenEvaluations(const TORXExprToken* tree) { return AnyNode(tree, IsVaryingCall); }

bool VariesBetweenExecutions(const TORXExprToken* tree) {
    return AnyNode(tree, [](const TORXExprToken* node) { return IsInputParameter(node) || IsVaryingCall(node); });
}

}  // namespace halvo
