/*
 * Drives the socket functions over real TCP and UDP traffic on the loopback interface, on ports
 * the system chooses so that runs do not collide. The functions return 0 on success and hand
 * results back through reference parameters, so a test asserts each step of a connection before
 * using its descriptor. Client and server ends mostly share one thread: connecting before
 * accepting works because the kernel completes the connection in the listen queue. Further threads
 * appear only where a blocked call must be woken from outside.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "ossocket.h"

using namespace halvo::platform;

namespace {

// In network byte order, as the address parameters expect it. Ports are handled alike: what
// GetLocalPort returns goes into ConnectSocket unconverted.
const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// A listener on an ephemeral loopback port.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    // Binding to port 0 lets the system pick a free port, so the number must be read back
    // afterwards. The checks are EXPECT because the ASSERT macros cannot be used in a constructor.
    Listener() {
        EXPECT_EQ(CreateTcpSocket(fd), 0);
        EXPECT_EQ(SetReuseAddress(fd), 0);
        EXPECT_EQ(BindSocket(fd, kLoopback, 0), 0);
        EXPECT_EQ(ListenSocket(fd), 0);
        EXPECT_EQ(GetLocalPort(fd, port), 0);
    }
    ~Listener() { CloseSocket(fd); }
};

}  // namespace

TEST(OsSocket, AddressTextsParseAndFormat) {
    struct Case {
        const char* text;
        int rc;
        const char* formatted;
    } cases[] = {
        {"127.0.0.1", 0, "127.0.0.1"},
        {"0.0.0.0", 0, "0.0.0.0"},
        {"192.168.10.255", 0, "192.168.10.255"},
        {"256.1.1.1", EINVAL, nullptr},
        {"1.2.3", EINVAL, nullptr},
        {"localhost", EINVAL, nullptr},
        {"", EINVAL, nullptr},
    };
    for (const Case& c : cases) {
        std::uint32_t address = 0;
        // Exactly four parts are required: "1.2.3" is refused although inet_aton would read it as
        // 1.2.0.3. Host names are not looked up here, so "localhost" is an error too.
        EXPECT_EQ(ParseAddress(c.text, address), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(FormatAddress(address), c.formatted) << c.text;
        }
    }
}

TEST(OsSocket, NamesAndServices) {
    std::uint32_t address = 0;
    EXPECT_EQ(ResolveHost("localhost", address), 0);
    EXPECT_EQ(FormatAddress(address), "127.0.0.1");
    // The top-level name .invalid is reserved and never resolves. Only a non-zero result is
    // checked, as the exact code depends on the resolver.
    const int rc = ResolveHost("no-such-host.invalid", address);
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(ResolveErrorText(rc).empty());

    std::uint16_t port = 1;
    EXPECT_EQ(LookupService("no-such-service-here", port), ENOENT);
    // Without the services database even "http" has no entry, so this lookup runs only where the
    // file exists. The port arrives in network order: on a little-endian machine 80 reads as 20480
    // until ntohs swaps it.
    if (std::filesystem::exists("/etc/services")) {
        EXPECT_EQ(LookupService("http", port), 0);
        EXPECT_EQ(ntohs(port), 80);
    }
}

TEST(OsSocket, APeerThatClosedIsSeenWithoutWaitingWhateverIsLeftUnread) {
    Listener listener;
    int client = -1, server = -1;
    ASSERT_EQ(CreateTcpSocket(client), 0);
    ASSERT_EQ(ConnectSocket(client, kLoopback, listener.port), 0);
    ASSERT_EQ(AcceptSocket(listener.fd, server), 0);
    // Starts as true so that the check below proves that the call wrote its result.
    bool closed = true;
    EXPECT_EQ(SocketPeerClosed(server, closed), 0);
    EXPECT_FALSE(closed);
    // Data waiting to be read is no end.
    std::int32_t done = 0;
    ASSERT_EQ(SendSocket(client, "request", 7, false, done), 0);
    bool ready = false;
    // Waits until the bytes have arrived; otherwise the next check might look at a connection that
    // is still empty.
    ASSERT_EQ(WaitSocket(server, false, kWaitForever, ready), 0);
    EXPECT_EQ(SocketPeerClosed(server, closed), 0);
    EXPECT_FALSE(closed);
    // The peer's close is, with the data still unread.
    EXPECT_EQ(CloseSocket(client), 0);
    // The close reaches the other end with some delay, so the state is polled every millisecond.
    // The limit of 30 seconds turns a close that is never seen into a failure instead of a hang.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!closed && std::chrono::steady_clock::now() < giveUp) {
        EXPECT_EQ(SocketPeerClosed(server, closed), 0);
        if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(CloseSocket(server), 0);
}

TEST(OsSocket, DataTravelsBothWays) {
    Listener listener;
    int client = -1, server = -1;
    ASSERT_EQ(CreateTcpSocket(client), 0);
    ASSERT_EQ(ConnectSocket(client, kLoopback, listener.port), 0);
    ASSERT_EQ(AcceptSocket(listener.fd, server), 0);
    EXPECT_EQ(SetNoDelay(client), 0);

    std::string peer;
    EXPECT_EQ(GetPeerAddress(server, peer), 0);
    EXPECT_EQ(peer, "127.0.0.1");

    // Starts as true, so the false below was written by the call. Running out of time is no error:
    // the result is 0 and only the flag tells.
    bool ready = true;
    EXPECT_EQ(WaitSocket(server, false, 20, ready), 0);
    EXPECT_FALSE(ready);
    char early[4];
    std::int32_t none = -1;
    // With true as the fourth argument a connection without data gives EAGAIN instead of waiting.
    EXPECT_EQ(ReceiveSocket(server, early, 4, true, none), EAGAIN);
    std::int32_t done = 0;
    EXPECT_EQ(SendSocket(client, "hello", 5, false, done), 0);
    EXPECT_EQ(done, 5);
    EXPECT_EQ(WaitSocket(server, false, kWaitForever, ready), 0);
    EXPECT_TRUE(ready);
    char buf[8] = {};
    EXPECT_EQ(ReceiveSocket(server, buf, sizeof buf, false, done), 0);
    EXPECT_EQ(std::string(buf, done), "hello");

    // The peer going away reads as 0 bytes, and a send to it fails without
    // a signal.
    CloseSocket(client);
    EXPECT_EQ(ReceiveSocket(server, buf, sizeof buf, false, done), 0);
    EXPECT_EQ(done, 0);
    int rc = 0;
    // The first send after the close can still succeed, as it only hands the byte to the local
    // system. The peer's reset then makes a later one fail, so the loop runs until an error, at
    // most 100 times.
    for (int i = 0; i < 100 && rc == 0; ++i) rc = SendSocket(server, "x", 1, false, done);
    EXPECT_TRUE(rc == EPIPE || rc == ECONNRESET) << rc;
    CloseSocket(server);
}

TEST(OsSocket, ConnectToAClosedPortIsRefused) {
    // The port was in use a moment ago and is released when the inner scope destroys its listener,
    // so hardly anything else will be listening there.
    std::uint16_t port = 0;
    {
        Listener listener;
        port = listener.port;
    }
    int fd = -1;
    ASSERT_EQ(CreateTcpSocket(fd), 0);
    EXPECT_EQ(ConnectSocket(fd, kLoopback, port), ECONNREFUSED);
    CloseSocket(fd);
}

TEST(OsSocket, ShutdownWakesBlockedCalls) {
    Listener listener;
    std::atomic<int> acceptResult{-1};
    std::thread acceptor([&] {
        int client = -1;
        acceptResult = AcceptSocket(listener.fd, client);
        if (client >= 0) CloseSocket(client);
    });
    // Gives the thread time to block in the accept. Should the shutdown come first, the accept
    // fails as well, so the result does not depend on the timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ShutdownSocket(listener.fd), 0);
    acceptor.join();
    EXPECT_NE(acceptResult.load(), 0);

    Listener other;
    int client = -1, server = -1;
    ASSERT_EQ(CreateTcpSocket(client), 0);
    ASSERT_EQ(ConnectSocket(client, kLoopback, other.port), 0);
    ASSERT_EQ(AcceptSocket(other.fd, server), 0);
    std::atomic<bool> woke{false};
    std::thread reader([&] {
        bool ready = false;
        WaitSocket(server, false, kWaitForever, ready);
        char c;
        std::int32_t done = -1;
        ReceiveSocket(server, &c, 1, false, done);
        // A shut-down socket counts as readable and then delivers 0 bytes. Both are required, so a
        // wait that ended without readiness would not pass.
        woke = ready && done == 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ShutdownSocket(server), 0);
    EXPECT_EQ(ShutdownSocket(server), 0);  // idempotent
    reader.join();
    EXPECT_TRUE(woke.load());
    CloseSocket(server);
    CloseSocket(client);
}

// One datagram each way on loopback ports the system chooses: the receiver
// learns the sender's address and port, an empty datagram arrives as 0
// bytes, a longer one is cut to the buffer, and a second bind of a bound
// port fails without the reuse flag.
TEST(OsSocket, DatagramsCarryTheirSenderAndAreCutToTheBuffer) {
    int a = -1, b = -1;
    ASSERT_EQ(CreateUdpSocket(a), 0);
    ASSERT_EQ(CreateUdpSocket(b), 0);
    ASSERT_EQ(BindSocket(a, kLoopback, 0), 0);
    ASSERT_EQ(BindSocket(b, kLoopback, 0), 0);
    EXPECT_EQ(SetBroadcast(a), 0);
    std::uint16_t portA = 0, portB = 0;
    ASSERT_EQ(GetLocalPort(a, portA), 0);
    ASSERT_EQ(GetLocalPort(b, portB), 0);

    int again = -1;
    ASSERT_EQ(CreateUdpSocket(again), 0);
    EXPECT_EQ(BindSocket(again, kLoopback, portB), EADDRINUSE);
    CloseSocket(again);

    char buf[8] = {};
    std::int32_t got = -1;
    std::uint32_t from = 0;
    std::uint16_t fromPort = 0;
    EXPECT_EQ(ReceiveDatagram(b, buf, sizeof buf, true, got, from, fromPort), EAGAIN);

    const std::string longer = "0123456789abcdef";
    ASSERT_EQ(SendDatagram(a, "hello", 5, kLoopback, portB), 0);
    ASSERT_EQ(SendDatagram(a, "", 0, kLoopback, portB), 0);
    ASSERT_EQ(SendDatagram(a, longer.data(), static_cast<std::int32_t>(longer.size()), kLoopback, portB), 0);

    ASSERT_EQ(ReceiveDatagram(b, buf, sizeof buf, false, got, from, fromPort), 0);
    EXPECT_EQ(std::string(buf, got), "hello");
    EXPECT_EQ(FormatAddress(from), "127.0.0.1");
    EXPECT_EQ(fromPort, portA);
    ASSERT_EQ(ReceiveDatagram(b, buf, sizeof buf, false, got, from, fromPort), 0);
    // Here 0 bytes are a message of their own, not the end of a connection as with TCP.
    EXPECT_EQ(got, 0);
    ASSERT_EQ(ReceiveDatagram(b, buf, sizeof buf, false, got, from, fromPort), 0);
    // Of the 16 bytes sent, the buffer of 8 takes the first 8.
    EXPECT_EQ(std::string(buf, got), "01234567");
    // The rest of the cut datagram is gone: the queue is empty.
    EXPECT_EQ(ReceiveDatagram(b, buf, sizeof buf, true, got, from, fromPort), EAGAIN);
    CloseSocket(a);
    CloseSocket(b);
}
