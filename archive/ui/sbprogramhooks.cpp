/*
 * Keeps the registered main window procedure in one atomic pointer; null means none has been
 * registered.
 */
#include "sbprogramhooks.h"

#include <atomic>

namespace halvo {

namespace {
std::atomic<TShowMainWindowProc> g_showMainWindow{nullptr};
}  // namespace

void RegisterShowMainWindow(TShowMainWindowProc proc) { g_showMainWindow.store(proc); }

TShowMainWindowProc RegisteredShowMainWindow() { return g_showMainWindow.load(); }

}  // namespace halvo
