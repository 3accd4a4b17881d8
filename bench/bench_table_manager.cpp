// Stored tables through the table manager beside SQLite on the same work, in
// the same run (counter "ratio" = SQLite's time / ours; target at least 1
// unless said otherwise):
//   - BM_TableBulkInsert: rows (INTEGER primary key, VarChar(40) index with
//     ANSI_CI) inserted in one BeginWrite ... EndWrite, the table held Shared
//     (every new row locked until the end) or Exclusive (no row locks),
//     beside one SQLite transaction. HALVO_BENCH_ROWS sets the row count
//     (default 1,000,000).
//   - BM_TableSingleInserts: one row per write without os flush, beside
//     SQLite autocommit with synchronous OFF and journal mode DELETE; and
//     with ForceBufferFlush on beside synchronous FULL (target 0.75), with
//     the fdatasync calls per row of each ("syncs_per_row",
//     "sqlite_syncs_per_row").
//   - BM_TableFindRowByKey: RefreshIfChanged and FindRowByKey on random keys
//     of the primary key and of the ANSI_CI index, the index buffer as large
//     as SQLite's page cache, beside SQLite's primary key and NOCASE index.
//   - BM_TableBlob: a 1 MB large value through WriteBlob and ReadBlob,
//     uncompressed, beside SQLite's insert and select of the same bytes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "orxblobfile.h"
#include "orxindexmgr.h"
#include "table_manager_fixture.h"
#include "table_test_support.h"

namespace {

using namespace halvo;
using namespace halvo::testing;
using Clock = std::chrono::steady_clock;

// Runs on steady_clock, so a change of the system's wall clock during a run cannot bend the
// measured seconds.
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// HALVO_BENCH_ROWS must hold a plain positive number that fits in 32 bits, because atoi reports no
// errors.
std::int32_t BulkRows() {
    const char* rows = std::getenv("HALVO_BENCH_ROWS");
    return rows != nullptr ? std::atoi(rows) : 1'000'000;
}

// SQLite's default page cache: 2,000 KiB.
constexpr std::int32_t kSqliteCacheBytes = 2000 * 1024;
// Given to the Name column of the ByName index, as the counterpart of NOCASE in SQLite's index.
constexpr std::int32_t kIndexCaseInsensitive = 1 << 20;

// The multiplication scatters consecutive ids, so names do not reach the name index in sorted
// order. Id 1 gives 7919, id 2 gives 15838, and id 127 gives 1005713, which wraps to 5710. Both
// engines and the lookups build names here, so a probe for an id matches the name stored under it.
std::string NameOf(std::int32_t i) { return "Name " + std::to_string((i * 7919) % 1'000'003) + " of the archive"; }

// A session whose table files count their calls (the fdatasync calls among
// them).
class TCountingDatabase : public TTableDatabase {
public:
    // Members of this class are destroyed before the base destructor runs, so managers whose files
    // go through counted have to be closed and freed here, while it still exists. Exceptions from
    // closing are swallowed because one leaving a destructor would end the program, and
    // FreeManagers runs either way.
    ~TCountingDatabase() override {
        try {
            managers.CloseKeptOpenManagers();
        } catch (...) {
        }
        managers.FreeManagers();
    }
    // Syncs() can count only what goes through this manager, which is why it stands in for the
    // base class's one.
    TORXFileManager& disk() override { return counted; }
    // A running total over all files since this object was made. To measure a stretch of work,
    // take it before and after and subtract.
    int Syncs() {
        int syncs = 0;
        for (const auto& [name, counts] : counted.plan.PerFile) syncs += counts.Syncs;
        return syncs;
    }
    FaultFileManager counted;
};

// "Names": ID INTEGER primary key, Name VarChar(40) with an ANSI_CI index.
TORXBaseTable& CreateNames(TTableDatabase& db) {
    return db.CreateTable("Names", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Name", dtChar, 40).SetSubtype(stVarChar);
        d.PrimaryKey("PK", {"ID"});
        TORXIndex& byName = d.Index("ByName", {"Name"});
        // Item(0) is the Name column, the only one in this index. The cast is needed to reach
        // SetCollation.
        static_cast<TORXIndexColumn*>(byName.Columns().Item(0))->SetCollation(kIndexCaseInsensitive);
        // Gives the index buffer the same limit as SQLite's default page cache, so neither side
        // gains from having more memory.
        d.Table().SetMaxIndexBufferSize(kSqliteCacheBytes);
    });
}

