// Information-table definitions and their application to a base table, the
// item-less lists and the configuration's log object.
#include "orxconfig_systables.h"

#include "orxconfig_table.h"
#include "orxtype.h"

namespace halvo {

namespace {

// Short forms of the column kinds.
constexpr TORXSystemColumnDef Name(const char* name, std::int32_t length) {
    // The values stand in the order name, data type, sub type, length and case-insensitive flag.
    // The final true is what makes ApplySystemTableDef switch on case-insensitive handling for the
    // column.
    return {name, dtChar, stVarChar, length, true};
}
// Same text column as Name but with the flag off, for values whose letter case must count, such as
// Password and Signature.
constexpr TORXSystemColumnDef CaseText(const char* name, std::int32_t length) {
    return {name, dtChar, stVarChar, length, false};
}
// The length of 0 means "not set": ApplySystemTableDef then never calls SetLength for the column.
constexpr TORXSystemColumnDef Clob(const char* name) { return {name, dtLOB, stCLOB, 0, false}; }
// Sub type and length stay 0, so only the name and data type reach the column. A Decimal column
// gets its scale in ApplySystemTableDef, as a definition has no place for one.
constexpr TORXSystemColumnDef Typed(const char* name, std::int32_t type) {
    return {name, type, 0, 0, false};
}

// Shared by the database, store, procedure and function privilege tables, so a change here alters
// all four.
constexpr TORXSystemColumnDef kPrivilegeColumns[] = {
    Name("Name", 40), Name("Privilege", 15), Name("GrantedTo", 40), Name("GrantedBy", 40)};
// The number is the column's position in the finished table, where the hidden row ID column holds
// 0. The first listed column is therefore 1, and GrantedTo, listed third, is 3. Inserting a column
// before an indexed one means renumbering its index.
constexpr TORXSystemIndexDef kPrivilegeIndexes[] = {{"Name", 1}, {"GrantedTo", 3}};
// Fits only tables whose first listed column is Name. Six definitions share it, so Name has to
// stay first in each of them.
constexpr TORXSystemIndexDef kNameIndex[] = {{"Name", 1}};

constexpr TORXSystemColumnDef kDatabasesColumns[] = {
    Name("Name", 40),           Clob("Description"),          Clob("Attributes"),
    Name("Path", 255),          Typed("InMemory", dtBoolean), Typed("EncryptedCatalog", dtBoolean),
    Name("DefaultCollation", 40), Typed("CatalogVersion", dtDecimal)};

constexpr TORXSystemColumnDef kJobsColumns[] = {
    Name("Name", 40),         Clob("Description"),        Clob("Attributes"),
    Typed("Version", dtDecimal), Name("Category", 15),    Name("UserName", 40),
    Typed("StartDate", dtDate), Typed("EndDate", dtDate), Name("Type", 15),
    Typed("Interval", dtInteger), Name("Days", 60),       Typed("DayNumber", dtInteger),
    Name("DayOfMonth", 15),   Name("Months", 60),         Typed("StartTime", dtTime),
    Typed("EndTime", dtTime), Clob("Definition"),         Typed("LastRun", dtTimestamp)};

// Password, Signature and EncryptionPassword go through CaseText, because ignoring case would
// treat different secrets as equal.
constexpr TORXSystemColumnDef kStoresColumns[] = {
    Name("Name", 40),           Clob("Description"),         Clob("Attributes"),
    Name("Type", 15),           Name("Path", 255),           Name("Address", 16),
    Name("Host", 60),           Typed("Port", dtInteger),    Name("Service", 60),
    Name("UserName", 40),       CaseText("Password", 60),    Name("RemoteStore", 40),
    CaseText("Signature", 60),  Typed("Encrypted", dtBoolean), CaseText("EncryptionPassword", 60),
    Typed("Compression", dtInteger), Typed("Timeout", dtInteger), Typed("Ping", dtBoolean),
    Typed("PingInterval", dtInteger)};

constexpr TORXSystemColumnDef kFilesColumns[] = {
    Name("Name", 255), Typed("CreatedOn", dtTimestamp), Typed("ModifiedOn", dtTimestamp),
    Typed("Size", dtBigInt)};
// The three indexed columns are the first three in the list; Size comes last and has no index.
constexpr TORXSystemIndexDef kFilesIndexes[] = {{"Name", 1}, {"CreatedOn", 2}, {"ModifiedOn", 3}};

constexpr TORXSystemColumnDef kLogEventsColumns[] = {
    Name("Category", 15),          Name("Function", 40),          Typed("ErrorCode", dtInteger),
    Clob("Description"),           Typed("LogTimeStamp", dtTimestamp), Typed("Version", dtDecimal),
    Typed("Build", dtInteger),     Name("ProductType", 40),       Name("User", 40),
    Name("Process", 40),           Typed("ThreadID", dtInteger),  Typed("SessionID", dtInteger),
    Name("SessionName", 40),       Clob("SessionDescription"),    Name("IPAddress", 16),
    Typed("Encrypted", dtBoolean)};
// Positions count every column, CLOBs included: Description is 4 and LogTimeStamp 5, which puts
// Version at 6, User at 9 and Process at 10.
constexpr TORXSystemIndexDef kLogEventsIndexes[] = {
    {"Category", 1}, {"Version", 6}, {"User", 9}, {"Process", 10}};

constexpr TORXSystemColumnDef kBackupsColumns[] = {
    Name("Name", 255),             Clob("Description"),            Name("DatabaseName", 40),
    Name("DatabasePath", 255),     Typed("CreatedOn", dtTimestamp), CaseText("CreatedBy", 40),
    Typed("CompressionLevel", dtInteger), Typed("Size", dtBigInt), Typed("IncludesCatalog", dtBoolean),
    Typed("CatalogVersion", dtDecimal), Typed("NumTables", dtInteger), Clob("Tables")};
// Used for both Backups and Updates, which works because their first five columns are alike: Name
// is 1 and CreatedOn is 5 in each. A column inserted among those five in one table would make this
// list wrong for that table.
constexpr TORXSystemIndexDef kNameCreatedOnIndexes[] = {{"Name", 1}, {"CreatedOn", 5}};

constexpr TORXSystemColumnDef kServerSessionsColumns[] = {
    Typed("ID", dtInteger),         Name("Name", 40),               Clob("Description"),
    Typed("Created", dtTimestamp),  Typed("LastConnected", dtTimestamp), Typed("Connected", dtBoolean),
    Typed("Encrypted", dtBoolean),  Name("IPAddress", 16),          Name("User", 40),
    Name("Process", 40)};
// Name is the second column here, after the numeric ID, so kNameIndex would not fit.
constexpr TORXSystemIndexDef kServerSessionsIndexes[] = {{"ID", 1}, {"Name", 2}};

constexpr TORXSystemColumnDef kServerSessionLocksColumns[] = {
    Typed("SessionID", dtInteger), Name("SessionName", 40), Name("DatabaseName", 40),
    Name("ObjectName", 40),        Name("ObjectType", 15),  Name("LockType", 15),
    Typed("Number", dtInteger)};
constexpr TORXSystemIndexDef kServerSessionLocksIndexes[] = {
    {"SessionID", 1}, {"SessionName", 2}, {"DatabaseName", 3}};

constexpr TORXSystemColumnDef kServerStatisticsColumns[] = {
    Typed("SessionID", dtInteger), Name("SessionName", 40),          Name("DatabaseName", 40),
    Name("TableName", 40),         Name("BufferMgr", 40),            Typed("MaxBufferSize", dtInteger),
    Typed("CurrentBufferSize", dtInteger), Typed("Hits", dtBigInt),  Typed("Misses", dtBigInt),
    Typed("HitRatio", dtDecimal),  Typed("Reads", dtBigInt),         Typed("BytesRead", dtBigInt),
    Typed("Writes", dtBigInt),     Typed("BytesWritten", dtBigInt)};
// Relies on the four leading columns keeping their order. The counters that follow them have no
// index, so columns can be added after TableName without renumbering.
constexpr TORXSystemIndexDef kServerStatisticsIndexes[] = {
    {"SessionID", 1}, {"SessionName", 2}, {"DatabaseName", 3}, {"TableName", 4}};

// Matches kBackupsColumns except that IncludesCatalog and CatalogVersion are left out. Both come
// after CreatedOn in that list, so the shared index positions still agree.
constexpr TORXSystemColumnDef kUpdatesColumns[] = {
    Name("Name", 255),             Clob("Description"),             Name("DatabaseName", 40),
    Name("DatabasePath", 255),     Typed("CreatedOn", dtTimestamp), CaseText("CreatedBy", 40),
    Typed("CompressionLevel", dtInteger), Typed("Size", dtBigInt),  Typed("NumTables", dtInteger),
    Clob("Tables")};

constexpr TORXSystemColumnDef kTriggerColumnsColumns[] = {
    Name("TableName", 40), Name("TriggerName", 40), Name("ColumnName", 40),
    Typed("OrdinalPos", dtInteger)};
// Each of the three name columns has its own index; there is no combined index, since a definition
// entry holds just one column position.
constexpr TORXSystemIndexDef kTriggerColumnsIndexes[] = {
    {"TableName", 1}, {"TriggerName", 2}, {"ColumnName", 3}};

constexpr TORXSystemColumnDef kTriggersColumns[] = {
    Name("TableName", 40),  Name("Name", 40),       Clob("Description"),
    Name("ActionTime", 15), Name("ActionType", 15), Clob("Condition"),
    Clob("Definition"),     Typed("Enabled", dtBoolean), Typed("OrdinalPos", dtInteger)};
constexpr TORXSystemIndexDef kTriggersIndexes[] = {{"TableName", 1}, {"Name", 2}};

constexpr TORXSystemColumnDef kProcedureParamsColumns[] = {
    Name("ProcedureName", 40), Name("Name", 40),          Clob("Description"),
    Name("Mode", 15),          Name("Type", 30),          Name("Collation", 40),
    Typed("Length", dtInteger), Typed("Precision", dtInteger), Typed("Scale", dtInteger),
    Typed("OrdinalPos", dtInteger)};
constexpr TORXSystemIndexDef kProcedureParamsIndexes[] = {{"ProcedureName", 1}, {"Name", 2}};

// Repeats the procedure parameter layout with FunctionName in place of ProcedureName, so a column
// added to one probably belongs in the other, too.
constexpr TORXSystemColumnDef kFunctionParamsColumns[] = {
    Name("FunctionName", 40),  Name("Name", 40),          Clob("Description"),
    Name("Mode", 15),          Name("Type", 30),          Name("Collation", 40),
    Typed("Length", dtInteger), Typed("Precision", dtInteger), Typed("Scale", dtInteger),
    Typed("OrdinalPos", dtInteger)};
constexpr TORXSystemIndexDef kFunctionParamsIndexes[] = {{"FunctionName", 1}, {"Name", 2}};

constexpr TORXSystemColumnDef kProceduresColumns[] = {
    Name("Name", 40),          Clob("Description"),     Clob("Attributes"),
    Typed("Version", dtDecimal), Name("Implementation", 15), Clob("Definition"),
    Name("ModuleName", 60),    Typed("NumParams", dtInteger)};

// The first eight columns are those of kProceduresColumns; the five after them, from Type to
// Scale, describe the function's result.
constexpr TORXSystemColumnDef kFunctionsColumns[] = {
    Name("Name", 40),          Clob("Description"),     Clob("Attributes"),
    Typed("Version", dtDecimal), Name("Implementation", 15), Clob("Definition"),
    Name("ModuleName", 60),    Typed("NumParams", dtInteger), Name("Type", 30),
    Name("Collation", 40),     Typed("Length", dtInteger), Typed("Precision", dtInteger),
    Typed("Scale", dtInteger)};

constexpr TORXSystemColumnDef kSchemaColumns[] = {Name("Name", 40), Clob("Description")};

// The lists keep a pointer to their definition rather than a copy, so these objects must live as
// long as the program. Being namespace-scope constants, they do.
constexpr TORXSystemTableDef kDatabasePrivilegesTable{"DatabasePrivileges", kPrivilegeColumns,
                                                      kPrivilegeIndexes};
constexpr TORXSystemTableDef kStorePrivilegesTable{"StorePrivileges", kPrivilegeColumns,
                                                   kPrivilegeIndexes};
constexpr TORXSystemTableDef kFilesTable{"Files", kFilesColumns, kFilesIndexes};
constexpr TORXSystemTableDef kLogEventsTable{"LogEvents", kLogEventsColumns, kLogEventsIndexes};
constexpr TORXSystemTableDef kBackupsTable{"Backups", kBackupsColumns, kNameCreatedOnIndexes};
constexpr TORXSystemTableDef kServerSessionsTable{"ServerSessions", kServerSessionsColumns,
                                                  kServerSessionsIndexes};
constexpr TORXSystemTableDef kServerSessionLocksTable{
    "ServerSessionLocks", kServerSessionLocksColumns, kServerSessionLocksIndexes};
// The table is called ServerSessionStatistics, although the constant and the list class use the
// shorter ServerStatistics.
constexpr TORXSystemTableDef kServerStatisticsTable{
    "ServerSessionStatistics", kServerStatisticsColumns, kServerStatisticsIndexes};
constexpr TORXSystemTableDef kUpdatesTable{"Updates", kUpdatesColumns, kNameCreatedOnIndexes};
constexpr TORXSystemTableDef kProcedureParamsTable{"ProcedureParams", kProcedureParamsColumns,
                                                   kProcedureParamsIndexes};
constexpr TORXSystemTableDef kProcedurePrivilegesTable{"ProcedurePrivileges", kPrivilegeColumns,
                                                       kPrivilegeIndexes};
constexpr TORXSystemTableDef kFunctionParamsTable{"FunctionParams", kFunctionParamsColumns,
                                                  kFunctionParamsIndexes};
constexpr TORXSystemTableDef kFunctionPrivilegesTable{"FunctionPrivileges", kPrivilegeColumns,
                                                      kPrivilegeIndexes};

}  // namespace

// A const object at namespace scope is normally private to its source file. These eight are
// visible elsewhere because the included header declares them extern first, so each declaration
// there has to stay in step with its definition here.
const TORXSystemTableDef kDatabasesTableDef{"Databases", kDatabasesColumns, kNameIndex};
const TORXSystemTableDef kJobsTableDef{"Jobs", kJobsColumns, kNameIndex};
const TORXSystemTableDef kStoresTableDef{"Stores", kStoresColumns, kNameIndex};
const TORXSystemTableDef kTriggerColumnsTableDef{"TriggerColumns", kTriggerColumnsColumns,
                                                 kTriggerColumnsIndexes};
const TORXSystemTableDef kTriggersTableDef{"Triggers", kTriggersColumns, kTriggersIndexes};
const TORXSystemTableDef kProceduresTableDef{"Procedures", kProceduresColumns, kNameIndex};
const TORXSystemTableDef kFunctionsTableDef{"Functions", kFunctionsColumns, kNameIndex};
const TORXSystemTableDef kSchemaTableDef{"Schema", kSchemaColumns, kNameIndex};

// Works through the definition in a fixed order: storage settings, columns, indexes. The indexes
// find their columns by position, so all columns have to be in place first, and a table that
// already held more than its row ID column would shift those positions. The function only adds, so
// it is meant to run once per table.
void ApplySystemTableDef(const TORXSystemTableDef& definition, TORXBaseTable& table) {
    table.SetBlobBlockSize(kSystemTableBlobBlockSize);
    table.SetMaxRowBufferSize(kSystemTableMaxRowBuffer);
    table.SetMaxIndexBufferSize(kSystemTableMaxIndexBuffer);
    table.SetMaxBlobBufferSize(kSystemTableMaxBlobBuffer);
    TORXColumns& columns = table.Columns();
    for (const TORXSystemColumnDef& def : definition.columns) {
        auto item = columns.NewItem();
        // The list hands out its items as the base type; the cast relies on a column list creating
        // TORXColumn objects. The raw pointer is used only until the item is moved into the list.
        auto* column = static_cast<TORXColumn*>(item.get());
        column->SetName(def.name);
        column->SetDataType(def.dataType);
        // Zero means "leave the column's default". Typed("Port", dtInteger) therefore sets only
        // name and type, while the text columns defined in orxconfig_users.cpp pass a sub type of
        // 0 and set just their length.
        if (def.subType != 0) column->SetSubtype(def.subType);
        if (def.length != 0) column->SetLength(def.length);
        // One scale serves every Decimal column, so HitRatio and CatalogVersion both get 2
        // decimals; a definition cannot ask for another.
        if (def.dataType == dtDecimal) column->SetScale(kSystemTableDecimalScale);
        if (def.caseInsensitive) column->SetCaseInsensitive(true);
        // The column is added only once it is filled in, so the list receives it with its final
        // name and type.
        columns.Add(std::move(item));
    }
    TORXIndexes& indexes = table.Indexes();
    for (const TORXSystemIndexDef& def : definition.indexes) {
        auto item = indexes.NewItem();
        auto* index = static_cast<TORXIndex*>(item.get());
        index->SetName(def.name);
        // Every index made here is a plain one over a single column.
        index->SetIndexType(itPlain);
        auto indexColumn = index->Columns().NewItem();
        // The position must exist in the table, as the result is dereferenced at once. For
        // {"GrantedTo", 3} the row ID is 0, Name 1, Privilege 2 and GrantedTo 3, so the index is
        // tied to the intended column.
        static_cast<TORXIndexColumn*>(indexColumn.get())->SetColumn(*columns.Column(def.column));
        // The index gets its column before it joins the table's list, so the list never holds an
        // index without columns.
        index->Columns().Add(std::move(indexColumn));
        indexes.Add(std::move(item));
    }
}

void TORXConfigObjects::DefineSystemTable(TORXBaseTable& table) const {
    // GetSystemTableDef is overridden by each list that has a table. A list that returns null
    // leaves the table untouched.
    if (const TORXSystemTableDef* definition = GetSystemTableDef())
        ApplySystemTableDef(*definition, table);
}

// The base class stores the address of the definition passed here, which is why a temporary would
// not do.
TORXDatabasePrivileges::TORXDatabasePrivileges(TORXConfig* root)
    : TORXPrivilegesTableList(root, kDatabasePrivilegesTable) {}
TORXStorePrivileges::TORXStorePrivileges(TORXConfig* root)
    : TORXPrivilegesTableList(root, kStorePrivilegesTable) {}
TORXProcedurePrivileges::TORXProcedurePrivileges(TORXConfig* root)
    : TORXPrivilegesTableList(root, kProcedurePrivilegesTable) {}
TORXFunctionPrivileges::TORXFunctionPrivileges(TORXConfig* root)
    : TORXPrivilegesTableList(root, kFunctionPrivilegesTable) {}

TORXStoreFiles::TORXStoreFiles(TORXConfig* root) : TORXPrivilegedConfigObjects(root) {}
// This list derives from the privileged object list instead of TORXItemlessList, so it has no
// stored definition pointer and names its table directly.
const TORXSystemTableDef* TORXStoreFiles::GetSystemTableDef() const { return &kFilesTable; }

// From here on the constructors only choose a definition; the inherited GetSystemTableDef returns
// it and DefineSystemTable applies it.
TORXLogEvents::TORXLogEvents(TORXConfig* root) : TORXItemlessList(root, kLogEventsTable) {}
TORXBackups::TORXBackups(TORXConfig* root) : TORXItemlessList(root, kBackupsTable) {}
TORXServerSessions::TORXServerSessions(TORXConfig* root)
    : TORXItemlessList(root, kServerSessionsTable) {}
TORXServerSessionLocks::TORXServerSessionLocks(TORXConfig* root)
    : TORXItemlessList(root, kServerSessionLocksTable) {}
TORXServerStatistics::TORXServerStatistics(TORXConfig* root)
    : TORXItemlessList(root, kServerStatisticsTable) {}
TORXUpdates::TORXUpdates(TORXConfig* root) : TORXItemlessList(root, kUpdatesTable) {}
TORXProcedureParams::TORXProcedureParams(TORXConfig* root)
    : TORXItemlessList(root, kProcedureParamsTable) {}
TORXFunctionParams::TORXFunctionParams(TORXConfig* root)
    : TORXItemlessList(root, kFunctionParamsTable) {}

std::int64_t TORXLog::GetLockOffset(std::uint8_t type) const {
    // The object number is fixed at 1, where TORXUser passes its own lock number. All log objects
    // of a configuration thus compute the same range for a lock type, which is what makes them
    // exclude each other.
    return GetLockRangeOffset(TORXLockObject::Log, type, 1);
}

std::int64_t TORXLog::GetLockLength(std::uint8_t type) const {
    // The length depends only on the object class and lock type, so no number is needed. Offset
    // and length must be asked for with the same type to describe one range.
    return GetLockRangeLength(TORXLockObject::Log, type);
}

}  // namespace halvo
