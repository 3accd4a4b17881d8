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
};

// Starts a server engine on 127.0.0.1 at a free port with its configuration
// in the folder; it stops when the object goes.
std::unique_ptr<TBenchServer> StartBenchServer(const std::string& configFolder);

}  // namespace halvo::bench
