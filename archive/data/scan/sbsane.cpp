#include "sbsane.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "sbprogress.h"
#include "sbregistry.h"
#include "sbscanpipe.h"
#include "sbscanrequest.h"

extern char** environ;

namespace halvo {

namespace {

constexpr char kScanSettingsKey[] = "Scan Settings\\";
constexpr char kActiveSource[] = "Active Source";


using TClock = std::chrono::steady_clock;

constexpr char kScanHelperName[] = "HalvoScanHelper";
constexpr char kNoAnswer[] = "The scanner does not answer";
// How long a helper asked to stop, or done with its job, has to end: Abort
// ends a scan within this time even when the helper no longer answers.
constexpr auto kStopGrace = std::chrono::seconds(3);

std::string g_helperProgram;
std::int64_t g_limitMs = kScanTimeLimitMs;
TsbScanWatch g_watch;

// A helper process and the pipes to it: its standard input (closed to ask
// it to stop) and its standard output (the messages). The destructor ends
// a helper still running.
class THelperProcess {
public:
    THelperProcess() = default;
    THelperProcess(const THelperProcess&) = delete;
    THelperProcess& operator=(const THelperProcess&) = delete;
    ~THelperProcess() { Kill(); }

    // False with the reason when it cannot be started.
    bool Start(const std::vector<std::string>& arguments, std::string& error) {
        program_ = ScanHelperProgram();
        const std::string& program = program_;
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            error = std::strerror(errno);
            for (int fd : {in[0], in[1]}) if (fd >= 0) ::close(fd);
            return Fail(program, error);
        }
        std::vector<std::string> args{program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // The helper learns its parent, so that it ends with the archive
        // (sbsanehelper.h).
        const std::string parentPrefix = std::string(kScanHelperParent) + "=";
        std::string parent = parentPrefix + std::to_string(::getpid());
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, parentPrefix.c_str(), parentPrefix.size()) != 0) envp.push_back(*e);
        envp.push_back(parent.data());
        envp.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        if (spawned != 0) {
            pid_ = -1;
            error = std::strerror(spawned);
            return Fail(program, error);
        }
        return true;
    }
    pid_t Pid() const { return pid_; }
    const std::string& Program() const { return program_; }
    // Waits up to waitMs for output and feeds it to the reader: 1 when
    // bytes came, 0 when none, -1 at the end of the output.
    int Read(TsbScanPipeReader& reader, int waitMs) {
        if (out_ < 0) return -1;
        pollfd p{out_, POLLIN, 0};
        const int ready = ::poll(&p, 1, waitMs);
        if (ready <= 0) return 0;
        std::uint8_t buffer[65536];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
        if (n == 0) return -1;
        reader.Feed(buffer, static_cast<std::size_t>(n));
        return 1;
    }
    void AskToStop() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // True once the helper has ended (it is then reaped).
    bool Ended() {
        if (pid_ <= 0) return true;
        if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }
    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        AskToStop();
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

private:
    static bool Fail(const std::string& program, std::string& error) {
        error = "The scanner helper " + program + " cannot be started: " + error;
        return false;
    }
    std::string program_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

// Gives an ended job's helper the grace to end, then ends it. The
// progress window's events go on meanwhile.
void Finish(THelperProcess& helper) {
    const TClock::time_point until = TClock::now() + kStopGrace;
    TsbScanPipeReader ignored(TsbScanColour::Gray, 0);
    while (!helper.Ended() && TClock::now() < until) {
        try {
            if (helper.Read(ignored, 20) < 0) ::usleep(20000);
        } catch (const std::exception&) {
            break;
        }
        PollProgress();
    }
    helper.Kill();
}

// Closes the progress window at the end of a job.
struct TCloseProgress {
    ~TCloseProgress() { CloseProgress(); }
};

}  // namespace

TsbDeviceList ListScanDevices() {
    TsbDeviceList list;
    THelperProcess helper;
    if (!helper.Start({"devices"}, list.Error)) return list;
    ShowProgress(kLookingForScanners, "", "Abort", 1);
    const TCloseProgress close;
    // Seen once started, also when it answers before the first wait.
    if (g_watch) g_watch(helper.Pid(), 0, false);
    TsbScanPipeReader reader(TsbScanColour::Gray, 0);
    TClock::time_point last = TClock::now();
    const auto limit = std::chrono::milliseconds(g_limitMs);
    for (;;) {
        int got = 0;
        try {
            got = helper.Read(reader, 20);
        } catch (const std::exception& e) {
            helper.Kill();
            list.Error = e.what();
            return list;
        }
        if (reader.Ended()) break;
        if (got < 0) {
            helper.Kill();
            list.Error = "The scanner helper " + helper.Program() + " stopped unexpectedly";
            return list;
        }
        const TClock::time_point now = TClock::now();
        if (got > 0) last = now;
        if (g_watch) g_watch(helper.Pid(), 0, false);
        if (!PollProgress()) {
            helper.Kill();
            list.Aborted = true;
            return list;
        }
        if (got == 0 && now - last >= limit) {
            helper.Kill();
            list.Error = kNoAnswer;
            return list;
        }
    }
    Finish(helper);
    if (reader.End() == TsbScanEnd::Done)
        list.Devices = reader.Devices();
    else
        list.Error = reader.End() == TsbScanEnd::NoAnswer || reader.EndText().empty() ? kNoAnswer : reader.EndText();
    return list;
}

