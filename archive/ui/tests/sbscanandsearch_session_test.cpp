// The scan and import form when its batches meet a server that forgot the
// archive's session (as a restarted server does), a batch the server stops
// halfway, and a scan from a profile that was never saved. Everything goes
// through the form's real widgets, with clicks and keys through the window
// system, against the suite's server on 127.0.0.1 and SANE's test backend.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "docviewer_support.h"
#include "sane_test_backend.h"
#include "sbdocmanager.h"
#include "sbProgressMeter.h"
#include "sbregistry.h"
#include "sbsane.h"
#include "sbscanandsearch.h"
#include "sbscanningdefaults.h"
#include "scanform_support.h"
#include "window_input.h"

namespace halvo::testing {
namespace {

// Polls of a form that runs a job, at most (a minute at least).
constexpr int kPolls = 6000;

// Processes events until the condition holds (a generous limit: the
// outcome does not depend on the machine's speed); whether it holds.
bool WaitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 120000); }

// Runs the action once the form runs nothing (a step of a modal script
// may come while the accepted pages are being stored), polled from timers.
void WhenIdle(TformSbScanAndSearch& form, std::function<void()> action, int polls = kPolls) {
    if (!form.Busy() || polls == 0) {
        if (polls == 0) ADD_FAILURE() << "the form stayed busy";
        action();
        return;
    }
    QPointer<TformSbScanAndSearch> later(&form);
    QTimer::singleShot(10, [later, action = std::move(action), polls]() mutable {
        if (!later.isNull()) WhenIdle(*later, std::move(action), polls - 1);
    });
}

class ScanFormSessionTest : public ScanFormFixture {
protected:
    TsbProgress& ScanProgress() override { return TFormsbProgressMeter::Progress(); }
    void SetUp() override {
        ScanFormFixture::SetUp();
        if (HasFatalFailure()) return;
        ReconnectAsTheArchiveDoes();
        Module().AddSessionListener(this, nullptr, [this] { ++newLogins_; });
        // The keep-alive runs only where a test starts it.
        Module().Timer1->stop();
    }
    void TearDown() override {
        if (Created()) {
            Module().RemoveSessionListener(this);
            Module().Reconnect = nullptr;
        }
        ScanFormFixture::TearDown();
    }

    std::vector<std::string> Documents() {
        return Rows(DataSetName(), "SELECT \"Document ID\" FROM \"Document\" ORDER BY \"Document ID\"");
    }
    // The server forgets the archive's session, as a restart does: another
    // desk's administrator removes it.
    void ServerForgetsTheSession() {
        TORXDatabase& configuration = ConfigurationDatabase(Session());
        const std::vector<std::string> ids = Rows(
            configuration.DatabaseName(),
            std::string("SELECT \"ID\" FROM \"ServerSessions\" WHERE \"Name\"='") + kDataModuleSessionName + "'");
        ASSERT_FALSE(ids.empty());
        for (const std::string& id : ids) Execute(configuration, "REMOVE SERVER SESSION " + id);
    }
    // The keep-alive ticking often.
    void StartKeepAlive() {
        Module().Timer1->setInterval(20);
        Module().Timer1->start();
    }
    int RestoredNotes() const {
        const std::vector<std::string>& log = const_cast<ScanFormSessionTest*>(this)->Prompts().log;
        return static_cast<int>(
            std::count(log.begin(), log.end(), std::string("message ") + kConnectionRestoredText));
    }

    // The steps of one import from the form: the file pasted into
    // the file dialog, Accept in the viewer once it has loaded the batch.
    static void ImportSteps(TModalScript& script, const std::string& file) {
        script.Then("QFileDialog", [file](QWidget& w) {
            auto* name = w.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            Press(*name);
            PasteAndEnter(w, file);
        });
        script.Then("halvo::TformsbDocManager", [](QWidget& w) {
            auto& viewer = static_cast<TformsbDocManager&>(w);
            EXPECT_TRUE(WaitFor([&viewer] { return viewer.Loaded(); }));
            Press(*viewer.btnAccept);
        });
    }

    // Scan (Import on an import form) pressed on the form.
    static void PressScan(TModalScript& script) {
        script.Then("halvo::TformSbScanAndSearch",
                    [](QWidget& w) { Press(*static_cast<TformSbScanAndSearch&>(w).btnScan); });
    }
    // Close pressed on the form once its job has ended.
    static void PressCloseWhenIdle(TModalScript& script) {
        script.Then("halvo::TformSbScanAndSearch", [](QWidget& w) {
            auto& form = static_cast<TformSbScanAndSearch&>(w);
            WhenIdle(form, [f = &form] { Press(*f->btnClose); });
        });
    }

