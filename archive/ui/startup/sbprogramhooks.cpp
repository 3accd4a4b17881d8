// The registration points of the forms the start-up loop calls.
#include "sbprogramhooks.h"

#include <atomic>

namespace halvo {

namespace {
// Keeps one function pointer for each form the start-up loop calls, in file-wide atomics that
// start out null. A Register call replaces the pointer, and passing null empties the slot again.
// The security set-up and the path prompt also have wrappers that cope with an empty slot; for the
// main window and the splash the caller gets the bare pointer and has to test it for null.
std::atomic<TShowMainWindowProc> g_showMainWindow{nullptr};
std::atomic<TSaveSecuritySetupProc> g_showSecuritySetup{nullptr};
std::atomic<TShowPathEntryProc> g_showPathEntry{nullptr};
std::atomic<TCreateSplashProc> g_createSplash{nullptr};
}  // namespace

void RegisterShowMainWindow(TShowMainWindowProc proc) { g_showMainWindow.store(proc); }
TShowMainWindowProc RegisteredShowMainWindow() { return g_showMainWindow.load(); }

void RegisterShowSecuritySetup(TSaveSecuritySetupProc proc) { g_showSecuritySetup.store(proc); }
TSaveSecuritySetupProc RegisteredShowSecuritySetup() { return g_showSecuritySetup.load(); }

void ShowSecuritySetupSaveOnly(const std::string& registryKey, const std::string& databaseName,
                               TORXSession& session) {
    // Loaded once into a local, so the pointer tested is the one called even if a registration
    // changes in between.
    if (TSaveSecuritySetupProc proc = RegisteredShowSecuritySetup()) proc(registryKey, databaseName, session);
}

void RegisterShowPathEntry(TShowPathEntryProc proc) { g_showPathEntry.store(proc); }
TShowPathEntryProc RegisteredShowPathEntry() { return g_showPathEntry.load(); }

std::string ShowPathEntry(QWidget* owner, const std::string& caption, const std::string& prompt,
                          const std::string& fileName, const std::string& startFolder, const std::string& filter) {
    TShowPathEntryProc proc = RegisteredShowPathEntry();
    return proc == nullptr ? std::string() : proc(owner, caption, prompt, fileName, startFolder, filter);
}

void RegisterCreateSplash(TCreateSplashProc proc) { g_createSplash.store(proc); }
TCreateSplashProc RegisteredCreateSplash() { return g_createSplash.load(); }

}  // namespace halvo
