// The server's session requests: connect (2) and reconnect (5) before any
// session exists, login (3) and logout (4), the server's name, description
// and date-times (300, 301, 303, 304), and the document-image requests of
// the archive (450, 451).
//
// Refusals of a handshake (an unencrypted client of a server that wants
// encryption, an address the server does not allow, a session that is gone
// or belongs to another client) are written to the engine log as errors and
// answered with their code and text; the connection then closes. A refused
// reconnect says only that the session is not present, never which of its
// owner's details differed.
#include <sys/stat.h>

#include <cerrno>

#include "orxdatetime.h"
#include "orxerror.h"
#include "orxlogmgr.h"
#include "orxrequestcat.h"
#include "orxserver.h"
#include "orxserver_internal.h"
#include "orxenv.h"
#include "orxstring_collate.h"
#include "orxstring_text.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// Login texts longer than this come from a message decrypted with another
// key; they are not read.
constexpr std::int32_t MaxLoginTextLength = 40;

// Logs and answers a refusal; the connection closes after the reply. The
// connection has not logged in: its address's first refusal of an interval
// is written by the server's timer, the others are left to the address's
// summary.
bool Refuse(TORXServerThread& thread, std::int32_t requestCode, std::int32_t code, const std::string& message) {
    thread.Engine().Logins().LogRefusedHandshake(thread.ClientAddress(), requestCode, message, code);
    thread.SendErrorReply(EORXException(code, message));
    return false;
}

// The checks both handshakes make before anything else, encryption first.
bool RefusedHandshake(TORXServerThread& thread, std::int32_t requestCode) {
    TORXServerEngineManager& engine = thread.Engine();
    if (engine.ServerEncryptedOnly && !thread.ConnectDetails().Encrypted) {
        Refuse(thread, requestCode, errc::EncryptionRequired, "An encrypted connection is required");
        return true;
    }
    if (!engine.IsAddressAuthorized(thread.ClientAddress())) {
        Refuse(thread, requestCode, errc::AddressBlocked,
               FormatEngineMessage("The IP address %s is blocked", {thread.ClientAddress()}));
        return true;
    }
    return false;
}

// A failure of a handshake: logged as a refusal is, answered, and the
// connection closes.
bool FailHandshake(TORXServerThread& thread, std::int32_t requestCode, const std::exception& error) {
    const auto* engineError = dynamic_cast<const EORXException*>(&error);
    thread.Engine().Logins().LogRefusedHandshake(thread.ClientAddress(), requestCode, RawErrorMessage(error),
                                                 engineError != nullptr ? engineError->ErrorCode() : kForeignErrorCode);
    thread.SendErrorReply(error);
    return false;
}

// Request 2, fields 1-8; fields 9-16 are the session factory's.
void ReadConnectDetails(TORXServerThread& thread) {
    TORXCommsMemoryStream& in = thread.CurrentStream();
    TORXServerConnectDetails& d = thread.ConnectDetails();
    d.ClientVersion = in.ReadCurrency();
    d.ClientBuild = in.ReadInt32();
    d.ProductCode = in.ReadString();
    d.Encrypted = in.ReadBoolean();
    d.ProcessName = in.ReadString();
    d.SessionName = in.ReadString();
    d.SessionDescription = in.ReadString();
    d.ClientThreadId = in.ReadUInt32();
    thread.Comms().SetEncryptedLink(d.Encrypted);
}

bool HandleConnect(TORXServerThread& thread, std::int64_t announcedVersion) {
    try {
        ReadConnectDetails(thread);
        if (RefusedHandshake(thread, rq::ConnectSession)) return false;
        TORXServerSessionManager* session = thread.Engine().CreateServerSession(thread);
        thread.Comms().BeginMessage(0);
        TORXCommsMemoryStream& out = thread.CurrentStream();
        out.WriteCurrency(announcedVersion);
        out.WriteInt32(thread.Engine().Build());
        out.WriteString(ProtocolProductCode);
        out.WriteInt32(session->SessionID());
        thread.Comms().FinishMessage();
        session->Unlock();
        return true;
    } catch (const std::exception& e) {
        return FailHandshake(thread, rq::ConnectSession, e);
    }
}

