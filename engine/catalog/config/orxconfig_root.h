// The configuration root TORXConfig: the server-wide configuration of one
// session. It hands out the IDs of configuration objects (and is the Root of
// every object of the configuration and of every catalog the session opens),
// carries the format version and the modified flag, writes and reads the whole
// configuration as one stream, says where the configuration is locked, and
// forwards events to its session manager.
//
// Ownership: the root owns its lists; each list owns its items. Built-in
// references point at items of the lists.
//
// Stream: Version (Currency), NextID (Int32), then the lists as collection
// records; the configuration writes no record of its own, and data types,
// collations and authorizations are never written. A newer version raises
// error 100 before anything else is read.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orxconfig_datatypes.h"
#include "orxconfig_lockable.h"

namespace halvo {

class TORXCatalog;
class TORXExprBuilder;
class TORXExprParser;
class TORXExprValidater;

using TORXObjectEvent = std::function<void(TORXConfigObject& object)>;

class TORXAuthorizations;
class TORXDatabaseContainer;
class TORXDatabaseContainers;
class TORXEngineManagerSettings;
class TORXJobs;
class TORXStores;
class TORXMigrators;
class TORXModule;
class TORXModules;
class TORXRole;
class TORXRoles;
class TORXTextFilters;
class TORXUser;
class TORXUsers;
class TORXWordGenerator;
class TORXWordGenerators;
using TORXModuleEvent = std::function<void(TORXModule& module)>;
using TORXModuleFailedEvent = std::function<void(TORXModule& module, const std::exception& error)>;
using TORXDatabaseEvent = std::function<void(TORXDatabaseContainer& database)>;

class TORXConfig : public TORXLockableConfigObject {
public:
    // A configuration has no root of its own: ID 1, NextID 2, the lists
    // created with this configuration as root and Parent, then the built-in
    // objects. The settings give the administrator's first password and the
    // stores' default signature and encryption password (the engine's
    // defaults without settings).
    explicit TORXConfig(const TORXEngineManagerSettings* settings = nullptr);
    ~TORXConfig() override;

    // ---- fields ---------------------------------------------------------------------------
    std::int32_t NextID() const { return nextID_; }
    std::int64_t Version() const { return version_; }
    bool Modified() const { return modified_; }
    const std::string& ConfigPath() const { return configPath_; }
    void SetConfigPath(const std::string& path) { configPath_ = path; }
    TORXDataTypes& DataTypes() { return *dataTypes_; }
    TORXCollations& Collations() { return *collations_; }

    // NextID advanced with IncrementWrapping (2147483647 is followed by 1);
    // marks the configuration modified; answers the new NextID.
    std::int32_t NextObjectID();
    // Stores a different version and marks the configuration modified.
    void SetVersion(std::int64_t version);
    // Sets the name the messages use (the engine's configuration name).
    void SetConfigName(const std::string& name) { StoreName(name); }

    // ---- events ---------------------------------------------------------------------------
    // Raised by a list's reload merge for every item the stream no longer
    // holds, just before the item is taken out of its list and freed.
    void SetOnObjectRemoved(TORXObjectEvent handler) { onObjectRemoved_ = std::move(handler); }
    void ObjectRemoved(TORXConfigObject& object);

    // ---- SQL tools and databases of the catalog expressions ---------------------------------
    // The session's parser, validater and builder, lent to every catalog
    // expression of the configuration and its catalogs (not owned; none
    // until the session lends them).
    TORXExprParser* Parser() const { return parser_; }
    TORXExprValidater* Validater() const { return validater_; }
    TORXExprBuilder* Builder() const { return builder_; }
    void SetSqlTools(TORXExprParser* parser, TORXExprValidater* validater,
                     TORXExprBuilder* builder) {
        parser_ = parser;
        validater_ = validater;
        builder_ = builder;
    }
    // A catalog expression that names another database asks for the catalog
    // the session has open for it (DatabaseCatalog: error 401 when there is
    // no such database, none when its catalog is not open) and takes and
    // releases a read of that catalog around its use. The session answers
    // through these handlers; without a handler no database is known.
    using TORXDatabaseCatalogHandler = std::function<TORXCatalog*(const std::string& name)>;
    using TORXDatabaseReadHandler = std::function<void(const std::string& name)>;
    void SetOnDatabaseCatalog(TORXDatabaseCatalogHandler handler) {
        onDatabaseCatalog_ = std::move(handler);
    }
    void SetOnDatabaseReadBegin(TORXDatabaseReadHandler handler) {
        onDatabaseReadBegin_ = std::move(handler);
    }
    void SetOnDatabaseReadEnd(TORXDatabaseReadHandler handler) {
        onDatabaseReadEnd_ = std::move(handler);
    }
    // Without a catalog handler the database list answers: the entry of the
    // name must exist (error 401), and its open catalog or none is returned.
    // Without a name handler a read of a listed database raises the entry's
    // read events.
    TORXCatalog* DatabaseCatalog(const std::string& name);
    void DatabaseReadBegin(const std::string& name);
    void DatabaseReadEnd(const std::string& name);

