// The archive's test server: a separate process that serves an etServer
// engine configured as the archive's server is, for the tests of the
// archive and the server programs.
//
//   archive_peer serve [--link <signature> <encryption password>] [--port <port>] <folder> [<date-time request log>]
//     applies ConfigureEngine with the program path <folder>/hlvsrvr (so the
//     engine's configuration lives in the folder) and the link settings
//     given (the default ones without --link); then, for tests only, listens on 127.0.0.1 port 0 (or the port
//     given, as a server started again on its folder does) instead of
//     every address and port 12565. Prints the bound port on a line of its
//     own and runs until its standard input closes. With a log file, every
//     request for the server's date and time (the archive's keep-alive)
//     appends one byte to it before it is answered.
//
//   archive_peer counter <port> <data set> <program path> <count> <wait ms> <attempts>
//     a client: its own data module, connected to the server on the port
//     and the data set (program path: where its engine's configuration
//     goes); prints "ready", waits for a line on its input, then draws
//     <count> numbers from "DocumentNumber" with NextUniqueNumber and prints
//     each on a line of its own.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <string>

#include "orxcomps_engine.h"
#include "orxcomps_runtime.h"
#include "orxcomps_server.h"
#include "orxrequestcat.h"
#include "orxserver.h"
#include "datamodule_connect.h"
#include "dmsbmain.h"
#include "sbdbfunct.h"

using namespace halvo;

namespace {

// Counts the date-time requests in the log file, one byte each, written
// before the request is answered.
void LogDateTimeRequests(TORXEngine& engine, const std::string& log) {
    auto* server = dynamic_cast<TORXServerEngineManager*>(&engine.Instance().ServerEngine()->Manager());
    if (server == nullptr) throw std::runtime_error("the server engine takes no request handlers");
    const TORXRequestHandler* found = server->FindRequestHandler(rq::GetServerDateTime);
    if (found == nullptr) throw std::runtime_error("no date-time request handler");
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + log);
    server->RegisterRequestHandler(rq::GetServerDateTime,
                                   [fd, answer = *found](TORXServerThread& thread, TORXServerSessionManager* session) {
                                       if (::write(fd, "x", 1) != 1) return false;
                                       return answer(thread, session);
                                   });
}

int Serve(const std::string& folder, const std::string& requestLog, const TsbLinkSettings& link, std::int32_t port) {
    TORXEngine& engine = *TORXEngine::DefaultEngine();
    engine.SetEngineType(etServer);
    ConfigureEngine(engine, folder + "/hlvsrvr", link);
    if (!requestLog.empty()) LogDateTimeRequests(engine, requestLog);
    engine.SetServerAddress("127.0.0.1");
    engine.SetServerPort(port);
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
        if (mode == "serve") {
            TsbLinkSettings link;
            std::int32_t port = 0;
            int next = 2;
            if (next + 2 < argc && std::string(argv[next]) == "--link") {
                link = TsbLinkSettings{argv[next + 1], argv[next + 2]};
                next += 3;
            }
            if (next + 1 < argc && std::string(argv[next]) == "--port") {
                port = std::stoi(argv[next + 1]);
                next += 2;
            }
            if (argc - next == 1 || argc - next == 2)
                return Serve(argv[next], argc - next == 2 ? argv[next + 1] : "", link, port);
        }
        if (mode == "counter" && argc == 8) return Counter(argv);
        std::cerr << "usage: archive_peer serve [--link <signature> <encryption password>] [--port <port>] <folder> "
                     "[<date-time request log>]\n"
                     "       archive_peer counter <port> <data set> <program path> <count> <wait ms> <attempts>\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
