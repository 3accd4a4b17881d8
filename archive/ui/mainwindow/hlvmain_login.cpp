// The main window's way back to the login when the logged-in user is gone.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "dmsbmain.h"
#include "hlvmain.h"
#include "sbProgressMeter.h"
#include "sbdatabase.h"

namespace halvo {

namespace {

// Whether the window is one of the main window's own (it, or a window it
// owns, at any depth).
bool OwnedBy(const QWidget& owner, QWidget* window) {
    for (QWidget* w = window; w != nullptr; w = w->parentWidget())
        if (w == &owner) return true;
    return false;
}

}  // namespace

void TformHlvMain::ReturnToLogin() {
    // Queued: the action that found the user gone (and the message that
    // said so) unwind first.
    QTimer::singleShot(0, this, [this] { CloseFormsForLogin(); });
}

void TformHlvMain::CloseFormsForLogin() {
    // Nothing of the old user's session stays usable: a job that runs is
    // ended as its Abort ends it, then every form over the window closes,
    // the top one first. A form that refuses while its job unwinds (the
    // job's loop is below this pass) is asked again on a later pass.
    if (ProgressJobRunning()) {
        TFormsbProgressMeter* meter = TFormsbProgressMeter::Instance();
        if (meter != nullptr && !meter->Aborted() && !meter->btnAbort->isHidden()) meter->btnAbortClick();
        QTimer::singleShot(10, this, [this] { CloseFormsForLogin(); });
        return;
    }
    for (QWidget* top = QApplication::activeModalWidget(); top != nullptr && top != this;
         top = QApplication::activeModalWidget()) {
        QPointer<QWidget> form = top;
        if (auto* dialog = qobject_cast<QDialog*>(top))
            dialog->reject();
        else
            top->close();
        if (!form.isNull() && form->isVisible()) {
            QTimer::singleShot(10, this, [this] { CloseFormsForLogin(); });
            return;
        }
    }
    // Windows of its own that are not modal go as well.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window != this && window->isVisible() && OwnedBy(*this, window)) window->close();
    if (module_ == nullptr) return;
    // As "Open Data Set": the start-up loop's next pass asks for the
    // data set and the login.
    module_->NoAutoOpen = true;
    changingDataSet_ = true;
    module_->hlvMainDatabase->Close();
    done(QDialog::Accepted);
}

}  // namespace halvo
