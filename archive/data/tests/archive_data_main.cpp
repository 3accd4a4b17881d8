// The archive data layer's test program: the components' runtime first, as
// in every program that uses the components, and a Qt core application for
// the settings paths and the command line.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

#include "orxcomps_runtime.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    halvo::ComponentsRuntime runtime;
    return RUN_ALL_TESTS();
}
