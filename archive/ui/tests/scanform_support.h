// What the tests that drive the scan form share.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <string>

#include "docviewer_support.h"
#include "modal_script.h"
#include "sane_test_backend.h"
#include "sbprogress.h"
#include "sbregistry.h"
#include "sbscanandsearch.h"
#include "sbscanningdefaults.h"
#include "window_input.h"

namespace halvo::testing {

// Clicks the widget through its window once that window takes input (on
// the offscreen platform the window is activated, as a window manager
// would on a click).
inline void Press(QWidget& widget) {
    QWidget& window = *widget.window();
    EXPECT_TRUE(QTest::qWaitFor(
        [&window] {
            if (!TakesInput(window)) window.activateWindow();
            return TakesInput(window);
        },
        kWindowPatience))
        << window.metaObject()->className();
    ClickThroughWindow(widget);
}

// Pastes the text into the window's focus with Ctrl+V and presses Enter,
// through the window system (pasted whole: a file dialog that completes
// names as they are typed takes a path typed key by key into a name of its
// folder).
inline void PasteAndEnter(QWidget& window, const std::string& text) {
    QApplication::clipboard()->setText(QString::fromStdString(text));
    QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window.windowHandle(), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
}

// Clicks the form's Close through its window once no scan or import runs in
// it and the form takes input: while one runs the form takes no Close (a
// step of a modal script may come while the accepted pages are being
// stored, on the event loop the storing keeps going, so the step returns to
// that loop and the condition is checked again on each of its passes). The
// form is made active when it is idle and no window is (the offscreen
// platform hands activation back to no window when a window closes, as a
// window manager would: the test does). A form still busy after
// kWindowPatience is a failure.
inline void CloseWhenIdle(TformSbScanAndSearch& form) {
    auto* check = new QTimer(&form);
    const QDeadlineTimer deadline(kWindowPatience);
    QPointer<TformSbScanAndSearch> watched(&form);
    auto activated = std::make_shared<bool>(false);
    QObject::connect(check, &QTimer::timeout, check, [watched, check, deadline, activated] {
        if (watched.isNull()) return;
        TformSbScanAndSearch& f = *watched;
        if (!f.Busy() && TakesInput(f)) {
            check->deleteLater();
            ClickThroughWindow(*f.btnClose);
            return;
        }
        if (deadline.hasExpired()) {
            check->deleteLater();
            ADD_FAILURE() << (f.Busy() ? "the scan form stayed busy" : "the scan form never took input");
            return;
        }
        if (!f.Busy() && !f.isActiveWindow() && !*activated) {
            *activated = true;
            f.activateWindow();
        }
    });
    check->start(0);
}

// The scan profile of a black-and-white batch from the feeder at 100 dpi.
// Letter: a smaller grid page has too few black pixels and the viewer
// drops it as blank.
inline void WriteFeederProfile() {
    const std::string key = ScanProfileKey(kArchiveRegistryKey, kScanProfile);
    WriteRegistryString(key, "Type", "Black & White");
    WriteRegistryString(key, "Paper Size", "Letter");
    WriteRegistryString(key, "Resolution", "100");
    WriteRegistryBool(key, "Use ADF", true);
}

// What the scan form's tests start from: the documents fixture, the file
// dialogs' cache in the test's folder, SANE's test backend with a device
// that gives grid pages, and the form's progress going to ScanProgress()
// while the test runs.
class ScanFormFixture : public DocumentsFixture {
protected:
    void SetUp() override {
        DocumentsFixture::SetUp();
        if (HasFatalFailure()) return;
        ::setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1);
        ConfigureSaneTestBackend(true, "test-picture \"Grid\"\n");
        RegisterProgress(&ScanProgress());
    }
    void TearDown() override {
        RegisterProgress(nullptr);
        ::unsetenv("XDG_CACHE_HOME");
        DocumentsFixture::TearDown();
    }
    // Where the form's progress goes: a recorder, or the progress window.
    virtual TsbProgress& ScanProgress() = 0;
    // Three marked pages (page k's mark at (20k, 10)) in a file of the
    // test's folder; its path.
    std::string Batch(const std::string& name) {
        std::string bytes;
        for (int k = 1; k <= 3; ++k) WriteTiffPage(bytes, MarkedPage(400, 300, 20 * k, 10, 90000), k > 1);
        const std::string path = Path(name);
        WriteBytes(path, bytes);
        return path;
    }
};

}  // namespace halvo::testing
