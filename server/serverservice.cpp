// The server program's run; see serverservice.h.
#include "serverservice.h"

#include <fcntl.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

#include "cp1252.h"
#include "servermemory.h"
#include "serverprogram.h"
#include "serverunit.h"

namespace halvo {

namespace {

// Runs the program from its command line: it installs or removes a systemd unit, hands over to a
// window, or serves from a Qt event loop without one. SIGTERM and SIGINT reach that loop through
// this pipe: the handler writes a byte, a notifier on the main thread reads it and quits the loop,
// and the engine is shut down after the loop has returned. The pipe is global because a signal
// handler gets no object to work on; both ends are -1 until the first TStopSignals opens it.
int g_stopPipe[2] = {-1, -1};

// May interrupt the program anywhere, so it calls only write(), which is async-signal-safe, and
// restores errno for the code it interrupted. The write end does not block: when the pipe is full
// the byte is dropped, which loses nothing, since the bytes already waiting wake the notifier.
void OnStopSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
    errno = saved;
}

// Returns the exit status, 0 or 1. The systemctl, useradd and chown commands are only printed for
// the administrator, not run. Removal is handled before the check of the program file, so a unit
// can be removed even where installing would be refused.
int Install(const TServerProgram& program, const TServerCommandLine& commandLine) {
    const std::string unitName = ServiceUnitName(program.ServiceName());
    if (unitName.empty()) {
        std::cerr << "The service name \"" << platform::Cp1252ToUtf8(program.ServiceName())
                  << "\" cannot name a service unit" << std::endl;
        return 1;
    }
    const std::string folder = commandLine.UnitFolder.empty() ? kDefaultUnitFolder : commandLine.UnitFolder;
    const std::string unitPath = folder + "/" + unitName;
    if (commandLine.Uninstall) {
        if (const int error = RemoveServiceUnit(unitPath); error != 0) {
            if (error == ENOENT)
                std::cerr << "The service unit " << unitPath << " is not installed" << std::endl;
            else
                std::cerr << "The service unit " << unitPath << " cannot be removed: " << std::strerror(error)
                          << std::endl;
            return 1;
        }
        std::cout << "Removed the service unit " << unitPath << "\n"
                  << "Stop and disable the service, and reload systemd's units:\n"
                  << "  systemctl disable --now " << ShellWord(unitName) << "\n"
                  << "  systemctl daemon-reload" << std::endl;
        return 0;
    }
    // The service runs whatever file ExecStart names: a file that anyone but
    // root could replace would run as the service at its next start.
    if (const std::string problem = ProgramFileProblem(program.ProgramPath()); !problem.empty()) {
        std::cerr << "The program cannot be installed as a service from here: " << problem << ".\n"
                  << "Install it first to a folder only root can write, then install the service from there:\n"
                  << "  install -m 755 " << ShellWord(program.ProgramPath()) << " /usr/local/bin/\n"
                  << "  /usr/local/bin/" << ShellWord(program.ProgramFileName()) << " --install" << std::endl;
        return 1;
    }
    // The paths are made absolute because the service does not start in the folder the installer
    // was called from.
    const std::string text =
        ServiceUnitText(program.DisplayName(), program.ProgramPath(), AbsolutePath(commandLine.ConfigFile),
                        AbsolutePath(commandLine.DataFolder));
    if (const int error = WriteServiceUnit(unitPath, text); error != 0) {
        std::cerr << "The service unit " << unitPath << " cannot be written: " << std::strerror(error) << std::endl;
        return 1;
    }
    // This default serves only the warning and the printed commands below; the unit text above was
    // built from the option as given.
    const std::string iniFile =
        commandLine.ConfigFile.empty() ? std::string("/etc/halvo/hlvsrvr.ini") : AbsolutePath(commandLine.ConfigFile);
    // The unit's ProtectHome= hides these folders from the service: it
    // would find neither its INI file nor its data folder there.
    const std::pair<const char*, std::string> hideable[] = {{"INI file", iniFile},
                                                            {"data folder", AbsolutePath(commandLine.DataFolder)}};
    // These are only warnings: the unit is already written by now and the status stays 0.
    for (const auto& [what, path] : hideable)
        if (const std::string hidden = FolderHiddenByProtectHome(path); !hidden.empty())
            std::cerr << "Warning: the " << what << " " << path << " lies in " << hidden
                      << ", which the service cannot reach (its unit has ProtectHome=yes); keep it outside /home, "
                         "/root and /run/user"
                      << std::endl;
    std::cout << "Installed the service unit " << unitPath << "\n"
              << "The service runs as the system user " << kServiceUser << "; create it, and let it read the INI "
              << "file (root-owned, group " << kServiceUser << ", mode 0640):\n"
              << "  useradd --system --no-create-home --shell /usr/sbin/nologin " << kServiceUser << "\n"
              << "  chown root:" << kServiceUser << " " << ShellWord(iniFile) << "\n"
              << "  chmod 0640 " << ShellWord(iniFile) << "\n"
              << "Enable and start the service with:\n"
              << "  systemctl daemon-reload\n"
              << "  systemctl enable --now " << ShellWord(unitName) << std::endl;
    return 0;
}

}  // namespace

