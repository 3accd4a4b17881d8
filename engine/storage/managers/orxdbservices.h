// What the storage managers of one open database ask of the database manager
// that owns them, and the factory through which they make the execution
// layer's objects.
//
// TORXDatabaseServices is implemented by the database layer's
// TORXLocalDatabaseManager (open, close, state and handles of a local
// database). TORXExecutionFactory is implemented by the execution layer's
// TORXLocalExecutionFactory, which makes its local cursors (opening, order
// and navigation), its query-result table managers (result tables) and its
// view queries (orxviewmgr.h). The storage tests use recording fakes of
// both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvo {

class TORXBaseTable;
class TORXCatalog;
class TORXCursor;
class TORXDatabaseServices;
class TORXFileManager;
class TORXLockManager;
class TORXSchema;
class TORXSchemaObjectManager;
class TORXSchemaObjectManagers;
class TORXSessionServices;
class TORXEngineManagerSettings;
class TORXStorageEvaluator;
class TORXTableManager;
class TORXViewManager;
class TORXViewQuery;
class TORXVirtualTable;
class TORXVirtualTableManager;

class TORXExecutionFactory {
public:
    virtual ~TORXExecutionFactory() = default;

    // A local cursor over the manager's table, its columns built from the
    // table; activeIndex is the position of the index it walks, -1 for the
    // natural order, kIndexedCursorWithoutIndex for an indexed cursor on a
    // table without a primary key (it walks the natural order until an index
    // is set).
    static constexpr std::int32_t kIndexedCursorWithoutIndex = -2;
    virtual std::unique_ptr<TORXCursor> CreateLocalCursor(TORXVirtualTableManager& manager,
                                                          const std::string& cursorName, bool readOnly,
                                                          bool exclusive, std::int32_t activeIndex) = 0;
    // The manager of a query's result table.
    virtual std::unique_ptr<TORXVirtualTableManager> CreateQueryResultTableManager(
        TORXDatabaseServices& database, TORXVirtualTable& table) = 0;
    // The query of the view manager's view, run with the manager's
    // evaluator: sensitive results allowed or not, and the view's check
    // option (TORXViewQueryManager in the execution layer). A factory
    // without view queries raises 902 for the view (orxviewmgr.cpp).
    virtual std::unique_ptr<TORXViewQuery> CreateViewQuery(TORXViewManager& manager, bool sensitiveAllowed,
                                                           bool constrained);
    // Refills a table whose rows the session or the database builds (the
    // configuration's system tables, the information schema) when it is not
    // filled, or when force is set and it is refilled on every forced
    // refresh; True when it refilled. Nothing here.
    virtual bool RefreshSystemTable(TORXTableManager&, bool) { return false; }
};

class TORXDatabaseServices {
public:
    virtual ~TORXDatabaseServices() = default;

    virtual TORXCatalog& Catalog() = 0;
    // The manager of the database's lock file.
    virtual TORXLockManager& LockManager() = 0;
    virtual TORXSchemaObjectManagers& TableManagers() = 0;
    virtual TORXSchemaObjectManagers& ViewManagers() = 0;
    virtual TORXSchemaObjectManagers& RoutineManagers() = 0;
    // Where the files of a schema's tables live: the file manager (disk or
    // memory) and the folder, with a trailing separator.
    virtual TORXFileManager& SchemaFileManager(TORXSchema& schema) = 0;
    virtual std::string SchemaFolder(TORXSchema& schema) = 0;
    // A transaction of the database is open.
    virtual bool InTransaction() = 0;
    // The database's name (CURRENT_DATABASE); empty when it has none.
    virtual std::string DatabaseName() { return {}; }
    // 1304 "Error saving updates for the %s %s (%s)" and 1305 "Error loading
    // the updates for the %s %s (%s)" with the database's type name and
    // name: the errors of update files, which the table managers raise
    // through their database.
    [[noreturn]] virtual void RaiseSaveUpdatesError(const std::string& detail);
    [[noreturn]] virtual void RaiseLoadUpdatesError(const std::string& detail);
    // The session that opened the database, its evaluator and the execution
    // layer's factory.
    virtual TORXSessionServices& Session() = 0;
    virtual TORXStorageEvaluator& Evaluator() = 0;
    virtual TORXExecutionFactory& ExecutionFactory() = 0;
    // The engine's settings (file extensions, signature, encryption
    // password); the defaults here.
    virtual const TORXEngineManagerSettings& EngineSettings();
    // ---- query result tables ----
    // A temporary table of the current schema made for one query's result:
    // Begin gives a new empty definition with a unique stored name (not yet
    // in the schema); Commit adds it to the schema's temporary tables and
    // gives it back; Cancel frees one that was not committed; Drop takes a
    // committed one out of the schema and frees it. A database that keeps
    // no temporary tables raises a runtime error naming the operation.
    virtual std::unique_ptr<TORXBaseTable> BeginCreateTemporaryTable();
    virtual TORXBaseTable& CommitCreateTemporaryTable(std::unique_ptr<TORXBaseTable> table);
    virtual void CancelCreateTemporaryTable(std::unique_ptr<TORXBaseTable> table);
    virtual void DropTemporaryTable(TORXBaseTable& table);
    // Takes one more use of the open database for a query's source; Close
    // gives it back.
    virtual void Open() {}
    // The manager of a procedure of the Default schema that the current
    // user may see (Select or Execute), opened with a shared lock; raises
    // 401 for one that does not exist or that the user cannot see. Close
    // gives it back. A database without routines raises 401.
    virtual TORXSchemaObjectManager& OpenRoutineManager(const std::string& name);
    virtual void CloseRoutineManager(TORXSchemaObjectManager& manager);
    // The catalog's read lock, held while a statement is compiled and its
    // executor prepared; nothing for a database whose catalog no other
    // session changes.
    virtual void StartCatalogRead() {}
    virtual void FinishCatalogRead() {}
    // Brings the catalog up to date between two requests: read again only
    // when another session or process committed a change since (a look at
    // the catalog file's header otherwise). Nothing for a database whose
    // catalog no other session changes.
    virtual void RefreshCatalog() {}
    // ---- transactions of procedural SQL ----
    // START TRANSACTION (no table names: every table; timeout -1: the
    // default), COMMIT (forceFlush unless NO FLUSH) and ROLLBACK. A database
    // without transactions raises a runtime error naming the operation.
    virtual void StartTransaction(const std::vector<std::string>& tableNames, std::int32_t timeoutMs);
    virtual void CommitTransaction(bool forceFlush, bool keepOpen);
    virtual void RollbackTransaction();
    // Gives back one use of the database taken by opening it (a USE, a
    // query's source); without force the database closes when its last use
    // is given back, with force at once.
    virtual void Close(bool force) = 0;
};

}  // namespace halvo
