/*
 * Checks the store file list's stream format and the decoding of backup and update headers. The
 * list tests save entries, rewind the stream and load it into a second list, or load forged bytes
 * and expect an error. The header tests lay out a header by hand, damage it in some cases, and
 * pass it to DecodeStoreFileHeader with the expected signature. The two report bad input
 * differently: LoadFromStream raises error 1011, while DecodeStoreFileHeader returns false. Both
 * read from the current position, so a stream is rewound after it is written.
 */
#include <gtest/gtest.h>

#include "orxstoremgr.h"
#include "storage_test_util.h"

using namespace halvo;
using halvo::testing::ErrorOf;

namespace {

// Kind keeps its default, sfPlain, and the fields that describe a database stay unset.
std::unique_ptr<TORXStoreFile> PlainEntry() {
    auto e = std::make_unique<TORXStoreFile>();
    e->Name = "notes.txt";
    e->Description = "never travels";
    e->CreatedOn = 63'000'000'000'123;
    e->Size = 4096;
    e->Modified = 63'000'000'100'000;
    return e;
}

std::unique_ptr<TORXStoreFile> BackupEntry() {
    auto e = std::make_unique<TORXStoreFile>();
    e->Kind = sfBackup;
    e->Name = "Sales.HLVbkp";
    e->Description = "nightly";
    e->DatabaseName = "Sales";
    e->DatabasePath = "C:\\Data\\Sales";
    e->CreatedOn = 63'000'000'200'000;
    e->CreatedBy = "Admin";
    e->CompressionLevel = 6;
    e->Size = 123456;
    e->Modified = 63'000'000'300'000;
    e->IncludesCatalog = true;
    e->CatalogVersion = 20500;
    // Each table is one string, its name and a number parted by a tab, the same form the header
    // decoder produces.
    e->Tables = {"Customers\t1000", "Orders\t2000", "Lines\t0"};
    return e;
}

// A header block as the backup and update writers lay it out.
void WriteHeader(TORXMemoryStream& h, std::int32_t kind, const TORXDigest& signature,
                 std::int32_t tableCount = 2) {
    // The digest fills the first 16 bytes, so the description's length lies at offset 16, where a
    // damage case overwrites it.
    signature.WriteToStream(h);
    h.WriteString("weekly");
    h.WriteString("Sales");
    h.WriteString("/srv/sales");
    h.WriteInt64(63'100'000'000'000);
    h.WriteString("Admin");
    h.WriteInt32(6);
    if (kind == sfBackup) {
        h.WriteBoolean(true);
        // Byte length of the catalog stream that follows: 8 for the currency value and 4 for the
        // Int32.
        h.WriteInt32(12);
        h.WriteCurrency(20500);
        h.WriteInt32(0);  // rest of the catalog stream
    }
    h.WriteInt32(tableCount);
    for (std::int32_t i = 0; i < tableCount; ++i) {
        h.WriteString(i == 0 ? "Customers" : "Orders");
        // Backups carry this extra value per table and updates do not. It must be skipped, or the
        // two Int64 values after it are read from the wrong offset.
        if (kind == sfBackup) h.WriteUInt32(0xDEADBEEF);
        h.WriteInt64(1000 * (i + 1));
        // This second number is the one that reaches Tables (777, 778); the 1000 and 2000 before
        // it must not.
        h.WriteInt64(777 + i);
    }
    h.SetCurrentPosition(0);
}

TORXDigest Signature(const char* text) {
    TORXDigest d;
    d.DigestText(text);
    return d;
}

}  // namespace

TEST(StoreFilesList, PlainAndBackupEntriesRoundTripWithoutTheDescription) {
    TORXStoreFilesList list;
    list.Add(PlainEntry());
    list.Add(BackupEntry());
    auto update = BackupEntry();
    update->Kind = sfUpdate;
    update->IncludesCatalog = false;
    update->CatalogVersion = 0;
    list.Add(std::move(update));
    TORXMemoryStream stream;
    list.SaveToStream(stream);
    stream.SetCurrentPosition(0);

    TORXStoreFilesList read;
    read.Add(PlainEntry());  // replaced by the load
    read.LoadFromStream(stream);
    ASSERT_EQ(read.Count(), 3);
    // Nothing may be left over: the load has to consume exactly the bytes the save wrote for all
    // three kinds.
    EXPECT_EQ(stream.GetRemaining(), 0);
    for (std::int32_t i = 0; i < 3; ++i) {
        TORXStoreFile expected;
        expected.Assign(list.Get(i));
        // The description is not saved, so it is cleared in a copy, leaving the source entry as it
        // was.
        expected.Description.clear();
        EXPECT_EQ(read.Get(i), expected) << i;
    }
    EXPECT_EQ(read.Get(1).Tables.size(), 3u);
}

TEST(StoreFilesList, CapacityGrowsInStepsOfSixtyFour) {
    TORXStoreFilesList list;
    EXPECT_EQ(list.Capacity(), 0);
    list.Add(PlainEntry());
    EXPECT_EQ(list.Capacity(), 64);
    // With the first entry this makes 65, one more than 64 slots hold, so the capacity steps to
    // 128.
    for (int i = 0; i < 64; ++i) list.Add(PlainEntry());
    EXPECT_EQ(list.Capacity(), 128);
    list.Clear();
    // Clearing drops the entries but keeps the slots.
    EXPECT_EQ(list.Capacity(), 128);
    TORXStoreFilesList copy;
    list.Add(BackupEntry());
    copy.Assign(list);
    EXPECT_EQ(copy.Get(0), list.Get(0));
}

