// Table files: the manager of one table file (row, index, BLOB or published
// updates) with its common header, its block cache, update modes,
// verification of the header, ".Old" copies, and backup streams.
//
// Ownership: a table's owner (`TORXTableFilesOwner`, the table manager)
// creates and owns its file managers and its journal; a manager owns its
// header buffer, scratch streams, its open file stream and every cached
// buffer, never the owner. A buffer is owned by its manager's cache; callers
// hold it pinned between `GetBuffer`/`AllocateBlock` and `ReleaseBuffer`.
//
// Journaled tables (on disk, neither temporary nor session-temporary) write
// every header through the owner's table flush (`TORXTableJournal::Flush`,
// orxtablejournal.h); the others keep the single-file header protocol.
// engine/storage/README.md gives the layouts and the invariants (T*, C*, J*).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "orxcommon_crypto.h"
#include "orxcommon_stream.h"
#include "orxfilemgr.h"
#include "orxtablefile_layout.h"

namespace halvo {

class TORXBlobManager;
class TORXCompressionManager;
class TORXEngineManagerSettings;
class TORXStorageEvaluator;
class TORXSessionServices;
class TORXTableFileManager;
class TORXTableJournal;

// What the table files ask of the table that owns them: the catalog table's
// properties, paths, services, the table's locks, and the table flush.
class TORXTableFilesOwner {
public:
    virtual ~TORXTableFilesOwner() = default;

    // --- the catalog table ---
    virtual std::string TableName() const = 0;
    // The name the table's files carry before their extensions: the
    // table's name unless the owner keeps its files under another.
    virtual std::string FilesName() const { return TableName(); }
    virtual std::string TableTypeName() const = 0;
    virtual bool IsTemporary() const = 0;
    virtual bool IsSessionTemporary() const = 0;
    virtual bool IsSystem() const = 0;
    virtual bool IsEncrypted() const = 0;
    virtual bool IsReadOnly() const = 0;
    virtual void SetReadOnly(bool readOnly) = 0;
    virtual std::uint32_t StructureChecksum() const = 0;
    virtual std::int32_t WorkingFlags() const = 0;
    virtual std::int32_t OpenModeFlags() const = 0;
    // The catalog flag that silences the warning about a re-created file.
    virtual bool SilenceMissingFileWarning() const { return false; }

    // --- paths and services ---
    // The folder of the table's files, ending with a separator.
    virtual std::string FilesFolder() const = 0;
    virtual TORXFileManager& FileManager() = 0;
    virtual const TORXEngineManagerSettings& Settings() const = 0;
    virtual TORXSessionServices& SessionServices() = 0;
    virtual TORXCompressionManager& Compressor() = 0;
    // Progress of a backup or restore in percent; false stops it.
    virtual bool UpdateProgress(std::int32_t percent) = 0;
    // The engine setting that syncs the journal before an eviction writes.
    virtual bool ForceBufferFlush() const { return false; }

    // --- the table ---
    // Runs CheckHeaderChanged on every open file; true when any changed.
    virtual bool CheckFilesChanged() = 0;
    // A cache miss asks CheckFilesChanged and then reads blocks that must
    // belong to the headers it checked. A reader that holds none of the
    // table's locks takes the Read lock across both, so that no writer's
    // flush falls between them; true when the lock was taken for the miss
    // (EndMissRead gives it back).
    virtual bool BeginMissRead() { return false; }
    virtual void EndMissRead() noexcept {}
    // Error 100 "There is an error in the metadata for the %s %s (%s)".
    [[noreturn]] void RaiseMetadataError(const std::string& detail) const;
    [[noreturn]] void RaiseRepairRequired() const;

    // The table's Read, Transaction and Write locks. Acquire raises 300 when
    // the lock cannot be had; it returns true when the lock was newly taken
    // (false when already held), and only then is the release due.
    virtual bool HoldsReadLock() const = 0;
    virtual void AcquireReadLock() = 0;
    virtual void ReleaseReadLock() = 0;
    // Gives the Read lock back even where the owner keeps it for a longer
    // read (a statement's execution): a reader that must wait for the
    // Transaction and Write locks lets writers that wait for Write go first.
    virtual void YieldReadLock() { ReleaseReadLock(); }
    virtual bool AcquireTransactionLock() = 0;
    virtual void ReleaseTransactionLock() = 0;
    virtual bool AcquireWriteLock() = 0;
    virtual void ReleaseWriteLock() = 0;

