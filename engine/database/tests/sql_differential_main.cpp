// The differential check against SQLite for as long as asked: rounds of
// generated cases, each round over tables filled from a new contents seed,
// every mismatch printed shrunk (the smallest case, the rows it needs and
// both answers). A round runs in a child process, so a case that crashes
// the engine is printed as generated and the round goes on after it.
// Exits 1 when it found a mismatch or a crash, or when no round ran (a run
// of 0 seconds checks nothing).
//
//   sql_differential [--seconds N] [--seed S] [--cases N] [--hold FORM]...
//   sql_differential --contents C --queries Q --case N      (one case, in this process)
//   sql_differential --contents C --queries Q --from N      (the round's cases from N on)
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

#include "sql_differential.h"

using namespace halvo::testing;

namespace {

int Usage() {
    std::cerr << "usage: sql_differential [--seconds N] [--seed S] [--cases N] [--hold FORM]...\n"
                 "  --seconds  how long to run (default 60)\n"
                 "  --seed     the first seed (default: from the clock); round k uses contents seed S + k\n"
                 "             and query seed S * 1000 + k\n"
                 "  --cases    cases per round (default 300)\n"
                 "  --hold     leave a form out (repeatable); forms:\n";
    std::cerr << "  or: sql_differential --contents C --queries Q --case N [--hold FORM]...\n"
                 "             runs the one case a report names, in this process (--from N: N and later)\n";
    for (THeldForm form : AllHeldForms()) std::cerr << "             " << HeldFormName(form) << "\n";
    return 2;
}

// What a round's child leaves for its parent: the case it is running.
void Mark(const std::string& path, std::uint64_t n, const std::string& text) {
    if (path.empty()) return;
    std::ofstream out(path, std::ios::trunc);
    out << n << "\n" << text;
}

constexpr int kFoundMismatch = 10;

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
        for (std::uint64_t n = first; n < cases && std::chrono::steady_clock::now() < end; ++n) {
            TDiffCase c = check.Generate(queries, n);
            std::string text;
            for (const std::string& s : c.setup) text += "    " + TDifferential::Text(s) + ";\n";
            text += "    " + TDifferential::Text(c.statement) + "\n";
            if (!c.predicate.empty()) text += "    predicate p: " + TDifferential::Text(c.predicate) + "\n";
            Mark(mark, n, text);
            if (mark.empty()) std::cout << "case " << n << ":\n" << text << std::endl;
            if (std::optional<TMismatch> m = check.RunCase(queries, n)) {
                found = true;
                std::cout << TDifferential::Describe(*m) << std::endl;
            }
            Mark(mark, n + 1, "");
        }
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
    if (cases == 0) return Usage();
    const std::string mark =
        (std::filesystem::temp_directory_path() / ("halvo-differential-" + std::to_string(getpid()))).string();
    if (contents || queries || only || from) {
        if (!contents || !queries || (!only && !from)) return Usage();
        RunRound(*contents, *queries, only ? *only : *from, only ? *only + 1 : cases, held,
                 std::chrono::steady_clock::now() + std::chrono::hours(1), "");
    }
    std::cout << "seed " << seed << ", " << seconds << " s, " << cases << " cases a round" << std::endl;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::uint64_t problems = 0, rounds = 0;
    for (std::uint64_t round = 0; std::chrono::steady_clock::now() < end; ++round, ++rounds) {
        const std::uint64_t contents = seed + round, queries = seed * 1000 + round;
        std::uint64_t first = 0;
        while (first < cases && std::chrono::steady_clock::now() < end) {
            Mark(mark, first, "");
            std::cout.flush();
            const pid_t child = fork();
            if (child == 0) RunRound(contents, queries, first, cases, held, end, mark);
            int status = 0;
            waitpid(child, &status, 0);
            if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kFoundMismatch)) {
                if (WEXITSTATUS(status) == kFoundMismatch) ++problems;
                break;
            }
            // The child died in a case: print it and go on after it.
            std::ifstream in(mark);
            std::uint64_t n = 0;
            in >> n;
            std::stringstream text;
            text << in.rdbuf();
            ++problems;
            std::cout << "crash: the engine ended (status " << status << ") in\n"
                      << "  contents seed " << contents << ", query seed " << queries << ", case " << n << ":\n"
                      << text.str() << std::endl;
            first = n + 1;
        }
        std::cout << "round " << round << " done (contents seed " << contents << ", query seed " << queries << ")"
                  << std::endl;
    }
    std::filesystem::remove(mark);
    if (rounds == 0) {
        std::cout << "0 rounds: nothing was checked" << std::endl;
        return 1;
    }
    std::cout << rounds << " rounds, " << (problems == 0 ? "no mismatch" : "mismatches or crashes found") << std::endl;
    return problems == 0 ? 0 : 1;
}
