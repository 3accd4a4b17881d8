// The engine of the process as the components see it.
//
// `TORXEngineInstance` is the one engine of the process: it owns the engine
// manager (a plain one for etClient, the server engine for etServer), holds
// every engine setting until the engine starts, keeps the list of session
// components and the bit set of automatic session numbers, and raises the
// engine events. `TORXEngine` is the component programs use: every
// `TORXEngine` is a thin view on the same instance, so a property set
// through any of them holds for the whole process. The first `TORXEngine`
// made creates the instance; the last one freed frees it.
//
// Settings are fixed while the engine runs: a setter given a value that
// differs from the stored one (by the compare its property names) raises
// dbfw::DatabaseError "Cannot perform this operation when the engine has
// been started" and changes nothing; an equal value is ignored. They reach
// the engine manager only at the next start, in a fixed order
// (EngineSettingsPushOrder).
//
// Threads: properties, start and stop run on the caller's thread. The
// session list and the number bit set are guarded by the instance's
// critical section. Event handlers are read under that section and called
// outside it; server-session events arrive on server threads. Freeing a
// `TORXEngine` clears the events it set and waits until their calls running
// on other threads have returned, so no handler of it runs afterwards.
//
// Ownership: the instance owns the engine manager and the default session;
// other session components belong to their owners and are only listed
// here. The process's default engine and default session are made by the
// ComponentsRuntime in main (orxcomps_runtime.h).
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dbfw_component.h"
#include "dbfw_events.h"
#include "dbfw_strings.h"
#include "orxcomps_server.h"
#include "orxcomps_settings.h"

namespace halvo {

class TORXEngine;
class TORXEngineManager;

enum TORXServerSessionEventType : std::int32_t {
    seOpen = 0,
    seConnect = 1,
    seLogin = 2,
    seLogout = 3,
    seDisconnect = 4,
    seClose = 5,
};

// The record passed with a server-session event, built for that one call.
struct TORXServerSession {
    std::int32_t SessionID = 0;
    std::string SessionName;
    std::string SessionDescription;
    double CreatedOn = 0;        // date-time: days since 1899-12-30
    double LastConnectedOn = 0;  // date-time
    bool Connected = false;
    bool Encrypted = false;
    std::string RemoteAddress;
    std::string UserName;
    std::string ProcessID;  // computer name, ":" and process ID
};

// The handler may replace the session's user object.
using TORXServerSessionEvent = std::function<void(TORXEngine& sender, TORXServerSessionEventType eventType,
                                                  const TORXServerSession& session, void*& userObject)>;

// What the engine needs of a session component: its name, and its
// disconnect. The session component registers itself when it is made and
// unregisters when it goes.
class TORXSessionComponent {
public:
    virtual ~TORXSessionComponent() = default;
    virtual std::string SessionName() const = 0;
    // Connected = False.
    virtual void Disconnect() = 0;
    // After a Disconnect that raised: drops the session manager without
    // calling it again. Never raises.
    virtual void ForceDisconnect() noexcept = 0;
};

class TORXEngineInstance {
public:
    TORXEngineInstance();
    // Stops the engine (errors swallowed), disconnects every listed session
    // last first, frees the default session and forgets the others.
    ~TORXEngineInstance();
    TORXEngineInstance(const TORXEngineInstance&) = delete;
    TORXEngineInstance& operator=(const TORXEngineInstance&) = delete;

    // The instance of the process, null while no TORXEngine lives.
    static TORXEngineInstance* Current();

    TORXEngineManager& EngineManager() { return *manager_; }
    // The server engine of an etServer engine, else null.
    TORXServerEngine* ServerEngine() { return server_.get(); }
    const TORXEngineValues& Values() const { return values_; }
    TORXEngineValues& MutableValues() { return values_; }

    bool Active() const;
    // Starts or stops; an unchanged value does nothing.
    void SetActive(bool active);
    // Frees the engine manager and makes one of the new type.
    void SetEngineType(TORXEngineType type);
    // DatabaseError "Cannot perform this operation when the engine has been
    // started" while the engine runs.
    void CheckNotStarted() const;

