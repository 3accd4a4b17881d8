// Another process on the same configuration: a session through an engine of
// the process's own, work run in a forked child, and the wait for a child's
// end, which kills a child that does not end in time.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "database_fixture.h"

namespace halvo::testing {

// How long a test waits for another process (its start, the commits it is
// to make, its end) before it fails.
constexpr auto kOtherProcessPatience = std::chrono::seconds(60);

// Ann's session, logged in, through an engine of this process's own on the
// configuration folder: for a forked child, which must not use the engine
// it shares with its parent. The engine's objects are left to the process's
// end: no destructor of the parent's copies runs there.
inline TORXLocalSessionManager& LoginInThisProcess(const std::string& configPath,
                                                   const std::string& sessionName = "Writer") {
    TORXEngineManager* engine = TORXEngineManager::Create().release();
    engine->Settings().SetConfigPath(configPath);
    auto* session = new TORXLocalSessionManager(*engine, false, false);
    session->Connect("PC:2", sessionName, "");
    session->Login("Ann", "pw");
    return *session;
}

// Waits for the child's end: its exit status; -1 when a signal ended it or
// it did not end within kOtherProcessPatience (it is killed then).
inline int WaitForChild(pid_t child) {
    const auto deadline = std::chrono::steady_clock::now() + kOtherProcessPatience;
    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waited != child) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the work in a forked child and waits for its end (WaitForChild): 0
// when the work ran through, 3 when it threw, -1 when there was no child or
// it did not end in time.
inline int RunInOtherProcess(const std::function<void()>& work) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        int status = 0;
        try {
            work();
        } catch (...) {
            status = 3;
        }
        // No destructor of the parent's copies runs in the child.
        _exit(status);
    }
    return WaitForChild(child);
}

}  // namespace halvo::testing