    // The journal of the table's files, or null (temporary and in-memory
    // tables have none).
    virtual TORXTableJournal* Journal() = 0;
    // The table flush of all present files: the journal's flush. endScope
    // false is an eviction inside a bracket.
    virtual void FlushTableFiles(bool osFlush, bool endScope);
    // --- large values, computed columns, timestamps ---
    // The table's BLOB file, or null when it has none.
    virtual TORXBlobManager* BlobFile() { return nullptr; }
    // A large value of the row of that version, read into the stream (empty
    // when absent) and written from it; here the bytes are stored as given
    // (the table manager adds compression). A table without a BLOB file
    // cannot reach them: std::logic_error.
    virtual void ReadBlob(std::int32_t rowVersion, std::int32_t firstBlock, TORXMemoryStream& target,
                          bool compressed);
    virtual void WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                           std::int32_t compressionLevel, TORXMemoryStream& source);
    // The evaluator of the table's computed and generated columns, or null.
    virtual TORXStorageEvaluator* StorageEvaluator() { return nullptr; }
    // Raises the engine's last unique timestamp to at least the value (read
    // from a published-updates header). An owner outside an engine keeps no
    // timestamps.
    virtual void RaiseLastTimestamp(std::int64_t) {}
    // The row file's block count, which bounds the row numbers of index
    // leaves; -1 when the table has no row file open (then they go unchecked).
    virtual std::int32_t RowFileBlockCount() { return -1; }
};

// One cached block.
class TORXTableFileBuffer {
public:
    explicit TORXTableFileBuffer(TORXTableFileManager& manager);
    // A buffer whose bytes are the manager's buffer size of zeroed memory
    // owned by the caller, which must outlive the buffer (a kind that makes
    // a buffer and its bytes in one allocation).
    TORXTableFileBuffer(TORXTableFileManager& manager, std::uint8_t* memory);
    virtual ~TORXTableFileBuffer() = default;
    TORXTableFileBuffer(const TORXTableFileBuffer&) = delete;
    TORXTableFileBuffer& operator=(const TORXTableFileBuffer&) = delete;

    virtual std::int32_t GetBlockHeaderSize() const { return tablefile::kBlockHeaderSize; }
    // Copies block-size bytes between the stream (at its position) and the
    // block bytes.
    virtual void ReadBlock(TORXMemoryStream& source);
    virtual void WriteBlock(TORXMemoryStream& target);
    virtual void Assign(const TORXTableFileBuffer& other);
    virtual bool SameBlock(const TORXTableFileBuffer& other) const;
    virtual void LoadFromReadAhead(TORXMemoryStream& source);
    virtual void SaveToStream(TORXMemoryStream& target);
    virtual void WriteFields();
    virtual void ReadFields();
    virtual void Reset();

    void EnsureParsed();
    void SetBlockNumber(std::int32_t block) { blockNumber_ = block; }
    void SetNextBlock(std::int32_t next);
    void Pin() { ++pinCount_; }
    void Unpin() {
        if (pinCount_ > 0) --pinCount_;
    }
    void MarkDirty() { dirty_ = true; }
    // Sets a field of the block's own, marking the block dirty only when the
    // value changes.
    template <class T>
    void SetField(T& field, T value) {
        if (field != value) MarkDirty();
        field = value;
    }

    TORXTableFileManager& Manager() const { return manager_; }
    TORXMemoryStream& Bytes() { return bytes_; }
    const TORXMemoryStream& Bytes() const { return bytes_; }
    bool Dirty() const { return dirty_; }
    bool Pinned() const { return pinCount_ > 0; }
    std::int32_t PinCount() const { return pinCount_; }
    bool Queued() const { return queued_; }
    bool Stale() const { return stale_; }
    bool Parsed() const { return parsed_; }
    std::int32_t BlockNumber() const { return blockNumber_; }
    std::int32_t NextBlock() const { return nextBlock_; }

private:
    friend class TORXTableFileManager;
    // The fields a cache hit and a release read and write come first,
    // together (64 bytes with the vtable pointer): a hit reaches one or two
    // cold lines of the buffer instead of three.
    TORXTableFileManager& manager_;
    // Whether the buffer is in its manager's block table.
    bool hashed_ = false;
    bool dirty_ = false;
    bool queued_ = false;
    bool stale_ = false;
    bool parsed_ = false;
    // Set by the cache for the next Reset only: the block's bytes are about
    // to be read over the buffer's, so Reset leaves them as they are.
    bool readOver_ = false;
    bool inClean_ = false;
    std::int32_t pinCount_ = 0;
    std::int32_t blockNumber_ = 0;
    std::int32_t nextBlock_ = 0;
    // When the buffer was last handed out or given a block (the manager's
    // use clock): the recency a trim frees by.
    std::uint64_t lastUse_ = 0;
    // The chain of buffers that may be reused (clean, unpinned, unqueued
    // when they joined it; checked again when taken).
    TORXTableFileBuffer* cleanOlder_ = nullptr;
    TORXTableFileBuffer* cleanNewer_ = nullptr;
    TORXMemoryStream bytes_;
    // The chain of every buffer of the cache, in no order of use.
    TORXTableFileBuffer* older_ = nullptr;
    TORXTableFileBuffer* newer_ = nullptr;
};

