// The catalog root: ID counter of the catalog objects, format version,
// modified flag, the catalog's stream record and its lock ranges.
#include "orxconfig_catalog.h"

#include "orxconfig_root.h"
#include "orxconfig_stream.h"
#include "orxmath.h"

namespace halvo {

TORXCatalog::TORXCatalog(TORXConfig* configuration)
    : TORXLockableConfigObject(configuration), version_(kEngineFormatVersion) {
    StoreID(1);
}

TORXCatalog::~TORXCatalog() = default;

std::int32_t TORXCatalog::NextObjectID() {
    IncrementWrapping(nextID_, 1);
    modified_ = true;
    return nextID_;
}

void TORXCatalog::SetVersion(std::int64_t version) {
    if (version_ == version) return;
    version_ = version;
    modified_ = true;
}

std::string TORXCatalog::GetTypeName() const { return "catalog"; }

void TORXCatalog::Assign(const TORXConfigObject& source) {
    TORXLockableConfigObject::Assign(source);
    const auto* catalog = dynamic_cast<const TORXCatalog*>(&source);
    if (!catalog) return;
    version_ = catalog->version_;
    nextID_ = catalog->nextID_;
}

bool TORXCatalog::IsEqual(const TORXConfigObject& other) const {
    const auto* catalog = dynamic_cast<const TORXCatalog*>(&other);
    return TORXLockableConfigObject::IsEqual(other) && catalog && version_ == catalog->version_;
}

void TORXCatalog::SaveToStream(TORXMemoryStream& stream, bool) {
    WriteRootHeader(stream, version_, nextID_);
    modified_ = false;
}

void TORXCatalog::LoadFromStream(TORXMemoryStream& stream) {
    ReadRootHeader(*this, stream, version_, nextID_);
    modified_ = false;
}

std::int64_t TORXCatalog::GetLockOffset(std::uint8_t type) const {
    return GetLockRangeOffset(TORXLockObject::Catalog, type, 1);
}

std::int64_t TORXCatalog::GetLockLength(std::uint8_t type) const {
    return GetLockRangeLength(TORXLockObject::Catalog, type);
}

}  // namespace halvo
