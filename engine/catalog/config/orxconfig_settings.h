// The engine manager's settings that the configuration and catalog files
// depend on: the engine signature and the encryption password, kept only as
// their MD5 digests (the texts are never stored), the folder external modules
// may be loaded from, and the standard NULL behaviour sessions pass to their
// validater. The table storage completes the engine manager around them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "orxcommon_crypto.h"

namespace halvo {

// The engine's default signature and encryption password. Files written
// under the defaults stay readable whatever signature is set later.
inline constexpr const char* DefaultEngineSignature = "qox_lantworbs";
inline constexpr const char* DefaultEncryptionPassword = "quorblimpsy";
// The first password of a new configuration's administrator "HalvoAdmin".
inline constexpr const char* DefaultAdministratorPassword = "Tq8#wRv2!mLp5$z";

// What the settings need to know of their engine: whether it runs. The
// engine manager of the table storage implements it.
class TORXEngineState {
public:
    virtual ~TORXEngineState() = default;
    virtual bool EngineStarted() const = 0;
};

// Log categories: bit numbers of a LogCategories set.
constexpr std::int32_t lcInformation = 0;
constexpr std::int32_t lcWarning = 1;
constexpr std::int32_t lcError = 2;
constexpr std::int32_t AllLogCategories = 7;
constexpr std::int32_t DefaultMaxLogFileSize = 1'048'576;
constexpr std::int32_t MinMaxLogFileSize = 262'144;

bool LogCategoryInSet(std::int32_t set, std::int32_t category);
void IncludeLogCategory(std::int32_t& set, std::int32_t category);

class TORXEngineManagerSettings {
public:
    // The digests of the default signature and encryption password.
    TORXEngineManagerSettings();
    // Settings of a running engine: changes are refused while it is started.
    explicit TORXEngineManagerSettings(TORXEngineState* engine);
    virtual ~TORXEngineManagerSettings() = default;
    TORXEngineManagerSettings(const TORXEngineManagerSettings&) = delete;
    TORXEngineManagerSettings& operator=(const TORXEngineManagerSettings&) = delete;

    // Each setter digests the text at once; only the digest is kept. A text
    // equal to the one in force (with case, trailing blanks ignored) changes
    // nothing; another raises 408 while the engine is started.
    void SetSignature(const std::string& signature);
    void SetEncryptionPassword(const std::string& password);

    // Takes the digests as they are (a link to another server configured
    // from a store's definition); the texts in force are then unknown, so
    // any later text counts as a change.
    void AdoptDigests(const TORXDigest& signature, const TORXDigest& encryption);

    const TORXDigest& SignatureDigest() const { return signatureDigest_; }
    const TORXDigest& EncryptionDigest() const { return encryptionDigest_; }
    // A cipher keyed with the encryption digest in force, keyed once per
    // digest and shared: every message stream of a link takes a copy
    // (TORXBlowfish::AssignKey) instead of running the key schedule.
    std::shared_ptr<const TORXBlowfish> EncryptionCipher() const;
    static const TORXDigest& DefaultSignatureDigest();
    static const TORXDigest& DefaultEncryptionDigest();
    // True when the digest is that of the signature in force or of the
    // default signature.
    bool SignatureMatches(const TORXDigest& digest) const;

    bool StandardNullBehavior() const { return standardNullBehavior_; }
    void SetStandardNullBehavior(bool value);

    // The folder external module libraries must lie in; empty means the
    // folder "modules" beside the configuration file.
    const std::string& ModulesFolder() const { return modulesFolder_; }
    void SetModulesFolder(const std::string& folder) { modulesFolder_ = folder; }
    // The folder in force for a configuration folder.
    std::string EffectiveModulesFolder(const std::string& configPath) const;

    // ---- built-in secrets of the configuration ----------------------------------------------
    // The password a new configuration gives its administrator, and the
    // signature and encryption password a store's link falls back to. Kept
    // as texts because they are handed on as such; never logged. Stored as
    // given, refused (408) while the engine runs.
    const std::string& AdministratorPassword() const { return administratorPassword_; }
    void SetAdministratorPassword(const std::string& value);
    const std::string& StoreSignature() const { return storeSignature_; }
    void SetStoreSignature(const std::string& value);
    const std::string& StoreEncryptionPassword() const { return storeEncryptionPassword_; }
    void SetStoreEncryptionPassword(const std::string& value);