// Holds a file's section for a scope.
class TORXFileSectionGuard {
public:
    explicit TORXFileSectionGuard(TORXFileStream& stream) : stream_(stream) { stream_.EnterFileSection(); }
    ~TORXFileSectionGuard() { stream_.LeaveFileSection(); }
    TORXFileSectionGuard(const TORXFileSectionGuard&) = delete;
    TORXFileSectionGuard& operator=(const TORXFileSectionGuard&) = delete;

private:
    TORXFileStream& stream_;
};

// A buffer pinned for a scope: released (unpinned, queued when dirty) when
// the handle goes.
class TORXBlockHandle {
public:
    TORXBlockHandle() = default;
    explicit TORXBlockHandle(TORXTableFileBuffer* buffer) : buffer_(buffer) {}
    TORXBlockHandle(TORXBlockHandle&& other) noexcept : buffer_(other.buffer_) { other.buffer_ = nullptr; }
    TORXBlockHandle& operator=(TORXBlockHandle&& other) noexcept;
    TORXBlockHandle(const TORXBlockHandle&) = delete;
    TORXBlockHandle& operator=(const TORXBlockHandle&) = delete;
    ~TORXBlockHandle() { Release(); }

    void Release();
    TORXTableFileBuffer* Get() const { return buffer_; }
    TORXTableFileBuffer* operator->() const { return buffer_; }
    explicit operator bool() const { return buffer_ != nullptr; }

private:
    TORXTableFileBuffer* buffer_ = nullptr;
};

struct TORXCacheStatistics {
    std::int64_t Hits = 0;
    std::int64_t Misses = 0;
    std::int64_t Reads = 0;
    std::int64_t BytesRead = 0;
    std::int64_t Writes = 0;
    std::int64_t BytesWritten = 0;
};

// Read-ahead direction of GetBuffer.
constexpr std::int32_t kReadNone = 0;
constexpr std::int32_t kReadForward = 1;
constexpr std::int32_t kReadBackward = 2;

class TORXTableFileManager {
public:
    explicit TORXTableFileManager(TORXTableFilesOwner& owner);
    // Frees the buffers and the stream without writing: a kind calls Close
    // in its own destructor.
    virtual ~TORXTableFileManager();
    TORXTableFileManager(const TORXTableFileManager&) = delete;
    TORXTableFileManager& operator=(const TORXTableFileManager&) = delete;

    // --- what each kind supplies ---
    virtual tablefile::TORXTableFileKind Kind() const = 0;
    virtual std::string GetFileExtension() const = 0;
    virtual std::int32_t GetDataOffset() const = 0;
    virtual std::int32_t GetHeaderSize() const { return tablefile::kCommonHeaderSize; }
    virtual std::string GetBlockKindName() const = 0;
    virtual std::unique_ptr<TORXTableFileBuffer> CreateBuffer();
    virtual std::int32_t GetCacheCapacity() const = 0;
    virtual std::int32_t GetBlockSize() const = 0;
    virtual std::int32_t GetBufferSize() const { return GetBlockSize(); }

