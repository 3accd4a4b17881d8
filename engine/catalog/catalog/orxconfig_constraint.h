// Constraints of base tables: primary keys (1), foreign keys (2), unique keys
// (3) and check constraints (4).
//
// A key constraint names its columns (TORXConstraintColumns, by column ID)
// and the index of the same table that enforces it. A foreign key also names
// the table, the key constraint and the columns it references, with its
// update and delete actions (only No Action 0 and Restrict 4 are accepted).
// Every primary-key and unique constraint keeps one entry per foreign key that
// references it (SourceConstraints: referencing table ID, foreign key ID), so
// that a referenced row can be protected and both sides can be updated when
// either is dropped or altered. A check constraint holds its condition as a
// catalog expression with the table columns and stored functions it uses.
//
// Stream record after the base record (ID, Name, Description, Hidden,
// ReadOnly):
//   ConstraintType Int32
//   types 1, 3: KeyColumns (collection), EnforcingIndexID Int32,
//               SourceConstraints (collection)
//   type 2:     KeyColumns, EnforcingIndexID, TargetTableID, TargetColumns,
//               TargetConstraintID, UpdateAction, DeleteAction
//   type 4:     the check condition's text
//   ErrorCode Int32, ErrorMessage Text   (read from format 2.04 on)
// Key columns, target columns and source entries have no name: their record
// is ID, Hidden, ReadOnly followed by their IDs.
//
// Ownership: a constraint owns the parts of its type; the enforcing index,
// referenced table and referenced constraint, and the bound columns of the
// parts, are cached references that ClearDependents drops.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orxconfig_catobject.h"
#include "orxconfig_expr.h"

namespace halvo {

class TORXBaseTable;
class TORXColumn;
class TORXConstraint;
class TORXIndex;
class TORXSchema;
class TORXSelectedColumns;

// Constraint types.
constexpr std::int32_t ctNone = 0;
constexpr std::int32_t ctPrimaryKey = 1;
constexpr std::int32_t ctForeignKey = 2;
constexpr std::int32_t ctUnique = 3;
constexpr std::int32_t ctCheck = 4;

// Foreign-key update and delete actions.
constexpr std::int32_t caNoAction = 0;
constexpr std::int32_t caCascade = 1;
constexpr std::int32_t caSetNull = 2;
constexpr std::int32_t caSetDefault = 3;
constexpr std::int32_t caRestrict = 4;

// The hidden primary key of tables declared without one.
inline constexpr const char* kRowIDPrimaryKeyName = "__PrimaryKey";

// A column of the constraint's own table.
class TORXConstraintColumn : public TORXCatalogObject {
public:
    TORXConstraintColumn(TORXConfig* configuration, TORXCatalog* catalog);

    std::int32_t ColumnID() const { return columnID_; }
    // The constraint the column belongs to (none outside one).
    TORXConstraint* Constraint() const;
    // The bound column, or the column with ColumnID in the table the lookup
    // is made in (error 401 when there is none), which is then bound.
    virtual TORXColumn* GetColumn();
    // Binds the column and stores its ID (marks modified on change).
    void SetColumn(TORXColumn& column);

    bool HasName() const override { return false; }
    std::string GetTypeName() const override;
    void ClearDependents() override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    // A large-object column cannot be part of a key.
    void Validate() override;

    // Error 100 naming the constraint and its table.
    [[noreturn]] virtual void RaiseBlobColumn();

protected:
    // The table the column is looked up in.
    virtual TORXBaseTable* LookupTable() const;

private:
    TORXColumn* column_ = nullptr;
    std::int32_t columnID_ = 0;
};

// A referenced column of a foreign key: looked up in the referenced table.
class TORXTargetTableColumn : public TORXConstraintColumn {
public:
    using TORXConstraintColumn::TORXConstraintColumn;
    void Validate() override;

protected:
    TORXBaseTable* LookupTable() const override;
};

// One foreign key that references a key constraint.
class TORXSourceConstraint : public TORXCatalogObject {
public:
    TORXSourceConstraint(TORXConfig* configuration, TORXCatalog* catalog);

    std::int32_t SourceTableID() const { return sourceTableID_; }
    std::int32_t ForeignKeyID() const { return foreignKeyID_; }
    // The referencing table (its ALTER working copy when it has one); error
    // 401 when it does not exist.
    TORXBaseTable* GetSourceTable();
    void SetSourceTable(TORXBaseTable& table);
    void SetSourceTableIDIfZero(std::int32_t id);
    // The referencing foreign key in that table; error 401 when missing.
    TORXConstraint* GetForeignKey();
    void SetForeignKey(TORXConstraint& constraint);

