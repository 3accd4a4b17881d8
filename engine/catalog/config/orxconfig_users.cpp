// Users, roles, granted roles, privileges and privileged objects.
#include "orxconfig_users.h"

#include <array>
#include <atomic>

#include "orxconfig_root.h"
#include "orxconfig_stream.h"
#include "orxdatetime.h"
#include "orxstring.h"
#include "orxtypefunc.h"

namespace halvo {

namespace {

// The position in this array is the privilege kind: "Select" is 0, "Delete" is 3 and "All" is 11.
// Kinds are saved to streams as numbers, so reordering or inserting names would change the meaning
// of stored privileges.
constexpr std::array<const char*, 12> kPrivilegeNames = {
    "Select", "Insert", "Update",  "Delete",  "Create",  "Alter",
    "Drop",   "Maintain", "Backup", "Restore", "Execute", "All"};

// ApplySystemTableDef passes these numbers straight to the column's type setters, so they must
// equal the codes used by the dt and st constants.
constexpr std::int32_t kVarChar = 1;
constexpr std::int32_t kClob = 3;
constexpr std::int32_t kClobSubType = 150;
constexpr std::int32_t kTimestamp = 12;

// Shared by the Authorizations and Roles tables. Users have a column list of their own because of
// the password columns.
constexpr TORXSystemColumnDef kAuthorizationColumns[] = {
    {"Name", kVarChar, 0, 40, true},
    {"Description", kClob, kClobSubType, 0, false},
    {"Attributes", kClob, kClobSubType, 0, false},
};
// The Password length comes from the same constant that SetPassword checks, so an accepted
// password fits the column. Its case flag is off, in line with CheckPassword, which compares case.
constexpr TORXSystemColumnDef kUserColumns[] = {
    {"Name", kVarChar, 0, 40, true},
    {"Password", kVarChar, 0, static_cast<std::int32_t>(kMaxUserPasswordLength), false},
    {"PasswordLastChanged", kTimestamp, 0, 0, false},
    {"Description", kClob, kClobSubType, 0, false},
    {"Attributes", kClob, kClobSubType, 0, false},
};
constexpr TORXSystemColumnDef kUserRoleColumns[] = {
    {"Name", kVarChar, 0, 40, true},
    {"GrantedTo", kVarChar, 0, 40, true},
    {"GrantedBy", kVarChar, 0, 40, true},
};
constexpr TORXSystemIndexDef kNameIndex[] = {{"Name", 1}};
// GrantedTo is at position 2 here, not 3 as in the privilege tables, because there is no Privilege
// column before it.
constexpr TORXSystemIndexDef kUserRoleIndexes[] = {{"Name", 1}, {"GrantedTo", 2}};

constexpr TORXSystemTableDef kAuthorizationsTable{"Authorizations", kAuthorizationColumns, kNameIndex};
constexpr TORXSystemTableDef kUsersTable{"Users", kUserColumns, kNameIndex};
constexpr TORXSystemTableDef kRolesTable{"Roles", kAuthorizationColumns, kNameIndex};
constexpr TORXSystemTableDef kUserRolesTable{"UserRoles", kUserRoleColumns, kUserRoleIndexes};

bool IsAuthorization(const TORXConfigObject& object) {
    // True for users and roles alike, since both derive from TORXAuthorization.
    return dynamic_cast<const TORXAuthorization*>(&object) != nullptr;
}

bool IsUser(const TORXConfigObject& object) {
    return dynamic_cast<const TORXUser*>(&object) != nullptr;
}

std::string SystemUserName(TORXConfig* root) {
    // Yields an empty name when there is no configuration or no System user yet, so callers can
    // use it during construction.
    TORXUser* system = root != nullptr ? root->SystemUser() : nullptr;
    return system != nullptr ? system->Name() : std::string();
}

// The owner of a member list: the list's Parent.
TORXConfigObject* ListOwner(const TORXConfigObject& item) {
    // Goes two steps up, from the item to its list and from the list to the object that owns it.
    // The result is null for an item outside a list and for a list without an owner.
    TORXConfigObject* list = item.Parent();
    return list != nullptr ? list->Parent() : nullptr;
}

}  // namespace

std::string GetPrivilegeName(std::int32_t kind) {
    // Kinds outside the table, such as -1 or 12, give an empty text instead of reading past the
    // array.
    if (kind < 0 || kind >= static_cast<std::int32_t>(kPrivilegeNames.size())) return {};
    return kPrivilegeNames[static_cast<std::size_t>(kind)];
}

std::int32_t FindPrivilegeKind(const std::string& text) {
    // Case is ignored, so "update" gives 2. An unknown text gives -1, which GetPrivilegeName in
    // turn maps to an empty text.
    for (std::size_t i = 0; i < kPrivilegeNames.size(); ++i)
        if (SameTextNoCase(text, kPrivilegeNames[i])) return static_cast<std::int32_t>(i);
    return -1;
}

// ---------------------------------------------------------------------------
// Authorizations and roles

TORXAuthorization::TORXAuthorization(TORXConfig* root) : TORXLockableConfigObject(root) {}

std::string TORXAuthorization::GetTypeName() const { return "authorization"; }

void TORXAuthorization::CollectDependents() {
    if (Root() == nullptr) return;
    // Each list that can refer to an authorization registers its own dependents; the overrides
    // below compare IDs or names to decide whether they are concerned.
    for (TORXConfigObjects* list : Root()->AuthorizationReferrers()) list->RegisterAsDependentOf(*this);
}

void TORXAuthorization::DoPropagateRename(const std::string& newName) {
    if (Root() == nullptr) return;
    // The lists find their references by comparing stored names with the object's current name.
    // This must therefore run while the object still carries its old name, or nothing would match.
    for (TORXConfigObjects* list : Root()->AuthorizationReferrers())
        list->UpdateReferencedName(*this, newName);
}

void TORXAuthorization::DoPropagateDrop() {
    if (Root() == nullptr) return;
    // Lets each list replace or delete what names this authorization; grants it made to others are
    // handed to the System user rather than removed.
    for (TORXConfigObjects* list : Root()->AuthorizationReferrers()) list->DropReferenceTo(*this);
}

TORXRole::TORXRole(TORXConfig* root) : TORXAuthorization(root) {}

std::string TORXRole::GetTypeName() const { return "role"; }

// ---------------------------------------------------------------------------
// Granted roles

TORXUserRole::TORXUserRole(TORXConfig* root) : TORXConfigObject(root) {}

TORXRole* TORXUserRole::GetRole() {
    // The grant stores only the role's ID and looks the object up on first use. The true argument
    // asks for an error if no such role exists; without a configuration the result is simply null.
    if (role_ == nullptr && Root() != nullptr)
        role_ = static_cast<TORXRole*>(Root()->Roles().FindByID(roleID_, true));
    return role_;
}

void TORXUserRole::SetRole(TORXRole* role) {
    role_ = role;
    // A null role is stored as ID 0. The cached pointer is always replaced, but the grant counts
    // as modified only when the ID differs.
    const std::int32_t id = role != nullptr ? role->ID() : 0;
    if (id != roleID_) {
        roleID_ = id;
        SetModified(true);
    }
}

TORXUser* TORXUserRole::GetGrantor() {
    if (grantor_ == nullptr && Root() != nullptr) {
        // A grantor that can't be found by name is replaced by the System user in the cache only;
        // the stored name stays as it was.
        grantor_ = static_cast<TORXUser*>(Root()->Users().FindByName(grantorName_));
        if (grantor_ == nullptr) grantor_ = Root()->SystemUser();
    }
    return grantor_;
}

void TORXUserRole::SetGrantor(TORXUser* grantor) {
    grantor_ = grantor;
    const std::string name = grantor != nullptr ? grantor->Name() : std::string();
    // Names are compared without case, so a grantor whose name differs only in case neither
    // rewrites the stored name nor marks the grant modified.
    if (!SameTextNoCase(name, grantorName_)) {
        grantorName_ = name;
        SetModified(true);
    }
}

// Null while the grant is not yet in a user's list.
TORXUser* TORXUserRole::Holder() const { return dynamic_cast<TORXUser*>(ListOwner(*this)); }

std::string TORXUserRole::GetName() const {
    // A grant has no name of its own and answers with its role's name, from the cache or by ID.
    // The lookup here passes no demand that the role exist, so a missing one gives an empty name
    // instead of the error GetRole asks for.
    if (role_ != nullptr) return role_->GetName();
    if (Root() == nullptr) return {};
    TORXConfigObject* role = Root()->Roles().FindByID(roleID_);
    return role != nullptr ? role->GetName() : std::string();
}

std::string TORXUserRole::GetTypeName() const { return "granted role"; }

void TORXUserRole::ClearDependents() {
    TORXConfigObject::ClearDependents();
    // Cached pointers may refer to objects about to be replaced, so both are dropped and found
    // again from the stored ID and name on next use.
    role_ = nullptr;
    grantor_ = nullptr;
}

void TORXUserRole::RegisterAsDependentOf(TORXConfigObject& object) {
    // The type test is needed alongside the ID, since a user could carry the same number as the
    // role.
    const bool isRole = dynamic_cast<TORXRole*>(&object) != nullptr && object.ID() == roleID_;
    const bool isGrantor = IsUser(object) && SameTextNoCase(object.Name(), grantorName_);
    if (!isRole && !isGrantor) return;
    // The user holding the grant is registered as the dependent, not the grant itself.
    if (TORXUser* holder = Holder()) object.GetDependents().AddReference(holder);
}

void TORXUserRole::UpdateReferencedName(TORXConfigObject& object, const std::string& newName) {
    // Only the grantor is kept by name. A renamed role needs no work here, because the grant
    // refers to it by ID.
    if (!IsUser(object) || !SameTextNoCase(object.Name(), grantorName_)) return;
    grantorName_ = newName;
    grantor_ = nullptr;
    SetModified(true);
}

void TORXUserRole::DropReferenceTo(TORXConfigObject& object) {
    if (!IsUser(object) || !SameTextNoCase(object.Name(), grantorName_)) return;
    // The grant survives its grantor and passes to the System user, so the holder keeps the role.
    grantorName_ = SystemUserName(Root());
    grantor_ = nullptr;
    SetModified(true);
}

std::int32_t TORXUserRole::GetMemorySize() const {
    return TORXConfigObject::GetMemorySize() + TextMemorySize(grantorName_);
}

void TORXUserRole::Assign(const TORXConfigObject& source) {
    TORXConfigObject::Assign(source);
    if (const auto* other = dynamic_cast<const TORXUserRole*>(&source)) {
        // The ID and name are copied but the pointers are cleared, because the source may belong
        // to another configuration whose objects must not be reached from this one.
        roleID_ = other->roleID_;
        grantorName_ = other->grantorName_;
        role_ = nullptr;
        grantor_ = nullptr;
    }
}

bool TORXUserRole::IsEqual(const TORXConfigObject& other) const {
    const auto* role = dynamic_cast<const TORXUserRole*>(&other);
    return role != nullptr && TORXConfigObject::IsEqual(other) && role->roleID_ == roleID_ &&
           SameTextNoCase(role->grantorName_, grantorName_);
}

void TORXUserRole::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXConfigObject::SaveToStream(stream, structureOnly);
    // LoadFromStream reads the role ID and grantor name in this same order, so a change on one
    // side needs the same change on the other.
    stream.WriteInt32(roleID_);
    stream.WriteString(grantorName_);
}