    // --- session list, under the critical section ---
    void RegisterSession(TORXSessionComponent& session);
    void UnregisterSession(TORXSessionComponent& session);
    std::vector<TORXSessionComponent*> Sessions() const;
    // Empty name: the default session; otherwise the first listed session
    // whose name equals it ignoring case. Null when none.
    TORXSessionComponent* FindSession(const std::string& name) const;
    std::int32_t AllocateSessionNumber();
    void ReleaseSessionNumber(std::int32_t number);
    // The default session belongs to the instance; it registers itself.
    void AdoptDefaultSession(std::unique_ptr<TORXSessionComponent> session);
    TORXSessionComponent* DefaultSession() const { return defaultSession_.get(); }
    void FreeDefaultSession() noexcept;

    // --- events ---
    enum EventKind { evBeforeStart, evAfterStart, evBeforeStop, evAfterStop, EventKindCount };
    void SetNotifyEvent(EventKind kind, dbfw::NotifyEvent handler, TORXEngine& sender);
    dbfw::NotifyEvent GetNotifyEvent(EventKind kind) const;
    void SetServerSessionEvent(TORXServerSessionEvent handler, TORXEngine& sender);
    TORXServerSessionEvent GetServerSessionEvent() const;
    // Clears every event the engine set and waits for their calls running
    // on other threads.
    void ReleaseEvents(const TORXEngine& sender);

private:
    using Lock = std::unique_lock<std::recursive_mutex>;
    struct RunningCall;

    void CreateManager(TORXEngineType type);
    void Start();
    void Stop();
    void PushSettings();
    void RaiseNotifyEvent(EventKind kind);
    void DoServerSessionEvent(std::int32_t kind, TORXServerSessionSource& source);

    TORXEngineValues values_;
    // The critical section of the session list, the number set and the
    // event slots.
    mutable std::recursive_mutex section_;
    std::condition_variable_any callsDone_;
    std::vector<TORXSessionComponent*> sessions_;
    std::vector<bool> usedNumbers_;
    std::unique_ptr<TORXSessionComponent> defaultSession_;
    struct NotifySlot {
        dbfw::NotifyEvent handler;
        TORXEngine* sender = nullptr;
    };
    std::array<NotifySlot, EventKindCount> notifyEvents_;
    TORXServerSessionEvent serverEvent_;
    TORXEngine* serverEventSender_ = nullptr;
    struct CallEntry {
        const TORXEngine* sender;
        std::thread::id thread;
    };
    std::vector<CallEntry> runningCalls_;

    // Declared last: goes first, so no server thread outlives the slots.
    std::unique_ptr<TORXServerEngine> server_;
    std::unique_ptr<TORXEngineManager> clientManager_;
    TORXEngineManager* manager_ = nullptr;
};

class TORXEngine : public dbfw::Component {
public:
    explicit TORXEngine(dbfw::Component* owner = nullptr);
    ~TORXEngine() override;

    // The process's default engine (made by the ComponentsRuntime), or null.
    static TORXEngine* DefaultEngine();
    // The number of living TORXEngine objects.
    static std::int32_t LivingCount();

    TORXEngineInstance& Instance() const { return *instance_; }
    TORXEngineManager& EngineManager() const { return instance_->EngineManager(); }

    // While loading, Active is only remembered; Loaded applies it.
    bool Active() const { return instance_->Active(); }
    void SetActive(bool active);
    std::string EngineVersion() const;

    // The running server's up-time in seconds, its number of sessions, and
    // a session's disconnect or removal by ID (false when no session has
    // it). Only an etServer engine serves sessions: the others answer -1, 0
    // and false. Each raises DatabaseError "Cannot perform this operation
    // when the engine has not been started" while the engine is stopped.
    std::int64_t GetServerUptime();
    std::int32_t GetServerSessionCount();
    bool DisconnectServerSession(std::int32_t id);
    bool RemoveServerSession(std::int32_t id);
    TORXEngineType EngineType() const { return V().EngineType; }
    void SetEngineType(TORXEngineType type) { instance_->SetEngineType(type); }

