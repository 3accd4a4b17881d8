// What the storage layer asks of the local session that owns it. The local
// session manager (a higher layer) implements this interface; the storage
// tests use a recording fake.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace halvo {

class TORXConfigObject;
class TORXCursor;
class TORXDatabaseServices;
class TORXMemoryStream;
class TORXLockManager;
class TORXPrivilegedConfigObject;
class TORXUser;

// The session's cached updates, as a cursor reaches them: a cache is a
// cursor on a private copy of the cursor's rows whose edits are recorded
// as update records. The session's cached-updates manager (a higher layer)
// implements this interface.
class TORXCachedUpdatesService {
public:
    virtual ~TORXCachedUpdatesService() = default;
    // A new, empty cache with the cursor's columns and indexes; 1307 when
    // the cursor has no primary key of its own columns. The cache belongs
    // to the cursor (given back with FreeCache) until the session stops its
    // caches, which then tells the cursor through its DetachCache.
    virtual TORXCursor& CreateCache(TORXCursor& cursor) = 0;
    // Fills the cache with every row the cursor shows; the copied rows are
    // not recorded as changes.
    virtual void LoadCache(TORXCursor& cursor, TORXCursor& cache) = 0;
    // The changes recorded since the load (or the last clear) as update
    // records, with a leading Int32 byte total when asked.
    virtual void SaveCachedChanges(TORXCursor& cache, TORXMemoryStream& stream, bool withLength) = 0;
    virtual void ClearCachedChanges(TORXCursor& cache) = 0;
    // Frees the cache cursor and its table.
    virtual void FreeCache(TORXCursor& cache) = 0;
};

class TORXSessionServices {
public:
    virtual ~TORXSessionServices() = default;