void TORXUserRole::LoadFromStream(TORXMemoryStream& stream) {
    TORXConfigObject::LoadFromStream(stream);
    roleID_ = stream.ReadInt32();
    grantorName_ = stream.ReadString();
    // Pointers cached before the load may no longer fit the ID and name just read.
    role_ = nullptr;
    grantor_ = nullptr;
}

TORXUserRoles::TORXUserRoles(TORXConfig* root) : TORXConfigObjects(root) {}

std::unique_ptr<TORXConfigObject> TORXUserRoles::CreateItem() {
    return std::make_unique<TORXUserRole>(Root());
}

std::string TORXUserRoles::GetTypeName() const { return "granted role"; }

bool TORXUserRoles::SameName(const TORXConfigObject& a, const TORXConfigObject& b) const {
    const auto* x = dynamic_cast<const TORXUserRole*>(&a);
    const auto* y = dynamic_cast<const TORXUserRole*>(&b);
    // Two grants are the same if they name the same role, whoever granted them, so a user holds a
    // role at most once.
    return x != nullptr && y != nullptr && x->RoleID() == y->RoleID();
}

std::string TORXUserRoles::SameNameKey(const TORXConfigObject& item) const {
    const auto* role = dynamic_cast<const TORXUserRole*>(&item);
    // Must agree with SameName: grants that are equal there need the same key here. A grant of the
    // role with ID 7 has the key "7".
    return role != nullptr ? IntegerToText(role->RoleID()) : std::string();
}

