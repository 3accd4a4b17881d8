// The lookup combo on a large lookup table: a data set whose "String1"
// holds N rows (inserted untimed through a prepared INSERT in one
// transaction; the one "ZZ SMITH" row is the last by key) on a server
// engine in this process on loopback, the combo set up on it as the forms
// do, offscreen. Each figure runs from the user's action to the list
// painted (viewport()->grab()); p95 of the runs; ratio = budget / p95,
// target >= 1. Reported beside them: SQLite on the same rows for the first
// screen by key and for the prefix search that finds the last row.
// HALVO_BENCH_LOOKUP_ROWS sets N (default 100,000), HALVO_BENCH_LOOKUP_RUNS
// the runs per figure (default 20).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_offscreen_app.h"
#include "bench_archive_module.h"
#include "bench_archive_support.h"
#include "bench_components_server.h"
#include "dbfw_params.h"
#include "dmsbmain.h"
#include "hlvcreatedata.h"
#include "orxcomps_runtime.h"
#include "orxcomps_session.h"
#include "sbarchiveoptions.h"
#include "sbdatabase.h"
#include "sbdblookupcombo.h"
#include "sbdbfunct.h"
#include "sbdbgrid.h"
#include "sblist.h"
#include "sbquery.h"
#include "sbregistry.h"

namespace {

using namespace halvo;
using bench::Clock;
using bench::Seconds;

double P95(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
}

std::string Key(std::int32_t i, std::int32_t rows) {
    return i == rows ? "ZZ SMITH" : "Customer " + std::to_string(i);
}

// p95 of the first 60 keys in key order, and of the prefix search that
// finds the last key (no index on the key: a scan, as the lookup query's
// locate is).
std::pair<double, double> SqliteFigures(const std::string& path, std::int32_t rows, std::int32_t runs) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE String1 (String1 TEXT, Description TEXT, Inactive INTEGER)", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO String1 VALUES (?, 'about', 0)", -1, &insert, nullptr);
    for (std::int32_t i = 1; i <= rows; ++i) {
        const std::string key = Key(i, rows);
        sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    auto run = [&](const char* sql) {
        std::vector<double> samples;
        for (int r = 0; r < runs; ++r) {
            const auto start = Clock::now();
            sqlite3_stmt* select = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &select, nullptr);
            while (sqlite3_step(select) == SQLITE_ROW) {
            }
            sqlite3_finalize(select);
            samples.push_back(Seconds(start));
        }
        return P95(samples);
    };
    const double scan = run("SELECT * FROM String1 WHERE Inactive = 0 AND String1 LIKE 'zz smi%' LIMIT 1");
    sqlite3_exec(db, "CREATE INDEX Key1 ON String1 (String1)", nullptr, nullptr, nullptr);
    const double first = run("SELECT * FROM String1 WHERE Inactive = 0 ORDER BY String1 LIMIT 60");
    sqlite3_close(db);
    return {first, scan};
}

