// Small configuration object classes that stand in for the objects of the
// configuration in the catalog tests: a lockable "user" with attributes and
// a stored lock number, its list with a chosen maximum; a "role" that holds
// a list of grants, each naming a user (the grants make the role a dependent
// of the users they name); and the lists that hold them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "orxconfig_lockable.h"
#include "orxconfig_object.h"
#include "orxconfig_root.h"
#include "orxstring.h"

namespace halvo::testing {

class TTestUser : public TORXLockableConfigObject {
public:
    explicit TTestUser(TORXConfig* root) : TORXLockableConfigObject(root) { ++live; }
    ~TTestUser() override { --live; }
    std::string GetTypeName() const override { return "user"; }
    bool HasAttributes() const override { return true; }
    std::int64_t GetLockOffset(std::uint8_t type) const override {
        return GetLockRangeOffset(TORXLockObject::User, type, lockNumber);
    }
    std::int64_t GetLockLength(std::uint8_t type) const override {
        return GetLockRangeLength(TORXLockObject::User, type);
    }
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override {
        TORXLockableConfigObject::SaveToStream(stream, structureOnly);
        stream.WriteInt32(lockNumber);
    }
    // A record named "Bad" fails after it was read, as a damaged field would.
    void LoadFromStream(TORXMemoryStream& stream) override {
        TORXLockableConfigObject::LoadFromStream(stream);
        lockNumber = stream.ReadInt32();
        if (Name() == "Bad") RaiseMetadataError("bad record", 0, 0);
    }
    // Asks the lists that can reference users.
    void CollectDependents() override {
        if (onCollect) onCollect(*this);
    }
    void DoPropagateRename(const std::string& newName) override {
        if (onRename) onRename(*this, newName);
    }
    void DoPropagateIDChange(std::int32_t newID) override {
        if (onIDChange) onIDChange(*this, newID);
    }

    std::int32_t lockNumber = 1;
    std::function<void(TTestUser&)> onCollect;
    std::function<void(TTestUser&, const std::string&)> onRename;
    std::function<void(TTestUser&, std::int32_t)> onIDChange;
    static inline std::int32_t live = 0;
};

class TTestUsers : public TORXConfigObjects {
public:
    explicit TTestUsers(TORXConfig* root, std::int32_t maxCount = 4096)
        : TORXConfigObjects(root), maxCount_(maxCount) {}
    std::unique_ptr<TORXConfigObject> CreateItem() override {
        return std::make_unique<TTestUser>(Root());
    }
    std::string GetTypeName() const override { return "user"; }
    std::int32_t GetMaxCount() const override { return maxCount_; }
    void ItemsChanged() override { ++itemsChanged; }
    TTestUser* User(std::int32_t index) const { return static_cast<TTestUser*>(Item(index)); }

    std::int32_t itemsChanged = 0;

private:
    std::int32_t maxCount_;
};

// A grant names a user; it registers its role (the owner of its list) as a
// dependent of that user and follows the user's renames.
class TTestGrant : public TORXConfigObject {
public:
    explicit TTestGrant(TORXConfig* root) : TORXConfigObject(root) {}
    std::string GetTypeName() const override { return "grant"; }
    bool HasName() const override { return false; }
    std::string GetName() const override { return "of " + userName; }
    // Registers the owning role once per field that names the object.
    void RegisterAsDependentOf(TORXConfigObject& object) override {
        if (failRegister) throw EORXRuntimeError("register failed");
        if (SameTextNoCase(object.Name(), userName)) object.GetDependents().AddReference(Owner());
        if (SameTextNoCase(object.Name(), grantorName))
            object.GetDependents().AddReference(Owner());
    }
    void UpdateReferencedName(TORXConfigObject& object, const std::string& newName) override {
        if (SameTextNoCase(object.Name(), userName)) userName = newName;
        if (SameTextNoCase(object.Name(), grantorName)) grantorName = newName;
        SetModified(true);
    }
    TORXConfigObject* Owner() const { return Parent() ? Parent()->Parent() : nullptr; }

