// The archive's start-up loop on real widgets against a real hlvsrvr
// running as a service in this test program's own host ("archive-test"):
// discovery by broadcast, the root login, the version gate, the data-set
// list and the loop's passes. Modal dialogs are answered from timers; the
// main window, the save-only security set-up, the path prompt and the
// splash are recorders registered for each test.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <initializer_list>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <optional>
#include <thread>

#include "archive_peer.h"
#include "dbfw_dataset.h"
#include "sbdbfunct.h"
#include "datamodule_fixture.h"
#include "dmsbmain.h"
#include "hlvmain.h"
#include "dmentryex.h"
#include "sbdblookupcombo.h"
#include "sbdocsearch.h"
#include "sbdocumententry.h"
#include "sbmainhooks.h"
#include "sbnavpanel.h"
#include "sblist.h"
#include "hlvcreatedata.h"
#include "modal_script.h"
#include "window_input.h"
#include "namespacelab.h"
#include "orxcomps_session.h"
#include "sbarchivestate.h"
#include "sbdatabase.h"
#include "sbdbgrid.h"
#include "sbedit.h"
#include "sblogin.h"
#include "sbopendataset.h"
#include "sbprogram.h"
#include "sbprogramhooks.h"
#include "sbquery.h"
#include "sbregistry.h"
#include "sbsecurity.h"
#include "sbserverdialogs.h"
#include "server_child.h"
#include "settings_folder.h"
#include "test_hosts.h"

namespace halvo::testing {
namespace {

using Texts = std::vector<std::string>;

// A short discovery wait: the servers here answer within microseconds.
constexpr int kTestWait = 150;
constexpr char kPassword[] = "secret1";

// What the registered recorders saw, in order.
struct TRecord {
    Texts log;
    // Each main window answers the next value (true: "Open Data Set");
    // none left: false.
    std::deque<bool> mainAnswers;
    std::string pathAnswer;
    std::vector<std::string> groupsAtMainWindow;
    // The distinct discovery replies the dialog kept, at each main window.
    std::vector<Texts> repliesAtMainWindow;
    int splashes = 0;
    QPointer<QWidget> splash;
};
TRecord g_record;

bool RecordMainWindow(QWidget* owner, const std::string& dataSetName) {
    g_record.log.push_back(std::string("main ") + (owner != nullptr ? owner->metaObject()->className() : "null") +
                           " " + dataSetName);
    g_record.groupsAtMainWindow = CurrentLogin().Groups;
    if (auto* dialog = qobject_cast<TformsbOpenDataset*>(owner)) g_record.repliesAtMainWindow.push_back(dialog->Replies());
    const bool another = !g_record.mainAnswers.empty() && g_record.mainAnswers.front();
    if (!g_record.mainAnswers.empty()) g_record.mainAnswers.pop_front();
    if (another) {
        // What the main window's "Open Data Set" action does.
        CurrentDataModule()->NoAutoOpen = true;
        CurrentDataModule()->CloseMainDatabase();
    }
    return another;
}

void RecordSecuritySetup(const std::string& key, const std::string& databaseName, TORXSession& session) {
    g_record.log.push_back("security " + key + "|" + databaseName + "|" + session.SessionName());
}

std::string RecordPathEntry(QWidget*, const std::string& caption, const std::string& prompt,
                            const std::string& fileName, const std::string& startFolder, const std::string& filter) {
    g_record.log.push_back("path " + caption + "|" + prompt + "|" + fileName + "|" + startFolder + "|" + filter);
    return g_record.pathAnswer;
}

QWidget* RecordSplash() {
    ++g_record.splashes;
    g_record.splash = new QWidget;
    return g_record.splash;
}

// Processes events until the condition holds (at most a generous limit);
// whether it holds.
bool WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

// Runs the action once the condition holds, polled from timers so that a
// caller still unwinding below it can go on (at most a generous number of
// polls; then a failure).
void WhenReady(std::function<bool()> condition, std::function<void()> action, int polls = 3000) {
    if (condition()) {
        action();
        return;
    }
    if (polls == 0) {
        ADD_FAILURE() << "condition never held";
        action();
        return;
    }
    QTimer::singleShot(10, [condition = std::move(condition), action = std::move(action), polls]() mutable {
        WhenReady(std::move(condition), std::move(action), polls - 1);
    });
}

// Processes events until the dialog's list is filled (its start timer ran).
TformsbOpenDataset& Filled(QWidget& w) {
    auto& dialog = static_cast<TformsbOpenDataset&>(w);
    EXPECT_TRUE(WaitUntil([&dialog] { return dialog.grDatasets->isVisible(); }));
    return dialog;
}

// Runs statements in the data set through the archive's main session; a
// statement takes no current names of its own.
void ExecuteInDataSet(const std::string& dataSetName, std::initializer_list<const char*> statements) {
    for (const char* sql : statements) {
        tSBquery statement;
        statement.SetSessionName(kMainSessionName);
        statement.SetDatabaseName(dataSetName);
        statement.SetSQL(sql);
        statement.ExecuteStatement();
        statement.Close();
    }
}

std::string UserValue(const std::string& name) {
    std::string value;
    ReadRegistryString(kArchiveRegistryKey, name, HKEY_CURRENT_USER, value);
    return value;
}

class OpenDataSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        HALVO_REQUIRE_OWN_HOST();
        HALVO_REQUIRE_PRIVATE_HOSTS();
        g_record = TRecord{};
        std::filesystem::create_directories(folder_.Path() + "/bin");
        program_ = folder_.Path() + "/bin/HalvoDocArchive";
        SetProgramArguments({program_});
        RegisterShowMainWindow(RecordMainWindow);
        RegisterShowSecuritySetup(RecordSecuritySetup);
        RegisterShowPathEntry(RecordPathEntry);
        RegisterCreateSplash(RecordSplash);
        registered_ = true;
    }
    void TearDown() override {
        if (!registered_) return;
        RegisterShowMainWindow(nullptr);
        RegisterShowSecuritySetup(nullptr);
        RegisterShowPathEntry(nullptr);
        RegisterCreateSplash(nullptr);
        SetCurrentLogin("", "");
        ClearCurrentLoginGroups();
        StopServer();
    }

    void StartServer() {
        const std::string root = folder_.Path() + "/server";
        std::filesystem::create_directories(root + "/run");
        // A restart's new socket takes the path of the earlier one, which
        // unlinks the path as it goes: it goes first.
        notify_.reset();
        notify_ = std::make_unique<TNotifySocket>(root + "/notify");
        server_ = std::make_unique<TServerChild>(
            ServerProgram(),
            std::vector<std::string>{"--service", "--config", root + "/hlvsrvr.ini", "--data", root + "/data"},
            ChildEnvironment(root + "/run", notify_->Path()));
        ASSERT_TRUE(server_->Started());
        ASSERT_TRUE(notify_->WaitFor("READY=1")) << server_->Error();
    }
    // The server as an application, headless: when its engine cannot start
    // it stays, stopped, and its discovery responder answers (a service
    // whose engine cannot start ends failed instead).
    void StartStoppedApplication() {
        const std::string root = folder_.Path() + "/server";
        std::filesystem::create_directories(root + "/run");
        notify_.reset();
        server_ = std::make_unique<TServerChild>(
            ServerProgram(), std::vector<std::string>{"--config", root + "/hlvsrvr.ini", "--data", root + "/data"},
            ChildEnvironment(root + "/run"));
        ASSERT_TRUE(server_->Started());
        ASSERT_TRUE(server_->WaitForOutput("Stopped on all addresses and port")) << server_->Error();
        ASSERT_TRUE(server_->WaitForError("HalvoDB Error #505")) << server_->Error();
    }
    void StopServer() {
        if (!server_) return;
        server_->Signal(SIGTERM);
        EXPECT_EQ(server_->Wait(), 0) << server_->Error();
        server_.reset();
    }

    std::unique_ptr<TformdmSbMain> NewModule() { return std::make_unique<TformdmSbMain>(nullptr, program_); }
    void Run(TformdmSbMain& module, int maxPasses = kMaxSessionPasses) {
        DataModuleCreate(module, kTestWait, maxPasses);
    }
    std::string RootFolder() const { return folder_.Path() + "/archive"; }

