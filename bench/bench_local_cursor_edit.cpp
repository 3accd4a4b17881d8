// Local cursors editing and finding rows of the benchmark table beside
// SQLite on the same rows, in the same run. The table: INTEGER primary key
// id, VarChar(40) name with an ANSI_CI index (COLLATE NOCASE in SQLite),
// Integer grp (1,000 values) and qty, a VarChar(100) payload; both on disk.
// - N inserts through a cursor's table-write bracket into the empty table,
//   flushed every GetRowBufferCount rows, beside SQLite inserting the same
//   rows in one transaction: rows per second, "ours_over_sqlite" >= 1;
// - random primary-key lookups through an indexed cursor (FindKey, then
//   GetCurrentRow) beside SQLite's prepared lookup of the row by id:
//   microseconds per lookup, "sqlite_over_ours" >= 1.
// The table's index cache is as large as SQLite's default page cache.
// N is 1,000,000, or HALVO_BENCH_CURSOR_ROWS.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orxexec_factory.h"
#include "orxlocal_cursor.h"
#include "orxlocal_eval.h"
#include "orxstring_collate.h"
#include "table_manager_fixture.h"

namespace {

using namespace halvo;
using namespace halvo::testing;
using Clock = std::chrono::steady_clock;

// Number of ids looked up on each side, and the divisor that turns both total times into a time
// per lookup.
constexpr int kLookups = 200'000;
// SQLite's default page cache: 2,000 KiB.
constexpr std::int32_t kSqliteCacheBytes = 2'048'000;

// The atoi result is used only when positive, so an unset variable, text without a leading number,
// zero and a negative value all give 1,000,000; "5000" gives 5,000 rows.
int Rows() {
    const char* text = std::getenv("HALVO_BENCH_CURSOR_ROWS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1'000'000;
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct TBenchRow {
    std::int32_t id;
    std::string name;
    std::int32_t grp;
    std::int32_t qty;
    std::string payload;
};

// The fixed seed gives both benchmarks the same rows for the same count. Ids run from 1 to rows
// without gaps, which the random lookups rely on to hit a row each time.
std::vector<TBenchRow> BenchRows(int rows) {
    std::mt19937 rng(7);
    // Names of 8 to 40 letters fit the 40-character column, and 0 to 51 covers the 52 letters
    // without reaching the array's closing null.
    std::uniform_int_distribution<int> length(8, 40), letter(0, 51), grp(1, 1000), qty(0, 9999);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<TBenchRow> result(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        TBenchRow& r = result[static_cast<size_t>(i)];
        r.id = i + 1;
        for (int n = length(rng); n > 0; --n) r.name += letters[letter(rng)];
        r.grp = grp(rng);
        r.qty = qty(rng);
        // Lengths run from 60 to 99, within the 100-character column. Row i = 45 gets 60 + 5 = 65
        // characters of 't', since 45 % 26 is 19.
        r.payload.assign(60 + static_cast<size_t>(i % 40), static_cast<char>('a' + i % 26));
    }
    return result;
}

// One session's database whose tables hand out local cursors.
class TBenchDatabase : public TTableDatabase {
public:
    // The managers are freed here, in the derived destructor, because localFactory and
    // localEvaluator are destroyed before the base class is. An exception must not leave a
    // destructor, so a failing close is swallowed and FreeManagers still runs.
    ~TBenchDatabase() override {
        try {
            managers.CloseKeptOpenManagers();
        } catch (...) {
        }
        managers.FreeManagers();
    }
    TORXExecutionFactory& ExecutionFactory() override { return localFactory; }
    TORXStorageEvaluator& Evaluator() override { return localEvaluator; }

    // The order of the columns matters: FillThroughCursor sets them by position, id at 1 to
    // payload at 5. The case-insensitive collation on name makes ByName the counterpart of
    // SQLite's NOCASE index.
    TORXTableManager& CreateBenchTable() {
        TORXBaseTable& table = CreateTable("Bench", [](TTableDefinition& d) {
            d.Column("id", dtInteger);
            d.Column("name", dtChar, 40).SetCollation(kCollationCaseInsensitive);
            d.Column("grp", dtInteger);
            d.Column("qty", dtInteger);
            d.Column("payload", dtChar, 100);
            d.PrimaryKey("PK", {"id"});
            d.Index("ByName", {"name"});
            // The index cache as large as SQLite's page cache.
            d.Table().SetMaxIndexBufferSize(kSqliteCacheBytes);
        });
        return Open(table);
    }
    // A unique_ptr cannot downcast itself, so ownership is released and wrapped again. The
    // unchecked static_cast holds only while ExecutionFactory returns the local factory, whose
    // cursors are local ones.
    std::unique_ptr<TORXLocalCursor> Cursor(TORXTableManager& manager, bool indexed) {
        std::unique_ptr<TORXCursor> cursor = manager.OpenCursor("Bench", false, false, indexed);
        return std::unique_ptr<TORXLocalCursor>(static_cast<TORXLocalCursor*>(cursor.release()));
    }

    TORXLocalExecutionFactory localFactory;
    TORXLocalExprEvaluator localEvaluator{true};
};

struct TSqliteTable {
    // The index exists before any row does, so Fill pays for its upkeep on every insert, as our
    // side does with ByName.
    explicit TSqliteTable(const std::string& folder) {
        sqlite3_open((folder + "/bench.db").c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, grp INTEGER, qty INTEGER, payload TEXT);"
                     "CREATE INDEX t_name ON t(name COLLATE NOCASE);",
                     nullptr, nullptr, nullptr);
    }
    ~TSqliteTable() { sqlite3_close(db); }
    // The time covers preparing the statement, all inserts and the COMMIT, so the cost of ending
    // the transaction is counted, as EndTableWrite is on our side.
    double Fill(const std::vector<TBenchRow>& rows) {
        const auto start = Clock::now();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr);
        for (const TBenchRow& r : rows) {
            sqlite3_bind_int(insert, 1, r.id);
            // SQLITE_STATIC lets SQLite read the string in place without a copy; r must stay
            // unchanged until the step below has run.
            sqlite3_bind_text(insert, 2, r.name.c_str(), static_cast<int>(r.name.size()), SQLITE_STATIC);
            sqlite3_bind_int(insert, 3, r.grp);
            sqlite3_bind_int(insert, 4, r.qty);
            sqlite3_bind_text(insert, 5, r.payload.c_str(), static_cast<int>(r.payload.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            // A stepped statement has to be reset before the next row's values can be bound to it.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return Since(start);
    }
    double Lookups(const std::vector<std::int32_t>& ids) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM t WHERE id = ?", -1, &select, nullptr);
        std::int64_t sum = 0;
        const auto start = Clock::now();
        for (const std::int32_t id : ids) {
            sqlite3_bind_int(select, 1, id);
            if (sqlite3_step(select) == SQLITE_ROW) {
                // Every column is touched, so that SQLite does the work of fetching the whole row
                // and not just of finding it.
                sum += sqlite3_column_int(select, 0) + sqlite3_column_bytes(select, 1) +
                       sqlite3_column_int(select, 2) + sqlite3_column_int(select, 3) + sqlite3_column_bytes(select, 4);
                benchmark::DoNotOptimize(sqlite3_column_text(select, 1));
            }
            sqlite3_reset(select);
        }
        const double seconds = Since(start);
        benchmark::DoNotOptimize(sum);
        sqlite3_finalize(select);
        return seconds;
    }
    sqlite3* db = nullptr;
};

// Inserts the rows through the cursor's bracket; the seconds it took.
double FillThroughCursor(TORXTableManager& manager, TORXLocalCursor& cursor, const std::vector<TBenchRow>& rows) {
    auto row = cursor.NewRow();
    TORXCursorRowValues& values = row->RowValues();
    const auto start = Clock::now();
    cursor.BeginTableWrite();
    // At least 1, because a count of 0 would never equal the incremented pending and no flush
    // would happen inside the loop. With a count of 100 and 250 rows, the loop flushes after rows
    // 100 and 200.
    const std::int32_t flushEvery = std::max(manager.GetRowBufferCount(), 1);
    std::int32_t pending = 0;
    for (const TBenchRow& r : rows) {
        // One row object serves all inserts, so it is initialized again before each set of values.
        cursor.InitializeRow(*row);
        values[1].SetAsInteger(r.id);
        values[2].SetAsString(r.name);
        values[3].SetAsInteger(r.grp);
        values[4].SetAsInteger(r.qty);
        values[5].SetAsString(r.payload);
        for (std::int32_t c = 1; c <= 5; ++c) values.RowValue(c).SetModified(true);
        cursor.InsertRow(*row);
        if (++pending == flushEvery) {
            cursor.FlushTableWrite();
            pending = 0;
        }
    }
    // Ends the bracket for the rows still pending since the last flush, 50 in the example of 250
    // rows, and is part of the measured time.
    cursor.EndTableWrite();
    return Since(start);
}

void BM_CursorBulkInsertBesideSqlite(benchmark::State& state) {
    const int rows = Rows();
    const std::vector<TBenchRow> data = BenchRows(rows);
    for (auto _ : state) {
        TBenchDatabase db;
        TORXTableManager& manager = db.CreateBenchTable();
        double ours = 0;
        {
            // The inner block destroys the cursor before its manager is closed below.
            auto cursor = db.Cursor(manager, false);
            ours = FillThroughCursor(manager, *cursor, data);
        }
        TSqliteTable sqlite(db.folder->path);
        const double theirs = sqlite.Fill(data);
        state.counters["rows_per_s"] = rows / ours;
        state.counters["sqlite_rows_per_s"] = rows / theirs;
        // The ratio of the two rates, in which rows cancels out: 2 seconds for ours against 3 for
        // SQLite gives 1.5.
        state.counters["ours_over_sqlite"] = theirs / ours;
        db.Close(manager);
    }
}
// The framework's own time also takes in creating the tables and SQLite's run, so the results to
// read are the counters.
BENCHMARK(BM_CursorBulkInsertBesideSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CursorFindKeyBesideSqlite(benchmark::State& state) {
    const int rows = Rows();
    const std::vector<TBenchRow> data = BenchRows(rows);
    std::mt19937 rng(11);
    // Both bounds are inclusive and match the ids of BenchRows; an id may be picked more than
    // once. Both sides get the same list in the same order.
    std::uniform_int_distribution<std::int32_t> pick(1, rows);
    std::vector<std::int32_t> ids(kLookups);
    for (auto& id : ids) id = pick(rng);
    for (auto _ : state) {
        TBenchDatabase db;
        TORXTableManager& manager = db.CreateBenchTable();
        {
            auto loader = db.Cursor(manager, false);
            FillThroughCursor(manager, *loader, data);
        }
        auto cursor = db.Cursor(manager, true);
        auto row = cursor->NewRow();
        // One key object is reused for all lookups, with only its value replaced, much as SQLite
        // rebinds one prepared statement.
        TORXContainedCursorKeyValues key(*cursor);
        std::int64_t sum = 0;
        const auto start = Clock::now();
        for (const std::int32_t id : ids) {
            key.GetValue(0)->SetAsInteger(id);
            if (cursor->FindKey(key, false, false)) {
                cursor->GetCurrentRow(*row, false);
                sum += row->RowValues()[1].GetAsInteger();
            }
        }
        const double ours = Since(start) / kLookups;
        benchmark::DoNotOptimize(sum);
        // Built only after our lookups have been timed, so that loading it does not fall into our
        // measurement.
        TSqliteTable sqlite(db.folder->path);
        sqlite.Fill(data);
        const double theirs = sqlite.Lookups(ids) / kLookups;
        state.counters["us_per_lookup"] = ours * 1e6;
        state.counters["sqlite_us_per_lookup"] = theirs * 1e6;
        state.counters["sqlite_over_ours"] = theirs / ours;
        // Ids are positive, so this is 1 as soon as one lookup found its row and 0 when none did;
        // it does not count the hits.
        state.counters["found"] = static_cast<double>(sum > 0);
        // The cursor is destroyed before its manager is closed, as the block above does for the
        // loader.
        cursor.reset();
        db.Close(manager);
    }
}
BENCHMARK(BM_CursorFindKeyBesideSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
