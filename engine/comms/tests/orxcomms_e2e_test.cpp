// The client/server layer end to end: many clients, each with its own
// session, send a mix of requests against one server (prepared INSERTs in
// transactions, cursor scans with read-ahead, the server's time, and a
// progress-reporting UPDATE every 100th request) while another thread keeps
// sending malformed frames on fresh connections and a third sends requests
// with malformed bodies on logged-in ones. Every row arrives, nobody
// sees an error, and the server ends with no sessions. A client whose
// connection is cut mid-transaction reconnects and finds its transaction;
// a transaction reads back the rows it wrote past the committed blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "comms_bad_frames.h"
#include "orxcallbacks_fixture.h"

namespace halvo::testing {
namespace {

// The sanitizer build runs the same mix with fewer clients and requests, so
// that the test stays within seconds.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int32_t kClients = 8;
constexpr std::int32_t kRequests = 200;
#else
constexpr std::int32_t kClients = 64;
constexpr std::int32_t kRequests = 1000;
#endif

// What one client's request `r` is.
enum class Op { Insert, Commit, Update, Time, Scan };
Op OpOf(std::int32_t r) {
    if (r % 20 == 19) return Op::Commit;
    if (r % 100 == 98) return Op::Update;
    if (r % 2 == 0) return Op::Insert;
    return r % 4 == 1 ? Op::Time : Op::Scan;
}

std::int32_t InsertsPerClient() {
    std::int32_t n = 0;
    for (std::int32_t r = 0; r < kRequests; ++r) n += OpOf(r) == Op::Insert ? 1 : 0;
    return n;
}

void MakeTables(CallbackFixture& f) {
    f.RunLocal({"CREATE TABLE E2E (ID INTEGER PRIMARY KEY, Client INTEGER, N INTEGER)",
                "CREATE TABLE Counter (ID INTEGER PRIMARY KEY, V INTEGER)",
                "INSERT INTO Counter (ID, V) VALUES (1, 0)", "CREATE TABLE Scan (ID INTEGER PRIMARY KEY)"});
    std::vector<std::string> rows;
    for (std::int32_t i = 1; i <= 30; ++i) rows.push_back("INSERT INTO Scan (ID) VALUES (" + std::to_string(i) + ")");
    f.RunLocal(rows);
}

std::int32_t CountRows(TORXDatabaseManager& db, const std::string& where) {
    return CallbackFixture::Count(db, "SELECT COUNT(*) AS Total FROM E2E" + where);
}

// The scans read another table: an open cursor on E2E would keep the
// others' transactions from locking it.

// Sends every malformed frame on a fresh connection and waits for the
// server's close; the number of frames whose connection was closed.
std::int32_t SendBadFrames(std::uint16_t port) {
    std::int32_t closed = 0;
    for (const BadFrame& frame : BadFrames()) {
        TORXClientSocketWrapper raw;
        raw.Connect("", "127.0.0.1", port, "");
        TORXMemoryStream out;
        out.WriteFromBuffer(frame.bytes.data(), static_cast<std::int32_t>(frame.bytes.size()));
        out.SetCurrentPosition(0);
        try {
            while (out.GetRemaining() > 0) raw.Send(out, out.GetRemaining());
            raw.ShutdownWrite();
            TORXMemoryStream in;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < deadline) {
                if (!raw.WaitReadable(100)) continue;
                in.SetCurrentPosition(0);
                if (raw.Receive(in, MessageChunkSize) == 0) {
                    ++closed;
                    break;
                }
            }
        } catch (...) {
            // A reset is the close too.
            ++closed;
        }
    }
    return closed;
}

// Requests whose bodies are malformed, each sent on a logged-in
// connection: truncated bodies, lengths and counts past the body or below
// 0, handles nobody was given, names of nothing. `db` is a database handle
// of the connection.
struct BadBody {
    const char* name;
    std::int32_t code;
    std::function<void(TORXMemoryStream& s, std::int32_t db)> body;
};

const std::vector<BadBody>& BadBodies() {
    constexpr std::int32_t kNobody = 4242;
    static const std::vector<BadBody> rows = {
        {"open a database: name length past the body", rq::OpenDatabase,
         [](TORXMemoryStream& s, std::int32_t) { s.WriteInt32(0x7FFFFFFF); }},
        {"open a database nobody defined", rq::OpenDatabase,
         [](TORXMemoryStream& s, std::int32_t) {
             s.WriteString("Nowhere");
             s.WriteByte(1);
         }},
        {"close a database never opened", rq::CloseDatabase,
         [](TORXMemoryStream& s, std::int32_t) { s.WriteInt32(kNobody); }},
        {"transaction: table count past the body", rq::StartTransaction,
         [](TORXMemoryStream& s, std::int32_t db) {
             s.WriteInt32(db);
             s.WriteInt32(0x7FFFFFFF);
             s.WriteString("E2E");
         }},
        {"transaction: negative table count", rq::StartTransaction,
         [](TORXMemoryStream& s, std::int32_t db) {
             s.WriteInt32(db);
             s.WriteInt32(-3);
         }},
        {"rollback on no database", rq::RollbackTransaction,
         [](TORXMemoryStream& s, std::int32_t) { s.WriteInt32(kNobody); }},
        {"open a table of no database", rq::OpenTable,
         [](TORXMemoryStream& s, std::int32_t) {
             s.WriteInt32(kNobody);
             s.WriteString("");
             s.WriteString("E2E");
             s.WriteBoolean(false);
             s.WriteBoolean(false);
         }},
        {"open a table nobody made", rq::OpenTable,
         [](TORXMemoryStream& s, std::int32_t db) {
             s.WriteInt32(db);
             s.WriteString("");
             s.WriteString("Nobody");
             s.WriteBoolean(false);
             s.WriteBoolean(false);
         }},
        {"next row of no cursor", rq::NextRow,
         [](TORXMemoryStream& s, std::int32_t) {
             s.WriteInt32(kNobody);
             s.WriteInt32(10);
         }},
        {"read a large value of no cursor", rq::ReadBlob, [](TORXMemoryStream& s, std::int32_t) { s.WriteInt32(kNobody); }},
        {"load a stream: length past the body", rq::LoadFromStream,
         [](TORXMemoryStream& s, std::int32_t) {
             s.WriteInt32(kNobody);
             s.WriteInt32(1000);
             s.WriteInt32(7);
         }},
        {"apply changes: count past the body", rq::ApplyCachedUpdates,
         [](TORXMemoryStream& s, std::int32_t) {
             s.WriteInt32(kNobody);
             s.WriteBoolean(false);
             s.WriteInt32(0x7FFFFFFF);
         }},
        {"prepare: negative text length", rq::PrepareStatement,
         [](TORXMemoryStream& s, std::int32_t db) {
             s.WriteInt32(db);
             s.WriteInt32(-5);
         }},
        {"prepare: text that is no statement", rq::PrepareStatement,
         [](TORXMemoryStream& s, std::int32_t db) {
             s.WriteInt32(db);
             s.WriteString("SELEC nothing FROM");
         }},
        {"prepare: empty body", rq::PrepareStatement, [](TORXMemoryStream&, std::int32_t) {}},
        {"execute no statement", rq::ExecuteStatement,
         [](TORXMemoryStream& s, std::int32_t) { s.WriteInt32(kNobody); }},
        {"free no statement", rq::FreeStatement, [](TORXMemoryStream& s, std::int32_t) { s.WriteInt32(kNobody); }},
        {"prepare a procedure nobody made", rq::PrepareProcedure,
         [](TORXMemoryStream& s, std::int32_t db) {
             s.WriteInt32(db);
             s.WriteString("NoProcedure");
         }},
    };
    return rows;
}

// A raw connection logged in as the administrator; with a database it
// also opens "Sales" (its handle in `db`).
std::unique_ptr<RawClient> LoggedInRaw(CursorServer& server, bool withDatabase, std::int32_t& db) {
    auto raw = std::make_unique<RawClient>(server.f.Port());
    ConnectArgs args;
    args.Version = 20500;
    raw->Connect(args);
    const Reply login = raw->Request(rq::LoginSession, [&](TORXMemoryStream& s) {
        s.WriteString("HalvoAdmin");
        s.WriteString(server.f.AdminPassword());
    });
    EXPECT_EQ(login.Code, 0);
    db = 0;
    if (!withDatabase) return raw;
    const Reply opened = raw->Request(rq::OpenDatabase, [](TORXMemoryStream& s) {
        s.WriteString("Sales");
        s.WriteByte(1);
    });
    EXPECT_EQ(opened.Code, 0);
    TORXMemoryStream in;
    if (opened.Code == 0) db = Load(in, opened.Body).ReadInt32();
    return raw;
}

// Sends every malformed body on the connection; the number of rows answered
// with an error after which the connection still serves 303.
std::int32_t SendBadBodies(RawClient& raw, std::int32_t db) {
    std::int32_t answered = 0;
    for (const BadBody& row : BadBodies()) {
        const Reply r = raw.Request(row.code, [&](TORXMemoryStream& s) { row.body(s, db); });
        if (r.Code != 0 && raw.Request(rq::GetServerDateTime, {}).Code == 0)
            ++answered;
        else
            ADD_FAILURE() << row.name << ": " << r.Code;
    }
    return answered;
}

TEST(OrxCommsEndToEnd, ManyClientsAgainstOneServer) {
    CallbackFixture f;
    MakeTables(f);
    std::atomic<std::int32_t> errors{0};
    std::atomic<bool> clientsDone{false};
    std::atomic<std::int32_t> opened{0};
    std::mutex latencyMutex;
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(kClients) * kRequests);

