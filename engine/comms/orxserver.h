// The server engine: the engine manager that makes the engine a TCP server,
// the thread that serves one connection at a time, the client session that
// a connection drives and that outlives a dropped connection, and the
// server's own system sessions and job threads.
//
//   TORXServerEngineManager   listening socket, client threads, the log and
//                             job system sessions, the dead-session sweep and
//                             the job check on timers, the session operations
//                             (create, lock, reconnect, disconnect, remove),
//                             the table of request handlers
//   TORXServerThread          one connection: receive, dispatch under the
//                             session lock, reply (orxserver_thread.cpp)
//   TORXServerSessionManager  a client session (orxserver_session.cpp),
//                             registered at the connect request and opened
//                             (its engine session made) at the first login
//   TORXServerLogins          the limits on connections that have not logged
//                             in and what is written of them
//                             (orxserver_logins.h)
//   TORXServerSystemSessionManager, TORXServerJobThread  (orxserver_jobs.cpp)
//
// Connections and sessions. A session refers to the connection it is
// attached to by its thread and that thread's connection serial, a number
// that is new for every connection the thread serves. Whatever acts on "the
// session's connection" (detaching, interrupting, a reconnect taking the
// session over) acts only when the serial still matches, so a cached thread
// that has moved on to another client is never touched through a stale
// reference, and an old connection ending never detaches a session that was
// re-attached elsewhere. Other threads end a connection with Shutdown only;
// the descriptor is closed by the thread that serves it.
//
// Reconnecting. A reconnect names the session ID and the client's process
// identification, session name and thread ID; the session is taken over
// only when all three match and the new connection comes from the address
// the session's client had. These values travel in clear and can be
// guessed: the check keeps honest clients apart, it is no proof of identity.
//
// Locks. Every request takes its session's lock word first (120 tries 500 ms
// apart by default, then 506); the sweep takes it with 10 tries 100 ms
// apart and ends its tick when it cannot. The tries, waits, timer intervals
// and the clock are injectable (TORXServerTimings, SetClock) so that tests
// run fast and deterministically.
//
// Ownership: the engine manager owns the socket, the timers, the two system
// sessions and the job threads; client sessions live in the engine's
// session table and are freed by the engine (logout, sweep, remove, stop).
// Threads are held by the socket's thread list through shared pointers; a
// session holds its thread only weakly.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "orxcachedupdates.h"
#include "orxcommon_compress.h"
#include "orxcommsmgr.h"
#include "orxenginemgr.h"
#include "orxlockmgr.h"
#include "orxmixed.h"
#include "orxrequestcat.h"
#include "orxserver_logins.h"
#include "orxserverstate.h"
#include "orxsocket.h"
#include "orxstring_text.h"

