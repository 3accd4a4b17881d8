// The engine instance and the engine component: settings and their setter
// rules, start and stop with their events, the change of engine type, the
// session list and automatic numbers, server-session events, and SQL
// string literals.
#include "orxcomps_engine.h"

#include <algorithm>
#include <climits>

#include "orxcomps_error.h"
#include "orxdatetime.h"
#include "orxenginemgr.h"
#include "orxenv.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Runs one engine instance per process behind any number of engine components: the first component
// creates it and the last one destroyed deletes it. Setters refuse a change while the engine is
// started, because Start is where the settings are pushed to the manager. Stop disconnects the
// listed sessions, newest first, before it stops the manager. EngineMutex guards the instance
// pointer, the count and the default engine, while section_ guards sessions, session numbers and
// event handlers. Handlers are copied under section_ and run without it, and a component being
// destroyed waits for its handlers on other threads.
const char* const StartedMessage = "Cannot perform this operation when the engine has been started";
const char* const NotStartedMessage = "Cannot perform this operation when the engine has not been started";

// The process-wide instance, the number of living engine components and the
// default engine. Made and freed on the caller's thread; the mutex keeps the
// counter and the pointer in step.
std::mutex& EngineMutex() {
    // A local static is built on first use, so a component constructed during static
    // initialization finds the mutex ready.
    static std::mutex mutex;
    return mutex;
}
TORXEngineInstance* g_instance = nullptr;
std::int32_t g_engineCount = 0;
TORXEngine* g_defaultEngine = nullptr;

bool SameExact(std::string_view a, std::string_view b) { return a == b; }

// Engine timestamps as date-times; a timestamp before day 1 reads as 0.
double ToDateTime(std::int64_t timestamp) {
    try {
        return TimestampToOleDate(timestamp);
    } catch (const std::exception&) {
        return 0;
    }
}

// An equal value returns before the started check, so assigning the present value to a running
// engine is accepted; a real change raises.
template <class T>
void SetGuarded(TORXEngineInstance& instance, T& field, const T& value) {
    if (field == value) return;
    instance.CheckNotStarted();
    field = value;
}

}  // namespace

// ------------------------------------------------------- TORXEngineInstance

// Removes a running handler call from the list when it returns (or raises)
// and wakes destructors waiting for it.
struct TORXEngineInstance::RunningCall {
    TORXEngineInstance& instance;
    const TORXEngine* sender;
    ~RunningCall() {
        Lock lock(instance.section_);
        const auto me = std::this_thread::get_id();
        // Nested calls of one sender on one thread have equal entries, so it does not matter which
        // of them is erased.
        auto it = std::find_if(instance.runningCalls_.begin(), instance.runningCalls_.end(),
                               [&](const CallEntry& e) { return e.sender == sender && e.thread == me; });
        if (it != instance.runningCalls_.end()) instance.runningCalls_.erase(it);
        // Several destructors may wait for different senders, so all are woken and each tests its
        // own condition again.
        instance.callsDone_.notify_all();
    }
};

// A client manager exists from the start, so Active can read manager_ without a null test.
TORXEngineInstance::TORXEngineInstance() { CreateManager(etClient); }

TORXEngineInstance::~TORXEngineInstance() {
    try {
        if (Active()) Stop();
    } catch (...) {
        // Destruction goes on; the sessions are taken down below.
    }
    std::vector<TORXSessionComponent*> listed = Sessions();
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        try {
            (*it)->Disconnect();
        } catch (...) {
            (*it)->ForceDisconnect();
        }
    }
    // The default session goes while the manager still exists; the managers are freed after it.
    FreeDefaultSession();
    {
        Lock lock(section_);
        // The list holds plain pointers, so clearing it frees no session.
        sessions_.clear();
    }
    server_.reset();
    clientManager_.reset();
    manager_ = nullptr;
}

// Gives null while no engine component lives. The pointer stays good only as long as some
// component lives, since the mutex is released on return.
TORXEngineInstance* TORXEngineInstance::Current() {
    std::lock_guard<std::mutex> guard(EngineMutex());
    return g_instance;
}

