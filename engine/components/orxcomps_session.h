// The session component: one engine session, local (the engine runs in this
// process) or remote (every operation goes to a database server).
//
// `TORXSession` holds the session's login, record-locking, local-engine and
// remote-connection settings, creates the session manager when it connects
// and frees it when it disconnects, keeps the list of database components
// bound to it (in binding order) and turns the session manager's hooks into
// its events.
//
// Setter rules: an equal value (by the compare the property names, exact
// otherwise) is ignored. A "closed" property refuses a changed value while
// connected with dbfw::DatabaseError "Cannot perform this operation on an
// open session". A "live" property (RemoteCompression, RemoteTrace,
// RemoteTimeout, RemotePing, RemotePingInterval) is stored at any time and,
// while a remote session is connected, passed to its session manager at
// once.
//
// Naming: session names are unique in the process ignoring case. With
// AutoSessionName the session is named "<component name>_<n + 1>" from an
// automatic number n of the engine, and hands that name on to the database
// components and datasets of its owner. An owner holds at most one
// auto-session, and an auto-session is the only session of its owner.
//
// Errors: the component's own refusals are dbfw::DatabaseError with fixed
// texts; engine errors become EORXError (orxcomps_error.h), engine aborts
// the layer's silent dbfw::Abort (connect) or nothing (disconnect, server
// date-time). A failed connect leaves no session manager and no open
// database behind.
//
// Secrets: LoginPassword, LocalEncryptionPassword, RemoteEncryptionPassword
// and RemoteSignature are never logged, traced or put in a message.
//
// Ownership: the session owns its session manager (present exactly while
// connected) and the temporary databases it made (as their owner); other
// database components are only listed. The default session belongs to the
// engine instance. One thread: the caller's; the remote hooks run on it
// while the session manager waits for a reply, except the ping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbfw_component.h"
#include "dbfw_events.h"
#include "orxcommsmgr.h"
#include "orxcomps_engine.h"
#include "orxsessionmgr.h"

namespace halvo {

class TORXDatabase;
class TORXEngineSessionManager;
class TORXSession;

enum TORXSessionType : std::int32_t { stLocal = 0, stRemote = 1 };

// lpPessimistic (0) or lpOptimistic (1), the session manager's constants.
using TORXRecordLockProtocol = std::uint8_t;

// The record passed to OnRemoteTrace: one message sent or received.
struct TORXRemoteTrace {
    double DateTime = 0;  // date-time: days since 1899-12-30
    std::int32_t ElapsedTime = 0;
    std::int32_t Compression = 0;
    std::int32_t RequestCode = 0;
    std::string RequestName;
    std::int32_t ReplyCode = 0;
    std::int32_t MessageSize = 0;
    // The trace's data text, secrets masked.
    std::string Data;
};

using TORXSessionLoginEvent =
    std::function<void(TORXSession& sender, std::string& userName, std::string& password, bool& proceed)>;
// The components' progress event (the session manager's hook of a similar
// name is its source).
using TORXComponentProgressEvent =
    std::function<void(dbfw::Component& sender, std::int32_t percentDone, bool& proceed)>;
using TORXStatusMessageEvent = std::function<void(dbfw::Component& sender, const std::string& statusMessage)>;
using TORXLogMessageEvent = std::function<void(dbfw::Component& sender, const std::string& logMessage)>;

// The platform's remote login dialog: shown with the user name and password
// (in and out), it answers whether to go on. Programs with a user interface
// register one; none is registered in the server or the tests.
using TORXRemoteLoginDialog = std::function<bool(std::string& userName, std::string& password)>;
void SetRemoteLoginDialog(TORXRemoteLoginDialog dialog);

// A component of the dataset layer that names the session it works in (the
// database component, the datasets). An auto-session hands its name on to
// those of its owner.
class TORXSessionClient {
public:
    virtual ~TORXSessionClient() = default;
    virtual const std::string& SessionName() const = 0;
    // The component's own setter, with its checks.
    virtual void SetSessionName(const std::string& name) = 0;
};

// The list of database components bound to a session, in binding order.
using TORXDatabases = std::vector<TORXDatabase*>;


class TORXSession : public dbfw::Component, public TORXSessionComponent {
public:
    // The remote events. The remote session manager's hooks of the same
    // names (orxremote.h) are their sources; these take the component.
    using TORXRemoteTimeoutEvent = std::function<void(TORXSession& sender, bool& stayConnected)>;
    using TORXRemoteReconnectEvent = std::function<void(TORXSession& sender, bool& proceed, bool& stopAsking)>;
    using TORXRemoteProgressEvent =
        std::function<void(TORXSession& sender, std::int32_t numBytes, std::int32_t percentDone)>;
    using TORXRemoteTraceEvent = std::function<void(TORXSession& sender, const TORXRemoteTrace& trace)>;

