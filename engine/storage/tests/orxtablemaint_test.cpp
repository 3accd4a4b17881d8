// Table maintenance over the table files: VERIFY reports each kind of damage
// and writes nothing, REPAIR fixes it so that a second VERIFY is clean and
// the rows read as before, backups restore byte for byte, and a repair
// killed at any file call leaves the table as it was or repaired.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <random>

#include "maint_test_table.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// A file that cannot be opened gives an empty vector rather than an error, which is why
// DiskChecksum looks at the size before it reads.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Cycles through 23 consecutive characters from seed. The period does not divide the BLOB blocks'
// payloads, so blocks start at different points of the cycle: with seed 'b' and 150 bytes the
// second block starts at offset 47 with 'c' (47 % 23 = 1) and the third at offset 102 with 'l'
// (102 % 23 = 10). A block that is swapped, repeated or lost therefore shows in the text.
std::string Pattern(std::int32_t n, char seed) {
    std::string s(static_cast<size_t>(n), ' ');
    for (std::int32_t i = 0; i < n; ++i) s[static_cast<size_t>(i)] = static_cast<char>(seed + i % 23);
    return s;
}

// The four files of table T in the folder, as bytes.
std::map<std::string, std::vector<std::uint8_t>> TableBytes(const std::string& folder) {
    // Keyed by file name, so comparing two results also catches a file that appeared or vanished,
    // besides changed bytes.
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 is a prefix test: files of the copy table W in the same folder are
        // left out, and so is the lock file. A journal named after T is taken too, hence
        // FilesWithoutJournal further down.
        if (name.rfind("T.", 0) == 0 && name != "T.TLck") out[name] = FileBytes(entry.path().string());
    }
    return out;
}

// Drops the lines that mark the start and end of a verification, so an empty result means that no
// damage was reported.
std::vector<std::string> Errors(const std::vector<std::string>& logged) {
    std::vector<std::string> out;
    for (const auto& line : logged)
        if (line.find("Verification error") != std::string::npos) out.push_back(line);
    return out;
}

