// EXPORT TABLE and IMPORT TABLE of the 1M-row benchmark table as delimited
// text, beside SQLite doing the same work in C++ in the same run, on the
// same disk:
//   export  EXPORT TABLE bench TO "bench.csv" IN STORE Shelf beside every
//           row of SQLite's table selected and written as the same text
//           (the same quoting, CR LF line ends) through one buffered file
//   import  IMPORT TABLE copy FROM "bench.csv" IN STORE Shelf (a table of
//           the same shape with its name index) beside the same text
//           parsed and inserted with one prepared statement in one
//           transaction
// Each side's rate is rows per second; the ratio is ours over SQLite's
// (target 0.5 or more). The counters "<measure>_rows_per_s" and
// "sqlite_<measure>_rows_per_s" feed scripts/bench.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_sql_table.h"

namespace {

using namespace halvo::bench;

constexpr std::int32_t kRows = 1'000'000;

void AppendQuoted(std::string& out, const char* text) {
    out.push_back('"');
    for (const char* c = text; *c != 0; ++c) {
        if (*c == '"') out.push_back('"');
        out.push_back(*c);
    }
    out.push_back('"');
}

// SQLite's export: the rows as our delimited text, written in 64 KB pieces.
bool SqliteExport(TTheirs& theirs, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    sqlite3_stmt* select = theirs.Prepare("SELECT id, name, grp, qty, payload FROM t");
    std::string text;
    while (sqlite3_step(select) == SQLITE_ROW) {
        text += std::to_string(sqlite3_column_int(select, 0));
        text.push_back(',');
        AppendQuoted(text, reinterpret_cast<const char*>(sqlite3_column_text(select, 1)));
        text.push_back(',');
        text += std::to_string(sqlite3_column_int(select, 2));
        text.push_back(',');
        text += std::to_string(sqlite3_column_int(select, 3));
        text.push_back(',');
        AppendQuoted(text, reinterpret_cast<const char*>(sqlite3_column_text(select, 4)));
        text += "\r\n";
        if (text.size() >= 65536) {
            std::fwrite(text.data(), 1, text.size(), file);
            text.clear();
        }
    }
    std::fwrite(text.data(), 1, text.size(), file);
    sqlite3_finalize(select);
    return std::fclose(file) == 0;
}

// SQLite's import: the text parsed (quoted fields with doubled quotes) and
// each row inserted with one prepared statement in one transaction.
bool SqliteImport(TTheirs& theirs, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    theirs.Exec("CREATE TABLE copy(id INTEGER PRIMARY KEY, name VARCHAR(40), grp INTEGER, qty INTEGER, "
                "payload VARCHAR(100)); CREATE INDEX copy_name ON copy(name COLLATE NOCASE);");
    sqlite3_stmt* insert = theirs.Prepare("INSERT INTO copy VALUES(?, ?, ?, ?, ?)");
    theirs.Exec("BEGIN");
    std::vector<std::string> fields;
    std::size_t at = 0;
    bool ok = true;
    while (at < text.size()) {
        fields.clear();
        std::string field;
        bool quoted = false;
        for (; at < text.size(); ++at) {
            const char c = text[at];
            if (quoted) {
                if (c == '"') {
                    if (at + 1 < text.size() && text[at + 1] == '"') {
                        field.push_back('"');
                        ++at;
                    } else {
                        quoted = false;
                    }
                } else {
                    field.push_back(c);
                }
            } else if (c == '"') {
                quoted = true;
            } else if (c == ',') {
                fields.push_back(std::move(field));
                field.clear();
            } else if (c == '\r' || c == '\n') {
                if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
                ++at;
                break;
            } else {
                field.push_back(c);
            }
        }
        fields.push_back(std::move(field));
        if (fields.size() != 5) continue;
        sqlite3_bind_int(insert, 1, std::stoi(fields[0]));
        sqlite3_bind_text(insert, 2, fields[1].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, std::stoi(fields[2]));
        sqlite3_bind_int(insert, 4, std::stoi(fields[3]));
        sqlite3_bind_text(insert, 5, fields[4].c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE) ok = false;
        sqlite3_reset(insert);
    }
    theirs.Exec("COMMIT");
    sqlite3_finalize(insert);
    return ok;
}

std::int64_t SqliteCount(TTheirs& theirs, const char* sql) {
    sqlite3_stmt* count = theirs.Prepare(sql);
    std::int64_t rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_finalize(count);
    return rows;
}

void BM_TextFilesBesideSqlite(benchmark::State& state) {
    double exportOurs = 0, exportTheirs = 0, importOurs = 0, importTheirs = 0;
    for (auto _ : state) {
        TOurs ours;
        TTheirs theirs;
        LoadBenchRows(ours, theirs, kRows);
        ours.Exec("CREATE STORE Shelf AS LOCAL PATH 'Shelf'");
        ours.Exec("CREATE TABLE copy (id INTEGER PRIMARY KEY, name VARCHAR(40) COLLATE ANSI_CI, grp INTEGER, "
                  "qty INTEGER, payload VARCHAR(100))");
        ours.Exec("CREATE INDEX CopyByName ON copy (name)");

        auto start = Clock::now();
        ours.Exec("EXPORT TABLE bench TO \"bench.csv\" IN STORE Shelf");
        exportOurs = Since(start);
        start = Clock::now();
        ours.Exec("IMPORT TABLE copy FROM \"bench.csv\" IN STORE Shelf");
        importOurs = Since(start);

        const std::string path = theirs.folder.path + "/bench.csv";
        start = Clock::now();
        const bool exported = SqliteExport(theirs, path);
        exportTheirs = Since(start);
        start = Clock::now();
        const bool imported = SqliteImport(theirs, path);
        importTheirs = Since(start);
        if (!exported || !imported || SqliteCount(theirs, "SELECT COUNT(*) FROM copy") != kRows) {
            state.SkipWithError("SQLite's side failed");
            return;
        }
        if (TStatement(*ours.db, "SELECT COUNT(*) FROM copy").First() != std::to_string(kRows)) {
            state.SkipWithError("the import lost rows");
            return;
        }
        state.SetIterationTime(1);
    }
    ReportBesideSqlite(state,
                       {{"export", kRows, exportOurs, exportTheirs}, {"import", kRows, importOurs, importTheirs}});
}
BENCHMARK(BM_TextFilesBesideSqlite)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
