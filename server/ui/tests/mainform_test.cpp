// The server window with its real etServer engine on 127.0.0.1:12565 (in
// the test program's own network namespace) and real client sessions in
// child processes: the session list, the task links, the details, the
// status bar and tray, stopping, closing and the diagnostic view.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>

#include "orxutilcomps.h"
#include "server_child.h"
#include "server_ui_support.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Each fixture test begins with a running engine and a visible or hideable window, acts on it
// through task links, keys, tray items or commands to a child client, then compares the texts the
// window shows. Client activity reaches the window with a delay, so a test first polls with
// WaitFor for the state it depends on and then reads the remaining panes directly. Answers to
// message boxes are set before the action that opens the box, and TakeTexts afterwards yields the
// questions that were asked. The tests outside the fixture build their own window, because output
// capture or an INI file has to be in place before the start.
const std::string kCaption = "Halvo Database Server";
// These questions are compared as whole strings, so the double spaces between sentences and the
// space before the question mark count as much as the words.
const std::string kDisconnectQuestion =
    "Disconnecting an active session can cause errors in the application that is using the session.  Are you sure "
    "you want to continue ?";
const std::string kRemoveQuestion =
    "Removing a session can cause errors in the application that is using the session.  Are you sure you want to "
    "continue ?";
// Strings at namespace scope are initialised in the order they stand in the file, so kCaption has
// to remain above the questions built from it.
const std::string kStopQuestion = "There are active sessions currently connected and stopping the " + kCaption +
                                  " will disconnect and remove these active sessions.  Are you sure you want to stop "
                                  "the " +
                                  kCaption + " ?";
// Asked when the engine runs with no session connected; once a session is connected, closing asks
// kCloseSessions instead.
const std::string kCloseRunning = "The " + kCaption + " is currently running.  Are you sure that you want to close the " +
                                  kCaption + " ?";
const std::string kCloseSessions = "There are active sessions currently connected and closing the " + kCaption +
                                   " will disconnect and remove these active sessions.  Are you sure you want to "
                                   "close the " +
                                   kCaption + " ?";

using Strings = std::vector<std::string>;

class WindowTest : public ::testing::Test {
protected:
    // A failed fatal assertion here keeps the test body from running, so the tests can take an
    // active engine for granted. Status pane 0 is printed with the failure as a hint to the
    // reason.
    void SetUp() override {
        HALVO_REQUIRE_OWN_HOST();
        window.Start();
        ASSERT_TRUE(Form().Engine().Active()) << Utf8(Form().StatusPanelText(0));
    }
    TMainForm& Form() { return *window.form; }
    std::string Status(int i) { return Utf8(Form().StatusPanelText(i)); }
    // Captions have the form user:id, and the lookup compares only the end. The colon is part of
    // the comparison so that id 12 does not match a caption ending in ":112". The result is null
    // when the session is not listed, and tests look the item up again after a change rather than
    // keep the pointer.
    QTreeWidgetItem* ItemOf(std::int32_t id) {
        for (int i = 0; i < Form().SessionsListView->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = Form().SessionsListView->topLevelItem(i);
            if (Utf8(item->text(0)).ends_with(":" + std::to_string(id))) return item;
        }
        return nullptr;
    }
    // Compares the whole caption, user name included, so it also shows under which login the
    // session is listed.
    bool Listed(const std::string& caption) {
        const Strings c = ListColumn(Form(), 0);
        return std::find(c.begin(), c.end(), caption) != c.end();
    }
    // An id that is not listed is reported here and ends the helper before the null item is used,
    // but a fatal assertion leaves only this function, not the calling test. The item is made
    // current and also explicitly selected, so the outcome does not rest on the view's selection
    // mode.
    void Select(std::int32_t id) {
        QTreeWidgetItem* item = ItemOf(id);
        ASSERT_NE(item, nullptr);
        Form().SessionsListView->setCurrentItem(item);
        item->setSelected(true);
    }

