// The SQL text builder: queries and the three statements it writes back
// (DELETE, INSERT, UPDATE).
#include <algorithm>
#include <vector>

#include "orxexpr_builder.h"

namespace halvo {

namespace {

// Null for a null node as well as for a position at or past Count(), so lookups can be nested:
// ItemAt(ItemAt(query, 6), 0) is simply null when a query has no FROM list. Negative positions are
// not caught, and the item found may itself be null.
const TORXExprToken* ItemAt(const TORXExprToken* node, std::int32_t index) {
    return node != nullptr && index < node->Count() ? node->Item(index) : nullptr;
}

// An empty word means the code is no set operation; BuildQueryText then writes neither the word
// nor the separator after it.
std::string_view SetOperationWord(std::int32_t code) {
    switch (code) {
        case clUnion: return "UNION";
        case clUnionAll: return "UNION ALL";
        case clExcept: return "EXCEPT";
        case clExceptAll: return "EXCEPT ALL";
        case clIntersect: return "INTERSECT";
        case clIntersectAll: return "INTERSECT ALL";
        default: return "";
    }
}

// A comma join has no word here. WriteJoins filters such entries out with IsJoinEntry before it
// asks for one.
std::string_view JoinWord(std::int32_t code) {
    switch (code) {
        case clInnerJoin: return "INNER JOIN";
        case clLeftOuterJoin: return "LEFT OUTER JOIN";
        case clRightOuterJoin: return "RIGHT OUTER JOIN";
        default: return "";
    }
}

// Target is not tested here. WriteJoins skips an entry without one, and a null that WriteFrom
// collects does no harm because null sources are passed over before the lookup.
bool IsJoinEntry(const TORXExprToken* entry) {
    return entry != nullptr && entry->Kind == tkJoin && entry->Code != clCommaJoin;
}

// A left outer join entry: its target is the source that may have no
// matching row (validation turns every right outer join into one).
bool IsOuterJoinEntry(const TORXExprToken* entry) {
    return entry != nullptr && entry->Kind == tkJoin && entry->Target != nullptr &&
           entry->Code == clLeftOuterJoin;
}

// Whether source holds a join entry other than a comma entry.
bool HoldsJoins(const TORXExprToken* source) {
    // Position 2 of a source holds its join entries, position 1 its own conditions; the FROM and
    // WHERE writers rely on both.
    const TORXExprToken* joins = ItemAt(source, 2);
    if (joins == nullptr) return false;
    for (std::int32_t i = 0; i < joins->Count(); ++i)
        if (IsJoinEntry(joins->Item(i))) return true;
    return false;
}

// Conditions of one list are joined by AND: an OR among several must keep
// its own parentheses, or AND would bind tighter than it.
bool NeedsOrParentheses(const TORXExprToken* condition, std::size_t conditionCount) {
    // With two conditions, a = 1 OR b = 2 beside c = 3 must come out as (a = 1 OR b = 2) AND c =
    // 3. A lone condition needs no pair, and one flagged Parenthesized counts as having its own.
    return conditionCount > 1 && condition->Kind == tkBinaryOperator &&
           condition->Code == opOr && !condition->Parenthesized;
}

// Compares node addresses, not names: one table listed twice through two nodes counts as two
// sources.
bool Contains(const std::vector<const TORXExprToken*>& list, const TORXExprToken* node) {
    return std::find(list.begin(), list.end(), node) != list.end();
}

}  // namespace

// Takes the outer parentheses from the query's own flag. The INSERT branch of BuildStatement calls
// BuildQueryText directly because it has to decide about them itself.
void TORXExprBuilder::BuildQuery(const TORXExprToken* query, bool singleLine) {
    BuildQueryText(query, singleLine, query != nullptr && query->Parenthesized);
}

// Clauses sit at fixed positions of the query node: 1 set operation, 2 select list, 5 INTO, 6
// FROM, 7 WHERE, 8 GROUP BY, 9 HAVING, 10 the next operand of a set operation, 11 ORDER BY, 12 and
// up the options. An absent clause writes nothing, not even its separator.
void TORXExprBuilder::BuildQueryText(const TORXExprToken* query, bool singleLine,
                                     bool parentheses) {
    if (query == nullptr) return;
    // Turning MultiLine off below must end with this query. Without the guard, the clauses of an
    // outer query that follow a subquery would stay on one line too.
    OptionsGuard guard(*this);
    // The set operation is stored with the right-hand operand. For A UNION B, writing A reaches
    // position 10 and recurses into B, which starts by writing UNION. The word comes before the
    // parenthesis, as in UNION (SELECT ...), and its separator still follows the outer MultiLine
    // setting.
    if (const TORXExprToken* setOperation = ItemAt(query, 1)) {
        const std::string_view word = SetOperationWord(setOperation->Code);
        if (!word.empty()) {
            Write(word);
            WriteSeparator();
        }
    }
    if (parentheses) WriteChar('(');
    if (singleLine || query->Code == clCorrelatedSubquery || query->Code == clSubquery)
        MultiLine = false;
    // DISTINCT is the code of the select list node itself. Otherwise ALL is spelled out, also when
    // there is no list.
    const TORXExprToken* selectList = ItemAt(query, 2);
    Write(selectList != nullptr && selectList->Code == clDistinct ? "SELECT DISTINCT"
                                                                  : "SELECT ALL");
    WriteSelectList(query);
    WriteInto(ItemAt(query, 5));
    WriteFrom(ItemAt(query, 6));
    WriteWhere(ItemAt(query, 6), ItemAt(query, 7));
    const TORXExprToken* groupBy = ItemAt(query, 8);
    if (groupBy != nullptr && groupBy->Count() > 0) {
        WriteSeparator();
        Write("GROUP BY ");
        WriteItemList(groupBy);
    }
    if (const TORXExprToken* having = ItemAt(query, 9)) {
        WriteSeparator();
        Write("HAVING ");
        BuildExpression(having);
    }
    // Passing false does not bring line breaks back: MultiLine is only ever switched off here, so
    // an operand inside a one-line query inherits that. ORDER BY follows the operand because it
    // sorts the combined result.
    if (const TORXExprToken* operand = ItemAt(query, 10)) {
        WriteSeparator();
        BuildQuery(operand, false);
    }
    const TORXExprToken* orderBy = ItemAt(query, 11);
    if (orderBy != nullptr && orderBy->Count() > 0) {
        WriteSeparator();
        Write("ORDER BY ");
        WriteItemList(orderBy);
    }
    WriteOptions(query);
    if (parentheses) WriteChar(')');
}

// Hidden items are left out, so the comma depends on a flag and not on the index: with a hidden
// item before A and B, the index would put a comma in front of A.
void TORXExprBuilder::WriteSelectList(const TORXExprToken* query) {
    const TORXExprToken* list = ItemAt(query, 2);
    if (list == nullptr) return;
    bool first = true;
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        const TORXExprToken* item = list->Item(i);
        if (item == nullptr || item->Hidden) continue;
        if (!first) WriteChar(',');
        first = false;
        WriteSeparator();
        BuildExpression(ItemAt(item, 0));
        if (!item->Alias.empty()) {
            Write(" AS ");
            WriteQuoted(item->Alias);
        }
    }
}

