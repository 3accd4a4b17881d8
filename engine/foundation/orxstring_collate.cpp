/*
 * Fills message templates, maps the case of Windows-1252 text, compares text under a collation and
 * matches LIKE patterns and "*" masks. The locale id inside a collation picks the path: id 0 uses
 * the two constant case maps and byte comparison, any other id goes to the platform collator. Both
 * pattern entry points run MatchPattern, which asks a CharMatcher about each run of characters,
 * and that takes the same two paths. A collator status other than Ok ends in
 * RaiseCollationFailure, which builds its text with FormatEngineMessage. The maps are the only
 * shared data and are constant.
 */
#include "orxstring_collate.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "collator.h"
#include "orxstring_chars.h"
#include "orxerror.h"
#include "orxstring_text.h"
#include "orxtype.h"

namespace halvo {

// ---------------------------------------------------------------------------
// FormatEngineMessage

namespace {
// One left-to-right pass serves both argument types, since it needs only begin, end, data and
// size. A percent sign cannot be escaped: "%%s" with the argument "x" gives "%x", because the
// first "%" is copied and the "%s" after it is filled. Surplus arguments are ignored.
template <class Args>
std::string FormatImpl(std::string_view templ, const Args& args) {
    std::string out;
    out.reserve(templ.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < templ.size(); ++i) {
        char c = templ[i];
        if (c == '%' && i + 1 < templ.size() && (templ[i + 1] == 's' || templ[i + 1] == 'S') &&
            next != args.end()) {
            out.append(next->data(), next->size());
            ++next;
            // Steps over the "s"; the loop's own increment steps over the "%".
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}
}  // namespace

std::string FormatEngineMessage(std::string_view templ, const std::vector<std::string>& args) {
    return FormatImpl(templ, args);
}

// The views are read only during the call, so temporary strings in the braces live long enough.
std::string FormatEngineMessage(std::string_view templ,
                                std::initializer_list<std::string_view> args) {
    return FormatImpl(templ, args);
}

// ---------------------------------------------------------------------------
// Case maps

namespace {

constexpr bool IsLowerLetter(int c) { return LowerCaseLetters.Contains(static_cast<std::uint8_t>(c)); }
constexpr bool IsUpperLetter(int c) { return UpperCaseLetters.Contains(static_cast<std::uint8_t>(c)); }

// Lower-case letters lie 32 above their capitals, so 228 becomes 196. Four pairs break that
// distance and are listed one by one: 154, 156, 158 and 255. Every other code maps to itself,
// including 223 and 247, which LowerCaseLetters leaves out.
constexpr std::array<unsigned char, 256> MakeUpperMap() {
    std::array<unsigned char, 256> m{};
    for (int c = 0; c < 256; ++c) {
        int u = c;
        if (IsLowerLetter(c)) u = c - 32;
        else if (c == 154) u = 138;
        else if (c == 156) u = 140;
        else if (c == 158) u = 142;
        else if (c == 255) u = 159;
        m[static_cast<std::size_t>(c)] = static_cast<unsigned char>(u);
    }
    return m;
}

// The inverse of MakeUpperMap for every letter pair; a pair added to one must be added to the
// other. Code 215 is not in UpperCaseLetters, so it does not turn into 247.
constexpr std::array<unsigned char, 256> MakeLowerMap() {
    std::array<unsigned char, 256> m{};
    for (int c = 0; c < 256; ++c) {
        int l = c;
        if (IsUpperLetter(c)) l = c + 32;
        else if (c == 138) l = 154;
        else if (c == 140) l = 156;
        else if (c == 142) l = 158;
        else if (c == 159) l = 255;
        m[static_cast<std::size_t>(c)] = static_cast<unsigned char>(l);
    }
    return m;
}

// The longest value, -2147483648, takes 11 characters, so the buffer cannot overflow and the error
// code needs no check. to_chars writes no terminating zero, hence the end pointer.
std::string IntText(std::int32_t v) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Turns a failed collator status into a Value error. The first reason also stands for each status
// not tested below. Callers use their results right after the check, so this must not return.
[[noreturn]] void RaiseCollationFailure(std::int32_t localeId, platform::CollatorStatus status) {
    const char* reason = "The collation's locale is not supported";
    if (status == platform::CollatorStatus::ConversionFailed)
        reason = "The text cannot be converted from the locale's code page";
    else if (status == platform::CollatorStatus::IcuFailure)
        reason = "The locale's collator cannot be created";
    RaiseEngineError(errc::Value, FormatEngineMessage("An error occurred with the %s %s (%s)",
                                                      {"collation", IntText(localeId), reason}));
}

}  // namespace

// Both initializers are constant expressions, so the maps are filled before any dynamic
// initializer runs; the inline comparison in the header can therefore be used from static
// constructors too.
const std::array<unsigned char, 256> kUpperCaseMap = MakeUpperMap();
const std::array<unsigned char, 256> kLowerCaseMap = MakeLowerMap();

std::string UpperCaseAnsi(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = UpperCaseChar(c);
    return out;
}

std::string LowerCaseAnsi(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = LowerCaseChar(c);
    return out;
}

namespace {
// The flags are masked off first, so a collation that holds only flags still takes the binary
// maps.
std::string MapCaseByCollation(std::int32_t collation, std::string_view text, bool upper) {
    std::int32_t localeId = collation & kCollationLocaleMask;
    if (localeId == 0) return upper ? UpperCaseAnsi(text) : LowerCaseAnsi(text);
    std::string out;
    auto status = platform::MapLocaleCase(localeId, upper, text, out);
    if (status != platform::CollatorStatus::Ok) RaiseCollationFailure(localeId, status);
    return out;
}
}  // namespace

std::string UpperCaseByCollation(std::int32_t collation, std::string_view text) {
    return MapCaseByCollation(collation, text, true);
}

std::string LowerCaseByCollation(std::int32_t collation, std::string_view text) {
    return MapCaseByCollation(collation, text, false);
}

std::string UpperCaseText(std::string_view text) { return UpperCaseAnsi(text); }

// Raises the first letter of each word and leaves the others as they are; it does not lower them.
// A word starts at the beginning or after a WordSeparators character. The apostrophe is one, so
// "o'neil" gives "O'Neil", while digits are not, so "3rd" stays unchanged.
std::string CapitalizeWords(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i)
        if (i == 0 || WordSeparators.Contains(text[i - 1]))
            out[i] = UpperCaseChar(out[i]);
    return out;
}

TORXCollationName ParseCollationName(std::string_view name) {
    TORXCollationName r;
    r.name = std::string(name);
    // Flags and suffixes are paired by index, so both arrays must keep the same order.
    bool* flags[] = {&r.caseInsensitive, &r.accentInsensitive, &r.kanaInsensitive,
                     &r.widthInsensitive};
    const char* suffixes[] = {"_CI", "_AI", "_KI", "_WI"};
    for (int i = 0; i < 4; ++i) {
        // Searches in an upper-case copy, so "_ci" counts as well, and finds the suffix anywhere
        // in the name, not just at its end. Suffixes outside the list, such as "_AS", set no flag.
        if (UpperCaseAnsi(r.name).find(suffixes[i]) != std::string::npos) {
            r.name = ReplaceAllText(r.name, suffixes[i], "", true);
            *flags[i] = true;
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// Comparison

int CompareBuffersByLocale(std::int32_t collation, const char* a, std::int32_t lengthA,
                           bool caseInsensitive, std::int32_t partialLength,
                           std::int32_t lengthB, const char* b) {
    platform::CollatorOptions options;
    // Either source can switch case off; a false argument does not override the collation's flag.
    options.caseInsensitive = caseInsensitive || (collation & kCollationCaseInsensitive) != 0;
    options.accentInsensitive = (collation & kCollationAccentInsensitive) != 0;
    options.kanaInsensitive = (collation & kCollationKanaInsensitive) != 0;
    options.widthInsensitive = (collation & kCollationWidthInsensitive) != 0;
    std::int32_t localeId = collation & kCollationLocaleMask;
    if (localeId == 0)
        return CompareBuffersAnsi(a, lengthA, b, lengthB, partialLength, options.caseInsensitive);
    if (lengthA < 0) lengthA = 0;
    if (lengthB < 0) lengthB = 0;
    // With a partial length both sides are cut to it and their trailing spaces count: at 3,
    // "abcdef" and "abc" both become "abc" and are equal. Without one, trailing spaces are
    // dropped, as in CompareBuffersAnsi, so both paths treat padding alike.
    if (partialLength > 0) {
        lengthA = std::min(lengthA, partialLength);
        lengthB = std::min(lengthB, partialLength);
    } else {
        while (lengthA > 0 && a[lengthA - 1] == ' ') --lengthA;
        while (lengthB > 0 && b[lengthB - 1] == ' ') --lengthB;
    }
    int result = 0;
    auto status = platform::CompareLocaleText(
        localeId, options, std::string_view(a, static_cast<std::size_t>(lengthA)),
        std::string_view(b, static_cast<std::size_t>(lengthB)), result);
    if (status != platform::CollatorStatus::Ok) RaiseCollationFailure(localeId, status);
    return result;
}

// Uses the Windows-1252 maps whatever the locale. Trailing spaces do not count, so "Yes " equals
// "YES".
bool SameTextNoCase(std::string_view a, std::string_view b) {
    return CompareTextAnsi(a, b, 0, true) == 0;
}
// Writes value only on a match; when the result is false the caller's old value is still there.
bool MatchBooleanText(std::string_view text, std::string_view trueText, std::string_view falseText,
                      bool& value) {
    if (SameTextNoCase(text, trueText)) {
        value = true;
        return true;
    }
    if (SameTextNoCase(text, falseText)) {
        value = false;
        return true;
    }
    return false;
}
bool SameTextWithCase(std::string_view a, std::string_view b) {
    return CompareTextAnsi(a, b, 0, false) == 0;
}
int CompareTextNoCase(std::string_view a, std::string_view b) {
    return CompareTextAnsi(a, b, 0, true);
}
int CompareTextWithCase(std::string_view a, std::string_view b) {
    return CompareTextAnsi(a, b, 0, false);
}

// ---------------------------------------------------------------------------
// Pattern matching

namespace {

// Compares a run of text characters with a run of pattern characters
// (partial length = the longer run) under the matcher's rule.
struct CharMatcher {
    std::int32_t collation;  // 0 with binary comparison
    bool binary;             // no locale: compare single bytes directly
    bool caseInsensitive;    // only for the binary path

    // Both runs must hold at least one character. The binary path looks at the first byte alone,
    // so MatchPattern offers it no longer runs.
    bool Equal(std::string_view t, std::string_view p) const {
        if (binary) {
            unsigned char a = static_cast<unsigned char>(t[0]);
            unsigned char b = static_cast<unsigned char>(p[0]);
            if (caseInsensitive) {
                a = kUpperCaseMap[a];
                b = kUpperCaseMap[b];
            }
            return a == b;
        }
        // A partial length above 0 stops the comparison from trimming trailing spaces, and the
        // longer run's length cuts off neither side. The false argument loses nothing, because the
        // collation's own case flag still applies.
        auto len = static_cast<std::int32_t>(std::max(t.size(), p.size()));
        return CompareTextByCollation(collation, t, p, len, false) == 0;
    }
};

// Walks text (t) and pattern (q) together and, on a mismatch, goes back to the latest multi
// wildcard to let it cover one more character. Earlier wildcards need no retry. For "abab" and
// "%ab" the first try ends at t = 2 with text left over, the try from 1 fails, and the one from 2
// reaches both ends.
bool MatchPattern(const CharMatcher& m, std::string_view text, std::string_view pattern,
                  char multi, std::optional<char> single, std::optional<char> escape) {
    if (pattern.empty()) return text.empty();
    const std::size_t T = text.size(), P = pattern.size();
    std::size_t t = 0, q = 0;
    bool haveRestart = false;
    std::size_t restartT = 0, restartQ = 0;
    // From this position on the pattern holds only multi wildcards.
    std::size_t trailing = P;
    while (trailing > 0 && pattern[trailing - 1] == multi) --trailing;

    for (;;) {
        while (q < P) {
            // Only multi wildcards remain, so they take whatever text is left, even none.
            if (q >= trailing) return true;
            char pc = pattern[q];
            // A single wildcard at the end must take exactly the last text character. For "abc"
            // and "%_" this fails at t = 0 and 1, and the restarts bring t to 2, where it holds.
            if (single && q == P - 1 && pc == *single) {
                if (t + 1 == T) return true;
                break;
            }
            if (t >= T) {
                break;
            }
            // The character after the escape is compared as plain text, whichever it is. An escape
            // that ends the pattern has nothing to protect and is matched as itself.
            if (escape && pc == *escape && q + 1 < P) {
                if (!m.Equal(text.substr(t, 1), pattern.substr(q + 1, 1))) {
                    break;
                }
                t += 1;
                q += 2;
            } else if (pc == multi) {
                // Starts by covering no text. A later wildcard overwrites the restart point of an
                // earlier one.
                haveRestart = true;
                restartT = t + 1;
                restartQ = q;
                ++q;
                continue;
            } else if (single && pc == *single) {
                ++t;
                ++q;
                continue;
            } else if (m.Equal(text.substr(t, 1), pattern.substr(q, 1))) {
                ++t;
                ++q;
            } else if (!m.binary && q + 1 < P && m.Equal(text.substr(t, 1), pattern.substr(q, 2))) {
                // One text character equals two pattern characters, as a locale may treat sharp s
                // and "ss". The next branch handles the reverse case.
                t += 1;
                q += 2;
            } else if (!m.binary && t + 1 < T && m.Equal(text.substr(t, 2), pattern.substr(q, 1))) {
                t += 2;
                q += 1;
            } else {
                break;
            }
            if (t >= T && q >= P) return true;
        }
        // An exhausted pattern and a failed attempt both restart.
        if (!haveRestart || restartT > T) return false;
        // The wildcard now covers one more text character; it is passed
        // again at once, recording the next restart point.
        t = restartT;
        q = restartQ + 1;
        restartT = t + 1;
    }
}

}  // namespace

// Flags without a locale id select the binary path, where the case flag is the only one that has
// an effect.
bool MatchLikePattern(std::int32_t collation, std::string_view text, std::string_view pattern,
                      char multiWildcard, std::optional<char> singleWildcard,
                      std::optional<char> escape) {
    CharMatcher m{collation, (collation & kCollationLocaleMask) == 0,
                  (collation & kCollationCaseInsensitive) != 0};
    return MatchPattern(m, text, pattern, multiWildcard, singleWildcard, escape);
}

// There is no single wildcard here, so "?" matches only itself. Case is folded with the
// Windows-1252 map, independent of any locale.
bool MatchWildcard(std::string_view text, std::string_view mask, std::optional<char> escape,
                   bool caseSensitive) {
    CharMatcher m{0, true, !caseSensitive};
    return MatchPattern(m, text, mask, '*', std::nullopt, escape);
}

// Skips the wildcards at the end, then judges the first other character to their left. "ab%%"
// passes; "a%b%" fails because a wildcard stands inside the prefix, and even an escaped one there
// gives false. An escape right before the final wildcards also gives false.
bool IsPrefixLikePattern(std::string_view pattern, char multiWildcard,
                         std::optional<char> escape) {
    if (pattern.empty() || pattern.back() != multiWildcard) return false;
    for (std::size_t i = pattern.size() - 1; i-- > 0;) {
        char c = pattern[i];
        if (c == multiWildcard) continue;
        if (escape && c == *escape) return false;
        return pattern.substr(0, i + 1).find(multiWildcard) == std::string_view::npos;
    }
    // The pattern is nothing but wildcards: a prefix pattern with an empty prefix.
    return true;
}

// Works in two steps: strip wildcards from the end, then remove escapes from what is left. With
// "\" as escape, "ab\%%" loses its last "%", keeps the escaped one as text and becomes "ab%",
// length 3. A result of 0 has two meanings: the pattern did not end with the wildcard and is
// unchanged, or it held only wildcards and is now empty.
std::int32_t CutLikePrefix(std::string& pattern, char multiWildcard, std::optional<char> escape) {
    if (pattern.empty() || pattern.back() != multiWildcard) return 0;
    std::string tail;  // escaped wildcards kept as plain characters
    std::size_t end = pattern.size();  // the remaining text is pattern[0, end)
    while (end > 0 && pattern[end - 1] == multiWildcard) {
        if (escape && end >= 2 && pattern[end - 2] == *escape) {
            tail.insert(tail.begin(), multiWildcard);
            end -= 2;
        } else {
            end -= 1;
        }
    }
    std::string result;
    result.reserve(end + tail.size());
    // An escape in the last remaining place has no character to protect and stays as text.
    for (std::size_t i = 0; i < end; ++i) {
        if (escape && pattern[i] == *escape && i + 1 < end) {
            result.push_back(pattern[i + 1]);
            ++i;
        } else {
            result.push_back(pattern[i]);
        }
    }
    result += tail;
    pattern = std::move(result);
    return static_cast<std::int32_t>(pattern.size());
}

}  // namespace halvo
