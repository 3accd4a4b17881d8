// Engine settings: the digests of the signature and the encryption password.
#include "orxconfig_settings.h"

#include "orxfilemgr.h"

namespace halvo {

namespace {
// Turns signature and password texts into digests and picks the modules folder. The constructor
// copies the shared default digests into the members, and the setters overwrite those copies, so
// the defaults stay intact for SignatureMatches to compare against.
TORXDigest DigestOf(const std::string& text) {
    TORXDigest digest;
    digest.DigestText(text);
    return digest;
}
}  // namespace

TORXEngineManagerSettings::TORXEngineManagerSettings() {
    signatureDigest_.Assign(DefaultSignatureDigest());
    encryptionDigest_.Assign(DefaultEncryptionDigest());
}

const TORXDigest& TORXEngineManagerSettings::DefaultSignatureDigest() {
    // Computed on the first call and then shared; being local to the function, it is ready even
    // for a settings object built during static initialisation.
    static const TORXDigest digest = DigestOf(DefaultEngineSignature);
    return digest;
}

const TORXDigest& TORXEngineManagerSettings::DefaultEncryptionDigest() {
    static const TORXDigest digest = DigestOf(DefaultEncryptionPassword);
    return digest;
}

void TORXEngineManagerSettings::SetSignature(const std::string& signature) {
    signatureDigest_.DigestText(signature);
}

void TORXEngineManagerSettings::SetEncryptionPassword(const std::string& password) {
    encryptionDigest_.DigestText(password);
}

bool TORXEngineManagerSettings::SignatureMatches(const TORXDigest& digest) const {
    // After SetSignature("x"), the digests of "x" and of DefaultEngineSignature both match.
    return digest.SameDigest(signatureDigest_) || digest.SameDigest(DefaultSignatureDigest());
}

std::string TORXEngineManagerSettings::EffectiveModulesFolder(const std::string& configPath) const {
    return modulesFolder_.empty() ? DefaultModulesFolder(configPath) : modulesFolder_;
}

std::string DefaultModulesFolder(const std::string& configPath) {
    // Without a configuration folder the result is a relative path.
    if (configPath.empty()) return "modules";
    return EnsureTrailingBackslash(configPath) + "modules";
}

}  // namespace halvo
