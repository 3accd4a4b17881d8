// The information tables of a database: creation in the catalog's "Information"
// schema, refresh (filled tables S2), the marks (filled tables S3) and the 21
// fills (orxlocalsession_systables.h has the frame and the table of kinds).
#include <algorithm>

#include "orxconfig_catalog.h"
#include "orxconfig_constraint.h"
#include "orxconfig_database.h"
#include "orxconfig_index.h"
#include "orxconfig_root.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_systables.h"
#include "orxconfig_table.h"
#include "orxconfig_trigger.h"
#include "orxconfig_users.h"
#include "orxconfig_view.h"
#include "orxenv.h"
#include "orxlocaldb.h"
#include "orxlocalsession.h"
#include "orxlocalsession_systables.h"
#include "orxschemamgr.h"
#include "orxstring_collate.h"
#include "orxtablemgr.h"
#include "orxtype.h"

namespace halvo {

// ---------------------------------------------------------------------------
// The tables

void TORXLocalDatabaseManager::CreateInformationTables() {
    // Repeated calls return at once. The flag is set at the very end, after all the tables are in
    // the list and the schema's table lists have been refreshed.
    if (informationTablesCreated_) return;
    TORXSchema& schema = *catalog_->InformationSchema();
    TORXTemporaryTables& list = schema.TemporaryTableList();
    TORXConfig& config = session_.Config();
    const auto kinds = SystemTableKinds();
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        // The kinds table also holds system tables with another home. They are skipped but keep
        // their index, so k stays the position in the whole table and not a count of the tables
        // made here.
        if (kinds[k].Home != TORXSystemTableHome::Information) continue;
        const TORXSystemTableDef& definition = *kinds[k].Definition(config, catalog_.get());
        std::unique_ptr<TORXBaseTable> table(static_cast<TORXBaseTable*>(list.NewItemForOwner(nullptr).release()));
        // The session's own rows: never locked, their files (in memory, under
        // a name no other session's table has) go with the manager.
        table->SetSystem(true);
        table->SetReadOnly(true);
        table->SetSessionTemporary(true);
        table->SetName(definition.name);
        // The process and session numbers keep the stored names of different sessions apart. For a
        // table named Triggers in process 4120 and session 7 the base is Triggers4120_7_, from
        // which the list then makes a unique name.
        table->SetStoredName(list.MakeUniqueStoredName(
            std::string(definition.name) + std::to_string(TORXEnvironment::CurrentProcessId()) + "_" +
            std::to_string(session_.SessionID()) + "_"));
        table->SetLockNumber(catalog_->FreeTableLockNumber());
        // The row ID column and the primary key go in before the definition's own columns, so they
        // take the first places in the table.
        table->AddRowIDColumn();
        table->EnsurePrimaryKey();
        table->GrantDefaultPrivileges();
        // Reading is granted to the public role, so the tables are open to all users. What a user
        // finds in them is limited by the fills, which test the visibility of the objects row by
        // row.
        table->GrantPrivilege(config.SystemUser(), *config.PublicRole(), pkSelect);
        ApplySystemTableDef(definition, *table);
        // The unique_ptr gives the table up here, so the pointer that Add returns is used as the
        // key. The value is the index into SystemTableKinds, through which refresh and fill find
        // the kind again.
        auto* added = static_cast<TORXBaseTable*>(list.Add(std::move(table)));
        informationTables_[added] = static_cast<std::int32_t>(k);
    }
    schema.RefreshTableLists();
    informationTablesCreated_ = true;
}

bool TORXLocalDatabaseManager::RefreshInformationTable(TORXTableManager& manager, bool force) {
    // A table that is not in the map is not an information table. It is left alone, and false says
    // that nothing was filled.
    auto found = informationTables_.find(&manager.BaseTable());
    if (found == informationTables_.end()) return false;
    const TORXSystemTableKind& kind = SystemTableKinds()[static_cast<std::size_t>(found->second)];
    // filled tables S2: a catalog another session changed is read again, which
    // marks the tables unfilled.
    if (manager.SystemTableFilled() && !kind.Refill && force) {
        catalogManager_->StartRead();
        catalogManager_->FinishRead();
    }
    // An unfilled table is filled whatever force says. A filled one is filled again only with
    // force and a Refill kind; without force it keeps its rows.
    if (manager.SystemTableFilled() && !(force && kind.Refill)) return false;
    FillInformationTable(manager);
    return true;
}

