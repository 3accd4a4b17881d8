// Analysis queries on expressions and queries, and the join order operations
// the validater and the query optimiser use to turn joins round.
#include <algorithm>
#include <vector>

#include "orxexpr.h"

namespace halvo {

namespace {

// Query item positions.
constexpr std::int32_t kQuerySetOperation = 1;
constexpr std::int32_t kQueryFrom = 6;
constexpr std::int32_t kQueryWhere = 7;
constexpr std::int32_t kQueryHaving = 9;
constexpr std::int32_t kQueryOptions = 12;
// FROM source item positions.
constexpr std::int32_t kSourceDerivedQuery = 0;
constexpr std::int32_t kSourceConditions = 1;
constexpr std::int32_t kSourceJoins = 2;

TORXExprToken* ItemOrNone(const TORXExprToken* node, std::int32_t index) {
    if (node == nullptr || index >= node->Count()) return nullptr;
    return node->Item(index);
}

TORXExprToken* FromClause(const TORXExprToken* query) { return ItemOrNone(query, kQueryFrom); }

TORXExprToken* JoinList(const TORXExprToken* source) { return ItemOrNone(source, kSourceJoins); }

// True when test holds for node or for a node reached through the operands of
// operators and the items of predicates, function calls and row values. A
// query is tested but not entered.
template <typename Test>
bool AnyInExpression(const TORXExprToken* node, const Test& test) {
    if (node == nullptr) return false;
    if (test(node)) return true;
    switch (node->Kind) {
        case tkBinaryOperator:
            return AnyInExpression(node->Left(), test) || AnyInExpression(node->Right(), test);
        case tkUnaryOperator:
            return AnyInExpression(node->Left(), test);
        case tkPredicate:
        case tkFunctionCall:
        case tkRowValue:
            for (std::int32_t i = 0; i < node->Count(); ++i)
                if (AnyInExpression(node->Item(i), test)) return true;
            return false;
        default:
            return false;
    }
}

bool IsAggregateCode(std::int32_t code) {
    switch (code) {
        case fnAvg:
        case fnCount:
        case fnList:
        case fnMax:
        case fnMin:
        case fnRunSum:
        case fnStdDev:
        case fnSum:
        case fnSumSquare:
            return true;
        default:
            return false;
    }
}

TORXExprToken* FirstSource(const TORXExprToken* query) { return ItemOrNone(FromClause(query), 0); }

bool InputParameterIn(const TORXExprToken* node);

bool QueryHasInputParameter(const TORXExprToken* query) {
    if (const TORXExprToken* from = FromClause(query)) {
        for (std::int32_t i = 0; i < from->Count(); ++i) {
            const TORXExprToken* source = from->Item(i);
            if (source == nullptr) continue;
            if (InputParameterIn(ItemOrNone(source, kSourceDerivedQuery))) return true;
            if (const TORXExprToken* conditions = ItemOrNone(source, kSourceConditions))
                for (std::int32_t j = 0; j < conditions->Count(); ++j)
                    if (InputParameterIn(conditions->Item(j))) return true;
        }
    }
    if (const TORXExprToken* where = ItemOrNone(query, kQueryWhere))
        for (std::int32_t j = 0; j < where->Count(); ++j)
            if (InputParameterIn(where->Item(j))) return true;
    return InputParameterIn(ItemOrNone(query, kQueryHaving));
}

bool InputParameterIn(const TORXExprToken* node) {
    return AnyInExpression(node, [](const TORXExprToken* n) {
        if (n->Kind == tkDynamicParameterReference)
            return n->Binding != nullptr &&
                   (n->Binding->Code == clInParameter || n->Binding->Code == clInOutParameter);
        if (n->Kind == tkQuery) return QueryHasInputParameter(n);
        return false;
    });
}

bool IsColumnReference(const TORXExprToken* node) {
    return node != nullptr && node->Kind == tkColumnReference;
}

// Two different sources of one query.
bool DifferentSourcesOfOneQuery(const TORXExprToken* a, const TORXExprToken* b) {
    if (a == b) return false;
    const TORXExprToken* qa = EnclosingQuery(a);
    return qa != nullptr && qa == EnclosingQuery(b);
}

}  // namespace

// ---- analysis queries -------------------------------------------------------------

bool ContainsColumnReference(const TORXExprToken* node) {
    return AnyInExpression(node, [](const TORXExprToken* n) { return n->Kind == tkColumnReference; });
}

bool ContainsSelectItemReference(const TORXExprToken* node) {
    return AnyInExpression(node,
                           [](const TORXExprToken* n) { return n->Kind == tkSelectItemReference; });
}

bool ContainsQuery(const TORXExprToken* node) {
    return AnyInExpression(node, [](const TORXExprToken* n) { return n->Kind == tkQuery; });
}

bool ContainsCorrelatedQuery(const TORXExprToken* node) {
    return AnyInExpression(node, [](const TORXExprToken* n) {
        return n->Kind == tkQuery && n->Code == clCorrelatedSubquery;
    });
}

bool ContainsUserFunctionCall(const TORXExprToken* node) {
    return AnyInExpression(node, [](const TORXExprToken* n) {
        return n->Kind == tkFunctionCall && n->Code == fnUserFunction;
    });
}

bool ContainsAggregate(const TORXExprToken* node) {
    return AnyInExpression(node, [](const TORXExprToken* n) {
        return n->Kind == tkFunctionCall && IsAggregateCode(n->Code);
    });
}

bool ReferencesOtherSource(const TORXExprToken* node) {
    return AnyInExpression(node, [](const TORXExprToken* n) {
        if (n->Kind != tkColumnReference) return false;
        const TORXExprToken* query = EnclosingQuery(n);
        return query != nullptr && FirstSource(query) != n->Binding;
    });
}

bool ContainsInputParameter(const TORXExprToken* node) { return InputParameterIn(node); }

bool IsColumnWildcard(const TORXExprToken* node) {
    return node != nullptr && node->Kind == tkColumnReference && node->Name == "*" &&
           node->Option != kQuotedStarName;
}

bool IsColumnOrColumnRow(const TORXExprToken* node) {
    if (node == nullptr) return false;
    if (node->Kind == tkColumnReference) return true;
    if (node->Kind != tkRowValue) return false;
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (!IsColumnReference(node->Item(i))) return false;
    return true;
}

TORXExprToken* LeftmostToken(TORXExprToken* node) {
    if (node == nullptr) return nullptr;
    if (node->Kind == tkBinaryOperator) {
        TORXExprToken* left = LeftmostToken(node->Left());
        TORXExprToken* right = LeftmostToken(node->Right());
        if (left == nullptr) return right != nullptr ? right : node;
        if (right == nullptr) return left;
        return WrittenBefore(left, right) ? left : right;
    }
    if (node->Kind == tkUnaryOperator) {
        TORXExprToken* operand = LeftmostToken(node->Left());
        return operand != nullptr ? operand : node;
    }
    return node;
}

namespace {

TORXExprToken* NextColumnWalk(TORXExprToken* node, const TORXExprToken* after) {
    if (node == nullptr) return nullptr;
    if (node->Kind == tkColumnReference && (after == nullptr || WrittenBefore(after, node))) return node;
    switch (node->Kind) {
        case tkBinaryOperator:
            if (TORXExprToken* found = NextColumnWalk(node->Left(), after)) return found;
            return NextColumnWalk(node->Right(), after);
        case tkUnaryOperator:
            return NextColumnWalk(node->Left(), after);
        case tkPredicate:
        case tkFunctionCall:
        case tkRowValue:
            for (std::int32_t i = 0; i < node->Count(); ++i)
                if (TORXExprToken* found = NextColumnWalk(node->Item(i), after)) return found;
            return nullptr;
        default:
            return nullptr;
    }
}

}  // namespace

TORXExprToken* NextColumnReference(TORXExprToken* node, const TORXExprToken* after) {
    return NextColumnWalk(node, after);
}

bool WrittenBefore(const TORXExprToken* a, const TORXExprToken* b) {
    return a->Line < b->Line || (a->Line == b->Line && a->Column < b->Column);
}

bool MixesSources(const TORXExprToken* node) {
    // Every column reference counts, however deep in operators, predicates
    // and calls it lies: a condition that reads two sources of one query can
    // only be applied where both are joined.
    std::vector<const TORXExprToken*> bindings;
    return AnyInExpression(node, [&](const TORXExprToken* n) {
        if (!IsColumnReference(n) || n->Binding == nullptr) return false;
        for (const TORXExprToken* seen : bindings)
            if (DifferentSourcesOfOneQuery(seen, n->Binding)) return true;
        bindings.push_back(n->Binding);
        return false;
    });
}

// ---- structure queries ----------------------------------------------------------------

namespace {

template <typename Test>
TORXExprToken* NearestAncestor(const TORXExprToken* node, const Test& test) {
    if (node == nullptr) return nullptr;
    for (TORXExprToken* p = node->Parent(); p != nullptr; p = p->Parent())
        if (test(p)) return p;
    return nullptr;
}

}  // namespace

TORXExprToken* EnclosingQuery(const TORXExprToken* node) {
    return NearestAncestor(node, [](const TORXExprToken* p) { return p->Kind == tkQuery; });
}

TORXExprToken* EnclosingPrimaryQuery(const TORXExprToken* node) {
    return NearestAncestor(node, [](const TORXExprToken* p) {
        if (p->Kind != tkQuery) return false;
        const TORXExprToken* setOperation = ItemOrNone(p, kQuerySetOperation);
        return setOperation == nullptr || setOperation->Code == 0;
    });
}

TORXExprToken* FindEnclosingRoutine(const TORXExprToken* node) {
    return NearestAncestor(node, [](const TORXExprToken* p) {
        return p->Kind == tkFunction || p->Kind == tkProcedure || p->Kind == tkScript;
    });
}

TORXExprToken* FindEnclosingBlock(const TORXExprToken* node) {
    return NearestAncestor(node, [](const TORXExprToken* p) { return p->Kind == tkBlock; });
}

bool HasSeveralSources(const TORXExprToken* query) {
    const TORXExprToken* from = FromClause(query);
    return from != nullptr && from->Count() > 1;
}

bool HasFilterConditions(const TORXExprToken* query) {
    if (ItemOrNone(query, kQueryWhere) != nullptr) return true;
    const TORXExprToken* from = FromClause(query);
    if (from == nullptr) return false;
    for (std::int32_t i = 0; i < from->Count(); ++i) {
        const TORXExprToken* conditions = ItemOrNone(from->Item(i), kSourceConditions);
        if (conditions != nullptr && conditions->Count() > 0) return true;
    }
    return false;
}

namespace {

bool HasOption(const TORXExprToken* query, std::int32_t code) {
    if (query == nullptr) return false;
    for (std::int32_t i = kQueryOptions; i < query->Count(); ++i) {
        const TORXExprToken* item = query->Item(i);
        if (item != nullptr && item->Code == code) return true;
    }
    return false;
}

}  // namespace

bool HasNoJoinOptimize(const TORXExprToken* query) { return HasOption(query, clNoJoinOptimize); }

bool HasJoinOptimizeCosts(const TORXExprToken* query) {
    return HasOption(query, clJoinOptimizeCosts);
}

// ---- join order ------------------------------------------------------------------------

namespace {

// Calls visit(source, entry) for every join entry of every FROM source until
// it answers true; answers whether it did.
template <typename Visit>
bool AnyJoinEntry(const TORXExprToken* query, const Visit& visit) {
    const TORXExprToken* from = FromClause(query);
    if (from == nullptr) return false;
    for (std::int32_t i = 0; i < from->Count(); ++i) {
        TORXExprToken* source = from->Item(i);
        const TORXExprToken* joins = JoinList(source);
        if (joins == nullptr) continue;
        for (std::int32_t j = 0; j < joins->Count(); ++j) {
            TORXExprToken* entry = joins->Item(j);
            if (entry != nullptr && visit(source, entry)) return true;
        }
    }
    return false;
}

std::int32_t IndexOfItem(const TORXExprToken* list, const TORXExprToken* node) {
    for (std::int32_t i = 0; i < list->Count(); ++i)
        if (list->Item(i) == node) return i;
    return -1;
}

}  // namespace

TORXExprToken* FindJoinHolder(const TORXExprToken* query, std::int32_t code,
                              const TORXExprToken* source) {
    TORXExprToken* holder = nullptr;
    AnyJoinEntry(query, [&](TORXExprToken* s, const TORXExprToken* entry) {
        if (entry->Target != source || entry->Code != code) return false;
        holder = s;
        return true;
    });
    return holder;
}

void NumberSources(TORXExprToken* query, bool withJoins) {
    TORXExprToken* from = FromClause(query);
    if (from == nullptr) return;
    for (std::int32_t i = 0; i < from->Count(); ++i) {
        TORXExprToken* source = from->Item(i);
        if (source == nullptr) continue;
        source->Ordinal = i;
        if (!withJoins) continue;
        if (TORXExprToken* joins = JoinList(source))
            for (std::int32_t j = 0; j < joins->Count(); ++j)
                if (joins->Item(j) != nullptr) joins->Item(j)->Ordinal = j;
    }
}

bool ReadsSourceInside(const TORXExprToken* node, const TORXExprToken* source) {
    if (node == nullptr) return false;
    if ((node->Kind == tkColumnReference || node->Kind == tkOuterColumnReference) &&
        node->Binding == source)
        return true;
    if (ReadsSourceInside(node->Left(), source) || ReadsSourceInside(node->Right(), source))
        return true;
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (ReadsSourceInside(node->Item(i), source)) return true;
    return false;
}

bool ConditionReferencesSource(const TORXExprToken* condition, const TORXExprToken* source) {
    if (condition == nullptr) return false;
    switch (condition->Kind) {
        case tkColumnReference:
        case tkOuterColumnReference:
            // An outer reference reads a source of an enclosing query, or,
            // in a join filter, a source joined before the filtered one.
            return condition->Binding == source;
        case tkBinaryOperator:
            // Logic, comparison and arithmetic alike: a column read through
            // any operator is read.
            return ConditionReferencesSource(condition->Left(), source) ||
                   ConditionReferencesSource(condition->Right(), source);
        case tkUnaryOperator:
            // A NOT that stays over an IN list or another operand without a
            // negated form, or a sign.
            return ConditionReferencesSource(condition->Left(), source);
        case tkPredicate:
        case tkFunctionCall:
        case tkRowValue:
            for (std::int32_t i = 0; i < condition->Count(); ++i)
                if (ConditionReferencesSource(condition->Item(i), source)) return true;
            return false;
        case tkQuery:
            // A correlated sub-query reads the current row of the sources
            // its outer references name.
            return ReadsSourceInside(condition, source);
        default:
            return false;
    }
}

bool ConditionsReferenceSource(const TORXExprToken* entry, const TORXExprToken* source) {
    if (entry == nullptr) return false;
    for (std::int32_t i = 0; i < entry->Count(); ++i)
        if (ConditionReferencesSource(entry->Item(i), source)) return true;
    return false;
}

void CollectJoinedSources(const TORXExprToken* entry, std::vector<const TORXExprToken*>& sources,
                          std::int32_t remaining) {
    if (entry == nullptr || entry->Target == nullptr || remaining < 0) return;
    sources.push_back(entry->Target);
    const TORXExprToken* joins = JoinList(entry->Target);
    for (std::int32_t i = 0; joins != nullptr && i < joins->Count(); ++i)
        CollectJoinedSources(joins->Item(i), sources, remaining - 1);
}

bool EntryReadsAny(const TORXExprToken* entry, const std::vector<const TORXExprToken*>& sources,
                   std::int32_t remaining) {
    if (entry == nullptr || remaining < 0) return false;
    for (const TORXExprToken* source : sources)
        if (ConditionsReferenceSource(entry, source)) return true;
    const TORXExprToken* joins = JoinList(entry->Target);
    for (std::int32_t i = 0; joins != nullptr && i < joins->Count(); ++i)
        if (EntryReadsAny(joins->Item(i), sources, remaining - 1)) return true;
    return false;
}

std::int32_t JoinInsertPosition(const TORXExprToken* source, const TORXExprToken* entry,
                                std::int32_t preferred) {
    // The joined rows are read entry by entry, and an entry, or a join below
    // it, may read a source another entry joins: the entry goes after the
    // last entry whose sources it reads, and before the first that reads
    // its own. Scanning from the end, with no preferred place, it goes just
    // after the last it reads: an inner join found that way always lands in
    // front of the outer entries it passed, which lie further on.
    const TORXExprToken* joins = JoinList(source);
    if (joins == nullptr) return 0;
    const TORXExprToken* from = source->Parent();
    const std::int32_t limit = from != nullptr ? from->Count() : 0;
    std::vector<const TORXExprToken*> joined;
    std::int32_t low = 0;
    for (std::int32_t i = joins->Count() - 1; i >= 0 && low == 0; --i) {
        joined.clear();
        CollectJoinedSources(joins->Item(i), joined, limit);
        if (EntryReadsAny(entry, joined, limit)) low = i + 1;
    }
    if (preferred < 0) return low;
    std::vector<const TORXExprToken*> own;
    CollectJoinedSources(entry, own, limit);
    std::int32_t high = joins->Count();
    for (std::int32_t i = 0; i < joins->Count() && high == joins->Count(); ++i)
        if (EntryReadsAny(joins->Item(i), own, limit)) high = i;
    // Entries that read each other both ways cannot both be satisfied; the
    // entry then follows what it reads.
    if (high < low) return low;
    return std::clamp(preferred, low, high);
}

bool IsJoinedElsewhere(const TORXExprToken* query, const TORXExprToken* exceptEntry,
                       const TORXExprToken* source) {
    return AnyJoinEntry(query, [&](const TORXExprToken*, const TORXExprToken* entry) {
        return entry != exceptEntry && entry->Target == source;
    });
}

bool HasInnerJoinTo(const TORXExprToken* query, const TORXExprToken* source) {
    return FindJoinHolder(query, clInnerJoin, source) != nullptr;
}

TORXExprToken* GroupHolder(const TORXExprToken* query, const TORXExprToken* source) {
    TORXExprToken* holder = FindJoinHolder(query, clInnerJoin, source);
    return holder != nullptr ? holder : FindJoinHolder(query, clCommaJoin, source);
}

bool IsReachableByJoin(const TORXExprToken* query, std::int32_t code,
                       const TORXExprToken* source) {
    // Each step goes to a different holder; a chain can be no longer than the
    // FROM list, which also stops the walk on a malformed cyclic tree.
    const TORXExprToken* from = FromClause(query);
    const std::int32_t limit = from != nullptr ? from->Count() : 0;
    const TORXExprToken* current = source;
    for (std::int32_t steps = 0; current != nullptr && steps <= limit; ++steps) {
        if (FindJoinHolder(query, code, current) != nullptr) return true;
        current = GroupHolder(query, current);
    }
    return false;
}

void MoveSource(TORXExprToken* query, TORXExprToken* a, TORXExprToken* b, bool move) {
    TORXExprToken* from = FromClause(query);
    if (from == nullptr || a == b) return;
    const std::int32_t indexB = IndexOfItem(from, b);
    if (indexB < 0 || IndexOfItem(from, a) < 0) return;
    if (move) {
        from->RemoveItem(indexB);
        from->InsertItem(IndexOfItem(from, a), b);
    } else {
        const std::int32_t indexA = IndexOfItem(from, a);
        from->SetItem(indexA, b);
        from->SetItem(indexB, a);
    }
    NumberSources(query, false);
}

bool CanMoveJoin(const TORXExprToken* query, const TORXExprToken* source,
                 const TORXExprToken* entry) {
    const TORXExprToken* from = FromClause(query);
    if (from == nullptr || source == nullptr) return true;
    for (std::int32_t i = source->Ordinal + 2; i < from->Count(); ++i) {
        if (i < 0) continue;
        const TORXExprToken* other = from->Item(i);
        if (other != entry->Target && ConditionsReferenceSource(entry, other)) return false;
    }
    return true;
}

bool JoinsMovable(const TORXExprToken* query) {
    return !AnyJoinEntry(query, [&](const TORXExprToken* source, const TORXExprToken* entry) {
        return !CanMoveJoin(query, source, entry);
    });
}

namespace {

// Moves the comma entries of from's join list to the end of to's.
void MoveCommaEntries(TORXExprToken* from, TORXExprToken* to) {
    TORXExprToken* fromJoins = JoinList(from);
    TORXExprToken* toJoins = JoinList(to);
    if (fromJoins == nullptr || toJoins == nullptr) return;
    for (std::int32_t i = 0; i < fromJoins->Count();) {
        TORXExprToken* entry = fromJoins->Item(i);
        if (entry == nullptr || entry->Code != clCommaJoin) {
            ++i;
            continue;
        }
        fromJoins->RemoveItem(i);
        toJoins->AddItem(entry);
    }
}

// remaining bounds the walk up the holders by the number of sources, so that
// a malformed join list that holds a cycle cannot recurse without end.
//
// Turning a right outer join round makes its holder, with the whole group of
// sources joined to it, the optional side of the source it joined. So that
// the group hangs below that source, the join reaching the holder is turned
// round first, whether a right outer, an inner or a comma join. A comma
// entry of the holder joins another group of the FROM list to this one: it
// moves with the group's top to the source, never under the optional side.
void ReverseJoinWithin(TORXExprToken* query, std::int32_t code, TORXExprToken* source,
                       bool keepOrdinal, std::int32_t remaining) {
    if (remaining < 0) return;
    const bool regroup = code == clRightOuterJoin;
    TORXExprToken* holder = FindJoinHolder(query, code, source);
    if (holder == nullptr && regroup) holder = FindJoinHolder(query, clInnerJoin, source);
    if (holder == nullptr) holder = FindJoinHolder(query, clCommaJoin, source);
    if (holder == nullptr) return;
    ReverseJoinWithin(query, code, holder, false, remaining - 1);

    TORXExprToken* holderJoins = JoinList(holder);
    TORXExprToken* sourceJoins = JoinList(source);
    if (holderJoins == nullptr || sourceJoins == nullptr) return;
    const bool many = holderJoins->Count() > 1;

    TORXExprToken* entry = nullptr;
    for (std::int32_t i = 0; i < holderJoins->Count(); ++i) {
        TORXExprToken* candidate = holderJoins->Item(i);
        if (candidate != nullptr && candidate->Target == source) {
            entry = candidate;
            holderJoins->RemoveItem(i);
            break;
        }
    }
    if (entry == nullptr) return;

    if (entry->Code == clRightOuterJoin) entry->Code = clLeftOuterJoin;
    entry->Target = holder;
    for (std::int32_t i = 0; i < entry->Count(); ++i) SwapAllComparisons(entry->Item(i));

    // Put back, the entry goes where it was, unless the entries now there
    // read its sources or it theirs.
    const std::int32_t position =
        JoinInsertPosition(source, entry, keepOrdinal ? std::max(entry->Ordinal, 0) : -1);
    sourceJoins->InsertItem(position, entry);
    if (regroup) MoveCommaEntries(holder, source);

    MoveSource(query, holder, source, many);
    if (many) {
        for (std::int32_t i = 0; i < sourceJoins->Count(); ++i) {
            const TORXExprToken* other = sourceJoins->Item(i);
            if (other != nullptr && other->Target != holder && other->Target != nullptr)
                MoveSource(query, holder, other->Target, true);
        }
    }
}

}  // namespace

void ReverseJoin(TORXExprToken* query, std::int32_t code, TORXExprToken* source,
                 bool keepOrdinal) {
    const TORXExprToken* from = FromClause(query);
    ReverseJoinWithin(query, code, source, keepOrdinal, from != nullptr ? from->Count() : 0);
}

}  // namespace halvo
