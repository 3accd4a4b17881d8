// The archive's window tests that need a window manager: first (as root)
// a network and UTS namespace of the program's own, as in the other window
// tests, so the server's fixed ports meet nothing else; then a private X
// display with Openbox (x11_session.h), and the application on Qt's xcb
// platform there. Without the display no test runs: the program fails,
// it does not skip. Listing the tests needs no display.
#include <gtest/gtest.h>

#include <cstdio>

#include "dbfw_dataset.h"
#include "namespacelab.h"
#include "orxcomps_runtime.h"
#include "sbdialogs.h"
#include "test_hosts.h"
#include "x11_session.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    halvo::testing::TNamespaceLab::EnterOwnHost(halvo::testing::kOwnHostName);
    const halvo::testing::TX11Session session;
    if (!session.Problem().empty()) {
        std::fprintf(stderr, "No X display with a window manager: %s\n", session.Problem().c_str());
        return 1;
    }
    session.UseForQt();
    int result = 1;
    {
        halvo::TsbApplication application(argc, argv);
        halvo::dbfw::ApplicationExceptionHandler = nullptr;
        halvo::ComponentsRuntime runtime;
        result = RUN_ALL_TESTS();
    }
    return result;
}
