// The local-cursor test fixture: a table defined through the catalog classes
// (columns, indexes, collations), created through its table manager (files
// in memory, or on disk in a temporary folder where locks matter) and loaded
// with rows; cursors opened through the table manager; and a second session
// with its own table manager over the same files, so that its writes reach
// the first session as another session's would.
//
// Each session records what it logs ("<request code> <error code>").
//
// Usage:
//   TLocalCursorFixture f;
//   f.AddColumn("k", dtInteger);
//   f.AddIndex("ByK", {"k"});
//   f.Create();
//   for (int k = 1; k <= 1000; ++k) f.Insert({k});
//   auto cursor = f.OpenCursor(true);   // indexed, on the first index
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "catalog_base_table_fixture.h"
#include "orxconfig_lockmgr.h"
#include "orxdbservices.h"
#include "orxexec_factory.h"
#include "orxfilemgr.h"
#include "orxlocal_cursor.h"
#include "orxlocal_eval.h"
#include "orxschemamgr.h"
#include "orxtablemgr.h"
#include "schema_test_fakes.h"

namespace halvo::testing {

// A value of a loaded row: NULL, a number or a text.
using TCell = std::variant<std::monostate, std::int64_t, std::string>;

// A session's log: "<request code> <error code>" per logged failure.
using TRecordingSession = TFakeSession;

// What a table is made of: steps replayed on each session's own catalog.
using TTableStep = std::function<void(TORXBaseTable& table)>;

// One session's view of the database: its own catalog (holding the table
// built by the same steps), its lock manager over the shared lock file, its
// log, evaluator, execution factory and table managers.
class TCursorSession : public TORXDatabaseServices {
public:
    TCursorSession(const std::string& tableName, const std::vector<TTableStep>& steps, TORXFileManager& files,
                   const std::string& folder, TORXFileManager& lockFiles, const std::string& lockFile,
                   bool standardNullBehavior);
    ~TCursorSession() override;

    TORXCatalog& Catalog() override { return *catalog_.catalog; }
    TORXLockManager& LockManager() override { return locks; }
    TORXSchemaObjectManagers& TableManagers() override { return managers; }
    TORXSchemaObjectManagers& ViewManagers() override { return managers; }
    TORXSchemaObjectManagers& RoutineManagers() override { return managers; }
    TORXFileManager& SchemaFileManager(TORXSchema&) override { return files_; }
    std::string SchemaFolder(TORXSchema&) override { return folder_; }
    bool InTransaction() override { return false; }
    TORXSessionServices& Session() override { return session; }
    TORXStorageEvaluator& Evaluator() override { return evaluator; }
    TORXExecutionFactory& ExecutionFactory() override { return factory; }
    void Close(bool) override {}

    // The session's table and its manager, opened once for the session.
    TORXBaseTable& Table() const { return *table_; }
    TORXTableManager& Manager();

    TORXLockManager locks;
    TRecordingSession session;
    TORXLocalExprEvaluator evaluator;
    TORXLocalExecutionFactory factory;
    TORXTableManagers managers;

private:
    TBaseTableFixture catalog_;
    TORXBaseTable* table_ = nullptr;
    TORXFileManager& files_;
    std::string folder_;
    TORXTableManager* manager_ = nullptr;
};

class TLocalCursorFixture {
public:
    // onDisk: the table files in a temporary folder (else in memory).
    explicit TLocalCursorFixture(bool onDisk = false, bool standardNullBehavior = true,
                                 const std::string& tableName = "T");
    ~TLocalCursorFixture();
    TLocalCursorFixture(const TLocalCursorFixture&) = delete;
    TLocalCursorFixture& operator=(const TLocalCursorFixture&) = delete;

    // ---- defining the table (before Create) ----
    // collation: the column's collation, 0 the default.
    void AddColumn(const std::string& name, std::int32_t type, std::int32_t length = 0, std::int32_t collation = 0);
    // An index on the columns; a primary key (itPrimaryKey) or unique index
    // gets its constraint. collation -1 keeps the columns' own.
    void AddIndex(const std::string& name, std::initializer_list<std::string> columns, std::int32_t type = itPlain,
                  std::int32_t collation = -1);
    // The table's row and index buffer sizes (its cache memory).
    void SetBufferSizes(std::int32_t rowBufferSize, std::int32_t indexBufferSize);
    // Keeps the lock file in memory, as an in-memory engine does (before
    // Create; its range locks are then not counted).
    void KeepLockFileInMemory();
    // Adds the table to the catalog and creates its files through the first
    // session's table manager.
    void Create();

    // ---- rows ----
    // The values of the columns after "__RowID", in order; the row number.
    std::int32_t Insert(const std::vector<TCell>& values);
    std::int32_t InsertAs(TCursorSession& session, const std::vector<TCell>& values);
    void Update(TCursorSession& session, std::int32_t rowNumber, const std::string& column, const TCell& value);
    void Delete(TCursorSession& session, std::int32_t rowNumber);

    // ---- cursors ----
    // Through the first session's table manager: indexed on the first index
    // of type primary key (natural order when none), or plain.
    std::unique_ptr<TORXLocalCursor> OpenCursor(bool indexed = false, const std::string& name = "C");
    // An indexed cursor moved to the named index.
    std::unique_ptr<TORXLocalCursor> OpenIndexed(const std::string& indexName, const std::string& name = "C");

    TORXBaseTable& Table() const { return first_->Table(); }
    TCursorSession& First() { return *first_; }
    // Made on first use: a session with its own catalog and table manager.
    TCursorSession& Second();
    TORXTableManager& Manager() { return first_->Manager(); }
    std::int32_t ColumnPosition(const std::string& name) const;
    const std::string& Folder() const { return folder_.path; }
    // Range locks and unlocks taken on the lock file so far (every session).
    std::int64_t LockFileCalls() const { return *lockCalls_; }

    // A fresh temporary folder, removed at the end.
    struct TFolder {
        TFolder();
        ~TFolder();
        std::string path;
    };

private:
    TFolder folder_;
    bool standardNull_;
    std::unique_ptr<TORXFileManager> tableFiles_;
    std::shared_ptr<std::int64_t> lockCalls_;
    std::unique_ptr<TORXFileManager> lockFiles_;
    std::string tableName_;
    std::vector<std::string> columnNames_;
    std::vector<TTableStep> steps_;
    std::unique_ptr<TCursorSession> first_;
    std::unique_ptr<TCursorSession> second_;
};

// Values of a cursor row as text for comparisons: "NULL" or the value.
std::string CellText(const TORXValue& value);

}  // namespace halvo::testing
