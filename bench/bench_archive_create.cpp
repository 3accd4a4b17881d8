// Creating a whole archive data set: CreateDataSet through a remote session
// to a server engine in this process on loopback (25 CREATE TABLE, 500
// CREATE INDEX, 4 seed rows and the 285 dictionary rows, each a round
// trip), against SQLite running the same 525 definition statements (as
// SQLite DDL) and 289 inserts in the same run, each in its own transaction
// with synchronous=FULL. Reported: our time, SQLite's, and SQLite's time
// divided by ours (target >= 0.2); budget for ours <= 15 s (the user waits
// behind the progress window). The dictionary's share is measured by
// filling it once more on the same data set. HALVO_BENCH_DATASETS sets how many data sets
// each side creates (default 3; the median is reported).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_archive_support.h"
#include "bench_components_server.h"
#include "hlvcreatedata.h"
#include "orxcomps_database.h"
#include "orxcomps_runtime.h"
#include "orxcomps_session.h"
#include "orxstring_collate.h"
#include "reporttable.h"
#include "sbdatabase.h"
#include "sbquery.h"

namespace {

using namespace halvo;
using bench::Clock;
using bench::Median;
using bench::Seconds;

// The data set's definition statements in SQLite's dialect: the archive's
// own texts with the engine-only clauses taken out.
std::vector<std::string> SqliteStatements(std::int32_t& inserts) {
    std::vector<std::string> statements, tables;
    DataSetTableList(tables);
    auto strip = [](std::string text, const std::string& clause) {
        for (std::size_t at; (at = text.find(clause)) != std::string::npos;) text.erase(at, clause.size());
        return text;
    };
    for (const std::string& table : tables) {
        tSBquery query;
        std::vector<std::string> indexes;
        TableDefinition(table, &query, &indexes, nullptr, true);
        std::string create;
        for (const std::string& line : query.SQL().Lines()) {
            if (line.rfind("DESCRIPTION", 0) == 0) continue;
            create += strip(strip(line, " COLLATE \"ANSI_CI\""), " COMPRESSION 6") + "\n";
        }
        statements.push_back(create);
        for (const std::string& index : indexes) {
            // Index names are per database in SQLite: prefix the table.
            std::string text = index.substr(0, index.find(" DESCRIPTION"));
            text.replace(text.find("INDEX \"") + 7, 0, table + " ");
            statements.push_back(text);
        }
    }
    inserts = 0;
    for (const char* seed : {"INSERT INTO \"Settings\" (\"Setting\", \"Value\") VALUES ('Current Minor Version', '20')",
                             "INSERT INTO \"Settings\" (\"Setting\", \"Value\") VALUES ('Data Version', '2')",
                             "INSERT INTO \"User\" (\"User Code\", \"Description\", \"Password\", \"Group\") VALUES "
                             "('Administrator', 'Default Administrator', '', 'Administrators')",
                             "INSERT INTO \"Group\" (\"Group\") VALUES ('Administrators')"}) {
        statements.emplace_back(seed);
        ++inserts;
    }
    // The dictionary: 22 table rows and one field row per column.
    for (const std::string& table : tables) {
        if (UpperCaseAnsi(table).find("NUMBER") != std::string::npos) continue;
        statements.push_back("INSERT INTO \"rbTable\" (\"TableName\", \"TableAlias\") VALUES ('" + table + "', '" +
                             table + "')");
        ++inserts;
        tSBquery query;
        TableDefinition(table, &query, nullptr, nullptr, true);
        const auto& lines = query.SQL().Lines();
        for (std::size_t i = 2; i + 2 < lines.size(); ++i) {
            const std::string column = lines[i].substr(1, lines[i].find('"', 1) - 1);
            statements.push_back("INSERT INTO \"rbField\" (\"TableName\", \"FieldName\", \"FieldAlias\", "
                                 "\"Selectable\") VALUES ('" + table + "', '" + column + "', '" + column + "', 'T')");
            ++inserts;
        }
    }
    return statements;
}

double SqliteCreate(const std::string& path, const std::vector<std::string>& statements) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    const auto start = Clock::now();
    for (const std::string& statement : statements) {
        char* error = nullptr;
        if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: %s\n  %s\n", error, statement.c_str());
            sqlite3_free(error);
        }
    }
    const double seconds = Seconds(start);
    sqlite3_close(db);
    return seconds;
}

void BM_ArchiveCreateDataSet(benchmark::State& state) {
    const std::int32_t rounds = bench::CountFromEnvironment("HALVO_BENCH_DATASETS", 3);
    bench::TFolder folder("halvo-bench-create");
    std::filesystem::create_directories(folder.path + "/server");
    ComponentsRuntime runtime;
    std::unique_ptr<bench::TBenchServer> server = bench::StartBenchServer(folder.path + "/server");
    std::int32_t inserts = 0;
    const std::vector<std::string> sqlite = SqliteStatements(inserts);

    for (auto _ : state) {
        TORXSession session;
        session.SetSessionName("HlvSessionMainRemote");
        session.SetSessionType(stRemote);
        session.SetRemoteAddress("127.0.0.1");
        session.SetRemotePort(server->Port());
        session.SetRemotePing(false);
        session.SetLoginUser("HalvoAdmin");
        session.SetLoginPassword(server->AdministratorPassword());
        session.Open();
        auto* config = new TORXDatabase(&session);
        config->SetDatabaseName("ConfigurationHalvo");
        config->SetDatabase("Configuration");

        std::vector<double> ours, theirs, dictionary;
        bool created = true;
        for (std::int32_t round = 0; round < rounds; ++round) {
            const std::string name = "Data" + std::to_string(round);
            auto* database = new tsbdatabase(&session);
            database->SetDatabaseName(name);
            database->SetDatabase(name);
            tSBquery::SetCurrentSessionName("HlvSessionMainRemote");
            tSBquery::SetCurrentDatabaseName(name);
            const auto start = Clock::now();
            created = CreateDataSet(*database, session, name, folder.path + "/" + name) && created;
            ours.push_back(Seconds(start));
            // Of which the dictionary: filled again on the same data set.
            const auto fill = Clock::now();
            created = FillReportDictionary(nullptr, "HlvSessionMainRemote", name) && created;
            dictionary.push_back(Seconds(fill));
            database->Close();
            theirs.push_back(SqliteCreate(folder.path + "/sqlite" + std::to_string(round) + ".db", sqlite));
        }
        const double our = Median(ours), their = Median(theirs);
        state.SetIterationTime(our);
        state.counters["ours_s"] = our;
        state.counters["sqlite_over_ours"] = their / our;
        std::printf("\n%-50s %10s %8s %8s\n", "create a data set", "median", "ratio", "target");
        std::printf("%-50s %8.2f s %8s %8s\n", "CreateDataSet through the server (loopback)", our, "", "<= 15 s");
        std::printf("%-50s %8.2f s %8s %8s\n", "  of which the report dictionary (285 rows)", Median(dictionary),
                    "", "");
        std::printf("%-50s %8.2f s %8.3f %8s\n", "SQLite, same DDL and inserts, synchronous=FULL", their,
                    their / our, ">= 0.2");
        std::printf("  %d data sets each; %zu SQLite statements (%d inserts); created: %s\n", rounds, sqlite.size(),
                    inserts, created ? "yes" : "NO");
    }
}

BENCHMARK(BM_ArchiveCreateDataSet)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
