// Table maintenance over a table's files: verification and repair of the
// row, index, BLOB and published-updates files and of the rows against their
// BLOB chains and index keys, copying the files into and out of a backup
// stream, and the files' sizes.
//
// The passes work on a `TORXMaintainedTable`, which the table manager
// implements (and the tests with a small table of their own): it hands over
// its open file managers and answers what only the catalog knows (a row's key
// text, the keys of a row in each index, the rebuild marks of the indexes).
//
// Crash safety. A verification without repair only reads: no block is marked
// dirty, no header is written. A repair is one update of every present file:
// the rows' repairs, the rebuilt indexes and the corrected headers reach the
// disk in one table flush (one journal scope, README journal J1-J7), so a process
// killed part-way leaves the table as it was before the repair.
//
// Ownership: the passes own nothing but their scratch row values and index
// navigators; the files stay the table's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orxindexkey.h"

namespace halvo {

class TORXBlobManager;
class TORXColumn;
class TORXIndexManager;
class TORXPublishedUpdatesManager;
class TORXRowValues;
class TORXRowsetManager;
class TORXStream;
class TORXTableFileManager;
class TORXTableFilesOwner;

// What the maintenance passes ask of the table they work on.
class TORXMaintainedTable {
public:
    virtual ~TORXMaintainedTable() = default;

    // Name, type name, session services, progress, journal and locks.
    virtual TORXTableFilesOwner& FilesOwner() = 0;
    // The open files: rows and index always; the BLOB file when the table
    // has BLOB columns, the published-updates file when it is published.
    virtual TORXRowsetManager& RowFile() = 0;
    virtual TORXIndexManager& IndexFile() = 0;
    virtual TORXBlobManager* BlobFile() = 0;
    virtual TORXPublishedUpdatesManager* PublishFile() = 0;

    // The status line of the session ("Verifying table contents (logical)").
    virtual void SetStatus(const std::string& text) = 0;
    // The row's primary-key values joined by ",".
    virtual std::string RowKeyText(TORXRowValues& row) = 0;
    // The keys the row must have in the index (a text index: one per word),
    // each carrying the row's row ID.
    virtual void RowIndexKeys(std::int32_t index, TORXRowValues& row,
                              std::vector<std::unique_ptr<TORXContainedIndexKeyValues>>& keys) = 0;
    // The catalog's rebuild mark of an index.
    virtual bool IndexMarkedForRebuild(std::int32_t index) = 0;
    virtual void MarkIndexForRebuild(std::int32_t index, bool marked) = 0;
    // Empties the index and builds it again from the rows inside the current
    // update; false when a stop answer ended the build.
    virtual bool RebuildIndex(std::int32_t index) = 0;

    // The row check of a write of that kind (0 insert, 1 update, 2 delete)
    // with key and CHECK tests off, as the table's constraints ask: raises
    // the constraint's error.
    virtual void CheckRow(TORXRowValues& row, std::int32_t rowNumber, std::int32_t kind) = 0;
    // Stores a copy of the row's values (large values by content) as a new
    // row keeping its row ID, with its index keys; no published-updates
    // record, no triggers. Raises the insert's error.
    virtual void InsertRowKeepingId(TORXRowValues& source) = 0;
    // The same without the index keys: the copy's indexes are filled from
    // its rows by BuildIndexesFromRows once every row is in.
    virtual void CopyRowKeepingId(TORXRowValues& source) { InsertRowKeepingId(source); }
    // Fills every index of the table from its rows (the keys sorted, each
    // index loaded bottom-up); a primary key met twice raises 601. False
    // when a stop answer ended it. Nothing to do after InsertRowKeepingId.
    virtual bool BuildIndexesFromRows() { return true; }
    // The working copy waits for a foreign-key pass over its rows.
    virtual bool NeedsForeignKeyPass() { return false; }

