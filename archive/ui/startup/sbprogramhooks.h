// The points where the archive program's start-up loop calls forms that are
// built beside it: each form's unit registers itself here, and the program
// falls back to a plain stand-in while nothing is registered.
#pragma once

#include <string>

class QWidget;

namespace halvo {

class TORXSession;

// Shows the main window of the open data set modally, owned by `owner` (the
// application when null). Returns true exactly when the user chose to open
// another data set, false when the window was closed.
using TShowMainWindowProc = bool (*)(QWidget* owner, const std::string& dataSetName);

// Registers the main window (null: none). Called once at start-up, before the
// loop runs.
void RegisterShowMainWindow(TShowMainWindowProc proc);
TShowMainWindowProc RegisteredShowMainWindow();

// The security set-up in its mode that only saves the default permissions
// of a new data set (nothing is shown): the program's registry key, the data
// set's database name and the session it is open in.
using TSaveSecuritySetupProc = void (*)(const std::string& registryKey, const std::string& databaseName,
                                        TORXSession& session);
void RegisterShowSecuritySetup(TSaveSecuritySetupProc proc);
TSaveSecuritySetupProc RegisteredShowSecuritySetup();
// The registered set-up; without one nothing is written.
void ShowSecuritySetupSaveOnly(const std::string& registryKey, const std::string& databaseName,
                               TORXSession& session);

// The path prompt: caption, prompt, the file name its file dialog offers,
// the folder it starts in and its filter. The folder entered, empty when
// cancelled.
using TShowPathEntryProc = std::string (*)(QWidget* owner, const std::string& caption, const std::string& prompt,
                                           const std::string& fileName, const std::string& startFolder,
                                           const std::string& filter);
void RegisterShowPathEntry(TShowPathEntryProc proc);
TShowPathEntryProc RegisteredShowPathEntry();
// The registered prompt; without one the answer is empty, as if cancelled.
std::string ShowPathEntry(QWidget* owner, const std::string& caption, const std::string& prompt,
                          const std::string& fileName, const std::string& startFolder, const std::string& filter);

// Makes the splash window and lets it fill itself; the program shows it and
// frees it (delete) when the first Open Data Set dialog is prepared or the
// main window is created. Null: no splash.
using TCreateSplashProc = QWidget* (*)();
void RegisterCreateSplash(TCreateSplashProc proc);
TCreateSplashProc RegisteredCreateSplash();

}  // namespace halvo
