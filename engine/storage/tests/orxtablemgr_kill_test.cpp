// Stored tables killed with SIGKILL: a writer process inserts, updates and
// deletes rows with large values and two indexes, singly and in write
// brackets, and reports every unit it starts and commits on a pipe; it is
// killed at every counted file call (write, truncation, sync) of one sample
// unit, and at random moments of a run. A reader process polls the table
// alongside and reports every row version it read. After each kill a fresh
// session opens the table (recovering the dead writer's journal) and
// checks:
//   - the files' own verification finds nothing;
//   - the rows are the committed ones with their values and large values,
//     plus the interrupted unit either wholly or not at all;
//   - each index walk finds the rows of the row scan;
//   - every version the reader returned was committed or survived recovery.
//
// scripts/table_crash_campaign runs the random part for longer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "orxblobfile.h"
#include "orxindexmgr.h"
#include "orxrowsetfile.h"
#include "table_manager_fixture.h"
#include "table_test_support.h"

namespace halvo {
namespace {

using testing::FaultFileManager;
using testing::FaultKind;
using testing::IndexNumber;
using testing::TTableDatabase;
using testing::TTableDefinition;
using testing::TTableRow;

constexpr std::int32_t kInsert = 1;
constexpr std::int32_t kUpdate = 2;
constexpr std::int32_t kDelete = 3;

// Pipe records, four Int32 each.
constexpr std::int32_t kUnitBegins = 1;  // a: the unit's operation count
constexpr std::int32_t kUnitOp = 2;      // a: kind, b: row ID, c: version
constexpr std::int32_t kUnitCommitted = 3;
constexpr std::int32_t kCallsCounted = 4;  // a: the counted calls of an unkilled sample
constexpr std::int32_t kReaderSaw = 5;     // a: row ID, b: version

struct TRecord {
    std::int32_t tag = 0, a = 0, b = 0, c = 0;
};

void Send(int fd, TRecord r) {
    if (write(fd, &r, sizeof r) != sizeof r) _exit(3);
}

// The values of version v of row id: a name that moves in the name index
// and a large value of 0 to 3,000 bytes.
std::string NameOf(std::int32_t id, std::int32_t version) {
    return "N" + std::to_string((std::int64_t{id} * 7919 + std::int64_t{version} * 104729) % 100000);
}

std::string DocOf(std::int32_t id, std::int32_t version) {
    std::uint32_t state = static_cast<std::uint32_t>(id) * 2654435761u + static_cast<std::uint32_t>(version) * 40503u;
    std::string doc(static_cast<std::size_t>((std::int64_t{id} * 131 + std::int64_t{version} * 977) % 3001), ' ');
    for (char& c : doc) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>('a' + (state >> 16) % 26);
    }
    return doc;
}

struct TOp {
    std::int32_t kind = 0, id = 0, version = 0;
};

using TRows = std::map<std::int32_t, std::int32_t>;  // row ID -> version

// The table: ID (primary key), Version, Name (indexed) and Doc (a BLOB).
TORXBaseTable& CreateKillTable(TTableDatabase& db) {
    return db.CreateTable("Kill", [](TTableDefinition& d) {
        d.Column("ID", dtInteger);
        d.Column("Version", dtInteger);
        d.Column("Name", dtChar, 40);
        d.Column("Doc", dtLOB);
        d.PrimaryKey("PK", {"ID"});
        d.Index("ByName", {"Name"});
    });
}

// A session whose table files go through a file manager that can kill the
// process at a counted call.
class TKillDatabase : public TTableDatabase {
public:
    explicit TKillDatabase(TTableDatabase& other) : TTableDatabase(other) {}
    // The managers go before the file manager they use.
    ~TKillDatabase() override {
        try {
            managers.CloseKeptOpenManagers();
        } catch (...) {
        }
        managers.FreeManagers();
    }
    TORXFileManager& disk() override { return faults; }
    FaultFileManager faults;
};

std::int32_t RowOf(TORXTableManager& m, std::int32_t id) {
    TTableRow probe(m);
    probe.Set("ID", id);
    const std::int32_t pk = IndexNumber(m.BaseTable(), "PK");
    if (!m.FindRowByKey(nullptr, probe.Values(), false, pk)) return 0;
    return m.IndexNavigator(pk).GetCurrentRowNumber();
}

// The live rows in row-file order: every row block not marked deleted.
std::vector<std::int32_t> ScanRows(TORXTableManager& m) {
    std::vector<std::int32_t> rows;
    for (std::int32_t n = 1; n <= m.GetRowBlockCount(); ++n) {
        TORXMemoryStream& block = m.GetRowBuffer(n, true);
        const bool live = block.Memory()[rowfile::kStatusOffset] != rowfile::kStatusDeleted;
        m.ReleaseRowBuffer(block);
        if (live) rows.push_back(n);
    }
    return rows;
}

void Apply(TORXTableManager& m, const TOp& op) {
    TTableRow row(m);
    if (op.kind != kInsert) row.Load(RowOf(m, op.id));
    if (op.kind == kDelete) {
        row.Delete();
        return;
    }
    row.Set("ID", op.id).Set("Version", op.version).Set("Name", NameOf(op.id, op.version));
    const std::string doc = DocOf(op.id, op.version);
    row["Doc"].SetAsBytes({reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()});
    row.Values().RowValue(row.Position("Doc")).SetModified(true);
    if (op.kind == kInsert)
        row.Insert();
    else
        row.Update();
}

// The operations of the next unit: one, or two to five in a bracket; the
// model follows them.
std::vector<TOp> NextUnit(std::mt19937& random, TRows& model, std::int32_t& nextId, std::int32_t& nextVersion,
                          bool bracket) {
    std::vector<TOp> ops;
    const int count = bracket ? 2 + static_cast<int>(random() % 4) : 1;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t pick = random() % 10;
        TOp op;
        if (model.size() < 3 || pick < 4) {
            op = {kInsert, nextId++, nextVersion++};
        } else {
            auto it = model.begin();
            std::advance(it, random() % model.size());
            op = {pick < 8 ? kUpdate : kDelete, it->first, pick < 8 ? nextVersion++ : it->second};
        }
        if (op.kind == kDelete)
            model.erase(op.id);
        else
            model[op.id] = op.version;
        ops.push_back(op);
    }
    return ops;
}

