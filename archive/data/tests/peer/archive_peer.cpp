// The archive's test server: a separate process that serves an etServer
// engine configured as the archive's server is, for the tests of the
// archive and the server programs.
//
//   archive_peer serve <folder>
//     applies ConfigureEngine with the program path <folder>/hlvsrvr (so the
//     engine's configuration lives in the folder) and the default link
//     settings; then, for tests only, listens on 127.0.0.1 port 0 instead of
//     every address and port 12565. Prints the bound port on a line of its
//     own and runs until its standard input closes.
//
//   archive_peer counter <port> <data set> <program path> <count> <wait ms> <attempts>
//     a client: its own data module, connected to the server on the port
//     and the data set (program path: where its engine's configuration
//     goes); prints "ready", waits for a line on its input, then draws
//     <count> numbers from "DocumentNumber" with NextUniqueNumber and prints
//     each on a line of its own.
#include <iostream>
#include <string>

#include "orxcomps_engine.h"
#include "orxcomps_runtime.h"
#include "orxcomps_server.h"
#include "datamodule_connect.h"
#include "dmsbmain.h"
#include "sbdbfunct.h"

using namespace halvo;

namespace {

int Serve(const std::string& folder) {
    TORXEngine& engine = *TORXEngine::DefaultEngine();
    engine.SetEngineType(etServer);
    ConfigureEngine(engine, folder + "/hlvsrvr");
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

int Counter(char** argv) {
    const std::int32_t port = std::stoi(argv[2]);
    const std::string dataSet = argv[3];
    TformdmSbMain module(nullptr, argv[4]);
    const int count = std::stoi(argv[5]);
    const std::int32_t waitMs = std::stoi(argv[6]);
    const std::int32_t attempts = std::stoi(argv[7]);
    testing::ConnectDataModule(module, port, kMainSessionName, dataSet, "");
    std::cout << "ready" << std::endl;
    std::string line;
    if (!std::getline(std::cin, line)) return 1;
    for (int i = 0; i < count; ++i)
        std::cout << module.NextUniqueNumber("DocumentNumber", "Document ID", waitMs, attempts) << "\n";
    std::cout.flush();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ComponentsRuntime runtime;
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "serve" && argc == 3) return Serve(argv[2]);
        if (mode == "counter" && argc == 8) return Counter(argv);
        std::cerr << "usage: archive_peer serve <folder>\n"
                     "       archive_peer counter <port> <data set> <program path> <count> <wait ms> <attempts>\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
