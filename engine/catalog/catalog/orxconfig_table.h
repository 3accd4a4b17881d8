// Tables of a catalog schema.
//
//   TORXPrivilegedSchemaObject  a privileged object inside a schema, with the
//                               user-assigned Version (Currency, 1.00 new)
//   TORXVirtualTable            a table or view: columns, indexes, lock number
//   TORXBaseTable               a stored table (also a temporary table, a
//                               query's result table, an ALTER working copy):
//                               storage settings, publishing, the structure
//                               checksum, constraints and related tables
//   TORXBaseTables              a schema's base tables (owning)
//   TORXTemporaryTables         a schema's temporary tables (owning; changes
//                               never mark the catalog modified)
//   TORXReferencedTables        a table's related tables (non-owning)
//   TORXVirtualTables           a schema's base tables then views (non-owning,
//                               at most 4,095 entries)
//
// Full stream form of a base table (reads gated by the catalog's format
// version; writes always the current form):
//   base record | Attributes (2.04) | owner, privileges | Version (2.04 here)
//   | Columns | Indexes | Triggers (1.03 here) | LockNumber | StructureChecksum
//   | [Version before 2.04] | Encrypted | RowSize | IndexPageSize
//   | BlobBlockSize | PublishBlockSize (2.00) | Constraints
//   | [Triggers before 1.03] | MaxRow/Index/BlobBufferSize (above 1.04)
//   | MaxPublishBufferSize, PublishCompression, Published, PublishedOn,
//     PublishID (2.00) | PublishOption (2.04)
// Structure-only form (the input of the structure checksum): Name, Hidden,
// Attributes, Version, the columns' and indexes' structure forms (an ALTER
// working copy writes no index count and leaves out key indexes whose
// constraint is gone), Encrypted, RowSize, IndexPageSize, BlobBlockSize,
// PublishBlockSize, PublishCompression, Published.
//
// Ownership: a table owns its column, index and constraint lists and the
// related-table list object (not its entries). Cached lookups (referenced
// tables and constraints, bound columns) are dropped by ClearDependents.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orxconfig_catobject.h"
#include "orxconfig_column.h"
#include "orxconfig_constraint.h"
#include "orxconfig_index.h"

namespace halvo {

class TORXSchema;
class TORXReferencedTables;
class TORXTriggers;

// Defaults of a new base table.
constexpr std::int64_t kDefaultObjectVersion = 10000;  // 1.00
constexpr std::int32_t kDefaultIndexPageSize = 4096;
constexpr std::int32_t kDefaultBlobBlockSize = 512;
constexpr std::int32_t kDefaultPublishBlockSize = 512;
constexpr std::int32_t kDefaultMaxRowBufferSize = 32768;
constexpr std::int32_t kDefaultMaxIndexBufferSize = 65536;
constexpr std::int32_t kDefaultMaxBlobBufferSize = 32768;
constexpr std::int32_t kDefaultMaxPublishBufferSize = 32768;
// Lower limits.
constexpr std::int32_t kMinIndexPageSize = 1024;
constexpr std::int32_t kMinBlockSize = 64;
constexpr std::int32_t kMinBufferSize = 4096;
constexpr std::int32_t kMinIndexBufferSize = 8192;
constexpr std::int32_t kMaxPublishCompression = 9;
// A schema holds fewer tables and views together than this.
constexpr std::int32_t kMaxTablesAndViews = 4096;

// The value rounded up to a multiple of 8; unchanged when that does not fit
// in an Int32 (validation then refuses it).
std::int32_t RoundUpToMultipleOf8(std::int32_t value);
// A new GUID text for PublishID: in braces, upper case, 38 characters, drawn from the kernel's
// random source.
std::string NewPublishID();

class TORXPrivilegedSchemaObject : public TORXPrivilegedCatalogObject {
public:
    TORXPrivilegedSchemaObject(TORXConfig* configuration, TORXCatalog* catalog);

    std::int64_t Version() const { return version_; }
    void SetVersion(std::int64_t version);
    // The schema that owns the object's list.
    TORXSchema* GetSchema() const;

    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    // Reads Version only from 2.04 on; older layouts place it themselves.
    void LoadFromStream(TORXMemoryStream& stream) override;

protected:
    void StoreVersion(std::int64_t version) { version_ = version; }

private:
    std::int64_t version_ = kDefaultObjectVersion;
};

class TORXVirtualTable : public TORXPrivilegedSchemaObject, public TORXTableDefinition {
public:
    TORXVirtualTable(TORXConfig* configuration, TORXCatalog* catalog);
    ~TORXVirtualTable() override;

