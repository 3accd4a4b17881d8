// Creating the archive's databases: the definition texts and index
// statements as text, and whole data sets and root databases on the
// archive's test server, read back through the engine's information tables
// and compared with the schema written down in archive_schema.cpp.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>
#include <functional>
#include <map>
#include <set>

#include "archive_fixture.h"
#include "archive_schema.h"
#include "hlvcreatedata.h"
#include "orxcomps_query.h"
#include "orxdatetime.h"
#include "orxstring_collate.h"
#include "sbquery.h"

namespace halvo::testing {
namespace {

using Lines = std::vector<std::string>;

// ------------------------------------------------------------ helpers

// The rows of a statement, each "value|value|...", NULL as "NULL".
Lines Rows(const std::string& databaseName, const std::string& sql) {
    // Session and database are set by name on a plain TORXQuery, so the caller decides which
    // database is read. The root test relies on this when it reads the root and the data set in
    // turn while the automatic binding stays on the data set.
    TORXQuery query;
    query.SetSessionName(kArchiveSessionName);
    query.SetDatabaseName(databaseName);
    query.SetSQL(sql);
    query.Open();
    Lines rows;
    // Values are joined without escaping, and an empty text adds nothing between its bars. The
    // administrator's empty password therefore reads as "Administrator|Default
    // Administrator||Administrators|False", distinct from a NULL, which would show as the word.
    while (!query.Eof()) {
        std::string row;
        for (std::int32_t i = 0; i < query.FieldCount(); ++i) {
            if (i > 0) row += "|";
            dbfw::Field& field = query.Fields(i);
            row += field.IsNull() ? "NULL" : field.AsString();
        }
        rows.push_back(row);
        query.Next();
    }
    return rows;
}

// The statement has to give a number as the first value of its first row. No row at all makes
// at(0) throw, and text such as "NULL" makes stoi throw, so a wrong statement fails the test
// instead of counting as 0.
std::int32_t Count(const std::string& databaseName, const std::string& sql) {
    return std::stoi(Rows(databaseName, sql).at(0));
}

// A column as the information table "TableColumns" gives it: type, length,
// collation, nullable, default, BLOB compression.
std::string ExpectedColumn(const TSchemaColumn& column) {
    // The schema writes a text column as V and its length: "V45" becomes
    // "VarChar|45|ANSI_CI|True|NULL|NULL". Only integers and booleans are expected to be NOT NULL,
    // and they are also the only ones with a default. A type not handled here gives a text that
    // matches no row, so the comparison fails and names it.
    const std::string& t = column.type;
    if (t[0] == 'V') return "VarChar|" + t.substr(1) + "|ANSI_CI|True|NULL|NULL";
    if (t == "I") return "Integer|NULL|NULL|False|0|NULL";
    if (t == "B") return "Boolean|NULL|NULL|False|FALSE|NULL";
    if (t == "D") return "Date|NULL|NULL|True|NULL|NULL";
    if (t == "TS") return "Timestamp|NULL|NULL|True|NULL|NULL";
    if (t == "F") return "Float|NULL|NULL|True|NULL|NULL";
    if (t == "BLOB") return "BLOB|NULL|NULL|True|NULL|6";
    if (t == "CLOB") return "CLOB|NULL|ANSI_CI|True|NULL|NULL";
    return "unknown type " + t;
}

// Large objects get columns but no indexes, so ExpectSchema uses this to leave them out of the
// expected index lists.
bool LargeObject(const TSchemaColumn& column) { return column.type == "BLOB" || column.type == "CLOB"; }

// The dictionary data type of a schema type.
std::string DictionaryType(const std::string& type) {
    // Texts of every length share one dictionary type, so they are settled by their first letter
    // before the lookup. Any other type must be in the map, as at() throws for one that is not.
    static const std::map<std::string, std::string> types{
        {"I", "dtInteger"}, {"B", "dtBoolean"}, {"D", "dtDate"},  {"TS", "dtDateTime"},
        {"F", "dtDouble"},  {"BLOB", "dtBLOB"}, {"CLOB", "dtMemo"}};
    return type[0] == 'V' ? "dtString" : types.at(type);
}

// Compares a database's tables, columns, indexes and constraints with the
// schema: the tables in creation order with their descriptions, every
// column in order, two one-column indexes per column that is not a large
// object, no constraint.
void ExpectSchema(const std::string& databaseName, const std::vector<TSchemaTable>& schema) {
    // Four expected lists are built in one pass over the schema, each row in exactly the text form
    // that Rows gives for the matching SELECT below. Changing a column list in one of those
    // statements means changing the string built here too.
    Lines tables, columns, indexes, indexColumns;
    for (const TSchemaTable& table : schema) {
        tables.push_back(table.name + "|" + table.description);
        // Positions start at 1 in each table, because the counter is incremented before it is
        // written. The position inside an index, further down, is 0 instead, since each index has
        // a single column.
        std::int32_t position = 0;
        for (const TSchemaColumn& column : table.columns) {
            columns.push_back(table.name + "|" + column.name + "|" + ExpectedColumn(column) + "|" +
                              std::to_string(++position));
            // This comes after the column has been recorded: counter tables and large objects must
            // still appear among the columns, they just have no indexes.
            if (table.counter || LargeObject(column)) continue;
            // The direction carries its leading space, so it can be appended directly to form the
            // index name, which is also its description. Column "Group" of table "Group" gives
            // "Group|Group DESC|Group DESC|Index" here and "Group|Group DESC|Group|True|0" in the
            // list of index columns.
            for (const char* direction : {" ASC", " DESC"}) {
                const std::string name = column.name + direction;
                indexes.push_back(table.name + "|" + name + "|" + name + "|Index");
                indexColumns.push_back(table.name + "|" + name + "|" + column.name + "|" +
                                       (direction == std::string(" DESC") ? "True" : "False") + "|0");
            }
        }
    }
    // Tables and columns are compared unsorted, so the order in which they were created is part of
    // what is checked.
    EXPECT_EQ(Rows(databaseName, "SELECT \"Name\", \"Description\" FROM Information.Tables"), tables);
    EXPECT_EQ(Rows(databaseName,
                   "SELECT \"TableName\", \"Name\", \"Type\", \"Length\", \"Collation\", \"Nullable\", "
                   "\"DefaultExpr\", \"BlobCompression\", \"OrdinalPos\" FROM Information.TableColumns"),
              columns);
    Lines actualIndexes =
        Rows(databaseName, "SELECT \"TableName\", \"Name\", \"Description\", \"Type\" FROM Information.Indexes");
    Lines actualColumns = Rows(databaseName,
                               "SELECT \"TableName\", \"IndexName\", \"ColumnName\", \"Descending\", "
                               "\"OrdinalPos\" FROM Information.IndexColumns");
    // Indexes are compared as sets: the engine lists them in its own order.
    std::sort(actualIndexes.begin(), actualIndexes.end());
    // All four lists need the same plain string order. Sorting only the engine's rows would leave
    // the expected ones in schema order and the comparison would fail.
    std::sort(actualColumns.begin(), actualColumns.end());
    std::sort(indexes.begin(), indexes.end());
    std::sort(indexColumns.begin(), indexColumns.end());
    EXPECT_EQ(actualIndexes, indexes);
    EXPECT_EQ(actualColumns, indexColumns);
    EXPECT_EQ(Count(databaseName, "SELECT COUNT(*) FROM Information.Constraints"), 0);
}

// Every row of every table of the data set but the two dictionary tables,
// "table: row".
Lines Contents(const std::string& databaseName) {
    // SELECT * takes the audit stamps along, so a row that was deleted and written again with the
    // same values but a new time would still show as a change. The dictionary tables are left out
    // because a second creation does rewrite them; Dictionary compares those.
    Lines all;
    for (const TSchemaTable& table : DataSetSchema()) {
        if (table.name == "rbTable" || table.name == "rbField") continue;
        for (const std::string& row : Rows(databaseName, "SELECT * FROM " + QuoteSQLName(table.name)))
            all.push_back(table.name + ": " + row);
    }
    return all;
}

// The dictionary rows without their audit stamps, sorted (rows written
// again may take the places of deleted ones).
Lines Dictionary(const std::string& databaseName) {
    // Table rows with three values and field rows with ten go into one list. Their different
    // number of bars keeps them apart after sorting, so a single comparison covers both tables.
    Lines rows = Rows(databaseName, "SELECT \"TableName\", \"TableAlias\", \"Inactive\" FROM \"rbTable\"");
    for (const std::string& row :
         Rows(databaseName,
              "SELECT \"TableName\", \"FieldName\", \"FieldAlias\", \"DataType\", \"Selectable\", \"Searchable\", "
              "\"Sortable\", \"AutoSearch\", \"Mandatory\", \"Inactive\" FROM \"rbField\""))
        rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The SQL lines TableDefinition appends to an empty query.
Lines DefinitionLines(const std::string& tableName, Lines* indexes = nullptr, bool build = true) {
    // A new query for each call means the result holds only what this one call appended. The key
    // list is passed as null here; the KeyLists test covers it.
    tSBquery query;
    TableDefinition(tableName, &query, indexes, nullptr, build);
    return query.SQL().Lines();
}

// ------------------------------------------------- texts, no server

const Lines kAuditLines{
    "\"Inactive\" BOOLEAN DEFAULT FALSE NOT NULL,",
    "\"User Created Code\" VARCHAR(15) COLLATE \"ANSI_CI\",",
    "\"User Modified Code\" VARCHAR(15) COLLATE \"ANSI_CI\",",
    "\"Date Created\" TIMESTAMP,",
    "\"Date Modified\" TIMESTAMP",
};

TEST(TableDefinitionTest, SettingsHasItsDescriptionAndNoInactive) {
    Lines expected{"CREATE TABLE \"Settings\"", "(", "\"Setting\" VARCHAR(45) COLLATE \"ANSI_CI\",",
                   "\"Value\" VARCHAR(45) COLLATE \"ANSI_CI\","};
    // "Inactive" is the first of the audit lines, so starting one further on leaves just the two
    // user codes and the two dates.
    expected.insert(expected.end(), kAuditLines.begin() + 1, kAuditLines.end());
    expected.push_back(")");
    expected.push_back("DESCRIPTION 'Contains List of Datasets'");
    EXPECT_EQ(DefinitionLines("Settings"), expected);
}

TEST(TableDefinitionTest, CounterTableHasOneLineWithoutComma) {
    // The entry already in the list shows both that nothing is added for a counter table and that
    // the caller's content is not cleared.
    Lines indexes{"kept"};
    EXPECT_EQ(DefinitionLines("DocumentNumber", &indexes),
              (Lines{"CREATE TABLE \"DocumentNumber\"", "(", "\"Document ID\" INTEGER DEFAULT 0 NOT NULL", ")",
                     "DESCRIPTION 'DocumentNumber'"}));
    EXPECT_EQ(indexes, Lines{"kept"});
    // Element 0 is the CREATE TABLE line and element 1 the opening bracket, so element 2 is the
    // first column, here the only one.
    EXPECT_EQ(DefinitionLines("rbFolderNumber")[2], "\"FolderID\" INTEGER DEFAULT 0 NOT NULL");
    EXPECT_EQ(DefinitionLines("rbItemNumber")[2], "\"ItemID\" INTEGER DEFAULT 0 NOT NULL");
}

TEST(TableDefinitionTest, GroupEndsWithTheAuditLines) {
    Lines expected{"CREATE TABLE \"Group\"", "(", "\"Group\" VARCHAR(30) COLLATE \"ANSI_CI\","};
    expected.insert(expected.end(), kAuditLines.begin(), kAuditLines.end());
    expected.push_back(")");
    expected.push_back("DESCRIPTION 'Group'");
    EXPECT_EQ(DefinitionLines("Group"), expected);
    // The type clauses of the other kinds of column.
    const Lines item = DefinitionLines("rbItem");
    // An element's number is the column's place in the table plus two for the opening lines,
    // counted from 0: item[7] is the sixth column and item[9] the eighth. Adding a column ahead of
    // one of these moves the numbers.
    EXPECT_EQ(item[7], "\"Modified\" FLOAT,");
    EXPECT_EQ(item[9], "\"Template\" BLOB COMPRESSION 6,");
    EXPECT_EQ(DefinitionLines("Category")[4], "\"Notes\" CLOB COLLATE \"ANSI_CI\",");
    EXPECT_EQ(DefinitionLines("Document")[14], "\"Date 1\" DATE,");
}

TEST(TableDefinitionTest, DocumentIndexesAscendingFirstInColumnOrder) {
    Lines indexes;
    const Lines lines = DefinitionLines("Document", &indexes);
    // Document has 31 columns and none of them is a large object, so two statements each make 62.
    // This is an ASSERT because the loop below indexes the list up to element 61.
    ASSERT_EQ(indexes.size(), 62u);
    EXPECT_EQ(indexes[0],
              "CREATE INDEX \"Document ID ASC\" ON \"Document\" (\"Document ID\" ASC) DESCRIPTION 'Document ID ASC'");
    EXPECT_EQ(indexes[1],
              "CREATE INDEX \"Document ID DESC\" ON \"Document\" (\"Document ID\" DESC) DESCRIPTION "
              "'Document ID DESC'");
    const TSchemaTable& document = *SchemaTable(DataSetSchema(), "Document");
    // Column i owns elements 2i and 2i + 1, ascending first. Column 0, "Document ID", thus has
    // elements 0 and 1, the two that are spelled out in full above.
    for (std::size_t i = 0; i < document.columns.size(); ++i) {
        const std::string& c = document.columns[i].name;
        EXPECT_EQ(indexes[2 * i], "CREATE INDEX \"" + c + " ASC\" ON \"Document\" (\"" + c +
                                      "\" ASC) DESCRIPTION '" + c + " ASC'");
        EXPECT_EQ(indexes[2 * i + 1], "CREATE INDEX \"" + c + " DESC\" ON \"Document\" (\"" + c +
                                          "\" DESC) DESCRIPTION '" + c + " DESC'");
    }
    // The 31 column lines are framed by four others: CREATE TABLE, the opening bracket, the
    // closing bracket and the description.
    EXPECT_EQ(lines.size(), 31u + 4u);
}

TEST(TableDefinitionTest, PageImageDefinitionForAnyNameWithDocumentImage) {
    Lines first = DefinitionLines("DocumentImage1");
    for (const char* name : {"DocumentImage7", "documentimage7", "DOCUMENTIMAGE12"}) {
        Lines lines = DefinitionLines(name);
        // The sizes have to agree before the contents are compared, because std::equal gets no end
        // for the second range and would read past a shorter one.
        ASSERT_EQ(lines.size(), first.size()) << name;
        EXPECT_EQ(lines[0], std::string("CREATE TABLE \"") + name + "\"");
        EXPECT_EQ(lines.back(), std::string("DESCRIPTION '") + name + "'");
        // The name appears just in the first and last lines, in the caller's own letters.
        // Everything between must be identical to DocumentImage1, so both ends are left out of the
        // range.
        EXPECT_TRUE(std::equal(lines.begin() + 1, lines.end() - 1, first.begin() + 1)) << name;
    }
    EXPECT_EQ(first[3], "\"Document Image\" BLOB COMPRESSION 6,");
}

TEST(TableDefinitionTest, KeyLists) {
    const struct {
        const char* table;
        Lines keys;
    } cases[] = {
        {"Document", {"Document ID", "Chart Number", "Document Category"}},
        {"document", {"Document ID", "Chart Number", "Document Category"}},
        {"DocumentImage3", {"Document ID"}},
        {"String1", {"String 1", "Marketing Source", "Chart Location"}},
        {"String5", {"String 5"}},
        {"Integer2", {"Integer 2"}},
        {"User", {"User"}},
        {"Group", {"Group"}},
        {"Permission", {"Task"}},
        {"Practice", {"Name", "Billing Name"}},
        {"ScanSettings", {"Setting Description"}},
        {"rbTable", {"TableName"}},
        {"rbField", {"TableName", "FieldName"}},
        {"rbFolder", {"FolderId"}},
        {"rbItem", {"ItemId", "FolderId"}},
        // No key list, or an unknown name: the caller's list stays.
        {"Category", {"caller's"}},
        {"Settings", {"caller's"}},
        {"DataSets", {"caller's"}},
        {"rbJoin", {"caller's"}},
        {"DocumentNumber", {"caller's"}},
        {"Patient", {"caller's"}},
        {"NoSuchTable", {"caller's"}},
    };
    for (const auto& c : cases) {
        // Starting with a marker tells the outcomes apart: a table with a key list replaces the
        // whole content, it does not append to it, while a table without one leaves the marker in
        // place.
        Lines keys{"caller's"};
        // With no query, no index list and the build flag off, keys are all that is asked for. The
        // list must not depend on building text, which is why the second call with both turned on
        // has to give the same result.
        TableDefinition(c.table, nullptr, nullptr, &keys, false);
        EXPECT_EQ(keys, c.keys) << c.table;
        // With a query and the build flag the same list, and text.
        Lines built{"caller's"};
        tSBquery query;
        TableDefinition(c.table, &query, nullptr, &built, true);
        EXPECT_EQ(built, c.keys) << c.table;
    }
}

TEST(TableDefinitionTest, NoQueryBuildsNoTextAndUnknownNamesOnlyOpen) {
    Lines indexes;
    Lines keys;
    // The build flag is set here, yet without a query there is no text to derive indexes from, so
    // that list stays empty. The three keys still arrive.
    TableDefinition("Document", nullptr, &indexes, &keys, true);
    EXPECT_TRUE(indexes.empty());
    EXPECT_EQ(keys.size(), 3u);
    for (const char* name : {"Patient", "NoSuchTable"}) {
        indexes.clear();
        // An unknown name raises no error at this level: the statement stops after the opening
        // bracket, with no columns and no closing lines. The effect on a database is tested in
        // FurtherTablesOnRequest, where CreateTableByName answers false.
        EXPECT_EQ(DefinitionLines(name, &indexes), (Lines{std::string("CREATE TABLE \"") + name + "\"", "("}));
        EXPECT_TRUE(indexes.empty());
    }
    // Without the build flag a known name also gives the first two lines.
    EXPECT_EQ(DefinitionLines("Group", &indexes, false), (Lines{"CREATE TABLE \"Group\"", "("}));
    // Lines are appended to what the query holds.
    tSBquery query;
    query.SQL().Add("-- before");
    TableDefinition("Group", &query, nullptr, nullptr, false);
    EXPECT_EQ(query.SQL().Lines(), (Lines{"-- before", "CREATE TABLE \"Group\"", "("}));
}

TEST(AddAuditColumnsTest, ExactLinesWithAndWithoutInactive) {
    tSBquery with;
    AddAuditColumns(with, true);
    EXPECT_EQ(with.SQL().Lines(), kAuditLines);
    tSBquery without;
    AddAuditColumns(without, false);
    // Dropping "Inactive" takes away the first line, not the last, so the commas of the remaining
    // four stay right and "Date Modified" still ends without one.
    EXPECT_EQ(without.SQL().Lines(), Lines(kAuditLines.begin() + 1, kAuditLines.end()));
}

TEST(IndexStatementsTest, Cases) {
    // The cases share one good column, "Date Modified", placed after the odd line. Getting its two
    // statements shows that the odd line was passed over and did not end the scan.
    const std::string asc = "CREATE INDEX \"Date Modified ASC\" ON \"T\" (\"Date Modified\" ASC) DESCRIPTION "
                            "'Date Modified ASC'";
    const std::string desc = "CREATE INDEX \"Date Modified DESC\" ON \"T\" (\"Date Modified\" DESC) DESCRIPTION "
                             "'Date Modified DESC'";
    // Columns are recognised by position and quotes alone. Two lines at each end are taken as the
    // frame, so five lines are the least that can hold a column: the first case has a well-formed
    // column but only four lines and gives nothing. In the last case every line looks like a
    // column, and just the middle one, element 2, counts.
    const struct {
        const char* name;
        Lines lines;
        Lines expected;
    } cases[] = {
        {"fewer than 5 lines", {"CREATE TABLE \"T\"", "(", "\"Date Modified\" TIMESTAMP", ")"}, {}},
        {"a short line", {"CREATE TABLE \"T\"", "(", "\"A\"", "\"Date Modified\" TIMESTAMP", ")", "DESCRIPTION 'T'"},
         {asc, desc}},
        {"no closing quote",
         {"CREATE TABLE \"T\"", "(", "\"Broken INTEGER,", "\"Date Modified\" TIMESTAMP", ")", "DESCRIPTION 'T'"},
         {asc, desc}},
        {"large objects in any case",
         {"CREATE TABLE \"T\"", "(", "\"Notes\" CLOB COLLATE \"ANSI_CI\",", "\"Image\" BLOB COMPRESSION 6,",
          "\"Notes2\" clob,", "\"Image2\" Blob,", "\"Date Modified\" TIMESTAMP", ")", "DESCRIPTION 'T'"},
         {asc, desc}},
        {"last column without a comma",
         {"CREATE TABLE \"T\"", "(", "\"Date Modified\" TIMESTAMP", ")", "DESCRIPTION 'T'"},
         {asc, desc}},
        {"an empty column name", {"CREATE TABLE \"T\"", "(", "\"\" INTEGER,", ")", "DESCRIPTION 'T'"}, {}},
        {"first two and last two lines are never columns",
         {"\"A\" INTEGER", "\"B\" INTEGER", "\"Date Modified\" TIMESTAMP", "\"C\" INTEGER", "\"D\" INTEGER"},
         {asc, desc}},
    };
    for (const auto& c : cases) {
        // Each case starts with an entry in the list, so a statement must be appended behind it
        // and a case expecting nothing must leave exactly that entry.
        Lines indexes{"kept"};
        IndexStatements(c.lines, indexes, "T");
        Lines expected{"kept"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(indexes, expected) << c.name;
    }
}

TEST(DataSetTableListTest, TwentyFiveNamesInCreationOrder) {
    // The names are appended to what the caller holds, hence 26 entries: the one put in here and
    // the 25 tables.
    Lines list{"first"};
    DataSetTableList(list);
    Lines expected{"first"};
    for (const TSchemaTable& table : DataSetSchema()) expected.push_back(table.name);
    EXPECT_EQ(list, expected);
    EXPECT_EQ(list.size(), 26u);
}

// --------------------------------------------- a data set on the server

class CreateDataSetTest : public TArchiveFixture {};

TEST_F(CreateDataSetTest, SchemaReadsBackAsDesigned) {
    ExpectSchema(DataSetName(), DataSetSchema());
    const std::string& db = DataSetName();
    // The totals follow from each other: 266 columns less the 13 large objects and the 3 single
    // columns of the counter tables leave 250, and two indexes for each give 500. A schema change
    // has to keep these numbers in step, as they are written out here and not computed from the
    // schema.
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM Information.Tables"), 25);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM Information.TableColumns"), 266);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM Information.Indexes"), 500);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM Information.IndexColumns"), 500);
    const struct {
        const char* table;
        std::int32_t indexes;
    } counts[] = {{"Document", 62}, {"String1", 60},      {"Practice", 54},
                  {"DocumentNumber", 0}, {"rbFolderNumber", 0}, {"rbItemNumber", 0}};
    for (const auto& c : counts)
        EXPECT_EQ(Count(db, std::string("SELECT COUNT(*) FROM Information.Indexes WHERE TableName = '") + c.table +
                                "'"),
                  c.indexes)
            << c.table;
    // No large-object column has an index.
    std::set<std::string> largeObjects;
    // Cutting the row at its last bar removes the type and leaves "Table|Column", the same form as
    // the rows read from the index columns below, so the two can be looked up directly.
    for (const std::string& row : Rows(db, "SELECT \"TableName\", \"Name\", \"Type\" FROM Information.TableColumns"))
        if (row.ends_with("|BLOB") || row.ends_with("|CLOB")) largeObjects.insert(row.substr(0, row.rfind('|')));
    EXPECT_EQ(largeObjects.size(), 13u);
    for (const std::string& row : Rows(db, "SELECT \"TableName\", \"ColumnName\" FROM Information.IndexColumns"))
        EXPECT_EQ(largeObjects.count(row), 0u) << row;
}

