// The archive's list window on a large document table: a data set with N
// "Document" rows (inserted untimed through a prepared INSERT in one
// transaction) on a server engine in this process on loopback (encrypted link), the list of
// the table without a condition and with the default layout, offscreen.
// Each figure runs from the user's action to the viewport painted
// (viewport()->grab()); p95 of the runs; ratio = budget / p95, target >= 1.
// Reported beside them: the first-screen query in SQLite on the same rows
// and the resident memory added by scrolling to the end.
// HALVO_BENCH_LIST_ROWS sets N (default 100,000), HALVO_BENCH_LIST_RUNS the
// runs per figure (default 20).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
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
#include "sbdbfunct.h"
#include "sbdbgrid.h"
#include "sblist.h"
#include "sbquery.h"
#include "sbregistry.h"

namespace {

using namespace halvo;
using bench::Clock;
using bench::Seconds;

// Takes the samples by value so that sorting leaves the caller's order alone. The rank is cut to a
// whole index: 20 samples give 20 * 95 / 100 = 19, the slowest one, and 60 give 57, the third
// slowest. No samples give 0, which the report turns into a ratio of 0.
double P95(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
}

// The second field of statm is the resident size in pages, and the factor 4 assumes pages of 4 kB.
// Where the file cannot be read both values stay 0, and so does the result.
long ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// grab() renders the viewport before it returns, so a timer stopped after this call includes the
// drawing without an event loop having to run.
void Paint(TFormsbList& list) { (void)list.gridList->viewport()->grab(); }

// Fills the comparison table untimed, then times prepare, step and finalize together. The number
// of runs is fixed at 20 here and does not follow HALVO_BENCH_LIST_RUNS.
double SqliteFirstScreen(const std::string& path, std::int32_t rows) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE Document (DocumentID INTEGER, String1 TEXT, Notes TEXT)", nullptr, nullptr,
                 nullptr);
    // With this index the ordered query can stop after 40 entries instead of sorting the whole
    // table.
    sqlite3_exec(db, "CREATE INDEX DocID ON Document (DocumentID)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO Document VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (std::int32_t i = 1; i <= rows; ++i) {
        const std::string name = "Customer " + std::to_string(i);
        sqlite3_bind_int(insert, 1, i);
        // The string dies at the end of each pass, so SQLite is told to take its own copy; the
        // literal bound below lives for the whole program and needs none.
        sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, "note", -1, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    std::vector<double> samples;
    for (int run = 0; run < 20; ++run) {
        const auto start = Clock::now();
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM Document ORDER BY DocumentID LIMIT 40", -1, &select, nullptr);
        // The rows are only stepped through; no column value is read.
        while (sqlite3_step(select) == SQLITE_ROW) {
        }
        sqlite3_finalize(select);
        samples.push_back(Seconds(start));
    }
    sqlite3_close(db);
    return P95(samples);
}