const TORXSystemTableDef* TORXUserRoles::GetSystemTableDef() const { return &kUserRolesTable; }

// ---------------------------------------------------------------------------
// Users

TORXUser::TORXUser(TORXConfig* root)
    : TORXAuthorization(root), roles_(std::make_unique<TORXUserRoles>(root)) {
    // Makes the user the list's parent, which is how TORXUserRole::Holder gets from a grant back
    // to this user.
    roles_->SetParent(this);
}

TORXUser::~TORXUser() = default;

std::string TORXUser::GetTypeName() const { return "user"; }

void TORXUser::SetPassword(const std::string& password) {
    // Both checks come before any change, so a refused password leaves the old one and its
    // timestamp in place.
    if (password.empty()) RaiseMetadataError("The user password cannot be blank", 0, 0);
    // The password must fit the "Password" column of the "Users" table.
    if (password.size() > kMaxUserPasswordLength)
        RaiseMetadataError("The user password cannot be longer than 40 characters", 0, 0);
    // Setting the same password again stops here, so it neither renews the time of the last change
    // nor marks the user modified.
    if (password == password_) return;
    password_ = password;
    passwordLastChanged_ = CurrentTimestamp(false);
    SetModified(true);
}

void TORXUser::SetLockNumber(std::int32_t lockNumber) {
    if (lockNumber == lockNumber_) return;
    // GetLockOffset is computed from this number, so changing it moves the user's lock range in
    // the lock file.
    lockNumber_ = lockNumber;
    SetModified(true);
}

TORXUserRole* TORXUser::FindRole(const TORXRole& role) const {
    // The search by name works because TORXUserRole::GetName answers with the role's name.
    return static_cast<TORXUserRole*>(roles_->FindByName(role.GetName()));
}

void TORXUser::GrantRole(TORXUser* grantor, TORXRole& role) {
    // A role already held is left as it is, with its first grantor.
    if (HasRole(role)) return;
    auto granted = roles_->NewItem();
    auto* userRole = static_cast<TORXUserRole*>(granted.get());
    // Role and grantor are set before the grant is added, because the list compares grants by role
    // ID; a grant without its role would be compared as ID 0.
    userRole->SetRole(&role);
    userRole->SetGrantor(grantor);
    roles_->Add(std::move(granted));  // on failure the grant is freed here
}

void TORXUser::RevokeRole(const TORXRole& role) {
    TORXUserRole* granted = FindRole(role);
    // Revoking a role the user doesn't hold does nothing.
    if (granted == nullptr) return;
    roles_->Delete(granted->ListIndex());  // the returned grant is freed
}

bool TORXUser::CheckPassword(const std::string& password) const {
    // The System user is refused with any password, even the right one. For other users a disabled
    // login fails before the passwords are compared, and letter case counts.
    if (Root() != nullptr && Root()->SystemUser() == this) return false;
    return !loginDisabled_ && SameTextWithCase(password, password_);
}

std::int64_t TORXUser::GetLockOffset(std::uint8_t type) const {
    // Unlike the log with its fixed number, each user's range follows from its own lock number.
    return GetLockRangeOffset(TORXLockObject::User, type, lockNumber_);
}

std::int64_t TORXUser::GetLockLength(std::uint8_t type) const {
    return GetLockRangeLength(TORXLockObject::User, type);
}

void TORXUser::SetSystem(bool system) {
    TORXAuthorization::SetSystem(system);
    // The flag is passed on so that the granted roles always share the user's state; the two
    // temporary setters below do the same.
    roles_->SetSystem(system);
}

void TORXUser::SetTemporary(bool temporary) {
    TORXAuthorization::SetTemporary(temporary);
    roles_->SetTemporary(temporary);
}

void TORXUser::SetSessionTemporary(bool sessionTemporary) {
    TORXAuthorization::SetSessionTemporary(sessionTemporary);
    roles_->SetSessionTemporary(sessionTemporary);
}

void TORXUser::ClearAllDependents() {
    TORXAuthorization::ClearAllDependents();
    // The base class knows nothing of the grants, so their dependents and cached pointers have to
    // be cleared through the list.
    roles_->ClearAllDependents();
}

void TORXUser::RegisterAsDependentOf(TORXConfigObject& object) {
    // Apart from its grants, the user holds no reference to another authorization, so this call
    // and the two below just pass the request to the list.
    roles_->RegisterAsDependentOf(object);
}

void TORXUser::UpdateReferencedName(TORXConfigObject& object, const std::string& newName) {
    roles_->UpdateReferencedName(object, newName);
}

void TORXUser::DropReferenceTo(TORXConfigObject& object) { roles_->DropReferenceTo(object); }

std::int32_t TORXUser::GetMemorySize() const {
    return TORXAuthorization::GetMemorySize() + TextMemorySize(password_) +
           roles_->GetMemorySize();
}

std::int32_t TORXUser::GetObjectCount() const {
    // The count includes the grants as well as the user itself.
    return TORXAuthorization::GetObjectCount() + roles_->GetObjectCount();
}

void TORXUser::Assign(const TORXConfigObject& source) {
    TORXAuthorization::Assign(source);
    if (const auto* other = dynamic_cast<const TORXUser*>(&source)) {
        // The lock number is not copied, so the target keeps its own range in the lock file.
        password_ = other->password_;
        passwordLastChanged_ = other->passwordLastChanged_;
        loginDisabled_ = other->loginDisabled_;
        userReserved_ = other->userReserved_;
        roles_->Assign(*other->roles_);
    }
}

