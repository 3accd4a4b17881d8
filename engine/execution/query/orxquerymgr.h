// The query manager: runs one SELECT wherever it occurs (a statement, a
// sub-query or set operand, a view's query, the source of INSERT ...
// SELECT) on the calling session's thread with the session's local
// evaluator.
//
// An insensitive result is built into a temporary result table of the
// database (one column per select item after the row identifier, with the
// hidden "__GroupBy", "__Distinct" and "__OrderBy" indexes the catalog
// defines for it) and kept between executions while the source tables do
// not change: each execution compares one sum of the tables' change
// counters. A larger RANGE end on an unordered query continues the kept
// scan. Five builds fill the table, chosen by the query's shape: grouped,
// DISTINCT, aggregate-only served by an index, aggregate-only by
// accumulation, and plain; a chained UNION, EXCEPT or INTERSECT then merges
// the right operand's result (orxquerymgr_build.cpp). Before a build the
// conditions attached to the FROM sources become query filters on their
// cursors, the join order is optimised and the join conditions become
// filters on the joined cursors (orxoptimizer.cpp), and the execution plan
// is written.
//
// Ownership: the manager owns its result table manager, its temporary
// result table (dropped when the manager is freed; a predefined table
// belongs to its statement), the build's row buffers and the filters it
// made; a cursor opened on the result belongs to the caller and is linked
// to the query until it closes (a statement freed while such cursors are
// open hands its query over to them). The query tree, the evaluator and
// the source cursors (the FROM sources' values) belong to the statement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orxcondition_verdicts.h"
#include "orxexecmgr.h"
#include "orxvalue.h"

namespace halvo {

class TORXBaseTable;
class TORXCursor;
class TORXCursorRow;
class TORXCursorValue;
class TORXLocalCursor;
class TORXDatabaseServices;
class TORXIndexKeyValues;
class TORXMemoryStream;
class TORXQueryResultTableManager;
class TORXTableRowValues;
class TORXVirtualTableManager;

// Positions in a query node.
namespace queryitem {
constexpr std::int32_t kSetOperation = 1;
constexpr std::int32_t kSelectList = 2;
constexpr std::int32_t kInto = 5;
constexpr std::int32_t kFrom = 6;
constexpr std::int32_t kWhere = 7;
constexpr std::int32_t kGroupBy = 8;
constexpr std::int32_t kHaving = 9;
constexpr std::int32_t kChained = 10;
constexpr std::int32_t kOrderBy = 11;
constexpr std::int32_t kOptions = 12;
// Positions in a FROM source node.
constexpr std::int32_t kSourceConditions = 1;
constexpr std::int32_t kSourceJoins = 2;
}  // namespace queryitem

// Joined rows visited between two flushes of the result table's pending
// writes.
constexpr std::int32_t kResultFlushInterval = 65536;
// Key columns of one index.
constexpr std::int32_t kMaxKeyColumns = 128;

class TORXQueryManager : public TORXExecutionManager {
public:
    // Sets the range defaults and the re-execution policy from the query's
    // sub-kind and its references to input parameters.
    TORXQueryManager(TORXLocalExprEvaluator& evaluator, TORXExprToken* query);
    // Drops a temporary result table (a predefined one stays) and gives
    // back the database reference.
    ~TORXQueryManager() override;

    // ---- what the creator asks -------------------------------------------------------
    bool SensitiveAllowed = false;
    bool ConstrainedRequest = false;
    bool PlanRequested = false;
    // The bytes of result rows a GROUP BY gathers in memory before the rest
    // of its groups go through the result table's index.
    std::size_t GroupMemoryLimit = std::size_t{16} << 20;
    // The result goes into this existing table (CREATE TABLE ... AS); it is
    // filled only when fill is set.
    void SetPredefinedTable(TORXBaseTable* table, bool fill) {
        predefined_ = table;
        fillPredefined_ = fill;
    }

    // ---- the executor slots ----------------------------------------------------------
    // Prepares the select list, the FROM sources (opening their cursors),
    // WHERE, HAVING, INTO, RANGE and the set operand, and collects the
    // tables the result depends on. Runs once; later calls do nothing.
    void Prepare() override;
    void EvaluateParameters() override;
    // A read-only cursor on the result: on its order index when indexed or
    // the query has RANGE or INTO, else in natural order; None without a result
    // table. The caller owns it.
    virtual std::unique_ptr<TORXCursor> OpenResultCursor(const std::string& name, bool readOnly, bool indexed);
    // Runs the query. With openCursor a new cursor on the result is put in
    // cursor (none for SELECT INTO); without, a cursor the caller passes
    // there is moved to its first row. built tells whether the result was
    // (re)built. False when progress aborted the build. On failure the
    // cursor in the argument is freed and the error goes on.
    virtual bool Execute(bool openCursor, const std::string& cursorName, bool readOnly, bool indexed,
                         std::unique_ptr<TORXCursor>& cursor, bool& built, bool withProgress);
    bool Execute() override;
    // Whether the result must be (re)built; opens the result table the
    // first time.
    bool PrepareResultTable(bool reopen);

