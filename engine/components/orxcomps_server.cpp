// The server engine of an etServer engine component: engine/comms's server
// engine manager, its settings copied from the component before each start,
// and its session events passed on with what their record is filled from.
// Tests may put a factory of their own in its place.
#include "orxcomps_server.h"

#include <mutex>

#include "orxcomps_settings.h"
#include "orxremote_link.h"
#include "orxserver.h"

namespace halvo {

namespace {

std::mutex& FactoryMutex() {
    static std::mutex mutex;
    return mutex;
}

TORXServerEngineFactory& Factory() {
    static TORXServerEngineFactory factory;
    return factory;
}

// A server session at the moment of its event.
class TServerSessionSource : public TORXServerSessionSource {
public:
    explicit TServerSessionSource(TORXServerSessionManager& session) : session_(session), info_(session.Info()) {}

    std::int32_t SessionID() override { return info_.ID; }
    std::string SessionName() override { return info_.Name; }
    std::string SessionDescription() override { return info_.Description; }
    std::int64_t CreatedOn() override { return info_.Created; }
    std::int64_t LastConnectedOn() override { return info_.LastConnected; }
    bool Connected() override { return info_.Connected; }
    bool Encrypted() override { return info_.Encrypted; }
    std::string RemoteAddress() override { return info_.IPAddress; }
    std::string UserName() override { return info_.User; }
    std::string ProcessID() override { return info_.Process; }
    void* UserObject() override { return session_.UserObject(); }
    void SetUserObject(void* object) override { session_.SetUserObject(object); }

private:
    TORXServerSessionManager& session_;
    TORXServerSessionInfo info_;
};

class TServerEngine : public TORXServerEngine {
public:
    explicit TServerEngine(TORXServerSessionHook hook)
        : manager_(TORXEngineManager::Create<TORXServerEngineManager>()) {
        // Its sessions reach the remote stores of the configuration through
        // remote sessions of this process.
        static std::once_flag linksInstalled;
        std::call_once(linksInstalled, InstallRemoteSessionLinks);
        manager_->SetOnServerSessionEvent([hook = std::move(hook)](std::int32_t kind, TORXServerSessionManager& session) {
            TServerSessionSource source(session);
            hook(kind, source);
        });
    }

    TORXEngineManager& Manager() override { return *manager_; }

    void ApplySettings(const TORXEngineValues& v) override {
        TORXServerEngineManager& m = *manager_;
        m.ServerName = v.ServerName;
        m.ServerDescription = v.ServerDescription;
        m.ServerSessionTimeout = v.ServerSessionTimeout;
        m.ServerDeadSessionInterval = v.ServerDeadSessionInterval;
        m.ServerDeadSessionExpiration = v.ServerDeadSessionExpiration;
        m.ServerMaxDeadSessions = v.ServerMaxDeadSessions;
        m.ServerAuthorizedAddresses.AssignFromStringList(v.ServerAuthorizedAddresses.Lines());
        m.ServerBlockedAddresses.AssignFromStringList(v.ServerBlockedAddresses.Lines());
        m.ServerRunJobs = v.ServerRunJobs;
        m.ServerJobCategory = v.ServerJobCategory;
        m.ServerAddress = v.ServerAddress;
        m.ServerPort = v.ServerPort;
        m.ServerThreadCacheSize = v.ServerThreadCacheSize;
        m.ServerEncryptedOnly = v.ServerEncryptedOnly;
        // The limits other parts of the server added, after the list above.
        m.ServerMaxMessageSize = v.ServerMaxMessageSize;
        m.ServerMaxConnections = v.ServerMaxConnections;
    }

    std::int32_t ListeningPort() override { return manager_->ListeningPort(); }
    std::int64_t GetServerUptime() override { return manager_->GetServerUptime(); }
    std::int32_t GetServerSessionCount() override { return manager_->GetServerSessionCount(); }
    bool DisconnectSessionById(std::int32_t id) override { return manager_->DisconnectSessionById(id); }
    bool RemoveSessionById(std::int32_t id) override { return manager_->RemoveSessionById(id); }

private:
    std::unique_ptr<TORXServerEngineManager> manager_;
};

}  // namespace

void SetServerEngineFactory(TORXServerEngineFactory factory) {
    std::lock_guard<std::mutex> guard(FactoryMutex());
    Factory() = std::move(factory);
}

std::unique_ptr<TORXServerEngine> CreateServerEngine(TORXServerSessionHook hook) {
    TORXServerEngineFactory factory;
    {
        std::lock_guard<std::mutex> guard(FactoryMutex());
        factory = Factory();
    }
    if (factory) return factory(std::move(hook));
    return std::make_unique<TServerEngine>(std::move(hook));
}

}  // namespace halvo
