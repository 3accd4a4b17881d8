// Schemas of a catalog (privileged catalog objects): "Information"
// (engine-made) and "Default", which holds every table, view, procedure and
// function of the database. A schema owns the lists of base tables,
// temporary tables, views, temporary views, procedures and functions, and
// keeps two combined lists that the name binding and the dependents protocol
// search (TablesAndViews: every base table, then every view; Routines: every
// function, then every procedure), rebuilt by the owning lists after each of
// their changes, plus the two working lists of tables that the database
// manager fills for database-wide operations and transactions.
//
// Stream record: the privileged-object record, then the collections of
// BaseTables, Views, Procedures and Functions. Temporary tables and views,
// the combined and the working lists are never written.
//
// Ownership: the combined and working lists do not own their items.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "orxconfig_catobject.h"

namespace halvo {

class TORXBaseTables;
class TORXFunctions;
class TORXProcedures;
class TORXReferencedTables;
class TORXRoutines;
class TORXTemporaryTables;
class TORXTemporaryViews;
class TORXViews;

class TORXSchema : public TORXPrivilegedCatalogObject {
public:
    TORXSchema(TORXConfig* configuration, TORXCatalog* catalog);
    ~TORXSchema() override;

    // Every base table, then every view.
    TORXSelectedConfigObjects& TablesAndViews() const { return *tablesAndViews_; }
    // Session temporary tables and views, searched first where a lookup
    // asks for temporary objects first.
    TORXSelectedConfigObjects& TemporaryTables() const { return *temporaryTables_; }
    TORXTemporaryViews& TemporaryViews() const { return *temporaryViews_; }
    // The stored views, functions and procedures (owning).
    TORXViews& Views() const { return *views_; }
    TORXFunctions& Functions() const { return *functions_; }
    TORXProcedures& Procedures() const { return *procedures_; }
    // Every function, then every procedure.
    TORXRoutines& Routines() const { return *routines_; }
    // The base tables of a database-wide operation and of the running
    // transaction, filled by the database manager.
    TORXReferencedTables& OperationTables() const { return *operationTables_; }
    TORXReferencedTables& TransactionTables() const { return *transactionTables_; }

    // TablesAndViews := every base table, then every view; error 405 of the
    // combined list when it then holds 4,096 entries.
    void RebuildTablesAndViews();
    // Routines := every function, then every procedure.
    void RebuildRoutines();

    // Asks every table and view to register the objects of theirs that
    // reference object (its columns, indexes, constraints, ...).
    void RegisterDependentsOf(TORXConfigObject& object);
    // Asks every table and view to rewrite references to object's name.
    void PropagateRenameOf(TORXConfigObject& object, const std::string& newName);

    void SetSystem(bool system) override;
    void SetTemporary(bool temporary) override;
    void SetSessionTemporary(bool sessionTemporary) override;
    std::string GetTypeName() const override;
    std::int32_t GetMemorySize() const override;
    std::int32_t GetObjectCount() const override;
    void ClearAllDependents() override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    void Validate() override;
    // Unprepares the four persistent lists; a schema prepares nothing itself.
    void Unprepare() override;

    // ---- tables (orxconfig_table.cpp) -------------------------------------------------------
    // The base tables and the temporary tables (session temporary tables and
    // ALTER working copies) the schema owns.
    TORXBaseTables& BaseTables() const { return *baseTables_; }
    TORXTemporaryTables& TemporaryTableList() const { return *temporaryTableList_; }
    // TablesAndViews: every base table, then the views it held; TemporaryTables:
    // every temporary table, then the rest it held.
    void RefreshTableLists();

private:
    // Members are declared so that they are freed in the order functions,
    // procedures, routines, temporary views, views, the working lists,
    // temporary tables, base tables, the combined table list.
    // The four lists that are persisted, in stream order.
    std::array<TORXConfigObjects*, 4> PersistentLists() const;

    std::unique_ptr<TORXSelectedConfigObjects> tablesAndViews_;
    std::unique_ptr<TORXSelectedConfigObjects> temporaryTables_;
    std::unique_ptr<TORXBaseTables> baseTables_;
    std::unique_ptr<TORXTemporaryTables> temporaryTableList_;
    std::unique_ptr<TORXReferencedTables> operationTables_;
    std::unique_ptr<TORXReferencedTables> transactionTables_;
    std::unique_ptr<TORXViews> views_;
    std::unique_ptr<TORXTemporaryViews> temporaryViews_;
    std::unique_ptr<TORXRoutines> routines_;
    std::unique_ptr<TORXProcedures> procedures_;
    std::unique_ptr<TORXFunctions> functions_;
};

// The catalog's owning schema list.
class TORXSchemas : public TORXPrivilegedCatalogObjects {
public:
    TORXSchemas(TORXConfig* configuration, TORXCatalog* catalog);

    TORXSchema* Schema(std::int32_t index) const { return static_cast<TORXSchema*>(Item(index)); }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::unique_ptr<TORXPrivilegedConfigObject> CreateItemForOwner(TORXUser* owner) override;
    std::string GetTypeName() const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

}  // namespace halvo
