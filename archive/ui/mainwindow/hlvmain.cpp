// The main window: its components and centres, set-up, the centre and list
// commands, the system commands, the status bar and closing.
#include "hlvmain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "dmsbmain.h"
#include "hlvcreatedata.h"
#include "orxfilemgr.h"
#include "orxstring_collate.h"
#include "qttext.h"
#include "sbarchiveoptions.h"
#include "sbarchivestate.h"
#include "sbdatabase.h"
#include "sbdialogs.h"
#include "sbdocumentimage.h"
#include "sbformstate.h"
#include "sblist.h"
#include "sbmainhooks.h"
#include "sbnavpanel.h"
#include "sbProgressMeter.h"
#include "sbprogramhooks.h"
#include "sbprompts.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "sbsecurity.h"
#include "sbsystem.h"

namespace halvo {

namespace {

// Height of pnlLeft in pixels while the Document list is shown. AfterListShown switches between
// this and kLeftHeight, so a document list leaves 467 - 363 = 104 pixels of the left column free
// below the buttons.
constexpr int kLeftHeightWithSearch = 363;
constexpr int kLeftHeight = 467;
// Length in milliseconds of the busy period that EnterBusy starts. A second centre command within
// these 200 ms is dropped, not queued.
constexpr int kBusyMs = 200;

// The field lists: table, key column and the word of the centre captions.
struct TFieldList {
    // Doubles as the suffix of the action manager's object name: acStrIntListExecute looks up "am"
    // + table, so "Integer1" has to match the manager "amInteger1".
    const char* table;
    const char* column;
    // Lower-case form used in the button captions such as "Add new string 1...".
    // ApplyFieldCaptions searches for it case-sensitively, so it must match the spelling the
    // constructor builds the captions from.
    const char* word;
    int field;  // index among the user-defined fields
};
// Row order is shared by acFieldList, amFields, kListActionNames, kManagers and the first eight
// lookup queries, and the constructor takes rows 0 to 4 as strings and the rest as integers.
// Moving a row means moving it in every one of them. The field indexes are not consecutive: they
// jump from 4 to 10 at the first integer.
constexpr TFieldList kFieldLists[8] = {
    {"String1", "String 1", "string 1", 0},    {"String2", "String 2", "string 2", 1},
    {"String3", "String 3", "string 3", 2},    {"String4", "String 4", "string 4", 3},
    {"String5", "String 5", "string 5", 4},    {"Integer1", "Integer 1", "integer 1", 10},
    {"Integer2", "Integer 2", "integer 2", 11}, {"Integer3", "Integer 3", "integer 3", 12},
};

// Turns a menu caption into the part of an object name that follows "am": "&Documents" becomes
// "Documents", which OpenCentre extends to "amDocuments". Spaces go too, since object names have
// none.
std::string StripCaption(const std::string& caption) {
    std::string text;
    for (char c : caption)
        if (c != '&') text += c;
    std::string result;
    for (char c : text)
        if (c != ' ') result += c;
    return result;
}

// While the main window is open its banner answers the data layer's
// override calls; everything else goes to the prompts that were registered
// before (the dialogs when none were).
class TMainWindowPrompts : public TsbPrompts {
public:
    TMainWindowPrompts(TformHlvMain& window, TsbPrompts* previous) : window_(&window), previous_(previous) {}
    void ShowMessage(const std::string& text) override { Target().ShowMessage(text); }
    bool AskYesNo(const std::string& text) override { return Target().AskYesNo(text); }
    bool ShowAccessDenied(const std::array<std::string, 4>& lines, const std::string& databaseName,
                          const std::string& sessionName, std::string& overrideUser) override {
        return Target().ShowAccessDenied(lines, databaseName, sessionName, overrideUser);
    }
    void ShowOverrideBanner(bool on) override {
        if (window_ != nullptr) window_->ShowOverrideBanner(on);
    }

private:
    // Chosen afresh on every call, so the three forwarding methods share one rule: the earlier
    // prompts if there were any, otherwise the dialogs owned by this object.
    TsbPrompts& Target() { return previous_ != nullptr ? *previous_ : dialogs_; }
    // A QPointer becomes null when the window is destroyed. ShowMainWindow destroys the window
    // while this object is still registered, so a banner call in that interval finds null and does
    // nothing.
    QPointer<TformHlvMain> window_;
    // Not owned. It must outlive this object, and ShowMainWindow registers it again at the end.
    TsbPrompts* previous_;
    TsbDialogPrompts dialogs_;
};

}  // namespace

TsbActionManager::TsbActionManager(QObject* parent, const char* name) : QObject(parent) {
    setObjectName(QString::fromLatin1(name));
}

// The manager is the parent of the action and so deletes it. The order of the calls matters to
// other code: the centre commands trigger Actions.front(), and ApplyFieldCaptions addresses
// entries 1 to 3 by index.
QAction* TsbActionManager::Add(const char* name, const QString& caption, int tag, bool visible) {
    auto* action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setProperty("Tag", tag);
    action->setVisible(visible);
    Actions.push_back(action);
    return action;
}

TformHlvMain::TformHlvMain(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("formHlvMain"));
    setWindowTitle(QString::fromLatin1(kMainWindowTitle));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(976, 680);
    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(11);
    setFont(arial);

