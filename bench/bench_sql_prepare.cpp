// Preparing a query: parse plus validation of a three-table join with WHERE,
// GROUP BY and ORDER BY against the stub catalog, next to SQLite's
// sqlite3_prepare_v2 of the same query on equivalent tables. The ratio of
// the two is the number to watch.
#include <benchmark/benchmark.h>

#include <string>

#include "orxerror.h"
#include "stub_catalog.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define HALVO_BENCH_SQLITE 1
#endif

namespace {

const char* const kQuery =
    "SELECT c.Name, o.Status, COUNT(*) AS Lines, SUM(l.Amount) AS Total "
    "FROM Customer c INNER JOIN Orders o ON o.CustomerID = c.ID "
    "INNER JOIN Line l ON l.OrderID = o.ID "
    "WHERE c.Region = 'North' AND o.Placed >= DATE '2024-01-01' AND l.Amount > 10 "
    "GROUP BY c.Name, o.Status "
    "ORDER BY Total DESC, c.Name";

const halvo::test::TStubCatalog& Catalog() {
    static const halvo::test::TStubCatalog catalog = [] {
        halvo::test::TStubCatalog c;
        c.Tables = {
            {"Customer", {{"ID", 6}, {"Name", 1, 0, 40}, {"Region", 1, 0, 20}}},
            {"Orders", {{"ID", 6}, {"CustomerID", 6}, {"Status", 1, 0, 10}, {"Placed", 10}}},
            {"Line", {{"ID", 6}, {"OrderID", 6}, {"Amount", 9, 0, 12, 2}}},
        };
        return c;
    }();
    return catalog;
}

void BM_PrepareThreeTableJoin(benchmark::State& state) {
    halvo::test::TStubCompiledExpr expr(Catalog());
    for (auto _ : state) {
        expr.SetText(std::string());
        const std::string error = expr.PrepareText(kQuery);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(expr.Root());
    }
}
BENCHMARK(BM_PrepareThreeTableJoin);

#ifdef HALVO_BENCH_SQLITE
void BM_SqlitePrepareThreeTableJoin(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "CREATE TABLE Customer (ID INTEGER PRIMARY KEY, Name VARCHAR(40), Region "
                 "VARCHAR(20));"
                 "CREATE TABLE Orders (ID INTEGER PRIMARY KEY, CustomerID INTEGER, Status "
                 "VARCHAR(10), Placed DATE);"
                 "CREATE TABLE Line (ID INTEGER PRIMARY KEY, OrderID INTEGER, Amount "
                 "DECIMAL(12,2));",
                 nullptr, nullptr, nullptr);
    // SQLite has no DATE literal; the same comparison with a text date.
    std::string query = kQuery;
    query.replace(query.find("DATE '"), 5, "");
    for (auto _ : state) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        benchmark::DoNotOptimize(statement);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
}
BENCHMARK(BM_SqlitePrepareThreeTableJoin);
#endif

}  // namespace
