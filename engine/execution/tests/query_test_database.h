// The query tests' database: one session of a database whose tables live in
// memory (several tables in the Default schema, defined through the catalog
// classes), with the real local evaluator, execution factory and table
// managers, and temporary result tables kept in the schema's temporary
// tables. By default the lock file lies on disk in a temporary folder; an
// in-memory engine keeps it in memory beside the tables, and a database on
// disk keeps both in the temporary folder. Queries are compiled from SQL through the catalog, prepared and
// run by a query manager; their rows come back as text.
//
//   TQueryDatabase db;
//   db.CreateTable("t", {{"id", dtInteger}, {"name", dtChar, 20}}, {"id"});
//   db.Insert("t", {1, "Ann"});
//   EXPECT_EQ(db.Rows("SELECT name FROM t"), (TRows{"Ann"}));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "catalog_base_table_fixture.h"
#include "orxconfig_lockmgr.h"
#include "orxdbservices.h"
#include "orxexec_factory.h"
#include "orxlocal_eval.h"
#include "local_cursor_fixture.h"
#include "orxmemfilemgr.h"
#include "orxosfilemgr.h"
#include "orxquerymgr.h"
#include "orxschemamgr.h"
#include "orxtablemgr.h"
#include "session_user_fake.h"

namespace halvo {
class TORXView;
}

namespace halvo::testing {

using TQueryCell = std::variant<std::monostate, std::int64_t, std::string>;
// Result rows, each the visible values joined by "|", NULL as "NULL".
using TRows = std::vector<std::string>;

struct TColumnDef {
    std::string Name;
    std::int32_t Type;
    std::int32_t Length = 0;
    std::int32_t Scale = 0;
};

class TQuerySession : public TSessionUserFake {
public:
    explicit TQuerySession(TORXLockManager& locks) : locks_(locks) {}
    void WriteLogEvent(std::int32_t, std::int32_t, const std::string&, std::int32_t) override {}
    void LogException(const std::exception&, std::int32_t) override {}
    std::string RepairResultText(bool fixed) override { return fixed ? "Fixed" : "Not Fixed"; }
    void ReportVerifyStatus(std::int32_t, const TORXConfigObject&, const std::string&) override {}
    TORXLockManager& ConfigLockManager() override { return locks_; }
    std::vector<std::string> DatabaseFolders() override { return {}; }
    // The session's progress check of the row loops: every check reaches
    // the hook, which may stop the work.
    bool UpdateProgress(std::int32_t percent) override {
        percent_ = percent;
        return CheckProgress();
    }
    bool CheckProgress() override {
        bool proceed = true;
        if (OnProgress) OnProgress(percent_, proceed);
        return proceed;
    }
    std::function<void(std::int32_t percent, bool& proceed)> OnProgress;
    // How often and how long a refused row lock is tried again.
    std::int32_t RecordLockRetryCount() override { return lockRetries; }
    std::int32_t RecordLockWaitTime() override { return lockWait; }
    std::int32_t lockRetries = 15;
    std::int32_t lockWait = 100;

private:
    TORXLockManager& locks_;
    std::int32_t percent_ = 0;
};

// A statement as a session compiles it ("?" markers allowed).
class TSessionStatement : public TORXCatalogStatement {
public:
    using TORXCatalogStatement::TORXCatalogStatement;
    TORXExprToken* Parse() override;
};

// A compiled SELECT statement and its query node.
struct TCompiledQuery {
    explicit TCompiledQuery(TORXConfig* config) : statement(config) {}
    TSessionStatement statement;
    TORXExprToken* query = nullptr;
};

// Where a database's files lie.
enum class TQueryFiles {
    MemoryTables,  // tables in memory, the lock file on disk
    Memory,        // tables and lock file in memory, as an in-memory engine keeps them
    Disk,          // tables and lock file in the temporary folder
};

class TQueryDatabase : public TORXDatabaseServices {
public:
    // other: another session of the same database (same files; its own
    // catalog made by the same definitions, its own managers).
    explicit TQueryDatabase(bool standardNullBehavior = true, TQueryFiles place = TQueryFiles::MemoryTables);
    TQueryDatabase(TQueryDatabase& other);
    ~TQueryDatabase() override;
    // The managers and folders of a database's files.
    struct TFilePlaces;
    TQueryDatabase(TFilePlaces places, bool standardNull);

