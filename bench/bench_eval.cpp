// Evaluating a filter condition row by row: a + b*2 > c AND s LIKE 'x%' over
// one million rows of (a, b, c Integer, s VarChar(20)) held as row values in
// their row buffers, the column references bound to the row values by a
// small evaluator subclass; next to SQLite counting the same rows of an
// in-memory copy with the same WHERE clause (case-sensitive LIKE). Both
// report rows per second; their ratio is the number to watch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "orxeval.h"
#include "row_test_owner.h"
#include "stub_catalog.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define HALVO_BENCH_SQLITE 1
#endif

namespace {

constexpr std::int32_t kRows = 1'000'000;
const char* const kCondition = "a + b*2 > c AND s LIKE 'x%'";

struct TRowData {
    std::int32_t a, b, c;
    std::string s;
};

const std::vector<TRowData>& Rows() {
    static const std::vector<TRowData> rows = [] {
        std::mt19937 random(20261212);
        std::uniform_int_distribution<std::int32_t> number(-1000, 1000);
        std::uniform_int_distribution<std::int32_t> length(1, 20);
        std::uniform_int_distribution<int> letter('a', 'z');
        std::vector<TRowData> result(kRows);
        for (TRowData& row : result) {
            row.a = number(random);
            row.b = number(random);
            row.c = number(random);
            const std::int32_t n = length(random);
            for (std::int32_t i = 0; i < n; ++i) row.s.push_back(static_cast<char>(letter(random)));
            if (random() % 2 == 0) row.s[0] = 'x';
        }
        return result;
    }();
    return rows;
}

// A column reference's value: the current row's value of its column.
class TColumnReferenceValue : public halvo::TORXReferenceValue {
public:
    explicit TColumnReferenceValue(halvo::TORXValue& target) : target_(target) {
        SetDataType(target.GetDataType());
        SetSubType(target.GetSubType());
        SetCollation(target.GetCollation());
    }
    halvo::TORXValue& GetReferencedValue() const override { return target_; }

private:
    halvo::TORXValue& target_;
};

// Binds column references (by their column ordinal) to the row values.
class TRowEvaluator : public halvo::TORXExprEvaluator {
public:
    TRowEvaluator(halvo::TORXValues& row) : TORXExprEvaluator(true), row_(row) {}
    void PrepareTokenValue(halvo::TORXExprToken* node) override {
        if (node->Value) return;
        if (node->Kind == halvo::tkColumnReference) {
            node->Value = std::make_unique<TColumnReferenceValue>(row_[node->Ordinal]);
            return;
        }
        TORXExprEvaluator::PrepareTokenValue(node);
    }

private:
    halvo::TORXValues& row_;
};

const halvo::test::TStubCatalog& Catalog() {
    static const halvo::test::TStubCatalog catalog = [] {
        halvo::test::TStubCatalog c;
        c.Tables = {{"T", {{"a", halvo::dtInteger}, {"b", halvo::dtInteger}, {"c", halvo::dtInteger},
                           {"s", halvo::dtChar, 0, 20}}}};
        return c;
    }();
    return catalog;
}

// The table and its one million rows in row-buffer form, one after the
// other as the row file's cached blocks hold them; a scan points the row
// values' buffer at each row in turn, without copying it.
struct TRowTable : halvo::testing::TRowFixture {
    TRowTable() {
        Add("a", halvo::dtInteger);
        Add("b", halvo::dtInteger);
        Add("c", halvo::dtInteger);
        Add("s", halvo::dtChar, 20);
        halvo::testing::TTestRowValues& row = Make();
        rowSize = buffer.Size();
        rows.resize(static_cast<std::size_t>(rowSize) * kRows);
        std::uint8_t* target = rows.data();
        for (const TRowData& data : Rows()) {
            std::memset(buffer.Memory(), 0, static_cast<std::size_t>(rowSize));
            row[0].SetAsInteger(data.a);
            row[1].SetAsInteger(data.b);
            row[2].SetAsInteger(data.c);
            row[3].SetAsString(data.s);
            std::memcpy(target, buffer.Memory(), static_cast<std::size_t>(rowSize));
            target += rowSize;
        }
    }
    std::int32_t rowSize = 0;
    std::vector<std::uint8_t> rows;
};

void BM_EvaluateFilterOverRowValues(benchmark::State& state) {
    static TRowTable table;
    halvo::test::TStubCompiledExpr expr(Catalog(), halvo::test::TStubTextKind::Expression);
    expr.DefaultTable = "T";
    const std::string error = expr.PrepareText(kCondition);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    halvo::TORXMemoryStream view;
    table.values->SetRowBuffer(&view);
    TRowEvaluator evaluator(*table.values);
    halvo::TORXExprToken* root = expr.Root();
    evaluator.PrepareTree(root);
    std::int64_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        std::uint8_t* row = table.rows.data();
        for (std::int32_t i = 0; i < kRows; ++i, row += table.rowSize) {
            view.ViewMemory(row, table.rowSize);
            evaluator.EvaluateNode(root);
            if (!root->Value->IsNull() && root->Value->GetRawBoolean()) ++matches;
        }
        benchmark::DoNotOptimize(matches);
    }
    evaluator.ReleaseTree(root);
    table.values->SetRowBuffer(&table.buffer);
    state.counters["matches"] = static_cast<double>(matches);
    state.SetItemsProcessed(state.iterations() * kRows);
}
// The machine is shared: with repetitions, the fastest run of each side
// is the fairest pair to compare.
double Fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_EvaluateFilterOverRowValues)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

#ifdef HALVO_BENCH_SQLITE
void BM_SqliteFilterCount(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db,
                 "PRAGMA case_sensitive_like = ON;"
                 "CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER, s VARCHAR(20));"
                 "BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    for (const TRowData& row : Rows()) {
        sqlite3_bind_int(insert, 1, row.a);
        sqlite3_bind_int(insert, 2, row.b);
        sqlite3_bind_int(insert, 3, row.c);
        sqlite3_bind_text(insert, 4, row.s.data(), static_cast<int>(row.s.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    const std::string query = std::string("SELECT count(*) FROM t WHERE ") + kCondition;
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &count, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_close(db);
        return;
    }
    std::int64_t matches = 0;
    for (auto _ : state) {
        sqlite3_step(count);
        matches = sqlite3_column_int64(count, 0);
        sqlite3_reset(count);
        benchmark::DoNotOptimize(matches);
    }
    sqlite3_finalize(count);
    sqlite3_close(db);
    state.counters["matches"] = static_cast<double>(matches);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteFilterCount)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);
#endif

}  // namespace
