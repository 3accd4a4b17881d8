// The server engine manager: start and stop, listening, the address rules,
// the session operations of the request handlers and the server window, and
// the dead-session sweep. Jobs are in orxserver_jobs.cpp.
#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "orxdatetime.h"

#include "orxerror.h"
#include "orxfirsterror.h"
#include "orxlogmgr.h"
#include "orxrequestcat.h"
#include "orxserver.h"
#include "orxserver_internal.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// The dispatch table's codes besides 2, 5 and 800, ascending.
constexpr std::array<std::int32_t, 83> kDispatchedCodes = {
    3,   4,   33,  34,  38,  39,  40,  41,  42,  123, 180, 181, 183, 184, 190, 200, 210,
    211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223, 224, 225, 230, 231,
    232, 233, 234, 235, 236, 237, 238, 240, 241, 243, 250, 251, 252, 260, 261, 262, 300,
    301, 303, 304, 360, 361, 362, 363, 364, 365, 366, 367, 368, 369, 370, 371, 372, 373,
    374, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 450, 451};

thread_local const TORXSessionClaim* tlsClaim = nullptr;

// Gives a session's lock back when a scope ends, unless it was freed.
class SessionLock {
public:
    explicit SessionLock(TORXServerSessionManager* session) : session_(session) {}
    ~SessionLock() {
        if (session_ != nullptr) session_->Unlock();
    }
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;
    // The session is freed (or handed on) by the caller.
    TORXServerSessionManager* Release() { return std::exchange(session_, nullptr); }

private:
    TORXServerSessionManager* session_;
};

std::int64_t MonotonicMs() { return static_cast<std::int64_t>(TORXEnvironment::CurrentTickCount()); }

}  // namespace

bool IsDispatchedRequest(std::int32_t code) {
    return std::binary_search(kDispatchedCodes.begin(), kDispatchedCodes.end(), code);
}

const TORXSessionClaim* CurrentSessionClaim() { return tlsClaim; }

TORXSessionClaimScope::TORXSessionClaimScope(const TORXSessionClaim& claim) : saved_(tlsClaim) {
    tlsClaim = &claim;
}

TORXSessionClaimScope::~TORXSessionClaimScope() { tlsClaim = saved_; }

std::string RawErrorMessage(const std::exception& error) {
    if (const auto* engineError = dynamic_cast<const EORXException*>(&error)) return engineError->ErrorMessage();
    return error.what();
}

// ---------------------------------------------------------------- file managers

std::unique_ptr<TORXFileStream> TORXServerEngineOSFileManager::CreateFileStream(TORXFile& file, bool readOnly) {
    return std::make_unique<TORXServerFileStream>(file, readOnly);
}

std::unique_ptr<TORXFileStream> TORXServerEngineLargeOSFileManager::CreateFileStream(TORXFile& file,
                                                                                     bool readOnly) {
    return std::make_unique<TORXServerFileStream>(file, readOnly);
}

// ---------------------------------------------------------------- construction

TORXServerEngineManager::TORXServerEngineManager()
    : socket_(std::make_unique<TORXServerSocket>()),
      deadSessionTimer_(std::make_unique<TORXThreadTimer>()),
      jobTimer_(std::make_unique<TORXThreadTimer>()),
      loginDeadlineTimer_(std::make_unique<TORXThreadTimer>()),
      logins_(std::make_unique<TORXServerLogins>(*this)) {
    socket_->SetOnGetThread([this](TORXServerSocketWrapper&) { return CreateServerThread(); });
    // A connection that the caps of connections not logged in would refuse
    // is closed on the accept thread and costs no thread; so is any that
    // comes while the server stops, without queueing for the caps' lock.
    socket_->SetOnAdmit([this](const std::string& address) {
        return !StopSignalled() && !logins_->RefuseAtAccept(address);
    });
    socket_->SetOnAccept([this](TORXCustomSocket&, TORXSocketWrapper* client) {
        if (client != nullptr) AdmitConnection(*client);
    });
    RegisterSessionRequestHandlers(*this);
    RegisterCursorRequestHandlers(*this);
    RegisterDatabaseRequestHandlers(*this);
    RegisterStoreRequestHandlers(*this);
}