void TORXLocalDatabaseManager::FillInformationTable(TORXTableManager& manager) {
    auto found = informationTables_.find(&manager.BaseTable());
    if (found == informationTables_.end()) return;
    const TORXSystemTableKind& kind = SystemTableKinds()[static_cast<std::size_t>(found->second)];
    // The mark is cleared before the fill and set after it. A fill that throws leaves the table
    // unfilled, so the next refresh builds it anew and does not take half the rows for the whole.
    manager.SetSystemTableFilled(false);
    RunSystemTableFill(session_, *this, manager, kind.Fill);
    manager.SetSystemTableFilled(true);
}

void TORXLocalDatabaseManager::InvalidateInformationTables() {
    std::int32_t position = 0;
    TORXSchemaObjectManager* manager = nullptr;
    // Walks the managers that exist now; position is the cursor that GetNextManager moves on. Only
    // marks are cleared here, no rows are touched, so the cost of a new fill falls on the next
    // refresh of each table.
    while (tableManagers_->GetNextManager(position, manager)) {
        // The collection hands out the base class, so the cast tests the type. The map then
        // separates information tables from the other tables that have a manager.
        auto* table = dynamic_cast<TORXTableManager*>(manager);
        if (table != nullptr && informationTables_.count(&table->BaseTable()) != 0)
            table->SetSystemTableFilled(false);
    }
}

void TORXLocalDatabaseManager::InvalidateInformationTable(const std::string& name) {
    std::int32_t position = 0;
    TORXSchemaObjectManager* manager = nullptr;
    // The same walk for one table. The name is compared without regard to case, so Triggers and
    // TRIGGERS mark the same table, and a name that matches none does nothing.
    while (tableManagers_->GetNextManager(position, manager)) {
        auto* table = dynamic_cast<TORXTableManager*>(manager);
        if (table != nullptr && informationTables_.count(&table->BaseTable()) != 0 &&
            SameTextNoCase(table->BaseTable().Name(), name))
            table->SetSystemTableFilled(false);
    }
}

// ---------------------------------------------------------------------------
// The fills

namespace infotables {

namespace {

TORXSchema& DefaultSchema(TORXSystemTableFill& fill) { return *fill.Database.Catalog().DefaultSchema(); }

// Whether the fill's user may read the definition of an object the owner
// owns.
bool SeesDefinition(TORXSystemTableFill& fill, TORXPrivilegedConfigObject& owner) {
    // The null test on the user matters: without it an object with no owner would compare equal to
    // a fill with no user, and its definition would be shown.
    return fill.Administrator || (fill.User != nullptr && owner.GetOwner() == fill.User);
}

// The visible base tables of the Default schema, in collection order.
template <class F>
void ForVisibleTables(TORXSystemTableFill& fill, F&& each) {
    // Visibility is tested in one place for the table fills, so a callback may take its table as
    // visible. The callback runs inside the loop over the live collection and must not add or
    // remove tables.
    TORXBaseTables& tables = DefaultSchema(fill).BaseTables();
    for (std::int32_t i = 0; i < tables.Count(); ++i) {
        TORXBaseTable& table = *tables.BaseTable(i);
        if (VisibleTo(fill, table)) each(table);
    }
}

// The same walk for views. Items come as the base class and are cast without a test, which holds
// as long as the collection contains views alone.
template <class F>
void ForVisibleViews(TORXSystemTableFill& fill, F&& each) {
    TORXViews& views = DefaultSchema(fill).Views();
    for (std::int32_t i = 0; i < views.Count(); ++i) {
        auto& view = *static_cast<TORXView*>(views.Item(i));
        if (VisibleTo(fill, view)) each(view);
    }
}

// The list is a parameter because procedures, functions and all routines together are kept as
// separate lists. Whatever is passed in must hold TORXRoutine objects, since the cast is not
// tested.
template <class F>
void ForVisibleRoutines(TORXSystemTableFill& fill, TORXConfigObjects& list, F&& each) {
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        auto& routine = *static_cast<TORXRoutine*>(list.Item(i));
        if (VisibleTo(fill, routine)) each(routine);
    }
}

}  // namespace