    // DatabaseError "This auto-session already exists" when the owner holds
    // an auto-session. Registers with the default engine and copies its
    // settings into the local and remote properties.
    explicit TORXSession(dbfw::Component* owner = nullptr);
    // Disconnects without raising, gives back its automatic number and
    // unregisters.
    ~TORXSession() override;

    // The process's default session ("Halvo Default Session"), or null.
    static TORXSession* DefaultSession();
    // The auto-session among the owner's components, or null: a database
    // component or dataset made in that owner binds to it.
    static TORXSession* AutoSessionOf(const dbfw::Component* owner);
    // The session component registered under the name (FindSession's
    // rules), or null.
    static TORXSession* FindSession(const std::string& name);
    // As FindSession; a miss raises DatabaseError "Session name '<name>' is
    // not valid".
    static TORXSession& SessionByName(const std::string& name);

    TORXEngine& Engine() const { return *TORXEngine::DefaultEngine(); }
    std::string EngineVersion() const;

    // --- connection ---
    bool Connected() const { return manager_ != nullptr; }
    // While loading the value is only remembered; Loaded applies it.
    void SetConnected(bool connected);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }
    // The session manager, connecting first when disconnected.
    TORXSessionManager& SessionManager();
    // The session manager while connected, else null.
    TORXSessionManager* CurrentSessionManager() const { return manager_.get(); }
    // "Cannot perform this operation on a closed session" when disconnected.
    void CheckConnected() const;
    // "Cannot perform this operation on an open session" when connected.
    void CheckDisconnected() const;

    // --- TORXSessionComponent ---
    std::string SessionName() const override { return sessionName_; }
    void Disconnect() override { SetConnected(false); }
    void ForceDisconnect() noexcept override;

    // --- databases ---
    // The bound database component named so (ignoring case), or a new
    // temporary one (owned by this session, KeepConnection from
    // KeepConnections); it is opened and its use count raised. A failure
    // frees a database made here and passes the error on.
    TORXDatabase& OpenDatabase(const std::string& databaseName);
    // Lowers the use count; at 0 with KeepConnection False a temporary
    // database is freed, any other closed.
    void CloseDatabase(TORXDatabase& database);
    const TORXDatabases& Databases() const { return databases_; }
    std::int32_t DatabaseCount() const { return static_cast<std::int32_t>(databases_.size()); }
    // The bound database component with the DatabaseName (ignoring case),
    // or null.
    TORXDatabase* FindDatabase(const std::string& databaseName) const;

    // --- questions to the engine or the server ---
    // The configuration's database names, sorted; empty on any error.
    void GetDatabaseNames(std::vector<std::string>& list);
    // The database's table and view names, sorted; empty on any error.
    void GetTableNames(const std::string& databaseName, std::vector<std::string>& list);
    // The server's date-time (days since 1899-12-30); 0 for a local session
    // and after an engine abort.
    double GetServerDateTime();
    // The server's image-table number for the folder; empty for a local
    // session.
    std::string GetImageTableNumber(const std::string& folder);

