// The stand-in catalog commit of the maintenance tests: a file in the
// table's folder holding the committed structure checksum, replaced by a
// rename, with a kill point before and after.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "table_test_support.h"

namespace halvo::testing {

// The committed structure checksum, 0 when the catalog never committed.
inline std::uint32_t CommittedChecksum(const std::string& folder) {
    std::ifstream in(folder + "/catalog.chk", std::ios::binary);
    std::uint32_t value = 0;
    if (in) in.read(reinterpret_cast<char*>(&value), sizeof value);
    return value;
}

// The catalog's commit: a new file renamed over the old, with a kill point
// before and after.
inline void CommitCatalog(const std::string& folder, std::uint32_t checksum, FaultPlan& plan) {
    plan.Next("catalog", 'w');
    {
        std::ofstream out(folder + "/catalog.new", std::ios::binary);
        out.write(reinterpret_cast<const char*>(&checksum), sizeof checksum);
    }
    std::filesystem::rename(folder + "/catalog.new", folder + "/catalog.chk");
    plan.Next("catalog", 'w');
}

}  // namespace halvo::testing