    // ---- state -----------------------------------------------------------------------
    TORXExprToken* Query() const { return Statement(); }
    bool Executing() const { return executing_; }
    bool Executed() const { return executed_; }
    bool Sensitive() const { return sensitive_; }
    bool HasRange() const { return hasRange_; }
    // The index a result cursor walks for the query's order; -1 for none.
    std::int32_t OrderIndex() const { return orderIndex_; }
    virtual bool IsViewQuery() const { return false; }
    TORXVirtualTableManager* ResultTableManager() const;
    TORXBaseTable* ResultTable() const { return resultTable_; }
    std::int32_t ExecutionCount() const { return executionCount_; }
    // The statement starts again: sub-queries executed once per start run
    // again.
    void ResetExecutionCount() { executionCount_ = 0; }
    std::int32_t RowsVisited() const { return rowsVisited_; }
    std::int32_t RowsFetched() const { return rowsFetched_; }
    // Re-execution policy.
    bool ReexecuteAlways() const { return reexecuteAlways_; }
    bool ReexecuteFirstOnly() const { return reexecuteFirst_; }
    bool ReexecuteWhenOpened() const { return reexecuteOpened_; }
    // The sum of the change counters of the tables the result depends on.
    std::int64_t ReferencedChangeSum();
    std::int32_t ReferencedTableCount() const { return static_cast<std::int32_t>(tables_.size()); }
    TORXVirtualTableManager& ReferencedTable(std::int32_t i) const { return *tables_[static_cast<size_t>(i)]; }
    // Whether a source table changed since the last execution (asks each
    // table to refresh until one reports a change, then sums the counters).
    bool TablesChanged();

    // ---- the scalar rule -------------------------------------------------------------
    // 1011 "An error occurred with the query <SQL> (A scalar query can only
    // return a single value)" for a sub-query with two rows or more outside
    // IN, NOT IN, EXISTS, a query node or a derived table.
    void CheckScalarRule(std::int32_t rows) const;
    // The query's SQL text as the builder writes it.
    std::string QueryText(bool planAnnotations) const;

    // ---- sensitive results (orxquerymgr_sensitive.cpp) -------------------------------
    // A live cursor's row: first the computed columns of the live query
    // beneath (a live view over the same table, read through its own
    // cursor: its columns keep their places in this cursor's rows, so the
    // numbers its columns are bound by hold here too), then the select
    // items that are not plain columns are evaluated into their added
    // columns ("__Column-1", ...) with the row as the source's current row;
    // an item that fails raises its error.
    // Nothing for an insensitive result or a row without a row number.
    void ComputeSensitiveColumns(TORXCursorRow& row);
    bool HasComputedColumns() const {
        return !computedItems_.empty() || (beneath_ != nullptr && beneath_->HasComputedColumns());
    }
    // A live cursor re-reads its rows at every refresh when the query has
    // computed columns or is re-run at every execution.
    bool LiveQueryNeedsRefresh() const;

    // ---- the cursors open on the result -----------------------------------------------
    // A cursor links itself when it is opened on the result and unlinks
    // when it closes.
    void RememberCursor(TORXLocalCursor& cursor);
    void ForgetCursor(TORXLocalCursor& cursor);
    bool HasOpenCursors() const { return !cursors_.empty(); }
    // A pooled result cursor its caller deleted: kept (Park) for the next
    // execution's result when none is kept yet and it is on the query's
    // table. False: the caller's delete destroys it.
    bool TakeBackResultCursor(TORXLocalCursor& cursor);
    // The result cursor kept for the next execution (none when a caller
    // still holds the last one).
    TORXLocalCursor* ParkedResultCursor() const { return parkedCursor_; }
    // Gives every open cursor a share of owner, which the cursors keep until
    // they are destroyed: the owner of a query whose cursors outlive it.
    void ShareWithCursors(const std::shared_ptr<void>& owner);

