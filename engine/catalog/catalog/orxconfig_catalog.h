// The catalog root TORXCatalog: the root object of one database's catalog.
// It hands out the IDs of all catalog objects, carries the catalog's format
// version and modified flag (every catalog object reads and marks them), says
// where the catalog is locked in the database's lock file, and writes and
// reads the whole catalog as one stream. Its Root is the session's
// configuration; its Parent is its database entry, so its messages name the
// database ("in the database <name>").
//
// Stream: Version (Currency), NextID (Int32), then the schema collection;
// the catalog writes no record of its own. A newer version raises error 100
// before anything else is read. Saving and loading clear Modified.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orxconfig_lockable.h"

namespace halvo {

class TORXColumns;
class TORXIndexes;
class TORXExprToken;
class TORXIndex;
class TORXVirtualTable;
class TORXSchema;
class TORXSchemas;
class TORXTableDefinition;
class TORXUser;

class TORXCatalog : public TORXLockableConfigObject {
public:
    // ID 1, NextID 2; the configuration is the catalog's root.
    explicit TORXCatalog(TORXConfig* configuration);
    ~TORXCatalog() override;

    std::int32_t NextID() const { return nextID_; }
    std::int64_t Version() const { return version_; }
    bool Modified() const { return modified_; }
    // Counts every change of the catalog in this session: each mark of an
    // object as modified (an object added, changed or removed), each new
    // version, each load or assignment.
    // Copies of object definitions taken at one count are current while it
    // stays the same.
    std::uint64_t ChangeCount() const { return changeCount_; }
    // The database entry the catalog belongs to (its Parent).
    TORXConfigObject* GetDatabaseContainer() const { return Parent(); }

    // NextID advanced with IncrementWrapping (2147483647 is followed by 1);
    // marks the catalog modified; answers the new NextID.
    std::int32_t NextObjectID();
    // Stores a different version and marks the catalog modified.
    void SetVersion(std::int64_t version);
    // Sets the name the messages use (the database's name).
    void SetCatalogName(const std::string& name) { StoreName(name); }

    // The smallest lock number from 1 that no table or view (routine) of
    // the Default schema carries; given to new tables and views (routines).
    std::int32_t FreeTableLockNumber() const;
    std::int32_t FreeRoutineLockNumber() const;

    // ---- schemas ----------------------------------------------------------------------------
    // "Information" (System, ID 3 in a new catalog) and "Default" (ID 4),
    // made by the constructor.
    TORXSchemas& Schemas() const { return *schemas_; }
    TORXSchema* InformationSchema() const { return informationSchema_; }
    TORXSchema* DefaultSchema() const { return defaultSchema_; }

