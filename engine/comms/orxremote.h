// The remote session: a session manager that runs every engine operation
// as a request to a database server over one TCP connection.
//
//   TORXRemoteSessionManager          the session: settings, connect and
//                                     reconnect handshakes, login, logout,
//                                     the request cycle, the ping, the
//                                     trace, the hooks
//   TORXRemoteSessionEngineManagerSettings  the session's copy of the
//                                     engine settings (signature and
//                                     encryption password of the link)
//   TORXRemoteSessionTrace            one record per sent or received
//                                     message, reported to the trace hook
//   TORXRemoteCommsManager            the comms manager of the connection
//   TORXRemoteExprEvaluator           evaluates computed columns of remote
//                                     rows (`TORXRemoteColumnReferenceValue`)
//
// The request cycle, as the other client classes run it (or through
// `Request`, which does all of it):
//
//   TORXRemoteRequestScope scope(session);      // lock, EnsureConnected
//   session.BeginRequest(rq::OpenTable);
//   session.RequestStream().WriteInt32(handle); // the payload
//   session.SendAndReceive(tableName);          // data text for the trace
//   session.CheckReply();                       // raises an error reply
//   TORXCommsMemoryStream& in = session.ReplyStream();
//   ... read the reply; counts through ReadReplyCount ...
//                                               // unlock at scope end
//
// Lost connections. A transport failure closes the connection. Before a
// request is sent on an idle connection the session looks whether the server
// closed it meanwhile and reconnects first. A request whose send failed is
// sent again once after a reconnect; a request that was sent whole and whose
// reply was lost is sent again only when the catalogue marks it repeatable
// (orxrequestcat.h), any other raises 1101 "... ('The request may have been
// carried out')". The reconnect re-attaches the same server session (request
// 5); the server checks that the client is the session's owner.
//
// Replies are outside input: the receiver's message limit
// (`RemoteMaxMessageSize`) bounds every frame, and every count in a reply
// that drives a loop or an allocation goes through `ReadReplyCount`, which
// checks it against the bytes left; a bad count gives 1101 with the framing
// text and closes the connection. Fields missing at the end of a short reply
// read as 0, False or empty.
//
// Secrets. The signature and the encryption password live only as digests in
// the link settings and are never traced or logged; the trace text of SQL
// carrying PASSWORD or ENCRYPTION PASSWORD literals is masked.
//
// Threads. The caller's thread and the ping timer's thread use a session;
// the session lock (its word in the engine's session table) serialises them.
// A request takes it with the lock tries 10 ms apart (506 when they run
// out); the ping tries once and skips when it is taken. The comms manager,
// the socket and the trace record are used only under the lock.
//
// Ownership: the session owns its link settings and trace record, and,
// from Connect to Disconnect, its socket, compression manager, comms
// manager, expression parser, validater, builder, evaluator and ping timer.
// OpenDatabase and CloseDatabase belong to the remote database unit
// (orxremote_db); until it is linked in, the class is abstract.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "orxcommon_compress.h"
#include "orxcommon_thread.h"
#include "orxcommsmgr.h"
#include "orxenginemgr.h"
#include "orxeval.h"
#include "orxmixed.h"
#include "orxrequestcat.h"
#include "orxsocket.h"
#include "orxvalue.h"

namespace halvo {

class TORXExprBuilder;
class TORXExprParser;
class TORXExprValidater;
class TORXRemoteExprEvaluator;
class TORXRemoteSessionManager;
class TORXCachedUpdatesManager;
class TORXValues;

// Setting defaults.
constexpr const char* DefaultRemoteAddress = "127.0.0.1";
constexpr std::int32_t DefaultRemotePort = 12010;
constexpr std::int32_t DefaultRemoteTimeout = 180;       // seconds
constexpr std::int32_t DefaultRemotePingInterval = 60;   // seconds
// The wait between two tries of the session lock.
constexpr std::uint32_t RemoteLockWaitMs = 10;
// (timeout + timeout div 10) div 10: 180 s gives 19 tries, below 10 s none.
constexpr std::int32_t RemoteLockTries(std::int32_t timeoutSeconds) {
    return (timeoutSeconds + timeoutSeconds / 10) / 10;
}

// The session's copy of the engine settings; changes are refused (408)
// while the session is connected.
class TORXRemoteSessionEngineManagerSettings : public TORXEngineManagerSettings {
public:
    TORXRemoteSessionEngineManagerSettings(TORXEngineManager& engine, TORXRemoteSessionManager& session);
    TORXRemoteSessionManager& Session() const { return session_; }
    void CheckNotStarted(const std::string& operation) override;

private:
    TORXRemoteSessionManager& session_;
};

// One message as the trace hook sees it; the record is reused.
class TORXRemoteSessionTrace {
public:
    virtual ~TORXRemoteSessionTrace() = default;

