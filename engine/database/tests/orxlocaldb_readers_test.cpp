// Readers beside a live writer in another process: the writer inserts and
// commits in a loop while this process counts the rows and reads them by
// key. A header that shows a write in progress while its writer still runs
// is a change to re-read, never a file needing repair.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <cstdio>
#include <string>
#include <thread>

#include "database_fixture.h"
#include "orxcursor.h"
#include "orxrowsetfile.h"
#include "orxstmtmgr.h"
#include "orxtablefile_layout.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

constexpr int kCommits = 500;
constexpr int kRowsPerCommit = 3;
// The writer lets the reader keep up: before commit k it waits until the
// reader has finished k / kCommitsPerRead reads, so the reads beside the
// commits do not depend on how the machine schedules the two processes.
constexpr int kCommitsPerRead = 25;
static_assert(std::atomic<int>::is_always_lock_free, "the count is shared between processes");

// The named column of the first row of a SELECT, or "" when it gives no
// row (a live result is a cursor on the table: columns are found by name).
std::string FirstValue(TORXStatementManager& select, const std::string& name) {
    std::unique_ptr<TORXCursor> cursor(select.Execute());
    std::string text;
    if (cursor && cursor->First() && !cursor->IsEOF()) {
        std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
        cursor->GetCurrentRow(*row, false);
        TORXColumn* column = cursor->Columns().FindColumn(name);
        const TORXValue* v = column == nullptr ? nullptr : row->RowValues().GetValue(column->ListIndex());
        text = v == nullptr ? "<none>" : v->IsNull() ? "NULL" : v->GetAsString();
    }
    return text;
}

