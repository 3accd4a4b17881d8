// The server window's test program: first it moves into a private network
// and UTS namespace with the host name "halvo-test" (as root; see the
// namespace lab), so the window's engine may listen on the fixed port
// 12565 and its discovery responder on 12562; then a QApplication on the
// offscreen platform and the components' runtime.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "namespacelab.h"
#include "orxcomps_runtime.h"

int main(int argc, char** argv) {
    halvo::testing::TNamespaceLab::EnterOwnHost("halvo-test");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    halvo::ComponentsRuntime runtime;
    return RUN_ALL_TESTS();
}