// Each call builds a fresh row, so nothing carries over from the previous insert. Between
// BeginWrite and EndWrite the insert joins that write; called alone, it is a write of its own.
void InsertName(TORXTableManager& m, std::int32_t id) {
    TTableRow row(m);
    row.Set("ID", id).Set("Name", NameOf(id));
    row.Insert();
}

// Runs setup before the table and index are created, so settings given there already hold for that
// work. The caller owns the connection and has to finalize its statements before closing it.
sqlite3* OpenSqlite(const std::string& path, const char* setup) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, setup, nullptr, nullptr, nullptr);
    // INTEGER PRIMARY KEY makes ID SQLite's own row key, so each insert updates two trees: the
    // table and the name index.
    sqlite3_exec(db,
                 "CREATE TABLE Names(ID INTEGER PRIMARY KEY, Name VARCHAR(40));"
                 "CREATE INDEX ByName ON Names(Name COLLATE NOCASE);",
                 nullptr, nullptr, nullptr);
    return db;
}

// Stepping once runs the whole insert, as it returns no rows. Outside BEGIN ... COMMIT that step
// also commits, which the single-row benchmark relies on.
void SqliteInsert(sqlite3_stmt* insert, std::int32_t id) {
    const std::string name = NameOf(id);
    sqlite3_bind_int(insert, 1, id);
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because name is gone when this
    // function returns while the binding stays on the statement.
    sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    // Without the reset, the next call could not bind new values to this statement.
    sqlite3_reset(insert);
}

// --- bulk insert ---

void BM_TableBulkInsert(benchmark::State& state) {
    const bool exclusive = state.range(0) != 0;
    const std::int32_t rows = BulkRows();
    double ours = 0, theirs = 0;
    // Registered with Iterations(1), so the body runs once and the counters below describe that
    // single run.
    for (auto _ : state) {
        {
            TTableDatabase db;
            // The table is created and opened before the clock starts; only the write itself is
            // timed.
            TORXTableManager& m = db.Open(CreateNames(db), exclusive ? ltExclusive : ltShared);
            const auto start = Clock::now();
            m.BeginWrite();
            for (std::int32_t i = 1; i <= rows; ++i) InsertName(m, i);
            // EndWrite belongs to the timed part, just as COMMIT does on SQLite's side. Closing is
            // left out for both.
            m.EndWrite();
            ours = Since(start);
            db.Close(m);
        }
        TTableFolder folder;
        sqlite3* db = OpenSqlite(folder.File("bulk.db"), "");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Names VALUES(?, ?)", -1, &insert, nullptr);
        const auto start = Clock::now();
        // Without this BEGIN every insert would commit by itself, and the comparison with one
        // BeginWrite ... EndWrite would not hold.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (std::int32_t i = 1; i <= rows; ++i) SqliteInsert(insert, i);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        theirs = Since(start);
        sqlite3_finalize(insert);
        sqlite3_close(db);
        // The benchmark's reported time is our side alone; SQLite's time shows up only in the
        // counters.
        state.SetIterationTime(ours);
    }
    state.counters["rows"] = rows;
    state.counters["ours_s"] = ours;
    state.counters["sqlite_s"] = theirs;
    // Above 1 means our side was faster: 3 s for SQLite against 2 s for ours gives 1.5.
    state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_TableBulkInsert)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("exclusive")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- single-row writes ---

