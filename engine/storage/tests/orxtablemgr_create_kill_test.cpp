// The first open of a catalog table none of whose files exist creates them
// all in one journal scope. A child process doing that first open is
// killed at each counted file call (write, truncation, sync), then once
// left unkilled; after every kill a fresh session opens the table: every
// file is there, the files' verification finds nothing, the table holds no
// row and the dead child's journal is recovered and cleared.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "orxblobfile.h"
#include "orxindexmgr.h"
#include "orxrowsetfile.h"
#include "table_manager_fixture.h"
#include "table_test_support.h"

namespace halvo {
namespace {

using testing::FaultFileManager;
using testing::FaultKind;
using testing::TTableDatabase;
using testing::TTableDefinition;

TORXBaseTable& CreateDocs(TTableDatabase& db, bool withBlob) {
    return db.CreateTable("Docs", [withBlob](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        if (withBlob) d.Column("Body", dtLOB);
        d.PrimaryKey("PK", {"ID"});
    });
}

class TCreateKillDatabase : public TTableDatabase {
public:
    explicit TCreateKillDatabase(TTableDatabase& other) : TTableDatabase(other) {}
    ~TCreateKillDatabase() override {
        try {
            managers.CloseKeptOpenManagers();
        } catch (...) {
        }
        managers.FreeManagers();
    }
    TORXFileManager& disk() override { return faults; }
    FaultFileManager faults;
};

// The files of Docs in the folder (table files and journal), by name.
std::vector<std::filesystem::path> DocsFiles(const std::string& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("Docs.", 0) == 0) found.push_back(entry.path());
    return found;
}

// A child that first-opens Docs, killed at counted call killAt (0: never).
// True when it was killed, False when it finished; calls gets the counted
// calls of an unkilled open.
bool RunChild(TTableDatabase& parent, bool withBlob, int killAt, int& calls) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        try {
            TCreateKillDatabase db(parent);
            TORXBaseTable& t = CreateDocs(db, withBlob);
            db.faults.plan.Counting = true;
            db.faults.plan.FailAt = killAt;
            db.faults.plan.Kind = FaultKind::Kill;
            TORXTableManager& m = db.Open(t);
            db.faults.plan.Counting = false;
            const int counted = db.faults.plan.Calls;
            db.Close(m);
            if (write(fds[1], &counted, sizeof counted) != sizeof counted) _exit(3);
            _exit(0);
        } catch (const std::exception& e) {
            fprintf(stderr, "child: %s\n", e.what());
            _exit(2);
        }
    }
    close(fds[1]);
    int counted = -1;
    if (read(fds[0], &counted, sizeof counted) == sizeof counted) calls = counted;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";
    return false;
}

void CheckOpens(TTableDatabase& parent, bool withBlob, const std::string& what) {
    TTableDatabase fresh(parent);
    TORXBaseTable& t = CreateDocs(fresh, withBlob);
    TORXTableManager* opened = nullptr;
    try {
        opened = &fresh.Open(t);
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": the table does not open: " << e.what();
        return;
    }
    TORXTableManager& m = *opened;
    std::vector<TORXTableFileManager*> files{m.GetRowsetManager(), m.GetIndexManager()};
    if (withBlob) files.push_back(m.GetBlobManager());
    for (TORXTableFileManager* f : files) {
        ASSERT_NE(f, nullptr) << what;
        EXPECT_TRUE(f->FileExists()) << what << ": " << f->FullPath();
        bool changed = false;
        EXPECT_TRUE(f->Verify(false, changed)) << what << ": " << f->FullPath();
        EXPECT_FALSE(changed) << what << ": " << f->FullPath();
    }
    EXPECT_EQ(m.GetRowCount(), 0) << what;
    for (const std::string& line : fresh.session.logged)
        EXPECT_EQ(line.find("Verification error"), std::string::npos) << what << ": " << line;
    fresh.Close(m);
    fresh.managers.CloseKeptOpenManagers();
    // Nothing is left for a later open to recover.
    for (const auto& path : DocsFiles(parent.folder->path)) {
        if (path.extension() != ".ORXTbl" && path.extension() != ".ORXIdx" && path.extension() != ".ORXBlb") {
            EXPECT_EQ(std::filesystem::file_size(path), 0u) << what << ": " << path;
        }
    }
}

TEST(TableManagerCreateKill, AFirstOpenKilledAtEveryFileCallLeavesNoTableOrAWholeOne) {
    for (bool withBlob : {true, false}) {
        SCOPED_TRACE(withBlob ? "with a BLOB column" : "without a BLOB column");
        TTableDatabase db;
        int calls = -1;
        ASSERT_FALSE(RunChild(db, withBlob, 0, calls));
        ASSERT_GT(calls, 3);
        CheckOpens(db, withBlob, "unkilled");
        for (int k = 1; k <= calls; ++k) {
            for (const auto& path : DocsFiles(db.folder->path)) std::filesystem::remove(path);
            int ignored = -1;
            const std::string what = "k=" + std::to_string(k);
            EXPECT_TRUE(RunChild(db, withBlob, k, ignored)) << what << ": not killed";
            CheckOpens(db, withBlob, what);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace halvo
