// The table manager: the logical table of one stored table in one session.
// It owns the table's four files (row, index, BLOB and published-updates
// files) with their journal, navigators and key buffers; opens and closes
// them under the table locks of the database lock file; notices when another
// session changed them; writes rows (identity, generated and default values,
// constraint checks, published-updates record, row block, index keys, flush);
// reads and writes large values and published-updates records through zlib;
// keeps the session's row locks; brackets writes and table transactions; and
// renames, copies and deletes the files for maintenance.
//
// Rules the code keeps (cited as table manager M1 ...):
//   M1 Files are created only when every file the table needs is absent; a
//      row, index, BLOB or published-updates file missing beside existing
//      companions raises 601 naming it (a lost row file never opens as an
//      empty table).
//   M2 A dead writer's journal is applied before the presence test and
//      before any header is validated.
//   M3 Every row write holds the Transaction lock for its whole length and
//      the Write lock while the headers are flushed; both are released on
//      every path. Inside a bracket nothing reaches disk before its end.
//   M4 The Read lock that RefreshIfChanged leaves held is released by the
//      read that follows on every path (CheckRowCurrent, ReadBlob,
//      ReadPublishedUpdate, the cursor's row read), also when it fails.
//   M5 UnlockAllRows releases every lock and then raises the first failure
//      (1006), so closing always completes.
//   M6 Decompressed large values and published-updates records stop at
//      2,147,483,647 bytes (601, naming the file) instead of growing without bound.
//   M7 A failing flush rolls the journal back and discards the managers'
//      changes before the error goes on.
//   M8 The file headers are read once per hold of the Read lock: no other
//      session writes the files while it is held, so a cache miss under a
//      hold whose headers were read already reads no header again. While a
//      statement execution pins the table (PinChangeCheck), the headers are
//      read once for the execution: a later RefreshIfChanged of the same
//      execution answers no change without locking, and cache misses still
//      check (so a walk still restarts on another session's write), taking
//      the Read lock for the step; the last unpin gives it back.
// HALVO_ASSERT checks table manager M3 (the Transaction lock of a row write),
// table manager M4 (no Read lock left after the read that ends it) and table
// manager M5 (no row lock left). Not asserted: table manager M1, M2 and M6,
// which are about what the files hold (their failures are errors 601 and 100);
// table manager M3's Write lock, which a nested bracket does not take (Write
// only at use count 1, lock manager L3), and table manager M7, whose discarding
// may itself fail on a damaged file and is then left to the next open.
//
// Ownership: the manager owns its file managers, the journal, navigators,
// key buffers, row-lock sets, streams and scratch rows (all created by
// DoOpen and freed by DoClose). The catalog table, the database services,
// the session and the engine file manager are borrowed.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

#include "orxcommon_compress.h"
#include "orxindexkey.h"
#include "orxrow.h"
#include "orxtablefile.h"
#include "orxvtablemgr.h"
#include "orxschemamgr.h"

