// The security dialogs on a fresh data set: users mirrored as engine users,
// groups with their permission rows, the group select, the permission grid
// and the save-only mode, answered from a modal script.
#include <gtest/gtest.h>

#include <QLabel>
#include <QHeaderView>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>

#include "archive_fixture.h"
#include "datamodule_fixture.h"
#include "modal_script.h"
#include "orxcomps_engine.h"
#include "sbarchiveoptions.h"
#include "sbarchivestate.h"
#include "sbdbfunct.h"
#include "qttext.h"
#include "sbdbgrid.h"
#include "sbedit.h"
#include "sblogin.h"
#include "sbmemtable.h"
#include "sbpermissiongridview.h"
#include "sbprogramhooks.h"
#include "sbregistry.h"
#include "sbsecurity.h"
#include "sbsecurityforms.h"
#include "sbsystem.h"

namespace halvo::testing {
namespace {

using Lines = std::vector<std::string>;

// Finds a column by its exact field name, letter case included, and gives -1 when there is none.
// The permission tests use the result as a model column, which relies on the grid showing the
// fields in table order.
int FieldIndex(TsbMemTable& table, const std::string& name) {
    for (int i = 0; i < table.FieldCount(); ++i)
        if (table.Fields(i).FieldName() == name) return i;
    return -1;
}

// Runs the security dialogs against the fixture's data set. The dialogs are modal, so a test
// queues its answers in a TModalScript first, then makes the call that blocks, and checks Done()
// afterwards. A step names the class of the window it expects; a dialog that opens another one
// therefore appears again in the script once the inner one has closed. Results are read back with
// SQL from two places: the data set and the engine's configuration database.
class SecurityFormsTest : public TArchiveFixture {
protected:
    void SetUp() override {
        TArchiveFixture::SetUp();
        // The options are shared state reached by reference, so they are copied before being set
        // to the defaults. Otherwise a test would depend on what ran before it.
        saved_ = DocArchiveOptions();
        DocArchiveOptions() = DefaultArchiveOptions();
    }
    void TearDown() override {
        // Put back before the base class tears down, in the reverse order of SetUp.
        DocArchiveOptions() = saved_;
        TArchiveFixture::TearDown();
    }
    // A row comes back as one string with its columns joined by "|", as in "JSMITH|John
    // Smith|Administrators"; no matching row gives an empty list.
    Lines Rows(const std::string& sql) { return ReadRows(DataSetName(), sql); }
    // Reads the configuration database, where the engine keeps its own "Users" and "UserRoles"
    // apart from the data set's "User" table.
    Lines EngineRows(const std::string& sql) { return ReadRows(kConfigurationDatabaseName, sql); }
    bool UserManager() { return ShowUserManager(nullptr, kArchiveRegistryKey, DataSetName(), kArchiveSessionName); }
    bool GroupManager() { return ShowGroupManager(nullptr, kArchiveRegistryKey, DataSetName(), kArchiveSessionName); }
    bool Permissions() {
        return ShowGroupPermissions(nullptr, kArchiveRegistryKey, DataSetName(), true, kArchiveSessionName);
    }
    // Adds to the selection by exact text. A text that is not in the list is passed over without a
    // failure, so a misspelt group shows up only in the later checks.
    static void SelectItems(QWidget& dialog, const Lines& texts) {
        auto* list = Child<QListWidget>(dialog, "lbGroups");
        for (const auto& text : texts)
            for (QListWidgetItem* item : list->findItems(QString::fromStdString(text), Qt::MatchExactly))
                item->setSelected(true);
    }
    static Lines Items(QWidget& dialog) {
        Lines items;
        auto* list = Child<QListWidget>(dialog, "lbGroups");
        for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdString());
        return items;
    }
    // Queues the answer to the password prompt; it does not run it. The password is captured by
    // value because the step runs after this method has returned. Call it between the step that
    // clicks "btnSetPassword" and the next one for the user entry.
    static void SetPassword(TModalScript& script, const std::string& password) {
        script.Then("halvo::TformAskForPass", [password](QWidget& w) {
            SetEdit(w, "edPass1", password);
            SetEdit(w, "edPass2", password);
            Click(w, "btnOK");
        });
    }
    // The row is not checked. RowOf gives -1 for a text that is absent, so a test that is unsure
    // of the row should check it first.
    static void SelectRow(QWidget& dialog, const char* grid, int row, int column = 0) {
        auto* view = Child<tsbdbgrid>(dialog, grid);
        view->setCurrentIndex(view->model()->index(row, column));
    }
    // Compares the first column with letter case. That matters for users: a new one is listed as
    // typed ("jsmith") until the manager is opened again, and then as "JSMITH".
    static int RowOf(QWidget& dialog, const char* grid, const std::string& text) {
        auto* view = Child<tsbdbgrid>(dialog, grid);
        for (int r = 0; r < view->model()->rowCount(); ++r)
            if (view->model()->index(r, 0).data().toString().toStdString() == text) return r;
        return -1;
    }

