// Drawing counter numbers: the data module's NextUniqueNumber on a data
// set's "DocumentNumber" table through a remote session to a server engine
// in this process on loopback (each draw opens the table exclusively,
// edits or appends its one row, posts and closes: the scan form draws one
// number per page), against SQLite doing BEGIN IMMEDIATE, an UPDATE of a
// one-row table and COMMIT with synchronous=FULL in the same run.
// Reported: draws per second of both sides and SQLite's time per draw
// divided by ours (target >= 0.1); budget for ours <= 50 ms per draw.
// HALVO_BENCH_DRAWS sets the number of draws per side (default 200).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_archive_module.h"
#include "bench_archive_support.h"
#include "bench_components_server.h"
#include "dmsbmain.h"
#include "hlvcreatedata.h"
#include "orxcomps_runtime.h"
#include "orxcomps_session.h"
#include "sbdatabase.h"
#include "sbdbfunct.h"
#include "sbquery.h"
#include "sbtable.h"

namespace {

using namespace halvo;
using bench::Clock;
using bench::Seconds;

// Seconds for the draws through SQLite; the last value read back.
double SqliteDraws(const std::string& path, std::int32_t draws, std::int64_t& last) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE DocumentNumber (DocumentID INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "INSERT INTO DocumentNumber VALUES (0)", nullptr, nullptr, nullptr);
    sqlite3_stmt* read = nullptr;
    sqlite3_prepare_v2(db, "SELECT DocumentID FROM DocumentNumber", -1, &read, nullptr);
    const auto start = Clock::now();
    for (std::int32_t i = 0; i < draws; ++i) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "UPDATE DocumentNumber SET DocumentID = DocumentID + 1", nullptr, nullptr, nullptr);
        sqlite3_step(read);
        last = sqlite3_column_int64(read, 0);
        sqlite3_reset(read);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double seconds = Seconds(start);
    sqlite3_finalize(read);
    sqlite3_close(db);
    return seconds;
}

void BM_ArchiveCounterDraw(benchmark::State& state) {
    const std::int32_t draws = bench::CountFromEnvironment("HALVO_BENCH_DRAWS", 200);
    bench::TFolder folder("halvo-bench-counter");
    std::filesystem::create_directories(folder.path + "/server");
    ComponentsRuntime runtime;
    std::unique_ptr<bench::TBenchServer> server = bench::StartBenchServer(folder.path + "/server");

    for (auto _ : state) {
        TformdmSbMain module(nullptr, folder.path + "/client/HalvoDocArchive");
        const bool created = bench::OpenBenchDataSet(module, *server, "Counter", folder.path);
        module.BindHelperQueries();

        std::int32_t last = 0;
        const auto start = Clock::now();
        for (std::int32_t i = 0; i < draws; ++i) last = module.NextUniqueNumber("DocumentNumber", "Document ID");
        const double ours = Seconds(start);
        std::int64_t sqliteLast = 0;
        const double theirs = SqliteDraws(folder.path + "/counter.db", draws, sqliteLast);

        state.SetIterationTime(ours);
        state.counters["draws_per_s"] = draws / ours;
        state.counters["sqlite_draws_per_s"] = draws / theirs;
        state.counters["sqlite_over_ours"] = theirs / ours;
        std::printf("\n%-52s %12s %10s %8s %8s\n", "draw a counter number", "draws/s", "per draw", "ratio",
                    "target");
        std::printf("%-52s %12.1f %7.2f ms %8s %8s\n", "NextUniqueNumber through the server (loopback)",
                    draws / ours, 1000 * ours / draws, "", "<= 50 ms");
        std::printf("%-52s %12.1f %7.2f ms %8.3f %8s\n", "SQLite BEGIN IMMEDIATE/UPDATE/COMMIT, synchronous=FULL",
                    draws / theirs, 1000 * theirs / draws, theirs / ours, ">= 0.1");
        std::printf("  %d draws each; data set created: %s; last numbers %d and %lld\n", draws,
                    created ? "yes" : "NO", last, static_cast<long long>(sqliteLast));
        tSBquery::SetCurrentSessionName("");
        tSBquery::SetCurrentDatabaseName("");
    }
}

BENCHMARK(BM_ArchiveCounterDraw)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