    // --- header ---
    virtual void CheckFileFull();
    virtual void ReadHeader(bool validate);
    // The header and the dirty blocks: through the table flush for a
    // journaled table, else the single-file protocol. endScope false is an
    // eviction inside an update.
    virtual void WriteHeader(bool osFlush, bool endScope = true);
    virtual void DiscardChanges();
    virtual void InitHeader();
    virtual void ParseHeader();
    // After a header is read (not while verifying): the kind's counters
    // against what the file can hold; 601 naming the file when one cannot
    // be right.
    virtual void CheckHeaderCounters() const {}
    // counter + delta for a counter that came from the file, kept within 0
    // and 2,147,483,647 (a count that was off stays a finding of
    // verification, never an overflow or a failed write).
    static std::int32_t AddToCounter(std::int32_t counter, std::int32_t delta);
    virtual void ValidateHeader();
    virtual void BuildHeader(bool bump, bool writeInProgress);
    virtual void CopyHeaderState(const TORXTableFileManager& other);
    virtual void BumpChangeCounter();
    virtual void AddBlock();
    [[noreturn]] virtual void RaiseCorrupt(const std::string& text) const;
    // 601 for a block whose own bytes are not valid: "Invalid <kind> <n>
    // <what> in the file <path>".
    [[noreturn]] void RaiseBlockCorrupt(std::int32_t block, const std::string& what) const;

    // --- verification ---
    virtual void ReportVerifyError(const std::string& message, bool repair);
    virtual bool VerifyHeader(bool repair, bool& changed);
    virtual bool VerifyBlocks(bool repair, bool& changed);
    bool Verify(bool repair, bool& changed);
    // While a verification runs, blocks are handed out as they stand so
    // that it can report (and repair) what a normal read refuses.
    void SetVerifying(bool verifying) { verifying_ = verifying; }
    bool Verifying() const;

    // --- life of the file ---
    // Opens the file, or creates it with its header. endScope False leaves
    // the journal's scope open for the table's other new files.
    virtual void OpenOrCreate(bool endScope = true);
    virtual void Open();
    virtual void Refresh();
    virtual bool CheckHeaderChanged();
    virtual void Close();
    virtual void RefreshIfShared();
    virtual void BeginUpdate();
    virtual void EndUpdate(bool flush, bool trim);
    virtual void CancelUpdate();
    virtual void RenameFile(const std::string& newName);
    virtual void SaveOldCopy(bool byRename);
    virtual void RestoreOldCopy(bool byRename);
    virtual void DeleteOldCopy();
    virtual void DeleteFile();
    virtual void Reset();
    virtual bool BackupToStream(TORXStream& target, std::int64_t& bytesDone, bool skipContents,
                                std::int32_t compressionLevel, std::int64_t totalBytes);
    virtual bool RestoreFromStream(TORXStream& source, std::int64_t& bytesDone,
                                   std::int32_t compressionLevel, std::int64_t totalBytes);
    [[noreturn]] void RaiseBackupReadError() const;
    [[noreturn]] void RaiseBackupWriteError() const;
    [[noreturn]] void RaiseBackupError(const std::string& message) const;
    [[noreturn]] void RaiseRestoreReadError() const;
    [[noreturn]] void RaiseRestoreWriteError() const;
    [[noreturn]] void RaiseRestoreError(const std::string& message) const;

    // --- names and paths ---
    void SetExtension(const std::string& extension);
    bool FileExists();
    std::string FolderPath() const;
    std::string FullPath() const { return FolderPath() + fileName_; }
    std::string OldCopyPath() const;
    const std::string& FileName() const { return fileName_; }

    // --- blocks ---
    std::int32_t GetBlockCount() const { return blockCounter_ - 1; }
    std::int32_t GetNextFreeBlock() const { return freeListHead_ != 0 ? freeListHead_ : blockCounter_; }
    void SetFreeListHead(std::int32_t head);
    TORXTableFileBuffer* NewBlock() { return CreateBuffer().release(); }
    // The pinned, parsed buffer of the block (read ahead forward as asked);
    // raises 601 when the table changed under the caller.
    TORXTableFileBuffer* GetBlock(std::int32_t block, bool readAhead = false);
    TORXTableFileBuffer* AllocateBlock();
    void FreeBlock(TORXTableFileBuffer& buffer);
    // Changes whenever a block may have become another kind of block: one
    // allocated or freed, blocks read from the file, the cache dropped or
    // pending writes restored. A block number remembered under the same
    // stamp still names what it named then (an index leaf of the same tree).
    std::uint64_t LayoutStamp() const { return layoutStamp_; }
    void ReleaseBlock(TORXTableFileBuffer* buffer) { ReleaseBuffer(buffer); }