bool HandleReconnect(TORXServerThread& thread) {
    try {
        TORXCommsMemoryStream& in = thread.CurrentStream();
        TORXServerConnectDetails& d = thread.ConnectDetails();
        d.ClientVersion = in.ReadCurrency();
        d.ClientBuild = in.ReadInt32();
        d.ProductCode = in.ReadString();
        d.Encrypted = in.ReadBoolean();
        d.ProcessName = in.ReadString();
        d.SessionName = in.ReadString();
        d.ClientThreadId = in.ReadUInt32();
        const std::int32_t id = in.ReadInt32();
        thread.Comms().SetEncryptedLink(d.Encrypted);
        if (RefusedHandshake(thread, rq::ReconnectSession)) return false;
        if (!thread.Engine().ReconnectServerSession(thread, id)) {
            // Stopped while waiting for the session: nothing is sent.
            if (thread.Engine().StopSignalled()) return false;
            // A desk that comes back after a restart asks for its old
            // session: written once for the desk and the session.
            thread.Engine().Logins().LogSessionGone(thread.ClientAddress(), id);
            thread.SendErrorReply(
                EORXException(errc::SessionGone, FormatEngineMessage("The session ID %s is no longer present on the server",
                                                                     {IntegerToText(id)})));
            return false;
        }
        thread.Comms().BeginMessage(0);
        thread.Comms().FinishMessage();
        return true;
    } catch (const std::exception& e) {
        return FailHandshake(thread, rq::ReconnectSession, e);
    }
}

// A login text: read only when its length is plausible.
bool ReadLoginText(TORXCommsMemoryStream& in, std::string& text) {
    const std::int32_t start = in.Position();
    const std::int32_t length = in.ReadInt32();
    if (length < 0 || length > MaxLoginTextLength) return false;
    in.SetCurrentPosition(start);
    text = in.ReadString();
    return true;
}

// The user name and password of a login request.
void ReadLogin(TORXServerThread& thread, std::string& user, std::string& password) {
    TORXCommsMemoryStream& in = thread.CurrentStream();
    if (!ReadLoginText(in, user) || !ReadLoginText(in, password)) {
        // Garbage from another key: a user nobody has, so that the login fails.
        user = NewGuidText();
        password = user;
    }
}

// Guessing is slowed down: the answer waits, longer with each failure of
// this connection or of the client's address, the waits of one address one
// after another (parallel connections gain nothing), and the failures are
// logged with the address (never the password), one Warning an interval
// with the count of the others. A failure after a quiet time starts afresh
// (the connection's own count too).
void NoteFailedLogin(TORXServerThread& thread, const std::string& user, const EORXException& error) {
    TORXServerLogins& logins = thread.Engine().Logins();
    bool forgotten = false;
    const std::uint32_t delay = logins.NoteLoginFailure(thread.ClientAddress(), thread.LoginFailures() + 1, &forgotten);
    thread.LoginFailures() = forgotten ? 1 : thread.LoginFailures() + 1;
    logins.LogLoginFailure(thread.ClientAddress(), user, error.ErrorMessage(), error.ErrorCode());
    thread.SetLoginWait(delay);
}

[[noreturn]] void RaiseLoginFailed(const std::string& text) {
    RaiseEngineError(errc::LoginFailed, "Login failed (" + text + ")");
}

bool HandleLogin(TORXServerThread& thread, TORXServerSessionManager& session) {
    std::string user;
    std::string password;
    if (!thread.TakeVerifiedLogin(user, password)) ReadLogin(thread, user, password);
    // The local login asks the client for names through the login hook.
    thread.BindLoginHook(session);
    try {
        session.Login(user, password);
    } catch (const EORXException& e) {
        thread.ClearLoginHook(session);
        NoteFailedLogin(thread, user, e);
        throw;
    } catch (...) {
        thread.ClearLoginHook(session);
        throw;
    }
    thread.ClearLoginHook(session);
    // Only this connection starts afresh: the address's failures stay
    // counted, or one good login would reset a guesser's wait.
    thread.LoginFailures() = 0;
    thread.Comms().BeginMessage(0);
    thread.Comms().FinishMessage();
    return true;
}

// No reply: the client closes the connection after sending the logout.
bool HandleLogout(TORXServerThread&, TORXServerSessionManager& session) {
    session.Logout();
    session.DetachThread();
    session.Disconnect();
    session.MarkRemoved();
    return true;
}

bool ReplyString(TORXServerThread& thread, const std::string& text) {
    thread.Comms().BeginMessage(0);
    thread.CurrentStream().WriteString(text);
    thread.Comms().FinishMessage();
    return true;
}

bool ReplyDateTime(TORXServerThread& thread, bool utc) {
    const double now = TimestampToOleDate(CurrentTimestamp(utc));
    thread.Comms().BeginMessage(0);
    thread.CurrentStream().WriteDouble(now);
    thread.Comms().FinishMessage();
    return true;
}

bool HandleImageTableNumber(TORXServerThread& thread) {
    const std::string folder = thread.CurrentStream().ReadString();
    return ReplyString(thread, IntegerToText(FindDocumentImageFileNumber(folder)));
}

}  // namespace

