// The System menu's forms on a data set with the data module: System
// Settings (load, row rule, save order, the main window's captions), Company
// Information (the one "Practice" row, required name, upper-case state,
// phone picture bounded by its column), the splash and about box, and the
// main window's security command.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QUrl>

#include "hlvmain.h"
#include "systemforms_fixture.h"
#include "optentryarchive.h"
#include "practiceentry.h"
#include "qxsplash.h"
#include "sbedit.h"
#include "sbprogramhooks.h"
#include "sbsecurityforms.h"

namespace halvo::testing {

// Receives the splash's link.
class TUrlCatcher : public QObject {
    Q_OBJECT

public:
    // Holds the addresses in the order they were opened, so comparing the whole list also catches
    // a link opened twice.
    QStringList urls;

public slots:
    // Has to be a slot: QDesktopServices finds it by the name "Open" through the meta-object,
    // which is also why the class carries Q_OBJECT and the .moc is included at the end.
    void Open(const QUrl& url) { urls << url.toString(); }
};

namespace {

class SystemFormsTest : public SystemFormsFixture {
protected:
    // Gives one string per row with the columns joined by "|", so a row of two columns reads
    // "Smith Dental|Albany".
    Lines Rows(const std::string& sql) { return ReadRows(DataSetName(), sql); }
    // The caller owns the window. It is set up on the fixture's data set before it is shown.
    std::unique_ptr<TformHlvMain> OpenMain() {
        auto window = std::make_unique<TformHlvMain>();
        window->SetUpWindow(DataSetName());
        window->show();
        return window;
    }
    static bool Enabled(QWidget& w, const char* name) { return Child<QWidget>(w, name)->isEnabled(); }
};

// Gives the menu texts as a user reads them: hidden actions and separators are left out and the
// "&" of a shortcut letter is dropped. text() returns a copy, so the action keeps its own.
Lines PlainTexts(const QList<QAction*>& actions) {
    Lines texts;
    for (QAction* a : actions)
        if (a->isVisible() && !a->isSeparator()) texts.push_back(a->text().remove(QLatin1Char('&')).toStdString());
    return texts;
}

TEST_F(SystemFormsTest, SettingsLoadApplyTheRowRuleAndSaveInOrder) {
    // With this row gone the form has no stored name for String 1 and must still show "Customer".
    // Save then has to add the row; the count further down relies on that.
    ExecuteOnDataSet("DELETE FROM \"Settings\" WHERE \"Setting\"='String 1 Name'");
    // Read after the delete and before the form opens: its size is the offset at which the rows
    // added by Save begin.
    const Lines seed = Rows("Select \"Setting\" from \"Settings\"");
    auto window = OpenMain();
    // The steps are queued before the command runs, because the command returns only when its form
    // has closed; code after it could no longer reach the form.
    TModalScript script;
    script.Then("halvo::TformOptEntryArchive", [](QWidget& w) {
        auto& form = static_cast<TformOptEntryArchive&>(w);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("System Settings"));
        EXPECT_EQ(form.edstr[0]->text(), QStringLiteral("Customer"));
        // The arrays count from 0 and the settings from 1, so index 5 is "String 6". A checked box
        // means disabled, which is why its edit is off.
        EXPECT_TRUE(form.ckstr[5]->isChecked());
        EXPECT_FALSE(form.edstr[5]->isEnabled());
        EXPECT_TRUE(form.ckExtendStr1->isChecked());
        EXPECT_EQ(form.edstr[0]->maxLength(), 20);
        // String 1's box switches its edit and "Use Extended Data".
        form.ckstr[0]->click();
        EXPECT_FALSE(form.edstr[0]->isEnabled());
        EXPECT_FALSE(form.ckExtendStr1->isEnabled());
        // The second click puts String 1 back to enabled, so the rule is tried both ways.
        form.ckstr[0]->click();
        EXPECT_TRUE(form.edstr[0]->isEnabled());
        EXPECT_TRUE(form.ckExtendStr1->isEnabled());
        form.edstr[1]->setText(QStringLiteral("Client Type"));
        form.ckstr[5]->click();
        form.edstr[5]->setText(QStringLiteral("Region"));
        Click(w, "btnSave");
    });
    window->acSystemSettingsMainExecute();
    EXPECT_TRUE(script.Done());
    // The order Save must keep, 40 rows in all: 10 + 9 names, 10 string switches, "Notes", 9
    // switches of the other kinds and the one "Extended" row.
    Lines expected;
    for (int i = 1; i <= 10; ++i) expected.push_back("String " + std::to_string(i) + " Name");
    for (const char* kind : {"Integer", "Date", "Logical"})
        for (int i = 1; i <= 3; ++i) expected.push_back(std::string(kind) + " " + std::to_string(i) + " Name");
    for (int i = 1; i <= 10; ++i) expected.push_back("String " + std::to_string(i) + " Disabled");
    expected.push_back("Notes");
    for (const char* kind : {"Integer", "Date", "Logical"})
        for (int i = 1; i <= 3; ++i) expected.push_back(std::string(kind) + " " + std::to_string(i) + " Disabled");
    expected.push_back("String 1 Extended");
    Lines all = Rows("Select \"Setting\" from \"Settings\"");
    // An assertion that stops the test, since the next line steps seed.size() rows into the list
    // and would run past its end if rows were missing.
    ASSERT_EQ(all.size(), seed.size() + expected.size());
    // The query has no ORDER BY: the comparison relies on the table giving its rows back in the
    // order they were added.
    EXPECT_EQ(Lines(all.begin() + static_cast<long>(seed.size()), all.end()), expected);
    // The script never touched this setting, so Save writes unchanged values too.
    EXPECT_EQ(Rows("Select \"Value\" from \"Settings\" where \"Setting\"='Notes'"), Lines{"True"});
    // The box started checked and was clicked once, so the stored switch is "False".
    EXPECT_EQ(Rows("Select \"Value\" from \"Settings\" where \"Setting\"='String 6 Disabled'"), Lines{"False"});
    EXPECT_EQ(Rows("Select \"Value\" from \"Settings\" where \"Setting\"='String 2 Name'"), Lines{"Client Type"});
    // The main window's lists follow at once.
    const Lines lists = PlainTexts(window->mnuLists->actions());
    EXPECT_NE(std::find(lists.begin(), lists.end(), "Client Type"), lists.end());