    // Whether the engine lets the user in with the password (a session of
    // its own).
    bool EngineLogin(const std::string& user, const std::string& password) {
        // The counter gives each attempt in a test its own session name, Login1, Login2 and so on,
        // apart from the session the dialogs use.
        TORXSession& session = NewSession("Login" + std::to_string(++logins_));
        session.SetLoginUser(user);
        session.SetLoginPassword(password);
        try {
            // Open throws when the engine refuses the login. Any other standard exception from it
            // also counts as a refusal, so a false does not prove that the password was the cause.
            session.Open();
        } catch (const std::exception&) {
            return false;
        }
        session.Close();
        return true;
    }

    TDocArchiveOptions saved_;
    int logins_ = 0;
};

TEST_F(SecurityFormsTest, TheUserManagerAddsEditsAndDeletesUsers) {
    Lines texts;
    Lines shown;
    TModalScript script;
    script.Then("halvo::TformUserManager", [&](QWidget& w) {
        auto* grid = Child<tsbdbgrid>(w, "grUser");
        // Column 0 is the user and column 2 the groups. The rows are noted before anything is
        // added, so just the Administrator is expected in them.
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            shown.push_back(grid->model()->index(r, 0).data().toString().toStdString() + "|" +
                            grid->model()->index(r, 2).data().toString().toStdString());
        EXPECT_EQ(grid->model()->columnCount(), 3);
        Click(w, "btnAdd");
    });
    script.Then("halvo::TformUserEntry", [](QWidget& w) {
        SetEdit(w, "edUser", "jsmith");
        SetEdit(w, "edDescr", "John Smith");
        Click(w, "btnSetPassword");
    });
    // The prompt opens on top of the user entry, so its step stands between two steps for the
    // entry dialog. The group select further down is nested in the same way.
    SetPassword(script, "secret1");
    script.Then("halvo::TformUserEntry", [](QWidget& w) { Click(w, "btnAddGroup"); });
    script.Then("halvo::TformGroupSelect", [](QWidget& w) {
        SelectItems(w, {"Administrators"});
        Click(w, "btnAdd");
    });
    script.Then("halvo::TformUserEntry", [](QWidget& w) { Click(w, "btnSave"); });
    // The Administrator stays.
    script.Then("halvo::TformUserManager", [&](QWidget& w) {
        SelectRow(w, "grUser", RowOf(w, "grUser", "Administrator"));
        Click(w, "btndelete");
    });
    // Note keeps the message text in the list so that the wording can be compared after the run.
    // Where a button is passed as well, that is the answer given to the question.
    script.Then("QMessageBox", Note(texts));
    script.Then("halvo::TformUserManager", [&](QWidget& w) { Click(w, "btnClose"); });
    EXPECT_TRUE(UserManager());
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(shown, (Lines{"Administrator|Administrators"}));
    EXPECT_EQ(texts, (Lines{"\"Administrator\" can not be deleted."}));
    // The name was typed as "jsmith", yet both the engine and the data set hold it in capitals, so
    // the queries have to ask for JSMITH.
    EXPECT_EQ(EngineRows("Select \"Name\" from \"Users\" where \"Name\"='JSMITH'"), Lines{"JSMITH"});
    // A group chosen while the user is being created is also granted as an engine role of the same
    // name.
    EXPECT_EQ(EngineRows("Select \"Name\" from \"UserRoles\" where \"GrantedTo\"='JSMITH' and \"Name\"='Administrators'"),
              Lines{"Administrators"});
    EXPECT_EQ(Rows("Select \"User Code\", \"Description\", \"Group\" from \"User\" where \"User Code\"='JSMITH'"),
              Lines{"JSMITH|John Smith|Administrators"});

    // Deleting asks twice once the engine lists a second database; the
    // engine user goes with Yes to the second.
    CreateDatabase(Session(), DataSetName() + "Root", DataSetFolder() + "Root");
    // The second script adds to the same list, so the message from the first run has to go before
    // the two questions are compared.
    texts.clear();
    TModalScript again;
    again.Then("halvo::TformUserManager", [&](QWidget& w) {
        // Now that the manager has been opened again, the grid shows the stored name and no longer
        // the typed one.
        EXPECT_EQ(RowOf(w, "grUser", "jsmith"), -1);
        SelectRow(w, "grUser", RowOf(w, "grUser", "JSMITH"));
        Click(w, "btnEdit");
    });
    again.Then("halvo::TformUserEntry", [](QWidget& w) {
        // An existing user's name cannot be changed in this dialog.
        EXPECT_FALSE(Child<QLineEdit>(w, "edUser")->isEnabled());
        Click(w, "btnCancel");
    });
    // No row is selected here: after the cancelled edit JSMITH is still the current one, and the
    // delete applies to it.
    again.Then("halvo::TformUserManager", [&](QWidget& w) { Click(w, "btndelete"); });
    again.Then("QMessageBox", Note(texts, QMessageBox::Yes));
    again.Then("QMessageBox", Note(texts, QMessageBox::Yes));
    again.Then("halvo::TformUserManager", [&](QWidget& w) {
        EXPECT_EQ(RowOf(w, "grUser", "JSMITH"), -1);
        Click(w, "btnClose");
    });
    EXPECT_TRUE(UserManager());
    EXPECT_TRUE(again.Done());
    EXPECT_EQ(Rows("Select \"User Code\" from \"User\" where \"User Code\"='JSMITH'"), Lines{});
    EXPECT_EQ(texts, (Lines{"Are you sure you want to delete this User?",
                            "Do you want to remove this user from all data sets?"}));
    // The second Yes reaches beyond the data set: the engine's own user is gone too. The next test
    // answers No at this point.
    EXPECT_EQ(EngineRows("Select \"Name\" from \"Users\" where \"Name\"='JSMITH'"), Lines{});
}

// Types the text key by key; a character beyond ASCII (which QTest's key
// table lacks) comes as a key event with its text, as a keyboard gives it.
void TypeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        // Below 0x80 the cast to char loses nothing, and QTest can turn the character into a key.
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, static_cast<char>(c.unicode()));
        } else {
            // The character travels as the text of the event, since Key_unknown says nothing about
            // it. Without that text the field would have nothing to accept or refuse.
            QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

// A password typed into "Set Password": the note under the fields when a
// key was refused, and the password the prompt kept.
struct TTypedPassword {
    const char* typed;  // UTF-8
    bool note;
    const char* kept;
};

TEST_F(SecurityFormsTest, ThePasswordPromptSaysWhatItRefusedAndTheLoginTakesWhatItKept) {
    // In the first row the hyphen is refused, which leaves the twelve characters "OfficeAdmin1";
    // ten of them fit, giving "OfficeAdmi". "Plain Pass" is exactly ten long and passes whole, so
    // the limit includes ten. The last row shows that colon, backslash and slash are taken.
    const TTypedPassword cases[] = {
        {"Office-Admin1", true, "OfficeAdmi"},  // punctuation, and one beyond 10
        {"Abcdefghijk", true, "Abcdefghij"},    // 11 characters
        {"M\xC3\xBCller 1", true, "Mller 1"},   // an umlaut
        {"Plain Pass", false, "Plain Pass"},
        {"C:\\Docs/1", false, "C:\\Docs/1"},
    };
    int number = 0;
    for (const TTypedPassword& row : cases) {
        SCOPED_TRACE(row.typed);
        // The users are not deleted between rows, so each row needs a name of its own, from CLERK1
        // to CLERK5. A repeated name would be refused by the user entry.
        const std::string user = "CLERK" + std::to_string(++number);
        bool noteAfterFirst = false;
        bool noteAfterBoth = false;
        // Starts as true, the opposite of what is expected, so that a prompt step that did not run
        // makes the check fail.
        bool noteWhenEmptied = true;
        QString noteText;
        QString kept;
        TModalScript script;
        script.Then("halvo::TformUserManager", [](QWidget& w) { Click(w, "btnAdd"); });
        script.Then("halvo::TformUserEntry", [user](QWidget& w) {
            SetEdit(w, "edUser", user);
            SetEdit(w, "edDescr", "Clerk");
            Click(w, "btnSetPassword");
        });
        script.Then("halvo::TformAskForPass", [&](QWidget& w) {
            // The cast is not checked at run time. It relies on the script handing this step a
            // window of the class named in it.
            auto& prompt = static_cast<TformAskForPass&>(w);
            EXPECT_FALSE(prompt.lblRefused->isVisible());
            const QString typed = QString::fromUtf8(row.typed);
            TypeText(prompt.edPass1, typed);
            // Read after one field has been typed, to show that the note comes with the refused
            // key and does not wait for the second field or for OK.
            noteAfterFirst = prompt.lblRefused->isVisible();
            // Emptied and typed again: the note goes with the text, and
            // comes back with the same refusal.
            prompt.edPass1->clear();
            noteWhenEmptied = prompt.lblRefused->isVisible();
            TypeText(prompt.edPass1, typed);
            TypeText(prompt.edPass2, typed);
            noteAfterBoth = prompt.lblRefused->isVisible();
            // The note's text is read only where it shows.
            if (noteAfterBoth) noteText = prompt.lblRefused->text();
            kept = prompt.edPass1->text();
            // Both fields filter alike. If they did not, the same typing would leave two different
            // passwords.
            EXPECT_EQ(prompt.edPass2->text(), kept);
            Click(w, "btnOK");
        });
        script.Then("halvo::TformUserEntry", [](QWidget& w) { Click(w, "btnAddGroup"); });
        script.Then("halvo::TformGroupSelect", [](QWidget& w) {
            SelectItems(w, {"Administrators"});
            Click(w, "btnAdd");
        });
        script.Then("halvo::TformUserEntry", [](QWidget& w) { Click(w, "btnSave"); });
        script.Then("halvo::TformUserManager", [](QWidget& w) { Click(w, "btnClose"); });
        EXPECT_TRUE(UserManager());
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(noteAfterFirst, row.note);
        EXPECT_EQ(noteAfterBoth, row.note);
        EXPECT_FALSE(noteWhenEmptied);
        // For a row without a refusal the text was not read, so it is still empty and matches the
        // empty string.
        EXPECT_EQ(noteText.toStdString(),
                  row.note ? "A character was not taken: a password holds only letters, digits, blanks, \":\", "
                             "\"\\\" and \"/\", at most 10 characters."
                           : "");
        EXPECT_EQ(kept.toStdString(), row.kept);

        // The login dialog, given what the prompt kept, is let in by the
        // engine; what was typed at first only when nothing was refused.
        std::string loginUser;
        std::string loginPassword;
        TModalScript login;
        login.Then("halvo::TformsbLogin", [&](QWidget& w) {
            auto& dialog = static_cast<TformsbLogin&>(w);
            // Emptied first, because keyClicks adds to whatever a field already holds.
            dialog.edUser->clear();
            dialog.edPassword->clear();
            QTest::keyClicks(dialog.edUser, QString::fromStdString(user));
            // Plain keyClicks will do here: what the prompt kept is ASCII in all five rows, so
            // TypeText's handling of other characters is not needed.
            QTest::keyClicks(dialog.edPassword, kept);
            Click(w, "OKBtn");
        });
        // An assertion, because the checks below use the user and password that this call fills
        // in.
        ASSERT_TRUE(ShowLoginDialog(nullptr, "", loginUser, loginPassword, true));
        EXPECT_TRUE(login.Done());
        EXPECT_EQ(loginPassword, row.kept);
        // Two separate checks: this one asks about the user in the data set, the next opens a real
        // session with the same name and password.
        EXPECT_TRUE(ValidateUserPassword(DataSetName(), kArchiveSessionName, loginUser, loginPassword));
        EXPECT_TRUE(EngineLogin(loginUser, loginPassword));
        // Expected to succeed exactly when no note was shown. For "Abcdefghijk" the engine has
        // "Abcdefghij", and the eleven typed characters must be refused, so the engine does not
        // quietly cut a long password.
        EXPECT_EQ(EngineLogin(loginUser, QStringToStoredText(QString::fromUtf8(row.typed))), !row.note);
    }
}

TEST_F(SecurityFormsTest, DeletingAUserOnlyFromThisDataSetKeepsTheEngineUser) {
    // The second database has to exist before the delete, because it is what brings up the second
    // question.
    CreateDatabase(Session(), DataSetName() + "Root", DataSetFolder() + "Root");
    Lines texts;
    TModalScript script;
    script.Then("halvo::TformUserManager", [](QWidget& w) { Click(w, "btnAdd"); });
    script.Then("halvo::TformUserEntry", [](QWidget& w) {
        SetEdit(w, "edUser", "kbrown");
        Click(w, "btnSetPassword");
    });
    SetPassword(script, "secret2");
    script.Then("halvo::TformUserEntry", [](QWidget& w) { Click(w, "btnAddGroup"); });
    script.Then("halvo::TformGroupSelect", [](QWidget& w) {
        SelectItems(w, {"Administrators"});
        Click(w, "btnAdd");
    });
    script.Then("halvo::TformUserEntry", [](QWidget& w) { Click(w, "btnSave"); });
    script.Then("halvo::TformUserManager", [&](QWidget& w) {
        // The user was added in this same run of the manager, so the grid still lists the name as
        // typed, in small letters.
        SelectRow(w, "grUser", RowOf(w, "grUser", "kbrown"));
        Click(w, "btndelete");
    });
    script.Then("QMessageBox", Note(texts, QMessageBox::Yes));
    // This No is the one difference from the delete in the first test: the user leaves the data
    // set but not the engine.
    script.Then("QMessageBox", Note(texts, QMessageBox::No));
    script.Then("halvo::TformUserManager", [&](QWidget& w) {
        EXPECT_EQ(RowOf(w, "grUser", "kbrown"), -1);
        EXPECT_NE(RowOf(w, "grUser", "Administrator"), -1);
        Click(w, "btnClose");
    });
    EXPECT_TRUE(UserManager());
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, (Lines{"Are you sure you want to delete this User?",
                            "Do you want to remove this user from all data sets?"}));
    // The data set's row goes; the engine user and its role stay for the
    // other data sets.
    EXPECT_EQ(Rows("Select \"User Code\" from \"User\" where \"User Code\"='KBROWN'"), Lines{});
    // The one user left is the Administrator, so the delete took no other row with it.
    EXPECT_EQ(Rows("Select COUNT(*) from \"User\""), Lines{"1"});
    EXPECT_EQ(EngineRows("Select \"Name\" from \"Users\" where \"Name\"='KBROWN'"), Lines{"KBROWN"});
    EXPECT_EQ(EngineRows("Select \"Name\" from \"UserRoles\" where \"GrantedTo\"='KBROWN' and "
                         "\"Name\"='Administrators'"),
              Lines{"Administrators"});
}

