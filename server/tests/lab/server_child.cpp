// What the server's tests share; see server_child.h.
#include "server_child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "namespacelab.h"
#include "orxcomps_engine.h"
#include "orxremote.h"
#include "orxrequestcat.h"

// Runs a server program as a child process and gives tests the means to watch and talk to it. Two
// reader threads move the child's pipes into strings guarded by one mutex, and the waiting calls
// poll those strings, the child's status or a socket until a deadline passes. Once the child is
// reaped, its status is kept and its pid is not used again. The remaining functions open UDP
// sockets, read and write files, and set up client sessions or a raw connect request.
extern char** environ;

namespace halvo::testing {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Deadline(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// Body of both reader threads. The lock is taken only after read returns, so a silent child never
// keeps a test from looking at the text so far. It ends at end of file, once every write end of
// the pipe is closed, and closes the read end itself.
void ReadAll(int fd, std::mutex& mutex, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex);
        into.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
}

}  // namespace

TServerChild::TServerChild(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, const TNamespaceLab* lab, int host) {
    std::vector<std::string> env;
    // Inherited lines are dropped when the test sets the same name, so the child never sees a name
    // twice: with "NOTIFY_SOCKET=/x" given, an inherited NOTIFY_SOCKET line is left out and the
    // given one is appended below.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string line(*e);
        const std::string name = line.substr(0, line.find('='));
        // hlvsrvr shows its window whenever one of these is set: the child
        // has a display only when the test gives it one.
        bool replaced = name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM";
        for (const std::string& added : environment)
            if (added.substr(0, added.find('=')) == name) replaced = true;
        if (!replaced) env.push_back(line);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());

    int out[2], err[2];
    // Close-on-exec keeps other programs started meanwhile from inheriting the write ends; one
    // that held them would keep the readers from seeing end of file. When a pipe cannot be made,
    // pid_ stays -1 and no reader starts.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    if (lab != nullptr) {
        pid_ = lab->Spawn(host, command, env, out[1], err[1]);
    } else {
        // Dies with the test program, so a halted test leaves no server.
        pid_ = SpawnTiedChild(command, env, out[1], err[1]);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends had to be closed first, or the readers would never reach end of
    // file. When the program did not start, they reach it at once and end.
    outputReader_ = std::thread(ReadAll, out[0], std::ref(mutex_), std::ref(output_));
    errorReader_ = std::thread(ReadAll, err[0], std::ref(mutex_), std::ref(error_));
}

// Kills before joining: the readers end only when the child's write ends close, so joining first
// would wait for as long as the server runs. A reaped child is not signalled, since the system may
// have given its pid to another process.
TServerChild::~TServerChild() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outputReader_.joinable()) outputReader_.join();
    if (errorReader_.joinable()) errorReader_.join();
}

// Searches all the text collected so far, so a match may be split over several reads or have
// arrived before the call. The text is checked before the deadline, so even a limit of 0 ms finds
// what is already there.
bool TServerChild::WaitFor(const std::string& text, bool error, int ms) {
    const auto deadline = Deadline(ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if ((error ? error_ : output_).find(text) != std::string::npos) return true;
        }
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool TServerChild::WaitForOutput(const std::string& text, int ms) { return WaitFor(text, false, ms); }
bool TServerChild::WaitForError(const std::string& text, int ms) { return WaitFor(text, true, ms); }

std::string TServerChild::Output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

std::string TServerChild::Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

// Works on a copy of the output. A last line without a newline counts too, so while the child runs
// the final entry may be only part of a line.
std::vector<std::string> TServerChild::OutputLines() {
    std::vector<std::string> lines;
    std::istringstream stream(Output());
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

void TServerChild::Signal(int signal) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

// Polls without blocking so that the limit holds. After a timeout the child is still unreaped, so
// a later Wait, Running or the destructor can deal with it; after a reap, further calls return the
// stored status.
int TServerChild::Wait(int ms) {
    if (pid_ <= 0) return -1;
    const auto deadline = Deadline(ms);
    while (!reaped_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            // An exit with 3 gives 3; death by a signal gives -1, the same as a timeout. Running()
            // tells the two apart.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (Clock::now() > deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The output is complete once the child's end closed its pipes.
    if (outputReader_.joinable()) outputReader_.join();
    if (errorReader_.joinable()) errorReader_.join();
    return status_;
}

// Asking may itself reap the child. The status is then stored, so a later Wait skips its loop and
// still returns it.
bool TServerChild::Running() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

TNotifySocket::TNotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the last byte is never written, so the path stays terminated.
    // A socket file left at the path would make the bind fail, hence the unlink before it.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

TNotifySocket::~TNotifySocket() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
}

// Waits up to `ms` for the first datagram only, then takes whatever else is queued without
// blocking. An empty datagram is stored as an empty message and does not end the loop.
void TNotifySocket::Drain(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&p, 1, ms) <= 0) return;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0)
        messages_.emplace_back(buffer, static_cast<std::size_t>(n));
}