// Targets are divided by a comma and a blank, never by WriteSeparator, so the list stays on one
// line even when MultiLine is on.
void TORXExprBuilder::WriteInto(const TORXExprToken* into) {
    if (into == nullptr) return;
    WriteSeparator();
    Write("INTO");
    for (std::int32_t i = 0; i < into->Count(); ++i) {
        if (i > 0) WriteChar(',');
        WriteChar(' ');
        // The whole target: an indexed element or a marker keeps its operands.
        BuildExpression(into->Item(i));
    }
}

// Collects the join targets first, then writes each remaining source followed by its joins. For
// the list A, B, C where A joins B, B is held back and the text is A INNER JOIN B ON ..., C.
void TORXExprBuilder::WriteFrom(const TORXExprToken* from) {
    if (from == nullptr) return;
    WriteSeparator();
    Write("FROM");
    // Sources reached by an inner or outer join are written after their
    // holder's join word, every other source stands in the list. Each source
    // is written once.
    std::vector<const TORXExprToken*> joined;
    for (std::int32_t i = 0; i < from->Count(); ++i) {
        const TORXExprToken* joins = ItemAt(from->Item(i), 2);
        if (joins == nullptr) continue;
        for (std::int32_t j = 0; j < joins->Count(); ++j)
            if (IsJoinEntry(joins->Item(j))) joined.push_back(joins->Item(j)->Target);
    }
    // Passed by reference through the WriteJoins recursion, so both loops below and all join
    // levels share one record of what is already in the text.
    std::vector<const TORXExprToken*> written;
    const auto writeListed = [&](std::int32_t index, bool first) {
        const TORXExprToken* source = from->Item(index);
        if (first) {
            WriteChar(' ');
        } else {
            WriteChar(',');
            if (index > 0 && HoldsJoins(from->Item(index - 1)))
                WriteSeparator();
            else
                WriteChar(' ');
        }
        WriteNodeWord(source);
        // Recorded before its joins are followed: a join path leading back to this source then
        // finds it written and stops instead of recursing without end.
        written.push_back(source);
        WriteJoins(source, true, written);
    };
    // A flag, because the first listed source need not be at index 0. For B, A where A joins B, B
    // is skipped and A must follow FROM with a blank, not a comma.
    bool first = true;
    for (std::int32_t i = 0; i < from->Count(); ++i) {
        const TORXExprToken* source = from->Item(i);
        if (source == nullptr || Contains(joined, source) || Contains(written, source)) continue;
        writeListed(i, first);
        first = false;
    }
    // A source joined only from sources that are themselves never reached
    // (joins in a circle) still appears, in the list.
    for (std::int32_t i = 0; i < from->Count(); ++i) {
        // If A joins B and B joins A, both are join targets and the loop above writes neither.
        // Here A is listed, B follows through A's join, and B's own turn is then skipped.
        const TORXExprToken* source = from->Item(i);
        if (source == nullptr || Contains(written, source)) continue;
        writeListed(i, first);
        first = false;
    }
}