void TORXUser::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXAuthorization::SaveToStream(stream, structureOnly);
    // The order of these fields is the stream format. LoadFromStream reads them in the same order,
    // ending with the granted roles.
    stream.WriteString(password_);
    stream.WriteInt64(passwordLastChanged_);
    stream.WriteBoolean(loginDisabled_);
    stream.WriteInt32(lockNumber_);
    stream.WriteInt32(userReserved_);
    roles_->SaveToStream(stream, structureOnly);
}

void TORXUser::LoadFromStream(TORXMemoryStream& stream) {
    TORXAuthorization::LoadFromStream(stream);
    password_ = stream.ReadString();
    // Streams older than format 204 don't contain this timestamp. Reading it anyway would consume
    // the bytes of the fields behind it, so it is set to 0 instead.
    passwordLastChanged_ = GetVersion() >= kFormatVersion204 ? stream.ReadInt64() : 0;
    loginDisabled_ = stream.ReadBoolean();
    lockNumber_ = stream.ReadInt32();
    userReserved_ = stream.ReadInt32();
    roles_->LoadFromStream(stream);
}

void TORXUser::Validate() {
    TORXAuthorization::Validate();
    roles_->Validate();
}

// ---------------------------------------------------------------------------
// Privileges

TORXPrivilege::TORXPrivilege(TORXConfig* root) : TORXConfigObject(root) {}

void TORXPrivilege::SetPrivilegeKind(std::int32_t kind) {
    // Setting the same kind again doesn't mark the privilege modified.
    if (kind == privilegeKind_) return;
    privilegeKind_ = kind;
    SetModified(true);
}

TORXAuthorization* TORXPrivilege::GetGrantee() {
    if (grantee_ == nullptr && Root() != nullptr)
        grantee_ = static_cast<TORXAuthorization*>(Root()->Authorizations().FindByName(granteeName_));
    return grantee_;
}

void TORXPrivilege::SetGrantee(TORXAuthorization* grantee) {
    grantee_ = grantee;
    const std::string name = grantee != nullptr ? grantee->Name() : std::string();
    // A null grantee is stored as an empty name. As with the grantor, a difference in case alone
    // keeps the stored text.
    if (!SameTextNoCase(name, granteeName_)) {
        granteeName_ = name;
        SetModified(true);
    }
}

TORXUser* TORXPrivilege::GetGrantor() {
    if (grantor_ == nullptr && Root() != nullptr) {
        grantor_ = static_cast<TORXUser*>(Root()->Users().FindByName(grantorName_));
        // As with granted roles, an unknown grantor is shown as the System user while the stored
        // name remains.
        if (grantor_ == nullptr) grantor_ = Root()->SystemUser();
    }
    return grantor_;
}

void TORXPrivilege::SetGrantor(TORXUser* grantor) {
    grantor_ = grantor;
    const std::string name = grantor != nullptr ? grantor->Name() : std::string();
    if (!SameTextNoCase(name, grantorName_)) {
        grantorName_ = name;
        SetModified(true);
    }
}

// For a privilege the owner is whatever object it was granted on, so the result isn't cast to a
// particular type.
TORXConfigObject* TORXPrivilege::Holder() const { return ListOwner(*this); }

// Privileges of one kind for different grantees all have the same name, which is why
// TORXPrivileges compares the grantee too.
std::string TORXPrivilege::GetName() const { return GetPrivilegeName(privilegeKind_); }

std::string TORXPrivilege::GetTypeName() const { return "privilege"; }

void TORXPrivilege::ClearDependents() {
    TORXConfigObject::ClearDependents();
    grantee_ = nullptr;
    grantor_ = nullptr;
}

void TORXPrivilege::RegisterAsDependentOf(TORXConfigObject& object) {
    if (!IsAuthorization(object)) return;
    if (!SameTextNoCase(object.Name(), granteeName_) && !SameTextNoCase(object.Name(), grantorName_))
        return;
    // Registered once even if the authorization is both grantee and grantor.
    if (TORXConfigObject* holder = Holder()) object.GetDependents().AddReference(holder);
}

void TORXPrivilege::UpdateReferencedName(TORXConfigObject& object, const std::string& newName) {
    if (!IsAuthorization(object)) return;
    // Both roles are tested on their own, because one user can be grantee and grantor of the same
    // privilege and then both names must follow the rename.
    const bool grantee = SameTextNoCase(object.Name(), granteeName_);
    const bool grantor = SameTextNoCase(object.Name(), grantorName_);
    if (grantee) {
        granteeName_ = newName;
        grantee_ = nullptr;
    }
    if (grantor) {
        grantorName_ = newName;
        grantor_ = nullptr;
    }
    if (grantee || grantor) SetModified(true);
}

void TORXPrivilege::DropReferenceTo(TORXConfigObject& object) {
    // Handles only the grantor. Privileges held by the dropped authorization are deleted by
    // TORXPrivilegedConfigObject::DropReferenceTo, which owns the list.
    if (!IsAuthorization(object) || !SameTextNoCase(object.Name(), grantorName_)) return;
    grantorName_ = SystemUserName(Root());
    grantor_ = nullptr;
    SetModified(true);
}

std::int32_t TORXPrivilege::GetMemorySize() const {
    return TORXConfigObject::GetMemorySize() + TextMemorySize(granteeName_) +
           TextMemorySize(grantorName_);
}

void TORXPrivilege::Assign(const TORXConfigObject& source) {
    TORXConfigObject::Assign(source);
    if (const auto* other = dynamic_cast<const TORXPrivilege*>(&source)) {
        privilegeKind_ = other->privilegeKind_;
        granteeName_ = other->granteeName_;
        grantorName_ = other->grantorName_;
        // As in TORXUserRole::Assign, the pointers are looked up again in this object's own
        // configuration.
        grantee_ = nullptr;
        grantor_ = nullptr;
    }
}

