// The remote session: resources, the connect and reconnect handshakes, the
// request cycle with its reconnect rule, login, logout, the ping, the trace
// and the hooks. The session requests of the server's name, date-times and
// image tables are at the end.
#include "orxremote.h"

#include "orxcachedupdates.h"

#include "orxdatetime.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxexpr_builder.h"
#include "orxexpr_validater.h"
#include "orxlocalsession.h"
#include "orxrequests.h"
#include "orxstring_collate.h"
#include "orxconsts.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// Carries a client session's requests to a server over one socket and decodes the replies. A
// request locks the session, makes sure there is a connection, fills the shared send stream, sends
// it, answers callbacks until the real reply arrives, checks the reply code and only then reads
// the results. A lost connection is resumed under the server's session ID, and the pending request
// is kept across that handshake. The ping timer uses the same streams and socket, so it takes the
// same lock and skips its turn when the session is busy. Resources exist from Connect to
// Disconnect.
constexpr const char* TimedOutText = "Timed out while receiving stream";
constexpr const char* CancelledText = "The reconnection was cancelled";
constexpr const char* MayHaveRunText = "The request may have been carried out";
constexpr const char* BadReplyText = "The stream size received is invalid";
constexpr const char* LostBeforeReplyText = "The stream signature was not received";
constexpr const char* NotConnectedText = "The session is not connected";

// Callback codes form one unbroken range with both ends included. ReceiveReply uses this to tell a
// question from the server from the final reply, so a new callback code has to fall inside the
// range.
bool IsCallback(std::int32_t code) { return code >= rq::LoginCallback && code <= rq::ScriptFinishedCallback; }

}  // namespace

// ---------------------------------------------------------------- settings, trace

TORXRemoteSessionEngineManagerSettings::TORXRemoteSessionEngineManagerSettings(TORXEngineManager& engine,
                                                                               TORXRemoteSessionManager& session)
    : TORXEngineManagerSettings(&engine), session_(session) {}

// Link settings are fixed while the session is connected; the operation name goes into the error.
void TORXRemoteSessionEngineManagerSettings::CheckNotStarted(const std::string& operation) {
    if (session_.Connected()) {
        RaiseEngineStartedError(operation);
        RaiseEngineError(errc::CannotBeOpen, operation);
    }
}

std::string TORXRemoteSessionTrace::RequestName() const {
    std::string name;
    GetRequestName(RequestCode, name);
    return name;
}

void TORXRemoteSessionTrace::Assign(const TORXRemoteSessionTrace& other) {
    Timestamp = other.Timestamp;
    ElapsedTime = other.ElapsedTime;
    Compression = other.Compression;
    RequestCode = other.RequestCode;
    ReplyCode = other.ReplyCode;
    MessageSize = other.MessageSize;
    Data = other.Data;
}

bool TORXRemoteSessionTrace::IsEqual(const TORXRemoteSessionTrace& other) const {
    return Timestamp == other.Timestamp && ElapsedTime == other.ElapsedTime && Compression == other.Compression &&
           RequestCode == other.RequestCode && ReplyCode == other.ReplyCode && MessageSize == other.MessageSize;
}

// The order and widths here must match LoadFromStream, since the stream carries no field names.
// RequestName is derived from the code and so is not written.
void TORXRemoteSessionTrace::SaveToStream(TORXMemoryStream& stream) const {
    stream.WriteInt64(Timestamp);
    stream.WriteInt32(ElapsedTime);
    stream.WriteInt32(Compression);
    stream.WriteInt32(RequestCode);
    stream.WriteInt32(ReplyCode);
    stream.WriteInt32(MessageSize);
    stream.WriteString(Data);
}

void TORXRemoteSessionTrace::LoadFromStream(TORXMemoryStream& stream) {
    Timestamp = stream.ReadInt64();
    ElapsedTime = stream.ReadInt32();
    Compression = stream.ReadInt32();
    RequestCode = stream.ReadInt32();
    ReplyCode = stream.ReadInt32();
    MessageSize = stream.ReadInt32();
    Data = stream.ReadString();
}

// Decides which request text may appear in a trace. Statement, procedure and script text passes
// through MaskPasswords and OpenTable text is kept as it is. Codes not listed, LoginSession among
// them, give an empty string, so a new request shows no data until it is added here.
std::string MaskTraceData(std::int32_t requestCode, const std::string& data) {
    switch (requestCode) {
        case rq::PrepareStatement:
        case rq::PrepareProcedure:
        case rq::PrepareScript: return MaskPasswords(data);
        case rq::OpenTable: return data;
        default: return {};
    }
}

// ---------------------------------------------------------------- reply decoding

TORXConnectReply ReadConnectReply(TORXMemoryStream& in) {
    TORXConnectReply reply;
    reply.ServerVersion = in.ReadCurrency();
    reply.ServerBuild = in.ReadInt32();
    reply.ProductCode = in.ReadString();
    reply.SessionID = in.ReadInt32();
    return reply;
}