    // Appends an event of the category (0 Information, 1 Warning, 2 Error)
    // with the request code of the operation to the engine log.
    virtual void WriteLogEvent(std::int32_t category, std::int32_t requestCode, const std::string& message,
                               std::int32_t errorCode) = 0;
    // Logs a failure as an Error event: an engine error with its code, any
    // other exception with 9999. The exception itself is not touched.
    virtual void LogException(const std::exception& error, std::int32_t requestCode) = 0;
    // "Fixed" or "Not Fixed".
    virtual std::string RepairResultText(bool fixed) = 0;
    // The status messages of a verification: phase 0 started, 1 did not
    // complete, 2 succeeded.
    virtual void ReportVerifyStatus(std::int32_t phase, const TORXConfigObject& object,
                                    const std::string& detail) = 0;
    // The lock manager of the session's configuration lock file.
    virtual TORXLockManager& ConfigLockManager() = 0;
    // The folders of the configuration's databases (a store may not be
    // dropped over one of them).
    virtual std::vector<std::string> DatabaseFolders() = 0;
    // The current user, whose privileges decide. Work done with another
    // user's rights (trigger bodies run as the System user) pushes that user
    // and pops it when done, on every path.
    virtual void PushCurrentUser(TORXUser* user) = 0;
    virtual void PopCurrentUser() = 0;
    // The user names are bound for: tables and views this user may not see
    // are missing to the session's statements and cursor filters. None (no
    // visibility test) when the session has no user.
    virtual TORXUser* CurrentUser() const { return nullptr; }
    // Brings the session's configuration up to date before rights are
    // decided: one check of the configuration file's header, a reload only
    // when another session or process committed a change since the last
    // read. Nothing for a session without a configuration file.
    virtual void RefreshConfiguration() {}
    // The name of the session's current user (CURRENT_USER); empty when the
    // session has none.
    virtual std::string CurrentUserName() { return {}; }
    // Whether the current user holds the privilege kind (1 Insert, 2 Update,
    // 3 Delete ...) on the object, directly or through a role.
    virtual bool HasPrivilege(TORXPrivilegedConfigObject& object, std::int32_t kind) = 0;
    // The session's record-lock protocol (lpPessimistic, lpOptimistic) and
    // whether a row changed by another session since it was read is refused.
    virtual std::uint8_t RecordLockProtocol() = 0;
    virtual bool RecordChangeDetection() = 0;
    // Table settings of the session: keep tables open after their last use,
    // row-lock retries (after the first try) and the wait between them in
    // ms, and whether writes end with an operating-system flush.
    virtual bool KeepTablesOpen() { return false; }
    virtual std::int32_t RecordLockRetryCount() { return 15; }
    virtual std::int32_t RecordLockWaitTime() { return 100; }
    virtual bool ForceBufferFlush() { return false; }
    // The engine's unique timestamps (milliseconds, strictly increasing
    // within the engine): the next one, and raising the last one to at
    // least the given value. Here a process-wide counter of the same rule.
    virtual std::int64_t NewUniqueTimestamp();
    virtual void RaiseLastTimestamp(std::int64_t timestamp);
    // Progress of a long operation (percent done, 0 to 100): false asks it
    // to stop. The status line names the step under way ("Altering rows").
    virtual bool UpdateProgress(std::int32_t percent) {
        (void)percent;
        return true;
    }
    virtual void SetStatus(const std::string& text) { (void)text; }
    // The session's progress operation around a statement or procedure run:
    // only the outermost one reports (0 % at its begin, 100 % at its end).
    // CheckProgress asks again with the last percent; ForceProgress reports
    // at once (SET PROGRESS of procedural SQL). Status messages show only
    // outside an operation, or forced at its outermost level; log messages
    // always pass.
    virtual void BeginProgress() {}
    virtual void EndProgress() {}
    virtual bool CheckProgress() { return true; }
    virtual bool ForceProgress(std::int32_t percent) {
        (void)percent;
        return true;
    }
    virtual void StatusMessage(const std::string& text, bool force) { (void)text, (void)force; }
    virtual void LogMessage(const std::string& text) { (void)text; }
    // A repair the engine made on its own (a file restored from its backup
    // or its journal): a Warning in the log and a status message to the
    // session, whatever operation it happened in.
    virtual void ReportWarning(const std::string& text) {
        WriteLogEvent(1, 0, text, 0);
        StatusMessage(text, true);
    }
    // Opens the configuration's database of that name for the session (one
    // more use of it; the caller gives it back with Close). None when the
    // session cannot open databases.
    virtual TORXDatabaseServices* OpenDatabase(const std::string& name) {
        (void)name;
        return nullptr;
    }
    // ---- statements of procedural and server-session SQL ----
    // Raise 500 when nobody is logged in, 502 when the current user is not
    // an administrator; the operation text names what was refused. A
    // session that cannot tell refuses.
    virtual void CheckLoggedIn(const std::string& operation);
    virtual void CheckAdministrator(const std::string& operation);
    // Cuts the connection of, or removes, the server session with that
    // number. A session without a server raises 505.
    virtual void DisconnectSession(std::int32_t sessionId);
    virtual void RemoveSession(std::int32_t sessionId);
    // The session's cached updates; none for a session that keeps no
    // caches (the private cache session itself, server system sessions).
    virtual TORXCachedUpdatesService* CachedUpdates() { return nullptr; }
    // The configuration's System user, whom procedures run as; none when
    // the session has no configuration.
    virtual TORXUser* SystemUser() { return nullptr; }
    // The execution-status message of a statement or procedure: phase 0
    // started, 1 did not complete, 2 succeeded.
    virtual void ReportExecutionStatus(std::int32_t phase, const std::string& typeName, std::int64_t rowsAffected,
                                       bool rowsKnown, std::int64_t elapsedMs, bool timed) {
        (void)phase, (void)typeName, (void)rowsAffected, (void)rowsKnown, (void)elapsedMs, (void)timed;
    }
};

// One progress operation of a session, begun at construction and ended on
// every path. End reports the 100 % (a hook's error reaches the caller);
// when an error leaves the scope first, the operation still ends and a
// failing report gives way to that error.
class TORXProgressOperation {
public:
    explicit TORXProgressOperation(TORXSessionServices& session);
    ~TORXProgressOperation();
    TORXProgressOperation(const TORXProgressOperation&) = delete;
    TORXProgressOperation& operator=(const TORXProgressOperation&) = delete;
    void End();

private:
    TORXSessionServices& session_;
    bool ended_ = false;
};

}  // namespace halvo
