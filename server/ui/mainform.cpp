// The server program's window; see mainform.h.
#include "mainform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <charconv>

#include "orxdatetime.h"
#include "orxutilcomps.h"
#include "qttext.h"
#include "serverdlg.h"
#include "serverini.h"
#include "serverservice.h"

namespace halvo {

namespace {

QString Q(const std::string& text) { return TextToQString(text); }

// A session event as posted: its kind, its session's object and its own
// copy of the record (copied into the object on the main thread). The
// object of an open event is owned by the event until the window adopts it.
class TSessionEvent : public TORXApplicationEvent {
public:
    // The record is copied because the caller's reference need not outlive the call. The kind goes
    // into the base class as one byte, and ProcessSessionEvent casts it back.
    TSessionEvent(TORXServerSessionEventType kind, TServerSession* object, const TORXServerSession& record)
        : TORXApplicationEvent(static_cast<std::uint8_t>(kind), object), Record(record) {
        // Only an open event brings a new object. Other kinds carry the pointer merely to find the
        // session, and owning it there would free it twice. An open event destroyed unhandled
        // frees its object with it.
        if (kind == seOpen) Owned.reset(object);
    }
    TORXServerSession Record;
    std::unique_ptr<TServerSession> Owned;
};

// Pictures of the window's own: drawn, as any pictures serve.
QPixmap DrawPicture(int size, const QColor& fill, const std::function<void(QPainter&, int)>& mark) {
    QPixmap picture(size, size);
    // A new QPixmap has undefined content, so it is cleared before painting.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(fill.darker(160));
    painter.setBrush(fill);
    // The callback finds the pen and brush already set and may change them for its own shape. It
    // gets the size because the shapes are computed from it.
    mark(painter, size);
    return picture;
}

QPixmap Disc(int size, const QColor& fill) {
    return DrawPicture(size, fill, [](QPainter& p, int s) { p.drawEllipse(1, 1, s - 3, s - 3); });
}

QPixmap Square(int size, const QColor& fill) {
    // At size 16 the square starts at 3 and is 9 wide. The outline lies on its edge, so it covers
    // the pixels 3 to 12.
    return DrawPicture(size, fill, [](QPainter& p, int s) { p.drawRect(3, 3, s - 7, s - 7); });
}

QPixmap Triangle(int size, const QColor& fill) {
    return DrawPicture(size, fill, [](QPainter& p, int s) {
        // At size 16 the corners are (3,2), (13,8) and (3,13), a triangle pointing right.
        p.drawPolygon(QPolygon({QPoint(3, 2), QPoint(s - 3, s / 2), QPoint(3, s - 3)}));
    });
}

QPixmap Cross(int size, const QColor& fill) {
    return DrawPicture(size, fill, [fill](QPainter& p, int s) {
        // Lines take no brush, so the thin dark outline pen is replaced by a wide one in the fill
        // colour.
        p.setPen(QPen(fill, 3));
        p.drawLine(3, 3, s - 4, s - 4);
        p.drawLine(s - 4, 3, 3, s - 4);
    });
}

QPixmap Person(int size, const QColor& fill, bool locked) {
    return DrawPicture(size, fill, [locked](QPainter& p, int s) {
        p.drawEllipse(s / 2 - 3, 1, 6, 6);
        p.drawRoundedRect(2, 8, s - 5, s - 9, 3, 3);
        if (locked) {
            // Changed after head and body are drawn, so only the small square at the lower right
            // is yellow. At size 16 it covers 6 by 6 from (9,9).
            p.setBrush(QColor(230, 180, 40));
            p.drawRect(s - 7, s - 7, 6, 6);
        }
    });
}

}  // namespace

QFont ServerFormFont() {
    // The family is looked up first because Qt would quietly substitute another font for one that
    // is not installed.
    if (TaskPaneNewSystem() && QFontDatabase::hasFamily(QStringLiteral("Segoe UI")))
        return QFont(QStringLiteral("Segoe UI"), 9);
    return QFont(QStringLiteral("Tahoma"), 8);
}

// Nothing is shown or started here. The window is built hidden, and StartApplication shows it if
// need be and starts the server once the event loop runs.
TMainForm::TMainForm(TServerProgram& program, QWidget* parent) : QMainWindow(parent), program_(program) {
    setObjectName(QStringLiteral("MainForm"));
    // 1. The computer name is the program's (read when it was made).
    // 2. The form font rule.
    setFont(ServerFormFont());
    // 4. Caption and title.
    setWindowTitle(QString::fromUtf8(kServerProductName));
    resize(798, 585);
    // On a free area of 1920 by 1080 the centres are (959,539) and (398,292), so the window goes
    // to (561,247). LoadLayout may move it again afterwards.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Read once and kept. Without a tray a close request ends the program instead of hiding the
    // window, and minimising leaves it in the task bar.
    trayAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
    CreateComponents();
    // The date-time texts: the system locale's short date and long time.
    locale_ = QLocale::system();
    dateTimeFormat_ =
        locale_.dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + locale_.timeFormat(QLocale::LongFormat);
    // 5. The session list and the event queue.
    queue_ = std::make_unique<TORXApplicationEventQueue>();
    // The queue has to exist before the window becomes the program's view, because
    // ServerSessionEvent drops events while there is none.
    queue_->SetOnEvent([this](TORXApplicationEvent& event, bool& remove) { ProcessSessionEvent(event, remove); });
    // 6. A single border, no bevel.
    MainPanel->setFrameShape(QFrame::Box);
    MainPanel->setLineWidth(1);
    // 7. The layout, then the discovery listener (its lines reach the memo
    // while the diagnostic view is on).
    LoadLayout();
    // The sink captures this window, so the destructor has to clear it. The flag is tested as each
    // line arrives, which lets the menu switch the view at any time.
    program_.Responder().SetSink([this](const std::string& line) {
        if (diagnostics_) Memo1->appendPlainText(Q(line));
    });
    program_.SetView(this);
    program_.StartDiscovery();
}

// The order matters: the engine is stopped while the view and the queue still stand, then the
// queue goes, then the view, and only then the sessions the queued events refer to.
TMainForm::~TMainForm() {
    program_.Responder().Close();
    // Stopped before the icon is removed, since UpdateTrayIcon shows the icon again whenever
    // trayAdded_ is false.
    if (interface_) IconTimer->stop();
    try {
        // An exception leaving a destructor would end the process, so whatever a failed stop
        // throws is caught here.
        program_.ServerEngine().SetActive(false);
    } catch (...) {
        // Errors while stopping as the window goes are ignored.
    }
    if (interface_) RemoveTrayIcon();
    // The engine no longer raises events: the remaining ones are handled,
    // then the window leaves the program.
    queue_.reset();
    program_.SetView(nullptr);
    program_.Responder().SetSink(nullptr);
    // Freed after the queue, whose handler looks sessions up in this list. The rows belong to the
    // list view and go with it.
    sessions_.clear();
    // The child widgets still exist while the destructor's body runs, so their sizes can be read.
    SaveLayout();
}

// Each widget gets a parent or is placed in a layout that gives it one, and Qt deletes it with
// that parent. The pointers kept in the members therefore own nothing.
void TMainForm::CreateComponents() {
    // Pictures.
    TasksImageList = new TORXImageList(16, 16, this);
    // The position is the image index that UpdateTaskLinks passes to AddLink, so new pictures
    // belong at the end.
    TasksImageList->Add(Triangle(16, QColor(40, 160, 60)));    // 0 start
    TasksImageList->Add(Square(16, QColor(200, 50, 40)));      // 1 stop
    TasksImageList->Add(Square(16, QColor(60, 110, 200)));     // 2 edit
    TasksImageList->Add(Disc(16, QColor(230, 160, 30)));       // 3 disconnect
    TasksImageList->Add(Cross(16, QColor(190, 40, 40)));       // 4 remove
    UserImageList = new TORXImageList(16, 16, this);
    // RefreshItem picks picture 1 for an encrypted session and 0 otherwise, so these two must keep
    // their order.
    UserImageList->Add(Person(16, QColor(90, 130, 200), false));  // 0 plain session
    UserImageList->Add(Person(16, QColor(90, 130, 200), true));   // 1 encrypted session
    serverOnIcon_ = QIcon(Disc(32, QColor(40, 170, 60)));
    serverOffIcon_ = QIcon(Disc(32, QColor(200, 50, 40)));

    // The status bar: state, up-time, session count, connected count.
    QStatusBar* bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("MainStatusBar"));
    bar->setSizeGripEnabled(false);
    // The order of the widths fixes the index by which the other methods reach a panel: 0 state, 1
    // up-time, 2 sessions, 3 connected.
    for (const int width : {200, 260, 110, 110}) {
        QLabel* panel = new QLabel(bar);
        // A label guesses whether its text is markup. Plain text shows the names and messages put
        // here just as they are.
        panel->setTextFormat(Qt::PlainText);
        panel->setFixedWidth(width);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        bar->addWidget(panel);
        statusPanels_.push_back(panel);
    }
    setStatusBar(bar);

