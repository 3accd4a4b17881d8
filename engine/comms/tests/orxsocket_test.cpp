#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <unistd.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comms_test_util.h"
#include "orxsocket.h"
#include "ossocket.h"

using namespace halvo;
using namespace halvo::testing;

namespace {

// Serves a connection by echoing every byte until the peer closes.
class EchoThread : public TORXServerClientThread {
public:
    using TORXServerClientThread::TORXServerClientThread;
    static std::atomic<int> serving;

protected:
    void ServeClient() override {
        ++serving;
        TORXMemoryStream buffer;
        TORXServerClientSocketWrapper& client = *Client();
        while (client.IsOpen()) {
            client.WaitReadable(-1);
            buffer.SetSize(0);
            if (client.Receive(buffer, 64) == 0) break;
            buffer.SetCurrentPosition(0);
            client.Send(buffer, buffer.Size());
        }
        --serving;
    }
};
std::atomic<int> EchoThread::serving{0};

// A server socket on an ephemeral loopback port whose connections echo.
struct EchoServer {
    std::vector<std::weak_ptr<TORXServerClientThread>> made;
    std::mutex madeMutex;
    // Last, so that it closes (and its accept thread ends) before the list
    // its hook fills goes.
    TORXServerSocket socket;
    explicit EchoServer(std::int32_t cacheSize = DefaultThreadCacheSize, TORXAdmitHook admit = {}) {
        socket.SetAddress("127.0.0.1");
        socket.SetThreadCacheSize(cacheSize);
        if (admit) socket.SetOnAdmit(std::move(admit));
        socket.SetOnGetThread([this](TORXServerSocketWrapper& server) {
            auto thread = std::make_shared<EchoThread>(&server);
            std::lock_guard<std::mutex> lock(madeMutex);
            made.push_back(thread);
            return thread;
        });
        socket.Open();
    }
    std::int32_t Port() const { return socket.BoundPort(); }
    int Ended() {
        std::lock_guard<std::mutex> lock(madeMutex);
        int n = 0;
        for (const auto& w : made) n += w.expired() ? 1 : 0;
        return n;
    }
};

// A connected client that has had one byte echoed, so a thread serves it.
std::unique_ptr<TORXClientSocket> ConnectEchoed(std::int32_t port) {
    auto client = std::make_unique<TORXClientSocket>();
    client->SetAddress("127.0.0.1");
    client->SetPort(port);
    client->Open();
    TORXMemoryStream out;
    out.WriteByte(42);
    out.SetCurrentPosition(0);
    EXPECT_EQ(client->Wrapper().Send(out, 1), 1);
    TORXMemoryStream in;
    client->Wrapper().WaitReadable(5000);
    EXPECT_EQ(client->Wrapper().Receive(in, 1), 1);
    return client;
}

// Whether a new connection to the port is closed by the server without a
// byte sent.
bool ClosedByTheServer(std::int32_t port) {
    TORXClientSocket client;
    client.SetAddress("127.0.0.1");
    client.SetPort(port);
    client.Open();
    TORXMemoryStream in;
    return client.Wrapper().WaitReadable(60000) && client.Wrapper().Receive(in, 1) == 0;
}

std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(OrxSocket, MisuseAndFailureTexts) {
    std::int32_t closedPort = 0;
    {
        EchoServer server;
        closedPort = server.Port();
    }
    EchoServer open;
    struct Case {
        const char* name;
        std::function<void()> action;
        const char* text;
    } cases[] = {
        {"closed port",
         [&] {
             TORXClientSocket c;
             c.SetAddress("127.0.0.1");
             c.SetPort(closedPort);
             c.Open();
         },
         "Socket error: Connection refused (111), on API 'connect'"},
        {"no address",
         [] {
             TORXClientSocket c;
             c.SetPort(80);
             c.Open();
         },
         "No socket address specified"},
        {"listen twice", [&] { open.socket.Wrapper().Listen("", "127.0.0.1", 0, ""); },
         "Cannot listen on an open socket"},
        {"connect twice",
         [&] {
             auto c = ConnectEchoed(open.Port());
             c->Wrapper().Connect("", "127.0.0.1", open.Port(), "");
         },
         "Socket already open"},
        {"change while open", [&] { open.socket.SetAddress("127.0.0.2"); },
         "Cannot perform this operation when the socket is open"},
        {"bad address text",
         [] {
             TORXClientSocket c;
             c.SetAddress("300.1.1.1");
             c.Open();
         },
         "Socket error: Invalid argument (22), on API 'inet_pton'"},
    };
    for (const Case& c : cases) EXPECT_EQ(MessageOf(c.action), c.text) << c.name;
}

TEST(OrxSocket, UnresolvableHostRaisesBeforeAnyConnect) {
    TORXClientSocket c;
    bool connecting = false;
    c.SetOnConnecting([&](TORXCustomSocket&) { connecting = true; });
    c.SetHost("no-such-host.invalid");
    c.SetPort(12565);
    const std::string text = MessageOf([&] { c.Open(); });
    EXPECT_EQ(text.rfind("Socket error: ", 0), 0u) << text;
    EXPECT_NE(text.find("on API 'getaddrinfo'"), std::string::npos) << text;
    EXPECT_FALSE(connecting);
    EXPECT_FALSE(c.Active());
}

TEST(OrxSocket, SettersWhileOpenCompareIgnoringCase) {
    TORXServerSocket s;
    s.SetService("No-Such-Service-Here");
    s.SetAddress("127.0.0.1");
    s.Open();
    EXPECT_TRUE(s.Active());
    EXPECT_NE(s.BoundPort(), 0);  // an unknown service binds port 0: any free port
    EXPECT_EQ(MessageOf([&] { s.SetService("no-such-service-HERE"); }), "");
    EXPECT_EQ(MessageOf([&] { s.SetAddress("127.0.0.1"); }), "");
    EXPECT_EQ(MessageOf([&] { s.SetPort(0); }), "");
    EXPECT_EQ(MessageOf([&] { s.SetService("other"); }),
              "Cannot perform this operation when the socket is open");
    EXPECT_EQ(MessageOf([&] { s.SetPort(5); }),
              "Cannot perform this operation when the socket is open");
    s.Close();
    EXPECT_FALSE(s.Active());
    EXPECT_EQ(MessageOf([&] { s.SetService("other"); }), "");
    EXPECT_EQ(s.Service(), "other");
}

TEST(OrxSocket, ClientEventsAndPeerAddress) {
    EchoServer server;
    std::vector<std::int32_t> kinds;
    TORXClientSocketWrapper wrapper;
    wrapper.SetOnEvent([&](TORXSocketWrapper&, std::int32_t kind, TORXSocketWrapper*) {
        kinds.push_back(kind);
    });
    wrapper.Connect("localhost", "", server.Port(), "");
    EXPECT_EQ(wrapper.GetPeerAddress(), "127.0.0.1");
    wrapper.Close();
    EXPECT_FALSE(wrapper.IsOpen());
    EXPECT_EQ(wrapper.GetPeerAddress(), "");
    EXPECT_EQ(kinds, (std::vector<std::int32_t>{SocketEventConnecting, SocketEventConnected,
                                                 SocketEventDisconnecting}));
}

TEST(OrxSocket, CacheOfTenKeepsTenOfTwelveThreads) {
    EchoServer server;
    std::vector<std::unique_ptr<TORXClientSocket>> clients;
    for (int i = 0; i < 12; ++i) clients.push_back(ConnectEchoed(server.Port()));
    EXPECT_EQ(server.socket.Wrapper().ThreadCount(), 12);
    EXPECT_TRUE(WaitUntil([&] { return server.socket.Wrapper().ClientCount() == 12; }));
    auto threads = server.socket.Wrapper().Threads();
    int cached = 0;
    for (const auto& t : threads) cached += t->Cached() ? 1 : 0;
    EXPECT_EQ(cached, 10);
    threads.clear();
    clients.clear();
    EXPECT_TRUE(WaitUntil([&] { return server.Ended() == 2; }));
    EXPECT_EQ(server.socket.Wrapper().ThreadCount(), 10);
    EXPECT_TRUE(WaitUntil([&] { return server.socket.Wrapper().ClientCount() == 0; }));

    // The idle threads serve the next clients: no new thread is made.
    auto again = ConnectEchoed(server.Port());
    EXPECT_EQ(server.made.size(), 12u);
}

TEST(OrxSocket, GrowingTheCacheLeavesRunningUncachedThreadsUncached) {
    EchoServer server;
    std::vector<std::unique_ptr<TORXClientSocket>> clients;
    for (int i = 0; i < 12; ++i) clients.push_back(ConnectEchoed(server.Port()));
    server.socket.SetThreadCacheSize(20);
    clients.clear();
    EXPECT_TRUE(WaitUntil([&] { return server.Ended() == 2; }));
    EXPECT_EQ(server.socket.Wrapper().ThreadCount(), 10);

    // Shrinking uncaches the threads beyond the new size.
    server.socket.SetThreadCacheSize(4);
    int cached = 0;
    for (const auto& t : server.socket.Wrapper().Threads()) cached += t->Cached() ? 1 : 0;
    EXPECT_EQ(cached, 4);
}

// The close ends threads blocked reading from silent clients: left to
// wait, they would wait as long as their clients stay.
TEST(OrxSocket, ClosingTheServerEndsBlockedThreadsAtOnce) {
    auto server = std::make_unique<EchoServer>();
    std::vector<std::unique_ptr<TORXClientSocket>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(ConnectEchoed(server->Port()));
    ASSERT_TRUE(WaitUntil([] { return EchoThread::serving.load() == 3; }));
    EXPECT_TRUE(EndsWithin([&] { server->socket.Close(); }, [&] { clients.clear(); }))
        << "the close waited for its clients";
    EXPECT_EQ(server->socket.Wrapper().ThreadCount(), 0);
    EXPECT_EQ(server->Ended(), 3);
    EXPECT_EQ(EchoThread::serving.load(), 0);
    EXPECT_FALSE(server->socket.Active());
    // The port is free again at once and can be listened on anew.
    server->socket.Open();
    auto client = ConnectEchoed(server->Port());
    EXPECT_TRUE(client->Active());
}

// Connection threads run on the process's pooled stacks, and every stack
// comes back: from threads that end after their connection (no cache) and
// from those the server's close ends.
TEST(OrxSocket, ConnectionThreadsRunOnPooledStacksThatComeBack) {
    TORXThreadStackPool& pool = TORXThreadStackPool::Instance();
    ASSERT_TRUE(WaitUntil([&] { return pool.InUse() == 0; }));
    auto server = std::make_unique<EchoServer>(0);
    std::vector<std::unique_ptr<TORXClientSocket>> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(ConnectEchoed(server->Port()));
    ASSERT_TRUE(WaitUntil([] { return EchoThread::serving.load() == 3; }));
    EXPECT_EQ(pool.InUse(), 3u);
    clients.clear();
    EXPECT_TRUE(WaitUntil([&] { return server->Ended() == 3 && pool.InUse() == 0; })) << pool.InUse();
    for (int i = 0; i < 2; ++i) clients.push_back(ConnectEchoed(server->Port()));
    ASSERT_TRUE(WaitUntil([] { return EchoThread::serving.load() == 2; }));
    EXPECT_EQ(pool.InUse(), 2u);
    server->socket.Close();
    EXPECT_TRUE(WaitUntil([&] { return pool.InUse() == 0; })) << pool.InUse();
}

// A close that ends a crowd of threads at once: the threads end without the
// server's list, and afterwards no thread or connection is still counted;
// the server listens and counts anew.
TEST(OrxSocket, ClosingEndsACrowdOfThreadsAndCountsNoneAfterwards) {
    auto server = std::make_unique<EchoServer>(16);
    std::vector<std::unique_ptr<TORXClientSocket>> clients;
    constexpr int Crowd = 120;
    for (int i = 0; i < Crowd; ++i) clients.push_back(ConnectEchoed(server->Port()));
    ASSERT_TRUE(WaitUntil([] { return EchoThread::serving.load() == Crowd; }));
    EXPECT_EQ(server->socket.Wrapper().ClientCount(), Crowd);
    server->socket.Close();
    EXPECT_EQ(server->socket.Wrapper().ThreadCount(), 0);
    EXPECT_EQ(server->socket.Wrapper().ClientCount(), 0);
    EXPECT_EQ(EchoThread::serving.load(), 0);
    clients.clear();
    EXPECT_TRUE(WaitUntil([&] { return server->Ended() == Crowd; })) << server->Ended();
    server->socket.Open();
    auto client = ConnectEchoed(server->Port());
    EXPECT_EQ(server->socket.Wrapper().ClientCount(), 1);
    EXPECT_EQ(server->socket.Wrapper().ThreadCount(), 1);
}

// A connection the admit hook refuses is closed on the accept thread: no
// thread is asked for, none made; the next one it admits is served.
TEST(OrxSocket, AConnectionTheAdmitHookRefusesIsClosedWithoutAThread) {
    std::mutex seenMutex;
    std::vector<std::string> seen;
    EchoServer server(DefaultThreadCacheSize, [&](const std::string& address) {
        std::lock_guard<std::mutex> lock(seenMutex);
        seen.push_back(address);
        return seen.size() > 1;
    });
    EXPECT_TRUE(ClosedByTheServer(server.Port()));
    EXPECT_EQ(server.socket.Wrapper().ThreadCount(), 0);
    EXPECT_EQ(server.socket.Wrapper().ClientCount(), 0);
    auto served = ConnectEchoed(server.Port());
    EXPECT_TRUE(served->Active());
    EXPECT_EQ(server.socket.Wrapper().ThreadCount(), 1);
    std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
}

TEST(OrxSocket, AcceptSurvivesAThreadThatCannotBeMade) {
    EchoServer server;
    std::atomic<int> failures{0};
    std::atomic<int> calls{0};
    server.socket.Wrapper().SetOnError([&](TORXSocketWrapper&, std::int32_t kind, std::int32_t&) {
        if (kind == SocketErrorAccept) ++failures;
    });
    server.socket.SetOnGetThread([&](TORXServerSocketWrapper& s) -> std::shared_ptr<TORXServerClientThread> {
        if (calls++ == 0) throw EORXRuntimeError("Thread error: Resource temporarily unavailable (11)");
        return std::make_shared<EchoThread>(&s);
    });
    // The connection that could not be served is closed.
    EXPECT_TRUE(ClosedByTheServer(server.Port()));
    EXPECT_TRUE(WaitUntil([&] { return failures.load() == 1; }));
    auto served = ConnectEchoed(server.Port());
    EXPECT_TRUE(served->Active());
}

TEST(OrxSocket, AcceptSurvivesRunningOutOfDescriptors) {
    EchoServer server;
    // When each failed accept was reported (the first few).
    std::array<std::atomic<std::int64_t>, 8> reportedAt{};
    std::atomic<int> failures{0};
    server.socket.Wrapper().SetOnError([&](TORXSocketWrapper&, std::int32_t kind, std::int32_t& n) {
        if (kind != SocketErrorAccept || n != EMFILE) return;
        const int i = failures.load();
        if (i < static_cast<int>(reportedAt.size()))
            reportedAt[i] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch()).count();
        ++failures;
    });
    // One connection served first, so that nothing the server does for a
    // connection (nor the sanitizers' first look at its types) needs a new
    // descriptor for the first time while none can be had.
    auto warm = ConnectEchoed(server.Port());
    // The client's descriptor exists before the limit drops; connecting
    // needs no new one, accepting does.
    int fd = -1;
    ASSERT_EQ(platform::CreateTcpSocket(fd), 0);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Every number below the lowest free one is taken, so a limit there
    // refuses every new descriptor.
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    struct rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const int connected = platform::ConnectSocket(fd, htonl(INADDR_LOOPBACK), htons(server.Port()));
    // Three failed accepts in a row, reported one by one.
    const bool three = WaitUntil([&] { return failures.load() >= 3; });
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(connected, 0);
    ASSERT_TRUE(three) << failures.load() << " failed accepts reported";
    // A pause after each failure, never a spin: the reports lie at least
    // the pause apart (a spin would put them microseconds apart; a loaded
    // machine only stretches the gaps).
    for (int i = 1; i < 3; ++i)
        EXPECT_GE(reportedAt[i] - reportedAt[i - 1], static_cast<std::int64_t>(AcceptRetryPauseMs) / 2)
            << "between reports " << i << " and " << i + 1;
    // With descriptors back, the waiting connection is served.
    std::int32_t done = 0;
    EXPECT_EQ(platform::SendSocket(fd, "x", 1, false, done), 0);
    char c = 0;
    EXPECT_EQ(platform::ReceiveSocket(fd, &c, 1, false, done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(c, 'x');
    platform::CloseSocket(fd);
}