    TWindowFixture window;
    TBoxAnswerer boxes;
};

// One window carries its state through the whole test, so each expected count depends on the steps
// before it. A logs in and drops (1 session, 0 connected), B joins and is disconnected (2 and 0),
// B is removed (1), A is removed (0), C never counts, and D is the connected session that makes
// stopping ask. Moving or dropping a step changes the later numbers.
TEST_F(WindowTest, OneFlowFromStartToStop) {
    TMainForm& form = Form();
    // Offscreen has no tray: the window shows at start.
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.TrayAvailable());
    EXPECT_EQ(Utf8(form.windowTitle()), kCaption);
    EXPECT_EQ(LinkCaptions(form), Strings{"Stop Server"});
    const Strings details = DetailsLines(*form.ServerDetailsPanel);
    // Guards the fixed indexes below, the highest of which is 12.
    ASSERT_GE(details.size(), 13u);
    EXPECT_EQ(details[0], "Mode: Application");
    EXPECT_EQ(details[1], "IP Address: All Addresses");
    EXPECT_EQ(details[2], "Port: 12565");
    EXPECT_EQ(details[3], "");
    EXPECT_EQ(details[4], "Version: 2.05 Build 7");
    EXPECT_EQ(details[6], "Config Folder: " + window.DataFolder() + "/");
    // rfind with start position 0 finds the text only at the very beginning, so this is a "starts
    // with" test. The value after the label is left open here and in the similar lines below.
    EXPECT_EQ(details[8].rfind("Large File Support: ", 0), 0u);
    EXPECT_EQ(details[9].rfind("Max Log File Size: ", 0), 0u);
    EXPECT_EQ(details[11].rfind("Standard NULL Behavior: ", 0), 0u);
    EXPECT_EQ(details[12].rfind("Temp Tables Folder: ", 0), 0u);
    EXPECT_EQ(form.TrayTip(), "Running on all addresses and port 12565");
    EXPECT_EQ(Utf8(form.TrayIcon()->toolTip()), "Running on all addresses and port 12565");
    // The built-in secrets are still in use.
    EXPECT_EQ(Status(0), " Default: admin, link keys");
    EXPECT_EQ(Status(1).rfind("Up Time: ", 0), 0u);
    EXPECT_EQ(Status(2), "Sessions: 0");
    EXPECT_EQ(Status(3), "Connected: 0");
    EXPECT_TRUE(form.SessionDetailsHeaderPanel->isHidden());

    // A connects: listed once it has logged in (a connection that has not
    // logged in has no engine session yet).
    TClientProcess a("ClientA", "First client");
    ASSERT_GT(a.SessionID(), 0) << a.Answer();
    EXPECT_EQ(form.SessionsListView->topLevelItemCount(), 0);
    ASSERT_TRUE(a.Command("login HalvoAdmin " + Form().Engine().AdministratorPassword())) << a.Answer();
    const std::string aAdmin = "HalvoAdmin:" + std::to_string(a.SessionID());
    // The row and the status pane are awaited together; waiting for only one could let the checks
    // that follow read the other too early.
    ASSERT_TRUE(WaitFor([&] { return Listed(aAdmin) && Status(3) == "Connected: 1"; }));
    EXPECT_EQ(Status(2), "Sessions: 1");
    EXPECT_EQ(ListColumn(form, 1), Strings{"127.0.0.1"});
    EXPECT_EQ(ListColumn(form, 2)[0].find(':') != std::string::npos, true);
    EXPECT_FALSE(ListColumn(form, 3)[0].empty());

    // Selected: the session links and details.
    Select(a.SessionID());
    EXPECT_EQ(LinkCaptions(form), (Strings{"Stop Server", "-", "Disconnect Session", "Remove Session"}));
    EXPECT_FALSE(form.SessionDetailsHeaderPanel->isHidden());
    EXPECT_EQ(Utf8(form.SessionDetailsPanel->Title()), aAdmin);
    EXPECT_EQ(Utf8(form.SessionDetailsPanel->Description()), "First client");
    ASSERT_EQ(DetailsLines(*form.SessionDetailsPanel).size(), 2u);
    EXPECT_EQ(DetailsLines(*form.SessionDetailsPanel)[0], "IP Address: 127.0.0.1");
    EXPECT_EQ(DetailsLines(*form.SessionDetailsPanel)[1].rfind("Connected: ", 0), 0u);

    // A drops its connection: kept, disconnected.
    ASSERT_TRUE(a.Command("drop"));
    // The client process has already gone when this wait starts, and the server learns of the lost
    // connection on its own. The row stays selected meanwhile, so the checks below also show that
    // the details and links of a selected session are refreshed in place: both labels change to
    // "Last ..." and "Disconnect Session" disappears.
    ASSERT_TRUE(WaitFor([&] { return Status(3) == "Connected: 0"; }));
    EXPECT_EQ(Status(2), "Sessions: 1");
    EXPECT_EQ(ListColumn(form, 1), Strings{"127.0.0.1 (Disconnected)"});
    EXPECT_EQ(DetailsLines(*form.SessionDetailsPanel)[0], "Last IP Address: 127.0.0.1");
    EXPECT_EQ(DetailsLines(*form.SessionDetailsPanel)[1].rfind("Last Connected: ", 0), 0u);
    EXPECT_EQ(LinkCaptions(form), (Strings{"Stop Server", "-", "Remove Session"}));

    // B: Disconnect Session (Yes) disconnects it.
    TClientProcess b("ClientB");
    ASSERT_GT(b.SessionID(), 0);
    ASSERT_TRUE(b.Command("login HalvoAdmin " + Form().Engine().AdministratorPassword()));
    const std::string bAdmin = "HalvoAdmin:" + std::to_string(b.SessionID());
    ASSERT_TRUE(WaitFor([&] { return Listed(bAdmin) && Status(3) == "Connected: 1"; }));
    Select(b.SessionID());
    // The answer has to be set before the click because the question is asked and answered while
    // the click is being handled.
    boxes.Answer(QMessageBox::Yes);
    ASSERT_TRUE(ClickLink(form, "Disconnect Session"));
    ASSERT_TRUE(WaitFor([&] { return Status(3) == "Connected: 0"; }));
    EXPECT_EQ(boxes.TakeTexts(), Strings{kDisconnectQuestion});
    EXPECT_EQ(Utf8(ItemOf(b.SessionID())->text(1)), "127.0.0.1 (Disconnected)");
    EXPECT_EQ(Status(2), "Sessions: 2");
    EXPECT_TRUE(form.TaskPanel->isEnabled());

    // Remove Session: No keeps it, Yes through the Delete key removes it.
    boxes.Answer(QMessageBox::No);
    // With No nothing is left to wait for, so the unchanged count is read at once.
    ASSERT_TRUE(ClickLink(form, "Remove Session"));
    EXPECT_EQ(boxes.TakeTexts(), Strings{kRemoveQuestion});
    EXPECT_EQ(Status(2), "Sessions: 2");
    boxes.Answer(QMessageBox::Yes);
    // sendEvent delivers the key straight to the list before it returns, whichever widget has the
    // focus, and does not take ownership, so an event on the stack is fine.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(form.SessionsListView, &del);
    // The session count is what tells removal from disconnecting: a disconnected session still
    // counts, a removed one does not. The selected row goes with it, which is why the session
    // details must be hidden afterwards.
    ASSERT_TRUE(WaitFor([&] { return Status(2) == "Sessions: 1"; }));
    EXPECT_EQ(boxes.TakeTexts(), Strings{kRemoveQuestion});
    EXPECT_EQ(ItemOf(b.SessionID()), nullptr);
    EXPECT_TRUE(form.SessionDetailsHeaderPanel->isHidden());
    EXPECT_TRUE(form.SessionDetailsPanel->isHidden());
    // The engine counts the connected sessions: A dropped, B disconnected.
    EXPECT_EQ(form.Engine().GetServerSessionCount(), 0);

    // Remove A (dropped) through the link.
    Select(a.SessionID());
    boxes.Answer(QMessageBox::Yes);
    ASSERT_TRUE(ClickLink(form, "Remove Session"));
    ASSERT_TRUE(WaitFor([&] { return Status(2) == "Sessions: 0"; }));
    EXPECT_EQ(boxes.TakeTexts(), Strings{kRemoveQuestion});
    EXPECT_EQ(form.SessionsListView->topLevelItemCount(), 0);
    EXPECT_EQ(LinkCaptions(form), Strings{"Stop Server"});

    // A client that never logs in is never listed.
    {
        TClientProcess c("ClientC");
        ASSERT_GT(c.SessionID(), 0);
        // C has a session id from connecting but no login, so neither its arrival nor its orderly
        // disconnect may leave a trace in the list or the counts.
        ASSERT_TRUE(c.Command("disconnect")) << c.Answer();
        EXPECT_EQ(Status(2), "Sessions: 0");
        EXPECT_EQ(Status(3), "Connected: 0");
        EXPECT_EQ(form.SessionsListView->topLevelItemCount(), 0);
    }

    // Stop with a session connected: No keeps the server, Yes stops it.
    TClientProcess d("ClientD");
    ASSERT_TRUE(d.Command("login HalvoAdmin " + Form().Engine().AdministratorPassword()));
    ASSERT_TRUE(WaitFor([&] { return Status(3) == "Connected: 1"; }));
    boxes.Answer(QMessageBox::No);
    ASSERT_TRUE(ClickLink(form, "Stop Server"));
    EXPECT_EQ(boxes.TakeTexts(), Strings{kStopQuestion});
    EXPECT_TRUE(form.Engine().Active());
    boxes.Answer(QMessageBox::Yes);
    // The engine is already inactive when the click returns, while the list may empty later, hence
    // the plain check for one and the wait for the other.
    ASSERT_TRUE(ClickLink(form, "Stop Server"));
    EXPECT_EQ(boxes.TakeTexts(), Strings{kStopQuestion});
    EXPECT_FALSE(form.Engine().Active());
    ASSERT_TRUE(WaitFor([&] { return form.SessionsListView->topLevelItemCount() == 0; }));
    EXPECT_EQ(Status(2), "Sessions: 0");
    EXPECT_EQ(Status(3), "Connected: 0");
    EXPECT_EQ(Status(1), "Stopped");
    EXPECT_EQ(LinkCaptions(form), (Strings{"Start Server", "-", "Edit Server Options"}));
    EXPECT_EQ(form.TrayTip(), "Stopped on all addresses and port 12565");
    EXPECT_EQ(Utf8(form.TrayIcon()->toolTip()), "Stopped on all addresses and port 12565");
    // Kept as an image because QImage can be compared by content and QPixmap cannot. The same 32
    // by 32 request is made again after the restart, so the comparison there is about what the
    // icon shows.
    const QImage off = form.TrayIcon()->icon().pixmap(32, 32).toImage();

    // Start again.
    ASSERT_TRUE(ClickLink(form, "Start Server"));
    EXPECT_TRUE(form.Engine().Active());
    EXPECT_EQ(LinkCaptions(form), Strings{"Stop Server"});
    EXPECT_EQ(form.TrayTip(), "Running on all addresses and port 12565");
    EXPECT_NE(form.TrayIcon()->icon().pixmap(32, 32).toImage(), off);
    // Catches a message box that some step opened without the test having set an answer for it.
    EXPECT_EQ(boxes.Unexpected(), 0);
}

