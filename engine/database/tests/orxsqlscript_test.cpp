// The SQL scripts under tests/sql as test cases of this program (the list
// CMake found at configure time), and the harness's own text rules.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "orxsqlscript.h"

using namespace halvo::testing;

namespace {

// Registers every listed script before the tests run.
const bool kScriptsRegistered = [] {
    std::vector<std::string> scripts;
    std::ifstream list(HALVO_SQL_SCRIPT_LIST);
    // The list holds one script path per line; an empty line is passed over, so that it does not
    // become a case with no file.
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) scripts.push_back(line);
    RegisterSqlScriptTests(scripts, HALVO_SQL_SCRIPT_ROOT);
    // The value itself carries nothing: initialising the constant is what runs the lambda, ahead
    // of main, so the cases exist when GoogleTest starts.
    return true;
}();

TEST(SqlScriptText, ValuesNeedingQuotesAreQuotedWithInnerQuotesDoubled) {
    struct Case {
        std::string value;
        bool isNull;
        std::string text;
    };
    // A quote alone does not call for quoting, so it's stays bare, while 'x | is quoted for its
    // bar and its own quote doubled. A NULL and the text NULL both come out as NULL, so an
    // expected row cannot tell them apart.
    const Case cases[] = {
        {"abc", false, "abc"},     {"", false, "''"},         {" a", false, "' a'"},
        {"a ", false, "'a '"},     {"a|b", false, "'a|b'"},   {"it's", false, "it's"},
        {"'x |", false, "'''x |'"}, {"", true, "NULL"},        {"NULL", false, "NULL"},
    };
    for (const Case& c : cases) EXPECT_EQ(ScriptValueText(c.value, c.isNull), c.text) << c.value;
}

TEST(SqlScriptText, RowsSplitIntoTheirFieldsAroundQuotedValues) {
    EXPECT_EQ(SplitScriptRow("1 | abc | NULL"), (std::vector<std::string>{"1", "abc", "NULL"}));
    // The bar inside the quotes does not split, and '' still counts as a field, an empty one.
    EXPECT_EQ(SplitScriptRow("'a | b' | ''"), (std::vector<std::string>{"a | b", ""}));
    EXPECT_EQ(SplitScriptRow("'it''s' | 2"), (std::vector<std::string>{"it's", "2"}));
    EXPECT_EQ(SplitScriptRow("one"), (std::vector<std::string>{"one"}));
}

TEST(SqlScriptText, MessagesMatchExactlyOrUpToAFinalStar) {
    EXPECT_TRUE(ScriptMessageMatches("The table t does not exist", "The table t does not exist"));
    // Without a final star a longer message fails, even by one character.
    EXPECT_FALSE(ScriptMessageMatches("The table t does not exist", "The table t does not exist!"));
    EXPECT_TRUE(ScriptMessageMatches("The table *", "The table t does not exist"));
    EXPECT_FALSE(ScriptMessageMatches("The view *", "The table t does not exist"));
}

}  // namespace
