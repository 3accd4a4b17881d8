// The catalog root TORXCatalog: the root object of one database's catalog.
// It hands out the IDs of all catalog objects, carries the catalog's format
// version and modified flag (every catalog object reads and marks them), says
// where the catalog is locked in the database's lock file, and writes and
// reads the whole catalog as one stream. Its Root is the session's
// configuration; its Parent is its database entry, so its messages name the
// database ("in the database <name>").
//
// Stream: Version (Currency), NextID (Int32), then the catalog's lists; the
// catalog writes no record of its own. A newer version raises error 100
// before anything else is read. Saving and loading clear Modified.
#pragma once

#include <cstdint>
#include <string>

#include "orxconfig_lockable.h"

namespace halvo {

class TORXCatalog : public TORXLockableConfigObject {
public:
    // ID 1, NextID 2; the configuration is the catalog's root.
    explicit TORXCatalog(TORXConfig* configuration);
    ~TORXCatalog() override;

    std::int32_t NextID() const { return nextID_; }
    std::int64_t Version() const { return version_; }
    bool Modified() const { return modified_; }
    // The database entry the catalog belongs to (its Parent).
    TORXConfigObject* GetDatabaseContainer() const { return Parent(); }

    // NextID advanced with IncrementWrapping (2147483647 is followed by 1);
    // marks the catalog modified; answers the new NextID.
    std::int32_t NextObjectID();
    // Stores a different version and marks the catalog modified.
    void SetVersion(std::int64_t version);
    // Sets the name the messages use (the database's name).
    void SetCatalogName(const std::string& name) { StoreName(name); }

    // ---- overrides ------------------------------------------------------------------------
    std::int64_t GetVersion() const override { return version_; }
    bool GetModified() const override { return modified_; }
    // Unconditional: the catalog is its own root.
    void SetModified(bool modified) override { modified_ = modified; }
    bool HasName() const override { return false; }
    std::string GetTypeName() const override;
    void Assign(const TORXConfigObject& source) override;
    bool IsEqual(const TORXConfigObject& other) const override;
    void SaveToStream(TORXMemoryStream& stream, bool structureOnly) override;
    void LoadFromStream(TORXMemoryStream& stream) override;
    std::int64_t GetLockOffset(std::uint8_t type) const override;
    std::int64_t GetLockLength(std::uint8_t type) const override;

private:
    std::int32_t nextID_ = 2;
    std::int64_t version_;
    bool modified_ = false;
};

}  // namespace halvo
