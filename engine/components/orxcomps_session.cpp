// The session component: properties and their setter rules, naming and the
// auto-session, connecting and disconnecting, the login answer, the bound
// databases and temporary databases, and the questions to the engine.
#include "orxcomps_session.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "orxcomps_database.h"
#include "orxcomps_error.h"
#include "orxcursor.h"
#include "orxdbmgr.h"
#include "orxmixed.h"
#include "orxstmtmgr.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

const char* const OpenSessionMessage = "Cannot perform this operation on an open session";
const char* const ClosedSessionMessage = "Cannot perform this operation on a closed session";

// The lock type a session opens its databases with (shared).
constexpr std::int32_t SharedOpen = 1;

// Function-local statics are built at first use and by one thread only, so SetRemoteLoginDialog
// can be called even while other static objects are still being made. Both the setter and
// LoginAnswer hold this mutex while they touch Dialog().
std::mutex& DialogMutex() {
    static std::mutex mutex;
    return mutex;
}
TORXRemoteLoginDialog& Dialog() {
    static TORXRemoteLoginDialog dialog;
    return dialog;
}

// Has the signature SetClosedText expects of a comparison. Settings checked with it treat a change
// of letter case alone as a change.
bool SameExact(std::string_view a, std::string_view b) { return a == b; }

// The local settings a connect pushes into a local session's own settings,
// in the engine start's order (the engine's other settings are not the
// session's).
bool IsLocalSetting(const char* name) {
    // Matched byte for byte against TORXSettingPush names during a connect. A push step whose name
    // is not listed here is skipped, so a setting added to local_ reaches a session's own settings
    // only once its name stands here too.
    static const char* const names[] = {
        "Signature",       "EncryptionPassword", "LargeFileSupport",  "StandardNullBehavior",
        "ConfigMemory",    "ConfigPath",         "ConfigName",        "ConfigExtension",
        "LockExtension",   "LogExtension",       "MaxLogFileSize",    "LogCategories",
        "CatalogName",     "CatalogExtension",   "BackupExtension",   "UpdateExtension",
        "TableExtension",  "TableIndexExtension", "TableBlobExtension", "TablePublishExtension",
        "TempTablesPath"};
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return std::strcmp(n, name) == 0; });
}

// Case-insensitive sorted list without duplicates, as a sorted string list
// keeps it.
void SortNames(std::vector<std::string>& names) {
    // std::unique drops only neighbours, so the sort has to come first. The sort is stable, so of
    // several spellings the one collected first survives: "Orders", "items", "ORDERS" becomes
    // "items", "Orders".
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return CompareTextNoCase(a, b) < 0; });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const std::string& a, const std::string& b) { return SameTextNoCase(a, b); }),
                names.end());
}

}  // namespace

// An empty function takes the dialog away again; LoginAnswer then reports the prompt as not
// handled unless the session has an OnLogin handler.
void SetRemoteLoginDialog(TORXRemoteLoginDialog dialog) {
    std::lock_guard<std::mutex> guard(DialogMutex());
    Dialog() = std::move(dialog);
}

// ---------------------------------------------------------------- lifetime

TORXSession::TORXSession(dbfw::Component* owner) : dbfw::Component(owner) {
    // Checked before the session registers with the engine, because the destructor does not run
    // for an object whose constructor throws and nothing would unregister it.
    if (AutoSessionOf(owner) != nullptr) dbfw::RaiseDatabaseError("This auto-session already exists");
    // The session starts from copies of the engine's values. The setters below change only these
    // copies, and a connect pushes them on, so two sessions can differ from each other and from
    // the engine.
    const TORXEngineValues& engine = Engine().Instance().Values();
    local_ = engine;
    remoteSignature_ = engine.Signature;
    remoteEncryptionPassword_ = engine.EncryptionPassword;
    Engine().RegisterSession(*this);
}

// Takes the session down in an order that keeps every partner valid: disconnect, free the owned
// components, tell the remaining databases, and only then leave the engine's session list.
TORXSession::~TORXSession() {
    MarkDestroying();
    try {
        SetConnected(false);
    } catch (...) {
        // No exception may leave a destructor, so a failed disconnect falls back to dropping the
        // manager without logout or events.
        ForceDisconnect();
    }
    // The temporary databases go while this is still a session; the others
    // learn that their session goes.
    DestroyComponents();
    // Walks a copy, newest binding first, because a database's reaction to the notice can change
    // databases_. The search skips entries that have left the list meanwhile, whose pointers may
    // no longer be valid.
    const TORXDatabases bound = databases_;
    for (auto it = bound.rbegin(); it != bound.rend(); ++it) {
        if (std::find(databases_.begin(), databases_.end(), *it) == databases_.end()) continue;
        (*it)->Notification(*this, dbfw::Operation::Remove);
    }
    databases_.clear();
    // The default engine component can be gone before the session is. The current engine instance
    // then takes back the number and the registration, and with neither there is nothing left to
    // tell.
    if (TORXEngine* engine = TORXEngine::DefaultEngine()) {
        engine->ReleaseSessionNumber(sessionNumber_);
        engine->UnregisterSession(*this);
    } else if (TORXEngineInstance* instance = TORXEngineInstance::Current()) {
        instance->ReleaseSessionNumber(sessionNumber_);
        instance->UnregisterSession(*this);
    }
}