EORXException ReadErrorReply(std::int32_t code, TORXMemoryStream& in, std::int64_t serverVersion,
                             bool encryptedLink) {
    // On an encrypted link a failed login gets a fixed text, and nothing is read from the stream.
    if (code == errc::LoginFailed && encryptedLink)
        return EORXException(code, FormatEngineMessage("Login failed (%s)", {"The user name or password is incorrect"}),
                             0, 0);
    const std::string message = in.ReadString();
    std::int32_t line = 0;
    std::int32_t column = 0;
    // Servers below this version gate do not send a position, and reading one would run past their
    // reply; line and column then stay 0.
    if (VersionReaches(serverVersion, TORXVersionGate::ErrorPosition)) {
        line = in.ReadInt32();
        column = in.ReadInt32();
    }
    return EORXException(code, message, line, column);
}

// Guards loops and allocations against a count that the reply cannot hold. With 32 bytes remaining
// and elements of at least 4 bytes, 32 / 4 = 8, so a count of 10 returns -1 and a count of 8
// passes. Dividing avoids the overflow that count times size could cause. A minimum size of 0
// turns off the upper check, and -1 is the only failure value.
std::int32_t ReadCheckedCount(TORXMemoryStream& in, std::int32_t minElementSize) {
    const std::int32_t count = in.ReadInt32();
    if (count < 0) return -1;
    if (minElementSize > 0 && count > in.GetRemaining() / minElementSize) return -1;
    return count;
}

// On false, number is left untouched, so the caller must look at the result first.
bool ParseImageTableNumber(const std::string& text, std::int32_t& number) {
    if (!IsIntegerText(text, true)) return false;
    number = TextToInteger(text);
    return true;
}

// ---------------------------------------------------------------- comms manager

TORXRemoteCommsManager::TORXRemoteCommsManager(TORXRemoteSessionManager& session, TORXEnvironment* environment,
                                               TORXCompressionManager* compression,
                                               const TORXEngineManagerSettings* settings)
    : TORXCommsManager(environment, compression, settings), session_(session) {}

// During a handshake a timeout always gives up without asking the user's hook. Otherwise the hook
// decides, and ReceiveReply returns false if it declines to wait.
void TORXRemoteCommsManager::DoReceiveTimeout(bool& keepWaiting) {
    keepWaiting = false;
    if (!Handshake()) session_.DoRemoteTimeout(keepWaiting);
}

void TORXRemoteCommsManager::DoSendProgress(std::int64_t bytes, std::int32_t percent) {
    session_.DoRemoteSendProgress(bytes, percent);
}

void TORXRemoteCommsManager::DoReceiveProgress(std::int64_t bytes, std::int32_t percent) {
    session_.DoRemoteReceiveProgress(bytes, percent);
}

// The same socket failure means "cannot connect" during a handshake and "connection lost"
// afterwards. The second form also closes the connection.
void TORXRemoteCommsManager::RaiseCommsError(const std::string& message) {
    if (Handshake()) session_.RaiseConnectError(message);
    session_.RaiseConnectionLost(message, false);
}

// ---------------------------------------------------------------- evaluator

TORXRemoteColumnReferenceValue::TORXRemoteColumnReferenceValue(const TORXRemoteExprEvaluator& evaluator,
                                                               const TORXExprToken& token)
    : evaluator_(evaluator), column_(token.Ordinal), null_(std::make_unique<TORXContainedValue>()) {
    // Both this value and its fallback get the column's type, so an expression sees the same type,
    // scale and collation whether or not a row is present.
    for (TORXValue* value : {static_cast<TORXValue*>(this), null_.get()}) {
        value->SetDataType(token.DataType);
        value->SetSubType(token.SubType);
        value->SetScale(token.Scale);
        value->SetCollation(token.Collation);
    }
}

// Looks up the row on every call, so one prepared expression can be evaluated against row after
// row. No current row, an ordinal outside the row or a missing value all give the typed fallback
// instead of an invalid access.
TORXValue& TORXRemoteColumnReferenceValue::GetReferencedValue() const {
    const TORXValues* row = evaluator_.CurrentRow();
    if (row != nullptr && column_ >= 0 && column_ < row->GetCount() && row->GetValue(column_) != nullptr)
        return *row->GetValue(column_);
    return *null_;
}

void TORXRemoteExprEvaluator::PrepareTokenValue(TORXExprToken* node) {
    // Only column references that have no value yet are handled here. A node prepared earlier
    // keeps its value, and everything else, null included, goes to the base.
    if (node != nullptr && !node->Value && node->Kind == tkColumnReference) {
        node->Value = std::make_unique<TORXRemoteColumnReferenceValue>(*this, *node);
        return;
    }
    TORXExprEvaluator::PrepareTokenValue(node);
}

