// Table maintenance through SQL on the 1M-row benchmark table, beside
// SQLite on the same rows and the same disk in the same run (the table of
// bench_sql_table.h, warm operating-system cache):
//   verify    VERIFY TABLE bench (every file and every row) beside
//             PRAGMA integrity_check
//   optimize  OPTIMIZE TABLE bench (the rows copied in key order into new
//             files, swapped in through the journal, flushed) beside VACUUM
// Each line shows our seconds, SQLite's and the ratio (SQLite's time over
// ours; the target is 0.5 or more); the counters "verify_s" and
// "sqlite_verify_s" (and the same for optimize) feed scripts/bench.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_sql_table.h"

namespace {

using namespace halvo::bench;

constexpr std::int32_t kRows = 1'000'000;

struct TMaintMeasure {
    const char* name;
    double ours;
    double theirs;
};

void BM_SqlMaintenanceBesideSqlite(benchmark::State& state) {
    std::vector<TMaintMeasure> results;
    for (auto _ : state) {
        TOurs ours;
        TTheirs theirs;
        LoadBenchRows(ours, theirs, kRows);

        auto start = Clock::now();
        ours.Exec("VERIFY TABLE bench");
        double oursTime = Since(start);
        start = Clock::now();
        theirs.Exec("PRAGMA integrity_check");
        results.push_back({"verify", oursTime, Since(start)});

        start = Clock::now();
        ours.Exec("OPTIMIZE TABLE bench");
        oursTime = Since(start);
        start = Clock::now();
        theirs.Exec("VACUUM");
        results.push_back({"optimize", oursTime, Since(start)});

        // Both still hold every row.
        if (TStatement(*ours.db, "SELECT COUNT(*) FROM bench").First() != std::to_string(kRows)) {
            state.SkipWithError("the optimized table lost rows");
            break;
        }
        state.SetIterationTime(1);
    }
    std::printf("\n%-9s %10s %10s %8s\n", "measure", "ours s", "SQLite s", "ratio");
    for (const TMaintMeasure& m : results) {
        std::printf("%-9s %10.3f %10.3f %8.3f\n", m.name, m.ours, m.theirs, m.theirs / m.ours);
        state.counters[std::string(m.name) + "_s"] = m.ours;
        state.counters["sqlite_" + std::string(m.name) + "_s"] = m.theirs;
    }
}
BENCHMARK(BM_SqlMaintenanceBesideSqlite)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
