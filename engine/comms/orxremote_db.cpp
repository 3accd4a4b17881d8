/*
 * Drives a database that lives on a server: each operation becomes one numbered request whose
 * write callback lays out the arguments and whose read callback takes the reply in the same fixed
 * field order. Opening or preparing yields a server handle, which a local proxy object carries in
 * later requests and gives back when it is destroyed. Statements, procedures and scripts share one
 * result path: output values and run figures are read first, then an optional cursor that the
 * database adopts. Fields that older servers do not know are gated by version on both the writing
 * and the reading side, since nothing in the stream marks a field as absent. Frees swallow their
 * failures so that teardown always runs to its end.
 */
#include "orxremote_db.h"

#include "orxconfig_root.h"
#include "orxerror.h"
#include "orxremote.h"
#include "orxremote_cursor.h"

namespace halvo {

namespace {

// Runs the session's progress around a run whose client asked for it.
class TProgressScope {
public:
    // If BeginProgress throws, the object was never built, so the destructor does not run and no
    // unmatched EndProgress follows.
    TProgressScope(TORXSessionManager& session, bool on) : session_(session), on_(on) {
        if (on_) session_.BeginProgress();
    }
    // Runs on normal return and while an error unwinds. An exception escaping here would end the
    // process, hence the catch.
    ~TProgressScope() {
        if (!on_) return;
        try {
            session_.EndProgress();
        } catch (...) {
            // The run's own result or error goes on.
        }
    }
    // A copy would call EndProgress a second time for one BeginProgress.
    TProgressScope(const TProgressScope&) = delete;
    TProgressScope& operator=(const TProgressScope&) = delete;

private:
    TORXSessionManager& session_;
    bool on_;
};

// Three booleans told apart by position only: progress, status messages, log messages. The
// statement, procedure, script and debug requests share this order.
void WriteEventFlags(TORXMemoryStream& out, bool progress, bool status, bool log) {
    out.WriteBoolean(progress);
    out.WriteBoolean(status);
    out.WriteBoolean(log);
}

}  // namespace

// ---------------------------------------------------------------- the session's databases

TORXDatabaseManager* TORXRemoteSessionManager::OpenDatabase(const std::string& databaseName, std::int32_t openMode) {
    // Filled by the reply callback before Request returns; the proxy built below carries it as the
    // server's name for this database.
    std::int32_t handle = 0;
    Request(
        rq::OpenDatabase,
        [&](TORXCommsMemoryStream& out) {
            out.WriteString(databaseName);
            // The mode travels as one byte, so only values from 0 to 255 arrive unchanged; the
            // local Open below gets the full integer.
            out.WriteByte(static_cast<std::uint8_t>(openMode));
        },
        [&](TORXCommsMemoryStream& in) { handle = in.ReadInt32(); });
    // The unique_ptr keeps ownership until the table has accepted the object, so a throw from Open
    // or Add frees the proxy instead of leaking it. Only then does release leave the table and the
    // caller with the plain pointer.
    auto db = std::make_unique<TORXRemoteDatabaseManager>(*this, handle);
    db->Open(openMode);
    Databases().Add(db.get(), false);
    return db.release();
}

// Closes in a fixed order: the caller's pointer is cleared, the object leaves the table, its
// contents are closed, the server is told, and the proxy is destroyed last, when `owned` goes out
// of scope. A null pointer is accepted and does nothing.
void TORXRemoteSessionManager::CloseDatabase(TORXDatabaseManager*& database) {
    TORXDatabaseManager* held = database;
    database = nullptr;
    if (held == nullptr) return;
    // From here the local unique_ptr owns the object, so the table must let go of it without
    // freeing it, or it would be deleted twice.
    std::unique_ptr<TORXDatabaseManager> owned(held);
    Databases().Remove(held, false);
    // Cursors and prepared objects give their own server handles back, so this comes before the
    // request that closes the database handle they belong to.
    try {
        held->Close(false);
    } catch (...) {
        // The frees swallow their own failures; nothing else may stop the close.
    }
    // The server is told only when the object is a remote database and the connection's resources
    // exist; otherwise the close is purely local.
    if (auto* remote = dynamic_cast<TORXRemoteDatabaseManager*>(held); remote != nullptr && ResourcesCreated()) {
        const std::int32_t serverHandle = remote->ServerHandle();
        RequestIgnoringFailure(rq::CloseDatabase, [&](TORXCommsMemoryStream& out) { out.WriteInt32(serverHandle); });
    }
}

// Each CloseDatabase removes its entry from the table being walked, so the search restarts from 0
// every time instead of continuing from a handle that is gone. The loop ends because the table
// shrinks by one on each pass.
void TORXRemoteSessionManager::CloseDatabases() {
    std::int32_t h = 0;
    TORXHandleObject* object = nullptr;
    while (Databases().NextObject(h, object)) {
        // CloseDatabase nulls the pointer it is given, so it gets this local one. The cast relies
        // on the table holding nothing but database managers.
        auto* db = static_cast<TORXDatabaseManager*>(object);
        CloseDatabase(db);
        h = 0;
    }
}

// ---------------------------------------------------------------- the database

TORXRemoteDatabaseManager::TORXRemoteDatabaseManager(TORXRemoteSessionManager& session, std::int32_t serverHandle)
    : TORXDatabaseManager(session),
      remoteSession_(session),
      serverHandle_(serverHandle),
      configuration_(std::make_unique<TORXConfig>()) {
    // The cursors' computed columns compile with the session's tools.
    configuration_->SetSqlTools(&session.Parser(), &session.Validater(), &session.Builder());
}

// Close has to run here, in the derived destructor: prepared objects free themselves through
// FreeOnServer, which uses remoteSession_ and serverHandle values that are reached through this
// object, and its members are gone once the base destructor starts.
TORXRemoteDatabaseManager::~TORXRemoteDatabaseManager() {
    try {
        Close(true);
    } catch (...) {
    }
}

TORXCursor* TORXRemoteDatabaseManager::OpenTable(const std::string& qualifier, const std::string& tableName,
                                                 bool exclusive, bool readOnly) {
    std::string schema = qualifier;
    std::string name = tableName;
    const std::size_t dot = name.find('.');
    // A qualifier inside the name counts only when none was passed separately, and the split is at
    // the first dot: "sales.orders" gives "sales" and "orders", "a.b.c" gives "a" and "b.c". With
    // an explicit qualifier the name is sent as it stands, dots included.
    if (schema.empty() && dot != std::string::npos) {
        schema = name.substr(0, dot);
        name = name.substr(dot + 1);
    }
    // Declared outside the callback so that, when reading the reply fails midway, the half-read
    // cursor is destroyed after Request has unwound; its destructor then frees the server's
    // cursor.
    std::unique_ptr<TORXRemoteCursor> cursor;
    TORXRemoteSessionManager& session = remoteSession_;
    const std::int64_t version = session.ServerVersion();
    session.Request(
        rq::OpenTable,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(serverHandle_);
            out.WriteString(schema);
            out.WriteString(name);
            out.WriteBoolean(readOnly);
            out.WriteBoolean(exclusive);
        },
        [&](TORXCommsMemoryStream& in) {
            const std::int32_t handle = in.ReadInt32();
            // Servers below this gate send no flag here. Reading one anyway would swallow the
            // first byte of the definitions and shift everything after it.
            const bool serverReadOnly =
                VersionReaches(version, TORXVersionGate::ResultFields) ? in.ReadBoolean() : false;
            // The cursor keeps the name as the caller wrote it, qualifier included, not the split
            // form sent to the server.
            cursor = std::make_unique<TORXRemoteCursor>(*this, handle, tableName, serverReadOnly, exclusive);
            ReadCursorDefinitions(in, *cursor, version,
                                  VersionReaches(version, TORXVersionGate::TransactionWaitCursorColumns));
            // The state comes last in the reply and needs the definitions already loaded, because
            // a first state block also builds the current row and the position holders.
            cursor->ReadCursorState(in);
        },
        tableName);
    return AddCursor(std::move(cursor));
}

