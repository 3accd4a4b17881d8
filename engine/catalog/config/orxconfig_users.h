// Authorizations, users, roles and privileges of the configuration.
//
// Users and roles are authorizations and share one name space. A user holds
// its password and the roles granted to it (TORXUserRoles, owned). Every
// privileged object (databases, stores, and in each catalog the schemas,
// tables, views and routines) names its owner and owns the privileges granted
// on it, each naming a kind, a grantee (user or role) and a grantor (user).
// References between them are names or IDs, resolved on use into cached
// pointers that ClearDependents drops (the file base clears them after every
// commit and cancel), so a reload never leaves a pointer to a freed object.
//
// Effective privileges: for one user at a time each privileged object caches
// the bit set of the kinds the user holds directly or through a role granted
// directly to the user (roles do not nest). Every grant and revoke on the
// object, ClearDependents and a dropped grantee reset the cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "orxconfig_lockable.h"

namespace halvo {

class TORXRole;
class TORXUser;
class TORXPrivileges;

// Privilege kinds.
constexpr std::int32_t pkSelect = 0;
constexpr std::int32_t pkInsert = 1;
constexpr std::int32_t pkUpdate = 2;
constexpr std::int32_t pkDelete = 3;
constexpr std::int32_t pkCreate = 4;
constexpr std::int32_t pkAlter = 5;
constexpr std::int32_t pkDrop = 6;
constexpr std::int32_t pkMaintain = 7;
constexpr std::int32_t pkBackup = 8;
constexpr std::int32_t pkRestore = 9;
constexpr std::int32_t pkExecute = 10;
// A word of GRANT and REVOKE only: never stored.
constexpr std::int32_t pkAll = 11;

// The kind's name ("Select" ... "All"); empty outside 0 to 11.
std::string GetPrivilegeName(std::int32_t kind);
// The kind whose name equals the text ignoring case, or -1.
std::int32_t FindPrivilegeKind(const std::string& text);

// A bit set of privilege kinds: bit k for kind k.
using TORXPrivilegeSet = std::uint32_t;
constexpr TORXPrivilegeSet PrivilegeBit(std::int32_t kind) { return TORXPrivilegeSet{1} << kind; }
// Kinds 0 to 10.
constexpr TORXPrivilegeSet kAllPrivilegeKinds = (TORXPrivilegeSet{1} << 11) - 1;

// StateBits of privileged objects (set by the table and database managers).
constexpr std::uint8_t sbInTransaction = 1;
constexpr std::uint8_t sbTransactionStarted = 2;
constexpr std::uint8_t sbRepairing = 4;
constexpr std::uint8_t sbAltering = 8;

// ---- authorizations ---------------------------------------------------------------------------

class TORXAuthorization : public TORXLockableConfigObject {
public:
    explicit TORXAuthorization(TORXConfig* root);

    std::string GetTypeName() const override;
    bool HasAttributes() const override { return true; }
    // The configuration's users, roles and the other lists whose items can
    // name an authorization (databases, jobs, stores).
    void CollectDependents() override;
    void DoPropagateRename(const std::string& newName) override;
    void DoPropagateDrop() override;
};

class TORXRole : public TORXAuthorization {
public:
    explicit TORXRole(TORXConfig* root);
    std::string GetTypeName() const override;
};

// A role granted to a user; its Parent is the user's role list.
class TORXUserRole : public TORXConfigObject {
public:
    explicit TORXUserRole(TORXConfig* root);

    std::int32_t RoleID() const { return roleID_; }
    const std::string& GrantorName() const { return grantorName_; }
    // The cached role, else the configuration's role of RoleID (error 401).
    TORXRole* GetRole();
    // Caches the role; a different ID is stored and marks modified.
    void SetRole(TORXRole* role);
    // The cached grantor, else the user named GrantorName, else the System user.
    TORXUser* GetGrantor();
    // Caches the user; a name differing ignoring case is stored and marks modified.
    void SetGrantor(TORXUser* grantor);
    // The user that holds this grant (the owner of the role list), or null.
    TORXUser* Holder() const;

