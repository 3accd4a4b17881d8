// The remote link of mixed stores (orxmixed.h) over a remote session: a
// local session that holds a store of another server reaches it through a
// remote session of its own, configured from the store's definition.
// InstallRemoteSessionLinks makes this the process's link factory; the
// server program installs it once at start-up.
#pragma once

#include <memory>

#include "orxmixed.h"

namespace halvo {

class TORXRemoteSessionManager;

class TORXRemoteSessionLink : public TORXRemoteLink {
public:
    explicit TORXRemoteSessionLink(TORXEngineManager& engine);
    ~TORXRemoteSessionLink() override;

    TORXRemoteSessionManager& Session() const { return *session_; }

    void Configure(const TORXRemoteLinkOptions& options) override;
    void Connect(const std::string& processIdentification, const std::string& sessionName,
                 const std::string& sessionDescription) override;
    void Login(const std::string& userName, const std::string& password) override;
    void Logout() override;
    void Disconnect() override;
    bool Connected() const override;
    TORXStoreManager* OpenStore(const std::string& storeName) override;
    void CloseStore(TORXStoreManager*& store) override;

private:
    std::unique_ptr<TORXRemoteSessionManager> session_;
};

// Sets the process's link factory to remote-session links.
void InstallRemoteSessionLinks();

}  // namespace halvo
