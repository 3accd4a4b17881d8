/*
 * Lets a local session reach a store on another server by wrapping one remote session and passing
 * the calls on to it. The order is configure, connect, log in, then open stores; the settings have
 * to come first because a connected session no longer takes them. All state lives in the wrapped
 * session, and the factory installed at the end gives each call a new link with a session of its
 * own.
 */
#include "orxremote_link.h"

#include "orxremote.h"

namespace halvo {

TORXRemoteSessionLink::TORXRemoteSessionLink(TORXEngineManager& engine)
    : session_(std::make_unique<TORXRemoteSessionManager>(engine)) {}

// Defaulted here because the header only declares the session class, and unique_ptr needs the
// complete type to delete it.
TORXRemoteSessionLink::~TORXRemoteSessionLink() = default;

void TORXRemoteSessionLink::Configure(const TORXRemoteLinkOptions& options) {
    // Once the session is connected the options are dropped without an error, and the settings it
    // connected with stay.
    if (session_->Connected()) return;
    TORXRemoteSessionManager& s = *session_;
    s.SetKeepTablesOpen(options.KeepTablesOpen);
    s.SetRecordLockProtocol(options.RecordLockProtocol);
    s.SetRecordLockRetryCount(options.RecordLockRetryCount);
    s.SetRecordLockWaitTime(options.RecordLockWaitTime);
    s.SetRecordChangeDetection(options.RecordChangeDetection);
    s.SetForceBufferFlush(options.ForceBufferFlush);
    s.SetProgressTimeInterval(options.ProgressTimeInterval);
    s.LinkSettings().AdoptDigests(options.SignatureDigest, options.EncryptionDigest);
    s.SetRemoteEncryption(options.Encrypted);
    s.SetRemoteCompression(options.Compression);
    s.SetRemoteHost(options.Host);
    s.SetRemoteAddress(options.Address);
    s.SetRemotePort(options.Port);
    s.SetRemoteService(options.Service);
    s.SetRemoteTimeout(options.Timeout);
    s.SetRemotePing(options.Ping);
    s.SetRemotePingInterval(options.PingInterval);
}

void TORXRemoteSessionLink::Connect(const std::string& processIdentification, const std::string& sessionName,
                                    const std::string& sessionDescription) {
    session_->Connect(processIdentification, sessionName, sessionDescription);
}

void TORXRemoteSessionLink::Login(const std::string& userName, const std::string& password) {
    session_->Login(userName, password);
}

void TORXRemoteSessionLink::Logout() { session_->Logout(); }

void TORXRemoteSessionLink::Disconnect() { session_->Disconnect(); }

bool TORXRemoteSessionLink::Connected() const { return session_->Connected(); }

TORXStoreManager* TORXRemoteSessionLink::OpenStore(const std::string& storeName) {
    return session_->OpenStore(storeName);
}

// The pointer goes through by reference, so the caller's variable comes back null.
void TORXRemoteSessionLink::CloseStore(TORXStoreManager*& store) { session_->CloseStore(store); }

void InstallRemoteSessionLinks() {
    SetRemoteLinkFactory([](TORXEngineManager& engine) -> std::unique_ptr<TORXRemoteLink> {
        return std::make_unique<TORXRemoteSessionLink>(engine);
    });
}

}  // namespace halvo
