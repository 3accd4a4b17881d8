// Information tables: every definition, applied to a real base table, is
// compared with a transcription of the published table layouts (names,
// positions after "__RowID", types, lengths, case-insensitive flags, scales,
// indexes and storage settings); the item-less lists hold no items.
#include "orxconfig_systables.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "catalog_base_table_fixture.h"
#include "orxconfig_datatypes.h"
#include "orxconfig_modules.h"
#include "orxconfig_routine.h"
#include "orxconfig_trigger.h"
#include "orxconfig_view.h"

namespace halvo {
namespace {

using testing::TBaseTableFixture;

// One table as published: "Name Kind, Name Kind, ..." where Kind is V<n>ci
// (VarChar, case-insensitive), V<n> (VarChar, compared with case), CLOB,
// Int, BigInt, Bool, Date, Time, TS or Dec2; the indexes by column name.
struct Published {
    // The name is the key under which the definition is looked up, and the definition must carry
    // exactly the same name.
    const char* table;
    // Order matters: the first column listed is expected at position 1, behind "__RowID", which is
    // not listed.
    const char* columns;
    // Each name stands for an index of its own on that one column. "Name, GrantedTo" means two
    // indexes, not one over two columns.
    const char* indexes;
};

// The table is written out by hand and not derived from the definitions, so an accidental change
// to a definition shows up as a difference. There is one row for each information table, 49 in
// all. A new table needs a row here and an entry in Definitions, or the size check fails. The
// order of the rows does not matter, but the order within a row does.
const Published kPublished[] = {
    {"Dependencies",
     "ParentName V40ci, ParentType V15ci, Name V40ci, Type V15ci, DependentParentName V40ci, "
     "DependentParentType V15ci, DependentName V40ci, DependentType V15ci",
     "ParentName, ParentType, Name, Type, DependentParentName, DependentParentType, DependentName, "
     "DependentType"},
    {"DataTypes", "Name V40ci, Description CLOB", "Name"},
    {"Collations", "Name V40ci, Description CLOB", "Name"},
    {"Modules",
     "Name V40ci, Description CLOB, FilePath V255ci, FileVersion V15ci, FileDescription CLOB, "
     "Type V30ci, CharacterSet V30ci",
     "Name"},
    {"TextFilters", "Name V40ci, Description CLOB, Type V15ci, ModuleName V255ci", "Name"},
    {"WordGenerators", "Name V40ci, Description CLOB, ModuleName V255ci", "Name"},
    {"Migrators", "Name V40ci, Description CLOB, ModuleName V255ci", "Name"},
    {"MigratorParams",
     "Name V40ci, Mode V15ci, Type V30ci, Collation V40ci, Length Int, Precision Int, Scale Int, "
     "DefaultValue V60, OrdinalPos Int",
     "Name"},
    {"MigratorTables", "Name V40ci", "Name"},
    {"MigratorViews", "Name V40ci", "Name"},
    {"MigratorFunctions", "Name V40ci", "Name"},
    {"MigratorProcedures", "Name V40ci", "Name"},
    {"Authorizations", "Name V40ci, Description CLOB, Attributes CLOB", "Name"},
    {"Users",
     "Name V40ci, Password V40, PasswordLastChanged TS, Description CLOB, Attributes CLOB", "Name"},
    {"Roles", "Name V40ci, Description CLOB, Attributes CLOB", "Name"},
    {"UserRoles", "Name V40ci, GrantedTo V40ci, GrantedBy V40ci", "Name, GrantedTo"},
    {"DatabasePrivileges", "Name V40ci, Privilege V15ci, GrantedTo V40ci, GrantedBy V40ci",
     "Name, GrantedTo"},
    {"Databases",
     "Name V40ci, Description CLOB, Attributes CLOB, Path V255ci, InMemory Bool, "
     "EncryptedCatalog Bool, DefaultCollation V40ci, CatalogVersion Dec2",
     "Name"},
    {"Jobs",
     "Name V40ci, Description CLOB, Attributes CLOB, Version Dec2, Category V15ci, UserName V40ci, "
     "StartDate Date, EndDate Date, Type V15ci, Interval Int, Days V60ci, DayNumber Int, "
     "DayOfMonth V15ci, Months V60ci, StartTime Time, EndTime Time, Definition CLOB, LastRun TS",
     "Name"},
    {"StorePrivileges", "Name V40ci, Privilege V15ci, GrantedTo V40ci, GrantedBy V40ci",
     "Name, GrantedTo"},
    {"Stores",
     "Name V40ci, Description CLOB, Attributes CLOB, Type V15ci, Path V255ci, Address V16ci, "
     "Host V60ci, Port Int, Service V60ci, UserName V40ci, Password V60, RemoteStore V40ci, "
     "Signature V60, Encrypted Bool, EncryptionPassword V60, Compression Int, Timeout Int, "
     "Ping Bool, PingInterval Int",
     "Name"},
    {"Files", "Name V255ci, CreatedOn TS, ModifiedOn TS, Size BigInt", "Name, CreatedOn, ModifiedOn"},
    {"LogEvents",
     "Category V15ci, Function V40ci, ErrorCode Int, Description CLOB, LogTimeStamp TS, "
     "Version Dec2, Build Int, ProductType V40ci, User V40ci, Process V40ci, ThreadID Int, "
     "SessionID Int, SessionName V40ci, SessionDescription CLOB, IPAddress V16ci, Encrypted Bool",
     "Category, Version, User, Process"},
    {"Backups",
     "Name V255ci, Description CLOB, DatabaseName V40ci, DatabasePath V255ci, CreatedOn TS, "
     "CreatedBy V40, CompressionLevel Int, Size BigInt, IncludesCatalog Bool, CatalogVersion Dec2, "
     "NumTables Int, Tables CLOB",
     "Name, CreatedOn"},
    {"ServerSessions",
     "ID Int, Name V40ci, Description CLOB, Created TS, LastConnected TS, Connected Bool, "
     "Encrypted Bool, IPAddress V16ci, User V40ci, Process V40ci",
     "ID, Name"},
    {"ServerSessionLocks",
     "SessionID Int, SessionName V40ci, DatabaseName V40ci, ObjectName V40ci, ObjectType V15ci, "
     "LockType V15ci, Number Int",
     "SessionID, SessionName, DatabaseName"},
    {"ServerSessionStatistics",
     "SessionID Int, SessionName V40ci, DatabaseName V40ci, TableName V40ci, BufferMgr V40ci, "
     "MaxBufferSize Int, CurrentBufferSize Int, Hits BigInt, Misses BigInt, HitRatio Dec2, "
     "Reads BigInt, BytesRead BigInt, Writes BigInt, BytesWritten BigInt",
     "SessionID, SessionName, DatabaseName, TableName"},
    {"Updates",
     "Name V255ci, Description CLOB, DatabaseName V40ci, DatabasePath V255ci, CreatedOn TS, "
     "CreatedBy V40, CompressionLevel Int, Size BigInt, NumTables Int, Tables CLOB",
     "Name, CreatedOn"},
    {"TriggerColumns", "TableName V40ci, TriggerName V40ci, ColumnName V40ci, OrdinalPos Int",
     "TableName, TriggerName, ColumnName"},
    {"Triggers",
     "TableName V40ci, Name V40ci, Description CLOB, ActionTime V15ci, ActionType V15ci, "
     "Condition CLOB, Definition CLOB, Enabled Bool, OrdinalPos Int",
     "TableName, Name"},
    {"ProcedureParams",
     "ProcedureName V40ci, Name V40ci, Description CLOB, Mode V15ci, Type V30ci, Collation V40ci, "
     "Length Int, Precision Int, Scale Int, OrdinalPos Int",
     "ProcedureName, Name"},
    {"ProcedurePrivileges", "Name V40ci, Privilege V15ci, GrantedTo V40ci, GrantedBy V40ci",
     "Name, GrantedTo"},
    {"Procedures",
     "Name V40ci, Description CLOB, Attributes CLOB, Version Dec2, Implementation V15ci, "
     "Definition CLOB, ModuleName V60ci, NumParams Int",
     "Name"},
    {"FunctionParams",
     "FunctionName V40ci, Name V40ci, Description CLOB, Mode V15ci, Type V30ci, Collation V40ci, "
     "Length Int, Precision Int, Scale Int, OrdinalPos Int",
     "FunctionName, Name"},
    {"FunctionPrivileges", "Name V40ci, Privilege V15ci, GrantedTo V40ci, GrantedBy V40ci",
     "Name, GrantedTo"},
    {"Functions",
     "Name V40ci, Description CLOB, Attributes CLOB, Version Dec2, Implementation V15ci, "
     "Definition CLOB, ModuleName V60ci, NumParams Int, Type V30ci, Collation V40ci, Length Int, "
     "Precision Int, Scale Int",
     "Name"},
    {"Schema", "Name V40ci, Description CLOB", "Name"},
    {"Views",
     "Name V40ci, Description CLOB, Attributes CLOB, Version Dec2, Definition CLOB, "
     "Updateable Bool, WithCheck Bool",
     "Name"},
    {"TemporaryViews", "Name V40ci, Description CLOB, Definition CLOB, Updateable Bool", "Name"},
    {"ViewColumns",
     "ViewName V40ci, Name V40ci, Origin V120ci, Type V30ci, Collation V40ci, Length Int, "
     "Precision Int, Scale Int, OrdinalPos Int",
     "ViewName, Name"},
    {"ViewPrivileges", "Name V40ci, Privilege V15ci, GrantedTo V40ci, GrantedBy V40ci",
     "Name, GrantedTo"},
    {"TableColumns",
     "TableName V40ci, Name V40ci, Description CLOB, Type V30ci, Collation V40ci, Length Int, "
     "Precision Int, Scale Int, BlobCompression Int, Nullable Bool, ErrorCode Int, "
     "ErrorMessage CLOB, Generated Bool, GeneratedWhen V15ci, GenerateExpr CLOB, Identity Bool, "
     "IdentitySeed Int, IdentityIncrement Int, Computed Bool, ComputeExpr CLOB, DefaultExpr CLOB, "
     "OrdinalPos Int",
     "TableName, Name"},
    {"Indexes",
     "TableName V40ci, Name V40ci, Description CLOB, Type V15ci, OwnerConstraint V40ci, "
     "IndexedWordLength Int, FilterTypeColumn V40ci, WordGenerator V40ci",
     "TableName, Name, Type"},
    {"IndexColumns",
     "TableName V40ci, IndexName V40ci, ColumnName V40ci, Descending Bool, Collation V40ci, "
     "OrdinalPos Int",
     "TableName, IndexName, ColumnName"},
    {"Constraints",
     "TableName V40ci, Name V40ci, Description CLOB, Type V15ci, EnforcingIndex V40ci, "
     "TargetTable V40ci, TargetTableConstraint V40ci, UpdateAction V15ci, DeleteAction V15ci, "
     "CheckExpr CLOB, ErrorCode Int, ErrorMessage CLOB",
     "TableName, Name, Type, TargetTable"},
    {"ConstraintColumns", "TableName V40ci, ConstraintName V40ci, ColumnName V40ci, OrdinalPos Int",
     "TableName, ConstraintName, ColumnName"},
    {"Tables",
     "Name V40ci, Description CLOB, Attributes CLOB, Version Dec2, ReadOnly Bool, Encrypted Bool, "
     "RowSize Int, IndexPageSize Int, BlobBlockSize Int, PublishBlockSize Int, "
     "PublishCompression Int, MaxRowBufferSize Int, MaxIndexBufferSize Int, MaxBlobBufferSize Int, "
     "MaxPublishBufferSize Int, Published Bool, PublishedOn TS, PublishID V60ci",
     "Name"},
    {"TemporaryTables",
     "Name V40ci, Description CLOB, Attributes CLOB, Version Dec2, ReadOnly Bool, Encrypted Bool, "
     "RowSize Int, IndexPageSize Int, BlobBlockSize Int, MaxRowBufferSize Int, "
     "MaxIndexBufferSize Int, MaxBlobBufferSize Int",
     "Name"},
    {"TablePrivileges", "Name V40ci, Privilege V15ci, GrantedTo V40ci, GrantedBy V40ci",
     "Name, GrantedTo"},
};

// Cuts at commas and drops the blanks in front of each part, which also covers strings joined over
// several source lines. Blanks behind a part would stay and make a name differ. "Name, GrantedTo"
// gives "Name" and "GrantedTo".
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        while (!part.empty() && part.front() == ' ') part.erase(0, 1);
        parts.push_back(part);
    }
    return parts;
}

