// The message formatter, collation-aware comparison and pattern matching.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace halvo {

// Fills a template's "%s" and "%S" placeholders with the arguments in order.
// Every other "%" sequence is copied as it stands; an inserted argument is
// never scanned again; placeholders beyond the arguments stay as written.
std::string FormatEngineMessage(std::string_view templ, const std::vector<std::string>& args);
std::string FormatEngineMessage(std::string_view templ,
                                std::initializer_list<std::string_view> args);

}  // namespace halvo
