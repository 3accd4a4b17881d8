// Files and the file manager: one shared file object per open file name,
// any number of streams on it, the engine's sharing rules between those
// streams, byte-range locks, error 600 for every failure, and the engine's
// path routines.
//
// Lifetimes: a file manager owns its file objects; a stream is owned by the
// caller that opened it and must be freed before its manager. Freeing a
// stream is the only way to close it, and it may free the file object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orxcommon_stream.h"
#include "orxcommon_thread.h"
#include "orxerror.h"

namespace halvo {

class TORXEnvironment;
class TORXFileManager;
class TORXFileStream;
class TORXStringsList;

// Holds a critical section for the life of a scope.
class TORXSectionGuard {
public:
    explicit TORXSectionGuard(TORXCriticalSection& section) : section_(section) { section_.Enter(); }
    ~TORXSectionGuard() { section_.Leave(); }
    TORXSectionGuard(const TORXSectionGuard&) = delete;
    TORXSectionGuard& operator=(const TORXSectionGuard&) = delete;

private:
    TORXCriticalSection& section_;
};

// One locked byte range.
struct TORXFileLock {
    std::int64_t StartOffset = 0;
    std::int64_t LastByte = 0;  // start plus length minus 1
    std::int64_t Length = 0;
};

// The nodes of one lock list: a node given back is kept (up to a bound) for
// the next lock, since row locks come and go by the hundred within a write.
class TORXLockNodePool {
public:
    TORXLockNodePool() = default;
    TORXLockNodePool(const TORXLockNodePool&) = delete;
    TORXLockNodePool& operator=(const TORXLockNodePool&) = delete;
    ~TORXLockNodePool();
    void* Take(std::size_t bytes);
    void Give(void* node, std::size_t bytes);

private:
    static constexpr std::size_t kKeptNodes = 1024;
    std::size_t nodeBytes_ = 0;
    std::vector<void*> free_;
};

template <class T>
class TORXLockNodeAllocator {
public:
    using value_type = T;
    explicit TORXLockNodeAllocator(TORXLockNodePool& pool) : pool_(&pool) {}
    template <class U>
    TORXLockNodeAllocator(const TORXLockNodeAllocator<U>& other) : pool_(other.pool_) {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(n == 1 ? pool_->Take(sizeof(T)) : ::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) {
        if (n == 1)
            pool_->Give(p, sizeof(T));
        else
            ::operator delete(p);
    }
    template <class U>
    bool operator==(const TORXLockNodeAllocator<U>& other) const { return pool_ == other.pool_; }

    TORXLockNodePool* pool_;
};

// A sorted set of non-overlapping byte ranges keyed by their start: adding,
// finding and removing one take logarithmic time, so a session that holds
// many row locks releases them in any order without copying the rest.
class TORXFileLockList {
public:
    // Adds the range unless its start is taken or it overlaps a neighbour.
    bool Lock(std::int64_t offset, std::int64_t length);
    // Removes the lock that starts at the offset, whatever its length.
    bool UnlockByStart(std::int64_t offset);
    // Removes the lock only when it is exactly the range given.
    bool UnlockExact(std::int64_t offset, std::int64_t length);
    // True when exactly that range is held.
    bool Holds(std::int64_t offset, std::int64_t length) const;
    // True when every byte of the span lies in a held lock (one lock or
    // several that follow each other).
    bool Covers(std::int64_t offset, std::int64_t length) const;
    // Releases every byte of a covered span in one step: the locks inside
    // it go, a lock reaching past either end keeps the part outside. False,
    // with nothing changed, when the span is not covered.
    bool UnlockSpan(std::int64_t offset, std::int64_t length);
    std::int32_t Count() const { return static_cast<std::int32_t>(locks_.size()); }
    // The i-th lock in offset order (walks from the first: for inspection).
    const TORXFileLock& Get(std::int32_t i) const;
    void Clear() { locks_.clear(); }

private:
    using TLocks = std::map<std::int64_t, TORXFileLock, std::less<std::int64_t>,
                            TORXLockNodeAllocator<std::pair<const std::int64_t, TORXFileLock>>>;
    // Declared first: the map gives its nodes back to it when it goes.
    TORXLockNodePool pool_;
    TLocks locks_{TLocks::allocator_type(pool_)};
};

// The file object shared by every stream on one file name. The read, write
// and seek operations take the calling stream, which holds the position of
// the in-memory kinds.
class TORXFile {
public:
    explicit TORXFile(TORXFileManager& manager);
    TORXFile(const TORXFile&) = delete;
    TORXFile& operator=(const TORXFile&) = delete;
    virtual ~TORXFile();

