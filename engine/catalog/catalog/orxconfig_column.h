// Columns of tables, views, query result tables and system-information
// tables: TORXColumn with its six type descriptors, NOT NULL rule, default,
// identity, generated and computed expressions, BLOB compression and origin;
// TORXColumns, the owning list that lays out the row (each column's offset
// and the row size) and keeps the per-kind sub-lists; TORXSelectedColumns,
// a non-owning column list.
//
// Row layout (RebuildLayout): a row starts with 17 bytes of its own; each
// column that is not computed then takes its RowBytes (9 for a large object,
// data size + 1 otherwise) at its RowOffset. A computed column takes no room
// and shares its offset with the next stored column.
//
// Stream record of a column after the base record (gates by the catalog
// format version seen by the list; the same for writing and reading):
//   type, subtype, declared length, data size, scale, collation  Int32 each
//   NotNull Boolean
//   [2.04 on]  ErrorCode Int32, ErrorMessage Text
//   [above 1.00] Generated Boolean [, generated expression when true]
//   Identity Boolean, IdentityByDefault Boolean, IdentitySeed Int32,
//   IdentityIncrement Int32
//   Computed Boolean [, computed expression when true]
//   HasDefault Boolean [, default expression when true]
//   BlobCompression Int32, Origin Text
//   [1.07 on]  InUniqueKey Boolean, InPrimaryKey Boolean
// Structure-only form: name, Hidden, type, subtype, declared length, data
// size, scale, Identity, Computed, BlobCompression.
//
// Ownership: a column owns its three expressions and their reference lists;
// the sub-lists, reference lists and DependentColumns hold columns of the
// same list without owning them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orxconfig_catobject.h"
#include "orxconfig_expr.h"

namespace halvo {

class TORXColumn;
class TORXColumns;
class TORXIndexes;
class TORXSchema;

// The hidden row-ID column every stored table has at position 0.
inline constexpr const char* kRowIDColumnName = "__RowID";
// Bytes every row starts with.
constexpr std::int32_t kRowHeaderSize = 17;
// Limits of a column definition.
constexpr std::int32_t kMaxColumnLength = 1024;
constexpr std::int32_t kMaxDecimalScale = 4;
constexpr std::int32_t kMaxBlobCompression = 9;

// ALTER TABLE actions a column change asks for (bits of the table's
// AlterActions).
constexpr std::int32_t kAlterUnchangedColumn = 0x280;
constexpr std::int32_t kAlterRewriteColumn = 0x285;
constexpr std::int32_t kAlterRewriteValues = 0x5;
constexpr std::int32_t kAlterCheckNotNull = 0x21000;
constexpr std::int32_t kAlterRebuildKeyConstraint = 0x5009;
constexpr std::int32_t kAlterRebuildCheckConstraint = 0x21000;
constexpr std::int32_t kAlterRebuildIndex = 0x809;

// What the column and index code asks of the table, view or result table
// that owns a column list. Tables and views implement it.
class TORXTableDefinition {
public:
    virtual ~TORXTableDefinition() = default;
    // The table or view as a catalog object (its name, kind word, schema).
    virtual TORXConfigObject& TableObject() = 0;
    virtual TORXColumns& GetColumns() = 0;
    // The indexes; none for an object that has none.
    virtual TORXIndexes* GetIndexes() = 0;
    // A stored (base) table; views and result tables answer false.
    virtual bool IsBaseTable() const = 0;
    // A view whose rows are those of the table beneath it.
    virtual bool IsUpdateableView() const { return false; }
    // The index page size of a base table; 0 for others.
    virtual std::int32_t GetIndexPageSize() const { return 0; }
    // An ALTER working copy, whose indexes may name constraints not yet made.
    virtual bool IsAlterCopy() const { return false; }
    // The constraint with that ID (error 401 when it must exist and does not).
    virtual TORXConfigObject* FindConstraintByID(std::int32_t id, bool mustExist);
    // The kind of a constraint of this table (1 primary key, 2 foreign key, 3
    // unique, 4 check) and whether its key columns include a column.
    virtual std::int32_t ConstraintType(const TORXConfigObject& constraint) const;
    // Walks the constraints in list order: the first primary-key or unique
    // constraint whose key includes the column sets its flag, then stops.
    virtual void GetKeyFlags(const TORXColumn& column, bool& inPrimaryKey,
                             bool& inUniqueKey) const;
    // A constraint or index found as a dependent of a changed column must be
    // rebuilt when the change is committed.
    virtual void MarkConstraintForRebuild(TORXConfigObject& constraint);
    // Gives a column's new collation to the index columns on it in the key
    // indexes (base tables).
    virtual void PropagateColumnCollation(TORXColumn& column);
    // Before a view column's origin is followed, its definition is prepared.
    virtual void PrepareDefinition() {}
};

// A non-owning list of columns.
class TORXSelectedColumns : public TORXSelectedConfigObjects {
public:
    explicit TORXSelectedColumns(TORXConfig* root) : TORXSelectedConfigObjects(root) {}
    TORXColumn* Column(std::int32_t index) const;
    bool ContainsID(std::int32_t id) const;
};

class TORXColumn : public TORXCatalogObject {
public:
    TORXColumn(TORXConfig* configuration, TORXCatalog* catalog);
    ~TORXColumn() override;

