// Cached updates: a client edits a private copy of a cursor's rows and
// applies or cancels all its changes at once.
//
// Every local session that keeps caches owns one TORXCachedUpdatesManager.
// The manager runs a private session of its own (TORXCachedUpdatesSessionManager)
// whose configuration, lock and log files are in memory and named after the
// process, the private session's ID and its name, so that it never meets
// another session. Its "__Cursor__Cache" database holds one temporary table
// per cursor that started cached updates: the cursor's columns and indexes,
// published, so that every edit of the cache cursor is recorded as an
// update record; applying the changes is loading those records into the
// real table (the local cursor does that).
//
// Lifetime: the manager starts its private session with the first cache it
// makes, and the owner session stops it first thing at its disconnect. Stopping frees every cache
// cursor still held and tells its owner cursor (DetachCache), then deletes
// the whole cache database with the private session's disconnect.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "orxlocalsession.h"

namespace halvo {

class TORXLocalCursor;
class TORXCachedUpdatesManager;

// The manager's private session: no system tables, no log, the System user
// without a login.
class TORXCachedUpdatesSessionManager : public TORXLocalSessionManager {
public:
    TORXCachedUpdatesSessionManager(TORXEngineManager& engine, TORXSessionManager* owner);
    ~TORXCachedUpdatesSessionManager() override;

    TORXSessionManager* Owner() const { return owner_; }
    TORXLocalDatabaseManager* CacheDatabase() const { return cacheDatabase_; }
    // A private session keeps no caches of its own.
    std::unique_ptr<TORXCachedUpdatesManager> CreateCachedUpdatesManager() override { return nullptr; }

protected:
    // The base connect, then the "__Cursor__Cache" database made private
    // to this session and opened Shared.
    void DoConnect() override;
    // The cache database closed and deleted (as the System user), then the
    // base disconnect, also when those steps failed.
    void DoDisconnect() override;

private:
    TORXSessionManager* owner_;
    TORXLocalDatabaseManager* cacheDatabase_ = nullptr;
    bool openingCache_ = false;
    bool deletingCache_ = false;
};

class TORXCachedUpdatesManager : public TORXCachedUpdatesService {
public:
    // owner: the session whose cursors use the caches (a local or remote
    // client session).
    TORXCachedUpdatesManager(TORXEngineManager& engine, TORXSessionManager* owner);
    ~TORXCachedUpdatesManager() override;
    TORXCachedUpdatesManager(const TORXCachedUpdatesManager&) = delete;
    TORXCachedUpdatesManager& operator=(const TORXCachedUpdatesManager&) = delete;

    bool Started() const { return started_; }
    // The private session while started, else null: it exists only between
    // Start and Stop, so a session that caches nothing adds none to the
    // engine's sessions.
    TORXCachedUpdatesSessionManager* PrivateSession() const { return session_.get(); }
    // Connects the private session ("CacheManager", "Cache Manager
    // Session", the process identification "<computer>:<process id>") with
    // its configuration in memory and no log categories, and makes the
    // System user its current user. Nothing when started.
    void Start();
    // Frees every cache still held (its owner cursor is told), then
    // disconnects the private session. Nothing when not started.
    void Stop();

    // 1307 "Error caching updates for the cursor <name> (<detail>)".
    [[noreturn]] virtual void RaiseCacheError(const TORXCursor& cursor, const std::string& detail);
    // The cursor's first primary key must have more than one column, or
    // one that is not the cursor's first column (the row ID).
    void CheckCacheKey(TORXCursor& cursor);

    // --- TORXCachedUpdatesService ---
    TORXCursor& CreateCache(TORXCursor& cursor) override;
    void LoadCache(TORXCursor& cursor, TORXCursor& cache) override;
    void SaveCachedChanges(TORXCursor& cache, TORXMemoryStream& stream, bool withLength) override;
    void ClearCachedChanges(TORXCursor& cache) override;
    void FreeCache(TORXCursor& cache) override;
    // The number of caches held.
    std::int32_t CacheCount() const { return static_cast<std::int32_t>(caches_.size()); }

private:
    struct TCache {
        TORXCursor* owner;
        TORXBaseTable* table;
    };
    TORXBaseTable& CacheTable(TORXCursor& cache) const;
    TORXLocalDatabaseManager& CacheDatabase() const;

    TORXEngineManager& engine_;
    TORXSessionManager* owner_;
    std::unique_ptr<TORXCachedUpdatesSessionManager> session_;
    bool started_ = false;
    // Each cache cursor with its owner cursor and table.
    std::map<TORXCursor*, TCache> caches_;
};

}  // namespace halvo
