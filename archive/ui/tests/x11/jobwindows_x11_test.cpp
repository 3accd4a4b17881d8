// Progress windows of scans, device lists and imports under a window
// manager (Openbox on a private Xvfb display), driven by real X input
// through XTest: a click on the scan form during a job leaves "Please
// Wait" on top with its Abort in reach of a click, Esc, Space and Enter;
// during the main window's device list its Import and Scan start nothing.
// What lies on top is read from the X server, not from Qt.
#include <gtest/gtest.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "hlvmain.h"
#include "sane_test_backend.h"
#include "sbProgressMeter.h"
#include "sbdblookupcombo.h"
#include "sbdocmanager.h"
#include "sbnavpanel.h"
#include "sbregistry.h"
#include "sbsane.h"
#include "sbscanandsearch.h"
#include "sbscanningdefaults.h"
#include "scanform_support.h"
// Last: Xlib's macros.
#include "x11_documents_fixture.h"

namespace halvo::testing {
namespace {

// Counts the pointer button releases the X server delivers to the
// program's windows, before Qt sees them (Qt drops those of a window that
// a modal one blocks). A release comes once the window manager has let
// its press through, and the window manager handles its events in order:
// after the release of a later click it has done all it does for an
// earlier one. The input extension delivers a click to the program twice,
// for the device that made it and for the master pointer, whose copy may
// come late and carry another click's time or place: the device's own
// releases are counted, one a click.
class TReleaseCount : public QAbstractNativeEventFilter {
public:
    TReleaseCount() { qApp->installNativeEventFilter(this); }
    ~TReleaseCount() override { qApp->removeNativeEventFilter(this); }
    int Count() const { return count_; }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* bytes = static_cast<const unsigned char*>(message);
        const int kind = bytes[0] & 0x7f;
        // Core events (5: ButtonRelease) and the input extension's generic
        // events (35), whose type (5: XI_ButtonRelease) and device follow
        // the length.
        if (kind == 5) ++count_;
        if (kind == 35) {
            std::uint16_t xiType = 0, device = 0;
            std::memcpy(&xiType, bytes + 8, sizeof xiType);
            std::memcpy(&device, bytes + 10, sizeof device);
            if (xiType == 5 && device != kMasterPointer) ++count_;
        }
        return false;
    }

private:
    // The X server's number for the master pointer (the virtual core
    // pointer), the same on every server.
    static constexpr std::uint16_t kMasterPointer = 2;
    int count_ = 0;
};

// How Abort is pressed: a key given to the window, or a click on it.
struct TPress {
    const char* name;
    KeySym key;  // 0: a click on Abort
};

class JobWindowTest : public X11DocumentsFixture {
protected:
    void SetUp() override {
        X11DocumentsFixture::SetUp();
        if (HasFatalFailure()) return;
        for (const char* action : {"Scan", "Import"}) Allow("Document", action, "Administrators", true);
        // A black-and-white feeder batch at 100 dpi.
        WriteFeederProfile();
        ConfigureSaneTestBackend(true, "test-picture \"Grid\"\n");
    }

    // The middle of a widget of the form that the progress window does not
    // cover.
    static const QWidget* OutsideMeter(TformSbScanAndSearch& form, const TFormsbProgressMeter& meter) {
        for (const QWidget* w : {static_cast<const QWidget*>(form.btnClose), static_cast<const QWidget*>(form.btnScan),
                                 static_cast<const QWidget*>(form.lucString[0]),
                                 static_cast<const QWidget*>(form.lucCategory)})
            if (!meter.frameGeometry().contains(Centre(*w))) return w;
        return nullptr;
    }

    // With the form's job running and its progress window on top: a click
    // on the form beside the window, then one on the window's text (where
    // the form lies beneath), and once the program has had both, whether
    // the window is still on top at Abort; then the press.
    void ClickFormThenPress(TformSbScanAndSearch& form, TFormsbProgressMeter& meter, const TPress& press,
                            bool& onTopAfter) {
        const QWidget* onForm = OutsideMeter(form, meter);
        ASSERT_NE(onForm, nullptr) << "the progress window covers the form";
        // The window's text and Abort lie over the form: a click that
        // raises the form puts the form under them.
        ASSERT_TRUE(form.frameGeometry().contains(Centre(*meter.lblTop)));
        ASSERT_TRUE(form.frameGeometry().contains(Centre(*meter.btnAbort)));
        const int before = releases_.Count();
        ClickX(*onForm);
        ClickX(*meter.lblTop);
        ASSERT_TRUE(WaitFor([&] { return releases_.Count() >= before + 2; })) << "the clicks never came";
        const QPoint abort = Centre(*meter.btnAbort);
        onTopAfter = input_.OnTopAt(meter.winId(), abort.x(), abort.y());
        // The window manager gives the keyboard to the clicked form, and
        // the program hands it on to the window that blocks the form: a
        // key goes once it is there (it never is when the form takes
        // input beside the job's window).
        if (press.key == 0) return input_.Click(abort.x(), abort.y());
        ASSERT_TRUE(WaitFor([&] { return input_.FocusWindow() == meter.winId(); }))
            << "the keyboard never came back to the progress window";
        input_.Key(press.key);
    }