void TORXEngineInstance::CreateManager(TORXEngineType type) {
    // The new manager is made before the old one goes, so a failure leaves
    // the engine as it was.
    std::unique_ptr<TORXServerEngine> server;
    std::unique_ptr<TORXEngineManager> client;
    TORXEngineManager* manager = nullptr;
    if (type == etServer) {
        // The callback captures this, which is sound because the instance owns the server and
        // frees it in its own destructor.
        server = CreateServerEngine(
            [this](std::int32_t kind, TORXServerSessionSource& source) { DoServerSessionEvent(kind, source); });
        // manager_ owns nothing: it points into server_ for a server and to clientManager_
        // otherwise.
        manager = &server->Manager();
    } else {
        client = TORXEngineManager::Create();
        manager = client.get();
    }
    // The temporary tables follow the new manager's private folder unless a
    // program chose a folder of its own.
    const std::string oldFolder = manager_ != nullptr ? manager_->PrivateTempFolder() : std::string();
    std::string newFolder = manager->PrivateTempFolder();
    if (newFolder.empty()) newFolder = TORXEnvironment::GetTempDirectory();
    // With an old private folder /tmp/a and a path of /tmp/a, the path moves to the new folder; a
    // path of /data/t stays. The first manager sets the path in any case.
    if (manager_ == nullptr || values_.TempTablesPath == oldFolder) values_.TempTablesPath = newFolder;
    // Both owners are emptied because the type may have switched; afterwards exactly one of them
    // is set.
    server_.reset();
    clientManager_.reset();
    server_ = std::move(server);
    clientManager_ = std::move(client);
    manager_ = manager;
}

// The started state is read from the manager and kept nowhere else, so every component sees the
// same answer.
bool TORXEngineInstance::Active() const { return manager_->Started(); }

void TORXEngineInstance::CheckNotStarted() const {
    if (Active()) dbfw::RaiseDatabaseError(StartedMessage);
}

void TORXEngineInstance::SetActive(bool active) {
    if (active == Active()) return;
    if (active) Start();
    else Stop();
}

void TORXEngineInstance::SetEngineType(TORXEngineType type) {
    if (type == values_.EngineType) return;
    CheckNotStarted();
    CreateManager(type);
    // Stored last, so a failed CreateManager leaves the type matching the manager still in place.
    values_.EngineType = type;
}

void TORXEngineInstance::PushSettings() {
    TORXEngineManagerSettings& settings = manager_->Settings();
    // Steps run in table order, each copying from values_ into the manager's settings; a running
    // server engine object also gets the whole set below.
    for (const TORXSettingPush& step : EngineSettingsPushOrder) step.Apply(values_, settings);
    if (server_) server_->ApplySettings(values_);
}

void TORXEngineInstance::Start() {
    // Outside the try block: an error from this handler cancels the start with nothing to undo and
    // no stop events.
    RaiseNotifyEvent(evBeforeStart);
    try {
        // Pushed after BeforeStart, when Active is still false, so settings changed in that
        // handler take effect in this start.
        PushSettings();
        manager_->Start();
        RaiseNotifyEvent(evAfterStart);
    } catch (...) {
        // Kept here because the clean-up below may raise and swallow errors of its own.
        const std::exception_ptr error = std::current_exception();
        // AfterStart may fail after the manager started: stop it first, so
        // that Active reads False when the stop events run.
        try {
            manager_->Stop();
        } catch (...) {
        }
        try {
            // If this handler raises, AfterStop is skipped as well.
            RaiseNotifyEvent(evBeforeStop);
            RaiseNotifyEvent(evAfterStop);
        } catch (...) {
            // The start failure is the error the caller sees.
        }
        RaiseConvertedError(error);
    }
}

void TORXEngineInstance::Stop() {
    // An error here leaves the engine started, with no session disconnected yet.
    RaiseNotifyEvent(evBeforeStop);
    // The first failure is kept and the remaining steps still run. If a session's Disconnect and
    // then the manager's Stop both fail, the caller gets the session's error.
    std::exception_ptr first;
    // Works on a copy, since the list may change while sessions disconnect.
    std::vector<TORXSessionComponent*> listed = Sessions();
    for (auto it = listed.rbegin(); it != listed.rend(); ++it) {
        {
            // A disconnect may free other sessions: take only those still listed.
            Lock lock(section_);
            // Compares the address without following it, so a session already freed is skipped
            // unharmed. The lock ends with this block and is not held during Disconnect.
            if (std::find(sessions_.begin(), sessions_.end(), *it) == sessions_.end()) continue;
        }
        try {
            (*it)->Disconnect();
        } catch (...) {
            if (!first) first = std::current_exception();
            (*it)->ForceDisconnect();
        }
    }
    try {
        manager_->Stop();
    } catch (...) {
        if (!first) first = std::current_exception();
    }
    try {
        RaiseNotifyEvent(evAfterStop);
    } catch (...) {
        if (!first) first = std::current_exception();
    }
    if (first) RaiseConvertedError(first);
}