TEST_F(SecurityFormsTest, EditingWithoutAChangeWritesNothingAndLaterGroupsGrantNothing) {
    {
        TModalScript script;
        script.Then("halvo::TformUserManager", [](QWidget& w) { Click(w, "btnAdd"); });
        script.Then("halvo::TformUserEntry", [](QWidget& w) {
            SetEdit(w, "edUser", "mjones");
            Click(w, "btnSetPassword");
        });
        SetPassword(script, "pw1");
        script.Then("halvo::TformUserEntry", [](QWidget& w) { Click(w, "btnSave"); });
        script.Then("halvo::TformUserManager", [&](QWidget& w) {
            // A user without groups shows none.
            const int row = RowOf(w, "grUser", "mjones");
            // Inside a step an assertion leaves just the lambda, not the test: the lines below it,
            // including the click on "btnClose", are then skipped.
            ASSERT_NE(row, -1);
            EXPECT_EQ(Child<tsbdbgrid>(w, "grUser")->model()->index(row, 2).data().toString(), QString());
            Click(w, "btnClose");
        });
        EXPECT_TRUE(UserManager());
        EXPECT_TRUE(script.Done());
    }
    // Kept as a string because the same query runs before and after the edit.
    const std::string stamp = "Select \"Date Modified\" from \"User\" where \"User Code\"='MJONES'";
    const Lines before = Rows(stamp);
    ASSERT_EQ(before.size(), 1u);
    // The date must really be set. With "NULL" on both sides the comparison after the edit would
    // hold without proving anything.
    ASSERT_NE(before[0], "NULL");
    // Both edits begin alike, so this queues their first step. The name is in capitals because the
    // manager has been reopened since the user was added.
    auto editMjones = [this](TModalScript& script) {
        script.Then("halvo::TformUserManager", [this](QWidget& w) {
            SelectRow(w, "grUser", RowOf(w, "grUser", "MJONES"));
            Click(w, "btnEdit");
        });
    };
    {
        TModalScript script;
        editMjones(script);
        script.Then("halvo::TformUserEntry", [](QWidget& w) { Click(w, "btnSave"); });
        script.Then("halvo::TformUserManager", [](QWidget& w) { Click(w, "btnClose"); });
        EXPECT_TRUE(UserManager());
        EXPECT_TRUE(script.Done());
    }
    // Save was clicked, yet the modification date is the same: with nothing changed the row is not
    // written again.
    EXPECT_EQ(Rows(stamp), before);
    {
        TModalScript script;
        editMjones(script);
        script.Then("halvo::TformUserEntry", [](QWidget& w) { Click(w, "btnAddGroup"); });
        script.Then("halvo::TformGroupSelect", [](QWidget& w) {
            SelectItems(w, {"Administrators"});
            Click(w, "btnAdd");
        });
        script.Then("halvo::TformUserEntry", [](QWidget& w) { Click(w, "btnSave"); });
        script.Then("halvo::TformUserManager", [](QWidget& w) { Click(w, "btnClose"); });
        EXPECT_TRUE(UserManager());
        EXPECT_TRUE(script.Done());
    }
    // The data set takes the new group, but the query below finds no engine role for it. A role is
    // granted with the groups chosen at creation, as the first test shows, and not with one added
    // by a later edit.
    EXPECT_EQ(Rows("Select \"Group\" from \"User\" where \"User Code\"='MJONES'"), Lines{"Administrators"});
    EXPECT_EQ(EngineRows("Select \"Name\" from \"UserRoles\" where \"GrantedTo\"='MJONES' and \"Name\"='Administrators'"),
              Lines{});
}