// ---------------------------------------------------------------- the session

TORXRemoteSessionManager::TORXRemoteSessionManager(TORXEngineManager& engine)
    : TORXEngineSessionManager(engine, false),
      linkSettings_(std::make_unique<TORXRemoteSessionEngineManagerSettings>(engine, *this)),
      trace_(std::make_unique<TORXRemoteSessionTrace>()) {
    // The link starts with the engine's settings in an object of its own, which the comms manager
    // and the message streams then use.
    linkSettings_->Assign(&engine.Settings());
}

TORXRemoteSessionManager::~TORXRemoteSessionManager() {
    try {
        Disconnect();
    } catch (...) {
        // The session goes in any case.
    }
}

// Ignored while connected: the encryption flag is given to the comms manager when resources are
// created and announced in the handshake, so both ends must keep the value agreed there.
void TORXRemoteSessionManager::SetRemoteEncryption(bool value) {
    if (!Connected()) remoteEncryption_ = value;
}

void TORXRemoteSessionManager::SetRemoteCompression(std::int32_t value) {
    // comms_ exists only while resources do. Without it the value is just stored, and
    // CreateResources applies it later.
    if (comms_) comms_->SetCompressionLevel(value);
    remoteCompression_ = value;
}

void TORXRemoteSessionManager::SetRemoteTimeout(std::int32_t seconds) {
    remoteTimeout_ = seconds;
    if (comms_) comms_->SetReceiveTimeout(seconds);
}

// Before login both branches do nothing beyond storing the flag; Login starts the timer if the
// flag is set.
void TORXRemoteSessionManager::SetRemotePing(bool value) {
    remotePing_ = value;
    if (value)
        StartPingTimer();
    else
        StopPingTimer();
}

void TORXRemoteSessionManager::SetRemotePingInterval(std::int32_t seconds) {
    remotePingInterval_ = seconds;
    // Setting the timer up again applies the new interval at once. StartPingTimer returns early if
    // pings are off or nobody is logged in.
    StartPingTimer();
}

void TORXRemoteSessionManager::SetRemoteMaxMessageSize(std::int32_t bytes) {
    remoteMaxMessageSize_ = bytes;
    if (comms_) comms_->SetMaxMessageSize(bytes);
}

// Names the server in error messages; the address is used only when no host is set.
std::string TORXRemoteSessionManager::ServerName() const {
    return remoteHost_.empty() ? remoteAddress_ : remoteHost_;
}

// ---------------------------------------------------------------- resources

void TORXRemoteSessionManager::CreateResources() {
    // Sent in both the connect and the reconnect request, so it is taken once here and stays the
    // same even if a later reconnect runs on the timer's thread.
    clientThreadId_ = TORXEnvironment::CurrentThreadId();
    lockTries_ = RemoteLockTries(remoteTimeout_);
    socket_ = std::make_unique<TORXClientSocket>();
    compression_ = std::make_unique<TORXCompressionManager>();
    // The comms manager keeps using the compression manager and the link settings, so those must
    // exist before it and outlive it. FreeResources releases it ahead of compression_ for the same
    // reason.
    comms_ = std::make_unique<TORXRemoteCommsManager>(*this, &Engine().Environment(), compression_.get(),
                                                      linkSettings_.get());
    comms_->SetEncryptedLink(remoteEncryption_);
    comms_->SetCompressionLevel(remoteCompression_);
    comms_->SetReceiveTimeout(remoteTimeout_);
    comms_->SetMaxMessageSize(remoteMaxMessageSize_);
    resend_ = std::make_unique<TORXCommsMemoryStream>(*linkSettings_);
    request_ = std::make_unique<TORXCommsMemoryStream>(*linkSettings_);
    parser_ = std::make_unique<TORXExprParser>();
    validater_ = std::make_unique<TORXExprValidater>(true);
    builder_ = std::make_unique<TORXExprBuilder>();
    evaluator_ = std::make_unique<TORXRemoteExprEvaluator>(true);
    pingTimer_ = std::make_unique<TORXThreadTimer>();
}

void TORXRemoteSessionManager::FreeResources() {
    // The ping goes first: its handler uses everything else.
    pingTimer_.reset();
    // Cleared early so that GetCurrentUserName returns an empty name and Logout does nothing from
    // here on.
    loggedIn_.store(false);
    evaluator_.reset();
    builder_.reset();
    validater_.reset();
    parser_.reset();
    resend_.reset();
    request_.reset();
    comms_.reset();
    compression_.reset();
    socket_.reset();
    connected_.store(false);
}

// ---------------------------------------------------------------- connect and disconnect

