// Small configuration object classes that stand in for the objects of the
// configuration in the framework's tests: a lockable "user" with attributes
// and an extra stored field, its list with a chosen maximum, and a "grant"
// that references users by name (a dependent).
#pragma once

#include <memory>
#include <string>

#include "orxconfig_lockable.h"
#include "orxconfig_object.h"
#include "orxconfig_root.h"

namespace halvo::testing {

class TTestUser : public TORXLockableConfigObject {
public:
    explicit TTestUser(TORXConfig* root) : TORXLockableConfigObject(root) {}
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
    void LoadFromStream(TORXMemoryStream& stream) override {
        TORXLockableConfigObject::LoadFromStream(stream);
        lockNumber = stream.ReadInt32();
    }

    std::int32_t lockNumber = 1;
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

// Makes a named user ready to be added.
inline std::unique_ptr<TORXConfigObject> MakeUser(TORXConfigObjects& list,
                                                  const std::string& name) {
    auto user = list.NewItem();
    user->SetName(name);
    return user;
}

}  // namespace halvo::testing