    // ---- name binding (orxconfig_catalog_binding.cpp) ---------------------------------------
    // Names compare ignoring case. A lookup that must find its object raises
    // error 401 of the list searched; catalog expressions turn it into error
    // 700 at the node.
    // The schema named by the node's SchemaName, or Default without one.
    TORXSchema* GetTokenSchema(const TORXExprToken* node, bool mustExist);
    // With temporaryFirst the schema's temporary tables are searched before
    // its tables and views, and its temporary views after them: a table or
    // view made under the name of a live derived table's view is never
    // hidden by it (the derived table's own source finds its view through
    // FindSourceTable).
    TORXTableDefinition* FindTableOrView(TORXSchema& schema, const std::string& name,
                                         bool temporaryFirst, bool mustExist, TORXUser* user);
    // The table or view a FROM source node reads: a derived table's
    // temporary view, any other name as FindTableOrView with temporary
    // tables first.
    TORXTableDefinition* FindSourceTable(const TORXExprToken* source, bool mustExist, TORXUser* user);
    // The same over temporary and base tables only.
    TORXTableDefinition* FindTable(TORXSchema& schema, const std::string& name,
                                   bool temporaryFirst, bool mustExist, TORXUser* user);
    // The table or view a column reference belongs to: its bound FROM
    // source's, the owner table for an unqualified name, else the default or
    // qualifying table ("OldRow" and "NewRow" mean the default table).
    TORXTableDefinition* FindColumnSource(const TORXExprToken* node, TORXUser* user,
                                          TORXTableDefinition* ownerTable,
                                          const std::string& defaultSchemaName,
                                          const std::string& defaultTableName,
                                          bool temporaryFirst);
    bool TableHasColumn(const TORXExprToken* source, const TORXExprToken* column, TORXUser* user);
    // A new node describing parameter `position` of the function or procedure
    // of that name in the Default schema; none when either does not exist.
    // The caller owns the node.
    TORXExprToken* GetFunctionParamToken(const std::string& name, std::int32_t position);
    TORXExprToken* GetProcedureParamToken(const std::string& name, std::int32_t position);
    // Binds the node by the kind the caller names (collation names, column
    // and row column references, table references; functions and procedure
    // targets must exist) and copies the object's type attributes.
    void BindToken(TORXExprToken* node, std::uint8_t kind, const std::string& defaultTableName,
                   const std::string& defaultSchemaName, TORXTableDefinition* ownerTable,
                   TORXUser* user);
    // A derived table not yet bound gets a temporary view of the schema for
    // the user, named uniquely after the correlation name (which its
    // StoredName keeps), defined by the derived query; the node then holds
    // the view's ID and name, and the database manager is told.
    void BindDerivedTable(TORXSchema& schema, TORXExprToken* node, TORXUser* user);
    // A bound derived table's temporary view is reported as no longer needed.
    void ReleaseDerivedTable(TORXExprToken* node, TORXUser* user);
    // Whether the column the node names has a text index with a matching
    // collation.
    bool ColumnHasTextIndex(const TORXExprToken* node, TORXUser* user,
                            const std::string& defaultTableName,
                            const std::string& defaultSchemaName,
                            TORXTableDefinition* ownerTable);
    // Inserts one bound select item per visible column at position (which
    // advances), each a copy of the wildcard item.
    void ExpandWildcard(TORXTableDefinition& table, std::int32_t& position,
                        TORXExprToken* wildcard, TORXExprToken* source);
    // Appends one bound column reference per visible column to target.
    void AppendTableColumns(TORXTableDefinition& table, TORXExprToken* source,
                            TORXExprToken* target);
    // ---- query shapes and result tables (orxconfig_catalog_binding.cpp) -----------------
    // What a query node (kind 39) holds: INTO, GROUP BY, ORDER BY, a chained
    // query, RANGE among its options; whether it is the right operand of a
    // set operation; whether its rows must be distinct (DISTINCT, or UNION,
    // EXCEPT or INTERSECT without ALL on it or its chained query).
    static bool QueryHasInto(const TORXExprToken* query);
    static bool QueryHasGroupBy(const TORXExprToken* query);
    static bool QueryHasOrderBy(const TORXExprToken* query);
    static bool QueryHasSetOperation(const TORXExprToken* query);
    static bool IsSetOperand(const TORXExprToken* query);
    static bool QueryNeedsDistinct(const TORXExprToken* query);
    static bool QueryHasRange(const TORXExprToken* query);
    // Some select item aggregates and none without an aggregate names a
    // column: the result is one row.
    static bool IsAggregateOnlyQuery(const TORXExprToken* query);
    // COUNT(*), or MIN or MAX of a column that leads an index of the base
    // table, over one source.
    bool CanUseIndexForAggregate(const TORXExprToken* query);
    // The index of a table led by the column a reference is bound to (its
    // place among the table's columns, whatever a view between calls it),
    // in the reference's collation; -1 for none.
    static std::int32_t IndexLedByBoundColumn(TORXIndexes& indexes, const TORXColumns& columns,
                                              const TORXExprToken& reference);
    // The table or view of the query's first FROM source (in another
    // database's catalog when qualified); with followViews an updateable
    // view leads on to the table beneath it.
    TORXTableDefinition* FindQueryBaseTable(const TORXExprToken* query, bool followViews);
    // Numbers the computed columns of an updateable view after every column
    // of the base table beneath it.
    void NumberViewColumns(TORXTableDefinition& view, std::int32_t& counter);
    // Whether the ordered list (select list, GROUP BY or ORDER BY) names the
    // leading columns of the index in its order, directions and collations.
    bool IndexMatchesOrder(const TORXExprToken* query, TORXColumns& tableColumns,
                           const TORXExprToken* list, TORXIndex& index);
    // Whether the query's result can be read through the base table itself;
    // position is the index that orders it (-1 when none).
    bool CanQueryBeSensitive(const TORXExprToken* query, std::int32_t& position);
    // The result table's columns ("__RowID" first, then one per select item)
    // and its hidden "__GroupBy", "__Distinct" and "__OrderBy" indexes.
    void DefineResultTable(const TORXExprToken* query, TORXVirtualTable& result, bool withOrigins,
                           bool finish);
    // The result columns of a query read through its base table.
    void DefineSensitiveResultColumns(const TORXExprToken* query, TORXVirtualTable& result);
    // Index columns for the first `limit` visible items of the list.
    void DefineIndexColumns(TORXColumns& resultColumns, TORXIndex& index, std::int32_t limit,
                            const TORXExprToken* list);
    // The base table's primary key order over the select list, or "__RowID".
    void DefineDefaultOrder(const TORXExprToken* query, TORXColumns& resultColumns,
                            const TORXExprToken* selectList, TORXIndex& index);

