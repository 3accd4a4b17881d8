// Mixed session and store managers: remote stores reached through a remote
// link; see orxmixed.h for where the link's settings come from.
#include "orxmixed.h"

#include <mutex>

#include "orxconfig_store.h"
#include "orxenv.h"
#include "orxerror.h"
#include "orxfirsterror.h"

namespace halvo {

namespace {

// Lets a local session work with stores held by another server. The session hands out a local
// store manager or, for a remote store, a mixed one that owns a link made by the process-wide
// factory. Opening that manager configures the link, connects, logs in and opens the remote store;
// file operations are then forwarded to the store obtained, and closing undoes the steps in
// reverse order. Steps that fail are followed by cleanup whose own errors give way to the first
// one. The factory is shared by the process and is read and replaced under one mutex.
std::mutex& FactoryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers hold FactoryMutex while they use the returned reference. As a function-local static, the
// factory is built on first use, so another unit can set it during its own static initialisation.
TORXRemoteLinkFactory& Factory() {
    static TORXRemoteLinkFactory factory;
    return factory;
}

}  // namespace

void SetRemoteLinkFactory(TORXRemoteLinkFactory factory) {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    Factory() = std::move(factory);
}

// For a computer named HOST and process 4242 the result is "HOST:4242".
std::string LocalProcessIdentification() {
    return TORXEnvironment::ReadComputerName() + ":" + std::to_string(TORXEnvironment::CurrentProcessId());
}

// ----------------------------------------------------------- TORXMixedSessionManager

std::unique_ptr<TORXStoreManager> TORXMixedSessionManager::CreateStoreManager(TORXStore& store) {
    TORXFileManager& files = Engine().GetDiskFileManager(SessionSettings().LargeFileSupport());
    if (store.StoreType() == stRemoteStore)
        return std::make_unique<TORXMixedStoreManager>(store, *this, files, CreateRemoteLink(store));
    return std::make_unique<TORXLocalStoreManager>(store, store.StoreType(), store.Path(), *this, *this, files);
}

std::unique_ptr<TORXRemoteLink> TORXMixedSessionManager::CreateRemoteLink(TORXStore& store) {
    // The factory is copied under the lock and called after it is released. A factory that itself
    // called SetRemoteLinkFactory would otherwise lock a non-recursive mutex twice.
    TORXRemoteLinkFactory factory;
    {
        std::lock_guard<std::mutex> lock(FactoryMutex());
        factory = Factory();
    }
    std::unique_ptr<TORXRemoteLink> link;
    if (factory) link = factory(Engine());
    // An unset factory and one that returns null end in the same error, so the mixed store manager
    // can use its link without testing for null.
    if (!link) RaiseStoreError(store.Name(), "Remote stores cannot be reached from this engine");
    return link;
}

// ------------------------------------------------------------- TORXMixedStoreManager

TORXMixedStoreManager::TORXMixedStoreManager(TORXStore& store, TORXMixedSessionManager& session,
                                             TORXFileManager& fileManager, std::unique_ptr<TORXRemoteLink> link)
    : TORXLocalStoreManager(store, stRemoteStore, store.Path(), session, session, fileManager),
      store_(store),
      session_(session),
      link_(std::move(link)) {}

// link_ and remoteStore_ are still alive in this body, but gone by the time the base destructor
// runs. An exception leaving a destructor would end the process, hence the catch-all.
TORXMixedStoreManager::~TORXMixedStoreManager() {
    // The base's own close would no longer reach this class's DoClose.
    try {
        Close(true);
    } catch (...) {
        // Logged by Close; DoClose disconnected the link whatever failed.
    }
}

// Built afresh for each ConnectRemote, so a changed session option or store definition takes
// effect at the next open.
TORXRemoteLinkOptions TORXMixedStoreManager::LinkOptions() const {
    TORXRemoteLinkOptions o;
    o.KeepTablesOpen = session_.KeepTablesOpen();
    o.RecordLockProtocol = session_.RecordLockProtocol();
    o.RecordLockRetryCount = session_.RecordLockRetryCount();
    o.RecordLockWaitTime = session_.RecordLockWaitTime();
    o.RecordChangeDetection = session_.RecordChangeDetection();
    o.ForceBufferFlush = session_.ForceBufferFlush();
    o.ProgressTimeInterval = session_.GetProgressTimeInterval();
    const TORXEngineManagerSettings& own = session_.SessionSettings();
    o.Compression = store_.Compression();
    // The engine's settings already hold a digest, which is copied as it is; the store holds plain
    // text, which has to be digested here.
    if (store_.Signature().empty())
        o.SignatureDigest.Assign(own.SignatureDigest());
    else
        o.SignatureDigest.DigestText(store_.Signature());
    o.Encrypted = store_.Encrypted();
    if (store_.Encrypted())
        o.EncryptionDigest.DigestText(store_.EncryptionPassword());
    else
        o.EncryptionDigest.Assign(own.EncryptionDigest());
    o.Host = store_.Host();
    o.Address = store_.Address();
    o.Port = store_.Port();
    o.Service = store_.Service();
    o.Timeout = store_.Timeout();
    o.Ping = store_.Ping();
    o.PingInterval = store_.PingInterval();
    return o;
}

void TORXMixedStoreManager::ConnectRemote() {
    try {
        // Configure must come before Connect, because a connected link ignores new options.
        link_->Configure(LinkOptions());
        link_->Connect(LocalProcessIdentification(), session_.SessionName(), session_.SessionDescription());
        link_->Login(store_.UserName(), store_.Password());
    } catch (...) {
        try {
            link_->Disconnect();
        } catch (...) {
            // The connect or login failure is the one reported.
        }
        // The inner try block has ended, so this rethrows the original exception and not one from
        // Disconnect.
        throw;
    }
}

void TORXMixedStoreManager::DisconnectRemote() {
    TORXFirstError errors;
    // Each step runs on its own, so a failed logout still lets the link disconnect.
    errors.Run([&] { link_->Logout(); });
    errors.Run([&] { link_->Disconnect(); });
    errors.Rethrow();
}

void TORXMixedStoreManager::DoOpen() {
    ConnectRemote();
    try {
        remoteStore_ = link_->OpenStore(store_.RemoteStore());
    } catch (...) {
        // Remote treats a null pointer as "not open", so file operations after a failed open raise
        // an error.
        remoteStore_ = nullptr;
        try {
            DisconnectRemote();
        } catch (...) {
            // The store's failure is the one reported.
        }
        throw;
    }
}

void TORXMixedStoreManager::DoClose() {
    TORXFirstError errors;
    if (remoteStore_ != nullptr) {
        errors.Run([&] { link_->CloseStore(remoteStore_); });
        // CloseStore clears the variable itself, but may throw before it does; this makes sure
        // that no pointer to a closed store remains.
        remoteStore_ = nullptr;
    }
    errors.Run([&] { DisconnectRemote(); });
    errors.Rethrow();
}

// The operation name serves only the error text. Going through here on every call means that a
// store closed halfway through a transfer raises an error instead of following a null pointer.
TORXStoreManager& TORXMixedStoreManager::Remote(const char* operation) {
    if (remoteStore_ == nullptr) RaiseNotOpenError(operation);
    return *remoteStore_;
}

void TORXMixedStoreManager::ListFiles(const std::string& mask) {
    TORXStoreManager& remote = Remote("LIST FILES");
    remote.ListFiles(mask);
    // The listing is copied, so callers read this manager's own Files and not an object that
    // belongs to the link's session.
    Files().Assign(remote.Files());
}

// The state of a transfer lives in the remote store's manager; nothing about it is kept here, so
// begin, read and end must reach the same open store.
std::int64_t TORXMixedStoreManager::BeginReadFile(const std::string& name) {
    return Remote("READ FILE").BeginReadFile(name);
}

std::int32_t TORXMixedStoreManager::ReadFile(TORXStream& stream, std::int32_t count) {
    return Remote("READ FILE").ReadFile(stream, count);
}

void TORXMixedStoreManager::CancelReadFile() { Remote("READ FILE").CancelReadFile(); }

void TORXMixedStoreManager::EndReadFile() { Remote("READ FILE").EndReadFile(); }

void TORXMixedStoreManager::BeginWriteFile(const std::string& name) { Remote("WRITE FILE").BeginWriteFile(name); }

std::int32_t TORXMixedStoreManager::WriteFile(TORXStream& stream, std::int32_t count) {
    return Remote("WRITE FILE").WriteFile(stream, count);
}

void TORXMixedStoreManager::CancelWriteFile() { Remote("WRITE FILE").CancelWriteFile(); }

void TORXMixedStoreManager::EndWriteFile() { Remote("WRITE FILE").EndWriteFile(); }

// Both names refer to files in the remote store.
void TORXMixedStoreManager::CopyFile(const std::string& fromName, const std::string& toName) {
    Remote("COPY FILE").CopyFile(fromName, toName);
}

void TORXMixedStoreManager::RenameFile(const std::string& fromName, const std::string& toName) {
    Remote("RENAME FILE").RenameFile(fromName, toName);
}

void TORXMixedStoreManager::DeleteFile(const std::string& name) { Remote("DELETE FILE").DeleteFile(name); }

}  // namespace halvo
