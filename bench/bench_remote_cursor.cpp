// The remote cursor on loopback, next to a raw 40-byte ping-pong on a kept
// connection timed in the same run:
//   select   the prepared single-row SELECT of the benchmark table run as
//            the query component runs it (251, then 210 with read-ahead 1,
//            then 184) with random IDs: round trips per execution (counted
//            through the trace hook), its p50 as a ratio to the raw p50, in
//            total and per round trip, and the same SELECT in process
//   scan     a scan of the table (100-byte payloads) with read-ahead 1,000
//            through a remote table cursor against a local cursor's First,
//            Next and GetCurrentRow in the same run (target: at least 50 %
//            of the local rate); the encrypted scan and the scan at
//            read-ahead 10 are reported
//   clients  8 clients running the prepared SELECT against one (target:
//            throughput at least 5x)
// HALVO_BENCH_ROWS sets the table's rows (default 1,000,000).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_loopback.h"
#include "orxconfig_database.h"
#include "orxconfig_root.h"
#include "orxconfigmgr.h"
#include "orxcursor.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxremote.h"
#include "orxserver.h"
#include "orxstmtmgr.h"
#include "ossocket.h"

namespace {

using namespace halvo;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kSelects = 2000;
constexpr std::int32_t kPings = 2000;
constexpr std::int32_t kClients = 8;
constexpr std::int32_t kSelectsPerClient = 1000;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes a copy because nth_element reorders it. An even count gives the upper of the two middle
// values, not their mean: 4, 1, 3, 2 gives 3, the element at index 2 in sorted order.
double Median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2),
                     samples.end());
    return samples[samples.size() / 2];
}

// An unset, non-numeric, zero or negative value falls back to the default. atoi stops at the first
// character that is not a digit, so "10k" means 10 rows.
std::int32_t TableRows() {
    const char* text = std::getenv("HALVO_BENCH_ROWS");
    const std::int32_t rows = text == nullptr ? 0 : std::atoi(text);
    return rows > 0 ? rows : 1'000'000;
}