void BM_ArchiveList(benchmark::State& state) {
    const std::int32_t rows = bench::CountFromEnvironment("HALVO_BENCH_LIST_ROWS", 100000);
    const std::int32_t runs = bench::CountFromEnvironment("HALVO_BENCH_LIST_RUNS", 20);
    // Destruction runs in reverse order of declaration: the module inside the loop goes first,
    // then the server, the runtime and last the folder that holds their files. Keep this order
    // when adding objects.
    bench::TFolder folder("halvo-bench-list");
    std::filesystem::create_directories(folder.path + "/server");
    std::filesystem::create_directories(folder.path + "/settings");
    ComponentsRuntime runtime;
    std::unique_ptr<bench::TBenchServer> server =
        bench::StartBenchServer(folder.path + "/server", bench::RunLinkPassword());

    for (auto _ : state) {
        TformdmSbMain module(nullptr, folder.path + "/client/HalvoDocArchive");
        bench::OpenBenchDataSet(module, *server, "Lists", folder.path);
        DocArchiveOptions() = DefaultArchiveOptions();
        // The list's layouts go to a registry file of the run's own.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(folder.path + "/settings"));
        ResetRegistryFileNames();

        // The rows, untimed: one prepared INSERT in one transaction; the one
        // "SMITH" row is the last by "String 1".
        {
            // The block ends the insert query before the list is opened, so only the list's own
            // queries are alive during the timed part.
            tSBquery insert;
            insert.SetMarkModifiedCreatedTimestamp(false);
            insert.SetSessionName(kMainSessionName);  // Prepare binds no names itself
            insert.SetDatabaseName("Lists");
            insert.SetSQL("INSERT INTO \"Document\" (\"Document ID\", \"String 1\", \"Notes\") VALUES (:id, :s, :n)");
            insert.Prepare();
            module.hlvMainDatabase->StartTransaction(std::vector<std::string>{}, -1);
            for (std::int32_t i = 1; i <= rows; ++i) {
                insert.ParamByName("id").SetValue(TORXVariant(i));
                insert.ParamByName("s").SetValue(
                    TORXVariant(std::string(i == rows ? "ZZ SMITH" : "Customer " + std::to_string(i))));
                insert.ParamByName("n").SetValue(TORXVariant(std::string("note")));
                insert.ExecuteStatement();
            }
            module.hlvMainDatabase->Commit();
        }

        // The application comes after the server's and the session's start.
        halvo::bench::EnsureOffscreenApplication();
        ListOptions options;
        options.TableName = options.EntryForm = "Document";
        options.KeyField = options.ReturnField = options.DefaultSortField = "Document ID";
        options.RegistryKey = kArchiveRegistryKey;
        options.DatabaseName = "Lists";
        options.SelectMode = options.AllowColumnChanges = options.ShowSelectButton = true;
        options.ForceDefaultSort = true;
        QWidget host;
        // The fixed size keeps the number of rows painted per figure the same from run to run.
        host.resize(1000, 700);
        host.show();

        std::vector<double> open;
        TFormsbList* list = nullptr;
        // The previous list is closed and destroyed before the clock starts, so a sample holds
        // opening and painting only. The list of the last run stays open and serves all later
        // figures, so at least one run is needed.
        for (int run = 0; run < runs; ++run) {
            if (list != nullptr) {
                list->CloseList(QDialog::Rejected);
                // No event loop runs here, so objects released with deleteLater would pile up over
                // the runs unless their deletion is delivered by hand.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            const auto start = Clock::now();
            list = ShowList(&host, &host, "Document List", options);
            Paint(*list);
            open.push_back(Seconds(start));
        }
        // Every run starts from the first row at the top of the view, and events left over from
        // the reset are handled before the clock starts, so one run's position or pending work
        // does not leak into the next sample.
        auto measure = [&](const std::function<void()>& action) {
            std::vector<double> samples;
            for (int run = 0; run < runs; ++run) {
                list->gridList->scrollToTop();
                list->gridList->setCurrentIndex(list->gridList->model()->index(0, 0));
                QApplication::processEvents();
                const auto start = Clock::now();
                action();
                Paint(*list);
                samples.push_back(Seconds(start));
            }
            return P95(samples);
        };
        const long before = ResidentKb();
        const double pageDown = measure([&] { QTest::keyClick(list->gridList, Qt::Key_PageDown); });
        const double ctrlEnd = measure([&] { QTest::keyClick(list->gridList, Qt::Key_End, Qt::ControlModifier); });
        // The difference spans both the page down and the Ctrl+End runs, so it also holds what
        // paging brought in.
        const long grown = ResidentKb() - before;
        const double middle = measure([&] {
            QScrollBar* bar = list->gridList->verticalScrollBar();
            bar->setValue(bar->maximum() / 2);
        });
        std::vector<double> ascending, descending;
        for (int run = 0; run < runs; ++run) {
            auto start = Clock::now();
            // Untimed, and repeated each round: with the sort on another column the first click
            // below sorts ascending afresh, and the second click on the same title turns it to
            // descending.
            list->SetSortField("Document ID", true, true, false);  // away from String 1
            start = Clock::now();
            // The signal is emitted directly, without a mouse position. The figures' labels rely
            // on logical section 0 being "String 1" in the default layout.
            emit list->gridList->horizontalHeader()->sectionClicked(0);
            Paint(*list);
            ascending.push_back(Seconds(start));
            start = Clock::now();
            emit list->gridList->horizontalHeader()->sectionClicked(0);
            Paint(*list);
            descending.push_back(Seconds(start));
        }
        list->SetSortField("String 1", true, true, false);
        std::vector<double> keys;
        // Each letter is a sample of its own, so 20 runs give 60 samples; clearing the box is not
        // timed.
        for (int run = 0; run < runs; ++run) {
            list->edSearchFor->clear();
            for (char c : std::string("SMI")) {
                const auto start = Clock::now();
                QTest::keyClick(list->edSearchFor, c);
                Paint(*list);
                keys.push_back(Seconds(start));
            }
        }
        list->edSearchFor->setText(QStringLiteral("ZZ SMITH"));
        // Going back to the first row puts the only match as far away as possible, so the search
        // has to pass all other rows. The call to First is part of the timed action.
        const double findNext = measure([&] {
            list->tblQuery->First();
            list->btnFindNext->click();
        });
        std::vector<double> exports;
        // Capped at three because each export writes the whole table; with three samples P95 picks
        // index 2, the slowest.
        for (int run = 0; run < std::min(runs, 3); ++run) {
            const auto start = Clock::now();
            list->ExportToFile(folder.path + "/export.csv");
            exports.push_back(Seconds(start));
        }
        const double sqlite = SqliteFirstScreen(folder.path + "/list.db", rows);

        // Both times are in seconds and are turned into milliseconds only for printing. A p95 of
        // 0.05 against a budget of 0.2 gives a ratio of 4.
        struct Figure {
            const char* what;
            double p95;
            double budget;
        };
        const Figure figures[] = {
            {"ShowList to first screen", P95(open), 0.2},
            {"page down", pageDown, 0.1},
            {"Ctrl+End", ctrlEnd, 0.1},
            {"scroll bar to the middle", middle, 0.1},
            {"title click \"String 1\" ascending", P95(ascending), 0.2},
            {"title click \"String 1\" descending", P95(descending), 0.2},
            {"keystroke of \"SMI\" in the search box", P95(keys), 0.1},
            {"Find Next, only match in the last row", findNext, 0.2},
            {"export of all rows", P95(exports), 3.0},
        };
        std::printf("\n%-44s %10s %10s %8s\n", "list of the document table", "p95", "budget", "ratio");
        for (const Figure& f : figures) {
            std::printf("%-44s %7.1f ms %7.0f ms %8.3f\n", f.what, 1000 * f.p95, 1000 * f.budget,
                        f.p95 > 0 ? f.budget / f.p95 : 0.0);
            // The label doubles as the counter's name, so rewording a figure also renames it in
            // the benchmark's output.
            state.counters[f.what] = f.p95 > 0 ? f.budget / f.p95 : 0.0;
        }
        std::printf("%-44s %7.3f ms\n", "SQLite: first 40 rows ordered by ID", 1000 * sqlite);
        std::printf("  %d rows, %d runs; resident memory grown by scrolling to the end: %ld kB\n", rows, runs, grown);
        // The benchmark's own time column therefore shows the p95 of opening the list, not the
        // length of the whole run.
        state.SetIterationTime(P95(open));
        // The last list must be gone before the host window and the module leave scope at the end
        // of this pass.
        list->CloseList(QDialog::Rejected);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // These names are set through static calls and would otherwise outlive the module.
        tSBquery::SetCurrentSessionName("");
        tSBquery::SetCurrentDatabaseName("");
    }
}

// One iteration is enough because the body repeats each action itself; another would also create
// the data set "Lists" again on the same server.
BENCHMARK(BM_ArchiveList)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