bool TORXPrivilege::IsEqual(const TORXConfigObject& other) const {
    const auto* p = dynamic_cast<const TORXPrivilege*>(&other);
    return p != nullptr && p->privilegeKind_ == privilegeKind_ &&
           SameTextNoCase(p->granteeName_, granteeName_) &&
           SameTextNoCase(p->grantorName_, grantorName_);
}

void TORXPrivilege::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXConfigObject::SaveToStream(stream, structureOnly);
    // The kind is stored as its number, which fixes the order of kPrivilegeNames, and the two
    // names follow as text.
    stream.WriteInt32(privilegeKind_);
    stream.WriteString(granteeName_);
    stream.WriteString(grantorName_);
}

void TORXPrivilege::LoadFromStream(TORXMemoryStream& stream) {
    TORXConfigObject::LoadFromStream(stream);
    privilegeKind_ = stream.ReadInt32();
    granteeName_ = stream.ReadString();
    grantorName_ = stream.ReadString();
    grantee_ = nullptr;
    grantor_ = nullptr;
}

TORXPrivileges::TORXPrivileges(TORXConfig* root) : TORXConfigObjects(root) {}

std::unique_ptr<TORXConfigObject> TORXPrivileges::CreateItem() {
    return std::make_unique<TORXPrivilege>(Root());
}

std::string TORXPrivileges::GetTypeName() const { return "privilege"; }

bool TORXPrivileges::SameName(const TORXConfigObject& a, const TORXConfigObject& b) const {
    const auto* x = dynamic_cast<const TORXPrivilege*>(&a);
    const auto* y = dynamic_cast<const TORXPrivilege*>(&b);
    // The grantor plays no part, so a grantee can have each kind only once on an object, however
    // many users might grant it.
    return x != nullptr && y != nullptr && x->PrivilegeKind() == y->PrivilegeKind() &&
           SameTextNoCase(x->GranteeName(), y->GranteeName());
}

std::string TORXPrivileges::SameNameKey(const TORXConfigObject& item) const {
    const auto* p = dynamic_cast<const TORXPrivilege*>(&item);
    if (p == nullptr) return {};
    // Gives the same answer as SameName, with folding in place of the comparison without case. The
    // bar keeps the parts apart: kind 1 for grantee "0A" and kind 10 for grantee "A" would
    // otherwise both begin as "10A".
    return IntegerToText(p->PrivilegeKind()) + '|' + FoldObjectName(p->GranteeName());
}

bool TORXPrivileges::GetModified() const {
    // A list that belongs to an object has no state of its own and reports the object's, matching
    // SetModified below.
    return Parent() != nullptr ? Parent()->GetModified() : TORXConfigObjects::GetModified();
}

void TORXPrivileges::SetModified(bool) {
    // Any change of the grants is a change of the object.
    if (Parent() != nullptr) Parent()->SetModified(true);
}

// ---------------------------------------------------------------------------
// Privileged objects

TORXPrivilegedConfigObject::TORXPrivilegedConfigObject(TORXConfig* root)
    : TORXLockableConfigObject(root), privileges_(std::make_unique<TORXPrivileges>(root)) {
    // Without the parent, changes to the privileges would not mark this object modified and Holder
    // would find nothing.
    privileges_->SetParent(this);
    // A new object belongs to the System user until SetOwner says otherwise. The name is empty if
    // that user doesn't exist yet.
    ownerName_ = SystemUserName(root);
}

TORXPrivilegedConfigObject::~TORXPrivilegedConfigObject() = default;

std::string TORXPrivilegedConfigObject::GetTypeName() const { return "privileged object"; }

void TORXPrivilegedConfigObject::CreateOwned(TORXUser* owner) { SetOwner(owner); }

TORXUser* TORXPrivilegedConfigObject::GetOwner() {
    if (owner_ != nullptr || Root() == nullptr) return owner_;
    // The name is the normal reference; the ID serves only when no name is known, as after loading
    // an old stream. Both searches demand that the user exist.
    if (!ownerName_.empty()) {
        owner_ = static_cast<TORXUser*>(Root()->Users().FindByName(ownerName_, true));
    } else {
        owner_ = static_cast<TORXUser*>(Root()->Users().FindByID(ownerID_, true));
        // From now on the owner is known by name, so later searches and the next save no longer
        // depend on the ID.
        ownerName_ = owner_->Name();
    }
    return owner_;
}

void TORXPrivilegedConfigObject::SetOwner(TORXUser* owner) {
    // A missing owner or one without a name can't be stored as a reference, so the System user
    // takes over the object.
    if (owner == nullptr || owner->Name().empty()) {
        owner_ = Root() != nullptr ? Root()->SystemUser() : nullptr;
        ownerName_ = SystemUserName(Root());
        return;
    }
    owner_ = owner;
    ownerName_ = owner->Name();
}

std::int32_t TORXPrivilegedConfigObject::FindPrivilegeGrant(const TORXAuthorization& grantee,
                                                            std::int32_t kind) const {
    const std::string& name = grantee.Name();
    // Looks at each privilege in turn and returns its position in the list, or -1. The position
    // holds only until the list changes.
    for (std::int32_t i = 0; i < privileges_->Count(); ++i) {
        const TORXPrivilege* p = privileges_->Privilege(i);
        if (p->PrivilegeKind() == kind && SameTextNoCase(p->GranteeName(), name)) return i;
    }
    return -1;
}

bool TORXPrivilegedConfigObject::GrantPrivilege(TORXUser* grantor, TORXAuthorization& grantee,
                                                std::int32_t kind) {
    // The result tells whether the grantee already had the privilege: true means nothing was done
    // and the first grantor stays, false means it has just been added.
    if (FindPrivilegeGrant(grantee, kind) >= 0) return true;
    auto item = privileges_->NewItem();
    auto* privilege = static_cast<TORXPrivilege*>(item.get());
    privilege->SetPrivilegeKind(kind);
    privilege->SetGrantee(&grantee);
    privilege->SetGrantor(grantor);
    privileges_->Add(std::move(item));
    // The cached set was computed without this privilege, so it must be worked out again at the
    // next check.
    ResetPrivilegeCache();
    return false;
}

