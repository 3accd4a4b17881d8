// The namespace lab; see namespacelab.h.
#include "namespacelab.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

// Builds small networks on one machine for tests, out of Linux namespaces. A lab is a process that
// holds a network namespace with a bridge, and each host is another such process, or the test
// process itself, tied to that bridge by a veth pair. The ip commands reach a namespace through
// nsenter, and programs or callbacks can then be run inside a host. Apart from the lab objects,
// the test process can move itself into a network and mounts of its own, with the outcome kept in
// variables shared by the whole file. Namespaces last as long as the processes in them, so a lab
// is taken down by killing its holders.
extern char** environ;

namespace halvo::testing {

namespace {

// The problem texts start out filled, so a test that asks before entering gets a reason; an empty
// text means that entering worked.
std::string g_ownHostProblem = "the namespace lab was not entered";
std::string g_rootOnlyFolder;
std::string g_rootOnlyFolderProblem = "the own mount namespace was not entered";

// Whether only root can write the folder and every folder above it: each
// owned by root or not writable by its owner, of group root or not writable
// by its group, and not writable by others.
bool OnlyRootWrites(std::string folder) {
    for (;;) {
        struct stat st {};
        // lstat does not follow links, so a link to a folder is refused, as is a missing folder.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if ((st.st_uid != 0 && (st.st_mode & S_IWUSR) != 0) || (st.st_gid != 0 && (st.st_mode & S_IWGRP) != 0) ||
            (st.st_mode & S_IWOTH) != 0)
            return false;
        // Tested after the permission check, so "/" itself has been checked too.
        if (folder == "/") return true;
        const std::size_t slash = folder.find_last_of('/');
        folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
    }
}

// The pointers lead into the strings' own buffers: the vector must outlive the result and stay
// unchanged. The closing null is what exec expects at the end of a list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs a program (found on PATH) and waits; its exit status, or -1.
int RunProgram(std::vector<std::string> command, std::string& output) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Copies made by dup2 do not carry close-on-exec, so the program keeps 1 and 2 while the
    // pipe's own descriptors close at its start.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> argv = Pointers(command);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    char buffer[512];
    ssize_t n;
    // Read to the end before waiting: a program with much output would block on a full pipe and
    // not exit. The end comes only because the write end was closed above.
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    // pid is valid only when the spawn worked, so this has to come before waitpid.
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

}  // namespace

bool TNamespaceLab::Root() { return ::geteuid() == 0; }

const std::string& TNamespaceLab::OwnHostProblem() { return g_ownHostProblem; }

bool TNamespaceLab::EnterOwnHost(const std::string& name) {
    if (!Root()) {
        g_ownHostProblem = "the namespace lab needs root (private network namespaces); the test skips";
        return false;
    }
    // unshare moves the calling thread; threads already running stay in the old namespaces, while
    // programs and threads started from here later inherit the new ones. The separate UTS
    // namespace keeps sethostname from renaming the machine.
    if (::unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0) {
        g_ownHostProblem = std::string("unshare(CLONE_NEWNET | CLONE_NEWUTS) failed: ") + std::strerror(errno);
        return false;
    }
    if (::sethostname(name.data(), name.size()) != 0) {
        g_ownHostProblem = std::string("sethostname failed: ") + std::strerror(errno);
        return false;
    }
    // A new network namespace has only a loopback device, and it is down. It must be up before a
    // route can use it, and the route gives packets to the broadcast address a device to leave by.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"ip", "link", "set", "lo", "up"},
          std::vector<std::string>{"ip", "route", "add", "broadcast", "255.255.255.255", "dev", "lo", "src",
                                   "127.0.0.1"}}) {
        std::string output;
        if (RunProgram(command, output) != 0) {
            g_ownHostProblem = Joined(command) + " failed: " + output;
            return false;
        }
    }
    g_ownHostProblem.clear();
    return true;
}

