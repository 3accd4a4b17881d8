// The table journal: the flush's calls, failures that roll back, recovery
// of a dead writer's journal, and processes killed at every write,
// truncation and sync of a scope (and at random moments).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <zlib.h>

#include "storage_test_util.h"
#include "table_test_support.h"

using namespace halvo;
using namespace halvo::testing;
using namespace halvo::tablefile;

namespace {

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A table of the four test kinds on one file manager.
class Table {
public:
    Table(TORXFileManager& files, TORXEngineManagerSettings& settings, const std::string& folder)
        : owner(files, settings, folder) {
        for (const auto& shape : FourShapes(8)) owner.AddFile(shape);
    }
    TestTableFile& File(int k) { return owner.File(k); }
    void OpenOrCreateAll() {
        for (int k = 0; k < 4; ++k) File(k).OpenOrCreate();
    }
    void OpenAll() {
        for (int k = 0; k < 4; ++k) File(k).Open();
    }
    std::vector<std::vector<std::uint8_t>> Snapshot() {
        std::vector<std::vector<std::uint8_t>> all;
        for (int k = 0; k < 4; ++k) all.push_back(FileBytes(File(k).FullPath()));
        return all;
    }

    // One scope writing generation g into every header and block; a reset
    // scope empties the files first. The block count varies with g.
    void WriteGeneration(std::int32_t g, bool reset, bool osFlush) {
        for (int k = 0; k < 4; ++k) File(k).BeginUpdate();
        for (int k = 0; k < 4; ++k) {
            auto& f = File(k);
            if (reset) f.Reset();
            f.generation = g;
            f.SetHeaderDirty();
            const std::int32_t wanted = std::max(reset ? 0 : f.GetBlockCount(), 2 + (g + k) % 4);
            for (std::int32_t n = 1; n <= f.GetBlockCount(); ++n) Fill(f.GetBlock(n), g);
            while (f.GetBlockCount() < wanted) Fill(f.AllocateBlock(), g);
        }
        for (int k = 0; k < 4; ++k) File(k).EndUpdate(osFlush, false);
    }
    // The generation all four files hold; fails the test when a file mixes
    // generations, shows WIP or has anything to verify.
    std::int32_t Generation() {
        std::int32_t found = -1;
        for (int k = 0; k < 4; ++k) {
            auto& f = File(k);
            EXPECT_FALSE(f.WriteInProgress()) << k;
            bool changed = false;
            f.Verify(false, changed);
            EXPECT_FALSE(changed) << k;
            if (found < 0) found = f.generation;
            EXPECT_EQ(f.generation, found) << "file " << k;
            for (std::int32_t n = 1; n <= f.GetBlockCount(); ++n) {
                TORXBlockHandle b(f.GetBlock(n));
                std::int32_t value = 0;
                std::memcpy(&value, b->Bytes().Memory() + 4, 4);
                EXPECT_EQ(value, found) << "file " << k << " block " << n;
            }
        }
        return found;
    }
    // Every block's bytes, read through the caches.
    std::vector<std::int32_t> Contents() {
        std::vector<std::int32_t> all;
        for (int k = 0; k < 4; ++k) {
            auto& f = File(k);
            all.push_back(f.generation);
            all.push_back(f.GetBlockCount());
            for (std::int32_t n = 1; n <= f.GetBlockCount(); ++n) {
                TORXBlockHandle b(f.GetBlock(n));
                std::int32_t value = 0;
                std::memcpy(&value, b->Bytes().Memory() + 4, 4);
                all.push_back(value);
            }
        }
        return all;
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

class TableJournal : public ::testing::Test {
protected:
    std::string JournalPath() { return table.owner.Journal()->Path(); }

    TempFolder folder;
    TORXEngineManagerSettings settings;
    FaultFileManager files;
    Table table{files, settings, folder.Path()};
};

TEST_F(TableJournal, AFlushLeavesAnEmptyJournalAndSyncsInThreeRounds) {
    table.OpenOrCreateAll();
    table.WriteGeneration(1, false, true);
    auto& plan = files.plan;
    plan.PerFile.clear();
    table.WriteGeneration(2, false, true);
    EXPECT_EQ(std::filesystem::file_size(JournalPath()), 0u);
    // The journal: synced after the before-images and after its header is
    // zeroed; each table file once.
    EXPECT_EQ(plan.PerFile[JournalPath()].Syncs, 2);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(plan.PerFile[table.File(k).FullPath()].Syncs, 1) << k;
        // WIP header, one run of blocks, clear header.
        EXPECT_EQ(plan.PerFile[table.File(k).FullPath()].Writes, 3) << k;
    }
    // Without os flush nothing is synced.
    plan.PerFile.clear();
    table.WriteGeneration(3, false, false);
    for (const auto& [name, counts] : plan.PerFile) EXPECT_EQ(counts.Syncs, 0) << name;
    EXPECT_EQ(table.Generation(), 3);
}

TEST_F(TableJournal, EveryFailedWriteRaises601AndLeavesTheFilesAsBefore) {
    table.OpenOrCreateAll();
    table.WriteGeneration(1, false, true);
    auto& plan = files.plan;
    plan.Ops = "w";
    int failures = 0;
    for (int k = 1;; ++k) {
        const bool reset = k % 2 == 0;
        const auto before = table.Snapshot();
        plan.Counting = true;
        plan.Calls = 0;
        plan.FailAt = k;
        plan.Kind = k % 3 == 0 ? FaultKind::ShortWrite : FaultKind::Eio;
        bool failed = false;
        try {
            table.WriteGeneration(100 + k, reset, true);
        } catch (const EORXException& e) {
            failed = true;
            EXPECT_EQ(e.ErrorCode(), 601) << k << " " << e.what();
        }
        plan.Counting = false;
        if (!failed) break;
        ++failures;
        EXPECT_EQ(table.Snapshot(), before) << "write " << k;
        EXPECT_EQ(std::filesystem::file_size(JournalPath()), 0u) << k;
        for (int f = 0; f < 4; ++f) table.File(f).CancelUpdate();
        EXPECT_EQ(table.Generation(), 1) << k;
    }
    EXPECT_GT(failures, 10);
    table.WriteGeneration(7, true, true);
    EXPECT_EQ(table.Generation(), 7);
}

TEST_F(TableJournal, ALongFlushWritesItsBeforeImagesInRunsAndAFailureAtAnyLeavesTheFilesAsBefore) {
    // 40,000 blocks of 64 bytes: about 2.5 MB of before-images, more than
    // two runs' worth.
    TestTableOwner big(files, settings, folder.Path(), "Ledger");
    auto& rows = big.AddFile({tfkRows, RowHeaderSize(2), 64, 64, false});
    constexpr std::int32_t kBlocks = 40'000;
    auto writeAll = [&](std::int32_t g) {
        rows.BeginUpdate();
        rows.generation = g;
        rows.SetHeaderDirty();
        for (std::int32_t n = 1; n <= kBlocks; ++n) {
            TORXBlockHandle b(n <= rows.GetBlockCount() ? rows.GetBlock(n) : rows.AllocateBlock());
            std::memcpy(b->Bytes().Memory() + 4, &g, 4);
            std::memcpy(b->Bytes().Memory() + 8, &n, 4);
            b->MarkDirty();
        }
        rows.EndUpdate(true, false);
    };
    auto check = [&](std::int32_t g) {
        EXPECT_EQ(rows.generation, g);
        for (std::int32_t n = 1; n <= kBlocks; n += 997) {
            TORXBlockHandle b(rows.GetBlock(n));
            std::int32_t value = 0;
            std::memcpy(&value, b->Bytes().Memory() + 4, 4);
            EXPECT_EQ(value, g) << n;
        }
    };
    rows.OpenOrCreate();
    writeAll(1);
    auto& plan = files.plan;
    const std::string journal = big.Journal()->Path();
    plan.PerFile.clear();
    writeAll(2);
    // The before-images reach the journal in several writes (each about a
    // run), then the header is zeroed; one sync after all of them.
    EXPECT_GE(plan.PerFile[journal].Writes, 4);
    EXPECT_EQ(plan.PerFile[journal].Syncs, 2);
    EXPECT_EQ(std::filesystem::file_size(journal), 0u);
    check(2);
    // A failure at each of the journal's writes and at the first in-place
    // ones: the files stay as they were.
    plan.Ops = "w";
    for (int k = 1; k <= 6; ++k) {
        const auto before = FileBytes(rows.FullPath());
        plan.Counting = true;
        plan.Calls = 0;
        plan.FailAt = k;
        plan.Kind = FaultKind::Eio;
        EXPECT_EQ(ErrorOf([&] { writeAll(100 + k); }).ErrorCode(), 601) << k;
        plan.Counting = false;
        EXPECT_EQ(FileBytes(rows.FullPath()), before) << "write " << k;
        EXPECT_EQ(std::filesystem::file_size(journal), 0u) << k;
        rows.CancelUpdate();
        check(2);
    }
    writeAll(3);
    check(3);
}

TEST_F(TableJournal, CreatingTheFilesIsAScopeThatRecordsThemAbsent) {
    auto& plan = files.plan;
    plan.Ops = "w";
    plan.Counting = true;
    plan.FailAt = 3;  // the journal header, the created file's WIP header, then its clear header
    plan.Kind = FaultKind::Eio;
    EXPECT_EQ(ErrorOf([&] { table.File(0).OpenOrCreate(); }).ErrorCode(), 601);
    plan.Counting = false;
    EXPECT_FALSE(std::filesystem::exists(table.File(0).FullPath()));
    table.OpenOrCreateAll();
    table.WriteGeneration(1, false, false);
    EXPECT_EQ(table.Generation(), 1);
}

// Writes a hot journal: a child process is killed at the chosen counted
// call of generation g's scope; 0 lets it finish.
int RunChild(const std::string& folder, TORXEngineManagerSettings& settings, std::int32_t from, std::int32_t to,
             int killAt, int pipeFd, bool osFlush) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The child never returns into the test.
    try {
        FaultFileManager childFiles;
        Table child(childFiles, settings, folder);
        child.OpenAll();
        for (std::int32_t g = from; g <= to; ++g) {
            if (g == to && killAt > 0) {
                childFiles.plan.Counting = true;
                childFiles.plan.FailAt = killAt;
                childFiles.plan.Kind = FaultKind::Kill;
            }
            child.WriteGeneration(g, g % 3 == 0, osFlush);
            if (write(pipeFd, &g, sizeof g) != sizeof g) _exit(3);
            if (g == to && killAt > 0) {
                // The scope had fewer calls: report their count.
                const std::int32_t calls = -childFiles.plan.Calls;
                if (write(pipeFd, &calls, sizeof calls) != sizeof calls) _exit(3);
            }
        }
    } catch (...) {
        _exit(2);
    }
    _exit(0);
}

struct ChildResult {
    std::int32_t lastGeneration = 0;
    std::int32_t callsWhenUnkilled = 0;  // > 0: the scope ended before the chosen call
    bool killed = false;
};

ChildResult WaitChild(pid_t pid, int readFd) {
    ChildResult r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    std::int32_t value = 0;
    while (read(readFd, &value, sizeof value) == sizeof value) {
        if (value < 0)
            r.callsWhenUnkilled = -value;
        else
            r.lastGeneration = value;
    }
    return r;
}

class TableJournalCrash : public TableJournal {
protected:
    // Kills a child at call k of generation g's scope and checks what a
    // fresh open and an older reader find.
    bool KillAt(std::int32_t g, int k, bool osFlush) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        const pid_t pid = RunChild(folder.Path(), settings, g, g, k, fds[1], osFlush);
        close(fds[1]);
        const ChildResult r = WaitChild(pid, fds[0]);
        close(fds[0]);
        if (!r.killed) {
            EXPECT_GT(r.callsWhenUnkilled, 0) << "k=" << k;
            return false;
        }
        CheckAfterCrash(r.lastGeneration > 0 ? r.lastGeneration : g - 1, "k=" + std::to_string(k));
        return true;
    }
    void CheckAfterCrash(std::int32_t last, const std::string& what) {
        try {
            CheckFresh(last, what);
        } catch (const std::exception& e) {
            ADD_FAILURE() << what << ": " << e.what();
        }
    }
    void CheckFresh(std::int32_t last, const std::string& what) {
        FaultFileManager freshFiles;
        Table fresh(freshFiles, settings, folder.Path());
        fresh.OpenAll();
        const std::int32_t found = fresh.Generation();
        EXPECT_TRUE(found == last || found == last + 1) << what << " found " << found << " last " << last;
        EXPECT_EQ(std::filesystem::file_size(fresh.owner.Journal()->Path()), 0u) << what;
        // The reader opened before the crash sees what a fresh open sees.
        reader.owner.AcquireReadLock();
        reader.owner.CheckFilesChanged();
        EXPECT_EQ(reader.Contents(), fresh.Contents()) << what;
        reader.owner.ReleaseReadLock();
        generation = found;
    }
    void SetUp() override {
        table.OpenOrCreateAll();
        table.WriteGeneration(1, false, true);
        for (int k = 0; k < 4; ++k) table.File(k).Close();
        reader.OpenAll();
        reader.Contents();
    }