    // What a kept filter plan depends on: the table manager and catalog
    // table it was made for (a dropped and re-created or altered table is
    // another object), the table's structure (its columns and indexes) and
    // its index count. All empty: no plan yet.
    struct TPlanStamp {
        const void* Manager = nullptr;
        const void* Table = nullptr;
        std::uint32_t Structure = 0;
        std::int32_t Indexes = -1;
        bool operator==(const TPlanStamp&) const = default;
    };
    static TPlanStamp PlanStampOf(TORXLocalCursor& cursor);

protected:
    // ---- builds (orxquerymgr_build.cpp) ----
    // Fills the result; False when progress aborted it.
    bool BuildResult(bool withProgress);
    bool BuildPlain(bool withProgress);
    bool BuildGrouped(bool withProgress);
    bool BuildDistinct(bool withProgress);
    bool UseIndexedAggregate() const;
    void BuildIndexedAggregate();
    bool BuildAggregate(bool withProgress);
    void FinishRows();
    bool MergeSetOperand();
    // ---- the optimiser and the plan (orxoptimizer.cpp) ----
    // The conditions of the sources become query filters on their cursors;
    // with one source all are activated, with more only those an index
    // serves (levels 1 and 2), so the counts that choose the driver are
    // those after the cheap filters.
    void MakeSourceFilters();
    void DropQueryFilters();
    bool OptimizeJoins();
    // Activates the remaining source filters and makes the join filters; a
    // join to a source whose cursor computes columns, or whose condition
    // holds a correlated sub-query, tests its condition on each row the
    // cursor reads instead.
    void MakeJoinFilters();
    // Each operand of a WHERE AND whose sources are all positioned by the
    // time one of them is (the others are joined above it), and which no
    // outer join can leave that source without a row for, is tested as that
    // source is positioned rather than on each complete joined row: as a
    // join filter on its cursor when it reads sources above it and an index
    // serves it (a comma join then finds its rows by key as an ON condition
    // would), else on each row the cursor reads. The rest are tested on the
    // complete rows. A condition with a sub-query keeps its verdict for each
    // combination of the rows of the sources it reads, so the sources it
    // does not read do not run it again.
    void TestWhereEarly();
    // The query's sources the condition reads, in FROM order.
    std::vector<TORXExprToken*> SourcesRead(const TORXExprToken* condition) const;
    // The verdicts kept for a condition that reads the sources (last: the one
    // whose rows change most often), or none when they are not worth keeping
    // or its value does not follow from those rows alone.
    TORXConditionVerdicts* VerdictsFor(TORXExprToken* condition, const std::vector<TORXExprToken*>& read,
                                       const TORXExprToken* last);
    // Makes a WHERE condition a join filter of the source, as its join's
    // condition is; false (and nothing made) when no index serves it.
    bool FilterWhereJoin(TORXExprToken* source, TORXExprToken* condition);
    // Has condition tested on each row the source's cursor reads (false: the
    // source has no cursor value to test it).
    bool TestOnEachRow(TORXExprToken* source, TORXExprToken* condition);
    // Whether the source is a derived table that an outer join reads and
    // whose query reads only stored tables that are not encrypted (so the
    // result table made before it is opened needs no encryption for it):
    // its cursor, whose opening builds it, is opened by the first execution
    // that needs its rows.
    bool OpensWhenNeeded(const TORXExprToken* source);
    // Opens the sources Prepare left closed, unless the driver has no row
    // (then no joined row reads them) and all is false; the query's tables
    // are collected again with theirs. Until they are open the optimiser
    // makes no filters and the plan is not asked for.
    void OpenDeferredSources(bool all);
    // Whether the source's cursor is that of a live view computing columns,
    // which exist only in the rows the cursor reads out (no filter sees them).
    bool ComputesColumns(const TORXExprToken* source) const;
    void WritePlanHeader();
    // The body of an insensitive query's plan; the source lines and the
    // join list are those of the declared order.
    void WriteInsensitivePlan(bool reordered, const std::vector<std::string>& sources,
                              const std::vector<std::string>& declaredJoins);
    std::vector<std::string> SourceLines() const;
    void WriteStatistics();
    std::string SourceTitle(const TORXExprToken* source) const;
    std::vector<std::string> JoinListLines() const;
    // ---- sensitive results ----
    // Whether the live cursor's table changed or the query must run again;
    // the first time, the table of the only source is opened for the query.
    bool PrepareSensitiveTable(bool reopen);
    // The live cursor of the query's only source (the rows a sensitive
    // result reads); none with more sources or no open local cursor.
    TORXLocalCursor* SensitiveSourceCursor() const;
    // A cursor on the table with the query's columns and filters.
    std::unique_ptr<TORXCursor> OpenSensitiveCursor(const std::string& name, bool readOnly, bool indexed);
    void DefineSensitiveColumns(TORXLocalCursor& cursor);
    // Whether DefineSensitiveColumns adds columns to the cursor's own (the
    // table has tableColumns); beneath_ is set.
    bool AddsSensitiveColumns(TORXLocalCursor& cursor, std::int32_t tableColumns);
    void MakeSensitiveFilters(TORXLocalCursor& cursor);
    void ReactivateSensitiveFilters(TORXCursor* cursor);
    void WriteSensitivePlan(TORXLocalCursor& cursor);
    void ReleaseSensitiveTable();
    // A live cursor whose rows compute no columns holds its stored table's
    // Read lock from the execution's change check to its first row: one
    // hold per execution. Computed columns may call routines that write the
    // table, so such a cursor gives the lock back at each step's end.
    bool HoldsReadLockForExecution(const TORXVirtualTableManager& table) const;
    // Ends the hold of a cursor this execution opened.
    void EndExecutionReadHold(TORXCursor& cursor);

private:
    friend class TORXQueryBuild;
    struct TSourceFilter {
        TORXCursor* Cursor = nullptr;
        std::int32_t Handle = 0;
        std::int32_t Level = 0;
        TORXExprToken* Source = nullptr;
        TORXExprToken* Condition = nullptr;
        // A join filter (on the joined source's cursor, activated per outer
        // row by the joined iteration) rather than a source's own.
        bool Join = false;
        std::string Plan;
    };

