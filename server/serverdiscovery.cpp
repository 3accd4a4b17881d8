// The discovery responder; see serverdiscovery.h.
#include "serverdiscovery.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <iterator>

#include "cp1252.h"
#include "ossocket.h"

namespace halvo {

namespace {

void ReportSocketError(const std::string& what, int error) {
    std::cerr << "Discovery: " << what << ": " << std::strerror(error) << std::endl;
}

// Bucket credit is counted in thousandths of an answer: a millisecond adds
// `rate` of them, an answer takes 1000.
constexpr std::int64_t kAnswerCost = 1000;

// Adds the credit earned since the bucket's last use, up to its burst.
template <typename TBucket>
void Refill(TBucket& bucket, std::int64_t now, std::int64_t burst, std::int64_t rate) {
    // A clock reading that is not later than the last one earns nothing.
    const std::int64_t elapsed = now > bucket.last ? now - bucket.last : 0;
    const std::int64_t full = burst * kAnswerCost;
    // With a burst of 5 and a rate of 2, full is 5000: 300 ms add 600, and from 2500 ms on the
    // bucket is simply set to full. Testing the time first keeps the product from overflowing
    // after a long pause. The rate must not be 0.
    bucket.credit = elapsed >= full / rate ? full : std::min(full, bucket.credit + elapsed * rate);
    bucket.last = now;
}

}  // namespace

// Returns an empty string when the host name cannot be read or has characters that cp1252 lacks.
// One byte of the zeroed buffer is held back, so the text is terminated in any case.
std::string ReadRegistryComputerName() {
    char name[1025] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    std::string_view text(name);
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    std::optional<std::string> converted = platform::Utf8ToCp1252(text);
    return converted ? *std::move(converted) : std::string();
}

TDiscoveryResponder::TDiscoveryResponder(std::string computerName) : computerName_(std::move(computerName)) {}

TDiscoveryResponder::~TDiscoveryResponder() { Close(); }

bool TDiscoveryResponder::StartDiscoveryListener() {
    // Starting again while listening keeps the socket and the filter as they are.
    if (fd_ >= 0) return true;
    filter_ = 0;
    int fd = -1;
    if (const int error = platform::CreateUdpSocket(fd); error != 0) {
        ReportSocketError("cannot open a UDP socket", error);
        return false;
    }
    if (const int error = platform::BindSocket(fd, htonl(INADDR_ANY), htons(kDiscoveryListenPort)); error != 0) {
        ReportSocketError("cannot listen on UDP port " + std::to_string(kDiscoveryListenPort), error);
        platform::CloseSocket(fd);
        return false;
    }
    // Set only after the bind succeeded, so a failed start leaves the responder closed and can be
    // repeated.
    fd_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { DataAvailable(); });
    return true;
}

void TDiscoveryResponder::Close() {
    // The notifier goes before its descriptor is closed; otherwise it would watch a number that
    // the system may give to another file.
    notifier_.reset();
    if (fd_ >= 0) platform::CloseSocket(fd_);
    fd_ = -1;
    // The entries hold iterators into byAge_, so both containers are emptied together.
    askers_.clear();
    byAge_.clear();
    allStarted_ = false;
    WriteSuppressedCount();
}

