// The read path of prepared statements against other writers and their kept
// plans: a statement executed a thousand times while another process
// inserts and deletes sees, at every execution, exactly one committed state
// of the table; a prepared statement keeps the plan of its first execution
// for every later parameter value and plans again when a plan text is asked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "database_fixture.h"
#include "open_database_fixture.h"
#include "orxconfig_lockmgr.h"
#include "orxcursor.h"
#include "orxlocal_cursor.h"
#include "orxlocal_stmtmgr.h"
#include "orxquerymgr.h"
#include "orxstmtmgr.h"
#include "other_process_support.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// The position of a column of the cursor's rows, by name.
std::int32_t ColumnAt(TORXCursor& cursor, const std::string& name) {
    TORXColumns& columns = cursor.Columns();
    for (std::int32_t c = 0; c < columns.Count(); ++c)
        if (columns.Column(c)->Name() == name) return c;
    ADD_FAILURE() << "no column " << name;
    return 0;
}

// The named integer column of every row of the cursor.
std::vector<std::int64_t> Column(TORXCursor& cursor, const std::string& name) {
    const std::int32_t at = ColumnAt(cursor, name);
    std::vector<std::int64_t> values;
    std::unique_ptr<TORXCursorRow> row = cursor.NewRow();
    for (bool on = cursor.First() && !cursor.IsEOF(); on && !cursor.IsEOF(); on = cursor.Next()) {
        cursor.GetCurrentRow(*row, false);
        values.push_back(row->RowValues().GetValue(at)->GetAsBigInt());
    }
    return values;
}

void RunSql(TORXLocalDatabaseManager& db, const std::string& sql) {
    TORXStatementManager* statement = db.PrepareStatementAt(sql, 0, 0);
    std::unique_ptr<TORXCursor> cursor;
    try {
        cursor.reset(statement->Execute());
    } catch (...) {
        db.FreeStatement(statement);
        throw;
    }
    cursor.reset();
    db.FreeStatement(statement);
}

// Ann's session on Sales in a forked process, by its own engine.
TORXLocalDatabaseManager* OpenSalesInThisProcess(const std::string& configPath) {
    return static_cast<TORXLocalDatabaseManager*>(LoginInThisProcess(configPath).OpenDatabase("Sales", ltShared));
}

constexpr std::int64_t kWindow = 40;

// Waits for fd to become readable, for at most kOtherProcessPatience.
bool ReadableInTime(int fd) {
    pollfd wait{fd, POLLIN, 0};
    const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(kOtherProcessPatience);
    return poll(&wait, 1, static_cast<int>(patience.count())) > 0;
}

// Another process keeps each of the tables at kWindow consecutive IDs: each
// of its transactions inserts the next ID into every table and deletes the
// lowest (one commit over all of them). It writes one byte to `ready` after
// its first commit and stops when `stop` becomes readable.
[[noreturn]] void RunSlotsWriter(const std::string& configPath, const std::vector<std::string>& tables, int ready,
                                 int stop) {
    try {
        TORXLocalDatabaseManager* db = OpenSalesInThisProcess(configPath);
        std::vector<std::pair<TORXStatementManager*, TORXStatementManager*>> writes;
        for (const std::string& table : tables)
            writes.emplace_back(db->PrepareStatementAt("INSERT INTO " + table + " VALUES (?, 'row')", 0, 0),
                                db->PrepareStatementAt("DELETE FROM " + table + " WHERE ID = ?", 0, 0));
        for (std::int64_t next = kWindow + 1;; ++next) {
            db->StartTransaction(tables, -1);
            for (auto& [insert, remove] : writes) {
                insert->Params().Param(0).SetAsInteger(static_cast<std::int32_t>(next));
                delete insert->Execute();
                remove->Params().Param(0).SetAsInteger(static_cast<std::int32_t>(next - kWindow));
                delete remove->Execute();
            }
            db->CommitTransaction(false, false);
            if (next == kWindow + 1 && write(ready, "r", 1) != 1) _exit(4);
            pollfd wait{stop, POLLIN, 0};
            if (poll(&wait, 1, 0) > 0) break;
        }
    } catch (...) {
        _exit(3);
    }
    // The engine's objects are left to the process's end: no destructor of
    // the parent's copies runs here.
    _exit(0);
}

