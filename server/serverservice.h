// The server program's run: the service manager's notifications
// (sd_notify: "READY=1", "STATUS=", "STOPPING=1"; nothing without
// NOTIFY_SOCKET) and SIGTERM and SIGINT turned into a call on the main
// thread through a self-pipe watched by a QSocketNotifier.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace halvo {

// Sends one state line to the service manager; nothing when NOTIFY_SOCKET
// is not set.
void NotifyServiceManager(const std::string& state);

// While it lives, SIGTERM and SIGINT call onStop on the thread that runs
// the Qt event loop (once per signal), instead of ending the process.
class TStopSignals {
public:
    explicit TStopSignals(std::function<void()> onStop);
    ~TStopSignals();
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

private:
    std::function<void()> onStop_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// The whole program: command line, single instance, install / uninstall,
// or the service or application run until a stop signal. The exit status.
int RunServerProgram(int argc, char** argv);

}  // namespace halvo
