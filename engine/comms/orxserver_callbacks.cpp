// The server's callbacks to its client: while a request runs, the engine
// asks the client for login names (9000), reports progress (9001), status
// and log messages (9002, 9003) and a debugged script's pauses and end
// (9004, 9005). Each callback is sent on the request's connection; the
// thread then waits for the answer (9998, 9999) and serves, as nested
// requests, whatever else the client sends from inside its hook.
//
// Nested requests run while the outer request holds the session lock and is
// in the middle of its work, so some are refused with 1103:
// - logout (4), which would free the session under the outer request; a
//   connect or reconnect (2, 5) is refused by the dispatch and closes;
// - a close, free or execute of an object an outer request runs on, or of
//   the database that holds it;
// - the debugging requests that wait on the callback event (363, 368-372):
//   the script cannot move while this thread waits for an answer;
// - anything nested more than MaxNestedRequests deep, so that a client
//   cannot grow the thread's stack without limit.
// A nested run keeps the session's hooks aside and puts them back when it
// ends, so that the outer run goes on reporting.
//
// The debugging steps (368-372) wait on the callback event until the
// script pauses or ends; they are refused at once for a script that has no
// debugging run in progress (never started by 363, ended, or given up by
// 364), which would otherwise wait forever with the session locked.
#include <sys/socket.h>

#include "orxdbmgr.h"
#include "orxerror.h"
#include "orxprocmgr.h"
#include "orxrequestcat.h"
#include "orxscriptmgr.h"
#include "orxserver.h"
#include "orxstmtmgr.h"