    // Cancel writes nothing.
    const Lines before = Rows("Select \"Setting\", \"Value\" from \"Settings\"");
    TModalScript cancel;
    cancel.Then("halvo::TformOptEntryArchive", [](QWidget& w) {
        auto& form = static_cast<TformOptEntryArchive&>(w);
        form.edstr[1]->setText(QStringLiteral("Other"));
        Click(w, "btnCancel");
    });
    window->acSystemSettingsMainExecute();
    EXPECT_EQ(Rows("Select \"Setting\", \"Value\" from \"Settings\""), before);
    window->close();
}

TEST_F(SystemFormsTest, CompanyInformationKeepsTheOnePracticeRow) {
    auto window = OpenMain();
    TModalScript cancel;
    cancel.Then("halvo::TformCompanyEntry", [](QWidget& w) {
        SetEdit(w, "edName", "Nobody");
        Click(w, "btnCancel");
    });
    window->acPracticeInformationMainExecute();
    EXPECT_TRUE(cancel.Done());
    // Typing a name and cancelling must leave no row behind, not even an empty one.
    EXPECT_EQ(Rows("Select COUNT(*) from \"Practice\""), Lines{"0"});

    // One run of the command covers the five steps below: a refused Save shows its message and
    // leaves the form to be corrected, so the form's turn comes again after each message.
    Lines texts;
    TModalScript script;
    script.Then("halvo::TformCompanyEntry", [](QWidget& w) { Click(w, "btnSave"); });
    script.Then("QMessageBox", Note(texts));
    script.Then("halvo::TformCompanyEntry", [](QWidget& w) {
        auto& form = static_cast<TformCompanyEntry&>(w);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Company Information"));
        EXPECT_EQ(form.wwDBEdit2->maxLength(), 13);
        form.edName->setFocus();
        QTest::keyClicks(form.edName, "Smith Dental");
        form.DBEdit5->setFocus();
        QTest::keyClicks(form.DBEdit5, "ny");
        // The state turns to upper case while it is typed, before any Save.
        EXPECT_EQ(form.DBEdit5->text(), QStringLiteral("NY"));
        form.wwDBEdit1->setFocus();
        // A key no phone number can continue is refused; the column bounds
        // the length.
        QTest::keyClicks(form.wwDBEdit1, "5a55-123-4567 x12");
        // The "a" is dropped where it was typed. "555-123-4567" takes 12 characters and the blank
        // is the thirteenth, so the rest finds no room.
        EXPECT_EQ(form.wwDBEdit1->text(), QStringLiteral("555-123-4567 "));
        // Cleared and typed again so that the stored number has no trailing blank.
        form.wwDBEdit1->clear();
        QTest::keyClicks(form.wwDBEdit1, "555-123-4567");
        form.wwDBEdit2->setFocus();
        // As the start of a number this passes key by key; only Save sees that it is incomplete
        // and refuses it.
        QTest::keyClicks(form.wwDBEdit2, "555-12");
        Click(w, "btnSave");
    });
    script.Then("QMessageBox", Note(texts));
    script.Then("halvo::TformCompanyEntry", [](QWidget& w) {
        auto& form = static_cast<TformCompanyEntry&>(w);
        // An empty number is accepted where a partial one is not.
        form.wwDBEdit2->clear();
        Click(w, "btnSave");
    });
    window->acPracticeInformationMainExecute();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, (Lines{"You must enter a name.", "Phone does not match its format."}));
    // The row shows which edit feeds which column: wwDBEdit1 is "Fax" and wwDBEdit2, left empty,
    // is "Phone". A single row also shows that the refused Saves stored nothing.
    EXPECT_EQ(Rows("Select \"Name\", \"State\", \"Fax\", \"Phone\" from \"Practice\""),
              Lines{"Smith Dental|NY|555-123-4567|"});

