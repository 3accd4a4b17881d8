// The list layouts in the registry, the default layouts, the archive
// options, the list query's lines and the export lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamodule_fixture.h"
#include "sbarchiveoptions.h"
#include "sbgriddefaults.h"
#include "sblistsql.h"
#include "sbregistry.h"
#include "settings_folder.h"

namespace halvo::testing {
namespace {

using Lines = std::vector<std::string>;
// Checks the path of a list's column layout: from the defaults for a table into the registry,
// through the adjustment to the archive options, and back into columns. The registry holds one
// value per column, with the column name as value name and "width;;title;;flag" as data, and the
// order of the values is the order of the columns. Further tests cover the list query's lines, the
// export lines, and how rows of the Settings table override the default options. Tests that touch
// the registry first create a TSettingsFolder, so the key starts out missing in each of them.
constexpr char kKey[] = "Software\\Halvo\\Halvo Doc Archive\\3\\Grid Settings\\Document List";

// Reads the value names in their stored order and then fetches each value's data, so a comparison
// with the result checks the column order as well as the contents.
Lines ValueLines(const std::string& key) {
    std::vector<std::string> names;
    ReadRegistryValueNames(names, key);
    Lines lines;
    for (const std::string& name : names) {
        std::string data;
        ReadRegistryString(key, name, HKEY_CURRENT_USER, data);
        lines.push_back(name + "=" + data);
    }
    return lines;
}

TEST(LayoutEntry, ParsesAsTheColumnDialogReadsIt) {
    struct Case {
        const char* entry;
        const char* name;
        std::int32_t width;
        const char* title;
        const char* flag;
    };
    // The width counts only when it is a number and a title follows it: "Notes\t12" has no second
    // tab, so the 12 is dropped and the width is 10, as it is for "x" and for an empty width.
    const Case cases[] = {
        {"Notes\t17\tNotes\tF", "Notes", 17, "Notes", "F"},
        {"Notes\t17\tMy Notes", "Notes", 17, "My Notes", ""},
        {"Notes\tx\tNotes", "Notes", 10, "Notes", ""},
        {"Notes\t\tNotes", "Notes", 10, "Notes", ""},
        {"Notes\t12", "Notes", 10, "", ""},
        {"Notes", "Notes", 10, "", ""},
        {"Document ID\t8\tID\tT", "Document ID", 8, "ID", "T"},
    };
    for (const Case& c : cases) {
        const TLayoutColumn column = ParseLayoutEntry(c.entry);
        EXPECT_EQ(column.Name, c.name) << c.entry;
        EXPECT_EQ(column.Width, c.width) << c.entry;
        EXPECT_EQ(column.Title, c.title) << c.entry;
        EXPECT_EQ(column.ReadOnlyFlag, c.flag) << c.entry;
        // Writes the column back as an entry and parses it again; the title must survive. Entries
        // without a title are left out of this round trip.
        if (*c.title != '\0') {
            EXPECT_EQ(ParseLayoutEntry(LayoutEntry(column)).Title, c.title);
        }
    }
}

TEST(DefaultLayout, DocumentListHasTheTwentyFourColumnsInOrder) {
    TSettingsFolder folder;
    // The table name is given in lower case here and as "Document" elsewhere; both pick the same
    // layout.
    WriteDefaultGridLayout(kKey, "document", DefaultArchiveOptions());
    const Lines lines = ValueLines(kKey);
    // Ten strings, three integers, three dates and three logicals make 19 columns, and the five
    // fixed ones from Document Category on bring them to 24.
    ASSERT_EQ(lines.size(), 24u);
    EXPECT_EQ(lines[0], "String 1=16;;String Field 1;;F");
    EXPECT_EQ(lines[9], "String 10=16;;String Field 10;;F");
    EXPECT_EQ(lines[10], "Integer 1=16;;Integer Field 1;;F");
    EXPECT_EQ(lines[13], "Date 1=16;;Date Field 1;;F");
    EXPECT_EQ(lines[18], "Logical 3=16;;Logical Field 3;;F");
    EXPECT_EQ(lines[19], "Document Category=20;;Document Category;;F");
    EXPECT_EQ(lines[20], "Date Scanned=13;;Date Scanned;;F");
    EXPECT_EQ(lines[21], "Notes=17;;Notes;;F");
    EXPECT_EQ(lines[22], "Document ID=8;;Document ID;;F");
    EXPECT_EQ(lines[23], "Document Table Number=8;;Document Table Number;;F");
}

TEST(DefaultLayout, LookupListsTitleTheirKeyByTheDisplayName) {
    TDocArchiveOptions options = DefaultArchiveOptions();
    // The option arrays count from 0, so StringName[4] is the title of "String 5" and
    // IntegerName[2] that of "Integer 3".
    options.StringName[4] = "Firm";
    options.IntegerName[2] = "Box";
    const auto string5 = DefaultGridLayout("String5", options);
    ASSERT_EQ(string5.size(), 3u);
    EXPECT_EQ(string5[0].Name, "String 5");
    EXPECT_EQ(string5[0].Title, "Firm");
    EXPECT_EQ(string5[0].Width, 35);
    EXPECT_EQ(DefaultGridLayout("integer3", options)[0].Title, "Box");
    const auto string1 = DefaultGridLayout("String1", options);
    ASSERT_EQ(string1.size(), 8u);
    // "Customer" is the default display name of String 1. The title comes from the options, not
    // from the column name.
    EXPECT_EQ(string1[0].Title, "Customer");
    EXPECT_EQ(string1[7].Name, "Chart Location");
    EXPECT_EQ(DefaultGridLayout("CATEGORY", options).size(), 2u);
    EXPECT_EQ(DefaultGridLayout("rbitem", options)[3].Title, "Report Number");
    // Names without a default layout give an empty list instead of an error, also when they only
    // look like a known table, such as String6 or Integer4.
    for (const char* none : {"PATIENT", "CONTACTREASON", "SBAPP", "String6", "Integer4", "Whatever"})
        EXPECT_TRUE(DefaultGridLayout(none, options).empty()) << none;
}

TEST(DefaultLayout, ReplacesTheWholeKey) {
    TSettingsFolder folder;
    // A subkey and a foreign value are planted first, because writing a default layout must remove
    // both and not merely overwrite the values it knows.
    WriteRegistryString(std::string(kKey) + "\\Sub", "x", "1");
    WriteRegistryString(kKey, "Old", "1;;Old;;F");
    WriteDefaultGridLayout(kKey, "Category", DefaultArchiveOptions());
    EXPECT_EQ(ValueLines(kKey), (Lines{"Category Name=21;;Category Name;;F", "Category Type=22;;Category Type;;F"}));
    EXPECT_FALSE(RegistryKeyExists(std::string(kKey) + "\\Sub"));
    // For a table without default columns the old values still go, which leaves the key without
    // any value.
    WriteDefaultGridLayout(kKey, "SBAPP", DefaultArchiveOptions());
    EXPECT_TRUE(ValueLines(kKey).empty());
}

TEST(DocumentLayout, FollowsTheUserDefinedFields) {
    TSettingsFolder folder;
    TDocArchiveOptions options = DefaultArchiveOptions();
    // The adjustment works on a stored layout only. On a missing key it must not create one, or
    // the list would later find a layout with only some of its columns.
    AdjustDocumentLayout(kKey, options);
    EXPECT_FALSE(RegistryKeyExists(kKey)) << "no key, no adjustment";
    // The default layout holds all user fields, even those the options disable; the adjustment is
    // what takes the disabled ones out.
    WriteDefaultGridLayout(kKey, "Document", options);
    options.StringDisabled[0] = true;
    options.StringDisabled[5] = false;
    options.StringName[5] = "Region";
    // String 6 is enabled but its value is deleted, so the adjustment has to add the column
    // itself. It goes to the end, with the display name "Region" as its title.
    DeleteRegistryValue(kKey, "String 6");
    AdjustDocumentLayout(kKey, options);
    const Lines lines = ValueLines(kKey);
    EXPECT_EQ(lines.front(), "String 2=16;;String Field 2;;F");
    EXPECT_EQ(lines.back(), "String 6=16;;Region;;F");
    for (const char* gone : {"String 1", "String 7", "Integer 3", "Date 3", "Logical 3"})
        EXPECT_FALSE(RegistryValueExists(kKey, gone)) << gone;
    // 24 columns less String 1 and the seven fields disabled by default leave 16. String 6 does
    // not change the sum, since it was deleted and added again.
    EXPECT_EQ(lines.size(), 24u - 8u) << "String 1 and the seven disabled by default are gone";
}

TEST(LayoutStore, KeepsTheColumnOrderAndRefusesAValueWithoutDelimiter) {
    TSettingsFolder folder;
    // The columns are in no alphabetical order, to show that the given order is what is stored.
    // The empty flag of the first column is written as "F".
    StoreGridLayout(kKey, {{"Notes", 30, "My Notes", ""}, {"Document ID", 8, "ID", "T"}, {"String 1", 16, "Cust", "F"}});
    EXPECT_EQ(ValueLines(kKey), (Lines{"Notes=30;;My Notes;;F", "Document ID=8;;ID;;T", "String 1=16;;Cust;;F"}));
    std::vector<TLayoutColumn> columns;
    ASSERT_TRUE(LoadGridLayout(kKey, columns));
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[1].Name, "Document ID");
    EXPECT_EQ(columns[1].ReadOnlyFlag, "T");
    EXPECT_EQ(columns[0].Title, "My Notes");