// Null when no engine instance exists, and also when the instance's default session is not a
// TORXSession.
TORXSession* TORXSession::DefaultSession() {
    TORXEngineInstance* instance = TORXEngineInstance::Current();
    return instance != nullptr ? dynamic_cast<TORXSession*>(instance->DefaultSession()) : nullptr;
}

// Looks only at the owner's direct components. Null means there is no owner or none of its
// sessions has the automatic name switched on.
TORXSession* TORXSession::AutoSessionOf(const dbfw::Component* owner) {
    if (owner == nullptr) return nullptr;
    for (std::int32_t i = 0; i < owner->ComponentCount(); ++i) {
        auto* session = dynamic_cast<TORXSession*>(owner->Components(i));
        if (session != nullptr && session->autoSessionName_) return session;
    }
    return nullptr;
}

TORXSession* TORXSession::FindSession(const std::string& name) {
    TORXEngine* engine = TORXEngine::DefaultEngine();
    return engine != nullptr ? dynamic_cast<TORXSession*>(engine->FindSession(name)) : nullptr;
}

// The raising form of FindSession: a missing default engine and an unknown name end in the same
// error.
TORXSession& TORXSession::SessionByName(const std::string& name) {
    TORXSession* session = FindSession(name);
    if (session == nullptr) dbfw::RaiseDatabaseError(FormatEngineMessage("Session name '%s' is not valid", {name}));
    return *session;
}

std::string TORXSession::EngineVersion() const { return Engine().EngineVersion(); }

void TORXSession::CheckConnected() const {
    if (!Connected()) dbfw::RaiseDatabaseError(ClosedSessionMessage);
}

void TORXSession::CheckDisconnected() const {
    if (Connected()) dbfw::RaiseDatabaseError(OpenSessionMessage);
}

// ------------------------------------------------------------------ setters

template <class T>
void TORXSession::SetClosed(T& field, const T& value) {
    // The comparison comes before the connection check, so setting the value a session already has
    // is accepted even while it is connected. Only a real change needs a closed session.
    if (field == value) return;
    CheckDisconnected();
    field = value;
}

void TORXSession::SetClosedText(std::string& field, const std::string& value,
                                bool (*same)(std::string_view, std::string_view)) {
    // When the comparison calls the two texts the same, the stored spelling stays. With
    // SameTextNoCase, setting "CONFIG" over "config" is therefore no change and raises nothing on
    // an open session.
    if (same(field, value)) return;
    CheckDisconnected();
    field = value;
}

void TORXSession::SetForceBufferFlush(bool value) { SetClosed(forceBufferFlush_, value); }
void TORXSession::SetKeepTablesOpen(bool value) { SetClosed(keepTablesOpen_, value); }
void TORXSession::SetRecordLockProtocol(TORXRecordLockProtocol value) { SetClosed(recordLockProtocol_, value); }
// The limit is applied before SetClosed compares. Setting -5 where 0 is stored becomes 0 over 0,
// so it passes even on an open session.
void TORXSession::SetRecordLockRetryCount(std::int32_t value) { SetClosed(recordLockRetryCount_, std::max(value, 0)); }
void TORXSession::SetRecordLockWaitTime(std::int32_t value) { SetClosed(recordLockWaitTime_, std::max(value, 0)); }
void TORXSession::SetRecordChangeDetection(bool value) { SetClosed(recordChangeDetection_, value); }
void TORXSession::SetLoginUser(const std::string& value) { SetClosedText(loginUser_, value, SameExact); }
void TORXSession::SetLoginPassword(const std::string& value) { SetClosedText(loginPassword_, value, SameExact); }
void TORXSession::SetProgressTimeInterval(std::int32_t value) {
    // Values below 100 are raised to 100: 50 is stored as 100, and setting 50 again on a connected
    // session is then no change.
    SetClosed(progressTimeInterval_, std::max(value, 100));
}
void TORXSession::SetSessionDescription(const std::string& value) {
    SetClosedText(sessionDescription_, value, SameExact);
}
void TORXSession::SetSessionType(TORXSessionType value) { SetClosed(sessionType_, value); }

