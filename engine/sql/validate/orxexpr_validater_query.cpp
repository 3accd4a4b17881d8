// The query checks of the validater: the parts of a query's check that come
// after its names are bound. They check correlation names, counts and types,
// and prepare the query for execution: right outer joins are turned round,
// multiply joined sources are reached by one join each, ON and WHERE
// conditions move onto the sources they concern, select items get their
// names and types, GROUP BY, ORDER BY and aggregates become references to
// (possibly hidden) select items, and an IN sub-query gets the ordering its
// evaluation relies on.
#include "orxexpr_validater.h"

#include <vector>

#include "orxexpr_compiled.h"
#include "orxstring_chars.h"
#include "orxstring_collate.h"
#include "orxtype.h"

namespace halvo {

namespace {

constexpr std::int32_t kQuerySetOperation = 1;
constexpr std::int32_t kQuerySelectList = 2;
constexpr std::int32_t kQueryInto = 5;
constexpr std::int32_t kQueryFrom = 6;
constexpr std::int32_t kQueryWhere = 7;
constexpr std::int32_t kQueryGroupBy = 8;
constexpr std::int32_t kQueryHaving = 9;
constexpr std::int32_t kQueryOrderBy = 11;
constexpr std::int32_t kSourceConditions = 1;
constexpr std::int32_t kSourceJoins = 2;
constexpr std::int32_t kMaxSortColumns = 256;
constexpr std::int32_t kDefaultCharLength = 60;
constexpr std::int32_t kMaxInlineLength = 1024;

TORXExprToken* ItemOf(const TORXExprToken* node, std::int32_t index) {
    if (node == nullptr || index < 0 || index >= node->Count()) return nullptr;
    return node->Item(index);
}

// Frees a node whose children now live elsewhere.
void FreeShell(TORXExprToken* node) {
    node->SetLeft(nullptr);
    node->SetRight(nullptr);
    node->SetCount(0);
    FreeTree(node);
}

// Puts other's contents in node's place (node keeps its parent) and frees
// other's now empty node.
void ReplaceByOperand(TORXExprToken* node, TORXExprToken* other) {
    TORXExprToken* origin = node->Origin;
    node->Assign(*other);
    node->Origin = origin;
    FreeShell(other);
}

bool IsJoinEntry(const TORXExprToken* entry) {
    return entry != nullptr && entry->Kind == tkJoin && entry->Code != clCommaJoin;
}

std::int32_t IndexOf(const TORXExprToken* list, const TORXExprToken* node) {
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i)
        if (list->Item(i) == node) return i;
    return -1;
}

// The query whose FROM list holds source (none for anything else).
const TORXExprToken* OwnerQuery(const TORXExprToken* source) {
    if (source == nullptr || source->Kind != tkTableReference) return nullptr;
    const TORXExprToken* from = source->Parent();
    return from != nullptr ? from->Parent() : nullptr;
}

// The first column reference (in text order) of node bound to a FROM source
// of query.
const TORXExprToken* FirstOwnColumn(const TORXExprToken* node, const TORXExprToken* query) {
    const TORXExprToken* best = nullptr;
    const auto visit = [&](auto&& self, const TORXExprToken* n) -> void {
        if (n == nullptr) return;
        if ((n->Kind == tkColumnReference || n->Kind == tkOuterColumnReference) &&
            OwnerQuery(n->Binding) == query) {
            if (best == nullptr || n->Line < best->Line ||
                (n->Line == best->Line && n->Column < best->Column))
                best = n;
        }
        self(self, n->Left());
        self(self, n->Right());
        for (std::int32_t i = 0; i < n->Count(); ++i) self(self, n->Item(i));
    };
    visit(visit, node);
    return best;
}

bool IsComparison(const TORXExprToken* node) {
    return node->Kind == tkBinaryOperator && IsComparisonCode(node->Code);
}

bool IsAndOr(const TORXExprToken* node, std::uint8_t code) {
    return node->Kind == tkBinaryOperator && node->Code == code;
}

// A NOT that stays over an operand without a negated form.
bool IsNot(const TORXExprToken* node) {
    return node->Kind == tkUnaryOperator && node->Code == opNot;
}

// Column references of two sources of one query compared with each other
// (a join condition).
bool CrossSourceComparison(const TORXExprToken* node) {
    if (node == nullptr) return false;
    if (IsAndOr(node, opAnd) || IsAndOr(node, opOr))
        return CrossSourceComparison(node->Left()) || CrossSourceComparison(node->Right());
    if (node->Kind == tkUnaryOperator && node->Code == opNot)
        return CrossSourceComparison(node->Left());
    if (!IsComparison(node)) return false;
    std::vector<const TORXExprToken*> left;
    std::vector<const TORXExprToken*> right;
    const auto collect = [](auto&& self, const TORXExprToken* n,
                            std::vector<const TORXExprToken*>& out) -> void {
        if (n == nullptr) return;
        if (n->Kind == tkColumnReference && n->Binding != nullptr &&
            n->Binding->Kind == tkTableReference)
            out.push_back(n->Binding);
        self(self, n->Left(), out);
        self(self, n->Right(), out);
        for (std::int32_t i = 0; i < n->Count(); ++i) self(self, n->Item(i), out);
    };
    collect(collect, node->Left(), left);
    collect(collect, node->Right(), right);
    for (const TORXExprToken* a : left)
        for (const TORXExprToken* b : right)
            if (a != b && EnclosingQuery(a) == EnclosingQuery(b)) return true;
    return false;
}

bool HasColumnSide(const TORXExprToken* node) { return ContainsColumnReference(node); }

// Whether every column reference of node bound to a FROM source of query
// (sub-queries' outer references included) is bound to source, and there is
// at least one.
bool ReferencesOnlySource(const TORXExprToken* node, const TORXExprToken* query,
                          const TORXExprToken* source) {
    bool found = false;
    bool other = false;
    const auto visit = [&](auto&& self, const TORXExprToken* n) -> void {
        if (n == nullptr || other) return;
        if ((n->Kind == tkColumnReference || n->Kind == tkOuterColumnReference) &&
            OwnerQuery(n->Binding) == query) {
            if (n->Binding == source)
                found = true;
            else
                other = true;
        }
        self(self, n->Left());
        self(self, n->Right());
        for (std::int32_t i = 0; i < n->Count(); ++i) self(self, n->Item(i));
    };
    visit(visit, node);
    return found && !other;
}

// The top of the group source belongs to: the source reached by walking up
// the inner and comma joins that join it, which no outer join lies between.
const TORXExprToken* GroupTop(const TORXExprToken* query, const TORXExprToken* source) {
    const TORXExprToken* from = ItemOf(query, kQueryFrom);
    const std::int32_t limit = from != nullptr ? from->Count() : 0;
    const TORXExprToken* current = source;
    for (std::int32_t steps = 0; current != nullptr && steps <= limit; ++steps) {
        const TORXExprToken* holder = GroupHolder(query, current);
        if (holder == nullptr) return current;
        current = holder;
    }
    return current;
}

// Adds to group the sources that inner joins join to top, directly or
// through one another, and that are written before preserved: with top, the
// group of sources a RIGHT OUTER JOIN closed, which the join turned round
// makes optional as a whole. remaining bounds the walk on a cyclic list.
void CollectOptionalGroup(const TORXExprToken* top, const TORXExprToken* preserved,
                          std::vector<TORXExprToken*>& group, std::int32_t remaining) {
    const TORXExprToken* joins = ItemOf(top, kSourceJoins);
    for (std::int32_t j = 0; remaining >= 0 && joins != nullptr && j < joins->Count(); ++j) {
        const TORXExprToken* entry = joins->Item(j);
        if (entry == nullptr || entry->Code != clInnerJoin || entry->Target == nullptr ||
            !WrittenBefore(entry->Target, preserved))
            continue;
        group.push_back(entry->Target);
        CollectOptionalGroup(entry->Target, preserved, group, remaining - 1);
    }
}

// The member of group that condition reads and that is joined last (none:
// nullptr).
TORXExprToken* LastJoinedReadSource(const TORXExprToken* condition,
                                    const std::vector<TORXExprToken*>& group) {
    TORXExprToken* last = nullptr;
    for (TORXExprToken* member : group)
        if (ConditionReferencesSource(condition, member) &&
            (last == nullptr || member->Ordinal > last->Ordinal))
            last = member;
    return last;
}

// The inner join entry whose joined source is source (none: nullptr).
TORXExprToken* InnerJoinEntryOf(const TORXExprToken* query, const TORXExprToken* source) {
    const TORXExprToken* holder = FindJoinHolder(query, clInnerJoin, source);
    const TORXExprToken* joins = ItemOf(holder, kSourceJoins);
    for (std::int32_t j = 0; joins != nullptr && j < joins->Count(); ++j)
        if (joins->Item(j) != nullptr && joins->Item(j)->Target == source &&
            joins->Item(j)->Code == clInnerJoin)
            return joins->Item(j);
    return nullptr;
}

}  // namespace