    // --- properties ---
    bool AutoSessionName() const { return autoSessionName_; }
    void SetAutoSessionName(bool value);
    bool ForceBufferFlush() const { return forceBufferFlush_; }
    void SetForceBufferFlush(bool value);
    bool KeepConnections() const { return keepConnections_; }
    void SetKeepConnections(bool value) { keepConnections_ = value; }
    bool KeepTablesOpen() const { return keepTablesOpen_; }
    void SetKeepTablesOpen(bool value);
    TORXRecordLockProtocol RecordLockProtocol() const { return recordLockProtocol_; }
    void SetRecordLockProtocol(TORXRecordLockProtocol value);
    // Negative values become 0.
    std::int32_t RecordLockRetryCount() const { return recordLockRetryCount_; }
    void SetRecordLockRetryCount(std::int32_t value);
    // Milliseconds; negative values become 0.
    std::int32_t RecordLockWaitTime() const { return recordLockWaitTime_; }
    void SetRecordLockWaitTime(std::int32_t value);
    bool RecordChangeDetection() const { return recordChangeDetection_; }
    void SetRecordChangeDetection(bool value);
    const std::string& LoginUser() const { return loginUser_; }
    void SetLoginUser(const std::string& value);
    const std::string& LoginPassword() const { return loginPassword_; }
    void SetLoginPassword(const std::string& value);
    // Milliseconds; values below 100 become 100.
    std::int32_t ProgressTimeInterval() const { return progressTimeInterval_; }
    void SetProgressTimeInterval(std::int32_t value);
    void SetSessionName(const std::string& value);
    const std::string& SessionDescription() const { return sessionDescription_; }
    void SetSessionDescription(const std::string& value);
    TORXSessionType SessionType() const { return sessionType_; }
    void SetSessionType(TORXSessionType value);

    // Local-engine settings, copied from the engine when the session is made;
    // pushed into a local session's own settings at connect when the
    // engine's UseLocalSessionEngineSettings is set.
    const TORXEngineValues& LocalSettings() const { return local_; }
    const std::string& LocalSignature() const { return local_.Signature; }
    void SetLocalSignature(const std::string& value);
    const std::string& LocalEncryptionPassword() const { return local_.EncryptionPassword; }
    void SetLocalEncryptionPassword(const std::string& value);
    bool LocalLargeFileSupport() const { return local_.LargeFileSupport; }
    void SetLocalLargeFileSupport(bool value);
    bool LocalStandardNullBehavior() const { return local_.StandardNullBehavior; }
    void SetLocalStandardNullBehavior(bool value);
    bool LocalConfigMemory() const { return local_.ConfigMemory; }
    void SetLocalConfigMemory(bool value);
    const std::string& LocalConfigPath() const { return local_.ConfigPath; }
    void SetLocalConfigPath(const std::string& value);
    const std::string& LocalConfigName() const { return local_.ConfigName; }
    void SetLocalConfigName(const std::string& value);
    const std::string& LocalConfigExtension() const { return local_.ConfigExtension; }
    void SetLocalConfigExtension(const std::string& value);
    const std::string& LocalLockExtension() const { return local_.LockExtension; }
    void SetLocalLockExtension(const std::string& value);
    const std::string& LocalLogExtension() const { return local_.LogExtension; }
    void SetLocalLogExtension(const std::string& value);
    std::int32_t LocalMaxLogFileSize() const { return local_.MaxLogFileSize; }
    void SetLocalMaxLogFileSize(std::int32_t value);
    TORXLogCategories LocalLogCategories() const { return local_.LogCategories; }
    void SetLocalLogCategories(TORXLogCategories value);
    const std::string& LocalCatalogName() const { return local_.CatalogName; }
    void SetLocalCatalogName(const std::string& value);
    const std::string& LocalCatalogExtension() const { return local_.CatalogExtension; }
    void SetLocalCatalogExtension(const std::string& value);
    const std::string& LocalBackupExtension() const { return local_.BackupExtension; }
    void SetLocalBackupExtension(const std::string& value);
    const std::string& LocalUpdateExtension() const { return local_.UpdateExtension; }
    void SetLocalUpdateExtension(const std::string& value);
    const std::string& LocalTableExtension() const { return local_.TableExtension; }
    void SetLocalTableExtension(const std::string& value);
    const std::string& LocalTableIndexExtension() const { return local_.TableIndexExtension; }
    void SetLocalTableIndexExtension(const std::string& value);
    const std::string& LocalTableBlobExtension() const { return local_.TableBlobExtension; }
    void SetLocalTableBlobExtension(const std::string& value);
    const std::string& LocalTablePublishExtension() const { return local_.TablePublishExtension; }
    void SetLocalTablePublishExtension(const std::string& value);
    const std::string& LocalTempTablesPath() const { return local_.TempTablesPath; }
    void SetLocalTempTablesPath(const std::string& value);

