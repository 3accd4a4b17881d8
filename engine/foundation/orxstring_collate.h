// The message formatter, collation-aware comparison and pattern matching.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orxtype.h"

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
// The binary comparison is the engine's hottest function (index keys), so
// it is inline and allocates nothing.
inline int CompareBuffersAnsi(const char* a, std::int32_t lengthA, const char* b,
                              std::int32_t lengthB, std::int32_t partialLength,
                              bool caseInsensitive) {
    if (lengthA < 0) lengthA = 0;
    if (lengthB < 0) lengthB = 0;
    if (partialLength <= 0) {
        while (lengthA > 0 && a[lengthA - 1] == ' ') --lengthA;
        while (lengthB > 0 && b[lengthB - 1] == ' ') --lengthB;
    }
    std::int32_t n = lengthA < lengthB ? lengthA : lengthB;
    if (partialLength > 0 && partialLength < n) n = partialLength;
    const auto* ua = reinterpret_cast<const unsigned char*>(a);
    const auto* ub = reinterpret_cast<const unsigned char*>(b);
    if (caseInsensitive) {
        // Every byte goes through the map: a branch on raw equality first
        // mispredicts on texts that differ only in case.
        for (std::int32_t i = 0; i < n; ++i) {
            unsigned char ca = kUpperCaseMap[ua[i]], cb = kUpperCaseMap[ub[i]];
            if (ca != cb) return ca > cb ? 1 : -1;
        }
    } else if (n > 0) {
        int r = __builtin_memcmp(ua, ub, static_cast<std::size_t>(n));
        if (r != 0) return r > 0 ? 1 : -1;
    }
    if (partialLength > 0 && n >= partialLength) return 0;
    if (lengthA == lengthB) return 0;
    return lengthA > lengthB ? 1 : -1;
}

inline int CompareTextAnsi(std::string_view a, std::string_view b, std::int32_t partialLength,
                           bool caseInsensitive) {
    return CompareBuffersAnsi(a.data(), static_cast<std::int32_t>(a.size()), b.data(),
                              static_cast<std::int32_t>(b.size()), partialLength, caseInsensitive);
}

// A collation with a locale id: the locale's comparison (through the
// platform collator). Raises error 1011 when the locale is not supported.
int CompareBuffersByLocale(std::int32_t collation, const char* a, std::int32_t lengthA,
                           bool caseInsensitive, std::int32_t partialLength,
                           std::int32_t lengthB, const char* b);

inline int CompareBuffersByCollation(std::int32_t collation, const char* a, std::int32_t lengthA,
                                     bool caseInsensitive, std::int32_t partialLength,
                                     std::int32_t lengthB, const char* b) {
    // Collation 0, or flags without a locale id: the binary comparison, case
    // insensitive when asked or when the collation says so.
    if ((collation & kCollationLocaleMask) == 0)
        return CompareBuffersAnsi(a, lengthA, b, lengthB, partialLength,
                                  caseInsensitive || (collation & kCollationCaseInsensitive) != 0);
    return CompareBuffersByLocale(collation, a, lengthA, caseInsensitive, partialLength, lengthB,
                                  b);
}

inline int CompareTextByCollation(std::int32_t collation, std::string_view a, std::string_view b,
                                  std::int32_t partialLength, bool caseInsensitive) {
    return CompareBuffersByCollation(collation, a.data(), static_cast<std::int32_t>(a.size()),
                                     caseInsensitive, partialLength,
                                     static_cast<std::int32_t>(b.size()), b.data());
}

bool SameTextNoCase(std::string_view a, std::string_view b);
// Whether the text is the TRUE text or the FALSE text (compared as
// SameTextNoCase does); value tells which. TRUE is tried first.
bool MatchBooleanText(std::string_view text, std::string_view trueText, std::string_view falseText,
                      bool& value);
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
