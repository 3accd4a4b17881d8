// Fuzz target of the server's request handlers: one logged-in server
// session per input, with the database "Sales" open, a table cursor on T, a
// prepared statement and a procedure, and the store "Shelf" defined, takes the input as a sequence of
// requests and runs each through the handler the dispatch would call, with
// the nesting and debugging checks the dispatch applies, without sockets.
//
// Input: repeated (Int32 request code, Int32 body length, body bytes); a
// length past the end takes what is left. Connect, logout and reconnect
// (2, 4, 5) end the sequence: they end or bind the connection's session.
// Every handler must answer with a reply or raise an error; a crash, a
// sanitizer report or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "orxcursor.h"
#include "orxdbmgr.h"
#include "orxerror.h"
#include "orxrequestcat.h"
#include "orxserver_cursor_fixture.h"
#include "orxstmtmgr.h"

using namespace halvo;

namespace {

struct Server {
    Server() {
        TORXLocalSessionManager& local = server.f.Local("Setup");
        local.Login("HalvoAdmin", server.f.AdminPassword());
        TORXDatabaseManager* db = local.OpenDatabase("Sales", 1);
        for (const char* sql : {"CREATE TABLE T (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Doc BLOB)",
                                "INSERT INTO T (ID, Name) VALUES (1, 'one')",
                                "INSERT INTO T (ID, Name) VALUES (2, 'two')",
                                "CREATE PROCEDURE Touch (IN a INTEGER, OUT b INTEGER) BEGIN SET b = a; END",
                                "CREATE STORE Shelf AS LOCAL PATH 'Shelf'"}) {
            TORXStatementManager* statement = db->PrepareStatement(sql);
            statement->Execute();
            db->FreeStatement(statement);
        }
        local.CloseDatabase(db);
        server.f.Drop(local);
        thread = std::make_shared<TORXServerThread>(*server.f.engine, nullptr);
    }
    halvo::testing::CursorServer server;
    std::shared_ptr<TORXServerThread> thread;
};

Server& TheServer() {
    static Server server;
    return server;
}

std::int32_t TakeInt32(const std::uint8_t*& data, std::size_t& size) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4 && size > 0; ++i, ++data, --size) v |= static_cast<std::uint32_t>(*data) << (8 * i);
    return static_cast<std::int32_t>(v);
}

void Dispatch(TORXServerThread& thread, TORXServerSessionManager& session, std::int32_t code,
              const std::uint8_t* body, std::size_t length) {
    const TORXRequestHandler* handler =
        IsDispatchedRequest(code) ? thread.Engine().FindRequestHandler(code) : nullptr;
    if (handler == nullptr) return;
    thread.Comms().BeginMessage(code);
    TORXCommsMemoryStream& in = thread.CurrentStream();
    const std::int32_t start = in.Position();
    if (length > 0) in.WriteFromBuffer(body, static_cast<std::int32_t>(length));
    in.SetCurrentPosition(start);
    try {
        if (!thread.AdmitRequest(code, session, false)) return;
        TORXServerThread::TRunScope run(thread, code, session);
        (*handler)(thread, &session);
    } catch (const std::exception&) {
        // The dispatch answers these with an error reply.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Server& server = TheServer();
    TORXServerEngineManager& engine = *server.server.f.engine;
    auto* session = new TORXServerSessionManager(engine, false, false);
    session->Connect("FUZZ:1", "Fuzz", "");
    session->Login("HalvoAdmin", server.server.f.AdminPassword());
    TORXDatabaseManager* db = session->OpenDatabase("Sales", 1);
    db->OpenTable("", "T", false, false);
    db->PrepareStatement("SELECT ID, Name FROM T");
    db->PrepareProcedure("Touch");
    while (size >= 8) {
        const std::int32_t code = TakeInt32(data, size);
        const std::int32_t declared = TakeInt32(data, size);
        const std::size_t length =
            declared < 0 || static_cast<std::size_t>(declared) > size ? size : static_cast<std::size_t>(declared);
        if (code == rq::ConnectSession || code == rq::LogoutSession || code == rq::ReconnectSession) break;
        Dispatch(*server.thread, *session, code, data, length);
        data += length;
        size -= length;
    }
    server.thread->Comms().SendStream().Reset();
    // The session ends with whatever the requests left open: its databases
    // free their statements before their cursors, also under a result
    // cursor whose statement is still there.
    engine.FreeSession(session);
    return 0;
}