    std::int64_t Timestamp = 0;    // local engine timestamp, ms
    std::int32_t ElapsedTime = 0;  // ms the send or the receipt took
    std::int32_t Compression = 0;  // the header's compression code
    std::int32_t RequestCode = 0;  // sent: the code; received: the last sent code
    std::int32_t ReplyCode = -1;   // sent: -1; received: 0, an error or a callback code
    std::int32_t MessageSize = 0;  // bytes, header included (received: after inflating)
    std::string Data;              // SQL text (250, 260, 360, masked) or table name (123)

    // GetRequestName of the request code.
    std::string RequestName() const;

    virtual void Assign(const TORXRemoteSessionTrace& other);
    // Every field but the data text.
    virtual bool IsEqual(const TORXRemoteSessionTrace& other) const;
    // Int64 timestamp, Int32 elapsed, compression, request code, reply code,
    // message size, String data.
    virtual void SaveToStream(TORXMemoryStream& stream) const;
    virtual void LoadFromStream(TORXMemoryStream& stream);
};

// The trace text of a request's data: the literal after PASSWORD or
// ENCRYPTION PASSWORD in SQL of requests 250, 260 and 360 becomes "*****".
std::string MaskTraceData(std::int32_t requestCode, const std::string& data);

// The comms manager of a remote session's connection.
class TORXRemoteCommsManager : public TORXCommsManager {
public:
    TORXRemoteCommsManager(TORXRemoteSessionManager& session, TORXEnvironment* environment,
                           TORXCompressionManager* compression, const TORXEngineManagerSettings* settings);
    TORXRemoteSessionManager& Session() const { return session_; }

    // Gives up; outside the handshake the session's time-out hook may keep
    // waiting.
    void DoReceiveTimeout(bool& keepWaiting) override;
    void DoSendProgress(std::int64_t bytes, std::int32_t percent) override;
    void DoReceiveProgress(std::int64_t bytes, std::int32_t percent) override;
    // During the handshake RaiseConnectError, otherwise RaiseConnectionLost
    // (not an abort), both with the transport's message.
    void RaiseCommsError(const std::string& message) override;

private:
    TORXRemoteSessionManager& session_;
};

// A column reference of a computed column: the value at the token's column
// index (its Ordinal) in the evaluator's current row, NULL of the token's
// type while no row is set.
class TORXRemoteColumnReferenceValue : public TORXReferenceValue {
public:
    TORXRemoteColumnReferenceValue(const TORXRemoteExprEvaluator& evaluator, const TORXExprToken& token);
    TORXValue& GetReferencedValue() const override;

private:
    const TORXRemoteExprEvaluator& evaluator_;
    std::int32_t column_;
    std::unique_ptr<TORXValue> null_;  // what a missing row or column reads
};

class TORXRemoteExprEvaluator : public TORXExprEvaluator {
public:
    explicit TORXRemoteExprEvaluator(bool standardNullBehavior) : TORXExprEvaluator(standardNullBehavior) {}
    // A column reference without a value gets a remote column reference;
    // every other token as in the base.
    void PrepareTokenValue(TORXExprToken* node) override;

