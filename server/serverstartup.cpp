// The server program's command line, paths and single-instance lock; see
// serverstartup.h.
#include "serverstartup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "orxcommon_crypto.h"

namespace halvo {

namespace {

// Settles what the server needs to know before it runs, from its arguments, its environment and
// its own program path. The parsed switches feed the INI and data paths: service mode picks system
// folders, otherwise the XDG folders or HOME decide. The lock's name is derived from the program
// path and its folder from the environment, and the lock object then keeps the descriptor until it
// is destroyed. Nothing is printed here: failures go back as errno values, empty or zero results,
// or the command line's error text.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameAscii(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// $<name>, else $HOME/<fallback>; XDG values that are not absolute are
// ignored, as the base-directory rules say.
std::string XdgFolder(const char* name, const char* fallback) {
    const std::string value = Environment(name);
    if (!value.empty() && value.front() == '/') return value;
    // An unset HOME reads as empty, so ".config" then gives "/.config".
    return Environment("HOME") + "/" + fallback;
}

}  // namespace

bool IsSwitch(const std::string& argument, const std::string& name) {
    std::size_t prefix = 0;
    // Tested before the single "-": with one character removed, "--data" would leave "-data" and
    // match no name.
    if (argument.rfind("--", 0) == 0)
        prefix = 2;
    else if (!argument.empty() && (argument[0] == '-' || argument[0] == '/'))
        prefix = 1;
    else
        return false;
    return SameAscii(argument.substr(prefix), name);
}

TServerCommandLine ParseServerCommandLine(const std::vector<std::string>& arguments) {
    TServerCommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Stays null for plain flags and unknown arguments; otherwise it points at the field that
        // the next argument fills.
        std::string* value = nullptr;
        if (IsSwitch(argument, "INSTALL"))
            line.Install = true;
        else if (IsSwitch(argument, "UNINSTALL"))
            line.Uninstall = true;
        else if (IsSwitch(argument, "NOINTERACT"))
            line.NoInteract = true;
        else if (IsSwitch(argument, "SERVICE"))
            line.Service = true;
        else if (IsSwitch(argument, "CONFIG"))
            value = &line.ConfigFile;
        else if (IsSwitch(argument, "DATA"))
            value = &line.DataFolder;
        else if (IsSwitch(argument, "UNIT-DIR"))
            value = &line.UnitFolder;
        if (value == nullptr) continue;
        // The value is taken as it stands, even when it looks like a switch: "--config --data"
        // stores "--data" as the INI file.
        if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
            line.Error = "The switch " + argument + " needs a value";
            return line;
        }
        *value = arguments[++i];
    }
    return line;
}

std::string RunningProgramPath() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink cuts a long path without an error, so a result that fills the whole buffer may be
    // incomplete and counts as unknown.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

std::string ProgramFileName(const std::string& programPath) {
    const std::size_t slash = programPath.find_last_of('/');
    return slash == std::string::npos ? programPath : programPath.substr(slash + 1);
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path.front() == '/') return path;
    std::string folder(4096, '\0');
    if (::getcwd(folder.data(), folder.size()) == nullptr) return path;
    // getcwd ends its text with a zero byte inside the larger buffer; the rest is cut off here.
    folder.resize(std::char_traits<char>::length(folder.c_str()));
    if (path == ".") return folder;
    return folder == "/" ? "/" + path : folder + "/" + path;
}

std::string ServerIniPath(const TServerCommandLine& commandLine, const std::string& programFileName) {
    if (!commandLine.ConfigFile.empty()) return commandLine.ConfigFile;
    const std::string folder = commandLine.ServiceMode() ? std::string("/etc") : XdgFolder("XDG_CONFIG_HOME", ".config");
    return folder + "/halvo/" + programFileName + ".ini";
}

std::string ServerDataFolder(const TServerCommandLine& commandLine, const std::string& programFileName) {
    if (!commandLine.DataFolder.empty()) return commandLine.DataFolder;
    const std::string folder =
        commandLine.ServiceMode() ? std::string("/var/lib") : XdgFolder("XDG_DATA_HOME", ".local/share");
    return folder + "/halvo/" + programFileName;
}

int CreateDataFolder(const std::string& folder) {
    if (folder.empty()) return ENOENT;
    struct stat st;
    // stat follows links, so a link to a folder counts as one. An existing folder keeps its mode.
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const std::size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        // Parents come first: "/a/b/c" goes down to "/a", whose only slash is at 0, and the
        // folders are then made from there outwards.
        if (int rc = CreateDataFolder(folder.substr(0, slash)); rc != 0) return rc;
    }
    // Another process may make the folder after the stat above, so EEXIST counts as success.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

std::string SingleInstanceLockName(const std::string& programPath) {
    std::string name = programPath;
    for (char& c : name)
        if (c == '/') c = '_';
    // ".lock" takes 5 bytes, so names of up to 250 bytes are kept whole.
    if (name.size() + 5 <= 255) return name + ".lock";
    TORXDigest digest;
    digest.Init();
    digest.Update(programPath.data(), programPath.size());
    digest.Final();
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : digest.Digest()) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    // 32 hex digits, 200 bytes and ".lock" make 237 bytes. The digest covers the path with its
    // slashes, so it still tells apart paths that differ only in "/" and "_".
    return hex + name.substr(name.size() - 200) + ".lock";
}

std::uint64_t RaiseDescriptorLimit() {
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // When the raise is refused, limit keeps the old values and the old soft limit is
        // returned.
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

std::string SingleInstanceLockFolder(bool service) {
    // A service's private runtime folder (RuntimeDirectory=, mode 0700):
    // no other user can take the lock's name first.
    if (service) {
        const std::string own = Environment("RUNTIME_DIRECTORY");
        // Several folders are separated by ":"; without one, find gives npos and the whole value
        // is kept.
        if (!own.empty()) return own.substr(0, own.find(':'));
    }
    const std::string runtime = Environment("XDG_RUNTIME_DIR");
    return runtime.empty() ? std::string("/run/lock") : runtime;
}

TSingleInstance::~TSingleInstance() {
    // Closing releases the lock, but the file stays: if it were removed, one process could hold
    // the old file while another locks a new one of the same name.
    if (fd_ >= 0) ::close(fd_);
}

int TSingleInstance::Acquire(const std::string& lockPath) {
    if (fd_ >= 0) return 0;
    // A link in the lock's place makes the open fail. O_CLOEXEC matters because a flock belongs to
    // the open file: a started program that inherited the descriptor would keep the lock held.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since close may change errno.
        const int error = errno;
        ::close(fd);
        return error;
    }
    fd_ = fd;
    return 0;
}

}  // namespace halvo
