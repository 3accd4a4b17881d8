// The server thread: one connection's request loop, the dispatch of request
// codes under the session lock, error replies, and the server comms manager.
//
// Replies. A handler answers by composing a message (BeginMessage ...
// FinishMessage); the loop sends what was composed, and nothing when the
// handler composed nothing (a ping, a logout). A failure that reaches the
// dispatch is answered with an error reply; the connection goes on.
//
// Frames that cannot be taken (a bad header, a body that does not inflate,
// a peer that ends mid-message) are answered too: the error reply (1102 with
// the framing text, or the engine error such as 1201), then this side stops
// sending, reads and discards what still arrives for a short while and
// closes, so the peer reads the reply rather than a reset.
#include <algorithm>
#include <utility>

#include "orxcursor.h"
#include "orxdbmgr.h"
#include "orxenv.h"
#include "orxerror.h"
#include "orxprocmgr.h"
#include "orxrequestcat.h"
#include "orxscriptmgr.h"
#include "orxserver.h"
#include "orxserver_internal.h"
#include "orxstmtmgr.h"
#include "orxstring_collate.h"
#include "orxstoremgr.h"

namespace halvo {

namespace {

// The row-block buffer of cursor requests grows in these steps.
constexpr std::int32_t RowBlockGrowth = 65536;

template <class T>
T* FindIn(TORXServerThread& thread, TORXHandleObjects& table, std::int32_t handle) {
    TORXHandleObject* object = table.FindObject(handle);
    if (object == nullptr) {
        thread.ReplyUnknownRequest();
        return nullptr;
    }
    return static_cast<T*>(object);
}

}  // namespace

// ---------------------------------------------------------------- comms manager

TORXServerCommsManager::TORXServerCommsManager(TORXEnvironment* environment, TORXServerThread& thread,
                                               TORXCompressionManager* compression,
                                               const TORXEngineManagerSettings* settings)
    : TORXCommsManager(environment, compression, settings), thread_(thread) {}

void TORXServerCommsManager::DoReceiveTimeout(bool& keepWaiting) { thread_.DoReceiveTimeout(keepWaiting); }

void TORXServerCommsManager::DoSendProgress(std::int64_t bytes, std::int32_t percent) {
    thread_.DoSendProgress(bytes, percent);
}

void TORXServerCommsManager::DoReceiveProgress(std::int64_t bytes, std::int32_t percent) {
    thread_.DoReceiveProgress(bytes, percent);
}

void TORXServerCommsManager::RaiseCommsError(const std::string& message) { thread_.RaiseCommsError(message); }

// ---------------------------------------------------------------- the thread

TORXServerThread::TORXServerThread(TORXServerEngineManager& engine, TORXServerSocketWrapper* server)
    : TORXServerClientThread(server),
      engine_(engine),
      compression_(std::make_unique<TORXCompressionManager>()),
      comms_(std::make_unique<TORXServerCommsManager>(&engine.Environment(), *this, compression_.get(),
                                                      &engine.Settings())) {
    comms_->SetAdoptLevel(true);
    rowBlock_.SetGranularity(RowBlockGrowth);
}

TORXServerThread::~TORXServerThread() { TerminateAndWait(); }

void TORXServerThread::SignalTerminate() {
    TORXServerClientThread::SignalTerminate();
    // A thread waiting for a callback's response, or after a failed login,
    // wakes too. At a stop the waits after failed logins were all woken
    // once, and each sees the stop: waking them again for every thread
    // would send the whole crowd of waiters through the waits' lock once per
    // thread, and the stop's loop over the threads with them.
    callbackEvent_.Signal();
    if (!engine_.StopSignalled()) engine_.Logins().WakeLoginWaits();
}

void TORXServerThread::ServeClient() {
    if (Terminated() || Client() == nullptr || !Client()->IsOpen()) return;
    try {
        BeginClient();
        while (!Terminated() && Client()->IsOpen()) {
            bool received = false;
            try {
                received = ReceiveRequest();
            } catch (const std::exception& e) {
                RefuseFrame(e);
                break;
            }
            if (!received) {
                // Silent for the session time-out: the connection goes, the
                // session stays for a reconnect.
                CloseClientConnection();
                break;
            }
            // A connection that has not logged in is not served once the
            // server stops: its connects and logins would no longer wait
            // after failures, and a crowd of them would keep the caps' and
            // the credentials' locks busy while the stop needs them.
            if (!loggedInOnce_ && engine_.StopSignalled()) {
                CloseClientConnection();
                break;
            }
            ProcessRequest();
        }
    } catch (...) {
        // A reply that could not be sent: the connection is gone.
        CloseClientConnection();
    }
    EndClient();
}

void TORXServerThread::BeginClient() {
    const std::uint64_t serial = engine_.NextConnectionSerial();
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        connection_ = Client();
        serial_.store(serial);
        sessionId_.store(0);
    }
    comms_->SetHandshake(true);
    comms_->SetEncryptedLink(false);
    comms_->SetCompressionLevel(0);
    comms_->SetReceiveTimeout(engine_.ServerSessionTimeout);
    comms_->SetMaxMessageSize(LoginMaxMessageSize);
    comms_->AttachSocket(Client());
    closeAfterReply_ = false;
    details_ = TORXServerConnectDetails{};
    loginFailures_ = 0;
    loginWaitMs_ = 0;
    loggedInOnce_ = false;
    reconnectAsked_ = false;
    serving_.store(false);
    lastHeard_.store(engine_.Ticks());
    readAheadCount_ = 1;
    try {
        clientAddress_ = Client()->GetPeerAddress();
    } catch (...) {
        clientAddress_.clear();
    }
    // One address, and all together, hold at most so many connections that
    // have not logged in; one past them is closed before anything is read
    // from it.
    pendingLogin_ = engine_.Logins().AdmitPendingLogin(*this);
    if (!pendingLogin_) Client()->Shutdown();
}

