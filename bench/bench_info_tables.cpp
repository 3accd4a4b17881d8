// The information tables beside SQLite's schema table, in the same run: a
// database of 1,000 tables (Integer primary key, VarChar(40)) here and in an
// SQLite file, and one prepared read of the table names to the end, every
// name copied. Our tables are built again for every read (marked unfilled
// before it, as closing the table or a catalog change does), so each run
// measures a fill and a read.
// Measurements, each with our time, SQLite's and the ratio (SQLite's time
// over ours; the target is 0.2 or more, at most five times SQLite's time):
//   tables-admin   SELECT Name FROM Information.Tables as the administrator
//   tables-filled  the same read while the table stays filled (no fill)
//   tables-user    the first read as a user who may select every table
//   columns-admin  SELECT Name FROM Information.TableColumns, 20 columns a
//                  table (SQLite: the columns of every table through
//                  pragma_table_info)
//   databases      SELECT Name FROM Databases of the configuration with 100
//                  closed databases (SQLite: pragma_database_list of one
//                  file, shown for scale only)
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "orxconfig_database.h"
#include "orxcursor.h"
#include "orxstmtmgr.h"

namespace {

using namespace halvo;
using namespace halvo::testing;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kTables = 1000;
constexpr std::int32_t kWideColumns = 20;
constexpr std::int32_t kDatabases = 100;
constexpr std::int32_t kReads = 20;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string TableName(std::int32_t i) { return "t" + std::to_string(i); }

// Runs a statement once, without a result.
void Exec(TORXLocalDatabaseManager& db, const std::string& sql) {
    TORXStatementManager* statement = db.PrepareStatementAt(sql, 0, 0);
    try {
        std::unique_ptr<TORXCursor>(statement->Execute());
    } catch (...) {
        db.FreeStatement(statement);
        throw;
    }
    db.FreeStatement(statement);
}

// A prepared read of one text column to the end, each value copied; the
// number of rows read.
class TNameRead {
public:
    TNameRead(TORXLocalDatabaseManager& db, const std::string& sql) : db_(db) {
        statement_ = db.PrepareStatementAt(sql, 0, 0);
    }
    ~TNameRead() { db_.FreeStatement(statement_); }
    std::int64_t Run(std::string& last) {
        std::unique_ptr<TORXCursor> cursor(statement_->Execute());
        TORXColumns& columns = cursor->Columns();
        std::int32_t at = 0;
        while (at < columns.Count() && columns.Column(at)->Hidden()) ++at;
        std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
        std::int64_t count = 0;
        for (bool on = cursor->First() && !cursor->IsEOF(); on && !cursor->IsEOF(); on = cursor->Next()) {
            cursor->GetCurrentRow(*row, false);
            last = row->RowValues().GetValue(at)->GetAsString();
            ++count;
        }
        return count;
    }

private:
    TORXLocalDatabaseManager& db_;
    TORXStatementManager* statement_ = nullptr;
};

std::int64_t SqliteNames(sqlite3_stmt* statement, std::string& last) {
    std::int64_t count = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        last.assign(text != nullptr ? text : "");
        ++count;
    }
    sqlite3_reset(statement);
    return count;
}

struct TMeasure {
    std::string name;
    double ours;
    double theirs;
    std::int64_t rows;
    double Ratio() const { return theirs / ours; }
};

// Our seconds per read and SQLite's, after both read the same number of
// rows once.
template <class Ours, class Theirs>
TMeasure Measure(const std::string& name, Ours&& ours, Theirs&& theirs, bool sameRows,
                 benchmark::State& state) {
    std::string last;
    const std::int64_t ourRows = ours(last);
    const std::int64_t theirRows = theirs(last);
    if (sameRows && ourRows != theirRows)
        state.SkipWithError((name + ": " + std::to_string(ourRows) + " rows against " + std::to_string(theirRows))
                                .c_str());
    auto start = Clock::now();
    for (std::int32_t i = 0; i < kReads; ++i) benchmark::DoNotOptimize(ours(last));
    const double oursTime = Since(start) / kReads;
    start = Clock::now();
    for (std::int32_t i = 0; i < kReads; ++i) benchmark::DoNotOptimize(theirs(last));
    const double theirsTime = Since(start) / kReads;
    return {name, oursTime, theirsTime, ourRows};
}

std::string WideColumns() {
    std::string columns = "id INTEGER NOT NULL PRIMARY KEY";
    for (std::int32_t c = 1; c < kWideColumns; ++c) columns += ", c" + std::to_string(c) + " VARCHAR(40)";
    return columns;
}

