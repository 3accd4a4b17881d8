// SELECT execution through the query manager beside SQLite on the same rows
// (the benchmark table of the local cursor, 100,000 rows; in memory on both
// sides or on disk on both, at each side's default cache or with equal cache
// memory: bench_beside.h), each query run to its last row:
// - grouping: SELECT grp, COUNT(*), SUM(qty) FROM bench GROUP BY grp (1,000
//   groups), "group_ratio";
// - a join: a 100,000-row table joined to the benchmark table on its primary
//   key, "join_ratio";
// - a computed condition: SELECT COUNT(*) FROM bench WHERE qty * 2 > 7,
//   "filter_ratio" (and "filter_ns_per_row").
// A ratio is SQLite's time over ours: 1.0 or more meets the target.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>

#include "bench_beside.h"
#include "bench_cursor_table.h"
#include "query_test_database.h"

namespace {

using namespace halvo;
using namespace halvo::bench;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kRows = 100'000;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BuildOurTables(halvo::testing::TQueryDatabase& db) {
    db.CreateTable("bench",
                   {{"id", dtInteger}, {"name", dtChar, 40}, {"grp", dtInteger}, {"qty", dtInteger},
                    {"payload", dtChar, 100}},
                   {"id"});
    db.CreateTable("other", {{"id", dtInteger}, {"v", dtInteger}}, {"id"});
    TBenchRows generator;
    db.Manager("bench").BeginWrite();
    for (std::int32_t id = 1; id <= kRows; ++id) {
        const TBenchRow row = generator.Next(id);
        db.Insert("bench", {std::int64_t{row.id}, row.name, std::int64_t{row.grp}, std::int64_t{row.qty}, row.payload});
    }
    db.Manager("bench").EndWrite();
    db.Manager("other").BeginWrite();
    for (std::int32_t id = 1; id <= kRows; ++id) db.Insert("other", {std::int64_t{kRows + 1 - id}, std::int64_t{id % 7}});
    db.Manager("other").EndWrite();
}

void BuildSqliteTables(sqlite3* db) {
    BuildSqliteBenchTable(db, kRows);
    sqlite3_exec(db, "CREATE TABLE other(id INTEGER PRIMARY KEY, v INTEGER); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO other VALUES(?, ?)", -1, &insert, nullptr);
    for (std::int32_t id = 1; id <= kRows; ++id) {
        sqlite3_bind_int(insert, 1, kRows + 1 - id);
        sqlite3_bind_int(insert, 2, id % 7);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// Our run: a fresh query manager over the compiled query (so the result is
// built), executed, every row read with each visible column's value taken
// as an integer, as SQLite's side reads its columns; the rows read.
double OurRun(halvo::testing::TQueryDatabase& db, halvo::testing::TCompiledQuery& compiled, std::int64_t& rows) {
    const auto start = Clock::now();
    auto query = db.NewQuery(compiled);
    TORXContextGuard guard(db.evaluator, &db.context);
    std::unique_ptr<TORXCursor> cursor;
    bool built = false;
    query->Execute(true, "Q", true, true, cursor, built, true);
    rows = 0;
    if (cursor) {
        std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
        // The visible columns as positions in the cursor's row.
        const TORXColumns& columns = cursor->ReadColumns();
        std::vector<std::int32_t> positions;
        for (std::int32_t k = 0; k < cursor->CursorColumns().Count(); ++k) {
            const TORXColumn* source = &cursor->CursorColumns().GetColumn(k)->GetSourceColumn();
            for (std::int32_t c = 0; c < columns.Count(); ++c)
                if (columns.Column(c) == source) positions.push_back(c);
        }
        std::int64_t sum = 0;
        for (bool on = cursor->First() && !cursor->IsEOF(); on && !cursor->IsEOF(); on = cursor->Next()) {
            cursor->GetCurrentRow(*row, false);
            for (std::int32_t c : positions) {
                const TORXValue& v = *row->RowValues().GetValue(c);
                if (!v.IsNull()) sum += v.GetAsInteger();
            }
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
    }
    cursor.reset();
    return Since(start);
}

double SqliteRun(sqlite3* db, const char* sql, std::int64_t& rows) {
    const auto start = Clock::now();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) (void)sqlite3_column_int(stmt, c);
        ++rows;
    }
    sqlite3_finalize(stmt);
    return Since(start);
}

void BM_QueriesBesideSqlite(benchmark::State& state) {
    const TBesideSettings settings(state);
    halvo::testing::TQueryDatabase ours(true, settings.Files());
    ours.tableBufferSize = settings.TableBufferSize();
    ours.session.recordCalls = false;
    BuildOurTables(ours);
    TSqliteBeside beside(settings.OnDisk);
    sqlite3* lite = beside.db;
    BuildSqliteTables(lite);
    struct TCase {
        const char* Sql;
        const char* LiteSql;  // SQLite's copy of the benchmark table is "t"
        const char* Name;
        double Ours = 0;
        double Theirs = 0;
    };
    TCase cases[] = {
        {"SELECT grp, COUNT(*), SUM(qty) FROM bench GROUP BY grp", "SELECT grp, COUNT(*), SUM(qty) FROM t GROUP BY grp",
         "group"},
        {"SELECT o.v, b.qty FROM other o INNER JOIN bench b ON o.id = b.id",
         "SELECT o.v, b.qty FROM other o INNER JOIN t b ON o.id = b.id", "join"},
        {"SELECT COUNT(*) FROM bench WHERE qty * 2 > 7", "SELECT COUNT(*) FROM t WHERE qty * 2 > 7", "filter"},
    };
    std::vector<std::unique_ptr<halvo::testing::TCompiledQuery>> compiled;
    for (TCase& c : cases) compiled.push_back(ours.Compile(c.Sql));
    for (auto _ : state) {
        double total = 0;
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            std::int64_t ourRows = 0, theirRows = 0;
            cases[i].Ours = OurRun(ours, *compiled[i], ourRows);
            cases[i].Theirs = SqliteRun(lite, cases[i].LiteSql, theirRows);
            if (ourRows != theirRows) {
                state.SkipWithError((std::string(cases[i].Name) + ": " + std::to_string(ourRows) + " rows against " +
                                     std::to_string(theirRows)).c_str());
                break;
            }
            total += cases[i].Ours;
        }
        state.SetIterationTime(total);
    }
    for (const TCase& c : cases) {
        state.counters[std::string(c.Name) + "_ms"] = c.Ours * 1e3;
        state.counters[std::string("sqlite_") + c.Name + "_ms"] = c.Theirs * 1e3;
        state.counters[std::string(c.Name) + "_ratio"] = c.Theirs / c.Ours;
    }
    state.counters["filter_ns_per_row"] = cases[2].Ours * 1e9 / kRows;
    state.counters["sqlite_filter_ns_per_row"] = cases[2].Theirs * 1e9 / kRows;
}
BENCHMARK(BM_QueriesBesideSqlite)->Apply(BesideSettings)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
