// Connections that have not logged in, and failed logins, across hosts of
// the namespace lab: hlvsrvr runs in one host (with few descriptors where a
// test says so); a second host with many addresses opens idle connections
// past the cap, or sends failing logins without pause; a client of this
// test program's host still logs in, and the server's threads and
// descriptors come back to what an idle server holds. The attacking host
// may also hold a whole range of addresses (more than the caps), one
// connection each, and the server's log keeps what was written before an
// attack from thousands of them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>
#include <tuple>

#include "comms_test_util.h"
#include "hlvengineconfig.h"
#include "namespacelab.h"
#include "orxcommsmgr.h"
#include "orxconfig_settings.h"
#include "orxlocalsession.h"
#include "orxlogmgr.h"
#include "orxrequestcat.h"
#include "orxserver.h"
#include "orxsocket.h"
#include "server_child.h"
#include "serverstartup.h"

namespace halvo::testing {
namespace {

const char kRunning[] = "Running on all addresses and port 12565";

// A TCP connection from `from` to `to`:12565; -1 when it failed.
int ConnectFrom(const std::string& from, const std::string& to) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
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

// Whether the server has ended the connection (end of stream or a reset),
// without waiting.
bool ClosedNow(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

// Polls until `done`, at most the patience.
bool WaitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatience);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Waits until the server has ended the connection; false when it stays
// open for the generous limit.
bool WaitClosed(int fd) { return WaitUntil([&] { return ClosedNow(fd); }); }

// The engine log's events in the data folder, read through a local
// session of this process's engine (the server has ended).
std::vector<TORXLogEvent> LogOf(const std::string& dataFolder) {
    TORXEngine& engine = *TORXEngine::DefaultEngine();
    engine.SetActive(false);
    ConfigureEngine(engine, dataFolder + "/hlvsrvr");
    std::vector<TORXLogEvent> events;
    {
        TORXSession session;
        session.SetName("LogReader");
        ConfigureSession(session, false, false, "", "HalvoAdmin", engine.AdministratorPassword(), "LogReader");
        session.SetConnected(true);
        TORXLogManager& log = static_cast<TORXLocalSessionManager&>(session.SessionManager()).LogManager();
        log.BeginRead();
        TORXLogEvent event;
        for (bool more = log.ReadFirstEvent(event); more; more = log.ReadNextEvent(event)) events.push_back(event);
        log.EndRead();
    }
    engine.SetActive(false);
    return events;
}

// The descriptions of the logged events of a category.
std::vector<std::string> LoggedEvents(const std::string& dataFolder, std::int32_t category) {
    std::vector<std::string> texts;
    for (const TORXLogEvent& event : LogOf(dataFolder))
        if (event.Category == category) texts.push_back(event.Description);
    return texts;
}

std::size_t CountOf(const std::vector<std::string>& texts, const std::string& part) {
    return static_cast<std::size_t>(
        std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; }));
}

