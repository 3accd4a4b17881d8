// Join shapes beside SQLite on the same rows (in memory on both sides, each
// at its defaults), each query run to its last row and its count compared
// with SQLite's:
//
// JoinShapesBesideSqlite/<rows>: three tables ka, kb, kc of <rows> rows
// (150, 300, 1,000), each keyed by its primary key k:
// - "comma": SELECT COUNT(*) FROM ka, kb, kc WHERE kb.k = ka.k AND
//   kc.k = kb.k, the joins written as WHERE equalities between comma
//   sources;
// - "on": the same joins written ka INNER JOIN kb ON kb.k = ka.k INNER JOIN
//   kc ON kc.k = kb.k.
// Both should take about the same time, each key found through the key's
// index; "comma_over_on" is the comma join's time over the ON join's.
//
// CorrelatedShapesBesideSqlite: a WHERE EXISTS correlated with one source
// of a FROM list written after a source it does not read, bN (1, 10 and 100
// rows): a (200 rows), a2 (its copy, outer-joined on the key), c (20 rows
// joined to a on its key) and g (2,000 rows, no index; 10 of them match a
// row of a):
// - "first_N": SELECT COUNT(*) FROM bN, a WHERE EXISTS (SELECT g.v FROM g
//   WHERE g.v = a.v);
// - "inner_N": FROM bN, a INNER JOIN c ON c.k = a.c WHERE EXISTS (...);
// - "outer_N": FROM a LEFT OUTER JOIN a2 ON a2.k = a.k, bN WHERE EXISTS
//   (SELECT g.v FROM g WHERE g.v = a2.v);
// and "empty_left": SELECT COUNT(*) FROM e LEFT OUTER JOIN (SELECT g.v AS v
// FROM g, b100) AS d ON d.v = e.v, whose preserved side e holds no row, so
// that the derived table (200,000 rows) need not be built.
// The condition is evaluated once per row of a, so each shape's time stays
// about flat from b1 to b100: "<shape>_growth" is the time with b100 over
// the time with b1 (in one round). A ratio is SQLite's time over ours.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_beside.h"
#include "bench_query_beside.h"
#include "query_test_database.h"

