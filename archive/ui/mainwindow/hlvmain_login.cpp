// The main window's way back to the login when the logged-in user is gone.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

#include "dmsbmain.h"
#include "hlvmain.h"
#include "sbdatabase.h"

namespace halvo {

void TformHlvMain::ReturnToLogin() {
    // Queued: the action that found the user gone (and the message that
    // said so) unwind first.
    QTimer::singleShot(0, this, [this] {
        // The forms left open over the window go with it, the top one
        // first; one that refuses (a job of its own still runs) stays.
        for (QWidget* top = QApplication::activeModalWidget(); top != nullptr && top != this;
             top = QApplication::activeModalWidget()) {
            QPointer<QDialog> dialog = qobject_cast<QDialog*>(top);
            if (dialog.isNull()) break;
            dialog->reject();
            if (!dialog.isNull() && dialog->isVisible()) break;
        }
        if (module_ == nullptr) return;
        // As "Open Data Set": the start-up loop's next pass asks for the
        // data set and the login.
        module_->NoAutoOpen = true;
        changingDataSet_ = true;
        module_->hlvMainDatabase->Close();
        done(QDialog::Accepted);
    });
}

}  // namespace halvo