void TORXRemoteSessionManager::Connect(const std::string& processIdentification, const std::string& sessionName,
                                       const std::string& sessionDescription) {
    // A second Connect on a connected session does nothing, so its new names are not taken over.
    if (Connected()) return;
    TORXEngineSessionManager::Connect(processIdentification, sessionName, sessionDescription);
    try {
        CreateResources();
        DoConnect();
    } catch (...) {
        // Cleans up after a half-finished connect. Errors from closing are dropped so that the
        // final throw passes on the reason the connect failed. Resources are freed last because
        // DoDisconnect may still use the socket and comms manager.
        try {
            DoDisconnect();
        } catch (...) {
        }
        TORXEngineSessionManager::Disconnect();
        FreeResources();
        throw;
    }
}

// Created on first use and kept after Disconnect, which only stops it.
TORXCachedUpdatesManager& TORXRemoteSessionManager::CachedUpdatesManager() {
    if (!cachedUpdates_) cachedUpdates_ = std::make_unique<TORXCachedUpdatesManager>(Engine(), this);
    return *cachedUpdates_;
}

void TORXRemoteSessionManager::Disconnect() {
    // Turned off first so that no new ping starts while stores and databases are being closed.
    if (pingTimer_) pingTimer_->SetEnabled(false);
    // The caches first: their cursors are freed with the databases.
    if (cachedUpdates_) {
        try {
            cachedUpdates_->Stop();
        } catch (...) {
            // The caches are private in-memory tables: they go in any case.
        }
    }
    // Stores and databases close while the socket is still attached; the connection itself goes
    // after them.
    CloseStores();
    CloseDatabases();
    TORXEngineSessionManager::Disconnect();
    try {
        DoDisconnect();
    } catch (...) {
        // A dead server never blocks the client's shutdown.
    }
    FreeResources();
}

void TORXRemoteSessionManager::DoConnect() { ConnectToServer(); }

void TORXRemoteSessionManager::DoDisconnect() { CloseConnection(); }

// The server reads these fields by position, so their order and types are part of the protocol and
// a change needs a matching one on the server. The session options travel only here, not in a
// reconnect.
void TORXRemoteSessionManager::WriteConnectRequest(TORXCommsMemoryStream& out) {
    out.WriteCurrency(announcedVersion_);
    out.WriteInt32(ProtocolBuild);
    out.WriteString(ProtocolProductCode);
    out.WriteBoolean(remoteEncryption_);
    out.WriteString(ProcessIdentification());
    out.WriteString(SessionName());
    out.WriteString(SessionDescription());
    out.WriteUInt32(clientThreadId_);
    out.WriteBoolean(KeepTablesOpen());
    out.WriteByte(RecordLockProtocol());
    out.WriteInt32(RecordLockRetryCount());
    out.WriteInt32(RecordLockWaitTime());
    out.WriteBoolean(RecordChangeDetection());
    out.WriteBoolean(ForceBufferFlush());
    out.WriteUInt32(static_cast<std::uint32_t>(GetProgressTimeInterval()));
    out.WriteInt32(ConnectOption());
}

// Repeats the identity fields but leaves out the description and the session options, because the
// server already holds the session. serverSessionId_ from the connect reply tells it which one to
// resume.
void TORXRemoteSessionManager::WriteReconnectRequest(TORXCommsMemoryStream& out) {
    out.WriteCurrency(announcedVersion_);
    out.WriteInt32(ProtocolBuild);
    out.WriteString(ProtocolProductCode);
    out.WriteBoolean(remoteEncryption_);
    out.WriteString(ProcessIdentification());
    out.WriteString(SessionName());
    out.WriteUInt32(clientThreadId_);
    out.WriteInt32(serverSessionId_);
}

// Shared by connect and reconnect: opens the socket, sends one message and reads one reply. It
// does not go through SendAndReceive, whose reconnect rule would call back into this method. Any
// failure leaves the connection closed.
void TORXRemoteSessionManager::Handshake(std::int32_t code, const std::function<void(TORXCommsMemoryStream&)>& write,
                                         const std::function<void(TORXCommsMemoryStream&)>& read) {
    try {
        socket_->SetPort(remotePort_);
        socket_->SetHost(remoteHost_);
        socket_->SetAddress(remoteAddress_);
        socket_->SetService(remoteService_);
        socket_->Open();
    } catch (const std::exception& e) {
        // Nothing is attached yet at this point, so there is no connection to close.
        RaiseConnectError(e.what());
    }
    comms_->AttachSocket(&socket_->Wrapper());
    // Must be set before the exchange, because CloseConnection returns at once when the flag is
    // false and would leave the socket open after a failed handshake.
    connected_.store(true);
    // While this is set, socket errors are reported as failed connects and timeouts do not ask the
    // hook.
    comms_->SetHandshake(true);
    try {
        BeginRequest(code);
        write(RequestStream());
        SendMessage();
        if (!ReceiveReply()) RaiseConnectionLost(TimedOutText, false);
        CheckReply();
        read(ReplyStream());
        comms_->SetHandshake(false);
    } catch (...) {
        comms_->SetHandshake(false);
        CloseConnection();
        throw;
    }
}