// As a session's login: the names given, else the client's (asked through
// the login callback); at most three wrong pairs. Only the user's existence
// and password are checked here, in the configuration the login system
// session reads; the session's own login checks again once it is made.
bool TORXServerThread::AuthenticateFirstLogin() {
    ForgetVerifiedLogin();
    std::string user;
    std::string password;
    ReadLogin(*this, user, password);
    const std::string first = user;
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
    } running{firstLoginRunning_};
    try {
        bool given = !user.empty() && !password.empty();
        bool proceed = true;
        std::int32_t failures = 0;
        for (;;) {
            if (!given) {
                bool handled = false;
                SendLoginCallback(user, password, proceed, handled);
                given = handled;
            }
            if (!given) RaiseLoginFailed("The user name or password is incorrect");
            if (!proceed) RaiseLoginFailed("Login aborted");
            if (engine_.CheckCredentials(user, password)) break;
            user.clear();
            password.clear();
            if (++failures > 2) RaiseLoginFailed("The maximum number of login attempts has been exceeded");
            given = false;
        }
    } catch (const EORXException& e) {
        NoteFailedLogin(*this, first, e);
        throw;
    }
    verifiedLogin_ = true;
    verifiedUser_ = std::move(user);
    verifiedPassword_ = std::move(password);
    return true;
}

bool TORXServerThread::TakeVerifiedLogin(std::string& userName, std::string& password) {
    if (!verifiedLogin_) return false;
    userName = std::move(verifiedUser_);
    password = std::move(verifiedPassword_);
    ForgetVerifiedLogin();
    return true;
}

void TORXServerThread::ForgetVerifiedLogin() {
    verifiedLogin_ = false;
    verifiedUser_.assign(verifiedUser_.size(), '\0');
    verifiedPassword_.assign(verifiedPassword_.size(), '\0');
    verifiedUser_.clear();
    verifiedPassword_.clear();
}

std::int32_t FindDocumentImageFileNumber(const std::string& folder) {
    std::string base = folder;
    if (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    // Stored and typed paths may use "\"; the file system knows only "/".
    for (char& c : base)
        if (c == '\\') c = '/';
    for (std::int32_t n = 1;; ++n) {
        const std::string name = base + "/DocumentImage" + IntegerToText(n) + DocumentImageBlobExtension;
        struct stat info {};
        if (::stat(name.c_str(), &info) != 0) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR) return -n - 987;
            throw EORXRuntimeError(FormatEngineMessage("I/O error %s: %s (%s)",
                                                       {IntegerToText(error), OSErrorText(error), name}));
        }
        if (static_cast<std::int64_t>(info.st_size) <= DocumentImageFileLimit) return n;
    }
}

void RegisterSessionRequestHandlers(TORXServerEngineManager& engine, std::int64_t announcedVersion) {
    engine.RegisterRequestHandler(rq::ConnectSession, [announcedVersion](TORXServerThread& thread,
                                                                         TORXServerSessionManager*) {
        return HandleConnect(thread, announcedVersion);
    });
    engine.RegisterRequestHandler(rq::ReconnectSession,
                                  [](TORXServerThread& thread, TORXServerSessionManager*) { return HandleReconnect(thread); });
    engine.RegisterRequestHandler(rq::LoginSession, [](TORXServerThread& thread, TORXServerSessionManager* session) {
        return HandleLogin(thread, *session);
    });
    engine.SetChecksFirstLogin(true);
    engine.RegisterRequestHandler(rq::LogoutSession, [](TORXServerThread& thread, TORXServerSessionManager* session) {
        return HandleLogout(thread, *session);
    });
    engine.RegisterRequestHandler(rq::GetServerName, [](TORXServerThread& thread, TORXServerSessionManager*) {
        return ReplyString(thread, thread.Engine().ServerName);
    });
    engine.RegisterRequestHandler(rq::GetServerDescription, [](TORXServerThread& thread, TORXServerSessionManager*) {
        return ReplyString(thread, thread.Engine().ServerDescription);
    });
    engine.RegisterRequestHandler(rq::GetServerDateTime,
                                  [](TORXServerThread& thread, TORXServerSessionManager*) { return ReplyDateTime(thread, false); });
    engine.RegisterRequestHandler(rq::GetServerUtcDateTime,
                                  [](TORXServerThread& thread, TORXServerSessionManager*) { return ReplyDateTime(thread, true); });
    engine.RegisterRequestHandler(rq::ImagePresence,
                                  [](TORXServerThread& thread, TORXServerSessionManager*) { return ReplyString(thread, "True"); });
    engine.RegisterRequestHandler(rq::ImageTableNumber, [](TORXServerThread& thread, TORXServerSessionManager*) {
        return HandleImageTableNumber(thread);
    });
}

}  // namespace halvo
