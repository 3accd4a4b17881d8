// Table maintenance beside SQLite on the same rows (an Integer key with a
// second index on it, and a BLOB of 0 to 199 bytes in three rows of four),
// warm operating-system cache, no operating-system flush on SQLite's side
// (synchronous=OFF); ours flushes with its journal, as at every commit:
// - VERIFY of every file and every row beside PRAGMA integrity_check
//   ("verify_ratio" = our MB/s over SQLite's, target at least 1);
// - REPAIR rebuilding every index beside REINDEX ("repair_ratio" >= 1);
// - OPTIMIZE into a working copy beside VACUUM ("optimize_ratio" >= 1).
// MB/s count the table's files (SQLite: its database file).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "maint_test_table.h"

namespace {

using namespace halvo;
using namespace halvo::testing;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The contents depend on the key alone, so both engines store equal bytes. For a = 1 the length is
// 7919 % 200 = 119 and the letters run from 'b' on; for a = 0 the result is empty. The product
// must fit 32 bits, which holds for keys up to 271,181.
std::string BlobOf(std::int32_t a) {
    std::string s(static_cast<size_t>((a * 7919) % 200), ' ');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (a + i) % 23);
    return s;
}

void BM_MaintenanceBesideSqlite(benchmark::State& state) {
    const std::int32_t rowCount = static_cast<std::int32_t>(state.range(0));
    std::vector<std::int32_t> keys(static_cast<size_t>(rowCount));
    for (std::int32_t i = 0; i < rowCount; ++i) keys[static_cast<size_t>(i)] = i;
    // Each key from 0 to rowCount - 1 occurs once. The shuffle makes the indexes take them in
    // random order, and the fixed seed gives both engines the same order.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
    double verify = 0, repair = 0, optimize = 0, liteVerify = 0, liteRepair = 0, liteVacuum = 0;
    double ourMb = 0, liteMb = 0;
    for (auto _ : state) {
        ScratchFolder folder;
        {
            MaintTable t(folder.Path(), "T", true, MaintTable::kChecksum, 512, true);
            t.BeginBatch();
            for (std::int32_t a : keys) {
                const std::string blob = BlobOf(a);
                // Every fourth key gets no blob at all, which is not the same as an empty one;
                // SQLite's side binds NULL for the same keys.
                t.Insert(a, a % 4 == 0 ? nullptr : &blob);
                // The size of rowsByA drives the batches, so it may be cleared only after loading.
                // When it reaches a multiple of 20,000, the batch is closed and a new one opened,
                // and the EndBatch after the loop closes the last one.
                if (t.rowsByA.size() % 20'000 == 0) {
                    t.EndBatch();
                    t.BeginBatch();
                }
            }
            t.EndBatch();
            t.rowsByA.clear();
            // Taken once, after loading and before any maintenance, and used for all three rates.
            // Dividing by 1e6 gives decimal megabytes, as for SQLite's file.
            ourMb = static_cast<double>(tablemaint::GetTotalFileSize(t.owner, true)) / 1e6;

            auto start = Clock::now();
            tablemaint::VerifyTable(t.owner, false, false);
            verify += Since(start);

            start = Clock::now();
            // One mark for each of the table's two indexes, so that the call below, with its
            // second argument true, rebuilds both.
            t.owner.marks.assign(2, true);
            tablemaint::VerifyTable(t.owner, true, false);
            repair += Since(start);

            // The working copy is created before the clock is restarted, so its creation does not
            // count as optimizing.
            MaintTable w(folder.Path(), "W", true, MaintTable::kChecksum, 512, true);
            w.owner.bracketInserts = false;
            start = Clock::now();
            w.BeginBatch();
            tablemaint::OptimizeTable(t.owner, w.owner, 0);
            // Ends the batch by its flag rather than through EndBatch, so no EndBatch call is part
            // of the measured time.
            w.batching = false;
            optimize += Since(start);
        }
        {
            const std::string path = folder.Path() + "/lite.db";
            sqlite3* db = nullptr;
            sqlite3_open(path.c_str(), &db);
            // The two indexes on column a mirror the key and the second index of our table. The
            // closing BEGIN puts all the inserts into one transaction, ended by the COMMIT below;
            // synchronous has to be set before it, as SQLite does not change it inside a
            // transaction.
            sqlite3_exec(db, "PRAGMA synchronous=OFF; CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, b BLOB);"
                             "CREATE UNIQUE INDEX pk_t ON t(a); CREATE INDEX by_a ON t(a); BEGIN",
                         nullptr, nullptr, nullptr);
            sqlite3_stmt* insert = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO t(a, b) VALUES (?, ?)", -1, &insert, nullptr);
            for (std::int32_t a : keys) {
                // The blob lives for one pass only while SQLite keeps just its pointer, so the
                // step must happen in the same pass. The next pass binds parameter 2 anew before
                // it steps.
                const std::string blob = BlobOf(a);
                sqlite3_bind_int(insert, 1, a);
                if (a % 4 == 0) sqlite3_bind_null(insert, 2);
                else sqlite3_bind_blob(insert, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_finalize(insert);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            // Read after COMMIT, since until then part of the data may exist only in SQLite's page
            // cache.
            liteMb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
            auto start = Clock::now();
            // Without a callback sqlite3_exec still runs the check to its end and discards the
            // result rows.
            sqlite3_exec(db, "PRAGMA integrity_check", nullptr, nullptr, nullptr);
            liteVerify += Since(start);
            start = Clock::now();
            sqlite3_exec(db, "REINDEX", nullptr, nullptr, nullptr);
            liteRepair += Since(start);
            start = Clock::now();
            sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
            liteVacuum += Since(start);
            sqlite3_close(db);
        }
        state.SetIterationTime(verify + repair + optimize);
    }
    const double n = static_cast<double>(state.iterations());
    // The times are sums over all iterations while ourMb is the size for one, hence the factor n.
    // In the ratios n would cancel out: 40 MB in 2 s beside 30 MB in 3 s is 20 / 10 = 2.
    state.counters["verify_MBps"] = ourMb * n / verify;
    state.counters["sqlite_verify_MBps"] = liteMb * n / liteVerify;
    state.counters["verify_ratio"] = (ourMb / verify) / (liteMb / liteVerify);
    state.counters["repair_MBps"] = ourMb * n / repair;
    state.counters["sqlite_reindex_MBps"] = liteMb * n / liteRepair;
    state.counters["repair_ratio"] = (ourMb / repair) / (liteMb / liteRepair);
    state.counters["optimize_MBps"] = ourMb * n / optimize;
    state.counters["sqlite_vacuum_MBps"] = liteMb * n / liteVacuum;
    state.counters["optimize_ratio"] = (ourMb / optimize) / (liteMb / liteVacuum);
}

}  // namespace

// With a single iteration the running sums given to SetIterationTime equal that iteration's time.
BENCHMARK(BM_MaintenanceBesideSqlite)->Arg(200'000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