    // The steps of a first start up to the data-set name entry.
    void FirstStartSteps() {
        script.Then("halvo::TformServerEntry", [this](QWidget& w) {
            SetEdit(w, "edPath", RootFolder());
            Click(w, "btnOK");
        });
        script.Then("QMessageBox", [this](QWidget& w) {
            messages.push_back(BoxText(w));
            Answer(w, QMessageBox::Yes);
        });
        script.Then("halvo::TformAskForPass", [](QWidget& w) {
            SetEdit(w, "edPass1", kPassword);
            SetEdit(w, "edPass2", kPassword);
            Click(w, "btnOK");
        });
        Login("Administrator", kPassword);
        script.Then("halvo::TformDatasetNameEntry", [](QWidget& w) { Click(w, "btnOK"); });
    }
    void Login(const std::string& user, const std::string& password) {
        script.Then("halvo::TformsbLogin", [user, password](QWidget& w) {
            SetEdit(w, "edUser", user);
            SetEdit(w, "edPassword", password);
            Click(w, "OKBtn");
        });
    }
    // A first start to the main window (which closes).
    void FirstStart() {
        FirstStartSteps();
        auto module = NewModule();
        Run(*module);
        ASSERT_TRUE(script.Done());
        ASSERT_FALSE(g_record.log.empty());
        ASSERT_EQ(g_record.log.back(), "main halvo::TformsbOpenDataset DocumentArchiveMain");
    }
    // Runs a statement on the root data (or "Configuration") through a
    // session of its own.
    void Execute(const std::string& database, const std::string& sql) {
        auto session = NewClient("TestExec");
        session->Open();
        TORXDatabase db(session.get());
        db.SetDatabaseName("TestExecDb");
        db.SetDatabase(database);
        db.SetSessionName(session->SessionName());
        tSBquery query;
        query.SetAutoGetSessionandDB(false);
        query.SetSessionName(session->SessionName());
        query.SetDatabaseName("TestExecDb");
        query.SetSQL(sql);
        query.ExecuteStatement();
        query.Close();
        db.Close();
        session->Close();
    }

    // The client connections the server holds open (its engine's sessions
    // on TCP 12565 in this host): the established sockets whose local port
    // is the server's.
    static int ServerConnections() {
        int count = 0;
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::ifstream in(table);
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, state;
                fields >> slot >> local >> remote >> state;
                if (state == "01" && local.size() > 5 && local.substr(local.size() - 5) == ":3115") ++count;
            }
        }
        return count;
    }

    // A start that creates the root data only: the first data set's name
    // entry is cancelled, which leaves the list (and the program). The
    // module stays connected to the root data.
    std::unique_ptr<TformdmSbMain> RootOnlyStart() {
        script.Then("halvo::TformServerEntry", [this](QWidget& w) {
            SetEdit(w, "edPath", RootFolder());
            Click(w, "btnOK");
        });
        script.Then("QMessageBox", [](QWidget& w) { Answer(w, QMessageBox::Yes); });
        script.Then("halvo::TformAskForPass", [](QWidget& w) {
            SetEdit(w, "edPass1", kPassword);
            SetEdit(w, "edPass2", kPassword);
            Click(w, "btnOK");
        });
        Login("Administrator", kPassword);
        script.Then("halvo::TformDatasetNameEntry", [](QWidget& w) { Click(w, "btnCancel"); });
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(script.Done());
        return module;
    }
    // Appends rows Name = Path = each name to the root's "DataSets" through
    // the connected main session.
    static void AppendDataSetRows(const Texts& names) {
        tSBquery rows;
        rows.SetAutoGetSessionandDB(false);
        rows.SetRequestSensitive(true);
        rows.SetSessionName(kMainSessionName);
        rows.SetDatabaseName(kRootDatabaseName);
        rows.SetSQL("Select * from \"DataSets\"");
        rows.Open();
        for (const std::string& name : names) {
            rows.Append();
            rows.FieldByName("Name").SetAsString(name);
            rows.FieldByName("Path").SetAsString(name);
            rows.Post();
        }
        rows.Close();
    }
    // The root data, the engine user jsmith (no "User" row anywhere) and
    // the first data set "DocumentArchiveMain", made the default by the
    // administrator's start.
    void RootJsmithAndFirstDataSet() {
        {
            auto module = RootOnlyStart();
            SaveUser(*module->qryConfigDatabaseUsers, nullptr, "jsmith", false, "", "pw1", "");
        }
        Login("Administrator", kPassword);
        script.Then("halvo::TformDatasetNameEntry", [](QWidget& w) { Click(w, "btnOK"); });
        auto module = NewModule();
        Run(*module);
        ASSERT_TRUE(script.Done());
        ASSERT_FALSE(g_record.log.empty());
        ASSERT_EQ(g_record.log.back(), "main halvo::TformsbOpenDataset DocumentArchiveMain");
        g_record = TRecord{};
    }
    // Waits (processing events) until the file exists.
    static bool WaitForFile(const std::string& path) {
        return WaitUntil([&path] { return std::filesystem::exists(path); });
    }
    static void WriteProgram(const std::string& path, const std::string& text) {
        WriteFile(path, text);
        ::chmod(path.c_str(), 0755);
    }

    TTempFolder folder_{"halvo-startup"};
    TSettingsFolder settings_;
    std::string program_;
    std::unique_ptr<TNotifySocket> notify_;
    std::unique_ptr<TServerChild> server_;
    TModalScript script;
    Texts messages;
    bool registered_ = false;
};

TEST_F(OpenDataSetTest, AFirstStartCreatesTheRootDataAndTheFirstDataSetAndTheNextStartOpensIt) {
    StartServer();
    FirstStartSteps();
    {
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(script.Done());
        const std::string key = kArchiveRegistryKey;
        EXPECT_EQ(g_record.log, (Texts{"security " + key + "|DocumentArchiveMain|HlvSessionMainRemote",
                                       "main halvo::TformsbOpenDataset DocumentArchiveMain"}));
        EXPECT_EQ(g_record.groupsAtMainWindow, (Texts{"Administrators"}));
        EXPECT_EQ(CurrentLogin().UserName, "Administrator");
        // The engine user and its role, the list's row.
        EXPECT_TRUE(EngineUserHoldsRole(*module->qryConfigDatabaseUsers, "Administrator", "Administrators"));
        tSBquery rows;
        rows.SetAutoGetSessionandDB(false);
        rows.SetSessionName(kMainSessionName);
        rows.SetDatabaseName(kRootDatabaseName);
        rows.SetSQL("Select \"Name\", \"Path\" from \"DataSets\"");
        rows.Open();
        ASSERT_EQ(rows.RecordCount(), 1);
        EXPECT_EQ(rows.FieldByName("Name").AsString(), "DocumentArchiveMain");
        EXPECT_EQ(rows.FieldByName("Path").AsString(), "DocumentArchiveMain");
        rows.Close();
        EXPECT_EQ(UserValue("Default Data Path"), "DocumentArchiveMain");
        EXPECT_TRUE(ReadRegistryBool(kArchiveRegistryKey, "AutoOpen"));
        EXPECT_EQ(UserValue("Data Path"), RootFolder() + "/DocumentArchiveMain");
        EXPECT_EQ(UserValue("Server Name"), kOwnHostName);
        EXPECT_EQ(UserValue("Root Data Path"), RootFolder());
        EXPECT_TRUE(module->hlvMainDatabase->Connected());
    }
    // The loop ended and the module went: the server lists no session of it.
    // Next start: the login, then the default opens by itself.
    g_record.log.clear();
    Login("Administrator", kPassword);
    auto module = NewModule();
    Run(*module);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(g_record.log, (Texts{"main halvo::TformsbOpenDataset DocumentArchiveMain"}));
    EXPECT_EQ(UserValue("Root Data Path"), "");
    EXPECT_EQ(g_record.splashes, 0);
}

TEST_F(OpenDataSetTest, ABlankAdministratorPasswordIsRefusedAndTheFirstStartGoesOn) {
    StartServer();
    script.Then("halvo::TformServerEntry", [this](QWidget& w) {
        SetEdit(w, "edPath", RootFolder());
        Click(w, "btnOK");
    });
    script.Then("QMessageBox", [](QWidget& w) { Answer(w, QMessageBox::Yes); });
    script.Then("halvo::TformAskForPass", [](QWidget& w) { Click(w, "btnOK"); });
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformAskForPass", [](QWidget& w) {
        SetEdit(w, "edPass1", kPassword);
        SetEdit(w, "edPass2", kPassword);
        Click(w, "btnOK");
    });
    Login("Administrator", kPassword);
    script.Then("halvo::TformDatasetNameEntry", [](QWidget& w) { Click(w, "btnOK"); });
    auto module = NewModule();
    Run(*module);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, (Texts{"The user password cannot be blank"}));
    EXPECT_EQ(g_record.log.back(), "main halvo::TformsbOpenDataset DocumentArchiveMain");
    EXPECT_EQ(CurrentLogin().UserName, "Administrator");
    EXPECT_FALSE(module->Quit);
}

// The main window's part of a test: runs while the Open Data Set dialog
// that opened the data set still lives.
std::function<bool(QWidget*, const std::string&)> g_mainAction;
bool RunMainAction(QWidget* owner, const std::string& dataSetName) { return g_mainAction(owner, dataSetName); }

// What a server restart under the main window and an open document entry
// left, as the user would see it.
struct TRestartOutcome {
    std::vector<std::string> saveErrors;  // the boxes of the first Save
    bool formStayedOpen = false;          // with its row, after that Save
    std::string notesShown;               // in the form, after the new login
    bool dataSetConnected = false;
    int listRowsBefore = -1;
    int listRowsAfter = -1;
    std::vector<std::string> secondSaveBoxes;
    bool saved = false;
    std::string storedNotes;  // read back through the server
    Texts prompts;
};