TsbScanDevice ChooseScanDevice(const std::vector<TsbScanDevice>& devices) {
    if (devices.empty()) return {};
    const std::string stored = StoredActiveScanSource();
    for (const TsbScanDevice& d : devices)
        if (d.Name == stored) return d;
    return devices.front();
}

void SetActiveScanSource(const std::string& deviceName) {
    WriteRegistryString(std::string(kArchiveRegistryKey) + kScanSettingsKey, kActiveSource, deviceName);
}

std::string StoredActiveScanSource() {
    std::string name;
    ReadRegistryString(std::string(kArchiveRegistryKey) + kScanSettingsKey, kActiveSource, HKEY_CURRENT_USER, name);
    return name;
}


TsbAcquireOutcome AcquireScanPages(const TsbScanRequest& request,
                                   const std::function<void(const TsbPage&)>& onPage) {
    TsbAcquireOutcome outcome;
    THelperProcess helper;
    if (!helper.Start(ScanHelperArguments(request, StoredActiveScanSource(), g_limitMs), outcome.Error))
        return outcome;
    TsbScanPipeReader reader(request.Colour, request.Resolution);
    // The gauge counts the one page asked for; with the feeder the device
    // decides how many come (the request's pages only cap them), so the
    // gauge runs without a count (maximum 0).
    ShowProgress("Scanning", "", "Abort", request.Feeder() ? 0 : 1);
    const TCloseProgress close;
    if (g_watch) g_watch(helper.Pid(), 0, false);
    // The helper ends its scan itself when no data comes within the limit;
    // the archive ends a helper stuck inside SANE at the same limit.
    const TClock::duration limit = std::chrono::milliseconds(g_limitMs);
    TClock::time_point lastData = TClock::now(), stopAt;
    bool stopping = false, died = false;
    const auto stop = [&] {
        helper.AskToStop();
        stopping = true;
        stopAt = TClock::now();
    };
    for (;;) {
        int got = 0;
        try {
            got = helper.Read(reader, 20);
        } catch (const std::exception& e) {
            // Bad bytes from the helper (a page that does not fit together
            // among them): the scan ends with what came before.
            outcome.Error = e.what();
            helper.Kill();
            return outcome;
        }
        if (got > 0) lastData = TClock::now();
        for (const TsbPage& page : reader.TakePages()) {
            // Pages after Abort are not kept.
            if (stopping) break;
            onPage(page);
            ++outcome.Pages;
            if (!StepProgress()) {
                outcome.Aborted = true;
                stop();
            }
        }
        if (reader.Ended()) break;
        if (got < 0) {
            died = !stopping;
            break;
        }
        if (g_watch) g_watch(helper.Pid(), outcome.Pages, reader.InPage());
        if (!stopping && !PollProgress()) {
            outcome.Aborted = true;
            stop();
        }
        const TClock::time_point now = TClock::now();
        if ((stopping && now - stopAt >= kStopGrace) || (!stopping && now - lastData >= limit)) {
            helper.Kill();
            outcome.Error = kNoAnswer;
            return outcome;
        }
    }
    if (died) {
        // The page it was sending is lost; the pages before are kept.
        const std::string name = !reader.Devices().empty() ? reader.Devices().front().Name : StoredActiveScanSource();
        helper.Kill();
        outcome.Error = "The scanner " + name + " stopped unexpectedly";
        return outcome;
    }
    switch (reader.End()) {
    case TsbScanEnd::Done: break;
    case TsbScanEnd::Cancelled: outcome.Aborted = true; break;
    case TsbScanEnd::DeviceError:
        if (!outcome.Aborted) outcome.Error = reader.EndText();
        break;
    case TsbScanEnd::NoAnswer: outcome.Error = kNoAnswer; break;
    }
    Finish(helper);
    return outcome;
}

std::string ScanHelperProgram() {
    if (!g_helperProgram.empty()) return g_helperProgram;
    std::error_code ignored;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ignored);
    return (self.parent_path() / kScanHelperName).string();
}

void SetScanHelperProgram(const std::string& path) { g_helperProgram = path; }

void SetScanTimeLimit(std::int64_t ms) { g_limitMs = ms > 0 ? ms : kScanTimeLimitMs; }

void SetScanWatch(TsbScanWatch watch) { g_watch = std::move(watch); }

}  // namespace halvo
