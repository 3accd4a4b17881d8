// Uncontended enter/leave of the engine's read/write section against
// std::shared_mutex.
#include <benchmark/benchmark.h>

#include <shared_mutex>

#include "orxcommon_thread.h"

// One thread enters and leaves in turn, so no call ever has to wait for another holder.
static void BM_ReadWriteSection_Read(benchmark::State& state) {
    halvo::TORXReadWriteSection section;
    for (auto _ : state) {
        section.BeginRead(1);
        section.EndRead();
    }
    // Reading the lock word after the loop gives the section's final state a use the compiler must
    // keep, without adding to each iteration.
    benchmark::DoNotOptimize(section.LockWordValue());
}
BENCHMARK(BM_ReadWriteSection_Read);

static void BM_SharedMutex_Read(benchmark::State& state) {
    std::shared_mutex mutex;
    for (auto _ : state) {
        mutex.lock_shared();
        mutex.unlock_shared();
    }
}
BENCHMARK(BM_SharedMutex_Read);

static void BM_ReadWriteSection_Write(benchmark::State& state) {
    halvo::TORXReadWriteSection section;
    for (auto _ : state) {
        section.BeginWrite(2);
        section.EndWrite();
    }
    benchmark::DoNotOptimize(section.LockWordValue());
}
BENCHMARK(BM_ReadWriteSection_Write);

// The baseline for the write side: the same loop shape, with the exclusive lock in place of
// BeginWrite and EndWrite.
static void BM_SharedMutex_Write(benchmark::State& state) {
    std::shared_mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(BM_SharedMutex_Write);
