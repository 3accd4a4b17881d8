// A session of the configuration file base for the tests: engine settings, a
// file manager on disk, a configuration, its lock manager on the folder's
// lock file and a file base whose digests come from the settings.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "orxconfig_lockmgr.h"
#include "orxconfig_root.h"
#include "orxconfig_settings.h"
#include "orxconfig_users.h"
#include "orxobjmgr.h"
#include "orxosfilemgr.h"

namespace halvo::testing {

// Gives tests a configuration session on a real folder, plus helpers that read and write its files
// as raw bytes. Session wires settings, file manager, configuration, lock manager and settings
// object manager together, opens the locks, then sets the paths and initializes the header.
// Sessions given the same folder work on the same configuration, backup and lock files.
// FileFixture supplies that folder and deletes it after the test.
constexpr const char* kConfigFileName = "halvo.cfg";
constexpr const char* kBackupFileName = "halvo.cfg.bak";
constexpr const char* kLockFileName = "halvo.lck";

struct Session {
    explicit Session(const std::string& folder, const std::string& name = "Main",
                     const std::string& signature = "", const std::string& password = "",
                     bool encrypted = true)
        : files(nullptr),
          locks(files, folder + "/" + kLockFileName, &config),
          manager(&config, &files, &locks, settings, encrypted) {
        // An empty argument keeps the default digest made by the settings constructor. Both
        // digests are set before InitializeHeader runs below.
        if (!signature.empty()) settings.SetSignature(signature);
        if (!password.empty()) settings.SetEncryptionPassword(password);
        config.SetConfigName(name);
        config.SetConfigPath(folder);
        locks.Open();
        manager.SetFileName(folder + "/" + kConfigFileName);
        manager.SetBackupFileName(folder + "/" + kBackupFileName);
        // The handler captures this, so the session must stay at its address while the manager can
        // call it.
        manager.OnBeforeLoad = [this](TORXLockableConfigObject&) { ++loads; };
        manager.InitializeHeader();
    }
    // Closes in the reverse of the opening order: the manager was given the lock manager, so it
    // finishes while the locks are still open.
    ~Session() {
        manager.Close();
        locks.Close();
    }

    TORXUser& AddUser(const std::string& name) {
        auto item = config.Users().NewItem();
        auto* user = static_cast<TORXUser*>(item.get());
        user->SetName(name);
        user->SetPassword("pw");
        // The number is requested while the new user is still outside the list; Add then takes
        // ownership of the item.
        user->SetLockNumber(config.FreeUserLockNumber());
        return *static_cast<TORXUser*>(config.Users().Add(std::move(item)));
    }
    // The names of the users that are not built in, comma-separated.
    std::string UserNames() const {
        std::string names;
        for (std::int32_t i = 0; i < config.Users().Count(); ++i) {
            const TORXConfigObject* user = config.Users().Item(i);
            // The built-in users, the saved administrator among them.
            if (user->System() || user == config.AdministratorUser()) continue;
            // The comma goes in only once a name is present, so users ann and bob give "ann,bob"
            // and no users give an empty string.
            if (!names.empty()) names += ",";
            names += user->Name();
        }
        return names;
    }

    // Declaration order matters: locks is built from files and config, and manager from all four
    // members above it.
    TORXEngineManagerSettings settings;
    TORXOSFileManager files;
    TORXConfig config;
    TORXLockManager locks;
    TORXSettingsObjectManager manager;
    int loads = 0;
};

// A file that can't be opened gives an empty string, the same as an empty file.
inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder per test.
class FileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the template must be a writable
        // string, and templ holds the real folder name afterwards.
        std::string templ = (std::filesystem::temp_directory_path() / "halvo-objmgr-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        folder_ = templ;
    }
    void TearDown() override {
        // Gives the owner's permissions back in case a test took them away. Passing ignored_
        // selects the overload that doesn't throw, so a test that never created the file still
        // tears down.
        std::filesystem::permissions(Path(kConfigFileName), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add,
                                     ignored_);
        std::filesystem::remove_all(folder_);
    }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
    std::error_code ignored_;
};

}  // namespace halvo::testing
