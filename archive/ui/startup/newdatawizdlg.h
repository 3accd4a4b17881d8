// The setup wizard of a new data set: six steps, each opening a dialog
// that another unit owns (the group manager, the user manager, the
// category search list, the group permissions and the main window's System
// Settings), with the progress of the set-up beside them. The wizard
// stores nothing itself; a data set counts as set up once System Settings
// has stored "String 1 Name", so a wizard closed early runs again the next
// time the main window opens on the data set.
#pragma once

#include <QDialog>

#include <array>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace halvo {

class TformHlvMain;
class tSBquery;
class tsbLookupSearchButton;
class tsbdblookupCombo;

inline constexpr char kSetupCompleteText[] = "Initial Setup Complete.";

class TformNewDataWizDlg : public QDialog {
    Q_OBJECT

public:
    // The main window being set up runs the category lookup's set-up and
    // the settings step.
    TformNewDataWizDlg(QWidget* parent, TformHlvMain& mainWindow);
    ~TformNewDataWizDlg() override;

    QTabWidget* tbnWiz;
    QPushButton* btnBack;
    QPushButton* btnNext;
    QCheckBox* ckSkip;
    QLabel* lblSecProgress;
    QLabel* lblGroupProgress;
    QLabel* lblUserProgress;
    QLabel* lblDocCatProgress;
    QLabel* lblPermissionsProgress;
    QLabel* lblDocOptProgress;
    tsbdblookupCombo* lucCategory;
    tsbLookupSearchButton* sbCat;
    QWidget* pnlCoverLucCat;
    std::unique_ptr<tSBquery> qryDocCategory;

    // Keeps the data set's name, prepares the category lookup and enters
    // step 1.
    void SetUp(const std::string& dataSetName);
    int Step() const { return step_; }

    void btnNextClick();
    void btnBackClick();

private:
    void EnterStep(int step);
    static void SetStatus(QLabel* label, const char* text, bool complete);

    TformHlvMain& mainWindow_;
    std::string dataSetName_;
    int step_ = 1;
};

// Creates the wizard (owner null: the application) for the data set, shows
// it modally and frees it.
void ShowSetupWizard(QWidget* owner, const std::string& dataSetName);

// Registers the wizard with the main window.
void InstallSetupWizard();

}  // namespace halvo