// Shared end of every execute reply. Handle 0 means the run produced no result set, and nothing
// more is read; otherwise definitions and state follow as in OpenTable. The database owns the
// cursor that is returned, so callers must not delete it.
TORXRemoteCursor* TORXRemoteDatabaseManager::ReadResultCursor(TORXMemoryStream& in) {
    const TORXCursorHead head = ReadCursorHead(in);
    if (head.Handle == 0) return nullptr;
    auto cursor = std::make_unique<TORXRemoteCursor>(*this, head.Handle, head.Name, head.ReadOnly, head.Exclusive);
    ReadCursorDefinitions(in, *cursor, remoteSession_.ServerVersion(), true);
    cursor->ReadCursorState(in);
    // The downcast relies on AddCursor returning the very object it was given.
    return static_cast<TORXRemoteCursor*>(AddCursor(std::move(cursor)));
}

// PrepareStatement, PrepareProcedure and PrepareScript follow one pattern: send the database
// handle and the text, read back a handle and the parameter list, and pass the proxy to the
// database's own table.
TORXStatementManager* TORXRemoteDatabaseManager::PrepareStatement(const std::string& sql) {
    std::unique_ptr<TORXRemoteStatementManager> statement;
    remoteSession_.Request(
        rq::PrepareStatement,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(serverHandle_);
            out.WriteString(sql);
        },
        [&](TORXCommsMemoryStream& in) {
            // The handle is wrapped before the parameters are read, so if that read throws, the
            // proxy's destructor still frees the statement on the server.
            statement = std::make_unique<TORXRemoteStatementManager>(*this, in.ReadInt32());
            statement->Params().LoadFromStream(in);
        },
        sql);
    return AddStatement(std::move(statement));
}

