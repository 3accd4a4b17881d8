// The engine component's settings: every setting with its initial value,
// held by the engine instance until the engine starts, and the order in
// which a start pushes them into the engine manager's settings. The server
// settings are copied by the server engine (orxcomps_server.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dbfw_strings.h"
#include "orxconfig_settings.h"

namespace halvo {

enum TORXEngineType : std::int32_t { etClient = 0, etServer = 1 };

// A set of log categories (lcInformation, lcWarning, lcError): bit n is
// category n.
class TORXLogCategories {
public:
    constexpr TORXLogCategories() = default;
    constexpr explicit TORXLogCategories(std::int32_t bits) : bits_(bits & AllLogCategories) {}
    static constexpr TORXLogCategories All() { return TORXLogCategories(AllLogCategories); }
    bool Contains(std::int32_t category) const { return LogCategoryInSet(bits_, category); }
    void Include(std::int32_t category) { IncludeLogCategory(bits_, category); }
    void Exclude(std::int32_t category) { bits_ &= ~(1 << category); }
    std::int32_t Bits() const { return bits_; }
    bool operator==(const TORXLogCategories&) const = default;

private:
    std::int32_t bits_ = 0;
};

// Every setting of the engine, with its initial value.
struct TORXEngineValues {
    TORXEngineType EngineType = etClient;
    bool UseLocalSessionEngineSettings = false;
    std::string Signature = DefaultEngineSignature;
    std::string EncryptionPassword = DefaultEncryptionPassword;
    bool LargeFileSupport = false;
    bool ExclusiveFileAccess = false;
    bool StandardNullBehavior = true;
    bool ConfigMemory = false;
    std::string ConfigPath;
    std::string ConfigName = "ORXConfig";
    std::string ConfigExtension = ".ORXCfg";
    std::string LockExtension = ".ORXLck";
    std::string LogExtension = ".ORXLog";
    std::int32_t MaxLogFileSize = DefaultMaxLogFileSize;
    TORXLogCategories LogCategories = TORXLogCategories::All();
    std::string CatalogName = "ORXDatabase";
    std::string CatalogExtension = ".ORXCat";
    std::string BackupExtension = ".ORXBkp";
    std::string UpdateExtension = ".ORXUpd";
    std::string TableExtension = ".ORXTbl";
    std::string TableIndexExtension = ".ORXIdx";
    std::string TableBlobExtension = ".ORXBlb";
    std::string TablePublishExtension = ".ORXPbl";
    // Set by the instance: the engine manager's private folder of temporary
    // tables, made inside the system's temporary folder.
    std::string TempTablesPath;
    // Built-in secrets of the configuration; never logged or shown.
    std::string AdministratorPassword = DefaultAdministratorPassword;
    std::string StoreSignature = DefaultEngineSignature;
    std::string StoreEncryptionPassword = DefaultEncryptionPassword;

    std::string ServerName = "ORXSrvr";
    std::string ServerDescription = "Halvo Database Server";
    std::string ServerAddress;
    std::int32_t ServerPort = 12010;
    std::int32_t ServerThreadCacheSize = 10;
    bool ServerEncryptedOnly = false;
    std::int32_t ServerSessionTimeout = 180;
    std::int32_t ServerDeadSessionInterval = 30;
    std::int32_t ServerDeadSessionExpiration = 300;
    std::int32_t ServerMaxDeadSessions = 64;
    dbfw::Strings ServerAuthorizedAddresses{"*"};
    dbfw::Strings ServerBlockedAddresses;
    bool ServerRunJobs = true;
    std::string ServerJobCategory;
    // Limits of the server: the largest message a logged-in client may send,
    // and the connections served at once.
    std::int32_t ServerMaxMessageSize = 268'435'456;
    std::int32_t ServerMaxConnections = 4096;

    bool StoreActive = true;
};

// One step of the settings push at start: the setting's name and how it
// reaches the engine manager's settings.
struct TORXSettingPush {
    const char* Name;
    void (*Apply)(const TORXEngineValues& values, TORXEngineManagerSettings& settings);
};
extern const std::array<TORXSettingPush, 25> EngineSettingsPushOrder;

}  // namespace halvo
