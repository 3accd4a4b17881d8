// The splash and about window, and the registration of the System menu's
// forms.
#include "qxsplash.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QUrl>

#include "dmsbmain.h"
#include "optentryarchive.h"
#include "practiceentry.h"
#include "qttext.h"
#include "sbmainhooks.h"
#include "sbprogramhooks.h"

namespace halvo {

namespace {

constexpr int kSplashWidth = 422;
constexpr int kSplashHeight = 273;

// Closes the window on a click of the watched widget.
class TClickCloses : public QObject {
public:
    // The filter is owned by parent and merely points at window, so window must live at least as
    // long. PrepareSplash meets this by giving it a panel inside that same window.
    TClickCloses(QWidget* window, QObject* parent) : QObject(parent), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            window_->close();
            // Returning true ends the handling of the press, so the widget under the mouse does
            // not see it after the window has been closed.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* window_;
};

// Opens the web address on a click of the link label.
class TLinkOpens : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            QDesktopServices::openUrl(QUrl(QString::fromLatin1(kProductWebAddress)));
            // Swallowing the press also keeps it from travelling up to the panel, whose own filter
            // would close the window.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The product picture: a stack of filed pages before a folder, drawn here.
QPixmap ProductPicture(const QSize& size) {
    // Positions are fractions of the given size, so the drawing follows the window's dimensions.
    // What is not painted stays transparent and shows the panel's white.
    QPixmap picture(size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = size.width(), h = size.height();
    QLinearGradient folder(0, h * 0.25, 0, h * 0.8);
    folder.setColorAt(0, QColor(70, 110, 170));
    folder.setColorAt(1, QColor(30, 60, 110));
    painter.setPen(Qt::NoPen);
    painter.setBrush(folder);
    painter.drawRoundedRect(QRectF(w * 0.06, h * 0.30, w * 0.36, h * 0.48), 8, 8);
    painter.drawRoundedRect(QRectF(w * 0.06, h * 0.24, w * 0.14, h * 0.10), 4, 4);
    for (int i = 0; i < 3; ++i) {
        // Each page lies 3 % of the width further right and 4 % of the height lower than the one
        // before and partly covers it: the left edges are at 0.12, 0.15 and 0.18 of the width.
        const QRectF page(w * (0.12 + 0.03 * i), h * (0.14 + 0.04 * i), w * 0.22, h * 0.46);
        painter.setPen(QPen(QColor(120, 120, 120), 1));
        painter.setBrush(QColor(250, 250, 245));
        painter.drawRect(page);
        painter.setPen(QPen(QColor(170, 170, 170), 1));
        for (int line = 1; line < 8; ++line) {
            // Seven text lines at 1/9 to 7/9 of the page height. For a picture 273 high a page is
            // about 126 high and the lines are 14 apart.
            const double y = page.top() + page.height() * line / 9.0;
            painter.drawLine(QPointF(page.left() + 8, y), QPointF(page.right() - 8, y));
        }
    }
    painter.setPen(QColor(30, 60, 110));
    QFont font(QStringLiteral("Arial"));
    // Integer division: a height of 273 gives letters of 30 pixels.
    font.setPixelSize(h / 9);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(w * 0.46, h * 0.12, w * 0.50, h * 0.16), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("Halvo"));
    return picture;
}

// Places the label by fixed coordinates within the parent, with no layout, so the rectangle must
// fit inside the fixed-size panel.
QLabel* RightAligned(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setGeometry(geometry);
    return label;
}

QWidget* CreateStartupSplash() {
    // The window has no parent and nothing here deletes it, so it passes to whoever called.
    auto* splash = new TFormQxSplash(nullptr);
    PrepareSplash(splash);
    return splash;
}

}  // namespace

// Leaves the window empty; PrepareSplash adds the contents. That is a separate function taking any
// widget, so that it can also serve as a hook.
TFormQxSplash::TFormQxSplash(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Dialog) {
    setObjectName(QStringLiteral("FormQxSplash"));
}

void PrepareSplash(QWidget* splash) {
    // Changing the flags hides a widget that is already visible, so this belongs before the window
    // is shown. Each call adds another panel, so call it once per window.
    splash->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    splash->setFixedSize(kSplashWidth, kSplashHeight);
    auto* panel = new QFrame(splash);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setGeometry(0, 0, kSplashWidth, kSplashHeight);
    // A child widget does not fill its own background by default; without this the white set below
    // would not be painted.
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    panel->setPalette(white);

    auto* picture = new QLabel(panel);
    picture->setObjectName(QStringLiteral("imDocArch"));
    picture->setGeometry(panel->rect());
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(ProductPicture(panel->size()));
    // Raised while it is still the panel's only child. The labels created afterwards are stacked
    // above it, though it covers the whole panel.
    picture->raise();

    // The right edge shared by the labels: 422 - 16 = 406, so a label 300 wide starts at 106.
    const int right = kSplashWidth - 16;
    RightAligned(panel, "Label1", TextToQString(kApplicationTitle), QRect(right - 300, 150, 300, 24));
    RightAligned(panel, "lblVersion", QString::fromLatin1(kSplashVersion), QRect(right - 200, 178, 200, 18));
    RightAligned(panel, "lblminorversion", QStringLiteral("Build %1").arg(kSplashBuild),
                 QRect(right - 200, 196, 200, 18));
    QLabel* link = RightAligned(panel, "lblWebAddress", QString::fromLatin1(kProductWebAddress),
                                QRect(right - 300, 236, 300, 18));
    QFont underlined = link->font();
    underlined.setUnderline(true);
    link->setFont(underlined);
    QPalette highlight = link->palette();
    highlight.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::Highlight));
    link->setPalette(highlight);
    link->setCursor(Qt::PointingHandCursor);
    link->installEventFilter(new TLinkOpens(link));
    link->raise();

    // One filter serves both widgets, because the picture covers the panel and gets most presses
    // first. The panel owns it.
    auto* closer = new TClickCloses(splash, panel);
    panel->installEventFilter(closer);
    picture->installEventFilter(closer);
    // Let pending messages run, so the window paints at once.
    QApplication::processEvents();
}

// Fills the hooks through which these forms are opened, so it must run before they are used. The
// lambda drops the result of ShowCompanyEntry, which says whether the row was saved.
void InstallSystemForms() {
    MainHooks().ShowSystemSettings = &ShowSystemSettings;
    MainHooks().ShowCompanyEntry = [](QWidget* owner, const std::string& registryKey) {
        ShowCompanyEntry(owner, registryKey);
    };
    MainHooks().PrepareSplash = &PrepareSplash;
    RegisterCreateSplash(&CreateStartupSplash);
}

}  // namespace halvo