    TORXColumns& Columns() const { return *columns_; }
    TORXIndexes& Indexes() const { return *indexes_; }
    TORXTriggers& Triggers() const { return *triggers_; }
    std::int32_t LockNumber() const { return lockNumber_; }
    bool IsAlterCopyFlag() const { return isAlterCopy_; }
    bool HasAlterCopy() const { return hasAlterCopy_; }
    void SetIsAlterCopy(bool on) { isAlterCopy_ = on; }
    void SetHasAlterCopy(bool on) { hasAlterCopy_ = on; }
    // Working flags of the database manager: never saved nor copied.
    bool InBackupOrRestore() const { return inBackupOrRestore_; }
    void SetInBackupOrRestore(bool on) { inBackupOrRestore_ = on; }
    // A cached-updates cache table takes rows as they are copied: no
    // DEFAULT or computed values; while the cache is being loaded no
    // identity values either.
    bool CacheTable() const { return cacheTable_; }
    void SetCacheTable(bool on) { cacheTable_ = on; }
    bool CacheLoading() const { return cacheLoading_; }
    void SetCacheLoading(bool on) { cacheLoading_ = on; }

    void SetLockNumber(std::int32_t number);
    // Appends the hidden Integer column "__RowID"; called before any other
    // column is added, so it is column 0.
    void AddRowIDColumn();

    // ---- TORXTableDefinition ----------------------------------------------------------------
    TORXConfigObject& TableObject() override { return *this; }
    TORXColumns& GetColumns() override { return *columns_; }
    TORXIndexes* GetIndexes() override { return indexes_.get(); }
    bool IsBaseTable() const override { return false; }
    bool IsAlterCopy() const override { return isAlterCopy_; }

    // ---- overrides ------------------------------------------------------------------------
    void SetSystem(bool system) override;
    void SetTemporary(bool temporary) override;
    void SetSessionTemporary(bool sessionTemporary) override;
    bool ChecksIdentifier() const override;
    std::string GetTypeName() const override;
    void CollectDependents() override;
    void DoPropagateRename(const std::string& newName) override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedID(TORXConfigObject& object, std::int32_t newID) override;
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    void DropReferenceTo(TORXConfigObject& object) override;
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
    std::int64_t GetLockOffset(std::uint8_t type) const override;
    std::int64_t GetLockLength(std::uint8_t type) const override;

protected:
    // Forwards a dependency call to the parts (columns, indexes; base tables
    // also constraints).
    virtual void ForwardToParts(const std::function<void(TORXConfigObjects&)>& call);
    // Writes the indexes of the structure-only form.
    virtual void SaveIndexStructure(TORXMemoryStream& stream);
    // The stored trigger collection.
    void SaveTriggers(TORXMemoryStream& stream);
    void LoadTriggers(TORXMemoryStream& stream);

private:
    std::unique_ptr<TORXColumns> columns_;
    std::unique_ptr<TORXIndexes> indexes_;
    std::unique_ptr<TORXTriggers> triggers_;
    std::int32_t lockNumber_ = 0;
    bool isAlterCopy_ = false;
    bool hasAlterCopy_ = false;
    bool inBackupOrRestore_ = false;
    bool cacheTable_ = false;
    bool cacheLoading_ = false;
};

class TORXBaseTable : public TORXVirtualTable {
public:
    TORXBaseTable(TORXConfig* configuration, TORXCatalog* catalog);
    ~TORXBaseTable() override;

    // ---- fields ---------------------------------------------------------------------------
    std::uint32_t StructureChecksum() const { return structureChecksum_; }
    bool Encrypted() const { return encrypted_; }
    std::int32_t RowSize() const { return rowSize_; }
    std::int32_t IndexPageSize() const { return indexPageSize_; }
    std::int32_t BlobBlockSize() const { return blobBlockSize_; }
    std::int32_t PublishBlockSize() const { return publishBlockSize_; }
    TORXConstraints& Constraints() const { return *constraints_; }
    TORXReferencedTables& ReferencedTables() const { return *referencedTables_; }
    bool IsReferenced() const { return isReferenced_; }
    std::int32_t MaxRowBufferSize() const { return maxRowBufferSize_; }
    std::int32_t MaxIndexBufferSize() const { return maxIndexBufferSize_; }
    std::int32_t MaxBlobBufferSize() const { return maxBlobBufferSize_; }
    std::int32_t MaxPublishBufferSize() const { return maxPublishBufferSize_; }
    std::int32_t PublishCompression() const { return publishCompression_; }
    bool Published() const { return published_; }
    std::int64_t PublishedOn() const { return publishedOn_; }
    const std::string& PublishID() const { return publishID_; }
    std::int32_t PublishOption() const { return publishOption_; }
    std::int32_t AlterActions() const { return alterActions_; }
    void SetAlterActions(std::int32_t actions) { alterActions_ = actions; }

