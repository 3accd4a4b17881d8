// The engine manager's settings that the configuration and catalog files
// depend on: the engine signature and the encryption password, kept only as
// their MD5 digests (the texts are never stored), the folder external modules
// may be loaded from, and the standard NULL behaviour sessions pass to their
// validater. The table storage completes the engine manager around them.
#pragma once

#include <string>

#include "orxcommon_crypto.h"

namespace halvo {

// The engine's default signature and encryption password. Files written
// under the defaults stay readable whatever signature is set later.
inline constexpr const char* DefaultEngineSignature = "qox_lantworbs";
inline constexpr const char* DefaultEncryptionPassword = "quorblimpsy";

class TORXEngineManagerSettings {
public:
    // The digests of the default signature and encryption password.
    TORXEngineManagerSettings();

    // Each setter digests the text at once; only the digest is kept.
    void SetSignature(const std::string& signature);
    void SetEncryptionPassword(const std::string& password);

    const TORXDigest& SignatureDigest() const { return signatureDigest_; }
    const TORXDigest& EncryptionDigest() const { return encryptionDigest_; }
    static const TORXDigest& DefaultSignatureDigest();
    static const TORXDigest& DefaultEncryptionDigest();
    // True when the digest is that of the signature in force or of the
    // default signature.
    bool SignatureMatches(const TORXDigest& digest) const;

    bool StandardNullBehavior() const { return standardNullBehavior_; }
    void SetStandardNullBehavior(bool value) { standardNullBehavior_ = value; }

    // The folder external module libraries must lie in; empty means the
    // folder "modules" beside the configuration file.
    const std::string& ModulesFolder() const { return modulesFolder_; }
    void SetModulesFolder(const std::string& folder) { modulesFolder_ = folder; }
    // The folder in force for a configuration folder.
    std::string EffectiveModulesFolder(const std::string& configPath) const;

private:
    TORXDigest signatureDigest_;
    TORXDigest encryptionDigest_;
    bool standardNullBehavior_ = true;
    std::string modulesFolder_;
};

// The modules folder used when no setting names one: "modules" inside the
// configuration folder, joined with the separator the path already uses.
std::string DefaultModulesFolder(const std::string& configPath);

}  // namespace halvo