TEST_F(CreateDataSetTest, FirstRowsAndProgressOfACreation) {
    // The window moved once per table, then twice, up to its maximum 27.
    Lines progress{"show Creating data. Please Wait|||27"};
    for (int i = 0; i < 27; ++i) progress.push_back("step");
    progress.push_back("finish");
    progress.push_back("close");
    // This log was recorded when the fixture created the data set, so no creation runs in the test
    // itself.
    EXPECT_EQ(CreationProgress().log, progress);

    const std::string& db = DataSetName();
    // Without an ORDER BY the expected order is the one the server returns, so the minor version
    // must come before the data version.
    EXPECT_EQ(Rows(db, "SELECT \"Setting\", \"Value\" FROM \"Settings\""),
              (Lines{"Current Minor Version|20", "Data Version|2"}));
    EXPECT_EQ(Rows(db, "SELECT \"User Code\", \"Description\", \"Password\", \"Group\", \"Inactive\" FROM \"User\""),
              Lines{"Administrator|Default Administrator||Administrators|False"});
    EXPECT_EQ(Rows(db, "SELECT \"Group\", \"Inactive\" FROM \"Group\""), Lines{"Administrators|False"});
    // The archive query stamped them.
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Settings\" WHERE \"Date Created\" IS NULL OR \"Date Modified\" IS "
                        "NULL"),
              0);
    // Everything else is empty but the dictionary.
    for (const TSchemaTable& table : DataSetSchema()) {
        // These five are the tables a creation fills: the settings, the first user and group, and
        // the two dictionary tables. Any table newly given seed rows has to be added here.
        if (table.name == "Settings" || table.name == "User" || table.name == "Group" || table.name == "rbTable" ||
            table.name == "rbField")
            continue;
        EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM " + QuoteSQLName(table.name)), 0) << table.name;
    }
}