// The entries of /proc/<pid>/<folder>: the threads ("task") or the open
// descriptors ("fd") of a process.
std::size_t ProcEntries(pid_t pid, const char* folder) {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/" + folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

// The listen queue's overflows and drops in the network namespace of a
// process (TcpExt ListenOverflows + ListenDrops of /proc/<pid>/net/netstat):
// a connection the queue had no room for waits for the client's SYN
// retries, 1, 3 and 7 s after its first.
long ListenDrops(pid_t pid) {
    std::ifstream netstat("/proc/" + std::to_string(pid) + "/net/netstat");
    std::string names;
    std::string values;
    while (std::getline(netstat, names) && std::getline(netstat, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream nameWords(names);
        std::istringstream valueWords(values);
        std::string name;
        std::string value;
        long sum = 0;
        while (nameWords >> name && valueWords >> value)
            if (name == "ListenOverflows" || name == "ListenDrops") sum += std::atol(value.c_str());
        return sum;
    }
    return -1;
}

// `count` addresses of 198.18.0.0/20 for the attacking host, cheaply: the
// range is local to the host (it may bind any address of it) and the
// server's host routes it through the attacker's address.
std::vector<std::string> AddAddressRange(TNamespaceLab& lab, int host, int serverHost, int count) {
    if (!lab.Run(lab.HostProcess(host), {"ip", "route", "add", "local", "198.18.0.0/20", "dev",
                                         "eth" + std::to_string(host)}) ||
        !lab.Run(lab.HostProcess(serverHost), {"ip", "route", "add", "198.18.0.0/20", "via", lab.Address(host)}))
        return {};
    std::vector<std::string> addresses;
    for (int i = 0; i < count && i < 4094; ++i)
        addresses.push_back("198.18." + std::to_string((i + 1) / 256) + "." + std::to_string((i + 1) % 256));
    return addresses;
}

// The attacking host and its addresses besides its own: 192.0.2.<first>
// and on.
std::vector<std::string> AddAddresses(TNamespaceLab& lab, int host, int first, int count) {
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i) {
        const std::string address = "192.0.2." + std::to_string(first + i);
        if (!lab.Run(lab.HostProcess(host),
                     {"ip", "addr", "add", address + "/24", "dev", "eth" + std::to_string(host)}))
            return {};
        addresses.push_back(address);
    }
    return addresses;
}

// hlvsrvr in the lab host with the INI text, at most `descriptors` open
// descriptors when not 0.
std::unique_ptr<TServerChild> StartServer(TNamespaceLab& lab, int host, const std::string& root,
                                          const std::string& ini, int descriptors = 0) {
    std::filesystem::create_directories(root + "/run");
    WriteFile(root + "/hlvsrvr.ini", ini);
    std::vector<std::string> arguments{ServerProgram(), "--config", root + "/hlvsrvr.ini", "--data", root + "/data"};
    std::string program = ServerProgram();
    if (descriptors > 0) {
        program = "prlimit";
        const std::string limit = std::to_string(descriptors);
        arguments.insert(arguments.begin(), "--nofile=" + limit + ":" + limit);
    } else {
        arguments.erase(arguments.begin());
    }
    return std::make_unique<TServerChild>(program, arguments, ChildEnvironment(root + "/run"), &lab, host);
}

// ---------------------------------------------------------------- attacks

// What an attacking connection does: nothing after the TCP connect, the
// first byte of a frame and no more, the connect handshake and close, the
// handshake and stay, or the handshake and a failing login.
enum class TAttackKind { Idle, OneByte, Handshake, HandshakeStay, FailingLogin };

const char* KindName(TAttackKind kind) {
    switch (kind) {
        case TAttackKind::Idle: return "Idle";
        case TAttackKind::OneByte: return "OneByte";
        case TAttackKind::Handshake: return "Handshake";
        case TAttackKind::HandshakeStay: return "HandshakeStay";
        case TAttackKind::FailingLogin: return "FailingLogin";
    }
    return "";
}

// The attacker's side of a connection: its frames under the server's link
// keys (the built-in ones here); it gives up at the first receive time-out,
// and a transport failure raises.
using TAttackComms = RecordingCommsManager;

struct TAttackConnection {
    int Fd = -1;
    std::unique_ptr<TORXSocketWrapper> Socket;
    std::unique_ptr<TAttackComms> Comms;
};

// The received message's code; -1 when nothing came.
std::int32_t ReceiveCode(TAttackComms& comms) {
    bool keepWaiting = true;
    comms.ReceiveMessage(keepWaiting);
    if (!keepWaiting) return -1;
    comms.OpenReceivedMessage();
    return comms.ReceiveStream().RequestCode();
}

// A connection from `from` that does what the kind says; a failing login
// sends a wrong password, answers the server's question for other names
// with "no" and leaves the failed login's answer unread. Null when the
// server closed it first (a cap).
std::unique_ptr<TAttackConnection> StartAttackConnection(const TORXEngineManagerSettings& settings,
                                                         const std::string& from, const std::string& to,
                                                         TAttackKind kind) {
    const int fd = ConnectFrom(from, to);
    if (fd < 0) return nullptr;
    auto connection = std::make_unique<TAttackConnection>();
    connection->Fd = fd;
    connection->Socket = std::make_unique<TORXSocketWrapper>(fd);
    if (kind == TAttackKind::Idle) return connection;
    if (kind == TAttackKind::OneByte) {
        const char byte = 1;
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return nullptr;
        return connection;
    }
    connection->Comms = std::make_unique<TAttackComms>(settings);
    TAttackComms& comms = *connection->Comms;
    comms.AttachSocket(connection->Socket.get());
    comms.SetReceiveTimeout(kPatience / 1000);
    comms.SetEncryptedLink(true);
    try {
        comms.SetHandshake(true);
        comms.BeginMessage(rq::ConnectSession);
        TORXCommsMemoryStream& out = comms.CurrentStream();
        WriteConnectRequest(out, "ATTACKER:1", "Attack", true);
        comms.FinishMessage();
        comms.SendMessage();
        if (ReceiveCode(comms) != 0) return nullptr;
        if (kind != TAttackKind::FailingLogin) return connection;
        comms.SetHandshake(false);
        comms.BeginMessage(rq::LoginSession);
        comms.CurrentStream().WriteString("HalvoAdmin");
        comms.CurrentStream().WriteString("guess");
        comms.FinishMessage();
        comms.SendMessage();
        if (ReceiveCode(comms) != rq::LoginCallback) return connection;
        comms.BeginMessage(rq::LoginCallbackResponse);
        comms.CurrentStream().WriteBoolean(false);
        comms.CurrentStream().WriteString("");
        comms.CurrentStream().WriteString("");
        comms.CurrentStream().WriteBoolean(false);
        comms.FinishMessage();
        comms.SendMessage();
    } catch (const std::exception&) {
        return nullptr;
    }
    return connection;
}

// Threads in the attacking host, one per address, each opening connections
// of the kind without pause and keeping the newest open (more than the
// server lets one address hold; none after a handshake that closes), until
// Stop.
class TAttack {
public:
    explicit TAttack(TAttackKind kind = TAttackKind::FailingLogin) : kind_(kind) {
        settings_.SetSignature(kDefaultLinkSignature);
        settings_.SetEncryptionPassword(kDefaultLinkEncryptionPassword);
    }
    ~TAttack() { Stop(); }

    bool Start(const TNamespaceLab& lab, int host, const std::vector<std::string>& addresses, const std::string& to) {
        stop_ = false;
        return lab.RunIn(host, [&] {
            // Threads started here stay in the host's network namespace.
            for (const std::string& address : addresses)
                threads_.emplace_back([this, address, to] {
                    std::deque<std::unique_ptr<TAttackConnection>> open;
                    while (!stop_.load()) {
                        auto connection = StartAttackConnection(settings_, address, to, kind_);
                        if (connection == nullptr) continue;
                        ++opened_;
                        if (kind_ == TAttackKind::Handshake) continue;
                        open.push_back(std::move(connection));
                        if (open.size() > 160) open.pop_front();
                    }
                });
        });
    }
    void Stop() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }
    // Connections that did what the kind says so far.
    int Opened() const { return opened_.load(); }

private:
    TAttackKind kind_;
    TORXEngineManagerSettings settings_;
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0};
    std::vector<std::thread> threads_;
};