// The prompts recorded for one test; the earlier ones put back after it.
struct TRecordedPrompts {
    TPromptsRecorder prompts;
    TsbPrompts* previousPrompts = RegisteredPrompts();
    TRecordedPrompts() { RegisterPrompts(&prompts); }
    ~TRecordedPrompts() { RegisterPrompts(previousPrompts); }
    TRecordedPrompts(const TRecordedPrompts&) = delete;
    TRecordedPrompts& operator=(const TRecordedPrompts&) = delete;
};

// The main window's entry forms and document search installed for one
// test; the hooks put back after it.
struct TEntryForms {
    TsbMainHooks previousHooks = MainHooks();
    TEntryForms() {
        InstallEntryDispatcher();
        InstallDocumentSearch();
        InstallDocumentEntry();
    }
    ~TEntryForms() { MainHooks() = previousHooks; }
    TEntryForms(const TEntryForms&) = delete;
    TEntryForms& operator=(const TEntryForms&) = delete;
};

class ServerRestartTest : public OpenDataSetTest {
protected:
    static constexpr const char* kMayViewAndEdit =
        "('Document', 'View', 'Administrators', TRUE), ('Document', 'Edit', 'Administrators', TRUE)";

    // What runs on the main window's document list: the window, its list,
    // the data module and the data set's name.
    using TListStep = std::function<void(TformHlvMain&, TFormsbList&, TformdmSbMain&, const std::string&)>;

    // The administrator's first start, then a start whose main window lists
    // the documents for the Administrators group, who may do the actions (a
    // VALUES list of "Permission" rows) on documents (rows are the
    // statements that insert them and the codes they name), and runs the
    // step on that list; the window closes after it and the start ends. The
    // prompts of that start are recorded (the entry forms installed when
    // asked): what they said.
    Texts UnderTheDocumentList(bool entryForms, std::initializer_list<const char*> rows, const char* permissions,
                               const TListStep& step) {
        StartServer();
        FirstStart();
        Login("Administrator", kPassword);
        TRecordedPrompts recorded;
        std::optional<TEntryForms> forms;
        if (entryForms) forms.emplace();
        g_mainAction = [&](QWidget* owner, const std::string& dataSetName) {
            const std::string grant =
                std::string("INSERT INTO \"Permission\" (\"Task\", \"Action\", \"Group\", \"Allow Action\") VALUES ") +
                permissions;
            ExecuteInDataSet(dataSetName, rows);
            ExecuteInDataSet(dataSetName, {grant.c_str()});
            SetCurrentLoginGroups("Administrators");
            auto window = std::make_unique<TformHlvMain>(owner);
            window->SetUpWindow(dataSetName);
            window->show();
            window->activateWindow();
            EXPECT_TRUE(WaitForActiveWindow(*window));
            ClickMenuBarEntry(*window->ActionMainMenuBarDocMan, *window->acDocMandocuments);
            EXPECT_TRUE(WaitUntil([&window] { return !window->Busy(); }));
            TFormsbList* list = window->CurrentList();
            EXPECT_NE(list, nullptr);
            if (list != nullptr) step(*window, *list, *CurrentDataModule(), dataSetName);
            window->close();
            return false;
        };
        RegisterShowMainWindow(RunMainAction);
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(script.Done());
        return recorded.prompts.log;
    }

    // The server goes and comes back: it knows the sessions no more.
    void RestartServer() {
        StopServer();
        StartServer();
    }

    // The administrator's main window lists the documents; a new document's
    // entry has "after" typed into Notes; the server stops and starts (it
    // knows the session no more); Save is pressed, its error answered (the
    // keep-alive ticking once meanwhile when asked), then Save again.
    TRestartOutcome RestartUnderAnEntry(bool keepAliveTicksUnderTheError) {
        TRestartOutcome outcome;
        outcome.prompts = UnderTheDocumentList(
            false,
            {"INSERT INTO \"Document\" (\"Document ID\", \"Document Table Number\", \"Notes\") VALUES (9001, 1, "
             "'before')"},
            "('Document', 'View', 'Administrators', TRUE)",
            [&](TformHlvMain& window, TFormsbList& list, TformdmSbMain& module, const std::string& dataSetName) {
                list.LoadListQuery("\"Document ID\">0", "Document", "");
                outcome.listRowsBefore = list.gridList->model()->rowCount();
                TformsbDocumentEntry entry(&window);
                entry.SetUp("", kArchiveRegistryKey);
                entry.show();
                EXPECT_TRUE(WaitForActiveWindow(entry));
                TypeThroughWindow(*entry.edNotes, QStringLiteral("after"));

                // Meanwhile another client adds a document.
                RestartServer();
                Execute(dataSetName,
                        "INSERT INTO \"Document\" (\"Document ID\", \"Document Table Number\", \"Notes\") VALUES "
                        "(9002, 1, 'other')");
                {
                    // Save fails with the engine's error and the archive logs
                    // in anew, keeping what the form holds.
                    // A second box is noted and answered as well (none is
                    // expected).
                    TModalScript failure;
                    failure.Then("QMessageBox", [&](QWidget& box) {
                        // The box is answered before the keep-alive's tick:
                        // the restore lets events through, and a box still
                        // showing would be taken for a second one.
                        Note(outcome.saveErrors)(box);
                        // The keep-alive's tick while Save's error is under way.
                        if (keepAliveTicksUnderTheError) module.Timer1Timer();
                    });
                    failure.Then("QMessageBox", Note(outcome.saveErrors));
                    ClickThroughWindow(*entry.btnSave);
                }
                outcome.formStayedOpen = entry.isVisible() && entry.SaveAgain();
                outcome.notesShown = entry.edNotes->text().toStdString();
                outcome.dataSetConnected = module.hlvMainDatabase->Connected();
                // The shown list read again, from the restarted server.
                outcome.listRowsAfter = list.gridList->model()->rowCount();
                {
                    // No box is expected: one that comes is noted and answered.
                    TModalScript unexpected;
                    unexpected.Then("QMessageBox", Note(outcome.secondSaveBoxes));
                    // The form active again once the error box closed (the
                    // offscreen platform hands activation back to no window,
                    // as a window manager would: the test does).
                    entry.activateWindow();
                    EXPECT_TRUE(WaitForActiveWindow(entry));
                    ClickThroughWindow(*entry.btnSave);
                }
                outcome.saved = entry.Saved();
                if (outcome.saved) {
                    tSBquery read;
                    read.SetSQL("SELECT \"Notes\" FROM \"Document\" WHERE \"Document ID\"=" +
                                CurrentDocumentNumber());
                    read.Open();
                    outcome.storedNotes = read.FieldByName("Notes").AsString();
                    read.Close();
                }
                if (entry.isVisible()) entry.close();
            });
        return outcome;
    }
};

// The user's view after either way back: one error box for the first
// Save, the form open with its row, the list read again from the restarted
// server, one notice, and the second Save storing the field.
void ExpectRestored(const TRestartOutcome& outcome) {
    ASSERT_EQ(outcome.saveErrors.size(), 1u) << outcome.saveErrors.back();
    EXPECT_NE(outcome.saveErrors[0].find("is no longer present on the server"), std::string::npos)
        << outcome.saveErrors[0];
    EXPECT_TRUE(outcome.formStayedOpen);
    EXPECT_EQ(outcome.notesShown, "after");
    EXPECT_TRUE(outcome.dataSetConnected);
    EXPECT_EQ(outcome.listRowsBefore, 1);
    EXPECT_EQ(outcome.listRowsAfter, 2);
    EXPECT_EQ(std::count(outcome.prompts.begin(), outcome.prompts.end(),
                         std::string("message ") + kConnectionRestoredText),
              1);
    EXPECT_EQ(outcome.secondSaveBoxes, Texts{});
    EXPECT_TRUE(outcome.saved);
    EXPECT_EQ(outcome.storedNotes, "after");
}

TEST_F(ServerRestartTest, AServerRestartUnderTheMainWindowLogsInAnewAndKeepsTheEntryFormsData) {
    ExpectRestored(RestartUnderAnEntry(false));
}

TEST_F(ServerRestartTest, AKeepAliveThatLogsInAnewUnderSavesErrorLeavesSaveNothingToRepeat) {
    ExpectRestored(RestartUnderAnEntry(true));
}

// "Document ID|Notes" of the rows a list's grid shows.
Texts ListedRows(TFormsbList& list) {
    tsbdbgrid& grid = *list.gridList;
    int id = -1;
    int notes = -1;
    for (int c = 0; c < grid.model()->columnCount(); ++c) {
        const QString title = grid.model()->headerData(c, Qt::Horizontal).toString();
        if (title == QStringLiteral("Document ID")) id = c;
        if (title == QStringLiteral("Notes")) notes = c;
    }
    if (id < 0 || notes < 0) return {"no Document ID or Notes column"};
    Texts rows;
    for (int r = 0; r < grid.model()->rowCount(); ++r)
        rows.push_back(grid.model()->index(r, id).data().toString().toStdString() + "|" +
                       grid.model()->index(r, notes).data().toString().toStdString());
    return rows;
}

