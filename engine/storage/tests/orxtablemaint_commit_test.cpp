// The maintenance commit of a table's files: an in-place pass that awaits its
// catalog commit, the swap of a working copy's files, their commit and
// rollback, and what an open finds after a kill at every file call of either
// with a stand-in catalog commit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "maint_catalog_standin.h"
#include "storage_test_util.h"

using namespace halvo;
using namespace halvo::testing;
using namespace halvo::tablefile;

namespace {

constexpr std::uint32_t kOldChecksum = 0x5EED1234u;
constexpr std::uint32_t kTargetChecksum = 0x0A17E2EDu;

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stand-in catalog (maint_kill_support.h); before any commit it holds
// the old checksum.
std::uint32_t CatalogChecksum(const std::string& folder) {
    const std::uint32_t committed = CommittedChecksum(folder);
    return committed != 0 ? committed : kOldChecksum;
}

// A table of the four test kinds; generation g fills every header and block.
class Files {
public:
    Files(TORXFileManager& fm, TORXEngineManagerSettings& settings, const std::string& folder,
          const std::string& name, std::uint32_t checksum)
        : owner(fm, settings, folder, name) {
        owner.checksum = checksum;
        for (const auto& shape : FourShapes(8)) owner.AddFile(shape);
    }
    TestTableFile& File(int k) { return owner.File(k); }
    void OpenOrCreateAll() {
        for (int k = 0; k < 4; ++k) File(k).OpenOrCreate();
    }
    // As the table's open: the journal is looked at before the files that
    // exist are (a swap may have renamed them).
    void OpenPresent() {
        owner.Journal()->RecoverIfHot();
        for (int k = 0; k < 4; ++k)
            if (File(k).FileExists()) File(k).Open();
    }
    void CloseAll() {
        for (int k = 0; k < 4; ++k) File(k).Close();
    }
    // Generation g in every file; with reset the published-updates file is
    // emptied first and keeps one block. The scope stays open unless ended.
    void Write(std::int32_t g, bool reset, bool endScope) {
        for (int k = 0; k < 4; ++k) File(k).BeginUpdate();
        for (int k = 0; k < 4; ++k) {
            auto& f = File(k);
            if (reset && k == tfkPublish) f.Reset();
            f.generation = g;
            f.SetHeaderDirty();
            const std::int32_t wanted = reset && k == tfkPublish ? 1 : std::max(f.GetBlockCount(), 2 + (g + k) % 4);
            for (std::int32_t n = 1; n <= f.GetBlockCount(); ++n) Fill(f.GetBlock(n), g);
            while (f.GetBlockCount() < wanted) Fill(f.AllocateBlock(), g);
        }
        if (endScope)
            for (int k = 0; k < 4; ++k) File(k).EndUpdate(true, false);
    }
    // The generation every open file holds; a mixed one fails the test.
    std::int32_t Generation(const std::string& what) {
        std::int32_t found = -1;
        for (int k = 0; k < 4; ++k) {
            auto& f = File(k);
            if (!f.IsOpen()) continue;
            bool changed = false;
            f.Verify(false, changed);
            EXPECT_FALSE(changed) << what << " file " << k;
            if (found < 0) found = f.generation;
            EXPECT_EQ(f.generation, found) << what << " file " << k;
            for (std::int32_t n = 1; n <= f.GetBlockCount(); ++n) {
                TORXBlockHandle b(f.GetBlock(n));
                std::int32_t value = 0;
                std::memcpy(&value, b->Bytes().Memory() + 4, 4);
                EXPECT_EQ(value, found) << what << " file " << k << " block " << n;
            }
        }
        return found;
    }
    std::vector<std::vector<std::uint8_t>> Snapshot() {
        std::vector<std::vector<std::uint8_t>> all;
        for (int k = 0; k < 4; ++k) {
            File(k).SetExtension(File(k).GetFileExtension());
            all.push_back(FileBytes(File(k).FullPath()));
        }
        return all;
    }
    std::vector<TORXTableJournal::TFileSwap> SwapFrom(Files& working) {
        std::vector<TORXTableJournal::TFileSwap> swap;
        for (int k = 0; k < 4; ++k) {
            File(k).SetExtension(File(k).GetFileExtension());
            working.File(k).SetExtension(working.File(k).GetFileExtension());
            swap.push_back({k, File(k).FileName(), working.File(k).FileExists() ? working.File(k).FileName() : ""});
        }
        return swap;
    }