    bool UseLocalSessionEngineSettings() const { return V().UseLocalSessionEngineSettings; }
    void SetUseLocalSessionEngineSettings(bool value);
    const std::string& Signature() const { return V().Signature; }
    void SetSignature(const std::string& value);
    const std::string& EncryptionPassword() const { return V().EncryptionPassword; }
    void SetEncryptionPassword(const std::string& value);
    bool LargeFileSupport() const { return V().LargeFileSupport; }
    void SetLargeFileSupport(bool value);
    bool ExclusiveFileAccess() const { return V().ExclusiveFileAccess; }
    void SetExclusiveFileAccess(bool value);
    bool StandardNullBehavior() const { return V().StandardNullBehavior; }
    void SetStandardNullBehavior(bool value);
    bool ConfigMemory() const { return V().ConfigMemory; }
    void SetConfigMemory(bool value);
    const std::string& ConfigPath() const { return V().ConfigPath; }
    void SetConfigPath(const std::string& value);
    const std::string& ConfigName() const { return V().ConfigName; }
    void SetConfigName(const std::string& value);
    // Extensions: "." put in front when missing; compared ignoring case.
    const std::string& ConfigExtension() const { return V().ConfigExtension; }
    void SetConfigExtension(const std::string& value);
    const std::string& LockExtension() const { return V().LockExtension; }
    void SetLockExtension(const std::string& value);
    const std::string& LogExtension() const { return V().LogExtension; }
    void SetLogExtension(const std::string& value);
    // Values below 262,144 become 262,144.
    std::int32_t MaxLogFileSize() const { return V().MaxLogFileSize; }
    void SetMaxLogFileSize(std::int32_t value);
    TORXLogCategories LogCategories() const { return V().LogCategories; }
    void SetLogCategories(TORXLogCategories value);
    const std::string& CatalogName() const { return V().CatalogName; }
    void SetCatalogName(const std::string& value);
    const std::string& CatalogExtension() const { return V().CatalogExtension; }
    void SetCatalogExtension(const std::string& value);
    const std::string& BackupExtension() const { return V().BackupExtension; }
    void SetBackupExtension(const std::string& value);
    const std::string& UpdateExtension() const { return V().UpdateExtension; }
    void SetUpdateExtension(const std::string& value);
    const std::string& TableExtension() const { return V().TableExtension; }
    void SetTableExtension(const std::string& value);
    const std::string& TableIndexExtension() const { return V().TableIndexExtension; }
    void SetTableIndexExtension(const std::string& value);
    const std::string& TableBlobExtension() const { return V().TableBlobExtension; }
    void SetTableBlobExtension(const std::string& value);
    const std::string& TablePublishExtension() const { return V().TablePublishExtension; }
    void SetTablePublishExtension(const std::string& value);
    const std::string& TempTablesPath() const { return V().TempTablesPath; }
    void SetTempTablesPath(const std::string& value);
    // Compared exactly; never logged or put in a message.
    const std::string& AdministratorPassword() const { return V().AdministratorPassword; }
    void SetAdministratorPassword(const std::string& value);
    const std::string& StoreSignature() const { return V().StoreSignature; }
    void SetStoreSignature(const std::string& value);
    const std::string& StoreEncryptionPassword() const { return V().StoreEncryptionPassword; }
    void SetStoreEncryptionPassword(const std::string& value);

