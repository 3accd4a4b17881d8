// The executors of INSERT, UPDATE and DELETE. Each runs one prepared
// statement of a session through a cursor on the target table: the new
// values come from the session's local evaluator, the rows go through the
// cursor (which applies constraints, triggers, locks and indexes), and the
// executor counts them, reports progress, batches the table writes and
// writes an execution plan.
//
// The statement node's first item is the INSERT, UPDATE or DELETE node:
// item 0 its dynamic-parameter list, 2 the target columns (INSERT column
// list, UPDATE SET targets), 3 the values (INSERT: rows of value
// expressions; UPDATE: the SET expressions, pairwise with item 2), 4 the
// source query of INSERT ... SELECT, 6 the target table as a FROM source
// (whose value holds the target cursor and its row), 7 the remaining WHERE
// conditions.
//
// Bulk statements (INSERT ... SELECT, UPDATE, DELETE) write through one
// table write flushed every GetRowBufferCount rows; the scanned cursor's
// visible rows are frozen so that rows written by the statement are not
// visited again. A failure cancels the pending write: rows then holds the
// count flushed so far, and outside a transaction the rows flushed before
// stay. A progress abort is no failure: the write is ended, Execute answers
// false and the plan ends with the aborted footer.
//
// Ownership: an executor owns its context, its plan and (INSERT ...
// SELECT) the source query's manager; the statement tree, its values and
// the evaluator belong to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orxexecmgr.h"
#include "orxquerymgr.h"

namespace halvo {

class TORXCursorRow;
class TORXCursorValue;
class TORXLocalCursor;
class TORXQueryManager;

// Positions in an INSERT, UPDATE or DELETE node.
namespace dmlitem {
constexpr std::int32_t kParameters = 0;
constexpr std::int32_t kTargetColumns = 2;
constexpr std::int32_t kValues = 3;
constexpr std::int32_t kSourceQuery = 4;
constexpr std::int32_t kTarget = 6;
constexpr std::int32_t kWhere = 7;
}  // namespace dmlitem

class TORXDataManager : public TORXExecutionManager {
public:
    TORXDataManager(TORXLocalExprEvaluator& evaluator, TORXExprToken* statement);
    ~TORXDataManager() override;

    bool PlanRequested = false;

    void EvaluateParameters() override;
    // The common frame: rows and time start again, the parameters are
    // evaluated, the plan header and target line are written, the target
    // cursor opens, the statement's own work runs, the footer ends the plan.
    // True when the statement completed, false when progress aborted it.
    bool Execute() override;

    // The INSERT, UPDATE or DELETE node and its items.
    TORXExprToken* Node() const;
    TORXExprToken* NodeItem(std::int32_t index) const;
    TORXExprToken* TargetSource() const;

protected:
    // "Insert", "Update" or "Delete", and the footer's "inserted", ...
    virtual const char* StatementName() const = 0;
    virtual const char* DoneWord() const = 0;
    // The statement's own work; false when progress aborted it.
    virtual bool Run() = 0;

    TORXCursorValue& TargetValue() const;
    TORXLocalCursor& TargetCursor() const;
    TORXCursorRow& TargetRow() const;
    // Prepares the target source and evaluates it (the cursor opens).
    void PrepareTarget();
    void OpenTarget();
    // The session's progress check; true when the work may go on. A total of
    // 0 rows passes no percentage.
    bool ProgressAllows(std::int64_t done, std::int64_t total);

    // The batched write on the target cursor: Begin, Row after every row
    // (flushing at the interval), End; Cancel on failure.
    void BeginBatch();
    void CountBatchRow();
    void EndBatch();
    void CancelBatch();

    // UPDATE and DELETE: the target's conditions become query filters, the
    // remaining WHERE conditions are written to the plan; WherePasses tests
    // the remaining ones on the current row.
    void MakeFilters();
    void DropFilters();
    bool WherePasses();
    // The UPDATE and DELETE loop over the target's joined rows, frozen;
    // change acts on the current row and answers whether it counted.
    bool ScanTarget(const std::function<void(TORXCursorRow& row)>& change);

    std::int32_t count_ = 0;

private:
    std::int32_t interval_ = 0;
    std::int32_t flushed_ = 0;
    std::vector<std::int32_t> filters_;
    // The cursor the filters are on and the table state their plan was made
    // for.
    const TORXLocalCursor* filterCursor_ = nullptr;
    TORXQueryManager::TPlanStamp filterPlan_;
    bool aborted_ = false;
};

class TORXInsertManager : public TORXDataManager {
public:
    // A source query gets a query manager of its own, which builds its
    // result.
    TORXInsertManager(TORXLocalExprEvaluator& evaluator, TORXExprToken* statement);
    ~TORXInsertManager() override;
    void Prepare() override;

protected:
    const char* StatementName() const override { return "Insert"; }
    const char* DoneWord() const override { return "inserted"; }
    bool Run() override;

private:
    bool InsertValues();
    bool InsertSelected();

    std::unique_ptr<TORXQueryManager> source_;
};

class TORXUpdateManager : public TORXDataManager {
public:
    using TORXDataManager::TORXDataManager;
    void Prepare() override;

protected:
    const char* StatementName() const override { return "Update"; }
    const char* DoneWord() const override { return "updated"; }
    bool Run() override;
};

class TORXDeleteManager : public TORXDataManager {
public:
    using TORXDataManager::TORXDataManager;
    void Prepare() override;

protected:
    const char* StatementName() const override { return "Delete"; }
    const char* DoneWord() const override { return "deleted"; }
    bool Run() override;
};

}  // namespace halvo
