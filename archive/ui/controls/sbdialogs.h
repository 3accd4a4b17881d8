// What the archive's dialogs share: message boxes titled with the
// application title, the start-up dialog base (centred each time, no stored
// position), the dialogs' prompts for the data layer, and the archive's
// application class, which keeps engine errors from unwinding into Qt.
#pragma once

#include <QApplication>
#include <QDialog>

#include <exception>
#include <functional>
#include <initializer_list>
#include <string>

#include "sbprompts.h"

class QFileDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace halvo {

// An information message with an OK button.
void ShowMessageBox(QWidget* parent, const std::string& text);
// A Yes/No question; true for Yes.
bool AskYesNoBox(QWidget* parent, const std::string& text);
// Shows the error's full message (an engine error with its code) in a
// message box; an abort is silent. Never raises.
void ShowErrorMessage(std::exception_ptr error) noexcept;
// Runs the handler; an error it raises is shown (ShowErrorMessage) and goes
// no further. Every dialog handler that reaches the engine runs through it.
void RunGuarded(const std::function<void()>& handler) noexcept;

// Runs a file dialog of the program from the folder its file dialogs last
// chose in, else the user's home folder (never the folder the program was
// started in); a non-empty file name is selected in that folder. On OK the
// chosen file's folder (or the chosen folder) is remembered. The dialog's
// result.
int ExecFileDialog(QFileDialog& dialog, const QString& fileName = QString());
// The folder the next file dialog opens in.
QString FileDialogFolder();

// A start-up or security dialog: a dialog border without system buttons,
// centred on its screen each time it is shown, at the size it was given
// (grown to what its layout needs) or, without one, the size its layout
// suggests; never larger than the screen.
class TsbStartupDialog : public QDialog {
    Q_OBJECT

public:
    explicit TsbStartupDialog(QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;
    QLabel* AddLabel(const QString& name, const QString& text);
    QPushButton* AddButton(const QString& name, const QString& text);
    // The buttons right-aligned in a row.
    static QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons);
};

// The data layer's prompts through the dialogs: message boxes, Yes/No
// questions and the Access Denied dialog. The override banner belongs to the
// main window, whose prompts override ShowOverrideBanner; here it does
// nothing.
class TsbDialogPrompts : public TsbPrompts {
public:
    void ShowMessage(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    bool ShowAccessDenied(const std::array<std::string, 4>& lines, const std::string& databaseName,
                          const std::string& sessionName, std::string& overrideUser) override;
    void ShowOverrideBanner(bool on) override;
};

// The archive's application: an error raised in an event handler is caught
// in notify and its message shown, and the components' handler of errors
// raised where nothing can pass them on shows them the same way.
class TsbApplication : public QApplication {
    Q_OBJECT

public:
    TsbApplication(int& argc, char** argv);
    ~TsbApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace halvo