void TORXPrivilegedConfigObject::RevokePrivilege(const TORXAuthorization& grantee,
                                                 std::int32_t kind) {
    const std::int32_t at = FindPrivilegeGrant(grantee, kind);
    // Nothing to revoke, so the list, its modified state and the cache stay untouched.
    if (at < 0) return;
    privileges_->Delete(at);  // the returned privilege is freed
    ResetPrivilegeCache();
}

void TORXPrivilegedConfigObject::RevokeAllPrivileges(const TORXAuthorization& grantee) {
    // Tries each single kind; RevokePrivilege ignores those the grantee doesn't have.
    for (std::int32_t kind = pkSelect; kind <= pkExecute; ++kind) RevokePrivilege(grantee, kind);
}

TORXPrivilegeSet TORXPrivilegedConfigObject::AllPrivilegeKinds() const { return kAllPrivilegeKinds; }

TORXPrivilegeSet TORXPrivilegedConfigObject::PublicPrivilegeKinds() const {
    return PrivilegeBit(pkSelect) | PrivilegeBit(pkInsert) | PrivilegeBit(pkUpdate) |
           PrivilegeBit(pkDelete);
}

void TORXPrivilegedConfigObject::GrantAllPrivileges(TORXUser* grantor, TORXAuthorization& grantee) {
    const TORXPrivilegeSet kinds = AllPrivilegeKinds();
    for (std::int32_t kind = pkSelect; kind <= pkExecute; ++kind)
        if (kinds & PrivilegeBit(kind)) GrantPrivilege(grantor, grantee, kind);
}

void TORXPrivilegedConfigObject::GrantPublicPrivileges(TORXUser* grantor,
                                                       TORXAuthorization& grantee) {
    // Same steps as GrantAllPrivileges, but with the smaller set of Select, Insert, Update and
    // Delete.
    const TORXPrivilegeSet kinds = PublicPrivilegeKinds();
    for (std::int32_t kind = pkSelect; kind <= pkExecute; ++kind)
        if (kinds & PrivilegeBit(kind)) GrantPrivilege(grantor, grantee, kind);
}

void TORXPrivilegedConfigObject::GrantDefaultPrivileges() {
    TORXConfig* root = Root();
    if (root == nullptr) return;
    TORXUser* system = root->SystemUser();
    // Asking for the owner may search for it and raise an error, which happens here before any
    // privilege has been granted.
    TORXUser* owner = GetOwner();
    // If the System user owns the object, the owner's grant below covers it, so it is left out
    // here. Every grant in this method names the System user as grantor.
    if (system != nullptr && owner != system) GrantAllPrivileges(system, *system);
    if (TORXRole* admins = root->AdministratorsRole()) GrantAllPrivileges(system, *admins);
    if (owner != nullptr) GrantAllPrivileges(system, *owner);
    // System objects give nothing to the public role; access to them comes from the grants above.
    if (!System())
        if (TORXRole* publicRole = root->PublicRole()) GrantPublicPrivileges(system, *publicRole);
}

void TORXPrivilegedConfigObject::GrantOwnerAllPrivileges() {
    TORXUser* owner = GetOwner();
    if (owner != nullptr) GrantAllPrivileges(Root() != nullptr ? Root()->SystemUser() : nullptr, *owner);
}

void TORXPrivilegedConfigObject::ResetPrivilegeCache() {
    // Clearing the flag is what forces the next check to rebuild; the other two values are reset
    // so that nothing of the last user remains.
    cacheValid_ = false;
    cachedUserID_ = 0;
    effectivePrivileges_ = 0;
}

namespace {
// Each object stores the epoch at which its cache was filled. Advancing the counter makes all
// those caches out of date at once, without visiting the objects.
std::atomic<std::uint32_t> privilegeEpoch{0};
}  // namespace

// Relaxed order is enough for the counter's own value but doesn't order other memory, so threads
// that share the grants need their own synchronization.
std::uint32_t PrivilegeEpoch() { return privilegeEpoch.load(std::memory_order_relaxed); }

void AdvancePrivilegeEpoch() { privilegeEpoch.fetch_add(1, std::memory_order_relaxed); }

void TORXPrivilegedConfigObject::RefreshEffectivePrivileges(const TORXUser& user) {
    // Read before the privileges are examined. If the epoch advances meanwhile, the older value is
    // stored with the cache and the next call rebuilds it.
    const std::uint32_t epoch = PrivilegeEpoch();
    // The cache holds the result for one user only, so alternating between two users rebuilds it
    // on each call.
    if (cacheValid_ && cachedUserID_ == user.ID() && cachedEpoch_ == epoch) return;
    cacheValid_ = true;
    cachedUserID_ = user.ID();
    cachedEpoch_ = epoch;
    effectivePrivileges_ = 0;
    for (std::int32_t i = 0; i < privileges_->Count(); ++i) {
        TORXPrivilege* p = privileges_->Privilege(i);
        const TORXAuthorization* grantee = p->GetGrantee();
        // A stored grantee name with no matching user or role gives nobody any rights.
        if (grantee == nullptr) continue;
        bool counts = false;
        // A user's own privileges are matched by ID, a role's by whether the user holds the role,
        // and the results are combined. With Insert granted directly and Select through a role,
        // the user has both.
        if (const auto* u = dynamic_cast<const TORXUser*>(grantee))
            counts = u->ID() == user.ID();
        else if (const auto* r = dynamic_cast<const TORXRole*>(grantee))
            counts = user.HasRole(*r);
        // Kinds outside 0 to 31 have no bit in the set and are passed over, matching the test in
        // HasPrivilege.
        if (counts && p->PrivilegeKind() >= 0 && p->PrivilegeKind() < 32)
            effectivePrivileges_ |= PrivilegeBit(p->PrivilegeKind());
    }
}

bool TORXPrivilegedConfigObject::HasPrivilege(const TORXUser& user, std::int32_t kind) {
    // Kinds without a bit are refused before the set is built or a bit is computed.
    if (kind < 0 || kind >= 32) return false;
    RefreshEffectivePrivileges(user);
    return (effectivePrivileges_ & PrivilegeBit(kind)) != 0;
}