    bool HasName() const override { return false; }
    std::string GetTypeName() const override;
    void ClearDependents() override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;

private:
    // The key constraint whose entry this is.
    TORXConstraint* OwnerConstraint() const;

    TORXBaseTable* sourceTable_ = nullptr;
    std::int32_t sourceTableID_ = 0;
    TORXConstraint* foreignKey_ = nullptr;
    std::int32_t foreignKeyID_ = 0;
};

// The lists of the parts: owning, items without names (never a clash).
class TORXConstraintColumns : public TORXCatalogObjects {
public:
    TORXConstraintColumns(TORXConfig* configuration, TORXCatalog* catalog);

    TORXConstraintColumn* ConstraintColumn(std::int32_t index) const {
        return static_cast<TORXConstraintColumn*>(Item(index));
    }
    // The column IDs in order equal those of the other list.
    bool SameColumnIDs(const TORXConstraintColumns& other) const;
    // The names of the bound columns joined by "," (no blank).
    std::string ColumnNames();

    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    bool SameName(const TORXConfigObject& a, const TORXConfigObject& b) const override;
    std::string SameNameKey(const TORXConfigObject& item) const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

class TORXTargetTableColumns : public TORXConstraintColumns {
public:
    using TORXConstraintColumns::TORXConstraintColumns;
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    const TORXSystemTableDef* GetSystemTableDef() const override { return nullptr; }
};

class TORXSourceConstraints : public TORXCatalogObjects {
public:
    TORXSourceConstraints(TORXConfig* configuration, TORXCatalog* catalog);

    TORXSourceConstraint* SourceConstraint(std::int32_t index) const {
        return static_cast<TORXSourceConstraint*>(Item(index));
    }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    bool SameName(const TORXConfigObject& a, const TORXConfigObject& b) const override;
    std::string SameNameKey(const TORXConfigObject& item) const override;
};

// The condition of a check constraint; unqualified column names bind to the
// constraint's table.
class TORXCheckExpr : public TORXCatalogExpr {
public:
    explicit TORXCheckExpr(TORXConstraint* constraint);

    TORXConstraint* Constraint() const { return constraint_; }

    std::string GetObjectTypeName() const override;
    std::string GetDefaultSchemaName(const TORXExprToken* node) override;
    std::string GetDefaultTableName(const TORXExprToken* node) override;
    void ColumnReferenced(TORXExprToken* node) override;
    void FunctionReferenced(TORXExprToken* node) override;
    void AfterPrepare() override;
    void AfterUnprepare() override;
    TORXTableDefinition* GetOwnerTable() override;

private:
    TORXConstraint* constraint_;
};

class TORXConstraint : public TORXCatalogObject {
public:
    TORXConstraint(TORXConfig* configuration, TORXCatalog* catalog);
    ~TORXConstraint() override;

    // ---- fields ---------------------------------------------------------------------------
    std::int32_t ConstraintType() const { return constraintType_; }
    // The parts of the type (none for the others).
    TORXConstraintColumns* KeyColumns() const { return keyColumns_.get(); }
    TORXTargetTableColumns* TargetColumns() const { return targetColumns_.get(); }
    TORXSourceConstraints* SourceConstraints() const { return sourceConstraints_.get(); }
    TORXCheckExpr* CheckExpr() const { return checkExpr_.get(); }
    TORXSelectedColumns* CheckColumns() const { return checkColumns_.get(); }
    TORXSelectedConfigObjects* CheckFunctions() const { return checkFunctions_.get(); }
    std::int32_t EnforcingIndexID() const { return enforcingIndexID_; }
    std::int32_t TargetTableID() const { return targetTableID_; }
    std::int32_t TargetConstraintID() const { return targetConstraintID_; }
    std::int32_t UpdateAction() const { return updateAction_; }
    std::int32_t DeleteAction() const { return deleteAction_; }
    std::int32_t ErrorCode() const { return errorCode_; }
    const std::string& ErrorMessage() const { return errorMessage_; }
    bool NeedsRebuild() const { return needsRebuild_; }
    void SetNeedsRebuild(bool on) { needsRebuild_ = on; }
    bool IsKey() const { return constraintType_ == ctPrimaryKey || constraintType_ == ctUnique; }

