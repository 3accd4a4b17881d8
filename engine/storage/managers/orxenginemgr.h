// The engine manager: one per process that runs the engine. It owns the
// environment, the settings, the four file managers (two in memory, the disk
// manager and the large-file disk manager), the private folder of temporary
// tables, and the session table through which every session of the process
// is registered, found and locked; and it hands out strictly increasing
// timestamps.
//
// The session table (capacity 4,096, one lock word per entry) is guarded by
// a reader/writer section: lookups and walks hold the read side (1 ms sleeps
// while a writer is in), registration and removal the write side (2 ms
// sleeps). A session's lock word is only ever waited for outside the
// section.
//
// `TORXEngineSessionManager` is the session base bound to an engine manager:
// creating one registers it (its table handle is its session ID), destroying
// it removes it. Sessions are heap objects: the table frees those still
// registered when the engine stops or goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "orxcommon_thread.h"
#include "orxconfig_settings.h"
#include "orxenv.h"
#include "orxmemfilemgr.h"
#include "orxosfilemgr.h"
#include "orxsessionmgr.h"

namespace halvo {

class TORXConfigObject;
class TORXEngineManager;
class TORXEngineSessionManager;

constexpr std::int32_t MaxEngineSessions = 4096;
// The engine's version as a scaled decimal (2.05) and its build.
constexpr std::int64_t EngineVersion = 20500;
constexpr std::int32_t EngineBuild = 7;

// The disk file manager of the engine: exclusive access follows the
// setting, and files may grow to 4,000,000,000 bytes.
class TORXEngineOSFileManager : public TORXOSFileManager {
public:
    TORXEngineOSFileManager(TORXEnvironment* environment, TORXEngineManager& engine)
        : TORXOSFileManager(environment), engine_(engine) {}

