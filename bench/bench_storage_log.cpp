// Appending one log record (with its fdatasync) beside one SQLite autocommit
// INSERT with synchronous FULL and journal mode DELETE, on the same folder in
// the same run. Target: the log at least as fast (SQLite time / log time
// >= 1, reported as the counter "sqlite_over_log").
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "orxconfig_lockmgr.h"
#include "orxconfig_root.h"
#include "orxlogmgr.h"
#include "orxosfilemgr.h"

namespace {

// mkdtemp creates the folder and replaces the six X characters in place, so on success templ
// itself holds the new folder's name. Each call gets its own folder, which keeps the two sides and
// repeated iterations apart.
std::string TempFolder() {
    std::string templ = std::filesystem::temp_directory_path() / "halvo-bench-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) return "/tmp";
    return templ;
}

// Supplies the byte ranges for the log's locks. Offset and length both pass TORXLockObject::Log
// with the caller's lock type, and must keep naming the same lock object so that they describe one
// range.
class LogObject : public halvo::TORXLockableConfigObject {
public:
    LogObject() : TORXLockableConfigObject(nullptr) { StoreName("Log"); }
    std::int64_t GetLockOffset(std::uint8_t type) const override {
        return halvo::GetLockRangeOffset(halvo::TORXLockObject::Log, type, 1);
    }
    std::int64_t GetLockLength(std::uint8_t type) const override {
        return halvo::GetLockRangeLength(halvo::TORXLockObject::Log, type);
    }
};

// Both sides write this one event, so they store the same contents. Fields not set here, such as
// LogTimeStamp, ThreadID and IPAddress, keep the defaults of TORXLogEvent.
halvo::TORXLogEvent SampleEvent() {
    halvo::TORXLogEvent e;
    e.Category = halvo::lgError;
    e.Function = 251;
    e.ErrorCode = 1004;
    e.Description = "The constraint Orders_Customer was violated by the row being inserted";
    e.Version = 20500;
    e.Build = 7;
    e.ProductType = "RUDOVUDE";
    e.User = "Admin";
    e.Process = "OFFICE-PC:4711";
    e.SessionName = "Archive";
    return e;
}

// Returns the average for one record: 200 records in 0.1 s give 0.0005 s. The inner block destroys
// the log, lock and file managers before their folder is removed.
double SecondsPerLogWrite(int count) {
    const std::string folder = TempFolder();
    double seconds = 0;
    {
        halvo::TORXOSFileManager files(nullptr);
        halvo::TORXConfig owner;
        halvo::TORXLockManager locks(files, folder + "/cfg.lck", &owner);
        // The lock manager is opened before the log manager that is built on it is opened.
        locks.Open();
        LogObject object;
        halvo::TORXLogManager log(object, files, locks, folder + "/cfg.log");
        log.Open();
        const auto event = SampleEvent();
        // Opening the files and building the event stay outside the measurement; only the
        // WriteEvent calls count.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) log.WriteEvent(event);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::filesystem::remove_all(folder);
    return seconds / count;
}

double SecondsPerSqliteInsert(int count) {
    const std::string folder = TempFolder();
    sqlite3* db = nullptr;
    sqlite3_open((folder + "/log.db").c_str(), &db);
    // All of this runs before the clock starts. The table's 16 columns have to match the 16
    // placeholders of the INSERT and the 16 binds in the loop.
    sqlite3_exec(db,
                 "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                 "CREATE TABLE log(category INT, function INT, error INT, description TEXT, ts INT,"
                 " version INT, build INT, product TEXT, user TEXT, process TEXT, thread INT,"
                 " session INT, name TEXT, sdesc TEXT, ip TEXT, encrypted INT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO log VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
    const auto e = SampleEvent();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        // The values are bound again for each row although they never change, so the time includes
        // handing over a whole record, as WriteEvent does.
        sqlite3_bind_int(insert, 1, e.Category);
        sqlite3_bind_int(insert, 2, e.Function);
        sqlite3_bind_int(insert, 3, e.ErrorCode);
        // A length of -1 makes SQLite read up to the terminating zero. With SQLITE_STATIC it keeps
        // the pointer, so e must outlive the statement.
        sqlite3_bind_text(insert, 4, e.Description.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(insert, 5, e.LogTimeStamp);
        sqlite3_bind_int64(insert, 6, e.Version);
        sqlite3_bind_int(insert, 7, e.Build);
        sqlite3_bind_text(insert, 8, e.ProductType.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 9, e.User.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 10, e.Process.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 11, e.ThreadID);
        sqlite3_bind_int(insert, 12, e.SessionID);
        sqlite3_bind_text(insert, 13, e.SessionName.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 14, e.SessionDescription.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 15, e.IPAddress.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 16, e.Encrypted ? 1 : 0);
        // No BEGIN was issued, so each step is a transaction of its own, with its own journal and
        // syncs. That is what makes it comparable to a log record with its own sync; one
        // transaction around the loop would spread that cost over all rows.
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The statement goes before the connection, and the connection before the folder, so that
    // nothing holds the database open when its files are removed.
    sqlite3_finalize(insert);
    sqlite3_close(db);
    std::filesystem::remove_all(folder);
    return seconds / count;
}

void BM_LogWriteEventBesideSqliteInsert(benchmark::State& state) {
    constexpr int kRecords = 200;
    double logSeconds = 0, sqliteSeconds = 0;
    for (auto _ : state) {
        logSeconds = SecondsPerLogWrite(kRecords);
        sqliteSeconds = SecondsPerSqliteInsert(kRecords);
        // Only the log's time per record becomes the benchmark's own time. Creating folders and
        // running SQLite are left out, which is why the benchmark is registered with
        // UseManualTime.
        state.SetIterationTime(logSeconds);
    }
    // Both variables are overwritten in each iteration, so the counters show the last of the
    // three, not their average.
    state.counters["log_us"] = logSeconds * 1e6;
    state.counters["sqlite_us"] = sqliteSeconds * 1e6;
    state.counters["sqlite_over_log"] = sqliteSeconds / logSeconds;
}
BENCHMARK(BM_LogWriteEventBesideSqliteInsert)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

}  // namespace
