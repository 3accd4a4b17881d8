// The local database: one open database of one local session. Through it
// the session reaches the database's catalog (catalog file and lock file),
// its table, view and routine managers, its cursors and prepared objects,
// and its transactions.
//
// Rules the code keeps (cited as database D1 ...):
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
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orxcatalogmgr.h"
#include "orxdbmgr.h"
#include "orxdbservices.h"

namespace halvo {

class TORXBaseTable;
class TORXCatalog;
class TORXConfigObject;
class TORXFunction;
class TORXIndex;
class TORXMigrator;
class TORXPrivilegedSchemaObject;
class TORXProcedure;
class TORXTrigger;
class TORXView;
class TORXVirtualTable;
class TORXDatabaseContainer;
class TORXDatabaseLockManager;
class TORXLocalSessionManager;
class TORXSchemaObjectManager;
class TORXVirtualTableManager;
class TORXTableJournal;
class TORXTableManager;
class TORXTableManagers;
class TORXValue;

// The extension of a super-journal file.
inline constexpr const char* kSuperJournalExtension = ".SJnl";
// The extension of a restore record (orxlocaldb_backup.cpp).
inline constexpr const char* kRestoreRecordExtension = ".RJnl";

struct TORXRestoreRecord;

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

    // ---- open and close (database D1) ------------------------------------------------------------------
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

    // ---- transactions (database D2 to D4) --------------------------------------------------------------
    void StartTransaction(const std::vector<std::string>& tableNames, std::int32_t timeoutMs) override;
    void CommitTransaction(bool forceFlush, bool keepOpen) override;
    void RollbackTransaction() override;
    void BuildTransactionTables(const std::vector<std::string>& tableNames);
    void ClearTransactionTables();
    bool LockTransactionTables(std::uint8_t lockType, std::int32_t timeoutMs);
    void UnlockTransactionTables(std::uint8_t lockType);

    // ---- catalog definition statements and grants ---------------------------------------------
    // Each operation checks the login first, then the database's state, the
    // objects, the privilege and the system mark, in that order, quoting
    // the statement's text; nothing changes before every check passed.
    // A two-step operation (Begin... then Commit... or Cancel...) keeps the
    // catalog update open between its steps and answers the object for the
    // evaluator to fill; the caller calls exactly one of the second step and
    // the undo step, and Close cancels a bracket still open. An object a
    // Begin made stays the manager's until its Commit adds it to the catalog
    // or its Cancel frees it.

    // Tables. Files left under a new table's stored name become old copies.
    TORXBaseTable* BeginCreateTable(const std::string& name);
    void CommitCreateTable(TORXBaseTable* table);
    void CancelCreateTable(TORXBaseTable* table);
    // A temporary table of this session only (no catalog update). An
    // internal one (userCreated false) is named after the given name
    // followed by the first free number: T1, T2, ...
    TORXBaseTable* BeginCreateTemporaryTable(const std::string& name, bool userCreated);
    void CommitCreateTemporaryTable(TORXBaseTable* table);
    void CancelCreateTemporaryTable(TORXBaseTable* table);
    // ALTER TABLE: Begin checks and opens the catalog update; the evaluator
    // makes the working definition with CreateWorkingCopy, applies the
    // statement to it and sets its alteration flags; Commit carries the
    // change out by those flags (the previous files kept as old copies when
    // replaced), Cancel abandons it. DiscardTableDefinition takes a working
    // definition out of the temporary tables and frees it.
    TORXBaseTable* BeginAlterTable(const std::string& name);
    TORXBaseTable* CreateWorkingCopy(TORXBaseTable& table);
    void CommitAlterTable(TORXBaseTable* table, TORXBaseTable* workingDefinition);
    void CancelAlterTable(TORXBaseTable* table, TORXBaseTable* workingDefinition);
    void DiscardTableDefinition(TORXBaseTable* workingDefinition);
    void DropTable(const std::string& name);
    void RenameTable(const std::string& name, const std::string& newName);
    void EmptyTable(const std::string& name, bool ignoreConstraints);

