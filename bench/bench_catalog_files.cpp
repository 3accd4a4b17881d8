// The catalog through the file base: saving a catalog of 1,000 tables of 20
// columns and 3 indexes (about 2 MB; target 15 ms plain, 40 ms encrypted) and
// merging it into another session's catalog after a commit (same targets),
// and FreeTableLockNumber over 4,095 tables (target 50 us), beside the walk
// that restarts at every match, which gives the same answers. Nothing here
// compares with SQLite: it has no counterpart of a session's in-memory
// catalog.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "orxconfig_catalog.h"
#include "orxconfig_lockmgr.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxconfig_settings.h"
#include "orxconfig_table.h"
#include "orxobjmgr.h"
#include "orxosfilemgr.h"

namespace {

using namespace halvo;

struct BenchFolder {
    BenchFolder() {
        path = (std::filesystem::temp_directory_path() /
                ("halvo_bench_catalog_" + std::to_string(::getpid())))
                   .string();
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~BenchFolder() { std::filesystem::remove_all(path); }
    std::string path;
};

struct CatalogSession {
    CatalogSession(const std::string& folder, bool encrypted)
        : files(nullptr),
          catalog(&config),
          locks(files, folder + "/bench.lck", &config),
          manager(&catalog, &files, &locks, settings, encrypted) {
        config.SetConfigName("Bench");
        catalog.SetCatalogName("Bench");
        locks.Open();
        manager.SetFileName(folder + "/bench.cat");
        manager.SetBackupFileName(folder + "/bench.cat.bak");
        manager.InitializeHeader();
        manager.OpenOrRefresh();
    }

    TORXSchema& Schema() { return *catalog.DefaultSchema(); }

    TORXBaseTable& AddTable(const std::string& name, std::int32_t lockNumber) {
        auto item = Schema().BaseTables().NewItem();
        auto* table = static_cast<TORXBaseTable*>(item.get());
        table->SetName(name);
        table->AddRowIDColumn();
        for (int c = 0; c < 20; ++c) {
            auto column = table->Columns().NewItem();
            column->SetName("Column" + std::to_string(c));
            static_cast<TORXColumn*>(column.get())->SetDataType(c % 2 == 0 ? dtInteger : dtChar);
            if (c % 2 != 0) static_cast<TORXColumn*>(column.get())->SetLength(40);
            table->Columns().Add(std::move(column));
        }
        for (int i = 0; i < 3; ++i) {
            auto index = table->Indexes().NewItem();
            index->SetName("Index" + std::to_string(i));
            auto indexColumn = static_cast<TORXIndex*>(index.get())->Columns().NewItem();
            static_cast<TORXIndexColumn*>(indexColumn.get())
                ->SetColumn(*static_cast<TORXColumn*>(table->Columns().Item(1 + i)));
            static_cast<TORXIndex*>(index.get())->Columns().Add(std::move(indexColumn));
            table->Indexes().Add(std::move(index));
        }
        table->SetLockNumber(lockNumber);
        return *static_cast<TORXBaseTable*>(Schema().BaseTables().Add(std::move(item)));
    }

    TORXEngineManagerSettings settings;
    TORXOSFileManager files;
    TORXConfig config;
    TORXCatalog catalog;
    TORXLockManager locks;
    TORXSettingsObjectManager manager;
};

void Fill(CatalogSession& session) {
    session.manager.StartUpdate();
    for (int t = 0; t < 1000; ++t) session.AddTable("Table" + std::to_string(t), t + 1);
    session.manager.CommitUpdate();
}

// A commit of the whole catalog after one description changed.
void BM_CatalogSave1000Tables(benchmark::State& state) {
    BenchFolder folder;
    CatalogSession writer(folder.path, state.range(0) != 0);
    Fill(writer);
    int round = 0;
    for (auto _ : state) {
        writer.manager.StartUpdate();
        writer.Schema().BaseTables().Item(round % 1000)->SetDescription("d" + std::to_string(round));
        ++round;
        writer.manager.CommitUpdate();
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(folder.path + "/bench.cat"));
}
BENCHMARK(BM_CatalogSave1000Tables)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Another session's catalog merges the committed file on its next read.
void BM_CatalogLoadMerge1000Tables(benchmark::State& state) {
    BenchFolder folder;
    CatalogSession writer(folder.path, state.range(0) != 0);
    CatalogSession reader(folder.path, state.range(0) != 0);
    Fill(writer);
    reader.manager.StartRead();
    reader.manager.FinishRead();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writer.manager.StartUpdate();
        writer.Schema().BaseTables().Item(round % 1000)->SetDescription("d" + std::to_string(round));
        ++round;
        writer.manager.CommitUpdate();
        state.ResumeTiming();
        reader.manager.StartRead();
        reader.manager.FinishRead();
    }
    state.counters["tables"] = reader.Schema().BaseTables().Count();
}
BENCHMARK(BM_CatalogLoadMerge1000Tables)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same catalog written into and merged from memory alone: the share of
// the object stream in the two measurements above, without the file base's
// header, encryption, backup copy and syncs.
void BM_CatalogStreamOnly1000Tables(benchmark::State& state) {
    BenchFolder folder;
    CatalogSession writer(folder.path, false);
    Fill(writer);
    TORXMemoryStream stream;
    for (auto _ : state) {
        stream.EmptyStream();
        writer.catalog.SaveToStream(stream, false);
        if (state.range(0) != 0) {
            stream.Seek(soFromBeginning, 0);
            writer.catalog.LoadFromStream(stream);
        }
    }
    state.counters["bytes"] = stream.Size();
}
BENCHMARK(BM_CatalogStreamOnly1000Tables)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 4,095 tables numbered 1 to 4,096 with 2,048 left out.
struct LockNumberSetup {
    LockNumberSetup() : catalog(&config) {
        TORXBaseTables& tables = catalog.DefaultSchema()->BaseTables();
        for (int i = 0; i < 4095; ++i) {
            auto item = tables.NewItem();
            item->SetName("T" + std::to_string(i));
            const int number = i + 1 < 2048 ? i + 1 : i + 2;
            static_cast<TORXBaseTable*>(item.get())->SetLockNumber(number);
            tables.Add(std::move(item));
        }
    }
    TORXConfig config;
    TORXCatalog catalog;
};

void BM_FreeTableLockNumber4095Tables(benchmark::State& state) {
    LockNumberSetup setup;
    for (auto _ : state) benchmark::DoNotOptimize(setup.catalog.FreeTableLockNumber());
    state.counters["answer"] = setup.catalog.FreeTableLockNumber();
}
BENCHMARK(BM_FreeTableLockNumber4095Tables)->Unit(benchmark::kMicrosecond);

// The walk that restarts from the first table at every match.
void BM_FreeTableLockNumberRestartingWalk4095Tables(benchmark::State& state) {
    LockNumberSetup setup;
    TORXBaseTables& tables = setup.catalog.DefaultSchema()->BaseTables();
    const auto walk = [&] {
        std::int32_t candidate = 1;
        for (std::int32_t i = 0; i < tables.Count(); ++i)
            if (tables.BaseTable(i)->LockNumber() == candidate) {
                ++candidate;
                i = -1;
            }
        return candidate;
    };
    for (auto _ : state) benchmark::DoNotOptimize(walk());
    state.counters["answer"] = walk();
}
BENCHMARK(BM_FreeTableLockNumberRestartingWalk4095Tables)->Unit(benchmark::kMicrosecond);

}  // namespace
