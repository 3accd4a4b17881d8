// The archive's tables: the root database's "DataSets" and "Settings" and
// the data set's tables, each with its columns in order (before the audit
// columns) and its key fields. Character columns are VARCHAR with the
// case-insensitive collation, integers and Booleans carry a zero default
// and NOT NULL, BLOBs are stored compressed at level 6.
#include "hlvcreatedata_schema.h"

#include <string_view>

#include "orxstring_collate.h"

namespace halvo {

namespace {

// The type clauses.
std::string Varchar(int length) { return "VARCHAR(" + std::to_string(length) + ") COLLATE \"ANSI_CI\""; }
// The type clauses below are namespace-scope strings filled in during this file's static
// initialization, and MakeSchema copies them into the column lines. The schema must therefore not
// be asked for from another file's static initializer, which could run while they are still empty.
const std::string kInteger = "INTEGER DEFAULT 0 NOT NULL";
const std::string kBoolean = "BOOLEAN DEFAULT FALSE NOT NULL";
// IndexStatements recognizes large objects by the four letters that follow the column name's
// closing quote and one blank, so this clause has to begin with BLOB and the next one with CLOB.
// For "Notes" CLOB ... it reads Notes as the column and CLOB as the type word, and builds no
// index.
const std::string kBlob = "BLOB COMPRESSION 6";
const std::string kClob = "CLOB COLLATE \"ANSI_CI\"";
// Unlike the integer and Boolean clauses, this one and the FLOAT clause carry no default and allow
// null, so a row that sets no value leaves the column null rather than zero.
const std::string kDate = "DATE";
const std::string kFloat = "FLOAT";

// One column line: the name in double quotes, a blank, the type clause.
std::string Col(std::string_view name, const std::string& type) { return "\"" + std::string(name) + "\" " + type; }

// Builds an ordinary definition; the counter and inactive flags keep the defaults of TTableSchema.
// Without keys, hasKeyList stays false and TableDefinition leaves the caller's key list as it was
// instead of clearing it.
TTableSchema Table(std::string name, std::vector<std::string> columns, std::vector<std::string> keys = {}) {
    TTableSchema table;
    table.name = std::move(name);
    table.columnLines = std::move(columns);
    // Has to be worked out before the next statement moves the keys away.
    table.hasKeyList = !keys.empty();
    table.keyFields = std::move(keys);
    return table;
}

// A table of one integer column. The counter flag makes TableDefinition leave out the audit
// columns and the indexes, and so also the comma after the column line: "FolderID" INTEGER DEFAULT
// 0 NOT NULL is followed directly by the closing parenthesis.
TTableSchema Counter(std::string name, std::string_view column) {
    TTableSchema table = Table(std::move(name), {Col(column, kInteger)});
    table.counter = true;
    table.withInactive = false;
    return table;
}

// A lookup table of a user-defined field: its value, a description, notes.
TTableSchema Lookup(const std::string& table, const std::string& column, const std::string& type) {
    // The value column is also the single key field. Value and description each get an ascending
    // and a descending index; the notes, being a CLOB, get none.
    return Table(table, {Col(column, type), Col("Description", Varchar(40)), Col("Notes", kClob)}, {column});
}

// The order of the tables here has no effect on creation, which follows DataSetTableList and
// CreateRootData; tables are found by name. The order of the columns within a table does matter,
// as it becomes their order in CREATE TABLE.
std::vector<TTableSchema> MakeSchema() {
    std::vector<TTableSchema> tables;
    // ---- the root database
    tables.push_back(Table("DataSets", {Col("Path", Varchar(80)), Col("Name", Varchar(80))}));
    // One definition serves both the root database and the data sets. SeedTable fills "Setting"
    // and "Value" by name, so renaming either column means changing it there too.
    TTableSchema settings = Table("Settings", {Col("Setting", Varchar(45)), Col("Value", Varchar(45))});
    // Drops only the "Inactive" line; the four other audit columns stay. With the two columns
    // above that makes six indexed columns, or twelve index statements.
    settings.withInactive = false;
    tables.push_back(settings);

    // ---- the report library
    tables.push_back(Table("rbField",
                           {Col("TableName", Varchar(60)), Col("FieldName", Varchar(60)),
                            Col("FieldAlias", Varchar(60)), Col("DataType", Varchar(60)),
                            Col("Selectable", Varchar(1)), Col("Searchable", Varchar(1)), Col("Sortable", Varchar(1)),
                            Col("AutoSearch", Varchar(1)), Col("Mandatory", Varchar(1))},
                           {"TableName", "FieldName"}));
    tables.push_back(Table("rbFolder", {Col("FolderId", kInteger), Col("Name", Varchar(60)), Col("ParentId", kInteger)},
                           {"FolderId"}));
    tables.push_back(Counter("rbFolderNumber", "FolderID"));
    // "Template" is the one column here without indexes; the other ten get two each.
    tables.push_back(Table("rbItem",
                           {Col("ItemId", kInteger), Col("FolderId", kInteger), Col("Name", Varchar(60)),
                            Col("Size", kInteger), Col("ItemType", kInteger), Col("Modified", kFloat),
                            Col("Deleted", kFloat), Col("Template", kBlob), Col("Report Type", Varchar(25)),
                            Col("User Report", kBoolean), Col("Favorite Report", kBoolean)},
                           {"ItemId", "FolderId"}));
    tables.push_back(Counter("rbItemNumber", "ItemID"));
    tables.push_back(Table("rbJoin", {Col("TableName1", Varchar(60)), Col("TableName2", Varchar(60)),
                                      Col("JoinType", Varchar(60)), Col("FieldNames1", Varchar(255)),
                                      Col("Operators", Varchar(60)), Col("FieldNames2", Varchar(255))}));
    tables.push_back(Table("rbTable", {Col("TableName", Varchar(60)), Col("TableAlias", Varchar(60))}, {"TableName"}));

    // ---- security and administration
    tables.push_back(Table("User",
                           {Col("User Code", Varchar(30)), Col("Description", Varchar(30)),
                            Col("Password", Varchar(30)), Col("Group", Varchar(200))},
                           {"User"}));
    // SeedTable writes the first row through this column name, so the two must agree.
    tables.push_back(Table("Group", {Col("Group", Varchar(30))}, {"Group"}));
    // Twelve columns, then the same twelve again with the "Billing" prefix. The two image BLOBs
    // are not indexed, which leaves 22 columns and 44 index statements before those of the audit
    // columns.
    tables.push_back(Table("Practice",
                           {Col("Name", Varchar(40)),
                            Col("Street 1", Varchar(30)),
                            Col("Street 2", Varchar(30)),
                            Col("City", Varchar(20)),
                            Col("State", Varchar(2)),
                            Col("Zip Code", Varchar(10)),
                            Col("Phone", Varchar(13)),
                            Col("Fax", Varchar(13)),
                            Col("Email Address", Varchar(40)),
                            Col("Web Address", Varchar(40)),
                            Col("Image", kBlob),
                            Col("Image Type", Varchar(5)),
                            Col("Billing Name", Varchar(40)),
                            Col("Billing Street 1", Varchar(30)),
                            Col("Billing Street 2", Varchar(30)),
                            Col("Billing City", Varchar(20)),
                            Col("Billing State", Varchar(2)),
                            Col("Billing Zip Code", Varchar(10)),
                            Col("Billing Phone", Varchar(13)),
                            Col("Billing Fax", Varchar(13)),
                            Col("Billing Email Address", Varchar(40)),
                            Col("Billing Web Address", Varchar(40)),
                            Col("Billing Image", kBlob),
                            Col("Billing Image Type", Varchar(5))},
                           {"Name", "Billing Name"}));
    tables.push_back(Table("Permission",
                           {Col("Task", Varchar(55)), Col("Action", Varchar(30)), Col("Group", Varchar(30)),
                            Col("Allow Action", kBoolean)},
                           {"Task"}));
    tables.push_back(
        Table("Category", {Col("Category Name", Varchar(45)), Col("Category Type", Varchar(20)), Col("Notes", kClob)}));

    // ---- documents
    tables.push_back(Counter("DocumentNumber", "Document ID"));
    // The pattern for every numbered page-image table: FindTableSchema hands it out for
    // "DocumentImage1" and the like, while TableDefinition puts the requested name, not this one,
    // into the SQL text.
    tables.push_back(Table("DocumentImage",
                           {Col("Document ID", kInteger), Col("Document Image", kBlob),
                            Col("Document Type", Varchar(10))},
                           {"Document ID"}));
    // Collected in steps because most columns are numbered series: 2 here, 10 strings, 3 each of
    // dates, integers and logicals, and 5 at the end make 26. None is a large object, so they
    // yield 52 index statements.
    std::vector<std::string> document{Col("Document ID", kInteger), Col("Document Category", Varchar(45))};
    // Strings 5 and 10 are 40 characters wide, the others 20. The first five have the same widths
    // as the value columns of the lookup tables String1 to String5 below, so a width changed in
    // one place needs changing in the other.
    for (int i = 1; i <= 10; ++i)
        document.push_back(Col("String " + std::to_string(i), Varchar(i == 5 || i == 10 ? 40 : 20)));
    for (int i = 1; i <= 3; ++i) document.push_back(Col("Date " + std::to_string(i), kDate));
    for (int i = 1; i <= 3; ++i) document.push_back(Col("Integer " + std::to_string(i), kInteger));
    for (int i = 1; i <= 3; ++i) document.push_back(Col("Logical " + std::to_string(i), kBoolean));
    // "Notes" is a VARCHAR here, not the CLOB of the lookup tables, and so is indexed like the
    // rest.
    for (const std::string& line :
         {Col("Date Scanned", kDate), Col("Document Table Number", kInteger), Col("Document Type", Varchar(10)),
          Col("Notes", Varchar(65)), Col("All Index", Varchar(600))})
        document.push_back(line);
    tables.push_back(Table("Document", document, {"Document ID", "Chart Number", "Document Category"}));

    // ---- lookup tables of the user-defined fields
    tables.push_back(Table("String1",
                           {Col("String 1", Varchar(20)),
                            Col("Description", Varchar(40)),
                            Col("Last Name", Varchar(20)),
                            Col("First Name", Varchar(15)),
                            Col("Middle Initial", Varchar(1)),
                            Col("Date of Birth", kDate),
                            Col("Sex", Varchar(6)),
                            Col("Street 1", Varchar(30)),
                            Col("Street 2", Varchar(30)),
                            Col("City", Varchar(20)),
                            Col("State", Varchar(2)),
                            Col("Zip Code", Varchar(10)),
                            Col("Phone Home", Varchar(13)),
                            Col("Phone Cell", Varchar(13)),
                            Col("Phone Work", Varchar(13)),
                            Col("Fax", Varchar(13)),
                            Col("Phone Work Extension", Varchar(7)),
                            Col("Email Address", Varchar(40)),
                            Col("Social Security Number", Varchar(11)),
                            Col("Patient ID 2", Varchar(30)),
                            Col("Health ID", Varchar(30)),
                            Col("Import ID 1", Varchar(30)),
                            Col("Patient Import ID 1", Varchar(30)),
                            Col("Patient Health ID", Varchar(30)),
                            Col("Notes", kClob),
                            Col("Chart Location", Varchar(45))},
                           {"String 1", "Marketing Source", "Chart Location"}));
    // Starts at 2 because String1 has its own, wider definition above. The table name has no blank
    // but the column name does: i = 5 gives table String5 with column "String 5" as VARCHAR(40).
    // The table names must match those DataSetTableList builds.
    for (int i = 2; i <= 5; ++i)
        tables.push_back(
            Lookup("String" + std::to_string(i), "String " + std::to_string(i), Varchar(i == 5 ? 40 : 20)));
    for (int i = 1; i <= 3; ++i)
        tables.push_back(Lookup("Integer" + std::to_string(i), "Integer " + std::to_string(i), kInteger));

    // The resolution is kept as text, the form in which ScanToFile takes it, while width and
    // height are numbers.
    tables.push_back(Table("ScanSettings",
                           {Col("Setting Description", Varchar(40)), Col("Scan Type", Varchar(20)),
                            Col("Paper Size", Varchar(20)), Col("Resolution", Varchar(5)), Col("Scan Width", kFloat),
                            Col("Scan Height", kFloat), Col("Use ADF", kBoolean), Col("Duplex", kBoolean),
                            Col("Notes", Varchar(65))},
                           {"Setting Description"}));
    return tables;
}

const std::vector<TTableSchema>& Schema() {
    // Built on the first call and not changed afterwards, so the pointers FindTableSchema returns
    // into it stay valid until the program's static objects are destroyed.
    static const std::vector<TTableSchema> schema = MakeSchema();
    return schema;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    // Both sides are upper-cased before the search, so letter case in either is ignored; an empty
    // part would be found in every text.
    return UpperCaseAnsi(text).find(UpperCaseAnsi(part)) != std::string::npos;
}

}  // namespace

// Tries the whole name first, ignoring case, and only then the page-image rule. "documentimage7"
// equals no entry but contains "DocumentImage", so it gets that definition; "Document" is matched
// in the first pass. The result belongs to the schema and must not be deleted. Callers have to
// expect null for an unknown name.
const TTableSchema* FindTableSchema(const std::string& tableName) {
    for (const TTableSchema& table : Schema())
        if (SameTextNoCase(table.name, tableName)) return &table;
    if (ContainsNoCase(tableName, "DocumentImage")) {
        // Compares exactly, since it looks for this file's own spelling of the entry. The name in
        // the result is therefore "DocumentImage" without a number, and callers must keep using
        // the name they asked for.
        for (const TTableSchema& table : Schema())
            if (table.name == "DocumentImage") return &table;
    }
    return nullptr;
}

}  // namespace halvo