    // Records the publish state the caller's catalog commit will store:
    // published with the mode (0 BY COLUMN, 1 BY ROW), a new publish time and
    // publish ID, or unpublished; answers the structure checksum the catalog
    // will then hold. The owner's StructureChecksum stays the committed one
    // until that commit. Publishing gives the table a published-updates
    // manager (not yet open: PublishFile answers it); unpublishing keeps the
    // manager alive (PublishFile answers null) until the table is opened
    // again.
    virtual std::uint32_t SetPublished(bool published, std::int32_t mode) = 0;
    // The published-updates manager whatever the publish state, or null.
    virtual TORXPublishedUpdatesManager* PublishManager() = 0;
};

namespace tablemaint {

// The present files of the table in their fixed order: rows, index, BLOB,
// published updates.
std::vector<TORXTableFileManager*> PresentFiles(TORXMaintainedTable& table);

// --- verification ---------------------------------------------------------

// Logs the start line, verifies every file, then (unless structure only)
// every row against its BLOB chains and its index keys, rebuilds the
// indexes found damaged when repairing, and logs the end line also when an
// error ends it. True when the pass went to the end (no stop answer).
// Without repair nothing is written; with repair every correction reaches
// the disk in one table flush, and an error rolls all of them back.
bool VerifyTable(TORXMaintainedTable& table, bool repair, bool structureOnly);
// Verifies each present file's header and blocks; errorsFound collects
// whether any file had one. False when a stop answer ended it.
bool VerifyFiles(TORXMaintainedTable& table, bool& errorsFound, bool repair);
// Logs one finding of the logical check, naming the column when there is one.
void ReportVerificationError(TORXMaintainedTable& table, const std::string& detail, const TORXColumn* column,
                             bool repair);

// --- copies and emptying ------------------------------------------------------

// Checks every row in use with CheckRow of the kind, under the status; a
// failure logs the format filled with the row's key text and the error's
// message, and the error goes on. False when a stop answer ended it.
bool CheckAllRows(TORXMaintainedTable& table, std::int32_t kind, const std::string& status,
                  const std::string& errorFormat);
// Copies the source's rows in the order of its index into the working copy
// (same row IDs), then its published updates and header counters. Every row
// is copied once: an index that reaches a row twice, or fewer or more rows
// than the row count, raises 601 naming the index, with the source
// untouched. False when a stop answer ended the copy.
bool OptimizeTable(TORXMaintainedTable& source, TORXMaintainedTable& workingCopy, std::int32_t index);
// Copies every published-updates record of the source into the working
// copy's log, then its header counters.
bool CopyPublishedUpdates(TORXMaintainedTable& source, TORXMaintainedTable& workingCopy);
// Empties the table: under its Transaction and Write locks, with its files'
// headers read again, the rows are checked as deletes (unless skipCheck),
// then every file is reset and the table flushed in one journal scope.
// False when a stop answer ended the check (nothing changed).
bool Empty(TORXMaintainedTable& table, bool skipCheck);

// --- publishing ------------------------------------------------------------
//
// Publishing changes the catalog table's structure checksum, which every
// header carries, so the files' side ends awaiting the catalog's commit
// (the journal's maintenance commit): the caller commits the catalog, then
// calls the journal's CommitMaintenance (on failure RollbackMaintenance). A
// table without a journal is flushed at once.

// Publishes the table: SetPublished, the published-updates file created
// (a stray one, left by an unpublish that died after its commit, deleted
// first), then every header flushed with the new checksum in one journal
// scope that awaits the catalog.
void PublishTable(TORXMaintainedTable& table, std::int32_t mode);
// Unpublishes the table: SetPublished, the published-updates file closed,
// every other header flushed with the new checksum in one scope that awaits
// the catalog. After the commit, DeleteRetiredPublishedLog removes the file.
void UnpublishTable(TORXMaintainedTable& table);
// Deletes the published-updates file of an unpublished table (renamed to
// its ".Old" copy first, then deleted); nothing when there is none.
void DeleteRetiredPublishedLog(TORXMaintainedTable& table);

// --- backup streams and sizes ---------------------------------------------

// Copies the row, index, BLOB and published-updates files (each when
// present; the last one's contents only with includePublished) into the
// stream. False when a stop answer ended it.
bool BackupFiles(TORXMaintainedTable& table, TORXStream& target, std::int64_t& bytesDone, bool includePublished,
                 std::int32_t compressionLevel, std::int64_t totalBytes);
// Restores the files from a stream written by BackupFiles for the same
// table. A BLOB or published-updates file the table no longer has is
// deleted; a published-updates file that comes back empty gets a new
// header. Every restored header is read back and validated: a bad one is
// error 1301. False when a stop answer ended it (the files are then partly
// restored; the caller restores again or drops the table).
bool RestoreFiles(TORXMaintainedTable& table, TORXStream& source, std::int64_t& bytesDone,
                  std::int32_t compressionLevel, std::int64_t totalBytes);
// The sizes of the row and index files, the BLOB file when present and,
// when asked and the table is published, the published-updates file.
std::int64_t GetTotalFileSize(TORXMaintainedTable& table, bool withPublished);
// The published-updates block size times its block count (0 unpublished).
std::int64_t GetPublishedSize(TORXMaintainedTable& table);

}  // namespace tablemaint
}  // namespace halvo
