// The login, password and Access Denied dialogs on real widgets, answered
// from the event loop they run; the override login is checked against the
// users of a real server's data set.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include <memory>

#include "archive_fixture.h"
#include "modal_script.h"
#include "refusal_checks.h"
#include "orxcomps_query.h"
#include "sbdbfunct.h"
#include "sbedit.h"
#include "sblogin.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "sbsecurity.h"
#include "settings_folder.h"

namespace halvo::testing {
namespace {

using Texts = std::vector<std::string>;

// Both the login values checked here and the startup values that F7 removes lie under this key, so
// the two constants must stay in step.
const std::string kKey = kArchiveRegistryKey;
const std::string kLoginValues = kKey + "FormValues\\TformsbLogin";

// The caller gets only the text and no sign of whether the read succeeded, so this helper cannot
// tell a missing value from an empty one. RegistryKeyExists serves where absence itself is the
// point.
std::string ReadValue(const std::string& key, const std::string& name) {
    std::string value;
    ReadRegistryString(key, name, HKEY_CURRENT_USER, value);
    return value;
}

// The dialog calls block in a modal loop, so each test queues its steps in script first and makes
// the call afterwards. The steps run in the order queued, each against the window class it names,
// and Done() shows that none was left over.
class LoginTest : public ::testing::Test {
protected:
    TSettingsFolder folder;
    TModalScript script;
    Texts messages;
};

TEST_F(LoginTest, FirstStartOffersTheAdministratorAndRemembersTheLastUser) {
    // This name must not reach the edit: with no last user stored and the last argument false, the
    // dialog offers "Administrator" instead.
    std::string user = "handed in";
    std::string password;
    script.Then("halvo::TformsbLogin", [](QWidget& w) {
        auto& login = static_cast<TformsbLogin&>(w);
        EXPECT_EQ(login.windowTitle(), "User Login");
        EXPECT_EQ(login.edUser->text(), "Administrator");
        // The user name is already filled in, so typing can start with the password.
        EXPECT_EQ(login.focusWidget(), login.edPassword);
        EXPECT_EQ(login.edUser->maxLength(), 15);
        EXPECT_EQ(login.edPassword->maxLength(), 15);
        EXPECT_EQ(login.edPassword->echoMode(), QLineEdit::Password);
        // An empty user name brings the message box, after which the login comes up again. That is
        // why a second login step follows the box below.
        login.edUser->clear();
        Click(w, "OKBtn");
    });
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformsbLogin", [](QWidget& w) {
        SetEdit(w, "edUser", "Anne");
        SetEdit(w, "edPassword", "Secret");
        Click(w, "OKBtn");
    });
    // The last argument tells the dialog to skip the stored last user; false both reads it and
    // writes it. The assertion stops the test here because the names checked next mean something
    // only after an accepted login.
    ASSERT_TRUE(ShowLoginDialog(nullptr, kKey, user, password, false));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, Texts{"You must enter a username."});
    EXPECT_EQ(user, "Anne");
    EXPECT_EQ(password, "Secret");
    EXPECT_EQ(ReadValue(kLoginValues, "Last User"), "Anne");

    // The stored last user replaces the name handed in; Cancel answers false.
    user = "Someone";
    script.Then("halvo::TformsbLogin", [](QWidget& w) {
        EXPECT_EQ(static_cast<TformsbLogin&>(w).edUser->text(), "Anne");
        Click(w, "CancelBtn");
    });
    EXPECT_FALSE(ShowLoginDialog(nullptr, kKey, user, password, false));
    EXPECT_TRUE(script.Done());
}