// The writer of RunSlotsWriter in a forked child; Stop ends it and checks
// that it ran without error.
class TSlotsWriter {
public:
    TSlotsWriter(const std::string& configPath, const std::vector<std::string>& tables) {
        int readyPipe[2];
        int stopPipe[2];
        if (pipe(readyPipe) != 0 || pipe(stopPipe) != 0) throw std::runtime_error("pipe");
        child_ = fork();
        if (child_ < 0) throw std::runtime_error("fork");
        if (child_ == 0) {
            close(readyPipe[0]);
            close(stopPipe[1]);
            RunSlotsWriter(configPath, tables, readyPipe[1], stopPipe[0]);
        }
        close(readyPipe[1]);
        close(stopPipe[0]);
        ready_ = readyPipe[0];
        stop_ = stopPipe[1];
    }
    ~TSlotsWriter() {
        if (child_ > 0) Stop();
    }
    // True once the writer has committed once; false when it failed or
    // did not commit within kOtherProcessPatience.
    bool Started() {
        char byte = 0;
        return ReadableInTime(ready_) && read(ready_, &byte, 1) == 1;
    }
    // The writer's exit status (0: no error; -1: it could not be told to
    // stop or did not end within kOtherProcessPatience, and is killed).
    int Stop() {
        const pid_t child = std::exchange(child_, -1);
        const bool told = write(stop_, "s", 1) == 1;
        if (!told) kill(child, SIGKILL);
        const int status = WaitForChild(child);
        close(ready_);
        close(stop_);
        return told ? status : -1;
    }

private:
    pid_t child_ = -1;
    int ready_ = -1;
    int stop_ = -1;
};

