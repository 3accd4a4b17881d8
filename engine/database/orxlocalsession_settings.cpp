// The session's settings of SET BACKUPS, UPDATES and FILES STORE TO and SET
// MIGRATOR TO: names that the system tables listing a store's files and a
// migrator's objects read.
#include <string>

#include "orxconfig_modules.h"
#include "orxconfig_root.h"
#include "orxconfig_store.h"
#include "orxconfigmgr.h"
#include "orxlocalsession.h"
#include "orxreadscope.h"
#include "orxstring_text.h"

namespace halvo {

// Changes the stores and the migrator a session has chosen, names from which its system tables are
// later filled. Each setter looks the name up in the configuration under a read scope, keeps it,
// marks the dependent tables as unfilled and reports the setting. An empty name skips the lookup
// and clears the choice.
void TORXLocalSessionManager::SetStoreSetting(std::string& setting, const std::string& storeName,
                                              const char* tableName, const char* settingName) {
    {
        TORXReadScope read(*configManager_);
        if (!storeName.empty()) config_->Stores().FindByNameForUser(storeName, currentUser_, true);
    }
    // Assigned after the lookup, so a lookup that throws leaves the old setting in place.
    setting = storeName;
    MarkSystemTableUnfilled(tableName);
    ReportSettingSet(settingName);
}

void TORXLocalSessionManager::SetBackupsStore(const std::string& storeName) {
    SetStoreSetting(backupsStore_, storeName, "Backups", "backups store");
}

void TORXLocalSessionManager::SetUpdatesStore(const std::string& storeName) {
    SetStoreSetting(updatesStore_, storeName, "Updates", "updates store");
}

void TORXLocalSessionManager::SetFilesStore(const std::string& storeName) {
    SetStoreSetting(filesStore_, storeName, "Files", "files store");
}

void TORXLocalSessionManager::SetMigrator(const std::string& migratorName) {
    {
        TORXReadScope read(*configManager_);
        if (!migratorName.empty()) config_->Migrators().FindByName(migratorName, true);
    }
    migrator_ = migratorName;
    // All five tables depend on the one migrator, so each has to be marked.
    for (const char* table :
         {"MigratorParams", "MigratorTables", "MigratorViews", "MigratorFunctions", "MigratorProcedures"})
        MarkSystemTableUnfilled(table);
    ReportSettingSet("migrator");
}

}  // namespace halvo