// Threads in the attacking host, each looking after its share of many
// addresses: every address holds one connection of the kind (idle, one
// byte), opened again as soon as the server closes it, until Stop; or
// (FailingLogin) every address in turn opens a new connection with a
// failing login in the place of its last one.
class TSpreadAttack {
public:
    explicit TSpreadAttack(TAttackKind kind) : kind_(kind) {
        settings_.SetSignature(kDefaultLinkSignature);
        settings_.SetEncryptionPassword(kDefaultLinkEncryptionPassword);
    }
    ~TSpreadAttack() { Stop(); }

    // `rounds`: how often each address takes its turn (0: until Stop).
    bool Start(const TNamespaceLab& lab, int host, const std::vector<std::string>& addresses, const std::string& to,
               int rounds = 0, std::size_t threads = 16) {
        stop_ = false;
        return lab.RunIn(host, [&] {
            for (std::size_t t = 0; t < threads; ++t) {
                std::vector<std::string> share;
                for (std::size_t i = t; i < addresses.size(); i += threads) share.push_back(addresses[i]);
                threads_.emplace_back([this, share, to, rounds] { Run(share, to, rounds); });
            }
        });
    }
    void Stop() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }
    // Whether every thread has done its rounds (its connections stay open
    // until Stop).
    bool Done() const { return done_.load() == static_cast<int>(threads_.size()); }
    // Connections that did what the kind says so far.
    int Opened() const { return opened_.load(); }

private:
    void Run(const std::vector<std::string>& share, const std::string& to, int rounds) {
        std::vector<std::unique_ptr<TAttackConnection>> open(share.size());
        const bool renew = kind_ == TAttackKind::FailingLogin;
        for (int round = 0; !stop_.load() && (rounds == 0 || round < rounds); ++round) {
            std::vector<pollfd> watched;
            for (std::size_t i = 0; i < share.size() && !stop_.load(); ++i) {
                if (open[i] != nullptr && !renew && !ClosedNow(open[i]->Fd)) {
                    watched.push_back({open[i]->Fd, POLLIN, 0});
                    continue;
                }
                open[i].reset();
                open[i] = StartAttackConnection(settings_, share[i], to, kind_);
                if (open[i] != nullptr) ++opened_;
            }
            // Every address holds its connection: wait for the server to
            // close one (a short poll, so that Stop is seen).
            if (!renew && watched.size() == share.size()) ::poll(watched.data(), watched.size(), 50);
        }
        ++done_;
        // Kept until the attack stops, so that the server reads each.
        while (rounds != 0 && !stop_.load()) {
            std::vector<pollfd> none;
            ::poll(none.data(), 0, 50);
        }
    }

    TAttackKind kind_;
    TORXEngineManagerSettings settings_;
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0};
    std::atomic<int> done_{0};
    std::vector<std::thread> threads_;
};

// ---------------------------------------------------------------- tests

// A lab of two hosts, the server's and the attacker's, with this process
// joined as a third (the clients'), and a folder for the server's files.
class ServerLoginsLab : public ::testing::Test {
protected:
    void SetUp() override {
        HALVO_REQUIRE_OWN_HOST();
        // The idle connections are this process's descriptors.
        RaiseDescriptorLimit();
        lab_ = std::make_unique<TNamespaceLab>();
        serverHost = lab_->AddHost("server");
        attacker = lab_->AddHost("attacker");
        self = lab_->JoinAsHost();
        ASSERT_TRUE(lab_->Problem().empty()) << lab_->Problem();
        ASSERT_GE(serverHost, 0);
        ASSERT_GE(attacker, 0);
        ASSERT_GE(self, 0);
    }
    TNamespaceLab& Lab() { return *lab_; }
    // A real client of this host logs in: "" or what went wrong.
    static std::string LogInOnce(const std::string& serverAddress) {
        auto client = NewClient("Client", {}, serverAddress);
        const std::string error = ConnectClient(*client);
        if (error.empty() && ServerNameOf(*client) != "hlvsrvr") return "no server name";
        return error;
    }
    // Whether the server's threads come back to idle: the thread cache
    // (10) may keep threads of an attack.
    static bool BackToIdle(pid_t pid, std::size_t idleThreads) {
        return WaitUntil([&] { return ProcEntries(pid, "task") <= idleThreads + 10; });
    }

    TTempFolder folder{"halvo-logins-lab"};
    int serverHost = -1;
    int attacker = -1;
    int self = -1;

private:
    std::unique_ptr<TNamespaceLab> lab_;
};