// The writer: runs units from the seed until told how many, reporting each;
// with killAt > 0 the last unit is the sample, killed at that counted call.
[[noreturn]] void RunWriter(TTableDatabase& parent, TRows model, std::uint32_t seed, int units, bool lastBracket,
                            int killAt, int fd) {
    try {
        TKillDatabase db(parent);
        TORXBaseTable& t = CreateKillTable(db);
        TORXTableManager& m = db.Open(t);
        std::mt19937 random(seed);
        std::int32_t nextId = model.empty() ? 1 : model.rbegin()->first + 1;
        std::int32_t nextVersion = static_cast<std::int32_t>(seed % 1000) * 100000 + 1;
        for (int u = 0; units == 0 || u < units; ++u) {
            const bool sample = units != 0 && u == units - 1;
            const bool bracket = sample ? lastBracket : random() % 3 == 0;
            const std::vector<TOp> ops = NextUnit(random, model, nextId, nextVersion, bracket);
            Send(fd, {kUnitBegins, static_cast<std::int32_t>(ops.size()), 0, 0});
            for (const TOp& op : ops) Send(fd, {kUnitOp, op.kind, op.id, op.version});
            if (sample && killAt > 0) {
                db.faults.plan.Counting = true;
                db.faults.plan.FailAt = killAt;
                db.faults.plan.Kind = FaultKind::Kill;
            }
            if (bracket) m.BeginWrite();
            for (const TOp& op : ops) Apply(m, op);
            if (bracket) m.EndWrite();
            Send(fd, {kUnitCommitted, 0, 0, 0});
        }
        Send(fd, {kCallsCounted, db.faults.plan.Calls, 0, 0});
        _exit(0);
    } catch (const std::exception& e) {
        fprintf(stderr, "writer: %s\n", e.what());
        _exit(2);
    }
    _exit(0);
}

// The reader: polls the table, reporting each row version it has not yet
// reported, until killed.
[[noreturn]] void RunReader(TTableDatabase& parent, int fd, int readyFd) {
    try {
        TTableDatabase db(parent);
        TORXBaseTable& t = CreateKillTable(db);
        TORXTableManager& m = db.Open(t);
        std::set<std::pair<std::int32_t, std::int32_t>> reported;
        bool ready = false;
        for (;;) {
            m.RefreshIfChanged(false);
            for (const std::int32_t n : ScanRows(m)) {
                TTableRow row(m);
                row.Load(n);
                const std::pair<std::int32_t, std::int32_t> seen{row["ID"].GetAsInteger(),
                                                                 row["Version"].GetAsInteger()};
                if (reported.insert(seen).second) Send(fd, {kReaderSaw, seen.first, seen.second, 0});
            }
            m.ReleaseReadLock();
            if (!ready) {
                ready = true;
                Send(readyFd, {});
            }
            usleep(200);
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "reader: %s\n", e.what());
        _exit(2);
    }
}

