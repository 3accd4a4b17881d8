// The document viewer and the combined print on stored scanned pages: a
// data set on a server engine in this process on 127.0.0.1 (encrypted
// link), with N one-page documents, each an A4 page at 300 dpi,
// bilevel, 2480 x 3508, Group 4, text-like (lines of words, about 5% black).
// Figures, offscreen:
//   - the viewer showing one document at a time: Next clicked to the frame
//     painted (grab()), p95 of the runs, budget 150 ms;
//   - PrintCombined of all N documents to a PDF file, call to file closed,
//     budget 10 s;
//   - requests one page costs (the image row opened and read), counted with
//     the session's OnRemoteTrace, budget 3.
// Ratio = budget / actual, target >= 1. For the record: the same page read
// by key from SQLite and decoded.
// HALVO_BENCH_VIEWER_DOCS sets N (default 100), HALVO_BENCH_VIEWER_RUNS the
// Next clicks (default 20).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_archive_support.h"
#include "bench_components_server.h"
#include "bench_offscreen_app.h"
#include "dmsbmain.h"
#include "hlvcreatedata.h"
#include "orxcomps_runtime.h"
#include "orxcomps_session.h"
#include "printcombineimage.h"
#include "sbarchiveoptions.h"
#include "sbarchivestate.h"
#include "sbdatabase.h"
#include "sbdbfunct.h"
#include "sbdocmanager.h"
#include "sbdocumententry.h"
#include "sbdocumentimage.h"
#include "sbmainhooks.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "sbtiff.h"

namespace {

using namespace halvo;
using bench::Clock;
using bench::Seconds;

double P95(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
}

// An A4 page at 300 dpi set like typed text: 2 cm margins, lines of 40
// pixels (28-pixel glyph band) and words of 3 to 11 glyphs of 18 pixels,
// each glyph a few strokes, varied by the seed; about 5% of it black.
TsbPage TextPage(unsigned seed) {
    TsbPage page = TsbPage::Blank(2480, 3508, TsbPageKind::Bilevel, 300);
    auto black = [&](int x, int y) { page.Row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7))); };
    unsigned state = seed * 2654435761u + 1;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int top = 240; top + 40 < 3508 - 240; top += 40) {
        int x = 240;
        while (x < 2480 - 240 - 11 * 18) {
            const int glyphs = 3 + static_cast<int>(next() % 9);
            for (int g = 0; g < glyphs; ++g, x += 18) {
                const unsigned shape = next();
                // A vertical stroke, and one or two bars across.
                const int stem = x + 2 + static_cast<int>(shape % 8);
                for (int y = top + 6; y < top + 28; ++y)
                    for (int dx = 0; dx < 3; ++dx) black(stem + dx, y);
                const int bar = top + 6 + static_cast<int>((shape >> 4) % 18);
                for (int dy = 0; dy < 3; ++dy)
                    for (int dx = 2; dx < 15; ++dx) black(x + dx, bar + dy);
                if (shape & 0x1000)
                    for (int dy = 0; dy < 3; ++dy)
                        for (int dx = 2; dx < 15; ++dx) black(x + dx, top + 25 + dy);
            }
            x += 18;  // the space between words
        }
    }
    return page;
}

void Execute(const std::string& sql) {
    tSBquery query;
    query.SetSessionName(kMainSessionName);  // a statement run directly binds no names itself
    query.SetDatabaseName("Viewer");
    query.SetSQL(sql);
    query.ExecuteStatement();
}

// The same page stored in SQLite by key, read and decoded: median of runs.
double SqliteReadAndDecode(const std::string& path, const std::vector<std::string>& images, int runs) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE DocumentImage1 (DocumentID INTEGER PRIMARY KEY, Image BLOB)", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO DocumentImage1 VALUES (?, ?)", -1, &insert, nullptr);
    for (std::size_t i = 0; i < images.size(); ++i) {
        sqlite3_bind_int(insert, 1, static_cast<int>(i + 1));
        sqlite3_bind_blob(insert, 2, images[i].data(), static_cast<int>(images[i].size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    std::vector<double> samples;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT Image FROM DocumentImage1 WHERE DocumentID = ?", -1, &select, nullptr);
        sqlite3_bind_int(select, 1, 1 + run % static_cast<int>(images.size()));
        if (sqlite3_step(select) == SQLITE_ROW) {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(select, 0));
            const TsbPage page =
                ReadTiffPage(std::string_view(data, static_cast<std::size_t>(sqlite3_column_bytes(select, 0))), 0);
            benchmark::DoNotOptimize(page.Bits.data());
        }
        sqlite3_finalize(select);
        samples.push_back(Seconds(start));
    }
    sqlite3_close(db);
    return bench::Median(samples);
}

