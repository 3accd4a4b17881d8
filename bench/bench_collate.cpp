// Sorting 200,000 texts: the binary case-insensitive collation against plain
// std::string ordering, and a locale collation against raw ICU ucol_strcoll
// on the same (already decoded) strings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include <unicode/ucol.h>

#include "cp1252.h"
#include "orxstring.h"
#include "orxtype.h"

namespace {

// Times std::sort over one shared set of generated single-byte texts, changing only the comparison
// between benchmarks. Texts() builds the set once, and each iteration sorts a fresh copy made
// while the clock is stopped. The byte and collation sorts work on the strings directly, while the
// ICU sorts open one collator before the loop and compare UTF-16, decoded either ahead of timing
// or inside each comparison.
constexpr std::size_t kCount = 200000;

// The static is filled on the first call and handed out as const, so callers must copy it before
// sorting. The fixed seed gives every benchmark in a run the same input.
const std::vector<std::string>& Texts() {
    static const std::vector<std::string> texts = [] {
        std::mt19937 rng(42);
        const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\xE4\xF6\xFC\xC4\xD6\xDC\xDF";
        // Both bounds are inclusive. The array holds 52 ASCII letters, 7 accented ones and the
        // closing NUL, 60 bytes, so 60 - 2 = 58 is the last real letter and the NUL is never
        // picked.
        std::uniform_int_distribution<int> len(4, 24), pick(0, sizeof letters - 2);
        std::vector<std::string> v(kCount);
        for (auto& s : v) {
            int n = len(rng);
            for (int i = 0; i < n; ++i) s.push_back(letters[pick(rng)]);
        }
        return v;
    }();
    return texts;
}

void BM_SortStdString(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Sorting works in place, so without a new copy every iteration after the first would time
        // already sorted input.
        auto v = Texts();
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_SortStdString)->Unit(benchmark::kMillisecond);

void BM_SortAnsiCI(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto v = Texts();
        state.ResumeTiming();
        std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) {
            // The three-way result becomes the strict "less than" that std::sort requires; texts
            // that compare equal must give false both ways.
            return halvo::CompareTextByCollation(halvo::kCollationCaseInsensitive, a, b, 0, false) < 0;
        });
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_SortAnsiCI)->Unit(benchmark::kMillisecond);

constexpr std::int32_t kGerman = 0x0407;

void BM_SortLocaleGermanCI(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto v = Texts();
        state.ResumeTiming();
        std::sort(v.begin(), v.end(), [](const std::string& a, const std::string& b) {
            return halvo::CompareTextByCollation(kGerman | halvo::kCollationCaseInsensitive, a, b, 0,
                                                 false) < 0;
        });
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(BM_SortLocaleGermanCI)->Unit(benchmark::kMillisecond);

void BM_SortRawIcuGermanCI(benchmark::State& state) {
    // ICU calls do nothing when the status passed in already holds a failure, so it has to start
    // at U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    UCollator* coll = ucol_open("de_DE", &status);
    ucol_setAttribute(coll, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    // Secondary strength ignores case but keeps accents apart: "a" ties with "A", yet differs from
    // "ä".
    ucol_setAttribute(coll, UCOL_STRENGTH, UCOL_SECONDARY, &status);
    std::vector<std::u16string> decoded;
    decoded.reserve(kCount);
    for (const auto& s : Texts()) {
        std::u16string u;
        // The cast to unsigned char keeps bytes from 0x80 up from turning negative where char is
        // signed.
        for (char c : s)
            u.push_back(static_cast<char16_t>(halvo::platform::Cp1252ToCodePoint(static_cast<unsigned char>(c))));
        decoded.push_back(std::move(u));
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto v = decoded;
        state.ResumeTiming();
        std::sort(v.begin(), v.end(), [coll](const std::u16string& a, const std::u16string& b) {
            return ucol_strcoll(coll, reinterpret_cast<const UChar*>(a.data()),
                                static_cast<std::int32_t>(a.size()),
                                reinterpret_cast<const UChar*>(b.data()),
                                static_cast<std::int32_t>(b.size())) == UCOL_LESS;
        });
        benchmark::DoNotOptimize(v.data());
    }
    ucol_close(coll);
}
BENCHMARK(BM_SortRawIcuGermanCI)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Raw ucol_strcoll on the 1252 texts themselves: each comparison decodes its
// two texts to UTF-16 on the stack, the least any caller of ICU has to do.
void BM_SortRawIcuGermanCIDecoding(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* coll = ucol_open("de_DE", &status);
    ucol_setAttribute(coll, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    ucol_setAttribute(coll, UCOL_STRENGTH, UCOL_SECONDARY, &status);
    // Maps each byte to its one UTF-16 unit, so decoding inside the comparison is a single array
    // lookup per character.
    std::array<UChar, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[static_cast<std::size_t>(b)] =
            static_cast<UChar>(halvo::platform::Cp1252ToCodePoint(static_cast<unsigned char>(b)));
    for (auto _ : state) {
        state.PauseTiming();
        auto v = Texts();
        state.ResumeTiming();
        std::sort(v.begin(), v.end(), [coll, &table](const std::string& a, const std::string& b) {
            // 64 units are enough because Texts() makes at most 24 characters and each byte
            // decodes to one unit; longer texts would need larger buffers.
            UChar ua[64], ub[64];
            for (std::size_t i = 0; i < a.size(); ++i) ua[i] = table[static_cast<unsigned char>(a[i])];
            for (std::size_t i = 0; i < b.size(); ++i) ub[i] = table[static_cast<unsigned char>(b[i])];
            return ucol_strcoll(coll, ua, static_cast<std::int32_t>(a.size()), ub,
                                static_cast<std::int32_t>(b.size())) == UCOL_LESS;
        });
        benchmark::DoNotOptimize(v.data());
    }
    // The comparison lambda holds only the raw pointer, so the collator must stay open until the
    // last sort is done.
    ucol_close(coll);
}
BENCHMARK(BM_SortRawIcuGermanCIDecoding)->Unit(benchmark::kMillisecond);

}  // namespace
