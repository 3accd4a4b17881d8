// What the server engine's units share privately: the claim under which a
// lookup in the session table may take a client session over.
#pragma once

#include <string>

namespace halvo {

// Set by the engine manager for the duration of one FindAndLockSession on
// the calling thread; read by TORXServerSessionManager::MatchesClient.
struct TORXSessionClaim {
    // An administrator's disconnect or remove: any client's session.
    bool AnyClient = false;
    // A reconnect: the address the new connection comes from.
    const std::string* PeerAddress = nullptr;
};

// The calling thread's claim, or null.
const TORXSessionClaim* CurrentSessionClaim();

class TORXSessionClaimScope {
public:
    explicit TORXSessionClaimScope(const TORXSessionClaim& claim);
    ~TORXSessionClaimScope();
    TORXSessionClaimScope(const TORXSessionClaimScope&) = delete;
    TORXSessionClaimScope& operator=(const TORXSessionClaimScope&) = delete;

private:
    const TORXSessionClaim* saved_;
};

// The raw message of an engine error, the text of any other exception.
std::string RawErrorMessage(const std::exception& error);

}  // namespace halvo
