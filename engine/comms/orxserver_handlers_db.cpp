// The server's handlers of the database, statement, procedure and script
// requests: open and close a database (33, 34), transactions (40-42), open
// a table (123), prepare, execute and free statements (250-252),
// procedures (260-262) and scripts (360-374). Each looks its object up by
// the handle the request begins with (1103 when the session holds none),
// runs the local manager's operation and replies; the dispatch turns any
// failure into an error reply.
//
// Result cursors. A cursor that an execution gives back joins the
// database's cursor table (and so the session's) and makes its request row,
// so that the cursor requests reach it by its handle like a table's.
//
// Runs. The handlers of 251, 261, 361 and 363 bind the session's hooks for
// the run through BindRunHooks and clear them when it ends, also on failure.
// The debugging requests 363 and 368-372 wait on the connection's callback
// event until the script pauses or ends; the script's pause and end hooks
// signal it. A pause request (368) for a script that is paused already is
// answered at once: no further pause would come to wake it.
//
// Counts from the wire (the table names of 40) are checked against the
// bytes left before anything is read or allocated for them.
#include <vector>

#include "orxcursor.h"
#include "orxdbmgr.h"
#include "orxerror.h"
#include "orxlocal_cursor.h"
#include "orxprocmgr.h"
#include "orxscriptmgr.h"
#include "orxrequestcat.h"
#include "orxserver.h"
#include "orxstmtmgr.h"
#include "orxwire_cursor.h"