    // The main panel: task pane, splitter, session list.
    MainPanel = new QFrame(this);
    MainPanel->setObjectName(QStringLiteral("MainPanel"));
    auto* mainLayout = new QHBoxLayout(MainPanel);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new QSplitter(Qt::Horizontal, MainPanel);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(4);
    // Neither side can be dragged shut. The task pane keeps its minimum of 225, the same bound
    // LoadLayout applies to the stored width.
    Splitter1->setChildrenCollapsible(false);
    mainLayout->addWidget(Splitter1);
    TaskPanel = new QWidget(Splitter1);
    TaskPanel->setObjectName(QStringLiteral("TaskPanel"));
    TaskPanel->setMinimumWidth(225);
    auto* taskLayout = new QVBoxLayout(TaskPanel);
    taskLayout->setContentsMargins(0, 0, 0, 0);
    ServerTaskPanelScrollBox = new TORXTaskPaneScrollBox(TaskPanel);
    ServerTaskPanelScrollBox->setObjectName(QStringLiteral("ServerTaskPanelScrollBox"));
    taskLayout->addWidget(ServerTaskPanelScrollBox);
    QWidget* pane = ServerTaskPanelScrollBox->Content();

    const auto header = [&](const char* name, const QString& title) {
        auto* h = new TORXTaskHeaderPanel(pane);
        h->setObjectName(QString::fromLatin1(name));
        h->SetTitle(title);
        h->SetShowButton(true);
        return h;
    };
    ServerTaskHeaderPanel = header("ServerTaskHeaderPanel", QStringLiteral("Tasks"));
    ServerTaskHeaderPanel->SetSpecial(true);
    ServerTaskPanel = new TORXTaskLinksTaskPanel(pane);
    ServerTaskPanel->setObjectName(QStringLiteral("ServerTaskPanel"));
    ServerTaskPanel->SetSpecial(true);
    ServerTaskPanel->SetImages(TasksImageList);
    ServerDetailsHeaderPanel = header("ServerDetailsHeaderPanel", QStringLiteral("Server Details"));
    ServerDetailsPanel = new TORXDetailsTaskPanel(pane);
    ServerDetailsPanel->setObjectName(QStringLiteral("ServerDetailsPanel"));
    SessionDetailsHeaderPanel = header("SessionDetailsHeaderPanel", QStringLiteral("Session Details"));
    SessionDetailsPanel = new TORXDetailsTaskPanel(pane);
    SessionDetailsPanel->setObjectName(QStringLiteral("SessionDetailsPanel"));
    // No session is selected yet. ShowSessionDetails shows this pair as soon as a row is selected.
    SessionDetailsHeaderPanel->hide();
    SessionDetailsPanel->hide();
    // An invisible mark without text that RepositionTaskPanels puts below the lowest panel, to
    // keep a margin at the end of the scrolled area.
    SessionDetailsSpacerLabel = new QLabel(pane);
    SessionDetailsSpacerLabel->setObjectName(QStringLiteral("SessionDetailsSpacerLabel"));
    SessionDetailsSpacerLabel->resize(1, 1);
    const std::vector<std::pair<TORXTaskHeaderPanel*, QWidget*>> groups{
        {ServerTaskHeaderPanel, ServerTaskPanel},
        {ServerDetailsHeaderPanel, ServerDetailsPanel},
        {SessionDetailsHeaderPanel, SessionDetailsPanel}};
    for (const auto& [h, panel] : groups) {
        // The panel is captured under its own name with an initialiser because C++17 does not let
        // a lambda capture a structured binding directly. Hiding it is enough to collapse the
        // group, as the layout then measures from the header.
        h->OnCollapse = [this, panel = panel](TORXTaskHeaderPanel&) {
            panel->hide();
            RepositionTaskPanels();
        };
        h->OnExpand = [this, panel = panel](TORXTaskHeaderPanel&) {
            panel->show();
            RepositionTaskPanels();
        };
    }
    ServerTaskPanelScrollBox->OnResize = [this] { RepositionTaskPanels(); };

