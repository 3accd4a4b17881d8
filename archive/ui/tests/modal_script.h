// Answers the modal dialogs a test opens: each step waits until the active
// modal widget inherits the named class, then acts on it. The steps run in
// order from timers of the event loop the modal dialogs run, so an action
// may itself open the next modal. A step that never comes is reported and
// the modal dialogs left closed after a generous number of polls (no clock
// involved in the outcome), so that a test whose dialog never came ends.
//
//   TModalScript script;
//   script.Then("halvo::TformsbLogin", [](QWidget& w) { Click(w, "OKBtn"); });
//   script.Then("QMessageBox", [&](QWidget& w) { texts.push_back(BoxText(w)); Answer(w, QMessageBox::Ok); });
//   ShowLoginDialog(...);          // runs the steps
//   EXPECT_TRUE(script.Done());
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "qttext.h"

namespace halvo::testing {

class TModalScript {
public:
    using Action = std::function<void(QWidget&)>;

    TModalScript() : state_(std::make_shared<State>()) {}
    ~TModalScript() { state_->steps.clear(); }

    TModalScript& Then(const char* className, Action action) {
        state_->steps.push_back({className, std::move(action)});
        if (state_->steps.size() == 1) Arm(state_, 0);
        return *this;
    }
    bool Done() const { return state_->steps.empty(); }

private:
    struct Step {
        std::string className;
        Action action;
    };
    struct State {
        std::deque<Step> steps;
        int polls = 0;
        QPointer<QWidget> acting;
    };
    static constexpr int kPollLimit = 3000;  // of 10 ms each

    static void Arm(const std::shared_ptr<State>& state, int delay) {
        std::weak_ptr<State> weak = state;
        QTimer::singleShot(delay, [weak] {
            if (auto locked = weak.lock()) Poll(locked);
        });
    }
    static void Poll(const std::shared_ptr<State>& state) {
        if (state->steps.empty()) return;
        QWidget* modal = QApplication::activeModalWidget();
        // A widget a step still acts on (its action waits, the event loop
        // running) is not the next step's: that step waits for the next
        // modal.
        if (modal != nullptr && modal->isVisible() && modal != state->acting &&
            modal->inherits(state->steps.front().className.c_str())) {
            Step step = std::move(state->steps.front());
            state->steps.pop_front();
            state->polls = 0;
            // Armed before acting: the action may run a nested modal loop.
            Arm(state, 0);
            const QPointer<QWidget> outer = state->acting;
            state->acting = modal;
            step.action(*modal);
            state->acting = outer;
            return;
        }
        if (++state->polls > kPollLimit) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ADD_FAILURE() << "no modal " << state->steps.front().className << " (active: "
                          << (modal != nullptr ? modal->metaObject()->className() : "none")
                          << (box != nullptr ? ": " + box->text().toStdString() : std::string()) << ")";
            state->steps.clear();
            CloseModals(kPollLimit);
            return;
        }
        Arm(state, 10);
    }

    // After a step that never came: the modal windows left are closed, the
    // top one first, so that what the test waits on returns and the test
    // ends with its failure. One that refuses (a form whose job still
    // runs) is asked again on the next pass, at most `passes` passes.
    static void CloseModals(int passes) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || passes == 0) return;
        modal->close();
        QTimer::singleShot(10, [passes] { CloseModals(passes - 1); });
    }

    std::shared_ptr<State> state_;
};

// How long a test waits for a window to become active, in milliseconds.
inline constexpr int kWindowPatience = 60000;

// Waits until the widget's window is shown and active, at most
// kWindowPatience; whether it is. Keys and clicks go to an active window
// only: a window's shortcuts take keys only then, and on the offscreen
// platform a window shown becomes active only once the event loop has
// delivered its activation, some time after show() returned (sooner or
// later with the machine's load).
[[nodiscard]] inline bool WaitForActiveWindow(QWidget& widget) {
    return QTest::qWaitForWindowActive(&widget, kWindowPatience);
}

// The widget's child of the type with the object name (a failure when
// missing).
template <typename T>
T* Child(QWidget& parent, const char* name) {
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

inline void Click(QWidget& parent, const char* button) {
    if (auto* b = Child<QAbstractButton>(parent, button)) b->click();
}

inline void SetEdit(QWidget& parent, const char* edit, const std::string& text) {
    if (auto* e = Child<QLineEdit>(parent, edit)) e->setText(TextToQString(text));
}

inline std::string BoxText(QWidget& box) {
    auto* messageBox = qobject_cast<QMessageBox*>(&box);
    return messageBox == nullptr ? std::string("(not a message box)") : messageBox->text().toStdString();
}

// Presses the message box's button.
inline void Answer(QWidget& box, QMessageBox::StandardButton button) {
    if (auto* messageBox = qobject_cast<QMessageBox*>(&box)) {
        if (QAbstractButton* b = messageBox->button(button)) b->click();
    }
}

// A step that records the message box's text and presses the button.
inline TModalScript::Action Note(std::vector<std::string>& texts, QMessageBox::StandardButton button = QMessageBox::Ok) {
    return [&texts, button](QWidget& box) {
        texts.push_back(BoxText(box));
        Answer(box, button);
    };
}

}  // namespace halvo::testing
