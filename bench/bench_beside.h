// The settings under which a benchmark compares our engine with SQLite on
// the same work: an in-memory engine (tables and lock file in memory) beside
// SQLite ":memory:", or both on disk in a temporary folder; and each side
// with its default cache, or our tables' row and index buffers each set to
// SQLite's default page cache (2,048,000 bytes, cache_size -2000).
//
// A benchmark registered with BesideSettings runs once per pair; its name
// carries them ("/disk:0/cache:0" is the in-memory comparison at defaults).
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "query_test_database.h"

namespace halvo::bench {

constexpr std::int32_t kSqliteCacheBytes = 2'048'000;

struct TBesideSettings {
    explicit TBesideSettings(const benchmark::State& state)
        : OnDisk(state.range(0) != 0), EqualCache(state.range(1) != 0) {}
    bool OnDisk;
    bool EqualCache;
    halvo::testing::TQueryFiles Files() const {
        return OnDisk ? halvo::testing::TQueryFiles::Disk : halvo::testing::TQueryFiles::Memory;
    }
    // Our tables' buffer size (0: the table's defaults).
    std::int32_t TableBufferSize() const { return EqualCache ? kSqliteCacheBytes : 0; }
};

inline void BesideSettings(benchmark::internal::Benchmark* b) {
    b->ArgNames({"disk", "cache"});
    for (std::int64_t disk : {0, 1})
        for (std::int64_t cache : {0, 1}) b->Args({disk, cache});
}

// SQLite's side: ":memory:", or a database file in a fresh temporary folder
// removed at the end.
class TSqliteBeside {
public:
    explicit TSqliteBeside(bool onDisk) {
        std::string name = ":memory:";
        if (onDisk) {
            std::string pattern = (std::filesystem::temp_directory_path() / "halvo-bench-XXXXXX").string();
            if (mkdtemp(pattern.data()) != nullptr) {
                folder_ = pattern;
                name = folder_ + "/beside.db";
            }
        }
        sqlite3_open(name.c_str(), &db);
    }
    ~TSqliteBeside() {
        sqlite3_close(db);
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    TSqliteBeside(const TSqliteBeside&) = delete;
    TSqliteBeside& operator=(const TSqliteBeside&) = delete;
    sqlite3* db = nullptr;

private:
    std::string folder_;
};

}  // namespace halvo::bench
