// Dispatch coverage: every code of the server's dispatch table has a place
// in the dispatch and a registered handler; the requests that need no
// handle answer an empty body with their reply; the store requests, which
// this server does not serve yet, and the codes without a handler answer
// 1103 over the wire. Logout (4) comes last: no reply, the connection
// closes.
#include <gtest/gtest.h>

#include "orxserver_cursor_fixture.h"

namespace halvo::testing {
namespace {

TEST(OrxCallbacksDispatch, EveryDispatchedCodeReachesItsHandler) {
    const std::vector<std::int32_t> handled = {
        3,   33,  34,  40,  41,  42,  123, 180, 181, 183, 184, 190, 200, 210, 211, 212, 213, 214, 215, 216, 217,
        218, 219, 220, 221, 222, 223, 224, 225, 230, 231, 232, 233, 234, 235, 236, 237, 238, 240, 241, 243, 250,
        251, 252, 260, 261, 262, 300, 301, 303, 304, 360, 361, 362, 363, 364, 365, 366, 367, 368, 369, 370, 371,
        372, 373, 374, 450, 451};
    const std::vector<std::int32_t> refused = {38,  39,  401, 402, 403, 404, 405, 406, 407, 408, 409, 410,
                                               411, 412, 182, 191, 226, 227, 242, 244, 413, 414, 9999, 1};
    // With 4 these are the table's 83 codes.
    ASSERT_EQ(handled.size() + 14 + 1, 83u);
    CursorServer server;
    CursorClient client(server);
    for (const std::int32_t code : handled) {
        EXPECT_TRUE(IsDispatchedRequest(code)) << code;
        EXPECT_NE(server.f.engine->FindRequestHandler(code), nullptr) << code;
    }
    EXPECT_NE(server.f.engine->FindRequestHandler(4), nullptr);
    for (const std::int32_t code : {300, 301, 303, 304, 450}) EXPECT_EQ(client.Raw().Request(code, {}).Code, 0) << code;
    for (const std::int32_t code : refused) EXPECT_EQ(client.Raw().Request(code, {}).Code, 1103) << code;
    client.Raw().Send(4);
    TORXMemoryStream in;
    EXPECT_TRUE(client.Raw().Socket().WaitReadable(5000));
    EXPECT_EQ(client.Raw().Socket().Receive(in, 64), 0);
}

}  // namespace
}  // namespace halvo::testing