    TORXOSFileManager readerFiles{nullptr};
    Table reader{readerFiles, settings, folder.Path()};
    std::int32_t generation = 1;
};

TEST_F(TableJournalCrash, AKillAtEveryCallOfAScopeLeavesTheOldOrTheNewState) {
    // A plain scope (generation 2) and a scope that starts with Reset (3),
    // each killed at every write, truncation and sync.
    for (std::int32_t g : {2, 3, 4}) {
        int k = 1;
        while (KillAt(generation + 1 == g ? g : generation + 1, k, true)) ++k;
        EXPECT_GT(k, 10) << g;
        // Bring the files to generation g for the next round.
        if (generation < g) {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            const pid_t pid = RunChild(folder.Path(), settings, generation + 1, g, 0, fds[1], false);
            close(fds[1]);
            WaitChild(pid, fds[0]);
            close(fds[0]);
            generation = g;
        }
    }
}

TEST_F(TableJournalCrash, RandomKillsDuringRunsOfScopes) {
    // scripts/table_crash_campaign runs this for longer.
    const char* seconds = std::getenv("HALVO_CRASH_SECONDS");
    const double budget = seconds ? std::atof(seconds) : 1.5;
    std::mt19937 random(static_cast<unsigned>(getpid()));
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < budget) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = RunChild(folder.Path(), settings, generation + 1, generation + 100'000, 0, fds[1],
                                   random() % 2 == 0);
        close(fds[1]);
        usleep(1'000 + random() % 20'000);
        kill(pid, SIGKILL);
        const ChildResult r = WaitChild(pid, fds[0]);
        close(fds[0]);
        CheckAfterCrash(r.lastGeneration > 0 ? r.lastGeneration : generation, "round " + std::to_string(rounds));
        if (HasFailure()) break;
        ++rounds;
    }
    EXPECT_GT(rounds, 0);
}