// Type, Collation, Length, Precision and Scale of a column, parameter or
// function result; integer types carry their scale unless withIntegerScale
// is off.
void TypeValues(TORXSystemTableFill& fill, std::int32_t type, std::int32_t subType, std::int32_t length,
                std::int32_t scale, std::int32_t collation, bool withIntegerScale) {
    // Writes into the row that the caller has begun with New and will finish with Insert. Values
    // that do not apply to the type are not written at all, so a column of type dtBytes gets a
    // length but no collation, precision or scale.
    TORXSystemTableRows& rows = fill.Rows;
    rows.Text("Type", DataTypeName(type, subType));
    switch (type) {
        case dtChar:
            rows.TextIfAny("Collation", fill.Session.GetCollationName(collation));
            rows.Integer("Length", length);
            break;
        case dtBytes:
            rows.Integer("Length", length);
            break;
        case dtLOB:
            // Only the character kind of LOB has a collation. Neither kind gets a length.
            if (subType == stCLOB) rows.TextIfAny("Collation", fill.Session.GetCollationName(collation));
            break;
        case dtSmallInt:
        case dtInteger:
        case dtBigInt:
            // Function results pass false here, so an integer result has no Scale value, while
            // columns and parameters show it.
            if (withIntegerScale) rows.Integer("Scale", scale);
            break;
        case dtFloat:
            // The precision is a constant of the type and not a property of the column. A decimal
            // column with scale 2 is shown with Precision 19 and Scale 2, a float with Precision
            // 16 and no scale.
            rows.Integer("Precision", 16);
            break;
        case dtDecimal:
            rows.Integer("Precision", 19);
            rows.Integer("Scale", scale);
            break;
        default:
            break;
    }
}

namespace {

void ColumnType(TORXSystemTableFill& fill, const TORXColumn& column) {
    TypeValues(fill, column.DataType(), column.SubType(), column.Length(), column.Scale(), column.Collation(), true);
}

void ParamType(TORXSystemTableFill& fill, const TORXRoutineParam& param, bool withIntegerScale) {
    TypeValues(fill, param.DataType(), param.SubType(), param.Length(), param.Scale(), param.Collation(),
               withIntegerScale);
}

// A missing expression becomes an empty text, so the fills can pass any expression on to TextIfAny
// without a null test.
std::string ExprText(const TORXCompiledExpr* expr) { return expr != nullptr ? expr->GetSourceText() : std::string(); }

// The object's type name with each word's first letter in upper case.
std::string TypeTitle(std::string text) {
    // The text is taken by value and changed in place. A letter is raised at the start and after
    // each space, so "text index" becomes "Text Index". Letters outside a to z stay as they are.
    bool start = true;
    for (char& c : text) {
        if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        start = c == ' ';
    }
    return text;
}

// The table, view or routine an object belongs to (itself when it is one).
TORXPrivilegedSchemaObject* OwningSchemaObject(TORXConfigObject* object) {
    // The walk starts at the object itself and goes up through the parents, so the nearest match
    // wins: a column gives its table, and a table gives itself. Null means that no table, view or
    // routine was found on the way up.
    for (TORXConfigObject* up = object; up != nullptr; up = up->Parent())
        if (auto* owner = dynamic_cast<TORXPrivilegedSchemaObject*>(up)) return owner;
    return nullptr;
}

// The common columns of Tables and TemporaryTables.
void TableValues(TORXSystemTableRows& rows, TORXBaseTable& table) {
    // Fills part of a row and neither begins nor inserts it, so that FillTables can add its
    // publishing columns to the same row.
    rows.Text("Name", table.Name());
    rows.TextIfAny("Description", table.Description());
    rows.TextIfAny("Attributes", table.Attributes());
    rows.Decimal("Version", table.Version());
    rows.Boolean("ReadOnly", table.ReadOnly());
    rows.Boolean("Encrypted", table.Encrypted());
    rows.Integer("RowSize", table.RowSize());
    rows.Integer("IndexPageSize", table.IndexPageSize());
    rows.Integer("BlobBlockSize", table.BlobBlockSize());
    rows.Integer("MaxRowBufferSize", table.MaxRowBufferSize());
    rows.Integer("MaxIndexBufferSize", table.MaxIndexBufferSize());
    rows.Integer("MaxBlobBufferSize", table.MaxBlobBufferSize());
}

// A privileged schema object's row: name, description, attributes, version.
void SchemaObjectValues(TORXSystemTableRows& rows, TORXPrivilegedSchemaObject& object) {
    // Shared by views, procedures and functions. As with TableValues, the caller begins and
    // inserts the row.
    rows.Text("Name", object.Name());
    rows.TextIfAny("Description", object.Description());
    rows.TextIfAny("Attributes", object.Attributes());
    rows.Decimal("Version", object.Version());
}

// In these five lists the position is the numeric code, so the order must follow the constants and
// a new code goes in at its own number. An empty entry stands for a code that has no word to show.
const char* const kActions[] = {"No Action", "Cascade", "Set Null", "Set Default", "Restrict"};
const char* const kConstraintTypes[] = {"", "Primary Key", "Foreign Key", "Unique", "Check"};
const char* const kIndexTypes[] = {"Index", "Primary Key", "Foreign Key", "Unique", "Text Index"};
const char* const kActionTimes[] = {"", "Before", "After", "Error"};
const char* const kActionTypes[] = {"", "Insert", "Update", "Delete", "All"};

// The array's length is taken from its type, so the limit follows the list by itself. For kActions
// with five words, code 4 gives "Restrict", while 5 and -1 give an empty text.
template <std::size_t N>
const char* Word(const char* const (&words)[N], std::int32_t code) {
    return code >= 0 && static_cast<std::size_t>(code) < N ? words[code] : "";
}

}  // namespace

