// The configuration and catalog file base: header, content, updates, backup
// and restore. The crash-safety rules file base C1 to C5 are stated in orxobjmgr.h.
#include "orxobjmgr.h"

#include <cstring>
#include <ctime>

#include "orxconfig_lockmgr.h"
#include "orxconfig_users.h"
#include "orxfilemgr.h"
#include "orxmath.h"
#include "orxstring.h"

namespace halvo {

// Plain values of one parsed header, kept apart from the manager's own members. ReadHeader copies
// them into the members after every check has passed, and BackupIsSound can examine the backup's
// header without disturbing what is known about the live file.
struct TORXConfigObjectManager::HeaderFields {
    TORXDigest signature;
    std::int32_t characterSet = 0;
    bool encrypted = false;
    TORXDigest encryption;
    std::int32_t updateCounter = 0;
    std::int32_t reserved = 0;
    std::int32_t contentLength = 0;
};

namespace {

// Holds a file's critical section for a scope.
class TORXFileSectionGuard {
public:
    explicit TORXFileSectionGuard(TORXFileStream& stream) : stream_(stream) {
        stream_.EnterFileSection();
    }
    ~TORXFileSectionGuard() { stream_.LeaveFileSection(); }
    // A copy would leave the same section a second time when it is destroyed, so copying is ruled
    // out.
    TORXFileSectionGuard(const TORXFileSectionGuard&) = delete;
    TORXFileSectionGuard& operator=(const TORXFileSectionGuard&) = delete;

private:
    TORXFileStream& stream_;
};

}  // namespace

TORXConfigObjectManager::TORXConfigObjectManager(TORXLockableConfigObject* root,
                                                 TORXFileManager* fileManager,
                                                 TORXLockManager* lockManager)
    : root_(root), lockManager_(lockManager), fileManager_(fileManager) {
    contentStream_.SetCapacity(kObjFileContentCapacity);
}

TORXConfigObjectManager::~TORXConfigObjectManager() {
    try {
        Close();
    } catch (...) {
        // Freeing closes the file whatever the close reports.
    }
}

std::string TORXConfigObjectManager::GetFileName() const { return fileName_; }

std::string TORXConfigObjectManager::GetBackupFileName() const { return backupFileName_; }

// Does not return, whatever the root's own handler does. CheckHeader relies on that: it has no
// return after a failed test, so falling through would accept a foreign file.
void TORXConfigObjectManager::RaiseMetadataError(const std::string& text) {
    root_->RaiseMetadataError(text, 0, 0);
    throw EORXException(errc::Metadata, text);  // an override that returned
}

void TORXConfigObjectManager::RaiseReadOnly() {
    throw EORXException(errc::MetadataUpdate,
                        FormatEngineMessage("There was an error updating the %s %s (%s)",
                                            {root_->GetTypeName(), root_->GetName(),
                                             "The file is read-only"}));
}

// Raises the code that IsDamage counts as damage, so a failure reported here makes the file a
// candidate for restoring from its backup.
void TORXConfigObjectManager::RaiseCorrupt(const std::string& reason) {
    throw EORXException(errc::Corrupt,
                        FormatEngineMessage("The %s %s is corrupt (%s)",
                                            {root_->GetTypeName(), root_->GetName(), reason}));
}

// Decides whether a failed read may lead to a restore. The listed codes mean that the file belongs
// to another setup, a lock failed or the system failed, and replacing the file would not cure
// those. Any other code is taken as bad bytes in the file.
bool TORXConfigObjectManager::IsDamage(const EORXException& e) {
    switch (e.ErrorCode()) {
        case errc::Metadata:        // a file of another engine or a newer version
        case errc::MetadataUpdate:
        case errc::LockObject:
        case errc::UnlockObject:
        case errc::FileManager:     // the operating system failed, not the bytes
            return false;
        default:
            return true;
    }
}

// Without a lock manager the lock helpers do nothing, and the callers that use lockManager_
// directly make the same null test.
void TORXConfigObjectManager::LockRoot(std::uint8_t lockType) {
    if (lockManager_ != nullptr) lockManager_->Lock(*root_, lockType, -1);
}

void TORXConfigObjectManager::UnlockRoot(std::uint8_t lockType) {
    if (lockManager_ != nullptr) lockManager_->Unlock(*root_, lockType);
}

// Sets the expected identity of the file and hands the key to both streams. It has to run before
// an encrypted file is read or written, because ParseHeader, ReadContent, WriteContent and
// WriteHeader encrypt or decrypt with the key already in the stream. Character set 0 is the one
// value CheckHeader accepts.
void TORXConfigObjectManager::InitializeHeader() {
    signatureDigest_.Assign(GetSignatureDigest());
    characterSet_ = 0;
    encryptionDigest_.Assign(GetEncryptionDigest());
    encrypted_ = IsEncrypted();
    headerStream_.SetSize(kObjFileHeaderSize);
    if (IsEncrypted()) {
        headerStream_.SetEncryptionKey(encryptionDigest_.Digest());
        contentStream_.SetEncryptionKey(encryptionDigest_.Digest());
    }
}

// ---------------------------------------------------------------------------
// Header and content

void TORXConfigObjectManager::ReadFileBytes(TORXFileStream& stream, std::int64_t offset,
                                            std::int32_t count, TORXMemoryStream& into) {
    // The stream is sized first so that Memory() offers room for count bytes. A short read empties
    // it again and raises corruption, so a caller does not go on with a partly filled buffer.
    into.SetSize(count);
    into.SetCurrentPosition(0);
    stream.SetCurrentPosition(offset);
    const std::int32_t done = count > 0 ? stream.ReadIntoBuffer(into.Memory(), count) : 0;
    if (done != count) {
        into.EmptyStream();
        RaiseCorrupt("the file ends before its recorded length");
    }
}

// Decrypts the header in place and reads its fields in the order WriteHeader writes them; a change
// to one needs the same change in the other. The values are not judged here, so a plain header
// decrypted with a key simply gives meaningless fields for CheckHeader to refuse.
TORXConfigObjectManager::HeaderFields TORXConfigObjectManager::ParseHeader(
    TORXMemoryStream& header) {
    if (IsEncrypted()) {
        header.SetCurrentPosition(0);
        header.Decrypt(kObjFileHeaderSize);
    }
    HeaderFields fields;
    header.SetCurrentPosition(kObjFileSignatureOffset);
    fields.signature.ReadFromStream(header);
    fields.characterSet = header.ReadInt32();
    fields.encrypted = header.ReadBoolean();
    fields.encryption.ReadFromStream(header);
    fields.updateCounter = header.ReadInt32();
    fields.reserved = header.ReadInt32();
    fields.contentLength = header.ReadInt32();
    return fields;
}

// Tests whether the file belongs to this engine setup, not whether its sizes are right. The
// encryption tests come first because a header read with the wrong key has meaningless values in
// its other fields too. Failures are metadata errors, which IsDamage excludes, so a mere password
// or signature mismatch does not cause the file to be replaced by its backup.
void TORXConfigObjectManager::CheckHeader(const HeaderFields& fields) {
    const std::string statusText =
        "The encryption status does not match the encryption status in the configuration or "
        "catalog";
    if (IsEncrypted()) {
        if (!fields.encrypted) RaiseMetadataError(statusText);
        if (!fields.encryption.SameDigest(GetEncryptionDigest()))
            RaiseMetadataError(
                "The encryption password does not match the default or current engine "
                "encryption password, which may be caused by the character set not matching the "
                "character set in use by the engine");
    } else if (fields.encrypted) {
        RaiseMetadataError(statusText);
    }
    if (fields.characterSet != 0)
        RaiseMetadataError("The character set does not match the character set in use by the engine");
    if (!SignatureMatches(fields.signature))
        RaiseMetadataError("The signature does not match the default or current engine signature");
}

// Validates the header against the setup and the real file size before any field reaches the
// members. After a failure the update counter and content length therefore still describe the last
// header that was accepted.
void TORXConfigObjectManager::ReadHeader() {
    TORXFileStream& stream = *fileStream_;
    TORXFileSectionGuard guard(stream);
    const std::int64_t size = stream.GetSize();
    if (size < kObjFileHeaderSize) RaiseCorrupt("the file is shorter than its header");
    ReadFileBytes(stream, 0, kObjFileHeaderSize, headerStream_);
    fileHeaderKnown_ = false;
    // The copy has to be taken before ParseHeader decrypts the stream in place: RefreshIfCommitted
    // compares it with bytes straight from the file. It counts as known once all the checks below
    // have passed.
    std::memcpy(fileHeader_.data(), headerStream_.Memory(), fileHeader_.size());
    const HeaderFields fields = ParseHeader(headerStream_);
    CheckHeader(fields);
    // file base C3: the sizes the header records must be those of the file.
    if (fields.contentLength <= 0 || fields.contentLength % 8 != 0)
        RaiseCorrupt("the recorded content length is invalid");
    if (size != kObjFileHeaderSize + static_cast<std::int64_t>(fields.contentLength))
        RaiseCorrupt("the file size does not match its header");
    signatureDigest_.Assign(fields.signature);
    characterSet_ = fields.characterSet;
    encrypted_ = fields.encrypted;
    encryptionDigest_.Assign(fields.encryption);
    updateCounter_ = fields.updateCounter;
    reserved_ = fields.reserved;
    contentLength_ = fields.contentLength;
    fileHeaderKnown_ = true;
}

// Needs the contentLength_ that ReadHeader has just set. The file section is held for the raw read
// alone and released before the decryption and the load, which work in memory.
void TORXConfigObjectManager::ReadContent() {
    {
        TORXFileStream& stream = *fileStream_;
        TORXFileSectionGuard guard(stream);
        ReadFileBytes(stream, kObjFileHeaderSize, contentLength_, contentStream_);
    }
    if (IsEncrypted()) {
        contentStream_.SetCurrentPosition(0);
        contentStream_.Decrypt(contentLength_);
    }
    contentStream_.SetCurrentPosition(0);
    LoadRoot();
}

void TORXConfigObjectManager::LoadRoot() {
    // Until this load succeeds the root holds whatever the merge left (file
    // base C4).
    rootDamaged_ = true;
    // The hooks run inside the guarded block, so an exception from one also leaves rootDamaged_
    // set. RefreshIfChanged then reloads even when the update counter has not moved, and
    // CommitUpdate refuses to write the half-loaded objects.
    try {
        if (OnBeforeLoad) OnBeforeLoad(*root_);
        try {
            root_->LoadFromStream(contentStream_);
        } catch (const EORXRuntimeError& e) {
            // Turns a low-level runtime error from parsing into a corruption error, which the
            // callers' restore logic recognises.
            RaiseCorrupt(e.what());
        }
        // file base C3: only the padding may follow the objects.
        if (contentStream_.GetRemaining() >= 8)
            RaiseCorrupt("the content holds bytes after its objects");
        root_->Validate();
        root_->SetLoaded(true);
        // Privileges and role holdings may have changed with the load.
        AdvancePrivilegeEpoch();
        if (OnAfterLoadOrSave) OnAfterLoadOrSave(*root_);
    } catch (...) {
        contentStream_.EmptyStream();
        throw;
    }
    contentStream_.EmptyStream();
    rootDamaged_ = false;
}

// Writes the objects into contentStream_ only. OnAfterLoadOrSave thus runs before WriteContent has
// put any byte into the file, and is no sign that the commit succeeded.
void TORXConfigObjectManager::SaveRoot() {
    if (OnBeforeSave) OnBeforeSave(*root_);
    root_->SaveToStream(contentStream_, false);
    if (OnAfterLoadOrSave) OnAfterLoadOrSave(*root_);
}

// Builds the complete content in memory before touching the file, so an error while saving the
// objects leaves the file as it was. It also sets contentLength_, which WriteHeader records
// afterwards; the two must run in this order.
void TORXConfigObjectManager::WriteContent() {
    try {
        contentStream_.EmptyStream();
        contentStream_.SetCurrentPosition(0);
        SaveRoot();
        const std::int32_t size = contentStream_.Size();
        // Rounds up to a multiple of 8, the unit ReadHeader demands of the content length. A size
        // of 13 gives 20 / 8 * 8 = 16 and three zero bytes; a size of 16 gives 23 / 8 * 8 = 16 and
        // none. The padding is at most 7 bytes, which is why LoadRoot treats 8 or more remaining
        // bytes as corruption.
        const std::int32_t padded = (size + 7) / 8 * 8;
        contentStream_.SetCurrentPosition(size);
        if (padded > size) {
            const std::uint8_t zeros[8] = {};
            contentStream_.WriteFromBuffer(zeros, padded - size);
        }
        contentLength_ = padded;
        if (IsEncrypted()) {
            contentStream_.SetCurrentPosition(0);
            contentStream_.Encrypt(padded);
        }
        TORXFileStream& stream = *fileStream_;
        TORXFileSectionGuard guard(stream);
        // Cuts off the old content but leaves the old header. If the process stops here, that
        // header records a content length the file no longer has, and the size test in ReadHeader
        // detects it. For a newly created file the same call makes room for the header, which is
        // written later.
        stream.SetSize(kObjFileHeaderSize);
        if (OnCommitStep) OnCommitStep(kCommitStepFileCut);
        stream.SetCurrentPosition(kObjFileHeaderSize);
        if (stream.WriteFromBuffer(contentStream_.Memory(), padded) != padded)
            fileManager_->RaiseTextError("Cannot write the file " + GetFileName());
        if (OnCommitStep) OnCommitStep(kCommitStepContentWritten);
    } catch (...) {
        contentStream_.EmptyStream();
        throw;
    }
    contentStream_.EmptyStream();
}

// Completes a write that WriteContent began. The new counter tells other sessions to reload, and
// the flush at the end asks for the written bytes to be put on disk before the commit goes on.
void TORXConfigObjectManager::WriteHeader() {
    encrypted_ = IsEncrypted();
    // Readers compare the counter for equality, not for order, so wrapping round at the end of its
    // range does no harm.
    IncrementWrapping(updateCounter_, 1);
    headerStream_.SetSize(kObjFileHeaderSize);
    headerStream_.SetCurrentPosition(0);
    // Zeroing the whole header first gives the bytes outside the written fields a fixed value, so
    // nothing left over in the buffer gets into the file.
    headerStream_.WriteZeros(kObjFileHeaderSize);
    headerStream_.SetCurrentPosition(kObjFileSignatureOffset);
    signatureDigest_.WriteToStream(headerStream_);
    headerStream_.WriteInt32(characterSet_);
    headerStream_.WriteBoolean(encrypted_);
    encryptionDigest_.WriteToStream(headerStream_);
    headerStream_.WriteInt32(updateCounter_);
    headerStream_.WriteInt32(reserved_);
    headerStream_.WriteInt32(contentLength_);
    if (IsEncrypted()) {
        headerStream_.SetCurrentPosition(0);
        headerStream_.Encrypt(kObjFileHeaderSize);
    }
    TORXFileStream& stream = *fileStream_;
    TORXFileSectionGuard guard(stream);
    stream.SetCurrentPosition(0);
    // A failed or partial write leaves the header bytes in the file uncertain. With the flag
    // cleared, RefreshIfCommitted does not trust the old copy and takes the full read path.
    fileHeaderKnown_ = false;
    if (stream.WriteFromBuffer(headerStream_.Memory(), kObjFileHeaderSize) != kObjFileHeaderSize)
        fileManager_->RaiseTextError("Cannot write the file " + GetFileName());
    stream.FlushFile();
    // This copy is taken after encryption, so it holds the same form of bytes as the one
    // ReadHeader keeps, and this session's own commit does not look like a foreign change.
    std::memcpy(fileHeader_.data(), headerStream_.Memory(), fileHeader_.size());
    fileHeaderKnown_ = true;
}

// ---------------------------------------------------------------------------
// Backup and restore

void TORXConfigObjectManager::BackupCopy() {
    if (fileManager_->IsInMemory()) return;
    auto backup = fileManager_->CreateManagedFile(GetBackupFileName(), true, false, false);
    TORXFileStream& stream = *fileStream_;
    TORXFileSectionGuard guard(stream);
    const std::int64_t size = stream.GetSize();
    stream.SetCurrentPosition(0);
    if (backup->CopyFromStream(stream, size) != size)
        fileManager_->RaiseTextError("Cannot copy the file " + GetFileName() + " to " +
                                     GetBackupFileName());
    backup->FlushFile();  // file base C1
}

// Overwrites the open file through its existing stream, so fileStream_ stays valid. With no
// backup, or with in-memory files, it returns and leaves the file unchanged; ReloadFromFile
// therefore checks BackupIsSound first.
void TORXConfigObjectManager::RestoreBackup() {
    if (fileManager_->IsInMemory() || !fileManager_->ManagedFileExists(GetBackupFileName())) return;
    auto backup = fileManager_->OpenManagedFile(GetBackupFileName(), true, true, false);
    TORXFileStream& stream = *fileStream_;
    TORXFileSectionGuard guard(stream);
    const std::int64_t size = backup->GetSize();
    stream.SetSize(0);
    stream.SetCurrentPosition(0);
    backup->SetCurrentPosition(0);
    if (stream.CopyFromStream(*backup, size) != size)
        fileManager_->RaiseTextError("Cannot copy the file " + GetBackupFileName() + " to " +
                                     GetFileName());
    stream.FlushFile();
}

// Saves the damaged bytes before RestoreBackup overwrites them, and returns the name of the copy,
// or an empty string for in-memory files.
std::string TORXConfigObjectManager::KeepDamagedCopy() {
    if (fileManager_->IsInMemory()) return {};
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    const std::string base = GetFileName() + ".Damaged-" + stamp;
    std::string name = base;
    // The stamp is exact to a second, so a second copy within that second would collide. It gets
    // the suffix -2, the next one -3, and so on until a name is free.
    for (std::int32_t n = 2; fileManager_->ManagedFileExists(name); ++n) name = base + "-" + std::to_string(n);
    auto copy = fileManager_->CreateManagedFile(name, true, false, false);
    TORXFileStream& stream = *fileStream_;
    TORXFileSectionGuard guard(stream);
    const std::int64_t size = stream.GetSize();
    stream.SetCurrentPosition(0);
    if (copy->CopyFromStream(stream, size) != size)
        fileManager_->RaiseTextError("Cannot copy the file " + GetFileName() + " to " + name);
    copy->FlushFile();
    return name;
}

// Applies the header and size tests of ReadHeader to the backup. Its content is not parsed: a true
// result says that a restore is worth trying, and ReloadFromFile still has to load the result. A
// local stream is used so that headerStream_ and the members keep their state. Any engine error,
// including a failure to open the backup, counts as not sound.
bool TORXConfigObjectManager::BackupIsSound() {
    if (fileManager_->IsInMemory() || !fileManager_->ManagedFileExists(GetBackupFileName()))
        return false;
    try {
        auto backup = fileManager_->OpenManagedFile(GetBackupFileName(), false, true, false);
        const std::int64_t size = backup->GetSize();
        if (size < kObjFileHeaderSize) return false;
        TORXMemoryStream header;
        if (IsEncrypted()) header.SetEncryptionKey(GetEncryptionDigest().Digest());
        ReadFileBytes(*backup, 0, kObjFileHeaderSize, header);
        const HeaderFields fields = ParseHeader(header);
        CheckHeader(fields);
        return fields.contentLength > 0 && fields.contentLength % 8 == 0 &&
               size == kObjFileHeaderSize + static_cast<std::int64_t>(fields.contentLength);
    } catch (const EORXException&) {
        return false;
    }
}

// Reads the whole file regardless of the update counter and falls back to the backup when the
// bytes are damaged. Errors that are not damage pass through unchanged. If no restore is possible,
// other damage codes are rewritten as corruption, so callers see one code for it.
void TORXConfigObjectManager::ReloadFromFile() {
    try {
        ReadHeader();
        ReadContent();
        return;
    } catch (const EORXException& e) {
        if (!IsDamage(e)) throw;
        if (root_->ReadOnly() || !BackupIsSound()) {
            if (e.ErrorCode() == errc::Corrupt) throw;
            RaiseCorrupt(e.ErrorMessage());
        }
    }
    // file base C4: the backup replaces the file under the update locks. The
    // session's own read byte lies inside the write range, so it is given up
    // meanwhile.
    const bool hadRead = root_->HoldsLock(ltRead);
    const bool hadTransaction = root_->HoldsLock(ltTransaction);
    if (hadRead) UnlockRoot(ltRead);
    bool tookTransaction = false;
    bool tookWrite = false;
    std::int64_t damagedSize = 0;
    std::int64_t backupTime = 0;
    std::string keptAs;
    try {
        if (!hadTransaction && lockManager_ != nullptr)
            tookTransaction = lockManager_->Lock(*root_, ltTransaction, -1);
        if (lockManager_ != nullptr) tookWrite = lockManager_->Lock(*root_, ltWrite, -1);
        {
            TORXFileSectionGuard guard(*fileStream_);
            damagedSize = fileStream_->GetSize();
        }
        backupTime = fileManager_->GetFileModifiedTime(GetBackupFileName());
        // The order matters: the size and the damaged copy have to be taken while the bad bytes
        // are still there. If making the copy fails, the exception leaves the file unrestored
        // rather than losing its only record.
        keptAs = KeepDamagedCopy();
        RestoreBackup();
        // The restored file gets one full read with no second fallback. Failing again as damage is
        // reported as corruption.
        try {
            ReadHeader();
            ReadContent();
        } catch (const EORXException& e) {
            if (!IsDamage(e) || e.ErrorCode() == errc::Corrupt) throw;
            RaiseCorrupt(e.ErrorMessage());
        }
    } catch (...) {
        if (tookWrite) UnlockRoot(ltWrite);
        if (tookTransaction) UnlockRoot(ltTransaction);
        if (hadRead) LockRoot(ltRead);
        throw;
    }
    if (tookWrite) UnlockRoot(ltWrite);
    if (tookTransaction) UnlockRoot(ltTransaction);
    if (hadRead) LockRoot(ltRead);
    // The restore is never silent: the owner logs and reports it.
    if (OnRestoredFromBackup) OnRestoredFromBackup(GetFileName(), damagedSize, backupTime, keptAs);
}

// ---------------------------------------------------------------------------
// Open, read, update

bool TORXConfigObjectManager::RefreshIfChanged() {
    if (root_->Temporary()) return false;
    const std::int32_t previous = updateCounter_;
    try {
        ReadHeader();
    } catch (const EORXException& e) {
        if (!IsDamage(e)) throw;
        ReloadFromFile();
        return true;
    }
    // With a previous counter of 7, a file that still says 7 needs no load and one that says 8
    // does. A root left damaged by a failed load is read again even at 7.
    if (updateCounter_ == previous && !rootDamaged_) return false;
    try {
        ReadContent();
    } catch (const EORXException& e) {
        if (!IsDamage(e)) throw;
        ReloadFromFile();
    }
    return true;
}

// Opens the file and loads it, or creates it from the objects the root holds at this moment. The
// existence test is repeated under the transaction lock, since the file may have appeared while
// this session waited for it. On any error the stream is closed, so no half-opened file remains.
void TORXConfigObjectManager::OpenFile() {
    if (root_->Temporary()) return;
    const auto openExisting = [this] {
        fileStream_ = fileManager_->OpenManagedFile(GetFileName(), false, false, false);
        // A file the system marks read-only makes the root read-only too, so StartUpdate refuses a
        // change at its start instead of failing during the commit.
        if (!root_->ReadOnly() && fileStream_->IsFileReadOnly()) root_->SetReadOnly(true);
        // A read that starts and ends at once loads the objects under the read lock and leaves no
        // read open.
        StartRead();
        FinishRead();
    };
    try {
        if (fileManager_->ManagedFileExists(GetFileName())) {
            openExisting();
            return;
        }
        // Another session or process may be creating the file: whoever holds
        // the transaction lock first creates it, the others then open it.
        bool tookTransaction = false;
        bool tookWrite = false;
        try {
            if (lockManager_ != nullptr)
                tookTransaction = lockManager_->Lock(*root_, ltTransaction, -1);
            if (fileManager_->ManagedFileExists(GetFileName())) {
                openExisting();
            } else {
                // Creation writes the content before the header, as a commit does, because
                // WriteHeader records the length WriteContent computed. The write lock keeps
                // readers away from the unfinished file.
                if (lockManager_ != nullptr) tookWrite = lockManager_->Lock(*root_, ltWrite, -1);
                fileStream_ = fileManager_->CreateManagedFile(GetFileName(), false, false, false);
                WriteContent();
                WriteHeader();
            }
        } catch (...) {
            if (tookWrite) UnlockRoot(ltWrite);
            if (tookTransaction) UnlockRoot(ltTransaction);
            throw;
        }
        if (tookWrite) UnlockRoot(ltWrite);
        if (tookTransaction) UnlockRoot(ltTransaction);
    } catch (...) {
        CloseFile();
        updateCounter_ = 0;
        throw;
    }
}

void TORXConfigObjectManager::CloseFile() { fileStream_.reset(); }

// An open manager does a short read to pick up changes. isOpen_ is set after OpenFile returns, so
// a failed open can simply be tried again.
void TORXConfigObjectManager::OpenOrRefresh() {
    if (isOpen_) {
        StartRead();
        FinishRead();
        return;
    }
    OpenFile();
    isOpen_ = true;
}

void TORXConfigObjectManager::Close() {
    if (!isOpen_) return;
    CloseFile();
    isOpen_ = false;
}

// Reads nest through readCount_, and each StartRead that returns needs one FinishRead. The file is
// checked when this call took the read lock, or when no content length is known yet, which covers
// the first load without a lock manager. An inner read finds the lock held and keeps the objects
// as they are, so they do not change under the outer read.
void TORXConfigObjectManager::StartRead() {
    const bool took = lockManager_ != nullptr && lockManager_->Lock(*root_, ltRead, -1);
    if (took || contentLength_ == 0) {
        ++readCount_;
        try {
            RefreshIfChanged();
        } catch (...) {
            // A failed start must not count as an open read, since the caller will not call
            // FinishRead for it.
            --readCount_;
            if (took) UnlockRoot(ltRead);
            throw;
        }
    } else {
        ++readCount_;
    }
    // Inside an update the session's own changes are pending: a read there
    // must not forget them.
    if (!updateOpen_) root_->SetModified(false);
}

// Cheap test for a commit by another session. It does nothing during a read or an update, where
// reloading would replace objects in use or discard pending changes.
void TORXConfigObjectManager::RefreshIfCommitted() {
    if (!isOpen_ || fileStream_ == nullptr || root_->Temporary() || readCount_ > 0 || updateOpen_) return;
    if (fileHeaderKnown_ && !rootDamaged_) {
        // One positioned read: a statement runs this before each execution.
        std::array<std::uint8_t, kObjFileHeaderSize> now{};
        // The bytes are compared without decrypting and without the read lock. A difference or a
        // short read changes nothing by itself; it leads to the regular locked read below.
        const std::int64_t done = fileStream_->ReadAt(0, now.data(), kObjFileHeaderSize);
        if (done == kObjFileHeaderSize && now == fileHeader_) return;
    }
    StartRead();
    FinishRead();
}

// Surplus calls are ignored, so the count does not go below zero. The lock is given up when the
// outermost read ends.
void TORXConfigObjectManager::FinishRead() {
    if (readCount_ <= 0) return;
    --readCount_;
    if (readCount_ == 0) UnlockRoot(ltRead);
}

// Updates do not nest: a second call returns at once, and the first commit or cancel ends the
// update. Refreshing after the transaction lock is taken makes the changes start from the last
// committed state, which no other session can then replace.
void TORXConfigObjectManager::StartUpdate() {
    if (root_->ReadOnly()) RaiseReadOnly();
    if (updateOpen_) return;
    LockRoot(ltTransaction);
    try {
        RefreshIfChanged();
    } catch (...) {
        UnlockRoot(ltTransaction);
        throw;
    }
    root_->SetModified(false);
    updateOpen_ = true;
}

// Writes the file when the root was modified and just ends the update otherwise. If it throws,
// updateOpen_ stays set and the transaction lock stays held, so the caller can still use
// CancelUpdate to reload the committed objects.
void TORXConfigObjectManager::CommitUpdate() {
    if (!updateOpen_) return;
    if (root_->GetModified() && !root_->Temporary()) {
        if (rootDamaged_) RaiseCorrupt("the objects did not load from the file");  // file base C4
        const bool tookWrite = lockManager_ != nullptr && lockManager_->Lock(*root_, ltWrite, -1);
        try {
            BackupCopy();  // file base C1
            if (OnCommitStep) OnCommitStep(kCommitStepBackedUp);
            // WriteHeader advances the counter in memory before it writes. Once the old file is
            // back the counter must match it again, or the next refresh would see a change that
            // never took effect.
            const std::int32_t counter = updateCounter_;
            try {
                WriteContent();  // file base C2
                WriteHeader();
                if (OnCommitStep) OnCommitStep(kCommitStepHeaderWritten);
            } catch (...) {
                // file base C5: the file goes back to its state before the commit.
                updateCounter_ = counter;
                try {
                    RestoreBackup();
                    fileManager_->DeleteManagedFile(GetBackupFileName());
                } catch (const EORXException&) {
                    // The original error is the one to report; the backup
                    // stays for the next open to restore.
                }
                throw;
            }
        } catch (...) {
            if (tookWrite) UnlockRoot(ltWrite);
            throw;
        }
        if (tookWrite) UnlockRoot(ltWrite);
    }
    root_->ClearAllDependents();
    // A committed grant or role change of this session reaches the cached
    // privileges of other roots too.
    AdvancePrivilegeEpoch();
    UnlockRoot(ltTransaction);
    updateOpen_ = false;
}

// Changed objects are read back with ReloadFromFile, not RefreshIfChanged: nothing was committed,
// so the counter in the file is the same and a refresh would keep the abandoned changes. The
// update ends and the transaction lock is released even when the reload fails.
void TORXConfigObjectManager::CancelUpdate() {
    if (!updateOpen_) return;
    try {
        if (!root_->GetModified() || root_->Temporary())
            root_->ClearAllDependents();
        else
            ReloadFromFile();
    } catch (...) {
        updateOpen_ = false;
        UnlockRoot(ltTransaction);
        throw;
    }
    updateOpen_ = false;
    UnlockRoot(ltTransaction);
}

// Makes a last backup if the file is open, closes it and deletes it. Each step catches and logs
// its own error, so a failed backup does not keep the file from being deleted. The stream is
// closed before the deletion, and the backup stays behind.
void TORXConfigObjectManager::RemoveFile() {
    if (root_->Temporary()) return;
    const auto logged = [this](const auto& step) {
        try {
            step();
        } catch (const std::exception& e) {
            if (OnLogError) OnLogError(e.what());
        }
    };
    logged([this] {
        if (fileStream_ != nullptr) BackupCopy();
    });
    logged([this] { Close(); });
    logged([this] { fileManager_->DeleteManagedFile(GetFileName()); });
}

}  // namespace halvo
