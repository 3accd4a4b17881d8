/*
 * Puts engine files on disk by mapping engine names to system paths and working on one descriptor
 * per file object. The first stream opens that descriptor through OpenHandle, later streams share
 * it, and closing the last one closes it. Reads, writes, sizes, times and range locks go through
 * the descriptor under the object's section, while renaming and erasing go by path. The manager
 * answers for names and folders and creates the file objects. The folder picker is a process-wide
 * hook kept behind its own mutex.
 */
#include "orxosfilemgr.h"

#include <mutex>

#include "orxdatetime.h"
#include "orxenv.h"
#include "orxstring.h"
#include "osfile.h"

namespace halvo {

namespace {

// Both path resolution and the clash test in RenameTo use this comparison, so they agree on which
// names mean the same file.
bool SameFileName(std::string_view a, std::string_view b) { return SameTextNoCase(a, b); }

// A file time as a local timestamp; 0 when it cannot be converted.
std::int64_t LocalTimestampOf(const platform::FileTime& time) {
    platform::LocalTime local;
    if (!platform::ToLocalTime(time, local)) return 0;
    TORXTimestampFields fields;
    fields.Year = local.year;
    fields.Month = local.month;
    fields.Day = local.day;
    fields.Hour = local.hour;
    fields.Minute = local.minute;
    fields.Second = local.second;
    fields.MSecond = local.millisecond;
    std::int64_t timestamp = 0;
    return EncodeTimestamp(fields, false, timestamp) ? timestamp : 0;
}

// A static inside a function is built on first use, under the language's own guard, so the mutex
// exists even when a static initializer elsewhere installs a hook.
std::mutex& SelectFolderMutex() {
    static std::mutex mutex;
    return mutex;
}

TORXSelectFolderHook& SelectFolderHookSlot() {
    static TORXSelectFolderHook hook;
    return hook;
}

}  // namespace

std::string ResolveEngineFilePath(const std::string& name) {
    return platform::ResolveOsPath(platform::ToOsPath(name), SameFileName);
}

// ---------------------------------------------------------------------------
// Operating-system file

TORXOSFile::TORXOSFile(TORXFileManager& manager) : TORXFile(manager) {}

TORXOSFile::~TORXOSFile() {
    // The result of the close is dropped, because a destructor must not throw.
    if (handle_ >= 0) platform::CloseFile(handle_);
}

std::string TORXOSFile::OsPath() const { return ResolveEngineFilePath(Name()); }

void TORXOSFile::RaiseOSError(int code) const { throw EORXRuntimeError(OSErrorText(code)); }

// The caller sets the read-only and exclusive flags first, since they are read here. CreateAndOpen
// and OpenStream already hold the section when they call this, so it has to allow re-entry by the
// same thread.
void TORXOSFile::OpenHandle(bool create) {
    TORXSectionGuard guard(section_);
    platform::OpenFileOptions options;
    options.create = create;
    options.readOnly = ReadOnlyOpen();
    options.exclusive = Exclusive();
    int fd = -1;
    const int rc = platform::OpenFile(OsPath(), options, fd);
    if (rc != 0) RaiseOSError(rc);
    // The old descriptor is closed only after the new one is open; a failed open raises above and
    // leaves handle_ as it was.
    if (handle_ >= 0) platform::CloseFile(handle_);
    handle_ = fd;
}

std::unique_ptr<TORXFileStream> TORXOSFile::CreateAndOpen() {
    TORXSectionGuard guard(section_);
    try {
        // A created file has to be writable, so a read-only state left by an earlier open is
        // cleared before OpenHandle reads it.
        SetReadOnlyOpen(false);
        OpenHandle(true);
    } catch (const EORXRuntimeError& e) {
        Manager().RaiseCannotCreate(Name(), e.what());
    }
    try {
        return TORXFile::CreateAndOpen();
    } catch (...) {
        // If the base class fails to make the first stream, no CloseStream will follow to close
        // the descriptor, so it is closed here. With other streams still open it stays, because
        // they share it.
        if (OpenStreamCount() == 0 && handle_ >= 0) {
            platform::CloseFile(handle_);
            handle_ = -1;
        }
        throw;
    }
}

// Only the first stream opens the descriptor. The readOnly argument does not affect how it is
// opened: writing is tried even for a read-only stream, so that a later writing stream can share
// the descriptor.
std::unique_ptr<TORXFileStream> TORXOSFile::OpenStream(bool readOnly) {
    TORXSectionGuard guard(section_);
    if (OpenStreamCount() == 0) {
        // Both flags describe the previous open and are worked out afresh, otherwise a file once
        // read-only would stay so for this object.
        SetReadOnlyOpen(false);
        SetReadOnlyAttribute(false);
        platform::FileInfo info;
        const std::string path = OsPath();
        if (const int rc = platform::GetPathInfo(path, info); rc != 0)
            Manager().RaiseCannotOpen(Name(), OSErrorText(rc));
        if (info.readOnly) {
            SetReadOnlyOpen(true);
            SetReadOnlyAttribute(true);
        }
        SetExclusive(Manager().UsesExclusiveAccess());
        try {
            OpenHandle(false);
        } catch (const EORXRuntimeError& first) {
            // The failed attempt was already read-only, so a second one would only repeat it.
            if (ReadOnlyOpen()) Manager().RaiseCannotOpen(Name(), first.what());
            // Second attempt, for a file not marked read-only that still refuses to open for
            // writing. Only the open state changes here; the read-only attribute stays false, so
            // the two flags can differ.
            SetReadOnlyOpen(true);
            try {
                OpenHandle(false);
            } catch (const EORXRuntimeError& second) {
                Manager().RaiseCannotOpen(Name(), second.what());
            }
        }
    }
    try {
        // A descriptor opened read-only makes the stream read-only too, whatever the caller asked
        // for.
        return TORXFile::OpenStream(readOnly || ReadOnlyOpen());
    } catch (...) {
        if (OpenStreamCount() == 0 && handle_ >= 0) {
            platform::CloseFile(handle_);
            handle_ = -1;
        }
        throw;
    }
}

void TORXOSFile::CloseStream() {
    TORXSectionGuard guard(section_);
    // The base class goes first, because the stream count tested next must already leave out the
    // stream being closed.
    TORXFile::CloseStream();
    if (OpenStreamCount() == 0 && handle_ >= 0) {
        const int fd = handle_;
        // Cleared before the close, so that an error raised below cannot lead the destructor to
        // close the same number again, which may by then belong to another file.
        handle_ = -1;
        LockList().Clear();  // closing the descriptor drops its range locks
        if (const int rc = platform::CloseFile(fd); rc != 0) RaiseOSError(rc);
    }
}

std::int64_t TORXOSFile::GetSize() {
    TORXSectionGuard guard(section_);
    if (handle_ < 0) return TORXFile::GetSize();
    std::int64_t size = 0;
    if (const int rc = platform::GetFileSize(handle_, size); rc != 0) RaiseOSError(rc);
    return size;
}

void TORXOSFile::SetSize(std::int64_t size) {
    TORXSectionGuard guard(section_);
    if (handle_ < 0) return TORXFile::SetSize(size);
    if (const int rc = platform::SetFileSize(handle_, size); rc != 0) RaiseOSError(rc);
}

// Unlike GetSize, this raises nothing: no descriptor, a failed query and a time that cannot be
// converted all give 0.
std::int64_t TORXOSFile::GetCreatedTime() {
    TORXSectionGuard guard(section_);
    platform::FileInfo info;
    if (handle_ < 0 || platform::GetOpenFileInfo(handle_, info) != 0) return 0;
    return LocalTimestampOf(info.created);
}

std::int64_t TORXOSFile::GetModifiedTime() {
    TORXSectionGuard guard(section_);
    platform::FileInfo info;
    if (handle_ < 0 || platform::GetOpenFileInfo(handle_, info) != 0) return 0;
    return LocalTimestampOf(info.modified);
}

void TORXOSFile::RenameTo(const std::string& newName) {
    TORXSectionGuard guard(section_);
    const std::string oldPath = OsPath();
    const std::string newPath = platform::ToOsPath(newName);
    // A name that differs only in case names the same file, as on the
    // systems the engine's names come from: it is taken unless it is this
    // file's own name.
    const std::string existing = platform::ResolveOsPath(newPath, SameFileName);
    // Renaming "Data.dat" to "DATA.DAT" resolves to the old path and may go on. If a different
    // file "data.DAT" is found instead, the result matches neither path and the name counts as
    // taken. A result equal to newPath means the name is free or exactly present, which is left to
    // RenameNoReplace.
    int rc = (existing != newPath && existing != oldPath) ? EEXIST : 0;
    if (rc == 0) rc = platform::RenameNoReplace(oldPath, newPath);
    if (rc != 0) Manager().RaiseCannotRename(Name(), newName, OSErrorText(rc));
    // The object takes the new name only after the disk has it, so a failed rename leaves Name()
    // pointing at the existing file.
    TORXFile::RenameTo(newName);
}

void TORXOSFile::Erase() {
    TORXSectionGuard guard(section_);
    if (const int rc = platform::DeleteFile(OsPath()); rc != 0)
        Manager().RaiseCannotDelete(Name(), OSErrorText(rc));
}

void TORXOSFile::Flush() {
    TORXSectionGuard guard(section_);
    if (handle_ < 0) return;
    if (const int rc = platform::FlushFile(handle_); rc != 0) RaiseOSError(rc);
}

std::int64_t TORXOSFile::ReadIntoBuffer(TORXFileStream&, std::int64_t count, void* dest) {
    TORXSectionGuard guard(section_);
    // A count of 0 gives 0 even without a descriptor, while a negative count, a null buffer or a
    // closed file gives -1. On success the result is the number of bytes done, which the caller
    // has to compare with count.
    if (handle_ < 0 || count <= 0 || dest == nullptr) return count == 0 ? 0 : -1;
    std::int64_t done = 0;
    return platform::ReadFile(handle_, dest, count, done) == 0 ? done : -1;
}

std::int64_t TORXOSFile::WriteFromBuffer(TORXFileStream&, const void* source, std::int64_t count) {
    TORXSectionGuard guard(section_);
    if (handle_ < 0 || count <= 0 || source == nullptr) return count == 0 ? 0 : -1;
    std::int64_t done = 0;
    return platform::WriteFile(handle_, source, count, done) == 0 ? done : -1;
}

std::int64_t TORXOSFile::ReadAt(TORXFileStream&, std::int64_t offset, std::int64_t count, void* dest) {
    TORXSectionGuard guard(section_);
    if (handle_ < 0 || count <= 0 || dest == nullptr) return count == 0 ? 0 : -1;
    std::int64_t done = 0;
    return platform::ReadFileAt(handle_, dest, count, offset, done) == 0 ? done : -1;
}

// The position belongs to the shared descriptor, not to the stream passed in, so a Seek for one
// stream moves the others as well. ReadAt takes its offset in the call and needs no Seek before
// it.
std::int64_t TORXOSFile::Seek(TORXFileStream&, std::int32_t origin, std::int64_t offset) {
    TORXSectionGuard guard(section_);
    if (handle_ < 0) return -1;
    std::int64_t position = 0;
    if (platform::SeekFile(handle_, origin, offset, position) != 0) return -1;
    return position;
}

bool TORXOSFile::LockRange(std::int64_t offset, std::int64_t length) {
    TORXSectionGuard guard(section_);
    // With exclusive access the base class does the range bookkeeping alone and no system range
    // lock is taken.
    if (Manager().UsesExclusiveAccess()) return TORXFile::LockRange(offset, length);
    if (handle_ < 0) return false;
    // The list refuses any overlap, even between streams of this object,
    // which share the descriptor and so are not told apart by the system.
    if (!LockList().Lock(offset, length)) return false;
    // The open mode goes along because, on POSIX systems, an exclusive range lock needs a
    // descriptor open for writing.
    if (platform::LockFileRange(handle_, offset, length, ReadOnlyOpen()) != 0) {
        // Takes back the entry made above, so that the list does not show a range the system
        // refused.
        LockList().UnlockExact(offset, length);
        return false;
    }
    return true;
}

bool TORXOSFile::UnlockRange(std::int64_t offset, std::int64_t length) {
    TORXSectionGuard guard(section_);
    if (Manager().UsesExclusiveAccess()) return TORXFile::UnlockRange(offset, length);
    if (handle_ < 0) return false;
    // Checked before the system call, since POSIX reports success for unlocking a range that was
    // not locked.
    if (!Locks().Holds(offset, length)) return false;
    if (platform::UnlockFileRange(handle_, offset, length) != 0) return false;
    // Removed last: when the system call fails, the list still shows the range as held.
    LockList().UnlockExact(offset, length);
    return true;
}

bool TORXOSFile::UnlockSpan(std::int64_t offset, std::int64_t length) {
    TORXSectionGuard guard(section_);
    if (Manager().UsesExclusiveAccess()) return TORXFile::UnlockSpan(offset, length);
    if (handle_ < 0) return false;
    // One system call for the whole span: the system splits or drops the
    // ranges this descriptor holds inside it.
    if (!Locks().Covers(offset, length)) return false;
    if (platform::UnlockFileRange(handle_, offset, length) != 0) return false;
    LockList().UnlockSpan(offset, length);
    return true;
}

// ---------------------------------------------------------------------------
// Operating-system file manager

TORXOSFileManager::TORXOSFileManager(TORXEnvironment* environment)
    : TORXFileManager(environment) {}

std::unique_ptr<TORXFile> TORXOSFileManager::CreateFileObject() {
    return std::make_unique<TORXOSFile>(*this);
}

void TORXOSFileManager::ListFiles(const std::string& pattern, bool withExtensions,
                                  TORXStringsList& list) {
    std::string folder;
    std::string mask = pattern;
    if (const auto sep = pattern.find_last_of("/\\"); sep != std::string::npos) {
        // For "/abc*" the separator is at 0 and the folder must stay "/", as cutting there would
        // leave an empty name. For "data\*.txt" the folder is "data" and the mask "*.txt".
        folder = pattern.substr(0, sep == 0 ? 1 : sep);
        mask = pattern.substr(sep + 1);
    }
    // Taken literally, "*.*" would miss names without a dot.
    if (mask == "*.*") mask = "*";
    std::vector<std::string> names;
    // A folder that cannot be read adds nothing and raises nothing; entries already in the list
    // stay, since names are only appended.
    if (platform::ListFolderFiles(platform::ToOsPath(folder), names) != 0) return;
    for (const auto& name : names) {
        if (!MatchWildcard(name, mask, std::nullopt, false)) continue;
        list.Append(withExtensions ? name : RemoveFileExtension(name, ""));
    }
}

bool TORXOSFileManager::ManagedFileExists(const std::string& name) {
    if (TORXFileManager::ManagedFileExists(name)) return true;
    platform::FileInfo info;
    return platform::GetPathInfo(ResolveEngineFilePath(name), info) == 0;
}

std::int64_t TORXOSFileManager::GetFileCreatedTime(const std::string& name) {
    platform::FileInfo info;
    if (platform::GetPathInfo(ResolveEngineFilePath(name), info) != 0 || info.isFolder) return 0;
    return LocalTimestampOf(info.created);
}

std::int64_t TORXOSFileManager::GetFileModifiedTime(const std::string& name) {
    platform::FileInfo info;
    if (platform::GetPathInfo(ResolveEngineFilePath(name), info) != 0 || info.isFolder) return 0;
    return LocalTimestampOf(info.modified);
}

bool TORXOSFileManager::FolderExists(const std::string& path) {
    return !path.empty() && platform::FolderExists(platform::ToOsPath(path));
}

namespace {

// A path that names no folder to create: empty, the root, or a drive ("C:").
bool IsFolderRoot(std::string_view folder) {
    if (folder.empty()) return true;
    if (folder.size() == 1) return IsFileSeparator(folder[0]);
    return folder.size() == 2 && folder[1] == ':';
}

}  // namespace

// Works from the far end back to the first existing folder, then creates downward. For "a/b/c"
// with nothing there, the calls reach "a", whose empty parent counts as present, and then make
// "a", "a/b" and "a/b/c" in turn.
bool TORXOSFileManager::CreateFolderPath(const std::string& path) {
    if (path.empty()) return true;
    const std::string folder = RemoveTrailingBackslash(path);
    if (IsFolderRoot(folder) || FolderExists(folder)) return true;
    const std::string parent = FileDirectoryOf(folder);
    // A parent equal to the folder itself means the path gets no shorter; going on would recurse
    // without end.
    if (parent != folder && !CreateFolderPath(parent)) return false;
    // A folder made meanwhile by someone else is as good as one made here.
    return CreateFolder(folder) || FolderExists(folder);
}

bool TORXOSFileManager::RemoveFolder(const std::string& path) {
    if (path.empty()) return true;
    return DeleteFolder(RemoveTrailingBackslash(path));
}

// ---------------------------------------------------------------------------
// Folder routines

bool CreateFolder(const std::string& path) {
    return platform::CreateFolder(platform::ToOsPath(path)) == 0;
}

bool DeleteFolder(const std::string& path) {
    return platform::RemoveFolder(platform::ToOsPath(path)) == 0;
}

void SetSelectFolderHook(TORXSelectFolderHook hook) {
    std::lock_guard<std::mutex> lock(SelectFolderMutex());
    SelectFolderHookSlot() = std::move(hook);
}

bool SelectFolderPath(std::string& path, void* ownerWindow) {
    // The hook is copied under the lock and called outside it. A dialog may stay open for long,
    // and a hook that itself calls SetSelectFolderHook would otherwise deadlock on the mutex.
    TORXSelectFolderHook hook;
    {
        std::lock_guard<std::mutex> lock(SelectFolderMutex());
        hook = SelectFolderHookSlot();
    }
    if (!hook) return false;
    // The hook works on a copy, so the caller's path is unchanged when it answers false after
    // altering the text.
    std::string chosen = path;
    if (!hook(chosen, ownerWindow)) return false;
    path = std::move(chosen);
    return true;
}

}  // namespace halvo
