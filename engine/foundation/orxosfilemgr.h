// Files on disk: the operating-system file object and its manager, and the
// folder routines of the same unit.
//
// A file object owns one descriptor (one open file description) while it
// has streams. Share modes are flock locks on it; byte-range locks are
// open-file-description locks, so they exclude every other open of the file
// in this process or another.
#pragma once

#include <functional>
#include <string>

#include "orxfilemgr.h"

namespace halvo {

class TORXOSFile : public TORXFile {
public:
    explicit TORXOSFile(TORXFileManager& manager);
    ~TORXOSFile() override;

    std::int64_t GetSize() override;
    void SetSize(std::int64_t size) override;
    std::int64_t GetCreatedTime() override;
    std::int64_t GetModifiedTime() override;
    std::unique_ptr<TORXFileStream> CreateAndOpen() override;
    std::unique_ptr<TORXFileStream> OpenStream(bool readOnly) override;
    void CloseStream() override;
    void RenameTo(const std::string& newName) override;
    void Erase() override;
    void Flush() override;
    std::int64_t ReadIntoBuffer(TORXFileStream& stream, std::int64_t count, void* dest) override;
    std::int64_t WriteFromBuffer(TORXFileStream& stream, const void* source,
                                 std::int64_t count) override;
    std::int64_t Seek(TORXFileStream& stream, std::int32_t origin, std::int64_t offset) override;
    std::int64_t ReadAt(TORXFileStream& stream, std::int64_t offset, std::int64_t count, void* dest) override;
    bool LockRange(std::int64_t offset, std::int64_t length) override;
    bool UnlockRange(std::int64_t offset, std::int64_t length) override;
    bool UnlockSpan(std::int64_t offset, std::int64_t length) override;

    // Opens the descriptor: created and emptied, or an existing file.
    // Failure raises the plain exception with the system's text.
    void OpenHandle(bool create);
    int Handle() const { return handle_; }

private:
    // The operating-system path of the file's name (found ignoring case
    // when the exact name is missing).
    std::string OsPath() const;
    [[noreturn]] void RaiseOSError(int code) const;

    int handle_ = -1;
};

class TORXOSFileManager : public TORXFileManager {
public:
    explicit TORXOSFileManager(TORXEnvironment* environment);

    bool IsInMemory() const override { return false; }
    bool CaseSensitiveListing() const override { return true; }
    std::unique_ptr<TORXFile> CreateFileObject() override;
    // Lists the files of the pattern's folder whose names match its last
    // component ("*" any run; "*.*" every name), ignoring case as the file
    // names of the engine do.
    void ListFiles(const std::string& pattern, bool withExtensions, TORXStringsList& list) override;
    bool ManagedFileExists(const std::string& name) override;
    std::int64_t GetFileCreatedTime(const std::string& name) override;
    std::int64_t GetFileModifiedTime(const std::string& name) override;
    bool FolderExists(const std::string& path) override;
    bool CreateFolderPath(const std::string& path) override;
    bool RemoveFolder(const std::string& path) override;
};

// The operating-system path of an engine file name: "\" becomes "/", the
// text becomes UTF-8, and a missing name is looked up ignoring case in its
// folder.
std::string ResolveEngineFilePath(const std::string& name);

bool CreateFolder(const std::string& path);
bool DeleteFolder(const std::string& path);

// Lets the user pick a folder. A program with a user interface installs the
// dialog; without one the answer is false and the path is unchanged.
using TORXSelectFolderHook = std::function<bool(std::string& path, void* ownerWindow)>;
void SetSelectFolderHook(TORXSelectFolderHook hook);
bool SelectFolderPath(std::string& path, void* ownerWindow);

}  // namespace halvo