// The left panel's button that shows the text, or null.
QPushButton* PanelButton(TformHlvMain& window, const QString& text) {
    for (QPushButton* button : window.pnlLeft->findChildren<QPushButton*>())
        if (button->isVisible() && button->x() >= 0 && button->text() == text) return button;
    return nullptr;
}

TEST_F(ServerRestartTest, TheDocumentListKeepsItsSearchThroughANewLoginAndTheEntryFormsSave) {
    Texts searched;
    Texts afterLogin;
    Texts afterSave;
    std::string current;
    bool saved = false;
    const Texts prompts = UnderTheDocumentList(
        true,
        {"INSERT INTO \"Document\" (\"Document ID\", \"Document Table Number\", \"String 1\", \"Notes\") VALUES "
         "(9001, 1, 'Smith', 'first'), (9002, 1, 'Jones', 'second'), (9003, 1, 'Smith', 'third')",
         // The entry form's "String 1" takes only listed codes.
         "INSERT INTO \"String1\" (\"String 1\") VALUES ('Smith'), ('Jones')"},
        kMayViewAndEdit,
        [&](TformHlvMain& window, TFormsbList& list, TformdmSbMain& module, const std::string&) {
            auto* panel = window.pnlExtraSearch->findChild<TsbDocumentSearchPanel*>();
            ASSERT_NE(panel, nullptr);
            // The user's search.
            panel->lucString[0]->setEditText(QStringLiteral("Smith"));
            EXPECT_TRUE(WaitForActiveWindow(window));
            ClickThroughWindow(*panel->btnSearch);
            searched = ListedRows(list);

            // The server goes and comes back; the keep-alive logs in anew.
            RestartServer();
            module.Timer1Timer();
            afterLogin = ListedRows(list);

            // The listed first row edited and saved in the entry form.
            TModalScript entry;
            entry.Then("halvo::TformsbDocumentEntry", [&](QWidget& w) {
                auto& form = static_cast<TformsbDocumentEntry&>(w);
                EXPECT_TRUE(WaitForActiveWindow(form));
                TypeThroughWindow(*form.edNotes, QStringLiteral("after"));
                ClickThroughWindow(*form.btnSave);
                saved = form.Saved();
                if (form.isVisible()) form.close();
            });
            // The left panel's Edit, on the listed first row.
            QPushButton* edit = PanelButton(window, QStringLiteral("  Edit this document..."));
            ASSERT_NE(edit, nullptr);
            ClickThroughWindow(*edit);
            EXPECT_TRUE(entry.Done());
            afterSave = ListedRows(list);
            current = list.tblQuery->FieldByName("Document ID").AsString();
        });
    EXPECT_EQ(searched, (Texts{"9001|first", "9003|third"}));
    EXPECT_EQ(afterLogin, searched);
    EXPECT_TRUE(saved);
    EXPECT_EQ(afterSave, (Texts{"9001|after", "9003|third"}));
    EXPECT_EQ(current, "9001");
    EXPECT_EQ(prompts, Texts{std::string("message ") + kConnectionRestoredText});
}

TEST_F(ServerRestartTest, AfterANewLoginTheLeftPanelsEditAndF9OpenTheEntryFormOnTheListedRow) {
    // The documents the entry form opened on, by way of the panel's button
    // and then of F9.
    Texts opened;
    bool panelButtonFound = false;
    const Texts prompts = UnderTheDocumentList(
        true,
        {"INSERT INTO \"Document\" (\"Document ID\", \"Document Table Number\", \"Notes\") VALUES "
         "(9001, 1, 'first'), (9002, 1, 'second'), (9003, 1, 'third')"},
        kMayViewAndEdit,
        [&](TformHlvMain& window, TFormsbList& list, TformdmSbMain& module, const std::string&) {
            list.LoadListQuery("\"Document ID\">0", "Document", "");
            // The user picks the second row in the grid.
            list.gridList->setFocus();
            list.tblQuery->Locate("Document ID", TORXVariant{std::int64_t{9002}});

            // The server goes and comes back; the keep-alive logs in anew.
            RestartServer();
            module.Timer1Timer();

            const auto noteEntry = [&opened](TModalScript& script) {
                script.Then("halvo::TformsbDocumentEntry", [&opened](QWidget& w) {
                    opened.push_back(CurrentDocumentNumber());
                    w.close();
                });
            };
            QPushButton* edit = PanelButton(window, QStringLiteral("  Edit this document..."));
            panelButtonFound = edit != nullptr;
            if (edit != nullptr) {
                EXPECT_TRUE(WaitForActiveWindow(window));
                TModalScript entry;
                noteEntry(entry);
                ClickThroughWindow(*edit);
                EXPECT_TRUE(entry.Done());
            }
            {
                // F9 where the user's keys go: the grid they clicked, in the
                // main window active again once the entry form closed (the
                // offscreen platform hands activation back to no window, as
                // a window manager would: the test does).
                window.activateWindow();
                EXPECT_TRUE(WaitForActiveWindow(window));
                TModalScript entry;
                noteEntry(entry);
                EXPECT_EQ(window.focusWidget(), list.gridList);
                KeyThroughWindow(window, Qt::Key_F9);
                EXPECT_TRUE(entry.Done());
            }
        });
    EXPECT_TRUE(panelButtonFound);
    EXPECT_EQ(opened, (Texts{"9002", "9002"}));
    EXPECT_EQ(prompts, Texts{std::string("message ") + kConnectionRestoredText});
}

TEST_F(OpenDataSetTest, TheSplashGivesWayToTheFirstDialog) {
    ShowSplash(1);
    ASSERT_NE(g_record.splash, nullptr);
    EXPECT_TRUE(g_record.splash->isVisible());
    bool shownUnder = true;
    script.Then("QMessageBox", [&shownUnder](QWidget& w) {
        shownUnder = g_record.splash != nullptr && g_record.splash->isVisible();
        Answer(w, QMessageBox::Ok);
    });
    ShowMessageBox(nullptr, "A first-start question");
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(shownUnder);
    FreeSplash();
    EXPECT_EQ(g_record.splash, nullptr);
}

// Puts the own host name back into the private hosts file.
struct TOwnNameBack {
    ~TOwnNameBack() { SetExtraHosts(""); }
};

TEST_F(OpenDataSetTest, AServerWhoseNameDoesNotResolveIsReachedAtTheAddressItAnsweredFrom) {
    StartServer();
    TOwnNameBack back;
    ASSERT_TRUE(SetHostsWithoutOwnName());
    FirstStart();
    EXPECT_EQ(UserValue("Server Name"), kOwnHostName);
}

TEST_F(OpenDataSetTest, AConnectThatFailsShowsTheEnginesError) {
    // The port is held: the server's engine cannot start, its discovery
    // still answers (an application stays, stopped), and a connect is
    // refused.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kFixedServerPort);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct TClose {
        int fd;
        ~TClose() { ::close(fd); }
    } close{holder};
    StartStoppedApplication();
    script.Then("QMessageBox", Note(messages));
    auto module = NewModule();
    Run(*module);
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Could not connect to the server\n\nHalvoDB Error #", 0), 0u) << messages[0];
}

TEST_F(OpenDataSetTest, ExitOnTheFirstListEndsTheLoopAndLeavesNoArchiveSessionAtTheServer) {
    StartServer();
    {
        auto module = RootOnlyStart();
        AppendDataSetRows({"Alpha"});
    }
    EXPECT_TRUE(WaitUntil([] { return ServerConnections() == 0; })) << ServerConnections();
    Login("Administrator", kPassword);
    int listed = -1;
    script.Then("halvo::TformsbOpenDataset", [&listed](QWidget& w) {
        Filled(w);
        listed = ServerConnections();
        Click(w, "btnExit");
    });
    {
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(script.Done());
        // One pass: no second list, no main window.
        EXPECT_TRUE(g_record.log.empty());
    }
    EXPECT_EQ(listed, 1);
    // The module's end logged the session out: the server holds no
    // connection of it.
    EXPECT_TRUE(WaitUntil([] { return ServerConnections() == 0; })) << ServerConnections();
}

TEST_F(OpenDataSetTest, SilenceEndsTheProgramWithTheTitleInTheMessage) {
    script.Then("QMessageBox", Note(messages));
    auto module = NewModule();
    Run(*module);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages,
              (Texts{"Database Server could not be located.  Halvo Document Archive will now close."}));
    EXPECT_TRUE(module->Quit);
    EXPECT_TRUE(g_record.log.empty());
}