void TORXRemoteSessionManager::ConnectToServer() {
    if (connected_.load()) return;
    stopAsking_ = false;
    // A new connection starts a new server session, so an earlier ID and an earlier wish not to be
    // asked about reconnecting are dropped. The ID stays 0 if the handshake fails.
    serverSessionId_ = 0;
    Handshake(
        rq::ConnectSession, [this](TORXCommsMemoryStream& out) { WriteConnectRequest(out); },
        [this](TORXCommsMemoryStream& in) {
            const TORXConnectReply reply = ReadConnectReply(in);
            serverVersion_ = reply.ServerVersion;
            serverBuild_ = reply.ServerBuild;
            serverProductCode_ = reply.ProductCode;
            serverSessionId_ = reply.SessionID;
        });
}

void TORXRemoteSessionManager::ReconnectToServer() {
    if (connected_.load()) return;
    // The request that lost its connection survives the handshake.
    resend_->AssignMessage(comms_->SendStream());
    struct Restore {
        TORXRemoteSessionManager& session;
        bool finished;
        // As a destructor this runs on success and on failure alike, and puts back both the
        // message and its finished_ flag. Without the flag, a message not yet framed would count
        // as finished, because the handshake leaves finished_ true.
        ~Restore() {
            session.comms_->SendStream().AssignMessage(*session.resend_);
            session.finished_ = finished;
        }
    } restore{*this, finished_};
    Handshake(
        rq::ReconnectSession, [this](TORXCommsMemoryStream& out) { WriteReconnectRequest(out); },
        [](TORXCommsMemoryStream&) {});
}

void TORXRemoteSessionManager::CloseConnection() {
    if (!connected_.load()) return;
    // Cleared first, so a nested or repeated call returns at once. loggedIn_ and serverSessionId_
    // are left alone, which lets a later reconnect resume the same session.
    connected_.store(false);
    comms_->DetachSocket();
    try {
        socket_->Close();
    } catch (...) {
    }
    // The wrapper is checked separately because the close above may have thrown before it reached
    // it.
    if (socket_->Wrapper().IsOpen()) {
        try {
            socket_->Wrapper().Close();
        } catch (...) {
        }
    }
}

bool TORXRemoteSessionManager::ConnectionAlive() {
    if (!connected_.load() || !socket_->Wrapper().IsOpen()) return false;
    // Nothing is due on an idle connection: anything readable is the
    // server's close (or garbage), and the connection is of no further use.
    try {
        // A wait of 0 only polls, so this check adds no delay to a request.
        return !socket_->Wrapper().WaitReadable(0);
    } catch (...) {
        return false;
    }
}

void TORXRemoteSessionManager::CheckResources() {
    // Resources are missing before Connect and after Disconnect; this turns such a call into an
    // error instead of a null access.
    if (!comms_) RaiseConnectError(NotConnectedText);
}

void TORXRemoteSessionManager::Reconnect() {
    CheckResources();
    // A user who refused and asked not to be asked again gets an abort here, without the hook
    // being called. ConnectToServer clears the flag.
    if (stopAsking_) RaiseConnectionLost(CancelledText, true);
    bool proceed = true;
    bool asked = false;
    // A ping never calls the hook and reconnects silently. With no hook installed, proceed stays
    // true and the session reconnects as well.
    if (!pinging_) asked = DoRemoteReconnect(proceed, stopAsking_);
    if (pinging_ || asked) {
        // If the hook sets proceed to false and stopAsking_ to true, this attempt ends with a lost
        // connection and the next one with the abort above. If it sets both to true, the session
        // reconnects and the flag is reset below, so the hook is asked again next time.
        if (!proceed) RaiseConnectionLost(CancelledText, false);
        stopAsking_ = false;
    }
    ReconnectToServer();
}

void TORXRemoteSessionManager::EnsureConnected() {
    if (!connected_.load()) Reconnect();
}

// ---------------------------------------------------------------- errors and hooks

void TORXRemoteSessionManager::RaiseConnectError(const std::string& detail) {
    RaiseEngineError(errc::ConnectFailed,
                     FormatEngineMessage("A connection to the server at '%s' cannot be established ('%s')",
                                         {ServerName(), detail}));
}

void TORXRemoteSessionManager::RaiseConnectionLost(const std::string& detail, bool abort) {
    const std::string text =
        FormatEngineMessage("The connection to the server at '%s' has been lost ('%s')", {ServerName(), detail});
    // The abort form is raised before CloseConnection, so it does not touch the connection; the
    // other form closes it first.
    if (abort) RaiseAbort(text);
    CloseConnection();
    RaiseEngineError(errc::ConnectionLost, text);
}

