/*
 * Checks the SQL text scanner in its two modes: copying a whole text while replacing :name markers
 * with ?, and returning one token per call. The position is 1-based, goes in by reference and
 * comes back just past what was consumed, so a caller walks through a text by repeating the call
 * with the same variable. The Copy helper runs the copy mode once and collects text, marker names
 * and end position for the case table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orxstring_scan.h"

namespace halvo {
namespace {

struct Scanned {
    std::string text;
    std::vector<std::string> names;
    std::int32_t position;
};

Scanned Copy(std::string_view text) {
    Scanned s;
    std::int32_t position = 1;
    s.text = ScanSQLText(
        text, position,
        [&](std::string_view name, std::int32_t mode) {
            // Each marker in these cases, plain or quoted, is reported with mode 1.
            EXPECT_EQ(mode, 1);
            s.names.emplace_back(name);
        },
        false);
    s.position = position;
    return s;
}

TEST(SqlTextScanner, CopyMode) {
    using V = std::vector<std::string>;
    struct Case {
        std::string text;
        std::string out;
        V names;
    };
    // A colon is a marker only when a name or a non-empty quoted name follows at once, so "a: b"
    // stays as it is. Names may start with a digit, an underscore or a byte above 127.
    const Case cases[] = {
        {"SELECT * FROM T WHERE A = :a AND B = :\"b c\"",
         "SELECT * FROM T WHERE A = ? AND B = ?", V{"a", "b c"}},
        {"SELECT ':x', \":y\" FROM T -- :z\n/* :w */ WHERE a: b",
         "SELECT ':x', \":y\" FROM T -- :z\n/* :w */ WHERE a: b", V{}},
        {"'a: b'", "'a: b'", V{}},
        {"x=:p1;{y=:_2}", "x=?;{y=?}", V{"p1", "_2"}},
        {"a=:\xC4pfel+:9", "a=?+?", V{"\xC4pfel", "9"}},
        {"'it''s :x' :y", "'it''s :x' ?", V{"y"}},
        {":", ":", V{}},
        {":\"\"", ":\"\"", V{}},              // empty quoted name: no marker
        {":\"open", ":\"open", V{}},          // unclosed quoted name: kept as written
        {"'open :x", "'open :x", V{}},        // unclosed literal runs to the end
        {"/* open :x", "/* open :x", V{}},    // unclosed comment too
        {"", "", V{}},
    };
    for (const Case& c : cases) {
        const Scanned s = Copy(c.text);
        EXPECT_EQ(s.text, c.out) << c.text;
        EXPECT_EQ(s.names, c.names) << c.text;
        // A scan that consumed n characters ends at n + 1, so the empty text leaves 1.
        EXPECT_EQ(s.position, static_cast<std::int32_t>(c.text.size()) + 1) << c.text;
    }
    // Without a callback the markers are still replaced.
    std::int32_t position = 1;
    EXPECT_EQ(ScanSQLText("a = :b", position, nullptr, false), "a = ?");
}

TEST(SqlTextScanner, TokenMode) {
    const std::string text = "  /* a routine */\r\n PROCEDURE  \"My Proc\"(IN x INTEGER); --end";
    std::int32_t position = 1;
    EXPECT_EQ(NextSQLToken(text, position), "PROCEDURE");
    // Blanks after a token are left for the next call to skip.
    EXPECT_EQ(text.substr(static_cast<std::size_t>(position - 1), 2), "  ");
    EXPECT_EQ(NextSQLToken(text, position), "\"My Proc\"");
    EXPECT_EQ(text[static_cast<std::size_t>(position - 1)], '(');
    // The semicolon and the closing comment yield no token: the call after ")" returns empty text
    // with the position past the end.
    const char* rest[] = {"(", "IN", "x", "INTEGER", ")", ""};
    for (const char* expected : rest) EXPECT_EQ(NextSQLToken(text, position), expected);
    EXPECT_EQ(position, static_cast<std::int32_t>(text.size()) + 1);

    // Markers met on the way come before the token.
    std::vector<std::string> names;
    position = 1;
    const std::string marked = " :a 12.5";
    EXPECT_EQ(ScanSQLText(marked, position,
                          [&](std::string_view n, std::int32_t) { names.emplace_back(n); }, true),
              "?12");
    EXPECT_EQ(names, std::vector<std::string>{"a"});
    // The point is a token of its own, so 12.5 takes three calls.
    EXPECT_EQ(NextSQLToken(marked, position), ".");
}

}  // namespace
}  // namespace halvo
