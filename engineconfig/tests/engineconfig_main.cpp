// The engine configuration's test program: like every program that uses the
// components, its main makes the components' runtime first.
#include <gtest/gtest.h>

#include "orxcomps_runtime.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    halvo::ComponentsRuntime runtime;
    return RUN_ALL_TESTS();
}
