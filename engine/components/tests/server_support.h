// A server engine's requests at the level of the wire, for the tests of an
// etServer engine that drive it without a remote session: the connect,
// login and logout requests registered on the server, and a client that
// sends raw requests and reads the replies. The comms test fixture it is
// built on stays inside server_support.cpp (the client behind a pointer to
// its implementation), so a test includes only this header beside the
// component headers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvo {
class TORXEngineManager;
}

namespace halvo::testing {

// Registers on a stopped server engine's manager: 2, the connect request
// (the new session's ID in the reply); 3, login (user name and password as
// strings); 4, logout.
void RegisterSessionRequests(TORXEngineManager& serverManager);

class TTestClient {
public:
    explicit TTestClient(std::uint16_t port);
    ~TTestClient();

    // Request 2; the session's ID, 0 when refused.
    std::int32_t Connect(const std::string& processName, const std::string& sessionName);
    // Sends the request with the strings as its body; the reply's code.
    std::int32_t Request(std::int32_t code, const std::vector<std::string>& strings = {});
    // The first string of the last reply.
    const std::string& ReplyText() const { return replyText_; }
    // Ends the connection.
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string replyText_;
};

}  // namespace halvo::testing