// ------------------------------------------------------------ session list

void TORXEngineInstance::RegisterSession(TORXSessionComponent& session) {
    Lock lock(section_);
    // Registering twice keeps one entry. New sessions go to the end, which is what lets Stop walk
    // from newest to oldest.
    if (std::find(sessions_.begin(), sessions_.end(), &session) == sessions_.end()) sessions_.push_back(&session);
}

void TORXEngineInstance::UnregisterSession(TORXSessionComponent& session) {
    Lock lock(section_);
    auto it = std::find(sessions_.begin(), sessions_.end(), &session);
    // A session not in the list is no error, so FreeDefaultSession can call this whether or not
    // the session is still listed.
    if (it != sessions_.end()) sessions_.erase(it);
}

// Returns a copy to walk without the lock. Its pointers may go stale, so a caller that frees or
// disconnects sessions must check the list again, as Stop does.
std::vector<TORXSessionComponent*> TORXEngineInstance::Sessions() const {
    Lock lock(section_);
    return sessions_;
}

TORXSessionComponent* TORXEngineInstance::FindSession(const std::string& name) const {
    Lock lock(section_);
    // An empty name means the default session, which may be null. Other names ignore case, and the
    // first registered match wins.
    if (name.empty()) return defaultSession_.get();
    for (TORXSessionComponent* session : sessions_)
        if (SameTextNoCase(session->SessionName(), name)) return session;
    return nullptr;
}

// Hands out the lowest free number, from 0 up. With 0, 1 and 2 in use and 1 released, the next
// call gives 1 and the one after it finds no free slot, appends one and gives 3.
std::int32_t TORXEngineInstance::AllocateSessionNumber() {
    Lock lock(section_);
    auto it = std::find(usedNumbers_.begin(), usedNumbers_.end(), false);
    // Computed before push_back, which may invalidate the iterator.
    const auto number = static_cast<std::int32_t>(it - usedNumbers_.begin());
    if (it == usedNumbers_.end()) usedNumbers_.push_back(true);
    else *it = true;
    return number;
}

void TORXEngineInstance::ReleaseSessionNumber(std::int32_t number) {
    if (number < 0) return;
    Lock lock(section_);
    // A number beyond the list was not handed out and is ignored. The list does not shrink; a
    // released slot just becomes free again.
    if (static_cast<std::size_t>(number) < usedNumbers_.size()) usedNumbers_[static_cast<std::size_t>(number)] = false;
}

void TORXEngineInstance::AdoptDefaultSession(std::unique_ptr<TORXSessionComponent> session) {
    // The earlier default session is destroyed before the new one is stored. This comes before the
    // lock because the call takes the lock itself.
    FreeDefaultSession();
    Lock lock(section_);
    defaultSession_ = std::move(session);
}

void TORXEngineInstance::FreeDefaultSession() noexcept {
    std::unique_ptr<TORXSessionComponent> session;
    {
        Lock lock(section_);
        // Moved out under the lock and destroyed after it is released, so a session destructor
        // that calls back into the instance finds the lock free and no default session.
        session = std::move(defaultSession_);
    }
    if (!session) return;
    UnregisterSession(*session);
    session.reset();
}

// ------------------------------------------------------------------ events

void TORXEngineInstance::SetNotifyEvent(EventKind kind, dbfw::NotifyEvent handler, TORXEngine& sender) {
    // There is one slot per event kind for the whole process, so a handler set through one
    // component replaces that of another.
    Lock lock(section_);
    NotifySlot& slot = notifyEvents_[kind];
    // Tested before the move below, after which the state of handler can no longer be relied on.
    // An empty handler clears the sender too.
    slot.sender = handler ? &sender : nullptr;
    slot.handler = std::move(handler);
}

dbfw::NotifyEvent TORXEngineInstance::GetNotifyEvent(EventKind kind) const {
    Lock lock(section_);
    return notifyEvents_[kind].handler;
}

