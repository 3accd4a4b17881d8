// What a session shows of the engine's state: its locks and buffer
// statistics collected for the server tables, the statistics reset, and the
// fills of the system tables that list the log, the files of the chosen
// stores, what the chosen migrator offers and the server's client sessions.
#include <algorithm>

#include "orxblobfile.h"
#include "orxconfig_catalog.h"
#include "orxconfig_database.h"
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_store.h"
#include "orxconfig_table.h"
#include "orxconfig_view.h"
#include "orxconfigmgr.h"
#include "orxfirsterror.h"
#include "orxindexmgr.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxlocalsession_systables.h"
#include "orxlogmgr.h"
#include "orxmath.h"
#include "orxparam.h"
#include "orxpublishfile.h"
#include "orxreadscope.h"
#include "orxrowsetfile.h"
#include "orxschemamgr.h"
#include "orxserverstate.h"
#include "orxstoremgr.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"
#include "orxtype.h"

namespace halvo {

namespace {

// The tables whose locks and statistics count: the open tables of every
// database the session holds except its own configuration database, leaving
// out the information tables and temporary tables.
template <class F>
void ForEachCountedTable(TORXLocalSessionManager& session, F&& each) {
    // The common selection for collecting row locks, collecting statistics and resetting them, so
    // all three work on the same kinds of tables.
    for (TORXLocalDatabaseManager* db : session.DatabaseManagers()) {
        if (db == session.ConfigurationDatabase()) continue;
        std::int32_t position = 0;
        TORXSchemaObjectManager* manager = nullptr;
        // The position starts at 0 and is carried from call to call, so each database needs its
        // own; the loop ends when no further manager is returned.
        while (db->TableManagers().GetNextManager(position, manager)) {
            // The list yields managers of schema objects in general, so the cast sorts out those
            // that are not tables before anything about a table is asked.
            auto* table = dynamic_cast<TORXTableManager*>(manager);
            if (table == nullptr || !table->Opened() || table->IsInformationTable() || table->IsTemporary())
                continue;
            each(*db, *table);
        }
    }
}

// The file managers of a table: rows and index always, BLOB and published
// updates where the table has them.
std::vector<TORXTableFileManager*> FileManagersOf(TORXTableManager& table) {
    std::vector<TORXTableFileManager*> files;
    // The casts to the common base give the list a single element type. A table without BLOBs or
    // published updates yields null for that manager, which is left out, so callers need no null
    // test.
    for (TORXTableFileManager* file :
         {static_cast<TORXTableFileManager*>(table.GetRowsetManager()),
          static_cast<TORXTableFileManager*>(table.GetIndexManager()),
          static_cast<TORXTableFileManager*>(table.GetBlobManager()),
          static_cast<TORXTableFileManager*>(table.GetPublishedUpdatesManager())})
        if (file != nullptr) files.push_back(file);
    return files;
}

void AddLockStates(TORXSessionRecordList<TORXLock>& locks, const std::string& databaseName,
                   TORXConfigObject* object) {
    // The cast gives null both for a null object and for one that cannot be locked, so callers may
    // pass the items of mixed lists without testing them.
    auto* lockable = dynamic_cast<TORXLockableConfigObject*>(object);
    if (lockable == nullptr || lockable->HeldLocks() == 0) return;
    // Walks the lock types as consecutive numbers from shared to transaction. An object holding
    // two types at once gets two records.
    for (std::uint8_t type = ltShared; type <= ltTransaction; ++type) {
        if (!lockable->HoldsLock(type)) continue;
        TORXLock lock;
        lock.DatabaseName = databaseName;
        lock.ObjectName = lockable->Name();
        lock.ObjectType = CapitalizeWords(lockable->GetTypeName());
        lock.LockType = type;
        locks.Add(std::move(lock));
    }
}

// One record per locked row, in row order: the held rows, and the deferred
// ones when asked for.
void AddRowLocks(TORXSessionRecordList<TORXLock>& locks, const std::string& databaseName,
                 const std::string& tableName, const TORXRowLockRuns& rows, bool withDeferred) {
    // Locks are kept as runs of neighbouring rows and spread out here: a run from 5 to 8 gives
    // four records, with row numbers 5, 6, 7 and 8.
    for (const TORXRowLockRun& run : rows.Runs()) {
        if (run.Deferred && !withDeferred) continue;
        for (std::int32_t row = run.First; row <= run.Last; ++row) {
            TORXLock lock;
            lock.DatabaseName = databaseName;
            lock.ObjectName = tableName;
            lock.ObjectType = "Table";
            // The row type lies outside the range that AddLockStates walks, so row records come
            // only from here.
            lock.LockType = kRowLockType;
            lock.RowNumber = row;
            locks.Add(std::move(lock));
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Locks and statistics

void TORXLocalSessionManager::CollectSessionLocks(TORXSessionRecordLists& lists) {
    // Appends to the caller's list without clearing it; ClearSessionLocks has to follow before the
    // same list is collected into again.
    TORXSessionRecordList<TORXLock>& locks = lists.Locks;
    for (TORXLocalDatabaseManager* db : DatabaseManagers()) {
        // ForEachCountedTable leaves out the same database, so neither object locks nor row locks
        // of the configuration database appear.
        if (db == configDatabase_) continue;
        const std::string databaseName = db->DatabaseEntry().Name();
        TORXCatalog& catalog = db->Catalog();
        AddLockStates(locks, databaseName, &catalog);
        AddLockStates(locks, databaseName, &db->DatabaseEntry());
        // A catalog may have no default schema; the locks of the catalog and the database entry
        // have been added by then.
        if (TORXSchema* schema = catalog.DefaultSchema()) {
            TORXConfigObjects& tablesAndViews = schema->TablesAndViews();
            for (std::int32_t i = 0; i < tablesAndViews.Count(); ++i)
                AddLockStates(locks, databaseName, tablesAndViews.Item(i));
            TORXConfigObjects& temporary = schema->TemporaryTableList();
            // Of the temporary tables, only those belonging to a session are listed.
            // ForEachCountedTable passes over temporary tables, so they appear with their object
            // locks but without row locks.
            for (std::int32_t i = 0; i < temporary.Count(); ++i)
                if (temporary.Item(i)->SessionTemporary()) AddLockStates(locks, databaseName, temporary.Item(i));
            TORXConfigObjects& routines = schema->Routines();
            for (std::int32_t i = 0; i < routines.Count(); ++i) AddLockStates(locks, databaseName, routines.Item(i));
        }
    }
    // Row locks are kept by the table managers and not by the configuration objects, so they take
    // a second pass, over the open tables.
    ForEachCountedTable(*this, [&](TORXLocalDatabaseManager& db, TORXTableManager& table) {
        const std::string databaseName = db.DatabaseEntry().Name();
        const std::string tableName = table.BaseTable().Name();
        // Deferred row locks are listed only while the table also holds the transaction lock;
        // until then just the held rows count.
        AddRowLocks(locks, databaseName, tableName, table.RowLockRuns(), table.BaseTable().HoldsLock(ltTransaction));
    });
}

void TORXLocalSessionManager::ClearSessionLocks(TORXSessionRecordLists& lists) { lists.Locks.Clear(); }

std::int64_t statetables::HitRatio(std::int64_t hits, std::int64_t misses) {
    // Computed in 128 bits, because the sum of two large 64-bit counters could overflow.
    const __int128 total = static_cast<__int128>(hits) + misses;
    // Before the first access both counters are 0; returning 0 avoids a division by zero.
    if (total <= 0) return 0;
    // The ratio scaled by 10,000 keeps the fourth place exactly (truncated),
    // which is all rounding to two places needs.
    return RoundDecimal(2, static_cast<std::int64_t>(static_cast<__int128>(hits) * 10000 / total));
}

void TORXLocalSessionManager::CollectSessionStatistics(TORXSessionRecordLists& lists) {
    // Gives one record per file manager, so a table with rows and an index but no BLOBs or
    // published updates yields two.
    ForEachCountedTable(*this, [&](TORXLocalDatabaseManager& db, TORXTableManager& table) {
        for (TORXTableFileManager* file : FileManagersOf(table)) {
            const TORXCacheStatistics& counted = file->Statistics();
            TORXStatistics record;
            record.DatabaseName = db.DatabaseEntry().Name();
            record.TableName = table.BaseTable().Name();
            record.BufferManagerName = CapitalizeWords(file->GetBlockKindName());
            // Held in 64 bits so that the products below are computed in 64 bits before they are
            // capped.
            const std::int64_t blockSize = file->GetBlockSize();
            // The record's field has 32 bits, so larger sizes are capped instead of wrapping: 8192
            // bytes times 300,000 buffers is 2,457,600,000 and is stored as 2,147,483,647.
            record.MaxBufferSize = static_cast<std::int32_t>(
                std::min<std::int64_t>(blockSize * file->Capacity(), INT32_MAX));
            // The same cap, applied to the buffers in use now rather than to the most there may
            // be.
            record.CurrentBufferSize = static_cast<std::int32_t>(
                std::min<std::int64_t>(blockSize * file->BufferCount(), INT32_MAX));
            record.Hits = counted.Hits;
            record.Misses = counted.Misses;
            record.HitRatio = statetables::HitRatio(counted.Hits, counted.Misses);
            record.Reads = counted.Reads;
            record.BytesRead = counted.BytesRead;
            record.Writes = counted.Writes;
            record.BytesWritten = counted.BytesWritten;
            lists.Statistics.Add(std::move(record));
        }
    });
}

// Empties only the statistics; locks collected into the same lists stay.
void TORXLocalSessionManager::ClearSessionStatistics(TORXSessionRecordLists& lists) { lists.Statistics.Clear(); }

// Resets the counters of each file manager that CollectSessionStatistics would read at this
// moment, so the hit ratio starts again from 0.
void TORXLocalSessionManager::ResetStatistics() {
    ForEachCountedTable(*this, [](TORXLocalDatabaseManager&, TORXTableManager& table) {
        for (TORXTableFileManager* file : FileManagersOf(table)) file->ResetCacheStatistics();
    });
}

// ---------------------------------------------------------------------------
// The fills

namespace statetables {

namespace {

// A migrator's open instance for one fill, closed however the fill ends.
class TOpenMigrator {
public:
    // If Open throws, the object was never fully constructed, so the destructor does not run and
    // Close is not called for a failed open.
    explicit TOpenMigrator(TORXMigrator& migrator) : migrator_(migrator) { migrator_.Open(); }
    ~TOpenMigrator() {
        // The destructor may run while another exception is on its way, and an exception leaving
        // it would end the program. An error from Close is therefore dropped in favour of the
        // fill's own result.
        try {
            migrator_.Close();
        } catch (...) {
        }
    }
    // A copy would close the same migrator a second time.
    TOpenMigrator(const TOpenMigrator&) = delete;
    TOpenMigrator& operator=(const TOpenMigrator&) = delete;

private:
    // Only refers to the migrator, which has to outlive this object; WithMigrator sees to that
    // with its read scope.
    TORXMigrator& migrator_;
};

// Runs the step with the session's migrator open; nothing when none is set.
template <class F>
void WithMigrator(TORXSystemTableFill& fill, F&& step) {
    const std::string name = fill.Session.Migrator();
    if (name.empty()) return;
    // Declared before the open migrator and so destroyed after it: the configuration stays under
    // the read scope until the migrator has been closed.
    TORXReadScope read(fill.Session.ConfigManager());
    auto* migrator = static_cast<TORXMigrator*>(fill.Session.Config().Migrators().FindByName(name, true));
    TOpenMigrator open(*migrator);
    step(*migrator);
}

// The four name tables differ only in the method that supplies the names, which is passed as a
// member pointer; each name becomes one row.
void NameRows(TORXSystemTableFill& fill, void (TORXMigrator::*names)(TORXStringsList&)) {
    WithMigrator(fill, [&](TORXMigrator& migrator) {
        TORXStringsList list;
        (migrator.*names)(list);
        for (std::int32_t i = 0; i < list.Count(); ++i) {
            fill.Rows.New();
            fill.Rows.Text("Name", list[i]);
            fill.Rows.Insert();
        }
    });
}

bool EndsWithNoCase(const std::string& text, const std::string& tail) {
    // The length is compared first, because the subtraction would wrap around for a text shorter
    // than the tail.
    return text.size() >= tail.size() && SameTextNoCase(text.substr(text.size() - tail.size()), tail);
}

// The store setting's files, listed under the mask, one call per entry. A
// store the session's user may no longer see lists nothing; a store that
// cannot be opened fails the fill.
template <class F>
void ListStoreFiles(TORXSystemTableFill& fill, const std::string& storeName, const std::string& mask, F&& each) {
    if (storeName.empty()) return;
    {
        // Covers just the lookup and the visibility test. The entry is not used beyond this block;
        // only the store's name is carried on.
        TORXReadScope read(fill.Session.ConfigManager());
        // Looked up with false, and a null result is taken as an empty listing, since the store
        // may have gone after the setting was made.
        auto* entry =
            static_cast<TORXPrivilegedConfigObject*>(fill.Session.Config().Stores().FindByName(storeName, false));
        if (entry == nullptr || !VisibleTo(fill, *entry)) return;
    }
    // Opened outside the error steps: if this throws, there is no store to close.
    TORXStoreManager* store = fill.Session.OpenStore(storeName, ltShared, false);
    TORXFirstError errors;
    errors.Run([&] {
        store->ListFiles(mask);
        TORXStoreFilesList& files = store->Files();
        for (std::int32_t i = 0; i < files.Count(); ++i) each(files.Get(i));
    });
    // A separate step, so that the store is closed even when the listing or one of the rows
    // failed; Rethrow then passes the failure on to the fill.
    errors.Run([&] { fill.Session.CloseStore(store); });
    errors.Rethrow();
}

// The table names of a backup or update listing (each "name<TAB>size").
std::string TableNames(const TORXStoreFile& file) {
    // Entries such as "Orders<TAB>1024" and "Items<TAB>512" become the two lines Orders and Items,
    // with no line break after the last one.
    std::string text;
    for (const std::string& entry : file.Tables) {
        if (!text.empty()) text += "\r\n";
        // Without a tab, find returns npos and substr takes the whole entry.
        text += entry.substr(0, entry.find('\t'));
    }
    return text;
}

// The columns "Backups" and "Updates" share.
void ArchiveValues(TORXSystemTableRows& rows, const TORXStoreFile& file, const std::string& extension) {
    // Starts no row and inserts none: the caller does both, so that it can add columns of its own
    // in between.
    std::string name = file.Name;
    // Only the end of the name is cut, whatever its case: with the extension .abc, Sales.ABC is
    // shown as Sales. A name with another ending stays whole.
    if (EndsWithNoCase(name, extension)) name.resize(name.size() - extension.size());
    rows.Text("Name", name);
    rows.TextIfAny("Description", file.Description);
    rows.Text("DatabaseName", file.DatabaseName);
    rows.TextIfAny("DatabasePath", file.DatabasePath);
    rows.Timestamp("CreatedOn", file.CreatedOn);
    rows.Text("CreatedBy", file.CreatedBy);
    rows.Integer("CompressionLevel", file.CompressionLevel);
    rows.BigInt("Size", file.Size);
    rows.Integer("NumTables", file.TableCount());
    rows.Text("Tables", TableNames(file));
}

// The server engine the session runs in; none for a local engine.
TORXServerState* ServerState(TORXSystemTableFill& fill) {
    // The cast tests what kind of engine it is, so the same fills run in both: for a local engine
    // it gives null and the server tables stay empty.
    return dynamic_cast<TORXServerState*>(&fill.Session.Engine());
}

// Indexed by lock type. Types start at 1, so the first entry is only a filler, and the order has
// to match the lock constants, with the row type last.
constexpr const char* kLockTypeNames[] = {"", "Shared", "Exclusive", "Read", "Write", "Transaction", "Row"};

}  // namespace

void FillMigratorParams(TORXSystemTableFill& fill) {
    WithMigrator(fill, [&](TORXMigrator& migrator) {
        // Comes before Params, because it makes the migrator load the parameters that are then
        // listed.
        migrator.ReadParams();
        TORXParamValues& params = migrator.Params();
        for (std::int32_t i = 0; i < params.GetCount(); ++i) {
            TORXParamValue& param = params.Param(i);
            fill.Rows.New();
            fill.Rows.Text("Name", param.GetParamName());
            fill.Rows.TextIfAny("Mode", infotables::ParamModeName(param.GetParamMode()));
            infotables::TypeValues(fill, param.GetDataType(), param.GetSubType(), param.GetLengthLimit(),
                                   param.GetScale(), param.GetCollation(), true);
            // A parameter whose value is null gets no DefaultValue, which keeps it apart from one
            // whose default is an empty text.
            if (!param.IsNull()) fill.Rows.Text("DefaultValue", param.GetAsString());
            fill.Rows.Insert();
        }
    });
}

void FillMigratorTables(TORXSystemTableFill& fill) { NameRows(fill, &TORXMigrator::GetTableNames); }
void FillMigratorViews(TORXSystemTableFill& fill) { NameRows(fill, &TORXMigrator::GetViewNames); }
void FillMigratorFunctions(TORXSystemTableFill& fill) { NameRows(fill, &TORXMigrator::GetFunctionNames); }
void FillMigratorProcedures(TORXSystemTableFill& fill) { NameRows(fill, &TORXMigrator::GetProcedureNames); }

void FillLogEvents(TORXSystemTableFill& fill) {
    TORXLogManager& log = fill.Session.LogManager();
    // Stands outside the error steps: if it throws, reading never began and EndRead must not be
    // called.
    log.BeginRead();
    TORXFirstError errors;
    errors.Run([&] {
        TORXSystemTableRows& rows = fill.Rows;
        // One event object is filled again for each entry, so its values have to be written to the
        // row before the next read.
        TORXLogEvent e;
        for (bool more = log.ReadFirstEvent(e); more; more = log.ReadNextEvent(e)) {
            rows.New();
            rows.Text("Category", e.GetCategoryName());
            rows.Text("Function", e.GetFunctionName());
            // Shown for errors only. Events that WriteLogEvent turned into warnings, codes 1008
            // and 1010, therefore appear without their code.
            if (e.Category == lgError) rows.Integer("ErrorCode", e.ErrorCode);
            rows.TextIfAny("Description", e.Description);
            rows.Timestamp("LogTimeStamp", e.LogTimeStamp);
            rows.Decimal("Version", e.Version);
            rows.Integer("Build", e.Build);
            rows.Text("ProductType", e.ProductType);
            rows.TextIfAny("User", e.User);
            rows.Text("Process", e.Process);
            rows.Integer("ThreadID", e.ThreadID);
            rows.Integer("SessionID", e.SessionID);
            rows.TextIfAny("SessionName", e.SessionName);
            rows.TextIfAny("SessionDescription", e.SessionDescription);
            rows.TextIfAny("IPAddress", e.IPAddress);
            rows.Boolean("Encrypted", e.Encrypted);
            rows.Insert();
        }
    });
    // Runs even when reading or inserting failed, so that the log does not stay in its reading
    // state.
    errors.Run([&] { log.EndRead(); });
    errors.Rethrow();
}

void FillBackups(TORXSystemTableFill& fill) {
    // The same extension serves as the file mask and as the ending that ArchiveValues cuts from
    // the name, so it is read once and used for both.
    const std::string extension = fill.Session.SessionSettings().BackupExtension();
    ListStoreFiles(fill, fill.Session.BackupsStore(), "*" + extension, [&](const TORXStoreFile& file) {
        fill.Rows.New();
        ArchiveValues(fill.Rows, file, extension);
        fill.Rows.Boolean("IncludesCatalog", file.IncludesCatalog);
        fill.Rows.Decimal("CatalogVersion", file.CatalogVersion);
        fill.Rows.Insert();
    });
}

void FillUpdates(TORXSystemTableFill& fill) {
    const std::string extension = fill.Session.SessionSettings().UpdateExtension();
    // Works as for backups, but without the two catalog columns.
    ListStoreFiles(fill, fill.Session.UpdatesStore(), "*" + extension, [&](const TORXStoreFile& file) {
        fill.Rows.New();
        ArchiveValues(fill.Rows, file, extension);
        fill.Rows.Insert();
    });
}

void FillFiles(TORXSystemTableFill& fill) {
    ListStoreFiles(fill, fill.Session.FilesStore(), "*.*", [&](const TORXStoreFile& file) {
        fill.Rows.New();
        // The name is shown with its extension, unlike in the backup and update lists, because
        // files of different kinds appear together here.
        fill.Rows.Text("Name", file.Name);
        fill.Rows.Timestamp("CreatedOn", file.CreatedOn);
        fill.Rows.Timestamp("ModifiedOn", file.Modified);
        fill.Rows.BigInt("Size", file.Size);
        fill.Rows.Insert();
    });
}

void FillServerSessions(TORXSystemTableFill& fill) {
    TORXServerState* server = ServerState(fill);
    // A local engine has no client sessions, which gives an empty table and not an error.
    if (server == nullptr) return;
    for (const TORXServerSessionInfo& info : server->GetServerSessions()) {
        TORXSystemTableRows& rows = fill.Rows;
        rows.New();
        rows.Integer("ID", info.ID);
        rows.Text("Name", info.Name);
        rows.TextIfAny("Description", info.Description);
        rows.Timestamp("Created", info.Created);
        rows.Timestamp("LastConnected", info.LastConnected);
        rows.Boolean("Connected", info.Connected);
        rows.Boolean("Encrypted", info.Encrypted);
        rows.Text("IPAddress", info.IPAddress);
        rows.TextIfAny("User", info.User);
        rows.Text("Process", info.Process);
        rows.Insert();
    }
}

// One row per record that each server session collects into its lists, led
// by the session's ID and name; the lists are cleared again even when a row
// fails.
template <class Collection, class WriteRow>
void FillSessionRecords(TORXSystemTableFill& fill, void (TORXLocalSessionManager::*collect)(TORXSessionRecordLists&),
                        void (TORXLocalSessionManager::*clear)(TORXSessionRecordLists&),
                        Collection TORXSessionRecordLists::*records, WriteRow writeRow) {
    // Works for locks and statistics alike: the caller names the collecting method, the clearing
    // method, the list that both use and how one record becomes columns.
    TORXServerState* server = ServerState(fill);
    if (server == nullptr) return;
    server->VisitServerSessions(fill.Session, [&](TORXEngineSessionManager& engineSession, std::int32_t id,
                                                  const std::string& name, TORXSessionRecordLists& lists) {
        // A cast to a reference throws when the session is of another type. It comes before
        // anything is collected, so nothing is left to clear.
        auto& session = dynamic_cast<TORXLocalSessionManager&>(engineSession);
        TORXFirstError errors;
        errors.Run([&] {
            (session.*collect)(lists);
            // Refers to the list inside the visited session's lists, so the rows have to be
            // written before the clearing step below.
            const Collection& items = lists.*records;
            for (std::int32_t i = 0; i < items.Count(); ++i) {
                TORXSystemTableRows& rows = fill.Rows;
                rows.New();
                rows.Integer("SessionID", id);
                rows.Text("SessionName", name);
                // Adds the record's own columns between New and Insert, after the two session
                // columns that both tables share.
                writeRow(rows, items.Item(i));
                rows.Insert();
            }
        });
        // The collecting methods only append, so records left behind would show up again if the
        // same lists were collected into later.
        errors.Run([&] { (session.*clear)(lists); });
        errors.Rethrow();
    });
}

void FillServerSessionLocks(TORXSystemTableFill& fill) {
    FillSessionRecords(fill, &TORXLocalSessionManager::CollectSessionLocks, &TORXLocalSessionManager::ClearSessionLocks,
                       &TORXSessionRecordLists::Locks, [](TORXSystemTableRows& rows, const TORXLock& lock) {
                           rows.Text("DatabaseName", lock.DatabaseName);
                           rows.Text("ObjectName", lock.ObjectName);
                           rows.Text("ObjectType", lock.ObjectType);
                           // Guards the array access below: a lock type outside 1 to kRowLockType
                           // leaves the column unset instead of reading past the names.
                           if (lock.LockType >= 1 && lock.LockType <= kRowLockType)
                               rows.Text("LockType", kLockTypeNames[lock.LockType]);
                           // Only row locks have a row number; for locks on whole objects the
                           // column stays unset.
                           if (lock.LockType == kRowLockType) rows.Integer("Number", lock.RowNumber);
                       });
}

void FillServerStatistics(TORXSystemTableFill& fill) {
    FillSessionRecords(fill, &TORXLocalSessionManager::CollectSessionStatistics,
                       &TORXLocalSessionManager::ClearSessionStatistics, &TORXSessionRecordLists::Statistics,
                       [](TORXSystemTableRows& rows, const TORXStatistics& s) {
                           rows.Text("DatabaseName", s.DatabaseName);
                           rows.Text("TableName", s.TableName);
                           rows.Text("BufferMgr", s.BufferManagerName);
                           // The sizes arrive already capped by CollectSessionStatistics, so they
                           // fit the Integer columns, while the counters keep their full 64 bits
                           // in BigInt columns.
                           rows.Integer("MaxBufferSize", s.MaxBufferSize);
                           rows.Integer("CurrentBufferSize", s.CurrentBufferSize);
                           rows.BigInt("Hits", s.Hits);
                           rows.BigInt("Misses", s.Misses);
                           // HitRatio returns an integer scaled by 10,000, which is written as a
                           // decimal: 6700 stands for 0.67.
                           rows.Decimal("HitRatio", s.HitRatio);
                           rows.BigInt("Reads", s.Reads);
                           rows.BigInt("BytesRead", s.BytesRead);
                           rows.BigInt("Writes", s.Writes);
                           rows.BigInt("BytesWritten", s.BytesWritten);
                       });
}

}  // namespace statetables

}  // namespace halvo
