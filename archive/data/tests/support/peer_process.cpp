// archive_peer child processes of the tests.
#include "peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halvo::testing {

TPeerProcess::TPeerProcess(const std::vector<std::string>& arguments) {
    int in[2], out[2];
    // Close-on-exec keeps these pipe ends out of other children; one that held a copy of the write
    // end would keep this child from seeing the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made as descriptors 0 and 1 do not carry the close-on-exec flag, so they
    // survive into the new program.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> args{HALVO_ARCHIVE_PEER};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into args, which must not change until the spawn is done.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // With the child's pipe ends closed here, its exit leaves no writer on its output, so ReadLine
    // reaches the end.
    pid_ = pid;
    stdin_ = in[1];
    stdout_ = ::fdopen(out[0], "r");
    if (stdout_ == nullptr) ::close(out[0]);
}

TPeerProcess::~TPeerProcess() {
    // Wait sets pid_ to -1, so a child already reaped is not signalled again.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    if (stdin_ >= 0) ::close(stdin_);
    if (stdout_ != nullptr) std::fclose(stdout_);
}

void TPeerProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    if (stdin_ >= 0 && ::write(stdin_, text.data(), text.size()) < 0) {
        // A child that ended shows in its output and exit code.
    }
}

bool TPeerProcess::ReadLine(std::string& line) {
    line.clear();
    if (stdout_ == nullptr) return false;
    int c = 0;
    while ((c = std::fgetc(stdout_)) != EOF && c != '\n') line += static_cast<char>(c);
    // A last line without a line break still counts: "ab" and then the end gives true, the next
    // call false.
    return c != EOF || !line.empty();
}

int TPeerProcess::Wait() {
    // Closed before waiting, since a child that reads to the end of its input would otherwise
    // never exit.
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace halvo::testing