    // Working state of the update loader and the table managers: never
    // saved, copied or compared.
    std::int64_t UpdateReadPosition = 0;
    std::int64_t UpdateWritePosition = 0;
    std::int64_t UpdateOrderKey = 0;
    bool ForeignKeyCheckDeferred = false;
    bool DroppedForeignKeyTarget = false;
    bool LoadingPublishedUpdates = false;
    std::vector<std::string> AppliedUpdateSources;

    // ---- setters --------------------------------------------------------------------------
    void SetEncrypted(bool on);
    void SetPublishCompression(std::int32_t level);
    void SetPublishOption(std::int32_t option);
    // Rounded up to a multiple of 8.
    void SetIndexPageSize(std::int32_t size);
    void SetBlobBlockSize(std::int32_t size);
    void SetPublishBlockSize(std::int32_t size);
    // Raised to 4096 (the index buffer to 8192) when smaller.
    void SetMaxRowBufferSize(std::int32_t size);
    void SetMaxIndexBufferSize(std::int32_t size);
    void SetMaxBlobBufferSize(std::int32_t size);
    void SetMaxPublishBufferSize(std::int32_t size);
    // On: PublishedOn is now (local time) and PublishID a new GUID; off: both
    // cleared. Only a change does anything.
    void SetPublished(bool on);
    // Puts back a publish state as it was (a publish or unpublish whose
    // commit failed): the flag, its time and its ID.
    void RestorePublishState(bool on, std::int64_t publishedOn, const std::string& publishID);
    void RenewPublishID();
    static void RenewAllPublishIDs(TORXConfigObjects& tables);
    void SetStructureChecksum(std::uint32_t checksum);
    // The checksum of the structure-only form, stored.
    void UpdateStructureChecksum();

    // ---- keys -----------------------------------------------------------------------------
    void EnsurePrimaryKey();
    // The hidden "__PrimaryKey" on "__RowID", with its index unless
    // withoutIndex.
    void AddRowIDPrimaryKey(bool withoutIndex);
    // Removes the hidden primary key (and its index unless keepIndex); false
    // when the table has none.
    bool RemoveRowIDPrimaryKey(bool keepIndex);
    // The first primary-key or unique constraint on exactly the target
    // columns, in order; raises when there is none.
    TORXConstraint* FindCandidateKey(TORXTargetTableColumns& targetColumns);
    [[noreturn]] virtual void RaiseNoCandidateKey(TORXTargetTableColumns& targetColumns);
    [[noreturn]] virtual void RaiseInvalidCompression();
    // The index page size grows to hold the index (a multiple of 4096).
    void EnsureIndexPageSize(TORXIndex& index);
    void AssignForeignKeySourceIDs();
    void BuildReferencedTables();
    void ResetReferencedTables();
    void DetachForeignKeys();
    bool ReferencesTable(TORXBaseTable& other);
    // What ALTER TABLE must do for the storage settings (aa* bits); run on
    // the working copy against the table being altered.
    std::int32_t CompareStorage(const TORXBaseTable& oldTable) const;
    TORXPrivilegeSet AllPrivilegeKinds() const override;
    TORXPrivilegeSet PublicPrivilegeKinds() const override;

    // ---- TORXTableDefinition ----------------------------------------------------------------
    bool IsBaseTable() const override { return true; }
    std::int32_t GetIndexPageSize() const override { return indexPageSize_; }
    TORXConfigObject* FindConstraintByID(std::int32_t id, bool mustExist) override;
    std::int32_t ConstraintType(const TORXConfigObject& constraint) const override;
    void GetKeyFlags(const TORXColumn& column, bool& inPrimaryKey, bool& inUniqueKey) const override;
    void MarkConstraintForRebuild(TORXConfigObject& constraint) override;
    void PropagateColumnCollation(TORXColumn& column) override;