const char* ParamModeName(std::int32_t mode) {
    static const char* const kParamModes[] = {"Unknown", "In", "Out", "InOut"};
    // The limit is written out here and must be raised together with the list. Mode 1 gives "In";
    // 4 or a negative mode gives an empty text.
    return mode >= 0 && mode < 4 ? kParamModes[mode] : "";
}

namespace {

// The dependents of one object, as rows (non-administrators do not see
// dependents inside tables, views and routines they cannot see).
void AddDependencyRows(TORXSystemTableFill& fill, TORXConfigObject& object) {
    // The dependents are collected anew for each object, so this has to run before GetDependents
    // is read.
    object.BuildDependents();
    TORXSelectedConfigObjects& dependents = object.GetDependents();
    for (std::int32_t d = 0; d < dependents.Count(); ++d) {
        TORXConfigObject& dependent = *dependents.Item(d);
        if (!fill.Administrator) {
            TORXPrivilegedSchemaObject* owner = OwningSchemaObject(&dependent);
            // Hides the dependent itself, not just its definition. A dependent with no owning
            // table, view or routine cannot be tested this way and is shown to everyone.
            if (owner != nullptr && !VisibleTo(fill, *owner)) continue;
        }
        TORXSystemTableRows& rows = fill.Rows;
        rows.New();
        rows.TextIfAny("ParentName", object.GetParentName());
        rows.TextIfAny("ParentType", TypeTitle(object.GetParentTypeName()));
        rows.Text("Name", object.GetName());
        rows.Text("Type", TypeTitle(object.GetTypeName()));
        rows.TextIfAny("DependentParentName", dependent.GetParentName());
        rows.TextIfAny("DependentParentType", TypeTitle(dependent.GetParentTypeName()));
        rows.Text("DependentName", dependent.GetName());
        rows.Text("DependentType", TypeTitle(dependent.GetTypeName()));
        rows.Insert();
    }
}

void AddColumnDependencies(TORXSystemTableFill& fill, TORXColumns& columns) {
    // Starts at 1, so the column at position 0 gets no dependency rows, for tables and views
    // alike. With four columns, 1, 2 and 3 are visited.
    for (std::int32_t c = 1; c < columns.Count(); ++c) AddDependencyRows(fill, *columns.Column(c));
}

}  // namespace

void FillDependencies(TORXSystemTableFill& fill) {
    ForVisibleTables(fill, [&](TORXBaseTable& table) {
        AddDependencyRows(fill, table);
        AddColumnDependencies(fill, table.Columns());
        TORXConstraints& constraints = table.Constraints();
        for (std::int32_t c = 0; c < constraints.Count(); ++c)
            if (!constraints.Item(c)->Hidden()) AddDependencyRows(fill, *constraints.Item(c));
        TORXIndexes& indexes = table.Indexes();
        for (std::int32_t x = 0; x < indexes.Count(); ++x) {
            auto& index = *static_cast<TORXIndex*>(indexes.Item(x));
            // Indexes that serve a primary key, foreign key or unique constraint are left out,
            // since the constraint itself was handled in the loop above. Plain and text indexes
            // have no such constraint to stand for them.
            if (!index.Hidden() && (index.IndexType() == itPlain || index.IndexType() == itText))
                AddDependencyRows(fill, index);
        }
    });
    ForVisibleViews(fill, [&](TORXView& view) {
        AddDependencyRows(fill, view);
        AddColumnDependencies(fill, view.Columns());
        TORXIndexes& indexes = view.Indexes();
        for (std::int32_t x = 0; x < indexes.Count(); ++x) AddDependencyRows(fill, *indexes.Item(x));
    });
    // Uses the list of all routines, so procedures and functions go through one walk. The fills
    // further down use the separate lists, because each has an information table of its own.
    ForVisibleRoutines(fill, DefaultSchema(fill).Routines(),
                       [&](TORXRoutine& routine) { AddDependencyRows(fill, routine); });
}

void FillTables(TORXSystemTableFill& fill) {
    ForVisibleTables(fill, [&](TORXBaseTable& table) {
        TORXSystemTableRows& rows = fill.Rows;
        rows.New();
        TableValues(rows, table);
        rows.Integer("PublishBlockSize", table.PublishBlockSize());
        rows.Integer("PublishCompression", table.PublishCompression());
        rows.Integer("MaxPublishBufferSize", table.MaxPublishBufferSize());
        rows.Boolean("Published", table.Published());
        // The time and the ID have a meaning only for a published table, so for others the two
        // columns are not written. The Published column itself is filled in either case.
        if (table.Published()) {
            rows.Timestamp("PublishedOn", table.PublishedOn());
            rows.TextIfAny("PublishID", table.PublishID());
        }
        rows.Insert();
    });
}

