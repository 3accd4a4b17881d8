// Constraints: their parts per type, lookups of the enforcing index and the
// referenced table and key, validation, the stream record, the dependents
// hooks, the check condition's bookkeeping and the ALTER comparison.
#include "orxconfig_constraint.h"

#include "orxconfig_alter.h"
#include "orxconfig_catalog.h"
#include "orxconfig_column.h"
#include "orxconfig_index.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_view.h"
#include "orxconfig_stream.h"
#include "orxconfig_table.h"
#include "orxerror.h"
#include "orxstring.h"
#include "orxtype.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// Layout of the Constraints system table, which TORXConstraints hands out through
// GetSystemTableDef. The index definitions that follow refer to these columns by position, so a
// column inserted or moved here means renumbering them too.
constexpr TORXSystemColumnDef kConstraintsColumns[] = {
    {"TableName", dtChar, stVarChar, 40, true},
    {"Name", dtChar, stVarChar, 40, true},
    {"Description", dtLOB, stCLOB, 0, false},
    {"Type", dtChar, stVarChar, 15, true},
    {"EnforcingIndex", dtChar, stVarChar, 40, true},
    {"TargetTable", dtChar, stVarChar, 40, true},
    {"TargetTableConstraint", dtChar, stVarChar, 40, true},
    {"UpdateAction", dtChar, stVarChar, 15, true},
    {"DeleteAction", dtChar, stVarChar, 15, true},
    {"CheckExpr", dtLOB, stCLOB, 0, false},
    {"ErrorCode", dtInteger, 0, 0, false},
    {"ErrorMessage", dtLOB, stCLOB, 0, false},
};
// Each number is the one-based position of the indexed column in the list above: Type is the
// fourth entry, so its index carries 4, and TargetTable is the sixth, so its index carries 6.
constexpr TORXSystemIndexDef kConstraintsIndexes[] = {
    {"TableName", 1}, {"Name", 2}, {"Type", 4}, {"TargetTable", 6}};
constexpr TORXSystemTableDef kConstraintsTable{"Constraints", kConstraintsColumns,
                                               kConstraintsIndexes};

// Layout of the ConstraintColumns system table. ConstraintName ties a record to its constraint,
// and OrdinalPos is there because the order of the columns in a key matters, not just which
// columns it has.
constexpr TORXSystemColumnDef kConstraintColumnsColumns[] = {
    {"TableName", dtChar, stVarChar, 40, true},
    {"ConstraintName", dtChar, stVarChar, 40, true},
    {"ColumnName", dtChar, stVarChar, 40, true},
    {"OrdinalPos", dtInteger, 0, 0, false},
};
constexpr TORXSystemIndexDef kConstraintColumnsIndexes[] = {
    {"TableName", 1}, {"ConstraintName", 2}, {"ColumnName", 3}};
constexpr TORXSystemTableDef kConstraintColumnsTable{"ConstraintColumns", kConstraintColumnsColumns,
                                                     kConstraintColumnsIndexes};

// A key that no other item shares: items without names never clash.
std::string OwnKey(const TORXConfigObject& item) {
    // The key is built from the object's address, so an item at address 4096 gets "#4096". It is
    // unique only among objects alive at the same time and differs from run to run, so it must not
    // be stored.
    return "#" + std::to_string(reinterpret_cast<std::uintptr_t>(&item));
}

// A linear search that treats a missing list as an empty one, which lets the callers pass the
// check condition's lists without testing them first.
bool HoldsID(const TORXConfigObjects* list, std::int32_t id) {
    if (list == nullptr) return false;
    for (std::int32_t i = 0; i < list->Count(); ++i)
        if (list->Item(i)->ID() == id) return true;
    return false;
}

// Brings a reference list into ID order with one entry per object. A condition that names column
// 7, then 3, then 7 again leaves the list 7, 3, 7, which becomes 3, 7. Lists with fewer than two
// entries are already in that state.
void SortUnique(TORXSelectedConfigObjects* list) {
    if (list == nullptr || list->Count() < 2) return;
    list->SortByID();
    list->RemoveDuplicateIDs();
}

}  // namespace

// ---- TORXConstraintColumn --------------------------------------------------------------------------

TORXConstraintColumn::TORXConstraintColumn(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObject(configuration, catalog) {}

// The direct parent of a column entry is its list, and the parent of that list is the constraint,
// set when CreateParts adopts the list. An entry outside a list, or a list without a constraint,
// gives null.
TORXConstraint* TORXConstraintColumn::Constraint() const {
    return Parent() != nullptr ? dynamic_cast<TORXConstraint*>(Parent()->Parent()) : nullptr;
}

// Names the table in which the column ID is to be looked up. Key columns belong to the
// constraint's own table, while the target column class answers with the referenced table, so
// GetColumn can serve both.
TORXBaseTable* TORXConstraintColumn::LookupTable() const {
    TORXConstraint* constraint = Constraint();
    return constraint != nullptr ? constraint->Table() : nullptr;
}

// Here the column ID counts in the referenced table. The same ID looked up in the constraint's own
// table would find an unrelated column.
TORXBaseTable* TORXTargetTableColumn::LookupTable() const {
    TORXConstraint* constraint = Constraint();
    return constraint != nullptr ? constraint->GetTargetTable() : nullptr;
}

// Turns the stored ID into a column on first use and keeps the pointer for later calls. The ID is
// the lasting reference and the pointer only a shortcut, which is why the code below drops it
// whenever the ID may have been replaced.
TORXColumn* TORXConstraintColumn::GetColumn() {
    if (column_ != nullptr) return column_;
    TORXBaseTable* table = LookupTable();
    // Without a table there is nothing to search, so the error reports the ID in the place where a
    // name would stand.
    if (table == nullptr)
        RaiseEngineError(errc::DoesNotExist,
                         FormatEngineMessage("The %s %s does not exist",
                                             {"column", IntegerToText(columnID_)}));
    column_ = static_cast<TORXColumn*>(table->Columns().FindByID(columnID_, true));
    return column_;
}

// The pointer is bound even if the ID stays the same, since the caller may hand over a different
// object with that ID. Only a change of ID marks the entry as modified.
void TORXConstraintColumn::SetColumn(TORXColumn& column) {
    column_ = &column;
    if (columnID_ == column.ID()) return;
    columnID_ = column.ID();
    SetModified(true);
}

std::string TORXConstraintColumn::GetTypeName() const { return "constraint column"; }

// Forgets the resolved column but keeps its ID, so the next GetColumn looks it up afresh.
void TORXConstraintColumn::ClearDependents() {
    TORXCatalogObject::ClearDependents();
    column_ = nullptr;
}

// The ID alone does not tell which kind of object it belongs to, so the type is tested as well. It
// is the constraint that gets registered, not this entry, because the constraint is the object
// that depends on the column.
void TORXConstraintColumn::RegisterAsDependentOf(TORXConfigObject& object) {
    if (object.ID() != columnID_ || dynamic_cast<TORXColumn*>(&object) == nullptr) return;
    if (TORXConstraint* constraint = Constraint()) object.GetDependents().AddReference(constraint);
}

// Must be called while the object still carries its old ID, because that is what is compared with
// the stored one. With a stored ID of 5 and a new ID of 8, an object already renumbered to 8 would
// no longer match.
void TORXConstraintColumn::UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) {
    if (object.ID() != columnID_ || dynamic_cast<TORXColumn*>(&object) == nullptr) return;
    columnID_ = newID;
    SetModified(true);
}

