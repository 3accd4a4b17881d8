// Names and digests of a session's configuration file.
#include "orxconfigmgr.h"

#include "orxenginemgr.h"
#include "orxlockmgr.h"

namespace halvo {

// Names a session's configuration file and its backup from the session's settings, and answers the
// file base's questions about place and digests from the same session. The constructor reads the
// settings at once, so the session must already have them.
TORXConfigManager::TORXConfigManager(TORXLockableConfigObject* configuration,
                                     TORXEngineSessionManager& session, TORXFileManager* fileManager,
                                     TORXLockManager* lockManager)
    : TORXConfigObjectManager(configuration, fileManager, lockManager), session_(session) {
    const TORXEngineManagerSettings& settings = session_.SessionSettings();
    const std::string name = settings.ConfigName() + settings.ConfigExtension();
    SetFileName(name);
    // The old-copy extension is added after the configuration extension instead of replacing it:
    // "c" with ".x" and ".o" gives "c.x" and "c.x.o".
    SetBackupFileName(name + settings.OldCopyExtension());
}

// The name is built on each call, so one set later with SetFileName takes effect.
std::string TORXConfigManager::GetFileName() const { return SessionConfigFileName(session_, FileName()); }

std::string TORXConfigManager::GetBackupFileName() const {
    return SessionConfigFileName(session_, BackupFileName());
}

const TORXDigest& TORXConfigManager::GetSignatureDigest() const {
    return session_.SessionSettings().SignatureDigest();
}

bool TORXConfigManager::SignatureMatches(const TORXDigest& digest) const {
    return session_.SessionSettings().IsKnownSignatureDigest(digest);
}

const TORXDigest& TORXConfigManager::GetEncryptionDigest() const {
    return session_.SessionSettings().EncryptionDigest();
}

}  // namespace halvo