TEST_F(SecurityFormsTest, TheUserEntryRefusesWhatCannotBeSaved) {
    Lines texts;
    std::string user, password, description;
    std::vector<std::string> groups;
    TModalScript script;
    // Both the name and the password are missing here, and the message is about the password: that
    // check comes before the one for the name.
    script.Then("halvo::TformUserEntry", [](QWidget& w) { Click(w, "btnSave"); });
    script.Then("QMessageBox", Note(texts));
    script.Then("halvo::TformUserEntry", [](QWidget& w) { Click(w, "btnSetPassword"); });
    SetPassword(script, "pw2");
    script.Then("halvo::TformUserEntry", [](QWidget& w) { Click(w, "btnSave"); });
    script.Then("QMessageBox", Note(texts));
    // A name the data set already holds is refused, letter case ignored.
    script.Then("halvo::TformUserEntry", [](QWidget& w) {
        SetEdit(w, "edUser", "administrator");
        Click(w, "btnSave");
    });
    script.Then("QMessageBox", Note(texts));
    script.Then("halvo::TformUserEntry", [](QWidget& w) { Click(w, "btnCancel"); });
    // Cancel gives false. The variables passed here are filled again before the second call.
    EXPECT_FALSE(ShowUserEntry(nullptr, user, password, groups, kArchiveSessionName, DataSetName(),
                               kAdministratorsGroup, kAdministratorUser, kArchiveRegistryKey, description));
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, (Lines{"You must set a password.", "You must enter a User Name.",
                            "User \"administrator\" already exists."}));

    // The Administrator keeps the Administrators.
    texts.clear();
    // With a name passed in, the dialog opens on an existing user and the name field is read-only.
    user = "Administrator";
    password = "kept";
    groups = {"Administrators", "Staff"};
    TModalScript protectedGroup;
    protectedGroup.Then("halvo::TformUserEntry", [](QWidget& w) {
        EXPECT_TRUE(Child<QLineEdit>(w, "edUser")->isReadOnly());
        auto* list = Child<QListWidget>(w, "lbGroups");
        // The list shows the groups in the order passed in, so row 0 is "Administrators".
        list->setCurrentRow(0);
        Click(w, "btnDeleteGroup");
    });
    protectedGroup.Then("QMessageBox", Note(texts));
    protectedGroup.Then("halvo::TformUserEntry", [](QWidget& w) {
        EXPECT_EQ(Items(w), (Lines{"Administrators", "Staff"}));
        Click(w, "btnSave");
    });
    // The refused removal does not block saving: the call gives true and hands the two groups back
    // as they were.
    EXPECT_TRUE(ShowUserEntry(nullptr, user, password, groups, kArchiveSessionName, DataSetName(),
                              kAdministratorsGroup, kAdministratorUser, kArchiveRegistryKey, description));
    EXPECT_TRUE(protectedGroup.Done());
    EXPECT_EQ(texts, (Lines{"The \"Administrators\" group can not be removed from the \"Administrator\" user."}));
    EXPECT_EQ(groups, (std::vector<std::string>{"Administrators", "Staff"}));
    EXPECT_EQ(password, "kept") << "the password handed in comes back unchanged";
}