void TORXServerThread::EndClient() {
    comms_->SetHandshake(false);
    closeAfterReply_ = false;
    const std::int32_t id = sessionId_.load();
    // At a stop, a session nobody logged in to is left to the stop, which
    // frees those left once every connection's thread has ended: the
    // threads ending together do not queue for the session table.
    if (id != 0 && !(engine_.StopSignalled() && !loggedInOnce_)) {
        // The session stays for a reconnect unless nobody logged in; it is
        // left alone when another connection took it over.
        try {
            engine_.DisconnectSessionById(id, this, serial_.load());
        } catch (...) {
        }
    }
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        connection_ = nullptr;
        sessionId_.store(0);
    }
    comms_->DetachSocket();
    comms_->SendStream().Reset();
    comms_->ReceiveStream().Reset();
    ForgetVerifiedLogin();
    // Counted as not logged in until here, where the thread is done with
    // the connection; written of it is only the summary. A reconnect that
    // found its session gone is counted as such.
    if (!loggedInOnce_) engine_.Logins().NoteEndedWithoutLogin(clientAddress_, reconnectAsked_);
    if (pendingLogin_) engine_.Logins().ReleasePendingLogin(serial_.load());
    pendingLogin_ = false;
}

bool TORXServerThread::ReceiveRequest() {
    bool keepWaiting = true;
    comms_->ReceiveMessage(keepWaiting);
    return keepWaiting && Client()->IsOpen();
}

void TORXServerThread::ProcessRequest() {
    struct ResetStreams {
        TORXServerCommsManager& comms;
        ~ResetStreams() {
            comms.SendStream().Reset();
            comms.ReceiveStream().Reset();
        }
    } reset{*comms_};
    try {
        comms_->OpenReceivedMessage();
    } catch (const std::exception& e) {
        RefuseFrame(e);
        return;
    }
    // A request being served is not closed to make room for a newcomer; a
    // connection that has just sent one is the last to be.
    struct Serving {
        TORXServerThread& thread;
        explicit Serving(TORXServerThread& t) : thread(t) { thread.serving_.store(true); }
        ~Serving() { thread.serving_.store(false); }
    };
    lastHeard_.store(engine_.Ticks());
    {
        Serving serving(*this);
        DispatchRequest(comms_->ReceiveStream().RequestCode(), false);
    }
    // The wait after a failed login runs here, with no session lock held.
    if (const std::uint32_t wait = std::exchange(loginWaitMs_, 0); wait > 0)
        engine_.Logins().WaitAfterLoginFailure(*this, wait);
    if (Terminated() || !Client()->IsOpen()) return;
    Serving serving(*this);
    // Nothing composed (a ping, a logout): no reply, though a handler that
    // asked for the close still gets it.
    if (comms_->ExchangeState() != 0) {
        if (closeAfterReply_) CloseClientConnection();
        return;
    }
    comms_->SendMessage();
    if (closeAfterReply_) CloseClientConnection();
    comms_->SetHandshake(false);
}