TORXServerEngineManager::~TORXServerEngineManager() {
    // Everything that calls back into this class ends while it is whole:
    // the stop (threads, timers, system sessions), then the sessions left.
    try {
        Stop();
    } catch (...) {
        // Destruction goes on.
    }
    ReapJobThreads(true);
    deadSessionTimer_.reset();
    jobTimer_.reset();
    loginDeadlineTimer_.reset();
    socket_.reset();
    FreeAllSessions();
}

std::unique_ptr<TORXFileManager> TORXServerEngineManager::CreateFileManager() {
    return std::make_unique<TORXServerEngineOSFileManager>(&Environment(), *this);
}

std::unique_ptr<TORXFileManager> TORXServerEngineManager::CreateLargeFileManager() {
    return std::make_unique<TORXServerEngineLargeOSFileManager>(&Environment(), *this);
}

std::int64_t TORXServerEngineManager::Now() const { return clock_ ? clock_() : CurrentTimestamp(false); }

std::uint32_t TORXServerEngineManager::Ticks() const {
    return ticks_ ? ticks_() : TORXEnvironment::CurrentTickCount();
}

void TORXServerEngineManager::DoServerSessionEvent(std::int32_t kind, TORXServerSessionManager& session) {
    if (onSessionEvent_) onSessionEvent_(kind, session);
}

void TORXServerEngineManager::RegisterRequestHandler(std::int32_t code, TORXRequestHandler handler) {
    Settings().CheckNotStarted("REGISTER REQUEST HANDLER");
    if (code != rqConnectSession && code != rqReconnectSession && !IsDispatchedRequest(code))
        throw EORXRuntimeError(
            FormatEngineMessage("The request code %s has no place in the dispatch table", {std::to_string(code)}));
    handlers_[code] = std::move(handler);
    if (code == rq::LoginSession) checksFirstLogin_ = false;
}

const TORXRequestHandler* TORXServerEngineManager::FindRequestHandler(std::int32_t code) const {
    auto found = handlers_.find(code);
    return found == handlers_.end() || !found->second ? nullptr : &found->second;
}

// ---------------------------------------------------------------- start and stop

void TORXServerEngineManager::SignalStop(bool stopping) {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopSignalled_.store(stopping);
    }
    if (!stopping) return;
    stopChanged_.notify_all();
    logins_->WakeLoginWaits();
}

bool TORXServerEngineManager::WaitToRetrySessionLock(std::uint32_t waitMs) {
    std::unique_lock<std::mutex> lock(stopMutex_);
    return !stopChanged_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return stopSignalled_.load(); });
}

void TORXServerEngineManager::DoStart() {
    const bool holdListening = holdListening_.exchange(false);
    SignalStop(false);
    {
        // A job that failed to prepare is tried again in the new run.
        std::lock_guard<std::mutex> lock(jobMutex_);
        unpreparedJobs_.clear();
    }
    TORXEngineManager::DoStart();
    logSession_ = CreateSystemSession(false);
    logSession_->Connect(LocalProcessIdentification(), "LogManager", "Log Manager Session");
    logSession_->LoginAsAdministrator();
    loginSession_ = CreateSystemSession(false);
    loginSession_->SetHoldRestores(true);
    loginSession_->Connect(LocalProcessIdentification(), "LoginManager", "Login Manager Session");
    loginSession_->LoginAsAdministrator();
    if (!holdListening) StartListening();
    deadSessionTimer_->SetOnTimer([this](TORXThreadTimer*) { CheckDeadSessions(); });
    deadSessionTimer_->SetInterval(timings_.DeadSessionIntervalMs > 0 ? timings_.DeadSessionIntervalMs
                                                                      : ServerDeadSessionInterval * 1000);
    deadSessionTimer_->SetEnabled(true);
    // The deadline's timer only closes connections; what is written of
    // them is written by the logins' own writer, so that a slow log never
    // holds the deadlines up.
    loginDeadlineTimer_->SetOnTimer([this](TORXThreadTimer*) { logins_->CheckLoginDeadlines(); });
    loginDeadlineTimer_->SetInterval(std::max(timings_.LoginDeadlineCheckMs, 1));
    loginDeadlineTimer_->SetEnabled(true);
    logins_->StartWriter(timings_.LoginDeadlineCheckMs);
    jobSession_ = CreateSystemSession(false);
    jobSession_->Connect(LocalProcessIdentification(), "JobManager", "Job Manager Session");
    jobSession_->LoginAsAdministrator();
    // Jobs run only on a server that is asked to run them.
    if (ServerRunJobs) {
        jobTimer_->SetOnTimer([this](TORXThreadTimer*) { CheckJobs(); });
        jobTimer_->SetInterval(timings_.JobIntervalMs);
        jobTimer_->SetEnabled(true);
    }
}

