// TCP over IPv4 on POSIX sockets; see ossocket.h.
#include "ossocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace halvo::platform {

namespace {

// The address and port are stored unswapped because callers already hold them in network byte
// order; an htons or htonl here would reverse them on a little-endian machine. The memset also
// clears the padding in sin_zero.
sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = port;
    sa.sin_addr.s_addr = address;
    return sa;
}

// Uses the monotonic clock, so setting the system time neither shortens nor stretches a wait. The
// value is good only for differences: 5 s and 250,000,000 ns give 5250, and the part below a
// millisecond is dropped.
std::int64_t NowMs() {
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int SetIntOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

}  // namespace

int CreateTcpSocket(int& fd) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? errno : 0;
}

int CloseSocket(int fd) {
    // After an interrupted close the descriptor is gone on Linux: never retry.
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

int ShutdownSocket(int fd) {
    // ENOTCONN counts as success, so shutting down a socket that never connected, or one whose
    // connection has already ended, is harmless.
    if (::shutdown(fd, SHUT_RDWR) == 0 || errno == ENOTCONN) return 0;
    return errno;
}

int ShutdownSocketWrite(int fd) {
    if (::shutdown(fd, SHUT_WR) == 0 || errno == ENOTCONN) return 0;
    return errno;
}

int SetReuseAddress(int fd) { return SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1); }

int SetNoDelay(int fd) { return SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1); }

int BindSocket(int fd, std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa = MakeAddress(address, port);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : errno;
}

int ListenSocket(int fd) { return ::listen(fd, SOMAXCONN) == 0 ? 0 : errno; }

// After BindSocket with port 0 this is how a caller learns which port the system picked. The port
// is left untouched on failure.
int GetLocalPort(int fd, std::uint16_t& port) {
    sockaddr_in sa;
    socklen_t length = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return errno;
    port = sa.sin_port;
    return 0;
}