    int newLogins_ = 0;
};

TEST_F(ScanFormSessionTest, AFormOpenAcrossANewLoginStoresItsNextBatchOnTheNewSession) {
    // One batch stored; the server forgets the session and the keep-alive
    // logs in anew while the form waits; the next batch from the same form
    // is stored as well.
    std::vector<std::string> afterFirst;
    TModalScript script;
    PressScan(script);
    ImportSteps(script, Batch("first.tif"));
    script.Then("halvo::TformSbScanAndSearch", [&](QWidget& w) {
        auto& form = static_cast<TformSbScanAndSearch&>(w);
        WhenIdle(form, [&, f = &form] {
            afterFirst = Documents();
            ServerForgetsTheSession();
            StartKeepAlive();
            EXPECT_TRUE(WaitFor([this] { return RestoredNotes() == 1; }));
            Module().Timer1->stop();
            Press(*f->btnScan);
        });
    });
    // In a folder of its own: the file dialog, back in the first one's
    // folder, completes what is pasted with the names it lists there.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Path("next"))));
    ImportSteps(script, Batch("next/second.tif"));
    PressCloseWhenIdle(script);
    EXPECT_TRUE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kImportProfile, "Document", true));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(afterFirst, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(newLogins_, 1);
    EXPECT_EQ(Prompts().log, std::vector<std::string>{std::string("message ") + kConnectionRestoredText});
    EXPECT_EQ(Documents(), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    for (int id = 4; id <= 6; ++id)
        EXPECT_TRUE(ReadTiffPage(StoredImage(id), 0) == MarkedPage(400, 300, 20 * (id - 3), 10, 90000)) << id;
}

TEST_F(ScanFormSessionTest, TheNoteOfANewLoginWaitsUntilTheErrorIsAnswered) {
    // The server forgets the session before Import: Import's error box
    // shows; the keep-alive logs in anew while it shows, but its note comes
    // only once the box is answered; the next Import stores.
    std::vector<std::string> boxes;
    int notesWhileTheBoxShowed = -1;
    int loginsWhileTheBoxShowed = -1;
    TModalScript script;
    script.Then("halvo::TformSbScanAndSearch", [this](QWidget& w) {
        ServerForgetsTheSession();
        Press(*static_cast<TformSbScanAndSearch&>(w).btnScan);
    });
    script.Then("QMessageBox", [&](QWidget& box) {
        boxes.push_back(BoxText(box));
        StartKeepAlive();
        EXPECT_TRUE(WaitFor([this] { return newLogins_ == 1; }));
        loginsWhileTheBoxShowed = newLogins_;
        notesWhileTheBoxShowed = RestoredNotes();
        Module().Timer1->stop();
        Press(*static_cast<QMessageBox&>(box).button(QMessageBox::Ok));
    });
    PressScan(script);
    ImportSteps(script, Batch("after.tif"));
    PressCloseWhenIdle(script);
    EXPECT_TRUE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kImportProfile, "Document", true));
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("is no longer present on the server"), std::string::npos) << boxes[0];
    EXPECT_EQ(loginsWhileTheBoxShowed, 1);
    EXPECT_EQ(notesWhileTheBoxShowed, 0);
    EXPECT_EQ(newLogins_, 1);
    EXPECT_EQ(Prompts().log, std::vector<std::string>{std::string("message ") + kConnectionRestoredText});
    EXPECT_EQ(Documents(), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(ScanFormSessionTest, TheErrorThatEndsABatchSaysWhichPagesWereStored) {
    // Page 2's image row is refused: page 1 stays stored as document 1, and
    // the message says so beside the server's error.
    ExecuteOnDataSet("CREATE TRIGGER \"RefusePageTwo\" BEFORE INSERT ON \"DocumentImage1\" BEGIN "
                     "IF NEWROW.\"Document ID\" = 2 THEN RAISE ERROR CODE 10000 MESSAGE 'Page two refused'; "
                     "END IF; END");
    TModalScript script;
    PressScan(script);
    ImportSteps(script, Batch("refused.tif"));
    PressCloseWhenIdle(script);
    EXPECT_TRUE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kImportProfile, "Document", true));
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(Prompts().log.size(), 1u);
    const std::string& message = Prompts().log[0];
    EXPECT_NE(message.find("Page two refused"), std::string::npos) << message;
    const std::string note = "\n\n1 of 3 pages were stored in document 1 before the error.";
    ASSERT_GE(message.size(), note.size());
    EXPECT_EQ(message.substr(message.size() - note.size()), note) << message;
    EXPECT_EQ(Documents(), std::vector<std::string>{"1"});
}