void TORXSession::SetLocalSignature(const std::string& value) {
    SetClosedText(local_.Signature, value, SameTextWithCase);
}
void TORXSession::SetLocalEncryptionPassword(const std::string& value) {
    SetClosedText(local_.EncryptionPassword, value, SameTextWithCase);
}
void TORXSession::SetLocalLargeFileSupport(bool value) { SetClosed(local_.LargeFileSupport, value); }
void TORXSession::SetLocalStandardNullBehavior(bool value) { SetClosed(local_.StandardNullBehavior, value); }
void TORXSession::SetLocalConfigMemory(bool value) { SetClosed(local_.ConfigMemory, value); }
void TORXSession::SetLocalConfigPath(const std::string& value) {
    SetClosedText(local_.ConfigPath, value, SameTextNoCase);
}
void TORXSession::SetLocalConfigName(const std::string& value) {
    SetClosedText(local_.ConfigName, value, SameTextNoCase);
}
void TORXSession::SetLocalConfigExtension(const std::string& value) {
    SetClosedText(local_.ConfigExtension, value, SameTextNoCase);
}
void TORXSession::SetLocalLockExtension(const std::string& value) {
    SetClosedText(local_.LockExtension, value, SameTextNoCase);
}
void TORXSession::SetLocalLogExtension(const std::string& value) {
    SetClosedText(local_.LogExtension, value, SameTextNoCase);
}
void TORXSession::SetLocalMaxLogFileSize(std::int32_t value) { SetClosed(local_.MaxLogFileSize, value); }
void TORXSession::SetLocalLogCategories(TORXLogCategories value) { SetClosed(local_.LogCategories, value); }
void TORXSession::SetLocalCatalogName(const std::string& value) {
    SetClosedText(local_.CatalogName, value, SameTextNoCase);
}
void TORXSession::SetLocalCatalogExtension(const std::string& value) {
    SetClosedText(local_.CatalogExtension, value, SameTextNoCase);
}
void TORXSession::SetLocalBackupExtension(const std::string& value) {
    SetClosedText(local_.BackupExtension, value, SameTextNoCase);
}
void TORXSession::SetLocalUpdateExtension(const std::string& value) {
    SetClosedText(local_.UpdateExtension, value, SameTextNoCase);
}
void TORXSession::SetLocalTableExtension(const std::string& value) {
    SetClosedText(local_.TableExtension, value, SameTextNoCase);
}
void TORXSession::SetLocalTableIndexExtension(const std::string& value) {
    SetClosedText(local_.TableIndexExtension, value, SameTextNoCase);
}
void TORXSession::SetLocalTableBlobExtension(const std::string& value) {
    SetClosedText(local_.TableBlobExtension, value, SameTextNoCase);
}
void TORXSession::SetLocalTablePublishExtension(const std::string& value) {
    SetClosedText(local_.TablePublishExtension, value, SameTextNoCase);
}
void TORXSession::SetLocalTempTablesPath(const std::string& value) {
    SetClosedText(local_.TempTablesPath, value, SameTextNoCase);
}

void TORXSession::SetRemoteSignature(const std::string& value) {
    SetClosedText(remoteSignature_, value, SameTextWithCase);
}
void TORXSession::SetRemoteEncryption(bool value) { SetClosed(remoteEncryption_, value); }
void TORXSession::SetRemoteEncryptionPassword(const std::string& value) {
    SetClosedText(remoteEncryptionPassword_, value, SameTextWithCase);
}
void TORXSession::SetRemoteHost(const std::string& value) { SetClosedText(remoteHost_, value, SameExact); }
void TORXSession::SetRemoteAddress(const std::string& value) { SetClosedText(remoteAddress_, value, SameExact); }
void TORXSession::SetRemotePort(std::int32_t value) { SetClosed(remotePort_, value); }
void TORXSession::SetRemoteService(const std::string& value) { SetClosedText(remoteService_, value, SameExact); }
void TORXSession::SetRemoteMaxMessageSize(std::int32_t value) { SetClosed(remoteMaxMessageSize_, value); }

