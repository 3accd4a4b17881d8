// The configuration file of one local session: the file base of the catalog
// layer (header, encryption, refresh, updates) tied to the session. The
// session's settings name the file and its backup (ConfigName and
// ConfigExtension, then the old-copy extension) and place both by the
// session's rule for configuration files (its folder, or a name private to
// the process or to the session when the configuration is kept in memory);
// they also give the signature and encryption digests. The file is always
// encrypted, and a file stamped with the engine's default signature is
// accepted beside one stamped with the session's own.
//
// Ownership: the configuration, the file manager and the lock manager belong
// to the session that owns this manager.
#pragma once

#include "orxobjmgr.h"

namespace halvo {

class TORXEngineSessionManager;

class TORXConfigManager : public TORXConfigObjectManager {
public:
    // The file and backup names start as the session's settings give them;
    // the session may set others before InitializeHeader.
    TORXConfigManager(TORXLockableConfigObject* configuration, TORXEngineSessionManager& session,
                      TORXFileManager* fileManager, TORXLockManager* lockManager);

    TORXEngineSessionManager& Session() const { return session_; }

    // The set names placed by the session's rule for configuration files.
    std::string GetFileName() const override;
    std::string GetBackupFileName() const override;
    const TORXDigest& GetSignatureDigest() const override;
    // The session's signature or the engine's default one.
    bool SignatureMatches(const TORXDigest& digest) const override;
    bool IsEncrypted() const override { return true; }
    const TORXDigest& GetEncryptionDigest() const override;

private:
    TORXEngineSessionManager& session_;
};

}  // namespace halvo