    TORXCatalog& Catalog() override { return *catalog_.catalog; }
    TORXLockManager& LockManager() override { return locks; }
    TORXSchemaObjectManagers& TableManagers() override { return managers; }
    TORXSchemaObjectManagers& ViewManagers() override { return views; }
    TORXSchemaObjectManagers& RoutineManagers() override { return managers; }
    TORXFileManager& SchemaFileManager(TORXSchema&) override { return *files_; }
    std::string SchemaFolder(TORXSchema&) override { return tableFolder_; }
    // Set while a test holds the tables in a database transaction.
    bool InTransaction() override { return inTransaction; }
    TORXSessionServices& Session() override { return session; }
    TORXStorageEvaluator& Evaluator() override { return evaluator; }
    TORXExecutionFactory& ExecutionFactory() override { return factory; }
    void Close(bool) override {}
    std::unique_ptr<TORXBaseTable> BeginCreateTemporaryTable() override;
    TORXBaseTable& CommitCreateTemporaryTable(std::unique_ptr<TORXBaseTable> table) override;
    void CancelCreateTemporaryTable(std::unique_ptr<TORXBaseTable> table) override;
    void DropTemporaryTable(TORXBaseTable& table) override;

    // A table with the columns after "__RowID", a primary key on the named
    // columns (the hidden row-ID key when none), plain indexes and a text
    // index on each column named in textIndexes.
    void CreateTable(const std::string& name, const std::vector<TColumnDef>& columns,
                     const std::vector<std::string>& primaryKey = {},
                     const std::vector<std::vector<std::string>>& indexes = {},
                     const std::vector<std::string>& textIndexes = {});
    // Values of the columns after "__RowID" in order; strings convert.
    void Insert(const std::string& table, const std::vector<TQueryCell>& values);
    // Sets one column of every row that matches: the row whose first column
    // after "__RowID" equals key.
    void Update(const std::string& table, std::int64_t key, const std::string& column, const TQueryCell& value);
    // The same on the rows of any table manager (a query's result table).
    void Update(TORXTableManager& manager, std::int64_t key, const std::string& column, const TQueryCell& value);
    TORXTableManager& Manager(const std::string& table);
    // A stored view of the Default schema over the query text, compiled and
    // with its columns defined from the query.
    TORXView& CreateView(const std::string& name, const std::string& query);

    // Compiles a SELECT (a runtime error with the compile error otherwise).
    std::unique_ptr<TCompiledQuery> Compile(const std::string& sql);
    // A prepared query manager over a compiled query; the context of the
    // session is installed while it is made.
    std::unique_ptr<TORXQueryManager> NewQuery(TCompiledQuery& compiled);
    // Executes with a cursor and reads every row.
    TRows Execute(TORXQueryManager& query, bool* built = nullptr);
    // Compile, prepare, execute, read.
    TRows Rows(const std::string& sql);
    // The temporary tables now in the schema.
    std::int32_t TemporaryTableCount() const;

    std::shared_ptr<TLocalCursorFixture::TFolder> folder;
    std::shared_ptr<TORXFileManager> lockFiles;
    // Set before a table is created: its row and index buffer sizes (the
    // table's cache memory), 0 for the table's defaults.
    std::int32_t tableBufferSize = 0;
    TORXEvaluatorContext context;
    TORXLockManager locks;
    TQuerySession session;
    TORXLocalExprEvaluator evaluator;
    TORXLocalExecutionFactory factory;
    TORXTableManagers managers;
    TORXViewManagers views;
    bool inTransaction = false;

private:
    struct TTableDef {
        std::string Name;
        std::vector<TColumnDef> Columns;
        std::vector<std::string> PrimaryKey;
        std::vector<std::vector<std::string>> Indexes;
        std::vector<std::string> TextIndexes;
    };
    TQueryDatabase(std::shared_ptr<TLocalCursorFixture::TFolder> folder, std::shared_ptr<TORXFileManager> files,
                   std::shared_ptr<TORXFileManager> lockFiles, std::string tableFolder, bool standardNull);
    void Define(const TTableDef& def);

    std::shared_ptr<TORXFileManager> files_;
    std::string tableFolder_;
    TBaseTableFixture catalog_;
    std::vector<TTableDef> defs_;
    std::int32_t nextResult_ = 1;
    std::int32_t nextLock_ = 1;
    std::vector<std::unique_ptr<TCompiledQuery>> keep_;
};

// The visible values of the cursor's rows from its first row on.
TRows ReadRows(TORXCursor& cursor);

// The dialect tables emp, dept and gx with their rows.
void CreateDialectTables(TQueryDatabase& db);

}  // namespace halvo::testing
