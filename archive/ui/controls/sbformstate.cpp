// Form positions, remembered form values, the screen cursor and combo box
// selection.
#include "sbformstate.h"

#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "qttext.h"
#include "sbregistry.h"

namespace halvo {

namespace {

// Places forms on the screen and keeps their geometry and some named strings in the registry,
// under keys built from the caller's prefix and the form's class name, so forms of one class share
// their values. Restoring runs in a fixed order: LayOutForm settles the size, the stored or
// centred place is applied, and FitFormToArea and KeepFormOnScreen bound the result.
// GrowFormToLayout serves forms whose contents change later. The cursor and combo box helpers
// stand apart and share no state with the rest.
std::string PositionsKey(const QWidget& form, const std::string& prefix) {
    return prefix + "Window Positions\\" + FormClassName(form);
}

}  // namespace

std::string FormClassName(const QWidget& form) {
    std::string name = form.metaObject()->className();
    // The last "::" counts, so nested namespaces go too: in "halvo::TformsbLogin" it is found at 5
    // and the name starts at 7.
    const std::size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

void StoreFormPosition(QWidget& form, const std::string& keyPrefix, bool save) {
    if (keyPrefix.empty()) return;
    const std::string key = PositionsKey(form, keyPrefix);
    if (save) {
        const bool maximized = form.isMaximized();
        WriteRegistryBool(key, "Maximized", maximized);
        // A maximised form's geometry is that of the screen, so the normal place and size stored
        // earlier are left as they are.
        if (!maximized) {
            WriteRegistryInteger(key, "Top", form.pos().y());
            WriteRegistryInteger(key, "Left", form.pos().x());
            WriteRegistryInteger(key, "Height", form.size().height());
            WriteRegistryInteger(key, "Width", form.size().width());
        }
        return;
    }
    LayOutForm(form);
    // "Top" stands for the whole set, because the four values are written together.
    if (RegistryValueExists(key, "Top")) {
        const std::int32_t top = ReadRegistryInteger(key, "Top");
        const std::int32_t left = ReadRegistryInteger(key, "Left");
        const std::int32_t height = ReadRegistryInteger(key, "Height");
        const std::int32_t width = ReadRegistryInteger(key, "Width");
        // Each dimension takes the larger value: a stored 300 x 200 with a hint of 350 x 180 gives
        // 350 x 200.
        form.resize(QSize(width, height).expandedTo(form.minimumSizeHint()));
        form.move(left, top);
        KeepFormOnScreen(form);
        // Maximising comes last, so that the place and size set above are the ones the form
        // returns to when restored.
        if (ReadRegistryBool(key, "Maximized")) form.setWindowState(form.windowState() | Qt::WindowMaximized);
        return;
    }
    // The screen the form's place lies on (its window's screen may not
    // follow a move before it is shown).
    QScreen* screen = QGuiApplication::screenAt(form.geometry().center());
    if (screen == nullptr) screen = form.screen() != nullptr ? form.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    // The size is bounded before centring, which works from the final width and height.
    FitFormToArea(form, area);
    // The area's origin is added because a second screen need not start at 0: with x 1920, width
    // 1920 and a form 801 wide, x is 1920 + 1119 / 2 = 2479.
    form.move(area.x() + (area.width() - form.width()) / 2, area.y() + (area.height() - form.height()) / 2);
}

void LayOutForm(QWidget& form) {
    // Polishing applies the style and its fonts, on which the size hints depend.
    form.ensurePolished();
    if (QLayout* layout = form.layout()) layout->activate();
    // A form given no size takes the one its layout suggests now (showing
    // would do it later and undo the placement); a size given stays unless
    // its layout needs more.
    if (!form.testAttribute(Qt::WA_Resized)) form.adjustSize();
    const QSize wanted = form.size().expandedTo(form.minimumSizeHint());
    if (wanted != form.size()) form.resize(wanted);
}

void GrowFormToLayout(QWidget& form) {
    QLayout* layout = form.layout();
    if (layout == nullptr) return;
    layout->activate();
    QSize wanted = form.size().expandedTo(form.minimumSizeHint());
    if (layout->hasHeightForWidth())
        wanted.setHeight(std::max(wanted.height(), layout->totalHeightForWidth(wanted.width())));
    if (wanted == form.size()) return;
    // Equal limits mark a fixed-size form, which resize could not grow; setFixedSize moves both
    // limits along.
    if (form.minimumSize() == form.maximumSize())
        form.setFixedSize(wanted);
    else
        form.resize(wanted);
    if (form.isVisible()) KeepFormOnScreen(form);
}

void FitFormToArea(QWidget& form, const QRect& area) {
    // The frame the window manager adds is not known before the window is
    // shown; a margin keeps the title bar and the borders on the screen.
    constexpr int kFrameMargin = 40;
    // An area of 1920 x 1040 leaves 1880 x 1000. The floor of 100 keeps the room positive on a
    // very small area.
    const QSize room(std::max(area.width() - kFrameMargin, 100), std::max(area.height() - kFrameMargin, 100));
    const QSize bounded = form.size().boundedTo(room);
    if (bounded != form.size()) form.resize(bounded);
}

void KeepFormOnScreen(QWidget& form) {
    const QRect placed(form.pos(), form.size());
    QScreen* screen = nullptr;
    // The screen that shows most of the form; none: the primary one.
    int best = 0;
    for (QScreen* candidate : QGuiApplication::screens()) {
        const QRect common = candidate->geometry() & placed;
        const int shared = common.isEmpty() ? 0 : common.width() * common.height();
        // Overlaps are compared in pixels: an 800 x 600 form with 300 columns on one screen and
        // 500 on the next gives 180000 against 300000, so the second wins. On a tie the first
        // screen listed stays.
        if (shared > best) {
            best = shared;
            screen = candidate;
        }
    }
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    FitFormToArea(form, area);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. With an area from 0 to 1920 and a form 800 wide the bound is 1120, so a left of
    // 1500 becomes 1120.
    const int x = std::clamp(form.x(), area.left(), std::max(area.left(), area.x() + area.width() - form.width()));
    const int y = std::clamp(form.y(), area.top(), std::max(area.top(), area.y() + area.height() - form.height()));
    if (QPoint(x, y) != form.pos()) form.move(x, y);
}

void StoreWindowPositionValue(QWidget& form, const std::string& keyPrefix, const std::string& name, std::string& text,
                              bool save, const std::string& textToSave) {
    // With an empty prefix text keeps its value, whereas StoreFormValue clears it.
    if (keyPrefix.empty()) return;
    const std::string key = PositionsKey(form, keyPrefix);
    if (save)
        WriteRegistryString(key, name, textToSave);
    else
        ReadRegistryString(key, name, HKEY_CURRENT_USER, text);
}

void StoreFormValue(QWidget& form, const std::string& keyPrefix, const std::string& name, std::string& text, bool save,
                    const std::string& textToSave) {
    // Cleared on a save as well, so text and textToSave must not be the same string, or an empty
    // value would be stored.
    text.clear();
    if (keyPrefix.empty()) return;
    const std::string key = keyPrefix + "FormValues\\" + FormClassName(form);
    if (save)
        WriteRegistryString(key, name, textToSave);
    else if (RegistryValueExists(key, name))
        ReadRegistryString(key, name, HKEY_CURRENT_USER, text);
}

void SetScreenCursor(Qt::CursorShape cursor) {
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
    // Override cursors form a stack, emptied above, so calls do not nest: one call with
    // Qt::ArrowCursor ends any number of earlier ones.
    if (cursor != Qt::ArrowCursor) QApplication::setOverrideCursor(QCursor(cursor));
    // Lets the new cursor appear before long work starts, but other handlers may run inside this
    // call, so callers must be ready for that.
    QCoreApplication::processEvents();
}

void SelectComboItemByText(QComboBox& combo, const std::string& text) {
    const QString wanted = TextToQString(text);
    for (int i = 0; i < combo.count(); ++i) {
        if (combo.itemText(i) == wanted) {
            // Changing the index emits currentIndexChanged, so connected handlers run as they
            // would for a user's choice.
            combo.setCurrentIndex(i);
            return;
        }
    }
}

}  // namespace halvo