TEST_F(ServerLoginsLab, WithFewDescriptorsIdleConnectionsOfManyAddressesUpToTheCapLeaveRoomForAClient) {
    TNamespaceLab& lab = Lab();
    const std::vector<std::string> addresses = AddAddresses(lab, attacker, 101, 6);
    ASSERT_EQ(addresses.size(), 6u) << lab.Problem();

    // 1024 descriptors: the cap is a quarter of them. The deadline is far
    // off, so only the cap closes anything here.
    const std::string root = folder.Path();
    auto server = StartServer(lab, serverHost, root, "[Server]\nServer Login Deadline=600\n", 1024);
    ASSERT_TRUE(server->Started());
    ASSERT_TRUE(server->WaitForOutput(kRunning)) << server->Error();

    // 48 idle connections from each address, 288 in all: 32 past the cap.
    std::vector<int> idle;
    ASSERT_TRUE(lab.RunIn(attacker, [&] {
        for (const std::string& address : addresses)
            for (int i = 0; i < 48; ++i) idle.push_back(ConnectFrom(address, lab.Address(serverHost)));
    }));
    ASSERT_EQ(idle.size(), 288u);
    for (const int fd : idle) ASSERT_GE(fd, 0);
    const auto closed = [&] { return static_cast<std::size_t>(std::count_if(idle.begin(), idle.end(), ClosedNow)); };
    EXPECT_TRUE(WaitUntil([&] { return closed() >= 32; })) << closed();

    // A client of another address still logs in: one more idle connection
    // gives way, and no other.
    auto client = NewClient("Client", {}, lab.Address(serverHost));
    ASSERT_EQ(ConnectClient(*client), "");
    EXPECT_EQ(ServerNameOf(*client), "hlvsrvr");
    EXPECT_TRUE(WaitUntil([&] { return closed() >= 33; })) << closed();
    EXPECT_EQ(closed(), 33u);
    client.reset();
    for (const int fd : idle) ::close(fd);

    server->Signal(SIGINT);
    EXPECT_EQ(server->Wait(), 0) << server->Error();
    const std::vector<std::string> warnings = LoggedEvents(root + "/data", lgWarning);
    EXPECT_GE(CountOf(warnings, "that had not logged in was closed to serve one from"), 1u);
    EXPECT_EQ(CountOf(warnings, "did not log in within"), 0u);
    EXPECT_EQ(CountOf(LoggedEvents(root + "/data", lgInformation),
                      "The server serves at most 256 connections that have not logged in, not 1024: it may open "
                      "1024 files"),
              1u);
}

TEST_F(ServerLoginsLab, IdleConnectionsAreClosedAtTheDeadlineWithTheirAddressesNamed) {
    TNamespaceLab& lab = Lab();
    const std::vector<std::string> addresses = AddAddresses(lab, attacker, 101, 4);
    ASSERT_EQ(addresses.size(), 4u) << lab.Problem();
    const std::string root = folder.Path();
    auto server = StartServer(lab, serverHost, root, "[Server]\nServer Login Deadline=5\n");
    ASSERT_TRUE(server->WaitForOutput(kRunning)) << server->Error();

    // Two idle connections from each address, well within the caps.
    std::vector<int> idle;
    ASSERT_TRUE(lab.RunIn(attacker, [&] {
        for (const std::string& address : addresses)
            for (int i = 0; i < 2; ++i) idle.push_back(ConnectFrom(address, lab.Address(serverHost)));
    }));
    for (const int fd : idle) ASSERT_GE(fd, 0);
    // A logged-in client goes on while they are closed.
    auto client = NewClient("Client", {}, lab.Address(serverHost));
    ASSERT_EQ(ConnectClient(*client), "");
    for (const int fd : idle) EXPECT_TRUE(WaitClosed(fd));
    EXPECT_EQ(ServerNameOf(*client), "hlvsrvr");
    client.reset();
    for (const int fd : idle) ::close(fd);

    server->Signal(SIGINT);
    EXPECT_EQ(server->Wait(), 0) << server->Error();
    // Each address's two connections, closed in one sweep or in two.
    const std::vector<std::string> warnings = LoggedEvents(root + "/data", lgWarning);
    for (const std::string& address : addresses) {
        int closedCount = 0;
        for (const std::string& text : warnings) {
            if (text == "The connection from " + address + " was closed: it did not log in within 5 seconds")
                ++closedCount;
            const std::string many = " connections from " + address + " were closed: they did not log in within 5 seconds";
            if (text.size() > many.size() && text.compare(text.size() - many.size(), many.size(), many) == 0)
                closedCount += std::atoi(text.c_str());
        }
        EXPECT_EQ(closedCount, 2) << address;
    }
    EXPECT_EQ(CountOf(warnings, "to serve one from"), 0u);
}

// Each kind of attack from twelve addresses at a server with 1024
// descriptors, every attacking thread without pause and keeping up to 160
// connections open: a client of another host logs in during it, the server
// comes back to idle after it, SIGINT during it stops the server in order,
// and nothing but the summaries is written of the attackers' connections:
// no session of theirs was made (none wrote a connect event), the client's
// logins each wrote one.
class ServerLoginsAttack : public ServerLoginsLab, public ::testing::WithParamInterface<TAttackKind> {};

