// Row locks, write brackets, table transactions and the faults of the
// table manager: a row held by another process, 1007/1008/1010, deferred
// locks, Exclusive tables, what reaches the disk when, other sessions'
// view, missing files, the Read lock after a failed read, and unlocking.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <set>

#include "orxblobfile.h"
#include "orxerror.h"
#include "orxindexmgr.h"
#include "orxrowsetfile.h"
#include "table_manager_fixture.h"
#include "table_test_support.h"

namespace halvo {
namespace {

using testing::TTableDatabase;
using testing::TTableDefinition;
using testing::TTableRow;

using testing::ErrorOf;
using testing::IdsByIndex;

// Each database object builds its own table from this one definition. A second session over the
// same folder calls it again, and the two must agree because they read the same files.
TORXBaseTable& Items(TTableDatabase& db) {
    return db.CreateTable("Items", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Name", dtChar, 30);
        d.PrimaryKey("PK", {"ID"});
        d.Index("ByName", {"Name"});
    });
}

// Returns the new row's number, which the tests use for locks and loads. The names sort as text,
// so "item 10" comes before "item 2" and the name index has another order than the ID index.
std::int32_t AddItem(TORXTableManager& m, std::int32_t id) {
    TTableRow row(m);
    row.Set("ID", id).Set("Name", "item " + std::to_string(id));
    return row.Insert();
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string and
// no error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The table files of a table, as they are on disk.
std::map<std::string, std::string> Snapshot(TTableDatabase& db, const std::string& table) {
    std::map<std::string, std::string> files;
    // The dot belongs to the prefix, so a table whose name merely starts the same is left out.
    // Since the map is keyed by file name, comparing two snapshots also notices a file that was
    // added or removed.
    for (const auto& entry : std::filesystem::directory_iterator(db.folder->path))
        if (entry.path().filename().string().rfind(table + ".", 0) == 0)
            files[entry.path().filename().string()] = ReadFile(entry.path().string());
    return files;
}

// A helper process that holds one byte lock of a file until it is killed.
class THelperLock {
public:
    THelperLock(const std::string& path, std::int64_t offset) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        // A separate process is needed for a holder that shares nothing with the session under
        // test. The child opens the file itself, so its lock belongs to an open file description
        // of its own and conflicts with locks the parent takes.
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(path.c_str(), O_RDWR);
            // Locks of an open file description require l_pid to be 0, which the empty initialiser
            // provides.
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = offset;
            fl.l_len = 1;
            // F_OFD_SETLK does not wait: if the byte is already locked the call fails at once and
            // the child answers 0.
            const char answer = fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? '1' : '0';
            if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
            // The lock lasts as long as the descriptor stays open, so the child must stay alive
            // and idle until the destructor kills it.
            for (;;) ::pause();
        }
        char answer = '0';
        // The read blocks until the child has tried its lock, so when the constructor returns the
        // field locked tells the outcome and no test has to sleep.
        if (::read(ready[0], &answer, 1) != 1) answer = '0';
        ::close(ready[0]);
        ::close(ready[1]);
        locked = answer == '1';
    }
    ~THelperLock() {
        // With a pid of -1, kill would signal every process it may reach, so the test for a real
        // child is essential. Waiting after the kill reaps the child and makes sure its lock is
        // gone before the destructor ends.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool locked = false;

private:
    pid_t pid_ = -1;
};

TEST(TableManagerLocks, ARowHeldByAnotherProcessFailsAfterItsRetries) {
    TTableDatabase db;
    TORXBaseTable& t = Items(db);
    TORXTableManager& m = db.Open(t);
    const std::int32_t row = AddItem(m, 1);
    TTableRow r(m);
    r.Load(row);
    // The helper locks exactly the byte that the manager uses for this row, so the refusal comes
    // from the operating system's lock and not from the manager's own list.
    THelperLock helper(m.GetRowsetManager()->FullPath(), m.GetRowsetManager()->RowLockOffset(row));
    ASSERT_TRUE(helper.locked);
    // The arguments after the row are the versions as loaded, then three flags. The first of those
    // skips the version test when true; here it is false, so a full lock with its test is asked
    // for.
    auto lock = [&] { m.LockRow(&m, row, r.rowVersion, r.updateCounter, false, false, false); };
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf(lock), std::make_pair(1005, std::string("Cannot lock the row in the table Items")));
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // 16 tries 100 ms apart: at least the 15 pauses between them, and far
    // less than tries a second apart would take, however loaded the machine.
    EXPECT_GE(waited.count(), 1400) << "16 tries, 100 ms apart";
    EXPECT_LT(waited.count(), 15000) << "16 tries, 100 ms apart";
    // No retry: one try, and the pause (a minute here) is never taken.
    db.session.retryCount = 0;
    db.session.waitTime = 60000;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorOf(lock).first, 1005);
    waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Half the pause is enough to decide: one pause taken would already last 60,000 ms, while a
    // slow machine still has 30 seconds for a single try.
    EXPECT_LT(waited.count(), 30000) << "one try without waiting";
    // The refused row must leave no entry in the manager's own list either, or the session would
    // believe it holds a row it does not.
    EXPECT_FALSE(m.IsRowLocked(row, true));
    db.Close(m);
}

TEST(TableManagerLocks, DeletedModifiedAndInvisibleRows) {
    TTableDatabase db;
    TORXBaseTable& t = Items(db);
    TORXTableManager& m = db.Open(t);
    const std::int32_t first = AddItem(m, 1);
    const std::int32_t second = AddItem(m, 2);
    // Both rows are loaded before the other session writes, so their versions are out of date when
    // they are used for the locks below.
    TTableRow a(m), b(m);
    a.Load(first);
    b.Load(second);

    // Another session changes one row and deletes the other.
    TTableDatabase other(db);
    // The second session has its own table object and manager over the same folder, so its changes
    // reach the first manager only through the files.
    TORXBaseTable& t2 = Items(other);
    TORXTableManager& o = other.Open(t2);
    TTableRow changed(o);
    changed.Load(first);
    changed.Set("Name", "changed");
    changed.Update();
    TTableRow gone(o);
    gone.Load(second);
    gone.Delete();

    // Row two has both changed and gone since it was loaded. The error tells of the deletion, so
    // that case is decided ahead of the comparison of versions.
    EXPECT_EQ(ErrorOf([&] { m.LockRow(&m, second, b.rowVersion, b.updateCounter, false, false, false); }),
              std::make_pair(1007, std::string("The row has been deleted since last cached for the table Items")));
    EXPECT_EQ(ErrorOf([&] { m.LockRow(&m, first, a.rowVersion, a.updateCounter, false, false, false); }),
              std::make_pair(1008, std::string("The row has been modified since last cached for the table Items")));
    EXPECT_FALSE(m.IsRowLocked(first, true)) << "a refused row is unlocked again";
    // The true after the versions skips the test, so the outdated values are accepted. The result
    // tells whether this call took the lock: true the first time, false when the same owner
    // already has it.
    EXPECT_TRUE(m.LockRow(&m, first, a.rowVersion, a.updateCounter, true, false, false)) << "no test";
    EXPECT_FALSE(m.LockRow(&m, first, a.rowVersion, a.updateCounter, true, false, false)) << "already held";
    // The other manager serves here only as a different owner; the call still goes to the first
    // manager. Ownership is thus kept per owner object and not per session.
    EXPECT_EQ(ErrorOf([&] { m.LockRow(&o, first, a.rowVersion, a.updateCounter, true, false, false); }).first,
              1005)
        << "held by another owner";
    EXPECT_EQ(ErrorOf([&] { m.CheckRowVisible(first, second); }).first, 1010);
    // The row was still locked by the untested lock above, so the failed visibility check has also
    // given that lock back.
    EXPECT_FALSE(m.IsRowLocked(first, true));
    other.Close(o);
    db.Close(m);
}