TEST_F(SecurityFormsTest, TheGroupManagerAddsGroupsWithTheirPermissions) {
    Lines texts;
    TModalScript script;
    script.Then("halvo::TformGroupManager", [](QWidget& w) { Click(w, "btnAdd"); });
    // Saving without a name brings up the first message; the entry dialog stays open, so the next
    // step can type "Staff" into it.
    script.Then("halvo::TformGroupEntry", [](QWidget& w) { Click(w, "btnSave"); });
    script.Then("QMessageBox", Note(texts));
    script.Then("halvo::TformGroupEntry", [](QWidget& w) {
        SetEdit(w, "edGroup", "Staff");
        Click(w, "btnSave");
    });
    script.Then("halvo::TformGroupManager", [&](QWidget& w) {
        SelectRow(w, "grGroup", RowOf(w, "grGroup", "Administrators"));
        Click(w, "btndelete");
    });
    script.Then("QMessageBox", Note(texts));
    script.Then("halvo::TformGroupManager", [&](QWidget& w) {
        SelectRow(w, "grGroup", RowOf(w, "grGroup", "Staff"));
        Click(w, "btndelete");
    });
    // Answered with No first. The step after it finds the group still listed and deletes it
    // without selecting it again, as it is still the current row.
    script.Then("QMessageBox", Note(texts, QMessageBox::No));
    script.Then("halvo::TformGroupManager", [&](QWidget& w) {
        EXPECT_NE(RowOf(w, "grGroup", "Staff"), -1);
        Click(w, "btndelete");
    });
    script.Then("QMessageBox", Note(texts, QMessageBox::Yes));
    script.Then("halvo::TformGroupManager", [&](QWidget& w) {
        EXPECT_EQ(RowOf(w, "grGroup", "Staff"), -1);
        // Closing the window gives false even though groups were added and deleted in the
        // meantime, so the result does not tell whether anything changed.
        w.close();
    });
    EXPECT_FALSE(GroupManager());
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, (Lines{"You must enter a Group Name.", "\"Administrators\" can not be deleted.",
                            "Are you sure you want to delete this Group?",
                            "Are you sure you want to delete this Group?"}));
    // Just the group itself is deleted; its 43 permission rows are counted below after it has
    // gone.
    EXPECT_EQ(Rows("Select \"Group\" from \"Group\" order by \"Group\""), Lines{"Administrators"});
    // The new group's rows were written, allowed everywhere except the
    // security set-up, and stay.
    EXPECT_EQ(Rows("Select COUNT(*) from \"Permission\" where \"Group\"='Staff'"), Lines{"43"});
    // 42 allowed and one refused make up the 43 rows. The query after this one names the one
    // refused.
    EXPECT_EQ(Rows("Select COUNT(*) from \"Permission\" where \"Group\"='Staff' and \"Allow Action\"=TRUE"),
              Lines{"42"});
    EXPECT_EQ(Rows("Select \"Task\", \"Action\" from \"Permission\" where \"Group\"='Staff' and "
                   "\"Allow Action\"=FALSE"),
              Lines{"System|Security Setup"});
}