TEST_P(ServerLoginsAttack, MakesNoSessionWritesOnlySummariesAndKeepsNoClientOut) {
    TNamespaceLab& lab = Lab();
    const std::vector<std::string> addresses = AddAddresses(lab, attacker, 101, 12);
    ASSERT_EQ(addresses.size(), 12u) << lab.Problem();
    const std::string root = folder.Path();
    const std::string serverAddress = lab.Address(serverHost);
    auto server = StartServer(lab, serverHost, root, "", 1024);
    ASSERT_TRUE(server->WaitForOutput(kRunning)) << server->Error();
    const pid_t pid = server->Pid();
    ASSERT_EQ(ReadFile("/proc/" + std::to_string(pid) + "/comm"), "hlvsrvr\n");

    int logins = 0;
    const auto logInOnce = [&] {
        const std::string error = LogInOnce(serverAddress);
        if (error.empty()) ++logins;
        return error;
    };
    ASSERT_EQ(logInOnce(), "");
    const std::size_t idleThreads = ProcEntries(pid, "task");
    const std::size_t idleDescriptors = ProcEntries(pid, "fd");

    TAttack attack(GetParam());
    ASSERT_TRUE(attack.Start(lab, attacker, addresses, serverAddress));
    ASSERT_TRUE(WaitUntil([&] { return attack.Opened() >= 300; })) << attack.Opened();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(logInOnce(), "") << i;
    EXPECT_TRUE(server->Running());
    attack.Stop();

    EXPECT_TRUE(BackToIdle(pid, idleThreads))
        << ProcEntries(pid, "task") << " threads, " << idleThreads << " when idle";
    EXPECT_TRUE(WaitUntil([&] { return ProcEntries(pid, "fd") <= idleDescriptors + 2; }))
        << ProcEntries(pid, "fd") << " descriptors, " << idleDescriptors << " when idle";
    EXPECT_EQ(logInOnce(), "");

    ASSERT_TRUE(attack.Start(lab, attacker, addresses, serverAddress));
    const int before = attack.Opened();
    ASSERT_TRUE(WaitUntil([&] { return attack.Opened() >= before + 100; })) << attack.Opened() - before;
    server->Signal(SIGINT);
    EXPECT_EQ(server->Wait(), 0) << server->Error();
    attack.Stop();
    const std::vector<std::string> lines = server->OutputLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Stopped on all addresses and port 12565");

    int attackerEvents = 0;
    int clientConnects = 0;
    int endedWithoutLogin = 0;
    const std::set<std::string> attacking(addresses.begin(), addresses.end());
    for (const TORXLogEvent& event : LogOf(root + "/data")) {
        const bool fromAttacker = attacking.count(event.IPAddress) > 0;
        if (fromAttacker) ++attackerEvents;
        if (event.Category == lgInformation && event.Function == rq::ConnectSession && !event.IPAddress.empty() &&
            !fromAttacker)
            ++clientConnects;
        if (event.Function == rqConnectionsWithoutLogin &&
            event.Description.find("ended without a login since the last summary") != std::string::npos &&
            event.Description.find(" 192.0.2.") != std::string::npos)
            endedWithoutLogin += std::atoi(event.Description.c_str());
    }
    EXPECT_EQ(attackerEvents, 0);
    EXPECT_EQ(clientConnects, logins);
    EXPECT_GE(endedWithoutLogin, 1);
    if (GetParam() != TAttackKind::FailingLogin) return;
    // The failures were logged a few times an address (the first of a
    // minute on its own, the rest as a count, the stop's counts last), not
    // once each. (The log keeps its newest records: the attack's first
    // ones may be gone.)
    const std::vector<std::string> warnings = LoggedEvents(root + "/data", lgWarning);
    EXPECT_LE(CountOf(warnings, "The login of the user HalvoAdmin from the IP address 192.0.2."), 3u * 12u)
        << attack.Opened() << " failed logins";
    // The rest as counts, or, past the records an interval allows, folded
    // into the summary.
    EXPECT_GE(CountOf(warnings, "more logins from the IP address 192.0.2.") +
                  CountOf(LoggedEvents(root + "/data", lgInformation), "folded into this summary"),
              1u);
    EXPECT_EQ(CountOf(LoggedEvents(root + "/data", lgError), "Login failed"), 0u);
}

