// Input through the window system, as the user's: the events go to the
// widget's window, where Qt's modality and activation rules apply (a window
// that an active modal dialog blocks takes no click), rather than straight
// to the widget.
#pragma once

#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace halvo::testing {

// Whether the window is shown, exposed and active: a click or key through
// the window system reaches it as the user's would.
inline bool TakesInput(QWidget& window) {
    return window.isVisible() && window.windowHandle() != nullptr && window.windowHandle()->isExposed() &&
           window.isActiveWindow();
}

// Clicks the middle of the widget through its window.
inline void ClickThroughWindow(QWidget& widget, Qt::MouseButton button = Qt::LeftButton) {
    QWidget* top = widget.window();
    QTest::mouseClick(top->windowHandle(), button, Qt::NoModifier, widget.mapTo(top, widget.rect().center()));
}

}  // namespace halvo::testing