void TORXSession::SetRemoteCompression(std::int32_t value) {
    // This and the next four setters do not call CheckDisconnected, so they can be used on a
    // connected session. The field is limited first (12 becomes 9, -1 becomes 0), then compared,
    // then stored, and PassLiveSettings runs last so that it works from the new value.
    value = std::clamp(value, 0, 9);
    if (value == remoteCompression_) return;
    remoteCompression_ = value;
    PassLiveSettings();
}
void TORXSession::SetRemoteTrace(bool value) {
    if (value == remoteTrace_) return;
    remoteTrace_ = value;
    PassLiveSettings();
}
void TORXSession::SetRemoteTimeout(std::int32_t value) {
    // 60 is the lowest value kept. Setting 10 stores 60, and when 60 is already stored
    // PassLiveSettings is not called.
    value = std::max(value, 60);
    if (value == remoteTimeout_) return;
    remoteTimeout_ = value;
    PassLiveSettings();
}
void TORXSession::SetRemotePing(bool value) {
    if (value == remotePing_) return;
    remotePing_ = value;
    PassLiveSettings();
}
void TORXSession::SetRemotePingInterval(std::int32_t value) {
    // 30 is the lowest value kept, applied before the comparison as for the timeout.
    value = std::max(value, 30);
    if (value == remotePingInterval_) return;
    remotePingInterval_ = value;
    PassLiveSettings();
}

// ------------------------------------------------------------------- naming

void TORXSession::SetSessionName(const std::string& value) {
    // The comparison is exact, so changing only the letter case counts as a rename and needs a
    // closed session. An empty name is accepted here, but Connect refuses to go on without one.
    if (value == sessionName_) return;
    // While the automatic name is on, only ApplyAutoName may rename the session; it raises
    // settingAutoName_ around its call to get past this check.
    if (autoSessionName_ && !settingAutoName_)
        dbfw::RaiseDatabaseError("Cannot perform this operation on the open auto-session");
    CheckDisconnected();
    if (!value.empty()) {
        TORXSessionComponent* other = Engine().FindSession(value);
        // The lookup can return this very session, for instance when only the letter case of its
        // name changes. That is not a clash.
        if (other != nullptr && other != this)
            dbfw::RaiseDatabaseError(FormatEngineMessage("Session name '%s' already exists", {value}));
    }
    sessionName_ = value;
}

void TORXSession::SetAutoSessionName(bool value) {
    // Switching on takes a session number and builds the name from it. Switching off gives the
    // number back but leaves sessionName_ as it was; from then on SetSessionName accepts other
    // names again.
    if (value == autoSessionName_) return;
    if (value) {
        CheckDisconnected();
        if (const dbfw::Component* owner = Owner()) {
            for (std::int32_t i = 0; i < owner->ComponentCount(); ++i) {
                dbfw::Component* other = owner->Components(i);
                // Another session under the same owner blocks the switch, whether its name is
                // automatic or not. The constructor guards the other direction by refusing a new
                // session beside an auto-session.
                if (other != this && dynamic_cast<TORXSession*>(other) != nullptr)
                    dbfw::RaiseDatabaseError("The open auto-session can be the only open session");
            }
        }
        // The number and the flag are set before the name is made, because ApplyAutoName reads the
        // number and HandOnName may lead back into code that tests the flag. If naming fails, for
        // example because the generated name is taken, the handler below undoes both, so the
        // number is not lost.
        sessionNumber_ = Engine().AllocateSessionNumber();
        autoSessionName_ = true;
        try {
            ApplyAutoName();
        } catch (...) {
            autoSessionName_ = false;
            Engine().ReleaseSessionNumber(sessionNumber_);
            sessionNumber_ = -1;
            throw;
        }
    } else {
        Engine().ReleaseSessionNumber(sessionNumber_);
        sessionNumber_ = -1;
        autoSessionName_ = false;
    }
}

void TORXSession::ApplyAutoName() {
    settingAutoName_ = true;
    try {
        // The stored number is raised by one for the name: a component called "Session" with
        // number 0 becomes "Session_1".
        SetSessionName(FormatEngineMessage("%s_%s", {Name(), std::to_string(sessionNumber_ + 1)}));
    } catch (...) {
        // The flag must drop on the failing path as well; left up, it would let anyone rename the
        // auto-session.
        settingAutoName_ = false;
        throw;
    }
    // Lowered before the clients are called, so that a client calling back into SetSessionName is
    // held to the normal rule.
    settingAutoName_ = false;
    HandOnName();
}

void TORXSession::HandOnName() {
    const dbfw::Component* owner = Owner();
    if (owner == nullptr) return;
    // Covers the session's siblings, the components under the same owner. Those that already carry
    // the name in any letter case are left alone, which avoids a needless rename on them.
    for (std::int32_t i = 0; i < owner->ComponentCount(); ++i) {
        auto* client = dynamic_cast<TORXSessionClient*>(owner->Components(i));
        if (client != nullptr && !SameTextNoCase(client->SessionName(), sessionName_))
            client->SetSessionName(sessionName_);
    }
}