TEST_F(LoginTest, SkippingTheLastUserNeitherReadsNorWritesIt) {
    // The stored name differs from both the name handed in and the one typed. A read would show
    // "Anne" in the edit instead of "Bob", and a write would leave "Carol" in the registry.
    WriteRegistryString(kLoginValues, "Last User", "Anne");
    std::string user = "Bob";
    std::string password = "pw";
    script.Then("halvo::TformsbLogin", [](QWidget& w) {
        auto& login = static_cast<TformsbLogin&>(w);
        EXPECT_EQ(login.edUser->text(), "Bob");
        EXPECT_EQ(login.edPassword->text(), "pw");
        SetEdit(w, "edUser", "Carol");
        Click(w, "OKBtn");
    });
    ASSERT_TRUE(ShowLoginDialog(nullptr, kKey, user, password, true));
    EXPECT_EQ(user, "Carol");
    EXPECT_EQ(ReadValue(kLoginValues, "Last User"), "Anne");
}

TEST_F(LoginTest, F7ForgetsTheStartupValuesOnly) {
    // Five values are stored and F7 removes four. "Server" is the control that must survive, which
    // proves that the key is not simply emptied.
    for (const char* name : {"Default Data Path", "Root Data Path", "Data Path", "AutoOpen", "Server"})
        WriteRegistryString(kKey, name, "x");
    std::string user, password;
    script.Then("halvo::TformsbLogin", [](QWidget& w) {
        // The dialog sees the key before the focused edit.
        QTest::keyClick(static_cast<TformsbLogin&>(w).edPassword, Qt::Key_F7);
        // Leaving by Cancel shows that the values are removed on the key press itself and do not
        // wait for an accepted login.
        Click(w, "CancelBtn");
    });
    EXPECT_FALSE(ShowLoginDialog(nullptr, kKey, user, password, false));
    std::vector<std::string> names;
    ReadRegistryValueNames(names, kKey);
    EXPECT_EQ(names, Texts{"Server"});
}

TEST_F(LoginTest, ThePasswordPromptInsistsOnTwoEqualEntries) {
    // Three rounds follow: entries that differ, two blank entries, then two equal ones. After each
    // of the first two a message box appears and the prompt returns, so prompt and box steps
    // alternate.
    script.Then("halvo::TformAskForPass", [](QWidget& w) {
        auto& prompt = static_cast<TformAskForPass&>(w);
        EXPECT_EQ(prompt.windowTitle(), "New Password");
        EXPECT_EQ(prompt.lblInstruct->text(), "Choose one.");
        EXPECT_EQ(prompt.edPass1->echoMode(), QLineEdit::Password);
        // Neither Esc nor closing the window ends it.
        QTest::keyClick(&prompt, Qt::Key_Escape);
        prompt.close();
        EXPECT_TRUE(prompt.isVisible());
        // An apostrophe is dropped; ten characters at most.
        QTest::keyClicks(prompt.edPass1, "it's-abcdefghij");
        // Of "it's-abcdefghij" the apostrophe and the hyphen are refused. The letters i, t, s and
        // a to g make up the ten characters, so h, i and j no longer fit.
        EXPECT_EQ(prompt.edPass1->text(), "itsabcdefg");
        QTest::keyClicks(prompt.edPass2, "other");
        Click(w, "btnOK");
    });
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformAskForPass", [](QWidget& w) {
        // Both edits are emptied explicitly so that this round tests two equal but blank entries,
        // not the differing text of the round before.
        SetEdit(w, "edPass1", "");
        SetEdit(w, "edPass2", "");
        Click(w, "btnOK");
    });
    // The engine refuses a blank password: so does the prompt, which stays.
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformAskForPass", [](QWidget& w) {
        EXPECT_TRUE(w.isVisible());
        // A blank inside a password is allowed and must come back unchanged, as the returned "Pass
        // 1" shows.
        SetEdit(w, "edPass1", "Pass 1");
        SetEdit(w, "edPass2", "Pass 1");
        Click(w, "btnOK");
    });
    EXPECT_EQ(AskForPassword(nullptr, "New Password", "Choose one."), "Pass 1");
    EXPECT_TRUE(script.Done());
    // The order matters: the first text answers the differing entries, the second the blank pair.
    EXPECT_EQ(messages, (Texts{"You must enter a password", "The user password cannot be blank"}));
}

