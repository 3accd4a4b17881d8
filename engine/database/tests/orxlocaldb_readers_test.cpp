// Readers beside a live writer in another process: the writer inserts and
// commits in a loop while this process counts the rows and reads them by
// key. A header that shows a write in progress while its writer still runs
// is a change to re-read, never a file needing repair.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "database_fixture.h"
#include "orxcursor.h"
#include "orxstmtmgr.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

constexpr int kCommits = 150;
constexpr int kRowsPerCommit = 3;

// One value of the first row of a SELECT, or "" when it gives no row.
std::string FirstValue(TORXLocalDatabaseManager& db, TORXStatementManager& select) {
    std::unique_ptr<TORXCursor> cursor(select.Execute());
    std::string text;
    if (cursor && cursor->First() && !cursor->IsEOF()) {
        std::unique_ptr<TORXCursorRow> row = cursor->NewRow();
        cursor->GetCurrentRow(*row, false);
        const TORXValue* v = row->RowValues().GetValue(0);
        text = v == nullptr || v->IsNull() ? "NULL" : v->GetAsString();
    }
    (void)db;
    return text;
}

// The writer: its own engine and session on the same folder, kCommits
// transactions of kRowsPerCommit rows each, durable commits. Exit 0 when
// all committed.
[[noreturn]] void RunWriter(const std::string& configPath) {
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
        for (int commit = 0; commit < kCommits; ++commit) {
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
    TORXStatementManager* count = db.PrepareStatementAt("SELECT COUNT(*) FROM Orders", 0, 0);
    TORXStatementManager* byKey = db.PrepareStatementAt("SELECT Name FROM Orders WHERE ID = ?", 0, 0);
    count->SetRequestSensitive(false);
    byKey->SetRequestSensitive(false);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunWriter(f.folder.path);

    int reads = 0;
    int errors = 0;
    std::string firstError;
    int last = 0;
    int status = 0;
    for (bool running = true; running;) {
        running = waitpid(child, &status, WNOHANG) == 0;
        try {
            const int rows = std::stoi(FirstValue(db, *count));
            // Whole transactions only, and never fewer than already seen.
            EXPECT_EQ(rows % kRowsPerCommit, 0) << rows;
            EXPECT_GE(rows, last);
            last = rows;
            if (rows > 0) {
                const int id = 1 + reads % rows;
                byKey->Params().Param(0).SetAsInteger(id);
                EXPECT_EQ(FirstValue(db, *byKey), "row " + std::to_string(id));
            }
            ++reads;
        } catch (const EORXException& e) {
            if (errors++ == 0) firstError = std::to_string(e.ErrorCode()) + " " + e.ErrorMessage();
        }
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(errors, 0) << "first: " << firstError;
    EXPECT_GT(reads, 10);
    EXPECT_EQ(FirstValue(db, *count), std::to_string(kCommits * kRowsPerCommit));
    db.FreeStatement(count);
    db.FreeStatement(byKey);
}

}  // namespace
