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
#include <QTimer>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "archive_peer.h"
#include "dmsbmain.h"
#include "hlvcreatedata.h"
#include "modal_script.h"
#include "namespacelab.h"
#include "orxcomps_session.h"
#include "sbarchivestate.h"
#include "sbdatabase.h"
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

}  // namespace
}  // namespace halvo::testing