    std::string GetName() const override;
    bool HasName() const override { return false; }
    std::string GetTypeName() const override;
    void ClearDependents() override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    void DropReferenceTo(TORXConfigObject& object) override;
    std::int32_t GetMemorySize() const override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;

private:
    TORXRole* role_ = nullptr;
    std::int32_t roleID_ = 0;
    TORXUser* grantor_ = nullptr;
    std::string grantorName_;
};

// A user's granted roles; two grants are the same when they name one role.
class TORXUserRoles : public TORXConfigObjects {
public:
    explicit TORXUserRoles(TORXConfig* root);

    TORXUserRole* UserRole(std::int32_t index) const {
        return static_cast<TORXUserRole*>(Item(index));
    }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    bool SameName(const TORXConfigObject& a, const TORXConfigObject& b) const override;
    std::string SameNameKey(const TORXConfigObject& item) const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

// The longest password a user may have (the "Users" table's column).
constexpr std::size_t kMaxUserPasswordLength = 40;

class TORXUser : public TORXAuthorization {
public:
    explicit TORXUser(TORXConfig* root);
    ~TORXUser() override;

    const std::string& Password() const { return password_; }
    std::int64_t PasswordLastChanged() const { return passwordLastChanged_; }
    bool LoginDisabled() const { return loginDisabled_; }
    std::int32_t LockNumber() const { return lockNumber_; }
    std::int32_t UserReserved() const { return userReserved_; }
    TORXUserRoles& Roles() const { return *roles_; }

    // Error 100 "... (The user password cannot be blank)" for an empty text,
    // "... (The user password cannot be longer than 40 characters)" for a
    // longer one;
    // the same text (case-sensitive) changes nothing; otherwise the password
    // and the time of the change are stored and the user marked modified.
    void SetPassword(const std::string& password);
    void SetLockNumber(std::int32_t lockNumber);
    // The granted role named like the role, or null.
    TORXUserRole* FindRole(const TORXRole& role) const;
    bool HasRole(const TORXRole& role) const { return FindRole(role) != nullptr; }
    void GrantRole(TORXUser* grantor, TORXRole& role);
    void RevokeRole(const TORXRole& role);

    // True when the user is not the System user, may log in and the password
    // equals Password case-sensitively (trailing blanks ignored).
    virtual bool CheckPassword(const std::string& password) const;

    std::string GetTypeName() const override;
    std::int64_t GetLockOffset(std::uint8_t type) const override;
    std::int64_t GetLockLength(std::uint8_t type) const override;
    void SetSystem(bool system) override;
    void SetTemporary(bool temporary) override;
    void SetSessionTemporary(bool sessionTemporary) override;
    void ClearAllDependents() override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    void DropReferenceTo(TORXConfigObject& object) override;
    std::int32_t GetMemorySize() const override;
    std::int32_t GetObjectCount() const override;
    void Assign(const TORXConfigObject& source) override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    void Validate() override;

private:
    std::string password_;
    std::int64_t passwordLastChanged_ = 0;
    bool loginDisabled_ = false;
    std::int32_t lockNumber_ = 0;
    std::int32_t userReserved_ = 4096;
    std::unique_ptr<TORXUserRoles> roles_;
};

// ---- privileges -------------------------------------------------------------------------------

// One kind granted on a privileged object; its Parent is the object's
// privilege list.
class TORXPrivilege : public TORXConfigObject {
public:
    explicit TORXPrivilege(TORXConfig* root);

    std::int32_t PrivilegeKind() const { return privilegeKind_; }
    const std::string& GranteeName() const { return granteeName_; }
    const std::string& GrantorName() const { return grantorName_; }
    void SetPrivilegeKind(std::int32_t kind);
    // The cached grantee, else the authorization named GranteeName, or null.
    TORXAuthorization* GetGrantee();
    void SetGrantee(TORXAuthorization* grantee);
    // The cached grantor, else the user named GrantorName, else the System user.
    TORXUser* GetGrantor();
    void SetGrantor(TORXUser* grantor);
    // The privileged object the grant is on, or null.
    TORXConfigObject* Holder() const;

