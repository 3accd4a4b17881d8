/*
 * Gives engine errors their displayed text and throws them: both EORXException constructors hand
 * the base class the text from DisplayText, which what() then returns, and keep the bare message
 * beside it.
 */
#include "orxerror.h"

#include "orxstring.h"
#include "orxtypefunc.h"

namespace halvo {

const TORXStringsArray& EmptyStringsArray() {
    static const TORXStringsArray empty;
    return empty;
}

std::string EORXException::DisplayText(std::int32_t code, const std::string& message) {
    // Code 1400 puts "HalvoDB Error #1400 " before the message, while 0 or 10000 shows the message
    // alone.
    if (code >= 1 && code <= 9999)
        return FormatEngineMessage("HalvoDB Error #%s ", {IntegerToText(code)}) + message;
    return message;
}

EORXException::EORXException(std::int32_t code, const std::string& message)
    : std::runtime_error(DisplayText(code, message)), code_(code), message_(message) {}

EORXException::EORXException(std::int32_t code, const std::string& message, std::int32_t line,
                             std::int32_t column)
    : std::runtime_error(DisplayText(code, message)),
      code_(code),
      message_(message),
      line_(line),
      column_(column) {}

void RaiseAbort(const std::string& message) { throw EORXAbortException(message); }

void RaiseEngineError(std::int32_t code, const std::string& message) {
    throw EORXException(code, message);
}

}  // namespace halvo
