// The Open Data Set dialog: discovery, the root and data-set connects, the
// version gate and the data-set list.
#include "sbopendataset.h"

#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cerrno>

#include "dbfw_errors.h"
#include "dmsbmain.h"
#include "hlvcreatedata.h"
#include "orxcomps_database.h"
#include "orxcomps_error.h"
#include "orxcomps_session.h"
#include "orxstring_collate.h"
#include "ossocket.h"
#include "qttext.h"
#include "sbarchivestate.h"
#include "sbdatabase.h"
#include "sbdatasource.h"
#include "sbdbfunct.h"
#include "sbdbgrid.h"
#include "sblogin.h"
#include "sbprogramhooks.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "sbsecurity.h"
#include "sbserverdialogs.h"
#include "sbsystem.h"
#include "sbtable.h"

namespace halvo {

namespace {

// The list is built once, at the first call. If no application object exists by then, an empty
// list is kept from that point on, so the first call must come after the application object is
// created, or SetProgramArguments must supply the list.
std::vector<std::string>& Arguments() {
    static std::vector<std::string> arguments = [] {
        std::vector<std::string> list;
        if (QCoreApplication::instance() == nullptr) return list;
        for (const QString& argument : QCoreApplication::arguments()) {
            // An argument 1252 cannot hold matches nothing the program looks for.
            list.push_back(QStringToText(argument).value_or(std::string("\x01")));
        }
        return list;
    }();
    return arguments;
}

// A QPointer turns null by itself when the window is destroyed elsewhere, so FreeSplash cannot
// delete the same splash twice.
QPointer<QWidget>& Splash() {
    static QPointer<QWidget> splash;
    return splash;
}

// Hides the splash as soon as another window is about to show: it stays on
// top and would cover (and keep from painting) the first start's dialogs.
class TSplashGivesWay : public QObject {
public:
    // Being a child of the splash, the filter is destroyed with it, and Qt drops a destroyed
    // object from the application's filters. Nobody else has to own or delete it.
    explicit TSplashGivesWay(QWidget* splash) : QObject(splash), splash_(splash) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType() && splash_ != nullptr) {
            auto* widget = static_cast<QWidget*>(watched);
            // Buttons, labels and other child widgets get Show events too. Only a top-level window
            // other than the splash itself counts.
            if (widget->isWindow() && widget != splash_ && !splash_->isAncestorOf(widget)) {
                // The filter works once. The first other window removes it, and the splash then
                // stays hidden but alive until FreeSplash deletes it.
                QCoreApplication::instance()->removeEventFilter(this);
                splash_->hide();
            }
        }
        // The event is only observed. Returning true here would swallow it and keep the other
        // window from being shown properly.
        return false;
    }

private:
    QPointer<QWidget> splash_;
};

const std::string kRegistryKey = kArchiveRegistryKey;

// Appends the name with the separator the folder already uses ("/" when
// it has none), unless the folder ends with one.
std::string JoinPath(const std::string& folder, const std::string& name) {
    // With an empty folder the name stays relative instead of turning into a path under "/".
    // Examples: "C:\data" and "docs" give "C:\data\docs", "/srv/data/" and "docs" give
    // "/srv/data/docs", and "data" and "docs" give "data/docs".
    if (folder.empty()) return name;
    if (folder.back() == '/' || folder.back() == '\\') return folder + name;
    const std::size_t at = folder.find_last_of("/\\");
    return folder + (at == std::string::npos ? '/' : folder[at]) + name;
}

// Removes one trailing separator, never the one of the whole root "/".
void RemoveTrailingSeparator(std::string& path) {
    if (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
}

// A stored or typed path as the system reads it ("\" becomes "/").
bool FileExists(const std::string& path) {
    std::string native = path;
    for (char& c : native) {
        if (c == '\\') c = '/';
    }
    const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(native)));
    // A folder with the wanted name does not count, only a file does.
    return info.exists() && info.isFile();
}

// Makes the same separator change as FileExists, so the path that was tested and the path handed
// to the updater process name the same file.
QString NativePath(const std::string& path) {
    std::string native = path;
    for (char& c : native) {
        if (c == '\\') c = '/';
    }
    return QFile::decodeName(QByteArray::fromStdString(native));
}

}  // namespace

const std::vector<std::string>& ProgramArguments() { return Arguments(); }

// The replacement must keep the program's own name at index 0, because ConnectDataSet takes the
// user from index 1 and the password from index 2.
void SetProgramArguments(std::vector<std::string> arguments) { Arguments() = std::move(arguments); }

// Shows the splash and holds the caller for waitMs milliseconds. With the NOSPLASH switch, without
// a registered creator or when the creator returns null, it returns at once and there is no wait.
void ShowSplash(int waitMs) {
    Splash() = nullptr;
    if (HasCommandLineSwitch("NOSPLASH", ProgramArguments())) return;
    TCreateSplashProc create = RegisteredCreateSplash();
    if (create == nullptr) return;
    QWidget* splash = create();
    if (splash == nullptr) return;
    Splash() = splash;
    splash->show();
    new TSplashGivesWay(splash);
    // A local event loop rather than a sleep, because the splash can only paint while events are
    // handled. Those events may also hide or destroy the splash, so it is not touched after the
    // wait.
    QEventLoop wait;
    QTimer::singleShot(waitMs, &wait, &QEventLoop::quit);
    wait.exec();
}

void FreeSplash() {
    if (QWidget* splash = Splash().data()) {
        // The shared pointer is cleared before the delete, so code that runs during the
        // destruction finds no splash. A second call does nothing.
        Splash() = nullptr;
        delete splash;
    }
}