TEST_F(CreateDataSetTest, DictionaryListsTablesAndFields) {
    const std::string& db = DataSetName();
    Lines tables;
    // Pointers are kept so that the same tables can be sorted without copying them. They are used
    // after the loop, so the schema object must outlive it.
    std::vector<const TSchemaTable*> reported;
    for (const TSchemaTable& table : DataSetSchema()) {
        // The dictionary omits any table with "number" in its name, in whatever letters. Of the 25
        // tables this takes out the three counters and leaves 22.
        if (UpperCaseAnsi(table.name).find("NUMBER") != std::string::npos) continue;
        tables.push_back(table.name + "|" + table.name + "|False");
        reported.push_back(&table);
    }
    ASSERT_EQ(tables.size(), 22u);
    EXPECT_EQ(Rows(db, "SELECT \"TableName\", \"TableAlias\", \"Inactive\" FROM \"rbTable\""), tables);

    // Fields: tables in the order of "TableName ASC" (names ignoring case),
    // columns in order.
    std::stable_sort(reported.begin(), reported.end(), [](const TSchemaTable* a, const TSchemaTable* b) {
        return UpperCaseAnsi(a->name) < UpperCaseAnsi(b->name);
    });
    Lines fields;
    for (const TSchemaTable* table : reported)
        for (const TSchemaColumn& column : table->columns)
            fields.push_back(table->name + "|" + column.name + "|" + column.name + "|" + DictionaryType(column.type) +
                             "|T|T|T|T|T|False");
    // The three counter tables have one column each, so 266 columns less 3 are reported. Large
    // objects do count here, although they have no index.
    EXPECT_EQ(fields.size(), 263u);
    EXPECT_EQ(Rows(db,
                   "SELECT \"TableName\", \"FieldName\", \"FieldAlias\", \"DataType\", \"Selectable\", "
                   "\"Searchable\", \"Sortable\", \"AutoSearch\", \"Mandatory\", \"Inactive\" FROM \"rbField\""),
              fields);

    // The expected list above relies on DictionaryType, so a wrong entry in that map could match
    // an equal mistake elsewhere. These samples spell out all eight data types independently of
    // it.
    const struct {
        const char* table;
        const char* field;
        const char* dataType;
    } cases[] = {
        {"DocumentImage1", "Document Image", "dtBLOB"}, {"Category", "Notes", "dtMemo"},
        {"ScanSettings", "Scan Width", "dtDouble"},     {"Document", "Date 1", "dtDate"},
        {"Document", "Logical 1", "dtBoolean"},         {"Document", "Integer 1", "dtInteger"},
        {"Document", "String 1", "dtString"},           {"User", "Date Created", "dtDateTime"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Rows(db, std::string("SELECT \"DataType\" FROM \"rbField\" WHERE \"TableName\" = '") + c.table +
                               "' AND \"FieldName\" = '" + c.field + "'"),
                  Lines{c.dataType})
            << c.table << "." << c.field;
    EXPECT_EQ(Rows(db, "SELECT DISTINCT \"DataType\" FROM \"rbField\" WHERE \"FieldName\" = 'Date Created'"),
              Lines{"dtDateTime"});
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"rbField\" WHERE UPPER(\"TableName\") LIKE '%NUMBER%'"), 0);
}