    // ---- action managers
    AcMainDoc = new TsbActionManager(this, "AcMainDoc");
    acDocMandocuments = AcMainDoc->Add("acDocMandocuments", QStringLiteral("&Documents"));
    acDocManCategories = AcMainDoc->Add("acDocManCategories", QStringLiteral("&Categories"));
    static constexpr const char* kListActionNames[8] = {"acString1List",  "acString2List",  "acString3List",
                                                        "acString4List",  "acString5List",  "acInteger1List",
                                                        "acInteger2List", "acInteger3List"};
    for (int i = 0; i < 8; ++i)
        acFieldList[i] = AcMainDoc->Add(kListActionNames[i], QString::fromLatin1(kFieldLists[i].column));
    Action102 = AcMainDoc->Add("Action102", QStringLiteral("&Open Data Set"));
    Action104 = AcMainDoc->Add("Action104", QStringLiteral("&Company Information"));
    Action103 = AcMainDoc->Add("Action103", QStringLiteral("S&ettings"));
    Action105 = AcMainDoc->Add("Action105", QStringLiteral("&Security Setup"));
    Action106 = AcMainDoc->Add("Action106", QStringLiteral("&About"));
    Action48 = AcMainDoc->Add("Action48", QStringLiteral("E&xit"));

    amDocuments = new TsbActionManager(this, "amDocuments");
    // Hidden, so it is no visible command, but it has to stay first in the manager: OpenCentre
    // triggers the first action to show the centre's list. Action42 and the "List" action of each
    // field manager play the same part.
    QAction* acDocumentList = amDocuments->Add("acDocumentList", QStringLiteral("List"), 0, false);
    amDocuments->Add("Action47", QStringLiteral("View Documents"), 5);
    amDocuments->Add("acDocManager", QStringLiteral("  Preview all documents..."));
    amDocuments->Add("acPreviewthisdoc", QStringLiteral("  Preview this document..."));
    amDocuments->Add("Action49", QStringLiteral("Manage Documents"), 5);
    amDocuments->Add("acScanDoc", QStringLiteral("  Scan Document..."));
    amDocuments->Add("acImportDocument", QStringLiteral("  Import Document..."));
    QAction* action50 = amDocuments->Add("Action50", QStringLiteral("  Edit this document..."));
    QAction* action52 = amDocuments->Add("Action52", QStringLiteral("  Delete this document..."));
    amDocuments->Add("Action53", QStringLiteral("Print Documents"), 5);
    amDocuments->Add("acPrintDocFromList", QStringLiteral("  Print this document..."));
    amDocuments->Add("acprintalldocs", QStringLiteral("  Print all documents..."));

    amCategories = new TsbActionManager(this, "amCategories");
    QAction* action42 = amCategories->Add("Action42", QStringLiteral("List"), 0, false);
    QAction* addCategory = amCategories->Add("acAddNewCat", QStringLiteral("Add new category..."), 2);
    QAction* action44 = amCategories->Add("Action44", QStringLiteral("Edit this category..."));
    QAction* action45 = amCategories->Add("Action45", QStringLiteral("Delete this category..."));
    QAction* action46 = amCategories->Add("Action46", QStringLiteral("Customize view..."), 2);

    // Nothing starts while a job runs (its progress window exists).
    auto guarded = [](auto handler) {
        // The job test runs each time the action fires, not when it is connected. The handler is
        // captured by copy because the connection outlives this constructor.
        return [handler] {
            if (!ProgressJobRunning()) RunGuarded(handler);
        };
    };
    // Several managers share the same four handlers, which act on whichever list is current. A
    // null argument means the set has no such command here; the documents pass null for add and
    // customise. Capturing by reference is enough since the lambda is used only within the
    // constructor, while the connected handlers capture just this.
    auto listCommands = [&](QAction* add, QAction* edit, QAction* remove, QAction* customise) {
        if (add != nullptr) connect(add, &QAction::triggered, this, guarded([this] { acListAddExecute(); }));
        connect(edit, &QAction::triggered, this, guarded([this] { acListEditExecute(); }));
        connect(remove, &QAction::triggered, this, guarded([this] { acListDeleteExecute(); }));
        if (customise != nullptr)
            connect(customise, &QAction::triggered, this, guarded([this] { acListCustviewExecute(); }));
    };
    listCommands(nullptr, action50, action52, nullptr);
    listCommands(addCategory, action44, action45, action46);
    connect(acDocumentList, &QAction::triggered, this, guarded([this] { acDocumentListExecute(); }));
    connect(action42, &QAction::triggered, this, guarded([this] { Action42Execute(); }));

    static constexpr const char* kManagers[8] = {"amString1",  "amString2",  "amString3",  "amString4",
                                                 "amString5",  "amInteger1", "amInteger2", "amInteger3"};
    for (int i = 0; i < 8; ++i) {
        // Takes what follows the space in the column name, "1" from "String 1" or "3" from
        // "Integer 3", so that the actions get names such as "acAddInteger3".
        const std::string number = std::string(kFieldLists[i].column).substr(std::string(kFieldLists[i].column).find(' ') + 1);
        const bool isString = i < 5;
        const std::string kind = isString ? "String" : "Integer";
        const std::string word = kFieldLists[i].word;
        amFields[i] = new TsbActionManager(this, kManagers[i]);
        // The five Add calls fix the indexes: 0 list, 1 add, 2 edit, 3 delete, 4 customise.
        // ApplyFieldCaptions renames entries 1 to 3, so a new action belongs at the end. The
        // temporary name strings live until the call returns, by which time Add has copied them.
        QAction* first =
            amFields[i]->Add(("acList" + kind + number).c_str(), QStringLiteral("List"), 0, false);
        QAction* add = amFields[i]->Add(("acAdd" + kind + number).c_str(),
                                        TextToQString("Add new " + word + "..."), 2);
        QAction* edit = amFields[i]->Add(("acEdit" + kind + number).c_str(),
                                         TextToQString("Edit this " + word + "..."));
        QAction* remove = amFields[i]->Add(("acDelete" + kind + number).c_str(),
                                           TextToQString("Delete this " + word + "..."));
        QAction* customise = amFields[i]->Add(i == 0 ? "Action108" : ("acCustomize" + kind + number).c_str(),
                                              QStringLiteral("Customize view..."), 2);
        listCommands(add, edit, remove, customise);
        // The field name is looked up when the action fires, so a name changed in the settings
        // shows in the next list without connecting again.
        connect(first, &QAction::triggered, this, guarded([this, i] {
                    ShowFieldList(kFieldLists[i].column, kFieldLists[i].table,
                                  UserFieldName(DocArchiveOptions(), kFieldLists[i].field));
                }));
        // Keeps the captions as designed. ApplyFieldCaptions starts from them on every run,
        // because after one replacement the placeholder word is no longer in the text.
        for (QAction* a : {add, edit, remove}) designCaptions_.push_back({a, a->text()});
    }
    // Must be recorded before RefreshAccelerators runs at the end of the constructor. From then on
    // the text may hold an ampersand, as in "S&tring 2", and a search for "String 2" would fail.
    for (int i = 0; i < 8; ++i) designCaptions_.push_back({acFieldList[i], acFieldList[i]->text()});