    // The diagnostic view's menu on the "Tasks" header.
    PMUDP = new QMenu(this);
    PMUDP->setObjectName(QStringLiteral("PMUDP"));
    pmniShowUDP = PMUDP->addAction(QStringLiteral("Show UDP"));
    pmniShowUDP->setObjectName(QStringLiteral("pmniShowUDP"));
    pmniShowUDP->setCheckable(true);
    connect(pmniShowUDP, &QAction::triggered, this, [this] { ShowUDPClick(); });
    ServerTaskHeaderPanel->SetPopupMenu(PMUDP);

    // The session list, with the diagnostic view below it (hidden).
    QWidget* right = new QWidget(Splitter1);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    SessionsListView = new QTreeWidget(right);
    SessionsListView->setObjectName(QStringLiteral("SessionsListView"));
    SessionsListView->setRootIsDecorated(false);
    SessionsListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    // At most one row is selected, which SelectedSession relies on when it takes the first.
    SessionsListView->setSelectionMode(QAbstractItemView::SingleSelection);
    SessionsListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows stay in the order in which the open events were handled, and a click on a column header
    // changes nothing.
    SessionsListView->setSortingEnabled(false);
    SessionsListView->header()->setSectionsClickable(false);
    SessionsListView->setHeaderLabels({QStringLiteral("Session"), QStringLiteral("Address"), QStringLiteral("Process"),
                                       QStringLiteral("Created On")});
    SessionsListView->setIconSize(QSize(16, 16));
    const int widths[] = {160, 140, 120, 145};
    for (int i = 0; i < 4; ++i) SessionsListView->setColumnWidth(i, widths[i]);
    // Lets eventFilter see the Delete key before the list does.
    SessionsListView->installEventFilter(this);
    // Clearing the selection raises this signal too. SelectedSession is then null, and the null
    // item hides the details.
    connect(SessionsListView, &QTreeWidget::itemSelectionChanged, this, [this] {
        UpdateTaskLinks();
        ShowSessionDetails(SelectedSession() != nullptr ? SelectedSession()->Item : nullptr);
    });
    rightLayout->addWidget(SessionsListView, 1);
    Memo1 = new QPlainTextEdit(right);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->hide();
    rightLayout->addWidget(Memo1);
    auto* buttons = new QHBoxLayout;
    btnClear = new QPushButton(QStringLiteral("Clear"), right);
    btnClear->setObjectName(QStringLiteral("btnClear"));
    btnClear->hide();
    btnShowSettings = new QPushButton(QStringLiteral("btnShowSettings"), right);
    btnShowSettings->setObjectName(QStringLiteral("btnShowSettings"));
    btnShowSettings->hide();
    connect(btnClear, &QPushButton::clicked, this, [this] { Memo1->clear(); });
    connect(btnShowSettings, &QPushButton::clicked, this, [this] { btnShowSettingsClick(); });
    buttons->addWidget(btnClear);
    buttons->addWidget(btnShowSettings);
    buttons->addStretch(1);
    rightLayout->addLayout(buttons);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    // 225 for the task pane, 4 for the handle and 569 for the list add up to the window's first
    // width of 798.
    Splitter1->setSizes({225, 798 - 225 - 4});
    setCentralWidget(MainPanel);

    // The tray and its menu.
    TrayMenu = new QMenu(this);
    TrayMenu->setObjectName(QStringLiteral("TrayMenu"));
    RestoreItem = TrayMenu->addAction(QStringLiteral("Restore"));
    RestoreItem->setObjectName(QStringLiteral("RestoreItem"));
    RestoreItem->setStatusTip(QStringLiteral("Restore the database server interface"));
    TrayMenu->setDefaultAction(RestoreItem);
    TrayMenu->addSeparator();
    CloseItem = TrayMenu->addAction(QStringLiteral("Close"));
    CloseItem->setObjectName(QStringLiteral("CloseItem"));
    CloseItem->setStatusTip(QStringLiteral("Close the database server"));
    connect(RestoreItem, &QAction::triggered, this, [this] { RestoreClick(); });
    connect(CloseItem, &QAction::triggered, this, [this] { CloseClick(); });
    // Created but not shown. UpdateTrayIcon shows it, and only after ShowInterface has run.
    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setObjectName(QStringLiteral("TrayIcon"));
    trayIcon_->setContextMenu(TrayMenu);
    trayIcon_->setIcon(serverOffIcon_);
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Goes through the menu's action, so a double click and the menu entry take the same way
        // to RestoreClick.
        if (reason == QSystemTrayIcon::DoubleClick) RestoreItem->trigger();
    });

    IconTimer = new QTimer(this);
    // Started by ShowInterface, it keeps the icon and tip current and tries again each second to
    // add an icon that is not visible yet.
    IconTimer->setInterval(1000);
    connect(IconTimer, &QTimer::timeout, this, [this] { UpdateTrayIcon(); });
    SystemTimer = new QTimer(this);
    // Runs only while the window is shown: showEvent starts it and hideEvent stops it.
    SystemTimer->setInterval(1000);
    connect(SystemTimer, &QTimer::timeout, this, [this] { ShowUpTime(); });

    ServerTaskPanelScrollBox->Content()->resize(225, 41);
    RepositionTaskPanels();
}

// ---------------------------------------------------------------- start and close

void TMainForm::StartApplication() {
    // Without a tray the window is the only way in: shown at once.
    if (!trayAvailable_) show();
    program_.StartServer(false);
}