    // Views.
    TORXView* BeginCreateView(const std::string& name);
    void CommitCreateView(TORXView* view);
    void CancelCreateView(TORXView* view);
    TORXView* BeginAlterView(const std::string& name);
    void CommitAlterView(TORXView* view);
    void CancelAlterView(TORXView* view);
    void DropView(const std::string& name);
    void RenameView(const std::string& name, const std::string& newName);

    // Indexes; table answers the table the index belongs to.
    TORXIndex* BeginCreateIndex(const std::string& tableName, TORXBaseTable*& table, const std::string& indexName);
    void CommitCreateIndex(TORXBaseTable* table, TORXIndex* index);
    void CancelCreateIndex(TORXBaseTable* table, TORXIndex* index);
    TORXIndex* BeginAlterIndex(const std::string& tableName, TORXBaseTable*& table, const std::string& indexName);
    void CommitAlterIndex(TORXBaseTable* table, TORXIndex* index);
    void CancelAlterIndex(TORXBaseTable* table, TORXIndex* index);
    void DropIndex(const std::string& tableName, const std::string& indexName);
    void RenameIndex(const std::string& tableName, const std::string& indexName, const std::string& newName);

    // Triggers of a table or view; table answers the owner. A trigger whose
    // PositionGiven is set goes to its ListIndex (negative: 0; at or past
    // the end: appended). ENABLE and DISABLE change only this session's
    // catalog.
    TORXTrigger* BeginCreateTrigger(const std::string& tableName, TORXVirtualTable*& table,
                                    const std::string& triggerName);
    void CommitCreateTrigger(TORXVirtualTable* table, TORXTrigger* trigger);
    void CancelCreateTrigger(TORXVirtualTable* table, TORXTrigger* trigger);
    TORXTrigger* BeginAlterTrigger(const std::string& tableName, TORXVirtualTable*& table,
                                   const std::string& triggerName);
    void CommitAlterTrigger(TORXVirtualTable* table, TORXTrigger* trigger);
    void CancelAlterTrigger(TORXVirtualTable* table, TORXTrigger* trigger);
    void DropTrigger(const std::string& tableName, const std::string& triggerName);
    void RenameTrigger(const std::string& tableName, const std::string& triggerName, const std::string& newName);
    void EnableTrigger(const std::string& tableName, const std::string& triggerName);
    void DisableTrigger(const std::string& tableName, const std::string& triggerName);

    // Functions and procedures of the Default schema.
    TORXFunction* BeginCreateFunction(const std::string& name);
    void CommitCreateFunction(TORXFunction* function);
    void CancelCreateFunction(TORXFunction* function);
    TORXFunction* BeginAlterFunction(const std::string& name);
    void CommitAlterFunction(TORXFunction* function);
    void CancelAlterFunction(TORXFunction* function);
    void DropFunction(const std::string& name);
    void RenameFunction(const std::string& name, const std::string& newName);
    TORXProcedure* BeginCreateProcedure(const std::string& name);
    void CommitCreateProcedure(TORXProcedure* procedure);
    void CancelCreateProcedure(TORXProcedure* procedure);
    TORXProcedure* BeginAlterProcedure(const std::string& name);
    void CommitAlterProcedure(TORXProcedure* procedure);
    void CancelAlterProcedure(TORXProcedure* procedure);
    void DropProcedure(const std::string& name);
    void RenameProcedure(const std::string& name, const std::string& newName);