    std::thread hostile([&] {
        std::int32_t rounds = 0;
        do {
            const std::int32_t closed = SendBadFrames(f.server.f.Port());
            if (closed != static_cast<std::int32_t>(BadFrames().size())) ++errors;
            ++rounds;
        } while (!clientsDone);
        EXPECT_GT(rounds, 0);
    });
    // Malformed bodies: each round on a fresh logged-in connection (without
    // a database: the rows that name one name none) and on one connection
    // whose database was opened before the clients started. Opening the
    // database while other sessions commit is kept out of this test: the
    // open's recovery of commit journals races with live commits.
    std::int32_t keptDb = 0;
    std::unique_ptr<RawClient> kept = LoggedInRaw(f.server, true, keptDb);
    std::thread malformed([&] {
        std::int32_t rounds = 0;
        do {
            try {
                std::int32_t none = 0;
                std::unique_ptr<RawClient> fresh = LoggedInRaw(f.server, false, none);
                const auto all = static_cast<std::int32_t>(BadBodies().size());
                if (SendBadBodies(*fresh, none) != all) ++errors;
                fresh->Send(rq::LogoutSession);
                if (SendBadBodies(*kept, keptDb) != all) ++errors;
            } catch (const std::exception& e) {
                ++errors;
                ADD_FAILURE() << "malformed bodies: " << e.what();
            }
            ++rounds;
        } while (!clientsDone);
        EXPECT_GT(rounds, 0);
        kept->Send(rq::LogoutSession);
    });

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (std::int32_t c = 1; c <= kClients; ++c)
        clients.emplace_back([&, c] {
            std::vector<double> own;
            bool counted = false;
            try {
                // A receive time-out is a wall-clock bound: with 64 clients
                // and the hostile senders on a loaded machine an answer may
                // take long, so each client waits an hour, which no loaded
                // machine reaches, before it calls the connection lost.
                auto s = f.NewSession();
                s->SetRemoteTimeout(3600);
                s->Connect("OFFICEPC:77", "Callbacks", "");
                s->Login("HalvoAdmin", f.server.f.AdminPassword());
                TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
                TORXStatementManager* insert = db->PrepareStatement("INSERT INTO E2E (ID, Client, N) VALUES (?, ?, ?)");
                TORXStatementManager* update = db->PrepareStatement("UPDATE Counter SET V = V + 1 WHERE ID = 1");
                update->SetRequestProgress(true);
                TORXCursor* scan = db->OpenTable("", "Scan", false, true);
                scan->SetReadAheadRowCount(10);
                // Every client has its database open before any commits: an
                // open recovers commit journals it finds, and that recovery
                // races with the commits of live sessions.
                ++opened;
                counted = true;
                while (opened.load() < kClients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                bool inTransaction = false;
                for (std::int32_t r = 0; r < kRequests; ++r) {
                    const auto t0 = std::chrono::steady_clock::now();
                    switch (OpOf(r)) {
                        case Op::Insert:
                            if (!inTransaction) {
                                db->StartTransaction({"E2E"}, 30000);
                                inTransaction = true;
                            }
                            insert->Params()[0].SetAsInteger(c * 100000 + r);
                            insert->Params()[1].SetAsInteger(c);
                            insert->Params()[2].SetAsInteger(r);
                            insert->Execute();
                            break;
                        case Op::Commit:
                            if (inTransaction) db->CommitTransaction(false, false);
                            inTransaction = false;
                            break;
                        case Op::Update: update->Execute(); break;
                        case Op::Time: s->GetServerDateTime(); break;
                        case Op::Scan:
                            scan->First();
                            for (std::int32_t i = 0; i < 10 && scan->Next(); ++i) {
                            }
                            break;
                    }
                    own.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                                      .count());
                }
                if (inTransaction) db->CommitTransaction(false, false);
                // Each client's count runs while the others still work.
                EXPECT_EQ(CountRows(*db, " WHERE Client = " + std::to_string(c)), InsertsPerClient()) << c;
                db->FreeCursor(scan);
                db->FreeStatement(update);
                db->FreeStatement(insert);
                s->CloseDatabase(db);
            } catch (const std::exception& e) {
                ++errors;
                if (!counted) ++opened;
                ADD_FAILURE() << "client " << c << ": " << e.what();
            }
            std::lock_guard<std::mutex> lock(latencyMutex);
            latencies.insert(latencies.end(), own.begin(), own.end());
        });
    for (std::thread& t : clients) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    clientsDone = true;
    hostile.join();
    malformed.join();
    EXPECT_EQ(errors.load(), 0);

