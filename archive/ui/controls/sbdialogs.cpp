// What the archive's dialogs share.
#include "sbdialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "dbfw_dataset.h"
#include "dmsbmain.h"
#include "orxerror.h"
#include "qttext.h"
#include "sbformstate.h"
#include "sblogin.h"
#include "sbprompts.h"

namespace halvo {

namespace {

// Provides the message boxes, error reporting, file dialogs and startup dialog base that other
// dialogs build on. Exceptions caught by RunGuarded or TsbApplication::notify, and those passed to
// the dbfw handler the application object installs, end in ShowErrorMessage. ExecFileDialog and
// FileDialogFolder share one remembered folder for the life of the process. TsbDialogPrompts sends
// its questions to the same boxes, with the active window as parent.
QString ApplicationTitle() { return TextToQString(kApplicationTitle); }

}  // namespace

void ShowMessageBox(QWidget* parent, const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), TextToQString(text), QMessageBox::Ok, parent);
    box.exec();
}

// Enter answers Yes through the default button, while Escape counts as No and gives false.
bool AskYesNoBox(QWidget* parent, const std::string& text) {
    QMessageBox box(QMessageBox::Question, ApplicationTitle(), TextToQString(text),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

// The inner try sorts the error by type and the outer one catches a failure while its box is
// shown, as nothing may leave a noexcept function. EORXAbortException is matched first and ends
// silently. The pointer must hold an exception, since rethrowing a null one is undefined.
void ShowErrorMessage(std::exception_ptr error) noexcept {
    try {
        // Notes that must not cover an unanswered error wait for this box.
        const TsbPromptOpen open;
        try {
            std::rethrow_exception(error);
        } catch (const EORXAbortException&) {
        } catch (const std::exception& e) {
            QMessageBox box(QMessageBox::Critical, ApplicationTitle(), TextToQString(e.what()), QMessageBox::Ok);
            box.exec();
        } catch (...) {
            QMessageBox box(QMessageBox::Critical, ApplicationTitle(), QStringLiteral("Unknown error"),
                            QMessageBox::Ok);
            box.exec();
        }
    } catch (...) {
        // Showing the error failed; there is nowhere further to report it.
    }
}

// The handler stops at the throw, but the caller carries on and is not told that it failed.
void RunGuarded(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (...) {
        ShowErrorMessage(std::current_exception());
    }
}

namespace {
QString& LastFileDialogFolder() {
    static QString folder;
    return folder;
}
}  // namespace

QString FileDialogFolder() {
    const QString& last = LastFileDialogFolder();
    // The remembered folder may have been removed since it was chosen, so it is checked at each
    // use, with the home folder as fallback.
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
}

int ExecFileDialog(QFileDialog& dialog, const QString& fileName) {
    dialog.setDirectory(FileDialogFolder());
    if (!fileName.isEmpty()) dialog.selectFile(fileName);
    const int result = dialog.exec();
    if (result == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        const QFileInfo chosen(dialog.selectedFiles().front());
        const bool folderMode = dialog.fileMode() == QFileDialog::Directory;
        // Choosing the file /data/a.txt remembers /data, while choosing the folder /data/in in
        // folder mode remembers /data/in itself. A cancelled dialog leaves the memory as it was.
        LastFileDialogFolder() = folderMode ? chosen.absoluteFilePath() : chosen.absolutePath();
    }
    return result;
}

TsbStartupDialog::TsbStartupDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {}

void TsbStartupDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog given a size keeps it (grown to what its layout needs); one
    // without takes the size its layout suggests.
    if (!testAttribute(Qt::WA_Resized))
        adjustSize();
    else
        LayOutForm(*this);
    QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect area = screen->availableGeometry();
        FitFormToArea(*this, area);
        // The size must be final by now, because centring uses it. On a screen area starting at x
        // 1920 and 1920 wide, a dialog 400 wide goes to 1920 + 760 = 2680.
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}

QLabel* TsbStartupDialog::AddLabel(const QString& name, const QString& text) {
    auto* label = new QLabel(text, this);
    label->setObjectName(name);
    return label;
}

QPushButton* TsbStartupDialog::AddButton(const QString& name, const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
    // one nobody picked.
    button->setAutoDefault(false);
    return button;
}

// The leading stretch pushes the buttons to the right. The row has no parent yet, so the caller
// must add it to a layout.
QHBoxLayout* TsbStartupDialog::ButtonRow(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* button : buttons) row->addWidget(button);
    return row;
}

void TsbDialogPrompts::ShowMessage(const std::string& text) { ShowMessageBox(QApplication::activeWindow(), text); }

bool TsbDialogPrompts::AskYesNo(const std::string& text) { return AskYesNoBox(QApplication::activeWindow(), text); }

bool TsbDialogPrompts::ShowAccessDenied(const std::array<std::string, 4>& lines, const std::string& databaseName,
                                        const std::string& sessionName, std::string& overrideUser) {
    // The qualifier is needed because this method's name hides the free function, and a plain call
    // would look only at the member.
    const bool overridden = halvo::ShowAccessDenied(QApplication::activeWindow(), lines, databaseName, sessionName);
    // A refusal clears the output, so no name from an earlier call remains in it.
    overrideUser = overridden ? OverrideUserName() : std::string();
    return overridden;
}

void TsbDialogPrompts::ShowOverrideBanner(bool) {}

TsbApplication::TsbApplication(int& argc, char** argv) : QApplication(argc, argv) {
    dbfw::ApplicationExceptionHandler = ShowErrorMessage;
}

// Error boxes need a living application object, so the handler is withdrawn before the base class
// is destroyed.
TsbApplication::~TsbApplication() { dbfw::ApplicationExceptionHandler = nullptr; }

// Exceptions must not travel through Qt's event loop, so they are stopped here for each event
// delivered; false reports the event as not handled.
bool TsbApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowErrorMessage(std::current_exception());
        return false;
    }
}

}  // namespace halvo