// What the writer reported.
struct TWriterReport {
    TRows committed;                    // the rows after the last committed unit
    std::vector<TOp> pending;           // the unit begun and not reported committed
    std::set<std::pair<std::int32_t, std::int32_t>> history;  // every committed version
    std::int32_t calls = -1;            // counted calls of an unkilled sample
    bool killed = false;
};

class TableManagerKill : public ::testing::Test {
protected:
    void SetUp() override {
        table = &CreateKillTable(db);
        TORXTableManager& m = db.Open(*table);
        db.Close(m);
        db.managers.CloseKeptOpenManagers();
    }

    // Runs a writer (and a reader), kills it as planned, and checks the
    // files. Returns False when the writer finished unkilled.
    bool Round(std::uint32_t seed, int units, bool lastBracket, int killAt, int killAfterUs,
               const std::string& what) {
        int writerPipe[2], readerPipe[2], readyPipe[2];
        EXPECT_EQ(pipe(writerPipe), 0);
        EXPECT_EQ(pipe(readerPipe), 0);
        EXPECT_EQ(pipe(readyPipe), 0);
        const pid_t reader = fork();
        if (reader == 0) {
            close(readerPipe[0]);
            close(readyPipe[0]);
            close(writerPipe[0]);
            close(writerPipe[1]);
            RunReader(db, readerPipe[1], readyPipe[1]);
        }
        close(readerPipe[1]);
        close(readyPipe[1]);
        TRecord ready;
        EXPECT_EQ(read(readyPipe[0], &ready, sizeof ready), static_cast<ssize_t>(sizeof ready)) << what;
        close(readyPipe[0]);
        const pid_t writer = fork();
        if (writer == 0) {
            close(writerPipe[0]);
            close(readerPipe[0]);
            RunWriter(db, model, seed, units, lastBracket, killAt, writerPipe[1]);
        }
        close(writerPipe[1]);
        if (killAfterUs > 0) {
            usleep(static_cast<useconds_t>(killAfterUs));
            kill(writer, SIGKILL);
        }
        const TWriterReport report = ReadWriter(writer, writerPipe[0]);
        close(writerPipe[0]);
        usleep(2'000);  // the reader polls once more
        kill(reader, SIGKILL);
        int readerStatus = 0;
        waitpid(reader, &readerStatus, 0);
        EXPECT_TRUE(WIFSIGNALED(readerStatus)) << what << ": the reader failed";
        std::set<std::pair<std::int32_t, std::int32_t>> readerSaw;
        TRecord r;
        while (read(readerPipe[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r))
            if (r.tag == kReaderSaw) readerSaw.insert({r.a, r.b});
        close(readerPipe[0]);
        readerRows += readerSaw.size();
        if (!report.killed) {
            EXPECT_GE(report.calls, 0) << what << ": the writer failed";
            model = report.committed;
            history.insert(report.history.begin(), report.history.end());
            return false;
        }
        Check(report, readerSaw, what);
        return true;
    }

    TWriterReport ReadWriter(pid_t writer, int fd) {
        TWriterReport report;
        report.committed = model;
        TRows unitStart = model;
        TRows working = model;
        std::vector<TOp> unit;
        TRecord r;
        while (read(fd, &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
            if (r.tag == kUnitBegins) {
                unit.clear();
                working = report.committed;
            } else if (r.tag == kUnitOp) {
                unit.push_back({r.a, r.b, r.c});
            } else if (r.tag == kUnitCommitted) {
                for (const TOp& op : unit) {
                    if (op.kind == kDelete)
                        report.committed.erase(op.id);
                    else {
                        report.committed[op.id] = op.version;
                        report.history.insert({op.id, op.version});
                    }
                }
                unit.clear();
            } else if (r.tag == kCallsCounted) {
                report.calls = r.a;
            }
        }
        report.pending = unit;
        int status = 0;
        waitpid(writer, &status, 0);
        report.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        return report;
    }

    void Check(const TWriterReport& report, const std::set<std::pair<std::int32_t, std::int32_t>>& readerSaw,
               const std::string& what) {
        history.insert(report.history.begin(), report.history.end());
        TTableDatabase fresh(db);
        TORXBaseTable& t = CreateKillTable(fresh);
        TORXTableManager* opened = nullptr;
        try {
            opened = &fresh.Open(t);
        } catch (const std::exception& e) {
            ADD_FAILURE() << what << ": the table does not open: " << e.what();
            return;
        }
        TORXTableManager& m = *opened;
        // The files' own verification.
        for (TORXTableFileManager* f : std::initializer_list<TORXTableFileManager*>{
                 m.GetRowsetManager(), m.GetIndexManager(), m.GetBlobManager()}) {
            bool changed = false;
            EXPECT_TRUE(f->Verify(false, changed)) << what;
            EXPECT_FALSE(changed) << what;
        }
        for (const std::string& line : fresh.session.logged)
            EXPECT_EQ(line.find("Verification error"), std::string::npos) << what << ": " << line;
        // The row scan, with values.
        TRows found;
        std::set<std::int32_t> scanRows;
        for (const std::int32_t n : ScanRows(m)) {
            scanRows.insert(n);
            TTableRow row(m);
            row.Load(n);
            const std::int32_t id = row["ID"].GetAsInteger();
            const std::int32_t version = row["Version"].GetAsInteger();
            EXPECT_TRUE(found.emplace(id, version).second) << what << ": row " << id << " twice";
            EXPECT_EQ(row["Name"].GetAsString(), NameOf(id, version)) << what << " row " << id;
            const TORXBytes doc = row["Doc"].GetAsBytes();
            EXPECT_TRUE(std::string(doc.begin(), doc.end()) == DocOf(id, version))
                << what << " row " << id << " large value";
        }
        // Each index walk finds the rows of the scan.
        for (const char* index : {"PK", "ByName"}) {
            const std::int32_t number = IndexNumber(t, index);
            std::set<std::int32_t> walked;
            auto block = m.NewRowBuffer();
            for (bool more = m.FirstRowByIndex(*block, number); more; more = m.NextRowByIndex(*block, number))
                walked.insert(m.IndexNavigator(number).GetCurrentRowNumber());
            EXPECT_EQ(walked, scanRows) << what << " index " << index;
        }
        // The committed rows, plus the interrupted unit wholly or not at all.
        TRows whole = report.committed;
        for (const TOp& op : report.pending) {
            if (op.kind == kDelete)
                whole.erase(op.id);
            else
                whole[op.id] = op.version;
        }
        const bool asCommitted = found == report.committed;
        const bool withUnit = found == whole;
        // A kill comes before the counted call it stops: a bracket stopped
        // at any of its calls has not reached its end.
        if (bracketAbsent) {
            EXPECT_TRUE(asCommitted) << what << ": the interrupted bracket is there";
        }
        EXPECT_TRUE(asCommitted || withUnit) << what << ": " << found.size() << " rows, committed "
                                             << report.committed.size() << ", with the unit " << whole.size();
        if (withUnit && !asCommitted)
            for (const TOp& op : report.pending)
                if (op.kind != kDelete) history.insert({op.id, op.version});
        // The reader returned nothing that recovery removed.
        for (const auto& seen : readerSaw)
            EXPECT_TRUE(history.count(seen) != 0)
                << what << ": the reader saw row " << seen.first << " version " << seen.second;
        model = found;
        fresh.Close(m);
    }

    TTableDatabase db;
    TORXBaseTable* table = nullptr;
    TRows model;
    std::set<std::pair<std::int32_t, std::int32_t>> history;
    // Set while a bracket is killed at its counted calls.
    bool bracketAbsent = false;
    // Row versions the readers returned, over all rounds.
    std::size_t readerRows = 0;
};

// A single-row update and a bracket of writes, each killed at every counted
// file call; between them the table grows by some units.
TEST_F(TableManagerKill, AKillAtEveryFileCallOfASampleWriteLeavesItWhollyThereOrAbsent) {
    ASSERT_FALSE(Round(11, 12, false, 0, 0, "setup"));
    for (bool bracket : {false, true}) {
        bracketAbsent = bracket;
        int k = 1;
        while (Round(bracket ? 29 : 17, 1, bracket, k, 0, (bracket ? "bracket k=" : "single k=") + std::to_string(k))) {
            if (HasFailure()) return;
            ++k;
        }
        EXPECT_GT(k, 8) << (bracket ? "bracket" : "single");
    }
    EXPECT_GT(readerRows, 0u);
}

TEST_F(TableManagerKill, RandomKillsDuringRunsOfWrites) {
    const char* seconds = std::getenv("HALVO_CRASH_SECONDS");
    const double budget = seconds ? std::atof(seconds) : 2.0;
    std::mt19937 random(static_cast<unsigned>(getpid()));
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    // Rows committed before the first kill: on a loaded machine a writer
    // killed within milliseconds may commit nothing, and the reader must
    // have rows to return in every round.
    ASSERT_FALSE(Round(11, 12, false, 0, 0, "setup"));
    // The budget bounds the time, but a few rounds run however slow they are.
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < budget || rounds < 3) {
        Round(random(), 0, false, 0, 2'000 + static_cast<int>(random() % 30'000), "round " + std::to_string(rounds));
        if (HasFailure()) break;
        ++rounds;
    }
    EXPECT_GT(rounds, 0);
    EXPECT_GT(readerRows, 0u);
}

}  // namespace
}  // namespace halvo