namespace halvo {

class TORXBaseTable;
class TORXBlobManager;
class TORXColumn;
class TORXConstraint;
class TORXIndex;
class TORXIndexBulkLoad;
class TORXIndexManager;
class TORXIndexNavigator;
class TORXPublishedUpdatesManager;
class TORXRowsetManager;
class TORXRowsetNavigator;
class TORXRowsetRow;
class TORXRowsetRowValues;
class TORXTableJournal;
class TORXTableManager;

// The file managers a table has open, at most four, kept in place: a row
// write asks for them without allocating.
class TORXPresentFiles {
public:
    void Add(TORXTableFileManager* file) { items_[count_++] = file; }
    TORXTableFileManager* const* begin() const { return items_.data(); }
    TORXTableFileManager* const* end() const { return items_.data() + count_; }
    std::size_t size() const { return count_; }
    TORXTableFileManager* operator[](std::size_t i) const { return items_[i]; }

private:
    std::array<TORXTableFileManager*, 4> items_{};
    std::size_t count_ = 0;
};

// Operation kinds of the constraint checks and published changes.
constexpr std::int32_t kCheckInsert = 0;
constexpr std::int32_t kCheckUpdate = 1;
constexpr std::int32_t kCheckDelete = 2;

// Table transaction bits kept on the catalog table (every manager of the
// session sees them).
constexpr std::int32_t kTableInTransaction = 1;
constexpr std::int32_t kTableSingleWrite = 2;

// Decompressed large values and published records never pass this size.
constexpr std::int64_t kMaxDecompressedSize = 2'147'483'647;

class TORXTableManager : public TORXVirtualTableManager,
                         public TORXTableFilesOwner,
                         public TORXTableTransactions {
public:
    // Create: the virtual table manager, then the table and the file
    // manager of the table's schema.
    TORXTableManager(TORXDatabaseServices& database, TORXBaseTable& table);
    // A session-temporary table's files are deleted first.
    ~TORXTableManager() override;

    TORXBaseTable& BaseTable() const { return baseTable_; }
    // A table of the catalog (not temporary, session-temporary, a system
    // table or an ALTER working copy): the catalog counts every change of
    // its columns and indexes, so its cursors share one copy of them.
    bool SharesCursorDefinitions() const override;

    // ---- the open protocol --------------------------------------------------------------------
    bool KeepOpen() override;
    void DoOpen() override;
    void DoRefresh() override;
    void OpenDependents() override;
    void DoPrepare() override;
    void DoUnprepare() override;
    void CloseDependents() override;
    void DoClose() override;

    // ---- getters ------------------------------------------------------------------------------
    TORXRowsetManager* GetRowsetManager() const { return rows_.get(); }
    TORXIndexManager* GetIndexManager() const { return index_.get(); }
    TORXBlobManager* GetBlobManager() const { return blob_.get(); }
    TORXPublishedUpdatesManager* GetPublishedUpdatesManager() const { return publish_.get(); }
    TORXRowsetNavigator* RowNavigator() const { return rowNavigator_.get(); }
    TORXIndexNavigator& IndexNavigator(std::int32_t index) const;
    std::int32_t GetRowCount() override;
    std::int32_t GetRowBlockCount() override;
    std::int32_t GetRowSize() override;
    // The sum of the row, index and (when present) BLOB change counters.
    std::int64_t GetChangeCounter() override;
    std::int32_t GetRowBufferCount() override;
    bool IsEncrypted() override;
    // File presence: the BLOB file with a BLOB or CLOB column, the
    // published-updates file when the table is published.
    bool HasBlobFile() const;
    bool HasPublishFile() const;

    // ---- row buffers --------------------------------------------------------------------------
    std::unique_ptr<TORXMemoryStream> NewRowBuffer() override;
    TORXMemoryStream& GetRowBuffer(std::int32_t rowNumber, bool readAhead) override;
    void ReleaseRowBuffer(TORXMemoryStream& block) override;
    // Positions the row navigator on the row; False when it is gone.
    bool GoToRow(std::int32_t rowNumber);

    // ---- computed values ----------------------------------------------------------------------
    void ComputeColumns(TORXRowValues& values) override;
    void ComputeGenerated(TORXRowValues& values, bool all);
    void AssignIdentities(TORXRowValues& values);

    // ---- row data -----------------------------------------------------------------------------
    void InsertRowData(TORXRowValues& values, std::int32_t& rowNumber, bool keepRowID, std::int32_t& updateCounter,
                       std::int32_t& rowVersion) override;
    void UpdateRowData(TORXRowValues& values, std::int32_t rowNumber, std::int32_t& updateCounter) override;
    void DeleteRowData(TORXRowValues& values, std::int32_t rowNumber, std::int32_t& updateCounter) override;
    // The update record of a row write of a published table into its
    // published-updates file (orxtablemgr_updates.cpp); operation
    // kCheckInsert, kCheckUpdate or kCheckDelete; rowNumber the stored row
    // (update and delete; its key is read from the stored block).
    virtual void LogPublishedUpdate(std::int32_t rowNumber, TORXRowValues& values, std::int32_t operation);
    bool RefreshIfChanged(bool force) override;
    // One change check for one statement execution (table manager M8); pins
    // nest, and the next check after the outermost unpin reads the headers
    // again. While a pin that holds reads lasts, a Read lock taken stays held
    // (ReleaseReadLock keeps it) and the outermost unpin gives it back: the
    // execution reads one committed state of the table. Tables the execution
    // layer fills (system and information tables) are refilled while read and
    // keep no hold. An unpin names the hold of its pin.
    void PinChangeCheck(bool holdReads = false) {
        ++checkPins_;
        if (holdReads) ++holdPins_;
    }
    void UnpinChangeCheck(bool holdReads = false);
    // The Read lock for a pinned execution over several tables, without
    // waiting: taken (true, `taken` set), not needed (true: held already,
    // or the session's Transaction, Write or Exclusive lock or a read-only
    // table stands for it), or refused because another session writes
    // (false; with raise set the refusal raises the lock error 300).
    bool TryReadLock(bool& taken, bool raise);
    // Tables whose rows the session or the database builds (the
    // configuration's system tables, the information tables): whether the
    // rows are built. The builder sets it after a fill and clears it when
    // its sources changed; closing an information table clears it too.
    bool SystemTableFilled() const { return systemTableFilled_; }
    void SetSystemTableFilled(bool filled) { systemTableFilled_ = filled; }
    // A table of its catalog's information schema.
    bool IsInformationTable() const;

    // ---- rows the engine builds ---------------------------------------------------------------
    // A session-temporary table of the engine's own (a system table without
    // triggers, unpublished) takes the rows the engine builds in one go
    // inside a write bracket: AppendRow stores each row in a block of its
    // own with the next row ID and version, without constraint checks, row
    // locks, index keys or a flush per row (the rows meet the table's
    // constraints by construction); EndAppend then builds every index from
    // the rows, sorted. A failure leaves the bracket to CancelWrite.
    bool CanAppendRows() const;
    void AppendRow(TORXRowValues& values);
    void EndAppend();

    // A table the session holds Exclusive inside a write bracket (a query's
    // own result table while it builds) takes rows one by one without the
    // row write's bracket (nested Transaction lock, Write lock and flush
    // test, row lock bookkeeping, constraint pass), when nothing of that
    // could act on a row: no identity, generated, default or NOT NULL
    // column, no constraint but hidden ones (the row-ID key, whose keys are
    // new and ascending), no published-updates file. Asked once per
    // bracket; while it holds, InsertRowInBulk stores the row with the next
    // row ID and version and adds its index keys, so lookups during the
    // build and the finished result see every index complete. A failure
    // leaves the table as InsertRowData's would.
    bool CanInsertRowsInBulk() const;
    void InsertRowInBulk(TORXRowValues& values, std::int32_t& rowNumber);
    // While rows in bulk bring each index's keys in its order (a plain scan
    // into a query's result table: the row-ID keys ascend), an index that
    // was empty when the loads began takes them leaf after leaf, each page
    // allocated when the one before it is full, with no search or split per
    // key. The first key out of order finishes that index's load (its tree
    // is then whole) and goes in, as every later one, by the insert.
    // FinishKeyLoads makes every index whole; it comes before anything reads
    // the indexes and before the bracket ends, also after a failure.
    void BeginKeyLoads();
    void FinishKeyLoads();

    // ---- key lookups --------------------------------------------------------------------------
    void BuildKey(TORXRowValues& values, std::int32_t index, bool withRowID);
    bool KeyHasNull(std::int32_t index) const;
    bool KeyIsAllNull(std::int32_t index) const;
    bool KeyColumnsChanged(TORXRowValues& values, std::int32_t index);
    bool FindRowByKey(TORXMemoryStream* rowBlock, TORXRowValues& values, bool load, std::int32_t index);
    bool KeyExistsElsewhere(TORXIndexKeyValues& key, std::int32_t index, std::int32_t exceptRow);
    TORXIndexKeyValues& GetKeyBuffer(std::int32_t index);
    bool FirstRowByIndex(TORXMemoryStream& rowBlock, std::int32_t index);
    bool NextRowByIndex(TORXMemoryStream& rowBlock, std::int32_t index);
    void CopyRowAtKey(TORXMemoryStream& rowBlock, std::int32_t index);
    bool CopyRowBlock(std::int32_t rowNumber, TORXMemoryStream& rowBlock);
    std::vector<std::string> TextIndexWords(TORXRowValues& values, std::int32_t index);
    // The key buffer's values as text, joined by ",".
    std::string KeyText(std::int32_t index) const;

    // ---- large values and published updates ---------------------------------------------------
    void ReadBlob(std::int32_t firstBlock, TORXMemoryStream& target, bool compressed) override;
    void WriteBlob(std::int32_t rowVersion, std::int32_t& firstBlock, std::int32_t& length,
                   std::int32_t compressionLevel, TORXMemoryStream& source) override;
    void ReadBlob(std::int32_t rowVersion, std::int32_t firstBlock, TORXMemoryStream& target,
                  bool compressed) override;
    // Decompressed data stops at this size (table manager M6); tests lower it.
    void SetDecompressionLimit(std::int64_t bytes) { decompressionLimit_ = bytes; }
    virtual void ReadPublishedUpdate(std::int32_t& blockNumber, TORXMemoryStream& target, bool compressed);
    virtual void WritePublishedUpdate(TORXMemoryStream& record, std::int32_t compressionLevel);

    // ---- row locks ----------------------------------------------------------------------------
    bool TryLockRow(TORXHandleObject* owner, std::int32_t rowNumber, bool changed);
    bool ReleaseRowLock(std::int32_t rowNumber);
    bool IsRowLocked(std::int32_t rowNumber, bool includingDeferred) const;
    // 0 current, 1 deleted, 3 modified.
    std::int32_t CheckRowState(std::int32_t rowNumber, std::int32_t rowVersion, bool noTest, bool forceTest,
                               std::int32_t updateCounter);
    void CheckRowCurrent(std::int32_t rowNumber, std::int32_t rowVersion, std::int32_t updateCounter, bool noTest,
                         bool forceTest) override;
    bool LockRow(TORXHandleObject* owner, std::int32_t rowNumber, std::int32_t rowVersion,
                 std::int32_t updateCounter, bool noTest, bool forceTest, bool changed) override;
    void CheckRowVisible(std::int32_t rowNumber, std::int32_t visibleRowNumber) override;
    void UnlockRow(std::int32_t rowNumber) override;
    // table manager M5.
    void UnlockAllRows() override;
    // Every row lock of this manager, held and deferred, by runs.
    const TORXRowLockRuns& RowLockRuns() const { return *rowLocks_; }
    TORXRowLocks& KeyCheckLocks() { return *keyCheckLocks_; }
    // Inside a write bracket or transaction: locks the rows of the set that
    // this manager does not hold yet for the owner, as changed rows locked
    // ahead, a run of consecutive rows by one byte-range lock. A run refused
    // as a whole is taken row by row with the session's retries: a live row
    // that another session holds raises 1005, after what this call took is
    // released. The number of rows locked.
    std::int64_t LockRowRuns(TORXHandleObject* owner, const TORXSparseBitmap& rows);
    // Releases the rows the owner locked ahead and still holds (rows it did
    // not reach or did not change); rows released as changed stay.
    bool ReleaseRowRuns(TORXHandleObject* owner);
    // While on, the rows the caller writes were read inside this write
    // bracket, after its Transaction lock: no other session can have changed
    // them, and locking or writing one skips the re-check of its version and
    // update counter. Turned on only while this session holds the lock.
    bool BeginRowsReadInBracket();
    void EndRowsReadInBracket() { rowsReadInBracket_ = false; }
    bool RowsReadUnderTransactionLock() const override;
    // This session holds the table Exclusive: no row locks, no flush per row.
    bool HeldExclusive() const;
    // What a row write holds for its whole length (table manager M3): the
    // Transaction lock, or Exclusive, or nothing on a read-only table; for
    // assertions.
    bool HoldsRowWriteLock() const;

    // ---- constraints --------------------------------------------------------------------------
    void CheckRow(TORXRowValues& values, std::int32_t rowNumber, std::int32_t kind, bool skip);
    void CheckConstraint(TORXConstraint& constraint, TORXRowValues& values, bool skip, std::int32_t kind,
                         std::int32_t rowNumber);
    void ReleaseForeignKeyRows();
    bool LockKeyRow(std::int32_t index);
    bool ReleaseKeyRows();
    // RaiseMetadataError (100 "There is an error in the metadata for the %s
    // %s (%s)") and RaiseRepairRequired come with TORXTableFilesOwner.
    // 1004, or the column's or constraint's own message and code; 402 with
    // "CHECK CONSTRAINT".
    [[noreturn]] virtual void RaiseNotNullError(TORXColumn& column);
    [[noreturn]] virtual void RaiseConstraintViolation(TORXConstraint& constraint, const std::string& detail);
    [[noreturn]] virtual void RaiseTableNotOpenForCheck(TORXBaseTable& table);

    // ---- write brackets and transactions ------------------------------------------------------
    virtual void BeginWrite();
    virtual void FlushWrite();
    virtual void EndWrite();
    virtual void CancelWrite();
    virtual void Flush();
    virtual void FlushFiles(bool osFlush);
    void StartTransaction(bool onlyWhenOpen) override;
    void CommitTransaction(bool osFlush) override;
    void RollbackTransaction() override;
    // The table's transaction bits (kTableInTransaction, kTableSingleWrite).
    std::int32_t TransactionBits() const;
    bool InTableTransaction() const { return (TransactionBits() & kTableInTransaction) != 0; }
    bool InSingleWrite() const { return (TransactionBits() & kTableSingleWrite) != 0; }
    void SetTransactionBits(std::int32_t bits);

    // ---- file operations ----------------------------------------------------------------------
    virtual void RenameFiles(const std::string& newTableName, bool rows, bool index, bool blob, bool publish);
    virtual void SaveOldCopies(bool ownManagers, bool rows, bool index, bool blob, bool publish);
    virtual void RestoreOldCopies(bool ownManagers, bool rows, bool index, bool blob, bool publish);
    virtual void DeleteOldCopies();
    virtual void DeleteFiles();
    void CopyHeaderStates(TORXTableManager& other);
    void MarkHeadersDirty();
    void ReloadHeaders();

    // --- maintenance: verify, repair, optimise, empty, backup, publish ---
    // (orxtablemaint_table.cpp: the passes of orxtablemaint.h on this table.)
    bool VerifyTable(bool repair, bool structureOnly);
    bool VerifyFiles(bool& errorsFound, bool repair);
    void ReportVerificationError(const std::string& detail, const TORXColumn* column, bool repair);
    // Copies the rows in the order of the index into the working copy (a
    // table of the same definition), then the published updates and the
    // header counters; the caller swaps the files (ReplaceFiles).
    bool OptimizeTable(TORXTableManager& workingCopy, std::int32_t index);
    bool Empty() override;
    bool Empty(bool skipCheck);
    bool BackupFiles(TORXStream& target, std::int64_t& bytesDone, bool includePublished,
                     std::int32_t compressionLevel, std::int64_t totalBytes);
    bool RestoreFiles(TORXStream& source, std::int64_t& bytesDone, std::int32_t compressionLevel,
                      std::int64_t totalBytes);
    std::int64_t GetTotalFileSize(bool withPublished);
    std::int64_t GetPublishedSize();
    // PUBLISH (mode 0 BY COLUMN, 1 BY ROW) and UNPUBLISH of the open table:
    // the catalog table takes the new publish state (publish time and ID)
    // but keeps its committed structure checksum; the files' headers are
    // flushed with the checksum of the new state, awaiting the catalog's
    // commit. After it the caller calls CommitMaintenance (an unpublished
    // table's published-updates file is deleted then), on its failure
    // RollbackMaintenance (the publish state and the files as they were).
    void PublishTable(std::int32_t mode);
    void UnpublishTable();
    // The row's primary-key values joined by "," (its row ID without one).
    std::string RowKeyText(TORXRowValues& values);

    // --- update records (orxtablemgr_updates.cpp) ---
    // The layout of a record and of an update file's table section is in
    // the unit's note. SaveUpdates copies the published-updates log into
    // the stream, each record as Int32 length + bytes (compressed at level
    // when above 0), adding the log's bytes to counter and reporting
    // progress over total; lastTimestamp takes each record's timestamp.
    // The answer is the last progress answer (False: asked to stop; the
    // copy still ends). Errors other than 1304 become 1304 (Unknown error).
    bool SaveUpdates(TORXStream& stream, std::int64_t& counter, std::int32_t level, std::int64_t& lastTimestamp,
                     std::int64_t total);
    // Every record as Int32 length + bytes, uncompressed; with length an
    // Int32 total of the bytes written after it comes first.
    void WriteUpdateRecords(TORXStream& stream, bool withLength);
    // Empties the published-updates log of a published table (its header
    // flushed with the table's next flush or commit).
    void ClearPublishedUpdates();
    // Remembers the primary-key index; 1305 "No primary key constraint
    // present in the table t" without one, or when the key is only the
    // hidden row ID (row IDs differ between copies).
    void RequirePrimaryKey();
    // Reads one framed record of at most available bytes into the record
    // buffer (inflated when level is above 0); counter grows by the bytes
    // consumed, which are answered. 1305 for a short or damaged record.
    std::int32_t ReadUpdateRecord(TORXStream& stream, std::int64_t& counter, std::int32_t level,
                                  std::int64_t available);
    // The timestamp of the record in the buffer.
    std::int64_t ReadRecordTimestamp();
    // Applies the record in the buffer (see the unit's note); with
    // ignoreMissing an update of a missing row is skipped. A failure
    // leaves what the row operation left; the caller rolls back.
    void ApplyUpdateRecord(bool ignoreMissing);
    // The same, every error but 1305 raised as 1305 (Unknown error).
    void ApplyUpdateRecordChecked(bool ignoreMissing);
    // Length-prefixed records from the stream until byteCount bytes are
    // consumed, each applied.
    void LoadUpdates(TORXStream& stream, bool ignoreMissing, std::int64_t byteCount);
    void ClearUpdatesBuffer();
    // The origin IDs of the record being applied.
    const std::vector<std::string>& LoadedOrigins() const { return loadedOrigins_; }
    // The errors of update records, in slot order (1304, then 1305).
    [[noreturn]] virtual void RaiseNotPublished();
    [[noreturn]] virtual void RaiseUpdateWriteError();
    [[noreturn]] virtual void RaiseUpdateSaveError(const std::string& message);
    [[noreturn]] virtual void RaiseNoPrimaryKey();
    [[noreturn]] virtual void RaiseUpdatesBufferExceeded();
    [[noreturn]] virtual void RaiseUpdateReadError();
    [[noreturn]] virtual void RaiseUpdateMetadataMismatch(TORXColumn& column);
    [[noreturn]] virtual void RaiseRowNotFoundByKey(const std::string& keyText);
    [[noreturn]] virtual void RaiseUpdateLoadError(const std::string& message);

    // --- maintenance: alter passes, index operations, maintenance commit ---
    // Index operations (orxtablemaint_index.cpp). Each is one journal scope
    // on the live table, left open on success for the caller's
    // FinishMaintenance (or flush); a stop answer or an error puts the index
    // file back byte for byte (RestoreIndexFile) before False is returned
    // or the error goes on. The catalog table already lists the index.
    virtual bool CreateIndex(std::int32_t index, bool skipBuild);
    // False when a stop answer ended it (the index file put back).
    virtual bool EmptyIndex(std::int32_t index);
    virtual bool BuildIndex(std::int32_t index);
    // Puts the index file back as the current index operation found it.
    virtual void RestoreIndexFile();
    virtual bool DeleteIndex(std::int32_t index, bool keepCopy);
    // Inserts the key (a text index: each word key) of every row in use,
    // sorted by key; with stoppable a stop answer ends it with False. The
    // rows are this table's, or rowSource's when given (same stored form).
    bool BuildIndexKeys(std::int32_t index, bool stoppable, TORXTableManager* rowSource = nullptr);

    // The maintenance commit (orxtablemaint_commit.cpp; the journal keeps
    // its state, orxtablejournal.h). ReplaceFiles swaps the chosen files for
    // the working copy's (synced swap record, renames to ".Old", never
    // replacing); FinishMaintenance flushes an in-place pass with the target
    // checksum in every header. Both leave the journal awaiting the catalog:
    // after the catalog's commit the caller calls CommitMaintenance, on its
    // failure RollbackMaintenance, holding the table's Transaction lock
    // until then. After a committed swap the files stay closed: the table is
    // opened again with the new definition.
    virtual void ReplaceFiles(TORXTableManager& workingCopy, bool rows, bool index, bool blob, bool publish);
    virtual void FinishMaintenance(std::uint32_t targetChecksum);
    virtual void CommitMaintenance();
    virtual void RollbackMaintenance();

    // The alter passes (orxtablemaint_alter.cpp), each True when it went to
    // the end (False: a stop answer). The working copy's columns name their
    // source column (AlterSourcePosition, -1 for a new one); a value whose
    // assignment fails becomes NULL with a log line; a row that cannot be
    // stored logs its key and the error goes on, the source untouched.
    // CopyRowsForAlter inserts every row into the working copy keeping its
    // row ID; AlterRows rewrites each row block into the same block number
    // of the working copy's row file (deleted blocks and the free list
    // kept). Both end with the working copy taking the source's counters.
    virtual bool CopyRowsForAlter(TORXTableManager& workingCopy);
    virtual bool AlterRows(TORXTableManager& workingCopy);
    // Every row in use against the new definition (same stored form): its
    // NOT NULL columns, and its CHECK constraints when the definition's
    // alter actions ask for them. Status "Altering check constraints".
    virtual bool AlterCheckConstraints(TORXBaseTable& newDefinition);
    // The working copy's indexes: with rebuildAll each is emptied and built
    // again from the rows, else the index file is copied (CopyIndexFile)
    // and, with rebuildChanged, each plain or text index the catalog marks
    // for rebuild is built again. The rows are the working copy's when a
    // row pass filled it, else the source's. An index list unlike the
    // source's is built whole. Then the copy's index file takes the
    // source's counters.
    virtual bool AlterIndexes(TORXTableManager& workingCopy, bool rebuildAll, bool rebuildChanged = false);
    // The key constraints: the index file copied (unless indexFileDone),
    // then the enforcing index of each primary, unique or foreign key new
    // in the working copy or with other keys (or target) filled from the
    // rows, each row checked as an insert; with another index list every
    // index is filled from the rows.
    virtual bool AlterConstraints(TORXTableManager& workingCopy, bool indexFileDone = false);
    // Every identity column marked to restart starts again at its START
    // WITH value.
    virtual bool RestartIdentities(TORXBaseTable& newDefinition);
    // The headers take the checksum at the next flush (FinishMaintenance
    // makes that flush the crash-safe one).
    virtual bool StoreStructureChecksum(std::uint32_t checksum);
    // The index file's bytes into the working copy's index file, in chunks
    // of at most 65,536 bytes with progress; the copy's header is read.
    virtual void CopyIndexFile(TORXTableManager& workingCopy);

protected:
    // Opens the table's files when its index file alone is gone: the index
    // file is created (with the Warning of a re-created file) and every
    // index built again from the rows, in a journal scope that records the
    // file absent, so that a crash part-way leaves it gone again.
    void RecreateIndexFile();
    // The working copy's row from the source row by the column mapping.
    void MapAlterRow(TORXRowValues& source, TORXTableManager& workingCopy, TORXRowValues& target);
    // The end of both row passes: the deferred foreign-key pass, then the
    // published updates.
    bool FinishRowCopy(TORXTableManager& workingCopy);
    void CheckNotNullColumns(TORXBaseTable& definition, TORXRowValues& values);
    void EvaluateCheckConstraints(TORXBaseTable& definition, TORXRowValues& values);
    TORXTableManager& AlterRowSource(TORXTableManager& workingCopy);
    bool IndexesAlignedWith(TORXTableManager& workingCopy) const;
    // On the working copy: the index emptied and built from the rows, under
    // the status "Altering %s %s".
    bool RebuildAlteredIndex(TORXTableManager& rowSource, std::int32_t index);
    bool FillConstraintIndex(TORXTableManager& rowSource, TORXConstraint& constraint, const char* statusFormat);

    // What an index operation restores on failure.
    struct TIndexState {
        std::vector<TORXIndexDefinition> Definitions;
        std::vector<const TORXIndex*> CatalogIndexes;
        std::vector<std::vector<std::int32_t>> KeyColumns;
        bool OldCopy = false;
    };
    void SaveIndexState();
    // Success: the ".Old" copy of a table without a journal goes.
    void EndIndexOperation();
    // Navigators and key buffers afresh for every index of the index file.
    void RebuildIndexNavigators();
    TIndexState indexState_;

    friend class TTableMaintenance;
    // The publish state before a publish or unpublish awaiting the catalog.
    struct TPublishUndo {
        bool Published = false;
        std::int64_t PublishedOn = 0;
        std::string PublishID;
        std::int32_t Option = 0;
    };
    // The catalog table takes the new state (a published one gets its
    // published-updates manager); answers the structure checksum of it.
    std::uint32_t ChangePublishState(bool published, std::int32_t mode);
    // After the catalog's commit (committed) or its failure: the retired
    // log deleted, or the old state and files put back.
    void EndPublishChange(bool committed);
    std::optional<TPublishUndo> publishUndo_;

public:

    // ---- TORXTableFilesOwner ------------------------------------------------------------------
    std::string TableName() const override;
    // The stored name: a temporary table or an ALTER working copy keeps its
    // files under a unique name of its own, a stored table under its name.
    std::string FilesName() const override;
    std::string TableTypeName() const override;
    bool IsTemporary() const override;
    bool IsSessionTemporary() const override;
    bool IsSystem() const override;
    bool IsEncrypted() const override;
    bool IsReadOnly() const override;
    void SetReadOnly(bool readOnly) override;
    std::uint32_t StructureChecksum() const override;
    std::int32_t WorkingFlags() const override;
    std::int32_t OpenModeFlags() const override;
    std::string FilesFolder() const override;
    TORXFileManager& FileManager() override { return fileManager_; }
    const TORXEngineManagerSettings& Settings() const override;
    TORXSessionServices& SessionServices() override;
    TORXCompressionManager& Compressor() override { return compressor_; }
    bool UpdateProgress(std::int32_t percent) override;
    bool ForceBufferFlush() const override;
    bool CheckFilesChanged() override;
    bool BeginMissRead() override;
    void EndMissRead() noexcept override;
    bool HoldsReadLock() const override;
    void AcquireReadLock() override;
    void ReleaseReadLock() override;
    void YieldReadLock() override;
    bool AcquireTransactionLock() override;
    void ReleaseTransactionLock() override;
    bool AcquireWriteLock() override;
    void ReleaseWriteLock() override;
    TORXTableJournal* Journal() override { return journal_.get(); }
    TORXBlobManager* BlobFile() override { return blob_.get(); }
    TORXStorageEvaluator* StorageEvaluator() override { return &Evaluator(); }
    std::int32_t RowFileBlockCount() override;
    // The published-updates log's last timestamp raises the engine's.
    void RaiseLastTimestamp(std::int64_t timestamp) override;

protected:
    // The present files in the order row, index, BLOB, published updates.
    TORXPresentFiles PresentFiles() const;
    // Runs a file operation on the open file managers, or on a fresh set
    // made for the call and freed afterwards when the table is closed.
    void WithFileManagers(const std::function<void()>& operation);
    // The operation on the open managers when ownManagers and the table is
    // open, else on managers made for it (WithFileManagers).
    void WithOwnOrFreshManagers(bool ownManagers, const std::function<void()>& operation);
    // The present files among the kinds asked for, in kind order.
    std::vector<TORXTableFileManager*> SelectedFiles(bool rows, bool index, bool blob, bool publish) const;
    // The end of a write bracket or table transaction: row locks released
    // (a failure kept in failure unless one is there), keep-open restored,
    // the bits cleared.
    void EndBracket(std::exception_ptr& failure, std::int32_t bits);

    // Scopes that end, on every path, what a step began: a lock taken here,
    // the Read lock RefreshIfChanged left for the read that follows (and the
    // read's scratch stream), the evaluator context installed for a row, and
    // the rows of other tables a foreign-key check locked.
    class TLockScope {
    public:
        TLockScope(TORXTableManager& manager, std::uint8_t type, bool held)
            : manager_(manager), type_(type), held_(held) {}
        ~TLockScope();
        TLockScope(const TLockScope&) = delete;
        TLockScope& operator=(const TLockScope&) = delete;

    private:
        TORXTableManager& manager_;
        std::uint8_t type_;
        bool held_;
    };
    class TReadEnd {
    public:
        explicit TReadEnd(TORXTableManager& manager, TORXMemoryStream* scratch = nullptr)
            : manager_(manager), scratch_(scratch) {}
        ~TReadEnd();
        TReadEnd(const TReadEnd&) = delete;
        TReadEnd& operator=(const TReadEnd&) = delete;

    private:
        TORXTableManager& manager_;
        TORXMemoryStream* scratch_;
    };
    class TContextScope {
    public:
        explicit TContextScope(TORXTableManager& manager);
        ~TContextScope();
        TContextScope(const TContextScope&) = delete;
        TContextScope& operator=(const TContextScope&) = delete;

    private:
        TORXStorageEvaluator& evaluator_;
        TORXEvaluatorContext* previous_;
    };
    class TForeignKeyRelease {
    public:
        explicit TForeignKeyRelease(TORXTableManager& manager) : manager_(manager) {}
        ~TForeignKeyRelease();
        TForeignKeyRelease(const TForeignKeyRelease&) = delete;
        TForeignKeyRelease& operator=(const TForeignKeyRelease&) = delete;

    private:
        TORXTableManager& manager_;
    };

private:
    // Locks the row's byte, trying again as the session's settings say.
    bool LockRowByte(std::int32_t rowNumber);
    // The byte locks of first..last in one call; row by row should the span
    // not be released as a whole.
    bool UnlockRowBytes(std::int32_t first, std::int32_t last);
    // The row is stored and not deleted.
    bool RowIsLive(std::int32_t rowNumber);
    void CreateFileManagers();
    void FreeFileManagers();
    void OpenFiles();
    // The write brackets' common steps.
    void BeginUpdateAll();
    void CancelUpdateAll();
    // The steps shared by the three row writes.
    void FinishRowWrite(TORXRowValues& values);
    // checkedKeys: the key buffers keyChecked_ marks hold the keys of these
    // values, built by the insert's constraint check just before.
    void WriteIndexKeys(TORXRowValues& values, std::int32_t rowNumber, bool insert, bool checkedKeys = false);
    // The row ID part of a key BuildKey built.
    void SetKeyRowIdOf(TORXRowValues& values, std::int32_t index, bool withRowID);
    // Whether the index's keys carry the row ID of their row.
    bool KeyCarriesRowId(std::int32_t index) const;
    // The row's key goes into the index's load (BeginKeyLoads) in page
    // form; False when the index has none or the key ended it.
    bool LoadKey(TORXRowValues& values, std::int32_t index, std::int32_t rowId, std::int32_t rowNumber);
    // Row files read through the navigator's current block.
    void CopyCurrentRow(TORXMemoryStream& rowBlock, std::int32_t rowNumber);
    std::int32_t IndexNumberOf(const TORXIndex* index) const;
    void CheckKeyConstraint(TORXConstraint& constraint, TORXRowValues& values, std::int32_t rowNumber,
                            std::int32_t kind);
    void CheckForeignKey(TORXConstraint& constraint, TORXRowValues& values, bool skip, std::int32_t kind);
    void CheckCheckConstraint(TORXConstraint& constraint, TORXRowValues& values);
    void Decompress(TORXMemoryStream& source, TORXMemoryStream& target);

    TORXBaseTable& baseTable_;
    // IsInformationTable's answer once the table belongs to a schema (a
    // table does not change schemas): -1 until then.
    mutable std::int8_t informationTable_ = -1;
    TORXFileManager& fileManager_;
    TORXCompressionManager compressor_;
    std::unique_ptr<TORXTableJournal> journal_;
    std::unique_ptr<TORXRowsetManager> rows_;
    std::unique_ptr<TORXIndexManager> index_;
    std::unique_ptr<TORXBlobManager> blob_;
    std::unique_ptr<TORXPublishedUpdatesManager> publish_;
    std::unique_ptr<TORXRowsetNavigator> rowNavigator_;
    std::vector<std::unique_ptr<TORXIndexNavigator>> indexNavigators_;
    std::vector<std::unique_ptr<TORXIndexKeyValues>> keyBuffers_;
    // Per index: 1 while its key buffer holds the key an insert's check of a
    // key constraint built from the row (BuildKey clears it), so that the
    // insert's index write need not build it again; 2 when the check also
    // found the key sorting after the index's last key, so that the append
    // need not compare it again. Sized to the key buffers and cleared by
    // each insert before its check.
    std::vector<std::uint8_t> keyChecked_;
    std::vector<const TORXIndex*> catalogIndexes_;
    // Per index: the positions of its key columns in the row.
    std::vector<std::vector<std::int32_t>> keyColumns_;
    // Row blocks handed out by GetRowBuffer, pinned until released.
    std::unordered_map<TORXMemoryStream*, std::vector<TORXTableFileBuffer*>> pinnedRows_;
    std::unique_ptr<TORXRowLockRuns> rowLocks_;
    std::unique_ptr<TORXRowLocks> keyCheckLocks_;
    bool rowsReadInBracket_ = false;
    // Rows this session inserted inside the open bracket or transaction and
    // keeps locked to its end. No other session can reach such a row before
    // the bracket's headers are written, and the same end releases the
    // deferred locks, so the row's byte lock is taken only when the session
    // locks the row again itself (TryLockRow); until then the row is a bit
    // here rather than an entry and a byte lock of its own.
    std::unique_ptr<TORXSparseBitmap> newRowLocks_;
    // A maintenance copy stores its rows without index keys and builds each
    // index from the rows afterwards (TTableMaintenance::CopyRowKeepingId).
    bool rowKeysDeferred_ = false;
    // Per index, its load while BeginKeyLoads holds (none: empty).
    std::vector<std::unique_ptr<TORXIndexBulkLoad>> keyLoads_;
    // Per index while the loads hold: how LoadKey makes its key's bytes.
    // Indexes of the same key columns and layout share one index's bytes
    // per row (Source, the first of them); a key of one Integer column is
    // written from the row's value (IntegerColumn, its row position).
    struct TKeyLoadPlan {
        std::int32_t Source = 0;
        std::int32_t IntegerColumn = -1;
        bool CarriesRowId = false;
    };
    std::vector<TKeyLoadPlan> keyLoadPlans_;
    // Per source index: its key bytes, and the count of keyLoadRow_ they
    // were made for; keyLoadRow_ counts the rows whose keys go to loads.
    std::vector<std::vector<std::uint8_t>> keyLoadBytes_;
    std::vector<std::uint64_t> keyLoadMade_;
    std::uint64_t keyLoadRow_ = 0;
    std::unique_ptr<TORXMemoryStream> publishReadStream_;
    std::unique_ptr<TORXMemoryStream> publishCompressionStream_;
    std::unique_ptr<TORXMemoryStream> publishRecordStream_;
    std::unique_ptr<TORXMemoryStream> blobStream_;
    std::unique_ptr<TORXRowsetRow> insertRow_;
    std::unique_ptr<TORXRowsetRowValues> insertValues_;
    std::unique_ptr<TORXRowsetRow> updateRow_;
    std::unique_ptr<TORXRowsetRowValues> updateValues_;
    std::unique_ptr<TORXRowsetRow> publishRow_;
    std::unique_ptr<TORXRowsetRowValues> publishValues_;
    // The key and column positions of the record being logged, kept from
    // change to change.
    std::vector<std::int32_t> publishKey_;
    std::vector<std::int32_t> publishColumns_;
    // Related tables opened by OpenDependents, one list (in opening order)
    // per open that asked for them: a nested open opens them again, and
    // each close with its dependents closes the latest list, so every
    // related table is closed as often as it was opened.
    std::vector<std::vector<TORXTableManager*>> dependents_;
    bool refreshingConfiguration_ = false;
    bool refreshingInformation_ = false;
    bool systemTableFilled_ = false;
    // table manager M8: the hold of the Read lock under which the headers were
    // last read (the catalog table's hold number); the open pins of executions,
    // and whether the headers were read since the outermost pin began.
    bool headersChecked_ = false;
    std::uint32_t checkedHold_ = 0;
    std::int32_t checkPins_ = 0;
    std::int32_t holdPins_ = 0;
    bool checkedInPin_ = false;
    bool HeadersCheckedInHold() const;
    void NoteHeadersChecked();
    // Refilled by the execution layer when read (see RefreshIfChanged).
    bool FilledWhenRead() const;
    // A pin keeps the Read lock until its end.
    bool KeepsReadForPin() const { return holdPins_ > 0 && !FilledWhenRead(); }
    std::int32_t transactionBits_ = 0;
    std::int64_t decompressionLimit_ = kMaxDecompressedSize;
    // Update records: the record being read or applied, the origins of the
    // one applied, the primary-key index RequirePrimaryKey found.
    std::unique_ptr<TORXMemoryStream> updatesBuffer_;
    std::vector<std::string> loadedOrigins_;
    std::int32_t updatesKeyIndex_ = -1;
    // For each value position of a record, the column the last record's
    // value there went to: records of one table carry the same columns.
    std::vector<std::int32_t> updatesColumns_;
    void WriteRecordValues(TORXMemoryStream& record, TORXRowValues& values, const std::vector<std::int32_t>& positions);
    void ReadRecordValues(TORXMemoryStream& record, TORXRowValues& values);
    // The stored row of the key in the insert values, copied into the
    // update row; False when the primary-key index does not hold it.
    bool FindUpdateTarget(std::int32_t& rowNumber, std::int32_t& updateCounter, std::int32_t& rowVersion);
    void ApplyLoadedRecord(bool ignoreMissing, std::int32_t operation, std::int32_t listEnd);
    std::int32_t PrimaryKeyIndex() const;
};

}  // namespace halvo
