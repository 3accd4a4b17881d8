// The local store: a folder of files under the session's configuration
// lock, with listings that decode backup and update headers.
#include "orxlocal_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "orxactivefiles.h"
#include "orxconfig_lockmgr.h"
#include "orxenginemgr.h"
#include "orxenv.h"
#include "orxfilemgr.h"
#include "orxosfilemgr.h"
#include "orxrequests.h"
#include "orxsessionservices.h"
#include "orxstring_collate.h"
#include "orxstring_text.h"
#include "osfile.h"

namespace halvo {

namespace {

// The largest backup or update header a listing reads.
constexpr std::int64_t MaxListedHeader = 64 * 1024 * 1024;

bool Unsafe(const std::string& name) {
    if (name.empty() || !IsRelativeFilePath(name)) return true;
    if (name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) return true;
    return name.find("..") != std::string::npos;
}

// The temporary files this process is writing now: a store opened meanwhile
// by another session of the process must not take one for a left-over.
TORXActiveFiles& ActiveWrites() {
    static TORXActiveFiles active;
    return active;
}

// The writer's process id in a temporary name ("<prefix><pid>-<n>-<name>");
// 0 when the name has another form.
std::uint32_t TemporaryWriter(const std::string& name) {
    const std::string prefix = kStoreWritePrefix;
    if (name.size() <= prefix.size() || !SameTextNoCase(name.substr(0, prefix.size()), prefix)) return 0;
    const size_t dash = name.find('-', prefix.size());
    if (dash == std::string::npos || dash == prefix.size() || dash - prefix.size() > 10) return 0;
    std::uint64_t pid = 0;
    for (size_t i = prefix.size(); i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        pid = pid * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return pid > 0xFFFFFFFFull ? 0 : static_cast<std::uint32_t>(pid);
}

std::atomic<std::uint64_t> writeCounter{0};

}  // namespace

bool IsStoreTemporaryName(const std::string& name) {
    const std::string prefix = kStoreWritePrefix;
    return name.size() >= prefix.size() && SameTextNoCase(name.substr(0, prefix.size()), prefix);
}

void CheckStoreFileName(TORXFileManager& files, const std::string& name) {
    if (Unsafe(name)) files.RaiseAccessDenied(name);
}

TORXLocalStoreManager::TORXLocalStoreManager(TORXLockableConfigObject& store, std::int32_t storeType,
                                             const std::string& path, TORXEngineSessionManager& session,
                                             TORXSessionServices& services, TORXFileManager& fileManager)
    : session_(session),
      services_(services),
      store_(store),
      storeType_(storeType),
      path_(path),
      fileManager_(fileManager) {}

TORXLocalStoreManager::~TORXLocalStoreManager() {
    try {
        Close(true);
    } catch (...) {
        // Logged by Close; the manager goes in any case.
    }
}

std::string TORXLocalStoreManager::Folder() const {
    std::string folder = path_;
    if (IsRelativeFilePath(folder)) {
        const std::string& configPath = session_.SessionSettings().ConfigPath();
        if (!configPath.empty()) folder = EnsureTrailingBackslash(configPath) + folder;
    }
    return folder.empty() ? folder : EnsureTrailingBackslash(folder);
}

std::string TORXLocalStoreManager::FilePath(const std::string& name) const {
    return Folder() + name;
}

// ------------------------------------------------------------ open and close

void TORXLocalStoreManager::Open(std::int32_t lockType) {
    TORXLockManager& locks = services_.ConfigLockManager();
    const bool locked = lockType != 0 && locks.Lock(store_, static_cast<std::uint8_t>(lockType), -1);
    if (!Opened()) {
        try {
            DoOpen();
            TORXStoreManager::Open(lockType);
        } catch (...) {
            if (locked) locks.Unlock(store_, static_cast<std::uint8_t>(lockType));
            throw;
        }
    }
    ++useCount_;
}

void TORXLocalStoreManager::Close(bool force) {
    if (closing_) return;
    closing_ = true;
    try {
        if (Opened()) {
            if (useCount_ > 0) --useCount_;
            if (force || useCount_ == 0) {
                DoClose();
                TORXStoreManager::Close(force);
                services_.ConfigLockManager().Unlock(store_, store_.HoldsLock(ltExclusive) ? ltExclusive : ltShared);
                useCount_ = 0;
            }
        }
    } catch (const std::exception& e) {
        closing_ = false;
        services_.LogException(e, rc::CloseStore);
        throw;
    }
    closing_ = false;
}

void TORXLocalStoreManager::DoOpen() {
    const std::string folder = Folder();
    if (!fileManager_.FolderExists(folder) && !fileManager_.CreateFolderPath(folder)) RaisePathNotFound(folder);
    RemoveLeftOvers();
}

void TORXLocalStoreManager::RemoveLeftOvers() {
    TORXStringsList names;
    fileManager_.ListFiles(FilePath(std::string(kStoreWritePrefix) + "*"), true, names);
    const std::uint32_t own = TORXEnvironment::CurrentProcessId();
    for (std::int32_t i = 0; i < names.Count(); ++i) {
        const std::string& name = names[i];
        if (!IsStoreTemporaryName(name)) continue;
        const std::uint32_t writer = TemporaryWriter(name);
        // A writer that still runs may yet put its file in place.
        if (writer == own ? ActiveWrites().Contains(FilePath(name))
                          : (writer != 0 && TORXEnvironment::ProcessExists(writer)))
            continue;
        try {
            fileManager_.DeleteManagedFile(FilePath(name));
        } catch (const EORXException&) {
            // Gone meanwhile, or held: the next open tries again.
        }
    }
}

void TORXLocalStoreManager::DoClose() {
    // A write still open when the store closes (its session ended between
    // the first and the last piece) never takes its final name: the
    // unfinished file goes with it.
    if (writing_) {
        try {
            CancelWriteFile();
        } catch (const std::exception& e) {
            services_.LogException(e, rc::CloseStore);
        }
    }
    stream_.reset();
    reading_ = false;
    writing_ = false;
}

void TORXLocalStoreManager::RaiseNotOpenError(const std::string& operation) {
    RaiseEngineError(errc::MustBeOpen,
                     FormatEngineMessage("The %s %s must be open in order to perform this operation (%s)",
                                         {store_.GetTypeName(), store_.GetName(), operation}));
}

void TORXLocalStoreManager::RaiseReadOnlyError(const std::string& operation) {
    RaiseEngineError(errc::ReadOnly,
                     FormatEngineMessage("The %s %s is read-only and this operation cannot be performed (%s)",
                                         {store_.GetTypeName(), store_.GetName(), operation}));
}

void TORXLocalStoreManager::RaisePathNotFound(const std::string& path) {
    RaiseEngineError(errc::DoesNotExist,
                     FormatEngineMessage("The path specified for the %s %s does not exist (%s)",
                                         {store_.GetTypeName(), store_.GetName(), path}));
}

// ------------------------------------------------------------------ listings

void TORXLocalStoreManager::FillEntry(const std::string& name, TORXStoreFile& entry) {
    auto file = fileManager_.OpenManagedFile(FilePath(name), false, true, false);
    entry.Name = name;
    entry.Size = file->GetSize();
    entry.Modified = file->GetFileModifiedTime();
    const std::string extension = FileExtensionOf(name);
    TORXEngineManagerSettings& settings = session_.SessionSettings();
    std::int32_t kind = sfPlain;
    if (!extension.empty() && SameTextNoCase(extension, settings.BackupExtension())) kind = sfBackup;
    else if (!extension.empty() && SameTextNoCase(extension, settings.UpdateExtension())) kind = sfUpdate;
    if (kind != sfPlain) {
        // The header's length must lie within the file; anything that does
        // not read or check lists the file as plain.
        std::int32_t length = -1;
        file->SetCurrentPosition(0);
        if (file->ReadInt32Checked(length) == 4 && length >= 0 && length <= entry.Size - 4 &&
            length <= MaxListedHeader) {
            TORXMemoryStream header;
            header.SetSize(length);
            if (file->ReadIntoBuffer(header.Memory(), length) == length) {
                header.SetCurrentPosition(0);
                if (DecodeStoreFileHeader(kind, header, settings.SignatureDigest(), entry)) return;
            }
        }
    }
    entry.Kind = sfPlain;
    entry.CreatedOn = file->GetFileCreatedTime();
}

void TORXLocalStoreManager::ListFiles(const std::string& mask) {
    CheckStoreFileName(fileManager_, mask);
    Files().Clear();
    TORXStringsList names;
    fileManager_.ListFiles(FilePath(mask), true, names);
    for (std::int32_t i = 0; i < names.Count(); ++i) {
        // A file being written is not in the store yet.
        if (IsStoreTemporaryName(names[i])) continue;
        auto entry = std::make_unique<TORXStoreFile>();
        try {
            FillEntry(names[i], *entry);
        } catch (const EORXException&) {
            continue;  // a file that cannot be opened or read is left out
        }
        Files().Add(std::move(entry));
    }
}

// ----------------------------------------------------------------- transfers

void TORXLocalStoreManager::EndTransfer() {
    if (reading_) CancelReadFile();
    if (writing_) CancelWriteFile();
}

std::int64_t TORXLocalStoreManager::BeginReadFile(const std::string& name) {
    CheckStoreFileName(fileManager_, name);
    EndTransfer();
    stream_ = fileManager_.OpenManagedFile(FilePath(name), false, true, false);
    stream_->SetCurrentPosition(0);
    reading_ = true;
    return stream_->GetSize();
}

std::int32_t TORXLocalStoreManager::ReadFile(TORXStream& stream, std::int32_t count) {
    if (!reading_ || stream_ == nullptr || count <= 0) return 0;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(count, StoreCopyPieceSize)));
    std::int32_t total = 0;
    while (total < count) {
        const std::int32_t want = std::min<std::int32_t>(count - total, static_cast<std::int32_t>(piece.size()));
        const std::int32_t n = stream_->ReadIntoBuffer(piece.data(), want);
        if (n <= 0) break;
        if (stream.WriteFromBuffer(piece.data(), n) != n) break;
        total += n;
    }
    return total;
}