// SQLite's fdatasync and fsync calls are counted through its VFS: a
// wrapper of the default one whose files count their syncs.
int sqliteSyncs = 0;
// Set once by CountingVfs before the wrapper is registered, so it is there before the wrapper can
// open or delete a file.
sqlite3_vfs* defaultVfs = nullptr;
// Null until the first successful open through the wrapper, which then fixes it for the rest of
// the process.
const sqlite3_io_methods* defaultMethods = nullptr;
// Has static lifetime because open SQLite files keep a pointer to their method table.
sqlite3_io_methods countingMethods;

// The file object was built by the default VFS, so its own xSync can work on it directly and its
// result goes back unchanged.
int CountingSync(sqlite3_file* file, int flags) {
    ++sqliteSyncs;
    return defaultMethods->xSync(file, flags);
}

// Lets the default VFS do the real open, passing it its own VFS object, then swaps the method
// table of the opened file. A failed open is returned as it is.
int CountingOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    const int rc = defaultVfs->xOpen(defaultVfs, name, file, flags, outFlags);
    (void)vfs;
    if (rc == SQLITE_OK && file->pMethods != nullptr) {
        if (defaultMethods == nullptr) {
            defaultMethods = file->pMethods;
            // The copy keeps every other operation as it was; only xSync is replaced.
            countingMethods = *defaultMethods;
            countingMethods.xSync = CountingSync;
        }
        // Only a file using exactly the saved table is switched, since the copied entries and the
        // forwarded sync belong to that table.
        if (file->pMethods == defaultMethods) file->pMethods = &countingMethods;
    }
    return rc;
}

// The directory syncs of SQLite's journal delete go through xDelete.
int CountingDelete(sqlite3_vfs*, const char* name, int syncDir) {
    // A zero syncDir asks for a delete without a directory sync, so nothing is added.
    if (syncDir) ++sqliteSyncs;
    return defaultVfs->xDelete(defaultVfs, name, syncDir);
}

sqlite3_vfs* CountingVfs() {
    // Built on the first call only. Copying the default VFS keeps its file object size and its
    // private data, so the functions not replaced go on working with the wrapper.
    static sqlite3_vfs vfs = [] {
        defaultVfs = sqlite3_vfs_find(nullptr);
        sqlite3_vfs copy = *defaultVfs;
        copy.zName = "counting";
        copy.xOpen = CountingOpen;
        copy.xDelete = CountingDelete;
        return copy;
    }();
    // Registered once per process, and not as the default (the 0), so connections opened without
    // naming this VFS are not counted. SQLite keeps the pointer, hence the static object.
    static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    (void)registered;
    return &vfs;
}

