// The SQL lexer: cuts a source text into tokens one at a time.
//
// The lexer never builds a token list: it holds the one current token (its
// kind and where it starts) and the scan position, and counts line breaks so
// that errors and tree nodes carry a line and a column. The parser derives
// from it and looks ahead only by saving and restoring the lexer state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvo {

// Token kinds. Any other kind is a single character whose code is the kind;
// white space covers codes 0..32, so no single character takes kinds 1..8.
inline constexpr std::uint8_t tokEnd = 0;          // end of text
inline constexpr std::uint8_t tokName = 1;         // identifier
inline constexpr std::uint8_t tokString = 3;       // 'characters'
inline constexpr std::uint8_t tokQuotedName = 4;   // "name"
inline constexpr std::uint8_t tokCharCode = 5;     // #digits
inline constexpr std::uint8_t tokInteger = 6;      // digits
inline constexpr std::uint8_t tokDecimal = 7;      // digits with a point and/or an exponent
inline constexpr std::uint8_t tokByteString = 8;   // X'hex digits'

// The lexer state; positions are 1-based character indexes into the text, a
// position past its length being the end of the text.
struct TORXLexerState {
    std::uint8_t tokenKind = tokEnd;
    std::int32_t scanPosition = 1;    // next character to read
    std::int32_t tokenStart = 1;      // first character of the current token
    std::int32_t tokenLineStart = 1;  // where the token's line begins
    std::int32_t tokenLine = 1;       // line of the current token
    std::int32_t currentLine = 1;     // line being scanned
    std::int32_t lineStart = 1;       // where the current line begins
};

class TORXExprLexer {
public:
    TORXExprLexer() = default;
    virtual ~TORXExprLexer() = default;
    TORXExprLexer(const TORXExprLexer&) = delete;
    TORXExprLexer& operator=(const TORXExprLexer&) = delete;

    // Attaches a source text and resets the state to its start, without
    // reading a token. The text is not copied: it must stay alive and
    // unchanged while it is scanned.
    void ResetSource(std::string_view text);
    // ResetSource, then reads the first token.
    void SetSourceText(std::string_view text) {
        ResetSource(text);
        ReadToken();
    }
    std::string_view SourceText() const { return text_; }

    // Reads the next token and returns its kind, which also becomes the
    // current token kind. Raises the missing-character errors.
    virtual std::uint8_t ReadToken();

    // Token start, token line start and token line from the scan state.
    void MarkTokenStart() {
        state_.tokenStart = state_.scanPosition;
        state_.tokenLineStart = state_.lineStart;
        state_.tokenLine = state_.currentLine;
    }
    // The characters of the current token as written, quotes included.
    std::string_view RawTokenText() const;
    // The token's value: the text between the quotes for strings, quoted
    // names and byte strings; doubled quotes stand for one.
    std::string TokenText() const;
    // The column of the current token (1-based), also at the end of the text.
    std::int32_t TokenErrorColumn() const;

    // Moves one character on; CR, LF and CR LF each count as one line break.
    void AdvanceChar();
    void NewLine() {
        ++state_.currentLine;
        state_.lineStart = state_.scanPosition;
    }
    void SkipWhiteSpace();
    // Skips white space, "--" line comments and "/* */" block comments.
    void SkipWhiteSpaceAndComments();

    std::uint8_t TokenKind() const { return state_.tokenKind; }
    std::int32_t TokenStart() const { return state_.tokenStart; }
    std::int32_t TokenLine() const { return state_.tokenLine; }
    std::int32_t TokenLineStart() const { return state_.tokenLineStart; }
    std::int32_t ScanPosition() const { return state_.scanPosition; }
    std::int32_t CurrentLine() const { return state_.currentLine; }
    std::int32_t LineStart() const { return state_.lineStart; }
    std::int32_t TextLength() const { return length_; }
    bool AtEndOfText() const { return state_.scanPosition > length_; }

    const TORXLexerState& LexerState() const { return state_; }
    void SetLexerState(const TORXLexerState& state) { state_ = state; }

    // The missing-character error for c at the current token start:
    // "Expected %s but instead found %s" while the token start holds a
    // character that is not a line end, else "Missing %s".
    [[noreturn]] void ErrorMissingChar(char c);
    // Raises a compile error at the current token's line and column.
    [[noreturn]] void RaiseTokenError(const std::string& message);

protected:
    // Reports a compile error. Raises error 700 with the line and column;
    // a parser routes it through the expression it compiles. An override
    // must not return.
    [[noreturn]] virtual void RaiseError(const std::string& message, std::int32_t line,
                                         std::int32_t column);

private:
    // Moves over the digits, points (when allowed), exponent letters and
    // signs after them that continue a decimal number; true when it moved.
    bool SkipDecimalPart(bool pointsAllowed);

    char At(std::int32_t position) const {
        return text_[static_cast<std::size_t>(position - 1)];
    }
    bool InText(std::int32_t position) const { return position >= 1 && position <= length_; }

    std::string_view text_;
    std::int32_t length_ = 0;
    TORXLexerState state_;
};

}  // namespace halvo