std::int64_t TDiscoveryResponder::Now() const {
    if (clock_) return clock_();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Decides whether a sender gets an answer now and charges for it if so. The answer must be covered
// by the sender's own bucket and by the one all senders share. byAge_ runs from the sender not
// seen for longest to the latest, and each entry knows its place there, so neither moving nor
// evicting needs a search.
bool TDiscoveryResponder::TakeAnswer(std::uint32_t sender) {
    const std::int64_t now = Now();
    if (!allStarted_) {
        all_ = {kDiscoveryAllBurst * kAnswerCost, now};
        allStarted_ = true;
    }
    Refill(all_, now, kDiscoveryAllBurst, kDiscoveryAllRate);
    auto found = askers_.find(sender);
    if (found == askers_.end()) {
        if (askers_.size() >= kDiscoveryAskers) {
            // The front supplies the key, so the map entry has to be erased before the list drops
            // it.
            askers_.erase(byAge_.front());
            byAge_.pop_front();
        }
        byAge_.push_back(sender);
        found = askers_.emplace(sender, Asker{{kDiscoveryAskerBurst * kAnswerCost, now}, std::prev(byAge_.end())})
                    .first;
    } else {
        // splice moves the node itself, so the stored iterator stays valid.
        byAge_.splice(byAge_.end(), byAge_, found->second.place);
    }
    Bucket& own = found->second.bucket;
    Refill(own, now, kDiscoveryAskerBurst, kDiscoveryAskerRate);
    // Both buckets are tested before either is charged, so a refusal costs nothing.
    if (own.credit < kAnswerCost || all_.credit < kAnswerCost) return false;
    own.credit -= kAnswerCost;
    all_.credit -= kAnswerCost;
    return true;
}

void TDiscoveryResponder::ReportAnswerError(const std::string& what, int error) {
    const std::int64_t now = Now();
    // Within the interval after a written report, failures are only counted; the next one written
    // carries their number.
    if (reported_ && now - lastReport_ < kDiscoveryReportInterval) {
        ++suppressed_;
        return;
    }
    std::cerr << "Discovery: " << what << ": " << std::strerror(error);
    if (suppressed_ > 0) std::cerr << " (" << suppressed_ << " more failed answers not written)";
    std::cerr << std::endl;
    suppressed_ = 0;
    reported_ = true;
    lastReport_ = now;
}

// Called on closing, so that failures counted since the last report still show up. The next
// failure after it is written at once.
void TDiscoveryResponder::WriteSuppressedCount() {
    if (suppressed_ > 0)
        std::cerr << "Discovery: failed answers not written: " << suppressed_ << std::endl;
    suppressed_ = 0;
    reported_ = false;
}

void TDiscoveryResponder::DataAvailable() {
    if (fd_ < 0) return;
    char buffer[kDiscoveryReadSize];
    std::int32_t received = 0;
    std::uint32_t sender = 0;
    std::uint16_t senderPort = 0;
    // Receives without waiting, so a notification with nothing to read cannot stall the event
    // loop.
    if (platform::ReceiveDatagram(fd_, buffer, sizeof buffer, true, received, sender, senderPort) != 0) return;
    if (filter_ != 0 && filter_ != sender) return;
    // The received bytes need not end in a zero, so the length limits the search. The text stops
    // at the first zero byte: "abc", a zero and "xyz" count as "abc".
    const std::size_t length = ::strnlen(buffer, static_cast<std::size_t>(received));
    const std::string text(buffer, length);
    if (sink_)
        sink_("1  " + platform::FormatAddress(sender) + ":" + std::to_string(ntohs(senderPort)) + "--> " + text);
    // The text is compared first, so other messages use up no credit and add no sender to the
    // table.
    if (text == kDiscoveryHello && TakeAnswer(sender)) AnswerServerDiscovery();
}

// Sends the computer name from a fixed port through a socket opened for this one answer. It goes
// to the broadcast address rather than to the asker, so others listening on the answer port can
// receive it too.
void TDiscoveryResponder::AnswerServerDiscovery() {
    int fd = -1;
    if (const int error = platform::CreateUdpSocket(fd); error != 0) {
        ReportAnswerError("cannot open a UDP socket", error);
        return;
    }
    int error = 0;
    // The chain ends at the first step that fails, so at most one error is reported per answer,
    // and the socket is closed in every case.
    if ((error = platform::SetBroadcast(fd)) != 0)
        ReportAnswerError("cannot broadcast", error);
    else if ((error = platform::BindSocket(fd, htonl(INADDR_ANY), htons(kDiscoveryAnswerFromPort))) != 0)
        ReportAnswerError("cannot answer from UDP port " + std::to_string(kDiscoveryAnswerFromPort), error);
    else if ((error = platform::SendDatagram(fd, computerName_.data(), static_cast<std::int32_t>(computerName_.size()),
                                             platform::kBroadcastAddress, htons(kDiscoveryAnswerPort))) != 0)
        ReportAnswerError("cannot send the answer", error);
    platform::CloseSocket(fd);
    if (sink_) sink_(computerName_);
}

}  // namespace halvo
