// Checked loading of shared libraries through dlopen on the descriptor of the
// file that passed the checks.
#include "dynlib.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace halvo::platform {

namespace {

// dlerror's text is per thread but not tied to one call; taking it under one
// lock with the call that failed keeps another thread's text out.
std::mutex& LoaderMutex() {
    static std::mutex mutex;
    return mutex;
}

// The libraries loaded through this layer, by file identity. Each keeps the
// descriptor it was loaded through open while it is loaded: the loader knows
// a library by the name it was opened with ("/proc/self/fd/N") and would hand
// back the loaded one for a later open of another file under the same
// number, so no number may be reused while its library is loaded.
struct LoadedLibrary {
    void* handle = nullptr;
    int fd = -1;
    int opens = 0;
};
using FileIdentity = std::pair<dev_t, ino_t>;

std::map<FileIdentity, LoadedLibrary>& LoadedLibraries() {
    static std::map<FileIdentity, LoadedLibrary> libraries;
    return libraries;
}

std::string LoaderError() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown loader error";
}

bool RealPathOf(const std::string& path, std::string& real, std::string& errorText) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) {
        errorText = path + ": " + std::strerror(errno);
        return false;
    }
    real = buffer;
    return true;
}

}  // namespace

bool OpenLibraryChecked(const std::string& osPath, const std::string& osAllowedFolder,
                        LibraryHandle& handle, std::string& errorText) {
    handle = nullptr;
    errorText.clear();
    std::string folder;
    std::string file;
    if (osAllowedFolder.empty()) {
        errorText = "no modules folder is configured";
        return false;
    }
    if (!RealPathOf(osAllowedFolder, folder, errorText)) return false;
    if (!RealPathOf(osPath, file, errorText)) return false;
    if (folder != "/" && folder.back() != '/') folder += '/';
    if (file.size() <= folder.size() || file.compare(0, folder.size(), folder) != 0) {
        errorText = osPath + " does not lie in the modules folder " + osAllowedFolder;
        return false;
    }
    int fd = ::open(osPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        errorText = osPath + ": " + std::strerror(errno);
        return false;
    }
    struct FdCloser {
        int& fd;
        ~FdCloser() {
            if (fd >= 0) ::close(fd);
        }
    } closer{fd};
    struct stat opened {};
    struct stat checked {};
    if (::fstat(fd, &opened) != 0 || ::stat(file.c_str(), &checked) != 0) {
        errorText = osPath + ": " + std::strerror(errno);
        return false;
    }
    if (opened.st_dev != checked.st_dev || opened.st_ino != checked.st_ino) {
        errorText = osPath + " changed while it was checked";
        return false;
    }
    if (!S_ISREG(opened.st_mode)) {
        errorText = osPath + " is not a regular file";
        return false;
    }
    if (opened.st_uid != 0 && opened.st_uid != ::geteuid()) {
        errorText = osPath + " is owned by another user";
        return false;
    }
    if ((opened.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        errorText = osPath + " can be written by its group or by others";
        return false;
    }
    std::lock_guard<std::mutex> lock(LoaderMutex());
    auto& libraries = LoadedLibraries();
    const FileIdentity identity{opened.st_dev, opened.st_ino};
    if (auto found = libraries.find(identity); found != libraries.end()) {
        ++found->second.opens;
        handle = found->second.handle;
        return true;
    }
    const std::string loadPath = "/proc/self/fd/" + std::to_string(fd);
    handle = ::dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        errorText = LoaderError();
        // Name the file the caller asked for, not the descriptor's path.
        if (const auto at = errorText.find(loadPath); at != std::string::npos)
            errorText.replace(at, loadPath.size(), osPath);
        return false;
    }
    libraries[identity] = LoadedLibrary{handle, fd, 1};
    fd = -1;  // kept open while the library is loaded
    return true;
}

void* FindLibrarySymbol(LibraryHandle handle, const char* name, std::string& errorText) {
    errorText.clear();
    if (handle == nullptr) {
        errorText = std::string(name) + ": no library is loaded";
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(LoaderMutex());
    ::dlerror();
    void* address = ::dlsym(handle, name);
    if (address == nullptr) {
        errorText = LoaderError();
        // The library was loaded through a descriptor that is closed by now;
        // its path in the text would name nothing.
        const std::string prefix = "/proc/self/fd/";
        if (errorText.compare(0, prefix.size(), prefix) == 0) {
            if (const auto colon = errorText.find(": "); colon != std::string::npos)
                errorText.erase(0, colon + 2);
        }
    }
    return address;
}

bool CloseLibrary(LibraryHandle handle, std::string& errorText) {
    errorText.clear();
    if (handle == nullptr) return true;
    std::lock_guard<std::mutex> lock(LoaderMutex());
    auto& libraries = LoadedLibraries();
    for (auto it = libraries.begin(); it != libraries.end(); ++it) {
        if (it->second.handle != handle) continue;
        if (--it->second.opens > 0) return true;
        const std::string name = "/proc/self/fd/" + std::to_string(it->second.fd);
        const int fd = it->second.fd;
        libraries.erase(it);
        if (::dlclose(handle) != 0) {
            errorText = LoaderError();
            return false;  // the descriptor stays open with the library
        }
        // A library the loader keeps (marked not to be unloaded, or still
        // needed by another) keeps its name, so its number stays taken.
        if (void* still = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
            ::dlclose(still);
            return true;
        }
        ::close(fd);
        return true;
    }
    errorText = "the library was not opened through this layer";
    return false;
}

}  // namespace halvo::platform
