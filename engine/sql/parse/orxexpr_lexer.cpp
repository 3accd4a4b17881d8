// The SQL lexer.
#include "orxexpr_lexer.h"

#include <cstddef>
#include <limits>

#include "orxerror.h"
#include "orxstring_chars.h"
#include "orxstring_collate.h"

namespace halvo {

namespace {

// Cuts SQL text into tokens, one per ReadToken call. ReadToken skips white space and comments,
// marks where the token starts, then picks a rule by the first character and moves the scan
// position past the token. Token text and error columns are worked out on demand from that start
// and the scan position, so they describe the latest token until the next read. Line breaks are
// counted in AdvanceChar, so any loop that may cross one has to go through it. Errors leave by way
// of the virtual RaiseError, which a derived parser can redirect.
constexpr TORXCharSet kIdentifierChars = [] {
    TORXCharSet set = NameStartChars;
    set.IncludeRange('0', '9');
    return set;
}();

constexpr bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
// The cast keeps bytes from 128 up out of the white space where char is signed and they would
// compare as negative.
constexpr bool IsWhite(char c) { return static_cast<unsigned char>(c) <= 32; }

// The text between the quotes with each doubled quote of the given kinds
// standing for one.
std::string Undouble(std::string_view text, bool singleQuotes, bool doubleQuotes) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out.push_back(c);
        // Skipping the partner here means pairs are taken from the left: it''s gives it's, and
        // four quotes in a row give two.
        if (i + 1 < text.size() && text[i + 1] == c &&
            ((c == '\'' && singleQuotes) || (c == '"' && doubleQuotes)))
            ++i;
    }
    return out;
}

}  // namespace

void TORXExprLexer::ResetSource(std::string_view text) {
    // Positions are 32-bit; two more than the length must still fit.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 2))
        throw EORXException(errc::SqlCompile, "The SQL text is too long");
    text_ = text;
    length_ = static_cast<std::int32_t>(text.size());
    state_ = TORXLexerState{};
}

std::string_view TORXExprLexer::RawTokenText() const {
    const std::int32_t start = state_.tokenStart;
    // A token runs from its start up to, but not including, the scan position. For "ab cd" the
    // first token has start 1 and scan position 3, giving "ab"; the end token starts at length_ +
    // 1 and gives an empty view.
    const std::int32_t end = std::min(state_.scanPosition, length_ + 1);
    if (start < 1 || start >= end) return {};
    return text_.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end - start));
}

std::string TORXExprLexer::TokenText() const {
    const std::string_view raw = RawTokenText();
    switch (state_.tokenKind) {
        case tokString:
        case tokQuotedName:
        case tokByteString: {
            // Both quotes are part of the raw text of a finished token.
            const std::string_view inner =
                raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::string_view{};
            // In a string only the single quote is doubled to escape it, so two double quotes in a
            // row are kept as data.
            if (state_.tokenKind == tokString) return Undouble(inner, true, false);
            return Undouble(inner, true, true);
        }
        default:
            return Undouble(raw, true, true);
    }
}

std::int32_t TORXExprLexer::TokenErrorColumn() const {
    if (InText(state_.tokenStart)) return state_.tokenStart - state_.tokenLineStart + 1;
    // A text ending in a line break has its last line starting past the end, which counts as
    // column 1. Otherwise the end is reported at the last character: for "bc" alone, 2 - 1 + 1 =
    // 2.
    if (length_ < state_.tokenLineStart) return 1;
    return length_ - state_.tokenLineStart + 1;
}

void TORXExprLexer::AdvanceChar() {
    if (state_.scanPosition > length_) return;
    const char c = At(state_.scanPosition);
    if (!IsLineEnd(c)) {
        ++state_.scanPosition;
        return;
    }
    ++state_.scanPosition;
    if (c == '\r' && state_.scanPosition <= length_ && At(state_.scanPosition) == '\n')
        ++state_.scanPosition;
    // Must follow the moves above, because NewLine takes the scan position as the start of the new
    // line.
    NewLine();
}

void TORXExprLexer::SkipWhiteSpace() {
    while (state_.scanPosition <= length_) {
        const char c = At(state_.scanPosition);
        if (!IsWhite(c)) return;
        if (IsLineEnd(c))
            AdvanceChar();
        else
            ++state_.scanPosition;
    }
}

void TORXExprLexer::SkipWhiteSpaceAndComments() {
    for (;;) {
        SkipWhiteSpace();
        std::int32_t& pos = state_.scanPosition;
        if (pos >= length_) return;  // no room for a two-character comment start
        const char c = At(pos);
        const char next = At(pos + 1);
        if (c == '-' && next == '-') {
            // Stops in front of the line end, leaving it for SkipWhiteSpace in the next round,
            // which counts it.
            pos += 2;
            while (pos <= length_ && !IsLineEnd(At(pos))) ++pos;
        } else if (c == '/' && next == '*') {
            pos += 2;
            for (;;) {
                if (pos > length_) {
                    // Moves the token start to the end of the text, so the error is placed there
                    // and reads "Missing /".
                    MarkTokenStart();
                    ErrorMissingChar('/');
                }
                if (At(pos) == '*') {
                    if (pos == length_) {
                        MarkTokenStart();
                        ErrorMissingChar('/');
                    }
                    if (At(pos + 1) == '/') {
                        pos += 2;
                        break;
                    }
                }
                AdvanceChar();
            }
        } else {
            return;
        }
    }
}