// A count or length read from the stream must be checked against the bytes that remain. For
// example, a name length of 1000 with nothing behind it has to end in error 1011.
TEST(StoreFilesList, CountsAndLengthsBeyondTheStreamRaiseBeforeAllocating) {
    // Each case: the stream bytes after a valid prefix are cut or forged.
    const struct {
        const char* name;
        std::function<void(TORXMemoryStream&)> build;
    } cases[] = {
        {"huge entry count", [](TORXMemoryStream& s) { s.WriteInt32(0x7FFFFFFF); }},
        {"negative entry count", [](TORXMemoryStream& s) { s.WriteInt32(-1); }},
        {"name longer than the stream",
         [](TORXMemoryStream& s) { s.WriteInt32(1); s.WriteInt32(0); s.WriteInt32(1000); }},
        {"plain entry cut short",
         [](TORXMemoryStream& s) { s.WriteInt32(1); s.WriteInt32(0); s.WriteString("a"); s.WriteInt64(1); }},
        {"huge table count",
         [](TORXMemoryStream& s) {
             TORXStoreFilesList l;
             l.Add(BackupEntry());
             l.SaveToStream(s);
             s.SetCurrentPosition(s.Size() - 3 * 14 - 4);
             s.WriteInt32(0x10000000);
         }},
        {"empty stream", [](TORXMemoryStream&) {}},
    };
    for (const auto& c : cases) {
        TORXMemoryStream s;
        c.build(s);
        s.SetCurrentPosition(0);
        TORXStoreFilesList list;
        EXPECT_EQ(ErrorOf([&] { list.LoadFromStream(s); }).ErrorCode(), 1011) << c.name;
    }
}

TEST(StoreFileHeader, BackupAndUpdateHeadersFillTheirEntries) {
    const TORXDigest sig = Signature("qox_lantworbs");
    for (std::int32_t kind : {sfBackup, sfUpdate}) {
        TORXMemoryStream h;
        WriteHeader(h, kind, sig);
        TORXStoreFile entry;
        // The header holds neither name nor size, so the decoder must leave these preset values
        // alone.
        entry.Name = "x";
        entry.Size = 99;
        ASSERT_TRUE(DecodeStoreFileHeader(kind, h, sig, entry)) << kind;
        EXPECT_EQ(entry.Kind, kind);
        EXPECT_EQ(entry.Name, "x");
        EXPECT_EQ(entry.Size, 99);
        EXPECT_EQ(entry.Description, "weekly");
        EXPECT_EQ(entry.DatabaseName, "Sales");
        EXPECT_EQ(entry.DatabasePath, "/srv/sales");
        EXPECT_EQ(entry.CreatedOn, 63'100'000'000'000);
        EXPECT_EQ(entry.CreatedBy, "Admin");
        EXPECT_EQ(entry.CompressionLevel, 6);
        EXPECT_EQ(entry.IncludesCatalog, kind == sfBackup);
        EXPECT_EQ(entry.CatalogVersion, kind == sfBackup ? 20500 : 0);
        EXPECT_EQ(entry.Tables, (std::vector<std::string>{"Customers\t777", "Orders\t778"}));
    }
}

TEST(StoreFileHeader, ForeignOrDamagedHeadersAreRefused) {
    const TORXDigest sig = Signature("qox_lantworbs");
    const struct {
        const char* name;
        std::int32_t kind;
        std::function<void(TORXMemoryStream&)> damage;
    } cases[] = {
        {"other signature", sfBackup,
         [](TORXMemoryStream& h) { h.Memory()[0] ^= 1; }},
        {"cut inside a table entry", sfBackup,
         [](TORXMemoryStream& h) { h.SetSize(h.Size() - 3); }},
        {"cut inside the signature", sfUpdate, [](TORXMemoryStream& h) { h.SetSize(10); }},
        {"description length past the end", sfUpdate,
         [](TORXMemoryStream& h) { h.SetCurrentPosition(16); h.WriteInt32(5000); }},
        {"table count past the end", sfUpdate,
         [](TORXMemoryStream& h) {
             // Two entries of 4 + 9 + 16 and 4 + 6 + 16 bytes follow the count.
             h.SetCurrentPosition(h.Size() - 55 - 4);
             // Only two entries follow, so a count of three asks for bytes the header does not
             // have.
             h.WriteInt32(3);
         }},
    };
    for (const auto& c : cases) {
        TORXMemoryStream h;
        WriteHeader(h, c.kind, sig);
        c.damage(h);
        h.SetCurrentPosition(0);
        TORXStoreFile entry;
        EXPECT_FALSE(DecodeStoreFileHeader(c.kind, h, sig, entry)) << c.name;
        // The kind must stay sfPlain even when the fault comes late, as with a cut in the last
        // table entry.
        EXPECT_EQ(entry.Kind, sfPlain) << c.name;
    }
    TORXMemoryStream h;
    WriteHeader(h, sfUpdate, sig, 0);
    // With no tables written, the count is the last four bytes of the header.
    h.SetCurrentPosition(h.Size() - 4);
    // An update's table entry takes at least 20 bytes (4 + 16), so this count of 134,217,727 needs
    // 2,684,354,540. That exceeds a signed 32-bit integer, and a bounds check done in that width
    // would wrap negative and let the count through.
    h.WriteInt32(0x7FFFFFF);
    h.SetCurrentPosition(0);
    TORXStoreFile entry;
    EXPECT_FALSE(DecodeStoreFileHeader(sfUpdate, h, sig, entry));
}
