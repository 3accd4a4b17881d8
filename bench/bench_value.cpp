// Typed values: comparison on the index and sort path, and the stream form
// of a row of values.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "orxcommon_stream.h"
#include "orxvalue.h"

namespace {

using namespace halvo;

std::unique_ptr<TORXContainedValue> MakeValue(std::int32_t type, std::int32_t collation = 0) {
    auto v = std::make_unique<TORXContainedValue>();
    v->SetDataType(type);
    v->SetCollation(collation);
    return v;
}

// Target: under 10 ns per comparison.
void BM_CompareInteger(benchmark::State& state) {
    auto a = MakeValue(dtInteger);
    auto b = MakeValue(dtInteger);
    a->SetAsInteger(123456);
    b->SetAsInteger(123457);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a->Compare(*b, 0, false, 0));
    }
}
BENCHMARK(BM_CompareInteger);

// Same-type text comparison runs on the raw buffers: no allocation.
void BM_CompareTextAnsiCI(benchmark::State& state) {
    auto a = MakeValue(dtChar, kCollationCaseInsensitive);
    auto b = MakeValue(dtChar, kCollationCaseInsensitive);
    a->SetAsString("Invoice 2024-0042 Mueller");
    b->SetAsString("INVOICE 2024-0042 MUELLER  ");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a->Compare(*b, 0, false, kCollationCaseInsensitive));
    }
}
BENCHMARK(BM_CompareTextAnsiCI);

// A row of 20 columns of mixed types written to and read from a stream.
void BM_StreamRow20(benchmark::State& state) {
    const std::int32_t types[] = {dtInteger, dtChar,    dtBigInt, dtFloat,   dtDecimal,
                                  dtDate,    dtTime,    dtTimestamp, dtBoolean, dtSmallInt};
    std::vector<std::unique_ptr<TORXContainedValue>> row, back;
    for (int i = 0; i < 20; ++i) {
        row.push_back(MakeValue(types[i % 10]));
        back.push_back(MakeValue(types[i % 10]));
        if (types[i % 10] == dtChar) row.back()->SetAsString("Document title text");
        else if (types[i % 10] == dtTimestamp) row.back()->SetAsTimestamp(i * 86400000LL);
        else row.back()->SetAsInteger(i);
    }
    row[19]->SetNull(true);
    TORXMemoryStream stream;
    for (auto _ : state) {
        stream.SetCurrentPosition(0);
        for (const auto& v : row) v->SaveToStream(stream);
        stream.SetCurrentPosition(0);
        for (const auto& v : back) v->LoadFromStream(stream);
    }
    state.SetItemsProcessed(state.iterations() * 20);
}
BENCHMARK(BM_StreamRow20);

}  // namespace
