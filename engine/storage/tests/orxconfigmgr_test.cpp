/*
 * Checks where the configuration file and its backup are placed, that the file is encrypted by
 * default, and who sees a change to it. A helper ties one session to its own configuration object,
 * lock manager and configuration manager. A user added inside an update is the change that tests
 * look for, either from a new set of objects after the first was closed, or from a second open
 * session that begins a read. Locks are opened before the configuration and closed after it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "orxconfig_root.h"
#include "orxconfig_users.h"
#include "orxconfigmgr.h"
#include "orxlockmgr.h"
#include "storage_test_session.h"
#include "storage_test_util.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// One session's configuration with its lock manager and configuration manager.
struct ConfigSession {
    ConfigSession(TORXEngineManager& engine, TORXFileManager& files, const std::string& name)
        : session(new TestEngineSession(engine)),
          locks(&config, *session, files),
          manager(&config, *session, &files, &locks) {
        session->Connect("PC:17", name, "");
    }
    // Both managers were built on the session, so they are closed before it is deleted.
    ~ConfigSession() {
        manager.Close();
        locks.Close();
        delete session;
    }
    void Open() {
        locks.Open();
        manager.InitializeHeader();
        manager.OpenOrRefresh();
    }
    // The lock number is asked for within the update and before the user joins the list, so it is
    // chosen against the users already there. The user is filled in completely before the item is
    // moved away.
    void AddUser(const std::string& name) {
        manager.StartUpdate();
        auto item = config.Users().NewItem();
        auto* user = static_cast<TORXUser*>(item.get());
        user->SetName(name);
        user->SetPassword("pw");
        user->SetLockNumber(config.FreeUserLockNumber());
        config.Users().Add(std::move(item));
        manager.CommitUpdate();
    }
    // Looks only at this session's own configuration object, so a user added elsewhere shows up
    // only after an open or the start of a read.
    bool HasUser(const std::string& name) { return config.Users().FindByName(name, false) != nullptr; }

    TestEngineSession* session;
    TORXConfig config;
    TORXConfigLockManager locks;
    TORXConfigManager manager;
};

}  // namespace

TEST(ConfigManager, NamesFollowThePlacementRules) {
    auto engine = TORXEngineManager::Create();
    TORXEngineManagerSettings& s = engine->Settings();
    // The disk file manager stays in place throughout; the names below change with the settings
    // alone, and they follow each setting at once without rebuilding the manager.
    ConfigSession c(*engine, engine->GetDiskFileManager(false), "Main");
    s.SetConfigPath("/srv/halvo");
    EXPECT_EQ(c.manager.GetFileName(), "/srv/halvo/ORXConfig.ORXCfg");
    EXPECT_EQ(c.manager.GetBackupFileName(), "/srv/halvo/ORXConfig.ORXCfg.Old");
    s.SetConfigMemory(true);
    EXPECT_EQ(c.manager.GetFileName(), "PC:17\\ORXConfig.ORXCfg");
    EXPECT_EQ(c.manager.GetBackupFileName(), "PC:17\\ORXConfig.ORXCfg.Old");
    // Adds the session's part, 1\Main, to the prefix, which keeps sessions of one process apart.
    s.SetSessionConfigMemory(true);
    EXPECT_EQ(c.manager.GetFileName(), "PC:17\\1\\Main\\ORXConfig.ORXCfg");
    EXPECT_EQ(c.manager.GetBackupFileName(), "PC:17\\1\\Main\\ORXConfig.ORXCfg.Old");
    EXPECT_TRUE(c.manager.IsEncrypted());
}

TEST(ConfigManager, DefaultSettingsWriteTheFileInTheConfigFolderEncrypted) {
    TempFolder folder;
    auto engine = TORXEngineManager::Create();
    engine->Settings().SetConfigPath(folder.Path());
    {
        ConfigSession c(*engine, engine->GetDiskFileManager(false), "Main");
        c.Open();
        c.AddUser("Ann");
    }
    EXPECT_TRUE(std::filesystem::exists(folder.File("ORXConfig.ORXCfg")));
    // Opening in an empty folder followed by one committed update is enough to leave a backup.
    EXPECT_TRUE(std::filesystem::exists(folder.File("ORXConfig.ORXCfg.Old")));
    // Encrypted: the user's name is nowhere in the plain bytes.
    std::ifstream in(folder.File("ORXConfig.ORXCfg"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("Ann"), std::string::npos);
    ConfigSession again(*engine, engine->GetDiskFileManager(false), "Main");
    again.Open();
    // Finding the user again shows that the name was saved, so its absence from the raw bytes
    // comes from encryption and not from a lost change.
    EXPECT_TRUE(again.HasUser("Ann"));
}

TEST(ConfigManager, AFileOfTheDefaultSignatureOpensAfterTheSignatureChanged) {
    TempFolder folder;
    auto engine = TORXEngineManager::Create();
    engine->Settings().SetConfigPath(folder.Path());
    {
        ConfigSession c(*engine, engine->GetDiskFileManager(false), "Main");
        c.Open();
        c.AddUser("Ann");
    }
    // The file was written and closed under the default signature; the next session opens it with
    // the new one in force.
    engine->Settings().SetSignature("our own signature");
    ConfigSession c(*engine, engine->GetDiskFileManager(false), "Main");
    c.Open();
    EXPECT_TRUE(c.HasUser("Ann"));
}

TEST(ConfigManager, InMemoryConfigurationsArePerProcessOrPerSession) {
    for (bool perSession : {false, true}) {
        SCOPED_TRACE(perSession ? "per session" : "per process");
        auto engine = TORXEngineManager::Create();
        engine->Settings().SetConfigMemory(true);
        engine->Settings().SetSessionConfigMemory(perSession);
        TORXFileManager& memory = engine->GetFileManager(true, false);
        ConfigSession a(*engine, memory, "A");
        ConfigSession b(*engine, memory, "B");
        a.Open();
        b.Open();
        // Both sessions are already open when the user is added, so the second holds an older
        // state. Per process, both names are PC:17\ORXConfig.ORXCfg and StartRead brings the user
        // in; per session, the names differ in A and B and the user stays unseen.
        a.AddUser("Ann");
        b.manager.StartRead();
        EXPECT_EQ(b.HasUser("Ann"), !perSession);
        b.manager.FinishRead();
        EXPECT_EQ(a.manager.GetFileName() == b.manager.GetFileName(), !perSession);
    }
}