TEST(TableManagerLocks, InsideATransactionChangedRowsStayLockedUntilItEnds) {
    // Both endings run the same steps on a fresh database, so the release of the locks is checked
    // for commit and for rollback alike.
    for (const bool commit : {true, false}) {
        TTableDatabase db;
        db.session.protocol = lpOptimistic;
        TORXBaseTable& t = Items(db);
        TORXTableManager& m = db.Open(t);
        const std::int32_t kept = AddItem(m, 1);
        // The database's flag is set before the manager's transaction starts and cleared after it
        // ends, so both agree while rows are written.
        db.inTransaction = true;
        m.StartTransaction(true);
        ASSERT_TRUE(m.InTableTransaction());
        const std::int32_t added = AddItem(m, 2);
        TTableRow row(m);
        row.Load(kept);
        row.Set("Name", "x");
        row.Update();
        EXPECT_TRUE(m.IsRowLocked(added, true)) << "the new row is kept locked";
        EXPECT_TRUE(m.IsRowLocked(kept, true)) << "the updated row is kept locked";
        TTableDatabase other(db);
        // Without retries a refused lock fails at once, which keeps the test short.
        other.session.retryCount = 0;
        TORXTableManager& o = other.Open(Items(other));
        TTableRow theirs(o);
        theirs.Load(kept);
        // The version test is skipped, so the 1005 can only come from the row being held and not
        // from a changed version.
        EXPECT_EQ(ErrorOf([&] { o.LockRow(&o, kept, theirs.rowVersion, theirs.updateCounter, true, false, false); })
                      .first,
                  1005);
        if (commit)
            m.CommitTransaction(false);
        else
            m.RollbackTransaction();
        db.inTransaction = false;
        EXPECT_FALSE(m.IsRowLocked(kept, true));
        EXPECT_FALSE(m.IsRowLocked(added, true));
        if (commit) {
            // RefreshIfChanged takes in what others have written and leaves the Read lock held, so
            // each refresh is followed by a release. Without the refresh this session would go on
            // counting the rows it knew before.
            o.RefreshIfChanged(false);
            o.ReleaseReadLock();
            EXPECT_EQ(o.GetRowCount(), 2) << "committed";
            // The commit changed the row's version, so the row is loaded again. With the old
            // values the tested lock below would fail with 1008.
            theirs.Load(kept);
            EXPECT_TRUE(o.LockRow(&o, kept, theirs.rowVersion, theirs.updateCounter, false, false, false));
            o.UnlockRow(kept);
        } else {
            EXPECT_EQ(m.GetRowCount(), 1) << "rolled back";
        }
        other.Close(o);
        db.Close(m);
    }
}

// Table files on a file manager that counts writes per file.
class TCountingDatabase : public TTableDatabase {
public:
    TCountingDatabase() = default;
    explicit TCountingDatabase(std::shared_ptr<testing::TTableFolder> folder) : TTableDatabase(std::move(folder), false) {}
    // The managers must go here and not in the base destructor: they use the counting file
    // manager, a member of this class that is destroyed before the base destructor runs.
    ~TCountingDatabase() override {
        managers.CloseKeptOpenManagers();
        managers.FreeManagers();
    }
    TORXFileManager& disk() override { return counting; }
    // Adds up the writes to files with "Items." in their name, so writes to other files do not
    // disturb the tests. The per-file counts are read here without the plan's Counting switch
    // being on.
    int Writes() {
        int n = 0;
        for (auto& [name, c] : counting.plan.PerFile)
            if (name.find("Items.") != std::string::npos) n += c.Writes;
        return n;
    }
    testing::FaultFileManager counting;
};

TEST(TableManagerWrites, AnExclusiveTableTakesNoRowLocksAndDoesNotFlushEachRow) {
    TCountingDatabase db;
    TORXBaseTable& t = Items(db);
    {
        // The first opening creates the files, so the Exclusive opening below starts from existing
        // ones and creation does not mix with the row writes being measured.
        TORXTableManager& m = db.Open(t);
        db.Close(m);
    }
    TORXTableManager& m = db.Open(t, ltExclusive);
    const int before = db.Writes();
    for (int i = 1; i <= 20; ++i) AddItem(m, i);
    EXPECT_EQ(db.Writes(), before) << "nothing written per row";
    TTableRow row(m);
    row.Load(1);
    // Under an Exclusive table lock the call still reports success, yet no entry is made, since no
    // other session can reach the rows. Callers can use the same path in either mode.
    EXPECT_TRUE(m.LockRow(&m, 1, row.rowVersion, row.updateCounter, false, false, false));
    EXPECT_EQ(m.RowLockRuns().HeldCount(), 0);
    // The row is accepted as current although no row lock stands behind it.
    EXPECT_NO_THROW(m.CheckRowCurrent(1, row.rowVersion, row.updateCounter, false, true));
    m.Flush();
    EXPECT_GT(db.Writes(), before);
    db.Close(m);
    // Closing the manager does not give back the table's Exclusive lock, so it is released
    // separately and only after the files are closed.
    m.Unlock(ltExclusive);
}

TEST(TableManagerWrites, RowsInsertedInABracketOfAnExclusiveTableTakeNoRowLocks) {
    TTableDatabase db;
    TORXBaseTable& t = Items(db);
    {
        TORXTableManager& m = db.Open(t);
        db.Close(m);
    }
    TORXTableManager& m = db.Open(t, ltExclusive);
    // In a table held Shared, rows added inside a bracket are kept locked until it ends. Here the
    // Exclusive lock already covers them, so even the list of runs must stay empty.
    m.BeginWrite();
    ASSERT_TRUE(m.InTableTransaction());
    const std::int32_t row = AddItem(m, 1);
    AddItem(m, 2);
    EXPECT_FALSE(m.IsRowLocked(row, true));
    EXPECT_EQ(m.RowLockRuns().Count(), 0);
    m.EndWrite();
    EXPECT_EQ(m.GetRowCount(), 2);
    db.Close(m);
    m.Unlock(ltExclusive);
}

TEST(TableManagerWrites, NothingReachesDiskBeforeEndWriteAndCancelWriteLeavesItAsItWas) {
    TCountingDatabase db;
    TORXBaseTable& t = Items(db);
    TORXTableManager& m = db.Open(t);
    AddItem(m, 1);
    TTableDatabase other(db);
    TORXTableManager& o = other.Open(Items(other));
    // Gives the number of rows another session sees now. The refresh is what makes the answer
    // current, and the Read lock it takes is released at once so that it cannot hold up the
    // writer.
    auto seen = [&] {
        o.RefreshIfChanged(false);
        o.ReleaseReadLock();
        return o.GetRowCount();
    };
    EXPECT_EQ(seen(), 1);

    const auto before = Snapshot(db, "Items");
    const int writes = db.Writes();
    m.BeginWrite();
    for (int i = 2; i <= 30; ++i) AddItem(m, i);
    EXPECT_EQ(db.Writes(), writes) << "nothing reaches disk inside the bracket";
    EXPECT_EQ(seen(), 1) << "another session sees nothing yet";
    m.CancelWrite();
    // The files are compared byte by byte, which is stricter than the count of writes: content,
    // names and sizes must all be the same.
    EXPECT_EQ(Snapshot(db, "Items"), before) << "CancelWrite leaves the disk as it was";
    EXPECT_EQ(m.GetRowCount(), 1);
    EXPECT_FALSE(t.HoldsLock(ltTransaction));

    m.BeginWrite();
    // The same IDs 2 to 30 are inserted once more. Had the cancelled bracket left a key behind in
    // memory, the primary key would refuse them as duplicates.
    for (int i = 2; i <= 30; ++i) AddItem(m, i);
    m.EndWrite();
    EXPECT_GT(db.Writes(), writes);
    EXPECT_EQ(seen(), 30) << "seen after EndWrite";
    EXPECT_FALSE(t.HoldsLock(ltTransaction));
    other.Close(o);
    db.Close(m);
}

