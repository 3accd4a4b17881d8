// Scanning into the archive end to end: feeder batches of "Grid" pages from
// the SANE test backend (Letter, 300 dpi) through ScanToFile, the viewer's
// accept (pressed by the program) and storing through the scan form, on a
// server on 127.0.0.1. Budget: 50 Black & White pages in 30 s. The requests
// storing sends per page are counted through the session's trace (target:
// 10 or fewer); a True Color batch runs for the record.
//
// SANE reads its configuration from a SANE_CONFIG_DIR the benchmark writes:
// the "test" backend alone, one device, pictures "Grid".
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_archive_module.h"
#include "bench_archive_support.h"
#include "bench_components_server.h"
#include "bench_offscreen_app.h"
#include "dmsbmain.h"
#include "orxcomps_runtime.h"
#include "orxcomps_session.h"
#include "sbarchiveoptions.h"
#include "sbarchivestate.h"
#include "sbdocmanager.h"
#include "sbmainhooks.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "sbscanandsearch.h"
#include "sbscanningdefaults.h"

namespace {

using namespace halvo;
using bench::Clock;
using bench::Seconds;

// What a run of batches gave.
struct TScanRun {
    int pages = 0;
    double seconds = 0;
    std::int64_t storingRequests = 0;  // sent while the accepted pages were stored
};

// Answers the scan form and the viewer from a chain of short timers: "Scan"
// while batches remain, Accept once the viewer has loaded the batch, then
// "Close". The chain re-arms itself before acting, so it keeps polling inside
// the modal loops an action opens.
class TScanDriver {
public:
    TScanDriver(int batches, const std::int64_t& sent) : batches_(batches), sent_(sent) {}

    void Start() { Arm(); }
    std::int64_t StoringRequests() const { return storing_; }
    bool Finished() const { return finished_; }

private:
    void Arm() {
        if (!finished_) QTimer::singleShot(5, [this] { Poll(); });
    }
    void Poll() {
        Arm();
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* viewer = qobject_cast<TformsbDocManager*>(modal)) {
            if (!viewer->Loaded() || accepted_) return;
            accepted_ = true;
            atAccept_ = sent_;
            if (std::getenv("HALVO_BENCH_SCAN_TRACE") != nullptr) std::printf("  -- Accept\n");
            viewer->btnAccept->click();
        } else if (auto* form = qobject_cast<TformSbScanAndSearch*>(modal)) {
            if (busy_) return;
            if (batches_ == 0) {
                finished_ = true;
                form->btnClose->click();
                return;
            }
            --batches_;
            busy_ = true;
            accepted_ = false;
            form->btnScan->click();  // scans, shows the viewer, stores
            if (accepted_) storing_ += sent_ - atAccept_;
            busy_ = false;
        } else if (modal != nullptr && !modal->inherits("QProgressDialog")) {
            // A message (a failed page, no device): shown in the output and
            // closed, so the run ends with what was stored.
            std::printf("  closed %s: %s\n", modal->metaObject()->className(),
                        modal->findChild<QLabel*>() != nullptr
                            ? modal->findChild<QLabel*>()->text().toStdString().c_str()
                            : "");
            modal->close();
        }
    }

    int batches_;
    const std::int64_t& sent_;
    std::int64_t atAccept_ = 0;
    std::int64_t storing_ = 0;
    bool busy_ = false;
    bool accepted_ = false;
    bool finished_ = false;
};

void WriteSaneConfig(const std::string& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/dll.conf") << "test\n";
    std::ofstream(folder + "/test.conf") << "number_of_devices 1\ngeometry_max 400\ngeometry_quant 0\n"
                                            "test-picture \"Grid\"\n";
}

std::int64_t StoredPages(const std::string& dataSet) {
    tSBquery count;
    count.SetDatabaseName(dataSet);
    count.SetSQL("SELECT COUNT(*) AS \"N\" FROM \"DocumentImage1\"");
    count.Open();
    const std::int64_t n = count.FieldByName("N").AsInteger();
    count.Close();
    return n;
}

