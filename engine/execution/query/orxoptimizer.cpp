// The query optimiser and the plan text of a query: query filters from the
// conditions the validater attached to each FROM source, the join order
// (a smaller table becomes the driver when that makes the joins no worse),
// filters from the join conditions, and the lines of the execution plan.
#include <algorithm>

#include "orxcondition_verdicts.h"
#include "orxconfig_catalog.h"
#include "orxconfig_table.h"
#include "orxconsts.h"
#include "orxcursor_value.h"
#include "orxdbservices.h"
#include "orxexpr.h"
#include "orxexpr_builder.h"
#include "orxexprwalk.h"
#include "orxfilterexpr.h"
#include "orxlocal_cursor.h"
#include "orxlocal_eval.h"
#include "orxquerymgr.h"
#include "orxqueryresult.h"
#include "orxblobfile.h"
#include "orxindexmgr.h"
#include "orxrowsetfile.h"

namespace halvo {

namespace {

TORXExprToken* JoinsOf(const TORXExprToken* source) {
    return source != nullptr && source->Count() > queryitem::kSourceJoins ? source->Item(queryitem::kSourceJoins)
                                                                         : nullptr;
}

TORXExprToken* ConditionsOf(const TORXExprToken* source) {
    return source != nullptr && source->Count() > queryitem::kSourceConditions
               ? source->Item(queryitem::kSourceConditions)
               : nullptr;
}

bool IsJoin(const TORXExprToken* entry) {
    return entry != nullptr && entry->Kind == tkJoin && entry->Code != clCommaJoin && entry->Target != nullptr;
}

TORXExprToken* JoinCondition(const TORXExprToken* entry) { return entry->Count() > 0 ? entry->Item(0) : nullptr; }

std::string ConditionText(const TORXExprToken* condition) {
    TORXExprBuilder builder;
    builder.BuildExpression(condition);
    return builder.GetText();
}

const char* JoinKindText(std::uint8_t code) {
    switch (code) {
        case clLeftOuterJoin: return "left outer join";
        case clRightOuterJoin: return "right outer join";
        default: return "inner join";
    }
}

std::int32_t Combine(std::int32_t a, std::int32_t b) { return a == b ? a : 1; }

TORXLocalCursor& LocalCursorOf(const TORXExprToken* source) {
    auto* value = dynamic_cast<TORXCursorValue*>(source->Value.get());
    auto* cursor = value != nullptr ? dynamic_cast<TORXLocalCursor*>(value->Cursor()) : nullptr;
    if (cursor == nullptr) throw EORXRuntimeError("The FROM source " + source->Name + " has no local cursor");
    return *cursor;
}

struct TJoinCost {
    std::int32_t Level = 2;
    std::int64_t Rows = 0;
};

// The cost of the joins below a source, each measured by a temporary filter
// of its condition on the joined source's cursor.
TJoinCost CostOf(TORXEvaluatorContext& context, TORXExprToken* source, bool costs, std::int32_t depth) {
    TJoinCost cost;
    TORXExprToken* joins = JoinsOf(source);
    for (std::int32_t j = 0; joins != nullptr && j < joins->Count() && depth < 64; ++j) {
        TORXExprToken* entry = joins->Item(j);
        if (!IsJoin(entry) || JoinCondition(entry) == nullptr) continue;
        TORXExprToken* joined = entry->Target;
        TORXLocalCursor& cursor = LocalCursorOf(joined);
        TORXQueryFilter& filter =
            cursor.CreateQueryFilter(context, JoinCondition(entry), false, true, costs, false, joined, false);
        const std::int32_t handle = filter.Handle();
        const std::int32_t level = filter.Condition().FilterKind();
        const TORXExprToken* root = filter.Condition().Root();
        const std::int64_t estimate = root != nullptr ? root->EstimatedCount : 0;
        const TORXExprToken* below = JoinsOf(joined);
        bool hasJoins = false;
        for (std::int32_t k = 0; below != nullptr && k < below->Count(); ++k) hasJoins = hasJoins || IsJoin(below->Item(k));
        if (!hasJoins) {
            cost.Level = Combine(cost.Level, level);
            if (costs && LocalCursorOf(source).GetRowCount() > 0) cost.Rows += estimate;
        } else {
            const TJoinCost inner = CostOf(context, joined, costs, depth + 1);
            cost.Level = Combine(cost.Level, inner.Level);
            if (costs) cost.Rows += inner.Rows * estimate;
        }
        cursor.DropQueryFilter(handle);
    }
    return cost;
}

// The source whose join list joins source, by any kind of join (none: the
// driver).
TORXExprToken* JoinHolderOf(const TORXExprToken* query, const TORXExprToken* source) {
    for (const std::int32_t code : {clInnerJoin, clCommaJoin, clLeftOuterJoin, clRightOuterJoin})
        if (TORXExprToken* holder = FindJoinHolder(query, code, source)) return holder;
    return nullptr;
}

// Whether above is source or one of the sources that join it, directly or
// through others, up to the driver; limit bounds the walk.
bool IsAtOrAbove(const TORXExprToken* query, const TORXExprToken* above, const TORXExprToken* source,
                 std::int32_t limit) {
    for (const TORXExprToken* current = source; current != nullptr && limit >= 0; --limit) {
        if (current == above) return true;
        current = JoinHolderOf(query, current);
    }
    return false;
}

// The operands of an AND chain, left to right; any other condition is its
// own only operand.
void CollectConjuncts(TORXExprToken* condition, std::vector<TORXExprToken*>& parts) {
    if (condition == nullptr) return;
    if (condition->Kind == tkBinaryOperator && condition->Code == opAnd && condition->Left() != nullptr &&
        condition->Right() != nullptr) {
        CollectConjuncts(condition->Left(), parts);
        CollectConjuncts(condition->Right(), parts);
        return;
    }
    parts.push_back(condition);
}

// A condition an index of the source it is a filter of may serve: a
// comparison or predicate without a sub-query.
bool MayWalkAnIndex(const TORXExprToken* condition) {
    const bool comparison = condition->Kind == tkBinaryOperator && IsComparisonCode(condition->Code);
    return (comparison || condition->Kind == tkPredicate) && !ContainsQuery(condition);
}

}  // namespace

std::string TORXQueryManager::SourceTitle(const TORXExprToken* source) const {
    return source->Alias.empty() ? source->Name : source->Name + " (" + source->Alias + ")";
}

// ---------------------------------------------------------------------------
// Filters.

void TORXQueryManager::DropQueryFilters() {
    std::vector<TSourceFilter> filters = std::move(filters_);
    filters_.clear();
    for (const TORXExprToken* source : earlySources_)
        if (TORXCursorValue* value = SourceValue(source)) value->ClearJoinRowConditions();
    earlySources_.clear();
    lateWhere_.clear();
    whereSplit_ = false;
    for (TSourceFilter& f : filters) {
        auto* cursor = dynamic_cast<TORXLocalCursor*>(f.Cursor);
        if (cursor == nullptr) continue;
        // A join tested row by row has no filter of its own.
        if (f.Handle != 0) cursor->DropQueryFilter(f.Handle);
        if (f.Join)
            if (TORXCursorValue* value = SourceValue(f.Source)) {
                value->SetJoinFilter(0);
                value->ClearJoinRowConditions();
            }
    }
    // No source tests a condition through them any more.
    verdicts_.clear();
}

bool TORXQueryManager::ComputesColumns(const TORXExprToken* source) const {
    auto* live = static_cast<TORXQueryManager*>(LocalCursorOf(source).QueryManager());
    return live != nullptr && live != this && live->Sensitive() && live->HasComputedColumns();
}

bool TORXQueryManager::OpensWhenNeeded(const TORXExprToken* source) {
    TORXExprToken* query = Query();
    if (SourceCount() < 2 || source == Source(0) || source->Code != clDerivedTable || callsRoutines_ ||
        !IsReachableByJoin(query, clLeftOuterJoin, source))
        return false;
    TORXDatabaseServices* database = Context().CurrentDatabase != nullptr ? Context().CurrentDatabase
                                                                          : Context().database;
    if (database == nullptr) return false;
    TORXCatalog& catalog = database->Catalog();
    // Every table the derived query reads, through derived tables of its
    // own, must be a stored table without encryption; a view or a table
    // that cannot be found now opens at once.
    bool plain = true;
    AnyNode(source, [&](const TORXExprToken* node) {
        if (node == source || node->Kind != tkTableReference || node->Code == clDerivedTable) return false;
        TORXTableDefinition* found = nullptr;
        try {
            found = catalog.FindSourceTable(node, false, nullptr);
        } catch (const std::exception&) {
            found = nullptr;
        }
        auto* table = dynamic_cast<TORXBaseTable*>(found);
        plain = table != nullptr && !table->Encrypted();
        return !plain;
    });
    return plain;
}

void TORXQueryManager::OpenDeferredSources(bool all) {
    if (deferredSources_.empty()) return;
    if (!all && !callsRoutines_ && LocalCursorOf(Source(0)).GetRowCount() == 0) return;
    TORXContextGuard guard(Evaluator(), &Context());
    const std::vector<TORXExprToken*> sources = std::move(deferredSources_);
    deferredSources_.clear();
    for (TORXExprToken* source : sources) Evaluator().EvaluateNode(source);
    CollectTables();
}

void TORXQueryManager::MakeSourceFilters() {
    DropQueryFilters();
    rowConditions_.clear();
    // A driver without rows makes no joined row: the sources still closed
    // stay so, and nothing is filtered.
    if (!deferredSources_.empty()) return;
    for (std::int32_t i = 0; i < SourceCount(); ++i) {
        TORXExprToken* source = Source(i);
        TORXExprToken* conditions = ConditionsOf(source);
        // Conditions on a source whose cursor computes columns are
        // evaluated row by row.
        const bool computing = conditions != nullptr && ComputesColumns(source);
        for (std::int32_t c = 0; conditions != nullptr && c < conditions->Count(); ++c) {
            TORXExprToken* condition = conditions->Item(c);
            if (condition == nullptr) continue;
            // A condition a filter cannot test (columns the cursor computes,
            // or a correlated sub-query, which a filter does not run again
            // for each row it tests) on a source that an outer join may leave
            // without a row is tested on each row the source's cursor reads,
            // as a join condition: tested on the joined row it would drop the
            // row of the preserved side that met the NULL row.
            if ((computing || ContainsCorrelatedQuery(condition)) &&
                IsReachableByJoin(Query(), clLeftOuterJoin, source) && TestOnEachRow(source, condition))
                continue;
            if (computing) {
                // With other sources joined, it is tested on each row of its
                // own source as that is positioned, not on each joined row.
                TORXCursorValue* value = SourceCount() > 1 ? SourceValue(source) : nullptr;
                if (value != nullptr) {
                    value->AddJoinRowCondition(condition);
                    earlySources_.push_back(source);
                } else {
                    rowConditions_.push_back(condition);
                }
                continue;
            }
            TORXLocalCursor& cursor = LocalCursorOf(source);
            TORXQueryFilter& filter = cursor.CreateQueryFilter(Context(), condition, false, true, true, false, source, true);
            TSourceFilter entry;
            entry.Cursor = &cursor;
            entry.Handle = filter.Handle();
            entry.Level = filter.Condition().FilterKind();
            entry.Source = source;
            entry.Condition = condition;
            entry.Plan = filter.Condition().BuildPlanText();
            filters_.push_back(entry);
        }
    }
    const bool several = SourceCount() > 1;
    for (TSourceFilter& f : filters_)
        if (!several || f.Level > 0) static_cast<TORXLocalCursor*>(f.Cursor)->ActivateQueryFilter(f.Handle);
}

bool TORXQueryManager::OptimizeJoins() {
    TORXExprToken* query = Query();
    if (SourceCount() < 2 || HasNoJoinOptimize(query) || !deferredSources_.empty()) return false;
    const bool costs = HasJoinOptimizeCosts(query);
    bool reordered = false;
    bool restart = true;
    for (std::int32_t rounds = 0; restart && rounds <= SourceCount(); ++rounds) {
        restart = false;
        TORXExprToken* driver = Source(0);
        std::int64_t best = LocalCursorOf(driver).GetRowCount();
        for (std::int32_t i = 1; i < SourceCount() && !restart; ++i) {
            TORXExprToken* candidate = Source(i);
            if (!HasInnerJoinTo(query, candidate) || IsReachableByJoin(query, clLeftOuterJoin, candidate)) continue;
            const std::int64_t rows = LocalCursorOf(candidate).GetRowCount();
            if (rows >= best) continue;
            best = rows;
            const TJoinCost before = CostOf(Context(), driver, costs, 0);
            ReverseJoin(query, clInnerJoin, candidate, false);
            const TJoinCost after = CostOf(Context(), Source(0), costs, 0);
            if (Source(0) == candidate && after.Rows <= before.Rows && after.Level >= before.Level &&
                JoinsMovable(query)) {
                reordered = true;
                restart = true;
                continue;
            }
            ReverseJoin(query, clInnerJoin, driver, true);
            best = LocalCursorOf(driver).GetRowCount();
            // The scan goes on after the rejected candidate, which may have
            // moved; find it again.
            for (std::int32_t k = 0; k < SourceCount(); ++k)
                if (Source(k) == candidate) i = std::max(i, k);
        }
    }
    return reordered;
}

void TORXQueryManager::MakeJoinFilters() {
    if (!deferredSources_.empty()) return;
    for (TSourceFilter& f : filters_)
        if (!f.Join && f.Level == 0 && SourceCount() > 1)
            static_cast<TORXLocalCursor*>(f.Cursor)->ActivateQueryFilter(f.Handle);
    const bool costs = HasJoinOptimizeCosts(Query());
    for (std::int32_t i = 0; i < SourceCount(); ++i) {
        TORXExprToken* joins = JoinsOf(Source(i));
        for (std::int32_t j = 0; joins != nullptr && j < joins->Count(); ++j) {
            TORXExprToken* entry = joins->Item(j);
            if (!IsJoin(entry) || JoinCondition(entry) == nullptr) continue;
            TORXExprToken* joined = entry->Target;
            TORXLocalCursor& cursor = LocalCursorOf(joined);
            if ((ComputesColumns(joined) || ContainsCorrelatedQuery(JoinCondition(entry))) &&
                TestOnEachRow(joined, JoinCondition(entry)))
                continue;
            TORXQueryFilter& filter =
                cursor.CreateQueryFilter(Context(), JoinCondition(entry), false, true, costs, false, joined, false);
            TSourceFilter record;
            record.Cursor = &cursor;
            record.Handle = filter.Handle();
            record.Level = filter.Condition().FilterKind();
            record.Source = joined;
            record.Condition = JoinCondition(entry);
            record.Join = true;
            record.Plan = filter.Condition().BuildPlanText();
            filters_.push_back(record);
            if (TORXCursorValue* value = SourceValue(joined)) value->SetJoinFilter(record.Handle);
        }
    }
}

std::vector<TORXExprToken*> TORXQueryManager::SourcesRead(const TORXExprToken* condition) const {
    std::vector<TORXExprToken*> read;
    for (std::int32_t k = 0; k < SourceCount(); ++k)
        if (ReadsSourceInside(condition, Source(k))) read.push_back(Source(k));
    return read;
}

TORXConditionVerdicts* TORXQueryManager::VerdictsFor(TORXExprToken* condition,
                                                     const std::vector<TORXExprToken*>& read,
                                                     const TORXExprToken* last) {
    // Only a sub-query costs more than looking its verdict up, and only a
    // condition whose value follows from its sources' rows may keep one.
    if (read.empty() || callsRoutines_ || !ContainsQuery(condition) || ContainsSelectItemReference(condition) ||
        VariesBetweenEvaluations(condition))
        return nullptr;
    std::vector<TORXCursorValue*> values;
    TORXCursorValue* lastValue = nullptr;
    for (TORXExprToken* source : read) {
        TORXCursorValue* value = SourceValue(source);
        // Columns a live view computes are read out of the row each time.
        if (value == nullptr || ComputesColumns(source)) return nullptr;
        if (source == last)
            lastValue = value;
        else
            values.push_back(value);
    }
    // The source whose rows change most often keys the table of verdicts.
    if (lastValue != nullptr) values.push_back(lastValue);
    verdicts_.push_back(std::make_unique<TORXConditionVerdicts>(condition, std::move(values)));
    return verdicts_.back().get();
}

bool TORXQueryManager::FilterWhereJoin(TORXExprToken* source, TORXExprToken* condition) {
    TORXCursorValue* value = SourceValue(source);
    if (value == nullptr || !MayWalkAnIndex(condition) || ComputesColumns(source)) return false;
    TORXLocalCursor& cursor = LocalCursorOf(source);
    TORXQueryFilter& filter = cursor.CreateQueryFilter(Context(), condition, false, true,
                                                       HasJoinOptimizeCosts(Query()), false, source, false);
    const std::int32_t handle = filter.Handle();
    // A filter that scans the rows does no better than the test of each
    // row, which needs no bitmap.
    if (filter.Condition().FilterKind() == 0) {
        cursor.DropQueryFilter(handle);
        return false;
    }
    TSourceFilter record;
    record.Cursor = &cursor;
    record.Handle = handle;
    record.Level = filter.Condition().FilterKind();
    record.Source = source;
    record.Condition = condition;
    record.Join = true;
    record.Plan = filter.Condition().BuildPlanText();
    filters_.push_back(record);
    value->AddJoinFilter(handle);
    return true;
}

void TORXQueryManager::TestWhereEarly() {
    TORXExprToken* where = Item(queryitem::kWhere);
    if (where == nullptr || where->Kind != tkClause || SourceCount() < 2 || !deferredSources_.empty()) return;
    TORXExprToken* query = Query();
    TORXExprToken* driver = Source(0);
    const std::int32_t limit = SourceCount();
    whereSplit_ = true;
    std::vector<TORXExprToken*> parts;
    for (std::int32_t i = 0; i < where->Count(); ++i) {
        // Each operand of an AND is tested where its own sources are
        // positioned; the condition holds when all of them do.
        parts.clear();
        CollectConjuncts(where->Item(i), parts);
        for (TORXExprToken* condition : parts) {
            const std::vector<TORXExprToken*> read = SourcesRead(condition);
            // The joined rows are made by positioning each source below the
            // one that joins it: when every source the condition reads joins
            // the last of them, directly or through others, the condition
            // can be tested as that one is positioned, and is tested again
            // whenever a source above it moves. A condition that reads none
            // is the driver's.
            TORXExprToken* last = read.empty() ? driver : nullptr;
            for (TORXExprToken* candidate : read) {
                bool below = true;
                for (const TORXExprToken* other : read) below = below && IsAtOrAbove(query, other, candidate, limit);
                if (below) last = candidate;
            }
            // A source an outer join may leave without a row would read as
            // NULL where the condition fails instead of removing the joined
            // row: such a condition is tested on the complete rows.
            TORXCursorValue* value = last != nullptr ? SourceValue(last) : nullptr;
            if (value == nullptr || !IsAtOrAbove(query, driver, last, limit) ||
                IsReachableByJoin(query, clLeftOuterJoin, last)) {
                TORXExprToken* fastest = read.empty() ? nullptr : read.back();
                lateWhere_.push_back({condition, VerdictsFor(condition, read, fastest)});
                continue;
            }
            // One that reads sources joined above its last one selects that
            // one's rows for theirs as a join condition does, through an
            // index where one serves it.
            if (read.size() > 1 && last != driver && FilterWhereJoin(last, condition)) continue;
            value->AddJoinRowCondition(condition, VerdictsFor(condition, read, last));
            earlySources_.push_back(last);
        }
    }
}

bool TORXQueryManager::TestOnEachRow(TORXExprToken* source, TORXExprToken* condition) {
    TORXCursorValue* value = SourceValue(source);
    if (value == nullptr) return false;
    TSourceFilter record;
    record.Cursor = &LocalCursorOf(source);
    record.Source = source;
    record.Condition = condition;
    record.Join = true;
    record.Plan = ConditionText(condition);
    filters_.push_back(record);
    value->AddJoinRowCondition(condition, VerdictsFor(condition, SourcesRead(condition), source));
    return true;
}

// ---------------------------------------------------------------------------
// The plan.

std::vector<std::string> TORXQueryManager::JoinListLines() const {
    std::vector<std::string> lines;
    if (SourceCount() == 0) return lines;
    lines.push_back("The driver table was the " + SourceTitle(Source(0)) + " table");
    for (std::int32_t i = 0; i < SourceCount(); ++i) {
        TORXExprToken* source = Source(i);
        TORXExprToken* joins = JoinsOf(source);
        for (std::int32_t j = 0; joins != nullptr && j < joins->Count(); ++j) {
            TORXExprToken* entry = joins->Item(j);
            if (!IsJoin(entry)) continue;
            lines.push_back("");
            lines.push_back("The " + SourceTitle(source) + " table was joined to the " + SourceTitle(entry->Target) +
                            " table with the " + JoinKindText(entry->Code) + " expression:");
            lines.push_back("");
            lines.push_back(ConditionText(JoinCondition(entry)));
        }
    }
    return lines;
}

void TORXQueryManager::WritePlanHeader() {
    if (resume_) {
        if (cachedHeaderWritten_) return;
        cachedHeaderWritten_ = true;
        std::string old = GetPlanText();
        ClearPlan();
        AddRuleLine('=');
        AddPlanLine(
            "Cached Execution Plan:  The query result set was cached from the last execution and this is a copy of "
            "the execution plan from the last actual execution of the query.  This is due to the fact that the source "
            "tables referenced by the query had not changed since the last execution.");
        AddRuleLine('=');
        AddPlanLine("");
        AddPlanLine("");
        SetPlanText(GetPlanText() + old);
        return;
    }
    ClearPlan();
    if (!isSetOperand_) {
        AddRuleLine('=');
        AddPlanParagraph("SQL Query (Executed by HalvoDB 2.05 Build 7)");
        AddPlanLine(
            "Note: The SQL  shown here is generated by HalvoDB and may not be exactly the same as the SQL that was "
            "originally entered.  However, none of the differences alter the execution results in any way.");
        AddRuleLine('=');
        AddPlanLine("");
    }
    AddPlanParagraph(QueryText(true));
    AddPlanHeading("Source Tables", 13);
}

std::vector<std::string> TORXQueryManager::SourceLines() const {
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i < SourceCount(); ++i) {
        TORXExprToken* source = Source(i);
        lines.push_back(SourceTitle(source) + ": " + std::to_string(SourceCursor(source).GetTableRowCount()) + " rows");
    }
    return lines;
}