    connect(acDocMandocuments, &QAction::triggered, this, guarded([this] { acCentersExecute(acDocMandocuments); }));
    connect(acDocManCategories, &QAction::triggered, this,
            guarded([this] { acCentersExecute(acDocManCategories); }));
    for (int i = 0; i < 8; ++i)
        connect(acFieldList[i], &QAction::triggered, this, guarded([this, i] { acStrIntListExecute(i); }));
    connect(Action102, &QAction::triggered, this, guarded([this] { acChangeDatasetMainExecute(); }));
    connect(Action104, &QAction::triggered, this, guarded([this] { acPracticeInformationMainExecute(); }));
    connect(Action103, &QAction::triggered, this, guarded([this] { acSystemSettingsMainExecute(); }));
    connect(Action105, &QAction::triggered, this, guarded([this] { acSecuritySetupMainExecute(); }));
    connect(Action106, &QAction::triggered, this, guarded([this] { acAboutMainExecute(); }));
    connect(Action48, &QAction::triggered, this, [this] { acMMExitCenterExecute(); });
    ConnectDocumentCommands();

    // ---- left column
    pnlActivities = new QWidget(this);
    pnlActivities->setObjectName(QStringLiteral("pnlActivities"));
    pnlActivities->setFixedWidth(155);
    pnlActivities->setAutoFillBackground(true);
    QPalette desktop = pnlActivities->palette();
    desktop.setColor(QPalette::Window, palette().color(QPalette::Dark));
    pnlActivities->setPalette(desktop);
    pnlButtons = new tsbNavpanel(pnlActivities);
    pnlButtons->setObjectName(QStringLiteral("pnlButtons"));
    pnlButtons->setFixedHeight(77);
    pnlButtons->setAutoFillBackground(true);
    QPalette green = pnlButtons->palette();
    green.setColor(QPalette::Window, QColor(192, 220, 192));
    pnlButtons->setPalette(green);
    lblDescription = new QLabel(pnlButtons);
    lblDescription->setObjectName(QStringLiteral("lblDescription"));
    lblDescription->setAlignment(Qt::AlignCenter);
    lblDescription->setGeometry(0, 0, 155, 77);
    // A QLabel has no double-click signal, so the window watches the mouse events itself in
    // eventFilter. The label covers the whole panel, hence a filter on both.
    lblDescription->installEventFilter(this);
    pnlButtons->installEventFilter(this);
    pnlLeft = new tsbNavpanel(pnlActivities);
    pnlLeft->setObjectName(QStringLiteral("pnlLeft"));
    pnlLeft->setFixedHeight(kLeftHeight);
    RzClockStatus1 = new QLabel(pnlActivities);
    RzClockStatus1->setObjectName(QStringLiteral("RzClockStatus1"));
    QFont clockFont = font();
    clockFont.setPixelSize(9);
    RzClockStatus1->setFont(clockFont);
    QPalette white = RzClockStatus1->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    RzClockStatus1->setPalette(white);
    CreateExportComponents();
    auto* left = new QVBoxLayout(pnlActivities);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    left->addWidget(pnlButtons);
    left->addWidget(pnlLeft);
    left->addStretch();
    left->addWidget(RzClockStatus1);

    // ---- menu, title strip, content
    PanelMenu = new QWidget(this);
    PanelMenu->setObjectName(QStringLiteral("PanelMenu"));
    PanelMenu->setFixedHeight(24);
    ActionMainMenuBarDocMan = new QMenuBar(PanelMenu);
    ActionMainMenuBarDocMan->setObjectName(QStringLiteral("ActionMainMenuBarDocMan"));
    // Keeps the menu bar inside PanelMenu on platforms such as macOS, where Qt would otherwise
    // move it to the system's own menu bar.
    ActionMainMenuBarDocMan->setNativeMenuBar(false);
    QFont menuFont(QStringLiteral("Segoe UI"));
    menuFont.setPixelSize(12);
    ActionMainMenuBarDocMan->setFont(menuFont);
    ActionMainMenuBarDocMan->addAction(acDocMandocuments);
    ActionMainMenuBarDocMan->addAction(acDocManCategories);
    mnuLists = ActionMainMenuBarDocMan->addMenu(QStringLiteral("&Lists"));
    mnuLists->setObjectName(QStringLiteral("mnuLists"));
    for (QAction* a : acFieldList) mnuLists->addAction(a);
    mnuSystem = ActionMainMenuBarDocMan->addMenu(QStringLiteral("S&ystem"));
    mnuSystem->setObjectName(QStringLiteral("mnuSystem"));
    for (QAction* a : {Action102, Action104, Action103, Action105, Action106}) mnuSystem->addAction(a);
    ActionMainMenuBarDocMan->addAction(Action48);
    auto* menuLayout = new QHBoxLayout(PanelMenu);
    menuLayout->setContentsMargins(0, 0, 0, 0);
    menuLayout->addWidget(ActionMainMenuBarDocMan);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFixedHeight(22);
    Panel2->setAutoFillBackground(true);
    QPalette whiteStrip = Panel2->palette();
    whiteStrip.setColor(QPalette::Window, Qt::white);
    Panel2->setPalette(whiteStrip);
    lblBigDescription = new QLabel(Panel2);
    lblBigDescription->setObjectName(QStringLiteral("lblBigDescription"));
    QFont big = font();
    big.setPixelSize(16);
    big.setBold(true);
    lblBigDescription->setFont(big);
    QPalette grey = lblBigDescription->palette();
    grey.setColor(QPalette::WindowText, Qt::gray);
    lblBigDescription->setPalette(grey);
    auto* stripLayout = new QHBoxLayout(Panel2);
    stripLayout->setContentsMargins(6, 0, 0, 0);
    stripLayout->addWidget(lblBigDescription);

