// An UPDATE's progress over the wire: with the progress flag the server
// sends progress reports (9001) from 0 to 100 %, and a client hook that
// answers stop ends the UPDATE after the current row, the rows changed so
// far staying written, and an OPTIMIZE TABLE with the table's files as they
// were; without the flag a client that goes stops the UPDATE, and its
// session stays on the server, detached.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "orxcallbacks_fixture.h"

namespace halvo::testing {
namespace {

// The sanitizer build updates fewer rows (the same code path).
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int32_t kBigRows = 1 << 13;
#else
constexpr std::int32_t kBigRows = 1 << 20;
#endif
constexpr std::int32_t kSmallRows = 2048;

// A table "Big (ID, V)" of `rows` rows (a power of two), V 1 everywhere,
// doubled by INSERT ... SELECT on the server's own session.
void MakeTable(CallbackFixture& f, std::int32_t rows) {
    std::vector<std::string> sql = {"CREATE TABLE Big (ID INTEGER PRIMARY KEY, V INTEGER)",
                                    "INSERT INTO Big (ID, V) VALUES (1, 1)"};
    for (std::int32_t n = 1; n < rows; n *= 2)
        sql.push_back("INSERT INTO Big (ID, V) SELECT ID + " + std::to_string(n) + ", V FROM Big");
    f.RunLocal(sql);
}

// A session that asks the server for a report at every check (interval 0)
// or every `interval` ms. It waits for a reply as long as a big UPDATE
// without reports may take.
std::unique_ptr<CallbackSession> SessionWithInterval(CallbackFixture& f, std::int32_t interval) {
    auto s = f.NewSession();
    s->SetRemoteTimeout(600);
    s->SetProgressTimeInterval(interval);
    s->Connect("OFFICEPC:77", "Callbacks", "");
    s->Login("HalvoAdmin", f.server.f.AdminPassword());
    return s;
}

std::int32_t CountChanged(CallbackFixture& f, std::int32_t v) {
    TORXLocalSessionManager& local = f.server.f.Local("Count");
    local.Login("HalvoAdmin", f.server.f.AdminPassword());
    TORXDatabaseManager* db = local.OpenDatabase("Sales", 1);
    const std::int32_t n =
        CallbackFixture::Count(*db, "SELECT COUNT(*) AS Total FROM Big WHERE V = " + std::to_string(v));
    local.CloseDatabase(db);
    f.server.f.Drop(local);
    return n;
}

TEST(OrxCallbacksProgress, AnUpdateWithTheProgressFlagSendsReports) {
    CallbackFixture f;
    MakeTable(f, kBigRows);
    auto s = SessionWithInterval(f, 1000);
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    std::vector<std::int32_t> percents;
    s->Events().OnProgress = [&](TORXSessionManager&, std::int32_t percent, bool&) { percents.push_back(percent); };
    TORXStatementManager* update = db->PrepareStatement("UPDATE Big SET V = V + 1");
    update->SetRequestProgress(true);
    EXPECT_EQ(update->Execute(), nullptr);
    EXPECT_EQ(update->GetRowsAffected(), kBigRows);
    // The server's begin and end at least, one report a second between
    // (the client's own operation adds its 0 and 100 %).
    EXPECT_GE(s->Received(rq::ProgressCallback), 2);
    EXPECT_EQ(static_cast<std::int32_t>(percents.size()), s->Received(rq::ProgressCallback) + 2);
    EXPECT_EQ(percents.front(), 0);
    EXPECT_EQ(percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    // Without the flag nothing is sent.
    const std::int32_t before = s->Received(rq::ProgressCallback);
    update->SetRequestProgress(false);
    EXPECT_EQ(update->Execute(), nullptr);
    EXPECT_EQ(s->Received(rq::ProgressCallback), before);
    db->FreeStatement(update);
    s->CloseDatabase(db);
    EXPECT_EQ(CountChanged(f, 3), kBigRows);
}

TEST(OrxCallbacksProgress, AStopFromTheClientEndsTheUpdateAfterTheCurrentRow) {
    CallbackFixture f;
    MakeTable(f, kSmallRows);
    auto s = SessionWithInterval(f, 0);
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    std::vector<std::int32_t> percents;
    s->Events().OnProgress = [&](TORXSessionManager&, std::int32_t percent, bool& proceed) {
        percents.push_back(percent);
        if (percent >= 50) proceed = false;
    };
    TORXStatementManager* update = db->PrepareStatement("UPDATE Big SET V = 2");
    update->SetRequestProgress(true);
    // The reply is the UPDATE's own: no error, the rows it changed.
    EXPECT_EQ(update->Execute(), nullptr);
    EXPECT_EQ(update->GetRowsAffected(), kSmallRows / 2);
    // The server sent 0 % at the begin, one report per row up to the one
    // at 50 %, and 100 % at the end; the client's own operation adds its 0
    // before and its 100 % after them.
    EXPECT_EQ(s->Received(rq::ProgressCallback), kSmallRows / 2 + 2);
    ASSERT_EQ(percents.size(), static_cast<std::size_t>(kSmallRows / 2 + 4));
    EXPECT_EQ(percents[kSmallRows / 2 + 1], 50);
    EXPECT_EQ(percents[kSmallRows / 2 + 2], 100);
    db->FreeStatement(update);
    s->CloseDatabase(db);
    // The rows changed before the stop stay written, the others untouched.
    EXPECT_EQ(CountChanged(f, 2), kSmallRows / 2);
    EXPECT_EQ(CountChanged(f, 1), kSmallRows / 2);
}

// The files of the database folder, by name, with their bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    return files;
}

TEST(OrxCallbacksProgress, AStopFromTheClientLeavesAnOptimizedTableAsItWas) {
    CallbackFixture f;
    MakeTable(f, kSmallRows);
    const std::string folder = f.server.f.folder.path + "/Sales";
    const auto before = FolderContents(folder);
    auto s = SessionWithInterval(f, 0);
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    std::vector<std::int32_t> percents;
    s->Events().OnProgress = [&](TORXSessionManager&, std::int32_t percent, bool& proceed) {
        percents.push_back(percent);
        if (percent >= 50 && percent < 100) proceed = false;
    };
    TORXStatementManager* optimize = db->PrepareStatement("OPTIMIZE TABLE Big");
    optimize->SetRequestProgress(true);
    // The reply carries no error: the stop is the user's.
    EXPECT_EQ(optimize->Execute(), nullptr);
    db->FreeStatement(optimize);
    EXPECT_GE(s->Received(rq::ProgressCallback), 2);
    EXPECT_TRUE(std::find(percents.begin(), percents.end(), 50) != percents.end());
    // Not a byte of the table changed and no copy was left behind.
    EXPECT_TRUE(FolderContents(folder) == before);
    // The session goes on: the table reads whole, and an OPTIMIZE let run
    // completes.
    EXPECT_EQ(CallbackFixture::Count(*db, "SELECT COUNT(*) AS Total FROM Big"), kSmallRows);
    s->Events().OnProgress = nullptr;
    CallbackFixture::Run(*db, "OPTIMIZE TABLE Big");
    EXPECT_EQ(CallbackFixture::Count(*db, "SELECT COUNT(*) AS Total FROM Big WHERE V = 1"), kSmallRows);
    s->CloseDatabase(db);
}

// Holds the server's first run of a statement until the test has seen it
// arrive and let it go, so that the client can go while that run is on the
// server, whatever the machine's load.
struct TRunGate {
    std::atomic<bool> arrived{false};
    std::atomic<bool> open{false};

