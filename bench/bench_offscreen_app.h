// The one QApplication of the benchmark process, made offscreen on first
// use (after any server or session a benchmark starts before it) and kept
// for the process's life.
#pragma once

#include <QApplication>

#include <cstdlib>

namespace halvo::bench {

inline void EnsureOffscreenApplication() {
    if (QApplication::instance() != nullptr) return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "halvo_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

}  // namespace halvo::bench
