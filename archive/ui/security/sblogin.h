// The dialogs of the security path: the user login (the root data's login
// and the override login), the password prompt, and the Access Denied notice
// with its override. Each is made by its routine, shown modally once and
// freed; all are centred each time and store no position.
//
// Stored values (under the caller's key prefix, HKEY_CURRENT_USER): the
// login's last user as "Last User" under "FormValues\TformsbLogin"; F7 in
// the login deletes "Default Data Path", "Root Data Path", "Data Path" and
// "AutoOpen" from the prefix's own key.
#pragma once

#include <array>
#include <string>

#include "sbdialogs.h"
#include "sbrefusalnote.h"

class QLineEdit;

namespace halvo {

class TsbEdit;

// Caption "User Login"; edUser and edPassword hold at most 15 characters,
// the password shown as "*". The dialog sees F7 before its controls.
class TformsbLogin : public TsbStartupDialog {
    Q_OBJECT

public:
    TformsbLogin(QWidget* parent, const std::string& keyPrefix, bool skipLastUser);

    QLineEdit* edUser;
    QLineEdit* edPassword;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OKBtnClick();
    void DeleteStartupValues();

    std::string keyPrefix_;
    bool skipLastUser_;
};

// True for OK, with the user name and password entered.
bool ShowLoginDialog(QWidget* owner, const std::string& keyPrefix, std::string& user, std::string& password,
                     bool skipLastUser);

// The engine's reason for refusing a blank user password (error 100).
inline constexpr char kUserPasswordBlankText[] = "The user password cannot be blank";

// The characters the password prompt's fields hold at most.
inline constexpr int kPasswordPromptLength = 10;

// Caption "Please enter a password"; edPass1 and edPass2 hold at most
// kPasswordPromptLength characters of ASCII letters, digits, blanks, ":",
// "\" and "/". No cancel: Esc and closing the window do nothing. A
// character either field refuses (outside that set, or beyond the length)
// shows lblRefused under the fields at once (TsbRefusalNote, "a password");
// it stays until the fields that refused are emptied, and the dialog grows
// to show it whole.
class TformAskForPass : public TsbStartupDialog {
    Q_OBJECT

public:
    explicit TformAskForPass(QWidget* parent);

    QLabel* lblInstruct;
    TsbEdit* edPass1;
    TsbEdit* edPass2;
    TsbRefusalNote* lblRefused;
    QPushButton* btnOK;

    const std::string& Password() const { return password_; }
    // A non-empty text: a blank password is refused with it (no question)
    // and the prompt stays open.
    void SetBlankRefusal(const std::string& text) { blankRefusal_ = text; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void btnOKClick();

    std::string password_;
    std::string blankRefusal_;
};

// The confirmed password, never blank: the engine refuses a blank user
// password, and so does the prompt, with the engine's words
// (kUserPasswordBlankText), staying open. A non-empty caption or
// instruction replaces the dialog's own.
std::string AskForPassword(QWidget* owner, const std::string& caption, const std::string& instruction);

// Caption "Access Denied": lblMess1 ... lblMess4, OKBtn "OK" and
// btnOverride "Override" (Esc presses it). A successful override ends the
// dialog with kRetry.
class TformsbAccessDenied : public TsbStartupDialog {
    Q_OBJECT

public:
    static constexpr int kRetry = 4;

    TformsbAccessDenied(QWidget* parent, const std::string& databaseName, const std::string& sessionName);

    std::array<QLabel*, 4> lblMess;
    QPushButton* OKBtn;
    QPushButton* btnOverride;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void btnOverrideClick();

    std::string databaseName_;
    std::string sessionName_;
};

// True when another user lifted the denial by logging in through Override
// (OverrideUserName is then that user); the user and password are checked
// on the named data set and session (ValidateUserPassword).
bool ShowAccessDenied(QWidget* owner, const std::array<std::string, 4>& lines, const std::string& databaseName,
                      const std::string& sessionName);
// The user who logged in through Override last; cleared by every Access
// Denied dialog.
const std::string& OverrideUserName();

}  // namespace halvo
