// The archive program's entry, form registration and session loop.
#include "sbprogram.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "dmsbmain.h"
#include "qttext.h"
#include "sbProgressMeter.h"
#include "sbdialogs.h"
#include "sbprogramhooks.h"

namespace halvo {

namespace {

// Changed only by TModuleScope, and null while no loop runs.
TformdmSbMain* g_module = nullptr;

// The loop's module for the time it runs.
class TModuleScope {
public:
    // Remembers the pointer it replaces, so a loop started inside another one gives the outer
    // module back when it ends.
    explicit TModuleScope(TformdmSbMain& module) : previous_(g_module) { g_module = &module; }
    ~TModuleScope() { g_module = previous_; }
    TModuleScope(const TModuleScope&) = delete;
    TModuleScope& operator=(const TModuleScope&) = delete;

private:
    TformdmSbMain* previous_;
};

}  // namespace

void InstallArchiveForms() {
    // Static, so that the registered address stays valid after this function returns.
    static TsbDialogPrompts prompts;
    RegisterPrompts(&prompts);
    RegisterProgress(&TFormsbProgressMeter::Progress());
    if (RegisteredShowMainWindow() == nullptr) RegisterShowMainWindow(ShowStandInMainWindow);
}

TformdmSbMain* CurrentDataModule() { return g_module; }

// Offers the open dialog until the module wants to quit, the dialog returns false, an error is
// shown or maxPasses is reached. The first pass runs even when maxPasses is 0.
void DataModuleCreate(TformdmSbMain& module, int discoveryWaitMs, int maxPasses) {
    TModuleScope scope(module);
    module.ClearSecurityOverride();
    module.Quit = false;
    module.NoAutoOpen = false;
    int passes = 0;
    do {
        try {
            // A false result lifts passes to the limit: with maxPasses 3 it becomes 3, then 4, and
            // the condition fails.
            if (!ShowOpenDataSetDialog(module, nullptr, passes == 0, discoveryWaitMs)) passes = maxPasses;
        } catch (...) {
            ShowErrorMessage(std::current_exception());
            break;
        }
        ++passes;
    } while (!module.Quit && passes < maxPasses);
}

bool ShowStandInMainWindow(QWidget* owner, const std::string& dataSetName) {
    FreeSplash();
    QDialog window(owner);
    window.setObjectName("formStandInMain");
    window.setWindowTitle(TextToQString(kApplicationTitle));
    auto* label = new QLabel(TextToQString(dataSetName), &window);
    label->setObjectName("lblDataSet");
    auto* open = new QPushButton("Open Data Set", &window);
    open->setObjectName("btnOpenDataSet");
    auto* exit = new QPushButton("Exit", &window);
    exit->setObjectName("btnExit");
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(label);
    layout->addWidget(open);
    layout->addWidget(exit);
    QObject::connect(open, &QPushButton::clicked, &window, &QDialog::accept);
    QObject::connect(exit, &QPushButton::clicked, &window, &QDialog::reject);
    // Exit, Esc and closing the window all end here with false. Only the open button goes on to
    // close the database, before the loop shows its dialog again.
    if (window.exec() != QDialog::Accepted) return false;
    if (TformdmSbMain* module = CurrentDataModule()) {
        module->NoAutoOpen = true;
        module->CloseMainDatabase();
    }
    return true;
}

// The caller must already have constructed the QApplication, because the splash and the dialogs
// are widgets.
int RunArchiveProgram() {
    QApplication::setApplicationName(TextToQString(kApplicationTitle));
    QApplication::setApplicationDisplayName(TextToQString(kApplicationTitle));
    InstallArchiveForms();
    ShowSplash();
    {
        // Held in its own block so that the module is gone before the splash is freed and the
        // program returns.
        auto module = std::make_unique<TformdmSbMain>();
        DataModuleCreate(*module);
    }  // the module's destruction closes the queries, databases and session
    FreeSplash();
    return 0;
}

}  // namespace halvo
