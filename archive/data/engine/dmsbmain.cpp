// The data module's components, binding and override.
#include "dmsbmain.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <typeinfo>

#include "dbfw_dataset.h"
#include "orxcomps_database.h"
#include "orxcomps_engine.h"
#include "orxcomps_error.h"
#include "orxcomps_session.h"
#include "sbdatabase.h"
#include "sbprompts.h"
#include "sbquery.h"
#include "sbtable.h"

namespace halvo {

namespace {

tSBquery* NewHelperQuery(dbfw::Component* owner, const char* name, bool autoBinding) {
    auto* query = new tSBquery(owner);
    query->SetName(name);
    query->SetAutoGetSessionandDB(autoBinding);
    query->SetRequestSensitive(true);
    query->SetMarkModifiedCreatedTimestamp(true);
    return query;
}

std::string RunningProgramPath() {
    if (QCoreApplication::instance() == nullptr) return {};
    return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

// Closes, as they stand, the session's datasets that hold an unposted row.
// The database's own close would cancel the row first, and the cancel
// positions the cursor at a server that no longer knows the session: it
// fails, and the session would stay connected to nothing. Closing from an
// edit state drops the row on the client only; the forms held what they
// need in the listeners' Before. A close may free a temporary database, so
// each pass starts from the session's list again.
void CloseEditedDataSets(TORXSession& session) {
    for (bool closed = true; closed;) {
        closed = false;
        for (TORXDatabase* database : session.Databases()) {
            for (std::int32_t i = 0; i < database->DataSetCount() && !closed; ++i) {
                auto* dataSet = dynamic_cast<dbfw::DataSet*>(database->DataSetComponents(i));
                if (dataSet == nullptr) continue;
                const dbfw::DataSetState state = dataSet->State();
                if (state != dbfw::dsEdit && state != dbfw::dsInsert && state != dbfw::dsSetKey) continue;
                try {
                    dataSet->Close();
                } catch (...) {
                    // The close leaves the edit state before it frees the
                    // cursor; a free the server refuses changes nothing here.
                }
                closed = true;
            }
            if (closed) break;
        }
    }
}

}  // namespace

TformdmSbMain::TformdmSbMain(dbfw::Component* owner, const std::string& programPath)
    : dbfw::Component(owner), programPath_(programPath) {
    SetName("formdmSbMain");
    Link = ReadLinkSettings();
    ClientEngine = new TORXEngine(this);
    ClientEngine->SetName("ClientEngine");
    if (!ClientEngine->Active() && ClientEngine->EngineType() != etClient) ClientEngine->SetEngineType(etClient);
    ClientEngine->SetBeforeStart([this](dbfw::Component&) { ClientEngineBeforeStart(); });

    hlvSessionMain = new TORXSession(this);
    hlvSessionMain->SetName("hlvSessionMain");
    hlvSessionMain->SetSessionType(stRemote);
    hlvSessionMain->SetRemoteTimeout(kMainRemoteTimeout);
    hlvSessionMain->BeforeConnect = [this](dbfw::Component&) { hlvSessionMainBeforeConnect(); };

    hlvMainRootDatabase = new tsbdatabase(this);
    hlvMainRootDatabase->SetName("hlvMainRootDatabase");
    hlvMainDatabase = new tsbdatabase(this);
    hlvMainDatabase->SetName("hlvMainDatabase");
    dbUsers = new TORXDatabase(this);
    dbUsers->SetName("dbUsers");
    dbUsers->SetDatabaseName(kConfigurationDatabaseName);
    dbUsers->SetDatabase("Configuration");

    // The engine's users: always on "ConfigurationHalvo".
    qryConfigDatabaseUsers = NewHelperQuery(this, "qryConfigDatabaseUsers", false);
    qryConfigDatabaseUsers->SetDatabaseName(kConfigurationDatabaseName);
    qryCurrentDataUsers = NewHelperQuery(this, "qryCurrentDataUsers", true);
    qryDoesExist = NewHelperQuery(this, "qryDoesExist", true);
    qrySettings = NewHelperQuery(this, "qrySettings", true);
    // Root settings never follow the open data set: they decide the
    // program-version gate and where updates are found.
    qryRootSettings = NewHelperQuery(this, "qryRootSettings", false);
    qryPerm = NewHelperQuery(this, "qryPerm", true);
    tblGenUnique = new tsbtable(this);
    tblGenUnique->SetName("tblGenUnique");
    tblGenUnique->SetExclusive(true);
    tblGenUnique->SetAutoGetSessionandDB(true);
    qryEditSingle = NewHelperQuery(this, "qryEditSingle", true);
    qrySearch = NewHelperQuery(this, "qrySearch", true);
    qryCount = NewHelperQuery(this, "qryCount", true);

    timer1_ = std::make_unique<QTimer>();
    Timer1 = timer1_.get();
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kKeepAliveInterval);
    QObject::connect(Timer1, &QTimer::timeout, [this] { Timer1Timer(); });
    // A timer needs the application's event loop; without an application
    // (a data-layer tool) there is no keep-alive.
    if (QCoreApplication::instance() != nullptr) Timer1->start();
}

TformdmSbMain::~TformdmSbMain() {
    timer1_.reset();
    Timer1 = nullptr;
    try {
        CloseAll();
    } catch (...) {
        // A disconnect that fails while the module goes has nobody to tell.
    }
    // The helpers go before the databases and the session they use.
    DestroyComponents();
}

std::string TformdmSbMain::ProgramPath() const {
    return programPath_.empty() ? RunningProgramPath() : programPath_;
}

void TformdmSbMain::ClientEngineBeforeStart() { ConfigureEngine(*ClientEngine, ProgramPath(), Link); }

void TformdmSbMain::Timer1Timer() {
    if (!hlvSessionMain->Connected() || restoring_) return;
    try {
        hlvSessionMain->GetServerDateTime();
    } catch (...) {
        if (keepAliveFailureShown_) return;
        if (SessionGone(std::current_exception()) && Reconnect) {
            try {
                if (RestoreSession()) return;
            } catch (...) {
                // The restore's own error is shown below in the session's
                // place; the next tick tries again.
                keepAliveFailureShown_ = true;
                dbfw::HandleApplicationException();
                keepAliveFailureShown_ = false;
                return;
            }
        }
        // The handler shows the failure modally; timer events keep coming
        // meanwhile and must not stack another dialog on it.
        keepAliveFailureShown_ = true;
        dbfw::HandleApplicationException();
        keepAliveFailureShown_ = false;
    }
}

bool TformdmSbMain::SessionGone(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const EORXError& e) {
        return e.ErrorCode() == kSessionGoneErrorCode;
    } catch (const std::exception& e) {
        return EORXError(e).ErrorCode() == kSessionGoneErrorCode;
    } catch (...) {
    }
    return false;
}

