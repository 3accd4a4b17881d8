// The value of a sub-query node that is not a set operand: a scalar
// sub-query, the right side of IN, the argument of EXISTS. It owns the
// sub-query's query manager (through TORXQueryManagerValue), a read-only
// cursor on the result and a row buffer holding the cursor's current row;
// the node reads as the first result column of that row.
//
// The cursor is opened by the first execution and kept: later executions
// move it to the first row of the rebuilt (or kept) result. The column map
// and the key values that IN locates with are made on first use.
//
// Ownership: the value owns the cursor, the row buffer, the column map and
// the key values; they are freed in the reverse order of their making
// (map, key values, row, cursor). When an execution fails, the query
// manager has freed the cursor already, so everything made over it is
// released at once and the next execution opens a new cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "orxcursor.h"
#include "orxlocal_values.h"
#include "orxquerymgr.h"

namespace halvo {

class TORXQueryValue : public TORXQueryManagerValue, public TORXQueryRowSource {
public:
    TORXQueryValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node);
    ~TORXQueryValue() override;

    // The first result column of the buffered row; none (a plain runtime
    // error) before the first execution.
    TORXValue& GetReferencedValue() const override;
    // Executes the sub-query and reads the cursor's first row into the
    // buffer (all NULL when the result is empty); the answer is Execute's.
    bool ExecuteQuery() override;

    TORXCursor* Cursor() const { return cursor_.get(); }
    TORXCursorRow* Row() const { return row_.get(); }
    bool HasRows() const { return cursor_ && cursor_->GetRowCount() > 0; }
    // The visible result columns and free-standing values typed like them,
    // made on first use; IN copies its left operand into the values.
    TORXMappedCursorColumns& MappedColumns();
    TORXValues& ColumnValues();

    // The visible result columns of the buffered row.
    std::int32_t ResultColumnCount() const override { return static_cast<std::int32_t>(visible_.size()); }
    TORXValue& ResultColumn(std::int32_t index) const override;

private:
    // Frees, in order, the column map, the column values, the row buffer and
    // the cursor.
    void ReleaseCursor();
    void ReadFirstRow();

    std::unique_ptr<TORXCursor> cursor_;
    std::unique_ptr<TORXCursorRow> row_;
    std::unique_ptr<TORXMappedCursorColumns> mapped_;
    std::unique_ptr<TORXContainedCursorColumnValues> values_;
    // Positions in the row values of the visible result columns.
    std::vector<std::int32_t> visible_;
};

// The value factory's entry for query nodes: TORXQueryManagerValue for a set
// operand, TORXQueryValue for every other sub-query.
std::unique_ptr<TORXValue> MakeSubqueryValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node);

}  // namespace halvo