// Does not use the fixture, because that would start the window before the capture begins and the
// first lines would be missed. The output is compared as a whole, so an extra line, a missing line
// or a different order fails.
TEST(WindowOutputTest, TheWindowedServerWritesItsStateTextsToStandardOutput) {
    HALVO_REQUIRE_OWN_HOST();
    ::testing::internal::CaptureStdout();
    {
        TWindowFixture window;
        window.Start();
        // The form is destroyed while the capture is still on, so that the two stopping lines are
        // part of the compared text.
        window.DestroyForm();
    }
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "Mode: Application\nStarting\nRunning on all addresses and port 12565\nStopping\n"
                      "Stopped on all addresses and port 12565\n");
}

// The expected positions are computed from the widgets' own geometry rather than written as
// numbers, so the test keeps the spacing rules and not one particular font or style.
TEST_F(WindowTest, CollapsingTasksMovesTheServerDetailsUp) {
    TMainForm& form = Form();
    TORXTaskHeaderPanel* tasks = form.ServerTaskHeaderPanel;
    // The next header starts 20 pixels under the bottom of the task panel: with the panel at y 40
    // and 60 high, that is 40 + 60 + 20 = 120.
    const int below = form.ServerTaskPanel->y() + form.ServerTaskPanel->height() + 20;
    EXPECT_EQ(form.ServerDetailsHeaderPanel->y(), below);
    // A panel begins on the last pixel row of its header: a header at y 10 with height 25 puts the
    // panel at 34, not 35.
    EXPECT_EQ(form.ServerTaskPanel->y(), tasks->y() + tasks->height() - 1);
    EXPECT_EQ(form.ServerDetailsPanel->y(),
              form.ServerDetailsHeaderPanel->y() + form.ServerDetailsHeaderPanel->height() - 1);
    const QPoint button = tasks->ButtonRect().center();
    QTest::mouseMove(tasks, button);
    // The move is also sent directly, with no button held, so that the header has handled the
    // pointer over its button before the press arrives.
    QMouseEvent move(QEvent::MouseMove, button, tasks->mapToGlobal(button), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(tasks, &move);
    QTest::mousePress(tasks, Qt::LeftButton, Qt::NoModifier, button);
    QTest::mouseRelease(tasks, Qt::LeftButton, Qt::NoModifier, button);
    ASSERT_TRUE(tasks->Collapsed());
    EXPECT_TRUE(form.ServerTaskPanel->isHidden());
    // While collapsed, the gap is measured from the header's bottom edge, as the hidden panel
    // takes up no room.
    EXPECT_EQ(form.ServerDetailsHeaderPanel->y(), tasks->y() + tasks->height() + 20);
    // The links follow the state while collapsed, and stay hidden.
    form.UpdateTaskLinks();
    EXPECT_TRUE(form.ServerTaskPanel->isHidden());
    // Expanding by the setter, not by a click, must lead back to exactly the position measured at
    // the start.
    tasks->SetCollapsed(false);
    EXPECT_FALSE(form.ServerTaskPanel->isHidden());
    EXPECT_EQ(form.ServerDetailsHeaderPanel->y(), below);
    // The spacer sits 20 below the lowest element.
    const QWidget* lowest = form.ServerDetailsPanel;
    EXPECT_EQ(form.SessionDetailsSpacerLabel->y() + form.SessionDetailsSpacerLabel->height(),
              lowest->y() + lowest->height() + 20);
}

TEST_F(WindowTest, ClosingWithoutATrayAsksAndATrayHidesTheWindow) {
    TMainForm& form = Form();
    // No tray: the close button asks as the tray's Close does; No keeps it.
    boxes.Answer(QMessageBox::No);
    // close() returns false when the close event is refused, which is how the test sees that the
    // answer No was heeded.
    EXPECT_FALSE(form.close());
    EXPECT_EQ(boxes.TakeTexts(), Strings{kCloseRunning});
    EXPECT_TRUE(form.Engine().Active());
    // A refused close must not leave the request pending.
    EXPECT_FALSE(form.CloseRequested());
    // With a tray the close button hides and the server serves on.
    form.SetTrayAvailable(true);
    form.UpdateTrayIcon();
    // False again, but for another reason than above: the window hides itself and refuses the
    // event, so nothing is closed and no question is asked.
    EXPECT_FALSE(form.close());
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.Engine().Active());
    EXPECT_TRUE(boxes.TakeTexts().empty());
    TClientProcess client("Client");
    ASSERT_GT(client.SessionID(), 0);
    ASSERT_TRUE(client.Command("login HalvoAdmin " + form.Engine().AdministratorPassword())) << client.Answer();
    // The queue drains without the window shown.
    ASSERT_TRUE(WaitFor([&] { return form.ConnectedCount() == 1; }));
    // The tray's Close with a connected session: the sessions question.
    boxes.Answer(QMessageBox::No);
    form.CloseItem->trigger();
    EXPECT_EQ(boxes.TakeTexts(), Strings{kCloseSessions});
    EXPECT_TRUE(form.Engine().Active());
    // Restore shows the window again.
    form.RestoreItem->trigger();
    EXPECT_TRUE(form.isVisible());
    // The tray's Close, Yes: closed.
    bool closed = false;
    // The callback separates a real close from hiding to the tray; both leave the window
    // invisible.
    form.OnClosed = [&] { closed = true; };
    boxes.Answer(QMessageBox::Yes);
    form.CloseItem->trigger();
    EXPECT_EQ(boxes.TakeTexts(), Strings{kCloseSessions});
    EXPECT_TRUE(closed);
}

