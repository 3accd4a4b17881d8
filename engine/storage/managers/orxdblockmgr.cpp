// The database lock file's name.
#include "orxdblockmgr.h"

#include "orxcatalogmgr.h"
#include "orxfilemgr.h"

namespace halvo {

// Gives a database's lock file its full name, built afresh on each call by the same function that
// places the catalog, so the two files follow one path rule.
TORXDatabaseLockManager::TORXDatabaseLockManager(TORXLockableConfigObject* owner, TORXDatabaseFilesOwner& database,
                                                 TORXFileManager& fileManager)
    : TORXLockManager(fileManager, kDefaultDatabaseLockFileName, owner), database_(database), fileManager_(fileManager) {}

std::string TORXDatabaseLockManager::GetLockFileName() {
    return DatabaseFilePath(database_, fileManager_.IsInMemory(), LockFileName());
}

}  // namespace halvo
