// Schemas: the combined lists the column, index and binding code searches.
#include "orxconfig_schema.h"

#include "orxconfig_table.h"

namespace halvo {

// Builds a schema with its lists, each having the schema as parent, and lets the tables and views
// in the combined list react to dependencies and renames. The base and temporary table lists also
// take the catalog, unlike the others. The schema collection makes its items with its own root and
// catalog, with or without an owner.
TORXSchema::TORXSchema(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXPrivilegedCatalogObject(configuration, catalog),
      tablesAndViews_(std::make_unique<TORXVirtualTables>(configuration)),
      temporaryTables_(std::make_unique<TORXSelectedConfigObjects>(configuration)),
      temporaryViews_(std::make_unique<TORXSelectedConfigObjects>(configuration)),
      functions_(std::make_unique<TORXSelectedConfigObjects>(configuration)),
      procedures_(std::make_unique<TORXSelectedConfigObjects>(configuration)) {
    for (TORXSelectedConfigObjects* list :
         {tablesAndViews_.get(), temporaryTables_.get(), temporaryViews_.get(), functions_.get(),
          procedures_.get()})
        list->SetParent(this);
    baseTables_ = std::make_unique<TORXBaseTables>(configuration, catalog);
    baseTables_->SetParent(this);
    temporaryTableList_ = std::make_unique<TORXTemporaryTables>(configuration, catalog);
    temporaryTableList_->SetParent(this);
}

TORXSchema::~TORXSchema() = default;

// Only the combined list is walked, so a table or view has to be in it to be registered; functions
// and procedures are not asked.
void TORXSchema::RegisterDependentsOf(TORXConfigObject& object) {
    for (std::int32_t i = 0; i < tablesAndViews_->Count(); ++i)
        tablesAndViews_->Item(i)->RegisterAsDependentOf(object);
}

// Walks the same list as RegisterDependentsOf, so a table or view missing from it would keep the
// old name in its references.
void TORXSchema::PropagateRenameOf(TORXConfigObject& object, const std::string& newName) {
    for (std::int32_t i = 0; i < tablesAndViews_->Count(); ++i)
        tablesAndViews_->Item(i)->UpdateReferencedName(object, newName);
}

std::string TORXSchema::GetTypeName() const { return "schema"; }

TORXSchemas::TORXSchemas(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXPrivilegedCatalogObjects(configuration, catalog) {}

std::unique_ptr<TORXConfigObject> TORXSchemas::CreateItem() {
    return std::make_unique<TORXSchema>(Root(), Catalog());
}

std::unique_ptr<TORXPrivilegedConfigObject> TORXSchemas::CreateItemForOwner(TORXUser* owner) {
    // Made directly and not through CreateItem, whose result is typed as TORXConfigObject. If
    // CreateOwned throws, the unique_ptr frees the schema.
    auto schema = std::make_unique<TORXSchema>(Root(), Catalog());
    schema->CreateOwned(owner);
    return schema;
}

std::string TORXSchemas::GetTypeName() const { return "schema"; }

}  // namespace halvo