TEST_F(LoginTest, TheAdministratorPromptNeverGivesABlankPassword) {
    script.Then("halvo::TformAskForPass", [](QWidget& w) {
        // The call below passes an empty title and an empty instruction, and the prompt then falls
        // back to the default texts checked here.
        EXPECT_EQ(w.windowTitle(), "Please enter a password");
        EXPECT_EQ(static_cast<TformAskForPass&>(w).lblInstruct->text(),
                  "Please enter a password to be used as the default administrator password.  Maximum length is 10 "
                  "characters.");
        Click(w, "btnOK");
    });
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformAskForPass", [](QWidget& w) {
        SetEdit(w, "edPass1", "Admin1");
        SetEdit(w, "edPass2", "Admin1");
        Click(w, "btnOK");
    });
    EXPECT_EQ(AskForPassword(nullptr, "", ""), "Admin1");
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, (Texts{"The user password cannot be blank"}));
}

// Each field's refusals show the note; the dialog grows so that the note
// and the instruction above it show whole.
TEST_F(LoginTest, ThePasswordPromptShowsItsNoteAndInstructionWhole) {
    // Kept in one place because both fields are checked against the same wording. The step
    // captures it by reference, which holds because AskForPassword returns before this string goes
    // out of scope.
    const std::string note =
        "A character was not taken: a password holds only letters, digits, blanks, \":\", \"\\\" and \"/\", at most "
        "10 characters.";
    script.Then("halvo::TformAskForPass", [&](QWidget& w) {
        auto& prompt = static_cast<TformAskForPass&>(w);
        // The sample text has eleven letters, all of them allowed characters, so it is the limit
        // of ten that refuses the last one. The second field gets a different text of the same
        // length.
        ExpectRefusalsNoted(w, *prompt.edPass1, *prompt.lblRefused, note, QStringLiteral("Abcdefghijk"));
        ExpectRefusalsNoted(w, *prompt.edPass2, *prompt.lblRefused, note, QStringLiteral("Zyxwvutsrqp"));
        // Both fields refused; emptying one keeps the note for the other.
        QTest::keyClicks(prompt.edPass1, QStringLiteral("Office-1"));
        QTest::keyClicks(prompt.edPass2, QStringLiteral("Office-1"));
        prompt.edPass1->clear();
        EXPECT_TRUE(prompt.lblRefused->isVisible());
        ExpectLabelsWhole(w);
        // Only the first edit needs filling: the second still holds "Office1", which is "Office-1"
        // without the refused hyphen. The two entries are therefore equal and OK is accepted.
        SetEdit(w, "edPass1", "Office1");
        Click(w, "btnOK");
    });
    EXPECT_EQ(AskForPassword(nullptr, "", ""), "Office1");
    EXPECT_TRUE(script.Done());
}

TEST_F(LoginTest, APromptWithoutARefusalGivesABlankPasswordAfterYes) {
    // The dialog is built directly because AskForPassword refuses a blank password outright. Used
    // this way it asks instead: No leads back to the prompt, Yes accepts the empty password.
    TformAskForPass prompt(nullptr);
    script.Then("halvo::TformAskForPass", [](QWidget& w) { Click(w, "btnOK"); });
    script.Then("QMessageBox", Note(messages, QMessageBox::No));
    script.Then("halvo::TformAskForPass", [](QWidget& w) { Click(w, "btnOK"); });
    script.Then("QMessageBox", Note(messages, QMessageBox::Yes));
    EXPECT_EQ(prompt.exec(), QDialog::Accepted);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(prompt.Password(), "");
    EXPECT_EQ(messages,
              (Texts{"A blank password is not recommended.  Do you want to continue with a blank password?",
                     "A blank password is not recommended.  Do you want to continue with a blank password?"}));
}