// The writer: its own engine and session on the same folder, kCommits
// transactions of kRowsPerCommit rows each, durable commits. Exit 0 when
// all committed. `reads` is the reader's count, in memory both share.
[[noreturn]] void RunWriter(const std::string& configPath, const std::atomic<int>& reads) {
    int code = 0;
    try {
        auto engine = TORXEngineManager::Create();
        engine->Settings().SetConfigPath(configPath);
        auto* s = new TORXLocalSessionManager(*engine, false, false);
        s->Connect("PC:2", "Writer", "");
        s->Login("Ann", "pw");
        auto* db = static_cast<TORXLocalDatabaseManager*>(s->OpenDatabase("Sales", ltShared));
        TORXStatementManager* insert = db->PrepareStatementAt("INSERT INTO Orders VALUES (?, ?)", 0, 0);
        insert->SetRequestSensitive(false);
        // A reader that stopped reading fails on its own; the waits are
        // only bounded so the writer cannot hang the test.
        int waited = 0;
        for (int commit = 0; commit < kCommits; ++commit) {
            for (; reads.load() < commit / kCommitsPerRead && waited < 120000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            db->StartTransaction({}, -1);
            for (int r = 0; r < kRowsPerCommit; ++r) {
                const int id = commit * kRowsPerCommit + r + 1;
                insert->Params().Param(0).SetAsInteger(id);
                insert->Params().Param(1).SetAsString("row " + std::to_string(id));
                insert->Execute();
            }
            db->CommitTransaction(true, false);
        }
        db->FreeStatement(insert);
        delete s;
    } catch (const std::exception& e) {
        fprintf(stderr, "writer: %s\n", e.what());
        code = 3;
    }
    _exit(code);
}

TEST(ReadersBesideAWriter, AnotherProcessCommittingNeverMakesAReadFail) {
    TEngineFixture f;
    {
        auto& setup = f.NewSession("Setup");
        setup.Login("Ann", "pw");
        RunStatement(f.Open(setup), "CREATE TABLE Orders (ID INTEGER PRIMARY KEY, Name VARCHAR(20))");
        f.Drop(setup);
    }
    auto& s = f.NewSession("Reader");
    s.Login("Bob", "pw");
    TORXLocalDatabaseManager& db = f.Open(s);
    TORXStatementManager* count = db.PrepareStatementAt("SELECT COUNT(*) AS Total FROM Orders", 0, 0);
    TORXStatementManager* byKey = db.PrepareStatementAt("SELECT Name FROM Orders WHERE ID = ?", 0, 0);
    TORXStatementManager* from = db.PrepareStatementAt("SELECT ID, Name FROM Orders WHERE ID >= ?", 0, 0);
    // The read by key gives a live result: a cursor that reads the table's
    // blocks after the statement ran, outside its locks.
    count->SetRequestSensitive(false);

    void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* done = new (shared) std::atomic<int>(0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunWriter(f.folder.path, *done);

    int reads = 0;
    int errors = 0;
    std::string firstError;
    int last = 0;
    int status = 0;
    for (bool running = true; running;) {
        running = waitpid(child, &status, WNOHANG) == 0;
        try {
            const int rows = std::stoi(FirstValue(*count, "Total"));
            // Whole transactions only, and never fewer than already seen.
            EXPECT_EQ(rows % kRowsPerCommit, 0) << rows;
            EXPECT_GE(rows, last);
            last = rows;
            if (rows > 0) {
                const int id = 1 + reads % rows;
                byKey->Params().Param(0).SetAsInteger(id);
                EXPECT_EQ(FirstValue(*byKey, "Name"), "row " + std::to_string(id));
                // A walk of a live result over the rows from there on.
                from->Params().Param(0).SetAsInteger(id);
                std::unique_ptr<TORXCursor> cursor(from->Execute());
                int walked = 0;
                for (bool on = cursor->First() && !cursor->IsEOF(); on && !cursor->IsEOF(); on = cursor->Next())
                    ++walked;
                EXPECT_GE(walked, rows - id + 1);
            }
            done->store(++reads);
        } catch (const EORXException& e) {
            if (errors++ == 0) firstError = std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
        }
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(errors, 0) << "first: " << firstError;
    EXPECT_GT(reads, 10);
    std::printf("%d reads beside %d commits\n", reads, kCommits);
    EXPECT_EQ(FirstValue(*count, "Total"), std::to_string(kCommits * kRowsPerCommit));
    db.FreeStatement(count);
    db.FreeStatement(byKey);
    db.FreeStatement(from);
    ::munmap(shared, sizeof(std::atomic<int>));
}

}  // namespace

namespace {

void PatchByte(const std::string& path, std::int64_t offset, std::uint8_t value) {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr) << path;
    std::fseek(file, static_cast<long>(offset), SEEK_SET);
    std::fputc(value, file);
    std::fclose(file);
}

// Two sessions of one engine on a table of five rows: the writer's and the
// reader's managers of it, both open Shared.
struct TWriterAndReader {
    TEngineFixture f;
    TORXTableManager* writer = nullptr;
    TORXTableManager* reader = nullptr;
    TWriterAndReader() {
        auto& ws = f.NewSession("Writer");
        ws.Login("Ann", "pw");
        TORXLocalDatabaseManager& wdb = f.Open(ws);
        TORXBaseTable& table = CreateTable(wdb, "Orders");
        InsertRows(wdb, table, 5);
        auto& rs = f.NewSession("Reader");
        rs.Login("Bob", "pw");
        TORXLocalDatabaseManager& rdb = f.Open(rs);
        reader = &static_cast<TORXTableManager&>(rdb.TableManagers().OpenManager(FindTable(rdb, "Orders"), ltShared));
        writer = &static_cast<TORXTableManager&>(wdb.TableManagers().OpenManager(table, ltShared));
    }
};

// A writer caught inside its flush: it holds the table's Transaction and
// Write locks and its row file's header shows the write-in-progress flag.
// A reader that looks at the header meanwhile waits for the writer and sees
// a change; before, it raised "repair required" (100).
TEST(ReadersBesideAWriter, AFlagSetByALiveWriterIsAChangeNotDamage) {
    TWriterAndReader t;
    TEngineFixture& f = t.f;
    TORXTableManager& reader = *t.reader;
    TORXTableManager& writer = *t.writer;
    const std::string rows = f.folder.path + "/Sales/Orders" + f.engine->Settings().TableExtension();

    ASSERT_TRUE(writer.AcquireTransactionLock());
    ASSERT_TRUE(writer.AcquireWriteLock());
    PatchByte(rows, tablefile::kWriteInProgressOffset, 1);
    std::thread finish([&] {
        // The writer ends its flush a moment later: the flag goes, then the locks.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        PatchByte(rows, tablefile::kWriteInProgressOffset, 0);
        writer.ReleaseWriteLock();
        writer.ReleaseTransactionLock();
    });
    const auto [code, message] = ErrorOf([&] { reader.GetRowsetManager()->CheckHeaderChanged(); });
    finish.join();
    EXPECT_EQ(code, 0) << message;
    EXPECT_EQ(reader.GetRowCount(), 5);

    // A flag that stays set once no writer holds the locks is a dead
    // writer's: with no journal to apply, the repair is still required.
    PatchByte(rows, tablefile::kWriteInProgressOffset, 1);
    EXPECT_EQ(ErrorOf([&] { reader.GetRowsetManager()->CheckHeaderChanged(); }).first, 100);
    PatchByte(rows, tablefile::kWriteInProgressOffset, 0);
    reader.Close(false, true);
    writer.Close(false, true);
}

// A reader between its locks (as a live result's one-row step is) reads a
// block it lacks under a Read lock of its own: a writer inside its flush
// holds Write, so the read waits for it instead of reading bytes newer than
// the headers it checked, and gives the lock back once done.
TEST(ReadersBesideAWriter, AMissOutsideTheLocksWaitsForAFlushInProgress) {
    TWriterAndReader t;
    TORXTableManager& reader = *t.reader;
    TORXTableManager& writer = *t.writer;
    reader.ReleaseReadLock();
    ASSERT_FALSE(reader.HoldsReadLock());
    reader.GetRowsetManager()->DropBuffers(false);

    ASSERT_TRUE(writer.AcquireTransactionLock());
    ASSERT_TRUE(writer.AcquireWriteLock());
    std::atomic<bool> released{false};
    std::thread finish([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;
        writer.ReleaseWriteLock();
        writer.ReleaseTransactionLock();
    });
    {
        TORXBlockHandle block(reader.GetRowsetManager()->GetBlock(1, false));
        EXPECT_TRUE(released.load());
    }
    finish.join();
    EXPECT_FALSE(reader.HoldsReadLock());
    reader.Close(false, true);
    writer.Close(false, true);
}

}  // namespace