    // ---- overrides (the flags reach the constraints through ForwardToParts) -----------------
    std::string GetTypeName() const override;
    void ClearDependents() override;
    // The parts answered are those of the ALTER working copy while the
    // table has one.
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

protected:
    void ForwardToParts(const std::function<void(TORXConfigObjects&)>& call) override;
    void SaveIndexStructure(TORXMemoryStream& stream) override;

private:
    // The table the dependency calls reach: its ALTER working copy when it
    // has one.
    TORXBaseTable& DependencyTarget();
    void RecomputeRowSize();
    // Stores a changed value and marks modified.
    void StoreSetting(std::int32_t& field, std::int32_t value);

    std::uint32_t structureChecksum_ = 0;
    bool encrypted_ = false;
    std::int32_t rowSize_ = 0;
    std::int32_t indexPageSize_ = kDefaultIndexPageSize;
    std::int32_t blobBlockSize_ = kDefaultBlobBlockSize;
    std::int32_t publishBlockSize_ = kDefaultPublishBlockSize;
    std::unique_ptr<TORXConstraints> constraints_;
    bool buildingReferences_ = false;
    bool checkingReferences_ = false;
    std::unique_ptr<TORXReferencedTables> referencedTables_;
    bool isReferenced_ = false;
    std::int32_t maxRowBufferSize_ = kDefaultMaxRowBufferSize;
    std::int32_t maxIndexBufferSize_ = kDefaultMaxIndexBufferSize;
    std::int32_t maxBlobBufferSize_ = kDefaultMaxBlobBufferSize;
    std::int32_t maxPublishBufferSize_ = kDefaultMaxPublishBufferSize;
    std::int32_t publishCompression_ = 0;
    bool published_ = false;
    std::int64_t publishedOn_ = 0;
    std::string publishID_;
    std::int32_t publishOption_ = 0;
    std::int32_t alterActions_ = 0;
};

// The base table with the ID among the schema's base tables, or its ALTER
// working copy among the temporary tables when it has one; error 401 when
// there is none (or no schema).
TORXBaseTable* LookupBaseTable(TORXSchema* schema, std::int32_t id);

// ---- lists ------------------------------------------------------------------------------------

class TORXBaseTables : public TORXPrivilegedCatalogObjects {
public:
    TORXBaseTables(TORXConfig* configuration, TORXCatalog* catalog);

    TORXBaseTable* BaseTable(std::int32_t index) const {
        return static_cast<TORXBaseTable*>(Item(index));
    }
    TORXSchema* Schema() const;

    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::unique_ptr<TORXPrivilegedConfigObject> CreateItemForOwner(TORXUser* owner) override;
    // Refuses a table that would make the schema's tables and views reach
    // 4,096 before the list takes it (error 405 of the combined list).
    TORXConfigObject* Insert(std::int32_t position, std::unique_ptr<TORXConfigObject>&& item) override;
    // One name space: base tables, temporary tables, views, temporary views.
    void CheckUniqueName(const TORXConfigObject& item) override;
    void ItemsChanged() override;
    std::string GetTypeName() const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;

protected:
    // Raises 400 for an object of another list of the name space.
    void CheckNameSpace(const TORXConfigObject& item, bool baseTables, bool temporaryTables);

private:
    bool checkingNames_ = false;
};

class TORXTemporaryTables : public TORXBaseTables {
public:
    using TORXBaseTables::TORXBaseTables;

    void SetModified(bool modified) override;
    TORXConfigObject* Insert(std::int32_t position, std::unique_ptr<TORXConfigObject>&& item) override;
    void CheckUniqueName(const TORXConfigObject& item) override;
    void ItemsChanged() override;
    std::string GetTypeName() const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

class TORXReferencedTables : public TORXSelectedConfigObjects {
public:
    explicit TORXReferencedTables(TORXConfig* configuration);

    TORXBaseTable* BaseTable(std::int32_t index) const {
        return static_cast<TORXBaseTable*>(Item(index));
    }
    void SetModified(bool modified) override;
    void ItemsChanged() override;
    std::string GetTypeName() const override;
    void SortByLockNumber();
    // Ascending UpdateOrderKey; of two equal keys a table that references
    // the other comes after it.
    void SortByUpdateOrder();
};

// The schema's base tables then views; never owns them.
class TORXVirtualTables : public TORXSelectedConfigObjects {
public:
    explicit TORXVirtualTables(TORXConfig* configuration);
    std::int32_t GetMaxCount() const override { return kMaxTablesAndViews; }
    std::string GetTypeName() const override;
};

// Only defines the "TablePrivileges" information table.
class TORXTablePrivileges : public TORXPrivileges {
public:
    using TORXPrivileges::TORXPrivileges;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

}  // namespace halvo