// ---- conditions ----------------------------------------------------------------------------------

TORXExprToken* TORXExprValidater::CompleteQueryCondition(TORXExprToken* condition) {
    RequireBoolean(condition);
    return EliminateNot(condition, false);
}

// ---- FROM sources ------------------------------------------------------------------------------------

void TORXExprValidater::CheckQuerySources(TORXExprToken* query) {
    TORXExprToken* from = ItemOf(query, kQueryFrom);
    if (from == nullptr) return;
    CheckSourceNames(from);
    PlaceJoins(query);
    TurnRightJoins(query);
    ResolveMultipleJoins(query);
    NumberSources(query, true);
}

void TORXExprValidater::CheckSourceNames(TORXExprToken* from) {
    const auto effectiveName = [](const TORXExprToken* source) -> const std::string& {
        return source->Alias.empty() ? source->Name : source->Alias;
    };
    for (std::int32_t i = 0; i < from->Count(); ++i) {
        TORXExprToken* source = from->Item(i);
        if (source == nullptr) continue;
        for (std::int32_t j = 0; j < i; ++j) {
            const TORXExprToken* earlier = from->Item(j);
            if (earlier != nullptr && SameTextNoCase(effectiveName(earlier), effectiveName(source)))
                RaiseInvalid(source, "duplicate table or table correlation name found");
        }
        if (!source->Alias.empty() && !IsValidName(source->Alias))
            RaiseInvalid(source, "invalid correlation name");
    }
}

