// The archive's data layer, two measures in one run:
//   post      the archive's query (tSBquery: audit stamps with a tsbdatabase
//             user, zero defaults, binding) against the plain TORXQuery on
//             the same remote table: Edit, one field set, Post on
//             successive rows, turn about, p50 of each from Edit to the end
//             of Post. Target: ours / plain <= 1.05.
//   registry  storing a 30-column grid layout (delete the key, write 30
//             values, each write synced to the file) and reading it back
//             (the value names, then each value), p50 of whole rounds.
//             Budget: <= 20 ms.
// The server engine runs in this process on loopback; the registry file
// lies in a temporary folder (QSettings::setPath). HALVO_BENCH_POSTS sets
// the posts of each query (default 1,000).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QFile>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_archive_support.h"
#include "bench_components_server.h"
#include "orxcomps_database.h"
#include "orxcomps_query.h"
#include "orxcomps_runtime.h"
#include "orxcomps_session.h"
#include "sbdatabase.h"
#include "sbquery.h"
#include "sbregistry.h"

namespace {

using namespace halvo;
using bench::Clock;
using bench::Median;
using bench::Seconds;

constexpr std::int32_t kRows = 200;
constexpr std::int32_t kRegistryRounds = 50;

// One Edit, one field set and Post on the query's next row.
double TimedPost(TORXQuery& query, std::int32_t n) {
    if (query.Eof()) query.First();
    const auto start = Clock::now();
    query.Edit();
    query.FieldByName("Name").SetAsString("edited " + std::to_string(n));
    query.Post();
    const double seconds = Seconds(start);
    query.Next();
    return seconds;
}

void OpenOn(TORXQuery& query, const std::string& sql) {
    query.SetSessionName("Bench");
    query.SetDatabaseName("Archive");
    query.SetSQL(sql);
    query.SetRequestSensitive(true);
    query.Open();
}

void BM_ArchiveQueryPostAndRegistry(benchmark::State& state) {
    const std::int32_t posts = bench::CountFromEnvironment("HALVO_BENCH_POSTS", 1000);
    bench::TFolder folder("halvo-bench-archive");
    std::filesystem::create_directories(folder.path + "/server");
    ComponentsRuntime runtime;
    std::unique_ptr<bench::TBenchServer> server = bench::StartBenchServer(folder.path + "/server");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QFile::decodeName((folder.path + "/settings").c_str()));
    ResetRegistryFileNames();

    for (auto _ : state) {
        TORXSession session;
        session.SetSessionName("Bench");
        session.SetSessionType(stRemote);
        session.SetRemoteAddress("127.0.0.1");
        session.SetRemotePort(server->Port());
        session.SetRemotePing(false);
        session.SetLoginUser("HalvoAdmin");
        session.SetLoginPassword(server->AdministratorPassword());
        session.Open();
        {
            TORXDatabase config(&session);
            config.SetDatabaseName("Configuration");
            config.SetDatabase("Configuration");
            config.Execute("CREATE DATABASE \"Archive\" PATH '" + folder.path + "/archive'");
        }
        auto* database = new tsbdatabase(&session);
        database->SetDatabaseName("Archive");
        database->SetDatabase("Archive");
        database->SetUsername("bench");
        database->Open();
        database->Execute(
            "CREATE TABLE \"Doc\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" VARCHAR(30), \"Count\" INTEGER, "
            "\"Date Created\" TIMESTAMP, \"Date Modified\" TIMESTAMP, \"User Created Code\" VARCHAR(20), "
            "\"User Modified Code\" VARCHAR(20))");
        for (std::int32_t i = 1; i <= 2 * kRows; ++i)
            database->Execute("INSERT INTO \"Doc\" VALUES (" + std::to_string(i) + ", 'row', 0, NULL, NULL, 'x', NULL)");

        TORXQuery plain(&session);
        OpenOn(plain, "SELECT * FROM \"Doc\" WHERE \"ID\" <= " + std::to_string(kRows));
        tSBquery ours(&session);
        ours.SetAutoGetSessionandDB(false);
        OpenOn(ours, "SELECT * FROM \"Doc\" WHERE \"ID\" > " + std::to_string(kRows));
        std::vector<double> plainSamples, ourSamples;
        for (std::int32_t i = 0; i < posts; ++i) {
            plainSamples.push_back(TimedPost(plain, i));
            ourSamples.push_back(TimedPost(ours, i));
        }
        const double plainPost = Median(plainSamples), ourPost = Median(ourSamples);

        const std::string key = std::string(kArchiveRegistryKey) + "Grid Settings\\TformsbListDocument";
        std::vector<double> rounds;
        std::int32_t readBack = 0;
        for (std::int32_t round = 0; round < kRegistryRounds; ++round) {
            const auto start = Clock::now();
            DeleteRegistryKey(key);
            for (std::int32_t c = 0; c < 30; ++c)
                WriteRegistryString(key, "Column " + std::to_string(c),
                                    "Field " + std::to_string(c) + "\t" + std::to_string(10 + c) + "\tTitle " +
                                        std::to_string(c));
            std::vector<std::string> names;
            ReadRegistryValueNames(names, key);
            std::string value;
            for (const std::string& name : names) {
                ReadRegistryString(key, name, HKEY_CURRENT_USER, value);
                readBack += value.empty() ? 0 : 1;
            }
            rounds.push_back(Seconds(start));
        }
        const double layout = Median(rounds);

        state.SetIterationTime(1);
        state.counters["post_ours_over_plain"] = ourPost / plainPost;
        state.counters["registry_layout_ms"] = layout * 1e3;
        std::printf("\n%-44s %12s %8s %8s\n", "archive data layer", "p50", "ratio", "target");
        std::printf("%-44s %9.2f us %8s %8s\n", "post, plain TORXQuery (remote)", plainPost * 1e6, "", "");
        std::printf("%-44s %9.2f us %8.3f %8s\n", "post, tSBquery with audit stamps", ourPost * 1e6,
                    ourPost / plainPost, "<= 1.05");
        std::printf("%-44s %9.2f ms %8s %8s\n", "registry: store and read a 30-column layout", layout * 1e3, "",
                    "<= 20 ms");
        std::printf("  %d posts each; %d layout rounds, %d values read back\n", posts, kRegistryRounds, readBack);
    }
}

BENCHMARK(BM_ArchiveQueryPostAndRegistry)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