    std::string GetName() const override;
    bool HasName() const override { return false; }
    std::string GetTypeName() const override;
    void ClearDependents() override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    void DropReferenceTo(TORXConfigObject& object) override;
    std::int32_t GetMemorySize() const override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;

private:
    std::int32_t privilegeKind_ = 0;
    TORXAuthorization* grantee_ = nullptr;
    std::string granteeName_;
    TORXUser* grantor_ = nullptr;
    std::string grantorName_;
};

// The privileges of one object; two are the same when they grant one kind to
// one grantee. Its modified flag is its owning object's.
class TORXPrivileges : public TORXConfigObjects {
public:
    explicit TORXPrivileges(TORXConfig* root);

    TORXPrivilege* Privilege(std::int32_t index) const {
        return static_cast<TORXPrivilege*>(Item(index));
    }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    bool SameName(const TORXConfigObject& a, const TORXConfigObject& b) const override;
    std::string SameNameKey(const TORXConfigObject& item) const override;
    bool GetModified() const override;
    void SetModified(bool modified) override;
};

// The count of configuration and catalog loads from their files in this
// process. An object's cached effective privileges hold only while the count
// they were computed at is current: a reload can change the privileges of
// any object and the roles any user holds, in another root than the one
// reloaded (a role granted in the configuration opens tables of a catalog).
std::uint32_t PrivilegeEpoch();
// A root was loaded from its file: every cached answer is computed again.
void AdvancePrivilegeEpoch();

// The base of every object that names an owner and carries privileges.
class TORXPrivilegedConfigObject : public TORXLockableConfigObject {
public:
    // Owner: the System user.
    explicit TORXPrivilegedConfigObject(TORXConfig* root);
    ~TORXPrivilegedConfigObject() override;

    const std::string& OwnerName() const { return ownerName_; }
    std::int32_t OwnerID() const { return ownerID_; }
    TORXPrivileges& Privileges() const { return *privileges_; }
    bool CacheValid() const { return cacheValid_; }
    std::int32_t CachedUserID() const { return cachedUserID_; }
    TORXPrivilegeSet EffectivePrivileges() const { return effectivePrivileges_; }
    std::uint8_t StateBits() const { return stateBits_; }

    // The owner given (the System user when absent or unnamed).
    virtual void CreateOwned(TORXUser* owner);
    // The cached owner; else the user named OwnerName; else the user of
    // OwnerID, whose name is then stored (error 401 when missing).
    TORXUser* GetOwner();
    void SetOwner(TORXUser* owner);

    // The position of the first privilege of the kind granted to the
    // grantee (by name, ignoring case), or -1.
    std::int32_t FindPrivilegeGrant(const TORXAuthorization& grantee, std::int32_t kind) const;
    // True and nothing changed when the grant exists; otherwise the grant is
    // added, the cache reset, and the result false.
    bool GrantPrivilege(TORXUser* grantor, TORXAuthorization& grantee, std::int32_t kind);
    void RevokePrivilege(const TORXAuthorization& grantee, std::int32_t kind);
    // Kinds 0 to 10.
    void RevokeAllPrivileges(const TORXAuthorization& grantee);
    // The grants of a new object, all made by the System user: every kind of
    // the class to the System user (unless it owns the object), to
    // Administrators and to the owner, and the public kinds to Public unless
    // the object is System.
    void GrantDefaultPrivileges();
    void GrantOwnerAllPrivileges();
    void ResetPrivilegeCache();
    // The effective set of the user contains the kind.
    bool HasPrivilege(const TORXUser& user, std::int32_t kind);
    // The user holds Select or Execute.
    bool IsVisibleTo(const TORXUser& user);

    // The kinds GrantAllPrivileges and GrantPublicPrivileges grant: every
    // kind but All, and Select to Delete, unless a class says otherwise.
    virtual TORXPrivilegeSet AllPrivilegeKinds() const;
    virtual TORXPrivilegeSet PublicPrivilegeKinds() const;
    virtual void GrantAllPrivileges(TORXUser* grantor, TORXAuthorization& grantee);
    virtual void GrantPublicPrivileges(TORXUser* grantor, TORXAuthorization& grantee);
    virtual void SetInTransaction() { stateBits_ |= sbInTransaction; }
    virtual void ClearInTransaction() { stateBits_ &= static_cast<std::uint8_t>(~sbInTransaction); }
    virtual void SetTransactionStarted() { stateBits_ |= sbTransactionStarted; }
    virtual void ClearTransactionStarted() {
        stateBits_ &= static_cast<std::uint8_t>(~sbTransactionStarted);
    }
    virtual void SetRepairing() { stateBits_ |= sbRepairing; }
    virtual void ClearRepairing() { stateBits_ &= static_cast<std::uint8_t>(~sbRepairing); }
    virtual void SetAltering() { stateBits_ |= sbAltering; }
    virtual void ClearAltering() { stateBits_ &= static_cast<std::uint8_t>(~sbAltering); }

