#include <gtest/gtest.h>

#include <string>

#include "orxconsts.h"

namespace halvo {
namespace {

TEST(SqlWords, LookupTable) {
    enum Table { Function, Statement, Procedural };
    struct Case {
        Table table;
        const char* text;
        int id;
    };
    const Case cases[] = {
        {Function, "ceiling", 29},       {Function, "Ceil", 29},        {Function, "CEIL", 29},
        {Function, "char_length", 68},   {Function, "CHARACTER_LENGTH", 68},
        {Function, "length", 68},        {Function, "ABORTED", 17},     {Function, "ABORT", 0},
        {Function, "log", 71},           {Function, "log10", 72},       {Function, "ln", 71},
        {Function, "Upper", 107},        {Function, "ucase", 107},      {Function, "trim", 101},
        {Function, "ALLTRIM", 102},      {Function, "substr  ", 97},    {Function, "", 0},
        {Function, "SUMSQUARE", 0},      {Function, "COUNTX", 0},
        {Procedural, "ABORT", 178},      {Procedural, "while", 210},    {Procedural, "Set", 202},
        {Procedural, "RETURN", 0},       {Procedural, "", 0},
        {Statement, "TABLE", 244},       {Statement, "select", 244},    {Statement, "RESET", 0},
        {Statement, "verify", 250},      {Statement, "Alter", 211},     {Statement, "", 0},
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
        for (std::size_t i = 1; i < t.words.size(); ++i)
            EXPECT_EQ(CompareSqlWords(t.words[i - 1], t.words[i]), -1)
                << t.name << ": " << t.words[i - 1] << " / " << t.words[i];
        // Every word is found at its own place, also in lower case.
        for (std::size_t i = 0; i < t.words.size(); ++i) {
            std::string lower(t.words[i]);
            for (char& ch : lower)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
            EXPECT_EQ(FindSqlWord(t.words, lower), static_cast<int>(i)) << lower;
        }
    }
    EXPECT_EQ(FunctionIds().size(), FunctionNames().size());
    EXPECT_EQ(StatementIds().size(), StatementWords().size());
    EXPECT_EQ(ProceduralIds().size(), ProceduralWords().size());
    for (std::uint8_t id : FunctionIds()) EXPECT_TRUE(id >= fnFirst && id <= fnLast);
    for (std::uint8_t id : StatementIds()) EXPECT_TRUE(id >= stFirst && id <= stLast);
    for (std::uint8_t id : ProceduralIds()) EXPECT_TRUE(id >= psFirst && id <= psLast);
}

TEST(SqlWords, EngineOrder) {
    // Upper-cased codes: "_" (95) sorts after every letter, unlike strcasecmp.
    EXPECT_EQ(CompareSqlWords("CHARACTER_LENGTH", "char_length"), -1);
    EXPECT_EQ(CompareSqlWords("LOG", "LOG10"), -1);
    EXPECT_EQ(CompareSqlWords("abc  ", "ABC"), 0);
    EXPECT_EQ(CompareSqlWords("\xFF", "\x9F"), 0);  // y with diaeresis folds upward
    EXPECT_EQ(CompareSqlWords("B", "a"), 1);
    EXPECT_EQ(FindSqlWord(ReservedWords(), "xml"), 270);
    EXPECT_EQ(FindSqlWord(StatementNames(), "alter text"), 10);
    EXPECT_EQ(FindSqlWord(LiteralWords(), "Null"), 1);
}

}  // namespace
}  // namespace halvo
