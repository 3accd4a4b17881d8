// Engine errors as the components raise them to programs.
//
// `EORXError` is the dataset-level error: the engine's code, its message
// without the "HalvoDB Error #n " prefix, and the SQL line and column; for
// an error that did not come from the engine the code is 9999 and the
// message the error's own text. Its displayed text (what()) is always the
// text of the error it was made from.
//
// Every component operation that calls the engine runs the call through one
// of two conversions:
//   ConvertStrict(call)            an engine abort becomes the layer's silent
//                                  dbfw::Abort, any other error an EORXError;
//   ConvertLenient(call, fallback) the same, except that an engine abort is
//                                  swallowed and the fallback returned.
// Errors that are already the layer's own (EORXError, dbfw::Abort) pass
// unchanged, so nested conversions keep the engine's code; what is not an
// exception object at all (a thrown int) passes unchanged too.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "dbfw_errors.h"

namespace halvo {

class EORXError : public dbfw::DatabaseError {
public:
    // Made from any error: an engine error keeps its code, raw message, line
    // and column; an EORXError is copied; anything else gives 9999 and its
    // text.
    explicit EORXError(const std::exception& error);

    std::int32_t ErrorCode() const { return code_; }
    const std::string& ErrorMessage() const { return message_; }
    std::int32_t ErrorLine() const { return line_; }
    std::int32_t ErrorColumn() const { return column_; }

private:
    std::int32_t code_ = 9999;
    std::string message_;
    std::int32_t line_ = 0;
    std::int32_t column_ = 0;
};

// The code of an error that did not come from the engine.
constexpr std::int32_t NonEngineErrorCode = 9999;

// Raises the strictly converted form of a caught error.
[[noreturn]] void RaiseConvertedError(std::exception_ptr error);
// The lenient form: returns normally for an engine abort.
void RaiseConvertedUnlessAbort(std::exception_ptr error);

template <class Call>
decltype(auto) ConvertStrict(Call&& call) {
    try {
        return std::forward<Call>(call)();
    } catch (...) {
        RaiseConvertedError(std::current_exception());
    }
}

template <class Call, class Result>
Result ConvertLenient(Call&& call, Result fallback) {
    try {
        return std::forward<Call>(call)();
    } catch (...) {
        RaiseConvertedUnlessAbort(std::current_exception());
    }
    return fallback;
}

// For calls without a result: an engine abort ends the call quietly.
template <class Call>
void ConvertLenient(Call&& call) {
    try {
        std::forward<Call>(call)();
    } catch (...) {
        RaiseConvertedUnlessAbort(std::current_exception());
    }
}

}  // namespace halvo