namespace halvo {

namespace {


// What the wait field of 40 is from clients that do not send it.
constexpr std::int32_t NoTransactionWait = -1;

std::int64_t ClientVersion(TORXServerThread& thread) { return thread.ConnectDetails().ClientVersion; }

// Replies with no body. In this and the other replies, everything the handler needs from the
// request is read before BeginMessage, and CurrentStream is fetched again after it for writing; a
// read placed after BeginMessage would break that order.
void ReplyEmpty(TORXServerThread& thread) {
    thread.Comms().BeginMessage(0);
    thread.Comms().FinishMessage();
}

// The database whose table of the kind holds the object.
TORXDatabaseManager* DatabaseHolding(TORXServerSessionManager& session, TORXHandleObject& object,
                                     TORXHandleObjects& (TORXDatabaseManager::*table)() const) {
    // The handle and the entry carry the walk from one NextObject call to the next, so both are
    // declared outside the loop.
    std::int32_t h = 0;
    TORXHandleObject* entry = nullptr;
    while (session.Databases().NextObject(h, entry)) {
        auto* db = static_cast<TORXDatabaseManager*>(entry);
        // The handle only finds a candidate. The address must match too, so a different object
        // under the same handle in another database's table is not mistaken for this one.
        if (((*db).*table)().FindObject(object.Handle()) == &object) return db;
    }
    // Callers treat null differently: the free handlers skip the free and still reply, while
    // AdoptResultCursor throws, but only when there is a cursor to place.
    return nullptr;
}

// Registers a result cursor in the database that made it: its handle, or
// 0 for none.
std::int32_t AdoptResultCursor(TORXDatabaseManager* db, TORXCursor* cursor) {
    // Comes before the database check, so a run that gave no cursor passes even when no database
    // was found.
    if (cursor == nullptr) return 0;
    // Ownership is taken before anything that can throw. If making the request row fails or the
    // database is missing, the cursor is destroyed here and does not leak.
    std::unique_ptr<TORXCursor> owned(cursor);
    // Only a local cursor gets a request row; another kind of cursor is registered as it is.
    if (auto* local = dynamic_cast<TORXLocalCursor*>(cursor)) local->CreateRequestRow();
    if (db == nullptr) throw EORXRuntimeError("The result cursor has no database to belong to");
    // Ownership moves to the database, yet the callers go on using their raw pointer to write the
    // cursor description. The database must therefore keep this same object alive at least until
    // the reply is written.
    return db->AddCursor(std::move(owned))->Handle();
}

// Keeps the run's hooks bound for one scope.
class TRunHooks {
public:
    // Binds at once and remembers whether the matching clear should take the debugging hooks too.
    // The three plain runs pass false. The debugging requests do not use this class, because their
    // hooks must outlive the handler that binds them.
    TRunHooks(TORXServerThread& thread, TORXServerSessionManager& session, const TORXServerThread::RunEvents& events,
              bool clearDebugHooks)
        : thread_(thread), session_(session), clearDebugHooks_(clearDebugHooks) {
        thread_.BindRunHooks(session_, events);
    }
    // Runs while an exception unwinds as well, so a failed Execute leaves no hooks bound for the
    // session's next request.
    ~TRunHooks() { thread_.ClearRunHooks(session_, clearDebugHooks_); }
    // A copy would clear the same hooks a second time, possibly in the middle of a run, so copying
    // is ruled out.
    TRunHooks(const TRunHooks&) = delete;
    TRunHooks& operator=(const TRunHooks&) = delete;

private:
    TORXServerThread& thread_;
    TORXServerSessionManager& session_;
    bool clearDebugHooks_;
};

// The order of the three reads is the wire order, shared by the execute requests and by 363. The
// Debug flag is not read here; 363 alone sends it, directly after these three, and its handler
// fills it in.
TORXServerThread::RunEvents ReadEventFlags(TORXMemoryStream& in) {
    TORXServerThread::RunEvents events;
    events.Progress = in.ReadBoolean();
    events.StatusMessages = in.ReadBoolean();
    events.LogMessages = in.ReadBoolean();
    return events;
}

// A template because statements, procedures and scripts each offer the same three setters. The
// flags go to two places: here to the object that runs, and through BindRunHooks to the thread
// that passes the events on. Both must get the same values.
template <class T>
void SetEventFlags(T& object, const TORXServerThread::RunEvents& events) {
    object.SetRequestProgress(events.Progress);
    object.SetRequestStatusMessages(events.StatusMessages);
    object.SetRequestLogMessages(events.LogMessages);
}

// ---------------------------------------------------------------- databases

void RegisterDatabaseHandlers(TORXServerEngineManager& engine) {
    // The session must not be null, here and in the other handlers, as they use it directly. They
    // return true on each path, also when a lookup gave null; in that case they return without
    // writing a reply of their own.
    engine.RegisterRequestHandler(rq::OpenDatabase, [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXMemoryStream& in = thread.CurrentStream();
        const std::string name = in.ReadString();
        // The mode travels as a single byte and is widened for OpenDatabase; reading four bytes
        // here would run past the field.
        const std::int32_t mode = in.ReadByte();
        TORXDatabaseManager* db = session->OpenDatabase(name, mode);
        thread.Comms().BeginMessage(0);
        thread.CurrentStream().WriteInt32(db->Handle());
        thread.Comms().FinishMessage();
        return true;
    });
    engine.RegisterRequestHandler(rq::CloseDatabase, [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXDatabaseManager* db = thread.FindDatabase(*session, thread.CurrentStream().ReadInt32());
        if (db == nullptr) return true;
        // The pointer is not used after this call, and the reply carries nothing taken from the
        // database.
        session->CloseDatabase(db);
        ReplyEmpty(thread);
        return true;
    });
    engine.RegisterRequestHandler(rq::StartTransaction,
                                  [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXMemoryStream& in = thread.CurrentStream();
        TORXDatabaseManager* db = thread.FindDatabase(*session, in.ReadInt32());
        if (db == nullptr) return true;
        const std::vector<std::string> tables = ReadStringList(in);
        // The wait field is last in the request. Without the version gate the read would ask for
        // bytes that an older client never sent.
        const std::int32_t wait =
            thread.ClientReaches(TORXVersionGate::TransactionWaitCursorColumns) ? in.ReadInt32() : NoTransactionWait;
        db->StartTransaction(tables, wait);
        ReplyEmpty(thread);
        return true;
    });
    engine.RegisterRequestHandler(rq::CommitTransaction,
                                  [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXDatabaseManager* db = thread.FindDatabase(*session, thread.CurrentStream().ReadInt32());
        if (db == nullptr) return true;
        // A remote commit always flushes and always ends the transaction:
        // the client's two flags are not read.
        db->CommitTransaction(true, false);
        ReplyEmpty(thread);
        return true;
    });
    engine.RegisterRequestHandler(rq::RollbackTransaction,
                                  [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXDatabaseManager* db = thread.FindDatabase(*session, thread.CurrentStream().ReadInt32());
        if (db == nullptr) return true;
        db->RollbackTransaction();
        ReplyEmpty(thread);
        return true;
    });
    engine.RegisterRequestHandler(rq::OpenTable, [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXMemoryStream& in = thread.CurrentStream();
        TORXDatabaseManager* db = thread.FindDatabase(*session, in.ReadInt32());
        if (db == nullptr) return true;
        const std::string qualifier = in.ReadString();
        const std::string tableName = in.ReadString();
        // The wire carries read-only first and exclusive second, but OpenTable takes exclusive
        // first. Both are plain booleans, so mixing them up would compile without a word. For
        // example, the wire values true, false mean read-only and shared, and reach OpenTable as
        // (..., false, true).
        const bool readOnly = in.ReadBoolean();
        const bool exclusive = in.ReadBoolean();
        TORXCursor* cursor = db->OpenTable(qualifier, tableName, exclusive, readOnly);
        // The cursor does not pass through AdoptResultCursor as an execution's result does: its
        // own handle is used for the reply as it stands, and only the request row remains to be
        // made.
        if (auto* local = dynamic_cast<TORXLocalCursor*>(cursor)) local->CreateRequestRow();
        const std::int64_t version = ClientVersion(thread);
        thread.Comms().BeginMessage(0);
        TORXMemoryStream& out = thread.CurrentStream();
        out.WriteInt32(cursor->Handle());
        // Sends what the cursor reports, not the flag the client asked for. Clients below the gate
        // do not expect this byte, and it would shift everything after it.
        if (thread.ClientReaches(TORXVersionGate::ResultFields)) out.WriteBoolean(cursor->ReadOnly());
        // The gate that decides on the wait field of a transaction start also decides on part of
        // the column definitions, so moving it changes both requests. The definitions go before
        // the state block.
        WriteCursorDefinitions(out, *cursor, version,
                               thread.ClientReaches(TORXVersionGate::TransactionWaitCursorColumns));
        WriteCursorStateBlock(out, CursorStateOf(*cursor));
        thread.Comms().FinishMessage();
        return true;
    });
}

// ---------------------------------------------------------------- statements and procedures

void ReplyPrepared(TORXServerThread& thread, TORXPreparedObject& object) {
    // The common answer to preparing a statement, a procedure or a script. The client needs the
    // handle for each later request on the object, and the parameters it gets here are the ones
    // the execute handlers load back with LoadFromStream.
    thread.Comms().BeginMessage(0);
    TORXMemoryStream& out = thread.CurrentStream();
    out.WriteInt32(object.Handle());
    object.Params().SaveToStream(out);
    thread.Comms().FinishMessage();
}

void RegisterStatementHandlers(TORXServerEngineManager& engine) {
    engine.RegisterRequestHandler(rq::PrepareStatement,
                                  [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXMemoryStream& in = thread.CurrentStream();
        TORXDatabaseManager* db = thread.FindDatabase(*session, in.ReadInt32());
        if (db == nullptr) return true;
        // The argument is evaluated before ReplyPrepared is entered, so a text that fails to
        // prepare throws before any reply has been started.
        ReplyPrepared(thread, *db->PrepareStatement(ReadWireString(in)));
        return true;
    });
    engine.RegisterRequestHandler(rq::ExecuteStatement,
                                  [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXMemoryStream& in = thread.CurrentStream();
        TORXStatementManager* statement = thread.FindStatement(*session, in.ReadInt32());
        if (statement == nullptr) return true;
        // Three booleans follow the handle in a fixed order: sensitive, constrained, plan. They
        // are set on the statement itself, so each execution overwrites those of the one before.
        statement->SetRequestSensitive(in.ReadBoolean());
        statement->SetConstrained(in.ReadBoolean());
        statement->SetRequestPlan(in.ReadBoolean());
        // The value is not used, but it must be read: it stands between the plan flag and the
        // event flags, and skipping the read would make ReadEventFlags take its bytes as booleans.
        in.ReadInt32();
        const TORXServerThread::RunEvents events = ReadEventFlags(in);
        SetEventFlags(*statement, events);
        // The parameter values are the last part of the request and must be in place before
        // Execute.
        statement->Params().LoadFromStream(in);
        std::int32_t cursorHandle = 0;
        TORXCursor* cursor = nullptr;
        {
            // The block ends before the reply begins, so the hooks are already cleared when
            // BeginMessage is called. Adopting the cursor is still inside it. The cursor and its
            // handle are declared outside because the reply needs them.
            TRunHooks hooks(thread, *session, events, false);
            // A null owner is not an error by itself; it matters only if the execution gives back
            // a cursor, and AdoptResultCursor then throws.
            TORXDatabaseManager* db = DatabaseHolding(*session, *statement, &TORXDatabaseManager::Statements);
            cursor = statement->Execute();
            cursorHandle = AdoptResultCursor(db, cursor);
        }
        const std::int64_t version = ClientVersion(thread);
        thread.Comms().BeginMessage(0);
        TORXMemoryStream& out = thread.CurrentStream();
        // For a statement the output values depend on the client's version and the execution time
        // is sent regardless. The procedure and script replies do the reverse, so the three
        // layouts cannot share one writer.
        if (thread.ClientReaches(TORXVersionGate::ResultFields)) statement->Params().SaveOutputValues(out);
        out.WriteBoolean(statement->IsSensitiveResult());
        out.WriteString(statement->GetPlan());
        out.WriteInt32(statement->GetRowsAffected());
        out.WriteInt32(statement->GetExecutionTime());
        // A statement without a result set arrives here as a null cursor with handle 0, and the
        // description is still written, so the reply keeps its last part.
        WriteCursorDescription(out, cursor, cursorHandle, version);
        thread.Comms().FinishMessage();
        return true;
    });
    engine.RegisterRequestHandler(rq::FreeStatement, [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXStatementManager* statement = thread.FindStatement(*session, thread.CurrentStream().ReadInt32());
        if (statement == nullptr) return true;
        // The statement is freed through the database that holds it, not through the session. When
        // none holds it, nothing is freed and the client still gets the empty reply.
        if (TORXDatabaseManager* db = DatabaseHolding(*session, *statement, &TORXDatabaseManager::Statements))
            db->FreeStatement(statement);
        ReplyEmpty(thread);
        return true;
    });

    engine.RegisterRequestHandler(rq::PrepareProcedure,
                                  [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXMemoryStream& in = thread.CurrentStream();
        TORXDatabaseManager* db = thread.FindDatabase(*session, in.ReadInt32());
        if (db == nullptr) return true;
        ReplyPrepared(thread, *db->PrepareProcedure(ReadWireString(in)));
        return true;
    });
    engine.RegisterRequestHandler(rq::ExecuteProcedure,
                                  [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXMemoryStream& in = thread.CurrentStream();
        TORXProcedureManager* procedure = thread.FindProcedure(*session, in.ReadInt32());
        if (procedure == nullptr) return true;
        const std::int64_t version = ClientVersion(thread);
        // Older clients send no event flags: the run binds none.
        const TORXServerThread::RunEvents events =
            thread.ClientReaches(TORXVersionGate::ExecuteProcedureEventFlags) ? ReadEventFlags(in)
                                                                              : TORXServerThread::RunEvents{};
        // Uses the same gate as the read above. For an older client the setters are not called at
        // all, so the procedure keeps the request flags it already has, while the run is bound
        // with an empty set of events.
        if (thread.ClientReaches(TORXVersionGate::ExecuteProcedureEventFlags)) SetEventFlags(*procedure, events);
        procedure->Params().LoadFromStream(in);
        std::int32_t cursorHandle = 0;
        TORXCursor* cursor = nullptr;
        {
            // Same scope as for statements: run and adopt with the hooks bound, then clear them
            // before the reply is begun.
            TRunHooks hooks(thread, *session, events, false);
            TORXDatabaseManager* db = DatabaseHolding(*session, *procedure, &TORXDatabaseManager::Procedures);
            cursor = procedure->Execute();
            cursorHandle = AdoptResultCursor(db, cursor);
        }
        thread.Comms().BeginMessage(0);
        TORXMemoryStream& out = thread.CurrentStream();
        procedure->Params().SaveOutputValues(out);
        // Only the execution time is gated here; the output values before it go to clients of each
        // version.
        if (thread.ClientReaches(TORXVersionGate::ResultFields)) out.WriteInt32(procedure->GetExecutionTime());
        WriteCursorDescription(out, cursor, cursorHandle, version);
        thread.Comms().FinishMessage();
        return true;
    });
    engine.RegisterRequestHandler(rq::FreeProcedure, [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXProcedureManager* procedure = thread.FindProcedure(*session, thread.CurrentStream().ReadInt32());
        if (procedure == nullptr) return true;
        if (TORXDatabaseManager* db = DatabaseHolding(*session, *procedure, &TORXDatabaseManager::Procedures))
            db->FreeProcedure(procedure);
        ReplyEmpty(thread);
        return true;
    });
}

// ---------------------------------------------------------------- scripts

// Replies output values, execution time and the cursor description of a
// script's result.
void ReplyScriptResult(TORXServerThread& thread, TORXServerSessionManager& session, TORXScriptManager& script,
                       TORXCursor* cursor) {
    // Owner lookup and adoption come before BeginMessage, so a cursor that cannot be placed throws
    // while no reply has been started. The cursor passed in belongs to this function from the call
    // on, and may be null.
    TORXDatabaseManager* db = DatabaseHolding(session, script, &TORXDatabaseManager::Scripts);
    const std::int32_t cursorHandle = AdoptResultCursor(db, cursor);
    const std::int64_t version = ClientVersion(thread);
    thread.Comms().BeginMessage(0);
    TORXMemoryStream& out = thread.CurrentStream();
    script.Params().SaveOutputValues(out);
    if (thread.ClientReaches(TORXVersionGate::ResultFields)) out.WriteInt32(script.GetExecutionTime());
    WriteCursorDescription(out, cursor, cursorHandle, version);
    thread.Comms().FinishMessage();
}

using TScriptHandler = std::function<void(TORXServerThread&, TORXServerSessionManager&, TORXScriptManager&,
                                          TORXMemoryStream&)>;

// Wraps a body with the script lookup, so the body runs only with a script that was found. The
// stream it receives stands just after the handle, at the request's own fields. The body is moved
// into the returned handler and called again for each request, so what it captures must stay valid
// that long.
TORXRequestHandler ScriptHandler(TScriptHandler body) {
    return [body = std::move(body)](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXMemoryStream& in = thread.CurrentStream();
        TORXScriptManager* script = thread.FindScript(*session, in.ReadInt32());
        if (script == nullptr) return true;
        body(thread, *session, *script, in);
        return true;
    };
}

// A debugging step: the operation, then the wait until the script pauses
// or ends, then the empty reply.
TORXRequestHandler DebugStep(void (TORXScriptManager::*operation)()) {
    // The member pointer is captured by value, since the handler is called long after DebugStep
    // has returned. The script is not asked for its state after the wait; the empty reply looks
    // the same for a pause and for an end.
    return ScriptHandler([operation](TORXServerThread& thread, TORXServerSessionManager&, TORXScriptManager& script,
                                     TORXMemoryStream&) {
        (script.*operation)();
        thread.WaitForCallbackEvent();
        ReplyEmpty(thread);
    });
}

// 368: a script paused already stays paused, and the reply goes at once.
TORXRequestHandler PauseStep() {
    return ScriptHandler([](TORXServerThread& thread, TORXServerSessionManager&, TORXScriptManager& script,
                            TORXMemoryStream&) {
        // Must be read before PauseScript, which may itself change the answer. A running script
        // gives false here, is told to pause, and the handler waits for the pause to happen. A
        // paused script gives true and the wait is skipped. Asked afterwards, a script that had
        // just paused would look like one paused all along.
        const bool paused = script.IsPaused();
        script.PauseScript();
        if (!paused) thread.WaitForCallbackEvent();
        ReplyEmpty(thread);
    });
}

// Setting, testing and removing a breakpoint share one form: an integer in, a boolean out. Unlike
// the stepping requests, these do not wait on the callback event, as they do not set the script
// running.
TORXRequestHandler BreakpointOperation(bool (TORXScriptManager::*operation)(std::int32_t)) {
    return ScriptHandler([operation](TORXServerThread& thread, TORXServerSessionManager&, TORXScriptManager& script,
                                     TORXMemoryStream& in) {
        // Reads the argument and runs the operation before the message is begun, so a failure in
        // either leaves no half-written reply.
        const bool result = (script.*operation)(in.ReadInt32());
        thread.Comms().BeginMessage(0);
        thread.CurrentStream().WriteBoolean(result);
        thread.Comms().FinishMessage();
    });
}

void RegisterScriptHandlers(TORXServerEngineManager& engine) {
    // Does not go through ScriptHandler, because this request begins with a database handle; the
    // script does not exist yet.
    engine.RegisterRequestHandler(rq::PrepareScript, [](TORXServerThread& thread, TORXServerSessionManager* session) {
        TORXMemoryStream& in = thread.CurrentStream();
        TORXDatabaseManager* db = thread.FindDatabase(*session, in.ReadInt32());
        if (db == nullptr) return true;
        ReplyPrepared(thread, *db->PrepareScript(ReadWireString(in)));
        return true;
    });
    engine.RegisterRequestHandler(
        rq::ExecuteScript, ScriptHandler([](TORXServerThread& thread, TORXServerSessionManager& session,
                                          TORXScriptManager& script, TORXMemoryStream& in) {
            const TORXServerThread::RunEvents events = ReadEventFlags(in);
            SetEventFlags(script, events);
            script.Params().LoadFromStream(in);
            TORXCursor* cursor = nullptr;
            {
                // Only the run itself is covered. The hooks are cleared before ReplyScriptResult
                // adopts the cursor, whereas statements and procedures adopt theirs with the hooks
                // still bound.
                TRunHooks hooks(thread, session, events, false);
                cursor = script.Execute();
            }
            ReplyScriptResult(thread, session, script, cursor);
        }));
    engine.RegisterRequestHandler(
        rq::FreeScript, ScriptHandler([](TORXServerThread& thread, TORXServerSessionManager& session,
                                       TORXScriptManager& script, TORXMemoryStream&) {
            // The script must not be touched once it has been freed, and the reply below needs
            // nothing from it.
            TORXScriptManager* held = &script;
            if (TORXDatabaseManager* db = DatabaseHolding(session, script, &TORXDatabaseManager::Scripts))
                db->FreeScript(held);
            ReplyEmpty(thread);
        }));
    engine.RegisterRequestHandler(
        rq::DebugScript, ScriptHandler([](TORXServerThread& thread, TORXServerSessionManager& session,
                                        TORXScriptManager& script, TORXMemoryStream& in) {
            // Not constant as in the other runs, because the debug flag, which follows the three
            // common ones on the wire, is still to be added.
            TORXServerThread::RunEvents events = ReadEventFlags(in);
            events.Debug = in.ReadBoolean();
            // When the client does not send the field, the script's setting is left as it was. The
            // field stands before the parameters, so reading it without the gate would eat into
            // them.
            if (thread.ClientReaches(TORXVersionGate::ScriptPauseOnError))
                script.SetPauseOnError(in.ReadBoolean());
            SetEventFlags(script, events);
            // SetEventFlags passes on only the three common flags, so the debug flag has to be set
            // on the script separately.
            script.SetDebugEvents(events.Debug);
            script.Params().LoadFromStream(in);
            // The hooks stay bound while the script is debugged, until 364;
            // a failed start clears all five.
            thread.BindRunHooks(session, events);
            try {
                // The hooks are bound before the start, so that a pause or end that comes at once
                // already finds the one that signals the event awaited below.
                script.StartDebugging();
            } catch (...) {
                // True asks for the debugging hooks to be cleared too, which the plain runs leave
                // alone. The exception is then thrown on, so the dispatch still sees the failure.
                thread.ClearRunHooks(session, true);
                throw;
            }
            // Reached only after a successful start. The client gets its reply at the first pause
            // or at the end of the script, and the empty reply does not say which.
            thread.WaitForCallbackEvent();
            ReplyEmpty(thread);
        }));
    engine.RegisterRequestHandler(
        rq::GetScriptCursor, ScriptHandler([](TORXServerThread& thread, TORXServerSessionManager& session,
                                            TORXScriptManager& script, TORXMemoryStream&) {
            // Ends what 363 began. TRunHooks would not do here, since its constructor would bind
            // the hooks again; this guard only clears. Its destructor runs after the reply is
            // finished, or while an exception unwinds, so the hooks go even when fetching the
            // cursor or replying fails.
            struct TClear {
                TORXServerThread& thread;
                TORXServerSessionManager& session;
                ~TClear() { thread.ClearRunHooks(session, true); }
            } clear{thread, session};
            // A script that has no cursor to give passes null, which becomes handle 0 in the
            // reply. Output values and execution time are sent either way, the latter subject to
            // the client's version.
            ReplyScriptResult(thread, session, script, script.GetScriptCursor());
        }));
    engine.RegisterRequestHandler(rq::SetScriptBreakpoint, BreakpointOperation(&TORXScriptManager::SetBreakpoint));
    engine.RegisterRequestHandler(rq::ScriptBreakpoint, BreakpointOperation(&TORXScriptManager::HasBreakpoint));
    engine.RegisterRequestHandler(rq::RemoveScriptBreakpoint,
                                  BreakpointOperation(&TORXScriptManager::RemoveBreakpoint));
    engine.RegisterRequestHandler(rq::PauseScript, PauseStep());
    engine.RegisterRequestHandler(rq::StepOverScript, DebugStep(&TORXScriptManager::StepOver));
    engine.RegisterRequestHandler(rq::StepIntoScript, DebugStep(&TORXScriptManager::StepInto));
    engine.RegisterRequestHandler(rq::ResumeScript, DebugStep(&TORXScriptManager::ResumeScript));
    // Stopping waits like a step does: the script's end signals the event, so the client hears
    // back once the script has really ended.
    engine.RegisterRequestHandler(rq::StopScript, DebugStep(&TORXScriptManager::StopScript));
    engine.RegisterRequestHandler(
        rq::GetScriptVariableNames, ScriptHandler([](TORXServerThread& thread, TORXServerSessionManager&,
                                                   TORXScriptManager& script, TORXMemoryStream&) {
            std::vector<std::string> names;
            // The names are collected before the message is begun, so a failure here cannot leave
            // a partly written list in the reply.
            script.GetVariableNames(names);
            thread.Comms().BeginMessage(0);
            WriteStringList(thread.CurrentStream(), names);
            thread.Comms().FinishMessage();
        }));
    engine.RegisterRequestHandler(
        rq::GetScriptVariableData, ScriptHandler([](TORXServerThread& thread, TORXServerSessionManager&,
                                                  TORXScriptManager& script, TORXMemoryStream& in) {
            const std::string name = in.ReadString();
            // The value is first gathered in a stream of its own, so a name that makes
            // GetVariableData throw does so before a reply is begun.
            TORXMemoryStream data;
            script.GetVariableData(name, data);
            thread.Comms().BeginMessage(0);
            TORXMemoryStream& out = thread.CurrentStream();
            // The bytes are the whole body, with no length in front. A variable without data gives
            // an empty body, and the copy is skipped so that no pointer into an empty stream is
            // used.
            if (data.Size() > 0) out.WriteFromBuffer(data.Memory(), data.Size());
            thread.Comms().FinishMessage();
        }));
}

}  // namespace

// The only function here visible to other units; the rest sits in the unnamed namespace. The
// handlers keep no state between requests, capturing at most an operation or a body, so what must
// last from one request to the next lives in the session, its databases and their objects, or the
// thread.
void RegisterDatabaseRequestHandlers(TORXServerEngineManager& engine) {
    RegisterDatabaseHandlers(engine);
    RegisterStatementHandlers(engine);
    RegisterScriptHandlers(engine);
}

}  // namespace halvo