std::uint8_t TORXExprLexer::ReadToken() {
    // A reference, not a copy: AdvanceChar and SkipDecimalPart move pos as well.
    std::int32_t& pos = state_.scanPosition;
    if (pos <= length_) SkipWhiteSpaceAndComments();
    MarkTokenStart();
    if (pos > length_) {
        state_.tokenKind = tokEnd;
        return tokEnd;
    }

    std::uint8_t kind;
    const char c = At(pos);
    if (NameStartChars.Contains(c)) {
        if ((c == 'X' || c == 'x') && pos < length_ && At(pos + 1) == '\'') {
            ++pos;
            // Marks again past the X, so the raw text begins at the quote and TokenText can strip
            // one character from each end: X'0A' yields 0A.
            MarkTokenStart();
            AdvanceChar();
            while (pos <= length_ && At(pos) != '\'') AdvanceChar();
            if (pos > length_) {
                MarkTokenStart();
                ErrorMissingChar('\'');
            }
            ++pos;
            kind = tokByteString;
        } else {
            ++pos;
            while (pos <= length_ && kIdentifierChars.Contains(At(pos))) ++pos;
            kind = tokName;
        }
    } else if (c == '#') {
        ++pos;
        while (pos <= length_ && Digits.Contains(At(pos))) ++pos;
        kind = tokCharCode;
    } else if (c == '\'') {
        AdvanceChar();
        for (;;) {
            if (pos > length_) {
                MarkTokenStart();
                ErrorMissingChar('\'');
            }
            if (At(pos) == '\'') {
                // A doubled quote stays inside the string; a single one ends it.
                if (pos < length_ && At(pos + 1) == '\'') {
                    pos += 2;
                    continue;
                }
                ++pos;
                break;
            }
            AdvanceChar();
        }
        kind = tokString;
    } else if (c == '"') {
        ++pos;
        for (;;) {
            // Unlike a string, a quoted name cannot cross a line end, so plain increments are
            // enough in this loop.
            if (pos > length_ || IsLineEnd(At(pos))) {
                MarkTokenStart();
                ErrorMissingChar('"');
            }
            if (At(pos) == '"') {
                if (pos < length_ && At(pos + 1) == '"') {
                    pos += 2;
                    continue;
                }
                ++pos;
                break;
            }
            ++pos;
        }
        kind = tokQuotedName;
    } else if (Digits.Contains(c)) {
        ++pos;
        while (pos <= length_ && Digits.Contains(At(pos))) ++pos;
        // Without a further part, 12 is an integer; in 12.5 the point moves the scan on and makes
        // it a decimal.
        kind = SkipDecimalPart(true) ? tokDecimal : tokInteger;
    } else if (c == '.' && pos < length_ && Digits.Contains(At(pos + 1))) {
        ++pos;
        // The point is already consumed and no other is allowed, so .5.2 becomes the two tokens .5
        // and .2.
        SkipDecimalPart(false);
        kind = tokDecimal;
    } else {
        ++pos;
        kind = static_cast<std::uint8_t>(c);
    }
    state_.tokenKind = kind;
    return kind;
}

// Callers have consumed at least one character, which keeps the look back at pos - 1 inside the
// text.
bool TORXExprLexer::SkipDecimalPart(bool pointsAllowed) {
    const std::int32_t start = state_.scanPosition;
    std::int32_t& pos = state_.scanPosition;
    while (pos <= length_) {
        const char d = At(pos);
        // A sign belongs to the number only directly after an exponent letter.
        if (Digits.Contains(d) || (pointsAllowed && d == '.') || ExponentLetters.Contains(d) ||
            (SignChars.Contains(d) && ExponentLetters.Contains(At(pos - 1))))
            ++pos;
        else
            break;
    }
    return pos > start;
}

void TORXExprLexer::ErrorMissingChar(char c) {
    // Has to be a named local, since the message arguments are views into it.
    const std::string what(1, c);
    if (InText(state_.tokenStart) && !IsLineEnd(At(state_.tokenStart)))
        RaiseTokenError(FormatEngineMessage("Expected %s but instead found %s",
                                            {std::string_view(what), RawTokenText()}));
    RaiseTokenError(FormatEngineMessage("Missing %s", {std::string_view(what)}));
}

void TORXExprLexer::RaiseTokenError(const std::string& message) {
    RaiseError(message, state_.tokenLine, TokenErrorColumn());
    // An override that returned: raise the error here after all.
    throw EORXException(errc::SqlCompile, message, state_.tokenLine, TokenErrorColumn());
}

void TORXExprLexer::RaiseError(const std::string& message, std::int32_t line,
                               std::int32_t column) {
    throw EORXException(errc::SqlCompile, message, line, column);
}

}  // namespace halvo
