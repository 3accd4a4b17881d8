/*
 * Gives tests a small database of their own: a catalog, a lock file, table and view managers, and
 * an evaluator whose context points back at the database. Define turns a plain table description
 * into catalog objects and remembers it, so that a second session can be built over the same files
 * by replaying the descriptions. Insert and Update write rows through the table's manager, without
 * SQL. Rows takes SQL text through Compile, NewQuery, Execute and ReadRows, and returns each row
 * as text joined with "|". Query work runs under a TORXContextGuard, and a compiled statement must
 * outlive the query manager built on its tree.
 */
#include "query_test_database.h"

#include <cstring>
#include <stdexcept>

#include "orxconfig_constraint.h"
#include "orxconfig_expr.h"
#include "orxconfig_lockable.h"
#include "orxconfig_schema.h"
#include "orxconfig_view.h"
#include "orxconsts.h"
#include "orxcursor.h"
#include "orxerror.h"
#include "orxexpr.h"
#include "orxvtablemgr.h"

namespace halvo::testing {

namespace {

// Searches depth first and tests a node before its children, so a query that encloses another is
// found before the inner one. A null node or a tree without a query gives null.
TORXExprToken* FindQuery(TORXExprToken* node) {
    if (node == nullptr) return nullptr;
    if (node->Kind == tkQuery) return node;
    for (std::int32_t i = 0; i < node->Count(); ++i)
        if (TORXExprToken* found = FindQuery(node->Item(i))) return found;
    return nullptr;
}

// Numbers go in as big integers and everything else as text, whatever the column's type, so the
// value does the conversion: a date cell is written as "2020-01-31".
void SetCell(TORXValue& value, const TQueryCell& cell) {
    if (std::holds_alternative<std::monostate>(cell))
        value.SetNull(true);
    else if (const auto* number = std::get_if<std::int64_t>(&cell))
        value.SetAsBigInt(*number);
    else
        value.SetAsString(std::get<std::string>(cell));
}

}  // namespace

TORXExprToken* TSessionStatement::Parse() {
    RestoreHomeCatalog();
    TORXExprParser& parser = ConfigParser();
    parser.SetSource(this);
    return parser.ParseStatement(pfCatalogStatement | pfSessionStatement);
}

// Holds the file managers and the folder together so that one result can feed all the
// constructor's parameters. The folder is made for memory tables too, because their lock file may
// still lie on disk.
struct TQueryDatabase::TFilePlaces {
    std::shared_ptr<TLocalCursorFixture::TFolder> Folder = std::make_shared<TLocalCursorFixture::TFolder>();
    std::shared_ptr<TORXFileManager> Tables;
    std::shared_ptr<TORXFileManager> Locks;
    std::string TableFolder;
};

namespace {

// Whether Locks and Tables are the same object matters later: LockFileName and the session-sharing
// constructor compare the two pointers. Disk and Memory share one manager; the remaining choice
// pairs tables in memory with a lock file on disk.
TQueryDatabase::TFilePlaces PlaceFiles(TQueryFiles place) {
    TQueryDatabase::TFilePlaces places;
    if (place == TQueryFiles::Disk) {
        places.Tables = std::make_shared<TORXOSFileManager>(nullptr);
        places.Locks = places.Tables;
        places.TableFolder = places.Folder->path + "/";
    } else {
        places.Tables = std::make_shared<TORXMemoryFileManager>(nullptr);
        places.TableFolder = "/mem/query/";
        if (place == TQueryFiles::Memory)
            places.Locks = places.Tables;
        else
            places.Locks = std::make_shared<TORXOSFileManager>(nullptr);
    }
    return places;
}

// Equal managers alone do not mean memory, since Disk shares one as well, so the folder prefix is
// tested too. Memory gives "/mem/query/Database.HLVLc"; the other two choices give a path in the
// temporary folder.
std::string LockFileName(const TLocalCursorFixture::TFolder& folder, const std::shared_ptr<TORXFileManager>& tables,
                         const std::shared_ptr<TORXFileManager>& locks, const std::string& tableFolder) {
    // A lock file kept with memory tables lies among them.
    if (locks == tables && tableFolder.rfind("/mem/", 0) == 0) return tableFolder + "Database.HLVLc";
    return folder.path + "/Database.HLVLc";
}

}  // namespace

TQueryDatabase::TQueryDatabase(bool standardNullBehavior, TQueryFiles place)
    : TQueryDatabase(PlaceFiles(place), standardNullBehavior) {}

TQueryDatabase::TQueryDatabase(TFilePlaces places, bool standardNull)
    : TQueryDatabase(std::move(places.Folder), std::move(places.Tables), std::move(places.Locks),
                     std::move(places.TableFolder), standardNull) {}

// Opens a second session on the other's files, with its own catalog, managers and evaluator. Only
// the table definitions known at this moment are carried over; later tables and the other's views
// are not.
TQueryDatabase::TQueryDatabase(TQueryDatabase& other)
    : TQueryDatabase(other.folder, other.files_,
                     // A lock file on disk is opened by each session's own
                     // manager, as another process would; one in memory is
                     // the same file.
                     other.lockFiles == other.files_ ? other.lockFiles : std::make_shared<TORXOSFileManager>(nullptr),
                     other.tableFolder_, true) {
    // Must be set before the loop, because Define reads it for each table it builds.
    tableBufferSize = other.tableBufferSize;
    // Rows are not inserted again, as they already lie in the shared files. Keeping the order
    // matters: Define hands out lock numbers by counting, and both sessions must use the same
    // number for a table.
    for (const TTableDef& def : other.defs_) Define(def);
}

// The lock file's name is worked out from the parameters files and tableFolder, which files_ and
// tableFolder_ later move from. The class must therefore declare lockFiles before locks, and those
// two members after it.
TQueryDatabase::TQueryDatabase(std::shared_ptr<TLocalCursorFixture::TFolder> shared,
                               std::shared_ptr<TORXFileManager> files, std::shared_ptr<TORXFileManager> lockFileManager,
                               std::string tableFolder, bool standardNull)
    : folder(std::move(shared)),
      lockFiles(std::move(lockFileManager)),
      locks(*lockFiles, LockFileName(*folder, files, lockFiles, tableFolder), nullptr),
      session(locks),
      evaluator(standardNull),
      managers(*this),
      views(*this),
      files_(std::move(files)),
      tableFolder_(std::move(tableFolder)) {
    locks.Open();
    context.SetDatabase(this);
}

// Views are shut down before tables, since their queries read through the table managers, and the
// lock file closes last. In both steps kept-open managers are closed before the managers are
// freed. Errors while closing are swallowed, because an exception leaving a destructor would end
// the process.
TQueryDatabase::~TQueryDatabase() {
    keep_.clear();
    try {
        views.CloseKeptOpenManagers();
    } catch (...) {
    }
    views.FreeManagers();
    try {
        managers.CloseKeptOpenManagers();
    } catch (...) {
    }
    managers.FreeManagers();
    locks.Close();
}

// The new table belongs to the caller and is not in the schema's list until
// CommitCreateTemporaryTable adds it. The counter only moves forward, so a cancelled or dropped
// table's name is not given out again.
std::unique_ptr<TORXBaseTable> TQueryDatabase::BeginCreateTemporaryTable() {
    TORXSchema& schema = catalog_.Schema();
    auto item = schema.TemporaryTableList().NewItem();
    std::unique_ptr<TORXBaseTable> table(static_cast<TORXBaseTable*>(item.release()));
    table->SetName("__Result" + std::to_string(nextResult_++));
    // A session's own table: never locked, its files deleted with its
    // manager.
    table->SetSessionTemporary(true);
    return table;
}

// Ownership passes to the list, and the caller keeps only the returned reference. The schema's
// table lists are refreshed after the change, as in DropTemporaryTable.
TORXBaseTable& TQueryDatabase::CommitCreateTemporaryTable(std::unique_ptr<TORXBaseTable> table) {
    TORXSchema& schema = catalog_.Schema();
    auto& added = *static_cast<TORXBaseTable*>(schema.TemporaryTableList().Add(std::move(table)));
    schema.RefreshTableLists();
    return added;
}

// Taking the pointer by value is the whole work: the table is destroyed with the parameter. It
// never entered the list, so nothing needs refreshing.
void TQueryDatabase::CancelCreateTemporaryTable(std::unique_ptr<TORXBaseTable>) {}

// Finds the table by address, not by name. The loop stops at the deletion because the positions
// behind it have changed; a table that is not in the list leaves the list as it was.
void TQueryDatabase::DropTemporaryTable(TORXBaseTable& table) {
    TORXSchema& schema = catalog_.Schema();
    TORXTemporaryTables& list = schema.TemporaryTableList();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        if (list.Item(i) != &table) continue;
        list.Delete(i);
        break;
    }
    schema.RefreshTableLists();
}