    // A second opening edits the first row.
    TModalScript again;
    again.Then("halvo::TformCompanyEntry", [](QWidget& w) {
        auto& form = static_cast<TformCompanyEntry&>(w);
        EXPECT_EQ(form.edName->text(), QStringLiteral("Smith Dental"));
        form.DBEdit3->setFocus();
        QTest::keyClicks(form.DBEdit3, "Albany");
        Click(w, "btnSave");
    });
    window->acPracticeInformationMainExecute();
    // Still one row, with the name kept and the city added to it.
    EXPECT_EQ(Rows("Select \"Name\", \"City\" from \"Practice\""), Lines{"Smith Dental|Albany"});
    window->close();
}

TEST_F(SystemFormsTest, TheAboutBoxShowsTheSplashUntilAClick) {
    TUrlCatcher catcher;
    // Takes https links for the whole process, so the click below reaches the catcher and starts
    // no browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
    auto window = OpenMain();
    // Filled while the box is open and compared after it has closed.
    Lines labels;
    TModalScript script;
    script.Then("QDialog", [&](QWidget& w) {
        EXPECT_EQ(w.size(), QSize(422, 273));
        for (const char* name : {"Label1", "lblVersion", "lblminorversion"})
            labels.push_back(Child<QLabel>(w, name)->text().toStdString());
        auto* link = Child<QLabel>(w, "lblWebAddress");
        EXPECT_TRUE(link->font().underline());
        QTest::mouseClick(link, Qt::LeftButton);
        // The link uses its click for itself; the click on the panel is the one that closes the
        // box.
        EXPECT_TRUE(w.isVisible());
        QTest::mouseClick(Child<QWidget>(w, "Panel1"), Qt::LeftButton, {}, QPoint(5, 5));
    });
    window->acAboutMainExecute();
    EXPECT_TRUE(script.Done());
    // Removed before the catcher goes out of scope, so later tests get the normal handling back.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_EQ(labels, (Lines{"Halvo Document Archive", "Version 3.1", "Build 20"}));
    EXPECT_EQ(catcher.urls, QStringList{QString::fromLatin1(kProductWebAddress)});
    window->close();

    // The start-up splash is made by the registered routine.
    ASSERT_NE(RegisteredCreateSplash(), nullptr);
    // The first call fetches the routine and the second makes the splash, which the caller owns
    // and deletes here. It is never shown; only its flags and text are read.
    std::unique_ptr<QWidget> splash(RegisteredCreateSplash()());
    EXPECT_TRUE(splash->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(splash->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(Child<QLabel>(*splash, "lblVersion")->text(), QStringLiteral("Version 3.1"));
}

TEST_F(SystemFormsTest, SecuritySetupOpensForAnAdministrator) {
    // No stored "System" permission is left when the window is set up, so the command must open
    // the form without one.
    ExecuteOnDataSet("DELETE FROM \"Permission\" WHERE \"Task\"='System'");
    auto window = OpenMain();
    Lines lines;
    TModalScript script;
    script.Then("halvo::TformSecuritySetup", [&](QWidget& w) {
        for (int i = 1; i <= 7; ++i)
            lines.push_back(Child<QLabel>(w, ("Label" + std::to_string(i)).c_str())->text().toStdString());
        Click(w, "btnClose");
    });
    window->acSecuritySetupMainExecute();
    EXPECT_TRUE(script.Done());
    // Stops the test before the indexes below could reach past the end.
    ASSERT_EQ(lines.size(), 7u);
    // Label1 is at index 0 and is the heading, so Label6 at index 5 carries the text numbered 5.
    // The texts are compared exactly, trailing blanks included.
    EXPECT_EQ(lines[0], "Security is set up using Users, Groups, and Permissions.  ");
    EXPECT_EQ(lines[5], "5.  The default group\"Administrators\" can not be deleted.");
    EXPECT_EQ(lines[6], "6.  The \"Administrators\" group will always have access to \"Security Setup\".");
    window->close();
}

}  // namespace
}  // namespace halvo::testing

#include "systemforms_test.moc"