void FillTemporaryTables(TORXSystemTableFill& fill) {
    // Only the tables the user created: query results and working copies
    // are the engine's own.
    TORXTemporaryTables& tables = DefaultSchema(fill).TemporaryTableList();
    for (std::int32_t i = 0; i < tables.Count(); ++i) {
        TORXBaseTable& table = *tables.BaseTable(i);
        // rfind with position 0 can match only at the start, so this is a prefix test: __result is
        // skipped, while my__table is kept. There is no visibility test, unlike in FillTables.
        if (!table.SessionTemporary() || table.Name().rfind("__", 0) == 0) continue;
        fill.Rows.New();
        TableValues(fill.Rows, table);
        fill.Rows.Insert();
    }
}

void FillTablePrivileges(TORXSystemTableFill& fill) {
    // One table can give several rows or none, so beginning and inserting them is left to
    // AddPrivilegeRows.
    ForVisibleTables(fill, [&](TORXBaseTable& table) { AddPrivilegeRows(fill, table); });
}

void FillTableColumns(TORXSystemTableFill& fill) {
    ForVisibleTables(fill, [&](TORXBaseTable& table) {
        TORXColumns& columns = table.Columns();
        for (std::int32_t c = 0; c < columns.Count(); ++c) {
            TORXColumn& column = *columns.Column(c);
            // A hidden column still takes up its position, and OrdinalPos is the position in the
            // full list. If the column at 0 is hidden, the first row has OrdinalPos 1.
            if (column.Hidden()) continue;
            TORXSystemTableRows& rows = fill.Rows;
            rows.New();
            rows.Text("TableName", table.Name());
            rows.Text("Name", column.Name());
            rows.TextIfAny("Description", column.Description());
            ColumnType(fill, column);
            // Compression is shown for binary LOBs; for character LOBs TypeValues has already
            // written the collation instead.
            if (column.DataType() == dtLOB && column.SubType() != stCLOB)
                rows.Integer("BlobCompression", column.BlobCompression());
            rows.Boolean("Nullable", !column.NotNull());
            if (column.ErrorCode() != 0) {
                rows.Integer("ErrorCode", column.ErrorCode());
                rows.TextIfAny("ErrorMessage", column.ErrorMessage());
            }
            // The tests exclude one another and the first match wins. Identity comes first because
            // such a column is also shown as Generated, but with its seed and increment in place
            // of an expression. A default is shown only when none of the other three applies.
            if (column.Identity()) {
                rows.Boolean("Generated", true);
                rows.Text("GeneratedWhen", column.IdentityByDefault() ? "By Default" : "Always");
                rows.Boolean("Identity", true);
                rows.Integer("IdentitySeed", column.IdentitySeed());
                rows.Integer("IdentityIncrement", column.IdentityIncrement());
            } else if (column.Generated()) {
                rows.Boolean("Generated", true);
                rows.Text("GeneratedWhen", "Always");
                rows.TextIfAny("GenerateExpr", ExprText(column.GenerateExpr()));
            } else if (column.Computed()) {
                rows.Boolean("Computed", true);
                rows.TextIfAny("ComputeExpr", ExprText(column.ComputeExpr()));
            } else if (column.HasDefault()) {
                rows.TextIfAny("DefaultExpr", ExprText(column.DefaultExpr()));
            }
            rows.Integer("OrdinalPos", c);
            rows.Insert();
        }
    });
}

