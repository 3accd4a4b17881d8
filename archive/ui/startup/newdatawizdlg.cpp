// The new data set's setup wizard.
#include "newdatawizdlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "dmsbmain.h"
#include "hlvmain.h"
#include "qttext.h"
#include "sbdblookupcombo.h"
#include "sbdialogs.h"
#include "sblookupsearchbutton.h"
#include "sbmainhooks.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "sbsecurityforms.h"

namespace halvo {

namespace {

constexpr int kWizardWidth = 684;
constexpr int kWizardHeight = 426;

// One step's texts. They are turned into QString with fromLatin1, so they must stay within
// Latin-1; sheet becomes the page's object name.
struct TWizardPage {
    const char* sheet;
    const char* heading;
    const char* step;
    const char* explanation;
    const char* closing;
};

// The position in this table is the step number: entry 0 is step 1, entry 5 is step 6. The switch
// in btnNextClick and the test for step 6 in EnterStep count on these six entries in this order,
// so a page added or moved here needs changes there too.
const TWizardPage kPages[] = {
    {"tbpSecurity1",
     "'Welcome to the new dataset setup wizard.\nThis wizard will guide you through the initial progam setup.",
     "Step 1:  Security. ",
     "Halvo Document archive has the ability to restrict access to documents using Usernames, User Groups, "
     "Permissions and Document categories.  If you do not wish to restrict documents per user and do not want to "
     "add additional users, check \"Skip Security\" before clicking Next.",
     "Click Next to continue"},
    {"tbpSecurity2", "User Groups", "Step 2:  Security User Groups.",
     "Access to the documents within this program are granted to User Groups.  Users are then added to one or more "
     "groups.  The \"Administrators\" groups is created automatically and is designed to have full access to all the "
     "functions within the program.  Examples of other possible groups:  Front Office, Back Office, Accounting, "
     "Manager, Billing Department....",
     "Click Next to add User Groups"},
    {"tbpSecurity3", "Users", "Step 3:  Security Users.",
     "The \"Administrator\" user is created automatically.  Users created here will have access to log into Halvo "
     "Document Archive.  Users can also be used to limit access to certain functions of the program, such as editing "
     "documents or deleting.",
     "Click Next to add Users"},
    {"tbpSecurity4", "Document Categories", "Step 4:  Document Categories.",
     "Document categories can be used to limit access to certain documents.  Each document category can have view, "
     "edit, print and delete access granted or denied depending on the group that the user is assigned.",
     "Click Next to add Document Categories"},
    {"tbpSecurity5", "Group Permissions", "Step 5:  Group Permissions.",
     "Group Permissions are used in conjunction with Document categories to grant or limit access to certain "
     "documents.  Each document category can have view, edit, print and delete access granted or denied depending "
     "on the permissions assigned to the group.  Permissions also are used for access to functions such as User "
     "Creation and  whether or not to allow new index values.",
     "Click Next to configure Group Permissions"},
    {"tbpSearchOptions", "Document Search Options", "Step 6:  Document Search Options.",
     "This section determines how the documents are cataloged.  Documents can be filed by numbers, letters, dates, "
     "True/False values and/or a combination of these.  In addition to any custom search options, all documents "
     "are automatically indexed by the date they were scanned/imported.  Document can be searched by \"All "
     "Indexes\" as well.  This feature will find a document containing the values entered regardless of which index "
     "was used.     ",
     "Click Next to configure Document Search Options"},
};

// The parent owns the label; callers use the returned pointer only to style or place it.
QLabel* NamedLabel(QWidget* parent, const QString& name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// A pixel size keeps the text at the same height whatever the screen's point scaling, in line with
// the pixel size of the window.
QFont PixelFont(int pixels, bool bold) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The main window being set up: the visible one of the data set, else any.
TformHlvMain* FindMainWindow(const std::string& dataSetName) {
    TformHlvMain* any = nullptr;
    // Matches on the end of the window title: for a data set called "Demo" the title has to end in
    // " - Demo".
    const QString suffix = TextToQString(" - " + dataSetName);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* main = qobject_cast<TformHlvMain*>(widget);
        if (main == nullptr) continue;
        if (main->windowTitle().endsWith(suffix)) return main;
        // Each main window that does not match replaces the one before, so the fallback is the
        // last in the list. The result is null only when there is no main window at all.
        any = main;
    }
    return any;
}

}  // namespace

// Keeps a reference to the main window, which must therefore outlive the wizard. The constructor
// only builds the controls; SetUp has to be called before the wizard is shown, since it supplies
// the data set's name and the category lookup.
TformNewDataWizDlg::TformNewDataWizDlg(QWidget* parent, TformHlvMain& mainWindow)
    : QDialog(parent), qryDocCategory(std::make_unique<tSBquery>()), mainWindow_(mainWindow) {
    setObjectName(QStringLiteral("formNewDataWizDlg"));
    setWindowTitle(QStringLiteral("Setup Wizard"));
    setFont(PixelFont(11, false));
    resize(kWizardWidth, kWizardHeight);
    qryDocCategory->SetRequestSensitive(true);

    tbnWiz = new QTabWidget(this);
    tbnWiz->setObjectName(QStringLiteral("tbnWiz"));
    // Counts from 1 and goes into the object names, so the second page holds lblHeading2,
    // lblStep2, lblExplain2 and lblNext2.
    int number = 1;
    for (const TWizardPage& page : kPages) {
        // Created without a parent because addTab below hands the sheet to the tab widget, which
        // then owns it.
        auto* sheet = new QWidget;
        sheet->setObjectName(QString::fromLatin1(page.sheet));
        auto* layout = new QVBoxLayout(sheet);
        QLabel* heading = NamedLabel(sheet, QStringLiteral("lblHeading%1").arg(number), QString::fromLatin1(page.heading));
        heading->setFont(PixelFont(13, true));
        layout->addWidget(heading);
        auto* stepRow = new QHBoxLayout;
        stepRow->addWidget(NamedLabel(sheet, QStringLiteral("lblStep%1").arg(number), QString::fromLatin1(page.step)));
        // Only the first page carries the check box, and this is where ckSkip gets its value;
        // btnNextClick reads it in step 1.
        if (number == 1) {
            ckSkip = new QCheckBox(QStringLiteral("Skip Security "), sheet);
            ckSkip->setObjectName(QStringLiteral("ckSkip"));
            stepRow->addWidget(ckSkip);
        }
        stepRow->addStretch();
        layout->addLayout(stepRow);
        QLabel* explanation =
            NamedLabel(sheet, QStringLiteral("lblExplain%1").arg(number), QString::fromLatin1(page.explanation));
        explanation->setWordWrap(true);
        layout->addWidget(explanation);
        layout->addStretch();
        layout->addWidget(NamedLabel(sheet, QStringLiteral("lblNext%1").arg(number), QString::fromLatin1(page.closing)));
        // section keeps what stands before the first line break, so the two-line heading of step 1
        // gives a one-line tab title; the other headings pass unchanged.
        tbnWiz->addTab(sheet, QString::fromLatin1(page.heading).section(QLatin1Char('\n'), 0, 0));
        ++number;
    }

    auto* progress = new QGridLayout;
    QLabel* progressHeading = NamedLabel(this, QStringLiteral("lblSetupProgress"), QStringLiteral("Setup Progress"));
    progressHeading->setFont(PixelFont(11, true));
    progress->addWidget(progressHeading, 0, 0, 1, 2);
    // Pairs each caption with the address of the member pointer that is to receive its status
    // label. The loop below creates the label and stores it through that address.
    const std::pair<const char*, QLabel**> statuses[] = {
        {"Security Setup", &lblSecProgress},         {"User Groups", &lblGroupProgress},
        {"Users", &lblUserProgress},                 {"Document Categories", &lblDocCatProgress},
        {"Permissions", &lblPermissionsProgress},    {"Document Search Options", &lblDocOptProgress},
    };
    // Runs parallel to statuses: entry i names the label of entry i there. Both must keep the same
    // order and the length of six that the loop uses.
    const char* const statusNames[] = {"lblSecProgress",    "lblGroupProgress",       "lblUserProgress",
                                       "lblDocCatProgress", "lblPermissionsProgress", "lblDocOptProgress"};
    for (int i = 0; i < 6; ++i) {
        // Grid row 0 holds the "Setup Progress" heading, so entry i goes into row i + 1, and the
        // captions are named lblCaption1 to lblCaption6.
        progress->addWidget(NamedLabel(this, QStringLiteral("lblCaption%1").arg(i + 1),
                                       QString::fromLatin1(statuses[i].first)),
                            i + 1, 0);
        QLabel* status = NamedLabel(this, QString::fromLatin1(statusNames[i]), QString());
        *statuses[i].second = status;
        SetStatus(status, "Not Started", false);
        progress->addWidget(status, i + 1, 1);
    }

    // The category combo only opens the category list of step 4; it stays
    // behind its cover panel.
    lucCategory = new tsbdblookupCombo(this);
    lucCategory->setObjectName(QStringLiteral("lucCategory"));
    sbCat = new tsbLookupSearchButton(this);
    sbCat->setObjectName(QStringLiteral("sbCat"));
    sbCat->setToolTip(QStringLiteral("F6 Search"));
    sbCat->SetLookup(lucCategory);
    pnlCoverLucCat = new QLabel(QStringLiteral("pnlCoverLucCat"), this);
    pnlCoverLucCat->setObjectName(QStringLiteral("pnlCoverLucCat"));
    // Neither control is put into a layout or shown. Step 4 calls SearchLookup on the hidden combo
    // directly.
    lucCategory->hide();
    sbCat->hide();

    btnBack = new QPushButton(QStringLiteral("Back"), this);
    btnBack->setObjectName(QStringLiteral("btnBack"));
    btnBack->setDefault(true);
    btnNext = new QPushButton(QStringLiteral("Next"), this);
    btnNext->setObjectName(QStringLiteral("btnNext"));
    // A dialog has one default button at a time, so this later call takes the role over from Back:
    // Enter acts as Next unless the focus is on another button.
    btnNext->setDefault(true);
    auto* buttons = new QVBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnBack);
    buttons->addWidget(btnNext);

