/*
 * Works on the files of a server's store by sending requests: one callback writes the store handle
 * and the arguments, and a second one reads the reply where a result is expected. A file is
 * transferred by a begin request, then blocks, then an end or a cancel; only the begin carries the
 * file name, the later requests just the store handle. The second half belongs to the remote
 * session, which opens stores, keeps them in its table and closes them.
 */
#include "orxremote_store.h"

#include <vector>

#include "orxcommsmgr.h"
#include "orxenginemgr.h"
#include "orxfilemgr.h"
#include "orxlocal_store.h"
#include "orxremote.h"
#include "orxrequestcat.h"
#include "orxsessionmgr.h"

namespace halvo {

TORXRemoteStoreManager::TORXRemoteStoreManager(TORXRemoteSessionManager& session, std::int32_t serverHandle,
                                               const std::string& storeName)
    : session_(session), serverHandle_(serverHandle), storeName_(storeName) {}

TORXRemoteStoreManager::~TORXRemoteStoreManager() {
    try {
        // Also runs after the session's CloseStore has called Close(false), so Close has to bear a
        // second call.
        Close(true);
    } catch (...) {
        // A destructor raises nothing.
    }
}

// A refused name raises here, so the callers need no result to test and send nothing.
void TORXRemoteStoreManager::CheckName(const std::string& name) {
    CheckStoreFileName(session_.Engine().GetDiskFileManager(false), name);
}

// For requests whose whole payload is the store handle and whose reply carries nothing to read.
void TORXRemoteStoreManager::Simple(std::int32_t code) {
    session_.Request(code, [&](TORXCommsMemoryStream& out) { out.WriteInt32(serverHandle_); });
}

void TORXRemoteStoreManager::ListFiles(const std::string& mask) {
    CheckName(mask);
    // Cleared first, so a request that fails leaves an empty listing and not the one of an earlier
    // mask.
    Files().Clear();
    session_.Request(
        rq::ListStoreFiles,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(serverHandle_);
            out.WriteString(mask);
        },
        [&](TORXCommsMemoryStream& in) { Files().LoadFromStream(in); });
}

std::int64_t TORXRemoteStoreManager::BeginReadFile(const std::string& name) {
    CheckName(name);
    std::int64_t size = 0;
    session_.Request(
        rq::BeginReadFile,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(serverHandle_);
            out.WriteString(name);
        },
        [&](TORXCommsMemoryStream& in) { size = in.ReadInt64(); });
    // Set only once the request has succeeded; ReadFile uses it to name the file when the target
    // stream fails.
    readName_ = name;
    return size;
}

std::int32_t TORXRemoteStoreManager::ReadFile(TORXStream& stream, std::int32_t count) {
    std::int32_t n = 0;
    session_.Request(
        rq::ReadFile,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(serverHandle_);
            out.WriteInt32(count);
        },
        [&](TORXCommsMemoryStream& in) {
            n = in.ReadInt32();
            const std::int64_t left = in.GetSize() - in.GetCurrentPosition();
            // The count comes from the peer and is checked before it is used as a length. With
            // count 4096, a reply claiming 5000 is refused even if it holds 5000 bytes; a negative
            // count allows only 0.
            if (n < 0 || n > left || n > std::max(count, 0)) session_.RaiseBadReply();
            if (n > 0 && stream.WriteFromBuffer(in.Memory() + in.Position(), n) != n)
                session_.RaiseStoreWriteError(storeName_, readName_);
            // The bytes were taken straight from the reply's memory, which does not move its
            // position, so it is moved past them here.
            in.SetCurrentPosition(in.GetCurrentPosition() + n);
        });
    return n;
}

void TORXRemoteStoreManager::CancelReadFile() { Simple(rq::CancelReadFile); }

void TORXRemoteStoreManager::EndReadFile() { Simple(rq::EndReadFile); }

void TORXRemoteStoreManager::BeginWriteFile(const std::string& name) {
    CheckName(name);
    session_.Request(rq::BeginWriteFile, [&](TORXCommsMemoryStream& out) {
        out.WriteInt32(serverHandle_);
        out.WriteString(name);
    });
}

