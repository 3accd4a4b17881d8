// A configuration whose modules folder holds copies of the test module
// libraries (built from tests/modules/testmodule.c), with counters of the
// module events.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "orxconfig_modules.h"
#include "orxconfig_root.h"

namespace halvo::testing {

class ModuleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("halvo_modules_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "modules");
        for (const auto& entry : std::filesystem::directory_iterator(HALVO_TEST_MODULE_DIR)) {
            const auto target = folder_ / "modules" / entry.path().filename();
            std::filesystem::copy_file(entry.path(), target);
            ::chmod(target.c_str(), 0644);
        }
        config.SetConfigName("Main");
        config.SetConfigPath(folder_.string());
        config.SetOnModuleLoading([this](TORXModule&) { ++loading; });
        config.SetOnModuleUnloaded([this](TORXModule&) { ++unloaded; });
        config.SetOnModuleLoadFailed([this](TORXModule&, const std::exception&) { ++failed; });
    }
    void TearDown() override {
        config.TextFilters().CloseAll();
        config.WordGenerators().CloseAll();
        std::filesystem::remove_all(folder_);
    }

    // A module of the configuration named name for the library file
    // (relative to the configuration folder unless absolute).
    TORXModule& AddModule(const std::string& name, const std::string& file) {
        auto item = config.Modules().NewItem();
        auto* module = static_cast<TORXModule*>(item.get());
        module->SetName(name);
        module->SetFilePath(file);
        module->SetLockNumber(config.FreeModuleLockNumber());
        return *static_cast<TORXModule*>(config.Modules().Add(std::move(item)));
    }
    std::string Folder() const { return folder_.string(); }

    TORXConfig config;
    int loading = 0;
    int unloaded = 0;
    int failed = 0;

private:
    std::filesystem::path folder_;
};

// The code and message of the engine error a call raises (0 and "" when none).
template <typename F>
std::pair<std::int32_t, std::string> EngineErrorOf(F&& f) {
    try {
        f();
    } catch (const EORXException& e) {
        return {e.ErrorCode(), e.ErrorMessage()};
    }
    return {0, ""};
}

}  // namespace halvo::testing