TEST(TableManagerWrites, RowsWrittenInsideABracketTakeNoWriteLockOfTheirOwn) {
    TTableDatabase db;
    TORXBaseTable& t = Items(db);
    TORXTableManager& m = db.Open(t);
    const std::int32_t first = AddItem(m, 1);
    TTableDatabase other(db);
    TORXTableManager& o = other.Open(Items(other));
    m.BeginWrite();
    // The bracket itself counts as one use of the table. Each row write inside adds its own use
    // and must take it off again, so the count is back at 1 after all of them.
    EXPECT_EQ(t.UseCount(), 1);
    // A reader holds its Read lock all along: a Write lock would wait for it.
    o.RefreshIfChanged(false);
    ASSERT_TRUE(o.HoldsReadLock());
    for (int i = 2; i <= 20; ++i) AddItem(m, i);
    TTableRow row(m);
    row.Load(first);
    row.Set("Name", "renamed");
    row.Update();
    // The new row is added first and its number then loaded, so an insert and a delete of the same
    // row both happen inside the bracket.
    row.Load(AddItem(m, 21));
    row.Delete();
    EXPECT_EQ(t.UseCount(), 1) << "each row's nested use is given back";
    EXPECT_FALSE(t.HoldsLock(ltWrite));
    EXPECT_EQ(o.GetRowCount(), 1) << "the reader sees nothing of the bracket";
    // The reader must let go before EndWrite, which needs the Write lock to put the bracket on
    // disk and would wait for this Read lock.
    o.ReleaseReadLock();
    m.EndWrite();
    EXPECT_EQ(t.UseCount(), 0);
    EXPECT_FALSE(t.HoldsLock(ltTransaction));
    o.RefreshIfChanged(false);
    o.ReleaseReadLock();
    // The first row, 19 rows numbered 2 to 20, and row 21 added and deleted again leave 20.
    EXPECT_EQ(o.GetRowCount(), 20);
    other.Close(o);
    db.Close(m);
}

TEST(TableManagerLocks, RowsInsertedInABracketTakeAByteLockOnlyWhenLockedAgain) {
    TTableDatabase db;
    db.session.protocol = lpOptimistic;
    TORXBaseTable& t = Items(db);
    TORXTableManager& m = db.Open(t);
    // This is the file's own list of byte locks, separate from what IsRowLocked answers. Comparing
    // the two shows that a row can count as locked without a byte lock of its own.
    const TORXFileLockList& byteLocks = m.GetRowsetManager()->Stream()->File().Locks();
    const std::int32_t before = byteLocks.Count();
    m.BeginWrite();
    std::vector<std::int32_t> added;
    for (int i = 1; i <= 40; ++i) added.push_back(AddItem(m, i));
    EXPECT_EQ(byteLocks.Count(), before) << "no byte lock per inserted row";
    for (std::int32_t row : added) EXPECT_TRUE(m.IsRowLocked(row, true)) << "each new row is kept locked";
    // Locked again by the session (an edit), the row takes its byte lock and
    // keeps it when released, as any row changed inside the bracket.
    TTableRow row(m);
    // Index 5 is the sixth insert, so the row with ID 6. Only this row is touched again, which is
    // why the count may rise by exactly one.
    row.Load(added[5]);
    row.Set("Name", "edited");
    row.Update();
    EXPECT_EQ(byteLocks.Count(), before + 1);
    EXPECT_TRUE(m.IsRowLocked(added[5], true));
    TTableDatabase other(db);
    other.session.retryCount = 0;
    TORXTableManager& o = other.Open(Items(other));
    // The versions are given as 0 because the true after them skips the test. The refusal rests on
    // the lock alone.
    EXPECT_EQ(ErrorOf([&] { o.LockRow(&o, added[5], 0, 0, true, false, false); }).first, 1005);
    m.EndWrite();
    EXPECT_EQ(byteLocks.Count(), before) << "the bracket's end releases every lock";
    for (std::int32_t r : added) EXPECT_FALSE(m.IsRowLocked(r, true));
    // The session opened its view while the bracket was running, so it refreshes before it loads a
    // row that only the end of the bracket put on disk.
    o.RefreshIfChanged(false);
    o.ReleaseReadLock();
    TTableRow theirs(o);
    theirs.Load(added[5]);
    EXPECT_TRUE(o.LockRow(&o, added[5], theirs.rowVersion, theirs.updateCounter, true, false, false));
    o.UnlockRow(added[5]);
    other.Close(o);
    db.Close(m);
}

TEST(TableManagerWrites, TransactionsJoinBracketsAndTablesOpenedInsideThem) {
    TTableDatabase db;
    TORXBaseTable& t = Items(db);
    {
        TORXTableManager& m = db.Open(t);
        AddItem(m, 1);
        db.Close(m);
    }
    // The flag is set before the table is opened, because joining happens during the opening. No
    // StartTransaction is called on this manager.
    db.inTransaction = true;
    TORXTableManager& m = db.Open(t);
    EXPECT_TRUE(m.InTableTransaction()) << "a table first opened inside a transaction joins it";
    EXPECT_EQ(m.GetRowsetManager()->UpdateMode(), tablefile::kModeUpdating);
    m.BeginWrite();
    AddItem(m, 2);
    // The bracket lies inside the transaction, so ending or cancelling it decides nothing. The
    // rows wait for the commit or rollback of the whole transaction.
    m.CancelWrite();
    EXPECT_EQ(m.GetRowCount(), 2) << "CancelWrite inside a transaction discards nothing";
    TTableDatabase other(db);
    TORXTableManager& o = other.Open(Items(other));
    auto seen = [&] {
        o.RefreshIfChanged(false);
        o.ReleaseReadLock();
        return o.GetRowCount();
    };
    // One row: the insert is visible to its own session but has not reached the files, so the
    // other session still sees the state before the transaction.
    EXPECT_EQ(seen(), 1);
    m.CommitTransaction(false);
    db.inTransaction = false;
    EXPECT_EQ(seen(), 2) << "seen after commit";
    other.Close(o);
    db.Close(m);
}

TEST(TableManagerWrites, AFailingBeginUpdateLeavesNoFileInUpdateMode) {
    TTableDatabase db;
    TORXBaseTable& t = Items(db);
    TORXTableManager& m = db.Open(t);
    AddItem(m, 1);
    // Another writer left an index header that cannot be read.
    std::filesystem::resize_file(m.GetIndexManager()->FullPath(), 10);
    EXPECT_NE(ErrorOf([&] { m.BeginWrite(); }).first, 0);
    // Whichever file had entered update mode before the failure must be taken back out of it. A
    // file left behind in that mode would keep later changes in memory as if a bracket were open.
    EXPECT_NE(m.GetRowsetManager()->UpdateMode(), tablefile::kModeUpdating);
    EXPECT_NE(m.GetIndexManager()->UpdateMode(), tablefile::kModeUpdating);
    EXPECT_FALSE(m.InTableTransaction());
    EXPECT_FALSE(t.HoldsLock(ltTransaction));
    // The index file is still cut short, so closing may fail on it too. Either outcome is
    // accepted, since the checks are already done.
    try {
        db.Close(m);
    } catch (const EORXException&) {
    }
}

TEST(TableManagerFaults, AMissingFileBesideItsCompanionsIsAnErrorNotANewEmptyFile) {
    TTableDatabase db;
    TORXColumn* body = nullptr;
    TORXBaseTable& t = db.CreateTable("Items", [&](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        body = &d.Column("Body", dtLOB);
    });
    const auto& settings = db.EngineSettings();
    // (A lost index file is made again from the rows: orxtablemaint_mgr_test.cpp.)
    for (const std::string& extension : {settings.TableExtension(), settings.TableBlobExtension()}) {
        {
            TORXTableManager& m = db.Open(t);
            TTableRow row(m);
            row.Set("ID", 1);
            row.Insert();
            db.Close(m);
        }
        const std::string path = db.folder->File("Items" + extension);
        std::filesystem::remove(path);
        // Each round removes one file and leaves its companions. Creating it anew would silently
        // turn a damaged table into one with missing content, so the opening must fail and name
        // the path.
        auto [code, message] = ErrorOf([&] { db.Open(t); });
        EXPECT_EQ(code, 601) << extension;
        EXPECT_NE(message.find(path), std::string::npos) << message;
        EXPECT_FALSE(std::filesystem::exists(path)) << "not re-created: " << extension;
        // All files absent: a new, empty table.
        for (const std::string& e :
             {settings.TableExtension(), settings.TableIndexExtension(), settings.TableBlobExtension()})
            std::filesystem::remove(db.folder->File("Items" + e));
        // The failed opening must not have left anything behind that spoils this one. With none of
        // the three files there, the same table object opens as a new table.
        TORXTableManager& m = db.Open(t);
        EXPECT_EQ(m.GetRowCount(), 0);
        db.Close(m);
    }
}

