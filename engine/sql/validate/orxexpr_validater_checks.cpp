// The checks the validater's walk calls on each kind of node, after the
// node's names are bound. What is here is the part that name resolution
// needs: function arguments and predicate operands are walked, a "*" select
// item is expanded through the compiled expression. Expression typing,
// function and aggregate rules, query preparation (join placement, condition
// push-down, grouping and ordering) and the statement rules fill the rest.
#include "orxexpr_validater.h"

#include "orxexpr_compiled.h"

namespace halvo {

// ---- expressions ------------------------------------------------------------------------------

void TORXExprValidater::CheckFunctionArguments(TORXExprToken* node) {
    for (std::int32_t i = 0; i < node->Count(); ++i) ValidateNode(node->Item(i));
}

}  // namespace halvo
