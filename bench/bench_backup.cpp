// BACKUP DATABASE and RESTORE DATABASE of a 1M-row table beside SQLite's
// online backup in the same run, on the same disk (warm operating-system
// cache). The table: an Integer key, a VARCHAR(40) with an ANSI_CI index and
// a 200-byte VARCHAR; SQLite holds the same rows in a table of the same
// shape (the name index COLLATE NOCASE).
//   backup   BACKUP DATABASE ... TABLES bk COMPRESSION 0 into a local store
//            beside sqlite3_backup_step(-1) of the database into a file
//   restore  RESTORE DATABASE ... TABLES bk from that backup beside
//            sqlite3_backup_step(-1) of the file back into the database
// Each side's rate is its own data in MB (our table's files, SQLite's
// database file) over its seconds; the ratio is ours over SQLite's (target
// 1.0 or more). The same backup and restore at COMPRESSION 6 are shown for
// the record. The counters "<measure>_mbs" and "sqlite_<measure>_mbs" feed
// scripts/bench.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_sql_table.h"
#include "orxlocalsession.h"

namespace {

using namespace halvo::bench;

constexpr std::int32_t kRows = 1'000'000;

struct TBackupMeasure {
    std::string name;
    double oursMB;
    double oursSeconds;
    double theirsMB;
    double theirsSeconds;
};

// The row's name (40 characters at most) and 200-byte payload, the same on
// both sides.
std::string NameOf(std::int32_t id) {
    return "Name " + std::to_string((static_cast<std::uint32_t>(id) * 2654435761u) % 1000003u) + " " +
           std::to_string(id);
}

std::string PayloadOf(std::int32_t id) {
    std::string text = "payload " + std::to_string(id) + " ";
    while (text.size() < 200) text += static_cast<char>('a' + (text.size() * 7 + static_cast<std::size_t>(id)) % 26);
    return text;
}

double FolderMB(const std::string& folder, const std::string& prefix) {
    std::uintmax_t bytes = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        const std::string name = item.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.find(".Old") == std::string::npos) bytes += item.file_size();
    }
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// One online backup of the whole database between a file and a database.
bool SqliteCopy(sqlite3* from, sqlite3* to) {
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (backup == nullptr) return false;
    const int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    return rc == SQLITE_DONE;
}

void BM_BackupBesideSqlite(benchmark::State& state) {
    std::vector<TBackupMeasure> results;
    for (auto _ : state) {
        TOurs ours;
        TTheirs theirs;
        ours.Exec("CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
        ours.Exec("CREATE TABLE bk (id INTEGER PRIMARY KEY, name VARCHAR(40) COLLATE ANSI_CI, "
                  "payload VARCHAR(200))");
        ours.Exec("CREATE INDEX ByName ON bk (name)");
        theirs.Exec("CREATE TABLE bk(id INTEGER PRIMARY KEY, name VARCHAR(40), payload VARCHAR(200));"
                    "CREATE INDEX bk_name ON bk(name COLLATE NOCASE);");
        {
            TStatement insert(*ours.db, "INSERT INTO bk VALUES (?, ?, ?)");
            ours.db->StartTransaction({}, -1);
            for (std::int32_t id = 1; id <= kRows; ++id) {
                insert.Param(0).SetAsInteger(id);
                insert.Param(1).SetAsString(NameOf(id));
                insert.Param(2).SetAsString(PayloadOf(id));
                insert.Run();
            }
            ours.db->CommitTransaction(true, false);
            sqlite3_stmt* statement = theirs.Prepare("INSERT INTO bk VALUES(?, ?, ?)");
            theirs.Exec("BEGIN");
            for (std::int32_t id = 1; id <= kRows; ++id) {
                const std::string name = NameOf(id), payload = PayloadOf(id);
                sqlite3_bind_int(statement, 1, id);
                sqlite3_bind_text(statement, 2, name.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(statement, 3, payload.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(statement);
                sqlite3_reset(statement);
            }
            theirs.Exec("COMMIT");
            sqlite3_finalize(statement);
        }
        const std::string databaseFolder = ours.fixture.folder.path + "/Sales";
        const double oursMB = FolderMB(databaseFolder, "bk.");
        const std::string copyPath = theirs.folder.path + "/copy.db";

        // Our database must be free of this session's use for a restore.
        halvo::TORXLocalSessionManager& session = ours.session;
        auto* config = static_cast<halvo::TORXLocalDatabaseManager*>(session.OpenDatabase("Configuration", 0));
        auto run = [&](const std::string& sql) {
            halvo::TORXDatabaseManager* open = ours.db;
            session.CloseDatabase(open);
            TStatement(*config, sql).Run();
            ours.db = &ours.fixture.Open(session);
        };
        for (const int level : {0, 6}) {
            const std::string suffix = level == 0 ? "" : "_c6";
            const std::string name = "b" + std::to_string(level);
            auto start = Clock::now();
            run("BACKUP DATABASE Sales AS " + name + " TO STORE Shelf TABLES bk COMPRESSION " + std::to_string(level));
            const double backupSeconds = Since(start);
            start = Clock::now();
            run("RESTORE DATABASE Sales FROM " + name + " IN STORE Shelf TABLES bk");
            const double restoreSeconds = Since(start);

            // SQLite's online backup, file out and back in.
            std::filesystem::remove(copyPath);
            sqlite3* copy = nullptr;
            sqlite3_open(copyPath.c_str(), &copy);
            start = Clock::now();
            const bool out = SqliteCopy(theirs.db, copy);
            const double theirBackup = Since(start);
            start = Clock::now();
            const bool in = SqliteCopy(copy, theirs.db);
            const double theirRestore = Since(start);
            sqlite3_close(copy);
            if (!out || !in) {
                state.SkipWithError("SQLite's backup failed");
                return;
            }
            const double theirsMB =
                static_cast<double>(std::filesystem::file_size(theirs.folder.path + "/bench.db")) / (1024.0 * 1024.0);
            results.push_back({"backup" + suffix, oursMB, backupSeconds, theirsMB, theirBackup});
            results.push_back({"restore" + suffix, oursMB, restoreSeconds, theirsMB, theirRestore});
        }
        if (TStatement(*ours.db, "SELECT COUNT(*) FROM bk").First() != std::to_string(kRows)) {
            state.SkipWithError("the restored table lost rows");
            break;
        }
        halvo::TORXDatabaseManager* configOpen = config;
        session.CloseDatabase(configOpen);
        state.SetIterationTime(1);
    }
    std::printf("\n%-11s %9s %9s %9s %9s %9s %9s %7s\n", "measure", "ours MB", "ours s", "ours MB/s", "SQLite MB",
                "SQLite s", "SQL MB/s", "ratio");
    for (const TBackupMeasure& m : results) {
        const double oursRate = m.oursMB / m.oursSeconds, theirsRate = m.theirsMB / m.theirsSeconds;
        std::printf("%-11s %9.1f %9.3f %9.1f %9.1f %9.3f %9.1f %7.3f\n", m.name.c_str(), m.oursMB, m.oursSeconds,
                    oursRate, m.theirsMB, m.theirsSeconds, theirsRate, oursRate / theirsRate);
        state.counters[m.name + "_mbs"] = oursRate;
        state.counters["sqlite_" + m.name + "_mbs"] = theirsRate;
    }
}
BENCHMARK(BM_BackupBesideSqlite)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
