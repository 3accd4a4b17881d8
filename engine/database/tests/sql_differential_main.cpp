// The differential check against SQLite for as long as asked: rounds of
// generated cases, each round over tables filled from a new contents seed,
// every mismatch printed shrunk (the smallest case, the rows it needs and
// both answers). A round runs in a child process, so a case that crashes
// the engine is printed as generated and the round goes on after it; a
// case the engine does not finish in --case-seconds is ended there and,
// when SQLite runs it in a hundredth of that time, printed as a cost
// finding. The last line counts the rounds, the cases compared and the
// findings. Exits 1 when it found a mismatch, a crash or a cost, or when
// it compared no case (a run of 0 seconds checks nothing).
//
//   sql_differential [--seconds N] [--seed S] [--cases N] [--case-seconds N] [--hold FORM]...
//   sql_differential --contents C --queries Q --case N      (one case, in this process)
//   sql_differential --contents C --queries Q --from N      (the round's cases from N on)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "sql_differential.h"

using namespace halvo::testing;

namespace {

int Usage() {
    std::cerr << "usage: sql_differential [--seconds N] [--seed S] [--cases N] [--case-seconds N] [--hold FORM]...\n"
                 "  --seconds       how long to run (default 60)\n"
                 "  --seed          the first seed (default: from the clock); round k uses contents seed S + k\n"
                 "                  and query seed S * 1000 + k\n"
                 "  --cases         cases per round (default 300)\n"
                 "  --case-seconds  the time a case may take on the engine (default 30); a case far slower\n"
                 "                  than on SQLite is reported as a cost\n"
                 "  --hold          leave a form out (repeatable); forms:\n";
    std::cerr << "  or: sql_differential --contents C --queries Q --case N [--hold FORM]...\n"
                 "             runs the one case a report names, in this process (--from N: N and later)\n";
    for (THeldForm form : AllHeldForms()) std::cerr << "             " << HeldFormName(form) << "\n";
    return 2;
}

// What a round's child leaves for its parent: the case it is running, how
// many cases it compared and how many mismatches it found so far, and the
// case's statements. Written whole to a new file renamed over the old, so
// the parent never reads half of it.
struct TMark {
    std::uint64_t number = 0, compared = 0, found = 0;
    std::string text;
};

void Mark(const std::string& path, const TMark& mark) {
    if (path.empty()) return;
    {
        std::ofstream out(path + ".new", std::ios::trunc);
        out << mark.number << " " << mark.compared << " " << mark.found << "\n" << mark.text;
    }
    std::filesystem::rename(path + ".new", path);
}

TMark ReadMark(const std::string& path) {
    TMark mark;
    std::ifstream in(path);
    in >> mark.number >> mark.compared >> mark.found;
    in.ignore(1);
    std::stringstream text;
    text << in.rdbuf();
    mark.text = text.str();
    return mark;
}

constexpr int kFoundMismatch = 10;

// A case the engine did not finish in its time is a cost finding when
// SQLite runs it in this share of that time.
constexpr double kFarFaster = 0.01;

// A whole decimal number; none for any other text.
std::optional<std::uint64_t> Number(const std::string& text) {
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoull(text.c_str(), nullptr, 10);
}

// Runs cases first.. of a round in this process until the end time; exits
// with kFoundMismatch when one was found.
[[noreturn]] void RunRound(std::uint64_t contents, std::uint64_t queries, std::uint64_t first, std::uint64_t cases,
                           const std::set<THeldForm>& held, std::chrono::steady_clock::time_point end,
                           const std::string& mark) {
    bool found = false;
    {
        TEngineSide engine;
        TSqliteSide sqlite;
        TDifferential check(engine, sqlite, contents, held);
        check.Load();
        std::uint64_t mismatches = 0;
        for (std::uint64_t n = first; n < cases && std::chrono::steady_clock::now() < end; ++n) {
            const std::string text = TDifferential::Listing(check.Generate(queries, n));
            Mark(mark, {n, check.Stats().compared, mismatches, text});
            if (mark.empty()) std::cout << "case " << n << ":\n" << text << std::endl;
            if (std::optional<TMismatch> m = check.RunCase(queries, n)) {
                found = true;
                ++mismatches;
                std::cout << TDifferential::Describe(*m) << std::endl;
            }
            Mark(mark, {n + 1, check.Stats().compared, mismatches, ""});
        }
        if (mark.empty()) std::cout << check.Stats().compared << " cases compared" << std::endl;
    }
    std::cout.flush();
    std::_Exit(found ? kFoundMismatch : 0);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t seconds = 60;
    std::uint64_t seed =
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000;
    std::uint64_t cases = 300;
    std::uint64_t caseSeconds = 30;
    std::set<THeldForm> held;
    std::optional<std::uint64_t> contents, queries, only, from;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::string value = argv[++i];
        if (arg == "--hold") {
            std::optional<THeldForm> form = HeldFormByName(value);
            if (!form) return Usage();
            held.insert(*form);
            continue;
        }
        const std::optional<std::uint64_t> number = Number(value);
        if (!number) return Usage();
        if (arg == "--seconds") {
            seconds = *number;
        } else if (arg == "--seed") {
            seed = *number;
        } else if (arg == "--cases") {
            cases = *number;
        } else if (arg == "--case-seconds") {
            caseSeconds = *number;
        } else if (arg == "--contents") {
            contents = number;
        } else if (arg == "--queries") {
            queries = number;
        } else if (arg == "--from") {
            from = number;
        } else if (arg == "--case") {
            only = number;
        } else {
            return Usage();
        }
    }
    if (cases == 0 || caseSeconds == 0) return Usage();
    const std::string mark =
        (std::filesystem::temp_directory_path() / ("halvo-differential-" + std::to_string(getpid()))).string();
    if (contents || queries || only || from) {
        if (!contents || !queries || (!only && !from)) return Usage();
        RunRound(*contents, *queries, only ? *only : *from, only ? *only + 1 : cases, held,
                 std::chrono::steady_clock::now() + std::chrono::hours(1), "");
    }
    std::cout << "seed " << seed << ", " << seconds << " s, " << cases << " cases a round, " << caseSeconds
              << " s a case" << std::endl;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    const auto caseLimit = std::chrono::seconds(caseSeconds);
    std::uint64_t mismatches = 0, crashes = 0, costs = 0, rounds = 0, compared = 0;
    for (std::uint64_t round = 0; std::chrono::steady_clock::now() < end; ++round, ++rounds) {
        const std::uint64_t contents = seed + round, queries = seed * 1000 + round;
        std::uint64_t first = 0, roundCompared = 0;
        while (first < cases && std::chrono::steady_clock::now() < end) {
            Mark(mark, {first, 0, 0, ""});
            std::cout.flush();
            const pid_t child = fork();
            if (child == 0) RunRound(contents, queries, first, cases, held, end, mark);
            // The child's case is watched: one the engine does not finish
            // in its time is ended.
            int status = 0;
            bool slow = false;
            std::uint64_t watched = first;
            auto since = std::chrono::steady_clock::now();
            while (waitpid(child, &status, WNOHANG) == 0) {
                const std::uint64_t running = ReadMark(mark).number;
                const auto now = std::chrono::steady_clock::now();
                if (running != watched) {
                    watched = running;
                    since = now;
                } else if (now - since > caseLimit) {
                    kill(child, SIGKILL);
                    waitpid(child, &status, 0);
                    slow = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const TMark last = ReadMark(mark);
            roundCompared += last.compared;
            mismatches += last.found;
            if (!slow && WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kFoundMismatch))
                break;
            if (slow) {
                // SQLite's time for the same case, over the same rows.
                TSqliteSide reference, unused;
                TDifferential check(unused, reference, contents, held);
                check.Load();
                const double theirs = check.SqliteSeconds(check.Generate(queries, last.number));
                const bool cost = theirs < kFarFaster * static_cast<double>(caseSeconds);
                if (cost) ++costs;
                std::cout << (cost ? "cost: " : "slow on both sides: ") << "the engine did not finish in "
                          << caseSeconds << " s (SQLite: " << theirs << " s)\n"
                          << "  contents seed " << contents << ", query seed " << queries << ", case " << last.number
                          << ":\n"
                          << last.text << std::endl;
            } else {
                // The child died in a case: print it and go on after it.
                ++crashes;
                std::cout << "crash: the engine ended (status " << status << ") in\n"
                          << "  contents seed " << contents << ", query seed " << queries << ", case " << last.number
                          << ":\n"
                          << last.text << std::endl;
            }
            first = last.number + 1;
        }
        compared += roundCompared;
        std::cout << "round " << round << " done (contents seed " << contents << ", query seed " << queries << ", "
                  << roundCompared << " cases compared)" << std::endl;
    }
    std::filesystem::remove(mark);
    std::filesystem::remove(mark + ".new");  // left by a child ended while it wrote
    if (rounds == 0) {
        std::cout << "0 rounds: nothing was checked" << std::endl;
        return 1;
    }
    const std::uint64_t findings = mismatches + crashes + costs;
    std::cout << rounds << " rounds, " << compared << " cases compared";
    if (findings == 0 && compared == 0) {
        std::cout << ": nothing was checked" << std::endl;
        return 1;
    }
    std::cout << ", ";
    if (findings == 0)
        std::cout << "no mismatch" << std::endl;
    else
        std::cout << mismatches << " mismatches, " << crashes << " crashes, " << costs << " costs" << std::endl;
    return findings == 0 ? 0 : 1;
}