    const std::string& ServerName() const { return V().ServerName; }
    void SetServerName(const std::string& value);
    const std::string& ServerDescription() const { return V().ServerDescription; }
    void SetServerDescription(const std::string& value);
    const std::string& ServerAddress() const { return V().ServerAddress; }
    void SetServerAddress(const std::string& value);
    std::int32_t ServerPort() const { return V().ServerPort; }
    void SetServerPort(std::int32_t value);
    // Values below 1 become 1.
    std::int32_t ServerThreadCacheSize() const { return V().ServerThreadCacheSize; }
    void SetServerThreadCacheSize(std::int32_t value);
    bool ServerEncryptedOnly() const { return V().ServerEncryptedOnly; }
    void SetServerEncryptedOnly(bool value);
    // Seconds; values below 60 become 60.
    std::int32_t ServerSessionTimeout() const { return V().ServerSessionTimeout; }
    void SetServerSessionTimeout(std::int32_t value);
    // Seconds; values below 30 become 30.
    std::int32_t ServerDeadSessionInterval() const { return V().ServerDeadSessionInterval; }
    void SetServerDeadSessionInterval(std::int32_t value);
    // Seconds; values below 10 become 10.
    std::int32_t ServerDeadSessionExpiration() const { return V().ServerDeadSessionExpiration; }
    void SetServerDeadSessionExpiration(std::int32_t value);
    // Values below 1 become 1.
    std::int32_t ServerMaxDeadSessions() const { return V().ServerMaxDeadSessions; }
    void SetServerMaxDeadSessions(std::int32_t value);
    // The lists are checked and copied on every assignment, equal or not.
    const dbfw::Strings& ServerAuthorizedAddresses() const { return V().ServerAuthorizedAddresses; }
    void SetServerAuthorizedAddresses(const dbfw::Strings& value);
    const dbfw::Strings& ServerBlockedAddresses() const { return V().ServerBlockedAddresses; }
    void SetServerBlockedAddresses(const dbfw::Strings& value);
    bool ServerRunJobs() const { return V().ServerRunJobs; }
    void SetServerRunJobs(bool value);
    const std::string& ServerJobCategory() const { return V().ServerJobCategory; }
    void SetServerJobCategory(const std::string& value);
    std::int32_t ServerMaxMessageSize() const { return V().ServerMaxMessageSize; }
    void SetServerMaxMessageSize(std::int32_t value);
    std::int32_t ServerMaxConnections() const { return V().ServerMaxConnections; }
    void SetServerMaxConnections(std::int32_t value);

    bool StoreActive() const { return V().StoreActive; }
    void SetStoreActive(bool value) { instance_->MutableValues().StoreActive = value; }

    // Events; this component becomes their Sender.
    dbfw::NotifyEvent BeforeStart() const { return instance_->GetNotifyEvent(TORXEngineInstance::evBeforeStart); }
    void SetBeforeStart(dbfw::NotifyEvent handler);
    dbfw::NotifyEvent AfterStart() const { return instance_->GetNotifyEvent(TORXEngineInstance::evAfterStart); }
    void SetAfterStart(dbfw::NotifyEvent handler);
    dbfw::NotifyEvent BeforeStop() const { return instance_->GetNotifyEvent(TORXEngineInstance::evBeforeStop); }
    void SetBeforeStop(dbfw::NotifyEvent handler);
    dbfw::NotifyEvent AfterStop() const { return instance_->GetNotifyEvent(TORXEngineInstance::evAfterStop); }
    void SetAfterStop(dbfw::NotifyEvent handler);
    TORXServerSessionEvent OnServerSessionEvent() const { return instance_->GetServerSessionEvent(); }
    void SetOnServerSessionEvent(TORXServerSessionEvent handler);

    // The text as an SQL string literal: control characters (codes 0 to 9,
    // 11, 12, 14 to 31) as '+#<code>+', apostrophes doubled.
    static std::string QuoteSQLString(const std::string& text);

    TORXSessionComponent* FindSession(const std::string& name) const { return instance_->FindSession(name); }
    // As FindSession; a miss raises DatabaseError "Session name '<name>' is
    // not valid".
    TORXSessionComponent& SessionByName(const std::string& name) const;
    void RegisterSession(TORXSessionComponent& session) { instance_->RegisterSession(session); }
    void UnregisterSession(TORXSessionComponent& session) { instance_->UnregisterSession(session); }
    std::int32_t AllocateSessionNumber() { return instance_->AllocateSessionNumber(); }
    void ReleaseSessionNumber(std::int32_t number) { instance_->ReleaseSessionNumber(number); }

protected:
    void Loaded() override;

private:
    friend class ComponentsRuntime;
    static void SetDefaultEngine(TORXEngine* engine);
    const TORXEngineValues& V() const { return instance_->Values(); }
    // The server engine of a started engine (null unless etServer); raises
    // the not-started error while stopped.
    TORXServerEngine* StartedServer() const;
    TORXEngineValues& M() { return instance_->MutableValues(); }
    void SetText(std::string TORXEngineValues::*field, const std::string& value,
                 bool (*same)(std::string_view, std::string_view));
    void SetExtension(std::string TORXEngineValues::*field, const std::string& value);
    void SetFlag(bool TORXEngineValues::*field, bool value);
    void SetNumber(std::int32_t TORXEngineValues::*field, std::int32_t value, std::int32_t minimum);

    TORXEngineInstance* instance_;
    std::optional<bool> loadedActive_;
};

}  // namespace halvo