// A table of kWindow rows with IDs 1 to kWindow, as the writer expects it.
void CreateSlots(TORXLocalDatabaseManager& db, const std::string& table) {
    RunSql(db, "CREATE TABLE " + table + " (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
    for (std::int64_t id = 1; id <= kWindow; ++id)
        RunSql(db, "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", 'row')");
}

// The summary row (N, Low, High) of each execution beside the writer: one
// committed state holds exactly kWindow consecutive IDs, and no execution
// sees an older state than the one before it.
struct TWindowsSeen {
    std::int64_t firstHigh = -1;
    std::int64_t lastHigh = 0;
    // Whether the executions go on: fewer than `executions` so far, or the
    // writer has not yet committed a state after the first one seen. The
    // second waits for the writer, for at most kPatience from the start.
    bool GoOn(int done, int executions, std::chrono::steady_clock::time_point start) const {
        if (done < executions) return true;
        return lastHigh <= firstHigh && std::chrono::steady_clock::now() - start < kOtherProcessPatience;
    }
    void Check(TORXCursor& totals, int execution) {
        const std::int64_t count = Column(totals, "N").at(0);
        const std::int64_t low = Column(totals, "Low").at(0);
        const std::int64_t high = Column(totals, "High").at(0);
        ASSERT_EQ(count, kWindow) << "execution " << execution;
        ASSERT_EQ(high - low, kWindow - 1) << "execution " << execution;
        ASSERT_GE(high, lastHigh) << "execution " << execution;
        if (firstHigh < 0) firstHigh = high;
        lastHigh = high;
    }
};

// An execution reads its tables over several steps (the change check, the
// filters, First, a built result's scan); it keeps each table's Read lock
// from its check to its end, so a writer that commits meanwhile waits and
// every execution sees one committed state: never a count of 39 or 41, nor
// a live cursor's first row older than the last execution's.
TEST(PreparedReadPath, AThousandExecutionsBesideAnotherProcessSeeOnlyCommittedStates) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    CreateSlots(db, "Slots");

    TSlotsWriter writer(f.folder.path, {"Slots"});
    ASSERT_TRUE(writer.Started()) << "the writer failed before its first commit";

    // A result built at each execution (an aggregate with a parameter), and
    // a live result on the table (its visible rows taken at the execution).
    TORXStatementManager* summary =
        db.PrepareStatementAt("SELECT COUNT(*) AS N, MIN(ID) AS Low, MAX(ID) AS High FROM Slots WHERE ID > ?", 0, 0);
    TORXStatementManager* live = db.PrepareStatementAt("SELECT ID FROM Slots WHERE ID > ?", 0, 0);
    TWindowsSeen seen;
    std::int64_t lastLow = 0;
    // A thousand executions, and more until one meets a commit of the writer.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; seen.GoOn(i, 1000, start); ++i) {
        summary->Params().Param(0).SetAsInteger(0);
        std::unique_ptr<TORXCursor> totals(summary->Execute());
        ASSERT_NE(totals, nullptr);
        ASSERT_NO_FATAL_FAILURE(seen.Check(*totals, i));

        live->Params().Param(0).SetAsInteger(0);
        std::unique_ptr<TORXCursor> rows(live->Execute());
        ASSERT_NE(rows, nullptr);
        ASSERT_EQ(rows->GetRowCount(), kWindow) << "execution " << i;
        ASSERT_TRUE(rows->First());
        std::unique_ptr<TORXCursorRow> row = rows->NewRow();
        rows->GetCurrentRow(*row, false);
        const std::int64_t first = row->RowValues().GetValue(ColumnAt(*rows, "ID"))->GetAsBigInt();
        ASSERT_GE(first, lastLow) << "execution " << i;
        lastLow = first;
    }
    db.FreeStatement(summary);
    db.FreeStatement(live);
    EXPECT_EQ(writer.Stop(), 0);
    // The executions met the other process's commits.
    EXPECT_GT(seen.lastHigh, seen.firstHigh) << "the writer committed nothing new within the patience";
}

// A join reads two tables that another process changes together, each
// commit over both: every execution sees both tables in one committed state
// (every key of one finds its row in the other), and neither the reader nor
// the writer waits on the other for good: the writer commits the tables in
// one order and the join reads them in the other.
TEST(PreparedReadPath, AJoinBesideAWriterOfBothTablesSeesThemInOneState) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    for (const char* table : {"SlotsA", "SlotsB"}) CreateSlots(db, table);
    TSlotsWriter writer(f.folder.path, {"SlotsA", "SlotsB"});
    ASSERT_TRUE(writer.Started()) << "the writer failed before its first commit";

    TORXStatementManager* join = db.PrepareStatementAt(
        "SELECT COUNT(*) AS N, MIN(a.ID) AS Low, MAX(b.ID) AS High FROM SlotsB b INNER JOIN SlotsA a "
        "ON a.ID = b.ID WHERE a.ID > ?",
        0, 0);
    TWindowsSeen seen;
    // Three hundred executions, and more until one meets a commit of the writer.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; seen.GoOn(i, 300, start); ++i) {
        join->Params().Param(0).SetAsInteger(0);
        std::unique_ptr<TORXCursor> totals(join->Execute());
        ASSERT_NE(totals, nullptr);
        ASSERT_NO_FATAL_FAILURE(seen.Check(*totals, i));
    }
    db.FreeStatement(join);
    EXPECT_EQ(writer.Stop(), 0);
    EXPECT_GT(seen.lastHigh, seen.firstHigh) << "the writer committed nothing new within the patience";
}

