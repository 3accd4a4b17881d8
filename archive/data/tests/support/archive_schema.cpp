// The archive's schema as the tests expect it.
#include "archive_schema.h"

#include <sstream>

namespace halvo::testing {

namespace {

// Turns compact text lines into table descriptions that tests can compare with a created database.
// Parse splits a line at the bars and its last field at the semicolons, then adds the audit
// columns that the third field asks for. RootSchema and DataSetSchema each parse their own array
// on the first call and return the same list from then on, in the order of the array. SchemaTable
// looks up one table in such a list.
constexpr const char* kRoot[] = {
    "DataSets|DataSets|A|Path:V80;Name:V80",
    "Settings|Contains List of Datasets|S|Setting:V45;Value:V45",
};

// Adjacent literals without a comma between them form one line, so a long table may run over
// several of them. A piece that is continued must end in a semicolon, and the comma marks the end
// of the table. Column names may contain spaces but no bar, semicolon or colon.
constexpr const char* kDataSet[] = {
    "rbField|rbField|A|TableName:V60;FieldName:V60;FieldAlias:V60;DataType:V60;Selectable:V1;Searchable:V1;"
    "Sortable:V1;AutoSearch:V1;Mandatory:V1",
    "rbFolder|rbFolder|A|FolderId:I;Name:V60;ParentId:I",
    "rbFolderNumber|rbFolderNumber|-|FolderID:I",
    "rbItem|rbItem|A|ItemId:I;FolderId:I;Name:V60;Size:I;ItemType:I;Modified:F;Deleted:F;Template:BLOB;"
    "Report Type:V25;User Report:B;Favorite Report:B",
    "rbItemNumber|rbItemNumber|-|ItemID:I",
    "rbJoin|rbJoin|A|TableName1:V60;TableName2:V60;JoinType:V60;FieldNames1:V255;Operators:V60;FieldNames2:V255",
    "rbTable|rbTable|A|TableName:V60;TableAlias:V60",
    "User|User|A|User Code:V30;Description:V30;Password:V30;Group:V200",
    "Group|Group|A|Group:V30",
    "Practice|Practice|A|Name:V40;Street 1:V30;Street 2:V30;City:V20;State:V2;Zip Code:V10;Phone:V13;Fax:V13;"
    "Email Address:V40;Web Address:V40;Image:BLOB;Image Type:V5;Billing Name:V40;Billing Street 1:V30;"
    "Billing Street 2:V30;Billing City:V20;Billing State:V2;Billing Zip Code:V10;Billing Phone:V13;"
    "Billing Fax:V13;Billing Email Address:V40;Billing Web Address:V40;Billing Image:BLOB;Billing Image Type:V5",
    "Settings|Contains List of Datasets|S|Setting:V45;Value:V45",
    "Permission|Permission|A|Task:V55;Action:V30;Group:V30;Allow Action:B",
    "Category|Category|A|Category Name:V45;Category Type:V20;Notes:CLOB",
    "DocumentNumber|DocumentNumber|-|Document ID:I",
    "DocumentImage1|DocumentImage1|A|Document ID:I;Document Image:BLOB;Document Type:V10",
    "Document|Document|A|Document ID:I;Document Category:V45;String 1:V20;String 2:V20;String 3:V20;String 4:V20;"
    "String 5:V40;String 6:V20;String 7:V20;String 8:V20;String 9:V20;String 10:V40;Date 1:D;Date 2:D;Date 3:D;"
    "Integer 1:I;Integer 2:I;Integer 3:I;Logical 1:B;Logical 2:B;Logical 3:B;Date Scanned:D;"
    "Document Table Number:I;Document Type:V10;Notes:V65;All Index:V600",
    "String1|String1|A|String 1:V20;Description:V40;Last Name:V20;First Name:V15;Middle Initial:V1;"
    "Date of Birth:D;Sex:V6;Street 1:V30;Street 2:V30;City:V20;State:V2;Zip Code:V10;Phone Home:V13;"
    "Phone Cell:V13;Phone Work:V13;Fax:V13;Phone Work Extension:V7;Email Address:V40;"
    "Social Security Number:V11;Patient ID 2:V30;Health ID:V30;Import ID 1:V30;Patient Import ID 1:V30;"
    "Patient Health ID:V30;Notes:CLOB;Chart Location:V45",
    "String2|String2|A|String 2:V20;Description:V40;Notes:CLOB",
    "String3|String3|A|String 3:V20;Description:V40;Notes:CLOB",
    "String4|String4|A|String 4:V20;Description:V40;Notes:CLOB",
    "String5|String5|A|String 5:V40;Description:V40;Notes:CLOB",
    "Integer1|Integer1|A|Integer 1:I;Description:V40;Notes:CLOB",
    "Integer2|Integer2|A|Integer 2:I;Description:V40;Notes:CLOB",
    "Integer3|Integer3|A|Integer 3:I;Description:V40;Notes:CLOB",
    "ScanSettings|ScanSettings|A|Setting Description:V40;Scan Type:V20;Paper Size:V20;Resolution:V5;"
    "Scan Width:F;Scan Height:F;Use ADF:B;Duplex:B;Notes:V65",
};

// Empty parts between two separators are kept, but nothing follows a final separator: "a||b" gives
// three parts and "a|" gives one. An empty text gives none.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// For example, "Group|Group|A|Group:V30" becomes a table of six columns: Group, then Inactive,
// then the two user codes and the two dates.
TSchemaTable Parse(const std::string& line) {
    const std::vector<std::string> fields = Split(line, '|');
    TSchemaTable table;
    // at() throws when a line has too few fields, so a badly written entry stops the test instead
    // of being read past its end.
    table.name = fields.at(0);
    table.description = fields.at(1);
    for (const std::string& column : Split(fields.at(3), ';')) {
        // The text after the last colon is the type: "Zip Code:V10" gives the name "Zip Code" and
        // the type "V10". Each entry needs its colon.
        const std::size_t colon = column.rfind(':');
        table.columns.push_back({column.substr(0, colon), column.substr(colon + 1)});
    }
    const std::string& audit = fields.at(2);
    table.counter = audit == "-";
    // Inactive goes in ahead of the other audit columns and after the table's own, which fixes its
    // place in the list. A line marked "S", such as Settings, gets the four others without it.
    if (audit == "A") table.columns.push_back({"Inactive", "B"});
    if (audit != "-") {
        table.columns.push_back({"User Created Code", "V15"});
        table.columns.push_back({"User Modified Code", "V15"});
        table.columns.push_back({"Date Created", "TS"});
        table.columns.push_back({"Date Modified", "TS"});
    }
    return table;
}

// The array's length is deduced, so a table can be added to an array without changing a count.
template <std::size_t N>
std::vector<TSchemaTable> ParseAll(const char* const (&lines)[N]) {
    std::vector<TSchemaTable> tables;
    for (const char* line : lines) tables.push_back(Parse(line));
    return tables;
}

}  // namespace

const std::vector<TSchemaTable>& RootSchema() {
    // The list is built once and lives until the program ends, so references to it and pointers
    // from SchemaTable into it stay valid between tests.
    static const std::vector<TSchemaTable> tables = ParseAll(kRoot);
    return tables;
}

const std::vector<TSchemaTable>& DataSetSchema() {
    static const std::vector<TSchemaTable> tables = ParseAll(kDataSet);
    return tables;
}

// The pointer leads into the caller's list and is good only as long as that list is. The name must
// match in case too.
const TSchemaTable* SchemaTable(const std::vector<TSchemaTable>& tables, const std::string& name) {
    for (const TSchemaTable& table : tables)
        if (table.name == name) return &table;
    return nullptr;
}

}  // namespace halvo::testing