void TMainForm::HideCloseItem() { CloseItem->setVisible(false); }

// Until this is called, session events are dropped, and the up-time and the tray icon are left
// alone, as those methods test interface_ first. The lock is made only once, so a second call
// keeps the one in use.
void TMainForm::ShowInterface() {
    interface_ = true;
    ShowServerDetails();
    if (!trayLock_) trayLock_ = std::make_unique<std::recursive_mutex>();
    IconTimer->start();
}

void TMainForm::RestoreClick() {
    // This also ends the minimised state; show() alone would leave the window minimised.
    showNormal();
    raise();
    activateWindow();
}

// The flag tells closeEvent that the program is to end. A plain close of the window, as by its
// title bar button, comes without it and only hides the window while there is a tray.
void TMainForm::CloseClick() {
    closeRequested_ = true;
    close();
}

// Marks without closing, for the end of the desktop session, where the close comes afterwards from
// outside. EndSession, run by the stop signals, closes the window itself.
void TMainForm::MarkSessionEnding() {
    hide();
    sessionEnding_ = true;
}

void TMainForm::EndSession() {
    MarkSessionEnding();
    // Qt delivers the close event to a hidden window too, so closeEvent still runs.
    close();
}

// There are three outcomes: an ending session closes without a question, a close nobody asked for
// hides the window behind the tray icon, and a requested close ends the program, after a question
// if the server is running.
void TMainForm::closeEvent(QCloseEvent* event) {
    const bool asked = closeRequested_ || !trayAvailable_;
    // Cleared before the question, so that answering No does not turn the next click on the
    // window's close button into a request to end the program.
    closeRequested_ = false;
    if (sessionEnding_) {
        // No question here: a dialog would hold up the end of the desktop session or the stop
        // signal until somebody answered.
        event->accept();
        if (OnClosed) OnClosed();
        return;
    }
    if (!asked) {
        event->ignore();
        hide();
        return;
    }
    // A stopped server has nothing to lose, so the window then closes without asking.
    if (Engine().Active()) {
        QApplication::beep();
        const QString caption = windowTitle();
        const QString text =
            connectedCount_ == 0
                ? QStringLiteral("The ") + caption + QStringLiteral(" is currently running.  ") +
                      QStringLiteral("Are you sure that you want to close the ") + caption + QStringLiteral(" ?")
                : QStringLiteral("There are active sessions currently connected and closing the ") + caption +
                      QStringLiteral(" will disconnect and remove these active sessions.  ") +
                      QStringLiteral("Are you sure you want to close the ") + caption + QStringLiteral(" ?");
        if (!Confirm(text)) {
            event->ignore();
            return;
        }
    }
    event->accept();
    // RunServerWindow uses this callback to leave the event loop. The engine is still running at
    // this point and is stopped by the destructor.
    if (OnClosed) OnClosed();
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Minimising hides the window behind the tray icon.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && trayAvailable_)
        QTimer::singleShot(0, this, [this] {
            // The hiding waits until the state change has been dealt with. By then the window may
            // have been restored, so the state is tested again.
            if (isMinimized()) hide();
        });
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Both are brought up to date at once, because the timer has been stopped while the window was
    // hidden and needs a second for its first tick.
    ShowUpTime();
    ShowSessionCounts();
    SystemTimer->start();
    SessionsListView->setFocus();
}

void TMainForm::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // The queue is made late in the constructor and reset in the destructor, so it may be missing.
    if (queue_) queue_->Drain();
    SystemTimer->stop();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == SessionsListView && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only the bare key counts; Shift+Delete, for one, goes on to the list. RemoveClick asks
        // first and does nothing without a selection. Returning true keeps the key from the list.
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            RemoveClick();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- state shown

QString TMainForm::StatusPanelText(int index) const { return statusPanels_.at(static_cast<std::size_t>(index))->text(); }

void TMainForm::SetStatusText(const std::string& text) {
    // The leading blank keeps the text off the frame. ShowWarnings measures with the same blank,
    // so the two must change together.
    statusPanels_[0]->setText(Q(" " + text));
    // Paints at once instead of waiting for the event loop, so that "Starting..." can be seen
    // while the main thread is busy with the start.
    statusPanels_[0]->repaint();
}

void TMainForm::ShowUpTime() {
    if (!interface_) return;
    QString text = QStringLiteral("Stopped");
    if (Engine().Active()) {
        std::int64_t seconds = 0;
        try {
            // A negative up-time is shown as zero. If the call throws, seconds keeps its 0 and the
            // text still says that the server is up.
            seconds = std::max<std::int64_t>(0, Engine().GetServerUptime());
        } catch (...) {
        }
        text = QStringLiteral("Up Time: ") + Q(FormatElapsedTime(seconds));
    }
    statusPanels_[1]->setText(text);
}

void TMainForm::ShowSessionCounts() {
    statusPanels_[2]->setText(QStringLiteral("Sessions: ") + QString::number(sessionCount_));
    statusPanels_[3]->setText(QStringLiteral("Connected: ") + QString::number(connectedCount_));
}

void TMainForm::UpdateTrayIcon() {
    // The lock exists only after ShowInterface, so nothing is drawn before then.
    if (!interface_ || !trayLock_) return;
    std::lock_guard<std::recursive_mutex> guard(*trayLock_);
    trayIcon_->setToolTip(Q(trayTip_));
    trayIcon_->setIcon(Engine().Active() ? serverOnIcon_ : serverOffIcon_);
    // trayAdded_ is taken from what is really visible, so a failed attempt is repeated at the next
    // tick and a successful one is not.
    if (!trayAdded_ && trayAvailable_) {
        trayIcon_->show();
        trayAdded_ = trayIcon_->isVisible();
    }
}

void TMainForm::RemoveTrayIcon() {
    // Without the lock ShowInterface never ran, so the icon was never shown.
    if (!trayLock_) return;
    std::lock_guard<std::recursive_mutex> guard(*trayLock_);
    trayIcon_->hide();
    trayAdded_ = false;
}