// ------------------------------------------------------------------ the dialog

TformsbOpenDataset::TformsbOpenDataset(QWidget* parent, TformdmSbMain& module, int discoveryWaitMs)
    : TsbStartupDialog(parent), module_(module), discoveryWaitMs_(discoveryWaitMs) {
    // The constructor only builds widgets, the query and the timers. Nothing is sent or opened
    // until PrepareOpenDataSet runs.
    setObjectName("formsbOpenDataset");
    setWindowTitle("Open Data Set");
    Label1 = AddLabel("Label1", "Please choose a data set to open");
    btnOpen = AddButton("btnOpen", "Open");
    btnOpen->setDefault(true);
    btnExit = AddButton("btnExit", "Exit");
    btnNew = AddButton("btnNew", "Add");
    btnRemove = AddButton("btnRemove", "Remove");
    btnsetDefault = AddButton("btnsetDefault", "Set As Default");
    btnRemoveDefault = AddButton("btnRemoveDefault", "Remove Default");
    btnUpdateDir = AddButton("btnUpdateDir", "Update Dir");
    // These buttons start hidden. showEvent reveals "Add" for everyone, and "Remove" and "Update
    // Dir" only once the login is known to belong to an administrator.
    for (QPushButton* hidden : {btnNew, btnRemove, btnUpdateDir}) hidden->setVisible(false);

    qryDataSets = std::make_unique<tSBquery>();
    qryDataSets->SetName("qryDataSets");
    // The query gets its database and session names in PrepareOpenDataSet, which has to happen
    // before FillDataSetList opens it.
    qryDataSets->SetAutoGetSessionandDB(false);
    qryDataSets->SetRequestSensitive(true);
    qryDataSets->SetSQL("Select * From DataSets");
    dsdataSets = std::make_unique<tsbdatasource>();
    dsdataSets->SetName("dsdataSets");
    dsdataSets->SetDataSet(qryDataSets.get());

    grDatasets = new tsbdbgrid(this);
    grDatasets->setObjectName("grDatasets");
    grDatasets->SetColumns({{"Name", 45, "Data Set", true}});
    grDatasets->SetRowSelect(true);
    grDatasets->SetReadOnly(true);
    grDatasets->SetDataSource(dsdataSets.get());
    grDatasets->setVisible(false);
    // A double click takes the same way as the Open button, so it also asks before creating a data
    // set that does not exist.
    grDatasets->OnDblClick = [this](tsbdbgrid&) { RunGuarded([this] { btnOpenClick(); }); };

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    SetAsDefault1 = PopupMenu1->addAction("Set As Default");
    SetAsDefault1->setObjectName("SetAsDefault1");
    ClearDefault1 = PopupMenu1->addAction("Clear Default");
    ClearDefault1->setObjectName("ClearDefault1");
    grDatasets->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grDatasets, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(grDatasets->viewport()->mapToGlobal(at)); });
    connect(SetAsDefault1, &QAction::triggered, this, [this] { RunGuarded([this] { btnsetDefaultClick(); }); });
    connect(ClearDefault1, &QAction::triggered, this, [this] { RunGuarded([this] { ClearDefault1Click(); }); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    auto* body = new QHBoxLayout;
    body->addWidget(grDatasets, 1);
    auto* side = new QVBoxLayout;
    for (QPushButton* button : {btnOpen, btnsetDefault, btnRemoveDefault, btnNew, btnRemove, btnUpdateDir})
        side->addWidget(button);
    side->addStretch();
    side->addWidget(btnExit);
    body->addLayout(side);
    layout->addLayout(body);

    // Wraps a handler so that it runs through RunGuarded, since an exception must not travel
    // through Qt's signal delivery. The inner lambda captures the handler by value because it
    // outlives this constructor's locals.
    const auto guarded = [this](void (TformsbOpenDataset::*handler)()) {
        return [this, handler] { RunGuarded([this, handler] { (this->*handler)(); }); };
    };
    connect(btnOpen, &QPushButton::clicked, this, guarded(&TformsbOpenDataset::btnOpenClick));
    connect(btnExit, &QPushButton::clicked, this, guarded(&TformsbOpenDataset::btnExitClick));
    connect(btnNew, &QPushButton::clicked, this, guarded(&TformsbOpenDataset::btnNewClick));
    connect(btnRemove, &QPushButton::clicked, this, guarded(&TformsbOpenDataset::btnRemoveClick));
    connect(btnsetDefault, &QPushButton::clicked, this, guarded(&TformsbOpenDataset::btnsetDefaultClick));
    connect(btnRemoveDefault, &QPushButton::clicked, this, guarded(&TformsbOpenDataset::btnRemoveDefaultClick));
    connect(btnUpdateDir, &QPushButton::clicked, this, guarded(&TformsbOpenDataset::btnUpdateDirClick));

    // The timers are created stopped and repeating. Each handler therefore stops its own timer
    // first, which makes it fire once per start.
    const auto timer = [this](const char* name, int interval) {
        auto* t = new QTimer(this);
        t->setObjectName(name);
        t->setInterval(interval);
        t->setSingleShot(false);
        return t;
    };
    TimerStart = timer("TimerStart", 100);
    TimerFindServer = timer("TimerFindServer", discoveryWaitMs_);
    TimerOpenDataset = timer("TimerOpenDataset", 300);
    connect(TimerStart, &QTimer::timeout, this, guarded(&TformsbOpenDataset::TimerStartTimer));
    connect(TimerFindServer, &QTimer::timeout, this, guarded(&TformsbOpenDataset::TimerFindServerTimer));
    connect(TimerOpenDataset, &QTimer::timeout, this, guarded(&TformsbOpenDataset::TimerOpenDatasetTimer));
    // A server that lost the session (restarted) is logged in to anew
    // through this dialog's own open path while it lives.
    module_.Reconnect = [this](bool dataSetOpen) { return ReconnectDataSet(dataSetOpen); };
}

TformsbOpenDataset::~TformsbOpenDataset() {
    // The callback holds this dialog's address, so it must be gone before the dialog is.
    module_.Reconnect = nullptr;
    CloseDiscoverySockets();
    // The override cursor is application-wide. TimerStartTimer normally restores it. If the dialog
    // ends before that timer fires, it is restored here, and the flag keeps it from being restored
    // twice.
    if (busyCursor_) QGuiApplication::restoreOverrideCursor();
    // The chain is taken apart from the grid down to the query. The query and the data source are
    // members and die before the base class deletes its child widgets, so a grid still attached
    // would point at destroyed objects.
    grDatasets->SetDataSource(nullptr);
    dsdataSets->SetDataSet(nullptr);
    qryDataSets->Close();
}

// Only sets flags and closes nothing. The calling step has to return afterwards, and
// ShowOpenDataSetDialog then skips the dialog.
void TformsbOpenDataset::Terminate() {
    module_.Quit = true;
    terminated_ = true;
}

std::string TformsbOpenDataset::ProgramFileName() const {
    const std::string path = module_.ProgramPath();
    // Either separator ends the folder part: "/opt/app/prog" gives "prog", and a path without a
    // separator is returned whole.
    const std::size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// ------------------------------------------------------------------ discovery

void TformsbOpenDataset::StartDiscoveryListener() {
    replies_.clear();
    replyAddresses_.clear();
    lastReply_.clear();
    int fd = -1;
    // Failing to create or bind the socket is not reported here. No listener is kept, so no reply
    // arrives, and PrepareOpenDataSet deals with the empty list.
    if (platform::CreateUdpSocket(fd) != 0) return;
    if (platform::SetReuseAddress(fd) != 0 || platform::BindSocket(fd, 0, htons(kReplyPort)) != 0) {
        platform::CloseSocket(fd);
        return;
    }
    listenFd_ = fd;
    // The notifier calls the reader whenever datagrams wait. It does not own the descriptor, so
    // CloseDiscoverySockets must destroy it before closing the socket.
    listenNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(listenNotifier_.get(), &QSocketNotifier::activated, this, [this] { WSocketListenDataAvailable(); });
    QCoreApplication::processEvents();
}

void TformsbOpenDataset::WSocketListenDataAvailable() {
    if (listenFd_ < 0) return;
    // Reads one datagram after another until a receive returns nonzero, so a burst of replies is
    // collected in one call.
    for (;;) {
        std::array<char, kReplySize> buffer{};
        std::int32_t received = 0;
        std::uint32_t sender = 0;
        std::uint16_t port = 0;
        if (platform::ReceiveDatagram(listenFd_, buffer.data(), kReplySize, true, received, sender, port) != 0)
            return;
        // A reply filling the whole buffer counts by its first 1,024 bytes.
        std::string text(buffer.data(), static_cast<std::size_t>(received));
        // The name ends at the first zero byte: a reply of "SRV1" followed by zeros is stored as
        // "SRV1". Without the cut, padded and unpadded replies would count as different servers.
        const std::size_t zero = text.find('\0');
        if (zero != std::string::npos) text.resize(zero);
        lastReply_ = text;
        // The reply text serves as the server's host name, and ConnectDataSet looks up the
        // sender's address under it. If two machines answer with the same name, the later address
        // replaces the earlier one.
        replyAddresses_[text] = sender;
        // A server that answers more than once is listed once, in the order of first arrival.
        // ChooseServer depends on this to tell one server from several.
        if (std::find(replies_.begin(), replies_.end(), text) == replies_.end()) replies_.push_back(text);
    }
}

void TformsbOpenDataset::DiscoverServers() {
    // Success is assumed first and taken back below if any step fails. PrepareOpenDataSet uses the
    // flag to choose between waiting for replies and offering this machine as the server.
    helloSent_ = true;
    int fd = -1;
    // Each step runs only if those before it succeeded, so code ends up holding the first failure.
    int code = platform::CreateUdpSocket(fd);
    if (code == 0) code = platform::SetReuseAddress(fd);
    if (code == 0) code = platform::SetBroadcast(fd);
    if (code == 0) code = platform::BindSocket(fd, 0, htons(kHelloFromPort));
    // The size is reduced by one to leave the text's closing zero byte out of the datagram.
    if (code == 0)
        code = platform::SendDatagram(fd, kHelloText, static_cast<std::int32_t>(sizeof kHelloText - 1),
                                      platform::kBroadcastAddress, htons(kHelloToPort));
    if (code != 0) helloSent_ = false;
    // The datagram is out (or could not be sent): the socket has done its work.
    if (fd >= 0) platform::CloseSocket(fd);
    sendFd_ = -1;
}

void TformsbOpenDataset::TimerFindServerTimer() {
    TimerFindServer->stop();
    // This flag is the only thing that ends the wait loop in PrepareOpenDataSet.
    waitDone_ = true;
}

void TformsbOpenDataset::CloseDiscoverySockets() {
    // The notifier goes first, since it must not watch a closed descriptor. Descriptors are set to
    // -1 after closing, so the destructor can call this again after ConnectDataSet already has.
    listenNotifier_.reset();
    if (listenFd_ >= 0) platform::CloseSocket(listenFd_);
    listenFd_ = -1;
    if (sendFd_ >= 0) platform::CloseSocket(sendFd_);
    sendFd_ = -1;
}

void TformsbOpenDataset::ChooseServer(std::string& host) {
    RemoveDuplicateStrings(replies_);
    // One distinct reply replaces even a host that was passed in. An empty list with lastReply_
    // set is the fallback where this machine acts as the server. With several replies a known host
    // is kept, and only an unknown one brings up the selection dialog.
    if (!lastReply_.empty() && replies_.size() <= 1) {
        host = lastReply_;
    } else if (host.empty()) {
        host = ShowServerSelect(this, std::string(kApplicationTitle) + " Server Selection",
                                "Please the database server:", replies_);
    }
}

// ------------------------------------------------------------------ a pass

void TformsbOpenDataset::PrepareOpenDataSet(bool firstPass) {
    // The listener must be bound before the hello goes out, otherwise a quick answer would find no
    // socket and be lost.
    StartDiscoveryListener();
    DiscoverServers();
    // Clearing the flag after the start is sound because the timer can only fire once events are
    // processed, which first happens in the loop below.
    TimerFindServer->start();
    waitDone_ = false;
    // The loop sleeps between events and keeps the program responsive. It lasts the full discovery
    // time even if a server answers at once, so that slower servers also get onto the list.
    if (helloSent_) {
        while (!waitDone_) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // One more read picks up datagrams that arrived but whose notifier has not been served
        // yet.
        WSocketListenDataAvailable();
        if (replies_.empty()) {
            ShowMessageBox(this, std::string("Database Server could not be located.  ") + kApplicationTitle +
                                     " will now close.");
            module_.hlvMainRootDatabase->Close();
            Terminate();
            return;
        }
    } else {
        // Nothing was sent, so there is no reply to wait for and the timer started above has no
        // use.
        TimerFindServer->stop();
        if (!AskYesNoBox(this, "Database Server could not be located.  Do you want to use this machine as the "
                               "server?")) {
            module_.hlvMainRootDatabase->Close();
            Terminate();
            return;
        }
        // replies_ is empty on this branch, so ChooseServer takes this name without asking.
        lastReply_ = LocalComputerName();
    }

    // Groups left from an earlier pass must not carry over to the login that follows.
    ClearCurrentLoginGroups();
    registryKey_ = kRegistryKey;
    qryDataSets->SetDatabaseName(kRootDatabaseName);
    qryDataSets->SetSessionName(kMainSessionName);
    created_ = false;

    bool report = true;
    // The first pass hands in no credentials but has them checked, so they come from the command
    // line or the login dialog. A later pass has verify false and goes on with the login already
    // accepted.
    if (!ConnectDataSet(true, kRootDatabaseName, "", "", firstPass, true, report)) {
        Terminate();
        return;
    }

    if (ProgramVersionIsCurrent()) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        busyCursor_ = true;
        QCoreApplication::processEvents();
        // The list is filled from the timer and not here, so its prompts appear once the dialog's
        // own event loop handles events. The wait cursor stays until then.
        TimerStart->start();
        return;
    }

    // A newer program exists: find the update folder, start the updater, end.
    const std::string program = ProgramFileName();
    std::string folder;
    // A stored folder counts only if it really holds a file named like this program. Otherwise it
    // is treated as not set.
    const bool stored = module_.GetRootSetting("Update Directory", folder) && !folder.empty() &&
                        FileExists(JoinPath(folder, program));
    if (!stored) {
        folder.clear();
        // The update folder decides what every client installs: only an
        // administrator is asked for it (as by "Update Dir").
        bool administrator = false;
        // The flag starts as false, so a role look-up that fails leaves the user without the right
        // to choose the folder.
        RunGuarded([this, &administrator] { administrator = IsAdministratorLogin(); });
        // The order matters: someone who is not an administrator is never prompted, and an entered
        // folder is saved only if the program file is found in it.
        if (administrator && AskUpdateDirectory(folder) && FileExists(JoinPath(folder, program))) {
            SaveUpdateDirectory(folder);
        } else {
            ShowMessageBox(this, "Error:  Update required.  Update directory has not been set.");
            module_.hlvMainRootDatabase->Close();
            Terminate();
            return;
        }
    }
    module_.hlvMainRootDatabase->Close();
    StartUpdater(folder);
    Terminate();
}

void TformsbOpenDataset::StartUpdater(const std::string& updateFolder) {
    const std::string updater = ReadUpdaterPath(module_.ProgramPath());
    // The updater gets the new program file, the installed file it belongs to, and a title, in
    // that order.
    const QStringList arguments{NativePath(JoinPath(updateFolder, ProgramFileName())),
                                NativePath(module_.ProgramPath()), TextToQString(kUpdaterTitleArgument)};
    // A separate process with its arguments as they stand: no shell reads them.
    if (!QProcess::startDetached(NativePath(updater), arguments))
        ShowMessageBox(this, "The update program " + updater + " could not be started.");
}

bool TformsbOpenDataset::ProgramVersionIsCurrent() {
    // A missing, empty or unreadable version counts as current: every root
    // data is created with one, and an unreadable one names no newer program.
    std::string text;
    if (!module_.GetRootSetting("Current Minor Version", text) || text.empty()) return true;
    std::int32_t version = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), version);
    // The whole text has to be a number. "12a" stops before the end and a value too large for 32
    // bits reports an error, and both count as current.
    if (error != std::errc() || end != text.data() + text.size()) return true;
    // An equal stored version is current. Only a stored version at least one higher than this
    // program's starts the update.
    return version <= kProgramMinorVersion;
}

