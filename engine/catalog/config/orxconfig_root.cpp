// The configuration root: ID counter, format version, modified flag, the
// configuration's stream record, its lock ranges and its events.
#include "orxconfig_root.h"

#include "orxconfig_database.h"
#include "orxconfig_job.h"
#include "orxconfig_modules.h"
#include "orxconfig_settings.h"
#include "orxconfig_store.h"
#include "orxconfig_stream.h"
#include "orxconfig_users.h"
#include "orxerror.h"
#include "orxmath.h"
#include "orxstring.h"

namespace halvo {

// Builds the tree of configuration objects and then serves it. Construction makes the data types
// and collations, then the other lists, and last the built-in objects that live in those lists, so
// the order matters. Copying, saving and loading handle version_ and nextID_ here and then pass on
// to the list helpers. Handing out an ID or changing the version sets modified_, which a completed
// save or load clears. Database calls go to installed handlers; those made by name fall back to
// the database list.
TORXConfig::TORXConfig(const TORXEngineManagerSettings* settings)
    : TORXLockableConfigObject(nullptr),
      storeDefaultSignature_(settings != nullptr ? settings->StoreSignature()
                                                 : std::string(DefaultEngineSignature)),
      storeDefaultEncryptionPassword_(settings != nullptr
                                          ? settings->StoreEncryptionPassword()
                                          : std::string(DefaultEncryptionPassword)),
      version_(kEngineFormatVersion) {
    StoreID(1);
    dataTypes_ = std::make_unique<TORXDataTypes>(this);
    dataTypes_->SetParent(this);
    collations_ = std::make_unique<TORXCollations>(this);
    collations_->SetParent(this);
    MakeConfigurationLists();
    MakeBuiltInObjects(settings != nullptr ? settings->AdministratorPassword()
                                           : std::string(DefaultAdministratorPassword));
}

// dataTypes_ and collations_ are declared after the lists, so implicit member destruction would
// free them first, while the lists still existed.
TORXConfig::~TORXConfig() {
    // The lists go in the reverse order of their making.
    FreeConfigurationLists();
    collations_.reset();
    dataTypes_.reset();
}

std::int32_t TORXConfig::NextObjectID() {
    // The counter holds the last ID handed out, not the next free one: it starts at 2, so the
    // first call returns 3.
    IncrementWrapping(nextID_, 1);
    modified_ = true;
    return nextID_;
}

void TORXConfig::SetVersion(std::int64_t version) {
    if (version_ == version) return;
    version_ = version;
    modified_ = true;
}

void TORXConfig::ObjectRemoved(TORXConfigObject& object) {
    // Calling an empty std::function throws std::bad_function_call, hence the test; without a
    // handler the removal goes unreported.
    if (onObjectRemoved_) onObjectRemoved_(object);
}

std::string TORXConfig::GetTypeName() const { return "configuration"; }

std::int32_t TORXConfig::GetMemorySize() const {
    // The base class counts its own part, so the sizeof difference adds only the fields declared
    // in this class.
    return TORXLockableConfigObject::GetMemorySize() +
           static_cast<std::int32_t>(sizeof(TORXConfig) - sizeof(TORXLockableConfigObject)) +
           TextMemorySize(configPath_) + dataTypes_->GetMemorySize() +
           collations_->GetMemorySize() + ConfigurationListsMemorySize();
}

std::int32_t TORXConfig::GetObjectCount() const {
    return TORXLockableConfigObject::GetObjectCount() + dataTypes_->GetObjectCount() +
           collations_->GetObjectCount() + ConfigurationListsObjectCount();
}

void TORXConfig::Assign(const TORXConfigObject& source) {
    TORXLockableConfigObject::Assign(source);
    const auto* config = dynamic_cast<const TORXConfig*>(&source);
    // A source of another type has by now had its base part copied; version, counter and lists
    // stay as they were.
    if (!config) return;
    version_ = config->version_;
    nextID_ = config->nextID_;
    AssignConfigurationLists(*config);
}

void TORXConfig::SaveToStream(TORXMemoryStream& stream, bool) {
    WriteRootHeader(stream, version_, nextID_);
    SaveConfigurationLists(stream);
    // Reached only when both writes return, so a save that throws leaves the configuration marked
    // as modified.
    modified_ = false;
}

void TORXConfig::LoadFromStream(TORXMemoryStream& stream) {
    ReadRootHeader(*this, stream, version_, nextID_);
    LoadConfigurationLists(stream);
    // Cleared last, so that a NextObjectID call made while the lists are read cannot leave the
    // flag set.
    modified_ = false;
}

std::int64_t TORXConfig::GetLockOffset(std::uint8_t type) const {
    return GetLockRangeOffset(TORXLockObject::Configuration, type, 1);
}

std::int64_t TORXConfig::GetLockLength(std::uint8_t type) const {
    return GetLockRangeLength(TORXLockObject::Configuration, type);
}

// ---- databases of the catalog expressions -------------------------------------------------------

TORXCatalog* TORXConfig::DatabaseCatalog(const std::string& name) {
    if (onDatabaseCatalog_) return onDatabaseCatalog_(name);
    // The second argument makes a missing name raise an error, which is why the result is used
    // without a null test.
    auto* database = static_cast<TORXDatabaseContainer*>(databases_->FindByName(name, true));
    return database->Catalog();
}

void TORXConfig::DatabaseReadBegin(const std::string& name) {
    if (onDatabaseReadBegin_) {
        onDatabaseReadBegin_(name);
    } else if (auto* database = static_cast<TORXDatabaseContainer*>(databases_->FindByName(name))) {
        DatabaseReadBegin(*database);
    }
}

// Picks its route afresh, so the name handlers must not be swapped between a begin and its end.
void TORXConfig::DatabaseReadEnd(const std::string& name) {
    if (onDatabaseReadEnd_) {
        onDatabaseReadEnd_(name);
    } else if (auto* database = static_cast<TORXDatabaseContainer*>(databases_->FindByName(name))) {
        DatabaseReadEnd(*database);
    }
}

void TORXConfig::DatabaseReadBegin(TORXDatabaseContainer& database) {
    if (onEntryReadBegin_) onEntryReadBegin_(database);
}

void TORXConfig::DatabaseReadEnd(TORXDatabaseContainer& database) {
    if (onEntryReadEnd_) onEntryReadEnd_(database);
}

void TORXConfig::DatabaseUpdateBegin(TORXDatabaseContainer& database) {
    if (onUpdateBegin_) onUpdateBegin_(database);
}

void TORXConfig::DatabaseUpdateCancel(TORXDatabaseContainer& database) {
    if (onUpdateCancel_) onUpdateCancel_(database);
}

void TORXConfig::DatabaseUpdateCommit(TORXDatabaseContainer& database) {
    if (onUpdateCommit_) onUpdateCommit_(database);
}

}  // namespace halvo