    // --- cache ---
    void ResetCache();
    void ResetCacheStatistics() { stats_ = {}; }
    std::int32_t GetReadAheadCount() const { return capacity_ / 4; }
    // True when the block's buffer is in the cache (a read takes no file
    // access, so a read-ahead run need not be worked out for it).
    bool Cached(std::int32_t block) { return block > 0 && block < blockCounter_ && FindInCache(block) != nullptr; }
    TORXTableFileBuffer* GetBuffer(std::int32_t block, bool readAhead, bool& restart,
                                   std::int32_t readAheadCount, std::int32_t direction);
    void ReleaseBuffer(TORXTableFileBuffer* buffer);
    virtual void FlushBuffers();
    // Frees clean buffers beyond the capacity (or beyond the dirty
    // high-water mark where that is higher). With keepSpares, as between
    // the flushes of one statement, the freed buffers are kept aside for the
    // blocks the statement dirties next; the end of an update and
    // DropBuffers give them back.
    void TrimCache(bool toHighWaterMark, bool keepSpares = false);
    void DropBuffers(bool dirtyOnly);

    // --- state ---
    TORXTableFilesOwner& Owner() const { return owner_; }
    bool IsOpen() const { return stream_ != nullptr; }
    TORXFileStream* Stream() const { return stream_.get(); }
    bool Journaled() const;
    std::uint32_t StructureChecksumField() const { return structureChecksum_; }
    bool EncryptedField() const { return encrypted_; }
    const TORXDigest& SignatureDigest() const { return signatureDigest_; }
    const TORXDigest& PasswordDigest() const { return passwordDigest_; }
    std::int32_t CharacterSet() const { return characterSet_; }
    std::int32_t BlockCounter() const { return blockCounter_; }
    std::int32_t FreeListHead() const { return freeListHead_; }
    std::int32_t ChangeCounter() const { return changeCounter_; }
    bool WriteInProgress() const { return writeInProgress_; }
    std::uint8_t UpdateMode() const { return updateMode_; }
    bool HeaderDirty() const { return headerDirty_; }
    void SetHeaderDirty() { headerDirty_ = true; }
    bool TruncatePending() const { return truncatePending_; }
    std::int32_t DirtyCount() const { return dirtyCount_; }
    std::int32_t DirtyHighWaterMark() const { return dirtyHighWater_; }
    std::int32_t BufferCount() const { return bufferCount_; }
    std::int32_t Capacity() const { return capacity_; }
    const TORXCacheStatistics& Statistics() const { return stats_; }
    TORXMemoryStream& HeaderBuffer() { return header_; }
    // Test and maintenance access to counters read from disk.
    void SetChangeCounter(std::int32_t value) {
        changeCounter_ = value;
        seenHeader_.clear();
    }
    void SetBlockCounter(std::int32_t value) { blockCounter_ = value; headerDirty_ = true; }
    void SetWriteInProgress(bool value) {
        writeInProgress_ = value;
        seenHeader_.clear();
    }
    // The structure checksum the header is built with until the maintenance
    // commit settles (instead of the catalog table's).
    void SetTargetChecksum(std::uint32_t checksum) {
        targetChecksum_ = checksum;
        targetChecksumSet_ = true;
        headerDirty_ = true;
    }
    void ClearTargetChecksum() { targetChecksumSet_ = false; }

