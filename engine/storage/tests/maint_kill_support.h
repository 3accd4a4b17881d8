// Support for tests that kill a session part-way through a maintenance
// operation: another session of the test database whose table files go
// through a file manager that kills the process at a chosen call, the
// stand-in catalog commit (a file holding the committed structure
// checksum), and a saved copy of a table's files to start each run from.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "table_manager_fixture.h"
#include "table_test_support.h"

namespace halvo::testing {

// A child process ends with _exit while the session is still alive: the
// file manager, a member, would go before the tables the base class closes.
class KilledSession : public TTableDatabase {
public:
    explicit KilledSession(TTableDatabase& other) : TTableDatabase(other) {}
    TORXFileManager& disk() override { return fault; }
    // Kills the process at the k-th write, truncation, sync or rename.
    void KillAt(int k) {
        fault.plan.Ops = "wtsr";
        fault.plan.Kind = FaultKind::Kill;
        fault.plan.Counting = true;
        fault.plan.FailAt = k;
    }
    FaultFileManager fault;
};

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

// The files whose names start with the prefix, saved once and put back
// before each run (files made since are removed, the catalog forgotten).
class SavedFiles {
public:
    SavedFiles(std::string folder, std::string prefix)
        : folder_(std::move(folder)), prefix_(std::move(prefix)), saved_(folder_ + "/saved") {
        std::filesystem::create_directory(saved_);
        for (const auto& e : std::filesystem::directory_iterator(folder_))
            if (Ours(e.path())) std::filesystem::copy_file(e.path(), saved_ + "/" + e.path().filename().string());
    }
    void Restore() const {
        for (const auto& e : std::filesystem::directory_iterator(folder_))
            if (Ours(e.path()) && !std::filesystem::exists(saved_ + "/" + e.path().filename().string()))
                std::filesystem::remove(e.path());
        for (const auto& e : std::filesystem::directory_iterator(saved_))
            std::filesystem::copy_file(e.path(), folder_ + "/" + e.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(folder_ + "/catalog.chk");
    }

private:
    bool Ours(const std::filesystem::path& p) const {
        return std::filesystem::is_regular_file(p) && p.filename().string().rfind(prefix_, 0) == 0;
    }
    std::string folder_;
    std::string prefix_;
    std::string saved_;
};

}  // namespace halvo::testing