const std::string& TNamespaceLab::RootOnlyFolder() { return g_rootOnlyFolder; }

const std::string& TNamespaceLab::RootOnlyFolderProblem() { return g_rootOnlyFolderProblem; }

bool TNamespaceLab::EnterOwnMounts() {
    if (!Root()) {
        g_rootOnlyFolderProblem = "a folder only root can write needs root (a private mount namespace); the test skips";
        return false;
    }
    if (::unshare(CLONE_NEWNS) != 0) {
        g_rootOnlyFolderProblem = std::string("unshare(CLONE_NEWNS) failed: ") + std::strerror(errno);
        return false;
    }
    // Private first, so the tmpfs below never reaches the machine's mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_rootOnlyFolderProblem = std::string("making the mounts private failed: ") + std::strerror(errno);
        return false;
    }
    for (const char* folder : {"/mnt", "/media", "/srv", "/opt"}) {
        // The parent folders matter as well, since the mount covers only the folder itself.
        if (!OnlyRootWrites(folder)) continue;
        // The empty tmpfs hides the folder's content from this process only. A failed mount ends
        // the search; the next folder is tried only when the check above refuses one.
        if (::mount("halvo-root-only", folder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,uid=0,gid=0") != 0) {
            g_rootOnlyFolderProblem = std::string("mounting a tmpfs on ") + folder + " failed: " + std::strerror(errno);
            return false;
        }
        g_rootOnlyFolder = folder;
        g_rootOnlyFolderProblem.clear();
        return true;
    }
    g_rootOnlyFolderProblem = "none of /mnt, /media, /srv and /opt is a folder only root can write";
    return false;
}

TNamespaceLab::TNamespaceLab() {
    if (!Root()) {
        Fail("the namespace lab needs root");
        return;
    }
    // An empty name leaves the holder with the host name it inherited.
    lab_ = NewHolder("");
    if (lab_ < 0) return;
    // The chain stops at the first failure, which Run has already recorded. The bridge acts as the
    // switch between the hosts.
    Run(lab_, {"ip", "link", "set", "lo", "up"}) && Run(lab_, {"ip", "link", "add", "br0", "type", "bridge"}) &&
        Run(lab_, {"ip", "link", "set", "br0", "up"});
}

TNamespaceLab::~TNamespaceLab() {
    // The own host's veth end goes when its peer's namespace (the lab's)
    // goes; its route goes with it, so lo gets the broadcast route back.
    bool joined = false;
    for (const Host& host : hosts_) {
        // This entry holds the test's own process id, which must not be killed.
        if (host.own) {
            joined = true;
            continue;
        }
        ::kill(host.pid, SIGKILL);
        ::waitpid(host.pid, nullptr, 0);
    }
    if (lab_ > 0) {
        ::kill(lab_, SIGKILL);
        ::waitpid(lab_, nullptr, 0);
    }
    if (joined) {
        std::string output;
        // The kernel takes a dead namespace down in the background, so the old route can still be
        // there and ip answers "File exists". That answer alone is retried, 50 times at 20 ms, or
        // about one second.
        for (int i = 0; i < 50; ++i) {
            // RunProgram appends to output; an old "File exists" left in it would keep the loop
            // going after a different error.
            output.clear();
            if (RunProgram({"ip", "route", "add", "broadcast", "255.255.255.255", "dev", "lo", "src", "127.0.0.1"},
                           output) == 0 ||
                output.find("File exists") == std::string::npos)
                break;
            ::usleep(20000);
        }
    }
}

void TNamespaceLab::Fail(const std::string& what) {
    // Keeps the first failure, since later ones may only follow from it.
    if (problem_.empty()) problem_ = what;
}