void TformsbOpenDataset::SaveUpdateDirectory(const std::string& folder) {
    if (folder.empty()) return;
    module_.SetRootSetting("Update Directory", folder);
    module_.SetRootSetting("Current Minor Version", std::to_string(kProgramMinorVersion));
}

bool TformsbOpenDataset::AskUpdateDirectory(std::string& folder) {
    // Linux programs have no extension: the file dialog shows this program's
    // own file, whose folder is wanted.
    const std::string program = ProgramFileName();
    folder = ShowPathEntry(this, "Update Directory", "Please Enter Your Update Directory:", program, "", program);
    RemoveTrailingSeparator(folder);
    // An empty folder means nothing was chosen. Whether the folder holds the program is not tested
    // here; PrepareOpenDataSet does that itself.
    return !folder.empty();
}

// ------------------------------------------------------------------ connecting

bool TformsbOpenDataset::ConnectDataSet(bool root, const std::string& name, const std::string& userIn,
                                        const std::string& passwordIn, bool verify, bool askBeforeCreate,
                                        bool& report) {
    // Runs once for the root data and again for a data set. It settles the host, configures and
    // opens the session, creates the data if there is none, checks the login and only then opens
    // the database under that login. Failures after the session is open can leave it connected.
    QCoreApplication::processEvents();
    std::string user = userIn;
    std::string password = passwordIn;
    // Without verify the passed user and password are ignored and the current login is used.
    if (!verify) {
        user = CurrentLogin().UserName;
        password = CurrentLogin().Password;
    }
    // Tells the caller whether a failure still needs a general message. It is cleared when the
    // user declined a creation or has already been told that access is refused.
    report = true;

    TORXSession& session = *module_.hlvSessionMain;
    std::string host = session.RemoteHost();
    // The root connect settles the host. A data set connect reuses the session's host and chooses
    // only if there is none.
    if (host.empty() || root) ChooseServer(host);
    CloseDiscoverySockets();
    if (host.empty()) return false;

    // The session logs in with this engine account. The user's own name and password are checked
    // later, in the login loop.
    const TsbEngineLogin login = ReadEngineLogin();
    // A server's name that does not resolve here (a machine whose hosts
    // file lacks its own name) is reached at the address its reply came
    // from.
    bool byHostName = true;
    std::string target = host;
    std::uint32_t resolved = 0;
    const auto answered = replyAddresses_.find(host);
    // Only a host that came from a reply has an entry here. A host from any other source is used
    // by name, whether or not it resolves.
    if (answered != replyAddresses_.end() && answered->second != 0 && platform::ResolveHost(host, resolved) != 0) {
        byHostName = false;
        target = platform::FormatAddress(answered->second);
    }
    ConfigureSession(session, byHostName, true, target, login.User, login.Password, kMainSessionName);
    module_.dbUsers->Close();
    module_.dbUsers->SetDatabaseName(kConfigurationDatabaseName);
    module_.dbUsers->SetDatabase("Configuration");
    module_.dbUsers->SetSessionName(session.SessionName());
    module_.qryConfigDatabaseUsers->SetDatabaseName(kConfigurationDatabaseName);
    module_.qryConfigDatabaseUsers->SetSessionName(session.SessionName());

    tsbdatabase& db = root ? *module_.hlvMainRootDatabase : *module_.hlvMainDatabase;
    BindDatabase(db, name, kMainSessionName);
    const std::string label = root ? "Root Data" : "Data";
    // The table whose presence shows that the data exists: "DataSets" for the root data,
    // "Document" for a data set.
    const std::string characteristicTable = root ? "DataSets" : "Document";
    std::string folder;
    if (!root) {
        // A data set lives in a folder of its own name beneath the root data: root path
        // "/srv/docs/" and name "Sales" give "/srv/docs/Sales".
        folder = DatabasePath(kRootDatabaseName, kMainSessionName);
        if (folder.empty()) {
            ShowMessageBox(this, "Error Creating data");
            return false;
        }
        RemoveTrailingSeparator(folder);
        folder = JoinPath(folder, name);
        // These are class-wide settings, so they reach queries and tables beyond this dialog. The
        // root connect leaves them alone.
        tSBquery::SetCurrentSessionName(kMainSessionName);
        tSBquery::SetCurrentDatabaseName(name);
        tsbtable::SetCurrentSessionName(kMainSessionName);
        tsbtable::SetCurrentDatabaseName(name);
    }

    try {
        session.Open();
    } catch (const std::exception& error) {
        // The engine's own words say why (no route, refused, a wrong key).
        ShowMessageBox(this, std::string("Could not connect to the server") + "\n\n" + error.what());
        return false;
    } catch (...) {
        ShowMessageBox(this, "Could not connect to the server");
        return false;
    }

    created_ = false;
    if (!DataExists(session, name, characteristicTable, folder)) {
        // For the root data the folder prompt is itself the question, and leaving it empty
        // cancels. askBeforeCreate matters only for data sets: the Open button asks, while the
        // automatic opening creates without asking.
        if (root) {
            folder = ShowServerEntry(this, host, folder);
            if (folder.empty()) {
                report = false;
                return false;
            }
        } else if (askBeforeCreate &&
                   !AskYesNoBox(this, label + " Set does not exist.  Do you want to create a new " + label +
                                          " Set?")) {
            report = false;
            return false;
        }
        bool made = false;
        if (root) {
            // The administrator is saved before the root data is made, because the login loop
            // below checks against these users and a new installation needs one that can log in.
            const std::string administratorPassword = AskForPassword(this, "", "");
            SaveUser(*module_.qryConfigDatabaseUsers, nullptr, kAdministratorUser, true, kAdministratorsGroup,
                     administratorPassword, "Default Administrator");
            made = CreateRootData(*module_.hlvMainRootDatabase, kRootDatabaseName, folder);
        } else {
            made = CreateDataSet(*module_.hlvMainDatabase, session, name, folder);
        }
        if (!made) {
            ShowMessageBox(this, label + "creation error");
            return false;
        }
        // Closed again so that the open at the end runs under the user accepted below.
        db.Close();
        created_ = true;
    }

    module_.dbUsers->Open();  // a failure here ends the pass (the caller's exception dialog)
    db.Close();

    // Only the database layer's own errors become a message here. Other exceptions pass on to the
    // caller.
    try {
        // Command-line credentials serve the first attempt only.
        bool commandLineTried = false;
        // For the root data a refused login starts another turn until one is accepted or the
        // dialog is cancelled. A refused data set login returns at once.
        for (;;) {
            std::string takenUser;
            std::string takenPassword;
            if (!user.empty() && !password.empty()) {
                takenUser = user;
                takenPassword = password;
            } else if (!commandLineTried) {
                commandLineTried = true;
                const std::vector<std::string>& arguments = ProgramArguments();
                const std::string first = arguments.size() > 1 ? arguments[1] : "";
                const std::string second = arguments.size() > 2 ? arguments[2] : "";
                // A switch word in either place means the arguments are not credentials: "prog
                // NOSPLASH" yields no user, and the dialog asks. With "prog anna" the user is
                // taken, but the empty password still brings up the dialog.
                const auto reserved = [](const std::string& word) { return word == "DODATA" || word == "NOSPLASH"; };
                if (!reserved(first) && !reserved(second)) {
                    takenUser = first;
                    takenPassword = second;
                }
            }
            if (takenUser.empty() || takenPassword.empty()) {
                if (!ShowLoginDialog(this, registryKey_, takenUser, takenPassword, false) || !root) {
                    db.Close();
                    return false;
                }
            }

            std::string expected;
            std::string description;
            if (verify) {
                // For the root data a matching password is enough. A data set also needs a row for
                // the user in its own user table; without one, expected stays empty and the login
                // is refused.
                bool userRow = root;
                if (!root) {
                    userRow = UserRowExists(module_.qryCurrentDataUsers, takenUser);
                    module_.qryCurrentDataUsers->Close();
                }
                if (userRow)
                    ReadEngineUser(*module_.qryConfigDatabaseUsers, UpperCaseAnsi(takenUser), expected, description);
            } else if (root) {
                // This login was accepted earlier, so it is compared with itself and passes. A
                // data set connect without verify would have nothing to compare and be refused,
                // which is why the callers here pass true for data sets.
                expected = takenPassword;
            }
            // An empty stored password never matches, so an unknown user and a user without a
            // password are refused alike.
            if (expected.empty() || expected != takenPassword) {
                if (root) {
                    ShowMessageBox(this, "Invalid Username or Password.  Please try again");
                    // The handed-in pair was refused: the dialog asks next.
                    user.clear();
                    password.clear();
                    continue;
                }
                ShowMessageBox(this, "User " + takenUser + " does not have permission to access this Data Set");
                // The look-up of the "User" row connected the data set: a
                // refused login leaves it disconnected.
                db.Close();
                report = false;
                return false;
            }
            // The accepted login is recorded first, and the database takes its credentials from
            // that record before it is opened.
            SetCurrentLogin(takenUser, takenPassword);
            db.SetUsername(CurrentLogin().UserName);
            db.SetUserPass(CurrentLogin().Password);
            break;
        }
        db.Open();
    } catch (const dbfw::DatabaseError& error) {
        ShowMessageBox(this, "Error connecting to " + label + ".  Error Code:  " + error.what());
        return false;
    }

    if (root) {
        module_.BindHelperQueries();
        WriteRegistryString(registryKey_, "Server Name", host);
        WriteRegistryString(registryKey_, "Root Data Path", folder);
        module_.RootDataPath = folder;
        return true;
    }

    // For a data set the label is "Data", so the value written is "Data Path", the same one
    // SetDefaultDataSet writes.
    WriteRegistryString(registryKey_, label + " Path", folder);
    ClearCurrentLoginGroups();
    module_.BindHelperQueries();
    std::string groups;
    GetUserGroups(name, kMainSessionName, db.Username(), groups);
    SetCurrentLoginGroups(groups);
    // An administrator's opening takes Public's privileges from the tables
    // of the data set and of the root data that still hold some (made
    // before their creation revoked them); cheap when none remain. A
    // failure ends the pass with the engine's error.
    if (IsAdministratorLogin()) {
        RevokeRemainingPublicRights(kMainSessionName, name);
        RevokeRemainingPublicRights(kMainSessionName, kRootDatabaseName);
    }
    // created_ was reset earlier in this call, so the security setup appears only for a data set
    // that was made just now.
    if (created_) ShowSecuritySetupSaveOnly(registryKey_, db.DatabaseName(), session);
    double version = 0;
    if (module_.GetSettingFloat("Data Version", version)) {
        // A data version of 1.9 is turned away with the conversion message, while 2.0 and above
        // open.
        if (version < 2.0) {
            ShowMessageBox(this, "Data conversion required to continue.  Please contact your network administrator.");
            return false;
        }
        return true;
    }
    ShowMessageBox(this, "Error retrieving data version.");
    module_.hlvMainDatabase->Close();
    return false;
}

