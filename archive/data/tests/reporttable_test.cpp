// The report data dictionary: the data types of the field types, and the
// filling on a data set made by CreateDataSet (its first filling is checked
// with the creation in hlvcreatedata_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>

#include "archive_fixture.h"
#include "archive_schema.h"
#include "orxcomps_query.h"
#include "orxstring_collate.h"
#include "reporttable.h"
#include "sbtable.h"

namespace halvo::testing {
namespace {

std::int32_t Count(const std::string& databaseName, const std::string& sql) {
    TORXQuery query;
    query.SetSessionName(kArchiveSessionName);
    query.SetDatabaseName(databaseName);
    query.SetSQL(sql);
    query.Open();
    return query.Fields(0).AsInteger();
}

TEST(DictionaryDataTypeTest, FieldTypes) {
    const struct {
        dbfw::FieldType type;
        const char* dataType;
    } cases[] = {
        {dbfw::ftString, "dtString"},     {dbfw::ftBoolean, "dtBoolean"}, {dbfw::ftInteger, "dtInteger"},
        {dbfw::ftFloat, "dtDouble"},      {dbfw::ftCurrency, "dtDouble"}, {dbfw::ftDate, "dtDate"},
        {dbfw::ftDateTime, "dtDateTime"}, {dbfw::ftTime, "dtTime"},       {dbfw::ftBlob, "dtBLOB"},
        {dbfw::ftMemo, "dtMemo"},         {dbfw::ftSmallint, ""},         {dbfw::ftLargeint, ""},
        {dbfw::ftBCD, ""},                {dbfw::ftFixedChar, ""},        {dbfw::ftVarBytes, ""},
        {dbfw::ftUnknown, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DictionaryDataType(c.type), c.dataType) << c.type;
}

class ReportDictionaryTest : public TArchiveFixture {};

// The handlers on their own: without "rbTable" rows the fields stay; the
// tables bind to the data set given, wherever the automatic binding points.
TEST_F(ReportDictionaryTest, HandlersWorkOnTheBoundDataSetOnly) {
    const std::string& db = DataSetName();
    tsbtable::SetCurrentDatabaseName("Somewhere Else");
    TformReportTable form;
    form.Bind(db, kArchiveSessionName);
    form.btnConnectClick();
    EXPECT_TRUE(form.tblTables.Active());
    EXPECT_TRUE(form.tblFields.Active());
    EXPECT_TRUE(form.tblJoins.Active());
    EXPECT_EQ(form.tblTables.DatabaseName(), db);
    EXPECT_EQ(form.tblJoins.RecordCount(), 0);

    Execute(DataSet(), "DELETE FROM \"rbTable\"");
    form.tblTables.Refresh();
    form.btnAddfieldsClick();
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"rbField\""), 263);

    form.btnAddTablesClick();
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"rbTable\""), 22);
    form.btnAddfieldsClick();
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"rbField\""), 263);
    EXPECT_EQ(Count(db, "SELECT COUNT(DISTINCT \"TableName\") FROM \"rbField\""), 22);
}

// A table that cannot be opened ends the filling there: false, and the
// rows posted before it stay.
TEST_F(ReportDictionaryTest, AFailureAnswersFalseAndKeepsWhatWasPosted) {
    const std::string& db = DataSetName();
    Execute(DataSet(), "DROP TABLE \"ScanSettings\"");
    EXPECT_FALSE(FillReportDictionary(nullptr, kArchiveSessionName, db));
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"rbTable\""), 22);
    // The tables before "ScanSettings" in name order, ignoring case.
    std::int32_t before = 0;
    for (const TSchemaTable& table : DataSetSchema())
        if (!table.counter && UpperCaseAnsi(table.name) < "SCANSETTINGS")
            before += static_cast<std::int32_t>(table.columns.size());
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"rbField\""), before);
    EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM \"rbField\" WHERE \"TableName\" = 'ScanSettings'"), 0);
    // A database without the dictionary tables: false, nothing raised.
    EXPECT_FALSE(FillReportDictionary(nullptr, kArchiveSessionName, "No Such Data Set"));
}

}  // namespace
}  // namespace halvo::testing
