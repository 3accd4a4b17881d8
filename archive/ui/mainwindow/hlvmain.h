// `TformHlvMain`, the archive's main window for one open data set: the menu,
// the centres on the left (navigation header and panel), the content area
// with the embedded lists, and the status bar; it also loads the archive
// options of the data set and names its commands after the user-defined
// fields.
//
// Menu: "&Documents", "&Categories", "&Lists" (the eight field lists that
// are enabled), "S&ystem" ("&Open Data Set", "&Company Information",
// "S&ettings", "&Security Setup", "&About") and "E&xit". A caption without
// an "&" of its own gets the first letter or digit that the visible items
// above it in its menu do not use yet as accelerator (case ignored).
//
// Centres: each is an action manager named "am" + the centre ("amDocuments",
// "amString1"); its visible actions become the buttons of `pnlLeft`, and its
// first action (hidden) runs when the centre opens. A second centre or list
// command within 200 ms of the first is ignored.
//
// The window works on the registered data module (sbmainhooks.h). Engine
// errors of a command are shown and go no further. User-interface thread
// only.
#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QFileDialog;
class QKeyEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QTimer;

namespace halvo {

class TformdmSbMain;
class TFormsbList;
struct ListOptions;
class TsbEntryDispatcher;
class tSBquery;
class tsbdatabase;
class tsbdblookupCombo;
class tsbNavpanel;
class TsbDBDocumentImage;

inline constexpr char kMainWindowTitle[] = "Halvo Document Archive";
inline constexpr char kMenuResetText[] = "Menu Reset";
inline constexpr char kOverrideBannerStart[] = "Security Override - User:  ";
inline constexpr char kOverrideBannerEnd[] = " Click here to cancel override";
// The document list's first condition: no document has this ID.
inline constexpr char kEmptyDocumentCondition[] = "\"Document ID\"=-778378";

// A named list of actions: a centre of the main window, or its menu.
class TsbActionManager : public QObject {
    Q_OBJECT

public:
    TsbActionManager(QObject* parent, const char* name);
    QList<QAction*> Actions;
    // Makes an action of this manager (tag 0 unless given; hidden when
    // visible is false).
    QAction* Add(const char* name, const QString& caption, int tag = 0, bool visible = true);
};

class TformHlvMain : public QDialog {
    Q_OBJECT

public:
    explicit TformHlvMain(QWidget* owner = nullptr);
    ~TformHlvMain() override;

    // --- components ---
    QWidget* pnlActivities = nullptr;
    tsbNavpanel* pnlButtons = nullptr;
    QLabel* lblDescription = nullptr;
    tsbNavpanel* pnlLeft = nullptr;
    // The export's command; kept hidden, no command of the window shows it.
    QPushButton* btnexportdocs = nullptr;
    QLabel* RzClockStatus1 = nullptr;
    // Hidden: loads and saves the document images of the export.
    TsbDBDocumentImage* dbImMain = nullptr;
    QWidget* PanelMenu = nullptr;
    QMenuBar* ActionMainMenuBarDocMan = nullptr;
    QMenu* mnuLists = nullptr;
    QMenu* mnuSystem = nullptr;
    QWidget* Panel2 = nullptr;
    QLabel* lblBigDescription = nullptr;
    QWidget* PnlContainer = nullptr;
    QWidget* pnlExtraSearch = nullptr;
    QStatusBar* RzStatusBar1 = nullptr;
    QLabel* pnlPath = nullptr;
    QLabel* pnlUser = nullptr;
    QTimer* timerFixExecuteTwice = nullptr;
    QFileDialog* dlgSave = nullptr;
    std::vector<std::unique_ptr<tSBquery>> lookupQueries;  // String 1-5, Integer 1-3, categories
    tSBquery* qryString1Lookup = nullptr;
    tSBquery* qryDocCategory = nullptr;

    // --- action managers and actions ---
    TsbActionManager* AcMainDoc = nullptr;
    QAction* acDocMandocuments = nullptr;
    QAction* acDocManCategories = nullptr;
    QAction* acFieldList[8] = {};  // acString1List .. acString5List, acInteger1List .. acInteger3List
    QAction* Action102 = nullptr;  // Open Data Set
    QAction* Action104 = nullptr;  // Company Information
    QAction* Action103 = nullptr;  // Settings
    QAction* Action105 = nullptr;  // Security Setup
    QAction* Action106 = nullptr;  // About
    QAction* Action48 = nullptr;   // Exit
    TsbActionManager* amDocuments = nullptr;
    TsbActionManager* amCategories = nullptr;
    TsbActionManager* amFields[8] = {};  // amString1 .. amInteger3

    // --- state ---
    TFormsbList* CurrentList() const;
    bool Busy() const { return busy_; }
    bool ChangingDataSet() const { return changingDataSet_; }
    bool OverrideShown() const { return overrideShown_; }
    std::vector<std::string>* DeniedCategories() { return deniedCategories_.get(); }
    TformdmSbMain& Module() const { return *module_; }