void TORXServerThread::DispatchRequest(std::int32_t code, bool nested) {
    try {
        if (code == rqConnectSession || code == rqReconnectSession) {
            if (code == rqReconnectSession) reconnectAsked_ = true;
            // A connection has one session: a second connect or reconnect
            // is refused and the connection closed.
            if (sessionId_.load() != 0) {
                ReplyUnknownRequest();
                closeAfterReply_ = true;
                return;
            }
            // Without its handler the request is unknown like any other,
            // and the connection stays.
            const TORXRequestHandler* handler = engine_.FindRequestHandler(code);
            if (handler == nullptr) {
                ReplyUnknownRequest();
                return;
            }
            if (!(*handler)(*this, nullptr)) closeAfterReply_ = true;
            return;
        }
        if (code == rqPingServer) return;
        if (nested && firstLoginRunning_) {
            ReplyUnknownRequest();
            return;
        }
        // The first login of a connection is checked before its session is
        // locked or made: a failure costs no engine session and holds no
        // lock another client needs.
        if (code == rq::LoginSession && !nested && !loggedInOnce_ && sessionId_.load() != 0 &&
            engine_.ChecksFirstLogin() && !AuthenticateFirstLogin())
            return;
        TORXServerSessionManager* session = engine_.LockServerSession(sessionId_.load(), !nested);
        if (session == nullptr) {
            // A server that stopped while this waited for the session ends
            // the connection without an answer.
            if (engine_.StopSignalled()) {
                closeAfterReply_ = true;
                return;
            }
            ReplyUnknownRequest();
            return;
        }
        struct Release {
            TORXServerEngineManager& engine;
            TORXServerSessionManager* session;
            bool nested;
            ~Release() {
                if (nested) return;
                // A session its handler removed (a logout) is freed here,
                // where its lock is held; any other is unlocked.
                if (session->Removed())
                    engine.FreeSession(session);
                else
                    session->Unlock();
            }
        } release{engine_, session, nested};
        // The ID names this connection's session only while the session is
        // attached to it (never one that reused a freed session's ID).
        if (session->AttachedThread().get() != this || session->AttachedSerial() != serial_.load()) {
            ReplyUnknownRequest();
            return;
        }
        const TORXRequestHandler* handler = IsDispatchedRequest(code) ? engine_.FindRequestHandler(code) : nullptr;
        if (handler == nullptr) {
            ReplyUnknownRequest();
            return;
        }
        // Only the session requests are served before a user logged in.
        if (RequestNeedsLogin(code) && !session->IsLoggedIn())
            RaiseEngineError(errc::NotLoggedIn, NotLoggedInText(code));
        // Nesting rules and debugging runs (orxserver_callbacks.cpp).
        if (!AdmitRequest(code, *session, nested)) {
            ReplyUnknownRequest();
            return;
        }
        TRunScope run(*this, code, *session);
        if (!(*handler)(*this, session)) closeAfterReply_ = true;
        if (!session->Removed()) SetLoggedIn(session->IsLoggedIn());
    } catch (const std::exception& e) {
        SendErrorReply(e);
    }
}

void TORXServerThread::CloseClientConnection() {
    TORXServerClientSocketWrapper* client = Client();
    if (client != nullptr && client->IsOpen()) {
        try {
            client->Close();
        } catch (...) {
        }
    }
    comms_->DetachSocket();
}

void TORXServerThread::RefuseFrame(const std::exception& error) {
    TORXServerClientSocketWrapper* client = Client();
    // Nothing of a message arrived: the peer ended between requests.
    if (client != nullptr && client->IsOpen() && comms_->ReceiveStream().Position() > 0) {
        try {
            SendErrorReply(error);
            comms_->SendMessage();
        } catch (...) {
            // The peer may be gone already.
        }
        client->ShutdownWrite();
        TORXMemoryStream discard;
        const std::uint32_t start = TORXEnvironment::CurrentTickCount();
        try {
            for (;;) {
                const std::uint32_t spent = TORXEnvironment::ElapsedTicks(start, TORXEnvironment::CurrentTickCount());
                if (spent >= engine_.Timings().RefusedFrameDrainMs) break;
                if (!client->WaitReadable(static_cast<std::int32_t>(engine_.Timings().RefusedFrameDrainMs - spent)))
                    break;
                bool wouldBlock = false;
                discard.SetCurrentPosition(0);
                if (client->Receive(discard, MessageChunkSize, &wouldBlock) == 0 && !wouldBlock) break;
            }
        } catch (...) {
            // A reset ends the wait as well.
        }
    }
    CloseClientConnection();
}