void TORXRemoteSessionManager::RaiseBadReply() {
    RaiseConnectionLost(BadReplyText, false);
    // An override that returned: the connection is of no further use.
    RaiseEngineError(errc::ConnectionLost, BadReplyText);
}

void TORXRemoteSessionManager::DoRemoteTimeout(bool& stayConnected) {
    if (remoteEvents_.OnRemoteTimeout)
        remoteEvents_.OnRemoteTimeout(*this, stayConnected);
    else
        stayConnected = false;
}

void TORXRemoteSessionManager::DoRemoteSendProgress(std::int64_t bytes, std::int32_t percentDone) {
    // Progress of a ping is not reported, since no caller is waiting for it.
    if (!pinging_ && remoteEvents_.OnRemoteSendProgress) remoteEvents_.OnRemoteSendProgress(*this, bytes, percentDone);
}

void TORXRemoteSessionManager::DoRemoteReceiveProgress(std::int64_t bytes, std::int32_t percentDone) {
    if (!pinging_ && remoteEvents_.OnRemoteReceiveProgress)
        remoteEvents_.OnRemoteReceiveProgress(*this, bytes, percentDone);
}

void TORXRemoteSessionManager::DoRemoteTrace() {
    // The hook receives the session's single trace record, which the next message overwrites. A
    // hook that wants to keep it must copy it.
    if (remoteEvents_.OnRemoteTrace) remoteEvents_.OnRemoteTrace(*this, *trace_);
}

bool TORXRemoteSessionManager::DoRemoteReconnect(bool& proceed, bool& stopAsking) {
    // The result tells Reconnect whether somebody was asked; if not, proceed and stopAsking stay
    // as they were passed in.
    if (!remoteEvents_.OnRemoteReconnect) return false;
    remoteEvents_.OnRemoteReconnect(*this, proceed, stopAsking);
    return true;
}

// ---------------------------------------------------------------- trace

void TORXRemoteSessionManager::TraceSent(const std::string& dataText) {
    if (!remoteTrace_) return;
    TORXCommsMemoryStream& sent = comms_->SendStream();
    trace_->Timestamp = CurrentTimestamp(false);
    trace_->ElapsedTime = comms_->GetSendElapsedTime();
    trace_->Compression = sent.CompressionCode();
    trace_->RequestCode = sent.RequestCode();
    // No reply exists yet when a message has just been sent, so -1 marks the record as a sent one.
    trace_->ReplyCode = -1;
    trace_->MessageSize = sent.Size();
    trace_->Data = MaskTraceData(sent.RequestCode(), dataText);
    DoRemoteTrace();
}

void TORXRemoteSessionManager::TraceReceived() {
    if (!remoteTrace_) return;
    TORXCommsMemoryStream& received = comms_->ReceiveStream();
    trace_->Timestamp = CurrentTimestamp(false);
    trace_->ElapsedTime = comms_->GetReceiveElapsedTime();
    trace_->Compression = received.CompressionCode();
    // The request code of a received message is its reply code. RequestCode is not touched and
    // still names the message last traced as sent.
    trace_->ReplyCode = received.RequestCode();
    trace_->MessageSize = received.Size();
    trace_->Data.clear();
    DoRemoteTrace();
}

// ---------------------------------------------------------------- the request cycle

void TORXRemoteSessionManager::LockSession() {
    // A negative number of tries would turn into a huge one in the unsigned cast, -1 becoming
    // 4294967295, so it is raised to 0 first.
    Lock(static_cast<std::uint32_t>(std::max(lockTries_, 0)), RemoteLockWaitMs);
}

void TORXRemoteSessionManager::BeginRequest(std::int32_t code) {
    CheckResources();
    comms_->BeginMessage(code);
    // Marks the message as open for writing, so the next SendMessage frames it.
    finished_ = false;
}

void TORXRemoteSessionManager::SendMessage(const std::string& dataText) {
    // A message is framed exactly once. A resent message was framed before, and its flag is
    // already true.
    if (!finished_) {
        comms_->FinishMessage();
        finished_ = true;
    }
    comms_->SendMessage();
    TraceSent(dataText);
}

// Returns true with the final reply open in the receive stream, and false only when the wait was
// given up. Callbacks in between are answered and the loop waits again. The reply may still be an
// error, which CheckReply finds.
bool TORXRemoteSessionManager::ReceiveReply() {
    // Forgets a failure left from an earlier request, because CheckReply raises hook failures
    // before it looks at the reply code.
    hookFailure_ = nullptr;
    for (;;) {
        bool keepWaiting = true;
        comms_->ReceiveMessage(keepWaiting);
        if (!keepWaiting) return false;
        // The socket closed under the wait (another thread shut it down).
        if (!comms_->Attached() || !socket_->Wrapper().IsOpen()) RaiseConnectionLost(LostBeforeReplyText, false);
        comms_->OpenReceivedMessage();
        TraceReceived();
        const std::int32_t code = comms_->ReceiveStream().RequestCode();
        if (!IsCallback(code)) return true;
        if (callbackHandler_)
            callbackHandler_(*this, code);
        else
            AnswerCallback(code);
    }
}

