// The value of a statement variable of procedural SQL (DECLARE s STATEMENT,
// PREPARE s FROM text, EXECUTE s USING ...): a prepared statement of the
// evaluator's current database, and the cursor and current row of its last
// result.
//
// Prepare gives the text the position of the PREPARE inside its routine, so
// compile errors and nodes name lines and columns there. Execute binds the
// arguments to the statement's parameters, runs it and copies OUT, INOUT and
// result parameters back; a SELECT's cursor then gets a row buffer holding
// its current row. An engine error while executing keeps its code and reads
// "An error occurred with the statement at line L and column C (<its own
// message>)"; any other becomes 900.
//
// The checks of the statements that use the cursor raise 1000 "An error
// occurred with the cursor <name> at line L and column C (<reason>)", naming
// the declared cursor when the variable serves one (DECLARE c CURSOR FOR s
// names c), else the statement. The cursor functions (BOF, ROWCOUNT, ...) and
// ROWSAFFECTED read the value through the holder interfaces.
//
// Ownership: the value owns its statement manager, the cursor and the row
// buffer; it holds one use of its database while prepared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orxsession_funcs.h"
#include "orxvalue.h"

namespace halvo {

class TORXCursor;
class TORXCursorRow;
class TORXDatabaseServices;
class TORXExprToken;
class TORXLocalExprEvaluator;
class TORXLocalStatementManager;

class TORXStatementValue : public TORXReferenceValue, public TORXCursorHolder, public TORXStatementHolder {
public:
    TORXStatementValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node);
    ~TORXStatementValue() override;
    static std::unique_ptr<TORXValue> Make(TORXLocalExprEvaluator& evaluator, TORXExprToken* node);

    // A statement variable has no value of its own: a plain runtime error.
    TORXValue& GetReferencedValue() const override;

    void Prepare(const std::string& text, std::int32_t line, std::int32_t column);
    // The arguments are the call node's items, evaluated already.
    void Execute(TORXExprToken* arguments, std::int32_t line, std::int32_t column);
    void Unprepare();
    bool Prepared() const;

    // Asked for a live result when the statement runs (default True).
    bool Sensitive = true;
    // The cursor name a SELECT's result gets when the variable serves a
    // cursor declaration; empty keeps the statement's own.
    std::string CursorName;

    TORXLocalStatementManager* Statement() const { return statement_.get(); }
    TORXCursor* Cursor() const { return cursor_.get(); }
    TORXCursorRow* Row() const { return row_.get(); }

    TORXCursor* HeldCursor() const override { return cursor_.get(); }
    bool HeldCursorSensitive() const override;
    bool StatementPrepared() const override { return Prepared(); }
    std::int32_t StatementRowsAffected() const override;
    // The cursor, or 1000 "... (An attempt was made to access a closed
    // cursor)".
    TORXCursor& OpenCursor(std::int32_t line, std::int32_t column) const;

    // proc-b: CLOSE frees the result set; a WITH RETURN result is detached
    // for the caller (the row buffer is freed first).
    void CloseResult() { ReleaseResult(); }
    std::unique_ptr<TORXCursor> DetachCursor() {
        row_.reset();
        return std::move(cursor_);
    }

    [[noreturn]] void RaiseClosedCursor(std::int32_t line, std::int32_t column) const;
    [[noreturn]] void RaiseNoActiveRow(std::int32_t line, std::int32_t column) const;
    [[noreturn]] void RaiseUnprepared(std::int32_t line, std::int32_t column) const;
    // statementName: "FETCH" or "INSERT".
    [[noreturn]] void RaiseColumnCountMismatch(const std::string& statementName, std::int32_t line,
                                               std::int32_t column) const;

private:
    [[noreturn]] void RaiseCursorError(const std::string& reason, std::int32_t line, std::int32_t column) const;
    void ReleaseResult();

    TORXLocalExprEvaluator& evaluator_;
    TORXExprToken* node_;
    TORXDatabaseServices* database_ = nullptr;
    std::unique_ptr<TORXLocalStatementManager> statement_;
    std::unique_ptr<TORXCursor> cursor_;
    std::unique_ptr<TORXCursorRow> row_;
};

}  // namespace halvo