namespace halvo {

class TORXCursor;
class TORXDatabaseManager;
class TORXJob;
class TORXProcedureManager;
class TORXScriptManager;
class TORXServerEngineManager;
class TORXServerJobThread;
class TORXServerSessionManager;
class TORXServerThread;
class TORXStatementManager;

// Request codes the server itself names (the others are the handlers').
constexpr std::int32_t rqConnectSession = 2;
constexpr std::int32_t rqReconnectSession = 5;
constexpr std::int32_t rqDisconnectSession = 6;
constexpr std::int32_t rqCloseSession = 7;
constexpr std::int32_t rqExecuteJob = 94;
constexpr std::int32_t rqStartServer = 305;
constexpr std::int32_t rqStopServer = 306;
constexpr std::int32_t rqCheckDeadSessions = 307;
// The function of the summaries of connections that ended without a login.
constexpr std::int32_t rqConnectionsWithoutLogin = 308;
constexpr std::int32_t rqPingServer = 800;

// Kinds of the session-event hook. Named apart from the components'
// TORXServerSessionEventType (same values), so that a file can include both.
constexpr std::int32_t ssevOpen = 0;
constexpr std::int32_t ssevConnect = 1;
constexpr std::int32_t ssevLogin = 2;
constexpr std::int32_t ssevLogout = 3;
constexpr std::int32_t ssevDisconnect = 4;
constexpr std::int32_t ssevClose = 5;

// The client version from which error replies carry line and column (1.09)
// and from which the connect request carries the connect option (2.01).
constexpr std::int64_t ErrorPositionClientVersion = 10900;
constexpr std::int64_t ConnectOptionClientVersion = 20100;

constexpr const char* UnknownRequestText = "An invalid or unknown request was sent to the server";

// The codes that have a place in the dispatch table besides 2, 5 and 800;
// every other code is answered with 1103.
bool IsDispatchedRequest(std::int32_t code);

struct TORXServerTimings {
    // Requests, reconnects, disconnects and removals.
    std::uint32_t SessionLockTries = 120;
    std::uint32_t SessionLockWaitMs = 500;
    // The dead-session sweep.
    std::uint32_t SweepLockTries = 10;
    std::uint32_t SweepLockWaitMs = 100;
    // The sweep's timer; 0 takes ServerDeadSessionInterval seconds.
    std::int32_t DeadSessionIntervalMs = 0;
    std::int32_t JobIntervalMs = 60000;
    // How often a stop looks at a running job.
    std::uint32_t JobPollMs = 200;
    // How long a connection refused for a malformed frame is read and
    // discarded after the error reply before it is closed.
    std::uint32_t RefusedFrameDrainMs = 1000;
    // At most one warning of each kind in this time: refused connections,
    // and per address its closed waits and its failed logins (the first
    // failure of an interval is logged as it happens, the others as one
    // count when the interval ends).
    std::int64_t ConnectionWarningIntervalMs = 60000;
    // The wait before a failed login is answered: this for the first
    // failure, doubled for each further failure of the connection or of the
    // client address (whichever has more), at most the maximum.
    std::uint32_t LoginFailureDelayMs = 500;
    std::uint32_t LoginFailureDelayMaxMs = 8000;
    // Keeps, per client address, the order in which the waits after failed
    // logins began and ended (LoginWaits); off by default.
    bool RecordLoginWaits = false;
    // How often the connections that have not logged in are looked at for
    // ServerLoginDeadline.
    std::int32_t LoginDeadlineCheckMs = 1000;
};

// What the connect or reconnect request tells of the client.
struct TORXServerConnectDetails {
    std::int64_t ClientVersion = 0;  // scaled by 10,000: 1.09 is 10,900
    std::int32_t ClientBuild = 0;
    std::string ProductCode;
    std::string ProcessName;  // "<computer name>:<process ID>"
    std::string SessionName;
    std::string SessionDescription;
    std::uint32_t ClientThreadId = 0;
    bool Encrypted = false;
};

// A request handler. It reads the request from the thread's current stream
// and writes its reply (BeginMessage ... FinishMessage) or none. `session` is
// the connection's session, locked, or null for the connect and reconnect
// requests. A handler that ends the session (a logout) marks it removed and
// leaves it to the dispatch, which frees it once the handler returned. The
// result false closes the connection once the reply is sent.
using TORXRequestHandler = std::function<bool(TORXServerThread& thread, TORXServerSessionManager* session)>;
using TORXSessionChangeHook = std::function<void(std::int32_t kind, TORXServerSessionManager& session)>;

// File streams of the server engine's file managers; nothing of their own.
class TORXServerFileStream : public TORXFileStream {
public:
    using TORXFileStream::TORXFileStream;
};

class TORXServerEngineOSFileManager : public TORXEngineOSFileManager {
public:
    using TORXEngineOSFileManager::TORXEngineOSFileManager;
    std::unique_ptr<TORXFileStream> CreateFileStream(TORXFile& file, bool readOnly) override;
};

class TORXServerEngineLargeOSFileManager : public TORXEngineLargeOSFileManager {
public:
    using TORXEngineLargeOSFileManager::TORXEngineLargeOSFileManager;
    std::unique_ptr<TORXFileStream> CreateFileStream(TORXFile& file, bool readOnly) override;
};

// The configuration lock manager of the server's sessions: its session
// slot is a field of its own.
class TORXServerConfigLockManager : public TORXConfigLockManager {
public:
    using TORXConfigLockManager::TORXConfigLockManager;
    std::int32_t GetSessionSlot() const override { return sessionSlot_; }
    void SetSessionSlot(std::int32_t slot) override { sessionSlot_ = slot; }

private:
    std::int32_t sessionSlot_ = 0;
};

// A session the server runs for itself: writing the log, finding due jobs,
// running one job.
class TORXServerSystemSessionManager : public TORXMixedSessionManager {
public:
    // Registered in the engine's session table, not locked.
    TORXServerSystemSessionManager(TORXServerEngineManager& engine, bool withSystemInformation);

    // Under the configuration's read lock, makes the administrator, or the
    // user of that name, the current user without a password. An unknown
    // user raises 401 and leaves the session without one.
    void LoginAsAdministrator();
    void LoginAsUser(const std::string& userName);
    void ClearUser();
    // Under the configuration's read lock: whether the user exists and the
    // password is its own (the session's user stays as it is).
    bool CheckCredentials(const std::string& userName, const std::string& password);
    // With HoldRestores, a Warning of a configuration restored from its
    // backup is not written here but handed to the engine, so that the
    // next client session opened writes and tells it as its own (the login
    // session reads the configuration before any client session does).
    void SetHoldRestores(bool hold) { holdRestores_ = hold; }
    void ReportWarning(const std::string& text) override;

    // A job run is stamped with the server's clock.
    std::int64_t JobClock() override;
    // The server's own sessions keep no caches.
    std::unique_ptr<TORXCachedUpdatesManager> CreateCachedUpdatesManager() override { return nullptr; }

private:
    bool holdRestores_ = false;
};

class TORXServerEngineManager : public TORXEngineManager, public TORXServerState {
public:
    TORXServerEngineManager();
    ~TORXServerEngineManager() override;