bool TORXPrivilegedConfigObject::IsVisibleTo(const TORXUser& user) {
    RefreshEffectivePrivileges(user);
    // Either one suffices, so an object that can only be executed is visible without the Select
    // privilege.
    return (effectivePrivileges_ & (PrivilegeBit(pkSelect) | PrivilegeBit(pkExecute))) != 0;
}

void TORXPrivilegedConfigObject::SetSystem(bool system) {
    TORXLockableConfigObject::SetSystem(system);
    // Passed on so that the privileges share the object's state; the two setters below follow the
    // same pattern.
    privileges_->SetSystem(system);
}

void TORXPrivilegedConfigObject::SetTemporary(bool temporary) {
    TORXLockableConfigObject::SetTemporary(temporary);
    privileges_->SetTemporary(temporary);
}

void TORXPrivilegedConfigObject::SetSessionTemporary(bool sessionTemporary) {
    TORXLockableConfigObject::SetSessionTemporary(sessionTemporary);
    privileges_->SetSessionTemporary(sessionTemporary);
}

void TORXPrivilegedConfigObject::ClearDependents() {
    TORXLockableConfigObject::ClearDependents();
    // The cached rights and the owner pointer were both derived from users and roles that may be
    // about to change. The owner's name stays, so GetOwner can find it again.
    ResetPrivilegeCache();
    owner_ = nullptr;
}

void TORXPrivilegedConfigObject::ClearAllDependents() {
    TORXLockableConfigObject::ClearAllDependents();
    privileges_->ClearAllDependents();
}

void TORXPrivilegedConfigObject::RegisterAsDependentOf(TORXConfigObject& object) {
    // Ownership makes this object a dependent by itself; the list then adds it for privileges
    // received or granted.
    if (IsAuthorization(object) && SameTextNoCase(object.Name(), ownerName_))
        object.GetDependents().AddReference(this);
    privileges_->RegisterAsDependentOf(object);
}

void TORXPrivilegedConfigObject::UpdateReferencedName(TORXConfigObject& object,
                                                      const std::string& newName) {
    // Compares with the old name, so it has to run before the object is renamed. The owner and the
    // privileges are separate references and each needs its own update.
    if (IsAuthorization(object) && SameTextNoCase(object.Name(), ownerName_)) {
        ownerName_ = newName;
        owner_ = nullptr;
        SetModified(true);
    }
    privileges_->UpdateReferencedName(object, newName);
}

void TORXPrivilegedConfigObject::DropReferenceTo(TORXConfigObject& object) {
    if (!IsAuthorization(object)) return;
    // An object outlives its owner and passes to the System user.
    if (SameTextNoCase(object.Name(), ownerName_)) {
        ownerName_ = SystemUserName(Root());
        owner_ = nullptr;
        SetModified(true);
    }
    bool dropped = false;
    // Runs backwards because deleting moves later entries down by one. With entries 0 to 2,
    // deleting 1 moves the old 2 to position 1, but that one has already been examined.
    for (std::int32_t i = privileges_->Count() - 1; i >= 0; --i) {
        if (!SameTextNoCase(privileges_->Privilege(i)->GranteeName(), object.Name())) continue;
        privileges_->Delete(i);  // the returned privilege is freed
        dropped = true;
    }
    if (dropped) ResetPrivilegeCache();
    // Privileges the dropped authorization granted to others stay, granted
    // by the System user from now on; otherwise they would keep naming it
    // and the drop would find them still depending on it.
    privileges_->DropReferenceTo(object);
}

std::int32_t TORXPrivilegedConfigObject::GetMemorySize() const {
    return TORXLockableConfigObject::GetMemorySize() + TextMemorySize(ownerName_) +
           privileges_->GetMemorySize();
}

std::int32_t TORXPrivilegedConfigObject::GetObjectCount() const {
    return TORXLockableConfigObject::GetObjectCount() + privileges_->GetObjectCount();
}

void TORXPrivilegedConfigObject::Assign(const TORXConfigObject& source) {
    TORXLockableConfigObject::Assign(source);
    if (const auto* other = dynamic_cast<const TORXPrivilegedConfigObject*>(&source)) {
        ownerName_ = other->ownerName_;
        // Only the name is taken over, so the owner is looked up in this object's own
        // configuration.
        owner_ = nullptr;
        privileges_->Assign(*other->privileges_);
        // The whole privilege list was replaced, so rights computed from the old one no longer
        // hold.
        ResetPrivilegeCache();
    }
}

bool TORXPrivilegedConfigObject::IsEqual(const TORXConfigObject& other) const {
    const auto* p = dynamic_cast<const TORXPrivilegedConfigObject*>(&other);
    // The owner isn't compared, so two objects that differ only in their owner count as equal.
    return p != nullptr && TORXLockableConfigObject::IsEqual(other) &&
           privileges_->IsEqual(*p->privileges_);
}

void TORXPrivilegedConfigObject::SaveToStream(TORXMemoryStream& stream, bool structureOnly) {
    TORXLockableConfigObject::SaveToStream(stream, structureOnly);
    // A stream with only the structure ends before the owner and the privileges. LoadFromStream
    // reads both, so it needs a stream saved with structureOnly false.
    if (structureOnly) return;
    stream.WriteString(ownerName_);
    privileges_->SaveToStream(stream, false);
}

void TORXPrivilegedConfigObject::LoadFromStream(TORXMemoryStream& stream) {
    TORXLockableConfigObject::LoadFromStream(stream);
    // Has to be cleared before the version branch: GetOwner returns a cached owner at once and
    // would otherwise never search for the ID just read.
    owner_ = nullptr;
    // From format 200 on the owner is stored by name, so the ID is reset to 0 and no search is
    // needed during the load.
    if (GetVersion() >= kFormatVersion200) {
        ownerName_ = stream.ReadString();
        ownerID_ = 0;
    } else {
        // Older streams name the owner by ID; the name is filled in now so
        // that the next save writes it (error 401 when no such user).
        ownerID_ = stream.ReadInt32();
        ownerName_.clear();
        GetOwner();
    }
    privileges_->LoadFromStream(stream);
    // The list was read without going through GrantPrivilege, so the cache must be reset here.
    ResetPrivilegeCache();
}

