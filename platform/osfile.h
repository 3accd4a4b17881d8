// Operating-system files for the engine's file managers: opening with a share
// mode, byte-range locks that exclude every other open of the file, renaming
// that never replaces, durable flushing and the folder routines.
//
// Every routine reports failure as an errno code (0 = success); nothing here
// raises. Paths given to these routines are operating-system paths (UTF-8,
// "/" separators); ToOsPath makes one from an engine path.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::platform {

// The operating-system form of an engine path: Windows-1252 text becomes
// UTF-8 and every "\" becomes "/", so a name on disk never holds a backslash.
std::string ToOsPath(std::string_view enginePath);

// Whether two names (Windows-1252) are the same file name; the engine passes
// its case-insensitive comparison.
using NameMatcher = std::function<bool(std::string_view, std::string_view)>;

// The path to use for an operating-system path: the path itself when it
// exists (or when its folder cannot be read), otherwise the first entry of its
// folder whose name matches the last component under `same`. A path whose
// last component has no match comes back unchanged.
std::string ResolveOsPath(const std::string& osPath, const NameMatcher& same);

struct OpenFileOptions {
    bool create = false;     // create the file when missing and empty it
    bool readOnly = false;   // open for reading only
    bool exclusive = false;  // no other open of the file may coexist
};

// Code returned when another open of the file holds a conflicting share mode.
inline constexpr int kShareConflict = EBUSY;

// Opens a file and takes its share mode (flock LOCK_EX or LOCK_SH, never
// waiting) on the new descriptor. A conflicting open elsewhere gives
// kShareConflict and leaves the file untouched; only after the share mode is
// held is a created file emptied. Opening a file without write permission
// bits for writing gives EACCES, whoever the caller is. New files get mode
// 0600 and their folder is synced. Descriptors are close-on-exec.
int OpenFile(const std::string& osPath, const OpenFileOptions& options, int& fd);
int CloseFile(int fd);

// origin 0 start, 1 current, 2 end.
int SeekFile(int fd, int origin, std::int64_t offset, std::int64_t& newPosition);
// Reads or writes at the descriptor's position until the count is done or
// the end of the file is reached; `done` is the bytes transferred.
int ReadFile(int fd, void* buffer, std::int64_t count, std::int64_t& done);
int WriteFile(int fd, const void* buffer, std::int64_t count, std::int64_t& done);
// Reads at the offset (pread) without moving the descriptor's position,
// until the count is done or the end of the file is reached.
int ReadFileAt(int fd, void* buffer, std::int64_t count, std::int64_t offset, std::int64_t& done);
// Sets the file's end at n and the descriptor's position to n.
int SetFileSize(int fd, std::int64_t size);
int GetFileSize(int fd, std::int64_t& size);
// fdatasync.
int FlushFile(int fd);

// Byte-range locks on the open file description (F_OFD_SETLK, never
// waiting): a lock excludes every other open of the file, in this process or
// another. A descriptor opened read-only can hold only a read lock, which
// excludes writers' locks but not other readers'. A conflict gives EAGAIN;
// a negative offset or a length below 1 gives EINVAL.
int LockFileRange(int fd, std::int64_t offset, std::int64_t length, bool readOnly);
int UnlockFileRange(int fd, std::int64_t offset, std::int64_t length);

// Times as seconds and nanoseconds since 1970-01-01 UTC.
struct FileTime {
    std::int64_t seconds = 0;
    std::int32_t nanoseconds = 0;
};

struct FileInfo {
    bool isFolder = false;
    bool readOnly = false;  // no write permission bit set
    std::int64_t size = 0;
    FileTime created;       // birth time where the file system keeps one, else the change time
    FileTime modified;
};

int GetPathInfo(const std::string& osPath, FileInfo& info);
int GetOpenFileInfo(int fd, FileInfo& info);

// Local calendar time of a moment.
struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
bool ToLocalTime(const FileTime& time, LocalTime& local);

// Renames without ever replacing an existing target (EEXIST), through
// renameat2(RENAME_NOREPLACE) or, where the file system lacks it, link then
// unlink. Both folders are synced afterwards.
int RenameNoReplace(const std::string& oldPath, const std::string& newPath);
// Deletes a file and syncs its folder.
int DeleteFile(const std::string& osPath);

// Folders: created 0700 (the parent is synced), removed when empty.
int CreateFolder(const std::string& osPath);
int RemoveFolder(const std::string& osPath);
bool FolderExists(const std::string& osPath);
// fsync of the folder that holds a path.
int SyncParentFolder(const std::string& osPath);

// The names (Windows-1252) of the entries of a folder that are not folders;
// names that Windows-1252 cannot hold are left out.
int ListFolderFiles(const std::string& osFolder, std::vector<std::string>& names);

}  // namespace halvo::platform