    // ---- settings: change them only while the engine is stopped -------------------------------
    std::string ServerName = "ORXSrvr";
    std::string ServerDescription = "Halvo Database Server";
    std::string ServerAddress;  // empty: every address
    std::int32_t ServerPort = 12010;
    std::int32_t ServerThreadCacheSize = DefaultThreadCacheSize;
    std::int32_t ServerSessionTimeout = 180;          // seconds
    std::int32_t ServerDeadSessionInterval = 30;      // seconds
    std::int32_t ServerDeadSessionExpiration = 300;   // seconds; 0 or less: no age rule
    std::int32_t ServerMaxDeadSessions = 64;
    TORXStringsList ServerAuthorizedAddresses;
    TORXStringsList ServerBlockedAddresses;
    bool ServerEncryptedOnly = false;
    bool ServerRunJobs = true;
    std::string ServerJobCategory;  // empty: every category
    // The largest message a logged-in client may send.
    std::int32_t ServerMaxMessageSize = DefaultMaxMessageSize;
    // Connections served at once; more are closed at accept.
    std::int32_t ServerMaxConnections = MaxEngineSessions;
    // Connections of one client address that have not logged in yet; more
    // from that address are closed as they are accepted.
    std::int32_t ServerMaxPendingLoginsPerAddress = 128;
    // Connections that have not logged in yet, of every address together;
    // 0 or less: a quarter of ServerMaxConnections, at least
    // ServerMaxPendingLoginsPerAddress (and 1). At the cap
    // a new one takes the place of the oldest of the address that has the
    // most (when that address has more than the new one's), else it is
    // closed.
    std::int32_t ServerMaxPendingLogins = 0;
    // Seconds a connection has to log in from its accept; it is closed
    // after them. 0 or less: no deadline.
    std::int32_t ServerLoginDeadline = 30;
    // Seconds without a failed login from an address after which its
    // failures are forgotten (the next wait is the first step again); 0 or
    // less: kept while the server runs.
    std::int32_t ServerLoginFailureQuietTime = 900;
    // The largest row block of a cursor reply, in bytes of entries; the
    // read-ahead of every block is clamped to it (at least one row).
    std::int32_t ServerMaxRowBlockSize = 1048576;

    TORXServerTimings& Timings() { return timings_; }
    // The clock of session ages, up-time and due jobs (engine timestamps,
    // local time); the system clock unless set.
    void SetClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }
    std::int64_t Now() const;
    // The ticks (milliseconds, 32 bits, wrapping) of the login deadline and
    // of the quiet time of failed logins; the system's monotonic ticks
    // unless set.
    void SetTicks(std::function<std::uint32_t()> ticks) { ticks_ = std::move(ticks); }
    std::uint32_t Ticks() const;

    void SetOnServerSessionEvent(TORXSessionChangeHook hook) { onSessionEvent_ = std::move(hook); }
    virtual void DoServerSessionEvent(std::int32_t kind, TORXServerSessionManager& session);

    // Registers the handler of a code of the dispatch table, or of 2 or 5,
    // while the engine is stopped; any other code raises.
    void RegisterRequestHandler(std::int32_t code, TORXRequestHandler handler);
    // The handler of a code; null when none is registered.
    const TORXRequestHandler* FindRequestHandler(std::int32_t code) const;
    // Whether the dispatch checks a connection's first login before its
    // session is locked (TORXServerThread::AuthenticateFirstLogin): set by
    // the session handlers' registration, cleared when another login
    // handler is registered (which reads the request itself).
    bool ChecksFirstLogin() const { return checksFirstLogin_; }
    void SetChecksFirstLogin(bool checks) { checksFirstLogin_ = checks; }

    // ---- listening -----------------------------------------------------------------------------
    // The next start leaves the socket closed (the owner opens it with
    // StartListening once it has done what must come before any
    // connection); every later start listens again. False withdraws it.
    void HoldListeningAtNextStart(bool hold) { holdListening_.store(hold); }
    TORXServerSocket& Socket() { return *socket_; }
    // The port listened on (the bound one when ServerPort is 0), 0 when not.
    std::uint16_t ListeningPort() const;
    void StartListening();
    void StopListening();
    // The socket's get-thread hook: a server thread at below-normal priority.
    std::shared_ptr<TORXServerClientThread> CreateServerThread();
    // At least one authorized pattern and no blocked pattern match ("*"
    // stands for any run of characters; an empty authorized list refuses
    // every address).
    bool IsAddressAuthorized(const std::string& address) const;
    // -1 when not listening, else whole seconds since listening began.
    std::int64_t GetServerUptime() const;