TORXProcedureManager* TORXRemoteDatabaseManager::PrepareProcedure(const std::string& procedureName) {
    std::unique_ptr<TORXRemoteProcedureManager> procedure;
    remoteSession_.Request(
        rq::PrepareProcedure,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(serverHandle_);
            out.WriteString(procedureName);
        },
        [&](TORXCommsMemoryStream& in) {
            procedure = std::make_unique<TORXRemoteProcedureManager>(*this, in.ReadInt32());
            procedure->Params().LoadFromStream(in);
        },
        procedureName);
    return AddProcedure(std::move(procedure));
}

TORXScriptManager* TORXRemoteDatabaseManager::PrepareScript(const std::string& script) {
    std::unique_ptr<TORXRemoteScriptManager> prepared;
    remoteSession_.Request(
        rq::PrepareScript,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(serverHandle_);
            out.WriteString(script);
        },
        [&](TORXCommsMemoryStream& in) {
            prepared = std::make_unique<TORXRemoteScriptManager>(*this, in.ReadInt32());
            prepared->Params().LoadFromStream(in);
        },
        script);
    return AddScript(std::move(prepared));
}

void TORXRemoteDatabaseManager::StartTransaction(const std::vector<std::string>& tableNames, std::int32_t timeoutMs) {
    // Older servers do not expect the timeout. For them it is left out of the request, and the
    // caller's value has no effect.
    const bool withWait = remoteSession_.ServerReaches(TORXVersionGate::TransactionWaitCursorColumns);
    remoteSession_.Request(rq::StartTransaction, [&](TORXCommsMemoryStream& out) {
        out.WriteInt32(serverHandle_);
        WriteStringList(out, tableNames);
        if (withWait) out.WriteInt32(timeoutMs);
    });
}

void TORXRemoteDatabaseManager::CommitTransaction(bool forceFlush, bool keepTransaction) {
    remoteSession_.Request(rq::CommitTransaction, [&](TORXCommsMemoryStream& out) {
        out.WriteInt32(serverHandle_);
        out.WriteBoolean(forceFlush);
        out.WriteBoolean(keepTransaction);
    });
}

void TORXRemoteDatabaseManager::RollbackTransaction() {
    remoteSession_.Request(rq::RollbackTransaction,
                           [&](TORXCommsMemoryStream& out) { out.WriteInt32(serverHandle_); });
}

// ---------------------------------------------------------------- prepared objects

void TORXRemotePrepared::FreeOnServer(std::int32_t code) { database_.FreeOnServer(code, serverHandle_); }

void TORXRemoteDatabaseManager::FreeOnServer(std::int32_t code, std::int32_t handle) {
    // Without a connection's resources there is nobody to tell.
    if (!remoteSession_.ResourcesCreated()) return;
    // Called from destructors, so a failed request must not throw. The handle is captured by value
    // and the lambda needs nothing from the object being destroyed.
    remoteSession_.RequestIgnoringFailure(code, [handle](TORXCommsMemoryStream& out) { out.WriteInt32(handle); });
}

TORXRemoteStatementManager::TORXRemoteStatementManager(TORXRemoteDatabaseManager& database,
                                                       std::int32_t serverHandle)
    : TORXRemotePrepared(database, serverHandle) {
    // Called from this constructor rather than from TORXRemotePrepared, because virtual calls made
    // while a base is under construction do not reach this class's overrides. The procedure and
    // script constructors do the same.
    Create();
}

TORXRemoteStatementManager::~TORXRemoteStatementManager() { FreeOnServer(rq::FreeStatement); }

std::unique_ptr<TORXParamValues> TORXRemoteStatementManager::CreateParams() {
    return std::make_unique<TORXParamValues>();
}