bool TORXServerThread::ConnectionEnded() {
    TORXServerClientSocketWrapper* client = Client();
    return client == nullptr || !client->IsOpen() || client->PeerClosed();
}

void TORXServerThread::SendErrorReply(const std::exception& error) {
    std::int32_t code = kForeignErrorCode;
    std::string message = error.what();
    std::int32_t line = 0;
    std::int32_t column = 0;
    if (const auto* engineError = dynamic_cast<const EORXException*>(&error)) {
        code = engineError->ErrorCode();
        message = engineError->ErrorMessage();
        line = engineError->ErrorLine();
        column = engineError->ErrorColumn();
    }
    comms_->BeginMessage(code);
    TORXCommsMemoryStream& out = comms_->CurrentStream();
    out.WriteString(message);
    if (details_.ClientVersion >= ErrorPositionClientVersion) {
        out.WriteInt32(line);
        out.WriteInt32(column);
    }
    comms_->FinishMessage();
}

void TORXServerThread::ReplyUnknownRequest() {
    comms_->BeginMessage(errc::InvalidRequest);
    comms_->CurrentStream().WriteString(UnknownRequestText);
    comms_->FinishMessage();
}

void TORXServerThread::DoReceiveTimeout(bool& keepWaiting) { keepWaiting = false; }

void TORXServerThread::RaiseCommsError(const std::string& message) {
    if (std::exception_ptr cause = std::current_exception()) {
        try {
            std::rethrow_exception(cause);
        } catch (const EORXException&) {
            throw;
        } catch (...) {
            // Any other failure is the lost connection below.
        }
    }
    RaiseEngineError(errc::ClientLost, FormatEngineMessage("The client connection has been lost ('%s')", {message}));
}

bool TORXServerThread::ShutdownConnection(std::uint64_t serial) {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    if (serial == 0 || serial != serial_.load() || connection_ == nullptr) return false;
    connection_->Shutdown();
    return true;
}

bool TORXServerThread::SetConnectionSession(std::uint64_t serial, std::int32_t id) {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    if (serial == 0 || serial != serial_.load() || connection_ == nullptr) return false;
    sessionId_.store(id);
    return true;
}

void TORXServerThread::SetLoggedIn(bool loggedIn) {
    if (loggedIn) loggedInOnce_ = true;
    if (loggedIn && pendingLogin_) {
        engine_.Logins().ReleasePendingLogin(serial_.load());
        pendingLogin_ = false;
    }
    comms_->SetMaxMessageSize(loggedIn ? engine_.ServerMaxMessageSize : LoginMaxMessageSize);
}

// ---------------------------------------------------------------- handle lookups

TORXDatabaseManager* TORXServerThread::FindDatabase(TORXServerSessionManager& session, std::int32_t handle) {
    return FindIn<TORXDatabaseManager>(*this, session.Databases(), handle);
}

TORXStoreManager* TORXServerThread::FindStore(TORXServerSessionManager& session, std::int32_t handle) {
    return FindIn<TORXStoreManager>(*this, session.Stores(), handle);
}

TORXStatementManager* TORXServerThread::FindStatement(TORXServerSessionManager& session, std::int32_t handle) {
    return FindIn<TORXStatementManager>(*this, session.Statements(), handle);
}

TORXProcedureManager* TORXServerThread::FindProcedure(TORXServerSessionManager& session, std::int32_t handle) {
    return FindIn<TORXProcedureManager>(*this, session.Procedures(), handle);
}

TORXScriptManager* TORXServerThread::FindScript(TORXServerSessionManager& session, std::int32_t handle) {
    return FindIn<TORXScriptManager>(*this, session.Scripts(), handle);
}

TORXCursor* TORXServerThread::FindCursor(TORXServerSessionManager& session, std::int32_t handle) {
    return FindIn<TORXCursor>(*this, session.Cursors(), handle);
}

}  // namespace halvo