TEST_F(SecurityFormsTest, TheGroupSelectOffersOnlyTheGroupsAUserLacks) {
    AddGroup(DataSetName(), kArchiveSessionName, "Staff");
    AddGroup(DataSetName(), kArchiveSessionName, "Billing");
    Lines texts, offered;
    // Small letters on purpose: the group is stored as "Staff" and must still be recognised as one
    // the user has.
    std::vector<std::string> groups{"staff"};
    TModalScript script;
    script.Then("halvo::TformGroupSelect", [&](QWidget& w) {
        offered = Items(w);
        Click(w, "btnAdd");
    });
    // Adding with nothing selected brings up a message and leaves the dialog open, so the next
    // step finds it again.
    script.Then("QMessageBox", Note(texts));
    script.Then("halvo::TformGroupSelect", [](QWidget& w) {
        SelectItems(w, {"Billing"});
        Click(w, "btnCancel");
    });
    EXPECT_FALSE(ShowGroupSelect(nullptr, groups, DataSetName(), kArchiveSessionName));
    EXPECT_TRUE(script.Done());
    // The list is sorted by name, not by creation: "Billing" was added after "Staff". "Staff"
    // itself is left out.
    EXPECT_EQ(offered, (Lines{"Administrators", "Billing"}));
    EXPECT_EQ(texts, Lines{"You must select at least one group to add."});
    // Cancel leaves the caller's list alone, although "Billing" was selected at that moment.
    EXPECT_EQ(groups, std::vector<std::string>{"staff"});

    TModalScript choose;
    choose.Then("halvo::TformGroupSelect", [](QWidget& w) {
        SelectItems(w, {"Billing", "Administrators"});
        Click(w, "btnAdd");
    });
    EXPECT_TRUE(ShowGroupSelect(nullptr, groups, DataSetName(), kArchiveSessionName));
    // The result replaces the list passed in: "staff" is no longer in it, so a caller has to join
    // the new groups to the old ones itself. They come in list order, not in the order of
    // selection.
    EXPECT_EQ(groups, (std::vector<std::string>{"Administrators", "Billing"}));
}

