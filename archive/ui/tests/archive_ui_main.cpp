// The archive user interface's test program: the components' runtime and a
// QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "orxcomps_runtime.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    halvo::ComponentsRuntime runtime;
    return RUN_ALL_TESTS();
}