    // ---- sessions ------------------------------------------------------------------------------
    // The session of a connect request: created locked, not opened (it
    // keeps the thread's connect details for the login, which opens it),
    // attached to the thread, its options read from the rest of the
    // request. Returned still locked; on failure it is freed.
    TORXServerSessionManager* CreateServerSession(TORXServerThread& thread);
    // The client session with the ID, locked when asked (506 when the tries
    // run out); null when there is none.
    TORXServerSessionManager* LockServerSession(std::int32_t id, bool lock);
    // Takes the session over for the thread's new connection when the
    // session's client matches (see the unit's note); a busy session of that
    // client is interrupted and waited for, another client's is refused at
    // once. False for ID 0 or no match (or when the server stops meanwhile).
    bool ReconnectServerSession(TORXServerThread& thread, std::int32_t id);
    // Detaches the session from its connection (ending it) and frees it when
    // no user is logged in. With a thread, only when the session is attached
    // to that thread's connection `serial`. False when there is no such
    // session; failures are logged (6), never raised.
    bool DisconnectSessionById(std::int32_t id, TORXServerThread* thread = nullptr, std::uint64_t serial = 0);
    // Logs the session out, detaches, disconnects and frees it. Failures
    // are logged (7).
    bool RemoveSessionById(std::int32_t id);
    // Frees a session whose lock the calling thread holds.
    void FreeSession(TORXServerSessionManager* session);
    // Frees the client sessions nobody logged in to (a stop, once every
    // connection's thread has ended).
    void FreeUnopenedSessions();
    // Client sessions with a connection attached.
    std::int32_t GetServerSessionCount();
    // Every client session, in table order.
    std::vector<TORXServerSessionInfo> GetServerSessions() override;
    // Each client session with its lists, every other session locked with
    // the request tries while it is visited.
    void VisitServerSessions(TORXEngineSessionManager& caller, const TSessionVisit& visit) override;
    // An Error event through the log session: the engine error's code and
    // raw message, or 9999 and the text of any other exception.
    void LogServerError(const std::exception& error, std::int32_t requestCode);
    void LogServerEvent(std::int32_t category, std::int32_t requestCode, const std::string& message,
                        std::int32_t errorCode);

    // The limits on connections that have not logged in, and what is
    // written of them (orxserver_logins.h).
    TORXServerLogins& Logins() { return *logins_; }
    // Under the login system session's configuration read lock: whether the
    // user exists and the password is its own (no engine session needed).
    bool CheckCredentials(const std::string& userName, const std::string& password);
    // Warnings of a configuration restored from its backup that the login
    // session found: held for the next client session opened (which writes
    // them and tells its client), written by the log session at a stop when
    // nobody took them.
    void HoldRestoreWarning(const std::string& text);
    std::vector<std::string> TakeRestoreWarnings();

    // One pass after another until a pass removes nothing (see the .cpp).
    void CheckDeadSessions();
    // Starts a thread for every due job of the configuration.
    void CheckJobs();
    // Whether a job thread for the job ID runs.
    bool JobRunning(std::int32_t jobId);
    std::int32_t RunningJobCount();
    // Set from the start of a stop until the next start: every wait for a
    // busy session gives up, and the thread that waited sends nothing.
    bool StopSignalled() const { return stopSignalled_.load(); }
    // A new connection serial.
    std::uint64_t NextConnectionSerial() { return ++connectionSerial_; }

    TORXServerSystemSessionManager* LogSession() const { return logSession_; }
    TORXServerSystemSessionManager* JobSession() const { return jobSession_; }

    // The system sessions of the log, the jobs and each job run.
    virtual TORXServerSystemSessionManager* CreateSystemSession(bool withSystemInformation);
    [[noreturn]] virtual void RaiseStartError(const std::string& message);
    [[noreturn]] virtual void RaiseStopError(const std::string& message);

protected:
    std::unique_ptr<TORXFileManager> CreateFileManager() override;
    std::unique_ptr<TORXFileManager> CreateLargeFileManager() override;
    void DoStart() override;
    void DoStop() override;
    // Waits on the stop signal instead of sleeping: False once a stop began.
    bool WaitToRetrySessionLock(std::uint32_t waitMs) override;

private:
    friend class TORXServerJobThread;

    void SignalStop(bool stopping);

    // Connections over ServerMaxConnections are ended at accept.
    void AdmitConnection(TORXSocketWrapper& client);
    // Finds and locks the session for an administrator's disconnect or
    // remove: any client's busy session is interrupted.
    TORXServerSessionManager* TakeSession(std::int32_t id);
    // One pass of the sweep; true when it removed a session.
    bool SweepPass();
    void StartJob(TORXJob& job);
    void JobFinished(std::int32_t jobId, bool failedToPrepare);
    // Joins and frees the job threads that ended.
    void ReapJobThreads(bool all);
    void FreeSystemSession(TORXServerSystemSessionManager*& session);

