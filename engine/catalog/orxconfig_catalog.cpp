// The catalog root: ID counter of the catalog objects, format version,
// modified flag, the catalog's stream record and its lock ranges.
#include "orxconfig_catalog.h"

#include "orxconfig_root.h"
#include "orxconfig_schema.h"
#include "orxconfig_stream.h"
#include "orxmath.h"

namespace halvo {

TORXCatalog::TORXCatalog(TORXConfig* configuration)
    : TORXLockableConfigObject(configuration), version_(kEngineFormatVersion) {
    // NextObjectID advances nextID_ from its initial 2 before answering, so the first ID it hands
    // out is 3, clear of the catalog's own 1.
    StoreID(1);
    // The two schemas, first objects of the catalog (IDs 3 and 4).
    schemas_ = std::make_unique<TORXSchemas>(configuration, this);
    schemas_->SetParent(this);
    auto information = schemas_->NewItem();
    information->SetSystem(true);
    information->SetName("Information");
    information->SetDescription("Information Schema");
    // The list takes the schema over with the move; informationSchema_ is a plain pointer into it
    // and is valid only while the list keeps that schema.
    informationSchema_ = static_cast<TORXSchema*>(schemas_->Add(std::move(information)));
    auto defaultSchema = schemas_->NewItem();
    defaultSchema->SetName("Default");
    defaultSchema->SetDescription("Default Schema");
    defaultSchema_ = static_cast<TORXSchema*>(schemas_->Add(std::move(defaultSchema)));
}

// Runs in the destructor body, while the catalog's members still exist for whatever the schemas
// reach during Unprepare.
TORXCatalog::~TORXCatalog() { schemas_->Unprepare(); }

std::int32_t TORXCatalog::NextObjectID() {
    IncrementWrapping(nextID_, 1);
    modified_ = true;
    return nextID_;
}

void TORXCatalog::SetVersion(std::int64_t version) {
    // Storing the version already held leaves modified_ as it was.
    if (version_ == version) return;
    version_ = version;
    modified_ = true;
}

std::string TORXCatalog::GetTypeName() const { return "catalog"; }

void TORXCatalog::Assign(const TORXConfigObject& source) {
    TORXLockableConfigObject::Assign(source);
    const auto* catalog = dynamic_cast<const TORXCatalog*>(&source);
    // A source of another class has given its base part by now; version and counter stay
    // unchanged.
    if (!catalog) return;
    version_ = catalog->version_;
    nextID_ = catalog->nextID_;
}

bool TORXCatalog::IsEqual(const TORXConfigObject& other) const {
    const auto* catalog = dynamic_cast<const TORXCatalog*>(&other);
    // nextID_ is not compared: catalogs that differ only in their counters are equal.
    return TORXLockableConfigObject::IsEqual(other) && catalog && version_ == catalog->version_;
}

void TORXCatalog::SaveToStream(TORXMemoryStream& stream, bool) {
    WriteRootHeader(stream, version_, nextID_);
    // Cleared only after the write returned, so a write that raises does not clear the flag here.
    modified_ = false;
}

void TORXCatalog::LoadFromStream(TORXMemoryStream& stream) {
    ReadRootHeader(*this, stream, version_, nextID_);
    // Cleared last, so a mark set while the objects were being read does not survive the load.
    modified_ = false;
}

std::int64_t TORXCatalog::GetLockOffset(std::uint8_t type) const {
    return GetLockRangeOffset(TORXLockObject::Catalog, type, 1);
}

std::int64_t TORXCatalog::GetLockLength(std::uint8_t type) const {
    return GetLockRangeLength(TORXLockObject::Catalog, type);
}

}  // namespace halvo
