// The benchmark table of the local cursor: id INTEGER primary key, name
// VarChar(40) with a case-insensitive index, grp Integer (1,000 values), qty
// Integer and a VarChar(100) payload. The same rows, from one seeded
// generator, go into our table (through the local-cursor test fixture's
// table manager) and into SQLite (COLLATE NOCASE on the name index), so both
// sides of a benchmark read identical data.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <random>
#include <string>

#include "local_cursor_fixture.h"
#include "orxtype.h"

namespace halvo::bench {

struct TBenchRow {
    std::int32_t id = 0;
    std::string name;
    std::int32_t grp = 0;
    std::int32_t qty = 0;
    std::string payload;
};

// Row i of n (from 1): names are 6 to 12 letters of mixed case, so that
// case-insensitive matches differ from exact ones.
class TBenchRows {
public:
    explicit TBenchRows(std::uint32_t seed = 20'261'212) : random_(seed) {}
    TBenchRow Next(std::int32_t id) {
        TBenchRow row;
        row.id = id;
        const std::int32_t length = 6 + static_cast<std::int32_t>(random_() % 7);
        for (std::int32_t i = 0; i < length; ++i) {
            const char c = static_cast<char>('a' + random_() % 26);
            row.name += (random_() % 4 == 0) ? static_cast<char>(c - 'a' + 'A') : c;
        }
        row.grp = static_cast<std::int32_t>(random_() % 1000);
        row.qty = static_cast<std::int32_t>(random_() % 100);
        row.payload.assign(100, static_cast<char>('A' + id % 26));
        return row;
    }

private:
    std::mt19937 random_;
};

// Defines, creates and loads our table in the fixture (one write bracket).
inline void BuildBenchTable(halvo::testing::TLocalCursorFixture& f, std::int32_t rows) {
    f.AddColumn("id", dtInteger);
    f.AddColumn("name", dtChar, 40);
    f.AddColumn("grp", dtInteger);
    f.AddColumn("qty", dtInteger);
    f.AddColumn("payload", dtChar, 100);
    f.AddIndex("ById", {"id"}, itPrimaryKey);
    f.AddIndex("ByName", {"name"}, itPlain, kCollationCaseInsensitive);
    f.Create();
    TBenchRows generator;
    f.Manager().BeginWrite();
    for (std::int32_t id = 1; id <= rows; ++id) {
        const TBenchRow row = generator.Next(id);
        f.Insert({std::int64_t{row.id}, row.name, std::int64_t{row.grp}, std::int64_t{row.qty}, row.payload});
    }
    f.Manager().EndWrite();
}

// The same rows in SQLite.
inline void BuildSqliteBenchTable(sqlite3* db, std::int32_t rows) {
    sqlite3_exec(db,
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(40), grp INTEGER, qty INTEGER, "
                 "payload VARCHAR(100));"
                 "CREATE INDEX t_name ON t(name COLLATE NOCASE);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?, ?, ?)", -1, &insert, nullptr);
    TBenchRows generator;
    for (std::int32_t id = 1; id <= rows; ++id) {
        const TBenchRow row = generator.Next(id);
        sqlite3_bind_int(insert, 1, row.id);
        sqlite3_bind_text(insert, 2, row.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, row.grp);
        sqlite3_bind_int(insert, 4, row.qty);
        sqlite3_bind_text(insert, 5, row.payload.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace halvo::bench
