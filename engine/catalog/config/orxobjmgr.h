// The file base of the configuration file and of every catalog file: one
// file holding a 56-byte header and the root's object stream, both encrypted
// with Blowfish-CBC when the root is encrypted. The manager opens or creates
// the file, checks its header against the running engine, reloads the root
// when another session or process has written the file (the header's update
// counter), and brackets every change in an update under the root's lock
// ranges, with a backup copy that restores the file when a write fails.
//
// File layout (little-endian):
//
//   offset  length  field
//   0       16      SignatureDigest   MD5 of the engine signature
//   16      4       CharacterSet      Int32, 0 (ANSI)
//   20      1       Encrypted         Boolean
//   21      16      EncryptionDigest  MD5 of the encryption password
//   37      4       UpdateCounter     Int32, 1 for a new file, 2147483647 wraps to 1
//   41      4       Reserved          Int32, written back as read
//   45      4       ContentLength     Int32, a multiple of 8
//   49      7       padding
//   56      ContentLength  the root's full object stream, padded with zeros
//
// When encrypted, the 56 header bytes and the content are each encrypted in
// place, whole 8-byte blocks, CBC with a zero vector keyed by the encryption
// digest, each with a fresh chain. The file is exactly 56 + ContentLength
// bytes.
//
// Crash safety (the numbers are cited in the code):
//   C1 Before the file is touched by a commit, the whole file is copied to
//      the backup file and the backup is flushed.
//   C2 The content is written first and the header last, then the file is
//      flushed: a crash in between leaves a file whose header and content
//      disagree, which file base C3 detects.
//   C3 A file is accepted only when its size is 56 + ContentLength, its
//      ContentLength is a multiple of 8 within the file, and the root's
//      stream reads without error up to its padding and validates.
//   C4 A file that fails file base C3 is replaced by the backup (under the root's
//      transaction and write locks) when the backup passes file base C3; otherwise
//      error 601. Either way the session never commits over a root that did
//      not load: until a load succeeds the root is marked damaged and
//      CommitUpdate refuses it with 601.
//   C5 A commit whose write fails copies the backup back and leaves the
//      update open for CancelUpdate.
//
// Ownership: the root, the lock manager and the file manager belong to the
// owner (the configuration or catalog manager); the file stream, the memory
// streams and the digests belong to this object.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "orxcommon_crypto.h"
#include "orxcommon_stream.h"
#include "orxconfig_lockable.h"
#include "orxconfig_settings.h"

namespace halvo {

class TORXFileManager;
class TORXFileStream;
class TORXLockManager;

// Header layout.
constexpr std::int32_t kObjFileSignatureOffset = 0;
constexpr std::int32_t kObjFileCharacterSetOffset = 16;
constexpr std::int32_t kObjFileEncryptedOffset = 20;
constexpr std::int32_t kObjFileEncryptionDigestOffset = 21;
constexpr std::int32_t kObjFileUpdateCounterOffset = 37;
constexpr std::int32_t kObjFileReservedOffset = 41;
constexpr std::int32_t kObjFileContentLengthOffset = 45;
constexpr std::int32_t kObjFileHeaderFieldsEnd = 49;
constexpr std::int32_t kObjFileHeaderSize = 56;
static_assert(kObjFileHeaderSize % 8 == 0 && kObjFileHeaderSize >= kObjFileHeaderFieldsEnd &&
              kObjFileHeaderSize - kObjFileHeaderFieldsEnd < 8);
// Capacity of the content stream at creation.
constexpr std::int32_t kObjFileContentCapacity = 65536;

using TORXRootEvent = std::function<void(TORXLockableConfigObject& root)>;

// The points of a commit at which OnCommitStep runs.
constexpr std::int32_t kCommitStepBackedUp = 1;       // file base C1 done, the file untouched
constexpr std::int32_t kCommitStepFileCut = 2;        // the file cut to its header
constexpr std::int32_t kCommitStepContentWritten = 3; // the new content, the old header
constexpr std::int32_t kCommitStepHeaderWritten = 4;  // the new header, flushed

class TORXConfigObjectManager {
public:
    // Stores the root, the file manager and the lock manager (none owned)
    // and creates the memory streams and digests.
    TORXConfigObjectManager(TORXLockableConfigObject* root, TORXFileManager* fileManager,
                            TORXLockManager* lockManager);
    virtual ~TORXConfigObjectManager();
    TORXConfigObjectManager(const TORXConfigObjectManager&) = delete;
    TORXConfigObjectManager& operator=(const TORXConfigObjectManager&) = delete;