    // --- steps of the table flush (orxtablejournal.cpp) ---
    // Whether the next flush has anything to write.
    bool NeedsFlush() const { return headerDirty_ || dirtyCount_ > 0 || truncatePending_; }
    // Builds the sorted dirty list (exclusive mode: from the block table); the
    // blocks a flush will write in place, ascending.
    std::vector<std::int32_t> PrepareFlush();
    // Writes the header as built (WIP set or clear); raises 601 on a short
    // write.
    void WriteHeaderBytes(bool writeInProgress, bool bump);
    // Writes the prepared runs; the truncation of a pending Reset is left to
    // the caller when `cutPending` is false.
    void WriteRuns(bool cutPending);
    // The block counter as the header on disk holds it.
    std::int32_t DiskBlockCounter() const { return diskBlockCounter_; }
    // Reads raw bytes of the file (as on disk) under the file's section; the
    // number read.
    std::int64_t ReadRaw(std::int64_t offset, void* dest, std::int64_t count);
    void ClearTruncatePending() { truncatePending_ = false; }
    void MarkHeaderWritten() {
        headerDirty_ = false;
        seenHeader_.clear();
    }
    // What a flush is about to write (taken after PrepareFlush): the listed
    // blocks and the header state. A transaction's commit that fails before
    // its commit point puts it back once the files are restored, so that the
    // changes are pending again as they were before the flush.
    struct TPendingWrites {
        std::vector<std::int32_t> Blocks;
        bool HeaderDirty = false;
        bool TruncatePending = false;
        bool WriteInProgress = false;
        std::int32_t ChangeCounter = 0;
        std::int32_t DiskBlockCounter = 1;
    };
    TPendingWrites PendingWrites(std::vector<std::int32_t> blocks) const;
    // The blocks dirty and queued again, the header state as taken. The
    // blocks are still cached: nothing reads through the cache between the
    // flush's writes and the restore. Raises 601 when one is not.
    void RestorePendingWrites(const TPendingWrites& pending);
    // Drops the file stream without writing (recovery deletes or cuts files).
    void CloseStreamOnly() {
        stream_.reset();
        seenHeader_.clear();
    }

protected:
    // A buffer of the kind T and its bytes (the buffer size, zeroed) in one
    // allocation: the bytes follow the buffer at a multiple of 16. T's
    // constructor takes the arguments and then the bytes; T declares the
    // class operators new and delete as the unsized global ones, since the
    // allocation is larger than the class.
    template <class T, class... TArgs>
    std::unique_ptr<TORXTableFileBuffer> MakeBufferWithBytes(TArgs&&... args) {
        constexpr std::size_t kBytesAt = (sizeof(T) + 15) / 16 * 16;
        const auto size = static_cast<std::size_t>(GetBufferSize());
        auto* memory = static_cast<std::uint8_t*>(::operator new(kBytesAt + size));
        std::memset(memory + kBytesAt, 0, size);
        T* buffer = nullptr;
        try {
            // The global placement form: the buffer lives in the memory taken.
            buffer = ::new (memory) T(std::forward<TArgs>(args)..., memory + kBytesAt);
        } catch (...) {
            ::operator delete(memory);
            throw;
        }
        return std::unique_ptr<TORXTableFileBuffer>(buffer);
    }

    void ResetUpdateMode();
    std::uint8_t TableUpdateMode() const;
    // Validates the stored table name before any file call (600).
    void CheckTableName(const std::string& name) const;
    [[noreturn]] void RaiseFull() const;

private:
    friend class TORXTableFileBuffer;
    // --- cache internals (orxtablefile_cache.cpp) ---
    // The slot of the block in the block table: where it is, or the empty
    // slot where it would go.
    std::uint32_t SlotOf(std::int32_t block) const;
    std::uint32_t HomeSlot(std::int32_t block) const;
    TORXTableFileBuffer* FindInCache(std::int32_t block);
    void LinkNewest(TORXTableFileBuffer* buffer);
    void Unlink(TORXTableFileBuffer* buffer);
    // Marks the buffer the most recently used.
    void Touch(TORXTableFileBuffer* buffer) { buffer->lastUse_ = ++useClock_; }
    void LinkClean(TORXTableFileBuffer* buffer);
    void UnlinkClean(TORXTableFileBuffer* buffer);
    TORXTableFileBuffer* TakeClean(bool allowQueued);
    // Rebuilds the block table with that many slots (a power of two).
    void Rehash(std::uint32_t slotCount);
    void InsertIntoTable(TORXTableFileBuffer* buffer);
    void RemoveFromTable(TORXTableFileBuffer* buffer, bool mustExist);
    // A buffer for the block, not in the block table; its bytes are zeroed unless
    // the caller reads the block's bytes over them.
    TORXTableFileBuffer* ObtainBuffer(std::int32_t block, std::int32_t readAheadCount, bool zeroed = true);
    TORXTableFileBuffer* ReadBlocksIntoCache(std::int32_t block, std::int32_t count, std::int32_t direction);
    // ReadBlocksIntoCache of one block not in the cache, read into its buffer.
    TORXTableFileBuffer* ReadBlockIntoBuffer(std::int32_t block);
    void FreeBuffer(TORXTableFileBuffer* buffer, bool keepSpare = false);
    // Frees a flush buffer larger than a file keeps between updates.
    void ReleaseLargeFlushBuffer() {
        if (flush_.Capacity() > tablefile::kKeptFlushBytes) flush_.EmptyStream();
    }
    void WriteSingleFileHeader(bool osFlush);
    // ReadHeader without validation; a WIP flag or a moved counter first
    // lets a dead writer's journal restore the files.
    void ReadHeaderRecovering();
    // A WIP flag was seen without the table's locks: the header is read
    // again under the Transaction and Write locks, which a live writer holds
    // while its flag stands. Clear there, it was a live writer's write
    // (a change to re-read); still set, a dead writer's. False when it
    // stays set.
    bool ReadHeaderUnderWriteLock();
    void CryptHeader(bool encrypt);
    // True when the header on disk holds the very bytes last read and
    // accepted, and nothing of this session changed the fields since: the
    // change counters are equal, and nothing needs parsing again.
    bool HeaderUnchangedOnDisk();
    void CopyFileContents(TORXFileStream& source, TORXFileStream& target);

