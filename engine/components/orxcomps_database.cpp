// The database component: binding to its session, the duplicate check,
// opening and closing the engine database, transactions and the guards.
#include "orxcomps_database.h"

#include <algorithm>
#include <memory>

#include "cp1252.h"
#include "orxcomps_error.h"
#include "orxcomps_query.h"
#include "orxcursor.h"
#include "orxdbmgr.h"
#include "orxerror.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// The lock type a database is opened with (shared).
constexpr std::int32_t SharedOpen = 1;

// A wide text as Windows-1252; characters 1252 cannot hold become "?",
// which no table name contains, so the engine refuses the name.
std::string WideToText(const std::u16string& wide) {
    // ASCII and 0xA0 to 0xFF have the same numbers in both sets and are copied. The rest is looked
    // up among bytes 0x80 to 0x9F: the euro sign, U+20AC, is found at 0x80. A surrogate pair gives
    // two question marks.
    std::string text;
    text.reserve(wide.size());
    for (const char16_t c : wide) {
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            text.push_back(static_cast<char>(c));
            continue;
        }
        char mapped = '?';
        for (unsigned b = 0x80; b < 0xA0; ++b) {
            if (platform::Cp1252ToCodePoint(static_cast<unsigned char>(b)) == c) {
                mapped = static_cast<char>(b);
                break;
            }
        }
        text.push_back(mapped);
    }
    return text;
}

}  // namespace

// The caller's variable is cleared before anything is freed, so it holds no dead pointer even if
// freeing raises.
void FreeResultCursor(TORXDatabaseManager& database, TORXCursor*& cursor) {
    TORXCursor* held = cursor;
    cursor = nullptr;
    if (held == nullptr) return;
    // The handle alone is not proof of registration: the table must hold this very object under
    // it. A registered cursor goes back through the manager, any other is deleted here.
    const bool registered = held->Handle() != 0 && database.Cursors().FindObject(held->Handle()) == held;
    if (registered) database.FreeCursor(held);
    else delete held;
}

// The session's name is copied as well as the pointer, because Bind later looks the session up by
// name. Without any session the component stays unbound until then.
TORXDatabase::TORXDatabase(dbfw::Component* owner) : dbfw::Connection(owner) {
    TORXSession* session = dynamic_cast<TORXSession*>(owner);
    if (session == nullptr) session = TORXSession::AutoSessionOf(owner);
    if (session == nullptr) session = TORXSession::DefaultSession();
    if (session != nullptr) {
        sessionName_ = session->SessionName();
        Join(session);
    }
}

// Close runs before the session is left, because DoDisconnect reaches the session manager through
// session_. Marking the destruction first turns a Bind during these steps into a no-op.
TORXDatabase::~TORXDatabase() {
    MarkDestroying();
    try {
        Close();
    } catch (...) {
        ForgetManager();
    }
    Join(nullptr);
}

std::string TORXDatabase::EngineVersion() const {
    TORXEngine* engine = TORXEngine::DefaultEngine();
    return engine != nullptr ? engine->EngineVersion() : std::string();
}

// ------------------------------------------------------------------ binding

void TORXDatabase::Join(TORXSession* session) {
    // Joining the same session again must not register the component twice.
    if (session == session_) return;
    // The old session is left completely, list entry and free notification, before the new one is
    // entered, so the component is in one session's list at a time.
    if (session_ != nullptr) {
        session_->RemoveDatabase(*this);
        session_->RemoveFreeNotification(*this);
    }
    session_ = session;
    if (session_ != nullptr) {
        session_->AddDatabase(*this);
        session_->FreeNotification(*this);
    }
}

// A null session unbinds but keeps the stored name, so a later Bind can find the session again.
void TORXDatabase::SetSession(TORXSession* session) {
    Join(session);
    if (session != nullptr) sessionName_ = session->SessionName();
}

void TORXDatabase::Bind(bool raising) {
    if (Destroying()) return;
    TORXSession* session = nullptr;
    if (raising) {
        session = &TORXSession::SessionByName(sessionName_);
    } else {
        // An unknown name falls back to the bound session, which may itself be null; Join accepts
        // that.
        session = TORXSession::FindSession(sessionName_);
        if (session == nullptr) session = session_;
    }
    Join(session);
    try {
        // The check searches the list of session_, so it must follow Join. On a clash the database
        // stays in the session without a name, and connecting then fails in CheckDatabaseName.
        CheckDuplicate(databaseName_);
    } catch (...) {
        databaseName_.clear();
        throw;
    }
    // By now session_ is the session found by name, never null, since SessionByName gives a
    // reference.
    if (raising) session_->SetConnected(true);
}