    // The table whose constraint this is (none outside a table's list).
    TORXBaseTable* Table() const;
    // The schema of that table.
    TORXSchema* Schema() const;

    // ---- operations -----------------------------------------------------------------------
    // A different type is stored and its parts created; parts of a previous
    // type stay until Assign or a load.
    void SetConstraintType(std::int32_t type);
    // "You cannot alter the constraint type" when the type differs.
    void CheckTypeUnchanged(std::int32_t type);
    // "primary key constraint", "foreign key constraint", "unique
    // constraint", "check constraint"; empty for other types.
    std::string GetConstraintTypeName() const;
    TORXIndex* GetEnforcingIndex();
    bool HasEnforcingIndex() const { return enforcingIndexID_ != 0; }
    void SetEnforcingIndex(TORXIndex& index);
    TORXBaseTable* GetTargetTable();
    void SetTargetTable(TORXBaseTable& table);
    TORXConstraint* GetTargetConstraint();
    void SetTargetConstraint(TORXConstraint& constraint);
    void SetUpdateAction(std::int32_t action);
    void SetDeleteAction(std::int32_t action);
    void SetErrorCode(std::int32_t code);
    void SetErrorMessage(const std::string& message);
    void SetTargetTableIDIfZero(std::int32_t id);
    // Deletes and frees the first entry of the foreign key (by its ID).
    void RemoveSourceConstraint(const TORXConstraint& foreignKey);
    // What ALTER CONSTRAINT must do to change the old definition into this
    // one (aa* bits); sets NeedsRebuild.
    std::int32_t CompareForAlter(TORXConstraint& oldConstraint);

    // ---- overrides ------------------------------------------------------------------------
    void SetHidden(bool hidden) override;
    void SetSystem(bool system) override;
    void SetTemporary(bool temporary) override;
    void SetSessionTemporary(bool sessionTemporary) override;
    std::string GetTypeName() const override;
    void ClearDependents() override;
    void CollectDependents() override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) override;
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    std::int32_t GetMemorySize() const override;
    std::int32_t GetObjectCount() const override;
    void ClearAllDependents() override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    void Validate() override;
    void Prepare() override;
    void Unprepare() override;

    // Error 100 naming the constraint and its table.
    [[noreturn]] virtual void RaiseInvalidType();
    [[noreturn]] virtual void RaiseInvalidAction();

    // Bookkeeping of the check condition.
    void CheckColumnReferenced(const TORXExprToken& node);
    void CheckFunctionReferenced(const TORXExprToken& node);
    void CheckAfterPrepare();
    void CheckAfterUnprepare();

private:
    void FreeParts();
    void CreateParts(std::int32_t type);
    // The lists a flag is passed on to for the type.
    template <typename F>
    void ForEachPart(F&& action) const;

    std::int32_t constraintType_ = ctNone;
    std::unique_ptr<TORXConstraintColumns> keyColumns_;
    TORXIndex* enforcingIndex_ = nullptr;
    std::int32_t enforcingIndexID_ = 0;
    TORXBaseTable* targetTable_ = nullptr;
    std::int32_t targetTableID_ = 0;
    std::unique_ptr<TORXTargetTableColumns> targetColumns_;
    TORXConstraint* targetConstraint_ = nullptr;
    std::int32_t targetConstraintID_ = 0;
    std::unique_ptr<TORXSourceConstraints> sourceConstraints_;
    std::int32_t updateAction_ = caNoAction;
    std::int32_t deleteAction_ = caNoAction;
    std::unique_ptr<TORXCheckExpr> checkExpr_;
    std::unique_ptr<TORXSelectedColumns> checkColumns_;
    std::unique_ptr<TORXSelectedConfigObjects> checkFunctions_;
    std::int32_t errorCode_ = 0;
    std::string errorMessage_;
    bool needsRebuild_ = false;
};

// A base table's constraints. Two primary keys clash whatever their names.
class TORXConstraints : public TORXCatalogObjects {
public:
    TORXConstraints(TORXConfig* configuration, TORXCatalog* catalog);

    TORXConstraint* Constraint(std::int32_t index) const {
        return static_cast<TORXConstraint*>(Item(index));
    }
    // The first constraint of the type, or none.
    TORXConstraint* FindOfType(std::int32_t type) const;

    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    bool SameName(const TORXConfigObject& a, const TORXConfigObject& b) const override;
    void CheckUniqueName(const TORXConfigObject& item) override;
    void Validate() override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

}  // namespace halvo
