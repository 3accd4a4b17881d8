// Cursor filters over the 1M-row benchmark table beside SQLite on the same
// rows, warm cache (in memory on both sides: our tables and lock file, an
// in-memory database on SQLite's; the name lookup also on disk on both sides
// and with equal cache memory, bench_beside.h), timed by thread CPU time:
// - a condition no index serves ("qty * 2 > 7 AND grp < 500"): the filter
//   created, activated (one row scan) and walked with Next, per table row,
//   beside SQLite's full scan with the same predicate ("scan_ratio" =
//   SQLite's time over ours);
// - random names through the case-insensitive name index: per lookup a
//   filter "name = '...'" created case-insensitive (so that the index serves
//   it), activated, First, the row read, dropped; beside SQLite's prepared
//   index lookup with a bound name ("lookup_ratio").
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <time.h>

#include <memory>
#include <vector>

#include "bench_beside.h"
#include "bench_cursor_table.h"

namespace {

using namespace halvo;
using namespace halvo::bench;

constexpr std::int32_t kRows = 1'000'000;
constexpr std::int32_t kLookups = 2'000;
// CreateFilter options: bit 0 case-insensitive, bit 1 no partial compare.
constexpr std::int32_t kCaseInsensitive = 1;
constexpr std::int32_t kNoPartialCompare = 2;

// The machine is shared: both sides are timed by the CPU time of this thread,
// which other processes' load does not inflate.
double Now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}
double Since(double start) { return Now() - start; }

struct TBenchTables {
    TBenchTables(bool onDisk, bool equalCache) : f(onDisk), sqlite(onDisk) {
        if (!onDisk) f.KeepLockFileInMemory();
        if (equalCache) f.SetBufferSizes(kSqliteCacheBytes, kSqliteCacheBytes);
        BuildBenchTable(f, kRows);
        db = sqlite.db;
        BuildSqliteBenchTable(db, kRows);
        TBenchRows generator;
        for (std::int32_t id = 1; id <= kRows; ++id) {
            TBenchRow row = generator.Next(id);
            if (id % (kRows / kLookups) == 0) names.push_back(row.name);
        }
    }
    halvo::testing::TLocalCursorFixture f;
    TSqliteBeside sqlite;
    sqlite3* db = nullptr;
    std::vector<std::string> names;
};

// The tables of each setting, built on first use.
TBenchTables& Tables(bool onDisk = false, bool equalCache = false) {
    static std::unique_ptr<TBenchTables> tables[2][2];
    std::unique_ptr<TBenchTables>& made = tables[onDisk ? 1 : 0][equalCache ? 1 : 0];
    if (!made) made = std::make_unique<TBenchTables>(onDisk, equalCache);
    return *made;
}

// Our side: create, activate, walk; the sum of qty of the rows walked.
double FilterWalk(TORXLocalCursor& cursor, std::int64_t& sum, std::int64_t& count, double* activation = nullptr) {
    auto row = cursor.NewRow();
    const auto start = Now();
    const std::int32_t handle = cursor.CreateFilter("qty * 2 > 7 AND grp < 500", kNoPartialCompare);
    cursor.ActivateFilter(handle);
    if (activation != nullptr) *activation = Since(start);
    for (bool on = cursor.First(); on && !cursor.IsEOF(); on = cursor.Next()) {
        cursor.ReadRowAtPosition(*row);
        sum += row->RowValues()[4].GetAsInteger();
        ++count;
    }
    const double seconds = Since(start);
    cursor.DropFilter(handle);
    return seconds;
}

double SqliteScan(sqlite3* db, std::int64_t& sum, std::int64_t& count) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT qty FROM t WHERE qty * 2 > 7 AND grp < 500", -1, &stmt, nullptr);
    const auto start = Now();
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        sum += sqlite3_column_int(stmt, 0);
        ++count;
    }
    const double seconds = Since(start);
    sqlite3_finalize(stmt);
    return seconds;
}

void BM_FilterScanBesideSqlite(benchmark::State& state) {
    TBenchTables& t = Tables();
    auto cursor = t.f.OpenCursor(false, "Scan");
    double ours = 0, theirs = 0, activation = 0;
    std::int64_t ourSum = 0, theirSum = 0, ourCount = 0, theirCount = 0;
    FilterWalk(*cursor, ourSum, ourCount);
    SqliteScan(t.db, theirSum, theirCount);
    for (auto _ : state) {
        ourSum = theirSum = ourCount = theirCount = 0;
        ours = FilterWalk(*cursor, ourSum, ourCount, &activation);
        theirs = SqliteScan(t.db, theirSum, theirCount);
        if (ourSum != theirSum || ourCount != theirCount) state.SkipWithError("the scans disagree");
        state.SetIterationTime(ours);
    }
    state.counters["ns_per_row"] = ours * 1e9 / kRows;
    state.counters["activate_ns_per_row"] = activation * 1e9 / kRows;
    state.counters["sqlite_ns_per_row"] = theirs * 1e9 / kRows;
    state.counters["scan_ratio"] = theirs / ours;
}
BENCHMARK(BM_FilterScanBesideSqlite)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') quoted += c;
    }
    return quoted + "'";
}

void BM_NameLookupBesideSqlite(benchmark::State& state) {
    const TBesideSettings settings(state);
    TBenchTables& t = Tables(settings.OnDisk, settings.EqualCache);
    auto cursor = t.f.OpenCursor(false, "Lookup");
    auto row = cursor->NewRow();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(t.db, "SELECT id FROM t WHERE name = ?1 COLLATE NOCASE", -1, &stmt, nullptr);
    double ours = 0, theirs = 0, create = 0, activate = 0, drop = 0;
    std::int64_t lookups = 0;
    for (auto _ : state) {
        std::int64_t ourSum = 0, theirSum = 0;
        lookups += static_cast<std::int64_t>(t.names.size());
        auto start = Now();
        for (const std::string& name : t.names) {
            double step = Now();
            const std::int32_t handle =
                cursor->CreateFilter("name = " + Quoted(name), kCaseInsensitive | kNoPartialCompare);
            create += Since(step);
            step = Now();
            cursor->ActivateFilter(handle);
            activate += Since(step);
            if (cursor->First()) {
                cursor->ReadRowAtPosition(*row);
                ourSum += row->RowValues()[1].GetAsInteger();
            }
            step = Now();
            cursor->DropFilter(handle);
            drop += Since(step);
        }
        ours = Since(start);
        start = Now();
        for (const std::string& name : t.names) {
            sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(stmt) == SQLITE_ROW) theirSum += sqlite3_column_int(stmt, 0);
            sqlite3_reset(stmt);
        }
        theirs = Since(start);
        if (ourSum != theirSum) state.SkipWithError("the lookups disagree");
        state.SetIterationTime(ours);
    }
    sqlite3_finalize(stmt);
    state.counters["us_per_lookup"] = ours * 1e6 / static_cast<double>(t.names.size());
    state.counters["sqlite_us_per_lookup"] = theirs * 1e6 / static_cast<double>(t.names.size());
    state.counters["lookup_ratio"] = theirs / ours;
    // Where a lookup's time goes: compiling, activating (the index walk and
    // the visible rows), dropping.
    state.counters["create_us"] = create * 1e6 / static_cast<double>(lookups);
    state.counters["activate_us"] = activate * 1e6 / static_cast<double>(lookups);
    state.counters["drop_us"] = drop * 1e6 / static_cast<double>(lookups);
}
BENCHMARK(BM_NameLookupBesideSqlite)->Apply(BesideSettings)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
