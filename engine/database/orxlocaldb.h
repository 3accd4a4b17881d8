// The local database: one open database of one local session. Through it
// the session reaches the database's catalog (catalog file and lock file),
// its table, view and routine managers, its cursors and prepared objects,
// and its transactions.
//
// Rules the code keeps (cited as D1 ...):
//   D1 Open and Close nest: each Open takes its own database lock and
//      counts; Close(false) counts down and closes at the last one,
//      Close(true) at once. A failed Open leaves the count and the locks
//      as they were.
//   D2 A transaction's tables are sorted by lock number without
//      duplicates; they are locked in that order and released in reverse.
//      A list holding every base table locks the database entry instead.
//   D3 A START that fails after its locks rolls back the tables it put in
//      update mode, ends the entry's transaction, unlocks and empties the
//      list: nothing stays held.
//   D4 A failed commit keeps the transaction open with its changes; a
//      failed rollback still ends update mode without writing and releases
//      every lock, so closing always leaves the database free.
//   D6 A transaction that changed two or more stored tables commits them
//      under a super-journal: its file is written (and synced) before any
//      table journal names it, every table's before-images are synced
//      before any table is written, and deleting it is the commit point.
//   D5 Data operations (open table, prepares, START) need a logged-in user
//      (500); Close, COMMIT, ROLLBACK and ReleaseHandles do not.
//
// Ownership: the manager owns its catalog, catalog manager, lock manager
// and the three manager tables; the database entry, the session and the
// file manager are borrowed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orxcatalogmgr.h"
#include "orxdbmgr.h"
#include "orxdbservices.h"

