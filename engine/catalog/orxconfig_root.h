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
#include <functional>
#include <memory>
#include <string>

#include "orxconfig_datatypes.h"
#include "orxconfig_lockable.h"

namespace halvo {

using TORXObjectEvent = std::function<void(TORXConfigObject& object)>;

class TORXConfig : public TORXLockableConfigObject {
public:
    // A configuration has no root of its own: ID 1, NextID 2, the lists
    // created with this configuration as root and Parent.
    TORXConfig();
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

private:
    std::int32_t nextID_ = 2;
    std::int64_t version_;
    std::string configPath_;
    bool modified_ = false;
    TORXObjectEvent onObjectRemoved_;
    std::unique_ptr<TORXDataTypes> dataTypes_;
    std::unique_ptr<TORXCollations> collations_;
};

}  // namespace halvo
