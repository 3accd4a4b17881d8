/*
 * Checks the text builder, the string list and the free text routines, mostly by comparing results
 * with literal texts. Builder and list cases run as sequences on one object, so each expectation
 * depends on the calls before it. Index bases differ: builder offsets start at 0, while the Find
 * routines and ReplaceTextAt count from 1 and use 0 for not found.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "orxstring.h"

using namespace halvo;

TEST(StringBuilder, AppendsInsertsDeletes) {
    TORXStringBuilder b;
    std::string expected;
    // Ten thousand single appends force the buffer to grow many times, and the plain string beside
    // it shows that no character is lost on the way.
    for (int i = 0; i < 10000; ++i) {
        char c = static_cast<char>('a' + i % 26);
        b.AppendChar(c);
        expected.push_back(c);
    }
    EXPECT_EQ(b.GetText(), expected);
    EXPECT_GE(b.Capacity(), 10000);
    b.SetTextLength(0);
    EXPECT_EQ(b.GetText(), "");
    // Length 0 also gives up the buffer, so the next append starts from no capacity.
    EXPECT_EQ(b.Capacity(), 0);

    TORXStringBuilder c("cd");
    c.InsertText(0, "ab");
    EXPECT_EQ(c.GetText(), "abcd");
    // The arguments are start and count: removing 2 characters from offset 1 turns "abcd" into
    // "ad".
    c.DeleteText(1, 2);
    EXPECT_EQ(c.GetText(), "ad");
    // An insert offset equal to the length is allowed and appends.
    c.InsertChar(2, 'z');
    c.SetChar(0, 'A');
    EXPECT_EQ(c.GetText(), "Adz");
    EXPECT_EQ(c.GetChar(2), 'z');
    c.DeleteText(0, 0);
    c.InsertText(1, "");
    EXPECT_EQ(c.GetText(), "Adz");
    // The text has 3 characters here. A range running past the end throws instead of being cut
    // short, and so does reading at an offset equal to the length.
    EXPECT_THROW(c.DeleteText(2, 5), std::out_of_range);
    EXPECT_THROW(c.GetChar(3), std::out_of_range);
}

// A builder's own text appended or inserted into it: the buffer grows (and
// moves) or shifts under the text being copied.
TEST(StringBuilder, OwnTextAppendedAndInserted) {
    TORXStringBuilder b(std::string(32, 'x'));
    // The view points into the builder's own buffer, and the 64 characters needed exceed the
    // smallest step of 32. The old buffer must stay readable until the copy is done.
    b.AppendText(b.View());
    EXPECT_EQ(b.GetText(), std::string(64, 'x'));
    TORXStringBuilder c("abcd");
    // The source "bcd" lies in the tail that moves right to make room. Copying after the move from
    // the old place would pick up wrong characters; the right result is "a", "bcd", "bcd".
    c.InsertText(1, c.View().substr(1, 3));
    EXPECT_EQ(c.GetText(), "abcdbcd");
}

TEST(StringBuilder, CapacityGrowsInSteps) {
    TORXStringBuilder b;
    b.SetCapacity(1);
    EXPECT_EQ(b.Capacity(), 32);
    b.SetCapacity(10);
    EXPECT_EQ(b.Capacity(), 32);  // never shrinks
    // A request is rounded up to a whole step, so 33 needs two steps of 32.
    b.SetCapacity(33);
    EXPECT_EQ(b.Capacity(), 64);
    b.SetTextLength(3200);  // step becomes 3200 div 32 = 100 afterwards
    b.SetCapacity(3201);
    // With a step of 100 the request for 3201 rounds up to 3300; a step of 32 would have given
    // 3232.
    EXPECT_EQ(b.Capacity(), 3300);
    EXPECT_EQ(b.GetChar(3199), '\0');  // new space is zero-filled
}

TEST(StringsList, QuotedListsNamesAndStreams) {
    TORXStringsList l;
    // Commas separate items, quotes protect a comma inside an item, and a doubled quote stands for
    // one quote character.
    l.ParseQuotedList("a,\"b,c\",\"d\"\"e\"");
    ASSERT_EQ(l.Count(), 3);
    EXPECT_EQ(l[0], "a");
    EXPECT_EQ(l[1], "b,c");
    EXPECT_EQ(l[2], "d\"e");
    EXPECT_EQ(l.QuotedListText(), "a,\"b,c\",\"d\"\"e\"");

    // An empty item between two commas is kept, but a trailing comma adds none, so "a,b," gives
    // two items.
    l.ParseQuotedList("a,,b");
    EXPECT_EQ(l.Items(), (std::vector<std::string>{"a", "", "b"}));
    l.ParseQuotedList("a,b,");
    EXPECT_EQ(l.Items(), (std::vector<std::string>{"a", "b"}));
    l.ParseQuotedList("");
    EXPECT_EQ(l.Count(), 0);
    // A doubled quote is reduced to one outside a quoted item as well.
    l.ParseQuotedList("x\"\"y");
    EXPECT_EQ(l.Items(), (std::vector<std::string>{"x\"y"}));

    // Quotes are added only where reading the list back needs them, here for a comma or a blank.
    EXPECT_EQ(l.QuoteItem("b,c"), "\"b,c\"");
    EXPECT_EQ(l.QuoteItem("abc"), "abc");
    EXPECT_EQ(l.QuoteItem("a b"), "\"a b\"");
    // The first equals sign divides name from value, so the value may contain more of them.
    // Without one the name is empty.
    EXPECT_EQ(l.NameOf("key=va=lue"), "key");
    EXPECT_EQ(l.ValueOf("key=va=lue"), "va=lue");
    EXPECT_EQ(l.NameOf("novalue"), "");

    l.Clear();
    l.Append("Alpha");
    l.Append("");
    l.Append("Gamma");
    // The search ignores case and trailing blanks, so "GAMMA " finds "Gamma".
    EXPECT_EQ(l.IndexOf("GAMMA "), 2);
    EXPECT_EQ(l.IndexOf("beta"), -1);
    EXPECT_EQ(l.Capacity(), 16);

    TORXBytes bytes;
    l.SaveToStream(bytes);
    // The stream holds a 4-byte item count, then a 4-byte length and the characters for each item:
    // 4 + 12 + 5 + 0 + 5 = 26 bytes.
    EXPECT_EQ(bytes.size(), 4u + 3 * 4 + 5 + 0 + 5);
    TORXStringsList back;
    EXPECT_EQ(back.LoadFromStream(bytes), bytes.size());
    EXPECT_EQ(back.Items(), l.Items());

    // Counts and lengths beyond the data are refused.
    TORXBytes bad = {0xFF, 0xFF, 0xFF, 0x7F};
    // Read low byte first, these four bytes claim 2147483647 items with no data behind them. The
    // load must fail and leave the list empty, although it held three items before.
    EXPECT_THROW(back.LoadFromStream(bad), EORXException);
    EXPECT_EQ(back.Count(), 0);
    // One byte short, the last item claims 5 characters with 4 left. The two items already read
    // must not remain in the list.
    TORXBytes cut(bytes.begin(), bytes.end() - 1);
    EXPECT_THROW(back.LoadFromStream(cut), EORXException);
    EXPECT_EQ(back.Count(), 0);
}

TEST(StringsList, ChangedAndAssign) {
    struct Counting : TORXStringsList {
        int changes = 0;
        void Changed() override { ++changes; }
    } l;
    l.Append("x");
    l.ClearItems();
    // ClearItems empties the list without calling Changed, so the count is still the 1 from
    // Append.
    EXPECT_EQ(l.changes, 1);
    l.AssignFromStringList({"a", "b"});
    EXPECT_EQ(l.Items(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(l.changes, 1 + 1 + 2 + 1);  // Clear, two appends, final
}

TEST(TextRoutines, Table) {
    EXPECT_EQ(TrimmedTextLength("ab  "), 2);
    // Only trailing spaces are left out of the length; a tab counts as text.
    EXPECT_EQ(TrimmedTextLength("ab\t"), 3);
    EXPECT_EQ(FindTextPosition("b", "abcb"), 2);
    EXPECT_EQ(FindLastTextPosition("b", "abcb"), 4);
    EXPECT_EQ(FindTextPosition("x", "abc"), 0);
    // Matches don't overlap: the search goes on behind the last match, so "aaa" holds "aa" once.
    EXPECT_EQ(CountOccurrences("aa", "aaaa"), 2);
    EXPECT_EQ(CountOccurrences("aa", "aaa"), 1);

    std::string t = "one::two::three";
    // The argument is cut down to what follows the separator. Without a separator the whole text
    // is returned and the argument becomes empty, which lets a loop end.
    EXPECT_EQ(SplitFirstPart(t, "::"), "one");
    EXPECT_EQ(t, "two::three");
    t = "single";
    EXPECT_EQ(SplitFirstPart(t, "::"), "single");
    EXPECT_EQ(t, "");

    // The last argument turns on matching without regard to case.
    EXPECT_EQ(ReplaceAllText("aXbxc", "x", "--", true), "a--b--c");
    EXPECT_EQ(ReplaceAllText("aXbxc", "x", "--", false), "aXb--c");
    EXPECT_EQ(ReplaceTextAt("hello world", "world", 7, "there"), "hello there");
    EXPECT_EQ(QuoteText("it's", '\''), "'it''s'");
    EXPECT_EQ(DoubleChar('"', "a\"b"), "a\"\"b");
    // Pairs are reduced from left to right. The three quotes at the end are one pair and a single
    // one, so two remain.
    EXPECT_EQ(UndoubleChar('"', "a\"\"b\"\"\""), "a\"b\"\"");
    EXPECT_EQ(TrimLeadingChar("xxaxx", 'x'), "axx");
    EXPECT_EQ(TrimTrailingChar("xxaxx", 'x'), "xxa");
    EXPECT_EQ(TrimChar("xxaxx", 'x'), "a");
    EXPECT_EQ(TrimChar("xxx", 'x'), "");
    EXPECT_EQ(TrimBlanks("\t\r\n a b \x01"), "a b");
    EXPECT_EQ(StripLeadingZeros("007"), "7");
    // The last digit is kept even when it is zero, so a number never turns into empty text.
    EXPECT_EQ(StripLeadingZeros("0"), "0");
    EXPECT_EQ(StripLeadingZeros("000"), "0");
    EXPECT_EQ(PadLeftWithZeros("42", 5), "00042");
    // A text longer than the width comes back whole here, while PadLeftOrCut keeps just its first
    // characters.
    EXPECT_EQ(PadLeftWithZeros("123456", 5), "123456");
    EXPECT_EQ(PadLeftOrCut("12345", 2, '0'), "12");
    EXPECT_EQ(PadLeftOrCut("7", 3, ' '), "  7");
    EXPECT_EQ(RightText("abcdef", 2), "ef");
    EXPECT_EQ(RightText("ab", 5), "ab");
    EXPECT_EQ(RepeatText("ab", 3), "ababab");
    EXPECT_EQ(ChooseText(false, "a", "b"), "b");
    TORXStringBuilder b;
    // The separator is written only when the builder already holds text, so the first call adds
    // none.
    AppendWithSeparator("x", b, ", ");
    AppendWithSeparator("y", b, ", ");
    EXPECT_EQ(b.GetText(), "x, y");
    EXPECT_EQ(JoinLines({"a", "b", "c"}, 2), "a\r\nb");
    std::vector<std::uint8_t> bom = {0xFF, 0xFE, 'a', 0}, ascii = {'a', 'b'}, wide = {'a', 0};
    EXPECT_TRUE(HasUtf16ByteOrderMark(bom));
    EXPECT_FALSE(HasUtf16ByteOrderMark(ascii));
    EXPECT_TRUE(LooksLikeUtf16(wide));
    EXPECT_FALSE(LooksLikeUtf16(ascii));
    // A single zero byte is not enough, since a UTF-16 unit takes two bytes.
    EXPECT_FALSE(LooksLikeUtf16(std::vector<std::uint8_t>{0}));
}

TEST(TextRoutines, GuidTexts) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string g = NewGuidText();
        // 32 hex digits, 4 dashes and 2 braces make 38 characters. The check stops the test on
        // failure because the indexing below relies on this size.
        ASSERT_EQ(g.size(), 38u);
        EXPECT_EQ(g.front(), '{');
        EXPECT_EQ(g.back(), '}');
        EXPECT_EQ(g[9], '-');
        // Behind the brace, 8 digits, a dash, 4 digits and a dash comes the version digit, 4 for a
        // random GUID.
        EXPECT_EQ(g[15], '4');
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(QualifiedNames, JoinAndSplit) {
    // A schema equal to the default, ignoring case, is left out unless a database is given. With a
    // database an empty schema is filled in with the default, so that the parts keep their places.
    EXPECT_EQ(JoinQualifiedName("", "Default", "T", "Default", "C"), "T.C");
    EXPECT_EQ(JoinQualifiedName("", "default", "T", "Default", "C"), "T.C");
    EXPECT_EQ(JoinQualifiedName("D", "", "T", "Default", "C"), "D.Default.T.C");
    EXPECT_EQ(JoinQualifiedName("", "S", "T", "Default", ""), "S.T.");
    auto n = SplitQualifiedName("s.t.c");
    EXPECT_EQ(n.database, "");
    EXPECT_EQ(n.schema, "s");
    EXPECT_EQ(n.name, "c");
    EXPECT_EQ(n.parent, "t");
    n = SplitQualifiedName("c");
    EXPECT_EQ(n.name, "c");
    EXPECT_EQ(n.parent, "");
    // Parts beyond the fourth are dropped. With fewer than four, the last is the name and the
    // others fill parent and schema backwards from it.
    n = SplitQualifiedName("d.s.t.c.extra");
    EXPECT_EQ(n.database, "d");
    EXPECT_EQ(n.schema, "s");
    EXPECT_EQ(n.parent, "t");
    EXPECT_EQ(n.name, "c");
}

TEST(WrapText, PlanLinesAtColumn80) {
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
    std::string wrapped = WrapText(words, "\r\n", " ,", false, 80);
    // Every line fits in 80 columns, and only spaces became line breaks.
    std::string rejoined;
    std::size_t start = 0;
    for (;;) {
        auto p = wrapped.find("\r\n", start);
        std::string line = wrapped.substr(start, p == std::string::npos ? std::string::npos : p - start);
        EXPECT_LE(line.size(), 80u) << line;
        rejoined += line;
        if (p == std::string::npos) break;
        rejoined += " ";
        start = p + 2;
    }
    // Joining the lines with one blank per break gives back the input only if each break replaced
    // exactly one blank.
    EXPECT_EQ(rejoined, words);
    EXPECT_GT(wrapped.size(), words.size());

    // Small cases at column 5.
    EXPECT_EQ(WrapText("ab cdefg", "|", " ", false, 5), "ab|cdefg");
    EXPECT_EQ(WrapText("abcde fg", "|", " ", false, 5), "abcde|fg");
    // With the flag set, the break goes in after the blank, which stays on the line and makes it 6
    // characters long at column 5.
    EXPECT_EQ(WrapText("abcde fg", "|", " ", true, 5), "abcde |fg");
    // A word without a break character stays whole without the flag, though it is too long; with
    // the flag it is cut after 6 characters.
    EXPECT_EQ(WrapText("abcdefgh", "|", " ", false, 5), "abcdefgh");
    EXPECT_EQ(WrapText("abcdefgh", "|", " ", true, 5), "abcdef|gh");
    // A line break already in the text restarts the column count, so "de fg" fits with its 5
    // characters.
    EXPECT_EQ(WrapText("abc\r\nde fg", "|", " ", false, 5), "abc\r\nde fg");
    EXPECT_EQ(WrapText("a,b,c,d,e,f", "|", ",", false, 5), "a,b|c,d|e,f");
}