// The attacks at full strength, run by scripts/login_attack_campaign (which
// sets HALVO_ATTACK_SECONDS, the length of each attack): every kind from 12
// and from 60 addresses at descriptor limits of 1024 and 20000, a real
// client logging in every 3 s meanwhile. Printed: each login's time, how
// long the server took to be idle after the attack, and how long a SIGINT
// during the attack took to stop it.
TEST_F(ServerLoginsLab, AttackCampaign) {
    const char* seconds = std::getenv("HALVO_ATTACK_SECONDS");
    if (seconds == nullptr) GTEST_SKIP() << "run by scripts/login_attack_campaign";
    const auto length = std::chrono::seconds(std::max(1, std::atoi(seconds)));
    // HALVO_ATTACK_KINDS: the kinds to run, by name, separated by spaces
    // (all when unset).
    const char* kindsSet = std::getenv("HALVO_ATTACK_KINDS");
    const std::string kinds = kindsSet == nullptr ? "" : kindsSet;
    TNamespaceLab& lab = Lab();
    const std::vector<std::string> all = AddAddresses(lab, attacker, 101, 60);
    ASSERT_EQ(all.size(), 60u) << lab.Problem();
    const std::string serverAddress = lab.Address(serverHost);
    using Clock = std::chrono::steady_clock;
    const auto secondsSince = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    int run = 0;
    for (const int descriptors : {1024, 20000})
        for (const std::size_t count : {std::size_t{12}, std::size_t{60}})
            for (const TAttackKind kind : {TAttackKind::Idle, TAttackKind::Handshake, TAttackKind::HandshakeStay,
                                           TAttackKind::FailingLogin}) {
                if (!kinds.empty() && (" " + kinds + " ").find(std::string(" ") + KindName(kind) + " ") ==
                                          std::string::npos)
                    continue;
                const std::string name = std::string(KindName(kind)) + ", " + std::to_string(count) +
                                         " addresses, " + std::to_string(descriptors) + " descriptors";
                const std::string root = folder.Path() + "/run" + std::to_string(++run);
                auto server = StartServer(lab, serverHost, root, "", descriptors);
                ASSERT_TRUE(server->WaitForOutput(kRunning)) << name << ": " << server->Error();
                const pid_t pid = server->Pid();
                const auto logInOnce = [&] { return LogInOnce(serverAddress); };
                ASSERT_EQ(logInOnce(), "") << name;
                const std::size_t idleThreads = ProcEntries(pid, "task");
                const std::vector<std::string> addresses(all.begin(), all.begin() + static_cast<long>(count));
                TAttack attack(kind);
                const long dropsBefore = ListenDrops(pid);
                ASSERT_TRUE(attack.Start(lab, attacker, addresses, serverAddress));
                const auto end = Clock::now() + length;
                double worst = 0;
                int failed = 0;
                while (Clock::now() < end) {
                    const auto start = Clock::now();
                    const std::string error = logInOnce();
                    const double took = secondsSince(start);
                    worst = std::max(worst, took);
                    if (!error.empty()) ++failed;
                    std::cout << name << ": login " << std::fixed << std::setprecision(2) << took << " s"
                              << (error.empty() ? "" : " failed: " + error) << " (listen queue drops so far "
                              << ListenDrops(pid) - dropsBefore << ")" << std::endl;
                    std::this_thread::sleep_for(std::chrono::seconds(3));
                }
                attack.Stop();
                const auto stopped = Clock::now();
                BackToIdle(pid, idleThreads);
                std::cout << name << ": idle after " << secondsSince(stopped) << " s (" << ProcEntries(pid, "task")
                          << " threads, " << idleThreads << " idle), " << attack.Opened() << " attacking connections"
                          << std::endl;
                const int before = attack.Opened();
                ASSERT_TRUE(attack.Start(lab, attacker, addresses, serverAddress));
                ASSERT_TRUE(WaitUntil([&] { return attack.Opened() >= before + 100; })) << name;
                const auto signalled = Clock::now();
                server->Signal(SIGINT);
                EXPECT_EQ(server->Wait(), 0) << name;
                std::cout << name << ": stop " << secondsSince(signalled) << " s" << std::endl;
                attack.Stop();
                std::cout << name << ": worst login " << worst << " s, " << failed << " failed" << std::endl;
                EXPECT_EQ(failed, 0) << name;
            }
}

