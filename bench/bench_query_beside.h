// What the query benchmarks beside SQLite share: tables of integer columns
// made alike on our engine and in SQLite, the sources of the benchmarks of a
// correlated condition beside sources it does not read, and one timed run
// of a query on each side.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query_test_database.h"

namespace halvo::bench {

// Tables of integer columns created and filled alike on both sides: ours at
// once, SQLite's written into one script that Commit runs in one
// transaction.
class TTwinTables {
public:
    explicit TTwinTables(halvo::testing::TQueryDatabase& ours) : ours_(ours) {}
    // Table name of the columns named, keyed by the first when keyed.
    void Create(const std::string& name, const std::vector<std::string>& columns, bool keyed = true);
    void Insert(const std::string& name, const std::vector<std::int64_t>& values);
    void CreateView(const std::string& name, const std::string& query);
    void Commit(sqlite3* lite);

private:
    halvo::testing::TQueryDatabase& ours_;
    std::string script_ = "BEGIN;";
};

// The sources of a correlated condition: a (kARows rows keyed by k; v =
// AValue(k); c = k % 20 + 1, the key of its row in c; with withD, d =
// k % 10 + 1), c (keys 1 to 20, x = k), g (kGRows rows of GValue, no index;
// 10 of them match a row of a) and bN (k = w = 1 to N) for each N of
// kBSizes.
inline constexpr std::int32_t kARows = 200;
inline constexpr std::int32_t kGRows = 2'000;
inline constexpr std::int32_t kBSizes[] = {1, 10, 100};

// Row k of a: v = 10 k (g holds 10, 20, ... 100 and values above any v).
inline std::int64_t AValue(std::int32_t k) { return std::int64_t{k} * 10; }
inline std::int64_t GValue(std::int32_t i) { return i <= 10 ? std::int64_t{i} * 10 : 100'000 + i; }

// A table name with the rows of a.
void CreateA(TTwinTables& tables, const std::string& name, bool withD);
// a, c, g and the bN.
void CreateCorrelatedSources(TTwinTables& tables, bool withD);

// Our run of a compiled query: a fresh query manager (so the result is
// built), executed, its cursor handed to read; the seconds taken.
template <typename Read>
double OurTimedRun(halvo::testing::TQueryDatabase& db, halvo::testing::TCompiledQuery& compiled, Read&& read) {
    const auto start = std::chrono::steady_clock::now();
    auto query = db.NewQuery(compiled);
    TORXContextGuard guard(db.evaluator, &db.context);
    std::unique_ptr<TORXCursor> cursor;
    bool built = false;
    query->Execute(true, "Q", true, true, cursor, built, true);
    if (cursor) read(*cursor);
    cursor.reset();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// SQLite's run of the same text: each row's statement handed to read; the
// seconds taken.
template <typename Read>
double SqliteTimedRun(sqlite3* db, const std::string& sql, Read&& read) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) read(stmt);
    sqlite3_finalize(stmt);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace halvo::bench