void BM_InformationTablesBesideSqlite(benchmark::State& state) {
    std::vector<TMeasure> results;
    for (auto _ : state) {
        TEngineFixture fixture;
        TFolder sqliteFolder;
        sqlite3* lite = nullptr;
        sqlite3_open((sqliteFolder.path + "/bench.db").c_str(), &lite);

        // Ann administers; Bob may select every table (Public's default).
        auto* admin = new TORXLocalSessionManager(*fixture.engine, true, false);
        fixture.sessions.push_back(admin);
        admin->Connect("PC:1", "Admin", "");
        admin->Login("Ann", "pw");
        auto* user = new TORXLocalSessionManager(*fixture.engine, true, false);
        fixture.sessions.push_back(user);
        user->Connect("PC:1", "User", "");
        user->Login("Bob", "pw");
        TORXLocalDatabaseManager& adminDb = fixture.Open(*admin);
        TORXLocalDatabaseManager& userDb = fixture.Open(*user);

        const std::string wide = WideColumns();
        sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr);
        for (std::int32_t i = 1; i <= kTables; ++i) {
            Exec(adminDb, "CREATE TABLE " + TableName(i) + " (" + wide + ")");
            sqlite3_exec(lite, ("CREATE TABLE " + TableName(i) + " (" + wide + ")").c_str(), nullptr, nullptr,
                         nullptr);
        }
        sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_stmt* schema = nullptr;
        sqlite3_prepare_v2(lite, "SELECT name FROM sqlite_schema WHERE type = 'table'", -1, &schema, nullptr);
        sqlite3_stmt* columns = nullptr;
        sqlite3_prepare_v2(lite,
                           "SELECT c.name FROM sqlite_schema s, pragma_table_info(s.name) c WHERE s.type = 'table'",
                           -1, &columns, nullptr);
        auto sqliteSchema = [&](std::string& last) { return SqliteNames(schema, last); };

        {
            TNameRead read(adminDb, "SELECT Name FROM Information.Tables");
            results.push_back(Measure(
                "tables-admin",
                [&](std::string& last) {
                    adminDb.InvalidateInformationTables();
                    return read.Run(last);
                },
                sqliteSchema, true, state));
        }
        {
            // The same read of a table already filled: what the fill costs
            // is the difference.
            TNameRead read(adminDb, "SELECT Name FROM Information.Tables");
            results.push_back(Measure(
                "tables-filled", [&](std::string& last) { return read.Run(last); }, sqliteSchema, true, state));
        }
        {
            TNameRead read(userDb, "SELECT Name FROM Information.Tables");
            results.push_back(Measure(
                "tables-user",
                [&](std::string& last) {
                    userDb.InvalidateInformationTables();
                    return read.Run(last);
                },
                sqliteSchema, true, state));
        }
        {
            TNameRead read(adminDb, "SELECT Name FROM Information.TableColumns");
            results.push_back(Measure(
                "columns-admin",
                [&](std::string& last) {
                    adminDb.InvalidateInformationTables();
                    return read.Run(last);
                },
                [&](std::string& last) { return SqliteNames(columns, last); }, true, state));
        }

        // 100 databases that are never opened.
        for (std::int32_t d = 1; d <= kDatabases; ++d)
            Exec(adminDb, "CREATE DATABASE d" + std::to_string(d) + " PATH 'd" + std::to_string(d) + "'");
        TORXLocalDatabaseManager& config =
            *static_cast<TORXLocalDatabaseManager*>(admin->OpenDatabase("Configuration", ltShared));
        sqlite3_stmt* databases = nullptr;
        sqlite3_prepare_v2(lite, "SELECT name FROM pragma_database_list", -1, &databases, nullptr);
        {
            TNameRead read(config, "SELECT Name FROM Databases");
            // Each read fills again, as after a change of the configuration.
            results.push_back(Measure(
                "databases",
                [&](std::string& last) {
                    admin->MarkSystemTablesUnfilled();
                    return read.Run(last);
                },
                [&](std::string& last) { return SqliteNames(databases, last); }, false, state));
        }
        sqlite3_finalize(databases);
        sqlite3_finalize(columns);
        sqlite3_finalize(schema);
        sqlite3_close(lite);
        state.SetIterationTime(1);
    }
    std::printf("\n%-14s %8s %14s %14s %8s\n", "measure", "rows", "ours (us)", "SQLite (us)", "ratio");
    for (const TMeasure& m : results) {
        std::printf("%-14s %8lld %14.1f %14.1f %8.3f\n", m.name.c_str(), static_cast<long long>(m.rows),
                    m.ours * 1e6, m.theirs * 1e6, m.Ratio());
        state.counters[m.name + "_ratio"] = m.Ratio();
    }
}
BENCHMARK(BM_InformationTablesBesideSqlite)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
