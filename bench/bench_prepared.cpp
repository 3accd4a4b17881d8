// A prepared point query executed many times: SELECT name FROM bench WHERE
// id = ? prepared once through the local statement manager and executed
// with random ids (the benchmark table of the local cursor, 100,000 rows),
// each execution's row read, beside SQLite's prepared statement with bind,
// step and reset on the same rows; in memory on both sides or on disk on
// both, at each side's default cache or with equal cache memory
// (bench_beside.h).
// "ratio" is SQLite's time over ours: 1.0 or more meets the target.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "bench_beside.h"
#include "bench_cursor_table.h"
#include "orxconfig_column.h"
#include "orxcursor.h"
#include "orxlocal_stmtmgr.h"
#include "query_test_database.h"

namespace {

using namespace halvo;
using namespace halvo::bench;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kRows = 100'000;
constexpr std::int32_t kLookups = 20'000;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The row position of the "name" column: a live result is a cursor on the
// table itself, whose rows hold every column of the table.
std::int32_t NameColumn(TORXCursor& cursor) {
    const TORXColumns& columns = cursor.ReadColumns();
    for (std::int32_t at = 0; at < columns.Count(); ++at)
        if (columns.Column(at)->Name() == "name") return at;
    return -1;
}

void BM_PreparedLookupBesideSqlite(benchmark::State& state) {
    const TBesideSettings settings(state);
    halvo::testing::TQueryDatabase ours(true, settings.Files());
    ours.tableBufferSize = settings.TableBufferSize();
    ours.session.recordCalls = false;
    ours.CreateTable("bench",
                     {{"id", dtInteger}, {"name", dtChar, 40}, {"grp", dtInteger}, {"qty", dtInteger},
                      {"payload", dtChar, 100}},
                     {"id"});
    TBenchRows generator;
    ours.Manager("bench").BeginWrite();
    for (std::int32_t id = 1; id <= kRows; ++id) {
        const TBenchRow row = generator.Next(id);
        ours.Insert("bench", {std::int64_t{row.id}, row.name, std::int64_t{row.grp}, std::int64_t{row.qty}, row.payload});
    }
    ours.Manager("bench").EndWrite();
    TSqliteBeside beside(settings.OnDisk);
    sqlite3* lite = beside.db;
    BuildSqliteBenchTable(lite, kRows);

    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> ids(1, kRows);
    std::vector<std::int32_t> keys(kLookups);
    for (std::int32_t& key : keys) key = ids(random);

    TORXLocalStatementManager statement(ours, ours.evaluator);
    statement.Prepare("SELECT name FROM bench WHERE id = ?");
    TORXParamValue& parameter = statement.Params().Param(0);
    sqlite3_stmt* lookup = nullptr;
    sqlite3_prepare_v2(lite, "SELECT name FROM t WHERE id = ?", -1, &lookup, nullptr);

    double oursTime = 0;
    double theirsTime = 0;
    for (auto _ : state) {
        std::int64_t ourLength = 0;
        std::int64_t theirLength = 0;
        std::unique_ptr<TORXCursorRow> row;
        auto start = Clock::now();
        for (std::int32_t key : keys) {
            parameter.SetAsInteger(key);
            std::unique_ptr<TORXCursor> cursor(statement.Execute());
            if (cursor && cursor->First() && !cursor->IsEOF()) {
                if (!row) row = cursor->NewRow();
                cursor->GetCurrentRow(*row, false);
                ourLength += static_cast<std::int64_t>(row->RowValues().GetValue(NameColumn(*cursor))->GetAsString().size());
            }
            row.reset();
        }
        oursTime = Since(start);
        start = Clock::now();
        for (std::int32_t key : keys) {
            sqlite3_bind_int(lookup, 1, key);
            if (sqlite3_step(lookup) == SQLITE_ROW) theirLength += sqlite3_column_bytes(lookup, 0);
            sqlite3_reset(lookup);
        }
        theirsTime = Since(start);
        if (ourLength != theirLength) {
            state.SkipWithError(("read " + std::to_string(ourLength) + " name bytes against " +
                                 std::to_string(theirLength)).c_str());
            break;
        }
        state.SetIterationTime(oursTime);
    }
    sqlite3_finalize(lookup);
    state.counters["us_per_lookup"] = oursTime * 1e6 / kLookups;
    state.counters["sqlite_us_per_lookup"] = theirsTime * 1e6 / kLookups;
    state.counters["ratio"] = theirsTime / oursTime;
}
BENCHMARK(BM_PreparedLookupBesideSqlite)->Apply(BesideSettings)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The cost of making a cursor on the lookup's table (five columns, a
// primary key) and freeing it: the cursors share the table's column and
// index definitions instead of copying them.
void BM_OpenTableCursor(benchmark::State& state) {
    halvo::testing::TQueryDatabase ours;
    ours.session.recordCalls = false;
    ours.CreateTable("bench",
                     {{"id", dtInteger}, {"name", dtChar, 40}, {"grp", dtInteger}, {"qty", dtInteger},
                      {"payload", dtChar, 100}},
                     {"id"});
    TORXTableManager& manager = ours.Manager("bench");
    for (auto _ : state) {
        std::unique_ptr<TORXCursor> cursor = manager.OpenCursor("C", true, false, true);
        benchmark::DoNotOptimize(cursor.get());
    }
}
BENCHMARK(BM_OpenTableCursor)->Unit(benchmark::kMicrosecond);

}  // namespace