    auto* left = new QVBoxLayout;
    left->addWidget(tbnWiz, 1);
    left->addLayout(progress);
    left->addWidget(pnlCoverLucCat);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);

    connect(btnNext, &QPushButton::clicked, this, [this] { RunGuarded([this] { btnNextClick(); }); });
    connect(btnBack, &QPushButton::clicked, this, [this] { btnBackClick(); });
}

TformNewDataWizDlg::~TformNewDataWizDlg() {
    // qryDocCategory is a member and is destroyed before the QDialog base deletes the child
    // controls. The combo therefore gives up its lookup table here, while the query still exists,
    // and the button gives up the combo, which as the older child is deleted first.
    sbCat->SetLookup(nullptr);
    lucCategory->SetLookupTable(nullptr);
}

// The flag chooses only the colour: green for a finished step, red for every other text, "Skipped"
// and "In Process" included.
void TformNewDataWizDlg::SetStatus(QLabel* label, const char* text, bool complete) {
    label->setText(QString::fromLatin1(text));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, complete ? QColor(0, 128, 0) : QColor(Qt::red));
    label->setPalette(palette);
}

void TformNewDataWizDlg::SetUp(const std::string& dataSetName) {
    mainWindow_.SetupCategoryLookup(*lucCategory, *qryDocCategory, true);
    // The member is declared as a plain QWidget, hence the cast; the constructor made it a QLabel.
    // Clearing removes the name it was created with as its text.
    static_cast<QLabel*>(pnlCoverLucCat)->clear();
    dataSetName_ = dataSetName;
    btnBack->setEnabled(false);
    // With the tab bar hidden the user cannot pick a page directly. Pages change through EnterStep
    // alone, which keeps the visible page and step_ in agreement.
    tbnWiz->tabBar()->hide();
    EnterStep(1);
}

