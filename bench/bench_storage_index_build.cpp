// Index builds beside SQLite's CREATE INDEX on the same rows, in the same
// run: N rows' keys (an INTEGER column with sequential values, or a
// VarChar(40) ANSI_CI column of random text with duplicates) gathered,
// sorted and loaded bottom-up into an empty index of an index file on disk,
// then flushed; beside SQLite creating an index (NOCASE for the text) on a table
// already holding the rows (counter "sqlite_over_ours" >= 1 when ours is
// faster). Our side reads its keys from memory, not from a row file.
// N is 1,000,000, or HALVO_BENCH_INDEX_ROWS.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "index_test_support.h"
#include "orxosfilemgr.h"
#include "orxtablemaint_index.h"

namespace {

using namespace halvo;
using namespace halvo::testing;
using Clock = std::chrono::steady_clock;

int BuildRows() {
    const char* text = std::getenv("HALVO_BENCH_INDEX_ROWS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1'000'000;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Random names of 10 to 40 letters; every fifth repeats an earlier one in
// another case.
std::vector<std::string> Names(int rows) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> length(10, 40), letter(0, 25);
    std::vector<std::string> names(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        std::string& n = names[static_cast<size_t>(i)];
        if (i % 5 == 4) {
            n = names[static_cast<size_t>(rng() % static_cast<unsigned>(i))];
            for (char& c : n) c = static_cast<char>(c ^ 0x20);
            continue;
        }
        for (int k = length(rng); k > 0; --k) n += static_cast<char>('a' + letter(rng));
    }
    return names;
}

void BM_IndexBuildBesideSqlite(benchmark::State& state) {
    const bool text = state.range(0) == 1;
    const int rows = BuildRows();
    const auto names = Names(rows);
    for (auto _ : state) {
        IndexFolder folder;
        TORXEngineManagerSettings settings;
        TORXOSFileManager files(nullptr);
        IndexOwner owner(files, settings, folder.Path());
        TORXIndexDefinition d;
        d.Name = "Built";
        if (text)
            d.AddColumn(dtChar, stVarChar, 40, kCollationCaseInsensitive);
        else
            d.AddColumn(dtInteger, 0, 0, 0);
        auto manager = std::make_unique<TORXIndexManager>(owner, 4'096, 65'536);
        manager->SetIndexes({d});
        owner.index = manager.get();
        manager->OpenOrCreate();
        double oursSeconds = 0;
        {
            TORXIndexNavigator navigator(*manager, 0);
            TORXContainedIndexKeyValues key(manager->IndexDefinition(0));
            TORXProgressSteps progress(0, [](std::int32_t) { return true; });
            const auto start = Clock::now();
            manager->BeginUpdate();
            BuildIndexFromRows(navigator, rows, [&](std::int32_t row, TORXIndexKeyBuild& build) {
                if (text)
                    key.GetValue(0)->SetAsString(names[static_cast<size_t>(row - 1)]);
                else
                    key.GetValue(0)->SetAsInteger(row);
                key.SetKeyRowId(row);
                build.Add(key, row);
            }, progress);
            manager->EndUpdate(true, true);
            oursSeconds = SecondsSince(start);
        }
        manager.reset();

        sqlite3* db = nullptr;
        sqlite3_open((folder.Path() + "/bench.db").c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t(n INTEGER, s TEXT)", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(n, s) VALUES(?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < rows; ++i) {
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, names[static_cast<size_t>(i)].data(),
                              static_cast<int>(names[static_cast<size_t>(i)].size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        const auto start = Clock::now();
        sqlite3_exec(db, text ? "CREATE INDEX t_s ON t(s COLLATE NOCASE)" : "CREATE INDEX t_n ON t(n)", nullptr,
                     nullptr, nullptr);
        const double sqliteSeconds = SecondsSince(start);
        sqlite3_close(db);
        state.counters["ours_rows_per_s"] = rows / oursSeconds;
        state.counters["sqlite_rows_per_s"] = rows / sqliteSeconds;
        state.counters["sqlite_over_ours"] = sqliteSeconds / oursSeconds;
    }
}
BENCHMARK(BM_IndexBuildBesideSqlite)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
