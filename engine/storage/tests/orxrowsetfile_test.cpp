// Row, BLOB and published-updates files and the row-file navigator, checked
// against independent parses of the files' bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "catalog_table_fixture.h"
#include "orxenginemgr.h"
#include "orxrowsetnav.h"
#include "rowset_test_table.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Loads a whole file through a plain stream rather than the table classes, so the byte checks
// don't depend on the code under test. A path that can't be opened yields an empty vector, not an
// error.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}
// Uses memcpy because the fields sit at odd offsets, such as 16,384 + 5. A read that would run
// past the end returns 0, so an expected 0 alone doesn't prove that the field exists.
std::int32_t I32(const std::vector<std::uint8_t>& b, size_t at) {
    std::int32_t v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}
// Opening with both in and out keeps the rest of the file and needs an existing file. On a missing
// path the open fails and nothing is written.
void Patch(const std::string& path, std::int64_t offset, std::vector<std::uint8_t> bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Copies the value's bytes in host order, which is also how I32 reads them, so the expected file
// layout assumes a little-endian host.
std::vector<std::uint8_t> LE(std::int32_t v) {
    std::vector<std::uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
// Cycles through 23 characters from the seed. 23 divides none of the block payloads tested here
// (495, 499 and 503), so a lost, swapped or repeated block shifts the text and the comparison
// fails.
std::string Pattern(std::int32_t n, char seed) {
    std::string s(static_cast<size_t>(n), ' ');
    for (std::int32_t i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>(seed + i % 23);
    return s;
}
// Sizes the stream to exactly the text, so a stream reused for a shorter value keeps no tail of
// the longer one. The copy is skipped for an empty text because Memory() has no bytes to offer
// then.
void Fill(TORXMemoryStream& s, const std::string& text) {
    s.SetStreamSize(static_cast<std::int64_t>(text.size()));
    if (!text.empty()) std::memcpy(s.Memory(), text.data(), text.size());
    s.Seek(0, 0);
}
std::string Text(const TORXMemoryStream& s) { return std::string(s.Memory(), s.Memory() + s.Size()); }

// A table T (__RowID, a INTEGER [, b BLOB]) with its three files on disk.
class Rowset : public ::testing::Test {
protected:
    // The columns must be complete before the layout is rebuilt, and the layout before the owner
    // makes its files. Extra columns go between __RowID and a, so they push a, and b with it, to
    // higher positions.
    void Build(bool withBlob = false, std::int32_t blobBlock = 512) {
        fixture.Add("__RowID", dtInteger).SetHidden(true);
        if (extraColumns) extraColumns();
        fixture.Add("a", dtInteger);
        if (withBlob) fixture.Add("b", dtLOB, 0, 0);
        fixture.table.columns.RebuildLayout();
        fixture.table.columns.RebuildDependentColumns();
        owner.Make(fixture.table.columns, blobBlock);
        owner.OpenAll();
        nav = std::make_unique<TORXRowsetNavigator>(*owner.rows);
        scratch.reset(owner.rows->NewRow());
        values = std::make_unique<TORXRowsetRowValues>(*owner.rows, fixture.table.columns);
        // The values object has no storage of its own for the row: it works on the scratch row
        // bound here, which the tests fill again for each insert.
        values->BindRow(scratch.get());
    }
    // Inserts a row (row ID from the header) with a and, when given, b.
    std::int32_t Insert(std::int32_t a, const std::string* blob = nullptr) {
        // The same values object serves all inserts. Without this reset a row inserted without a
        // BLOB could carry over the one set for the row before.
        values->SetAllNull();
        // An insert uses up one row ID here and one version below, even when it takes over a
        // deleted block. Tests that check LastVersion count on this.
        const std::int32_t id = owner.rows->NextRowId();
        (*values)[0].SetAsInteger(id);
        (*values)[1].SetAsInteger(a);
        if (blob) {
            // Position 2 is b only when no extra columns are set; with them, this index would
            // address another column.
            TORXMemoryStream* s = values->RowValue(2).GetBlobStream();
            Fill(*s, *blob);
        }
        std::int32_t counter = 0, row = 0;
        // The row number comes back through the last argument and equals the number of the block
        // that holds the row. The update counter is not needed by the tests and is dropped.
        nav->InsertRow(owner.rows->NextVersion(), *values, counter, row);
        return row;
    }
    void Delete(std::int32_t row) {
        std::int32_t counter = 0;
        nav->DeleteRow(*values, row, counter);
    }

    // Must be set before Build, which calls it once while it adds columns; setting it later has no
    // effect.
    std::function<void()> extraColumns;
    TTableFixture fixture;
    ScratchFolder folder;
    TORXEngineManagerSettings settings;
    FaultFileManager files;
    // Members are destroyed in reverse order, so the values, scratch row and navigator go before
    // the owner they refer to, and the owner goes before the file manager, settings and folder it
    // was given.
    RowsetOwner owner{files, settings, folder.Path(), "T"};
    std::unique_ptr<TORXRowsetNavigator> nav;
    std::unique_ptr<TORXRowsetRow> scratch;
    std::unique_ptr<TORXRowsetRowValues> values;
};

// --- BLOB file -------------------------------------------------------------

TEST_F(Rowset, BlobChainsAsTable) {
    Build();
    auto& blobs = *owner.blobs;
    // A first block has 17 bytes of header and a later one 9, so 512-byte blocks hold 495 and 503
    // bytes. 496 bytes spill one byte into a second block, 998 fill two exactly, 999 need a third,
    // and an empty value still takes one block.
    struct Case {
        std::int32_t size;
        std::int32_t blocks;     // chain length after the write
        std::int32_t lastUsed;   // used bytes of the last block
    } cases[] = {{495, 1, 495}, {496, 2, 1}, {0, 1, 0}, {503 + 495, 2, 503}, {495 + 503 + 1, 3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        owner.BeginAll();
        TORXMemoryStream in, out;
        Fill(in, Pattern(c.size, 'a'));
        // Zero means that the value has no chain yet; WriteValue sets the number of the chain's
        // first block. Each case therefore starts a chain of its own in the same file.
        std::int32_t first = 0;
        blobs.WriteValue(7, first, in);
        // Ends the write bracket before the file is read directly below, so that the bytes on disk
        // are the finished ones.
        owner.EndAll();
        blobs.ReadValue(7, first, out);
        EXPECT_EQ(Text(out), Pattern(c.size, 'a'));
        // Walk the chain in the file's bytes.
        const auto bytes = FileBytes(blobs.FullPath());
        std::int32_t block = first, n = 0, used = 0;
        // A next pointer of 0 ends the chain. The limit of 10 keeps a wrongly linked chain from
        // hanging the test; the longest expected chain has 3 blocks.
        while (block > 0 && n < 10) {
            // Block numbers start at 1 and the blocks follow a 4,096-byte header area, so block 2
            // begins at 4,096 + 512 = 4,608.
            const size_t at = 4096 + static_cast<size_t>(block - 1) * 512;
            const bool isFirst = bytes[at + 4] == 1;
            EXPECT_EQ(isFirst, n == 0);
            if (isFirst) {
                EXPECT_EQ(I32(bytes, at + 5), 7);
                EXPECT_EQ(I32(bytes, at + 9), c.size);
            }
            // A later block has no owner number and no total size, so its used count sits at
            // offset 5 instead of 13.
            used = I32(bytes, at + (isFirst ? 13 : 5));
            block = I32(bytes, at);
            ++n;
        }
        EXPECT_EQ(n, c.blocks);
        EXPECT_EQ(used, c.lastUsed);
        // Another row's version reads as absent.
        blobs.ReadValue(8, first, out);
        // The stream still held the value from the read above, so a size of 0 shows that ReadValue
        // empties it instead of leaving old data behind.
        EXPECT_EQ(out.Size(), 0);
    }
}

TEST_F(Rowset, BlobRewriteKeepsChainAndFileSize) {
    Build();
    auto& blobs = *owner.blobs;
    TORXMemoryStream in, out;
    std::int32_t first = 0;
    owner.BeginAll();
    // 1,200 bytes are 495 + 503 + 202, which makes three blocks.
    Fill(in, Pattern(1200, 'x'));
    blobs.WriteValue(3, first, in);
    owner.EndAll();
    const auto size = std::filesystem::file_size(blobs.FullPath());
    EXPECT_EQ(blobs.GetBlockCount(), 3);
    owner.BeginAll();
    Fill(in, Pattern(10, 'q'));
    // A copy is passed so that first keeps the original number and can show that the rewrite did
    // not move the chain's start.
    std::int32_t again = first;
    blobs.WriteValue(3, again, in);
    owner.EndAll();
    EXPECT_EQ(again, first);
    EXPECT_EQ(std::filesystem::file_size(blobs.FullPath()), size);
    // Ten bytes need one block, yet the count stays at 3: a shorter value does not shrink the file
    // or its block count.
    EXPECT_EQ(blobs.GetBlockCount(), 3);
    blobs.ReadValue(3, first, out);
    EXPECT_EQ(Text(out), Pattern(10, 'q'));
    // Growing again reuses the left-over blocks.
    owner.BeginAll();
    // 1,100 bytes are 495 + 503 + 102 and need three blocks again. An unchanged count shows that
    // the two blocks the short value did not need were taken up instead of new ones.
    Fill(in, Pattern(1100, 'k'));
    blobs.WriteValue(3, again, in);
    owner.EndAll();
    EXPECT_EQ(blobs.GetBlockCount(), 3);
    blobs.ReadValue(3, first, out);
    EXPECT_EQ(Text(out), Pattern(1100, 'k'));
}

// Damaged chains: each patch of the file, the read's error, and whether a
// verification with repair fixes it.
TEST_F(Rowset, DamagedBlobChainsRaiseAndVerify) {
    // Each case damages an 800-byte value stored as 495 + 305 bytes in two blocks, so offset 512
    // is block 2's next pointer. An empty finding means that the case checks only the read.
    struct Case {
        const char* name;
        std::int64_t offset;  // into block 1 (first) or 2
        std::int32_t value;
        bool byte;
        std::string readError;  // "" reads fine
        std::string finding;
    } cases[] = {
        {"type 0", 4, 0, true, "Invalid BLOB block type found", "Invalid BLOB block 1 type (0)"},
        {"loop", 512, 1, false, "", "Recursive next BLOB block pointer (1)"},
        {"used past room", 13, 600, false, "Invalid BLOB block 1 size (600)", "Invalid BLOB block 1 size (600)"},
        {"negative total", 9, -5, false, "Invalid BLOB block 1 total size (-5)", ""},
        {"huge total", 9, 1'000'000, false, "Invalid BLOB block 1 total size (1000000)", ""},
        {"link past file", 0, 99, false, "Invalid next BLOB block pointer (99)", "Invalid next BLOB block pointer (99)"},
        // Both blocks empty, block 2 linked to itself: the read must not spin.
        {"zero-length loop", 512, 2, false, "Recursive next BLOB block pointer (2)", "Recursive next BLOB block pointer (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A table, folder and owner of its own for each case keep one case's damage and repair
        // from reaching the next.
        TTableFixture fx;
        fx.Add("__RowID", dtInteger).SetHidden(true);
        fx.table.columns.RebuildLayout();
        ScratchFolder dir;
        FaultFileManager fm;
        RowsetOwner o{fm, settings, dir.Path(), "T"};
        o.Make(fx.table.columns);
        o.OpenAll();
        TORXMemoryStream in, out;
        Fill(in, Pattern(800, 'm'));
        std::int32_t first = 0;
        o.BeginAll();
        o.blobs->WriteValue(1, first, in);
        o.EndAll();
        const std::string path = o.blobs->FullPath();
        // The file is closed before the patch and reopened after it, so that the read meets the
        // patched bytes and not blocks cached before.
        o.blobs->Close();
        // The block type is a single byte. Writing four bytes at offset 4 would also overwrite
        // part of the owner number that starts at offset 5.
        Patch(path, 4096 + c.offset, c.byte ? std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.value)} : LE(c.value));
        // With both used counts at 0 the read gains no bytes and can't end by reaching the total
        // of 800. Only the check of the link can stop it. In the plain loop case all 800 bytes are
        // there after block 2, and the read succeeds.
        if (std::string(c.name) == "zero-length loop") {
            Patch(path, 4096 + 13, LE(0));
            Patch(path, 4096 + 512 + 5, LE(0));
        }
        o.blobs->Open();
        // ErrorOf gives code 0 when nothing was raised, which the cases that read fine rely on.
        auto [code, message] = ErrorOf([&] { o.blobs->ReadValue(1, first, out); });
        if (c.readError.empty()) {
            EXPECT_EQ(code, 0) << message;
        } else {
            EXPECT_EQ(code, 601);
            EXPECT_EQ(message, "The table T is corrupt (" + c.readError + ")");
        }
        if (c.finding.empty()) continue;
        bool changed = false;
        // Cleared so that front() is the first line of this verification and not one logged while
        // the file was opened or read.
        o.services.logged.clear();
        EXPECT_TRUE(o.blobs->VerifyBlocks(true, changed));
        EXPECT_TRUE(changed);
        ASSERT_FALSE(o.services.logged.empty());
        EXPECT_NE(o.services.logged.front().find("(" + c.finding + ") - Fixed"), std::string::npos)
            << o.services.logged.front();
        changed = false;
        o.services.logged.clear();
        // A second pass without repair must find nothing to change, which shows that the first
        // pass really mended the chain and did not only report it.
        o.blobs->VerifyBlocks(false, changed);
        EXPECT_FALSE(changed) << (o.services.logged.empty() ? "" : o.services.logged.front());
    }
}

// --- published updates ------------------------------------------------------

TEST_F(Rowset, PublishedRecordsLayoutAndReadBack) {
    Build();
    auto& log = *owner.publish;
    TORXMemoryStream in, out;
    std::int32_t block = 1;
    // Reading an empty log gives an empty record and leaves the block number at 1, so a reader can
    // ask again from the same place once records have arrived.
    log.ReadRecord(block, out);
    EXPECT_EQ(out.Size(), 0);
    EXPECT_EQ(block, 1);
    owner.BeginAll();
    log.SetLastTimestamp(0x0102030405060708LL);
    // A first block here has 13 bytes of header and a later one 9. 600 bytes therefore split into
    // 499 + 101 over blocks 1 and 2, and the next record starts in a block of its own, block 3.
    Fill(in, Pattern(600, 'p'));
    log.AppendRecord(in);
    Fill(in, Pattern(100, 'r'));
    log.AppendRecord(in);
    owner.EndAll();
    const auto bytes = FileBytes(log.FullPath());
    // 16,384 bytes of header area plus three blocks of 512. This is an ASSERT because the direct
    // indexing below would run past a shorter file.
    ASSERT_EQ(bytes.size(), 17'920u);
    // The header area holds only the timestamp's two low bytes.
    EXPECT_EQ(bytes[54], 0x08);
    EXPECT_EQ(bytes[55], 0x07);
    const size_t b1 = 16'384, b2 = b1 + 512, b3 = b2 + 512;
    EXPECT_EQ(I32(bytes, b1), 2);
    EXPECT_EQ(bytes[b1 + 4], 1);
    EXPECT_EQ(I32(bytes, b1 + 5), 600);
    EXPECT_EQ(I32(bytes, b1 + 9), 499);
    EXPECT_EQ(I32(bytes, b2), 0);
    EXPECT_EQ(bytes[b2 + 4], 0);
    EXPECT_EQ(I32(bytes, b2 + 5), 101);
    EXPECT_EQ(I32(bytes, b3 + 5), 100);
    log.ReadRecord(block, out);
    EXPECT_EQ(Text(out), Pattern(600, 'p'));
    // ReadRecord moves the block number past the record it returned: 1 to 3 after the two-block
    // record, then 4. Passing the same variable again walks the log, and an empty result marks its
    // end.
    EXPECT_EQ(block, 3);
    log.ReadRecord(block, out);
    EXPECT_EQ(Text(out), Pattern(100, 'r'));
    EXPECT_EQ(block, 4);
    log.ReadRecord(block, out);
    EXPECT_EQ(out.Size(), 0);
    // After a reopen the timestamp reads 0 and raises nothing above 0.
    log.Close();
    // Cleared so that the list shows only what the reopening raises.
    owner.raisedTimestamps.clear();
    log.Open();
    EXPECT_EQ(log.LastTimestamp(), 0);
    EXPECT_EQ(owner.raisedTimestamps, std::vector<std::int64_t>{0});
    // Verification finds nothing; a wrong total of a two-block record is
    // reported and repaired.
    bool changed = false;
    EXPECT_TRUE(log.VerifyBlocks(false, changed));
    EXPECT_FALSE(changed);
    log.Close();
    // 650 would fit in two blocks (499 + 503 = 1,002), so no range check can catch it. The total
    // is wrong only against the 600 bytes that the chain really holds.
    Patch(log.FullPath(), 16'384 + 5, LE(650));
    log.Open();
    // Uses its own block number because the outer one already stands at 4, past the last record.
    EXPECT_EQ(ErrorOf([&] { std::int32_t b = 1; log.ReadRecord(b, out); }).first, 601);
    log.VerifyBlocks(true, changed);
    EXPECT_TRUE(changed);
    EXPECT_NE(owner.services.logged.back().find("(Invalid published updates log block 1 total size (650)) - Fixed"),
              std::string::npos);
}

// --- row file ---------------------------------------------------------------

TEST_F(Rowset, FirstInsertInFileBytes) {
    Build();
    owner.BeginAll();
    EXPECT_EQ(Insert(1), 1);
    owner.EndAll();
    const auto bytes = FileBytes(owner.rows->FullPath());
    // The counter is the number the next new block gets, so a file with one block holds 2.
    EXPECT_EQ(I32(bytes, 49), 2);  // block counter
    EXPECT_EQ(I32(bytes, 54), 1);  // row count
    EXPECT_EQ(I32(bytes, 58), 1);  // last row ID
    EXPECT_EQ(I32(bytes, 62), 1);  // last version
    const size_t b1 = 16'384;
    // Guards the unchecked indexing up to offset 22; I32 checks its own range for the value at
    // offset 23.
    ASSERT_GE(bytes.size(), b1 + 23);
    EXPECT_EQ(I32(bytes, b1), 0);
    EXPECT_EQ(bytes[b1 + 4], 0);
    EXPECT_EQ(I32(bytes, b1 + 5), 1);
    EXPECT_EQ(I32(bytes, b1 + 9), 1);
    // A column is stored as a flag byte followed by its value: __RowID has its flag at 17 and its
    // integer at 18, and a follows at 22 and 23.
    EXPECT_EQ(bytes[b1 + 17], 1);
    EXPECT_EQ(I32(bytes, b1 + 18), 1);
    EXPECT_EQ(bytes[b1 + 22], 1);  // a's flag
    EXPECT_EQ(I32(bytes, b1 + 23), 1);
}

TEST_F(Rowset, DeleteThenInsertReusesBlockAndBlobChain) {
    Build(true);
    // 1,000 bytes are 495 + 503 + 2, so the row owns a chain of three blocks, more than the later
    // 20-byte value needs.
    const std::string big = Pattern(1000, 'b');
    owner.BeginAll();
    const std::int32_t row = Insert(5, &big);
    Insert(6);
    owner.EndAll();
    TORXBlockHandle h(owner.rows->GetBlock(row, false));
    TORXRowsetRowValues stored(*owner.rows, fixture.table.columns);
    stored.BindRow(static_cast<TORXRowsetRow*>(h.Get()));
    const std::int32_t oldChain = stored.RowValue(2).GetBlobBlock();
    EXPECT_GT(oldChain, 0);
    // The values are unbound before the handle is released, because after the release they must
    // not refer to the cached row any more.
    stored.BindRow(nullptr);
    h.Release();
    const std::int32_t blobBlocks = owner.blobs->GetBlockCount();
    owner.BeginAll();
    Delete(row);
    {
        // The inner scope releases the handle before the insert below takes the same block over.
        TORXBlockHandle d(owner.rows->GetBlock(row, false));
        EXPECT_EQ(static_cast<TORXRowsetRow*>(d.Get())->Status(), rowfile::kStatusDeleted);
    }
    const std::string small = Pattern(20, 's');
    // The freed block comes before the end of the file: the new row gets the old row's number
    // instead of 3.
    EXPECT_EQ(Insert(7, &small), row);
    owner.EndAll();
    // The 20 bytes went into the chain that the deleted row left behind, so the BLOB file has not
    // grown.
    EXPECT_EQ(owner.blobs->GetBlockCount(), blobBlocks);
    // The three inserts took versions 1, 2 and 3; the delete took none.
    EXPECT_EQ(owner.rows->LastVersion(), 3);
    EXPECT_EQ(owner.rows->RowCount(), 2);
    bool stop = false;
    ASSERT_TRUE(nav->SetToRowNumber(row, stop));
    EXPECT_EQ(nav->CurrentRow().Status(), rowfile::kStatusInUse);
    EXPECT_EQ(nav->CurrentRow().RowVersion(), 3);
    EXPECT_EQ(nav->CurrentValues().RowValue(2).GetBlobBlock(), oldChain);
    std::string text;
    nav->CurrentValues()[2].GetRawString(text);
    EXPECT_EQ(text, small);
    // Reset keeps the last version.
    owner.BeginAll();
    owner.rows->Reset();
    owner.EndAll();
    EXPECT_EQ(owner.rows->RowCount(), 0);
    EXPECT_EQ(owner.rows->NextVersion(), 4);
}

TEST(RowsetCounters, StepAndWrap) {
    // A step that would leave the 32-bit range restarts at the step itself, not at 0 or at the
    // opposite end: 2,147,483,640 + 10 gives 10 and -2,147,483,647 - 5 gives -5. Reaching
    // 2,147,483,647 exactly is still allowed.
    struct Case {
        std::int32_t value, step, next;
    } cases[] = {{0, 1, 1}, {2'147'483'646, 1, 2'147'483'647}, {2'147'483'647, 1, 1},
                 {2'147'483'640, 10, 10}, {5, 10, 15}, {-2'147'483'647, -5, -5}};
    for (const auto& c : cases) EXPECT_EQ(rowfile::Advance(c.value, c.step), c.next) << c.value << " " << c.step;
}

TEST_F(Rowset, IdentityCountersAndCopyHeaderState) {
    extraColumns = [&] {
        auto& id = fixture.Add("n", dtInteger);
        id.SetIdentity(true);
        id.SetIdentitySeed(100);
        id.SetIdentityIncrement(5);
    };
    Build();
    // "n" is column 1 here (__RowID, n, a).
    EXPECT_EQ(owner.rows->IdentityValue(1), 100);
    // The counter starts at the seed, 100, and the next value is the counter plus the increment.
    EXPECT_EQ(owner.rows->NextIdentityValue(1), 105);
    // 2,147,483,645 + 5 would overflow, so the counter restarts at its increment, 5, and not at
    // the seed.
    owner.rows->SetIdentityValue(1, 2'147'483'645);
    EXPECT_EQ(owner.rows->NextIdentityValue(1), 5);

    TTableFixture other;
    other.Add("__RowID", dtInteger).SetHidden(true);
    auto& m = other.Add("m", dtInteger);
    m.SetIdentity(true);
    m.SetIdentitySeed(1);
    // Both new identity columns name column 1 of the old table as their source. They differ in the
    // restart setting, so m takes over the counter 40 while r goes back to its seed 7.
    m.SetAlterSourcePosition(1);
    auto& r = other.Add("r", dtInteger);
    r.SetIdentity(true);
    r.SetIdentitySeed(7);
    r.SetAlterSourcePosition(1);
    r.SetRestartIdentity(true);
    other.table.columns.RebuildLayout();
    RowsetOwner o2{files, settings, folder.Path(), "U"};
    o2.Make(other.table.columns);
    // The header is set up directly; this owner's files are not opened, since only the header
    // state is compared.
    o2.rows->InitHeader();
    owner.rows->SetIdentityValue(1, 40);
    owner.rows->SetLastRowId(9);
    owner.rows->SetLastVersion(12);
    o2.rows->CopyHeaderState(*owner.rows);
    EXPECT_EQ(o2.rows->IdentityValue(1), 40);
    EXPECT_EQ(o2.rows->IdentityValue(2), 7);  // restarted
    EXPECT_EQ(o2.rows->LastRowId(), 9);
    EXPECT_EQ(o2.rows->LastVersion(), 12);
    // The copied counters must count as a change, or a later flush could leave them out of the
    // file.
    EXPECT_TRUE(o2.rows->HeaderDirty());
}

// A stored row raises the counter of each identity column to its value when
// higher; a NULL, a lower value and the columns that are not identities
// leave the counters as they are.
TEST_F(Rowset, StoredRowsRaiseOnlyTheIdentityCounters) {
    extraColumns = [&] {
        auto& n = fixture.Add("n", dtInteger);
        n.SetIdentity(true);
        n.SetIdentitySeed(100);
        fixture.Add("p", dtInteger);
        auto& q = fixture.Add("q", dtInteger);
        q.SetIdentity(true);
        q.SetIdentitySeed(5);
    };
    Build();
    // __RowID, n, p, q, a.
    struct Case {
        std::optional<std::int32_t> n, p, q;
        std::int32_t counterN, counterQ;
    } cases[] = {{150, 999, std::nullopt, 150, 5},
                 {120, 5000, 7, 150, 7},
                 {std::nullopt, 1, 3, 150, 7},
                 {151, -1, 700, 151, 700}};
    for (const Case& c : cases) {
        values->SetAllNull();
        (*values)[0].SetAsInteger(owner.rows->NextRowId());
        const std::pair<std::int32_t, std::optional<std::int32_t>> set[] = {{1, c.n}, {2, c.p}, {3, c.q}};
        for (const auto& [column, value] : set)
            if (value) (*values)[column].SetAsInteger(*value);
        std::int32_t counter = 0, row = 0;
        nav->InsertRow(owner.rows->NextVersion(), *values, counter, row);
        EXPECT_EQ(owner.rows->IdentityValue(1), c.counterN) << row;
        // p is no identity column, so its counter stays 0 even after values such as 5,000.
        EXPECT_EQ(owner.rows->IdentityValue(2), 0) << row;
        EXPECT_EQ(owner.rows->IdentityValue(3), c.counterQ) << row;
    }
}

TEST_F(Rowset, RowLocksBeyondTheFile) {
    Build();
    // The lock positions begin at the largest size a row file may have, so a row's lock doesn't
    // fall on bytes that hold data.
    EXPECT_EQ(owner.rows->RowLockOffset(5), files.MaxRowFileSize() + 5);
    TORXRowsetManager second(owner, fixture.table.columns);
    second.Open();
    EXPECT_TRUE(owner.rows->LockRow(5));
    EXPECT_FALSE(second.LockRow(5));  // another session of this process
    EXPECT_TRUE(second.LockRow(6));
    // A process started anew is refused at once.
    const pid_t pid = fork();
    if (pid == 0) {
        FaultFileManager childFiles;
        RowsetOwner child{childFiles, settings, folder.Path(), "T"};
        child.Make(fixture.table.columns);
        child.rows->Open();
        // The exit code is 0 when the lock is refused, which is the expected result. _exit skips
        // the destructors and exit handlers copied from the parent, so the child doesn't tear down
        // the parent's fixture or report test results.
        _exit(child.rows->LockRow(5) ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The exit status means something only after a normal exit, so WIFEXITED is tested first; a
    // crashed child fails the check.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(owner.rows->UnlockRow(5));
    EXPECT_TRUE(second.LockRow(5));
    EXPECT_TRUE(second.UnlockRow(5));
    EXPECT_TRUE(second.UnlockRow(6));
}

// --- navigator --------------------------------------------------------------

class PlainKey : public TORXKeyValues {
public:
    std::int32_t GetKeyCollation(std::int32_t) const override { return 0; }
    bool IsKeyDescending(std::int32_t) const override { return false; }
    std::int32_t GetKeyRowId() const override { return 0; }
    void SetKeyRowId(std::int32_t) override {}
    bool OwnsValues() const override { return false; }
    // Holds the values whose raw pointers are given to AddValue, and must keep them until the
    // search with the key is over.
    std::vector<std::unique_ptr<TORXContainedValue>> held;
};

TEST_F(Rowset, NavigatorMovesAsTable) {
    Build();
    owner.BeginAll();
    for (int i = 1; i <= 4; ++i) Insert(i * 10);
    Delete(3);
    owner.EndAll();
    enum Move { Next, Prior, ToNumber0, ToNumberPast, ToValuesDeleted, ToValuesLive, First, Last };
    // Moves at an end stay on the row, set BOF or EOF and return false, while row numbers outside
    // 1 to 4 are brought to the nearest end and return true. Single steps go by row number and do
    // not skip the deleted row 3, as Prior from 4 shows; a search for row 3's values does not find
    // it and ends at row 4 with EOF.
    struct Case {
        std::int32_t start;
        Move move;
        std::int32_t row;
        bool bof, eof, result;
    } cases[] = {
        {4, Next, 4, false, true, false},      {1, Prior, 1, true, false, false},
        {2, ToNumber0, 1, true, false, true},  {2, ToNumberPast, 4, false, true, true},
        {1, ToValuesDeleted, 4, false, true, false}, {1, ToValuesLive, 2, false, false, true},
        {3, First, 1, true, false, true},      {1, Last, 4, false, true, true},
        {1, Next, 2, false, false, true},      {4, Prior, 3, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.move));
        bool stop = false;
        // Places the navigator anew, so that a case doesn't depend on where the one before it
        // ended.
        nav->SetToRowNumber(c.start, stop);
        bool result = false;
        PlainKey key;
        auto addKey = [&](std::int32_t id, std::int32_t a) {
            key.ClearValues();
            // The key lists the row's values in column order, __RowID first and then a.
            for (std::int32_t v : {id, a}) {
                auto value = std::make_unique<TORXContainedValue>();
                value->SetDataType(dtInteger);
                value->SetAsInteger(v);
                key.AddValue(value.get());
                key.held.push_back(std::move(value));
            }
        };
        switch (c.move) {
            case Next: result = nav->MoveNext(stop); break;
            case Prior: result = nav->MovePrior(stop); break;
            case ToNumber0: result = nav->SetToRowNumber(0, stop); break;
            case ToNumberPast: result = nav->SetToRowNumber(9, stop); break;
            case ToValuesDeleted: addKey(3, 30); result = nav->SetToRowValues(key, 0, stop, false); break;
            case ToValuesLive: addKey(2, 20); result = nav->SetToRowValues(key, 0, stop, false); break;
            case First: result = nav->MoveFirst(stop); break;
            case Last: result = nav->MoveLast(stop); break;
        }
        EXPECT_FALSE(stop);
        EXPECT_EQ(nav->GetCurrentRowNumber(), c.row);
        EXPECT_EQ(nav->GetBOF(), c.bof);
        EXPECT_EQ(nav->GetEOF(), c.eof);
        EXPECT_EQ(result, c.result);
    }
}

TEST_F(Rowset, SetCurrentRowKeepsLoadedValuesAndRestartStops) {
    Build(true);
    const std::string big = Pattern(700, 'v');
    owner.BeginAll();
    Insert(1, &big);
    owner.EndAll();
    bool stop = false;
    ASSERT_TRUE(nav->SetToRowNumber(1, stop));
    nav->CurrentValues().RowValue(2).LoadBlob();
    // The pointer is kept across the next positioning, so the check below looks at the same value
    // object and would see a BLOB dropped and not loaded again.
    auto* loaded = dynamic_cast<TORXStaticRowValue*>(&nav->CurrentValues().RowValue(2));
    ASSERT_TRUE(loaded && loaded->Loaded());
    ASSERT_TRUE(nav->SetToRowNumber(1, stop));
    EXPECT_TRUE(loaded->Loaded());
    // A cache miss while another writer changed the files: stop, False.
    owner.rows->DropBuffers(false);
    owner.forceRestart = true;
    EXPECT_FALSE(nav->MoveFirst(stop));
    EXPECT_TRUE(stop);
    owner.forceRestart = false;
}

// --- verification -------------------------------------------------------------

TEST_F(Rowset, VerifyRebuildsLoopingFreeListAndDuplicateIds) {
    Build();
    owner.BeginAll();
    for (int i = 1; i <= 5; ++i) Insert(i);
    Delete(2);
    Delete(4);  // free list 4 -> 2 -> 6 (the block counter)
    owner.EndAll();
    const std::string path = owner.rows->FullPath();
    // The row size is read before the file is closed, since the patches need it to find blocks 2
    // and 5.
    const std::int32_t rowSize = owner.rows->GetBlockSize();
    owner.rows->Close();
    // The next pointer is a block's first field and block n starts at 16,384 + (n - 1) * rowSize,
    // so this patch turns the list 4 -> 2 -> 6 into 4 -> 2 -> 4.
    Patch(path, 16'384 + 1 * rowSize, LE(4));       // block 2 -> 4: a loop
    Patch(path, 16'384 + 4 * rowSize + 18, LE(1));  // block 5 repeats row ID 1
    Patch(path, 54, LE(9));                         // row count
    owner.rows->Open();
    owner.services.logged.clear();
    owner.BeginAll();
    bool changed = false;
    EXPECT_TRUE(owner.rows->VerifyBlocks(true, changed));
    owner.EndAll();
    std::string all;
    for (const auto& line : owner.services.logged) all += line + "\n";
    EXPECT_NE(all.find("(Recursive next row pointer (4)) - Fixed"), std::string::npos) << all;
    EXPECT_NE(all.find("(Invalid row 5 ID (1)) - Fixed"), std::string::npos) << all;
    EXPECT_NE(all.find("(Invalid row count (9)) - Fixed"), std::string::npos) << all;
    EXPECT_EQ(owner.rows->RowCount(), 3);
    // Block 5 got the next row ID; each deleted block is free exactly once.
    TORXBlockHandle b5(owner.rows->GetBlock(5, false));
    // IDs 1 to 5 were used, so the repeated one is replaced by 6 rather than by the block's old ID
    // 5.
    EXPECT_EQ(static_cast<TORXRowsetRow*>(b5.Get())->GetRowId(), 6);
    b5.Release();
    std::vector<std::int32_t> freeList;
    // The free list ends at 0 or at the block counter, which names a block not yet made. The limit
    // of 10 ends the walk if the repair left a loop.
    for (std::int32_t b = owner.rows->FreeListHead(); b > 0 && b < owner.rows->BlockCounter() && freeList.size() < 10;) {
        freeList.push_back(b);
        TORXBlockHandle h(owner.rows->GetBlock(b, false));
        b = h->NextBlock();
    }
    // Sorted because the test asks only which blocks are free, not in which order the rebuilt list
    // links them.
    std::sort(freeList.begin(), freeList.end());
    EXPECT_EQ(freeList, (std::vector<std::int32_t>{2, 4}));
    changed = false;
    owner.services.logged.clear();
    owner.rows->VerifyBlocks(false, changed);
    EXPECT_FALSE(changed) << (owner.services.logged.empty() ? "" : owner.services.logged.front());
}

}  // namespace

namespace {

// --- crash safety -------------------------------------------------------------

// A child rewrites a 3-block value in place in one flush and is killed at
// its k-th write; the reopened table reads the old value or the new one.
TEST_F(Rowset, BlobRewriteKilledAtEachWriteReadsOldOrNew) {
    // Only the columns are set up here, without Build, because the parent and the child each open
    // the table through short-lived owners of their own.
    fixture.Add("__RowID", dtInteger).SetHidden(true);
    fixture.table.columns.RebuildLayout();
    const std::string oldValue = Pattern(1200, 'o'), newValue = Pattern(1190, 'n');
    // Kept across runs: the first write creates the chain, and later writes and reads, including
    // those in the forked child, use the same first block.
    std::int32_t first = 0;
    auto write = [&](RowsetOwner& o, const std::string& value) {
        TORXMemoryStream in;
        Fill(in, value);
        o.BeginAll();
        o.blobs->WriteValue(1, first, in);
        o.EndAll();
    };
    // A new owner with empty caches opens the files as a restarted process would, so the result
    // depends only on what reached the disk.
    auto read = [&] {
        FaultFileManager fm;
        RowsetOwner o{fm, settings, folder.Path(), "T"};
        o.Make(fixture.table.columns);
        o.OpenAll();
        TORXMemoryStream out;
        o.blobs->ReadValue(1, first, out);
        return Text(out);
    };
    bool finished = false;
    int killedRuns = 0;
    // k names the write at which the child dies. Once k exceeds the number of writes in the flush,
    // the child finishes and the loop ends; the limit of 40 stops a run that would not get there.
    for (int k = 1; k < 40 && !finished; ++k) {
        {
            FaultFileManager fm;
            RowsetOwner o{fm, settings, folder.Path(), "T"};
            o.Make(fixture.table.columns);
            o.OpenAll();
            // Puts the old value back before each run, so that every kill point starts from the
            // same content. The enclosing scope destroys this owner before the fork.
            write(o, oldValue);
        }
        const pid_t pid = fork();
        if (pid == 0) {
            try {
                FaultFileManager fm;
                RowsetOwner o{fm, settings, folder.Path(), "T"};
                o.Make(fixture.table.columns);
                o.OpenAll();
                // The plan is armed after the open, so k counts only the writes of the value's own
                // bracket.
                fm.plan.Ops = "w";
                fm.plan.Counting = true;
                fm.plan.FailAt = k;
                fm.plan.Kind = FaultKind::Kill;
                write(o, newValue);
            } catch (...) {
                // An exception ends with code 2, which the parent can tell apart from a kill by
                // signal and from a finished write with code 0.
                _exit(2);
            }
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const bool killed = WIFSIGNALED(status);
        finished = !killed;
        if (!killed) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        killedRuns += killed ? 1 : 0;
        const std::string got = read();
        SCOPED_TRACE(k);
        EXPECT_TRUE(got == oldValue || got == newValue) << got.size();
        // A child that got through all its writes must leave the new value; the old one is
        // acceptable only after a kill.
        if (!killed) {
            EXPECT_EQ(got, newValue);
        }
    }
    EXPECT_TRUE(finished);
    // Asks for at least three interrupted runs. Without this the test would also pass if the fault
    // were not triggered and the first child simply finished.
    EXPECT_GT(killedRuns, 2);
}

}  // namespace

namespace {

// --- counters, computed columns, damaged records ------------------------------

TEST_F(Rowset, CountersWrapToTheirStepAtTheTop) {
    Build();
    owner.rows->SetLastRowId(2'147'483'647);
    owner.rows->SetLastVersion(2'147'483'647);
    // Past the highest 32-bit value both counters restart at 1, so they become neither negative
    // nor 0.
    EXPECT_EQ(owner.rows->NextRowId(), 1);
    EXPECT_EQ(owner.rows->NextVersion(), 1);
    owner.BeginAll();
    Insert(1);
    owner.EndAll();
    TORXBlockHandle h(owner.rows->GetBlock(1, false));
    auto* row = static_cast<TORXRowsetRow*>(h.Get());
    row->SetUpdateCounter(2'147'483'647);
    row->BumpUpdateCounter();
    EXPECT_EQ(row->UpdateCounter(), 1);
}

TEST_F(Rowset, ComputedColumnsGoThroughTheStorageEvaluator) {
    extraColumns = [&] {
        fixture.Add("Price", dtInteger);
        fixture.Add("Quantity", dtInteger);
        TORXColumn& total = fixture.Add("Total", dtInteger);
        total.SetComputed(true);
        // The expression text must be set before Prepare is called on the column.
        total.ComputeExpr()->SetText("Price * Quantity");
        total.Prepare();
    };
    Build();
    TORXRowValues* seenRow = nullptr;
    // The callback multiplies columns 1 and 2 itself and does not look at the text. The result 42
    // therefore shows that reading Total called the evaluator with the right row.
    owner.evaluator.compute = [&](TORXExprToken& token, TORXRowValues& row) {
        // Records the evaluator's current row during the call, since it is expected to be null
        // again by the time the read returns.
        seenRow = owner.evaluator.currentRow;
        auto result = std::make_unique<TORXContainedValue>();
        result->SetDataType(dtInteger);
        result->SetAsInteger(row[1].GetAsInteger() * row[2].GetAsInteger());
        token.Value = std::move(result);
    };
    (*values)[1].SetAsInteger(6);
    (*values)[2].SetAsInteger(7);
    EXPECT_EQ((*values)[3].GetAsInteger(), 42);
    EXPECT_EQ(seenRow, values.get());
    EXPECT_EQ(owner.evaluator.currentRow, nullptr);  // restored
    // A raising evaluation restores the previous row too.
    owner.evaluator.compute = [](TORXExprToken&, TORXRowValues&) { throw EORXException(1011, "bad"); };
    (*values)[1].SetAsInteger(5);
    EXPECT_EQ(ErrorOf([&] { (*values)[3].GetAsInteger(); }).first, 1011);
    EXPECT_EQ(owner.evaluator.currentRow, nullptr);
}

TEST_F(Rowset, RecordsOfOneBracketSitInBlocksMadeWithTheirBytesAndReadBackBeforeAndAfterTheFlush) {
    Build();
    auto& log = *owner.publish;
    TORXMemoryStream in, out;
    // Records of one block and of two.
    auto text = [](std::int32_t i) { return Pattern(40 + (i * 37) % 700, static_cast<char>('a' + i % 26)); };
    // Lengths run from 40 to at most 739 bytes, so a record takes one block up to 499 bytes and
    // two above that: record 12 has 484 bytes and record 13 has 521.
    constexpr std::int32_t kRecords = 300;
    owner.BeginAll();
    for (std::int32_t i = 0; i < kRecords; ++i) {
        Fill(in, text(i));
        log.AppendRecord(in);
    }
    // Every block made in the bracket holds its bytes inside its own
    // allocation, not in a second one.
    for (std::int32_t n = 1; n <= log.GetBlockCount(); ++n) {
        // The handle is taken and released within each pass, so the loop holds only one block at a
        // time.
        TORXBlockHandle b(log.GetBlock(n));
        EXPECT_FALSE(b->Bytes().OwnsMemory()) << n;
        EXPECT_EQ(b->Bytes().Size(), log.GetBlockSize()) << n;
    }
    // Reads the log from block 1 to its end. A failed ASSERT leaves only this lambda, not the
    // test, so the later stages still run and name themselves through the text passed in.
    auto readAll = [&](const char* when) {
        std::int32_t block = 1;
        for (std::int32_t i = 0; i < kRecords; ++i) {
            log.ReadRecord(block, out);
            ASSERT_EQ(Text(out), text(i)) << when << " record " << i;
        }
        log.ReadRecord(block, out);
        EXPECT_EQ(out.Size(), 0) << when;
    };
    // Here nothing has been flushed yet, so the records must be readable from the blocks held in
    // memory.
    readAll("in the bracket");
    owner.EndAll();
    readAll("after the flush");
    // The cached blocks are dropped and read again from the file into
    // blocks of the same kind.
    log.Close();
    log.Open();
    readAll("after a new open");
    // A block made alone is freed as one made by the manager is.
    auto alone = std::make_unique<TORXPublishedUpdatesBlock>(log);
    EXPECT_TRUE(alone->Bytes().OwnsMemory());
    std::unique_ptr<TORXTableFileBuffer> made = log.CreateBuffer();
    EXPECT_FALSE(made->Bytes().OwnsMemory());
    // A new block must start as zeros, or leftover memory could be taken for links and sizes, or
    // end up in the file.
    EXPECT_TRUE(std::all_of(made->Bytes().Memory(), made->Bytes().Memory() + made->Bytes().Size(),
                            [](std::uint8_t b) { return b == 0; }));
}

TEST_F(Rowset, DamagedPublishedRecordsRaise) {
    // The record's 900 bytes are stored as 499 + 401 in two blocks. Offsets count from block 1, so
    // 512 is the next pointer of block 2.
    struct Case {
        std::int64_t offset;
        std::int32_t value;
        std::string error;
    } cases[] = {
        {9, 600, "Invalid published updates log block 1 size (600)"},
        {5, -1, "Invalid published updates log block 1 total size (-1)"},
        {4, 0, "Invalid published updates log block type found"},
        {512, 2, "Recursive next published updates log block pointer (2)"},
    };
    Build();
    owner.BeginAll();
    TORXMemoryStream in, out;
    Fill(in, Pattern(900, 'z'));
    owner.publish->AppendRecord(in);
    owner.EndAll();
    const std::string path = owner.publish->FullPath();
    const auto original = FileBytes(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        owner.publish->Close();
        // The file is emptied and not deleted because Patch can open only an existing file.
        // Writing the saved bytes back gives each case the undamaged log to start from.
        std::filesystem::resize_file(path, 0);
        Patch(path, 0, original);
        if (c.offset == 4) {
            // The type is one byte; a four-byte patch would also change the total size that starts
            // at offset 5.
            Patch(path, 16'384 + 4, {0});
        } else {
            Patch(path, 16'384 + c.offset, LE(c.value));
        }
        // Both used counts become 0, so the read gains no bytes and can end only by noticing that
        // block 2 links to itself.
        if (c.offset == 512) {
            Patch(path, 16'384 + 9, LE(0));
            Patch(path, 16'384 + 512 + 5, LE(0));
        }
        owner.publish->Open();
        std::int32_t block = 1;
        auto [code, message] = ErrorOf([&] { owner.publish->ReadRecord(block, out); });
        EXPECT_EQ(code, 601);
        EXPECT_EQ(message, "The table T is corrupt (" + c.error + ")");
        // The block number moves on even though the read raised, so a caller that goes on after
        // the error does not meet the same damaged block forever.
        EXPECT_GT(block, 1);
    }
}

TEST_F(Rowset, VerifyRepairsHeaderCounters) {
    extraColumns = [&] {
        auto& id = fixture.Add("n", dtInteger);
        id.SetIdentity(true);
        id.SetIdentitySeed(1);
    };
    Build();
    owner.BeginAll();
    for (int i = 1; i <= 3; ++i) {
        values->SetAllNull();
        (*values)[0].SetAsInteger(owner.rows->NextRowId());
        (*values)[1].SetAsInteger(i * 100);
        std::int32_t counter = 0, row = 0;
        nav->InsertRow(owner.rows->NextVersion(), *values, counter, row);
    }
    // The counters are set below what the three rows already use, which a header older than its
    // rows would show. Reusing such counters would hand out row IDs, versions and identity values
    // a second time.
    owner.rows->SetLastRowId(1);
    owner.rows->SetLastVersion(2);
    owner.rows->SetIdentityValue(1, 50);
    owner.EndAll();
    owner.services.logged.clear();
    bool changed = false;
    owner.rows->VerifyBlocks(true, changed);
    std::string all;
    for (const auto& line : owner.services.logged) all += line + "\n";
    for (const char* finding : {"(Invalid last row ID (1)) - Fixed", "(Invalid last row version (2)) - Fixed",
                                "(Invalid last row identity value (50)) - Fixed"})
        EXPECT_NE(all.find(finding), std::string::npos) << finding << "\n" << all;
    // The repair takes the highest values found in the rows (ID 3, version 3, identity 300), so
    // the next ones handed out are new.
    EXPECT_EQ(owner.rows->LastRowId(), 3);
    EXPECT_EQ(owner.rows->LastVersion(), 3);
    EXPECT_EQ(owner.rows->IdentityValue(1), 300);
}

}  // namespace

namespace {

// A header that claims a million blocks over a file of two: lengths and
// loops are bounded by the blocks the file holds, not by the claim.
TEST_F(Rowset, BlobHeaderClaimingMoreBlocksBoundsNothing) {
    Build();
    TORXMemoryStream in, out;
    Fill(in, Pattern(800, 'h'));
    std::int32_t first = 0;
    owner.BeginAll();
    owner.blobs->WriteValue(1, first, in);
    owner.EndAll();
    const std::string path = owner.blobs->FullPath();
    // A million blocks could hold about 503,000,000 bytes, so a total of 100,000,000 passes if the
    // claim is believed and fails only against the two real blocks, which hold 998. In the second
    // case both blocks are empty and block 2 links to itself, which must be noticed without a
    // million steps.
    struct Case {
        std::vector<std::pair<std::int64_t, std::int32_t>> patches;  // offsets from block 1
        std::string error;
    } cases[] = {
        {{{9, 100'000'000}}, "Invalid BLOB block 1 total size (100000000)"},
        {{{13, 0}, {512, 2}, {512 + 5, 0}}, "Recursive next BLOB block pointer (2)"},
    };
    const auto original = FileBytes(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        owner.blobs->Close();
        // The saved bytes are as long as the file, so they overwrite the damage of the case before
        // without cutting the file first.
        Patch(path, 0, original);
        Patch(path, tablefile::kBlockCounterOffset, LE(1'000'001));
        for (const auto& [offset, value] : c.patches) Patch(path, 4096 + offset, LE(value));
        owner.blobs->Open();
        // Confirms that the open accepts the claimed count as it stands, so the error below comes
        // from the read itself.
        EXPECT_EQ(owner.blobs->GetBlockCount(), 1'000'000);
        auto [code, message] = ErrorOf([&] { owner.blobs->ReadValue(1, first, out); });
        EXPECT_EQ(code, 601);
        EXPECT_EQ(message, "The table T is corrupt (" + c.error + ")");
    }
}

}  // namespace

namespace {

// In exclusive mode a full cache recycles its least recently used clean
// buffer for an appended row: a deleted row's buffer must not hand its BLOB
// references to the new row (only a block taken from the free list does).
TEST_F(Rowset, AppendedRowNeverInheritsARecycledBuffersReferences) {
    // Must be set before Build, because Build opens the files.
    owner.openMode = tablefile::kOpenExclusive;
    Build(true);
    const std::string value = Pattern(30, 'e');
    owner.BeginAll();
    const std::int32_t capacity = owner.rows->Capacity();
    for (std::int32_t i = 0; i < capacity; ++i) Insert(i, &value);
    // After this the cache has been filled with rows that owned a BLOB and are now deleted, so a
    // buffer recycled for the next row comes from one of them.
    for (std::int32_t row = 1; row <= capacity; ++row) Delete(row);
    // With an empty free list the next insert can't take over a deleted block and has to append.
    owner.rows->SetFreeListHead(0);  // orphaned, as a cut free list leaves them
    owner.EndAll();
    const std::int32_t blobBlocks = owner.blobs->GetBlockCount();
    owner.BeginAll();
    const std::string fresh = Pattern(40, 'f');
    const std::int32_t row = Insert(1, &fresh);
    owner.EndAll();
    EXPECT_EQ(row, capacity + 1);
    // The new value needs one block of its own. If the row had inherited an old reference, that
    // chain would be rewritten and the count would stay the same.
    EXPECT_EQ(owner.blobs->GetBlockCount(), blobBlocks + 1);
    bool stop = false;
    ASSERT_TRUE(nav->SetToRowNumber(row, stop));
    EXPECT_EQ(nav->CurrentValues().RowValue(2).GetBlobBlock(), blobBlocks + 1);
    std::string text;
    nav->CurrentValues()[2].GetRawString(text);
    EXPECT_EQ(text, fresh);
}

// A row's large-value length (damaged, or sent by a server) sizes nothing:
// the value holds what its chain holds and the stream stays small.
TEST_F(Rowset, BlobLengthInTheRowSizesNothing) {
    Build(true);
    const std::string value = Pattern(10, 'l');
    owner.BeginAll();
    const std::int32_t row = Insert(1, &value);
    owner.EndAll();
    // Both lengths are far above the 10 bytes stored; the second is the highest that the field can
    // hold.
    for (std::int32_t length : {1 << 30, 2147483647}) {
        SCOPED_TRACE(length);
        bool stop = false;
        ASSERT_TRUE(nav->SetToRowNumber(row, stop));
        auto* loaded = dynamic_cast<TORXStaticRowValue*>(&nav->CurrentValues().RowValue(2));
        ASSERT_NE(loaded, nullptr);
        // Drops the loaded value so that LoadBlob below has to read the chain again, this time
        // with the false length in place.
        loaded->ReleaseBlob();
        ASSERT_FALSE(loaded->Loaded());
        loaded->SetBlobLength(length);
        loaded->LoadBlob();
        TORXMemoryStream* blob = loaded->GetBlobStream();
        EXPECT_EQ(Text(*blob), value);
        // Checks the memory reserved, not just the content: sizing the stream by the length would
        // take a gigabyte or more for 10 bytes.
        EXPECT_LT(blob->Capacity(), 64 * 1024);
    }
}

}  // namespace

namespace {

// The engine's disk managers place row n's lock at 4,000,000,000 + n, or
// 128,000,000,000 + n with large files: processes that share a database
// must agree on the large-file setting.
TEST(RowsetLocks, OffsetsOnTheEnginesDiskManagers) {
    TTableFixture fixture;
    fixture.Add("__RowID", dtInteger).SetHidden(true);
    fixture.table.columns.RebuildLayout();
    // Declared before the two disk managers that refer to it, so it is destroyed after them.
    TORXEngineManager engine;
    ScratchFolder folder;
    TORXEngineManagerSettings settings;
    TORXEngineOSFileManager disk(nullptr, engine);
    TORXEngineLargeOSFileManager largeDisk(nullptr, engine);
    for (bool large : {false, true}) {
        SCOPED_TRACE(large);
        // The cast gives both branches the common base type, without which the conditional
        // expression would not compile. The table names differ so that the two runs don't share
        // files in the folder.
        RowsetOwner owner{large ? static_cast<TORXFileManager&>(largeDisk) : disk, settings, folder.Path(),
                          large ? "L" : "S"};
        owner.Make(fixture.table.columns);
        owner.rows->OpenOrCreate();
        EXPECT_EQ(owner.rows->RowLockOffset(5), large ? 128'000'000'005LL : 4'000'000'005LL);
        EXPECT_TRUE(owner.rows->LockRow(5));
        EXPECT_TRUE(owner.rows->UnlockRow(5));
    }
}

}  // namespace