    std::string userName;
    std::string grantorName;
    bool failRegister = false;
};

class TTestGrants : public TORXConfigObjects {
public:
    explicit TTestGrants(TORXConfig* root) : TORXConfigObjects(root) {}
    std::unique_ptr<TORXConfigObject> CreateItem() override {
        return std::make_unique<TTestGrant>(Root());
    }
    std::string GetTypeName() const override { return "grant"; }
    bool SameName(const TORXConfigObject& a, const TORXConfigObject& b) const override {
        return SameTextNoCase(static_cast<const TTestGrant&>(a).userName,
                              static_cast<const TTestGrant&>(b).userName);
    }
    std::string SameNameKey(const TORXConfigObject& item) const override {
        return FoldObjectName(static_cast<const TTestGrant&>(item).userName);
    }
};

// A role owns a list of grants.
class TTestRole : public TORXConfigObject {
public:
    explicit TTestRole(TORXConfig* root) : TORXConfigObject(root), grants(root) {
        grants.SetParent(this);
    }
    std::string GetTypeName() const override { return "role"; }
    TTestGrant* Grant(const std::string& userName, const std::string& grantorName = "") {
        auto grant = grants.NewItem();
        static_cast<TTestGrant&>(*grant).userName = userName;
        static_cast<TTestGrant&>(*grant).grantorName = grantorName;
        return static_cast<TTestGrant*>(grants.Add(std::move(grant)));
    }

    TTestGrants grants;
};

class TTestRoles : public TORXConfigObjects {
public:
    explicit TTestRoles(TORXConfig* root) : TORXConfigObjects(root) {}
    std::unique_ptr<TORXConfigObject> CreateItem() override {
        return std::make_unique<TTestRole>(Root());
    }
    std::string GetTypeName() const override { return "role"; }
    TTestRole* Role(std::int32_t index) const { return static_cast<TTestRole*>(Item(index)); }
    // Every role's grants register with the user.
    void RegisterAsDependentOf(TORXConfigObject& object) override {
        for (std::int32_t i = 0; i < Count(); ++i) Role(i)->grants.RegisterAsDependentOf(object);
    }
};

// Makes a named item of the list ready to be added.
inline std::unique_ptr<TORXConfigObject> MakeUser(TORXConfigObjects& list,
                                                  const std::string& name) {
    auto user = list.NewItem();
    user->SetName(name);
    return user;
}

// The code and message of the engine error an action raises (0 and "" when
// it raises none).
template <class F>
std::pair<std::int32_t, std::string> ErrorOf(F&& action) {
    try {
        action();
    } catch (const EORXException& e) {
        return {e.ErrorCode(), e.ErrorMessage()};
    }
    return {0, ""};
}

// A configuration with a user list and a role list attached as its members.
// Puts the configuration's ID counter back to where a configuration without
// built-in objects starts (2), through a stored configuration with empty
// lists, so that the test objects take IDs from 3 on.
inline void RestartIDCounter(TORXConfig& config) {
    TORXMemoryStream stream;
    stream.WriteCurrency(config.Version());
    stream.WriteInt32(2);
    for (int list = 0; list < 16; ++list) stream.WriteInt32(0);
    stream.Seek(soFromBeginning, 0);
    config.LoadFromStream(stream);
}

struct ConfigWithUsers {
    explicit ConfigWithUsers(const std::string& name = "", std::int32_t maxCount = 4096)
        : users(&config, maxCount), roles(&config) {
        config.SetConfigName(name);
        users.SetParent(&config);
        roles.SetParent(&config);
        RestartIDCounter(config);
    }
    TTestUser* AddUser(const std::string& name) {
        return static_cast<TTestUser*>(users.Add(MakeUser(users, name)));
    }
    TTestRole* AddRole(const std::string& name) {
        return static_cast<TTestRole*>(roles.Add(MakeUser(roles, name)));
    }
    TORXConfig config;
    TTestUsers users;
    TTestRoles roles;
};

}  // namespace halvo::testing