void TORXLocalStoreManager::CancelReadFile() {
    stream_.reset();
    reading_ = false;
}

void TORXLocalStoreManager::EndReadFile() {
    CancelReadFile();
}

void TORXLocalStoreManager::BeginWriteFile(const std::string& name) {
    CheckStoreFileName(fileManager_, name);
    EndTransfer();
    // The file is written under a name of its own and takes its final name
    // only when complete (EndWriteFile): a failed, stopped or killed writer
    // never disturbs a file of that name, and two writers never interleave.
    const std::string temporary = std::string(kStoreWritePrefix) + std::to_string(TORXEnvironment::CurrentProcessId()) +
                                  "-" + std::to_string(++writeCounter) + "-" + name;
    ActiveWrites().Add(FilePath(temporary));
    try {
        stream_ = fileManager_.CreateManagedFile(FilePath(temporary), false, false, false);
    } catch (...) {
        ActiveWrites().Remove(FilePath(temporary));
        throw;
    }
    writeName_ = name;
    temporaryName_ = temporary;
    writing_ = true;
}

std::int32_t TORXLocalStoreManager::WriteFile(TORXStream& stream, std::int32_t count) {
    if (!writing_ || stream_ == nullptr || count <= 0) return 0;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min(count, StoreCopyPieceSize)));
    std::int32_t total = 0;
    while (total < count) {
        const std::int32_t want = std::min<std::int32_t>(count - total, static_cast<std::int32_t>(piece.size()));
        const std::int32_t n = stream.ReadIntoBuffer(piece.data(), want);
        if (n <= 0) break;
        const std::int32_t written = stream_->WriteFromBuffer(piece.data(), n);
        total += std::max(written, 0);
        if (written != n) break;
    }
    return total;
}