namespace halvo {

namespace {

// Login texts in an answer longer than this come from a garbled message.
constexpr std::int32_t MaxLoginAnswerLength = 40;

// The handle a request's body begins with, without moving the stream; 0
// when the body is too short.
std::int32_t PeekHandle(TORXMemoryStream& in) {
    if (in.GetRemaining() < 4) return 0;
    const std::int32_t position = in.Position();
    const std::int32_t handle = in.ReadInt32();
    in.SetCurrentPosition(position);
    return handle;
}

// A login text of the answer: read only when its length is plausible.
bool ReadAnswerText(TORXMemoryStream& in, std::string& text) {
    const std::int32_t handle = PeekHandle(in);
    if (handle < 0 || handle > MaxLoginAnswerLength || in.GetRemaining() < 4 + handle) return false;
    text = in.ReadString();
    return true;
}

// The table of the session that holds the objects a request code works on.
TORXHandleObjects* RunTable(TORXServerSessionManager& session, std::int32_t code) {
    switch (code) {
        case rq::ExecuteStatement:
        case rq::FreeStatement: return &session.Statements();
        case rq::ExecuteProcedure:
        case rq::FreeProcedure: return &session.Procedures();
        case rq::ExecuteScript:
        case rq::FreeScript:
        case rq::DebugScript:
        case rq::PauseScript:
        case rq::StepOverScript:
        case rq::StepIntoScript:
        case rq::ResumeScript:
        case rq::StopScript: return &session.Scripts();
        default: return nullptr;
    }
}

// The requests that run on a statement, procedure or script and may call
// back while they run.
bool IsRunRequest(std::int32_t code) {
    switch (code) {
        case rq::ExecuteStatement:
        case rq::ExecuteProcedure:
        case rq::ExecuteScript:
        case rq::DebugScript:
        case rq::PauseScript:
        case rq::StepOverScript:
        case rq::StepIntoScript:
        case rq::ResumeScript:
        case rq::StopScript: return true;
        default: return false;
    }
}

bool IsDebugStep(std::int32_t code) { return code >= rq::PauseScript && code <= rq::StopScript; }

// The handle of the database whose table of that kind holds the object; 0
// for none.
std::int32_t HoldingDatabase(TORXServerSessionManager& session, std::int32_t code, std::int32_t handle) {
    TORXHandleObjects* table = RunTable(session, code);
    if (table == nullptr) return 0;
    TORXHandleObject* object = table->FindObject(handle);
    if (object == nullptr) return 0;
    std::int32_t h = 0;
    TORXHandleObject* entry = nullptr;
    while (session.Databases().NextObject(h, entry)) {
        auto* db = static_cast<TORXDatabaseManager*>(entry);
        TORXHandleObjects* held = nullptr;
        if (table == &session.Statements()) held = &db->Statements();
        if (table == &session.Procedures()) held = &db->Procedures();
        if (table == &session.Scripts()) held = &db->Scripts();
        if (held != nullptr && held->FindObject(handle) == object) return db->Handle();
    }
    return 0;
}

// Whether two codes work on objects of the same table.
bool SameTable(TORXServerSessionManager& session, std::int32_t a, std::int32_t b) {
    TORXHandleObjects* table = RunTable(session, a);
    return table != nullptr && table == RunTable(session, b);
}

}  // namespace

// ---------------------------------------------------------------- sending callbacks

bool TORXServerThread::WaitForCallbackResponse() {
    try {
        for (;;) {
            TORXServerClientSocketWrapper* client = Client();
            if (Terminated() || client == nullptr || !client->IsOpen()) break;
            bool keepWaiting = true;
            comms_->ReceiveMessage(keepWaiting);
            if (!keepWaiting || !client->IsOpen()) {
                // Silent for the session time-out, or gone.
                CloseClientConnection();
                break;
            }
            comms_->OpenReceivedMessage();
            const std::int32_t code = comms_->ReceiveStream().RequestCode();
            if (code == rq::LoginCallbackResponse || code == rq::GeneralCallbackResponse) return true;
            // A request the client sent from inside its hook.
            struct Depth {
                std::int32_t& depth;
                explicit Depth(std::int32_t& d) : depth(d) { ++depth; }
                ~Depth() { --depth; }
            } depth{nestDepth_};
            DispatchRequest(code, true);
            if (Terminated() || !client->IsOpen()) break;
            if (code == rq::PingServer) continue;
            if (comms_->ExchangeState() == 0) comms_->SendMessage();
            if (closeAfterReply_) {
                CloseClientConnection();
                break;
            }
        }
    } catch (...) {
        CloseClientConnection();
    }
    return false;
}

namespace {

// Sends the callback composed by `write` and waits for its answer.
template <class Write>
bool ExchangeCallback(TORXServerThread& thread, std::int32_t code, Write write) {
    TORXServerClientSocketWrapper* client = thread.Client();
    if (client == nullptr || !client->IsOpen()) return false;
    thread.Comms().BeginMessage(code);
    write(thread.CurrentStream());
    thread.Comms().FinishMessage();
    thread.Comms().SendMessage();
    return thread.WaitForCallbackResponse();
}

}  // namespace

void TORXServerThread::SendLoginCallback(std::string& userName, std::string& password, bool& proceed,
                                         bool& handled) {
    handled = false;
    try {
        const bool answered = ExchangeCallback(*this, rq::LoginCallback, [&](TORXMemoryStream& out) {
            out.WriteString(userName);
            out.WriteString(password);
            out.WriteBoolean(proceed);
        });
        if (!answered) {
            proceed = false;
            return;
        }
        TORXMemoryStream& in = CurrentStream();
        handled = in.ReadBoolean();
        std::string user;
        std::string secret;
        if (!ReadAnswerText(in, user) || !ReadAnswerText(in, secret)) {
            // Garbage: a user nobody has, so that the attempt fails.
            user = NewGuidText();
            secret = user;
        }
        userName = user;
        password = secret;
        proceed = in.ReadBoolean();
    } catch (...) {
        handled = false;
        proceed = false;
    }
}

void TORXServerThread::SendProgressCallback(std::int32_t percentDone, bool& proceed) {
    try {
        const bool answered = ExchangeCallback(*this, rq::ProgressCallback,
                                               [&](TORXMemoryStream& out) { out.WriteInt32(percentDone); });
        proceed = answered && CurrentStream().ReadBoolean();
    } catch (...) {
        proceed = false;
    }
}

void TORXServerThread::SendStatusCallback(const std::string& text) {
    try {
        ExchangeCallback(*this, rq::StatusMessageCallback, [&](TORXMemoryStream& out) { out.WriteString(text); });
    } catch (...) {
    }
}

void TORXServerThread::SendLogCallback(const std::string& text) {
    try {
        ExchangeCallback(*this, rq::LogMessageCallback, [&](TORXMemoryStream& out) { out.WriteString(text); });
    } catch (...) {
    }
}

void TORXServerThread::SendScriptPausedCallback(std::int32_t line, const EORXException* error) {
    try {
        ExchangeCallback(*this, rq::ScriptPausedCallback, [&](TORXMemoryStream& out) {
            out.WriteInt32(line);
            if (error == nullptr || error->ErrorCode() == 0) {
                out.WriteInt32(0);
                return;
            }
            out.WriteInt32(error->ErrorCode());
            out.WriteString(error->ErrorMessage());
            out.WriteInt32(error->ErrorLine());
            out.WriteInt32(error->ErrorColumn());
        });
    } catch (...) {
    }
}

void TORXServerSessionManager::DoScriptPaused(std::int32_t line, const EORXException* error, bool resumable) {
    const bool hooked = static_cast<bool>(Events().OnScriptPaused);
    TORXMixedSessionManager::DoScriptPaused(line, error, resumable);
    if (!hooked || !resumable) return;
    if (std::shared_ptr<TORXServerThread> thread = AttachedThread()) thread->SignalCallbackEvent();
}

void TORXServerThread::SendScriptFinishedCallback(bool aborted) {
    debugScript_.store(0);
    try {
        ExchangeCallback(*this, rq::ScriptFinishedCallback, [&](TORXMemoryStream& out) { out.WriteBoolean(aborted); });
    } catch (...) {
    }
    SignalCallbackEvent();
}

void TORXServerThread::CheckClientConnected(bool& proceed) {
    TORXServerClientSocketWrapper* client = Client();
    proceed = client != nullptr && client->IsOpen();
    if (!proceed) return;
    // Something to read on a connection whose client waits for its reply is
    // either a message (a ping) or the client's close.
    try {
        if (!client->WaitReadable(0)) return;
        char byte = 0;
        const ssize_t n = ::recv(client->Socket(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) proceed = false;
    } catch (...) {
        proceed = false;
    }
}

// ---------------------------------------------------------------- the session's hooks

void TORXServerThread::BindLoginHook(TORXServerSessionManager& session) {
    session.Events().OnLogin = [this](TORXSessionManager&, std::string& userName, std::string& password,
                                      bool& proceed, bool& handled) {
        SendLoginCallback(userName, password, proceed, handled);
    };
}

void TORXServerThread::ClearLoginHook(TORXServerSessionManager& session) { session.Events().OnLogin = nullptr; }

void TORXServerThread::BindRunHooks(TORXServerSessionManager& session, const RunEvents& events) {
    // A nested run keeps the outer run's hooks aside.
    if (nestDepth_ > 0) savedHooks_.push_back({nestDepth_, session.Events()});
    TORXSessionEvents& hooks = session.Events();
    if (events.Progress)
        hooks.OnProgress = [this](TORXSessionManager&, std::int32_t percent, bool& proceed) {
            SendProgressCallback(percent, proceed);
        };
    else
        hooks.OnProgress = [this](TORXSessionManager&, std::int32_t, bool& proceed) { CheckClientConnected(proceed); };
    hooks.OnStatusMessage = nullptr;
    hooks.OnLogMessage = nullptr;
    if (events.StatusMessages) {
        hooks.OnStatusMessage = [this](TORXSessionManager&, const std::string& text) { SendStatusCallback(text); };
        // What the session's connect repaired (a configuration restored from
        // its backup) reaches the client at its first run that listens.
        session.ShowHeldRestores();
    }
    if (events.LogMessages)
        hooks.OnLogMessage = [this](TORXSessionManager&, const std::string& text) { SendLogCallback(text); };
    if (busyRuns_.empty() || busyRuns_.back().Code != rq::DebugScript) return;
    // A debugging run: its pauses and end reach the client when it asked
    // for them; either way they wake the request waiting for them.
    if (events.Debug) {
        hooks.OnScriptPaused = [this](TORXSessionManager&, std::int32_t line, const EORXException* error, bool) {
            SendScriptPausedCallback(line, error);
        };
        hooks.OnScriptFinished = [this](TORXSessionManager&, bool aborted) { SendScriptFinishedCallback(aborted); };
    } else {
        // The session wakes the waiting request after the pause's hook.
        hooks.OnScriptPaused = [](TORXSessionManager&, std::int32_t, const EORXException*, bool) {};
        hooks.OnScriptFinished = [this](TORXSessionManager&, bool) {
            debugScript_.store(0);
            SignalCallbackEvent();
        };
    }
}

void TORXServerThread::ClearRunHooks(TORXServerSessionManager& session, bool debugHooks) {
    TORXSessionEvents& hooks = session.Events();
    if (!debugHooks && !savedHooks_.empty() && savedHooks_.back().Depth == nestDepth_) {
        hooks = std::move(savedHooks_.back().Events);
        savedHooks_.pop_back();
        return;
    }
    hooks.OnProgress = nullptr;
    hooks.OnStatusMessage = nullptr;
    hooks.OnLogMessage = nullptr;
    if (debugHooks) {
        hooks.OnScriptPaused = nullptr;
        hooks.OnScriptFinished = nullptr;
        debugScript_.store(0);
    }
}

void TORXServerThread::WaitForCallbackEvent() {
    if (Terminated()) return;
    callbackEvent_.Wait(0xFFFFFFFFu);
}

// ---------------------------------------------------------------- nesting rules

bool TORXServerThread::AdmitRequest(std::int32_t code, TORXServerSessionManager& session, bool nested) {
    TORXMemoryStream& in = CurrentStream();
    if (!nested) {
        if (!IsDebugStep(code)) return true;
        const std::int32_t handle = PeekHandle(in);
        return handle != 0 && handle == debugScript_.load();
    }
    if (nestDepth_ > MaxNestedRequests) return false;
    switch (code) {
        case rq::LogoutSession:
        case rq::DebugScript:
        case rq::PauseScript:
        case rq::StepOverScript:
        case rq::StepIntoScript:
        case rq::ResumeScript:
        case rq::StopScript: return false;
        case rq::CloseDatabase: {
            const std::int32_t handle = PeekHandle(in);
            for (const TBusyRun& run : busyRuns_)
                if (run.Database != 0 && run.Database == handle) return false;
            return true;
        }
        case rq::ExecuteStatement:
        case rq::FreeStatement:
        case rq::ExecuteProcedure:
        case rq::FreeProcedure:
        case rq::ExecuteScript:
        case rq::FreeScript: {
            const std::int32_t handle = PeekHandle(in);
            for (const TBusyRun& run : busyRuns_)
                if (run.Handle == handle && SameTable(session, run.Code, code)) return false;
            return true;
        }
        default: return true;
    }
}

TORXServerThread::TRunScope::TRunScope(TORXServerThread& thread, std::int32_t code, TORXServerSessionManager& session)
    : thread_(thread) {
    if (!IsRunRequest(code)) return;
    const std::int32_t handle = PeekHandle(thread.CurrentStream());
    // A 363 naming no script (answered 1103) leaves a run in progress alone.
    if (code == rq::DebugScript && session.Scripts().FindObject(handle) != nullptr)
        thread.debugScript_.store(handle);
    thread.busyRuns_.push_back({code, handle, HoldingDatabase(session, code, handle)});
    pushed_ = true;
}

TORXServerThread::TRunScope::~TRunScope() {
    if (pushed_) thread_.busyRuns_.pop_back();
}

}  // namespace halvo