std::int32_t TQueryDatabase::TemporaryTableCount() const { return catalog_.Schema().TemporaryTableList().Count(); }

// Builds the table completely before the catalog takes it: columns first, since keys and indexes
// refer to them, then the primary key, the indexes, buffer sizes and lock number.
void TQueryDatabase::Define(const TTableDef& def) {
    defs_.push_back(def);
    auto table = catalog_.NewTable(def.Name);
    std::vector<TORXColumn*> columns;
    for (const TColumnDef& c : def.Columns) {
        columns.push_back(&TBaseTableFixture::AddColumn(*table, c.Name, c.Type, c.Length));
        if (c.Scale != 0) columns.back()->SetScale(c.Scale);
    }
    // Relies on columns having the same order as def.Columns. Names must match exactly, and an
    // unknown one throws, so a mistyped key stops the definition.
    auto find = [&](const std::string& name) -> TORXColumn& {
        for (std::size_t i = 0; i < def.Columns.size(); ++i)
            if (def.Columns[i].Name == name) return *columns[i];
        throw std::runtime_error("no column " + name);
    };
    // Returns the index as the table's list holds it, because the primary key constraint keeps a
    // link to it. A null owner makes an index that serves no constraint.
    auto addIndex = [&](const std::string& name, const std::vector<std::string>& keys, std::int32_t type,
                        TORXConstraint* owner) -> TORXIndex& {
        auto item = table->Indexes().NewItem();
        auto* index = static_cast<TORXIndex*>(item.get());
        index->SetName(name);
        index->SetIndexType(type);
        if (owner != nullptr) index->SetOwnerConstraint(*owner);
        for (const std::string& key : keys) {
            auto column = index->Columns().NewItem();
            static_cast<TORXIndexColumn*>(column.get())->SetColumn(find(key));
            index->Columns().Add(std::move(column));
        }
        return *static_cast<TORXIndex*>(table->Indexes().Add(std::move(item)));
    };
    if (!def.PrimaryKey.empty()) {
        std::vector<TORXColumn*> keys;
        for (const std::string& key : def.PrimaryKey) keys.push_back(&find(key));
        auto constraint = TBaseTableFixture::NewConstraint(*table, def.Name + "_PK", ctPrimaryKey, {});
        for (TORXColumn* column : keys) {
            auto key = constraint->KeyColumns()->NewItem();
            static_cast<TORXConstraintColumn*>(key.get())->SetColumn(*column);
            constraint->KeyColumns()->Add(std::move(key));
        }
        // The constraint and its index refer to each other, so the constraint is added first, the
        // index is then created with it as owner, and the link back is set last.
        TORXConstraint& added = TBaseTableFixture::AddConstraint(*table, std::move(constraint));
        added.SetEnforcingIndex(addIndex(def.Name + "_PK", def.PrimaryKey, itPrimaryKey, &added));
    }
    std::int32_t n = 0;
    // For a table t, two plain indexes are named t_I1 and t_I2, and a text index on name becomes
    // t_T_name.
    for (const auto& keys : def.Indexes) addIndex(def.Name + "_I" + std::to_string(++n), keys, itPlain, nullptr);
    for (const std::string& column : def.TextIndexes) addIndex(def.Name + "_T_" + column, {column}, itText, nullptr);
    table->EnsurePrimaryKey();
    // Zero leaves the table's own buffer sizes in place.
    if (tableBufferSize > 0) {
        table->SetMaxRowBufferSize(tableBufferSize);
        table->SetMaxIndexBufferSize(tableBufferSize);
    }
    table->SetLockNumber(nextLock_++);
    TORXBaseTable& added = catalog_.Add(std::move(table));
    added.UpdateStructureChecksum();
    catalog_.Schema().RefreshTableLists();
}