    PnlContainer = new QWidget(this);
    PnlContainer->setObjectName(QStringLiteral("PnlContainer"));
    auto* content = new QGridLayout(PnlContainer);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    pnlExtraSearch = new QWidget(PnlContainer);
    pnlExtraSearch->setObjectName(QStringLiteral("pnlExtraSearch"));
    pnlExtraSearch->hide();
    content->addWidget(pnlExtraSearch, 0, 0);
    // Row 0 holds the search panel and takes no height while that is hidden; row 1 receives all
    // the spare height.
    content->setRowStretch(1, 1);

    RzStatusBar1 = new QStatusBar(this);
    RzStatusBar1->setObjectName(QStringLiteral("RzStatusBar1"));
    RzStatusBar1->setSizeGripEnabled(false);
    pnlPath = new QLabel(RzStatusBar1);
    pnlPath->setObjectName(QStringLiteral("pnlPath"));
    pnlPath->setFixedWidth(428);
    pnlPath->setAutoFillBackground(true);
    pnlPath->installEventFilter(this);
    pnlUser = new QLabel(RzStatusBar1);
    pnlUser->setObjectName(QStringLiteral("pnlUser"));
    pnlUser->setFixedWidth(88);
    RzStatusBar1->addWidget(pnlPath);
    RzStatusBar1->addWidget(pnlUser);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    right->addWidget(PanelMenu);
    right->addWidget(Panel2);
    right->addWidget(PnlContainer, 1);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(pnlActivities);
    body->addLayout(right, 1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addLayout(body, 1);
    outer->addWidget(RzStatusBar1);

    timerFixExecuteTwice = new QTimer(this);
    timerFixExecuteTwice->setObjectName(QStringLiteral("timerFixExecuteTwice"));
    timerFixExecuteTwice->setInterval(kBusyMs);
    // The timer repeats by nature, so the handler stops it and makes it work as a single shot.
    // Each EnterBusy that succeeds starts it again.
    connect(timerFixExecuteTwice, &QTimer::timeout, this, [this] {
        busy_ = false;
        timerFixExecuteTwice->stop();
    });
    auto* clock = new QTimer(this);
    auto tick = [this] {
        const QLocale locale;
        const QDateTime now = QDateTime::currentDateTime();
        RzClockStatus1->setText(locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                                locale.toString(now.time(), QLocale::ShortFormat));
    };
    connect(clock, &QTimer::timeout, this, tick);
    clock->start(1000);
    // Fills the clock at once; without this call the label would stay empty until the first
    // timeout a second later.
    tick();

    dlgSave = new QFileDialog(this);
    dlgSave->setObjectName(QStringLiteral("dlgSave"));
    dlgSave->setOption(QFileDialog::DontUseNativeDialog);
    dlgSave->setAcceptMode(QFileDialog::AcceptSave);
    dlgSave->hide();

    for (int i = 0; i < 9; ++i) {
        // Entries 0 to 7 follow kFieldLists and entry 8 is the category lookup. The vector owns
        // the queries through unique_ptr, so the raw pointers taken below stay valid even if the
        // vector moves its elements.
        lookupQueries.push_back(std::make_unique<tSBquery>());
        static constexpr const char* kNames[9] = {"qryString1Lookup",  "qryString2Lookup",  "qryString3Lookup",
                                                  "qryString4Lookup",  "qryString5Lookup",  "qryInteger1Lookup",
                                                  "qryInteger2Lookup", "qryInteger3Lookup", "qryDocCategory"};
        lookupQueries.back()->SetName(kNames[i]);
    }
    qryString1Lookup = lookupQueries[0].get();
    qryDocCategory = lookupQueries[8].get();
    // Needs both mnuLists and mnuSystem to be filled, and the design captions to be recorded
    // already.
    RefreshAccelerators();
}

TformHlvMain::~TformHlvMain() {
    // FormDestroy: the entry dispatchers go; without a change of data set
    // the session ends.
    if (EntryDispatcher() == dispatcher_.get()) SetEntryDispatcher(nullptr);
    dispatcher_.reset();
    // The listener and UserGone hold lambdas that capture this. Both are removed before the window
    // is gone, since a later login or logout would otherwise call into a destroyed object.
    if (module_ != nullptr) module_->RemoveSessionListener(this);
    if (module_ != nullptr) module_->UserGone = nullptr;
    if (module_ != nullptr && !changingDataSet_) module_->Quit = true;
}

// Gives each visible entry of a menu an access key. A caption with its own ampersand keeps it; any
// other gets one before its first letter or digit not used so far. For the eight design captions
// of the Lists menu this yields S, T, R, I, N, then "Int&eger 1", "Inte&ger 2" and, with all
// letters taken, "Integer &3". If no character is free the caption stays unmarked.
void TformHlvMain::AssignAccelerators(const QList<QAction*>& actions) {
    QString used;
    for (QAction* action : actions) {
        if (action->isSeparator()) continue;
        // The caption without an assigned marker is kept in a property, so a second run starts
        // from it and not from the text that the first run marked.
        QString caption = action->property("BaseCaption").toString();
        if (caption.isEmpty()) {
            caption = action->text();
            action->setProperty("BaseCaption", caption);
        }
        // A hidden entry has its base caption recorded but uses up no letter, which leaves more
        // for the visible ones.
        if (!action->isVisible()) continue;
        QString shown = caption;
        int marker = caption.indexOf(QLatin1Char('&'));
        if (marker < 0) {
            for (int i = 0; i < caption.size(); ++i) {
                const QChar c = caption[i];
                if (c.isLetterOrNumber() && !used.contains(c.toUpper())) {
                    shown = caption.left(i) + QLatin1Char('&') + caption.mid(i);
                    marker = i;
                    break;
                }
            }
        }
        // Works for both cases: in a caption with its own marker and in one marked above, the key
        // is the character after the ampersand. "S&ettings" reserves E. The bounds test covers an
        // ampersand at the very end.
        if (marker >= 0 && marker + 1 < shown.size()) used += shown[marker + 1].toUpper();
        action->setText(shown);
    }
}

void TformHlvMain::RefreshAccelerators() {
    // A caption that ApplyFieldCaptions changes starts again from scratch.
    for (QAction* a : mnuLists->actions()) a->setProperty("BaseCaption", QVariant());
    AssignAccelerators(mnuLists->actions());
    AssignAccelerators(mnuSystem->actions());
}

// False without a data module, so a command that needs permission is refused until SetUpWindow has
// run.
bool TformHlvMain::Check(const std::string& task, const std::string& action) {
    return module_ != nullptr && module_->CheckPermission(task, action, true);
}

// Binds the window to the open data set and has to run before the window is shown. It throws when
// there is no data module. The module comes first, since the database, user name, options and
// captions are all read through it.
void TformHlvMain::SetUpWindow(const std::string& dataSetName) {
    module_ = MainDataModule();
    if (module_ == nullptr) throw dbfw::DatabaseError("The main window has no data module");
    qryString1Lookup->SetDatabaseName(module_->hlvMainDatabase->DatabaseName());
    qryString1Lookup->SetSessionName(module_->hlvSessionMain->SessionName());
    pnlExtraSearch->hide();
    pnlExtraSearch->setWindowTitle(QString());
    deniedCategories_.reset();
    changingDataSet_ = false;
    overrideShown_ = false;
    mainDatabase_ = module_->hlvMainDatabase;
    // After a new login (a restarted server) the shown lists read again,
    // each on the row it was on before the session's datasets closed.
    module_->RemoveSessionListener(this);
    // The first callback notes the current row while the datasets are still open, the second
    // reopens the lists after the login. The listener was removed just before, so running
    // SetUpWindow again does not register it twice. Lists already closing are left out of both.
    module_->AddSessionListener(
        this,
        [this] {
            for (TFormsbList* list : PnlContainer->findChildren<TFormsbList*>())
                if (!list->Closing()) list->KeepCurrentRow();
        },
        [this] {
            for (TFormsbList* list : PnlContainer->findChildren<TFormsbList*>())
                if (!list->Closing()) RunGuarded([list] { list->ReopenList(); });
        });
    module_->UserGone = [this] { ReturnToLogin(); };
    pnlUser->setText(TextToQString("   " + mainDatabase_->Username()));
    // The window owns the dispatcher and the global registration only points at it, which is why
    // the destructor unregisters it before releasing it.
    dispatcher_ = CreateEntryDispatcher(this);
    SetEntryDispatcher(dispatcher_.get());
    dispatcher_->SetEntryDatabase("formDmSbMain." + mainDatabase_->Name());
    lblBigDescription->clear();
    lblDescription->clear();
    StoreFormPosition(*this, kArchiveRegistryKey, false);
    ActionMainMenuBarDocMan->show();
    PanelMenu->setFixedHeight(24);
    busy_ = false;
    setWindowTitle(TextToQString(std::string(kMainWindowTitle) + " - " + dataSetName));
    // The options must be loaded before ApplyFieldCaptions, which reads the field names and the
    // disabled flags from them.
    LoadArchiveOptions(*module_, DocArchiveOptions());
    ApplyFieldCaptions();
    // Only the presence of the setting counts, not its value: a data set that has no "String 1
    // Name" stored gets the setup wizard, provided a hook for it is registered.
    std::string string1Name;
    if (!module_->GetSetting("String 1 Name", string1Name) && MainHooks().ShowSetupWizard != nullptr)
        MainHooks().ShowSetupWizard(nullptr, dataSetName);
}

// Puts the user's field names into the Lists menu and the button captions. With the first field
// named "Invoice", "String 1" becomes "Invoice" and "Add new string 1..." becomes "Add new
// Invoice...". It can run any number of times because it first restores the design captions.
void TformHlvMain::ApplyFieldCaptions() {
    const TDocArchiveOptions& options = DocArchiveOptions();
    for (const auto& [action, design] : designCaptions_) action->setText(design);
    for (int i = 0; i < 8; ++i) {
        const std::string& name = UserFieldName(options, kFieldLists[i].field);
        const bool disabled = UserFieldDisabled(options, kFieldLists[i].field);
        // Set in both directions, so a field that is enabled again in the settings returns to the
        // menu. A disabled field keeps its design captions.
        acFieldList[i]->setVisible(!disabled);
        if (disabled) continue;
        const QString display = TextToQString(name);
        acFieldList[i]->setText(acFieldList[i]->text().replace(QString::fromLatin1(kFieldLists[i].column), display,
                                                                Qt::CaseSensitive));
        for (int a = 1; a <= 3; ++a) {
            QAction* action = amFields[i]->Actions[a];
            action->setText(
                action->text().replace(QString::fromLatin1(kFieldLists[i].word), display, Qt::CaseSensitive));
        }
    }
    // The texts were just replaced and carry no markers, and visibility may have changed, so the
    // access keys are worked out anew.
    RefreshAccelerators();
}

// Lets one centre command through and refuses the next until the timer clears busy_. The caller
// does not release it: a command that returns early still holds the window busy for the rest of
// the 200 ms.
bool TformHlvMain::EnterBusy() {
    if (busy_) return false;
    busy_ = true;
    timerFixExecuteTwice->start();
    return true;
}

// Finds a manager by object name without regard to case. Just the direct children are searched, so
// a manager has to be created with the window as its parent. Null means no manager has that name,
// and the callers then load no buttons.
TsbActionManager* TformHlvMain::FindActionManager(const std::string& name) const {
    for (QObject* child : children()) {
        auto* manager = qobject_cast<TsbActionManager*>(child);
        if (manager != nullptr && SameTextNoCase(QStringToStoredText(manager->objectName()), name)) return manager;
    }
    return nullptr;
}

// The permission is tested before OpenCentre takes the busy flag, so a refusal here does not block
// the next command.
void TformHlvMain::acCentersExecute(QAction* sender) {
    const std::string caption = QStringToStoredText(sender->property("BaseCaption").isValid()
                                                        ? sender->property("BaseCaption").toString()
                                                        : sender->text());
    std::string task;
    TaskNameForTable(caption, "View", task);
    if (!task.empty() && !Check(task, "View")) return;
    OpenCentre(caption, true, true);
    QApplication::processEvents();
}

// Opens a centre from its menu caption. "&Documents" gives the title "Documents" and the manager
// "amDocuments"; its actions become the left buttons and its hidden first action shows the list.
// When the call is refused or the window is busy, the titles and buttons stay as they were.
void TformHlvMain::OpenCentre(const std::string& caption, bool runFirst, bool rebuild) {
    if (!EnterBusy()) return;
    const std::string text = StripCaption(caption);
    std::string task;
    TaskNameForTable(text, "View", task);
    if (!task.empty() && !Check(task, "View")) return;
    lblBigDescription->setText(TextToQString(text));
    lblDescription->setText(TextToQString(text));
    TsbActionManager* manager = FindActionManager("am" + text);
    if (manager == nullptr) return;
    pnlLeft->LoadActions(manager->Actions, rebuild);
    // Goes through the action rather than calling a list method, so one path serves every centre
    // and the running-job test applies here as well.
    if (runFirst && !manager->Actions.isEmpty()) manager->Actions.front()->trigger();
}

// The parameter is a row of kFieldLists, 0 to 7, not the index among the user-defined fields: row
// 5 is "Integer1" with field index 10. The right to view the table is tested later, in
// ShowFieldList, which the first action reaches.
void TformHlvMain::acStrIntListExecute(int field) {
    if (!EnterBusy()) return;
    const TFieldList& list = kFieldLists[field];
    const std::string display = UserFieldName(DocArchiveOptions(), list.field);
    lblBigDescription->setText(TextToQString(display));
    lblDescription->setText(TextToQString(display));
    if (TsbActionManager* manager = FindActionManager(std::string("am") + list.table)) {
        pnlLeft->LoadActions(manager->Actions, true);
        if (!manager->Actions.isEmpty()) manager->Actions.front()->trigger();
    }
    QApplication::processEvents();
}

void TformHlvMain::acDocumentListExecute() {
    if (!Check("Document", "View")) return;
    // "Document ID" serves as the return field, the default sort field and the key field. The
    // protected columns are one string separated by semicolons.
    ShowTableList("Document List", "Document ID", false, "Document ID", "Document ID;Document Table Number", "",
                  "Document");
}

void TformHlvMain::Action42Execute() {
    if (!Check("Category", "View")) return;
    ShowTableList("Category List", "Category Name", false, "Category Name", "Category Name", "", "Category");
}

// What every list embedded in the window shares: a picker with Select,
// column changes allowed, and New, Edit and Delete through the dispatcher.
ListOptions TformHlvMain::EmbeddedListOptions() const {
    // Reads the database name through module_ without testing it, so SetUpWindow must have run.
    // The caller adds what differs between lists, such as table, key field and sort field.
    ListOptions options;
    options.ShowSelectButton = true;
    options.ShowButtons = false;
    options.SelectMode = true;
    options.AllowColumnChanges = true;
    // An empty handler: closing an embedded list needs no follow-up in this window.
    options.OnListClose = [](QObject*, const std::string&, const std::string&, std::string&) {};
    options.OnDelete = DeleteRecordHandler();
    options.OnNew = EditOrNewRecordHandler();
    options.OnEdit = EditOrNewRecordHandler();
    options.DatabaseName = module_->hlvMainDatabase->DatabaseName();
    return options;
}

// Shows a standard table as the list inside PnlContainer. The return field is also used as the
// default sort field. When the user may not view the table it returns before the title changes,
// and the list shown so far stays current.
void TformHlvMain::ShowTableList(const std::string& caption, const std::string& returnField, bool forceDefaultSort,
                                 const std::string& keyField, const std::string& protectedColumns,
                                 const std::string& searchText, const std::string& table) {
    std::string task;
    TaskNameForTable(table, "View", task);
    if (!task.empty() && !Check(task, "View")) return;
    lblBigDescription->setText(TextToQString(caption));
    ListOptions options = EmbeddedListOptions();
    options.ForceDefaultSort = forceDefaultSort;
    options.KeyField = keyField;
    // Document lists start with this condition as their filter; for other tables no condition is
    // set here.
    if (SameTextNoCase(table, "Document")) options.WhereCondition = kEmptyDocumentCondition;
    options.ProtectedColumns = protectedColumns;
    options.RegistryKey = kArchiveRegistryKey;
    options.SearchText = searchText;
    options.EntryForm = table;
    options.TableName = table;
    options.ReturnField = returnField;
    options.DefaultSortField = returnField;
    // currentList_ has to be set before AfterListShown, which hands it to the search panel, and
    // the add, edit, delete and customise commands act on it from now on.
    currentList_ = ShowList(this, PnlContainer, caption, options);
    AfterListShown(table);
}

void TformHlvMain::ShowFieldList(const std::string& keyField, const std::string& table,
                                 const std::string& displayName) {
    // The field's lookup list shows only to those who may view it.
    std::string task;
    TaskNameForTable(table, "View", task);
    if (!task.empty() && !Check(task, "View")) return;
    lblBigDescription->setText(TextToQString(displayName));
    // The one column of a field table is key, protected column, return field and default sort
    // field at once, so keyField fills all four.
    ListOptions options = EmbeddedListOptions();
    options.KeyField = keyField;
    options.ProtectedColumns = keyField;
    options.RegistryKey = kArchiveRegistryKey;
    options.EntryForm = table;
    options.TableName = table;
    options.ReturnField = keyField;
    options.DefaultSortField = keyField;
    currentList_ = ShowList(this, PnlContainer, displayName + " List", options);
    AfterListShown(table);
    pnlExtraSearch->hide();
    pnlExtraSearch->setWindowTitle(QString());
}

// Adapts the surroundings to the list just shown. Documents get the search panel and the shorter
// button panel; for other tables the search panel and image are put away and the full height of
// 467 returns. Both branches set the height, so the order in which lists are opened does not
// matter.
void TformHlvMain::AfterListShown(const std::string& table) {
    if (SameTextNoCase(table, "Document")) {
        if (MainHooks().BuildSearchPanel != nullptr) {
            PnlContainer->setUpdatesEnabled(false);
            // Switches painting on again when the block is left, also when the hook throws;
            // otherwise the container would stay frozen on screen.
            struct Unlock {
                QWidget* w;
                ~Unlock() { w->setUpdatesEnabled(true); }
            } unlock{PnlContainer};
            MainHooks().BuildSearchPanel(this, pnlExtraSearch, currentList_);
        }
        pnlLeft->setFixedHeight(kLeftHeightWithSearch);
        return;
    }
    pnlExtraSearch->hide();
    pnlExtraSearch->setWindowTitle(QString());
    if (MainHooks().DetachImageViewer != nullptr) MainHooks().DetachImageViewer(this);
    dbImMain->hide();
    pnlLeft->setFixedHeight(kLeftHeight);
}

// Closes the lists one at a time and searches again after each. Pending events are processed in
// between and may delete lists, so pointers from an earlier search cannot be relied on. The loop
// ends when no list is left that is not closing, which means CloseList must either mark a list as
// closing or remove it.
void TformHlvMain::CloseEmbeddedLists() {
    for (;;) {
        QApplication::processEvents();
        TFormsbList* open = nullptr;
        for (TFormsbList* list : PnlContainer->findChildren<TFormsbList*>())
            if (!list->Closing()) {
                open = list;
                break;
            }
        if (open == nullptr) break;
        open->CloseList(QDialog::Rejected);
    }
    pnlExtraSearch->hide();
    if (MainHooks().DetachImageViewer != nullptr) MainHooks().DetachImageViewer(this);
    dbImMain->hide();
}

// Reads one key column of the current row. The list fills FieldNames and FieldValues in parallel,
// so the index of the name gives the value. The name is compared exactly, including case. The
// result is empty when there is no current list or the column is not among the gathered names.
std::string TformHlvMain::CurrentKeyValue(const std::string& column) {
    if (currentList_ == nullptr) return {};
    std::vector<std::string> keys;
    TableDefinition(currentList_->TableName(), nullptr, nullptr, &keys, false);
    currentList_->GatherFieldValues(keys);
    for (std::size_t i = 0; i < currentList_->FieldNames.size(); ++i)
        if (currentList_->FieldNames[i] == column) return currentList_->FieldValues[i];
    return {};
}

// This command and the three after it trigger the current list's own actions, so a left button
// does the same as the command in the list. Without a current list they do nothing.
void TformHlvMain::acListAddExecute() {
    if (currentList_ != nullptr) currentList_->acNew->trigger();
}
void TformHlvMain::acListEditExecute() {
    if (currentList_ != nullptr) currentList_->acEdit->trigger();
}
void TformHlvMain::acListDeleteExecute() {
    if (currentList_ != nullptr) currentList_->acDelete->trigger();
}
void TformHlvMain::acListCustviewExecute() {
    if (currentList_ != nullptr) currentList_->acCustomizeView->trigger();
}

void TformHlvMain::acChangeDatasetMainExecute() {
    if (!Check("System", "Open Data Set")) return;
    module_->NoAutoOpen = true;
    // Must be set before the window goes: the destructor sets module_->Quit unless this flag is
    // on, and that would end the session instead of moving to another data set.
    changingDataSet_ = true;
    module_->hlvMainDatabase->Close();
    // Accepted makes ShowMainWindow return true, whereas a plain close returns false. done also
    // runs FormClose, which stores the position and closes the lists.
    done(QDialog::Accepted);
}

void TformHlvMain::acPracticeInformationMainExecute() {
    if (!Check("System", "Practice Information")) return;
    if (MainHooks().ShowCompanyEntry != nullptr) MainHooks().ShowCompanyEntry(this, kArchiveRegistryKey);
}

// False covers three cases: permission refused, no settings hook, and a dialog that was not
// confirmed. The lists and left buttons go before the dialog opens because the settings can change
// field names and availability; the user picks a centre again afterwards.
bool TformHlvMain::RunSystemSettings() {
    if (!Check("System", "Settings")) return false;
    CloseEmbeddedLists();
    pnlLeft->FreeButtons();
    const bool confirmed =
        MainHooks().ShowSystemSettings != nullptr && MainHooks().ShowSystemSettings(this, kArchiveRegistryKey);
    // Runs whatever the dialog returned, so the menu matches the options currently in memory.
    ApplyFieldCaptions();
    return confirmed;
}

void TformHlvMain::acSystemSettingsMainExecute() { RunSystemSettings(); }

void TformHlvMain::acSecuritySetupMainExecute() {
    // Members of the administrators group pass at once. The && skips Check for them, so they also
    // see no refusal or override prompt from it.
    if (!SortedListContains(CurrentLogin().Groups, kAdministratorsGroup) && !Check("System", "Security Setup"))
        return;
    if (MainHooks().ShowSecuritySetup != nullptr)
        MainHooks().ShowSecuritySetup(this, kArchiveRegistryKey, module_->hlvMainDatabase->DatabaseName(),
                                      module_->hlvSessionMain->SessionName());
}

void TformHlvMain::acAboutMainExecute() {
    if (MainHooks().PrepareSplash == nullptr) return;
    QDialog splash(this);
    splash.setObjectName(QStringLiteral("FormQxSplash"));
    MainHooks().PrepareSplash(&splash);
    splash.exec();
}

// Goes through closeEvent, so leaving by the menu and by the window's close button take the same
// path.
void TformHlvMain::acMMExitCenterExecute() { close(); }

// Shows or ends the security override in the status bar. Switching on takes the user name from the
// data module; switching off also clears the override there, so the red field and the granted
// right end together.
void TformHlvMain::ShowOverrideBanner(bool on) {
    QPalette colours = pnlPath->palette();
    if (on) {
        const std::string user = module_ != nullptr ? module_->OverrideUserName : std::string();
        pnlPath->setText(TextToQString(kOverrideBannerStart + user + kOverrideBannerEnd));
        colours.setColor(QPalette::Window, Qt::red);
        colours.setColor(QPalette::WindowText, Qt::black);
        pnlPath->setPalette(colours);
        overrideShown_ = true;
        return;
    }
    // Without a banner there is nothing to end. This also keeps a data path that ShowDataPath has
    // put in the same field from being wiped by an "off" call.
    if (!overrideShown_) return;
    if (module_ != nullptr) module_->ClearSecurityOverride();
    pnlPath->clear();
    colours.setColor(QPalette::Window, palette().color(QPalette::Button));
    colours.setColor(QPalette::WindowText, Qt::black);
    pnlPath->setPalette(colours);
    overrideShown_ = false;
}

void TformHlvMain::ShowDataPath() {
    if (module_ == nullptr) return;
    pnlPath->setText(
        TextToQString(EnsureTrailingBackslash(module_->RootDataPath) + module_->hlvMainDatabase->DatabaseName()));
}

void TformHlvMain::ResetMenu() { ShowMessageBox(this, kMenuResetText); }

// Returning true consumes the event. Everything not handled here goes to QDialog, including single
// clicks on the label and panel.
bool TformHlvMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pnlPath) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            ShowDataPath();
            return true;
        }
        // One click on the banner ends the override. In a double-click the first release does
        // that, the double-click then shows the data path, and the second release finds
        // overrideShown_ false and leaves the path in place.
        if (event->type() == QEvent::MouseButtonRelease && overrideShown_) {
            ShowOverrideBanner(false);
            return true;
        }
    } else if ((watched == pnlButtons || watched == lblDescription) && event->type() == QEvent::MouseButtonDblClick) {
        ResetMenu();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Reached from both closeEvent and done, and closing by the title bar passes through both, since
// QDialog::closeEvent rejects the dialog. closed_ lets the work happen once. It is set before the
// work because CloseEmbeddedLists processes events and a second close could arrive meanwhile.
void TformHlvMain::FormClose() {
    if (closed_) return;
    closed_ = true;
    // Stored first, while the window still has the position and size the user gave it.
    RunGuarded([this] { StoreFormPosition(*this, kArchiveRegistryKey, true); });
    CloseEmbeddedLists();
    deniedCategories_.reset();
}

void TformHlvMain::closeEvent(QCloseEvent* event) {
    QApplication::processEvents();
    FormClose();
    QDialog::closeEvent(event);
}

// Covers the endings that raise no close event, such as the change of data set.
void TformHlvMain::done(int result) {
    FormClose();
    QDialog::done(result);
}

// Escape would make QDialog reject and thereby close the main window, so the key is accepted here
// and has no effect.
void TformHlvMain::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TformHlvMain::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The window runs modally: minimising it minimises the whole program.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) != 0) {
        // Just the visible windows are minimised; showMinimized on a hidden one would bring it up.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top != this && top->isVisible()) top->showMinimized();
    }
}