    // ---- fields ---------------------------------------------------------------------------
    std::int32_t RowOffset() const { return rowOffset_; }
    std::int32_t DataType() const { return dataType_; }
    std::int32_t SubType() const { return subType_; }
    std::int32_t Length() const { return length_; }
    std::int32_t DataSize() const { return dataSize_; }
    std::int32_t Scale() const { return scale_; }
    std::int32_t Collation() const { return collation_; }
    bool NotNull() const { return notNull_; }
    std::int32_t ErrorCode() const { return errorCode_; }
    const std::string& ErrorMessage() const { return errorMessage_; }
    bool Generated() const { return generated_; }
    TORXGeneratedColumnExpr* GenerateExpr() const { return generateExpr_.get(); }
    bool Identity() const { return identity_; }
    bool IdentityByDefault() const { return identityByDefault_; }
    std::int32_t IdentitySeed() const { return identitySeed_; }
    std::int32_t IdentityIncrement() const { return identityIncrement_; }
    bool Computed() const { return computed_; }
    TORXComputedColumnExpr* ComputeExpr() const { return computeExpr_.get(); }
    // The columns the generated or computed expression references.
    TORXSelectedColumns* ReferencedColumns() const { return referencedColumns_.get(); }
    // The generated or computed columns whose expressions reference this one.
    // The list is made when a first dependent is added: most columns have
    // none, and cursors and other lists copy a table's columns.
    TORXSelectedColumns& DependentColumns() const;
    // The same list, or null while no dependent was ever added.
    TORXSelectedColumns* DependentColumnsIfAny() const { return dependentColumns_.get(); }
    bool CallsFunctions() const { return callsFunctions_; }
    TORXSelectedConfigObjects* ReferencedFunctions() const { return referencedFunctions_.get(); }
    bool HasDefault() const { return hasDefault_; }
    TORXDefaultColumnExpr* DefaultExpr() const { return defaultExpr_.get(); }
    TORXSelectedColumns* DefaultColumns() const { return defaultColumns_.get(); }
    TORXSelectedConfigObjects* DefaultFunctions() const { return defaultFunctions_.get(); }
    std::int32_t BlobCompression() const { return blobCompression_; }
    const std::string& Origin() const { return origin_; }
    bool InUniqueKey() const { return inUniqueKey_; }
    bool InPrimaryKey() const { return inPrimaryKey_; }
    std::int32_t AlterSourcePosition() const { return alterSourcePosition_; }
    void SetAlterSourcePosition(std::int32_t position) { alterSourcePosition_ = position; }
    bool RestartIdentity() const { return restartIdentity_; }
    // The position views give their computed columns; 0 for none.
    std::int32_t ViewNumber() const { return viewNumber_; }
    void SetViewNumber(std::int32_t number) { viewNumber_ = number; }
    // Set by the column list's RebuildLayout.
    void SetRowOffset(std::int32_t offset) { rowOffset_ = offset; }

    // The owning list and its table (none outside one).
    TORXColumns* Columns() const;
    TORXTableDefinition* Table() const;