    virtual std::int64_t GetSize();
    virtual void SetSize(std::int64_t size);
    virtual std::int64_t GetCreatedTime();
    virtual std::int64_t GetModifiedTime();
    // A stream on the file, emptied; adds one to the open stream count.
    virtual std::unique_ptr<TORXFileStream> CreateAndOpen();
    virtual std::unique_ptr<TORXFileStream> OpenStream(bool readOnly);
    virtual void CloseStream();
    virtual void RenameTo(const std::string& newName);
    virtual void Erase();
    virtual void Flush();
    // The number of bytes moved, or -1 when the operating system refused.
    virtual std::int64_t ReadIntoBuffer(TORXFileStream& stream, std::int64_t count, void* dest);
    virtual std::int64_t WriteFromBuffer(TORXFileStream& stream, const void* source,
                                         std::int64_t count);
    virtual std::int64_t Seek(TORXFileStream& stream, std::int32_t origin, std::int64_t offset);
    // Reads count bytes at the offset: the bytes moved, or -1 when the
    // operating system refused. Here a seek and a read; a file of the
    // operating system reads in one call.
    virtual std::int64_t ReadAt(TORXFileStream& stream, std::int64_t offset, std::int64_t count, void* dest);
    virtual bool LockRange(std::int64_t offset, std::int64_t length);
    virtual bool UnlockRange(std::int64_t offset, std::int64_t length);
    // Releases a span covered by locks this object holds, whichever ranges
    // they were taken as (TORXFileLockList::UnlockSpan).
    virtual bool UnlockSpan(std::int64_t offset, std::int64_t length);

    // The byte-array forms check the offset and count against the array.
    std::int64_t ReadIntoBytes(TORXFileStream& stream, std::int64_t count, TORXBytes& dest,
                               std::int64_t destOffset);
    std::int64_t WriteFromBytes(TORXFileStream& stream, const TORXBytes& source,
                                std::int64_t sourceOffset, std::int64_t count);

    void EnterSection() { section_.Enter(); }
    void LeaveSection() { section_.Leave(); }

    TORXFileManager& Manager() const { return manager_; }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    bool Exclusive() const { return exclusive_; }
    void SetExclusive(bool value) { exclusive_ = value; }
    bool ReadOnlyOpen() const { return readOnlyOpen_; }
    void SetReadOnlyOpen(bool value) { readOnlyOpen_ = value; }
    bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
    void SetReadOnlyAttribute(bool value) { readOnlyAttribute_ = value; }
    bool Temporary() const { return temporary_; }
    void SetTemporary(bool value) { temporary_ = value; }
    bool Hidden() const { return hidden_; }
    void SetHidden(bool value) { hidden_ = value; }
    std::int32_t OpenStreamCount() const { return openStreamCount_; }
    const TORXFileLockList& Locks() const { return locks_; }

protected:
    // A new stream through the manager, counted as open.
    std::unique_ptr<TORXFileStream> MakeStream(bool readOnly);
    TORXFileLockList& LockList() { return locks_; }
    // Moves the stream's position as the base read and write do; the result
    // is the count that takes part (0 when none).
    std::int64_t AdvanceForRead(TORXFileStream& stream, std::int64_t count);
    std::int64_t AdvanceForWrite(TORXFileStream& stream, std::int64_t count);

    TORXCriticalSection section_;

private:
    TORXFileManager& manager_;
    bool exclusive_ = false;
    bool readOnlyOpen_ = false;
    bool readOnlyAttribute_ = false;
    bool temporary_ = false;
    bool hidden_ = false;
    std::string name_;
    std::int64_t size_ = 0;
    std::int64_t created_ = 0;
    std::int64_t modified_ = 0;
    std::int32_t openStreamCount_ = 0;
    TORXFileLockList locks_;
};

// A stream on a managed file. Freeing it closes it through the manager.
class TORXFileStream : public TORXStream {
public:
    TORXFileStream(TORXFile& file, bool readOnly);
    ~TORXFileStream() override;

    std::int64_t GetCurrentPosition() const override;
    void SetCurrentPosition(std::int64_t position) override;
    std::int64_t GetSize() const override;
    void SetSize(std::int64_t size) override;
    std::int64_t Seek(std::int32_t origin, std::int64_t offset) override;
    std::int32_t ReadIntoBytes(TORXBytes& dest, std::int32_t offset, std::int32_t count) override;
    std::int32_t ReadIntoBuffer(void* dest, std::int32_t count) override;
    // Reads count bytes at the offset (the position afterwards is not
    // defined); the bytes moved, 0 when the read failed.
    std::int64_t ReadAt(std::int64_t offset, void* dest, std::int64_t count);
    std::int32_t WriteFromBytes(const TORXBytes& source, std::int32_t offset,
                                std::int32_t count) override;
    std::int32_t WriteFromBuffer(const void* source, std::int32_t count) override;

    TORXFile& File() const { return file_; }
    // The position the in-memory kinds keep per stream.
    std::int64_t Position() const { return position_; }
    void SetPosition(std::int64_t position) { position_ = position; }
    bool Exclusive() const { return exclusive_; }
    bool ReadOnly() const { return readOnly_; }

