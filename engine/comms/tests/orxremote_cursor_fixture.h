// How the remote cursor tests set up: an in-process server with the real
// session handlers and a database "Sales" holding the table People (ID,
// Name, Photo BLOB) with 25 rows, a client engine with a remote session
// logged in as the administrator, and the requests counted through the
// trace hook.
//
//   RemoteCursorFixture f;                         // server, table, session
//   TORXDatabaseManager* db = f.OpenDatabase();
//   TORXCursor* people = db->OpenTable("", "People", false, false);
//   f.Sent(212)                             // 212 requests so far
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "orxremote.h"
#include "orxremote_cursor.h"
#include "orxremote_db.h"
#include "orxserver_cursor_fixture.h"

namespace halvo::testing {

class RemoteCursorFixture {
public:
    static constexpr std::int32_t kRows = 25;

    // Both sides announce `version`: a server of an older version talks to
    // a client of that version. `configure` may replace server handlers.
    explicit RemoteCursorFixture(std::int64_t version = ProtocolVersion,
                           const std::function<void(TORXServerEngineManager&)>& configure = {})
        : server([&](TORXServerEngineManager& engine) {
              RegisterSessionRequestHandlers(engine, version);
              // A reconnect may wait for the thread of the dropped connection
              // to give the session's lock back; on a loaded machine that
              // takes a while.
              engine.Timings().SessionLockTries = 300;
              if (configure) configure(engine);
          }),
          clientEngine(TORXEngineManager::Create()) {
        session = std::make_unique<TORXRemoteSessionManager>(*clientEngine);
        session->SetAnnouncedVersion(version);
        session->SetRemotePort(server.f.Port());
        session->SetRemotePing(false);
        session->SetRemoteTimeout(20);
        session->SetRemoteTrace(true);
        session->RemoteEvents().OnRemoteTrace = [this](TORXRemoteSessionManager&, const TORXRemoteSessionTrace& t) {
            if (t.ReplyCode == -1) ++sent[t.RequestCode];
        };
        session->Connect("OFFICEPC:77", "Remote", "");
        session->Login("HalvoAdmin", server.f.AdminPassword());
        TORXDatabaseManager* db = OpenDatabase();
        Run(*db, "CREATE TABLE People (ID INTEGER PRIMARY KEY, Name VARCHAR(20), Photo BLOB)");
        TORXStatementManager* insert = db->PrepareStatement("INSERT INTO People (ID, Name) VALUES (?, ?)");
        for (std::int32_t i = 1; i <= kRows; ++i) {
            insert->Params()[0].SetAsInteger(i);
            insert->Params()[1].SetAsString("n" + std::to_string(i));
            insert->Execute();
        }
        db->FreeStatement(insert);
        session->CloseDatabase(db);
        sent.clear();
    }
    ~RemoteCursorFixture() { session.reset(); }

    TORXDatabaseManager* OpenDatabase() { return session->OpenDatabase("Sales", 1); }

    static void Run(TORXDatabaseManager& db, const std::string& sql) {
        TORXStatementManager* statement = db.PrepareStatement(sql);
        TORXCursor* result = statement->Execute();
        if (result != nullptr) db.FreeCursor(result);
        db.FreeStatement(statement);
    }

    std::int32_t Sent(std::int32_t code) { return sent[code]; }

    // The server-side session of the remote one (locked while held).
    template <class Fn>
    void OnServerSession(Fn&& fn) {
        TORXServerSessionManager* s = server.f.engine->LockServerSession(session->ServerSessionID(), true);
        ASSERT_NE(s, nullptr);
        fn(*s);
        s->Unlock();
    }

    CursorServer server;
    std::unique_ptr<TORXEngineManager> clientEngine;
    std::unique_ptr<TORXRemoteSessionManager> session;
    std::map<std::int32_t, std::int32_t> sent;
};

inline std::int32_t IdOf(TORXCursor& cursor) {
    auto row = cursor.NewRow();
    cursor.GetCurrentRow(*row, false);
    TORXColumn* id = cursor.Columns().FindColumn("ID");
    TORXValue& value = row->RowValues()[id->ListIndex()];
    return value.IsNull() ? 0 : value.GetAsInteger();
}

}  // namespace halvo::testing