void TORXEngineInstance::SetServerSessionEvent(TORXServerSessionEvent handler, TORXEngine& sender) {
    Lock lock(section_);
    serverEventSender_ = handler ? &sender : nullptr;
    serverEvent_ = std::move(handler);
}

TORXServerSessionEvent TORXEngineInstance::GetServerSessionEvent() const {
    Lock lock(section_);
    return serverEvent_;
}

// Called from the component's destructor, so that no handler runs afterwards with a sender that is
// gone. Slots set by other components are left alone.
void TORXEngineInstance::ReleaseEvents(const TORXEngine& sender) {
    Lock lock(section_);
    for (NotifySlot& slot : notifyEvents_) {
        if (slot.sender != &sender) continue;
        slot.handler = nullptr;
        slot.sender = nullptr;
    }
    if (serverEventSender_ == &sender) {
        serverEvent_ = nullptr;
        serverEventSender_ = nullptr;
    }
    // A call on this thread is the caller itself (a handler freeing its own
    // sender) and cannot be waited for.
    const auto me = std::this_thread::get_id();
    // The slots are already empty, so no new call for this sender can start. Waiting gives up the
    // lock, which RunningCall needs to remove its entry. A handler on another thread that itself
    // waits for this thread would block both for good.
    callsDone_.wait(lock, [&] {
        return std::none_of(runningCalls_.begin(), runningCalls_.end(),
                            [&](const CallEntry& e) { return e.sender == &sender && e.thread != me; });
    });
}

void TORXEngineInstance::RaiseNotifyEvent(EventKind kind) {
    dbfw::NotifyEvent handler;
    TORXEngine* sender = nullptr;
    {
        Lock lock(section_);
        // Copying the handler and listing the call happen under one lock: ReleaseEvents has either
        // emptied the slot already or will see the entry and wait. The copy also lets a handler
        // replace itself while it runs.
        handler = notifyEvents_[kind].handler;
        sender = notifyEvents_[kind].sender;
        if (!handler) return;
        runningCalls_.push_back({sender, std::this_thread::get_id()});
    }
    // Built only after the entry was added; its destructor removes that entry even when the
    // handler raises.
    RunningCall running{*this, sender};
    handler(*sender);
}

void TORXEngineInstance::DoServerSessionEvent(std::int32_t kind, TORXServerSessionSource& source) {
    TORXServerSessionEvent handler;
    TORXEngine* sender = nullptr;
    {
        Lock lock(section_);
        handler = serverEvent_;
        sender = serverEventSender_;
        if (!handler) return;
        runningCalls_.push_back({sender, std::this_thread::get_id()});
    }
    RunningCall running{*this, sender};
    // The handler gets a copy of the session's data, so changes to the record do not reach the
    // session.
    TORXServerSession record;
    record.SessionID = source.SessionID();
    record.SessionName = source.SessionName();
    record.SessionDescription = source.SessionDescription();
    record.CreatedOn = ToDateTime(source.CreatedOn());
    record.LastConnectedOn = ToDateTime(source.LastConnectedOn());
    record.Connected = source.Connected();
    record.Encrypted = source.Encrypted();
    record.RemoteAddress = source.RemoteAddress();
    record.UserName = source.UserName();
    record.ProcessID = source.ProcessID();
    void* userObject = source.UserObject();
    handler(*sender, static_cast<TORXServerSessionEventType>(kind), record, userObject);
    // The user object is the one value written back to the source. If the handler raises, this is
    // skipped and the source keeps the old one.
    source.SetUserObject(userObject);
}

// --------------------------------------------------------------- TORXEngine

TORXEngine::TORXEngine(dbfw::Component* owner) : dbfw::Component(owner) {
    std::lock_guard<std::mutex> guard(EngineMutex());
    // Runs under EngineMutex, which is not recursive, so the instance constructor must not call
    // Current, DefaultEngine or LivingCount.
    if (g_instance == nullptr) g_instance = new TORXEngineInstance();
    // Counted after the instance exists: if creating it raises, this component's destructor does
    // not run and the count must not include it.
    ++g_engineCount;
    instance_ = g_instance;
}