TEST_F(WindowTest, TheEndOfTheSessionClosesWithoutAsking) {
    TMainForm& form = Form();
    bool closed = false;
    form.OnClosed = [&] { closed = true; };
    // The engine is running here, a state in which the close button would ask its question first,
    // so the empty list of box texts is the point of the test.
    form.EndSession();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(boxes.TakeTexts().empty());
}

// Each round has all 8 clients alive before the first command is sent, so connects, logins and
// drops overlap. The 4 with an even index log in and leave a disconnected session behind; over 3
// rounds that makes 12 of 24.
TEST_F(WindowTest, ManyClientsConnectingAndDroppingLeaveTheListAsTheEngineHasIt) {
    TMainForm& form = Form();
    constexpr int kClients = 8;
    constexpr int kRounds = 3;
    std::vector<std::string> kept;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<TClientProcess>> clients;
        for (int i = 0; i < kClients; ++i)
            clients.push_back(std::make_unique<TClientProcess>("Racer" + std::to_string(i)));
        for (int i = 0; i < kClients; ++i) {
            // Half log in before dropping their connection (their sessions
            // stay, disconnected); the others drop without a login (their
            // sessions go at once).
            if (i % 2 == 0) {
                ASSERT_TRUE(clients[i]->Command("login HalvoAdmin " + form.Engine().AdministratorPassword()));
                kept.push_back("HalvoAdmin:" + std::to_string(clients[i]->SessionID()));
            }
            clients[i]->Command("drop");
        }
        // Waits for the children to end, so the next round starts with none of this round's
        // processes left.
        for (auto& c : clients) c->Wait();
    }
    // Both sides are sorted because the order of arrival is not fixed. They are sorted as text,
    // which puts id 10 before id 9, but equally in both lists.
    std::sort(kept.begin(), kept.end());
    const auto listed = [&] {
        Strings captions = ListColumn(form, 0);
        std::sort(captions.begin(), captions.end());
        return captions;
    };
    // The engine counts its connected sessions: none is left.
    ASSERT_TRUE(WaitFor([&] {
        // The captions, the window's count and the engine's count can settle at different moments,
        // so they are polled as one condition. Equality of the two counts alone would also hold
        // with clients still connected, hence the test for 0.
        return listed() == kept && form.ConnectedCount() == form.Engine().GetServerSessionCount() &&
               form.ConnectedCount() == 0;
    })) << form.SessionCount() << " " << form.ConnectedCount();
    EXPECT_EQ(form.SessionCount(), kRounds * kClients / 2);
    EXPECT_EQ(static_cast<int>(form.Sessions().size()), form.SessionCount());
    EXPECT_EQ(Status(2), "Sessions: " + std::to_string(form.SessionCount()));
    EXPECT_EQ(Status(3), "Connected: 0");
    for (const std::string& address : ListColumn(form, 1)) EXPECT_EQ(address, "127.0.0.1 (Disconnected)");
    // Each listed session is one the engine still holds: removing it works.
    std::vector<std::int32_t> ids;
    // The ids are copied first, because the removals below empty the very container this loop
    // walks.
    for (const auto& session : form.Sessions()) ids.push_back(session->Record.SessionID);
    for (const std::int32_t id : ids) EXPECT_TRUE(form.Engine().RemoveServerSession(id));
    ASSERT_TRUE(WaitFor([&] { return form.SessionCount() == 0; }));
    EXPECT_EQ(form.SessionsListView->topLevelItemCount(), 0);
}