void TORXDatabase::CheckDuplicate(const std::string& name) {
    if (name.empty() || session_ == nullptr) return;
    // Deleting a temporary database takes it out of the session's list, through its destructor and
    // Join, so the list is not touched while it is walked. Each deletion is followed by a fresh
    // walk, until no other database bears the name.
    for (;;) {
        TORXDatabase* other = nullptr;
        for (TORXDatabase* db : session_->Databases())
            if (db != this && SameTextNoCase(db->databaseName_, name)) other = db;
        if (other == nullptr) return;
        // A temporary database with uses left is refused just like a permanent one.
        if (!other->temporary_ || other->useCount_ != 0)
            dbfw::RaiseDatabaseError(FormatEngineMessage("Database name '%s' already exists", {name}));
        // A temporary database nobody uses gives its name up.
        delete other;
    }
}

void TORXDatabase::SetDatabaseName(const std::string& value) {
    // While loading, the name is stored unchecked, as the session name may not have been read yet;
    // Bind does the duplicate check later.
    if (Loading()) {
        databaseName_ = value;
        return;
    }
    // A change of case alone is ignored: setting "ORDERS" over "Orders" keeps "Orders" and is
    // allowed even while open.
    if (SameTextNoCase(value, databaseName_)) return;
    CheckDatabaseClosed();
    CheckDuplicate(value);
    databaseName_ = value;
}

void TORXDatabase::SetDatabase(const std::string& value) {
    if (SameTextNoCase(value, database_)) return;
    CheckDatabaseClosed();
    database_ = value;
}

void TORXDatabase::SetKeepConnection(bool value) {
    keepConnection_ = value;
    // With uses left the database stays open; the new setting is stored for whoever gives back the
    // last use.
    if (!value && useCount_ == 0) Close();
}

void TORXDatabase::SetSessionName(const std::string& value) {
    if (Loading()) {
        sessionName_ = value;
        return;
    }
    // Unlike the database name, the session name is compared exactly, so a change of case binds
    // again.
    if (value == sessionName_) return;
    CheckDatabaseClosed();
    sessionName_ = value;
    // If no session has the new name yet, the old session stays bound while sessionName_ already
    // holds the new name. DoConnect looks it up again and raises if it is still missing.
    Bind(false);
}

void TORXDatabase::Loaded() {
    // Read ahead of the base call, so the test below uses the state as it was loaded. With a
    // stored connection the quiet binding is left out, since DoConnect binds by name itself.
    const bool connectedStored = LoadedConnectedStored();
    dbfw::Connection::Loaded();
    if (!connectedStored) Bind(false);
}

void TORXDatabase::Notification(dbfw::Component& component, dbfw::Operation operation) {
    dbfw::Connection::Notification(component, operation);
    if (operation != dbfw::Operation::Remove || session_ == nullptr ||
        &component != static_cast<dbfw::Component*>(session_))
        return;
    // Determined while session_ is still set, as Join(nullptr) clears it below.
    const bool isDefault = session_ == TORXSession::DefaultSession();
    try {
        // The session still exists at this point, so the database can be closed through it in the
        // normal way. If that fails, the manager is just forgotten.
        Close();
    } catch (...) {
        ForgetManager();
    }
    Join(nullptr);
    // The default session's name stays: datasets find it again by name.
    if (!isDefault) sessionName_.clear();
}

// -------------------------------------------------------- open and close

void TORXDatabase::DoConnect() {
    if (manager_ != nullptr) return;
    // The order matters: a nameless database is refused before it touches a session, and
    // Bind(true) connects the session whose manager is used next. If opening raises, manager_
    // stays null and the database reads closed.
    CheckDatabaseName();
    Bind(true);
    TORXSessionManager& session = session_->SessionManager();
    manager_ = ConvertStrict([&] { return session.OpenDatabase(database_, SharedOpen); });
}

void TORXDatabase::DoDisconnect() {
    if (manager_ == nullptr) return;
    disconnecting_ = true;
    // The reset runs when the scope is left, by return or by exception, so a failed close leaves
    // neither uses nor a transaction flag behind.
    struct Reset {
        TORXDatabase& db;
        ~Reset() {
            db.useCount_ = 0;
            db.inTransaction_ = false;
            db.disconnecting_ = false;
        }
    } reset{*this};
    ConvertLenient([&] {
        CloseDataSets();
        // Without a session manager there is nobody to give the database manager back to, so the
        // pointer is simply dropped. manager_ is tested again because closing the datasets runs
        // other components' code.
        TORXSessionManager* session = session_ != nullptr ? session_->CurrentSessionManager() : nullptr;
        if (manager_ != nullptr && session != nullptr) session->CloseDatabase(manager_);
        manager_ = nullptr;
    });
}