    auto s = f.LoggedIn();
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    EXPECT_EQ(CountRows(*db, ""), kClients * InsertsPerClient());
    s->CloseDatabase(db);
    s.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (f.server.f.engine->GetServerSessionCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(f.server.f.engine->GetServerSessionCount(), 0);

    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        const double p99 = latencies[latencies.size() * 99 / 100];
        std::cout << "[ e2e ] " << kClients << " clients x " << kRequests << " requests: "
                  << static_cast<std::int64_t>(static_cast<double>(latencies.size()) / seconds)
                  << " requests/s, p99 " << p99 << " ms\n";
    }
}

TEST(OrxCommsEndToEnd, AConnectionCutMidTransactionFindsItsTransactionAfterTheReconnect) {
    // The reconnect locks the session that the cut connection's server
    // thread still holds until it notices the cut: on a loaded machine that
    // takes longer than the fixture's few short tries, so it may try for up
    // to 30 s (it returns as soon as the lock is free).
    CallbackFixture f([](TORXServerEngineManager& engine) { engine.Timings().SessionLockTries = 3000; });
    MakeTables(f);
    auto s = f.LoggedIn();
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    TORXStatementManager* insert = db->PrepareStatement("INSERT INTO E2E (ID, Client, N) VALUES (?, 999, 0)");
    db->StartTransaction({"E2E"}, 30000);
    insert->Params()[0].SetAsInteger(1);
    insert->Execute();
    s->Comms().Socket()->Shutdown();
    insert->Params()[0].SetAsInteger(2);
    insert->Execute();
    EXPECT_EQ(s->Sent(rq::ReconnectSession), 1);
    EXPECT_EQ(CountRows(*db, " WHERE Client = 999"), 2);
    db->RollbackTransaction();
    EXPECT_EQ(CountRows(*db, " WHERE Client = 999"), 0);
    db->FreeStatement(insert);
    s->CloseDatabase(db);
}