namespace {

using namespace halvo;
using namespace halvo::bench;
using halvo::testing::TCompiledQuery;
using halvo::testing::TQueryDatabase;

// Our run read to its last row; the first column of the last row (the
// count) in count.
double OurRun(TQueryDatabase& db, TCompiledQuery& compiled, std::int64_t& count) {
    count = -1;
    return OurTimedRun(db, compiled, [&count](TORXCursor& cursor) {
        std::unique_ptr<TORXCursorRow> row = cursor.NewRow();
        // The first visible column's place in the cursor's row.
        const TORXColumn* first = &cursor.CursorColumns().GetColumn(0)->GetSourceColumn();
        std::int32_t position = 0;
        for (std::int32_t c = 0; c < cursor.ReadColumns().Count(); ++c)
            if (cursor.ReadColumns().Column(c) == first) position = c;
        for (bool on = cursor.First() && !cursor.IsEOF(); on && !cursor.IsEOF(); on = cursor.Next()) {
            cursor.GetCurrentRow(*row, false);
            const TORXValue& v = *row->RowValues().GetValue(position);
            count = v.IsNull() ? 0 : v.GetAsInteger();
        }
    });
}

double SqliteRun(sqlite3* db, const std::string& sql, std::int64_t& count) {
    count = -1;
    return SqliteTimedRun(db, sql, [&count](sqlite3_stmt* stmt) { count = sqlite3_column_int64(stmt, 0); });
}

// One query of a benchmark: its name, its text (the same on both sides),
// the compiled query and both sides' times of the last round.
struct TShape {
    std::string Name;
    std::string Sql;
    std::unique_ptr<TCompiledQuery> Compiled;
    double Ours = 0;
    double Theirs = 0;
};

// Runs every shape once on both sides per iteration; false (the benchmark
// skipped with the reason) when the counts differ.
bool RunShapes(benchmark::State& state, TQueryDatabase& ours, sqlite3* theirs, std::vector<TShape>& shapes) {
    for (auto _ : state) {
        double total = 0;
        for (TShape& s : shapes) {
            std::int64_t ourCount = 0, theirCount = 0;
            s.Ours = OurRun(ours, *s.Compiled, ourCount);
            s.Theirs = SqliteRun(theirs, s.Sql, theirCount);
            if (ourCount != theirCount) {
                state.SkipWithError(
                    (s.Name + ": " + std::to_string(ourCount) + " against " + std::to_string(theirCount)).c_str());
                return false;
            }
            total += s.Ours;
        }
        state.SetIterationTime(total);
    }
    for (const TShape& s : shapes) {
        state.counters[s.Name + "_ms"] = s.Ours * 1e3;
        state.counters["sqlite_" + s.Name + "_ms"] = s.Theirs * 1e3;
        state.counters[s.Name + "_ratio"] = s.Theirs / s.Ours;
    }
    return true;
}

// ---- three keyed sources joined by WHERE equalities or by ON

void BM_JoinShapesBesideSqlite(benchmark::State& state) {
    const auto rows = static_cast<std::int32_t>(state.range(0));
    TQueryDatabase ours(true, halvo::testing::TQueryFiles::Memory);
    ours.session.recordCalls = false;
    TSqliteBeside beside(false);
    TTwinTables tables(ours);
    for (const char* table : {"ka", "kb", "kc"}) {
        tables.Create(table, {"k", "v"});
        // Keys in a different order in each table, so that no join walks
        // two tables side by side.
        for (std::int32_t i = 1; i <= rows; ++i) {
            const std::int32_t k = table[1] == 'b' ? rows + 1 - i : i;
            tables.Insert(table, {k, k % 7});
        }
    }
    tables.Commit(beside.db);
    std::vector<TShape> shapes;
    shapes.push_back({"comma", "SELECT COUNT(*) FROM ka, kb, kc WHERE kb.k = ka.k AND kc.k = kb.k", nullptr});
    shapes.push_back({"on", "SELECT COUNT(*) FROM ka INNER JOIN kb ON kb.k = ka.k INNER JOIN kc ON kc.k = kb.k", nullptr});
    for (TShape& s : shapes) s.Compiled = ours.Compile(s.Sql);
    if (RunShapes(state, ours, beside.db, shapes)) state.counters["comma_over_on"] = shapes[0].Ours / shapes[1].Ours;
}
// The sizes at which a comma join that filters generated rows instead of
// finding keys takes seconds to minutes (bench/README.md).
BENCHMARK(BM_JoinShapesBesideSqlite)
    ->ArgName("rows")
    ->Arg(150)
    ->Arg(300)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// ---- a correlated condition beside sources it does not read

const char* const kExists = " WHERE EXISTS (SELECT g.v FROM g WHERE g.v = ";

std::string ShapeSql(const std::string& shape, const std::string& b) {
    if (shape == "first") return "SELECT COUNT(*) FROM " + b + ", a" + kExists + "a.v)";
    if (shape == "inner") return "SELECT COUNT(*) FROM " + b + ", a INNER JOIN c ON c.k = a.c" + kExists + "a.v)";
    return "SELECT COUNT(*) FROM a LEFT OUTER JOIN a2 ON a2.k = a.k, " + b + kExists + "a2.v)";
}

// The correlated sources, a2 (a copy of a) and e (no rows).
void BuildCorrelated(TQueryDatabase& db, sqlite3* lite) {
    TTwinTables tables(db);
    CreateCorrelatedSources(tables, false);
    CreateA(tables, "a2", false);
    tables.Create("e", {"k", "v"});
    tables.Commit(lite);
}

void BM_CorrelatedShapesBesideSqlite(benchmark::State& state) {
    TQueryDatabase ours(true, halvo::testing::TQueryFiles::Memory);
    ours.session.recordCalls = false;
    TSqliteBeside beside(false);
    BuildCorrelated(ours, beside.db);
    std::vector<TShape> shapes;
    for (const char* shape : {"first", "inner", "outer"})
        for (const std::int32_t rows : kBSizes)
            shapes.push_back({std::string(shape) + "_" + std::to_string(rows),
                              ShapeSql(shape, "b" + std::to_string(rows)), nullptr});
    shapes.push_back(
        {"empty_left", "SELECT COUNT(*) FROM e LEFT OUTER JOIN (SELECT g.v AS v FROM g, b100) AS d ON d.v = e.v",
         nullptr});
    for (TShape& s : shapes) s.Compiled = ours.Compile(s.Sql);
    if (!RunShapes(state, ours, beside.db, shapes)) return;
    // Each correlated shape's cases run from b1 to b100.
    for (std::size_t i = 0; i + 2 < shapes.size(); i += 3) {
        const std::string shape = shapes[i].Name.substr(0, shapes[i].Name.find('_'));
        state.counters[shape + "_growth"] = shapes[i + 2].Ours / shapes[i].Ours;
    }
}
BENCHMARK(BM_CorrelatedShapesBesideSqlite)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