    // The row evaluation reads; not owned, null for none.
    const TORXValues* CurrentRow() const { return currentRow_; }
    void SetCurrentRow(const TORXValues* row) { currentRow_ = row; }

private:
    const TORXValues* currentRow_ = nullptr;
};

// ---- reply decoding: replies are outside input -----------------------------------------------
// The connect reply: server version, build, product code and session ID.
struct TORXConnectReply {
    std::int64_t ServerVersion = 0;
    std::int32_t ServerBuild = 0;
    std::string ProductCode;
    std::int32_t SessionID = 0;
};
TORXConnectReply ReadConnectReply(TORXMemoryStream& in);
// The engine error an error reply carries: its message, then line and
// column from a server of 1.09 or later. A 501 on an encrypted link is the
// fixed login failure, its body unread.
EORXException ReadErrorReply(std::int32_t code, TORXMemoryStream& in, std::int64_t serverVersion,
                             bool encryptedLink);
// An Int32 count of elements at least minElementSize bytes long each: the
// count, or -1 when it is negative or more than the bytes left can hold.
std::int32_t ReadCheckedCount(TORXMemoryStream& in, std::int32_t minElementSize);
// The number of a 451 answer; false for a text that is not a 32-bit integer.
bool ParseImageTableNumber(const std::string& text, std::int32_t& number);

// Hooks of the remote session (each gets the session first).
using TORXRemoteTimeoutEvent = std::function<void(TORXRemoteSessionManager& session, bool& stayConnected)>;
using TORXRemoteProgressEvent =
    std::function<void(TORXRemoteSessionManager& session, std::int64_t bytes, std::int32_t percentDone)>;
using TORXRemoteReconnectEvent =
    std::function<void(TORXRemoteSessionManager& session, bool& proceed, bool& stopAsking)>;
using TORXRemoteTraceEvent =
    std::function<void(TORXRemoteSessionManager& session, const TORXRemoteSessionTrace& trace)>;

struct TORXRemoteSessionEvents {
    TORXRemoteTimeoutEvent OnRemoteTimeout;
    TORXRemoteProgressEvent OnRemoteSendProgress;
    TORXRemoteProgressEvent OnRemoteReceiveProgress;
    TORXRemoteReconnectEvent OnRemoteReconnect;
    TORXRemoteTraceEvent OnRemoteTrace;
};

// Answers one server callback (codes 9000 to 9005) that arrived while a
// reply was awaited: the session's current stream is the opened callback
// message; the handler composes and sends the answer (9998 or 9999). The
// session lock is held; a handler that runs the owner's hooks releases it
// around them.
using TORXRemoteCallbackHandler = std::function<void(TORXRemoteSessionManager& session, std::int32_t code)>;

class TORXRemoteSessionManager : public TORXEngineSessionManager {
public:
    // Registered in the engine's session table (not locked); the link
    // settings start as a copy of the engine's.
    explicit TORXRemoteSessionManager(TORXEngineManager& engine);
    // Disconnects first.
    ~TORXRemoteSessionManager() override;

    // ---- settings ------------------------------------------------------------------------------
    const std::string& RemoteHost() const { return remoteHost_; }
    void SetRemoteHost(const std::string& value) { remoteHost_ = value; }
    const std::string& RemoteAddress() const { return remoteAddress_; }
    void SetRemoteAddress(const std::string& value) { remoteAddress_ = value; }
    std::int32_t RemotePort() const { return remotePort_; }
    void SetRemotePort(std::int32_t value) { remotePort_ = value; }
    const std::string& RemoteService() const { return remoteService_; }
    void SetRemoteService(const std::string& value) { remoteService_ = value; }
    // Ignored while connected.
    bool RemoteEncryption() const { return remoteEncryption_; }
    void SetRemoteEncryption(bool value);
    // Passed to the comms manager at once while connected.
    std::int32_t RemoteCompression() const { return remoteCompression_; }
    void SetRemoteCompression(std::int32_t value);
    std::int32_t RemoteTimeout() const { return remoteTimeout_; }
    void SetRemoteTimeout(std::int32_t seconds);
    // Start or stop the ping timer while logged in.
    bool RemotePing() const { return remotePing_; }
    void SetRemotePing(bool value);
    std::int32_t RemotePingInterval() const { return remotePingInterval_; }
    void SetRemotePingInterval(std::int32_t seconds);
    bool RemoteTrace() const { return remoteTrace_; }
    void SetRemoteTrace(bool value) { remoteTrace_ = value; }
    // The largest reply frame taken (inflated bodies included).
    std::int32_t RemoteMaxMessageSize() const { return remoteMaxMessageSize_; }
    void SetRemoteMaxMessageSize(std::int32_t bytes);
    // The version this client announces in its handshakes (2.05 unless a
    // test plays an older client).
    std::int64_t AnnouncedVersion() const { return announcedVersion_; }
    void SetAnnouncedVersion(std::int64_t version) { announcedVersion_ = version; }