// Matches anywhere in a line, so a caller can pass just the end of a long finding, such as
// "pointer (999))".
bool Logged(const std::vector<std::string>& logged, const std::string& text) {
    for (const auto& line : logged)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Rows 1 to 4: a short BLOB, one of three blocks (47 + 55 + 48 bytes at
// 64-byte blocks), NULL, and one of two blocks.
void FillFixture(MaintTable& t) {
    // The first block of a chain holds 47 bytes here and a following one up to 55: 150 = 47 + 55 +
    // 48 takes three blocks, 100 = 47 + 53 takes two. The insertion order matters, since the
    // findings expected below name the rows 1 to 4 by the same numbers as their a values.
    const std::string b1 = Pattern(10, 'a'), b2 = Pattern(150, 'b'), b4 = Pattern(100, 'c');
    t.Insert(1, &b1);
    t.Insert(2, &b2);
    t.Insert(3, nullptr);
    t.Insert(4, &b4);
}

// Runs a change of the table's blocks inside one update.
void Damage(MaintTable& t, const std::function<void()>& change) {
    // The handles and bindings that a change creates are locals of its lambda, so they are
    // released before End closes the update.
    t.Begin();
    change();
    t.End();
}

// The row values of the row of a, bound for the scope of the handle.
struct BoundRow {
    // The a value must be one that is in the table: at() throws for a key that rowsByA does not
    // hold.
    BoundRow(MaintTable& t, std::int32_t a)
        : handle(t.owner.rows->GetBlock(t.rowsByA.at(a), false)), values(*t.owner.rows, t.fixture.table.columns) {
        values.BindRow(static_cast<TORXRowsetRow*>(handle.Get()));
    }
    // Unbinds before the members go, so that values does not point into the row's block once the
    // handle is released.
    ~BoundRow() { values.BindRow(nullptr); }
    TORXRowsetRow& Row() { return *static_cast<TORXRowsetRow*>(handle.Get()); }
    // Value 0 is the row ID, 1 is the column a and 2 is the column b, the BLOB.
    TORXRowValue& Blob() { return values.RowValue(2); }
    // Declared before values, so it is constructed first and destroyed last: the block is held for
    // as long as the row values can refer to it.
    TORXBlockHandle handle;
    TORXRowsetRowValues values;
};

// The cast is unchecked, so h must come from the BLOB file's GetBlock.
TORXBlobBlock& BlobBlock(TORXBlockHandle& h) { return *static_cast<TORXBlobBlock*>(h.Get()); }

}  // namespace

TEST(TableMaint, VerifyingAnEmptyTableLogsOnlyItsStartAndEnd) {
    ScratchFolder folder;
    MaintTable t(folder.Path());
    auto& logged = t.owner.services.logged;
    // Drops whatever creating the table has logged, because the count below must cover the
    // verification alone.
    logged.clear();
    EXPECT_TRUE(tablemaint::VerifyTable(t.owner, false, false));
    // An ASSERT, since the next two lines index the vector and must not run on a shorter one.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_TRUE(logged[0].rfind("0 Verification of the table T started at ", 0) == 0) << logged[0];
    EXPECT_TRUE(logged[1].rfind("0 Verification of the table T ended at ", 0) == 0) << logged[1];
}

TEST(TableMaint, ReusedRowBlocksWithNullOrEmptyValuesVerifyClean) {
    ScratchFolder folder;
    MaintTable t(folder.Path());
    FillFixture(t);
    t.Delete(2);
    t.Delete(4);
    // The new rows take the deleted blocks and their BLOB references over.
    const std::string empty;
    // A null pointer inserts NULL, while a pointer to an empty string inserts a value of length 0.
    // The two must stay apart in the reused blocks: Contents reads them back as "<null>" and "".
    t.Insert(5, nullptr);
    t.Insert(6, &empty);
    t.owner.services.logged.clear();
    EXPECT_TRUE(tablemaint::VerifyTable(t.owner, false, false));
    EXPECT_EQ(Errors(t.owner.services.logged), std::vector<std::string>{});
    const auto rows = t.Contents();
    EXPECT_EQ(rows.at(5), "<null>");
    EXPECT_EQ(rows.at(6), "");
}

// One kind of damage for the shared loop below. The loop appends " - Not Fixed" or " - Fixed" to
// finding according to the pass, and finding may be just the tail of the message, as it is
// searched for within the line.
struct DamageCase {
    const char* name;
    std::function<void(MaintTable&)> damage;
    const char* finding;                        // the logged finding up to " - Not Fixed"
    std::function<void(std::map<std::int32_t, std::string>&)> after;  // rows after the repair
    std::vector<std::int32_t> rebuilt;          // indexes rebuilt by the repair
};

// Each case goes through three passes on its own table: a verification that must report and write
// nothing, a repair that must fix the same finding, and a verification that must come out clean.
// To add a kind of damage, add a case; the loop needs no change.
TEST(TableMaint, EachDamageIsReportedThenRepaired) {
    // Lives outside the list because the case of the cut chain captures it by reference to compute
    // the rows it expects.
    const std::string b2 = Pattern(150, 'b');
    const std::vector<DamageCase> cases = {
        {"BLOB first block past the file",
         [](MaintTable& t) { Damage(t, [&] { BoundRow r(t, 1); r.Blob().SetBlobBlock(999); r.Row().MarkDirty(); }); },
         "Verification error for the column b in the T table (Invalid BLOB block number in the row 1 (999))",
         [](auto& rows) { rows[1] = ""; }, {}},
        {"BLOB first block of type 0",
         [](MaintTable& t) {
             Damage(t, [&] {
                 // Takes the number of the second block in the chain of row 2. It lies within the
                 // file, unlike 999 in the case before, but it does not start a BLOB, so the check
                 // has to look at the block's type: the 0 in the finding.
                 std::int32_t next = 0;
                 {
                     // Bound in a scope of its own, so that row 2 and its BLOB block are released
                     // before row 1 is changed.
                     BoundRow r2(t, 2);
                     TORXBlockHandle h(t.owner.blobs->GetBlock(r2.Blob().GetBlobBlock(), false));
                     next = h->NextBlock();
                 }
                 BoundRow r(t, 1);
                 r.Blob().SetBlobBlock(next);
                 r.Row().MarkDirty();
             });
         },
         "Verification error for the column b in the T table (Invalid BLOB block number in the row 1 (0))",
         [](auto& rows) { rows[1] = ""; }, {}},
        {"BLOB length unlike the first block's total",
         [](MaintTable& t) { Damage(t, [&] { BoundRow r(t, 4); r.Blob().SetBlobLength(99); r.Row().MarkDirty(); }); },
         "Verification error for the column b in the T table (Invalid BLOB size in the row 4 (100))",
         [](auto&) {}, {}},
        {"BLOB of another row version",
         [](MaintTable& t) {
             // Changes just the version stored in the BLOB's first block. The bytes are intact, so
             // the repair must keep them, and the rows read as before.
             Damage(t, [&] {
                 BoundRow r(t, 4);
                 TORXBlockHandle h(t.owner.blobs->GetBlock(r.Blob().GetBlobBlock(), false));
                 BlobBlock(h).SetRowVersion(12345);
             });
         },
         "Verification error for the column b in the T table (Invalid BLOB row version in the row 4 (12345))",
         [](auto&) {}, {}},
        {"BLOB chain cut short",
         [](MaintTable& t) {
             // Leaves 10 used bytes in the last of three blocks: 47 + 55 + 10 = 112. The repair
             // cannot bring back the other 38 bytes, so the row is expected to keep the first 112
             // of its 150.
             Damage(t, [&] {
                 BoundRow r(t, 2);
                 TORXBlockHandle first(t.owner.blobs->GetBlock(r.Blob().GetBlobBlock(), false));
                 TORXBlockHandle second(t.owner.blobs->GetBlock(first->NextBlock(), false));
                 TORXBlockHandle third(t.owner.blobs->GetBlock(second->NextBlock(), false));
                 BlobBlock(third).SetUsedBytes(10);
             });
         },
         "Verification error for the column b in the T table (Invalid BLOB size in the row 2 (112))",
         [&](auto& rows) { rows[2] = b2.substr(0, 112); }, {}},
        {"a row's key removed",
         [](MaintTable& t) {
             // Removes the key from index 1, ByA, and leaves PK_T alone, so the repair is expected
             // to rebuild index 1 and nothing else.
             Damage(t, [&] {
                 BoundRow r(t, 3);
                 TORXIndexNavigator(*t.owner.index, 1).DeleteKey(*t.owner.KeyOf(1, r.values));
             });
         },
         "Verification error for the T table (The index ByA is missing a required key for the row 3)",
         [](auto&) {}, {1}},
        {"keys of a deleted row left behind",
         [](MaintTable& t) { t.Delete(4, false); },
         "Verification error for the T table (The index PK_T holds 4 keys for 3 keys of the rows in use)",
         [](auto& rows) { rows.erase(4); }, {0, 1}},
        {"a leaf's next pointer past the file",
         [](MaintTable& t) {
             // Index 0 is PK_T. Its page 1 gets a next pointer beyond the end of the file, which a
             // walk along the leaves would follow; the rows are untouched, so rebuilding this
             // index is enough.
             Damage(t, [&] {
                 t.owner.index->SelectIndex(0);
                 TORXIndexPageHandle page(t.owner.index->GetPage(1));
                 page->SetNextBlock(999);
                 page->MarkDirty();
             });
         },
         "pointer (999))", [](auto&) {}, {0}},
        {"wrong row count",
         [](MaintTable& t) { Damage(t, [&] { t.owner.rows->SetRowCount(7); }); },
         "(Invalid row count (7))", [](auto&) {}, {}},
    };
    // A new folder and table for every case, so that one damage cannot hide or cause the finding
    // of another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        MaintTable t(folder.Path());
        FillFixture(t);
        // Read while the table is still whole; the case's after function then edits it to what a
        // repair can save. Reading after the damage would make the expectation depend on the
        // damaged blocks.
        auto expected = t.Contents();
        c.damage(t);
        c.after(expected);
        auto& logged = t.owner.services.logged;

        // Taken after the damage, because the verification must leave the damaged files exactly as
        // they are.
        const auto before = TableBytes(folder.Path());
        logged.clear();
        // The call returns true although the table is damaged, so its result does not tell whether
        // errors were found. The log does.
        EXPECT_TRUE(tablemaint::VerifyTable(t.owner, false, false));
        EXPECT_TRUE(Logged(logged, std::string(c.finding) + " - Not Fixed")) << ::testing::PrintToString(logged);
        EXPECT_EQ(TableBytes(folder.Path()), before) << "a verification without repair wrote";
        // Still empty here, which lets the check after the repair compare the whole list of
        // rebuilt indexes.
        EXPECT_TRUE(t.owner.rebuilt.empty());
        // The findings mark the indexes to rebuild; a repair on its own finds them again.
        for (std::int32_t i : c.rebuilt) EXPECT_TRUE(t.owner.marks[static_cast<size_t>(i)]) << i;
        // One mark for each of the two indexes. Without the reset the repair could rely on what
        // the first pass had marked.
        t.owner.marks.assign(2, false);

        logged.clear();
        EXPECT_TRUE(tablemaint::VerifyTable(t.owner, true, false));
        EXPECT_TRUE(Logged(logged, std::string(c.finding) + " - Fixed")) << ::testing::PrintToString(logged);
        // One damage may lead to several findings, and a single one left unfixed fails the case.
        EXPECT_FALSE(Logged(logged, " - Not Fixed")) << ::testing::PrintToString(logged);
        // Compares the order as well, and an index rebuilt without need fails too: a damage to a
        // BLOB must rebuild none, while the keys left by a deleted row concern both indexes, {0,
        // 1}.
        EXPECT_EQ(t.owner.rebuilt, c.rebuilt);

        logged.clear();
        EXPECT_TRUE(tablemaint::VerifyTable(t.owner, false, false));
        EXPECT_EQ(Errors(logged), std::vector<std::string>{});
        EXPECT_EQ(t.Contents(), expected);
    }
}

