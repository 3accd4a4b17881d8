// Index B+trees beside SQLite on the same rows, in the same run:
// - inserting N rows' keys into an INTEGER primary-key index (sequential
//   keys) and a VarChar(40) ANSI_CI index (random text) in one scope, then
//   flushing, beside SQLite inserting the rows into a table with INTEGER
//   PRIMARY KEY and a NOCASE index in one transaction (counter
//   "ours_over_sqlite" >= 1);
// - random point lookups through SetToRowValues on both indexes, with the
//   index buffer as large as SQLite's page cache and at the default size,
//   beside SQLite's prepared lookups ("sqlite_over_ours" >= 1);
// - a key-order walk of all keys beside SQLite's scan of its index
//   ("sqlite_over_ours" >= 1).
// N is 1,000,000, or HALVO_BENCH_INDEX_ROWS.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "index_test_support.h"
#include "orxosfilemgr.h"

namespace {

using namespace halvo;
using namespace halvo::testing;
using Clock = std::chrono::steady_clock;

// SQLite's default page cache: 2,000 KiB.
constexpr std::int32_t kSqliteCacheBytes = 2'048'000;
// The insert benchmark runs at this size only, the walk at SQLite's cache size only, and the
// lookups at both.
constexpr std::int32_t kDefaultIndexBuffer = 65'536;

// atoi gives 0 for text that does not start with a number, so an unset, empty, non-numeric, zero
// or negative setting falls back to 1,000,000 rows. A value such as "5000" gives 5,000.
int Rows() {
    const char* text = std::getenv("HALVO_BENCH_INDEX_ROWS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1'000'000;
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The fixed seed makes repeated calls with the same row count return the same texts, so separate
// benchmarks work on equal data. Lengths run from 10 to 40 inclusive, which just fits the
// VarChar(40) of TextDefinition; a longer upper bound would need that definition changed too.
// Letters come in both cases, so the case-insensitive comparison has real folding to do.
std::vector<std::string> RandomTexts(int rows) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> length(10, 40), letter(0, 51);
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::vector<std::string> texts(static_cast<size_t>(rows));
    for (auto& t : texts)
        for (int i = length(rng); i > 0; --i) t += letters[letter(rng)];
    return texts;
}

TORXIndexDefinition PkDefinition() {
    TORXIndexDefinition d;
    d.Name = "Pk";
    d.IndexType = indexkey::kPrimaryKeyIndex;
    d.AddColumn(dtInteger, 0, 0, 0);
    return d;
}

// IndexType keeps its default here, unlike in PkDefinition. The length of 40 has to cover the
// longest text from RandomTexts.
TORXIndexDefinition TextDefinition() {
    TORXIndexDefinition d;
    d.Name = "ByName";
    d.AddColumn(dtChar, stVarChar, 40, kCollationCaseInsensitive);
    return d;
}

// Keeps only the two indexes and no row file: the row number passed to InsertKey is all that
// stands for a row, and lookups read it back through GetCurrentRowNumber.
struct OurTable {
    explicit OurTable(std::int32_t indexBuffer)
        : folder(), files(nullptr), owner(files, settings, folder.Path()) {
        manager = std::make_unique<TORXIndexManager>(owner, 4'096, indexBuffer);
        // The order of this list fixes the positions used below: 0 is the primary key and 1 the
        // text index, for the navigators as well as for the key values.
        manager->SetIndexes({PkDefinition(), TextDefinition()});
        // The owner gets a plain pointer while the unique_ptr keeps ownership, so the manager must
        // not be replaced without setting this again.
        owner.index = manager.get();
        manager->OpenOrCreate();
        pk = std::make_unique<TORXIndexNavigator>(*manager, 0);
        text = std::make_unique<TORXIndexNavigator>(*manager, 1);
        pkKey = std::make_unique<TORXContainedIndexKeyValues>(manager->IndexDefinition(0));
        textKey = std::make_unique<TORXContainedIndexKeyValues>(manager->IndexDefinition(1));
    }
    // Inserts the keys of every row in one scope and flushes; seconds.
    double Fill(const std::vector<std::string>& texts) {
        // The clock starts before BeginUpdate and is read after EndUpdate, so the cost of the
        // scope and of its flush counts as insert time.
        const auto start = Clock::now();
        manager->BeginUpdate();
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(texts.size()); ++i) {
            // Rows are numbered from 1, so texts[0] belongs to row 1. SqliteTable::Fill gives the
            // same ids, which keeps both sides on the same keys.
            pkKey->GetValue(0)->SetAsInteger(i + 1);
            pk->InsertKey(*pkKey, i + 1);
            textKey->GetValue(0)->SetAsString(texts[static_cast<size_t>(i)]);
            // The text key also carries the row number as its row id; the primary key needs no
            // such call here, its values being distinct already.
            textKey->SetKeyRowId(i + 1);
            text->InsertKey(*textKey, i + 1);
        }
        manager->EndUpdate(true, true);
        return Since(start);
    }
    // The navigators are built on *manager, so they go before it. The manager in turn goes while
    // owner, files and folder still exist, because members are destroyed only after this body has
    // run.
    ~OurTable() {
        pk.reset();
        text.reset();
        manager.reset();
    }

    // Members are initialised in the order declared here, whatever the constructor's list says.
    // The owner is given files, settings and the folder's path, so it must stay below all three.
    IndexFolder folder;
    TORXEngineManagerSettings settings;
    TORXOSFileManager files;
    IndexOwner owner;
    std::unique_ptr<TORXIndexManager> manager;
    std::unique_ptr<TORXIndexNavigator> pk, text;
    std::unique_ptr<TORXContainedIndexKeyValues> pkKey, textKey;
};

struct SqliteTable {
    explicit SqliteTable(const std::string& folder) {
        sqlite3_open((folder + "/bench.db").c_str(), &db);
        // Declaring id as INTEGER PRIMARY KEY makes it SQLite's rowid, so the table itself is the
        // key's B-tree and only t_s is a separate index. NOCASE folds just the 26 ASCII letters,
        // which covers everything RandomTexts produces.
        sqlite3_exec(db,
                     "CREATE TABLE t(id INTEGER PRIMARY KEY, s TEXT);"
                     "CREATE INDEX t_s ON t(s COLLATE NOCASE);",
                     nullptr, nullptr, nullptr);
    }
    double Fill(const std::vector<std::string>& texts) {
        const auto start = Clock::now();
        // Without an explicit transaction each INSERT would commit by itself, and the loop would
        // measure commits rather than index work.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t(id, s) VALUES(?, ?)", -1, &insert, nullptr);
        for (size_t i = 0; i < texts.size(); ++i) {
            sqlite3_bind_int(insert, 1, static_cast<int>(i + 1));
            // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so texts
            // must stay unchanged and alive while the statement uses it.
            sqlite3_bind_text(insert, 2, texts[i].data(), static_cast<int>(texts[i].size()), SQLITE_STATIC);
            sqlite3_step(insert);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        // The commit belongs inside the measured time, as EndUpdate does on the other side.
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return Since(start);
    }
    // sqlite3_close refuses to close while a prepared statement is open, so users of db finalize
    // theirs first.
    ~SqliteTable() { sqlite3_close(db); }
    sqlite3* db = nullptr;
};

void BM_IndexInsertBesideSqlite(benchmark::State& state) {
    const int rows = Rows();
    const auto texts = RandomTexts(rows);
    for (auto _ : state) {
        // Both tables are built afresh in each iteration. SqliteTable is declared after this one
        // and so is closed before the folder that holds its database goes away.
        OurTable ours(kDefaultIndexBuffer);
        const double oursSeconds = ours.Fill(texts);
        SqliteTable sqlite(ours.folder.Path());
        const double sqliteSeconds = sqlite.Fill(texts);
        state.counters["ours_rows_per_s"] = rows / oursSeconds;
        state.counters["sqlite_rows_per_s"] = rows / sqliteSeconds;
        // A ratio of speeds, hence the times are the other way round: 2 s for ours and 3 s for
        // SQLite give 3 / 2 = 1.5.
        state.counters["ours_over_sqlite"] = sqliteSeconds / oursSeconds;
    }
}
BENCHMARK(BM_IndexInsertBesideSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

// Lookups: arg 0 the primary key, 1 the case-insensitive index; arg 1 the
// index buffer (SQLite's cache size or the default).
void BM_IndexLookupBesideSqlite(benchmark::State& state) {
    const int rows = Rows();
    const bool byText = state.range(0) == 1;
    const auto texts = RandomTexts(rows);
    OurTable ours(static_cast<std::int32_t>(state.range(1)));
    ours.Fill(texts);
    SqliteTable sqlite(ours.folder.Path());
    sqlite.Fill(texts);
    // The probes are drawn before any timing, so both engines get the same rows in the same order
    // without paying for the random numbers. Each probe lies in 0 to rows - 1 and therefore names
    // a row that was inserted; a row may be drawn more than once.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, rows - 1);
    constexpr int kLookups = 200'000;
    std::vector<int> probes(kLookups);
    for (auto& p : probes) p = pick(rng);
    for (auto _ : state) {
        bool stop = false;
        std::int64_t found = 0;
        auto start = Clock::now();
        for (int p : probes) {
            if (byText) {
                // Setting the key is part of the measured work, as binding the parameter is on
                // SQLite's side.
                ours.textKey->GetValue(0)->SetAsString(texts[static_cast<size_t>(p)]);
                found += ours.text->SetToRowValues(*ours.textKey, 0, stop, false) ? ours.text->GetCurrentRowNumber() : 0;
            } else {
                ours.pkKey->GetValue(0)->SetAsInteger(p + 1);
                found += ours.pk->SetToRowValues(*ours.pkKey, 0, stop, false) ? ours.pk->GetCurrentRowNumber() : 0;
            }
        }
        const double oursSeconds = Since(start) / kLookups;
        sqlite3_stmt* select = nullptr;
        // The comparison has to use the collation of t_s, or SQLite could not use that index and
        // would scan the table. Preparing the statement stays outside the timing.
        sqlite3_prepare_v2(sqlite.db, byText ? "SELECT id FROM t WHERE s = ? COLLATE NOCASE" : "SELECT id FROM t WHERE id = ?",
                           -1, &select, nullptr);
        start = Clock::now();
        for (int p : probes) {
            if (byText)
                sqlite3_bind_text(select, 1, texts[static_cast<size_t>(p)].data(),
                                  static_cast<int>(texts[static_cast<size_t>(p)].size()), SQLITE_STATIC);
            else
                sqlite3_bind_int(select, 1, p + 1);
            // One step fetches the first match only, as SetToRowValues positions on a single row;
            // the reset then ends the query.
            if (sqlite3_step(select) == SQLITE_ROW) found += sqlite3_column_int(select, 0);
            sqlite3_reset(select);
        }
        const double sqliteSeconds = Since(start) / kLookups;
        sqlite3_finalize(select);
        // Using the sum of the row numbers keeps the compiler from dropping the lookups. It is not
        // compared with an expected value.
        benchmark::DoNotOptimize(found);
        state.counters["ours_us"] = oursSeconds * 1e6;
        state.counters["sqlite_us"] = sqliteSeconds * 1e6;
        state.counters["sqlite_over_ours"] = sqliteSeconds / oursSeconds;
    }
}
// Each of the four argument pairs fills both tables again before its single iteration.
BENCHMARK(BM_IndexLookupBesideSqlite)
    ->Args({0, kSqliteCacheBytes})
    ->Args({1, kSqliteCacheBytes})
    ->Args({0, kDefaultIndexBuffer})
    ->Args({1, kDefaultIndexBuffer})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_IndexWalkBesideSqlite(benchmark::State& state) {
    const int rows = Rows();
    const auto texts = RandomTexts(rows);
    OurTable ours(kSqliteCacheBytes);
    ours.Fill(texts);
    SqliteTable sqlite(ours.folder.Path());
    sqlite.Fill(texts);
    for (auto _ : state) {
        bool stop = false;
        std::int64_t sum = 0, count = 0;
        auto start = Clock::now();
        // MoveFirst decides whether the loop starts at all, so an empty index gives a count of 0.
        for (bool ok = ours.text->MoveFirst(stop); ok; ok = ours.text->MoveNext(stop)) {
            sum += ours.text->GetCurrentRowNumber();
            ++count;
        }
        const double oursSeconds = Since(start);
        sqlite3_stmt* scan = nullptr;
        // Ordering by the collation of t_s lets SQLite walk that index instead of sorting. The id
        // is the rowid, which every index entry holds, so the table need not be read.
        sqlite3_prepare_v2(sqlite.db, "SELECT id FROM t ORDER BY s COLLATE NOCASE", -1, &scan, nullptr);
        start = Clock::now();
        while (sqlite3_step(scan) == SQLITE_ROW) sum += sqlite3_column_int(scan, 0);
        const double sqliteSeconds = Since(start);
        sqlite3_finalize(scan);
        benchmark::DoNotOptimize(sum);
        // The two per-key figures divide by rows, not by this count, so they are meaningful only
        // while "keys" equals the row count.
        state.counters["keys"] = static_cast<double>(count);
        state.counters["ours_ns_per_key"] = oursSeconds / rows * 1e9;
        state.counters["sqlite_ns_per_key"] = sqliteSeconds / rows * 1e9;
        state.counters["sqlite_over_ours"] = sqliteSeconds / oursSeconds;
    }
}
BENCHMARK(BM_IndexWalkBesideSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
