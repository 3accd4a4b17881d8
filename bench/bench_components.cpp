// The data-access components against SQLite on the same data, in one run
// with one table of ratios (SQLite time / ours, so 1.0 is parity and more
// is faster than SQLite):
//   scan  100,000 rows of (id Integer primary key, name VarChar(30), amount
//         Float, born Date, ok Boolean) read from open to Eof through a
//         TORXQuery with RequestSensitive on SELECT * FROM bench, no links,
//         every field of every row read (AsInteger, AsString, AsFloat,
//         AsDateTime, AsBoolean);
//         SQLite prepares, steps and reads sqlite3_column_* with each text
//         copied into a std::string. Local (target >= 0.5), remote
//         unencrypted at block-read size 1,000 (target >= 0.25), remote
//         encrypted and remote at the default read-ahead of 10 (reported).
//   post  Edit, one field set, Post on successive rows inside one
//         transaction, p50 from Edit to the end of Post, against SQLite's
//         prepared UPDATE by primary key in one transaction. Local target:
//         at most 4x SQLite; remote: at most two 303 round trips (timed in
//         the same run) plus twice the local post.
// Ours runs through the components' default engine: a local session on a
// configuration folder, and a remote session to a server engine in this
// process on loopback; the SQLite file lies in the same temporary folder.
// HALVO_BENCH_ROWS sets the rows (default 100,000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_components_server.h"
#include "orxcomps_database.h"
#include "orxcomps_dataset.h"
#include "orxcomps_error.h"
#include "orxcomps_query.h"
#include "orxcomps_runtime.h"
#include "orxcomps_session.h"
#include "orxcursor.h"
#include "orxdbmgr.h"
#include "orxremote.h"
#include "orxstmtmgr.h"

namespace {

using namespace halvo;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kPosts = 2000;
constexpr std::int32_t kRoundTrips = 2000;
constexpr std::int32_t kScanRuns = 3;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2),
                     samples.end());
    return samples[samples.size() / 2];
}

std::int32_t BenchRows() {
    const char* text = std::getenv("HALVO_BENCH_ROWS");
    const std::int32_t rows = text == nullptr ? 0 : std::atoi(text);
    return rows > 0 ? rows : 100'000;
}

struct TFolder {
    TFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "halvo-bench-comps-XXXXXX").string();
        if (mkdtemp(templ.data()) != nullptr) path = templ;
    }
    ~TFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