TEST(TableManagerFaults, TheReadLockIsReleasedWhenTheReadFails) {
    TTableDatabase db;
    TORXBaseTable& t = db.CreateTable("Items", [&](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Body", dtLOB);
    });
    TORXTableManager& m = db.Open(t);
    TORXMemoryStream source, target;
    const std::string text(2000, 'x');
    source.WriteFromBuffer(text.data(), static_cast<std::int32_t>(text.size()));
    std::int32_t first = 0, plain = 0, length = 0;
    // Both values are stored at level 0, so their chains hold the plain text. The second is later
    // read as if compressed, which must fail.
    m.WriteBlob(3, first, length, 0, source);
    m.WriteBlob(4, plain, length, 0, source);
    m.Flush();
    TTableDatabase other(db);
    // This table object is never opened, so its columns need not match the files. It stands for
    // the same table name and is used only to ask for locks.
    TORXBaseTable& theirs = Items(other);
    auto readByteFree = [&] {
        // Another session's Write lock needs every Read byte free.
        const bool ok = other.locks.LockExclusive(theirs, ltWrite, 50);
        if (ok) other.locks.UnlockExclusive(theirs, ltWrite);
        return ok;
    };
    struct Read {
        const char* what;
        std::function<void()> read;
    };
    // Each entry fails at a different stage: following the chain, inflating bytes that are plain
    // text, and reading row 99 of a table without rows. The target stream is shared, as its
    // content is not looked at.
    const std::vector<Read> reads = {
        {"a BLOB chain entered in its middle", [&] { m.ReadBlob(3, first + 1, target, false); }},
        {"compressed bytes that are not zlib", [&] { m.ReadBlob(4, plain, target, true); }},
        {"a row past the file", [&] { m.CheckRowCurrent(99, 1, 1, false, false); }},
    };
    for (const Read& r : reads) {
        // False means nothing had changed, yet the Read lock is taken all the same. Each round
        // takes it anew because the failing read of the round before has released it.
        EXPECT_FALSE(m.RefreshIfChanged(false));
        EXPECT_TRUE(t.HoldsLock(ltRead)) << r.what;
        EXPECT_NE(ErrorOf(r.read).first, 0) << r.what;
        EXPECT_FALSE(t.HoldsLock(ltRead)) << r.what;
        EXPECT_TRUE(readByteFree()) << r.what;
    }
    db.Close(m);
}

// Row files whose row locks refuse to be released at chosen offsets.
class TStuckUnlockFile : public TORXOSFile {
public:
    // The set is held by reference, so a test can add or clear offsets while the file is already
    // open.
    TStuckUnlockFile(TORXFileManager& manager, std::set<std::int64_t>& stuck) : TORXOSFile(manager), stuck_(stuck) {}
    bool UnlockRange(std::int64_t offset, std::int64_t length) override {
        // Returning false without calling the base reports a failed unlock and leaves the real
        // lock in place.
        if (stuck_.count(offset) != 0) return false;
        return TORXOSFile::UnlockRange(offset, length);
    }
    bool UnlockSpan(std::int64_t offset, std::int64_t length) override {
        // A span is refused if it contains any stuck offset. With offset 100 and length 3, 102 is
        // inside as 102 - 100 is less than 3, and 103 is not. Subtracting avoids adding offset and
        // length, which could overflow.
        for (const std::int64_t at : stuck_)
            if (at >= offset && at - offset < length) return false;
        return TORXOSFile::UnlockSpan(offset, length);
    }

private:
    std::set<std::int64_t>& stuck_;
};

class TStuckUnlockFiles : public TORXOSFileManager {
public:
    TStuckUnlockFiles() : TORXOSFileManager(nullptr) {}
    // Every file made by this manager shares the one set, so an offset listed there is stuck in
    // whichever of them is asked to release it.
    std::unique_ptr<TORXFile> CreateFileObject() override { return std::make_unique<TStuckUnlockFile>(*this, stuck); }
    std::set<std::int64_t> stuck;
};

class TStuckDatabase : public TTableDatabase {
public:
    // The set is emptied first so that closing can release its locks. The managers are then closed
    // while the file manager they use, a member of this class, still exists.
    ~TStuckDatabase() override {
        stuckFiles.stuck.clear();
        managers.CloseKeptOpenManagers();
        managers.FreeManagers();
    }
    TORXFileManager& disk() override { return stuckFiles; }
    TStuckUnlockFiles stuckFiles;
};

TEST(TableManagerFaults, UnlockAllRowsReleasesEveryLockBeforeRaising) {
    TStuckDatabase db;
    TORXBaseTable& t = Items(db);
    TORXTableManager& m = db.Open(t);
    std::vector<TTableRow> rows;
    for (int i = 1; i <= 3; ++i) AddItem(m, i);
    // In a new table the rows are numbered in the order of insertion, so i serves both as ID and
    // as row number.
    for (int i = 1; i <= 3; ++i) {
        TTableRow r(m);
        r.Load(i);
        m.LockRow(&m, i, r.rowVersion, r.updateCounter, false, false, false);
    }
    // Only the first row is made to fail. If the release stopped at the first error, rows 2 and 3
    // would stay locked and the other session's locks below would be refused.
    db.stuckFiles.stuck.insert(m.GetRowsetManager()->RowLockOffset(1));
    EXPECT_EQ(ErrorOf([&] { m.UnlockAllRows(); }).first, 1006);
    EXPECT_EQ(m.RowLockRuns().HeldCount(), 0) << "every entry is gone";
    db.stuckFiles.stuck.clear();
    TTableDatabase other(db);
    other.session.retryCount = 0;
    TORXTableManager& o = other.Open(Items(other));
    // Row 1 is left out, since its unlock was refused and its byte may still be locked in the
    // file.
    for (int i = 2; i <= 3; ++i) {
        TTableRow r(o);
        r.Load(i);
        EXPECT_TRUE(o.LockRow(&o, i, r.rowVersion, r.updateCounter, false, false, false)) << i;
    }
    other.Close(o);
    db.Close(m);
}

TEST(TableManagerWrites, FlushWriteWritesInsideABracketOnly) {
    TCountingDatabase db;
    TORXBaseTable& t = Items(db);
    TORXTableManager& m = db.Open(t);
    AddItem(m, 1);
    const int writes = db.Writes();
    m.FlushWrite();
    EXPECT_EQ(db.Writes(), writes) << "outside a single write it does nothing";
    m.BeginWrite();
    AddItem(m, 2);
    m.FlushWrite();
    EXPECT_GT(db.Writes(), writes);
    // Update mode must survive the flush, as the bracket goes on and the next insert has to stay
    // in memory until the next flush or the end.
    EXPECT_EQ(m.GetRowsetManager()->UpdateMode(), tablefile::kModeUpdating) << "the files stay in update mode";
    const int flushed = db.Writes();
    AddItem(m, 3);
    m.CancelWrite();
    // Row 1 was there before and row 2 was flushed, so only row 3 is dropped. A flush therefore
    // moves the point to which CancelWrite goes back.
    EXPECT_EQ(m.GetRowCount(), 2) << "what FlushWrite wrote stays; the rest is cancelled";
    EXPECT_EQ(db.Writes(), flushed);
    db.Close(m);
}

