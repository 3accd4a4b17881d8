// The value of a FROM source in the local evaluator: it owns a local cursor
// on the source's table or view and a row buffer holding the cursor's
// current row, through which the query's column references read the
// source's values. The query and DML executors walk the joined rows of a
// query with FirstJoinedRow and NextJoinedRow: a nested-loop join over the
// sources' cursors in which each inner source's join condition is a query
// filter of its cursor, activated again for every row of the outer source
// (so an index on the join column makes each step an index walk).
//
// Join list of a source node: item 2 of the node lists the sources joined to
// it, each entry a join node whose Code is the join type (122 a source
// without a join condition of its own, 128 INNER JOIN, 132 LEFT OUTER JOIN,
// 135 RIGHT OUTER JOIN, which the validater has already turned round) and
// whose Target is the joined source; the joined source's value is its own
// cursor value, holding the handle of its join-condition query filter.
// Only 132 gets outer-join behaviour: a LEFT OUTER JOIN without a matching
// row yields one joined row whose columns of that source are NULL.
//
// Ownership: the value owns its cursor and row; a database it opened is
// given back (not forced) when the value is freed. The source node, the
// evaluator and the joined sources' values are not owned.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "orxlocal_values.h"
#include "orxvalue.h"

namespace halvo {

class TORXCursor;
class TORXCursorRow;
class TORXDatabaseServices;
class TORXExprToken;
class TORXLocalCursor;
class TORXConditionVerdicts;
class TORXLocalExprEvaluator;
class TORXRowValues;

class TORXCursorValue : public TORXReferenceValue, public TORXRowSourceValue {
public:
    TORXCursorValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* sourceNode);
    ~TORXCursorValue() override;
    TORXCursorValue(const TORXCursorValue&) = delete;
    TORXCursorValue& operator=(const TORXCursorValue&) = delete;

    // The value factory's entry for FROM sources.
    static std::unique_ptr<TORXValue> Make(TORXLocalExprEvaluator& evaluator, TORXExprToken* node);

    TORXLocalExprEvaluator& Evaluator() const { return evaluator_; }
    TORXExprToken* SourceNode() const { return sourceNode_; }
    TORXCursor* Cursor() const { return cursor_.get(); }
    TORXCursorRow* Row() const { return row_.get(); }
    TORXDatabaseServices* OpenedDatabase() const { return database_; }
    // The handles of the join-condition query filters on this source's
    // cursor (none: no join filter), set by the query that made them: the
    // filter of its join's condition and those of the WHERE conditions that
    // read it with sources joined above it. The first is 0 when there is
    // none; SetJoinFilter replaces them all by one (0: none).
    std::int32_t JoinFilter() const { return joinFilters_.empty() ? 0 : joinFilters_.front(); }
    bool HasJoinFilter() const { return !joinFilters_.empty(); }
    void SetJoinFilter(std::int32_t handle);
    void AddJoinFilter(std::int32_t handle);
    // Conditions tested on each row the cursor reads, for a source whose
    // cursor computes columns a filter cannot read: its join condition, and
    // its own conditions when an outer join may leave it without a row (so
    // that the NULL row is not tested). Set by the query for its joined-row
    // iteration; every one must hold (a NULL fails). With verdicts (owned by
    // the query) the condition is answered from those kept for the rows its
    // sources stand on, and evaluated only for rows it has not met.
    void AddJoinRowCondition(TORXExprToken* condition, TORXConditionVerdicts* verdicts = nullptr) {
        joinRowConditions_.push_back({condition, verdicts});
    }
    void ClearJoinRowConditions() { joinRowConditions_.clear(); }
    // The current row as a key of the verdicts kept for a condition: the
    // row's number for a row read from the cursor, 0 for the NULL row of an
    // outer join that found no match, -1 for anything else (no row, or the
    // values cleared at the cursor's end), which no verdict may be kept for.
    std::int32_t RowKey() const;

    // The first cursor column's value in the current row. Before the cursor
    // is open: 1000 "An error occurred with the cursor <source> at line <l>
    // and column <c> (An attempt was made to access a closed cursor)".
    TORXValue& GetReferencedValue() const override;
    TORXRowValues* CurrentRowValues() const override;

    // Opens the cursor (through the database the source names, or the
    // installed context's current database) or, when it is open, refreshes
    // it; then stands on its first row with the row read.
    void OpenCursorValue();

    // ---- joined-row iteration ---------------------------------------------------------------
    // The live rows of this source's cursor (deleted rows of a frozen set
    // are skipped, and rows that fail the join row condition): true while
    // the cursor is not at its end.
    bool FirstLiveRow();
    bool NextLiveRow();
    // The first and next joined row of this source and its joined sources.
    // With progress set, the session's progress check may clear cont, which
    // ends the iteration with false.
    bool FirstJoinedRow(bool progress, bool& cont);
    bool NextJoinedRow(bool progress, bool& cont);
    // The joined source of the entry on its first row matching the current
    // rows of the outer sources.
    bool FirstOfJoin(TORXExprToken* entry, bool progress, bool& cont);
    // Every entry on its first row: each on one matching the rows of the
    // entries before it.
    bool FirstOfJoins(bool progress, bool& cont);
    // Entries 0 to index on their next combination of rows.
    bool NextOfJoins(std::int32_t index, bool progress, bool& cont);
    // The row of an outer join that found no match: this source reads as
    // NULL, and so does every source joined below it (its group); those have
    // no next row until they are positioned again.
    void SetNullJoinedRow();
    // The join entries of this source (none: 0).
    std::int32_t JoinCount() const;
    TORXExprToken* JoinEntry(std::int32_t index) const;
    // The joined source's value of an entry.
    static TORXCursorValue& JoinedValue(const TORXExprToken* entry);
    bool AtEnd() const;

protected:
    // The cursor over the source's table or view in the database.
    virtual std::unique_ptr<TORXCursor> OpenTableCursor(TORXDatabaseServices& database);
    // Activates the join-condition query filters so the cursor shows only
    // the rows that match the outer sources' current rows.
    virtual void ActivateJoinFilter();
    // False when the session's progress operation asks to stop.
    virtual bool CheckProgress();

private:
    [[noreturn]] void RaiseClosedCursorError() const;
    // The first source of its query's FROM list.
    bool IsFirstSource() const;
    void ReadCurrentRow();
    // The current row is live and passes the join row condition.
    bool RowWanted();
    // Whether the entry's conditions, or those of the sources joined below
    // it, read a source that an earlier entry of this source joins.
    bool ReadsEarlierJoin(std::int32_t index) const;
    // Positions the entries after index once, ignoring whether they match.
    void ResetJoinsAfter(std::int32_t index);

    TORXLocalExprEvaluator& evaluator_;
    TORXExprToken* sourceNode_;
    TORXDatabaseServices* database_ = nullptr;
    std::unique_ptr<TORXCursor> cursor_;
    // cursor_ as a local cursor (none: another kind or no cursor), cast
    // once when it opens: the join filter is reactivated for every outer row.
    TORXLocalCursor* localCursor_ = nullptr;
    std::unique_ptr<TORXCursorRow> row_;
    std::vector<std::int32_t> joinFilters_;
    struct TRowCondition {
        TORXExprToken* Condition;
        TORXConditionVerdicts* Verdicts;
    };
    std::vector<TRowCondition> joinRowConditions_;
    bool nullJoined_ = false;
    // The row holds the NULL values of an outer join without a match.
    bool nullRow_ = false;
};

}  // namespace halvo
