/*
 * Checks case mapping, text comparison, collation names and pattern matching, under the binary
 * collation 0 and under Windows locale collations. A collation number joins a locale id with flags
 * for ignoring case or accents, and one set of functions serves both kinds. Upper case and LIKE
 * results are held against tables produced by Python and SQLite, so the expected values do not
 * come from the code being tested. Whole-text comparison drops trailing blanks, whereas pattern
 * matching counts them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orxstring.h"
#include "orxtype.h"

using namespace halvo;

namespace {

// Python's cp1252 upper-casing of every byte, where it gives one 1252
// character; -1 where it does not (undefined bytes, ß, µ, ƒ).
// Generated with: bytes([b]).decode('cp1252').upper().encode('cp1252').
const int kPythonUpper[256] = {
       0,    1,    2,    3,    4,    5,    6,    7,    8,    9,   10,   11,   12,   13,   14,   15,
      16,   17,   18,   19,   20,   21,   22,   23,   24,   25,   26,   27,   28,   29,   30,   31,
      32,   33,   34,   35,   36,   37,   38,   39,   40,   41,   42,   43,   44,   45,   46,   47,
      48,   49,   50,   51,   52,   53,   54,   55,   56,   57,   58,   59,   60,   61,   62,   63,
      64,   65,   66,   67,   68,   69,   70,   71,   72,   73,   74,   75,   76,   77,   78,   79,
      80,   81,   82,   83,   84,   85,   86,   87,   88,   89,   90,   91,   92,   93,   94,   95,
      96,   65,   66,   67,   68,   69,   70,   71,   72,   73,   74,   75,   76,   77,   78,   79,
      80,   81,   82,   83,   84,   85,   86,   87,   88,   89,   90,  123,  124,  125,  126,  127,
     128,   -1,  130,   -1,  132,  133,  134,  135,  136,  137,  138,  139,  140,   -1,  142,   -1,
      -1,  145,  146,  147,  148,  149,  150,  151,  152,  153,  138,  155,  140,   -1,  142,  159,
     160,  161,  162,  163,  164,  165,  166,  167,  168,  169,  170,  171,  172,  173,  174,  175,
     176,  177,  178,  179,  180,   -1,  182,  183,  184,  185,  186,  187,  188,  189,  190,  191,
     192,  193,  194,  195,  196,  197,  198,  199,  200,  201,  202,  203,  204,  205,  206,  207,
     208,  209,  210,  211,  212,  213,  214,  215,  216,  217,  218,  219,  220,  221,  222,   -1,
     192,  193,  194,  195,  196,  197,  198,  199,  200,  201,  202,  203,  204,  205,  206,  207,
     208,  209,  210,  211,  212,  213,  214,  247,  216,  217,  218,  219,  220,  221,  222,  159,
};

// Generated with python3 sqlite3, PRAGMA case_sensitive_like=1, ESCAPE '\'.
const char* const kLikeTexts[] = {"", "a", "ab", "abc", "ABC", "abcabc", "a_b", "a%b", "axb", "10%", "105", "aaa", "a\\b", "mississippi", " a ", "abc  "};
// Column n of kLikeExpected belongs to pattern n here, so adding or moving a pattern means
// changing all the rows. In the source "\\" is one backslash, the escape character. An escape
// before an ordinary letter just means that letter: "\\a\\b\\c" matches "abc". Blanks count, so
// "abc" does not match the text "abc  ".
const char* const kLikePatterns[] = {"", "%", "%%", "_", "__", "___", "a%", "%c", "a_c", "%b%", "abc%%", "abc", "a\\_b", "a\\%b", "10\\%", "%\\%", "_%_", "%a%a%", "a%c", "%ss%pi", "m%i%s%", "%abc", "a%b%c", "_b_", "%_", "a\\\\b", "\\a\\b\\c", "%s_s%", "abc_", " a%"};
// One row per text, one column per pattern: 1 matches.
const char* const kLikeExpected[] = {
    "111000000000000000000000000000",
    "011100100000000000000000100000",
    "011010100100000010000000100000",
    "011001111111000010100111101000",
    "011001000000000010000000100000",
    "011000110110000011100110100000",
    "011001100100100010000000100000",
    "011001100100010010000000100000",
    "011001100100000010000000100000",
    "011001000000001110000000100000",
    "011001000000000010000000100000",
    "011001100000000011000000100000",
    "011001100100000010000000110000",
    "011000000000000010011000100100",
    "011001000000000010000000100001",
    "011000100110000010000000100000",
};

}  // namespace

TEST(CaseMaps, AgreeWithPythonCp1252UpperCase) {
    for (int b = 0; b < 256; ++b) {
        // The cast to unsigned char is needed because bytes from 128 up would be negative where
        // char is signed and could not equal the table's values.
        int got = static_cast<unsigned char>(UpperCaseChar(static_cast<char>(b)));
        // Where Python gives no single 1252 character the byte stays as it is.
        int expected = kPythonUpper[b] >= 0 ? kPythonUpper[b] : b;
        EXPECT_EQ(got, expected) << "byte " << b;
    }
    EXPECT_EQ(static_cast<unsigned char>(UpperCaseChar('\xFF')), 159);
    EXPECT_EQ(static_cast<unsigned char>(UpperCaseChar('\xDF')), 223);
    EXPECT_EQ(static_cast<unsigned char>(UpperCaseChar('\xB5')), 181);
    EXPECT_EQ(static_cast<unsigned char>(LowerCaseChar('\x8A')), 154);
    // Lower case is the inverse of upper case on every letter that has both.
    for (int b = 0; b < 256; ++b) {
        char u = UpperCaseChar(static_cast<char>(b));
        // Bytes that upper-casing leaves alone are skipped. For the others, such as E4 to C4 and
        // back to E4, the way back must give the same byte, so no two lower-case letters may share
        // one capital.
        if (u != static_cast<char>(b)) {
            EXPECT_EQ(LowerCaseChar(u), static_cast<char>(b)) << b;
        }
    }
    EXPECT_EQ(UpperCaseAnsi("stra\xDF" "e"), "STRA\xDF" "E");
    EXPECT_EQ(LowerCaseAnsi("\xC4PFEL"), "\xE4pfel");
    EXPECT_EQ(UpperCaseByCollation(kCollationCaseInsensitive, "abc"), "ABC");
    // Only the first letter of a word is changed; the rest keeps its case, so "wORLD" becomes
    // "WORLD". A hyphen starts a new word, while a word that begins with a digit stays as it is.
    EXPECT_EQ(CapitalizeWords("hello wORLD-x 1abc \xE9t\xE9"), "Hello WORLD-X 1abc \xC9t\xE9");
}

TEST(CompareTextAnsi, TrimsPartialAndCase) {
    struct Row {
        const char* a;
        const char* b;
        // 0 compares whole texts without their trailing blanks. A positive number compares at most
        // that many characters, so "abc" and "abd" are equal at 2. Blanks count then: "ab " is
        // greater than "ab" at 3. A number beyond both ends does no harm, as the two empty texts
        // with 5 show.
        int partial;
        bool ci;
        int expected;
    } rows[] = {
        {"abc", "abc  ", 0, false, 0},   {"abc", "abd", 0, false, -1},
        {"abd", "abc", 0, false, 1},     {"ABC", "abc", 0, false, -1},
        {"ABC", "abc", 0, true, 0},      {"abc", "abd", 2, false, 0},
        {"ab", "abc", 0, false, -1},     {"ab", "abc", 3, false, -1},
        {"abc", "ab", 2, false, 0},      {"ab ", "ab", 3, false, 1},
        {"", "   ", 0, false, 0},        {"\xE9", "e", 0, false, 1},
        {"a\xE9", "A\xC9", 0, true, 0},  {"", "", 5, false, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(CompareTextAnsi(r.a, r.b, r.partial, r.ci), r.expected)
            << r.a << " / " << r.b << " p=" << r.partial;
        // Swapping the texts must reverse the sign exactly, as any sorting with this comparison
        // requires.
        EXPECT_EQ(CompareTextAnsi(r.b, r.a, r.partial, r.ci), -r.expected);
    }
    EXPECT_EQ(CompareTextByCollation(kCollationCaseInsensitive, "abc", "ABC", 0, false), 0);
    // The last argument ignores case even though collation 0 by itself tells it apart.
    EXPECT_EQ(CompareTextByCollation(0, "abc", "ABC", 0, true), 0);
    EXPECT_TRUE(SameTextNoCase("Table1", "TABLE1 "));
    // Sharp s is compared as one character and is not expanded to "SS".
    EXPECT_FALSE(SameTextNoCase("stra\xDF" "e", "STRASSE"));
    EXPECT_FALSE(SameTextWithCase("abc", "ABC"));
    EXPECT_LT(CompareTextWithCase("B", "a"), 0);
    // The lengths decide what is read: three bytes of "abcx" leave "abc", and the two blanks of
    // the other buffer are ignored.
    EXPECT_EQ(CompareBuffersAnsi("abcx", 3, "abc  ", 5, 0, false), 0);
}

TEST(CompareTextAnsi, CaseInsensitiveOrderFoldsUpward) {
    std::vector<std::string> v = {"a", "_", "Z", "B"};
    std::sort(v.begin(), v.end(), [](const std::string& x, const std::string& y) {
        return CompareTextByCollation(kCollationCaseInsensitive, x, y, 0, false) < 0;
    });
    // "_" is 95, between "Z" at 90 and "a" at 97. Folding to upper case makes "a" 65, so every
    // letter sorts before "_"; folding to lower case would put "_" first.
    EXPECT_EQ(v, (std::vector<std::string>{"a", "B", "Z", "_"}));
}

TEST(ParseCollationName, SuffixesBecomeFlags) {
    auto n = ParseCollationName("ANSI_CI_AI");
    EXPECT_EQ(n.name, "ANSI");
    EXPECT_TRUE(n.caseInsensitive);
    EXPECT_TRUE(n.accentInsensitive);
    EXPECT_FALSE(n.kanaInsensitive);
    EXPECT_FALSE(n.widthInsensitive);
    // Suffixes are recognised in either case, in any order and more than once, while the remaining
    // name keeps its own spelling.
    n = ParseCollationName("deu_ci_wi_ci");
    EXPECT_EQ(n.name, "deu");
    EXPECT_TRUE(n.caseInsensitive);
    EXPECT_TRUE(n.widthInsensitive);
    EXPECT_FALSE(n.accentInsensitive);
    EXPECT_EQ(ParseCollationName("ANSI").name, "ANSI");
}

TEST(MatchLikePattern, AgreesWithSqliteCaseSensitiveLike) {
    constexpr std::size_t nt = std::size(kLikeTexts), np = std::size(kLikePatterns);
    static_assert(std::size(kLikeExpected) == nt);
    for (std::size_t i = 0; i < nt; ++i) {
        // A row of the wrong width stops the test here, before the inner loop could read past its
        // end.
        ASSERT_EQ(std::string(kLikeExpected[i]).size(), np);
        for (std::size_t j = 0; j < np; ++j) {
            bool expected = kLikeExpected[i][j] == '1';
            EXPECT_EQ(MatchLikePattern(0, kLikeTexts[i], kLikePatterns[j], '%', '_', '\\'), expected)
                << "'" << kLikeTexts[i] << "' LIKE '" << kLikePatterns[j] << "'";
        }
    }
}

TEST(MatchLikePattern, EscapeAsLastCharacterIsOrdinary) {
    // An escape with nothing after it stands for itself.
    EXPECT_TRUE(MatchLikePattern(0, "ab\\", "ab\\", '%', '_', '\\'));
    // "%" takes "xab" and the lone escape must then match the backslash that ends the text.
    EXPECT_TRUE(MatchLikePattern(0, "xab\\", "%\\", '%', '_', '\\'));
    EXPECT_FALSE(MatchLikePattern(0, "ab", "ab\\", '%', '_', '\\'));
}

TEST(MatchLikePattern, CollationAndWildcards) {
    EXPECT_FALSE(MatchLikePattern(0, "ABC", "a%", '%', '_', std::nullopt));
    EXPECT_TRUE(MatchLikePattern(kCollationCaseInsensitive, "ABC", "a%", '%', '_', std::nullopt));
    // Case folding covers accented letters too: E4 in the pattern and C4 in the text are the same
    // letter.
    EXPECT_TRUE(MatchLikePattern(kCollationCaseInsensitive, "\xC4pfel", "\xE4%", '%', '_', std::nullopt));
    // The text search: "*" only, no single wildcard, no escape.
    EXPECT_TRUE(MatchLikePattern(0, "database", "data*", '*', std::nullopt, std::nullopt));
    EXPECT_TRUE(MatchLikePattern(0, "d_ta", "d_ta", '*', std::nullopt, std::nullopt));
    EXPECT_FALSE(MatchLikePattern(0, "data", "d_ta", '*', std::nullopt, std::nullopt));
    // Long backtracking stays linear enough to finish at once.
    std::string text(2000, 'a');
    // No "b" exists, so the match must fail. Trying every placement of the wildcards among 2000
    // letters would take thousands of millions of steps.
    EXPECT_FALSE(MatchLikePattern(0, text, "%a%a%a%b", '%', '_', std::nullopt));
}

TEST(MatchWildcard, MasksOfFilesAndAddresses) {
    // The last argument asks for case to be respected, and the one before it is the optional
    // escape character. "*" is the single wildcard of these masks; "?" stands for itself.
    EXPECT_TRUE(MatchWildcard("data.txt", "*.TXT", std::nullopt, false));
    EXPECT_FALSE(MatchWildcard("data.txt", "*.TXT", std::nullopt, true));
    // "*" may match nothing, and so may several in a row.
    EXPECT_TRUE(MatchWildcard("abc", "abc**", std::nullopt, true));
    EXPECT_TRUE(MatchWildcard("192.168.1.20", "192.168.*", std::nullopt, false));
    EXPECT_FALSE(MatchWildcard("10.0.0.1", "192.168.*", std::nullopt, false));
    EXPECT_TRUE(MatchWildcard("a*b", "a\\*b", '\\', true));
    EXPECT_FALSE(MatchWildcard("axb", "a\\*b", '\\', true));
    EXPECT_TRUE(MatchWildcard("a?c", "a?c", std::nullopt, true));
    EXPECT_FALSE(MatchWildcard("abc", "a?c", std::nullopt, true));
}

TEST(PrefixLike, IsPrefixAndCut) {
    struct Row {
        const char* pattern;
        // True when the pattern's only wildcards are one or more "%" at the very end. "a%c%" has
        // one earlier, and the "%" of "abc\\%" is escaped and so ordinary text.
        bool prefix;
    } rows[] = {{"abc%", true},  {"abc%%", true}, {"%", true},     {"a%c%", false},
                {"%a%%", false}, {"abc", false},  {"abc\\%", false}, {"", false}};
    for (const auto& r : rows)
        EXPECT_EQ(IsPrefixLikePattern(r.pattern, '%', '\\'), r.prefix) << r.pattern;
    std::string p = "ab\\_c%%";
    // The result is the length of the plain prefix, and p is rewritten to it. The closing "%%"
    // goes and the escape before "_" is removed, which leaves the four characters "ab_c".
    EXPECT_EQ(CutLikePrefix(p, '%', '\\'), 4);
    EXPECT_EQ(p, "ab_c");
    p = "%";
    EXPECT_EQ(CutLikePrefix(p, '%', '\\'), 0);
    EXPECT_EQ(p, "");
    p = "abc";
    // 0 comes back for two different outcomes: "%" is cut to an empty prefix, while "abc" is no
    // prefix pattern and stays untouched. A caller has to tell them apart by other means, such as
    // IsPrefixLikePattern.
    EXPECT_EQ(CutLikePrefix(p, '%', '\\'), 0);
    EXPECT_EQ(p, "abc");
    p = "10\\%%";
    // The first "%" is escaped and belongs to the text; the second is the wildcard that is cut.
    EXPECT_EQ(CutLikePrefix(p, '%', '\\'), 3);
    EXPECT_EQ(p, "10%");
}

TEST(LocaleCollation, GermanPhoneBookAndSpanishTraditionalOrders) {
    constexpr std::int32_t DEU = 0x0407, DEP = 0x10407, ESP = 0x040A, ESN = 0x0C0A;
    const std::string mueller = "M\xFCller";
    // Phone book order reads u umlaut as "ue", and "Mue" comes before "Muf". The standard German
    // order reads it as "u", and "Mul" comes after "Muf".
    EXPECT_LT(CompareTextByCollation(DEP, mueller, "Muffler", 0, false), 0);
    EXPECT_GT(CompareTextByCollation(DEU, mueller, "Muffler", 0, false), 0);
    // Traditional Spanish treats "ch" as a letter of its own after "c", so "chico" follows "cuna".
    // The modern order compares "h" with "u" and puts "chico" first.
    EXPECT_LT(CompareTextByCollation(ESP, "cuna", "chico", 0, false), 0);
    EXPECT_GT(CompareTextByCollation(ESN, "cuna", "chico", 0, false), 0);
    // Flags: case and accents.
    EXPECT_NE(CompareTextByCollation(DEU, "abc", "ABC", 0, false), 0);
    EXPECT_EQ(CompareTextByCollation(DEU | kCollationCaseInsensitive, "abc", "ABC  ", 0, false), 0);
    EXPECT_EQ(CompareTextByCollation(DEU, "abc", "ABC", 0, true), 0);
    EXPECT_NE(CompareTextByCollation(DEU | kCollationCaseInsensitive, "\xE9", "e", 0, false), 0);
    EXPECT_EQ(CompareTextByCollation(DEU | kCollationCaseInsensitive | kCollationAccentInsensitive,
                                     "\xC9", "e", 0, false), 0);
    // Ignoring accents does not ignore case: E acute in upper case still differs from a small "e".
    EXPECT_NE(CompareTextByCollation(DEU | kCollationAccentInsensitive, "\xC9", "e", 0, false), 0);
    EXPECT_EQ(CompareTextByCollation(DEU | kCollationAccentInsensitive, "\xE9", "e", 0, false), 0);
    EXPECT_EQ(CompareTextByCollation(DEU, "abcx", "abcy", 3, false), 0);
    // The locale id 0 with flags is the binary collation again.
    EXPECT_EQ(CompareTextByCollation(kCollationAccentInsensitive, "\xE9", "e", 0, false), 1);
    // A locale id the system does not know raises an error and does not fall back to the binary
    // order.
    EXPECT_THROW(CompareTextByCollation(0x7FFFF, "a", "b", 0, false), EORXException);
    EXPECT_TRUE(MatchLikePattern(DEU | kCollationCaseInsensitive, "M\xDCLLER", "m\xFC%", '%', '_',
                                 std::nullopt));
}

// Under a double-byte code page (Japanese, 932) a partial length or a
// one-byte step of LIKE can cut a character after its lead byte: such bytes
// compare as themselves instead of failing the comparison.
TEST(LocaleCollation, DoubleByteTextCutInsideACharacter) {
    constexpr std::int32_t JPN = 0x0411;
    const std::string a = "\x82\xA0\x82\xA2", b = "\x82\xA0\x82\xA4";  // two hiragana each
    // The partial length counts bytes. Three bytes cover the first character and the lead byte 82
    // of the second, which both texts share; the fourth byte, A2 against A4, makes them differ.
    EXPECT_EQ(CompareTextByCollation(JPN, a, b, 3, false), 0);
    EXPECT_NE(CompareTextByCollation(JPN, a, b, 4, false), 0);
    EXPECT_NE(CompareTextByCollation(JPN, "\x82", "\x83", 1, false), 0);
    EXPECT_TRUE(MatchLikePattern(JPN, a, "\x82\xA0%", '%', '_', std::nullopt));
    // b ends in A4, so no position of "%" lets the single byte A2 match its end.
    EXPECT_FALSE(MatchLikePattern(JPN, b, "%\xA2", '%', '_', std::nullopt));
    // The lone lead byte has no case and is passed through, while the "a" before it is still
    // mapped.
    EXPECT_EQ(UpperCaseByCollation(JPN, "a\x82"), "A\x82");
}

TEST(LocaleCollation, CaseMappingKeepsLength) {
    constexpr std::int32_t DEU = 0x0407, TRK = 0x041F;
    // The result keeps one byte for each input byte: sharp s stays as it is, and FF becomes 9F,
    // its capital in code page 1252.
    EXPECT_EQ(UpperCaseByCollation(DEU, "stra\xDF" "e \xFF"), "STRA\xDF" "E \x9F");
    EXPECT_EQ(LowerCaseByCollation(DEU, "\xC4PFEL"), "\xE4pfel");
    // Turkish (code page 1254): lower-case I is dotless i (0xFD in 1254).
    EXPECT_EQ(LowerCaseByCollation(TRK, "I"), "\xFD");
    EXPECT_EQ(UpperCaseText("varchar(40)"), "VARCHAR(40)");
}
