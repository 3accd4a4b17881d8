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

struct TServerCommandLine;

// Whether the process has a display to show a window on: DISPLAY,
// WAYLAND_DISPLAY or QT_QPA_PLATFORM set and not empty.
bool HasDisplay();

// The application run with a window (the program's window library gives
// it); the exit status. Called on the main thread after the single-instance
// lock was taken, with no Qt application made yet.
using TServerWindowRun = std::function<int(int& argc, char** argv, const TServerCommandLine& commandLine,
                                           const std::string& programPath)>;

// The whole program: command line, single instance, install / uninstall,
// or the service or application run until a stop signal. The exit status:
// 1 for a service whose start failed (it sends "READY=1" only once it
// listens; its error goes to standard error and "STATUS=").
// In application mode with a display the window run takes over; without a
// display (or without a window run) one line on standard error says so and
// the server runs headless.
int RunServerProgram(int argc, char** argv, const TServerWindowRun& window = {});

}  // namespace halvo