void TORXSession::SetName(const std::string& name) {
    // The base class has to take the new name first, since ApplyAutoName builds the session name
    // from Name().
    dbfw::Component::SetName(name);
    if (autoSessionName_) ApplyAutoName();
}

void TORXSession::Notification(dbfw::Component& component, dbfw::Operation operation) {
    dbfw::Component::Notification(component, operation);
    if (operation == dbfw::Operation::Insert) {
        // A database component moved into the auto-session's owner joins
        // it. (One made there finds it itself: while the base constructor
        // reports the insertion the component is not a database yet.)
        auto* database = dynamic_cast<TORXDatabase*>(&component);
        // Only a database with the same owner joins, and one that already belongs to this session
        // is not set again.
        if (autoSessionName_ && database != nullptr && component.Owner() == Owner() && database->Session() != this)
            database->SetSession(this);
        return;
    }
    // Compares addresses as plain components, without a dynamic_cast of the one that leaves: when
    // it reports its removal during destruction it may no longer be a TORXDatabase.
    auto it = std::find_if(databases_.begin(), databases_.end(),
                           [&](TORXDatabase* db) { return static_cast<dbfw::Component*>(db) == &component; });
    if (it != databases_.end()) databases_.erase(it);
}

void TORXSession::Loaded() {
    dbfw::Component::Loaded();
    // Clients get the session's name before the connect below, so they already refer to it when
    // the session opens.
    if (autoSessionName_) HandOnName();
    const std::optional<bool> connected = loadedConnected_;
    // Cleared before the replay, so a connect that raises is not tried again by a later call. The
    // value was put there by SetConnected, which only records the request while the component
    // loads.
    loadedConnected_.reset();
    if (connected && *connected) SetConnected(true);
}

// ---------------------------------------------------------------- databases

void TORXSession::AddDatabase(TORXDatabase& database) {
    // Each database is held at most once. Notification relies on this, since it erases a single
    // entry.
    if (std::find(databases_.begin(), databases_.end(), &database) == databases_.end()) {
        // Capacity grows in steps of 8.
        if (databases_.size() == databases_.capacity()) databases_.reserve(databases_.size() + 8);
        databases_.push_back(&database);
    }
}

void TORXSession::RemoveDatabase(TORXDatabase& database) { std::erase(databases_, &database); }

// Compares names without regard to letter case. The first bound database that matches wins; null
// means none does.
TORXDatabase* TORXSession::FindDatabase(const std::string& databaseName) const {
    for (TORXDatabase* db : databases_)
        if (SameTextNoCase(db->DatabaseName(), databaseName)) return db;
    return nullptr;
}

// Connects the session if needed, then uses a bound database of that name or makes a temporary
// one. Each call adds one to the use count and is meant to be paired with one CloseDatabase.
TORXDatabase& TORXSession::OpenDatabase(const std::string& databaseName) {
    SetConnected(true);
    TORXDatabase* database = FindDatabase(databaseName);
    // Holds a newly made database until it is open and counted, so that a raising Open frees it.
    // It stays empty when a bound database was found, and the release at the end then does
    // nothing.
    std::unique_ptr<TORXDatabase> made;
    if (database == nullptr) {
        made = std::make_unique<TORXDatabase>(this);
        made->SetTemporary(true);
        made->SetDatabaseName(databaseName);
        made->SetDatabase(databaseName);
        made->SetKeepConnection(keepConnections_);
        database = made.get();
    }
    database->Open();
    database->SetUseCount(database->UseCount() + 1);
    made.release();  // owned by this session from now on
    return *database;
}

void TORXSession::CloseDatabase(TORXDatabase& database) {
    // With two opens the count is 2: the first close lowers it to 1 and returns, the second
    // reaches 0 and closes or frees the database, unless it keeps its connection. The count does
    // not go below 0, so a close without an open still goes on to the steps below.
    if (database.UseCount() > 0) database.SetUseCount(database.UseCount() - 1);
    if (database.UseCount() != 0 || database.KeepConnection()) return;
    if (database.Temporary()) {
        // A temporary database is deleted here, so the caller's reference is dead after the call.
        // The test prevents a second delete when the call comes from the database's own
        // destruction.
        if (!database.Destroying()) delete &database;
    } else {
        database.Close();
    }
}

// ------------------------------------------------------------------ connect

void TORXSession::SetConnected(bool connected) {
    // While the component is loading, its other properties may not be set yet, so the wish is only
    // noted and Loaded acts on it.
    if (Loading()) {
        loadedConnected_ = connected;
        return;
    }
    // Asking for the state the session is in does nothing and fires no events.
    if (connected == Connected()) return;
    if (connected) Connect();
    else DisconnectSession();
}