// Takes the broadcast route away for the scope: the hello cannot leave.
class TNoBroadcastRoute {
public:
    TNoBroadcastRoute() { removed_ = std::system("ip route del broadcast 255.255.255.255 dev lo") == 0; }
    ~TNoBroadcastRoute() {
        if (removed_) {
            EXPECT_EQ(std::system("ip route add broadcast 255.255.255.255 dev lo src 127.0.0.1"), 0);
        }
    }
    TNoBroadcastRoute(const TNoBroadcastRoute&) = delete;
    TNoBroadcastRoute& operator=(const TNoBroadcastRoute&) = delete;
    bool Removed() const { return removed_; }

private:
    bool removed_ = false;
};

TEST_F(OpenDataSetTest, AHelloThatCannotBeSentOffersThisMachine) {
    StartServer();
    TNoBroadcastRoute noRoute;
    ASSERT_TRUE(noRoute.Removed());
    script.Then("QMessageBox", Note(messages, QMessageBox::No));
    {
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(module->Quit);
    }
    // Yes takes this host's name: the server found there asks for the root
    // data's folder.
    script.Then("QMessageBox", Note(messages, QMessageBox::Yes));
    script.Then("halvo::TformServerEntry", [](QWidget& w) { Click(w, "btnCancel"); });
    {
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(module->Quit);
        EXPECT_EQ(module->hlvSessionMain->RemoteHost(), kOwnHostName);
    }
    EXPECT_TRUE(script.Done());
    const std::string question =
        "Database Server could not be located.  Do you want to use this machine as the server?";
    EXPECT_EQ(messages, (Texts{question, question}));
}

TEST_F(OpenDataSetTest, TheVersionGateStartsTheUpdaterFromTheUpdateFolder) {
    StartServer();
    const std::string updates = folder_.Path() + "/updates";
    const std::string record = folder_.Path() + "/updater-arguments";
    std::filesystem::create_directories(updates);
    WriteProgram(folder_.Path() + "/bin/HalvoUpdate",
                 "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + record + ".tmp && mv " + record + ".tmp " + record + "\n");
    {
        auto module = RootOnlyStart();
        std::string version;
        ASSERT_TRUE(module->GetRootSetting("Current Minor Version", version));
        EXPECT_EQ(version, "20");
        module->SetRootSetting("Current Minor Version", "21");
    }
    const Texts arguments{updates + "/HalvoDocArchive", program_, "Halvo Document Archive"};

    // No program in the stored folder: a cancelled prompt ends the program.
    Login("Administrator", kPassword);
    script.Then("QMessageBox", Note(messages));
    {
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(module->Quit);
        EXPECT_FALSE(module->hlvMainRootDatabase->Connected());
    }
    EXPECT_EQ(messages, (Texts{"Error:  Update required.  Update directory has not been set."}));
    EXPECT_EQ(g_record.log, (Texts{"path Update Directory|Please Enter Your Update Directory:|HalvoDocArchive||"
                                   "HalvoDocArchive"}));

    // The prompt answers a folder holding the program: it is saved, the
    // version set back to 20, and the updater started with three arguments.
    WriteFile(updates + "/HalvoDocArchive", "new program");
    g_record.pathAnswer = updates + "/";
    Login("Administrator", kPassword);
    {
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(script.Done());
        ASSERT_TRUE(WaitForFile(record));
        EXPECT_EQ(ReadFile(record), arguments[0] + "\n" + arguments[1] + "\n" + arguments[2] + "\n");
        EXPECT_TRUE(module->Quit);
        EXPECT_FALSE(module->hlvMainRootDatabase->Connected());
        EXPECT_TRUE(g_record.log.size() == 2 && g_record.log.back().rfind("main", 0) != 0);
    }
    {
        // The stored folder now; 21 again starts the updater without asking.
        auto module = NewModule();
        Login("Administrator", kPassword);
        g_record.log.clear();
        std::filesystem::remove(record);
        // The version is 20 after saving: the program runs.
        script.Then("halvo::TformsbOpenDataset", [](QWidget& w) { Click(w, "btnExit"); });
        Run(*module);
        EXPECT_TRUE(script.Done());
        EXPECT_FALSE(std::filesystem::exists(record));
        std::string folder;
        ASSERT_TRUE(module->GetRootSetting("Update Directory", folder));
        EXPECT_EQ(folder, updates);
        module->SetRootSetting("Current Minor Version", "21");
    }
    Login("Administrator", kPassword);
    {
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(script.Done());
        ASSERT_TRUE(WaitForFile(record));
        EXPECT_EQ(ReadFile(record), arguments[0] + "\n" + arguments[1] + "\n" + arguments[2] + "\n");
        EXPECT_TRUE(g_record.log.empty());
    }
    // A missing updater gives its message.
    std::filesystem::remove(folder_.Path() + "/bin/HalvoUpdate");
    Login("Administrator", kPassword);
    script.Then("QMessageBox", Note(messages));
    {
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(module->Quit);
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "The update program " + folder_.Path() + "/bin/HalvoUpdate could not be started.");
}

TEST_F(OpenDataSetTest, StaffAtTheVersionGateChangesNoRootSetting) {
    StartServer();
    const std::string updates = folder_.Path() + "/updates";
    std::filesystem::create_directories(updates);
    WriteFile(updates + "/HalvoDocArchive", "new program");
    {
        auto module = RootOnlyStart();
        SaveUser(*module->qryConfigDatabaseUsers, nullptr, "jsmith", false, "", "pw1", "");
        module->SetRootSetting("Current Minor Version", "21");
    }
    // A folder the prompt would answer, were it shown.
    g_record.pathAnswer = updates;
    Login("jsmith", "pw1");
    script.Then("QMessageBox", Note(messages));
    {
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(module->Quit);
        std::string version, folder;
        ASSERT_TRUE(module->GetRootSetting("Current Minor Version", version));
        EXPECT_EQ(version, "21");
        EXPECT_FALSE(module->GetRootSetting("Update Directory", folder) && !folder.empty()) << folder;
    }
    EXPECT_EQ(messages, (Texts{"Error:  Update required.  Update directory has not been set."}));
    EXPECT_TRUE(g_record.log.empty());
}

TEST_F(OpenDataSetTest, TheRootLoginTakesTheCommandLineOnceAndAsksAgainAfterARefusal) {
    StartServer();
    RootOnlyStart();
    struct Case {
        Texts arguments;
        bool dialogFirst;  // the command line gives no credentials
        bool refused;      // the command line's pair is refused
    };
    const Case cases[] = {
        {{"Administrator", kPassword}, false, false},
        {{"Administrator", "wrong"}, false, true},
        {{"NOSPLASH", "Administrator"}, true, false},
        {{"Administrator", "NOSPLASH"}, true, false},
    };
    for (const Case& c : cases) {
        Texts arguments{program_};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SetProgramArguments(arguments);
        messages.clear();
        if (c.refused) script.Then("QMessageBox", Note(messages));
        if (c.dialogFirst || c.refused) {
            // A wrong password in the dialog is refused too, then the right one.
            Login("Administrator", "wrong");
            script.Then("QMessageBox", Note(messages));
            Login("Administrator", kPassword);
        }
        bool listShown = false;
        script.Then("halvo::TformsbOpenDataset", [&listShown](QWidget& w) {
            listShown = true;
            Click(w, "btnExit");
        });
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(script.Done()) << c.arguments[0];
        EXPECT_TRUE(listShown);
        const std::string refusal = "Invalid Username or Password.  Please try again";
        const Texts expected = c.refused ? Texts{refusal, refusal} : c.dialogFirst ? Texts{refusal} : Texts{};
        EXPECT_EQ(messages, expected)
            << c.arguments[0] << " " << c.arguments[1];
    }
}

TEST_F(OpenDataSetTest, OnlyAnAdministratorSeesAndUsesRemoveAndUpdateDir) {
    StartServer();
    {
        auto module = RootOnlyStart();
        SaveUser(*module->qryConfigDatabaseUsers, nullptr, "jsmith", false, "", "pw1", "");
        AppendDataSetRows({"Alpha", "Beta"});
        CreateDatabase(*module->hlvSessionMain, "Alpha", RootFolder() + "/Alpha");
    }
    // jsmith: neither button, and their handlers change nothing.
    Login("jsmith", "pw1");
    script.Then("halvo::TformsbOpenDataset", [](QWidget& w) {
        auto& dialog = Filled(w);
        EXPECT_EQ(dialog.qryDataSets->RecordCount(), 2);
        EXPECT_TRUE(dialog.btnNew->isVisible());
        EXPECT_FALSE(dialog.btnRemove->isVisible());
        EXPECT_FALSE(dialog.btnUpdateDir->isVisible());
        dialog.btnRemoveClick();
        dialog.btnUpdateDirClick();
        Click(w, "btnExit");
    });
    {
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(script.Done());
        EXPECT_TRUE(DatabaseExists(*module->hlvSessionMain, "Alpha"));
        EXPECT_TRUE(g_record.log.empty());
    }
    // The administrator: both, with their questions and messages.
    g_record.pathAnswer = folder_.Path();
    Login("Administrator", kPassword);
    script.Then("halvo::TformsbOpenDataset", [](QWidget& w) {
        auto& dialog = Filled(w);
        EXPECT_TRUE(dialog.btnRemove->isVisible());
        EXPECT_TRUE(dialog.btnUpdateDir->isVisible());
        dialog.qryDataSets->First();
        Click(w, "btnRemove");
    });
    script.Then("QMessageBox", Note(messages, QMessageBox::Yes));
    script.Then("halvo::TformsbOpenDataset", [](QWidget& w) { Click(w, "btnUpdateDir"); });
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformsbOpenDataset", [](QWidget& w) {
        auto& dialog = static_cast<TformsbOpenDataset&>(w);
        g_record.pathAnswer.clear();
        Click(w, "btnUpdateDir");
        EXPECT_EQ(dialog.qryDataSets->RecordCount(), 1);
    });
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformsbOpenDataset", [](QWidget& w) { Click(w, "btnExit"); });
    auto module = NewModule();
    Run(*module);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, (Texts{"Are you sure you want to delete \"Alpha\" from the list?", "Update directory set.",
                               "Error setting update directory."}));
    EXPECT_FALSE(DatabaseExists(*module->hlvSessionMain, "Alpha"));
    std::string folder;
    ASSERT_TRUE(module->GetRootSetting("Update Directory", folder));
    EXPECT_EQ(folder, folder_.Path());
}

