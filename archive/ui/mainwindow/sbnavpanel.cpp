// The navigation panel and its buttons.
#include "sbnavpanel.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QPalette>

namespace halvo {

namespace {

// Shows a list of actions as a column of flat buttons. LoadActions removes the old buttons or
// moves them aside, then AddButton puts each new one below lastTop_, which carries the position
// from button to button. Buttons are found again by their numbered object names, not through a
// stored list, so FreeButtons reaches them only while the numbers have no gap.
constexpr char kButtonName[] = "tsblbSpeedButton";
constexpr int kButtonLeft = 3;
constexpr int kButtonRightGap = 2;
constexpr int kButtonHeight = 17;
constexpr int kStepBelow = 19;
constexpr int kStepWithSpace = 28;
constexpr int kHiddenLeft = -200;

QColor BackgroundColor() { return QGuiApplication::palette().color(QPalette::Dark); }
QColor WorkSpaceColor() { return QGuiApplication::palette().color(QPalette::Mid); }

}  // namespace

tsblbSpeedButton::tsblbSpeedButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
}

void tsblbSpeedButton::SetLightColor(const QColor& color) {
    lightColor_ = color;
    ApplyColors();
}

void tsblbSpeedButton::SetShadowColor(const QColor& color) {
    shadowColor_ = color;
    ApplyColors();
}

void tsblbSpeedButton::ApplyColors() {
    // Starts from the button's present palette, so the white text set in AddButton survives each
    // change of colour under the mouse.
    QPalette colors = palette();
    colors.setColor(QPalette::Button, lightColor_);
    colors.setColor(QPalette::Window, lightColor_);
    colors.setColor(QPalette::Shadow, shadowColor_);
    setPalette(colors);
}

void tsblbSpeedButton::SetAction(QAction* action) {
    // Cuts the link to the former action, so one click does not trigger two. The pointer is
    // already null if that action was destroyed.
    if (action_ != nullptr) disconnect(this, &QPushButton::clicked, action_, nullptr);
    action_ = action;
    if (action == nullptr) return;
    setText(action->text());
    // Text and enabled state are copied once; a later change of the action reaches the button only
    // through another SetAction.
    setEnabled(action->isEnabled());
    connect(this, &QPushButton::clicked, action, [action] { action->trigger(); });
}

void tsblbSpeedButton::enterEvent(QEnterEvent* event) {
    if (hoverEffect_) {
        lightColor_ = shadowColor_ = WorkSpaceColor();
        ApplyColors();
    }
    QPushButton::enterEvent(event);
}

void tsblbSpeedButton::leaveEvent(QEvent* event) {
    if (hoverEffect_) {
        lightColor_ = shadowColor_ = BackgroundColor();
        ApplyColors();
    }
    QPushButton::leaveEvent(event);
}

tsbNavpanel::tsbNavpanel(QWidget* parent) : QWidget(parent) {}

tsbNavpanel::~tsbNavpanel() { FreeButtons(true); }

std::int32_t tsbNavpanel::ActionTag(const QAction& action) {
    const QVariant tag = action.property("Tag");
    return tag.isValid() ? tag.toInt() : 0;
}

void tsbNavpanel::LoadActions(const QList<QAction*>& actions, bool rebuild) {
    if (rebuild) {
        FreeButtons();
    } else {
        // The buttons moved aside keep their names, so new ones take higher numbers: after three
        // of them the next is "tsblbSpeedButton4".
        for (tsblbSpeedButton* button : findChildren<tsblbSpeedButton*>(Qt::FindDirectChildrenOnly))
            button->move(kHiddenLeft, button->y());
    }
    // A first button with a nonzero tag lands at -17 + 28 = 11, one with tag 0 at -17 + 19 = 2.
    lastTop_ = -17;
    for (QAction* action : actions)
        if (action != nullptr && action->isVisible()) AddButton(action);
}

QWidget* tsbNavpanel::ButtonNamed(const QString& name) const {
    for (QObject* child : children())
        if (child->isWidgetType() && child->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<QWidget*>(child);
    return nullptr;
}

tsblbSpeedButton* tsbNavpanel::AddButton(QAction* action) {
    int number = 1;
    while (ButtonNamed(QString::fromLatin1(kButtonName) + QString::number(number)) != nullptr) ++number;
    auto* button = new tsblbSpeedButton(this);
    button->setObjectName(QString::fromLatin1(kButtonName) + QString::number(number));
    button->SetAction(action);
    button->setCursor(Qt::PointingHandCursor);
    button->SetLightColor(BackgroundColor());
    button->SetShadowColor(BackgroundColor());
    QFont font = button->font();
    font.setPointSize(8);
    // Read after the two colour calls above, so that the background they set is kept.
    QPalette colors = button->palette();
    colors.setColor(QPalette::ButtonText, Qt::white);
    colors.setColor(QPalette::WindowText, Qt::white);
    button->setPalette(colors);
    const std::int32_t tag = ActionTag(*action);
    const int top = lastTop_ + (tag != 0 ? kStepWithSpace : kStepBelow);
    if (tag == kHeadingTag) {
        font.setBold(true);
        button->setCursor(Qt::ArrowCursor);
        button->SetHoverEffect(false);
    } else {
        button->SetHoverEffect(true);
    }
    button->setFont(font);
    button->setGeometry(kButtonLeft, top, width() - kButtonLeft - kButtonRightGap, kButtonHeight);
    button->show();
    lastTop_ = top;
    return button;
}

void tsbNavpanel::FreeButtons() { FreeButtons(false); }

void tsbNavpanel::FreeButtons(bool now) {
    for (int number = 1;; ++number) {
        QWidget* button = ButtonNamed(QString::fromLatin1(kButtonName) + QString::number(number));
        if (button == nullptr) break;
        if (now) {
            delete button;
        } else {
            button->hide();
            // Without a parent the button is no longer found by name, so AddButton can start again
            // at 1 at once. The deletion waits because this button's own click may still be
            // running.
            button->setParent(nullptr);
            button->deleteLater();
        }
    }
}

}  // namespace halvo