    TORXRemoteSessionEngineManagerSettings& LinkSettings() { return *linkSettings_; }
    TORXEngineManagerSettings& SessionSettings() override { return *linkSettings_; }

    // ---- hooks ---------------------------------------------------------------------------------
    TORXRemoteSessionEvents& RemoteEvents() { return remoteEvents_; }
    void SetCallbackHandler(TORXRemoteCallbackHandler handler) { callbackHandler_ = std::move(handler); }

    // ---- state ---------------------------------------------------------------------------------
    bool ResourcesCreated() const { return comms_ != nullptr; }
    // The socket is open.
    bool IsConnected() const { return connected_.load(); }
    bool IsLoggedIn() const { return loggedIn_.load(); }
    bool StopAsking() const { return stopAsking_; }
    bool Pinging() const { return pinging_; }
    std::uint32_t ClientThreadID() const { return clientThreadId_; }
    std::int32_t LockTries() const { return lockTries_; }
    // The session's ID on the server, from the connect reply.
    std::int32_t ServerSessionID() const { return serverSessionId_; }
    std::int64_t ServerVersion() const { return serverVersion_; }
    std::int32_t ServerBuild() const { return serverBuild_; }
    const std::string& ServerProductCode() const { return serverProductCode_; }
    // RemoteHost when set, else RemoteAddress.
    std::string ServerName() const;
    // Whether the server takes or sends the gated field.
    bool ServerReaches(TORXVersionGate gate) const { return VersionReaches(serverVersion_, gate); }

    // ---- owned objects (while resources exist) --------------------------------------------------
    TORXRemoteCommsManager& Comms() { return *comms_; }
    TORXRemoteSessionTrace& Trace() { return *trace_; }
    TORXExprParser& Parser() { return *parser_; }
    TORXExprValidater& Validater() { return *validater_; }
    TORXExprBuilder& Builder() { return *builder_; }
    TORXRemoteExprEvaluator& Evaluator() { return *evaluator_; }

    // ---- the session base ----------------------------------------------------------------------
    // Base connect, CreateResources, DoConnect; on failure everything is
    // undone and the error goes on.
    void Connect(const std::string& processIdentification, const std::string& sessionName,
                 const std::string& sessionDescription) override;
    // Base disconnect, DoDisconnect (failures swallowed), FreeResources.
    void Disconnect() override;
    // Request 3; starts the ping timer.
    void Login(const std::string& userName, const std::string& password) override;
    // Request 4 without a reply, then the connection closes; raises nothing.
    void Logout() override;
    std::string GetCurrentUserName() override;
    std::int32_t GetTickCount() override;
    std::int32_t GetElapsedTicks(std::int32_t from, std::int32_t to) override;
    std::string GetCollationName(std::int32_t collation) override;
    // ---- stores (orxremote_store.cpp) -------------------------------------------------------------
    // Request 38: a remote store with the server's handle, opened with the
    // mode, in the session's store table; the one-argument form opens it
    // Shared.
    TORXStoreManager* OpenStore(const std::string& storeName) override;
    TORXStoreManager* OpenStore(const std::string& storeName, std::int32_t openMode);
    // The store's Close without force, then request 39 with every failure
    // swallowed; the store is freed and the variable cleared also when the
    // request failed.
    void CloseStore(TORXStoreManager*& store) override;
    // Closes every store still open (Disconnect does).
    void CloseStores();
    // ---- databases (orxremote_db.cpp) ----------------------------------------------------------
    // Request 33: a remote database with the server's handle, opened with
    // the mode, in the session's database table.
    TORXDatabaseManager* OpenDatabase(const std::string& databaseName, std::int32_t openMode) override;
    // Frees the database's objects (each sending its free request), then
    // request 34 with every failure swallowed; the database is freed and
    // the variable cleared also when the request failed.
    void CloseDatabase(TORXDatabaseManager*& database) override;
    // Closes every database still open (Disconnect does, while the
    // connection still stands).
    void CloseDatabases();