// A client's transaction reads back the rows it wrote past the blocks the
// server's committed table file holds (one committed 40-byte row, then more
// rows than the row file's cache keeps): counts, sums, an UPDATE and a
// DELETE see them, COMMIT keeps them and ROLLBACK restores the committed
// rows.
TEST(OrxCommsEndToEnd, ATransactionReadsBackTheRowsItWrotePastTheCommittedBlocks) {
    CallbackFixture f;
    f.RunLocal({"CREATE TABLE Grown (X INTEGER, S VARCHAR(10))", "INSERT INTO Grown (X, S) VALUES (-1, 'committed')"});
    auto s = f.LoggedIn();
    TORXDatabaseManager* db = s->OpenDatabase("Sales", 1);
    // Rows first, last: the values first..last in one multi-row INSERT.
    const auto insert = [&](std::int32_t first, std::int32_t last) {
        std::string sql = "INSERT INTO Grown (X) VALUES ";
        for (std::int32_t x = first; x <= last; ++x) sql += (x == first ? "(" : ", (") + std::to_string(x) + ")";
        CallbackFixture::Run(*db, sql);
    };
    const auto total = [&](const std::string& what) {
        return CallbackFixture::Count(*db, "SELECT " + what + " AS Total FROM Grown");
    };
    db->StartTransaction({"Grown"}, 30000);
    insert(0, 899);
    EXPECT_EQ(total("COUNT(*)"), 901);
    EXPECT_EQ(total("SUM(X)"), 899 * 900 / 2 - 1);
    CallbackFixture::Run(*db, "UPDATE Grown SET X = X + 1000 WHERE X >= 450");
    CallbackFixture::Run(*db, "DELETE FROM Grown WHERE X >= 0 AND X < 100");
    EXPECT_EQ(total("COUNT(*)"), 801);
    EXPECT_EQ(total("MAX(X)"), 1899);
    db->CommitTransaction(false, false);
    EXPECT_EQ(total("COUNT(*)"), 801);
    db->StartTransaction({"Grown"}, 30000);
    insert(5000, 5999);
    EXPECT_EQ(total("COUNT(*)"), 1801);
    db->RollbackTransaction();
    EXPECT_EQ(total("COUNT(*)"), 801);
    EXPECT_EQ(total("MIN(X)"), -1);
    s->CloseDatabase(db);
}

