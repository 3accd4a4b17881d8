// The points where the main window calls forms built beside it: each form's
// unit registers itself here, and until one is registered the window's
// command does nothing beyond its permission check.
//
//   - the entry dispatcher module (new, edit and delete of a list's rows),
//     made by a factory when the main window sets itself up; the stand-in
//     opens nothing and deletes nothing;
//   - the document search panel above the document list, and the detaching
//     of the hidden document image viewer;
//   - the setup wizard, system settings, company information, security
//     set-up and the about box's preparation;
//   - the document entry form, which the viewer's Edit and the entry
//     dispatcher's "Document" open.
//
// Also the process-wide data module the main window works on (the program
// registers the one it creates). User-interface thread only.
#pragma once

#include <memory>
#include <string>

#include "sblisttypes.h"

class QWidget;

namespace halvo {

class TformdmSbMain;

// The dispatchers of a list's New, Edit and Delete. One module exists while
// the main window is open; lists and combos bind its two operations.
class TsbEntryDispatcher {
public:
    virtual ~TsbEntryDispatcher() = default;
    // Opens the entry form of the table for a new row or the current one;
    // returns the saved row's key, empty when nothing was saved.
    virtual std::string EditOrNewRecord(QObject* sender, dbfw::DataSet* theTable, bool boNew, bool boAll,
                                        const std::string& sTheTableName, const std::string& sField,
                                        const std::string& sEntryForm, const std::string& sTheKey,
                                        const std::string& sDefault, const std::vector<std::string>& theDefList) = 0;
    // Deletes the current row after its checks; a non-empty errorText is
    // shown by the list.
    virtual void DeleteRecord(QObject* sender, dbfw::DataSet* theTable, const std::string& tableName,
                              const std::string& keyField, std::string& errorText) = 0;
    // Binds the module's queries to the database (a "module.component"
    // name).
    virtual void SetEntryDatabase(const std::string& databaseName) = 0;
};

// The stand-in: EditOrNewRecord opens nothing and returns empty,
// DeleteRecord deletes nothing (and reports no error).
class TsbEntryDispatcherStandIn : public TsbEntryDispatcher {
public:
    std::string EditOrNewRecord(QObject*, dbfw::DataSet*, bool, bool, const std::string&, const std::string&,
                                const std::string&, const std::string&, const std::string&,
                                const std::vector<std::string>&) override {
        return {};
    }
    void DeleteRecord(QObject*, dbfw::DataSet*, const std::string&, const std::string&, std::string&) override {}
    void SetEntryDatabase(const std::string&) override {}
};

using TEntryDispatcherFactory = std::unique_ptr<TsbEntryDispatcher> (*)(QWidget* owner);
void RegisterEntryDispatcherFactory(TEntryDispatcherFactory factory);
// The registered factory's module, or the stand-in.
std::unique_ptr<TsbEntryDispatcher> CreateEntryDispatcher(QWidget* owner);
// The module of the open main window (null while none is open).
TsbEntryDispatcher* EntryDispatcher();
void SetEntryDispatcher(TsbEntryDispatcher* dispatcher);
// The list handlers bound to the current module's operations (they do
// nothing while no module is set).
TNewEditExecuteEvent EditOrNewRecordHandler();
TDeleteRecordEvent DeleteRecordHandler();

// The data module the main window works on; the program registers the one
// it creates before the start-up loop runs.
void RegisterMainDataModule(TformdmSbMain* module);
TformdmSbMain* MainDataModule();
// The registered data module; DatabaseError "No data set is open" without one.
TformdmSbMain& OpenMainDataModule();

// --- forms the main window opens through a registration: each form
// registers its entry when the program starts ---
class TFormsbList;
// Builds the document search panel into the host (the main window's
// "pnlExtraSearch") for the document list.
using TBuildSearchPanelProc = void (*)(QWidget* mainWindow, QWidget* host, TFormsbList* list);
// Detaches and hides the hidden document image viewer of the main window.
using TDetachImageViewerProc = void (*)(QWidget* mainWindow);
// The setup wizard (owner null: the application) for the data set.
using TShowSetupWizardProc = void (*)(QWidget* owner, const std::string& dataSetName);
// The settings dialog; true when confirmed.
using TShowSystemSettingsProc = bool (*)(QWidget* owner, const std::string& registryKey);
using TShowCompanyEntryProc = void (*)(QWidget* owner, const std::string& registryKey);
// The security set-up dialog on the data set's database and session.
using TShowSecuritySetupProc = void (*)(QWidget* owner, const std::string& registryKey,
                                        const std::string& databaseName, const std::string& sessionName);
// Prepares the splash window as an about box before it is shown.
using TPrepareSplashProc = void (*)(QWidget* splash);
// The document entry form for a document number (empty: a new document),
// under the program's registry key. True when saved; then savedKey holds the
// saved document's "Document ID".
using TShowDocumentEntryProc = bool (*)(QWidget* owner, const std::string& documentNumber,
                                        const std::string& registryKey, std::string& savedKey);

struct TsbMainHooks {
    TBuildSearchPanelProc BuildSearchPanel = nullptr;
    TDetachImageViewerProc DetachImageViewer = nullptr;
    TShowSetupWizardProc ShowSetupWizard = nullptr;
    TShowSystemSettingsProc ShowSystemSettings = nullptr;
    TShowCompanyEntryProc ShowCompanyEntry = nullptr;
    TShowSecuritySetupProc ShowSecuritySetup = nullptr;
    TPrepareSplashProc PrepareSplash = nullptr;
    TShowDocumentEntryProc ShowDocumentEntry = nullptr;
};
// The registered forms; a form the program does not register stays null.
TsbMainHooks& MainHooks();

}  // namespace halvo