TEST_F(CreateDataSetTest, SecondRunRebuildsOnlyTheDictionary) {
    const std::string& db = DataSetName();
    // Both snapshots and the index count are taken before the second run, since that run works on
    // the same database.
    const Lines contents = Contents(db);
    const Lines dictionary = Dictionary(db);
    const std::int32_t indexes = Count(db, "SELECT COUNT(*) FROM Information.Indexes");
    // The second run's stamps come from a later clock.
    SetWallClock([](bool) { return TORXTimestampFields{2031, 7, 1, 9, 30, 0, 0}; });
    TProgressRecorder progress;
    bool again = false;
    {
        // The registration lives only in this block, so the recorder sees this one call and
        // nothing from the reads that follow.
        TProgressRegistration registration(progress);
        again = CreateDataSet(DataSet(), Session(), db, DataSetFolder());
    }
    // The clock is given up again before any check, so the fixed time does not reach the rest of
    // the test.
    SetWallClock({});
    EXPECT_TRUE(again);
    // Tables that already exist make no step, which leaves the two that follow the tables. The
    // maximum is still announced as 27, so the window ends far short of it on a second run.
    EXPECT_EQ(progress.log,
              (Lines{"show Creating data. Please Wait|||27", "step", "step", "finish", "close"}));
    EXPECT_EQ(Contents(db), contents);
    EXPECT_EQ(Dictionary(db), dictionary);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM Information.Indexes"), indexes);
    for (const char* table : {"rbTable", "rbField"}) {
        // DISTINCT turns the whole table into one row if every stamp has the same year. A
        // dictionary row left over from the first creation would add a second year and fail the
        // test.
        EXPECT_EQ(Rows(db, std::string("SELECT DISTINCT EXTRACT(YEAR FROM \"Date Created\") FROM \"") + table + "\""),
                  Lines{"2031"})
            << table;
    }
}

