// What the cursor and statement functions of the local evaluator (BOF, EOF,
// COLUMNCOUNT, COLUMNNAME, ROWCOUNT, SENSITIVE, ROWSAFFECTED) ask of the
// value their argument names. The values of declared cursors and prepared
// statements implement these; FROM sources and sub-queries answer the
// cursor questions through their own cursors.
#pragma once

#include <cstdint>

namespace halvo {

class TORXCursor;

class TORXCursorHolder {
public:
    virtual ~TORXCursorHolder() = default;
    // The open cursor; none while it is closed.
    virtual TORXCursor* HeldCursor() const = 0;
    // Whether the cursor's result is live on its base table.
    virtual bool HeldCursorSensitive() const { return false; }
};

class TORXStatementHolder {
public:
    virtual ~TORXStatementHolder() = default;
    virtual bool StatementPrepared() const = 0;
    // The rows inserted, updated or deleted by the last execution.
    virtual std::int32_t StatementRowsAffected() const = 0;
};

}  // namespace halvo
