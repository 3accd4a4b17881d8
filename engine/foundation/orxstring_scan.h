// A light scanner over SQL text: quoted literals, comments, names and
// parameter markers, without the grammar.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace halvo {

// Receives the name of each parameter marker and the parameter mode (1, an
// input parameter). A caller that creates parameters binds its owner and its
// parameter list into the callback.
using TORXSqlParamCallback = std::function<void(std::string_view name, std::int32_t mode)>;

// Scans the text from the 1-based position, which it advances past what was
// scanned. In copy mode (tokenMode false) the whole rest of the text comes
// out unchanged except that every parameter marker ":name" or ':"name"'
// becomes "?"; markers inside quoted literals and comments stay. In token
// mode the result is the next name, number, quoted literal or single
// character, with blanks, comments, ";", "{" and "}" before it dropped
// (markers met on the way are written as "?" before it).
std::string ScanSQLText(std::string_view text, std::int32_t& position,
                        const TORXSqlParamCallback& callback, bool tokenMode);

// The next token of the text (token mode, no callback).
std::string NextSQLToken(std::string_view text, std::int32_t& position);

}  // namespace halvo
