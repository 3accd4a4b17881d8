// The remote database and the prepared objects it makes: each operation is
// one request to the server (33, 34, 40-42, 123, 250-252, 260-262,
// 360-374); the client keeps the server's handles and the results of the
// last execution.
//
//   TORXRemoteDatabaseManager   a database opened by request 33
//   TORXRemoteStatementManager  a statement prepared by 250
//   TORXRemoteProcedureManager  a procedure prepared by 260
//   TORXRemoteScriptManager     a script prepared by 360, with its debugger
//
// Cursors. A table (123) and every result cursor (251, 261, 361, 364)
// become TORXRemoteCursor objects of the database; the cursor description
// of a result names the cursor, its flags, its definitions and its first
// state, and handle 0 means that the run gave no cursor.
//
// Frees. Statements, procedures and scripts free their server objects when
// they go (252, 262, 362) and cursors theirs (184), each with every failure
// swallowed, so that a dead server never blocks a client's shutdown; closing
// the database frees them all, then sends 34 the same way.
//
// Ownership: the session's database table holds the database; the
// database's four tables own its cursors, statements, procedures and
// scripts. The database owns the configuration root its cursors' definition
// lists belong to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orxdbmgr.h"
#include "orxprocmgr.h"
#include "orxscriptmgr.h"
#include "orxstmtmgr.h"
#include "orxwire_cursor.h"

namespace halvo {

class TORXCommsMemoryStream;
class TORXConfig;
class TORXRemoteCursor;
class TORXRemoteSessionManager;

class TORXRemoteDatabaseManager : public TORXDatabaseManager {
public:
    TORXRemoteDatabaseManager(TORXRemoteSessionManager& session, std::int32_t serverHandle);
    // Closes with force and frees what is left.
    ~TORXRemoteDatabaseManager() override;

    TORXRemoteSessionManager& RemoteSession() const { return remoteSession_; }
    std::int32_t ServerHandle() const { return serverHandle_; }
    TORXConfig* Configuration() const { return configuration_.get(); }

    // A dotted name with no qualifier given sends the part before the first
    // dot as the qualifier and the rest as the table name.
    TORXCursor* OpenTable(const std::string& qualifier, const std::string& tableName, bool exclusive,
                          bool readOnly) override;
    TORXStatementManager* PrepareStatement(const std::string& sql) override;
    TORXProcedureManager* PrepareProcedure(const std::string& procedureName) override;
    TORXScriptManager* PrepareScript(const std::string& script) override;
    void StartTransaction(const std::vector<std::string>& tableNames, std::int32_t timeoutMs) override;
    // The server always flushes and ends the transaction; the two flags
    // travel as the caller gave them.
    void CommitTransaction(bool forceFlush, bool keepTransaction) override;
    void RollbackTransaction() override;

    // Reads a cursor description and makes its cursor in this database;
    // null for handle 0.
    TORXRemoteCursor* ReadResultCursor(TORXMemoryStream& in);
    // Sends a free request (184, 252, 262, 362) for the server handle with
    // every failure swallowed; nothing once the session has no connection
    // resources.
    void FreeOnServer(std::int32_t code, std::int32_t handle);

private:
    TORXRemoteSessionManager& remoteSession_;
    std::int32_t serverHandle_;
    std::unique_ptr<TORXConfig> configuration_;
};

// What statements, procedures and scripts share: the database, the server
// handle and the free request their destructor sends.
class TORXRemotePrepared {
public:
    TORXRemotePrepared(TORXRemoteDatabaseManager& database, std::int32_t serverHandle)
        : database_(database), serverHandle_(serverHandle) {}
    TORXRemoteDatabaseManager& Database() const { return database_; }
    std::int32_t ServerHandle() const { return serverHandle_; }

protected:
    // The free request, every failure swallowed.
    void FreeOnServer(std::int32_t code);

private:
    TORXRemoteDatabaseManager& database_;
    std::int32_t serverHandle_;
};

class TORXRemoteStatementManager : public TORXStatementManager, public TORXRemotePrepared {
public:
    TORXRemoteStatementManager(TORXRemoteDatabaseManager& database, std::int32_t serverHandle);
    ~TORXRemoteStatementManager() override;

    std::unique_ptr<TORXParamValues> CreateParams() override;
    bool IsSensitiveResult() override { return sensitiveResult_; }
    std::string GetPlan() override { return plan_; }
    std::int32_t GetRowsAffected() override { return rowsAffected_; }
    std::int32_t GetExecutionTime() override { return executionTime_; }
    TORXCursor* Execute() override;

private:
    bool sensitiveResult_ = false;
    std::string plan_;
    std::int32_t rowsAffected_ = 0;
    std::int32_t executionTime_ = 0;
};

class TORXRemoteProcedureManager : public TORXProcedureManager, public TORXRemotePrepared {
public:
    TORXRemoteProcedureManager(TORXRemoteDatabaseManager& database, std::int32_t serverHandle);
    ~TORXRemoteProcedureManager() override;

    std::unique_ptr<TORXParamValues> CreateParams() override;
    std::int32_t GetExecutionTime() override { return executionTime_; }
    TORXCursor* Execute() override;

private:
    std::int32_t executionTime_ = 0;
};

class TORXRemoteScriptManager : public TORXScriptManager, public TORXRemotePrepared {
public:
    TORXRemoteScriptManager(TORXRemoteDatabaseManager& database, std::int32_t serverHandle);
    ~TORXRemoteScriptManager() override;

    std::unique_ptr<TORXParamValues> CreateParams() override;
    std::int32_t GetExecutionTime() override { return executionTime_; }
    TORXCursor* Execute() override;
    bool SetBreakpoint(std::int32_t line) override;
    bool HasBreakpoint(std::int32_t line) override;
    bool RemoveBreakpoint(std::int32_t line) override;
    // Answered when the script first pauses or ends; the session's progress
    // stays begun (when asked for) until GetScriptCursor.
    void StartDebugging() override;
    TORXCursor* GetScriptCursor() override;
    void PauseScript() override;
    void StepOver() override;
    void StepInto() override;
    void ResumeScript() override;
    void StopScript() override;
    void GetVariableNames(std::vector<std::string>& names) override;
    // The reply's fields in their stream form (TORXVariableData).
    void GetVariableData(const std::string& name, TORXMemoryStream& data) override;
    // The same, as the record.
    TORXVariableData GetVariableData(const std::string& name);

private:
    bool BreakpointRequest(std::int32_t code, std::int32_t line);
    void Step(std::int32_t code);
    // Output values, execution time and the cursor description.
    TORXCursor* ReadResult(TORXCommsMemoryStream& in);

    std::int32_t executionTime_ = 0;
};

}  // namespace halvo