    TORXTableFilesOwner& owner_;
    bool verifying_ = false;
    std::string fileName_;
    std::string currentExtension_;
    std::unique_ptr<TORXFileStream> stream_;
    TORXMemoryStream header_;
    // The header's bytes as last read from disk and accepted (empty when
    // none is kept), and the scratch a change check reads the disk's into.
    std::vector<std::uint8_t> seenHeader_;
    std::vector<std::uint8_t> diskHeader_;
    std::uint32_t structureChecksum_ = 0;
    std::uint32_t targetChecksum_ = 0;
    bool targetChecksumSet_ = false;
    TORXDigest signatureDigest_;
    std::int32_t characterSet_ = 0;
    bool encrypted_ = false;
    TORXDigest passwordDigest_;
    std::int32_t blockCounter_ = 1;
    std::int32_t freeListHead_ = 0;
    std::int32_t changeCounter_ = 0;
    bool writeInProgress_ = false;
    std::int32_t diskBlockCounter_ = 1;
    TORXMemoryStream readAhead_;
    std::int32_t readFirst_ = 0;
    std::int32_t readLast_ = 0;
    TORXMemoryStream flush_;
    // Buffers that left the cache between two flushes of a statement (no
    // block, no links), reused before new ones are made.
    std::vector<std::unique_ptr<TORXTableFileBuffer>> spares_;
    // The buffer FindInCache found last; it is in the block table (RemoveFromTable
    // forgets it).
    TORXTableFileBuffer* lastFound_ = nullptr;
    std::uint64_t layoutStamp_ = 0;
    // cache: the chain of all buffers (newest_ the one that joined last)
    // and the clock of their uses. Recency is a stamp rather than a place
    // in the chain, so that a hit writes only the buffer it hands out.
    TORXTableFileBuffer* newest_ = nullptr;
    TORXTableFileBuffer* oldest_ = nullptr;
    std::uint64_t useClock_ = 0;
    TORXTableFileBuffer* cleanNewest_ = nullptr;
    TORXTableFileBuffer* cleanOldest_ = nullptr;
    std::int32_t bufferCount_ = 0;
    std::int32_t capacity_ = 0;
    // The block table: open addressing with linear probing, a block number
    // of 0 marking an empty slot and kRemovedSlot one whose entry was
    // removed (a search goes past it, an insert may take it). Eight
    // consecutive blocks share a home group of slots and the groups are
    // spread by a multiplicative hash, so that a walk over consecutive
    // blocks reads consecutive slots. At most half the slots are used,
    // removed ones included: the table grows while a bracket keeps more
    // buffers than that (dirty ones wait for its end), and is rebuilt at its
    // size when removed entries fill it. A table over a quarter full moves
    // entries back on a removal instead of marking it.
    static constexpr std::int32_t kRemovedSlot = -1;
    struct TSlot {
        std::int32_t Block = 0;
        TORXTableFileBuffer* Buffer = nullptr;
    };
    std::vector<TSlot> slots_;
    std::int32_t usedSlots_ = 0;
    std::int32_t removedSlots_ = 0;
    std::uint32_t slotMask_ = 0;
    // 32 minus the bits of a group number (the slots' bits less three).
    std::uint32_t groupShift_ = 32;
    std::int32_t dirtyCount_ = 0;
    std::int32_t dirtyHighWater_ = 0;
    std::vector<TORXTableFileBuffer*> dirtyList_;
    TORXCacheStatistics stats_;
    std::uint8_t updateMode_ = tablefile::kModeShared;
    bool headerDirty_ = false;
    bool truncatePending_ = false;
};

}  // namespace halvo
