// The components' runtime: made first thing in every program's (and test
// program's) main, it makes the process's default engine component and the
// default session ("Halvo Default Session"); its end
// stops the engine and frees the default session and the default engine, in
// that order, before static objects are destroyed.
//
//   int main() {
//       halvo::ComponentsRuntime runtime;
//       ...
//   }
#pragma once

#include <memory>

#include "orxcomps_engine.h"

namespace halvo {

class ComponentsRuntime {
public:
    // Only one runtime may exist at a time.
    ComponentsRuntime();
    ~ComponentsRuntime() { End(); }
    ComponentsRuntime(const ComponentsRuntime&) = delete;
    ComponentsRuntime& operator=(const ComponentsRuntime&) = delete;

    // Ends the runtime early; errors of the stop are swallowed. The
    // destructor does nothing after it.
    void End() noexcept;

private:
    std::unique_ptr<TORXEngine> defaultEngine_;
};

}  // namespace halvo
