// The catalog root: ID counter of the catalog objects, format version,
// modified flag, the catalog's stream record and its lock ranges.
#include "orxconfig_catalog.h"

#include <string>
#include <vector>

#include "orxconfig_root.h"
#include "orxerror.h"
#include "orxconfig_routine.h"
#include "orxconfig_schema.h"
#include "orxconfig_table.h"
#include "orxconfig_view.h"
#include "orxconfig_stream.h"
#include "orxmath.h"

namespace halvo {

TORXCatalog::TORXCatalog(TORXConfig* configuration)
    : TORXLockableConfigObject(configuration), version_(kEngineFormatVersion) {
    StoreID(1);
    // The two schemas, first objects of the catalog (IDs 3 and 4).
    schemas_ = std::make_unique<TORXSchemas>(configuration, this);
    schemas_->SetParent(this);
    auto information = schemas_->NewItem();
    information->SetSystem(true);
    information->SetName("Information");
    information->SetDescription("Information Schema");
    informationSchema_ = static_cast<TORXSchema*>(schemas_->Add(std::move(information)));
    auto defaultSchema = schemas_->NewItem();
    defaultSchema->SetName("Default");
    defaultSchema->SetDescription("Default Schema");
    defaultSchema_ = static_cast<TORXSchema*>(schemas_->Add(std::move(defaultSchema)));
}

TORXCatalog::~TORXCatalog() { schemas_->Unprepare(); }

std::int32_t TORXCatalog::NextObjectID() {
    IncrementWrapping(nextID_, 1);
    modified_ = true;
    return nextID_;
}

void TORXCatalog::SetVersion(std::int64_t version) {
    if (version_ == version) return;
    version_ = version;
    modified_ = true;
    ++changeCount_;
}

namespace {

// The smallest number from 1 that no item of the lists carries. A bitmap of
// the numbers in use up to the item count answers in two passes, with the
// same answer as restarting a walk of the list at every match: among n items
// some number from 1 to n + 1 is free.
template <typename LockNumberOf>
std::int32_t FirstFreeLockNumber(std::initializer_list<const TORXConfigObjects*> lists,
                                 LockNumberOf lockNumberOf) {
    std::size_t count = 0;
    for (const TORXConfigObjects* list : lists) count += static_cast<std::size_t>(list->Count());
    std::vector<bool> used(count + 2, false);
    for (const TORXConfigObjects* list : lists)
        for (std::int32_t i = 0; i < list->Count(); ++i) {
            const std::int32_t number = lockNumberOf(*list->Item(i));
            if (number >= 1 && static_cast<std::size_t>(number) <= count + 1)
                used[static_cast<std::size_t>(number)] = true;
        }
    std::size_t candidate = 1;
    while (used[candidate]) ++candidate;
    return static_cast<std::int32_t>(candidate);
}

}  // namespace

std::int32_t TORXCatalog::FreeTableLockNumber() const {
    return FirstFreeLockNumber({&defaultSchema_->BaseTables(), &defaultSchema_->Views()},
                               [](const TORXConfigObject& item) {
                                   return static_cast<const TORXVirtualTable&>(item).LockNumber();
                               });
}

std::int32_t TORXCatalog::FreeRoutineLockNumber() const {
    return FirstFreeLockNumber({&defaultSchema_->Functions(), &defaultSchema_->Procedures()},
                               [](const TORXConfigObject& item) {
                                   return static_cast<const TORXRoutine&>(item).LockNumber();
                               });
}

void TORXCatalog::SetTemporary(bool temporary) {
    TORXLockableConfigObject::SetTemporary(temporary);
    defaultSchema_->SetTemporary(temporary);
}

void TORXCatalog::SetSessionTemporary(bool sessionTemporary) {
    TORXLockableConfigObject::SetSessionTemporary(sessionTemporary);
    defaultSchema_->SetSessionTemporary(sessionTemporary);
}

std::string TORXCatalog::GetTypeName() const { return "catalog"; }

std::int32_t TORXCatalog::GetMemorySize() const {
    return TORXLockableConfigObject::GetMemorySize() + schemas_->GetMemorySize();
}

std::int32_t TORXCatalog::GetObjectCount() const {
    return TORXLockableConfigObject::GetObjectCount() + schemas_->GetObjectCount();
}

void TORXCatalog::ClearAllDependents() {
    TORXLockableConfigObject::ClearAllDependents();
    defaultSchema_->ClearAllDependents();
}

void TORXCatalog::Validate() {
    TORXLockableConfigObject::Validate();
    schemas_->Validate();
}

void TORXCatalog::Assign(const TORXConfigObject& source) {
    TORXLockableConfigObject::Assign(source);
    const auto* catalog = dynamic_cast<const TORXCatalog*>(&source);
    ++changeCount_;
    if (!catalog) return;
    version_ = catalog->version_;
    nextID_ = catalog->nextID_;
    schemas_->Assign(*catalog->schemas_);
}

bool TORXCatalog::IsEqual(const TORXConfigObject& other) const {
    const auto* catalog = dynamic_cast<const TORXCatalog*>(&other);
    return TORXLockableConfigObject::IsEqual(other) && catalog && version_ == catalog->version_ &&
           schemas_->IsEqual(*catalog->schemas_);
}

void TORXCatalog::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    WriteRootHeader(stream, version_, nextID_);
    schemas_->SaveToStream(stream, structureOnly);
    modified_ = false;
}

void TORXCatalog::LoadFromStream(TORXMemoryStream& stream) {
    // Counted before and after: a load that fails half-way leaves whatever
    // the merge made of the objects.
    ++changeCount_;
    ReadRootHeader(*this, stream, version_, nextID_);
    CheckStoredSchemas(stream);
    schemas_->LoadFromStream(stream);
    modified_ = false;
    ++changeCount_;
}

void TORXCatalog::CheckStoredSchemas(TORXMemoryStream& stream) const {
    // A catalog stores one schema, the Default schema under its own ID. The
    // catalog and everything opened on it hold that schema: a stream naming
    // another would make the merge drop it, so such a stream is refused
    // before anything is merged.
    const std::int64_t position = stream.GetCurrentPosition();
    std::string detail;
    if (stream.GetRemaining() < 8) {
        detail = "The stored schemas are missing";
    } else {
        const std::int32_t count = stream.ReadInt32();
        const std::int32_t id = count == 1 ? PeekStreamID(stream) : 0;
        stream.Seek(soFromBeginning, position);
        if (count != 1)
            detail = FormatEngineMessage("The stored count of schemas (%s) is not valid", {std::to_string(count)});
        else if (id != defaultSchema_->ID())
            detail = FormatEngineMessage("The stored ID of the Default schema (%s) is not valid", {std::to_string(id)});
    }
    if (!detail.empty())
        throw EORXException(errc::Corrupt,
                            FormatEngineMessage("The %s %s is corrupt (%s)", {GetTypeName(), GetName(), detail}));
}

std::int64_t TORXCatalog::GetLockOffset(std::uint8_t type) const {
    return GetLockRangeOffset(TORXLockObject::Catalog, type, 1);
}

std::int64_t TORXCatalog::GetLockLength(std::uint8_t type) const {
    return GetLockRangeLength(TORXLockObject::Catalog, type);
}

}  // namespace halvo
