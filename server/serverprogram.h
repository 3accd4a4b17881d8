// The server program without its window: the state the main window holds
// that is not visual, and StartServer, the one routine that configures and
// starts the engine in every mode.
//
// `TServerProgram` owns the engine component `ServerEngine` (etServer,
// ServerAuthorizedAddresses "*"; everything else comes from the fixed
// configuration at start), the computer name, the discovery responder, the
// service and display names read from the INI file, the service-mode and
// no-interface flags, and the INI value "Current Folder". Whatever a window
// shows goes to a `TServerProgramView`; in every mode, with a window or
// without one (a service, or no display), the program also writes the state
// texts, one a line, on standard output ("Mode: Service", "Starting",
// "Running on all addresses and port 12565", "Stopping", "Stopped on ...")
// and a start or stop error on standard error.
//
// The program changes what the whole process shares: the engine instance
// (type etServer and the fixed configuration, held by every `TORXEngine`),
// the current folder and the descriptor limit. When it goes it gives them
// back as it found them, so that it can run inside another program (a test)
// and leave that process as it was.
//
// Threads: everything here runs on the main thread; server-session events
// arrive on engine threads and are handed to the view as they come (the
// window queues them).
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orxcomps_engine.h"
#include "hlvengineconfig.h"
#include "serverdiscovery.h"
#include "servermemory.h"
#include "serverstartup.h"

class QTimer;

namespace halvo {

// The product name of the server's version block and the default display
// name.
inline constexpr char kServerProductName[] = "Halvo Database Server";

// What a window does with the program's state; every member has a default
// that does nothing.
class TServerProgramView {
public:
    virtual ~TServerProgramView() = default;
    // Called by StartServer before the engine starts, in service mode: the
    // tray menu hides its "Close".
    virtual void HideCloseItem() {}
    // Called by StartServer before the engine starts: the window shows its
    // details panel, tray lock and tray timer.
    virtual void ShowInterface() {}
    // After each engine event (before start, before stop, after start,
    // after stop) with its state text (the tray tip): "Starting",
    // "Stopping", "Running on ..." or "Stopped on ...".
    enum class State { Starting, Stopping, Running, Stopped };
    virtual void StateChanged(State /*state*/, const std::string& /*stateText*/) {}
    // A start or stop error that StartServer or StopServer swallowed.
    virtual void ServerError(const std::string& /*message*/) {}
    // A warning of the running server (a secret still at its built-in
    // default, an INI administrator password not in force), after the
    // Running state.
    virtual void ServerWarning(const std::string& /*message*/) {}
    // A server-session event, on the engine's thread.
    virtual void ServerSessionEvent(TORXServerSessionEventType /*kind*/, const TORXServerSession& /*session*/,
                                    void*& /*userObject*/) {}
};

class TServerProgram {
public:
    // programPath: the running executable's full path (the system's bytes).
    TServerProgram(const TServerCommandLine& commandLine, const std::string& programPath);
    // Shuts down, then gives back the engine's type and settings, the
    // current folder and the descriptor limit found before (see above).
    ~TServerProgram();
    TServerProgram(const TServerProgram&) = delete;
    TServerProgram& operator=(const TServerProgram&) = delete;

    // Names: the service name (the program file name in upper case, or the
    // INI's "Server Name") and the display name ("Halvo Database Server",
    // or the INI's "Server Description" with "<#CR#><#LF#>" as CR LF), read
    // from section "Server" of the INI file (only read).
    void ReadNames();
    const std::string& ServiceName() const { return serviceName_; }
    const std::string& DisplayName() const { return displayName_; }
    const std::string& ProgramPath() const { return programPath_; }
    const std::string& ProgramFileName() const { return programFileName_; }
    const std::string& IniPath() const { return iniPath_; }
    const std::string& DataFolder() const { return dataFolder_; }
    const std::string& CurrentFolder() const { return currentFolder_; }
    const std::string& ComputerName() const { return computerName_; }
    bool ServiceMode() const { return serviceMode_; }
    bool NoInterface() const { return view_ == nullptr; }

    TORXEngine& ServerEngine() { return *engine_; }
    TDiscoveryResponder& Responder() { return *responder_; }

    // The window, or null (no interface). Not owned.
    void SetView(TServerProgramView* view) { view_ = view; }
    // Receives every state text as well (sd_notify's STATUS= in a service).
    void SetStateListener(std::function<void(const std::string&)> listener) { stateListener_ = std::move(listener); }

    // Starts the discovery listener (when the window is created).
    void StartDiscovery();
    // Raises the descriptor limit (RaiseDescriptorLimit), makes the data
    // folder (0700) the current directory, applies the fixed configuration
    // with the INI's link settings, administrator password and login limits
    // (the cap of connections not logged in lowered to what the descriptors
    // allow, noted in the engine log) and starts the engine; a failure is
    // swallowed (reported to the view or standard error, see LastError).
    // Before the engine listens,
    // "HalvoAdmin" still holding the built-in password takes the INI's (a
    // failure stops the engine again). A secret still at its built-in
    // default, and an INI administrator password that is not the one in
    // force, give a Warning in the engine log and in the state (the view,
    // or a line on standard output and the state listener). True when the
    // engine runs afterwards.
    bool StartServer(bool service);
    // Closes the responder and stops the engine (errors reported, not
    // raised).
    void Shutdown();
    // The last error StartServer reported; empty when it started.
    const std::string& LastError() const { return lastError_; }

