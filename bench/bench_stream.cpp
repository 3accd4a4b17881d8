/*
 * Measures the in-memory building blocks: typed and bulk stream access, Blowfish, MD5, checksums
 * and the sparse bitmap. Each benchmark either builds its object inside the loop, so that growth
 * is part of the cost, or prepares it once and times only the operation. Results go through
 * DoNotOptimize so that the compiler keeps the work. The byte or item totals set at the end must
 * match what one iteration does, because the library derives the reported rates from them.
 */
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "orxcommon_crypto.h"
#include "orxcommon_sparse.h"
#include "orxcommon_stream.h"

using namespace halvo;

// Typed writes into a growing stream (the stream starts empty every time).
static void BM_MemoryStreamWriteInt32(benchmark::State& state) {
    const auto count = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        TORXMemoryStream s;
        for (std::int32_t i = 0; i < count; ++i) s.WriteInt32(i);
        benchmark::DoNotOptimize(s.Memory());
    }
    // Four bytes per integer: the argument 65,536 makes 262,144 bytes per iteration.
    state.SetBytesProcessed(state.iterations() * count * 4);
}
BENCHMARK(BM_MemoryStreamWriteInt32)->Arg(1 << 16);

static void BM_MemoryStreamReadInt32(benchmark::State& state) {
    const auto count = static_cast<std::int32_t>(state.range(0));
    TORXMemoryStream s;
    for (std::int32_t i = 0; i < count; ++i) s.WriteInt32(i);
    for (auto _ : state) {
        // Reading moves the position, so each iteration must go back to the start; the stream is
        // filled only once, before the loop.
        s.SetCurrentPosition(0);
        std::int64_t sum = 0;
        for (std::int32_t i = 0; i < count; ++i) sum += s.ReadInt32();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * count * 4);
}
BENCHMARK(BM_MemoryStreamReadInt32)->Arg(1 << 16);

static void BM_MemoryStreamWriteMixed(benchmark::State& state) {
    for (auto _ : state) {
        TORXMemoryStream s;
        for (std::int32_t i = 0; i < 4096; ++i) {
            s.WriteByte(1);
            s.WriteInt64(i);
            s.WriteDouble(i * 0.5);
            s.WriteString("column name");
        }
        benchmark::DoNotOptimize(s.Memory());
    }
    // Counts the four writes of each round, so one iteration is 16,384 items whatever their sizes.
    state.SetItemsProcessed(state.iterations() * 4096 * 4);
}
BENCHMARK(BM_MemoryStreamWriteMixed);

// Bulk writes of 4 KiB pieces: the target is memcpy-like speed.
static void BM_MemoryStreamBulkWrite(benchmark::State& state) {
    std::vector<std::uint8_t> piece(4096, 0x5A);
    for (auto _ : state) {
        TORXMemoryStream s;
        // 1024 pieces of 4096 bytes make 4 MiB, the same amount BM_Memcpy4MiB copies, so the two
        // rates can be compared directly.
        for (int i = 0; i < 1024; ++i) s.WriteFromBuffer(piece.data(), 4096);
        benchmark::DoNotOptimize(s.Memory());
    }
    state.SetBytesProcessed(state.iterations() * 1024 * 4096);
}
BENCHMARK(BM_MemoryStreamBulkWrite);

static void BM_Memcpy4MiB(benchmark::State& state) {
    std::vector<std::uint8_t> piece(4096, 0x5A);
    // Allocated once before the loop, so this baseline has no growth cost, while the bulk write
    // above starts from a new stream each time.
    std::vector<std::uint8_t> target(1024 * 4096);
    for (auto _ : state) {
        for (int i = 0; i < 1024; ++i) std::memcpy(target.data() + i * 4096, piece.data(), 4096);
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(state.iterations() * 1024 * 4096);
}
BENCHMARK(BM_Memcpy4MiB);

// Blowfish-CBC through the memory stream's Encrypt (target: at least 80 MB/s).
static void BM_BlowfishCbcEncrypt(benchmark::State& state) {
    TORXDigest key;
    key.DigestText("benchmark password");
    TORXMemoryStream s;
    // The key is the digest of a fixed text, so each run uses the same one.
    s.SetEncryptionKey(key.Digest());
    s.WriteFixedBytes({}, 1 << 20);
    for (auto _ : state) {
        s.SetCurrentPosition(0);
        // The stream is not refilled, so each iteration encrypts what the one before left in it;
        // the length stays the basis of the rate.
        s.Encrypt();
        benchmark::DoNotOptimize(s.Memory());
    }
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_BlowfishCbcEncrypt);

static void BM_BlowfishCbcDecrypt(benchmark::State& state) {
    TORXDigest key;
    key.DigestText("benchmark password");
    TORXMemoryStream s;
    s.SetEncryptionKey(key.Digest());
    // These bytes were never encrypted. The loop measures the decryption pass alone and does not
    // look at its output.
    s.WriteFixedBytes({}, 1 << 20);
    for (auto _ : state) {
        s.SetCurrentPosition(0);
        s.Decrypt();
        benchmark::DoNotOptimize(s.Memory());
    }
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_BlowfishCbcDecrypt);

static void BM_Md5(benchmark::State& state) {
    std::vector<std::uint8_t> data(1 << 20, 0xA5);
    TORXDigest d;
    for (auto _ : state) {
        // One digest object serves all iterations, so Init must start a new hash each time after
        // Final has closed the last one.
        d.Init();
        d.Update(data.data(), data.size());
        d.Final();
        benchmark::DoNotOptimize(d.Digest().data());
    }
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_Md5);

static void BM_Checksum(benchmark::State& state) {
    TORXMemoryStream s;
    s.WriteFixedBytes({}, 1 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(s.ComputeChecksum());
    state.SetBytesProcessed(state.iterations() * (1 << 20));
}
BENCHMARK(BM_Checksum);

// Including 10^6 sequential row numbers, then walking them.
static void BM_SparseIncludeSequential(benchmark::State& state) {
    for (auto _ : state) {
        // A new set per iteration, without SetSize, so the time includes growing it up to a
        // million.
        TORXSparseBitmap set;
        for (std::int32_t n = 1; n <= 1000000; ++n) set.Include(n);
        benchmark::DoNotOptimize(set.Root().IsEmpty());
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_SparseIncludeSequential)->Unit(benchmark::kMillisecond);

static void BM_SparseFindNext(benchmark::State& state) {
    TORXSparseBitmap set;
    // Sized up front, outside the timed loop, since only the walk is measured here.
    set.SetSize(2000000);
    // Includes the odd numbers 1, 3, 5 up to 1,999,999. That is 1,000,000 members, the item count
    // reported below.
    for (std::int32_t n = 1; n <= 2000000; n += 2) set.Include(n);
    for (auto _ : state) {
        std::int64_t count = 0;
        // FindNext moves n on itself, which is why the loop has no step: from 0 it goes to 1, then
        // 3, and it returns false after the last member.
        for (std::int32_t n = 0; set.FindNext(n);) ++count;
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_SparseFindNext)->Unit(benchmark::kMillisecond);