// --- backup streams and sizes ---------------------------------------------

namespace {

// Appends a published-updates record of the bytes.
void Publish(MaintTable& t, const std::string& record) {
    // Runs in an update of its own, so it must not be called between the Begin and End of another
    // one.
    t.Begin();
    TORXMemoryStream s;
    // The size comes first because memcpy writes straight into the stream's memory and cannot
    // enlarge it.
    s.SetStreamSize(static_cast<std::int64_t>(record.size()));
    std::memcpy(s.Memory(), record.data(), record.size());
    // Puts the stream at its first byte, so that the record is appended from its beginning.
    s.Seek(0, 0);
    t.owner.publish->AppendRecord(s);
    t.End();
}

}  // namespace

TEST(TableMaint, BackupsRestoreByteForByteAtLevels0And6) {
    // Runs the same steps for stored data (level 0) and compressed data (level 6), as the two
    // differ in what the stream holds but must restore to the same files.
    for (std::int32_t level : {0, 6}) {
        SCOPED_TRACE(level);
        ScratchFolder folder;
        MaintTable t(folder.Path());
        FillFixture(t);
        Publish(t, Pattern(300, 'p'));
        const auto rows = t.Contents();
        const auto before = TableBytes(folder.Path());
        // Measured with the published log included, matching the flag given to BackupFiles. The
        // progress is counted in bytes of the files, not of the stream: done must reach this total
        // at level 6 as well.
        const std::int64_t total = tablemaint::GetTotalFileSize(t.owner, true);

        TORXMemoryStream backup;
        std::int64_t done = 0;
        ASSERT_TRUE(tablemaint::BackupFiles(t.owner, backup, done, true, level, total));
        EXPECT_EQ(done, total);
        EXPECT_EQ(t.owner.progress.back(), 100);

        // Changes after the backup are undone by the restore.
        const std::string more = Pattern(500, 'z');
        // New rows and BLOB blocks make the files longer, so the restore must also cut them back:
        // equal bytes include equal lengths.
        t.Insert(9, &more);
        t.Delete(1);
        Publish(t, "later");
        // The restore reads the same stream from its start and counts its own progress from zero.
        backup.Seek(0, 0);
        done = 0;
        ASSERT_TRUE(tablemaint::RestoreFiles(t.owner, backup, done, level, total));
        EXPECT_EQ(TableBytes(folder.Path()), before);
        // Read through the same open table whose rows were changed after the backup, so what it
        // holds in memory must follow the restored files as well.
        EXPECT_EQ(t.Contents(), rows);
        t.owner.services.logged.clear();
        EXPECT_TRUE(tablemaint::VerifyTable(t.owner, false, false));
        EXPECT_EQ(Errors(t.owner.services.logged), std::vector<std::string>{});
    }
}

