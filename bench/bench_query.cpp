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
//
// UnreadSourceBesideSqlite: a WHERE condition with a correlated sub-query
// that reads one source, beside SQLite on the same rows (in memory on both
// sides, each at its defaults), as a source the condition does not read
// grows: a (200 rows), b1, b10 and
// b100 (1, 10 and 100 rows), c and d (20 and 10 rows, joined to a on their
// primary keys) and g (2,000 rows, no index; 10 of them match a row of a):
// - "pair": SELECT a.k, b.k FROM a, b WHERE EXISTS (SELECT g.v FROM g WHERE
//   g.v = a.v);
// - "view": a grouped view over a four-source query with that condition,
//   SELECT gv.k, gv.n FROM gv, where gv is SELECT a.k, COUNT(*) FROM a
//   INNER JOIN c ON c.k = a.c INNER JOIN d ON d.k = a.d, b WHERE EXISTS
//   (...) GROUP BY a.k.
// A column of c that no query reads changes before each run, so that the
// view is computed each time rather than answered from its last result.
// The condition is tested once for each row of a, so each time stays about
// flat from b1 to b100: "<shape>_growth" is the time with b100 over the time
// with b1 (in one round), "<shape>_<rows>_ratio" SQLite's time over ours.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "bench_beside.h"
#include "bench_cursor_table.h"
#include "bench_query_beside.h"
#include "query_test_database.h"

namespace {

using namespace halvo;
using namespace halvo::bench;

constexpr std::int32_t kRows = 100'000;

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

// Our run: every row read with each visible column's value taken as an
// integer, as SQLite's side reads its columns; the rows read.
double OurRun(halvo::testing::TQueryDatabase& db, halvo::testing::TCompiledQuery& compiled, std::int64_t& rows) {
    rows = 0;
    return OurTimedRun(db, compiled, [&rows](TORXCursor& cursor) {
        std::unique_ptr<TORXCursorRow> row = cursor.NewRow();
        // The visible columns as positions in the cursor's row.
        const TORXColumns& columns = cursor.ReadColumns();
        std::vector<std::int32_t> positions;
        for (std::int32_t k = 0; k < cursor.CursorColumns().Count(); ++k) {
            const TORXColumn* source = &cursor.CursorColumns().GetColumn(k)->GetSourceColumn();
            for (std::int32_t c = 0; c < columns.Count(); ++c)
                if (columns.Column(c) == source) positions.push_back(c);
        }
        std::int64_t sum = 0;
        for (bool on = cursor.First() && !cursor.IsEOF(); on && !cursor.IsEOF(); on = cursor.Next()) {
            cursor.GetCurrentRow(*row, false);
            for (std::int32_t c : positions) {
                const TORXValue& v = *row->RowValues().GetValue(c);
                if (!v.IsNull()) sum += v.GetAsInteger();
            }
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
    });
}

double SqliteRun(sqlite3* db, const std::string& sql, std::int64_t& rows) {
    rows = 0;
    return SqliteTimedRun(db, sql, [&rows](sqlite3_stmt* stmt) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) (void)sqlite3_column_int(stmt, c);
        ++rows;
    });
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

// ---- a WHERE condition beside a source it does not read

std::string ViewSql(const std::string& b) {
    return "SELECT a.k AS k, COUNT(*) AS n FROM a INNER JOIN c ON c.k = a.c INNER JOIN d ON d.k = a.d, " + b +
           " WHERE EXISTS (SELECT g.v FROM g WHERE g.v = a.v) GROUP BY a.k";
}

std::string PairSql(const std::string& b) {
    return "SELECT a.k, " + b + ".k FROM a, " + b + " WHERE EXISTS (SELECT g.v FROM g WHERE g.v = a.v)";
}

// The correlated sources (a with d, the key of its row in d), d (keys 1 to
// 10, y = k) and the views gvN.
void BuildCorrelated(halvo::testing::TQueryDatabase& db, sqlite3* lite) {
    TTwinTables tables(db);
    CreateCorrelatedSources(tables, true);
    tables.Create("d", {"k", "y"});
    for (std::int32_t k = 1; k <= 10; ++k) tables.Insert("d", {k, k});
    for (const std::int32_t rows : kBSizes)
        tables.CreateView("gv" + std::to_string(rows), ViewSql("b" + std::to_string(rows)));
    tables.Commit(lite);
}

void BM_UnreadSourceBesideSqlite(benchmark::State& state) {
    halvo::testing::TQueryDatabase ours(true, halvo::testing::TQueryFiles::Memory);
    ours.session.recordCalls = false;
    TSqliteBeside beside(false);
    BuildCorrelated(ours, beside.db);
    struct TCase {
        std::string Shape;
        std::int32_t Rows = 0;
        std::string Sql;
        std::unique_ptr<halvo::testing::TCompiledQuery> Compiled;
        double Ours = 0;
        double Theirs = 0;
    };
    std::vector<TCase> cases;
    for (const char* shape : {"pair", "view"})
        for (const std::int32_t rows : kBSizes) {
            const std::string b = "b" + std::to_string(rows);
            TCase c;
            c.Shape = shape;
            c.Rows = rows;
            c.Sql = c.Shape == "pair" ? PairSql(b) : "SELECT gv.k, gv.n FROM gv" + std::to_string(rows) + " AS gv";
            c.Compiled = ours.Compile(c.Sql);
            cases.push_back(std::move(c));
        }
    std::int64_t stamp = 0;
    for (auto _ : state) {
        double total = 0;
        for (TCase& c : cases) {
            std::int64_t ourRows = 0, theirRows = 0;
            // A view whose tables have not changed answers from its last
            // result: a column no query reads changes first, so that it is
            // computed again.
            ours.Update("c", 1, "x", ++stamp);
            c.Ours = OurRun(ours, *c.Compiled, ourRows);
            c.Theirs = SqliteRun(beside.db, c.Sql, theirRows);
            if (ourRows != theirRows) {
                state.SkipWithError((c.Shape + "_" + std::to_string(c.Rows) + ": " + std::to_string(ourRows) +
                                     " rows against " + std::to_string(theirRows))
                                        .c_str());
                return;
            }
            total += c.Ours;
        }
        state.SetIterationTime(total);
    }
    for (const TCase& c : cases) {
        const std::string name = c.Shape + "_" + std::to_string(c.Rows);
        state.counters[name + "_ms"] = c.Ours * 1e3;
        state.counters["sqlite_" + name + "_ms"] = c.Theirs * 1e3;
        state.counters[name + "_ratio"] = c.Theirs / c.Ours;
    }
    // Each shape's cases run from b1 to b100.
    for (std::size_t i = 0; i + 2 < cases.size(); i += 3)
        state.counters[cases[i].Shape + "_growth"] = cases[i + 2].Ours / cases[i].Ours;
}
BENCHMARK(BM_UnreadSourceBesideSqlite)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
