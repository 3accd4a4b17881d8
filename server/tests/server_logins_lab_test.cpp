// Connections that have not logged in, across hosts of the namespace lab:
// hlvsrvr runs in one host with its INI file's login limits; a second host
// with many addresses opens idle connections past the total cap; a client
// of this test program's host still logs in, and the idle connections are
// closed once the login deadline has passed, each address named in the
// server's log.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "namespacelab.h"
#include "orxlocalsession.h"
#include "orxlogmgr.h"
#include "server_child.h"

namespace halvo::testing {
namespace {

// A TCP connection from `from` to `to`:12565; -1 when it failed.
int ConnectFrom(const std::string& from, const std::string& to) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(12565);
    ::inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Waits until the server has ended the connection (end of stream or a
// reset); false when it stays open for the generous limit.
bool WaitClosed(int fd) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char byte = 0;
        if (::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) return true;
    }
    return false;
}

// The descriptions of the engine log's Warning events of the data folder,
// read through a local session of this process's engine (the server has
// ended).
std::vector<std::string> LoggedWarnings(const std::string& dataFolder) {
    TORXEngine& engine = *TORXEngine::DefaultEngine();
    engine.SetActive(false);
    ConfigureEngine(engine, dataFolder + "/hlvsrvr");
    std::vector<std::string> warnings;
    {
        TORXSession session;
        session.SetName("LogReader");
        ConfigureSession(session, false, false, "", "HalvoAdmin", engine.AdministratorPassword(), "LogReader");
        session.SetConnected(true);
        TORXLogManager& log = static_cast<TORXLocalSessionManager&>(session.SessionManager()).LogManager();
        log.BeginRead();
        TORXLogEvent event;
        for (bool more = log.ReadFirstEvent(event); more; more = log.ReadNextEvent(event))
            if (event.Category == lgWarning) warnings.push_back(event.Description);
        log.EndRead();
    }
    engine.SetActive(false);
    return warnings;
}

TEST(ServerLoginsLab, OneHostWithManyAddressesKeepsNobodyOutAndItsIdleConnectionsAreClosed) {
    HALVO_REQUIRE_OWN_HOST();
    TTempFolder folder("halvo-logins-lab");
    TNamespaceLab lab;
    const int serverHost = lab.AddHost("server");
    const int attacker = lab.AddHost("attacker");
    const int self = lab.JoinAsHost();
    ASSERT_TRUE(lab.Problem().empty()) << lab.Problem();
    ASSERT_GE(serverHost, 0);
    ASSERT_GE(attacker, 0);
    ASSERT_GE(self, 0);
    // The attacking host's addresses besides its own.
    const std::vector<std::string> addresses{"192.0.2.101", "192.0.2.102", "192.0.2.103", "192.0.2.104"};
    for (const std::string& address : addresses)
        ASSERT_TRUE(lab.Run(lab.HostProcess(attacker), {"ip", "addr", "add", address + "/24", "dev",
                                                        "eth" + std::to_string(attacker)}))
            << lab.Problem();

    const std::string root = folder.Path();
    std::filesystem::create_directories(root + "/run");
    // At most 24 connections not logged in; 5 seconds to log in.
    WriteFile(root + "/hlvsrvr.ini", "[Server]\nServer Maximum Pending Logins=24\nServer Login Deadline=5\n");
    TServerChild server(ServerProgram(), {"--config", root + "/hlvsrvr.ini", "--data", root + "/data"},
                        ChildEnvironment(root + "/run"), &lab, serverHost);
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(server.WaitForOutput("Running on all addresses and port 12565")) << server.Error();

    // 8 idle connections from each address: past the total cap.
    std::vector<int> idle;
    ASSERT_TRUE(lab.RunIn(attacker, [&] {
        for (const std::string& address : addresses)
            for (int i = 0; i < 8; ++i) idle.push_back(ConnectFrom(address, lab.Address(serverHost)));
    }));
    ASSERT_EQ(idle.size(), 32u);
    for (const int fd : idle) ASSERT_GE(fd, 0);

    // A client of another address still logs in.
    auto client = NewClient("Client", {}, lab.Address(serverHost));
    ASSERT_EQ(ConnectClient(*client), "");
    EXPECT_EQ(ServerNameOf(*client), "hlvsrvr");
    // Every idle connection is closed (by the cap or after the deadline),
    // while the logged-in client goes on.
    for (const int fd : idle) EXPECT_TRUE(WaitClosed(fd));
    EXPECT_EQ(ServerNameOf(*client), "hlvsrvr");
    client.reset();
    for (const int fd : idle) ::close(fd);

    server.Signal(SIGINT);
    EXPECT_EQ(server.Wait(), 0) << server.Error();
    const std::vector<std::string> warnings = LoggedWarnings(root + "/data");
    int madeRoom = 0;
    for (const std::string& warning : warnings)
        if (warning.find("that had not logged in was closed to serve one from") != std::string::npos) ++madeRoom;
    EXPECT_GE(madeRoom, 1);
    for (const std::string& address : addresses) {
        bool named = false;
        for (const std::string& warning : warnings)
            named = named || ((warning.find("from " + address + " w") != std::string::npos) &&
                              warning.find("did not log in within 5 seconds") != std::string::npos);
        EXPECT_TRUE(named) << address;
    }
}

}  // namespace
}  // namespace halvo::testing