void TORXServerEngineManager::DoStop() {
    // Threads waiting for a busy session give up first, so that closing the
    // socket below ends their connections at once.
    SignalStop(true);
    TORXFirstError errors;
    errors.Run([&] { jobTimer_->SetEnabled(false); });
    // Every job thread ends before its session's configuration goes.
    errors.Run([&] { ReapJobThreads(true); });
    if (jobSession_ != nullptr) errors.Run([&] { FreeSystemSession(jobSession_); });
    errors.Run([&] { deadSessionTimer_->SetEnabled(false); });
    errors.Run([&] { loginDeadlineTimer_->SetEnabled(false); });
    errors.Run([&] { logins_->StopWriter(); });
    errors.Run([&] { StopListening(); });
    errors.Run([&] { FreeUnopenedSessions(); });
    errors.Run([&] {
        std::lock_guard<std::mutex> lock(loginSessionMutex_);
        if (loginSession_ != nullptr) FreeSystemSession(loginSession_);
    });
    // What is counted of connections not logged in and not written yet,
    // and restores no client session took, while the log is open.
    errors.Run([&] { logins_->WriteSummaries(true); });
    for (const std::string& text : TakeRestoreWarnings()) LogServerEvent(lgWarning, 0, text, 0);
    if (logSession_ != nullptr) errors.Run([&] { FreeSystemSession(logSession_); });
    errors.Run([&] { TORXEngineManager::DoStop(); });
    errors.Rethrow();
}

TORXServerSystemSessionManager* TORXServerEngineManager::CreateSystemSession(bool withSystemInformation) {
    return new TORXServerSystemSessionManager(*this, withSystemInformation);
}

void TORXServerEngineManager::FreeSystemSession(TORXServerSystemSessionManager*& session) {
    TORXServerSystemSessionManager* gone = std::exchange(session, nullptr);
    TORXFirstError errors;
    errors.Run([&] { gone->ClearUser(); });
    errors.Run([&] { gone->Disconnect(); });
    delete gone;
    errors.Rethrow();
}

// ---------------------------------------------------------------- listening

std::uint16_t TORXServerEngineManager::ListeningPort() const {
    return socket_->Active() ? socket_->BoundPort() : 0;
}

void TORXServerEngineManager::StartListening() {
    if (socket_->Active()) return;
    // A port the socket layer cannot hold is refused rather than cut to its
    // low 16 bits (which would listen somewhere else); 0 asks the system.
    if (ServerPort < 0 || ServerPort > 65535) RaiseStartError("invalid port " + std::to_string(ServerPort));
    try {
        socket_->SetAddress(ServerAddress);
        socket_->SetPort(ServerPort);
        socket_->SetThreadCacheSize(ServerThreadCacheSize);
        socket_->Open();
        listeningSince_.store(Now());
        LogServerEvent(lgInformation, rqStartServer, "", 0);
    } catch (const std::exception& e) {
        RaiseStartError(RawErrorMessage(e));
    }
}

void TORXServerEngineManager::StopListening() {
    if (!socket_->Active()) return;
    try {
        socket_->Close();
        LogServerEvent(lgInformation, rqStopServer, "", 0);
    } catch (const std::exception& e) {
        RaiseStopError(RawErrorMessage(e));
    }
}

void TORXServerEngineManager::RaiseStartError(const std::string& message) {
    const std::string text = FormatEngineMessage("The %s %s cannot be started (%s)", {"HalvoDB", "server", message});
    LogServerEvent(lgError, rqStartServer, text, errc::StartStop);
    RaiseEngineError(errc::StartStop, text);
}

void TORXServerEngineManager::RaiseStopError(const std::string& message) {
    const std::string text = FormatEngineMessage("The %s %s cannot be stopped (%s)", {"HalvoDB", "server", message});
    LogServerEvent(lgError, rqStopServer, text, errc::StartStop);
    RaiseEngineError(errc::StartStop, text);
}

