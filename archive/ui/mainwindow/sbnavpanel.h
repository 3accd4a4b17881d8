// The navigation panel on the left of the main window: one link-like button
// per visible action of an action list.
//
// An action list is a list of QAction; an action's Tag is its integer
// property "Tag" (0 when absent). Tag 0 places the button right below the
// previous one (19 pixels further down), 5 makes a section heading with
// extra space above it (28 further down), any other value an ordinary link
// with that extra space. The first button sits at 11.
//
// The buttons are children of the panel named "tsblbSpeedButton1",
// "tsblbSpeedButton2", ... (object names, the first free number). They are
// drawn in the palette's Dark colour (the desktop background) with a white
// 8-point font; an ordinary button shows the hand cursor and turns Mid (the
// work space colour) while the mouse is over it; a heading is bold, keeps
// the default cursor and does not change. A click triggers the action.
#pragma once

#include <QAction>
#include <QColor>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <cstdint>

namespace halvo {

// A flat button with a light and a shadow colour (its background follows
// the light colour).
class tsblbSpeedButton : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QColor LightColor READ LightColor WRITE SetLightColor)
    Q_PROPERTY(QColor ShadowColor READ ShadowColor WRITE SetShadowColor)

public:
    explicit tsblbSpeedButton(QWidget* parent = nullptr);

    QColor LightColor() const { return lightColor_; }
    void SetLightColor(const QColor& color);
    QColor ShadowColor() const { return shadowColor_; }
    void SetShadowColor(const QColor& color);

    QAction* Action() const { return action_; }
    void SetAction(QAction* action);
    // Whether entering and leaving with the mouse change the colours.
    bool HoverEffect() const { return hoverEffect_; }
    void SetHoverEffect(bool value) { hoverEffect_ = value; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void ApplyColors();

    QColor lightColor_;
    QColor shadowColor_;
    QPointer<QAction> action_;
    bool hoverEffect_ = false;
};

class tsbNavpanel : public QWidget {
    Q_OBJECT

public:
    static constexpr std::int32_t kHeadingTag = 5;

    explicit tsbNavpanel(QWidget* parent = nullptr);
    ~tsbNavpanel() override;

    // With rebuild the buttons are freed; without it every button moves to
    // the left position -200, out of sight (still the panel's). Then one
    // button per visible action, in list order.
    void LoadActions(const QList<QAction*>& actions, bool rebuild);
    tsblbSpeedButton* AddButton(QAction* action);
    // Frees the buttons named "tsblbSpeedButton" + 1, 2, ... (letter case
    // ignored) up to the first name that is missing. They leave the panel
    // at once and are deleted when control returns to the event loop, so a
    // button's own click may switch the list.
    void FreeButtons();

    // The action's "Tag" property, 0 when absent.
    static std::int32_t ActionTag(const QAction& action);

private:
    QWidget* ButtonNamed(const QString& name) const;
    void FreeButtons(bool now);

    std::int32_t lastTop_ = -17;
};

}  // namespace halvo
