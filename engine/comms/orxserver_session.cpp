// The client session: a local session that a connection drives, that knows
// which connection serves it and that survives that connection's end.
#include "orxerror.h"
#include "orxfirsterror.h"
#include "orxlogmgr.h"
#include "orxserver.h"
#include "orxserver_internal.h"
#include "orxstring_collate.h"

namespace halvo {

TORXServerSessionManager::TORXServerSessionManager(TORXServerEngineManager& engine, bool withSystemInformation,
                                                   bool lockAtOnce)
    : TORXMixedSessionManager(engine, withSystemInformation, lockAtOnce),
      server_(engine),
      createdAt_(engine.Now()),
      lastConnected_(createdAt_) {}

TORXServerSessionManager::~TORXServerSessionManager() {
    // Whoever frees a session detached it first; a thread that still names
    // it (a connect that failed) forgets it here, without ending the
    // connection that is about to carry the error reply.
    if (auto thread = thread_.lock()) thread->SetConnectionSession(serial_, 0);
    try {
        Disconnect();
    } catch (...) {
        // The session goes in any case.
    }
    // Leave the engine's session table now, while this object is still
    // whole: a listing of the server sessions (which holds the table's read
    // section) must never reach a session whose server part is already gone.
    Engine().UnregisterSession(*this, UnlockOnRemove());
}

std::string TORXServerSessionManager::ClientAddress() const {
    std::lock_guard<std::recursive_mutex> lock(infoMutex_);
    return clientAddress_;
}

void TORXServerSessionManager::SetUserName(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(infoMutex_);
    userName_ = name;
}

TORXServerSessionInfo TORXServerSessionManager::Info() const {
    TORXServerSessionInfo info;
    info.ID = SessionID();
    info.Created = createdAt_;
    info.LastConnected = lastConnected_.load();
    info.Connected = attached_.load();
    std::lock_guard<std::recursive_mutex> lock(infoMutex_);
    info.Name = SessionName();
    info.Description = SessionDescription();
    info.Process = ProcessIdentification();
    info.Encrypted = encrypted_;
    info.IPAddress = clientAddress_;
    info.User = userName_;
    return info;
}

// ---------------------------------------------------------------- connect and login

void TORXServerSessionManager::SetClientNames(const std::string& processIdentification,
                                              const std::string& sessionName, const std::string& sessionDescription) {
    std::lock_guard<std::recursive_mutex> lock(infoMutex_);
    clientProcess_ = processIdentification;
    clientSessionName_ = sessionName;
    clientSessionDescription_ = sessionDescription;
}

void TORXServerSessionManager::Open() {
    if (Connected()) return;
    std::string process, name, description;
    {
        std::lock_guard<std::recursive_mutex> lock(infoMutex_);
        process = clientProcess_;
        name = clientSessionName_;
        description = clientSessionDescription_;
    }
    // A restore the login session found is this session's to write and to
    // tell, as if its own connect had found it.
    for (const std::string& text : server_.TakeRestoreWarnings()) ReportWarning(text);
    Connect(process, name, description);
    // The connection was attached before the session existed: its connect
    // event is written now.
    if (!attached_.load()) return;
    WriteLogEvent(lgInformation, rqConnectSession, "", 0);
    server_.DoServerSessionEvent(ssevConnect, *this);
}

void TORXServerSessionManager::Connect(const std::string& processIdentification, const std::string& sessionName,
                                       const std::string& sessionDescription) {
    if (Connected()) return;
    {
        std::lock_guard<std::recursive_mutex> lock(infoMutex_);
        TORXMixedSessionManager::Connect(processIdentification, sessionName, sessionDescription);
    }
    opened_.store(true);
    server_.DoServerSessionEvent(ssevOpen, *this);
}

void TORXServerSessionManager::Disconnect() {
    if (!Connected()) {
        TORXMixedSessionManager::Disconnect();
        return;
    }
    TORXFirstError errors;
    errors.Run([&] { TORXMixedSessionManager::Disconnect(); });
    SetUserName("");
    errors.Run([&] { server_.DoServerSessionEvent(ssevClose, *this); });
    opened_.store(false);
    errors.Rethrow();
}

void TORXServerSessionManager::Login(const std::string& userName, const std::string& password) {
    Open();
    TORXMixedSessionManager::Login(userName, password);
    SetUserName(GetCurrentUserName());
    server_.DoServerSessionEvent(ssevLogin, *this);
}

void TORXServerSessionManager::LogException(const std::exception& error, std::int32_t requestCode) {
    if (requestCode == rqLogin && dynamic_cast<const EORXException*>(&error) != nullptr) return;
    TORXMixedSessionManager::LogException(error, requestCode);
}

void TORXServerSessionManager::Logout() {
    if (!IsLoggedIn()) return;
    TORXFirstError errors;
    errors.Run([&] { TORXMixedSessionManager::Logout(); });
    SetUserName("");
    errors.Run([&] { server_.DoServerSessionEvent(ssevLogout, *this); });
    errors.Rethrow();
}

void TORXServerSessionManager::FillLogEventSession(TORXLogEvent& event) {
    TORXMixedSessionManager::FillLogEventSession(event);
    event.ThreadID = static_cast<std::int32_t>(clientThreadId_);
    event.IPAddress = ClientAddress();
    event.Encrypted = encrypted_;
}

// ---------------------------------------------------------------- the connection

bool TORXServerSessionManager::MatchesClient(const std::string& processIdentification,
                                             const std::string& sessionName, std::uint32_t clientThreadId) {
    const TORXSessionClaim* claim = CurrentSessionClaim();
    if (claim != nullptr && claim->AnyClient) return true;
    bool same = false;
    if (Opened()) {
        same = TORXMixedSessionManager::MatchesClient(processIdentification, sessionName, clientThreadId);
    } else {
        // Not opened yet: the names of the connect request.
        std::lock_guard<std::recursive_mutex> lock(infoMutex_);
        same = SameTextNoCase(clientProcess_, processIdentification) &&
               clientProcess_.size() == processIdentification.size() && SameTextNoCase(clientSessionName_, sessionName) &&
               clientThreadId_ == clientThreadId;
    }
    return same && (claim == nullptr || claim->PeerAddress == nullptr || *claim->PeerAddress == ClientAddress());
}

void TORXServerSessionManager::AttachThread(TORXServerThread& thread) {
    std::shared_ptr<TORXServerThread> previous = thread_.lock();
    const std::uint64_t serial = thread.ConnectionSerial();
    if (attached_.load() && previous.get() == &thread && serial_ == serial) return;
    // The connection it had (a client reconnecting from a connection it
    // lost sight of) no longer names the session and ends.
    if (attached_.load() && previous) {
        previous->SetConnectionSession(serial_, 0);
        previous->ShutdownConnection(serial_);
    }
    if (!thread.SetConnectionSession(serial, SessionID())) return;
    thread_ = std::static_pointer_cast<TORXServerThread>(thread.shared_from_this());
    serial_ = serial;
    {
        std::lock_guard<std::recursive_mutex> lock(infoMutex_);
        clientAddress_ = thread.ClientAddress();
        encrypted_ = thread.ConnectDetails().Encrypted;
    }
    clientThreadId_ = thread.ConnectDetails().ClientThreadId;
    lastConnected_.store(server_.Now());
    attached_.store(true);
    if (eventsSuspended_) {
        RestoreEvents();
        eventsSuspended_ = false;
    }
    thread.SetLoggedIn(IsLoggedIn());
    // A session not opened writes nothing: its connection's end is counted
    // among those that never logged in.
    if (!Connected()) return;
    WriteLogEvent(lgInformation, rqConnectSession, "", 0);
    server_.DoServerSessionEvent(ssevConnect, *this);
}

void TORXServerSessionManager::DetachThread() {
    if (!attached_.load()) return;
    std::shared_ptr<TORXServerThread> thread = thread_.lock();
    const bool opened = Connected();
    TORXFirstError errors;
    if (opened) errors.Run([&] { WriteLogEvent(lgInformation, rqDisconnectSession, "", 0); });
    if (!eventsSuspended_) {
        SuspendEvents();
        eventsSuspended_ = true;
    }
    if (thread) {
        thread->SetConnectionSession(serial_, 0);
        thread->ShutdownConnection(serial_);
    }
    lastConnected_.store(server_.Now());
    {
        std::lock_guard<std::recursive_mutex> lock(infoMutex_);
        encrypted_ = false;
    }
    thread_.reset();
    serial_ = 0;
    attached_.store(false);
    if (opened) errors.Run([&] { server_.DoServerSessionEvent(ssevDisconnect, *this); });
    errors.Rethrow();
}

void TORXServerSessionManager::InterruptSession() {
    if (!attached_.load()) return;
    if (auto thread = thread_.lock()) thread->ShutdownConnection(serial_);
}

// ---------------------------------------------------------------- other sessions

void TORXServerSessionManager::RaiseSessionNotPresent(std::int32_t id) {
    RaiseEngineError(errc::SessionGone,
                     FormatEngineMessage("The session ID %s is no longer present on the server", {std::to_string(id)}));
}

void TORXServerSessionManager::RaiseCannotDisconnectCurrent(std::int32_t id) {
    RaiseEngineError(errc::SessionInUse, FormatEngineMessage("The current session ID %s cannot be disconnected or removed",
                                                             {std::to_string(id)}));
}

void TORXServerSessionManager::DisconnectSession(std::int32_t id) {
    if (id == SessionID()) RaiseCannotDisconnectCurrent(id);
    if (!server_.DisconnectSessionById(id)) RaiseSessionNotPresent(id);
}

void TORXServerSessionManager::RemoveSession(std::int32_t id) {
    if (id == SessionID()) RaiseCannotDisconnectCurrent(id);
    if (!server_.RemoveSessionById(id)) RaiseSessionNotPresent(id);
}

}  // namespace halvo
