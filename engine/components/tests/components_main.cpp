// The components' test program: like every program that uses the
// components, its main makes the components' runtime first.
#include <gtest/gtest.h>

#include "components_test_util.h"
#include "orxcomps_runtime.h"

namespace halvo::testing {
ComponentsRuntime* Runtime = nullptr;
}  // namespace halvo::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    halvo::ComponentsRuntime runtime;
    halvo::testing::Runtime = &runtime;
    const int result = RUN_ALL_TESTS();
    halvo::testing::Runtime = nullptr;
    return result;
}