TORXSessionManager& TORXSession::SessionManager() {
    SetConnected(true);
    return *manager_;
}

void TORXSession::Connect() {
    // Tested before the engine is started, so a refused session does not start it.
    if (Engine().EngineType() == etServer && sessionType_ == stRemote)
        dbfw::RaiseDatabaseError("Cannot connect a remote session with the server engine");
    Engine().SetActive(true);
    // Runs ahead of the name check and while the session still counts as disconnected, so a
    // session name set during it is accepted and used for this connect.
    DoBeforeConnect();
    if (sessionName_.empty()) dbfw::RaiseDatabaseError("Session name is missing");
    // DoAfterConnect lies inside the block too: an exception from it undoes the finished
    // connection. Errors raised before the block need no clean-up, because no manager has been
    // made yet.
    try {
        ConvertStrict([&] { CreateAndConnectManager(); });
        DoAfterConnect();
    } catch (...) {
        DropManager();
        throw;
    }
}

void TORXSession::CreateAndConnectManager() {
    // The manager of the session's type; Connected reads True from here on.
    manager_ = sessionType_ == stRemote ? CreateRemoteManager() : CreateLocalManager();
    TORXSessionManager& m = *manager_;
    // The component's record-lock, flush and progress settings.
    m.SetKeepTablesOpen(keepTablesOpen_);
    m.SetRecordLockProtocol(recordLockProtocol_);
    m.SetRecordLockRetryCount(recordLockRetryCount_);
    m.SetRecordLockWaitTime(recordLockWaitTime_);
    m.SetRecordChangeDetection(recordChangeDetection_);
    m.SetForceBufferFlush(forceBufferFlush_);
    m.SetProgressTimeInterval(progressTimeInterval_);
    // A remote manager gets the connection settings; a local one the engine
    // settings the component keeps for its own session, when the engine
    // lets sessions have their own.
    if (sessionType_ == stRemote) {
        ConfigureRemoteManager(m);
    } else if (Engine().UseLocalSessionEngineSettings()) {
        // The cast holds because the same test of sessionType_ chose CreateLocalManager above,
        // which makes a local kind of manager.
        TORXEngineManagerSettings& own = static_cast<TORXLocalSessionManager&>(m).SessionSettings();
        // The engine's own push table drives the loop, so settings are applied in the table's
        // order and not in that of the list in IsLocalSetting.
        for (const TORXSettingPush& step : EngineSettingsPushOrder)
            if (IsLocalSetting(step.Name)) step.Apply(local_, own);
    }
    // The manager's events reach the component's.
    m.Events().OnProgress = [this](TORXSessionManager&, std::int32_t percent, bool& proceed) {
        proceed = DoProgress(percent);
    };
    m.Events().OnStatusMessage = [this](TORXSessionManager&, const std::string& text) { DoStatusMessage(text); };
    m.Events().OnLogMessage = [this](TORXSessionManager&, const std::string& text) { DoLogMessage(text); };
    // The connection under the process's identification and the session's
    // name.
    m.Connect(LocalProcessIdentification(), sessionName_, sessionDescription_);
    // The login, with the component's answer to a login prompt.
    m.Events().OnLogin = [this](TORXSessionManager&, std::string& user, std::string& password, bool& proceed,
                                bool& handled) { handled = LoginAnswer(user, password, proceed); };
    // Comes after the OnLogin assignment, since a prompt raised during the login needs LoginAnswer
    // in place. The stored user and password are what the login starts from.
    m.Login(loginUser_, loginPassword_);
}

std::unique_ptr<TORXSessionManager> TORXSession::CreateLocalManager() {
    // A local session with the system-information tables, registered in
    // the engine's session table without taking its lock.
    return std::make_unique<TORXMixedSessionManager>(Engine().EngineManager(), true, false);
}

bool TORXSession::LoginAnswer(std::string& userName, std::string& password, bool& proceed) {
    // The session's own handler goes first and the process-wide dialog is only asked without one.
    // The result tells whether anybody answered; when it is false, the user name, the password and
    // proceed are unchanged.
    if (OnLogin) {
        OnLogin(*this, userName, password, proceed);
        return true;
    }
    TORXRemoteLoginDialog dialog;
    {
        // The dialog is copied under the lock and called after it is released. A dialog can wait
        // long for the user or call SetRemoteLoginDialog itself, which would deadlock on a mutex
        // still held.
        std::lock_guard<std::mutex> guard(DialogMutex());
        dialog = Dialog();
    }
    if (!dialog) return false;
    // The dialog works on copies, so if it throws, the caller's user name and password keep their
    // values. They are written back even when the dialog answers not to proceed.
    std::string user = userName;
    std::string secret = password;
    proceed = dialog(user, secret);
    userName = user;
    password = secret;
    return true;
}

