// Numbering "?" markers: validation of an INSERT of 20,000 rows of two
// markers each, next to parsing the same text. Validation binds every marker
// to a definition numbered in text order; it should cost a small multiple of
// the parse, not grow with the square of the markers. (SQLite is not run on
// this text: it refuses statements of more than 32,766 parameters.)
#include <benchmark/benchmark.h>

#include <string>

#include "orxerror.h"
#include "orxexpr.h"
#include "orxexpr_test_support.h"
#include "stub_catalog.h"

namespace {

constexpr int kRows = 20000;

const std::string& InsertText() {
    static const std::string text = [] {
        std::string t = "INSERT INTO T (x, y) VALUES ";
        for (int i = 0; i < kRows; ++i) t += i == 0 ? "(?, ?)" : ", (?, ?)";
        return t;
    }();
    return text;
}

const halvo::test::TStubCatalog& Catalog() {
    static const halvo::test::TStubCatalog catalog = [] {
        halvo::test::TStubCatalog c;
        c.Tables = {{"T", {{"x", 6}, {"y", 1, 0, 20}}}};
        return c;
    }();
    return catalog;
}

void BM_ParseInsertOfMarkers(benchmark::State& state) {
    halvo::test::TTestSource source{InsertText()};
    halvo::TORXExprParser parser;
    for (auto _ : state) {
        parser.SetSource(&source);
        halvo::TORXTokenTree tree(parser.ParseStatement(halvo::pfSessionStatement));
        benchmark::DoNotOptimize(tree.get());
    }
    state.counters["markers"] = 2 * kRows;
}
BENCHMARK(BM_ParseInsertOfMarkers)->Unit(benchmark::kMillisecond);

// Only the validation is timed: each round parses a fresh tree first.
void BM_ValidateInsertOfMarkers(benchmark::State& state) {
    halvo::test::TStubCompiledExpr expr(Catalog());
    expr.SetText(InsertText());
    for (auto _ : state) {
        state.PauseTiming();
        expr.ClearTokens();
        expr.SetRoot(expr.Parse());
        state.ResumeTiming();
        try {
            expr.Validate();
        } catch (const halvo::EORXException& e) {
            state.SkipWithError(e.what());
            break;
        }
        benchmark::DoNotOptimize(expr.Root());
    }
    state.counters["markers"] = 2 * kRows;
}
BENCHMARK(BM_ValidateInsertOfMarkers)->Unit(benchmark::kMillisecond);

}  // namespace