// The defaults are expectations too: a column that is not a CLOB must have subtype 0, and one that
// is not Dec2 must have scale 0.
struct ExpectedColumn {
    std::string name;
    std::int32_t type = 0, subType = 0, length = 0, scale = 0;
    bool caseInsensitive = false;
};

// Turns one entry such as "Path V255ci" into the values a column should report: name "Path", type
// dtChar, length 255, case-insensitive.
ExpectedColumn ParseColumn(const std::string& text) {
    ExpectedColumn c;
    // The first blank ends the name, so an entry needs exactly one blank between name and kind.
    const auto blank = text.find(' ');
    c.name = text.substr(0, blank);
    std::string kind = text.substr(blank + 1);
    // The first letter is enough to decide, as no other kind begins with V.
    if (kind[0] == 'V') {
        c.type = dtChar;
        // The size test comes first because size() - 2 would wrap around for a one-letter kind.
        // "V40ci" ends in "ci" and is case-insensitive; "V60" ends in "60" and is not.
        c.caseInsensitive = kind.size() > 2 && kind.substr(kind.size() - 2) == "ci";
        // stoi stops at the first character that is not a digit, so "40ci" gives 40 and the suffix
        // need not be cut off.
        c.length = std::stoi(kind.substr(1));
    } else if (kind == "CLOB") {
        c.type = dtLOB;
        c.subType = stCLOB;
    } else if (kind == "Dec2") {
        c.type = dtDecimal;
        c.scale = 2;
    } else {
        const std::map<std::string, std::int32_t> types{
            {"Int", dtInteger}, {"BigInt", dtBigInt}, {"Bool", dtBoolean},
            {"Date", dtDate},   {"Time", dtTime},     {"TS", dtTimestamp}};
        // at() throws for a kind that is not in the map, so a misspelt entry in the table fails
        // the test instead of passing as type 0.
        c.type = types.at(kind);
    }
    return c;
}

