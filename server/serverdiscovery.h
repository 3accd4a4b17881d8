// The discovery responder: archive programs broadcast the hello
// "HLVCLIENT" from UDP port 12561 to port 12562 of every host; the server
// answers each one with its computer name (1252 bytes, no length, no
// terminator; empty when unknown), broadcast from its UDP port 12564 to
// 255.255.255.255 port 12563, so every listening client receives it.
//
// The responder lives on the main thread: its listening socket is watched
// by a QSocketNotifier and each arriving datagram is read there. It never
// touches the engine, so it answers whether or not the engine runs. A
// listening socket that cannot be bound gives one line on standard error.
//
// Hellos cost the sender nothing and each answer is a broadcast to the
// whole network, so answers are limited: each asker (source address) has a
// bucket of kDiscoveryAskerBurst answers refilled at kDiscoveryAskerRate a
// second, and all askers together one of kDiscoveryAllBurst refilled at
// kDiscoveryAllRate a second; a hello beyond either is read and dropped. A
// desk's hello after a quiet while always finds its bucket full, so an
// archive's one hello per search is answered at once. The table of askers
// holds at most kDiscoveryAskers; the longest silent one leaves for a new
// one. An answer that cannot be sent is not retried; the first failure
// gives a line on standard error, later ones at most one line per
// kDiscoveryReportInterval with the count of those not written.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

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
// Answers for one asker: at most this many at once, refilled at the rate
// a second.
inline constexpr std::int64_t kDiscoveryAskerBurst = 10;
inline constexpr std::int64_t kDiscoveryAskerRate = 5;
// Answers for all askers together.
inline constexpr std::int64_t kDiscoveryAllBurst = 20;
inline constexpr std::int64_t kDiscoveryAllRate = 10;
// The most askers whose buckets are kept.
inline constexpr std::size_t kDiscoveryAskers = 1024;
// Failed answers are written at most once in this many milliseconds.
inline constexpr std::int64_t kDiscoveryReportInterval = 60000;

// The computer's name: the host name, whole and without surrounding blanks,
// in 1252; empty when the system cannot tell or the name holds a character
// 1252 cannot store.
std::string ReadRegistryComputerName();

class TDiscoveryResponder {
public:
    // Receives each datagram's diagnostic line ("1  " address ":" port "--> "
    // text) and each name sent, in 1252.
    using Sink = std::function<void(const std::string& line)>;
    // Milliseconds of a clock that never goes back.
    using Clock = std::function<std::int64_t()>;

    explicit TDiscoveryResponder(std::string computerName);
    ~TDiscoveryResponder();
    TDiscoveryResponder(const TDiscoveryResponder&) = delete;
    TDiscoveryResponder& operator=(const TDiscoveryResponder&) = delete;

    // Binds 0.0.0.0:12562 (no address reuse) and starts watching it; false
    // (after one line on standard error) when the socket cannot be made or
    // bound. Needs a Qt event loop on this thread to be answered.
    bool StartDiscoveryListener();
    // Stops listening and closes the socket; failed answers not written yet
    // are written as a count.
    void Close();
    bool Listening() const { return fd_ >= 0; }

    const std::string& ComputerName() const { return computerName_; }
    // Accept hellos only from this IPv4 address (network byte order); 0,
    // the default, accepts every sender.
    void SetSenderFilter(std::uint32_t address) { filter_ = address; }
    // No sink (the default) drops the lines.
    void SetSink(Sink sink) { sink_ = std::move(sink); }
    // The clock of the limits and the failure reports; by default
    // CLOCK_MONOTONIC. Tests set their own.
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    // Reads one datagram and answers it when it is a hello within the
    // limits.
    void DataAvailable();
    // Sends the computer name from port 12564 to 255.255.255.255:12563.
    void AnswerServerDiscovery();

    // Askers whose buckets are kept now.
    std::size_t Askers() const { return askers_.size(); }

private:
    // Credit in milliseconds: an answer costs 1000 / rate of it, and a
    // bucket holds at most burst answers' worth.
    struct Bucket {
        std::int64_t credit = 0;
        std::int64_t last = 0;
    };
    struct Asker {
        Bucket bucket;
        std::list<std::uint32_t>::iterator place;  // in byAge_
    };
    std::int64_t Now() const;
    // Whether the asker may have an answer now; takes it from both buckets
    // when so.
    bool TakeAnswer(std::uint32_t sender);
    // One failed answer: written now, or counted until the interval passed.
    void ReportAnswerError(const std::string& what, int error);
    void WriteSuppressedCount();

    std::string computerName_;
    std::uint32_t filter_ = 0;
    Sink sink_;
    Clock clock_;
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    Bucket all_;
    bool allStarted_ = false;
    std::unordered_map<std::uint32_t, Asker> askers_;
    std::list<std::uint32_t> byAge_;  // least recently heard first
    bool reported_ = false;
    std::int64_t lastReport_ = 0;
    std::int64_t suppressed_ = 0;
};

}  // namespace halvo
