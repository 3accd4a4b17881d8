// Transactions of the local database beside SQLite on the same disk in the
// same run (counter "ratio" = SQLite's time / ours; target at least 1):
//   - BM_DatabaseCommitOne: START TRANSACTION, a one-row insert and COMMIT
//     with flush, beside SQLite's autocommit INSERT with synchronous FULL
//     (journal mode DELETE); fdatasync/fsync calls per commit of each
//     ("syncs_per_commit", "sqlite_syncs_per_commit").
//   - BM_DatabaseTransactionInserts: START, 1,000 one-row inserts, COMMIT
//     with flush, beside SQLite's BEGIN, 1,000 executions of a prepared
//     INSERT, COMMIT. Our rows go through an INSERT with two parameters
//     prepared once through the database, as SQLite's is.
// The table: ID INTEGER, Name Char(20), no index (SQLite: a rowid table
// with the same two columns).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "database_fixture.h"
#include "orxstmtmgr.h"
#include "table_test_support.h"

namespace {

using namespace halvo;
using namespace halvo::testing;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// An engine whose disk files count their calls.
class TCountingEngine : public TORXEngineManager {
public:
    int Syncs() {
        int syncs = 0;
        for (const auto& [name, counts] : static_cast<FaultFileManager&>(GetDiskFileManager(false)).plan.PerFile)
            syncs += counts.Syncs;
        return syncs;
    }

protected:
    std::unique_ptr<TORXFileManager> CreateFileManager() override { return std::make_unique<FaultFileManager>(); }
};

// SQLite's syncs, counted through a wrapper of its default VFS. Its files
// do not all share one method table (the main file, journals and the
// directory differ), so each table gets a counting copy of its own.
int sqliteSyncs = 0;
sqlite3_vfs* baseVfs = nullptr;
std::map<const sqlite3_io_methods*, std::unique_ptr<sqlite3_io_methods>> countingCopies;
std::map<const sqlite3_io_methods*, const sqlite3_io_methods*> originalOf;

int CountedSync(sqlite3_file* file, int flags) {
    ++sqliteSyncs;
    return originalOf.at(file->pMethods)->xSync(file, flags);
}

int CountedOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    const int rc = baseVfs->xOpen(baseVfs, name, file, flags, outFlags);
    if (rc == SQLITE_OK && file->pMethods != nullptr) {
        auto& copy = countingCopies[file->pMethods];
        if (!copy) {
            copy = std::make_unique<sqlite3_io_methods>(*file->pMethods);
            copy->xSync = CountedSync;
            originalOf[copy.get()] = file->pMethods;
        }
        file->pMethods = copy.get();
    }
    return rc;
}

int CountedDelete(sqlite3_vfs*, const char* name, int syncDir) {
    if (syncDir) ++sqliteSyncs;
    return baseVfs->xDelete(baseVfs, name, syncDir);
}

sqlite3_vfs* SyncCountingVfs() {
    static sqlite3_vfs vfs = [] {
        baseVfs = sqlite3_vfs_find(nullptr);
        sqlite3_vfs copy = *baseVfs;
        copy.zName = "database-bench-counting";
        copy.xOpen = CountedOpen;
        copy.xDelete = CountedDelete;
        return copy;
    }();
    static const bool registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
    (void)registered;
    return &vfs;
}

// Our side: a session of a database with the "Names" table.
struct TOurs {
    TOurs() : fixture(TORXEngineManager::Create<TCountingEngine>()) {
        engine = static_cast<TCountingEngine*>(fixture.engine.get());
        session = &fixture.NewSession("Bench");
        session->Login("Ann", "pw");
        db = &fixture.Open(*session);
        table = &CreateTable(*db, "Names");
        insert = db->PrepareStatementAt("INSERT INTO Names (ID, Name) VALUES (?, ?)", 0, 0);
    }
    ~TOurs() { db->FreeStatement(insert); }
    void Insert(std::int32_t id) {
        insert->Params().Param(0).SetAsInteger(id);
        insert->Params().Param(1).SetAsString("Name " + std::to_string(id));
        insert->Execute();
    }

