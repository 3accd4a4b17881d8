// The base of the executors of data-manipulation statements (the query
// manager of SELECT; INSERT, UPDATE and DELETE build on it too): the
// session's local evaluator, an evaluation context of the executor's own,
// the statement's syntax tree, the execution plan text and the rows and
// time of the last execution.
//
// The plan is a readable report of how a statement ran, built line by line
// with AddPlanLine: lines are joined by CR LF and long ones wrap at 80
// columns at a space or a comma. The helpers below write the plan pieces
// that several executors share (rules, the execution footer, the I/O
// statistics of a table's files).
//
// Ownership: the executor owns its context and its plan text; the
// evaluator and the statement tree belong to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "orxlocal_eval.h"
#include "orxstorage_eval.h"

namespace halvo {

class TORXCatalog;
class TORXExprToken;
class TORXSessionServices;
class TORXTableFileManager;

// The width at which plan lines wrap.
constexpr std::int32_t kPlanWidth = 80;

class TORXExecutionManager {
public:
    // The context starts on the database of the evaluator's current
    // context.
    TORXExecutionManager(TORXLocalExprEvaluator& evaluator, TORXExprToken* statement);
    virtual ~TORXExecutionManager();
    TORXExecutionManager(const TORXExecutionManager&) = delete;
    TORXExecutionManager& operator=(const TORXExecutionManager&) = delete;

    // Appends a line (CR LF before it unless the plan is empty). With wrap
    // the text breaks at a space or comma so that the first line holds at
    // most 80 characters and each further one at most 79; a run without a
    // space or comma is not broken. An empty text adds an empty line.
    virtual void AddPlanLine(const std::string& text, bool wrap = true);
    virtual void ClearPlan() { plan_.clear(); }
    // Each executor prepares its trees; nothing here.
    virtual void Prepare() {}
    // Evaluates the nodes of the statement's dynamic-parameter list, which
    // binds them to the statement's parameter values.
    virtual void EvaluateParameters();
    // Rows and time start again, then the parameters are evaluated; False
    // here (the executors answer whether they completed).
    virtual bool Execute();

    TORXLocalExprEvaluator& Evaluator() const { return evaluator_; }
    TORXEvaluatorContext& Context() { return context_; }
    TORXExprToken* Statement() const { return statement_; }
    // The catalog of the context's database; none without a database.
    TORXCatalog* GetCatalog() const;
    const std::string& GetPlanText() const { return plan_; }
    void SetPlanText(std::string text) { plan_ = std::move(text); }
    std::int32_t Rows() const { return rows_; }
    // Milliseconds of the last execution; -1 when none was timed.
    std::int32_t ExecutionTime() const { return executionTime_; }

    // The clock that times executions (milliseconds); the monotonic clock
    // unless replaced.
    void SetClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }
    std::int64_t Now() const { return clock_(); }

    // ---- shared plan pieces ----------------------------------------------------------
    // A line of count copies of c.
    void AddRuleLine(char c, std::int32_t count = kPlanWidth) { AddPlanLine(std::string(static_cast<std::size_t>(count), c), false); }
    // The text and then an empty line.
    void AddPlanParagraph(const std::string& text) {
        AddPlanLine(text);
        AddPlanLine("");
    }
    // A heading underlined with count "-" and an empty line.
    void AddPlanHeading(const std::string& heading, std::int32_t count);
    // The footer of an execution: a rule of "=", "<rows> row(s) returned in
    // <seconds> secs" (or the aborted form), another rule and an empty line.
    void AddPlanFooter(bool aborted);
    // The block of one file's cache: buffer sizes, hits, misses and hit
    // ratio, reads and writes.
    void AddFileStatistics(const TORXTableFileManager& file);

protected:
    void SetRows(std::int32_t rows) { rows_ = rows; }
    void SetExecutionTime(std::int32_t ms) { executionTime_ = ms; }

private:
    TORXLocalExprEvaluator& evaluator_;
    TORXEvaluatorContext context_;
    TORXExprToken* statement_;
    std::string plan_;
    std::int32_t rows_ = 0;
    std::int32_t executionTime_ = -1;
    std::function<std::int64_t()> clock_;
};

// Hits divided by all lookups, rounded to two places, as text ("0.13");
// "0" when there were none.
std::string HitRatioText(std::int64_t hits, std::int64_t misses);

// The session that runs work in the context: its database's session; none
// without a database. Row loops ask its progress check, which reports only
// for the outermost operation and only once per report interval.
TORXSessionServices* ContextSession(const TORXEvaluatorContext* context);
// Points the context's progress, status-message and log-message callbacks
// at the session (SET PROGRESS forces a report; a refusal clears proceed).
void BindSessionCallbacks(TORXEvaluatorContext& context, TORXSessionServices& session);

}  // namespace halvo
