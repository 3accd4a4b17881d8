// The local store: a store of the configuration kept in a folder of this
// machine, reached through the engine's file manager. Open uses count, so
// several users of the session share one open manager; the last close (or a
// forced one) releases the store object's lock in the configuration lock
// file. At most one transfer (a read or a write of one file) runs at a time;
// beginning another cancels it.
//
// File names come from clients: a name or listing mask that is empty,
// absolute, or contains "/", "\", ":", ".." or a NUL byte is refused with
// 600 "File manager error (Access denied to the file <name>)" before any
// file is touched, so no request reaches outside the store's folder.
//
// A file is written under a temporary name of its own in the store's folder
// ("~HlvWrite-<process>-<n>-<name>", never listed) and takes its final name
// only in EndWriteFile: synced, then exchanged with an existing file of that
// name in one step (renameat2 RENAME_EXCHANGE, the old one then deleted) or
// renamed without replacing, the folder synced. CancelWriteFile deletes the
// temporary file alone, so a failed, stopped or killed writer leaves the
// previous file of that name as it was; the store's next open deletes the
// temporary files of writers that no longer run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "orxconfig_store.h"
#include "orxstoremgr.h"

namespace halvo {

class TORXEngineSessionManager;
class TORXFileManager;
class TORXFileStream;
class TORXLockableConfigObject;
class TORXSessionServices;

// The start of the name a file being written has in the store's folder.
inline constexpr const char* kStoreWritePrefix = "~HlvWrite-";
// A name that starts so (ignoring case).
bool IsStoreTemporaryName(const std::string& name);

// Raises 600 for a client's file name or listing mask ("*" and "?" are
// plain characters here) that could leave the store's folder.
void CheckStoreFileName(TORXFileManager& files, const std::string& name);

class TORXLocalStoreManager : public TORXStoreManager {
public:
    // The store object's path as the configuration holds it; a relative one
    // lies under the session's ConfigPath.
    TORXLocalStoreManager(TORXLockableConfigObject& store, std::int32_t storeType, const std::string& path,
                          TORXEngineSessionManager& session, TORXSessionServices& services,
                          TORXFileManager& fileManager);
    ~TORXLocalStoreManager() override;

    TORXLockableConfigObject& Store() const { return store_; }
    std::int32_t UseCount() const { return useCount_; }
    bool Reading() const { return reading_; }
    bool Writing() const { return writing_; }
    // The store's folder, with a trailing separator.
    std::string Folder() const;
    void SetPath(const std::string& path) { path_ = path; }
    // The stream of the file being read or written; null between transfers.
    TORXFileStream* Stream() const { return stream_.get(); }

    void Open(std::int32_t lockType) override;
    void Close(bool force) override;
    void ListFiles(const std::string& mask) override;
    std::int64_t BeginReadFile(const std::string& name) override;
    std::int32_t ReadFile(TORXStream& stream, std::int32_t count) override;
    void CancelReadFile() override;
    void EndReadFile() override;
    void BeginWriteFile(const std::string& name) override;
    std::int32_t WriteFile(TORXStream& stream, std::int32_t count) override;
    void CancelWriteFile() override;
    void EndWriteFile() override;
    // Copies in 64 KB pieces with the session's progress and status
    // messages, written as any store write (see above): a copy stopped
    // through the progress hook or ended by an error leaves no target and
    // an existing file of the target's name as it was.
    void CopyFile(const std::string& fromName, const std::string& toName) override;
    void RenameFile(const std::string& fromName, const std::string& toName) override;
    void DeleteFile(const std::string& name) override;

    // 402, 403 and 401 naming the store.
    [[noreturn]] virtual void RaiseNotOpenError(const std::string& operation);
    [[noreturn]] virtual void RaiseReadOnlyError(const std::string& operation);
    [[noreturn]] virtual void RaisePathNotFound(const std::string& path);
    // Under an Exclusive lock on the store object: deletes every file of a
    // local store's folder and the folder, unless the files are kept. A
    // folder that is the configuration's, a database's or the root is
    // refused with 600 and left alone.
    virtual void DropStore(bool keepFiles);
    // Under an Exclusive lock on the store object, renames it.
    virtual void RenameStore(const std::string& newName);

protected:
    virtual void DoOpen();
    virtual void DoClose();

private:
    std::string FilePath(const std::string& name) const;
    void EndTransfer();
    // The finished temporary file takes the target's name (see above).
    void PutInPlace(const std::string& temporary, const std::string& target);
    // Deletes the temporary files of writers that no longer run.
    void RemoveLeftOvers();
    void FillEntry(const std::string& name, TORXStoreFile& entry);
    bool IsProtectedFolder(const std::string& folder);
    // Runs under an Exclusive lock of the store object.
    template <typename F>
    void UnderExclusiveLock(F&& work);

    TORXEngineSessionManager& session_;
    TORXSessionServices& services_;
    TORXLockableConfigObject& store_;
    std::int32_t storeType_;
    std::string path_;
    std::int32_t useCount_ = 0;
    bool closing_ = false;
    bool reading_ = false;
    bool writing_ = false;
    TORXFileManager& fileManager_;
    std::unique_ptr<TORXFileStream> stream_;
    std::string writeName_;
    std::string temporaryName_;
};

}  // namespace halvo