// Returns null when the statement yields no result set. Sensitivity, plan, affected rows and time
// are stored in this object by the reply, so they describe the latest run whose reply was read.
TORXCursor* TORXRemoteStatementManager::Execute() {
    TORXRemoteSessionManager& session = Database().RemoteSession();
    const bool outputsFirst = session.ServerReaches(TORXVersionGate::ResultFields);
    TORXCursor* cursor = nullptr;
    // Opened before the request and closed when the method leaves, whether by return or by error.
    TProgressScope progress(session, RequestProgress());
    session.Request(
        rq::ExecuteStatement,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(ServerHandle());
            out.WriteBoolean(RequestSensitive());
            out.WriteBoolean(Constrained());
            out.WriteBoolean(RequestPlan());
            out.WriteInt32(0);
            WriteEventFlags(out, RequestProgress(), RequestStatusMessages(), RequestLogMessages());
            Params().SaveToStream(out);
        },
        [&](TORXCommsMemoryStream& in) {
            // Must be decided by the server's version, as the output values precede the remaining
            // fields. From an older server they are absent and the parameters keep the values they
            // had.
            if (outputsFirst) Params().LoadOutputValues(in);
            sensitiveResult_ = in.ReadBoolean();
            plan_ = in.ReadString();
            rowsAffected_ = in.ReadInt32();
            executionTime_ = in.ReadInt32();
            cursor = Database().ReadResultCursor(in);
        });
    return cursor;
}

TORXRemoteProcedureManager::TORXRemoteProcedureManager(TORXRemoteDatabaseManager& database,
                                                       std::int32_t serverHandle)
    : TORXRemotePrepared(database, serverHandle) {
    Create();
}

TORXRemoteProcedureManager::~TORXRemoteProcedureManager() { FreeOnServer(rq::FreeProcedure); }

std::unique_ptr<TORXParamValues> TORXRemoteProcedureManager::CreateParams() {
    return std::make_unique<TORXParamValues>();
}

TORXCursor* TORXRemoteProcedureManager::Execute() {
    TORXRemoteSessionManager& session = Database().RemoteSession();
    // Two separate gates: one decides whether the request carries the event flags, the other
    // whether the reply carries the execution time. Output values are read from every server,
    // unlike in the statement's Execute.
    const bool withEvents = session.ServerReaches(TORXVersionGate::ExecuteProcedureEventFlags);
    const bool withTime = session.ServerReaches(TORXVersionGate::ResultFields);
    TORXCursor* cursor = nullptr;
    TProgressScope progress(session, RequestProgress());
    session.Request(
        rq::ExecuteProcedure,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(ServerHandle());
            if (withEvents) WriteEventFlags(out, RequestProgress(), RequestStatusMessages(), RequestLogMessages());
            Params().SaveToStream(out);
        },
        [&](TORXCommsMemoryStream& in) {
            Params().LoadOutputValues(in);
            if (withTime) executionTime_ = in.ReadInt32();
            cursor = Database().ReadResultCursor(in);
        });
    return cursor;
}

// ---------------------------------------------------------------- scripts

TORXRemoteScriptManager::TORXRemoteScriptManager(TORXRemoteDatabaseManager& database, std::int32_t serverHandle)
    : TORXRemotePrepared(database, serverHandle) {
    Create();
}

TORXRemoteScriptManager::~TORXRemoteScriptManager() { FreeOnServer(rq::FreeScript); }

std::unique_ptr<TORXParamValues> TORXRemoteScriptManager::CreateParams() {
    return std::make_unique<TORXParamValues>();
}

// Reads the reply form common to ExecuteScript and GetScriptCursor, so a script run directly and
// one run under the debugger deliver outputs, time and cursor alike.
TORXCursor* TORXRemoteScriptManager::ReadResult(TORXCommsMemoryStream& in) {
    Params().LoadOutputValues(in);
    if (Database().RemoteSession().ServerReaches(TORXVersionGate::ResultFields)) executionTime_ = in.ReadInt32();
    return Database().ReadResultCursor(in);
}

TORXCursor* TORXRemoteScriptManager::Execute() {
    TORXRemoteSessionManager& session = Database().RemoteSession();
    TORXCursor* cursor = nullptr;
    TProgressScope progress(session, RequestProgress());
    session.Request(
        rq::ExecuteScript,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(ServerHandle());
            WriteEventFlags(out, RequestProgress(), RequestStatusMessages(), RequestLogMessages());
            Params().SaveToStream(out);
        },
        [&](TORXCommsMemoryStream& in) { cursor = ReadResult(in); });
    return cursor;
}