void TQueryDatabase::CreateTable(const std::string& name, const std::vector<TColumnDef>& columns,
                                 const std::vector<std::string>& primaryKey,
                                 const std::vector<std::vector<std::string>>& indexes,
                                 const std::vector<std::string>& textIndexes) {
    Define({name, columns, primaryKey, indexes, textIndexes});
    // Called for its effect: the table is open before the first row is written. Tables replayed by
    // the session-sharing constructor are instead opened on first use.
    Manager(name);
}

// Opens the manager only if it is not open yet, so repeated calls do not pile up opens. The name
// must match exactly; an unknown one throws.
TORXTableManager& TQueryDatabase::Manager(const std::string& name) {
    for (std::int32_t i = 0; i < catalog_.Tables().Count(); ++i) {
        TORXBaseTable& table = *catalog_.Tables().BaseTable(i);
        if (table.Name() != name) continue;
        auto& manager = static_cast<TORXTableManager&>(managers.GetManager(table));
        if (!manager.Opened()) managers.OpenManager(table, ltShared);
        return manager;
    }
    throw std::runtime_error("no table " + name);
}

TORXView& TQueryDatabase::CreateView(const std::string& name, const std::string& query) {
    TORXViews& list = catalog_.Schema().Views();
    auto item = list.NewItemForOwner(nullptr);
    auto* view = static_cast<TORXView*>(item.get());
    view->SetName(name);
    // The count is read before the view is added, so the first view gets 100 and the second 101.
    // Tables count from nextLock_, and the two ranges stay apart only while that counter is below
    // 100.
    view->SetLockNumber(100 + list.Count());
    view->AddRowIDColumn();
    view->Definition().SetText(query);
    list.Add(std::move(item));
    view->Prepare();
    view->DefineColumns();
    return *view;
}