    std::function<void(TORXServerEngineManager&)> Install() {
        return [this](TORXServerEngineManager& engine) {
            const TORXRequestHandler run = *engine.FindRequestHandler(rq::ExecuteStatement);
            engine.RegisterRequestHandler(rq::ExecuteStatement,
                                          [this, run](TORXServerThread& thread, TORXServerSessionManager* session) {
                                              if (!arrived.exchange(true)) WaitUntil([this] { return open.load(); });
                                              return run(thread, session);
                                          });
        };
    }
};

TEST(OrxCallbacksProgress, AClientThatGoesStopsAnUpdateWithoutTheFlag) {
    TRunGate gate;
    CallbackFixture f(gate.Install());
    MakeTable(f, kBigRows);
    auto s = SessionWithInterval(f, 10);
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    TORXStatementManager* update = db->PrepareStatement("UPDATE Big SET V = 5");
    const std::int32_t id = s->ServerSessionID();
    std::atomic<bool> done{false};
    std::thread runner([&] {
        try {
            update->Execute();
        } catch (...) {
            // The connection is gone under the request.
        }
        done = true;
    });
    // The client goes once the server holds its UPDATE, which then runs
    // for a client that is no longer there.
    EXPECT_TRUE(WaitUntil([&] { return gate.arrived.load(); }));
    s->Comms().Socket()->Shutdown();
    runner.join();
    gate.open = true;
    // The server's run winds down and leaves its session detached.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    TORXServerSessionManager* server = nullptr;
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            server = f.server.f.engine->LockServerSession(id, true);
        } catch (const EORXException& e) {
            if (e.ErrorCode() != 506) throw;  // still held by its run
            server = nullptr;
        }
        if (server != nullptr && !server->IsConnected()) break;
        if (server != nullptr) server->Unlock();
        server = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(server, nullptr);
    EXPECT_FALSE(server->IsConnected());
    server->Unlock();
    const std::int32_t changed = CountChanged(f, 5);
    EXPECT_LT(changed, kBigRows);
    EXPECT_EQ(CountChanged(f, 1), kBigRows - changed);
    EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace halvo::testing