// The values of row i, the same for both engines.
std::string NameOf(std::int32_t i) { return "name " + std::to_string(i * 7919 % 100'003); }
double AmountOf(std::int32_t i) { return (i % 10'000) * 1.25; }
// Days from 1970-01-01 through about 55 years.
std::int32_t BornDayOf(std::int32_t i) { return i % 20'000; }
bool OkOf(std::int32_t i) { return i % 3 == 0; }

// "YYYY-MM-DD" of a day counted from 1970-01-01 (civil calendar).
std::string IsoDate(std::int32_t days) {
    days += 719'468;
    const std::int32_t era = days / 146'097;
    const std::int32_t doe = days - era * 146'097;
    const std::int32_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    std::int32_t y = yoe + era * 400;
    const std::int32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int32_t mp = (5 * doy + 2) / 153;
    const std::int32_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int32_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
}

// ---------------------------------------------------------------- SQLite

struct TSqlite {
    explicit TSqlite(const std::string& path) { sqlite3_open(path.c_str(), &db); }
    ~TSqlite() { sqlite3_close(db); }
    void Run(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    sqlite3* db = nullptr;
};

void LoadSqlite(TSqlite& lite, std::int32_t rows) {
    lite.Run("CREATE TABLE bench (id INTEGER PRIMARY KEY, name VARCHAR(30), amount REAL, born DATE, ok BOOLEAN)");
    lite.Run("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(lite.db, "INSERT INTO bench VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
    for (std::int32_t i = 1; i <= rows; ++i) {
        const std::string name = NameOf(i), born = IsoDate(BornDayOf(i));
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, AmountOf(i));
        sqlite3_bind_text(insert, 4, born.c_str(), static_cast<int>(born.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 5, OkOf(i) ? 1 : 0);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    lite.Run("COMMIT");
}

// Rows per second of the full scan.
double ScanSqlite(TSqlite& lite, std::int64_t& rows) {
    const auto start = Clock::now();
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(lite.db, "SELECT * FROM bench", -1, &select, nullptr);
    rows = 0;
    std::int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
        sum += sqlite3_column_int(select, 0);
        std::string name(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                         static_cast<std::size_t>(sqlite3_column_bytes(select, 1)));
        const double amount = sqlite3_column_double(select, 2);
        std::string born(reinterpret_cast<const char*>(sqlite3_column_text(select, 3)),
                         static_cast<std::size_t>(sqlite3_column_bytes(select, 3)));
        sum += sqlite3_column_int(select, 4);
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(born);
        benchmark::DoNotOptimize(amount);
        ++rows;
    }
    sqlite3_finalize(select);
    benchmark::DoNotOptimize(sum);
    return static_cast<double>(rows) / Seconds(start);
}

// p50 seconds of the prepared UPDATE by primary key inside one transaction.
double PostSqlite(TSqlite& lite, std::int32_t rows) {
    sqlite3_stmt* update = nullptr;
    sqlite3_prepare_v2(lite.db, "UPDATE bench SET amount = ? WHERE id = ?", -1, &update, nullptr);
    std::vector<double> samples;
    samples.reserve(kPosts);
    lite.Run("BEGIN");
    for (std::int32_t i = 0; i < kPosts; ++i) {
        const std::int32_t id = 1 + i % rows;
        const auto start = Clock::now();
        sqlite3_bind_double(update, 1, AmountOf(id) + 0.5);
        sqlite3_bind_int(update, 2, id);
        sqlite3_step(update);
        sqlite3_reset(update);
        samples.push_back(Seconds(start));
    }
    lite.Run("COMMIT");
    sqlite3_finalize(update);
    return Median(samples);
}

// ------------------------------------------------------------------ ours

// The query on the benchmark table as the archive's data-module queries
// run: a sensitive result, no links.
std::unique_ptr<TORXQuery> BenchQuery(TORXSession& session) {
    auto query = std::make_unique<TORXQuery>(&session);
    query->SetSessionName(session.SessionName());
    query->SetDatabaseName("Bench");
    query->SetRequestSensitive(true);
    query->SetSQL("SELECT * FROM bench");
    return query;
}

void Run(TORXDatabase& database, const std::string& sql) {
    TORXDatabaseManager& db = *database.DatabaseManager();
    ConvertStrict([&] {
        TORXStatementManager* statement = db.PrepareStatement(sql);
        TORXCursor* cursor = statement->Execute();
        FreeResultCursor(db, cursor);
        db.FreeStatement(statement);
    });
}

// Makes the database "Bench" in the folder through the session and loads
// the rows in one transaction.
void LoadOurs(TORXSession& session, const std::string& folder, std::int32_t rows) {
    {
        TORXDatabase config(&session);
        config.SetDatabaseName("Configuration");
        config.SetDatabase("Configuration");
        config.Open();
        Run(config, "CREATE DATABASE Bench PATH " + TORXEngine::QuoteSQLString(folder));
    }
    TORXDatabase bench(&session);
    bench.SetDatabaseName("Bench");
    bench.SetDatabase("Bench");
    bench.Open();
    Run(bench, "CREATE TABLE bench (id INTEGER PRIMARY KEY, name VARCHAR(30), amount FLOAT, born DATE, ok BOOLEAN)");
    TORXDatabaseManager& db = *bench.DatabaseManager();
    ConvertStrict([&] {
        TORXStatementManager* insert = db.PrepareStatement("INSERT INTO bench VALUES (?, ?, ?, ?, ?)");
        db.StartTransaction({"bench"}, -1);
        for (std::int32_t i = 1; i <= rows; ++i) {
            insert->Params()[0].SetAsInteger(i);
            insert->Params()[1].SetAsString(NameOf(i));
            insert->Params()[2].SetAsFloat(AmountOf(i));
            insert->Params()[3].SetAsString(IsoDate(BornDayOf(i)));
            insert->Params()[4].SetAsBoolean(OkOf(i));
            TORXCursor* none = insert->Execute();
            FreeResultCursor(db, none);
        }
        db.CommitTransaction(true, false);
        db.FreeStatement(insert);
    });
}

// Rows per second of the dataset scan reading every field of every row.
double ScanOurs(TORXSession& session, std::int32_t blockReadSize, std::int64_t& rows) {
    std::unique_ptr<TORXQuery> made = BenchQuery(session);
    TORXQuery& query = *made;
    const auto start = Clock::now();
    query.Open();
    // A block read moves without keeping the buffered records in step.
    if (blockReadSize > 0) query.SetBlockReadSize(blockReadSize);
    dbfw::Field& id = query.FieldByName("id");
    dbfw::Field& name = query.FieldByName("name");
    dbfw::Field& amount = query.FieldByName("amount");
    dbfw::Field& born = query.FieldByName("born");
    dbfw::Field& ok = query.FieldByName("ok");
    rows = 0;
    std::int64_t sum = 0;
    double total = 0;
    for (; !query.Eof(); query.Next()) {
        sum += id.AsInteger();
        std::string text = name.AsString();
        total += amount.AsFloat() + born.AsDateTime();
        sum += ok.AsBoolean() ? 1 : 0;
        benchmark::DoNotOptimize(text);
        ++rows;
    }
    const double perSecond = static_cast<double>(rows) / Seconds(start);
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(total);
    query.Close();
    return perSecond;
}

// p50 seconds of Edit, setting amount and Post on successive rows inside
// one transaction (rolled back afterwards).
double PostOurs(TORXSession& session) {
    std::unique_ptr<TORXQuery> made = BenchQuery(session);
    TORXQuery& query = *made;
    query.Open();
    TORXDatabase& database = *query.Database();
    dbfw::Field& amount = query.FieldByName("amount");
    std::vector<double> samples;
    samples.reserve(kPosts);
    database.StartTransaction(std::vector<std::string>{}, -1);
    for (std::int32_t i = 0; i < kPosts && !query.Eof(); ++i) {
        const auto start = Clock::now();
        query.Edit();
        amount.SetAsFloat(amount.AsFloat() + 0.5);
        query.Post();
        samples.push_back(Seconds(start));
        query.Next();
    }
    database.Rollback();
    query.Close();
    return Median(samples);
}

// p50 seconds of a 303 (server date and time) on the remote session.
double RoundTrip303(TORXSession& session) {
    auto& remote = static_cast<TORXRemoteSessionManager&>(session.SessionManager());
    std::vector<double> samples;
    samples.reserve(kRoundTrips);
    for (std::int32_t i = 0; i < kRoundTrips; ++i) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(remote.GetServerDateTime());
        samples.push_back(Seconds(start));
    }
    return Median(samples);
}

std::unique_ptr<TORXSession> LocalSession(const std::string& name, const std::string& configFolder) {
    TORXEngine& engine = *TORXEngine::DefaultEngine();
    auto session = std::make_unique<TORXSession>(nullptr);
    session->SetSessionName(name);
    session->SetSessionType(stLocal);
    session->SetLocalConfigPath(configFolder);
    session->SetLoginUser("HalvoAdmin");
    session->SetLoginPassword(engine.AdministratorPassword());
    session->Open();
    return session;
}

std::unique_ptr<TORXSession> RemoteSession(const std::string& name, bench::TBenchServer& server, bool encrypted) {
    auto session = std::make_unique<TORXSession>(nullptr);
    session->SetSessionName(name);
    session->SetSessionType(stRemote);
    session->SetRemoteAddress("127.0.0.1");
    session->SetRemotePort(server.Port());
    session->SetRemoteEncryption(encrypted);
    session->SetRemotePing(false);
    session->SetLoginUser("HalvoAdmin");
    session->SetLoginPassword(server.AdministratorPassword());
    session->Open();
    return session;
}

void BM_ComponentsScanAndPost(benchmark::State& state) {
    const std::int32_t rows = BenchRows();
    TFolder folder;
    const std::string localConfig = folder.path + "/local", serverConfig = folder.path + "/server";
    std::filesystem::create_directories(localConfig);
    std::filesystem::create_directories(serverConfig);
    ComponentsRuntime runtime;
    TORXEngine& engine = *TORXEngine::DefaultEngine();
    engine.SetUseLocalSessionEngineSettings(true);
    std::unique_ptr<bench::TBenchServer> server = bench::StartBenchServer(serverConfig);
    TSqlite lite(folder.path + "/bench.sqlite");
    for (auto _ : state) {
        LoadSqlite(lite, rows);
        std::unique_ptr<TORXSession> local = LocalSession("Local", localConfig);
        LoadOurs(*local, folder.path + "/local-bench", rows);
        std::unique_ptr<TORXSession> remote = RemoteSession("Remote", *server, false);
        LoadOurs(*remote, folder.path + "/server-bench", rows);
        std::unique_ptr<TORXSession> encrypted = RemoteSession("Encrypted", *server, true);

        // Each scan is the best of kScanRuns, taken in turns, so that a
        // busy machine slows every engine alike.
        std::int64_t liteRows = 0, localRows = 0, remoteRows = 0, encryptedRows = 0, remote10Rows = 0;
        double liteScan = 0, localScan = 0, remoteScan = 0, encryptedScan = 0, remote10Scan = 0;
        for (std::int32_t run = 0; run < kScanRuns; ++run) {
            liteScan = std::max(liteScan, ScanSqlite(lite, liteRows));
            localScan = std::max(localScan, ScanOurs(*local, 0, localRows));
            remoteScan = std::max(remoteScan, ScanOurs(*remote, 1000, remoteRows));
            encryptedScan = std::max(encryptedScan, ScanOurs(*encrypted, 1000, encryptedRows));
            remote10Scan = std::max(remote10Scan, ScanOurs(*remote, 0, remote10Rows));
        }

        const double litePost = PostSqlite(lite, rows);
        const double localPost = PostOurs(*local);
        const double remotePost = PostOurs(*remote);
        const double trip = RoundTrip303(*remote);
        const double remoteBound = 2 * trip + 2 * localPost;

        state.SetIterationTime(1);
        state.counters["scan_sqlite_rows_s"] = liteScan;
        state.counters["scan_local_ratio"] = localScan / liteScan;
        state.counters["scan_remote_ratio"] = remoteScan / liteScan;
        state.counters["scan_encrypted_ratio"] = encryptedScan / liteScan;
        state.counters["scan_read_ahead_10_ratio"] = remote10Scan / liteScan;
        state.counters["post_local_ratio"] = litePost / localPost;
        state.counters["post_remote_over_bound"] = remotePost / remoteBound;
        std::printf("\n%-34s %12s %12s %8s %8s\n", "components vs SQLite", "rows", "rows/s", "ratio", "target");
        const auto scanLine = [&](const char* what, std::int64_t n, double rate, const char* target) {
            std::printf("%-34s %12lld %12.0f %8.3f %8s\n", what, static_cast<long long>(n), rate, rate / liteScan,
                        target);
        };
        scanLine("scan SQLite", liteRows, liteScan, "");
        scanLine("scan local", localRows, localScan, ">= 0.5");
        scanLine("scan remote, block read 1,000", remoteRows, remoteScan, ">= 0.25");
        scanLine("scan remote, encrypted", encryptedRows, encryptedScan, "");
        scanLine("scan remote, read-ahead 10", remote10Rows, remote10Scan, "");
        std::printf("%-34s %12s %12s %8s %8s\n", "", "p50 us", "", "ratio", "target");
        std::printf("%-34s %12.2f %12s %8s %8s\n", "post SQLite UPDATE", litePost * 1e6, "", "", "");
        std::printf("%-34s %12.2f %12s %8.3f %8s\n", "post local (SQLite/ours)", localPost * 1e6, "",
                    litePost / localPost, ">= 0.25");
        std::printf("%-34s %12.2f %12s %8s %8s\n", "303 round trip", trip * 1e6, "", "", "");
        std::printf("%-34s %12.2f %12s %8.3f %8s\n", "post remote (ours/bound)", remotePost * 1e6, "",
                    remotePost / remoteBound, "<= 1");
        std::printf("  bound = two 303 round trips + 2x local post = %.2f us\n", remoteBound * 1e6);
    }
}

BENCHMARK(BM_ComponentsScanAndPost)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