    bool UsesExclusiveAccess() const override;
    std::int64_t MaxRowFileSize() const override { return 4'000'000'000; }
    std::int64_t MaxFileSize() const override { return 4'000'000'000; }
    TORXEngineManager& Engine() const { return engine_; }

private:
    TORXEngineManager& engine_;
};

// The large-file disk manager (the row file places its row locks beyond the
// maximum row-file size).
class TORXEngineLargeOSFileManager : public TORXEngineOSFileManager {
public:
    using TORXEngineOSFileManager::TORXEngineOSFileManager;
    std::int64_t MaxRowFileSize() const override { return 128'000'000'000; }
    std::int64_t MaxFileSize() const override { return 1'000'000'000'000; }
};

class TORXEngineManager : public TORXEngineState {
public:
    TORXEngineManager();
    virtual ~TORXEngineManager();
    TORXEngineManager(const TORXEngineManager&) = delete;
    TORXEngineManager& operator=(const TORXEngineManager&) = delete;

    // Builds what the constructor cannot: the disk file managers through
    // the CreateFileManager slots (a subclass supplies its own kinds). Call
    // once after construction; Create does both.
    void Initialize();
    template <class T = TORXEngineManager>
    static std::unique_ptr<T> Create() {
        auto engine = std::make_unique<T>();
        engine->Initialize();
        return engine;
    }

    bool EngineStarted() const override { return started_.load(); }
    bool Started() const { return started_.load(); }
    std::int64_t Version() const { return EngineVersion; }
    std::int32_t Build() const { return EngineBuild; }
    TORXEnvironment& Environment() { return *environment_; }
    TORXEngineManagerSettings& Settings() { return *settings_; }
    // The private folder of temporary tables (0700), removed at destruction
    // when empty; the default of the TempTablesPath setting.
    const std::string& PrivateTempFolder() const { return privateTempFolder_; }

    // Calls DoStart once; when it raises, DoStop runs and the error goes on.
    void Start();
    // Calls DoStop when started; started is cleared even when it raises.
    void Stop();

    // --- session table ---
    std::int32_t SessionCapacity() const { return MaxEngineSessions; }
    void RegisterSession(TORXEngineSessionManager& session, bool lockAtOnce);
    void UnregisterSession(TORXEngineSessionManager& session, bool unlock);
    void LockSession(TORXEngineSessionManager& session, std::uint32_t tries, std::uint32_t waitMs);
    bool TryLockSession(TORXEngineSessionManager& session, std::uint32_t tries, std::uint32_t waitMs);
    void UnlockSession(TORXEngineSessionManager& session);
    // Finds the session by ID and, with lock, takes its lock word, retrying
    // `tries` times `waitMs` apart (506 when they run out). False at once
    // for an unknown ID. With an identification or interrupt (a client
    // reconnecting), a session of another client is refused: False, at
    // once even while it is busy (see TORXEngineSessionManager::
    // MatchesClient); a busy session of the same client is interrupted and
    // waited for. False also when WaitToRetrySessionLock gives a wait up.
    bool FindAndLockSession(std::int32_t sessionId, TORXEngineSessionManager*& session,
                            std::uint32_t clientThreadId, const std::string& sessionName,
                            const std::string& processIdentification, bool interrupt,
                            std::uint32_t waitMs, std::uint32_t tries, bool lock);
    void BeginSessionIteration();
    void EndSessionIteration();
    // The next registered session after the index; with lock its lock word
    // is taken (the session with skipId counts as found unlocked). A refused
    // lock retries the same session; 506 after `tries` tries
    // (InfiniteAttempts never gives up; without lock nothing waits). A wait
    // that WaitToRetrySessionLock gives up ends the walk (False).
    bool GetNextSession(std::int32_t& index, TORXEngineSessionManager*& session, std::uint32_t waitMs,
                        std::uint32_t tries, bool lock, std::int32_t skipId);
    void FreeAllSessions();
    std::int32_t SessionCount();

    // --- file managers ---
    TORXFileManager& GetFileManager(bool inMemory, bool large);
    // The file manager of a configuration or database object: the first
    // in-memory manager for an object kept in memory, the second for the
    // built-in "Configuration" and "__Cursor__Cache" databases (any case),
    // else the disk manager.
    TORXFileManager& GetObjectFileManager(const TORXConfigObject& object, bool inMemory, bool large);
    TORXFileManager& GetDiskFileManager(bool large);
    TORXFileManager& ObjectMemoryFileManager() { return *objectMemoryFiles_; }
    TORXFileManager& MemoryFileManager() { return *memoryFiles_; }

    // --- timestamps ---
    std::int64_t NewUniqueTimestamp();
    void RaiseLastTimestamp(std::int64_t timestamp);
    std::int64_t LastUniqueTimestamp();

    // The locale code of the collation's locale and "_CI", "_AI", "_KI",
    // "_WI" for its flag bits 20 to 23.
    std::string GetCollationName(std::int32_t collation);

    [[noreturn]] virtual void RaiseSessionLockError(std::int32_t sessionId);

protected:
    virtual std::unique_ptr<TORXFileManager> CreateFileManager();
    virtual std::unique_ptr<TORXFileManager> CreateLargeFileManager();
    virtual void DoStart() {}
    virtual void DoStop() { FreeAllSessions(); }
    // The pause between two tries of a busy session's lock. False gives the
    // wait up (a server that is stopping); the base sleeps waitMs.
    virtual bool WaitToRetrySessionLock(std::uint32_t waitMs);
    // The current local timestamp; tests replace the clock.
    virtual std::int64_t ReadTimestamp();

private:
    bool TryLockEntry(TORXEngineSessionManager& session);

    std::atomic<bool> started_{false};
    std::unique_ptr<TORXEnvironment> environment_;
    std::unique_ptr<TORXMemoryFileManager> objectMemoryFiles_;
    std::unique_ptr<TORXMemoryFileManager> memoryFiles_;
    std::unique_ptr<TORXFileManager> diskFiles_;
    std::unique_ptr<TORXFileManager> largeDiskFiles_;
    std::unique_ptr<TORXEngineManagerSettings> settings_;
    std::unique_ptr<TORXHandleObjects> sessions_;
    TORXReadWriteSection sessionSection_;
    std::int64_t lastTimestamp_ = 0;
    TORXCriticalSection timestampSection_;
    std::string privateTempFolder_;
};

// The session base bound to an engine manager.
class TORXEngineSessionManager : public TORXSessionManager {
public:
    TORXEngineSessionManager(TORXEngineManager& engine, bool lockAtOnce);
    ~TORXEngineSessionManager() override;

    TORXEngineManager& Engine() const { return engine_; }
    // Whether removing the session from the table also releases its lock word.
    bool UnlockOnRemove() const { return unlockOnRemove_; }
    void SetUnlockOnRemove(bool value) { unlockOnRemove_ = value; }
    // The settings the session works with: the engine's here; a local
    // session answers its private copy.
    virtual TORXEngineManagerSettings& SessionSettings() { return engine_.Settings(); }

    void Lock(std::uint32_t tries, std::uint32_t waitMs) override;
    bool TryLock(std::uint32_t tries, std::uint32_t waitMs) override;
    void Unlock() override;
    // The thread of the client the session serves; 0 here.
    virtual std::uint32_t GetClientThreadID() { return 0; }
    // Whether a reconnecting client (its process identification, session
    // name and thread) is the one that owns this session: all three must
    // match, names ignoring case, and an empty identification matches only
    // an empty one. A server session adds its check of the peer address.
    virtual bool MatchesClient(const std::string& processIdentification,
                               const std::string& sessionName, std::uint32_t clientThreadId);

private:
    TORXEngineManager& engine_;
    bool unlockOnRemove_ = true;
};

// A local session's private copy of the settings: it may change only while
// that session is disconnected.
class TORXLocalSessionEngineManagerSettings : public TORXEngineManagerSettings {
public:
    TORXLocalSessionEngineManagerSettings(TORXEngineManager& engine, TORXSessionManager& session);
    TORXSessionManager& Session() const { return session_; }
    void CheckNotStarted(const std::string& operation) override;

private:
    TORXSessionManager& session_;
};

}  // namespace halvo
