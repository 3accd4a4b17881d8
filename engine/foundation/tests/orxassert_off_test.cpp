// A unit built as Release builds are: without HALVO_ASSERTIONS, whatever
// the build defines. Its assertion's condition must never run.
#undef HALVO_ASSERTIONS
#include "orxassert.h"

namespace halvo {

int EvaluatedWithAssertionsOff() {
    int evaluated = 0;
    HALVO_ASSERT(++evaluated < 0, "never evaluated");
    HALVO_ASSERT_ONLY(evaluated += 100;)
    return evaluated;
}

}  // namespace halvo
