// The dialogs the Open Data Set dialog uses: picking a server found by
// discovery, entering the folder on the server for the root data, entering
// the name of a data set to add to the list, and naming the first data set.
// Each is made by its routine, shown modally once and freed, centred.
//
// The server's data folder is a Linux folder: an absolute path starting
// with "/"; a path with "\\" or "//" in it is refused as a network path.
//
// Each edPath holds at most 65 characters; a key it refuses, a paste or a
// text put in that the length cuts shows lblRefused under it at once
// (TsbRefusalNote: "a folder", or "a data-set name" with the characters a
// name may hold), so a cut folder or name is never used unsaid.
#pragma once

#include <string>
#include <vector>

#include "sbdialogs.h"
#include "sbrefusalnote.h"

class QFileDialog;
class QListWidget;

namespace halvo {

class TORXSession;
class TsbEdit;

// The server entry's default folder.
inline constexpr char kDefaultServerDataFolder[] = "/srv/HalvoData/DocumentArchiveData";
// The first data set's offered name.
inline constexpr char kDefaultDataSetName[] = "DocumentArchiveMain";

// lblInstruct "Please Select Server:", the sorted list lbServers
// (double-click = OK), btnOK and btnCancel.
class TformServerSelect : public TsbStartupDialog {
    Q_OBJECT

public:
    explicit TformServerSelect(QWidget* parent);

    QLabel* lblInstruct;
    QListWidget* lbServers;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void btnOKClick();
};

// The chosen server, empty when cancelled. A non-empty caption or prompt
// replaces the dialog's own; the list's entries are offered.
std::string ShowServerSelect(QWidget* owner, const std::string& caption, const std::string& prompt,
                             const std::vector<std::string>& servers);

// Caption "Halvo Data Path Entry": Label1 ... Label3, edPath (at most 65
// characters), btnOK, btnCancel, btnBrowseRootPath and the file dialog
// OpendlgRoot.
class TformServerEntry : public TsbStartupDialog {
    Q_OBJECT

public:
    TformServerEntry(QWidget* parent, const std::string& serverName);

    QLabel* Label3;
    TsbEdit* edPath;
    TsbRefusalNote* lblRefused;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QPushButton* btnBrowseRootPath;
    QFileDialog* OpendlgRoot;

private:
    void btnOKClick();
    void btnBrowseRootPathClick();

    std::string serverName_;
};

// The folder entered, empty when cancelled; edPath starts as the default
// folder, or kDefaultServerDataFolder.
std::string ShowServerEntry(QWidget* owner, const std::string& serverName, const std::string& defaultFolder);

// lblInstruct, edPath (at most 65 characters of a data-set name), btnOK and
// btnCancel. OK asks before handing back a name the engine already lists.
class TformDataPathEntry : public TsbStartupDialog {
    Q_OBJECT

public:
    TformDataPathEntry(QWidget* parent, TORXSession& session, const std::string& characteristicTable,
                       const std::string& rootFolder);

    QLabel* lblInstruct;
    TsbEdit* edPath;
    TsbRefusalNote* lblRefused;
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void btnOKClick();

    TORXSession& session_;
    std::string characteristicTable_;
    std::string rootFolder_;
};

// The name entered, empty when cancelled; with the caption "Data Set Name
// Entry" edPath starts as kDefaultDataSetName.
std::string ShowDataPathEntry(QWidget* owner, const std::string& caption, const std::string& prompt,
                              TORXSession& session, const std::string& characteristicTable,
                              const std::string& rootFolder);

// Caption "Create New Dataset": two labels, lblInstruct, edPath, btnOK and
// btnCancel.
class TformDatasetNameEntry : public TsbStartupDialog {
    Q_OBJECT

public:
    explicit TformDatasetNameEntry(QWidget* parent);

    QLabel* lblInstruct;
    TsbEdit* edPath;
    TsbRefusalNote* lblRefused;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

// The name entered (no check), empty when cancelled; edPath starts as
// kDefaultDataSetName.
std::string ShowDatasetNameEntry(QWidget* owner);

}  // namespace halvo
