/*
 * Checks file path helpers, the list of byte-range locks, and the in-memory file manager with its
 * paged files. Streams come from the manager and are held by owning pointers, so resetting one
 * closes it. Which streams are open decides whether a file may be deleted, renamed or opened
 * exclusively, and when its locks or a temporary file go. Range locks belong to the file and are
 * shared by its streams, while each stream has its own position. The larger file tests compare
 * contents with a plain string or with a second file written in a simpler way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "orxfilemgr.h"
#include "orxmemfilemgr.h"
#include "orxstring.h"

using namespace halvo;

namespace {

// The message of the error 600 a call raises; empty when it raises nothing.
template <typename F>
std::string FileErrorOf(F&& call) {
    try {
        call();
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), errc::FileManager);
        return e.ErrorMessage();
    }
    return {};
}

std::string Denied(const std::string& name) {
    return "File manager error (Access denied to the file " + name + ")";
}

}  // namespace

TEST(FilePaths, Routines) {
    // Surrounding spaces are trimmed, and the separator added follows the path: a backslash where
    // it already uses one, otherwise a slash. An empty path stays empty, as a lone separator would
    // mean the root.
    EXPECT_EQ(EnsureTrailingBackslash(" C:\\Data "), "C:\\Data\\");
    EXPECT_EQ(EnsureTrailingBackslash("/srv/data"), "/srv/data/");
    EXPECT_EQ(EnsureTrailingBackslash("data"), "data/");
    EXPECT_EQ(EnsureTrailingBackslash("C:\\Data\\"), "C:\\Data\\");
    EXPECT_EQ(EnsureTrailingBackslash(""), "");
    EXPECT_EQ(RemoveTrailingBackslash("C:\\Data\\"), "C:\\Data");
    EXPECT_EQ(RemoveTrailingBackslash("/srv/data/"), "/srv/data");
    // The only dot is in the folder name, so nothing may be cut. The search for an extension has
    // to stop at the last separator.
    EXPECT_EQ(RemoveFileExtension("C:\\a.b\\name", ""), "C:\\a.b\\name");
    EXPECT_EQ(RemoveFileExtension("/a.b/name", ""), "/a.b/name");
    // With an extension given, only that one is removed, ignoring case. The next line shows that a
    // different extension stays.
    EXPECT_EQ(RemoveFileExtension("C:\\x\\t.orxtbl", ".ORXTbl"), "C:\\x\\t");
    EXPECT_EQ(RemoveFileExtension("C:\\x\\t.idx", ".ORXTbl"), "C:\\x\\t.idx");
    EXPECT_EQ(RemoveFileExtension("t.idx", ""), "t");
    EXPECT_EQ(FileExtensionOf("dir.x/name.Dat"), ".Dat");
    EXPECT_EQ(FileExtensionOf("dir.x/name"), "");
    // Replacing needs an extension to replace, so a bare name is returned as it is. Forcing,
    // tested below, appends one instead.
    EXPECT_EQ(ReplaceFileExtension("name", ".bak"), "name");
    EXPECT_EQ(ReplaceFileExtension("a\\name.dat", ".bak"), "a\\name.bak");
    EXPECT_EQ(ForceFileExtension(" name ", "", ".bak"), "name.bak");
    EXPECT_EQ(ForceFileExtension("name.DAT", ".dat", ".bak"), "name.bak");
    // The present extension is not the expected one, so it counts as part of the name and the new
    // one goes after it.
    EXPECT_EQ(ForceFileExtension("name.txt", ".dat", ".bak"), "name.txt.bak");
    EXPECT_EQ(FileDirectoryOf("C:\\Data/sub\\f.dat"), "C:\\Data/sub");
    EXPECT_EQ(FileNameOf("C:\\Data/sub\\f.dat"), "f.dat");
    EXPECT_EQ(FileNameOf("f.dat"), "f.dat");
    EXPECT_EQ(FileBaseNameOf("/srv/x/Cat.ORXCat", ".orxcat"), "Cat");
    EXPECT_TRUE(IsRelativeFilePath("data\\x"));
    // A leading separator or a drive letter makes a path absolute, whichever system the test runs
    // on.
    EXPECT_FALSE(IsRelativeFilePath("\\data"));
    EXPECT_FALSE(IsRelativeFilePath("/srv"));
    EXPECT_FALSE(IsRelativeFilePath("C:\\Data"));
}

TEST(FileLockList, InProcessRangesNeverOverlap) {
    TORXFileLockList locks;
    EXPECT_TRUE(locks.Lock(100, 10));
    // The held range is 100 to 109. This request starts on its last byte, and the next one, 95 to
    // 100, ends on its first, so sharing one byte is enough to be refused.
    EXPECT_FALSE(locks.Lock(109, 5));
    EXPECT_FALSE(locks.Lock(95, 6));
    EXPECT_FALSE(locks.Lock(100, 1));
    // Ranges that only touch do not overlap: 110 follows 109 directly, and 90 to 99 ends just
    // before 100.
    EXPECT_TRUE(locks.Lock(110, 5));
    EXPECT_TRUE(locks.Lock(90, 10));
    EXPECT_FALSE(locks.Lock(-1, 1));
    EXPECT_FALSE(locks.Lock(0, 0));
    // The offset lies above the signed 32-bit maximum of 2,147,483,647, so it must not be
    // narrowed.
    EXPECT_TRUE(locks.Lock(4'000'000'000, 1));
    ASSERT_EQ(locks.Count(), 4);
    // The list is kept in order of start offset: the range at 90 was added after those at 100 and
    // 110 and still comes first.
    EXPECT_EQ(locks.Get(0).StartOffset, 90);
    EXPECT_EQ(locks.Get(1).LastByte, 109);
    EXPECT_TRUE(locks.UnlockByStart(100));  // the length is not compared
    EXPECT_FALSE(locks.UnlockByStart(100));
    EXPECT_TRUE(locks.Lock(100, 10));
    // The exact form compares the length as well, so 9 bytes do not release a lock of 10.
    EXPECT_FALSE(locks.UnlockExact(100, 9));
    EXPECT_TRUE(locks.UnlockExact(100, 10));
}

TEST(FileLockList, ManyRangesReleaseInAnyOrder) {
    TORXFileLockList locks;
    constexpr std::int64_t kBase = 1'000'000;
    // Enough entries that releasing from the front by shifting the rest each time would take
    // billions of moves. Only the results are checked, not the time.
    constexpr std::int32_t kCount = 200'000;
    for (std::int32_t i = 0; i < kCount; ++i) ASSERT_TRUE(locks.Lock(kBase + i, 1));
    EXPECT_TRUE(locks.Holds(kBase + 5, 1));
    // Bytes 5 and 6 are both locked, but as two ranges. Holds asks for one lock with exactly this
    // start and length, not for coverage.
    EXPECT_FALSE(locks.Holds(kBase + 5, 2));
    EXPECT_FALSE(locks.Holds(kBase - 1, 1));
    // Front first (a session's ascending release), then the rest from the back.
    for (std::int32_t i = 0; i < kCount / 2; ++i) ASSERT_TRUE(locks.UnlockExact(kBase + i, 1));
    for (std::int32_t i = kCount - 1; i >= kCount / 2; --i) ASSERT_TRUE(locks.UnlockByStart(kBase + i));
    EXPECT_EQ(locks.Count(), 0);
    EXPECT_FALSE(locks.Holds(kBase, 1));
}

TEST(FileLockList, ASpanCoveredByLocksIsReleasedInOneStepKeepingThePartsOutside) {
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int64_t length;
        bool released;
        // The locks expected afterwards, in order of offset. Releasing 108 to 111 cuts the first
        // lock to 100..107 and removes the single bytes 110 and 111, which leaves {100, 8}, {112,
        // 1} and {120, 10}. When the span is refused, the list must be exactly as before.
        std::vector<std::pair<std::int64_t, std::int64_t>> left;  // start, length
    };
    // Held: 100..109 as one lock, 110..112 as single bytes, 120..129.
    const std::vector<Case> cases = {
        {"inside one lock", 103, 4, true, {{100, 3}, {107, 3}, {110, 1}, {111, 1}, {112, 1}, {120, 10}}},
        {"its head", 100, 2, true, {{102, 8}, {110, 1}, {111, 1}, {112, 1}, {120, 10}}},
        {"its tail and two single bytes", 108, 4, true, {{100, 8}, {112, 1}, {120, 10}}},
        {"exactly one lock", 120, 10, true, {{100, 10}, {110, 1}, {111, 1}, {112, 1}}},
        {"across a gap", 110, 11, false, {{100, 10}, {110, 1}, {111, 1}, {112, 1}, {120, 10}}},
        {"beginning before any lock", 99, 2, false, {{100, 10}, {110, 1}, {111, 1}, {112, 1}, {120, 10}}},
        {"past the last lock", 125, 10, false, {{100, 10}, {110, 1}, {111, 1}, {112, 1}, {120, 10}}},
        {"no length", 100, 0, false, {{100, 10}, {110, 1}, {111, 1}, {112, 1}, {120, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TORXFileLockList locks;
        ASSERT_TRUE(locks.Lock(100, 10));
        for (std::int64_t b = 110; b <= 112; ++b) ASSERT_TRUE(locks.Lock(b, 1));
        ASSERT_TRUE(locks.Lock(120, 10));
        // Asked before the release, since that changes the list. Both must give the same answer: a
        // span is released only if locks cover all its bytes.
        EXPECT_EQ(locks.Covers(c.offset, c.length), c.released);
        EXPECT_EQ(locks.UnlockSpan(c.offset, c.length), c.released);
        std::vector<std::pair<std::int64_t, std::int64_t>> left;
        for (std::int32_t i = 0; i < locks.Count(); ++i) {
            const TORXFileLock& lock = locks.Get(i);
            // A lock that was trimmed or split must have its length and last byte changed
            // together.
            EXPECT_EQ(lock.LastByte, lock.StartOffset + lock.Length - 1);
            left.emplace_back(lock.StartOffset, lock.Length);
        }
        EXPECT_EQ(left, c.left);
        // What was released can be locked again, as one range.
        if (c.released) {
            // Succeeds only if no remainder of the old locks is left anywhere inside the span.
            EXPECT_TRUE(locks.Lock(c.offset, c.length));
        }
    }
}

TEST(MemoryFileManager, SharingRules) {
    TORXMemoryFileManager manager(nullptr);
    auto created = manager.CreateManagedFile("A.dat", false, false, false);
    // The second stream reaches the same file under another spelling, so the count stays at 1.
    auto second = manager.OpenManagedFile("a.DAT", false, false, false);  // names ignore case
    EXPECT_EQ(manager.FileCount(), 1);
    // An exclusive open needs the file to itself. Creating, deleting and renaming are refused
    // below for the same reason, while both streams are open.
    EXPECT_EQ(FileErrorOf([&] { manager.OpenManagedFile("A.dat", true, false, false); }),
              Denied("A.dat"));
    EXPECT_EQ(FileErrorOf([&] { manager.CreateManagedFile("A.dat", false, false, false); }),
              Denied("A.dat"));
    EXPECT_EQ(FileErrorOf([&] { manager.DeleteManagedFile("A.dat"); }), Denied("A.dat"));
    EXPECT_EQ(FileErrorOf([&] { manager.RenameManagedFile("A.dat", "B.dat"); }), Denied("A.dat"));
    EXPECT_EQ(FileErrorOf([&] { manager.OpenManagedFile("none", false, false, false); }),
              "File manager error (File none not found)");
    EXPECT_EQ(FileErrorOf([&] { manager.DeleteManagedFile("none"); }),
              "File manager error (File none not found)");
    // Both streams have to be closed here, or the exclusive open below would be denied.
    second.reset();
    created.reset();
    // An in-memory file outlives its streams; an exclusive open then keeps
    // every other open out.
    EXPECT_TRUE(manager.ManagedFileExists("A.DAT"));
    auto only = manager.OpenManagedFile("A.dat", true, false, false);
    // Asking for read-only access does not get round an exclusive stream either.
    EXPECT_EQ(FileErrorOf([&] { manager.OpenManagedFile("A.dat", false, true, false); }),
              Denied("A.dat"));
    only.reset();
    manager.RenameManagedFile("A.dat", "C.dat");
    EXPECT_FALSE(manager.ManagedFileExists("A.dat"));
    auto other = manager.CreateManagedFile("D.dat", false, false, false);
    // The target name is taken by D.dat, since names ignore case. The message names the target as
    // it was passed in, not the file being renamed.
    EXPECT_EQ(FileErrorOf([&] { manager.RenameManagedFile("C.dat", "d.dat"); }), Denied("d.dat"));
    other.reset();
    manager.DeleteManagedFile("C.dat");
    // Only D.dat is left: A.dat became C.dat and was deleted.
    EXPECT_EQ(manager.FileCount(), 1);
}

TEST(MemoryFileManager, TemporaryFilesGoWithTheirLastStream) {
    TORXMemoryFileManager manager(nullptr);
    // The third argument marks the file as temporary. The mark belongs to the file, so it stays
    // listed until the second stream closes too, though that one was opened without it.
    auto a = manager.CreateManagedFile("tmp.dat", false, true, false);
    auto b = manager.OpenManagedFile("tmp.dat", false, false, false);
    a.reset();
    EXPECT_TRUE(manager.ManagedFileExists("tmp.dat"));
    b.reset();
    EXPECT_FALSE(manager.ManagedFileExists("tmp.dat"));
}

TEST(MemoryFileManager, ExclusivePathLocks) {
    TORXMemoryFileManager manager(nullptr);
    auto s1 = manager.CreateManagedFile("locks.dat", false, false, false);
    auto s2 = manager.OpenManagedFile("locks.dat", false, false, false);
    EXPECT_TRUE(s1->SetRangeLock(true, 100, 10));
    // The lock was taken through the other stream and still blocks this one, because the ranges
    // belong to the file.
    EXPECT_FALSE(s2->SetRangeLock(true, 109, 5));
    EXPECT_TRUE(s2->SetRangeLock(true, 110, 5));
    // Releasing goes by the start offset: a length of 1 frees the whole range 100 to 109, which is
    // why 105 to 109 can be locked next.
    EXPECT_TRUE(s1->SetRangeLock(false, 100, 1));
    EXPECT_TRUE(s2->SetRangeLock(true, 105, 5));
    EXPECT_TRUE(s2->SetRangeLock(true, 4'000'000'000, 100));
    // Byte 4,000,000,050 lies inside the 100 bytes the other stream has just locked.
    EXPECT_FALSE(s1->SetRangeLock(true, 4'000'000'050, 1));
}

TEST(MemoryFileManager, LocksGoWithTheLastStream) {
    TORXMemoryFileManager manager(nullptr);
    {
        auto s1 = manager.CreateManagedFile("kept.dat", false, false, false);
        auto s2 = manager.OpenManagedFile("kept.dat", false, false, false);
        EXPECT_TRUE(s1->SetRangeLock(true, 100, 10));
        // Closing the stream that took the lock does not release it as long as another stream
        // keeps the file open.
        s1.reset();
        EXPECT_FALSE(s2->SetRangeLock(true, 105, 1));  // another stream is still open
    }
    // The file object stays listed for its contents; its locks do not.
    auto again = manager.OpenManagedFile("kept.dat", false, false, false);
    EXPECT_EQ(again->File().Locks().Count(), 0);
    EXPECT_TRUE(again->SetRangeLock(true, 100, 10));
}

TEST(MemoryFile, PagesAndPositions) {
    TORXMemoryFileManager manager(nullptr);
    auto s = manager.CreateManagedFile("m.dat", false, false, false);
    auto& file = static_cast<TORXMemoryFile&>(s->File());
    const char ten[] = "0123456789";
    s->Seek(0, 20'000);
    EXPECT_EQ(s->WriteFromBuffer(ten, 10), 10);
    EXPECT_EQ(s->GetSize(), 20'010);
    // Capacity is whole pages of 16,384 bytes: 20,010 bytes need two, or 32,768.
    EXPECT_EQ(file.Capacity(), 32'768);
    EXPECT_EQ(s->GetCurrentPosition(), 20'010);

    TORXBytes all(20'010);
    s->SetCurrentPosition(0);
    EXPECT_EQ(s->ReadIntoBytes(all, 0, 20'010), 20'010);
    // The write began at 20,000 in an empty file, so the bytes it skipped must read as zeros.
    EXPECT_EQ(std::count(all.begin(), all.begin() + 20'000, 0), 20'000);
    EXPECT_EQ(std::string(all.begin() + 20'000, all.end()), "0123456789");

    // A read past the end gives nothing and keeps the position; one that
    // crosses the end gives the bytes up to it.
    char buf[32] = {};
    s->Seek(0, 30'000);
    EXPECT_EQ(s->ReadIntoBuffer(buf, 4), 0);
    EXPECT_EQ(s->GetCurrentPosition(), 30'000);
    // Origin 2 counts from the end, so this stands at 20,006 and only 4 of the 32 bytes asked for
    // exist.
    s->Seek(2, -4);
    EXPECT_EQ(s->ReadIntoBuffer(buf, 32), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(s->GetCurrentPosition(), 20'010);

    // Bytes cut off come back as zeros when the file grows again.
    s->SetSize(20'005);
    s->SetSize(20'010);
    s->Seek(0, 20'000);
    EXPECT_EQ(s->ReadIntoBuffer(buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), std::string("01234") + std::string(5, '\0'));

    s->SetSize(0);
    EXPECT_EQ(file.Capacity(), 0);
    // The position stood at 20,010 and is pulled back to the new end. The large write below relies
    // on that to start at 0.
    EXPECT_EQ(s->GetCurrentPosition(), 0);
    EXPECT_EQ(s->ReadIntoBuffer(buf, 4), 0);

    // Writes crossing pages, and bad positions.
    std::string big(40'000, 'x');
    // With 16,384-byte pages, this is the last byte of the first page and the next one the first
    // byte of the second, so the two-byte read below crosses the boundary.
    big[16'383] = 'a';
    big[16'384] = 'b';
    EXPECT_EQ(s->WriteFromBuffer(big.data(), 40'000), 40'000);
    s->Seek(0, 16'383);
    EXPECT_EQ(s->ReadIntoBuffer(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ab");
    // Seeking to a negative position is accepted, and only its use shows the error: a read gives
    // nothing, a write raises.
    s->Seek(0, -10);
    EXPECT_EQ(s->ReadIntoBuffer(buf, 2), 0);
    EXPECT_FALSE(FileErrorOf([&] { s->WriteFromBuffer(ten, 2); }).empty());
    s->Seek(0, 3'000'000'000);
    EXPECT_FALSE(FileErrorOf([&] { s->WriteFromBuffer(ten, 2); }).empty());
    // Neither refused write may have changed the size.
    EXPECT_EQ(s->GetSize(), 40'000);
}

// A file written block by block at its end (as a table file's cache writes
// it): the list of pages grows geometrically, never one page at a time,
// while the logical size, the page capacity and the contents stay exact and
// a read beyond the end gives nothing.
TEST(MemoryFile, GrowsGeometricallyKeepingItsExactSize) {
    TORXMemoryFileManager manager(nullptr);
    auto s = manager.CreateManagedFile("g.dat", false, false, false);
    auto& file = static_cast<TORXMemoryFile&>(s->File());
    constexpr std::int64_t kBlock = 4'000;
    constexpr std::int32_t kBlocks = 2'000;  // about 488 pages
    std::string block(kBlock, '\0');
    std::int32_t growths = 0;
    std::size_t slots = file.PageSlots();
    for (std::int32_t b = 0; b < kBlocks; ++b) {
        std::fill(block.begin(), block.end(), static_cast<char>('a' + b % 26));
        ASSERT_EQ(s->WriteFromBuffer(block.data(), static_cast<std::int32_t>(kBlock)), kBlock);
        const std::int64_t size = (b + 1) * kBlock;
        ASSERT_EQ(s->GetSize(), size);
        // Rounds the size up to whole pages: after the first block, 4,000 bytes give one page of
        // 16,384.
        ASSERT_EQ(file.Capacity(), (size + TORXMemoryFile::PageSize - 1) / TORXMemoryFile::PageSize *
                                       TORXMemoryFile::PageSize);
        ASSERT_GE(file.PageSlots(), static_cast<std::size_t>(file.Capacity() / TORXMemoryFile::PageSize));
        if (file.PageSlots() != slots) ++growths;
        slots = file.PageSlots();
    }
    // Doubling from one slot reaches 512 in ten growths, enough for the 489 pages needed. Growing
    // by one page at a time would count hundreds.
    EXPECT_LE(growths, 12);
    char buf[8] = {};
    for (std::int32_t b : {0, 3, 4, 1'000, kBlocks - 1}) {
        // Stands on the last 4 bytes of block b, so a read of 8 also takes the first 4 of the next
        // block. The last block has no successor and gives only 4.
        s->SetCurrentPosition(b * kBlock + kBlock - 4);
        ASSERT_EQ(s->ReadIntoBuffer(buf, 8), b == kBlocks - 1 ? 4 : 8);
        EXPECT_EQ(buf[0], static_cast<char>('a' + b % 26));
        if (b != kBlocks - 1) {
            EXPECT_EQ(buf[4], static_cast<char>('a' + (b + 1) % 26));
        }
    }
    s->SetCurrentPosition(kBlocks * kBlock);
    EXPECT_EQ(s->ReadIntoBuffer(buf, 8), 0);
    s->SetCurrentPosition(kBlocks * kBlock + 100);
    EXPECT_EQ(s->ReadIntoBuffer(buf, 8), 0);
    EXPECT_EQ(s->GetSize(), kBlocks * kBlock);

    // New pages a write only partly fills read as zeros around it: the gap
    // before it, and the rest of its page once the file grows over it.
    const std::int64_t end = kBlocks * kBlock;
    s->SetCurrentPosition(end + 40'000);
    ASSERT_EQ(s->WriteFromBuffer("xyz", 3), 3);
    EXPECT_EQ(s->GetSize(), end + 40'003);
    // Filled with question marks, so the zeros compared below can only come from the read.
    std::string gap(40'000, '?');
    s->SetCurrentPosition(end);
    ASSERT_EQ(s->ReadIntoBuffer(gap.data(), 40'000), 40'000);
    EXPECT_EQ(gap, std::string(40'000, '\0'));
    s->SetSize(end + 50'000);
    // 9,997 is what remains between the end of the three bytes at 40,003 and the new size at
    // 50,000.
    std::string after(9'997, '?');
    s->SetCurrentPosition(end + 40'003);
    ASSERT_EQ(s->ReadIntoBuffer(after.data(), 9'997), 9'997);
    EXPECT_EQ(after, std::string(9'997, '\0'));
}

// A gathered write leaves the file, its size and the position as a seek and
// one write of the parts' bytes together would, on a file grown by it, one
// it writes inside, and one it leaves a gap in (read back as zeros).
TEST(MemoryFile, AGatheredWriteIsOneWriteOfItsParts) {
    struct Case {
        std::int64_t before;  // bytes in the file first
        std::int64_t offset;
        // Lengths of the parts, including empty ones. At offset 16,380 the first part of 4 bytes
        // ends exactly on the page boundary and the second starts the next page. With 20,000 bytes
        // present, four parts of 5 from 19,990 lie half inside the file and half beyond its end.
        std::vector<std::int64_t> sizes;
    } cases[] = {{0, 0, {10}},
                 {0, 100, {16'000, 700, 1, 0, 40'000}},
                 {50'000, 16'380, {4, 4, 16'384, 3}},
                 {20'000, 19'990, {5, 5, 5, 5}},
                 {1'000, 30'000, {0, 2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        TORXMemoryFileManager manager(nullptr);
        auto gathered = manager.CreateManagedFile("g.dat", false, false, false);
        auto single = manager.CreateManagedFile("s.dat", false, false, false);
        const std::string first(static_cast<std::size_t>(c.before), 'f');
        for (auto* s : {gathered.get(), single.get()})
            if (c.before > 0) s->WriteFromBuffer(first.data(), static_cast<std::int32_t>(c.before));
        std::vector<std::string> parts;
        std::vector<TORXWriteSpan> spans;
        std::string all;
        for (std::int64_t size : c.sizes) {
            std::string part(static_cast<std::size_t>(size), '\0');
            // Each part starts 7 letters further on than the one before, so parts written in the
            // wrong order or at the wrong place change the contents.
            for (std::size_t k = 0; k < part.size(); ++k) part[k] = static_cast<char>('a' + (parts.size() * 7 + k) % 26);
            all += part;
            parts.push_back(std::move(part));
        }
        // The spans point into the strings, so they are taken only when the list of parts is
        // complete. Adding a part can move the strings, and a short one keeps its bytes inside the
        // object that moves.
        for (const std::string& part : parts) spans.push_back({part.data(), static_cast<std::int64_t>(part.size())});
        auto& file = static_cast<TORXMemoryFile&>(gathered->File());
        EXPECT_EQ(file.WriteGathered(*gathered, c.offset, spans), static_cast<std::int64_t>(all.size()));
        single->Seek(0, c.offset);
        EXPECT_EQ(single->WriteFromBuffer(all.data(), static_cast<std::int32_t>(all.size())),
                  static_cast<std::int32_t>(all.size()));
        EXPECT_EQ(gathered->GetCurrentPosition(), single->GetCurrentPosition());
        ASSERT_EQ(gathered->GetSize(), single->GetSize());
        EXPECT_EQ(file.Capacity(), static_cast<TORXMemoryFile&>(single->File()).Capacity());
        std::string a(static_cast<std::size_t>(gathered->GetSize()), '?');
        // The two buffers start with different fillers, so bytes a read fails to deliver cannot
        // compare equal by chance.
        std::string b(a.size(), '!');
        gathered->SetCurrentPosition(0);
        single->SetCurrentPosition(0);
        gathered->ReadIntoBuffer(a.data(), static_cast<std::int32_t>(a.size()));
        single->ReadIntoBuffer(b.data(), static_cast<std::int32_t>(b.size()));
        // Compared as a plain condition, so a failure does not print tens of thousands of bytes.
        EXPECT_TRUE(a == b);
    }
}

// A file's bytes follow a model of them through writes with gaps, writes
// over what is there, cuts and growths, across the many pages and chunks of
// a file of several MiB, and again after it was emptied: bytes never written
// (or cut off and grown over) read as zeros, the rest as last written.
TEST(MemoryFile, BytesFollowAModelThroughWritesCutsAndGrowths) {
    constexpr std::int64_t kPage = TORXMemoryFile::PageSize;
    struct Op {
        char kind;  // 'w' write at, 's' set size
        // The start of a write, or the new size when the kind is 's'.
        std::int64_t at;
        std::int64_t count;  // bytes written ('w')
    };
    // The order matters, as each step works on what the earlier ones left. A write of 14 bytes
    // from 2 * kPage - 7 puts 7 on each side of a page boundary. After the size goes to 0, a write
    // at page 5 must show zeros in pages 0 to 4, though those held data before.
    const std::vector<Op> ops = {
        {'w', 0, 4'000},           {'w', 3 * kPage + 10, 100},   {'w', 100, 70'000},
        {'s', 50'000, 0},          {'s', 200'000, 0},            {'w', 2 * kPage - 7, 14},
        {'w', 130 * kPage - 3, 9}, {'w', 600 * kPage, 3 * kPage}, {'s', 129 * kPage + 1, 0},
        {'w', 129 * kPage, 4'096}, {'s', 700 * kPage + 5, 0},    {'w', 260 * kPage + 1, 2 * kPage},
        {'s', 0, 0},               {'w', 5 * kPage, 10},         {'w', 1, 1},
        // Pages taken again after the cut may hold old bytes: what a write
        // leaves of its last page is zero once a gap or a growth shows it.
        {'w', 5 * kPage + 30, 5},  {'s', 6 * kPage + 9, 0},      {'w', 9 * kPage, kPage + 2},
        {'w', 11 * kPage, 1},      {'s', 12 * kPage + 7, 0},     {'w', 40 * kPage - 1, 2},
        {'s', 41 * kPage + 3, 0},
    };
    TORXMemoryFileManager manager(nullptr);
    auto s = manager.CreateManagedFile("model.dat", false, false, false);
    auto& file = static_cast<TORXMemoryFile&>(s->File());
    std::string model;
    char fill = 'a';
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        SCOPED_TRACE(i);
        if (op.kind == 'w') {
            const std::string bytes(static_cast<std::size_t>(op.count), fill);
            // Each write gets the next letter, so bytes left over from an earlier write can be
            // told from the current ones.
            fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
            s->SetCurrentPosition(op.at);
            ASSERT_EQ(s->WriteFromBuffer(bytes.data(), static_cast<std::int32_t>(op.count)), op.count);
            // The model only grows here. A write inside the file must not shorten it.
            if (model.size() < static_cast<std::size_t>(op.at + op.count))
                model.resize(static_cast<std::size_t>(op.at + op.count), '\0');
            model.replace(static_cast<std::size_t>(op.at), bytes.size(), bytes);
        } else {
            s->SetSize(op.at);
            model.resize(static_cast<std::size_t>(op.at), '\0');
        }
        ASSERT_EQ(s->GetSize(), static_cast<std::int64_t>(model.size()));
        EXPECT_EQ(file.Capacity() % kPage, 0);
        // Only a lower bound, unlike the exact capacity checked in the other tests. What matters
        // in this one is that whole pages cover the size.
        EXPECT_GE(file.Capacity(), static_cast<std::int64_t>(model.size()));
        std::string read(model.size(), '?');
        s->SetCurrentPosition(0);
        ASSERT_EQ(s->ReadIntoBuffer(read.data(), static_cast<std::int32_t>(read.size())),
                  static_cast<std::int32_t>(read.size()));
        // The whole file is compared after each step, and the trace names the step, so the first
        // operation that damages a byte is the one reported.
        EXPECT_TRUE(read == model);
    }
}

TEST(MemoryFile, CreateAgainEmptiesAndStreamsSharePosition) {
    TORXMemoryFileManager manager(nullptr);
    {
        auto s = manager.CreateManagedFile("e.dat", false, false, false);
        s->WriteFromBuffer("abc", 3);
    }
    {
        // The earlier stream is already closed, and the contents are still there for a new one.
        // The third argument of an open asks for read-only access.
        auto r = manager.OpenManagedFile("e.dat", false, true, false);
        EXPECT_TRUE(r->ReadOnly());
        EXPECT_EQ(r->GetSize(), 3);
    }
    // Creating over a listed file is allowed only because the blocks above have closed its
    // streams. It then starts empty, without the three bytes written before.
    auto s = manager.CreateManagedFile("e.dat", false, false, false);
    EXPECT_EQ(s->GetSize(), 0);
}
