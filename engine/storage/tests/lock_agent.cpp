/*
 * Runs one-line lock commands and returns their answers, either by a direct call or through two
 * pipes to a second process. For the second route the running executable is started again with an
 * environment variable naming the lock file; there RunLockHelperIfAsked reads commands from
 * standard input, passes each to LockAgent::Run and prints the answer behind "=> ". Each command
 * apart from "die" is matched with one such answer, so the two sides must stay in step. Engine
 * exceptions become E and the error code inside Run, which makes them read the same on both
 * routes.
 */
#include "lock_agent.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "orxlogmgr.h"
#include "orxosfilemgr.h"

// POSIX leaves this declaration to the program. It stands outside the namespace so that it names
// the C library's variable.
extern char** environ;

namespace halvo::testing {

namespace {

// Set for the child by HelperProcess and read by RunLockHelperIfAsked, so both sides must use the
// same name.
constexpr const char* kHelperVariable = "HALVO_LOCK_HELPER";

std::string Code(const EORXException& e) {
    return "E" + std::to_string(e.ErrorCode());
}

class InProcess : public LockPeer {
public:
    InProcess(TORXFileManager& files, const std::string& lockFile) : agent_(std::make_unique<LockAgent>(files, lockFile)) {}
    std::string Ask(const std::string& command) override { return agent_->Run(command); }
    // Destroying the agent destroys its managers. Ask must not be called afterwards, as agent_ is
    // then null.
    void Die() override { agent_.reset(); }

private:
    std::unique_ptr<LockAgent> agent_;
};

class HelperProcess : public LockPeer {
public:
    explicit HelperProcess(const std::string& lockFile) {
        int toChild[2], fromChild[2];
        // Returning here leaves the streams null and pid_ at -1, which Ask reports as "no helper".
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        env.push_back(std::string(kHelperVariable) + "=" + lockFile);
        // Pointers are collected only once env is complete, since a later push_back could
        // reallocate it and leave them dangling. The list must end with a null pointer.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string arg0 = "lock-helper", arg1 = "--gtest_also_run_disabled_tests",
                    arg2 = "--gtest_filter=LockHelper.DISABLED_Serve";
        char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        // The child must not keep the parent's ends: holding a write end of its own input would
        // stop it from ever seeing end of file.
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        if (posix_spawn(&pid_, "/proc/self/exe", &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the child's ends for the same reason: with fromChild[1] still open
        // here, fgets would wait forever after the helper died.
        close(toChild[0]);
        close(fromChild[1]);
        to_ = fdopen(toChild[1], "w");
        from_ = fdopen(fromChild[0], "r");
    }
    ~HelperProcess() override {
        if (pid_ > 0) {
            Ask("die");
            Reap();
        }
        if (to_ != nullptr) fclose(to_);
        if (from_ != nullptr) fclose(from_);
    }
    std::string Ask(const std::string& command) override {
        if (to_ == nullptr || from_ == nullptr || pid_ <= 0) return "no helper";
        std::fprintf(to_, "%s\n", command.c_str());
        std::fflush(to_);
        // The helper exits without answering this command, so the wait is for the process itself.
        // Once it is reaped, its descriptors are closed and its locks gone.
        if (command == "die") {
            Reap();
            return "ok";
        }
        // The helper's answer is the last line it writes for the command;
        // gtest's own output comes before the first command is read.
        char line[256];
        // Lines without the marker are passed over; "=> E1004" is returned as "E1004". End of file
        // means the helper went away before it answered.
        while (std::fgets(line, sizeof line, from_) != nullptr) {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (text.rfind("=> ", 0) == 0) return text.substr(3);
        }
        return "no answer";
    }
    void Die() override { Ask("die"); }

private:
    void Reap() {
        if (pid_ <= 0) return;
        int status = 0;
        waitpid(pid_, &status, 0);
        // Makes a second call harmless, and keeps a process number the system may reuse from being
        // waited for again.
        pid_ = -1;
    }

    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

}  // namespace

TORXLockObject LockKindOf(char k) {
    return k == 'u'   ? TORXLockObject::User
           : k == 'l' ? TORXLockObject::Log
           : k == 't' ? TORXLockObject::Table
                      : TORXLockObject::Configuration;
}

LockAgent::LockAgent(TORXFileManager& files, const std::string& lockFile) : files_(files), lockFile_(lockFile) {}

LockAgent::~LockAgent() {
    // Members are destroyed in reverse order of declaration, which would take objects_ before
    // managers_. Clearing here lets the managers go while the objects they locked still exist.
    managers_.clear();
}

// The same kind and number give the same object each time, so an unlock passes the very object
// that was locked. Kind 'l' with number 1 is stored under "l1" and named "L1".
TestLockable& LockAgent::Object(char kind, std::int32_t number) {
    const std::string key = std::string(1, kind) + std::to_string(number);
    auto& slot = objects_[key];
    if (!slot) {
        const char* prefix = kind == 'u' ? "U" : kind == 'l' ? "L" : kind == 't' ? "T" : "C";
        slot = std::make_unique<TestLockable>(LockKindOf(kind), number, prefix + std::to_string(number));
    }
    return *slot;
}

std::string LockAgent::Run(const std::string& command) {
    std::istringstream in(command);
    std::string op;
    in >> op;
    try {
        if (op == "open") {
            managers_.push_back(std::make_unique<TORXLockManager>(files_, lockFile_, &owner_));
            managers_.back()->Open();
            return std::to_string(managers_.back()->SessionSlot());
        }
        if (op == "fill") {
            for (;;) {
                auto m = std::make_unique<TORXLockManager>(files_, lockFile_, &owner_);
                try {
                    m->Open();
                } catch (const EORXException& e) {
                    return Code(e) + " " + std::to_string(managers_.size());
                }
                // A manager joins the list only after it opened, so the count leaves out the
                // refused one but includes any opened by earlier commands.
                managers_.push_back(std::move(m));
            }
        }
        if (op == "lock" || op == "unlock") {
            char kind = 'c';
            // Fields missing from the end of the command keep these defaults: "lock u 2" asks for
            // type 0 on user 2 with a time-out of 0.
            int number = 1, type = 0, timeout = 0;
            in >> kind >> number >> type >> timeout;
            if (managers_.empty()) return "not open";
            TestLockable& object = Object(kind, number);
            if (op == "unlock") {
                managers_.front()->Unlock(object, static_cast<std::uint8_t>(type));
                return "ok";
            }
            // Locks go through the first manager, however many are open.
            return managers_.front()->Lock(object, static_cast<std::uint8_t>(type), timeout) ? "1" : "0";
        }
        if (op == "logwrite") {
            std::string path;
            int function = 0;
            in >> path >> function;
            if (managers_.empty()) return "not open";
            TORXLogManager log(Object('l', 1), files_, *managers_.front(), path);
            log.Open();
            TORXLogEvent event;
            event.Function = function;
            event.Description = "from the helper";
            log.WriteEvent(event);
            return std::to_string(log.NextSlot());
        }
        if (op == "close") {
            managers_.clear();
            return "ok";
        }
    } catch (const EORXException& e) {
        return Code(e);
    }
    return "unknown";
}

std::unique_ptr<LockPeer> InProcessPeer(TORXFileManager& files, const std::string& lockFile) {
    return std::make_unique<InProcess>(files, lockFile);
}

std::unique_ptr<LockPeer> HelperProcessPeer(const std::string& lockFile) {
    return std::make_unique<HelperProcess>(lockFile);
}

// Returns only when the variable is absent; otherwise the process ends in here.
void RunLockHelperIfAsked() {
    const char* lockFile = std::getenv(kHelperVariable);
    if (lockFile == nullptr) return;
    TORXOSFileManager files(nullptr);
    LockAgent agent(files, lockFile);
    std::string line;
    while (std::getline(std::cin, line)) {
        // Ends without closing: the system drops the process's locks.
        if (line == "die") std::_Exit(0);
        // The flush by endl is needed because output to a pipe is buffered, and the parent would
        // block waiting for the answer.
        std::cout << "=> " << agent.Run(line) << std::endl;
    }
    // End of input also ends the process at once, without running destructors or the rest of the
    // test program.
    std::_Exit(0);
}

}  // namespace halvo::testing