// The 0 keeps NOTIFY_SOCKET in the environment, so that later calls still find the service
// manager; without that variable the call does nothing.
void NotifyServiceManager(const std::string& state) { ::sd_notify(0, state.c_str()); }

// Needs the Qt application to exist, for the notifier. The handlers are set last, so no signal can
// find the pipe unopened. If the pipe cannot be made, the signals keep the action they had. A
// later instance uses the open pipe again.
TStopSignals::TStopSignals(std::function<void()> onStop) : onStop_(std::move(onStop)) {
    if (g_stopPipe[0] < 0 && ::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char bytes[16];
        // Empties the pipe, or the notifier would fire again at once. Twenty waiting bytes are
        // read as 16, then 4, then -1 (EAGAIN), and give a single onStop_ call.
        while (::read(g_stopPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (onStop_) onStop_();
    });
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// Sets the default action, not whatever was in force before. The pipe stays open, so a handler
// still running has a valid descriptor to write to.
TStopSignals::~TStopSignals() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    notifier_.reset();
}

// Looks only at the variables, not at whether a display answers: an empty one counts as unset,
// while QT_QPA_PLATFORM=offscreen counts as a display.
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

int RunServerProgram(int argc, char** argv, const TServerWindowRun& window) {
    // Before the engine's and Qt's threads allocate (servermemory.h).
    LimitAllocatorArenas();
    // Leaves out the program name; with argc 0 the range is empty.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const TServerCommandLine commandLine = ParseServerCommandLine(arguments);
    if (!commandLine.Error.empty()) {
        std::cerr << commandLine.Error << std::endl;
        return 2;
    }
    std::string programPath = RunningProgramPath();
    if (programPath.empty()) programPath = AbsolutePath(argc > 0 ? argv[0] : "hlvsrvr");

    // One copy per executable path: a second one ends at once, silently.
    TSingleInstance instance;
    if (instance.Acquire(SingleInstanceLockFolder(commandLine.Service) + "/" + SingleInstanceLockName(programPath)) !=
        0)
        return 1;

    // Installing and uninstalling only read the names; no interface and no
    // engine start.
    if (commandLine.Install || commandLine.Uninstall) {
        const TServerProgram program(commandLine, programPath);
        return Install(program, commandLine);
    }

    const bool service = commandLine.Service;
    if (!service && window) {
        if (HasDisplay()) return window(argc, argv, commandLine, programPath);
        std::cerr << "No display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset): "
                     "the server runs without its window" << std::endl;
    }
    // Declared before the program and the stop signals, so that it is destroyed after them.
    QCoreApplication application(argc, argv);
    TServerProgram program(commandLine, programPath);
    if (service) program.SetStateListener([](const std::string& text) {
        NotifyServiceManager("STATUS=" + platform::Cp1252ToUtf8(text));
    });
    // The responder starts with the window, before the engine.
    program.StartDiscovery();
    TStopSignals stopSignals([service] {
        if (service) NotifyServiceManager("STOPPING=1");
        QCoreApplication::quit();
    });
    // StartServer runs on the main thread once the loop runs. A service is
    // ready only once it listens; one that cannot start ends with its error
    // as its status (standard error has it too), so that the service
    // manager shows it failed. An application without its engine runs on.
    QTimer::singleShot(0, &application, [&program, service] {
        if (program.StartServer(service)) {
            if (service) NotifyServiceManager("READY=1");
            return;
        }
        if (!service) return;
        const std::string error = program.LastError().empty() ? "The server did not start" : program.LastError();
        NotifyServiceManager("STATUS=" + platform::Cp1252ToUtf8(error));
        // Makes exec() return 1, so Shutdown still runs before the process ends.
        QCoreApplication::exit(1);
    });
    const int status = QCoreApplication::exec();
    // The stop handlers are still set here, so a second SIGTERM during the shutdown only writes to
    // the pipe and does not kill the process.
    program.Shutdown();
    return status;
}

}  // namespace halvo
