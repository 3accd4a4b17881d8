// The server's session-event kinds and the components' enumeration of them
// live side by side in one file and agree value for value.
#include <gtest/gtest.h>

#include "orxcomps_engine.h"
#include "orxserver.h"

namespace {

using namespace halvo;

TEST(SessionEventKinds, TheServersKindsAndTheComponentsOnesAgree) {
    const struct {
        std::int32_t server;
        TORXServerSessionEventType component;
    } kinds[] = {
        {ssevOpen, seOpen},     {ssevConnect, seConnect},       {ssevLogin, seLogin},
        {ssevLogout, seLogout}, {ssevDisconnect, seDisconnect}, {ssevClose, seClose},
    };
    for (std::int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(kinds[i].server, i);
        EXPECT_EQ(static_cast<std::int32_t>(kinds[i].component), i);
    }
}

}  // namespace
