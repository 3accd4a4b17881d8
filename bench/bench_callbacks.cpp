// One callback exchange beside a request round trip: a procedure on the
// server sends 10,000 status messages (9002, each answered by 9999) to a
// remote session, and the same session asks the server's time (303) 10,000 times.
// Reported: seconds per exchange and per 303, and their ratio (the exchange
// should take at most 1.5 times a 303 round trip). Then a 1M-row UPDATE
// with and without progress events.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orxconfig_database.h"
#include "orxconfig_root.h"
#include "orxconfigmgr.h"
#include "orxdbmgr.h"
#include "orxlocalsession.h"
#include "orxremote.h"
#include "orxprocmgr.h"
#include "orxstmtmgr.h"
#include "orxserver.h"

namespace halvo {
namespace {

// Used both as the loop bound inside the Talk procedure and as the count of GetServerDateTime
// calls, and then as the divisor of both times. Changing it keeps the two per-call figures
// comparable.
constexpr std::int32_t kMessages = 10'000;

// Owns a running server over a temporary folder that holds one empty database, Bench. The
// constructor returns with the server started, so a benchmark can fill the database with RunLocal
// and then connect over the network.
struct TCallbackServer {
    TCallbackServer() : engine(TORXEngineManager::Create<TORXServerEngineManager>()) {
        std::string templ = (std::filesystem::temp_directory_path() / "halvo-bench-callbacks-XXXXXX").string();
        // mkdtemp replaces the X's inside templ itself, so templ names a real folder only once the
        // call has succeeded.
        if (mkdtemp(templ.data()) != nullptr) folder = templ;
        engine->Settings().SetConfigPath(folder);
        engine->ServerAddress = "127.0.0.1";
        // Port 0 leaves the choice of a free port to the system; clients must therefore ask
        // ListeningPort() after Start.
        engine->ServerPort = 0;
        engine->ServerAuthorizedAddresses.Append("*");
        {
            // The block ends this session before the server starts, with the database entry
            // already committed.
            TORXLocalSessionManager local(*engine, false, false);
            local.Connect("PC:1", "Bench", "");
            TORXConfigManager& m = local.ConfigManager();
            m.StartUpdate();
            auto item = local.Config().Databases().NewItemForOwner(nullptr);
            item->SetName("Bench");
            static_cast<TORXDatabaseContainer*>(item.get())->SetPath(folder + "/Bench");
            // Add takes over the item and returns the stored object, so the privileges are granted
            // on the entry in the list, still inside the update that CommitUpdate ends.
            static_cast<TORXPrivilegedConfigObject*>(local.Config().Databases().Add(std::move(item)))
                ->GrantDefaultPrivileges();
            m.CommitUpdate();
        }
        engine->Start();
    }
    ~TCallbackServer() {
        // The order matters: the server is stopped and the engine destroyed before its folder is
        // deleted beneath it.
        engine->Stop();
        engine.reset();
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string folder;
    std::unique_ptr<TORXServerEngineManager> engine;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs setup statements one after another in an in-process session, outside the timed parts. Each
// statement is prepared, executed and freed before the next, so a later one can use a table that
// an earlier one created.
void RunLocal(TORXServerEngineManager& engine, const std::vector<std::string>& statements) {
    TORXLocalSessionManager local(engine, false, false);
    local.Connect("PC:1", "Fill", "");
    local.Login("HalvoAdmin", engine.Settings().AdministratorPassword());
    TORXDatabaseManager* db = local.OpenDatabase("Bench", 1);
    for (const std::string& sql : statements) {
        TORXStatementManager* statement = db->PrepareStatement(sql);
        TORXCursor* result = statement->Execute();
        // Execute may yield no cursor, so only a non-null one is freed, and that happens before
        // its statement goes.
        if (result != nullptr) db->FreeCursor(result);
        db->FreeStatement(statement);
    }
    local.CloseDatabase(db);
}

void BM_CallbackExchangeBesideRoundTrip(benchmark::State& state) {
    TCallbackServer server;
    // i runs from 0 to 9,999, so one call of Talk sends exactly kMessages messages.
    RunLocal(*server.engine, {"CREATE PROCEDURE Talk () BEGIN DECLARE i INTEGER DEFAULT 0; WHILE i < " +
                                  std::to_string(kMessages) +
                                  " DO SET STATUS MESSAGE TO 'step'; SET i = i + 1; END WHILE; END"});
    auto clientEngine = TORXEngineManager::Create();
    auto session = std::make_unique<TORXRemoteSessionManager>(*clientEngine);
    session->SetRemotePort(server.engine->ListeningPort());
    session->SetRemotePing(false);
    session->Connect("BENCH:1", "Bench", "");
    session->Login("HalvoAdmin", server.engine->Settings().AdministratorPassword());
    TORXDatabaseManager* db = session->OpenDatabase("Bench", 1);
    TORXProcedureManager* talk = db->PrepareProcedure("Talk");
    talk->SetRequestStatusMessages(true);
    std::int64_t heard = 0;
    // The handler holds a reference to the local counter, so the session must not outlive heard.
    session->Events().OnStatusMessage = [&](TORXSessionManager&, const std::string&) { ++heard; };
    double exchange = 0;
    double roundTrip = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        talk->Execute();
        // One Execute covers all the messages, so the quotient also carries a 1/10,000 share of
        // the call itself and the procedure's loop work.
        exchange = SecondsSince(start) / kMessages;
        start = std::chrono::steady_clock::now();
        for (std::int32_t i = 0; i < kMessages; ++i) session->GetServerDateTime();
        roundTrip = SecondsSince(start) / kMessages;
        // The quotients are multiplied back to whole seconds: 50 us and 40 us per call would
        // report 0.5 + 0.4 = 0.9 s.
        state.SetIterationTime(exchange * kMessages + roundTrip * kMessages);
    }
    state.counters["exchange_us"] = exchange * 1e6;
    state.counters["roundtrip_303_us"] = roundTrip * 1e6;
    state.counters["exchange_per_303"] = roundTrip > 0 ? exchange / roundTrip : 0;
    state.counters["messages_heard"] = static_cast<double>(heard);
    db->FreeProcedure(talk);
    session->CloseDatabase(db);
    // heard is declared after session and would be destroyed first at the end of the function.
    // Ending the session here keeps the handler's reference valid and closes the client while the
    // server still runs.
    session.reset();
}

// Manual time makes the library use the value given to SetIterationTime. With a single iteration,
// exchange and roundTrip, which each pass overwrites, belong to the whole run.
BENCHMARK(BM_CallbackExchangeBesideRoundTrip)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// A 1M-row UPDATE from a remote session with progress events (9001 at the
// default 1,000 ms interval, each answered by the client) and without them
// (the server then only checks at each report that the client is still
// there). The runs alternate, three of each; reported: the best seconds of
// each and their ratio (the events should cost at most 2 %).
constexpr std::int32_t kUpdateRows = 1 << 20;

void BM_UpdateWithProgressEvents(benchmark::State& state) {
    TCallbackServer server;
    std::vector<std::string> fill = {"CREATE TABLE Big (ID INTEGER PRIMARY KEY, V INTEGER)",
                                     "INSERT INTO Big (ID, V) VALUES (1, 1)"};
    // Each pass copies the table onto itself with the IDs shifted by the current row count: at n =
    // 4, IDs 1 to 4 produce 5 to 8, so no key repeats. Twenty doublings of the single first row
    // give exactly 1,048,576, which is why kUpdateRows must be a power of two.
    for (std::int32_t n = 1; n < kUpdateRows; n *= 2)
        fill.push_back("INSERT INTO Big (ID, V) SELECT ID + " + std::to_string(n) + ", V FROM Big");
    RunLocal(*server.engine, fill);
    auto clientEngine = TORXEngineManager::Create();
    auto session = std::make_unique<TORXRemoteSessionManager>(*clientEngine);
    session->SetRemotePort(server.engine->ListeningPort());
    session->SetRemotePing(false);
    session->SetRemoteTimeout(600);
    session->Connect("BENCH:1", "Bench", "");
    session->Login("HalvoAdmin", server.engine->Settings().AdministratorPassword());
    TORXDatabaseManager* db = session->OpenDatabase("Bench", 1);
    // The statement has no WHERE, so every run changes all the rows and the repeated runs do equal
    // work.
    TORXStatementManager* update = db->PrepareStatement("UPDATE Big SET V = V + 1");
    std::int64_t reports = 0;
    // The bool reference is left as it arrives; the handler only counts.
    session->Events().OnProgress = [&](TORXSessionManager&, std::int32_t, bool&) { ++reports; };
    // A start value above any real time, so the first std::min takes the first measurement.
    double with = 1e30;
    double without = 1e30;
    for (auto _ : state) {
        for (std::int32_t run = 0; run < 3; ++run) {
            // The same prepared statement serves both variants; the switch is set before the clock
            // starts, so its cost is not measured.
            update->SetRequestProgress(true);
            auto start = std::chrono::steady_clock::now();
            update->Execute();
            with = std::min(with, SecondsSince(start));
            update->SetRequestProgress(false);
            start = std::chrono::steady_clock::now();
            update->Execute();
            without = std::min(without, SecondsSince(start));
        }
        // Reports the sum of the two best runs, not the time of all six.
        state.SetIterationTime(with + without);
    }
    // Comes from the last Execute, a run without events.
    state.counters["rows"] = update->GetRowsAffected();
    state.counters["with_events_s"] = with;
    state.counters["without_events_s"] = without;
    state.counters["with_per_without"] = without > 0 ? with / without : 0;
    // Adds up the reports of all three runs with events, not of the best one.
    state.counters["reports_heard"] = static_cast<double>(reports);
    db->FreeStatement(update);
    session->CloseDatabase(db);
    // As in the benchmark above, the session ends before the counter its handler refers to.
    session.reset();
}

BENCHMARK(BM_UpdateWithProgressEvents)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace halvo
