// The components benchmark's server engine.
#include "bench_components_server.h"

#include "orxserver.h"

namespace halvo::bench {

namespace {

class TServer : public TBenchServer {
public:
    explicit TServer(const std::string& folder) : engine_(TORXEngineManager::Create<TORXServerEngineManager>()) {
        engine_->Settings().SetConfigPath(folder);
        engine_->ServerAddress = "127.0.0.1";
        engine_->ServerPort = 0;
        engine_->ServerAuthorizedAddresses.Append("*");
        engine_->Start();
    }
    ~TServer() override { engine_->Stop(); }
    std::int32_t Port() const override { return engine_->ListeningPort(); }
    std::string AdministratorPassword() const override { return engine_->Settings().AdministratorPassword(); }

private:
    std::unique_ptr<TORXServerEngineManager> engine_;
};

}  // namespace

std::unique_ptr<TBenchServer> StartBenchServer(const std::string& configFolder) {
    return std::make_unique<TServer>(configFolder);
}

}  // namespace halvo::bench