std::shared_ptr<TORXServerClientThread> TORXServerEngineManager::CreateServerThread() {
    auto thread = std::make_shared<TORXServerThread>(*this, &socket_->Wrapper());
    thread->SetPriority(2);
    return thread;
}

void TORXServerEngineManager::AdmitConnection(TORXSocketWrapper& client) {
    const std::int32_t count = socket_->Wrapper().ClientCount();
    if (count <= ServerMaxConnections) return;
    std::string address;
    try {
        address = client.GetPeerAddress();
    } catch (...) {
        // The warning names what it can.
    }
    // A connection that has not logged in makes room for it: the office's
    // clients are not kept out by connections that never log in.
    if (logins_->EvictForConnection(address)) return;
    // The thread it is handed to finds it closed and serves nothing.
    client.Shutdown();
    // At most one warning an interval, written by the timer: the accept
    // thread writes no log.
    const std::int64_t now = std::max<std::int64_t>(MonotonicMs(), 1);
    std::int64_t last = lastConnectionWarning_.load();
    if (last != 0 && now - last < timings_.ConnectionWarningIntervalMs) return;
    if (!lastConnectionWarning_.compare_exchange_strong(last, now)) return;
    logins_->QueueWarning(rqConnectSession,
                          FormatEngineMessage("The connection from %s was refused: the server serves at most %s "
                                              "connections",
                                              {address, std::to_string(ServerMaxConnections)}));
}

bool TORXServerEngineManager::IsAddressAuthorized(const std::string& address) const {
    const auto matches = [&](const TORXStringsList& patterns) {
        for (std::int32_t i = 0; i < patterns.Count(); ++i)
            if (MatchWildcard(address, patterns.Get(i), std::nullopt, false)) return true;
        return false;
    };
    return matches(ServerAuthorizedAddresses) && !matches(ServerBlockedAddresses);
}

std::int64_t TORXServerEngineManager::GetServerUptime() const {
    if (!socket_->Active()) return -1;
    return (Now() - listeningSince_.load()) / 1000;
}

// ---------------------------------------------------------------- the log

void TORXServerEngineManager::LogServerEvent(std::int32_t category, std::int32_t requestCode,
                                             const std::string& message, std::int32_t errorCode) {
    std::lock_guard<std::mutex> lock(logMutex_);
    if (logSession_ == nullptr) return;
    try {
        logSession_->WriteLogEvent(category, requestCode, message, errorCode);
    } catch (...) {
        // A failing log never replaces what is being reported.
    }
}

void TORXServerEngineManager::LogServerError(const std::exception& error, std::int32_t requestCode) {
    if (const auto* engineError = dynamic_cast<const EORXException*>(&error))
        LogServerEvent(lgError, requestCode, engineError->ErrorMessage(), engineError->ErrorCode());
    else
        LogServerEvent(lgError, requestCode, error.what(), kForeignErrorCode);
}

// ---------------------------------------------------------------- sessions

TORXServerSessionManager* TORXServerEngineManager::CreateServerSession(TORXServerThread& thread) {
    auto* session = new TORXServerSessionManager(*this, true, true);
    try {
        const TORXServerConnectDetails& d = thread.ConnectDetails();
        session->SetClientNames(d.ProcessName, d.SessionName, d.SessionDescription);
        session->AttachThread(thread);
        TORXCommsMemoryStream& in = thread.CurrentStream();
        session->SetKeepTablesOpen(in.ReadBoolean());
        session->SetRecordLockProtocol(in.ReadByte());
        session->SetRecordLockRetryCount(in.ReadInt32());
        session->SetRecordLockWaitTime(in.ReadInt32());
        session->SetRecordChangeDetection(in.ReadBoolean());
        session->SetForceBufferFlush(in.ReadBoolean());
        session->SetProgressTimeInterval(static_cast<std::int32_t>(in.ReadUInt32()));
        if (d.ClientVersion >= ConnectOptionClientVersion) session->SetConnectOption(in.ReadInt32());
    } catch (...) {
        FreeSession(session);
        throw;
    }
    return session;
}

