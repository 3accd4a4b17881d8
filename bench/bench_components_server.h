// The server engine of the components benchmark, in this process on
// loopback. Kept apart from the components' headers, whose names for server
// events differ from the server's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace halvo::bench {

class TBenchServer {
public:
    virtual ~TBenchServer() = default;
    virtual std::int32_t Port() const = 0;
    virtual std::string AdministratorPassword() const = 0;
    // The link's encryption password; empty for a plain link.
    virtual std::string EncryptionPassword() const = 0;
};

// Starts a server engine on 127.0.0.1 at a free port with its configuration
// in the folder; it stops when the object goes. With an encryption password
// the server takes encrypted links only, keyed by that password, as the
// server program's "Link" settings set it up; clients then connect with
// remote encryption and the same password. Empty: the engine's plain link.
std::unique_ptr<TBenchServer> StartBenchServer(const std::string& configFolder,
                                               const std::string& encryptionPassword = {});

// A link encryption password made afresh for one run, so that no bench
// carries a password of its own.
std::string RunLinkPassword();

}  // namespace halvo::bench
