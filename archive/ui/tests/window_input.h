// Input through the window system, as the user's: the events go to the
// widget's window, where Qt's modality and activation rules apply (a window
// that an active modal dialog blocks takes no click), rather than straight
// to the widget.
#pragma once

#include <QAction>
#include <QMenuBar>
#include <QPoint>
#include <QString>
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

// Clicks the menu bar's entry for the action through the bar's window.
inline void ClickMenuBarEntry(QMenuBar& bar, QAction& action) {
    QWidget* top = bar.window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      bar.mapTo(top, bar.actionGeometry(&action).center()));
}

// A key pressed and released in the widget's window: it goes to the
// window's focus widget and its shortcuts, as the user's key does.
inline void KeyThroughWindow(QWidget& widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(widget.window()->windowHandle(), key, modifiers);
}

// Clicks into the text field and types the text over what it held (Ctrl+A
// selects it first), key by key through the field's window.
inline void TypeThroughWindow(QWidget& field, const QString& text) {
    ClickThroughWindow(field);
    KeyThroughWindow(field, Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : text) QTest::keyClick(field.window()->windowHandle(), c.toLatin1());
}

}  // namespace halvo::testing
