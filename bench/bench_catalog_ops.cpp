// Catalog definition statements of the local database beside SQLite on the
// same rows, on disk, in the same run (counter "ratio" = SQLite's time /
// ours; target at least 1):
//   - BM_CatalogCreateIndex: CREATE INDEX on name (ANSI_CI) through the
//     database's begin and commit steps (the index built from the rows, the
//     catalog committed, the table's journal ended), beside SQLite's CREATE
//     INDEX on name COLLATE NOCASE;
//   - BM_CatalogAlterAddColumn: ALTER TABLE adding an Integer column with a
//     default, which rebuilds the rows into new files swapped in for the
//     table's (flags 0x185), beside SQLite's rebuild of the same table in
//     one transaction: CREATE, INSERT ... SELECT, DROP, RENAME.
// The rows are the benchmark table of the local cursor (id INTEGER primary
// key, name VarChar(40), grp, qty, a VarChar(100) payload), N of them:
// 100,000, or HALVO_BENCH_CATALOG_ROWS.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench_cursor_table.h"
#include "catalog_base_table_fixture.h"
#include "database_fixture.h"
#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxexpr_compiled.h"

namespace {

using namespace halvo;
using namespace halvo::bench;
using namespace halvo::testing;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::int32_t Rows() {
    const char* text = std::getenv("HALVO_BENCH_CATALOG_ROWS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 100'000;
}

// Our side: the "Sales" database of the engine fixture, logged in as an
// administrator, holding the benchmark table "t".
class TOurDatabase {
public:
    explicit TOurDatabase(std::int32_t rows) : session_(f_.NewSession("Bench")) {
        session_.Login("Ann", "pw");
        db_ = &f_.Open(session_);
        TORXBaseTable* table = db_->BeginCreateTable("t");
        table->AddRowIDColumn();
        TBaseTableFixture::AddColumn(*table, "id", dtInteger);
        TBaseTableFixture::AddColumn(*table, "name", dtChar, 40);
        TBaseTableFixture::AddColumn(*table, "grp", dtInteger);
        TBaseTableFixture::AddColumn(*table, "qty", dtInteger);
        TBaseTableFixture::AddColumn(*table, "payload", dtChar, 100);
        TBaseTableFixture::AddIndex(*table, "ById", *static_cast<TORXColumn*>(table->Columns().FindByName("id")),
                                    itPrimaryKey);
        db_->CommitCreateTable(table);
        table_ = table;
        Load(rows);
    }

    TORXLocalDatabaseManager& Db() { return *db_; }
    TORXBaseTable& Table() { return *table_; }

    void CreateNameIndex() {
        TORXBaseTable* table = nullptr;
        TORXIndex* index = db_->BeginCreateIndex("t", table, "ByName");
        index->SetIndexType(itPlain);
        auto column = index->Columns().NewItem();
        auto* indexColumn = static_cast<TORXIndexColumn*>(column.get());
        indexColumn->SetColumn(*static_cast<TORXColumn*>(table->Columns().FindByName("name")));
        indexColumn->SetCollation(kCollationCaseInsensitive);
        index->Columns().Add(std::move(column));
        db_->CommitCreateIndex(table, index);
    }
    void DropNameIndex() { db_->DropIndex("t", "ByName"); }

    void AddColumn(const std::string& name) {
        TORXBaseTable* table = db_->BeginAlterTable("t");
        TORXBaseTable* working = db_->CreateWorkingCopy(*table);
        TORXColumn& column = TBaseTableFixture::AddColumn(*working, name, dtInteger);
        column.SetAlterSourcePosition(-1);
        column.SetHasDefault(true);
        column.DefaultExpr()->SetText("0");
        working->SetAlterActions(0x185);
        db_->CommitAlterTable(table, working);
    }
    void DropColumn(const std::string& name) {
        TORXBaseTable* table = db_->BeginAlterTable("t");
        TORXBaseTable* working = db_->CreateWorkingCopy(*table);
        working->Columns().Delete(working->Columns().FindByName(name, true)->ListIndex()).reset();
        working->SetAlterActions(0x485);
        db_->CommitAlterTable(table, working);
    }
    // The ".Old" copies an alteration keeps are not part of the next one.
    void RemoveOldCopies() {
        for (const auto& entry : std::filesystem::directory_iterator(f_.folder.path + "/Sales"))
            if (entry.path().extension() == ".Old") std::filesystem::remove(entry.path());
    }

private:
    void Load(std::int32_t rows) {
        auto& m = static_cast<TORXTableManager&>(db_->TableManagers().OpenManager(*table_, ltShared));
        auto buffer = m.NewRowBuffer();
        TORXTableRowValues values(m, buffer.get());
        TBenchRows generator;
        for (std::int32_t id = 1; id <= rows; ++id) {
            if (id % kBenchRowsPerBracket == 1) m.BeginWrite();
            const TBenchRow row = generator.Next(id);
            values.ResetValues();
            values.GetValue(1)->SetAsInteger(row.id);
            values.GetValue(2)->SetAsString(row.name);
            values.GetValue(3)->SetAsInteger(row.grp);
            values.GetValue(4)->SetAsInteger(row.qty);
            values.GetValue(5)->SetAsString(row.payload);
            for (std::int32_t c = 1; c <= 5; ++c) values.RowValue(c).SetModified(true);
            std::int32_t rowNumber = 0, counter = 0, version = 0;
            m.InsertRow(values, rowNumber, false, counter, version);
            if (id % kBenchRowsPerBracket == 0 || id == rows) m.EndWrite();
        }
        m.Close(false, true);
    }

    TEngineFixture f_;
    TORXLocalSessionManager& session_;
    TORXLocalDatabaseManager* db_ = nullptr;
    TORXBaseTable* table_ = nullptr;
};

// SQLite's side: the same rows in a database file of its own folder, with
// its default (rollback journal, synchronous FULL) durability.
class TSqliteDatabase {
public:
    explicit TSqliteDatabase(std::int32_t rows) {
        sqlite3_open((folder_.path + "/bench.db").c_str(), &db_);
        BuildSqliteBenchTable(db_, rows);
        // Only the primary key, as on our side.
        Exec("DROP INDEX t_name");
    }
    ~TSqliteDatabase() { sqlite3_close(db_); }
    void Exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error != nullptr ? error : "unknown";
            sqlite3_free(error);
            throw std::runtime_error(std::string(sql) + ": " + message);
        }
    }