    TORXExprToken* Item(std::int32_t index) const;
    TORXExprToken* FromList() const { return Item(queryitem::kFrom); }
    std::int32_t SourceCount() const;
    TORXExprToken* Source(std::int32_t index) const;
    static TORXCursorValue* SourceValue(const TORXExprToken* source);
    TORXCursor& SourceCursor(const TORXExprToken* source) const;
    TORXExprToken* RangeOption() const;
    void EvaluateRange();
    void DetermineShape();
    void CreateResultTable();
    void OpenResultTable();
    void FreeResultTable();
    void EmptyResult();
    void CollectTables();
    void AddTable(TORXVirtualTableManager& table);
    void CollectFrom(TORXExprToken* node);
    std::int32_t IndexNumberOf(const char* name) const;
    void CopyInto(TORXCursor& cursor);
    bool ProgressAllows(std::int32_t percent);

    TORXDatabaseServices* database_ = nullptr;
    std::unique_ptr<TORXQueryResultTableManager> resultManager_;
    TORXBaseTable* resultTable_ = nullptr;
    bool ownsResultTable_ = false;
    // The result table is held Exclusive by this query.
    bool exclusive_ = false;
    TORXBaseTable* predefined_ = nullptr;
    bool fillPredefined_ = false;
    std::int32_t orderIndex_ = -1;

    std::int32_t rangeStart_ = 1;
    std::int32_t rangeEnd_ = -1;
    std::int32_t rowsFetched_ = -1;
    bool sensitive_ = false;
    bool sensitiveOrdered_ = false;
    std::int32_t orderingIndex_ = -1;
    bool reexecuteAlways_ = false;
    // The query, a query beneath it or a computed column of its tables calls
    // a stored function, which may write the tables it reads: its
    // executions give each table's Read lock back at every step's end
    // instead of holding it to their end.
    bool callsRoutines_ = false;
    bool reexecuteFirst_ = false;
    bool reexecuteOpened_ = false;
    std::int32_t executionCount_ = 0;
    bool hasInto_ = false;
    bool hasGroupBy_ = false;
    bool hasOrderBy_ = false;
    bool needsDistinct_ = false;
    bool hasSetOperation_ = false;
    bool isSetOperand_ = false;
    bool aggregateOnly_ = false;
    bool indexAggregate_ = false;
    bool hasRange_ = false;
    bool shapeKnown_ = false;

    bool executing_ = false;
    std::int64_t changeSum_ = 0;
    std::vector<TORXVirtualTableManager*> tables_;
    bool planOn_ = false;
    bool cachedHeaderWritten_ = false;
    bool resume_ = false;
    bool executed_ = false;
    bool prepared_ = false;

