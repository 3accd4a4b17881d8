// The archive's start-up loop on real widgets against a real hlvsrvr
// running as a service in this test program's own host ("archive-test"):
// discovery by broadcast, the root login, the version gate, the data-set
// list and the loop's passes. Modal dialogs are answered from timers; the
// main window, the save-only security set-up, the path prompt and the
// splash are recorders registered for each test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "archive_peer.h"
#include "dbfw_dataset.h"
#include "sbdbfunct.h"
#include "dmsbmain.h"
#include "hlvcreatedata.h"
#include "modal_script.h"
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
    int splashes = 0;
};
TRecord g_record;

bool RecordMainWindow(QWidget* owner, const std::string& dataSetName) {
    g_record.log.push_back(std::string("main ") + (owner != nullptr ? owner->metaObject()->className() : "null") +
                           " " + dataSetName);
    g_record.groupsAtMainWindow = CurrentLogin().Groups;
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
    return new QWidget;
}

// Processes events until the dialog's list is filled (its start timer ran).
TformsbOpenDataset& Filled(QWidget& w) {
    auto& dialog = static_cast<TformsbOpenDataset&>(w);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    while (!dialog.grDatasets->isVisible() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(dialog.grDatasets->isVisible());
    return dialog;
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
        notify_ = std::make_unique<TNotifySocket>(root + "/notify");
        server_ = std::make_unique<TServerChild>(
            ServerProgram(),
            std::vector<std::string>{"--service", "--config", root + "/hlvsrvr.ini", "--data", root + "/data"},
            ChildEnvironment(root + "/run", notify_->Path()));
        ASSERT_TRUE(server_->Started());
        ASSERT_TRUE(notify_->WaitFor("READY=1")) << server_->Error();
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
    // Waits (processing events) until the file exists.
    static bool WaitForFile(const std::string& path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
        while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return std::filesystem::exists(path);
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
    EXPECT_EQ(messages.back(), "The update program " + folder_.Path() + "/bin/HalvoUpdate could not be started.");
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
        tSBquery rows;
        rows.SetAutoGetSessionandDB(false);
        rows.SetRequestSensitive(true);
        rows.SetSessionName(kMainSessionName);
        rows.SetDatabaseName(kRootDatabaseName);
        rows.SetSQL("Select * from \"DataSets\"");
        rows.Open();
        for (const char* name : {"Alpha", "Beta"}) {
            rows.Append();
            rows.FieldByName("Name").SetAsString(name);
            rows.FieldByName("Path").SetAsString(name);
            rows.Post();
        }
        rows.Close();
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

}  // namespace
}  // namespace halvo::testing
