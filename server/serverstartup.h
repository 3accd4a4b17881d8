// What the server program settles before it runs: its command line, the
// paths of its INI file and data folder, and the single-instance lock.
//
// Switches ignore case and take "-", "--" or "/" before the name:
// "INSTALL", "UNINSTALL", "NOINTERACT", "SERVICE" (passed by the service
// unit), and "CONFIG <file>", "DATA <folder>", "UNIT-DIR <folder>" with a
// value in the next argument. Other arguments are ignored, as the service
// framework ignored them ("install" without a prefix and "--installx" are
// not switches).
//
// Paths are the system's bytes (UTF-8), not engine text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvo {

struct TServerCommandLine {
    bool Install = false;
    bool Uninstall = false;
    bool NoInteract = false;
    bool Service = false;
    std::string ConfigFile;
    std::string DataFolder;
    std::string UnitFolder;
    // Not empty: the command line cannot be used (a value is missing); the
    // text says why.
    std::string Error;

    // Installing, uninstalling or started by the service manager.
    bool ServiceMode() const { return Install || Uninstall || Service; }
};

// The arguments after the program's own name.
TServerCommandLine ParseServerCommandLine(const std::vector<std::string>& arguments);
// Whether the argument is the switch (a prefix and the name, ignoring case).
bool IsSwitch(const std::string& argument, const std::string& name);

// The running program's full path (/proc/self/exe); empty when unknown.
std::string RunningProgramPath();
// The last part of a path ("/usr/bin/hlvsrvr" gives "hlvsrvr").
std::string ProgramFileName(const std::string& programPath);
// The path made absolute against the current folder (not resolved further);
// an empty path stays empty.
std::string AbsolutePath(const std::string& path);

// The INI file: --config, else $XDG_CONFIG_HOME/halvo/<program>.ini
// ($HOME/.config when unset), in service mode /etc/halvo/<program>.ini.
std::string ServerIniPath(const TServerCommandLine& commandLine, const std::string& programFileName);
// The data folder: --data, else $XDG_DATA_HOME/halvo/<program>
// ($HOME/.local/share when unset), in service mode /var/lib/halvo/<program>.
std::string ServerDataFolder(const TServerCommandLine& commandLine, const std::string& programFileName);
// Creates the folder and its missing parents with mode 0700; errno-style.
int CreateDataFolder(const std::string& folder);
// Raises the process's soft limit of open descriptors to its hard limit;
// the soft limit in force afterwards (unlimited as the largest value, 0
// when the limit cannot be read).
std::uint64_t RaiseDescriptorLimit();

// The single-instance lock file's name (without the folder) for a program
// path: the path with every "/" made "_", followed by ".lock"; when that
// passes 255 bytes, the MD5 of the whole path in lower-case hex followed by
// the last 200 bytes of the "_" name.
std::string SingleInstanceLockName(const std::string& programPath);
// In service mode $RUNTIME_DIRECTORY (its first folder) when set and not
// empty; else $XDG_RUNTIME_DIR when set and not empty, else /run/lock.
std::string SingleInstanceLockFolder(bool service = false);

// Holds the single-instance lock from Acquire to destruction (flock on an
// open descriptor: the lock goes with the process, however it ends).
class TSingleInstance {
public:
    TSingleInstance() = default;
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // Creates the lock file (0600) when missing and takes an exclusive
    // flock without waiting. 0, EWOULDBLOCK when another process holds it,
    // or the errno of creating the file.
    int Acquire(const std::string& lockPath);

private:
    int fd_ = -1;
};

}  // namespace halvo