TORXEngine::~TORXEngine() {
    // Must come first, while the instance is certain to exist; the count below still includes this
    // component.
    instance_->ReleaseEvents(*this);
    TORXEngineInstance* dying = nullptr;
    {
        std::lock_guard<std::mutex> guard(EngineMutex());
        if (g_defaultEngine == this) g_defaultEngine = nullptr;
        if (--g_engineCount == 0) {
            dying = g_instance;
            g_instance = nullptr;
        }
    }
    // Deleted outside the mutex, because taking the instance down stops the engine and disconnects
    // sessions, and code run by that may call Current, which now gives null. No component is left
    // to hold a handler, so this stop raises no events. For other than the last component dying is
    // null and nothing happens.
    delete dying;
}

TORXEngine* TORXEngine::DefaultEngine() {
    std::lock_guard<std::mutex> guard(EngineMutex());
    return g_defaultEngine;
}

void TORXEngine::SetDefaultEngine(TORXEngine* engine) {
    std::lock_guard<std::mutex> guard(EngineMutex());
    // The pointer is not owned; the destructor of that component sets it back to null.
    g_defaultEngine = engine;
}

std::int32_t TORXEngine::LivingCount() {
    std::lock_guard<std::mutex> guard(EngineMutex());
    return g_engineCount;
}

void TORXEngine::SetActive(bool active) {
    if (Loading()) {
        // Put off until Loaded: starting at once would make setters for properties read later
        // raise on any change.
        loadedActive_ = active;
        return;
    }
    instance_->SetActive(active);
}

void TORXEngine::Loaded() {
    dbfw::Component::Loaded();
    // Without a loaded value the shared engine is left as it is, rather than being stopped.
    if (!loadedActive_) return;
    const bool active = *loadedActive_;
    // Cleared before the call, so a failed start is not tried again by a later Loaded.
    loadedActive_.reset();
    instance_->SetActive(active);
}

std::string TORXEngine::EngineVersion() const {
    const std::int64_t version = EngineManager().Version();
    // A version of 50307 gives 5 before the point and 307 / 100 = 3 after it, padded to 5.03; the
    // last two digits are dropped.
    const std::int64_t hundredths = (version % 10000) / 100;
    return std::to_string(version / 10000) + "." + (hundredths < 10 ? "0" : "") + std::to_string(hundredths) +
           " Build " + std::to_string(EngineManager().Build());
}

// Raises when the engine is stopped, and gives null when it is started as a client. Callers turn
// null into their own neutral answer.
TORXServerEngine* TORXEngine::StartedServer() const {
    if (!instance_->Active()) dbfw::RaiseDatabaseError(NotStartedMessage);
    return instance_->ServerEngine();
}

std::int64_t TORXEngine::GetServerUptime() {
    TORXServerEngine* server = StartedServer();
    // The -1 tells a client engine apart from a server that has just started.
    return server != nullptr ? server->GetServerUptime() : -1;
}

std::int32_t TORXEngine::GetServerSessionCount() {
    TORXServerEngine* server = StartedServer();
    return server != nullptr ? server->GetServerSessionCount() : 0;
}

bool TORXEngine::DisconnectServerSession(std::int32_t id) {
    TORXServerEngine* server = StartedServer();
    return server != nullptr && server->DisconnectSessionById(id);
}

bool TORXEngine::RemoveServerSession(std::int32_t id) {
    TORXServerEngine* server = StartedServer();
    return server != nullptr && server->RemoveSessionById(id);
}

void TORXEngine::SetText(std::string TORXEngineValues::*field, const std::string& value,
                         bool (*same)(std::string_view, std::string_view)) {
    // The comparison passed in decides what counts as a change. With SameTextNoCase, setting DATA
    // over data is dropped and the old spelling stays.
    if (same(V().*field, value)) return;
    instance_->CheckNotStarted();
    M().*field = value;
}

void TORXEngine::SetExtension(std::string TORXEngineValues::*field, const std::string& value) {
    // Adds the dot before comparing: cfg becomes .cfg, while .cfg and an empty text stay as they
    // are.
    SetText(field, value.empty() || value[0] == '.' ? value : "." + value, SameTextNoCase);
}

void TORXEngine::SetFlag(bool TORXEngineValues::*field, bool value) { SetGuarded(*instance_, M().*field, value); }

void TORXEngine::SetNumber(std::int32_t TORXEngineValues::*field, std::int32_t value, std::int32_t minimum) {
    // Raised to the minimum before the comparison. With a minimum of 60 and 60 stored, setting 10
    // is no change and passes even on a started engine.
    SetGuarded(*instance_, M().*field, std::max(value, minimum));
}

