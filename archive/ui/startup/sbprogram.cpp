// The archive program's entry, form registration and session loop.
#include "sbprogram.h"

#include <QApplication>

#include <memory>

#include "dmentryex.h"
#include "dmsbmain.h"
#include "qttext.h"
#include "sbProgressMeter.h"
#include "hlvmain.h"
#include "pathentry.h"
#include "sbdialogs.h"
#include "sbdocsearch.h"
#include "sbdocumententry.h"
#include "sbmainhooks.h"
#include "sbprogramhooks.h"
#include "sbsecurityforms.h"
#include "qxsplash.h"
#include "newdatawizdlg.h"

namespace halvo {

namespace {

TformdmSbMain* g_module = nullptr;

// The loop's module for the time it runs.
class TModuleScope {
public:
    explicit TModuleScope(TformdmSbMain& module) : previous_(g_module) {
        g_module = &module;
        RegisterMainDataModule(&module);
    }
    ~TModuleScope() {
        g_module = previous_;
        RegisterMainDataModule(previous_);
    }
    TModuleScope(const TModuleScope&) = delete;
    TModuleScope& operator=(const TModuleScope&) = delete;

private:
    TformdmSbMain* previous_;
};

}  // namespace

void InstallArchiveForms() {
    static TsbDialogPrompts prompts;
    RegisterPrompts(&prompts);
    RegisterProgress(&TFormsbProgressMeter::Progress());
    InstallMainWindow();
    InstallPathEntry();
    InstallEntryDispatcher();
    InstallSecurityForms();
    InstallSystemForms();
    InstallSetupWizard();
    InstallDocumentSearch();
    InstallDocumentEntry();
}

TformdmSbMain* CurrentDataModule() { return g_module; }

void DataModuleCreate(TformdmSbMain& module, int discoveryWaitMs, int maxPasses) {
    TModuleScope scope(module);
    module.ClearSecurityOverride();
    module.Quit = false;
    module.NoAutoOpen = false;
    int passes = 0;
    do {
        try {
            if (!ShowOpenDataSetDialog(module, nullptr, passes == 0, discoveryWaitMs)) passes = maxPasses;
        } catch (...) {
            ShowErrorMessage(std::current_exception());
            break;
        }
        ++passes;
    } while (!module.Quit && passes < maxPasses);
}

void SetApplicationNames() {
    // Only the name: a display name would be added to every window title
    // by the window system, and the main window's title already names the
    // program.
    QApplication::setApplicationName(TextToQString(kApplicationTitle));
}

int RunArchiveProgram() {
    SetApplicationNames();
    InstallArchiveForms();
    ShowSplash();
    {
        auto module = std::make_unique<TformdmSbMain>();
        DataModuleCreate(*module);
    }  // the module's destruction closes the queries, databases and session
    FreeSplash();
    return 0;
}

}  // namespace halvo