    // Opens the scan form (its own device list first) and runs `during`
    // on it once it is on top; the form is closed by a click on Close once
    // no job runs in it, after the viewer (when a batch came) was accepted
    // by a click.
    void WithScanForm(const std::function<void(TformSbScanAndSearch&)>& during) {
        TModalScript script;
        script.Then("halvo::TformSbScanAndSearch", [&](QWidget& w) {
            auto& form = static_cast<TformSbScanAndSearch&>(w);
            form_ = &form;
            ASSERT_TRUE(WaitFor([&] { return OnTop(*form.btnScan); })) << "the form never came on top: " << NotOnTop(*form.btnScan);
            during(form);
        });
        EXPECT_TRUE(ShowScanAndSearch(nullptr, kArchiveRegistryKey, kScanProfile, "Document", false));
        EXPECT_TRUE(script.Done());
    }
    // Accepts the viewer of a scanned batch (a click on Accept) and closes
    // the form, both through the X server.
    void AcceptAndClose(TModalScript& script) {
        script.Then("halvo::TformsbDocManager", [this](QWidget& w) {
            auto& viewer = static_cast<TformsbDocManager&>(w);
            // The viewer opens as the progress window closes and hands the
            // keyboard back to the form: the window manager may leave it
            // without the keyboard (a user's click on it gives it; the
            // test activates it as that click would).
            if (WaitFor([&] {
                    if (viewer.Loaded() && !viewer.isActiveWindow()) viewer.activateWindow();
                    return viewer.Loaded() && OnTop(*viewer.btnAccept);
                }))
                return ClickX(*viewer.btnAccept);
            ADD_FAILURE() << "the viewer never came on top: "
                          << (viewer.Loaded() ? NotOnTop(*viewer.btnAccept) : "it never loaded the batch");
            viewer.reject();
        });
        script.Then("halvo::TformSbScanAndSearch", [this](QWidget& w) { CloseByClick(static_cast<TformSbScanAndSearch&>(w)); });
    }
    // (A form that never comes free is closed all the same after the
    // failure, so that the test ends.)
    void CloseByClick(TformSbScanAndSearch& form) {
        // The window that had the job's progress window may not have
        // the keyboard back (it went elsewhere when that closed).
        if (WaitFor([&] { return !form.Busy(); })) form.activateWindow();
        if (WaitFor([&] { return !form.Busy() && OnTop(*form.btnClose); })) return ClickX(*form.btnClose);
        ADD_FAILURE() << "the form never came free on top: " << (form.Busy() ? "its job runs" : NotOnTop(*form.btnClose));
        QPointer<TformSbScanAndSearch> later(&form);
        QTimer::singleShot(0, [later] {
            if (!later.isNull()) later->QDialog::done(QDialog::Rejected);
        });
    }
    std::size_t Documents() {
        return Rows(DataSetName(), "SELECT \"Document ID\" FROM \"Document\"").size();
    }

    TReleaseCount releases_;
    QPointer<TformSbScanAndSearch> form_;
};

constexpr TPress kPresses[] = {{"click", 0}, {"Esc", XK_Escape}, {"Space", XK_space}, {"Enter", XK_Return}};

TEST_F(JobWindowTest, AClickOnTheFormLeavesTheScansAbortOnTopForAClickOrAKey) {
    // A feeder batch of ten pages, each 200 ms after its start: once the
    // first page came the form is clicked, and Abort is pressed. The
    // progress window stays on top, the press ends the batch, and the
    // pages delivered before it are stored.
    for (const TPress& press : kPresses) {
        SCOPED_TRACE(press.name);
        ConfigureSaneTestBackend(true, "test-picture \"Grid\"\npage-delay 200\n");
        const TScanSettingsScope unwatch;
        const std::size_t before = Documents();
        std::int32_t delivered = 0;
        std::set<pid_t> helpers;
        bool pressed = false, onTopAfter = false;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            TFormsbProgressMeter* meter = TFormsbProgressMeter::Instance();
            if (pressed || form_.isNull() || delivered < 1 || meter == nullptr || !OnTop(*meter->btnAbort)) return;
            pressed = true;
            ClickFormThenPress(*form_, *meter, press, onTopAfter);
        });
        timer.start();
        TModalScript script;
        WithScanForm([&](TformSbScanAndSearch& form) {
            SetScanWatch([&](pid_t helper, std::int32_t pages, bool) {
                helpers.insert(helper);
                delivered = pages;
            });
            AcceptAndClose(script);
            ClickX(*form.btnScan);
        });
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(onTopAfter);
        ASSERT_EQ(helpers.size(), 1u);
        EXPECT_NE(::kill(*helpers.begin(), 0), 0);
        ASSERT_GE(delivered, 1);
        EXPECT_LT(delivered, 10);
        EXPECT_EQ(Documents(), before + static_cast<std::size_t>(delivered));
        for (const std::string& line : Prompts().log) ADD_FAILURE() << line;
        Prompts().log.clear();
    }
}