std::int32_t TORXRemoteStoreManager::WriteFile(TORXStream& stream, std::int32_t count) {
    std::vector<std::uint8_t> bytes;
    const std::int64_t available = stream.GetSize() - stream.GetCurrentPosition();
    // Limits the block to what the stream still holds: size 10000, position 9000 and count 4096
    // give 1000. A negative count, or a position past the end, gives 0.
    const std::int32_t wanted = static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(count, available)));
    bytes.resize(static_cast<std::size_t>(wanted));
    // The stream may give fewer bytes than wanted, and a negative result counts as 0; the request
    // sends this number, not the wanted one. The stream has then moved by taken, even if the
    // server reports fewer bytes written.
    const std::int32_t taken = wanted > 0 ? std::max(stream.ReadIntoBuffer(bytes.data(), wanted), 0) : 0;
    std::int32_t written = 0;
    session_.Request(
        rq::WriteFile,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(serverHandle_);
            out.WriteInt32(taken);
            if (taken > 0) out.WriteFromBuffer(bytes.data(), taken);
        },
        [&](TORXCommsMemoryStream& in) { written = in.ReadInt32(); });
    return written;
}

void TORXRemoteStoreManager::CancelWriteFile() { Simple(rq::CancelWriteFile); }

void TORXRemoteStoreManager::EndWriteFile() { Simple(rq::EndWriteFile); }

void TORXRemoteStoreManager::CopyFile(const std::string& fromName, const std::string& toName) {
    CheckName(fromName);
    CheckName(toName);
    session_.Request(rq::CopyFileInStore, [&](TORXCommsMemoryStream& out) {
        out.WriteInt32(serverHandle_);
        out.WriteString(fromName);
        out.WriteString(toName);
    });
}

void TORXRemoteStoreManager::RenameFile(const std::string& fromName, const std::string& toName) {
    CheckName(fromName);
    CheckName(toName);
    session_.Request(rq::RenameFileInStore, [&](TORXCommsMemoryStream& out) {
        out.WriteInt32(serverHandle_);
        out.WriteString(fromName);
        out.WriteString(toName);
    });
}

void TORXRemoteStoreManager::DeleteFile(const std::string& name) {
    CheckName(name);
    session_.Request(rq::DeleteFileInStore, [&](TORXCommsMemoryStream& out) {
        out.WriteInt32(serverHandle_);
        out.WriteString(name);
    });
}

// ---------------------------------------------------------------- the session's stores

TORXStoreManager* TORXRemoteSessionManager::OpenStore(const std::string& storeName) {
    return OpenStore(storeName, ltShared);
}

TORXStoreManager* TORXRemoteSessionManager::OpenStore(const std::string& storeName, std::int32_t openMode) {
    std::int32_t handle = 0;
    Request(
        rq::OpenStore,
        [&](TORXCommsMemoryStream& out) {
            out.WriteString(storeName);
            out.WriteByte(static_cast<std::uint8_t>(openMode));
        },
        [&](TORXCommsMemoryStream& in) { handle = in.ReadInt32(); });
    // The unique_ptr owns the manager until the table has it, so a raise in Open or Add frees it.
    auto store = std::make_unique<TORXRemoteStoreManager>(*this, handle, storeName);
    store->Open(openMode);
    Stores().Add(store.get(), false);
    return store.release();
}

void TORXRemoteSessionManager::CloseStore(TORXStoreManager*& store) {
    TORXStoreManager* held = store;
    // Cleared before anything else, so the caller never keeps a pointer to the manager freed
    // below.
    store = nullptr;
    if (held == nullptr) return;
    std::unique_ptr<TORXStoreManager> owned(held);
    // Taken out of the table but not freed: held is still used below, and owned deletes it on
    // return.
    Stores().Remove(held, false);
    try {
        held->Close(false);
    } catch (...) {
        // Nothing may stop the close.
    }
    // Request 39 goes out only while the session has its connection resources; a failure is
    // ignored, since the local manager is going away in either case.
    if (auto* remote = dynamic_cast<TORXRemoteStoreManager*>(held); remote != nullptr && ResourcesCreated()) {
        const std::int32_t serverHandle = remote->ServerHandle();
        RequestIgnoringFailure(rq::CloseStore, [&](TORXCommsMemoryStream& out) { out.WriteInt32(serverHandle); });
    }
}

void TORXRemoteSessionManager::CloseStores() {
    std::int32_t h = 0;
    TORXHandleObject* object = nullptr;
    while (Stores().NextObject(h, object)) {
        auto* store = static_cast<TORXStoreManager*>(object);
        CloseStore(store);
        // CloseStore has removed the entry from the table, so the search starts again from the
        // beginning; each pass takes out one store, which ends the loop.
        h = 0;
    }
}

}  // namespace halvo