// Works depth first: an entry, its ON conditions, the joins of its target, then the next entry. If
// A joins B and C, and B joins D, the order is A, B, D, C.
void TORXExprBuilder::WriteJoins(const TORXExprToken* source, bool sourceJustWritten,
                                 std::vector<const TORXExprToken*>& written) {
    const TORXExprToken* joins = ItemAt(source, 2);
    if (joins == nullptr) return;
    for (std::int32_t i = 0; i < joins->Count(); ++i) {
        const TORXExprToken* entry = joins->Item(i);
        if (!IsJoinEntry(entry) || entry->Target == nullptr || Contains(written, entry->Target))
            continue;
        // Only the first join of a listed source stays on that source's line. Later entries, and
        // all joins in the recursion, start with a separator.
        if (sourceJustWritten)
            WriteChar(' ');
        else
            WriteSeparator();
        sourceJustWritten = false;
        Write(JoinWord(entry->Code));
        WriteChar(' ');
        WriteNodeWord(entry->Target);
        written.push_back(entry->Target);
        Write(" ON");
        // The condition list of an outer-joined source holds conditions of
        // the join's ON: they limit the rows joined, not the result rows.
        std::vector<const TORXExprToken*> conditions;
        for (std::int32_t c = 0; c < entry->Count(); ++c)
            if (entry->Item(c) != nullptr) conditions.push_back(entry->Item(c));
        // WriteWhere uses the same test to leave these conditions out. The two must agree, or a
        // condition would appear twice or not at all; the target's conditions of an inner join go
        // to WHERE.
        if (IsOuterJoinEntry(entry))
            if (const TORXExprToken* own = ItemAt(entry->Target, 1))
                for (std::int32_t c = 0; c < own->Count(); ++c)
                    if (own->Item(c) != nullptr) conditions.push_back(own->Item(c));
        for (std::size_t c = 0; c < conditions.size(); ++c) {
            const TORXExprToken* condition = conditions[c];
            if (c > 0) Write(" AND");
            WriteChar(' ');
            const bool wrap = NeedsOrParentheses(condition, conditions.size());
            if (wrap) WriteChar('(');
            BuildExpression(condition);
            if (wrap) WriteChar(')');
        }
        // A chain continues from the joined source.
        WriteJoins(entry->Target, false, written);
    }
}