    // ---- setters (mark modified when the stored value changes) ------------------------------
    void SetDataType(std::int32_t type);
    void SetSubtype(std::int32_t subType);
    void SetLength(std::int32_t length);
    void SetScale(std::int32_t scale);
    // Only character and CLOB columns keep a collation; a base table gives
    // it to the index columns on this column in its key indexes.
    void SetCollation(std::int32_t collation);
    // Sets or clears the case-insensitive flag; always marks modified.
    void SetCaseInsensitive(bool on);
    void SetNotNull(bool on);
    void SetErrorCode(std::int32_t code);
    void SetErrorMessage(const std::string& message);
    void SetIdentity(bool on);
    void SetIdentityByDefault(bool on);
    void SetIdentitySeed(std::int32_t seed);
    void SetIdentityIncrement(std::int32_t increment);
    void SetBlobCompression(std::int32_t level);
    // On: clears Computed, makes the expression and its lists, makes the
    // column ReadOnly. Off: frees them and leaves ReadOnly.
    void SetGenerated(bool on);
    void SetComputed(bool on);
    void SetHasDefault(bool on);
    // Stores a text that differs ignoring case.
    void SetOrigin(const std::string& origin);
    // True on a column that is no identity column raises error 100; never
    // marks modified.
    void SetRestartIdentity(bool on);

    // ---- other operations -------------------------------------------------------------------
    // 9 for a large object, else data size + 1.
    std::int32_t RowBytes() const;
    // The column's share of an index key: data size + 1.
    std::int32_t IndexKeySize() const;
    // Follows Origin to the base table's column and sets InPrimaryKey and
    // InUniqueKey from its constraints.
    void ResolveOriginKeyFlags();
    // The column Origin leads to (stopping at a view that is not
    // updateable), or this column without an Origin.
    TORXColumn* ResolveOriginColumn();
    // What ALTER TABLE must do to change the old column into this one (the
    // new definition, with the old ID).
    std::int32_t ComputeAlterActions(TORXColumn& oldColumn);

    // Reference bookkeeping of the expressions (forDefault: the default
    // expression's lists).
    void ExprColumnReferenced(const TORXExprToken& node, bool forDefault);
    void ExprFunctionReferenced(const TORXExprToken& node, bool forDefault);
    void ExprAfterPrepare(bool forDefault);
    void ExprAfterUnprepare(bool forDefault);

    // ---- overrides ------------------------------------------------------------------------
    void SetHidden(bool hidden) override;
    void SetReadOnly(bool readOnly) override;
    std::string GetTypeName() const override;
    // Also unprepares: the expressions' reference lists are cached references.
    void ClearDependents() override;
    void CollectDependents() override;
    void DoPropagateRename(const std::string& newName) override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) override;
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    std::int32_t GetMemorySize() const override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    void Validate() override;
    void Prepare() override;
    void Unprepare() override;
    // "__RowID" is a system column: error 200.
    void CheckNotSystem() override;

    // ---- errors (error 100 naming the column and its table) -------------------------------
    [[noreturn]] virtual void RaiseInvalidDataType();
    [[noreturn]] virtual void RaiseSizeBelowMinimum();
    [[noreturn]] virtual void RaiseSizeAboveMaximum();
    [[noreturn]] virtual void RaiseScaleBelowMinimum();
    [[noreturn]] virtual void RaiseScaleAboveMaximum();
    [[noreturn]] virtual void RaiseInvalidIdentityType();
    [[noreturn]] virtual void RaiseIdentityDefault();
    [[noreturn]] virtual void RaiseRestartNotIdentity();
    [[noreturn]] virtual void RaiseInvalidCompression();
    [[noreturn]] virtual void RaiseIdentityGenerated();
    [[noreturn]] virtual void RaiseGeneratedDefault();

private:
    // Error 100 naming the column and its table.
    [[noreturn]] void Fail(const std::string& message);
    // The version the record is written and read in.
    std::int64_t RecordVersion() const;
    // The Default schema of the column's catalog; none outside a catalog.
    TORXSchema* DefaultSchema() const;
    void CreateExpressionLists();
    void FreeExpressionListsIfUnused();
    void CreateDefaultLists();
    void FreeDefaultLists();
    void CopyExpression(TORXColumnExpr& target, const TORXColumnExpr* source);
    // The lists of columns (referenced, dependent, default) of other, as the
    // columns of this column's list with the same IDs.
    void CopyColumnLists(const TORXColumn& other);
    friend class TORXColumns;
    // The column reached through Origin and whether it lies in a base table.
    TORXColumn* WalkOrigin(bool stopAtFixedView, TORXTableDefinition** baseTable);
    void MarkDependentsForRebuild(std::int32_t& actions, bool constraints, bool indexes,
                                  bool typeKeepsCollation);