    // ---- virtual operations -----------------------------------------------------------------
    // Reads the header and, when its update counter moved (or the root has
    // not loaded since its last failure), the content. False for a
    // Temporary root and when nothing changed.
    virtual bool RefreshIfChanged();
    virtual std::string GetFileName() const;
    virtual std::string GetBackupFileName() const;
    // Error 100 through the root.
    [[noreturn]] virtual void RaiseMetadataError(const std::string& text);
    // Error 101 "There was an error updating the <kind> <name> (The file is read-only)".
    [[noreturn]] virtual void RaiseReadOnly();
    virtual void OpenFile();
    virtual void CloseFile();
    // The digest of the signature in force, whether a digest is that of the
    // current or the default signature, whether the file is encrypted, and
    // the digest of the encryption password: the derived managers answer
    // them from the engine settings.
    virtual const TORXDigest& GetSignatureDigest() const = 0;
    virtual bool SignatureMatches(const TORXDigest& digest) const = 0;
    virtual bool IsEncrypted() const = 0;
    virtual const TORXDigest& GetEncryptionDigest() const = 0;

    // ---- operations -------------------------------------------------------------------------
    // Called by the owner once the names and events are set: the header
    // fields of a new file, and the ciphers keyed when encrypted.
    void InitializeHeader();
    // Opens the file the first time, later reads it again when it changed.
    void OpenOrRefresh();
    void Close();
    // A read of the root; nesting allowed. The outermost one takes the read
    // lock and reloads the root when the file changed.
    void StartRead();
    void FinishRead();
    // Brings the root up to date between two requests of its session: the
    // file header's bytes are compared, without a lock, with those this
    // manager last read or wrote, and only when they differ (another
    // session or process committed since) does a read (StartRead,
    // FinishRead) reload the root. A commit writes its header last, so an
    // unchanged header means no commit has ended since; a header caught
    // while being written differs and is read properly. Nothing inside a
    // read or an update, for a file not open or a temporary root.
    void RefreshIfCommitted();
    // An update: the transaction lock for its whole length; the root is
    // reloaded first when the file changed. Error 101 on a ReadOnly root.
    void StartUpdate();
    // Writes a modified root (backup first, file base C1 and C5) and ends the
    // update.
    void CommitUpdate();
    // Discards the session's changes by reloading the file, and ends the
    // update. The transaction lock is released also when the reload fails.
    void CancelUpdate();
    // Backup copy, close and delete of the file (a dropped database); the
    // errors are not raised but reported to OnLogError.
    void RemoveFile();

    // ---- fields -----------------------------------------------------------------------------
    TORXLockableConfigObject* Root() const { return root_; }
    TORXLockManager* LockManager() const { return lockManager_; }
    TORXFileManager* FileManager() const { return fileManager_; }
    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& name) { fileName_ = name; }
    const std::string& BackupFileName() const { return backupFileName_; }
    void SetBackupFileName(const std::string& name) { backupFileName_ = name; }
    TORXFileStream* FileStream() const { return fileStream_.get(); }
    TORXMemoryStream& HeaderStream() { return headerStream_; }
    TORXMemoryStream& ContentStream() { return contentStream_; }
    std::int32_t ContentLength() const { return contentLength_; }
    const TORXDigest& SignatureDigest() const { return signatureDigest_; }
    std::int32_t CharacterSet() const { return characterSet_; }
    bool Encrypted() const { return encrypted_; }
    const TORXDigest& EncryptionDigest() const { return encryptionDigest_; }
    bool IsOpen() const { return isOpen_; }
    std::int32_t ReadCount() const { return readCount_; }
    std::int32_t UpdateCounter() const { return updateCounter_; }
    std::int32_t Reserved() const { return reserved_; }
    bool UpdateOpen() const { return updateOpen_; }
    // The root did not load from the file since its last failed read (file base
    // C4).
    bool RootDamaged() const { return rootDamaged_; }

