// Cached updates: the manager, its private session and the cache tables.
#include "orxcachedupdates.h"

#include <exception>
#include <vector>

#include "orxcommon_stream.h"
#include "orxconfig_database.h"
#include "orxconfig_index.h"
#include "orxconfig_root.h"
#include "orxconfig_table.h"
#include "orxcursor.h"
#include "orxenv.h"
#include "orxerror.h"
#include "orxfirsterror.h"
#include "orxlocal_cursor.h"
#include "orxlocaldb.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"

namespace halvo {

// ---------------------------------------------------------------------------
// The private session

TORXCachedUpdatesSessionManager::TORXCachedUpdatesSessionManager(TORXEngineManager& engine, TORXSessionManager* owner)
    : TORXLocalSessionManager(engine, false, false), owner_(owner) {}

// Disconnect has to be called from this body: once the base destructor takes over, virtual calls
// no longer reach this class's DoDisconnect, and the cache database would not be deleted.
TORXCachedUpdatesSessionManager::~TORXCachedUpdatesSessionManager() {
    try {
        Disconnect();
    } catch (...) {
        // The private session's files are in memory: they go with it.
    }
}

void TORXCachedUpdatesSessionManager::DoConnect() {
    TORXLocalSessionManager::DoConnect();
    TORXDatabaseContainer* entry = Config().CursorCacheDatabase();
    if (entry == nullptr) return;
    // The cache database is private to this session, as the configuration
    // database is.
    std::string path;
    // Empty parts are left out so that no doubled separator appears. With identification
    // "PC1:4120", session ID 7 and an empty session name the path is "PC1:4120\7\" followed by the
    // entry's name.
    for (const std::string& part : {ProcessIdentification(), std::to_string(SessionID()), SessionName()})
        if (!part.empty()) path += part + "\\";
    entry->SetPath(path + entry->Name());
    openingCache_ = true;
    try {
        // The pointer is stored before Open runs, so a database whose open failed is still known
        // to DoDisconnect, which closes and deletes it.
        cacheDatabase_ = &GetDatabaseManager(*entry);
        cacheDatabase_->Open(ltShared);
    } catch (...) {
        openingCache_ = false;
        throw;
    }
    openingCache_ = false;
}

void TORXCachedUpdatesSessionManager::DoDisconnect() {
    TORXFirstError errors;
    if (TORXLocalDatabaseManager* db = cacheDatabase_) {
        // The forced close comes first: it gives back the Shared lock from DoConnect before
        // DeleteDatabase asks for the Exclusive one.
        errors.Run([&] { db->Close(true); });
        deletingCache_ = true;
        // The user of the moment is pushed so that the delete can run as the System user. The
        // delete runs inside errors.Run, so its failure still lets the pop and the flag reset
        // below happen.
        PushCurrentUser(CurrentUser());
        SetCurrentUser(Config().SystemUser());
        errors.Run([&] { db->DeleteDatabase(false); });
        PopCurrentUser();
        deletingCache_ = false;
        cacheDatabase_ = nullptr;
    }
    errors.Run([&] { TORXLocalSessionManager::DoDisconnect(); });
    errors.Rethrow();
}

// ---------------------------------------------------------------------------
// The manager

TORXCachedUpdatesManager::TORXCachedUpdatesManager(TORXEngineManager& engine, TORXSessionManager* owner)
    : engine_(engine), owner_(owner) {}

TORXCachedUpdatesManager::~TORXCachedUpdatesManager() {
    try {
        Stop();
    } catch (...) {
        // The private session is freed below whatever its disconnect said.
    }
    // Stop normally frees the session itself. This covers an exception that leaves Stop early, for
    // example from an owner's DetachCache.
    session_.reset();
}

void TORXCachedUpdatesManager::Start() {
    if (started_) return;
    // The private session is made here, not with the manager: until a cursor
    // caches its rows there is no session to count or to free.
    if (!session_) session_ = std::make_unique<TORXCachedUpdatesSessionManager>(engine_, owner_);
    TORXEngineManagerSettings& settings = session_->SessionSettings();
    // The settings are made before Connect because they are read while databases are set up: the
    // TORXLocalDatabaseManager constructor decides by the two memory settings whether it takes
    // over a session slot.
    settings.SetConfigMemory(true);
    settings.SetSessionConfigMemory(true);
    settings.SetLogCategories(0);
    const std::string process = TORXEnvironment::ReadComputerName() + ":" + std::to_string(TORXEnvironment::CurrentProcessId());
    try {
        session_->Connect(process, "CacheManager", "Cache Manager Session");
        session_->SetCurrentUser(session_->Config().SystemUser());
    } catch (...) {
        // A failed start leaves no half-connected session behind: session_ is null and started_
        // still false, so the next Start begins with a new one.
        session_.reset();
        throw;
    }
    started_ = true;
}

void TORXCachedUpdatesManager::Stop() {
    if (!started_) return;
    TORXFirstError errors;
    // The caches go first, each owner told, so that no owner cursor later
    // touches a cache of a database that no longer exists.
    while (!caches_.empty()) {
        // The first entry is fetched anew on each round because FreeCache erases from the map. The
        // owner lets go of its cache before the cache cursor is freed, so it never holds a
        // dangling pointer.
        auto it = caches_.begin();
        TORXCursor* cache = it->first;
        TORXCursor* owner = it->second.owner;
        if (owner != nullptr) owner->DetachCache();
        errors.Run([&] { FreeCache(*cache); });
        // Repeating the erase by key does nothing when FreeCache already removed the entry, and it
        // guarantees that the loop ends.
        caches_.erase(cache);
    }
    session_->SetCurrentUser(nullptr);
    errors.Run([&] { session_->Disconnect(); });
    session_.reset();
    // This is cleared only after the loop above, since FreeCache reaches the database through
    // CacheDatabase, which raises an error when started_ is false.
    started_ = false;
    errors.Rethrow();
}

void TORXCachedUpdatesManager::RaiseCacheError(const TORXCursor& cursor, const std::string& detail) {
    throw EORXException(errc::CacheUpdates,
                        FormatEngineMessage("Error caching updates for the cursor %s (%s)", {cursor.Name(), detail}));
}

void TORXCachedUpdatesManager::CheckCacheKey(TORXCursor& cursor) {
    const TORXIndexes& indexes = cursor.ReadIndexes();
    const std::int32_t position = indexes.IndexOfType(itPrimaryKey);
    if (position >= 0) {
        TORXIndexColumns& columns = indexes.Index(position)->Columns();
        if (columns.Count() > 1) return;
        // The column objects and their names must both differ, because the index may refer to the
        // same column through another object. If the cursor's first column is RowID, a key on ID
        // passes and a key on rowid does not. No primary key, a key without columns or a cursor
        // without columns ends in the error below.
        if (columns.Count() == 1 && cursor.ReadColumns().Count() > 0 &&
            columns.IndexColumn(0)->GetColumn() != cursor.ReadColumns().Column(0) &&
            !SameTextNoCase(columns.IndexColumn(0)->GetColumn()->Name(), cursor.ReadColumns().Column(0)->Name()))
            return;
    }
    RaiseCacheError(cursor, "Cursor does not have access to a primary key for the underlying table, view, or query");
}

TORXLocalDatabaseManager& TORXCachedUpdatesManager::CacheDatabase() const {
    TORXLocalDatabaseManager* db = started_ ? session_->CacheDatabase() : nullptr;
    if (db == nullptr)
        throw EORXException(errc::CacheUpdates, FormatEngineMessage("Error caching updates for the cursor %s (%s)",
                                                                    {"", "The cache session is not started"}));
    return *db;
}

TORXBaseTable& TORXCachedUpdatesManager::CacheTable(TORXCursor& cache) const {
    auto it = caches_.find(&cache);
    if (it == caches_.end())
        throw EORXException(errc::CacheUpdates, FormatEngineMessage("Error caching updates for the cursor %s (%s)",
                                                                    {cache.Name(), "The cache is not known"}));
    return *it->second.table;
}

TORXCursor& TORXCachedUpdatesManager::CreateCache(TORXCursor& cursor) {
    // The key is checked before Start, so a cursor that cannot be cached does not bring up the
    // private session.
    CheckCacheKey(cursor);
    Start();
    TORXLocalDatabaseManager& db = CacheDatabase();
    TORXBaseTable* table = db.BeginCreateTemporaryTable(cursor.Name(), false);
    try {
        table->Columns().Assign(cursor.ReadColumns());
        table->Indexes().Assign(cursor.ReadIndexes());
        table->SetPublished(true);
        table->SetCacheTable(true);
        db.CommitCreateTemporaryTable(table);
    } catch (...) {
        db.CancelCreateTemporaryTable(table);
        throw;
    }
    TORXCursor* cache = nullptr;
    try {
        // The cache is opened exclusive and writable, under the name the table ended up with.
        cache = db.OpenTable("", table->Name(), true, false);
        try {
            cache->CursorColumns().Assign(cursor.CursorColumns());
            cache->SetActiveIndex(cursor.GetActiveIndex());
        } catch (...) {
            // The cursor is freed here, before the outer handler drops the table it stands on.
            db.FreeCursor(cache);
            throw;
        }
    } catch (...) {
        db.DropTemporaryTable(*table);
        throw;
    }
    // The entry is recorded last, so a failure in any step above leaves the map without a trace of
    // this cache.
    caches_[cache] = TCache{&cursor, table};
    return *cache;
}

void TORXCachedUpdatesManager::LoadCache(TORXCursor& cursor, TORXCursor& cache) {
    TORXBaseTable& table = CacheTable(cache);
    TORXMemoryStream stream;
    // The copied rows are no changes: publishing is off while they go in,
    // and the identities keep their values.
    table.SetPublished(false);
    table.SetCacheLoading(true);
    std::exception_ptr failure;
    try {
        cache.Empty(false);
        cursor.SaveToStream(stream);
        // Saving leaves the stream's position at its end; loading must start from the first byte.
        stream.SetCurrentPosition(0);
        cache.LoadFromStream(stream);
    } catch (...) {
        // The error is held back until loading mode is off and publishing is on again. Thrown from
        // here, it would leave later edits of the cache unrecorded.
        failure = std::current_exception();
    }
    table.SetCacheLoading(false);
    // A new publish time and ID: edits from now on are recorded.
    table.SetPublished(true);
    // Update records from before the reload are dropped, so SaveCachedChanges then writes only
    // edits made to the newly loaded rows. This also happens when the load failed.
    if (auto* local = dynamic_cast<TORXLocalCursor*>(&cache))
        if (auto* manager = dynamic_cast<TORXTableManager*>(&local->TableManager())) manager->ClearPublishedUpdates();
    if (failure) std::rethrow_exception(failure);
}

void TORXCachedUpdatesManager::SaveCachedChanges(TORXCursor& cache, TORXMemoryStream& stream, bool withLength) {
    // The result is not needed: the call raises an error for a cursor that this manager did not
    // create, before the casts below are tried.
    CacheTable(cache);
    auto& local = dynamic_cast<TORXLocalCursor&>(cache);
    dynamic_cast<TORXTableManager&>(local.TableManager()).WriteUpdateRecords(stream, withLength);
}

void TORXCachedUpdatesManager::ClearCachedChanges(TORXCursor& cache) {
    CacheTable(cache);
    auto& local = dynamic_cast<TORXLocalCursor&>(cache);
    dynamic_cast<TORXTableManager&>(local.TableManager()).ClearPublishedUpdates();
}

void TORXCachedUpdatesManager::FreeCache(TORXCursor& cache) {
    auto it = caches_.find(&cache);
    // An unknown cache is ignored, so freeing the same one twice does no harm.
    if (it == caches_.end()) return;
    TORXBaseTable* table = it->second.table;
    // The entry goes before the steps that can fail, so a cache is never offered again after a
    // partial free. The cursor is then freed before its table, and the table is dropped even if
    // freeing the cursor failed.
    caches_.erase(it);
    TORXLocalDatabaseManager& db = CacheDatabase();
    TORXFirstError errors;
    TORXCursor* held = &cache;
    errors.Run([&] { db.FreeCursor(held); });
    errors.Run([&] { db.DropTemporaryTable(*table); });
    errors.Rethrow();
}

}  // namespace halvo