// Messages are kept, not consumed, so one that arrived before the call matches as well. Whole
// lines are compared: "READY=1" is found in "READY=1\nSTATUS=up" but not in "READY=10".
bool TNotifySocket::WaitFor(const std::string& message, int ms) {
    const auto deadline = Deadline(ms);
    for (;;) {
        for (const std::string& m : messages_) {
            std::istringstream lines(m);
            std::string line;
            while (std::getline(lines, line))
                if (line == message) return true;
        }
        if (Clock::now() > deadline) return false;
        Drain(20);
    }
}

std::vector<std::string> TNotifySocket::Messages() {
    Drain(0);
    return messages_;
}

// Without SO_BROADCAST the system refuses to send to 255.255.255.255. The caller owns the
// descriptor and closes it.
int OpenUdp(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool Broadcast(int fd, const std::string& bytes, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // All bits are set, so the value is the same in either byte order and needs no htonl.
    address.sin_addr.s_addr = INADDR_BROADCAST;
    return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address) ==
           static_cast<ssize_t>(bytes.size());
}

// On false, `bytes` and `senderPort` keep their old values. An empty datagram still counts as
// received, and one over 2048 bytes is cut to that length.
bool ReceiveUdp(int fd, std::string& bytes, std::uint16_t& senderPort, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buffer[2048];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // Does not block even after poll reported data, as the system may still discard that datagram,
    // for instance over a bad checksum.
    const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return false;
    bytes.assign(buffer, static_cast<std::size_t>(n));
    senderPort = ntohs(from.sin_port);
    return true;
}

std::string ServerProgram() { return HALVO_HLVSRVR; }

std::vector<std::string> ChildEnvironment(const std::string& runtimeDir, const std::string& notifySocket) {
    std::vector<std::string> env{"XDG_RUNTIME_DIR=" + runtimeDir};
    env.push_back("NOTIFY_SOCKET=" + notifySocket);
    return env;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::unique_ptr<TORXSession> NewClient(const std::string& name, const TsbLinkSettings& link,
                                       const std::string& address) {
    auto session = std::make_unique<TORXSession>();
    session->SetName(name);
    ConfigureSession(*session, false, true, address, "HalvoAdmin",
                     TORXEngine::DefaultEngine()->AdministratorPassword(), name);
    ConfigureRemoteSession(*session, link);
    return session;
}

std::string ConnectClient(TORXSession& session) {
    try {
        session.SetConnected(true);
        return {};
    } catch (const std::exception& e) {
        // An empty result means connected, so an exception without text needs a word of its own.
        return std::string(e.what()).empty() ? "failed" : e.what();
    }
}

std::string ServerNameOf(TORXSession& session) {
    // The cast is unchecked: the session's manager must be a remote one.
    return static_cast<TORXRemoteSessionManager&>(session.SessionManager()).GetServerName();
}

std::string ServerDescriptionOf(TORXSession& session) {
    return static_cast<TORXRemoteSessionManager&>(session.SessionManager()).GetServerDescription();
}

// The order and width of these writes are the format, so a field must not be moved or changed in
// type. Only the process, the session name and the encryption flag vary.
void WriteConnectRequest(TORXMemoryStream& out, const std::string& process, const std::string& sessionName,
                         bool encrypted) {
    out.WriteCurrency(ProtocolVersion);
    out.WriteInt32(ProtocolBuild);
    out.WriteString(ProtocolProductCode);
    out.WriteBoolean(encrypted);
    out.WriteString(process);
    out.WriteString(sessionName);
    out.WriteString("");
    out.WriteUInt32(1);
    out.WriteBoolean(false);
    out.WriteByte(0);
    out.WriteInt32(15);
    out.WriteInt32(100);
    out.WriteBoolean(false);
    out.WriteBoolean(false);
    out.WriteUInt32(1000);
    out.WriteInt32(0);
}

}  // namespace halvo::testing
