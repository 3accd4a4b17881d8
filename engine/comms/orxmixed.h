// Mixed managers: a session that runs inside an engine (the server's client
// and system sessions) and reaches a remote store (store type 2, a store of
// another engine server) through a remote session of its own.
//
// The remote session is reached through a small interface, the remote link
// (`TORXRemoteLink`): configure it from the store's definition, connect, log
// in, open a store there and pass every store operation to that store, log
// out, disconnect. The remote session of the client layer implements it; a
// session asks `CreateRemoteLink` for one, which uses the process's link
// factory (set by the unit that provides the remote session).
//
// What a link is configured with (`TORXRemoteLinkOptions`) comes from two
// places: the owning session's options (KeepTablesOpen, the record-lock
// settings, ForceBufferFlush, the progress interval) and the store's
// definition. The signature and the encryption password fall back to the
// owning session's engine settings: a store without a signature connects
// with the engine's signature, and a store that is not encrypted still
// carries the engine's encryption password, which the always-encrypted login
// request uses. They travel as digests, the form the settings keep, and no
// unit here logs or traces them.
//
// Ownership: a mixed store manager owns its link; the remote store it opened
// belongs to the link's session (its store table) and is given back through
// CloseStore. One thread at a time, like the owning session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orxcommon_crypto.h"
#include "orxlocal_store.h"
#include "orxlocalsession.h"

namespace halvo {

class TORXMixedSessionManager;
class TORXStore;

struct TORXRemoteLinkOptions {
    // The owning session's options, copied into the remote session.
    bool KeepTablesOpen = false;
    std::uint8_t RecordLockProtocol = lpPessimistic;
    std::int32_t RecordLockRetryCount = 15;
    std::int32_t RecordLockWaitTime = 100;
    bool RecordChangeDetection = false;
    bool ForceBufferFlush = false;
    std::int32_t ProgressTimeInterval = 1000;
    // The link, from the store's definition.
    std::int32_t Compression = 6;
    TORXDigest SignatureDigest;
    bool Encrypted = false;
    TORXDigest EncryptionDigest;
    std::string Host;
    std::string Address;
    std::int32_t Port = 0;
    std::string Service;
    std::int32_t Timeout = 180;
    bool Ping = true;
    std::int32_t PingInterval = 60;
};

// A remote session as the mixed store manager uses it. Every failure is an
// engine error of the remote session (connection, login, store), passed on
// unchanged.
class TORXRemoteLink {
public:
    virtual ~TORXRemoteLink() = default;

    // Takes the options for the next Connect; ignored while connected.
    virtual void Configure(const TORXRemoteLinkOptions& options) = 0;
    virtual void Connect(const std::string& processIdentification, const std::string& sessionName,
                         const std::string& sessionDescription) = 0;
    virtual void Login(const std::string& userName, const std::string& password) = 0;
    virtual void Logout() = 0;
    virtual void Disconnect() = 0;
    virtual bool Connected() const = 0;
    // Opens the named store on the other server; the store belongs to the
    // link's session until CloseStore, which clears the variable.
    virtual TORXStoreManager* OpenStore(const std::string& storeName) = 0;
    virtual void CloseStore(TORXStoreManager*& store) = 0;
};

using TORXRemoteLinkFactory = std::function<std::unique_ptr<TORXRemoteLink>(TORXEngineManager& engine)>;
// The process's link factory; an empty one means remote stores cannot be
// reached. Set once at start-up by the unit that provides remote sessions.
void SetRemoteLinkFactory(TORXRemoteLinkFactory factory);

// "<computer name>:<process ID>", how this process names itself to a server.
std::string LocalProcessIdentification();

// A local session that reaches remote stores through a remote link.
class TORXMixedSessionManager : public TORXLocalSessionManager {
public:
    using TORXLocalSessionManager::TORXLocalSessionManager;

    // The store manager of a store of this session's configuration: a mixed
    // store manager for a remote store (type 2) on the engine's disk file
    // manager of the session's large-file setting, a local store manager for
    // any other store.
    std::unique_ptr<TORXStoreManager> CreateStoreManager(TORXStore& store) override;
    // A new link on this session's engine, not connected: through the
    // process's link factory; without one, error 1306 naming the store.
    virtual std::unique_ptr<TORXRemoteLink> CreateRemoteLink(TORXStore& store);
};

// A store on another engine server: the local store manager's bookkeeping
// (use count, the store object's lock) with every file operation passed to
// the store opened through the link.
class TORXMixedStoreManager : public TORXLocalStoreManager {
public:
    TORXMixedStoreManager(TORXStore& store, TORXMixedSessionManager& session, TORXFileManager& fileManager,
                          std::unique_ptr<TORXRemoteLink> link);
    ~TORXMixedStoreManager() override;

    TORXRemoteLink& Link() const { return *link_; }
    TORXStoreManager* RemoteStore() const { return remoteStore_; }

    // The options the link gets for this store (see the unit's note).
    TORXRemoteLinkOptions LinkOptions() const;

    // Asks the remote store, then takes a copy of its listing.
    void ListFiles(const std::string& mask) override;
    std::int64_t BeginReadFile(const std::string& name) override;
    std::int32_t ReadFile(TORXStream& stream, std::int32_t count) override;
    void CancelReadFile() override;
    void EndReadFile() override;
    void BeginWriteFile(const std::string& name) override;
    std::int32_t WriteFile(TORXStream& stream, std::int32_t count) override;
    void CancelWriteFile() override;
    void EndWriteFile() override;
    void CopyFile(const std::string& fromName, const std::string& toName) override;
    void RenameFile(const std::string& fromName, const std::string& toName) override;
    void DeleteFile(const std::string& name) override;

protected:
    // Connects and logs in through the link, then opens the store named
    // RemoteStore there. Any failure leaves the link disconnected.
    void DoOpen() override;
    // Closes the remote store, then logs out and disconnects; the link ends
    // disconnected even when a step fails (the first failure goes on).
    void DoClose() override;

private:
    void ConnectRemote();
    void DisconnectRemote();
    // The open remote store; 402 naming the store while none is.
    TORXStoreManager& Remote(const char* operation);

    TORXStore& store_;
    TORXMixedSessionManager& session_;
    std::unique_ptr<TORXRemoteLink> link_;
    TORXStoreManager* remoteStore_ = nullptr;  // the link session's
};

}  // namespace halvo
