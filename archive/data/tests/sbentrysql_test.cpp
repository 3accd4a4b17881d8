// The entry dispatchers' rules and statement texts.
#include <gtest/gtest.h>

#include "dbfw_errors.h"
#include "sbentrysql.h"

namespace halvo {
namespace {

// Maps entry form names to the kind of form they open and checks the SQL that finds, checks and
// deletes their rows. No database is opened: the expected statements are compared as text. Text
// keys come out in single quotes with inner apostrophes doubled, while numeric keys stand bare and
// are therefore checked to be numbers first.
TEST(EntrySqlTest, EntryFormNamesPickTheirForm) {
    struct Case {
        const char* name;
        TEntryFormKind kind;
        const char* lookupKind;
    };
    // String1 has a form of its own, while String2, String5, Integer1 and Integer3 share the
    // lookup form and get their column name with a blank, so "String2" gives "String 2". Letter
    // case counts: "string2" and "category" pick no form.
    const Case cases[] = {
        {"Category", TEntryFormKind::Category, ""}, {"Document", TEntryFormKind::Document, ""},
        {"String1", TEntryFormKind::String1, ""},   {"String2", TEntryFormKind::Lookup, "String 2"},
        {"String5", TEntryFormKind::Lookup, "String 5"}, {"Integer1", TEntryFormKind::Lookup, "Integer 1"},
        {"Integer3", TEntryFormKind::Lookup, "Integer 3"}, {"string2", TEntryFormKind::None, ""},
        {"String6", TEntryFormKind::None, ""},      {"category", TEntryFormKind::None, ""},
        {"", TEntryFormKind::None, ""},
    };
    for (const Case& c : cases) {
        // The "x" shows that EntryFormKind overwrites its output even when the form is no lookup
        // form; a result left untouched would fail the comparison with "".
        std::string kind = "x";
        EXPECT_EQ(EntryFormKind(c.name, kind), c.kind) << c.name;
        EXPECT_EQ(kind, c.lookupKind) << c.name;
    }
}

TEST(EntrySqlTest, LookupKindsAndTheirStatements) {
    const TLookupEntryKind* string5 = FindLookupEntryKind("String 5");
    ASSERT_NE(string5, nullptr);
    EXPECT_EQ(string5->MaxKeyLength, 40);
    EXPECT_EQ(FindLookupEntryKind("String 6"), nullptr);
    const TLookupEntryKind& string2 = *FindLookupEntryKind("String 2");
    const TLookupEntryKind& integer2 = *FindLookupEntryKind("Integer 2");
    EXPECT_EQ(string2.MaxKeyLength, 20);
    EXPECT_EQ(integer2.MaxKeyLength, 10);
    EXPECT_EQ(LookupEntrySql(string2, "ABC"), "Select * From String2 Where \"String 2\"='ABC'");
    // An empty key is not searched as an empty string. A fixed value takes its place, and the
    // integer kinds use a number so that the statement stays valid SQL.
    EXPECT_EQ(LookupEntrySql(string2, ""), "Select * From String2 Where \"String 2\"='9xdf'");
    EXPECT_EQ(LookupEntrySql(string2, "O'Brien"), "Select * From String2 Where \"String 2\"='O''Brien'");
    EXPECT_EQ(LookupEntrySql(integer2, "42"), "Select * From Integer2 Where \"Integer 2\"=42");
    EXPECT_EQ(LookupEntrySql(integer2, ""), "Select * From Integer2 Where \"Integer 2\"=-12345956837");
    EXPECT_THROW(LookupEntrySql(integer2, "1 or 1=1"), dbfw::DatabaseError);
    EXPECT_EQ(String1EntrySql("AB"), "Select * From \"String1\" Where (\"String 1\")=('AB')");
    EXPECT_EQ(String1EntrySql(""), "Select * From \"String1\" Where (\"String 1\")=('9xdf')");
    EXPECT_EQ(CategoryEntrySql("Tax"), "Select * From Category Where \"Category Name\"='Tax'");
    EXPECT_EQ(CategoryEntrySql(""), "Select * From Category Where \"Category Name\"='9xdf'");
}

TEST(EntrySqlTest, TheDuplicateCheckAndTheDeletionQuoteTheirValues) {
    // Both values are upper-cased before they are quoted, accented letters included: byte E9
    // becomes C9.
    EXPECT_EQ(CategoryDuplicateSql("invoices \xe9t\xe9", "Document"),
              "Select \"Category Name\", \"Category Type\"\nFrom \"Category\" Where \"Category Name\"='INVOICES "
              "\xc9T\xc9' and \"Category Type\"='DOCUMENT'");
    // The last argument tells that the column is numeric, which leaves the 5 without quotes.
    EXPECT_EQ(DeleteRowsSql("Integer1", "Integer 1", "5", true), "Select * From \"Integer1\"\nWhere \"Integer 1\"=5");
    EXPECT_EQ(DeleteRowsSql("String1", "String 1", "ABC", false), "Select * From \"String1\"\nWhere \"String 1\"='ABC'");
    EXPECT_EQ(DeleteRowsSql("String1", "String 1", "x' or 'a'='a", false),
              "Select * From \"String1\"\nWhere \"String 1\"='x'' or ''a''=''a'");
    EXPECT_EQ(DeleteRowsSql("DocumentImage1", "Document ID", "-7", true),
              "Select * From \"DocumentImage1\"\nWhere \"Document ID\"=-7");
    // A bare value has no quotes to contain it, so text after the number raises an error, while
    // the minus sign of -7 above is accepted.
    EXPECT_THROW(DeleteRowsSql("Integer1", "Integer 1", "5; drop", true), dbfw::DatabaseError);
}

}  // namespace
}  // namespace halvo