// Answers the next print dialog with the PDF printer writing to the path.
void AnswerPrintDialogWithPdf(const std::string& path) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, path] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        poll->stop();
        poll->deleteLater();
        if (auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"))) {
            for (int i = 0; i < printers->count(); ++i)
                if (printers->itemText(i).contains(QStringLiteral("PDF"))) printers->setCurrentIndex(i);
        }
        if (auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename")))
            file->setText(QString::fromStdString(path));
        dialog->printer()->setPageSize(QPageSize(QPageSize::A4));
        dialog->accept();
    });
    poll->start();
}

// Connects the module to the bench server over an encrypted link (keyed by
// the server's password), makes the data set "Viewer" in `folder` and gives
// the administrator the "Administrators" group.
void OpenViewerDataSet(TformdmSbMain& module, bench::TBenchServer& server, const std::string& folder) {
    TORXSession& session = *module.hlvSessionMain;
    session.BeforeConnect = nullptr;
    ConfigureSession(session, false, true, "127.0.0.1", "HalvoAdmin", server.AdministratorPassword(),
                     kMainSessionName);
    session.SetRemoteEncryption(true);
    session.SetRemoteEncryptionPassword(server.EncryptionPassword());
    session.SetRemotePort(server.Port());
    session.SetRemotePing(false);
    session.Open();
    BindDatabase(*module.hlvMainDatabase, "Viewer", kMainSessionName);
    module.BindHelperQueries();
    tSBquery::SetCurrentSessionName(kMainSessionName);
    tSBquery::SetCurrentDatabaseName("Viewer");
    CreateDataSet(*module.hlvMainDatabase, session, "Viewer", folder + "/Viewer");
    if (!module.hlvMainDatabase->Connected()) module.hlvMainDatabase->Open();
    DocArchiveOptions() = DefaultArchiveOptions();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(folder + "/settings"));
    ResetRegistryFileNames();
    Execute("INSERT INTO \"User\" (\"User Code\", \"Group\") VALUES ('ADMIN', 'Administrators')");
    SetCurrentLoginGroups("Administrators");
}