// Keys arriving in key order inside a bracket go to the last leaf without a
// descent; keys out of order, duplicates, flushes, cancelled splits and a
// later bracket keep both indexes whole and in order.
TEST(TableManagerWrites, KeysInsertedInKeyOrderInsideABracketKeepTheIndexesInOrder) {
    TTableDatabase db;
    TORXBaseTable& t = Items(db);
    TORXTableManager& m = db.Open(t);
    std::set<std::int32_t> ids;
    auto add = [&](std::int32_t id) {
        AddItem(m, id);
        ids.insert(id);
    };
    m.BeginWrite();
    for (std::int32_t id = 1; id <= 3000; ++id) {
        add(id);
        // Flushing after 700, 1400, 2100 and 2800 keys interrupts the run of ascending keys, so
        // whatever is remembered about the last leaf must still hold after the files are written.
        if (id % 700 == 0) m.FlushWrite();
    }
    // 3000 is the key inserted last, so the quick way to the last leaf must itself notice a
    // duplicate. 1500 below lies in the middle and tests the ordinary search. Neither failure ends
    // the bracket.
    const auto duplicate = ErrorOf([&] { AddItem(m, 3000); });
    EXPECT_NE(duplicate.second.find("Duplicate key 3000 found"), std::string::npos) << duplicate.second;
    EXPECT_NE(ErrorOf([&] { AddItem(m, 1500); }).second.find("Duplicate key 1500 found"), std::string::npos);
    // 0 and -7 belong before all other keys and so cannot go to the last leaf, while 3001 belongs
    // at the end again.
    add(0);
    add(-7);
    add(3001);
    m.EndWrite();
    // Splits of the last leaf that are cancelled, then the next bracket.
    m.BeginWrite();
    for (std::int32_t id = 3002; id <= 4000; ++id) AddItem(m, id);
    m.CancelWrite();
    m.BeginWrite();
    // These IDs were part of the cancelled bracket. A key left over from it would be reported as a
    // duplicate, and a stale last leaf would put them in the wrong place.
    for (std::int32_t id = 3002; id <= 3500; ++id) add(id);
    m.EndWrite();
    add(3501);

    // The set iterates in ascending order, so this list is the order in which a walk of the
    // primary key must return the rows.
    const std::vector<std::int32_t> sorted(ids.begin(), ids.end());
    EXPECT_EQ(IdsByIndex(m, "PK"), sorted);
    std::vector<std::int32_t> byName = IdsByIndex(m, "ByName");
    // The name index walks in text order, so only the content is compared. The size is checked as
    // well, because turning the list into a set would hide a row returned twice.
    EXPECT_EQ(std::set<std::int32_t>(byName.begin(), byName.end()), ids);
    EXPECT_EQ(byName.size(), ids.size());
    db.Close(m);
    TORXTableManager& again = db.Open(t);
    EXPECT_EQ(IdsByIndex(again, "PK"), sorted);
    bool changed = false;
    EXPECT_TRUE(again.GetIndexManager()->VerifyBlocks(false, changed));
    EXPECT_FALSE(changed);
    for (const char* index : {"PK", "ByName"})
        EXPECT_FALSE(again.GetIndexManager()->NeedsRebuild(testing::IndexNumber(t, index))) << index;
    db.Close(again);
}

// Rows in bulk go only into a table held Exclusive inside a write bracket
// whose rows nothing checks or computes (as a query's result table); there
// they take ascending row IDs and keys in every index, across flushes and
// reopening, as the full row write gives them.
TEST(TableManagerWrites, RowsInBulkKeepEveryIndexWhole) {
    TTableDatabase db;
    TORXBaseTable& plain = db.CreateTable("Bulk", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Name", dtChar, 30);
        d.Index("ByName", {"Name"});
        d.Index("ByID", {"ID"});
    });
    TORXBaseTable& keyed = Items(db);
    TORXBaseTable& notNull = db.CreateTable("BulkNotNull", [](TTableDefinition& d) {
        d.Column("ID", dtInteger).SetNotNull(true);
    });
    for (TORXBaseTable* t : {&plain, &keyed, &notNull}) {
        // Opening and closing once creates the files, so the Exclusive opening that follows finds
        // an existing table.
        db.Close(db.Open(*t));
        TORXTableManager& m = db.Open(*t, ltExclusive);
        EXPECT_FALSE(m.CanInsertRowsInBulk()) << "outside a bracket";
        m.BeginWrite();
        // Items is refused for its primary key and BulkNotNull for its NOT NULL column. Both would
        // need a check for each row, which the bulk path leaves out.
        EXPECT_EQ(m.CanInsertRowsInBulk(), t == &plain) << t->Name();
        m.EndWrite();
        db.Close(m);
        m.Unlock(ltExclusive);
    }
    {
        TORXTableManager& shared = db.Open(plain);
        shared.BeginWrite();
        EXPECT_FALSE(shared.CanInsertRowsInBulk()) << "not held Exclusive";
        shared.EndWrite();
        db.Close(shared);
    }

    TORXTableManager& m = db.Open(plain, ltExclusive);
    std::set<std::int32_t> ids;
    std::vector<std::int32_t> rowIds;
    m.BeginWrite();
    for (std::int32_t k = 1; k <= 3000; ++k) {
        // 1237 has no factor in common with 3000, so k from 1 to 3000 gives each ID from 1 to 3000
        // exactly once but in scattered order: 1238, 2475, 712 and so on.
        const std::int32_t id = (k * 1237) % 3000 + 1;
        TTableRow row(m);
        // The names count down as the IDs go up, so the two indexes receive their keys in
        // different orders from the same rows.
        row.Set("ID", id).Set("Name", "item " + std::to_string(3001 - id));
        std::int32_t rowNumber = 0;
        m.InsertRowInBulk(row.Values(), rowNumber);
        EXPECT_EQ(rowNumber, k);
        // Value 0 is the row ID, which the insert writes into the caller's buffer, so it can be
        // read without loading the row.
        rowIds.push_back(row.Values().GetValue(0)->GetAsInteger());
        ids.insert(id);
        if (k % 700 == 0) m.FlushWrite();
    }
    m.EndWrite();
    // The row IDs the table's counter gives, one after the other.
    std::vector<std::int32_t> counted(rowIds.size());
    std::iota(counted.begin(), counted.end(), 1);
    // The row IDs must follow the order of insertion without a gap, also across the flushes,
    // although the IDs in the ID column are scattered.
    EXPECT_EQ(rowIds, counted);
    const std::vector<std::int32_t> sorted(ids.begin(), ids.end());
    EXPECT_EQ(m.GetRowCount(), 3000);
    EXPECT_EQ(IdsByIndex(m, "ByID"), sorted);
    const std::vector<std::int32_t> byName = IdsByIndex(m, "ByName");
    EXPECT_EQ(std::set<std::int32_t>(byName.begin(), byName.end()), ids);
    EXPECT_EQ(byName.size(), ids.size());
    db.Close(m);
    m.Unlock(ltExclusive);
    TORXTableManager& again = db.Open(plain);
    EXPECT_EQ(IdsByIndex(again, "ByID"), sorted);
    bool changed = false;
    EXPECT_TRUE(again.GetIndexManager()->VerifyBlocks(false, changed));
    EXPECT_FALSE(changed);
    db.Close(again);
}

