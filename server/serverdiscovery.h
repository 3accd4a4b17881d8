// The discovery responder: archive programs broadcast the hello
// "HLVCLIENT" from UDP port 12561 to port 12562 of every host; the server
// answers each one with its computer name (1252 bytes, no length, no
// terminator; empty when unknown), broadcast from its UDP port 12564 to
// 255.255.255.255 port 12563, so every listening client receives it.
//
// The responder lives on the main thread: its listening socket is watched
// by a QSocketNotifier and each arriving datagram is read there. It never
// touches the engine, so it answers whether or not the engine runs. A
// socket that cannot be bound, or an answer that cannot be sent, gives one
// line on standard error and is not retried.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace halvo {

inline constexpr std::uint16_t kDiscoveryClientPort = 12561;
inline constexpr std::uint16_t kDiscoveryListenPort = 12562;
inline constexpr std::uint16_t kDiscoveryAnswerPort = 12563;
inline constexpr std::uint16_t kDiscoveryAnswerFromPort = 12564;
// The hello, exactly (same case, nothing before or after but what follows
// a zero byte).
inline constexpr char kDiscoveryHello[] = "HLVCLIENT";
// The most of one datagram that is read.
inline constexpr std::int32_t kDiscoveryReadSize = 1024;

// The computer's name: the host name, whole and without surrounding blanks,
// in 1252; empty when the system cannot tell or the name holds a character
// 1252 cannot store.
std::string ReadRegistryComputerName();

class TDiscoveryResponder {
public:
    // Receives each datagram's diagnostic line ("1  " address ":" port "--> "
    // text) and each name sent, in 1252.
    using Sink = std::function<void(const std::string& line)>;

    explicit TDiscoveryResponder(std::string computerName);
    ~TDiscoveryResponder();
    TDiscoveryResponder(const TDiscoveryResponder&) = delete;
    TDiscoveryResponder& operator=(const TDiscoveryResponder&) = delete;

    // Binds 0.0.0.0:12562 (no address reuse) and starts watching it; false
    // (after one line on standard error) when the socket cannot be made or
    // bound. Needs a Qt event loop on this thread to be answered.
    bool StartDiscoveryListener();
    // Stops listening and closes the socket.
    void Close();
    bool Listening() const { return fd_ >= 0; }

    const std::string& ComputerName() const { return computerName_; }
    // Accept hellos only from this IPv4 address (network byte order); 0,
    // the default, accepts every sender.
    void SetSenderFilter(std::uint32_t address) { filter_ = address; }
    // No sink (the default) drops the lines.
    void SetSink(Sink sink) { sink_ = std::move(sink); }

    // Reads one datagram and answers it when it is a hello.
    void DataAvailable();
    // Sends the computer name from port 12564 to 255.255.255.255:12563.
    void AnswerServerDiscovery();

private:
    std::string computerName_;
    std::uint32_t filter_ = 0;
    Sink sink_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace halvo
