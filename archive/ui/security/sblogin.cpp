// The login, password and Access Denied dialogs.
#include "sblogin.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "qttext.h"
#include "sbedit.h"
#include "sbformstate.h"
#include "sbregistry.h"
#include "sbsecurity.h"
#include "sbsystem.h"

namespace halvo {

namespace {

// Runs three modal dialogs: a user login, a prompt for a new password typed twice, and a notice
// that access was refused. Callers go through the three free functions, which build a dialog, run
// it and hand back what was entered. The notice can open the login on top of itself; a name and
// password that pass the check end the notice with a code of its own and leave the name in a
// file-wide string for OverrideUserName. The login also keeps the last name entered under the
// caller's key prefix, unless told to skip it.
constexpr int kLoginLength = 15;
constexpr char kLastUser[] = "Last User";
constexpr char kDefaultUser[] = "Administrator";

// Emptied when ShowAccessDenied starts and set by btnOverrideClick only after the user and
// password passed the check, so a non-empty value belongs to the latest notice.
std::string g_overrideUserName;

}  // namespace

// --- login ---

TformsbLogin::TformsbLogin(QWidget* parent, const std::string& keyPrefix, bool skipLastUser)
    : TsbStartupDialog(parent), keyPrefix_(keyPrefix), skipLastUser_(skipLastUser) {
    setObjectName(QStringLiteral("formsbLogin"));
    setWindowTitle(QStringLiteral("User Login"));
    edUser = new QLineEdit(this);
    edUser->setObjectName(QStringLiteral("edUser"));
    edUser->setMaxLength(kLoginLength);
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setMaxLength(kLoginLength);
    edPassword->setEchoMode(QLineEdit::Password);
    OKBtn = AddButton(QStringLiteral("OKBtn"), QStringLiteral("OK"));
    OKBtn->setDefault(true);
    CancelBtn = AddButton(QStringLiteral("CancelBtn"), QStringLiteral("Cancel"));

    auto* grid = new QGridLayout;
    grid->addWidget(AddLabel(QStringLiteral("Label2"), QStringLiteral("Username:")), 0, 0);
    grid->addWidget(edUser, 0, 1);
    grid->addWidget(AddLabel(QStringLiteral("Label3"), QStringLiteral("Password:")), 1, 0);
    grid->addWidget(edPassword, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(AddLabel(QStringLiteral("Label1"), QStringLiteral("Please enter your username and password.")));
    layout->addLayout(grid);
    layout->addLayout(ButtonRow({OKBtn, CancelBtn}));

    connect(OKBtn, &QPushButton::clicked, this, [this] { RunGuarded([this] { OKBtnClick(); }); });
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // The dialog sees the keys before its controls.
    installEventFilter(this);
    // Has to come after the layouts are filled: findChildren returns the widgets that exist now,
    // and one added later would get F7 itself.
    for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

// Runs inside exec(), after ShowLoginDialog has filled the fields, so without skipLastUser_ the
// stored name takes the place of the one the caller passed. With nothing stored the field gets
// "Administrator".
void TformsbLogin::showEvent(QShowEvent* event) {
    TsbStartupDialog::showEvent(event);
    if (!skipLastUser_) {
        RunGuarded([this] {
            std::string lastUser;
            StoreFormValue(*this, keyPrefix_, kLastUser, lastUser, false, std::string());
            edUser->setText(TextToQString(lastUser.empty() ? std::string(kDefaultUser) : lastUser));
        });
    }
    // With a name in place only the password is left to type, so the focus moves there, away from
    // the name field where ShowLoginDialog had put it.
    if (!edUser->text().isEmpty()) edPassword->setFocus();
}

bool TformsbLogin::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F7) {
        RunGuarded([this] { DeleteStartupValues(); });
        // Returning true consumes the key press, so neither the focused field nor the dialog acts
        // on it.
        return true;
    }
    return TsbStartupDialog::eventFilter(watched, event);
}

void TformsbLogin::DeleteStartupValues() {
    for (const char* name : {"Default Data Path", "Root Data Path", "Data Path", "AutoOpen"})
        DeleteRegistryValue(keyPrefix_, name);
}

void TformsbLogin::OKBtnClick() {
    // Only an empty name is refused here. Whether the name and password belong together is for the
    // caller to find out, as btnOverrideClick does.
    if (edUser->text().isEmpty()) {
        ShowMessageBox(this, "You must enter a username.");
        return;
    }
    // The name is remembered at OK, before a caller has checked it; a login that skips the last
    // user leaves the stored value alone.
    if (!skipLastUser_) {
        std::string unused;
        StoreFormValue(*this, keyPrefix_, kLastUser, unused, true, QStringToStoredText(edUser->text()));
    }
    accept();
}

bool ShowLoginDialog(QWidget* owner, const std::string& keyPrefix, std::string& user, std::string& password,
                     bool skipLastUser) {
    TformsbLogin dialog(owner, keyPrefix, skipLastUser);
    dialog.edPassword->setText(TextToQString(password));
    dialog.edUser->setText(TextToQString(user));
    dialog.edUser->setFocus();
    // On Cancel or Esc the caller's strings keep their values; they are written only after OK.
    if (dialog.exec() != QDialog::Accepted) return false;
    user = QStringToStoredText(dialog.edUser->text());
    password = QStringToStoredText(dialog.edPassword->text());
    return true;
}

// --- password prompt ---

TformAskForPass::TformAskForPass(QWidget* parent) : TsbStartupDialog(parent) {
    setObjectName(QStringLiteral("formAskForPass"));
    setWindowTitle(QStringLiteral("Please enter a password"));
    lblInstruct = AddLabel(QStringLiteral("lblInstruct"),
                           TextToQString("Please enter a password to be used as the default administrator password.  "
                                         "Maximum length is " +
                                         std::to_string(kPasswordPromptLength) + " characters."));
    lblInstruct->setWordWrap(true);
    edPass1 = new TsbEdit(this);
    edPass2 = new TsbEdit(this);
    for (TsbEdit* edit : {edPass1, edPass2}) {
        edit->setMaxLength(kPasswordPromptLength);
        edit->setEchoMode(QLineEdit::Password);
        edit->SetAlhpaDirOnly(true);
    }
    edPass1->setObjectName(QStringLiteral("edPass1"));
    edPass2->setObjectName(QStringLiteral("edPass2"));
    // The rule, shown once a field refused what was typed into it, until
    // the fields that refused are emptied (what they hold is then typed
    // anew).
    lblRefused = new TsbRefusalNote(this, TextToQString(RefusalNoteText("a password", *edPass1)));
    lblRefused->Watch(edPass1);
    lblRefused->Watch(edPass2);
    btnOK = AddButton(QStringLiteral("btnOK"), QStringLiteral("OK"));
    btnOK->setDefault(true);

    auto* grid = new QGridLayout;
    grid->addWidget(AddLabel(QStringLiteral("Label1"), QStringLiteral("Password:")), 0, 0);
    grid->addWidget(edPass1, 0, 1);
    grid->addWidget(AddLabel(QStringLiteral("Label2"), QStringLiteral("Verify password:")), 1, 0);
    grid->addWidget(edPass2, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblInstruct);
    layout->addLayout(grid);
    layout->addWidget(lblRefused);
    layout->addLayout(ButtonRow({btnOK}));
    connect(btnOK, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnOKClick(); }); });
}