// Byte-range locks on the database's lock file taken through a descriptor
// of their own, as another process's session takes them.
class TForeignLocks {
public:
    explicit TForeignLocks(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) {}
    ~TForeignLocks() {
        if (fd_ >= 0) close(fd_);
    }
    bool Open() const { return fd_ >= 0; }
    // An exclusive lock of the range, without waiting.
    bool TryWrite(std::int64_t offset, std::int64_t length) { return Set(F_WRLCK, offset, length); }
    void Release(std::int64_t offset, std::int64_t length) { Set(F_UNLCK, offset, length); }

private:
    bool Set(short type, std::int64_t offset, std::int64_t length) {
        struct flock range {};
        range.l_type = type;
        range.l_whence = SEEK_SET;
        range.l_start = offset;
        range.l_len = length;
        return fcntl(fd_, F_OFD_SETLK, &range) == 0;
    }
    int fd_;
};

// While a join waits for one of its tables (another session's commit holds
// its Write lock), it holds no Read lock on the other: a writer that wants
// the other table's Write lock gets it, so a commit over both tables never
// waits on the reader that waits on it. Once the first table is free, the
// join answers from one state of both.
TEST(PreparedReadPath, AJoinWaitingForOneTableHoldsNoReadLockOnTheOther) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    for (const char* table : {"SlotsA", "SlotsB"}) CreateSlots(db, table);
    std::string lockFile;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(f.folder.path))
        if (entry.path().filename() == db.LockManager().LockFileName()) lockFile = entry.path().string();
    TForeignLocks other(lockFile);
    ASSERT_TRUE(other.Open()) << "no lock file " << db.LockManager().LockFileName();
    TORXStatementManager* join = db.PrepareStatementAt(
        "SELECT COUNT(*) AS N FROM SlotsB b INNER JOIN SlotsA a ON a.ID = b.ID", 0, 0);
    // A first execution opens the tables for the statement.
    std::unique_ptr<TORXCursor>(join->Execute()).reset();
    // Each table in turn is the one the join waits for (the join looks at
    // its tables in one order: one of the two cases waits for the second).
    for (const auto& [waited, free] : {std::pair{"SlotsA", "SlotsB"}, std::pair{"SlotsB", "SlotsA"}}) {
        SCOPED_TRACE(std::string("waiting for ") + waited);
        const std::int64_t waitedAt = FindTable(db, waited).GetLockOffset(ltWrite);
        const std::int64_t freeAt = FindTable(db, free).GetLockOffset(ltWrite);
        const std::int64_t length = FindTable(db, waited).GetLockLength(ltWrite);
        ASSERT_TRUE(other.TryWrite(waitedAt, length));
        std::atomic<bool> done{false};
        std::int64_t count = -1;
        std::string failure;
        std::thread reader([&] {
            try {
                std::unique_ptr<TORXCursor> totals(join->Execute());
                count = Column(*totals, "N").at(0);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            done = true;
        });
        // While the reader waits it may take the other table's Read lock
        // for a moment at each try, never for longer: once the other
        // table's Write lock is refused it is granted again at a later try
        // (a reader that kept its Read lock would keep it until its own lock
        // wait gives up). Two hundred thousand grants with no refusal show a
        // reader that does not touch that table while it waits.
        constexpr std::int64_t kTries = 5'000'000;
        constexpr std::int64_t kQuietGrants = 200'000;
        bool refused = false;
        bool grantedAfterRefusal = false;
        std::int64_t grants = 0;
        for (std::int64_t i = 0; i < kTries && !grantedAfterRefusal && (refused || grants < kQuietGrants); ++i) {
            if (other.TryWrite(freeAt, length)) {
                other.Release(freeAt, length);
                ++grants;
                grantedAfterRefusal = refused;
            } else {
                refused = true;
            }
        }
        EXPECT_TRUE(!refused || grantedAfterRefusal) << "the join kept a Read lock while it waited for " << waited;
        EXPECT_FALSE(done.load()) << "the join ran while the Write lock of " << waited << " was held";
        other.Release(waitedAt, length);
        reader.join();
        EXPECT_EQ(failure, "");
        EXPECT_EQ(count, kWindow);
    }
    db.FreeStatement(join);
}

