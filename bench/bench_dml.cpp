// INSERT ... SELECT and UPDATE through their executors beside SQLite on the
// same rows (the benchmark table of the local cursor; in memory on both sides
// or on disk on both, at each side's default cache or with equal cache
// memory: bench_beside.h; SQLite's statements run in one transaction):
// - INSERT INTO copy SELECT * FROM bench into an empty copy with the primary
//   key and an index on name, "insert_ratio" (and rows per second);
// - UPDATE bench SET qty = qty + 1 over every row, "update_ratio".
// A ratio is SQLite's time over ours: 1.0 or more meets the target.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

#include "bench_beside.h"
#include "bench_cursor_table.h"
#include "orxconsts.h"
#include "orxdmlmgr.h"
#include "query_test_database.h"

namespace {

using namespace halvo;
using namespace halvo::bench;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kRows = 100'000;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void CreateBench(halvo::testing::TQueryDatabase& db, const std::string& name) {
    db.CreateTable(name,
                   {{"id", dtInteger}, {"name", dtChar, 40}, {"grp", dtInteger}, {"qty", dtInteger},
                    {"payload", dtChar, 100}},
                   {"id"}, {{"name"}});
}

void BuildOurTables(halvo::testing::TQueryDatabase& db) {
    CreateBench(db, "bench");
    TBenchRows generator;
    db.Manager("bench").BeginWrite();
    for (std::int32_t id = 1; id <= kRows; ++id) {
        const TBenchRow row = generator.Next(id);
        db.Insert("bench", {std::int64_t{row.id}, row.name, std::int64_t{row.grp}, std::int64_t{row.qty}, row.payload});
    }
    db.Manager("bench").EndWrite();
}

// One statement compiled, prepared and executed; its rows.
double OurRun(halvo::testing::TQueryDatabase& db, const std::string& sql, std::int64_t& rows) {
    const auto start = Clock::now();
    auto compiled = db.Compile(sql);
    TORXExprToken* statement = compiled->query->Parent();
    {
        TORXContextGuard guard(db.evaluator, &db.context);
        std::unique_ptr<TORXDataManager> manager;
        if (statement->Code == stInsert)
            manager = std::make_unique<TORXInsertManager>(db.evaluator, statement);
        else
            manager = std::make_unique<TORXUpdateManager>(db.evaluator, statement);
        manager->Prepare();
        manager->Execute();
        rows = manager->Rows();
    }
    TORXContextGuard guard(db.evaluator, &db.context);
    db.evaluator.ReleaseTree(compiled->statement.Root());
    return Since(start);
}

double SqliteRun(sqlite3* db, const char* sql, std::int64_t& rows) {
    const auto start = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    rows = sqlite3_changes(db);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return Since(start);
}

void BM_DmlBesideSqlite(benchmark::State& state) {
    double insertOurs = 0, insertTheirs = 0, updateOurs = 0, updateTheirs = 0;
    const TBesideSettings settings(state);
    for (auto _ : state) {
        halvo::testing::TQueryDatabase ours(true, settings.Files());
        ours.tableBufferSize = settings.TableBufferSize();
        ours.session.recordCalls = false;
        BuildOurTables(ours);
        CreateBench(ours, "copy");
        TSqliteBeside beside(settings.OnDisk);
        sqlite3* lite = beside.db;
        BuildSqliteBenchTable(lite, kRows);
        sqlite3_exec(lite,
                     "CREATE TABLE copy(id INTEGER PRIMARY KEY, name VARCHAR(40), grp INTEGER, qty INTEGER, "
                     "payload VARCHAR(100)); CREATE INDEX copy_name ON copy(name COLLATE NOCASE);",
                     nullptr, nullptr, nullptr);
        std::int64_t ourRows = 0, theirRows = 0;
        insertOurs = OurRun(ours, "INSERT INTO copy SELECT * FROM bench", ourRows);
        insertTheirs = SqliteRun(lite, "INSERT INTO copy SELECT * FROM t", theirRows);
        if (ourRows != theirRows) state.SkipWithError("insert row counts differ");
        updateOurs = OurRun(ours, "UPDATE bench SET qty = qty + 1", ourRows);
        updateTheirs = SqliteRun(lite, "UPDATE t SET qty = qty + 1", theirRows);
        if (ourRows != theirRows) state.SkipWithError("update row counts differ");
        state.SetIterationTime(insertOurs + updateOurs);
    }
    state.counters["insert_ms"] = insertOurs * 1e3;
    state.counters["sqlite_insert_ms"] = insertTheirs * 1e3;
    state.counters["insert_rows_per_s"] = kRows / insertOurs;
    state.counters["sqlite_insert_rows_per_s"] = kRows / insertTheirs;
    state.counters["insert_ratio"] = insertTheirs / insertOurs;
    state.counters["update_ms"] = updateOurs * 1e3;
    state.counters["sqlite_update_ms"] = updateTheirs * 1e3;
    state.counters["update_ratio"] = updateTheirs / updateOurs;
}
BENCHMARK(BM_DmlBesideSqlite)->Apply(BesideSettings)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
