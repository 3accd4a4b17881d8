// Engine settings: the digests of the signature and the encryption password.
#include "orxconfig_settings.h"

#include <algorithm>

#include "orxenv.h"
#include "orxerror.h"
#include "orxfilemgr.h"
#include "orxstring_collate.h"
#include "orxstring_text.h"

namespace halvo {

namespace {
// Holds the engine's settings and guards them against change while the engine runs. A setter
// defined here compares the new value with the one in force, returns quietly if they are equal,
// and otherwise calls CheckChange, which raises before anything is stored. Signature and
// encryption password are kept as digests, each with a second digest, the key, used only for that
// comparison. EncryptionCipher builds its cipher from the encryption digest when first asked and
// again after the digest changes. Assign and AdoptDigests skip the comparison and go straight to
// the check.
TORXDigest DigestOf(const std::string& text) {
    TORXDigest digest;
    digest.DigestText(text);
    return digest;
}
// Only trailing spaces are dropped: "abc" and "abc  " share a key although their digests differ,
// while "Abc" or " abc" gives another key.
TORXDigest KeyOf(const std::string& text) {
    return DigestOf(TrimTrailingChar(text, ' '));
}
}  // namespace

// With no engine there is nothing that could be running, so CheckNotStarted lets every change
// through.
TORXEngineManagerSettings::TORXEngineManagerSettings() : TORXEngineManagerSettings(nullptr) {}

TORXEngineManagerSettings::TORXEngineManagerSettings(TORXEngineState* engine)
    : engine_(engine), tempTablesPath_(TORXEnvironment::GetTempDirectory()) {
    // Digest and key have to come from the same text. If they did not, setting the default again
    // would count as a change, or a real change would be ignored.
    signatureDigest_.Assign(DefaultSignatureDigest());
    encryptionDigest_.Assign(DefaultEncryptionDigest());
    signatureKey_ = KeyOf(DefaultEngineSignature);
    encryptionKey_ = KeyOf(DefaultEncryptionPassword);
}

const TORXDigest& TORXEngineManagerSettings::DefaultSignatureDigest() {
    // Computed on the first call and kept for the rest of the program; C++ makes this
    // initialization safe when several threads call at once.
    static const TORXDigest digest = DigestOf(DefaultEngineSignature);
    return digest;
}

const TORXDigest& TORXEngineManagerSettings::DefaultEncryptionDigest() {
    static const TORXDigest digest = DigestOf(DefaultEncryptionPassword);
    return digest;
}

void TORXEngineManagerSettings::SetSignature(const std::string& signature) {
    TORXDigest key = KeyOf(signature);
    // Comes before CheckChange, so repeating the signature in force is accepted even while the
    // engine runs. If "abc" is in force, "abc " returns here and the digest remains that of "abc".
    if (key.SameDigest(signatureKey_)) return;
    CheckChange();
    signatureDigest_.DigestText(signature);
    signatureKey_ = key;
}

void TORXEngineManagerSettings::SetEncryptionPassword(const std::string& password) {
    TORXDigest key = KeyOf(password);
    if (key.SameDigest(encryptionKey_)) return;
    CheckChange();
    // The full text is digested, trailing blanks included. The cached cipher needs no reset, as
    // EncryptionCipher notices the new digest itself.
    encryptionDigest_.DigestText(password);
    encryptionKey_ = key;
}

void TORXEngineManagerSettings::AdoptDigests(const TORXDigest& signature, const TORXDigest& encryption) {
    // Raises while the engine runs even if both digests equal those in force, unlike the two
    // setters above.
    CheckChange();
    signatureDigest_.Assign(signature);
    encryptionDigest_.Assign(encryption);
    signatureKey_ = TORXDigest();
    encryptionKey_ = TORXDigest();
}

std::shared_ptr<const TORXBlowfish> TORXEngineManagerSettings::EncryptionCipher() const {
    // The lock is held while the key is set, so callers arriving together wait and then share one
    // cipher instead of each building their own.
    std::lock_guard<std::mutex> lock(cipherMutex_);
    if (cipher_ == nullptr || !cipherDigest_.SameDigest(encryptionDigest_)) {
        auto keyed = std::make_shared<TORXBlowfish>();
        // Keyed as TORXMemoryStream::SetEncryptionKey keys a stream.
        const TORXBytes& digest = encryptionDigest_.Digest();
        // Passes at most DigestSize bytes, or fewer if the digest is shorter, so the read stays
        // inside the digest.
        keyed->SetKey(digest.data(), static_cast<std::int32_t>(std::min<std::size_t>(digest.size(), DigestSize)));
        // The cipher is replaced only after it is fully keyed; if creating or keying it throws,
        // the old cipher and its digest still belong together. Callers holding the old cipher keep
        // it alive through their shared pointer.
        cipher_ = std::move(keyed);
        cipherDigest_.Assign(encryptionDigest_);
    }
    return cipher_;
}

bool TORXEngineManagerSettings::SignatureMatches(const TORXDigest& digest) const {
    return digest.SameDigest(signatureDigest_) || digest.SameDigest(DefaultSignatureDigest());
}

std::string TORXEngineManagerSettings::EffectiveModulesFolder(const std::string& configPath) const {
    return modulesFolder_.empty() ? DefaultModulesFolder(configPath) : modulesFolder_;
}

// ---- the engine's remaining settings ---------------------------------------------------------

bool LogCategoryInSet(std::int32_t set, std::int32_t category) {
    // The range is tested first because shifting a 32-bit value by a negative count or by 32 or
    // more is undefined. For set 5, category 1 gives 5 >> 1 = 2, whose lowest bit is 0, so false;
    // category 2 gives 1, so true.
    return category >= 0 && category < 32 && ((static_cast<std::uint32_t>(set) >> category) & 1u) != 0;
}

void IncludeLogCategory(std::int32_t& set, std::int32_t category) {
    // A category outside 0 to 31 leaves the set as it was. Adding category 2 to set 1 gives 1 | 4
    // = 5. The shift is done unsigned so that category 31 does not overflow a signed value.
    if (category >= 0 && category < 32)
        set = static_cast<std::int32_t>(static_cast<std::uint32_t>(set) | (1u << category));
}

void TORXEngineManagerSettings::RaiseEngineStartedError(const std::string& operation) {
    RaiseEngineError(errc::CannotBeOpen,
                     FormatEngineMessage("The %s %s cannot be open when performing this operation (%s)",
                                         {"HalvoDB", "engine", operation}));
}

void TORXEngineManagerSettings::CheckNotStarted(const std::string& operation) {
    // Settings without an engine pass unchecked. The state is asked anew each time, so changes are
    // possible again once the engine has stopped.
    if (engine_ != nullptr && engine_->EngineStarted()) {
        RaiseEngineStartedError(operation);
        // An override that returns still refuses the change.
        RaiseEngineError(errc::CannotBeOpen, operation);
    }
}

// Goes through the virtual CheckNotStarted, so a derived class that overrides it also governs the
// setters, Assign and AdoptDigests.
void TORXEngineManagerSettings::CheckChange() {
    CheckNotStarted("MODIFY ENGINE");
}

void TORXEngineManagerSettings::ChangeText(std::string& field, const std::string& value) {
    // A value differing only in case is not stored: with "Data" in force, "DATA" leaves "Data" in
    // place and raises nothing.
    if (SameTextNoCase(field, value)) return;
    CheckChange();
    field = value;
}

void TORXEngineManagerSettings::ChangeFlag(bool& field, bool value) {
    if (field == value) return;
    CheckChange();
    field = value;
}

void TORXEngineManagerSettings::SetStandardNullBehavior(bool value) { ChangeFlag(standardNullBehavior_, value); }
void TORXEngineManagerSettings::SetLargeFileSupport(bool value) { ChangeFlag(largeFileSupport_, value); }
void TORXEngineManagerSettings::SetExclusiveFileAccess(bool value) { ChangeFlag(exclusiveFileAccess_, value); }
void TORXEngineManagerSettings::SetConfigMemory(bool value) { ChangeFlag(configMemory_, value); }
void TORXEngineManagerSettings::SetSessionConfigMemory(bool value) { ChangeFlag(sessionConfigMemory_, value); }
void TORXEngineManagerSettings::SetConfigPath(const std::string& value) { ChangeText(configPath_, value); }
void TORXEngineManagerSettings::SetConfigName(const std::string& value) { ChangeText(configName_, value); }
void TORXEngineManagerSettings::SetConfigExtension(const std::string& value) { ChangeText(configExtension_, value); }
void TORXEngineManagerSettings::SetLockExtension(const std::string& value) { ChangeText(lockExtension_, value); }
void TORXEngineManagerSettings::SetLogExtension(const std::string& value) { ChangeText(logExtension_, value); }
void TORXEngineManagerSettings::SetCatalogName(const std::string& value) { ChangeText(catalogName_, value); }
void TORXEngineManagerSettings::SetCatalogExtension(const std::string& value) { ChangeText(catalogExtension_, value); }
void TORXEngineManagerSettings::SetTableExtension(const std::string& value) { ChangeText(tableExtension_, value); }
void TORXEngineManagerSettings::SetTableIndexExtension(const std::string& value) { ChangeText(tableIndexExtension_, value); }
void TORXEngineManagerSettings::SetTableBlobExtension(const std::string& value) { ChangeText(tableBlobExtension_, value); }
void TORXEngineManagerSettings::SetTablePublishExtension(const std::string& value) { ChangeText(tablePublishExtension_, value); }
void TORXEngineManagerSettings::SetBackupExtension(const std::string& value) { ChangeText(backupExtension_, value); }
void TORXEngineManagerSettings::SetUpdateExtension(const std::string& value) { ChangeText(updateExtension_, value); }
void TORXEngineManagerSettings::SetTempTablesPath(const std::string& value) { ChangeText(tempTablesPath_, value); }

void TORXEngineManagerSettings::SetMaxLogFileSize(std::int32_t value) {
    // The limit is applied before the comparison. With 262,144 in force, a call with 100 becomes
    // 262,144, counts as equal and returns without an error even while the engine runs.
    if (value < MinMaxLogFileSize) value = MinMaxLogFileSize;
    if (value == maxLogFileSize_) return;
    CheckChange();
    maxLogFileSize_ = value;
}

void TORXEngineManagerSettings::SetLogCategories(std::int32_t value) {
    if (value == logCategories_) return;
    CheckChange();
    logCategories_ = value;
}

void TORXEngineManagerSettings::Assign(const TORXEngineManagerSettings* other) {
    // Assigning settings to themselves returns before the check, so it raises nothing even while
    // the engine runs.
    if (other == nullptr || other == this) return;
    // The only check comes before the first copy, so a refusal leaves every setting as it was. A
    // new setting needs its own line below, or it silently keeps its old value.
    CheckChange();
    signatureDigest_.Assign(other->signatureDigest_);
    encryptionDigest_.Assign(other->encryptionDigest_);
    // The keys travel with the digests so that later setter calls compare against the copied
    // texts. The cipher is not copied; EncryptionCipher makes a new one if the digest now differs.
    signatureKey_.Assign(other->signatureKey_);
    encryptionKey_.Assign(other->encryptionKey_);
    standardNullBehavior_ = other->standardNullBehavior_;
    modulesFolder_ = other->modulesFolder_;
    largeFileSupport_ = other->largeFileSupport_;
    exclusiveFileAccess_ = other->exclusiveFileAccess_;
    configMemory_ = other->configMemory_;
    sessionConfigMemory_ = other->sessionConfigMemory_;
    configPath_ = other->configPath_;
    configName_ = other->configName_;
    configExtension_ = other->configExtension_;
    lockExtension_ = other->lockExtension_;
    logExtension_ = other->logExtension_;
    maxLogFileSize_ = other->maxLogFileSize_;
    logCategories_ = other->logCategories_;
    catalogName_ = other->catalogName_;
    catalogExtension_ = other->catalogExtension_;
    tableExtension_ = other->tableExtension_;
    tableIndexExtension_ = other->tableIndexExtension_;
    tableBlobExtension_ = other->tableBlobExtension_;
    tablePublishExtension_ = other->tablePublishExtension_;
    oldCopyExtension_ = other->oldCopyExtension_;
    backupExtension_ = other->backupExtension_;
    updateExtension_ = other->updateExtension_;
    tempTablesPath_ = other->tempTablesPath_;
    administratorPassword_ = other->administratorPassword_;
    storeSignature_ = other->storeSignature_;
    storeEncryptionPassword_ = other->storeEncryptionPassword_;
}

// Secrets compare exactly: a password differing in case is another one.
void TORXEngineManagerSettings::ChangeSecret(std::string& field, const std::string& value) {
    // Trailing blanks count here too, unlike in SetSignature: "abc" and "abc " are two values.
    if (field == value) return;
    CheckChange();
    field = value;
}

void TORXEngineManagerSettings::SetAdministratorPassword(const std::string& value) {
    ChangeSecret(administratorPassword_, value);
}

// Changes only the text for store links; the engine's own signature digest is not touched, and
// SetSignature does not alter this text either.
void TORXEngineManagerSettings::SetStoreSignature(const std::string& value) {
    ChangeSecret(storeSignature_, value);
}

void TORXEngineManagerSettings::SetStoreEncryptionPassword(const std::string& value) {
    ChangeSecret(storeEncryptionPassword_, value);
}

std::string DefaultModulesFolder(const std::string& configPath) {
    // Without a configuration path the result is relative, so it depends on the process's current
    // directory. A path "C:\cfg\" gives "C:\cfg\modules".
    if (configPath.empty()) return "modules";
    return EnsureTrailingBackslash(configPath) + "modules";
}

}  // namespace halvo