// Every list and definition that defines an information table.
struct Definitions : TBaseTableFixture {
    // Gathers the definitions from three sources: lists created here, lists the configuration
    // already has, and definitions named directly. All are filed under their table name, and the
    // number of different names must come to 49.
    Definitions() {
        // The list is put into owned before it is asked for anything, so it is freed even if a
        // later step throws. Its definition is dereferenced at once; only lists that have one may
        // be passed.
        auto keep = [this](TORXConfigObjects* list) {
            owned.emplace_back(list);
            Define(list->GetSystemTableName(), *list->GetSystemTableDef());
        };
        keep(new TORXDependencies(&config));
        keep(new TORXDataTypes(&config));
        keep(new TORXCollations(&config));
        keep(new TORXMigratorParams(&config));
        keep(new TORXMigratorTables(&config));
        keep(new TORXMigratorViews(&config));
        keep(new TORXMigratorFunctions(&config));
        keep(new TORXMigratorProcedures(&config));
        keep(new TORXUserRoles(&config));
        keep(new TORXDatabasePrivileges(&config));
        keep(new TORXStorePrivileges(&config));
        keep(new TORXStoreFiles(&config));
        keep(new TORXLogEvents(&config));
        keep(new TORXBackups(&config));
        keep(new TORXServerSessions(&config));
        keep(new TORXServerSessionLocks(&config));
        keep(new TORXServerStatistics(&config));
        keep(new TORXUpdates(&config));
        keep(new TORXProcedureParams(&config));
        keep(new TORXProcedurePrivileges(&config));
        keep(new TORXFunctionParams(&config));
        keep(new TORXFunctionPrivileges(&config));
        // From here on most lists take the catalog as well as the configuration, because they
        // describe objects inside a catalog.
        keep(new TORXColumns(&config, catalog.get()));
        keep(new TORXIndexes(&config, catalog.get()));
        keep(new TORXIndexColumns(&config, catalog.get()));
        keep(new TORXConstraints(&config, catalog.get()));
        keep(new TORXConstraintColumns(&config, catalog.get()));
        keep(new TORXBaseTables(&config, catalog.get()));
        keep(new TORXTemporaryTables(&config, catalog.get()));
        keep(new TORXTablePrivileges(&config));
        // These lists belong to the configuration. They are only asked for their definition and
        // must not go through keep, which would delete them a second time.
        for (TORXConfigObjects* list :
             std::initializer_list<TORXConfigObjects*>{&config.Modules(), &config.TextFilters(),
                                                       &config.WordGenerators(), &config.Migrators(),
                                                       &config.Users(), &config.Roles(),
                                                       &config.Authorizations()})
            Define(list->GetSystemTableName(), *list->GetSystemTableDef());
        // These definitions are filed straight from their constants, under the name each one
        // carries, without a list being created.
        for (const TORXSystemTableDef* def :
             {&kDatabasesTableDef, &kJobsTableDef, &kStoresTableDef, &kTriggerColumnsTableDef,
              &kTriggersTableDef, &kProceduresTableDef, &kFunctionsTableDef, &kSchemaTableDef})
            Define(def->name, *def);
        // The lists of triggers, routines, schemas and views answer the same
        // definitions.
        keep(new TORXTriggers(&config, catalog.get()));
        // A list whose table was filed above replaces that entry with its own answer, so it is the
        // list's definition that gets compared. If it gave a different name, there would be an
        // extra entry and the count would no longer match. The four lists for views are filed only
        // here.
        keep(new TORXTriggerColumns(&config, catalog.get()));
        keep(new TORXProcedures(&config, catalog.get()));
        keep(new TORXFunctions(&config, catalog.get()));
        keep(new TORXSchemas(&config, catalog.get()));
        keep(new TORXViews(&config, catalog.get()));
        keep(new TORXTemporaryViews(&config, catalog.get()));
        keep(new TORXViewColumns(&config, catalog.get()));
        keep(new TORXViewPrivileges(&config));
    }
    // Filing a name twice keeps the last definition and adds no entry, which the repeated lists in
    // the constructor rely on. Only the address is stored, so the definition must outlive the map.
    void Define(const std::string& name, const TORXSystemTableDef& def) { byName[name] = &def; }