TEST_F(WindowTest, TheDiagnosticViewShowsHellosAndTheSettingsWithTheSecretsMasked) {
    TMainForm& form = Form();
    EXPECT_TRUE(form.Memo1->isHidden());
    // The menu item is a toggle: this trigger shows the diagnostic controls and the one at the end
    // of the test hides them.
    form.pmniShowUDP->trigger();
    EXPECT_TRUE(form.pmniShowUDP->isChecked());
    EXPECT_FALSE(form.Memo1->isHidden());
    EXPECT_FALSE(form.btnClear->isHidden());
    EXPECT_FALSE(form.btnShowSettings->isHidden());
    // The sending socket is bound to a fixed port so that the logged line, which names the
    // sender's port, can be compared exactly.
    const int hello = OpenUdp(12561);
    ASSERT_GE(hello, 0);
    ASSERT_TRUE(Broadcast(hello, "HLVCLIENT", 12562));
    // Waits for the text of the second line; once it is there, the first has been written too and
    // the split below finds both.
    ASSERT_TRUE(WaitFor([&] { return form.Memo1->toPlainText().contains("halvo-test"); }));
    const QStringList lines = form.Memo1->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(Utf8(lines[0]), "1  127.0.0.1:12561--> HLVCLIENT");
    EXPECT_EQ(Utf8(lines[1]), "halvo-test");
    ::close(hello);
    form.btnClear->click();
    EXPECT_TRUE(form.Memo1->toPlainText().isEmpty());
    form.btnShowSettings->click();
    const QStringList settings = form.Memo1->toPlainText().split('\n');
    // In the order the lines appear, and spelled as the window writes them. The value follows its
    // label without a separator, so port 12565 reads "ServerPort12565".
    const Strings labels{"Signature", "encr", "ConfigPath", "MaxLogFileSize", "ConfigName", "CatalogName",
                         "ConfigExtension", "LockExtension", "LogExtension", "BackupExtension", "UpdateExtension",
                         "CatalogExtension", "TableExtension", "TableIndexExtension", "TableBlobExtension",
                         "TablePublishExtension", "TempTablesPath", "ServerJobCategory", "ServerAddress",
                         "ServerPort", "ServerThreadCacheSize", "ServerSessionTimeout", "ServerDeadSessionInterval",
                         "ServerDeadSessionExpiration", "ServerMaxDeadSessions", "ServerAuthorizedAddresse",
                         "ServerBlockedAddresse"};
    // Requires one line per label, 27 in all, so a value that brought its own line break, such as
    // an address list, would fail here and would shift the indexes after it.
    ASSERT_EQ(settings.size(), static_cast<int>(labels.size()));
    for (std::size_t i = 0; i < labels.size(); ++i)
        EXPECT_EQ(Utf8(settings[static_cast<int>(i)]).rfind(labels[i], 0), 0u) << i;
    EXPECT_EQ(Utf8(settings[0]), "Signature********");
    EXPECT_EQ(Utf8(settings[1]), "encr********");
    // Searches the whole text, so the password may not turn up on some other line either.
    EXPECT_FALSE(form.Memo1->toPlainText().contains(QString::fromStdString(form.Engine().EncryptionPassword())));
    EXPECT_EQ(Utf8(settings[19]), "ServerPort12565");
    EXPECT_EQ(Utf8(settings[25]), "ServerAuthorizedAddresse*");
    form.pmniShowUDP->trigger();
    EXPECT_TRUE(form.Memo1->isHidden());
}