    TORXRootEvent OnAfterLoadOrSave;
    TORXRootEvent OnBeforeLoad;
    TORXRootEvent OnBeforeSave;
    // Errors that RemoveFile ignores.
    std::function<void(const std::string& message)> OnLogError;
    // A file that did not load was replaced by its backup copy (file base C4) and the
    // backup loaded: the file's name, the size it had and the backup's
    // modification time (an engine timestamp) and the name of the copy the
    // file was kept under (KeepDamagedCopy), for the owner to report.
    std::function<void(const std::string& file, std::int64_t size, std::int64_t backupTime,
                       const std::string& keptAs)>
        OnRestoredFromBackup;
    // Runs between the steps of a commit's write (kCommitStep...): the
    // crash-safety tests stop a process there.
    std::function<void(std::int32_t step)> OnCommitStep;

protected:
    // Reads and checks the header (file base C3 sizes included); raises 100 for a
    // header of another engine, 601 for damaged bytes.
    void ReadHeader();
    void ReadContent();
    void WriteHeader();
    void WriteContent();
    // file base C1: the whole file into the backup file, flushed.
    void BackupCopy();
    // Copies the backup over the file when the backup exists.
    void RestoreBackup();
    // Copies the file that could not be read beside it as
    // "<name>.Damaged-<UTC time>" (a name not yet taken: a copy is never
    // overwritten) before the backup replaces it; answers that name.
    std::string KeepDamagedCopy();

private:
    struct HeaderFields;
    // The header of bytes read from a file, decrypted and parsed.
    HeaderFields ParseHeader(TORXMemoryStream& header);
    void CheckHeader(const HeaderFields& fields);
    // Loads the root from the content stream (file base C3) and empties the stream.
    void LoadRoot();
    void SaveRoot();
    // ReadHeader and ReadContent; a damaged file is replaced by a sound
    // backup (file base C4) and read again.
    void ReloadFromFile();
    bool BackupIsSound();
    // Error 601 "The <kind> <name> is corrupt (<reason>)".
    [[noreturn]] void RaiseCorrupt(const std::string& reason);
    void ReadFileBytes(TORXFileStream& stream, std::int64_t offset, std::int32_t count,
                       TORXMemoryStream& into);
    void LockRoot(std::uint8_t lockType);
    void UnlockRoot(std::uint8_t lockType);
    // Whether a failure of a read is damage of the file (file base C4) rather
    // than a file of another engine, a lock or an operating-system failure.
    static bool IsDamage(const EORXException& e);

    TORXLockableConfigObject* root_;
    TORXLockManager* lockManager_;
    TORXFileManager* fileManager_;
    std::string fileName_;
    std::unique_ptr<TORXFileStream> fileStream_;
    std::string backupFileName_;
    TORXMemoryStream headerStream_;
    // The header as this manager last read or wrote it in the file.
    std::array<std::uint8_t, kObjFileHeaderSize> fileHeader_{};
    bool fileHeaderKnown_ = false;
    std::int32_t contentLength_ = 0;
    TORXMemoryStream contentStream_;
    TORXDigest signatureDigest_;
    std::int32_t characterSet_ = 0;
    bool encrypted_ = false;
    TORXDigest encryptionDigest_;
    bool isOpen_ = false;
    std::int32_t readCount_ = 0;
    std::int32_t updateCounter_ = 0;
    std::int32_t reserved_ = 0;
    bool updateOpen_ = false;
    bool rootDamaged_ = false;
};

// A file base that answers its signature and encryption from the engine
// settings: the signature in force, the current or the default signature
// accepted, the digest of the encryption password, and encrypted as the
// owner says (the configuration file always, a catalog file when its
// database is encrypted). The settings belong to the engine manager.
class TORXSettingsObjectManager : public TORXConfigObjectManager {
public:
    TORXSettingsObjectManager(TORXLockableConfigObject* root, TORXFileManager* fileManager,
                              TORXLockManager* lockManager,
                              const TORXEngineManagerSettings& settings, bool encrypted)
        : TORXConfigObjectManager(root, fileManager, lockManager),
          settings_(settings),
          encrypted_(encrypted) {}

    const TORXDigest& GetSignatureDigest() const override { return settings_.SignatureDigest(); }
    bool SignatureMatches(const TORXDigest& digest) const override {
        return settings_.SignatureMatches(digest);
    }
    bool IsEncrypted() const override { return encrypted_; }
    const TORXDigest& GetEncryptionDigest() const override { return settings_.EncryptionDigest(); }

private:
    const TORXEngineManagerSettings& settings_;
    bool encrypted_;
};

}  // namespace halvo