    // ---- hooks the comms manager and the request cycle call -------------------------------------
    virtual void DoRemoteTimeout(bool& stayConnected);
    virtual void DoRemoteSendProgress(std::int64_t bytes, std::int32_t percentDone);
    virtual void DoRemoteReceiveProgress(std::int64_t bytes, std::int32_t percentDone);
    virtual void DoRemoteTrace();
    // Calls the reconnect hook; whether one ran.
    virtual bool DoRemoteReconnect(bool& proceed, bool& stopAsking);
    // 1100 "A connection to the server at '<server>' cannot be established
    // ('<detail>')".
    [[noreturn]] virtual void RaiseConnectError(const std::string& detail);
    // "The connection to the server at '<server>' has been lost ('<detail>')":
    // with abort an EORXAbortException and the connection left as it is,
    // else the connection closed and 1101.
    [[noreturn]] virtual void RaiseConnectionLost(const std::string& detail, bool abort);
    // ConnectToServer (request 2).
    virtual void DoConnect();
    // CloseConnection.
    virtual void DoDisconnect();

    // ---- the request cycle ---------------------------------------------------------------------
    // The session lock with the lock tries (506 when they run out).
    void LockSession();
    void UnlockSession() { Unlock(); }
    // Reconnects when the connection is closed.
    void EnsureConnected();
    // Begins the request message; its payload goes into RequestStream().
    void BeginRequest(std::int32_t code);
    TORXCommsMemoryStream& RequestStream() { return comms_->CurrentStream(); }
    // Finishes and sends the current message, then traces it with the data
    // text; no reply is read.
    void SendMessage(const std::string& dataText = {});
    // Receives until a reply arrives, answering callbacks; false when the
    // wait ended without one.
    bool ReceiveReply();
    // Sends the begun request and receives its reply, reconnecting and
    // resending once as the unit's note says.
    void SendAndReceive(const std::string& dataText = {});
    // Raises the error a non-zero reply carries.
    void CheckReply();
    std::int32_t ReplyCode() { return comms_->ReceiveStream().RequestCode(); }
    // The opened reply, positioned after the header.
    TORXCommsMemoryStream& ReplyStream() { return comms_->CurrentStream(); }
    // Reads an Int32 count of elements each at least minElementSize bytes
    // long and checks it against the bytes left; a negative or impossible
    // count closes the connection with 1101.
    std::int32_t ReadReplyCount(std::int32_t minElementSize);
    // 1101 with the framing text of a malformed reply; closes the connection.
    [[noreturn]] void RaiseBadReply();

    // The whole cycle under the lock: begin, write, SendAndReceive,
    // CheckReply, read.
    void Request(std::int32_t code, const std::function<void(TORXCommsMemoryStream&)>& write,
                 const std::function<void(TORXCommsMemoryStream&)>& read = {}, const std::string& dataText = {});
    // The same for requests whose failure is of no interest (frees and
    // closes): every failure of the lock, the reconnect and the request is
    // swallowed.
    void RequestIgnoringFailure(std::int32_t code, const std::function<void(TORXCommsMemoryStream&)>& write);

    // ---- session requests ------------------------------------------------------------------------
    // 300, 301: the server's name and description.
    std::string GetServerName();
    std::string GetServerDescription();
    // 303, 304: the server's date-time as days since 30 December 1899,
    // local or UTC.
    double GetServerDateTime();
    double GetServerUtcDateTime();
    // 450: whether the server answers the presence request ("True").
    bool RequestImagePresence();
    // 451: the number of the first image table of the folder with room, or
    // the negative number naming the first missing one.
    std::int32_t RequestImageTableNumber(const std::string& folder);

    // The reconnect (request 5), as SendAndReceive uses it.
    void Reconnect();