// Rows in bulk with key loads: indexes whose keys keep ascending (a primary
// key, a plain index with runs of equal keys, NULLs and the extreme
// Integers) are loaded leaf after leaf across flushes, an index whose keys
// stop ascending part-way or descend from the start goes on by inserts, and a
// later bracket finds every index holding keys and inserts. Indexes of the
// same key columns and layout (a primary key and a plain index of one
// column) share each row's key bytes, indexes of other columns or direction
// do not. Each index ends in the order the same rows give without loads, and
// its pages verify; a key a primary key already holds is refused with the
// error the inserts give.
TEST(TableManagerWrites, KeyLoadsEndWithTheIndexesOfPlainBulkRows) {
    TTableDatabase db;
    // The positions in this list matter: the results below are indexed by them, with ByID at 0,
    // ByGrp at 1 and ByName at 2, followed by the four further indexes on the same columns.
    const char* const indexes[] = {"ByID", "ByGrp", "ByName", "ByIDToo", "ByGrpToo", "ByGrpDesc", "ByNameToo"};
    const auto define = [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Grp", dtInteger);
        d.Column("Name", dtChar, 30);
        d.Index("ByID", {"ID"}, itPrimaryKey);
        d.Index("ByGrp", {"Grp"});
        d.Index("ByName", {"Name"});
        d.Index("ByIDToo", {"ID"});
        d.Index("ByGrpToo", {"Grp"});
        d.Index("ByGrpDesc", {"Grp"}).Columns().IndexColumn(0)->SetDescending(true);
        d.Index("ByNameToo", {"Name"});
    };
    const auto insert = [](TORXTableManager& m, std::int32_t id) {
        // Names ascend for the first 1,800 rows, then come in no order;
        // groups ascend from NULLs through the smallest Integer and runs of
        // equal keys to the largest.
        const std::int32_t n = id <= 1800 ? id : (id * 7919) % 5000 + 1;
        TTableRow row(m);
        // Adding 100000 gives each name six digits, so text order equals number order. The names
        // stop ascending just after row 1,800: row 1801 gives 2120, but row 1802 gives 39, a name
        // row 39 already has.
        row.Set("ID", id).Set("Name", "n" + std::to_string(100000 + n));
        // Rows 1 to 10 are NULL and row 11 is the smallest Integer. From row 12 whole division
        // gives runs of up to seven equal keys, from -299 up to 127 for row 2989, and the largest
        // Integer follows from row 2990.
        if (id <= 10) row.SetNull("Grp");
        else row.Set("Grp", id == 11 ? INT32_MIN : id < 2990 ? id / 7 - 300 : INT32_MAX);
        std::int32_t rowNumber = 0;
        m.InsertRowInBulk(row.Values(), rowNumber);
    };
    // Per index, the key bytes' values of its walk (each index's own bytes,
    // where a walk's row order could not tell them apart).
    const auto keysOf = [&](TORXTableManager& m) {
        std::vector<std::vector<std::string>> keys;
        // The walk needs a row buffer to load into, but the text is taken from the navigator,
        // which stands on the entry of the index being walked.
        auto block = m.NewRowBuffer();
        for (const char* index : indexes) {
            const std::int32_t number = testing::IndexNumber(m.BaseTable(), index);
            keys.emplace_back();
            for (bool more = m.FirstRowByIndex(*block, number); more; more = m.NextRowByIndex(*block, number))
                keys.back().push_back(m.IndexNavigator(number).CurrentKey().KeyText());
        }
        return keys;
    };
    std::vector<std::vector<std::vector<std::string>>> keys;
    // Fills one table in two brackets and returns the row order of each index. The page count
    // comes back through the last parameter, and the key texts are appended to the outer list.
    const auto fill = [&](const std::string& name, bool load, std::int32_t& pages) {
        TORXBaseTable& t = db.CreateTable(name, define);
        db.Close(db.Open(t));
        TORXTableManager& m = db.Open(t, ltExclusive);
        for (std::int32_t bracket = 0; bracket < 2; ++bracket) {
            m.BeginWrite();
            // A load is begun after BeginWrite and finished before EndWrite, so it lies wholly
            // inside the bracket. In the second bracket it is asked for again although the indexes
            // already hold keys.
            if (load) m.BeginKeyLoads();
            // The first bracket covers rows 1 to 3000 and the second rows 3001 to 3500, so the IDs
            // go on ascending from one to the next.
            for (std::int32_t k = 1 + bracket * 3000; k <= 3000 + bracket * 500; ++k) {
                insert(m, k);
                if (k % 1100 == 0) m.FlushWrite();
            }
            if (load) m.FinishKeyLoads();
            m.EndWrite();
        }
        db.Close(m);
        m.Unlock(ltExclusive);
        TORXTableManager& again = db.Open(t);
        std::vector<std::vector<std::int32_t>> orders;
        for (const char* index : indexes) orders.push_back(IdsByIndex(again, index));
        // The order of the calls decides the position: the loaded table is filled first and
        // becomes entry 0, the plain one entry 1.
        keys.push_back(keysOf(again));
        bool changed = false;
        EXPECT_TRUE(again.GetIndexManager()->VerifyBlocks(false, changed)) << name;
        EXPECT_FALSE(changed) << name;
        pages = again.GetIndexManager()->GetBlockCount();
        db.Close(again);
        return orders;
    };
    std::int32_t loadedPages = 0, insertedPages = 0;
    const auto loaded = fill("Loaded", true, loadedPages);
    const auto inserted = fill("Inserted", false, insertedPages);
    for (size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_EQ(loaded[i], inserted[i]) << indexes[i];
        EXPECT_EQ(keys[0][i], keys[1][i]) << indexes[i];
    }
    // Both tables hold the same rows and keys, so a difference in pages can only come from how the
    // leaves were filled.
    EXPECT_LT(loadedPages, insertedPages) << "loaded leaves are full";
    ASSERT_EQ(loaded.size(), std::size(indexes));
    EXPECT_EQ(loaded[0].size(), 3500u);
    // The loads saw ascending IDs, so the primary key's walk must be sorted and hold all 3,500
    // rows of both brackets.
    EXPECT_TRUE(std::is_sorted(loaded[0].begin(), loaded[0].end()));
    EXPECT_EQ(loaded[1], loaded[0]) << "equal groups keep their rows in row-ID order";
    // An index on the same column and direction must give the same order as its twin, whether or
    // not the two shared key bytes. The descending index has no twin and is checked only against
    // the plain table.
    EXPECT_EQ(loaded[3], loaded[0]);
    EXPECT_EQ(loaded[4], loaded[1]);
    EXPECT_EQ(loaded[6], loaded[2]);

    std::vector<std::pair<std::int32_t, std::string>> duplicates;
    for (const bool load : {true, false}) {
        TTableDatabase own;  // the message names the table
        TORXBaseTable& t = own.CreateTable("Twice", define);
        own.Close(own.Open(t));
        TORXTableManager& m = own.Open(t, ltExclusive);
        m.BeginWrite();
        if (load) m.BeginKeyLoads();
        for (std::int32_t k = 1; k <= 40; ++k) insert(m, k);
        // Row 40 is also the last key loaded, so in the load case the duplicate is met by the load
        // itself and not by an ordinary descent.
        duplicates.push_back(ErrorOf([&] { insert(m, 40); }));
        // The load is finished although an insert in it failed; only then is the bracket
        // cancelled, which drops the 40 rows.
        if (load) m.FinishKeyLoads();
        m.CancelWrite();
        own.Close(m);
        m.Unlock(ltExclusive);
    }
    EXPECT_NE(duplicates[0].first, 0) << duplicates[0].second;
    // Code and message must both match, so a caller cannot tell from the error which way the rows
    // went in.
    EXPECT_EQ(duplicates[0], duplicates[1]);
}

TEST(TableManagerWrites, AFailingFlushLeavesTheTableAsTheDiskHasIt) {
    TCountingDatabase db;
    TORXBaseTable& t = Items(db);
    TORXTableManager& m = db.Open(t);
    AddItem(m, 1);
    const auto before = Snapshot(db, "Items");
    // The first write of the next row's flush fails.
    db.counting.plan.Counting = true;
    db.counting.plan.Ops = "w";
    db.counting.plan.FailAt = 2;
    db.counting.plan.Kind = testing::FaultKind::Eio;
    EXPECT_EQ(ErrorOf([&] { AddItem(m, 2); }).first, 601);
    // The plan is switched off before anything else is written, so the following insert and the
    // closing meet a working disk.
    db.counting.plan.Counting = false;
    EXPECT_EQ(m.GetRowCount(), 1) << "the unwritten row was dropped with the journal's rollback";
    EXPECT_EQ(Snapshot(db, "Items"), before);
    EXPECT_FALSE(t.HoldsLock(ltTransaction));
    EXPECT_FALSE(t.HoldsLock(ltWrite));
    // The same ID is used again. It would be refused as a duplicate if the failed insert had left
    // its key in the index.
    AddItem(m, 2);
    db.Close(m);
    TORXTableManager& again = db.Open(t);
    EXPECT_EQ(again.GetRowCount(), 2);
    db.Close(again);
}