    TestTableOwner owner;

private:
    static void Fill(TORXTableFileBuffer* raw, std::int32_t g) {
        TORXBlockHandle b(raw);
        auto* bytes = b->Bytes().Memory();
        std::memset(bytes + 4, g & 0xFF, static_cast<size_t>(b->Bytes().Size() - 4));
        std::memcpy(bytes + 4, &g, 4);
        b->MarkDirty();
    }
};

class MaintenanceCommit : public ::testing::Test {
protected:
    // Generation 1 in the table "Orders" (old checksum) and generation 5 in
    // its working copy "Orders_W" (target checksum); for a swap the copy has
    // no BLOB file and the table no published-updates file.
    void MakeBaseline(const std::string& at, bool forSwap) {
        std::filesystem::create_directories(at);
        FaultFileManager fm;
        Files table(fm, settings, at, "Orders", kOldChecksum);
        table.OpenOrCreateAll();
        table.Write(1, false, true);
        table.CloseAll();
        if (forSwap) table.File(tfkPublish).DeleteFile();
        Files working(fm, settings, at, "Orders_W", kTargetChecksum);
        working.OpenOrCreateAll();
        working.Write(5, false, true);
        working.CloseAll();
        if (forSwap) working.File(tfkBlob).DeleteFile();
    }