TEST_F(SecurityFormsTest, ThePermissionGridSelectsColumnsSavesAndCancels) {
    AddGroup(DataSetName(), kArchiveSessionName, "Staff");
    TModalScript script;
    Lines captions;
    script.Then("halvo::TformGroupPermissions", [&](QWidget& w) {
        auto& dialog = static_cast<TformGroupPermissions&>(w);
        for (const char* label : {"Label1", "Label2"})
            captions.push_back(Child<QLabel>(w, label)->text().toStdString());
        // Looked up by name, since the column of a group depends on which groups exist.
        const int staff = FieldIndex(*dialog.mtblPerm, "Staff");
        // The action works on the column of the current cell. The row makes no difference: row 3
        // is chosen, and all 43 rows of the group end up cleared.
        dialog.grGroup->setCurrentIndex(dialog.grGroup->model()->index(3, staff));
        dialog.UnselectAll->trigger();
        // The Administrators' "Security Setup" cannot be cleared.
        ASSERT_TRUE(dialog.mtblPerm->Locate("Task;Action", std::vector<TORXVariant>{"System", "Security Setup"}));
        // A dataset takes a field value only between Edit and Post.
        dialog.mtblPerm->Edit();
        dialog.mtblPerm->FieldByName("Administrators").SetAsBoolean(false);
        dialog.mtblPerm->Post();
        Click(w, "btnSave");
    });
    EXPECT_TRUE(Permissions());
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(captions, (Lines{"Progam Tasks", "Please fill in permisions for each group."}));
    EXPECT_EQ(Rows("Select COUNT(*) from \"Permission\" where \"Group\"='Staff' and \"Allow Action\"=FALSE"),
              Lines{"43"});
    // The Administrators' value was set to false in the grid's table and posted, yet the database
    // still says True after saving, so the protection holds for direct edits too.
    EXPECT_EQ(Rows("Select \"Allow Action\" from \"Permission\" where \"Group\"='Administrators' and "
                   "\"Action\"='Security Setup'"),
              Lines{"True"});

    TModalScript cancel;
    cancel.Then("halvo::TformGroupPermissions", [&](QWidget& w) {
        auto& dialog = static_cast<TformGroupPermissions&>(w);
        const int staff = FieldIndex(*dialog.mtblPerm, "Staff");
        dialog.grGroup->setCurrentIndex(dialog.grGroup->model()->index(0, staff));
        dialog.SelectAll->trigger();
        // Shows that the table in memory did change. Without this check, the unchanged count in
        // the database would also be met by a SelectAll that did nothing.
        EXPECT_EQ(dialog.mtblPerm->FieldByName("Staff").AsString(), "True");
        Click(w, "btnClose");
    });
    EXPECT_FALSE(Permissions());
    // The grid works on its own table, and Close drops the change: the 43 refusals saved before
    // are still there.
    EXPECT_EQ(Rows("Select COUNT(*) from \"Permission\" where \"Group\"='Staff' and \"Allow Action\"=FALSE"),
              Lines{"43"});
}