TEST(TableMaint, SkippedPublishedUpdatesRestoreAsAValidEmptyLog) {
    ScratchFolder folder;
    MaintTable t(folder.Path());
    FillFixture(t);
    Publish(t, Pattern(300, 'p'));
    // Without published blocks at this point, an empty log after the restore would prove nothing.
    ASSERT_GT(t.owner.publish->GetBlockCount(), 0);
    TORXMemoryStream backup;
    std::int64_t done = 0;
    // The false leaves the published updates out, and the total is computed with the same flag so
    // that it fits what is backed up. RestoreFiles takes no such flag.
    ASSERT_TRUE(tablemaint::BackupFiles(t.owner, backup, done, false, 6, tablemaint::GetTotalFileSize(t.owner, false)));
    backup.Seek(0, 0);
    done = 0;
    ASSERT_TRUE(tablemaint::RestoreFiles(t.owner, backup, done, 6, 0));
    auto& publish = *t.owner.publish;
    EXPECT_EQ(publish.GetBlockCount(), 0);
    // An empty log is a file of exactly one header, not a file of length 0.
    EXPECT_EQ(publish.Stream()->GetSize(), publish.GetHeaderSize());
    EXPECT_EQ(tablemaint::GetPublishedSize(t.owner), 0);
    // The header is whole: it reads back and validates, and the log takes
    // new records.
    publish.ReadHeader(true);
    Publish(t, "next");
    EXPECT_EQ(t.Contents().size(), 4u);
}

// Level 0 keeps the file's bytes unchanged in the stream, so flipping a byte of the stream damages
// a known byte of the row file's header.
TEST(TableMaint, RestoreRefusesADamagedHeaderWith1301) {
    ScratchFolder folder;
    MaintTable t(folder.Path());
    FillFixture(t);
    TORXMemoryStream backup;
    std::int64_t done = 0;
    ASSERT_TRUE(tablemaint::BackupFiles(t.owner, backup, done, true, 0, 0));
    // Level 0: the row file's first chunk follows its Int32 length; byte 4
    // of the file starts the engine signature.
    backup.Memory()[4 + 4] ^= 0xFF;
    backup.Seek(0, 0);
    done = 0;
    try {
        tablemaint::RestoreFiles(t.owner, backup, done, 0, 0);
        // Reached when the restore accepts the damage. FAIL leaves the test function, and the
        // handler below is for the expected refusal.
        FAIL() << "restored a damaged header";
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 1301);
        // The message must name the row file by its full path, so that the user learns which of
        // the table's files was refused.
        EXPECT_NE(e.ErrorMessage().find(t.owner.rows->FullPath()), std::string::npos) << e.ErrorMessage();
    }
}

TEST(TableMaint, SizesCountThePresentFiles) {
    ScratchFolder folder;
    MaintTable t(folder.Path());
    FillFixture(t);
    Publish(t, Pattern(300, 'p'));
    auto size = [&](TORXTableFileManager& f) { return static_cast<std::int64_t>(std::filesystem::file_size(f.FullPath())); };
    // The three files that count whether or not the published log is asked for.
    const std::int64_t base = size(*t.owner.rows) + size(*t.owner.index) + size(*t.owner.blobs);
    EXPECT_EQ(tablemaint::GetTotalFileSize(t.owner, false), base);
    EXPECT_EQ(tablemaint::GetTotalFileSize(t.owner, true), base + size(*t.owner.publish));
    // Counts whole 64-byte blocks and leaves the header out, so it is smaller than the log's size
    // on disk used one line above.
    EXPECT_EQ(tablemaint::GetPublishedSize(t.owner), 64 * t.owner.publish->GetBlockCount());
    // The log file stays in the folder. The sizes must follow the table's published state and not
    // what lies on the disk.
    t.owner.published = false;
    EXPECT_EQ(tablemaint::GetTotalFileSize(t.owner, true), base);
    EXPECT_EQ(tablemaint::GetPublishedSize(t.owner), 0);
}

// --- crash safety -----------------------------------------------------------

