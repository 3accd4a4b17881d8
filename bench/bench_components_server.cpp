// The components benchmark's server engine.
#include "bench_components_server.h"

#include <cstdio>
#include <random>

#include "orxserver.h"

namespace halvo::bench {

namespace {

// Runs a server engine inside the benchmark process for as long as one object lives. The
// constructor applies the settings before it starts the engine, and the destructor stops it.
// Callers get the object from StartBenchServer behind the abstract interface and read from it the
// port and the passwords a client needs; RunLinkPassword makes a password that can be passed in.
class TServer : public TBenchServer {
public:
    TServer(const std::string& folder, const std::string& encryptionPassword)
        : engine_(TORXEngineManager::Create<TORXServerEngineManager>()), encryptionPassword_(encryptionPassword) {
        engine_->Settings().SetConfigPath(folder);
        if (!encryptionPassword.empty()) {
            engine_->Settings().SetEncryptionPassword(encryptionPassword);
            engine_->ServerEncryptedOnly = true;
        }
        engine_->ServerAddress = "127.0.0.1";
        engine_->ServerPort = 0;
        engine_->ServerAuthorizedAddresses.Append("*");
        engine_->Start();
    }
    ~TServer() override { engine_->Stop(); }
    std::int32_t Port() const override { return engine_->ListeningPort(); }
    std::string AdministratorPassword() const override { return engine_->Settings().AdministratorPassword(); }
    std::string EncryptionPassword() const override { return encryptionPassword_; }

private:
    std::unique_ptr<TORXServerEngineManager> engine_;
    std::string encryptionPassword_;
};

}  // namespace

std::unique_ptr<TBenchServer> StartBenchServer(const std::string& configFolder,
                                               const std::string& encryptionPassword) {
    return std::make_unique<TServer>(configFolder, encryptionPassword);
}

std::string RunLinkPassword() {
    std::random_device random;
    std::string password;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        // Padding keeps every part at eight hex digits, so a draw of 42 gives "0000002a", and part
        // needs nine bytes with the terminator. Four parts make 32 characters.
        std::snprintf(part, sizeof part, "%08x", random());
        password += part;
    }
    return password;
}

}  // namespace halvo::bench