void TORXConstraintColumn::Assign(const TORXConfigObject& source) {
    TORXCatalogObject::Assign(source);
    if (const auto* other = dynamic_cast<const TORXConstraintColumn*>(&source)) {
        columnID_ = other->columnID_;
        // The pointer is not copied: the copy may sit under another table, where the same ID
        // stands for another column object.
        column_ = nullptr;
    }
}

// Two entries are equal when their column IDs are, and the inherited comparison is not consulted.
// The IDs are not resolved, so this works without a table.
bool TORXConstraintColumn::IsEqual(const TORXConfigObject& other) const {
    const auto* column = dynamic_cast<const TORXConstraintColumn*>(&other);
    return column != nullptr && column->columnID_ == columnID_;
}

// The ID follows the inherited part, and LoadFromStream reads them back in this same order. The
// two methods have to change together.
void TORXConstraintColumn::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXCatalogObject::SaveToStream(stream, structureOnly);
    stream.WriteInt32(columnID_);
}

void TORXConstraintColumn::LoadFromStream(TORXMemoryStream& stream) {
    TORXCatalogObject::LoadFromStream(stream);
    columnID_ = stream.ReadInt32();
    column_ = nullptr;
}

// Resolves the column as a side effect, so validation also needs a reachable table and not just a
// plausible ID.
void TORXConstraintColumn::Validate() {
    TORXCatalogObject::Validate();
    if (GetColumn()->DataType() == dtLOB) RaiseBlobColumn();
}

void TORXConstraintColumn::RaiseBlobColumn() {
    const std::string message = FormatEngineMessage(
        "The BLOB column %s cannot be used in a constraint", {GetColumn()->Name()});
    // The error is raised on the constraint if there is one, as that is the object a user knows.
    // The second call serves an entry that stands outside a constraint.
    if (TORXConstraint* constraint = Constraint()) constraint->RaiseMetadataError(message, 0, 0);
    RaiseMetadataError(message, 0, 0);
    __builtin_unreachable();  // the raise operations never return
}

// Calls the catalog object's validation directly and so passes over the BLOB test of the key
// columns. The referenced table is therefore not looked up during validation.
void TORXTargetTableColumn::Validate() { TORXCatalogObject::Validate(); }

// ---- TORXSourceConstraint -------------------------------------------------------------------------

TORXSourceConstraint::TORXSourceConstraint(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObject(configuration, catalog) {}

// Climbs from the entry over its list to the primary or unique key that holds it, the same two
// steps a constraint column takes.
TORXConstraint* TORXSourceConstraint::OwnerConstraint() const {
    return Parent() != nullptr ? dynamic_cast<TORXConstraint*>(Parent()->Parent()) : nullptr;
}

// Resolves the table that holds the foreign key, starting from the schema of the owning key. The
// result is kept until ClearDependents, Assign or a load drops it.
TORXBaseTable* TORXSourceConstraint::GetSourceTable() {
    if (sourceTable_ != nullptr) return sourceTable_;
    TORXConstraint* owner = OwnerConstraint();
    sourceTable_ = LookupBaseTable(owner != nullptr ? owner->Schema() : nullptr, sourceTableID_);
    return sourceTable_;
}

// Binds the table object at once and records its ID. Passing a table with the ID already stored
// only refreshes the pointer and leaves the modified state alone.
void TORXSourceConstraint::SetSourceTable(TORXBaseTable& table) {
    sourceTable_ = &table;
    if (sourceTableID_ == table.ID()) return;
    sourceTableID_ = table.ID();
    SetModified(true);
}

// Zero stands for an ID not assigned yet, so an entry can be bound to a table first and receive
// the number afterwards. An ID already present is never overwritten here.
void TORXSourceConstraint::SetSourceTableIDIfZero(std::int32_t id) {
    if (sourceTableID_ != 0) return;
    sourceTableID_ = id;
    SetModified(true);
}

// Resolves in two steps, first the source table and then the foreign key among that table's
// constraints, since a constraint is looked up within its table.
TORXConstraint* TORXSourceConstraint::GetForeignKey() {
    if (foreignKey_ != nullptr) return foreignKey_;
    foreignKey_ = static_cast<TORXConstraint*>(
        GetSourceTable()->Constraints().FindByID(foreignKeyID_, true));
    return foreignKey_;
}

void TORXSourceConstraint::SetForeignKey(TORXConstraint& constraint) {
    foreignKey_ = &constraint;
    if (foreignKeyID_ == constraint.ID()) return;
    foreignKeyID_ = constraint.ID();
    SetModified(true);
}

std::string TORXSourceConstraint::GetTypeName() const { return "source constraint"; }

// Both pointers go while both IDs stay, so the getters can find the objects again later.
void TORXSourceConstraint::ClearDependents() {
    TORXCatalogObject::ClearDependents();
    sourceTable_ = nullptr;
    foreignKey_ = nullptr;
}

// Registers the key that owns this entry as a dependent of the source table. The type test keeps
// out other kinds of objects that happen to have the same ID.
void TORXSourceConstraint::RegisterAsDependentOf(TORXConfigObject& object) {
    if (object.ID() != sourceTableID_ || dynamic_cast<TORXBaseTable*>(&object) == nullptr) return;
    if (TORXConstraint* owner = OwnerConstraint()) object.GetDependents().AddReference(owner);
}

void TORXSourceConstraint::UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) {
    if (object.ID() != sourceTableID_ || dynamic_cast<TORXBaseTable*>(&object) == nullptr) return;
    sourceTableID_ = newID;
    SetModified(true);
}