struct TFolder {
    TFolder() {
        // mkdtemp replaces the X characters in this string, so path is taken from it only after
        // the call.
        std::string templ = (std::filesystem::temp_directory_path() / "halvo-bench-remote-XXXXXX").string();
        if (mkdtemp(templ.data()) != nullptr) path = templ;
    }
    ~TFolder() {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// p50 of a 40-byte request answered by 40 bytes on a kept loopback connection.
double RawPingPongMedian() {
    int listener = -1;
    // Binding to port 0 lets the system pick a free port, which GetLocalPort then reads back for
    // the client to connect to.
    std::uint16_t port = 0;
    platform::CreateTcpSocket(listener);
    platform::BindSocket(listener, htonl(INADDR_LOOPBACK), 0);
    // Listening starts before the client connects, so the connection can wait in the queue until
    // the echo thread accepts it.
    platform::ListenSocket(listener);
    platform::GetLocalPort(listener, port);
    std::thread echo([listener] {
        int fd = -1;
        if (platform::AcceptSocket(listener, fd) != 0) return;
        // Both ends turn off Nagle's algorithm, so that a 40-byte message goes out at once and the
        // sample holds no delay from coalescing.
        platform::SetNoDelay(fd);
        std::uint8_t buffer[40];
        // The echo has no count of its own: it runs until a transfer fails, which happens when the
        // client closes its end.
        while (TransferAll(fd, buffer, 40, false) && TransferAll(fd, buffer, 40, true)) {
        }
        platform::CloseSocket(fd);
    });
    int client = -1;
    platform::CreateTcpSocket(client);
    platform::ConnectSocket(client, htonl(INADDR_LOOPBACK), port);
    platform::SetNoDelay(client);
    std::uint8_t buffer[40] = {};
    std::vector<double> samples;
    samples.reserve(kPings);
    for (std::int32_t i = 0; i < kPings; ++i) {
        const auto start = Clock::now();
        TransferAll(client, buffer, 40, true);
        TransferAll(client, buffer, 40, false);
        samples.push_back(Seconds(start));
    }
    // The client must close before the join. While it is open, the echo thread waits for the next
    // 40 bytes and the join would not return.
    platform::CloseSocket(client);
    echo.join();
    platform::CloseSocket(listener);
    return Median(samples);
}

// The server with the benchmark table, and local access to it.
struct TServer {
    // Sets up the engine, registers the database in the configuration, fills the table through a
    // local session in this process and only then starts serving. Clients can therefore be made
    // once the constructor has returned, and they find the complete table.
    explicit TServer(std::int32_t rows) : engine(TORXEngineManager::Create<TORXServerEngineManager>()) {
        engine->Settings().SetConfigPath(folder.path);
        engine->ServerAddress = "127.0.0.1";
        // Clients do not use this value: they ask ListeningPort for the actual port, so they can
        // be made only after Start.
        engine->ServerPort = 0;
        engine->ServerAuthorizedAddresses.Append("*");
        local = std::make_unique<TORXLocalSessionManager>(*engine, false, false);
        local->Connect("PC:1", "Bench", "");
        TORXConfigManager& m = local->ConfigManager();
        // The new database is added between StartUpdate and CommitUpdate, and OpenDatabase below
        // finds it by the same name.
        m.StartUpdate();
        auto item = local->Config().Databases().NewItemForOwner(nullptr);
        item->SetName("Bench");
        static_cast<TORXDatabaseContainer*>(item.get())->SetPath(folder.path + "/Bench");
        // Add takes over the item, so its name and path are set before and the privileges are
        // granted through the pointer Add returns.
        static_cast<TORXPrivilegedConfigObject*>(local->Config().Databases().Add(std::move(item)))
            ->GrantDefaultPrivileges();
        m.CommitUpdate();
        local->Login("HalvoAdmin", engine->Settings().AdministratorPassword());
        db = local->OpenDatabase("Bench", 1);
        Run("CREATE TABLE bench (id INTEGER PRIMARY KEY, name VARCHAR(40), grp INTEGER, qty INTEGER, "
            "payload VARCHAR(100))");
        TORXStatementManager* insert = db->PrepareStatement("INSERT INTO bench VALUES (?, ?, ?, ?, ?)");
        // The fixed seed gives the same rows in each run with the same row count. Every row draws
        // name, grp and qty in that order, so another draw in the loop would change all later
        // values.
        std::mt19937 random(20'261'213);
        // One transaction covers all the inserts, instead of one for each row.
        db->StartTransaction({"bench"}, -1);
        for (std::int32_t id = 1; id <= rows; ++id) {
            insert->Params()[0].SetAsInteger(id);
            insert->Params()[1].SetAsString("name" + std::to_string(random() % 100000));
            insert->Params()[2].SetAsInteger(static_cast<std::int32_t>(random() % 1000));
            insert->Params()[3].SetAsInteger(static_cast<std::int32_t>(random() % 100));
            // The payload fills its column exactly: 100 copies of one letter that changes with the
            // id, B for id 1 and A for id 26.
            insert->Params()[4].SetAsString(std::string(100, static_cast<char>('A' + id % 26)));
            insert->Execute();
        }
        db->CommitTransaction(true, false);
        db->FreeStatement(insert);
        engine->Start();
    }
    // Undoes the setup from the inside out: the database is closed through the session that opened
    // it, the session goes while its engine still exists, and the engine is stopped before it is
    // released.
    ~TServer() {
        local->CloseDatabase(db);
        local.reset();
        engine->Stop();
        engine.reset();
    }
    // For statements whose result is not needed. The caller owns what a local Execute returns, so
    // it is deleted here, which does nothing when it is null.
    void Run(const std::string& sql) {
        TORXStatementManager* statement = db->PrepareStatement(sql);
        delete statement->Execute();
        db->FreeStatement(statement);
    }

    // Declared first and so destroyed last: the directory is removed only after the engine and
    // session that use its files are gone.
    TFolder folder;
    std::unique_ptr<TORXServerEngineManager> engine;
    std::unique_ptr<TORXLocalSessionManager> local;
    // Obtained from the local session and given back with CloseDatabase, not deleted.
    TORXDatabaseManager* db = nullptr;
};

// A remote session of its own client engine, logged in.
struct TClient {
    // Connects to the port the server is listening on, so the server must be started already. The
    // server is used only during construction and no reference to it is kept.
    TClient(TServer& server, bool encrypted) : engine(TORXEngineManager::Create()) {
        session = std::make_unique<TORXRemoteSessionManager>(*engine);
        session->SetRemotePort(server.engine->ListeningPort());
        session->SetRemotePing(false);
        session->SetRemoteEncryption(encrypted);
        // The hook captures this, so a TClient must stay at its address while its session lives.
        // Code that needs several keeps them behind unique_ptr.
        session->RemoteEvents().OnRemoteTrace = [this](TORXRemoteSessionManager&, const TORXRemoteSessionTrace& t) {
            // Only traces with ReplyCode -1 raise the count, so the other traces of an exchange do
            // not add to the round trips.
            if (t.ReplyCode == -1) ++sent;
        };
        session->Connect("BENCH:1", "Bench", "");
        session->Login("HalvoAdmin", server.engine->Settings().AdministratorPassword());
        db = session->OpenDatabase("Bench", 1);
    }
    ~TClient() {
        session->CloseDatabase(db);
        // The session was built on the engine and is released first. The member order, engine
        // before session, gives the same result.
        session.reset();
    }

    std::unique_ptr<TORXEngineManager> engine;
    std::unique_ptr<TORXRemoteSessionManager> session;
    TORXDatabaseManager* db = nullptr;
    std::int64_t sent = 0;
};

// One run of the prepared SELECT as the query component runs it. A remote
// result joins its database's table; a local one is the caller's.
void SelectOnce(TORXDatabaseManager& db, TORXStatementManager& select, std::int32_t id) {
    select.Params()[0].SetAsInteger(id);
    TORXCursor* cursor = select.Execute();
    if (cursor == nullptr) return;
    // Set before First, so that the first fetch already uses a read-ahead of one row.
    cursor->SetReadAheadRowCount(1);
    cursor->First();
    std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
    // There is no test for an empty result: callers draw ids from 1 to the row count, and the load
    // inserted each of those.
    cursor->GetCurrentRow(*row, false);
    benchmark::DoNotOptimize(row->RowValues().GetCount());
    // Released while its cursor still exists. Left to the unique_ptr, the row would live until the
    // function returns, after the cursor is freed.
    row.reset();
    if (db.Cursors().FindObject(cursor->Handle()) == cursor)
        db.FreeCursor(cursor);
    else
        delete cursor;
}

// Seconds per row of a scan reading every row.
double ScanSecondsPerRow(TORXCursor& cursor, std::int32_t readAhead, std::int64_t& rows) {
    // The read-ahead and the row buffer are set up before the clock starts, so the time covers
    // First, Next and the row reads.
    cursor.SetReadAheadRowCount(readAhead);
    std::unique_ptr<TORXCursorRow> row = cursor.NewRow();
    rows = 0;
    const auto start = Clock::now();
    for (cursor.First(); !cursor.IsEOF(); cursor.Next()) {
        cursor.GetCurrentRow(*row, false);
        ++rows;
    }
    // An empty table gives 0 instead of a division by zero.
    return rows == 0 ? 0 : Seconds(start) / static_cast<double>(rows);
}

// Opens a new cursor for each scan, so that no scan starts with the position or read-ahead of an
// earlier one. The same call serves local and remote databases.
double Scan(TORXDatabaseManager& db, std::int32_t readAhead) {
    TORXCursor* cursor = db.OpenTable("", "bench", false, true);
    std::int64_t rows = 0;
    const double perRow = ScanSecondsPerRow(*cursor, readAhead, rows);
    db.FreeCursor(cursor);
    return perRow;
}

// Builds the server once, then takes all measurements one after another in a single pass, so the
// ratios compare numbers from the same process and table. Clients are made and destroyed inside
// the loop and are gone before the server is torn down.
void BM_RemoteCursorBesideRawAndLocal(benchmark::State& state) {
    const std::int32_t rows = TableRows();
    TServer server(rows);
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> ids(1, rows);
    for (auto _ : state) {
        const double raw = RawPingPongMedian();

        // The prepared SELECT: round trips, then timings without the trace.
        TClient client(server, false);
        TORXStatementManager* select = client.db->PrepareStatement("SELECT name FROM bench WHERE id = ?");
        client.session->SetRemoteTrace(true);
        // Zeroed after connecting, logging in and preparing, so only the executions count. 300
        // requests over the 100 runs below would give 3.0 round trips.
        client.sent = 0;
        for (std::int32_t i = 0; i < 100; ++i) SelectOnce(*client.db, *select, ids(random));
        const double roundTrips = static_cast<double>(client.sent) / 100.0;
        // The hook is switched off before the timed runs, so that its cost is not part of the
        // samples.
        client.session->SetRemoteTrace(false);
        std::vector<double> samples;
        samples.reserve(kSelects);
        for (std::int32_t i = 0; i < kSelects; ++i) {
            const auto start = Clock::now();
            SelectOnce(*client.db, *select, ids(random));
            samples.push_back(Seconds(start));
        }
        const double selectP50 = Median(samples);
        client.db->FreeStatement(select);

        // The same SELECT in process.
        TORXStatementManager* localSelect = server.db->PrepareStatement("SELECT name FROM bench WHERE id = ?");
        samples.clear();
        for (std::int32_t i = 0; i < kSelects; ++i) {
            const auto start = Clock::now();
            SelectOnce(*server.db, *localSelect, ids(random));
            samples.push_back(Seconds(start));
        }
        const double localP50 = Median(samples);
        server.db->FreeStatement(localSelect);

        // Scans.
        const double localScan = Scan(*server.db, 1);
        const double remoteScan = Scan(*client.db, 1000);
        const double remoteScan10 = Scan(*client.db, 10);
        double encryptedScan = 0;
        {
            // The block ends this session before the throughput runs begin.
            TClient encrypted(server, true);
            encryptedScan = Scan(*encrypted.db, 1000);
        }

        // Clients: one, then eight at once.
        auto throughput = [&](std::int32_t clients) {
            // All sessions are connected before a thread starts, which keeps connecting and
            // logging in out of the measured time. They are declared before the threads and
            // outlive them, since every thread is joined before the lambda returns.
            std::vector<std::unique_ptr<TClient>> sessions;
            for (std::int32_t c = 0; c < clients; ++c) sessions.push_back(std::make_unique<TClient>(server, false));
            std::atomic<std::int32_t> ready{0};
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            for (std::int32_t c = 0; c < clients; ++c) {
                // c is captured by value because the loop goes on changing it while the thread
                // starts; the rest is shared by reference and stays valid until the join.
                threads.emplace_back([&, c] {
                    TClient& me = *sessions[static_cast<std::size_t>(c)];
                    TORXStatementManager* mine = me.db->PrepareStatement("SELECT name FROM bench WHERE id = ?");
                    std::mt19937 own(static_cast<std::uint32_t>(100 + c));
                    // Reported after preparing, so the start signal comes only when every client
                    // has its statement ready.
                    ++ready;
                    while (!go.load()) std::this_thread::yield();
                    for (std::int32_t i = 0; i < kSelectsPerClient; ++i) SelectOnce(*me.db, *mine, ids(own));
                    me.db->FreeStatement(mine);
                });
            }
            while (ready.load() < clients) std::this_thread::yield();
            // The clock is read before the signal, so no select runs untimed. It stops after the
            // last join, so the slowest client sets the rate: 8 clients finishing 8,000 selects in
            // 2 s give 4,000 per second.
            const auto start = Clock::now();
            go = true;
            for (std::thread& t : threads) t.join();
            return static_cast<double>(clients) * kSelectsPerClient / Seconds(start);
        };
        const double one = throughput(1);
        const double eight = throughput(kClients);

        // A constant one second, so the time the benchmark reports means nothing here; the results
        // are in the counters and the printed lines.
        state.SetIterationTime(1);
        state.counters["select_round_trips"] = roundTrips;
        state.counters["select_p50_us"] = selectP50 * 1e6;
        state.counters["raw_p50_us"] = raw * 1e6;
        state.counters["select_over_raw"] = selectP50 / raw;
        // Dividing by the trips as well shows the cost of one exchange: 180 us over 3 trips
        // against a raw 50 us is 3.6 in total and 1.2 per trip.
        state.counters["select_per_trip_over_raw"] = selectP50 / roundTrips / raw;
        state.counters["local_select_p50_us"] = localP50 * 1e6;
        // The remote point query's target: at most 1.5 times a raw
        // ping-pong plus the same query in process.
        state.counters["select_over_raw_plus_local"] = selectP50 / (raw + localP50);
        state.counters["scan_local_ns_row"] = localScan * 1e9;
        state.counters["scan_remote_ns_row"] = remoteScan * 1e9;
        // Local over remote, since these are times and the target is a share of the rate: 100 ns
        // local and 160 ns remote give 0.625, above the 0.5 aimed at.
        state.counters["scan_remote_share"] = localScan / remoteScan;
        state.counters["scan_encrypted_ns_row"] = encryptedScan * 1e9;
        state.counters["scan_read_ahead_10_ns_row"] = remoteScan10 * 1e9;
        state.counters["clients_8_over_1"] = eight / one;
        std::printf("rows %d: select %.1f trips, p50 %.1f us (raw %.1f us: %.2fx, %.2fx per trip), in process "
                    "%.1f us\nscan ns/row: local %.1f, remote %.1f (%.0f%% of local), encrypted %.1f, "
                    "read-ahead 10 %.1f\nclients: 1 %.0f/s, 8 %.0f/s (%.2fx)\n",
                    rows, roundTrips, selectP50 * 1e6, raw * 1e6, selectP50 / raw, selectP50 / roundTrips / raw,
                    localP50 * 1e6, localScan * 1e9, remoteScan * 1e9, 100 * localScan / remoteScan,
                    encryptedScan * 1e9, remoteScan10 * 1e9, one, eight, eight / one);
    }
}

// One iteration is enough because it already holds thousands of samples and several full scans.
BENCHMARK(BM_RemoteCursorBesideRawAndLocal)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
