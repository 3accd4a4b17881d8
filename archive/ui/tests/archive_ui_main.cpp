// The archive user interface's test program: the components' runtime and a
// QApplication on the offscreen platform, whose one screen is 800 x 600
// (tests/offscreen.json) whatever Qt's default is.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <string>

#include "orxcomps_runtime.h"

int main(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::strcmp(platform, "offscreen") == 0)
        ::setenv("QT_QPA_PLATFORM", (std::string("offscreen:configfile=") + HALVO_OFFSCREEN_CONFIG).c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    halvo::ComponentsRuntime runtime;
    return RUN_ALL_TESTS();
}