namespace {

// Copies each entry under its own name, the lock file and any journal included, so the copy has
// the same starting point as the source. The folder must hold plain files, since copy_file does
// not copy directories.
void CopyFolder(const std::string& from, const std::string& to) {
    for (const auto& entry : std::filesystem::directory_iterator(from))
        std::filesystem::copy_file(entry.path(), to + "/" + entry.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing);
}

// Runs the pass in a child process killed at the k-th counted file call;
// true when the child was killed (false: the pass needed fewer calls).
bool RunKilled(const std::string& folder, int k, const std::function<void(MaintTable&)>& pass,
               bool published = true) {
    // The pass runs in a separate process because a kill has to stop it dead: no destructor,
    // handler or flush gets to tidy up the files, as after a real crash.
    const pid_t pid = fork();
    if (pid == 0) {
        try {
            MaintTable child(folder, "T", published);
            // Set once the table is open, so call 1 is the first one of the pass and not of the
            // opening. Counting is still on when child is destroyed at the end of the try block.
            child.files.plan.Counting = true;
            child.files.plan.FailAt = k;
            child.files.plan.Kind = FaultKind::Kill;
            pass(child);
        } catch (...) {
            // Both ways out of the child use _exit, so it neither returns into the test nor runs
            // the parent's destructors and exit handlers on its copy of the memory. Status 2 tells
            // a pass that threw from one that finished.
            _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    // Waits for the child to end before the caller opens the files it worked on.
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child failed at call " << k;
    return false;
}

// Runs the pass in child processes, each on a fresh copy of the folder and
// killed at its k-th counted file call (k = 1, 1 + step, ...), until a run
// needs fewer calls; check sees each killed copy. The number of kills.
int KillRuns(const std::string& from, int step, bool published,
             const std::function<void(const std::string&, MaintTable&)>& pass,
             const std::function<void(const std::string&)>& check) {
    int killed = 0;
    // The bound ends the loop should every run be killed. A step above 1 samples the calls: with
    // 11 the kills fall on the calls 1, 12, 23 and so on.
    for (int k = 1; k < 1'000; k += step) {
        SCOPED_TRACE(k);
        ScratchFolder folder;
        CopyFolder(from, folder.Path());
        const std::string path = folder.Path();
        // The first run that is not killed ends the sweep, and check does not see its folder.
        if (!RunKilled(path, k, [&](MaintTable& t) { pass(path, t); }, published)) break;
        ++killed;
        check(path);
    }
    return killed;
}

// The findings of a verification without repair.
std::vector<std::string> Findings(MaintTable& t) {
    // Clears the log first, so that the result holds this pass alone. The return value is not
    // used, as it is true for a damaged table too.
    t.owner.services.logged.clear();
    tablemaint::VerifyTable(t.owner, false, false);
    return Errors(t.owner.services.logged);
}

// The table's files without its journal.
std::map<std::string, std::vector<std::uint8_t>> FilesWithoutJournal(const std::string& folder) {
    // A killed pass can leave a journal that the source folder does not have, or has with other
    // bytes, so the comparison has to do without it.
    auto files = TableBytes(folder);
    std::erase_if(files, [](const auto& f) { return f.first.ends_with(".Jnl"); });
    return files;
}

}  // namespace

TEST(TableMaint, ARepairKilledAtAnyFileCallLeavesTheTableBeforeOrAfter) {
    // The damaged table: a BLOB chain cut short (row and BLOB file) and a
    // key missing from ByA (index rebuilt).
    ScratchFolder damaged;
    std::map<std::int32_t, std::string> repaired;
    std::vector<std::string> findings;
    {
        MaintTable t(damaged.Path());
        FillFixture(t);
        repaired = t.Contents();
        // What a repair can save: the last block is cut to 10 used bytes below, leaving 47 + 55 +
        // 10 = 112.
        repaired[2] = repaired[2].substr(0, 112);
        Damage(t, [&] {
            BoundRow r(t, 2);
            TORXBlockHandle first(t.owner.blobs->GetBlock(r.Blob().GetBlobBlock(), false));
            TORXBlockHandle second(t.owner.blobs->GetBlock(first->NextBlock(), false));
            TORXBlockHandle third(t.owner.blobs->GetBlock(second->NextBlock(), false));
            BlobBlock(third).SetUsedBytes(10);
        });
        Damage(t, [&] {
            BoundRow r(t, 3);
            TORXIndexNavigator(*t.owner.index, 1).DeleteKey(*t.owner.KeyOf(1, r.values));
        });
        t.owner.services.logged.clear();
        tablemaint::VerifyTable(t.owner, false, false);
        findings = Errors(t.owner.services.logged);
        // One finding for each damage. The kill runs compare against this list, so it has to be
        // complete before they start.
        ASSERT_EQ(findings.size(), 2u);
    }
    {
        // Unkilled, the repair reaches the disk whole.
        ScratchFolder folder;
        CopyFolder(damaged.Path(), folder.Path());
        {
            MaintTable t(folder.Path());
            EXPECT_TRUE(tablemaint::VerifyTable(t.owner, true, false));
        }
        // Opened anew after the repairing table has been closed, so the findings and rows come
        // from the files and not from memory.
        MaintTable t(folder.Path());
        t.owner.services.logged.clear();
        tablemaint::VerifyTable(t.owner, false, false);
        EXPECT_EQ(Errors(t.owner.services.logged), std::vector<std::string>{});
        EXPECT_EQ(t.Contents(), repaired);
    }
    const int killed = KillRuns(
        damaged.Path(), 1, true, [](const std::string&, MaintTable& t) { tablemaint::VerifyTable(t.owner, true, false); },
        [&](const std::string& path) {
            // Opening comes before the comparison of the files, so whatever opening does with a
            // journal left by the kill has been done by then.
            MaintTable t(path);
            const auto found = Findings(t);
            // Two outcomes are allowed: no findings and the repaired rows, or both original
            // findings and the original bytes. A table with one damage fixed and the other left
            // fails, since the repair must take effect as a whole.
            if (found.empty()) {
                EXPECT_EQ(t.Contents(), repaired);
            } else {
                EXPECT_EQ(found, findings);
                EXPECT_EQ(FilesWithoutJournal(path), FilesWithoutJournal(damaged.Path()));
            }
        });
    // Guards against a sweep that ends at once and so checks next to nothing.
    EXPECT_GT(killed, 3);
}

// --- EMPTY --------------------------------------------------------------------

TEST(TableMaint, EmptyLeavesNoRowsAndFilesCutBackWhileIdsAndVersionsGoOn) {
    ScratchFolder folder;
    MaintTable t(folder.Path());
    FillFixture(t);
    Publish(t, Pattern(300, 'p'));
    // Another session of the table, which has read the rows.
    MaintTable other(folder.Path());
    // Makes the second session read the rows before they go, so that the check at the end shows it
    // dropping what it had read.
    ASSERT_EQ(other.Contents().size(), 4u);
    const std::int32_t lastVersion = t.owner.rows->LastVersion();

    // With false each row is checked before it goes, as the next line confirms; the following test
    // passes true to skip the checks.
    ASSERT_TRUE(tablemaint::Empty(t.owner, false));
    EXPECT_EQ(t.owner.checkedKinds, std::vector<std::int32_t>(4, 2));  // each row checked as a delete
    EXPECT_EQ(t.owner.rows->RowCount(), 0);
    for (TORXTableFileManager* f : tablemaint::PresentFiles(t.owner)) {
        SCOPED_TRACE(f->FileName());
        EXPECT_EQ(f->GetBlockCount(), 0);
        // At most the header is left on the disk: setting the block count to 0 without shortening
        // the file would fail here.
        EXPECT_LE(static_cast<std::int64_t>(std::filesystem::file_size(f->FullPath())), f->GetDataOffset());
    }
    EXPECT_EQ(t.owner.rows->NextRowId(), 1);
    // The version counter is not reset with the rows: the next version lies above the last one
    // given out before the table was emptied.
    EXPECT_GT(t.owner.rows->NextVersion(), lastVersion);
    t.owner.services.logged.clear();
    EXPECT_TRUE(tablemaint::VerifyTable(t.owner, false, false));
    EXPECT_EQ(Errors(t.owner.services.logged), std::vector<std::string>{});

    // The other session has to look for changes of the files before it reads again; after that it
    // must see no rows.
    other.owner.CheckFilesChanged();
    EXPECT_TRUE(other.Contents().empty());
}

TEST(TableMaint, EmptyRefusedByARowCheckChangesNothing) {
    ScratchFolder folder;
    MaintTable t(folder.Path());
    FillFixture(t);
    const auto before = TableBytes(folder.Path());
    // Rows 1, 2 and 4 would pass, so the refusal of a single row must keep the whole table,
    // including the rows checked without complaint.
    t.owner.refused = {3};
    t.owner.services.logged.clear();
    try {
        tablemaint::Empty(t.owner, false);
        FAIL() << "emptied a table with a refused row";
    } catch (const EORXException& e) {
        EXPECT_EQ(e.ErrorCode(), 1004);
    }
    EXPECT_TRUE(Logged(t.owner.services.logged,
                       "The empty could not complete due to an error with the row 3 (The row is referenced by the table Orders)"))
        << ::testing::PrintToString(t.owner.services.logged);
    EXPECT_EQ(TableBytes(folder.Path()), before);
    EXPECT_EQ(t.Contents().size(), 4u);
    // Without the check the rows go.
    ASSERT_TRUE(tablemaint::Empty(t.owner, true));
    // refused still names row 3, so it is the second argument alone that let the rows go.
    EXPECT_TRUE(t.Contents().empty());
}

TEST(TableMaint, AnEmptyKilledAtAnyFileCallLeavesAllRowsOrNone) {
    ScratchFolder filled;
    std::map<std::int32_t, std::string> rows;
    {
        MaintTable t(filled.Path());
        FillFixture(t);
        Publish(t, Pattern(100, 'p'));
        rows = t.Contents();
    }
    // Counts the killed runs that left the table empty. Together with the check at the end it
    // shows that some kills fell after the point from which the table counts as emptied.
    int emptied = 0;
    const int killed = KillRuns(
        filled.Path(), 1, true, [](const std::string&, MaintTable& t) { tablemaint::Empty(t.owner, false); },
        [&](const std::string& path) {
            MaintTable t(path);
            const auto now = t.Contents();
            if (now.empty()) ++emptied;
            else EXPECT_EQ(now, rows);
            // Holds for both outcomes: whether the rows are there or gone, the indexes, BLOBs and
            // counts must agree with them.
            EXPECT_EQ(Findings(t), std::vector<std::string>{});
        });
    EXPECT_GT(killed, 3);
    EXPECT_GT(emptied, 0);
}

// --- OPTIMIZE -----------------------------------------------------------------

namespace {

// Row ID and BLOB bytes of every row in use, by a, and the a values in block
// order.
struct Snapshot {
    // The pair is the row ID and the text that Contents gives for the BLOB, so "<null>" stands for
    // NULL.
    std::map<std::int32_t, std::pair<std::int32_t, std::string>> rows;
    std::vector<std::int32_t> physical;
};

Snapshot Take(MaintTable& t) {
    Snapshot s;
    const auto contents = t.Contents();
    TORXRowsetRowValues v(*t.owner.rows, t.fixture.table.columns);
    // Row blocks are numbered from 1, and going through them by number gives the physical order,
    // which the index order need not match.
    for (std::int32_t block = 1; block <= t.owner.rows->GetBlockCount(); ++block) {
        TORXBlockHandle h(t.owner.rows->GetBlock(block, false));
        auto* row = static_cast<TORXRowsetRow*>(h.Get());
        // Deleted rows keep their block in the file until it is reused, so they are skipped here.
        if (row->Status() != rowfile::kStatusInUse) continue;
        v.BindRow(row);
        const std::int32_t a = v[1].GetAsInteger();
        s.rows[a] = {v[0].GetAsInteger(), contents.at(a)};
        s.physical.push_back(a);
        // Unbound before h releases the block at the end of the iteration.
        v.BindRow(nullptr);
    }
    return s;
}

std::vector<std::string> Records(MaintTable& t) {
    std::vector<std::string> out;
    TORXMemoryStream record;
    // The loop has no step of its own: ReadRecord moves block on past the record it has read, as a
    // record can take more than one block.
    for (std::int32_t block = 1; block <= t.owner.publish->GetBlockCount();) {
        t.owner.publish->ReadRecord(block, record);
        out.emplace_back(record.Memory(), record.Memory() + record.Size());
    }
    return out;
}

}  // namespace

TEST(TableMaint, OptimizeCopiesTenThousandRowsInKeyOrderWithTheirIdsAndBlobs) {
    ScratchFolder folder;
    // Both tables Exclusive, as OPTIMIZE holds them: no flush per row.
    MaintTable t(folder.Path(), "T", true, MaintTable::kChecksum, 512, true);
    // A fixed seed, so that a failure can be repeated with the same data.
    std::mt19937 random(30);
    std::vector<std::int32_t> keys(10'000);
    // The keys are 0, 3, 6 up to 29,997. The shuffle then makes the physical order differ from the
    // key order; otherwise the sorted check on the copy would pass without any reordering.
    for (std::int32_t i = 0; i < 10'000; ++i) keys[static_cast<size_t>(i)] = i * 3;
    std::shuffle(keys.begin(), keys.end(), random);
    t.BeginBatch();
    for (std::int32_t a : keys) {
        // Lengths from 0 to 199, so empty BLOBs occur as well. The line below makes the BLOB NULL
        // for each a divisible by 4.
        const std::string blob = Pattern(static_cast<std::int32_t>(random() % 200), static_cast<char>('a' + a % 20));
        t.Insert(a, a % 4 == 0 ? nullptr : &blob);
        // Closes a batch at every 500 rows. At 10,000 rows this opens one more, and the deletes
        // below run in it.
        if (t.rowsByA.size() % 500 == 0) {
            t.EndBatch();
            t.BeginBatch();
        }
    }
    // Deletes the first three of each ten keys: 1,000 groups of three, so 3,000 rows go and 7,000
    // stay. Their blocks leave gaps that the copy must not take over.
    for (size_t i = 0; i < keys.size(); i += 10)
        for (size_t j = i; j < i + 3; ++j) t.Delete(keys[j]);
    t.EndBatch();
    // Records of 40, 110, 180, 250 and 320 bytes, so that they take different numbers of blocks.
    for (int r = 0; r < 5; ++r) Publish(t, Pattern(40 + r * 70, 'p'));
    const Snapshot before = Take(t);
    ASSERT_EQ(before.rows.size(), 7'000u);
    const auto sourceBytes = TableBytes(folder.Path());

    // The target lies in the same folder. TableBytes takes names beginning with "T.", so the check
    // that the source was not written is not disturbed by it.
    MaintTable w(folder.Path(), "W", true, MaintTable::kChecksum, 512, true);
    w.owner.bracketInserts = false;
    w.BeginBatch();
    t.owner.services.logged.clear();
    // The last argument is the index that gives the order of the copy, here 0, the primary key.
    ASSERT_TRUE(tablemaint::OptimizeTable(t.owner, w.owner, 0));
    w.batching = false;
    EXPECT_TRUE(Logged(t.owner.services.logged, "Optimization of the table T started at "));
    EXPECT_TRUE(Logged(t.owner.services.logged, "Optimization of the table T ended at "));
    EXPECT_EQ(TableBytes(folder.Path()), sourceBytes) << "the source was written";

    const Snapshot after = Take(w);
    EXPECT_EQ(after.rows, before.rows);  // row IDs, values and BLOB bytes
    EXPECT_TRUE(std::is_sorted(after.physical.begin(), after.physical.end()));
    // As many blocks as rows and, in the next line, an empty free list: the copy has no gaps.
    EXPECT_EQ(w.owner.rows->GetBlockCount(), 7'000);
    EXPECT_EQ(w.owner.rows->FreeListHead(), 0);
    EXPECT_EQ(w.owner.rows->RowCount(), 7'000);
    // The counters are carried over and not worked out from the 7,000 rows, so the numbering goes
    // on where the source stood.
    EXPECT_EQ(w.owner.rows->LastRowId(), t.owner.rows->LastRowId());
    EXPECT_EQ(w.owner.rows->LastVersion(), t.owner.rows->LastVersion());
    EXPECT_EQ(Records(w), Records(t));
    for (std::int32_t kind = 0; kind < 4; ++kind) {
        // PresentFiles lists both tables in the same order, so the same position gives the same
        // kind of file. All four are present, as both tables are published.
        auto* from = tablemaint::PresentFiles(t.owner)[static_cast<size_t>(kind)];
        auto* to = tablemaint::PresentFiles(w.owner)[static_cast<size_t>(kind)];
        EXPECT_LE(std::filesystem::file_size(to->FullPath()), std::filesystem::file_size(from->FullPath()))
            << to->FileName();
    }
    w.owner.services.logged.clear();
    EXPECT_TRUE(tablemaint::VerifyTable(w.owner, false, false));
    EXPECT_EQ(Errors(w.owner.services.logged), std::vector<std::string>{});
}

// OPTIMIZE reads the rows through an index, so a bad index would lose or double rows in the copy.
// It has to refuse with 601 and leave the source as it is.
TEST(TableMaint, OptimizeRefusesAnIndexThatMissesOrRepeatsRows) {
    struct Case {
        const char* name;
        std::function<void(MaintTable&)> damage;
        const char* text;
    } cases[] = {
        {"a key removed",
         [](MaintTable& t) {
             Damage(t, [&] {
                 BoundRow r(t, 3);
                 TORXIndexNavigator(*t.owner.index, 1).DeleteKey(*t.owner.KeyOf(1, r.values));
             });
         },
         "The table T is corrupt (The index ByA reaches 3 of the 4 rows of the table)"},
        {"a row reached twice",
         [](MaintTable& t) {
             Damage(t, [&] {
                 BoundRow r(t, 3);
                 auto key = t.owner.KeyOf(1, r.values);
                 // Adds a second entry for row 3 under the a value 100. The index then holds 5
                 // keys for 4 rows, in the order 1, 2, 3, 4, 100, and a walk meets row 3 again at
                 // the end.
                 key->GetValue(0)->SetAsInteger(100);
                 TORXIndexNavigator(*t.owner.index, 1).InsertKey(*key, t.rowsByA.at(3));
             });
         },
         "The index ByA reaches the row 3 twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        MaintTable t(folder.Path());
        FillFixture(t);
        c.damage(t);
        const auto before = TableBytes(folder.Path());
        MaintTable w(folder.Path(), "W");
        try {
            tablemaint::OptimizeTable(t.owner, w.owner, 1);
            // Not FAIL, which would leave the test function and skip the remaining cases.
            ADD_FAILURE() << "copied through a damaged index";
        } catch (const EORXException& e) {
            EXPECT_EQ(e.ErrorCode(), 601);
            EXPECT_NE(e.ErrorMessage().find(c.text), std::string::npos) << e.ErrorMessage();
        }
        EXPECT_EQ(TableBytes(folder.Path()), before);
    }
}

// --- PUBLISH and UNPUBLISH ----------------------------------------------------

namespace {

// Reads the structure checksum from the first four bytes of the file, in the machine's byte order.
// A missing or shorter file gives 0.
std::uint32_t DiskChecksum(const std::string& path) {
    const auto bytes = FileBytes(path);
    std::uint32_t v = 0;
    if (bytes.size() >= 4) std::memcpy(&v, bytes.data(), 4);
    return v;
}

}  // namespace

TEST(TableMaint, UnpublishRemovesTheLogAndPublishCreatesIt) {
    ScratchFolder folder;
    MaintTable t(folder.Path());
    FillFixture(t);
    Publish(t, Pattern(120, 'p'));
    // Kept in a variable, so that the checks after the log is gone and created again look at the
    // same path.
    const std::string log = t.owner.publish->FullPath();
    ASSERT_TRUE(std::filesystem::exists(log));

    tablemaint::UnpublishTable(t.owner);
    t.owner.CommitCatalog();
    // Comes after the catalog commit: the log is first retired and then deleted, so until the
    // commit there is still something to go back to.
    tablemaint::DeleteRetiredPublishedLog(t.owner);
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_FALSE(std::filesystem::exists(t.owner.publish->OldCopyPath()));
    // Changing the published state changes the table's checksum, and each remaining file must
    // carry the new one in its header.
    for (TORXTableFileManager* f : tablemaint::PresentFiles(t.owner))
        EXPECT_EQ(DiskChecksum(f->FullPath()), t.owner.checksum) << f->FileName();
    EXPECT_EQ(tablemaint::GetPublishedSize(t.owner), 0);
    t.owner.services.logged.clear();
    EXPECT_TRUE(tablemaint::VerifyTable(t.owner, false, false));
    EXPECT_EQ(Errors(t.owner.services.logged), std::vector<std::string>{});

    tablemaint::PublishTable(t.owner, 1);
    t.owner.CommitCatalog();
    EXPECT_EQ(t.owner.publishMode, 1);
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_EQ(t.owner.publish->GetBlockCount(), 0);
    for (TORXTableFileManager* f : tablemaint::PresentFiles(t.owner))
        EXPECT_EQ(DiskChecksum(f->FullPath()), t.owner.checksum) << f->FileName();
    Publish(t, "after");
    // Just the new record: the 120 bytes published before must not come back with the new log.
    EXPECT_EQ(Records(t), std::vector<std::string>{"after"});
    EXPECT_EQ(t.Contents().size(), 4u);
}

TEST(TableMaint, APublishKilledAtAnyFileCallLeavesTheTableUnpublishedOrPublished) {
    ScratchFolder unpublished;
    std::map<std::int32_t, std::string> rows;
    std::uint32_t publishedChecksum = 0;
    {
        MaintTable t(unpublished.Path(), "T", false);
        FillFixture(t);
        rows = t.Contents();
        // Asked for after the files were filled as unpublished. It gives the checksum that the
        // files must carry once published, which the checks below need for opening the table on
        // that side.
        publishedChecksum = t.owner.SetPublished(true, 0);
    }
    int published = 0;
    const auto marker = [](const std::string& path) { return path + "/catalog-committed"; };
    const int killed = KillRuns(
        unpublished.Path(), 1, false,
        [&](const std::string& path, MaintTable& t) {
            // A kill in here leaves no marker, so the table must come back unpublished.
            tablemaint::PublishTable(t.owner, 0);
            // The stand-in catalog commit, then the files'.
            std::ofstream(marker(path)) << "published";
            // The marker's stream is a temporary that is closed at the end of its statement, so
            // the marker is on disk before this starts. A kill from here on must leave the table
            // published.
            t.owner.CommitCatalog();
        },
        [&](const std::string& path) {
            // The catalog decides: the journal commits or rolls back by it.
            const bool isPublished = std::filesystem::exists(marker(path));
            if (isPublished) ++published;
            // Opened the way the catalog would describe it, with the matching checksum.
            MaintTable t(path, "T", isPublished, isPublished ? publishedChecksum : MaintTable::kChecksum);
            // A mixture, with some files on the old checksum and others on the new one, fails for
            // either outcome.
            for (TORXTableFileManager* f : tablemaint::PresentFiles(t.owner))
                EXPECT_EQ(DiskChecksum(f->FullPath()), t.owner.checksum) << f->FileName();
            EXPECT_EQ(t.Contents(), rows);
            EXPECT_EQ(Findings(t), std::vector<std::string>{});
        });
    EXPECT_GT(killed, 2);
    // Shows that kills also fell into the commit of the files, after the marker, and not just into
    // the publishing itself.
    EXPECT_GT(published, 0);
}

TEST(TableMaint, AnOptimizeKilledAtAnyFileCallLeavesTheSourceUntouched) {
    ScratchFolder filled;
    {
        MaintTable t(filled.Path());
        FillFixture(t);
        Publish(t, Pattern(100, 'p'));
    }
    const auto source = TableBytes(filled.Path());
    const int killed = KillRuns(
        filled.Path(), 11, true,
        [](const std::string& path, MaintTable& t) {
            MaintTable w(path, "W");
            // Passes the counting on to the target's files, so that kills also fall on writes to
            // W. It is set after W is open, so opening W is not counted there.
            w.files.plan = t.files.plan;
            tablemaint::OptimizeTable(t.owner, w.owner, 0);
        },
        [&](const std::string& path) {
            // Compared before the table is opened, unlike in the repair test: the source's files
            // must not even need a recovery.
            EXPECT_EQ(TableBytes(path), source);
            MaintTable t(path);
            EXPECT_EQ(Findings(t), std::vector<std::string>{});
        });
    EXPECT_GT(killed, 3);
}