    // An empty column list is ignored, so a grid without columns cannot wipe the layout the user
    // has.
    StoreGridLayout(kKey, {});
    EXPECT_EQ(ValueLines(kKey).size(), 3u) << "no columns: the stored layout stays";

    WriteRegistryString(kKey, "Broken", "16 Broken");
    // One value without ";;" refuses the whole layout, although the other three are readable. The
    // vector is filled beforehand to show that a refused load leaves the caller's columns as they
    // were.
    std::vector<TLayoutColumn> kept{{"A", 1, "A", "F"}};
    EXPECT_FALSE(LoadGridLayout(kKey, kept));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].Name, "A");
}

TEST(ListQuery, BuildsTheLinesAndReplacesTheSortLine) {
    // Each column gets its own line, with a comma after all but the last. The condition is passed
    // without the word Where, and an empty condition adds no line.
    dbfw::Strings lines = ListQueryLines({"Notes", "Document ID"}, "Document", "\"Document ID\"=-778378");
    EXPECT_EQ(lines.Lines(), (Lines{"Select ", "\"Notes\",", "\"Document ID\"", "From Document",
                                    "Where \"Document ID\"=-778378"}));
    // The first call appends the sort line and the second replaces it, so the count stays at 6:
    // five query lines and one Order By. The second argument is put in front of the sort column as
    // it stands, so it must bring its own quotes and comma.
    SetOrderByLine(lines, "", "Document ID", true);
    EXPECT_EQ(lines.Lines().back(), "Order By \"Document ID\" ");
    SetOrderByLine(lines, "\"Notes\", ", "Notes", false);
    EXPECT_EQ(lines.Count(), 6);
    EXPECT_EQ(lines.Lines().back(), "Order By \"Notes\", \"Notes\" DESC");
    EXPECT_EQ(ListQueryLines({}, "Category", "").Lines(), (Lines{"Select ", "From Category"}));
}

