// The lock file of one open database: the lock manager of its catalog's
// objects, its file placed by the database files' path rule
// (orxcatalogmgr.h), and a session slot of its own. The database manager
// sets the file name (the settings' catalog name and lock extension) and,
// when the session's configuration lock file is private to the session or
// on disk, hands this manager the slot the session already holds there.
//
// Ownership: the catalog (the owner of the locks) and the file manager
// belong to the database manager.
#pragma once

#include <cstdint>
#include <string>

#include "orxconfig_lockmgr.h"

namespace halvo {

class TORXDatabaseFilesOwner;

// The lock file name until the database manager sets its own.
inline constexpr const char* kDefaultDatabaseLockFileName = "orx.lock";

class TORXDatabaseLockManager : public TORXLockManager {
public:
    TORXDatabaseLockManager(TORXLockableConfigObject* owner, TORXDatabaseFilesOwner& database,
                            TORXFileManager& fileManager);

    TORXDatabaseFilesOwner& Database() const { return database_; }
    std::string GetLockFileName() override;
    // The slot field: 0 until one is allocated or handed over.
    std::int32_t GetSessionSlot() const override { return sessionSlot_; }
    void SetSessionSlot(std::int32_t slot) override { sessionSlot_ = slot; }

private:
    TORXDatabaseFilesOwner& database_;
    TORXFileManager& fileManager_;
    std::int32_t sessionSlot_ = 0;
};

}  // namespace halvo