bool TformsbOpenDataset::ReconnectDataSet(bool dataSetOpen) {
    // The names and the login are copied before the first connect, because that connect
    // reconfigures the session and records the login anew.
    const std::string dataSet = module_.hlvMainDatabase->DatabaseName();
    const std::string user = CurrentLogin().UserName;
    const std::string password = CurrentLogin().Password;
    bool report = true;
    if (!ConnectDataSet(true, kRootDatabaseName, user, password, true, false, report)) return false;
    // With no data set open before, restoring the root data is all that is needed.
    if (!dataSetOpen || dataSet.empty()) return true;
    return ConnectDataSet(false, dataSet, user, password, true, false, report);
}

// ------------------------------------------------------------------ the list

void TformsbOpenDataset::TimerStartTimer() {
    // Stopped first, because filling the list can open a modal dialog, and that dialog's event
    // loop would let the repeating timer fire again.
    TimerStart->stop();
    if (busyCursor_) {
        QGuiApplication::restoreOverrideCursor();
        busyCursor_ = false;
    }
    QCoreApplication::processEvents();
    FillDataSetList();
    raise();
    activateWindow();
}

void TformsbOpenDataset::FillDataSetList() {
    qryDataSets->Close();
    qryDataSets->SetSQL("Select * From DataSets");
    qryDataSets->Open();
    grDatasets->setVisible(true);
    // NoAutoOpen suppresses both the opening of the default data set and the prompt for a first
    // one, leaving just the list.
    if (!module_.NoAutoOpen) {
        std::string defaultPath;
        ReadRegistryString(registryKey_, "Default Data Path", HKEY_CURRENT_USER, defaultPath);
        // Both the flag and a path are needed. If no row has that path, nothing is opened and the
        // user picks from the list.
        if (ReadRegistryBool(registryKey_, "AutoOpen") && !defaultPath.empty()) {
            qryDataSets->First();
            while (!qryDataSets->Eof() && qryDataSets->FieldByName("Path").AsString() != defaultPath)
                qryDataSets->Next();
            // The query stays on the row that was found, and OpenSelectedDataSet reads that row
            // when the timer fires. The short delay lets the list appear first.
            if (!qryDataSets->Eof()) TimerOpenDataset->start();
        }
        if (qryDataSets->IsEmpty()) {
            const std::string dataSetName = ShowDatasetNameEntry(this);
            if (dataSetName.empty()) {
                reject();
                return;
            }
            AppendDataSetRow(dataSetName);
            // The new row becomes the default without a question, so the next start opens it
            // directly.
            SetDefaultDataSet(false);
            TimerOpenDataset->start();
        }
    }
    QCoreApplication::processEvents();
}

