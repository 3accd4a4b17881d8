// The process's server engine factory.
#include "orxcomps_server.h"

#include <mutex>

#include "dbfw_errors.h"

namespace halvo {

namespace {

std::mutex& FactoryMutex() {
    static std::mutex mutex;
    return mutex;
}

TORXServerEngineFactory& Factory() {
    static TORXServerEngineFactory factory;
    return factory;
}

}  // namespace

void SetServerEngineFactory(TORXServerEngineFactory factory) {
    std::lock_guard<std::mutex> guard(FactoryMutex());
    Factory() = std::move(factory);
}

std::unique_ptr<TORXServerEngine> CreateServerEngine(TORXServerSessionHook hook) {
    TORXServerEngineFactory factory;
    {
        std::lock_guard<std::mutex> guard(FactoryMutex());
        factory = Factory();
    }
    if (!factory) dbfw::RaiseDatabaseError("The server engine is not available in this program");
    return factory(std::move(hook));
}

}  // namespace halvo