void TMainForm::ShowServerDetails() {
    TORXEngine& e = Engine();
    const auto yesNo = [](bool value) { return value ? std::string("Yes") : std::string("No"); };
    QStringList lines;
    lines << (program_.ServiceMode() ? QStringLiteral("Mode: Service") : QStringLiteral("Mode: Application"));
    // An empty address means that the server listens on all addresses.
    lines << (e.ServerAddress().empty() ? QStringLiteral("IP Address: All Addresses")
                                        : QStringLiteral("IP Address: ") + Q(e.ServerAddress()));
    lines << QStringLiteral("Port: ") + QString::number(e.ServerPort());
    lines << QString();
    lines << QStringLiteral("Version: ") + Q(e.EngineVersion());
    lines << QString();
    // A configuration held in memory has no folder to show.
    lines << (e.ConfigMemory() ? QStringLiteral("Config In-Memory: Yes")
                               : QStringLiteral("Config Folder: ") + Q(e.ConfigPath()));
    lines << QString();
    lines << QStringLiteral("Large File Support: ") + Q(yesNo(e.LargeFileSupport()));
    lines << QStringLiteral("Max Log File Size: ") + QString::number(e.MaxLogFileSize());
    lines << QString();
    lines << QStringLiteral("Standard NULL Behavior: ") + Q(yesNo(e.StandardNullBehavior()));
    lines << QStringLiteral("Temp Tables Folder: ") + Q(e.TempTablesPath());
    // The changes are grouped between BeginUpdate and EndUpdate. The new text can change the
    // panel's height, so the panes are placed again afterwards.
    ServerDetailsPanel->BeginUpdate();
    ServerDetailsPanel->SetTitle(Q(e.ServerName()));
    ServerDetailsPanel->SetDescription(Q(e.ServerDescription()));
    ServerDetailsPanel->SetInformation(lines);
    ServerDetailsPanel->EndUpdate();
    RepositionTaskPanels();
}

void TMainForm::AddLink(const QString& caption, int image, void (TMainForm::*action)()) {
    // A separator is left out when there is nothing above it to separate.
    if (caption == QLatin1String("-") && ServerTaskPanel->Items().Count() == 0) return;
    TORXTaskLinkItem& item = ServerTaskPanel->Items().Add();
    item.SetCaption(caption);
    item.SetImageIndex(image);
    // The click goes through RunAction, so the task pane is disabled while the action runs. A
    // separator passes no action and gets no handler.
    if (action != nullptr) item.OnClick = [this, action](TORXTaskLinkItem&) { RunAction([this, action] { (this->*action)(); }); };
}

// The links are built anew from the current state, so this has to be called after each change of
// the server's state, of the selection or of the selected session's connection. Editing the
// options is offered only while the server is stopped.
void TMainForm::UpdateTaskLinks() {
    ServerTaskPanel->Items().Clear();
    if (Engine().Active()) {
        AddLink(QStringLiteral("Stop Server"), 1, &TMainForm::StopClick);
        const TServerSession* selected = SelectedSession();
        if (sessionCount_ > 0 && selected != nullptr) {
            AddLink(QStringLiteral("-"), -1, nullptr);
            if (selected->Record.Connected) AddLink(QStringLiteral("Disconnect Session"), 3, &TMainForm::DisconnectClick);
            AddLink(QStringLiteral("Remove Session"), 4, &TMainForm::RemoveClick);
        }
    } else {
        AddLink(QStringLiteral("Start Server"), 0, &TMainForm::StartClick);
        AddLink(QStringLiteral("-"), -1, nullptr);
        AddLink(QStringLiteral("Edit Server Options"), 2, &TMainForm::EditClick);
    }
    ServerTaskHeaderPanel->show();
    // A group the user has collapsed stays collapsed when its links change.
    ServerTaskPanel->setVisible(!ServerTaskHeaderPanel->Collapsed());
    RepositionTaskPanels();
}

// Places the three groups by hand, each below the one before, and sizes the scrolled content to
// fit. It has to run after any change of a panel's visibility, height or available width.
void TMainForm::RepositionTaskPanels() {
    QWidget* pane = ServerTaskPanelScrollBox->Content();
    const int width = std::max(ServerTaskPanelScrollBox->viewport()->width(), 100);
    const int left = 12;
    // With a width of 225 the headers and panels are 201 wide, leaving 12 on either side.
    const int inner = width - 2 * left;
    const std::vector<std::pair<TORXTaskHeaderPanel*, QWidget*>> groups{
        {ServerTaskHeaderPanel, ServerTaskPanel},
        {ServerDetailsHeaderPanel, ServerDetailsPanel},
        {SessionDetailsHeaderPanel, SessionDetailsPanel}};
    const auto bottom = [](const QWidget* w) { return w->y() + w->height(); };
    for (std::size_t i = 0; i < groups.size(); ++i) {
        auto [header, panel] = groups[i];
        int top = 12;
        if (i > 0) {
            auto [aboveHeader, abovePanel] = groups[i - 1];
            // isHidden tells whether the panel itself was hidden. isVisible would be false for all
            // of them while the window is in the tray, and the groups would collapse onto each
            // other.
            if (!abovePanel->isHidden())
                top = bottom(abovePanel) + 20;
            else if (!aboveHeader->isHidden())
                top = bottom(aboveHeader) + 20;
            else
                top = aboveHeader->y();
        }
        header->setGeometry(left, top, inner, header->height());
        // Panels keep their measured height; a width change re-measures.
        panel->setGeometry(left, bottom(header) - 1, inner, panel->height());
    }
    // Starts with the server details and is replaced by the session's header and then its panel if
    // those are shown, so the last one shown decides the height.
    int lowest = bottom(ServerDetailsPanel->isHidden() ? static_cast<QWidget*>(ServerDetailsHeaderPanel)
                                                       : static_cast<QWidget*>(ServerDetailsPanel));
    if (!SessionDetailsHeaderPanel->isHidden()) lowest = bottom(SessionDetailsHeaderPanel);
    if (!SessionDetailsPanel->isHidden()) lowest = bottom(SessionDetailsPanel);
    // The mark is one high and starts at lowest + 19, so it ends exactly at the content's height
    // of lowest + 20.
    SessionDetailsSpacerLabel->setGeometry(left, lowest + 20 - 1, 1, 1);
    pane->resize(width, lowest + 20);
}