    TEngineFixture fixture;
    TCountingEngine* engine = nullptr;
    TORXLocalSessionManager* session = nullptr;
    TORXLocalDatabaseManager* db = nullptr;
    TORXBaseTable* table = nullptr;
    TORXStatementManager* insert = nullptr;
};

// SQLite's side in a folder of its own on the same disk.
struct TTheirs {
    TTheirs() {
        sqlite3_open_v2((folder.path + "/bench.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        SyncCountingVfs()->zName);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                     "CREATE TABLE Names(ID INTEGER, Name VARCHAR(40));",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO Names VALUES(?, ?)", -1, &insert, nullptr);
    }
    ~TTheirs() {
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    void Insert(std::int32_t id) {
        const std::string name = "Name " + std::to_string(id);
        sqlite3_bind_int(insert, 1, id);
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }

    TFolder folder;
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
};

void BM_DatabaseCommitOne(benchmark::State& state) {
    constexpr std::int32_t kCommits = 200;
    TOurs ours;
    TTheirs theirs;
    ours.Insert(0);
    theirs.Insert(0);
    double ourTime = 0, theirTime = 0;
    int ourSyncs = 0, theirSyncs = 0;
    for (auto _ : state) {
        const int syncsBefore = ours.engine->Syncs();
        auto start = Clock::now();
        for (std::int32_t i = 1; i <= kCommits; ++i) {
            ours.db->StartTransaction({"Names"}, -1);
            ours.Insert(i);
            ours.db->CommitTransaction(true, false);
        }
        ourTime = Since(start);
        ourSyncs = ours.engine->Syncs() - syncsBefore;
        const int sqliteBefore = sqliteSyncs;
        start = Clock::now();
        for (std::int32_t i = 1; i <= kCommits; ++i) theirs.Insert(i);
        theirTime = Since(start);
        theirSyncs = sqliteSyncs - sqliteBefore;
        state.SetIterationTime(ourTime);
    }
    state.counters["us_per_commit"] = ourTime * 1e6 / kCommits;
    state.counters["sqlite_us_per_commit"] = theirTime * 1e6 / kCommits;
    state.counters["syncs_per_commit"] = double(ourSyncs) / kCommits;
    state.counters["sqlite_syncs_per_commit"] = double(theirSyncs) / kCommits;
    state.counters["ratio"] = theirTime / ourTime;
}
BENCHMARK(BM_DatabaseCommitOne)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DatabaseTransactionInserts(benchmark::State& state) {
    constexpr std::int32_t kRows = 1000;
    constexpr std::int32_t kRounds = 20;
    TOurs ours;
    TTheirs theirs;
    double ourTime = 0, theirTime = 0;
    int ourSyncs = 0, theirSyncs = 0;
    for (auto _ : state) {
        const int syncsBefore = ours.engine->Syncs();
        auto start = Clock::now();
        for (std::int32_t round = 0; round < kRounds; ++round) {
            ours.db->StartTransaction({}, -1);
            for (std::int32_t i = 0; i < kRows; ++i) ours.Insert(round * kRows + i);
            ours.db->CommitTransaction(true, false);
        }
        ourTime = Since(start);
        ourSyncs = ours.engine->Syncs() - syncsBefore;
        const int sqliteBefore = sqliteSyncs;
        start = Clock::now();
        for (std::int32_t round = 0; round < kRounds; ++round) {
            sqlite3_exec(theirs.db, "BEGIN", nullptr, nullptr, nullptr);
            for (std::int32_t i = 0; i < kRows; ++i) theirs.Insert(round * kRows + i);
            sqlite3_exec(theirs.db, "COMMIT", nullptr, nullptr, nullptr);
        }
        theirTime = Since(start);
        theirSyncs = sqliteSyncs - sqliteBefore;
        state.SetIterationTime(ourTime);
    }
    state.counters["ms_per_transaction"] = ourTime * 1e3 / kRounds;
    state.counters["sqlite_ms_per_transaction"] = theirTime * 1e3 / kRounds;
    state.counters["syncs_per_commit"] = double(ourSyncs) / kRounds;
    state.counters["sqlite_syncs_per_commit"] = double(theirSyncs) / kRounds;
    state.counters["ratio"] = theirTime / ourTime;
}
BENCHMARK(BM_DatabaseTransactionInserts)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