void TORXExprValidater::PlaceJoins(TORXExprToken* query) {
    TORXExprToken* from = ItemOf(query, kQueryFrom);
    for (std::int32_t s = from->Count() - 1; s >= 0; --s) {
        TORXExprToken* holder = from->Item(s);
        TORXExprToken* joins = ItemOf(holder, kSourceJoins);
        if (joins == nullptr) continue;
        for (std::int32_t j = joins->Count() - 1; j >= 0; --j) {
            if (j >= joins->Count()) continue;
            TORXExprToken* entry = joins->Item(j);
            if (!IsJoinEntry(entry)) continue;
            // The last source before the joined one that the conditions reference.
            const std::int32_t target = IndexOf(from, entry->Target);
            TORXExprToken* newHolder = nullptr;
            for (std::int32_t k = target - 1; k >= 0; --k)
                if (ConditionsReferenceSource(entry, from->Item(k))) {
                    newHolder = from->Item(k);
                    break;
                }
            if (newHolder == nullptr || newHolder == holder) continue;
            TORXExprToken* newJoins = ItemOf(newHolder, kSourceJoins);
            if (newJoins == nullptr) continue;
            joins->RemoveItem(j);
            newJoins->InsertItem(JoinInsertPosition(newHolder, entry), entry);
        }
    }
}

void TORXExprValidater::TurnRightJoins(TORXExprToken* query) {
    TORXExprToken* from = ItemOf(query, kQueryFrom);
    // The entries in the order they are looked at; turning one round moves
    // entries and sources, so the list is taken first.
    std::vector<TORXExprToken*> entries;
    for (std::int32_t s = 0; s < from->Count(); ++s) {
        TORXExprToken* joins = ItemOf(from->Item(s), kSourceJoins);
        for (std::int32_t j = joins != nullptr ? joins->Count() - 1 : -1; j >= 0; --j)
            if (IsJoinEntry(joins->Item(j))) entries.push_back(joins->Item(j));
    }
    for (TORXExprToken* entry : entries) {
        if (entry->Code == clRightOuterJoin && entry->Target != nullptr) {
            ReverseJoin(query, clRightOuterJoin, entry->Target, false);
            SinkIntoOptionalGroup(query, entry);
        }
        if (!JoinsMovable(query))
            RaiseInvalid(entry->Count() > 0 && entry->Item(0) != nullptr ? entry->Item(0) : entry,
                         "this expression refers to a table or column that is not in scope yet");
    }
}

// A RIGHT OUTER JOIN turned round joins the top of the group it closed, and
// its ON may read the other sources of the group, which are joined after
// the top; turning the group round can likewise leave an inner join of the
// group reading a source joined after its own. The group matches a row of
// the preserved side when some row of all its sources together passes all
// those conditions, so each part of them that reads a source of the group
// joined after the join's own goes on the inner join of the member it reads
// that is joined last, where all it reads is joined; the group still reads
// as NULL when no row of it passes.
void TORXExprValidater::SinkIntoOptionalGroup(const TORXExprToken* query, TORXExprToken* entry) {
    const TORXExprToken* joins = entry->Parent();
    const TORXExprToken* preserved = joins != nullptr ? joins->Parent() : nullptr;
    const TORXExprToken* from = ItemOf(query, kQueryFrom);
    if (preserved == nullptr || entry->Target == nullptr || from == nullptr) return;
    std::vector<TORXExprToken*> group;
    CollectOptionalGroup(entry->Target, preserved, group, from->Count());
    if (group.empty()) return;
    std::vector<TORXExprToken*> entries = {entry};
    for (const TORXExprToken* member : group)
        if (TORXExprToken* inner = InnerJoinEntryOf(query, member)) entries.push_back(inner);
    for (TORXExprToken* join : entries) {
        TORXExprToken* condition = ItemOf(join, 0);
        if (condition != nullptr && SinkGroupCondition(query, group, condition, join->Target))
            join->RemoveItem(0);
    }
}

bool TORXExprValidater::SinkGroupCondition(const TORXExprToken* query,
                                           const std::vector<TORXExprToken*>& group,
                                           TORXExprToken* condition, const TORXExprToken* joined) {
    const TORXExprToken* last = LastJoinedReadSource(condition, group);
    if (last == nullptr || last->Ordinal <= joined->Ordinal) return false;
    if (IsAndOr(condition, opAnd)) {
        // A conjunction is split: each part goes where what it reads is joined.
        TORXExprToken* left = condition->Left();
        TORXExprToken* right = condition->Right();
        const bool leftMoved = left != nullptr && SinkGroupCondition(query, group, left, joined);
        const bool rightMoved = right != nullptr && SinkGroupCondition(query, group, right, joined);
        return SettleSplit(condition, leftMoved, rightMoved);
    }
    TORXExprToken* inner = InnerJoinEntryOf(query, last);
    if (inner == nullptr) return false;
    // A join's ON is its first item: the part joins it in a conjunction.
    TORXExprToken* existing = ItemOf(inner, 0);
    if (existing == nullptr) {
        if (inner->Count() == 0)
            inner->AddItem(condition);
        else
            inner->SetItem(0, condition);
        return true;
    }
    auto* both = new TORXExprToken(tkBinaryOperator, opAnd);
    both->AssignDataType(*existing);
    both->CopyPosition(*existing);
    inner->SetItem(0, both);
    both->SetLeft(existing);
    both->SetRight(condition);
    return true;
}