// The status pane names exactly the secrets still at their defaults, in
// words that fit it (briefly when the whole names do not: both link
// secrets are the link keys); the whole warnings are its tooltip.
TEST(WindowWarningsTest, TheStatusNamesTheSecretsStillAtTheirDefaults) {
    HALVO_REQUIRE_OWN_HOST();
    const std::string kStart = "Warning: the built-in default value is still in use for the ";
    // All eight combinations of the three flags, true meaning that the default is still in use.
    // The short form " Default: link keys" stands for both link secrets together, and with nothing
    // to report the pane holds a single blank.
    const struct {
        bool administrator, signature, encryption;
        std::string status;
    } cases[] = {
        {true, true, true, " Default: admin, link keys"},
        {true, true, false, " Default: admin, signature"},
        {true, false, true, " Default: admin, encryption"},
        {true, false, false, " Default: administrator password"},
        {false, true, true, " Default: link keys"},
        {false, true, false, " Default: signature"},
        {false, false, true, " Default: encryption password"},
        {false, false, false, " "},
    };
    // Every row gets its own window and folder, because the secrets are taken from the INI file at
    // start. The file, and before it the config folder, must therefore exist before Start. A
    // secret at its default is simply left out of the section.
    for (const auto& c : cases) {
        TWindowFixture window;
        std::filesystem::create_directories(window.folder.Path() + "/config");
        std::string ini = "[Link]\n";
        if (!c.administrator) ini += "Administrator Password=office admin 3\n";
        if (!c.signature) ini += "Signature=office-signature\n";
        if (!c.encryption) ini += "Encryption Password=office secret\n";
        WriteFile(window.IniPath(), ini);
        window.Start();
        ASSERT_TRUE(window.form->Engine().Active()) << c.status;
        // Only direct children are searched, so a label nested inside another widget of the status
        // bar cannot shift the index; the first one is the warning pane.
        QLabel* pane = window.form->findChild<QStatusBar*>(QStringLiteral("MainStatusBar"))->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)[0];
        EXPECT_EQ(Utf8(pane->text()), c.status);
        // Measures the text in the pane's own font, so a wording that would be cut off fails even
        // if its characters are right.
        EXPECT_LE(pane->fontMetrics().horizontalAdvance(pane->text()), pane->contentsRect().width()) << c.status;
        std::string tip;
        // Builds the tooltip in the fixed order administrator, signature, encryption, each warning
        // in full and joined by "; ". For {true, false, true} that gives the administrator
        // warning, "; " and the encryption warning; with no default in use the tooltip is empty.
        for (const auto& [used, name] : {std::pair{c.administrator, "administrator password"},
                                         std::pair{c.signature, "link signature"},
                                         std::pair{c.encryption, "link encryption password"}})
            if (used) tip += (tip.empty() ? "" : "; ") + kStart + name;
        EXPECT_EQ(Utf8(pane->toolTip()), tip) << c.status;
    }
}

}  // namespace