void TformsbOpenDataset::AppendDataSetRow(const std::string& dataSetName) {
    // The grid follows the row once it is posted, not while it is filled.
    qryDataSets->DisableControls();
    try {
        qryDataSets->Append();
        qryDataSets->FieldByName("Name").SetAsString(dataSetName);
        // The path is just the name. ConnectDataSet puts it beneath the root data's folder when
        // the data set is opened.
        qryDataSets->FieldByName("Path").SetAsString(dataSetName);
        qryDataSets->Post();
    } catch (...) {
        // The half-filled row is dropped and the controls are switched on again before the error
        // goes on, so DisableControls is matched on this way out too.
        qryDataSets->Cancel();
        qryDataSets->EnableControls();
        throw;
    }
    qryDataSets->EnableControls();
}

void TformsbOpenDataset::TimerOpenDatasetTimer() {
    TimerOpenDataset->stop();
    // False means that a data set that does not exist yet is created without asking, as with the
    // one just named in FillDataSetList.
    OpenSelectedDataSet(false);
}

void TformsbOpenDataset::OpenSelectedDataSet(bool clicked) {
    if (!qryDataSets->Active() || qryDataSets->IsEmpty()) return;
    bool report = true;
    // Copied before connecting, because the connect closes the list and the row could no longer be
    // read.
    const std::string path = qryDataSets->FieldByName("Path").AsString();
    // The data set is opened with the login that the root data accepted.
    if (ConnectDataSet(false, path, module_.hlvMainRootDatabase->Username(), module_.hlvMainRootDatabase->UserPass(),
                       true, clicked, report)) {
        hide();
        FreeSplash();
        // The dialog is only hidden, so its Reconnect callback still works during this call. The
        // result decides how the dialog ends: true accepts it, while false or no registered window
        // rejects it.
        TShowMainWindowProc showMainWindow = RegisteredShowMainWindow();
        const bool another =
            showMainWindow != nullptr && showMainWindow(this, module_.hlvMainDatabase->DatabaseName());
        if (another) {
            accept();
        } else {
            reject();
        }
        return;
    }
    if (report) ShowMessageBox(this, "Error connecting to data");
    ReopenDataSetList(path);
}