    // The table rebuilt with the benchmark columns and the extra column
    // definitions, in one transaction.
    void Rebuild(const std::string& extra) {
        const std::string sql =
            "BEGIN;"
            "CREATE TABLE t2(id INTEGER PRIMARY KEY, name VARCHAR(40), grp INTEGER, qty INTEGER, "
            "payload VARCHAR(100)" + extra + ");"
            "INSERT INTO t2(id, name, grp, qty, payload) SELECT id, name, grp, qty, payload FROM t;"
            "DROP TABLE t;"
            "ALTER TABLE t2 RENAME TO t;"
            "COMMIT;";
        Exec(sql.c_str());
    }

private:
    TFolder folder_;
    sqlite3* db_ = nullptr;
};

void BM_CatalogCreateIndex(benchmark::State& state) {
    const std::int32_t rows = Rows();
    TOurDatabase ours(rows);
    TSqliteDatabase lite(rows);
    double ourSeconds = 0, liteSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        ours.CreateNameIndex();
        ourSeconds += Since(start);
        start = Clock::now();
        lite.Exec("CREATE INDEX t_name ON t(name COLLATE NOCASE)");
        liteSeconds += Since(start);
        state.PauseTiming();
        ours.DropNameIndex();
        lite.Exec("DROP INDEX t_name");
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.counters["ratio"] = ourSeconds > 0 ? liteSeconds / ourSeconds : 0;
}
BENCHMARK(BM_CatalogCreateIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CatalogAlterAddColumn(benchmark::State& state) {
    const std::int32_t rows = Rows();
    TOurDatabase ours(rows);
    TSqliteDatabase lite(rows);
    double ourSeconds = 0, liteSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        ours.AddColumn("extra");
        ourSeconds += Since(start);
        start = Clock::now();
        lite.Rebuild(", extra INTEGER DEFAULT 0");
        liteSeconds += Since(start);
        state.PauseTiming();
        ours.DropColumn("extra");
        ours.RemoveOldCopies();
        lite.Rebuild("");
        state.ResumeTiming();
    }
    state.counters["rows"] = rows;
    state.counters["ratio"] = ourSeconds > 0 ? liteSeconds / ourSeconds : 0;
}
BENCHMARK(BM_CatalogAlterAddColumn)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
