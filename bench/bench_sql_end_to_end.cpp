// The local engine end to end: the benchmark table created and used only
// through prepared SQL (transactions through the database manager, as
// clients call them), beside SQLite on the same rows and the same disk in
// the same run. One benchmark, five measurements, each with our figure,
// SQLite's and the ratio (SQLite's time over ours; 1.0 or more meets the
// target):
//   insert   1M rows in one transaction into the table with its primary key
//            and the ANSI_CI index on name (rows per second; SQLite: BEGIN,
//            prepared INSERT, COMMIT, index COLLATE NOCASE)
//   commit   one row inserted and committed with flush (µs; SQLite in
//            autocommit with synchronous FULL)
//   key      a random primary-key lookup by a prepared SELECT (µs)
//   name     a lookup through the ANSI_CI index (µs; SQLite COLLATE NOCASE)
//   scan     COUNT(*) with the unindexed predicate qty * 2 > 7 (ns per row)
// The table is the one of the local cursor's benchmarks (same generator):
// id INTEGER primary key, name VarChar(40), grp and qty Integer, a
// VarChar(100) payload.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_sql_table.h"

namespace {

using namespace halvo;
using namespace halvo::testing;
using namespace halvo::bench;

constexpr std::int32_t kRows = 1'000'000;
constexpr std::int32_t kCommits = 200;
constexpr std::int32_t kLookups = 20'000;
constexpr std::int32_t kScans = 5;

struct TMeasure {
    const char* name;
    const char* unit;
    double ours;
    double theirs;
    // Higher is better for rates, lower for times.
    bool rate;
    double Ratio() const { return rate ? ours / theirs : theirs / ours; }
};

void BM_SqlEndToEndBesideSqlite(benchmark::State& state) {
    std::vector<TMeasure> results;
    for (auto _ : state) {
        TOurs ours;
        TTheirs theirs;

        // ---- bulk insert in one transaction
        double oursTime = 0;
        double theirsTime = 0;
        {
            TStatement insert(*ours.db, "INSERT INTO bench VALUES (?, ?, ?, ?, ?)");
            TBenchRows generator;
            auto start = Clock::now();
            ours.db->StartTransaction({}, -1);
            for (std::int32_t id = 1; id <= kRows; ++id) {
                BindRow(insert, generator.Next(id));
                insert.Run();
            }
            ours.db->CommitTransaction(true, false);
            oursTime = Since(start);
        }
        {
            sqlite3_stmt* insert = theirs.Prepare("INSERT INTO t VALUES(?, ?, ?, ?, ?)");
            TBenchRows generator;
            auto start = Clock::now();
            theirs.Exec("BEGIN");
            for (std::int32_t id = 1; id <= kRows; ++id) {
                BindRow(insert, generator.Next(id));
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            theirs.Exec("COMMIT");
            theirsTime = Since(start);
            sqlite3_finalize(insert);
        }
        results.push_back({"insert", "rows/s", kRows / oursTime, kRows / theirsTime, true});

        // ---- one row committed with flush
        {
            TStatement insert(*ours.db, "INSERT INTO bench VALUES (?, ?, ?, ?, ?)");
            TBenchRows generator(99);
            auto start = Clock::now();
            for (std::int32_t i = 1; i <= kCommits; ++i) {
                ours.db->StartTransaction({"bench"}, -1);
                BindRow(insert, generator.Next(kRows + i));
                insert.Run();
                ours.db->CommitTransaction(true, false);
            }
            oursTime = Since(start);
        }
        {
            sqlite3_stmt* insert = theirs.Prepare("INSERT INTO t VALUES(?, ?, ?, ?, ?)");
            TBenchRows generator(99);
            auto start = Clock::now();
            for (std::int32_t i = 1; i <= kCommits; ++i) {
                BindRow(insert, generator.Next(kRows + i));
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            theirsTime = Since(start);
            sqlite3_finalize(insert);
        }
        results.push_back({"commit", "us", oursTime * 1e6 / kCommits, theirsTime * 1e6 / kCommits, false});

        // ---- lookups by key and by name
        std::mt19937 random(7);
        std::uniform_int_distribution<std::int32_t> ids(1, kRows);
        std::vector<std::int32_t> keys(kLookups);
        for (std::int32_t& key : keys) key = ids(random);
        std::vector<std::string> names;
        {
            // The names of the chosen rows, in another case than stored.
            TBenchRows generator;
            std::vector<std::string> all(kRows + 1);
            for (std::int32_t id = 1; id <= kRows; ++id) all[static_cast<std::size_t>(id)] = generator.Next(id).name;
            for (std::int32_t key : keys) {
                std::string name = all[static_cast<std::size_t>(key)];
                for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
                names.push_back(name);
            }
        }
        std::int64_t oursBytes = 0;
        std::int64_t theirsBytes = 0;
        {
            TStatement lookup(*ours.db, "SELECT name FROM bench WHERE id = ?");
            auto start = Clock::now();
            for (std::int32_t key : keys) {
                lookup.Param(0).SetAsInteger(key);
                oursBytes += static_cast<std::int64_t>(lookup.First("name").size());
            }
            oursTime = Since(start);
        }
        {
            sqlite3_stmt* lookup = theirs.Prepare("SELECT name FROM t WHERE id = ?");
            auto start = Clock::now();
            for (std::int32_t key : keys) {
                sqlite3_bind_int(lookup, 1, key);
                if (sqlite3_step(lookup) == SQLITE_ROW) theirsBytes += sqlite3_column_bytes(lookup, 0);
                sqlite3_reset(lookup);
            }
            theirsTime = Since(start);
            sqlite3_finalize(lookup);
        }
        if (oursBytes != theirsBytes) {
            state.SkipWithError("the key lookups read different names");
            break;
        }
        results.push_back({"key", "us", oursTime * 1e6 / kLookups, theirsTime * 1e6 / kLookups, false});

        oursBytes = theirsBytes = 0;
        {
            TStatement lookup(*ours.db, "SELECT id FROM bench WHERE name = ?");
            auto start = Clock::now();
            for (const std::string& name : names) {
                lookup.Param(0).SetAsString(name);
                oursBytes += static_cast<std::int64_t>(lookup.First("id").size());
            }
            oursTime = Since(start);
        }
        {
            sqlite3_stmt* lookup = theirs.Prepare("SELECT id FROM t WHERE name = ? COLLATE NOCASE");
            auto start = Clock::now();
            for (const std::string& name : names) {
                sqlite3_bind_text(lookup, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(lookup) == SQLITE_ROW) theirsBytes += sqlite3_column_bytes(lookup, 0);
                sqlite3_reset(lookup);
            }
            theirsTime = Since(start);
            sqlite3_finalize(lookup);
        }
        if (oursBytes != theirsBytes) {
            state.SkipWithError("the name lookups found different rows");
            break;
        }
        results.push_back({"name", "us", oursTime * 1e6 / kLookups, theirsTime * 1e6 / kLookups, false});

        // ---- full scan with an unindexed predicate
        const std::int32_t total = kRows + kCommits;
        std::string oursCount;
        std::int64_t theirsCount = 0;
        {
            TStatement scan(*ours.db, "SELECT COUNT(*) FROM bench WHERE qty * 2 > 7");
            auto start = Clock::now();
            for (std::int32_t i = 0; i < kScans; ++i) oursCount = scan.First();
            oursTime = Since(start);
        }
        {
            sqlite3_stmt* scan = theirs.Prepare("SELECT COUNT(*) FROM t WHERE qty * 2 > 7");
            auto start = Clock::now();
            for (std::int32_t i = 0; i < kScans; ++i) {
                if (sqlite3_step(scan) == SQLITE_ROW) theirsCount = sqlite3_column_int64(scan, 0);
                sqlite3_reset(scan);
            }
            theirsTime = Since(start);
            sqlite3_finalize(scan);
        }
        if (oursCount != std::to_string(theirsCount)) {
            state.SkipWithError(("the scans counted " + oursCount + " and " + std::to_string(theirsCount)).c_str());
            break;
        }
        results.push_back({"scan", "ns/row", oursTime * 1e9 / (static_cast<double>(total) * kScans),
                           theirsTime * 1e9 / (static_cast<double>(total) * kScans), false});
        state.SetIterationTime(1);
    }
    std::printf("\n%-8s %-7s %14s %14s %8s\n", "measure", "unit", "ours", "SQLite", "ratio");
    for (const TMeasure& m : results) {
        std::printf("%-8s %-7s %14.2f %14.2f %8.3f\n", m.name, m.unit, m.ours, m.theirs, m.Ratio());
        state.counters[std::string(m.name) + "_ratio"] = m.Ratio();
        // The pair scripts/bench tabulates: ours and SQLite's in the unit.
        std::string unit = m.unit;
        for (auto at = unit.find('/'); at != std::string::npos; at = unit.find('/')) unit.replace(at, 1, "_per_");
        state.counters[std::string(m.name) + "_" + unit] = m.ours;
        state.counters["sqlite_" + std::string(m.name) + "_" + unit] = m.theirs;
    }
}
BENCHMARK(BM_SqlEndToEndBesideSqlite)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
