// Configuration lists at their largest (4,095 users): name lookups through the
// name index, the uniqueness check of a validation, and the reload merge of
// stored items in the same and in reversed order. Nothing comparable exists in
// SQLite (these are in-memory object lists), so no ratio is reported.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "orxconfig_object.h"
#include "orxconfig_root.h"

using namespace halvo;

namespace {

class TBenchUser : public TORXConfigObject {
public:
    using TORXConfigObject::TORXConfigObject;
    std::string GetTypeName() const override { return "user"; }
};

class TBenchUsers : public TORXConfigObjects {
public:
    using TORXConfigObjects::TORXConfigObjects;
    std::unique_ptr<TORXConfigObject> CreateItem() override {
        return std::make_unique<TBenchUser>(Root());
    }
    std::string GetTypeName() const override { return "user"; }
    std::int32_t GetMaxCount() const override { return 4096; }
};

constexpr std::int32_t kUsers = 4095;

std::string UserName(std::int32_t i) { return "Office User " + std::to_string(i); }

struct BenchConfig {
    BenchConfig() : users(&config) {
        users.SetParent(&config);
        for (std::int32_t i = 0; i < kUsers; ++i) {
            auto user = users.NewItem();
            user->SetName(UserName(i));
            users.Add(std::move(user));
        }
    }
    TORXConfig config;
    TBenchUsers users;
};

}  // namespace

// One lookup by name (another case, as users type it) in a list of 4,095.
static void BM_ConfigFindByName(benchmark::State& state) {
    BenchConfig bench;
    std::vector<std::string> keys;
    for (std::int32_t i = 0; i < kUsers; i += 7) keys.push_back("office user " + std::to_string(i));
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.users.FindByName(keys[next]));
        if (++next == keys.size()) next = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConfigFindByName);

// The uniqueness check of one validation after the list changed (the name
// index is rebuilt every time, as after a load).
static void BM_ConfigCheckAllNamesUnique(benchmark::State& state) {
    BenchConfig bench;
    for (auto _ : state) {
        bench.users.InvalidateNameIndex();
        bench.users.CheckAllNamesUnique();
    }
    state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_ConfigCheckAllNamesUnique)->Unit(benchmark::kMicrosecond);

// Reloading 4,095 stored users into the same objects: stored in list order,
// or in reversed order (each load reverses the list again).
static void BM_ConfigMergeReload(benchmark::State& state) {
    const bool reversed = state.range(0) != 0;
    BenchConfig bench;
    TORXMemoryStream forward;
    bench.users.SaveToStream(forward, false);
    TORXMemoryStream backward;
    backward.WriteInt32(kUsers);
    for (std::int32_t i = kUsers - 1; i >= 0; --i) bench.users.Item(i)->SaveToStream(backward, false);
    for (auto _ : state) {
        TORXMemoryStream& stream =
            reversed && bench.users.Item(0)->ID() < bench.users.Item(1)->ID() ? backward : forward;
        stream.Seek(soFromBeginning, 0);
        bench.users.LoadFromStream(stream);
    }
    state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_ConfigMergeReload)->Arg(0)->Arg(1)->ArgNames({"reversed"})->Unit(benchmark::kMillisecond);
