// The remote session's answers to the server's callbacks. While a request
// waits for its reply the server may call back (9000-9005); the session
// reads the callback, gives the session lock up while the owner's hook runs
// (so that the hook, or the ping timer, can use the session, nested requests
// included), takes the lock back and answers (9998 for the login callback,
// 9999 for the others).
//
// A hook that raises still gets its answer out first, as declined (not
// handled, or stop): the server must not be left waiting, or the next
// message on the connection would reach it as a nested request. Later
// callbacks of the same request are answered as declined without running
// hooks, the request's reply is read as usual, and then the hook's exception
// reaches the caller instead of the reply.
#include "orxerror.h"
#include "orxremote.h"

namespace halvo {

namespace {

// Releases the session lock for the hook and takes it back afterwards.
template <class Hook>
void RunUnlocked(TORXRemoteSessionManager& session, std::exception_ptr& failure, Hook hook) {
    session.UnlockSession();
    try {
        hook();
    } catch (...) {
        failure = std::current_exception();
    }
    session.LockSession();
}

}  // namespace

void TORXRemoteSessionManager::AnswerCallback(std::int32_t code) {
    switch (code) {
        case rq::LoginCallback: AnswerLoginCallback(); break;
        case rq::ProgressCallback: AnswerProgressCallback(); break;
        case rq::StatusMessageCallback: AnswerStatusCallback(); break;
        case rq::LogMessageCallback: AnswerLogCallback(); break;
        case rq::ScriptPausedCallback: AnswerScriptPausedCallback(); break;
        case rq::ScriptFinishedCallback: AnswerScriptFinishedCallback(); break;
        default: RaiseBadReply();
    }
}

void TORXRemoteSessionManager::AnswerLoginCallback() {
    TORXCommsMemoryStream& in = ReplyStream();
    std::string userName = in.ReadString();
    std::string password = in.ReadString();
    bool proceed = in.ReadBoolean();
    bool handled = false;
    if (!hookFailure_) {
        RunUnlocked(*this, hookFailure_, [&] { handled = DoLogin(userName, password, proceed); });
        if (hookFailure_) {
            handled = false;
            proceed = false;
        }
    } else {
        proceed = false;
    }
    BeginRequest(rq::LoginCallbackResponse);
    TORXCommsMemoryStream& out = RequestStream();
    out.WriteBoolean(handled);
    out.WriteString(userName);
    out.WriteString(password);
    out.WriteBoolean(proceed);
    SendMessage();
    if (handled) currentUserName_ = userName;
}

namespace {

void SendGeneralAnswer(TORXRemoteSessionManager& session, bool value) {
    session.BeginRequest(rq::GeneralCallbackResponse);
    session.RequestStream().WriteBoolean(value);
    session.SendMessage();
}

}  // namespace

void TORXRemoteSessionManager::AnswerProgressCallback() {
    const std::int32_t percent = ReplyStream().ReadInt32();
    bool proceed = false;
    if (!hookFailure_) {
        RunUnlocked(*this, hookFailure_, [&] { proceed = DoProgress(percent); });
        if (hookFailure_) proceed = false;
    }
    SendGeneralAnswer(*this, proceed);
}

void TORXRemoteSessionManager::AnswerStatusCallback() {
    const std::string text = ReplyStream().ReadString();
    if (!hookFailure_) RunUnlocked(*this, hookFailure_, [&] { DoStatusMessage(text); });
    SendGeneralAnswer(*this, true);
}

void TORXRemoteSessionManager::AnswerLogCallback() {
    const std::string text = ReplyStream().ReadString();
    if (!hookFailure_) RunUnlocked(*this, hookFailure_, [&] { DoLogMessage(text); });
    SendGeneralAnswer(*this, true);
}

void TORXRemoteSessionManager::AnswerScriptPausedCallback() {
    TORXCommsMemoryStream& in = ReplyStream();
    const std::int32_t line = in.ReadInt32();
    const std::int32_t errorCode = in.ReadInt32();
    std::unique_ptr<EORXException> error;
    if (errorCode != 0) {
        const std::string message = in.ReadString();
        const std::int32_t errorLine = in.ReadInt32();
        const std::int32_t errorColumn = in.ReadInt32();
        error = std::make_unique<EORXException>(errorCode, message, errorLine, errorColumn);
    }
    // The client never waits in the hook: the server's debugger thread does.
    if (!hookFailure_) RunUnlocked(*this, hookFailure_, [&] { DoScriptPaused(line, error.get(), false); });
    SendGeneralAnswer(*this, true);
}

void TORXRemoteSessionManager::AnswerScriptFinishedCallback() {
    const bool aborted = ReplyStream().ReadBoolean();
    if (!hookFailure_) RunUnlocked(*this, hookFailure_, [&] { DoScriptFinished(aborted); });
    SendGeneralAnswer(*this, true);
}

void TORXRemoteSessionManager::RaiseHookFailure() {
    if (!hookFailure_) return;
    std::exception_ptr failure = std::exchange(hookFailure_, nullptr);
    std::rethrow_exception(failure);
}

}  // namespace halvo