void BM_ArchiveViewer(benchmark::State& state) {
    const std::int32_t documents = bench::CountFromEnvironment("HALVO_BENCH_VIEWER_DOCS", 100);
    const std::int32_t runs = bench::CountFromEnvironment("HALVO_BENCH_VIEWER_RUNS", 20);
    bench::TFolder folder("halvo-bench-viewer");
    std::filesystem::create_directories(folder.path + "/server");
    std::filesystem::create_directories(folder.path + "/settings");
    std::filesystem::create_directories(folder.path + "/client");
    ComponentsRuntime runtime;
    std::unique_ptr<bench::TBenchServer> server =
        bench::StartBenchServer(folder.path + "/server", bench::RunLinkPassword());

    for (auto _ : state) {
        TformdmSbMain module(nullptr, folder.path + "/client/HalvoDocArchive");
        OpenViewerDataSet(module, *server, folder.path);
        TORXSession& session = *module.hlvSessionMain;
        for (const char* task : {"Document", "Document Letters"})
            for (const char* action : {"View", "Edit", "Print", "Add"})
                Execute(std::string("INSERT INTO \"Permission\" (\"Task\", \"Action\", \"Group\", \"Allow Action\") "
                                    "VALUES ('") +
                        task + "', '" + action + "', 'Administrators', TRUE)");

        // The documents, untimed; a few distinct pages repeat.
        std::vector<std::string> images;
        std::uint64_t blackPixels = 0;
        for (unsigned i = 0; i < 8; ++i) {
            const TsbPage page = TextPage(i);
            blackPixels += CountZeroBits(page);
            images.emplace_back();
            WriteTiffPage(images.back(), page, false);
        }
        const double blackShare = static_cast<double>(blackPixels) / (8.0 * 2480 * 3508);
        for (std::int32_t id = 1; id <= documents; ++id) {
            Execute("INSERT INTO \"Document\" (\"Document ID\", \"Document Category\", \"Document Table Number\", "
                    "\"Document Type\") VALUES (" +
                    std::to_string(id) + ", 'Letters', 1, 'TIF')");
            const std::string& bytes = images[static_cast<std::size_t>(id) % images.size()];
            tSBquery query;
            query.SetSQL("Select * from DocumentImage1 where \"Document ID\"=-1");
            query.SetRequestSensitive(true);
            query.Open();
            query.Append();
            query.FieldByName("Document ID").SetAsInteger(id);
            query.FieldByName("Document Image").SetAsBytes(TORXBytes(bytes.begin(), bytes.end()));
            query.Post();
        }
        const std::vector<std::string> listSql = {"Select *", "From Document", "Where \"Document ID\">0",
                                                  "Order By \"Document ID\""};

        // The application comes after the server's and the session's start.
        bench::EnsureOffscreenApplication();

        // One document at a time: Next to the frame painted.
        std::vector<double> nexts;
        std::vector<int> requests;
        std::vector<std::string> requestNames;
        {
            TformsbDocManager viewer(nullptr, kArchiveRegistryKey);
            viewer.resize(1000, 800);
            std::vector<std::string> lines = listSql;
            lines.insert(lines.begin(), "A1");
            viewer.SetUp(lines, false, 0, "", "");
            viewer.show();
            if (!QTest::qWaitFor([&] { return viewer.Loaded(); }, 60000)) {
                state.SkipWithError("the viewer did not load");
                break;
            }
            int traced = 0;
            std::vector<std::string> names;
            session.OnRemoteTrace = [&](TORXSession&, const TORXRemoteTrace& trace) {
                ++traced;
                names.push_back(trace.RequestName);
            };
            session.SetRemoteTrace(true);
            for (int run = 0; run < runs && run + 1 < documents; ++run) {
                QApplication::processEvents();
                traced = 0;
                names.clear();
                const auto start = Clock::now();
                QTest::mouseClick(viewer.btnNext, Qt::LeftButton);
                if (viewer.Frames().empty()) break;
                (void)viewer.Frames()[0]->grab();
                nexts.push_back(Seconds(start));
                // The names of the costliest Next (the first of equals).
                if (requests.empty() || traced / 2 > *std::max_element(requests.begin(), requests.end())) {
                    requestNames.clear();
                    for (std::size_t n = 0; n < names.size(); n += 2) requestNames.push_back(names[n]);
                }
                requests.push_back(traced / 2);  // a request and its reply are traced apart
            }
            session.SetRemoteTrace(false);
            session.OnRemoteTrace = nullptr;
            viewer.close();
        }
        const int pageRequests = requests.empty() ? 0 : *std::max_element(requests.begin(), requests.end());

        // The combined print of every document to a PDF file.
        const std::string pdf = folder.path + "/combined.pdf";
        AnswerPrintDialogWithPdf(pdf);
        const auto printStart = Clock::now();
        PrintCombined(nullptr, listSql);
        const double print = Seconds(printStart);
        const auto pdfSize = std::filesystem::exists(pdf) ? std::filesystem::file_size(pdf) : 0;

        const double sqlite = SqliteReadAndDecode(folder.path + "/viewer.db", images, runs);

        std::printf("\n%-52s %10s %10s %8s\n", "document viewer and combined print", "actual", "budget", "ratio");
        const double nextP95 = P95(nexts);
        std::printf("%-52s %7.1f ms %7.0f ms %8.3f\n", "one document at a time: Next to frame painted (p95)",
                    1000 * nextP95, 150.0, nextP95 > 0 ? 0.150 / nextP95 : 0.0);
        std::printf("%-52s %7.2f s  %7.0f s  %8.3f\n", "PrintCombined of all documents to PDF", print, 10.0,
                    print > 0 ? 10.0 / print : 0.0);
        std::printf("%-52s %7d    %7d    %8.3f\n", "requests for one page (OnRemoteTrace)", pageRequests, 3,
                    pageRequests > 0 ? 3.0 / pageRequests : 0.0);
        std::printf("%-52s %7.1f ms\n", "SQLite: same page read by key and decoded (median)", 1000 * sqlite);
        std::printf("  %d documents, %zu Next clicks, page %zu bytes G4, %.1f%% black, PDF %ju bytes\n", documents,
                    nexts.size(), images[0].size(), 100 * blackShare, static_cast<std::uintmax_t>(pdfSize));
        std::printf("  requests of the costliest Next (%d of %zu Nexts cost the most):",
                    static_cast<int>(std::count(requests.begin(), requests.end(), pageRequests)), requests.size());
        for (const std::string& name : requestNames) std::printf(" \"%s\"", name.c_str());
        std::printf("\n");
        state.counters["next_ratio"] = nextP95 > 0 ? 0.150 / nextP95 : 0.0;
        state.counters["print_ratio"] = print > 0 ? 10.0 / print : 0.0;
        state.counters["requests"] = pageRequests;
        state.SetIterationTime(nextP95);
        tSBquery::SetCurrentSessionName("");
        tSBquery::SetCurrentDatabaseName("");
    }
}