void TORXExprValidater::ResolveMultipleJoins(TORXExprToken* query) {
    TORXExprToken* from = ItemOf(query, kQueryFrom);
    std::vector<TORXExprToken*> sources;
    for (std::int32_t s = 0; s < from->Count(); ++s) sources.push_back(from->Item(s));
    // Turning an inner join round can make another source multiply joined,
    // and two joins can turn each other round for ever: a source gets at most
    // as many passes as the query has sources, and a pass that changes
    // nothing ends it.
    const std::size_t maxPasses = sources.size();
    for (TORXExprToken* source : sources) {
        for (std::size_t pass = 0; pass < maxPasses; ++pass) {
            bool changed = false;
            TORXExprToken* joins = ItemOf(source, kSourceJoins);
            for (std::int32_t j = 0; joins != nullptr && j < joins->Count(); ++j) {
                TORXExprToken* entry = joins->Item(j);
                if (!IsJoinEntry(entry) || !IsJoinedElsewhere(query, entry, entry->Target))
                    continue;
                if (FindJoinHolder(query, clInnerJoin, entry->Target) == nullptr &&
                    FindJoinHolder(query, clCommaJoin, entry->Target) == nullptr)
                    continue;  // nothing to turn round
                ReverseJoin(query, clInnerJoin, entry->Target, false);
                changed = true;
                break;
            }
            if (!changed) break;
        }
    }
    for (std::int32_t s = 0; s < from->Count(); ++s) {
        TORXExprToken* joins = ItemOf(from->Item(s), kSourceJoins);
        for (std::int32_t j = 0; joins != nullptr && j < joins->Count(); ++j) {
            TORXExprToken* entry = joins->Item(j);
            if (IsJoinEntry(entry) && IsJoinedElsewhere(query, entry, entry->Target))
                RaiseInvalid(entry->Target, "this table is the target of multiple join conditions");
        }
    }
}

// ---- select list ------------------------------------------------------------------------------------

void TORXExprValidater::CheckSelectItem(TORXExprToken* query, std::int32_t& position) {
    TORXExprToken* items = query->Item(kQuerySelectList);
    TORXExprToken* item = items->Item(position);
    TORXExprToken* expression = ItemOf(item, 0);
    if (expression == nullptr) {
        ++position;
        return;
    }
    if (IsColumnWildcard(expression)) {
        // The compiled expression puts the source's columns (every source's
        // for an unqualified "*") in the item's place.
        const std::int32_t before = items->Count();
        source_->ExpandSelectWildcard(query, item, position, expression->Binding);
        position += items->Count() - before + 1;
        return;
    }
    ApplyInlineLength(expression);
    ++position;
}

void TORXExprValidater::ApplyInlineLength(TORXExprToken* expression) {
    if (expression->DataType != dtChar && expression->DataType != dtBytes) return;
    if (expression->Length == 0) expression->Length = kDefaultCharLength;
    if (expression->Length > kMaxInlineLength) {
        const bool text = expression->DataType == dtChar;
        expression->DataType = dtLOB;
        expression->SubType = text ? stCLOB : stBLOB;
    }
}

void TORXExprValidater::FinishSelectItem(TORXExprToken* query, TORXExprToken* item) {
    NameSelectItem(query, item);
    TORXExprToken* expression = ItemOf(item, 0);
    if (expression == nullptr) return;
    if (expression->IsNullConstant())
        RaiseInvalid(expression, "a constant NULL value is not allowed as a SELECT expression");
    TORXExprToken* list = ItemOf(query, kQuerySelectList);
    if (list != nullptr && list->Code == clDistinct) RequireNonLob(expression);
    item->AssignDataType(*expression);
    item->CopyPosition(*expression);
}

TORXExprValidater::TSelectSummary TORXExprValidater::SummarizeSelectList(
    const TORXExprToken* query) {
    TSelectSummary summary;
    const TORXExprToken* list = ItemOf(query, kQuerySelectList);
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
        const TORXExprToken* item = list->Item(i);
        if (item == nullptr || item->Hidden) continue;
        ++summary.VisibleCount;
        const TORXExprToken* expression = ItemOf(item, 0);
        if (ContainsAggregate(expression)) {
            summary.HasAggregate = true;
        } else if (ContainsColumnReference(expression)) {
            summary.HasColumn = true;
            summary.ColumnItem = const_cast<TORXExprToken*>(item);
        }
    }
    return summary;
}

