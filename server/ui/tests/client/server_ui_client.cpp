// A client session of the server window's tests, as a child process: a
// remote session to 127.0.0.1:12565 set up as the archive sets up its own
// (ConfigureSession, ConfigureRemoteSession), connected at start without a
// login, then driven by lines on standard input:
//   "login <user> <password>"  logs in
//   "logout"                    logs out (the server closes the session)
//   "disconnect"                disconnects as a client ends
//   "drop"                      closes the socket without disconnecting;
//                               the process then ends at once, leaving
//                               the session on the server
//   "quit"                      disconnects and ends
// Each start and command answers one line on standard output: "connected
// <session id>", "ok", or "error <message>". The first argument, when
// given, is the session name; the second the session description; the
// third a number of sessions to open at once (each on its own thread; the
// commands then drive the first, and the rest end with the process).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "orxcomps_engine.h"
#include "orxcomps_runtime.h"
#include "orxcomps_session.h"
#include "orxmixed.h"
#include "orxremote.h"
#include "sbdbfunct.h"

using namespace halvo;

int main(int argc, char** argv) {
    ComponentsRuntime runtime;
    const std::string name = argc > 1 ? argv[1] : "Client";
    const std::string description = argc > 2 ? argv[2] : "Test client";
    // The component holds the settings the archive gives its sessions.
    TORXSession settings;
    ConfigureSession(settings, false, true, "127.0.0.1", "HalvoAdmin",
                     TORXEngine::DefaultEngine()->AdministratorPassword(), name);
    ConfigureRemoteSession(settings);
    const int count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    std::vector<std::unique_ptr<TORXRemoteSessionManager>> sessions;
    for (int i = 0; i < count; ++i) {
        auto session = std::make_unique<TORXRemoteSessionManager>(TORXEngine::DefaultEngine()->EngineManager());
        session->SetRemoteAddress(settings.RemoteAddress());
        session->SetRemotePort(settings.RemotePort());
        session->SetRemoteEncryption(settings.RemoteEncryption());
        session->LinkSettings().SetSignature(settings.RemoteSignature());
        session->LinkSettings().SetEncryptionPassword(settings.RemoteEncryptionPassword());
        sessions.push_back(std::move(session));
    }
    std::vector<std::string> errors(sessions.size());
    std::vector<std::thread> connecting;
    for (std::size_t i = 0; i < sessions.size(); ++i)
        connecting.emplace_back([&, i] {
            try {
                sessions[i]->Connect(LocalProcessIdentification(), name, description);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    for (auto& t : connecting) t.join();
    for (const std::string& error : errors) {
        if (error.empty()) continue;
        std::cout << "error " << error << std::endl;
        return 1;
    }
    std::unique_ptr<TORXRemoteSessionManager>& session = sessions.front();
    std::cout << "connected " << session->ServerSessionID() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        try {
            if (command == "login") {
                std::string user, password;
                words >> user >> password;
                session->Login(user, password);
            } else if (command == "logout") {
                session->Logout();
            } else if (command == "disconnect") {
                session->Disconnect();
            } else if (command == "drop") {
                session->Comms().Socket()->Shutdown();
                std::cout << "ok" << std::endl;
                std::_Exit(0);
            } else if (command == "quit") {
                sessions.clear();
                std::cout << "ok" << std::endl;
                return 0;
            } else {
                std::cout << "error unknown command " << command << std::endl;
                continue;
            }
            std::cout << "ok" << std::endl;
        } catch (const std::exception& e) {
            std::cout << "error " << e.what() << std::endl;
        }
    }
    return 0;
}
