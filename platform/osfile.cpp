/*
 * Carries out file and folder work through Linux system calls, handing failures back as errno
 * values, with 0 for success. An engine path is turned into an operating-system path by ToOsPath,
 * can be matched to an existing name by ResolveOsPath, and is then opened by OpenFile. The
 * descriptor that yields belongs to the caller, who passes it to the read, write, seek and lock
 * functions until CloseFile. Nothing is remembered here between calls: file position and locks
 * live in the kernel's open file. Operations that add or remove a name also sync the folder
 * holding it.
 */
#include "osfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include "cp1252.h"

namespace halvo::platform {

namespace {

// "/a/b" gives "/a", "/b" gives "/" and "b" gives ".". A trailing slash counts as a separator, so
// "/a/b/" gives "/a/b"; callers with folder paths trim it first.
std::string ParentOf(const std::string& osPath) {
    const auto slash = osPath.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return osPath.substr(0, slash);
}

// Syncing the folder makes a new, renamed or deleted entry in it durable, which syncing the file
// itself does not promise. EINVAL and EROFS count as success, since such a file system has no
// folder sync to offer.
int SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = 0;
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) rc = errno;
    ::close(fd);
    return rc;
}

FileTime FromTimespec(const struct statx_timestamp& t) {
    return FileTime{t.tv_sec, static_cast<std::int32_t>(t.tv_nsec)};
}