// Copies the two IDs and clears both pointers, so the copy resolves its table and foreign key from
// its own place in the catalog.
void TORXSourceConstraint::Assign(const TORXConfigObject& source) {
    TORXCatalogObject::Assign(source);
    if (const auto* other = dynamic_cast<const TORXSourceConstraint*>(&source)) {
        sourceTableID_ = other->sourceTableID_;
        foreignKeyID_ = other->foreignKeyID_;
        sourceTable_ = nullptr;
        foreignKey_ = nullptr;
    }
}

bool TORXSourceConstraint::IsEqual(const TORXConfigObject& other) const {
    const auto* entry = dynamic_cast<const TORXSourceConstraint*>(&other);
    return entry != nullptr && entry->sourceTableID_ == sourceTableID_ &&
           entry->foreignKeyID_ == foreignKeyID_;
}

// Table ID first, then foreign key ID: both are plain 32-bit numbers, so a load in the other order
// would swap them without any error.
void TORXSourceConstraint::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXCatalogObject::SaveToStream(stream, structureOnly);
    stream.WriteInt32(sourceTableID_);
    stream.WriteInt32(foreignKeyID_);
}

void TORXSourceConstraint::LoadFromStream(TORXMemoryStream& stream) {
    TORXCatalogObject::LoadFromStream(stream);
    sourceTableID_ = stream.ReadInt32();
    foreignKeyID_ = stream.ReadInt32();
    sourceTable_ = nullptr;
    foreignKey_ = nullptr;
}

// ---- part lists -----------------------------------------------------------------------------------

