// Published tables beside SQLite's session extension in the same run, on
// the same disk: the benchmark table of 100,000 rows on both sides, then
//   record   100,000 single-row UPDATEs in one transaction on a published
//            table beside the same on a table with a session attached
//   save     SAVE UPDATES (COMPRESSION 0) of those changes into a local
//            store beside sqlite3session_changeset
//   load     LOAD UPDATES into a second copy of the database beside
//            sqlite3changeset_apply into a second SQLite database
// Each side's rate is changes per second; the ratio is ours over SQLite's
// (target 1.0 or more). The counters "<measure>_changes_per_s" and
// "sqlite_<measure>_changes_per_s" feed scripts/bench.
#define SQLITE_ENABLE_SESSION 1
// Both macros have to stand before sqlite3.h, which declares the session functions only when they
// are defined. The SQLite library must be built with them as well.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_sql_table.h"
#include "orxlocalsession.h"

namespace {

using namespace halvo::bench;

// Also the number of changes, since each row is updated exactly once.
constexpr std::int32_t kRows = 100'000;

// Seconds are for a whole phase, not for one change; the rates are worked out when the table is
// printed.
struct TUpdatesMeasure {
    std::string name;
    double oursSeconds;
    double theirsSeconds;
};

// Skips a change that does not fit the target row and lets the apply go on. A skipped change does
// not turn the apply's result into an error.
int OmitConflicts(void*, int, sqlite3_changeset_iter*) { return SQLITE_CHANGESET_OMIT; }

void BM_UpdatesBesideSqliteSessions(benchmark::State& state) {
    std::vector<TUpdatesMeasure> results;
    for (auto _ : state) {
        TOurs ours;
        TTheirs theirs;
        LoadBenchRows(ours, theirs, kRows);
        // The statements that create, publish, save and load all run on this database, while the
        // row changes run on the data databases.
        auto* config =
            static_cast<halvo::TORXLocalDatabaseManager*>(ours.session.OpenDatabase("Configuration", 0));
        TStatement(*config, "CREATE STORE Shelf AS LOCAL PATH 'Shelf'").Run();
        TStatement(*config, "CREATE DATABASE Branch PATH 'Branch'").Run();
        auto* branch = static_cast<halvo::TORXLocalDatabaseManager*>(ours.session.OpenDatabase("Branch", 1));
        TStatement(*branch,
                   "CREATE TABLE bench (id INTEGER PRIMARY KEY, name VARCHAR(40) COLLATE ANSI_CI, grp INTEGER, "
                   "qty INTEGER, payload VARCHAR(100))")
            .Run();
        {
            TStatement insert(*branch, "INSERT INTO bench VALUES (?, ?, ?, ?, ?)");
            // The branch has to start with the rows as they were before the updates, so it is
            // filled from a fresh generator over the same ids.
            TBenchRows generator;
            branch->StartTransaction({}, -1);
            for (std::int32_t id = 1; id <= kRows; ++id) {
                BindRow(insert, generator.Next(id));
                insert.Run();
            }
            branch->CommitTransaction(true, false);
        }
        // Published only after both tables are filled, so the bulk inserts come before it and the
        // timed updates after it.
        TStatement(*config, "PUBLISH DATABASE Sales TABLES bench").Run();
        TStatement(*config, "PUBLISH DATABASE Branch TABLES bench").Run();

        // record
        auto start = Clock::now();
        {
            // Preparing the statement is timed here, and so it is on SQLite's side. Parameters
            // count from 0 here and from 1 in SQLite.
            TStatement update(*ours.db, "UPDATE bench SET qty = ? WHERE id = ?");
            ours.db->StartTransaction({}, -1);
            for (std::int32_t id = 1; id <= kRows; ++id) {
                // The new value depends on the id alone: row 1 gets 8 and row 100,000 gets
                // 100,007, the same on both sides.
                update.Param(0).SetAsInteger(id + 7);
                update.Param(1).SetAsInteger(id);
                update.Run();
            }
            ours.db->CommitTransaction(true, false);
        }
        const double ourRecord = Since(start);
        sqlite3_session* session = nullptr;
        // Created after the rows are loaded, so the session records the updates and not the
        // inserts.
        sqlite3session_create(theirs.db, "main", &session);
        sqlite3session_attach(session, "t");
        start = Clock::now();
        {
            sqlite3_stmt* update = theirs.Prepare("UPDATE t SET qty = ? WHERE id = ?");
            theirs.Exec("BEGIN");
            for (std::int32_t id = 1; id <= kRows; ++id) {
                sqlite3_bind_int(update, 1, id + 7);
                sqlite3_bind_int(update, 2, id);
                sqlite3_step(update);
                sqlite3_reset(update);
            }
            theirs.Exec("COMMIT");
            sqlite3_finalize(update);
        }
        const double theirRecord = Since(start);

        // save
        start = Clock::now();
        // Our save writes into the store, while SQLite's call below only builds its changeset in
        // memory.
        TStatement(*config, "SAVE UPDATES FOR DATABASE Sales AS u TO STORE Shelf COMPRESSION 0").Run();
        const double ourSave = Since(start);
        int size = 0;
        void* changeset = nullptr;
        start = Clock::now();
        // SQLite allocates the buffer and the caller owns it, so it outlives the session deleted
        // below and is released with sqlite3_free after the apply.
        const int rc = sqlite3session_changeset(session, &size, &changeset);
        const double theirSave = Since(start);
        sqlite3session_delete(session);

        // load
        start = Clock::now();
        // Reads the set saved above under the name u, so the save has to come first.
        TStatement(*config, "LOAD UPDATES FOR DATABASE Branch FROM u IN STORE Shelf").Run();
        const double ourLoad = Since(start);
        // The second SQLite database is filled with the original rows outside the clock; only the
        // apply is timed.
        TTheirs copy;
        {
            sqlite3_stmt* insert = copy.Prepare("INSERT INTO t VALUES(?, ?, ?, ?, ?)");
            TBenchRows generator;
            copy.Exec("BEGIN");
            for (std::int32_t id = 1; id <= kRows; ++id) {
                BindRow(insert, generator.Next(id));
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            copy.Exec("COMMIT");
            sqlite3_finalize(insert);
        }
        start = Clock::now();
        // The null filter lets changes to every table through.
        const int applied = sqlite3changeset_apply(copy.db, size, changeset, nullptr, OmitConflicts, nullptr);
        const double theirLoad = Since(start);
        sqlite3_free(changeset);
        // Both results are checked only here, after the changeset has been freed, so the early
        // return does not leak it.
        if (rc != SQLITE_OK || applied != SQLITE_OK) {
            state.SkipWithError("SQLite's session failed");
            return;
        }
        // Compares totals, not single rows. With qty at id + 7 for ids 1 to 100,000 the total
        // comes to 5,000,750,000, and a branch that missed updates would normally show another
        // one.
        if (TStatement(*branch, "SELECT SUM(qty) FROM bench").First() !=
            TStatement(*ours.db, "SELECT SUM(qty) FROM bench").First()) {
            state.SkipWithError("the loaded copy differs");
            return;
        }
        results.push_back({"record", ourRecord, theirRecord});
        results.push_back({"save", ourSave, theirSave});
        results.push_back({"load", ourLoad, theirLoad});
        halvo::TORXDatabaseManager* open = branch;
        ours.session.CloseDatabase(open);
        open = config;
        ours.session.CloseDatabase(open);
        // A fixed value, because manual timing needs one; the real figures are in the counters.
        state.SetIterationTime(1);
    }
    std::printf("\n%-8s %10s %12s %10s %12s %7s\n", "measure", "ours s", "ours ch/s", "SQLite s", "SQLite ch/s",
                "ratio");
    for (const TUpdatesMeasure& m : results) {
        // 0.5 s for 100,000 changes is 200,000 per second. Dividing our rate by SQLite's gives
        // more than 1 when ours is faster.
        const double ours = kRows / m.oursSeconds, theirs = kRows / m.theirsSeconds;
        std::printf("%-8s %10.3f %12.0f %10.3f %12.0f %7.3f\n", m.name.c_str(), m.oursSeconds, ours, m.theirsSeconds,
                    theirs, ours / theirs);
        state.counters[m.name + "_changes_per_s"] = ours;
        state.counters["sqlite_" + m.name + "_changes_per_s"] = theirs;
    }
}
BENCHMARK(BM_UpdatesBesideSqliteSessions)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