void FillConstraints(TORXSystemTableFill& fill) {
    ForVisibleTables(fill, [&](TORXBaseTable& table) {
        TORXConstraints& constraints = table.Constraints();
        for (std::int32_t c = 0; c < constraints.Count(); ++c) {
            auto& constraint = *static_cast<TORXConstraint*>(constraints.Item(c));
            if (constraint.Hidden()) continue;
            TORXSystemTableRows& rows = fill.Rows;
            rows.New();
            rows.Text("TableName", table.Name());
            rows.Text("Name", constraint.Name());
            rows.TextIfAny("Description", constraint.Description());
            const std::int32_t type = constraint.ConstraintType();
            rows.TextIfAny("Type", Word(kConstraintTypes, type));
            // A check constraint has no key to enforce through an index. For the others both
            // answers are needed: the constraint may have no enforcing index, and the lookup may
            // still come back null.
            if (type != ctCheck && constraint.HasEnforcingIndex()) {
                if (TORXIndex* index = constraint.GetEnforcingIndex()) rows.Text("EnforcingIndex", index->Name());
            }
            if (type == ctForeignKey) {
                // The target is looked up again for each row, and either part may be missing. The
                // names are then left out, but the row with the constraint and its actions is
                // still written.
                if (TORXBaseTable* target = constraint.GetTargetTable()) rows.Text("TargetTable", target->Name());
                if (TORXConstraint* key = constraint.GetTargetConstraint())
                    rows.Text("TargetTableConstraint", key->Name());
                rows.TextIfAny("UpdateAction", Word(kActions, constraint.UpdateAction()));
                rows.TextIfAny("DeleteAction", Word(kActions, constraint.DeleteAction()));
            }
            if (type == ctCheck) rows.TextIfAny("CheckExpr", ExprText(constraint.CheckExpr()));
            // Zero means that the constraint has no error of its own, and then neither the code
            // nor the message is written.
            if (constraint.ErrorCode() != 0) {
                rows.Integer("ErrorCode", constraint.ErrorCode());
                rows.TextIfAny("ErrorMessage", constraint.ErrorMessage());
            }
            rows.Insert();
        }
    });
}

void FillConstraintColumns(TORXSystemTableFill& fill) {
    ForVisibleTables(fill, [&](TORXBaseTable& table) {
        TORXConstraints& constraints = table.Constraints();
        for (std::int32_t c = 0; c < constraints.Count(); ++c) {
            auto& constraint = *static_cast<TORXConstraint*>(constraints.Item(c));
            // A constraint without a key column list gives no rows here, although FillConstraints
            // lists it.
            if (constraint.Hidden() || constraint.KeyColumns() == nullptr) continue;
            TORXConstraintColumns& keys = *constraint.KeyColumns();
            for (std::int32_t k = 0; k < keys.Count(); ++k) {
                TORXColumn* column = static_cast<TORXConstraintColumn*>(keys.Item(k))->GetColumn();
                // A key column that no longer resolves is skipped without closing the gap: with
                // keys 0, 1 and 2, of which 1 is missing, the rows carry OrdinalPos 0 and 2.
                if (column == nullptr) continue;
                fill.Rows.New();
                fill.Rows.Text("TableName", table.Name());
                fill.Rows.Text("ConstraintName", constraint.Name());
                fill.Rows.Text("ColumnName", column->Name());
                fill.Rows.Integer("OrdinalPos", k);
                fill.Rows.Insert();
            }
        }
    });
}

void FillIndexes(TORXSystemTableFill& fill) {
    ForVisibleTables(fill, [&](TORXBaseTable& table) {
        TORXIndexes& indexes = table.Indexes();
        for (std::int32_t x = 0; x < indexes.Count(); ++x) {
            auto& index = *static_cast<TORXIndex*>(indexes.Item(x));
            if (index.Hidden()) continue;
            TORXSystemTableRows& rows = fill.Rows;
            rows.New();
            rows.Text("TableName", table.Name());
            rows.Text("Name", index.Name());
            rows.TextIfAny("Description", index.Description());
            const std::int32_t type = index.IndexType();
            rows.TextIfAny("Type", Word(kIndexTypes, type));
            // Only these three types can belong to a constraint. The null test covers an index of
            // such a type whose constraint is not found; its row then has no OwnerConstraint.
            if (type == itPrimaryKey || type == itForeignKey || type == itUnique) {
                if (TORXConfigObject* owner = index.GetOwnerConstraint()) rows.Text("OwnerConstraint", owner->Name());
            }
            // Word length, filter column and word generator are settings of text indexes alone, so
            // for other types they are not written. The filter column is optional even there.
            if (type == itText) {
                rows.Integer("IndexedWordLength", index.IndexedWordLength());
                if (TORXColumn* filter = index.GetFilterTypeColumn()) rows.Text("FilterTypeColumn", filter->Name());
                rows.TextIfAny("WordGenerator", index.WordGenerator());
            }
            rows.Insert();
        }
    });
}