void TORXExprValidater::CheckSelectList(TORXExprToken* query) {
    TORXExprToken* list = ItemOf(query, kQuerySelectList);
    if (list == nullptr) return;
    for (std::int32_t i = 0; i < list->Count(); ++i)
        if (list->Item(i) != nullptr) FinishSelectItem(query, list->Item(i));
    const TSelectSummary summary = SummarizeSelectList(query);
    const TORXExprToken* groupBy = ItemOf(query, kQueryGroupBy);
    if (summary.HasAggregate && summary.HasColumn && (groupBy == nullptr || groupBy->Count() == 0)) {
        TORXExprToken* column = NextColumnReference(ItemOf(summary.ColumnItem, 0), nullptr);
        RaiseInvalid(column != nullptr ? column : summary.ColumnItem,
                     "the necessary GROUP BY clause is missing");
    }
    if (list->Count() == 1 && list->Item(0) != nullptr) query->AssignDataType(*list->Item(0));
}

void TORXExprValidater::CheckInto(TORXExprToken* query) {
    TORXExprToken* into = ItemOf(query, kQueryInto);
    TORXExprToken* list = ItemOf(query, kQuerySelectList);
    if (into == nullptr || list == nullptr) return;
    if (into->Count() != list->Count())
        RaiseInvalid(into,
                     "the number of SELECT column must match the number of INTO clause parameters");
    for (std::int32_t i = 0; i < into->Count(); ++i) {
        TORXExprToken* target = into->Item(i);
        if (target == nullptr) continue;
        CheckKind(target, {tkDynamicParameterReference});
        if (TORXExprToken* definition = target->Binding) {
            definition->Code = clOutParameter;
            definition->AssignDataType(*list->Item(i));
            target->AssignDataType(*definition);
        }
    }
}

// ---- moving conditions ------------------------------------------------------------------------

bool TORXExprValidater::MoveToSource(TORXExprToken* query, TORXExprToken* condition,
                                     const TORXExprToken* entry) {
    if (entry != nullptr && entry->Code != clInnerJoin) {
        // An outer join's ON decides which rows of its joined source match a
        // row of the preserved side; it removes no preserved row. A condition
        // on the joined source alone limits that source's rows and can go on
        // its list; any other stays in the ON.
        TORXExprToken* joined = entry->Target;
        if (joined == nullptr || !ReferencesOnlySource(condition, query, joined)) return false;
        TORXExprToken* destination = ItemOf(joined, kSourceConditions);
        if (destination == nullptr) return false;
        destination->AddItem(condition);
        return true;
    }
    const TORXExprToken* column = FirstOwnColumn(condition, query);
    TORXExprToken* source = nullptr;
    if (entry != nullptr) {
        // A part of an inner join's ON limits the rows of the group the join
        // belongs to (the sources inner and comma joins hold together), which
        // may be the optional side of an outer join: it goes on the source it
        // reads when that is a member of the group, a part that reads none on
        // the joined source. One over a source outside the group (the
        // preserved side) stays in the ON, where a group row that fails it
        // leaves the group without a row rather than removing the preserved
        // row.
        source = column != nullptr ? column->Binding : entry->Target;
        if (source == nullptr || GroupTop(query, source) != GroupTop(query, entry->Target)) return false;
    } else {
        // A WHERE condition on a source an outer join may leave without a
        // row stays in WHERE, where the NULL row is tested.
        source = column != nullptr ? column->Binding : ItemOf(ItemOf(query, kQueryFrom), 0);
        if (source == nullptr || IsReachableByJoin(query, clLeftOuterJoin, source)) return false;
    }
    TORXExprToken* destination = ItemOf(source, kSourceConditions);
    if (destination == nullptr) return false;
    destination->AddItem(condition);
    return true;
}

TORXExprToken* TORXExprValidater::WhereClause(TORXExprToken* query, const TORXExprToken* position) {
    TORXExprToken* where = ItemOf(query, kQueryWhere);
    if (where != nullptr) return where;
    if (query->Count() <= kQueryWhere) query->SetCount(kQueryWhere + 1);
    where = new TORXExprToken(tkClause, 0);
    where->CopyPosition(*position);
    query->SetItem(kQueryWhere, where);
    return where;
}

void TORXExprValidater::PushDownWhere(TORXExprToken* query) {
    TORXExprToken* where = ItemOf(query, kQueryWhere);
    if (where == nullptr) return;
    for (std::int32_t i = 0; i < where->Count();) {
        TORXExprToken* condition = where->Item(i);
        if (condition != nullptr && TryMoveCondition(query, condition))
            where->RemoveItem(i);
        else
            ++i;
    }
}

bool TORXExprValidater::TryMoveCondition(TORXExprToken* query, TORXExprToken* condition) {
    if (!ContainsColumnReference(condition) && !ContainsCorrelatedQuery(condition))
        return MoveToSource(query, condition, nullptr);
    if (IsAndOr(condition, opAnd) || IsAndOr(condition, opOr)) {
        if (!CrossSourceComparison(condition) && !ContainsCorrelatedQuery(condition) &&
            !MixesSources(condition))
            return MoveToSource(query, condition, nullptr);
        if (condition->Code == opOr) return false;
        TORXExprToken* left = condition->Left();
        TORXExprToken* right = condition->Right();
        const bool leftMoved = left != nullptr && TryMoveCondition(query, left);
        const bool rightMoved = right != nullptr && TryMoveCondition(query, right);
        return SettleSplit(condition, leftMoved, rightMoved);
    }
    if (IsComparison(condition)) {
        if (!HasColumnSide(condition->Left()) && HasColumnSide(condition->Right()))
            condition->SwapComparison();
        if (CrossSourceComparison(condition) || ContainsCorrelatedQuery(condition) ||
            MixesSources(condition))
            return false;
        return MoveToSource(query, condition, nullptr);
    }
    if (condition->Kind == tkPredicate || condition->Kind == tkFunctionCall ||
        condition->Kind == tkRowValue || IsNot(condition)) {
        if (ContainsCorrelatedQuery(condition) || MixesSources(condition)) return false;
        return MoveToSource(query, condition, nullptr);
    }
    return false;
}

