// The server's test program: first of all it moves into a private network
// and UTS namespace with the host name "halvo-test" (as root; see the
// namespace lab), so the fixed ports of the servers it starts meet nothing
// else; then into a mount namespace of its own with a folder only root can
// write, where the install tests copy the program; then the components'
// runtime and a Qt core application.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>

#include "namespacelab.h"
#include "orxcomps_runtime.h"

int main(int argc, char** argv) {
    halvo::testing::TNamespaceLab::EnterOwnHost("halvo-test");
    halvo::testing::TNamespaceLab::EnterOwnMounts();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    halvo::ComponentsRuntime runtime;
    return RUN_ALL_TESTS();
}
