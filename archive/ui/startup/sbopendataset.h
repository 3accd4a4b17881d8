// The "Open Data Set" dialog `TformsbOpenDataset` and one pass of the
// archive's session loop around it.
//
// Before the dialog shows, a pass finds the database server by broadcast,
// connects the one remote session, logs into the root data "Halvo Document
// Data Manager" (creating it on a new server) and checks the program's
// version against the root data, starting the updater when a newer program
// exists. The dialog lists the root table "DataSets"; opening a row
// connects and logs into that data set (creating it when the engine does
// not list it), checks its data version and shows the main window.
//
// Discovery (client side): the hello "HLVCLIENT" goes from UDP port 12561
// to 255.255.255.255:12562; replies arrive on 0.0.0.0:12563, each the
// server's computer name (at most 1,024 bytes, up to the first zero byte,
// 1252 text). Both sockets bind with address reuse, so two archives on one
// machine both hear every answer. The wait for replies (800 ms by default)
// processes events.
//
// The engine login of the session is a machine setting (ReadEngineLogin),
// never shown. "Remove" (which drops the data set's database) and "Update
// Dir" (which decides what every client installs) are shown, and act, only
// for a login whose engine user holds the role "Administrators".
//
// Registry values under kArchiveRegistryKey (HKEY_CURRENT_USER): "AutoOpen",
// "Default Data Path", "Data Path", "Server Name", "Root Data Path". Root
// settings: "Current Minor Version", "Update Directory".
//
// User-interface thread only.
#pragma once

#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sbdialogs.h"

class QAction;
class QLabel;
class QMenu;
class QSocketNotifier;
class QTimer;

namespace halvo {

class TformdmSbMain;
class tSBquery;
class tsbdatasource;
class tsbdbgrid;

// Discovery's ports and hello (the server answers from port 12564).
inline constexpr std::uint16_t kHelloFromPort = 12561;
inline constexpr std::uint16_t kHelloToPort = 12562;
inline constexpr std::uint16_t kReplyPort = 12563;
inline constexpr char kHelloText[] = "HLVCLIENT";
// The most of one reply that is read.
inline constexpr std::int32_t kReplySize = 1024;
// How long a pass waits for replies, in milliseconds.
inline constexpr int kDiscoveryWait = 800;
// The program's title as the updater receives it.
inline constexpr char kUpdaterTitleArgument[] = "Halvo Document Archive";

// The program's arguments as 1252 text, its own name first; by default the
// application's. Tests set their own.
const std::vector<std::string>& ProgramArguments();
void SetProgramArguments(std::vector<std::string> arguments);

// The splash window shown at start-up (the registered routine's), freed
// when the first Open Data Set dialog is prepared or the main window is
// made. ShowSplash does nothing when "NOSPLASH" is among the arguments (any
// letter case) or no routine is registered; it shows the window and waits
// `waitMs` processing events.
void ShowSplash(int waitMs = 1500);
void FreeSplash();

class TformsbOpenDataset : public TsbStartupDialog {
    Q_OBJECT

public:
    TformsbOpenDataset(QWidget* parent, TformdmSbMain& module, int discoveryWaitMs = kDiscoveryWait);
    ~TformsbOpenDataset() override;

    QLabel* Label1;
    tsbdbgrid* grDatasets;
    QPushButton* btnOpen;
    QPushButton* btnExit;
    QPushButton* btnNew;
    QPushButton* btnRemove;
    QPushButton* btnsetDefault;
    QPushButton* btnRemoveDefault;
    QPushButton* btnUpdateDir;
    QMenu* PopupMenu1;
    QAction* SetAsDefault1;
    QAction* ClearDefault1;
    QTimer* TimerStart;
    QTimer* TimerFindServer;
    QTimer* TimerOpenDataset;
    std::unique_ptr<tSBquery> qryDataSets;
    std::unique_ptr<tsbdatasource> dsdataSets;

    // Discovery, the root connect and the version gate. When it fails the
    // quit flag is set and Terminated() is true: the dialog is not shown.
    void PrepareOpenDataSet(bool firstPass);
    bool Terminated() const { return terminated_; }

    // Connects the root data (root true, name kRootDatabaseName) or a data
    // set (name = its database name), creating it when the engine does not
    // list it. user and password are tried first (either may be empty);
    // verify checks the password against the engine user; askBeforeCreate
    // asks before a data set is created. report comes back true when the
    // caller still has to report a failure.
    bool ConnectDataSet(bool root, const std::string& name, const std::string& user, const std::string& password,
                        bool verify, bool askBeforeCreate, bool& report);
    // After the server lost the session: the root data and, when it was
    // open, the data set, connected again with the current login (no
    // dialog unless a connect fails). Whether both are back.
    bool ReconnectDataSet(bool dataSetOpen);
    void ChooseServer(std::string& host);
    void FillDataSetList();
    void OpenSelectedDataSet(bool clicked);
    void SetDefaultDataSet(bool ask);
    // The folder entered (one trailing separator removed); false when
    // cancelled.
    bool AskUpdateDirectory(std::string& folder);
    void SaveUpdateDirectory(const std::string& folder);
    void DiscoverServers();
    void StartDiscoveryListener();
    bool ProgramVersionIsCurrent();

    // The distinct replies so far and the last one.
    const std::vector<std::string>& Replies() const { return replies_; }
    const std::string& LastReply() const { return lastReply_; }
    // Whether the login may remove data sets and set the update folder.
    bool Administrator() const { return administrator_; }

    // --- handlers ---
    void btnOpenClick();
    void btnExitClick();
    void btnNewClick();
    void btnRemoveClick();
    void btnsetDefaultClick();
    void ClearDefault1Click();
    void btnRemoveDefaultClick();
    void btnUpdateDirClick();
    void TimerStartTimer();
    void TimerFindServerTimer();
    void TimerOpenDatasetTimer();
    void WSocketListenDataAvailable();

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void CloseDiscoverySockets();
    // Appends a row Name = Path = the name and posts it.
    void AppendDataSetRow(const std::string& dataSetName);
    // After a failed open: connects the session and the root data again and
    // reopens the list on the row of the path.
    void ReopenDataSetList(const std::string& path);
    void Terminate();
    std::string ProgramFileName() const;
    void StartUpdater(const std::string& updateFolder);
    bool IsAdministratorLogin();

    TformdmSbMain& module_;
    int discoveryWaitMs_;
    std::vector<std::string> replies_;
    // The address each reply came from (network byte order), by its text.
    std::map<std::string, std::uint32_t> replyAddresses_;
    bool helloSent_ = false;
    bool waitDone_ = false;
    std::string lastReply_;
    bool created_ = false;
    bool terminated_ = false;
    bool administrator_ = false;
    bool busyCursor_ = false;
    std::string registryKey_;
    int sendFd_ = -1;
    int listenFd_ = -1;
    std::unique_ptr<QSocketNotifier> listenNotifier_;
};

// Makes the dialog, prepares it, frees the splash, shows it modally unless
// preparing failed, and frees it; true exactly when it ended with OK (the
// main window asked for another data set).
bool ShowOpenDataSetDialog(TformdmSbMain& module, QWidget* owner, bool firstPass,
                           int discoveryWaitMs = kDiscoveryWait);

}  // namespace halvo