void TORXServerEngineManager::FreeUnopenedSessions() {
    std::vector<TORXServerSessionManager*> unopened;
    BeginSessionIteration();
    try {
        std::int32_t index = 0;
        TORXEngineSessionManager* session = nullptr;
        while (GetNextSession(index, session, 0, 1, false, 0))
            if (auto* server = dynamic_cast<TORXServerSessionManager*>(session); server != nullptr && !server->Opened())
                unopened.push_back(server);
    } catch (...) {
        EndSessionIteration();
        throw;
    }
    EndSessionIteration();
    // No connection's thread runs any more: nobody else holds or frees them.
    for (TORXServerSessionManager* session : unopened)
        if (session->TryLock(1, 0)) FreeSession(session);
}

TORXServerSessionManager* TORXServerEngineManager::LockServerSession(std::int32_t id, bool lock) {
    TORXEngineSessionManager* found = nullptr;
    if (!FindAndLockSession(id, found, 0, "", "", false, timings_.SessionLockWaitMs, timings_.SessionLockTries, lock))
        return nullptr;
    auto* session = dynamic_cast<TORXServerSessionManager*>(found);
    if (session == nullptr && lock) found->Unlock();
    return session;
}

bool TORXServerEngineManager::ReconnectServerSession(TORXServerThread& thread, std::int32_t id) {
    if (id == 0) return false;
    const TORXServerConnectDetails& d = thread.ConnectDetails();
    TORXSessionClaim claim;
    claim.PeerAddress = &thread.ClientAddress();
    TORXEngineSessionManager* found = nullptr;
    {
        // Another client's session, busy or not, is refused at once and
        // never interrupted.
        TORXSessionClaimScope scope(claim);
        if (!FindAndLockSession(id, found, d.ClientThreadId, d.SessionName, d.ProcessName, true,
                                timings_.SessionLockWaitMs, timings_.SessionLockTries, true))
            return false;
    }
    auto* session = dynamic_cast<TORXServerSessionManager*>(found);
    if (session == nullptr) {
        found->Unlock();
        return false;
    }
    SessionLock held(session);
    session->AttachThread(thread);
    return true;
}

TORXServerSessionManager* TORXServerEngineManager::TakeSession(std::int32_t id) {
    TORXSessionClaim claim;
    claim.AnyClient = true;
    TORXSessionClaimScope scope(claim);
    TORXEngineSessionManager* found = nullptr;
    if (!FindAndLockSession(id, found, 0, "", "", true, timings_.SessionLockWaitMs, timings_.SessionLockTries, true))
        return nullptr;
    auto* session = dynamic_cast<TORXServerSessionManager*>(found);
    if (session == nullptr) found->Unlock();
    return session;
}

void TORXServerEngineManager::FreeSession(TORXServerSessionManager* session) {
    session->SetUnlockOnRemove(true);
    delete session;
}

bool TORXServerEngineManager::DisconnectSessionById(std::int32_t id, TORXServerThread* thread, std::uint64_t serial) {
    if (id == 0) return false;
    bool result = false;
    try {
        TORXServerSessionManager* session = nullptr;
        if (thread == nullptr) {
            session = TakeSession(id);
        } else {
            // A connection ending: the session is left alone when another
            // connection has taken it over meanwhile, and whoever holds its
            // lock is not interrupted (that would be the new connection).
            session = LockServerSession(id, true);
        }
        if (session == nullptr) return false;
        result = true;
        SessionLock held(session);
        if (thread != nullptr && (session->AttachedThread().get() != thread || session->AttachedSerial() != serial))
            return true;
        session->DetachThread();
        if (!session->IsLoggedIn()) {
            held.Release();
            TORXFirstError errors;
            errors.Run([&] { session->Disconnect(); });
            FreeSession(session);
            errors.Rethrow();
        }
    } catch (const std::exception& e) {
        LogServerError(e, rqDisconnectSession);
    }
    return result;
}

bool TORXServerEngineManager::RemoveSessionById(std::int32_t id) {
    if (id == 0) return false;
    bool result = false;
    try {
        TORXServerSessionManager* session = TakeSession(id);
        if (session == nullptr) return false;
        result = true;
        TORXFirstError errors;
        errors.Run([&] { session->Logout(); });
        errors.Run([&] { session->DetachThread(); });
        errors.Run([&] { session->Disconnect(); });
        FreeSession(session);
        errors.Rethrow();
    } catch (const std::exception& e) {
        LogServerError(e, rqCloseSession);
    }
    return result;
}