TEST_F(JobWindowTest, AClickOnTheFormLeavesSelectScannersAbortOnTop) {
    // Select Scanner's device list takes ten minutes: after a click on the
    // form a click or Space on Abort ends it at once, with no message and
    // no choice offered.
    for (const TPress& press : {kPresses[0], kPresses[2]}) {
        SCOPED_TRACE(press.name);
        ConfigureSaneTestBackend(true, "test-picture \"Grid\"\n");
        const TScanSettingsScope unwatch;
        std::set<pid_t> helpers;
        bool listing = false, pressed = false, onTopAfter = false, chooserShown = false;
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            TFormsbProgressMeter* meter = TFormsbProgressMeter::Instance();
            if (!chooserShown && QApplication::activeModalWidget() != nullptr &&
                QApplication::activeModalWidget()->inherits("QInputDialog")) {
                chooserShown = true;
                QApplication::activeModalWidget()->close();
            }
            if (pressed || !listing || form_.isNull() || meter == nullptr || !OnTop(*meter->btnAbort)) return;
            pressed = true;
            ClickFormThenPress(*form_, *meter, press, onTopAfter);
        });
        timer.start();
        WithScanForm([&](TformSbScanAndSearch& form) {
            ConfigureSaneTestBackend(true, "list-delay 600000\n");
            SetScanWatch([&](pid_t helper, std::int32_t, bool) {
                helpers.insert(helper);
                listing = true;
            });
            ClickX(*form.btnSelectScanner);
            ASSERT_TRUE(WaitFor([&] { return pressed && !form.Busy(); })) << "the list never ended";
            CloseByClick(form);
        });
        EXPECT_TRUE(pressed);
        EXPECT_TRUE(onTopAfter);
        EXPECT_FALSE(chooserShown);
        ASSERT_EQ(helpers.size(), 1u);
        EXPECT_NE(::kill(*helpers.begin(), 0), 0);
        for (const std::string& line : Prompts().log) ADD_FAILURE() << line;
        Prompts().log.clear();
    }
}

TEST_F(JobWindowTest, DuringTheMainWindowsDeviceListImportAndScanStartNothing) {
    // Scan Document... lists the devices (the list takes ten minutes);
    // meanwhile Import Document... and Scan Document... are clicked in the
    // main window, then Abort: no form opens, one helper ran, and it ended.
    auto window = std::make_unique<TformHlvMain>();
    window->SetUpWindow(DataSetName());
    window->show();
    window->OpenCentre("Documents", false, true);
    QWidget *scan = nullptr, *import = nullptr;
    for (tsblbSpeedButton* b : window->pnlLeft->findChildren<tsblbSpeedButton*>()) {
        if (b->Action() == nullptr || !b->isVisible()) continue;
        if (b->Action()->objectName() == QLatin1String("acScanDoc")) scan = b;
        if (b->Action()->objectName() == QLatin1String("acImportDocument")) import = b;
    }
    ASSERT_NE(scan, nullptr);
    ASSERT_NE(import, nullptr);
    ASSERT_TRUE(WaitFor([&] { return OnTop(*scan) && OnTop(*import); })) << "the main window never came on top: " << NotOnTop(*scan) << NotOnTop(*import);
    ConfigureSaneTestBackend(true, "list-delay 600000\n");
    const TScanSettingsScope unwatch;
    std::set<pid_t> helpers;
    SetScanWatch([&](pid_t helper, std::int32_t, bool) { helpers.insert(helper); });
    // A form that opens anyway is counted and closed, so that the test
    // ends.
    int formsShown = 0;
    bool pressed = false;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* form = qobject_cast<TformSbScanAndSearch*>(QApplication::activeModalWidget())) {
            ++formsShown;
            form->done(QDialog::Rejected);
        }
        TFormsbProgressMeter* meter = TFormsbProgressMeter::Instance();
        if (pressed || helpers.empty() || meter == nullptr || !OnTop(*meter->btnAbort)) return;
        pressed = true;
        const int before = releases_.Count();
        ClickX(*import);
        ClickX(*scan);
        ClickX(*meter->lblTop);
        if (!WaitFor([&] { return releases_.Count() >= before + 3; })) ADD_FAILURE() << "the clicks never came";
        if (TFormsbProgressMeter* still = TFormsbProgressMeter::Instance()) ClickX(*still->btnAbort);
    });
    timer.start();
    ClickX(*scan);
    EXPECT_TRUE(WaitFor([&] { return pressed && !ProgressJobRunning() && formsShown == 0; }));
    // Whatever opened meanwhile has been counted and closed.
    EXPECT_TRUE(WaitFor([&] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_TRUE(pressed);
    EXPECT_EQ(formsShown, 0);
    ASSERT_EQ(helpers.size(), 1u);
    EXPECT_NE(::kill(*helpers.begin(), 0), 0);
    for (const std::string& line : Prompts().log) ADD_FAILURE() << line;
    window->close();
}

}  // namespace
}  // namespace halvo::testing