void TformsbOpenDataset::ReopenDataSetList(const std::string& path) {
    // Configuring the session for the data set disconnected it, and with it
    // the root data and this list. The root data's login is the one this
    // pass accepted; the user picks another data set from the same row.
    if (qryDataSets->Active()) return;
    TORXSession& session = *module_.hlvSessionMain;
    try {
        if (!session.Connected()) session.Open();
    } catch (...) {
        // The server is out of reach; the failed open said so already. The
        // list stays empty and Exit ends the pass.
        return;
    }
    // Reopened from the bottom up: the session, then the root data with the credentials it still
    // holds, then the list.
    if (!module_.hlvMainRootDatabase->Connected()) module_.hlvMainRootDatabase->Open();
    qryDataSets->Open();
    qryDataSets->First();
    while (!qryDataSets->Eof() && qryDataSets->FieldByName("Path").AsString() != path) qryDataSets->Next();
    // If the row is no longer there, the first one is selected instead.
    if (qryDataSets->Eof()) qryDataSets->First();
}

void TformsbOpenDataset::SetDefaultDataSet(bool ask) {
    if (!qryDataSets->Active() || qryDataSets->IsEmpty()) return;
    if (ask && !AskYesNoBox(this, "Set " + qryDataSets->FieldByName("Name").AsString() +
                                      " as default and autmatically open?"))
        return;
    const std::string path = qryDataSets->FieldByName("Path").AsString();
    // FillDataSetList needs both "Default Data Path" and the AutoOpen flag to open a data set by
    // itself, so the two are written together.
    WriteRegistryString(registryKey_, "Data Path", path);
    WriteRegistryString(registryKey_, "Default Data Path", path);
    WriteRegistryBool(registryKey_, "AutoOpen", true);
}