TScanRun RunBatches(TformdmSbMain& module, const std::string& dataSet, const std::string& scanType, int batches,
                    std::int64_t& sent) {
    const std::string key = ScanProfileKey(kArchiveRegistryKey, kScanProfile);
    WriteRegistryString(key, "Type", scanType);
    WriteRegistryString(key, "Paper Size", "Letter");
    WriteRegistryString(key, "Resolution", "300");
    WriteRegistryBool(key, "Use ADF", true);
    WriteRegistryBool(key, "Duplex", false);
    const std::int64_t before = StoredPages(dataSet);
    TScanDriver driver(batches, sent);
    driver.Start();
    const auto start = Clock::now();
    ShowScanAndSearch(nullptr, kArchiveRegistryKey, kScanProfile, "Document", false);
    TScanRun run;
    run.seconds = Seconds(start);
    run.pages = static_cast<int>(StoredPages(dataSet) - before);
    run.storingRequests = driver.StoringRequests();
    (void)module;
    return run;
}

void BM_ArchiveScan(benchmark::State& state) {
    const int batches = bench::CountFromEnvironment("HALVO_BENCH_SCAN_BATCHES", 5);
    bench::TFolder folder("halvo-bench-scan");
    std::filesystem::create_directories(folder.path + "/server");
    std::filesystem::create_directories(folder.path + "/settings");
    // SANE and the scan folder read their places from the environment.
    WriteSaneConfig(folder.path + "/sane");
    ::setenv("SANE_CONFIG_DIR", (folder.path + "/sane").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder.path + "/cache").c_str(), 1);
    ComponentsRuntime runtime;
    std::unique_ptr<bench::TBenchServer> server = bench::StartBenchServer(folder.path + "/server");

    for (auto _ : state) {
        TformdmSbMain module(nullptr, folder.path + "/client/HalvoDocArchive");
        bench::OpenBenchDataSet(module, *server, "Scans", folder.path);
        DocArchiveOptions() = DefaultArchiveOptions();
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(folder.path + "/settings"));
        ResetRegistryFileNames();
        RegisterMainDataModule(&module);
        halvo::bench::EnsureOffscreenApplication();

        // Requests sent (not replies) on the data module's session.
        // HALVO_BENCH_SCAN_TRACE=1 prints the name of every request sent,
        // to see what one stored page costs.
        std::int64_t sent = 0;
        const bool print = std::getenv("HALVO_BENCH_SCAN_TRACE") != nullptr;
        module.hlvSessionMain->SetRemoteTrace(true);
        module.hlvSessionMain->OnRemoteTrace = [&](TORXSession&, const TORXRemoteTrace& trace) {
            if (trace.ReplyCode != -1) return;
            ++sent;
            if (print) std::printf("  request %lld %s\n", static_cast<long long>(sent), trace.RequestName.c_str());
        };

        const TScanRun bw = RunBatches(module, "Scans", "Black & White", batches, sent);
        const TScanRun colour = RunBatches(module, "Scans", "True Color", 1, sent);
        module.hlvSessionMain->OnRemoteTrace = nullptr;
        module.hlvSessionMain->SetRemoteTrace(false);

        const double budget = 30.0 * bw.pages / 50.0;  // 50 pages in 30 s
        const double rate = bw.seconds > 0 ? bw.pages / bw.seconds : 0;
        const double perPage = bw.pages > 0 ? static_cast<double>(bw.storingRequests) / bw.pages : 0;
        std::printf("\n%-46s %10s %10s %8s\n", "scanning into the archive", "actual", "budget", "ratio");
        std::printf("%-46s %8.2f s %8.2f s %8.3f\n",
                    (std::to_string(bw.pages) + " Black & White pages (" + std::to_string(batches) + " batches)").c_str(),
                    bw.seconds, budget, bw.seconds > 0 ? budget / bw.seconds : 0.0);
        std::printf("  Black & White: %.2f pages per second; storing sent %.1f requests per page (target 10)\n", rate,
                    perPage);
        std::printf("  True Color, for the record: %d pages in %.2f s, %.2f pages per second, %.1f requests per page\n",
                    colour.pages, colour.seconds, colour.seconds > 0 ? colour.pages / colour.seconds : 0.0,
                    colour.pages > 0 ? static_cast<double>(colour.storingRequests) / colour.pages : 0.0);
        state.counters["pages per second"] = rate;
        state.counters["budget/actual"] = bw.seconds > 0 ? budget / bw.seconds : 0.0;
        state.counters["requests per page"] = perPage;
        state.SetIterationTime(bw.seconds);
        RegisterMainDataModule(nullptr);
        tSBquery::SetCurrentSessionName("");
        tSBquery::SetCurrentDatabaseName("");
    }
    ::unsetenv("XDG_CACHE_HOME");
}

BENCHMARK(BM_ArchiveScan)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
