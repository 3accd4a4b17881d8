// The message formatter, collation-aware comparison and pattern matching.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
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

// Windows-1252 case maps of the binary collation.
extern const std::array<unsigned char, 256> kUpperCaseMap;
extern const std::array<unsigned char, 256> kLowerCaseMap;
inline char UpperCaseChar(char c) {
    return static_cast<char>(kUpperCaseMap[static_cast<unsigned char>(c)]);
}
inline char LowerCaseChar(char c) {
    return static_cast<char>(kLowerCaseMap[static_cast<unsigned char>(c)]);
}

std::string UpperCaseAnsi(std::string_view text);
std::string LowerCaseAnsi(std::string_view text);
// Locale id 0 (flags ignored): the binary maps; otherwise the locale's case
// mapping, keeping the text's length. An unknown locale raises error 1011.
std::string UpperCaseByCollation(std::int32_t collation, std::string_view text);
std::string LowerCaseByCollation(std::int32_t collation, std::string_view text);
std::string UpperCaseText(std::string_view text);
std::string CapitalizeWords(std::string_view text);

struct TORXCollationName {
    std::string name;
    bool caseInsensitive = false;
    bool accentInsensitive = false;
    bool kanaInsensitive = false;
    bool widthInsensitive = false;
};
TORXCollationName ParseCollationName(std::string_view name);

// Three-way comparisons (-1, 0, 1). partialLength > 0 compares at most that
// many characters (a prefix match gives 0); otherwise trailing spaces are
// ignored. Collation 0 (any flags) is the exact binary comparison.
int CompareTextAnsi(std::string_view a, std::string_view b, std::int32_t partialLength,
                    bool caseInsensitive);
int CompareBuffersAnsi(const char* a, std::int32_t lengthA, const char* b, std::int32_t lengthB,
                       std::int32_t partialLength, bool caseInsensitive);
int CompareTextByCollation(std::int32_t collation, std::string_view a, std::string_view b,
                           std::int32_t partialLength, bool caseInsensitive);
int CompareBuffersByCollation(std::int32_t collation, const char* a, std::int32_t lengthA,
                              bool caseInsensitive, std::int32_t partialLength,
                              std::int32_t lengthB, const char* b);

bool SameTextNoCase(std::string_view a, std::string_view b);
bool SameTextWithCase(std::string_view a, std::string_view b);
int CompareTextNoCase(std::string_view a, std::string_view b);
int CompareTextWithCase(std::string_view a, std::string_view b);

// SQL LIKE under a collation. No single wildcard or no escape: std::nullopt.
bool MatchLikePattern(std::int32_t collation, std::string_view text, std::string_view pattern,
                      char multiWildcard, std::optional<char> singleWildcard,
                      std::optional<char> escape);
// "*" masks of file lists and address lists.
bool MatchWildcard(std::string_view text, std::string_view mask, std::optional<char> escape,
                   bool caseSensitive);

// Whether a LIKE pattern is a fixed prefix followed by multi wildcards.
bool IsPrefixLikePattern(std::string_view pattern, char multiWildcard,
                         std::optional<char> escape);
// Cuts a prefix pattern down to its prefix (escapes removed) and returns its
// length; a pattern that does not end with the wildcard gives 0, unchanged.
std::int32_t CutLikePrefix(std::string& pattern, char multiWildcard, std::optional<char> escape);

}  // namespace halvo