    // GRANT and REVOKE on a catalog object. privilegeKind: 0 Select ... 10
    // Execute, 11 All; objectKind: 0 table, 1 view, 2 procedure, 3 function.
    void GrantObjectPrivilege(const std::string& granteeName, const std::string& objectName,
                              std::int32_t privilegeKind, std::int32_t objectKind);
    void RevokeObjectPrivilege(const std::string& granteeName, const std::string& objectName,
                               std::int32_t privilegeKind, std::int32_t objectKind);
    // The table the last CREATE TABLE of this database made; null when its
    // creation did not complete.
    TORXBaseTable* LastTableCreated() const { return lastTableCreated_; }
    // ---- end of catalog definition statements -------------------------------------------------

    // ---- table maintenance and migration (orxlocaldb_maint.cpp) --------------------------------
    // Each checks the login, the open database, that it is writable and
    // that no transaction runs, quoting the statement's text ("VERIFY TABLE
    // %s", "OPTIMIZE TABLE %s", "MIGRATE FROM %s"), and reports its status.
    // VERIFY holds the table Shared with its Read lock over the check;
    // REPAIR holds it Exclusive and marks it under repair from before the
    // open until after the close. Both need Maintain on the database (503).
    void VerifyTable(const std::string& tableName, bool structureOnly);
    void RepairTable(const std::string& tableName, bool structureOnly);
    // Copies the rows in the order of the named index (the primary key's
    // without one) into a working copy and swaps its files in; the table's
    // previous files stay as ".Old" copies. The table stays Exclusive, with
    // its Transaction lock, until the swap is committed or rolled back; a
    // stop answer or a failure leaves the table's files as they were and
    // nothing under the working copy's name.
    void OptimizeTable(const std::string& tableName, const std::string& indexName);
    // The USING pairs of MIGRATE: a parameter's name and what assigns the
    // clause's value to the module's parameter (evaluated at that moment).
    using TMigrateParameter = std::pair<std::string, std::function<void(TORXValue& target)>>;
    // Builds the database from the migrator's module: its parameters set,
    // then for each table its CREATE TABLE, the rows (withData), its indexes
    // and triggers; then the views, functions and procedures. A stop answer
    // while rows go in ends it after that table (its rows stay) without the
    // views and routines; a failure leaves the objects made so far.
    void MigrateDatabase(const std::string& migratorName, const std::vector<TMigrateParameter>& parameters,
                         bool withData);
    // Prepares one statement of this database, runs it and frees it.
    void ExecuteStatementText(const std::string& sql);
    // ---- end of table maintenance ---------------------------------------------------------------

    // ---- backup and restore (orxlocaldb_backup.cpp) --------------------------------------------
    // BACKUP DATABASE: Backup on the database (503) and no transaction
    // (404); the database Shared and the tables (or the database) with the
    // Transaction lock for the length of it; the file written in the store
    // (a local one, opened with local only) under a temporary name and put
    // in place when complete. False when a stop answer ended it (no file).
    bool BackupDatabase(const std::string& backupName, const std::string& storeName,
                        const std::vector<std::string>& tableNames, const std::string& description,
                        std::int32_t compression, bool includeCatalog, bool catalogOnly,
                        bool includePublishedUpdates);
    // RESTORE DATABASE: Restore on the database (503), no transaction, the
    // database Exclusive. All or nothing (see the unit's note): a failure,
    // a stop answer (False) or a crash leaves every table and the catalog
    // as they were, or, past the commit point, all as in the backup; the
    // replaced files stay as ".Old" copies.
    bool RestoreDatabase(const std::string& backupName, const std::string& storeName,
                         const std::vector<std::string>& tableNames, bool includeCatalog, bool catalogOnly,
                         bool resetPublishedTables);
    // 1300 "Error backing up the %s %s (%s)", 1301 "Error restoring ...".
    [[noreturn]] virtual void RaiseBackupError(const std::string& detail);
    [[noreturn]] virtual void RaiseRestoreError(const std::string& detail);
    // The tables named (every base table of the Default schema without
    // names; 401 for an unknown one), in ascending ID without duplicates,
    // each with its section position and recorded size cleared.
    void BuildBackupTables(const std::vector<std::string>& tableNames);
    void ClearBackupTables();
    struct TBackupTable {
        TORXBaseTable* Table = nullptr;
        std::int64_t Position = 0;
        std::int64_t Size = 0;
    };
    const std::vector<TBackupTable>& BackupTables() const { return backupTables_; }
    // The backup's file name in its store: the backup extension in place of
    // the name's own (600 for a name that would leave the store).
    std::string BackupFileName(const std::string& backupName);
    // ---- end of backup and restore --------------------------------------------------------------