    // Remote-connection settings.
    // 0 to 9; values outside become the nearer bound. Live.
    std::int32_t RemoteCompression() const { return remoteCompression_; }
    void SetRemoteCompression(std::int32_t value);
    const std::string& RemoteSignature() const { return remoteSignature_; }
    void SetRemoteSignature(const std::string& value);
    bool RemoteEncryption() const { return remoteEncryption_; }
    void SetRemoteEncryption(bool value);
    const std::string& RemoteEncryptionPassword() const { return remoteEncryptionPassword_; }
    void SetRemoteEncryptionPassword(const std::string& value);
    const std::string& RemoteHost() const { return remoteHost_; }
    void SetRemoteHost(const std::string& value);
    const std::string& RemoteAddress() const { return remoteAddress_; }
    void SetRemoteAddress(const std::string& value);
    std::int32_t RemotePort() const { return remotePort_; }
    void SetRemotePort(std::int32_t value);
    const std::string& RemoteService() const { return remoteService_; }
    void SetRemoteService(const std::string& value);
    // Live.
    bool RemoteTrace() const { return remoteTrace_; }
    void SetRemoteTrace(bool value);
    // Seconds; values below 60 become 60. Live.
    std::int32_t RemoteTimeout() const { return remoteTimeout_; }
    void SetRemoteTimeout(std::int32_t value);
    // Live.
    bool RemotePing() const { return remotePing_; }
    void SetRemotePing(bool value);
    // Seconds; values below 30 become 30. Live.
    std::int32_t RemotePingInterval() const { return remotePingInterval_; }
    void SetRemotePingInterval(std::int32_t value);
    // The largest reply the remote session manager accepts, in bytes; its
    // default is the manager's.
    std::int32_t RemoteMaxMessageSize() const { return remoteMaxMessageSize_; }
    void SetRemoteMaxMessageSize(std::int32_t value);

    // --- events ---
    TORXSessionLoginEvent OnLogin;
    TORXRemoteTimeoutEvent OnRemoteTimeout;
    TORXRemoteProgressEvent OnRemoteSendProgress;
    TORXRemoteProgressEvent OnRemoteReceiveProgress;
    TORXRemoteReconnectEvent OnRemoteReconnect;
    TORXRemoteTraceEvent OnRemoteTrace;
    dbfw::NotifyEvent BeforeConnect;
    dbfw::NotifyEvent AfterConnect;
    dbfw::NotifyEvent BeforeDisconnect;
    dbfw::NotifyEvent AfterDisconnect;
    TORXComponentProgressEvent OnProgress;
    TORXStatusMessageEvent OnStatusMessage;
    TORXLogMessageEvent OnLogMessage;

    void SetName(const std::string& name) override;
    void Notification(dbfw::Component& component, dbfw::Operation operation) override;