// Runs the main window modally and returns true when it ended with Accepted, as a change of data
// set does. The prompts are registered before SetUpWindow so that questions raised during set-up
// already reach them.
bool ShowMainWindow(QWidget* owner, const std::string& dataSetName) {
    TsbPrompts* previous = RegisteredPrompts();
    auto window = std::make_unique<TformHlvMain>(owner);
    TMainWindowPrompts prompts(*window, previous);
    RegisterPrompts(&prompts);
    // Puts the earlier prompts back on every way out, also when SetUpWindow throws. It is declared
    // after prompts and so destroyed before it, which keeps the registration from pointing at a
    // dead object.
    struct Restore {
        TsbPrompts* previous;
        ~Restore() { RegisterPrompts(previous); }
    } restore{previous};
    // Comes before the owner is hidden, so if set-up throws, the dialog that opened the data set
    // is still on screen.
    window->SetUpWindow(dataSetName);
    // The dialog that opened the data set gives way to the main window.
    if (owner != nullptr && owner->isVisible()) owner->hide();
    const int result = window->exec();
    // Destroys the window before returning: its destructor decides on module_->Quit, and the
    // caller can then rely on that flag.
    window.reset();
    return result == QDialog::Accepted;
}

TFormsbList* TformHlvMain::CurrentList() const { return currentList_; }

// Makes the window reachable through registered function pointers. It has to run before a main
// window is requested that way. The image viewer hook is the one AfterListShown and
// CloseEmbeddedLists call, and both skip it while it is null.
void InstallMainWindow() {
    RegisterShowMainWindow(&ShowMainWindow);
    MainHooks().DetachImageViewer = &DetachMainImageViewer;
}

}  // namespace halvo
