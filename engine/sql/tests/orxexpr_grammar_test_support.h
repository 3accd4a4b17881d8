// Helpers of the grammar tests: parse a text with one grammar rule and get
// the tree's one-line dump or the compile error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "orxexpr.h"

namespace halvo::test {

using TGrammarRule = std::function<TORXExprToken*(TORXExprParser&)>;

// Parses text with rule, requires the end of the text after it ("end of
// expression") and returns DumpTree of the result, or "error L:C message".
std::string ParseWithRule(std::string_view text, const TGrammarRule& rule);

// The same, keeping the tree for closer inspection; the message of a
// compile error goes to error (and the result is empty).
TORXTokenTree ParseTreeWithRule(std::string_view text, const TGrammarRule& rule,
                                std::string* error = nullptr);

// A SELECT query parsed with flags, as a SELECT statement would be.
std::string ParseQueryAndDump(std::string_view text, TORXParseFlags flags);
TORXTokenTree ParseQuery(std::string_view text, TORXParseFlags flags);

}  // namespace halvo::test