void TORXEngine::SetUseLocalSessionEngineSettings(bool value) {
    SetFlag(&TORXEngineValues::UseLocalSessionEngineSettings, value);
}
void TORXEngine::SetSignature(const std::string& value) { SetText(&TORXEngineValues::Signature, value, SameTextWithCase); }
void TORXEngine::SetEncryptionPassword(const std::string& value) {
    SetText(&TORXEngineValues::EncryptionPassword, value, SameTextWithCase);
}
void TORXEngine::SetLargeFileSupport(bool value) { SetFlag(&TORXEngineValues::LargeFileSupport, value); }
void TORXEngine::SetExclusiveFileAccess(bool value) { SetFlag(&TORXEngineValues::ExclusiveFileAccess, value); }
void TORXEngine::SetStandardNullBehavior(bool value) { SetFlag(&TORXEngineValues::StandardNullBehavior, value); }
void TORXEngine::SetConfigMemory(bool value) { SetFlag(&TORXEngineValues::ConfigMemory, value); }
void TORXEngine::SetConfigPath(const std::string& value) { SetText(&TORXEngineValues::ConfigPath, value, SameTextNoCase); }
void TORXEngine::SetConfigName(const std::string& value) { SetText(&TORXEngineValues::ConfigName, value, SameTextNoCase); }
void TORXEngine::SetConfigExtension(const std::string& value) { SetExtension(&TORXEngineValues::ConfigExtension, value); }
void TORXEngine::SetLockExtension(const std::string& value) { SetExtension(&TORXEngineValues::LockExtension, value); }
void TORXEngine::SetLogExtension(const std::string& value) { SetExtension(&TORXEngineValues::LogExtension, value); }
void TORXEngine::SetMaxLogFileSize(std::int32_t value) {
    SetNumber(&TORXEngineValues::MaxLogFileSize, value, MinMaxLogFileSize);
}
void TORXEngine::SetLogCategories(TORXLogCategories value) { SetGuarded(*instance_, M().LogCategories, value); }
void TORXEngine::SetCatalogName(const std::string& value) { SetText(&TORXEngineValues::CatalogName, value, SameTextNoCase); }
void TORXEngine::SetCatalogExtension(const std::string& value) { SetExtension(&TORXEngineValues::CatalogExtension, value); }
void TORXEngine::SetBackupExtension(const std::string& value) { SetExtension(&TORXEngineValues::BackupExtension, value); }
void TORXEngine::SetUpdateExtension(const std::string& value) { SetExtension(&TORXEngineValues::UpdateExtension, value); }
void TORXEngine::SetTableExtension(const std::string& value) { SetExtension(&TORXEngineValues::TableExtension, value); }
void TORXEngine::SetTableIndexExtension(const std::string& value) {
    SetExtension(&TORXEngineValues::TableIndexExtension, value);
}
void TORXEngine::SetTableBlobExtension(const std::string& value) {
    SetExtension(&TORXEngineValues::TableBlobExtension, value);
}
void TORXEngine::SetTablePublishExtension(const std::string& value) {
    SetExtension(&TORXEngineValues::TablePublishExtension, value);
}
void TORXEngine::SetTempTablesPath(const std::string& value) {
    SetText(&TORXEngineValues::TempTablesPath, value, SameTextNoCase);
}
void TORXEngine::SetAdministratorPassword(const std::string& value) {
    // Compared exactly, so a change of case alone is stored too.
    SetText(&TORXEngineValues::AdministratorPassword, value, SameExact);
}
void TORXEngine::SetStoreSignature(const std::string& value) {
    SetText(&TORXEngineValues::StoreSignature, value, SameExact);
}
void TORXEngine::SetStoreEncryptionPassword(const std::string& value) {
    SetText(&TORXEngineValues::StoreEncryptionPassword, value, SameExact);
}

