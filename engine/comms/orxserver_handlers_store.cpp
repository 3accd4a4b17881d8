// The server's handlers of the store requests: open and close a store (38,
// 39), list its files (401), read a file (402-405), write one (406-409),
// copy, rename and delete files (410-412). Each looks the store up by the
// handle the request begins with (1103 when the session holds none), runs
// the session's store manager's operation and replies; the dispatch turns
// any failure into an error reply.
//
// Rights. A store the user may see can be listed and read; writing a file
// (406) and copying one (410) need Create on the store, renaming (411)
// Alter and deleting (412) Drop, as COPY, RENAME and DELETE FILE do (503
// with the operation's text).
//
// Counts from the wire. A read (403) answers at most what the file still
// holds and what a frame may carry, taking room only for the bytes read; a
// count of 0 or below answers n = 0. A write (407) whose count passes the
// bytes the request holds is refused with the stream-length error before
// anything is written.
#include <algorithm>

#include "orxcommsmgr.h"
#include "orxconfig_users.h"
#include "orxrequestcat.h"
#include "orxserver.h"
#include "orxsessionmgr.h"
#include "orxstoremgr.h"
#include "orxstring_collate.h"
#include "orxvalue.h"

namespace halvo {

namespace {

void ReplyEmpty(TORXServerThread& thread) {
    thread.Comms().BeginMessage(0);
    thread.Comms().FinishMessage();
}

// Registers a handler of a request that begins with a store handle.
template <typename Body>
void RegisterStoreHandler(TORXServerEngineManager& engine, std::int32_t code, Body body) {
    engine.RegisterRequestHandler(code, [body](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXStoreManager* store = thread.FindStore(*session, thread.CurrentStream().ReadInt32());
        if (store == nullptr) return true;
        body(thread, *session, *store);
        return true;
    });
}

// A handler whose operation takes no argument and replies nothing.
template <void (TORXStoreManager::*Operation)()>
void RegisterPlainHandler(TORXServerEngineManager& engine, std::int32_t code) {
    RegisterStoreHandler(engine, code, [](TORXServerThread& thread, TORXServerSessionManager&, TORXStoreManager& store) {
        (store.*Operation)();
        ReplyEmpty(thread);
    });
}

void ReadFileReply(TORXServerThread& thread, TORXStoreManager& store, std::int32_t count) {
    // Room for what a frame carries beside the header and the count.
    const std::int32_t frameRoom = thread.Engine().ServerMaxMessageSize - MessageHeaderSize - 4 - 8;
    const std::int32_t wanted = std::max(0, std::min(count, frameRoom));
    thread.Comms().BeginMessage(0);
    TORXMemoryStream& out = thread.CurrentStream();
    const std::int64_t at = out.GetCurrentPosition();
    out.WriteInt32(0);
    std::int32_t total = 0;
    // Piece by piece: the reply grows only by the bytes the file gives.
    while (total < wanted) {
        const std::int32_t piece = std::min(wanted - total, StoreCopyPieceSize);
        const std::int32_t n = store.ReadFile(out, piece);
        if (n <= 0) break;
        total += n;
        if (n < piece) break;
    }
    const std::int64_t end = at + 4 + total;
    out.SetCurrentPosition(at);
    out.WriteInt32(total);
    out.SetSize(end);
    out.SetCurrentPosition(end);
    thread.Comms().FinishMessage();
}

}  // namespace

void RegisterStoreRequestHandlers(TORXServerEngineManager& engine) {
    engine.RegisterRequestHandler(rq::OpenStore, [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXMemoryStream& in = thread.CurrentStream();
        const std::string name = in.ReadString();
        const std::int32_t mode = in.ReadByte();
        TORXStoreManager* store = session->OpenStore(name, mode, false);
        thread.Comms().BeginMessage(0);
        thread.CurrentStream().WriteInt32(store->Handle());
        thread.Comms().FinishMessage();
        return true;
    });
    RegisterStoreHandler(engine, rq::CloseStore,
                         [](TORXServerThread& thread, TORXServerSessionManager& session, TORXStoreManager& store) {
                             TORXStoreManager* held = &store;
                             session.CloseStore(held);
                             ReplyEmpty(thread);
                         });
    RegisterStoreHandler(engine, rq::ListStoreFiles,
                         [](TORXServerThread& thread, TORXServerSessionManager&, TORXStoreManager& store) {
                             const std::string mask = thread.CurrentStream().ReadString();
                             store.ListFiles(mask);
                             thread.Comms().BeginMessage(0);
                             store.Files().SaveToStream(thread.CurrentStream());
                             thread.Comms().FinishMessage();
                         });
    RegisterStoreHandler(engine, rq::BeginReadFile,
                         [](TORXServerThread& thread, TORXServerSessionManager&, TORXStoreManager& store) {
                             const std::string name = thread.CurrentStream().ReadString();
                             const std::int64_t size = store.BeginReadFile(name);
                             thread.Comms().BeginMessage(0);
                             thread.CurrentStream().WriteInt64(size);
                             thread.Comms().FinishMessage();
                         });
    RegisterStoreHandler(engine, rq::ReadFile,
                         [](TORXServerThread& thread, TORXServerSessionManager&, TORXStoreManager& store) {
                             ReadFileReply(thread, store, thread.CurrentStream().ReadInt32());
                         });
    RegisterPlainHandler<&TORXStoreManager::CancelReadFile>(engine, rq::CancelReadFile);
    RegisterPlainHandler<&TORXStoreManager::EndReadFile>(engine, rq::EndReadFile);
    RegisterStoreHandler(engine, rq::BeginWriteFile,
                         [](TORXServerThread& thread, TORXServerSessionManager& session, TORXStoreManager& store) {
                             const std::string name = thread.CurrentStream().ReadString();
                             session.CheckStorePrivilege(store, pkCreate, FormatEngineMessage("WRITE FILE %s", {name}));
                             store.BeginWriteFile(name);
                             ReplyEmpty(thread);
                         });
    RegisterStoreHandler(engine, rq::WriteFile,
                         [](TORXServerThread& thread, TORXServerSessionManager&, TORXStoreManager& store) {
                             TORXMemoryStream& in = thread.CurrentStream();
                             const std::int32_t count = in.ReadInt32();
                             const std::int64_t left = in.GetSize() - in.GetCurrentPosition();
                             if (count < 0 || count > left) RaiseStreamLengthError(count, left);
                             const std::int32_t written = count > 0 ? store.WriteFile(in, count) : 0;
                             thread.Comms().BeginMessage(0);
                             thread.CurrentStream().WriteInt32(written);
                             thread.Comms().FinishMessage();
                         });
    RegisterPlainHandler<&TORXStoreManager::CancelWriteFile>(engine, rq::CancelWriteFile);
    RegisterPlainHandler<&TORXStoreManager::EndWriteFile>(engine, rq::EndWriteFile);
    RegisterStoreHandler(engine, rq::CopyFileInStore,
                         [](TORXServerThread& thread, TORXServerSessionManager& session, TORXStoreManager& store) {
                             TORXMemoryStream& in = thread.CurrentStream();
                             const std::string from = in.ReadString();
                             const std::string to = in.ReadString();
                             session.CheckStorePrivilege(store, pkCreate,
                                                         FormatEngineMessage("COPY FILE %s TO %s", {from, to}));
                             store.CopyFile(from, to);
                             ReplyEmpty(thread);
                         });
    RegisterStoreHandler(engine, rq::RenameFileInStore,
                         [](TORXServerThread& thread, TORXServerSessionManager& session, TORXStoreManager& store) {
                             TORXMemoryStream& in = thread.CurrentStream();
                             const std::string from = in.ReadString();
                             const std::string to = in.ReadString();
                             session.CheckStorePrivilege(
                                 store, pkAlter,
                                 FormatEngineMessage("RENAME FILE %s IN STORE %s TO %s",
                                                     {from, session.StoreNameOf(store), to}));
                             store.RenameFile(from, to);
                             ReplyEmpty(thread);
                         });
    RegisterStoreHandler(engine, rq::DeleteFileInStore,
                         [](TORXServerThread& thread, TORXServerSessionManager& session, TORXStoreManager& store) {
                             const std::string name = thread.CurrentStream().ReadString();
                             session.CheckStorePrivilege(store, pkDrop, FormatEngineMessage("DELETE FILE %s", {name}));
                             store.DeleteFile(name);
                             ReplyEmpty(thread);
                         });
}

}  // namespace halvo