void TORXLocalStoreManager::CancelWriteFile() {
    stream_.reset();
    writing_ = false;
    const std::string path = FilePath(temporaryName_);
    writeName_.clear();
    temporaryName_.clear();
    // Only the unfinished file goes; a file of the final name stays.
    try {
        if (fileManager_.ManagedFileExists(path)) fileManager_.DeleteManagedFile(path);
    } catch (...) {
        ActiveWrites().Remove(path);
        throw;
    }
    ActiveWrites().Remove(path);
}

void TORXLocalStoreManager::EndWriteFile() {
    if (!writing_) return;
    const std::string temporary = FilePath(temporaryName_);
    const std::string target = FilePath(writeName_);
    try {
        if (stream_ != nullptr) stream_->FlushFile();
        stream_.reset();
        PutInPlace(temporary, target);
    } catch (...) {
        // The finished file could not take its name: it goes, and a file
        // of that name stays as it was.
        try {
            CancelWriteFile();
        } catch (...) {
            // The error that ended the write goes on.
        }
        throw;
    }
    ActiveWrites().Remove(temporary);
    writing_ = false;
    writeName_.clear();
    temporaryName_.clear();
}

void TORXLocalStoreManager::PutInPlace(const std::string& temporary, const std::string& target) {
    if (fileManager_.IsInMemory()) {
        if (fileManager_.ManagedFileExists(target)) fileManager_.DeleteManagedFile(target);
        fileManager_.RenameManagedFile(temporary, target);
        return;
    }
    const std::string from = platform::ToOsPath(temporary);
    for (int attempt = 0; attempt < 16; ++attempt) {
        // An existing file of that name (looked up ignoring case) trades
        // places with the new one in one step, and then goes.
        const std::string to = ResolveEngineFilePath(target);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
            if (::unlink(from.c_str()) != 0 && errno != ENOENT)
                fileManager_.RaiseCannotDelete(temporary, std::string(strerror(errno)));
            if (platform::SyncParentFolder(to) != 0)
                RaiseEngineError(600, "File manager error (Cannot flush the folder of the file " + target + ")");
            return;
        }
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
            // A file system without the exchange: replacing is still one step.
            if (::rename(from.c_str(), to.c_str()) != 0)
                fileManager_.RaiseCannotRename(temporary, target, std::string(strerror(errno)));
            if (platform::SyncParentFolder(to) != 0)
                RaiseEngineError(600, "File manager error (Cannot flush the folder of the file " + target + ")");
            return;
        }
        if (errno != ENOENT) fileManager_.RaiseCannotRename(temporary, target, std::string(strerror(errno)));
        // No file of that name: the rename never replaces (the folder is
        // synced); one that appeared meanwhile is exchanged on the next try.
        const int rc = platform::RenameNoReplace(from, platform::ToOsPath(target));
        if (rc == 0) return;
        if (rc != EEXIST && rc != ENOTEMPTY) fileManager_.RaiseCannotRename(temporary, target, strerror(rc));
    }
    fileManager_.RaiseCannotRename(temporary, target, "the file kept changing");
}

