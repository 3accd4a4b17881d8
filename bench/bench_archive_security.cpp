// The security forms' permission grid for 10 groups and 100 document
// categories (443 rows x 10 group columns) on a data set of a server engine
// in this process, reached over loopback: LoadPermissionGrid (groups,
// categories and the saved rows read, the grid built and sorted) and
// SavePermissionGrid. The save writes only cells whose stored value
// differs, so every round writes every cell: the first round inserts all
// 4,430 rows, each later round flips every cell first and so updates them
// all (the Administrators' "Security Setup" excepted).
// Reported: the p95 of the rounds and budget / p95 for each (target >= 1.0;
// budgets 1 s for the load, 5 s for the save). HALVO_BENCH_ROUNDS sets the
// rounds (default 5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_archive_module.h"
#include "bench_archive_support.h"
#include "bench_components_server.h"
#include "dmsbmain.h"
#include "orxcomps_runtime.h"
#include "orxcomps_session.h"
#include "sbarchiveoptions.h"
#include "sbarchivestate.h"
#include "sbdatabase.h"
#include "sbmemtable.h"
#include "sbpermissiongrid.h"
#include "sbquery.h"
#include "sbsecurity.h"

namespace {

using namespace halvo;
using bench::Clock;
using bench::Seconds;

double P95(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t index = (values.size() * 95 + 99) / 100;
    return values[std::min(values.size(), std::max<std::size_t>(index, 1)) - 1];
}

void BM_ArchivePermissionGrid(benchmark::State& state) {
    const std::int32_t rounds = bench::CountFromEnvironment("HALVO_BENCH_ROUNDS", 5);
    bench::TFolder folder("halvo-bench-security");
    std::filesystem::create_directories(folder.path + "/server");
    ComponentsRuntime runtime;
    std::unique_ptr<bench::TBenchServer> server = bench::StartBenchServer(folder.path + "/server");

    for (auto _ : state) {
        TformdmSbMain module(nullptr, folder.path + "/client/HalvoDocArchive");
        const bool created = bench::OpenBenchDataSet(module, *server, "Security", folder.path);
        module.BindHelperQueries();
        DocArchiveOptions() = DefaultArchiveOptions();
        const std::string database = module.hlvMainDatabase->DatabaseName();
        const std::string session = module.hlvSessionMain->SessionName();
        for (int g = 1; g < 10; ++g) AddGroup(database, session, "Group " + std::to_string(g));
        tSBquery insert;
        insert.SetAutoGetSessionandDB(false);
        insert.SetSessionName(session);
        insert.SetDatabaseName(database);
        for (int c = 1; c <= 100; ++c) {
            insert.Close();
            insert.SQL().Clear();
            insert.SetSQL("INSERT INTO \"Category\" (\"Category Name\", \"Category Type\") VALUES ('Category " +
                          std::to_string(c) + "', 'Document')");
            insert.ExecuteStatement();
        }

        std::vector<double> loads, saves;
        std::int32_t rows = 0, columns = 0;
        for (std::int32_t r = 0; r < rounds; ++r) {
            TsbMemTable grid;
            auto start = Clock::now();
            LoadPermissionGrid(grid, database, session);
            loads.push_back(Seconds(start));
            rows = grid.RecordCount();
            columns = grid.FieldCount() - kPermissionFirstGroupColumn;
            if (r > 0) {
                for (grid.First(); !grid.Eof(); grid.Next()) {
                    grid.Edit();
                    for (int i = kPermissionFirstGroupColumn; i < grid.FieldCount(); ++i)
                        grid.Fields(i).SetAsBoolean(r % 2 == 0);
                    grid.Post();
                }
            }
            start = Clock::now();
            SavePermissionGrid(grid, database, session);
            saves.push_back(Seconds(start));
        }
        const double load = P95(loads), save = P95(saves);
        state.SetIterationTime(load + save);
        state.counters["load_p95_s"] = load;
        state.counters["save_p95_s"] = save;
        state.counters["load_budget_over_p95"] = 1.0 / load;
        state.counters["save_budget_over_p95"] = 5.0 / save;
        std::printf("\n%-44s %10s %10s %8s\n", "permission grid", "p95", "budget", "ratio");
        std::printf("%-44s %8.3f s %8.1f s %8.2f\n", "LoadPermissionGrid", load, 1.0, 1.0 / load);
        std::printf("%-44s %8.3f s %8.1f s %8.2f\n", "SavePermissionGrid", save, 5.0, 5.0 / save);
        std::printf("  %d rows x %d groups, %d rounds; data set created: %s\n", rows, columns, rounds,
                    created ? "yes" : "NO");
        tSBquery::SetCurrentSessionName("");
        tSBquery::SetCurrentDatabaseName("");
    }
}

BENCHMARK(BM_ArchivePermissionGrid)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
