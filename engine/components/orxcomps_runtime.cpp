// The runtime that makes and ends the process's default components.
#include "orxcomps_runtime.h"

#include "orxerror.h"

namespace halvo {

ComponentsRuntime::ComponentsRuntime() {
    if (TORXEngine::DefaultEngine() != nullptr)
        throw EORXRuntimeError("The components runtime is already running");
    defaultEngine_ = std::make_unique<TORXEngine>(nullptr);
    TORXEngine::SetDefaultEngine(defaultEngine_.get());
}

void ComponentsRuntime::End() noexcept {
    if (!defaultEngine_) return;
    try {
        defaultEngine_->SetActive(false);
    } catch (...) {
        // Ending goes on: the engine stops again when its instance goes.
    }
    defaultEngine_->Instance().FreeDefaultSession();
    defaultEngine_.reset();
}

}  // namespace halvo
