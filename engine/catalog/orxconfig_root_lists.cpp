// The configuration's lists of users, roles, authorizations, modules, text
// filters, word generators and migrators, its built-in objects and its
// module events.
#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_settings.h"
#include "orxconfig_stream.h"
#include "orxconfig_users.h"
#include "orxstring.h"

namespace halvo {

namespace {

// Creates, fills, copies, streams and frees the lists of the configuration, and keeps plain
// pointers to its built-in items. MakeConfigurationLists has to run before MakeBuiltInObjects,
// which adds to those lists. The lists own their items, so the pointers into them are valid only
// until FreeConfigurationLists. Saving and loading walk the lists in one fixed order, with the
// stream's version deciding which are read. The authorization list is not streamed or copied but
// derived from users and roles by RebuildAuthorizations.
template <typename List>
std::unique_ptr<List> MakeList(TORXConfig* root) {
    auto list = std::make_unique<List>(root);
    list->SetParent(root);
    return list;
}

// The smallest number of at least 1 that no item carries.
template <typename List, typename LockNumberOf>
std::int32_t FreeLockNumber(const List& list, LockNumberOf lockNumberOf) {
    // An empty list gives 1.
    std::int32_t candidate = 1;
    for (std::int32_t i = 0; i < list.Count();) {
        if (lockNumberOf(list.Item(i)) == candidate) {
            ++candidate;
            // Starts over because an item already passed may carry the new candidate. With the
            // numbers 2, 1, 3 the second item raises the candidate to 2, the first then raises it
            // to 3, the third to 4, and a last full pass finds 4 free. With 1 and 3 the answer is
            // 2.
            i = 0;
        } else {
            ++i;
        }
    }
    return candidate;
}

}  // namespace

void TORXConfig::MakeConfigurationLists() {
    modules_ = MakeList<TORXModules>(this);
    textFilters_ = MakeList<TORXTextFilters>(this);
    wordGenerators_ = MakeList<TORXWordGenerators>(this);
    migrators_ = MakeList<TORXMigrators>(this);
    authorizations_ = MakeList<TORXAuthorizations>(this);
    users_ = MakeList<TORXUsers>(this);
    roles_ = MakeList<TORXRoles>(this);
    // Both referrer lists hold plain pointers, so they must be filled again whenever the lists are
    // created anew.
    authorizationReferrers_ = {users_.get(), roles_.get()};
    moduleReferrers_ = {textFilters_.get(), wordGenerators_.get(), migrators_.get()};
}

void TORXConfig::MakeBuiltInObjects() {
    auto generator = wordGenerators_->NewItem();
    generator->SetName("Default");
    generator->SetDescription("Default Word Generator");
    generator->SetSystem(true);
    // The pointer kept is the one Add returns, as the local one is empty after the move. The list
    // owns the item.
    defaultWordGenerator_ = static_cast<TORXWordGenerator*>(wordGenerators_->Add(std::move(generator)));

    auto system = users_->NewItem();
    system->SetName("System");
    system->SetDescription("System User");
    system->SetSystem(true);
    // Numbered before it is added, so the search sees only the other users; with none there yet
    // the number is 1.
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
}

void TORXConfig::FreeConfigurationLists() {
    // The plain pointers go first, so nothing that runs while the lists are being freed can reach
    // a freed item through them.
    defaultWordGenerator_ = nullptr;
    systemUser_ = nullptr;
    administratorsRole_ = nullptr;
    publicRole_ = nullptr;
    authorizationReferrers_.clear();
    moduleReferrers_.clear();
    // Users of modules close their instances before the modules go; the
    // authorization list only refers to users and roles.
    roles_.reset();
    users_.reset();
    authorizations_.reset();
    migrators_.reset();
    wordGenerators_.reset();
    textFilters_.reset();
    modules_.reset();
}

std::int32_t TORXConfig::ConfigurationListsMemorySize() const {
    return TextMemorySize(modulesFolder_) + modules_->GetMemorySize() +
           textFilters_->GetMemorySize() + wordGenerators_->GetMemorySize() +
           migrators_->GetMemorySize() + authorizations_->GetMemorySize() +
           users_->GetMemorySize() + roles_->GetMemorySize();
}

std::int32_t TORXConfig::ConfigurationListsObjectCount() const {
    return modules_->GetObjectCount() + textFilters_->GetObjectCount() +
           wordGenerators_->GetObjectCount() + migrators_->GetObjectCount() +
           authorizations_->GetObjectCount() + users_->GetObjectCount() + roles_->GetObjectCount();
}

// The authorizations are left out because their entries refer to users and roles of the source;
// RebuildAuthorizations fills the list from this configuration's own.
void TORXConfig::AssignConfigurationLists(const TORXConfig& source) {
    textFilters_->Assign(*source.textFilters_);
    wordGenerators_->Assign(*source.wordGenerators_);
    migrators_->Assign(*source.migrators_);
    users_->Assign(*source.users_);
    roles_->Assign(*source.roles_);
    modules_->Assign(*source.modules_);
}

void TORXConfig::SaveConfigurationLists(TORXMemoryStream& stream) {
    // This order is part of the stream format. A list added or moved here needs the same change in
    // LoadConfigurationLists, with a version test there so that older streams can still be read.
    textFilters_->SaveToStream(stream, false);
    wordGenerators_->SaveToStream(stream, false);
    migrators_->SaveToStream(stream, false);
    users_->SaveToStream(stream, false);
    roles_->SaveToStream(stream, false);
    // Databases, jobs and stores follow the roles when they are kept.
    modules_->SaveToStream(stream, false);
}

void TORXConfig::LoadConfigurationLists(TORXMemoryStream& stream) {
    textFilters_->LoadFromStream(stream);
    wordGenerators_->LoadFromStream(stream);
    // version_ must already hold the stream's version. The two tests differ at the boundary: a
    // stream of exactly kFormatVersion102 has no migrators, while one of exactly kFormatVersion204
    // does have modules. A skipped list keeps what it held.
    if (version_ > kFormatVersion102) migrators_->LoadFromStream(stream);
    users_->LoadFromStream(stream);
    roles_->LoadFromStream(stream);
    if (version_ >= kFormatVersion204) modules_->LoadFromStream(stream);
}

void TORXConfig::ClearAllDependents() {
    TORXLockableConfigObject::ClearAllDependents();
    textFilters_->ClearAllDependents();
    wordGenerators_->ClearAllDependents();
    users_->ClearAllDependents();
    roles_->ClearAllDependents();
    modules_->ClearAllDependents();
}

void TORXConfig::Validate() {
    TORXLockableConfigObject::Validate();
    users_->Validate();
    roles_->Validate();
    modules_->Validate();
}

bool TORXConfig::IsAdministrator(const TORXUser& user) const {
    // Compared by address, so a copy of the system user does not pass here. The system user needs
    // no role.
    if (&user == systemUser_) return true;
    // The role pointer is null before the built-in objects are made and once freeing has begun;
    // only the system user test counts then.
    return administratorsRole_ != nullptr && user.HasRole(*administratorsRole_);
}

void TORXConfig::RebuildAuthorizations() {
    // During teardown roles_ is already null while its items are being destroyed, so a call from
    // there returns here.
    if (!authorizations_ || !users_ || !roles_) return;
    authorizations_->Clear();
    for (std::int32_t i = 0; i < users_->Count(); ++i) authorizations_->AddReference(users_->Item(i));
    for (std::int32_t i = 0; i < roles_->Count(); ++i) authorizations_->AddReference(roles_->Item(i));
}

// The lowest gap is used, so the number of a removed user is given out again. Modules are numbered
// separately: a user and a module may both have 1.
std::int32_t TORXConfig::FreeUserLockNumber() const {
    return FreeLockNumber(*users_, [](TORXConfigObject* user) {
        return static_cast<TORXUser*>(user)->LockNumber();
    });
}

std::int32_t TORXConfig::FreeModuleLockNumber() const {
    return FreeLockNumber(*modules_, [](TORXConfigObject* module) {
        return static_cast<TORXModule*>(module)->LockNumber();
    });
}

std::string TORXConfig::EffectiveModulesFolder() const {
    // Worked out on each call, so a later change of the configuration path moves the default
    // folder too.
    return modulesFolder_.empty() ? DefaultModulesFolder(configPath_) : modulesFolder_;
}

// A handler is optional for all three module events; calling an empty std::function would throw
// std::bad_function_call.
void TORXConfig::ModuleLoading(TORXModule& module) {
    if (onModuleLoading_) onModuleLoading_(module);
}

void TORXConfig::ModuleLoadFailed(TORXModule& module, const std::exception& error) {
    if (onModuleLoadFailed_) onModuleLoadFailed_(module, error);
}

void TORXConfig::ModuleUnloaded(TORXModule& module) {
    if (onModuleUnloaded_) onModuleUnloaded_(module);
}

}  // namespace halvo