// Forks a child that enters new namespaces, reports one status byte through the pipe and then
// sleeps. The parent waits for that byte, so the namespaces exist by the time the pid is returned.
// Linux sends the death signal when the forking thread ends, not just the process, so the calling
// thread has to outlive the lab.
pid_t TNamespaceLab::NewHolder(const std::string& hostName) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        Fail("pipe failed");
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls here: the parent may run threads.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl, no signal would come; the changed parent id shows it.
        if (::getppid() != parent) ::_exit(1);
        char status = 0;
        if (::unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0) status = 1;
        if (status == 0 && !hostName.empty() && ::sethostname(hostName.data(), hostName.size()) != 0) status = 2;
        [[maybe_unused]] ssize_t n = ::write(ready[1], &status, 1);
        if (status != 0) ::_exit(1);
        // The child has no other work than to exist: its namespaces would go when it ends.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    if (pid < 0) {
        ::close(ready[0]);
        Fail("fork failed");
        return -1;
    }
    char status = 9;
    ssize_t n;
    // Gives 0 instead of a byte when the child ends before it has written.
    while ((n = ::read(ready[0], &status, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (n != 1 || status != 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        Fail("a namespace for the lab could not be made");
        return -1;
    }
    return pid;
}

bool TNamespaceLab::Run(pid_t pid, const std::vector<std::string>& command) {
    // Enters only the network namespace; files and programs, ip among them, are still those of the
    // caller.
    std::vector<std::string> full{"nsenter", "-t", std::to_string(pid), "-n", "--"};
    full.insert(full.end(), command.begin(), command.end());
    std::string output;
    if (RunProgram(full, output) == 0) return true;
    Fail(Joined(command) + " failed: " + output);
    return false;
}

// The last number is the index plus one, so host 0 gets 1; within the /24 that JoinHost sets,
// indexes up to 253 are usable.
std::string TNamespaceLab::Address(int host) const { return "192.0.2." + std::to_string(host + 1); }

int TNamespaceLab::AddHost(const std::string& name) {
    if (lab_ < 0) return -1;
    const pid_t pid = NewHolder(name);
    if (pid < 0) return -1;
    // Recorded before the network steps, so that the destructor ends the holder even when one of
    // them fails.
    hosts_.push_back(Host{pid, false});
    const int index = static_cast<int>(hosts_.size()) - 1;
    if (!Run(pid, {"ip", "link", "set", "lo", "up"})) return -1;
    return JoinHost(index) ? index : -1;
}

int TNamespaceLab::JoinAsHost() {
    if (lab_ < 0) return -1;
    // The true marks the entry as the test process itself, which the destructor must leave alive.
    hosts_.push_back(Host{::getpid(), true});
    const int index = static_cast<int>(hosts_.size()) - 1;
    // The route to lo gives way to the veth's.
    Run(::getpid(), {"ip", "route", "del", "broadcast", "255.255.255.255", "dev", "lo"});
    // The route may not have been there to delete, and Run has then recorded a problem; cleared so
    // that only the joining steps count.
    problem_.clear();
    return JoinHost(index) ? index : -1;
}

bool TNamespaceLab::JoinHost(int index) {
    const pid_t pid = hosts_[static_cast<std::size_t>(index)].pid;
    const std::string bridgeEnd = "vh" + std::to_string(index);
    const std::string hostEnd = "eth" + std::to_string(index);
    // The pair is made in the lab with its far end placed straight into the host's namespace. Host
    // 2 gets "vh2" on the bridge, "eth2" on its own side and an address ending in 3. The route
    // comes last because its device must be up and its source must be an address the host already
    // has.
    return Run(lab_, {"ip", "link", "add", bridgeEnd, "type", "veth", "peer", "name", hostEnd, "netns",
                      std::to_string(pid)}) &&
           Run(lab_, {"ip", "link", "set", bridgeEnd, "master", "br0"}) &&
           Run(lab_, {"ip", "link", "set", bridgeEnd, "up"}) &&
           Run(pid, {"ip", "addr", "add", Address(index) + "/24", "dev", hostEnd}) &&
           Run(pid, {"ip", "link", "set", hostEnd, "up"}) &&
           Run(pid, {"ip", "route", "add", "broadcast", "255.255.255.255", "dev", hostEnd, "src", Address(index)});
}

pid_t TNamespaceLab::Spawn(int host, const std::vector<std::string>& command,
                           const std::vector<std::string>& environment, int outputFd, int errorFd) const {
    // "-u" adds the host name, which Run does not need. With these options nsenter replaces itself
    // with the command and does not fork, so the pid returned becomes the command's own.
    std::vector<std::string> full{"nsenter", "-t", std::to_string(HostProcess(host)), "-n", "-u", "--"};
    full.insert(full.end(), command.begin(), command.end());
    return SpawnTiedChild(full, environment, outputFd, errorFd);
}

pid_t SpawnTiedChild(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                     int outputFd, int errorFd) {
    if (command.empty()) return -1;
    // Everything the child needs is made before the fork: after it, the
    // child makes only system calls (the parent may run threads).
    std::string path = command[0];
    // execve does not search PATH, so a bare name is looked up here, in the caller's PATH and not
    // in the one from environment.
    if (path.find('/') == std::string::npos) {
        const char* searched = std::getenv("PATH");
        std::string folders = searched != nullptr ? searched : "/usr/bin:/bin";
        std::string found;
        std::size_t from = 0;
        while (found.empty() && from <= folders.size()) {
            // In "/usr/bin:/bin" the first end is 8; the next search starts at 9, finds no ":" and
            // ends at 13, and from becomes 14, which stops the loop. Empty entries are skipped.
            const std::size_t end = std::min(folders.find(':', from), folders.size());
            const std::string candidate = folders.substr(from, end - from) + "/" + path;
            if (end > from && ::access(candidate.c_str(), X_OK) == 0) found = candidate;
            from = end + 1;
        }
        if (found.empty()) return -1;
        path = found;
    }
    std::vector<std::string> args = command;
    std::vector<std::string> env = environment;
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    // An empty environment means the caller's own; one with entries replaces it whole.
    char* const* envPointers = env.empty() ? environ : envp.data();
    // The exec's failure comes back through this pipe; a clean exec closes it.
    int failure[2];
    if (::pipe2(failure, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        // A negative descriptor leaves the child with the output it inherited.
        if (outputFd >= 0 && ::dup2(outputFd, 1) < 0) ::_exit(127);
        if (errorFd >= 0 && ::dup2(errorFd, 2) < 0) ::_exit(127);
        ::execve(path.c_str(), argv.data(), envPointers);
        const int error = errno;
        [[maybe_unused]] ssize_t n = ::write(failure[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(failure[1]);
    if (pid < 0) {
        ::close(failure[0]);
        return -1;
    }
    int error = 0;
    ssize_t got = -1;
    // Waits until the exec is settled: success closes the last write end and gives 0 bytes, while
    // a failed exec sends its errno.
    do {
        got = ::read(failure[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(failure[0]);
    // The child has failed and is collected here, so no zombie is left.
    if (got > 0) {
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    // Nothing here waits for the child after this; that is left to the caller.
    return pid;
}

bool TNamespaceLab::RunIn(int host, const std::function<void()>& work) const {
    const std::string path = "/proc/" + std::to_string(HostProcess(host)) + "/ns/net";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool entered = false;
    // setns moves only the calling thread, so a short-lived one enters the host and the test's own
    // thread stays where it is. Sockets opened by work keep the host's network afterwards. An
    // exception leaving work would end the whole program, as it does in any std::thread.
    std::thread thread([&] {
        entered = ::setns(fd, CLONE_NEWNET) == 0;
        if (entered) work();
    });
    // work, fd and entered are used by reference in the thread, so it must finish before they are
    // closed or read.
    thread.join();
    ::close(fd);
    return entered;
}

}  // namespace halvo::testing
