// The value of a statement variable of procedural SQL.
#include "orxstmt_value.h"

#include "orxcursor.h"
#include "orxdbservices.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxhandlers.h"
#include "orxlocal_eval.h"
#include "orxlocal_stmtmgr.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// The four placeholders are filled by RaiseCursorError in this order: name, line, column, reason.
constexpr std::string_view kCursorErrorTemplate = "An error occurred with the cursor %s at line %s and column %s (%s)";

}  // namespace

TORXStatementValue::TORXStatementValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node)
    : evaluator_(evaluator), node_(node) {}

// Unprepare is called here, not left to the members' destructors, because the database use must be
// given back with Close after the statement is gone. An exception leaving a destructor would end
// the process, so it stops here.
TORXStatementValue::~TORXStatementValue() {
    try {
        Unprepare();
    } catch (...) {
        // The statement manager logged it; a value being freed cannot fail.
    }
}

std::unique_ptr<TORXValue> TORXStatementValue::Make(TORXLocalExprEvaluator& evaluator, TORXExprToken* node) {
    return std::make_unique<TORXStatementValue>(evaluator, node);
}

TORXValue& TORXStatementValue::GetReferencedValue() const {
    throw EORXRuntimeError("The statement " + node_->Name + " has no value");
}

// Having a manager is not enough: Prepare makes it before the text is compiled, so a failed
// compile leaves one behind that was never prepared.
bool TORXStatementValue::Prepared() const { return statement_ != nullptr && statement_->Prepared(); }

// The row buffer was made by the cursor's NewRow, so it goes before the cursor.
void TORXStatementValue::ReleaseResult() {
    row_.reset();
    cursor_.reset();
}

// The order matters. The cursor goes first, so the manager is not freed while this value still
// holds its result open, and the manager goes before the database it refers to. database_ is
// cleared before Close, so if Close throws, a later call does not close the same use twice.
void TORXStatementValue::Unprepare() {
    ReleaseResult();
    statement_.reset();
    if (database_ != nullptr) {
        TORXDatabaseServices* database = database_;
        database_ = nullptr;
        database->Close(false);
    }
}

// The old statement is dropped before anything is checked, so a failed PREPARE does not leave the
// former one usable. database_ is set only once Open has returned, which keeps each Close matched
// to a successful Open; if compiling then fails, that use is held until the next Unprepare.
void TORXStatementValue::Prepare(const std::string& text, std::int32_t line, std::int32_t column) {
    Unprepare();
    TORXEvaluatorContext* context = evaluator_.Context();
    TORXDatabaseServices* database = context != nullptr ? context->CurrentDatabase : nullptr;
    if (database == nullptr)
        throw EORXException(errc::Statement, StatementErrorText(line, column, "No database is in use"));
    database->Open();
    database_ = database;
    statement_ = std::make_unique<TORXLocalStatementManager>(*database, evaluator_);
    statement_->Prepare(text, line, column);
}

// The last result is released even when the check below fails. RaiseUnprepared stands outside the
// try block because its message already carries the position and would otherwise be wrapped twice.
void TORXStatementValue::Execute(TORXExprToken* arguments, std::int32_t line, std::int32_t column) {
    ReleaseResult();
    if (!Prepared()) RaiseUnprepared(line, column);
    try {
        // Sensitivity, arguments and cursor name must all be in place before the statement runs.
        statement_->SetRequestSensitive(Sensitive);
        if (arguments != nullptr) evaluator_.CopyArgumentsIn(arguments, statement_->Params());
        if (!CursorName.empty()) statement_->SetCursorName(CursorName);
        cursor_.reset(statement_->Execute());
        if (arguments != nullptr) evaluator_.CopyArgumentsOut(arguments, statement_->Params());
        if (cursor_) {
            row_ = cursor_->NewRow();
            // An empty result still gets a row buffer, but no row is read into it.
            if (cursor_->First() && !cursor_->IsEOF()) cursor_->GetCurrentRow(*row_, false);
        }
    } catch (const EORXException& error) {
        // A cursor opened before the failure, for instance when copying arguments out fails, must
        // not stay behind as a valid result.
        ReleaseResult();
        throw EORXException(error.ErrorCode(), StatementErrorText(line, column, error.ErrorMessage()));
    } catch (const std::exception& error) {
        ReleaseResult();
        throw EORXException(errc::Statement, StatementErrorText(line, column, error.what()));
    }
}

TORXCursor& TORXStatementValue::OpenCursor(std::int32_t line, std::int32_t column) const {
    if (!cursor_) RaiseClosedCursor(line, column);
    return *cursor_;
}

bool TORXStatementValue::HeldCursorSensitive() const {
    return cursor_ != nullptr && statement_ != nullptr && statement_->IsSensitiveResult();
}

std::int32_t TORXStatementValue::StatementRowsAffected() const {
    return statement_ != nullptr ? statement_->GetRowsAffected() : 0;
}

void TORXStatementValue::RaiseCursorError(const std::string& reason, std::int32_t line, std::int32_t column) const {
    // A declared cursor is named by its own name, not its statement's.
    const std::string& name = CursorName.empty() ? node_->Name : CursorName;
    throw EORXException(errc::Cursor, FormatEngineMessage(kCursorErrorTemplate, {name, std::to_string(line),
                                                                                 std::to_string(column), reason}));
}

void TORXStatementValue::RaiseClosedCursor(std::int32_t line, std::int32_t column) const {
    RaiseCursorError("An attempt was made to access a closed cursor", line, column);
}

void TORXStatementValue::RaiseNoActiveRow(std::int32_t line, std::int32_t column) const {
    RaiseCursorError("The cursor has no active row", line, column);
}

void TORXStatementValue::RaiseColumnCountMismatch(const std::string& statementName, std::int32_t line,
                                                  std::int32_t column) const {
    RaiseCursorError("The number of columns in the cursor does not match the source or target values for the " +
                         statementName,
                     line, column);
}

void TORXStatementValue::RaiseUnprepared(std::int32_t line, std::int32_t column) const {
    throw EORXException(errc::Statement, StatementErrorText(line, column,
                                                            "An attempt was made to execute the unprepared statement " +
                                                                node_->Name));
}

}  // namespace halvo