int AcceptSocket(int fd, int& client, std::string* peerAddress) {
    for (;;) {
        sockaddr_in sa{};
        // accept4 overwrites length with the size of the address it found, so both variables are
        // set afresh for each attempt.
        socklen_t length = sizeof sa;
        client = ::accept4(fd, reinterpret_cast<sockaddr*>(&sa), &length, SOCK_CLOEXEC);
        if (client >= 0) {
            if (peerAddress != nullptr)
                *peerAddress = sa.sin_family == AF_INET && length >= sizeof sa ? FormatAddress(sa.sin_addr.s_addr)
                                                                              : std::string();
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

int ConnectSocket(int fd, std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa = MakeAddress(address, port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return 0;
    // After EINTR a second connect would report EALREADY or EISCONN rather than the outcome, so
    // the code falls through to waiting instead of looping on connect.
    if (errno != EINTR) return errno;
    // An interrupted connect goes on in the background: wait for its end and
    // take its result.
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int n = ::poll(&p, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        break;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // POLLOUT is raised for a failed handshake as well as a finished one, so only SO_ERROR tells
    // them apart: 0 when connected, otherwise a code such as ECONNREFUSED, which becomes the
    // result.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

int GetPeerAddress(int fd, std::string& address) {
    sockaddr_in sa;
    socklen_t length = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return errno;
    address = FormatAddress(sa.sin_addr.s_addr);
    return 0;
}

// A successful call may take fewer bytes than asked, so a caller with more to send must continue
// from data + sent. The retry cannot send bytes twice, since send gives EINTR only when nothing
// was transferred.
int SendSocket(int fd, const void* data, std::int32_t count, bool dontWait, std::int32_t& sent) {
    sent = 0;
    const int flags = MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0);
    for (;;) {
        ssize_t n = ::send(fd, data, static_cast<std::size_t>(count), flags);
        if (n >= 0) {
            sent = static_cast<std::int32_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

// received is 0 both after an error and at the end of the stream, so check the returned code
// before taking 0 as a close by the peer.
int ReceiveSocket(int fd, void* data, std::int32_t count, bool dontWait, std::int32_t& received) {
    received = 0;
    const int flags = dontWait ? MSG_DONTWAIT : 0;
    for (;;) {
        ssize_t n = ::recv(fd, data, static_cast<std::size_t>(count), flags);
        if (n >= 0) {
            received = static_cast<std::int32_t>(n);
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

// The deadline is fixed once and the remaining time is worked out again on each pass, so signals
// cannot prolong the wait: with ms = 100 and a signal after 40 ms, the next poll gets about 60.
int WaitSocket(int fd, bool forWrite, int ms, bool& ready) {
    ready = false;
    const std::int64_t deadline = ms < 0 ? 0 : NowMs() + ms;
    for (;;) {
        int wait = -1;
        if (ms >= 0) {
            std::int64_t left = deadline - NowMs();
            // Once the deadline has passed the wait is 0, not negative, because poll would take a
            // negative value as no limit. A call with ms = 0 therefore still checks the socket
            // once.
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        int n = ::poll(&p, 1, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        ready = n > 0;
        return 0;
    }
}

int SocketPeerClosed(int fd, bool& closed) {
    closed = false;
    for (;;) {
        // Only POLLRDHUP is requested: asking for POLLIN too would make poll report waiting data,
        // which says nothing about a close. POLLHUP, POLLERR and POLLNVAL are reported unasked, so
        // a descriptor that is not open also gives closed = true with code 0.
        pollfd p{fd, POLLRDHUP, 0};
        const int n = ::poll(&p, 1, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        closed = n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
        return 0;
    }
}

int ResolveHost(const std::string& host, std::uint32_t& address) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc;
    do {
        // getaddrinfo has its own codes, and errno means something only with EAI_SYSTEM, so an
        // interruption shows up as that pair.
        rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    } while (rc == EAI_SYSTEM && errno == EINTR);
    if (rc != 0) return rc;
    address = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(list);
    return 0;
}

std::string ResolveErrorText(int code) {
    // For EAI_SYSTEM the text comes from the current errno, so call this directly after the failed
    // ResolveHost, before another call can change errno.
    if (code == EAI_SYSTEM) {
        char buf[256] = {};
        // This strerror_r returns the text's address, which may not be buf, so its return value is
        // used; the conversion to std::string copies it before buf goes away.
        return ::strerror_r(errno, buf, sizeof buf);
    }
    return ::gai_strerror(code);
}

int ParseAddress(const std::string& text, std::uint32_t& address) {
    in_addr a;
    // inet_pton demands all four decimal parts, so "127.1" gives EINVAL, and address keeps its old
    // value.
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return EINVAL;
    address = a.s_addr;
    return 0;
}

std::string FormatAddress(std::uint32_t address) {
    in_addr a;
    a.s_addr = address;
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

int LookupService(const std::string& name, std::uint16_t& port) {
    servent entry;
    servent* found = nullptr;
    std::vector<char> buf(4096);
    for (;;) {
        int rc = ::getservbyname_r(name.c_str(), "tcp", &entry, buf.data(), buf.size(), &found);
        // ERANGE means the entry did not fit in buf. The size doubles from 4096 up to 1 MiB, after
        // which ERANGE goes back to the caller, so the loop ends.
        if (rc == ERANGE && buf.size() < 1 << 20) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0) return rc;
        // An unknown name is not an error to getservbyname_r: it returns 0 and leaves found null.
        if (!found) return ENOENT;
        port = static_cast<std::uint16_t>(found->s_port);
        return 0;
    }
}

// ---- UDP ----------------------------------------------------------------------------------------

int CreateUdpSocket(int& fd) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd < 0 ? errno : 0;
}

int SetBroadcast(int fd) { return SetIntOption(fd, SOL_SOCKET, SO_BROADCAST, 1); }

int SendDatagram(int fd, const void* data, std::int32_t count, std::uint32_t address, std::uint16_t port) {
    // A negative count converted to size_t would become an enormous length, so it is refused
    // before the cast.
    if (count < 0) return EINVAL;
    sockaddr_in sa = MakeAddress(address, port);
    for (;;) {
        const ssize_t n = ::sendto(fd, data, static_cast<std::size_t>(count), MSG_NOSIGNAL,
                                   reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (n >= 0) return n == count ? 0 : EMSGSIZE;
        if (errno != EINTR) return errno;
    }
}

int ReceiveDatagram(int fd, void* data, std::int32_t count, bool dontWait, std::int32_t& received,
                    std::uint32_t& senderAddress, std::uint16_t& senderPort) {
    // The outputs are cleared first, so a failed call leaves no earlier sender behind. Unlike on a
    // TCP socket, 0 bytes with code 0 is an empty datagram and not an end of stream.
    received = 0;
    senderAddress = 0;
    senderPort = 0;
    if (count < 0) return EINVAL;
    for (;;) {
        sockaddr_in sa;
        std::memset(&sa, 0, sizeof sa);
        socklen_t length = sizeof sa;
        // Without MSG_TRUNC recvfrom gives the bytes kept, never the
        // datagram's full length, so a longer datagram is simply cut.
        const ssize_t n = ::recvfrom(fd, data, static_cast<std::size_t>(count), dontWait ? MSG_DONTWAIT : 0,
                                     reinterpret_cast<sockaddr*>(&sa), &length);
        if (n >= 0) {
            received = static_cast<std::int32_t>(n);
            senderAddress = sa.sin_addr.s_addr;
            senderPort = sa.sin_port;
            return 0;
        }
        if (errno != EINTR) return errno;
    }
}

}  // namespace halvo::platform