    // Keeps the created lists alive as long as the map that points to their definitions. As a
    // member of the derived struct it is destroyed before the base fixture, so the lists go before
    // the configuration and catalog they were built with.
    std::vector<std::unique_ptr<TORXConfigObjects>> owned;
    std::map<std::string, const TORXSystemTableDef*> byName;
};

// Compares what ApplySystemTableDef builds, not the definition's raw entries, so an error in
// either one shows up.
TEST(SystemTables, EveryDefinitionBuildsThePublishedTable) {
    Definitions defs;
    // Together with the lookup of each row below, equal sizes mean that neither side has a table
    // the other lacks.
    EXPECT_EQ(defs.byName.size(), std::size(kPublished));
    for (const Published& published : kPublished) {
        // Names the table in every failure message from this pass of the loop; the column trace
        // further down adds the column's name.
        SCOPED_TRACE(published.table);
        auto found = defs.byName.find(published.table);
        // An assertion that stops the test, since the next line follows the iterator and must not
        // do so at the end of the map.
        ASSERT_NE(found, defs.byName.end());
        EXPECT_EQ(std::string(found->second->name), published.table);
        auto table = defs.NewTable(std::string("Sys") + published.table);
        // The definition is applied while the table is still on its own; only the finished table
        // is moved into the catalog. After the move, t is the way to reach it.
        ApplySystemTableDef(*found->second, *table);
        TORXBaseTable& t = defs.Add(std::move(table));
        // The four storage settings are the same for all information tables, so they are checked
        // here and not listed in the rows.
        EXPECT_EQ(t.BlobBlockSize(), 64);
        EXPECT_EQ(t.MaxRowBufferSize(), 4096);
        EXPECT_EQ(t.MaxIndexBufferSize(), 8192);
        EXPECT_EQ(t.MaxBlobBufferSize(), 4096);

        const auto columns = Split(published.columns);
        // One more than published, for "__RowID" at position 0. "Roles" lists three columns, so
        // its table must have four. Stopping here on a mismatch keeps the loop from asking for
        // columns that do not exist.
        ASSERT_EQ(t.Columns().Count(), static_cast<std::int32_t>(columns.size()) + 1);
        EXPECT_EQ(t.Columns().Column(0)->Name(), "__RowID");
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const ExpectedColumn expected = ParseColumn(columns[i]);
            // The published list starts at 0 and the table's own columns at 1, hence the shift by
            // one.
            const TORXColumn& column = *t.Columns().Column(static_cast<std::int32_t>(i) + 1);
            SCOPED_TRACE(expected.name);
            EXPECT_EQ(column.Name(), expected.name);
            EXPECT_EQ(column.DataType(), expected.type);
            EXPECT_EQ(column.SubType(), expected.subType);
            EXPECT_EQ(column.Scale(), expected.scale);
            // Lengths are published for VarChar columns only. For other types the parsed length is
            // just the default 0, so it is not compared.
            if (expected.type == dtChar) {
                EXPECT_EQ(column.Length(), expected.length);
            }
            // Tests the one flag and ignores the rest of the collation value. It applies to all
            // types, so an Int or CLOB column must not carry the flag either.
            EXPECT_EQ((column.Collation() & kCollationCaseInsensitive) != 0,
                      expected.caseInsensitive);
        }
        // Indexes are compared by position, so their order in the definition has to follow the
        // published order as well.
        const auto indexes = Split(published.indexes);
        ASSERT_EQ(t.Indexes().Count(), static_cast<std::int32_t>(indexes.size()));
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            TORXIndex& index = *t.Indexes().Index(static_cast<std::int32_t>(i));
            EXPECT_EQ(index.Name(), indexes[i]);
            EXPECT_EQ(index.IndexType(), itPlain);
            // Checked with an assertion because the next line takes the first index column without
            // looking whether there is one.
            ASSERT_EQ(index.Columns().Count(), 1);
            // The index has the name of the column it covers, so the same text is used to check
            // both.
            EXPECT_EQ(index.Columns().IndexColumn(0)->GetColumn()->Name(), indexes[i]);
        }
    }
}

