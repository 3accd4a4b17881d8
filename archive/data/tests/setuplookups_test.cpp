// The lookup set-up: the search lists' key columns and captions, and the
// lookup queries of the category and user-defined field combos, opened on
// the archive's test server.
#include <gtest/gtest.h>

#include "datamodule_fixture.h"
#include "dbfw_fields.h"
#include "sbarchiveoptions.h"
#include "sbdatabase.h"
#include "sbquery.h"
#include "setuplookups.h"

namespace halvo::testing {
namespace {

using Lines = std::vector<std::string>;

// The lookup table name is matched without regard to case, so "category" and "VIEW" are found like
// "Category". For a user-defined table the key column stays fixed, while the caption takes the
// name set in the options: "String1" gives the key "String 1" but the caption "Customer List". A
// name without a lookup table gives an empty key, and its caption is then just " List".
TEST(LookupListFieldsTest, NamesTheKeyColumnAndCaptionOfEachLookupTable) {
    TDocArchiveOptions options = DefaultArchiveOptions();
    // The option arrays count from 0 and the tables from 1, so StringName[4] names String5 and
    // IntegerName[2] names Integer3.
    options.StringName[0] = "Customer";
    options.StringName[4] = "Region";
    options.IntegerName[2] = "Shelf";
    struct Case {
        const char* table;
        const char* key;
        const char* caption;
    };
    const Case cases[] = {
        {"Category", "Category Name", "Category Name List"},
        {"category", "Category Name", "Category Name List"},
        {"Billing", "Billing Code", "Billing Code List"},
        {"ReferringProvider", "Referring Provider Number", "Referring Provider Number List"},
        {"ChartCheckout", "Chart Number", "Chart Number List"},
        {"VIEW", "View ID", "View ID List"},
        {"String1", "String 1", "Customer List"},
        {"STRING5", "String 5", "Region List"},
        {"Integer3", "Integer 3", "Shelf List"},
        // Only String 1 .. String 5 and the integers have lookup tables.
        {"String6", "", " List"},
        {"String10", "", " List"},
        {"Date1", "", " List"},
        {"Document", "", " List"},
        {"", "", " List"},
    };
    for (const Case& c : cases) {
        const TLookupListFields fields = LookupListFields(c.table, options);
        EXPECT_EQ(fields.KeyField, c.key) << c.table;
        EXPECT_EQ(fields.Caption(), c.caption) << c.table;
    }
}

// Whole vectors are compared, so the split into lines and their order count as well as the text.
TEST(LookupSqlTest, TheCategoryAndLookupTableLinesAreExact) {
    EXPECT_EQ(CategoryLookupSql("Document"),
              (Lines{"Select \"Category Name\",\"Category Type\",\"Inactive\"", "From Category", "where Inactive=false",
                     "and \"Category Type\"='Document'", "Order By \"Category Name\""}));
    EXPECT_EQ(LookupComboSql("Integer1", "Integer 1"),
              (Lines{"Select *", "From Integer1", "where Inactive=false", "Order By \"Integer 1\""}));
}

class LookupQueryTest : public TDataModuleFixture {
protected:
    // First() rewinds, so the cursor may stand anywhere before the call; afterwards the query is
    // at its end. The values keep the cursor's order, which lets a caller check the sorting too.
    Lines Column(tSBquery& query, const std::string& field) {
        Lines values;
        for (query.First(); !query.Eof(); query.Next()) values.push_back(query.FieldByName(field).AsString());
        return values;
    }
};

// The rows go in out of key order, so a missing Order By could show. "Old" is inactive and "Scans"
// has another category type, which leaves "Bills" and "Letters".
TEST_F(LookupQueryTest, TheQueriesHoldTheActiveRowsInKeyOrder) {
    for (const char* row : {"('Letters', 'Document', FALSE)", "('Bills', 'Document', FALSE)",
                            "('Old', 'Document', TRUE)", "('Scans', 'Report', FALSE)"})
        ExecuteOnDataSet(std::string("INSERT INTO \"Category\" (\"Category Name\", \"Category Type\", \"Inactive\") "
                                     "VALUES ") + row);
    for (const char* row : {"('Smith', FALSE)", "('Adams', FALSE)", "('Gone', TRUE)"})
        ExecuteOnDataSet(std::string("INSERT INTO \"String1\" (\"String 1\", \"Inactive\") VALUES ") + row);

    tSBquery query;
    query.SetDatabaseName(DataSetName());
    OpenCategoryLookup(query, kDocumentCategoryType);
    EXPECT_EQ(query.SQL().Lines(), CategoryLookupSql("Document"));
    EXPECT_EQ(Column(query, "Category Name"), (Lines{"Bills", "Letters"}));

    // The query is still open on the category lookup here. Its old lines must be replaced, not
    // added to, for the next comparison to hold.
    OpenLookupComboQuery(query, "String1", "String 1");
    EXPECT_EQ(query.SQL().Lines(), LookupComboSql("String1", "String 1"));
    EXPECT_EQ(Column(query, "String 1"), (Lines{"Adams", "Smith"}));
}

TEST_F(LookupQueryTest, SettingTheLinesLeavesTheQueryClosed) {
    tSBquery query;
    query.SetDatabaseName(DataSetName());
    OpenLookupComboQuery(query, "String1", "String 1");
    // If the query had never opened, the check below that it is closed would prove nothing, so the
    // test stops here.
    ASSERT_TRUE(query.Active());
    SetCategoryLookup(query, kDocumentCategoryType);
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.SQL().Lines(), CategoryLookupSql("Document"));
    SetLookupComboQuery(query, "Integer1", "Integer 1");
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(query.SQL().Lines(), LookupComboSql("Integer1", "Integer 1"));
    // Opening by hand shows that the lines left by SetLookupComboQuery can run as they are.
    query.Open();
    EXPECT_TRUE(query.Active());
}

}  // namespace
}  // namespace halvo::testing