void BM_TableSingleInserts(benchmark::State& state) {
    const bool osFlush = state.range(0) != 0;
    // Far fewer rows when each write has to wait for the disk, to keep the run short.
    const std::int32_t rows = osFlush ? 300 : 5'000;
    double ours = 0, theirs = 0;
    int ourSyncs = 0;
    for (auto _ : state) {
        {
            TCountingDatabase db;
            // Set before the table is created and opened, so the choice holds for all the work
            // that follows.
            db.session.forceFlush = osFlush;
            TORXTableManager& m = db.Open(CreateNames(db));
            // The first insert stays outside the clock and the sync count, as does SQLite's, so
            // first-use costs do not weigh on the average.
            InsertName(m, 1);
            const int before = db.Syncs();
            const auto start = Clock::now();
            // Starts at 2 because id 1 is taken; with 300 rows it runs from 2 to 301, exactly 300
            // inserts.
            for (std::int32_t i = 2; i <= rows + 1; ++i) InsertName(m, i);
            ours = Since(start);
            ourSyncs = db.Syncs() - before;
            db.Close(m);
        }
        TTableFolder folder;
        sqlite3* db = nullptr;
        // Opened here and not through OpenSqlite because the counting VFS has to be named at open.
        sqlite3_open_v2(folder.File("single.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        CountingVfs()->zName);
        sqlite3_exec(db,
                     osFlush ? "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                             : "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF;",
                     nullptr, nullptr, nullptr);
        sqlite3_exec(db,
                     "CREATE TABLE Names(ID INTEGER PRIMARY KEY, Name VARCHAR(40));"
                     "CREATE INDEX ByName ON Names(Name COLLATE NOCASE);",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Names VALUES(?, ?)", -1, &insert, nullptr);
        SqliteInsert(insert, 1);
        // sqliteSyncs also holds the syncs from creating the table and from the first row, so only
        // the difference counts.
        const int before = sqliteSyncs;
        const auto start = Clock::now();
        for (std::int32_t i = 2; i <= rows + 1; ++i) SqliteInsert(insert, i);
        theirs = Since(start);
        state.counters["sqlite_syncs_per_row"] = double(sqliteSyncs - before) / rows;
        sqlite3_finalize(insert);
        sqlite3_close(db);
        state.SetIterationTime(ours);
    }
    state.counters["ours_us_per_row"] = ours / rows * 1e6;
    state.counters["sqlite_us_per_row"] = theirs / rows * 1e6;
    state.counters["syncs_per_row"] = double(ourSyncs) / rows;
    state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_TableSingleInserts)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("os_flush")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- key lookups ---

void BM_TableFindRowByKey(benchmark::State& state) {
    const bool byName = state.range(0) != 0;
    constexpr std::int32_t kRows = 200'000;
    constexpr int kLookups = 100'000;
    // The fixed seed gives the same key sequence in every run, for both indexes and both engines.
    std::mt19937 random(7);
    std::vector<std::int32_t> keys(kLookups);
    // Keys fall in 1 to 200,000, the ids inserted below, so each lookup has a row to find. A key
    // may occur more than once.
    for (auto& k : keys) k = 1 + static_cast<std::int32_t>(random() % kRows);
    double ours = 0, theirs = 0;
    std::int64_t found = 0;
    for (auto _ : state) {
        {
            TTableDatabase db;
            TORXBaseTable& t = CreateNames(db);
            TORXTableManager& m = db.Open(t);
            m.BeginWrite();
            for (std::int32_t i = 1; i <= kRows; ++i) InsertName(m, i);
            m.EndWrite();
            const std::int32_t index = IndexNumber(t, byName ? "ByName" : "PK");
            // One row serves all lookups; only the column of the searched index is set.
            TTableRow probe(m);
            const auto start = Clock::now();
            for (const std::int32_t k : keys) {
                // The refresh and the release sit inside the timed loop, so the price of a lookup
                // includes them and not the search alone.
                m.RefreshIfChanged(false);
                if (byName)
                    probe.Set("Name", NameOf(k));
                else
                    probe.Set("ID", k);
                found += m.FindRowByKey(nullptr, probe.Values(), false, index) ? 1 : 0;
                m.ReleaseReadLock();
            }
            ours = Since(start);
            db.Close(m);
        }
        TTableFolder folder;
        sqlite3* db = OpenSqlite(folder.File("find.db"), "");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Names VALUES(?, ?)", -1, &insert, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (std::int32_t i = 1; i <= kRows; ++i) SqliteInsert(insert, i);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(insert);
        sqlite3_stmt* select = nullptr;
        // The comparison names NOCASE because SQLite can use the ByName index only when the
        // collations match.
        sqlite3_prepare_v2(db,
                           byName ? "SELECT ID FROM Names WHERE Name = ? COLLATE NOCASE"
                                  : "SELECT Name FROM Names WHERE ID = ?",
                           -1, &select, nullptr);
        const auto start = Clock::now();
        for (const std::int32_t k : keys) {
            if (byName) {
                const std::string name = NameOf(k);
                sqlite3_bind_text(select, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_int(select, 1, k);
            }
            found += sqlite3_step(select) == SQLITE_ROW ? 1 : 0;
            // Ends the read that the step began, so each lookup is a separate read, as on our
            // side.
            sqlite3_reset(select);
        }
        theirs = Since(start);
        sqlite3_finalize(select);
        sqlite3_close(db);
        state.SetIterationTime(ours);
    }
    benchmark::DoNotOptimize(found);
    // Adds both sides' hits: with every key found, 100,000 each make 200,000.
    state.counters["found"] = static_cast<double>(found);
    state.counters["ours_us"] = ours / kLookups * 1e6;
    state.counters["sqlite_us"] = theirs / kLookups * 1e6;
    state.counters["ratio"] = theirs / ours;
}
BENCHMARK(BM_TableFindRowByKey)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("by_name")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- large values ---

void BM_TableBlob(benchmark::State& state) {
    constexpr int kSize = 1 << 20;
    constexpr int kRounds = 20;
    std::vector<std::uint8_t> bytes(kSize);
    std::mt19937 random(3);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    double ourWrite = 0, ourRead = 0, theirWrite = 0, theirRead = 0;
    for (auto _ : state) {
        {
            TTableDatabase db;
            TORXBaseTable& t = db.CreateTable("Docs", [](TTableDefinition& d) {
                d.Column("ID", dtInteger);
                d.Column("Body", dtLOB);
            });
            TORXTableManager& m = db.Open(t);
            TORXMemoryStream source;
            source.WriteFromBuffer(bytes.data(), kSize);
            TORXMemoryStream target;
            // Each write gets its own slot here, and the read of the same round is given that slot
            // to find the value again.
            std::vector<std::int32_t> firsts(kRounds);
            auto start = Clock::now();
            for (int r = 0; r < kRounds; ++r) {
                std::int32_t length = 0;
                m.WriteBlob(r + 1, firsts[static_cast<std::size_t>(r)], length, 0, source);
            }
            ourWrite = Since(start) / kRounds;
            start = Clock::now();
            for (int r = 0; r < kRounds; ++r) m.ReadBlob(r + 1, firsts[static_cast<std::size_t>(r)], target, false);
            ourRead = Since(start) / kRounds;
            // Checked after the clock has stopped, on what the last round left in target.
            if (target.Size() != kSize) state.SkipWithError("the large value came back with another size");
            db.Close(m);
        }
        TTableFolder folder;
        sqlite3* db = nullptr;
        sqlite3_open(folder.File("blob.db").c_str(), &db);
        sqlite3_exec(db, "PRAGMA synchronous=OFF; CREATE TABLE Docs(ID INTEGER PRIMARY KEY, Body BLOB);", nullptr,
                     nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Docs VALUES(?, ?)", -1, &insert, nullptr);
        auto start = Clock::now();
        for (int r = 0; r < kRounds; ++r) {
            sqlite3_bind_int(insert, 1, r + 1);
            // SQLITE_STATIC spares a copy of the megabyte; it is allowed because bytes outlives
            // the statement and does not change.
            sqlite3_bind_blob(insert, 2, bytes.data(), kSize, SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        theirWrite = Since(start) / kRounds;
        sqlite3_finalize(insert);
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT Body FROM Docs WHERE ID = ?", -1, &select, nullptr);
        std::vector<std::uint8_t> back;
        start = Clock::now();
        for (int r = 0; r < kRounds; ++r) {
            sqlite3_bind_int(select, 1, r + 1);
            if (sqlite3_step(select) == SQLITE_ROW) {
                // SQLite's pointer is good only until the reset below, so the bytes are copied out
                // first. The copy also matches our side, which reads into a stream.
                const auto* body = static_cast<const std::uint8_t*>(sqlite3_column_blob(select, 0));
                back.assign(body, body + sqlite3_column_bytes(select, 0));
            }
            sqlite3_reset(select);
        }
        theirRead = Since(start) / kRounds;
        sqlite3_finalize(select);
        sqlite3_close(db);
        state.SetIterationTime(ourWrite + ourRead);
    }
    state.counters["write_ms"] = ourWrite * 1e3;
    state.counters["read_ms"] = ourRead * 1e3;
    state.counters["sqlite_write_ms"] = theirWrite * 1e3;
    state.counters["sqlite_read_ms"] = theirRead * 1e3;
    state.counters["write_ratio"] = theirWrite / ourWrite;
    state.counters["read_ratio"] = theirRead / ourRead;
}
BENCHMARK(BM_TableBlob)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