    // --- database binding (called by TORXDatabase) ---
    void AddDatabase(TORXDatabase& database);
    void RemoveDatabase(TORXDatabase& database);

protected:
    virtual void DoBeforeConnect() { dbfw::CallEvent(BeforeConnect, *this); }
    virtual void DoAfterConnect() { dbfw::CallEvent(AfterConnect, *this); }
    virtual void DoBeforeDisconnect() { dbfw::CallEvent(BeforeDisconnect, *this); }
    virtual void DoAfterDisconnect() { dbfw::CallEvent(AfterDisconnect, *this); }
    // The handler's answer; False without one.
    virtual bool DoRemoteTimeout();
    // Whether a handler ran; its answers in the arguments.
    virtual bool DoRemoteReconnect(bool& proceed, bool& stopAsking);
    virtual void DoRemoteSendProgress(std::int32_t numBytes, std::int32_t percentDone);
    virtual void DoRemoteReceiveProgress(std::int32_t numBytes, std::int32_t percentDone);
    // Raises OnRemoteTrace with a record filled for this one message (the
    // ping thread traces too); the record is filled only when a handler is
    // assigned.
    virtual void DoRemoteTrace(const TORXRemoteTrace& trace);
    virtual bool DoProgress(std::int32_t percentDone);
    virtual void DoStatusMessage(const std::string& statusMessage);
    virtual void DoLogMessage(const std::string& logMessage);
    void Loaded() override;

private:
    void Connect();
    void DisconnectSession();
    // Makes the manager, hands it the component's settings and events,
    // connects it and logs in.
    void CreateAndConnectManager();
    std::unique_ptr<TORXSessionManager> CreateLocalManager();
    std::unique_ptr<TORXSessionManager> CreateRemoteManager();
    void ConfigureRemoteManager(TORXSessionManager& manager);
    // Passes the live settings to a connected remote session manager.
    void PassLiveSettings();
    // After a failed connect: the databases closed, logout and disconnect
    // errors swallowed, the manager freed.
    void DropManager() noexcept;
    bool LoginAnswer(std::string& userName, std::string& password, bool& proceed);
    void ApplyAutoName();
    void HandOnName();
    bool RemoteConnected() const { return manager_ != nullptr && sessionType_ == stRemote; }
    double RequestServerDateTime();
    std::string RequestImageTableNumber(const std::string& folder);
    // Runs the query on the database and adds the second value of every
    // row to the list; every object it made is freed on every path.
    static void CollectNames(TORXDatabaseManager& database, const std::string& sql,
                             std::vector<std::string>& names);

    template <class T>
    void SetClosed(T& field, const T& value);
    void SetClosedText(std::string& field, const std::string& value,
                       bool (*same)(std::string_view, std::string_view));

    std::unique_ptr<TORXSessionManager> manager_;
    TORXDatabases databases_;
    std::optional<bool> loadedConnected_;
    std::int32_t sessionNumber_ = -1;
    bool settingAutoName_ = false;

    bool autoSessionName_ = false;
    bool forceBufferFlush_ = false;
    bool keepConnections_ = true;
    bool keepTablesOpen_ = false;
    TORXRecordLockProtocol recordLockProtocol_ = lpPessimistic;
    std::int32_t recordLockRetryCount_ = 15;
    std::int32_t recordLockWaitTime_ = 100;
    bool recordChangeDetection_ = false;
    std::string loginUser_;
    std::string loginPassword_;
    std::int32_t progressTimeInterval_ = 1000;
    std::string sessionName_;
    std::string sessionDescription_;
    TORXSessionType sessionType_ = stLocal;
    TORXEngineValues local_;
    std::int32_t remoteCompression_ = 0;
    std::string remoteSignature_;
    bool remoteEncryption_ = false;
    std::string remoteEncryptionPassword_;
    std::string remoteHost_;
    std::string remoteAddress_ = "127.0.0.1";
    std::int32_t remotePort_ = 12010;
    std::string remoteService_;
    bool remoteTrace_ = false;
    std::int32_t remoteTimeout_ = 180;
    bool remotePing_ = true;
    std::int32_t remotePingInterval_ = 60;
    std::int32_t remoteMaxMessageSize_ = DefaultMaxMessageSize;
};

}  // namespace halvo