    // ---- import and export of text files (orxlocaldb_text.cpp) --------------------------------
    // IMPORT TABLE and EXPORT TABLE: the store's file begun (read or, under
    // its temporary name, written), the table's cursor opened (writable for
    // an import), then the cursor's transfer with the options as given.
    // An import refuses a read-only table (403 "IMPORT TABLE %s") and,
    // unless the user is System, a system object (200). Reports
    // "Importing"/"Exporting", then "imported"/"exported" or "did not
    // complete". False when the progress hook stopped it (an export leaves
    // no file). The cursor is freed and the store closed on every path.
    struct TORXTextTransfer {
        std::string SchemaName;
        std::string TableName;
        std::int32_t MaxRows = -1;
        bool Headers = false;
        std::string FalseText = "FALSE";
        std::string TrueText = "TRUE";
        char DecimalChar = '.';
        std::string PmText = "PM";
        std::string AmText = "AM";
        std::string TimeFormat = "hh:mm:ss.zzz";
        std::string DateFormat = "yyyy-mm-dd";
        char QuoteChar = '"';
        char Delimiter = ',';
        std::int32_t Encoding = -1;  // -1 auto, 0 ANSI, 1 Unicode
        std::int32_t Format = 0;     // 0 delimited, 1 tagged
        std::vector<std::string> Columns;
        std::string StoreName;
        std::string FileName;
    };
    bool ImportTable(const TORXTextTransfer& transfer);
    bool ExportTable(const TORXTextTransfer& transfer);
    // ---- end of import and export ---------------------------------------------------------------
    // ---- publishing and update files (orxlocaldb_updates.cpp) ----------------------------------
    // PUBLISH DATABASE and UNPUBLISH DATABASE: Maintain on the database
    // (503) and no transaction; each listed table not yet in the asked
    // state is switched under its Exclusive lock, then the catalog commits
    // (also after a failure part-way, which then goes on) and each switched
    // table's files follow it. publishMode 0 BY COLUMN, 1 BY ROW.
    bool PublishDatabase(const std::vector<std::string>& tableNames, std::int32_t publishMode);
    bool UnpublishDatabase(const std::vector<std::string>& tableNames);
    // SAVE UPDATES: the published tables' logs into an update file of the
    // store, the tables held with the Transaction lock throughout. The file
    // is complete, synced and in place before the logs are emptied, and the
    // logs are emptied in one commit: a failure or a crash leaves no file
    // and every log full, or the file and every log full, or the file and
    // every log empty. False when a stop answer ended it (no file, logs
    // full). An unpublished table gets its header entry with size 0.
    bool SaveUpdates(const std::string& updatesName, const std::string& storeName,
                     const std::vector<std::string>& tableNames, const std::string& description,
                     std::int32_t compression, bool ifNotEmpty);
    // LOAD UPDATES: every record of the file's sections for the listed
    // tables that exist here, in timestamp order (parents before the
    // tables that reference them on equal timestamps), in one transaction:
    // a failure leaves the database as it was; a stop answer commits what
    // was applied.
    bool LoadUpdates(const std::string& updatesName, const std::string& storeName, bool ignoreMissingUpdates,
                     const std::vector<std::string>& tableNames);
    // 1304 "Error saving updates for the %s %s (%s)", 1305 "Error loading
    // the updates for the %s %s (%s)".
    [[noreturn]] void RaiseSaveUpdatesError(const std::string& detail) override;
    [[noreturn]] void RaiseLoadUpdatesError(const std::string& detail) override;
    // The update file's name in its store: the update extension in place
    // of the name's own (600 for a name that would leave the store).
    std::string UpdatesFileName(const std::string& updatesName);
    // ---- end of publishing and update files -----------------------------------------------------

