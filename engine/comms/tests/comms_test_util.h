// Helpers shared by the comms tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace halvo::testing {

// Polls until `done`; the limit only matters when something is broken, so it
// is generous enough for a loaded machine.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace halvo::testing