QString TMainForm::DateTimeText(double oleDate) const {
    // Days since 1899-12-30, the fraction the time of day.
    const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
    // A day has 86400000 ms. The cast cuts towards zero, so half a millisecond is added away from
    // zero to round. For example 2.25 gives 194400000 ms, which is 1900-01-01 06:00.
    const qint64 ms = static_cast<qint64>(oleDate * 86400000.0 + (oleDate >= 0 ? 0.5 : -0.5));
    return locale_.toString(base.addMSecs(ms), dateTimeFormat_);
}

void TMainForm::RefreshItem(TServerSession& session) {
    const TORXServerSession& r = session.Record;
    QTreeWidgetItem* item = session.Item;
    item->setIcon(0, QIcon(UserImageList->Picture(r.Encrypted ? 1 : 0)));
    // A session without a user name and with the ID 12 reads "None:12". ShowSessionDetails uses
    // this text as its title, so a row is refreshed before its details are shown.
    item->setText(0, Q((r.UserName.empty() ? std::string("None") : r.UserName) + ":" + std::to_string(r.SessionID)));
    item->setText(1, Q(r.RemoteAddress + (r.Connected ? "" : " (Disconnected)")));
    item->setText(2, Q(r.ProcessID));
    item->setText(3, DateTimeText(r.CreatedOn));
}

// The row carries its session's address as user data. The pointer stays good because
// ProcessSessionEvent deletes the row before it frees the session.
TServerSession* TMainForm::SelectedSession() const {
    const QList<QTreeWidgetItem*> selected = SessionsListView->selectedItems();
    if (selected.isEmpty()) return nullptr;
    return static_cast<TServerSession*>(selected.front()->data(0, Qt::UserRole).value<void*>());
}

// Only addresses are compared and the given pointer is not followed, so it may belong to a session
// that has already been freed.
TServerSession* TMainForm::FindSession(const void* object) const {
    for (const auto& s : sessions_)
        if (s.get() == object) return s.get();
    return nullptr;
}

void TMainForm::ShowSessionDetails(QTreeWidgetItem* item) {
    // A null item means no selection and hides the whole group, header included.
    if (item == nullptr) {
        SessionDetailsHeaderPanel->hide();
        SessionDetailsPanel->hide();
        RepositionTaskPanels();
        return;
    }
    const auto* session = static_cast<const TServerSession*>(item->data(0, Qt::UserRole).value<void*>());
    const TORXServerSession& r = session->Record;
    QStringList lines;
    if (r.Connected) {
        lines << QStringLiteral("IP Address: ") + Q(r.RemoteAddress);
        lines << QStringLiteral("Connected: ") + DateTimeText(r.LastConnectedOn);
    } else {
        lines << QStringLiteral("Last IP Address: ") + Q(r.RemoteAddress);
        lines << QStringLiteral("Last Connected: ") + DateTimeText(r.LastConnectedOn);
    }
    SessionDetailsPanel->BeginUpdate();
    SessionDetailsPanel->SetTitle(item->text(0));
    SessionDetailsPanel->SetDescription(Q(r.SessionDescription));
    SessionDetailsPanel->SetInformation(lines);
    SessionDetailsPanel->EndUpdate();
    SessionDetailsHeaderPanel->show();
    SessionDetailsPanel->setVisible(!SessionDetailsHeaderPanel->Collapsed());
    RepositionTaskPanels();
}

// ---------------------------------------------------------------- engine events

void TMainForm::StateChanged(State state, const std::string& stateText) {
    // Kept in a member because the icon timer sets the same tip again each second.
    trayTip_ = stateText;
    UpdateTrayIcon();
    switch (state) {
        case State::Starting:
            // Warnings belong to one start, so the last start's list and tooltip go before new
            // ones arrive.
            warnings_.clear();
            statusPanels_[0]->setToolTip(QString());
            SetStatusText("Starting...");
            break;
        case State::Stopping:
            SetStatusText("Stopping...");
            break;
        case State::Running:
        case State::Stopped:
            // Both finished states take their text from WarningsStatusText. The task links are
            // rebuilt as well, since they differ between a running and a stopped server.
            ShowWarnings();
            UpdateTaskLinks();
            ShowUpTime();
            break;
    }
}

// The engine's state tells which step failed: one that is still active could not be stopped, one
// that is not could not be started.
void TMainForm::ServerError(const std::string& message) {
    // A start at program start (or a stop as it ends) that failed: the
    // window shows the server stopped; the reason goes with the status.
    SetStatusText(Engine().Active() ? "Error stopping server" : "Error starting server");
    statusPanels_[0]->setToolTip(Q(message));
}

void TMainForm::ShowWarnings() {
    // The secrets' names, briefly when they do not fit the pane.
    std::string text = WarningsStatusText(warnings_);
    const QLabel* pane = statusPanels_[0];
    // The width is measured with the blank that SetStatusText puts in front, against the label's
    // area inside its frame.
    if (pane->fontMetrics().horizontalAdvance(Q(" " + text)) > pane->contentsRect().width())
        text = WarningsStatusText(warnings_, true);
    SetStatusText(text);
}

void TMainForm::ServerWarning(const std::string& message) {
    // The status bar names what the start's warnings are about while the
    // server runs; their whole text is the tooltip (and in the log).
    warnings_.push_back(message);
    ShowWarnings();
    std::string all;
    // Two warnings "a" and "b" give "a; b", with no separator in front of the first.
    for (const std::string& warning : warnings_) all += (all.empty() ? "" : "; ") + warning;
    statusPanels_[0]->setToolTip(Q(all));
}

void TMainForm::ServerSessionEvent(TORXServerSessionEventType kind, const TORXServerSession& session,
                                   void*& userObject) {
    // On the engine's thread: nothing but a copy of the record, posted.
    if (!interface_ || !queue_) return;
    TServerSession* object = nullptr;
    if (kind == seOpen) {
        object = new TServerSession;
        // The engine keeps this address with the session and hands it back with later events,
        // while the event owns the object until the main thread adopts it.
        userObject = object;
    } else {
        object = static_cast<TServerSession*>(userObject);
        // No object was made for a session whose open event was dropped before ShowInterface, so
        // its later events have nothing to update.
        if (object == nullptr) return;
    }
    // Once posted, the object belongs to the main thread and must not be touched here. Its Record
    // is filled in there, from the event's copy.
    queue_->Post(std::make_unique<TSessionEvent>(kind, object, session));
}