// Starts the script under the debugger and returns without a result; GetScriptCursor collects that
// later. On success the progress begun here stays open across the calls in between, so
// GetScriptCursor must follow to end it, with RequestProgress unchanged.
void TORXRemoteScriptManager::StartDebugging() {
    TORXRemoteSessionManager& session = Database().RemoteSession();
    const bool withPauseOnError = session.ServerReaches(TORXVersionGate::ScriptPauseOnError);
    if (RequestProgress()) session.BeginProgress();
    try {
        session.Request(rq::DebugScript, [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(ServerHandle());
            WriteEventFlags(out, RequestProgress(), RequestStatusMessages(), RequestLogMessages());
            out.WriteBoolean(DebugEvents());
            if (withPauseOnError) out.WriteBoolean(PauseOnError());
            Params().SaveToStream(out);
        });
    } catch (...) {
        // Only a failed start ends the progress here, since no GetScriptCursor call will follow to
        // do it.
        if (RequestProgress()) session.EndProgress();
        throw;
    }
}

TORXCursor* TORXRemoteScriptManager::GetScriptCursor() {
    TORXRemoteSessionManager& session = Database().RemoteSession();
    TORXCursor* cursor = nullptr;
    // Ends the progress that StartDebugging began.
    struct TEndProgress {
        TORXSessionManager& session;
        bool on;
        ~TEndProgress() {
            if (!on) return;
            try {
                session.EndProgress();
            } catch (...) {
            }
        }
    } end{session, RequestProgress()};
    session.Request(
        rq::GetScriptCursor, [&](TORXCommsMemoryStream& out) { out.WriteInt32(ServerHandle()); },
        [&](TORXCommsMemoryStream& in) { cursor = ReadResult(in); });
    return cursor;
}

// Setting, testing and removing a breakpoint differ only in the request code; all send the script
// handle and the line, and return the server's boolean.
bool TORXRemoteScriptManager::BreakpointRequest(std::int32_t code, std::int32_t line) {
    bool result = false;
    Database().RemoteSession().Request(
        code,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(ServerHandle());
            out.WriteInt32(line);
        },
        [&](TORXCommsMemoryStream& in) { result = in.ReadBoolean(); });
    return result;
}

bool TORXRemoteScriptManager::SetBreakpoint(std::int32_t line) {
    return BreakpointRequest(rq::SetScriptBreakpoint, line);
}
bool TORXRemoteScriptManager::HasBreakpoint(std::int32_t line) { return BreakpointRequest(rq::ScriptBreakpoint, line); }
bool TORXRemoteScriptManager::RemoveBreakpoint(std::int32_t line) {
    return BreakpointRequest(rq::RemoveScriptBreakpoint, line);
}

// Shared by pause, step, resume and stop: the request carries just the script handle, and no reply
// data is read. A refusal by the server surfaces as an exception from Request.
void TORXRemoteScriptManager::Step(std::int32_t code) {
    Database().RemoteSession().Request(code, [&](TORXCommsMemoryStream& out) { out.WriteInt32(ServerHandle()); });
}

void TORXRemoteScriptManager::PauseScript() { Step(rq::PauseScript); }
void TORXRemoteScriptManager::StepOver() { Step(rq::StepOverScript); }
void TORXRemoteScriptManager::StepInto() { Step(rq::StepIntoScript); }
void TORXRemoteScriptManager::ResumeScript() { Step(rq::ResumeScript); }
void TORXRemoteScriptManager::StopScript() { Step(rq::StopScript); }

void TORXRemoteScriptManager::GetVariableNames(std::vector<std::string>& names) {
    Database().RemoteSession().Request(
        rq::GetScriptVariableNames, [&](TORXCommsMemoryStream& out) { out.WriteInt32(ServerHandle()); },
        [&](TORXCommsMemoryStream& in) {
            try {
                // Assigned only after the whole list has been read, so a malformed reply leaves
                // the caller's vector as it was. The engine's own exception is turned into the
                // session's bad-reply error; other exceptions pass through.
                names = ReadStringList(in);
            } catch (const EORXException&) {
                Database().RemoteSession().RaiseBadReply();
            }
        });
}

void TORXRemoteScriptManager::GetVariableData(const std::string& name, TORXMemoryStream& data) {
    // Fetches the variable through the other overload, then writes it out again in
    // TORXVariableData's own stream form.
    GetVariableData(name).SaveToStream(data);
}

TORXVariableData TORXRemoteScriptManager::GetVariableData(const std::string& name) {
    TORXVariableData result;
    Database().RemoteSession().Request(
        rq::GetScriptVariableData,
        [&](TORXCommsMemoryStream& out) {
            out.WriteInt32(ServerHandle());
            out.WriteString(name);
        },
        [&](TORXCommsMemoryStream& in) { result.LoadFromStream(in); });
    return result;
}

}  // namespace halvo