void TORXDatabase::ForgetManager() noexcept {
    manager_ = nullptr;
    useCount_ = 0;
    inTransaction_ = false;
}

// ------------------------------------------------------------ transactions

void TORXDatabase::StartTransaction(const std::vector<TORXVariant>& tableNames, std::int32_t timeoutMs) {
    // Every name is converted before the engine is asked for anything, so one value of a wrong
    // kind starts no transaction. An integer in third place is reported as position 2.
    std::vector<std::string> names;
    names.reserve(tableNames.size());
    for (std::size_t i = 0; i < tableNames.size(); ++i) {
        if (const auto* text = std::get_if<std::string>(&tableNames[i])) {
            names.push_back(*text);
        } else if (const auto* wide = std::get_if<std::u16string>(&tableNames[i])) {
            names.push_back(WideToText(*wide));
        } else {
            dbfw::RaiseDatabaseError(FormatEngineMessage(
                "Invalid table name passed to StartTransaction in position %s", {std::to_string(i)}));
        }
    }
    StartTransaction(names, timeoutMs);
}

void TORXDatabase::StartTransaction(const std::vector<std::string>& tableNames, std::int32_t timeoutMs) {
    CheckDatabaseOpen();
    // One transaction at a time: a nested start is refused here, before it reaches the engine.
    if (inTransaction_)
        dbfw::RaiseDatabaseError(FormatEngineMessage("Database '%s' already has an active transaction", {databaseName_}));
    ConvertStrict([&] { manager_->StartTransaction(tableNames, timeoutMs); });
    // Set after the engine has started the transaction; a refused or aborted start raises above
    // and leaves the flag false.
    inTransaction_ = true;
}

void TORXDatabase::Commit(bool flush) {
    CheckDatabaseOpen();
    if (manager_ == nullptr || !inTransaction_)
        dbfw::RaiseDatabaseError(FormatEngineMessage("Database '%s' has no active transaction", {databaseName_}));
    // A failed commit leaves the engine's transaction open, so the flag
    // stays set for the Rollback that must follow; an abort ends it.
    ConvertLenient([&] { manager_->CommitTransaction(flush, false); });
    inTransaction_ = false;
}

void TORXDatabase::Rollback() {
    CheckDatabaseOpen();
    if (manager_ == nullptr || !inTransaction_)
        dbfw::RaiseDatabaseError(FormatEngineMessage("Database '%s' has no active transaction", {databaseName_}));
    // Holds a reference to the member flag and clears it on leaving the scope, so an error from
    // the engine's rollback cannot leave the database marked as in a transaction.
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{inTransaction_};
    ConvertLenient([&] { manager_->RollbackTransaction(); });
}

// -------------------------------------------------------------- statements

std::int32_t TORXDatabase::Execute(const std::string& sql, const dbfw::Params* params, TORXQuery* query) {
    Open();
    // Owns the query made here, so it is freed on an exception too. A query passed in is not put
    // into it and stays the caller's.
    std::unique_ptr<TORXQuery> temporary;
    if (query == nullptr) {
        temporary = std::make_unique<TORXQuery>();
        temporary->OnProgress = OnProgress;
        temporary->OnStatusMessage = OnStatusMessage;
        temporary->OnLogMessage = OnLogMessage;
        query = temporary.get();
    }
    // Closed before its session, database and SQL change. The query is tied to this database by
    // the two names, not by a pointer, so both must be set.
    query->Close();
    query->SetSessionName(sessionName_);
    query->SetDatabaseName(databaseName_);
    query->SetSQL(sql);
    query->SetRequestSensitive(true);
    if (params != nullptr) {
        // The update bracket gathers the clearing and the additions into one change. The caller's
        // list must not be the query's own, because the target is emptied before the copying
        // starts.
        dbfw::Params& target = query->Params();
        target.BeginUpdate();
        target.Clear();
        for (std::int32_t i = 0; i < params->Count(); ++i)
            target.Add(std::make_unique<dbfw::Param>((*params)[i]));
        target.EndUpdate();
    }
    query->ExecuteStatement();
    // Read before a temporary query goes: its last use may free a temporary
    // database (this one).
    return query->RowsAffected();
}

// ------------------------------------------------------------------ guards

void TORXDatabase::CheckDatabaseOpen() const {
    if (!Connected()) dbfw::RaiseDatabaseError("Cannot perform this operation on a closed database");
}

void TORXDatabase::CheckDatabaseClosed() const {
    if (Connected()) dbfw::RaiseDatabaseError("Cannot perform this operation on an open database");
}

void TORXDatabase::CheckDatabaseName() const {
    if (databaseName_.empty()) dbfw::RaiseDatabaseError("Database name is missing");
}

}  // namespace halvo