TEST_F(ScanFormSessionTest, AScanFromAProfileNeverSavedRunsWithTheDefaultsAndAScanThatCannotStartSaysWhy) {
    // A fresh data set: no value of the scan profile is stored. Scan scans
    // one Letter page at 200 dpi (no feeder: the gauge counts to 1), and
    // the batch is stored. Then a resolution that is no number: Scan says
    // why it does nothing. Then the feeder: the gauge runs without a count.
    const TScanSettingsScope unwatch;
    std::vector<int> maxima;
    // The scan's gauge, each time it changes (the device list's window is
    // another one).
    SetScanWatch([&maxima](pid_t, std::int32_t, bool) {
        TFormsbProgressMeter* meter = TFormsbProgressMeter::Instance();
        if (meter == nullptr || meter->lblTop->text() != QStringLiteral("Scanning")) return;
        if (maxima.empty() || maxima.back() != meter->meterProgress->maximum())
            maxima.push_back(meter->meterProgress->maximum());
    });
    const std::string key = ScanProfileKey(kArchiveRegistryKey, kScanProfile);
    std::string profile;
    TModalScript script;
    script.Then("halvo::TformSbScanAndSearch", [&](QWidget& w) {
        auto& form = static_cast<TformSbScanAndSearch&>(w);
        profile = form.ScanType + "|" + form.PaperSize + "|" + form.Resolution;
        Press(*form.btnScan);
    });
    script.Then("halvo::TformsbDocManager", [](QWidget& w) {
        auto& viewer = static_cast<TformsbDocManager&>(w);
        EXPECT_TRUE(WaitFor([&viewer] { return viewer.Loaded(); }));
        Press(*viewer.btnAccept);
    });
    PressCloseWhenIdle(script);
    EXPECT_TRUE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kScanProfile, "Document", false));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(profile, "Black & White|Letter|200");
    EXPECT_EQ(LastScanRequest().Resolution, 200);
    EXPECT_EQ(maxima, std::vector<int>{1});
    for (const std::string& line : Prompts().log) ADD_FAILURE() << line;
    EXPECT_EQ(Documents(), std::vector<std::string>{"1"});

    WriteRegistryString(key, "Resolution", "abc");
    TModalScript refused;
    refused.Then("halvo::TformSbScanAndSearch", [](QWidget& w) {
        auto& form = static_cast<TformSbScanAndSearch&>(w);
        Press(*form.btnScan);
        WhenIdle(form, [f = &form] { Press(*f->btnClose); });
    });
    EXPECT_TRUE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kScanProfile, "Document", false));
    EXPECT_TRUE(refused.Done());
    EXPECT_EQ(Prompts().log,
              std::vector<std::string>{"message abc is not a valid resolution.  Scan could not be completed."});

    Prompts().log.clear();
    maxima.clear();
    WriteRegistryString(key, "Resolution", "100");
    WriteRegistryBool(key, "Use ADF", true);
    ConfigureSaneTestBackend(true, "test-picture \"Grid\"\nfeeder-pages 3\n");
    TModalScript feeder;
    feeder.Then("halvo::TformSbScanAndSearch", [](QWidget& w) {
        Press(*static_cast<TformSbScanAndSearch&>(w).btnScan);
    });
    feeder.Then("halvo::TformsbDocManager", [](QWidget& w) {
        auto& viewer = static_cast<TformsbDocManager&>(w);
        EXPECT_TRUE(WaitFor([&viewer] { return viewer.Loaded(); }));
        Press(*viewer.btnAccept);
    });
    feeder.Then("halvo::TformSbScanAndSearch", [](QWidget& w) {
        auto& form = static_cast<TformSbScanAndSearch&>(w);
        WhenIdle(form, [f = &form] { Press(*f->btnClose); });
    });
    EXPECT_TRUE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kScanProfile, "Document", false));
    EXPECT_TRUE(feeder.Done());
    EXPECT_EQ(maxima, std::vector<int>{0});
    for (const std::string& line : Prompts().log) ADD_FAILURE() << line;
}

}  // namespace
}  // namespace halvo::testing