void BM_ArchiveLookupCombo(benchmark::State& state) {
    const std::int32_t rows = bench::CountFromEnvironment("HALVO_BENCH_LOOKUP_ROWS", 100000);
    const std::int32_t runs = bench::CountFromEnvironment("HALVO_BENCH_LOOKUP_RUNS", 20);
    bench::TFolder folder("halvo-bench-lookup");
    std::filesystem::create_directories(folder.path + "/server");
    std::filesystem::create_directories(folder.path + "/settings");
    ComponentsRuntime runtime;
    std::unique_ptr<bench::TBenchServer> server = bench::StartBenchServer(folder.path + "/server");

    for (auto _ : state) {
        TformdmSbMain module(nullptr, folder.path + "/client/HalvoDocArchive");
        bench::OpenBenchDataSet(module, *server, "Lookups", folder.path);
        DocArchiveOptions() = DefaultArchiveOptions();
        DocArchiveOptions().StringName[0] = "Customer";
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(folder.path + "/settings"));
        ResetRegistryFileNames();
        {
            tSBquery insert;
            insert.SetMarkModifiedCreatedTimestamp(false);
            insert.SetSessionName(kMainSessionName);
            insert.SetDatabaseName("Lookups");
            insert.SetSQL("INSERT INTO \"String1\" (\"String 1\", \"Description\") VALUES (:s, :d)");
            insert.Prepare();
            module.hlvMainDatabase->StartTransaction(std::vector<std::string>{}, -1);
            for (std::int32_t i = 1; i <= rows; ++i) {
                insert.ParamByName("s").SetValue(TORXVariant(Key(i, rows)));
                insert.ParamByName("d").SetValue(TORXVariant(std::string("about")));
                insert.ExecuteStatement();
            }
            module.hlvMainDatabase->Commit();
        }

        halvo::bench::EnsureOffscreenApplication();
        QWidget host;
        host.resize(800, 600);
        tsbdblookupCombo* combo = new tsbdblookupCombo(&host);
        host.show();
        tSBquery lookup;
        lookup.SetDatabaseName("Lookups");
        SetupLookupCombo(*combo, lookup, "String 1", false, true, "Customer", "String1");
        combo->LookupTabledatabaseName = "Lookups";
        auto paint = [&] { (void)combo->view()->viewport()->grab(); };

        std::vector<double> dropDown;
        for (int run = 0; run < runs; ++run) {
            combo->SetText(run % 2 == 0 ? "" : Key(rows / 2, rows));
            const auto start = Clock::now();
            combo->showPopup();
            paint();
            dropDown.push_back(Seconds(start));
            combo->hidePopup();
            QApplication::processEvents();
        }

        // Typing the start of the last key: every keystroke after the first
        // locates through the whole table, with the drop-down open.
        std::vector<double> keys;
        combo->setFocus();
        for (int run = 0; run < runs; ++run) {
            combo->SetText("");
            for (char c : std::string("zz smi")) {
                const auto start = Clock::now();
                QTest::keyClick(combo, c);
                paint();
                keys.push_back(Seconds(start));
            }
            combo->hidePopup();
            QApplication::processEvents();
        }

        // F6: from the key to the search list's first screen painted; the
        // list is closed from a timer once it shows.
        std::vector<double> search;
        for (int run = 0; run < runs; ++run) {
            combo->SetText("");
            Clock::time_point start;
            QTimer poll;
            poll.setInterval(1);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* list = qobject_cast<TFormsbList*>(QApplication::activeModalWidget());
                if (list == nullptr || !list->isVisible()) return;
                poll.stop();
                (void)list->gridList->viewport()->grab();
                search.push_back(Seconds(start));
                list->CloseList(QDialog::Rejected);
            });
            poll.start();
            start = Clock::now();
            QTest::keyClick(combo, Qt::Key_F6);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        const auto [sqliteFirst, sqliteScan] = SqliteFigures(folder.path + "/lookup.db", rows, runs);

        struct Figure {
            const char* what;
            double p95;
            double budget;
        };
        const Figure figures[] = {
            {"drop-down to first rows painted", P95(dropDown), 0.2},
            {"keystroke of \"zz smi\" (last key)", P95(keys), 0.1},
            {"F6 to the list's first screen", P95(search), 0.2},
        };
        std::printf("\n%-44s %10s %10s %8s\n", "lookup combo on \"String1\"", "p95", "budget", "ratio");
        for (const Figure& f : figures) {
            std::printf("%-44s %7.1f ms %7.0f ms %8.3f\n", f.what, 1000 * f.p95, 1000 * f.budget,
                        f.p95 > 0 ? f.budget / f.p95 : 0.0);
            state.counters[f.what] = f.p95 > 0 ? f.budget / f.p95 : 0.0;
        }
        std::printf("%-44s %7.3f ms\n", "SQLite: first 60 keys in key order", 1000 * sqliteFirst);
        std::printf("%-44s %7.3f ms\n", "SQLite: prefix scan to the last key", 1000 * sqliteScan);
        std::printf("  %d rows, %d runs; records read by the drop-down's last window: %lld\n", rows, runs,
                    static_cast<long long>(combo->Rows()->RecordsRead()));
        state.SetIterationTime(P95(dropDown));
        combo->SetLookupTable(nullptr);
        lookup.Close();
        tSBquery::SetCurrentSessionName("");
        tSBquery::SetCurrentDatabaseName("");
    }
}

BENCHMARK(BM_ArchiveLookupCombo)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
