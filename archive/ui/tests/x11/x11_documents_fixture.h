// The set-up the window-manager tests share: a data set with documents
// (DocumentsFixture), the program's scan cache in the test's folder, the
// program's own progress window, and real X input on the private display
// the test program started. What lies on top is read from the X server,
// not from Qt.
#pragma once

#include <gtest/gtest.h>

#include <QPoint>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <functional>
#include <string>

#include "docviewer_support.h"
#include "sbProgressMeter.h"
// Last: Xlib's macros.
#include "x11_session.h"

namespace halvo::testing {

// The widget's middle on the screen.
inline QPoint Centre(const QWidget& widget) { return widget.mapToGlobal(widget.rect().center()); }

class X11DocumentsFixture : public DocumentsFixture {
protected:
    void SetUp() override {
        DocumentsFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(input_.Usable()) << "no XTest on the display " << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        ::setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1);
        RegisterProgress(&TFormsbProgressMeter::Progress());
    }
    void TearDown() override {
        RegisterProgress(nullptr);
        ::unsetenv("XDG_CACHE_HOME");
        DocumentsFixture::TearDown();
    }

    // Waits, the event loop running, until the condition holds (at most
    // kWindowPatience); whether it does.
    static bool WaitFor(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, kWindowPatience);
    }
    // The widget's window is shown where Qt has it, has the keyboard, and
    // is the one the X server has on top at the widget's middle: a click
    // or a key reaches it.
    bool OnTop(QWidget& widget) { return NotOnTop(widget).empty(); }
    // Why the widget is not on top, for a failure's message (empty: it is).
    std::string NotOnTop(QWidget& widget) {
        QWidget* window = widget.window();
        if (!window->isVisible()) return "its window is hidden";
        if (!window->isActiveWindow()) return "its window is not active";
        int x = 0, y = 0;
        if (!input_.Origin(window->winId(), x, y) || QPoint(x, y) != window->mapToGlobal(QPoint(0, 0)))
            return "the X server has its window elsewhere than Qt";
        const QPoint at = Centre(widget);
        if (!input_.OnTopAt(window->winId(), at.x(), at.y())) return "another window lies over it";
        return {};
    }
    // A click through the X server at the widget's middle, whatever lies
    // on top there.
    void ClickX(const QWidget& widget) {
        const QPoint at = Centre(widget);
        input_.Click(at.x(), at.y());
    }
    // A click on the widget once it is on top (its window is activated
    // when it is not: a window that had a closed one over it may not get
    // the keyboard back).
    void ClickWhenOnTop(QWidget& widget) {
        const bool ready = WaitFor([&] {
            if (!widget.window()->isActiveWindow()) widget.window()->activateWindow();
            return OnTop(widget);
        });
        ASSERT_TRUE(ready) << widget.objectName().toStdString() << " never came on top: " << NotOnTop(widget);
        ClickX(widget);
    }

    TX11Input input_{std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : ""};
};

}  // namespace halvo::testing