void TORXPrivilegedConfigObject::Validate() {
    TORXLockableConfigObject::Validate();
    privileges_->Validate();
}

TORXPrivilegedConfigObjects::TORXPrivilegedConfigObjects(TORXConfig* root)
    : TORXConfigObjects(root) {}

std::unique_ptr<TORXPrivilegedConfigObject> TORXPrivilegedConfigObjects::CreateItemForOwner(
    TORXUser* owner) {
    auto item = std::make_unique<TORXPrivilegedConfigObject>(Root());
    // Sets just the owner. Parent and flags are added by NewItemForOwner, which is the call to use
    // for an item meant for this list.
    item->CreateOwned(owner);
    return item;
}

std::unique_ptr<TORXPrivilegedConfigObject> TORXPrivilegedConfigObjects::NewItemForOwner(
    TORXUser* owner) {
    auto item = CreateItemForOwner(owner);
    // Mirrors the list's state onto the new object. Each setter also passes its flag to the
    // object's privilege list. The object isn't in the list yet; the caller owns it until it is
    // added.
    item->SetParent(this);
    if (System()) item->SetSystem(true);
    if (Temporary()) item->SetTemporary(true);
    if (SessionTemporary()) item->SetSessionTemporary(true);
    return item;
}

namespace {
TORXPrivilegedConfigObject* CheckVisible(TORXConfigObject* found, TORXUser* user, bool mustExist,
                                         const std::function<void()>& raiseMissing) {
    auto* object = static_cast<TORXPrivilegedConfigObject*>(found);
    // Visibility is tested only when a user is given and the object must exist; otherwise the
    // found object is returned as it is. A hidden object is reported with the same error as a
    // missing one, so the error doesn't reveal that it exists.
    if (object != nullptr && user != nullptr && mustExist && !object->IsVisibleTo(*user))
        raiseMissing();
    return object;
}
}  // namespace

TORXPrivilegedConfigObject* TORXPrivilegedConfigObjects::FindByIDForUser(std::int32_t id,
                                                                         TORXUser* user,
                                                                         bool mustExist) {
    // With mustExist set, FindByID itself deals with an unknown ID; the function passed along
    // covers an object that was found but isn't visible to the user.
    return CheckVisible(FindByID(id, mustExist), user, mustExist, [&] { RaiseNotFoundByID(id); });
}

TORXPrivilegedConfigObject* TORXPrivilegedConfigObjects::FindByNameForUser(const std::string& name,
                                                                           TORXUser* user,
                                                                           bool mustExist) {
    return CheckVisible(FindByName(name, mustExist), user, mustExist,
                        [&] { RaiseNotFoundByName(name); });
}

TORXPrivilegedConfigObject* TORXPrivilegedConfigObjects::FindByStoredNameForUser(
    const std::string& name, TORXUser* user, bool mustExist) {
    // Differs from FindByNameForUser only in the search it uses; the error for a hidden object is
    // the same.
    return CheckVisible(FindByStoredName(name, mustExist), user, mustExist,
                        [&] { RaiseNotFoundByName(name); });
}

// ---------------------------------------------------------------------------
// Lists

TORXUsers::TORXUsers(TORXConfig* root) : TORXConfigObjects(root) {}

std::unique_ptr<TORXConfigObject> TORXUsers::CreateItem() { return std::make_unique<TORXUser>(Root()); }

std::string TORXUsers::GetTypeName() const { return "user"; }

void TORXUsers::CheckUniqueName(const TORXConfigObject& item) {
    // Users and roles share one set of names, so each list also asks the other, which would ask
    // back without end. Checking a new user goes to the users, then to the roles; the roles call
    // this method again, and it returns here.
    if (checkingNames_) return;
    checkingNames_ = true;
    try {
        TORXConfigObjects::CheckUniqueName(item);
        if (Root() != nullptr) Root()->Roles().CheckUniqueName(item);
    } catch (...) {
        // If the flag stayed set after a duplicate name was reported, all later checks on this
        // list would be skipped.
        checkingNames_ = false;
        throw;
    }
    checkingNames_ = false;
}

void TORXUsers::ItemsChanged() {
    TORXConfigObjects::ItemsChanged();
    // The list of all authorizations combines users and roles, so it is rebuilt whenever either
    // changes; searches for a grantee depend on it.
    if (Root() != nullptr) Root()->RebuildAuthorizations();
}

const TORXSystemTableDef* TORXUsers::GetSystemTableDef() const { return &kUsersTable; }

TORXRoles::TORXRoles(TORXConfig* root) : TORXConfigObjects(root) {}

std::unique_ptr<TORXConfigObject> TORXRoles::CreateItem() { return std::make_unique<TORXRole>(Root()); }

std::string TORXRoles::GetTypeName() const { return "role"; }

void TORXRoles::CheckUniqueName(const TORXConfigObject& item) {
    // The counterpart of TORXUsers::CheckUniqueName, with a flag of its own, so the mutual calls
    // end whichever list the check starts from.
    if (checkingNames_) return;
    checkingNames_ = true;
    try {
        TORXConfigObjects::CheckUniqueName(item);
        if (Root() != nullptr) Root()->Users().CheckUniqueName(item);
    } catch (...) {
        checkingNames_ = false;
        throw;
    }
    checkingNames_ = false;
}

void TORXRoles::ItemsChanged() {
    TORXConfigObjects::ItemsChanged();
    // Keeps grantee searches by name up to date with added or removed roles.
    if (Root() != nullptr) Root()->RebuildAuthorizations();
}

const TORXSystemTableDef* TORXRoles::GetSystemTableDef() const { return &kRolesTable; }

// This list defines no item creation of its own here; RebuildAuthorizations is called for it when
// users or roles change.
TORXAuthorizations::TORXAuthorizations(TORXConfig* root) : TORXConfigObjects(root, false) {}

std::string TORXAuthorizations::GetTypeName() const { return "authorization"; }

const TORXSystemTableDef* TORXAuthorizations::GetSystemTableDef() const {
    return &kAuthorizationsTable;
}

}  // namespace halvo
