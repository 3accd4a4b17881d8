// The database component: one open database of a session.
//
// `TORXDatabase` binds to a session component by name (SessionName), opens
// the engine database (Database) through the session manager when it
// connects, hands the database manager to the datasets that use it and runs
// transactions. Datasets find it by the pair SessionName and DatabaseName;
// a session makes a temporary database component on demand when no
// component of a name exists (TORXSession::OpenDatabase).
//
// Rules:
//   - DatabaseName is unique in its session ignoring case; a temporary
//     database nobody uses gives its name up (it is freed).
//   - Database, DatabaseName and SessionName change only while closed
//     ("Cannot perform this operation on an open database").
//   - Closing closes the registered datasets first, last first, then gives
//     the database manager back; the use count and the transaction flag are
//     reset whatever happens.
//   - A failed Commit leaves the transaction flag set (the engine keeps the
//     transaction open, so Rollback must still be possible); Rollback
//     clears it in every case.
//
// Errors: the component's own refusals are dbfw::DatabaseError; engine
// errors become EORXError, engine aborts the silent dbfw::Abort (open,
// start) or nothing (close, commit, rollback).
//
// Ownership: the database component belongs to its owner; a temporary one
// to its session. The database manager belongs to the session manager and
// is present exactly while connected. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbfw_connection.h"
#include "dbfw_params.h"
#include "orxcomps_session.h"
#include "orxvalue.h"

namespace halvo {

class TORXCursor;
class TORXDatabaseManager;
class TORXQuery;

// Frees the result cursor of a statement's Execute: a remote database keeps
// it in its cursor table, a local one hands it to the caller. The variable
// is cleared.
void FreeResultCursor(TORXDatabaseManager& database, TORXCursor*& cursor);

class TORXDatabase : public dbfw::Connection, public TORXSessionClient {
public:
    // The session is the owner when it is a TORXSession, else the owner's
    // auto-session, else the default session.
    explicit TORXDatabase(dbfw::Component* owner = nullptr);
    // Closes (errors swallowed) and leaves the session's list.
    ~TORXDatabase() override;

    std::string EngineVersion() const;

    // --- names and binding ---
    const std::string& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string& value);
    const std::string& Database() const { return database_; }
    void SetDatabase(const std::string& value);
    bool KeepConnection() const { return keepConnection_; }
    // False with a use count of 0 closes the database.
    void SetKeepConnection(bool value);
    const std::string& SessionName() const override { return sessionName_; }
    void SetSessionName(const std::string& value) override;
    // The bound session, or null.
    TORXSession* Session() const { return session_; }
    // Binds to the session as the auto-session's notification does.
    void SetSession(TORXSession* session);

    bool Temporary() const { return temporary_; }
    void SetTemporary(bool value) { temporary_ = value; }
    std::int32_t UseCount() const { return useCount_; }
    void SetUseCount(std::int32_t value) { useCount_ = value; }
    // The engine's database manager while connected, else null.
    TORXDatabaseManager* DatabaseManager() const { return manager_; }
    // The session dropped its session manager (and with it this database's
    // manager) without closing: the database reads closed, its use count and
    // transaction flag reset. Never raises.
    void ForgetManager() noexcept;

    // --- transactions ---
    bool InTransaction() const { return inTransaction_; }
    // Table names as values of any string kind (8-bit or wide); another
    // kind raises "Invalid table name passed to StartTransaction in position
    // <n>" (0-based). No names: the whole database.
    void StartTransaction(const std::vector<TORXVariant>& tableNames, std::int32_t timeoutMs = -1);
    virtual void StartTransaction(const std::vector<std::string>& tableNames, std::int32_t timeoutMs);
    virtual void Commit(bool flush = true);
    virtual void Rollback();

    // --- statements ---
    // Runs one SQL statement on this database (opened first) and returns
    // its rows affected. Without a query a temporary one runs it, with this
    // database's OnProgress, OnStatusMessage and OnLogMessage, and is freed
    // on every path. A given query is closed, bound to this database and
    // left to the caller, open when the statement yields a result set. The
    // query runs with RequestSensitive set and, when params are given, a
    // copy of them.
    std::int32_t Execute(const std::string& sql, const dbfw::Params* params = nullptr, TORXQuery* query = nullptr);
    // True while the database closes its datasets and the engine database:
    // a dataset giving its uses back then leaves the use count alone.
    bool Disconnecting() const { return disconnecting_; }

    // --- guards ---
    // "Cannot perform this operation on a closed database".
    void CheckDatabaseOpen() const;
    // "Cannot perform this operation on an open database".
    void CheckDatabaseClosed() const;
    // "Database name is missing".
    void CheckDatabaseName() const;

    // --- events ---
    TORXComponentProgressEvent OnProgress;
    TORXStatusMessageEvent OnStatusMessage;
    TORXLogMessageEvent OnLogMessage;

    void Notification(dbfw::Component& component, dbfw::Operation operation) override;

protected:
    void DoConnect() override;
    void DoDisconnect() override;
    bool GetConnected() const override { return manager_ != nullptr; }
    void Loaded() override;

private:
    // Binds to the session named SessionName: with raising, an unknown name
    // raises and the session is connected; without, a miss keeps the
    // current session.
    void Bind(bool raising);
    void Join(TORXSession* session);
    // "Database name '<name>' already exists" when another database of the
    // session bears the name; a temporary one nobody uses is freed instead.
    void CheckDuplicate(const std::string& name);

    TORXSession* session_ = nullptr;
    std::string sessionName_;
    std::string databaseName_;
    std::string database_;
    bool keepConnection_ = true;
    bool temporary_ = false;
    std::int32_t useCount_ = 0;
    TORXDatabaseManager* manager_ = nullptr;
    bool inTransaction_ = false;
    bool disconnecting_ = false;
};

}  // namespace halvo
