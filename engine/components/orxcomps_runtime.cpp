// The runtime that makes and ends the process's default components.
#include "orxcomps_runtime.h"

#include "orxcomps_session.h"
#include "orxerror.h"

namespace halvo {

ComponentsRuntime::ComponentsRuntime() {
    if (TORXEngine::DefaultEngine() != nullptr)
        throw EORXRuntimeError("The components runtime is already running");
    defaultEngine_ = std::make_unique<TORXEngine>(nullptr);
    TORXEngine::SetDefaultEngine(defaultEngine_.get());
    auto session = std::make_unique<TORXSession>(nullptr);
    session->SetSessionName("Halvo Default Session");
    session->SetSessionDescription("Auto-Created Default Session");
    defaultEngine_->Instance().AdoptDefaultSession(std::move(session));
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