    std::string GetTypeName() const override;
    bool HasAttributes() const override { return true; }
    void SetSystem(bool system) override;
    void SetTemporary(bool temporary) override;
    void SetSessionTemporary(bool sessionTemporary) override;
    void ClearDependents() override;
    void ClearAllDependents() override;
    void RegisterAsDependentOf(TORXConfigObject& object) override;
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override;
    void DropReferenceTo(TORXConfigObject& object) override;
    std::int32_t GetMemorySize() const override;
    std::int32_t GetObjectCount() const override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    void Validate() override;

private:
    void RefreshEffectivePrivileges(const TORXUser& user);

    TORXUser* owner_ = nullptr;
    std::int32_t ownerID_ = 0;
    std::string ownerName_;
    std::unique_ptr<TORXPrivileges> privileges_;
    std::int32_t cachedUserID_ = 0;
    std::uint32_t cachedEpoch_ = 0;
    bool cacheValid_ = false;
    TORXPrivilegeSet effectivePrivileges_ = 0;
    std::uint8_t stateBits_ = 0;
};

// The base of the lists of privileged objects.
class TORXPrivilegedConfigObjects : public TORXConfigObjects {
public:
    explicit TORXPrivilegedConfigObjects(TORXConfig* root);

    // The owner-aware factory: each list makes its class with CreateOwned.
    virtual std::unique_ptr<TORXPrivilegedConfigObject> CreateItemForOwner(TORXUser* owner);
    // CreateItemForOwner with the list as Parent and the list's flags.
    virtual std::unique_ptr<TORXPrivilegedConfigObject> NewItemForOwner(TORXUser* owner);
    // The lookups; with mustExist set and a user given, an object the user
    // cannot see is reported missing (error 401). With mustExist false an
    // invisible object is returned.
    virtual TORXPrivilegedConfigObject* FindByIDForUser(std::int32_t id, TORXUser* user,
                                                         bool mustExist);
    virtual TORXPrivilegedConfigObject* FindByNameForUser(const std::string& name, TORXUser* user,
                                                           bool mustExist);
    virtual TORXPrivilegedConfigObject* FindByStoredNameForUser(const std::string& name,
                                                                 TORXUser* user, bool mustExist);
};

// ---- lists ------------------------------------------------------------------------------------

class TORXUsers : public TORXConfigObjects {
public:
    explicit TORXUsers(TORXConfig* root);

    TORXUser* User(std::int32_t index) const { return static_cast<TORXUser*>(Item(index)); }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    std::int32_t GetMaxCount() const override { return 4096; }
    // Users and roles share one name space.
    void CheckUniqueName(const TORXConfigObject& item) override;
    void ItemsChanged() override;
    const TORXSystemTableDef* GetSystemTableDef() const override;

private:
    bool checkingNames_ = false;
};

class TORXRoles : public TORXConfigObjects {
public:
    explicit TORXRoles(TORXConfig* root);

    TORXRole* Role(std::int32_t index) const { return static_cast<TORXRole*>(Item(index)); }
    std::unique_ptr<TORXConfigObject> CreateItem() override;
    std::string GetTypeName() const override;
    void CheckUniqueName(const TORXConfigObject& item) override;
    void ItemsChanged() override;
    const TORXSystemTableDef* GetSystemTableDef() const override;

private:
    bool checkingNames_ = false;
};

// Every user followed by every role; holds references only.
class TORXAuthorizations : public TORXConfigObjects {
public:
    explicit TORXAuthorizations(TORXConfig* root);

    TORXAuthorization* Authorization(std::int32_t index) const {
        return static_cast<TORXAuthorization*>(Item(index));
    }
    std::string GetTypeName() const override;
    const TORXSystemTableDef* GetSystemTableDef() const override;
};

}  // namespace halvo
