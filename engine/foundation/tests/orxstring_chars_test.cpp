/*
 * Checks the character sets, name rules, index word splitter, stop words and sorted word list that
 * text search builds on. The sets answer for single bytes, and the splitter uses such classes to
 * cut a text into words while moving a position that starts at 1. Stop words are held in upper
 * case and compared under a collation, so the same word may count under one collation and not
 * under another. The word list uses its collation both to order words and to decide which are the
 * same.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orxstring_chars.h"
#include "orxtype.h"

namespace halvo {
namespace {

// Probes all 256 byte values in ascending order, so sets can be compared as sorted lists. The
// counter is an int because a byte counter would wrap from 255 to 0 and not finish.
std::vector<int> Members(const TORXCharSet& set) {
    std::vector<int> out;
    for (int c = 0; c < 256; ++c)
        if (set.Contains(static_cast<std::uint8_t>(c))) out.push_back(c);
    return out;
}

TEST(CharSets, IncludeRangeAndContains) {
    TORXCharSet set;
    set.IncludeRange(5, 3);  // last below first adds nothing
    EXPECT_TRUE(Members(set).empty());
    // The range ends at the highest byte value, the edge where a byte-sized counter inside
    // IncludeRange would wrap round.
    set.IncludeRange(250, 255);
    set.Include(0);
    EXPECT_EQ(Members(set), (std::vector<int>{0, 250, 251, 252, 253, 254, 255}));
}

TEST(CharSets, WordLettersAndSeparatorsCoverAllButDigits) {
    for (int c = 0; c < 256; ++c) {
        const auto u = static_cast<std::uint8_t>(c);
        const bool letter = WordLetters.Contains(u);
        const bool separator = WordSeparators.Contains(u);
        EXPECT_FALSE(letter && separator) << c;
        // Together with the check above, this puts every byte into exactly one of three groups:
        // letter, separator or digit.
        EXPECT_EQ(letter || separator, !Digits.Contains(u)) << c;
    }
}

TEST(CharSets, SetSizesAndSamples) {
    EXPECT_EQ(Members(BlankChars).size(), 33u);
    // 26 plain letters, plus the accented ones, which code page 1252 places in runs of 23 and 7.
    // For capitals these are C0 to D6 and D8 to DE, parted by the multiplication sign at D7.
    EXPECT_EQ(Members(LowerCaseLetters).size(), 26u + 23u + 7u);
    EXPECT_EQ(Members(UpperCaseLetters).size(), 26u + 23u + 7u);
    EXPECT_EQ(Members(LineBreakChars), (std::vector<int>{10, 13}));
    EXPECT_EQ(Members(ListQuoteTriggers).size(), 34u);
    // NameChars is NameStartChars plus space, "-" and the digits.
    for (int c = 0; c < 256; ++c) {
        const auto u = static_cast<std::uint8_t>(c);
        const bool extra = c == ' ' || c == '-' || (c >= '0' && c <= '9');
        EXPECT_EQ(NameChars.Contains(u), NameStartChars.Contains(u) || extra) << c;
        // The underscore may start a name but is no letter of a word, so it separates words in the
        // index.
        EXPECT_EQ(WordLetters.Contains(u), NameStartChars.Contains(u) && c != '_') << c;
    }
    // Where char is signed, '\xC0' is negative; the helper has to treat it as byte 192 for the set
    // lookup to work.
    EXPECT_TRUE(IsNameStartChar('\xC0'));
    EXPECT_FALSE(IsNameStartChar('\xD7'));  // multiplication sign
    EXPECT_TRUE(IsNameStartOrDigitChar('7'));
    EXPECT_TRUE(IsSignChar('-'));
    EXPECT_TRUE(IsExponentChar('e'));
    EXPECT_TRUE(IsLineBreakChar('\r'));
    EXPECT_TRUE(IsBlankChar('\0'));
}

TEST(Names, ValidAndMadeValid) {
    struct Case {
        const char* text;
        bool valid;
        const char* made;
    };
    // A character that is not allowed becomes "_" in its place, so the length stays the same:
    // "1a.b" gives "_a_b". "-" is accepted later in a name but not at its start. An empty text is
    // invalid yet stays empty. The literal "a\xD7" "b" is split because "b" is a hex digit and
    // would otherwise be read as part of the escape.
    const Case cases[] = {
        {"_tmp 1", true, "_tmp 1"}, {"1abc", false, "_abc"}, {"", false, ""},
        {"1a.b", false, "_a_b"},    {"a-b", true, "a-b"},    {"-a", false, "_a"},
        {"\xC4rger", true, "\xC4rger"}, {"a\xD7" "b", false, "a_b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidName(c.text), c.valid) << c.text;
        EXPECT_EQ(MakeValidName(c.text), c.made) << c.text;
    }
}

// Calls the splitter until it returns an empty word. That must mean the end of the text and not a
// skipped word, which is why the position is checked to be one past the last character, for
// example 7 for a text of six.
std::vector<std::string> AllIndexWords(std::int32_t collation, std::string_view text,
                                       bool wildcard) {
    std::vector<std::string> words;
    std::int32_t position = 1;
    for (;;) {
        std::string w = NextIndexWord(collation, text, position, wildcard);
        if (w.empty()) break;
        words.push_back(w);
    }
    EXPECT_EQ(position, static_cast<std::int32_t>(text.size()) + 1);
    return words;
}

TEST(IndexWords, Splitting) {
    using V = std::vector<std::string>;
    struct Case {
        std::int32_t collation;
        const char* text;
        bool wildcard;
        V words;
    };
    const std::string long31(31, 'a');
    const std::string long30(30, 'b');
    // Words under three letters are dropped, which removes the "t" of "Don't" and both words of
    // "ab cd". An apostrophe splits a word, but digits vanish without splitting it: "abc123def"
    // gives "abcdef". With wildcards allowed, "*" stays in the word and even "x*" is kept despite
    // its length. "AND" is dropped as a stop word.
    const Case cases[] = {
        {0, "Don't panic: 42 items!", false, V{"Don", "panic", "items"}},
        {0, "abc123def", false, V{"abcdef"}},
        {0, "ab cd", false, V{}},
        {0, "", false, V{}},
        {0, "ab*", true, V{"ab*"}},
        {0, "ab*", false, V{}},
        {0, "x* AND more", true, V{"x*", "more"}},
        {0, "THE the cat", false, V{"the", "cat"}},  // binary: only THE is a stop word
        {kCollationCaseInsensitive, "THE the cat", false, V{"cat"}},
        {0, "\xC4pfel \xFC" "ber", false, V{"\xC4pfel", "\xFC" "ber"}},
    };
    for (const Case& c : cases) EXPECT_EQ(AllIndexWords(c.collation, c.text, c.wildcard), c.words) << c.text;
    // 30 letters is the longest word kept. One of 31 is left out whole rather than cut to 30.
    EXPECT_EQ(AllIndexWords(0, long31, false), V{});
    EXPECT_EQ(AllIndexWords(0, long30 + " " + long31, false), V{long30});
}

TEST(IndexWords, EveryStopWordRecognised) {
    ASSERT_EQ(StopWords().size(), 144u);
    // Strictly ascending order also rules out duplicates in the table.
    for (std::size_t i = 1; i < StopWords().size(); ++i)
        EXPECT_LT(StopWords()[i - 1], StopWords()[i]);
    for (std::string_view w : StopWords()) {
        EXPECT_TRUE(IsStopWord(0, w)) << w;
        std::string lower(w);
        // Adding 32 turns A to Z into a to z, as in "T" 84 to "t" 116. It is right for plain
        // capital letters only.
        for (char& ch : lower) ch = static_cast<char>(ch + 32);
        EXPECT_FALSE(IsStopWord(0, lower)) << lower;
        EXPECT_TRUE(IsStopWord(kCollationCaseInsensitive, lower)) << lower;
    }
    EXPECT_TRUE(IsStopWord(0, "HERS"));
    // "HERS" is a stop word and begins "HERSELF", so a match on the beginning alone must not
    // count.
    EXPECT_FALSE(IsStopWord(0, "HERSELF"));
    EXPECT_FALSE(IsStopWord(0, "AB"));
}

TEST(IndexWords, StopWordsCompareAsTheCollationDoes) {
    struct Case {
        std::int32_t collation;
        const char* word;
        bool stop;
    };
    const Case cases[] = {
        {0, "THE ", true},                          // trailing blanks do not count
        {kCollationCaseInsensitive, "tHe", true},
        {kCollationCaseInsensitive | kCollationAccentInsensitive, "the", true},
        {0, "The", false},
        {kCollationCaseInsensitive, "furthermore", true},
        {kCollationCaseInsensitive, "furthermores", false},
        {kCollationCaseInsensitive, "TH", false},
        {kCollationCaseInsensitive, " THE", false},  // a leading blank does
    };
    for (const Case& c : cases) EXPECT_EQ(IsStopWord(c.collation, c.word), c.stop) << c.word;
}

TEST(WordLists, AddFindSubtract) {
    TORXWordList list(0);
    for (const char* w : {"pear", "apple", "fig", "apple", "cherry"}) list.Add(w);
    // The second "apple" is not added again, so five calls leave four words.
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Capacity(), 64);
    const char* expected[] = {"apple", "cherry", "fig", "pear"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.Word(i).Text(), expected[i]);

    std::int32_t position = -1;
    // The second argument limits the comparison to that many characters, and 0 compares whole
    // words. "app" with 3 therefore finds "apple".
    EXPECT_EQ(list.Find("app", 3, position), 0);
    EXPECT_EQ(position, 0);
    // A result other than 0 means not found, and position then tells where the word would be
    // inserted: "banana" belongs at 1, between "apple" and "cherry". The sign alone does not tell
    // the place, since "Kirsche" in the German test gives 1 at position 3.
    EXPECT_EQ(list.Find("banana", 0, position), -1);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(list.Find("zebra", 0, position), -1);
    EXPECT_EQ(position, 4);
    EXPECT_TRUE(list.Contains("fig  "));
    EXPECT_FALSE(list.Contains("FIG"));

    TORXWordList empty(0);
    // An empty list must not return 0, which would read as a match at position 0.
    EXPECT_EQ(empty.Find("x", 0, position), 1);
    EXPECT_EQ(position, 0);

    TORXWordList other(0);
    other.Add("fig");
    other.Add("kiwi");
    // Removes "fig" and ignores "kiwi", which the list does not hold. "apple", "cherry" and "pear"
    // remain in order, so "pear" moves from index 3 to 2.
    const TORXWordList rest = list.Subtract(other);
    ASSERT_EQ(rest.Count(), 3);
    EXPECT_EQ(rest.Word(2).Text(), "pear");
    EXPECT_EQ(list.Subtract(list).Count(), 0);

    EXPECT_FALSE(list.HasWildcardWord());
    list.Add("ki*");
    EXPECT_TRUE(list.HasWildcardWord());
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(WordLists, CaseInsensitiveCollationAndCapacity) {
    TORXWordList list(kCollationCaseInsensitive);
    list.Add("Apple");
    list.Add("APPLE");
    list.Add("banana");
    EXPECT_EQ(list.Count(), 2);
    EXPECT_TRUE(list.Contains("apple"));
    list.EnsureCapacity(65);
    // 65 is one more than the first 64 places, and capacity goes to 128. A smaller request
    // afterwards does not shrink it.
    EXPECT_EQ(list.Capacity(), 128);
    list.EnsureCapacity(3);
    EXPECT_EQ(list.Capacity(), 128);
}

// Under a locale collation the words are kept in the locale's order, which
// differs from the byte order: "\xC4pfel" (A umlaut) sorts before "Birne"
// in German but after "Zebra" by codes.
TEST(WordLists, LocaleCollationOrdersByLocale) {
    constexpr std::int32_t DEU = 0x0407;
    TORXWordList list(DEU | kCollationCaseInsensitive);
    for (const char* w : {"Zebra", "Birne", "\xC4pfel", "BIRNE", "apfel", "zebra"}) list.Add(w);
    // "BIRNE" and "zebra" equal words already present, and the spelling added first stays. "apfel"
    // and "\xC4pfel" remain two words because the case flag does not cover accents.
    ASSERT_EQ(list.Count(), 4);
    const std::vector<std::string> expected = {"apfel", "\xC4pfel", "Birne", "Zebra"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(list.Word(i).Text(), expected[i]) << i;
    EXPECT_TRUE(list.Contains("\xE4PFEL"));
    EXPECT_TRUE(list.Contains("birne"));
    EXPECT_TRUE(list.Contains("\xE4p", 2));
    EXPECT_FALSE(list.Contains("Kirsche"));
    std::int32_t position = -1;
    EXPECT_EQ(list.Find("Kirsche", 0, position), 1);
    EXPECT_EQ(position, 3);

    // Without the case flag the locale still tells the cases apart.
    TORXWordList exact(DEU);
    exact.Add("birne");
    exact.Add("Birne");
    EXPECT_EQ(exact.Count(), 2);

    for (std::string_view w : StopWords()) {
        EXPECT_TRUE(IsStopWord(DEU, w)) << w;
        std::string lower(w);
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        EXPECT_FALSE(IsStopWord(DEU, lower)) << lower;
        EXPECT_TRUE(IsStopWord(DEU | kCollationCaseInsensitive, lower)) << lower;
    }
    // The German locale brings no stop words of its own: the same table serves each collation, and
    // this word is not in it.
    EXPECT_FALSE(IsStopWord(DEU | kCollationCaseInsensitive, "\xDC" "ber"));
}

}  // namespace
}  // namespace halvo