    // The build in progress.
    std::unique_ptr<TORXMemoryStream> rowBuffer_;
    std::unique_ptr<TORXTableRowValues> row_;
    std::unique_ptr<TORXMemoryStream> compareBuffer_;
    std::unique_ptr<TORXTableRowValues> compareRow_;
    std::vector<TSourceFilter> filters_;
    // Source conditions evaluated on each row instead of as filters (a query
    // of one source; with more, each source's value tests its own on its
    // rows).
    std::vector<TORXExprToken*> rowConditions_;
    // With whereSplit_ (TestWhereEarly), the WHERE conditions left to the
    // complete joined rows, in order, with their kept verdicts (none: each
    // is evaluated); without, the WHERE clause is. The sources that test
    // WHERE conditions or their own conditions on their rows.
    struct TLateCondition {
        TORXExprToken* Condition;
        TORXConditionVerdicts* Verdicts;
    };
    std::vector<TLateCondition> lateWhere_;
    bool whereSplit_ = false;
    std::vector<const TORXExprToken*> earlySources_;
    // Sources Prepare left closed (OpensWhenNeeded).
    std::vector<TORXExprToken*> deferredSources_;
    // The verdicts of the conditions tested in this build.
    std::vector<std::unique_ptr<TORXConditionVerdicts>> verdicts_;
    std::int32_t rowsVisited_ = 0;
    std::int32_t driverRowsVisited_ = 0;
    std::int32_t lastDriverRow_ = 0;
    // The scan stopped at a joined row it has not tested (RANGE end).
    bool pendingRow_ = false;
    bool aborted_ = false;

    // A sensitive result: the table of the only source, opened once for the
    // query; the select items computed into added columns (their positions
    // in the cursor's columns); the cursor last opened and its filters.
    struct TComputedItem {
        TORXExprToken* Expression = nullptr;
        std::int32_t Position = 0;
    };
    TORXVirtualTableManager* sensitiveTable_ = nullptr;
    std::vector<TComputedItem> computedItems_;
    // The live query beneath whose computed columns this one's rows carry.
    TORXQueryManager* beneath_ = nullptr;
    // The live query of the only source's cursor when it computes columns.
    TORXQueryManager* ComputingQueryBeneath() const;
    // Whether the query has a WHERE condition or conditions on its source.
    bool HasConditions() const;
    TORXCursor* sensitiveCursor_ = nullptr;
    // The last result cursor, given back by its caller: the next
    // execution's result is built from it (its navigators, filters with
    // their bitmaps and navigators, columns and key holders) instead of
    // anew.
    TORXLocalCursor* parkedCursor_ = nullptr;
    // Destroys the kept cursor.
    void DiscardParkedCursor();
    // The kept cursor made the execution's result when it fits it (same
    // table, index file, plan stamp and order, no plan text asked for).
    std::unique_ptr<TORXCursor> ReuseParkedCursor(const std::string& name, bool readOnly, std::int32_t activeIndex,
                                                  bool holdReadLock);
    // The visible columns the result was given (title, column ID, read
    // only): a cursor whose caller changed them is not kept.
    struct TShownColumn {
        std::string Name;
        std::int32_t ColumnID;
        bool ReadOnly;
        bool operator==(const TShownColumn&) const = default;
    };
    std::vector<TShownColumn> sensitiveShown_;
    std::vector<std::int32_t> sensitiveFilters_;
    std::vector<std::string> sensitivePlans_;
    // The table state the kept plan of the sensitive filters was made for.
    TPlanStamp sensitivePlan_;
    // The cursors open on the result (links; each links back).
    std::vector<TORXLocalCursor*> cursors_;
};

// The value of a sub-query node with a set operation chained to it: its
// own query manager, which the owning query executes (without a cursor)
// and whose result it merges.
class TORXQueryManagerValue : public TORXReferenceValue {
public:
    TORXQueryManagerValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node);
    ~TORXQueryManagerValue() override;

    TORXExprToken* Node() const { return node_; }
    TORXQueryManager& QueryManager() const { return *query_; }
    // None: a set operand has no scalar value.
    TORXValue& GetReferencedValue() const override;
    // Prepares the query once, then executes it without opening a cursor
    // (the result is built or kept); the answer is Execute's.
    virtual bool ExecuteQuery();

protected:
    // Prepares the query manager the first time only.
    void PrepareOnce();

private:
    TORXLocalExprEvaluator& evaluator_;
    TORXExprToken* node_;
    std::unique_ptr<TORXQueryManager> query_;
    bool prepared_ = false;
};

// The value factory's entry for query nodes: a set operand gets its query
// manager value; other sub-queries have no value class here.
std::unique_ptr<TORXValue> MakeQueryValue(TORXLocalExprEvaluator& evaluator, TORXExprToken* node);

}  // namespace halvo
