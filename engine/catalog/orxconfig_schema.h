// Schemas of a catalog (privileged catalog objects): "Information"
// (engine-made) and "Default", which
// holds every table, view, procedure and function of the database. This
// unit keeps what the column, index and name-binding code searches: the
// combined list of tables and views (TablesAndViews) and the functions and
// procedures. The lists that own the tables, views and routines, and the
// schema's stream record, come with those classes; they fill the combined
// lists after every change of theirs.
//
// Ownership: the combined lists do not own their items.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orxconfig_catobject.h"

namespace halvo {

class TORXBaseTables;
class TORXTemporaryTables;

class TORXSchema : public TORXPrivilegedCatalogObject {
public:
    TORXSchema(TORXConfig* configuration, TORXCatalog* catalog);
    ~TORXSchema() override;

    // Every base table, then every view.
    TORXSelectedConfigObjects& TablesAndViews() const { return *tablesAndViews_; }
    // Session temporary tables and views, searched first where a lookup
    // asks for temporary objects first.
    TORXSelectedConfigObjects& TemporaryTables() const { return *temporaryTables_; }
    TORXSelectedConfigObjects& TemporaryViews() const { return *temporaryViews_; }
    // The stored functions and procedures, in list order.
    TORXSelectedConfigObjects& Functions() const { return *functions_; }
    TORXSelectedConfigObjects& Procedures() const { return *procedures_; }

    // Asks every table and view to register the objects of theirs that
    // reference object (its columns, indexes, constraints, ...).
    void RegisterDependentsOf(TORXConfigObject& object);
    // Asks every table and view to rewrite references to object's name.
    void PropagateRenameOf(TORXConfigObject& object, const std::string& newName);

    std::string GetTypeName() const override;

    // ---- tables (orxconfig_table.cpp) -------------------------------------------------------
    // The base tables and the temporary tables (session temporary tables and
    // ALTER working copies) the schema owns.
    TORXBaseTables& BaseTables() const { return *baseTables_; }
    TORXTemporaryTables& TemporaryTableList() const { return *temporaryTableList_; }
    // TablesAndViews: every base table, then the views it held; TemporaryTables:
    // every temporary table, then the rest it held.
    void RefreshTableLists();

private:
    std::unique_ptr<TORXSelectedConfigObjects> tablesAndViews_;
    std::unique_ptr<TORXSelectedConfigObjects> temporaryTables_;
    std::unique_ptr<TORXSelectedConfigObjects> temporaryViews_;
    std::unique_ptr<TORXSelectedConfigObjects> functions_;
    std::unique_ptr<TORXSelectedConfigObjects> procedures_;
    std::unique_ptr<TORXBaseTables> baseTables_;
    std::unique_ptr<TORXTemporaryTables> temporaryTableList_;
};

// The catalog's owning schema list.
class TORXSchemas : public TORXPrivilegedCatalogObjects {
public:
    TORXSchemas(TORXConfig* configuration, TORXCatalog* catalog);

    TORXSchema* Schema(std::int32_t index) const { return static_cast<TORXSchema*>(Item(index)); }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::unique_ptr<TORXPrivilegedConfigObject> CreateItemForOwner(TORXUser* owner) override;
    std::string GetTypeName() const override;
};

}  // namespace halvo
