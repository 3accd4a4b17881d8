// Table files: a cache hit (GetBuffer + ReleaseBuffer) beside SQLite's cost
// per row of a full scan of a cached table (target: SQLite / ours >= 1,
// counter "sqlite_over_hit"); 10,000 appended 4 KB blocks in one journal
// scope beside plain 1 MB pwrites of the same bytes (target: at least half
// their throughput, counter "table_over_pwrite" >= 0.5); one appended and
// one rewritten block with the journal on and off (target: "journal_cost"
// <= 1.5), and the fdatasync rounds of a flush with os flush ("sync_rounds").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "table_test_support.h"

namespace {

using namespace halvo;
using namespace halvo::testing;
using Clock = std::chrono::steady_clock;

// mkdtemp writes the unique part over the X characters in place, so templ must be a writable
// string of this function's own.
std::string TempFolder() {
    std::string templ = std::filesystem::temp_directory_path() / "halvo-bench-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) return "/tmp";
    return templ;
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// --- cache hits beside a SQLite scan ---

double SecondsPerCacheHit(int rows) {
    const std::string folder = TempFolder();
    // Kept outside the inner block so the result outlives it; the block closes the table file
    // before its folder is removed.
    double seconds = 0;
    {
        TORXEngineManagerSettings settings;
        TORXOSFileManager files(nullptr);
        TestTableOwner owner(files, settings, folder);
        // The fourth value follows rows because the measurement only holds if the blocks allocated
        // below all stay in the cache.
        auto& f = owner.AddFile({tablefile::tfkRows, tablefile::RowHeaderSize(2), 64, rows, false});
        f.OpenOrCreate();
        f.BeginUpdate();
        // The temporary handle is destroyed at the semicolon, so the loop holds no block while it
        // allocates the next.
        for (int i = 0; i < rows; ++i) TORXBlockHandle(f.AllocateBlock());
        f.EndUpdate(false, false);
        bool restart = false;
        std::int64_t sum = 0;
        const auto start = Clock::now();
        for (int pass = 0; pass < 10; ++pass)
            for (std::int32_t n = 1; n <= rows; ++n) {
                // Block numbers start at 1. Each GetBuffer is paired with a ReleaseBuffer, so no
                // buffer is still held when the next one is requested; reading NextBlock in
                // between makes the loop use the buffer.
                TORXTableFileBuffer* b = f.GetBuffer(n, false, restart, 0, 0);
                sum += b->NextBlock();
                f.ReleaseBuffer(b);
            }
        // Ten passes over 20,000 blocks are 200,000 hits, which averages out the cost of reading
        // the clock.
        seconds = Since(start) / (10.0 * rows);
        benchmark::DoNotOptimize(sum);
    }
    std::filesystem::remove_all(folder);
    return seconds;
}

double SecondsPerSqliteScannedRow(int rows) {
    const std::string folder = TempFolder();
    sqlite3* db = nullptr;
    sqlite3_open((folder + "/scan.db").c_str(), &db);
    // The trailing BEGIN leaves a transaction open for the inserts, and the COMMIT after them
    // closes it, so the untimed setup does not commit row by row.
    sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, x INTEGER); BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(x) VALUES(?)", -1, &insert, nullptr);
    for (int i = 0; i < rows; ++i) {
        sqlite3_bind_int(insert, 1, i);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(db, "SELECT x FROM t", -1, &scan, nullptr);
    std::int64_t sum = 0;
    const auto start = Clock::now();
    for (int pass = 0; pass < 10; ++pass) {
        while (sqlite3_step(scan) == SQLITE_ROW) sum += sqlite3_column_int(scan, 0);
        // Rewinds the statement so that the next pass scans the table from its first row again.
        sqlite3_reset(scan);
    }
    // The same divisor as in SecondsPerCacheHit, so both functions return seconds for one row or
    // block.
    const double seconds = Since(start) / (10.0 * rows);
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(scan);
    sqlite3_close(db);
    std::filesystem::remove_all(folder);
    return seconds;
}

void BM_TableCacheHitBesideSqliteScan(benchmark::State& state) {
    constexpr int kRows = 20'000;
    double hit = 0, sqlite = 0;
    for (auto _ : state) {
        hit = SecondsPerCacheHit(kRows);
        sqlite = SecondsPerSqliteScannedRow(kRows);
        state.SetIterationTime(hit);
    }
    state.counters["hit_ns"] = hit * 1e9;
    state.counters["sqlite_row_ns"] = sqlite * 1e9;
    // SQLite's time over ours: 60 ns per scanned row against 20 ns per hit gives 3. The values
    // come from the last iteration.
    state.counters["sqlite_over_hit"] = sqlite / hit;
}
// The iteration count is fixed because the reported time is only that of a single hit; left to
// itself, the library would repeat the whole setup very many times to reach its minimum running
// time.
BENCHMARK(BM_TableCacheHitBesideSqliteScan)->UseManualTime()->Iterations(3)->Unit(benchmark::kNanosecond);

// --- appending in one scope beside plain pwrites ---

constexpr int kAppendBlocks = 10'000;
// 10,000 blocks of this size are 40,960,000 bytes, the amount both append functions write.
constexpr int kBlock = 4096;

double SecondsToAppend(bool journal) {
    const std::string folder = TempFolder();
    double seconds = 0;
    {
        TORXEngineManagerSettings settings;
        TORXOSFileManager files(nullptr);
        TestTableOwner owner(files, settings, folder);
        auto& f = owner.AddFile({tablefile::tfkBlob, 64, kBlock, 128, false});
        // The journal is switched before the file is opened, so the setting holds for the whole
        // measured scope.
        owner.Journal()->SetEnabled(journal);
        f.OpenOrCreate();
        const auto start = Clock::now();
        f.BeginUpdate();
        for (int i = 0; i < kAppendBlocks; ++i) {
            TORXBlockHandle b(f.AllocateBlock());
            // Leaves the first 4 bytes as AllocateBlock set them and fills the other 4092 with the
            // low byte of the block index; block 300 gets 44.
            std::memset(b->Bytes().Memory() + 4, i & 0xFF, kBlock - 4);
        }
        // All blocks are appended in one scope, and its flush is timed with them. The first
        // argument is false, so no operating-system flush is included.
        f.EndUpdate(false, true);
        seconds = Since(start);
    }
    std::filesystem::remove_all(folder);
    return seconds;
}

double SecondsToPwrite() {
    const std::string folder = TempFolder();
    const int fd = ::open((folder + "/plain").c_str(), O_CREAT | O_RDWR, 0600);
    std::vector<char> chunk(1 << 20, 7);
    const std::int64_t total = static_cast<std::int64_t>(kAppendBlocks) * kBlock;
    const auto start = Clock::now();
    // Each chunk holds 256 blocks, so the total takes 39 full writes and a last one of 65,536
    // bytes, which is 16 blocks.
    for (std::int64_t at = 0; at < total; at += static_cast<std::int64_t>(chunk.size())) {
        // Limits the last chunk to what is left. The fill below uses the block's index in the
        // whole file, as the table version does: offset 4096 in the second chunk is block 257, so
        // its bytes are 1.
        const auto n = static_cast<size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), total - at));
        // The caller fills each block, as the table's caller does.
        for (size_t b = 0; b < n; b += kBlock) std::memset(chunk.data() + b, static_cast<int>((at + b) / kBlock) & 0xFF, kBlock);
        if (::pwrite(fd, chunk.data(), n, at) < 0) break;
    }
    const double seconds = Since(start);
    ::close(fd);
    std::filesystem::remove_all(folder);
    return seconds;
}