    // ---- answering callbacks (orxremote_callbacks.cpp) -----------------------------------------
    // Called by ReceiveReply with the opened callback as the current stream:
    // each reads the payload, runs the session's hook with the session lock
    // released, takes the lock back and sends the answer. A hook that raised
    // is answered as declined (not handled, or stop); its exception reaches
    // the caller once the request's reply has arrived (CheckReply).
    void AnswerCallback(std::int32_t code);
    void AnswerLoginCallback();
    void AnswerProgressCallback();
    void AnswerStatusCallback();
    void AnswerLogCallback();
    void AnswerScriptPausedCallback();
    void AnswerScriptFinishedCallback();
    // Raises the failure of a hook run during the last exchange, once.
    void RaiseHookFailure();

public:
    // The client-side cached updates of this session's cursors: made on
    // first use, stopped (every cache freed, its cursor told) when the
    // session disconnects.
    TORXCachedUpdatesManager& CachedUpdatesManager();

protected:
    virtual void CreateResources();
    virtual void FreeResources();
    void ConnectToServer();
    void ReconnectToServer();
    void CloseConnection();
    void StartPingTimer();
    void StopPingTimer();
    void Ping();
    void TraceSent(const std::string& dataText);
    void TraceReceived();
    // The connect request's fields 1-16 and the reconnect request's fields.
    void WriteConnectRequest(TORXCommsMemoryStream& out);
    void WriteReconnectRequest(TORXCommsMemoryStream& out);

private:
    friend class TORXRemoteCommsManager;
    std::unique_ptr<TORXCachedUpdatesManager> cachedUpdates_;

    // The handshake exchange shared by connect and reconnect.
    void Handshake(std::int32_t code, const std::function<void(TORXCommsMemoryStream&)>& write,
                   const std::function<void(TORXCommsMemoryStream&)>& read);
    // Whether the idle connection is still open (the peer did not close it).
    bool ConnectionAlive();
    // 1100 for a session that is not connected (no resources to send with).
    void CheckResources();

    std::unique_ptr<TORXRemoteSessionEngineManagerSettings> linkSettings_;
    std::string remoteHost_;
    std::string remoteAddress_ = DefaultRemoteAddress;
    std::int32_t remotePort_ = DefaultRemotePort;
    std::string remoteService_;
    bool remoteEncryption_ = false;
    std::int32_t remoteCompression_ = 0;
    std::int32_t remoteTimeout_ = DefaultRemoteTimeout;
    bool remotePing_ = true;
    std::int32_t remotePingInterval_ = DefaultRemotePingInterval;
    bool remoteTrace_ = false;
    std::int32_t remoteMaxMessageSize_ = DefaultMaxMessageSize;
    std::int64_t announcedVersion_ = ProtocolVersion;

    TORXRemoteSessionEvents remoteEvents_;
    TORXRemoteCallbackHandler callbackHandler_;

    std::atomic<bool> connected_{false};
    std::atomic<bool> loggedIn_{false};
    bool stopAsking_ = false;
    bool pinging_ = false;
    std::uint32_t clientThreadId_ = 0;
    std::int32_t lockTries_ = 0;
    std::int32_t serverSessionId_ = 0;
    std::int64_t serverVersion_ = 0;
    std::int32_t serverBuild_ = 0;
    std::string serverProductCode_;
    std::string currentUserName_;

    std::unique_ptr<TORXRemoteSessionTrace> trace_;
    std::unique_ptr<TORXClientSocket> socket_;
    std::unique_ptr<TORXCompressionManager> compression_;
    std::unique_ptr<TORXRemoteCommsManager> comms_;
    // The request that lost its connection, kept across the reconnect.
    std::unique_ptr<TORXCommsMemoryStream> resend_;
    // The begun request was framed (compressed, encrypted) already.
    bool finished_ = false;
    // The request of the exchange under way as it was framed and sent.
    std::unique_ptr<TORXCommsMemoryStream> request_;
    std::unique_ptr<TORXExprParser> parser_;
    std::unique_ptr<TORXExprValidater> validater_;
    std::unique_ptr<TORXExprBuilder> builder_;
    std::unique_ptr<TORXRemoteExprEvaluator> evaluator_;
    std::unique_ptr<TORXThreadTimer> pingTimer_;
    // The exception of a callback hook during the current exchange.
    std::exception_ptr hookFailure_;
};

// Takes the session lock and makes sure the connection is open; releases
// the lock when it ends, also when the request raised.
class TORXRemoteRequestScope {
public:
    explicit TORXRemoteRequestScope(TORXRemoteSessionManager& session);
    ~TORXRemoteRequestScope();
    TORXRemoteRequestScope(const TORXRemoteRequestScope&) = delete;
    TORXRemoteRequestScope& operator=(const TORXRemoteRequestScope&) = delete;

private:
    TORXRemoteSessionManager& session_;
};

}  // namespace halvo