// Gathers the conditions kept with the sources, in FROM order, and then those of the WHERE list,
// and joins them all by AND. With nothing gathered no WHERE is written; from and where may each be
// null.
void TORXExprBuilder::WriteWhere(const TORXExprToken* from, const TORXExprToken* where) {
    std::vector<const TORXExprToken*> conditions;
    const auto collect = [&](const TORXExprToken* list) {
        if (list == nullptr) return;
        for (std::int32_t i = 0; i < list->Count(); ++i)
            if (list->Item(i) != nullptr) conditions.push_back(list->Item(i));
    };
    // An outer-joined source's list is written in its join's ON.
    std::vector<const TORXExprToken*> outerJoined;
    for (std::int32_t i = 0; from != nullptr && i < from->Count(); ++i) {
        const TORXExprToken* joins = ItemAt(from->Item(i), 2);
        for (std::int32_t j = 0; joins != nullptr && j < joins->Count(); ++j)
            if (IsOuterJoinEntry(joins->Item(j))) outerJoined.push_back(joins->Item(j)->Target);
    }
    for (std::int32_t i = 0; from != nullptr && i < from->Count(); ++i)
        if (!Contains(outerJoined, from->Item(i))) collect(ItemAt(from->Item(i), 1));
    collect(where);
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i == 0) {
            WriteSeparator();
            Write("WHERE ");
        } else {
            Write(" AND ");
        }
        const TORXExprToken* condition = conditions[i];
        // The count covers all lists together. One OR kept with a source and one condition in the
        // WHERE list make two, so the OR is wrapped although it is alone in its own list.
        const bool wrap = NeedsOrParentheses(condition, conditions.size());
        if (wrap) WriteChar('(');
        BuildExpression(condition);
        if (wrap) WriteChar(')');
    }
}

// Serves GROUP BY and ORDER BY. The list must not be null, which BuildQueryText checks before the
// call.
void TORXExprBuilder::WriteItemList(const TORXExprToken* list) {
    bool first = true;
    for (std::int32_t i = 0; i < list->Count(); ++i) {
        const TORXExprToken* item = list->Item(i);
        if (item == nullptr) continue;
        if (!first) Write(", ");
        first = false;
        const TORXExprToken* expression = ItemAt(item, 0);
        // An item without an expression of its own takes the one at position 0 of the node it is
        // bound to, so the clause shows the expression itself.
        if (expression == nullptr && item->Binding != nullptr)
            expression = ItemAt(item->Binding, 0);
        BuildExpression(expression);
        if (const TORXExprToken* collate = ItemAt(item, 1)) WriteCollateClause(collate);
        if (const TORXExprToken* direction = ItemAt(item, 2)) {
            if (direction->Code == clAsc)
                Write(" ASC");
            else if (direction->Code == clDesc)
                Write(" DESC");
        }
    }
}

