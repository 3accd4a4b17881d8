// Walks of an expression tree shared by the query manager and its
// optimiser: whether any node of a tree meets a test, and the tests of the
// values that may answer differently from one evaluation, or one execution,
// to the next.
#pragma once

#include <cstdint>

#include "orxexpr.h"

namespace halvo {

// Whether node or a node below it meets predicate; a node's left and right
// operands are walked before its items, depth first, and the walk stops at
// the first node that meets it.
template <typename Predicate>
bool AnyNode(const TORXExprToken* node, const Predicate& predicate) {
    if (node == nullptr) return false;
    if (predicate(node)) return true;
    if (AnyNode(node->Left(), predicate) || AnyNode(node->Right(), predicate)) return true;
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (AnyNode(node->Item(i), predicate)) return true;
    return false;
}

// A call that two evaluations over the same rows may answer differently:
// the clock, a random number, a new GUID, or a stored function (which may
// also write what the query reads).
bool IsVaryingCall(const TORXExprToken* node);

// A reference to an input (or input-output) parameter, whose value the
// caller may set anew before each execution.
bool IsInputParameter(const TORXExprToken* node);

// Whether a tree holds a varying call: a verdict it gave for some rows
// cannot stand for another evaluation over the same rows.
bool VariesBetweenEvaluations(const TORXExprToken* tree);

// Whether a tree holds a varying call or an input parameter: a result it
// built cannot stand for another execution over unchanged tables.
bool VariesBetweenExecutions(const TORXExprToken* tree);

}  // namespace halvo