    TempFolder folder;
    TORXEngineManagerSettings settings;
};

TEST_F(MaintenanceCommit, AnInPlacePassCommitsOrRollsBackAfterItsCatalog) {
    for (const bool commit : {false, true}) {
        const std::string at = folder.Path() + (commit ? "/commit" : "/rollback");
        MakeBaseline(at, false);
        FaultFileManager fm;
        Files table(fm, settings, at, "Orders", kOldChecksum);
        table.OpenOrCreateAll();
        const auto before = table.Snapshot();
        TORXTableJournal& journal = *table.owner.Journal();
        table.Write(2, true, false);
        journal.AwaitCatalog(kTargetChecksum);
        EXPECT_EQ(journal.Awaiting(), TORXTableJournal::TAwaiting::InPlace);
        // Every header carries the target; the journal holds the scope.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(FileBytes(table.File(k).FullPath())[0], kTargetChecksum & 0xFF) << k;
        EXPECT_GT(std::filesystem::file_size(journal.Path()), 0u);
        // Nothing else may write or swap meanwhile.
        EXPECT_EQ(ErrorOf([&] { table.File(0).SaveOldCopy(false); }).ErrorCode(), 601);
        if (commit) {
            journal.CommitMaintenance();
            for (int k = 0; k < 4; ++k) table.File(k).EndUpdate(true, false);
            table.owner.checksum = kTargetChecksum;
            EXPECT_EQ(table.Generation("commit"), 2);
            // The reset file was cut to its one block.
            EXPECT_EQ(std::filesystem::file_size(table.File(tfkPublish).FullPath()),
                      static_cast<std::uintmax_t>(table.File(tfkPublish).GetDataOffset() + 32));
        } else {
            journal.RollbackMaintenance();
            for (int k = 0; k < 4; ++k) table.File(k).CancelUpdate();
            EXPECT_EQ(table.Snapshot(), before);
            EXPECT_EQ(table.Generation("rollback"), 1);
        }
        EXPECT_EQ(journal.Awaiting(), TORXTableJournal::TAwaiting::None);
        EXPECT_EQ(std::filesystem::file_size(journal.Path()), 0u);
        // The journal serves the next ordinary scope.
        table.Write(9, false, true);
        EXPECT_EQ(table.Generation("next"), 9);
    }
}

TEST_F(MaintenanceCommit, ASwapKeepsTheOldFilesAndRollsBackToThem) {
    for (const bool commit : {false, true}) {
        const std::string at = folder.Path() + (commit ? "/commit" : "/rollback");
        MakeBaseline(at, true);
        FaultFileManager fm;
        Files table(fm, settings, at, "Orders", kOldChecksum);
        Files working(fm, settings, at, "Orders_W", kTargetChecksum);
        table.OpenPresent();
        const auto before = table.Snapshot();
        const auto workingBefore = working.Snapshot();
        TORXTableJournal& journal = *table.owner.Journal();
        const auto swap = table.SwapFrom(working);
        journal.SwapFiles(swap, kTargetChecksum);
        EXPECT_EQ(journal.Awaiting(), TORXTableJournal::TAwaiting::Swap);
        EXPECT_FALSE(table.File(tfkRows).IsOpen());
        // The working files hold the table's names; the old ones are ".Old"
        // (the BLOB file without a successor, no old published updates).
        const std::string old = settings.OldCopyExtension();
        for (int k = 0; k < 4; ++k) {
            const std::string path = table.File(k).FullPath();
            EXPECT_EQ(FileBytes(path), workingBefore[static_cast<size_t>(k)]) << k;
            EXPECT_EQ(std::filesystem::exists(path + old), k != tfkPublish) << k;
            if (k != tfkPublish) {
                EXPECT_EQ(FileBytes(path + old), before[static_cast<size_t>(k)]) << k;
            }
            EXPECT_FALSE(std::filesystem::exists(working.File(k).FullPath())) << k;
        }
        if (commit) {
            journal.CommitMaintenance();
            Files reopened(fm, settings, at, "Orders", kTargetChecksum);
            reopened.OpenPresent();
            EXPECT_EQ(reopened.Generation("commit"), 5);
            EXPECT_FALSE(reopened.File(tfkBlob).IsOpen());
        } else {
            journal.RollbackMaintenance();
            EXPECT_EQ(table.Snapshot(), before);
            EXPECT_EQ(working.Snapshot(), workingBefore);
            EXPECT_TRUE(table.File(tfkRows).IsOpen());
            EXPECT_EQ(table.Generation("rollback"), 1);
            for (int k = 0; k < 4; ++k) EXPECT_FALSE(std::filesystem::exists(table.File(k).FullPath() + old)) << k;
        }
        EXPECT_EQ(std::filesystem::file_size(journal.Path()), 0u);
    }
}

TEST_F(MaintenanceCommit, ASwapRefusesNamesOutsideTheFolderAndABusyJournal) {
    MakeBaseline(folder.Path(), true);
    FaultFileManager fm;
    Files table(fm, settings, folder.Path(), "Orders", kOldChecksum);
    table.OpenPresent();
    const auto before = table.Snapshot();
    TORXTableJournal& journal = *table.owner.Journal();
    EXPECT_EQ(ErrorOf([&] { journal.SwapFiles({{0, "Orders.dat", "../x.dat"}}, kTargetChecksum); }).ErrorCode(), 601);
    EXPECT_EQ(ErrorOf([&] { journal.SwapFiles({{0, "sub/Orders.dat", ""}}, kTargetChecksum); }).ErrorCode(), 601);
    EXPECT_EQ(ErrorOf([&] { journal.CommitMaintenance(); }).ErrorCode(), 601);
    // A working file that is not there: nothing is renamed.
    Files working(fm, settings, folder.Path(), "Orders_W", kTargetChecksum);
    auto swap = table.SwapFrom(working);
    swap[0].WorkingFile = "Missing.dat";
    EXPECT_NE(ErrorOf([&] { journal.SwapFiles(swap, kTargetChecksum); }).ErrorCode(), 0);
    EXPECT_EQ(journal.Awaiting(), TORXTableJournal::TAwaiting::None);
    EXPECT_EQ(table.Snapshot(), before);
}

// A child runs the pass or the swap with the stand-in catalog commit and is
// killed at call k (writes, truncations, syncs, renames, the catalog's two
// steps). False when the child finished before call k.
bool RunKilled(const std::string& at, TORXEngineManagerSettings& settings, bool swap, int k) {
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            FaultFileManager fm;
            Files table(fm, settings, at, "Orders", CatalogChecksum(at));
            Files working(fm, settings, at, "Orders_W", kTargetChecksum);
            fm.plan.Ops = "wtsr";
            fm.plan.Kind = FaultKind::Kill;
            if (swap) {
                table.OpenPresent();
                fm.plan.Counting = true;
                fm.plan.FailAt = k;
                table.owner.Journal()->SwapFiles(table.SwapFrom(working), kTargetChecksum);
            } else {
                table.OpenPresent();
                fm.plan.Counting = true;
                fm.plan.FailAt = k;
                table.Write(2, true, false);
                table.owner.Journal()->AwaitCatalog(kTargetChecksum);
            }
            CommitCatalog(at, kTargetChecksum, fm.plan);
            table.owner.Journal()->CommitMaintenance();
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "k=" << k;
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST_F(MaintenanceCommit, AKillAtEveryCallLeavesTheOldOrTheNewTable) {
    for (const bool swap : {false, true}) {
        int k = 1;
        int before = 0;
        int after = 0;
        for (;; ++k) {
            const std::string at = folder.Path() + "/" + (swap ? "s" : "p") + std::to_string(k);
            MakeBaseline(at, swap);
            std::vector<std::vector<std::uint8_t>> baseline;
            {
                FaultFileManager fm;
                baseline = Files(fm, settings, at, "Orders", kOldChecksum).Snapshot();
            }
            const bool killed = RunKilled(at, settings, swap, k);
            const std::uint32_t catalog = CatalogChecksum(at);
            const std::string what = std::string(swap ? "swap" : "pass") + " k=" + std::to_string(k);
            FaultFileManager fm;
            Files fresh(fm, settings, at, "Orders", catalog);
            try {
                fresh.OpenPresent();
                const std::int32_t g = fresh.Generation(what);
                if (catalog == kOldChecksum) {
                    ++before;
                    EXPECT_EQ(g, 1) << what;
                    EXPECT_EQ(fresh.Snapshot(), baseline) << what;
                } else {
                    ++after;
                    EXPECT_EQ(g, swap ? 5 : 2) << what;
                    for (int f = 0; f < 4; ++f) {
                        if (fresh.File(f).IsOpen()) {
                            EXPECT_EQ(fresh.File(f).StructureChecksumField(), catalog) << what;
                        }
                    }
                }
                EXPECT_EQ(std::filesystem::file_size(fresh.owner.Journal()->Path()), 0u) << what;
            } catch (const std::exception& e) {
                ADD_FAILURE() << what << ": " << e.what();
            }
            std::filesystem::remove_all(at);
            if (!killed) break;
        }
        EXPECT_GT(before, 5) << swap;
        EXPECT_GT(after, 0) << swap;
    }
}

}  // namespace
