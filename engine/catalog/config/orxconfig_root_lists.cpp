// The configuration's lists of users, roles, authorizations, modules, text
// filters, word generators and migrators, its built-in objects and its
// module events.
#include "orxconfig_database.h"
#include "orxconfig_job.h"
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_settings.h"
#include "orxconfig_store.h"
#include "orxconfig_stream.h"
#include "orxconfig_users.h"
#include "orxstring.h"

namespace halvo {

namespace {

// Creates, fills, saves, loads, copies, measures and frees the lists owned by a TORXConfig.
// MakeConfigurationLists has to run first, because saving, loading and measuring dereference the
// lists without a check. MakeBuiltInObjects then adds the built-in objects and keeps plain
// pointers to them, which FreeConfigurationLists clears before it destroys the lists. Save and
// load visit the lists in one shared order, and loading skips those the file's version does not
// hold. The authorizations are neither saved nor copied: RebuildAuthorizations derives them from
// the users and roles.
template <typename List>
std::unique_ptr<List> MakeList(TORXConfig* root) {
    auto list = std::make_unique<List>(root);
    list->SetParent(root);
    return list;
}

// The smallest number of at least 1 that no item carries.
template <typename List, typename LockNumberOf>
std::int32_t FreeLockNumber(const List& list, LockNumberOf lockNumberOf) {
    // An empty list gives 1. Items numbered 1 and 3 give 2: the first item raises the candidate to
    // 2, and the new scan finds no match.
    std::int32_t candidate = 1;
    for (std::int32_t i = 0; i < list.Count();) {
        if (lockNumberOf(list.Item(i)) == candidate) {
            ++candidate;
            // The scan restarts because an item already passed may carry the new candidate. With
            // 2, 1, 3 the second item raises the candidate to 2, which the first item holds; going
            // on from there would return 2 or another number in use, while restarting ends at 4.
            i = 0;
        } else {
            ++i;
        }
    }
    return candidate;
}

}  // namespace

// FreeConfigurationLists destroys these lists in exactly the reverse order, so a list added here
// needs its matching place there.
void TORXConfig::MakeConfigurationLists() {
    modules_ = MakeList<TORXModules>(this);
    textFilters_ = MakeList<TORXTextFilters>(this);
    wordGenerators_ = MakeList<TORXWordGenerators>(this);
    migrators_ = MakeList<TORXMigrators>(this);
    authorizations_ = MakeList<TORXAuthorizations>(this);
    users_ = MakeList<TORXUsers>(this);
    roles_ = MakeList<TORXRoles>(this);
    databases_ = MakeList<TORXDatabaseContainers>(this);
    jobs_ = MakeList<TORXJobs>(this);
    stores_ = MakeList<TORXStores>(this);
    // Both referrer collections take plain pointers from the lists, so they can be filled only
    // once the lists exist, and they have to be filled again if a list is ever replaced.
    authorizationReferrers_ = {users_.get(), roles_.get(), databases_.get(), jobs_.get(),
                               stores_.get()};
    moduleReferrers_ = {databases_.get(), textFilters_.get(), wordGenerators_.get(),
                        migrators_.get()};
}

// The order matters: the system user must exist before it can grant anything or own a database,
// the Administrators role before it is granted, and the Public role before MakeBuiltInDatabase
// gives it privileges.
void TORXConfig::MakeBuiltInObjects(const std::string& administratorPassword) {
    auto generator = wordGenerators_->NewItem();
    generator->SetName("Default");
    generator->SetDescription("Default Word Generator");
    generator->SetSystem(true);
    // Add takes over the item, so the member is set from the pointer Add returns and not from the
    // emptied generator.
    defaultWordGenerator_ = static_cast<TORXWordGenerator*>(wordGenerators_->Add(std::move(generator)));

    auto system = users_->NewItem();
    system->SetName("System");
    system->SetDescription("System User");
    system->SetSystem(true);
    // The number is chosen before the user joins the list. In an empty list the system user gets
    // 1; it is then in the list when the administrator's number is sought, so that one gets 2.
    static_cast<TORXUser*>(system.get())->SetLockNumber(FreeUserLockNumber());
    systemUser_ = static_cast<TORXUser*>(users_->Add(std::move(system)));

    auto administrators = roles_->NewItem();
    administrators->SetName("Administrators");
    administrators->SetDescription("Administrators Role");
    administrators->SetSystem(true);
    administratorsRole_ = static_cast<TORXRole*>(roles_->Add(std::move(administrators)));

    auto publicRole = roles_->NewItem();
    publicRole->SetName("Public");
    publicRole->SetDescription("Public Role");
    publicRole->SetSystem(true);
    publicRole_ = static_cast<TORXRole*>(roles_->Add(std::move(publicRole)));

    // The administrator is saved like any user and may be changed.
    auto administrator = users_->NewItem();
    auto* admin = static_cast<TORXUser*>(administrator.get());
    admin->SetName("HalvoAdmin");
    admin->SetDescription("Administrator User");
    admin->SetPassword(administratorPassword);
    admin->SetLockNumber(FreeUserLockNumber());
    administratorUser_ = static_cast<TORXUser*>(users_->Add(std::move(administrator)));
    // The grant needs the system user as grantor and goes through the member, since administrator
    // was emptied by the move.
    administratorUser_->GrantRole(systemUser_, *administratorsRole_);

    // Sessions may only read this database: it is read-only and Public gets pkSelect alone. The
    // cursor cache below stays writable, and Public gets all privileges on it.
    configurationDatabase_ =
        MakeBuiltInDatabase("Configuration", "Configuration Database", true, true);
    cursorCacheDatabase_ =
        MakeBuiltInDatabase("__Cursor__Cache", "Cached Cursors Database", false, false);
}

TORXDatabaseContainer* TORXConfig::MakeBuiltInDatabase(const char* name, const char* description,
                                                       bool readOnly, bool publicMaySelectOnly) {
    auto item = databases_->NewItemForOwner(systemUser_);
    // The plain pointer is taken before item is moved into the list, because the grants below and
    // the return value still need the database.
    auto* database = static_cast<TORXDatabaseContainer*>(item.get());
    database->SetName(name);
    database->SetDescription(description);
    database->SetSystem(true);
    // False does not call SetReadOnly(false); it leaves the state the new item already has.
    if (readOnly) database->SetReadOnly(true);
    database->SetSessionFolder(true);
    databases_->Add(std::move(item));
    database->GrantDefaultPrivileges();
    if (publicMaySelectOnly)
        database->GrantPrivilege(systemUser_, *publicRole_, pkSelect);
    else
        database->GrantAllPrivileges(systemUser_, *publicRole_);
    return database;
}

void TORXConfig::FreeConfigurationLists() {
    // These members and the two referrer collections point into the lists without owning anything,
    // so they are emptied first and nothing dangles while the lists are destroyed.
    defaultWordGenerator_ = nullptr;
    systemUser_ = nullptr;
    administratorsRole_ = nullptr;
    publicRole_ = nullptr;
    administratorUser_ = nullptr;
    configurationDatabase_ = nullptr;
    cursorCacheDatabase_ = nullptr;
    authorizationReferrers_.clear();
    moduleReferrers_.clear();
    // Users of modules close their instances before the modules go; the
    // authorization list only refers to users and roles.
    stores_.reset();
    jobs_.reset();
    databases_.reset();
    roles_.reset();
    users_.reset();
    authorizations_.reset();
    migrators_.reset();
    wordGenerators_.reset();
    textFilters_.reset();
    modules_.reset();
}

// Adds the text of the modules folder to the sizes of the lists. A new list has to be added both
// here and in ConfigurationListsObjectCount, or the totals fall short.
std::int32_t TORXConfig::ConfigurationListsMemorySize() const {
    return TextMemorySize(modulesFolder_) + modules_->GetMemorySize() +
           textFilters_->GetMemorySize() + wordGenerators_->GetMemorySize() +
           migrators_->GetMemorySize() + authorizations_->GetMemorySize() +
           users_->GetMemorySize() + roles_->GetMemorySize() + databases_->GetMemorySize() +
           jobs_->GetMemorySize() + stores_->GetMemorySize();
}

std::int32_t TORXConfig::ConfigurationListsObjectCount() const {
    return modules_->GetObjectCount() + textFilters_->GetObjectCount() +
           wordGenerators_->GetObjectCount() + migrators_->GetObjectCount() +
           authorizations_->GetObjectCount() + users_->GetObjectCount() + roles_->GetObjectCount() +
           databases_->GetObjectCount() + jobs_->GetObjectCount() + stores_->GetObjectCount();
}

// The authorizations are left out because they hold references to the source's own users and
// roles; this configuration's references have to come from RebuildAuthorizations.
void TORXConfig::AssignConfigurationLists(const TORXConfig& source) {
    textFilters_->Assign(*source.textFilters_);
    wordGenerators_->Assign(*source.wordGenerators_);
    migrators_->Assign(*source.migrators_);
    users_->Assign(*source.users_);
    roles_->Assign(*source.roles_);
    databases_->Assign(*source.databases_);
    jobs_->Assign(*source.jobs_);
    stores_->Assign(*source.stores_);
    modules_->Assign(*source.modules_);
}

// No marker is written here between the lists, so LoadConfigurationLists has to read them in this
// same order; moving one line in only one of the two makes each later list read the wrong bytes.
void TORXConfig::SaveConfigurationLists(TORXMemoryStream& stream) {
    textFilters_->SaveToStream(stream, false);
    wordGenerators_->SaveToStream(stream, false);
    migrators_->SaveToStream(stream, false);
    users_->SaveToStream(stream, false);
    roles_->SaveToStream(stream, false);
    databases_->SaveToStream(stream, false);
    jobs_->SaveToStream(stream, false);
    stores_->SaveToStream(stream, false);
    modules_->SaveToStream(stream, false);
}

// Needs version_ to be set already, as it decides which lists the stream holds. A skipped list
// consumes no bytes and is left as it was.
void TORXConfig::LoadConfigurationLists(TORXMemoryStream& stream) {
    textFilters_->LoadFromStream(stream);
    wordGenerators_->LoadFromStream(stream);
    // This test is strict while the two below include their own version: a file of exactly
    // kFormatVersion102 has no migrators to read, but one of exactly kFormatVersion200 does have
    // stores.
    if (version_ > kFormatVersion102) migrators_->LoadFromStream(stream);
    users_->LoadFromStream(stream);
    roles_->LoadFromStream(stream);
    databases_->LoadFromStream(stream);
    jobs_->LoadFromStream(stream);
    if (version_ >= kFormatVersion200) stores_->LoadFromStream(stream);
    if (version_ >= kFormatVersion204) modules_->LoadFromStream(stream);
}

void TORXConfig::ClearAllDependents() {
    TORXLockableConfigObject::ClearAllDependents();
    textFilters_->ClearAllDependents();
    wordGenerators_->ClearAllDependents();
    users_->ClearAllDependents();
    roles_->ClearAllDependents();
    databases_->ClearAllDependents();
    jobs_->ClearAllDependents();
    stores_->ClearAllDependents();
    modules_->ClearAllDependents();
}

void TORXConfig::Validate() {
    TORXLockableConfigObject::Validate();
    users_->Validate();
    roles_->Validate();
    databases_->Validate();
    jobs_->Validate();
    stores_->Validate();
    modules_->Validate();
}

// The system user is recognized by its address and needs no role; another TORXUser object with the
// same name does not pass this test. Once the lists are freed both pointers are null and the
// answer is false.
bool TORXConfig::IsAdministrator(const TORXUser& user) const {
    if (&user == systemUser_) return true;
    return administratorsRole_ != nullptr && user.HasRole(*administratorsRole_);
}

// Clears and refills the whole list, users before roles, so calling it again adds no duplicates.
// It does nothing unless all three lists exist.
void TORXConfig::RebuildAuthorizations() {
    if (!authorizations_ || !users_ || !roles_) return;
    authorizations_->Clear();
    for (std::int32_t i = 0; i < users_->Count(); ++i) authorizations_->AddReference(users_->Item(i));
    for (std::int32_t i = 0; i < roles_->Count(); ++i) authorizations_->AddReference(roles_->Item(i));
}

// Nothing is reserved: two calls with no Add between them return the same number. The number of a
// removed user becomes free again. The three methods below work alike on their own lists.
std::int32_t TORXConfig::FreeUserLockNumber() const {
    return FreeLockNumber(*users_, [](TORXConfigObject* user) {
        return static_cast<TORXUser*>(user)->LockNumber();
    });
}

std::int32_t TORXConfig::FreeJobLockNumber() const {
    return FreeLockNumber(*jobs_, [](TORXConfigObject* job) {
        return static_cast<TORXJob*>(job)->LockNumber();
    });
}

std::int32_t TORXConfig::FreeStoreLockNumber() const {
    return FreeLockNumber(*stores_, [](TORXConfigObject* store) {
        return static_cast<TORXStore*>(store)->LockNumber();
    });
}

std::int32_t TORXConfig::FreeModuleLockNumber() const {
    return FreeLockNumber(*modules_, [](TORXConfigObject* module) {
        return static_cast<TORXModule*>(module)->LockNumber();
    });
}

// An empty modulesFolder_ means the default beside the configuration, worked out on each call, so
// a later change of configPath_ is followed.
std::string TORXConfig::EffectiveModulesFolder() const {
    return modulesFolder_.empty() ? DefaultModulesFolder(configPath_) : modulesFolder_;
}

void TORXConfig::ModuleLoading(TORXModule& module) {
    if (onModuleLoading_) onModuleLoading_(module);
}

// The error goes to the handler and nowhere else; with no handler set, this method drops it
// silently.
void TORXConfig::ModuleLoadFailed(TORXModule& module, const std::exception& error) {
    if (onModuleLoadFailed_) onModuleLoadFailed_(module, error);
}

void TORXConfig::ModuleUnloaded(TORXModule& module) {
    if (onModuleUnloaded_) onModuleUnloaded_(module);
}

}  // namespace halvo