// Sends the request in the send stream and waits for its reply, with at most one retry after a
// lost connection. A timeout is not retried: it leaves the loop and closes the connection, since a
// late reply could otherwise be taken for the answer to the next request.
void TORXRemoteSessionManager::SendAndReceive(const std::string& dataText) {
    // Read before anything is sent, because answers to callbacks are messages of their own and may
    // replace the send stream's content.
    const std::int32_t code = comms_->SendStream().RequestCode();
    // A server that closed the idle connection is reconnected to before the
    // request goes out, so that the request is sent once.
    if (!ConnectionAlive()) {
        // Drops the dead socket and clears connected_; ReconnectToServer would return at once if
        // the flag were still set.
        CloseConnection();
        Reconnect();
    }
    for (bool retried = false;; retried = true) {
        bool sentWhole = false;
        try {
            // Answers to callbacks are messages of their own: a resend
            // takes the request as it was framed.
            if (retried) {
                comms_->SendStream().AssignMessage(*request_);
                finished_ = true;
            }
            SendMessage(dataText);
            if (!retried) request_->AssignMessage(comms_->SendStream());
            // From here on the server may have the complete request, so a failure in the wait
            // below is judged differently from one while sending.
            sentWhole = true;
            if (!ReceiveReply()) break;
            return;
        } catch (const EORXException&) {
            // A second failure goes to the caller as it is.
            if (retried) throw;
            // The server may have carried out a request it received whole:
            // only a request whose repetition changes nothing goes again.
            if (sentWhole && !IsRepeatableRequest(code)) RaiseConnectionLost(MayHaveRunText, false);
        }
        Reconnect();
    }
    RaiseConnectionLost(TimedOutText, false);
}

void TORXRemoteSessionManager::CheckReply() {
    // An exception kept from a callback hook comes before the server's reply code.
    RaiseHookFailure();
    const std::int32_t code = ReplyCode();
    if (code != 0) throw ReadErrorReply(code, ReplyStream(), serverVersion_, remoteEncryption_);
}

// For counts read from the current reply. A count that cannot be right drops the connection, as
// the rest of the stream can no longer be trusted to line up.
std::int32_t TORXRemoteSessionManager::ReadReplyCount(std::int32_t minElementSize) {
    const std::int32_t count = ReadCheckedCount(ReplyStream(), minElementSize);
    if (count < 0) RaiseBadReply();
    return count;
}

void TORXRemoteSessionManager::Request(std::int32_t code, const std::function<void(TORXCommsMemoryStream&)>& write,
                                       const std::function<void(TORXCommsMemoryStream&)>& read,
                                       const std::string& dataText) {
    // The scope holds the lock until read has finished, because the reply lies in a stream that
    // the next request or ping would overwrite. Both callbacks may be empty.
    TORXRemoteRequestScope scope(*this);
    BeginRequest(code);
    if (write) write(RequestStream());
    SendAndReceive(dataText);
    CheckReply();
    if (read) read(ReplyStream());
}

void TORXRemoteSessionManager::RequestIgnoringFailure(std::int32_t code,
                                                      const std::function<void(TORXCommsMemoryStream&)>& write) {
    try {
        Request(code, write);
    } catch (...) {
        // A dead server or a refused free never blocks the caller.
    }
}

TORXRemoteRequestScope::TORXRemoteRequestScope(TORXRemoteSessionManager& session) : session_(session) {
    session_.LockSession();
    try {
        session_.EnsureConnected();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the lock has to
        // be released here.
        session_.UnlockSession();
        throw;
    }
}

TORXRemoteRequestScope::~TORXRemoteRequestScope() { session_.UnlockSession(); }

// ---------------------------------------------------------------- login, logout, ping

void TORXRemoteSessionManager::Login(const std::string& userName, const std::string& password) {
    // Locks directly instead of using a request scope. A connection lost since Connect is noticed
    // in SendAndReceive, which reconnects with the login message preserved.
    LockSession();
    struct Unlocker {
        TORXRemoteSessionManager& session;
        ~Unlocker() { session.Unlock(); }
    } unlock{*this};
    BeginRequest(rq::LoginSession);
    RequestStream().WriteString(userName);
    RequestStream().WriteString(password);
    // Set before the server has answered, but GetCurrentUserName shows it only once loggedIn_ is
    // true.
    currentUserName_ = userName;
    SendAndReceive();
    CheckReply();
    // Must come before StartPingTimer, which does nothing while nobody is logged in.
    loggedIn_.store(true);
    StartPingTimer();
}

