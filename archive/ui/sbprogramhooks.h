// The points where the archive program's start-up loop calls forms that are
// built beside it: each form's unit registers itself here, and the program
// falls back to a plain stand-in while nothing is registered.
#pragma once

#include <string>

class QWidget;

namespace halvo {

// Shows the main window of the open data set modally, owned by `owner` (the
// application when null). Returns true exactly when the user chose to open
// another data set, false when the window was closed.
using TShowMainWindowProc = bool (*)(QWidget* owner, const std::string& dataSetName);

// Registers the main window (null: none). Called once at start-up, before the
// loop runs.
void RegisterShowMainWindow(TShowMainWindowProc proc);
TShowMainWindowProc RegisteredShowMainWindow();

}  // namespace halvo
