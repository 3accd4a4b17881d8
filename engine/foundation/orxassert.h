// Invariant checks. HALVO_ASSERT(condition, "rule") states a rule the code
// keeps (the rule names are the numbered invariants of the folder READMEs and
// of the unit's header, each with its unit, e.g. "journal J4" or "cache C1 a
// block is cached once"). With HALVO_ASSERTIONS defined (the sanitizer build
// and Debug builds, see the top CMakeLists.txt) a false condition prints the
// rule, the condition, the file and the line to standard error and aborts;
// without it the macro expands to nothing and the condition is not evaluated,
// so a check may cost what it likes but must have no side effects.
//
// An assertion is for the engine's own state only. Bytes read from a file or
// the network are never asserted on: a damaged file or a bad frame is an
// engine error (601, 100, ...) that the caller handles.
#pragma once

namespace halvo {

// Prints "HalvoDB assertion failed: rule <rule>: <condition> at <file>:<line>"
// and aborts the process.
[[noreturn]] void AssertionFailed(const char* rule, const char* condition, const char* file,
                                  int line) noexcept;

}  // namespace halvo

#if defined(HALVO_ASSERTIONS)
#define HALVO_ASSERT(condition, rule)                                           \
    ((condition) ? static_cast<void>(0)                                        \
                 : ::halvo::AssertionFailed((rule), #condition, __FILE__, __LINE__))
// Marks a name used only by assertions, so it stays warning-free when they
// are compiled out.
#define HALVO_ASSERT_ONLY(declaration) declaration
#else
#define HALVO_ASSERT(condition, rule) static_cast<void>(0)
#define HALVO_ASSERT_ONLY(declaration)
#endif
