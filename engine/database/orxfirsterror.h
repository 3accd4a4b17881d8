// Runs every step of a teardown and keeps the first failure, so that a step
// that fails never keeps the later ones from running:
//   TORXFirstError errors;
//   errors.Run([&] { CloseManagers(); });
//   errors.Run([&] { CloseFiles(); });
//   errors.Rethrow();
#pragma once

#include <exception>
#include <utility>

namespace halvo {

class TORXFirstError {
public:
    template <typename F>
    void Run(F&& step) {
        try {
            step();
        } catch (...) {
            if (!first_) first_ = std::current_exception();
        }
    }
    void Rethrow() {
        if (first_) std::rethrow_exception(first_);
    }
    bool Failed() const { return first_ != nullptr; }

private:
    std::exception_ptr first_;
};

// Runs an undo or cleanup step whose own failure must not replace the error
// that is already on its way.
template <typename F>
void Quietly(F&& step) {
    try {
        step();
    } catch (...) {
    }
}

// The clean-up of a long operation, declared before its work so the
// operation reads top to bottom. The steps report through the
// TORXFirstError they are given. When the scope is left by an error, the
// steps run and their own failures are dropped (the error on its way stays);
// Finish runs them on the normal path and raises the first failure of a step;
// Dismiss leaves them out. They run at most once.
//   TORXCleanup cleanup([&](TORXFirstError& errors) { errors.Run([&] { Close(); }); });
//   { ...the work... }
//   cleanup.Finish();
template <typename F>
class TORXCleanup {
public:
    explicit TORXCleanup(F steps) : steps_(std::move(steps)) {}
    TORXCleanup(const TORXCleanup&) = delete;
    TORXCleanup& operator=(const TORXCleanup&) = delete;
    ~TORXCleanup() {
        if (!armed_) return;
        TORXFirstError errors;
        steps_(errors);
    }
    void Finish() {
        armed_ = false;
        TORXFirstError errors;
        steps_(errors);
        errors.Rethrow();
    }
    void Dismiss() { armed_ = false; }

private:
    F steps_;
    bool armed_ = true;
};

}  // namespace halvo
