// An archive_peer child process in another mode than "serve", with its
// input and output as pipes: lines written to its input, lines read from
// its output (blocking). Killed and reaped when it goes unless it ended.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace halvo::testing {

class TPeerProcess {
public:
    // archive_peer with the arguments (the mode first).
    explicit TPeerProcess(const std::vector<std::string>& arguments);
    ~TPeerProcess();
    TPeerProcess(const TPeerProcess&) = delete;
    TPeerProcess& operator=(const TPeerProcess&) = delete;

    bool Running() const { return pid_ > 0; }
    void WriteLine(const std::string& line);
    // The next line without its line break; false at the end of the output.
    bool ReadLine(std::string& line);
    // Closes its input and waits for it; the exit code (-1: not a normal
    // exit).
    int Wait();

private:
    int pid_ = -1;
    int stdin_ = -1;
    std::FILE* stdout_ = nullptr;
};

}  // namespace halvo::testing