    // The database manager is told of each temporary view made for a derived
    // table and of each one no longer needed (it frees it then).
    using TORXDerivedTableEvent = std::function<void(TORXConfigObject& view)>;
    void SetOnDerivedTableCreated(TORXDerivedTableEvent handler) {
        onDerivedTableCreated_ = std::move(handler);
    }
    void SetOnDerivedTableReleased(TORXDerivedTableEvent handler) {
        onDerivedTableReleased_ = std::move(handler);
    }
    void NotifyDerivedTableCreated(TORXConfigObject& view) {
        if (onDerivedTableCreated_) onDerivedTableCreated_(view);
    }
    void NotifyDerivedTableReleased(TORXConfigObject& view) {
        if (onDerivedTableReleased_) onDerivedTableReleased_(view);
    }

    // ---- overrides ------------------------------------------------------------------------
    std::int64_t GetVersion() const override { return version_; }
    bool GetModified() const override { return modified_; }
    // Unconditional: the catalog is its own root.
    void SetModified(bool modified) override {
        modified_ = modified;
        if (modified) ++changeCount_;
    }
    void SetTemporary(bool temporary) override;
    void SetSessionTemporary(bool sessionTemporary) override;
    bool HasName() const override { return false; }
    std::string GetTypeName() const override;
    std::int32_t GetMemorySize() const override;
    std::int32_t GetObjectCount() const override;
    void ClearAllDependents() override;
    void Validate() override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    std::int64_t GetLockOffset(std::uint8_t type) const override;
    std::int64_t GetLockLength(std::uint8_t type) const override;

private:
    // 601 unless the stream holds the Default schema alone, under its ID.
    void CheckStoredSchemas(TORXMemoryStream& stream) const;

    std::int32_t nextID_ = 2;
    std::int64_t version_;
    bool modified_ = false;
    std::uint64_t changeCount_ = 0;
    std::unique_ptr<TORXSchemas> schemas_;
    TORXSchema* informationSchema_ = nullptr;
    TORXSchema* defaultSchema_ = nullptr;
    TORXDerivedTableEvent onDerivedTableCreated_;
    TORXDerivedTableEvent onDerivedTableReleased_;
};

}  // namespace halvo
