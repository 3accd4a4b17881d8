// How the callback tests set up: an in-process server with the real request
// handlers and a database "Sales" (the cursor server), a client engine, and
// remote sessions on it that count the messages they send and receive.
//
//   CallbackFixture f;
//   auto s = f.LoggedIn();
//   TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orxlocaldb.h"
#include "orxremote.h"
#include "orxremote_db.h"
#include "orxserver_cursor_fixture.h"
#include "orxstmtmgr.h"

namespace halvo::testing {

// A remote session that lets a test fire its ping and counts its traffic.
class CallbackSession : public TORXRemoteSessionManager {
public:
    explicit CallbackSession(TORXEngineManager& engine) : TORXRemoteSessionManager(engine) {
        SetRemoteTrace(true);
        RemoteEvents().OnRemoteTrace = [this](TORXRemoteSessionManager&, const TORXRemoteSessionTrace& t) {
            std::lock_guard<std::mutex> lock(mutex);
            if (t.ReplyCode == -1)
                ++sent[t.RequestCode];
            else
                ++received[t.ReplyCode];
        };
    }
    ~CallbackSession() override { RemoteEvents().OnRemoteTrace = nullptr; }
    using TORXRemoteSessionManager::Ping;
    std::int32_t Sent(std::int32_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        return sent[code];
    }
    std::int32_t Received(std::int32_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        return received[code];
    }

    std::mutex mutex;
    std::map<std::int32_t, std::int32_t> sent;
    std::map<std::int32_t, std::int32_t> received;
};

class CallbackFixture {
public:
    explicit CallbackFixture(const std::function<void(TORXServerEngineManager&)>& configure = {})
        : server([&](TORXServerEngineManager& engine) {
              RegisterSessionRequestHandlers(engine);
              if (configure) configure(engine);
          }),
          clientEngine(TORXEngineManager::Create()) {}

    std::unique_ptr<CallbackSession> NewSession() {
        auto session = std::make_unique<CallbackSession>(*clientEngine);
        session->SetRemoteAddress("127.0.0.1");
        session->SetRemotePort(server.f.Port());
        session->SetRemotePing(false);
        session->SetRemoteTimeout(20);
        return session;
    }
    std::unique_ptr<CallbackSession> LoggedIn() {
        auto session = NewSession();
        session->Connect("OFFICEPC:77", "Callbacks", "");
        session->Login("HalvoAdmin", server.f.AdminPassword());
        return session;
    }

    // Runs SQL on the server's own local session (quick set-up of big tables).
    void RunLocal(const std::vector<std::string>& statements) {
        TORXLocalSessionManager& local = server.f.Local("Setup");
        local.Login("HalvoAdmin", server.f.AdminPassword());
        TORXDatabaseManager* db = local.OpenDatabase("Sales", 1);
        for (const std::string& sql : statements) Run(*db, sql);
        local.CloseDatabase(db);
        server.f.Drop(local);
    }

    static void Run(TORXDatabaseManager& db, const std::string& sql) {
        TORXStatementManager* statement = db.PrepareStatement(sql);
        TORXCursor* result = statement->Execute();
        if (result != nullptr) db.FreeCursor(result);
        db.FreeStatement(statement);
    }
    // The column "Total" of the query's first row.
    static std::int32_t Count(TORXDatabaseManager& db, const std::string& sql) {
        TORXStatementManager* statement = db.PrepareStatement(sql);
        TORXCursor* result = statement->Execute();
        std::int32_t n = 0;
        if (result != nullptr) {
            result->First();
            auto row = result->NewRow();
            result->GetCurrentRow(*row, false);
            TORXColumn* total = result->Columns().FindColumn("Total");
            n = total == nullptr ? -1 : row->RowValues()[total->ListIndex()].GetAsInteger();
            db.FreeCursor(result);
        }
        db.FreeStatement(statement);
        return n;
    }

    CursorServer server;
    std::unique_ptr<TORXEngineManager> clientEngine;
};

// The code of the engine error `fn` raises; 0 when none.
template <class Fn>
std::pair<std::int32_t, std::string> CallbackErrorOf(Fn&& fn) {
    try {
        fn();
    } catch (const EORXException& e) {
        return {e.ErrorCode(), e.ErrorMessage()};
    }
    return {0, {}};
}

}  // namespace halvo::testing
