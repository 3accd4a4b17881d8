// The setup wizard on a data set with its main window: skipping security,
// the steps' dialogs answered or cancelled, the status labels and buttons,
// and the wizard running again until the settings are saved.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QTabBar>
#include <QTabWidget>

#include <QPushButton>

#include "hlvmain.h"
#include "systemforms_fixture.h"
#include "newdatawizdlg.h"
#include "qxsplash.h"
#include "sbprogramhooks.h"
#include "sbmemtable.h"
#include "sbsecurity.h"
#include "sbsecurityforms.h"

namespace halvo::testing {
namespace {

// Fixture for the wizard tests. A test opens the main window, hands it to the wizard by reference
// and clicks through the steps, so the window is declared first and outlives the wizard. Dialogs a
// step opens are modal: a click returns after the dialog has closed, so the answers are queued in
// a TModalScript before the click.
class SetupWizardTest : public SystemFormsFixture {
protected:
    // The caller owns the window. SetUpWindow can itself run the setup wizard when that hook is
    // installed, so a script answering the wizard has to exist before this is called.
    std::unique_ptr<TformHlvMain> OpenMain() {
        auto window = std::make_unique<TformHlvMain>();
        window->SetUpWindow(DataSetName());
        return window;
    }
    static std::string Status(QLabel* label) { return label->text().toStdString(); }
    // Reads the text colour the status is drawn in: red for a step still open or skipped,
    // QColor(0, 128, 0) once it is complete.
    static QColor Colour(QLabel* label) { return label->palette().color(QPalette::WindowText); }
};

TEST_F(SetupWizardTest, SkippingSecurityGoesToTheSearchOptions) {
    auto window = OpenMain();
    TformNewDataWizDlg wizard(nullptr, *window);
    wizard.SetUp(DataSetName());
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Setup Wizard"));
    EXPECT_EQ(wizard.size(), QSize(684, 426));
    EXPECT_EQ(wizard.Step(), 1);
    EXPECT_FALSE(wizard.btnBack->isEnabled());
    EXPECT_TRUE(wizard.btnNext->isEnabled());
    // The wizard is never shown here, so isVisible would be false for any child. isVisibleTo asks
    // whether the tab bar would appear if the wizard were shown.
    EXPECT_FALSE(wizard.tbnWiz->tabBar()->isVisibleTo(&wizard));
    EXPECT_EQ(Child<QLabel>(wizard, "lblHeading1")->text().left(1), QStringLiteral("'"));
    EXPECT_EQ(Status(wizard.lblSecProgress), "Not Started");
    EXPECT_EQ(Colour(wizard.lblSecProgress), QColor(Qt::red));

    // Skipping jumps from step 1 to step 6 and marks the five security labels at once. They stay
    // red, so a skipped step can't be mistaken for a completed one.
    wizard.ckSkip->setChecked(true);
    wizard.btnNext->click();
    EXPECT_EQ(wizard.Step(), 6);
    EXPECT_EQ(wizard.tbnWiz->currentWidget()->objectName(), QStringLiteral("tbpSearchOptions"));
    for (QLabel* label : {wizard.lblSecProgress, wizard.lblGroupProgress, wizard.lblUserProgress,
                          wizard.lblDocCatProgress, wizard.lblPermissionsProgress}) {
        EXPECT_EQ(Status(label), "Skipped");
        EXPECT_EQ(Colour(label), QColor(Qt::red));
    }
    EXPECT_EQ(Status(wizard.lblDocOptProgress), "Not Started");
    EXPECT_TRUE(wizard.btnBack->isEnabled());
    // Back goes to the neighbouring step 5, not to step 1 where the jump began.
    wizard.btnBack->click();
    EXPECT_EQ(wizard.Step(), 5);

    // Step 5 runs the permissions; a cancel keeps the step and its status.
    TModalScript script;
    // Two answers for two clicks on Next: the first click meets btnClose and stays on step 5, the
    // second meets btnSave and moves on to step 6.
    script.Then("halvo::TformGroupPermissions", [](QWidget& w) { Click(w, "btnClose"); });
    script.Then("halvo::TformGroupPermissions", [](QWidget& w) { Click(w, "btnSave"); });
    wizard.btnNext->click();
    EXPECT_EQ(wizard.Step(), 5);
    EXPECT_EQ(Status(wizard.lblPermissionsProgress), "Skipped");
    wizard.btnNext->click();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(wizard.Step(), 6);
    EXPECT_EQ(Status(wizard.lblPermissionsProgress), "Complete");
    EXPECT_EQ(Colour(wizard.lblPermissionsProgress), QColor(0, 128, 0));
    // Saving the permissions also turns the overall security label from "Skipped" to "Complete",
    // although steps 2 to 4 were not run.
    EXPECT_EQ(Status(wizard.lblSecProgress), "Complete");
}

TEST_F(SetupWizardTest, TheSecurityStepsRunTheirDialogs) {
    auto window = OpenMain();
    TformNewDataWizDlg wizard(nullptr, *window);
    wizard.SetUp(DataSetName());
    // Step 1 opens no dialog, so nothing is scripted for this click.
    wizard.btnNext->click();
    EXPECT_EQ(wizard.Step(), 2);
    EXPECT_EQ(Status(wizard.lblSecProgress), "In Process");

    TModalScript script;
    // Closing the group manager by its window leaves the step undone, while its btnClose completes
    // it. In the permissions form btnClose is the cancel.
    script.Then("halvo::TformGroupManager", [](QWidget& w) { w.close(); });
    wizard.btnNext->click();
    EXPECT_EQ(wizard.Step(), 2);
    EXPECT_EQ(Status(wizard.lblGroupProgress), "Not Started");
    script.Then("halvo::TformGroupManager", [](QWidget& w) { Click(w, "btnClose"); });
    wizard.btnNext->click();
    EXPECT_EQ(wizard.Step(), 3);
    EXPECT_EQ(Status(wizard.lblGroupProgress), "Complete");
    script.Then("halvo::TformUserManager", [](QWidget& w) { Click(w, "btnClose"); });
    wizard.btnNext->click();
    EXPECT_EQ(wizard.Step(), 4);
    // The category list completes the step whatever the user does there.
    script.Then("halvo::TFormsbList", [](QWidget& w) { w.close(); });
    wizard.btnNext->click();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(wizard.Step(), 5);
    EXPECT_EQ(Status(wizard.lblDocCatProgress), "Complete");
    // Going back keeps what was done.
    wizard.btnBack->click();
    // Two clicks lead from step 5 to step 3. Going back opens no dialog, and the label of step 4
    // keeps its "Complete".
    wizard.btnBack->click();
    EXPECT_EQ(wizard.Step(), 3);
    EXPECT_EQ(Status(wizard.lblDocCatProgress), "Complete");
    EXPECT_TRUE(wizard.btnBack->isEnabled());
    EXPECT_TRUE(wizard.btnNext->isEnabled());
}

TEST_F(SetupWizardTest, AWizardRunToTheEndShowsEveryStepDoneWithTheCompletionText) {
    auto window = OpenMain();
    TformNewDataWizDlg wizard(nullptr, *window);
    wizard.SetUp(DataSetName());
    TModalScript script;
    script.Then("halvo::TformGroupManager", [](QWidget& w) { Click(w, "btnClose"); });
    script.Then("halvo::TformUserManager", [](QWidget& w) { Click(w, "btnClose"); });
    script.Then("halvo::TFormsbList", [](QWidget& w) { w.close(); });
    script.Then("halvo::TformGroupPermissions", [](QWidget& w) { Click(w, "btnSave"); });
    script.Then("halvo::TformOptEntryArchive", [](QWidget& w) { Click(w, "btnSave"); });
    // The list as it stands while the completion text is shown.
    Lines texts;
    Lines statuses;
    // The labels are read inside the answer because the message box is still open then and the
    // wizard has not yet ended. Note(texts) builds an action, which is called at once on the same
    // box to record its text.
    script.Then("QMessageBox", [&](QWidget& w) {
        for (QLabel* label : {wizard.lblSecProgress, wizard.lblGroupProgress, wizard.lblUserProgress,
                              wizard.lblDocCatProgress, wizard.lblPermissionsProgress, wizard.lblDocOptProgress})
            statuses.push_back(Status(label) + (Colour(label) == QColor(0, 128, 0) ? " green" : " not green"));
        Note(texts)(w);
    });
    // Six clicks use six answers: the first opens nothing, the next four open one dialog each, and
    // the last opens the options form and then the message box.
    for (int step = 1; step <= 6; ++step) wizard.btnNext->click();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, Lines{kSetupCompleteText});
    EXPECT_EQ(statuses, Lines(6, "Complete green"));
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
}

TEST_F(SetupWizardTest, ThePermissionStepGivesANewGroupEverythingButTheSecuritySetup) {
    // The group has to exist before the permissions form opens, since the form's table has a
    // column named after it.
    AddGroup(DataSetName(), Module().hlvSessionMain->SessionName(), "Clerks");
    auto window = OpenMain();
    TformNewDataWizDlg wizard(nullptr, *window);
    wizard.SetUp(DataSetName());
    // Skipping to step 6 and going back one reaches the permissions without answering the group,
    // user and category dialogs.
    wizard.ckSkip->setChecked(true);
    wizard.btnNext->click();
    wizard.btnBack->click();
    ASSERT_EQ(wizard.Step(), 5);
    std::vector<std::string> shown;
    TModalScript script;
    script.Then("halvo::TformGroupPermissions", [&shown](QWidget& w) {
        // The table holds a row per task and action and a column per group. Locate moves to the
        // row that the following FieldByName calls read, so its result is checked first.
        TsbMemTable& grid = *static_cast<TformGroupPermissions&>(w).mtblPerm;
        for (const char* action : {"Security Setup", "Settings"}) {
            EXPECT_TRUE(grid.Locate("Task;Action", std::vector<TORXVariant>{"System", action}));
            shown.push_back(std::string(action) + " " + grid.FieldByName("Administrators").AsString() + " " +
                            grid.FieldByName("Clerks").AsString());
        }
        EXPECT_TRUE(grid.Locate("Task;Action", std::vector<TORXVariant>{"Document", "Edit"}));
        shown.push_back("Edit " + grid.FieldByName("Clerks").AsString());
        Click(w, "btnSave");
    });
    wizard.btnNext->click();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(shown, (std::vector<std::string>{"Security Setup True False", "Settings True True", "Edit True"}));
    // Reads the stored row after the save, to show that the refusal reached the data set and was
    // not just displayed.
    EXPECT_EQ(ReadRows(DataSetName(), "Select \"Allow Action\" from \"Permission\" where \"Group\"='Clerks' and "
                                      "\"Action\"='Security Setup'"),
              (std::vector<std::string>{"False"}));
}

TEST_F(SetupWizardTest, AWizardClosedEarlyRunsAgainUntilTheSettingsAreSaved) {
    // Without this row the data set counts as not yet set up, so opening it runs the wizard.
    ExecuteOnDataSet("DELETE FROM \"Settings\" WHERE \"Setting\"='String 1 Name'");
    InstallSetupWizard();
    TModalScript script;
    // Queued before OpenMain because the wizard runs inside it. Closing it at step 1 saves no
    // settings, which leaves the next opening to run it again.
    script.Then("halvo::TformNewDataWizDlg", [](QWidget& w) { w.close(); });
    auto window = OpenMain();
    EXPECT_TRUE(script.Done());
    window.reset();

    Lines texts;
    // The first click skips from step 1 to step 6, the second opens the options form. That form
    // and the message box are answered while this action is still running, and finishing step 6
    // ends the wizard.
    script.Then("halvo::TformNewDataWizDlg", [](QWidget& w) {
        static_cast<TformNewDataWizDlg&>(w).ckSkip->setChecked(true);
        Click(w, "btnNext");
        Click(w, "btnNext");
    });
    script.Then("halvo::TformOptEntryArchive", [](QWidget& w) { Click(w, "btnSave"); });
    script.Then("QMessageBox", Note(texts));
    window = OpenMain();
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(texts, Lines{"Initial Setup Complete."});
    window.reset();

    // Set up now: the next opening runs no wizard.
    MainHooks().ShowSetupWizard = [](QWidget*, const std::string&) { ADD_FAILURE() << "the wizard ran again"; };
    // Opening the window is the whole check: the hook now reports a failure if it is called.
    window = OpenMain();
}

}  // namespace
}  // namespace halvo::testing