// A prepared primary-key lookup answers every execution from the table as
// another session last committed it: a row inserted is found at the next
// execution, a deleted or re-keyed row is not, a NULL key finds nothing, and
// each cursor shows exactly the rows of its own key.
TEST(PreparedKeyLookup, EachExecutionSeesTheOtherSessionsLatestCommit) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    RunSql(db, "CREATE TABLE Keyed (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
    for (int id = 1; id <= 50; ++id)
        RunSql(db, "INSERT INTO Keyed VALUES (" + std::to_string(id) + ", 'k" + std::to_string(id) + "')");
    auto& o = f.NewSession("Other");
    o.Login("Ann", "pw");
    TORXLocalDatabaseManager& other = f.Open(o);

    TORXStatementManager* lookup = db.PrepareStatementAt("SELECT ID, Name FROM Keyed WHERE ID = ?", 0, 0);
    auto* local = dynamic_cast<TORXLocalStatementManager*>(lookup);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(local->QueryManager(), nullptr);
    TORXQueryManager& query = *local->QueryManager();
    TORXLocalCursor* reused = nullptr;
    constexpr int kNull = -1;
    struct TStep {
        std::string otherSql;  // committed by the other session first
        int key;
        std::vector<std::int64_t> ids;
    };
    const std::vector<TStep> steps = {
        {"", 7, {7}},
        {"", 77, {}},
        {"INSERT INTO Keyed VALUES (77, 'new')", 77, {77}},
        {"", 7, {7}},
        {"DELETE FROM Keyed WHERE ID = 7", 7, {}},
        {"UPDATE Keyed SET ID = 99 WHERE ID = 8", 8, {}},
        {"", 99, {99}},
        {"", kNull, {}},
        {"INSERT INTO Keyed VALUES (7, 'again')", 7, {7}},
        {"", 50, {50}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const TStep& step = steps[i];
        if (!step.otherSql.empty()) RunSql(other, step.otherSql);
        if (step.key == kNull) lookup->Params().Param(0).SetNull(true);
        else lookup->Params().Param(0).SetAsInteger(step.key);
        // Each execution's cursor is freed before the next, as a caller
        // looping over keys does.
        std::unique_ptr<TORXCursor> cursor(lookup->Execute());
        ASSERT_NE(cursor, nullptr) << "step " << i;
        EXPECT_EQ(cursor->GetRowCount(), static_cast<std::int32_t>(step.ids.size())) << "step " << i;
        EXPECT_EQ(Column(*cursor, "ID"), step.ids) << "step " << i;
        // From the second execution on, the result is the last one given
        // back and built again.
        if (i > 0) {
            EXPECT_EQ(cursor.get(), reused) << "step " << i;
        }
        cursor.reset();
        reused = query.ParkedResultCursor();
        EXPECT_NE(reused, nullptr) << "step " << i;
    }
    db.FreeStatement(lookup);
}

// A prepared UPDATE by key keeps its filter between executions and re-binds
// it: each execution changes exactly the row of its key, whatever another
// session committed since.
TEST(PreparedKeyUpdate, EachExecutionChangesTheRowOfItsKeyAsCommittedNow) {
    TEngineFixture f;
    auto& s = f.NewSession("Main");
    s.Login("Ann", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    RunSql(db, "CREATE TABLE Keyed (ID INTEGER PRIMARY KEY, Qty INTEGER)");
    for (int id = 1; id <= 30; ++id) RunSql(db, "INSERT INTO Keyed VALUES (" + std::to_string(id) + ", 0)");
    auto& o = f.NewSession("Other");
    o.Login("Ann", "pw");
    TORXLocalDatabaseManager& other = f.Open(o);

    TORXStatementManager* update = db.PrepareStatementAt("UPDATE Keyed SET Qty = Qty + 1 WHERE ID = ?", 0, 0);
    TORXStatementManager* read = db.PrepareStatementAt("SELECT Qty FROM Keyed WHERE ID = ?", 0, 0);
    struct TStep {
        std::string otherSql;  // committed by the other session first
        int key;
        int changed;
        std::vector<std::int64_t> qty;  // the key's row afterwards
    };
    const std::vector<TStep> steps = {
        {"", 3, 1, {1}},
        {"", 4, 1, {1}},
        {"", 3, 1, {2}},
        {"", 31, 0, {}},
        // After an execution that changed nothing, with nothing committed since.
        {"", 6, 1, {1}},
        {"INSERT INTO Keyed VALUES (31, 10)", 31, 1, {11}},
        {"DELETE FROM Keyed WHERE ID = 4", 4, 0, {}},
        {"UPDATE Keyed SET ID = 40 WHERE ID = 5", 40, 1, {1}},
        {"", 5, 0, {}},
        {"", 6, 1, {2}},
        {"UPDATE Keyed SET Qty = 7 WHERE ID = 3", 3, 1, {8}},
        {"", 6, 1, {3}},
        {"", 3, 1, {9}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const TStep& step = steps[i];
        if (!step.otherSql.empty()) RunSql(other, step.otherSql);
        update->Params().Param(0).SetAsInteger(step.key);
        delete update->Execute();
        EXPECT_EQ(update->GetRowsAffected(), step.changed) << "step " << i;
        read->Params().Param(0).SetAsInteger(step.key);
        std::unique_ptr<TORXCursor> cursor(read->Execute());
        ASSERT_NE(cursor, nullptr) << "step " << i;
        EXPECT_EQ(Column(*cursor, "Qty"), step.qty) << "step " << i;
    }
    db.FreeStatement(read);
    db.FreeStatement(update);
    // No other row changed.
    TORXStatementManager* total = db.PrepareStatementAt("SELECT ID FROM Keyed WHERE Qty > 0", 0, 0);
    std::unique_ptr<TORXCursor> rows(total->Execute());
    std::vector<std::int64_t> ids = Column(*rows, "ID");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::int64_t>{3, 6, 31, 40}));
    rows.reset();
    db.FreeStatement(total);
}

class KeptPlans : public TOpenDatabaseTest {
protected:
    KeptPlans() {
        RunSql(*db, "CREATE TABLE Items (ID INTEGER, Name VARCHAR(20))");
        RunSql(*db, "CREATE INDEX ByName ON Items (Name)");
        for (int id = 1; id <= 60; ++id)
            RunSql(*db, "INSERT INTO Items VALUES (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')");
    }
};

// The plan made at the first execution serves every later parameter value;
// asking for the plan text makes it again with the current values.
TEST_F(KeptPlans, AKeptPlanAnswersEveryParameterAndAskingForThePlanPlansAgain) {
    TORXStatementManager* byName = db->PrepareStatementAt("SELECT ID FROM Items WHERE Name = ?", 0, 0);
    for (int id = 1; id <= 60; id += 7) {
        byName->Params().Param(0).SetAsString("n" + std::to_string(id));
        std::unique_ptr<TORXCursor> cursor(byName->Execute());
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(Column(*cursor, "ID"), (std::vector<std::int64_t>{id}));
    }
    byName->Params().Param(0).SetAsString("none");
    EXPECT_TRUE(Column(*std::unique_ptr<TORXCursor>(byName->Execute()), "ID").empty());
    byName->SetRequestPlan(true);
    byName->Params().Param(0).SetAsString("n5");
    {
        std::unique_ptr<TORXCursor> cursor(byName->Execute());
        EXPECT_EQ(Column(*cursor, "ID"), (std::vector<std::int64_t>{5}));
    }
    const std::string plan = byName->GetPlan();
    EXPECT_NE(plan.find("\"Name\" = 'n5'"), std::string::npos) << plan;
    EXPECT_NE(plan.find("Index scan"), std::string::npos) << plan;
    db->FreeStatement(byName);

    // A range whose first value selects every row, then a few, then none.
    TORXStatementManager* from = db->PrepareStatementAt("SELECT ID FROM Items WHERE ID >= ?", 0, 0);
    for (auto [low, rows] : {std::pair{1, 60}, std::pair{59, 2}, std::pair{61, 0}, std::pair{30, 31}}) {
        from->Params().Param(0).SetAsInteger(low);
        std::unique_ptr<TORXCursor> cursor(from->Execute());
        EXPECT_EQ(Column(*cursor, "ID").size(), static_cast<std::size_t>(rows)) << low;
    }
    db->FreeStatement(from);
}

// ---------------------------------------------------------------------------
// Joins on a primary key whose inner table is larger than its row cache: the
// outer rows come in the inner table's row order, against it, or mixed.

using TPairs = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The two named integer columns of every row (a NULL reads as -1), sorted.
TPairs SortedPairs(TORXCursor& cursor, const std::string& first, const std::string& second) {
    const std::int32_t a = ColumnAt(cursor, first);
    const std::int32_t b = ColumnAt(cursor, second);
    TPairs pairs;
    std::unique_ptr<TORXCursorRow> row = cursor.NewRow();
    for (bool on = cursor.First() && !cursor.IsEOF(); on && !cursor.IsEOF(); on = cursor.Next()) {
        cursor.GetCurrentRow(*row, false);
        auto read = [&](std::int32_t at) {
            const TORXValue& value = *row->RowValues().GetValue(at);
            return value.IsNull() ? std::int64_t{-1} : value.GetAsBigInt();
        };
        pairs.emplace_back(read(a), read(b));
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

TPairs Query(TORXLocalDatabaseManager& db, const std::string& sql) {
    TORXStatementManager* statement = db.PrepareStatementAt(sql, 0, 0);
    TPairs pairs;
    {
        std::unique_ptr<TORXCursor> cursor(statement->Execute());
        pairs = SortedPairs(*cursor, "V", "Qty");
    }
    db.FreeStatement(statement);
    return pairs;
}

// Runs the statements in another process on the same database and waits for
// its end.
void RunInAnotherProcess(const std::string& configPath, const std::vector<std::string>& statements) {
    ASSERT_EQ(RunInOtherProcess([&] {
                  TORXLocalDatabaseManager* db = OpenSalesInThisProcess(configPath);
                  for (const std::string& sql : statements) RunSql(*db, sql);
              }),
              0);
}

constexpr std::int64_t kParts = 1500;   // a row of Parts takes over 200 bytes: about 6 times its cache
constexpr std::int64_t kOrders = 1600;  // the last 100 orders have no part

bool PartExists(std::int64_t id) { return id >= 1 && id <= kParts && id % 7 != 0; }
std::int64_t PartQty(std::int64_t id) { return 2 * id + 1; }

class LargeJoins : public TOpenDatabaseTest {
protected:
    LargeJoins() {
        RunSql(*db, "CREATE TABLE Parts (ID INTEGER PRIMARY KEY, Qty INTEGER, Pad VARCHAR(200))");
        const std::string pad(200, 'p');
        TORXStatementManager* part = db->PrepareStatementAt("INSERT INTO Parts VALUES (?, ?, ?)", 0, 0);
        for (std::int64_t id = 1; id <= kParts; ++id) {
            if (!PartExists(id)) continue;
            part->Params().Param(0).SetAsInteger(static_cast<std::int32_t>(id));
            part->Params().Param(1).SetAsInteger(static_cast<std::int32_t>(PartQty(id)));
            part->Params().Param(2).SetAsString(pad);
            delete part->Execute();
        }
        db->FreeStatement(part);
        std::vector<std::int64_t> up;
        for (std::int64_t id = 1; id <= kOrders; ++id) up.push_back(id);
        std::vector<std::int64_t> down(up.rbegin(), up.rend());
        std::vector<std::int64_t> mixed = up;
        std::shuffle(mixed.begin(), mixed.end(), std::mt19937(62));
        FillOrders("OrdersUp", up);
        FillOrders("OrdersDown", down);
        FillOrders("OrdersMixed", mixed);
    }

    // Orders rows in the given order of IDs (so in that row order), V = 3 * ID.
    void FillOrders(const std::string& table, const std::vector<std::int64_t>& ids) {
        RunSql(*db, "CREATE TABLE " + table + " (ID INTEGER PRIMARY KEY, V INTEGER)");
        TORXStatementManager* order = db->PrepareStatementAt("INSERT INTO " + table + " VALUES (?, ?)", 0, 0);
        for (std::int64_t id : ids) {
            order->Params().Param(0).SetAsInteger(static_cast<std::int32_t>(id));
            order->Params().Param(1).SetAsInteger(static_cast<std::int32_t>(3 * id));
            delete order->Execute();
        }
        db->FreeStatement(order);
    }

    // The join worked out row by row: each order with its part's Qty (or
    // -1 for an outer join's order without a part), sorted.
    static TPairs Expected(bool outer, std::int64_t changedUpTo = 0, std::int64_t added = 0,
                           const std::vector<std::int64_t>& deleted = {}) {
        TPairs pairs;
        for (std::int64_t id = 1; id <= kOrders; ++id) {
            const bool exists = PartExists(id) && std::find(deleted.begin(), deleted.end(), id) == deleted.end();
            if (exists)
                pairs.emplace_back(3 * id, PartQty(id) + (id <= changedUpTo ? added : 0));
            else if (outer)
                pairs.emplace_back(3 * id, -1);
        }
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    }
};

TEST_F(LargeJoins, EveryOuterOrderGivesTheRowByRowResult) {
    struct TCase {
        const char* orders;
        const char* join;
        bool outer;
    };
    const TCase cases[] = {
        {"OrdersUp", "INNER JOIN", false},    {"OrdersDown", "INNER JOIN", false},
        {"OrdersMixed", "INNER JOIN", false}, {"OrdersUp", "LEFT OUTER JOIN", true},
        {"OrdersDown", "LEFT OUTER JOIN", true},
    };
    for (const TCase& c : cases) {
        const std::string sql = std::string("SELECT o.V AS V, p.Qty AS Qty FROM ") + c.orders + " o " + c.join +
                                " Parts p ON o.ID = p.ID";
        const TPairs got = Query(*db, sql);
        const TPairs want = Expected(c.outer);
        EXPECT_EQ(got.size(), want.size()) << sql;
        EXPECT_TRUE(got == want) << sql;
    }
}

// The rows a join read ahead stay in the cache after it ends; another
// process's commit to them is seen by the next execution, in either order.
TEST_F(LargeJoins, RowsReadAheadShowAnotherProcessesCommitAtTheNextExecution) {
    for (const char* orders : {"OrdersDown", "OrdersUp"}) {
        const std::string sql =
            std::string("SELECT o.V AS V, p.Qty AS Qty FROM ") + orders + " o INNER JOIN Parts p ON o.ID = p.ID";
        SCOPED_TRACE(sql);
        ASSERT_TRUE(Query(*db, sql) == Expected(false));
        // The rows of both ends of the table: the last ones each walk read.
        RunInAnotherProcess(f.folder.path, {"UPDATE Parts SET Qty = Qty + 100000",
                                            "DELETE FROM Parts WHERE ID = 5 OR ID = 1495"});
        const TPairs want = Expected(false, kParts, 100000, {5, 1495});
        const TPairs got = Query(*db, sql);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
        // Back to the rows as they were for the next order.
        RunInAnotherProcess(f.folder.path, {"UPDATE Parts SET Qty = Qty - 100000",
                                            "INSERT INTO Parts VALUES (5, 11, 'p')",
                                            "INSERT INTO Parts VALUES (1495, 2991, 'p')"});
        ASSERT_TRUE(Query(*db, sql) == Expected(false));
    }
}

}  // namespace