    // The state texts of the tray tip.
    std::string RunningText() const;
    std::string StoppedText() const;

private:
    void State(TServerProgramView::State state, const std::string& text);
    void Error(const std::string& message);
    void Warn(const std::string& message);
    // What the INI's administrator password is after the start: the
    // built-in one still in force, in force, or not the administrator's.
    enum class TAdministratorPassword { BuiltIn, InForce, NotInForce };
    // Through a local session of the running engine (before it listens):
    // sets "HalvoAdmin"'s password to the one given while it is still the
    // built-in one. NotInForce when neither the one given nor the built-in
    // one logs in (and the one given is not the built-in one).
    TAdministratorPassword ApplyAdministratorPassword(const std::string& password);
    // What the destructor gives back; errors are swallowed, and a running
    // engine keeps its settings.
    void GiveProcessBack() noexcept;

    std::string programPath_;
    std::string programFileName_;
    std::string iniPath_;
    std::string dataFolder_;
    std::string serviceName_;
    std::string displayName_;
    std::string currentFolder_;
    std::string computerName_;
    bool serviceMode_ = false;
    // While StartServer starts the engine, the engine's after-start event
    // leaves the Running state to it.
    bool starting_ = false;
    bool runningDeferred_ = false;
    std::string lastError_;
    TServerProgramView* view_ = nullptr;
    std::function<void(const std::string&)> stateListener_;
    std::unique_ptr<TORXEngine> engine_;
    std::unique_ptr<TDiscoveryResponder> responder_;
    // From the first start on, gives the memory of a crowd that has gone
    // back to the system (servermemory.h).
    TAllocatorTrim trim_;
    std::unique_ptr<QTimer> trimTimer_;
    // The process as the program found it: the engine instance's settings
    // and its manager's private temporary folder (made before the
    // constructor changed the type), and, from the first StartServer, the
    // current folder (an O_PATH descriptor, -1 when not taken) and the
    // descriptor limit.
    TORXEngineValues foundEngine_;
    std::string foundTempFolder_;
    int foundFolder_ = -1;
    bool descriptorsFound_ = false;
    rlimit foundDescriptors_{};
};

// The link settings of the INI file: section "Link", keys "Signature" and
// "Encryption Password"; a missing or empty value keeps its default.
class TServerIniFile;
TsbLinkSettings ReadServerLinkSettings(const TServerIniFile& ini);
// The first administrator's password: section "Link", key "Administrator
// Password"; missing or empty, the built-in default.
std::string ReadServerAdministratorPassword(const TServerIniFile& ini);
// The login limits of the INI file, section "Server", each with its range:
// "Server Maximum Pending Logins" (128 to 2048, half of the connections the
// server serves), "Server Login Deadline" (seconds, 5 to 600) and "Server
// Login Failure Quiet Time" (seconds, 60 to 86400). A missing one keeps the
// engine's default; one that is not a whole number, or lies outside its
// range, raises with the key named ("The value "0" of "Server Login
// Deadline" in the INI file lies outside its range 5 to 600"). No value
// turns a cap or the deadline off.
class TORXServerEngineManager;
void ReadServerLoginSettings(const TServerIniFile& ini, TORXServerEngineManager& server);
// Lowers the server's cap of connections not logged in to what the
// descriptors leave room for (a quarter of them, at least 128); the engine
// log's note of the cap chosen and why, empty when the cap in force fits.
std::string FitPendingLoginsToDescriptors(TORXServerEngineManager& server, std::uint64_t descriptors);
// The engine log's note that "HalvoAdmin" took the INI's password.
inline constexpr char kAdministratorPasswordApplied[] = "HalvoAdmin took the administrator password of the INI file";
// The warning of an INI administrator password that is neither the built-in
// one nor the one in force.
inline constexpr char kAdministratorPasswordNotInForce[] =
    "Warning: the administrator password of the INI file is not the one in force; set it with ALTER USER "
    "\"HalvoAdmin\" PASSWORD followed by the value of the INI file, or write the password in force in the INI file";
// The warnings for the secrets still at their built-in defaults, one a
// secret (its name, never its value): "Warning: the built-in default value
// is still in use for the administrator password", "... the link
// signature", "... the link encryption password".
std::vector<std::string> DefaultSecretsWarnings(bool administratorDefault, const TsbLinkSettings& link);
// The short form of a start's warnings for a status bar: "Default: " and
// the secrets still at their defaults ("administrator password",
// "signature", "encryption password"; briefly "admin", "signature",
// "encryption", both link secrets "link keys"), and "INI password not in
// force"; any other warning as it is. Parts are separated by "; ".
std::string WarningsStatusText(const std::vector<std::string>& warnings, bool brief = false);

}  // namespace halvo