// Esc reaches reject(), so an empty body keeps the prompt open; accept() in btnOKClick is what
// ends it.
void TformAskForPass::reject() {}

void TformAskForPass::closeEvent(QCloseEvent* event) { event->ignore(); }

void TformAskForPass::btnOKClick() {
    // Comparing first means that one field can stand for both in the checks below.
    if (edPass1->text() != edPass2->text()) {
        ShowMessageBox(this, "You must enter a password");
        return;
    }
    if (edPass1->text().isEmpty()) {
        // A password the engine will refuse is refused here, and the prompt
        // stays open for another.
        if (!blankRefusal_.empty()) {
            ShowMessageBox(this, blankRefusal_);
            return;
        }
        if (!AskYesNoBox(this, "A blank password is not recommended.  Do you want to continue with a blank password?"))
            return;
    }
    password_ = QStringToStoredText(edPass1->text());
    accept();
}

std::string AskForPassword(QWidget* owner, const std::string& caption, const std::string& instruction) {
    TformAskForPass dialog(owner);
    // Every password asked for here becomes an engine user's password.
    dialog.SetBlankRefusal(kUserPasswordBlankText);
    if (!instruction.empty()) dialog.lblInstruct->setText(TextToQString(instruction));
    if (!caption.empty()) dialog.setWindowTitle(TextToQString(caption));
    // An empty string stands for a dialog that ended without OK, since a blank password cannot
    // pass once the refusal text is set.
    return dialog.exec() == QDialog::Accepted ? dialog.Password() : std::string();
}