// ------------------------------------------------------------------ handlers

void TformsbOpenDataset::btnOpenClick() { OpenSelectedDataSet(true); }

// Rejecting makes ShowOpenDataSetDialog return false, so the caller is not asked for another pass.
void TformsbOpenDataset::btnExitClick() { reject(); }

void TformsbOpenDataset::btnNewClick() {
    const std::string dataSetName =
        ShowDataPathEntry(this, "Data Set Name Entry", "Please enter a name for the dataset:",
                          *module_.hlvSessionMain, "Document", module_.RootDataPath);
    // Only the list entry is added here. The data itself is created when the entry is first
    // opened, after the question in ConnectDataSet.
    if (!dataSetName.empty()) AppendDataSetRow(dataSetName);
}

void TformsbOpenDataset::btnRemoveClick() {
    // Dropping a data set loses every document in it: administrators only.
    if (!administrator_ || !qryDataSets->Active() || qryDataSets->IsEmpty()) return;
    if (!AskYesNoBox(this, "Are you sure you want to delete \"" + qryDataSets->FieldByName("Name").AsString() +
                               "\" from the list?"))
        return;
    // The database is dropped before its row is deleted. If the drop throws, the row stays and the
    // data set can still be reached from the list.
    DropDatabase(*module_.hlvSessionMain, qryDataSets->FieldByName("Path").AsString());
    qryDataSets->Delete();
}