BENCHMARK(BM_ArchiveViewer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- the document entry form ------------------------------------------------------------------
// On the same kind of data set (text-like A4 pages at 300 dpi, bilevel, G4,
// HALVO_BENCH_VIEWER_DOCS documents), offscreen, p95 of
// HALVO_BENCH_VIEWER_RUNS runs each:
//   - ShowDocumentEntry on a stored page: the call to the page painted
//     (grab() of the image view), budget 250 ms;
//   - "90 Degrees" then Save: the click to the form closed (the turned page
//     and the document row stored), budget 300 ms.
// For the record: SQLite updating the same page by key.

namespace entry_bench {

// Runs `act` on the document entry form once it is the active modal window.
void WhenEntryShown(const std::function<void(TformsbDocumentEntry&)>& act) {
    auto* poll = new QTimer;
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        auto* form = qobject_cast<TformsbDocumentEntry*>(QApplication::activeModalWidget());
        if (form == nullptr || !form->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        act(*form);
    });
    poll->start();
}

// SQLite: the page replaced by key, median of runs.
double SqliteUpdatePage(const std::string& path, const std::string& image, int runs) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE DocumentImage1 (DocumentID INTEGER PRIMARY KEY, Image BLOB)", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "INSERT INTO DocumentImage1 VALUES (1, NULL)", nullptr, nullptr, nullptr);
    std::vector<double> samples;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        sqlite3_stmt* update = nullptr;
        sqlite3_prepare_v2(db, "UPDATE DocumentImage1 SET Image = ? WHERE DocumentID = 1", -1, &update, nullptr);
        sqlite3_bind_blob(update, 1, image.data(), static_cast<int>(image.size()), SQLITE_STATIC);
        const bool updated = sqlite3_step(update) == SQLITE_DONE && sqlite3_changes(db) == 1;
        sqlite3_finalize(update);
        if (!updated) return -1;
        samples.push_back(Seconds(start));
    }
    sqlite3_close(db);
    return bench::Median(samples);
}

