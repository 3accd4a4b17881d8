// The prepared statement of a local session: SQL text compiled once and
// executed any number of times with parameters.
//
// Prepare compiles the text under the catalog's read lock and, by the
// statement's kind, makes and prepares its executor: a query manager for a
// SELECT, an insert, update or delete manager for the DML statements. Every
// other statement is prepared by compilation alone and runs through the
// evaluator's statement handler table. The parameter list holds the
// dynamic-parameter nodes' own values: what a caller sets in parameter i
// before Execute is what the statement reads, and output values are read
// back from the same objects.
//
// Execute reports the DML and SELECT statements' execution status to the
// session (started, then succeeded or did not complete), clears the values
// that must start again (the parameter references' types, the sub-queries'
// execution counts, the running sums) and runs the executor. A failure is
// logged under "Execute Statement" (251) and propagates.
//
// Ownership: the manager owns its compiled statement, its executor, its
// context and its parameter list (which owns no values). The cursor Execute
// gives belongs to the caller; when the statement is freed or prepared
// again while such cursors are open, the query and its tree become theirs
// (a live cursor evaluates the tree's conditions and select items, a
// cursor on a result table reads the query's table) and go with the last
// of them. The database and the evaluator outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "orxconfig_expr.h"
#include "orxstmtmgr.h"
#include "orxstorage_eval.h"

namespace halvo {

class TORXDatabaseServices;
class TORXDataManager;
class TORXExecutionManager;
class TORXExprToken;
class TORXLocalExprEvaluator;
class TORXQueryManager;
class TORXUser;

// The compiled form of a prepared statement: one statement of the session's
// dialect (dynamic parameters, INTO, qualified names). Changing the text
// unprepares it. SetPosition places the text inside a routine body: nodes
// and compile errors report lines and columns there.
class TORXDatabaseStatement : public TORXCatalogStatement {
public:
    explicit TORXDatabaseStatement(TORXCatalog& catalog);
    TORXExprToken* Parse() override;
    void TextChanged() override;
    // Line and column of the text's first character (1, 1 by default).
    void SetPosition(std::int32_t line, std::int32_t column);

private:
    std::int32_t line_ = 1;
    std::int32_t column_ = 1;
};

class TORXLocalStatementManager : public TORXStatementManager {
public:
    TORXLocalStatementManager(TORXDatabaseServices& database, TORXLocalExprEvaluator& evaluator);
    // Frees the executor (the query manager last), then the tree's values
    // under the manager's context. A failure while freeing is logged under
    // "Free Statement" (252). While cursors on a SELECT's result are still
    // open, the query, its tree and its result go to those cursors instead
    // and are freed with the last of them.
    ~TORXLocalStatementManager() override;

    std::unique_ptr<TORXParamValues> CreateParams() override;

    // Compiles the text and prepares its executor; line and column place the
    // text inside a routine (0 for a statement of its own).
    void Prepare(const std::string& sql, std::int32_t line = 0, std::int32_t column = 0);
    bool Prepared() const;

    bool IsSensitiveResult() override;
    std::string GetPlan() override;
    std::int32_t GetRowsAffected() override;
    std::int32_t GetExecutionTime() override;
    // The result cursor of a SELECT (the caller's), none for other
    // statements.
    TORXCursor* Execute() override;

    const std::string& CursorName() const { return cursorName_; }
    void SetCursorName(const std::string& name) { cursorName_ = name; }
    TORXDatabaseStatement& Statement() { return *statement_; }
    TORXEvaluatorContext& Context() { return context_; }
    TORXDatabaseServices& Database() const { return database_; }
    // The executor of a SELECT, or none.
    TORXQueryManager* QueryManager() const { return query_.get(); }

private:
    // renew: a fresh compiled statement takes the place of one handed over
    // to the result's open cursors.
    void Unprepare(bool renew = true);
    // The query, the compiled statement and its tree go to the cursors still
    // open on the result.
    void HandOverToCursors(bool renew);
    void PrepareExecutor();
    // Rights decided at execution: the configuration is brought up to date
    // and every table and view the statement reads must be visible to the
    // session's current user (error 700 at the name otherwise).
    void CheckRights();
    // The statement's sources were found visible to its user now.
    void NoteRightsChecked();
    // Evaluates the parameter nodes and lists their own values.
    void BindParameters(TORXExprToken* list);
    // The per-execution reset of the tree (parameter types, sub-query
    // counts, running sums).
    void ResetTree(TORXExprToken* node);
    std::int32_t Elapsed(std::chrono::steady_clock::time_point start) const;
    // "SELECT", "INSERT", ... for the execution-status messages.
    std::string KindName() const;

    TORXDatabaseServices& database_;
    TORXLocalExprEvaluator& evaluator_;
    std::unique_ptr<TORXDatabaseStatement> statement_;
    std::string cursorName_ = "Query";
    std::unique_ptr<TORXQueryManager> query_;
    std::unique_ptr<TORXDataManager> data_;
    TORXEvaluatorContext context_;
    std::int32_t executionTime_ = 0;
    std::uint8_t kind_ = 0;  // statement id of the root, 0 when unprepared
    // The user and privilege epoch the sources were last found visible at.
    bool rightsChecked_ = false;
    TORXUser* checkedUser_ = nullptr;
    std::uint32_t checkedEpoch_ = 0;
};

}  // namespace halvo
