// TCP over IPv4 for the engine's client and server sockets: creating,
// binding, listening, accepting and connecting, sending and receiving with
// bounded waits, shutting a socket down from another thread, and the name,
// address and service look-ups. UDP over IPv4 for the programs' discovery
// broadcasts: creating, the broadcast flag, sending one datagram to an
// address and receiving one with its sender.
//
// Every routine reports failure as an errno code (0 = success); nothing here
// raises. Addresses and ports are kept in network byte order, as they travel.
// Descriptors are close-on-exec, sends never raise SIGPIPE (MSG_NOSIGNAL) and
// calls interrupted by a signal are retried.
#pragma once

#include <cstdint>
#include <string>

namespace halvo::platform {

// Infinite wait for the routines that take milliseconds.
inline constexpr int kWaitForever = -1;

// A new TCP socket (AF_INET, SOCK_STREAM), close-on-exec and blocking.
int CreateTcpSocket(int& fd);
int CloseSocket(int fd);
// shutdown(SHUT_RDWR): wakes every thread blocked on the socket in accept,
// poll, recv or send; a socket that is not connected gives 0 as well.
int ShutdownSocket(int fd);
// shutdown(SHUT_WR): the peer reads the end of the stream after what was
// sent; this side can still receive.
int ShutdownSocketWrite(int fd);

// SO_REUSEADDR, for a listener that must bind again at once after a restart.
int SetReuseAddress(int fd);
// TCP_NODELAY: small messages leave at once.
int SetNoDelay(int fd);

// address and port in network byte order; port 0 binds an ephemeral port.
int BindSocket(int fd, std::uint32_t address, std::uint16_t port);
// listen with the system's largest backlog (SOMAXCONN).
int ListenSocket(int fd);
// The port the socket is bound to, in network byte order.
int GetLocalPort(int fd, std::uint16_t& port);
// Accepts one connection into a new close-on-exec descriptor; with
// `peerAddress`, the peer's IPv4 address as dotted text is set too (empty
// when the peer is not IPv4).
int AcceptSocket(int fd, int& client, std::string* peerAddress = nullptr);
// Connects, waiting for the handshake to complete even across signals.
int ConnectSocket(int fd, std::uint32_t address, std::uint16_t port);
// The peer's IPv4 address as dotted text.
int GetPeerAddress(int fd, std::string& address);

// Sends up to `count` bytes once; `sent` is what the system took. With
// dontWait a full send buffer gives EAGAIN instead of blocking.
int SendSocket(int fd, const void* data, std::int32_t count, bool dontWait, std::int32_t& sent);
// Receives up to `count` bytes once; 0 bytes received means the peer closed.
// With dontWait an empty receive buffer gives EAGAIN instead of blocking.
int ReceiveSocket(int fd, void* data, std::int32_t count, bool dontWait, std::int32_t& received);
// Waits until the socket is readable (or writable) for at most `ms`
// milliseconds (kWaitForever: no limit). `ready` is false when the time ran
// out; a socket shut down, closed by the peer or in error counts as ready,
// so the next call on it reports what happened.
int WaitSocket(int fd, bool forWrite, int ms, bool& ready);
// Without waiting: whether the peer has closed its side (or the socket is
// shut down or in error), whatever unread data lies before the end.
int SocketPeerClosed(int fd, bool& closed);

// The first IPv4 address of a host name (getaddrinfo, AF_INET), in network
// byte order. Gives 0 or a getaddrinfo code (EAI_...), whose text comes from
// ResolveErrorText.
int ResolveHost(const std::string& host, std::uint32_t& address);
std::string ResolveErrorText(int code);
// Dotted IPv4 text to an address in network byte order; EINVAL for any
// other text.
int ParseAddress(const std::string& text, std::uint32_t& address);
// An address in network byte order as dotted text.
std::string FormatAddress(std::uint32_t address);
// The TCP port of a service name in the services database, in network byte
// order; ENOENT when the name is unknown.
int LookupService(const std::string& name, std::uint16_t& port);

// ---- UDP ----------------------------------------------------------------------------------------

// The limited broadcast address 255.255.255.255 (the same in either byte order).
inline constexpr std::uint32_t kBroadcastAddress = 0xFFFFFFFFu;

// A new UDP socket (AF_INET, SOCK_DGRAM), close-on-exec and blocking. Bind it
// with BindSocket; without SetReuseAddress a second bind of the same address
// and port fails with EADDRINUSE.
int CreateUdpSocket(int& fd);
// SO_BROADCAST: the socket may send to a broadcast address.
int SetBroadcast(int fd);
// Sends one datagram of `count` bytes (0 is allowed) to the address and port
// (network byte order).
int SendDatagram(int fd, const void* data, std::int32_t count, std::uint32_t address, std::uint16_t port);
// Receives one datagram into at most `count` bytes: a longer one is cut to
// `count` and the rest is lost. `received` is the number of bytes kept, and
// the sender's address and port come in network byte order. With dontWait an
// empty queue gives EAGAIN instead of blocking.
int ReceiveDatagram(int fd, void* data, std::int32_t count, bool dontWait, std::int32_t& received,
                    std::uint32_t& senderAddress, std::uint16_t& senderPort);

}  // namespace halvo::platform