void TORXQueryManager::WriteInsensitivePlan(bool reordered, const std::vector<std::string>& sources,
                                            const std::vector<std::string>& declaredJoins) {
    for (const std::string& line : sources) AddPlanLine(line);
    AddPlanLine("");
    AddPlanHeading("Result Set", 10);
    AddPlanLine("The result set was insensitive and read-only");
    AddPlanLine(aggregateOnly_ ? "The result set consisted of one row" : "The result set consisted of zero or more rows");
    AddPlanLine("");
    TORXExprToken* where = Item(queryitem::kWhere);
    bool anySourceFilter = false;
    for (const TSourceFilter& f : filters_) anySourceFilter = anySourceFilter || !f.Join;
    if (anySourceFilter || (where != nullptr && where->Count() > 0)) {
        AddPlanHeading("Filtering", 9);
        for (const TSourceFilter& f : filters_) {
            if (f.Join) continue;
            AddPlanParagraph("The following filter condition was applied to the " + SourceTitle(f.Source) + " table:");
            AddPlanParagraph(f.Plan);
        }
        for (std::int32_t i = 0; where != nullptr && i < where->Count(); ++i) {
            AddPlanParagraph("The following filter condition was applied to the result set rows as they were generated:");
            AddPlanParagraph(ConditionText(where->Item(i)));
        }
    }
    if (SourceCount() > 1) {
        AddPlanHeading("Joins", 5);
        for (const std::string& line : declaredJoins) AddPlanLine(line);
        AddPlanLine("");
        if (HasNoJoinOptimize(Query())) {
            AddPlanParagraph("The NOJOINOPTIMIZE clause was used and the optimizer left the joins in their declared order");
        } else {
            AddPlanParagraph("The optimizer attempted to re-order the joins to a more optimal order");
            if (reordered) {
                AddPlanParagraph("The optimizer successfully re-ordered the joins into this more optimal order:");
                for (const std::string& line : JoinListLines()) AddPlanLine(line);
                AddPlanLine("");
            } else {
                AddPlanParagraph("The joins were already in the most optimal order");
            }
        }
        for (const TSourceFilter& f : filters_) {
            if (!f.Join) continue;
            AddPlanParagraph("The following join condition was applied to the " + SourceTitle(f.Source) + " table:");
            AddPlanParagraph(f.Plan);
        }
    }
}

void TORXQueryManager::WriteStatistics() {
    if (!resultManager_) return;
    AddPlanLine("");
    AddPlanHeading("Result set I/O statistics", 25);
    AddPlanParagraph("Total rows visited: " + std::to_string(rowsVisited_));
    if (const TORXTableFileManager* rows = resultManager_->GetRowsetManager()) AddFileStatistics(*rows);
    if (const TORXTableFileManager* index = resultManager_->GetIndexManager()) AddFileStatistics(*index);
    if (resultManager_->HasBlobFile())
        if (const TORXTableFileManager* blob = resultManager_->GetBlobManager()) AddFileStatistics(*blob);
}

}  // namespace halvo