// Options follow one another from position 12 in the order the tree holds them; a code not handled
// here is passed over silently.
void TORXExprBuilder::WriteOptions(const TORXExprToken* query) {
    for (std::int32_t i = 12; i < query->Count(); ++i) {
        const TORXExprToken* option = query->Item(i);
        if (option == nullptr) continue;
        switch (option->Code) {
            case clRange:
                WriteSeparator();
                Write("RANGE ");
                // Bounds are whole expressions ("?", a parenthesised sum).
                BuildExpression(ItemAt(option, 0));
                // The second bound is optional: one bound gives RANGE 10, two give RANGE 10 TO 20.
                if (const TORXExprToken* last = ItemAt(option, 1)) {
                    Write(" TO ");
                    BuildExpression(last);
                }
                break;
            case clNoJoinOptimize:
                WriteSeparator();
                Write("NOJOINOPTIMIZE");
                break;
            case clJoinOptimizeCosts:
                WriteSeparator();
                Write("JOINOPTIMIZECOSTS");
                break;
            default:
                break;
        }
    }
}

// ---- statements -----------------------------------------------------------------------------

void TORXExprBuilder::WriteStatementTarget(const TORXExprToken* query) {
    WriteNodeWord(ItemAt(ItemAt(query, 6), 0));
}

// The query node under a statement serves as its container: position 6 holds the target table and
// 7 the conditions. For INSERT, 2 holds the columns, 3 the values and 4 a source query; for
// UPDATE, 2 holds the targets and 3 the values. The text starts with a separator.
void TORXExprBuilder::BuildStatement(const TORXExprToken* node) {
    if (node == nullptr) return;
    if (node->Kind != tkStatement) {
        BuildExpression(node);
        return;
    }
    const TORXExprToken* query = ItemAt(node, 0);
    if (query == nullptr) return;
    switch (node->Code) {
        case stDelete: {
            WriteSeparator();
            Write("DELETE FROM ");
            WriteStatementTarget(query);
            // The FROM list goes along so that conditions kept with the target table are written
            // ahead of those in the WHERE list.
            if (ItemAt(query, 7) != nullptr) WriteWhere(ItemAt(query, 6), ItemAt(query, 7));
            break;
        }
        case stInsert: {
            WriteSeparator();
            Write("INSERT INTO ");
            WriteStatementTarget(query);
            // Without a column list nothing is written: "()" does not parse.
            const TORXExprToken* columns = ItemAt(query, 2);
            const bool hasColumns = columns != nullptr && columns->Count() > 0;
            if (hasColumns) {
                WriteSeparator();
                WriteChar('(');
                for (std::int32_t i = 0; i < columns->Count(); ++i) {
                    if (i > 0) Write(", ");
                    WriteNodeWord(columns->Item(i));
                }
                WriteChar(')');
            }
            if (const TORXExprToken* source = ItemAt(query, 4)) {
                WriteSeparator();
                // Right after the table name a parenthesis opens the column
                // list, so a source query is parenthesised only after one.
                BuildQueryText(source, false, source->Parenthesized && hasColumns);
            } else {
                WriteSeparator();
                Write("VALUES ");
                const TORXExprToken* values = ItemAt(query, 3);
                if (values != nullptr) WriteItems(values);
            }
            break;
        }
        case stUpdate: {
            WriteSeparator();
            Write("UPDATE ");
            WriteStatementTarget(query);
            WriteSeparator();
            Write("SET ");
            const TORXExprToken* targets = ItemAt(query, 2);
            const TORXExprToken* values = ItemAt(query, 3);
            // Targets and values are paired by position, and the number of targets sets the
            // length: two targets give SET a = 1, b = 2.
            const std::int32_t count = targets != nullptr ? targets->Count() : 0;
            for (std::int32_t i = 0; i < count; ++i) {
                if (i > 0) {
                    WriteChar(',');
                    WriteSeparator();
                }
                // A row value of columns as well as a single column.
                BuildExpression(targets->Item(i));
                Write(" = ");
                BuildExpression(ItemAt(values, i));
            }
            if (ItemAt(query, 7) != nullptr) WriteWhere(ItemAt(query, 6), ItemAt(query, 7));
            break;
        }
        default:
            break;
    }
}

}  // namespace halvo
