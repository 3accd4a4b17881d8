// The archive user interface's test program. First of all (as root) it moves
// into a network and UTS namespace of its own with the host name
// "archive-test" (the namespace lab), so the fixed ports of the servers it
// starts and the discovery broadcasts meet nothing else, and into a mount
// namespace whose /etc/hosts is a private file naming those servers. Then the
// components' runtime and the archive's application on the offscreen
// platform, whose primary screen is 800 x 600 beside a second one of
// 1280 x 1024 (tests/offscreen.json) whatever
// Qt's default is. The components' handler of stray errors is left unset and
// no prompts are registered (tests that need them set them), so an error or
// message no test answers never waits in a message box.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbfw_dataset.h"
#include "namespacelab.h"
#include "orxcomps_runtime.h"
#include "sbdialogs.h"
#include "test_hosts.h"

namespace halvo::testing {

namespace {
std::string g_hostsFile;
std::string g_hostsProblem = "the program did not enter a host of its own";

bool WriteHosts(const std::string& extra, bool ownName = true) {
    const std::string text = std::string("127.0.0.1 localhost\n") +
                             (ownName ? std::string("127.0.0.1 ") + kOwnHostName + "\n" : std::string()) + extra;
    // Rewritten in place: the bind mount shows this very file.
    const int fd = ::open(g_hostsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// A mount namespace of the process's own with a private /etc/hosts; when
// one cannot be made, g_hostsProblem says why.
void PrivateHosts() {
    const auto failed = [](const std::string& step) {
        const int error = errno;
        g_hostsProblem = "no private /etc/hosts: " + step + " failed (" + std::strerror(error) + ")";
    };
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("making the mounts under / private");
    const std::string file = "/tmp/halvo-archive-hosts-" + std::to_string(::getpid());
    g_hostsFile = file;
    if (!WriteHosts("")) {
        failed("writing " + file);
        g_hostsFile.clear();
        ::unlink(file.c_str());
        return;
    }
    if (::mount(file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        failed("the bind mount on /etc/hosts");
        g_hostsFile.clear();
        ::unlink(file.c_str());
        return;
    }
    g_hostsProblem.clear();
}
}  // namespace

bool SetExtraHosts(const std::string& lines) { return !g_hostsFile.empty() && WriteHosts(lines); }
bool SetHostsWithoutOwnName() { return !g_hostsFile.empty() && WriteHosts("", false); }

const std::string& PrivateHostsProblem() { return g_hostsProblem; }

}  // namespace halvo::testing

int main(int argc, char** argv) {
    if (halvo::testing::TNamespaceLab::EnterOwnHost(halvo::testing::kOwnHostName)) halvo::testing::PrivateHosts();
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::strcmp(platform, "offscreen") == 0)
        ::setenv("QT_QPA_PLATFORM", (std::string("offscreen:configfile=") + HALVO_OFFSCREEN_CONFIG).c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    halvo::TsbApplication application(argc, argv);
    halvo::dbfw::ApplicationExceptionHandler = nullptr;
    halvo::ComponentsRuntime runtime;
    const int result = RUN_ALL_TESTS();
    if (!halvo::testing::g_hostsFile.empty()) ::unlink(halvo::testing::g_hostsFile.c_str());
    return result;
}