bool TORXExprValidater::SettleSplit(TORXExprToken* node, bool leftMoved, bool rightMoved) {
    if (leftMoved && rightMoved) {
        FreeShell(node);
        return true;
    }
    if (leftMoved) {
        node->SetLeft(nullptr);
        ReplaceByOperand(node, node->Right());
    } else if (rightMoved) {
        node->SetRight(nullptr);
        ReplaceByOperand(node, node->Left());
    }
    return false;
}

void TORXExprValidater::PushDownOn(TORXExprToken* query) {
    TORXExprToken* from = ItemOf(query, kQueryFrom);
    for (std::int32_t s = 0; from != nullptr && s < from->Count(); ++s) {
        TORXExprToken* source = from->Item(s);
        TORXExprToken* joins = ItemOf(source, kSourceJoins);
        for (std::int32_t j = 0; joins != nullptr && j < joins->Count();) {
            TORXExprToken* entry = joins->Item(j);
            if (!IsJoinEntry(entry)) {
                ++j;
                continue;
            }
            for (std::int32_t c = 0; c < entry->Count();) {
                TORXExprToken* condition = entry->Item(c);
                if (condition != nullptr &&
                    TryMoveJoinCondition(query, source, false, condition, entry))
                    entry->RemoveItem(c);
                else
                    ++c;
            }
            // An outer join stays one with an empty ON: its joined source's
            // list then holds all its conditions. An inner join left without
            // conditions still joins its source, as a comma join: each row
            // of the holder meets each row of the source that passes the
            // source's own conditions.
            if (entry->Count() == 0 && entry->Code == clInnerJoin) entry->Code = clCommaJoin;
            ++j;
        }
    }
}

bool TORXExprValidater::TryMoveJoinCondition(TORXExprToken* query, TORXExprToken* source,
                                             bool underOr, TORXExprToken* condition,
                                             const TORXExprToken* entry) {
    const bool isAnd = IsAndOr(condition, opAnd);
    const bool isOr = IsAndOr(condition, opOr);
    // A correlated subquery reads the rows of the sources it names, which a
    // source's own filter does not see: like a condition over two sources it
    // stays in the ON.
    const bool correlated = ContainsCorrelatedQuery(condition);
    const bool stays = (correlated && entry->Code == clInnerJoin) || MixesSources(condition);
    // A source's join filter does not see the rows a correlated subquery
    // reads: an inner join's condition with one is applied to the joined
    // rows, as WHERE, unless an outer join may leave the source without a
    // row.
    if (correlated && !isAnd && !underOr && entry->Code == clInnerJoin &&
        !IsReachableByJoin(query, clLeftOuterJoin, entry->Target)) {
        WhereClause(query, condition)->AddItem(condition);
        return true;
    }
    if (isAnd || isOr) {
        if (isOr && stays) return false;
        // A whole that cannot move (one of an outer join's ON on more than
        // its joined source) may still have operands that can.
        if (!underOr && !stays && !CrossSourceComparison(condition->Left()) &&
            !CrossSourceComparison(condition->Right()) && MoveToSource(query, condition, entry))
            return true;
        const bool operandsUnderOr = underOr || isOr;
        TORXExprToken* left = condition->Left();
        TORXExprToken* right = condition->Right();
        const bool leftMoved =
            left != nullptr && TryMoveJoinCondition(query, source, operandsUnderOr, left, entry);
        const bool rightMoved =
            right != nullptr && TryMoveJoinCondition(query, source, operandsUnderOr, right, entry);
        return SettleSplit(condition, leftMoved, rightMoved);
    }
    if (IsComparison(condition)) {
        const bool leftColumns = HasColumnSide(condition->Left());
        const bool rightColumns = HasColumnSide(condition->Right());
        if (leftColumns == rightColumns) return false;
        if (!leftColumns) condition->SwapComparison();
        if (underOr || stays) return false;
        return MoveToSource(query, condition, entry);
    }
    if (condition->Kind == tkPredicate || condition->Kind == tkRowValue || IsNot(condition)) {
        if (underOr || stays) return false;
        return MoveToSource(query, condition, entry);
    }
    return false;
}

// ---- grouping -------------------------------------------------------------------------------------

void TORXExprValidater::CheckQueryGrouping(TORXExprToken* query) {
    PushDownWhere(query);
    // UPDATE and DELETE carry a query node for their target and WHERE only.
    if (query->Parent() != nullptr && query->Parent()->Kind == tkStatement) return;
    PushDownOn(query);
    OrderSetOperand(query);
    CheckGroupBy(query);
    CheckHaving(query);
}

