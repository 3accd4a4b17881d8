// Form positions, remembered form values, the screen cursor and combo box
// selection.
#include "sbformstate.h"

#include <QApplication>
#include <QComboBox>
#include <QScreen>
#include <QWidget>

#include "qttext.h"
#include "sbregistry.h"

namespace halvo {

namespace {

// The prefix is joined without a separator and so has to end in a backslash: "Software\Demo\"
// gives "Software\Demo\Window Positions\" followed by the class name.
std::string PositionsKey(const QWidget& form, const std::string& prefix) {
    return prefix + "Window Positions\\" + FormClassName(form);
}

}  // namespace

// Cuts the namespace off, so "halvo::TForm" becomes "TForm" and the registry keys do not depend on
// it.
std::string FormClassName(const QWidget& form) {
    std::string name = form.metaObject()->className();
    const std::size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

void StoreFormPosition(QWidget& form, const std::string& keyPrefix, bool save) {
    if (keyPrefix.empty()) return;
    const std::string key = PositionsKey(form, keyPrefix);
    if (save) {
        const bool maximized = form.isMaximized();
        WriteRegistryBool(key, "Maximized", maximized);
        // A maximized form would report its screen-filling bounds. Leaving them out keeps the last
        // normal position in the registry.
        if (!maximized) {
            WriteRegistryInteger(key, "Top", form.pos().y());
            WriteRegistryInteger(key, "Left", form.pos().x());
            WriteRegistryInteger(key, "Height", form.size().height());
            WriteRegistryInteger(key, "Width", form.size().width());
        }
        return;
    }
    // Top stands for all four bounds, since a save writes them together.
    if (RegistryValueExists(key, "Top")) {
        const std::int32_t top = ReadRegistryInteger(key, "Top");
        const std::int32_t left = ReadRegistryInteger(key, "Left");
        const std::int32_t height = ReadRegistryInteger(key, "Height");
        const std::int32_t width = ReadRegistryInteger(key, "Width");
        form.move(left, top);
        form.resize(width, height);
        // The bounds are applied first, so they are what the form returns to when it leaves the
        // maximized state.
        if (ReadRegistryBool(key, "Maximized")) form.setWindowState(form.windowState() | Qt::WindowMaximized);
        return;
    }
    QScreen* screen = form.screen() != nullptr ? form.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->geometry();
    // Centres by halves: a form 446 wide on a screen 1920 wide gets left 960 - 223 = 737.
    form.move(area.width() / 2 - form.width() / 2, area.height() / 2 - form.height() / 2);
}

// Unlike StoreFormValue, this neither clears text nor checks that the value exists before reading.
void StoreWindowPositionValue(QWidget& form, const std::string& keyPrefix, const std::string& name, std::string& text,
                              bool save, const std::string& textToSave) {
    if (keyPrefix.empty()) return;
    const std::string key = PositionsKey(form, keyPrefix);
    if (save)
        WriteRegistryString(key, name, textToSave);
    else
        ReadRegistryString(key, name, HKEY_CURRENT_USER, text);
}

// The text comes back empty unless a stored value was found, also after a save. textToSave must
// not refer to the same string, because text is cleared before the write.
void StoreFormValue(QWidget& form, const std::string& keyPrefix, const std::string& name, std::string& text, bool save,
                    const std::string& textToSave) {
    text.clear();
    if (keyPrefix.empty()) return;
    const std::string key = keyPrefix + "FormValues\\" + FormClassName(form);
    if (save)
        WriteRegistryString(key, name, textToSave);
    else if (RegistryValueExists(key, name))
        ReadRegistryString(key, name, HKEY_CURRENT_USER, text);
}

// Override cursors stack, so the whole stack is popped before the new one is set. Pending events
// run before this returns, so slots may be called from here.
void SetScreenCursor(Qt::CursorShape cursor) {
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
    if (cursor != Qt::ArrowCursor) QApplication::setOverrideCursor(QCursor(cursor));
    QCoreApplication::processEvents();
}

// Compares exactly, with case. The first of equal items wins, and without a match the selection
// stays.
void SelectComboItemByText(QComboBox& combo, const std::string& text) {
    const QString wanted = TextToQString(text);
    for (int i = 0; i < combo.count(); ++i) {
        if (combo.itemText(i) == wanted) {
            combo.setCurrentIndex(i);
            return;
        }
    }
}

}  // namespace halvo