bool TformdmSbMain::RestoreSession() {
    if (!Reconnect || restoring_) return false;
    // Restored meanwhile (the keep-alive ran while a form showed the
    // error): nothing to log in again, nothing to say again.
    if (hlvSessionMain->Connected()) {
        try {
            hlvSessionMain->GetServerDateTime();
            return true;
        } catch (...) {
        }
    }
    restoring_ = true;
    struct TDone {
        bool& flag;
        ~TDone() { flag = false; }
    } done{restoring_};
    // Walked as copies: a listener may remove itself.
    const std::vector<TSessionListener> listeners = sessionListeners_;
    for (const TSessionListener& listener : listeners)
        if (listener.Before) listener.Before();
    const bool dataSetOpen = hlvMainDatabase->Connected();
    // The server's side is gone: closing lets go of the client's side
    // (its errors are not raised).
    CloseEditedDataSets(*hlvSessionMain);
    try {
        hlvSessionMain->Close();
    } catch (...) {
    }
    if (!Reconnect(dataSetOpen)) return false;
    const std::vector<TSessionListener> reopening = sessionListeners_;
    for (const TSessionListener& listener : reopening)
        if (listener.After) listener.After();
    // Not on top of an error the user has not answered yet: after it.
    sbShowMessageAfterPrompts(kConnectionRestoredText);
    return true;
}

void TformdmSbMain::AddSessionListener(const void* owner, std::function<void()> before, std::function<void()> after) {
    sessionListeners_.push_back({owner, std::move(before), std::move(after)});
}

void TformdmSbMain::RemoveSessionListener(const void* owner) {
    std::erase_if(sessionListeners_, [owner](const TSessionListener& l) { return l.Owner == owner; });
}

void TformdmSbMain::CloseAll() {
    for (std::int32_t i = 0; i < ComponentCount(); ++i) {
        dbfw::Component* component = Components(i);
        if (typeid(*component) == typeid(tSBquery)) static_cast<tSBquery*>(component)->Close();
    }
    hlvMainDatabase->Close();
    hlvMainRootDatabase->Close();
    hlvSessionMain->Close();
    Quit = true;
}

void TformdmSbMain::CloseMainDatabase() { hlvMainDatabase->Close(); }

void TformdmSbMain::hlvSessionMainBeforeConnect() {
    ConfigureRemoteSession(*hlvSessionMain, Link);
    hlvSessionMain->SetRemotePort(RemotePort);
}

void TformdmSbMain::ClearSecurityOverride() {
    OverrideSecurity = false;
    OverrideGroups.clear();
    OverrideUserName.clear();
}

void TformdmSbMain::BindHelperQueries() {
    userGoneShown_ = false;
    const std::string sessionName = hlvSessionMain->SessionName();
    const std::string dataSet = hlvMainDatabase->DatabaseName();
    tblGenUnique->SetDatabaseName(dataSet);
    tblGenUnique->SetSessionName(sessionName);
    for (tSBquery* query : {qryEditSingle, qrySearch, qryPerm, qryDoesExist, qrySettings}) {
        query->SetDatabaseName(dataSet);
        query->SetSessionName(sessionName);
    }
    qryCount->SetDatabaseName(dataSet);
    for (tSBquery* query : {qryRootSettings, qryCurrentDataUsers}) {
        query->SetDatabaseName(hlvMainRootDatabase->DatabaseName());
        query->SetSessionName(sessionName);
    }
    dbUsers->SetSessionName(sessionName);
    qryConfigDatabaseUsers->SetSessionName(sessionName);
}

}  // namespace halvo