// Log events and server sessions have a table layout but no stored objects. CreateItem gives null
// for them, so code that works on lists in general has to be ready for a null item. They still
// answer with a table name.
TEST(SystemTables, ItemlessListsMakeNoItems) {
    TBaseTableFixture f;
    TORXLogEvents events(&f.config);
    TORXServerSessions sessions(&f.config);
    for (TORXConfigObjects* list : {static_cast<TORXConfigObjects*>(&events),
                                    static_cast<TORXConfigObjects*>(&sessions)}) {
        EXPECT_EQ(list->CreateItem(), nullptr);
        EXPECT_EQ(list->Count(), 0);
    }
    EXPECT_EQ(TORXDependencies(&f.config).GetSystemTableName(), "Dependencies");
    EXPECT_EQ(events.GetSystemTableName(), "LogEvents");
}

// Takes the other way in: the list applies its own definition to a table, without the test passing
// the definition along.
TEST(SystemTables, DefineSystemTableAppliesTheListsDefinition) {
    TBaseTableFixture f;
    auto table = f.NewTable("Tables");
    f.Tables().DefineSystemTable(*table);
    TORXBaseTable& t = f.Add(std::move(table));
    // The 18 published columns of "Tables" plus "__RowID" make 19, which puts the last one,
    // "PublishID", at index 18.
    EXPECT_EQ(t.Columns().Count(), 19);
    EXPECT_EQ(t.Columns().Column(18)->Name(), "PublishID");
    EXPECT_EQ(t.Indexes().Count(), 1);
    // A plain list has no definition of its own. Applying it must leave the table as it was
    // created, with "__RowID" as its only column.
    TORXConfigObjects none(&f.config);
    auto bare = f.NewTable("Bare");
    none.DefineSystemTable(*bare);
    EXPECT_EQ(bare->Columns().Count(), 1);
}

}  // namespace
}  // namespace halvo
