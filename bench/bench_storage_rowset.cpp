// Row, BLOB and published-updates files beside SQLite, warm operating-system
// cache, no operating-system flush on either side (SQLite with
// synchronous=OFF):
// - a 1 MB value: WriteValue + flush, and ReadValue, in 512-byte and
//   32 KB blocks, beside SQLite writing and reading a 1 MB blob (targets:
//   "write_ratio" and "read_ratio" = our MB/s over SQLite's, at least 1);
// - 1M rows of 100 bytes appended through the navigator in one scope and
//   flushed, beside SQLite inserting them into a rowid table in one
//   transaction ("append_ratio" >= 1);
// - sequential MoveNext over those rows beside SQLite's full scan
//   ("scan_ratio" >= 1), and SetToRowNumber of random rows beside SQLite's
//   random rowid lookup ("seek_ratio" >= 1).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalog_table_fixture.h"
#include "orxrowsetnav.h"
#include "rowset_test_table.h"

namespace {

using namespace halvo;
using namespace halvo::testing;
using Clock = std::chrono::steady_clock;

// Elapsed seconds as a double, so callers can divide by a row count without losing the fraction.
// The steady clock keeps a change of the system time out of the figures.
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

constexpr std::int32_t kBlobBytes = 1 << 20;
constexpr std::int32_t kRows = 1'000'000;
// The payload itself is 77 bytes, which is why the column width and the payload vector below both
// use kRowDataBytes - 1. Change this and the 100-byte row size in the sum changes with it.
constexpr std::int32_t kRowDataBytes = 78;  // 17 + 5 (__RowID) + 1 + 77 = 100-byte rows
constexpr std::int32_t kSeeks = 100'000;

// Owns one connection for a measurement. Statements must be finalized before this goes out of
// scope, because sqlite3_close refuses to close a connection that still has open statements.
struct SqliteDb {
    explicit SqliteDb(const std::string& path) {
        sqlite3_open(path.c_str(), &db);
        // Matches the EndUpdate calls that pass false for the operating-system flush, so neither
        // side waits for the disk.
        sqlite3_exec(db, "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    }
    ~SqliteDb() { sqlite3_close(db); }
    sqlite3* db = nullptr;
};

// --- BLOB values ---

void BM_BlobValueBesideSqlite(benchmark::State& state) {
    const std::int32_t blockSize = static_cast<std::int32_t>(state.range(0));
    std::vector<std::uint8_t> bytes(kBlobBytes);
    // 31 is odd, so the pattern runs through all 256 byte values before it repeats; for example i
    // = 9 gives 279, stored as 23.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
    // Each iteration overwrites these, so the counters after the loop show the last iteration, not
    // an average.
    double ourWrite = 0, ourRead = 0, liteWrite = 0, liteRead = 0;
    for (auto _ : state) {
        // Declared outside the two inner blocks so that our files and the SQLite connection are
        // both gone before the folder object is destroyed.
        ScratchFolder folder;
        {
            TTableFixture fixture;
            fixture.Add("__RowID", dtInteger).SetHidden(true);
            fixture.table.columns.RebuildLayout();
            TORXEngineManagerSettings settings;
            TORXOSFileManager files(nullptr);
            RowsetOwner owner(files, settings, folder.Path(), "B");
            owner.Make(fixture.table.columns, blockSize);
            owner.blobs->OpenOrCreate();
            TORXMemoryStream in, out;
            // The size is set before the memcpy because Memory() must already have room for the
            // whole value.
            in.SetStreamSize(kBlobBytes);
            std::memcpy(in.Memory(), bytes.data(), bytes.size());
            // Lives outside the loop so that what the first pass leaves in it reaches the second
            // pass and ReadValue. Resetting it between passes would break the rewrite of the same
            // chain.
            std::int32_t first = 0;
            // The first write lays out the chain; the measured one rewrites it.
            for (int pass = 0; pass < 2; ++pass) {
                const auto start = Clock::now();
                owner.blobs->BeginUpdate();
                owner.blobs->WriteValue(1, first, in);
                // The flush belongs to the write time, so EndUpdate stays ahead of the clock
                // reading. The second pass overwrites the first one's time.
                owner.blobs->EndUpdate(false, false);
                ourWrite = Since(start);
            }
            const auto start = Clock::now();
            owner.blobs->ReadValue(1, first, out);
            ourRead = Since(start);
            // SkipWithError marks the run as failed but does not leave the function; the SQLite
            // half still runs and the loop ends at its next check.
            if (out.Size() != kBlobBytes) state.SkipWithError("short read");
        }
        {
            SqliteDb lite(folder.Path() + "/blob.db");
            sqlite3_exec(lite.db, "CREATE TABLE b(id INTEGER PRIMARY KEY, data BLOB);", nullptr, nullptr, nullptr);
            sqlite3_stmt* put = nullptr;
            sqlite3_prepare_v2(lite.db, "INSERT OR REPLACE INTO b(id, data) VALUES(1, ?)", -1, &put, nullptr);
            // The same two passes as above: the first inserts row 1, the second replaces it, and
            // only the second time is kept.
            for (int pass = 0; pass < 2; ++pass) {
                const auto start = Clock::now();
                // SQLITE_STATIC makes SQLite read straight from bytes without a copy, so the
                // vector must stay alive and unchanged while it is bound.
                sqlite3_bind_blob(put, 1, bytes.data(), kBlobBytes, SQLITE_STATIC);
                // No transaction is open, so each step commits by itself and the commit is part of
                // the time, as EndUpdate is on our side.
                sqlite3_step(put);
                sqlite3_reset(put);
                liteWrite = Since(start);
            }
            sqlite3_finalize(put);
            sqlite3_stmt* get = nullptr;
            sqlite3_prepare_v2(lite.db, "SELECT data FROM b WHERE id = 1", -1, &get, nullptr);
            std::vector<std::uint8_t> copy(kBlobBytes);
            const auto start = Clock::now();
            // The blob pointer is valid only until the next step, reset or finalize. Copying the
            // value out also gives SQLite the same job as ReadValue, which fills a stream of the
            // caller's.
            if (sqlite3_step(get) == SQLITE_ROW)
                std::memcpy(copy.data(), sqlite3_column_blob(get, 0), static_cast<size_t>(sqlite3_column_bytes(get, 0)));
            liteRead = Since(start);
            benchmark::DoNotOptimize(copy.data());
            sqlite3_finalize(get);
        }
        // Only our own times are reported as the iteration time; SQLite's appear in the counters
        // alone.
        state.SetIterationTime(ourWrite + ourRead);
    }
    const double mb = kBlobBytes / 1e6;
    state.counters["write_MBps"] = mb / ourWrite;
    state.counters["read_MBps"] = mb / ourRead;
    state.counters["sqlite_write_MBps"] = mb / liteWrite;
    state.counters["sqlite_read_MBps"] = mb / liteRead;
    // The size cancels out, so a ratio of speeds becomes SQLite's time over ours: 2 ms against 1
    // ms gives 2, and above 1 we are faster.
    state.counters["write_ratio"] = liteWrite / ourWrite;
    state.counters["read_ratio"] = liteRead / ourRead;
}
BENCHMARK(BM_BlobValueBesideSqlite)->Arg(512)->Arg(32'768)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// --- rows through the navigator ---

void BM_RowsBesideSqlite(benchmark::State& state) {
    double ourAppend = 0, ourScan = 0, ourSeek = 0, liteAppend = 0, liteScan = 0, liteSeek = 0;
    // The fixed seed gives the same row sequence in each run, and both engines look up the same
    // list.
    std::mt19937 random(7);
    std::vector<std::int32_t> seeks(kSeeks);
    // The remainder lies in 0 to 999,999, so adding 1 gives row numbers 1 to 1,000,000, and each
    // lookup names an existing row.
    for (auto& s : seeks) s = static_cast<std::int32_t>(random() % kRows) + 1;
    std::vector<std::uint8_t> payload(kRowDataBytes - 1, 0x5A);
    for (auto _ : state) {
        ScratchFolder folder;
        {
            TTableFixture fixture;
            fixture.Add("__RowID", dtInteger).SetHidden(true);
            fixture.Add("d", dtBytes, kRowDataBytes - 1, stFixed);
            fixture.table.columns.RebuildLayout();
            fixture.table.columns.RebuildDependentColumns();
            TORXEngineManagerSettings settings;
            TORXOSFileManager files(nullptr);
            RowsetOwner owner(files, settings, folder.Path(), "R");
            owner.Make(fixture.table.columns);
            owner.rows->OpenOrCreate();
            TORXRowsetNavigator nav(*owner.rows);
            // Declared before values, so it is destroyed after them; values stays bound to this
            // row for the whole append.
            std::unique_ptr<TORXRowsetRow> scratch(owner.rows->NewRow());
            TORXRowsetRowValues values(*owner.rows, fixture.table.columns);
            values.BindRow(scratch.get());
            // Clearing comes first, since it would wipe the payload if it ran later. The payload
            // is then set once, and the loop changes only column 0, the row ID.
            values.SetAllNull();
            values[1].SetRawBytes(payload);
            auto start = Clock::now();
            owner.rows->BeginUpdate();
            for (std::int32_t i = 0; i < kRows; ++i) {
                values[0].SetRawInteger(owner.rows->NextRowId());
                // InsertRow takes these as arguments, but the loop has no use for what they hold
                // afterwards.
                std::int32_t counter = 0, row = 0;
                nav.InsertRow(owner.rows->NextVersion(), values, counter, row);
            }
            // Ends the single scope around all the rows inside the timed part, so the append time
            // includes writing them out.
            owner.rows->EndUpdate(false, false);
            ourAppend = Since(start);
            bool stop = false;
            std::int64_t sum = 0;
            start = Clock::now();
            // Reading the version of each row makes the scan touch the row and not just move the
            // position; the sum is handed to DoNotOptimize so the reads stay.
            for (bool on = nav.MoveFirst(stop); on; on = nav.MoveNext(stop)) sum += nav.CurrentRow().RowVersion();
            // Stored per row, unlike ourAppend, which is the total: a scan of 0.05 s gives 50 ns.
            ourScan = Since(start) / kRows;
            start = Clock::now();
            for (std::int32_t n : seeks) {
                nav.SetToRowNumber(n, stop);
                sum += nav.CurrentRow().RowVersion();
            }
            ourSeek = Since(start) / kSeeks;
            benchmark::DoNotOptimize(sum);
            if (owner.rows->RowCount() != kRows) state.SkipWithError("row count");
        }
        {
            SqliteDb lite(folder.Path() + "/rows.db");
            sqlite3_exec(lite.db, "CREATE TABLE t(id INTEGER PRIMARY KEY, d BLOB);", nullptr, nullptr, nullptr);
            // The id is left out, so SQLite numbers the rows of the empty table from 1 upward,
            // which makes the row numbers in seeks valid rowids here too.
            sqlite3_stmt* put = nullptr;
            sqlite3_prepare_v2(lite.db, "INSERT INTO t(d) VALUES(?)", -1, &put, nullptr);
            auto start = Clock::now();
            // One transaction stands for our one update scope. Without it each INSERT would commit
            // separately and the comparison would measure commits.
            sqlite3_exec(lite.db, "BEGIN;", nullptr, nullptr, nullptr);
            for (std::int32_t i = 0; i < kRows; ++i) {
                sqlite3_bind_blob(put, 1, payload.data(), static_cast<int>(payload.size()), SQLITE_STATIC);
                sqlite3_step(put);
                sqlite3_reset(put);
            }
            sqlite3_exec(lite.db, "COMMIT;", nullptr, nullptr, nullptr);
            liteAppend = Since(start);
            sqlite3_finalize(put);
            sqlite3_stmt* scan = nullptr;
            sqlite3_prepare_v2(lite.db, "SELECT d FROM t", -1, &scan, nullptr);
            std::int64_t sum = 0;
            start = Clock::now();
            while (sqlite3_step(scan) == SQLITE_ROW) sum += sqlite3_column_bytes(scan, 0);
            liteScan = Since(start) / kRows;
            sqlite3_finalize(scan);
            sqlite3_stmt* get = nullptr;
            sqlite3_prepare_v2(lite.db, "SELECT d FROM t WHERE id = ?", -1, &get, nullptr);
            start = Clock::now();
            for (std::int32_t n : seeks) {
                sqlite3_bind_int(get, 1, n);
                if (sqlite3_step(get) == SQLITE_ROW) sum += sqlite3_column_bytes(get, 0);
                // A statement must be reset before it can be bound again; otherwise the next
                // sqlite3_bind_int fails and the lookup would not use the new number.
                sqlite3_reset(get);
            }
            liteSeek = Since(start) / kSeeks;
            sqlite3_finalize(get);
            benchmark::DoNotOptimize(sum);
        }
        // The append alone is the reported time; scan and seek show up only as counters.
        state.SetIterationTime(ourAppend);
    }
    state.counters["append_s"] = ourAppend;
    state.counters["sqlite_append_s"] = liteAppend;
    state.counters["append_ratio"] = liteAppend / ourAppend;
    state.counters["scan_ns"] = ourScan * 1e9;
    state.counters["sqlite_scan_ns"] = liteScan * 1e9;
    state.counters["scan_ratio"] = liteScan / ourScan;
    state.counters["seek_ns"] = ourSeek * 1e9;
    state.counters["sqlite_seek_ns"] = liteSeek * 1e9;
    state.counters["seek_ratio"] = liteSeek / ourSeek;
}
// One iteration already appends, scans and seeks on both sides with a million rows, so repeating
// it would mostly add running time.
BENCHMARK(BM_RowsBesideSqlite)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
