// HALVO_ASSERT: a broken rule names itself, its condition, file and line,
// and ends the process; compiled out, the condition is not evaluated.
#include "orxassert.h"

#include <gtest/gtest.h>

namespace halvo {

// Defined in orxassert_off_test.cpp, a unit built without HALVO_ASSERTIONS:
// how often it evaluated a false assertion's condition.
int EvaluatedWithAssertionsOff();

namespace {

#if defined(HALVO_ASSERTIONS)
TEST(OrxAssertTest, FailingAssertionNamesTheRuleAndAborts) {
    const int blocks = 3;
    EXPECT_DEATH(HALVO_ASSERT(blocks == 4, "cache C1 a block is cached once"),
                 "HalvoDB assertion failed: rule cache C1 a block is cached once: blocks == 4 at "
                 ".*orxassert_test\\.cpp:[0-9]+");
}

TEST(OrxAssertTest, HoldingAssertionGoesOn) {
    int evaluated = 0;
    HALVO_ASSERT(++evaluated == 1, "counts once");
    EXPECT_EQ(evaluated, 1);
}
#endif

TEST(OrxAssertTest, CompiledOutAssertionEvaluatesNothing) { EXPECT_EQ(EvaluatedWithAssertionsOff(), 0); }

}  // namespace
}  // namespace halvo