    // ---- information tables (orxlocaldb_info*.cpp) ---------------------------------------------
    // The 21 tables of the catalog's "Information" schema: session
    // temporary, system and read-only, made at the first Open when the
    // manager was created to have them, filled when read while unfilled
    // (orxlocalsession_systables.h, filled tables S1 to S4).
    void CreateInformationTables();
    // The table's refresh (the table manager's RefreshIfChanged): True when
    // it was filled now; False for a table that is no information table.
    bool RefreshInformationTable(TORXTableManager& manager, bool force);
    void FillInformationTable(TORXTableManager& manager);
    // Every information table, or the one of that name, is filled again at
    // its next read.
    void InvalidateInformationTables();
    void InvalidateInformationTable(const std::string& name);
    // ---- end of information tables --------------------------------------------------------------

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
    void RefreshCatalog() override;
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
    // A derived table's view its statement no longer needs: freed with its
    // manager, or, while that manager still serves a cursor (the query of
    // an enclosing derived table reads it), kept waiting; each release frees
    // the waiting views whose managers came free meanwhile.
    void ReleaseDerivedTableView(TORXConfigObject& view);
    // Takes the view's manager and the view out of the temporary views and
    // frees both.
    void FreeTemporaryView(TORXPrivilegedSchemaObject& view);
    // Every table manager of the database with transaction steps.
    TORXTableManagers& Tables();
    // Ends the entry's transaction, unlocks, closes unused managers and
    // empties the list; every step runs, the first failure goes on.
    void EndTransaction();
    // database D6: the changed tables of a transaction commit as one under a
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
    // The row files in the database's folder that no table of the catalog
    // stores its rows in (file names, sorted): tables a catalog restored
    // from its backup lacks.
    std::vector<std::string> OrphanedTableFiles();
    // The restore records of restores that died (orxlocaldb_backup.cpp):
    // a committed one is finished, any other undone, and the record goes.
    void RecoverRestores();
    // Step 3 of a committed restore; every step can run again.
    void FinishRestore(const TORXRestoreRecord& record, const std::string& folder);
    std::string TypeName() const;
    std::string Name() const;
    bool TransferTable(bool import, const TORXTextTransfer& transfer);