    std::unique_ptr<TORXServerSocket> socket_;
    std::atomic<std::int64_t> listeningSince_{0};
    std::atomic<bool> holdListening_{false};
    std::unique_ptr<TORXThreadTimer> deadSessionTimer_;
    std::unique_ptr<TORXThreadTimer> jobTimer_;
    std::unique_ptr<TORXThreadTimer> loginDeadlineTimer_;
    TORXServerSystemSessionManager* logSession_ = nullptr;  // in the session table
    TORXServerSystemSessionManager* jobSession_ = nullptr;  // in the session table
    // Checks the credentials of logins that have no engine session yet,
    // one at a time.
    TORXServerSystemSessionManager* loginSession_ = nullptr;  // in the session table
    std::mutex loginSessionMutex_;
    std::mutex restoresMutex_;
    std::vector<std::string> heldRestores_;  // under restoresMutex_
    std::mutex logMutex_;
    TORXServerTimings timings_;
    std::function<std::int64_t()> clock_;
    std::function<std::uint32_t()> ticks_;
    TORXSessionChangeHook onSessionEvent_;
    std::unordered_map<std::int32_t, TORXRequestHandler> handlers_;
    bool checksFirstLogin_ = false;
    std::atomic<std::uint64_t> connectionSerial_{0};
    std::atomic<std::int64_t> lastConnectionWarning_{0};
    std::unique_ptr<TORXServerLogins> logins_;
    // The job session is used by one thread at a time: the job check, or a
    // job thread clearing its job's running flag.
    std::mutex jobCheckMutex_;
    // Jobs by ID: running, and failed to prepare in this run of the engine.
    std::mutex jobMutex_;
    std::set<std::int32_t> runningJobs_;
    std::set<std::int32_t> unpreparedJobs_;
    std::vector<std::unique_ptr<TORXServerJobThread>> jobThreads_;  // under jobMutex_
    // The stop signal the session-lock waits wait on.
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    std::atomic<bool> stopSignalled_{false};
};

// The thread that runs one job in a session of its own, as the job's user.
class TORXServerJobThread : public TORXThread {
public:
    TORXServerJobThread(TORXServerEngineManager& engine, TORXJob& job);
    ~TORXServerJobThread() override;

    std::int32_t JobId() const { return jobId_; }
    const std::string& JobName() const { return jobName_; }
    // Asks the job's run to stop at its next step (a stopping server).
    void RequestStop();

protected:
    void Run() override;

private:
    TORXServerEngineManager& engine_;
    // The run's session while it exists, for RequestStop.
    std::mutex sessionMutex_;
    TORXServerSystemSessionManager* session_ = nullptr;
    bool stopRequested_ = false;
    std::int32_t jobId_;
    std::string jobName_;
    std::string jobDescription_;
    std::string userName_;
};

// The server side of a connection's message exchange: the thread decides
// what a time-out, progress and a transport failure mean.
class TORXServerCommsManager : public TORXCommsManager {
public:
    TORXServerCommsManager(TORXEnvironment* environment, TORXServerThread& thread,
                           TORXCompressionManager* compression, const TORXEngineManagerSettings* settings);
    void DoReceiveTimeout(bool& keepWaiting) override;
    void DoSendProgress(std::int64_t bytes, std::int32_t percent) override;
    void DoReceiveProgress(std::int64_t bytes, std::int32_t percent) override;
    void RaiseCommsError(const std::string& message) override;

private:
    TORXServerThread& thread_;
};

// Serves one connection at a time; cached between connections.
class TORXServerThread : public TORXServerClientThread {
public:
    TORXServerThread(TORXServerEngineManager& engine, TORXServerSocketWrapper* server);
    ~TORXServerThread() override;

    TORXServerEngineManager& Engine() const { return engine_; }
    TORXServerCommsManager& Comms() { return *comms_; }
    // The stream the handler reads the request from and writes the reply to.
    TORXCommsMemoryStream& CurrentStream() { return comms_->CurrentStream(); }
    std::int32_t SessionID() const { return sessionId_.load(); }
    std::uint64_t ConnectionSerial() const { return serial_.load(); }
    TORXServerConnectDetails& ConnectDetails() { return details_; }
    const std::string& ClientAddress() const { return clientAddress_; }
    // Failed logins on the current connection.
    std::int32_t& LoginFailures() { return loginFailures_; }
    // The wait before the answer to a failed login; it runs once the
    // request's session lock is given back (TORXServerLogins::
    // WaitAfterLoginFailure).
    void SetLoginWait(std::uint32_t delayMs) { loginWaitMs_ = delayMs; }
    // The first login of a connection (orxserver_handlers_session.cpp):
    // reads the request's user name and password and checks them, asking
    // the client for others as a session's login does, without the
    // session. True with the names kept for the login handler, which opens
    // the session and logs in; a failure raises the login's engine error
    // (the failure counted, logged and its wait set).
    bool AuthenticateFirstLogin();
    // The names AuthenticateFirstLogin checked, handed over once.
    bool TakeVerifiedLogin(std::string& userName, std::string& password);
    void ForgetVerifiedLogin();
    // Whether the connection has ended: closed by this side or the peer.
    bool ConnectionEnded();
    bool CloseAfterReply() const { return closeAfterReply_; }
    void SetCloseAfterReply(bool value) { closeAfterReply_ = value; }
    TORXEvent& CallbackEvent() { return callbackEvent_; }
    std::int32_t ReadAheadCount() const { return readAheadCount_; }
    void SetReadAheadCount(std::int32_t count) { readAheadCount_ = count; }
    TORXMemoryStream& RowBlock() { return rowBlock_; }

    void SignalTerminate() override;