void TORXExprValidater::OrderSetOperand(TORXExprToken* query) {
    const TORXExprToken* marker = ItemOf(query, kQuerySetOperation);
    if (marker == nullptr || marker->Code == 0) return;
    TORXExprToken* primary = EnclosingPrimaryQuery(query);
    TORXExprToken* orderBy = ItemOf(primary, kQueryOrderBy);
    TORXExprToken* list = ItemOf(query, kQuerySelectList);
    if (orderBy == nullptr || list == nullptr) return;
    for (std::int32_t i = 0; i < orderBy->Count(); ++i) {
        const TORXExprToken* expression = ItemOf(orderBy->Item(i), 0);
        if (expression == nullptr) continue;
        // The primary query's own ordering step still needs its expression
        // as written: a copy (in the same place of the tree, so its names
        // resolve as the original's do) is what is registered here.
        TORXTokenTree copy(CopyTree(expression));
        RegisterSelectExpression(query, copy.get(), true, false, true);
    }
}

void TORXExprValidater::BindSortCollation(TORXExprToken* sortItem) {
    TORXExprToken* collate = ItemOf(sortItem, 1);
    if (collate != nullptr && collate->Code == clCollate && ItemOf(collate, 0) != nullptr)
        BindName(collate->Item(0), tkCollationName);
}

void TORXExprValidater::RegisterSortItem(TORXExprToken* query, TORXExprToken* sortItem) {
    TORXExprToken* expression = ItemOf(sortItem, 0);
    if (expression == nullptr) return;
    TORXExprToken* selectItem =
        RegisterSelectExpression(query, expression, true, true, true);
    // The sort item itself becomes the reference: its expression is the
    // select item's; COLLATE and direction stay.
    TORXExprToken* old = sortItem->Item(0);
    sortItem->SetItem(0, nullptr);
    FreeTree(old);
    sortItem->Binding = selectItem;
    sortItem->Code = 0;
    sortItem->AssignDataType(*selectItem);
    RequireNonLob(sortItem);
}

void TORXExprValidater::CheckGroupBy(TORXExprToken* query) {
    TORXExprToken* groupBy = ItemOf(query, kQueryGroupBy);
    if (groupBy == nullptr || groupBy->Count() == 0) return;
    if (groupBy->Count() > kMaxSortColumns)
        RaiseInvalid(ItemOf(groupBy->Item(0), 0) != nullptr ? groupBy->Item(0)->Item(0)
                                                            : groupBy->Item(0),
                     FormatEngineMessage("the maximum number of GROUP BY columns (%s) exceeded",
                                         {std::to_string(kMaxSortColumns)}));
    for (std::int32_t i = 0; i < groupBy->Count(); ++i) {
        TORXExprToken* item = groupBy->Item(i);
        if (item == nullptr) continue;
        BindSortCollation(item);
        if (ContainsAggregate(ItemOf(item, 0)))
            RaiseInvalid(item, "aggregate functions not allowed in the GROUP BY clause");
        RegisterSortItem(query, item);
    }
}

void TORXExprValidater::CheckHaving(TORXExprToken* query) {
    TORXExprToken* having = ItemOf(query, kQueryHaving);
    if (having == nullptr) return;
    const TORXExprToken* groupBy = ItemOf(query, kQueryGroupBy);
    const TSelectSummary summary = SummarizeSelectList(query);
    if ((groupBy == nullptr || groupBy->Count() == 0) && summary.HasColumn &&
        !summary.HasAggregate)
        RaiseInvalid(having, "the necessary GROUP BY clause is missing");
    RegisterAggregates(query, having, nullptr, true);
    having = ItemOf(query, kQueryHaving);
    ValidateNode(having);
    RequireBoolean(having);
}

void TORXExprValidater::CheckSetOperation(TORXExprToken* query, TORXExprToken* other) {
    TORXExprToken* list = ItemOf(query, kQuerySelectList);
    TORXExprToken* otherList = ItemOf(other, kQuerySelectList);
    if (list == nullptr || otherList == nullptr) return;
    std::vector<TORXExprToken*> mine;
    std::vector<TORXExprToken*> theirs;
    for (std::int32_t i = 0; i < list->Count(); ++i)
        if (list->Item(i) != nullptr && !list->Item(i)->Hidden) mine.push_back(list->Item(i));
    for (std::int32_t i = 0; i < otherList->Count(); ++i)
        if (otherList->Item(i) != nullptr && !otherList->Item(i)->Hidden)
            theirs.push_back(otherList->Item(i));
    if (mine.size() != theirs.size())
        RaiseInvalid(theirs.empty() ? otherList : theirs.front(), "column counts do not match");
    const std::int32_t operation = ItemOf(other, kQuerySetOperation) != nullptr
                                       ? other->Item(kQuerySetOperation)->Code
                                       : 0;
    const bool distinct =
        operation == clUnion || operation == clIntersect || operation == clExcept;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        CheckAssignable(theirs[i], mine[i]);
        if (distinct) {
            RequireNonLob(mine[i]);
            RequireNonLob(theirs[i]);
        }
        Widen(mine[i], theirs[i]);
    }
}

// ---- ordering --------------------------------------------------------------------------------------

