// The components' test peer: a separate process that serves an etServer
// engine for the remote tests.
//
//   components_peer serve <folder>
//     starts a server engine through the default TORXEngine on 127.0.0.1,
//     port 0, with its configuration in the folder; prints the bound port
//     on a line of its own and runs until its standard input closes.
#include <iostream>
#include <string>

#include "orxcomps_engine.h"
#include "orxcomps_runtime.h"

using namespace halvo;

namespace {

int Serve(const std::string& folder) {
    TORXEngine& engine = *TORXEngine::DefaultEngine();
    engine.SetEngineType(etServer);
    engine.SetConfigPath(folder);
    engine.SetServerAddress("127.0.0.1");
    engine.SetServerPort(0);
    engine.SetActive(true);
    std::cout << engine.Instance().ServerEngine()->ListeningPort() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    engine.SetActive(false);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ComponentsRuntime runtime;
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "serve" && argc == 3) return Serve(argv[2]);
        std::cerr << "usage: components_peer serve <folder>\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