// The attacks from more addresses than the caps, run by
// scripts/login_attack_campaign: 300 addresses at 1024 descriptors and
// HALVO_ATTACK_ADDRESSES (2,000 when unset) at 20000, each address holding
// one idle connection, one with a byte of a frame, sending failing logins,
// or a mix of the three (a third each); a real client logs in every 2.5 s.
// Before each attack the server's log is given a real login and a failed
// one. Printed: each login's time, how long the server took to be idle
// after the attack, how long a SIGINT during it took to stop it, and
// whether the log still held the records written before the attack.
TEST_F(ServerLoginsLab, ManyAddressesCampaign) {
    const char* seconds = std::getenv("HALVO_ATTACK_SECONDS");
    if (seconds == nullptr) GTEST_SKIP() << "run by scripts/login_attack_campaign";
    const auto length = std::chrono::seconds(std::max(1, std::atoi(seconds)));
    const char* kindsSet = std::getenv("HALVO_ATTACK_KINDS");
    const std::string kinds = kindsSet == nullptr ? "" : kindsSet;
    const char* many = std::getenv("HALVO_ATTACK_ADDRESSES");
    const int thousands = many == nullptr ? 2000 : std::clamp(std::atoi(many), 1, 4094);
    TNamespaceLab& lab = Lab();
    const std::vector<std::string> all = AddAddressRange(lab, attacker, serverHost, std::max(thousands, 300));
    ASSERT_FALSE(all.empty()) << lab.Problem();
    const std::string serverAddress = lab.Address(serverHost);
    const std::string own = lab.Address(self);
    TORXEngineManagerSettings settings;
    settings.SetSignature(kDefaultLinkSignature);
    settings.SetEncryptionPassword(kDefaultLinkEncryptionPassword);
    using Clock = std::chrono::steady_clock;
    const auto secondsSince = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    enum class TMix { Idle, OneByte, FailingLogin, Mixed };
    const char* mixNames[] = {"Idle", "OneByte", "FailingLogin", "Mixed"};
    int run = 0;
    for (const auto& [count, descriptors] : {std::pair{300, 1024}, std::pair{thousands, 20000}})
        for (const TMix mix : {TMix::Idle, TMix::OneByte, TMix::FailingLogin, TMix::Mixed}) {
            const std::string mixName = mixNames[static_cast<int>(mix)];
            if (!kinds.empty() && (" " + kinds + " ").find(" " + mixName + " ") == std::string::npos) continue;
            const std::string name =
                mixName + ", " + std::to_string(count) + " addresses, " + std::to_string(descriptors) + " descriptors";
            const std::string root = folder.Path() + "/many" + std::to_string(++run);
            auto server = StartServer(lab, serverHost, root, "", descriptors);
            ASSERT_TRUE(server->WaitForOutput(kRunning)) << name << ": " << server->Error();
            const pid_t pid = server->Pid();
            const auto logInOnce = [&] { return LogInOnce(serverAddress); };
            // The history: a real login and a failed one.
            ASSERT_EQ(logInOnce(), "") << name;
            {
                auto failing = StartAttackConnection(settings, own, serverAddress, TAttackKind::FailingLogin);
                ASSERT_NE(failing, nullptr) << name;
                ReceiveCode(*failing->Comms);
            }
            const std::size_t idleThreads = ProcEntries(pid, "task");
            const std::vector<std::string> addresses(all.begin(), all.begin() + count);
            // The attacks: one kind on every address, or a third each.
            std::vector<std::unique_ptr<TSpreadAttack>> attacks;
            const auto startAttacks = [&] {
                attacks.clear();
                if (mix != TMix::Mixed) {
                    const TAttackKind kind = mix == TMix::Idle      ? TAttackKind::Idle
                                             : mix == TMix::OneByte ? TAttackKind::OneByte
                                                                    : TAttackKind::FailingLogin;
                    attacks.push_back(std::make_unique<TSpreadAttack>(kind));
                    return attacks.back()->Start(lab, attacker, addresses, serverAddress);
                }
                const std::size_t third = addresses.size() / 3;
                bool started = true;
                for (const auto& [kind, from, to] :
                     {std::tuple{TAttackKind::FailingLogin, std::size_t{0}, third},
                      std::tuple{TAttackKind::HandshakeStay, third, 2 * third},
                      std::tuple{TAttackKind::Idle, 2 * third, addresses.size()}}) {
                    attacks.push_back(std::make_unique<TSpreadAttack>(kind));
                    started &= attacks.back()->Start(
                        lab, attacker,
                        std::vector<std::string>(addresses.begin() + static_cast<long>(from),
                                                 addresses.begin() + static_cast<long>(to)),
                        serverAddress, 0, 6);
                }
                return started;
            };
            const auto opened = [&] {
                int sum = 0;
                for (const auto& attack : attacks) sum += attack->Opened();
                return sum;
            };
            const long dropsBefore = ListenDrops(pid);
            ASSERT_TRUE(startAttacks()) << name;
            const auto end = Clock::now() + length;
            double worst = 0;
            int failed = 0;
            int logins = 0;
            while (Clock::now() < end) {
                const auto start = Clock::now();
                const std::string error = logInOnce();
                const double took = secondsSince(start);
                // Where a slow login waits: a handshake alone (the accept,
                // the connection's thread and its place) beside the login.
                const auto probeStart = Clock::now();
                const bool answered =
                    StartAttackConnection(settings, own, serverAddress, TAttackKind::HandshakeStay) != nullptr;
                const double handshake = secondsSince(probeStart);
                worst = std::max(worst, took);
                ++logins;
                if (!error.empty()) ++failed;
                std::cout << name << ": login " << std::fixed << std::setprecision(2) << took << " s"
                          << (error.empty() ? "" : " failed: " + error) << " (a handshake after it "
                          << handshake << " s" << (answered ? "" : " unanswered") << "; listen queue drops so far "
                          << ListenDrops(pid) - dropsBefore << ")" << std::endl;
                // The real client's pace, not a wait for an event.
                std::this_thread::sleep_until(start + std::chrono::milliseconds(2500));
            }
            const int attacking = opened();
            attacks.clear();
            const auto stopped = Clock::now();
            BackToIdle(pid, idleThreads);
            const double idleAfter = secondsSince(stopped);
            std::cout << name << ": idle after " << idleAfter << " s (" << ProcEntries(pid, "task") << " threads, "
                      << idleThreads << " idle), " << attacking << " attacking connections" << std::endl;
            ASSERT_TRUE(startAttacks()) << name;
            ASSERT_TRUE(WaitUntil([&] { return opened() >= 100; })) << name;
            const auto signalled = Clock::now();
            server->Signal(SIGINT);
            EXPECT_EQ(server->Wait(), 0) << name;
            const double stop = secondsSince(signalled);
            attacks.clear();
            int starts = 0;
            int ownFailures = 0;
            int records = 0;
            for (const TORXLogEvent& event : LogOf(root + "/data")) {
                ++records;
                starts += event.Function == rqStartServer && event.Category == lgInformation;
                ownFailures += event.Description.find("from the IP address " + own + " failed") != std::string::npos;
            }
            const bool kept = starts == 1 && ownFailures == 1;
            std::cout << name << ": stop " << stop << " s; log " << records << " records, history "
                      << (kept ? "kept" : "LOST") << std::endl;
            std::cout << name << ": worst login " << worst << " s, " << failed << " of " << logins << " failed"
                      << std::endl;
            EXPECT_EQ(failed, 0) << name;
            EXPECT_TRUE(kept) << name;
        }
}

// More addresses than the cap of connections not logged in (256 at 1024
// descriptors), each holding one connection, idle or with one byte of a
// frame, opened again as soon as the server closes it: a client of another
// host still logs in every time, and the server is idle again after.
class ServerLoginsManyAddresses : public ServerLoginsLab, public ::testing::WithParamInterface<TAttackKind> {};