    const std::string& GetFileName() const { return file_.Name(); }
    bool IsFileReadOnly() const { return file_.ReadOnlyAttribute(); }
    std::int64_t GetFileCreatedTime() { return file_.GetCreatedTime(); }
    std::int64_t GetFileModifiedTime() { return file_.GetModifiedTime(); }
    bool SetRangeLock(bool lock, std::int64_t offset, std::int64_t length);
    bool UnlockSpan(std::int64_t offset, std::int64_t length);
    void FlushFile() { file_.Flush(); }
    void EnterFileSection() { file_.EnterSection(); }
    void LeaveFileSection() { file_.LeaveSection(); }

private:
    TORXFile& file_;
    std::int64_t position_ = 0;
    bool exclusive_;
    bool readOnly_;
};

// The manager of one set of files (on disk or in memory).
class TORXFileManager {
public:
    explicit TORXFileManager(TORXEnvironment* environment);
    TORXFileManager(const TORXFileManager&) = delete;
    TORXFileManager& operator=(const TORXFileManager&) = delete;
    virtual ~TORXFileManager();

    virtual bool UsesExclusiveAccess() const { return false; }
    virtual bool IsInMemory() const { return true; }
    virtual bool CaseSensitiveListing() const { return true; }
    virtual std::int64_t MaxRowFileSize() const { return 2'000'000'000; }
    virtual std::int64_t MaxFileSize() const { return 2'000'000'000; }
    virtual std::unique_ptr<TORXFile> CreateFileObject();
    virtual std::unique_ptr<TORXFileStream> CreateFileStream(TORXFile& file, bool readOnly);

    [[noreturn]] virtual void RaiseFileError(const std::string& text);
    [[noreturn]] virtual void RaiseCannotCreate(const std::string& name, const std::string& osText);
    [[noreturn]] virtual void RaiseCannotOpen(const std::string& name, const std::string& osText);
    [[noreturn]] virtual void RaiseAccessDenied(const std::string& name);
    [[noreturn]] virtual void RaiseFileNotFound(const std::string& name);
    [[noreturn]] virtual void RaiseCannotRename(const std::string& oldName,
                                                const std::string& newName,
                                                const std::string& osText);
    [[noreturn]] virtual void RaiseCannotDelete(const std::string& name, const std::string& osText);

    // Raises error 600 with the text through RaiseFileError, and raises it
    // itself should an override of RaiseFileError return.
    [[noreturn]] void RaiseTextError(const std::string& text);

    // Adds to the list the names (without folder) of the files that match
    // the pattern ("*" matches any run), without extensions unless asked.
    virtual void ListFiles(const std::string& pattern, bool withExtensions, TORXStringsList& list);
    virtual bool ManagedFileExists(const std::string& name);
    virtual std::int64_t GetFileCreatedTime(const std::string& name);
    virtual std::int64_t GetFileModifiedTime(const std::string& name);
    virtual bool FolderExists(const std::string& path);
    virtual bool CreateFolderPath(const std::string& path);
    virtual bool RemoveFolder(const std::string& path);

    std::unique_ptr<TORXFileStream> CreateManagedFile(const std::string& name, bool exclusive,
                                                      bool temporary, bool hidden);
    std::unique_ptr<TORXFileStream> OpenManagedFile(const std::string& name, bool exclusive,
                                                    bool readOnly, bool hidden);
    void RenameManagedFile(const std::string& oldName, const std::string& newName);
    void DeleteManagedFile(const std::string& name);
    // Called by a stream's destructor.
    void ReleaseStream(TORXFile& file);

    TORXEnvironment* Environment() const { return environment_; }
    std::int32_t FileCount();
    // The listed file object of a name, or null.
    TORXFile* FindFile(const std::string& name);

    void EnterSection() { section_.Enter(); }
    void LeaveSection() { section_.Leave(); }

private:
    // The index of the name, or -1 and the insertion index.
    std::int32_t FindIndex(const std::string& name, std::int32_t& insertAt) const;
    void Insert(std::unique_ptr<TORXFile> file);

    TORXEnvironment* environment_;
    std::vector<std::unique_ptr<TORXFile>> files_;  // sorted by name, ignoring case
    TORXCriticalSection section_;
};

// Path routines. Both "/" and "\" separate folders; extensions compare
// ignoring case.
bool IsFileSeparator(char c);
bool IsRelativeFilePath(std::string_view path);
std::string FileDirectoryOf(std::string_view path);
std::string FileNameOf(std::string_view path);
std::string RemoveFileExtension(std::string_view name, std::string_view extension);
std::string FileExtensionOf(std::string_view name);
std::string ReplaceFileExtension(std::string_view name, std::string_view extension);
std::string ForceFileExtension(std::string_view name, std::string_view oldExtension,
                               std::string_view newExtension);
// Appends the separator the path already uses (its last one), "/" when it
// has none.
std::string EnsureTrailingBackslash(std::string_view path);
std::string RemoveTrailingBackslash(std::string_view path);
std::string FileBaseNameOf(std::string_view path, std::string_view extension);

}  // namespace halvo