void TformsbOpenDataset::btnsetDefaultClick() { SetDefaultDataSet(true); }

// Only the automatic opening is switched off and the stored path stays. btnRemoveDefaultClick
// clears both.
void TformsbOpenDataset::ClearDefault1Click() { WriteRegistryBool(registryKey_, "AutoOpen", false); }

void TformsbOpenDataset::btnRemoveDefaultClick() {
    if (!qryDataSets->Active() || qryDataSets->IsEmpty()) return;
    std::string defaultPath;
    ReadRegistryString(registryKey_, "Default Data Path", HKEY_CURRENT_USER, defaultPath);
    if (defaultPath.empty()) return;
    if (!AskYesNoBox(this, "Are you sure you want to remove \"" + defaultPath + "\" as the default dataset?"))
        return;
    WriteRegistryString(registryKey_, "Default Data Path", "");
    WriteRegistryBool(registryKey_, "AutoOpen", false);
}

void TformsbOpenDataset::btnUpdateDirClick() {
    // The update folder decides what every client installs: administrators only.
    if (!administrator_) return;
    std::string folder;
    if (AskUpdateDirectory(folder)) {
        SaveUpdateDirectory(folder);
        ShowMessageBox(this, "Update directory set.");
    } else {
        ShowMessageBox(this, "Error setting update directory.");
    }
}

bool TformsbOpenDataset::IsAdministratorLogin() {
    const std::string& user = CurrentLogin().UserName;
    // Without a user or a connected session there is nothing to ask the engine, and the answer is
    // no.
    if (user.empty() || !module_.hlvSessionMain->Connected()) return false;
    // The engine's role decides, not the groups kept with the current login, which are cleared
    // between passes.
    return EngineUserHoldsRole(*module_.qryConfigDatabaseUsers, user, kAdministratorsGroup);
}

void TformsbOpenDataset::showEvent(QShowEvent* event) {
    TsbStartupDialog::showEvent(event);
    btnNew->setVisible(true);
    // Reset before the look-up, so one that fails leaves the administrator buttons hidden. This is
    // worked out anew each time the dialog is shown.
    administrator_ = false;
    RunGuarded([this] { administrator_ = IsAdministratorLogin(); });
    btnRemove->setVisible(administrator_);
    btnUpdateDir->setVisible(administrator_);
}

void TformsbOpenDataset::done(int result) {
    // Qt brings both accept and reject through here. Stopping the timers keeps a pending one from
    // filling the list or opening a data set after the dialog has ended.
    TimerStart->stop();
    TimerOpenDataset->stop();
    ClearCurrentLoginGroups();
    TsbStartupDialog::done(result);
}

bool ShowOpenDataSetDialog(TformdmSbMain& module, QWidget* owner, bool firstPass, int discoveryWaitMs) {
    TformsbOpenDataset dialog(owner, module, discoveryWaitMs);
    dialog.PrepareOpenDataSet(firstPass);
    // The splash stays up during discovery and the connect, and is removed before the dialog is
    // shown so that it cannot cover it.
    FreeSplash();
    // A pass that ended the program never shows the dialog. True is returned only when the dialog
    // was accepted, which happens when the main window asked for another data set.
    if (dialog.Terminated()) return false;
    return dialog.exec() == QDialog::Accepted;
}

}  // namespace halvo