TEST(TableManagerFiles, RenameOldCopiesAndDelete) {
    TTableDatabase db;
    TORXBaseTable& t = db.CreateTable("Items", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Body", dtLOB);
    });
    const auto& settings = db.EngineSettings();
    const std::vector<std::string> extensions = {settings.TableExtension(), settings.TableIndexExtension(),
                                                 settings.TableBlobExtension()};
    auto exists = [&](const std::string& name) {
        for (const std::string& e : extensions)
            if (!std::filesystem::exists(db.folder->File(name + e))) return false;
        return true;
    };
    // Each count opens and closes the table, so the answer comes from the files now in place and
    // not from an earlier opening.
    auto count = [&] {
        TORXTableManager& m = db.Open(t);
        const std::int32_t n = m.GetRowCount();
        db.Close(m);
        return n;
    };
    {
        TORXTableManager& m = db.Open(t);
        TTableRow row(m);
        row.Set("ID", 1);
        row.Insert();
        db.Close(m);
    }
    // The table is closed at this point. The operations on whole files are called on its manager
    // directly, and the cast gives access to them as GetManager returns a more general type.
    auto& manager = static_cast<TORXTableManager&>(db.managers.GetManager(t));
    auto oldCopies = [&] {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(db.folder->path))
            if (entry.path().filename().string().find(".Old") != std::string::npos) ++n;
        return n;
    };
    manager.SaveOldCopies(false, true, true, true, true);
    EXPECT_EQ(oldCopies(), 3);
    {
        TORXTableManager& m = db.Open(t);
        TTableRow row(m);
        row.Set("ID", 2);
        row.Insert();
        db.Close(m);
    }
    // Two rows show that saving copied the files and did not move them: the first row was still
    // there when the second was added.
    EXPECT_EQ(count(), 2);
    manager.RestoreOldCopies(false, true, true, true, true);
    EXPECT_EQ(count(), 1) << "the saved copies are back";
    EXPECT_EQ(oldCopies(), 3) << "restored by copying: the copies stay";
    manager.DeleteOldCopies();
    EXPECT_EQ(oldCopies(), 0);
    manager.RenameFiles("Moved", true, true, true, true);
    EXPECT_TRUE(exists("Moved"));
    EXPECT_FALSE(std::filesystem::exists(db.folder->File("Items" + settings.TableExtension())));
    EXPECT_FALSE(std::filesystem::exists(db.folder->File("Items" + settings.TableExtension() + ".Jnl")))
        << "the journal moved with the row file";
    // The files already bear the new name while the table object still has the old one. The name
    // must change before the next opening, which would otherwise look for files that are gone.
    t.SetName("Moved");
    EXPECT_EQ(count(), 1) << "the renamed files are the table's";
    manager.DeleteFiles();
    for (const auto& entry : std::filesystem::directory_iterator(db.folder->path)) {
        const std::string name = entry.path().filename().string();
        // No file may begin with either name, so this also covers journals and other companions
        // that are not among the three extensions.
        EXPECT_TRUE(name.rfind("Items", 0) != 0 && name.rfind("Moved", 0) != 0) << name;
    }
}

TEST(TableManagerFiles, PublishedRecordsAndLargeValuesStopAtTheDecompressionLimit) {
    TTableDatabase db;
    TORXBaseTable& t = db.CreateTable("Items", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Body", dtLOB);
    });
    t.SetPublished(true);
    TORXTableManager& m = db.Open(t);
    ASSERT_NE(m.GetPublishedUpdatesManager(), nullptr);
    const std::string text(5000, 'r');
    TORXMemoryStream record, target;
    record.WriteFromBuffer(text.data(), static_cast<std::int32_t>(text.size()));
    // The same record is written twice, first compressed and then plain, so the two reads below
    // must pass the flag that fits each one in that order.
    m.WritePublishedUpdate(record, 6);
    m.WritePublishedUpdate(record, 0);
    // The block number is both input and output: it names where to read and is moved to the next
    // record. The second read therefore starts where the first one ended.
    std::int32_t block = 1;
    m.ReadPublishedUpdate(block, target, true);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Memory()), target.Size()), text);
    EXPECT_GT(block, 1) << "the block number moved past the record";
    m.ReadPublishedUpdate(block, target, false);
    EXPECT_EQ(target.Size(), static_cast<std::int32_t>(text.size()));
    EXPECT_EQ(m.GetChangeCounter(), static_cast<std::int64_t>(m.GetRowsetManager()->ChangeCounter()) +
                                        m.GetIndexManager()->ChangeCounter() + m.GetBlobManager()->ChangeCounter())
        << "the published-updates file does not count";

    // Outside data that inflates past the limit is refused as a damaged
    // file, not grown into.
    m.SetDecompressionLimit(1000);
    block = 1;
    EXPECT_EQ(ErrorOf([&] { m.ReadPublishedUpdate(block, target, true); }).first, 601);
    std::int32_t first = 0, length = 0;
    // The limit applies to reading only. Writing 5,000 bytes succeeds with the limit at 1,000, and
    // the refusal comes when the value is inflated.
    m.WriteBlob(5, first, length, 9, record);
    const auto [code, message] = ErrorOf([&] { m.ReadBlob(5, first, target, true); });
    EXPECT_EQ(code, 601);
    EXPECT_NE(message.find(m.GetBlobManager()->FullPath()), std::string::npos) << message;
    // The target must be empty after the refusal, so no caller can take the part already inflated
    // for the value.
    EXPECT_EQ(target.Size(), 0);
    EXPECT_FALSE(t.HoldsLock(ltRead));
    m.SetDecompressionLimit(kMaxDecompressedSize);
    // With the larger limit the same value reads whole, which shows that the refusal did not harm
    // what is stored.
    m.ReadBlob(5, first, target, true);
    EXPECT_EQ(target.Size(), static_cast<std::int32_t>(text.size()));
    db.Close(m);
}

// One bracket of 20 inserts, or one single-row insert, killed at its k-th
// write, truncation or sync, for every k: after recovery at the next open
// the write is wholly present or wholly absent, and the key index finds
// exactly the rows.
class TableManagerCrash : public ::testing::TestWithParam<bool> {};

TEST_P(TableManagerCrash, AKilledWriteIsWhollyPresentOrAbsent) {
    const bool bracket = GetParam();
    // The bracket writes IDs 2 to 21, the single write only ID 2. Row 1 comes from the seed, so
    // last is also the number of rows when the write succeeded.
    const int last = bracket ? 21 : 2;
    auto run = [&](std::shared_ptr<testing::TTableFolder> folder, int failAt) {
        TCountingDatabase db(std::move(folder));
        TORXTableManager& m = db.Open(Items(db));
        // Counting starts after the opening, so k numbers only the calls of the write under test.
        // The total is read before the table is closed for the same reason.
        db.counting.plan.Counting = true;
        db.counting.plan.FailAt = failAt;
        db.counting.plan.Kind = testing::FaultKind::Kill;
        if (bracket) m.BeginWrite();
        for (int i = 2; i <= last; ++i) AddItem(m, i);
        if (bracket) m.EndWrite();
        const int calls = db.counting.plan.Calls;
        db.counting.plan.Counting = false;
        db.Close(m);
        return calls;
    };
    // Each run needs a fresh folder with exactly one row, since a killed run leaves its files in
    // whatever state it had reached.
    auto seed = [] {
        auto folder = std::make_shared<testing::TTableFolder>();
        TTableDatabase db(folder, false);
        TORXTableManager& m = db.Open(Items(db));
        AddItem(m, 1);
        db.Close(m);
        return folder;
    };
    // A limit of 0 matches no call, so this run goes through to the end and tells how many points
    // there are at which to kill.
    const int calls = run(seed(), 0);
    ASSERT_GT(calls, 3);
    for (int k = 1; k <= calls; ++k) {
        auto folder = seed();
        // The kill ends the whole process, so each run happens in a child and the parent inspects
        // the files it leaves.
        const pid_t child = ::fork();
        if (child == 0) {
            run(folder, k);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child that never reached call k would exit normally. Asking for a signal makes sure
        // that a write was really cut off and the round tested something.
        ASSERT_TRUE(WIFSIGNALED(status)) << "k = " << k;
        TTableDatabase db(folder, false);
        TORXBaseTable& t = Items(db);
        TORXTableManager& m = db.Open(t);
        const std::int32_t rows = m.GetRowCount();
        EXPECT_TRUE(rows == 1 || rows == last) << "k = " << k << ": " << rows << " rows";
        const std::int32_t pk = testing::IndexNumber(t, "PK");
        for (int id = 1; id <= last; ++id) {
            TTableRow probe(m);
            probe.Set("ID", id);
            // The rows are either just ID 1 or all IDs up to last, so an ID must be found exactly
            // when it is not above the count. With one row, ID 1 is found and ID 2 is not.
            EXPECT_EQ(m.FindRowByKey(nullptr, probe.Values(), false, pk), id <= rows) << "k = " << k << " id " << id;
        }
        db.Close(m);
    }
}

INSTANTIATE_TEST_SUITE_P(BracketAndSingleRow, TableManagerCrash, ::testing::Values(true, false));

}  // namespace
}  // namespace halvo