TEST(ListQuery, NamesWithQuotesAreQuotedByTheProjectsRoutine) {
    dbfw::Strings lines = ListQueryLines({"Say \"Hi\"", "Ann's"}, "Document", "");
    // A double quote in a column name is doubled, and so is an apostrophe, even though the name
    // stands between double quotes: Ann's becomes "Ann''s".
    EXPECT_EQ(lines.Lines(), (Lines{"Select ", "\"Say \"\"Hi\"\"\",", "\"Ann''s\"", "From Document"}));
    SetOrderByLine(lines, "", "A\"B", false);
    EXPECT_EQ(lines.Lines().back(), "Order By \"A\"\"B\" DESC");
}

TEST(ExportLine, QuotesValuesAndDoublesInnerQuotes) {
    // Expected bytes from Python's csv module (QUOTE_ALL, CR LF lines).
    EXPECT_EQ(CsvLine({"O\"Neil", "line one\r\nline two", "7"}), "\"O\"\"Neil\",\"line one\r\nline two\",\"7\"\r\n");
    // An empty value leaves nothing between its commas, not even quotes, and an empty last value
    // leaves the line ending in a comma.
    EXPECT_EQ(CsvLine({"a", "", "b", ""}), "\"a\",,\"b\",\r\n");
    EXPECT_EQ(CsvLine({}), "\r\n");
}

class ArchiveOptionsTest : public TDataModuleFixture {
protected:
    // Inserts one row of the Settings table. Name and value go into the statement as they are, so
    // neither may contain an apostrophe.
    void Setting(const std::string& name, const std::string& value) {
        ExecuteOnDataSet("INSERT INTO \"Settings\" (\"Setting\", \"Value\") VALUES ('" + name + "', '" + value + "')");
    }
};

TEST_F(ArchiveOptionsTest, RowsOverwriteTheDefaultsAsTheirKindSays) {
    TDocArchiveOptions options;
    // Nothing has been inserted yet, so this load shows the defaults, although the options passed
    // in were never filled.
    LoadArchiveOptions(Module(), options);
    EXPECT_EQ(options.StringName[0], "Customer");
    EXPECT_TRUE(options.String1Extended);
    EXPECT_TRUE(options.IntegerDisabled[2]);

    Setting("String 1 Name", "Patient");
    Setting("String 2 Name", "");
    Setting("Logical 3 Name", "Signed");
    Setting("Integer 3 Disabled", "False");
    Setting("String 6 Disabled", "");
    Setting("Notes Disabled", "TRUE");
    Setting("String 1 Extended", "false");
    LoadArchiveOptions(Module(), options);
    struct Case {
        std::int32_t field;
        const char* name;
        bool disabled;
    };
    // The field number runs through all user fields: strings take 0 to 9, integers 10 to 12, and
    // Logical 3 is 18. Integer 3 is therefore 10 + 2 = 12.
    const Case cases[] = {
        {0, "Patient", false},         // a row overwrites the name
        {1, "", false},                // an empty value empties the name
        {2, "Staff ID", false},        // a missing row keeps the default
        {5, "String Field 6", true},   // an empty flag keeps the default
        {12, "Integer Field 3", false},  // a flag row overwrites
        {18, "Signed", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UserFieldName(options, c.field), c.name) << UserFieldColumn(c.field);
        EXPECT_EQ(UserFieldDisabled(options, c.field), c.disabled) << UserFieldColumn(c.field);
    }
    // Flag texts are read without regard to letter case: "TRUE" sets this flag and "false" clears
    // the one below.
    EXPECT_TRUE(options.NotesDisabled);
    EXPECT_FALSE(options.String1Extended);
}

}  // namespace
}  // namespace halvo::testing