    // ---- database events --------------------------------------------------------------------
    // A database entry before its catalog is read and at the end of that
    // read; before it changes its catalog, and when that change failed or
    // finished. The session opens and closes the database and reads or
    // updates its catalog file for them.
    void SetOnDatabaseReadBegin(TORXDatabaseEvent handler) { onEntryReadBegin_ = std::move(handler); }
    void SetOnDatabaseReadEnd(TORXDatabaseEvent handler) { onEntryReadEnd_ = std::move(handler); }
    void SetOnDatabaseUpdateBegin(TORXDatabaseEvent handler) { onUpdateBegin_ = std::move(handler); }
    void SetOnDatabaseUpdateCancel(TORXDatabaseEvent handler) { onUpdateCancel_ = std::move(handler); }
    void SetOnDatabaseUpdateCommit(TORXDatabaseEvent handler) { onUpdateCommit_ = std::move(handler); }
    // Whether a session listens: without one no catalog can be opened on
    // demand, and entries whose catalog is closed have nothing to reach.
    bool HandlesDatabaseReads() const { return static_cast<bool>(onEntryReadBegin_); }
    bool HandlesDatabaseUpdates() const { return static_cast<bool>(onUpdateBegin_); }
    void DatabaseReadBegin(TORXDatabaseContainer& database);
    void DatabaseReadEnd(TORXDatabaseContainer& database);
    void DatabaseUpdateBegin(TORXDatabaseContainer& database);
    void DatabaseUpdateCancel(TORXDatabaseContainer& database);
    void DatabaseUpdateCommit(TORXDatabaseContainer& database);

    // ---- databases, jobs, stores (orxconfig_root_lists.cpp) ----------------------------------
    TORXDatabaseContainers& Databases() const { return *databases_; }
    TORXJobs& Jobs() const { return *jobs_; }
    TORXStores& Stores() const { return *stores_; }
    TORXUser* AdministratorUser() const { return administratorUser_; }
    TORXDatabaseContainer* ConfigurationDatabase() const { return configurationDatabase_; }
    TORXDatabaseContainer* CursorCacheDatabase() const { return cursorCacheDatabase_; }
    // The smallest lock number of at least 1 that no job (store) carries.
    std::int32_t FreeJobLockNumber() const;
    std::int32_t FreeStoreLockNumber() const;
    // What a store definition falls back to for its link.
    const std::string& StoreDefaultSignature() const { return storeDefaultSignature_; }
    const std::string& StoreDefaultEncryptionPassword() const {
        return storeDefaultEncryptionPassword_;
    }

    // ---- overrides ------------------------------------------------------------------------
    std::int64_t GetVersion() const override { return version_; }
    bool GetModified() const override { return modified_; }
    void SetModified(bool modified) override { modified_ = modified; }
    bool HasName() const override { return false; }
    std::string GetTypeName() const override;
    std::int32_t GetMemorySize() const override;
    std::int32_t GetObjectCount() const override;
    void Assign(const TORXConfigObject& source) override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    std::int64_t GetLockOffset(std::uint8_t type) const override;
    std::int64_t GetLockLength(std::uint8_t type) const override;