void TORXEngine::SetServerName(const std::string& value) { SetText(&TORXEngineValues::ServerName, value, SameExact); }
void TORXEngine::SetServerDescription(const std::string& value) {
    SetText(&TORXEngineValues::ServerDescription, value, SameExact);
}
void TORXEngine::SetServerAddress(const std::string& value) {
    SetText(&TORXEngineValues::ServerAddress, value, SameExact);
}
// INT32_MIN as the minimum means the value is taken as given.
void TORXEngine::SetServerPort(std::int32_t value) { SetNumber(&TORXEngineValues::ServerPort, value, INT32_MIN); }
void TORXEngine::SetServerThreadCacheSize(std::int32_t value) {
    SetNumber(&TORXEngineValues::ServerThreadCacheSize, value, 1);
}
void TORXEngine::SetServerEncryptedOnly(bool value) { SetFlag(&TORXEngineValues::ServerEncryptedOnly, value); }
void TORXEngine::SetServerSessionTimeout(std::int32_t value) {
    SetNumber(&TORXEngineValues::ServerSessionTimeout, value, 60);
}
void TORXEngine::SetServerDeadSessionInterval(std::int32_t value) {
    SetNumber(&TORXEngineValues::ServerDeadSessionInterval, value, 30);
}
void TORXEngine::SetServerDeadSessionExpiration(std::int32_t value) {
    SetNumber(&TORXEngineValues::ServerDeadSessionExpiration, value, 10);
}
void TORXEngine::SetServerMaxDeadSessions(std::int32_t value) {
    SetNumber(&TORXEngineValues::ServerMaxDeadSessions, value, 1);
}
void TORXEngine::SetServerAuthorizedAddresses(const dbfw::Strings& value) {
    // Lists are not compared first, so even an identical list raises while the engine is started.
    instance_->CheckNotStarted();
    M().ServerAuthorizedAddresses.Assign(value);
}
void TORXEngine::SetServerBlockedAddresses(const dbfw::Strings& value) {
    instance_->CheckNotStarted();
    M().ServerBlockedAddresses.Assign(value);
}
void TORXEngine::SetServerRunJobs(bool value) { SetFlag(&TORXEngineValues::ServerRunJobs, value); }
void TORXEngine::SetServerJobCategory(const std::string& value) {
    SetText(&TORXEngineValues::ServerJobCategory, value, SameTextNoCase);
}
void TORXEngine::SetServerMaxMessageSize(std::int32_t value) {
    SetNumber(&TORXEngineValues::ServerMaxMessageSize, value, INT32_MIN);
}
void TORXEngine::SetServerMaxConnections(std::int32_t value) {
    SetNumber(&TORXEngineValues::ServerMaxConnections, value, INT32_MIN);
}

void TORXEngine::SetBeforeStart(dbfw::NotifyEvent handler) {
    // Passing this component as sender is what lets ReleaseEvents find and clear the handler when
    // the component is destroyed.
    instance_->SetNotifyEvent(TORXEngineInstance::evBeforeStart, std::move(handler), *this);
}
void TORXEngine::SetAfterStart(dbfw::NotifyEvent handler) {
    instance_->SetNotifyEvent(TORXEngineInstance::evAfterStart, std::move(handler), *this);
}
void TORXEngine::SetBeforeStop(dbfw::NotifyEvent handler) {
    instance_->SetNotifyEvent(TORXEngineInstance::evBeforeStop, std::move(handler), *this);
}
void TORXEngine::SetAfterStop(dbfw::NotifyEvent handler) {
    instance_->SetNotifyEvent(TORXEngineInstance::evAfterStop, std::move(handler), *this);
}
void TORXEngine::SetOnServerSessionEvent(TORXServerSessionEvent handler) {
    instance_->SetServerSessionEvent(std::move(handler), *this);
}

// Builds a literal that SQL reads back as the same text. A quote is doubled, so it's becomes
// 'it''s'. Other control characters break the literal and are joined by code, so a, tab, b becomes
// 'a'+#9+'b'. Line feed and carriage return stay inside the quotes.
std::string TORXEngine::QuoteSQLString(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        // Without the cast, bytes of 128 and above would be negative where char is signed, and
        // would be taken for control characters.
        const auto code = static_cast<unsigned char>(c);
        if (code < 32 && code != 10 && code != 13) {
            quoted += "'+#" + std::to_string(code) + "+'";
        } else {
            if (c == '\'') quoted += '\'';
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

TORXSessionComponent& TORXEngine::SessionByName(const std::string& name) const {
    TORXSessionComponent* session = FindSession(name);
    // Raises instead of returning null, so callers need no test; the reference lasts only as long
    // as the session does.
    if (session == nullptr)
        dbfw::RaiseDatabaseError(FormatEngineMessage("Session name '%s' is not valid", {name}));
    return *session;
}

}  // namespace halvo
