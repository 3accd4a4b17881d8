// The remote side of the session component: the remote session manager it
// makes, the settings and hooks it gives it, the live settings, and the
// server's date-time and image-table number.
#include <algorithm>
#include <limits>

#include "orxcomps_session.h"
#include "orxdatetime.h"
#include "orxremote.h"

namespace halvo {

namespace {

// The cast is unchecked, so the manager passed in must be one made by CreateRemoteManager.
// PassLiveSettings makes sure of that with RemoteConnected; the two Request methods test nothing
// and need a connected remote session before they are called.
TORXRemoteSessionManager& Remote(TORXSessionManager& manager) {
    return static_cast<TORXRemoteSessionManager&>(manager);
}

// The manager's hooks count bytes in 64 bits, the component's events in 32. Clamping first keeps
// the cast from wrapping: 3,000,000,000 becomes 2,147,483,647 and -1 becomes 0.
std::int32_t ClampBytes(std::int64_t bytes) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(bytes, 0, std::numeric_limits<std::int32_t>::max()));
}

// A trace timestamp as a date-time; one before day 1 reads as 0.
double TraceDateTime(std::int64_t timestamp) {
    // An exception let out here would pass through the trace hook into the session manager, so a
    // timestamp that can't be converted costs only the date, not the message.
    try {
        return TimestampToOleDate(timestamp);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

std::unique_ptr<TORXSessionManager> TORXSession::CreateRemoteManager() {
    return std::make_unique<TORXRemoteSessionManager>(Engine().EngineManager());
}

// Signature and encryption password go in through LinkSettings, the rest through the manager's own
// setters. A setting missing here never reaches a new manager; a live one must be added to
// PassLiveSettings as well.
void TORXSession::ConfigureRemoteManager(TORXSessionManager& manager) {
    TORXRemoteSessionManager& remote = Remote(manager);
    remote.SetRemoteCompression(remoteCompression_);
    remote.LinkSettings().SetSignature(remoteSignature_);
    remote.SetRemoteEncryption(remoteEncryption_);
    remote.LinkSettings().SetEncryptionPassword(remoteEncryptionPassword_);
    remote.SetRemoteHost(remoteHost_);
    remote.SetRemoteAddress(remoteAddress_);
    remote.SetRemotePort(remotePort_);
    remote.SetRemoteService(remoteService_);
    remote.SetRemoteTrace(remoteTrace_);
    remote.SetRemoteTimeout(remoteTimeout_);
    remote.SetRemotePing(remotePing_);
    remote.SetRemotePingInterval(remotePingInterval_);
    remote.SetRemoteMaxMessageSize(remoteMaxMessageSize_);
    TORXRemoteSessionEvents& hooks = remote.RemoteEvents();
    // The hooks capture the bare session pointer, which holds because the session owns the
    // manager. Without a handler DoRemoteTimeout answers False, so stayConnected is then cleared.
    hooks.OnRemoteTimeout = [this](TORXRemoteSessionManager&, bool& stayConnected) {
        stayConnected = DoRemoteTimeout();
    };
    hooks.OnRemoteSendProgress = [this](TORXRemoteSessionManager&, std::int64_t bytes, std::int32_t percent) {
        DoRemoteSendProgress(ClampBytes(bytes), percent);
    };
    hooks.OnRemoteReceiveProgress = [this](TORXRemoteSessionManager&, std::int64_t bytes, std::int32_t percent) {
        DoRemoteReceiveProgress(ClampBytes(bytes), percent);
    };
    // The result, whether a handler ran, is dropped here; the answers go back through the two
    // reference arguments.
    hooks.OnRemoteReconnect = [this](TORXRemoteSessionManager&, bool& proceed, bool& stopAsking) {
        DoRemoteReconnect(proceed, stopAsking);
    };
    hooks.OnRemoteTrace = [this](TORXRemoteSessionManager&, const TORXRemoteSessionTrace& trace) {
        // Leaving early spares the string copies, and also means an override of DoRemoteTrace
        // isn't reached unless OnRemoteTrace is assigned.
        if (!OnRemoteTrace) return;
        // A record of its own for every message: the ping thread traces too.
        TORXRemoteTrace record;
        record.DateTime = TraceDateTime(trace.Timestamp);
        record.ElapsedTime = trace.ElapsedTime;
        record.Compression = trace.Compression;
        record.RequestCode = trace.RequestCode;
        record.RequestName = trace.RequestName();
        record.ReplyCode = trace.ReplyCode;
        record.MessageSize = trace.MessageSize;
        record.Data = trace.Data;
        DoRemoteTrace(record);
    };
}

// All five values are sent whichever one changed. When local or disconnected nothing is sent, and
// the stored values wait for ConfigureRemoteManager.
void TORXSession::PassLiveSettings() {
    if (!RemoteConnected()) return;
    TORXRemoteSessionManager& remote = Remote(*manager_);
    remote.SetRemoteCompression(remoteCompression_);
    remote.SetRemoteTrace(remoteTrace_);
    remote.SetRemoteTimeout(remoteTimeout_);
    remote.SetRemotePing(remotePing_);
    remote.SetRemotePingInterval(remotePingInterval_);
}

double TORXSession::RequestServerDateTime() { return Remote(*manager_).GetServerDateTime(); }

// The result is never empty, so the empty answer for a local session has to come from the caller.
std::string TORXSession::RequestImageTableNumber(const std::string& folder) {
    return std::to_string(Remote(*manager_).RequestImageTableNumber(folder));
}

}  // namespace halvo
