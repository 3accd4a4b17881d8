// Helpers shared by the comms tests: waiting for a condition, a comms
// manager that records what it is told, and a connected pair of sockets on
// the loopback interface.
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orxcommsmgr.h"
#include "ossocket.h"

namespace halvo::testing {

// Polls until `done`; the limit only matters when something is broken, so it
// is generous enough for a loaded machine.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs work on a thread of its own and waits up to ms for it to end; true
// when it ended. When it did not, unblock runs (it must let work end) and
// the thread is joined all the same, so a failing test still finishes. An
// exception out of work is raised again here.
inline bool EndsWithin(const std::function<void()>& work, const std::function<void()>& unblock,
                       int ms = 30000) {
    std::atomic<bool> ended{false};
    std::exception_ptr error;
    std::thread runner([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        ended = true;
    });
    const bool inTime = WaitUntil([&] { return ended.load(); }, ms);
    if (!inTime) unblock();
    runner.join();
    if (error) std::rethrow_exception(error);
    return inTime;
}

// Raised by the recording manager's RaiseCommsError.
struct CommsFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Records time-outs and progress; gives up waiting after `patience`
// time-outs; transport failures raise CommsFailure with the message.
class RecordingCommsManager : public TORXCommsManager {
public:
    explicit RecordingCommsManager(const TORXEngineManagerSettings& digests)
        : TORXCommsManager(nullptr, &compression_, &digests) {}

    void DoReceiveTimeout(bool& keepWaiting) override {
        ++timeouts;
        if (timeouts >= patience) keepWaiting = false;
    }
    void DoSendProgress(std::int64_t bytes, std::int32_t percent) override {
        sendReports.emplace_back(bytes, percent);
    }
    void DoReceiveProgress(std::int64_t bytes, std::int32_t percent) override {
        receiveReports.emplace_back(bytes, percent);
    }
    void RaiseCommsError(const std::string& message) override {
        {
            std::lock_guard<std::mutex> lock(errorsMutex);
            errors.push_back(message);
        }
        throw CommsFailure(message);
    }

    int timeouts = 0;
    int patience = 1;
    std::vector<std::pair<std::int64_t, std::int32_t>> sendReports, receiveReports;
    std::mutex errorsMutex;
    std::vector<std::string> errors;

private:
    TORXCompressionManager compression_;
};

// Two connected socket wrappers on 127.0.0.1.
struct SocketPair {
    std::unique_ptr<TORXClientSocketWrapper> client = std::make_unique<TORXClientSocketWrapper>();
    std::unique_ptr<TORXSocketWrapper> server;
    SocketPair() {
        int listener = -1;
        platform::CreateTcpSocket(listener);
        platform::BindSocket(listener, htonl(INADDR_LOOPBACK), 0);
        platform::ListenSocket(listener);
        std::uint16_t port = 0;
        platform::GetLocalPort(listener, port);
        client->Connect("", "127.0.0.1", ntohs(port), "");
        int fd = -1;
        platform::AcceptSocket(listener, fd);
        platform::CloseSocket(listener);
        server = std::make_unique<TORXSocketWrapper>(fd);
    }
};

}  // namespace halvo::testing
