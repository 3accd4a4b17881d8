// The server program's window, `TMainForm`: a task pane on the left with
// the actions and the server's and the selected session's details, the
// list of client sessions on the right, a status bar with the state,
// up-time and counters, and a tray icon whose picture and tip follow the
// server's state.
//
// The window is the view of a `TServerProgram` (which owns the engine
// component and the discovery responder). Engine session events arrive on
// engine threads: the handler only copies the session's record into a new
// event and posts it to the application event queue; every list and
// counter change runs on the main thread when the queue drains, where the
// record is copied into the session's `TServerSession`.
//
// With a system tray the window hides when minimised or closed and only
// the tray's Close (after asking) or the end of the desktop session ends
// the program. Without one (`TrayAvailable()` false) the window stays
// shown, minimising does not hide it, and its close button asks as the
// tray's Close does, or it could never be reached again.
//
// Texts from clients (names, descriptions, addresses) are drawn as plain
// text; engine text passes the platform codec.
#pragma once

#include <QLocale>
#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orxappevents.h"
#include "orxcomps_engine.h"
#include "serverprogram.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QSystemTrayIcon;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace halvo {

class TORXDetailsTaskPanel;
class TORXImageList;
class TORXTaskHeaderPanel;
class TORXTaskLinkItem;
class TORXTaskLinksTaskPanel;
class TORXTaskPaneScrollBox;

// One engine session as the window knows it: a copy of its record and the
// list item that shows it. Main thread only.
struct TServerSession {
    TORXServerSession Record;
    QTreeWidgetItem* Item = nullptr;
};

// The form font rule: "Segoe UI" 9 pt when the font database has it and
// the system counts as version 6.0 or later, else "Tahoma" 8 pt.
QFont ServerFormFont();

class TMainForm : public QMainWindow, public TServerProgramView {
public:
    // Runs the creation steps (font, caption, queue, layout from the INI
    // file, discovery listener). The program must outlive the window.
    explicit TMainForm(TServerProgram& program, QWidget* parent = nullptr);
    // Stops the engine (errors ignored), removes the tray icon, drains and
    // frees the queue and the sessions, saves the layout.
    ~TMainForm() override;

    TServerProgram& Program() { return program_; }
    TORXEngine& Engine() { return program_.ServerEngine(); }

    // StartServer(no service) of the application run: shows the window at
    // once when there is no tray.
    void StartApplication();

    // --- actions (also run by the task links) ---
    void StartClick();
    void StopClick();
    void EditClick();
    void DisconnectClick();
    void RemoveClick();
    void RestoreClick();
    // The tray's Close: asks (when the engine runs) and closes.
    void CloseClick();
    // The end of the desktop session: hide and let the next close through
    // without asking.
    void MarkSessionEnding();
    // SIGTERM: as the end of the session, then close.
    void EndSession();
    // Runs when a close was accepted (the application run ends its loop).
    std::function<void()> OnClosed;

    // --- state read by tests and the benchmark ---
    bool TrayAvailable() const { return trayAvailable_; }
    // Whether closing hides the window (a tray is there) or asks and ends.
    void SetTrayAvailable(bool available) { trayAvailable_ = available; }
    QSystemTrayIcon* TrayIcon() const { return trayIcon_; }
    bool TrayIconAdded() const { return trayAdded_; }
    const std::string& TrayTip() const { return trayTip_; }
    QString StatusPanelText(int index) const;
    std::int32_t SessionCount() const { return sessionCount_; }
    std::int32_t ConnectedCount() const { return connectedCount_; }
    const std::vector<std::unique_ptr<TServerSession>>& Sessions() const { return sessions_; }
    TORXApplicationEventQueue& EventQueue() { return *queue_; }
    bool CloseRequested() const { return closeRequested_; }
    bool SessionEnding() const { return sessionEnding_; }
    // The date-time text of the list and the details (the system locale's
    // short date and long time, read at start).
    QString DateTimeText(double oleDate) const;