void FillIndexColumns(TORXSystemTableFill& fill) {
    ForVisibleTables(fill, [&](TORXBaseTable& table) {
        TORXIndexes& indexes = table.Indexes();
        for (std::int32_t x = 0; x < indexes.Count(); ++x) {
            auto& index = *static_cast<TORXIndex*>(indexes.Item(x));
            if (index.Hidden()) continue;
            TORXIndexColumns& columns = index.Columns();
            for (std::int32_t k = 0; k < columns.Count(); ++k) {
                auto& key = *static_cast<TORXIndexColumn*>(columns.Item(k));
                TORXColumn* column = key.GetColumn();
                // As in FillConstraintColumns, a key without its column leaves a gap in
                // OrdinalPos, so the numbers remain the places within the index.
                if (column == nullptr) continue;
                TORXSystemTableRows& rows = fill.Rows;
                rows.New();
                rows.Text("TableName", table.Name());
                rows.Text("IndexName", index.Name());
                rows.Text("ColumnName", column->Name());
                rows.Boolean("Descending", key.Descending());
                // Whether there is a collation to show depends on the column's type, but the
                // collation shown is that of the index key, which is held apart from the column's
                // own.
                if (column->DataType() == dtChar || (column->DataType() == dtLOB && column->SubType() == stCLOB))
                    rows.TextIfAny("Collation", fill.Session.GetCollationName(key.Collation()));
                rows.Integer("OrdinalPos", k);
                rows.Insert();
            }
        }
    });
}

void FillTriggers(TORXSystemTableFill& fill) {
    ForVisibleTables(fill, [&](TORXBaseTable& table) {
        TORXTriggers& triggers = table.Triggers();
        // Worked out once per table, because the right to see a trigger's text follows from the
        // owner of the table and not from the trigger. Other users still get the row, without
        // Condition and Definition.
        const bool definition = SeesDefinition(fill, table);
        for (std::int32_t t = 0; t < triggers.Count(); ++t) {
            auto& trigger = *static_cast<TORXTrigger*>(triggers.Item(t));
            TORXSystemTableRows& rows = fill.Rows;
            rows.New();
            rows.Text("TableName", table.Name());
            rows.Text("Name", trigger.Name());
            rows.TextIfAny("Description", trigger.Description());
            rows.TextIfAny("ActionTime", Word(kActionTimes, trigger.ActionTime()));
            rows.TextIfAny("ActionType", Word(kActionTypes, trigger.ActionType()));
            if (definition) {
                rows.TextIfAny("Condition", trigger.Condition().GetSourceText());
                rows.TextIfAny("Definition", trigger.Body().GetSourceText());
            }
            rows.Boolean("Enabled", trigger.Enabled());
            // The zero-based place in the trigger list, the same numbering that CREATE TRIGGER
            // uses for a position.
            rows.Integer("OrdinalPos", t);
            rows.Insert();
        }
    });
}

void FillTriggerColumns(TORXSystemTableFill& fill) {
    ForVisibleTables(fill, [&](TORXBaseTable& table) {
        TORXTriggers& triggers = table.Triggers();
        for (std::int32_t t = 0; t < triggers.Count(); ++t) {
            auto& trigger = *static_cast<TORXTrigger*>(triggers.Item(t));
            TORXTriggerColumns& columns = trigger.Columns();
            // A trigger that names no columns gives no rows here, so a missing trigger name in
            // this table does not mean that the trigger is missing.
            for (std::int32_t k = 0; k < columns.Count(); ++k) {
                TORXColumn* column = static_cast<TORXTriggerColumn*>(columns.Item(k))->GetColumn();
                if (column == nullptr) continue;
                fill.Rows.New();
                fill.Rows.Text("TableName", table.Name());
                fill.Rows.Text("TriggerName", trigger.Name());
                fill.Rows.Text("ColumnName", column->Name());
                fill.Rows.Integer("OrdinalPos", k);
                fill.Rows.Insert();
            }
        }
    });
}

void FillViews(TORXSystemTableFill& fill) {
    ForVisibleViews(fill, [&](TORXView& view) {
        TORXSystemTableRows& rows = fill.Rows;
        rows.New();
        SchemaObjectValues(rows, view);
        // A view can be visible to a user who may not read its text. The row then carries the name
        // and the flags, but Definition is not written.
        if (SeesDefinition(fill, view)) rows.TextIfAny("Definition", view.Definition().GetSourceText());
        rows.Boolean("Updateable", view.Updateable());
        rows.Boolean("WithCheck", view.WithCheck());
        rows.Insert();
    });
}

void FillTemporaryViews(TORXSystemTableFill& fill) {
    TORXTemporaryViews& views = DefaultSchema(fill).TemporaryViews();
    for (std::int32_t i = 0; i < views.Count(); ++i) {
        auto& view = *static_cast<TORXView*>(views.Item(i));
        TORXSystemTableRows& rows = fill.Rows;
        rows.New();
        // The stored name is preferred and the plain name is used when there is none. Neither
        // visibility nor the right to see the definition is tested in this fill.
        rows.Text("Name", view.StoredName().empty() ? view.Name() : view.StoredName());
        rows.TextIfAny("Description", view.Description());
        rows.TextIfAny("Definition", view.Definition().GetSourceText());
        rows.Boolean("Updateable", view.Updateable());
        rows.Insert();
    }
}

