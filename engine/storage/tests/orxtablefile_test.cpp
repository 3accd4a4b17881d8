// Table files: geometry, header, encryption, validation, the cache, file
// operations and backup streams, on the test kind of file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "orxmemfilemgr.h"
#include "storage_test_util.h"
#include "table_test_support.h"

using namespace halvo;
using namespace halvo::testing;
using namespace halvo::tablefile;

namespace {

std::vector<std::uint8_t> ReadBytes(const std::string& path, std::int64_t offset, std::int64_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::vector<std::uint8_t> bytes(static_cast<size_t>(count));
    in.read(reinterpret_cast<char*>(bytes.data()), count);
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void PatchBytes(const std::string& path, std::int64_t offset, const std::vector<std::uint8_t>& bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (auto b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Fills a block's payload with one byte value.
void FillBlock(TORXTableFileBuffer& b, std::uint8_t value) {
    std::memset(b.Bytes().Memory() + kBlockHeaderSize, value, static_cast<size_t>(b.Bytes().Size() - kBlockHeaderSize));
    b.MarkDirty();
}

class TableFile : public ::testing::Test {
protected:
    TestTableFile& Make(TestTableOwner& o, const TestTableFile::Shape& shape) { return o.AddFile(shape); }
    TestTableFile& RowFile(std::int32_t capacity = 16) {
        return owner.AddFile({tfkRows, RowHeaderSize(2), 64, capacity, false});
    }
    // Appends n blocks filled with their number and flushes.
    void Append(TestTableFile& f, int n) {
        f.BeginUpdate();
        for (int i = 0; i < n; ++i) {
            TORXBlockHandle b(f.AllocateBlock());
            FillBlock(*b.Get(), static_cast<std::uint8_t>(b->BlockNumber()));
        }
        f.EndUpdate(false, false);
    }

    TempFolder folder;
    TORXEngineManagerSettings settings;
    FaultFileManager files;
    TestTableOwner owner{files, settings, folder.Path()};
};

// --- geometry ---------------------------------------------------------------

TEST(TableFileGeometry, SizesAndOffsetsPerKind) {
    struct Case {
        TORXTableFileKind kind;
        std::int32_t headerSize;
        std::int32_t dataOffset;
    } cases[] = {
        {tfkRows, RowHeaderSize(2), 16'384},
        {tfkIndex, IndexHeaderSize(3), 8'192},
        {tfkBlob, kBlobHeaderSize, 4'096},
        {tfkPublish, kPublishHeaderSize, 16'384},
    };
    EXPECT_EQ(RowHeaderSize(2), 88);
    EXPECT_EQ(RowHeaderSize(0), 80);
    EXPECT_EQ(IndexHeaderSize(3), 120);
    for (const auto& c : cases) {
        EXPECT_EQ(DataOffsetOf(c.kind, false), c.dataOffset) << c.kind;
        EXPECT_EQ(DataOffsetOf(c.kind, true), 1'024) << c.kind;
        EXPECT_EQ(c.headerSize % 8, 0);
    }
    EXPECT_EQ(BlockOffset(16'384, 64, 1), 16'384);
    EXPECT_EQ(BlockOffset(16'384, 64, 3), 16'384 + 128);
    EXPECT_EQ(BlockOffset(4'096, 512, 2'147'483'647), 4'096 + 2'147'483'646LL * 512);
}

TEST_F(TableFile, NewFileIsExactlyItsHeaderWithTheSignatureDigest) {
    auto& f = RowFile();
    f.OpenOrCreate();
    EXPECT_EQ(std::filesystem::file_size(f.FullPath()), 88u);
    EXPECT_EQ(f.BlockCounter(), 1);
    EXPECT_EQ(f.FreeListHead(), 0);
    EXPECT_EQ(f.ChangeCounter(), 1);
    EXPECT_EQ(Hex(ReadBytes(f.FullPath(), kSignatureOffset, 16)), "ee6867d58e4c771b3fc8a44dc72507cb");
    // An unencrypted header never shows the password digest (the key of
    // every encrypted table).
    EXPECT_EQ(Hex(ReadBytes(f.FullPath(), kPasswordDigestOffset, 16)), std::string(32, '0'));
    ASSERT_EQ(owner.services.logged.size(), 1u);
    EXPECT_EQ(owner.services.logged[0],
              "1 The table file " + f.FullPath() + " was not present on disk and was automatically created");
}

TEST_F(TableFile, BlocksLieAtDataOffsetPlusTheirIndex) {
    auto& f = RowFile();
    f.OpenOrCreate();
    Append(f, 3);
    EXPECT_EQ(std::filesystem::file_size(f.FullPath()), 16'384u + 3 * 64);
    EXPECT_EQ(ReadBytes(f.FullPath(), BlockOffset(16'384, 64, 2) + 4, 1)[0], 2);
    EXPECT_EQ(f.BlockCounter(), 4);
}

// --- encryption ---------------------------------------------------------------

TEST_F(TableFile, EncryptedBlocksAndHeaderDecryptAlone) {
    owner.encrypted = true;
    auto& f = RowFile();
    f.OpenOrCreate();
    f.BeginUpdate();
    {
        TORXBlockHandle b(f.AllocateBlock());
        FillBlock(*b.Get(), 0);
    }
    f.EndUpdate(false, false);
    // Blowfish-CBC, zero IV, key MD5("quorblimpsy"); computed with OpenSSL
    // over 64 zero bytes.
    EXPECT_EQ(Hex(ReadBytes(f.FullPath(), 16'384, 64)),
              "a0a345c1bff17a87eb97d93d83e4bac0c38fb10ad1c1b41a813275efb60b7fcd"
              "433496b309168d014ff8d0e142bcfedc19b6d87bb8e7895756dc67fdf01fa509");
    // The header decrypts alone to the common fields.
    TORXMemoryStream header;
    header.SetStreamSize(88);
    auto raw = ReadBytes(f.FullPath(), 0, 88);
    std::memcpy(header.Memory(), raw.data(), 88);
    header.SetEncryptionKey(TORXEngineManagerSettings::DefaultEncryptionDigest().Digest());
    header.Seek(0, 0);
    header.Decrypt(88);
    header.Seek(kPasswordDigestOffset, 0);
    header.Seek(0, kPasswordDigestOffset);
    EXPECT_EQ(Hex(header.ReadFixedBytes(16)), "d9e47b2f92e206e63bd5990e4b815b61");
    header.Seek(0, kEncryptedOffset);
    EXPECT_TRUE(header.ReadBoolean());

    // Another password: 100, and the file is not written.
    f.Close();
    const auto before = ReadBytes(f.FullPath(), 0, 1'000'000);
    settings.SetEncryptionPassword("another");
    auto e = ErrorOf([&] { f.Open(); });
    EXPECT_EQ(e.ErrorCode(), 100);
    EXPECT_NE(e.ErrorMessage().find("The encryption password does not match"), std::string::npos);
    EXPECT_EQ(ReadBytes(f.FullPath(), 0, 1'000'000), before);
}

// --- validation ---------------------------------------------------------------

TEST_F(TableFile, EachValidationStepRaises100WithItsText) {
    auto& f = RowFile();
    f.OpenOrCreate();
    f.Close();
    struct Case {
        const char* text;
        std::function<void()> spoil;
        std::function<void()> undo;
    } cases[] = {
        {"The encryption status does not match the encryption status in the configuration or catalog",
         [&] { owner.encrypted = true; }, [&] { owner.encrypted = false; }},
        {"The character set does not match the character set in use by the engine",
         [&] { PatchBytes(f.FullPath(), kCharacterSetOffset, {1}); },
         [&] { PatchBytes(f.FullPath(), kCharacterSetOffset, {0}); }},
        {"The signature does not match the default or current engine signature",
         [&] { PatchBytes(f.FullPath(), kSignatureOffset, {0xEE ^ 0xFF}); },
         [&] { PatchBytes(f.FullPath(), kSignatureOffset, {0xEE}); }},
        {"The internal structure does not match the structure in the catalog", [&] { owner.checksum = 7; },
         [&] { owner.checksum = 0x5EED1234u; }},
        {"A write operation did not complete and a repair is required",
         [&] { PatchBytes(f.FullPath(), kWriteInProgressOffset, {1}); },
         [&] { PatchBytes(f.FullPath(), kWriteInProgressOffset, {0}); }},
    };
    for (const auto& c : cases) {
        c.spoil();
        auto e = ErrorOf([&] { f.Open(); });
        EXPECT_EQ(e.ErrorCode(), 100) << c.text;
        EXPECT_EQ(e.ErrorMessage(), std::string("There is an error in the metadata for the table Orders (") + c.text + ")");
        EXPECT_FALSE(f.IsOpen());
        c.undo();
        f.Open();
        f.Close();
    }
    // Structure ignored under working flag 8.
    owner.checksum = 9;
    owner.workingFlags = kWorkingIgnoreStructure;
    f.Open();
}

TEST_F(TableFile, VerifyRepairsWriteInterruptedAndACutBlock) {
    auto& f = RowFile();
    f.OpenOrCreate();
    Append(f, 3);
    f.Close();
    PatchBytes(f.FullPath(), kWriteInProgressOffset, {1});
    std::filesystem::resize_file(f.FullPath(), 16'384 + 2 * 64 + 10);
    owner.workingFlags = kWorkingVerifying;
    f.Open();
    bool changed = false;
    EXPECT_TRUE(f.Verify(true, changed));
    EXPECT_TRUE(changed);
    const std::string prefix = "1 Verification error for the Orders table file " + f.FullPath() + " (";
    ASSERT_EQ(owner.services.logged.size(), 4u);
    EXPECT_EQ(owner.services.logged[1], prefix + "Write interrupted) - Fixed");
    EXPECT_EQ(owner.services.logged[2], prefix + "Invalid row boundary detected) - Fixed");
    EXPECT_EQ(owner.services.logged[3], prefix + "Invalid total row count (3)) - Fixed");
    EXPECT_EQ(std::filesystem::file_size(f.FullPath()), 16'384u + 2 * 64);
    EXPECT_EQ(f.BlockCounter(), 3);
    EXPECT_FALSE(f.WriteInProgress());
}

TEST_F(TableFile, ANegativeBlockCounterIsCorruptExceptWhileVerifying) {
    auto& f = RowFile();
    f.OpenOrCreate();
    f.Close();
    PatchBytes(f.FullPath(), kBlockCounterOffset, {0xF0, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(ErrorOf([&] { f.Open(); }).ErrorCode(), 601);
    owner.workingFlags = kWorkingVerifying;
    f.Open();
    bool changed = false;
    f.Verify(true, changed);
    EXPECT_EQ(f.BlockCounter(), 1);
}

TEST_F(TableFile, ChangeCounterWrapsToOne) {
    auto& f = RowFile();
    f.OpenOrCreate();
    f.SetChangeCounter(2'147'483'647);
    f.SetHeaderDirty();
    f.WriteHeader(false);
    EXPECT_EQ(f.ChangeCounter(), 1);
}

TEST_F(TableFile, AFullFileRaises407AndAppendsNothing) {
    auto& f = RowFile();
    f.OpenOrCreate();
    f.BeginUpdate();
    // The counter's own limit, whatever the file manager allows.
    f.SetBlockCounter(kMaxBlockCounter);
    bool restart = false;
    auto e = ErrorOf([&] { f.GetBuffer(kMaxBlockCounter, false, restart, 0, 0); });
    EXPECT_EQ(e.ErrorCode(), 407);
    EXPECT_EQ(e.ErrorMessage(), "The table Orders is full (" + f.FullPath() + ")");
    EXPECT_EQ(f.BlockCounter(), kMaxBlockCounter);
    // The file manager's limit: data offset + block size x counter.
    f.SetBlockCounter(static_cast<std::int32_t>((files.MaxRowFileSize() - 16'384) / 64) + 1);
    EXPECT_EQ(ErrorOf([&] { f.AllocateBlock(); }).ErrorCode(), 407);
    f.CancelUpdate();
}

TEST_F(TableFile, StoredNamesThatLeaveTheFolderAreRefused) {
    for (const std::string& name : std::vector<std::string>{"", "a/b", "a\\b", "c:x", "..", std::string("a\0b", 3)}) {
        auto e = ErrorOf([&] { TestTableOwner bad(files, settings, folder.Path(), name); bad.AddFile({}); });
        EXPECT_EQ(e.ErrorCode(), 600) << name;
        EXPECT_EQ(e.ErrorMessage(), "File manager error (Access denied to the file " + name + ")");
    }
    auto& f = RowFile();
    f.OpenOrCreate();
    f.Close();
    EXPECT_EQ(ErrorOf([&] { f.RenameFile("../escape"); }).ErrorCode(), 600);
}

// --- cache ------------------------------------------------------------------

TEST_F(TableFile, BlockNumbersOutsideTheFileAreCorrupt) {
    auto& f = RowFile();
    f.OpenOrCreate();
    Append(f, 2);
    bool restart = false;
    for (std::int32_t n : {0, -1, 4}) {
        auto e = ErrorOf([&] { f.GetBuffer(n, false, restart, 0, 0); });
        EXPECT_EQ(e.ErrorCode(), 601) << n;
        EXPECT_EQ(e.ErrorMessage(),
                  "The table Orders is corrupt (Invalid row number specified for retrieval from cache)");
    }
    // A free-list link outside the file.
    f.BeginUpdate();
    {
        TORXBlockHandle b(f.GetBlock(1));
        f.FreeBlock(*b.Get());
        b->SetNextBlock(99);
    }
    EXPECT_EQ(ErrorOf([&] { f.AllocateBlock(); }).ErrorCode(), 601);
    f.CancelUpdate();
}

TEST_F(TableFile, AppendingReadsNothingAndFreedBlocksComeBack) {
    auto& f = RowFile();
    f.OpenOrCreate();
    Append(f, 3);
    EXPECT_EQ(f.Statistics().Reads, 0);
    EXPECT_EQ(f.Statistics().Hits, 3);
    f.BeginUpdate();
    {
        TORXBlockHandle b(f.GetBlock(2));
        f.FreeBlock(*b.Get());
    }
    EXPECT_EQ(f.FreeListHead(), 2);
    {
        TORXBlockHandle a(f.AllocateBlock());
        EXPECT_EQ(a->BlockNumber(), 2);
        TORXBlockHandle c(f.AllocateBlock());
        EXPECT_EQ(c->BlockNumber(), 4);
    }
    f.EndUpdate(false, false);
    EXPECT_EQ(f.FreeListHead(), 0);
}

TEST_F(TableFile, DirtyRunsAreCoalescedAndCut) {
    auto& f = RowFile(64);
    f.OpenOrCreate();
    Append(f, 10);
    struct Case {
        std::vector<int> dirty;
        std::int64_t writes;
    } cases[] = {{{5, 6, 7, 9}, 2}, {{1}, 1}, {{1, 3, 5}, 3}, {{2, 3, 4, 5, 6, 7, 8, 9, 10}, 1}};
    for (const auto& c : cases) {
        f.BeginUpdate();
        for (int n : c.dirty) {
            TORXBlockHandle b(f.GetBlock(n));
            FillBlock(*b.Get(), 0xAB);
        }
        f.ResetCacheStatistics();
        f.EndUpdate(false, false);
        EXPECT_EQ(f.Statistics().Writes, c.writes);
        EXPECT_EQ(f.Statistics().BytesWritten, static_cast<std::int64_t>(c.dirty.size()) * 64);
    }
}

TEST_F(TableFile, ARunStopsAfterOneMegabytePlusOneBlock) {
    auto& f = owner.AddFile({tfkBlob, 64, 4096, 16, false});
    f.OpenOrCreate();
    f.BeginUpdate();
    for (int i = 0; i < 300; ++i) TORXBlockHandle(f.AllocateBlock());
    f.ResetCacheStatistics();
    f.EndUpdate(false, false);
    // 300 blocks of 4 KB: 257 (1 MB + one block), then 43.
    EXPECT_EQ(f.Statistics().Writes, 2);
    EXPECT_EQ(f.Statistics().BytesWritten, 300 * 4096);
}

TEST_F(TableFile, AMissAfterAForeignChangeRestartsWithAnEmptyCache) {
    auto& f = RowFile();
    f.OpenOrCreate();
    Append(f, 4);
    f.Close();
    f.Open();
    TORXBlockHandle(f.GetBlock(1));
    // Another process writes the table.
    TORXOSFileManager otherFiles(nullptr);
    TestTableOwner other(otherFiles, settings, folder.Path());
    auto& g = other.AddFile({tfkRows, RowHeaderSize(2), 64, 16, false});
    g.Open();
    g.BeginUpdate();
    {
        TORXBlockHandle b(g.GetBlock(3));
        FillBlock(*b.Get(), 0x33);
    }
    g.EndUpdate(false, false);
    bool restart = false;
    EXPECT_EQ(f.GetBuffer(3, false, restart, 0, 0), nullptr);
    EXPECT_TRUE(restart);
    EXPECT_EQ(f.BufferCount(), 0);
    TORXBlockHandle b(f.GetBlock(3));
    EXPECT_EQ(b->Bytes().Memory()[4], 0x33);
}

// A check reads the header each time; it parses it only when its bytes
// differ from those last read, and reports a change only when the change
// counter moved.
TEST_F(TableFile, AChangeCheckParsesOnlyAHeaderWhoseBytesDifferAndDropsOnlyOnANewCounter) {
    auto& f = RowFile();
    f.OpenOrCreate();
    Append(f, 4);
    f.Close();
    f.Open();
    const std::string path = f.FullPath();
    auto int32Bytes = [](std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                                         static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
    };
    struct Case {
        const char* What;
        std::int32_t Offset;  // -1: the header is left as it is
        std::int32_t Value;
        bool Changed;
        bool Parsed;
    };
    const std::int32_t counter = f.ChangeCounter();
    const Case cases[] = {
        {"nothing written", -1, 0, false, false},
        {"another generation, the same counter", kCommonHeaderSize, 77, false, true},
        {"the same bytes again", -1, 0, false, false},
        {"only the counter", kChangeCounterOffset, counter + 1, true, true},
        {"the counter as it now stands", -1, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TORXBlockHandle(f.GetBlock(1));
        ASSERT_GT(f.BufferCount(), 0);
        if (c.Offset >= 0) PatchBytes(path, c.Offset, int32Bytes(c.Value));
        const std::int32_t parses = f.parses;
        const std::int32_t buffers = f.BufferCount();
        EXPECT_EQ(f.CheckHeaderChanged(), c.Changed);
        EXPECT_EQ(f.parses, parses + (c.Parsed ? 1 : 0));
        EXPECT_EQ(f.BufferCount(), c.Changed ? 0 : buffers);
    }
    EXPECT_EQ(f.generation, 77);
    EXPECT_EQ(f.ChangeCounter(), counter + 1);
    // After this session's own write the disk holds other bytes: the next
    // check parses them once, and finds the counter it wrote.
    Append(f, 1);
    const std::int32_t parses = f.parses;
    EXPECT_FALSE(f.CheckHeaderChanged());
    EXPECT_EQ(f.parses, parses + 1);
    EXPECT_FALSE(f.CheckHeaderChanged());
    EXPECT_EQ(f.parses, parses + 1);
}

// A forward scan of a file several times the cache checks the headers at
// every run it reads; another process's commit in the middle of it is seen
// at the next run (restart, empty cache), and the scan begun again reads
// the committed bytes.
TEST_F(TableFile, AScanLargerThanTheCacheSeesAnotherProcessCommitAtItsNextRun) {
    auto& f = RowFile(8);
    f.OpenOrCreate();
    Append(f, 40);
    f.Close();
    f.Open();
    TORXOSFileManager otherFiles(nullptr);
    TestTableOwner other(otherFiles, settings, folder.Path());
    auto& g = other.AddFile({tfkRows, RowHeaderSize(2), 64, 8, false});
    g.Open();
    auto scan = [&f](std::int32_t from, std::int32_t to, std::vector<std::uint8_t>& seen) {
        for (std::int32_t n = from; n <= to; ++n) {
            bool restart = false;
            TORXBlockHandle b(f.GetBuffer(n, true, restart, f.GetReadAheadCount(), kReadForward));
            if (restart) return n;
            seen.push_back(b->Bytes().Memory()[kBlockHeaderSize]);
        }
        return 0;
    };
    std::vector<std::uint8_t> seen;
    const std::int64_t checks = owner.filesChangedChecks;
    EXPECT_EQ(scan(1, 20, seen), 0);
    EXPECT_GT(owner.filesChangedChecks, checks + 1);
    g.BeginUpdate();
    for (std::int32_t n : {5, 30}) {
        TORXBlockHandle b(g.GetBlock(n));
        FillBlock(*b.Get(), 0xEE);
    }
    g.EndUpdate(false, false);
    // The rest of the current run is cached; the first block past it misses
    // and restarts.
    const std::int32_t restartedAt = scan(21, 40, seen);
    EXPECT_GT(restartedAt, 20);
    EXPECT_LE(restartedAt, 20 + f.GetReadAheadCount());
    EXPECT_EQ(f.BufferCount(), 0);
    seen.clear();
    EXPECT_EQ(scan(1, 40, seen), 0);
    ASSERT_EQ(seen.size(), 40u);
    for (std::int32_t n = 1; n <= 40; ++n)
        EXPECT_EQ(seen[static_cast<size_t>(n - 1)], n == 5 || n == 30 ? 0xEE : n) << "block " << n;
}

TEST_F(TableFile, ReadAheadFillsNeighboursAndKeepsDirtyOnes) {
    auto& f = RowFile(64);
    f.OpenOrCreate();
    Append(f, 20);
    f.Close();
    f.Open();
    f.BeginUpdate();
    {
        TORXBlockHandle b(f.GetBlock(5));
        FillBlock(*b.Get(), 0xEE);
    }
    f.ResetCacheStatistics();
    bool restart = false;
    TORXBlockHandle first(f.GetBuffer(1, true, restart, f.GetReadAheadCount(), kReadForward));
    EXPECT_EQ(f.Statistics().Reads, 1);
    EXPECT_EQ(f.Statistics().BytesRead, 16 * 64);
    TORXBlockHandle fifth(f.GetBlock(5));
    EXPECT_EQ(fifth->Bytes().Memory()[4], 0xEE);  // the dirty bytes, not the read-ahead's
    TORXBlockHandle tenth(f.GetBlock(10));
    EXPECT_EQ(tenth->Bytes().Memory()[4], 10);
    EXPECT_EQ(f.Statistics().Reads, 1);
    first.Release();
    fifth.Release();
    tenth.Release();
    f.CancelUpdate();
}

TEST_F(TableFile, ABlockFlushedDuringAReadAheadKeepsItsBytes) {
    owner.openMode = kOpenExclusive;
    auto& f = RowFile(4);
    f.OpenOrCreate();
    Append(f, 8);
    f.Close();
    f.Open();
    // The cache holds four dirty blocks, block 6 among them.
    for (int n : {1, 2, 3, 6}) {
        TORXBlockHandle b(f.GetBlock(n));
        FillBlock(*b.Get(), 0xE0 + n);
    }
    // Reading 5 to 8 ahead needs buffers: the eviction writes block 6 while
    // the read-ahead holds its old bytes.
    bool restart = false;
    TORXBlockHandle five(f.GetBuffer(5, true, restart, 4, kReadForward));
    TORXBlockHandle six(f.GetBlock(6));
    EXPECT_EQ(six->Bytes().Memory()[4], 0xE6);
    EXPECT_FALSE(six->Stale());
    EXPECT_EQ(ReadBytes(f.FullPath(), BlockOffset(16'384, 64, 6) + 4, 1)[0], 0xE6);
    five.Release();
    six.Release();
    f.Close();
}

TEST_F(TableFile, SharedModeKeepsDirtyBlocksPastTheCapacity) {
    auto& f = RowFile(4);
    f.OpenOrCreate();
    f.BeginUpdate();
    for (int i = 0; i < 12; ++i) TORXBlockHandle(f.AllocateBlock());
    EXPECT_EQ(f.BufferCount(), 12);
    EXPECT_EQ(f.DirtyCount(), 12);
    f.EndUpdate(false, true);
    EXPECT_EQ(f.BufferCount(), 4);
    EXPECT_EQ(f.DirtyHighWaterMark(), 12);
}

TEST_F(TableFile, ABracketFarPastTheCapacityFindsEveryDirtyBlockInTheCache) {
    auto& f = RowFile(4);
    f.OpenOrCreate();
    f.BeginUpdate();
    for (int n = 1; n <= 200; ++n) {
        TORXBlockHandle b(f.AllocateBlock());
        FillBlock(*b.Get(), static_cast<std::uint8_t>(n));
    }
    const auto reads = f.Statistics().Reads;
    for (int n = 200; n >= 1; --n) {
        TORXBlockHandle b(f.GetBlock(n));
        ASSERT_EQ(b->Bytes().Memory()[4], static_cast<std::uint8_t>(n)) << n;
    }
    EXPECT_EQ(f.Statistics().Reads, reads) << "every block came from the cache";
    EXPECT_EQ(f.BufferCount(), 200);
    f.EndUpdate(false, true);
    EXPECT_EQ(f.BufferCount(), 4);
    for (int n = 1; n <= 200; n += 13) {
        TORXBlockHandle b(f.GetBlock(n));
        EXPECT_EQ(b->Bytes().Memory()[4], static_cast<std::uint8_t>(n)) << "read back after the trim";
    }
    for (int n = 1; n <= 200; n += 13)
        EXPECT_EQ(ReadBytes(f.FullPath(), BlockOffset(16'384, 64, n) + 4, 1)[0], static_cast<std::uint8_t>(n));
    f.Close();
}

TEST_F(TableFile, DroppingAFullOrANearlyEmptyCacheForgetsEveryBlockItHeld) {
    auto& f = RowFile(16);
    f.OpenOrCreate();
    f.BeginUpdate();
    for (int n = 1; n <= 200; ++n) {
        TORXBlockHandle b(f.AllocateBlock());
        FillBlock(*b.Get(), static_cast<std::uint8_t>(n));
    }
    f.EndUpdate(false, false);
    // A cache grown by a bracket (its buckets emptied at once when all its
    // blocks go), then one of a few blocks among as many buckets (searched
    // block by block).
    for (const int cached : {200, 3}) {
        SCOPED_TRACE(cached);
        for (int n = 1; n <= cached; ++n) TORXBlockHandle(f.GetBlock(n));
        EXPECT_EQ(f.BufferCount(), cached);
        f.DropBuffers(false);
        EXPECT_EQ(f.BufferCount(), 0);
        for (int n = 1; n <= 200; n += 7) EXPECT_FALSE(f.Cached(n)) << n;
        // The same blocks come back from the file, into new buffers that
        // the buckets find.
        const auto reads = f.Statistics().Reads;
        for (int n = 200; n >= 1; n -= 3) {
            TORXBlockHandle b(f.GetBlock(n));
            ASSERT_EQ(b->Bytes().Memory()[4], static_cast<std::uint8_t>(n)) << n;
        }
        EXPECT_GT(f.Statistics().Reads, reads);
        f.DropBuffers(false);
    }
    f.Close();
}

// Appends blocks 1 to count in one bracket, each holding its number at byte 8.
void AppendNumberedBlocks(auto& f, int count) {
    f.BeginUpdate();
    for (int n = 1; n <= count; ++n) {
        TORXBlockHandle b(f.AllocateBlock());
        std::memcpy(b->Bytes().Memory() + 8, &n, sizeof n);
        b->MarkDirty();
    }
    f.EndUpdate(false, true);
}

// Blocks whose numbers share home slots of the block table (numbers a
// multiple of the table's size apart, and runs of neighbours), cached,
// evicted from the middle of their runs, grown past the capacity by a
// bracket and trimmed: each lookup finds its own block or reads it, never a
// neighbour's or a lost one's.
TEST_F(TableFile, BlocksThatShareSlotsAreFoundThroughEvictionsGrowthAndTrims) {
    auto& f = RowFile(4);
    f.OpenOrCreate();
    constexpr int kBlocks = 700;
    AppendNumberedBlocks(f, kBlocks);
    // Blocks the bracket below rewrote hold their number plus kBlocks.
    std::vector<bool> rewritten(kBlocks + 1, false);
    auto check = [&](int n) {
        const auto reads = f.Statistics().Reads;
        const bool cached = f.Cached(n);
        TORXBlockHandle b(f.GetBlock(n));
        int stored = 0;
        std::memcpy(&stored, b->Bytes().Memory() + 8, sizeof stored);
        EXPECT_EQ(stored, rewritten[static_cast<size_t>(n)] ? n + kBlocks : n);
        if (cached) {
            EXPECT_EQ(f.Statistics().Reads, reads) << n << " was cached but read again";
        }
    };
    std::vector<int> order;
    for (int stride : {16, 32, 64, 128, 256}) {
        for (int start = 1; start <= 8; ++start)
            for (int n = start; n <= kBlocks; n += stride) order.push_back(n);
    }
    for (int n : order) check(n);
    for (std::size_t i = 0; i < order.size(); i += 3) check(order[order.size() - 1 - i]);
    // A bracket keeps every block it dirties: the table grows past the
    // capacity, then the trim takes it back.
    f.BeginUpdate();
    for (int n : order) {
        TORXBlockHandle b(f.GetBlock(n));
        const int value = n + kBlocks;
        std::memcpy(b->Bytes().Memory() + 8, &value, sizeof value);
        b->MarkDirty();
        rewritten[static_cast<size_t>(n)] = true;
    }
    for (int n = kBlocks; n >= 1; --n) {
        if (rewritten[static_cast<size_t>(n)]) {
            EXPECT_TRUE(f.Cached(n)) << n;
        }
    }
    for (int n = 1; n <= kBlocks; n += 5) check(n);
    f.EndUpdate(false, true);
    EXPECT_EQ(f.BufferCount(), 4);
    for (int n = kBlocks; n >= 1; n -= 7) check(n);
    f.Close();
}

// Buffers recycled block after block leave removed entries in the block
// table (or close it up): through scans forward (read ahead) and backward,
// strides and returns, every block is found while cached (no read, a hit)
// and read once when not (a miss), with its own bytes.
TEST_F(TableFile, RecycledBuffersNeverHideOrDuplicateABlock) {
    auto& f = RowFile(8);
    f.OpenOrCreate();
    constexpr int kBlocks = 3000;
    AppendNumberedBlocks(f, kBlocks);
    auto read = [&](int n, bool ahead) {
        const bool cached = f.Cached(n);
        const auto before = f.Statistics();
        TORXBlockHandle b(f.GetBlock(n, ahead));
        int stored = 0;
        std::memcpy(&stored, b->Bytes().Memory() + 8, sizeof stored);
        ASSERT_EQ(stored, n);
        const auto& after = f.Statistics();
        ASSERT_EQ(after.Hits - before.Hits, cached ? 1 : 0) << n;
        ASSERT_EQ(after.Misses - before.Misses, cached ? 0 : 1) << n;
        if (cached) {
            ASSERT_EQ(after.Reads, before.Reads) << n;
        }
        ASSERT_TRUE(f.Cached(n));
    };
    for (int round = 0; round < 2; ++round) {
        for (int n = 1; n <= kBlocks; ++n) read(n, true);
        for (int n = kBlocks; n >= 1; n -= 3) read(n, false);
        for (int stride : {7, 64, 513})
            for (int n = 1; n <= kBlocks; n += stride) read(n, stride == 7);
        for (int n = 1; n <= kBlocks; ++n) read((n * 977) % kBlocks + 1, false);
    }
    EXPECT_EQ(f.BufferCount(), 8);
    f.Close();
}

// Which buffer holds which block, as the cache's answers show it: a
// buffer returned for one block no longer holds the block it held before
// (it was recycled); a trim frees the least recently used first.
class TBlockModel {
public:
    void Use(int block, const TORXTableFileBuffer* buffer) {
        for (auto it = held_.begin(); it != held_.end();)
            it = it->second == buffer && it->first != block ? held_.erase(it) : std::next(it);
        held_[block] = buffer;
        Touch(block);
    }
    const TORXTableFileBuffer* Held(int block) const {
        auto it = held_.find(block);
        return it == held_.end() ? nullptr : it->second;
    }
    void TrimTo(int limit) {
        Touch(0);
        while (static_cast<int>(held_.size()) > limit) {
            held_.erase(order_.front());
            order_.erase(order_.begin());
        }
    }
    void Clear() {
        held_.clear();
        order_.clear();
    }
    int Size() const { return static_cast<int>(held_.size()); }

private:
    // Moves the block to the most recent end; drops blocks no longer held.
    void Touch(int block) {
        std::erase_if(order_, [&](int n) { return n == block || !held_.contains(n); });
        if (block != 0) order_.push_back(block);
    }
    std::map<int, const TORXTableFileBuffer*> held_;
    std::vector<int> order_;  // least recently used first
};

std::vector<int> Blocks(int first, int last, int step = 1) {
    std::vector<int> blocks;
    for (int n = first; step > 0 ? n <= last : n >= last; n += step) blocks.push_back(n);
    return blocks;
}

std::vector<int> Joined(std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One step of a cache driven against the model: 'r' reads the blocks, 'w'
// rewrites them inside a bracket (begun when none is), 'e' ends the bracket
// and trims, 'i' drops every buffer and resets the cache as a re-initialised
// file does.
struct TCacheStep {
    char Op;
    std::vector<int> Blocks;
};

struct TBlockTableCase {
    const char* Name;
    std::int32_t Capacity;
    std::vector<TCacheStep> Steps;
};

// A small cache has few slots (a cache of 4 buffers has 16, two home
// groups), so that runs of occupied slots meet, wrap around the table's end
// and lose entries in their middle and at their ends; brackets grow the
// table far past that and trims and re-initialisations take it back. After
// every step each block is cached exactly when the model holds it, a hit
// returns the model's buffer, a miss reads the block, and every block holds
// its own bytes.
TEST_F(TableFile, TheBlockTableAnswersAsAMapOfBlocksToBuffers) {
    constexpr int kBlocks = 400;
    const std::vector<TBlockTableCase> cases = {
        {"runs of consecutive blocks", 4,
         {{'r', Blocks(1, 40)}, {'r', Blocks(40, 1, -1)}, {'r', Blocks(1, 40, 2)}, {'r', Blocks(17, 24)}}},
        {"scattered blocks", 8,
         {{'r', Joined({Blocks(1, 400, 37), Blocks(399, 1, -53), Blocks(5, 400, 97)})},
          {'r', Joined({Blocks(2, 400, 41), Blocks(1, 400, 37)})}}},
        // Blocks with the same place in their group share a home slot when
        // their groups do: with two home groups they pile up at the last
        // slots and wrap around to the first.
        {"blocks of one place in many groups", 4,
         {{'r', Blocks(8, 400, 8)}, {'r', Blocks(7, 400, 8)}, {'r', Blocks(400, 1, -8)}, {'r', Blocks(1, 400, 16)}}},
        // 1 to 4 fill neighbouring slots; the least recently used is then
        // the middle one, the first and the last of that run in turn.
        {"removals in the middle and at the ends of a run", 4,
         {{'r', {1, 2, 3, 4}}, {'r', {1, 2, 4, 200}}, {'r', {1, 3, 4, 201}}, {'r', {3, 4, 201, 202}},
          {'r', {9, 10, 11, 12, 13, 14, 15, 16}}, {'r', {16, 9, 15, 10, 14, 11, 300, 301, 302}}}},
        {"a bracket grows the table, its end trims it and recycling follows", 4,
         {{'w', Blocks(1, 300)},
          {'r', Blocks(300, 1, -7)},
          {'w', Blocks(350, 400)},
          {'e', {}},
          {'r', Blocks(1, 400, 3)},
          {'w', Blocks(100, 140)},
          {'r', Blocks(1, 100)},
          {'e', {}},
          {'r', Blocks(400, 1, -5)}}},
        {"a table grown and taken back across re-initialisations", 8,
         {{'w', Blocks(1, 200)},
          {'e', {}},
          {'i', {}},
          {'r', Blocks(1, 64)},
          {'w', Blocks(201, 400)},
          {'r', Blocks(1, 400, 9)},
          {'e', {}},
          {'i', {}},
          {'w', Blocks(400, 1, -2)},
          {'e', {}},
          {'r', Blocks(1, 400, 11)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFolder caseFolder;
        TestTableOwner o{files, settings, caseFolder.Path()};
        auto& f = Make(o, {tfkRows, RowHeaderSize(2), 64, c.Capacity, false});
        f.OpenOrCreate();
        AppendNumberedBlocks(f, kBlocks);
        f.DropBuffers(false);
        std::vector<int> value(kBlocks + 1);
        for (int n = 1; n <= kBlocks; ++n) value[static_cast<size_t>(n)] = n;
        TBlockModel model;
        bool inBracket = false;
        for (size_t step = 0; step < c.Steps.size(); ++step) {
            SCOPED_TRACE(step);
            const TCacheStep& s = c.Steps[step];
            if (s.Op == 'w' && !inBracket) {
                f.BeginUpdate();
                inBracket = true;
            }
            for (int n : s.Blocks) {
                const TORXTableFileBuffer* held = model.Held(n);
                const auto before = f.Statistics();
                TORXBlockHandle b(f.GetBlock(n));
                ASSERT_EQ(b->BlockNumber(), n);
                if (held != nullptr) {
                    ASSERT_EQ(b.Get(), held) << n;
                    ASSERT_EQ(f.Statistics().Reads, before.Reads) << n;
                } else {
                    ASSERT_EQ(f.Statistics().Misses, before.Misses + 1) << n;
                }
                int stored = 0;
                std::memcpy(&stored, b->Bytes().Memory() + 8, sizeof stored);
                ASSERT_EQ(stored, value[static_cast<size_t>(n)]) << n;
                model.Use(n, b.Get());
                if (s.Op == 'w') {
                    value[static_cast<size_t>(n)] += kBlocks;
                    std::memcpy(b->Bytes().Memory() + 8, &value[static_cast<size_t>(n)], sizeof(int));
                    b->MarkDirty();
                }
            }
            if (s.Op == 'e') {
                f.EndUpdate(false, true);
                inBracket = false;
                model.TrimTo(c.Capacity);
            } else if (s.Op == 'i') {
                f.DropBuffers(false);
                f.ResetCache();
                model.Clear();
            }
            ASSERT_EQ(f.BufferCount(), model.Size());
            for (int n = 1; n <= kBlocks; ++n) ASSERT_EQ(f.Cached(n), model.Held(n) != nullptr) << n;
        }
        if (inBracket) f.EndUpdate(false, true);
        f.Close();
    }
}

// The result table's pattern: in each run one bracket appends past the
// capacity, a flush at an interval lets the blocks after it recycle the
// written buffers, the end trims, and the next run empties the file and
// starts again. Every block is found once with its bytes, and the counters
// count each run alone: a hit per appended block, nothing read, one write
// per run of consecutive blocks.
TEST_F(TableFile, ACacheReinitialisedForEachRunFindsEveryBlockOnceWithItsCounters) {
    auto& f = RowFile(8);
    f.OpenOrCreate();
    constexpr int kBlocks = 700;
    constexpr int kFlushEvery = 256;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        f.BeginUpdate();
        if (run > 0) f.Reset();
        for (int n = 1; n <= kBlocks; ++n) {
            TORXBlockHandle b(f.AllocateBlock());
            ASSERT_EQ(b->BlockNumber(), n);
            const int value = n + run * kBlocks;
            std::memcpy(b->Bytes().Memory() + 8, &value, sizeof value);
            b->MarkDirty();
            if (n % kFlushEvery == 0) {
                b.Release();
                f.WriteHeader(false);
                f.TrimCache(true, true);
            }
        }
        EXPECT_EQ(f.Statistics().Hits, kBlocks);
        EXPECT_EQ(f.Statistics().Misses, 0);
        EXPECT_EQ(f.Statistics().Reads, 0);
        // Before and after the end's trim, the blocks found are as many as
        // the buffers: none lost, none twice.
        auto expectEachBufferFoundOnce = [&] {
            int cached = 0;
            for (int n = 1; n <= kBlocks; ++n) cached += f.Cached(n) ? 1 : 0;
            EXPECT_EQ(cached, f.BufferCount());
        };
        EXPECT_EQ(f.BufferCount(), kFlushEvery);
        expectEachBufferFoundOnce();
        f.EndUpdate(false, true);
        EXPECT_EQ(f.Statistics().Writes, (kBlocks + kFlushEvery - 1) / kFlushEvery);
        EXPECT_EQ(f.BufferCount(), 8);
        expectEachBufferFoundOnce();
        for (int n = kBlocks; n >= 1; n -= 3) {
            const bool wasCached = f.Cached(n);
            const auto before = f.Statistics();
            TORXBlockHandle b(f.GetBlock(n));
            int stored = 0;
            std::memcpy(&stored, b->Bytes().Memory() + 8, sizeof stored);
            ASSERT_EQ(stored, n + run * kBlocks) << n;
            ASSERT_EQ(f.Statistics().Hits - before.Hits, wasCached ? 1 : 0) << n;
            ASSERT_EQ(f.Statistics().Misses - before.Misses, wasCached ? 0 : 1) << n;
        }
    }
    f.Close();
}

// Buffers leave and come back through trims, a flush's spares, dropped
// caches and reinitialised files: a buffer that served another block serves
// the next one with zeroed bytes and never two blocks at once, and the
// counters are those of a cache of new buffers. A file destroyed holding a
// pinned block gives its memory back (the sanitizers tell).
TEST_F(TableFile, RecycledBuffersServeOneBlockAtATimeZeroedThroughTrimsSparesAndDrops) {
    auto& f = RowFile(8);
    f.OpenOrCreate();
    constexpr int kBlocks = 1500;
    constexpr int kFlushEvery = 400;
    auto payloadIsZero = [](TORXTableFileBuffer& b) {
        const std::uint8_t* bytes = b.Bytes().Memory();
        return std::all_of(bytes + kBlockHeaderSize, bytes + b.Bytes().Size(), [](std::uint8_t c) { return c == 0; });
    };
    auto fill = [](int run) { return static_cast<std::uint8_t>(0xA0 + run); };
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        f.BeginUpdate();
        // Runs 2 and 3 start over in a reinitialised file (its cache
        // dropped); run 1 appends to run 0's blocks.
        if (run >= 2) f.Reset();
        const int first = run == 1 ? kBlocks + 1 : 1;
        const TORXCacheStatistics before = f.Statistics();
        for (int n = first; n < first + kBlocks; ++n) {
            TORXBlockHandle b(f.AllocateBlock());
            ASSERT_EQ(b->BlockNumber(), n);
            ASSERT_TRUE(payloadIsZero(*b.Get())) << n;
            FillBlock(*b.Get(), fill(run));
            std::memcpy(b->Bytes().Memory() + 8, &n, sizeof n);
            if (n % kFlushEvery == 0) {
                b.Release();
                f.WriteHeader(false);
                // Trimmed to the capacity with the buffers kept aside, as a
                // statement's flush that outgrew its last one does.
                f.TrimCache(false, true);
            }
        }
        EXPECT_EQ(f.Statistics().Hits - before.Hits, kBlocks);
        EXPECT_EQ(f.Statistics().Misses - before.Misses, 0);
        f.EndUpdate(false, true);
        EXPECT_EQ(f.BufferCount(), 8);
        // Every block read back (most from the file, into recycled
        // buffers) holds its own number and its run's bytes.
        const int last = run == 1 ? 2 * kBlocks : kBlocks;
        for (int n = last; n >= 1; n -= 7) {
            const bool wasCached = f.Cached(n);
            const TORXCacheStatistics read = f.Statistics();
            TORXBlockHandle b(f.GetBlock(n));
            ASSERT_EQ(f.Statistics().Hits - read.Hits, wasCached ? 1 : 0) << n;
            ASSERT_EQ(f.Statistics().Misses - read.Misses, wasCached ? 0 : 1) << n;
            int stored = 0;
            std::memcpy(&stored, b->Bytes().Memory() + 8, sizeof stored);
            ASSERT_EQ(stored, n);
            ASSERT_EQ(b->Bytes().Memory()[kBlockHeaderSize], fill(run == 1 && n <= kBlocks ? 0 : run)) << n;
            ASSERT_EQ(b->Bytes().Memory()[b->Bytes().Size() - 1], fill(run == 1 && n <= kBlocks ? 0 : run)) << n;
        }
        f.DropBuffers(false);
        EXPECT_EQ(f.BufferCount(), 0);
        for (int n = 1; n <= last; n += 97) EXPECT_FALSE(f.Cached(n)) << n;
    }
    // Spares made, given back at the end of the update; the file is
    // destroyed (with the fixture) holding a pinned block.
    f.BeginUpdate();
    for (int n = 0; n < 3 * 8; ++n) TORXBlockHandle(f.AllocateBlock());
    f.WriteHeader(false);
    f.TrimCache(false, true);
    TORXTableFileBuffer* pinned = f.GetBlock(3);
    EXPECT_TRUE(pinned->Pinned());
    f.EndUpdate(false, false);
}

// A buffer that served another block (an evicted one, or one a statement's
// flush kept aside) comes back for an appended block with zeroed bytes.
TEST_F(TableFile, AppendedBlocksInReusedBuffersStartZeroed) {
    auto& f = RowFile(4);
    f.OpenOrCreate();
    Append(f, 40);
    f.BeginUpdate();
    for (int n = 1; n <= 40; ++n) TORXBlockHandle(f.GetBlock(n));
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i) {
            TORXBlockHandle b(f.AllocateBlock());
            const std::uint8_t* bytes = b->Bytes().Memory();
            EXPECT_TRUE(std::all_of(bytes + kBlockHeaderSize, bytes + b->Bytes().Size(), [](std::uint8_t c) { return c == 0; }))
                << b->BlockNumber();
            FillBlock(*b.Get(), 0xAB);
        }
        // As between the flushes of one statement: the buffers trimmed are
        // kept aside for the next blocks.
        f.WriteHeader(false);
        f.TrimCache(true, true);
    }
    f.EndUpdate(false, true);
    TORXBlockHandle last(f.GetBlock(70));
    EXPECT_EQ(last->Bytes().Memory()[kBlockHeaderSize], 0xAB);
    last.Release();
    f.Close();
}

// A trim frees the clean, unpinned, unqueued buffers that were handed out
// longest ago, as many as the cache holds beyond its limit. Recency is that
// of the requests: of two blocks held at once and released in the other
// order the one asked for first is the older, and blocks written by a flush
// keep the place of their last request, not that of the write.
TEST_F(TableFile, ATrimFreesTheLeastRecentlyRequestedFreeableBuffers) {
    struct TCase {
        const char* Name;
        // Requests before the flush (after blocks 1 to 6 are appended) and
        // after it.
        std::function<void(TestTableFile&)> BeforeFlush, AfterFlush;
        bool ToHighWaterMark;
        std::vector<int> Kept;
    };
    const auto none = [](TestTableFile&) {};
    // Every case then pins 3 and changes 4: a trim to the capacity (4)
    // keeps them and the two most recently requested of the others.
    const std::vector<TCase> cases = {
        {"5 asked for before 2, released after it; then 1", none,
         [](TestTableFile& f) {
             TORXBlockHandle five(f.GetBlock(5));
             TORXBlockHandle two(f.GetBlock(2));
             two.Release();
             five.Release();
             TORXBlockHandle(f.GetBlock(1));
         },
         false, {1, 2, 3, 4}},
        {"2 asked for again before the flush that writes 1 to 6",
         [](TestTableFile& f) { TORXBlockHandle(f.GetBlock(2)); }, none, false, {2, 3, 4, 6}},
        {"to the dirty high-water mark (6): nothing goes", none, none, true, {1, 2, 3, 4, 5, 6}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TestTableOwner o{files, settings, folder.Path(), std::string("Trim") + std::to_string(&c - cases.data())};
        auto& f = o.AddFile({tfkRows, RowHeaderSize(2), 64, 4, false});
        f.OpenOrCreate();
        f.BeginUpdate();
        for (int n = 1; n <= 6; ++n) FillBlock(*TORXBlockHandle(f.AllocateBlock()).Get(), static_cast<std::uint8_t>(n));
        c.BeforeFlush(f);
        f.WriteHeader(false);
        ASSERT_EQ(f.BufferCount(), 6);
        ASSERT_EQ(f.DirtyCount(), 0);
        c.AfterFlush(f);
        TORXBlockHandle three(f.GetBlock(3));
        FillBlock(*TORXBlockHandle(f.GetBlock(4)).Get(), 0x44);
        f.TrimCache(c.ToHighWaterMark, true);
        std::vector<int> kept;
        for (int n = 1; n <= 6; ++n)
            if (f.Cached(n)) kept.push_back(n);
        EXPECT_EQ(kept, c.Kept);
        EXPECT_EQ(f.BufferCount(), static_cast<std::int32_t>(c.Kept.size()));
        // A hit for each block kept and a miss with one read of the block's
        // bytes for each block freed (read after the kept ones, which their
        // misses may evict).
        const TORXCacheStatistics before = f.Statistics();
        EXPECT_EQ(before.Misses, 0);
        std::vector<int> order = kept;
        for (int n = 1; n <= 6; ++n)
            if (!f.Cached(n)) order.push_back(n);
        for (int n : order) {
            TORXBlockHandle b(f.GetBlock(n));
            EXPECT_EQ(b->Bytes().Memory()[kBlockHeaderSize], n == 4 ? 0x44 : n) << n;
        }
        const auto freed = static_cast<std::int64_t>(6 - c.Kept.size());
        EXPECT_EQ(f.Statistics().Hits - before.Hits, 6 - freed);
        EXPECT_EQ(f.Statistics().Misses - before.Misses, freed);
        EXPECT_EQ(f.Statistics().Reads - before.Reads, freed);
        EXPECT_EQ(f.Statistics().BytesRead - before.BytesRead, 64 * freed);
        three.Release();
        f.EndUpdate(false, true);
        f.Close();
    }
}

TEST_F(TableFile, ExclusiveModeEvictsByWritingAndAPinnedBlockReachesDiskLater) {
    owner.openMode = kOpenExclusive;
    auto& f = RowFile(4);
    f.OpenOrCreate();
    Append(f, 4);
    ASSERT_EQ(f.UpdateMode(), kModeExclusive);
    TORXBlockHandle pinned(f.GetBlock(1));
    FillBlock(*pinned.Get(), 0x99);
    // Queue the pinned block's dirt (a second pin released queues it as any
    // release of a dirty block does; the block stays pinned), then fill the
    // cache with dirty blocks.
    pinned->Pin();
    f.ReleaseBuffer(nullptr);
    f.ReleaseBuffer(pinned.Get());
    for (int n = 2; n <= 4; ++n) {
        TORXBlockHandle b(f.GetBlock(n));
        FillBlock(*b.Get(), static_cast<std::uint8_t>(0x90 + n));
    }
    // Appending needs a buffer: every one is dirty or pinned, so the cache
    // writes the unpinned ones (an eviction) and skips block 1.
    { TORXBlockHandle(f.AllocateBlock()); }
    EXPECT_EQ(ReadBytes(f.FullPath(), BlockOffset(16'384, 64, 2) + 4, 1)[0], 0x92);
    EXPECT_EQ(ReadBytes(f.FullPath(), BlockOffset(16'384, 64, 1) + 4, 1)[0], 1);
    pinned.Release();
    f.WriteHeader(false);
    EXPECT_EQ(ReadBytes(f.FullPath(), BlockOffset(16'384, 64, 1) + 4, 1)[0], 0x99);
    f.Close();
}

TEST_F(TableFile, DestroyingAnExclusiveTableWritesItsFilesThroughTheJournal) {
    {
        TestTableOwner exclusive(files, settings, folder.Path(), "Lines");
        exclusive.openMode = kOpenExclusive;
        for (const auto& shape : FourShapes()) exclusive.AddFile(shape).OpenOrCreate();
        for (int k = 0; k < 4; ++k) {
            TORXBlockHandle b(exclusive.File(k).AllocateBlock());
            FillBlock(*b.Get(), 0x42);
        }
    }
    TestTableOwner again(files, settings, folder.Path(), "Lines");
    for (const auto& shape : FourShapes()) again.AddFile(shape).Open();
    for (int k = 0; k < 4; ++k) {
        TORXBlockHandle b(again.File(k).GetBlock(1));
        EXPECT_EQ(b->Bytes().Memory()[5], 0x42) << k;
    }
}

TEST_F(TableFile, StatisticsCountHitsMissesReadsAndWrites) {
    auto& f = RowFile();
    f.OpenOrCreate();
    Append(f, 2);
    f.Close();
    f.Open();
    TORXBlockHandle(f.GetBlock(1));
    TORXBlockHandle(f.GetBlock(1));
    const auto& s = f.Statistics();
    EXPECT_EQ(s.Hits, 1);
    EXPECT_EQ(s.Misses, 1);
    EXPECT_EQ(s.Reads, 1);
    EXPECT_EQ(s.BytesRead, 64);
    EXPECT_EQ(f.GetReadAheadCount(), 4);
}

TEST_F(TableFile, BlocksReadAndWrittenAloneKeepTheirBytesAndAShortReadLeavesTheCacheWhole) {
    auto& f = RowFile();
    f.OpenOrCreate();
    Append(f, 4);
    f.Close();
    // The last block cut short.
    std::filesystem::resize_file(f.FullPath(), 16'384 + 3 * 64 + 10);
    f.Open();
    {
        TORXBlockHandle b(f.GetBlock(2));
        EXPECT_EQ(b->Bytes().Memory()[kBlockHeaderSize], 2);
        EXPECT_EQ(b->Bytes().Memory()[63], 2);
    }
    EXPECT_EQ(f.Statistics().Misses, 1);
    EXPECT_EQ(f.Statistics().Reads, 1);
    EXPECT_EQ(f.Statistics().BytesRead, 64);
    const std::int32_t buffers = f.BufferCount();
    bool restart = false;
    const auto e = ErrorOf([&] { f.GetBuffer(4, false, restart, 0, 0); });
    EXPECT_EQ(e.ErrorCode(), 601);
    EXPECT_NE(e.ErrorMessage().find("Error reading rows into cache - Size: 16586 Offset: 16576 Requested: 64 Actual: 10"),
              std::string::npos)
        << e.ErrorMessage();
    EXPECT_EQ(f.BufferCount(), buffers);
    EXPECT_EQ(f.Statistics().Reads, 1);
    // The cache goes on: blocks read alone, changed and written as runs of one.
    f.BeginUpdate();
    for (int n : {1, 3}) {
        TORXBlockHandle b(f.GetBlock(n));
        EXPECT_EQ(b->Bytes().Memory()[kBlockHeaderSize], n);
        FillBlock(*b.Get(), static_cast<std::uint8_t>(0xA0 + n));
    }
    f.ResetCacheStatistics();
    f.EndUpdate(false, false);
    EXPECT_EQ(f.Statistics().Writes, 2);
    EXPECT_EQ(f.Statistics().BytesWritten, 2 * 64);
    for (int n : {1, 2, 3}) {
        const auto bytes = ReadBytes(f.FullPath(), 16'384 + (n - 1) * 64 + kBlockHeaderSize, 64 - kBlockHeaderSize);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(64 - kBlockHeaderSize));
        const std::uint8_t expected = n == 2 ? 2 : static_cast<std::uint8_t>(0xA0 + n);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t v) { return v == expected; })) << n;
    }
    f.Close();
    f.Open();
    for (int n : {1, 3}) {
        TORXBlockHandle b(f.GetBlock(n));
        EXPECT_EQ(b->Bytes().Memory()[kBlockHeaderSize], 0xA0 + n);
    }
}

// An update that appends blocks past the file on disk (a transaction keeps
// them in the cache until its commit) reads every block back with
// read-ahead, also once the block written before it has left the full
// cache: the read-ahead stops at the blocks the file holds.
TEST_F(TableFile, AnUpdateReadsBackTheBlocksItAppendedPastTheFileOnDisk) {
    auto& f = RowFile();
    f.OpenOrCreate();
    Append(f, 1);
    f.BeginUpdate();
    const int appended = 3 * f.Capacity();
    for (int i = 0; i < appended; ++i) {
        TORXBlockHandle b(f.AllocateBlock());
        FillBlock(*b.Get(), static_cast<std::uint8_t>(b->BlockNumber()));
    }
    ASSERT_EQ(f.GetBlockCount(), appended + 1);
    for (int n = 1; n <= appended + 1; ++n) {
        TORXBlockHandle b(f.GetBlock(n, true));
        ASSERT_EQ(b->Bytes().Memory()[kBlockHeaderSize], static_cast<std::uint8_t>(n)) << n;
    }
    f.EndUpdate(false, false);
    EXPECT_EQ(std::filesystem::file_size(f.FullPath()), 16'384u + static_cast<std::uintmax_t>(appended + 1) * 64);
    f.DropBuffers(false);
    for (int n = 1; n <= appended + 1; ++n) {
        TORXBlockHandle b(f.GetBlock(n, true));
        ASSERT_EQ(b->Bytes().Memory()[kBlockHeaderSize], static_cast<std::uint8_t>(n)) << n;
    }
}

// --- file operations ----------------------------------------------------------

TEST_F(TableFile, OldCopiesRenamesAndDeletion) {
    auto& f = RowFile();
    f.OpenOrCreate();
    Append(f, 2);
    f.Close();
    const auto original = ReadBytes(f.FullPath(), 0, 1'000'000);
    const std::string old = f.FullPath() + ".Old";
    struct Case {
        const char* what;
        std::function<void()> run;
        bool fileExists;
        bool oldExists;
    } cases[] = {
        {"copy", [&] { f.SaveOldCopy(false); }, true, true},
        {"restore by copy", [&] { f.RestoreOldCopy(false); }, true, true},
        {"delete copy", [&] { f.DeleteOldCopy(); }, true, false},
        {"copy by rename", [&] { f.SaveOldCopy(true); }, false, true},
        {"restore by rename", [&] { f.RestoreOldCopy(true); }, true, false},
    };
    for (const auto& c : cases) {
        c.run();
        EXPECT_EQ(std::filesystem::exists(f.FullPath()), c.fileExists) << c.what;
        EXPECT_EQ(std::filesystem::exists(old), c.oldExists) << c.what;
        if (c.fileExists) {
            EXPECT_EQ(ReadBytes(f.FullPath(), 0, 1'000'000), original) << c.what;
        }
        if (c.oldExists) {
            EXPECT_EQ(ReadBytes(old, 0, 1'000'000), original) << c.what;
        }
    }
    f.RenameFile("Invoices");
    EXPECT_TRUE(std::filesystem::exists(folder.File("Invoices.ORXTbl")));
    EXPECT_EQ(f.FullPath(), EnsureTrailingBackslash(folder.Path()) + "Invoices.ORXTbl");
    f.DeleteFile();
    EXPECT_FALSE(std::filesystem::exists(folder.File("Invoices.ORXTbl")));
}

TEST_F(TableFile, BackupStreamHoldsChunksAndRestores) {
    auto& f = owner.AddFile({tfkBlob, 64, 4096, 16, false});
    f.OpenOrCreate();
    f.BeginUpdate();
    for (int i = 0; i < 40; ++i) {
        TORXBlockHandle b(f.AllocateBlock());
        FillBlock(*b.Get(), static_cast<std::uint8_t>(i));
    }
    f.EndUpdate(false, false);
    const auto original = ReadBytes(f.FullPath(), 0, 10'000'000);
    for (std::int32_t level : {0, 6}) {
        TORXMemoryStream backup;
        std::int64_t done = 0;
        ASSERT_TRUE(f.BackupToStream(backup, done, false, level, static_cast<std::int64_t>(original.size())));
        EXPECT_EQ(done, static_cast<std::int64_t>(original.size()));
        // Int32 lengths of chunks of at most 65,536 input bytes, then 0.
        backup.Seek(0, 0);
        int chunks = 0;
        for (std::int32_t n = backup.ReadInt32(); n != 0; n = backup.ReadInt32()) {
            if (level == 0) {
                EXPECT_LE(n, 65'536);
            }
            backup.Seek(1, n);
            ++chunks;
        }
        EXPECT_EQ(chunks, static_cast<int>((original.size() + 65'535) / 65'536));
        EXPECT_EQ(backup.Position(), backup.Size());
        backup.Seek(0, 0);
        done = 0;
        ASSERT_TRUE(f.RestoreFromStream(backup, done, level, 0));
        EXPECT_EQ(ReadBytes(f.FullPath(), 0, 10'000'000), original);
    }
    // An Int32 0 alone restores an empty file.
    TORXMemoryStream empty;
    empty.WriteInt32(0);
    empty.Seek(0, 0);
    std::int64_t done = 0;
    EXPECT_TRUE(f.RestoreFromStream(empty, done, 0, 0));
    EXPECT_EQ(std::filesystem::file_size(f.FullPath()), 0u);
}

TEST_F(TableFile, RestoreRefusesBadChunkLengths) {
    auto& f = RowFile();
    f.OpenOrCreate();
    for (std::int32_t length : {-5, 1'000'000}) {
        TORXMemoryStream bad;
        bad.WriteInt32(length);
        bad.WriteInt32(0);
        bad.Seek(0, 0);
        std::int64_t done = 0;
        auto e = ErrorOf([&] { f.RestoreFromStream(bad, done, 0, 0); });
        EXPECT_EQ(e.ErrorCode(), 1301) << length;
        EXPECT_EQ(e.ErrorMessage(), "Error reading the file " + f.FullPath() + " from the backup");
    }
}

TEST_F(TableFile, BackupStopsWhenProgressSaysSo) {
    auto& f = owner.AddFile({tfkBlob, 64, 4096, 16, false});
    f.OpenOrCreate();
    f.BeginUpdate();
    for (int i = 0; i < 40; ++i) TORXBlockHandle(f.AllocateBlock());
    f.EndUpdate(false, false);
    owner.stopAtProgress = 1;
    TORXMemoryStream backup;
    std::int64_t done = 0;
    EXPECT_FALSE(f.BackupToStream(backup, done, false, 0, 40 * 4096 + 4096));
    EXPECT_EQ(done, 65'536);
    backup.Seek(0, 65'540);
    EXPECT_EQ(backup.ReadInt32(), 0);
}

TEST_F(TableFile, TemporaryTablesHaveNoJournalAndKeepOneHeaderWrite) {
    TORXMemoryFileManager memory(nullptr);
    TestTableOwner temp(memory, settings, "mem\\Temporary\\");
    temp.sessionTemporary = true;
    auto& f = temp.AddFile({tfkRows, RowHeaderSize(2), 64, 16, false});
    EXPECT_EQ(temp.Journal(), nullptr);
    f.OpenOrCreate();
    const std::int32_t counter = f.ChangeCounter();
    f.BeginUpdate();
    TORXBlockHandle(f.AllocateBlock());
    f.EndUpdate(true, false);
    EXPECT_EQ(f.ChangeCounter(), counter);  // the counter does not move
    EXPECT_EQ(f.BlockCounter(), 2);
}

// What a run of cache work leaves that others can see: the statistics, the
// buffers kept and the file's bytes.
struct CacheTranscript {
    std::vector<std::string> Steps;

    void Record(TestTableFile& f, const std::string& step) {
        const auto& s = f.Statistics();
        std::string line = step + ": hits " + std::to_string(s.Hits) + " misses " + std::to_string(s.Misses) +
                           " reads " + std::to_string(s.Reads) + "/" + std::to_string(s.BytesRead) + " writes " +
                           std::to_string(s.Writes) + "/" + std::to_string(s.BytesWritten) + " buffers " +
                           std::to_string(f.BufferCount()) + " of " + std::to_string(f.Capacity()) + " high " +
                           std::to_string(f.DirtyHighWaterMark());
        const std::int64_t size = f.Stream()->GetSize();
        std::vector<std::uint8_t> bytes(static_cast<size_t>(size));
        f.ReadRaw(0, bytes.data(), size);
        // The header's write time differs between runs; the blocks are
        // compared (by a hash of their bytes).
        std::uint64_t hash = 14695981039346656037ull;
        for (std::size_t k = static_cast<std::size_t>(f.GetDataOffset()); k < bytes.size(); ++k)
            hash = (hash ^ bytes[k]) * 1099511628211ull;
        line += " file " + std::to_string(size) + " " + std::to_string(hash);
        Steps.push_back(line);
    }
};

// Appends, rewrites of scattered and consecutive blocks (runs of one block,
// of many, of more than a megabyte), freed blocks taken again, reads ahead
// over blocks partly cached, trims and drops.
CacheTranscript ExerciseCache(TestTableFile& f) {
    CacheTranscript t;
    auto fill = [](TORXTableFileBuffer& b, int value) {
        const auto size = static_cast<std::size_t>(b.Bytes().Size());
        for (std::size_t k = kBlockHeaderSize; k < size; ++k)
            b.Bytes().Memory()[k] = static_cast<std::uint8_t>(value + static_cast<int>(k));
        b.MarkDirty();
    };
    f.OpenOrCreate();
    f.BeginUpdate();
    for (int n = 1; n <= 300; ++n) {
        TORXBlockHandle b(f.AllocateBlock());
        fill(*b.Get(), n);
    }
    f.EndUpdate(false, true);
    t.Record(f, "append");
    const std::vector<std::vector<int>> rewrites = {
        {5}, {1, 2, 3, 9, 10, 40}, {7, 8, 100, 101, 102, 103, 299, 300}, {}};
    int generation = 1;
    for (const auto& blocks : rewrites) {
        f.BeginUpdate();
        std::vector<int> all = blocks;
        if (all.empty())
            for (int n = 20; n <= 290; ++n) all.push_back(n);
        for (int n : all) {
            TORXBlockHandle b(f.GetBlock(n));
            fill(*b.Get(), n * 3 + generation);
        }
        ++generation;
        f.EndUpdate(false, generation % 2 == 0);
        t.Record(f, "rewrite " + std::to_string(all.size()));
    }
    f.BeginUpdate();
    for (int n : {30, 31, 200}) {
        TORXBlockHandle b(f.GetBlock(n));
        f.FreeBlock(*b.Get());
    }
    f.WriteHeader(false);
    f.TrimCache(true, true);
    for (int i = 0; i < 5; ++i) {
        TORXBlockHandle b(f.AllocateBlock());
        fill(*b.Get(), 1000 + b->BlockNumber());
    }
    f.EndUpdate(false, true);
    t.Record(f, "free and take again");
    f.DropBuffers(false);
    const int count = f.GetBlockCount();
    for (int n = 1; n <= count; n += 2) TORXBlockHandle(f.GetBlock(n, true));
    for (int n = count; n >= 1; n -= 5) TORXBlockHandle(f.GetBlock(n));
    t.Record(f, "read");
    f.Close();
    return t;
}

// A file in memory writes a run of blocks straight from their buffers; a
// file on disk copies them together first. Both count and leave the same.
TEST_F(TableFile, AFileInMemoryWritesAndCountsAsAFileOnDisk) {
    const TestTableFile::Shape shapes[] = {{tfkRows, RowHeaderSize(2), 64, 16, false},
                                           {tfkRows, RowHeaderSize(2), 24, 4, false},
                                           {tfkBlob, 64, 4096, 16, false}};
    for (const std::int32_t openMode : {0, static_cast<std::int32_t>(kOpenExclusive)}) {
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::to_string(shape.BlockSize) + " mode " + std::to_string(openMode));
            const std::string name = "Cache" + std::to_string(shape.BlockSize) + "_" + std::to_string(openMode);
            TORXMemoryFileManager memory(nullptr);
            TestTableOwner inMemory(memory, settings, "mem\\Temporary\\", name);
            TestTableOwner onDisk(files, settings, folder.Path(), name);
            for (TestTableOwner* o : {&inMemory, &onDisk}) {
                o->sessionTemporary = true;
                o->openMode = openMode;
            }
            const CacheTranscript a = ExerciseCache(inMemory.AddFile(shape));
            const CacheTranscript b = ExerciseCache(onDisk.AddFile(shape));
            ASSERT_EQ(a.Steps.size(), b.Steps.size());
            for (std::size_t i = 0; i < a.Steps.size(); ++i) EXPECT_EQ(a.Steps[i], b.Steps[i]);
        }
    }
}

}  // namespace
