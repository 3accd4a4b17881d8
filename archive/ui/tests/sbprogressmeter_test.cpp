// The "Please Wait" window driven through its routines and through the
// data layer's progress interface, with the Abort button clicked and Esc
// pressed through the window system, also above a modal dialog.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPointer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <thread>

#include "sbProgressMeter.h"
#include "sbprogress.h"
#include "window_input.h"

namespace halvo::testing {
namespace {

// Waits until the window is shown and active, at most a minute: clicks and
// keys through the window system reach it then.
[[nodiscard]] bool Active(QWidget& window) { return QTest::qWaitForWindowActive(&window, 60000); }

class ProgressMeterTest : public ::testing::Test {
protected:
    ~ProgressMeterTest() override {
        CloseProgressMeter();
        RegisterProgress(nullptr);
    }
    static QProgressBar& Gauge() { return *TFormsbProgressMeter::Instance()->meterProgress; }
    static void Steps(int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(StepProgressMeter());
    }
};

TEST_F(ProgressMeterTest, WithoutAWindowStepsAreTrue) {
    EXPECT_EQ(TFormsbProgressMeter::Instance(), nullptr);
    EXPECT_TRUE(StepProgressMeter());
    FinishProgressMeter();
    CloseProgressMeter();
}

TEST_F(ProgressMeterTest, AThousandMovesEveryTenthStepAndWraps) {
    ShowProgressMeter("Creating data set", "Tables", "Abort", 1000);
    TFormsbProgressMeter* meter = TFormsbProgressMeter::Instance();
    ASSERT_NE(meter, nullptr);
    EXPECT_TRUE(meter->isVisible());
    EXPECT_EQ(meter->windowTitle(), "Please Wait");
    EXPECT_EQ(meter->lblTop->text(), "Creating data set");
    EXPECT_EQ(meter->lblBottom->text(), "Tables");
    EXPECT_EQ(meter->StepSize(), 10);
    EXPECT_EQ(Gauge().maximum(), 100);
    Steps(9);
    EXPECT_EQ(Gauge().value(), 0);
    Steps(1);
    EXPECT_EQ(Gauge().value(), 1);
    Steps(990);
    EXPECT_EQ(Gauge().value(), 100);
    Steps(10);
    EXPECT_EQ(Gauge().value(), Gauge().minimum());
    FinishProgressMeter();
    EXPECT_EQ(Gauge().value(), 100);
    EXPECT_EQ(meter->Counter(), 100);
}

TEST_F(ProgressMeterTest, FiftyMovesEveryStep) {
    ShowProgressMeter("Exporting", "", "", 50, nullptr, false);
    EXPECT_EQ(Gauge().maximum(), 50);
    EXPECT_FALSE(TFormsbProgressMeter::Instance()->btnAbort->isVisible());
    EXPECT_FALSE(TFormsbProgressMeter::Instance()->bvBottom->isVisible());
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(StepProgressMeter());
        EXPECT_EQ(Gauge().value(), i);
    }
}

TEST_F(ProgressMeterTest, AbortClickedMakesTheNextStepFalse) {
    ShowProgressMeter("Printing", "", "Stop", 20);
    TFormsbProgressMeter* meter = TFormsbProgressMeter::Instance();
    EXPECT_EQ(meter->btnAbort->text(), "Stop");
    Steps(3);
    ASSERT_TRUE(Active(*meter));
    ClickThroughWindow(*meter->btnAbort);
    EXPECT_FALSE(StepProgressMeter());
    EXPECT_FALSE(meter->isVisible());
    EXPECT_EQ(TFormsbProgressMeter::Instance(), meter);  // until closed
    // Showing again starts afresh.
    ShowProgressMeter("Printing", "", "Stop", 20);
    EXPECT_TRUE(StepProgressMeter());
    CloseProgressMeter();
    EXPECT_EQ(TFormsbProgressMeter::Instance(), nullptr);
}

TEST_F(ProgressMeterTest, TheDataLayersCallsMoveTheRegisteredWindowAlike) {
    EXPECT_TRUE(StepProgress());  // nothing registered
    RegisterProgress(&TFormsbProgressMeter::Progress());
    ShowProgress("Creating data set", "Users", "Abort", 1000);
    ASSERT_NE(TFormsbProgressMeter::Instance(), nullptr);
    EXPECT_EQ(TFormsbProgressMeter::Instance()->lblBottom->text(), "Users");
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(StepProgress());
    EXPECT_EQ(Gauge().value(), 2);
    ASSERT_TRUE(Active(*TFormsbProgressMeter::Instance()));
    ClickThroughWindow(*TFormsbProgressMeter::Instance()->btnAbort);
    EXPECT_FALSE(StepProgress());
    FinishProgress();
    CloseProgress();
    EXPECT_EQ(TFormsbProgressMeter::Instance(), nullptr);
}

TEST_F(ProgressMeterTest, EscIsAbortOnlyWhileAbortShows) {
    ShowProgressMeter("Exporting", "", "", 50, nullptr, false);
    TFormsbProgressMeter* meter = TFormsbProgressMeter::Instance();
    ASSERT_TRUE(Active(*meter));
    QTest::keyClick(meter->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(StepProgressMeter());
    EXPECT_TRUE(meter->isVisible());
    CloseProgressMeter();
    ShowProgressMeter("Exporting", "", "Abort", 50);
    meter = TFormsbProgressMeter::Instance();
    ASSERT_TRUE(Active(*meter));
    EXPECT_TRUE(meter->btnAbort->hasFocus());
    QTest::keyClick(meter->windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(StepProgressMeter());
    EXPECT_FALSE(meter->isVisible());
}

TEST_F(ProgressMeterTest, AboveAModalDialogTheWindowIsItsOwnAndTakesAClick) {
    // A job that a modal dialog started shows its window without naming an
    // owner: the window belongs to the dialog, opens above it and takes a
    // click through the window system, which a window outside the dialog
    // would not.
    QDialog dialog;
    bool aborted = false, owned = false;
    QTimer::singleShot(0, &dialog, [&] {
        RegisterProgress(&TFormsbProgressMeter::Progress());
        ShowProgress("Scanning", "", "Abort", 10);
        TFormsbProgressMeter* meter = TFormsbProgressMeter::Instance();
        owned = meter->parentWidget() == &dialog;
        if (Active(*meter)) {
            ClickThroughWindow(*meter->btnAbort);
            aborted = !PollProgress();
        }
        CloseProgress();
        dialog.accept();
    });
    dialog.exec();
    EXPECT_TRUE(owned);
    EXPECT_TRUE(aborted);
}

TEST_F(ProgressMeterTest, AJobInsideAnotherHasItsOwnWindowAndLeavesTheOuterOne) {
    // A device list's window shows; a check started inside it gets a
    // window of its own, which belongs to the list's, and its end leaves
    // the list's window as it was: shown, with its text, its Abort working.
    ShowProgressMeter("Looking for scanners", "", "Abort", 1);
    const QPointer<TFormsbProgressMeter> outer = TFormsbProgressMeter::Instance();
    ASSERT_TRUE(Active(*outer));
    EXPECT_TRUE(ProgressJobRunning());
    bool ownWindow = false, outerShownMeanwhile = false;
    std::atomic<bool> seen{false};
    // Runs once the check's window shows.
    QTimer::singleShot(0, [&] {
        ownWindow = TFormsbProgressMeter::Instance() != nullptr && TFormsbProgressMeter::Instance() != outer.data();
        outerShownMeanwhile = !outer.isNull() && outer->isVisible();
        seen = true;
    });
    EXPECT_TRUE(RunWithProgressMeter("Checking scan.tif", nullptr, [&](const std::atomic<bool>& stop) {
        while (!seen && !stop) std::this_thread::yield();
    }));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(ownWindow);
    EXPECT_TRUE(outerShownMeanwhile);
    ASSERT_FALSE(outer.isNull());
    EXPECT_EQ(TFormsbProgressMeter::Instance(), outer.data());
    EXPECT_TRUE(outer->isVisible());
    EXPECT_EQ(outer->lblTop->text(), "Looking for scanners");
    ASSERT_TRUE(Active(*outer));
    ClickThroughWindow(*outer->btnAbort);
    EXPECT_FALSE(PollProgressMeter());
    CloseProgressMeter();
    EXPECT_EQ(TFormsbProgressMeter::Instance(), nullptr);
    EXPECT_FALSE(ProgressJobRunning());
}

TEST_F(ProgressMeterTest, WhileAJobRunsNoOtherWindowTakesAClick) {
    // The window is application-modal: a click through the window system
    // on another window of the program does nothing until it closes.
    QDialog other;
    auto* button = new QPushButton(QStringLiteral("Start"), &other);
    int started = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++started; });
    other.show();
    ASSERT_TRUE(Active(other));
    ShowProgressMeter("Scanning", "", "Abort", 10);
    ASSERT_TRUE(Active(*TFormsbProgressMeter::Instance()));
    ClickThroughWindow(*button);
    EXPECT_TRUE(PollProgressMeter());
    EXPECT_EQ(started, 0);
    CloseProgressMeter();
    ClickThroughWindow(*button);
    EXPECT_EQ(started, 1);
}

}  // namespace
}  // namespace halvo::testing
