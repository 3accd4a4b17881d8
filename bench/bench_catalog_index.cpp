// Text-index words and column-list layout: ExtractWords with the built-in
// splitter over 1 MB of office text (target at least 50 MB/s), beside SQLite
// indexing the same 1 MB as one row of an FTS5 table (its tokenizer folds
// case as the case-insensitive collation does, and it also writes the
// index, so the ratio bounds the word extraction's share from above); and
// RebuildLayout of a table with the most columns a table may have, 2,047
// (target at most 20 us).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define HALVO_BENCH_SQLITE 1
#endif

#include "orxconfig_catalog.h"
#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxconfig_root.h"
#include "orxtype.h"

namespace halvo {
namespace {

// About 1 MB of text. Office documents (arg 0): words drawn from a
// vocabulary of 20,000 with the frequencies of natural language (Zipf),
// mixed case, punctuation and numbers. Random letters (arg 1): nearly every
// word distinct, the worst case for the word list.
std::string MakeText(bool randomLetters) {
    std::mt19937 rng(2026);
    std::vector<std::string> vocabulary(20000);
    for (std::string& word : vocabulary) {
        const int length = 3 + static_cast<int>(rng() % 10);
        for (int i = 0; i < length; ++i) word.push_back(static_cast<char>('a' + rng() % 26));
    }
    std::vector<double> weights(vocabulary.size());
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = 1.0 / static_cast<double>(i + 1);
    std::discrete_distribution<std::size_t> zipf(weights.begin(), weights.end());
    std::string t;
    t.reserve(1 << 20);
    while (t.size() < (1u << 20)) {
        if (randomLetters) {
            const int length = 3 + static_cast<int>(rng() % 10);
            for (int i = 0; i < length; ++i) t.push_back(static_cast<char>('a' + rng() % 26));
        } else {
            std::string word = vocabulary[zipf(rng)];
            if (rng() % 8 == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
            t += word;
        }
        switch (rng() % 8) {
        case 0: t += ", "; break;
        case 1: t += ". "; break;
        case 2: t += " 42 "; break;
        default: t += ' '; break;
        }
    }
    return t;
}

const std::string& Text(bool randomLetters) {
    static const std::string office = MakeText(false);
    static const std::string random = MakeText(true);
    return randomLetters ? random : office;
}

void BM_ExtractWordsBuiltIn(benchmark::State& state) {
    const std::string& text = Text(state.range(0) != 0);
    const std::int32_t collation = static_cast<std::int32_t>(state.range(1));
    std::int64_t words = 0;
    for (auto _ : state) {
        TORXWordList list = ExtractBuiltInWords(collation, text, false);
        words = list.Count();
        benchmark::DoNotOptimize(words);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.counters["distinct_words"] = static_cast<double>(words);
}
BENCHMARK(BM_ExtractWordsBuiltIn)
    ->Args({0, 0})
    ->Args({0, kCollationCaseInsensitive})
    ->Args({1, kCollationCaseInsensitive})
    ->Unit(benchmark::kMillisecond);

#ifdef HALVO_BENCH_SQLITE
void BM_SqliteFts5Insert(benchmark::State& state) {
    const std::string& text = Text(state.range(0) != 0);
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    for (auto _ : state) {
        sqlite3_exec(db, "DROP TABLE IF EXISTS words; CREATE VIRTUAL TABLE words USING fts5(body)",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO words VALUES (?)", -1, &insert, nullptr);
        sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_finalize(insert);
    }
    sqlite3_close(db);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SqliteFts5Insert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

void BM_RebuildLayout2047(benchmark::State& state) {
    TORXConfig config;
    TORXCatalog catalog(&config);
    TORXColumns columns(&config, &catalog);
    const std::int32_t types[] = {dtInteger, dtChar, dtDecimal, dtLOB, dtTimestamp, dtBoolean};
    for (std::int32_t i = 0; i < 2047; ++i) {
        auto item = columns.NewItem();
        auto* column = static_cast<TORXColumn*>(item.get());
        column->SetName("Column" + std::to_string(i));
        column->SetDataType(types[i % 6]);
        if (column->DataType() == dtChar) column->SetLength(1 + i % 200);
        if (i % 11 == 0) column->SetNotNull(true);
        if (i % 17 == 0) column->SetHasDefault(true);
        columns.Add(std::move(item));
    }
    for (auto _ : state) {
        columns.RebuildLayout();
        benchmark::DoNotOptimize(columns.RowSize());
    }
}
BENCHMARK(BM_RebuildLayout2047)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvo
