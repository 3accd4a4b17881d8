// The server program without its window; see serverprogram.h.
#include "serverprogram.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include <QTimer>

#include "cp1252.h"
#include "orxcomps_database.h"
#include "orxcomps_error.h"
#include "orxcomps_session.h"
#include "orxconfig_settings.h"
#include "orxenginemgr.h"
#include "orxenv.h"
#include "orxlogmgr.h"
#include "orxserver.h"
#include "orxtempfolders.h"
#include "orxstring_collate.h"
#include "serverini.h"

namespace halvo {

TsbLinkSettings ReadServerLinkSettings(const TServerIniFile& ini) {
    TsbLinkSettings link;
    const std::string signature = ini.ReadString("Link", "Signature", "");
    const std::string password = ini.ReadString("Link", "Encryption Password", "");
    if (!signature.empty()) link.Signature = signature;
    if (!password.empty()) link.EncryptionPassword = password;
    return link;
}

std::string ReadServerAdministratorPassword(const TServerIniFile& ini) {
    const std::string password = ini.ReadString("Link", "Administrator Password", "");
    return password.empty() ? std::string(DefaultAdministratorPassword) : password;
}

namespace {

// A login limit of the INI file and its range.
struct TServerLoginKey {
    const char* Name;
    std::int32_t Least;
    std::int32_t Most;
};
// The least cap of connections not logged in: an address may hold as many.
constexpr std::int32_t kMinPendingLogins = 128;
// The cap's top is half of the 4,096 connections the server serves, so that
// logged-in clients always keep room.
const TServerLoginKey kServerLoginKeys[3] = {
    {"Server Maximum Pending Logins", kMinPendingLogins, MaxEngineSessions / 2},
    {"Server Login Deadline", 5, 600},
    {"Server Login Failure Quiet Time", 60, 86400},
};

// The cap of connections not logged in that so many descriptors leave room
// for: a quarter of them (the rest for logged-in connections and the
// engine's files), at least kMinPendingLogins.
std::int32_t PendingLoginsForDescriptors(std::uint64_t descriptors) {
    return static_cast<std::int32_t>(
        std::clamp<std::uint64_t>(descriptors / 4, kMinPendingLogins, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void ReadServerLoginSettings(const TServerIniFile& ini, TORXServerEngineManager& server) {
    const auto number = [&](const TServerLoginKey& key, std::int32_t& value) {
        if (!ini.ValueExists("Server", key.Name)) return;
        std::string text = ini.ReadString("Server", key.Name, "");
        const std::size_t first = text.find_first_not_of(" \t");
        const std::size_t last = text.find_last_not_of(" \t");
        text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        std::int32_t read = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), read);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            throw std::runtime_error("The value \"" + text + "\" of \"" + key.Name +
                                     "\" in the INI file is not a whole number");
        if (read < key.Least || read > key.Most)
            throw std::runtime_error("The value \"" + text + "\" of \"" + key.Name +
                                     "\" in the INI file lies outside its range " + std::to_string(key.Least) +
                                     " to " + std::to_string(key.Most));
        value = read;
    };
    number(kServerLoginKeys[0], server.ServerMaxPendingLogins);
    number(kServerLoginKeys[1], server.ServerLoginDeadline);
    number(kServerLoginKeys[2], server.ServerLoginFailureQuietTime);
}

std::string FitPendingLoginsToDescriptors(TORXServerEngineManager& server, std::uint64_t descriptors) {
    const std::int32_t room = PendingLoginsForDescriptors(descriptors);
    const std::int32_t cap = server.Logins().MaxPendingLogins();
    if (cap <= room) return {};
    server.ServerMaxPendingLogins = room;
    return "The server serves at most " + std::to_string(room) + " connections that have not logged in, not " +
           std::to_string(cap) + ": it may open " + std::to_string(descriptors) + " files";
}

namespace {

const char kDefaultSecretWarning[] = "Warning: the built-in default value is still in use for the ";

}  // namespace

std::vector<std::string> DefaultSecretsWarnings(bool administratorDefault, const TsbLinkSettings& link) {
    // One line a secret, its name last: the engine log masks what follows
    // the word "password".
    const TsbLinkSettings defaults;
    std::vector<std::string> warnings;
    const char* const kStart = kDefaultSecretWarning;
    if (administratorDefault) warnings.push_back(std::string(kStart) + "administrator password");
    if (link.Signature == defaults.Signature) warnings.push_back(std::string(kStart) + "link signature");
    if (link.EncryptionPassword == defaults.EncryptionPassword)
        warnings.push_back(std::string(kStart) + "link encryption password");
    return warnings;
}

std::string WarningsStatusText(const std::vector<std::string>& warnings, bool brief) {
    // The secrets in the order of their warnings: the name in the warning,
    // and its short and its brief form.
    struct TSecret {
        const char* Name;
        const char* Short;
        const char* Brief;
    };
    static const TSecret kSecrets[] = {
        {"administrator password", "administrator password", "admin"},
        {"link signature", "signature", "signature"},
        {"link encryption password", "encryption password", "encryption"},
    };
    bool used[3] = {false, false, false};
    std::vector<std::string> others;
    for (const std::string& warning : warnings) {
        bool named = false;
        if (warning.starts_with(kDefaultSecretWarning)) {
            const std::string secret = warning.substr(std::strlen(kDefaultSecretWarning));
            for (std::size_t i = 0; i < std::size(kSecrets); ++i)
                if (secret == kSecrets[i].Name) used[i] = named = true;
        } else if (warning == kAdministratorPasswordNotInForce) {
            others.push_back("INI password not in force");
            named = true;
        }
        if (!named) others.push_back(warning);
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < std::size(kSecrets); ++i)
        if (used[i]) names.push_back(brief ? kSecrets[i].Brief : kSecrets[i].Short);
    // Briefly, the two link secrets together are the link keys.
    if (brief && used[1] && used[2]) {
        names.resize(used[0] ? 1 : 0);
        names.push_back("link keys");
    }
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "Default: " : ", ") + name;
    for (const std::string& other : others) text += (text.empty() ? "" : "; ") + other;
    return text;
}

namespace {

// Whether a local session of this process logs in as "HalvoAdmin" with the
// password; the session stays connected when it does.
bool LocalAdministratorLogin(TORXSession& session, const std::string& password) {
    ConfigureSession(session, false, false, "", "HalvoAdmin", password, session.Name());
    try {
        session.SetConnected(true);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

TServerProgram::TAdministratorPassword TServerProgram::ApplyAdministratorPassword(const std::string& password) {
    TORXSession session;
    session.SetName("HlvSrvrAdministratorCheck");
    if (password != DefaultAdministratorPassword && LocalAdministratorLogin(session, password))
        return TAdministratorPassword::InForce;
    session.SetConnected(false);
    if (!LocalAdministratorLogin(session, DefaultAdministratorPassword))
        return password == DefaultAdministratorPassword ? TAdministratorPassword::InForce
                                                        : TAdministratorPassword::NotInForce;
    if (password == DefaultAdministratorPassword) return TAdministratorPassword::BuiltIn;
    // Owned by the session, freed with it.
    TORXDatabase& configuration = *new TORXDatabase(&session);
    configuration.SetSessionName(session.SessionName());
    configuration.SetDatabaseName("HlvSrvrConfiguration");
    configuration.SetDatabase("Configuration");
    configuration.Open();
    configuration.Execute("ALTER USER \"HalvoAdmin\"\nPASSWORD " + TORXEngine::QuoteSQLString(password));
    configuration.Close();
    session.SetConnected(false);
    if (auto* server = dynamic_cast<TORXServerEngineManager*>(&engine_->EngineManager()))
        server->LogServerEvent(lgInformation, 0, kAdministratorPasswordApplied, 0);
    return TAdministratorPassword::InForce;
}

void TServerProgram::Warn(const std::string& message) {
    if (auto* server = dynamic_cast<TORXServerEngineManager*>(&engine_->EngineManager()))
        server->LogServerEvent(lgWarning, 0, message, 0);
    if (view_ != nullptr)
        view_->ServerWarning(message);
    else
        std::cout << platform::Cp1252ToUtf8(message) << std::endl;
    if (stateListener_) stateListener_(message);
}

TServerProgram::TServerProgram(const TServerCommandLine& commandLine, const std::string& programPath)
    : programPath_(programPath),
      programFileName_(halvo::ProgramFileName(programPath)),
      iniPath_(AbsolutePath(ServerIniPath(commandLine, programFileName_))),
      dataFolder_(AbsolutePath(ServerDataFolder(commandLine, programFileName_))),
      serviceMode_(commandLine.ServiceMode()),
      engine_(std::make_unique<TORXEngine>()),
      foundEngine_(engine_->Instance().Values()),
      foundTempFolder_(engine_->EngineManager().PrivateTempFolder()) {
    ReadNames();
    computerName_ = ReadRegistryComputerName();
    responder_ = std::make_unique<TDiscoveryResponder>(computerName_);

    engine_->SetEngineType(etServer);
    engine_->SetServerAuthorizedAddresses(dbfw::Strings{"*"});
    engine_->SetBeforeStart([this](dbfw::Component&) { State(TServerProgramView::State::Starting, "Starting"); });
    engine_->SetBeforeStop([this](dbfw::Component&) { State(TServerProgramView::State::Stopping, "Stopping"); });
    engine_->SetAfterStart([this](dbfw::Component&) {
        // StartServer announces its own start once the administrator's
        // password is settled.
        if (starting_)
            runningDeferred_ = true;
        else
            State(TServerProgramView::State::Running, RunningText());
    });
    engine_->SetAfterStop([this](dbfw::Component&) { State(TServerProgramView::State::Stopped, StoppedText()); });
    engine_->SetOnServerSessionEvent([this](TORXEngine&, TORXServerSessionEventType kind,
                                            const TORXServerSession& session, void*& userObject) {
        if (view_ != nullptr) view_->ServerSessionEvent(kind, session, userObject);
    });
}

TServerProgram::~TServerProgram() {
    Shutdown();
    GiveProcessBack();
}

void TServerProgram::GiveProcessBack() noexcept {
    if (foundFolder_ >= 0) {
        // Nothing else to do when the folder found is gone.
        [[maybe_unused]] const int changed = ::fchdir(foundFolder_);
        ::close(foundFolder_);
        foundFolder_ = -1;
    }
    // Descriptors open above a lowered limit stay open.
    if (descriptorsFound_) ::setrlimit(RLIMIT_NOFILE, &foundDescriptors_);
    try {
        if (engine_->Active()) return;
        TORXEngineInstance& instance = engine_->Instance();
        // A change of type makes a new manager: the folder of temporary
        // tables of the one found went with it, and the new one's takes its
        // place.
        instance.SetEngineType(foundEngine_.EngineType);
        TORXEngineValues values = foundEngine_;
        if (values.TempTablesPath == foundTempFolder_) {
            values.TempTablesPath = instance.EngineManager().PrivateTempFolder();
            if (values.TempTablesPath.empty()) values.TempTablesPath = TORXEnvironment::GetTempDirectory();
        }
        instance.MutableValues() = values;
    } catch (...) {
        // The engine keeps the program's settings.
    }
}

void TServerProgram::ReadNames() {
    const TServerIniFile ini(iniPath_);
    // The program file name without an extension, in upper case.
    std::string name = programFileName_;
    if (const std::size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
    serviceName_ = UpperCaseAnsi(platform::Utf8ToCp1252(name).value_or(name));
    displayName_ = kServerProductName;
    const std::string serverName = ini.ReadString("Server", "Server Name", "");
    if (!serverName.empty()) serviceName_ = serverName;
    if (ini.ValueExists("Server", "Server Description"))
        displayName_ = DecodeLineBreaks(ini.ReadString("Server", "Server Description", ""));
}

std::string TServerProgram::RunningText() const {
    const std::string port = std::to_string(engine_->ServerPort());
    if (engine_->ServerAddress().empty()) return "Running on all addresses and port " + port;
    return "Running on address " + engine_->ServerAddress() + " and port " + port;
}

std::string TServerProgram::StoppedText() const {
    const std::string port = std::to_string(engine_->ServerPort());
    if (engine_->ServerAddress().empty()) return "Stopped on all addresses and port " + port;
    return "Stopped on address " + engine_->ServerAddress() + " and port " + port;
}

// The state texts and errors go to standard output and standard error in
// every mode, the window's too (it shows them as well).
void TServerProgram::State(TServerProgramView::State state, const std::string& text) {
    if (view_ != nullptr) view_->StateChanged(state, text);
    std::cout << platform::Cp1252ToUtf8(text) << std::endl;
    if (stateListener_) stateListener_(text);
}

void TServerProgram::Error(const std::string& message) {
    lastError_ = message;
    if (view_ != nullptr) view_->ServerError(message);
    std::cerr << platform::Cp1252ToUtf8(message) << std::endl;
}

void TServerProgram::StartDiscovery() { responder_->StartDiscoveryListener(); }

bool TServerProgram::StartServer(bool service) {
    lastError_.clear();
    // From the first start on, the main thread checks now and then whether
    // a crowd's memory can go back.
    if (!trimTimer_) {
        trimTimer_ = std::make_unique<QTimer>();
        QObject::connect(trimTimer_.get(), &QTimer::timeout, [this] { trim_.Check(); });
        trimTimer_->start(kAllocatorCheckMs);
    }
    // The limit and the current folder before the first start, given back
    // when the program goes.
    if (!descriptorsFound_) descriptorsFound_ = ::getrlimit(RLIMIT_NOFILE, &foundDescriptors_) == 0;
    if (foundFolder_ < 0) foundFolder_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The descriptors the limits below promise: as many as the system lets
    // the process open.
    const std::uint64_t descriptors = RaiseDescriptorLimit();
    // The data folder is the program's own folder: made (0700) and current.
    if (const int error = CreateDataFolder(dataFolder_); error != 0 || ::chdir(dataFolder_.c_str()) != 0) {
        Error("The data folder " + dataFolder_ + " cannot be used: " + std::strerror(error != 0 ? error : errno));
        State(TServerProgramView::State::Stopped, StoppedText());
        return false;
    }
    const std::optional<std::string> programPath = platform::Utf8ToCp1252(dataFolder_ + "/" + programFileName_);
    if (!programPath) {
        Error("The data folder " + dataFolder_ + " has a name the engine cannot store");
        State(TServerProgramView::State::Stopped, StoppedText());
        return false;
    }
    // The private temporary folders of earlier runs of this program that
    // were killed before they could remove them.
    try {
        RemoveStaleTempFolders();
    } catch (const std::exception&) {
        // Left for a later start; nothing here depends on them.
    }
    // The mode, and the names of the INI file, which the fixed
    // configuration below overrides for the engine itself.
    serviceMode_ = service;
    TsbLinkSettings link;
    std::string administratorPassword;
    std::string capNote;
    try {
        engine_->SetServerName(serviceName_);
        engine_->SetServerDescription(displayName_);
        const TServerIniFile ini(iniPath_);
        link = ReadServerLinkSettings(ini);
        ConfigureEngine(*engine_, *programPath, link);
        // A new configuration's administrator gets the INI's password.
        administratorPassword = ReadServerAdministratorPassword(ini);
        engine_->SetAdministratorPassword(administratorPassword);
        if (auto* server = dynamic_cast<TORXServerEngineManager*>(&engine_->EngineManager())) {
            ReadServerLoginSettings(ini, *server);
            capNote = FitPendingLoginsToDescriptors(*server, descriptors);
        }
        currentFolder_ = ini.ReadString("Server", "Current Folder", currentFolder_);
    } catch (const std::exception& e) {
        Error(e.what());
        State(TServerProgramView::State::Stopped, StoppedText());
        return false;
    }
    // A service's window has no "Close"; a window shows its details panel,
    // tray lock and tray timer.
    if (view_ != nullptr) {
        if (service) view_->HideCloseItem();
        view_->ShowInterface();
    }
    std::cout << (service ? "Mode: Service" : "Mode: Application") << std::endl;
    // The engine starts without its listener, so that nobody connects
    // before the administrator's password is settled below. The engine's
    // events have shown the outcome; the error itself is shown here as
    // nothing else would show it.
    auto* server = dynamic_cast<TORXServerEngineManager*>(&engine_->EngineManager());
    starting_ = true;
    runningDeferred_ = false;
    if (server != nullptr) server->HoldListeningAtNextStart(true);
    try {
        engine_->SetActive(true);
    } catch (const std::exception& e) {
        Error(e.what());
    }
    if (server != nullptr) server->HoldListeningAtNextStart(false);
    if (!engine_->Active()) {
        starting_ = false;
        return false;
    }
    // An existing configuration whose administrator still has the
    // built-in password takes the INI's, before the listener opens: the
    // password being replaced never admits a client. A failure here, or of
    // the listener, stops the engine again.
    TAdministratorPassword administrator = TAdministratorPassword::InForce;
    // A note of the cap is made only for the server engine.
    if (!capNote.empty()) server->LogServerEvent(lgInformation, 0, capNote, 0);
    try {
        administrator = ApplyAdministratorPassword(administratorPassword);
        if (server != nullptr) ConvertStrict([&] { server->StartListening(); });
    } catch (const std::exception& e) {
        Error(e.what());
        try {
            engine_->SetActive(false);
        } catch (const std::exception& stop) {
            Error(stop.what());
        }
        starting_ = false;
        return false;
    }
    starting_ = false;
    if (runningDeferred_) State(TServerProgramView::State::Running, RunningText());
    // A secret still at its built-in default, or an INI password that is
    // not the administrator's, is warned of at every start.
    for (const std::string& warning :
         DefaultSecretsWarnings(administrator == TAdministratorPassword::BuiltIn, link))
        Warn(warning);
    if (administrator == TAdministratorPassword::NotInForce) Warn(kAdministratorPasswordNotInForce);
    return true;
}

void TServerProgram::Shutdown() {
    if (responder_) responder_->Close();
    if (!engine_) return;
    try {
        engine_->SetActive(false);
    } catch (const std::exception& e) {
        Error(e.what());
    }
}

}  // namespace halvo