void TMainForm::ProcessSessionEvent(TORXApplicationEvent& event, bool& remove) {
    remove = true;
    auto& e = static_cast<TSessionEvent&>(event);
    const auto kind = static_cast<TORXServerSessionEventType>(e.Kind);
    if (kind == seOpen) {
        // Takes the object over from the event, so the event's end no longer frees it.
        sessions_.push_back(std::move(e.Owned));
        TServerSession& session = *sessions_.back();
        session.Record = e.Record;
        ++sessionCount_;
        session.Item = new QTreeWidgetItem(SessionsListView);
        // The address stays valid when the list grows, because the list holds pointers and the
        // object itself does not move.
        session.Item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(&session)));
        RefreshItem(session);
        ShowSessionCounts();
        return;
    }
    TServerSession* session = FindSession(e.Object);
    // An event whose session the window does not hold is ignored.
    if (session == nullptr) return;
    // Updated before the kind is looked at, so the row, the task links and the closing count below
    // use the new state.
    session->Record = e.Record;
    QTreeWidgetItem* item = session->Item;
    switch (kind) {
        case seConnect:
        case seDisconnect:
            connectedCount_ += kind == seConnect ? 1 : -1;
            RefreshItem(*session);
            ShowSessionCounts();
            UpdateTaskLinks();
            break;
        case seClose: {
            --sessionCount_;
            // The details are hidden while the row still exists, as the code after the switch is
            // not reached for a closed session.
            if (item->isSelected()) ShowSessionDetails(nullptr);
            // A session closed while connected no longer counts as connected.
            if (session->Record.Connected && connectedCount_ > 0) --connectedCount_;
            // The row goes first, because its user data points to the session and a change of
            // selection reads it through SelectedSession.
            delete item;
            sessions_.erase(std::find_if(sessions_.begin(), sessions_.end(),
                                         [session](const auto& s) { return s.get() == session; }));
            UpdateTaskLinks();
            ShowSessionCounts();
            return;
        }
        default:
            RefreshItem(*session);
            break;
    }
    // The details repeat the record, so they are shown again when the changed session is the
    // selected one.
    if (item->isSelected()) ShowSessionDetails(item);
}

// ---------------------------------------------------------------- actions

template <typename Action>
void TMainForm::RunAction(Action action) {
    TaskPanel->setEnabled(false);
    // Enabling the pane in a destructor also covers an action that throws. While it is disabled,
    // no second link can be clicked during a question or a long call.
    struct Enable {
        QWidget* panel;
        ~Enable() { panel->setEnabled(true); }
    } enable{TaskPanel};
    action();
}