// --- Access Denied ---

TformsbAccessDenied::TformsbAccessDenied(QWidget* parent, const std::string& databaseName,
                                         const std::string& sessionName)
    : TsbStartupDialog(parent), databaseName_(databaseName), sessionName_(sessionName) {
    setObjectName(QStringLiteral("formsbAccessDenied"));
    setWindowTitle(QStringLiteral("Access Denied"));
    auto* layout = new QVBoxLayout(this);
    for (std::size_t i = 0; i < lblMess.size(); ++i) {
        // The index is raised by one for the object name, so entry 0 is lblMess1 and entry 3 is
        // lblMess4. The texts stay empty until ShowAccessDenied fills them.
        lblMess[i] = AddLabel(QStringLiteral("lblMess%1").arg(i + 1), QString());
        layout->addWidget(lblMess[i]);
    }
    auto* bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    layout->addWidget(bevel);
    OKBtn = AddButton(QStringLiteral("OKBtn"), QStringLiteral("OK"));
    OKBtn->setDefault(true);
    btnOverride = AddButton(QStringLiteral("btnOverride"), QStringLiteral("Override"));
    layout->addLayout(ButtonRow({OKBtn, btnOverride}));
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnOverride, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnOverrideClick(); }); });
}

// Esc presses Override.
void TformsbAccessDenied::reject() {
    // The login opens on top, and this notice stays open if the login is cancelled or fails.
    RunGuarded([this] { btnOverrideClick(); });
}

// Closing the window ends the dialog without an override.
void TformsbAccessDenied::closeEvent(QCloseEvent* event) {
    // done() is called directly because closing by way of reject() would open the override login
    // instead.
    done(QDialog::Rejected);
    event->accept();
}

void TformsbAccessDenied::btnOverrideClick() {
    std::string user;
    std::string password;
    // The name and password start empty, and the last argument keeps a stored name from being
    // filled in and this one from being remembered.
    if (!ShowLoginDialog(this, std::string(), user, password, true)) return;
    if (ValidateUserPassword(databaseName_, sessionName_, user, password)) {
        g_overrideUserName = user;
        // kRetry is 4, apart from QDialog's Accepted (1) and Rejected (0), so ShowAccessDenied can
        // tell an override from a plain OK.
        done(kRetry);
        return;
    }
    ShowMessageBox(this, "Invalid Username or Password");
}

bool ShowAccessDenied(QWidget* owner, const std::array<std::string, 4>& lines, const std::string& databaseName,
                      const std::string& sessionName) {
    g_overrideUserName.clear();
    TformsbAccessDenied dialog(owner, databaseName, sessionName);
    for (std::size_t i = 0; i < lines.size(); ++i) dialog.lblMess[i]->setText(TextToQString(lines[i]));
    return dialog.exec() == TformsbAccessDenied::kRetry;
}

// The reference is to the shared string, so its text changes with the next Access Denied dialog;
// copy it to keep it.
const std::string& OverrideUserName() { return g_overrideUserName; }

}  // namespace halvo
