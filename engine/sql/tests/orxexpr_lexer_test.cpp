/*
 * Runs short expression texts through TORXExprLexer and compares the tokens, positions and errors
 * with expected tables. Loading a text already makes its first token current, so the tests look
 * first and call ReadToken afterwards, until tokEnd appears. Lines and columns count from 1, and
 * the end token sits on the last character of the last line, or at column 1 if that line is empty.
 * An unfinished comment, string or quoted name ends in an EORXException, which passes through a
 * virtual RaiseError that a subclass can replace.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orxerror.h"
#include "orxexpr_lexer.h"

namespace halvo {
namespace {

struct Tok {
    int kind;
    std::string text;
    int line;
    int column;
    // Compares all four fields, so a token with the right text at the wrong column still fails its
    // row.
    bool operator==(const Tok&) const = default;
};

// gtest picks this operator up by argument lookup to print both lists when a row fails.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
    return os << "(" << t.kind << ", '" << t.text << "', " << t.line << ", " << t.column << ")";
}

std::vector<Tok> Lex(const std::string& text) {
    TORXExprLexer lexer;
    lexer.SetSourceText(text);
    std::vector<Tok> tokens;
    for (;;) {
        // The current token is recorded before the end test, so each list closes with the end
        // token and its position.
        tokens.push_back({lexer.TokenKind(), lexer.TokenText(), lexer.TokenLine(),
                          lexer.TokenErrorColumn()});
        if (lexer.TokenKind() == tokEnd) break;
        lexer.ReadToken();
    }
    return tokens;
}

TEST(Lexer, TokenTable) {
    using V = std::vector<Tok>;
    struct Case {
        std::string text;
        V tokens;
    };
    // The lexer splits without judging sense: 1else gives the number 1e and the name lse. The kind
    // of a single character is its unsigned byte value, so \xD7 expects 0xD7 and not a negative
    // number. X'0AFF' is placed at column 2, the quote, and a space after the x makes it a name
    // and a plain string instead.
    const Case cases[] = {
        {"", V{{0, "", 1, 1}}},
        {"  -- only a comment", V{{0, "", 1, 19}}},
        {" /* a\nb */ -- c\n", V{{0, "", 3, 1}}},
        {"1else", V{{7, "1e", 1, 1}, {1, "lse", 1, 3}, {0, "", 1, 5}}},
        {".5", V{{7, ".5", 1, 1}, {0, "", 1, 2}}},
        {". 5", V{{'.', ".", 1, 1}, {6, "5", 1, 3}, {0, "", 1, 3}}},
        {"'it''s'", V{{3, "it's", 1, 1}, {0, "", 1, 7}}},
        {"X'0AFF'", V{{8, "0AFF", 1, 2}, {0, "", 1, 7}}},
        {"x 'ab'", V{{1, "x", 1, 1}, {3, "ab", 1, 3}, {0, "", 1, 6}}},
        {"\"a\"\"b\" \"SELECT\"", V{{4, "a\"b", 1, 1}, {4, "SELECT", 1, 8}, {0, "", 1, 15}}},
        {"#65#", V{{5, "#65", 1, 1}, {5, "#", 1, 4}, {0, "", 1, 4}}},
        {"1.2.3 1+2", V{{7, "1.2.3", 1, 1}, {6, "1", 1, 7}, {'+', "+", 1, 8}, {6, "2", 1, 9},
                        {0, "", 1, 9}}},
        {"1.5E-3 12e+ .5e5.1", V{{7, "1.5E-3", 1, 1}, {7, "12e+", 1, 8}, {7, ".5e5", 1, 13},
                                 {7, ".1", 1, 17}, {0, "", 1, 18}}},
        {"a_1$<=", V{{1, "a_1", 1, 1}, {'$', "$", 1, 4}, {'<', "<", 1, 5}, {'=', "=", 1, 6},
                     {0, "", 1, 6}}},
        {"\xC4pfel\xD7_\xFF", V{{1, "\xC4pfel", 1, 1}, {0xD7, "\xD7", 1, 6},
                                {1, "_\xFF", 1, 7}, {0, "", 1, 8}}},
        {"a-b--c\n/", V{{1, "a", 1, 1}, {'-', "-", 1, 2}, {1, "b", 1, 3}, {'/', "/", 2, 1},
                        {0, "", 2, 1}}},
        {"a/**/b", V{{1, "a", 1, 1}, {1, "b", 1, 6}, {0, "", 1, 6}}},
        // Line breaks: CR, LF and CR LF count one each, CR CR two.
        {"a\rb\nc\r\nd\r\re", V{{1, "a", 1, 1}, {1, "b", 2, 1}, {1, "c", 3, 1}, {1, "d", 4, 1},
                                {1, "e", 6, 1}, {0, "", 6, 1}}},
        {"  a\r\n  bc\n", V{{1, "a", 1, 3}, {1, "bc", 2, 3}, {0, "", 3, 1}}},
        // A string may span lines; the next token is on the string's last line.
        {"'a\r\nb' x", V{{3, "a\r\nb", 1, 1}, {1, "x", 2, 4}, {0, "", 2, 4}}},
    };
    for (const Case& c : cases) EXPECT_EQ(Lex(c.text), c.tokens) << c.text;
}