void BM_ArchiveDocumentEntry(benchmark::State& state) {
    const std::int32_t documents = bench::CountFromEnvironment("HALVO_BENCH_VIEWER_DOCS", 100);
    const std::int32_t runs = bench::CountFromEnvironment("HALVO_BENCH_VIEWER_RUNS", 20);
    bench::TFolder folder("halvo-bench-entry");
    std::filesystem::create_directories(folder.path + "/server");
    std::filesystem::create_directories(folder.path + "/settings");
    std::filesystem::create_directories(folder.path + "/client");
    ComponentsRuntime runtime;
    std::unique_ptr<bench::TBenchServer> server =
        bench::StartBenchServer(folder.path + "/server", bench::RunLinkPassword());

    for (auto _ : state) {
        TformdmSbMain module(nullptr, folder.path + "/client/HalvoDocArchive");
        OpenViewerDataSet(module, *server, folder.path);
        RegisterMainDataModule(&module);

        std::vector<std::string> images;
        for (unsigned i = 0; i < 8; ++i) {
            images.emplace_back();
            WriteTiffPage(images.back(), TextPage(i), false);
        }
        for (std::int32_t id = 1; id <= documents; ++id) {
            Execute("INSERT INTO \"Document\" (\"Document ID\", \"Document Category\", \"Document Table Number\", "
                    "\"Document Type\") VALUES (" +
                    std::to_string(id) + ", 'Letters', 1, 'TIF')");
            const std::string& bytes = images[static_cast<std::size_t>(id) % images.size()];
            tSBquery query;
            query.SetSQL("Select * from DocumentImage1 where \"Document ID\"=-1");
            query.SetRequestSensitive(true);
            query.Open();
            query.Append();
            query.FieldByName("Document ID").SetAsInteger(id);
            query.FieldByName("Document Image").SetAsBytes(TORXBytes(bytes.begin(), bytes.end()));
            query.Post();
        }
        bench::EnsureOffscreenApplication();

        // Opening: the call to the page painted, then Cancel.
        std::vector<double> opens;
        for (int run = 0; run < runs; ++run) {
            const std::string number = std::to_string(1 + run % documents);
            Clock::time_point start;
            WhenEntryShown([&](TformsbDocumentEntry& form) {
                // What the user sees: the page in the form's image view.
                (void)form.sbImage->viewport()->grab();
                opens.push_back(Seconds(start));
                form.btnCancel->click();
            });
            start = Clock::now();
            ShowDocumentEntry(nullptr, number, kArchiveRegistryKey);
        }

        // "90 Degrees" then Save: the click to the form closed.
        std::vector<double> saves;
        int saved = 0;
        for (int run = 0; run < runs; ++run) {
            const std::string number = std::to_string(1 + run % documents);
            Clock::time_point start;
            WhenEntryShown([&](TformsbDocumentEntry& form) {
                start = Clock::now();
                form.Rotate90->trigger();
                form.btnSave->click();
            });
            if (ShowDocumentEntry(nullptr, number, kArchiveRegistryKey)) ++saved;
            saves.push_back(Seconds(start));
        }
        const double sqlite = SqliteUpdatePage(folder.path + "/entry.db", images[0], runs);

        const double openP95 = P95(opens);
        const double saveP95 = P95(saves);
        std::printf("\n%-52s %10s %10s %8s\n", "document entry form", "actual", "budget", "ratio");
        std::printf("%-52s %7.1f ms %7.0f ms %8.3f\n", "ShowDocumentEntry to the page painted (p95)",
                    1000 * openP95, 250.0, openP95 > 0 ? 0.250 / openP95 : 0.0);
        std::printf("%-52s %7.1f ms %7.0f ms %8.3f\n", "\"90 Degrees\" then Save to the form closed (p95)",
                    1000 * saveP95, 300.0, saveP95 > 0 ? 0.300 / saveP95 : 0.0);
        std::printf("%-52s %7.3f ms\n", "SQLite: the same page replaced by key (median)", 1000 * sqlite);
        std::printf("  %d documents, %zu openings, %d of %zu saves stored, page %zu bytes G4\n", documents,
                    opens.size(), saved, saves.size(), images[0].size());
        state.counters["open_ratio"] = openP95 > 0 ? 0.250 / openP95 : 0.0;
        state.counters["save_ratio"] = saveP95 > 0 ? 0.300 / saveP95 : 0.0;
        state.SetIterationTime(openP95);
        RegisterMainDataModule(nullptr);
        tSBquery::SetCurrentSessionName("");
        tSBquery::SetCurrentDatabaseName("");
    }
}

BENCHMARK(BM_ArchiveDocumentEntry)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace entry_bench