TEST_F(OpenDataSetTest, AFailingKeepAliveShowsOneErrorAtATime) {
    StartServer();
    auto module = RootOnlyStart();
    ASSERT_TRUE(module->hlvSessionMain->Connected());
    StopServer();
    int shown = 0;
    int depth = 0;
    int deepest = 0;
    dbfw::ApplicationExceptionHandler = [&](std::exception_ptr) {
        ++shown;
        deepest = std::max(deepest, ++depth);
        // A modal error dialog runs the event loop: the timer keeps firing.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        --depth;
    };
    module->Timer1->setInterval(20);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    while (shown < 2 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    module->Timer1->stop();
    dbfw::ApplicationExceptionHandler = nullptr;
    EXPECT_GE(shown, 2);
    EXPECT_EQ(deepest, 1);
}

// Moves the dialog's list to the row of the name (a failure when missing).
void SelectDataSet(TformsbOpenDataset& dialog, const std::string& name) {
    tSBquery& rows = *dialog.qryDataSets;
    rows.First();
    while (!rows.Eof() && rows.FieldByName("Name").AsString() != name) rows.Next();
    EXPECT_FALSE(rows.Eof()) << name;
}

TEST_F(OpenDataSetTest, ADataSetThatRefusesTheLoginOrHasTheWrongVersionIsNotOpened) {
    StartServer();
    RootJsmithAndFirstDataSet();
    const std::string dataSet = "DocumentArchiveMain";
    struct Case {
        const char* sql;  // run on the data set first (null: nothing)
        const char* user;
        const char* password;
        Texts expected;
        // hlvMainDatabase when the list is back.
        bool dataSetConnected;
    };
    const Case cases[] = {
        // An engine user without a "User" row: that message only.
        {nullptr, "jsmith", "pw1", {"User jsmith does not have permission to access this Data Set"}, false},
        {"UPDATE \"Settings\" SET \"Value\"='1.9' WHERE \"Setting\"='Data Version'", "Administrator", kPassword,
         {"Data conversion required to continue.  Please contact your network administrator.",
          "Error connecting to data"},
         true},
        {"DELETE FROM \"Settings\" WHERE \"Setting\"='Data Version'", "Administrator", kPassword,
         {"Error retrieving data version.", "Error connecting to data"}, false},
    };
    for (const Case& c : cases) {
        if (c.sql != nullptr) Execute(dataSet, c.sql);
        messages.clear();
        Login(c.user, c.password);
        // The default opens by itself and is refused; the list stays.
        script.Then("QMessageBox", Note(messages));
        if (c.expected.size() > 1) script.Then("QMessageBox", Note(messages));
        // The list is open again on the refused row, with the root data
        // connected, so another data set can be picked.
        std::optional<bool> connected;
        bool rootConnected = false;
        std::string listed;
        script.Then("halvo::TformsbOpenDataset", [&](QWidget& w) {
            auto* dialog = static_cast<TformsbOpenDataset*>(&w);
            // The dialog is up again while the list is still being reopened
            // (reconnecting waits on the server with events running).
            WhenReady(
                [dialog, &dataSet] {
                    return CurrentDataModule()->hlvMainRootDatabase->Connected() && dialog->qryDataSets->Active() &&
                           dialog->qryDataSets->FieldByName("Path").AsString() == dataSet;
                },
                [dialog, &connected, &rootConnected, &listed] {
                    connected = CurrentDataModule()->hlvMainDatabase->Connected();
                    rootConnected = CurrentDataModule()->hlvMainRootDatabase->Connected();
                    if (dialog->qryDataSets->Active()) listed = dialog->qryDataSets->FieldByName("Path").AsString();
                    Click(*dialog, "btnExit");
                });
        });
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(script.Done()) << c.user;
        EXPECT_EQ(messages, c.expected) << c.user;
        EXPECT_EQ(connected, c.dataSetConnected) << c.user;
        EXPECT_TRUE(rootConnected) << c.user;
        EXPECT_EQ(listed, dataSet) << c.user;
        EXPECT_TRUE(g_record.log.empty()) << c.user;
    }
}

TEST_F(OpenDataSetTest, ADataSetTheServerRefusesToOpenShowsTheEngineError) {
    StartServer();
    RootJsmithAndFirstDataSet();
    // The engine still lists the data set, but its files are gone.
    std::filesystem::remove_all(RootFolder() + "/DocumentArchiveMain");
    Login("Administrator", kPassword);
    script.Then("QMessageBox", Note(messages));
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformsbOpenDataset", [](QWidget& w) { Click(w, "btnExit"); });
    auto module = NewModule();
    Run(*module);
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(messages.size(), 2u);
    const std::string prefix = "Error connecting to Data.  Error Code:  ";
    EXPECT_EQ(messages[0].substr(0, prefix.size()), prefix) << messages[0];
    EXPECT_GT(messages[0].size(), prefix.size());
    EXPECT_EQ(messages[1], "Error connecting to data");
    EXPECT_TRUE(g_record.log.empty());
}

TEST_F(OpenDataSetTest, AMissingDataSetIsCreatedSilentlyAsTheDefaultAndOnlyAfterAskingWhenChosen) {
    StartServer();
    {
        auto module = RootOnlyStart();
        AppendDataSetRows({"Gamma", "Delta", "Epsilon"});
    }
    // Epsilon's folder cannot be made: a file stands in its place.
    WriteFile(RootFolder() + "/Epsilon", "not a folder");
    WriteRegistryString(kArchiveRegistryKey, "Default Data Path", "Gamma");
    WriteRegistryBool(kArchiveRegistryKey, "AutoOpen", true);
    const std::string key = kArchiveRegistryKey;

    // The default is missing from the server: created without a question.
    Login("Administrator", kPassword);
    {
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(g_record.log,
                  (Texts{"security " + key + "|Gamma|HlvSessionMainRemote", "main halvo::TformsbOpenDataset Gamma"}));
        EXPECT_TRUE(DatabaseExists(*module->hlvSessionMain, "Gamma"));
        EXPECT_EQ(UserValue("Data Path"), RootFolder() + "/Gamma");
    }

    // Chosen by the user: asked first. No leaves it; a failed creation says
    // so. Both in one list: a declined or failed open leaves the list open
    // on its row, the root data connected.
    WriteRegistryBool(kArchiveRegistryKey, "AutoOpen", false);
    g_record.log.clear();
    const std::string question = "Data Set does not exist.  Do you want to create a new Data Set?";
    const auto openChosen = [this](const char* name, bool first) {
        script.Then("halvo::TformsbOpenDataset", [name, first](QWidget& w) {
            auto& dialog = static_cast<TformsbOpenDataset&>(w);
            const auto open = [&dialog, name] {
                EXPECT_EQ(dialog.qryDataSets->RecordCount(), 3);
                SelectDataSet(dialog, name);
                Click(dialog, "btnOpen");
            };
            if (first) {
                Filled(w);
                open();
            } else {
                // The previous open still unwinds below this step.
                WhenReady([&dialog] { return dialog.qryDataSets->Active(); }, open);
            }
        });
    };
    std::vector<std::string> rowsAfter;
    Login("Administrator", kPassword);
    openChosen("Delta", true);
    script.Then("QMessageBox", Note(messages, QMessageBox::No));
    openChosen("Epsilon", false);
    script.Then("QMessageBox", Note(messages, QMessageBox::Yes));
    script.Then("QMessageBox", Note(messages));
    script.Then("QMessageBox", Note(messages));
    script.Then("halvo::TformsbOpenDataset", [&rowsAfter](QWidget& w) {
        auto& dialog = static_cast<TformsbOpenDataset&>(w);
        WhenReady([&dialog] { return dialog.qryDataSets->Active(); },
                  [&dialog, &rowsAfter] {
                      rowsAfter.push_back(dialog.qryDataSets->FieldByName("Path").AsString());
                      EXPECT_TRUE(CurrentDataModule()->hlvMainRootDatabase->Connected());
                      EXPECT_FALSE(CurrentDataModule()->hlvMainDatabase->Connected());
                      Click(dialog, "btnExit");
                  });
    });
    {
        auto module = NewModule();
        Run(*module);
    }
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, (Texts{question, question, "Datacreation error", "Error connecting to data"}));
    EXPECT_EQ(rowsAfter, (Texts{"Epsilon"}));

    // "Set As Default" asks; "Add" appends Name = Path.
    messages.clear();
    Login("Administrator", kPassword);
    script.Then("halvo::TformsbOpenDataset", [](QWidget& w) {
        SelectDataSet(Filled(w), "Delta");
        Click(w, "btnsetDefault");
    });
    script.Then("QMessageBox", Note(messages, QMessageBox::Yes));
    // Each step acts once the previous one's effect shows: it may be called
    // while the previous modal still unwinds.
    script.Then("halvo::TformsbOpenDataset", [](QWidget& w) {
        WhenReady([] { return UserValue("Default Data Path") == "Delta"; }, [&w] { Click(w, "btnNew"); });
    });
    script.Then("halvo::TformDataPathEntry", [](QWidget& w) {
        SetEdit(w, "edPath", "Zeta");
        Click(w, "btnOK");
    });
    script.Then("halvo::TformsbOpenDataset", [](QWidget& w) {
        auto& dialog = static_cast<TformsbOpenDataset&>(w);
        WhenReady([&dialog] { return dialog.qryDataSets->RecordCount() == 4; },
                  [&dialog] {
                      SelectDataSet(dialog, "Zeta");
                      EXPECT_EQ(dialog.qryDataSets->FieldByName("Path").AsString(), "Zeta");
                      Click(dialog, "btnExit");
                  });
    });
    auto module = NewModule();
    Run(*module);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(messages, (Texts{"Set Delta as default and autmatically open?"}));
    EXPECT_TRUE(g_record.log.empty());
    EXPECT_FALSE(DatabaseExists(*module->hlvSessionMain, "Delta"));
    EXPECT_FALSE(DatabaseExists(*module->hlvSessionMain, "Epsilon"));
    EXPECT_EQ(UserValue("Default Data Path"), "Delta");
    EXPECT_EQ(UserValue("Data Path"), "Delta");
    EXPECT_TRUE(ReadRegistryBool(kArchiveRegistryKey, "AutoOpen"));
}