namespace halvo {

class TORXBaseTable;
class TORXCatalog;
class TORXDatabaseContainer;
class TORXDatabaseLockManager;
class TORXLocalSessionManager;
class TORXSchemaObjectManager;
class TORXVirtualTableManager;
class TORXTableJournal;
class TORXTableManager;
class TORXTableManagers;

// The extension of a super-journal file.
inline constexpr const char* kSuperJournalExtension = ".SJnl";

class TORXLocalDatabaseManager : public TORXDatabaseManager,
                                 public TORXDatabaseServices,
                                 public TORXDatabaseFilesOwner {
public:
    TORXLocalDatabaseManager(TORXDatabaseContainer& database, bool createInformationTables,
                             TORXLocalSessionManager& session, TORXFileManager& fileManager);
    ~TORXLocalDatabaseManager() override;

    TORXLocalSessionManager& LocalSession() const { return session_; }
    std::int32_t OpenCount() const { return openCount_; }
    TORXCatalogManager& CatalogManager() const { return *catalogManager_; }

    // ---- open and close (D1) ------------------------------------------------------------------
    // lockType 0 (none), 1 Shared or 2 Exclusive.
    void Open(std::int32_t lockType) override;
    void Close(bool force) override;
    void ReleaseHandles();

    // ---- state checks -------------------------------------------------------------------------
    void CheckOpen(const std::string& statement);
    void CheckNotReadOnly(const std::string& statement);
    void CheckNoTransaction(const std::string& statement);
    void CheckInTransaction(const std::string& statement);
    [[noreturn]] virtual void RaiseNotOpen(const std::string& statement);
    [[noreturn]] virtual void RaiseReadOnly(const std::string& statement);
    [[noreturn]] virtual void RaisePathNotFound(const std::string& path);
    [[noreturn]] virtual void RaiseTransactionError(const std::string& text);
    [[noreturn]] virtual void RaiseInTransaction(const std::string& statement);
    [[noreturn]] virtual void RaiseNotInTransaction(const std::string& statement);

    // ---- objects of the database --------------------------------------------------------------
    TORXFileManager* GetSchemaFileManager(const std::string& schemaName);
    TORXSchema& FindSchema(const std::string& schemaName);
    TORXCursor* OpenTable(const std::string& schemaName, const std::string& tableName, bool exclusive,
                          bool readOnly) override;
    // The cursor as the table's manager makes it, owned by the caller.
    std::unique_ptr<TORXCursor> OpenTableCursor(const std::string& schemaName, const std::string& tableName,
                                                bool readOnly);
    TORXSchemaObjectManager& OpenRoutineManager(const std::string& schemaName, const std::string& routineName);
    // The routine manager of a procedure of the Default schema that the
    // current user may see (401 otherwise); CloseRoutineManager gives it back.
    TORXSchemaObjectManager& OpenRoutineManager(const std::string& name) override;
    void CloseRoutineManager(TORXSchemaObjectManager& manager) override;
    TORXStatementManager* PrepareStatement(const std::string& sql) override;
    TORXStatementManager* PrepareStatementAt(const std::string& sql, std::int32_t line, std::int32_t column);
    TORXProcedureManager* PrepareProcedure(const std::string& procedureName) override;
    TORXScriptManager* PrepareScript(const std::string& script) override;
    void DeleteDatabase(bool keepContents);
    void RenameDatabase(const std::string& newName);
    std::int64_t GetCatalogVersion();

    // ---- transactions (D2 to D4) --------------------------------------------------------------
    void StartTransaction(const std::vector<std::string>& tableNames, std::int32_t timeoutMs) override;
    void CommitTransaction(bool forceFlush, bool keepOpen) override;
    void RollbackTransaction() override;
    void BuildTransactionTables(const std::vector<std::string>& tableNames);
    void ClearTransactionTables();
    bool LockTransactionTables(std::uint8_t lockType, std::int32_t timeoutMs);
    void UnlockTransactionTables(std::uint8_t lockType);

    // ---- TORXDatabaseServices -----------------------------------------------------------------
    TORXCatalog& Catalog() override { return *catalog_; }
    TORXLockManager& LockManager() override;
    TORXSchemaObjectManagers& TableManagers() override;
    TORXSchemaObjectManagers& ViewManagers() override;
    TORXSchemaObjectManagers& RoutineManagers() override;
    TORXFileManager& SchemaFileManager(TORXSchema& schema) override;
    std::string SchemaFolder(TORXSchema& schema) override;
    bool InTransaction() override;
    TORXSessionServices& Session() override;
    TORXStorageEvaluator& Evaluator() override;
    TORXExecutionFactory& ExecutionFactory() override;
    const TORXEngineManagerSettings& EngineSettings() override;
    std::string DatabaseName() override { return Name(); }
    // One more use of the open database (Shared, as the session opens it);
    // Close(false) gives it back.
    void Open() override;
    void StartCatalogRead() override;
    void FinishCatalogRead() override;
    // Query result tables live among the Default schema's temporary tables
    // as the session's own (never locked); Close drops any left.
    std::unique_ptr<TORXBaseTable> BeginCreateTemporaryTable() override;
    TORXBaseTable& CommitCreateTemporaryTable(std::unique_ptr<TORXBaseTable> table) override;
    void CancelCreateTemporaryTable(std::unique_ptr<TORXBaseTable> table) override;
    void DropTemporaryTable(TORXBaseTable& table) override;

    // ---- TORXDatabaseFilesOwner ---------------------------------------------------------------
    TORXDatabaseContainer& DatabaseEntry() override { return entry_; }
    std::string GetDatabasePath() override;
    TORXEngineSessionManager& EngineSession() override;

private:
    // The table's or view's manager opened (Shared or Exclusive) and
    // refreshed, for a cursor over it.
    TORXVirtualTableManager& OpenTableManager(const std::string& schemaName, const std::string& tableName,
                                              bool exclusive);
    // The folder's state: created when missing (401 when it cannot be).
    void EnsureFolder();
    void OpenFiles();
    void CloseFiles();
    void CloseManagers();
    void DropTemporaryObjects();
    // Every table manager of the database with transaction steps.
    TORXTableManagers& Tables();
    // Ends the entry's transaction, unlocks, closes unused managers and
    // empties the list; every step runs, the first failure goes on.
    void EndTransaction();
    // D6: the changed tables of a transaction commit as one under a
    // super-journal; a failure before its deletion leaves every table as at
    // START.
    void CommitTogether(const std::vector<TORXTableManager*>& tables, bool flush);
    // The one changed table's commit: a failure before its commit point
    // leaves it as at START with its changes pending.
    void CommitAlone(TORXTableJournal& journal, bool flush);
    // The super-journals of dead commits in the database's folder: each
    // one whose tables can be locked at once has its tables' journals
    // rolled back, then goes.
    void RecoverSuperJournals();
    std::string TypeName() const;
    std::string Name() const;

    TORXLocalSessionManager& session_;
    TORXDatabaseContainer& entry_;
    std::unique_ptr<TORXCatalog> catalog_;
    std::int32_t openCount_ = 0;
    bool closing_ = false;
    bool releasingHandles_ = false;
    bool createInformationTables_;
    bool informationTablesCreated_ = false;
    TORXFileManager& fileManager_;
    std::unique_ptr<TORXDatabaseLockManager> lockManager_;
    std::unique_ptr<TORXCatalogManager> catalogManager_;
    std::unique_ptr<TORXSchemaObjectManagers> tableManagers_;
    std::unique_ptr<TORXSchemaObjectManagers> viewManagers_;
    std::unique_ptr<TORXSchemaObjectManagers> routineManagers_;
    // A multi-table commit whose restore failed keeps the Write locks until
    // the transaction ends, so that no other session reads the files
    // before the next open recovers them.
    bool writeLocksKept_ = false;
    // The number of the next query result table's name.
    std::int64_t nextResultTable_ = 1;
};

}  // namespace halvo
