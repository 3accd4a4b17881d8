// Walks of the local cursor over the 1M-row benchmark table beside SQLite on
// the same rows, warm cache (files in memory on our side, an in-memory
// database on SQLite's):
// - natural order: First and Next over every row, reading each row, beside
//   SQLite's full scan of the table ("natural_ratio" = SQLite's time over
//   ours);
// - index order: the same over the name index, beside SQLite's scan in
//   "ORDER BY name COLLATE NOCASE" served by its index ("index_ratio").
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

#include "bench_cursor_table.h"

namespace {

using namespace halvo;
using namespace halvo::bench;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kRows = 1'000'000;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Our walk: the sum of qty over every visible row.
double Walk(TORXLocalCursor& cursor, std::int64_t& sum) {
    auto row = cursor.NewRow();
    const auto start = Clock::now();
    for (bool on = cursor.First(); on && !cursor.IsEOF(); on = cursor.Next()) {
        cursor.ReadRowAtPosition(*row);
        sum += row->RowValues()[4].GetAsInteger();
    }
    return Since(start);
}

double SqliteWalk(sqlite3* db, const char* sql, std::int64_t& sum) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    const auto start = Clock::now();
    while (sqlite3_step(stmt) == SQLITE_ROW) sum += sqlite3_column_int(stmt, 0);
    const double seconds = Since(start);
    sqlite3_finalize(stmt);
    return seconds;
}

void BM_CursorWalksBesideSqlite(benchmark::State& state) {
    halvo::testing::TLocalCursorFixture f;
    BuildBenchTable(f, kRows);
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    BuildSqliteBenchTable(db, kRows);
    auto natural = f.OpenCursor(false, "Natural");
    auto byName = f.OpenIndexed("ByName", "ByName");
    double ourNatural = 0, ourIndex = 0, liteNatural = 0, liteIndex = 0;
    std::int64_t ours = 0, theirs = 0;
    // One warm-up pass on each side.
    Walk(*natural, ours);
    SqliteWalk(db, "SELECT qty FROM t", theirs);
    for (auto _ : state) {
        ours = theirs = 0;
        ourNatural = Walk(*natural, ours);
        ourIndex = Walk(*byName, ours);
        liteNatural = SqliteWalk(db, "SELECT qty FROM t", theirs);
        liteIndex = SqliteWalk(db, "SELECT qty FROM t ORDER BY name COLLATE NOCASE", theirs);
        if (ours != theirs) state.SkipWithError("the walks disagree");
        state.SetIterationTime(ourNatural + ourIndex);
    }
    sqlite3_close(db);
    state.counters["natural_ns_per_row"] = ourNatural * 1e9 / kRows;
    state.counters["index_ns_per_row"] = ourIndex * 1e9 / kRows;
    state.counters["sqlite_natural_ns_per_row"] = liteNatural * 1e9 / kRows;
    state.counters["sqlite_index_ns_per_row"] = liteIndex * 1e9 / kRows;
    state.counters["natural_ratio"] = liteNatural / ourNatural;
    state.counters["index_ratio"] = liteIndex / ourIndex;
}
BENCHMARK(BM_CursorWalksBesideSqlite)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