// Access Denied on a data set with the users "clerk" (password "Clerk1")
// and "obrien" (password "It's1").
class AccessDeniedTest : public TArchiveFixture {
protected:
    void SetUp() override {
        TArchiveFixture::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the users would be saved against a data set that may not exist.
        if (HasFatalFailure()) return;
        // SaveUser needs two queries: this one on the configuration database, and the one below on
        // the data set whose users the override login is checked against.
        tSBquery engine;
        engine.SetAutoGetSessionandDB(false);
        engine.SetSessionName(kArchiveSessionName);
        engine.SetDatabaseName(kConfigurationDatabaseName);
        tSBquery users;
        users.SetAutoGetSessionandDB(false);
        users.SetRequestSensitive(true);
        users.SetSessionName(kArchiveSessionName);
        users.SetDatabaseName(DataSetName());
        SaveUser(engine, &users, "clerk", false, "Front Office", "Clerk1", "");
        SaveUser(engine, &users, "obrien", false, "Front Office", "It's1", "");
    }
    // Blocks until a scripted step ends the dialog, so the steps must be queued before this is
    // called.
    bool Show() {
        return ShowAccessDenied(nullptr, lines, DataSetName(), kArchiveSessionName);
    }
    // A step for the override login: types the user and password, then OK.
    static TModalScript::Action LogIn(const std::string& user, const std::string& password) {
        // The texts are captured by copy because the step runs long after LogIn has returned and
        // its arguments are gone.
        return [user, password](QWidget& w) {
            auto& login = static_cast<TformsbLogin&>(w);
            // Unlike the ordinary login, the override login suggests no user. Checking this on
            // each attempt also shows that nothing is carried over from a failed one.
            EXPECT_EQ(login.edUser->text(), "");
            EXPECT_EQ(login.edPassword->text(), "");
            login.edUser->setFocus();
            // The text goes in as key events, so whatever the edits themselves refuse or cut off
            // would show up in the outcome of the login.
            QTest::keyClicks(login.edUser, TextToQString(user));
            QTest::keyClicks(login.edPassword, TextToQString(password));
            Click(w, "OKBtn");
        };
    }

    // The position counts: entry i must appear in lblMess[i] of the dialog.
    const std::array<std::string, 4> lines{"Permission Denied", "User:  clerk", "Group: Front Office",
                                           "Task:  Delete Document"};
    TSettingsFolder folder;
    TModalScript script;
    Texts messages;
};

TEST_F(AccessDeniedTest, EscOpensTheOverrideLoginAndAValidUserLiftsTheDenial) {
    script.Then("halvo::TformsbAccessDenied", [this](QWidget& w) {
        auto& denied = static_cast<TformsbAccessDenied&>(w);
        EXPECT_EQ(denied.windowTitle(), "Access Denied");
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(denied.lblMess[i]->text().toStdString(), lines[i]);
        // Esc does not dismiss the denial; it leads to the override login just as btnOverride
        // does, so a login step comes next.
        QTest::keyClick(&denied, Qt::Key_Escape);
    });
    script.Then("halvo::TformsbLogin", LogIn("clerk", "wrong"));
    script.Then("QMessageBox", Note(messages));
    // Cancel in the login changes nothing.
    script.Then("halvo::TformsbAccessDenied", [](QWidget& w) { Click(w, "btnOverride"); });
    script.Then("halvo::TformsbLogin", [](QWidget& w) { Click(w, "CancelBtn"); });
    // The seeded administrator's empty password lets nobody in.
    script.Then("halvo::TformsbAccessDenied", [](QWidget& w) { Click(w, "btnOverride"); });
    script.Then("halvo::TformsbLogin", LogIn("Administrator", ""));
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformsbAccessDenied", [](QWidget& w) { Click(w, "btnOverride"); });
    script.Then("halvo::TformsbLogin", LogIn("clerk", "Clerk1"));
    // One call covers four attempts: a wrong password, a cancelled login, the administrator and
    // finally the valid clerk. Each of the first three returns to Access Denied, and only the two
    // refused logins give a message.
    EXPECT_TRUE(Show());
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, (Texts{"Invalid Username or Password", "Invalid Username or Password"}));
    EXPECT_EQ(OverrideUserName(), "clerk");
    // The override login remembers no user.
    EXPECT_FALSE(RegistryKeyExists(kKey + "FormValues\\TformsbLogin"));

    // OK answers false and clears the override user.
    script.Then("halvo::TformsbAccessDenied", [](QWidget& w) { Click(w, "OKBtn"); });
    EXPECT_FALSE(Show());
    // The override name outlives the call that set it, so "clerk" would still be here if OK did
    // not clear it.
    EXPECT_EQ(OverrideUserName(), "");
}