    // ---- the request loop ----------------------------------------------------------------------
    void BeginClient();
    void EndClient();
    // Receives one request; false when the client stayed silent for the
    // session time-out (or the connection ended).
    bool ReceiveRequest();
    // Opens, dispatches and answers the received request. A request whose
    // handler wrote no reply (a ping, a logout) gets none.
    void ProcessRequest();
    void DispatchRequest(std::int32_t code, bool nested);
    void CloseClientConnection();
    // Error replies: the engine error's code and raw message (line and
    // column for clients from 1.09), or 9999 for any other exception.
    void SendErrorReply(const std::exception& error);
    void ReplyUnknownRequest();

    // The object with the handle in the session's table, or, with 1103
    // replied, null.
    TORXDatabaseManager* FindDatabase(TORXServerSessionManager& session, std::int32_t handle);
    TORXStoreManager* FindStore(TORXServerSessionManager& session, std::int32_t handle);
    TORXStatementManager* FindStatement(TORXServerSessionManager& session, std::int32_t handle);
    TORXProcedureManager* FindProcedure(TORXServerSessionManager& session, std::int32_t handle);
    TORXScriptManager* FindScript(TORXServerSessionManager& session, std::int32_t handle);
    TORXCursor* FindCursor(TORXServerSessionManager& session, std::int32_t handle);

    // ---- cursor, database, statement, procedure and script requests ----------------------------
    // (orxserver_handlers_cursor.cpp, orxserver_handlers_db.cpp)
    // The events a client asked for during a run: progress, status and log
    // messages, and for a debugged script its pauses and end.
    struct RunEvents {
        bool Progress = false;
        bool StatusMessages = false;
        bool LogMessages = false;
        bool Debug = false;
    };
    // Binds the session's hooks for a statement, procedure or script run.
    // Progress without the client's flag only answers whether the client is
    // still connected; the other events stay unbound until the callbacks to
    // the client exist.
    void BindRunHooks(TORXServerSessionManager& session, const RunEvents& events);
    // Clears the run's hooks, the debugging ones with them when asked.
    void ClearRunHooks(TORXServerSessionManager& session, bool debugHooks);
    // Waits until a debugged script pauses or ends (its hooks signal the
    // callback event), or the thread is being stopped.
    void WaitForCallbackEvent();
    // Whether the client's version takes (or sends) the gated field.
    bool ClientReaches(TORXVersionGate gate) const { return VersionReaches(details_.ClientVersion, gate); }

    // ---- callbacks to the client (orxserver_callbacks.cpp) -------------------------------------
    // Each sends its callback on the connection and waits for the client's
    // answer, serving the requests the client sends meanwhile; a failure is
    // swallowed (login: not handled; progress: stop).
    void SendLoginCallback(std::string& userName, std::string& password, bool& proceed, bool& handled);
    void SendProgressCallback(std::int32_t percentDone, bool& proceed);
    void SendStatusCallback(const std::string& text);
    void SendLogCallback(const std::string& text);
    // The request waiting for the pause is woken by the session once its
    // hooks are back (TORXServerSessionManager::DoScriptPaused).
    void SendScriptPausedCallback(std::int32_t line, const EORXException* error);
    // Ends the script's debugging run and signals the callback event.
    void SendScriptFinishedCallback(bool aborted);
    // The progress hook of a run without progress events: whether the
    // client is still connected.
    void CheckClientConnected(bool& proceed);
    // Receives until the client's answer (9998 or 9999) arrives, serving
    // other messages as nested requests; false, with the connection closed,
    // when no answer came.
    bool WaitForCallbackResponse();
    void SignalCallbackEvent() { callbackEvent_.Signal(); }
    // Binds the session's login hook for one login; ClearLoginHook undoes it.
    void BindLoginHook(TORXServerSessionManager& session);
    void ClearLoginHook(TORXServerSessionManager& session);
    // Whether the dispatch serves the request now: nested requests may not
    // end what the outer requests run on, nor wait on the callback event,
    // nor nest deeper than MaxNestedRequests; the debugging steps need a
    // debugging run of their script. A refused request gets 1103.
    bool AdmitRequest(std::int32_t code, TORXServerSessionManager& session, bool nested);
    // How deep the request being served is nested (0: not nested).
    std::int32_t NestingDepth() const { return nestDepth_; }
    static constexpr std::int32_t MaxNestedRequests = 16;
    // Marks the object a run request (251, 261, 361, 363, 368-372) works on
    // as busy while the request is served.
    class TRunScope {
    public:
        TRunScope(TORXServerThread& thread, std::int32_t code, TORXServerSessionManager& session);
        ~TRunScope();
        TRunScope(const TRunScope&) = delete;
        TRunScope& operator=(const TRunScope&) = delete;

    private:
        TORXServerThread& thread_;
        bool pushed_ = false;
    };

    // ---- what the comms manager forwards -------------------------------------------------------
    virtual void DoReceiveTimeout(bool& keepWaiting);
    virtual void DoSendProgress(std::int64_t, std::int32_t) {}
    virtual void DoReceiveProgress(std::int64_t, std::int32_t) {}
    // 1102 "The client connection has been lost ('<message>')"; an engine
    // error that caused the failure (1201 for a body that does not
    // inflate) is raised as it is.
    [[noreturn]] virtual void RaiseCommsError(const std::string& message);