void BM_TableAppendBesidePwrite(benchmark::State& state) {
    double table = 0, plain = 0;
    for (auto _ : state) {
        table = SecondsToAppend(true);
        plain = SecondsToPwrite();
        state.SetIterationTime(table);
    }
    state.counters["table_MBps"] = kAppendBlocks * double(kBlock) / table / 1e6;
    state.counters["pwrite_MBps"] = kAppendBlocks * double(kBlock) / plain / 1e6;
    // Both sides write the same bytes, so the ratio of throughputs is the inverse ratio of times:
    // 80 ms for pwrite against 100 ms for the table gives 0.8.
    state.counters["table_over_pwrite"] = plain / table;
}
BENCHMARK(BM_TableAppendBesidePwrite)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// --- one appended and one rewritten block, journal on and off ---

double SecondsPerSmallScope(bool journal, bool osFlush, int* syncRounds) {
    constexpr int kScopes = 300;
    const std::string folder = TempFolder();
    double seconds = 0;
    {
        TORXEngineManagerSettings settings;
        // This file manager counts the syncs per file. It is used for each variant, so whatever it
        // costs weighs on the runs with and without the journal alike.
        FaultFileManager files;
        TestTableOwner owner(files, settings, folder);
        auto& f = owner.AddFile({tablefile::tfkRows, tablefile::RowHeaderSize(4), 256, 256, false});
        owner.Journal()->SetEnabled(journal);
        f.OpenOrCreate();
        f.BeginUpdate();
        // Creates block 1 in a scope of its own, because the loop below rewrites that block from
        // its first round on.
        TORXBlockHandle(f.AllocateBlock());
        f.EndUpdate(false, false);
        // Drops the counts from opening and setup, so that only syncs of the measured scopes are
        // added up.
        files.plan.PerFile.clear();
        const auto start = Clock::now();
        for (int i = 0; i < kScopes; ++i) {
            f.BeginUpdate();
            {
                // The inner braces destroy both handles before EndUpdate, so no block is still
                // held when the scope is flushed.
                TORXBlockHandle rewritten(f.GetBlock(1));
                rewritten->Bytes().Memory()[8] = static_cast<std::uint8_t>(i);
                // The byte is changed through a raw pointer, which the table file cannot notice,
                // so the block has to be marked as changed explicitly.
                rewritten->MarkDirty();
                TORXBlockHandle appended(f.AllocateBlock());
            }
            f.EndUpdate(osFlush, true);
        }
        seconds = Since(start) / kScopes;
        if (syncRounds) {
            int syncs = 0;
            // Adds up the syncs of all files the manager saw, not only those of the table.
            for (const auto& [name, counts] : files.plan.PerFile) syncs += counts.Syncs;
            *syncRounds = syncs / kScopes;
        }
    }
    std::filesystem::remove_all(folder);
    return seconds;
}

void BM_TableSmallScopeJournalCost(benchmark::State& state) {
    double on = 0, off = 0, synced = 0;
    int rounds = 0;
    for (auto _ : state) {
        on = SecondsPerSmallScope(true, false, nullptr);
        off = SecondsPerSmallScope(false, false, nullptr);
        // Only this run asks for the operating-system flush and passes a place for the count; the
        // other two pass null and skip the counting.
        synced = SecondsPerSmallScope(true, true, &rounds);
        state.SetIterationTime(on);
    }
    state.counters["journal_us"] = on * 1e6;
    state.counters["no_journal_us"] = off * 1e6;
    // Both runs flush without the operating system, so the quotient shows the journal's share
    // alone: 1.5 means a scope takes half as long again with it.
    state.counters["journal_cost"] = on / off;
    state.counters["os_flush_us"] = synced * 1e6;
    state.counters["sync_rounds"] = rounds;
}
BENCHMARK(BM_TableSmallScopeJournalCost)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace
