// The SQL text scanner.
#include "orxstring_scan.h"

#include <limits>
#include <stdexcept>

#include "orxstring_chars.h"

namespace halvo {

namespace {

bool IsNameOrDigitChar(char c) { return NameStartChars.Contains(c) || Digits.Contains(c); }

}  // namespace

std::string ScanSQLText(std::string_view text, std::int32_t& position,
                        const TORXSqlParamCallback& callback, bool tokenMode) {
    const std::size_t length = text.size();
    // Positions are 32-bit and must reach one past the end.
    if (length >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("SQL text too long to scan");
    std::string out;
    if (!tokenMode) out.reserve(length);
    // p is the 0-based index of the next character.
    std::size_t p = position < 1 ? 0 : static_cast<std::size_t>(position - 1);
    const bool copy = !tokenMode;
    auto next = [&](std::size_t i) { return i + 1 < length ? text[i + 1] : '\0'; };
    bool done = false;

    while (p < length && !done) {
        const char c = text[p];
        std::size_t end = p + 1;  // one past the piece examined
        bool isToken = false;     // the piece is the result in token mode
        bool keep = copy;         // the piece goes to the output

        if (BlankChars.Contains(c)) {
            // Blanks are passed over.
        } else if (c == '-' && next(p) == '-') {
            end = p + 2;
            while (end < length && !LineBreakChars.Contains(text[end])) ++end;
        } else if (c == '/' && next(p) == '*') {
            const std::size_t close = text.find("*/", p + 2);
            end = close == std::string_view::npos ? length : close + 2;
        } else if (c == '\'' || c == '"') {
            // Runs to the next quote of the same kind that is not doubled, or
            // to the end of the text when it is not closed.
            end = p + 1;
            while (end < length) {
                if (text[end] == c) {
                    if (end + 1 < length && text[end + 1] == c) {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
            isToken = true;
            keep = true;
        } else if (c == ':') {
            std::string_view name;
            std::size_t markerEnd = p + 1;
            if (next(p) == '"') {
                const std::size_t close = text.find('"', p + 2);
                // An unclosed quoted name is no marker: its text stays as written.
                if (close != std::string_view::npos) {
                    name = text.substr(p + 2, close - (p + 2));
                    markerEnd = close + 1;
                }
            } else {
                std::size_t i = p + 1;
                while (i < length && IsNameOrDigitChar(text[i])) ++i;
                name = text.substr(p + 1, i - (p + 1));
                markerEnd = i;
            }
            if (!name.empty()) {
                if (callback) callback(name, 1);
                out.push_back('?');
                end = markerEnd;
            } else {
                out.push_back(':');
            }
            keep = false;
        } else if (c == ';' || c == '{' || c == '}') {
            // Statement punctuation: copied, never a token.
        } else if (IsNameOrDigitChar(c)) {
            while (end < length && IsNameOrDigitChar(text[end])) ++end;
            isToken = true;
            keep = true;
        } else {
            isToken = true;
            keep = true;
        }

        if (keep) out.append(text.substr(p, end - p));
        p = end;
        if (tokenMode && isToken) done = true;
    }
    position = static_cast<std::int32_t>(p + 1);
    return out;
}

std::string NextSQLToken(std::string_view text, std::int32_t& position) {
    return ScanSQLText(text, position, nullptr, true);
}

}  // namespace halvo