TEST_F(CreateDataSetTest, AnExistingTableIsLeftUntouched) {
    const std::string& db = DataSetName();
    tsbdatabase& data = DataSet();
    // The table is damaged in two ways that a rebuild would undo: one index is missing and its
    // rows are gone. "Group" has six columns and so twelve indexes, which makes eleven the number
    // that must remain.
    Execute(data, "DROP INDEX \"Group ASC\" FROM \"Group\"");
    Execute(data, "DELETE FROM \"Group\"");
    TProgressRecorder progress;
    TProgressRegistration registration(progress);
    EXPECT_TRUE(CreateTableByName("Group", data));
    // The other spelling must find the same table. If names were matched by case, this call would
    // try to create a second one and the progress log would no longer be empty.
    EXPECT_TRUE(CreateTableByName("group", data));
    EXPECT_TRUE(progress.log.empty());
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM Information.Indexes WHERE TableName = 'Group'"), 11);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"Group\""), 0);
}

// Public's privileges granted back, as a data set made before its tables
// revoked them holds them: a table checked again loses them, and the
// revocation of what remains takes the rest.
TEST_F(CreateDataSetTest, PublicsPrivilegesGoFromACheckedTableAndFromWhatRemains) {
    const std::string& db = DataSetName();
    const std::string publicRights = "SELECT COUNT(*) FROM Information.TablePrivileges WHERE GrantedTo = 'Public'";
    // A data set just created has no rights for Public, so every row counted later comes from the
    // grants below.
    EXPECT_EQ(Count(db, publicRights), 0);
    Execute(DataSet(), "GRANT ALL PRIVILEGES ON TABLE \"Group\" TO \"Public\"");
    Execute(DataSet(), "GRANT SELECT ON TABLE \"Document\" TO \"Public\"");
    Execute(DataSet(), "GRANT SELECT, UPDATE ON TABLE \"DocumentImage1\" TO \"Public\"");
    EXPECT_GT(Count(db, publicRights + " AND Name = 'Group'"), 1);
    // The table exists, so its structure and rows are left as they are, but its rights are still
    // taken back. Only this table is affected by the call.
    EXPECT_TRUE(CreateTableByName("Group", DataSet()));
    EXPECT_EQ(Count(db, publicRights + " AND Name = 'Group'"), 0);
    // There is one row for each right on each table: one for SELECT on "Document" and two for
    // SELECT and UPDATE on "DocumentImage1".
    EXPECT_EQ(Count(db, publicRights), 3);
    RevokeRemainingPublicRights(kArchiveSessionName, db);
    EXPECT_EQ(Count(db, publicRights), 0);
    // Nothing remains: nothing to do, no error.
    RevokeRemainingPublicRights(kArchiveSessionName, db);
    EXPECT_EQ(Count(db, publicRights), 0);
}

