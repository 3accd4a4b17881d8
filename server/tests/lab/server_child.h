// What the server's tests share: hlvsrvr as a child process with its own
// XDG_RUNTIME_DIR (so parallel tests never share a lock), its standard
// output and error collected; the NOTIFY_SOCKET a test reads; UDP sockets
// for hellos and answers; and clients set up as the archive sets up its own.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive_peer.h"
#include "orxcomps_session.h"
#include "sbdbfunct.h"

namespace halvo::testing {

class TNamespaceLab;

// A generous limit for waits on a condition (never a time the test checks).
inline constexpr int kPatience = 60000;

// Runs `program arguments...` with `environment` added to the process's
// own ("NAME=value" replaces NAME), optionally inside a lab host. DISPLAY,
// WAYLAND_DISPLAY and QT_QPA_PLATFORM are passed only when `environment`
// names them, so hlvsrvr runs headless unless a test asks for its window.
class TServerChild {
public:
    TServerChild(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const TNamespaceLab* lab = nullptr, int host = -1);
    ~TServerChild();
    TServerChild(const TServerChild&) = delete;
    TServerChild& operator=(const TServerChild&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Waits until standard output (or error) holds the text.
    bool WaitForOutput(const std::string& text, int ms = kPatience);
    bool WaitForError(const std::string& text, int ms = kPatience);
    std::string Output();
    std::string Error();
    // The lines of standard output.
    std::vector<std::string> OutputLines();
    void Signal(int signal);
    // Waits for the end; the exit status, or -1 when it did not end in time
    // (or died of a signal).
    int Wait(int ms = kPatience);
    // Still running (not yet reaped)?
    bool Running();

private:
    bool WaitFor(const std::string& text, bool error, int ms);

    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::mutex mutex_;
    std::string output_;
    std::string error_;
    std::thread outputReader_;
    std::thread errorReader_;
};

// A unix datagram socket at a path, as systemd's notify socket is.
class TNotifySocket {
public:
    explicit TNotifySocket(const std::string& path);
    ~TNotifySocket();
    const std::string& Path() const { return path_; }
    // Waits until a message equal to `message` arrived (or any message
    // holding it as a line).
    bool WaitFor(const std::string& message, int ms = kPatience);
    // Every message so far.
    std::vector<std::string> Messages();

private:
    void Drain(int ms);
    std::string path_;
    int fd_ = -1;
    std::vector<std::string> messages_;
};

// A UDP socket bound to 0.0.0.0:port, with the broadcast flag; -1 when the
// bind failed.
int OpenUdp(std::uint16_t port);
// Sends bytes to 255.255.255.255:port.
bool Broadcast(int fd, const std::string& bytes, std::uint16_t port);
// Waits for one datagram; false when none came within `ms`.
bool ReceiveUdp(int fd, std::string& bytes, std::uint16_t& senderPort, int ms = kPatience);

// The hlvsrvr under test.
std::string ServerProgram();
// A copy of the environment's XDG_RUNTIME_DIR and NOTIFY_SOCKET lines for
// a child.
std::vector<std::string> ChildEnvironment(const std::string& runtimeDir, const std::string& notifySocket = "");
// Writes a file with the bytes.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// A client session to the server at 127.0.0.1 (or the address) on port
// 12565 as the archive configures it, logged in as the engine's
// administrator; not connected.
std::unique_ptr<TORXSession> NewClient(const std::string& name, const TsbLinkSettings& link = {},
                                       const std::string& address = "127.0.0.1");
// Connects the client; the error text, empty when it connected.
std::string ConnectClient(TORXSession& session);
// Requests 300 and 301 of a connected client.
std::string ServerNameOf(TORXSession& session);
std::string ServerDescriptionOf(TORXSession& session);

// The body of a connect request (2) as the archive's client sends it, of
// the process named, encrypted or not, with the session options' defaults.
void WriteConnectRequest(TORXMemoryStream& out, const std::string& process, const std::string& sessionName,
                         bool encrypted);

}  // namespace halvo::testing