// Expects a step from 1 to 6; the tab index is one lower, so step 6 shows index 5. After
// construction, step_ is changed only here.
void TformNewDataWizDlg::EnterStep(int step) {
    tbnWiz->setCurrentIndex(step - 1);
    step_ = step;
    if (step == 1) {
        btnNext->setEnabled(true);
        btnBack->setEnabled(false);
    } else if (step < 6) {
        btnNext->setEnabled(true);
        btnBack->setEnabled(true);
    } else {
        // Next is not touched in the last step. It is still enabled from step 1 or 5, the two
        // steps that lead here, and now opens System Settings.
        btnBack->setEnabled(true);
    }
}

// Next does the work of the current step and then moves on. In steps 2, 3, 5 and 6 a dialog that
// returns false changes neither the status nor the page, so the user can press Next again or go
// back.
void TformNewDataWizDlg::btnNextClick() {
    TformdmSbMain* module = MainDataModule();
    // Without a data module the dialogs are given an empty session name.
    const std::string sessionName = module != nullptr ? module->hlvSessionMain->SessionName() : std::string();
    switch (step_) {
        case 1:
            if (ckSkip->isChecked()) {
                // Skipping marks the five security rows and jumps from step 1 to step 6. The row
                // for the search options stays "Not Started", because that step is still to be
                // done.
                for (QLabel* label :
                     {lblSecProgress, lblGroupProgress, lblUserProgress, lblDocCatProgress, lblPermissionsProgress})
                    SetStatus(label, "Skipped", false);
                EnterStep(6);
            } else {
                // This row stands for steps 2 to 5 together. It stays "In Process" until the group
                // permissions of step 5 are accepted.
                SetStatus(lblSecProgress, "In Process", false);
                EnterStep(2);
            }
            break;
        case 2:
            if (ShowGroupManager(this, kArchiveRegistryKey, dataSetName_, sessionName)) {
                SetStatus(lblGroupProgress, "Complete", true);
                EnterStep(3);
            }
            break;
        case 3:
            if (ShowUserManager(this, kArchiveRegistryKey, dataSetName_, sessionName)) {
                SetStatus(lblUserProgress, "Complete", true);
                EnterStep(4);
            }
            break;
        case 4:
            // This step has no condition: whenever the category list returns, it counts as
            // complete and step 5 follows.
            lucCategory->SearchLookup(false, "&Close");
            SetStatus(lblDocCatProgress, "Complete", true);
            EnterStep(5);
            break;
        case 5:
            if (ShowGroupPermissions(this, kArchiveRegistryKey, dataSetName_, true, sessionName)) {
                SetStatus(lblPermissionsProgress, "Complete", true);
                // The permissions are the last of the security steps, so the row for the whole
                // security set-up is finished along with its own.
                SetStatus(lblSecProgress, "Complete", true);
                EnterStep(6);
            }
            break;
        // Step 6 ends here. accept closes the wizard, and with it the exec call in
        // ShowSetupWizard.
        default:
            if (mainWindow_.RunSystemSettings()) {
                // The settings are stored: the last step is done before the
                // wizard says so.
                SetStatus(lblDocOptProgress, "Complete", true);
                ShowMessageBox(this, kSetupCompleteText);
                accept();
            }
            break;
    }
}

void TformNewDataWizDlg::btnBackClick() {
    // Going back changes the page only; statuses already set stay as they are. In step 1 nothing
    // happens.
    if (step_ > 1) EnterStep(step_ - 1);
}

void ShowSetupWizard(QWidget* owner, const std::string& dataSetName) {
    TformHlvMain* main = FindMainWindow(dataSetName);
    // The wizard needs a main window for its category lookup and its last step, so without one it
    // is not shown at all.
    if (main == nullptr) return;
    TformNewDataWizDlg wizard(owner != nullptr ? owner : QApplication::activeWindow(), *main);
    // Has to come before exec: it stores the name that the group, user and permission dialogs are
    // given.
    wizard.SetUp(dataSetName);
    wizard.exec();
}

// The main window reaches the wizard through this function pointer, so this must have run before
// the hook is used.
void InstallSetupWizard() { MainHooks().ShowSetupWizard = &ShowSetupWizard; }

}  // namespace halvo
