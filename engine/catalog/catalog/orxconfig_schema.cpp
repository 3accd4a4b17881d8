// Schemas: the owning lists of tables, views and routines, the combined lists
// the binding and the dependents protocol search, and the schema record.
#include "orxconfig_schema.h"

#include "orxconfig_routine.h"
#include "orxconfig_systables.h"
#include "orxconfig_table.h"
#include "orxconfig_view.h"

namespace halvo {

// Creates the lists that hold a schema's objects and passes schema-wide operations on to them.
// Flag changes, copying, comparison, streaming, validation and unpreparing visit the four
// persistent lists through PersistentLists, whose fixed order is also the stream order. A change
// in an owning list comes back here as a rebuild of a combined list, which holds plain references
// to the same objects. Searches for objects that refer to another object then run over the
// combined list of tables and views, so that list must be rebuilt before it is searched.
TORXSchema::TORXSchema(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXPrivilegedCatalogObject(configuration, catalog),
      tablesAndViews_(std::make_unique<TORXVirtualTables>(configuration)),
      temporaryTables_(std::make_unique<TORXSelectedConfigObjects>(configuration)),
      baseTables_(std::make_unique<TORXBaseTables>(configuration, catalog)),
      temporaryTableList_(std::make_unique<TORXTemporaryTables>(configuration, catalog)),
      operationTables_(std::make_unique<TORXReferencedTables>(configuration)),
      transactionTables_(std::make_unique<TORXReferencedTables>(configuration)),
      views_(std::make_unique<TORXViews>(configuration, catalog)),
      temporaryViews_(std::make_unique<TORXTemporaryViews>(configuration, catalog)),
      routines_(std::make_unique<TORXRoutines>(configuration)),
      procedures_(std::make_unique<TORXProcedures>(configuration, catalog)),
      functions_(std::make_unique<TORXFunctions>(configuration, catalog)) {
    // The parent link is how the parts find their schema: TORXBaseTables::Schema casts its parent,
    // and a table climbs two steps, to its list and then to here. Without it both get null and
    // skip their schema work.
    for (TORXConfigObject* list :
         std::initializer_list<TORXConfigObject*>{
             tablesAndViews_.get(), temporaryTables_.get(), baseTables_.get(),
             temporaryTableList_.get(), operationTables_.get(), transactionTables_.get(),
             views_.get(), temporaryViews_.get(), routines_.get(), procedures_.get(),
             functions_.get()})
        list->SetParent(this);
}

// Defaulted here and not in the header, because unique_ptr needs the complete list types to
// destroy them and the header only forward-declares several of them.
TORXSchema::~TORXSchema() = default;

// Assign and IsEqual pair the lists of two schemas by index, and both stream methods walk this
// order, so reordering the entries changes the stored format.
std::array<TORXConfigObjects*, 4> TORXSchema::PersistentLists() const {
    return {baseTables_.get(), views_.get(), procedures_.get(), functions_.get()};
}

// Refills the list from scratch: with 2 base tables and 3 views, the tables take positions 0 and 1
// and the views 2 to 4. The limit is tested last, when the list is already filled.
void TORXSchema::RebuildTablesAndViews() {
    TORXSelectedConfigObjects& combined = *tablesAndViews_;
    combined.FreeItems();
    for (std::int32_t i = 0; i < baseTables_->Count(); ++i) combined.AddReference(baseTables_->Item(i));
    for (std::int32_t i = 0; i < views_->Count(); ++i) combined.AddReference(views_->Item(i));
    combined.CheckMaxCount(combined.Count());
}

void TORXSchema::RebuildRoutines() {
    routines_->FreeItems();
    for (std::int32_t i = 0; i < functions_->Count(); ++i) routines_->AddReference(functions_->Item(i));
    for (std::int32_t i = 0; i < procedures_->Count(); ++i)
        routines_->AddReference(procedures_->Item(i));
}

// Temporary tables are not in this list and so are not asked. A base table passes the question to
// its columns, indexes, triggers and constraints, or to those of its ALTER working copy when it
// has one.
void TORXSchema::RegisterDependentsOf(TORXConfigObject& object) {
    for (std::int32_t i = 0; i < tablesAndViews_->Count(); ++i)
        tablesAndViews_->Item(i)->RegisterAsDependentOf(object);
}

void TORXSchema::PropagateRenameOf(TORXConfigObject& object, const std::string& newName) {
    for (std::int32_t i = 0; i < tablesAndViews_->Count(); ++i)
        tablesAndViews_->Item(i)->UpdateReferencedName(object, newName);
}

void TORXSchema::SetSystem(bool system) {
    TORXPrivilegedCatalogObject::SetSystem(system);
    // Only the persistent lists take the flag; the temporary lists keep their own state.
    for (TORXConfigObjects* list : PersistentLists()) list->SetSystem(system);
}

void TORXSchema::SetTemporary(bool temporary) {
    TORXPrivilegedCatalogObject::SetTemporary(temporary);
    for (TORXConfigObjects* list : PersistentLists()) list->SetTemporary(temporary);
}

void TORXSchema::SetSessionTemporary(bool sessionTemporary) {
    TORXPrivilegedCatalogObject::SetSessionTemporary(sessionTemporary);
    for (TORXConfigObjects* list : PersistentLists()) list->SetSessionTemporary(sessionTemporary);
}

std::string TORXSchema::GetTypeName() const { return "schema"; }

std::int32_t TORXSchema::GetMemorySize() const {
    std::int32_t size = TORXPrivilegedCatalogObject::GetMemorySize();
    for (const TORXConfigObject* list : std::initializer_list<const TORXConfigObject*>{
             baseTables_.get(), temporaryTableList_.get(), temporaryViews_.get(),
             operationTables_.get(), transactionTables_.get(), views_.get(),
             tablesAndViews_.get(), procedures_.get(), functions_.get(), routines_.get()})
        size += list->GetMemorySize();
    return size;
}

std::int32_t TORXSchema::GetObjectCount() const {
    std::int32_t count = TORXPrivilegedCatalogObject::GetObjectCount();
    for (const TORXConfigObject* list : std::initializer_list<const TORXConfigObject*>{
             baseTables_.get(), temporaryTableList_.get(), temporaryViews_.get(), views_.get(),
             tablesAndViews_.get(), procedures_.get(), functions_.get(), routines_.get()})
        count += list->GetObjectCount();
    return count;
}

void TORXSchema::ClearAllDependents() {
    TORXPrivilegedCatalogObject::ClearAllDependents();
    for (TORXConfigObjects* list : PersistentLists()) list->ClearAllDependents();
}

void TORXSchema::Assign(const TORXConfigObject& source) {
    TORXPrivilegedCatalogObject::Assign(source);
    const auto* other = dynamic_cast<const TORXSchema*>(&source);
    // A source of another class has given its base fields by now and has no lists to copy.
    if (other == nullptr) return;
    const auto mine = PersistentLists();
    const auto theirs = other->PersistentLists();
    for (std::size_t i = 0; i < mine.size(); ++i) mine[i]->Assign(*theirs[i]);
}

bool TORXSchema::IsEqual(const TORXConfigObject& other) const {
    const auto* schema = dynamic_cast<const TORXSchema*>(&other);
    if (schema == nullptr || !TORXPrivilegedCatalogObject::IsEqual(other)) return false;
    // Both arrays have the same length and order, so entry i on each side is the same kind of list
    // and the first unequal pair decides.
    const auto mine = PersistentLists();
    const auto theirs = schema->PersistentLists();
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (!mine[i]->IsEqual(*theirs[i])) return false;
    return true;
}

void TORXSchema::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXPrivilegedCatalogObject::SaveToStream(stream, structureOnly);
    for (TORXConfigObjects* list : PersistentLists()) list->SaveToStream(stream, structureOnly);
}

void TORXSchema::LoadFromStream(TORXMemoryStream& stream) {
    TORXPrivilegedCatalogObject::LoadFromStream(stream);
    // Must read in exactly the order SaveToStream wrote; the loop adds no marker between the lists
    // that could reveal a mismatch.
    for (TORXConfigObjects* list : PersistentLists()) list->LoadFromStream(stream);
}

void TORXSchema::Validate() {
    TORXPrivilegedCatalogObject::Validate();
    for (TORXConfigObjects* list : PersistentLists()) list->Validate();
}

void TORXSchema::Unprepare() {
    for (TORXConfigObjects* list : PersistentLists()) list->Unprepare();
}

TORXSchemas::TORXSchemas(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXPrivilegedCatalogObjects(configuration, catalog) {}

std::unique_ptr<TORXConfigObject> TORXSchemas::CreateItem() {
    return std::make_unique<TORXSchema>(Root(), Catalog());
}

std::unique_ptr<TORXPrivilegedConfigObject> TORXSchemas::CreateItemForOwner(TORXUser* owner) {
    auto schema = std::make_unique<TORXSchema>(Root(), Catalog());
    schema->CreateOwned(owner);
    return schema;
}

std::string TORXSchemas::GetTypeName() const { return "schema"; }

const TORXSystemTableDef* TORXSchemas::GetSystemTableDef() const { return &kSchemaTableDef; }

}  // namespace halvo
