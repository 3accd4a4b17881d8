// Reading columns through the local evaluator's column-reference values:
// c1 + c2 + ... + c10 over one million rows of ten Integer columns held as
// row values in their row buffers, the references bound to the evaluation
// context's RowValues (as a table manager's checks and a filter's tests
// read them); next to SQLite summing the same expression over an in-memory
// copy. Both report rows per second; their ratio is the number to watch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "orxlocal_eval.h"
#include "row_test_owner.h"
#include "stub_catalog.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define HALVO_BENCH_SQLITE 1
#endif

namespace {

constexpr std::int32_t kRows = 1'000'000;
constexpr std::int32_t kColumns = 10;

using TRow = std::array<std::int32_t, kColumns>;

const std::vector<TRow>& Rows() {
    static const std::vector<TRow> rows = [] {
        std::mt19937 random(20261213);
        std::uniform_int_distribution<std::int32_t> number(-1000, 1000);
        std::vector<TRow> result(kRows);
        for (TRow& row : result)
            for (std::int32_t& value : row) value = number(random);
        return result;
    }();
    return rows;
}

std::string ColumnName(std::int32_t i) { return "c" + std::to_string(i + 1); }

std::string SumText() {
    std::string text;
    for (std::int32_t i = 0; i < kColumns; ++i) text += (i > 0 ? " + " : "") + ColumnName(i);
    return text;
}

const halvo::test::TStubCatalog& Catalog() {
    static const halvo::test::TStubCatalog catalog = [] {
        halvo::test::TStubCatalog c;
        halvo::test::TStubTable table{"T", {}};
        for (std::int32_t i = 0; i < kColumns; ++i) table.Columns.push_back({ColumnName(i), halvo::dtInteger});
        c.Tables = {table};
        return c;
    }();
    return catalog;
}

// The rows in row-buffer form one after the other, as cached row-file
// blocks hold them; a scan points the row values' buffer at each in turn.
struct TRowTable : halvo::testing::TRowFixture {
    TRowTable() {
        for (std::int32_t i = 0; i < kColumns; ++i) Add(ColumnName(i), halvo::dtInteger);
        halvo::testing::TTestRowValues& row = Make();
        rowSize = buffer.Size();
        rows.resize(static_cast<std::size_t>(rowSize) * kRows);
        std::uint8_t* target = rows.data();
        for (const TRow& data : Rows()) {
            std::memset(buffer.Memory(), 0, static_cast<std::size_t>(rowSize));
            for (std::int32_t i = 0; i < kColumns; ++i) row[i].SetAsInteger(data[static_cast<std::size_t>(i)]);
            std::memcpy(target, buffer.Memory(), static_cast<std::size_t>(rowSize));
            target += rowSize;
        }
    }
    std::int32_t rowSize = 0;
    std::vector<std::uint8_t> rows;
};

void BM_LocalColumnSum(benchmark::State& state) {
    static TRowTable table;
    halvo::test::TStubCompiledExpr expr(Catalog(), halvo::test::TStubTextKind::Expression);
    expr.DefaultTable = "T";
    const std::string error = expr.PrepareText(SumText());
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    halvo::TORXMemoryStream view;
    table.values->SetRowBuffer(&view);
    halvo::TORXLocalExprEvaluator evaluator(true);
    halvo::TORXEvaluatorContext context;
    context.RowValues = table.values.get();
    halvo::TORXContextGuard guard(evaluator, &context);
    halvo::TORXExprToken* root = expr.Root();
    evaluator.PrepareTree(root);
    std::int64_t total = 0;
    for (auto _ : state) {
        total = 0;
        std::uint8_t* row = table.rows.data();
        for (std::int32_t i = 0; i < kRows; ++i, row += table.rowSize) {
            view.ViewMemory(row, table.rowSize);
            evaluator.EvaluateNode(root);
            total += root->Value->GetRawInteger();
        }
        benchmark::DoNotOptimize(total);
    }
    evaluator.ReleaseTree(root);
    table.values->SetRowBuffer(&table.buffer);
    state.counters["sum"] = static_cast<double>(total);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The machine is shared: with repetitions, the fastest run of each side
// is the fairest pair to compare.
double Fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK(BM_LocalColumnSum)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

#ifdef HALVO_BENCH_SQLITE
void BM_SqliteColumnSum(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    std::string create = "CREATE TABLE t (";
    std::string insertText = "INSERT INTO t VALUES (";
    for (std::int32_t i = 0; i < kColumns; ++i) {
        create += (i > 0 ? ", " : "") + ColumnName(i) + " INTEGER";
        insertText += i > 0 ? ", ?" : "?";
    }
    create += ");";
    insertText += ")";
    sqlite3_exec(db, (create + "BEGIN;").c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, insertText.c_str(), -1, &insert, nullptr);
    for (const TRow& row : Rows()) {
        for (std::int32_t i = 0; i < kColumns; ++i) sqlite3_bind_int(insert, i + 1, row[static_cast<std::size_t>(i)]);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    const std::string query = "SELECT sum(" + SumText() + ") FROM t";
    sqlite3_stmt* sum = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &sum, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    std::int64_t total = 0;
    for (auto _ : state) {
        sqlite3_step(sum);
        total = sqlite3_column_int64(sum, 0);
        sqlite3_reset(sum);
        benchmark::DoNotOptimize(total);
    }
    sqlite3_finalize(sum);
    sqlite3_close(db);
    state.counters["sum"] = static_cast<double>(total);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteColumnSum)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
#endif

}  // namespace