// The login's user edit is a plain edit, so an apostrophe typed there
// reaches the check as it stands: it travels as a value and the check
// answers, instead of breaking a statement. The engine refuses user names
// with an apostrophe, so such a user is never valid, while a password with
// one is.
TEST_F(AccessDeniedTest, ApostrophesTypedIntoTheLoginAreValues) {
    // The doubled quote is SQL for a single apostrophe, so the row reads O'BRIEN. With it in the
    // user table, the refusal of "O'Brien" below cannot be put down to a missing row.
    Execute(DataSet(), "INSERT INTO \"User\" (\"User Code\", \"Group\") VALUES ('O''BRIEN', 'Front Office')");
    script.Then("halvo::TformsbAccessDenied", [](QWidget& w) { Click(w, "btnOverride"); });
    script.Then("halvo::TformsbLogin", LogIn("O'Brien", "It's1"));
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformsbAccessDenied", [](QWidget& w) { Click(w, "btnOverride"); });
    // The same password without its apostrophe must fail. Together with the accepted "It's1"
    // below, this shows that the apostrophe is compared and not dropped on the way.
    script.Then("halvo::TformsbLogin", LogIn("obrien", "Its1"));
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformsbAccessDenied", [](QWidget& w) { Click(w, "btnOverride"); });
    script.Then("halvo::TformsbLogin", LogIn("obrien", "It's1"));
    EXPECT_TRUE(Show());
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, (Texts{"Invalid Username or Password", "Invalid Username or Password"}));
    EXPECT_EQ(OverrideUserName(), "obrien");
}

// The data layer's Access Denied reaches the dialog through the registered
// prompts, and so do its messages and questions.
TEST_F(AccessDeniedTest, TheDialogPromptsServeTheDataLayer) {
    TsbDialogPrompts prompts;
    RegisterPrompts(&prompts);
    script.Then("halvo::TformsbAccessDenied", [](QWidget& w) { Click(w, "btnOverride"); });
    script.Then("halvo::TformsbLogin", LogIn("clerk", "Clerk1"));
    // This step records the window title along with the text, because a plain message must carry
    // the application's name. The two questions after it are recorded by text alone.
    script.Then("QMessageBox", [this](QWidget& w) {
        messages.push_back(w.windowTitle().toStdString() + ": " + BoxText(w));
        Answer(w, QMessageBox::Ok);
    });
    script.Then("QMessageBox", Note(messages, QMessageBox::Yes));
    script.Then("QMessageBox", Note(messages, QMessageBox::No));
    // A starting value that is no user's name shows that the call really writes the override user.
    std::string overrideUser = "stale";
    EXPECT_TRUE(sbShowAccessDenied(lines, DataSetName(), kArchiveSessionName, overrideUser));
    EXPECT_EQ(overrideUser, "clerk");
    sbShowMessage("Saved.");
    EXPECT_TRUE(sbAskYesNo("Go on?"));
    EXPECT_FALSE(sbAskYesNo("Really?"));
    // The registered object is a local of this test, so it has to be unregistered before it is
    // destroyed. The checks above use EXPECT, not ASSERT, so a failing one cannot skip this line.
    RegisterPrompts(nullptr);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, (Texts{"Halvo Document Archive: Saved.", "Go on?", "Really?"}));
}

}  // namespace
}  // namespace halvo::testing
