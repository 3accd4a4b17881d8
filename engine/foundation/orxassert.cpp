// The failure path of HALVO_ASSERT: one line naming the broken rule, then abort.
#include "orxassert.h"

#include <cstdio>
#include <cstdlib>

namespace halvo {

void AssertionFailed(const char* rule, const char* condition, const char* file,
                     int line) noexcept {
    std::fprintf(stderr, "HalvoDB assertion failed: rule %s: %s at %s:%d\n", rule, condition,
                 file, line);
    std::fflush(stderr);
    std::abort();
}

}  // namespace halvo