namespace halvo {
namespace {

// The rows 1..count a peer session can lock (each released again at once).
std::vector<std::int32_t> PeerLocks(TORXTableManager& peer, std::int32_t count) {
    std::vector<std::int32_t> rows;
    for (std::int32_t row = 1; row <= count; ++row) {
        // TryLockRow reports a refusal by its result and raises nothing, so a refused row is
        // simply left out of the list.
        if (!peer.TryLockRow(&peer, row, false)) continue;
        rows.push_back(row);
        EXPECT_TRUE(peer.ReleaseRowLock(row));
    }
    return rows;
}

// The list is empty when last is below first, so RowRange(1, 0) is how the tests write that no row
// could be locked.
std::vector<std::int32_t> RowRange(std::int32_t first, std::int32_t last) {
    std::vector<std::int32_t> rows;
    for (std::int32_t row = first; row <= last; ++row) rows.push_back(row);
    return rows;
}

TEST(TableManagerRowRuns, RowsLockedByRunsRefuseAPeerUntilTheFlushOrTheirRelease) {
    TTableDatabase db;
    TORXBaseTable& t = Items(db);
    TORXTableManager& m = db.Open(t);
    for (int i = 1; i <= 10; ++i) AddItem(m, i);
    TTableDatabase other(db);
    other.session.retryCount = 0;
    TORXTableManager& o = other.Open(Items(other));
    m.BeginWrite();
    TORXSparseBitmap rows(true, 0, false);
    rows.SetSize(10);
    rows.IncludeAll();
    EXPECT_EQ(m.LockRowRuns(&m, rows), 10);
    ASSERT_EQ(m.RowLockRuns().Runs().size(), 1u);
    // Ahead marks rows that were locked before anyone has worked on them. It is one run for all
    // ten rows, not ten entries.
    EXPECT_TRUE(m.RowLockRuns().Runs()[0].Ahead);
    EXPECT_EQ(m.RowLockRuns().HeldCount(), 10);
    EXPECT_EQ(PeerLocks(o, 10), RowRange(1, 0)) << "every row of the run is refused";
    // The holder changes rows 1..4 and lets them go: they stay locked to the
    // flush, as deferred rows of one run.
    for (std::int32_t row = 1; row <= 4; ++row) EXPECT_TRUE(m.ReleaseRowLock(row));
    // Releasing rows 1 to 4 splits the run: they form a deferred run of their own, and rows 5 to
    // 10 remain as they were.
    EXPECT_EQ(m.RowLockRuns().Runs().size(), 2u);
    EXPECT_EQ(m.RowLockRuns().DeferredCount(), 4);
    // The second argument decides whether deferred rows count: row 2 is still locked against
    // others but no longer held by its owner.
    EXPECT_TRUE(m.IsRowLocked(2, true));
    EXPECT_FALSE(m.IsRowLocked(2, false));
    EXPECT_EQ(PeerLocks(o, 10), RowRange(1, 0));
    m.FlushWrite();
    EXPECT_EQ(PeerLocks(o, 10), RowRange(1, 4)) << "the flush released the changed rows";
    // Another holder of this session (a trigger's write of the row) takes
    // over a row locked ahead.
    TORXHandleObject trigger;
    TTableRow eight(m);
    eight.Load(8);
    EXPECT_TRUE(m.LockRow(&trigger, 8, eight.rowVersion, eight.updateCounter, false, false, true));
    ASSERT_NE(m.RowLockRuns().Find(8), nullptr);
    EXPECT_EQ(m.RowLockRuns().Find(8)->Owner, &trigger);
    // Only the runs that belong to the manager are released. These rows were never changed, so the
    // peer can lock them at once and no flush is needed.
    EXPECT_TRUE(m.ReleaseRowRuns(&m));
    EXPECT_EQ(PeerLocks(o, 10), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 9, 10}))
        << "the row taken over stays locked";
    // Letting row 8 go only defers its release, as with rows 1 to 4 before, so the peer gets it
    // after the next flush.
    EXPECT_TRUE(m.ReleaseRowLock(8));
    m.FlushWrite();
    EXPECT_EQ(m.RowLockRuns().Count(), 0);
    EXPECT_EQ(PeerLocks(o, 10), RowRange(1, 10));
    m.EndWrite();
    other.Close(o);
    db.Close(m);
}

TEST(TableManagerRowRuns, ARunAPeerHoldsARowOfIsTakenRowByRow) {
    struct Case {
        const char* name;
        std::int32_t peerRow;
        bool deleted;
        std::int32_t error;
        // The runs expected to be held after the call, as pairs of first and last row.
        std::vector<std::pair<std::int32_t, std::int32_t>> runs;
    };
    const std::vector<Case> cases = {
        {"a live row fails the call and nothing stays locked", 6, false, 1005, {}},
        {"a deleted row is left out", 3, true, 0, {{1, 2}, {4, 10}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTableDatabase db;
        TORXBaseTable& t = Items(db);
        TORXTableManager& m = db.Open(t);
        for (int i = 1; i <= 10; ++i) AddItem(m, i);
        // The delete comes before the peer takes its lock, which would otherwise refuse this
        // session the row it wants to delete.
        if (c.deleted) {
            TTableRow row(m);
            row.Load(c.peerRow);
            row.Delete();
        }
        TTableDatabase other(db);
        other.session.retryCount = 0;
        TORXTableManager& o = other.Open(Items(other));
        ASSERT_TRUE(o.TryLockRow(&o, c.peerRow, false));
        db.session.retryCount = 0;
        m.BeginWrite();
        TORXSparseBitmap rows(true, 0, false);
        rows.SetSize(10);
        rows.IncludeAll();
        // An error code of 0 stands for no error. In the first case the rows already locked before
        // row 6 was refused must be given back, which the empty list of runs confirms.
        EXPECT_EQ(ErrorOf([&] { m.LockRowRuns(&m, rows); }).first, c.error);
        std::vector<std::pair<std::int32_t, std::int32_t>> runs;
        for (const TORXRowLockRun& run : m.RowLockRuns().Runs()) runs.emplace_back(run.First, run.Last);
        EXPECT_EQ(runs, c.runs);
        // The deleted row 3 makes a gap between two runs, so 2 + 7 = 9 rows are held. The count
        // matters to a caller that relies on each live row being locked.
        EXPECT_EQ(m.RowLockRuns().HeldCount(), c.deleted ? 9 : 0);
        EXPECT_TRUE(m.ReleaseRowRuns(&m));
        EXPECT_TRUE(o.ReleaseRowLock(c.peerRow));
        // The peer has released its own row by now, so all ten can be locked. Row 3 is among them
        // in the second case, because a deleted row's number can still be locked.
        EXPECT_EQ(PeerLocks(o, 10), RowRange(1, 10)) << "nothing of the call stays locked";
        m.EndWrite();
        other.Close(o);
        db.Close(m);
    }
}

}  // namespace
}  // namespace halvo
