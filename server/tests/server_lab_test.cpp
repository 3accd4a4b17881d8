// Discovery across hosts of the namespace lab: hlvsrvr runs as a service in
// two hosts; this test program joins the lab as a client host, and a fourth
// host listens as a second client. Every answer is a broadcast, so both
// clients receive both servers' names.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "archive_peer.h"
#include "namespacelab.h"
#include "server_child.h"
#include "serverdiscovery.h"

namespace halvo::testing {
namespace {

// The names received on the socket until `count` arrived, sorted.
std::vector<std::string> Answers(int fd, std::size_t count) {
    std::vector<std::string> names;
    std::string bytes;
    std::uint16_t port = 0;
    while (names.size() < count && ReceiveUdp(fd, bytes, port)) {
        EXPECT_EQ(port, kDiscoveryAnswerFromPort);
        names.push_back(bytes);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ServerLab, TwoServersAnswerOneHelloAndTwoClientsReceiveEveryAnswer) {
    HALVO_REQUIRE_OWN_HOST();
    TTempFolder folder("halvo-server-lab");
    TNamespaceLab lab;
    const int serverA = lab.AddHost("server-a");
    const int serverB = lab.AddHost("server-b");
    const int otherClient = lab.AddHost("client-d");
    const int self = lab.JoinAsHost();
    ASSERT_TRUE(lab.Problem().empty()) << lab.Problem();
    ASSERT_GE(serverA, 0);
    ASSERT_GE(serverB, 0);
    ASSERT_GE(otherClient, 0);
    ASSERT_GE(self, 0);

    std::vector<std::unique_ptr<TNotifySocket>> notify;
    std::vector<std::unique_ptr<TServerChild>> servers;
    for (const int host : {serverA, serverB}) {
        const std::string root = folder.Path() + "/host" + std::to_string(host);
        std::filesystem::create_directories(root + "/run");
        notify.push_back(std::make_unique<TNotifySocket>(root + "/notify"));
        servers.push_back(std::make_unique<TServerChild>(
            ServerProgram(),
            std::vector<std::string>{"--service", "--config", root + "/hlvsrvr.ini", "--data", root + "/data"},
            ChildEnvironment(root + "/run", notify.back()->Path()), &lab, host));
        ASSERT_TRUE(servers.back()->Started());
    }
    for (std::size_t i = 0; i < servers.size(); ++i)
        ASSERT_TRUE(notify[i]->WaitFor("READY=1")) << servers[i]->Error();

    int otherAnswers = -1;
    ASSERT_TRUE(lab.RunIn(otherClient, [&] { otherAnswers = OpenUdp(kDiscoveryAnswerPort); }));
    const int hello = OpenUdp(kDiscoveryClientPort);
    const int answers = OpenUdp(kDiscoveryAnswerPort);
    ASSERT_GE(otherAnswers, 0);
    ASSERT_GE(hello, 0);
    ASSERT_GE(answers, 0);

    ASSERT_TRUE(Broadcast(hello, "HLVCLIENT", kDiscoveryListenPort));
    const std::vector<std::string> both{"server-a", "server-b"};
    EXPECT_EQ(Answers(answers, 2), both);
    EXPECT_EQ(Answers(otherAnswers, 2), both);

    for (auto& server : servers) {
        server->Signal(SIGTERM);
        EXPECT_EQ(server->Wait(), 0) << server->Error();
    }
    ::close(hello);
    ::close(answers);
    ::close(otherAnswers);
}

}  // namespace
}  // namespace halvo::testing