    // ---- the engine's remaining settings ----------------------------------------------------
    // Every setter returns at once for a value equal to the one in force
    // (names, extensions and paths ignoring case; Booleans and integers
    // exactly); otherwise CheckNotStarted("MODIFY ENGINE") and the value is
    // stored.
    TORXEngineState* Engine() const { return engine_; }
    bool LargeFileSupport() const { return largeFileSupport_; }
    void SetLargeFileSupport(bool value);
    bool ExclusiveFileAccess() const { return exclusiveFileAccess_; }
    void SetExclusiveFileAccess(bool value);
    // Keep the configuration in memory instead of files; with
    // SessionConfigMemory each session gets a configuration of its own.
    bool ConfigMemory() const { return configMemory_; }
    void SetConfigMemory(bool value);
    bool SessionConfigMemory() const { return sessionConfigMemory_; }
    void SetSessionConfigMemory(bool value);
    const std::string& ConfigPath() const { return configPath_; }
    void SetConfigPath(const std::string& value);
    const std::string& ConfigName() const { return configName_; }
    void SetConfigName(const std::string& value);
    const std::string& ConfigExtension() const { return configExtension_; }
    void SetConfigExtension(const std::string& value);
    const std::string& LockExtension() const { return lockExtension_; }
    void SetLockExtension(const std::string& value);
    const std::string& LogExtension() const { return logExtension_; }
    void SetLogExtension(const std::string& value);
    // Values below 262,144 are stored as 262,144.
    std::int32_t MaxLogFileSize() const { return maxLogFileSize_; }
    void SetMaxLogFileSize(std::int32_t value);
    std::int32_t LogCategories() const { return logCategories_; }
    void SetLogCategories(std::int32_t value);
    const std::string& CatalogName() const { return catalogName_; }
    void SetCatalogName(const std::string& value);
    const std::string& CatalogExtension() const { return catalogExtension_; }
    void SetCatalogExtension(const std::string& value);
    const std::string& TableExtension() const { return tableExtension_; }
    void SetTableExtension(const std::string& value);
    const std::string& TableIndexExtension() const { return tableIndexExtension_; }
    void SetTableIndexExtension(const std::string& value);
    const std::string& TableBlobExtension() const { return tableBlobExtension_; }
    void SetTableBlobExtension(const std::string& value);
    const std::string& TablePublishExtension() const { return tablePublishExtension_; }
    void SetTablePublishExtension(const std::string& value);
    // Appended to a file's name to name the copy kept while it is rewritten.
    const std::string& OldCopyExtension() const { return oldCopyExtension_; }
    const std::string& BackupExtension() const { return backupExtension_; }
    void SetBackupExtension(const std::string& value);
    const std::string& UpdateExtension() const { return updateExtension_; }
    void SetUpdateExtension(const std::string& value);
    const std::string& TempTablesPath() const { return tempTablesPath_; }
    void SetTempTablesPath(const std::string& value);

    // True for the digest of the signature in force or of the default one.
    bool IsKnownSignatureDigest(const TORXDigest& digest) const { return SignatureMatches(digest); }
    // Copies every setting, digests included, but not the engine; nothing
    // for null. Refused (408) while the engine is started.
    void Assign(const TORXEngineManagerSettings* other);

    // 408 "The HalvoDB engine cannot be open when performing this operation
    // (<operation>)".
    [[noreturn]] virtual void RaiseEngineStartedError(const std::string& operation);
    // Raises RaiseEngineStartedError while the engine runs.
    virtual void CheckNotStarted(const std::string& operation);

private:
    // The setters' common step: CheckNotStarted for a change.
    void CheckChange();
    void ChangeText(std::string& field, const std::string& value);
    void ChangeFlag(bool& field, bool value);
    void ChangeSecret(std::string& field, const std::string& value);

    TORXDigest signatureDigest_;
    TORXDigest encryptionDigest_;
    // Digests of the texts without trailing blanks: they decide whether a
    // new text equals the one in force.
    TORXDigest signatureKey_;
    TORXDigest encryptionKey_;
    // EncryptionCipher's cipher and the digest it was keyed with.
    mutable std::mutex cipherMutex_;
    mutable std::shared_ptr<const TORXBlowfish> cipher_;
    mutable TORXDigest cipherDigest_;
    bool standardNullBehavior_ = true;
    std::string modulesFolder_;

    TORXEngineState* engine_ = nullptr;
    bool largeFileSupport_ = false;
    bool exclusiveFileAccess_ = false;
    bool configMemory_ = false;
    bool sessionConfigMemory_ = false;
    std::string configPath_;
    std::string configName_ = "ORXConfig";
    std::string configExtension_ = ".ORXCfg";
    std::string lockExtension_ = ".ORXLck";
    std::string logExtension_ = ".ORXLog";
    std::int32_t maxLogFileSize_ = DefaultMaxLogFileSize;
    std::int32_t logCategories_ = AllLogCategories;
    std::string catalogName_ = "ORXDatabase";
    std::string catalogExtension_ = ".ORXCat";
    std::string tableExtension_ = ".ORXTbl";
    std::string tableIndexExtension_ = ".ORXIdx";
    std::string tableBlobExtension_ = ".ORXBlb";
    std::string tablePublishExtension_ = ".ORXPbl";
    std::string oldCopyExtension_ = ".Old";
    std::string backupExtension_ = ".ORXBkp";
    std::string updateExtension_ = ".ORXUpd";
    std::string tempTablesPath_;
    std::string administratorPassword_ = DefaultAdministratorPassword;
    std::string storeSignature_ = DefaultEngineSignature;
    std::string storeEncryptionPassword_ = DefaultEncryptionPassword;
};

// The modules folder used when no setting names one: "modules" inside the
// configuration folder, joined with the separator the path already uses.
std::string DefaultModulesFolder(const std::string& configPath);

}  // namespace halvo