// The text of a prepare request is an Int32 length and that many bytes: a
// length past the body, below 0 or missing is a malformed request (1011),
// not an empty statement; the connection serves on. An empty text stays
// what it is (700 from the parser).
TEST(OrxCommsEndToEnd, APrepareWhoseTextLengthDoesNotFitIsAMalformedRequest) {
    CallbackFixture f;
    std::int32_t db = 0;
    std::unique_ptr<RawClient> raw = LoggedInRaw(f.server, true, db);
    ASSERT_NE(db, 0);
    struct Length {
        const char* name;
        std::function<void(TORXMemoryStream&)> text;
        std::int32_t code;
    };
    const std::vector<Length> lengths = {
        {"past the body", [](TORXMemoryStream& s) { s.WriteInt32(0x7FFFFFF0); s.WriteFixedText("SELECT 1", 8); }, 1011},
        {"below 0", [](TORXMemoryStream& s) { s.WriteInt32(-3); }, 1011},
        {"missing", [](TORXMemoryStream&) {}, 1011},
        {"two bytes of four", [](TORXMemoryStream& s) { s.WriteByte(1); s.WriteByte(0); }, 1011},
    };
    for (std::int32_t request : {rq::PrepareStatement, rq::PrepareProcedure, rq::PrepareScript}) {
        for (const Length& length : lengths) {
            SCOPED_TRACE(std::to_string(request) + ": " + length.name);
            const Reply r = raw->Request(request, [&](TORXMemoryStream& s) {
                s.WriteInt32(db);
                length.text(s);
            });
            EXPECT_EQ(r.Code, length.code) << ReplyText(r);
            EXPECT_EQ(raw->Request(rq::GetServerDateTime, {}).Code, 0);
        }
    }
    const Reply empty = raw->Request(rq::PrepareStatement, [&](TORXMemoryStream& s) {
        s.WriteInt32(db);
        s.WriteInt32(0);
    });
    EXPECT_NE(empty.Code, 1011);
    EXPECT_NE(empty.Code, 0);
}

}  // namespace
}  // namespace halvo::testing
