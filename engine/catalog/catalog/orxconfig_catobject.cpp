// Catalog objects and their lists: IDs, version and modified flag from the
// catalog.
#include "orxconfig_catobject.h"

#include "orxconfig_catalog.h"

namespace halvo {

namespace {

// Whether an object's changes count as changes of its catalog.
bool MarksCatalog(const TORXConfigObject& object) {
    // An object that nothing holds yet has no Parent, so setters called while it is being filled
    // leave the catalog's flag alone. The same changes count once the object sits in a list.
    return object.Parent() != nullptr && !object.System() && !object.Temporary() &&
           !object.SessionTemporary();
}

}  // namespace

TORXCatalogObject::TORXCatalogObject(TORXConfig* configuration, TORXCatalog* catalog)
    : TORXConfigObject(configuration), catalog_(catalog) {}

std::int64_t TORXCatalogObject::GetVersion() const {
    // Read through on every call and not cached, so objects follow a change of the catalog's
    // version at once.
    return catalog_ != nullptr ? catalog_->Version() : 0;
}

bool TORXCatalogObject::GetModified() const {
    return catalog_ != nullptr && catalog_->Modified();
}

void TORXCatalogObject::SetModified(bool modified) {
    // False is passed on just like true, and the flag is one per catalog, so what one object
    // stores here is also what its siblings answer from GetModified.
    if (catalog_ != nullptr && MarksCatalog(*this)) catalog_->SetModified(modified);
}

void TORXCatalogObject::AssignID() {
    // ID 0 stands for no ID yet. An ID already present is kept, so a second call takes no further
    // number from the catalog.
    if (catalog_ != nullptr && ID() == 0) StoreID(catalog_->NextObjectID());
}

TORXCatalogObjects::TORXCatalogObjects(TORXConfig* configuration, TORXCatalog* catalog,
                                       bool ownsItems)
    : TORXConfigObjects(configuration, ownsItems), catalog_(catalog) {}

std::int64_t TORXCatalogObjects::GetListVersion() const {
    // TORXColumn::RecordVersion relies on this answer to choose a column's record layout. A list
    // without a catalog therefore needs SetOwnVersion before its columns are written or read, or
    // they use the layout of version 0.
    return catalog_ != nullptr ? catalog_->Version() : ownVersion_;
}

bool TORXCatalogObjects::GetModified() const {
    return catalog_ != nullptr && catalog_->Modified();
}

void TORXCatalogObjects::SetModified(bool modified) {
    // The list's own Parent and flags decide here, not those of its items.
    if (catalog_ != nullptr && MarksCatalog(*this)) catalog_->SetModified(modified);
}

TORXPrivilegedCatalogObject::TORXPrivilegedCatalogObject(TORXConfig* configuration,
                                                         TORXCatalog* catalog)
    : TORXPrivilegedConfigObject(configuration), catalog_(catalog) {}

std::int64_t TORXPrivilegedCatalogObject::GetVersion() const {
    return catalog_ != nullptr ? catalog_->GetVersion() : 0;
}

bool TORXPrivilegedCatalogObject::GetModified() const {
    return catalog_ != nullptr && catalog_->Modified();
}

void TORXPrivilegedCatalogObject::SetModified(bool modified) {
    if (catalog_ != nullptr && MarksCatalog(*this)) catalog_->SetModified(modified);
}

void TORXPrivilegedCatalogObject::AssignID() {
    // The privileged classes derive from another base than the plain ones, so a change to the ID
    // rule has to be made in both AssignID methods.
    if (catalog_ != nullptr && ID() == 0) StoreID(catalog_->NextObjectID());
}

TORXPrivilegedCatalogObjects::TORXPrivilegedCatalogObjects(TORXConfig* configuration,
                                                           TORXCatalog* catalog)
    : TORXPrivilegedConfigObjects(configuration), catalog_(catalog) {}

bool TORXPrivilegedCatalogObjects::GetModified() const {
    return catalog_ != nullptr && catalog_->Modified();
}

void TORXPrivilegedCatalogObjects::SetModified(bool modified) {
    if (catalog_ != nullptr && MarksCatalog(*this)) catalog_->SetModified(modified);
}

}  // namespace halvo