// Acts on the lists of the passes after a main window: once per main
// window shown so far, when the next list is up and filled. A timer of its
// own, not a modal step: a pass's list and the next one are alike, and a
// step would also catch a list still at work.
class TListAfterMainWindow {
public:
    explicit TListAfterMainWindow(std::function<void(TformsbOpenDataset&)> action) : action_(std::move(action)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start(10);
    }
    int Acted() const { return acted_; }

private:
    void Poll() {
        auto* dialog = qobject_cast<TformsbOpenDataset*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || !dialog->grDatasets->isVisible() ||
            static_cast<std::size_t>(acted_) >= g_record.log.size())
            return;
        ++acted_;
        action_(*dialog);
    }

    std::function<void(TformsbOpenDataset&)> action_;
    QTimer timer_;
    int acted_ = 0;
};

TEST_F(OpenDataSetTest, OpenDataSetFromTheMainWindowStartsAnotherPassUpToTheLimit) {
    StartServer();
    FirstStart();
    // Two passes through "Open Data Set", then Exit: three passes; only the
    // first opens the default by itself.
    const Texts threeMains(3, "main halvo::TformsbOpenDataset DocumentArchiveMain");
    struct Case {
        std::deque<bool> answers;
        int maxPasses;
        bool endsAtTheLimit;  // the third main window asked for another pass
    };
    const Case cases[] = {{{true, true, false}, kMaxSessionPasses, false}, {{true, true, true, true}, 3, true}};
    for (const Case& c : cases) {
        g_record = TRecord{};
        g_record.mainAnswers = c.answers;
        Login("Administrator", kPassword);
        TListAfterMainWindow openFromList([](TformsbOpenDataset& dialog) {
            EXPECT_TRUE(CurrentDataModule()->NoAutoOpen);
            EXPECT_FALSE(dialog.TimerOpenDataset->isActive());
            EXPECT_FALSE(CurrentDataModule()->hlvMainDatabase->Connected());
            Click(dialog, "btnOpen");
        });
        auto module = NewModule();
        Run(*module, c.maxPasses);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(openFromList.Acted(), 2);
        EXPECT_EQ(g_record.log, threeMains);
        // Each pass discovered the server again.
        EXPECT_EQ(g_record.repliesAtMainWindow, std::vector<Texts>(3, Texts{kOwnHostName}));
        // Exit leaves the data set open; "Open Data Set" closed it, and the
        // limit ended the loop before a fourth pass.
        EXPECT_EQ(module->hlvMainDatabase->Connected(), !c.endsAtTheLimit);
        EXPECT_EQ(g_record.mainAnswers.size(), c.endsAtTheLimit ? 1u : 0u);
    }
}

TEST_F(OpenDataSetTest, TheSplashIsShownUnlessNosplashIsOnTheCommandLine) {
    struct Case {
        Texts arguments;
        int splashes;
    };
    const Case cases[] = {
        {{}, 1}, {{"nosplash"}, 0}, {{"Administrator", "NoSplash"}, 0}, {{"NOSPLASHX"}, 1}};
    for (const Case& c : cases) {
        Texts arguments{program_};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SetProgramArguments(arguments);
        g_record.splashes = 0;
        ShowSplash(1);
        FreeSplash();
        EXPECT_EQ(g_record.splashes, c.splashes) << arguments.back();
    }
}

// Listens beside the archive on the reply port and, for every answer of a
// real server (sent from its port 12564), broadcasts one more answer for
// each of its names: a server answering twice, or a second server.
class TExtraAnswers {
public:
    explicit TExtraAnswers(Texts names) : names_(std::move(names)) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kReplyPort);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (bound_) thread_ = std::thread([this] { Serve(); });
    }
    ~TExtraAnswers() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    TExtraAnswers(const TExtraAnswers&) = delete;
    TExtraAnswers& operator=(const TExtraAnswers&) = delete;
    bool Bound() const { return bound_; }
    int Sent() const { return sent_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0) continue;
            char buffer[2048];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            if (::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length) < 0 ||
                ntohs(from.sin_port) != 12564)
                continue;
            for (const std::string& name : names_) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(kReplyPort);
                to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
                if (::sendto(fd_, name.data(), name.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) >= 0)
                    ++sent_;
            }
        }
    }

    Texts names_;
    int fd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

TEST_F(OpenDataSetTest, OneServerAnsweringTwiceIsUsedAtOnce) {
    StartServer();
    FirstStart();
    g_record = TRecord{};
    TExtraAnswers twice({kOwnHostName});
    ASSERT_TRUE(twice.Bound());
    Login("Administrator", kPassword);
    auto module = NewModule();
    Run(*module);
    EXPECT_TRUE(script.Done());
    EXPECT_GE(twice.Sent(), 1);
    EXPECT_EQ(g_record.repliesAtMainWindow, (std::vector<Texts>{{kOwnHostName}}));
}

TEST_F(OpenDataSetTest, TwoServersArePickedFromOnceAndALaterPassKeepsTheFirstChoice) {
    StartServer();
    FirstStart();
    g_record = TRecord{};
    g_record.mainAnswers = {true};
    TExtraAnswers second({"other-host"});
    ASSERT_TRUE(second.Bound());
    std::string caption;
    std::string prompt;
    Texts offered;
    script.Then("halvo::TformServerSelect", [&](QWidget& w) {
        auto& dialog = static_cast<TformServerSelect&>(w);
        caption = dialog.windowTitle().toStdString();
        prompt = dialog.lblInstruct->text().toStdString();
        for (int i = 0; i < dialog.lbServers->count(); ++i) {
            offered.push_back(dialog.lbServers->item(i)->text().toStdString());
            if (offered.back() == kOwnHostName) dialog.lbServers->setCurrentRow(i);
        }
        Click(w, "btnOK");
    });
    Login("Administrator", kPassword);
    // The second pass asks nothing before its list.
    TListAfterMainWindow exit([](TformsbOpenDataset& dialog) { Click(dialog, "btnExit"); });
    auto module = NewModule();
    Run(*module);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(exit.Acted(), 1);
    EXPECT_EQ(caption, "Halvo Document Archive Server Selection");
    EXPECT_EQ(prompt, "Please the database server:");
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (Texts{kOwnHostName, "other-host"}));
    EXPECT_EQ(g_record.log, (Texts{"main halvo::TformsbOpenDataset DocumentArchiveMain"}));
    EXPECT_EQ(module->hlvSessionMain->RemoteHost(), kOwnHostName);
    EXPECT_EQ(UserValue("Server Name"), kOwnHostName);
}

