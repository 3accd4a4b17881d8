// The manager of one view of an open database while it is in use. It runs
// the view's query (through the execution layer's view query) and passes
// every row operation on to the stored table beneath the view, so a row
// written through a view goes through the view's InsertRow, UpdateRow or
// DeleteRow (the view's read-only flag, the view's privileges, the view's
// triggers) and then through the table's row-data operations (its
// constraints, keys and publish log); the table's own triggers do not run.
//
// Rules the code keeps (cited as view W1 ...):
//   W1 The base table manager is the first manager under the view that is
//      not a view manager: the view query's source, and, while that is a
//      view manager, that view's own source. It is found when the manager
//      is prepared and forgotten when it is unprepared.
//   W2 A row written through the view also needs, for each view on the way
//      down, the view owner's privilege of the same kind on the object
//      directly beneath that view (503). The view's own privilege (checked
//      for the current user by InsertRow, UpdateRow and DeleteRow) is not
//      enough: otherwise anyone allowed to create a view could write, through
//      it, a table they may only read.
//   W3 The view query and the view's prepared definition run with this
//      manager's context installed on the session's evaluator; the previous
//      context is back on every path.
//
// Ownership: the view belongs to the catalog; the manager owns its view
// query while open. The base table manager and the query's source manager
// belong to the database's manager tables.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orxvtablemgr.h"

namespace halvo {

class TORXTableManager;
class TORXView;

// A view's query as the execution layer runs it: the query of the view's
// compiled definition, whose cursors read through the view manager.
class TORXViewQuery {
public:
    virtual ~TORXViewQuery() = default;

    // Binds and prepares the query's trees; the view nesting limit and
    // compile errors are raised here.
    virtual void Prepare() = 0;
    // Decides whether the result is sensitive and makes its result table.
    virtual void PrepareResultTable() = 0;
    // The manager the query's rows come from: the manager of its single
    // source (a table or a view) for a sensitive result, else that of its
    // result table; none before PrepareResultTable.
    virtual TORXVirtualTableManager* ResultTableManager() = 0;
    // Runs the query and opens its result cursor; none when the query has
    // no result table.
    virtual std::unique_ptr<TORXCursor> OpenResultCursor(const std::string& cursorName, bool readOnly,
                                                         bool exclusive, bool indexed) = 0;
    // A new filter level on a result cursor, so that filters set on the
    // view's cursor stack above those of the view's query.
    virtual void PushFilterLevel(TORXCursor& cursor) = 0;
};

class TORXViewManager : public TORXVirtualTableManager {
public:
    TORXViewManager(TORXDatabaseServices& database, TORXView& view);
    ~TORXViewManager() override;

    TORXView& View() const { return view_; }
    // While open.
    TORXViewQuery* Query() const { return query_.get(); }
    // The manager directly beneath the view (a table's or another view's),
    // none while unprepared.
    TORXVirtualTableManager* SourceManager() const;
    // view W1; none while unprepared.
    TORXVirtualTableManager* BaseTableManager() const { return baseTable_; }

    // view W3: the query's result cursor with a new filter level pushed.
    std::unique_ptr<TORXCursor> OpenCursor(const std::string& cursorName, bool readOnly, bool exclusive,
                                           bool indexed) override;

    // ---- passed on to the base table manager ------------------------------------------------
    std::int32_t GetRowCount() override;
    std::int32_t GetRowBlockCount() override;
    std::int32_t GetRowSize() override;
    std::int64_t GetChangeCounter() override;
    std::int32_t GetRowBufferCount() override;
    bool IsEncrypted() override;
    TORXColumns& GetColumns() override;
    TORXIndexes* GetIndexes() override;
    // view W2, then the base table's row write.
    void InsertRowData(TORXRowValues& values, std::int32_t& rowNumber, bool keepRowID, std::int32_t& updateCounter,
                       std::int32_t& rowVersion) override;
    void UpdateRowData(TORXRowValues& values, std::int32_t rowNumber, std::int32_t& updateCounter) override;
    void DeleteRowData(TORXRowValues& values, std::int32_t rowNumber, std::int32_t& updateCounter) override;
    bool RefreshIfChanged(bool force) override;
    void CheckRowCurrent(std::int32_t rowNumber, std::int32_t rowVersion, std::int32_t updateCounter, bool noTest,
                         bool forceTest) override;
    bool LockRow(TORXHandleObject* owner, std::int32_t rowNumber, std::int32_t rowVersion,
                 std::int32_t updateCounter, bool noTest, bool forceTest, bool changed) override;
    void CheckRowVisible(std::int32_t rowNumber, std::int32_t visibleRowNumber) override;
    void UnlockRow(std::int32_t rowNumber) override;
    void UnlockAllRows() override;
    std::unique_ptr<TORXMemoryStream> NewRowBuffer() override;
    TORXMemoryStream& GetRowBuffer(std::int32_t rowNumber, bool readAhead) override;
    void ReleaseRowBuffer(TORXMemoryStream& block) override;
    bool Empty() override;
    void ReadBlob(std::int32_t firstBlock, TORXMemoryStream& target, bool compressed) override;
    void WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                   std::int32_t compressionLevel, TORXMemoryStream& source) override;

    // The stored table's own operations: write brackets, index operations
    // and published updates; 902 when no stored table lies beneath the view.
    void BeginWrite();
    void FlushWrite();
    void EndWrite();
    void CancelWrite();
    void Flush();
    bool CreateIndex(std::int32_t index, bool skipBuild);
    bool EmptyIndex(std::int32_t index);
    bool BuildIndex(std::int32_t index);
    void RestoreIndexFile();
    bool DeleteIndex(std::int32_t index, bool keepCopy);
    void ReadPublishedUpdate(std::int32_t& blockNumber, TORXMemoryStream& target, bool compressed);
    void WritePublishedUpdate(TORXMemoryStream& record, std::int32_t compressionLevel);

    // view W2 for this view and the views beneath it: 503 with the operation
    // unless each view's owner holds the kind on the object beneath it.
    void CheckOwnerPrivileges(std::int32_t kind, const std::string& operation);

protected:
    // Prepares the view's definition and creates the view query (sensitive
    // results allowed, constrained as the view's check option says). View W3.
    void DoOpen() override;
    // Prepares the query and its result table, finds the base table manager
    // (view W1), then prepares the view's triggers. View W3.
    void DoPrepare() override;
    // Releases the triggers and the definition's prepared tree (a derived
    // table's tree is its statement's), forgets the base table manager and
    // closes the query's result table manager. Every step runs; the first
    // failure goes on.
    void DoUnprepare() override;
    // Frees the view query and unprepares the view.
    void DoClose() override;

private:
    // The base table manager; error 902 "An error occurred with the view
    // <name> (no table lies beneath the view)" while it has none.
    TORXVirtualTableManager& Base();
    // The base table manager as a stored table's; 902 when it is another
    // kind (a query's result table).
    TORXTableManager& StoredBase();
    [[noreturn]] void RaiseNoBaseTable();

    TORXView& view_;
    std::unique_ptr<TORXViewQuery> query_;
    TORXVirtualTableManager* baseTable_ = nullptr;
    bool viewPrepared_ = false;
    bool definitionPrepared_ = false;
};

}  // namespace halvo