    std::int32_t rowOffset_ = 0;
    std::int32_t dataType_ = 0;
    std::int32_t subType_ = 0;
    std::int32_t length_ = 0;
    std::int32_t dataSize_ = 0;
    std::int32_t scale_ = 0;
    std::int32_t collation_ = 0;
    bool notNull_ = false;
    std::int32_t errorCode_ = 0;
    std::string errorMessage_;
    bool generated_ = false;
    std::unique_ptr<TORXGeneratedColumnExpr> generateExpr_;
    bool identity_ = false;
    bool identityByDefault_ = false;
    std::int32_t identitySeed_ = 0;
    std::int32_t identityIncrement_ = 1;
    bool computed_ = false;
    std::unique_ptr<TORXComputedColumnExpr> computeExpr_;
    std::unique_ptr<TORXSelectedColumns> referencedColumns_;
    mutable std::unique_ptr<TORXSelectedColumns> dependentColumns_;
    bool callsFunctions_ = false;
    std::unique_ptr<TORXSelectedConfigObjects> referencedFunctions_;
    bool hasDefault_ = false;
    std::unique_ptr<TORXDefaultColumnExpr> defaultExpr_;
    std::unique_ptr<TORXSelectedColumns> defaultColumns_;
    std::unique_ptr<TORXSelectedConfigObjects> defaultFunctions_;
    std::int32_t blobCompression_ = 0;
    std::string origin_;
    bool inUniqueKey_ = false;
    bool inPrimaryKey_ = false;
    std::int32_t alterSourcePosition_ = 0;
    bool restartIdentity_ = false;
    std::int32_t viewNumber_ = 0;
};

class TORXColumns : public TORXCatalogObjects {
public:
    TORXColumns(TORXConfig* configuration, TORXCatalog* catalog);
    ~TORXColumns() override;

    TORXColumn* Column(std::int32_t index) const { return static_cast<TORXColumn*>(Item(index)); }
    TORXColumn* FindColumn(const std::string& name, bool mustExist = false) {
        return static_cast<TORXColumn*>(FindByName(name, mustExist));
    }
    // For readers of columns they must not change (a cursor's shared ones).
    const TORXColumn* FindColumn(const std::string& name) const {
        return static_cast<const TORXColumn*>(FindItemNamed(name));
    }
    std::int32_t RowSize() const { return rowSize_; }
    TORXSelectedColumns& BlobColumns() const { return *blobColumns_; }
    TORXSelectedColumns& NotNullColumns() const { return *notNullColumns_; }
    TORXSelectedColumns& GeneratedColumns() const { return *generatedColumns_; }
    TORXSelectedColumns& IdentityColumns() const { return *identityColumns_; }
    TORXSelectedColumns& ComputedColumns() const { return *computedColumns_; }
    TORXSelectedColumns& DefaultColumns() const { return *defaultColumns_; }
    // The table, view or result table that owns the list (its Parent).
    TORXTableDefinition* Table() const;

    // Offsets, row size and sub-lists from the columns in list order.
    void RebuildLayout();
    // Each column's DependentColumns: the generated and computed columns of
    // the list whose expressions reference it, sorted by ID, once each.
    void RebuildDependentColumns();

    // ---- overrides ------------------------------------------------------------------------
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::int32_t GetMaxCount() const override;
    std::string GetTypeName() const override;
    // A derived table's columns name its stored name.
    std::string GetParentName() const override;
    std::int32_t GetMemorySize() const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
    void Clear() override;
    void Assign(const TORXConfigObject& source) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    void Validate() override;

protected:
    // A list that refers to columns owned by another list.
    TORXColumns(TORXConfig* configuration, TORXCatalog* catalog, bool ownsItems);

private:
    std::int32_t rowSize_ = kRowHeaderSize;
    std::unique_ptr<TORXSelectedColumns> blobColumns_;
    std::unique_ptr<TORXSelectedColumns> notNullColumns_;
    std::unique_ptr<TORXSelectedColumns> generatedColumns_;
    std::unique_ptr<TORXSelectedColumns> identityColumns_;
    std::unique_ptr<TORXSelectedColumns> computedColumns_;
    std::unique_ptr<TORXSelectedColumns> defaultColumns_;
};

}  // namespace halvo
