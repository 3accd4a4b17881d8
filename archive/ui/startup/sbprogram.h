// The archive program `HalvoDocArchive`: its entry, the forms it installs,
// and the session loop that runs inside the creation of its data module.
//
// The loop shows the Open Data Set dialog pass after pass, at most 1,000
// times: a pass ends the loop unless the main window ended through its
// "Open Data Set" action. An error that leaves a pass is shown by the
// exception dialog and ends the loop. There is no main form: when the loop
// returns the program ends.
//
// Until the main window is registered (sbprogramhooks.h) a stand-in shows
// the open data set's name with "Open Data Set" and "Exit".
#pragma once

#include <string>

#include "sbopendataset.h"

namespace halvo {

class TformdmSbMain;

// The most passes of the session loop.
inline constexpr int kMaxSessionPasses = 1000;

// Registers the archive's forms: the dialogs as the data layer's prompts,
// the progress window as its progress, and the main window. Every form
// unit's registration goes here.
void InstallArchiveForms();

// The data module of the running loop (null outside it).
TformdmSbMain* CurrentDataModule();

// The session loop on the module (its creation handler); maxPasses is the
// loop's limit (tests shorten it and the discovery wait).
void DataModuleCreate(TformdmSbMain& module, int discoveryWaitMs = kDiscoveryWait,
                      int maxPasses = kMaxSessionPasses);

// The application's name, the program's title (no display name: the
// window system would add it to every window title once more).
void SetApplicationNames();
// The program's whole run after the application exists: title, splash,
// the data module (its creation runs the loop), then the end. Returns the
// process's exit code.
int RunArchiveProgram();

}  // namespace halvo
