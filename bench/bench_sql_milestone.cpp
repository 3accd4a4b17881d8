// The local engine's milestone: the benchmark table created and used only
// through prepared SQL (transactions through the database manager, as
// clients call them), beside SQLite on the same rows and the same disk in
// the same run. One benchmark, five measurements, each with our figure,
// SQLite's and the ratio (SQLite's time over ours; 1.0 or more meets the
// target):
//   insert   1M rows in one transaction into the table with its primary key
//            and the ANSI_CI index on name (rows per second; SQLite: BEGIN,
//            prepared INSERT, COMMIT, index COLLATE NOCASE)
//   commit   one row inserted and committed with flush (µs; SQLite in
//            autocommit with synchronous FULL)
//   key      a random primary-key lookup by a prepared SELECT (µs)
//   name     a lookup through the ANSI_CI index (µs; SQLite COLLATE NOCASE)
//   scan     COUNT(*) with the unindexed predicate qty * 2 > 7 (ns per row)
// The table is the one of the local cursor's benchmarks (same generator):
// id INTEGER primary key, name VarChar(40), grp and qty Integer, a
// VarChar(100) payload.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_cursor_table.h"
#include "database_fixture.h"
#include "orxcursor.h"
#include "orxstmtmgr.h"

namespace {

using namespace halvo;
using namespace halvo::testing;
using namespace halvo::bench;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kRows = 1'000'000;
constexpr std::int32_t kCommits = 200;
constexpr std::int32_t kLookups = 20'000;
constexpr std::int32_t kScans = 5;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A statement prepared once through the database, run with parameters.
class TStatement {
public:
    TStatement(TORXLocalDatabaseManager& db, const std::string& sql) : db_(db) {
        statement_ = db.PrepareStatementAt(sql, 0, 0);
    }
    ~TStatement() { db_.FreeStatement(statement_); }
    TORXParamValue& Param(std::int32_t i) { return statement_->Params().Param(i); }
    void Run() { std::unique_ptr<TORXCursor>(statement_->Execute()); }
    // A column of the first row as text (the first visible column without
    // a name: a live result is a cursor on the table itself, so a column
    // is found by its name); empty without a row.
    std::string First(const std::string& column = {}) {
        std::unique_ptr<TORXCursor> cursor(statement_->Execute());
        if (cursor == nullptr || !cursor->First() || cursor->IsEOF()) return {};
        TORXColumns& columns = cursor->Columns();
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
    TORXLocalDatabaseManager& db_;
    TORXStatementManager* statement_ = nullptr;
    std::unique_ptr<TORXCursorRow> row_;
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

    TEngineFixture fixture;
    TORXLocalSessionManager& session;
    TORXLocalDatabaseManager* db = nullptr;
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

    TFolder folder;
    sqlite3* db = nullptr;
};

void BindRow(TStatement& insert, const TBenchRow& row) {
    insert.Param(0).SetAsInteger(row.id);
    insert.Param(1).SetAsString(row.name);
    insert.Param(2).SetAsInteger(row.grp);
    insert.Param(3).SetAsInteger(row.qty);
    insert.Param(4).SetAsString(row.payload);
}

void BindRow(sqlite3_stmt* insert, const TBenchRow& row) {
    sqlite3_bind_int(insert, 1, row.id);
    sqlite3_bind_text(insert, 2, row.name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, row.grp);
    sqlite3_bind_int(insert, 4, row.qty);
    sqlite3_bind_text(insert, 5, row.payload.c_str(), -1, SQLITE_TRANSIENT);
}

struct TMeasure {
    const char* name;
    const char* unit;
    double ours;
    double theirs;
    // Higher is better for rates, lower for times.
    bool rate;
    double Ratio() const { return rate ? ours / theirs : theirs / ours; }
};

void BM_SqlMilestoneBesideSqlite(benchmark::State& state) {
    std::vector<TMeasure> results;
    for (auto _ : state) {
        TOurs ours;
        TTheirs theirs;

        // ---- bulk insert in one transaction
        double oursTime = 0;
        double theirsTime = 0;
        {
            TStatement insert(*ours.db, "INSERT INTO bench VALUES (?, ?, ?, ?, ?)");
            TBenchRows generator;
            auto start = Clock::now();
            ours.db->StartTransaction({}, -1);
            for (std::int32_t id = 1; id <= kRows; ++id) {
                BindRow(insert, generator.Next(id));
                insert.Run();
            }
            ours.db->CommitTransaction(true, false);
            oursTime = Since(start);
        }
        {
            sqlite3_stmt* insert = theirs.Prepare("INSERT INTO t VALUES(?, ?, ?, ?, ?)");
            TBenchRows generator;
            auto start = Clock::now();
            theirs.Exec("BEGIN");
            for (std::int32_t id = 1; id <= kRows; ++id) {
                BindRow(insert, generator.Next(id));
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            theirs.Exec("COMMIT");
            theirsTime = Since(start);
            sqlite3_finalize(insert);
        }
        results.push_back({"insert", "rows/s", kRows / oursTime, kRows / theirsTime, true});

        // ---- one row committed with flush
        {
            TStatement insert(*ours.db, "INSERT INTO bench VALUES (?, ?, ?, ?, ?)");
            TBenchRows generator(99);
            auto start = Clock::now();
            for (std::int32_t i = 1; i <= kCommits; ++i) {
                ours.db->StartTransaction({"bench"}, -1);
                BindRow(insert, generator.Next(kRows + i));
                insert.Run();
                ours.db->CommitTransaction(true, false);
            }
            oursTime = Since(start);
        }
        {
            sqlite3_stmt* insert = theirs.Prepare("INSERT INTO t VALUES(?, ?, ?, ?, ?)");
            TBenchRows generator(99);
            auto start = Clock::now();
            for (std::int32_t i = 1; i <= kCommits; ++i) {
                BindRow(insert, generator.Next(kRows + i));
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            theirsTime = Since(start);
            sqlite3_finalize(insert);
        }
        results.push_back({"commit", "us", oursTime * 1e6 / kCommits, theirsTime * 1e6 / kCommits, false});

        // ---- lookups by key and by name
        std::mt19937 random(7);
        std::uniform_int_distribution<std::int32_t> ids(1, kRows);
        std::vector<std::int32_t> keys(kLookups);
        for (std::int32_t& key : keys) key = ids(random);
        std::vector<std::string> names;
        {
            // The names of the chosen rows, in another case than stored.
            TBenchRows generator;
            std::vector<std::string> all(kRows + 1);
            for (std::int32_t id = 1; id <= kRows; ++id) all[static_cast<std::size_t>(id)] = generator.Next(id).name;
            for (std::int32_t key : keys) {
                std::string name = all[static_cast<std::size_t>(key)];
                for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
                names.push_back(name);
            }
        }
        std::int64_t oursBytes = 0;
        std::int64_t theirsBytes = 0;
        {
            TStatement lookup(*ours.db, "SELECT name FROM bench WHERE id = ?");
            auto start = Clock::now();
            for (std::int32_t key : keys) {
                lookup.Param(0).SetAsInteger(key);
                oursBytes += static_cast<std::int64_t>(lookup.First("name").size());
            }
            oursTime = Since(start);
        }
        {
            sqlite3_stmt* lookup = theirs.Prepare("SELECT name FROM t WHERE id = ?");
            auto start = Clock::now();
            for (std::int32_t key : keys) {
                sqlite3_bind_int(lookup, 1, key);
                if (sqlite3_step(lookup) == SQLITE_ROW) theirsBytes += sqlite3_column_bytes(lookup, 0);
                sqlite3_reset(lookup);
            }
            theirsTime = Since(start);
            sqlite3_finalize(lookup);
        }
        if (oursBytes != theirsBytes) {
            state.SkipWithError("the key lookups read different names");
            break;
        }
        results.push_back({"key", "us", oursTime * 1e6 / kLookups, theirsTime * 1e6 / kLookups, false});

        oursBytes = theirsBytes = 0;
        {
            TStatement lookup(*ours.db, "SELECT id FROM bench WHERE name = ?");
            auto start = Clock::now();
            for (const std::string& name : names) {
                lookup.Param(0).SetAsString(name);
                oursBytes += static_cast<std::int64_t>(lookup.First("id").size());
            }
            oursTime = Since(start);
        }
        {
            sqlite3_stmt* lookup = theirs.Prepare("SELECT id FROM t WHERE name = ? COLLATE NOCASE");
            auto start = Clock::now();
            for (const std::string& name : names) {
                sqlite3_bind_text(lookup, 1, name.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(lookup) == SQLITE_ROW) theirsBytes += sqlite3_column_bytes(lookup, 0);
                sqlite3_reset(lookup);
            }
            theirsTime = Since(start);
            sqlite3_finalize(lookup);
        }
        if (oursBytes != theirsBytes) {
            state.SkipWithError("the name lookups found different rows");
            break;
        }
        results.push_back({"name", "us", oursTime * 1e6 / kLookups, theirsTime * 1e6 / kLookups, false});

        // ---- full scan with an unindexed predicate
        const std::int32_t total = kRows + kCommits;
        std::string oursCount;
        std::int64_t theirsCount = 0;
        {
            TStatement scan(*ours.db, "SELECT COUNT(*) FROM bench WHERE qty * 2 > 7");
            auto start = Clock::now();
            for (std::int32_t i = 0; i < kScans; ++i) oursCount = scan.First();
            oursTime = Since(start);
        }
        {
            sqlite3_stmt* scan = theirs.Prepare("SELECT COUNT(*) FROM t WHERE qty * 2 > 7");
            auto start = Clock::now();
            for (std::int32_t i = 0; i < kScans; ++i) {
                if (sqlite3_step(scan) == SQLITE_ROW) theirsCount = sqlite3_column_int64(scan, 0);
                sqlite3_reset(scan);
            }
            theirsTime = Since(start);
            sqlite3_finalize(scan);
        }
        if (oursCount != std::to_string(theirsCount)) {
            state.SkipWithError(("the scans counted " + oursCount + " and " + std::to_string(theirsCount)).c_str());
            break;
        }
        results.push_back({"scan", "ns/row", oursTime * 1e9 / (static_cast<double>(total) * kScans),
                           theirsTime * 1e9 / (static_cast<double>(total) * kScans), false});
        state.SetIterationTime(1);
    }
    std::printf("\n%-8s %-7s %14s %14s %8s\n", "measure", "unit", "ours", "SQLite", "ratio");
    for (const TMeasure& m : results) {
        std::printf("%-8s %-7s %14.2f %14.2f %8.3f\n", m.name, m.unit, m.ours, m.theirs, m.Ratio());
        state.counters[std::string(m.name) + "_ratio"] = m.Ratio();
        // The pair scripts/bench tabulates: ours and SQLite's in the unit.
        std::string unit = m.unit;
        for (auto at = unit.find('/'); at != std::string::npos; at = unit.find('/')) unit.replace(at, 1, "_per_");
        state.counters[std::string(m.name) + "_" + unit] = m.ours;
        state.counters["sqlite_" + std::string(m.name) + "_" + unit] = m.theirs;
    }
}
BENCHMARK(BM_SqlMilestoneBesideSqlite)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
