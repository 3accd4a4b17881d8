/*
 * Checks the SQL word tables and the functions that search them. The lookup test goes from a word
 * to its code, while the table test walks each word list and asks FindSqlWord for the index of
 * every word in it. The table test also demands the order of CompareSqlWords, which the last test
 * pins with single pairs. Another test covers the way back, from a code to the name of its
 * constant. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "orxconsts.h"
#include "orxexpr_test_support.h"

namespace halvo {
namespace {

TEST(SqlWords, LookupTable) {
    // The same word can stand in one table and be missing in another, so each case names its
    // table. ABORT gives psAbort as a procedural word but 0 as a function or a statement, 0 being
    // the answer for an unknown or empty word.
    enum Table { Function, Statement, Procedural };
    struct Case {
        Table table;
        const char* text;
        int id;
    };
    const Case cases[] = {
        {Function, "ceiling", fnCeiling},      {Function, "Ceil", fnCeiling},
        {Function, "CEIL", fnCeiling},         {Function, "char_length", fnLength},
        {Function, "CHARACTER_LENGTH", fnLength}, {Function, "length", fnLength},
        {Function, "ABORTED", fnAborted},      {Function, "ABORT", 0},
        {Function, "log", fnLn},               {Function, "log10", fnLog10},
        {Function, "ln", fnLn},                {Function, "Upper", fnUpper},
        {Function, "ucase", fnUpper},          {Function, "trim", fnTrim},
        {Function, "ALLTRIM", fnAllTrim},      {Function, "substr  ", fnSubstring},
        {Function, "", 0},                     {Function, "SUMSQUARE", 0},
        {Function, "COUNTX", 0},
        {Procedural, "ABORT", psAbort},        {Procedural, "while", psWhile},
        {Procedural, "Set", psSet},            {Procedural, "RETURN", 0},
        {Procedural, "", 0},
        {Statement, "TABLE", stSelect},        {Statement, "select", stSelect},
        {Statement, "RESET", 0},               {Statement, "verify", stVerifyTable},
        {Statement, "Alter", stAlter},         {Statement, "", 0},
        {Statement, "ABORT", 0},
    };
    for (const Case& c : cases) {
        std::uint8_t id = 0;
        switch (c.table) {
            case Function: id = FunctionIdOf(c.text); break;
            case Statement: id = StatementIdOf(c.text); break;
            case Procedural: id = ProceduralIdOf(c.text); break;
        }
        EXPECT_EQ(id, c.id) << c.text;
    }
}

TEST(SqlWords, TablesStrictlySortedAndComplete) {
    struct Entry {
        const char* name;
        std::span<const std::string_view> words;
        std::size_t count;
    };
    const Entry tables[] = {
        {"functions", FunctionNames(), 86},    {"statements", StatementWords(), 30},
        {"procedural", ProceduralWords(), 27}, {"reserved", ReservedWords(), 271},
        {"statement names", StatementNames(), 59}, {"types", TypeWords(), 35},
        {"literals", LiteralWords(), 3},
    };
    for (const Entry& t : tables) {
        EXPECT_EQ(t.words.size(), t.count) << t.name;
        // Starting at 1 keeps i - 1 from wrapping. The result must be -1 for each pair of
        // neighbours, so a duplicate, which compares 0, fails just like a wrong order.
        for (std::size_t i = 1; i < t.words.size(); ++i)
            EXPECT_EQ(CompareSqlWords(t.words[i - 1], t.words[i]), -1)
                << t.name << ": " << t.words[i - 1] << " / " << t.words[i];
        // Every word is found at its own place, also in lower case.
        for (std::size_t i = 0; i < t.words.size(); ++i) {
            // The table gives read-only views, so the word is copied before its letters change.
            // Adding 32 turns A (65) into a (97); digits, blanks and underscores stay as they are.
            std::string lower(t.words[i]);
            for (char& ch : lower)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
            EXPECT_EQ(FindSqlWord(t.words, lower), static_cast<int>(i)) << lower;
        }
    }
    // An index found in a word list must also be valid in its list of ids, so the two have to be
    // equally long.
    EXPECT_EQ(FunctionIds().size(), FunctionNames().size());
    EXPECT_EQ(StatementIds().size(), StatementWords().size());
    EXPECT_EQ(ProceduralIds().size(), ProceduralWords().size());
    for (std::uint8_t id : FunctionIds()) EXPECT_TRUE(id >= fnFirst && id <= fnLast);
    for (std::uint8_t id : StatementIds()) EXPECT_TRUE(id >= stFirst && id <= stLast);
    for (std::uint8_t id : ProceduralIds()) EXPECT_TRUE(id >= psFirst && id <= psLast);
}

// The test dumps show codes by the names of their constants: every assigned
// code has exactly one, and range markers give way to the code's own name.
TEST(SqlWords, EveryCodeHasItsConstantsName) {
    for (int code = 1; code <= stLast; ++code) {
        const std::string name = test::CodeName(tkStatement, static_cast<std::uint8_t>(code));
        // These two codes have no constant, so CodeName falls back to the decimal digits.
        if (code == 188 || code == 238) {
            EXPECT_EQ(name, std::to_string(code)) << "unassigned";
        } else {
            // The size is tested first so that the check on name[0] has a letter to look at. A
            // code that fell back to digits fails here.
            EXPECT_TRUE(name.size() > 2 && name[0] >= 'a' && name[0] <= 'z') << code << " " << name;
        }
    }
    struct Case {
        std::uint8_t kind;
        std::uint8_t code;
        const char* name;
    };
    const Case cases[] = {
        {tkBinaryOperator, opAdd, "opAdd"},         {tkFunctionCall, fnFirst, "fnAborted"},
        {tkFunctionCall, fnLast, "fnUpper"},         {tkPredicate, prNotLike, "prNotLike"},
        {tkJoin, clInnerJoin, "clInnerJoin"},        {tkProceduralStatement, psFirst, "psAbort"},
        {tkStatement, stCreate, "stCreate"},         {tkStatement, stLast, "stVerifyTable"},
        {tkClause, fnCaseResults, "fnCaseResults"},  {tkClause, 1, "kDefinition"},
        {tkStatement, 251, "251"},
    };
    // The cast to int makes a failure print the code as a number; a std::uint8_t would be streamed
    // as a character.
    for (const Case& c : cases) EXPECT_EQ(test::CodeName(c.kind, c.code), c.name) << int(c.code);
    EXPECT_EQ(test::ObjectKindName(9), "okTable");
    EXPECT_EQ(test::ObjectKindName(-1), "okFile");
    EXPECT_EQ(test::ObjectKindName(17), "17");
}

TEST(SqlWords, EngineOrder) {
    // Upper-cased codes: "_" (95) sorts after every letter, unlike strcasecmp.
    EXPECT_EQ(CompareSqlWords("CHARACTER_LENGTH", "char_length"), -1);
    // A word that is the beginning of a longer one sorts first, while trailing blanks, as in the
    // next check, do not count.
    EXPECT_EQ(CompareSqlWords("LOG", "LOG10"), -1);
    EXPECT_EQ(CompareSqlWords("abc  ", "ABC"), 0);
    EXPECT_EQ(CompareSqlWords("\xFF", "\x9F"), 0);  // y with diaeresis folds upward
    EXPECT_EQ(CompareSqlWords("B", "a"), 1);
    // This is the last of the 271 reserved words, hence index 270.
    EXPECT_EQ(FindSqlWord(ReservedWords(), "xml"), 270);
    EXPECT_EQ(FindSqlWord(StatementNames(), "alter text"), 10);
    EXPECT_EQ(FindSqlWord(LiteralWords(), "Null"), 1);
}

}  // namespace
}  // namespace halvo
