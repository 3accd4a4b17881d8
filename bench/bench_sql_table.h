// The benchmark table created and used through prepared SQL, for the
// benchmarks that run SQL beside SQLite: our side is the administrator's
// session on a database of the database tests' engine fixture, on disk,
// with the table "bench" (id INTEGER primary key, name VARCHAR(40)
// COLLATE ANSI_CI with its index, grp, qty, a VARCHAR(100) payload);
// SQLite's side is the same table "t" in a folder of its own on the same
// disk (journal DELETE, synchronous FULL, the name index COLLATE NOCASE).
// Both are filled from the same generator (bench_cursor_table.h).
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_cursor_table.h"
#include "database_fixture.h"
#include "orxcursor.h"
#include "orxstmtmgr.h"

namespace halvo::bench {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One measure of a run beside SQLite: rows handled and each side's seconds.
struct TBesideSqlite {
    std::string name;
    std::int32_t rows = 0;
    double oursSeconds = 0, theirsSeconds = 0;
};

// Prints the measures as a table of rates and ratios (ours over SQLite's)
// and sets the counters "<measure>_rows_per_s" and
// "sqlite_<measure>_rows_per_s".
inline void ReportBesideSqlite(benchmark::State& state, const std::vector<TBesideSqlite>& measures) {
    std::printf("\n%-8s %8s %10s %12s %10s %12s %7s\n", "measure", "rows", "ours s", "ours rows/s", "SQLite s",
                "SQL rows/s", "ratio");
    for (const TBesideSqlite& m : measures) {
        const double ours = m.rows / m.oursSeconds, theirs = m.rows / m.theirsSeconds;
        std::printf("%-8s %8d %10.3f %12.0f %10.3f %12.0f %7.3f\n", m.name.c_str(), m.rows, m.oursSeconds, ours,
                    m.theirsSeconds, theirs, ours / theirs);
        state.counters[m.name + "_rows_per_s"] = ours;
        state.counters["sqlite_" + m.name + "_rows_per_s"] = theirs;
    }
}

// A statement prepared once through the database, run with parameters.
class TStatement {
public:
    TStatement(halvo::TORXLocalDatabaseManager& db, const std::string& sql) : db_(db) {
        statement_ = db.PrepareStatementAt(sql, 0, 0);
    }
    ~TStatement() { db_.FreeStatement(statement_); }
    halvo::TORXParamValue& Param(std::int32_t i) { return statement_->Params().Param(i); }
    void Run() { std::unique_ptr<halvo::TORXCursor>(statement_->Execute()); }
    // A column of the first row as text (the first visible column without
    // a name: a live result is a cursor on the table itself, so a column
    // is found by its name); empty without a row.
    std::string First(const std::string& column = {}) {
        std::unique_ptr<halvo::TORXCursor> cursor(statement_->Execute());
        if (cursor == nullptr || !cursor->First() || cursor->IsEOF()) return {};
        halvo::TORXColumns& columns = cursor->Columns();
        std::int32_t at = 0;
        while (at < columns.Count() &&
               (column.empty() ? columns.Column(at)->Hidden() : columns.Column(at)->Name() != column))
            ++at;
        if (at == columns.Count()) return {};
        if (!row_) row_ = cursor->NewRow();
        cursor->GetCurrentRow(*row_, false);
        std::string text = row_->RowValues().GetValue(at)->GetAsString();
        row_.reset();
        return text;
    }

private:
    halvo::TORXLocalDatabaseManager& db_;
    halvo::TORXStatementManager* statement_ = nullptr;
    std::unique_ptr<halvo::TORXCursorRow> row_;
};

// Our side: the administrator's session on a database of the fixture's
// engine, on disk.
struct TOurs {
    TOurs() : session(fixture.NewSession("Bench")) {
        session.Login("Ann", "pw");
        db = &fixture.Open(session);
        Exec("CREATE TABLE bench (id INTEGER PRIMARY KEY, name VARCHAR(40) COLLATE ANSI_CI, grp INTEGER, "
             "qty INTEGER, payload VARCHAR(100))");
        Exec("CREATE INDEX ByName ON bench (name)");
    }
    void Exec(const std::string& sql) { TStatement(*db, sql).Run(); }

    halvo::testing::TEngineFixture fixture;
    halvo::TORXLocalSessionManager& session;
    halvo::TORXLocalDatabaseManager* db = nullptr;
};

// SQLite's side in a folder of its own on the same disk.
struct TTheirs {
    TTheirs() {
        sqlite3_open((folder.path + "/bench.db").c_str(), &db);
        Exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
             "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(40), grp INTEGER, qty INTEGER, "
             "payload VARCHAR(100));"
             "CREATE INDEX t_name ON t(name COLLATE NOCASE);");
    }
    ~TTheirs() { sqlite3_close(db); }
    void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        return statement;
    }

    halvo::testing::TFolder folder;
    sqlite3* db = nullptr;
};

inline void BindRow(TStatement& insert, const TBenchRow& row) {
    insert.Param(0).SetAsInteger(row.id);
    insert.Param(1).SetAsString(row.name);
    insert.Param(2).SetAsInteger(row.grp);
    insert.Param(3).SetAsInteger(row.qty);
    insert.Param(4).SetAsString(row.payload);
}

inline void BindRow(sqlite3_stmt* insert, const TBenchRow& row) {
    sqlite3_bind_int(insert, 1, row.id);
    sqlite3_bind_text(insert, 2, row.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, row.grp);
    sqlite3_bind_int(insert, 4, row.qty);
    sqlite3_bind_text(insert, 5, row.payload.c_str(), -1, SQLITE_TRANSIENT);
}

// Fills both sides with rows 1 .. rows, each in one transaction.
inline void LoadBenchRows(TOurs& ours, TTheirs& theirs, std::int32_t rows) {
    {
        TStatement insert(*ours.db, "INSERT INTO bench VALUES (?, ?, ?, ?, ?)");
        TBenchRows generator;
        ours.db->StartTransaction({}, -1);
        for (std::int32_t id = 1; id <= rows; ++id) {
            BindRow(insert, generator.Next(id));
            insert.Run();
        }
        ours.db->CommitTransaction(true, false);
    }
    sqlite3_stmt* insert = theirs.Prepare("INSERT INTO t VALUES(?, ?, ?, ?, ?)");
    TBenchRows generator;
    theirs.Exec("BEGIN");
    for (std::int32_t id = 1; id <= rows; ++id) {
        BindRow(insert, generator.Next(id));
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    theirs.Exec("COMMIT");
    sqlite3_finalize(insert);
}

}  // namespace halvo::bench
