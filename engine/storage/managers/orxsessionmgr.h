// The session base: what every engine session has, whatever its kind (local,
// remote, or the server's per-client session): identity and options, the six
// handle tables in which the session's databases, stores, cursors,
// statements, procedures and scripts register, the hooks through which the
// session talks back to its owner, a nested progress reporter bound to those
// hooks, the store errors, and the two loops that copy a file between a store
// and a stream in 64 KB pieces with progress.
//
// Ownership: the session owns its handle tables (objects still registered
// when the session goes are freed with the tables; subclasses close them
// first) and its progress reporter. The database managers go first, so that
// they give back the cursors, statements, procedures and scripts they hold
// before the session's tables of those are emptied. A session is used by one thread at a time
// (its lock word in the engine's session table); its hooks run on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orxcommon_handles.h"
#include "orxprogress.h"

namespace halvo {

class TORXDatabaseManager;
class TORXSessionManager;
class TORXStoreManager;
class TORXStream;

// Record lock protocols.
constexpr std::uint8_t lpPessimistic = 0;
constexpr std::uint8_t lpOptimistic = 1;

// Handle table capacities.
constexpr std::int32_t MaxSessionDatabases = 4096;
constexpr std::int32_t MaxSessionStores = 4096;
constexpr std::int32_t MaxSessionCursors = 16384;
constexpr std::int32_t MaxSessionStatements = 8192;
constexpr std::int32_t MaxSessionProcedures = 4096;
constexpr std::int32_t MaxSessionScripts = 8192;

// Size of the pieces in which store files are copied.
constexpr std::int32_t StoreCopyPieceSize = 65536;

// The owner's hooks. Each gets the session first.
using TORXLoginEvent = std::function<void(TORXSessionManager& session, std::string& userName,
                                          std::string& password, bool& proceed, bool& handled)>;
using TORXProgressEvent =
    std::function<void(TORXSessionManager& session, std::int32_t percentDone, bool& proceed)>;
using TORXMessageEvent = std::function<void(TORXSessionManager& session, const std::string& text)>;
using TORXScriptPausedEvent = std::function<void(TORXSessionManager& session, std::int32_t line,
                                                 const EORXException* error, bool atBreakpoint)>;
using TORXScriptFinishedEvent = std::function<void(TORXSessionManager& session, bool aborted)>;

struct TORXSessionEvents {
    TORXLoginEvent OnLogin;
    TORXProgressEvent OnProgress;
    TORXMessageEvent OnStatusMessage;
    TORXMessageEvent OnLogMessage;
    TORXScriptPausedEvent OnScriptPaused;
    TORXScriptFinishedEvent OnScriptFinished;
};

// The progress reporter of a session: its clock and its listener are the
// session's.
class TORXSessionProgress : public TORXProgress {
public:
    explicit TORXSessionProgress(TORXSessionManager& session) : session_(session) {}

protected:
    std::int32_t GetTickCount() override;
    std::int32_t GetElapsedTicks(std::int32_t from, std::int32_t to) override;
    bool Report() override;
    void DoStatusMessage(const std::string& text) override;
    void DoLogMessage(const std::string& text) override;

private:
    TORXSessionManager& session_;
};

class TORXSessionManager : public TORXHandleObject {
public:
    TORXSessionManager();
    ~TORXSessionManager() override;
    TORXSessionManager(const TORXSessionManager&) = delete;
    TORXSessionManager& operator=(const TORXSessionManager&) = delete;

