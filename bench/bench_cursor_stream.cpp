// Cursor streams and cached updates of a local table on disk, beside SQLite
// doing the same work in C++ in the same run, on the same disk. Both sides
// hold the same 100,000 rows: an integer key, three strings, a number and a
// date.
//   save   SaveToStream of every row of a table cursor into a memory stream
//          beside every row of SQLite's table selected into one buffer
//   load   LoadFromStream of that stream into an empty table of the same
//          shape beside the same rows inserted into SQLite with one prepared
//          statement in one transaction
//   apply  ApplyCachedUpdates of 10,000 rows changed in the cache of a table
//          cursor beside SQLite updating the same 10,000 rows by key in one
//          transaction
// Each side's rate is rows per second; the ratio is ours over SQLite's
// (target 0.5 or more). The counters "<measure>_rows_per_s" and
// "sqlite_<measure>_rows_per_s" feed scripts/bench.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_sql_table.h"
#include "orxcommon_stream.h"
#include "orxdatetime.h"

namespace {

using namespace halvo::bench;

constexpr std::int32_t kRows = 100'000;
// Every kChangeStep-th row is changed through the cache.
constexpr std::int32_t kChangeStep = 10;
constexpr std::int32_t kChanged = kRows / kChangeStep;

constexpr const char* kOurShape =
    "(id INTEGER PRIMARY KEY, name VARCHAR(40), city VARCHAR(20), payload VARCHAR(100), amount FLOAT, "
    "born DATE)";
constexpr const char* kTheirShape =
    "(id INTEGER PRIMARY KEY, name VARCHAR(40), city VARCHAR(20), payload VARCHAR(100), amount REAL, "
    "born TEXT)";

// A row of the streamed table: the benchmark table's name and payload, a
// city of five, an amount and a date of the 2020s.
struct TStreamRow {
    std::int32_t id = 0;
    std::string name, city, payload;
    double amount = 0;
    std::int32_t year = 0, month = 0, day = 0;
    std::string IsoDate() const {
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
        return text;
    }
};

std::vector<TStreamRow> StreamRows() {
    static const char* const kCities[] = {"Amsterdam", "Bergen", "Cork", "Dundee", "Essen"};
    std::vector<TStreamRow> rows;
    rows.reserve(kRows);
    TBenchRows generator;
    for (std::int32_t id = 1; id <= kRows; ++id) {
        TBenchRow row = generator.Next(id);
        rows.push_back({id, std::move(row.name), kCities[id % 5], std::move(row.payload),
                        row.grp + row.qty / 100.0, 2020 + id % 7, 1 + id % 12, 1 + id % 28});
    }
    return rows;
}

void BindStreamRow(TStatement& insert, const TStreamRow& row) {
    insert.Param(0).SetAsInteger(row.id);
    insert.Param(1).SetAsString(row.name);
    insert.Param(2).SetAsString(row.city);
    insert.Param(3).SetAsString(row.payload);
    insert.Param(4).SetAsFloat(row.amount);
    std::int32_t date = 0;
    halvo::EncodeDate(row.year, row.month, row.day, false, date);
    insert.Param(5).SetAsDate(date);
}

void BindStreamRow(sqlite3_stmt* insert, const TStreamRow& row) {
    sqlite3_bind_int(insert, 1, row.id);
    sqlite3_bind_text(insert, 2, row.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, row.city.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, row.payload.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 5, row.amount);
    sqlite3_bind_text(insert, 6, row.IsoDate().c_str(), -1, SQLITE_TRANSIENT);
}

// SQLite's inserts of the rows into a table, one prepared statement in one
// transaction.
bool SqliteInsert(TTheirs& theirs, const char* table, const std::vector<TStreamRow>& rows) {
    const std::string sql = std::string("INSERT INTO ") + table + " VALUES(?, ?, ?, ?, ?, ?)";
    sqlite3_stmt* insert = theirs.Prepare(sql.c_str());
    bool ok = true;
    theirs.Exec("BEGIN");
    for (const TStreamRow& row : rows) {
        BindStreamRow(insert, row);
        ok = sqlite3_step(insert) == SQLITE_DONE && ok;
        sqlite3_reset(insert);
    }
    theirs.Exec("COMMIT");
    sqlite3_finalize(insert);
    return ok;
}

// SQLite's save: every row's values appended to one buffer, numbers as
// their bytes, texts with their length.
std::string SqliteSave(TTheirs& theirs) {
    std::string buffer;
    sqlite3_stmt* select = theirs.Prepare("SELECT id, name, city, payload, amount, born FROM s");
    while (sqlite3_step(select) == SQLITE_ROW) {
        const std::int32_t id = sqlite3_column_int(select, 0);
        buffer.append(reinterpret_cast<const char*>(&id), sizeof id);
        for (int column : {1, 2, 3, 5}) {
            const std::int32_t length = sqlite3_column_bytes(select, column);
            buffer.append(reinterpret_cast<const char*>(&length), sizeof length);
            buffer.append(reinterpret_cast<const char*>(sqlite3_column_text(select, column)),
                          static_cast<std::size_t>(length));
        }
        const double amount = sqlite3_column_double(select, 4);
        buffer.append(reinterpret_cast<const char*>(&amount), sizeof amount);
    }
    sqlite3_finalize(select);
    return buffer;
}

// SQLite's apply: the changed rows updated by key in one transaction.
bool SqliteUpdate(TTheirs& theirs) {
    sqlite3_stmt* update = theirs.Prepare("UPDATE s SET city = ?, amount = ? WHERE id = ?");
    bool ok = true;
    theirs.Exec("BEGIN");
    for (std::int32_t id = kChangeStep; id <= kRows; id += kChangeStep) {
        sqlite3_bind_text(update, 1, "Changed", -1, SQLITE_STATIC);
        sqlite3_bind_double(update, 2, id + 0.5);
        sqlite3_bind_int(update, 3, id);
        ok = sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(theirs.db) == 1 && ok;
        sqlite3_reset(update);
    }
    theirs.Exec("COMMIT");
    sqlite3_finalize(update);
    return ok;
}

using TCursor = std::unique_ptr<halvo::TORXCursor, std::function<void(halvo::TORXCursor*)>>;

TCursor OpenCursor(TOurs& ours, const std::string& table) {
    return TCursor(ours.db->OpenTable("", table, false, false),
                   [&ours](halvo::TORXCursor* cursor) { ours.db->FreeCursor(cursor); });
}

// The same rows changed in the cache of a cursor on s (not timed: the
// measure is the apply).
void ChangeInCache(halvo::TORXCursor& cache) {
    const std::int32_t city = cache.Columns().FindColumn("city")->ListIndex();
    const std::int32_t amount = cache.Columns().FindColumn("amount")->ListIndex();
    auto row = cache.NewRow();
    halvo::TORXContainedCursorKeyValues key(cache);
    for (std::int32_t id = kChangeStep; id <= kRows; id += kChangeStep) {
        key.GetValue(0)->SetAsInteger(id);
        if (!cache.FindKey(key, false, false)) continue;
        cache.GetCurrentRow(*row, true);
        row->RowValues().RowValue(city).SetAsString("Changed");
        row->RowValues().RowValue(city).SetModified(true);
        row->RowValues().RowValue(amount).SetAsFloat(id + 0.5);
        row->RowValues().RowValue(amount).SetModified(true);
        cache.UpdateRow(*row);
    }
}

std::int64_t SqliteCount(TTheirs& theirs, const char* sql) {
    sqlite3_stmt* count = theirs.Prepare(sql);
    const std::int64_t rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    return rows;
}

void BM_CursorStreamBesideSqlite(benchmark::State& state) {
    std::vector<TBesideSqlite> results;
    for (auto _ : state) {
        results.clear();
        const std::vector<TStreamRow> rows = StreamRows();
        TOurs ours;
        TTheirs theirs;
        ours.Exec(std::string("CREATE TABLE s ") + kOurShape);
        ours.Exec(std::string("CREATE TABLE copy ") + kOurShape);
        {
            TStatement insert(*ours.db, "INSERT INTO s VALUES (?, ?, ?, ?, ?, ?)");
            ours.db->StartTransaction({}, -1);
            for (const TStreamRow& row : rows) {
                BindStreamRow(insert, row);
                insert.Run();
            }
            ours.db->CommitTransaction(true, false);
        }
        theirs.Exec((std::string("CREATE TABLE s ") + kTheirShape + "; CREATE TABLE copy " + kTheirShape).c_str());
        if (!SqliteInsert(theirs, "s", rows)) {
            state.SkipWithError("SQLite's table could not be filled");
            return;
        }

        // save
        halvo::TORXMemoryStream stream;
        auto start = Clock::now();
        OpenCursor(ours, "s")->SaveToStream(stream, false);
        const double ourSave = Since(start);
        start = Clock::now();
        const std::string buffer = SqliteSave(theirs);
        const double theirSave = Since(start);

        // load
        stream.SetCurrentPosition(0);
        start = Clock::now();
        OpenCursor(ours, "copy")->LoadFromStream(stream, 0);
        const double ourLoad = Since(start);
        start = Clock::now();
        const bool inserted = SqliteInsert(theirs, "copy", rows);
        const double theirLoad = Since(start);

        // apply
        TCursor cursor = OpenCursor(ours, "s");
        cursor->SetActiveIndex(0);
        halvo::TORXCursor* cache = cursor->StartCachedUpdates();
        ChangeInCache(*cache);
        start = Clock::now();
        cursor->ApplyCachedUpdates(false);
        const double ourApply = Since(start);
        cursor.reset();
        start = Clock::now();
        const bool updated = SqliteUpdate(theirs);
        const double theirApply = Since(start);

        if (buffer.empty() || !inserted || !updated ||
            SqliteCount(theirs, "SELECT COUNT(*) FROM copy") != kRows) {
            state.SkipWithError("SQLite's side failed");
            return;
        }
        if (TStatement(*ours.db, "SELECT COUNT(*) FROM copy").First() != std::to_string(kRows)) {
            state.SkipWithError("the load lost rows");
            return;
        }
        if (TStatement(*ours.db, "SELECT COUNT(*) FROM s WHERE city = 'Changed'").First() !=
            std::to_string(kChanged)) {
            state.SkipWithError("the apply lost changes");
            return;
        }
        results.push_back({"save", kRows, ourSave, theirSave});
        results.push_back({"load", kRows, ourLoad, theirLoad});
        results.push_back({"apply", kChanged, ourApply, theirApply});
        state.SetIterationTime(1);
    }
    ReportBesideSqlite(state, results);
}
BENCHMARK(BM_CursorStreamBesideSqlite)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