TORXConstraintColumns::TORXConstraintColumns(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObjects(configuration, catalog) {}

// Compares position by position, so order counts: the columns 1, 2 and the columns 2, 1 are
// different keys. Two empty lists are the same.
bool TORXConstraintColumns::SameColumnIDs(const TORXConstraintColumns& other) const {
    if (Count() != other.Count()) return false;
    for (std::int32_t i = 0; i < Count(); ++i)
        if (ConstraintColumn(i)->ColumnID() != other.ConstraintColumn(i)->ColumnID()) return false;
    return true;
}

// Joins the names with a comma and no space, as in "A,B", and gives an empty string for an empty
// list. Each name requires its column to be resolved, so a column that cannot be found surfaces
// here.
std::string TORXConstraintColumns::ColumnNames() {
    std::string names;
    for (std::int32_t i = 0; i < Count(); ++i) {
        if (i > 0) names += ",";
        names += ConstraintColumn(i)->GetColumn()->Name();
    }
    return names;
}

std::unique_ptr<TORXConfigObject> TORXConstraintColumns::CreateItem() {
    return std::make_unique<TORXConstraintColumn>(Root(), Catalog());
}

std::string TORXConstraintColumns::GetTypeName() const { return "constraint column"; }

// The entries of a key are told apart by column ID and not by name, so no pair counts as a name
// clash. SameNameKey has to agree with this, or a lookup by key would report clashes that this
// test denies.
bool TORXConstraintColumns::SameName(const TORXConfigObject&, const TORXConfigObject&) const {
    return false;
}

std::string TORXConstraintColumns::SameNameKey(const TORXConfigObject& item) const {
    return OwnKey(item);
}

const TORXSystemTableDef* TORXConstraintColumns::GetSystemTableDef() const {
    return &kConstraintColumnsTable;
}

// The one difference from the key column list: the entries made here look their columns up in the
// referenced table.
std::unique_ptr<TORXConfigObject> TORXTargetTableColumns::CreateItem() {
    return std::make_unique<TORXTargetTableColumn>(Root(), Catalog());
}

TORXSourceConstraints::TORXSourceConstraints(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObjects(configuration, catalog) {}

std::unique_ptr<TORXConfigObject> TORXSourceConstraints::CreateItem() {
    return std::make_unique<TORXSourceConstraint>(Root(), Catalog());
}

std::string TORXSourceConstraints::GetTypeName() const { return "source constraint"; }

// Source entries have no names of their own either, so as with constraint columns both this test
// and the key below rule out a clash.
bool TORXSourceConstraints::SameName(const TORXConfigObject&, const TORXConfigObject&) const {
    return false;
}

std::string TORXSourceConstraints::SameNameKey(const TORXConfigObject& item) const {
    return OwnKey(item);
}

// ---- TORXCheckExpr --------------------------------------------------------------------------------

TORXCheckExpr::TORXCheckExpr(TORXConstraint* constraint)
    : TORXCatalogExpr(constraint), constraint_(constraint) {}

std::string TORXCheckExpr::GetObjectTypeName() const { return "check constraint expression"; }

// Names in the condition that carry no schema are taken from the constraint's schema. A constraint
// not yet attached to a table has none, and "Default" stands in.
std::string TORXCheckExpr::GetDefaultSchemaName(const TORXExprToken*) {
    TORXSchema* schema = constraint_->Schema();
    return schema != nullptr ? schema->Name() : std::string("Default");
}

// Lets a bare column name in the condition refer to the constraint's own table. Without a table
// the answer is an empty name.
std::string TORXCheckExpr::GetDefaultTableName(const TORXExprToken*) {
    TORXBaseTable* table = constraint_->Table();
    return table != nullptr ? table->Name() : std::string();
}

// Passes each column reference on to the constraint, which keeps the list of columns the condition
// uses. Functions take the same route through the method below.
void TORXCheckExpr::ColumnReferenced(TORXExprToken* node) {
    if (node != nullptr) constraint_->CheckColumnReferenced(*node);
}

void TORXCheckExpr::FunctionReferenced(TORXExprToken* node) {
    if (node != nullptr) constraint_->CheckFunctionReferenced(*node);
}

// These two hooks bracket the life of the reference lists: after preparation they are sorted and
// freed of duplicates, after release of the prepared condition they are emptied.
void TORXCheckExpr::AfterPrepare() { constraint_->CheckAfterPrepare(); }
void TORXCheckExpr::AfterUnprepare() { constraint_->CheckAfterUnprepare(); }

TORXTableDefinition* TORXCheckExpr::GetOwnerTable() { return constraint_->Table(); }

// ---- TORXConstraint -------------------------------------------------------------------------------

TORXConstraint::TORXConstraint(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObject(configuration, catalog) {}

TORXConstraint::~TORXConstraint() {
    // The condition's tree is released while the lists it reports to exist.
    checkExpr_.reset();
}

// The parent of a constraint is the table's constraint list, and the parent of that list is the
// table. The result is null for a constraint that is not in a table, and the methods here test for
// that.
TORXBaseTable* TORXConstraint::Table() const {
    return Parent() != nullptr ? dynamic_cast<TORXBaseTable*>(Parent()->Parent()) : nullptr;
}

TORXSchema* TORXConstraint::Schema() const {
    TORXBaseTable* table = Table();
    return table != nullptr ? table->GetSchema() : nullptr;
}

// The expression goes before the two lists it reports to, for the same reason as in the
// destructor. The stored IDs are left alone; the callers set those themselves.
void TORXConstraint::FreeParts() {
    checkExpr_.reset();
    checkColumns_.reset();
    checkFunctions_.reset();
    keyColumns_.reset();
    targetColumns_.reset();
    sourceConstraints_.reset();
    enforcingIndex_ = nullptr;
    targetTable_ = nullptr;
    targetConstraint_ = nullptr;
}

// Builds what the type needs and leaves existing parts in place: key columns and source entries
// for a primary or unique key, key columns and target columns for a foreign key, the expression
// with its two reference lists for a check. Saving, loading and renumbering use these parts
// without testing for null, so the type must not be set without a call to this.
void TORXConstraint::CreateParts(std::int32_t type) {
    // A list made after the constraint got its flags would miss them, so they are handed on here.
    // Flags set later reach the lists through the setters.
    auto adopt = [this](TORXConfigObjects& list) {
        list.SetParent(this);
        if (System()) list.SetSystem(true);
        if (Temporary()) list.SetTemporary(true);
        if (SessionTemporary()) list.SetSessionTemporary(true);
    };
    if (type == ctPrimaryKey || type == ctUnique || type == ctForeignKey) {
        if (!keyColumns_) {
            keyColumns_ = std::make_unique<TORXConstraintColumns>(Root(), Catalog());
            adopt(*keyColumns_);
        }
    }
    if ((type == ctPrimaryKey || type == ctUnique) && !sourceConstraints_) {
        sourceConstraints_ = std::make_unique<TORXSourceConstraints>(Root(), Catalog());
        adopt(*sourceConstraints_);
    }
    if (type == ctForeignKey && !targetColumns_) {
        targetColumns_ = std::make_unique<TORXTargetTableColumns>(Root(), Catalog());
        adopt(*targetColumns_);
    }
    if (type == ctCheck && !checkExpr_) {
        // Both lists are made before the expression, which reports its columns and functions to
        // them.
        checkColumns_ = std::make_unique<TORXSelectedColumns>(Root());
        checkFunctions_ = std::make_unique<TORXSelectedConfigObjects>(Root());
        checkExpr_ = std::make_unique<TORXCheckExpr>(this);
        checkExpr_->SetCatalog(Catalog());
    }
}

template <typename F>
void TORXConstraint::ForEachPart(F&& action) const {
    // Covers the lists of entries the constraint owns and skips those the type does not use. The
    // check condition's lists are left out: they only refer to columns and functions that belong
    // to the table and the schema. The lists can be changed by the action even though the method
    // is const.
    for (TORXConfigObjects* list :
         {static_cast<TORXConfigObjects*>(keyColumns_.get()),
          static_cast<TORXConfigObjects*>(targetColumns_.get()),
          static_cast<TORXConfigObjects*>(sourceConstraints_.get())})
        if (list != nullptr) action(*list);
}

// Parts are created together with the type, so code that switches on the type finds them in place.
// Setting the same type again does nothing.
void TORXConstraint::SetConstraintType(std::int32_t type) {
    if (constraintType_ == type) return;
    constraintType_ = type;
    CreateParts(type);
    SetModified(true);
}

// Guards an ALTER, in which a constraint may change its details but not its kind.
void TORXConstraint::CheckTypeUnchanged(std::int32_t type) {
    if (type != constraintType_) RaiseMetadataError("You cannot alter the constraint type", 0, 0);
}

std::string TORXConstraint::GetConstraintTypeName() const {
    switch (constraintType_) {
        case ctPrimaryKey: return "primary key constraint";
        case ctForeignKey: return "foreign key constraint";
        case ctUnique: return "unique constraint";
        case ctCheck: return "check constraint";
        default: return {};
    }
}

// Looks the index up among those of the constraint's own table and keeps the pointer. The stored
// ID appears in the error when the constraint has no table.
TORXIndex* TORXConstraint::GetEnforcingIndex() {
    if (enforcingIndex_ != nullptr) return enforcingIndex_;
    TORXBaseTable* table = Table();
    if (table == nullptr)
        RaiseEngineError(errc::DoesNotExist,
                         FormatEngineMessage("The %s %s does not exist",
                                             {"index", IntegerToText(enforcingIndexID_)}));
    enforcingIndex_ = static_cast<TORXIndex*>(table->Indexes().FindByID(enforcingIndexID_, true));
    return enforcingIndex_;
}

// The binding is renewed in any case, the modified state only if the ID differs.
void TORXConstraint::SetEnforcingIndex(TORXIndex& index) {
    enforcingIndex_ = &index;
    if (enforcingIndexID_ == index.ID()) return;
    enforcingIndexID_ = index.ID();
    SetModified(true);
}

// The search starts from the constraint's schema, which is null for a constraint without a table.
TORXBaseTable* TORXConstraint::GetTargetTable() {
    if (targetTable_ != nullptr) return targetTable_;
    targetTable_ = LookupBaseTable(Schema(), targetTableID_);
    return targetTable_;
}

void TORXConstraint::SetTargetTable(TORXBaseTable& table) {
    targetTable_ = &table;
    // The resolved key belongs to the table bound before, so it is dropped even when the table ID
    // is unchanged. Otherwise GetTargetConstraint could return a key of a table object no longer
    // in use.
    targetConstraint_ = nullptr;
    if (targetTableID_ == table.ID()) return;
    targetTableID_ = table.ID();
    SetModified(true);
}

// Needs the target table first, since the referenced key is searched among that table's
// constraints.
TORXConstraint* TORXConstraint::GetTargetConstraint() {
    if (targetConstraint_ != nullptr) return targetConstraint_;
    targetConstraint_ = static_cast<TORXConstraint*>(
        GetTargetTable()->Constraints().FindByID(targetConstraintID_, true));
    return targetConstraint_;
}

void TORXConstraint::SetTargetConstraint(TORXConstraint& constraint) {
    targetConstraint_ = &constraint;
    if (targetConstraintID_ == constraint.ID()) return;
    targetConstraintID_ = constraint.ID();
    SetModified(true);
}

// Stores the action without judging it. Validate decides which actions a foreign key may have.
void TORXConstraint::SetUpdateAction(std::int32_t action) {
    if (updateAction_ == action) return;
    updateAction_ = action;
    SetModified(true);
}

void TORXConstraint::SetDeleteAction(std::int32_t action) {
    if (deleteAction_ == action) return;
    deleteAction_ = action;
    SetModified(true);
}

void TORXConstraint::SetErrorCode(std::int32_t code) {
    if (errorCode_ == code) return;
    errorCode_ = code;
    SetModified(true);
}

void TORXConstraint::SetErrorMessage(const std::string& message) {
    if (errorMessage_ == message) return;
    errorMessage_ = message;
    SetModified(true);
}

// Fills in the table ID once it is known. A constraint that already has a non-zero ID keeps it.
void TORXConstraint::SetTargetTableIDIfZero(std::int32_t id) {
    if (targetTableID_ != 0) return;
    // A bound table keeps its binding: it is the one that has just got its ID.
    targetTableID_ = id;
    SetModified(true);
}

void TORXConstraint::RemoveSourceConstraint(const TORXConstraint& foreignKey) {
    if (!sourceConstraints_) return;
    // The loop ends with the first entry deleted, so the shift of the later entries does not
    // disturb the index.
    for (std::int32_t i = 0; i < sourceConstraints_->Count(); ++i)
        if (sourceConstraints_->SourceConstraint(i)->ForeignKeyID() == foreignKey.ID()) {
            sourceConstraints_->Delete(i);  // the returned entry is freed
            return;
        }
}

// Tells an ALTER how much has changed by returning one of the aa codes, the most basic difference
// first. The old constraint is taken to have the same type, which CheckTypeUnchanged enforces. A
// rebuild is flagged whatever the result is.
std::int32_t TORXConstraint::CompareForAlter(TORXConstraint& oldConstraint) {
    needsRebuild_ = true;
    auto sameKeys = [&] {
        // Two constraints without key columns count as the same; if only one has them, they
        // differ.
        if (!keyColumns_ || !oldConstraint.keyColumns_) return !keyColumns_ && !oldConstraint.keyColumns_;
        return keyColumns_->SameColumnIDs(*oldConstraint.keyColumns_);
    };
    switch (constraintType_) {
        case ctPrimaryKey:
        case ctUnique:
            return sameKeys() ? aaCheckRows : aaKeyConstraintChanged;
        case ctForeignKey: {
            // Key columns are compared before the target, so a foreign key with both changed
            // reports the key change.
            if (!sameKeys()) return aaKeyConstraintChanged;
            const bool sameTargets =
                targetColumns_ && oldConstraint.targetColumns_ &&
                targetColumns_->SameColumnIDs(*oldConstraint.targetColumns_);
            // Any difference in table, columns, key or actions counts as a changed target. If only
            // the delete action goes from caNoAction to caRestrict, the result is
            // aaForeignKeyTargetChanged although the same table is referenced.
            const bool same = targetTableID_ == oldConstraint.targetTableID_ && sameTargets &&
                              targetConstraintID_ == oldConstraint.targetConstraintID_ &&
                              updateAction_ == oldConstraint.updateAction_ &&
                              deleteAction_ == oldConstraint.deleteAction_;
            return same ? aaCheckRows : aaForeignKeyTargetChanged;
        }
        case ctCheck: {
            // The conditions are compared as expressions through SameExpr. If either side has no
            // expression, the condition counts as changed.
            const bool same = checkExpr_ && oldConstraint.checkExpr_ &&
                              checkExpr_->SameExpr(*oldConstraint.checkExpr_);
            return same ? aaCheckRows : aaCheckConditionChanged;
        }
        default:
            return aaCheckRows;
    }
}

// ---- check condition bookkeeping -----------------------------------------------------------------

void TORXConstraint::CheckColumnReferenced(const TORXExprToken& node) {
    // A reference bound to a source of a sub-query is no column of this table.
    if (node.Binding != nullptr || !checkColumns_) return;
    TORXBaseTable* table = Table();
    // The ordinal is a zero-based position in the table's column list: with three columns, 0 to 2
    // are accepted, and -1 or 3 is passed over.
    if (table == nullptr || node.Ordinal < 0 || node.Ordinal >= table->Columns().Count()) return;
    checkColumns_->AddReference(table->Columns().Column(node.Ordinal));
}

void TORXConstraint::CheckFunctionReferenced(const TORXExprToken& node) {
    // Only user functions are schema objects that can be depended on, so calls to any other
    // function leave no entry.
    if (node.Code != fnUserFunction || !checkFunctions_) return;
    // Function ordinals count in the catalog's default schema, not in the schema of the
    // constraint's table.
    TORXSchema* schema = Catalog() != nullptr ? Catalog()->DefaultSchema() : nullptr;
    if (schema == nullptr || node.Ordinal < 0 || node.Ordinal >= schema->Functions().Count())
        return;
    checkFunctions_->AddReference(schema->Functions().Item(node.Ordinal));
}

// The same column may be reported several times during preparation, once per mention. Cleaning up
// once at the end spares a search on every report.
void TORXConstraint::CheckAfterPrepare() {
    SortUnique(checkColumns_.get());
    SortUnique(checkFunctions_.get());
}

// The lists describe the prepared condition only, so they are emptied along with it and filled
// again by the next preparation.
void TORXConstraint::CheckAfterUnprepare() {
    if (checkColumns_) checkColumns_->FreeItems();
    if (checkFunctions_) checkFunctions_->FreeItems();
}

// ---- overrides ------------------------------------------------------------------------------------

void TORXConstraint::SetHidden(bool hidden) {
    if (hidden == Hidden()) return;
    TORXCatalogObject::SetHidden(hidden);
    SetModified(true);
}

// The part lists have to carry the same flag as the constraint. This setter covers the lists that
// exist now; CreateParts covers those made later.
void TORXConstraint::SetSystem(bool system) {
    TORXCatalogObject::SetSystem(system);
    ForEachPart([system](TORXConfigObjects& list) { list.SetSystem(system); });
}

void TORXConstraint::SetTemporary(bool temporary) {
    TORXCatalogObject::SetTemporary(temporary);
    ForEachPart([temporary](TORXConfigObjects& list) { list.SetTemporary(temporary); });
}

// Sets the constraint's own flag first and then that of each list, as the temporary flag does.
void TORXConstraint::SetSessionTemporary(bool sessionTemporary) {
    TORXCatalogObject::SetSessionTemporary(sessionTemporary);
    ForEachPart(
        [sessionTemporary](TORXConfigObjects& list) { list.SetSessionTemporary(sessionTemporary); });
}

std::string TORXConstraint::GetTypeName() const { return "constraint"; }

// Drops the three resolved objects and keeps their IDs, so the getters look them up again on the
// next call.
void TORXConstraint::ClearDependents() {
    TORXCatalogObject::ClearDependents();
    enforcingIndex_ = nullptr;
    targetTable_ = nullptr;
    targetConstraint_ = nullptr;
}

// Dependents are not stored but searched for: the default schema is asked to register whatever
// depends on this constraint. Without a catalog or schema there are none to find.
void TORXConstraint::CollectDependents() {
    if (TORXSchema* schema = Catalog() != nullptr ? Catalog()->DefaultSchema() : nullptr)
        schema->RegisterDependentsOf(*this);
}

// Asks whether this constraint depends on the given object and, if so, enters itself in the
// object's dependents. Indexes, tables and constraints are matched by type and ID together,
// columns are left to the key column list.
void TORXConstraint::RegisterAsDependentOf(TORXConfigObject& object) {
    if (&object == this) return;
    // A check condition knows its columns and functions only once it is prepared; without this
    // step the lists tested below could still be empty. For the other types the call has no
    // effect.
    Prepare();
    const bool isIndex = dynamic_cast<TORXIndex*>(&object) != nullptr;
    switch (constraintType_) {
        case ctPrimaryKey:
        case ctUnique:
            if (isIndex && object.ID() == enforcingIndexID_) object.GetDependents().AddReference(this);
            if (keyColumns_) keyColumns_->RegisterAsDependentOf(object);
            break;
        case ctForeignKey: {
            // A foreign key depends on three things besides its columns: the index that enforces
            // it, the table it refers to and the key in that table. One match is enough.
            const bool referenced =
                (isIndex && object.ID() == enforcingIndexID_) ||
                (dynamic_cast<TORXBaseTable*>(&object) != nullptr && object.ID() == targetTableID_) ||
                (dynamic_cast<TORXConstraint*>(&object) != nullptr &&
                 object.ID() == targetConstraintID_);
            if (referenced) object.GetDependents().AddReference(this);
            if (keyColumns_) keyColumns_->RegisterAsDependentOf(object);
            break;
        }
        case ctCheck:
            // A check has no stored IDs to compare, so the lists gathered while preparing the
            // condition answer instead.
            if (HoldsID(checkColumns_.get(), object.ID()) ||
                HoldsID(checkFunctions_.get(), object.ID()))
                object.GetDependents().AddReference(this);
            break;
        default:
            break;
    }
}

// Follows an object to its new number: if the enforcing index goes from 12 to 15, a stored 12
// becomes 15 and the constraint is marked as modified. The object must still have its old ID
// during the call, as every match is made against it.
void TORXConstraint::UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) {
    Prepare();
    const bool isIndex = dynamic_cast<TORXIndex*>(&object) != nullptr;
    switch (constraintType_) {
        case ctPrimaryKey:
        case ctUnique:
            if (isIndex && object.ID() == enforcingIndexID_) {
                enforcingIndexID_ = newID;
                SetModified(true);
            }
            // The lists get the call in any case, since the object may be a column or a source
            // table rather than the index tested above.
            keyColumns_->UpdateReferencedID(object, newID);
            sourceConstraints_->UpdateReferencedID(object, newID);
            break;
        case ctForeignKey:
            if (isIndex && object.ID() == enforcingIndexID_) {
                enforcingIndexID_ = newID;
                SetModified(true);
            } else if (dynamic_cast<TORXBaseTable*>(&object) != nullptr &&
                       object.ID() == targetTableID_) {
                targetTableID_ = newID;
                SetModified(true);
            } else if (dynamic_cast<TORXConstraint*>(&object) != nullptr &&
                       object.ID() == targetConstraintID_) {
                targetConstraintID_ = newID;
                SetModified(true);
            }
            // Key columns and target columns are both offered the object, and each entry decides
            // for itself whether its ID matches.
            keyColumns_->UpdateReferencedID(object, newID);
            targetColumns_->UpdateReferencedID(object, newID);
            break;
        case ctCheck:
            checkColumns_->UpdateReferencedID(object, newID);
            checkFunctions_->UpdateReferencedID(object, newID);
            break;
        default:
            break;
    }
}

// Only a check refers to other objects by name, in the text of its condition. The other types
// store IDs, which a renaming does not touch.
void TORXConstraint::UpdateReferencedName(TORXConfigObject& object, const std::string& newName) {
    if (constraintType_ != ctCheck || !checkExpr_) return;
    Prepare();
    const bool isColumn = dynamic_cast<TORXColumn*>(&object) != nullptr;
    // Objects that are not columns are looked for among the functions. A condition that does not
    // use the object is left as it is.
    if (!(isColumn ? HoldsID(checkColumns_.get(), object.ID())
                   : HoldsID(checkFunctions_.get(), object.ID())))
        return;
    // The text is compared before and after, so the constraint is marked as modified only if the
    // renaming really altered it. The object must still have its old name here, because GetName
    // supplies the name to be replaced.
    const std::string before = checkExpr_->GetSourceText();
    checkExpr_->RenameObject(isColumn ? tkColumnReference : tkFunctionCall, object.GetName(),
                             newName);
    if (checkExpr_->GetSourceText() != before) SetModified(true);
}

std::int32_t TORXConstraint::GetMemorySize() const {
    std::int32_t size = TORXCatalogObject::GetMemorySize() +
                        static_cast<std::int32_t>(sizeof(TORXConstraint) - sizeof(TORXCatalogObject)) +
                        TextMemorySize(errorMessage_);
    ForEachPart([&size](TORXConfigObjects& list) { size += list.GetMemorySize(); });
    // For a check, the source text of the condition is counted, not the prepared tree.
    if (checkExpr_) size += TextMemorySize(checkExpr_->GetSourceText());
    return size;
}

std::int32_t TORXConstraint::GetObjectCount() const {
    std::int32_t count = TORXCatalogObject::GetObjectCount();
    ForEachPart([&count](TORXConfigObjects& list) { count += list.GetObjectCount(); });
    return count;
}

// Clears this constraint first and then the entries of each list, which hold resolved pointers of
// their own.
void TORXConstraint::ClearAllDependents() {
    ClearDependents();
    ForEachPart([](TORXConfigObjects& list) { list.ClearAllDependents(); });
}

// Rebuilds the parts for the source's type and then fills them. The source must be another
// constraint, as releasing the parts first would take them from it as well. If the source is no
// constraint, only the inherited part is copied.
void TORXConstraint::Assign(const TORXConfigObject& source) {
    TORXCatalogObject::Assign(source);
    const auto* other = dynamic_cast<const TORXConstraint*>(&source);
    if (other == nullptr) return;
    FreeParts();
    constraintType_ = other->constraintType_;
    CreateParts(constraintType_);
    if (keyColumns_ && other->keyColumns_) keyColumns_->Assign(*other->keyColumns_);
    if (targetColumns_ && other->targetColumns_) targetColumns_->Assign(*other->targetColumns_);
    if (sourceConstraints_ && other->sourceConstraints_)
        sourceConstraints_->Assign(*other->sourceConstraints_);
    // The condition is copied as text. Its prepared form is tied to the table of the source and
    // has to be made anew for this one.
    if (checkExpr_ && other->checkExpr_) checkExpr_->SetText(other->checkExpr_->GetSourceText());
    enforcingIndexID_ = other->enforcingIndexID_;
    targetTableID_ = other->targetTableID_;
    targetConstraintID_ = other->targetConstraintID_;
    updateAction_ = other->updateAction_;
    deleteAction_ = other->deleteAction_;
    errorCode_ = other->errorCode_;
    errorMessage_ = other->errorMessage_;
}

bool TORXConstraint::IsEqual(const TORXConfigObject& other) const {
    const auto* c = dynamic_cast<const TORXConstraint*>(&other);
    if (c == nullptr || !TORXCatalogObject::IsEqual(other) ||
        c->constraintType_ != constraintType_ || c->enforcingIndexID_ != enforcingIndexID_ ||
        c->targetTableID_ != targetTableID_ || c->targetConstraintID_ != targetConstraintID_ ||
        c->updateAction_ != updateAction_ || c->deleteAction_ != deleteAction_ ||
        c->errorCode_ != errorCode_ || c->errorMessage_ != errorMessage_)
        return false;
    auto sameList = [](const TORXConfigObjects* a, const TORXConfigObjects* b) {
        // Two missing lists are equal, a missing and an existing one are not, even if the existing
        // one is empty.
        if (a == nullptr || b == nullptr) return a == b;
        return a->IsEqual(*b);
    };
    if (!sameList(keyColumns_.get(), c->keyColumns_.get()) ||
        !sameList(targetColumns_.get(), c->targetColumns_.get()) ||
        !sameList(sourceConstraints_.get(), c->sourceConstraints_.get()))
        return false;
    // Reached with equal types. Without an expression on either side nothing is left to compare;
    // with one on a single side the constraints differ.
    if (!checkExpr_ || !c->checkExpr_) return !checkExpr_ && !c->checkExpr_;
    return checkExpr_->SameExpr(*c->checkExpr_);
}

// Writes the type first, because it decides which fields follow, and the error code and message
// last for every type. Resolved pointers and the lists of a check's columns and functions are not
// written, as they can be found again from the IDs and the condition. Any change to the order must
// be made in LoadFromStream too.
void TORXConstraint::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXCatalogObject::SaveToStream(stream, structureOnly);
    stream.WriteInt32(constraintType_);
    switch (constraintType_) {
        case ctPrimaryKey:
        case ctUnique:
            keyColumns_->SaveToStream(stream, structureOnly);
            stream.WriteInt32(enforcingIndexID_);
            sourceConstraints_->SaveToStream(stream, structureOnly);
            break;
        case ctForeignKey:
            keyColumns_->SaveToStream(stream, structureOnly);
            stream.WriteInt32(enforcingIndexID_);
            stream.WriteInt32(targetTableID_);
            targetColumns_->SaveToStream(stream, structureOnly);
            stream.WriteInt32(targetConstraintID_);
            stream.WriteInt32(updateAction_);
            stream.WriteInt32(deleteAction_);
            break;
        case ctCheck:
            checkExpr_->WriteToStream(stream);
            break;
        default:
            break;
    }
    stream.WriteInt32(errorCode_);
    stream.WriteString(errorMessage_);
}

void TORXConstraint::LoadFromStream(TORXMemoryStream& stream) {
    TORXCatalogObject::LoadFromStream(stream);
    const std::int32_t type = stream.ReadInt32();
    // The parts of another type go; a reload of the same type merges into
    // the parts in memory.
    if (type != constraintType_) {
        FreeParts();
        constraintType_ = type;
        CreateParts(type);
    }
    switch (type) {
        case ctPrimaryKey:
        case ctUnique:
            keyColumns_->LoadFromStream(stream);
            enforcingIndexID_ = stream.ReadInt32();
            sourceConstraints_->LoadFromStream(stream);
            break;
        case ctForeignKey:
            keyColumns_->LoadFromStream(stream);
            enforcingIndexID_ = stream.ReadInt32();
            targetTableID_ = stream.ReadInt32();
            targetColumns_->LoadFromStream(stream);
            targetConstraintID_ = stream.ReadInt32();
            updateAction_ = stream.ReadInt32();
            deleteAction_ = stream.ReadInt32();
            break;
        case ctCheck:
            checkExpr_->ReadFromStream(stream);
            break;
        default:
            break;
    }
    // Streams of an earlier format end without these two fields. Reading them anyway would consume
    // bytes of whatever follows, so both get their empty values instead.
    if (GetVersion() >= kFormatVersion204) {
        errorCode_ = stream.ReadInt32();
        errorMessage_ = stream.ReadString();
    } else {
        errorCode_ = 0;
        errorMessage_.clear();
    }
}

// Checks what can be judged without looking up other objects: the type and, for a foreign key, its
// actions.
void TORXConstraint::Validate() {
    TORXCatalogObject::Validate();
    // The test takes ctPrimaryKey as the lowest type and ctCheck as the highest, so a further type
    // would have to lie between them or the bounds be moved.
    if (constraintType_ < ctPrimaryKey || constraintType_ > ctCheck) RaiseInvalidType();
    // Of the update and delete actions only these two pass. Both actions are tested, but only for
    // a foreign key, since the other types make no use of them.
    auto allowed = [](std::int32_t action) { return action == caNoAction || action == caRestrict; };
    if (constraintType_ == ctForeignKey && (!allowed(updateAction_) || !allowed(deleteAction_)))
        RaiseInvalidAction();
}

// Does nothing unless this is a check within a table, because the column names in the condition
// can only be resolved against one. That lets the dependents methods call it for every type.
void TORXConstraint::Prepare() {
    if (constraintType_ == ctCheck && checkExpr_ && Table() != nullptr) checkExpr_->Prepare();
}

void TORXConstraint::Unprepare() {
    if (checkExpr_) checkExpr_->Unprepare();
}

void TORXConstraint::RaiseInvalidType() {
    RaiseMetadataError("The constraint type is invalid", 0, 0);
    // Tells the compiler that control does not get past the raise. Should the raise ever return,
    // the behaviour would be undefined.
    __builtin_unreachable();
}

void TORXConstraint::RaiseInvalidAction() {
    RaiseMetadataError("The constraint update or delete action is invalid or not supported", 0, 0);
    __builtin_unreachable();
}

// ---- TORXConstraints ------------------------------------------------------------------------------

TORXConstraints::TORXConstraints(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXCatalogObjects(configuration, catalog) {}

// Returns the first match in list order, which is unambiguous for the primary key, as a table may
// have just one. Null means the table has no constraint of that type.
TORXConstraint* TORXConstraints::FindOfType(std::int32_t type) const {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (Constraint(i)->ConstraintType() == type) return Constraint(i);
    return nullptr;
}

std::unique_ptr<TORXConfigObject> TORXConstraints::CreateItem() {
    return std::make_unique<TORXConstraint>(Root(), Catalog());
}

std::string TORXConstraints::GetTypeName() const { return "constraint"; }

// Besides equal names, two primary keys count as a clash whatever they are called, so the limit of
// one per table is enforced along with the unique names.
bool TORXConstraints::SameName(const TORXConfigObject& a, const TORXConfigObject& b) const {
    if (TORXCatalogObjects::SameName(a, b)) return true;
    const auto* ca = dynamic_cast<const TORXConstraint*>(&a);
    const auto* cb = dynamic_cast<const TORXConstraint*>(&b);
    return ca != nullptr && cb != nullptr && ca->ConstraintType() == ctPrimaryKey &&
           cb->ConstraintType() == ctPrimaryKey;
}

void TORXConstraints::CheckUniqueName(const TORXConfigObject& item) {
    // The name index knows names only; a second primary key clashes under
    // any name.
    const auto* constraint = dynamic_cast<const TORXConstraint*>(&item);
    if (constraint != nullptr && constraint->ConstraintType() == ctPrimaryKey)
        if (TORXConstraint* existing = FindOfType(ctPrimaryKey))
            if (existing != &item) RaiseAlreadyExists(*existing);
    TORXCatalogObjects::CheckUniqueName(item);
}

// Checks the whole list for a second primary key, which covers constraints that came in without
// CheckUniqueName. With keys at positions 0 and 3, the one at 3 is named in the error.
void TORXConstraints::Validate() {
    TORXConfigObject* first = nullptr;
    for (std::int32_t i = 0; i < Count(); ++i) {
        if (Constraint(i)->ConstraintType() != ctPrimaryKey) continue;
        if (first != nullptr) RaiseAlreadyExists(*Constraint(i));
        first = Constraint(i);
    }
    TORXCatalogObjects::Validate();
}

const TORXSystemTableDef* TORXConstraints::GetSystemTableDef() const { return &kConstraintsTable; }

}  // namespace halvo