    // ---- users, roles, modules, text filters, word generators, migrators -----------------------
    // (orxconfig_root_lists.cpp) The lists are made after data types and
    // collations: modules, text filters, word generators, migrators,
    // authorizations, users, roles; then the built-in objects in this order:
    // the word generator "Default", the user "System", the roles
    // "Administrators" and "Public" (IDs 3 to 6 in a new configuration).
    TORXModules& Modules() const { return *modules_; }
    TORXTextFilters& TextFilters() const { return *textFilters_; }
    TORXWordGenerators& WordGenerators() const { return *wordGenerators_; }
    TORXMigrators& Migrators() const { return *migrators_; }
    TORXAuthorizations& Authorizations() const { return *authorizations_; }
    TORXUsers& Users() const { return *users_; }
    TORXRoles& Roles() const { return *roles_; }
    TORXWordGenerator* DefaultWordGenerator() const { return defaultWordGenerator_; }
    TORXUser* SystemUser() const { return systemUser_; }
    TORXRole* AdministratorsRole() const { return administratorsRole_; }
    TORXRole* PublicRole() const { return publicRole_; }
    // True for the System user and for users granted the Administrators role.
    bool IsAdministrator(const TORXUser& user) const;
    // Empties the authorization list and adds every user, then every role.
    void RebuildAuthorizations();
    // The smallest lock number of at least 1 that no user (module) carries.
    std::int32_t FreeUserLockNumber() const;
    std::int32_t FreeModuleLockNumber() const;
    // The folder module libraries must lie in (the engine setting); empty
    // means the folder "modules" inside ConfigPath.
    const std::string& ModulesFolder() const { return modulesFolder_; }
    void SetModulesFolder(const std::string& folder) { modulesFolder_ = folder; }
    std::string EffectiveModulesFolder() const;
    // The lists whose items can name a user or role, and those whose items
    // can name a module; the lists of later kinds (databases, jobs, stores)
    // join them when they are made.
    const std::vector<TORXConfigObjects*>& AuthorizationReferrers() const {
        return authorizationReferrers_;
    }
    const std::vector<TORXConfigObjects*>& ModuleReferrers() const { return moduleReferrers_; }
    void AddAuthorizationReferrer(TORXConfigObjects* list) { authorizationReferrers_.push_back(list); }
    void AddModuleReferrer(TORXConfigObjects* list) { moduleReferrers_.push_back(list); }
    // Module events: before a module's library is loaded (the session takes
    // the module's shared lock), after a load failed, after it is freed.
    void SetOnModuleLoading(TORXModuleEvent handler) { onModuleLoading_ = std::move(handler); }
    void SetOnModuleLoadFailed(TORXModuleFailedEvent handler) {
        onModuleLoadFailed_ = std::move(handler);
    }
    void SetOnModuleUnloaded(TORXModuleEvent handler) { onModuleUnloaded_ = std::move(handler); }
    void ModuleLoading(TORXModule& module);
    void ModuleLoadFailed(TORXModule& module, const std::exception& error);
    void ModuleUnloaded(TORXModule& module);
    void ClearAllDependents() override;
    void Validate() override;

private:
    void MakeConfigurationLists();
    void MakeBuiltInObjects(const std::string& administratorPassword);
    TORXDatabaseContainer* MakeBuiltInDatabase(const char* name, const char* description,
                                               bool readOnly, bool publicMaySelectOnly);
    void FreeConfigurationLists();
    std::int32_t ConfigurationListsMemorySize() const;
    std::int32_t ConfigurationListsObjectCount() const;
    void AssignConfigurationLists(const TORXConfig& source);
    void SaveConfigurationLists(TORXMemoryStream& stream);
    void LoadConfigurationLists(TORXMemoryStream& stream);

    std::unique_ptr<TORXModules> modules_;
    std::unique_ptr<TORXTextFilters> textFilters_;
    std::unique_ptr<TORXWordGenerators> wordGenerators_;
    std::unique_ptr<TORXMigrators> migrators_;
    std::unique_ptr<TORXAuthorizations> authorizations_;
    std::unique_ptr<TORXUsers> users_;
    std::unique_ptr<TORXRoles> roles_;
    TORXWordGenerator* defaultWordGenerator_ = nullptr;
    TORXUser* systemUser_ = nullptr;
    TORXRole* administratorsRole_ = nullptr;
    TORXRole* publicRole_ = nullptr;
    std::unique_ptr<TORXDatabaseContainers> databases_;
    std::unique_ptr<TORXJobs> jobs_;
    std::unique_ptr<TORXStores> stores_;
    TORXUser* administratorUser_ = nullptr;
    TORXDatabaseContainer* configurationDatabase_ = nullptr;
    TORXDatabaseContainer* cursorCacheDatabase_ = nullptr;
    std::string storeDefaultSignature_;
    std::string storeDefaultEncryptionPassword_;
    TORXDatabaseEvent onEntryReadBegin_;
    TORXDatabaseEvent onEntryReadEnd_;
    TORXDatabaseEvent onUpdateBegin_;
    TORXDatabaseEvent onUpdateCancel_;
    TORXDatabaseEvent onUpdateCommit_;
    std::string modulesFolder_;
    std::vector<TORXConfigObjects*> authorizationReferrers_;
    std::vector<TORXConfigObjects*> moduleReferrers_;
    TORXModuleEvent onModuleLoading_;
    TORXModuleFailedEvent onModuleLoadFailed_;
    TORXModuleEvent onModuleUnloaded_;

    std::int32_t nextID_ = 2;
    std::int64_t version_;
    std::string configPath_;
    bool modified_ = false;
    TORXObjectEvent onObjectRemoved_;
    std::unique_ptr<TORXDataTypes> dataTypes_;
    std::unique_ptr<TORXCollations> collations_;
    // SQL tools and database handlers of the catalog expressions.
    TORXExprParser* parser_ = nullptr;
    TORXExprValidater* validater_ = nullptr;
    TORXExprBuilder* builder_ = nullptr;
    TORXDatabaseCatalogHandler onDatabaseCatalog_;
    TORXDatabaseReadHandler onDatabaseReadBegin_;
    TORXDatabaseReadHandler onDatabaseReadEnd_;
};

}  // namespace halvo