void TORXSession::DropManager() noexcept {
    // No manager means that making it was what failed: there is nothing to log out, and no
    // disconnect events are fired.
    if (!manager_) return;
    // The disconnect steps with every error swallowed, so that the error
    // of the connect is the one the caller sees; unlike a plain disconnect,
    // a failing logout or disconnect still frees the manager: a failed
    // connect leaves no session manager behind.
    try {
        DoBeforeDisconnect();
    } catch (...) {
    }
    // A copy again, as closing or deleting one database can change databases_ or free others.
    const TORXDatabases bound = databases_;
    for (auto it = bound.rbegin(); it != bound.rend(); ++it) {
        if (std::find(databases_.begin(), databases_.end(), *it) == databases_.end()) continue;
        TORXDatabase* db = *it;
        try {
            if (db->Temporary()) delete db;
            else db->Close();
        } catch (...) {
            // The manager is freed further down, so a database that could not be closed must let
            // go of it first.
            db->ForgetManager();
        }
    }
    // Logout and disconnect are guarded separately, so a failed logout does not keep the
    // disconnect from being tried.
    try {
        manager_->Logout();
    } catch (...) {
    }
    try {
        manager_->Disconnect();
    } catch (...) {
    }
    // Freed before DoAfterDisconnect, so that code run from there finds the session disconnected.
    manager_.reset();
    try {
        DoAfterDisconnect();
    } catch (...) {
    }
}

void TORXSession::ForceDisconnect() noexcept {
    // The databases let go before the manager is freed, so none is left pointing at it. Nothing is
    // logged out and no events are fired, as this is the last resort of the destructor.
    for (TORXDatabase* db : databases_) db->ForgetManager();
    manager_.reset();
}

// --------------------------------------------------------------- disconnect

void TORXSession::DisconnectSession() {
    // Errors are not swallowed here as they are in DropManager: an exception from this call or
    // from closing a database ends the disconnect with the manager still in place.
    DoBeforeDisconnect();
    // Newest binding first, over a copy, because each delete or close can change databases_.
    const TORXDatabases bound = databases_;
    for (auto it = bound.rbegin(); it != bound.rend(); ++it) {
        // A database closed earlier may have freed others.
        if (std::find(databases_.begin(), databases_.end(), *it) == databases_.end()) continue;
        if ((*it)->Temporary()) delete *it;
        else (*it)->Close();
    }
    // ConvertLenient can return normally although a step inside it failed. The flag turns true
    // again only after all three steps have run, so it shows whether the manager is really gone.
    bool released = true;
    ConvertLenient([&] {
        released = false;
        manager_->Logout();
        manager_->Disconnect();
        manager_.reset();
        released = true;
    });
    // An engine abort leaves the session connected, with its manager.
    if (!released) return;
    DoAfterDisconnect();
}

// ------------------------------------------------------------------- events

bool TORXSession::DoRemoteTimeout() {
    // Without a handler the answer is false, not to stay connected.
    bool stayConnected = false;
    if (OnRemoteTimeout) OnRemoteTimeout(*this, stayConnected);
    return stayConnected;
}

bool TORXSession::DoRemoteReconnect(bool& proceed, bool& stopAsking) {
    // False means no handler answered, and proceed and stopAsking keep the caller's values.
    if (!OnRemoteReconnect) return false;
    OnRemoteReconnect(*this, proceed, stopAsking);
    return true;
}

void TORXSession::DoRemoteSendProgress(std::int32_t numBytes, std::int32_t percentDone) {
    dbfw::CallEvent(OnRemoteSendProgress, *this, numBytes, percentDone);
}

void TORXSession::DoRemoteReceiveProgress(std::int32_t numBytes, std::int32_t percentDone) {
    dbfw::CallEvent(OnRemoteReceiveProgress, *this, numBytes, percentDone);
}

void TORXSession::DoRemoteTrace(const TORXRemoteTrace& trace) { dbfw::CallEvent(OnRemoteTrace, *this, trace); }

bool TORXSession::DoProgress(std::int32_t percentDone) {
    // Without a handler the operation goes on; a handler stops it by clearing proceed.
    bool proceed = true;
    if (OnProgress) OnProgress(*this, percentDone, proceed);
    return proceed;
}

void TORXSession::DoStatusMessage(const std::string& statusMessage) {
    dbfw::CallEvent(OnStatusMessage, *this, statusMessage);
}

void TORXSession::DoLogMessage(const std::string& logMessage) { dbfw::CallEvent(OnLogMessage, *this, logMessage); }

