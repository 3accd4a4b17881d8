// The document search condition and its place in the list's SQL lines.
#include <gtest/gtest.h>

#include "dbfw_errors.h"
#include "sbarchiveoptions.h"
#include "sbdocfilter.h"

namespace halvo::testing {
namespace {

using Lines = std::vector<std::string>;

// The default options switch some fields off. This clears the flag of each user field by its
// index, and Notes has a flag of its own, so the conditions can be tested without a field being
// skipped.
TDocArchiveOptions AllEnabled() {
    TDocArchiveOptions options = DefaultArchiveOptions();
    for (std::int32_t i = 0; i < kUserFieldCount; ++i) UserFieldDisabled(options, i) = false;
    options.NotesDisabled = false;
    return options;
}

// Pairs the typed text with the date read from it. The condition is built from the date, while an
// error message quotes the text, so an invalid QDate stands for text that could not be read.
TDocumentSearchDate DateOf(const char* text, QDate date) { return {QString::fromUtf8(text), date}; }

// Only DatabaseError is turned into text. An exception of another type would escape and fail the
// test, so the type of the error is checked along with its message.
std::string ErrorOf(const TDocArchiveOptions& options, const TDocumentSearchValues& values) {
    try {
        BuildDocumentFilter(options, values, {});
    } catch (const dbfw::DatabaseError& e) {
        return e.what();
    }
    return "no error";
}

// The conditions are joined with "and" after a single "Where", and no condition at all gives an
// empty string. Denied categories are added even when the same category is searched for, so a
// search for "Tax" with "Tax" denied asks for both and can find nothing.
TEST(DocumentFilter, EachFieldAddsItsCondition) {
    const TDocArchiveOptions options = AllEnabled();
    struct Case {
        void (*fill)(TDocumentSearchValues&);
        std::vector<std::string> denied;
        std::string expected;
    };
    const Case cases[] = {
        {[](TDocumentSearchValues&) {}, {}, ""},
        {[](TDocumentSearchValues& v) {
             // Columns are numbered from one and the arrays from zero, so Strings[0] is "String 1"
             // and Logicals[1] is "Logical 2".
             v.Strings[0] = "Smith";
             v.Logicals[1] = true;
         },
         {},
         "Where \"String 1\"='Smith' and \"Logical 2\"=True"},
        {[](TDocumentSearchValues& v) { v.Notes = "late fee"; }, {}, "Where \"Notes\" LIKE '%late%fee%'"},
        {[](TDocumentSearchValues&) {}, {"Tax"}, "Where \"Document Category\"<>'Tax'"},
        {[](TDocumentSearchValues&) {}, {"Tax", "O'Hara"},
         "Where \"Document Category\"<>'Tax' and \"Document Category\"<>'O''Hara'"},
        {[](TDocumentSearchValues& v) { v.Category = "Letters"; }, {"Tax"},
         "Where \"Document Category\"='Letters' and \"Document Category\"<>'Tax'"},
        {[](TDocumentSearchValues& v) { v.Category = "Tax"; }, {"Tax"},
         "Where \"Document Category\"='Tax' and \"Document Category\"<>'Tax'"},
        {[](TDocumentSearchValues& v) { v.Integers[0] = "42"; }, {}, "Where \"Integer 1\"=42"},
        {[](TDocumentSearchValues& v) { v.Integers[2] = " -7 "; }, {}, "Where \"Integer 3\"=-7"},
        {[](TDocumentSearchValues& v) { v.Dates[0] = DateOf("05/03/2024", QDate(2024, 3, 5)); }, {},
         "Where \"Date 1\"=Date '2024-03-05'"},
        {[](TDocumentSearchValues& v) { v.DateScanned = DateOf("1/2/99", QDate(1999, 1, 2)); }, {},
         "Where \"Date Scanned\"=Date '1999-01-02'"},
        {[](TDocumentSearchValues& v) { v.SearchAll = "acme inc"; }, {}, "Where \"All Index\" LIKE '%acme%inc%'"},
        {[](TDocumentSearchValues& v) {
             // The order of these assignments has no effect. The result has the strings by index
             // first, then the integers, the logicals, Notes and finally All Index.
             v.Strings[9] = "ten";
             v.Strings[4] = "five";
             v.Logicals[0] = true;
             v.Integers[1] = "2";
             v.SearchAll = "x";
             v.Notes = "n";
         },
         {},
         "Where \"String 5\"='five' and \"String 10\"='ten' and \"Integer 2\"=2 and \"Logical 1\"=True and "
         "\"Notes\" LIKE '%n%' and \"All Index\" LIKE '%x%'"},
    };
    for (const Case& c : cases) {
        // A new set of values for each case, so that nothing filled in by an earlier one remains.
        TDocumentSearchValues values;
        c.fill(values);
        EXPECT_EQ(BuildDocumentFilter(options, values, c.denied), c.expected);
    }
}

// A disabled field is skipped before its value is looked at. The bad integer and the unreadable
// date therefore raise no error here, while the same kinds of value are refused in an enabled
// field.
TEST(DocumentFilter, DisabledFieldsAddNothingWhateverTheyHold) {
    TDocArchiveOptions options = DefaultArchiveOptions();  // String 6-10, Integer 3, Date 3, Logical 3 off
    options.NotesDisabled = true;
    TDocumentSearchValues values;
    values.Strings[5] = "six";
    values.Integers[2] = "not a number";
    values.Dates[2] = DateOf("junk", QDate());
    values.Logicals[2] = true;
    values.Notes = "n";
    EXPECT_EQ(BuildDocumentFilter(options, values, {}), "");
    // One enabled field is added while the disabled ones keep their values, and only its condition
    // appears.
    values.Strings[0] = "one";
    EXPECT_EQ(BuildDocumentFilter(options, values, {}), "Where \"String 1\"='one'");
}

// The same text is written once for an equals test and once for a LIKE test. Apostrophes are
// doubled in both. Only the pattern puts a backslash before a percent sign, an underscore or a
// backslash, and only then does it add the ESCAPE clause. A space becomes a percent sign in the
// pattern, and a line break of two characters gives two spaces or two percent signs.
TEST(DocumentFilter, TypedTextStaysALiteral) {
    struct Case {
        const char* typed;
        const char* equal;
        const char* like;
    };
    const Case cases[] = {
        {"O'Brien", "'O''Brien'", "'%O''Brien%'"},
        {"D`Arcy", "'D`Arcy'", "'%D`Arcy%'"},
        {"50%", "'50%'", "'%50\\%%' ESCAPE '\\'"},
        {"a_b", "'a_b'", "'%a\\_b%' ESCAPE '\\'"},
        {"C:\\x", "'C:\\x'", "'%C:\\\\x%' ESCAPE '\\'"},
        {"a\"b", "'a\"b'", "'%a\"b%'"},
        {"--", "'--'", "'%--%'"},
        {"'; drop table Document", "'''; drop table Document'", "'%'';%drop%table%Document%'"},
        {"two\r\nlines", "'two  lines'", "'%two%%lines%'"},
        {"caf\xc3\xa9", "'caf\xe9'", "'%caf\xe9%'"},
    };
    for (const Case& c : cases) {
        // The typed text is read as UTF-8, but the results are in code page 1252. The accented
        // letter therefore goes in as two bytes and is expected back as the single byte E9.
        const QString typed = QString::fromUtf8(c.typed);
        EXPECT_EQ(SqlTextLiteral(typed), c.equal) << c.typed;
        EXPECT_EQ(SqlContainsPattern(typed), c.like) << c.typed;
    }
}

TEST(DocumentFilter, BadValuesAreRefusedWithTheirText) {
    const TDocArchiveOptions options = AllEnabled();
    TDocumentSearchValues values;
    values.Integers[0] = "12 or 1=1";
    EXPECT_EQ(ErrorOf(options, values), "'12 or 1=1' is not a valid integer value");
    // Only digits this time, but beyond the range of a 32-bit integer. It gets the same message as
    // text that is no number.
    values.Integers[0] = "99999999999";
    EXPECT_EQ(ErrorOf(options, values), "'99999999999' is not a valid integer value");
    // Each bad value is removed before the next one is set, so the message can only come from the
    // value under test.
    values.Integers[0] = "";
    values.Dates[1] = DateOf("31/02/2024", QDate());
    EXPECT_EQ(ErrorOf(options, values), "'31/02/2024' is not a valid date");
    values.Dates[1] = {};
    values.Strings[2] = QString::fromUtf8("\xe2\x82\xac ok");  // the euro sign is in 1252
    EXPECT_EQ(ErrorOf(options, values), "no error");
    // This character has no place in code page 1252. It is refused with its code point in the
    // message, not replaced by some other character.
    values.Strings[2] = QString::fromUtf8("\xe4\xb8\xad");
    EXPECT_EQ(ErrorOf(options, values), "Text contains a character that cannot be stored (U+4E2D)");
}

// PutDocumentFilter changes the lines in place and returns whether anything changed. Putting in
// the same condition twice therefore gives true and then false.
TEST(DocumentFilter, TheConditionTakesTheWhereLineBeforeOrderBy) {
    const Lines initial = {"Select", "\"Document ID\"", "From \"Document\"", "Where \"Document ID\"=-778378",
                           "Order By \"Document ID\" "};
    Lines lines = initial;
    EXPECT_TRUE(PutDocumentFilter("Where \"String 1\"='a'", lines));
    EXPECT_EQ(lines[3], "Where \"String 1\"='a'");
    EXPECT_EQ(lines.size(), initial.size());
    EXPECT_FALSE(PutDocumentFilter("Where \"String 1\"='a'", lines));
    // An empty condition removes the line instead of leaving a blank one, so five lines become
    // four. Doing it again changes nothing and returns false.
    EXPECT_TRUE(PutDocumentFilter("", lines));
    EXPECT_EQ(lines, (Lines{"Select", "\"Document ID\"", "From \"Document\"", "Order By \"Document ID\" "}));
    EXPECT_FALSE(PutDocumentFilter("", lines));
    // Without a condition line a new one goes where "Order" was, which moves
    // to the end.
    EXPECT_TRUE(PutDocumentFilter("Where x=1", lines));
    EXPECT_EQ(lines, (Lines{"Select", "\"Document ID\"", "From \"Document\"", "Where x=1", "Order By \"Document ID\" "}));
    // The order line is found in capitals too. The condition takes its place at index 2, and the
    // order line goes behind the last line, even behind "-- end".
    Lines tail = {"Select *", "From T", "ORDER BY a", "-- end"};
    EXPECT_TRUE(PutDocumentFilter("Where x=1", tail));
    EXPECT_EQ(tail, (Lines{"Select *", "From T", "Where x=1", "-- end", "ORDER BY a"}));
    // No "Order" line: nothing changes.
    Lines none = {"Select *", "From T", "Where x=1"};
    // The order line is what the function looks for first, so without one even an existing "Where"
    // line is left as it is.
    EXPECT_FALSE(PutDocumentFilter("Where y=2", none));
    EXPECT_EQ(none, (Lines{"Select *", "From T", "Where x=1"}));
}

}  // namespace
}  // namespace halvo::testing
