// The test program's own host: its name, and the private /etc/hosts its
// mount namespace holds, so the servers the tests start are found by name.
#pragma once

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

}  // namespace halvo::testing