// ---------------------------------------------------------------- questions

void TORXSession::CollectNames(TORXDatabaseManager& database, const std::string& sql,
                               std::vector<std::string>& names) {
    // Appends to names without clearing it, which lets GetTableNames gather tables and views with
    // two calls into one list.
    TORXStatementManager* statement = database.PrepareStatement(sql);
    TORXCursor* cursor = nullptr;
    std::unique_ptr<TORXCursorRow> row;
    // Freed on every path: the row, the cursor, then the statement.
    struct Release {
        // Holds references to the variables, not their values, so it can be set up while cursor
        // and row are still null and yet free what they hold at the end.
        TORXDatabaseManager& database;
        TORXStatementManager*& statement;
        TORXCursor*& cursor;
        std::unique_ptr<TORXCursorRow>& row;
        ~Release() {
            row.reset();
            // This destructor can run while another exception is passing through, and a second one
            // escaping then would end the program. The two steps are guarded apart, so a failing
            // cursor release still lets the statement go.
            try {
                FreeResultCursor(database, cursor);
            } catch (...) {
            }
            try {
                database.FreeStatement(statement);
            } catch (...) {
            }
        }
    } release{database, statement, cursor, row};
    statement->SetRequestSensitive(true);
    cursor = statement->Execute();
    if (cursor == nullptr) return;
    row = cursor->NewRow();
    // Starts only if First finds a row that is not the end, and stops when Next fails or the
    // cursor reaches the end. An empty result adds nothing.
    for (bool on = cursor->First() && !cursor->IsEOF(); on && !cursor->IsEOF(); on = cursor->Next()) {
        cursor->GetCurrentRow(*row, false);
        // The name is taken from the value numbered 1, so the queries depend on that column being
        // the name. A missing value is added as an empty text, not skipped.
        const TORXValue* value = row->RowValues().GetValue(1);
        names.push_back(value != nullptr ? value->GetAsString() : std::string());
    }
}

void TORXSession::GetDatabaseNames(std::vector<std::string>& list) {
    list.clear();
    try {
        SetConnected(true);
        // Opened on the manager directly and not through OpenDatabase, so no database component is
        // made and databases_ stays as it was.
        TORXDatabaseManager* database = manager_->OpenDatabase("Configuration", SharedOpen);
        // Names are gathered in a vector of their own and moved to the caller's list only after
        // the database has closed without error.
        std::vector<std::string> names;
        try {
            CollectNames(*database, "SELECT * FROM Databases", names);
        } catch (...) {
            // The database is closed on the failing path as well, and an error of that close is
            // dropped so that the first one is passed on.
            try {
                manager_->CloseDatabase(database);
            } catch (...) {
            }
            throw;
        }
        manager_->CloseDatabase(database);
        SortNames(names);
        list = std::move(names);
    } catch (...) {
        // Any failure, connecting included, leaves the list empty.
        list.clear();
    }
}

void TORXSession::GetTableNames(const std::string& databaseName, std::vector<std::string>& list) {
    list.clear();
    try {
        // Goes through the use count, so a database the program already has open stays open
        // afterwards, while one made just for this question is freed by CloseDatabase.
        TORXDatabase& database = OpenDatabase(databaseName);
        std::vector<std::string> names;
        try {
            CollectNames(*database.DatabaseManager(), "SELECT * FROM Information.Tables", names);
            // Tables and views share one list without a mark of their kind, and SortNames merges a
            // table and a view whose names differ only in letter case.
            CollectNames(*database.DatabaseManager(), "SELECT * FROM Information.Views", names);
        } catch (...) {
            try {
                CloseDatabase(database);
            } catch (...) {
            }
            throw;
        }
        // The reference may be dead after this call. The lines that follow use only the collected
        // names.
        CloseDatabase(database);
        SortNames(names);
        list = std::move(names);
    } catch (...) {
        list.clear();
    }
}

double TORXSession::GetServerDateTime() {
    // Raises on a closed session instead of connecting it, unlike the name lists above. A
    // connected local session answers 0 without asking a server, and 0.0 is also the fallback
    // given to ConvertLenient.
    CheckConnected();
    if (sessionType_ != stRemote) return 0;
    return ConvertLenient([&] { return RequestServerDateTime(); }, 0.0);
}

std::string TORXSession::GetImageTableNumber(const std::string& folder) {
    CheckConnected();
    if (sessionType_ != stRemote) return std::string();
    try {
        return RequestImageTableNumber(folder);
    } catch (const dbfw::Abort&) {
        throw;
    } catch (const std::exception& e) {
        throw EORXError(e);
    }
}

}  // namespace halvo
