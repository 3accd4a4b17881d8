/*
 * Times conversions of dates, timestamps, floats and decimals, mostly as round trips in which the
 * second call takes what the first produced. Inputs are fixed except the day number, which walks
 * the calendar; DoNotOptimize keeps the otherwise unread results from being optimized away.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "orxdatetime.h"
#include "orxtype.h"
#include "orxtypefunc.h"

// Day numbers to fields and back over the whole calendar in steps.
static void BM_SplitEncodeDate(benchmark::State& state) {
    std::int32_t n = 1;
    for (auto _ : state) {
        const halvo::TORXDateFields f = halvo::SplitDate(n);
        std::int32_t back = 0;
        halvo::EncodeDate(f, false, back);
        benchmark::DoNotOptimize(back);
        // The largest n that still steps is kMaxDate - 1001, which gives kMaxDate - 4, so n never
        // passes kMaxDate before it wraps to 1.
        n = n >= halvo::kMaxDate - 1000 ? 1 : n + 997;
    }
}
BENCHMARK(BM_SplitEncodeDate);

static void BM_AddMonthToTimestamp(benchmark::State& state) {
    std::int64_t ts = halvo::DateToTimestamp(730120) + 12 * halvo::kMSecsPerHour;
    for (auto _ : state) {
        // 13 months is one year and one month; ts itself stays at noon of the same day.
        benchmark::DoNotOptimize(halvo::AddYearMonthIntervalToTimestamp(ts, 13, halvo::iqYearToMonth));
    }
}
BENCHMARK(BM_AddMonthToTimestamp);

static void BM_TimestampTextRoundTrip(benchmark::State& state) {
    // 45,296,789 ms is 12:34:56.789, so no time field is zero.
    const std::int64_t ts = halvo::DateToTimestamp(738000) + 45'296'789;
    for (auto _ : state) {
        const std::string text = halvo::TimestampToText(ts, true);
        std::int64_t back = 0;
        halvo::TextToTimestamp(text, back);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_TimestampTextRoundTrip);

static void BM_FloatTextRoundTrip(benchmark::State& state) {
    double x = 1.0 / 3.0;
    for (auto _ : state) {
        const std::string text = halvo::FloatToText(x);
        double back = 0;
        halvo::TextToFloat(text, back);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_FloatTextRoundTrip);

static void BM_DecimalTextRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        const std::string text = halvo::DecimalToText(2, 123456789);
        std::int64_t back = 0;
        halvo::TextToDecimal(text, back);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_DecimalTextRoundTrip);