std::int32_t TORXServerEngineManager::GetServerSessionCount() {
    std::int32_t count = 0;
    BeginSessionIteration();
    try {
        std::int32_t index = 0;
        TORXEngineSessionManager* session = nullptr;
        while (GetNextSession(index, session, 0, 1, false, 0)) {
            auto* server = dynamic_cast<TORXServerSessionManager*>(session);
            if (server != nullptr && server->Opened() && server->IsConnected()) ++count;
        }
    } catch (...) {
        EndSessionIteration();
        throw;
    }
    EndSessionIteration();
    return count;
}

std::vector<TORXServerSessionInfo> TORXServerEngineManager::GetServerSessions() {
    std::vector<TORXServerSessionInfo> sessions;
    BeginSessionIteration();
    try {
        std::int32_t index = 0;
        TORXEngineSessionManager* session = nullptr;
        while (GetNextSession(index, session, 0, 1, false, 0))
            if (auto* server = dynamic_cast<TORXServerSessionManager*>(session); server != nullptr && server->Opened())
                sessions.push_back(server->Info());
    } catch (...) {
        EndSessionIteration();
        throw;
    }
    EndSessionIteration();
    return sessions;
}

// The walk's own session counts as found unlocked: its request holds its
// lock already. Every other session found locked is unlocked after its
// visit, also when the visit fails.
void TORXServerEngineManager::VisitServerSessions(TORXEngineSessionManager& caller, const TSessionVisit& visit) {
    const std::int32_t callerId = caller.SessionID();
    BeginSessionIteration();
    try {
        std::int32_t index = 0;
        TORXEngineSessionManager* session = nullptr;
        while (GetNextSession(index, session, timings_.SessionLockWaitMs, timings_.SessionLockTries, true,
                              callerId)) {
            const bool locked = session->SessionID() != callerId;
            try {
                if (auto* server = dynamic_cast<TORXServerSessionManager*>(session); server != nullptr && server->Opened())
                    visit(*server, server->SessionID(), server->SessionName(), server->Records());
            } catch (...) {
                if (locked) session->Unlock();
                throw;
            }
            if (locked) session->Unlock();
        }
    } catch (...) {
        EndSessionIteration();
        throw;
    }
    EndSessionIteration();
}

// ---------------------------------------------------------------- dead sessions

// A pass walks the session table from its start, locking each session
// (the sweep's tries); a session that cannot be locked raises 506, which
// ends the sweep for this tick. Every client session without a connection
// counts; the one that makes the count pass ServerMaxDeadSessions goes, and
// so does one whose whole seconds since it was last connected pass
// ServerDeadSessionExpiration (when that is above 0). A removal ends the
// pass, so the next one counts from the start again.
bool TORXServerEngineManager::SweepPass() {
    std::int32_t index = 0;
    std::int32_t dead = 0;
    TORXEngineSessionManager* session = nullptr;
    while (GetNextSession(index, session, timings_.SweepLockWaitMs, timings_.SweepLockTries, true, 0)) {
        auto* server = dynamic_cast<TORXServerSessionManager*>(session);
        bool remove = false;
        try {
            if (server != nullptr && !server->IsConnected()) {
                ++dead;
                const std::int64_t age = (Now() - server->LastConnected()) / 1000;
                remove = dead > ServerMaxDeadSessions ||
                         (ServerDeadSessionExpiration > 0 && age > ServerDeadSessionExpiration);
            }
        } catch (const std::exception& e) {
            LogServerError(e, rqCheckDeadSessions);
        }
        if (!remove) {
            session->Unlock();
            continue;
        }
        TORXFirstError errors;
        errors.Run([&] { server->Logout(); });
        errors.Run([&] { server->Disconnect(); });
        FreeSession(server);
        try {
            errors.Rethrow();
        } catch (const std::exception& e) {
            LogServerError(e, rqCloseSession);
        }
        return true;
    }
    return false;
}

void TORXServerEngineManager::CheckDeadSessions() {
    try {
        while (SweepPass()) {
        }
    } catch (...) {
        // A session that cannot be locked, or a failing walk, ends this
        // tick; the next one tries again.
    }
}

}  // namespace halvo