TEST_F(CreateDataSetTest, FurtherTablesOnRequest) {
    const std::string& db = DataSetName();
    TProgressRecorder progress;
    TProgressRegistration registration(progress);
    // The name is stored as the caller spelled it, which is why the queries below look for it in
    // small letters.
    EXPECT_TRUE(CreateTableByName("documentimage7", DataSet()));
    EXPECT_EQ(progress.log, Lines{"step"});
    // The same table in other letters exists now: nothing more.
    EXPECT_TRUE(CreateTableByName("DocumentImage7", DataSet()));
    EXPECT_EQ(progress.log, Lines{"step"});
    const std::string columns =
        "SELECT \"Name\", \"Type\", \"Length\", \"Collation\", \"Nullable\", \"DefaultExpr\", "
        "\"BlobCompression\", \"OrdinalPos\" FROM Information.TableColumns WHERE TableName = ";
    // The table name is not among the values read, since it is the one thing in which the two
    // tables must differ.
    EXPECT_EQ(Rows(db, columns + "'documentimage7'"), Rows(db, columns + "'DocumentImage1'"));
    // Seven columns with two indexes each; the image column, being a large object, has none.
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM Information.Indexes WHERE TableName = 'documentimage7'"), 14);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"documentimage7\""), 0);
    EXPECT_EQ(Rows(db, "SELECT Description FROM Information.Tables WHERE Name = 'documentimage7'"),
              Lines{"documentimage7"});
    // A name without a definition is tried, steps, and does not complete.
    EXPECT_FALSE(CreateTableByName("Patient", DataSet()));
    EXPECT_EQ(progress.log, (Lines{"step", "step"}));
    // The 25 tables of the data set and the one page table added here: the failed "Patient" must
    // not leave a table behind.
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM Information.Tables"), 26);
}