    // Named parts (also found by objectName).
    TORXTaskPaneScrollBox* ServerTaskPanelScrollBox = nullptr;
    TORXTaskHeaderPanel* ServerTaskHeaderPanel = nullptr;
    TORXTaskLinksTaskPanel* ServerTaskPanel = nullptr;
    TORXTaskHeaderPanel* ServerDetailsHeaderPanel = nullptr;
    TORXDetailsTaskPanel* ServerDetailsPanel = nullptr;
    TORXTaskHeaderPanel* SessionDetailsHeaderPanel = nullptr;
    TORXDetailsTaskPanel* SessionDetailsPanel = nullptr;
    QLabel* SessionDetailsSpacerLabel = nullptr;
    QTreeWidget* SessionsListView = nullptr;
    QFrame* MainPanel = nullptr;
    QWidget* TaskPanel = nullptr;
    QSplitter* Splitter1 = nullptr;
    QMenu* TrayMenu = nullptr;
    QAction* RestoreItem = nullptr;
    QAction* CloseItem = nullptr;
    QMenu* PMUDP = nullptr;
    QAction* pmniShowUDP = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* btnClear = nullptr;
    QPushButton* btnShowSettings = nullptr;
    QTimer* IconTimer = nullptr;
    QTimer* SystemTimer = nullptr;
    TORXImageList* TasksImageList = nullptr;
    TORXImageList* UserImageList = nullptr;

    // --- what the window shows, run after each change ---
    void UpdateTaskLinks();
    void ShowServerDetails();
    void ShowSessionDetails(QTreeWidgetItem* item);
    void RepositionTaskPanels();
    void ShowUpTime();
    void ShowSessionCounts();
    void SetStatusText(const std::string& text);
    // The start's warnings in the status pane, named in words that fit it.
    void ShowWarnings();
    void UpdateTrayIcon();
    void RemoveTrayIcon();
    void btnShowSettingsClick();
    void ShowUDPClick();

    // TServerProgramView.
    void HideCloseItem() override;
    void ShowInterface() override;
    void StateChanged(State state, const std::string& stateText) override;
    void ServerError(const std::string& message) override;
    void ServerWarning(const std::string& message) override;
    void ServerSessionEvent(TORXServerSessionEventType kind, const TORXServerSession& session,
                            void*& userObject) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateComponents();
    void ProcessSessionEvent(TORXApplicationEvent& event, bool& remove);
    void RefreshItem(TServerSession& session);
    TServerSession* SelectedSession() const;
    TServerSession* FindSession(const void* object) const;
    // Runs an action with the task pane disabled.
    template <typename Action>
    void RunAction(Action action);
    bool Confirm(const QString& text);
    void ShowError(const std::string& message);
    void LoadLayout();
    void SaveLayout();
    // Adds a link; a separator ("-") only after at least one link.
    void AddLink(const QString& caption, int image, void (TMainForm::*action)());

    TServerProgram& program_;
    std::unique_ptr<TORXApplicationEventQueue> queue_;
    std::vector<std::unique_ptr<TServerSession>> sessions_;
    std::int32_t sessionCount_ = 0;
    std::int32_t connectedCount_ = 0;
    bool diagnostics_ = false;
    bool trayAvailable_ = false;
    bool trayAdded_ = false;
    bool sessionEnding_ = false;
    bool closeRequested_ = false;
    bool interface_ = false;
    std::string trayTip_;
    std::unique_ptr<std::recursive_mutex> trayLock_;
    QSystemTrayIcon* trayIcon_ = nullptr;
    QIcon serverOnIcon_;
    QIcon serverOffIcon_;
    std::vector<QLabel*> statusPanels_;
    // The warnings of the last start ("; " between them).
    std::vector<std::string> warnings_;
    QLocale locale_;
    QString dateTimeFormat_;
};

// The application run of hlvsrvr with its window (a QApplication, the
// window as the program's view, StartServer, the loop); SIGTERM ends it as
// the end of the desktop session does. The exit status.
int RunServerWindow(int& argc, char** argv, const TServerCommandLine& commandLine, const std::string& programPath);

}  // namespace halvo