void FillViewPrivileges(TORXSystemTableFill& fill) {
    ForVisibleViews(fill, [&](TORXView& view) { AddPrivilegeRows(fill, view); });
}

void FillViewColumns(TORXSystemTableFill& fill) {
    ForVisibleViews(fill, [&](TORXView& view) {
        TORXColumns& columns = view.Columns();
        for (std::int32_t c = 0; c < columns.Count(); ++c) {
            TORXColumn& column = *columns.Column(c);
            if (column.Hidden()) continue;
            TORXSystemTableRows& rows = fill.Rows;
            rows.New();
            rows.Text("ViewName", view.Name());
            rows.Text("Name", column.Name());
            // Takes the place of the default, identity and compression values of FillTableColumns,
            // which are not shown for view columns.
            rows.TextIfAny("Origin", column.Origin());
            ColumnType(fill, column);
            rows.Integer("OrdinalPos", c);
            rows.Insert();
        }
    });
}

namespace {

// The columns Procedures and Functions share.
void RoutineValues(TORXSystemTableFill& fill, TORXRoutine& routine) {
    TORXSystemTableRows& rows = fill.Rows;
    SchemaObjectValues(rows, routine);
    // Anything that is not riExternal is shown as SQL. The same flag decides whether a module name
    // is written.
    const bool external = routine.Implementation() == riExternal;
    rows.Text("Implementation", external ? "External" : "SQL");
    // As for views, the body is shown to an administrator and to the owner of the routine; others
    // still see that it exists and how many parameters it has.
    if (SeesDefinition(fill, routine)) rows.TextIfAny("Definition", routine.Body().GetSourceText());
    if (external) rows.TextIfAny("ModuleName", routine.ModuleName());
    rows.Integer("NumParams", routine.Params().Count());
}

// The two parameter tables differ just in the name of the column that holds the routine, so the
// caller passes it in: ProcedureName or FunctionName. It has to be a column of the table being
// filled.
void AddParamRows(TORXSystemTableFill& fill, TORXRoutine& routine, const char* ownerColumn) {
    TORXRoutineParams& params = routine.Params();
    for (std::int32_t p = 0; p < params.Count(); ++p) {
        TORXRoutineParam& param = *params.Param(p);
        TORXSystemTableRows& rows = fill.Rows;
        rows.New();
        rows.Text(ownerColumn, routine.Name());
        rows.Text("Name", param.Name());
        rows.TextIfAny("Description", param.Description());
        rows.TextIfAny("Mode", ParamModeName(param.Mode()));
        ParamType(fill, param, true);
        rows.Integer("OrdinalPos", p);
        rows.Insert();
    }
}

}  // namespace

void FillProcedures(TORXSystemTableFill& fill) {
    ForVisibleRoutines(fill, DefaultSchema(fill).Procedures(), [&](TORXRoutine& routine) {
        fill.Rows.New();
        RoutineValues(fill, routine);
        fill.Rows.Insert();
    });
}

void FillProcedurePrivileges(TORXSystemTableFill& fill) {
    // Procedures and functions write their privileges through the same AddPrivilegeRows as tables
    // and views. What differs is the list walked here and the table that the rows go into.
    ForVisibleRoutines(fill, DefaultSchema(fill).Procedures(),
                       [&](TORXRoutine& routine) { AddPrivilegeRows(fill, routine); });
}

void FillProcedureParams(TORXSystemTableFill& fill) {
    ForVisibleRoutines(fill, DefaultSchema(fill).Procedures(),
                       [&](TORXRoutine& routine) { AddParamRows(fill, routine, "ProcedureName"); });
}

void FillFunctions(TORXSystemTableFill& fill) {
    ForVisibleRoutines(fill, DefaultSchema(fill).Functions(), [&](TORXRoutine& routine) {
        fill.Rows.New();
        RoutineValues(fill, routine);
        // The result type goes into the function's own row, so it must stand between New and
        // Insert. A function with a character result thus also fills Collation and Length.
        ParamType(fill, routine.Result(), false);
        fill.Rows.Insert();
    });
}

void FillFunctionPrivileges(TORXSystemTableFill& fill) {
    ForVisibleRoutines(fill, DefaultSchema(fill).Functions(),
                       [&](TORXRoutine& routine) { AddPrivilegeRows(fill, routine); });
}

void FillFunctionParams(TORXSystemTableFill& fill) {
    // The result is not among these rows; it is part of the row in FillFunctions. OrdinalPos 0 is
    // the first parameter.
    ForVisibleRoutines(fill, DefaultSchema(fill).Functions(),
                       [&](TORXRoutine& routine) { AddParamRows(fill, routine, "FunctionName"); });
}

}  // namespace infotables

}  // namespace halvo