void TORXRemoteSessionManager::Logout() {
    if (!loggedIn_.load()) return;
    // Needs loggedIn_ to be still true, so it comes before the flag is cleared.
    StopPingTimer();
    bool locked = false;
    try {
        LockSession();
        locked = true;
        try {
            EnsureConnected();
            BeginRequest(rq::LogoutSession);
            // The logout is sent without waiting for a reply. If sending fails, the session
            // reconnects once so that the server can still be told.
            SendMessage();
        } catch (const EORXException&) {
            Reconnect();
            BeginRequest(rq::LogoutSession);
            SendMessage();
        }
    } catch (...) {
        // A server that is gone has nothing left to log out.
    }
    loggedIn_.store(false);
    // Runs even if the lock was not obtained or the message not sent, so the session ends logged
    // out and disconnected in every case. The lock is released afterwards, and only if it was
    // taken.
    CloseConnection();
    if (locked) Unlock();
}

std::string TORXRemoteSessionManager::GetCurrentUserName() { return loggedIn_.load() ? currentUserName_ : std::string(); }

void TORXRemoteSessionManager::StartPingTimer() {
    if (!loggedIn_.load() || !remotePing_ || !pingTimer_) return;
    pingTimer_->SetOnTimer([this](TORXThreadTimer*) { Ping(); });
    // The setting is in seconds and the timer takes milliseconds: 60 becomes 60000.
    pingTimer_->SetInterval(remotePingInterval_ * 1000);
    pingTimer_->SetEnabled(true);
}

void TORXRemoteSessionManager::StopPingTimer() {
    if (loggedIn_.load() && pingTimer_) pingTimer_->SetEnabled(false);
}

void TORXRemoteSessionManager::Ping() {
    // Gives up at once if the session is locked: a running request keeps the connection busy
    // anyway, and waiting would hold up the timer.
    if (!TryLock(1, 0)) return;
    try {
        // Keeps the reconnect and progress hooks quiet during the ping. It is reset before the
        // unlock, so the next holder of the lock does not see it.
        pinging_ = true;
        EnsureConnected();
        BeginRequest(rq::PingServer);
        // No reply is read. ConnectionAlive relies on an idle connection having nothing to read.
        SendMessage();
    } catch (...) {
        // A failed ping is noticed by the next request.
    }
    pinging_ = false;
    Unlock();
}

// ---------------------------------------------------------------- the base's remaining operations

std::int32_t TORXRemoteSessionManager::GetTickCount() {
    // Tick counts above 2147483647 come out negative here; GetElapsedTicks casts both values back
    // to unsigned before it takes the difference.
    return static_cast<std::int32_t>(TORXEnvironment::CurrentTickCount());
}

std::int32_t TORXRemoteSessionManager::GetElapsedTicks(std::int32_t from, std::int32_t to) {
    return static_cast<std::int32_t>(
        TORXEnvironment::ElapsedTicks(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)));
}

std::string TORXRemoteSessionManager::GetCollationName(std::int32_t collation) {
    return Engine().GetCollationName(collation);
}

// ---------------------------------------------------------------- session requests

std::string TORXRemoteSessionManager::GetServerName() {
    std::string name;
    // An empty write callback sends the request code with no fields. The value is copied out
    // inside read, while the session is still locked.
    Request(rq::GetServerName, {}, [&](TORXCommsMemoryStream& in) { name = in.ReadString(); });
    return name;
}

std::string TORXRemoteSessionManager::GetServerDescription() {
    std::string description;
    Request(rq::GetServerDescription, {}, [&](TORXCommsMemoryStream& in) { description = in.ReadString(); });
    return description;
}

double TORXRemoteSessionManager::GetServerDateTime() {
    double value = 0;
    Request(rq::GetServerDateTime, {}, [&](TORXCommsMemoryStream& in) { value = in.ReadDouble(); });
    return value;
}

double TORXRemoteSessionManager::GetServerUtcDateTime() {
    double value = 0;
    Request(rq::GetServerUtcDateTime, {}, [&](TORXCommsMemoryStream& in) { value = in.ReadDouble(); });
    return value;
}

bool TORXRemoteSessionManager::RequestImagePresence() {
    std::string answer;
    Request(rq::ImagePresence, {}, [&](TORXCommsMemoryStream& in) { answer = in.ReadString(); });
    // The answer comes as text and the comparison is exact, so "true" or "1" counts as no.
    return answer == "True";
}

std::int32_t TORXRemoteSessionManager::RequestImageTableNumber(const std::string& folder) {
    std::string answer;
    Request(
        rq::ImageTableNumber, [&](TORXCommsMemoryStream& out) { out.WriteString(folder); },
        [&](TORXCommsMemoryStream& in) { answer = in.ReadString(); });
    std::int32_t number = 0;
    // An answer that is not an integer is treated as a broken reply, which closes the connection,
    // and is not reported as table 0.
    if (!ParseImageTableNumber(answer, number)) RaiseBadReply();
    return number;
}

}  // namespace halvo