bool TMainForm::Confirm(const QString& text) {
    // No is the default button, so pressing Enter does not confirm by accident.
    return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void TMainForm::ShowError(const std::string& message) {
    QMessageBox::critical(this, windowTitle(), Q(message));
}

void TMainForm::StartClick() {
    try {
        // Success needs nothing more here, as StateChanged brings the texts and links up to date.
        Engine().SetActive(true);
    } catch (const std::exception& e) {
        SetStatusText("Error starting server");
        // The tip may still hold the text of the attempted start, so it is put back to the stopped
        // one.
        trayTip_ = program_.StoppedText();
        UpdateTrayIcon();
        ShowError(e.what());
    }
}

void TMainForm::StopClick() {
    // The question is asked only when somebody is connected; otherwise the server stops at once.
    if (connectedCount_ > 0) {
        const QString caption = windowTitle();
        if (!Confirm(QStringLiteral("There are active sessions currently connected and stopping the ") + caption +
                     QStringLiteral(" will disconnect and remove these active sessions.  ") +
                     QStringLiteral("Are you sure you want to stop the ") + caption + QStringLiteral(" ?")))
            return;
    }
    try {
        Engine().SetActive(false);
    } catch (const std::exception& e) {
        SetStatusText("Error stopping server");
        // A failed stop is reported with the running text, the state the stop set out from.
        trayTip_ = program_.RunningText();
        UpdateTrayIcon();
        ShowError(e.what());
    }
}

void TMainForm::EditClick() {
    if (EditServerOptions(*this)) ShowServerDetails();
}

void TMainForm::DisconnectClick() {
    TServerSession* session = SelectedSession();
    if (session == nullptr) return;
    // Copied before the question, because events handled while the dialog is open can close the
    // session and free the object.
    const std::int32_t id = session->Record.SessionID;
    if (!Confirm(QStringLiteral("Disconnecting an active session can cause errors in the application that is using "
                                "the session.  Are you sure you want to continue ?")))
        return;
    try {
        Engine().DisconnectServerSession(id);
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    // The queue may have changed or removed the session meanwhile: the
    // selection is read again.
    UpdateTaskLinks();
    TServerSession* now = SelectedSession();
    ShowSessionDetails(now != nullptr ? now->Item : nullptr);
}

void TMainForm::RemoveClick() {
    TServerSession* session = SelectedSession();
    // The Delete key can arrive with no row selected.
    if (session == nullptr) return;
    // Read before the question for the same reason as in DisconnectClick: the session may be gone
    // when the answer comes.
    const std::int32_t id = session->Record.SessionID;
    if (!Confirm(QStringLiteral("Removing a session can cause errors in the application that is using the session.  "
                                "Are you sure you want to continue ?")))
        return;
    try {
        Engine().RemoveServerSession(id);
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    UpdateTaskLinks();
    ShowSessionDetails(nullptr);
}

// ---------------------------------------------------------------- diagnostic view

void TMainForm::ShowUDPClick() {
    // The discovery sink tests this flag for each line, so lines that arrive while the view is off
    // are not kept.
    diagnostics_ = pmniShowUDP->isChecked();
    if (diagnostics_) Memo1->clear();
    Memo1->setVisible(diagnostics_);
    btnClear->setVisible(diagnostics_);
    btnShowSettings->setVisible(diagnostics_);
}

void TMainForm::btnShowSettingsClick() {
    TORXEngine& e = Engine();
    // The secrets are never shown.
    const std::string masked = "********";
    const auto list = [](const dbfw::Strings& strings) {
        std::string text;
        // Each entry ends with a line break and the last one is taken off again. An empty list
        // gives an empty text, which must not be shortened.
        for (const std::string& line : strings.Lines()) text += line + "\n";
        if (!text.empty()) text.pop_back();
        return text;
    };
    // The first two lines show a fixed mask, so not even the length of the secrets can be seen.
    const std::vector<std::string> lines{
        "Signature" + masked,
        "encr" + masked,
        "ConfigPath" + e.ConfigPath(),
        "MaxLogFileSize" + std::to_string(e.MaxLogFileSize()),
        "ConfigName" + e.ConfigName(),
        "CatalogName" + e.CatalogName(),
        "ConfigExtension" + e.ConfigExtension(),
        "LockExtension" + e.LockExtension(),
        "LogExtension" + e.LogExtension(),
        "BackupExtension" + e.BackupExtension(),
        "UpdateExtension" + e.UpdateExtension(),
        "CatalogExtension" + e.CatalogExtension(),
        "TableExtension" + e.TableExtension(),
        "TableIndexExtension" + e.TableIndexExtension(),
        "TableBlobExtension" + e.TableBlobExtension(),
        "TablePublishExtension" + e.TablePublishExtension(),
        "TempTablesPath" + e.TempTablesPath(),
        "ServerJobCategory" + e.ServerJobCategory(),
        "ServerAddress" + e.ServerAddress(),
        "ServerPort" + std::to_string(e.ServerPort()),
        "ServerThreadCacheSize" + std::to_string(e.ServerThreadCacheSize()),
        "ServerSessionTimeout" + std::to_string(e.ServerSessionTimeout()),
        "ServerDeadSessionInterval" + std::to_string(e.ServerDeadSessionInterval()),
        "ServerDeadSessionExpiration" + std::to_string(e.ServerDeadSessionExpiration()),
        "ServerMaxDeadSessions" + std::to_string(e.ServerMaxDeadSessions()),
        "ServerAuthorizedAddresse" + list(e.ServerAuthorizedAddresses()),
        "ServerBlockedAddresse" + list(e.ServerBlockedAddresses())};
    for (const std::string& line : lines) Memo1->appendPlainText(Q(line));
}

// ---------------------------------------------------------------- layout

void TMainForm::LoadLayout() {
    const TServerIniFile ini(program_.IniPath());
    // The whole text has to be a number that fits an int. A missing key, an empty text, "12x" or
    // too large a value gives the default passed in.
    const auto number = [&](const char* key, int value) {
        const std::string text = ini.ReadString("Layout", key, std::to_string(value));
        int parsed = value;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        return error == std::errc() && end == text.data() + text.size() ? parsed : value;
    };
    const int taskWidth = std::max(225, number("Task Panel Width", 225));
    Splitter1->setSizes({taskWidth, std::max(1, width() - taskWidth - 4)});
    const int state = number("Window State", 0);
    // A maximised window takes no stored position. A stored 1, minimised, is treated like 0, so
    // the window does not come up minimised.
    if (state == 2) {
        setWindowState(Qt::WindowMaximized);
        return;
    }
    // The window's present place and size are the defaults, so a file without a layout leaves it
    // centred.
    const int top = number("Window Top", y());
    const int left = number("Window Left", x());
    const int height = number("Window Height", this->height());
    const int width = number("Window Width", this->width());
    // The lower bound of 100 keeps a damaged entry from making the window too small to use.
    setGeometry(left, top, std::max(width, 100), std::max(height, 100));
}

void TMainForm::SaveLayout() {
    // The existing file is read first because Save writes the whole file, and the server's own
    // sections have to survive.
    TServerIniFile ini(program_.IniPath());
    // For a maximised window this is the geometry it returns to when restored. The current one
    // serves if Qt has none.
    const QRect normal = normalGeometry().isValid() ? normalGeometry() : geometry();
    const int state = isMaximized() ? 2 : (isMinimized() ? 1 : 0);
    try {
        ini.WriteString("Layout", "Task Panel Width", std::to_string(TaskPanel->width()));
        ini.WriteString("Layout", "Window State", std::to_string(state));
        ini.WriteString("Layout", "Window Top", std::to_string(normal.y()));
        ini.WriteString("Layout", "Window Left", std::to_string(normal.x()));
        ini.WriteString("Layout", "Window Height", std::to_string(normal.height()));
        ini.WriteString("Layout", "Window Width", std::to_string(normal.width()));
        int error = 0;
        ini.Save(error);  // A failure to save the layout is ignored.
    } catch (...) {
    }
}

// ---------------------------------------------------------------- the run

int RunServerWindow(int& argc, char** argv, const TServerCommandLine& commandLine, const std::string& programPath) {
    // Must exist before any widget is made and outlive them, so it is declared first.
    QApplication application(argc, argv);
    // The window spends its time hidden in the tray, and Qt would otherwise take closing the last
    // window as the end of the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // The window keeps a reference to the program, so the program is declared first and outlives
    // it.
    TServerProgram program(commandLine, programPath);
    int status = 0;
    {
        // The inner block destroys the window, which stops the engine and saves the layout, before
        // the program is shut down below.
        TMainForm form(program);
        // The window lives on the stack, so Qt must not delete it when it closes.
        form.setAttribute(Qt::WA_DeleteOnClose, false);
        // The window's accepted close ends the run.
        form.OnClosed = [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); };
        // The end of the desktop session: hidden, and the next close allowed.
        QObject::connect(&application, &QGuiApplication::commitDataRequest, &form,
                         [&form](QSessionManager&) { form.MarkSessionEnding(); });
        // Declared after the window and so destroyed before it, which keeps the callback from
        // reaching a window that is gone.
        TStopSignals stopSignals([&form] { form.EndSession(); });
        // Runs once the event loop has started, so a server that takes long or fails to start
        // finds a window that can already be updated.
        QTimer::singleShot(0, &form, [&form] { form.StartApplication(); });
        status = QApplication::exec();
    }
    program.Shutdown();
    return status;
}

}  // namespace halvo