// The seed rows land in the database being created, whatever data set
// the automatic binding points at.
TEST_F(CreateDataSetTest, RootDataLandsInTheRootWhileADataSetIsOpen) {
    // These conditions are what the test is about. If the automatic binding did not point at the
    // data set, seed rows written through it could not go astray and the test would pass without
    // showing anything.
    ASSERT_EQ(tSBquery::CurrentDatabaseName(), DataSetName());
    tSBquery open;
    open.SetSQL("Select * from \"Settings\"");
    open.Open();
    ASSERT_EQ(open.DatabaseName(), DataSetName());
    // All columns are read, stamps included, so rewriting the data set's settings with the same
    // values would also be noticed.
    const Lines before = Rows(DataSetName(), "SELECT * FROM \"Settings\"");

    const std::string root = "Root of " + DataSetName();
    tsbdatabase& rootDatabase = ArchiveDatabase(root);
    EXPECT_TRUE(CreateRootData(rootDatabase, root, Folder() + "/" + root));
    ExpectSchema(root, RootSchema());
    EXPECT_EQ(Count(root, "SELECT COUNT(*) FROM Information.TableColumns WHERE TableName = 'DataSets'"), 7);
    // Six columns, the two of its own and four audit columns without "Inactive", with two indexes
    // each.
    EXPECT_EQ(Count(root, "SELECT COUNT(*) FROM Information.Indexes WHERE TableName = 'Settings'"), 12);
    EXPECT_EQ(Count(root, "SELECT COUNT(*) FROM \"DataSets\""), 0);
    EXPECT_EQ(Rows(root, "SELECT \"Setting\", \"Value\" FROM \"Settings\""),
              (Lines{"Current Minor Version|20", "Data Version|2"}));
    EXPECT_EQ(Rows(DataSetName(), "SELECT * FROM \"Settings\""), before);

    // A second call into the existing root changes nothing.
    EXPECT_TRUE(CreateRootData(rootDatabase, root, Folder() + "/" + root));
    // Seeding again without looking would give four rows here, or new values.
    EXPECT_EQ(Rows(root, "SELECT \"Setting\", \"Value\" FROM \"Settings\""),
              (Lines{"Current Minor Version|20", "Data Version|2"}));
}

// A database name the server refuses: CreateRootData passes the error on,
// CreateDataSet answers false before showing anything.
class RefusedDatabaseTest : public ArchiveServerTest {};

TEST_F(RefusedDatabaseTest, RootRaisesDataSetAnswersFalse) {
    TORXSession& session = NewSession(kArchiveSessionName);
    ConfigurationDatabase(session);
    auto newDatabase = [&](const std::string& name) -> tsbdatabase& {
        auto* database = new tsbdatabase(&session);
        BindDatabase(*database, name, kArchiveSessionName);
        return *database;
    };
    tsbdatabase& rootDatabase = newDatabase("Bad\"Root");
    // The text stays empty if nothing is thrown, so the comparison below also fails when the call
    // returns normally.
    std::string raised;
    try {
        CreateRootData(rootDatabase, "Bad\"Root", Folder() + "/bad");
    } catch (const std::exception& e) {
        raised = e.what();
    }
    EXPECT_EQ(raised, "HalvoDB Error #406 Invalid database identifier 'Bad\"Root'");
    // CreateDataSet answers false instead, and shows nothing.
    TProgressRecorder progress;
    TProgressRegistration registration(progress);
    tsbdatabase& badDataSet = newDatabase("Bad\"Data");
    // The empty log shows that the refusal is noticed before the progress window opens, so there
    // is no window left to close.
    EXPECT_FALSE(CreateDataSet(badDataSet, session, "Bad\"Data", Folder() + "/bad"));
    EXPECT_TRUE(progress.log.empty());
}