TEST_F(SecurityFormsTest, ThePermissionGridKeepsTaskAndActionInPlaceWhileTheGroupsScroll) {
    // With the Administrators these make six groups. Task and action come before them, which gives
    // the eight columns expected below.
    for (const char* group : {"Billing", "Sales", "Shipping", "Staff", "Support"})
        AddGroup(DataSetName(), kArchiveSessionName, group);
    TModalScript script;
    script.Then("halvo::TformGroupPermissions", [&](QWidget& w) {
        auto& dialog = static_cast<TformGroupPermissions&>(w);
        // Narrowed by the user, so that the groups scroll beneath the task
        // and action.
        dialog.resize(420, dialog.height());
        // Lets the resize and layout events through, so that the positions read next belong to the
        // narrowed window.
        QApplication::processEvents();
        TsbPermissionGridView* grid = dialog.grGroup;
        QTableView* fixed = grid->FixedView();
        const int columns = grid->model()->columnCount();
        ASSERT_EQ(columns, 8);
        ASSERT_TRUE(fixed->isVisible());
        // The fixed view has the same columns as the grid but hides those from 2 on, so just the
        // task and action lie over it.
        for (int column = 0; column < columns; ++column)
            EXPECT_EQ(fixed->isColumnHidden(column), column >= 2) << column;
        EXPECT_EQ(fixed->columnWidth(0), grid->columnWidth(0));
        EXPECT_EQ(fixed->columnWidth(1), grid->columnWidth(1));
        // Below the frame the overlay covers the header as well as the rows, hence the sum of the
        // two heights.
        EXPECT_EQ(fixed->geometry(), QRect(grid->viewport()->x(), grid->frameWidth(), grid->FixedWidth(),
                                           grid->viewport()->height() + grid->horizontalHeader()->height()));

        // Scrolled to the last group, the task and action still show at the
        // left edge, above group cells that moved beneath them.
        QScrollBar* sideways = grid->horizontalScrollBar();
        // There must be something to scroll, or the checks on the columns beneath would say
        // nothing.
        ASSERT_GT(sideways->maximum(), 0);
        sideways->setValue(sideways->maximum());
        // A few pixels inside the cell, clear of its border. The same point is tried in both
        // views: column 0 in the fixed one, a group column in the grid beneath it.
        const QPoint corner(4, 4);
        EXPECT_EQ(fixed->indexAt(corner).column(), 0);
        EXPECT_GE(grid->indexAt(corner).column(), 2);
        EXPECT_EQ(fixed->indexAt(QPoint(grid->columnWidth(0) + 4, 4)).column(), 1);

        // A click on a fixed cell makes its row current, and the dataset follows.
        const QModelIndex task = fixed->model()->index(fixed->indexAt(corner).row() + 2, 0);
        // Sent to the viewport, because visualRect gives positions within it and that is the
        // widget which receives mouse clicks in an item view.
        QTest::mouseClick(fixed->viewport(), Qt::LeftButton, {}, fixed->visualRect(task).center());
        EXPECT_EQ(grid->currentIndex().row(), task.row());
        // Model rows count from 0 and record numbers from 1.
        EXPECT_EQ(dialog.mtblPerm->RecNo(), task.row() + 1);
        EXPECT_EQ(QString::fromStdString(dialog.mtblPerm->Fields(0).AsString()), task.data().toString());

        // Moving left from the last group, each group cell comes to rest
        // clear of the fixed columns.
        grid->setFocus();
        // Starts in column 7, the last group; the loop then steps through columns 6 to 2 and stops
        // before the fixed ones.
        grid->setCurrentIndex(grid->model()->index(0, columns - 1));
        for (int column = columns - 2; column >= 2; --column) {
            QTest::keyClick(grid, Qt::Key_Left);
            // Should a key press not move the cell, the later columns would be judged by the wrong
            // one, so the loop ends here.
            ASSERT_EQ(grid->currentIndex().column(), column);
            // A cell that starts left of the fixed width would lie partly or wholly under the
            // overlay, where the user could not see it.
            EXPECT_GE(grid->visualRect(grid->currentIndex()).left(), grid->FixedWidth()) << column;
        }

        // The rows scroll together, either way.
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        // The position must have moved from 0; two bars both still at 0 would agree without being
        // linked.
        ASSERT_GT(grid->verticalScrollBar()->value(), 0);
        EXPECT_EQ(fixed->verticalScrollBar()->value(), grid->verticalScrollBar()->value());
        // Now from the fixed view to the grid. The value 1 differs from the bottom position unless
        // the range is just one step, so the grid has to follow.
        fixed->verticalScrollBar()->setValue(1);
        EXPECT_EQ(grid->verticalScrollBar()->value(), 1);
        Click(w, "btnClose");
    });
    EXPECT_FALSE(Permissions());
    EXPECT_TRUE(script.Done());
}

TEST_F(SecurityFormsTest, SaveOnlyWritesTheDefaultsWithoutAWindow) {
    // Registers the set-up function that the next line looks up.
    InstallSecurityForms();
    ASSERT_NE(RegisteredShowSecuritySetup(), nullptr);
    // No script is queued, so a window opened here would find nobody to answer it.
    ShowSecuritySetupSaveOnly(kArchiveRegistryKey, DataSetName(), Session());
    // All 43 rows are allowed, "Security Setup" included; that is the one action a new group such
    // as "Staff" is refused.
    EXPECT_EQ(Rows("Select COUNT(*) from \"Permission\" where \"Group\"='Administrators' and \"Allow Action\"=TRUE"),
              Lines{"43"});
    // The registration outlives this test, so it is taken back for the tests that run after it in
    // the same process.
    RegisterShowSecuritySetup(nullptr);
}

}  // namespace
}  // namespace halvo::testing