    // --- operations ---
    void SetUpWindow(const std::string& dataSetName);
    void ApplyFieldCaptions();
    void acCentersExecute(QAction* sender);
    void OpenCentre(const std::string& caption, bool runFirst, bool rebuild);
    void acStrIntListExecute(int field);
    void acDocumentListExecute();
    void Action42Execute();
    void ShowTableList(const std::string& caption, const std::string& returnField, bool forceDefaultSort,
                       const std::string& keyField, const std::string& protectedColumns,
                       const std::string& searchText, const std::string& table);
    void ShowFieldList(const std::string& keyField, const std::string& table, const std::string& displayName);
    void AfterListShown(const std::string& table);
    void CloseEmbeddedLists();
    std::string CurrentKeyValue(const std::string& column);
    bool RunSystemSettings();
    void ShowOverrideBanner(bool on);
    void ShowDataPath();
    void ResetMenu();
    // The list commands of the centres: the current list's own actions.
    void acListAddExecute();
    void acListEditExecute();
    void acListDeleteExecute();
    void acListCustviewExecute();
    void acChangeDatasetMainExecute();
    void acPracticeInformationMainExecute();
    void acSystemSettingsMainExecute();
    void acSecuritySetupMainExecute();
    void acAboutMainExecute();
    void acMMExitCenterExecute();
    // The user was removed or lost every group at another desk (the data
    // module said so): once the action that found it has unwound, the forms
    // open over the window close, the data set closes and the window ends
    // as "Open Data Set" ends it, so the program returns to the login.
    void ReturnToLogin();
    // One pass of the return: ends a running job, closes the forms over
    // the window (again on a later pass while one refuses), then ends the
    // window.
    void CloseFormsForLogin();

    // The caption an action shows, with its automatic accelerator.
    static void AssignAccelerators(const QList<QAction*>& actions);

    // --- documents (hlvmain_documents.cpp) ---
    // The category combo of a document form: the document categories the
    // user may view (add mode: add); in view mode the window's denied list
    // becomes the refused categories.
    void SetupCategoryLookup(tsbdblookupCombo& combo, tSBquery& query, bool addMode);
    // Preview all listed documents (at most 500) or the current one.
    void acDocManagerExecute();
    void acPreviewthisdocExecute();
    // Print the current document, or all listed documents (at most 500).
    void acPrintDocFromListExecute();
    void acprintalldocsExecute();
    // Scan or import new documents through the scan form (rights "Document"
    // "Scan" / "Import"), then reopen the current list.
    void acScanDocExecute();
    void acImportDocumentExecute();

    // --- document export (hlvmain_export.cpp) ---
    // Writes every listed document's pages to "<Document ID>.tif" in the
    // folder chosen in dlgSave, uncompressed and every page in order, and
    // the IDs of the documents that failed to kExportErrorLog there.
    void ExportDocuments();
    bool ExportOneDocument(std::int32_t documentId, std::int32_t tableNumber, const std::string& folder);
    // Opens the current list's qrySearch on the document's image row; false
    // when either text is empty or no integer (the query is then left
    // alone), or when the row does not exist.
    bool LoadDocumentImage(const std::string& tableNumber, const std::string& documentId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void done(int result) override;
    // Esc reaches the window only when its focused control has no use for
    // it; the window ends only through its commands, so it is dropped here.
    void keyPressEvent(QKeyEvent* event) override;

private:
    ListOptions EmbeddedListOptions() const;
    bool EnterBusy();
    TsbActionManager* FindActionManager(const std::string& name) const;
    void FormClose();
    void RefreshAccelerators();
    bool Check(const std::string& task, const std::string& action);
    // Connects the document commands of amDocuments to their handlers.
    void ConnectDocumentCommands();
    // Makes dbImMain and btnexportdocs.
    void CreateExportComponents();
    void ScanOrImport(bool import);
    // The current list's SQL lines and its number of rows (0 without a list).
    std::vector<std::string> ListLines(int& rows);

    TformdmSbMain* module_ = nullptr;
    QPointer<TFormsbList> currentList_;
    std::unique_ptr<std::vector<std::string>> deniedCategories_;
    std::unique_ptr<TsbEntryDispatcher> dispatcher_;
    tsbdatabase* mainDatabase_ = nullptr;
    bool busy_ = false;
    bool changingDataSet_ = false;
    bool overrideShown_ = false;
    bool closed_ = false;
    // The design-time captions ApplyFieldCaptions starts from.
    std::vector<std::pair<QAction*, QString>> designCaptions_;
};

// The most documents the commands on all listed documents accept.
inline constexpr int kMaxListedDocuments = 500;
inline constexpr char kTooManyDocuments[] = "Maximum number of documents exceeded, please narrow search.";
inline constexpr char kExportErrorLog[] = "Halvoexportdocumenterrorlog.txt";
inline constexpr char kExportTopText[] = "exporting documents";
inline constexpr char kExportBottomText[] = "dont click";

// Detaches the main window's dbImMain from its data source and hides it.
void DetachMainImageViewer(QWidget* mainWindow);

// Sets the combo up on the document categories allowed for the action of
// the mode ("Add" or "View"); returns the refused names when the categories
// statement returned rows (none without a registered data module).
std::optional<std::vector<std::string>> SetupCategoryLookupCombo(tsbdblookupCombo& combo, tSBquery& query,
                                                                 bool addMode);

// Shows the main window of the open data set modally (see sbprogramhooks.h).
bool ShowMainWindow(QWidget* owner, const std::string& dataSetName);
// Registers ShowMainWindow with the program's start-up loop.
void InstallMainWindow();

}  // namespace halvo