// A data set that cannot be created whole is not reported as created
// and is not left behind. The data folder lies on a small tmpfs that only
// the server sees: a thread of this test enters a mount namespace of its
// own, mounts the tmpfs there and starts the server, which inherits the
// namespace (and keeps it until it ends).
class CreateDataSetOnFullDiskTest : public ArchiveServerTest {
protected:
    // Starts a server whose view has a tmpfs of the size at Mount(); an
    // empty text when it could, else why not.
    std::string StartServerWithTmpfs(const std::string& size) {
        std::string failure;
        // unshare moves only the calling thread into the new namespace, so the work is done on a
        // thread of its own and the rest of the test keeps the host's view. The join comes before
        // anything is read, which lets the thread write to the failure text and the server pointer
        // without a lock.
        std::thread([&] {
            if (::unshare(CLONE_NEWNS) != 0) {
                failure = std::string("unshare: ") + std::strerror(errno);
                return;
            }
            // A new namespace starts as a copy in which mounts may still be shared with the
            // original. Making them private throughout, from the root down, keeps the tmpfs from
            // appearing on the host too.
            if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                failure = std::string("private mounts: ") + std::strerror(errno);
                return;
            }
            const std::string options = "size=" + size + ",mode=0700";
            if (::mount("tmpfs", Mount().c_str(), "tmpfs", 0, options.c_str()) != 0) {
                failure = std::string("mount: ") + std::strerror(errno);
                return;
            }
            // The server has to be started from inside this thread: a child process takes the
            // namespace of the thread that creates it, and one started after the join would not
            // see the tmpfs.
            server_ = std::make_unique<TArchivePeer>(config_.Path());
        }).join();
        if (failure.empty() && (!server_ || server_->Port() <= 0)) failure = "the server did not start";
        return failure;
    }
    std::string Mount() const { return mount_.Path(); }

    // Creates the data set "Full" on the tmpfs through the archive's session.
    bool CreateOnTmpfs(TORXSession*& session) {
        // The session goes out through the parameter before anything can fail, because the callers
        // need it afterwards to ask whether the database exists.
        session = &NewSession(kArchiveSessionName);
        // The port must be set before the session is opened, so that it connects to the server
        // with the tmpfs.
        session->SetRemotePort(server_->Port());
        ConfigurationDatabase(*session);
        session->Open();
        auto* database = new tsbdatabase(session);
        BindDatabase(*database, "Full", kArchiveSessionName);
        return CreateDataSet(*database, *session, "Full", Mount() + "/Full");
    }

    void TearDown() override {
        // The base class clears up first, while the server is still running; the server ends after
        // that.
        ArchiveServerTest::TearDown();
        server_.reset();
    }

    // Members are destroyed in reverse order, so the server, declared last, would also go before
    // the two folders it works in.
    TTempFolder config_{"halvo-full-config"};
    TTempFolder mount_{"halvo-full-data"};
    std::unique_ptr<TArchivePeer> server_;
};

TEST_F(CreateDataSetOnFullDiskTest, NoRoomGivesFalseAndNoDatabase) {
    // Mounting needs rights that a test machine may not grant. Lacking them skips the test and
    // gives the reason, and does not count as a failure.
    if (const std::string why = StartServerWithTmpfs("160k"); !why.empty()) GTEST_SKIP() << why;
    TORXSession* session = nullptr;
    TProgressRecorder progress;
    {
        TProgressRegistration registration(progress);
        EXPECT_FALSE(CreateOnTmpfs(session));
    }
    EXPECT_FALSE(DatabaseExists(*session, "Full"));
    // The database itself was made: the tables ran out of room, and the
    // window closed.
    ASSERT_FALSE(progress.log.empty());
    EXPECT_EQ(progress.log.front(), "show Creating data. Please Wait|||27");
    // At least one step means that the creation got as far as the tables before the room ran out.
    EXPECT_GE(progress.Steps(), 1);
    EXPECT_EQ(progress.log.back(), "close");
}

// The root's tables need less room: the database itself fits, "Settings"
// with its indexes and rows does not. An error creating the database would
// rise; false means it was made, then dropped.
TEST_F(CreateDataSetOnFullDiskTest, NoRoomForTheRootGivesFalseAndNoDatabase) {
    if (const std::string why = StartServerWithTmpfs("48k"); !why.empty()) GTEST_SKIP() << why;
    TORXSession& session = NewSession(kArchiveSessionName);
    session.SetRemotePort(server_->Port());
    ConfigurationDatabase(session);
    session.Open();
    auto* root = new tsbdatabase(&session);
    BindDatabase(*root, kRootDatabaseName, kArchiveSessionName);
    EXPECT_FALSE(CreateRootData(*root, kRootDatabaseName, Mount() + "/Root"));
    EXPECT_FALSE(DatabaseExists(session, kRootDatabaseName));
}

// The counterpart to the two tests above: the same steps with plenty of room succeed, so the
// answer false there comes from the size and not from the special mount.
TEST_F(CreateDataSetOnFullDiskTest, RoomEnoughGivesTrue) {
    if (const std::string why = StartServerWithTmpfs("64m"); !why.empty()) GTEST_SKIP() << why;
    TORXSession* session = nullptr;
    EXPECT_TRUE(CreateOnTmpfs(session));
    EXPECT_TRUE(DatabaseExists(*session, "Full"));
    // The host's view of the folder stays empty: only the server saw the
    // tmpfs.
    EXPECT_TRUE(std::filesystem::is_empty(Mount()));
}

}  // namespace
}  // namespace halvo::testing
