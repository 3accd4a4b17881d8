// The interface of an open database: opening tables and preparing
// statements, procedures and scripts in it, and transactions. The local
// database manager works on the database's files; the remote one sends "Open
// Table" (123), "Start Transaction", "Commit Transaction" and "Rollback
// Transaction" (40 to 42).
//
// Every cursor, statement, procedure and script made in the database takes
// its handle from the session's table of its kind and is kept, under the
// same handle, in the database manager's table of that kind, which owns it.
// Both tables have the session's capacities, so no object can be held in one
// and missing from the other. Close frees what is left (scripts, procedures,
// cursors, statements, in that order: a cursor a statement's query keeps in
// its pool goes back to that query as it is freed, so the query must still
// be there) and gives their handles back to the session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orxcommon_handles.h"

namespace halvo {

class TORXCursor;
class TORXProcedureManager;
class TORXScriptManager;
class TORXSessionManager;
class TORXStatementManager;

class TORXDatabaseManager : public TORXHandleObject {
public:
    explicit TORXDatabaseManager(TORXSessionManager& session);
    ~TORXDatabaseManager() override;
    TORXDatabaseManager(const TORXDatabaseManager&) = delete;
    TORXDatabaseManager& operator=(const TORXDatabaseManager&) = delete;

    TORXSessionManager& Session() const { return session_; }
    bool Opened() const { return opened_; }
    TORXHandleObjects& Cursors() const { return *cursors_; }
    TORXHandleObjects& Statements() const { return *statements_; }
    TORXHandleObjects& Procedures() const { return *procedures_; }
    TORXHandleObjects& Scripts() const { return *scripts_; }

    virtual void Open(std::int32_t lockType);
    // Opened := False, then the objects still open are freed and their
    // handles given back to the session. Subclasses close their own
    // resources first, then call this.
    virtual void Close(bool force);
    // Frees the scripts, procedures, cursors and statements still held (in
    // that order) and gives their handles back, leaving the database open.
    void ReleaseObjects();
    virtual TORXCursor* OpenTable(const std::string& schemaOrDatabase, const std::string& tableName,
                                  bool exclusive, bool readOnly) = 0;
    virtual TORXStatementManager* PrepareStatement(const std::string& sql) = 0;
    virtual TORXProcedureManager* PrepareProcedure(const std::string& procedureName) = 0;
    virtual TORXScriptManager* PrepareScript(const std::string& script) = 0;
    // No table names: the whole database.
    virtual void StartTransaction(const std::vector<std::string>& tableNames, std::int32_t timeoutMs) = 0;
    virtual void CommitTransaction(bool option1, bool option2) = 0;
    virtual void RollbackTransaction() = 0;

    // Registration of the objects made in the database: a handle from the
    // session's table, the object kept under it here. When the session's
    // table is full its error propagates and the object is freed.
    TORXCursor* AddCursor(std::unique_ptr<TORXCursor> cursor);
    TORXStatementManager* AddStatement(std::unique_ptr<TORXStatementManager> statement);
    TORXProcedureManager* AddProcedure(std::unique_ptr<TORXProcedureManager> procedure);
    TORXScriptManager* AddScript(std::unique_ptr<TORXScriptManager> script);
    // Frees one registered object and gives its handle back; the variable is
    // cleared.
    void FreeCursor(TORXCursor*& cursor);
    void FreeStatement(TORXStatementManager*& statement);
    void FreeProcedure(TORXProcedureManager*& procedure);
    void FreeScript(TORXScriptManager*& script);

private:
    TORXHandleObject* Register(TORXHandleObjects& sessionTable, TORXHandleObjects& ownTable,
                               std::unique_ptr<TORXHandleObject> object);
    void Release(TORXHandleObjects& sessionTable, TORXHandleObjects& ownTable, TORXHandleObject* object);
    void ReleaseAll(TORXHandleObjects& sessionTable, TORXHandleObjects& ownTable);

    TORXSessionManager& session_;
    bool opened_ = false;
    std::unique_ptr<TORXHandleObjects> cursors_;
    std::unique_ptr<TORXHandleObjects> statements_;
    std::unique_ptr<TORXHandleObjects> procedures_;
    std::unique_ptr<TORXHandleObjects> scripts_;
};

}  // namespace halvo