    // --- identity and options ---
    std::int32_t SessionID() const { return Handle(); }
    bool Connected() const { return connected_; }
    const std::string& SessionName() const { return sessionName_; }
    const std::string& SessionDescription() const { return sessionDescription_; }
    // The client's computer name, ":" and its process ID.
    const std::string& ProcessIdentification() const { return processIdentification_; }
    bool KeepTablesOpen() const { return keepTablesOpen_; }
    void SetKeepTablesOpen(bool value) { keepTablesOpen_ = value; }
    std::uint8_t RecordLockProtocol() const { return recordLockProtocol_; }
    void SetRecordLockProtocol(std::uint8_t value) { recordLockProtocol_ = value; }
    std::int32_t RecordLockRetryCount() const { return recordLockRetryCount_; }
    void SetRecordLockRetryCount(std::int32_t value) { recordLockRetryCount_ = value; }
    std::int32_t RecordLockWaitTime() const { return recordLockWaitTime_; }
    void SetRecordLockWaitTime(std::int32_t value) { recordLockWaitTime_ = value; }
    bool RecordChangeDetection() const { return recordChangeDetection_; }
    void SetRecordChangeDetection(bool value) { recordChangeDetection_ = value; }
    bool ForceBufferFlush() const { return forceBufferFlush_; }
    void SetForceBufferFlush(bool value) { forceBufferFlush_ = value; }
    std::int32_t ConnectOption() const { return connectOption_; }
    void SetConnectOption(std::int32_t value) { connectOption_ = value; }

    // --- handle tables ---
    TORXHandleObjects& Databases() { return *databases_; }
    TORXHandleObjects& Stores() { return *stores_; }
    TORXHandleObjects& Cursors() { return *cursors_; }
    TORXHandleObjects& Statements() { return *statements_; }
    TORXHandleObjects& Procedures() { return *procedures_; }
    TORXHandleObjects& Scripts() { return *scripts_; }

    // --- hooks ---
    TORXSessionEvents& Events() { return events_; }
    // Copies the hooks aside and clears them; RestoreEvents puts them back.
    void SuspendEvents();
    void RestoreEvents();

    // --- progress ---
    TORXSessionProgress& Progress() { return *progress_; }
    std::int32_t GetProgressTimeInterval() const { return progress_->ReportInterval(); }
    void SetProgressTimeInterval(std::int32_t ms) { progress_->SetReportInterval(ms); }
    // The duration of the last finished top-level operation in ms.
    std::int32_t GetExecutionTime() { return progress_->GetElapsedTime(); }

    // --- events to the owner ---
    virtual bool DoLogin(std::string& userName, std::string& password, bool& proceed);
    virtual bool DoProgress(std::int32_t percentDone);
    virtual void DoStatusMessage(const std::string& text);
    virtual void DoLogMessage(const std::string& text);

    virtual std::string GetCurrentUserName() = 0;
    virtual std::int32_t GetTickCount() = 0;
    virtual std::int32_t GetElapsedTicks(std::int32_t from, std::int32_t to) = 0;

    // --- store errors (1306 "Error with the store <name> (<detail>)") ---
    [[noreturn]] virtual void RaiseStoreError(const std::string& storeName, const std::string& detail);
    [[noreturn]] virtual void RaiseStoreReadError(const std::string& storeName, const std::string& fileName);
    [[noreturn]] virtual void RaiseStoreWriteError(const std::string& storeName, const std::string& fileName);
    [[noreturn]] virtual void RaiseStreamReadError(const std::string& storeName, const std::string& fileName);
    [[noreturn]] virtual void RaiseStreamWriteError(const std::string& storeName, const std::string& fileName);

    // --- the session's lock word (engine sessions implement them) ---
    virtual void Lock(std::uint32_t tries, std::uint32_t waitMs) = 0;
    virtual bool TryLock(std::uint32_t tries, std::uint32_t waitMs) = 0;
    virtual void Unlock() = 0;

    virtual void Connect(const std::string& processIdentification, const std::string& sessionName,
                         const std::string& sessionDescription);
    virtual void Disconnect();
    virtual void Login(const std::string& userName, const std::string& password) = 0;
    virtual void Logout() = 0;
    virtual std::string GetCollationName(std::int32_t collation) = 0;
    // Opens the named database for the current user in the open mode (a
    // lock type); the session keeps its manager in its database table.
    virtual TORXDatabaseManager* OpenDatabase(const std::string& databaseName, std::int32_t openMode) = 0;
    // The database's Close without force (it closes when no other use
    // remains); the variable is cleared.
    virtual void CloseDatabase(TORXDatabaseManager*& database);
    // Opens the named store for ordinary use; the session keeps it in its
    // store table.
    virtual TORXStoreManager* OpenStore(const std::string& storeName) = 0;
    // The store's Close without force (it closes when no other use remains);
    // the variable is cleared.
    virtual void CloseStore(TORXStoreManager*& store);