TEST_F(TableJournal, RecoveryChecksTheJournalsOwnFacts) {
    table.OpenOrCreateAll();
    table.WriteGeneration(1, false, false);
    for (int k = 0; k < 4; ++k) table.File(k).Close();
    // A hot journal left by a child killed after its first in-place write.
    auto makeHot = [&] {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = RunChild(folder.Path(), settings, 2, 2, 0, fds[1], false);
        close(fds[1]);
        WaitChild(pid, fds[0]);
        close(fds[0]);
        // Generation 2 is complete; a child writing generation 4 leaves a hot
        // journal, killed among its runs.
        ASSERT_EQ(pipe(fds), 0);
        FaultPlan plan;
        const pid_t killed = fork();
        if (killed == 0) {
          try {
            FaultFileManager childFiles;
            Table child(childFiles, settings, folder.Path());
            child.OpenAll();
            childFiles.plan.Ops = "w";
            childFiles.plan.Counting = true;
            childFiles.plan.FailAt = 7;  // among the runs: every header shows WIP
            childFiles.plan.Kind = FaultKind::Kill;
            child.WriteGeneration(4, false, false);
          } catch (...) {
            _exit(2);
          }
          _exit(0);
        }
        close(fds[1]);
        WaitChild(killed, fds[0]);
        close(fds[0]);
        ASSERT_GT(std::filesystem::file_size(JournalPath()), 0u);
    };
    // A read-only table cannot apply it: repair required.
    makeHot();
    if (HasFatalFailure()) return;
    table.owner.readOnly = true;
    auto e = ErrorOf([&] { table.File(0).Open(); });
    EXPECT_EQ(e.ErrorMessage(),
              "There is an error in the metadata for the table Orders (A write operation did not complete and a repair is required)");
    table.owner.readOnly = false;
    // Another structure: 100, nothing applied.
    table.owner.checksum = 1;
    EXPECT_EQ(ErrorOf([&] { table.File(0).Open(); }).ErrorCode(), 100);
    EXPECT_GT(std::filesystem::file_size(JournalPath()), 0u);
    table.owner.checksum = 0x5EED1234u;
    // Applied on open, with the warning.
    table.OpenAll();
    EXPECT_EQ(table.Generation(), 2);
    ASSERT_FALSE(table.owner.services.logged.empty());
    EXPECT_EQ(table.owner.services.logged.back(), "1 The table file " + table.File(0).FullPath() +
                                                      " was restored from its journal after an interrupted write");
    for (int k = 0; k < 4; ++k) table.File(k).Close();

    // A record whose bytes were damaged ends the valid ones; a journal
    // whose header was damaged is cleared unapplied.
    makeHot();
    if (HasFatalFailure()) return;
    {
        auto bytes = FileBytes(JournalPath());
        bytes[tablejournal::kSaltOffset] ^= 0xFF;  // the header's CRC no longer matches
        std::ofstream(JournalPath(), std::ios::binary).write(reinterpret_cast<char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(ErrorOf([&] { table.OpenAll(); }).ErrorCode(), 100);  // WIP left, no journal
    EXPECT_EQ(std::filesystem::file_size(JournalPath()), 0u);
}

TEST_F(TableJournal, SuperJournalNamesAreBareNames) {
    EXPECT_TRUE(TORXTableJournal::IsBareFileName("Orders.SJnl"));
    for (const char* bad : {"", "../x", "a/b", "a\\b", "c:x"}) EXPECT_FALSE(TORXTableJournal::IsBareFileName(bad)) << bad;
}

TEST_F(TableJournal, FileOperationsNeedAnIdleJournalAndItMovesWithTheRowFile) {
    table.OpenOrCreateAll();
    table.WriteGeneration(1, false, false);
    // An eviction-style flush keeps the scope open.
    table.File(0).BeginUpdate();
    table.File(0).SetHeaderDirty();
    table.File(0).WriteHeader(false, false);
    EXPECT_TRUE(table.owner.Journal()->ScopeOpen());
    EXPECT_EQ(ErrorOf([&] { table.File(0).SaveOldCopy(false); }).ErrorCode(), 601);
    table.File(0).EndUpdate(false, false);
    EXPECT_FALSE(table.owner.Journal()->ScopeOpen());
    for (int k = 0; k < 4; ++k) table.File(k).Close();
    const std::string old = JournalPath();
    table.File(0).RenameFile("Invoices");
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_EQ(table.owner.Journal()->Path(), table.File(0).FullPath() + ".Jnl");
    EXPECT_TRUE(std::filesystem::exists(table.owner.Journal()->Path()));
}

}  // namespace

namespace {

// A journal written byte by byte from the layout, for the row file only.
class CraftedJournal {
public:
    CraftedJournal(std::uint32_t checksum, std::int64_t rowSize, std::int32_t rowBlocks, const std::string& super = "") {
        using namespace tablejournal;
        bytes_.assign(kHeaderSize, 0);
        Put32(kMagicOffset, kMagic);
        Put32(kVersionOffset, kVersion);
        Put32(kSaltOffset, kSalt);
        Put32(kChecksumOffset, checksum);
        Put32(kSuperNameLengthOffset, static_cast<std::uint32_t>(super.size()));
        std::memcpy(&bytes_[kSuperNameOffset], super.data(), super.size());
        bytes_[kFilesOffset] = kFilePresent;
        Put64(kFilesOffset + 1, rowSize);
        Put32(kFilesOffset + 9, static_cast<std::uint32_t>(rowBlocks + 1));
        Put32(kHeaderCrcOffset, Crc(0, kHeaderCrcOffset));
    }
    void Record(std::uint8_t kind, std::int64_t offset, const std::vector<std::uint8_t>& data) {
        using namespace tablejournal;
        const size_t at = bytes_.size();
        bytes_.resize(at + kRecordHeaderSize + data.size() + kRecordCrcSize);
        bytes_[at] = kind;
        Put64(at + kRecordFileOffset, offset);
        Put32(at + kRecordLengthOffset, static_cast<std::uint32_t>(data.size()));
        std::memcpy(&bytes_[at + kRecordHeaderSize], data.data(), data.size());
        Put32(at + kRecordHeaderSize + data.size(), Crc(at, kRecordHeaderSize + data.size()));
    }
    void Save(const std::string& path) const {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    }

private:
    static constexpr std::uint32_t kSalt = 0xC0FFEE11u;
    void Put32(size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void Put64(size_t at, std::int64_t v) {
        for (int i = 0; i < 8; ++i) bytes_[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
    }
    std::uint32_t Crc(size_t at, size_t count) const {
        std::uint8_t salt[4];
        for (int i = 0; i < 4; ++i) salt[i] = static_cast<std::uint8_t>(kSalt >> (8 * i));
        uLong crc = crc32(0L, Z_NULL, 0);
        crc = crc32(crc, salt, 4);
        return static_cast<std::uint32_t>(crc32(crc, &bytes_[at], static_cast<uInt>(count)));
    }
    std::vector<std::uint8_t> bytes_;
};

TEST_F(TableJournal, ARecordOutsideTheRecordedSizeEndsTheValidOnesAndAMissingSuperJournalCommits) {
    table.OpenOrCreateAll();
    table.WriteGeneration(1, false, false);
    auto& rows = table.File(tfkRows);
    const std::string path = rows.FullPath();
    const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    const std::int32_t blocks = rows.GetBlockCount();
    for (int k = 0; k < 4; ++k) table.File(k).Close();
    const std::vector<std::uint8_t> image(64, 0x5A);
    const std::int64_t block1 = BlockOffset(16'384, 64, 1);
    const std::int64_t block2 = BlockOffset(16'384, 64, 2);
    auto byteAt = [&](std::int64_t offset) { return FileBytes(path)[static_cast<size_t>(offset) + 8]; };

    // Block 1 is restored; the record past the recorded size ends the valid
    // ones, so block 2's record after it is not applied.
    CraftedJournal outside(table.owner.checksum, size, blocks);
    outside.Record(tfkRows, block1, image);
    outside.Record(tfkRows, size, image);
    outside.Record(tfkRows, block2, image);
    outside.Save(JournalPath());
    table.OpenAll();
    EXPECT_EQ(byteAt(block1), 0x5A);
    EXPECT_EQ(byteAt(block2), 1);
    for (int k = 0; k < 4; ++k) table.File(k).Close();

    // A super-journal that is gone: the scope committed, nothing applied.
    CraftedJournal gone(table.owner.checksum, size, blocks, "Orders.SJnl");
    gone.Record(tfkRows, block2, image);
    gone.Save(JournalPath());
    table.OpenAll();
    EXPECT_EQ(byteAt(block2), 1);
    EXPECT_EQ(std::filesystem::file_size(JournalPath()), 0u);
    for (int k = 0; k < 4; ++k) table.File(k).Close();

    // One that is still there: rolled back. One with a path: 601.
    std::ofstream(folder.File("Orders.SJnl")) << "x";
    gone.Save(JournalPath());
    table.OpenAll();
    EXPECT_EQ(byteAt(block2), 0x5A);
    for (int k = 0; k < 4; ++k) table.File(k).Close();
    CraftedJournal escaping(table.owner.checksum, size, blocks, "../Orders.SJnl");
    escaping.Save(JournalPath());
    EXPECT_EQ(ErrorOf([&] { table.File(0).Open(); }).ErrorCode(), 601);
}

TEST_F(TableJournal, ARecordedSizeBeyondTheFileGrowsNothingAndARecordPastItsEndIsNotWritten) {
    table.OpenOrCreateAll();
    table.WriteGeneration(1, false, false);
    auto& rows = table.File(tfkRows);
    const std::string path = rows.FullPath();
    const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    const std::int32_t blocks = rows.GetBlockCount();
    for (int k = 0; k < 4; ++k) table.File(k).Close();
    const std::vector<std::uint8_t> image(64, 0x5A);
    const std::int64_t block1 = BlockOffset(16'384, 64, 1);
    const std::int64_t block2 = BlockOffset(16'384, 64, 2);

    // A damaged header records the row file 100 MB larger than it is: block
    // 1 is restored, the record past the file's end ends the valid ones,
    // and the file keeps its size.
    CraftedJournal damaged(table.owner.checksum, size + 100'000'000, blocks);
    damaged.Record(tfkRows, block1, image);
    damaged.Record(tfkRows, size + 4096, image);
    damaged.Record(tfkRows, block2, image);
    damaged.Save(JournalPath());
    table.OpenAll();
    EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(path)), size);
    EXPECT_EQ(FileBytes(path)[static_cast<size_t>(block1) + 8], 0x5A);
    EXPECT_EQ(FileBytes(path)[static_cast<size_t>(block2) + 8], 1);
    EXPECT_EQ(std::filesystem::file_size(JournalPath()), 0u);
}

}  // namespace
