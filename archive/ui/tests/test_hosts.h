// The test program's own host: its name, and the private /etc/hosts its
// mount namespace holds, so the servers the tests start are found by name.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace halvo::testing {

// The test program's host name.
inline constexpr char kOwnHostName[] = "archive-test";

// Replaces the private hosts file's lines after "127.0.0.1 localhost" and
// "127.0.0.1 archive-test" (each "address name"); false when the program
// has no private hosts file.
bool SetExtraHosts(const std::string& lines);
// Leaves only "127.0.0.1 localhost" in the private hosts file: the own
// name no longer resolves (SetExtraHosts puts it back); false without a
// private hosts file.
bool SetHostsWithoutOwnName();

// Empty when the program has its private hosts file; else why not (a root
// whose / is no mount point refuses to make its mounts private, for one).
const std::string& PrivateHostsProblem();

}  // namespace halvo::testing

// Skips the test, with the reason, when the program has no private hosts
// file: the names its servers go by ("archive-test") do not resolve then.
#define HALVO_REQUIRE_PRIVATE_HOSTS()                                                            \
    do {                                                                                         \
        if (!::halvo::testing::PrivateHostsProblem().empty())                                    \
            GTEST_SKIP() << ::halvo::testing::PrivateHostsProblem();                             \
    } while (false)

namespace halvo::testing {

}  // namespace halvo::testing