TEST(Lexer, RawTokenTextKeepsQuotes) {
    TORXExprLexer lexer;
    // Raw text keeps the outer and doubled quotes that TokenText removes, but not the X before the
    // last literal.
    const std::string text = "'it''s' \"a\"\"b\" X'0A'";
    lexer.SetSourceText(text);
    EXPECT_EQ(lexer.RawTokenText(), "'it''s'");
    lexer.ReadToken();
    EXPECT_EQ(lexer.RawTokenText(), "\"a\"\"b\"");
    lexer.ReadToken();
    EXPECT_EQ(lexer.RawTokenText(), "'0A'");
    lexer.ReadToken();
    EXPECT_EQ(lexer.RawTokenText(), "");
}

TEST(Lexer, LookaheadByState) {
    TORXExprLexer lexer;
    const std::string text = "a b";
    lexer.SetSourceText(text);
    // Taken while a is current; restoring it brings a back without another ReadToken.
    const TORXLexerState saved = lexer.LexerState();
    EXPECT_EQ(lexer.ReadToken(), tokName);
    EXPECT_EQ(lexer.TokenText(), "b");
    lexer.SetLexerState(saved);
    EXPECT_EQ(lexer.TokenText(), "a");
    // A new source starts again at line 1.
    const std::string second = "\n\nz";
    lexer.SetSourceText(second);
    EXPECT_EQ(lexer.TokenLine(), 3);
    lexer.SetSourceText(text);
    EXPECT_EQ(lexer.TokenLine(), 1);
}

TEST(Lexer, MissingCharacterErrors) {
    struct Case {
        std::string text;
        std::string message;
        int line;
        int column;
    };
    // In 'ab'' the doubled quote belongs to the string, which therefore stays open. A quoted name
    // may not cross a line break, and its error sits on the break itself: column 4 for "ab plus a
    // line feed, but column 3 where the text just stops.
    const Case cases[] = {
        {"/* abc", "Missing /", 1, 6},
        {"a /* abc *", "Expected / but instead found ", 1, 10},
        {"x\n/* a\r\n*", "Expected / but instead found ", 3, 1},
        {"'abc", "Missing '", 1, 4},
        {"select\n'ab''", "Missing '", 2, 5},
        {"\"ab\ncd\"", "Missing \"", 1, 4},
        {"\"ab\r\ncd\"", "Missing \"", 1, 4},
        {"\"ab", "Missing \"", 1, 3},
        {"X'0A", "Missing '", 1, 4},
        {"a\n'", "Missing '", 2, 1},
        {"a\n'\n", "Missing '", 3, 1},
    };
    for (const Case& c : cases) {
        TORXExprLexer lexer;
        try {
            // Must be inside the try, because a text such as 'abc already fails while its first
            // token is read here.
            lexer.SetSourceText(c.text);
            while (lexer.ReadToken() != tokEnd) {
            }
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const EORXException& e) {
            EXPECT_EQ(e.ErrorCode(), 700) << c.text;
            EXPECT_EQ(e.ErrorMessage(), c.message) << c.text;
            EXPECT_EQ(e.ErrorLine(), c.line) << c.text;
            EXPECT_EQ(e.ErrorColumn(), c.column) << c.text;
        }
    }
}

// A parser routes errors through its own reporting.
class RoutingLexer : public TORXExprLexer {
public:
    std::string reported;

protected:
    [[noreturn]] void RaiseError(const std::string& message, std::int32_t line,
                                 std::int32_t column) override {
        // Recorded before the throw, as this function may not return to the lexer.
        reported = message + "@" + std::to_string(line) + ":" + std::to_string(column);
        throw EORXException(700, "routed");
    }
};

TEST(Lexer, ErrorsGoThroughTheOverride) {
    RoutingLexer lexer;
    const std::string text = "  'x";
    EXPECT_THROW(lexer.SetSourceText(text), EORXException);
    EXPECT_EQ(lexer.reported, "Missing '@1:4");
}

}  // namespace
}  // namespace halvo
