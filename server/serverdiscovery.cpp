// The discovery responder; see serverdiscovery.h.
#include "serverdiscovery.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "cp1252.h"
#include "ossocket.h"

namespace halvo {

namespace {

void ReportSocketError(const std::string& what, int error) {
    std::cerr << "Discovery: " << what << ": " << std::strerror(error) << std::endl;
}

}  // namespace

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
    fd_ = fd;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { DataAvailable(); });
    return true;
}

void TDiscoveryResponder::Close() {
    notifier_.reset();
    if (fd_ >= 0) platform::CloseSocket(fd_);
    fd_ = -1;
}

void TDiscoveryResponder::DataAvailable() {
    if (fd_ < 0) return;
    char buffer[kDiscoveryReadSize];
    std::int32_t received = 0;
    std::uint32_t sender = 0;
    std::uint16_t senderPort = 0;
    if (platform::ReceiveDatagram(fd_, buffer, sizeof buffer, true, received, sender, senderPort) != 0) return;
    if (filter_ != 0 && filter_ != sender) return;
    const std::size_t length = ::strnlen(buffer, static_cast<std::size_t>(received));
    const std::string text(buffer, length);
    if (sink_)
        sink_("1  " + platform::FormatAddress(sender) + ":" + std::to_string(ntohs(senderPort)) + "--> " + text);
    if (text == kDiscoveryHello) AnswerServerDiscovery();
}

void TDiscoveryResponder::AnswerServerDiscovery() {
    int fd = -1;
    if (const int error = platform::CreateUdpSocket(fd); error != 0) {
        ReportSocketError("cannot open a UDP socket", error);
        return;
    }
    int error = 0;
    if ((error = platform::SetBroadcast(fd)) != 0)
        ReportSocketError("cannot broadcast", error);
    else if ((error = platform::BindSocket(fd, htonl(INADDR_ANY), htons(kDiscoveryAnswerFromPort))) != 0)
        ReportSocketError("cannot answer from UDP port " + std::to_string(kDiscoveryAnswerFromPort), error);
    else if ((error = platform::SendDatagram(fd, computerName_.data(), static_cast<std::int32_t>(computerName_.size()),
                                             platform::kBroadcastAddress, htons(kDiscoveryAnswerPort))) != 0)
        ReportSocketError("cannot send the answer", error);
    platform::CloseSocket(fd);
    if (sink_) sink_(computerName_);
}

}  // namespace halvo
