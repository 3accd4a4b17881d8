// The archive user interface's test program: the components' runtime and the
// archive's application on the offscreen platform, whose one screen is
// 800 x 600 (tests/offscreen.json) whatever Qt's default is. The components'
// handler of stray errors is left unset and no prompts are registered (tests
// that need them set them), so an error or message no test answers never
// waits in a message box.
#include <gtest/gtest.h>


#include <cstdlib>
#include <cstring>
#include <string>

#include "dbfw_dataset.h"
#include "orxcomps_runtime.h"
#include "sbdialogs.h"

int main(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::strcmp(platform, "offscreen") == 0)
        ::setenv("QT_QPA_PLATFORM", (std::string("offscreen:configfile=") + HALVO_OFFSCREEN_CONFIG).c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    halvo::TsbApplication application(argc, argv);
    halvo::dbfw::ApplicationExceptionHandler = nullptr;
    halvo::ComponentsRuntime runtime;
    return RUN_ALL_TESTS();
}
