// Structure checksum of a base table: UpdateStructureChecksum of a table of
// 20 columns and 3 indexes (target at most 5 us). SQLite keeps no checksum
// of a table's shape (its schema cookie is a counter), so there is nothing
// comparable to run beside it; zlib's crc32 over the same bytes is measured
// as the floor the stream writing adds to.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "orxconfig_catalog.h"
#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxtype.h"

namespace halvo {
namespace {

struct TableOf20Columns {
    TableOf20Columns() : catalog(std::make_unique<TORXCatalog>(&config)) {
        auto item = catalog->DefaultSchema()->BaseTables().NewItemForOwner(nullptr);
        std::unique_ptr<TORXBaseTable> t(static_cast<TORXBaseTable*>(item.release()));
        t->SetName("Documents");
        t->AddRowIDColumn();
        for (int i = 0; i < 20; ++i) {
            auto c = t->Columns().NewItem();
            auto* column = static_cast<TORXColumn*>(c.get());
            column->SetName("Column" + std::to_string(i));
            column->SetDataType(i % 3 == 0 ? dtInteger : (i % 3 == 1 ? dtChar : dtTimestamp));
            if (i % 3 == 1) column->SetLength(40);
            t->Columns().Add(std::move(c));
        }
        t->EnsurePrimaryKey();
        for (int i = 1; i <= 2; ++i) {
            auto x = t->Indexes().NewItem();
            auto* index = static_cast<TORXIndex*>(x.get());
            index->SetName("Index" + std::to_string(i));
            for (int k = 0; k < 2; ++k) {
                auto ic = index->Columns().NewItem();
                static_cast<TORXIndexColumn*>(ic.get())->SetColumn(*t->Columns().Column(i * 3 + k));
                index->Columns().Add(std::move(ic));
            }
            t->Indexes().Add(std::move(x));
        }
        table = static_cast<TORXBaseTable*>(
            catalog->DefaultSchema()->BaseTables().Add(std::move(t)));
    }
    TORXConfig config;
    std::unique_ptr<TORXCatalog> catalog;
    TORXBaseTable* table;
};

void BM_UpdateStructureChecksum(benchmark::State& state) {
    TableOf20Columns f;
    for (auto _ : state) {
        f.table->UpdateStructureChecksum();
        benchmark::DoNotOptimize(f.table->StructureChecksum());
    }
    TORXMemoryStream form;
    f.table->SaveToStream(form, true);
    state.counters["form_bytes"] = form.Size();
}
BENCHMARK(BM_UpdateStructureChecksum);

void BM_Crc32OfTheStructureForm(benchmark::State& state) {
    TableOf20Columns f;
    TORXMemoryStream form;
    f.table->SaveToStream(form, true);
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, form.Memory(), static_cast<uInt>(form.Size())));
}
BENCHMARK(BM_Crc32OfTheStructureForm);

}  // namespace
}  // namespace halvo