// ---------------------------------------------------- copy, rename, delete

void TORXLocalStoreManager::CopyFile(const std::string& fromName, const std::string& toName) {
    CheckStoreFileName(fileManager_, fromName);
    CheckStoreFileName(fileManager_, toName);
    auto source = fileManager_.OpenManagedFile(FilePath(fromName), false, true, false);
    // The copy is written as any store write is: under a name of its own,
    // taking the target's name only when complete, so a stopped or failed
    // copy leaves a file of that name as it was.
    BeginWriteFile(toName);
    const std::string type = store_.GetTypeName(), storeName = store_.GetName();
    session_.StatusMessage(FileCopyStartText(fromName, type, storeName), false);
    bool proceed = true;
    try {
        try {
            TORXProgressScope progress(session_);
            const std::int64_t size = source->GetSize();
            std::vector<std::uint8_t> piece(static_cast<std::size_t>(StoreCopyPieceSize));
            std::int64_t done = 0;
            source->SetCurrentPosition(0);
            while (proceed && done < size) {
                const std::int32_t n = source->ReadIntoBuffer(piece.data(), StoreCopyPieceSize);
                if (n <= 0) session_.RaiseStoreReadError(storeName, fromName);
                done += n;
                proceed = session_.UpdateProgress(static_cast<std::int32_t>(done * 100 / size));
                if (stream_->WriteFromBuffer(piece.data(), n) != n) session_.RaiseStoreWriteError(storeName, toName);
            }
        } catch (...) {
            try {
                CancelWriteFile();
            } catch (...) {
                // The error that ended the copy goes on.
            }
            throw;
        }
        if (proceed)
            EndWriteFile();
        else
            CancelWriteFile();
    } catch (...) {
        session_.StatusMessage(FileCopyFailedText(fromName, type, storeName), false);
        throw;
    }
    session_.StatusMessage(
        proceed ? FileCopyDoneText(fromName, type, storeName) : FileCopyFailedText(fromName, type, storeName), false);
}