TEST_P(ServerLoginsManyAddresses, EachWithOneConnectionKeepNoClientOut) {
    TNamespaceLab& lab = Lab();
    const std::vector<std::string> addresses = AddAddressRange(lab, attacker, serverHost, 300);
    ASSERT_EQ(addresses.size(), 300u) << lab.Problem();
    const std::string root = folder.Path();
    const std::string serverAddress = lab.Address(serverHost);
    auto server = StartServer(lab, serverHost, root, "[Server]\nServer Login Deadline=600\n", 1024);
    ASSERT_TRUE(server->WaitForOutput(kRunning)) << server->Error();
    const pid_t pid = server->Pid();
    const auto logInOnce = [&] { return LogInOnce(serverAddress); };
    ASSERT_EQ(logInOnce(), "");
    const std::size_t idleThreads = ProcEntries(pid, "task");

    TSpreadAttack attack(GetParam());
    ASSERT_TRUE(attack.Start(lab, attacker, addresses, serverAddress));
    // Every address has its connection, and the server has closed some to
    // make room (they were opened again).
    ASSERT_TRUE(WaitUntil([&] { return attack.Opened() >= 400; })) << attack.Opened();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(logInOnce(), "") << i;
    EXPECT_TRUE(server->Running());
    attack.Stop();
    EXPECT_TRUE(BackToIdle(pid, idleThreads))
        << ProcEntries(pid, "task") << " threads, " << idleThreads << " when idle";
    EXPECT_EQ(logInOnce(), "");
    server->Signal(SIGINT);
    EXPECT_EQ(server->Wait(), 0) << server->Error();
    EXPECT_GE(CountOf(LoggedEvents(root + "/data", lgWarning), "that had not logged in was closed to serve one from"),
              1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServerLoginsManyAddresses, ::testing::Values(TAttackKind::Idle, TAttackKind::OneByte),
                         [](const ::testing::TestParamInfo<TAttackKind>& info) { return KindName(info.param); });

// The log's history after failing logins from 2,000 addresses: the first
// run's start, its real login and its failed login are still there after a
// restart and the attack, what the attack wrote is a few records, and its
// summary counts every connection of it.
TEST_F(ServerLoginsLab, FailingLoginsFromThousandsOfAddressesLeaveTheLogsHistory) {
    TNamespaceLab& lab = Lab();
    constexpr int kAddresses = 2000;
    const std::vector<std::string> addresses = AddAddressRange(lab, attacker, serverHost, kAddresses);
    ASSERT_EQ(addresses.size(), static_cast<std::size_t>(kAddresses)) << lab.Problem();
    const std::string root = folder.Path();
    const std::string serverAddress = lab.Address(serverHost);
    const std::string own = lab.Address(self);
    {
        auto server = StartServer(lab, serverHost, root, "");
        ASSERT_TRUE(server->WaitForOutput(kRunning)) << server->Error();
        auto client = NewClient("Client", {}, serverAddress);
        ASSERT_EQ(ConnectClient(*client), "");
        client.reset();
        TORXEngineManagerSettings settings;
        settings.SetSignature(kDefaultLinkSignature);
        settings.SetEncryptionPassword(kDefaultLinkEncryptionPassword);
        auto failing = StartAttackConnection(settings, own, serverAddress, TAttackKind::FailingLogin);
        ASSERT_NE(failing, nullptr);
        // The failed login's answer: the failure is counted by then.
        EXPECT_GT(ReceiveCode(*failing->Comms), 0);
        failing.reset();
        server->Signal(SIGINT);
        ASSERT_EQ(server->Wait(), 0) << server->Error();
    }
    auto server = StartServer(lab, serverHost, root, "");
    ASSERT_TRUE(server->WaitForOutput(kRunning)) << server->Error();
    const pid_t pid = server->Pid();
    {
        auto client = NewClient("Client", {}, serverAddress);
        ASSERT_EQ(ConnectClient(*client), "");
    }
    const std::size_t idleThreads = ProcEntries(pid, "task");
    TSpreadAttack attack(TAttackKind::FailingLogin);
    ASSERT_TRUE(attack.Start(lab, attacker, addresses, serverAddress, 1));
    ASSERT_TRUE(WaitUntil([&] { return attack.Done(); })) << attack.Opened();
    EXPECT_EQ(attack.Opened(), kAddresses);
    attack.Stop();
    EXPECT_TRUE(BackToIdle(pid, idleThreads))
        << ProcEntries(pid, "task") << " threads, " << idleThreads << " when idle";
    server->Signal(SIGINT);
    EXPECT_EQ(server->Wait(), 0) << server->Error();

    int starts = 0;
    int ownConnects = 0;
    int ownFailures = 0;
    int attackRecords = 0;
    long long endedWithoutLogin = 0;
    int folded = 0;
    for (const TORXLogEvent& event : LogOf(root + "/data")) {
        starts += event.Function == rqStartServer && event.Category == lgInformation;
        ownConnects += event.Function == rq::ConnectSession && event.IPAddress == own;
        ownFailures += event.Category == lgWarning &&
                       event.Description.find("The login of the user HalvoAdmin from the IP address " + own + " failed") == 0;
        if (event.Description.find("198.18.") != std::string::npos || event.IPAddress.find("198.18.") == 0)
            ++attackRecords;
        if (event.Function == rqConnectionsWithoutLogin) {
            endedWithoutLogin += std::atoll(event.Description.c_str());
            folded += event.Description.find("folded into this summary") != std::string::npos;
        }
    }
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(ownConnects, 2);
    EXPECT_EQ(ownFailures, 1);
    // A minute's records and its summary, or two of each when the attack
    // spanned the end of an interval.
    EXPECT_LE(attackRecords, 2 * (TORXServerLogins::kRecordsPerInterval + 1));
    EXPECT_GE(endedWithoutLogin, kAddresses);
    EXPECT_GE(folded, 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ServerLoginsAttack,
                         ::testing::Values(TAttackKind::Idle, TAttackKind::Handshake, TAttackKind::HandshakeStay,
                                           TAttackKind::FailingLogin),
                         [](const ::testing::TestParamInfo<TAttackKind>& info) { return KindName(info.param); });

}  // namespace
}  // namespace halvo::testing