// Values are given in column order and may stop early: all columns start as null, and the rest
// stay so. The first value goes to position 1, because position 0 is not one of the declared
// columns.
void TQueryDatabase::Insert(const std::string& name, const std::vector<TQueryCell>& values) {
    TORXTableManager& manager = Manager(name);
    auto buffer = manager.NewRowBuffer();
    TORXTableRowValues row(manager, buffer.get());
    row.SetAllNull();
    for (std::size_t i = 0; i < values.size(); ++i) SetCell(row[static_cast<std::int32_t>(i) + 1], values[i]);
    row.SetModified(true);
    std::int32_t rowNumber = 0, counter = 0, version = 0;
    manager.InsertRowData(row, rowNumber, false, counter, version);
}

void TQueryDatabase::Update(const std::string& name, std::int64_t key, const std::string& column,
                            const TQueryCell& value) {
    Update(Manager(name), key, column, value);
}

// Scans every row block instead of using an index, and changes each row whose column at position 1
// equals the key. With key 2, column "s" and value 999, the row 2|20 becomes 2|999.
void TQueryDatabase::Update(TORXTableManager& manager, std::int64_t key, const std::string& column,
                            const TQueryCell& value) {
    TORXColumns& columns = manager.BaseTable().Columns();
    std::int32_t position = -1;
    for (std::int32_t i = 0; i < columns.Count(); ++i)
        if (columns.Column(i)->Name() == column) position = i;
    auto buffer = manager.NewRowBuffer();
    TORXTableRowValues row(manager, buffer.get());
    for (std::int32_t r = 1; r <= manager.GetRowBlockCount(); ++r) {
        if (!manager.CopyRowBlock(r, *buffer) || buffer->Memory()[4] != 0) continue;
        // One row object serves all blocks, so its values are reset after each copy into the
        // buffer beneath it.
        row.ResetValues();
        if (row[1].IsNull() || row[1].GetAsBigInt() != key) continue;
        SetCell(row[position], value);
        static_cast<TORXRowValue&>(row[position]).SetModified(true);
        std::int32_t counter = 0;
        // Copied bytewise, since offset 9 is not aligned for a 32-bit read. The counter stored in
        // the block goes back to UpdateRowData with the changed row.
        std::memcpy(&counter, buffer->Memory() + 9, 4);
        manager.UpdateRowData(row, r, counter);
    }
}

// The result owns the statement, and its query member points into that statement's tree, so it
// must be kept as long as the query is used. Text that parses but holds no query throws.
std::unique_ptr<TCompiledQuery> TQueryDatabase::Compile(const std::string& sql) {
    auto compiled = std::make_unique<TCompiledQuery>(&catalog_.config);
    compiled->statement.SetCatalog(catalog_.catalog.get());
    compiled->statement.SetText(sql);
    compiled->statement.Prepare();
    compiled->query = FindQuery(compiled->statement.Root());
    if (compiled->query == nullptr) throw std::runtime_error("not a query: " + sql);
    return compiled;
}

std::unique_ptr<TORXQueryManager> TQueryDatabase::NewQuery(TCompiledQuery& compiled) {
    TORXContextGuard guard(evaluator, &context);
    auto query = std::make_unique<TORXQueryManager>(evaluator, compiled.query);
    query->Prepare();
    return query;
}