    // ---- what sessions ask of the connection (other threads) -----------------------------------
    // Shuts the connection `serial` down; nothing once the thread serves
    // another. True when it was this thread's current connection.
    bool ShutdownConnection(std::uint64_t serial);
    // The session ID of the connection `serial` becomes `id`; false (and
    // nothing changed) when the thread has moved on.
    bool SetConnectionSession(std::uint64_t serial, std::int32_t id);
    // Sets the receiver's message limit for a session logged in or not.
    void SetLoggedIn(bool loggedIn);
    // When the connection last sent a request (or was accepted), in the
    // engine's ticks, and whether a request of it is being served now: what
    // the caps look at to pick a connection not logged in to close.
    std::uint32_t LastHeard() const { return lastHeard_.load(std::memory_order_relaxed); }
    bool Serving() const { return serving_.load(std::memory_order_relaxed); }

protected:
    void ServeClient() override;

private:
    // Answers a frame that could not be taken with an error reply, then
    // ends the connection so that the peer reads the reply: no more sending,
    // what still arrives is discarded for a short while, then the close.
    void RefuseFrame(const std::exception& error);

    TORXServerEngineManager& engine_;
    std::atomic<std::int32_t> sessionId_{0};
    TORXEvent callbackEvent_;
    std::unique_ptr<TORXCompressionManager> compression_;
    std::unique_ptr<TORXServerCommsManager> comms_;
    bool closeAfterReply_ = false;
    TORXServerConnectDetails details_;
    std::string clientAddress_;
    std::int32_t loginFailures_ = 0;
    std::uint32_t loginWaitMs_ = 0;
    // AuthenticateFirstLogin runs (its callback serves no nested request
    // but the ping: the session is not locked meanwhile).
    bool firstLoginRunning_ = false;
    bool verifiedLogin_ = false;
    std::string verifiedUser_;
    std::string verifiedPassword_;
    // The connection counts among its address's connections not logged in.
    bool pendingLogin_ = false;
    // A user logged in on the connection (or it reconnected to a logged-in
    // session): its end is no connection that ended without a login.
    bool loggedInOnce_ = false;
    // The connection asked to reconnect to a session (and, without a login,
    // found it gone).
    bool reconnectAsked_ = false;
    std::atomic<std::uint32_t> lastHeard_{0};
    std::atomic<bool> serving_{false};
    std::int32_t readAheadCount_ = 1;
    TORXMemoryStream rowBlock_;
    // The connection being served, for other threads' shutdowns.
    std::mutex connectionMutex_;
    TORXSocketWrapper* connection_ = nullptr;  // under connectionMutex_
    std::atomic<std::uint64_t> serial_{0};
    // Callbacks (orxserver_callbacks.cpp): the nesting depth, the objects
    // the running requests work on, the hooks a nested run saved, and the
    // script with a debugging run in progress.
    struct TBusyRun {
        std::int32_t Code = 0;      // the request
        std::int32_t Handle = 0;    // its statement, procedure or script
        std::int32_t Database = 0;  // the database holding it
    };
    struct TSavedHooks {
        std::int32_t Depth = 0;
        TORXSessionEvents Events;
    };
    std::int32_t nestDepth_ = 0;
    std::vector<TBusyRun> busyRuns_;
    std::vector<TSavedHooks> savedHooks_;
    std::atomic<std::int32_t> debugScript_{0};
};

// A client session: a local session driven by one connection's requests,
// kept when the connection drops so that its client can reconnect to it.
class TORXServerSessionManager : public TORXMixedSessionManager {
public:
    // Registered in the engine's session table, locked when asked.
    TORXServerSessionManager(TORXServerEngineManager& engine, bool withSystemInformation, bool lockAtOnce);
    ~TORXServerSessionManager() override;
    // A client's caches live on the client: the server keeps none.
    std::unique_ptr<TORXCachedUpdatesManager> CreateCachedUpdatesManager() override { return nullptr; }

    TORXServerEngineManager& ServerEngine() const { return server_; }
    std::int64_t CreatedAt() const { return createdAt_; }
    std::int64_t LastConnected() const { return lastConnected_.load(); }
    // Whether a connection is attached (readable without the session lock).
    bool IsConnected() const { return attached_.load(); }
    bool Encrypted() const { return encrypted_; }
    std::string ClientAddress() const;
    std::uint32_t GetClientThreadID() override { return clientThreadId_; }
    // The connection the session is attached to: its thread (while that
    // lives) and serial; 0 when detached.
    std::shared_ptr<TORXServerThread> AttachedThread() const { return thread_.lock(); }
    std::uint64_t AttachedSerial() const { return serial_; }
    // Set by a handler that ended the session; the dispatch frees it.
    void MarkRemoved() { removed_ = true; }
    bool Removed() const { return removed_; }
    void* UserObject() const { return userObject_; }
    void SetUserObject(void* object) { userObject_ = object; }
    TORXServerSessionInfo Info() const;
    // The lists the session tables collect this session's locks and
    // statistics into (under the session's lock).
    TORXSessionRecordLists& Records() { return records_; }
    // A debugged script's pause: the hook runs (with the session's hooks
    // suspended around it), then, for a pause the script waits in, the
    // request waiting on the connection's callback event is woken. Waking
    // it only after the hooks are back keeps the next request's hooks from
    // being overwritten by that restore.
    void DoScriptPaused(std::int32_t line, const EORXException* error, bool resumable) override;