TEST_F(OpenDataSetTest, TwoRealServersArePickedFromAndTheOneChosenServesEveryLaterPass) {
    StartServer();
    // A second hlvsrvr on a lab host of its own name; this program joins
    // the lab, so its hello reaches both servers and both answers come back.
    TNamespaceLab lab;
    const int otherHost = lab.AddHost("server-b");
    const int self = lab.JoinAsHost();
    ASSERT_TRUE(lab.Problem().empty()) << lab.Problem();
    ASSERT_GE(otherHost, 0);
    ASSERT_GE(self, 0);
    ASSERT_TRUE(SetExtraHosts(lab.Address(otherHost) + " server-b\n"));
    const std::string otherRoot = folder_.Path() + "/server-b";
    std::filesystem::create_directories(otherRoot + "/run");
    TNotifySocket otherNotify(otherRoot + "/notify");
    auto other = std::make_unique<TServerChild>(
        ServerProgram(),
        std::vector<std::string>{"--service", "--config", otherRoot + "/hlvsrvr.ini", "--data", otherRoot + "/data"},
        ChildEnvironment(otherRoot + "/run", otherNotify.Path()), &lab, otherHost);
    ASSERT_TRUE(other->Started());
    ASSERT_TRUE(otherNotify.WaitFor("READY=1")) << other->Error();

    // The first pass offers both and creates the root data and the first
    // data set on the one chosen; "Open Data Set" starts a second pass,
    // which finds both again and keeps that server without asking.
    g_record.mainAnswers = {true};
    Texts offered;
    script.Then("halvo::TformServerSelect", [&offered](QWidget& w) {
        auto& dialog = static_cast<TformServerSelect&>(w);
        for (int i = 0; i < dialog.lbServers->count(); ++i) {
            offered.push_back(dialog.lbServers->item(i)->text().toStdString());
            if (offered.back() == "server-b") dialog.lbServers->setCurrentRow(i);
        }
        Click(w, "btnOK");
    });
    const std::string otherFolder = folder_.Path() + "/archive-b";
    script.Then("halvo::TformServerEntry", [&otherFolder](QWidget& w) {
        SetEdit(w, "edPath", otherFolder);
        Click(w, "btnOK");
    });
    script.Then("QMessageBox", Note(messages, QMessageBox::Yes));
    script.Then("halvo::TformAskForPass", [](QWidget& w) {
        SetEdit(w, "edPass1", kPassword);
        SetEdit(w, "edPass2", kPassword);
        Click(w, "btnOK");
    });
    Login("Administrator", kPassword);
    script.Then("halvo::TformDatasetNameEntry", [](QWidget& w) { Click(w, "btnOK"); });
    std::string secondPassHost;
    TListAfterMainWindow exit([&secondPassHost](TformsbOpenDataset& dialog) {
        secondPassHost = CurrentDataModule()->hlvSessionMain->RemoteHost();
        Click(dialog, "btnExit");
    });
    {
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(exit.Acted(), 1);
    }
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (Texts{kOwnHostName, "server-b"}));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("\"server-b\""), std::string::npos) << messages[0];
    EXPECT_EQ(g_record.log, (Texts{"security " + std::string(kArchiveRegistryKey) +
                                       "|DocumentArchiveMain|HlvSessionMainRemote",
                                   "main halvo::TformsbOpenDataset DocumentArchiveMain"}));
    ASSERT_EQ(g_record.repliesAtMainWindow.size(), 1u);
    EXPECT_EQ(g_record.repliesAtMainWindow[0].size(), 2u);
    EXPECT_EQ(secondPassHost, "server-b");
    EXPECT_EQ(UserValue("Server Name"), "server-b");
    // The data went to the chosen server's folder; this host's server has
    // no root data.
    EXPECT_TRUE(std::filesystem::is_directory(otherFolder + "/DocumentArchiveMain"));
    EXPECT_FALSE(std::filesystem::exists(RootFolder()));

    other->Signal(SIGTERM);
    EXPECT_EQ(other->Wait(), 0) << other->Error();
    EXPECT_TRUE(SetExtraHosts(""));
}

// ------------------------------------------------------------ link secrets

// The server's INI file and the archive's machine-wide file of a first
// start with secrets of the office's own.
constexpr char kOfficeServerIni[] =
    "[Link]\nSignature=office-signature-3a9f\nEncryption Password=office link password\n"
    "Administrator Password=office engine password\n";
constexpr char kOfficeArchiveFile[] =
    "[Software/Halvo/Halvo Doc Archive/3]\n"
    "\"Link Signature\"=\"office-signature-3a9f\"\n"
    "\"Link Encryption Password\"=\"office link password\"\n"
    "\"Engine Login Password\"=\"office engine password\"\n";

class LinkSecretsTest : public OpenDataSetTest {
protected:
    void WriteServerIni() {
        std::filesystem::create_directories(folder_.Path() + "/server");
        WriteFile(folder_.Path() + "/server/hlvsrvr.ini", kOfficeServerIni);
    }
    void WriteArchiveFile() {
        std::filesystem::create_directories(settings_.SystemFolder() + "/Halvo");
        WriteFile(settings_.SystemFolder() + "/Halvo/HalvoDocArchive.conf", kOfficeArchiveFile);
    }
};

TEST_F(LinkSecretsTest, TheSameSecretsOnBothSidesLogIn) {
    WriteServerIni();
    WriteArchiveFile();
    StartServer();
    FirstStart();
    EXPECT_EQ(UserValue("Server Name"), kOwnHostName);
}

TEST_F(LinkSecretsTest, SecretsOnlyAtTheServerShowThatTheSignatureIsRefused) {
    WriteServerIni();
    StartServer();
    script.Then("QMessageBox", Note(messages));
    auto module = NewModule();
    Run(*module);
    EXPECT_TRUE(script.Done());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Could not connect to the server\n\n", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("The stream signature received is invalid"), std::string::npos) << messages[0];
}

// ------------------------------------------------------------ Public's privileges

// The statement's engine error through a session of the engine user's own
// on the database, empty when it ran.
std::string SelectAs(const std::string& user, const std::string& password, const std::string& database,
                     const std::string& sql) {
    auto session = NewClient("TestStaff");
    session->SetLoginUser(user);
    session->SetLoginPassword(password);
    try {
        session->Open();
        TORXDatabase db(session.get());
        db.SetDatabaseName("TestStaffDb");
        db.SetDatabase(database);
        db.SetSessionName(session->SessionName());
        tSBquery query;
        query.SetAutoGetSessionandDB(false);
        query.SetSessionName(session->SessionName());
        query.SetDatabaseName("TestStaffDb");
        query.SetSQL(sql);
        query.Open();
        query.Close();
        db.Close();
    } catch (const std::exception& e) {
        session->Close();
        return e.what();
    }
    session->Close();
    return {};
}

TEST_F(OpenDataSetTest, AnAdministratorsOpeningTakesPublicsPrivilegesFromAnOlderDataSet) {
    StartServer();
    RootJsmithAndFirstDataSet();
    const std::string dataSet = "DocumentArchiveMain";
    // As a data set made before its tables revoked them.
    Execute(dataSet, "GRANT ALL PRIVILEGES ON TABLE \"Document\" TO \"Public\"");
    Execute(dataSet, "GRANT SELECT ON TABLE \"User\" TO \"Public\"");
    Execute(kRootDatabaseName, "GRANT SELECT ON TABLE \"DataSets\" TO \"Public\"");
    EXPECT_EQ(SelectAs("jsmith", "pw1", dataSet, "SELECT * FROM \"Document\""), "");
    EXPECT_EQ(SelectAs("jsmith", "pw1", kRootDatabaseName, "SELECT * FROM \"DataSets\""), "");

    Login("Administrator", kPassword);
    {
        auto module = NewModule();
        Run(*module);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(g_record.log, (Texts{"main halvo::TformsbOpenDataset " + dataSet}));
    }
    // Without a privilege the engine shows the staff login no such table.
    for (const auto& [database, table] : {std::pair<std::string, std::string>{dataSet, "Document"},
                                          {dataSet, "User"},
                                          {kRootDatabaseName, "DataSets"}}) {
        const std::string error = SelectAs("jsmith", "pw1", database, "SELECT * FROM \"" + table + "\"");
        EXPECT_EQ(error, "HalvoDB Error #700 An error was found in the statement at line 1 and column 15 (The table "
                         "or view " + table + " does not exist in the schema Default)")
            << table;
    }
}

}  // namespace
}  // namespace halvo::testing