void TORXLocalStoreManager::RenameFile(const std::string& fromName, const std::string& toName) {
    CheckStoreFileName(fileManager_, fromName);
    CheckStoreFileName(fileManager_, toName);
    fileManager_.RenameManagedFile(FilePath(fromName), FilePath(toName));
}

void TORXLocalStoreManager::DeleteFile(const std::string& name) {
    CheckStoreFileName(fileManager_, name);
    fileManager_.DeleteManagedFile(FilePath(name));
}

// ------------------------------------------------------- drop and rename

template <typename F>
void TORXLocalStoreManager::UnderExclusiveLock(F&& work) {
    TORXLockManager& locks = services_.ConfigLockManager();
    // A caller that holds the lock already (DROP STORE takes it before the
    // store leaves the configuration) keeps it.
    const bool locked = !store_.HoldsLock(ltExclusive) && locks.Lock(store_, ltExclusive, -1);
    try {
        work();
    } catch (...) {
        if (locked) locks.Unlock(store_, ltExclusive);
        throw;
    }
    if (locked) locks.Unlock(store_, ltExclusive);
}

bool TORXLocalStoreManager::IsProtectedFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(ResolveEngineFilePath(folder), ec);
    if (ec || target.empty() || target == target.root_path()) return true;
    std::vector<std::string> guarded = services_.DatabaseFolders();
    guarded.push_back(session_.SessionSettings().ConfigPath());
    for (const auto& other : guarded) {
        if (other.empty()) continue;
        std::error_code ec2;
        if (fs::equivalent(target, ResolveEngineFilePath(other), ec2) && !ec2) return true;
    }
    return false;
}

void TORXLocalStoreManager::DropStore(bool keepFiles) {
    UnderExclusiveLock([&] {
        const std::string folder = Folder();
        if (storeType_ != stLocalStore || keepFiles || folder.empty() || !fileManager_.FolderExists(folder))
            return;
        if (IsProtectedFolder(folder)) fileManager_.RaiseAccessDenied(folder);
        ListFiles("*.*");
        for (std::int32_t i = 0; i < Files().Count(); ++i) fileManager_.DeleteManagedFile(FilePath(Files().Get(i).Name));
        Files().Clear();
        fileManager_.RemoveFolder(folder);
    });
}

void TORXLocalStoreManager::RenameStore(const std::string& newName) {
    UnderExclusiveLock([&] { store_.SetName(newName); });
}

}  // namespace halvo
