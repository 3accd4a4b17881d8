// The defaults of the session services that only a full session provides:
// a session that cannot check a login or rights refuses, and one without a
// server has no server sessions to cut or remove.
#include "orxsessionservices.h"

#include <atomic>
#include <chrono>

#include "orxerror.h"

namespace halvo {

namespace {
std::atomic<std::int64_t> lastTimestamp{0};
}  // namespace

std::int64_t TORXSessionServices::NewUniqueTimestamp() {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    std::int64_t last = lastTimestamp.load();
    std::int64_t next = 0;
    do {
        next = now > last ? now : last + 1;
    } while (!lastTimestamp.compare_exchange_weak(last, next));
    return next;
}

void TORXSessionServices::RaiseLastTimestamp(std::int64_t timestamp) {
    std::int64_t last = lastTimestamp.load();
    while (timestamp > last && !lastTimestamp.compare_exchange_weak(last, timestamp)) {
    }
}

void TORXSessionServices::CheckLoggedIn(const std::string& operation) {
    RaiseEngineError(errc::NotLoggedIn,
                     "A user must be logged in in order to perform this operation (" + operation + ")");
}

void TORXSessionServices::CheckAdministrator(const std::string& operation) {
    RaiseEngineError(errc::AdminRequired,
                     "Administrator privileges are required to perform this operation (" + operation + ")");
}

void TORXSessionServices::DisconnectSession(std::int32_t sessionId) {
    RaiseEngineError(errc::StartStop, "This session has no server sessions (DISCONNECT SERVER SESSION " +
                                          std::to_string(sessionId) + ")");
}

void TORXSessionServices::RemoveSession(std::int32_t sessionId) {
    RaiseEngineError(errc::StartStop,
                     "This session has no server sessions (REMOVE SERVER SESSION " + std::to_string(sessionId) + ")");
}

TORXProgressOperation::TORXProgressOperation(TORXSessionServices& session) : session_(session) {
    try {
        session_.BeginProgress();
    } catch (...) {
        // The level rose before the hook failed: bring it down again.
        try {
            session_.EndProgress();
        } catch (...) {
        }
        throw;
    }
}

TORXProgressOperation::~TORXProgressOperation() {
    if (ended_) return;
    try {
        session_.EndProgress();
    } catch (...) {
        // The error that left the scope is the one the caller sees.
    }
}

void TORXProgressOperation::End() {
    if (ended_) return;
    ended_ = true;
    session_.EndProgress();
}

}  // namespace halvo