    // ---- catalog definition statements (orxlocaldb_catalog*.cpp, orxlocaldb_alter.cpp) -------
    // The login, open, read-only and (with transaction) no-transaction checks.
    void CheckDefinitionState(const std::string& statement, bool transaction);
    // Error 200 for a system object unless the current user is System (or
    // always, with evenForSystem).
    void CheckNotSystemObject(TORXConfigObject& object, bool evenForSystem = false);
    // The table (temporary tables first) or view visible to the current
    // user; 401 when there is none.
    TORXBaseTable& FindDefinedTable(const std::string& name);
    TORXVirtualTable& FindDefinedTableOrView(const std::string& name);
    // Objects a Begin made stay here until their Commit adds them to the
    // catalog or their Cancel frees them.
    template <class T>
    T* KeepPending(std::unique_ptr<TORXConfigObject> object) {
        T* kept = static_cast<T*>(object.get());
        pendingObjects_.push_back(std::move(object));
        return kept;
    }
    std::unique_ptr<TORXConfigObject> TakePending(const TORXConfigObject* object);
    // The open bracket of a two-step statement: its object and its undo
    // step. Close runs the undo step of one still open.
    void OpenBracket(const void* object, std::function<void()> cancel);
    bool BracketOpenFor(const void* object) const;
    void EndBracket();
    void CancelOpenBracket();
    // The catalog update's end: commit, or cancel with the first error kept.
    void CancelCatalogUpdate();
    // The table manager opened Exclusive for a change of the table's files
    // or indexes, and closed again so that the next use reads the catalog.
    TORXTableManager& OpenExclusive(TORXBaseTable& table);
    void CloseAfterChange(TORXTableManager& manager);
    // An index change of the open table awaiting the catalog: the headers
    // take the table's new checksum, then the catalog commits and the
    // change is kept, or the index file and the headers (previous checksum)
    // go back and the error goes on.
    void CommitIndexChange(TORXTableManager& manager, TORXBaseTable& table, std::uint32_t previousChecksum);
    // Views (kind 0), functions (1) and procedures (2) share the steps of
    // CREATE and ALTER.
    TORXPrivilegedSchemaObject* BeginCreateSchemaObject(std::int32_t kind, const std::string& name);
    void CommitCreateSchemaObject(std::int32_t kind, TORXPrivilegedSchemaObject* object);
    void CancelCreateSchemaObject(std::int32_t kind, TORXPrivilegedSchemaObject* object);
    TORXPrivilegedSchemaObject* BeginAlterSchemaObject(std::int32_t kind, const std::string& name);
    void CommitAlterSchemaObject(std::int32_t kind, TORXPrivilegedSchemaObject* object);
    void CancelAlterSchemaObject(std::int32_t kind, TORXPrivilegedSchemaObject* object);
    // Alteration steps (orxlocaldb_alter.cpp).
    bool AlterWithNewFiles(TORXBaseTable& table, TORXBaseTable& working, TORXTableManager*& manager,
                           bool& replaced);
    bool AlterInPlace(TORXBaseTable& table, TORXBaseTable& working, TORXTableManager*& manager);
    void FinishAlterTable(TORXBaseTable& table, TORXBaseTable& working, TORXTableManager* manager, bool replaced);
    void LogAlteration(TORXBaseTable& table, const char* pattern);
    // The table of a maintenance statement: the base table the current user
    // sees (401), then found's checks, then Maintain on the database (503,
    // the pattern filled with the table's name) and the system mark (200).
    TORXBaseTable& FindMaintainedTable(const char* pattern, const std::string& tableName,
                                       const std::function<void(TORXBaseTable&)>& found = {});
    // VERIFY (Shared) or REPAIR (Exclusive, marked under repair).
    void VerifyOrRepair(const std::string& tableName, bool repair, bool structureOnly);
    // MIGRATE's rows of the table just created from the module's INSERT
    // statements; False when a stop answer ended them (the rows so far stay).
    bool MigrateRows(TORXMigrator& migrator, const std::string& tableName);
    // OPTIMIZE's swap of the working copy's files for the table's, the
    // table's kept as ".Old" copies; a failure leaves the table's files.
    void SwapInWorkingFiles(TORXTableManager& manager, TORXTableManager& copy);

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
    // Catalog definition statements: the open bracket, the objects made by
    // a Begin and not yet in the catalog, the last table created.
    struct TBracket {
        const void* Object = nullptr;
        std::function<void()> Cancel;
    };
    std::unique_ptr<TBracket> bracket_;
    std::vector<std::unique_ptr<TORXConfigObject>> pendingObjects_;
    // Released derived tables' views whose managers were still in use, and
    // whether a release is freeing views (a manager freed on the way may
    // release more).
    std::vector<TORXConfigObject*> releasedViews_;
    bool freeingViews_ = false;
    TORXBaseTable* lastTableCreated_ = nullptr;
    // The tables of the running backup or restore.
    std::vector<TBackupTable> backupTables_;
    // PUBLISH and UNPUBLISH share their frame.
    bool SwitchPublishing(bool publish, const std::vector<std::string>& tableNames, std::int32_t publishMode);
    // The kind of each information table (a position in SystemTableKinds()).
    std::unordered_map<const TORXBaseTable*, std::int32_t> informationTables_;
};

}  // namespace halvo