    // --- progress of the session's operations ---
    virtual void BeginProgress();
    virtual bool UpdateProgress(std::int32_t percentDone);
    virtual bool CheckProgress();
    virtual bool ForceProgress(std::int32_t percentDone);
    // Cuts a blocked session loose (a server session cuts its client's
    // connection); nothing here.
    virtual void InterruptSession() {}
    virtual void EndProgress();
    virtual void StatusMessage(const std::string& text, bool force);
    virtual void LogMessage(const std::string& text);

    // --- script debugging ---
    // Calls the script-paused hook with every hook suspended, so that the
    // owner's handler cannot re-enter the session through another event.
    virtual void DoScriptPaused(std::int32_t line, const EORXException* error, bool atBreakpoint);
    virtual void DoScriptFinished(bool aborted);

    // --- copies between stores and streams ---
    // Copies the store file from its start to the target's position.
    // Gives true when the copy ran to its end, false when the progress hook
    // stopped it (the target then holds the pieces copied so far).
    virtual bool CopyStoreFileToStream(const std::string& storeName, const std::string& fileName,
                                       TORXStream& target);
    // Copies the source from its position to its end into a new store file.
    virtual bool CopyStreamToStoreFile(const std::string& storeName, const std::string& fileName,
                                       TORXStream& source);

private:
    // RaiseStoreError, and the error itself should an override return.
    [[noreturn]] void RaiseStoreDetail(const std::string& storeName, const std::string& detail);

    bool connected_ = false;
    std::unique_ptr<TORXHandleObjects> databases_;
    std::unique_ptr<TORXHandleObjects> stores_;
    std::unique_ptr<TORXHandleObjects> cursors_;
    std::unique_ptr<TORXHandleObjects> statements_;
    std::unique_ptr<TORXHandleObjects> procedures_;
    std::unique_ptr<TORXHandleObjects> scripts_;
    std::string sessionName_;
    std::string sessionDescription_;
    std::string processIdentification_;
    bool keepTablesOpen_ = false;
    std::uint8_t recordLockProtocol_ = lpPessimistic;
    std::int32_t recordLockRetryCount_ = 15;
    std::int32_t recordLockWaitTime_ = 100;
    bool recordChangeDetection_ = false;
    bool forceBufferFlush_ = false;
    std::int32_t connectOption_ = 3;
    std::unique_ptr<TORXSessionProgress> progress_;
    TORXSessionEvents events_;
    TORXSessionEvents savedEvents_;
};

// Leaves the session's progress level when a scope ends.
class TORXProgressScope {
public:
    explicit TORXProgressScope(TORXSessionManager& session) : session_(session) { session_.BeginProgress(); }
    ~TORXProgressScope() { session_.EndProgress(); }
    TORXProgressScope(const TORXProgressScope&) = delete;
    TORXProgressScope& operator=(const TORXProgressScope&) = delete;

private:
    TORXSessionManager& session_;
};

// Closes a store the session opened for one operation on every path; a
// failing close does not hide the operation's own outcome.
class TORXStoreUse {
public:
    TORXStoreUse(TORXSessionManager& session, TORXStoreManager* store) : session_(session), store_(store) {}
    ~TORXStoreUse();
    TORXStoreUse(const TORXStoreUse&) = delete;
    TORXStoreUse& operator=(const TORXStoreUse&) = delete;
    TORXStoreManager& operator*() const { return *store_; }
    TORXStoreManager* operator->() const { return store_; }

private:
    TORXSessionManager& session_;
    TORXStoreManager* store_;
};

// The status texts of file copies in a store.
std::string FileCopyStartText(const std::string& fileName, const std::string& storeTypeName,
                              const std::string& storeName);
std::string FileCopyDoneText(const std::string& fileName, const std::string& storeTypeName,
                             const std::string& storeName);
std::string FileCopyFailedText(const std::string& fileName, const std::string& storeTypeName,
                               const std::string& storeName);

}  // namespace halvo