void FillInfo(const struct statx& st, FileInfo& info) {
    info.isFolder = S_ISDIR(st.stx_mode);
    // Judged by the mode bits alone, not by what the current user may do: one write bit for
    // anybody makes the file writable here.
    info.readOnly = (st.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    info.size = static_cast<std::int64_t>(st.stx_size);
    info.modified = FromTimespec(st.stx_mtime);
    // Not every file system records a birth time; the mask tells whether it was filled in, and the
    // inode change time stands in otherwise.
    info.created = (st.stx_mask & STATX_BTIME) ? FromTimespec(st.stx_btime)
                                                : FromTimespec(st.stx_ctime);
}

int StatxOf(int dirfd, const char* path, int flags, FileInfo& info) {
    struct statx st {};
    if (::statx(dirfd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return errno;
    FillInfo(st, info);
    return 0;
}

int SetRangeLock(int fd, short type, std::int64_t offset, std::int64_t length) {
    // The limit is tested by subtraction because offset + length could overflow. A length of 0 is
    // refused since fcntl would take it as "up to the end of the file, however far it grows".
    if (offset < 0 || length < 1 || length > std::numeric_limits<std::int64_t>::max() - offset)
        return EINVAL;
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;  // required by open-file-description locks
    // These locks belong to the open file description, so two separate opens conflict even within
    // one process. The call does not wait; a conflict comes back as EAGAIN, whichever of the two
    // permitted codes the system used.
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) return errno == EACCES ? EAGAIN : errno;
    return 0;
}

}  // namespace

std::string ToOsPath(std::string_view enginePath) {
    std::string path = Cp1252ToUtf8(enginePath);
    // Replacing bytes after the conversion is sound because a UTF-8 multi-byte sequence never
    // contains the byte of a backslash.
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// An exact name wins, and lstat lets even a dangling link count as one. Otherwise the last
// component is compared with the folder's entries through the caller's matcher, and the first
// match in directory order is taken. Earlier components are used as given. When nothing matches or
// the folder cannot be read, the path comes back unchanged, so the caller's own open reports the
// error.
std::string ResolveOsPath(const std::string& osPath, const NameMatcher& same) {
    struct stat st {};
    if (::lstat(osPath.c_str(), &st) == 0 || errno != ENOENT) return osPath;
    const auto slash = osPath.find_last_of('/');
    const std::string folder = ParentOf(osPath);
    const std::string last = slash == std::string::npos ? osPath : osPath.substr(slash + 1);
    const auto wanted = Utf8ToCp1252(last);
    if (!wanted || wanted->empty()) return osPath;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return osPath;
    std::string found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const auto name1252 = Utf8ToCp1252(name);
        if (name1252 && same(*name1252, *wanted)) {
            found = name;
            break;
        }
    }
    ::closedir(dir);
    if (found.empty()) return osPath;
    if (slash == std::string::npos) return found;
    return osPath.substr(0, slash + 1) + found;
}

int OpenFile(const std::string& osPath, const OpenFileOptions& options, int& fd) {
    fd = -1;
    const int access = options.readOnly ? O_RDONLY : O_RDWR;
    bool created = false;
    int d = -1;
    if (options.create) {
        // O_EXCL tells whether this call made the file. An existing one is opened below without
        // truncation, because its lock has to be won first.
        d = ::open(osPath.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (d >= 0) {
            created = true;
        } else if (errno != EEXIST) {
            return errno;
        }
    }
    if (d < 0) {
        d = ::open(osPath.c_str(), access | O_CLOEXEC);
        if (d < 0) return errno;
    }
    struct stat st {};
    if (::fstat(d, &st) != 0) {
        const int rc = errno;
        ::close(d);
        return rc;
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(d);
        return EISDIR;
    }
    // A file without write bits is read-only for everyone, the superuser
    // included, as a read-only file is on the systems the engine came from.
    if (!options.readOnly && !created && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        ::close(d);
        return EACCES;
    }
    // The whole-file lock is shared or exclusive and taken without waiting. It must come before
    // the truncation below, or a file somebody else holds open would be emptied before the
    // conflict is noticed.
    if (::flock(d, (options.exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int rc = errno == EWOULDBLOCK ? kShareConflict : errno;
        ::close(d);
        return rc;
    }
    if (options.create && !created && ::ftruncate(d, 0) != 0) {
        const int rc = errno;
        ::close(d);
        return rc;
    }
    if (created) SyncFolder(ParentOf(osPath));
    fd = d;
    return 0;
}

int CloseFile(int fd) {
    // Linux has released the descriptor even when close reports EINTR, so a retry could close a
    // number another thread has just been given.
    if (::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
}

int SeekFile(int fd, int origin, std::int64_t offset, std::int64_t& newPosition) {
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return EINVAL;
    const off_t p = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (p < 0) return errno;
    newPosition = p;
    return 0;
}

// Repeats short reads until count bytes have arrived or the file ends, so success with done below
// count means end of file. After an error, done still tells how much was read.
int ReadFile(int fd, void* buffer, std::int64_t count, std::int64_t& done) {
    done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < count) {
        // Pieces of 1 GiB stay below the most Linux transfers in one call.
        const std::int64_t chunk = std::min<std::int64_t>(count - done, 1 << 30);
        const ssize_t n = ::read(fd, out + done, static_cast<size_t>(chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        done += n;
    }
    return 0;
}

// Works like ReadFile but at an explicit offset, leaving the descriptor's file position where it
// was.
int ReadFileAt(int fd, void* buffer, std::int64_t count, std::int64_t offset, std::int64_t& done) {
    done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < count) {
        const std::int64_t chunk = std::min<std::int64_t>(count - done, 1 << 30);
        const ssize_t n = ::pread(fd, out + done, static_cast<size_t>(chunk), static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        done += n;
    }
    return 0;
}

int WriteFile(int fd, const void* buffer, std::int64_t count, std::int64_t& done) {
    done = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (done < count) {
        const std::int64_t chunk = std::min<std::int64_t>(count - done, 1 << 30);
        const ssize_t n = ::write(fd, in + done, static_cast<size_t>(chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Without this a write that makes no progress would loop forever.
        if (n == 0) return EIO;
        done += n;
    }
    return 0;
}

int SetFileSize(int fd, std::int64_t size) {
    if (size < 0) return EINVAL;
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
    // The position follows the new end, so the next sequential write appends there.
    if (::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) return errno;
    return 0;
}

int GetFileSize(int fd, std::int64_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    size = st.st_size;
    return 0;
}

// fdatasync writes the data and the metadata needed to read it back, such as a changed size, but
// may leave out timestamps.
int FlushFile(int fd) {
    if (::fdatasync(fd) != 0) return errno;
    return 0;
}

int LockFileRange(int fd, std::int64_t offset, std::int64_t length, bool readOnly) {
    return SetRangeLock(fd, readOnly ? F_RDLCK : F_WRLCK, offset, length);
}

int UnlockFileRange(int fd, std::int64_t offset, std::int64_t length) {
    return SetRangeLock(fd, F_UNLCK, offset, length);
}

int GetPathInfo(const std::string& osPath, FileInfo& info) {
    return StatxOf(AT_FDCWD, osPath.c_str(), 0, info);
}

int GetOpenFileInfo(int fd, FileInfo& info) { return StatxOf(fd, "", AT_EMPTY_PATH, info); }

bool ToLocalTime(const FileTime& time, LocalTime& local) {
    const time_t t = static_cast<time_t>(time.seconds);
    struct tm tm {};
    if (::localtime_r(&t, &tm) == nullptr) return false;
    local.year = tm.tm_year + 1900;
    local.month = tm.tm_mon + 1;
    local.day = tm.tm_mday;
    local.hour = tm.tm_hour;
    local.minute = tm.tm_min;
    local.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second reads as :59
    // Cut off, not rounded: 999999999 ns gives 999, so the value never reaches 1000.
    local.millisecond = time.nanoseconds / 1000000;
    return true;
}

int RenameNoReplace(const std::string& oldPath, const std::string& newPath) {
    if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
        // The file system cannot rename without replacing: a hard link fails
        // when the target exists, and the old name is then dropped.
        if (::link(oldPath.c_str(), newPath.c_str()) != 0) return errno;
        // If the old name cannot be dropped, the new one is taken back, so that a failed rename
        // does not leave the file under two names.
        if (::unlink(oldPath.c_str()) != 0) {
            const int rc = errno;
            ::unlink(newPath.c_str());
            return rc;
        }
    }
    const std::string oldFolder = ParentOf(oldPath);
    const std::string newFolder = ParentOf(newPath);
    // The new name is synced before the old one's removal, so a crash between the two does not
    // favour losing both. The rename has already happened, so a sync failure is not reported.
    SyncFolder(newFolder);
    if (oldFolder != newFolder) SyncFolder(oldFolder);
    return 0;
}

int DeleteFile(const std::string& osPath) {
    if (::unlink(osPath.c_str()) != 0) return errno;
    SyncFolder(ParentOf(osPath));
    return 0;
}

int CreateFolder(const std::string& osPath) {
    if (::mkdir(osPath.c_str(), 0700) != 0) return errno;
    // Without trimming, the parent of "/a/b/" would come out as "/a/b", the new folder itself,
    // instead of "/a".
    std::string trimmed = osPath;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    SyncFolder(ParentOf(trimmed));
    return 0;
}

int RemoveFolder(const std::string& osPath) {
    if (::rmdir(osPath.c_str()) != 0) return errno;
    std::string trimmed = osPath;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // The trimmed path matters here too: the untrimmed parent would be the folder just removed.
    SyncFolder(ParentOf(trimmed));
    return 0;
}

bool FolderExists(const std::string& osPath) {
    struct stat st {};
    return ::stat(osPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int SyncParentFolder(const std::string& osPath) { return SyncFolder(ParentOf(osPath)); }

// Appends to names without clearing it, in directory order. Entries whose names 1252 cannot store
// are left out.
int ListFolderFiles(const std::string& osFolder, std::vector<std::string>& names) {
    DIR* dir = ::opendir(osFolder.empty() ? "." : osFolder.c_str());
    if (dir == nullptr) return errno;
    const int dfd = ::dirfd(dir);
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool folder = entry->d_type == DT_DIR;
        // Some file systems give no entry type, and a link has to be followed to learn what it
        // points to. A link to a folder is skipped like a folder; a dangling link fails the stat
        // and is listed as a file.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st {};
            folder = ::fstatat(dfd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder) continue;
        if (auto n1252 = Utf8ToCp1252(name)) names.push_back(std::move(*n1252));
    }
    ::closedir(dir);
    return 0;
}


}  // namespace halvo::platform
