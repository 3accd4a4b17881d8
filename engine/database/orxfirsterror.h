// Runs every step of a teardown and keeps the first failure, so that a step
// that fails never keeps the later ones from running:
//   TORXFirstError errors;
//   errors.Run([&] { CloseManagers(); });
//   errors.Run([&] { CloseFiles(); });
//   errors.Rethrow();
#pragma once

#include <exception>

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

}  // namespace halvo