void TORXExprValidater::CheckQueryOrdering(TORXExprToken* query) {
    AddInOrdering(query);
    CheckOrderBy(query);
    TORXExprToken* list = ItemOf(query, kQuerySelectList);
    for (std::int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
        TORXExprToken* item = list->Item(i);
        if (item == nullptr || ItemOf(item, 0) == nullptr) continue;
        RegisterAggregates(query, item->Item(0), item, ContainsAggregate(item->Item(0)));
    }
    // Sub-queries of the select list and of HAVING read the group's values:
    // the query's aggregates written inside them and, in a grouped query,
    // its columns. The items added on the way hold no sub-query.
    if (list == nullptr) return;
    const TORXExprToken* groupBy = ItemOf(query, kQueryGroupBy);
    const bool grouped = groupBy != nullptr && groupBy->Count() > 0;
    const std::int32_t before = list->Count();
    // A group's own columns are computed before the group is known.
    const auto groupsBy = [groupBy](const TORXExprToken* item) {
        for (std::int32_t g = 0; groupBy != nullptr && g < groupBy->Count(); ++g)
            if (groupBy->Item(g) != nullptr && groupBy->Item(g)->Binding == item) return true;
        return false;
    };
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        TORXExprToken* item = list->Item(i);
        if (item != nullptr && !groupsBy(item)) RegisterOuterReferences(query, ItemOf(item, 0), false, grouped);
    }
    RegisterOuterReferences(query, ItemOf(query, kQueryHaving), false, grouped);
    // Such an aggregate makes the query an aggregate one, as one written
    // in its select list does.
    if (grouped) return;
    bool aggregated = false;
    for (std::int32_t i = before; i < list->Count(); ++i)
        aggregated = aggregated || ContainsAggregate(ItemOf(list->Item(i), 0));
    const TSelectSummary summary = SummarizeSelectList(query);
    if (aggregated && summary.HasColumn) {
        TORXExprToken* column = NextColumnReference(ItemOf(summary.ColumnItem, 0), nullptr);
        RaiseInvalid(column != nullptr ? column : summary.ColumnItem, "the necessary GROUP BY clause is missing");
    }
}

void TORXExprValidater::AddInOrdering(TORXExprToken* query) {
    const TORXExprToken* orderBy = ItemOf(query, kQueryOrderBy);
    if (orderBy != nullptr && orderBy->Count() > 0) return;
    if (query->Code == 0 || query->Count() <= kQueryOrderBy) return;
    const TORXExprToken* parent = query->Parent();
    if (parent == nullptr || parent->Kind != tkPredicate ||
        (parent->Code != prIn && parent->Code != prNotIn))
        return;
    const TSelectSummary summary = SummarizeSelectList(query);
    if (summary.HasAggregate && !summary.HasColumn) return;
    TORXExprToken* list = ItemOf(query, kQuerySelectList);
    auto* clause = new TORXExprToken(tkClause, 0);
    clause->CopyPosition(*query);
    query->SetItem(kQueryOrderBy, clause);
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        const TORXExprToken* item = list->Item(i);
        if (item == nullptr || item->Hidden) continue;
        auto* reference = new TORXExprToken(tkSelectItemReference, 0);
        reference->CopyPosition(*item);
        auto* column = new TORXExprToken(tkColumnReference, 0);
        column->Name = item->Alias;
        column->CopyPosition(*item);
        reference->AddItem(column);
        reference->AddItem(nullptr);  // COLLATE
        reference->AddItem(nullptr);  // direction
        // The column reference names the item by its alias (index and COLLATE slots empty).
        column->AddItem(nullptr);
        column->AddItem(nullptr);
        clause->AddItem(reference);
    }
}

void TORXExprValidater::CheckOrderBy(TORXExprToken* query) {
    TORXExprToken* orderBy = ItemOf(query, kQueryOrderBy);
    if (orderBy == nullptr || orderBy->Count() == 0) return;
    TORXExprToken* first = ItemOf(orderBy->Item(0), 0) != nullptr ? orderBy->Item(0)->Item(0)
                                                                   : orderBy->Item(0);
    const TSelectSummary summary = SummarizeSelectList(query);
    if (summary.HasAggregate && !summary.HasColumn)
        RaiseInvalid(first, "ORDER BY clause not allowed");
    if (orderBy->Count() > kMaxSortColumns)
        RaiseInvalid(first, FormatEngineMessage("the maximum number of ORDER BY columns (%s) exceeded",
                                                {std::to_string(kMaxSortColumns)}));
    for (std::int32_t i = 0; i < orderBy->Count(); ++i) {
        TORXExprToken* item = orderBy->Item(i);
        if (item == nullptr) continue;
        BindSortCollation(item);
        RegisterSortItem(query, item);
    }
}

void TORXExprValidater::CheckRangeBound(TORXExprToken* bound) {
    CheckKind(bound, {tkConstant, tkDynamicParameterReference});
    if (bound->Kind == tkDynamicParameterReference && bound->Binding != nullptr) {
        bound->Binding->SetDataType(dtInteger);
        bound->Binding->SetSubType(0);
        bound->AssignDataType(*bound->Binding);
    }
    RequireInteger(bound);
}

}  // namespace halvo