// An execution without a cursor gives no rows, just like an empty result; built tells whether the
// result was built. The cursor is declared after the guard, so it is destroyed while the context
// is still set.
TRows TQueryDatabase::Execute(TORXQueryManager& query, bool* built) {
    TORXContextGuard guard(evaluator, &context);
    std::unique_ptr<TORXCursor> cursor;
    bool wasBuilt = false;
    query.Execute(true, "Q", true, true, cursor, wasBuilt, true);
    if (built != nullptr) *built = wasBuilt;
    if (!cursor) return {};
    return ReadRows(*cursor);
}

TRows TQueryDatabase::Rows(const std::string& sql) {
    std::unique_ptr<TCompiledQuery> compiled = Compile(sql);
    TRows rows;
    {
        // The inner block ends the query manager before ReleaseTree works on the tree it was
        // prepared from. Execute's own guard is gone by then, hence the new one below.
        std::unique_ptr<TORXQueryManager> query = NewQuery(*compiled);
        rows = Execute(*query);
    }
    TORXContextGuard guard(evaluator, &context);
    evaluator.ReleaseTree(compiled->statement.Root());
    return rows;
}

// Cursor columns are matched to row positions by the address of their source column, so equal
// names cannot mix them up. A null prints as NULL: a row of 2 and null reads "2|NULL".
TRows ReadRows(TORXCursor& cursor) {
    TRows rows;
    std::unique_ptr<TORXCursorRow> row = cursor.NewRow();
    // The cursor's visible columns in order, as positions in its row.
    TORXColumns& columns = cursor.Columns();
    std::vector<std::int32_t> positions;
    for (std::int32_t k = 0; k < cursor.CursorColumns().Count(); ++k) {
        TORXColumn* source = &cursor.CursorColumns().GetColumn(k)->GetSourceColumn();
        for (std::int32_t c = 0; c < columns.Count(); ++c)
            if (columns.Column(c) == source) positions.push_back(c);
    }
    for (bool on = cursor.First() && !cursor.IsEOF(); on && !cursor.IsEOF(); on = cursor.Next()) {
        cursor.GetCurrentRow(*row, false);
        std::string text;
        // A flag, not a test for empty text: a first value of "" followed by "x" must give "|x",
        // not "x".
        bool first = true;
        for (std::int32_t c : positions) {
            if (!first) text += "|";
            first = false;
            const TORXValue& v = *row->RowValues().GetValue(c);
            text += v.IsNull() ? "NULL" : v.GetAsString();
        }
        rows.push_back(text);
    }
    return rows;
}

// emp, dept and gx with their rows, inserted in this order.
void CreateDialectTables(TQueryDatabase& db) {
    // The rows differ on purpose-made points that joins and null handling depend on: department B
    // has employees but no dept row, dept C has no employees, and one employee has no department.
    db.CreateTable("emp",
                   {{"id", dtInteger},
                    {"name", dtChar, 20},
                    {"dept", dtChar, 10},
                    {"salary", dtInteger},
                    {"rate", dtFloat},
                    {"hired", dtDate},
                    {"active", dtBoolean}},
                   {"id"});
    db.Insert("emp", {1, "Ann", "A", 100, "1.5", "2020-01-31", "True"});
    db.Insert("emp", {2, "bob", "A", 200, "2.5", "2021-03-15", "False"});
    db.Insert("emp", {3, "Cy", "B", {}, "-2.5", "2019-12-31", "True"});
    db.Insert("emp", {4, "dee", "B", 300, {}, {}, {}});
    db.Insert("emp", {5, "Ed  ", {}, 50, "0.5", "2000-02-29", "True"});
    db.CreateTable("dept", {{"code", dtChar, 10}, {"dname", dtChar, 20}}, {"code"});
    db.Insert("dept", {"A", "Alpha"});
    db.Insert("dept", {"C", "Gamma"});
    // Has no declared key, so the row 2, 5 can occur twice. Group 1 holds three rows but only two
    // values of x, so COUNT(*) gives 3, COUNT(x) gives 2 and SUM(x) gives 6.
    db.CreateTable("gx", {{"g", dtInteger}, {"x", dtInteger}});
    db.Insert("gx", {1, 1});
    db.Insert("gx", {2, 5});
    db.Insert("gx", {1, 5});
    db.Insert("gx", {2, 5});
    db.Insert("gx", {1, {}});
}

}  // namespace halvo::testing
