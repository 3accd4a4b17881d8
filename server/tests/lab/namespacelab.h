// The namespace lab: private network hosts for tests that bind the
// server's fixed ports (TCP 12565, UDP 12562 to 12564) and send
// broadcasts, so they never meet a user's server, another test, or the
// machine's network. It needs root (CI runs as root); without it the tests
// that use it skip with the reason, and as root a lab that cannot be built
// fails them.
//
// `EnterOwnHost(name)`, called first thing in a test program's main, moves
// the whole process into a network and UTS namespace of its own: host name
// `name`, `lo` up, and the limited broadcast routed to `lo`
// ("broadcast 255.255.255.255 dev lo src 127.0.0.1"), so a broadcast sent
// in the process comes back to it. Child processes inherit the namespace.
//
// A `TNamespaceLab` joins hosts on one bridge: the bridge lives in a lab
// namespace of its own; each host is a network and UTS namespace with a
// veth link to the bridge and an address in 192.0.2.0/24 (TEST-NET-1),
// and routes the limited broadcast to its veth (which also delivers a copy
// to the host itself). The calling process may join as a host: its route
// moves from `lo` to its veth. Nothing links the lab to the machine.
//
// Namespaces are held by small child processes that wait until the lab
// ends; commands run in a host through nsenter.
//
// `EnterOwnMounts()`, also called before any thread starts, gives the
// process a mount namespace of its own (every mount private, so nothing
// reaches the machine's) with a fresh tmpfs, root's and mode 0755, over the
// first of /mnt, /media, /srv and /opt that only root can write, down to
// "/". A program copied there lies where only root can replace it, wherever
// the build folder lies; the mount goes with the process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvo::testing {

class TNamespaceLab {
public:
    // --- the process's own host ---
    // Enters the own host; false when not root or when it failed (see
    // OwnHostProblem). Call once, before any thread starts.
    static bool EnterOwnHost(const std::string& name);
    // Empty when the own host was entered; else why not.
    static const std::string& OwnHostProblem();
    // Whether the process runs as root (the lab's condition).
    static bool Root();

    // --- a folder only root can write ---
    // Enters the own mount namespace and mounts the root-only folder; false
    // when not root or when it failed (see RootOnlyFolderProblem). Call
    // once, before any thread starts.
    static bool EnterOwnMounts();
    // The root-only folder; empty when it was not made.
    static const std::string& RootOnlyFolder();
    // Empty when the root-only folder was made; else why not.
    static const std::string& RootOnlyFolderProblem();

    // --- hosts on a bridge ---
    TNamespaceLab();
    // Ends the holders; the namespaces and links go with them.
    ~TNamespaceLab();
    TNamespaceLab(const TNamespaceLab&) = delete;
    TNamespaceLab& operator=(const TNamespaceLab&) = delete;

    // Empty when every step so far worked; else the first failure.
    const std::string& Problem() const { return problem_; }

    // A new host named so; its index (-1 when it failed).
    int AddHost(const std::string& name);
    // The calling process's own namespace as a host; its index.
    int JoinAsHost();
    // The host's address ("192.0.2.<index + 1>").
    std::string Address(int host) const;
    // The process id whose namespaces are the host's.
    pid_t HostProcess(int host) const { return hosts_[static_cast<std::size_t>(host)].pid; }

    // Runs `program arguments...` in the host (network and UTS namespace)
    // with the environment given ("NAME=value"; the process's own when
    // empty), standard output and error to the descriptors given (-1: the
    // process's own); the child's pid, -1 when it could not start. The child
    // dies with the thread that started it (SpawnTiedChild).
    pid_t Spawn(int host, const std::vector<std::string>& command, const std::vector<std::string>& environment = {},
                int outputFd = -1, int errorFd = -1) const;
    // Runs the function on a thread inside the host's network namespace
    // and waits for it; sockets it makes stay in that namespace.
    bool RunIn(int host, const std::function<void()>& work) const;

    // Runs a command in the namespaces of `pid` through nsenter and waits;
    // false (with Problem set) when it fails.
    bool Run(pid_t pid, const std::vector<std::string>& command);

private:
    struct Host {
        pid_t pid = -1;
        bool own = false;
    };
    // A child process in new network (and UTS) namespaces, waiting.
    pid_t NewHolder(const std::string& hostName);
    // Links the host to the bridge: veth, address, broadcast route.
    bool JoinHost(int index);
    void Fail(const std::string& what);

    pid_t lab_ = -1;
    std::vector<Host> hosts_;
    std::string problem_;
};

// Starts `program arguments...` (a program without a folder is looked up on
// PATH) with the environment given ("NAME=value"; the process's own when
// empty) and standard output and error to the descriptors given (-1: the
// process's own), as a child that is killed when the thread that started
// it ends (PR_SET_PDEATHSIG, SIGKILL), so a test program that halts leaves
// no program of its own running. The child's pid, -1 when the program could
// not be started.
pid_t SpawnTiedChild(const std::vector<std::string>& command, const std::vector<std::string>& environment = {},
                     int outputFd = -1, int errorFd = -1);

}  // namespace halvo::testing

// Skips the test (not root) or fails it (root, but no own host).
#define HALVO_REQUIRE_OWN_HOST()                                                                 \
    do {                                                                                          \
        if (!::halvo::testing::TNamespaceLab::Root())                                             \
            GTEST_SKIP() << ::halvo::testing::TNamespaceLab::OwnHostProblem();                    \
        ASSERT_TRUE(::halvo::testing::TNamespaceLab::OwnHostProblem().empty())                    \
            << ::halvo::testing::TNamespaceLab::OwnHostProblem();                                 \
    } while (false)