    // The names of the client's connect request, kept until the session is
    // opened: a connection that never logs in costs no engine session.
    void SetClientNames(const std::string& processIdentification, const std::string& sessionName,
                        const std::string& sessionDescription);
    // Makes the engine session (its configuration, lock and log files) with
    // the client's names, and writes the attached connection's connect
    // event, which a session not yet opened leaves out; nothing when opened.
    void Open();
    // Whether the engine session is made (readable without the session lock).
    bool Opened() const { return opened_.load(); }

    void Connect(const std::string& processIdentification, const std::string& sessionName,
                 const std::string& sessionDescription) override;
    void Disconnect() override;
    // Opens the session first when it is not opened yet.
    void Login(const std::string& userName, const std::string& password) override;
    void Logout() override;
    void FillLogEventSession(TORXLogEvent& event) override;
    // A client's failed login (an engine error of the login) is left to the
    // server's own Warning, which names the address and gathers an
    // address's failures (TORXServerLogins::LogLoginFailure); every
    // other failure is logged as the engine logs it.
    void LogException(const std::exception& error, std::int32_t requestCode) override;
    // Ends the attached connection, so that a request blocked on it ends and
    // gives the session's lock back.
    void InterruptSession() override;
    // The base's identity check and, while a reconnect claims the session,
    // the same client address.
    bool MatchesClient(const std::string& processIdentification, const std::string& sessionName,
                       std::uint32_t clientThreadId) override;
    // 1108 for this session's own ID, 1107 for an ID the server does not
    // know; otherwise the engine disconnects or removes that session.
    void DisconnectSession(std::int32_t id) override;
    void RemoveSession(std::int32_t id) override;
    [[noreturn]] virtual void RaiseSessionNotPresent(std::int32_t id);
    [[noreturn]] virtual void RaiseCannotDisconnectCurrent(std::int32_t id);

    // Attaches the thread's current connection: an earlier connection still
    // attached is ended and no longer names the session. Nothing when that
    // connection is attached already. An opened session writes the connect
    // event.
    void AttachThread(TORXServerThread& thread);
    // Ends and forgets the attached connection; nothing when none is. An
    // opened session writes the disconnect event.
    void DetachThread();

private:
    void SetUserName(const std::string& name);

    TORXServerEngineManager& server_;
    std::int64_t createdAt_;
    std::atomic<std::int64_t> lastConnected_;
    std::weak_ptr<TORXServerThread> thread_;
    std::uint64_t serial_ = 0;
    std::atomic<bool> attached_{false};
    std::atomic<bool> opened_{false};
    std::string clientProcess_;
    std::string clientSessionName_;
    std::string clientSessionDescription_;
    bool eventsSuspended_ = false;
    std::uint32_t clientThreadId_ = 0;
    bool encrypted_ = false;
    void* userObject_ = nullptr;
    bool removed_ = false;
    // What other threads read without the session lock.
    mutable std::recursive_mutex infoMutex_;
    std::string clientAddress_;
    std::string userName_;
    TORXSessionRecordLists records_;
};

// Registers the handlers of the cursor requests (180-243) and of the
// database, statement, procedure and script requests (33, 34, 40-42, 123,
// 250-252, 260-262, 360-374) while the engine is stopped.
void RegisterCursorRequestHandlers(TORXServerEngineManager& engine);
void RegisterDatabaseRequestHandlers(TORXServerEngineManager& engine);
// The handlers of the store requests (38, 39, 401-412),
// orxserver_handlers_store.cpp.
void RegisterStoreRequestHandlers(TORXServerEngineManager& engine);

// ---- session requests (orxserver_handlers_session.cpp) ---------------------------------------
// The handlers of connect (2), login (3), logout (4), reconnect (5), the
// server's name, description and date-times (300, 301, 303, 304) and the
// document-image requests (450, 451). The engine manager registers them
// when it is made; `announcedVersion` is the version the connect reply
// gives (a test may play an older server).
void RegisterSessionRequestHandlers(TORXServerEngineManager& engine, std::int64_t announcedVersion = EngineVersion);
// The BLOB file of image table n is "DocumentImage<n>" with this extension
// (the archive's fixed file extensions), in the data set's folder.
constexpr const char* DocumentImageBlobExtension = ".HLVBlb";
constexpr std::int64_t DocumentImageFileLimit = 1'699'999'999;
// The number of the first image table of the folder whose BLOB file has
// room (at most DocumentImageFileLimit bytes), or -n - 987 for the first n
// whose file does not exist. One trailing "/" or backslash of the folder is
// ignored. A file whose size cannot be read raises 9999.
std::int32_t FindDocumentImageFileNumber(const std::string& folder);

}  // namespace halvo
